// Array-based containers that store fixed-size elements by value in one arena
// block, with optional element callbacks: a growable array (ArrayList), a
// binary max-heap on it (PriorityQueue) and a growable ring buffer
// (ArrayDeque). A reallocation that the arena cannot serve leaves the
// container, its array and its elements as they were and gives 0x80000004.
#ifndef ZUL_PLIX_CORE_ARRAY_LIST_H
#define ZUL_PLIX_CORE_ARRAY_LIST_H

#include <cstdint>

#include "core/environment.h"
#include "core/prefix.h"
#include "core/red_black_tree.h"

#if ZUL_PLIX_IS_CHECKER
#error "the array containers belong to the merger only"
#endif

namespace zul_plix {

inline constexpr int32_t kArrayMinCapacity = 4;

struct ArrayList {
    Environment* env;
    uint8_t* array;
    int32_t size;
    int32_t capacity;
    int32_t minCapacity;
    int32_t elementSize;
    void* context;  // the environment unless set
    zul_plix_ElementInitFunc init;
    zul_plix_ElementFreeFunc free;
    zul_plix_ElementCopyFunc copy;  // null: byte copy
};

}  // namespace zul_plix

extern "C" {
// Positive when a ranks above b.
typedef int32_t (*zul_plix_PriorityCompareFunc)(const void* a, const void* b);
}

namespace zul_plix {

struct PriorityQueue {
    ArrayList list;
    zul_plix_PriorityCompareFunc compare;  // null: the first signed 32-bit words
};

struct ArrayDeque {
    Environment* env;
    uint8_t* array;
    int32_t first;  // logical index of the first element, below the capacity
    int32_t end;    // one past the last; end - first is the size
    int32_t capacity;
    int32_t minCapacity;
    int32_t elementSize;
    void* context;
    zul_plix_ElementInitFunc init;
    zul_plix_ElementFreeFunc free;
    zul_plix_ElementCopyFunc copy;
};

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_construct_ArrayList(zul_plix::ArrayList* list, zul_plix::Environment* env,
                                                    int32_t elementSize);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_ArrayList(zul_plix::ArrayList* list);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayList_setElementFunc(zul_plix::ArrayList* list, void* context,
                                                         zul_plix_ElementInitFunc init, zul_plix_ElementFreeFunc free,
                                                         zul_plix_ElementCopyFunc copy);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayList_resize(zul_plix::ArrayList* list, int32_t n);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayList_add(zul_plix::ArrayList* list, const void* element);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayList_insert(zul_plix::ArrayList* list, int32_t index, const void* element);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayList_erase(zul_plix::ArrayList* list, int32_t index);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayList_copy(zul_plix::ArrayList* list, const zul_plix::ArrayList* source);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayList_clear(zul_plix::ArrayList* list);
// Element i, null outside 0 .. size - 1.
ZUL_PLIX_EXPORT void* zul_plix_ArrayList_get(zul_plix::ArrayList* list, int32_t index);

ZUL_PLIX_EXPORT int32_t zul_plix_construct_PriorityQueue(zul_plix::PriorityQueue* pq, zul_plix::Environment* env,
                                                        int32_t elementSize);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_PriorityQueue(zul_plix::PriorityQueue* pq);
ZUL_PLIX_EXPORT int32_t zul_plix_PriorityQueue_setElementFunc(zul_plix::PriorityQueue* pq, void* context,
                                                             zul_plix_ElementInitFunc init,
                                                             zul_plix_ElementFreeFunc free,
                                                             zul_plix_ElementCopyFunc copy,
                                                             zul_plix_PriorityCompareFunc compare);
ZUL_PLIX_EXPORT int32_t zul_plix_PriorityQueue_clear(zul_plix::PriorityQueue* pq);
ZUL_PLIX_EXPORT int32_t zul_plix_PriorityQueue_add(zul_plix::PriorityQueue* pq, const void* element);
// The top element, null when empty.
ZUL_PLIX_EXPORT void* zul_plix_PriorityQueue_front(zul_plix::PriorityQueue* pq);
// 0x80000002 when empty.
ZUL_PLIX_EXPORT int32_t zul_plix_PriorityQueue_pop(zul_plix::PriorityQueue* pq);

ZUL_PLIX_EXPORT int32_t zul_plix_construct_ArrayDeque(zul_plix::ArrayDeque* deque, zul_plix::Environment* env,
                                                     int32_t elementSize);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_ArrayDeque(zul_plix::ArrayDeque* deque);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayDeque_setElementFunc(zul_plix::ArrayDeque* deque, void* context,
                                                          zul_plix_ElementInitFunc init,
                                                          zul_plix_ElementFreeFunc free,
                                                          zul_plix_ElementCopyFunc copy);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayDeque_addFirst(zul_plix::ArrayDeque* deque, const void* element);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayDeque_addLast(zul_plix::ArrayDeque* deque, const void* element);
ZUL_PLIX_EXPORT void* zul_plix_ArrayDeque_getFirst(zul_plix::ArrayDeque* deque);
ZUL_PLIX_EXPORT void* zul_plix_ArrayDeque_getLast(zul_plix::ArrayDeque* deque);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayDeque_popFirst(zul_plix::ArrayDeque* deque);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayDeque_popLast(zul_plix::ArrayDeque* deque);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayDeque_copy(zul_plix::ArrayDeque* deque, const zul_plix::ArrayDeque* source);
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayDeque_clear(zul_plix::ArrayDeque* deque);
// Moves the elements into an array of newCapacity slots (at least the size),
// keeping their logical indices.
ZUL_PLIX_EXPORT int32_t zul_plix_ArrayDeque_reallocate(zul_plix::ArrayDeque* deque, int32_t newCapacity);
}

#endif
