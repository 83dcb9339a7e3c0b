// quendra: merger-only
#include "core/priority_queue_int32.h"

#include "core/bytes.h"
#include "core/result.h"

namespace {

using zul_plix::PriorityQueueInt32;
namespace r = zul_plix_result;

// Replaces the array by one of exactly `entries` (more than the capacity),
// keeping the old contents; the queue is unchanged on failure.
int32_t grow(PriorityQueueInt32* pq, int32_t entries) {
    if (pq->env == nullptr) return r::kInvalidArgument;
    uint64_t bytes = static_cast<uint64_t>(static_cast<uint32_t>(entries)) * sizeof(int32_t);
    if (bytes > static_cast<uint64_t>(INT32_MAX)) return r::kOutOfMemory;
    int32_t* fresh = static_cast<int32_t*>(zul_plix::envMalloc(pq->env, static_cast<int32_t>(bytes)));
    if (fresh == nullptr) return r::kOutOfMemory;
    if (pq->array != nullptr) {
        zul_plix_8bit_memcpy(fresh, pq->array, static_cast<int32_t>(static_cast<uint32_t>(pq->capacity) * sizeof(int32_t)));
        zul_plix::envFree(pq->env, pq->array);
    }
    pq->array = fresh;
    pq->capacity = entries;
    return 0;
}

// Lets `value` rise from slot i past every ancestor not greater than it and
// stores it where it stops.
void siftUp(int32_t* a, uint32_t i, int32_t value) {
    while (i > 0) {
        uint32_t parent = (i - 1u) / 2u;
        if (a[parent] > value) break;
        a[i] = a[parent];
        i = parent;
    }
    a[i] = value;
}

// Lets `value` sink from slot i over the first n entries below every child
// not smaller than it (the right child only when strictly greater than the
// left) and stores it where it stops; returns that slot.
uint32_t siftDown(int32_t* a, uint32_t n, uint32_t i, int32_t value) {
    for (;;) {
        uint64_t left = 2u * static_cast<uint64_t>(i) + 1u;
        if (left >= n) break;
        uint32_t child = static_cast<uint32_t>(left);
        if (child + 1u < n && a[child + 1u] > a[child]) ++child;
        if (value > a[child]) break;
        a[i] = a[child];
        i = child;
    }
    a[i] = value;
    return i;
}

}  // namespace

extern "C" {

int32_t zul_plix_construct_PriorityQueueInt32(PriorityQueueInt32* pq, zul_plix::Environment* env) {
    if (pq == nullptr) return r::kInvalidArgument;
    *pq = PriorityQueueInt32{};
    pq->env = env;
    return 0;
}

int32_t zul_plix_destruct_PriorityQueueInt32(PriorityQueueInt32* pq) {
    if (pq == nullptr) return r::kInvalidArgument;
    if (pq->array != nullptr && pq->env != nullptr) zul_plix::envFree(pq->env, pq->array);
    *pq = PriorityQueueInt32{};
    return 0;
}

int32_t zul_plix_PriorityQueueInt32_setCapacity(PriorityQueueInt32* pq, int32_t n) {
    if (pq == nullptr) return r::kInvalidArgument;
    if (n <= pq->capacity) return 0;
    return grow(pq, n);
}

int32_t zul_plix_PriorityQueueInt32_add(PriorityQueueInt32* pq, int32_t value) {
    if (pq == nullptr) return r::kInvalidArgument;
    if (pq->count >= pq->capacity) {
        if (pq->capacity > INT32_MAX - zul_plix::kPriorityQueueInt32GrowStep) return r::kOutOfMemory;
        int32_t result = grow(pq, pq->capacity + zul_plix::kPriorityQueueInt32GrowStep);
        if (result != 0) return result;
    }
    uint32_t slot = static_cast<uint32_t>(pq->count);
    ++pq->count;
    siftUp(pq->array, slot, value);
    return 0;
}

int32_t zul_plix_PriorityQueueInt32_remove(PriorityQueueInt32* pq) {
    if (pq == nullptr || pq->count <= 0) return -1;
    int32_t* a = pq->array;
    int32_t top = a[0];
    uint32_t n = static_cast<uint32_t>(--pq->count);
    siftDown(a, n, 0, a[n]);
    return top;
}

int32_t zul_plix_PriorityQueueInt32_removeX(PriorityQueueInt32* pq, int32_t value) {
    if (pq == nullptr) return r::kInvalidArgument;
    int32_t* a = pq->array;
    uint32_t count = pq->count > 0 ? static_cast<uint32_t>(pq->count) : 0u;
    uint32_t k = 0;
    while (k < count && a[k] != value) ++k;
    if (k == count) return zul_plix::kPriorityQueueNoSuchEntry;
    uint32_t n = static_cast<uint32_t>(--pq->count);
    if (k == n) return 0;
    int32_t last = a[n];
    // The last entry fills the hole; when it did not sink it may have to rise.
    bool sank = siftDown(a, n, k, last) != k;
    if (!sank) siftUp(a, k, last);
    return 0;
}

}  // extern "C"
