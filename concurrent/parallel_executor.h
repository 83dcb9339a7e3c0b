// Fork/join pool: worker threads take tasks from the task queue, run them and
// hand them back through the finished queue; join collects them. execute is a
// parallel-for that runs one function once per part index. A null executor is
// accepted everywhere and runs the work serially on the calling thread.
//
// Fork, join, execute, init and destruct of one executor are used by one
// thread at a time (tasks running on the executor may fork further tasks).
#ifndef ZUL_PLIX_CONCURRENT_PARALLEL_EXECUTOR_H
#define ZUL_PLIX_CONCURRENT_PARALLEL_EXECUTOR_H

#include <cstdint>

#include "concurrent/blocking_queue.h"
#include "concurrent/thread.h"
#include "core/environment.h"

extern "C" {
// A forked task: receives the address of the task's own copy of the data.
typedef int32_t (*zul_plix_ParallelExecutorTaskFunc)(void* data);
// One part of an execute: (argument, part index, number of parts).
typedef int32_t (*zul_plix_ParallelExecutorExecuteFunc)(void* arg, int32_t index, int32_t parts);
}

namespace zul_plix {

// Header of a task block in the arena; the copy of the caller's data follows
// it at offset sizeof(ParallelExecutorTask).
struct ParallelExecutorTask {
    int32_t state;  // 0 when made, the function's result once run, 2 when cancelled
    zul_plix_ParallelExecutorTaskFunc function;
};

// State of a task cancelled by shutdown, and fork's result after shutdown.
inline constexpr int32_t kParallelExecutorCancelled = 2;

inline constexpr int32_t kParallelExecutorTaskThreadSlots = 72;

struct ParallelExecutor {
    Environment* env;
    // Settings block: set between construct and init, kept by init.
    int32_t requestedWorkers;  // negative: processors minus the caller-runs flag
    int32_t callerRuns;        // the thread in join/execute runs queued tasks too
    int32_t affinity;          // pin every worker to a core
    uint32_t coreMask;         // bit b: core b may be used; 0: worker i on core i

    int32_t shutdown;
    int32_t maxWorkers;               // thread slots
    int32_t started;                  // worker threads started
    volatile int32_t activeWorkers;   // running workers, plus 1 for a caller-runs caller
    volatile int32_t outstanding;     // tasks forked and not yet collected
    LinkedBlockingQueue taskQueue;
    LinkedBlockingQueue finishedQueue;
    Thread* threads;                  // maxWorkers records in the arena
    uint8_t coreTable[32];
    int32_t coreCount;
    volatile int32_t executeResult;   // ORed atomically by the parts
    zul_plix_ParallelExecutorExecuteFunc executeFunction;
    void* executeArgument;
    volatile int32_t executeNextIndex;
    int32_t executeParts;
    // Threads now running a task of this executor (0 = free slot). Code that
    // would fork on the executor it runs on asks isInTask and works inline.
    volatile uintptr_t taskThreads[kParallelExecutorTaskThreadSlots];
    // Two settings beyond the block, also set between construct and init and
    // kept by init.
    int32_t spinningRuns;  // 1 (default): runs of parts may go to the spinning workers
    int32_t workerSpins;   // rounds of the pause hint a worker looks for work before it sleeps
    // A run of parts handed to the workers that are spinning for work,
    // without the task queue (see executeOnSpinningWorkers).
    volatile int32_t spinningWorkers;  // workers looking for work without sleeping
    volatile int32_t runOwner;         // 1 while a thread drives a run of parts
    volatile uint32_t runState;        // run number << 1, | 1 while the run is open
    volatile int32_t runJoined;        // workers inside the open run
    zul_plix_ParallelExecutorExecuteFunc runFunction;
    void* runArgument;
    int32_t runCount;
    volatile int32_t runNext;          // next part to claim
    volatile int32_t runDone;          // parts finished
    volatile int32_t runResult;        // ORed by the parts
};

// Runs fn(arg, i, n) for i = 0 .. n-1 on the calling thread and on the
// workers that are free, without the task queue, and waits for all: the
// parts are claimed from one counter by the caller and by the workers
// spinning for work (sleeping ones are woken and join as they come; a worker
// busy with a task joins once it is done, if parts are left), every part runs
// exactly once, and after the call returns no worker touches fn or arg.
// *resultOut = OR of the parts' results. Returns false, having run nothing,
// when the run cannot go this way: no executor, spinningRuns 0, fewer than 1
// part, no worker started, shut down, or another run of parts open (one
// driver at a time; a part that asks for a run of its own gets false); the
// caller then forks and joins as usual.
bool executeOnSpinningWorkers(ParallelExecutor* pe, zul_plix_ParallelExecutorExecuteFunc fn, void* arg,
                              int32_t parts, int32_t* resultOut);

}  // namespace zul_plix

extern "C" {
// Arena bytes for maxWorkers thread slots, two queues of queueCapacity and
// nTasks live tasks of at most taskDataSize bytes each; -1 for a bad argument
// or a size that does not fit.
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_getBufferSize(int32_t maxWorkers, int32_t queueCapacity,
                                                               int32_t taskDataSize, int32_t nTasks);
ZUL_PLIX_EXPORT int32_t zul_plix_construct_ParallelExecutor(zul_plix::ParallelExecutor* pe,
                                                           zul_plix::Environment* env);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_init(zul_plix::ParallelExecutor* pe, int32_t maxWorkers,
                                                      int32_t queueCapacity);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_ParallelExecutor(zul_plix::ParallelExecutor* pe);

// Queues fn(copy of size bytes at data). Null executor: fn(data) at once, its
// result returned. After shutdown: 2. Full queue, or as many tasks
// outstanding as the finished queue holds: 0x80000002.
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_fork(zul_plix::ParallelExecutor* pe,
                                                      zul_plix_ParallelExecutorTaskFunc fn, const void* data,
                                                      int32_t size);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_fork_v1(zul_plix::ParallelExecutor* pe,
                                                         zul_plix::ParallelExecutorTask* task);
// Collects every outstanding task: the collecting errors ORed with every
// task's state word.
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_join(zul_plix::ParallelExecutor* pe);
// The same with the tasks' OR in resultOut and only the collecting errors returned.
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_join2(zul_plix::ParallelExecutor* pe, int32_t* resultOut);
// Runs fn(arg, i, n) for i = 0 .. n-1 (n = nParts, or the number of workers
// when nParts < 1) and waits for all; resultOut = OR of the parts' results.
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_execute(zul_plix::ParallelExecutor* pe,
                                                         zul_plix_ParallelExecutorExecuteFunc fn, void* arg,
                                                         int32_t nParts, int32_t* resultOut);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_shutdown(zul_plix::ParallelExecutor* pe);

// Number of slices callers make: started workers, plus 1 with caller-runs; 1 for null.
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_getNumberOfWorkers(zul_plix::ParallelExecutor* pe);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_getNumberOfActualWorkers(zul_plix::ParallelExecutor* pe);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_getNumberOfTasks(zul_plix::ParallelExecutor* pe);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_getNumberOfWaitingTasks(zul_plix::ParallelExecutor* pe);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_getNumberOfFinishedTasks(zul_plix::ParallelExecutor* pe);

// Tasks by hand. These do not start workers.
ZUL_PLIX_EXPORT zul_plix::ParallelExecutorTask* zul_plix_ParallelExecutor_newTask_v1(
    zul_plix::ParallelExecutor* pe, zul_plix_ParallelExecutorTaskFunc fn, int32_t size);
ZUL_PLIX_EXPORT zul_plix::ParallelExecutorTask* zul_plix_ParallelExecutor_newTask(
    zul_plix::ParallelExecutor* pe, zul_plix_ParallelExecutorTaskFunc fn, const void* data, int32_t size);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_deleteTask(zul_plix::ParallelExecutor* pe,
                                                            zul_plix::ParallelExecutorTask* task);
// 1 queued, 0 not.
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_put(zul_plix::ParallelExecutor* pe,
                                                     zul_plix::ParallelExecutorTask* task);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_offer(zul_plix::ParallelExecutor* pe,
                                                       zul_plix::ParallelExecutorTask* task);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_offerMillis(zul_plix::ParallelExecutor* pe,
                                                             zul_plix::ParallelExecutorTask* task, int32_t ms);
ZUL_PLIX_EXPORT zul_plix::ParallelExecutorTask* zul_plix_ParallelExecutor_take(zul_plix::ParallelExecutor* pe);
ZUL_PLIX_EXPORT zul_plix::ParallelExecutorTask* zul_plix_ParallelExecutor_poll(zul_plix::ParallelExecutor* pe);
ZUL_PLIX_EXPORT zul_plix::ParallelExecutorTask* zul_plix_ParallelExecutor_pollMillis(zul_plix::ParallelExecutor* pe,
                                                                                    int32_t ms);

// Internals, exported under their names as well.
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_startWorkers(zul_plix::ParallelExecutor* pe);
// Marks the calling thread as running a task of pe; returns the slot to give
// to exitTask, or -1 when every slot is taken. Allocation-free.
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_enterTask(zul_plix::ParallelExecutor* pe);
ZUL_PLIX_EXPORT void zul_plix_ParallelExecutor_exitTask(zul_plix::ParallelExecutor* pe, int32_t slot);
// 1 when the calling thread is running a task of pe, else 0.
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_isInTask(zul_plix::ParallelExecutor* pe);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_stopWorkers(zul_plix::ParallelExecutor* pe);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_setWorkerAffinity(zul_plix::ParallelExecutor* pe, int32_t index);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_workerMain(void* pe);
ZUL_PLIX_EXPORT int32_t zul_plix_ParallelExecutor_runForkBody(zul_plix::ParallelExecutor* pe);
}

#endif
