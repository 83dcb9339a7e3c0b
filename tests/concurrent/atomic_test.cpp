/*
 * Checks the return values, wraparound and atomicity of the 32-bit atomic operations, and the
 * pointer exchange. A table of cases goes through apply(), which turns an enum value into one
 * call, so a row can state both the value returned and the word left behind. The last test lets
 * four threads run hammer() on one shared Counter and compares the final word with the exact
 * total.
 */
#include "concurrent/atomic.h"

#include <gtest/gtest.h>

#include <climits>

#include "concurrent/thread.h"

namespace {

enum class Op { GetAndSet, GetAndIncrement, GetAndDecrement, GetAndAdd, IncrementAndGet, DecrementAndGet, AddAndGet };

// returned and after are separate because the getAnd forms give back the old value and the AndGet
// forms the new one: GetAndAdd from 100 with -250 returns 100 and leaves -150. The increments and
// decrements ignore arg.
struct Case {
    Op op;
    int32_t start;
    int32_t arg;
    int32_t returned;
    int32_t after;
};

int32_t apply(Op op, volatile int32_t* w, int32_t arg) {
    switch (op) {
        case Op::GetAndSet: return zul_plix_AtomicInt32_getAndSet(w, arg);
        case Op::GetAndIncrement: return zul_plix_AtomicInt32_getAndIncrement(w);
        case Op::GetAndDecrement: return zul_plix_AtomicInt32_getAndDecrement(w);
        case Op::GetAndAdd: return zul_plix_AtomicInt32_getAndAdd(w, arg);
        case Op::IncrementAndGet: return zul_plix_AtomicInt32_incrementAndGet(w);
        case Op::DecrementAndGet: return zul_plix_AtomicInt32_decrementAndGet(w);
        case Op::AddAndGet: return zul_plix_AtomicInt32_addAndGet(w, arg);
    }
    return 0;
}

TEST(AtomicTest, ReturnsOldOrNewValueAndWraps) {
    const Case cases[] = {
        {Op::GetAndSet, 7, -3, 7, -3},
        {Op::GetAndIncrement, 41, 0, 41, 42},
        {Op::GetAndIncrement, INT_MAX, 0, INT_MAX, INT_MIN},
        {Op::GetAndDecrement, 0, 0, 0, -1},
        {Op::GetAndDecrement, INT_MIN, 0, INT_MIN, INT_MAX},
        {Op::GetAndAdd, 100, -250, 100, -150},
        {Op::GetAndAdd, INT_MAX, 2, INT_MAX, INT_MIN + 1},
        {Op::IncrementAndGet, INT_MAX, 0, INT_MIN, INT_MIN},
        {Op::IncrementAndGet, -1, 0, 0, 0},
        {Op::DecrementAndGet, INT_MIN, 0, INT_MAX, INT_MAX},
        {Op::AddAndGet, 5, 6, 11, 11},
        {Op::AddAndGet, INT_MIN, -1, INT_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        volatile int32_t word = c.start;
        EXPECT_EQ(apply(c.op, &word, c.arg), c.returned) << static_cast<int>(c.op) << " from " << c.start;
        EXPECT_EQ(word, c.after) << static_cast<int>(c.op) << " from " << c.start;
    }
}

TEST(AtomicTest, PointerGetAndSet) {
    int a = 0;
    int b = 0;
    void* volatile word = &a;
    EXPECT_EQ(zul_plix_AtomicPtr_getAndSet(&word, &b), &a);
    EXPECT_EQ(word, &b);
    EXPECT_EQ(zul_plix_AtomicPtr_getAndSet(&word, nullptr), &b);
    EXPECT_EQ(word, nullptr);
}

struct Counter {
    volatile int32_t word;
    int32_t rounds;
};

// A round adds 1, adds 2 and takes 1 away, a net gain of 2, so three different operations contend
// for the same word.
int32_t hammer(void* arg) {
    auto* c = static_cast<Counter*>(arg);
    for (int32_t i = 0; i < c->rounds; ++i) {
        zul_plix_AtomicInt32_getAndIncrement(&c->word);
        zul_plix_AtomicInt32_addAndGet(&c->word, 2);
        zul_plix_AtomicInt32_decrementAndGet(&c->word);
    }
    return 0;
}

TEST(AtomicTest, NoUpdateIsLostBetweenThreads) {
    Counter counter{0, 20000};
    zul_plix::Thread threads[4];
    for (auto& t : threads) {
        ASSERT_EQ(zul_plix_construct_Thread(&t, nullptr), 0);
        ASSERT_EQ(zul_plix_Thread_start(&t, hammer, &counter), 0);
    }
    for (auto& t : threads) {
        EXPECT_EQ(zul_plix_Thread_join(&t), 0);
    }
    // 4 threads * 20000 rounds * 2 gives 160000. A single lost update would change the total.
    EXPECT_EQ(counter.word, 4 * 20000 * 2);
}

}  // namespace
