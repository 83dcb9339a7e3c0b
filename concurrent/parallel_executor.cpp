#include "concurrent/parallel_executor.h"

#include <cstring>

#include <sched.h>

#include "concurrent/atomic.h"
#include "concurrent/spin.h"
#include "core/result.h"

using namespace zul_plix_result;
using zul_plix::LinkedBlockingQueue;
using zul_plix::ParallelExecutor;
using zul_plix::ParallelExecutorTask;

namespace {

// The stop marker: the address of a private constant that is never a task.
const int32_t kStopMarkerObject = 0x53544f50;

void* stopMarker() { return const_cast<int32_t*>(&kStopMarkerObject); }

// The executor's own address marks one part of an execute.
bool isExecutePart(ParallelExecutor* pe, void* item) { return item == static_cast<void*>(pe); }

// Rounds of the pause hint a thread spends looking for an item before it
// sleeps on a queue: a worker between the forks of successive operations,
// and a joining thread waiting for the last parts, get the item in a few
// microseconds instead of a sleep and a wake-up each. The workers' count is
// the executor's setting, this by default.
constexpr int32_t kWorkerSpins = 4096;
constexpr int32_t kJoinSpins = 4096;


// Claims and runs parts of the open run until none is left.
void claimOpenRun(ParallelExecutor* pe) {
    const zul_plix_ParallelExecutorExecuteFunc fn = pe->runFunction;
    void* const arg = pe->runArgument;
    const int32_t parts = pe->runCount;
    for (;;) {
        const int32_t i = __atomic_fetch_add(&pe->runNext, 1, __ATOMIC_ACQ_REL);
        if (i >= parts) return;
        const int32_t r = fn(arg, i, parts);
        if (r != 0) __atomic_fetch_or(&pe->runResult, r, __ATOMIC_SEQ_CST);
        __atomic_fetch_add(&pe->runDone, 1, __ATOMIC_RELEASE);
    }
}

// A spinning worker takes part in an open run it has not joined yet; true
// when it did. The count of joined workers goes up before the state is read
// again: a driver that has closed the run and seen no worker joined may set
// up the next run, and a worker that joined after that sees the closed state.
bool joinOpenRun(ParallelExecutor* pe, uint32_t* seen) {
    const uint32_t st = __atomic_load_n(&pe->runState, __ATOMIC_ACQUIRE);
    if ((st & 1u) == 0 || st == *seen) return false;
    *seen = st;
    __atomic_fetch_add(&pe->runJoined, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&pe->runState, __ATOMIC_SEQ_CST) == st) claimOpenRun(pe);
    __atomic_fetch_sub(&pe->runJoined, 1, __ATOMIC_SEQ_CST);
    return true;
}

// Whether a run of parts is open that the worker has not joined yet.
bool unjoinedRunOpen(ParallelExecutor* pe, uint32_t seen) {
    const uint32_t st = __atomic_load_n(&pe->runState, __ATOMIC_SEQ_CST);
    return (st & 1u) != 0 && st != seen;
}

// Sleeps on the task queue's condition until an item is queued or a run of
// parts is opened. The queue signals the condition when it turns non-empty
// (and on in cascade while items remain), and a driver that opens a run
// while a worker sleeps signals every sleeper: both under the take lock, so
// that no wake-up is lost between the test and the wait. False when the
// lock or the condition failed.
bool sleepUntilWork(ParallelExecutor* pe, uint32_t seen) {
    zul_plix::LinkedBlockingQueue* q = &pe->taskQueue;
    if (zul_plix_Lock_lock(&q->takeLock) != 0) return false;
    bool ok = true;
    while (__atomic_load_n(&q->count, __ATOMIC_SEQ_CST) <= 0 && !unjoinedRunOpen(pe, seen)) {
        if (zul_plix_Condition_await(&q->notEmpty) != 0) {
            ok = false;
            break;
        }
    }
    return zul_plix_Lock_unlock(&q->takeLock) == 0 && ok;
}

// The next task for a worker: spins briefly looking for one, taking part in
// the runs of parts opened meanwhile, then sleeps until there is work, and
// so on.
void* nextTask(ParallelExecutor* pe, uint32_t* seen) {
    for (;;) {
        const int32_t spins = pe->workerSpins;
        for (int32_t i = 0; i < spins; ++i) {
            if (joinOpenRun(pe, seen)) i = 0;
            if (__atomic_load_n(&pe->taskQueue.count, __ATOMIC_ACQUIRE) > 0) {
                void* item = zul_plix_LinkedBlockingQueue_poll(&pe->taskQueue);
                if (item != nullptr) return item;
            }
            zul_plix::spinPause();
        }
        __atomic_fetch_sub(&pe->spinningWorkers, 1, __ATOMIC_SEQ_CST);
        const bool slept = sleepUntilWork(pe, *seen);
        __atomic_fetch_add(&pe->spinningWorkers, 1, __ATOMIC_SEQ_CST);
        if (!slept) {
            // Without the condition: wait for an item the plain way.
            void* item = zul_plix_LinkedBlockingQueue_take(&pe->taskQueue);
            if (item != nullptr) return item;
        }
    }
}

// The next finished item for a joining thread: spins briefly before it waits.
void* nextFinished(ParallelExecutor* pe) {
    if (zul_plix::spinUntilQueued(&pe->finishedQueue, kJoinSpins)) {
        void* item = zul_plix_LinkedBlockingQueue_poll(&pe->finishedQueue);
        if (item != nullptr) return item;
    }
    return zul_plix_LinkedBlockingQueue_take(&pe->finishedQueue);
}

// Before a joining thread starts on the queued parts itself: with more than
// one part waiting, every sleeping worker is woken at once, so that they do
// not start one after another.
void wakeWorkersFor(ParallelExecutor* pe) {
    if (pe->started > 0 && __atomic_load_n(&pe->taskQueue.count, __ATOMIC_ACQUIRE) > 1) {
        zul_plix::wakeAllConsumers(&pe->taskQueue);
    }
}

void* taskData(ParallelExecutorTask* task) { return reinterpret_cast<uint8_t*>(task) + sizeof(ParallelExecutorTask); }

bool isShutdown(ParallelExecutor* pe) { return __atomic_load_n(&pe->shutdown, __ATOMIC_SEQ_CST) != 0; }

void orExecuteResult(ParallelExecutor* pe, int32_t r) {
    __atomic_fetch_or(&pe->executeResult, r, __ATOMIC_SEQ_CST);
}

// Runs one item taken from the task queue, as a worker does. After shutdown
// nothing runs: a task gets state 2, an execute part reports 2 through the
// execute result (the executor record is no task and has no state word).
void runItem(ParallelExecutor* pe, void* item) {
    if (isExecutePart(pe, item)) {
        if (isShutdown(pe)) {
            orExecuteResult(pe, zul_plix::kParallelExecutorCancelled);
        } else {
            zul_plix_ParallelExecutor_runForkBody(pe);
        }
        return;
    }
    auto* task = static_cast<ParallelExecutorTask*>(item);
    if (isShutdown(pe)) {
        task->state = zul_plix::kParallelExecutorCancelled;
    } else {
        task->state = task->function(taskData(task));
    }
}

// Bytes of a task block with size bytes of data, or -1 when it does not fit.
int64_t taskBytes(int32_t size) {
    int64_t bytes = static_cast<int64_t>(size) + static_cast<int64_t>(sizeof(ParallelExecutorTask));
    return bytes > INT32_MAX ? -1 : bytes;
}

// Queues a made task: starts missing workers, counts it as outstanding and
// offers it to the task queue. The task is refused when the queue is full or
// when the finished queue could not hold every outstanding task (a join would
// then wait for ever); *queued tells whether it went in.
int32_t forkTask(ParallelExecutor* pe, ParallelExecutorTask* task, bool* queued) {
    int32_t code = zul_plix_ParallelExecutor_startWorkers(pe);
    int32_t n = zul_plix_AtomicInt32_incrementAndGet(&pe->outstanding);
    if (n > pe->finishedQueue.capacity || zul_plix_LinkedBlockingQueue_offer(&pe->taskQueue, task) == 0) {
        zul_plix_AtomicInt32_decrementAndGet(&pe->outstanding);
        *queued = false;
        return orResult(code, kInvalidState);
    }
    *queued = true;
    return code;
}

// Tasks met on the finished queue while an execute waits for its parts are
// kept aside and handed back afterwards, so that a later join still collects
// them. They have run, so their function word can carry the chain link.
static_assert(sizeof(zul_plix_ParallelExecutorTaskFunc) == sizeof(ParallelExecutorTask*),
              "the function word holds the chain link");

void setAside(ParallelExecutorTask** chain, ParallelExecutorTask* task) {
    std::memcpy(static_cast<void*>(&task->function), static_cast<const void*>(chain), sizeof(ParallelExecutorTask*));
    *chain = task;
}

int32_t handBack(ParallelExecutor* pe, ParallelExecutorTask* chain) {
    int32_t code = kOk;
    while (chain != nullptr) {
        ParallelExecutorTask* next = nullptr;
        std::memcpy(static_cast<void*>(&next), static_cast<const void*>(&chain->function),
                    sizeof(ParallelExecutorTask*));
        chain->function = nullptr;
        if (zul_plix_LinkedBlockingQueue_offer(&pe->finishedQueue, chain) == 0) {
            code = kInvalidState;
        }
        chain = next;
    }
    return code;
}

int32_t destructQueues(ParallelExecutor* pe) {
    int32_t r = zul_plix_destruct_LinkedBlockingQueue(&pe->taskQueue);
    if (r != 0) {
        return r;
    }
    return zul_plix_destruct_LinkedBlockingQueue(&pe->finishedQueue);
}

// Queues a task through one of the task queue's entries, counting it as
// outstanding from before it is queued; a task the queue refuses is uncounted
// again.
template <typename Enqueue>
int32_t enqueueCounted(ParallelExecutor* pe, ParallelExecutorTask* task, Enqueue enqueue) {
    if (pe == nullptr || task == nullptr) {
        return 0;
    }
    zul_plix_AtomicInt32_incrementAndGet(&pe->outstanding);
    int32_t r = enqueue(&pe->taskQueue, task);
    if (r == 0) {
        zul_plix_AtomicInt32_decrementAndGet(&pe->outstanding);
    }
    return r;
}

}  // namespace

namespace zul_plix {

bool executeOnSpinningWorkers(ParallelExecutor* pe, zul_plix_ParallelExecutorExecuteFunc fn, void* arg,
                              int32_t parts, int32_t* resultOut) {
    if (pe == nullptr || fn == nullptr || parts < 1 || pe->spinningRuns == 0 || pe->threads == nullptr ||
        pe->started < 1 || isShutdown(pe)) {
        return false;
    }
    int32_t free = 0;
    if (!__atomic_compare_exchange_n(&pe->runOwner, &free, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        return false;
    }
    // No worker is inside a run now: the last driver waited for them all.
    const uint32_t run = (__atomic_load_n(&pe->runState, __ATOMIC_RELAXED) >> 1) + 1u;
    pe->runFunction = fn;
    pe->runArgument = arg;
    pe->runCount = parts;
    __atomic_store_n(&pe->runNext, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&pe->runDone, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&pe->runResult, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&pe->runState, (run << 1) | 1u, __ATOMIC_SEQ_CST);
    // Workers asleep since their last task are woken to take part (those
    // that come after the last part is claimed find nothing left, and spin
    // for the next run).
    if (__atomic_load_n(&pe->spinningWorkers, __ATOMIC_SEQ_CST) < pe->started) {
        zul_plix::wakeAllConsumers(&pe->taskQueue);
    }
    claimOpenRun(pe);
    for (int32_t spins = 1; __atomic_load_n(&pe->runDone, __ATOMIC_ACQUIRE) < parts; ++spins) {
        zul_plix::spinPause();
        if ((spins & 1023) == 0) sched_yield();
    }
    __atomic_store_n(&pe->runState, run << 1, __ATOMIC_SEQ_CST);
    for (int32_t spins = 1; __atomic_load_n(&pe->runJoined, __ATOMIC_SEQ_CST) != 0; ++spins) {
        zul_plix::spinPause();
        if ((spins & 1023) == 0) sched_yield();
    }
    if (resultOut != nullptr) *resultOut = __atomic_load_n(&pe->runResult, __ATOMIC_SEQ_CST);
    __atomic_store_n(&pe->runOwner, 0, __ATOMIC_RELEASE);
    return true;
}

}  // namespace zul_plix

extern "C" {

int32_t zul_plix_ParallelExecutor_getBufferSize(int32_t maxWorkers, int32_t queueCapacity, int32_t taskDataSize,
                                                int32_t nTasks) {
    if (maxWorkers < 1 || queueCapacity < 1 || taskDataSize < 0 || nTasks < 0) {
        return -1;
    }
    int32_t queueBytes = zul_plix_LinkedBlockingQueue_getBufferSize(queueCapacity);
    if (queueBytes < 0) {
        return -1;
    }
    int64_t bytes = static_cast<int64_t>(maxWorkers) * static_cast<int64_t>(sizeof(zul_plix::Thread)) +
                    2 * static_cast<int64_t>(queueBytes) +
                    static_cast<int64_t>(nTasks) *
                        (static_cast<int64_t>(taskDataSize) + static_cast<int64_t>(sizeof(ParallelExecutorTask)));
    return bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

int32_t zul_plix_construct_ParallelExecutor(ParallelExecutor* pe, zul_plix::Environment* env) {
    if (pe == nullptr) {
        return kInvalidArgument;
    }
    std::memset(static_cast<void*>(pe), 0, sizeof(ParallelExecutor));
    pe->env = env;
    int32_t r = zul_plix_construct_LinkedBlockingQueue(&pe->taskQueue, env);
    r = orResult(r, zul_plix_construct_LinkedBlockingQueue(&pe->finishedQueue, env));
    pe->requestedWorkers = -1;
    pe->callerRuns = 0;
    pe->affinity = 1;
    pe->spinningRuns = 1;
    pe->workerSpins = kWorkerSpins;
    return r;
}

int32_t zul_plix_ParallelExecutor_setWorkerAffinity(ParallelExecutor* pe, int32_t index) {
    int32_t core = pe->coreCount == 0 ? index : pe->coreTable[index % pe->coreCount];
    uint32_t mask = (core < 0 || core >= 32) ? 0u : (1u << core);
    return zul_plix_Syscall_setThreadAffinityMask(pe->env, mask);
}

int32_t zul_plix_ParallelExecutor_startWorkers(ParallelExecutor* pe) {
    int32_t callerFlag = pe->callerRuns != 0 ? 1 : 0;
    int32_t requested = pe->requestedWorkers;
    if (requested < 0) {
        requested = zul_plix_Syscall_getNumberOfProcessors(pe->env) - callerFlag;
    }
    int32_t target = pe->started > requested ? pe->started : requested;
    int32_t byQueue = pe->taskQueue.capacity - callerFlag;
    if (target > byQueue) {
        target = byQueue;
    }
    if (target > pe->maxWorkers) {
        target = pe->maxWorkers;
    }
    if (pe->threads == nullptr) {
        return kOk;
    }
    while (pe->started < target) {
        int32_t r = zul_plix_Thread_start(&pe->threads[pe->started], zul_plix_ParallelExecutor_workerMain, pe);
        if (r != 0) {
            return r;
        }
        ++pe->started;
    }
    return kOk;
}

int32_t zul_plix_ParallelExecutor_workerMain(void* arg) {
    auto* pe = static_cast<ParallelExecutor*>(arg);
    int32_t index = zul_plix_AtomicInt32_getAndIncrement(&pe->activeWorkers);
    if (pe->affinity != 0) {
        zul_plix_ParallelExecutor_setWorkerAffinity(pe, index);
    }
    uint32_t seen = 0;
    // The worker counts as spinning for work from before it hands a task
    // back: a driver that has just collected the task finds it counted, and
    // a run of parts it opens meanwhile is joined once the worker is back.
    __atomic_fetch_add(&pe->spinningWorkers, 1, __ATOMIC_SEQ_CST);
    for (;;) {
        void* item = nextTask(pe, &seen);
        if (item == nullptr) {
            continue;
        }
        __atomic_fetch_sub(&pe->spinningWorkers, 1, __ATOMIC_SEQ_CST);
        if (item == stopMarker()) {
            // Leave the marker for the other workers.
            zul_plix_LinkedBlockingQueue_put(&pe->taskQueue, item);
            zul_plix_AtomicInt32_decrementAndGet(&pe->activeWorkers);
            return kOk;
        }
        runItem(pe, item);
        __atomic_fetch_add(&pe->spinningWorkers, 1, __ATOMIC_SEQ_CST);
        zul_plix_LinkedBlockingQueue_put(&pe->finishedQueue, item);
        if (pe->affinity != 0) {
            zul_plix_ParallelExecutor_setWorkerAffinity(pe, index);
        }
    }
}

int32_t zul_plix_ParallelExecutor_runForkBody(ParallelExecutor* pe) {
    int32_t index = zul_plix_AtomicInt32_getAndIncrement(&pe->executeNextIndex);
    int32_t r = pe->executeFunction(pe->executeArgument, index, pe->executeParts);
    orExecuteResult(pe, r);
    return r;
}

int32_t zul_plix_ParallelExecutor_stopWorkers(ParallelExecutor* pe) {
    if (zul_plix_LinkedBlockingQueue_put(&pe->taskQueue, stopMarker()) == 0) {
        return kInvalidState;
    }
    for (int32_t i = 0; i < pe->started; ++i) {
        int32_t r = zul_plix_Thread_join(&pe->threads[i]);
        if (r != 0) {
            return r;
        }
    }
    pe->started = 0;
    if (zul_plix_LinkedBlockingQueue_poll(&pe->taskQueue) != stopMarker()) {
        return kInvalidState;
    }
    if (zul_plix_LinkedBlockingQueue_poll(&pe->taskQueue) != nullptr) {
        return kInvalidState;
    }
    return kOk;
}

int32_t zul_plix_ParallelExecutor_init(ParallelExecutor* pe, int32_t maxWorkers, int32_t queueCapacity) {
    if (pe == nullptr || maxWorkers < 1 || queueCapacity < 1) {
        return kInvalidArgument;
    }
    if (pe->requestedWorkers == 0 && pe->callerRuns == 0) {
        return kInvalidArgument;  // nobody would run the tasks
    }
    zul_plix::Environment* env = pe->env;
    int32_t requestedWorkers = pe->requestedWorkers;
    int32_t callerRuns = pe->callerRuns;
    int32_t affinity = pe->affinity;
    uint32_t coreMask = pe->coreMask;
    int32_t spinningRuns = pe->spinningRuns;
    int32_t workerSpins = pe->workerSpins;
    int32_t r = zul_plix_destruct_ParallelExecutor(pe);
    if (r != 0) {
        return r;
    }
    r = zul_plix_construct_ParallelExecutor(pe, env);
    if (r != 0) {
        return r;
    }
    pe->requestedWorkers = requestedWorkers;
    pe->callerRuns = callerRuns;
    pe->affinity = affinity;
    pe->coreMask = coreMask;
    pe->spinningRuns = spinningRuns;
    pe->workerSpins = workerSpins;

    pe->shutdown = 0;
    pe->maxWorkers = maxWorkers;
    __atomic_store_n(&pe->activeWorkers, callerRuns != 0 ? 1 : 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&pe->outstanding, 0, __ATOMIC_SEQ_CST);

    r = zul_plix_LinkedBlockingQueue_init(&pe->taskQueue, queueCapacity);
    if (r != 0) {
        return r;
    }
    r = zul_plix_LinkedBlockingQueue_init(&pe->finishedQueue, queueCapacity);
    if (r != 0) {
        return r;
    }

    pe->coreCount = 0;
    for (int32_t b = 0; b < 32; ++b) {
        if ((coreMask >> b) & 1u) {
            pe->coreTable[pe->coreCount++] = static_cast<uint8_t>(b);
        }
    }

    int64_t bytes = static_cast<int64_t>(maxWorkers) * static_cast<int64_t>(sizeof(zul_plix::Thread));
    if (bytes > INT32_MAX) {
        return kOutOfMemory;
    }
    auto* threads = static_cast<zul_plix::Thread*>(zul_plix::envMalloc(env, static_cast<int32_t>(bytes)));
    if (threads == nullptr) {
        return kOutOfMemory;
    }
    std::memset(static_cast<void*>(threads), 0, static_cast<size_t>(bytes));
    for (int32_t i = 0; i < maxWorkers; ++i) {
        zul_plix_construct_Thread(&threads[i], env);
    }
    pe->threads = threads;

    r = zul_plix_ParallelExecutor_startWorkers(pe);
    if (r != 0) {
        r = orResult(r, zul_plix_ParallelExecutor_stopWorkers(pe));
        for (int32_t i = 0; i < maxWorkers; ++i) {
            r = orResult(r, zul_plix_destruct_Thread(&threads[i]));
        }
        int32_t f = zul_plix::envFree(env, threads);
        r = orResult(r, f);
        if (f == 0) {
            pe->threads = nullptr;
        }
        return r;
    }
    if (callerRuns != 0 && affinity != 0) {
        zul_plix_ParallelExecutor_setWorkerAffinity(pe, 0);
    }
    return kOk;
}

int32_t zul_plix_destruct_ParallelExecutor(ParallelExecutor* pe) {
    if (pe == nullptr) {
        return kInvalidArgument;
    }
    if (pe->callerRuns != 0 && pe->affinity != 0) {
        zul_plix_Syscall_setThreadAffinityMask(pe->env, 0xFFFFFFFFu);
    }
    if (pe->threads == nullptr) {
        // Never initialised, or init stopped early: the queues may still hold
        // their locks and nodes.
        int32_t r = destructQueues(pe);
        if (r != 0) {
            return r;
        }
        std::memset(static_cast<void*>(pe), 0, sizeof(ParallelExecutor));
        return kOk;
    }
    int32_t code = zul_plix_ParallelExecutor_shutdown(pe);
    code = orResult(code, zul_plix_ParallelExecutor_join(pe));
    code = orResult(code, zul_plix_ParallelExecutor_stopWorkers(pe));
    if (pe->started != 0) {
        code = orResult(code, kInvalidState);
    }
    for (int32_t i = 0; i < pe->maxWorkers; ++i) {
        code = orResult(code, zul_plix_destruct_Thread(&pe->threads[i]));
    }
    int32_t f = zul_plix::envFree(pe->env, pe->threads);
    code = orResult(code, f);
    if (f == 0) {
        pe->threads = nullptr;
    }
    if (pe->callerRuns != 0 && zul_plix_AtomicInt32_decrementAndGet(&pe->activeWorkers) != 0) {
        code = orResult(code, kInvalidState);
    }
    int32_t r = zul_plix_destruct_LinkedBlockingQueue(&pe->taskQueue);
    if (r != 0) {
        return orResult(code, r);
    }
    r = zul_plix_destruct_LinkedBlockingQueue(&pe->finishedQueue);
    if (r != 0) {
        return orResult(code, r);
    }
    std::memset(static_cast<void*>(pe), 0, sizeof(ParallelExecutor));
    return code;
}

ParallelExecutorTask* zul_plix_ParallelExecutor_newTask_v1(ParallelExecutor* pe, zul_plix_ParallelExecutorTaskFunc fn,
                                                           int32_t size) {
    if (pe == nullptr || fn == nullptr || size < 0) {
        return nullptr;
    }
    int64_t bytes = taskBytes(size);
    if (bytes < 0) {
        return nullptr;
    }
    auto* task = static_cast<ParallelExecutorTask*>(zul_plix::envMalloc(pe->env, static_cast<int32_t>(bytes)));
    if (task == nullptr) {
        return nullptr;
    }
    std::memset(static_cast<void*>(task), 0, static_cast<size_t>(bytes));
    task->function = fn;
    return task;
}

ParallelExecutorTask* zul_plix_ParallelExecutor_newTask(ParallelExecutor* pe, zul_plix_ParallelExecutorTaskFunc fn,
                                                        const void* data, int32_t size) {
    if (data == nullptr && size != 0) {
        return nullptr;
    }
    ParallelExecutorTask* task = zul_plix_ParallelExecutor_newTask_v1(pe, fn, size);
    if (task != nullptr && size > 0) {
        std::memcpy(taskData(task), data, static_cast<size_t>(size));
    }
    return task;
}

int32_t zul_plix_ParallelExecutor_deleteTask(ParallelExecutor* pe, ParallelExecutorTask* task) {
    if (pe == nullptr || task == nullptr) {
        return kInvalidArgument;
    }
    return zul_plix::envFree(pe->env, task);
}

int32_t zul_plix_ParallelExecutor_fork_v1(ParallelExecutor* pe, ParallelExecutorTask* task) {
    if (pe == nullptr || task == nullptr) {
        return kInvalidArgument;
    }
    bool queued = false;
    return forkTask(pe, task, &queued);
}

int32_t zul_plix_ParallelExecutor_fork(ParallelExecutor* pe, zul_plix_ParallelExecutorTaskFunc fn, const void* data,
                                       int32_t size) {
    if (fn == nullptr || size < 0 || (data == nullptr && size != 0)) {
        return kInvalidArgument;
    }
    if (pe == nullptr) {
        return fn(const_cast<void*>(data));
    }
    if (isShutdown(pe)) {
        return zul_plix::kParallelExecutorCancelled;
    }
    ParallelExecutorTask* task = zul_plix_ParallelExecutor_newTask(pe, fn, data, size);
    if (task == nullptr) {
        return kOutOfMemory;
    }
    bool queued = false;
    int32_t code = forkTask(pe, task, &queued);
    if (!queued) {
        code = orResult(code, zul_plix_ParallelExecutor_deleteTask(pe, task));
    }
    return code;
}

int32_t zul_plix_ParallelExecutor_join2(ParallelExecutor* pe, int32_t* resultOut) {
    if (pe == nullptr) {
        if (resultOut != nullptr) {
            *resultOut = 0;
        }
        return kOk;
    }
    if (pe->callerRuns != 0) {
        wakeWorkersFor(pe);
        for (;;) {
            void* item = zul_plix_LinkedBlockingQueue_poll(&pe->taskQueue);
            if (item == nullptr) {
                break;
            }
            runItem(pe, item);
            if (zul_plix_LinkedBlockingQueue_offer(&pe->finishedQueue, item) == 0) {
                if (resultOut != nullptr) {
                    *resultOut = 0;
                }
                return kInvalidState;
            }
        }
    }
    int32_t all = 0;
    if (__atomic_load_n(&pe->outstanding, __ATOMIC_SEQ_CST) > 0) {
        for (;;) {
            auto* task = static_cast<ParallelExecutorTask*>(nextFinished(pe));
            if (task == nullptr) {
                continue;
            }
            all = orResult(all, task->state);
            int32_t r = zul_plix::envFree(pe->env, task);
            // The task has left the queues either way: count it as collected
            // so that a later join does not wait for it.
            int32_t left = zul_plix_AtomicInt32_decrementAndGet(&pe->outstanding);
            if (r != 0) {
                if (resultOut != nullptr) {
                    *resultOut = all;
                }
                return r;
            }
            if (left <= 0) {
                break;
            }
        }
    }
    if (resultOut != nullptr) {
        *resultOut = all;
    }
    return kOk;
}

int32_t zul_plix_ParallelExecutor_join(ParallelExecutor* pe) {
    int32_t result = 0;
    int32_t r = zul_plix_ParallelExecutor_join2(pe, &result);
    if (result != 0) {
        r = orResult(r, result);
    }
    return r;
}

int32_t zul_plix_ParallelExecutor_execute(ParallelExecutor* pe, zul_plix_ParallelExecutorExecuteFunc fn, void* arg,
                                          int32_t nParts, int32_t* resultOut) {
    if (fn == nullptr) {
        return kInvalidArgument;
    }
    if (pe == nullptr) {
        int32_t n = nParts > 0 ? nParts : 1;
        int32_t all = 0;
        for (int32_t i = 0; i < n; ++i) {
            all = orResult(all, fn(arg, i, n));
        }
        if (resultOut != nullptr) {
            *resultOut = all;
        }
        return kOk;
    }
    int32_t code = zul_plix_ParallelExecutor_startWorkers(pe);
    pe->executeFunction = fn;
    pe->executeArgument = arg;
    __atomic_store_n(&pe->executeResult, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&pe->executeNextIndex, 0, __ATOMIC_SEQ_CST);
    int32_t parts = nParts > 0 ? nParts : zul_plix_ParallelExecutor_getNumberOfWorkers(pe);
    pe->executeParts = parts;

    // Queue the part markers; on a refusal only the markers already queued
    // run, and the wait below is for exactly those.
    int32_t pending = 0;
    while (pending < parts) {
        if (zul_plix_LinkedBlockingQueue_offer(&pe->taskQueue, pe) == 0) {
            code = orResult(code, kInvalidState);
            break;
        }
        ++pending;
    }

    ParallelExecutorTask* aside = nullptr;
    if (pe->callerRuns != 0) {
        wakeWorkersFor(pe);
        for (;;) {
            void* item = zul_plix_LinkedBlockingQueue_poll(&pe->taskQueue);
            if (item == nullptr) {
                break;
            }
            runItem(pe, item);
            if (zul_plix_LinkedBlockingQueue_offer(&pe->finishedQueue, item) == 0) {
                // Keep running what is queued: the markers still waiting may
                // have nobody else to run them, and the wait below counts on
                // every one of them coming back or being counted here.
                code = orResult(code, kInvalidState);
                if (isExecutePart(pe, item)) {
                    --pending;  // its part has run; nothing to wait for
                } else {
                    setAside(&aside, static_cast<ParallelExecutorTask*>(item));
                }
            }
        }
    }

    // Wait until every queued part has come back: no worker runs fn after
    // execute returns.
    while (pending > 0) {
        void* item = nextFinished(pe);
        if (item == nullptr) {
            continue;
        }
        if (isExecutePart(pe, item)) {
            --pending;
        } else {
            code = orResult(code, kInvalidState);  // a forked task was outstanding
            setAside(&aside, static_cast<ParallelExecutorTask*>(item));
        }
    }
    code = orResult(code, handBack(pe, aside));

    if (resultOut != nullptr) {
        *resultOut = __atomic_load_n(&pe->executeResult, __ATOMIC_SEQ_CST);
    }
    return code;
}

int32_t zul_plix_ParallelExecutor_shutdown(ParallelExecutor* pe) {
    if (pe == nullptr) {
        return kInvalidArgument;
    }
    __atomic_store_n(&pe->shutdown, 1, __ATOMIC_SEQ_CST);
    for (;;) {
        void* item = zul_plix_LinkedBlockingQueue_poll(&pe->taskQueue);
        if (item == nullptr) {
            break;
        }
        runItem(pe, item);  // cancels: nothing runs after the flag is set
        if (zul_plix_LinkedBlockingQueue_offer(&pe->finishedQueue, item) == 0) {
            return kInvalidState;
        }
    }
    return kOk;
}

int32_t zul_plix_ParallelExecutor_getNumberOfWorkers(ParallelExecutor* pe) {
    if (pe == nullptr) {
        return 1;
    }
    return pe->started + (pe->callerRuns != 0 ? 1 : 0);
}

int32_t zul_plix_ParallelExecutor_getNumberOfActualWorkers(ParallelExecutor* pe) {
    if (pe == nullptr) {
        return 1;
    }
    return __atomic_load_n(&pe->activeWorkers, __ATOMIC_SEQ_CST);
}

int32_t zul_plix_ParallelExecutor_getNumberOfTasks(ParallelExecutor* pe) {
    return pe == nullptr ? -1 : __atomic_load_n(&pe->outstanding, __ATOMIC_SEQ_CST);
}

int32_t zul_plix_ParallelExecutor_getNumberOfWaitingTasks(ParallelExecutor* pe) {
    return pe == nullptr ? -1 : zul_plix_LinkedBlockingQueue_size(&pe->taskQueue);
}

int32_t zul_plix_ParallelExecutor_getNumberOfFinishedTasks(ParallelExecutor* pe) {
    return pe == nullptr ? -1 : zul_plix_LinkedBlockingQueue_size(&pe->finishedQueue);
}

int32_t zul_plix_ParallelExecutor_put(ParallelExecutor* pe, ParallelExecutorTask* task) {
    return enqueueCounted(pe, task, [](LinkedBlockingQueue* q, ParallelExecutorTask* t) {
        return zul_plix_LinkedBlockingQueue_put(q, t);
    });
}

int32_t zul_plix_ParallelExecutor_offer(ParallelExecutor* pe, ParallelExecutorTask* task) {
    return enqueueCounted(pe, task, [](LinkedBlockingQueue* q, ParallelExecutorTask* t) {
        return zul_plix_LinkedBlockingQueue_offer(q, t);
    });
}

int32_t zul_plix_ParallelExecutor_offerMillis(ParallelExecutor* pe, ParallelExecutorTask* task, int32_t ms) {
    return enqueueCounted(pe, task, [ms](LinkedBlockingQueue* q, ParallelExecutorTask* t) {
        return zul_plix_LinkedBlockingQueue_offerMillis(q, t, ms);
    });
}

namespace {
ParallelExecutorTask* collected(ParallelExecutor* pe, void* item) {
    if (item != nullptr) {
        zul_plix_AtomicInt32_decrementAndGet(&pe->outstanding);
    }
    return static_cast<ParallelExecutorTask*>(item);
}
}  // namespace

ParallelExecutorTask* zul_plix_ParallelExecutor_take(ParallelExecutor* pe) {
    if (pe == nullptr) {
        return nullptr;
    }
    return collected(pe, zul_plix_LinkedBlockingQueue_take(&pe->finishedQueue));
}

ParallelExecutorTask* zul_plix_ParallelExecutor_poll(ParallelExecutor* pe) {
    if (pe == nullptr) {
        return nullptr;
    }
    return collected(pe, zul_plix_LinkedBlockingQueue_poll(&pe->finishedQueue));
}

ParallelExecutorTask* zul_plix_ParallelExecutor_pollMillis(ParallelExecutor* pe, int32_t ms) {
    if (pe == nullptr) {
        return nullptr;
    }
    return collected(pe, zul_plix_LinkedBlockingQueue_pollMillis(&pe->finishedQueue, ms));
}

}  // extern "C"

extern "C" {

ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_enterTask(zul_plix::ParallelExecutor* pe) {
    if (pe == nullptr) return -1;
    const uintptr_t self = static_cast<uintptr_t>(pthread_self());
    for (int32_t i = 0; i < zul_plix::kParallelExecutorTaskThreadSlots; ++i) {
        uintptr_t expected = 0;
        if (__atomic_compare_exchange_n(&pe->taskThreads[i], &expected, self, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
            return i;
    }
    return -1;
}

ZUL_PLIX_EXPORT void zul_plix_ParallelExecutor_exitTask(zul_plix::ParallelExecutor* pe, int32_t slot) {
    if (pe == nullptr || slot < 0 || slot >= zul_plix::kParallelExecutorTaskThreadSlots) return;
    __atomic_store_n(&pe->taskThreads[slot], static_cast<uintptr_t>(0), __ATOMIC_SEQ_CST);
}

ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_isInTask(zul_plix::ParallelExecutor* pe) {
    if (pe == nullptr) return 0;
    const uintptr_t self = static_cast<uintptr_t>(pthread_self());
    for (int32_t i = 0; i < zul_plix::kParallelExecutorTaskThreadSlots; ++i)
        if (__atomic_load_n(&pe->taskThreads[i], __ATOMIC_SEQ_CST) == self) return 1;
    return 0;
}

}  // extern "C"
