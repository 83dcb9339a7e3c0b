/*
 * Tests a condition variable that is bound to a Lock and keeps its platform object in an arena.
 * The order of calls is construct and init the lock, then construct and init the condition, and
 * hold the lock around a wait. Single-threaded tests cover refusals, arena balance, timeouts and
 * the deadline arithmetic. The threaded test shares a Handshake with a waiter, sets ready under
 * the lock, signals and reads the results after the join.
 */
#include "concurrent/condition.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "arena_fixture.h"
#include "concurrent/thread.h"

using namespace quendra_test;

namespace {

// Both records are only constructed here, not initialised, so that a test can choose the lock type
// or try calls on records that are not ready.
struct Bound {
    explicit Bound(int32_t arenaBytes = 2048) : arena(arenaBytes) {
        zul_plix_construct_Lock(&lock, &arena.env);
        zul_plix_construct_Condition(&cond, &arena.env);
    }
    Arena arena;
    zul_plix::Lock lock;
    zul_plix::Condition cond;
};

TEST(ConditionTest, BufferSizeIsThePlatformObject) {
    EXPECT_EQ(zul_plix_Condition_getBufferSize(), static_cast<int32_t>(sizeof(pthread_cond_t)));
    EXPECT_EQ(zul_plix_ConditionImpl_getBufferSize(), static_cast<int32_t>(sizeof(pthread_cond_t)));
}

TEST(ConditionTest, NullAndUninitialisedRecords) {
    Bound b;
    EXPECT_EQ(zul_plix_construct_Condition(nullptr, &b.arena.env), kInvalidArgument);
    EXPECT_EQ(zul_plix_Condition_init(nullptr, &b.lock), kInvalidArgument);
    EXPECT_EQ(zul_plix_Condition_init(&b.cond, nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_Condition_recycle(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_destruct_Condition(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_Condition_await(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_Condition_awaitMillis(nullptr, 1), kInvalidArgument);
    EXPECT_EQ(zul_plix_Condition_signal(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_Condition_signalAll(nullptr), kInvalidArgument);

    EXPECT_EQ(b.cond.env, &b.arena.env);
    EXPECT_EQ(zul_plix_Condition_await(&b.cond), kInvalidState);
    EXPECT_EQ(zul_plix_Condition_awaitMillis(&b.cond, 1), kInvalidState);
    EXPECT_EQ(zul_plix_Condition_signal(&b.cond), kInvalidState);
    // The two signal calls differ on a condition without init: signal() reports an invalid state,
    // while signalAll() counts it as success.
    EXPECT_EQ(zul_plix_Condition_signalAll(&b.cond), 0);  // nothing to wake
    EXPECT_EQ(zul_plix_Condition_recycle(&b.cond), 0);
}

TEST(ConditionTest, RefusesLocksThatCannotBackAWait) {
    Bound b;
    // Constructed but not initialised: no mutex.
    EXPECT_EQ(zul_plix_Condition_init(&b.cond, &b.lock), kInvalidArgument);
    // Type 1 is the spin lock, which has no mutex for a condition variable to release during a
    // wait, so init must refuse it. The spin lock takes no arena memory, so any use left over
    // would come from the refused init.
    ASSERT_EQ(zul_plix_Lock_init(&b.lock, 1), 0);
    EXPECT_EQ(zul_plix_Condition_init(&b.cond, &b.lock), kInvalidArgument);
    EXPECT_EQ(b.arena.inUse(), 0u);
    EXPECT_EQ(zul_plix_Condition_await(&b.cond), kInvalidState);
}

TEST(ConditionTest, InitRecycleAndDestructKeepTheArenaBalanced) {
    Bound b;
    ASSERT_EQ(zul_plix_Lock_init(&b.lock, 0), 0);
    uint32_t base = b.arena.inUse();
    ASSERT_EQ(zul_plix_Condition_init(&b.cond, &b.lock), 0);
    EXPECT_EQ(b.cond.lock, &b.lock);
    EXPECT_NE(b.cond.impl, nullptr);
    uint32_t once = b.arena.inUse();
    EXPECT_GT(once, base);
    // A repeated init replaces the platform object instead of adding a second one, so the arena
    // use stays at the level of the first.
    ASSERT_EQ(zul_plix_Condition_init(&b.cond, &b.lock), 0);
    EXPECT_EQ(b.arena.inUse(), once);
    // recycle() gives the memory back and drops the lock but keeps env, so init works again
    // without a new construct. destruct() below clears env as well.
    EXPECT_EQ(zul_plix_Condition_recycle(&b.cond), 0);
    EXPECT_EQ(b.arena.inUse(), base);
    EXPECT_EQ(b.cond.env, &b.arena.env);
    EXPECT_EQ(b.cond.lock, nullptr);
    EXPECT_EQ(zul_plix_Condition_signal(&b.cond), kInvalidState);
    ASSERT_EQ(zul_plix_Condition_init(&b.cond, &b.lock), 0);
    EXPECT_EQ(zul_plix_destruct_Condition(&b.cond), 0);
    EXPECT_EQ(b.cond.env, nullptr);
    EXPECT_EQ(b.arena.inUse(), base);
    EXPECT_EQ(zul_plix_destruct_Lock(&b.lock), 0);
}

TEST(ConditionTest, InitWithExhaustedArena) {
    Bound b;
    ASSERT_EQ(zul_plix_Lock_init(&b.lock, 0), 0);
    exhaust(b.arena);
    EXPECT_EQ(zul_plix_Condition_init(&b.cond, &b.lock), kOutOfMemory);
    EXPECT_EQ(zul_plix_Condition_signal(&b.cond), kInvalidState);
}

TEST(ConditionTest, TimedWaitTimesOutAndNegativeCountsAsZero) {
    Bound b;
    ASSERT_EQ(zul_plix_Lock_init(&b.lock, 0), 0);
    ASSERT_EQ(zul_plix_Condition_init(&b.cond, &b.lock), 0);
    ASSERT_EQ(zul_plix_Lock_lock(&b.lock), 0);
    // 4 is the result for a timeout. No thread signals here, so a negative time must end at once
    // like 0.
    EXPECT_EQ(zul_plix_Condition_awaitMillis(&b.cond, -5), 4);
    EXPECT_EQ(zul_plix_Condition_awaitMillis(&b.cond, 0), 4);
    EXPECT_EQ(zul_plix_Condition_awaitMillis(&b.cond, 20), 4);
    // The lock is held again after each wait.
    int32_t flag = 0;
    // The lock is recursive, so this adds a second level for the same thread, and two unlocks have
    // to follow.
    EXPECT_EQ(zul_plix_Lock_tryLock(&b.lock, &flag), 0);
    EXPECT_EQ(flag, 1);
    zul_plix_Lock_unlock(&b.lock);
    zul_plix_Lock_unlock(&b.lock);
}

// Start time plus milliseconds, with the nanoseconds kept below one billion. From 100 s and
// 600000000 ns, 1500 ms adds 1 s and 500000000 ns; the 1100000000 ns carry one more second, giving
// 102 s and 100000000 ns. One carry is enough, as both parts are below a billion. The last row
// uses the largest uint32_t.
TEST(ConditionTest, DeadlineCarriesWholeSecondsOutOfTheNanoseconds) {
    struct Case {
        int64_t sec, nsec;
        uint32_t ms;
        int64_t wantSec, wantNsec;
    };
    const Case cases[] = {
        {100, 0, 1500, 101, 500000000},
        {100, 600000000, 1500, 102, 100000000},
        {5, 999999999, 1, 6, 999999},
        {5, 7, 0, 5, 7},
        {0, 500000000, 999, 1, 499000000},
        {0, 0, 4294967295u, 4294967, 295000000},
    };
    for (const Case& c : cases) {
        // -1 is no valid result here, so an output that was not written shows up.
        int64_t sec = -1;
        int64_t nsec = -1;
        zul_plix_ConditionImpl_deadline(c.sec, c.nsec, c.ms, &sec, &nsec);
        EXPECT_EQ(sec, c.wantSec) << c.ms;
        EXPECT_EQ(nsec, c.wantNsec) << c.ms;
    }
}

// ready is a plain field, so it is read and written under the lock once the thread runs.
// waitResult keeps its initial -1 if the thread never had to wait.
struct Handshake {
    zul_plix::Lock* lock;
    zul_plix::Condition* cond;
    int32_t ready;
    int32_t waitResult;
    int32_t sawReady;
};

// Waits (bounded) until ready is set, re-testing after every wake-up.
int32_t waiter(void* arg) {
    auto* h = static_cast<Handshake*>(arg);
    zul_plix_Lock_lock(h->lock);
    // 500 waits of 20 ms limit the loop to about ten seconds. Because ready is tested again after
    // a timeout, this waiter can finish even without a signal.
    for (int i = 0; i < 500 && h->ready == 0; ++i) {
        h->waitResult = zul_plix_Condition_awaitMillis(h->cond, 20);
    }
    h->sawReady = h->ready;
    zul_plix_Lock_unlock(h->lock);
    return 0;
}

// Has no time limit, so it depends on the signal: a lost wake-up would leave the join in the test
// hanging. The loop is needed because a wait may return before ready is set.
int32_t untimedWaiter(void* arg) {
    auto* h = static_cast<Handshake*>(arg);
    zul_plix_Lock_lock(h->lock);
    while (h->ready == 0) {
        h->waitResult = zul_plix_Condition_await(h->cond);
    }
    h->sawReady = h->ready;
    zul_plix_Lock_unlock(h->lock);
    return 0;
}

TEST(ConditionTest, SignalWakesTimedAndUntimedWaiters) {
    for (zul_plix_ThreadBody body : {waiter, untimedWaiter}) {
        for (bool all : {false, true}) {
            Bound b;
            ASSERT_EQ(zul_plix_Lock_init(&b.lock, 0), 0);
            ASSERT_EQ(zul_plix_Condition_init(&b.cond, &b.lock), 0);
            Handshake h{&b.lock, &b.cond, 0, -1, 0};
            zul_plix::Thread t;
            zul_plix_construct_Thread(&t, &b.arena.env);
            ASSERT_EQ(zul_plix_Thread_start(&t, body, &h), 0);
            // Gives the thread time to reach its wait, but correctness does not rest on it. A
            // thread that comes later finds ready already set and does not wait.
            sleepMillis(5);
            ASSERT_EQ(zul_plix_Lock_lock(&b.lock), 0);
            // Set under the lock, so the waiter either sees 1 in its test or is already waiting
            // when the signal comes. Without the lock the signal could fall between the two and be
            // missed.
            h.ready = 1;
            EXPECT_EQ(all ? zul_plix_Condition_signalAll(&b.cond) : zul_plix_Condition_signal(&b.cond), 0);
            ASSERT_EQ(zul_plix_Lock_unlock(&b.lock), 0);
            ASSERT_EQ(zul_plix_Thread_join(&t), 0);
            EXPECT_EQ(h.sawReady, 1);
            // -1 means it never waited, 0 that it was woken and 4 that its last timed wait ran
            // out. All three are possible, depending on timing.
            EXPECT_TRUE(h.waitResult == -1 || h.waitResult == 0 || h.waitResult == 4) << h.waitResult;
            EXPECT_EQ(zul_plix_destruct_Condition(&b.cond), 0);
            EXPECT_EQ(zul_plix_destruct_Lock(&b.lock), 0);
        }
    }
}

// The condition still points to the lock, but the lock has lost its mutex. Both waits must notice
// this at the time of the call; a check at init alone would not do. The condition can still be
// destructed.
TEST(ConditionTest, WaitOnALockRecycledSinceIsRefused) {
    Bound b;
    ASSERT_EQ(zul_plix_Lock_init(&b.lock, 0), 0);
    ASSERT_EQ(zul_plix_Condition_init(&b.cond, &b.lock), 0);
    ASSERT_EQ(zul_plix_Lock_recycle(&b.lock), 0);
    EXPECT_EQ(zul_plix_Condition_await(&b.cond), kInvalidState);
    EXPECT_EQ(zul_plix_Condition_awaitMillis(&b.cond, 1), kInvalidState);
    EXPECT_EQ(zul_plix_destruct_Condition(&b.cond), 0);
}

}  // namespace
