/*
 * Runs jobs of numbered items through the task executor and checks which worker ran which item,
 * how item results are combined and which calls are refused in which state. A Record travels as
 * the job argument, recordItem fills it on the executing threads, and the tests read it after
 * execute, join or recycle has returned. An executor goes through construct, init, jobs and
 * destruct in that order; Pool wraps this sequence, while the state test makes the calls itself.
 */
#include "concurrent/task_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "arena_fixture.h"
#include "support/test_arena.h"

using namespace quendra_test;
using zul_plix::TaskExecutor;

namespace {

// The arrays are indexed by item, so a job using this record may have at most 64 items; the
// largest here has 60.
struct Record {
    std::atomic<int32_t> calls{0};
    std::atomic<int32_t> seen[64];
    // Stays -1 for an item that never ran, which the check for a worker index of at least 0
    // catches.
    int32_t worker[64];
    int32_t items = -1;
    Record() {
        // Before C++20 a default-constructed atomic holds no defined value, so the counters need
        // this store before fetch_add can count on them.
        for (auto& s : seen) s = 0;
        for (auto& w : worker) w = -1;
    }
};

int32_t recordItem(int32_t worker, void* arg, int32_t item, int32_t items) {
    auto* r = static_cast<Record*>(arg);
    r->calls.fetch_add(1);
    r->seen[item].fetch_add(1);
    r->worker[item] = worker;
    r->items = items;
    // Two items return different bits so that the ORed result shows both arrived: 5 items give
    // 0x10, 6 or more give 0x10 | 0x100 = 0x110.
    return item == 3 ? 0x10 : (item == 5 ? 0x100 : 0);
}

// Declare it after the arena: locals are destroyed in reverse order, so the executor is destructed
// while its arena still exists.
struct Pool {
    explicit Pool(TestArena& arena) {
        EXPECT_EQ(zul_plix_construct_TaskExecutor(&te, arena.env()), 0);
        EXPECT_EQ(zul_plix_TaskExecutor_init(&te), 0);
    }
    ~Pool() { EXPECT_EQ(zul_plix_destruct_TaskExecutor(&te), 0); }
    TaskExecutor te;
};

TEST(TaskExecutor, NullExecutorRunsItemsInOrderOnWorkerZero) {
    Record rec;
    int32_t result = 0x1;
    EXPECT_EQ(zul_plix_TaskExecutor_execute(nullptr, 4, 5, recordItem, &rec, &result, 0), 0);
    EXPECT_EQ(rec.calls.load(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rec.worker[i], 0);
    EXPECT_EQ(rec.items, 5);
    EXPECT_EQ(result, 0x11);  // ORed into the caller's variable (item 3 gives 0x10)
    EXPECT_EQ(zul_plix_TaskExecutor_start(nullptr, 1, 1, nullptr, nullptr, nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_TaskExecutor_join(nullptr, 1), 0);
    EXPECT_EQ(zul_plix_TaskExecutor_init(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_TaskExecutor_recycle(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_destruct_TaskExecutor(nullptr), kInvalidArgument);
}

TEST(TaskExecutor, EveryItemRunsOnceOnAllowedWorkers) {
    TestArena arena(1 << 20);
    Pool pool(arena);
    for (int32_t workers : {1, 3, 16, 40}) {
        for (int32_t callerRuns : {0, 1}) {
            Record rec;
            int32_t result = 0x7;
            ASSERT_EQ(zul_plix_TaskExecutor_execute(&pool.te, workers, 60, recordItem, &rec, &result, callerRuns),
                      0);
            // The starting 0x7 is gone: a real executor replaces the caller's value, while the
            // null executor ORs into it.
            EXPECT_EQ(result, 0x110);
            // At most 16 pool workers take part. For 40 workers plus the caller the bound is 16 -
            // 1 + 1 = 16, and an item run under index 16 passes through the else branch, since 16
            // is not 40.
            int32_t maxWorker = (workers > 16 ? 16 : workers) - 1 + callerRuns;
            for (int i = 0; i < 60; ++i) {
                EXPECT_EQ(rec.seen[i].load(), 1);
                EXPECT_GE(rec.worker[i], 0);
                // pool workers 0 .. nWorkers - 1, the caller nWorkers
                if (rec.worker[i] == workers) {
                    EXPECT_EQ(callerRuns, 1);
                } else {
                    EXPECT_LE(rec.worker[i], maxWorker);
                }
            }
        }
    }
}

TEST(TaskExecutor, CallerAloneRunsAJobWithoutPoolWorkers) {
    TestArena arena(1 << 20);
    Pool pool(arena);
    Record rec;
    int32_t result = 0;
    ASSERT_EQ(zul_plix_TaskExecutor_start(&pool.te, 0, 6, recordItem, &rec, &result), 0);
    EXPECT_EQ(zul_plix_TaskExecutor_start(&pool.te, 1, 1, recordItem, &rec, &result), kInvalidState);
    // Nobody else may take part: joining without running is refused and the
    // job stays open.
    EXPECT_EQ(zul_plix_TaskExecutor_join(&pool.te, 0), kInvalidArgument);
    // With 0 pool workers the caller gets index 0, and the six items run inside this join.
    EXPECT_EQ(zul_plix_TaskExecutor_join(&pool.te, 1), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rec.worker[i], 0);
    EXPECT_EQ(result, 0x110);
    EXPECT_EQ(zul_plix_TaskExecutor_join(&pool.te, 1), 0);  // nothing running
}

TEST(TaskExecutor, StateRulesAndRecycle) {
    TestArena arena(1 << 20);
    TaskExecutor te;
    ASSERT_EQ(zul_plix_construct_TaskExecutor(&te, arena.env()), 0);
    Record rec;
    EXPECT_EQ(zul_plix_TaskExecutor_start(&te, 1, 1, recordItem, &rec, nullptr), kInvalidState);  // not started
    ASSERT_EQ(zul_plix_TaskExecutor_init(&te), 0);
    ASSERT_EQ(zul_plix_TaskExecutor_start(&te, 2, 10, recordItem, &rec, nullptr), 0);
    // Recycling joins the running job first, the caller taking part.
    EXPECT_EQ(zul_plix_TaskExecutor_recycle(&te), 0);
    EXPECT_EQ(rec.calls.load(), 10);
    EXPECT_EQ(zul_plix_TaskExecutor_recycle(&te), 0);
    ASSERT_EQ(zul_plix_TaskExecutor_init(&te), 0);  // starts again
    ASSERT_EQ(zul_plix_TaskExecutor_init(&te), 0);  // recycles, then starts
    EXPECT_EQ(zul_plix_TaskExecutor_execute(&te, 4, 3, recordItem, &rec, nullptr, 1), 0);
    EXPECT_EQ(zul_plix_destruct_TaskExecutor(&te), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(ConcurrentProbes, Values) {
    EXPECT_EQ(zul_plix_concurrent_test_stub(-17), -17);
    // The sequence starts 1, 1, so index 2 gives 2 and index 10 gives 89.
    EXPECT_EQ(zul_plix_concurrent_test_fib(0), 1);
    EXPECT_EQ(zul_plix_concurrent_test_fib(1), 1);
    EXPECT_EQ(zul_plix_concurrent_test_fib(2), 2);
    EXPECT_EQ(zul_plix_concurrent_test_fib(10), 89);
    EXPECT_EQ(zul_plix_concurrent_test_fib(30), 1346269);
    EXPECT_EQ(zul_plix_concurrent_test_getTestCancelled(0), 0);
    EXPECT_EQ(zul_plix_concurrent_test_getTestCancelled(-4), 1);
}

}  // namespace
