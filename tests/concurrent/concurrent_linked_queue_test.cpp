/*
 * Tests a bounded queue of int32_t values that never blocks: offer() returns 0 when it cannot
 * store a value, and poll() returns 0 when there is none. The first tests cover refusals, limits,
 * order and the return of memory to the arena. The last runs three producers against three
 * consumers, which retry with a yield on 0, and checks afterwards that every value came out once
 * and in its producer's order.
 */
#include "concurrent/concurrent_linked_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "arena_fixture.h"
#include "support/test_arena.h"

using namespace quendra_test;
using zul_plix::ConcurrentLinkedQueue;

namespace {

TEST(ConcurrentLinkedQueue, BufferSizeAndRefusals) {
    // Eight bytes for each of capacity + 1 nodes: capacity 1 gives 2 * 8 = 16. The largest
    // capacity accepted is 262144; one more gives -1, as 0 does.
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_getBufferSize(1), 16);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_getBufferSize(262144), 262145 * 8);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_getBufferSize(0), -1);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_getBufferSize(262145), -1);
    TestArena arena(1 << 16);
    ConcurrentLinkedQueue q;
    EXPECT_EQ(zul_plix_construct_ConcurrentLinkedQueue(nullptr, arena.env()), kInvalidArgument);
    ASSERT_EQ(zul_plix_construct_ConcurrentLinkedQueue(&q, arena.env()), 0);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_init(&q, 0), kInvalidArgument);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_init(nullptr, 4), kInvalidArgument);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_size(nullptr), -1);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_getCapacity(nullptr), -1);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_offer(nullptr, 1), 0);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_poll(nullptr), 0);
    arena.failAt(1);
    // An init that fails for lack of memory must leave a queue that can still be destructed, with
    // nothing kept from the arena.
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_init(&q, 4), kOutOfMemory);
    EXPECT_EQ(zul_plix_destruct_ConcurrentLinkedQueue(&q), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(ConcurrentLinkedQueue, CapacityTwoTakesTwoInOrder) {
    TestArena arena(1 << 16);
    ConcurrentLinkedQueue q;
    zul_plix_construct_ConcurrentLinkedQueue(&q, arena.env());
    ASSERT_EQ(zul_plix_ConcurrentLinkedQueue_init(&q, 2), 0);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_getCapacity(&q), 2);
    // 0 cannot be stored because poll() uses it for an empty queue. Negative values are fine, as
    // -3 shows below.
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_offer(&q, 0), 0);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_size(&q), 0);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_offer(&q, 7), 1);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_offer(&q, -3), 1);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_offer(&q, 9), 0);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_size(&q), 2);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_poll(&q), 7);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_poll(&q), -3);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_poll(&q), 0);
    // The nodes come back: many rounds through a small pool.
    for (int32_t i = 1; i <= 10000; ++i) {
        ASSERT_EQ(zul_plix_ConcurrentLinkedQueue_offer(&q, i), 1);
        ASSERT_EQ(zul_plix_ConcurrentLinkedQueue_poll(&q), i);
    }
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_size(&q), 0);
    EXPECT_EQ(zul_plix_destruct_ConcurrentLinkedQueue(&q), 0);
    EXPECT_TRUE(arena.allReturned());
}

// Producers offer distinct values, consumers poll until every value is seen:
// nothing is lost or duplicated, and each producer's values come out in its
// order. The pool is large against the number of threads, so no node is
// reused 4096 times during one preemption.
TEST(ConcurrentLinkedQueue, ManyThreadsLoseAndDuplicateNothing) {
    constexpr int32_t kProducers = 3;
    constexpr int32_t kConsumers = 3;
    constexpr int32_t kPerProducer = 20000;
    TestArena arena(1 << 20);
    ConcurrentLinkedQueue q;
    zul_plix_construct_ConcurrentLinkedQueue(&q, arena.env());
    ASSERT_EQ(zul_plix_ConcurrentLinkedQueue_init(&q, 1024), 0);
    // Sized once and never grown, because atomics can be neither copied nor moved. Slot v - 1
    // counts how often value v came out.
    std::vector<std::atomic<int32_t>> seen(kProducers * kPerProducer);
    std::atomic<int32_t> total{0};
    std::atomic<bool> orderBroken{false};
    std::vector<std::thread> threads;
    for (int32_t p = 0; p < kProducers; ++p) {
        // p is captured by value, since the loop variable changes while the thread runs. The other
        // names are references to locals that outlive the joins.
        threads.emplace_back([&, p] {
            for (int32_t i = 0; i < kPerProducer; ++i) {
                // Gives the values 1 to 60000 without a gap and without the unusable 0. Producer 1
                // starts at 1 * 20000 + 0 + 1 = 20001.
                int32_t value = p * kPerProducer + i + 1;
                while (zul_plix_ConcurrentLinkedQueue_offer(&q, value) == 0) {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (int32_t c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            // Kept per consumer, because the order in which different consumers record their
            // values says nothing about the queue. Within one consumer, the values of one producer
            // must rise.
            std::vector<int32_t> last(kProducers, 0);
            // The loop ends on the number of values taken, not on an empty poll, which may just
            // mean that the producers are behind.
            while (total.load() < kProducers * kPerProducer) {
                int32_t v = zul_plix_ConcurrentLinkedQueue_poll(&q);
                if (v == 0) {
                    std::this_thread::yield();
                    continue;
                }
                // Undoes the producer's formula. The - 1 matters at the edge: 20000 belongs to
                // producer 0 and 20001 to producer 1.
                int32_t p = (v - 1) / kPerProducer;
                if (v <= last[p]) orderBroken = true;
                last[p] = v;
                seen[v - 1].fetch_add(1);
                total.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(orderBroken.load());
    int32_t wrong = 0;
    // Counts the slots that are not exactly 1, so a lost value (0) and a duplicated one (2 or
    // more) both show up.
    for (auto& s : seen) wrong += s.load() != 1;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_size(&q), 0);
    EXPECT_EQ(zul_plix_ConcurrentLinkedQueue_poll(&q), 0);
    EXPECT_EQ(zul_plix_destruct_ConcurrentLinkedQueue(&q), 0);
}

}  // namespace
