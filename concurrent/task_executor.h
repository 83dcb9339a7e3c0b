// A fixed pool of 16 threads that run one indexed job at a time: start hands
// out the items 0 .. n - 1 one by one, in ascending order, to at most nWorkers
// pool threads (worker indices 0 .. nWorkers - 1); join lets the caller take
// part as worker nWorkers and waits until every item has run.
#ifndef ZUL_PLIX_CONCURRENT_TASK_EXECUTOR_H
#define ZUL_PLIX_CONCURRENT_TASK_EXECUTOR_H

#include <cstdint>

#include "concurrent/condition.h"
#include "concurrent/lock.h"
#include "concurrent/thread.h"
#include "core/environment.h"
#include "zul_plix_config.h"

extern "C" {
// One item of a job: (worker index, argument, item index, item count).
typedef int32_t (*zul_plix_TaskExecutorItemFunc)(int32_t worker, void* arg, int32_t item, int32_t items);
}

namespace zul_plix {

inline constexpr int32_t kTaskExecutorThreads = ZUL_PLIX_CONCURRENT_SPEC_TASK_EXECUTOR_MAX_NUM_THREADS;
inline constexpr int32_t kTaskExecutorStarted = 1;
inline constexpr int32_t kTaskExecutorRunning = 2;

struct TaskExecutor {
    Environment* env;
    int32_t state;  // kTaskExecutorStarted | kTaskExecutorRunning
    Thread threads[kTaskExecutorThreads];
    volatile int32_t workersJoined;  // pool threads that entered the job; their index dispenser
    int32_t itemCount;
    zul_plix_TaskExecutorItemFunc function;
    void* arg;
    volatile int32_t nextItem;  // advanced by compare-and-swap
    int32_t* result;            // the caller's result variable, or null
    Lock lock;                  // reentrant
    Condition workCond;         // pool threads wait here for a job
    Condition doneCond;         // the joining caller waits here
    int32_t shutdown;
    int32_t allowed;            // pool workers allowed for the job
    int32_t busy;               // pool workers running items
};

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_TaskExecutor_getBufferSize(void);
ZUL_PLIX_EXPORT int32_t zul_plix_construct_TaskExecutor(zul_plix::TaskExecutor* te, zul_plix::Environment* env);
// Starts the 16 pool threads. When one cannot be started, the ones already
// running are stopped and joined before the code is returned.
ZUL_PLIX_EXPORT int32_t zul_plix_TaskExecutor_init(zul_plix::TaskExecutor* te);
// A null executor runs the items at once on the caller as worker 0 and ORs
// their results into *resultOut; otherwise the pool must be started and idle
// (else 0x80000002) and *resultOut is cleared for the job.
ZUL_PLIX_EXPORT int32_t zul_plix_TaskExecutor_start(zul_plix::TaskExecutor* te, int32_t nWorkers, int32_t nItems,
                                                   zul_plix_TaskExecutorItemFunc fn, void* arg, int32_t* resultOut);
// Ends the job. A job that no pool worker may take part in cannot end without
// the caller: callerRuns 0 then gives 0x80000001 while items remain, and the
// job stays open.
ZUL_PLIX_EXPORT int32_t zul_plix_TaskExecutor_join(zul_plix::TaskExecutor* te, int32_t callerRuns);
ZUL_PLIX_EXPORT int32_t zul_plix_TaskExecutor_execute(zul_plix::TaskExecutor* te, int32_t nWorkers, int32_t nItems,
                                                     zul_plix_TaskExecutorItemFunc fn, void* arg, int32_t* resultOut,
                                                     int32_t callerRuns);
ZUL_PLIX_EXPORT int32_t zul_plix_TaskExecutor_recycle(zul_plix::TaskExecutor* te);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_TaskExecutor(zul_plix::TaskExecutor* te);
ZUL_PLIX_EXPORT int32_t zul_plix_TaskExecutor_workerMain(void* te);
ZUL_PLIX_EXPORT int32_t zul_plix_TaskExecutor_runItems(zul_plix::TaskExecutor* te, int32_t worker);

// Probes for the module's tests: x; the n-th term of 1, 1, 2, 3, 5, ... by
// plain double recursion; 1 for non-zero x, else 0.
ZUL_PLIX_EXPORT int32_t zul_plix_concurrent_test_stub(int32_t x);
ZUL_PLIX_EXPORT int64_t zul_plix_concurrent_test_fib(int32_t n);
ZUL_PLIX_EXPORT int32_t zul_plix_concurrent_test_getTestCancelled(int32_t x);
}

#endif
