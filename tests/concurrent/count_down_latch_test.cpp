/*
 * Tests a latch whose waiters are released when its count reaches zero. Once there, the count
 * stays at zero, and both further waits and further count-downs return 0 at once. The threaded
 * test lets one timed wait run out first, then starts four waiters and six count-downs on a count
 * of three, and reads the results after the joins.
 */
#include "concurrent/count_down_latch.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "arena_fixture.h"
#include "support/test_arena.h"

using namespace quendra_test;
using zul_plix::CountDownLatch;

namespace {

TEST(CountDownLatch, Refusals) {
    TestArena arena(1 << 16);
    CountDownLatch latch;
    int32_t count = 0;
    EXPECT_EQ(zul_plix_construct_CountDownLatch(nullptr, arena.env()), kInvalidArgument);
    ASSERT_EQ(zul_plix_construct_CountDownLatch(&latch, arena.env()), 0);
    // A negative count is refused, while 0 is a valid start that makes an open latch, as the next
    // test shows.
    EXPECT_EQ(zul_plix_CountDownLatch_init(&latch, -1), kInvalidArgument);
    EXPECT_EQ(zul_plix_CountDownLatch_init(nullptr, 1), kInvalidArgument);
    EXPECT_EQ(zul_plix_CountDownLatch_countDown(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_CountDownLatch_await(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_CountDownLatch_awaitMillis(nullptr, 1), kInvalidArgument);
    EXPECT_EQ(zul_plix_CountDownLatch_getCount(nullptr, &count), kInvalidArgument);
    EXPECT_EQ(zul_plix_CountDownLatch_getCount(&latch, nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_destruct_CountDownLatch(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_destruct_CountDownLatch(&latch), 0);
    EXPECT_GT(zul_plix_CountDownLatch_getBufferSize(), 0);
}

TEST(CountDownLatch, ZeroReturnsAtOnceAndStays) {
    TestArena arena(1 << 16);
    CountDownLatch latch;
    zul_plix_construct_CountDownLatch(&latch, arena.env());
    ASSERT_EQ(zul_plix_CountDownLatch_init(&latch, 0), 0);
    EXPECT_EQ(zul_plix_CountDownLatch_await(&latch), 0);
    EXPECT_EQ(zul_plix_CountDownLatch_countDown(&latch), 0);
    // Starts at -5 so that the 0 expected below must have been written by the call.
    int32_t count = -5;
    EXPECT_EQ(zul_plix_CountDownLatch_getCount(&latch, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(zul_plix_destruct_CountDownLatch(&latch), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(CountDownLatch, TimedWaitTimesOutThenWaitersWakeAtZero) {
    TestArena arena(1 << 16);
    CountDownLatch latch;
    zul_plix_construct_CountDownLatch(&latch, arena.env());
    ASSERT_EQ(zul_plix_CountDownLatch_init(&latch, 3), 0);
    // The count is still 3 and no other thread exists yet, so the wait can only run out, which is
    // reported as 4.
    EXPECT_EQ(zul_plix_CountDownLatch_awaitMillis(&latch, 5), 4);
    std::vector<std::thread> waiters;
    // Sized before the threads start, so the elements do not move. Each waiter writes its own
    // slot, which needs no lock, and -1 marks a slot that was never written.
    std::vector<int32_t> results(4, -1);
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] { results[i] = zul_plix_CountDownLatch_await(&latch); });
    }
    std::vector<std::thread> downs;
    for (int i = 0; i < 6; ++i) {
        // Twice as many count-downs as needed, in no fixed order. Whether a waiter arrives before
        // or after the third one, it must return 0.
        downs.emplace_back([&] { zul_plix_CountDownLatch_countDown(&latch); });
    }
    for (auto& t : downs) t.join();
    for (auto& t : waiters) t.join();
    for (int32_t r : results) EXPECT_EQ(r, 0);
    int32_t count = -5;
    zul_plix_CountDownLatch_getCount(&latch, &count);
    EXPECT_EQ(count, 0);  // six count-downs of three stop at 0
    EXPECT_EQ(zul_plix_CountDownLatch_awaitMillis(&latch, 5), 0);
    EXPECT_EQ(zul_plix_destruct_CountDownLatch(&latch), 0);
    EXPECT_TRUE(arena.allReturned());
}

}  // namespace
