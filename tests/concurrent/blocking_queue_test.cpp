/*
 * Tests a bounded blocking queue of pointers that takes its memory from an arena. The
 * single-threaded tests cover refusals, first-in first-out order and the arena balance after init,
 * failed init and destruct. The threaded ones push numbered items through a small queue and
 * compare sums after the joins. Queue bundles an arena with a queue initialised from it; a test
 * checks initCode first, and one that checks the balance destructs the queue itself.
 */
#include "concurrent/blocking_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "arena_fixture.h"
#include "concurrent/thread.h"

using namespace quendra_test;
using zul_plix::LinkedBlockingQueue;

namespace {

// Items are small numbers dressed as pointers and are never dereferenced. The number must not be
// 0, because a null item is refused and a null result means that nothing was taken.
void* item(uintptr_t v) { return reinterpret_cast<void*>(v); }

// The constructor cannot return a failure, so it keeps the result of init in initCode for the test
// to assert. There is no destructor here that hands the buffer back to the arena.
struct Queue {
    explicit Queue(int32_t capacity, int32_t arenaBytes = 8192) : arena(arenaBytes) {
        zul_plix_construct_LinkedBlockingQueue(&q, &arena.env);
        initCode = zul_plix_LinkedBlockingQueue_init(&q, capacity);
    }
    Arena arena;
    LinkedBlockingQueue q;
    int32_t initCode;
};

// The buffer holds two mutexes, two condition variables and capacity + 2 nodes of two pointers
// each: capacity 1 needs 3 nodes and 64 needs 66. Capacity 0 gives -1, and so does INT32_MAX,
// whose byte count would not fit the int32_t result.
TEST(BlockingQueueTest, BufferSize) {
    const int32_t locks = 2 * static_cast<int32_t>(sizeof(pthread_mutex_t));
    const int32_t conds = 2 * static_cast<int32_t>(sizeof(pthread_cond_t));
    const int32_t node = static_cast<int32_t>(2 * sizeof(void*));
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_getBufferSize(1), locks + 3 * node + conds);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_getBufferSize(64), locks + 66 * node + conds);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_getBufferSize(0), -1);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_getBufferSize(INT32_MAX), -1);
}

TEST(BlockingQueueTest, NullQueueAndBadCapacity) {
    Arena arena(1024);
    LinkedBlockingQueue q;
    EXPECT_EQ(zul_plix_construct_LinkedBlockingQueue(nullptr, &arena.env), kInvalidArgument);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_init(nullptr, 1), kInvalidArgument);
    EXPECT_EQ(zul_plix_destruct_LinkedBlockingQueue(nullptr), kInvalidArgument);
    ASSERT_EQ(zul_plix_construct_LinkedBlockingQueue(&q, &arena.env), 0);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_init(&q, 0), kInvalidArgument);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_init(&q, -3), kInvalidArgument);
    // The getters answer -1 for a null queue because 0 is a valid size. The calls that move items
    // have no error code to return, so they give 0 or nullptr, the same answers as for a full or
    // an empty queue.
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_getCapacity(nullptr), -1);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_size(nullptr), -1);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_put(nullptr, item(1)), 0);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_offer(nullptr, item(1)), 0);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_offerMillis(nullptr, item(1), 1), 0);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_take(nullptr), nullptr);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_poll(nullptr), nullptr);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_pollMillis(nullptr, 1), nullptr);
    // Constructed only: nothing goes in, nothing comes out, nothing blocks.
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_put(&q, item(1)), 0);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_take(&q), nullptr);
    EXPECT_EQ(zul_plix_destruct_LinkedBlockingQueue(&q), 0);
}

TEST(BlockingQueueTest, CapacityOneRefusesASecondItem) {
    Queue t(1);
    ASSERT_EQ(t.initCode, 0);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_getCapacity(&t.q), 1);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_poll(&t.q), nullptr);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_pollMillis(&t.q, 50), nullptr);
    // A negative timeout must still end with the plain empty answer. Were it taken as a wait
    // without limit, the test would hang here, as no other thread puts anything.
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_pollMillis(&t.q, -4), nullptr);
    // A null item has to be refused: poll() returns nullptr for an empty queue, so a stored null
    // could not be told from no item.
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_offer(&t.q, nullptr), 0);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_offer(&t.q, item(11)), 1);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_size(&t.q), 1);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_offer(&t.q, item(12)), 0);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_offerMillis(&t.q, item(12), 20), 0);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_offerMillis(&t.q, item(12), -1), 0);
    // The three refused attempts with item 12 must leave no trace, neither in the size nor in the
    // item taken next.
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_size(&t.q), 1);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_take(&t.q), item(11));
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_size(&t.q), 0);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_put(&t.q, item(13)), 1);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_pollMillis(&t.q, 5), item(13));
}

TEST(BlockingQueueTest, FirstInFirstOutAcrossManyRingTurns) {
    Queue t(3);
    ASSERT_EQ(t.initCode, 0);
    uintptr_t next = 1;
    uintptr_t expect = 1;
    // Alternate fills of 1..3 items so that the ring of 5 nodes wraps often.
    for (int round = 0; round < 40; ++round) {
        // n runs through 1, 2, 3, 1 and so on. The queue is drained in every round, so its size
        // after the fill is exactly n, and 40 rounds move 79 items.
        int n = 1 + round % 3;
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(zul_plix_LinkedBlockingQueue_offer(&t.q, item(next++)), 1);
        }
        ASSERT_EQ(zul_plix_LinkedBlockingQueue_size(&t.q), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(zul_plix_LinkedBlockingQueue_poll(&t.q), item(expect++));
        }
    }
    // Keep one item across turns too.
    ASSERT_EQ(zul_plix_LinkedBlockingQueue_offer(&t.q, item(next++)), 1);
    // A turn starts with one item queued, so two more fill the capacity of 3 and 999 must be
    // refused. Two polls then leave one item for the next turn. If 999 had slipped in, a later
    // poll would not match expect.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(zul_plix_LinkedBlockingQueue_offer(&t.q, item(next++)), 1);
        ASSERT_EQ(zul_plix_LinkedBlockingQueue_offer(&t.q, item(next++)), 1);
        EXPECT_EQ(zul_plix_LinkedBlockingQueue_offer(&t.q, item(999)), 0);
        ASSERT_EQ(zul_plix_LinkedBlockingQueue_poll(&t.q), item(expect++));
        ASSERT_EQ(zul_plix_LinkedBlockingQueue_poll(&t.q), item(expect++));
    }
    // 79 items from the rounds, 1 kept and 40 from the turns make 120, so the last one out is item
    // 120.
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_poll(&t.q), item(expect++));
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_poll(&t.q), nullptr);
}

// Both calls must refuse before they change anything: the capacity stays 2 rather than 4 and item
// 5 can still be taken. Once the queue is empty, the same destruct succeeds and the arena is back
// at zero.
TEST(BlockingQueueTest, DestructAndInitRefuseAQueueHoldingItems) {
    Queue t(2);
    ASSERT_EQ(t.initCode, 0);
    ASSERT_EQ(zul_plix_LinkedBlockingQueue_offer(&t.q, item(5)), 1);
    EXPECT_EQ(zul_plix_destruct_LinkedBlockingQueue(&t.q), kInvalidState);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_init(&t.q, 4), kInvalidState);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_getCapacity(&t.q), 2);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_poll(&t.q), item(5));
    EXPECT_EQ(zul_plix_destruct_LinkedBlockingQueue(&t.q), 0);
    EXPECT_EQ(t.arena.inUse(), 0u);
}

// A second init on an empty queue has to give back the first buffer. With equal capacities the
// arena use is then the same as after the first init, not double.
TEST(BlockingQueueTest, InitAgainDoesNotLeak) {
    Queue t(4);
    ASSERT_EQ(t.initCode, 0);
    uint32_t once = t.arena.inUse();
    EXPECT_GT(once, 0u);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_init(&t.q, 4), 0);
    EXPECT_EQ(t.arena.inUse(), once);
    EXPECT_EQ(zul_plix_destruct_LinkedBlockingQueue(&t.q), 0);
    EXPECT_EQ(t.arena.inUse(), 0u);
}

TEST(BlockingQueueTest, ArenaExhaustionAtEachAllocation) {
    // Grow the arena until init succeeds; every smaller one must fail with
    // 0x80000004 and give back all it took once destructed.
    bool succeeded = false;
    for (int32_t bytes = 16; bytes <= 4096 && !succeeded; bytes += 16) {
        Arena arena(bytes);
        LinkedBlockingQueue q;
        ASSERT_EQ(zul_plix_construct_LinkedBlockingQueue(&q, &arena.env), 0);
        int32_t r = zul_plix_LinkedBlockingQueue_init(&q, 8);
        if (r == 0) {
            succeeded = true;
            EXPECT_EQ(zul_plix_LinkedBlockingQueue_offer(&q, item(1)), 1);
            EXPECT_EQ(zul_plix_LinkedBlockingQueue_poll(&q), item(1));
        } else {
            ASSERT_EQ(r, kOutOfMemory) << bytes;
            // After a failed init the queue behaves as if it were only constructed: it refuses
            // items without blocking, and the destruct below still returns 0.
            EXPECT_EQ(zul_plix_LinkedBlockingQueue_offer(&q, item(1)), 0) << bytes;
        }
        EXPECT_EQ(zul_plix_destruct_LinkedBlockingQueue(&q), 0) << bytes;
        EXPECT_EQ(arena.inUse(), 0u) << bytes;
    }
    // Without this check the test would also pass if init failed at every size up to 4096 bytes.
    EXPECT_TRUE(succeeded);
}

// Work order and result of one thread. perProducer limits the loop in both roles, as items to put
// or items to take. Each thread has its own record, so sum needs no lock and is read after the
// join.
struct Traffic {
    LinkedBlockingQueue* q;
    int32_t perProducer;
    int32_t producerBase;
    int64_t sum;
    int32_t taken;
};

int32_t produce(void* arg) {
    auto* t = static_cast<Traffic*>(arg);
    for (int32_t i = 1; i <= t->perProducer; ++i) {
        // i starts at 1, so even with base 0 the first item is not null, which consume() would
        // read as a failed take.
        uintptr_t v = static_cast<uintptr_t>(t->producerBase + i);
        if (zul_plix_LinkedBlockingQueue_put(t->q, item(v)) != 1) {
            return -1;
        }
    }
    return 0;
}

// Takes a fixed number of items instead of stopping at an empty queue, since empty may just mean
// that the producers are behind. The takes must match the puts in total, 2 * 3000 on each side
// here, or a thread would block for good and its join would never return.
int32_t consume(void* arg) {
    auto* t = static_cast<Traffic*>(arg);
    for (int32_t i = 0; i < t->perProducer; ++i) {
        void* v = zul_plix_LinkedBlockingQueue_take(t->q);
        if (v == nullptr) {
            return -1;
        }
        t->sum += static_cast<int64_t>(reinterpret_cast<uintptr_t>(v));
        ++t->taken;
    }
    return 0;
}

TEST(BlockingQueueTest, ProducersAndConsumersThroughASmallQueue) {
    Queue t(3);
    ASSERT_EQ(t.initCode, 0);
    const int32_t n = 3000;
    // The second producer counts from 100001, so its values do not overlap 1 to 3000 from the
    // first.
    Traffic producers[2] = {{&t.q, n, 0, 0, 0}, {&t.q, n, 100000, 0, 0}};
    Traffic consumers[2] = {{&t.q, n, 0, 0, 0}, {&t.q, n, 0, 0, 0}};
    zul_plix::Thread threads[4];
    for (auto& th : threads) {
        zul_plix_construct_Thread(&th, &t.arena.env);
    }
    ASSERT_EQ(zul_plix_Thread_start(&threads[0], consume, &consumers[0]), 0);
    ASSERT_EQ(zul_plix_Thread_start(&threads[1], consume, &consumers[1]), 0);
    ASSERT_EQ(zul_plix_Thread_start(&threads[2], produce, &producers[0]), 0);
    ASSERT_EQ(zul_plix_Thread_start(&threads[3], produce, &producers[1]), 0);
    for (auto& th : threads) {
        EXPECT_EQ(zul_plix_Thread_join(&th), 0);
    }
    // tri is 3000 * 3001 / 2 = 4501500, the sum of one producer's i values. Two of these plus 3000
    // * 100000 give 309003000. How the items split between the consumers varies from run to run,
    // so just their joint sum is compared.
    const int64_t tri = static_cast<int64_t>(n) * (n + 1) / 2;
    EXPECT_EQ(consumers[0].sum + consumers[1].sum, 2 * tri + static_cast<int64_t>(n) * 100000);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_size(&t.q), 0);
    EXPECT_EQ(zul_plix_destruct_LinkedBlockingQueue(&t.q), 0);
}

// The spin before a wait: false on an empty queue once the rounds are spent
// (nothing taken), true at once with an item queued (the item stays).
TEST(BlockingQueueTest, SpinUntilQueuedOnlyLooks) {
    Queue queue(4);
    ASSERT_EQ(queue.initCode, 0);
    EXPECT_FALSE(zul_plix::spinUntilQueued(&queue.q, 64));
    EXPECT_FALSE(zul_plix::spinUntilQueued(nullptr, 64));
    ASSERT_EQ(zul_plix_LinkedBlockingQueue_offer(&queue.q, item(7)), 1);
    // Zero rounds are enough when an item is queued, so the queue has to be looked at even if no
    // spinning is allowed.
    EXPECT_TRUE(zul_plix::spinUntilQueued(&queue.q, 0));
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_size(&queue.q), 1);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_poll(&queue.q), item(7));
}

// Consumers woken all at once with nothing queued go back to waiting; the
// items put afterwards reach each of them exactly once.
TEST(BlockingQueueTest, WakeAllConsumersLosesNoItem) {
    Queue queue(8, 1 << 14);
    ASSERT_EQ(queue.initCode, 0);
    EXPECT_EQ(zul_plix::wakeAllConsumers(&queue.q), 1);  // nobody waiting
    struct Taker {
        LinkedBlockingQueue* q;
        void* got;
    };
    Taker takers[3] = {{&queue.q, nullptr}, {&queue.q, nullptr}, {&queue.q, nullptr}};
    zul_plix::Thread threads[3];
    for (int32_t i = 0; i < 3; ++i) {
        zul_plix_construct_Thread(&threads[i], &queue.arena.env);
        ASSERT_EQ(zul_plix_Thread_start(&threads[i],
                                        [](void* arg) {
                                            auto* t = static_cast<Taker*>(arg);
                                            t->got = zul_plix_LinkedBlockingQueue_take(t->q);
                                            return 0;
                                        },
                                        &takers[i]),
                  0);
    }
    // Nothing makes sure that the takers are already waiting, so a wake-up may come before, during
    // or after the start of a wait. The outcome must be the same in each case. The capacity of 8
    // keeps the three puts that follow from blocking.
    for (int32_t k = 0; k < 20; ++k) EXPECT_EQ(zul_plix::wakeAllConsumers(&queue.q), 1);
    for (uintptr_t v = 1; v <= 3; ++v) ASSERT_EQ(zul_plix_LinkedBlockingQueue_put(&queue.q, item(v)), 1);
    uintptr_t sum = 0;
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(zul_plix_Thread_join(&threads[i]), 0);
        sum += reinterpret_cast<uintptr_t>(takers[i].got);
        zul_plix_destruct_Thread(&threads[i]);
    }
    // 1 + 2 + 3. A taker that a wake-up sent home with nullptr would add 0 and leave its item in
    // the queue.
    EXPECT_EQ(sum, 6u);
    EXPECT_EQ(zul_plix_LinkedBlockingQueue_size(&queue.q), 0);
}

}  // namespace
