// Bounded lock-free first-in-first-out queue of non-zero 32-bit values over a
// fixed pool of nodes in one arena block. Head, tail, the free-list top and
// every node link are tagged words: the node index in the upper 20 bits and a
// 12-bit modification counter in the lower 12, raised by every successful
// compare-and-swap, so a node reused between a read and a swap is noticed.
#ifndef ZUL_PLIX_CONCURRENT_CONCURRENT_LINKED_QUEUE_H
#define ZUL_PLIX_CONCURRENT_CONCURRENT_LINKED_QUEUE_H

#include <cstdint>

#include "core/environment.h"

namespace zul_plix {

inline constexpr int32_t kConcurrentLinkedQueueMaxCapacity = 262144;
// Index part of a tagged word that names no node.
inline constexpr uint32_t kConcurrentLinkedQueueNone = 0xFFFFFu;

struct ConcurrentLinkedQueue {
    Environment* env;
    int32_t capacity;
    void* block;                // capacity + 1 values, then capacity + 1 links
    volatile uint32_t* values;  // node values (the start of the block)
    volatile uint32_t* links;   // node links (tagged)
    volatile uint32_t freeTop;  // tagged
    volatile uint32_t head;     // tagged; the dummy node
    volatile uint32_t tail;     // tagged
    volatile int32_t size;
};

}  // namespace zul_plix

extern "C" {
// (capacity + 1) x 8 for a capacity of 1 to 262,144, else -1.
ZUL_PLIX_EXPORT int32_t zul_plix_ConcurrentLinkedQueue_getBufferSize(int32_t capacity);
ZUL_PLIX_EXPORT int32_t zul_plix_construct_ConcurrentLinkedQueue(zul_plix::ConcurrentLinkedQueue* queue,
                                                                zul_plix::Environment* env);
ZUL_PLIX_EXPORT int32_t zul_plix_ConcurrentLinkedQueue_init(zul_plix::ConcurrentLinkedQueue* queue, int32_t capacity);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_ConcurrentLinkedQueue(zul_plix::ConcurrentLinkedQueue* queue);
// -1 for a null queue.
ZUL_PLIX_EXPORT int32_t zul_plix_ConcurrentLinkedQueue_getCapacity(zul_plix::ConcurrentLinkedQueue* queue);
ZUL_PLIX_EXPORT int32_t zul_plix_ConcurrentLinkedQueue_size(zul_plix::ConcurrentLinkedQueue* queue);
// 1 when queued; 0 for a null queue, a value of 0 or a full queue. Never blocks.
ZUL_PLIX_EXPORT int32_t zul_plix_ConcurrentLinkedQueue_offer(zul_plix::ConcurrentLinkedQueue* queue, int32_t value);
// The oldest value, or 0 when empty (or for a null queue). Never blocks.
ZUL_PLIX_EXPORT int32_t zul_plix_ConcurrentLinkedQueue_poll(zul_plix::ConcurrentLinkedQueue* queue);
// The free list of the node pool: push node i, pop a node (none: 0xFFFFF).
ZUL_PLIX_EXPORT void zul_plix_ConcurrentLinkedQueue_pushFree(zul_plix::ConcurrentLinkedQueue* queue, uint32_t node);
ZUL_PLIX_EXPORT uint32_t zul_plix_ConcurrentLinkedQueue_popFree(zul_plix::ConcurrentLinkedQueue* queue);
}

#endif
