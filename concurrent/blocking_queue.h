// Bounded first-in-first-out queue of non-null pointers on two locks, so that
// producers (put lock) and consumers (take lock) do not contend; the count is
// the only word both sides change, and only atomically. Nodes come from a
// ring of capacity + 2 nodes allocated once by init.
#ifndef ZUL_PLIX_CONCURRENT_BLOCKING_QUEUE_H
#define ZUL_PLIX_CONCURRENT_BLOCKING_QUEUE_H

#include <cstdint>

#include "concurrent/condition.h"
#include "concurrent/lock.h"
#include "core/environment.h"

namespace zul_plix {

struct LinkedBlockingQueueNode {
    void* item;
    LinkedBlockingQueueNode* next;
};

struct LinkedBlockingQueue {
    Environment* env;
    int32_t capacity;                 // at least 1 once initialised
    LinkedBlockingQueueNode* nodes;   // capacity + 2 nodes in the arena
    LinkedBlockingQueueNode* head;    // current dummy; the first item is in head->next
    LinkedBlockingQueueNode* tail;    // last node
    volatile int32_t count;           // changed only atomically
    volatile int32_t nextFreeNode;    // ring index, advanced by compare-and-swap
    Lock putLock;
    Lock takeLock;
    Condition notFull;   // bound to putLock
    Condition notEmpty;  // bound to takeLock
};

// Spins while the queue is empty, for at most `spins` rounds of the
// processor's pause hint; true once an item is there. A thread about to wait
// for an item that comes within microseconds takes it with a poll instead of
// sleeping and being woken. Reads only the count.
bool spinUntilQueued(LinkedBlockingQueue* queue, int32_t spins);

// Wakes every consumer waiting on the queue at once instead of one after the
// other in cascade; each woken consumer looks at the count again. 1 on
// success, 0 when the take lock or the condition failed.
int32_t wakeAllConsumers(LinkedBlockingQueue* queue);

}  // namespace zul_plix

extern "C" {
// Arena bytes init takes for a capacity; -1 for a capacity below 1 or a size
// that does not fit.
ZUL_PLIX_EXPORT int32_t zul_plix_LinkedBlockingQueue_getBufferSize(int32_t capacity);
ZUL_PLIX_EXPORT int32_t zul_plix_construct_LinkedBlockingQueue(zul_plix::LinkedBlockingQueue* queue,
                                                              zul_plix::Environment* env);
ZUL_PLIX_EXPORT int32_t zul_plix_LinkedBlockingQueue_init(zul_plix::LinkedBlockingQueue* queue, int32_t capacity);
// A queue still holding items gives 0x80000002 and is left as it is.
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_LinkedBlockingQueue(zul_plix::LinkedBlockingQueue* queue);
ZUL_PLIX_EXPORT int32_t zul_plix_LinkedBlockingQueue_getCapacity(zul_plix::LinkedBlockingQueue* queue);
ZUL_PLIX_EXPORT int32_t zul_plix_LinkedBlockingQueue_size(zul_plix::LinkedBlockingQueue* queue);
// 1 when queued, 0 otherwise. put waits without limit, offer not at all,
// offerMillis up to ms milliseconds (negative counts as 0).
ZUL_PLIX_EXPORT int32_t zul_plix_LinkedBlockingQueue_put(zul_plix::LinkedBlockingQueue* queue, void* item);
ZUL_PLIX_EXPORT int32_t zul_plix_LinkedBlockingQueue_offer(zul_plix::LinkedBlockingQueue* queue, void* item);
ZUL_PLIX_EXPORT int32_t zul_plix_LinkedBlockingQueue_offerMillis(zul_plix::LinkedBlockingQueue* queue, void* item,
                                                                int32_t ms);
// The item, or null when the queue stayed empty, on time-out or on error.
ZUL_PLIX_EXPORT void* zul_plix_LinkedBlockingQueue_take(zul_plix::LinkedBlockingQueue* queue);
ZUL_PLIX_EXPORT void* zul_plix_LinkedBlockingQueue_poll(zul_plix::LinkedBlockingQueue* queue);
ZUL_PLIX_EXPORT void* zul_plix_LinkedBlockingQueue_pollMillis(zul_plix::LinkedBlockingQueue* queue, int32_t ms);
// timeout: -1 no limit, 0 no wait, positive milliseconds.
ZUL_PLIX_EXPORT int32_t zul_plix_LinkedBlockingQueue_putImpl(zul_plix::LinkedBlockingQueue* queue, void* item,
                                                            int32_t timeout);
ZUL_PLIX_EXPORT void* zul_plix_LinkedBlockingQueue_takeImpl(zul_plix::LinkedBlockingQueue* queue, int32_t timeout);
}

#endif
