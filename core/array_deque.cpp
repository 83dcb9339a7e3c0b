// quendra: merger-only
#include <cstring>

#include "core/array_list.h"
#include "core/result.h"

using namespace zul_plix_result;
using zul_plix::ArrayDeque;

namespace {

// Maps a logical index to its place in the ring, so capacity must be above 0. Elements have the
// logical indices first to end - 1, and end may run past the capacity: with capacity 4, first 3
// and end 5, the two elements lie in slots 3 and 0.
uint8_t* slotIn(uint8_t* array, int32_t capacity, int32_t elementSize, int32_t logical) {
    return array + static_cast<size_t>(logical % capacity) * static_cast<size_t>(elementSize);
}

uint8_t* slot(const ArrayDeque* d, int32_t logical) { return slotIn(d->array, d->capacity, d->elementSize, logical); }

int32_t copyElement(const ArrayDeque* d, void* destination, const void* source) {
    if (d->copy != nullptr) {
        return d->copy(destination, source);
    }
    // Without a copy function, elements move as raw bytes.
    std::memmove(destination, source, static_cast<size_t>(d->elementSize));
    return kOk;
}

int32_t initSlot(const ArrayDeque* d, void* e) { return d->init != nullptr ? d->init(e, d->context) : kOk; }
int32_t freeSlot(const ArrayDeque* d, void* e) { return d->free != nullptr ? d->free(e) : kOk; }

// Room for one more element.
int32_t makeRoom(ArrayDeque* d) {
    int32_t size = d->end - d->first;
    if (size < d->capacity) {
        return kOk;
    }
    // Smearing the top bit downwards and adding 1 gives the next power of two above size: a full
    // ring of 8 turns 8 into 15, then 16. From 2^30 elements on the sum no longer fits an int32_t,
    // hence the 64-bit c.
    uint32_t v = static_cast<uint32_t>(size);
    for (int s = 1; s < 32; s <<= 1) {
        v |= v >> s;
    }
    uint64_t c = static_cast<uint64_t>(v) + 1;
    if (c < static_cast<uint64_t>(d->minCapacity)) c = static_cast<uint64_t>(d->minCapacity);
    if (c > static_cast<uint64_t>(INT32_MAX)) {
        return kOutOfMemory;
    }
    return zul_plix_ArrayDeque_reallocate(d, static_cast<int32_t>(c));
}

}  // namespace

extern "C" {

int32_t zul_plix_construct_ArrayDeque(ArrayDeque* deque, zul_plix::Environment* env, int32_t elementSize) {
    if (deque == nullptr || elementSize < 1) {
        return kInvalidArgument;
    }
    std::memset(static_cast<void*>(deque), 0, sizeof *deque);
    deque->env = env;
    deque->minCapacity = zul_plix::kArrayMinCapacity;
    deque->elementSize = elementSize;
    deque->context = env;
    return kOk;
}

int32_t zul_plix_destruct_ArrayDeque(ArrayDeque* deque) { return zul_plix_ArrayDeque_clear(deque); }

int32_t zul_plix_ArrayDeque_setElementFunc(ArrayDeque* deque, void* context, zul_plix_ElementInitFunc init,
                                           zul_plix_ElementFreeFunc free, zul_plix_ElementCopyFunc copy) {
    if (deque == nullptr) {
        return kInvalidArgument;
    }
    // A null context keeps the present one, which is env after construction. Elements already
    // stored are not touched, so set the functions while the deque is empty.
    if (context != nullptr) deque->context = context;
    deque->init = init;
    deque->free = free;
    deque->copy = copy;
    return kOk;
}

int32_t zul_plix_ArrayDeque_reallocate(ArrayDeque* d, int32_t newCapacity) {
    if (d == nullptr || newCapacity < d->end - d->first || newCapacity < 1) {
        return kInvalidArgument;
    }
    int64_t bytes = static_cast<int64_t>(newCapacity) * d->elementSize;
    if (bytes > INT32_MAX) {
        return kOutOfMemory;
    }
    auto* fresh = static_cast<uint8_t*>(zul_plix::envMalloc(d->env, static_cast<int32_t>(bytes)));
    if (fresh == nullptr) {
        return kOutOfMemory;
    }
    int32_t r = kOk;
    // Each element keeps its logical index and only its slot changes, being taken modulo the new
    // capacity. Codes from the element functions are collected without stopping the move, since
    // the old array is given up afterwards either way.
    for (int32_t i = d->first; i < d->end; ++i) {
        uint8_t* to = slotIn(fresh, newCapacity, d->elementSize, i);
        r = orResult(r, initSlot(d, to));
        r = orResult(r, copyElement(d, to, slot(d, i)));
        r = orResult(r, freeSlot(d, slot(d, i)));
    }
    if (d->array != nullptr) {
        r = orResult(r, zul_plix::envFree(d->env, d->array));
    }
    d->array = fresh;
    d->capacity = newCapacity;
    // Keep first below the capacity.
    if (d->first >= newCapacity) {
        // Taking off a multiple of the new capacity leaves every slot unchanged: first 5 and end 7
        // with capacity 4 become 1 and 3, still slots 1 and 2.
        int32_t shift = d->first - d->first % newCapacity;
        d->first -= shift;
        d->end -= shift;
    }
    return r;
}

int32_t zul_plix_ArrayDeque_addFirst(ArrayDeque* deque, const void* element) {
    if (deque == nullptr || element == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = makeRoom(deque);
    if (r < 0) {
        return r;
    }
    --deque->first;
    // A negative index has no slot, so both ends move up by one capacity: with capacity 4, first 0
    // and end 2 become 3 and 6, and the old elements stay in slots 0 and 1.
    if (deque->first < 0) {
        deque->first += deque->capacity;
        deque->end += deque->capacity;
    }
    uint8_t* s = slot(deque, deque->first);
    r = orResult(r, initSlot(deque, s));
    return orResult(r, copyElement(deque, s, element));
}

int32_t zul_plix_ArrayDeque_addLast(ArrayDeque* deque, const void* element) {
    if (deque == nullptr || element == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = makeRoom(deque);
    if (r < 0) {
        return r;
    }
    uint8_t* s = slot(deque, deque->end);
    // The slot counts as an element from here on, even when init or copy reports an error.
    ++deque->end;
    r = orResult(r, initSlot(deque, s));
    return orResult(r, copyElement(deque, s, element));
}

void* zul_plix_ArrayDeque_getFirst(ArrayDeque* deque) {
    if (deque == nullptr || deque->end == deque->first) {
        return nullptr;
    }
    return slot(deque, deque->first);
}

void* zul_plix_ArrayDeque_getLast(ArrayDeque* deque) {
    if (deque == nullptr || deque->end == deque->first) {
        return nullptr;
    }
    // Like getFirst, this points into the array, so the pointer does not outlast a reallocation or
    // clear.
    return slot(deque, deque->end - 1);
}

int32_t zul_plix_ArrayDeque_popFirst(ArrayDeque* deque) {
    if (deque == nullptr) {
        return kInvalidArgument;
    }
    if (deque->end == deque->first) {
        return kInvalidState;
    }
    int32_t r = freeSlot(deque, slot(deque, deque->first));
    ++deque->first;
    // Brings first back below the capacity; with capacity 4, first 4 and end 6 become 0 and 2,
    // which name the same slots.
    if (deque->first >= deque->capacity) {
        deque->first -= deque->capacity;
        deque->end -= deque->capacity;
    }
    return r;
}

int32_t zul_plix_ArrayDeque_popLast(ArrayDeque* deque) {
    if (deque == nullptr) {
        return kInvalidArgument;
    }
    if (deque->end == deque->first) {
        return kInvalidState;
    }
    // Lowered first, because end is one past the last element.
    --deque->end;
    return freeSlot(deque, slot(deque, deque->end));
}

int32_t zul_plix_ArrayDeque_copy(ArrayDeque* deque, const ArrayDeque* source) {
    // Elements are copied and later freed with this deque's own functions, so both sides must
    // agree on them, on the context and on the element size.
    if (deque == nullptr || source == nullptr || deque->elementSize != source->elementSize ||
        deque->context != source->context || deque->init != source->init || deque->free != source->free ||
        deque->copy != source->copy) {
        return kInvalidArgument;
    }
    if (deque == source) {
        return kOk;
    }
    deque->minCapacity = source->minCapacity;
    int32_t r = zul_plix_ArrayDeque_clear(deque);
    if (source->capacity > 0) {
        // Taking the source's capacity up front means the addLast calls below never have to grow.
        // If it fails, the deque stays empty. The copy numbers its elements from 0, so their slots
        // may differ from the source's while the order is the same.
        int32_t c = zul_plix_ArrayDeque_reallocate(deque, source->capacity);
        if (c < 0) {
            return orResult(r, c);
        }
    }
    for (int32_t i = source->first; i < source->end; ++i) {
        r = orResult(r, zul_plix_ArrayDeque_addLast(deque, slot(source, i)));
    }
    return r;
}

int32_t zul_plix_ArrayDeque_clear(ArrayDeque* deque) {
    if (deque == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = kOk;
    for (int32_t i = deque->first; i < deque->end; ++i) {
        r = orResult(r, freeSlot(deque, slot(deque, i)));
    }
    if (deque->array != nullptr) {
        r = orResult(r, zul_plix::envFree(deque->env, deque->array));
    }
    // Element functions, context and minCapacity survive, so the deque can be filled again; the
    // next add allocates a new array.
    deque->array = nullptr;
    deque->capacity = 0;
    deque->first = 0;
    deque->end = 0;
    return r;
}

}  // extern "C"
