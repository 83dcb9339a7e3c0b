/*
 * Runs a batch of numbered items on a fixed pool of threads that sleep between batches. start
 * publishes the batch under the lock and wakes the pool, workers claim indices from the shared
 * counter nextItem, and join waits until the counter has reached itemCount and busy is zero. One
 * batch is open at a time: start sets the running bit and join clears it. init comes before start,
 * and recycle stops the threads so that init can start them again. The state bits are read and
 * written without the lock, and only by the controlling calls, so one thread at a time makes those
 * calls.
 */
#include "concurrent/task_executor.h"

#include <cstring>

#include "core/result.h"

using namespace zul_plix_result;
using zul_plix::kTaskExecutorRunning;
using zul_plix::kTaskExecutorStarted;
using zul_plix::kTaskExecutorThreads;
using zul_plix::TaskExecutor;

namespace {

inline int32_t loadNext(TaskExecutor* te) { return __atomic_load_n(&te->nextItem, __ATOMIC_SEQ_CST); }

bool itemsRemain(TaskExecutor* te) { return loadNext(te) < te->itemCount; }

// Sets the shutdown flag, wakes the pool and joins the first `started`
// threads in order; the first error is returned.
int32_t stopThreads(TaskExecutor* te, int32_t started) {
    int32_t r = zul_plix_Lock_lock(&te->lock);
    te->shutdown = 1;
    if (r == 0) {
        r = zul_plix_Condition_signalAll(&te->workCond);
        int32_t u = zul_plix_Lock_unlock(&te->lock);
        if (r == 0) {
            r = u;
        }
    }
    // The lock must be free by now: a woken worker has to take it again before it can see the flag
    // and return.
    for (int32_t i = 0; i < started; ++i) {
        int32_t j = zul_plix_Thread_join(&te->threads[i]);
        if (r == 0) {
            r = j;
        }
    }
    return r;
}

}  // namespace

extern "C" {

int32_t zul_plix_TaskExecutor_getBufferSize(void) {
    return kTaskExecutorThreads * zul_plix_Thread_getBufferSize() +
           zul_plix_Lock_getBufferSize(zul_plix::kLockTypeReentrant) + 2 * zul_plix_Condition_getBufferSize();
}

int32_t zul_plix_construct_TaskExecutor(TaskExecutor* te, zul_plix::Environment* env) {
    if (te == nullptr) {
        return kInvalidArgument;
    }
    // Zeroed state bits tell init and recycle that no thread runs and no batch is open.
    std::memset(static_cast<void*>(te), 0, sizeof *te);
    te->env = env;
    int32_t r = kOk;
    for (int32_t i = 0; i < kTaskExecutorThreads; ++i) {
        r = orResult(r, zul_plix_construct_Thread(&te->threads[i], env));
    }
    r = orResult(r, zul_plix_construct_Lock(&te->lock, env));
    r = orResult(r, zul_plix_construct_Condition(&te->workCond, env));
    return orResult(r, zul_plix_construct_Condition(&te->doneCond, env));
}

int32_t zul_plix_TaskExecutor_init(TaskExecutor* te) {
    if (te == nullptr) {
        return kInvalidArgument;
    }
    // A second init on a started pool finishes any open batch and stops the old threads before new
    // ones start.
    if ((te->state & kTaskExecutorStarted) != 0) {
        int32_t r = zul_plix_TaskExecutor_recycle(te);
        if (r != 0) {
            return r;
        }
    }
    // stopThreads leaves the flag at 1; without this reset, new workers would return at once.
    te->shutdown = 0;
    int32_t r = zul_plix_Lock_init(&te->lock, zul_plix::kLockTypeReentrant);
    if (r == 0) {
        r = zul_plix_Condition_init(&te->workCond, &te->lock);
    }
    if (r == 0) {
        r = zul_plix_Condition_init(&te->doneCond, &te->lock);
    }
    if (r != 0) {
        return r;
    }
    for (int32_t i = 0; i < kTaskExecutorThreads; ++i) {
        r = zul_plix_Thread_start(&te->threads[i], zul_plix_TaskExecutor_workerMain, te);
        if (r != 0) {
            // Only threads 0 to i-1 were started, so only those are joined; the start error is
            // what the caller gets.
            stopThreads(te, i);
            return r;
        }
    }
    te->state |= kTaskExecutorStarted;
    return kOk;
}

int32_t zul_plix_TaskExecutor_start(TaskExecutor* te, int32_t nWorkers, int32_t nItems,
                                    zul_plix_TaskExecutorItemFunc fn, void* arg, int32_t* resultOut) {
    if (fn == nullptr) {
        return kInvalidArgument;
    }
    // Without an executor the whole batch runs here as worker 0, and a later join with null has
    // nothing to wait for.
    if (te == nullptr) {
        int32_t r = kOk;
        for (int32_t i = 0; i < nItems; ++i) {
            r = orResult(r, fn(0, arg, i, nItems));
        }
        if (resultOut != nullptr) {
            *resultOut = orResult(*resultOut, r);
        }
        return kOk;
    }
    if ((te->state & kTaskExecutorStarted) == 0 || (te->state & kTaskExecutorRunning) != 0) {
        return kInvalidState;
    }
    int32_t r = zul_plix_Lock_lock(&te->lock);
    if (r != 0) {
        return r;
    }
    // A negative count becomes an empty batch: no worker enters it and join does not wait.
    te->itemCount = nItems < 0 ? 0 : nItems;
    te->function = fn;
    te->arg = arg;
    __atomic_store_n(&te->nextItem, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&te->workersJoined, 0, __ATOMIC_SEQ_CST);
    te->result = resultOut;
    if (resultOut != nullptr) {
        *resultOut = 0;
    }
    te->allowed = nWorkers < 0 ? 0 : nWorkers;
    te->busy = 0;
    r = zul_plix_Condition_signalAll(&te->workCond);
    r = orResult(r, zul_plix_Lock_unlock(&te->lock));
    if (r == 0) {
        te->state |= kTaskExecutorRunning;
    }
    return r;
}

int32_t zul_plix_TaskExecutor_workerMain(void* arg) {
    TaskExecutor* te = static_cast<TaskExecutor*>(arg);
    int32_t r = zul_plix_Lock_lock(&te->lock);
    if (r != 0) {
        return r;
    }
    for (;;) {
        // Checked before shutdown, so a worker that finds an open batch works on it before it
        // exits. The number of workers admitted is capped by allowed, even when more threads wake
        // up.
        if (__atomic_load_n(&te->workersJoined, __ATOMIC_SEQ_CST) < te->allowed && itemsRemain(te)) {
            int32_t worker = __atomic_fetch_add(&te->workersJoined, 1, __ATOMIC_SEQ_CST);
            // Raised before the lock is released, so join cannot see zero while this worker may
            // still call the function.
            ++te->busy;
            r = zul_plix_Lock_unlock(&te->lock);
            if (r != 0) {
                return r;
            }
            int32_t items = zul_plix_TaskExecutor_runItems(te, worker);
            r = zul_plix_Lock_lock(&te->lock);
            if (r != 0) {
                return r;
            }
            // Item results were gathered locally; the shared result word is merged under the lock,
            // where workers and join take turns.
            --te->busy;
            if (te->result != nullptr) {
                *te->result = orResult(*te->result, items);
            }
            if (te->busy == 0 && !itemsRemain(te)) {
                r = zul_plix_Condition_signalAll(&te->doneCond);
            }
        } else if (te->shutdown != 0) {
            return zul_plix_Lock_unlock(&te->lock);
        } else {
            r = zul_plix_Condition_await(&te->workCond);
        }
        if (r != 0) {
            zul_plix_Lock_unlock(&te->lock);
            return r;
        }
    }
}

int32_t zul_plix_TaskExecutor_runItems(TaskExecutor* te, int32_t worker) {
    int32_t r = kOk;
    int32_t i = loadNext(te);
    while (i < te->itemCount) {
        // A failed exchange loads the current counter into i, so the loop retries with a fresh
        // index. With 3 items and two workers both reading 0, one moves the counter to 1 and runs
        // item 0, while the other fails, gets 1 and tries for item 1. The counter stops at 3,
        // never beyond itemCount, which itemsRemain relies on.
        if (__atomic_compare_exchange_n(&te->nextItem, &i, i + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
            r = orResult(r, te->function(worker, te->arg, i, te->itemCount));
            i = loadNext(te);
        }
    }
    return r;
}

int32_t zul_plix_TaskExecutor_join(TaskExecutor* te, int32_t callerRuns) {
    if (te == nullptr || (te->state & kTaskExecutorRunning) == 0) {
        return kOk;
    }
    // Nobody would ever claim the remaining items, so waiting would not end. The running bit stays
    // set: start keeps refusing until a join with callerRuns nonzero drains the batch.
    if (callerRuns == 0 && te->allowed == 0 && itemsRemain(te)) {
        return kInvalidArgument;
    }
    te->state &= ~kTaskExecutorRunning;
    int32_t mine = kOk;
    if (callerRuns != 0) {
        // Pool workers are numbered from 0 to allowed-1, so the caller takes the next number. With
        // nWorkers 3 it is worker 3, and per-worker data needs 4 slots.
        mine = zul_plix_TaskExecutor_runItems(te, te->allowed);
    }
    int32_t r = zul_plix_Lock_lock(&te->lock);
    if (r != 0) {
        return r;
    }
    if (te->result != nullptr) {
        *te->result = orResult(*te->result, mine);
    }
    // Both tests are needed: the counter reaches the end when the last item is claimed, not when
    // it is finished. After the loop no worker uses the function or argument, so start may replace
    // them.
    while (te->busy > 0 || itemsRemain(te)) {
        r = zul_plix_Condition_await(&te->doneCond);
        if (r != 0) {
            break;
        }
    }
    int32_t u = zul_plix_Lock_unlock(&te->lock);
    return r != 0 ? r : u;
}

int32_t zul_plix_TaskExecutor_execute(TaskExecutor* te, int32_t nWorkers, int32_t nItems,
                                      zul_plix_TaskExecutorItemFunc fn, void* arg, int32_t* resultOut,
                                      int32_t callerRuns) {
    int32_t r = zul_plix_TaskExecutor_start(te, nWorkers, nItems, fn, arg, resultOut);
    if (r != 0) {
        return r;
    }
    return zul_plix_TaskExecutor_join(te, callerRuns);
}

int32_t zul_plix_TaskExecutor_recycle(TaskExecutor* te) {
    if (te == nullptr) {
        return kInvalidArgument;
    }
    // The caller helps here because a batch started with zero workers could not finish otherwise.
    if ((te->state & kTaskExecutorRunning) != 0) {
        int32_t r = zul_plix_TaskExecutor_join(te, 1);
        if (r != 0) {
            return r;
        }
    }
    if ((te->state & kTaskExecutorStarted) == 0) {
        return kOk;
    }
    te->state &= ~kTaskExecutorStarted;
    int32_t r = stopThreads(te, kTaskExecutorThreads);
    int32_t c = zul_plix_Condition_recycle(&te->workCond);
    r = r != 0 ? r : c;
    c = zul_plix_Condition_recycle(&te->doneCond);
    r = r != 0 ? r : c;
    c = zul_plix_Lock_recycle(&te->lock);
    return r != 0 ? r : c;
}

int32_t zul_plix_destruct_TaskExecutor(TaskExecutor* te) {
    if (te == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = zul_plix_TaskExecutor_recycle(te);
    // Runs after recycle, which has joined the threads whose records are destroyed here.
    for (int32_t i = 0; i < kTaskExecutorThreads; ++i) {
        int32_t t = zul_plix_destruct_Thread(&te->threads[i]);
        r = r != 0 ? r : t;
    }
    int32_t c = zul_plix_destruct_Condition(&te->workCond);
    r = r != 0 ? r : c;
    c = zul_plix_destruct_Condition(&te->doneCond);
    r = r != 0 ? r : c;
    c = zul_plix_destruct_Lock(&te->lock);
    r = r != 0 ? r : c;
    std::memset(static_cast<void*>(te), 0, sizeof *te);
    return r;
}

int32_t zul_plix_concurrent_test_stub(int32_t x) { return x; }

// Plain double recursion whose cost grows exponentially with n. Both base cases give 1, so n = 5
// yields 8.
int64_t zul_plix_concurrent_test_fib(int32_t n) {
    if (n < 2) {
        return 1;
    }
    return zul_plix_concurrent_test_fib(n - 1) + zul_plix_concurrent_test_fib(n - 2);
}

int32_t zul_plix_concurrent_test_getTestCancelled(int32_t x) { return x != 0 ? 1 : 0; }

}  // extern "C"
