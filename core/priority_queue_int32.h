// Max-heap of signed 32-bit keys in one growable array from the arena. Entry
// i has its children at 2i + 1 and 2i + 2; entry 0 is the largest. The order
// in which equal keys come out is fixed: a new key rises above equal keys on
// its path, a sinking key goes below equal children, and of two equal
// children the left one rises.
#ifndef ZUL_PLIX_CORE_PRIORITY_QUEUE_INT32_H
#define ZUL_PLIX_CORE_PRIORITY_QUEUE_INT32_H

#include <cstdint>

#include "core/environment.h"
#include "core/prefix.h"

#if ZUL_PLIX_IS_CHECKER
#error "the integer priority queue belongs to the merger only"
#endif

namespace zul_plix {

// removeX: no entry equal to the value (or an empty queue).
inline constexpr int32_t kPriorityQueueNoSuchEntry = static_cast<int32_t>(0x80000020u);

// Growth step of add, in entries.
inline constexpr int32_t kPriorityQueueInt32GrowStep = 4096;

struct PriorityQueueInt32 {
    Environment* env;  // arena that holds the array
    int32_t* array;    // null until the first growth
    int32_t count;     // entries in the queue
    int32_t capacity;  // entries the array holds
};

}  // namespace zul_plix

extern "C" {
// Clears the record and binds it to the environment; 0 (0x80000001 for a
// null record).
ZUL_PLIX_EXPORT int32_t zul_plix_construct_PriorityQueueInt32(zul_plix::PriorityQueueInt32* pq,
                                                             zul_plix::Environment* env);
// Returns the array to the arena and clears the record; 0.
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_PriorityQueueInt32(zul_plix::PriorityQueueInt32* pq);
// Grows the array to exactly n entries when n exceeds the capacity; 0, or
// 0x80000004 when the arena cannot hold it (the queue is then unchanged).
ZUL_PLIX_EXPORT int32_t zul_plix_PriorityQueueInt32_setCapacity(zul_plix::PriorityQueueInt32* pq, int32_t n);
// Inserts a key, growing by 4096 entries when full; 0 or 0x80000004.
ZUL_PLIX_EXPORT int32_t zul_plix_PriorityQueueInt32_add(zul_plix::PriorityQueueInt32* pq, int32_t value);
// Removes and returns the largest key; -1 when empty (ambiguous when
// negative keys are stored).
ZUL_PLIX_EXPORT int32_t zul_plix_PriorityQueueInt32_remove(zul_plix::PriorityQueueInt32* pq);
// Removes the first entry in array order equal to value; 0, 0x80000001 for a
// null queue, 0x80000020 when there is none.
ZUL_PLIX_EXPORT int32_t zul_plix_PriorityQueueInt32_removeX(zul_plix::PriorityQueueInt32* pq, int32_t value);
}

#endif
