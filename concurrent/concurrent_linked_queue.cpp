/*
 * Passes values between threads through a linked list whose nodes are array indices instead of
 * pointers. An offer takes a node from the free list, links it behind the last one and then moves
 * the tail; a poll moves the head to the next node and gives the old one back to the free list.
 * The tail may lag behind the last node, and whichever thread notices moves it on. Construct and
 * init come first, and neither init nor destruct may run beside other calls.
 */
#include "concurrent/concurrent_linked_queue.h"

#include <cstring>

#include "core/result.h"

using namespace zul_plix_result;
using zul_plix::ConcurrentLinkedQueue;
using zul_plix::kConcurrentLinkedQueueMaxCapacity;
using zul_plix::kConcurrentLinkedQueueNone;

namespace {

inline uint32_t indexOf(uint32_t tagged) { return tagged >> 12; }
inline uint32_t counterOf(uint32_t tagged) { return tagged & 0xFFFu; }
// The mask keeps a counter overflow out of the index: index 5 with counter 4096 gives 0x5000, so
// the counter restarts at 0.
inline uint32_t tag(uint32_t index, uint32_t counter) { return (index << 12) | (counter & 0xFFFu); }

inline uint32_t load(const volatile uint32_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }
inline void store(volatile uint32_t* word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_SEQ_CST); }
inline bool swap(volatile uint32_t* word, uint32_t expected, uint32_t desired) {
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

}  // namespace

extern "C" {

int32_t zul_plix_ConcurrentLinkedQueue_getBufferSize(int32_t capacity) {
    if (capacity < 1 || capacity > kConcurrentLinkedQueueMaxCapacity) {
        return -1;
    }
    // One node more than the capacity, for the dummy, with 4 bytes each for value and link:
    // capacity 100 takes 808 bytes.
    return (capacity + 1) * 8;
}

int32_t zul_plix_construct_ConcurrentLinkedQueue(ConcurrentLinkedQueue* queue, zul_plix::Environment* env) {
    if (queue == nullptr) {
        return kInvalidArgument;
    }
    std::memset(static_cast<void*>(queue), 0, sizeof *queue);
    queue->env = env;
    return kOk;
}

int32_t zul_plix_ConcurrentLinkedQueue_init(ConcurrentLinkedQueue* queue, int32_t capacity) {
    if (queue == nullptr || capacity < 1 || capacity > kConcurrentLinkedQueueMaxCapacity) {
        return kInvalidArgument;
    }
    zul_plix::Environment* env = queue->env;
    // Frees the block of an earlier init, dropping values still queued. It reads block and env, so
    // the queue must have been constructed.
    int32_t r = zul_plix_destruct_ConcurrentLinkedQueue(queue);
    r = orResult(r, zul_plix_construct_ConcurrentLinkedQueue(queue, env));
    if (r != 0) {
        return r;
    }
    if (env == nullptr) {
        return kInvalidArgument;
    }
    int32_t bytes = zul_plix_ConcurrentLinkedQueue_getBufferSize(capacity);
    void* block = zul_plix::envMalloc(env, bytes);
    if (block == nullptr) {
        return kOutOfMemory;
    }
    std::memset(block, 0, static_cast<size_t>(bytes));
    queue->capacity = capacity;
    queue->block = block;
    queue->values = static_cast<volatile uint32_t*>(block);
    queue->links = queue->values + capacity + 1;
    store(&queue->freeTop, tag(kConcurrentLinkedQueueNone, 0));
    // Pushed from the highest index down, so node 0 ends on top and becomes the dummy; with
    // capacity 2 the free list then holds 1, 2.
    for (int32_t i = capacity; i >= 0; --i) {
        zul_plix_ConcurrentLinkedQueue_pushFree(queue, static_cast<uint32_t>(i));
    }
    uint32_t dummy = zul_plix_ConcurrentLinkedQueue_popFree(queue);
    if (dummy == kConcurrentLinkedQueueNone) {
        return kInvalidState;
    }
    store(&queue->values[dummy], 0);
    store(&queue->links[dummy], tag(kConcurrentLinkedQueueNone, counterOf(load(&queue->links[dummy]))));
    store(&queue->head, tag(dummy, 0));
    store(&queue->tail, tag(dummy, 0));
    __atomic_store_n(&queue->size, 0, __ATOMIC_SEQ_CST);
    return kOk;
}

int32_t zul_plix_destruct_ConcurrentLinkedQueue(ConcurrentLinkedQueue* queue) {
    if (queue == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = kOk;
    if (queue->block != nullptr && queue->env != nullptr) {
        r = zul_plix::envFree(queue->env, queue->block);
    }
    zul_plix::Environment* env = queue->env;
    std::memset(static_cast<void*>(queue), 0, sizeof *queue);
    queue->env = env;
    return r;
}

int32_t zul_plix_ConcurrentLinkedQueue_getCapacity(ConcurrentLinkedQueue* queue) {
    return queue == nullptr ? -1 : queue->capacity;
}

int32_t zul_plix_ConcurrentLinkedQueue_size(ConcurrentLinkedQueue* queue) {
    return queue == nullptr ? -1 : __atomic_load_n(&queue->size, __ATOMIC_SEQ_CST);
}

void zul_plix_ConcurrentLinkedQueue_pushFree(ConcurrentLinkedQueue* queue, uint32_t node) {
    for (;;) {
        uint32_t top = load(&queue->freeTop);
        uint32_t link = load(&queue->links[node]);
        // Only the index changes here. The link keeps its counter across reuse, which offer relies
        // on to spot outdated links.
        store(&queue->links[node], tag(indexOf(top), counterOf(link)));
        if (swap(&queue->freeTop, top, tag(node, counterOf(top) + 1))) {
            return;
        }
    }
}

uint32_t zul_plix_ConcurrentLinkedQueue_popFree(ConcurrentLinkedQueue* queue) {
    for (;;) {
        uint32_t top = load(&queue->freeTop);
        uint32_t node = indexOf(top);
        if (node == kConcurrentLinkedQueueNone) {
            return kConcurrentLinkedQueueNone;
        }
        // Another thread may take this node first and change its link; freeTop's counter has then
        // moved, so the swap below fails and the loop starts over.
        uint32_t next = indexOf(load(&queue->links[node]));
        if (swap(&queue->freeTop, top, tag(next, counterOf(top) + 1))) {
            return node;
        }
    }
}

int32_t zul_plix_ConcurrentLinkedQueue_offer(ConcurrentLinkedQueue* queue, int32_t value) {
    if (queue == nullptr || value == 0 || queue->block == nullptr) {
        return 0;
    }
    uint32_t node = zul_plix_ConcurrentLinkedQueue_popFree(queue);
    if (node == kConcurrentLinkedQueueNone) {
        return 0;
    }
    // Value and link are set before the node is linked in, because a consumer may read them right
    // after that swap.
    store(&queue->values[node], static_cast<uint32_t>(value));
    store(&queue->links[node], tag(kConcurrentLinkedQueueNone, counterOf(load(&queue->links[node]))));
    uint32_t tail;
    for (;;) {
        tail = load(&queue->tail);
        uint32_t link = load(&queue->links[indexOf(tail)]);
        // The link belongs to the tail only if the tail has not moved meanwhile; otherwise the
        // node may already be in use elsewhere.
        if (tail != load(&queue->tail)) {
            continue;
        }
        if (indexOf(link) == kConcurrentLinkedQueueNone) {
            if (swap(&queue->links[indexOf(tail)], link, tag(node, counterOf(link) + 1))) {
                break;
            }
        } else {
            // Another producer has linked its node but not yet moved the tail. Moving it here
            // avoids waiting for that thread.
            swap(&queue->tail, tail, tag(indexOf(link), counterOf(tail) + 1));
        }
    }
    __atomic_add_fetch(&queue->size, 1, __ATOMIC_SEQ_CST);
    // A failed swap needs no retry: another thread has already moved the tail.
    swap(&queue->tail, tail, tag(node, counterOf(tail) + 1));
    return 1;
}

int32_t zul_plix_ConcurrentLinkedQueue_poll(ConcurrentLinkedQueue* queue) {
    if (queue == nullptr || queue->block == nullptr) {
        return 0;
    }
    uint32_t head;
    uint32_t value;
    for (;;) {
        head = load(&queue->head);
        uint32_t tail = load(&queue->tail);
        uint32_t link = load(&queue->links[indexOf(head)]);
        if (head != load(&queue->head)) {
            continue;
        }
        if (indexOf(link) == kConcurrentLinkedQueueNone) {
            return 0;
        }
        // The list is not empty, so the tail lags. It must move first, or the head would pass it
        // and the node it still names would be freed.
        if (indexOf(head) == indexOf(tail)) {
            swap(&queue->tail, tail, tag(indexOf(link), counterOf(tail) + 1));
            continue;
        }
        // Read before the swap: once the head has moved, other polls can free this node and an
        // offer can overwrite its value.
        value = load(&queue->values[indexOf(link)]);
        if (swap(&queue->head, head, tag(indexOf(link), counterOf(head) + 1))) {
            break;
        }
    }
    __atomic_sub_fetch(&queue->size, 1, __ATOMIC_SEQ_CST);
    // The old dummy is freed, not the node that held the value. With dummy 0 and value 7 in node
    // 1, node 1 becomes the dummy and node 0 is freed.
    zul_plix_ConcurrentLinkedQueue_pushFree(queue, indexOf(head));
    return static_cast<int32_t>(value);
}

}  // extern "C"
