#include "concurrent/blocking_queue.h"

#include <cstring>

#include "concurrent/atomic.h"
#include "concurrent/spin.h"
#include "core/result.h"

using namespace zul_plix_result;
using zul_plix::LinkedBlockingQueue;
using zul_plix::LinkedBlockingQueueNode;

namespace {

// Bytes of the node ring for a capacity, or -1 when it does not fit.
int64_t nodeBytes(int32_t capacity) {
    int64_t bytes = (static_cast<int64_t>(capacity) + 2) * static_cast<int64_t>(sizeof(LinkedBlockingQueueNode));
    return bytes > INT32_MAX ? -1 : bytes;
}

// Takes the node at the ring's next free index. Only the holder of the put
// lock (or init) calls it; at most capacity items and one dummy are alive,
// and nodes are released in the order they were taken, so a node of the
// capacity + 2 is never reused while alive.
LinkedBlockingQueueNode* takeNode(LinkedBlockingQueue* q) {
    for (;;) {
        int32_t index = __atomic_load_n(&q->nextFreeNode, __ATOMIC_SEQ_CST);
        int32_t next = index > q->capacity ? 0 : index + 1;
        int32_t expected = index;
        if (__atomic_compare_exchange_n(&q->nextFreeNode, &expected, next, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
            return &q->nodes[index];
        }
    }
}

// Rounds of the pause hint a thread tries the lock for before it blocks on
// it. The queue's locks are held for a few instructions only: a thread that
// finds one taken gets it within a fraction of a microsecond, where blocking
// on the mutex would put it to sleep and make the holder wake it.
constexpr int32_t kLockSpins = 256;


// Takes a queue lock: tries it while spinning briefly, then blocks on it.
int32_t lockQueue(zul_plix::Lock* lock) {
    for (int32_t i = 0; i < kLockSpins; ++i) {
        int32_t acquired = 0;
        if (zul_plix_Lock_tryLock(lock, &acquired) != 0) break;
        if (acquired != 0) return kOk;
        zul_plix::spinPause();
    }
    return zul_plix_Lock_lock(lock);
}

// One wait on a condition for putImpl/takeImpl: false when giving up (no
// wait allowed, time-out or failure).
bool waitOnce(zul_plix::Condition* cond, int32_t timeout) {
    if (timeout == 0) {
        return false;
    }
    int32_t r = timeout < 0 ? zul_plix_Condition_await(cond) : zul_plix_Condition_awaitMillis(cond, timeout);
    return r == 0;
}

}  // namespace

extern "C" {

int32_t zul_plix_LinkedBlockingQueue_getBufferSize(int32_t capacity) {
    if (capacity < 1) {
        return -1;
    }
    int64_t nodes = nodeBytes(capacity);
    if (nodes < 0) {
        return -1;
    }
    int64_t bytes = 2 * static_cast<int64_t>(zul_plix_Lock_getBufferSize(zul_plix::kLockTypeReentrant)) + nodes +
                    2 * static_cast<int64_t>(zul_plix_Condition_getBufferSize());
    return bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

int32_t zul_plix_construct_LinkedBlockingQueue(LinkedBlockingQueue* queue, zul_plix::Environment* env) {
    if (queue == nullptr) {
        return kInvalidArgument;
    }
    std::memset(static_cast<void*>(queue), 0, sizeof(LinkedBlockingQueue));
    queue->env = env;
    int32_t r = zul_plix_construct_Lock(&queue->putLock, env);
    r = orResult(r, zul_plix_construct_Lock(&queue->takeLock, env));
    r = orResult(r, zul_plix_construct_Condition(&queue->notFull, env));
    r = orResult(r, zul_plix_construct_Condition(&queue->notEmpty, env));
    return r;
}

int32_t zul_plix_destruct_LinkedBlockingQueue(LinkedBlockingQueue* queue) {
    if (queue == nullptr) {
        return kInvalidArgument;
    }
    if (queue->head != queue->tail) {
        return kInvalidState;
    }
    if (queue->nodes != nullptr) {
        int32_t r = zul_plix::envFree(queue->env, queue->nodes);
        if (r != 0) {
            return r;
        }
        queue->nodes = nullptr;
        queue->head = nullptr;
        queue->tail = nullptr;
    }
    // The conditions go before the locks they are bound to.
    int32_t r = zul_plix_destruct_Condition(&queue->notFull);
    if (r != 0) {
        return r;
    }
    r = zul_plix_destruct_Condition(&queue->notEmpty);
    if (r != 0) {
        return r;
    }
    r = zul_plix_destruct_Lock(&queue->putLock);
    if (r != 0) {
        return r;
    }
    r = zul_plix_destruct_Lock(&queue->takeLock);
    if (r != 0) {
        return r;
    }
    std::memset(static_cast<void*>(queue), 0, sizeof(LinkedBlockingQueue));
    return kOk;
}

int32_t zul_plix_LinkedBlockingQueue_init(LinkedBlockingQueue* queue, int32_t capacity) {
    if (queue == nullptr || capacity < 1) {
        return kInvalidArgument;
    }
    zul_plix::Environment* env = queue->env;
    int32_t r = zul_plix_destruct_LinkedBlockingQueue(queue);
    if (r != 0) {
        return r;
    }
    r = zul_plix_construct_LinkedBlockingQueue(queue, env);
    if (r != 0) {
        return r;
    }
    __atomic_store_n(&queue->count, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&queue->nextFreeNode, 0, __ATOMIC_SEQ_CST);
    r = zul_plix_Lock_init(&queue->putLock, zul_plix::kLockTypeReentrant);
    if (r != 0) {
        return r;
    }
    r = zul_plix_Lock_init(&queue->takeLock, zul_plix::kLockTypeReentrant);
    if (r != 0) {
        return r;
    }
    r = zul_plix_Condition_init(&queue->notFull, &queue->putLock);
    if (r != 0) {
        return r;
    }
    r = zul_plix_Condition_init(&queue->notEmpty, &queue->takeLock);
    if (r != 0) {
        return r;
    }
    int64_t bytes = nodeBytes(capacity);
    if (bytes < 0) {
        return kOutOfMemory;
    }
    queue->nodes = static_cast<LinkedBlockingQueueNode*>(zul_plix::envMalloc(env, static_cast<int32_t>(bytes)));
    if (queue->nodes == nullptr) {
        return kOutOfMemory;
    }
    LinkedBlockingQueueNode* dummy = takeNode(queue);
    dummy->item = nullptr;
    dummy->next = nullptr;
    queue->head = dummy;
    queue->tail = dummy;
    // The capacity last: a queue with capacity 0 refuses every item.
    __atomic_store_n(&queue->capacity, capacity, __ATOMIC_SEQ_CST);
    return kOk;
}

int32_t zul_plix_LinkedBlockingQueue_getCapacity(LinkedBlockingQueue* queue) {
    return queue == nullptr ? -1 : queue->capacity;
}

int32_t zul_plix_LinkedBlockingQueue_size(LinkedBlockingQueue* queue) {
    return queue == nullptr ? -1 : __atomic_load_n(&queue->count, __ATOMIC_SEQ_CST);
}

int32_t zul_plix_LinkedBlockingQueue_putImpl(LinkedBlockingQueue* queue, void* item, int32_t timeout) {
    // A queue without capacity (never or not completely initialised) takes nothing.
    if (queue == nullptr || item == nullptr || queue->capacity < 1) {
        return 0;
    }
    if (lockQueue(&queue->putLock) != 0) {
        return 0;
    }
    bool ok = true;
    bool linked = false;
    int32_t oldCount = -1;
    while (__atomic_load_n(&queue->count, __ATOMIC_SEQ_CST) >= queue->capacity) {
        if (!waitOnce(&queue->notFull, timeout)) {
            ok = false;
            break;
        }
    }
    if (ok) {
        LinkedBlockingQueueNode* node = takeNode(queue);
        node->item = item;
        node->next = nullptr;
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        queue->tail->next = node;
        queue->tail = node;
        oldCount = zul_plix_AtomicInt32_getAndIncrement(&queue->count);
        linked = true;
        if (oldCount + 1 < queue->capacity && zul_plix_Condition_signal(&queue->notFull) != 0) {
            ok = false;
        }
    }
    if (zul_plix_Lock_unlock(&queue->putLock) != 0) {
        ok = false;
    }
    if (linked && oldCount == 0) {
        // Empty to non-empty: wake one consumer; the rest follow in cascade.
        if (lockQueue(&queue->takeLock) != 0) {
            ok = false;
        } else {
            if (zul_plix_Condition_signal(&queue->notEmpty) != 0) {
                ok = false;
            }
            if (zul_plix_Lock_unlock(&queue->takeLock) != 0) {
                ok = false;
            }
        }
    }
    return linked && ok ? 1 : 0;
}

void* zul_plix_LinkedBlockingQueue_takeImpl(LinkedBlockingQueue* queue, int32_t timeout) {
    if (queue == nullptr || queue->capacity < 1) {
        return nullptr;
    }
    if (lockQueue(&queue->takeLock) != 0) {
        return nullptr;
    }
    bool ok = true;
    void* item = nullptr;
    int32_t oldCount = -1;
    while (__atomic_load_n(&queue->count, __ATOMIC_SEQ_CST) <= 0) {
        if (!waitOnce(&queue->notEmpty, timeout)) {
            ok = false;
            break;
        }
    }
    if (ok) {
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        LinkedBlockingQueueNode* first = queue->head->next;
        queue->head = first;
        item = first->item;
        first->item = nullptr;
        oldCount = zul_plix_AtomicInt32_getAndDecrement(&queue->count);
        if (oldCount > 1 && zul_plix_Condition_signal(&queue->notEmpty) != 0) {
            ok = false;
        }
    }
    if (zul_plix_Lock_unlock(&queue->takeLock) != 0) {
        ok = false;
    }
    if (item != nullptr && oldCount == queue->capacity) {
        // Full to not full: wake one producer.
        if (lockQueue(&queue->putLock) != 0) {
            ok = false;
        } else {
            if (zul_plix_Condition_signal(&queue->notFull) != 0) {
                ok = false;
            }
            if (zul_plix_Lock_unlock(&queue->putLock) != 0) {
                ok = false;
            }
        }
    }
    return ok ? item : nullptr;
}

int32_t zul_plix_LinkedBlockingQueue_put(LinkedBlockingQueue* queue, void* item) {
    return zul_plix_LinkedBlockingQueue_putImpl(queue, item, -1);
}

int32_t zul_plix_LinkedBlockingQueue_offer(LinkedBlockingQueue* queue, void* item) {
    return zul_plix_LinkedBlockingQueue_putImpl(queue, item, 0);
}

int32_t zul_plix_LinkedBlockingQueue_offerMillis(LinkedBlockingQueue* queue, void* item, int32_t ms) {
    return zul_plix_LinkedBlockingQueue_putImpl(queue, item, ms < 0 ? 0 : ms);
}

void* zul_plix_LinkedBlockingQueue_take(LinkedBlockingQueue* queue) {
    return zul_plix_LinkedBlockingQueue_takeImpl(queue, -1);
}

void* zul_plix_LinkedBlockingQueue_poll(LinkedBlockingQueue* queue) {
    return zul_plix_LinkedBlockingQueue_takeImpl(queue, 0);
}

void* zul_plix_LinkedBlockingQueue_pollMillis(LinkedBlockingQueue* queue, int32_t ms) {
    return zul_plix_LinkedBlockingQueue_takeImpl(queue, ms < 0 ? 0 : ms);
}

}  // extern "C"

namespace zul_plix {

bool spinUntilQueued(LinkedBlockingQueue* queue, int32_t spins) {
    if (queue == nullptr) return false;
    for (int32_t i = 0; i < spins; ++i) {
        if (__atomic_load_n(&queue->count, __ATOMIC_ACQUIRE) > 0) return true;
        zul_plix::spinPause();
    }
    return __atomic_load_n(&queue->count, __ATOMIC_ACQUIRE) > 0;
}

int32_t wakeAllConsumers(LinkedBlockingQueue* queue) {
    if (queue == nullptr || queue->capacity < 1) return 0;
    if (lockQueue(&queue->takeLock) != 0) return 0;
    const int32_t s = zul_plix_Condition_signalAll(&queue->notEmpty);
    const int32_t u = zul_plix_Lock_unlock(&queue->takeLock);
    return s == 0 && u == 0 ? 1 : 0;
}

}  // namespace zul_plix
