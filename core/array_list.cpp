// quendra: merger-only
#include "core/array_list.h"

#include <cstring>

#include "core/result.h"

using namespace zul_plix_result;
using zul_plix::ArrayList;
using zul_plix::PriorityQueue;

namespace {

// The smallest power of two above n, at least minimum; 0 when it does not fit.
int32_t capacityAbove(int32_t n, int32_t minimum) {
    uint32_t v = static_cast<uint32_t>(n);
    for (int s = 1; s < 32; s <<= 1) {
        // Spreads the highest set bit to all lower ones, so that adding 1 gives a power of two: 9
        // becomes 15, then 16. For 0 the sum is 1, which the minimum may raise.
        v |= v >> s;
    }
    uint64_t c = static_cast<uint64_t>(v) + 1;
    if (c < static_cast<uint64_t>(minimum)) c = static_cast<uint64_t>(minimum);
    return c > static_cast<uint64_t>(INT32_MAX) ? 0 : static_cast<int32_t>(c);
}

uint8_t* slot(const ArrayList* list, int32_t i) {
    return list->array + static_cast<size_t>(i) * static_cast<size_t>(list->elementSize);
}

int32_t copyElement(const ArrayList* list, void* destination, const void* source) {
    if (list->copy != nullptr) {
        return list->copy(destination, source);
    }
    // Raw bytes stand in for a missing copy function. A copy function given by the caller must
    // cope with a destination that already holds an element, because insert, erase and the heap
    // overwrite slots without freeing them first.
    std::memmove(destination, source, static_cast<size_t>(list->elementSize));
    return kOk;
}

int32_t initSlot(const ArrayList* list, void* element) {
    return list->init != nullptr ? list->init(element, list->context) : kOk;
}

int32_t freeSlot(const ArrayList* list, void* element) { return list->free != nullptr ? list->free(element) : kOk; }

// Resize; with keepOnShrink, a smaller array that cannot be had leaves the
// current one in place and the shrink still happens.
int32_t resize(ArrayList* list, int32_t n, bool keepOnShrink) {
    if (n < 0) {
        return kInvalidArgument;
    }
    int32_t r = kOk;
    bool shrink = n < list->size;
    uint8_t* fresh = nullptr;
    int32_t freshCapacity = list->capacity;
    // The array stays while n <= capacity <= 4 * n, so small changes of size do not reallocate.
    // With capacity 16 that covers n from 4 to 16; n = 3 asks for a smaller array and n = 17 for a
    // larger one. The 64-bit product cannot overflow.
    if (!(list->capacity <= 4 * static_cast<int64_t>(n) && n <= list->capacity)) {
        int32_t c = capacityAbove(n, list->minCapacity);
        // Equal when the minimum already sets the capacity, so a short list does not swap its
        // array for one of the same size.
        if (c != list->capacity) {
            int64_t bytes = static_cast<int64_t>(c) * list->elementSize;
            if (c == 0 || bytes > INT32_MAX) {
                return kOutOfMemory;
            }
            fresh = static_cast<uint8_t*>(zul_plix::envMalloc(list->env, static_cast<int32_t>(bytes)));
            // No slot has been touched yet, so a growth refused here leaves the list as it was.
            if (fresh == nullptr && !(shrink && keepOnShrink)) {
                return kOutOfMemory;
            }
            if (fresh != nullptr) {
                freshCapacity = c;
            }
        }
    }
    if (shrink) {
        // The dropped tail is freed before any move, so only the kept elements are carried over.
        for (int32_t i = n; i < list->size; ++i) {
            r = orResult(r, freeSlot(list, slot(list, i)));
        }
    }
    int32_t kept = shrink ? n : list->size;
    if (fresh != nullptr) {
        size_t elementBytes = static_cast<size_t>(list->elementSize);
        for (int32_t i = 0; i < kept; ++i) {
            uint8_t* to = fresh + static_cast<size_t>(i) * elementBytes;
            // Init comes first because copy expects a prepared destination; the old element is
            // freed only once its copy exists.
            r = orResult(r, initSlot(list, to));
            r = orResult(r, copyElement(list, to, slot(list, i)));
            r = orResult(r, freeSlot(list, slot(list, i)));
        }
        if (list->array != nullptr) {
            r = orResult(r, zul_plix::envFree(list->env, list->array));
        }
        list->array = fresh;
        list->capacity = freshCapacity;
    }
    // list->size still holds the old count, so this prepares just the added slots and does nothing
    // on a shrink.
    for (int32_t i = list->size; i < n; ++i) {
        r = orResult(r, initSlot(list, slot(list, i)));
    }
    list->size = n;
    return r;
}

int32_t compareRank(const PriorityQueue* pq, const void* a, const void* b) {
    if (pq->compare != nullptr) {
        return pq->compare(a, b);
    }
    int32_t x;
    int32_t y;
    // The default rank is the int32_t at the start of the element, so elements need at least 4
    // bytes when no compare function is set. memcpy reads it at any alignment.
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

extern "C" {

int32_t zul_plix_construct_ArrayList(ArrayList* list, zul_plix::Environment* env, int32_t elementSize) {
    if (list == nullptr || elementSize < 1) {
        return kInvalidArgument;
    }
    std::memset(static_cast<void*>(list), 0, sizeof *list);
    list->env = env;
    list->minCapacity = zul_plix::kArrayMinCapacity;
    list->elementSize = elementSize;
    list->context = env;
    return kOk;
}

int32_t zul_plix_destruct_ArrayList(ArrayList* list) { return zul_plix_ArrayList_clear(list); }

int32_t zul_plix_ArrayList_setElementFunc(ArrayList* list, void* context, zul_plix_ElementInitFunc init,
                                          zul_plix_ElementFreeFunc free, zul_plix_ElementCopyFunc copy) {
    if (list == nullptr) {
        return kInvalidArgument;
    }
    // A null context leaves the one set before, at first env.
    if (context != nullptr) list->context = context;
    list->init = init;
    list->free = free;
    list->copy = copy;
    return kOk;
}

int32_t zul_plix_ArrayList_resize(ArrayList* list, int32_t n) {
    return list == nullptr ? kInvalidArgument : resize(list, n, false);
}

int32_t zul_plix_ArrayList_add(ArrayList* list, const void* element) {
    if (list == nullptr || element == nullptr) {
        return kInvalidArgument;
    }
    // The element must not lie in this list's own array, which growing may release before the copy
    // is made.
    int32_t r = resize(list, list->size + 1, false);
    if (r < 0) {
        return r;
    }
    return orResult(r, copyElement(list, slot(list, list->size - 1), element));
}

int32_t zul_plix_ArrayList_insert(ArrayList* list, int32_t index, const void* element) {
    if (list == nullptr || element == nullptr || index < 0 || index > list->size) {
        return kInvalidArgument;
    }
    int32_t r = resize(list, list->size + 1, false);
    if (r < 0) {
        return r;
    }
    // Runs from the back so that no element is overwritten before it has moved. Inserting at 1
    // into a, b, c moves c to slot 3, then b to slot 2. An index equal to the old size moves
    // nothing and appends.
    for (int32_t i = list->size - 2; i >= index; --i) {
        r = orResult(r, copyElement(list, slot(list, i + 1), slot(list, i)));
    }
    return orResult(r, copyElement(list, slot(list, index), element));
}

int32_t zul_plix_ArrayList_erase(ArrayList* list, int32_t index) {
    if (list == nullptr || index < 0 || index >= list->size) {
        return kInvalidArgument;
    }
    int32_t r = kOk;
    for (int32_t i = index; i + 1 < list->size; ++i) {
        r = orResult(r, copyElement(list, slot(list, i), slot(list, i + 1)));
    }
    // The last slot now holds a leftover of the shift, which the resize frees. Passing true lets
    // the removal go through even when a smaller array cannot be allocated.
    return orResult(r, resize(list, list->size - 1, true));
}

int32_t zul_plix_ArrayList_copy(ArrayList* list, const ArrayList* source) {
    if (list == nullptr || source == nullptr || list->elementSize != source->elementSize ||
        list->context != source->context || list->init != source->init || list->free != source->free ||
        list->copy != source->copy) {
        return kInvalidArgument;
    }
    if (list == source) {
        return kOk;
    }
    list->minCapacity = source->minCapacity;
    int32_t r = resize(list, source->size, false);
    if (r < 0) {
        return r;
    }
    if (list->copy == nullptr) {
        // An empty source may have a null array, which memcpy must not be given.
        if (source->size > 0) {
            std::memcpy(list->array, source->array,
                        static_cast<size_t>(source->size) * static_cast<size_t>(source->elementSize));
        }
        return r;
    }
    for (int32_t i = 0; i < source->size; ++i) {
        r = orResult(r, list->copy(slot(list, i), slot(source, i)));
    }
    return r;
}

int32_t zul_plix_ArrayList_clear(ArrayList* list) {
    if (list == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = kOk;
    for (int32_t i = 0; i < list->size; ++i) {
        r = orResult(r, freeSlot(list, slot(list, i)));
    }
    if (list->array != nullptr) {
        r = orResult(r, zul_plix::envFree(list->env, list->array));
    }
    // Unlike a resize to 0, this gives up the array altogether; the element functions stay, so the
    // list can be used again.
    list->array = nullptr;
    list->size = 0;
    list->capacity = 0;
    return r;
}

void* zul_plix_ArrayList_get(ArrayList* list, int32_t index) {
    if (list == nullptr || index < 0 || index >= list->size) {
        return nullptr;
    }
    // Points into the array and goes stale once the list reallocates.
    return slot(list, index);
}

int32_t zul_plix_construct_PriorityQueue(PriorityQueue* pq, zul_plix::Environment* env, int32_t elementSize) {
    if (pq == nullptr) {
        return kInvalidArgument;
    }
    pq->compare = nullptr;
    return zul_plix_construct_ArrayList(&pq->list, env, elementSize);
}

int32_t zul_plix_destruct_PriorityQueue(PriorityQueue* pq) {
    return pq == nullptr ? kInvalidArgument : zul_plix_destruct_ArrayList(&pq->list);
}

int32_t zul_plix_PriorityQueue_setElementFunc(PriorityQueue* pq, void* context, zul_plix_ElementInitFunc init,
                                              zul_plix_ElementFreeFunc free, zul_plix_ElementCopyFunc copy,
                                              zul_plix_PriorityCompareFunc compare) {
    if (pq == nullptr) {
        return kInvalidArgument;
    }
    // Stored elements are not put in order again, so set the compare function before the first
    // add.
    pq->compare = compare;
    return zul_plix_ArrayList_setElementFunc(&pq->list, context, init, free, copy);
}

int32_t zul_plix_PriorityQueue_clear(PriorityQueue* pq) {
    // Frees the elements but keeps an array of some capacity for reuse if there was one.
    return pq == nullptr ? kInvalidArgument : resize(&pq->list, 0, true);
}

int32_t zul_plix_PriorityQueue_add(PriorityQueue* pq, const void* element) {
    if (pq == nullptr || element == nullptr) {
        return kInvalidArgument;
    }
    ArrayList* list = &pq->list;
    int32_t r = resize(list, list->size + 1, false);
    if (r < 0) {
        return r;
    }
    int32_t i = list->size - 1;
    // Moves an empty place up from the end while the parent ranks lower, and writes the element
    // once. Adding 8 to 9, 5, 7 moves 5 from slot 1 to slot 3 and puts 8 in slot 1, giving 9, 8,
    // 7, 5. An equal parent stays above.
    while (i > 0) {
        int32_t parent = (i - 1) / 2;
        if (compareRank(pq, slot(list, parent), element) >= 0) {
            break;
        }
        r = orResult(r, copyElement(list, slot(list, i), slot(list, parent)));
        i = parent;
    }
    return orResult(r, copyElement(list, slot(list, i), element));
}

void* zul_plix_PriorityQueue_front(PriorityQueue* pq) {
    if (pq == nullptr || pq->list.size == 0) {
        return nullptr;
    }
    // The root has the highest rank, as compare gives a positive value when its first argument
    // ranks higher.
    return pq->list.array;
}

int32_t zul_plix_PriorityQueue_pop(PriorityQueue* pq) {
    if (pq == nullptr) {
        return kInvalidArgument;
    }
    ArrayList* list = &pq->list;
    if (list->size == 0) {
        return kInvalidState;
    }
    int32_t m = list->size - 1;  // the slots the heap keeps; the last element sinks from the root
    // Read in place: the loop writes only to slots below m, so the last element stays intact until
    // the final resize.
    const uint8_t* last = slot(list, m);
    int32_t r = kOk;
    int32_t i = 0;
    for (;;) {
        int32_t left = 2 * i + 1;
        if (left >= m) {
            break;
        }
        int32_t right = left + 1;
        // The higher child must move up, or it would end below its sibling. Popping 9, 8, 7, 5
        // lifts 8 to the root, and 5 lands in slot 1, giving 8, 5, 7.
        int32_t child = right < m && compareRank(pq, slot(list, right), slot(list, left)) >= 0 ? right : left;
        if (compareRank(pq, last, slot(list, child)) >= 0) {
            break;
        }
        r = orResult(r, copyElement(list, slot(list, i), slot(list, child)));
        i = child;
    }
    // They are equal only when the queue held a single element, which would otherwise be copied
    // onto itself.
    if (i != m) {
        r = orResult(r, copyElement(list, slot(list, i), last));
    }
    return orResult(r, resize(list, m, true));
}

}  // extern "C"
