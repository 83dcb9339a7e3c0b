/*
 * Checks the 3x3 minimum, maximum, mean and two Sobel filters on UINT8 images against hand-worked
 * values and against filterModel, a plain per-pixel model that repeats the edge pixels outward.
 * Small images pin single rules such as rounding, edge handling and the order of the argument
 * checks. Larger ones run inline and on executors, into a second image and in place, and must give
 * the model's bytes each time. The last tests make an allocation or a fork fail and look at the
 * returned code, the arena and the task count.
 */
#include "hdrutil/filter3x3.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "executor_fixture.h"

using namespace zul_plix::hdrutil;
using zul_plix::Heap2;
using zul_plix::Image;
namespace R = zul_plix_result;

namespace {

typedef int32_t (*FilterEntry)(Heap2*, zul_plix::ParallelExecutor*, Image*, const Image*);
// The index is the op number that filterModel switches on, so both must keep this order.
// UniformImage also relies on it: ops below 3 return a constant image unchanged, the two Sobels
// return 0.
const FilterEntry kEntries[5] = {zul_plix_HDRUtil_filter3x3_min, zul_plix_HDRUtil_filter3x3_max,
                                 zul_plix_HDRUtil_filter3x3_avg, zul_plix_HDRUtil_filter3x3_vsobel,
                                 zul_plix_HDRUtil_filter3x3_hsobel};

// Per-pixel closed forms with the nearest edge pixel outside the image.
std::vector<uint8_t> filterModel(TestImage& s, int op) {
    const int w = s.width(), h = s.height();
    // Clamping the coordinates repeats the border: with w = 6, x = -1 reads column 0 and x = 6
    // reads column 5. The window thus has nine values at a corner too.
    auto px = [&](int x, int y) -> int {
        x = x < 0 ? 0 : x >= w ? w - 1 : x;
        y = y < 0 ? 0 : y >= h ? h - 1 : y;
        return s.at(x, y);
    };
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int lo = 255, hi = 0, sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int v = px(x + dx, y + dy);
                    lo = v < lo ? v : lo;
                    hi = v > hi ? v : hi;
                    sum += v;
                }
            // d is left minus right within one row; hs is a row's 1-2-1 weighted sum. vsobel adds
            // d over three rows with weights 1-2-1, hsobel subtracts the hs of the row below from
            // that of the row above.
            auto d = [&](int yy) { return px(x - 1, yy) - px(x + 1, yy); };
            auto hs = [&](int yy) { return px(x - 1, yy) + 2 * px(x, yy) + px(x + 1, yy); };
            auto cy = [&](int yy) { return yy < 0 ? 0 : yy >= h ? h - 1 : yy; };
            int v = 0;
            switch (op) {
                case 0: v = lo; break;
                case 1: v = hi; break;
                // 7282 is 65536 / 9 rounded up, and adding 32768 rounds to nearest: a sum of 693
                // (nine times 77) gives 5079194 >> 16 = 77.
                case 2: v = (sum * 7282 + 32768) >> 16; break;
                // The weights add up to 4 on each side, so the largest magnitude is 4 * 255 =
                // 1020, and (1020 + 2) >> 2 = 255 fits a byte without saturation.
                case 3: v = (std::abs(d(cy(y - 1)) + 2 * d(y) + d(cy(y + 1))) + 2) >> 2; break;
                default: v = (std::abs(hs(cy(y - 1)) - hs(cy(y + 1))) + 2) >> 2; break;
            }
            out.push_back(static_cast<uint8_t>(v));
        }
    return out;
}

TEST(Filter3x3, UniformImage) {
    TestArena arena(1 << 14);
    TestImage s(arena.heap(), 6, 5), d(arena.heap(), 6, 5);
    s.fill([](int, int) { return 77; });
    for (int op = 0; op < 5; ++op) {
        ASSERT_EQ(kEntries[op](arena.heap(), nullptr, d.get(), s.get()), 0);
        EXPECT_EQ(d.pixels(), std::vector<uint8_t>(30, op < 3 ? 77 : 0)) << op;
    }
    EXPECT_TRUE(arena.allReturned());
}

TEST(Filter3x3, SingleBrightPixel) {
    TestArena arena(1 << 14);
    TestImage s(arena.heap(), 7, 6), d(arena.heap(), 7, 6);
    s.fill([](int x, int y) { return x == 3 && y == 2 ? 255 : 0; });
    // The windows that contain (3, 2) are centred on columns 2 to 4 and rows 1 to 3. Their mean is
    // (255 * 7282 + 32768) >> 16 = 28, since 255 / 9 is 28.33.
    auto square = [](int x, int y) { return x >= 2 && x <= 4 && y >= 1 && y <= 3; };
    ASSERT_EQ(zul_plix_HDRUtil_filter3x3_avg(arena.heap(), nullptr, d.get(), s.get()), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(d.at(x, y), square(x, y) ? 28 : 0);
    ASSERT_EQ(zul_plix_HDRUtil_filter3x3_max_neon(arena.heap(), nullptr, d.get(), s.get()), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(d.at(x, y), square(x, y) ? 255 : 0);
    ASSERT_EQ(zul_plix_HDRUtil_filter3x3_min(arena.heap(), nullptr, d.get(), s.get()), 0);
    EXPECT_EQ(d.pixels(), std::vector<uint8_t>(42, 0));
    EXPECT_TRUE(d.paddingIntact());
}

TEST(Filter3x3, StepsAnswerTheirOwnSobel) {
    TestArena arena(1 << 14);
    TestImage v(arena.heap(), 8, 5), hz(arena.heap(), 5, 8), d(arena.heap(), 8, 5), dt(arena.heap(), 5, 8);
    // The step lies between columns 2 and 3. At x = 2 each row gives |0 - 255|, so (4 * 255 + 2)
    // >> 2 = 255; x = 3 sees the same step, and elsewhere left and right neighbours agree. hz is
    // the same picture turned, with the step between rows 2 and 3.
    v.fill([](int x, int) { return x < 3 ? 0 : 255; });
    hz.fill([](int, int y) { return y < 3 ? 0 : 255; });
    ASSERT_EQ(zul_plix_HDRUtil_filter3x3_vsobel(arena.heap(), nullptr, d.get(), v.get()), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(d.at(x, y), (x == 2 || x == 3) ? 255 : 0);
    ASSERT_EQ(zul_plix_HDRUtil_filter3x3_hsobel(arena.heap(), nullptr, d.get(), v.get()), 0);
    EXPECT_EQ(d.pixels(), std::vector<uint8_t>(40, 0));
    ASSERT_EQ(zul_plix_HDRUtil_filter3x3_hsobel_neon(arena.heap(), nullptr, dt.get(), hz.get()), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(dt.at(x, y), (y == 2 || y == 3) ? 255 : 0);
    ASSERT_EQ(zul_plix_HDRUtil_filter3x3_vsobel_neon(arena.heap(), nullptr, dt.get(), hz.get()), 0);
    EXPECT_EQ(dt.pixels(), std::vector<uint8_t>(40, 0));
}

TEST(Filter3x3, TwoByTwoAndTheRoundingOfTheMean) {
    TestArena arena(1 << 14);
    TestImage s(arena.heap(), 2, 2), d(arena.heap(), 2, 2);
    s.fill([](int x, int y) { return std::vector<int>{10, 200, 30, 40}[2 * y + x]; });
    // With the edges repeated, each window of a 2x2 image covers all four pixels, so the minimum
    // and the maximum are the same everywhere.
    ASSERT_EQ(zul_plix_HDRUtil_filter3x3_min(arena.heap(), nullptr, d.get(), s.get()), 0);
    EXPECT_EQ(d.pixels(), std::vector<uint8_t>(4, 10));
    ASSERT_EQ(zul_plix_HDRUtil_filter3x3_max(arena.heap(), nullptr, d.get(), s.get()), 0);
    EXPECT_EQ(d.pixels(), std::vector<uint8_t>(4, 200));
    ASSERT_EQ(zul_plix_HDRUtil_filter3x3_avg(arena.heap(), nullptr, d.get(), s.get()), 0);
    // (0,0): S = 4*10 + 2*200 + 2*30 + 40 = 540 -> 60.
    EXPECT_EQ(d.at(0, 0), (540 * 7282 + 32768) >> 16);
    EXPECT_EQ(d.at(0, 0), 60);
    // Sums 4 and 5 at the centre of a 3x3 image: 0 and 1; all 255: 255.
    TestImage c(arena.heap(), 3, 3), dc(arena.heap(), 3, 3);
    for (int ones : {4, 5}) {
        c.fill([&](int x, int y) { return 3 * y + x < ones ? 1 : 0; });
        ASSERT_EQ(zul_plix_HDRUtil_filter3x3_avg(arena.heap(), nullptr, dc.get(), c.get()), 0);
        EXPECT_EQ(dc.at(1, 1), ones == 4 ? 0 : 1);
    }
    // The largest possible sum is 2295: 2295 * 7282 + 32768 = 16744958, and >> 16 gives 255, so
    // the factor being rounded up does not push the result past a byte.
    c.fill([](int, int) { return 255; });
    ASSERT_EQ(zul_plix_HDRUtil_filter3x3_avg(arena.heap(), nullptr, dc.get(), c.get()), 0);
    EXPECT_EQ(dc.at(1, 1), 255);
}

TEST(Filter3x3, ChecksInOrder) {
    TestArena arena(1 << 14);
    TestImage s(arena.heap(), 4, 3), d(arena.heap(), 4, 3), tall(arena.heap(), 4, 4);
    TestImage i1(arena.heap(), 4, 3, 57), i2(arena.heap(), 4, 3, 57);
    TestImage thin(arena.heap(), 1, 5), thin2(arena.heap(), 1, 5), flat(arena.heap(), 5, 1), flat2(arena.heap(), 5, 1);
    Image empty = *d.get();
    empty.width = 0;
    Image noPixels = *s.get();
    noPixels.plane0 = nullptr;
    struct Case {
        int32_t op;
        Image* dst;
        const Image* src;
        int32_t want;
    } cases[] = {
        {0, d.get(), nullptr, R::kInvalidArgument},
        {0, nullptr, s.get(), R::kInvalidArgument},
        {0, &empty, s.get(), R::kInvalidArgument},
        {0, d.get(), tall.get(), R::kInvalidArgument},
        {0, d.get(), i1.get(), R::kInvalidArgument},  // formats compared before the format is tested
        {5, d.get(), s.get(), R::kUnsupported},
        {0, i2.get(), i1.get(), R::kUnsupported},
        {2, thin.get(), thin2.get(), R::kInvalidArgument},  // one column: no left or right neighbour
        {2, flat.get(), flat2.get(), R::kInvalidArgument},
        {1, d.get(), &noPixels, R::kInvalidArgument},
        {1, d.get(), s.get(), 0},
    };
    for (const Case& c : cases) {
        // d is refilled before each case, so that an error return can be shown to have left it
        // untouched.
        d.fill([](int, int) { return 0x42; });
        const int32_t r = zul_plix_HDRUtil_filter3x3(0, c.op, arena.heap(), nullptr, c.dst, c.src);
        EXPECT_EQ(r, c.want) << (&c - cases);
        if (r != 0) {
            EXPECT_EQ(d.pixels(), std::vector<uint8_t>(12, 0x42));
        }
    }
    EXPECT_TRUE(arena.allReturned());
}

// In place and out of place, inline and in bands on the executor, at odd and
// even sizes: every result equals the per-pixel closed form.
TEST(Filter3x3, SameBytesInPlaceAndInParallel) {
    TestArena arena(1 << 20);
    for (int32_t w : {2, 37, 64}) {
        for (int32_t h : {99, 100, 131}) {
            TestImage s(arena.heap(), w, h), d(arena.heap(), w, h);
            s.fill([](int x, int y) { return patternByte(x, y, 11) & (y % 7 == 0 ? 0xFF : 0xF0); });
            for (int op = 0; op < 5; ++op) {
                const std::vector<uint8_t> want = filterModel(s, op);
                for (int32_t workers : workerCounts()) {
                    TestExecutor ex(workers);
                    ASSERT_EQ(kEntries[op](arena.heap(), ex.get(), d.get(), s.get()), 0);
                    EXPECT_EQ(d.pixels(), want) << "op " << op << " " << w << "x" << h << " workers " << workers;
                    // The first run left its result in d, so the source pixels go back in before d
                    // serves as both images.
                    d.copyFrom(s);
                    ASSERT_EQ(kEntries[op](arena.heap(), ex.get(), d.get(), d.get()), 0);
                    EXPECT_EQ(d.pixels(), want) << "in place, op " << op << " workers " << workers;
                    EXPECT_TRUE(d.paddingIntact());
                }
            }
        }
    }
    EXPECT_TRUE(arena.allReturned());
}

// More bands than row pairs: bands of one row, still correct in place.
TEST(Filter3x3, BandsOfOneRowInPlace) {
    TestArena arena(1 << 20);
    TestExecutor ex(60, 1 << 22);
    ASSERT_EQ(zul_plix_ParallelExecutor_getNumberOfWorkers(ex.get()), 61);
    TestImage s(arena.heap(), 9, 100), d(arena.heap(), 9, 100);
    s.fill([](int x, int y) { return patternByte(x, y, 12); });
    for (int op : {0, 2, 4}) {
        // In place, a band's border rows are also input of the bands beside it, and a band of one
        // row has nothing but border rows.
        d.copyFrom(s);
        ASSERT_EQ(kEntries[op](arena.heap(), ex.get(), d.get(), d.get()), 0);
        EXPECT_EQ(d.pixels(), filterModel(s, op)) << op;
    }
    EXPECT_TRUE(arena.allReturned());
}

TEST(Filter3x3, ArenaExhaustionAtEachAllocation) {
    for (int32_t workers : {-1, 2}) {
        TestArena arena(1 << 18);
        // The executor has an arena of its own, so the failure count below sees just the filter's
        // allocations.
        TestExecutor ex(workers);
        TestImage s(arena.heap(), 20, 120), d(arena.heap(), 20, 120);
        s.fill([](int x, int y) { return patternByte(x, y, 13); });
        d.fill([](int, int) { return 1; });
        const int32_t allocations = workers < 0 ? 2 : 1 + (workers + 1);  // scratch, then one ring per band
        for (int32_t k = 1; k <= allocations; ++k) {
            arena.failAt(static_cast<uint32_t>(k));
            EXPECT_EQ(zul_plix_HDRUtil_filter3x3_avg(arena.heap(), ex.get(), d.get(), s.get()), R::kOutOfMemory)
                << "allocation " << k << " workers " << workers;
            EXPECT_TRUE(arena.allReturned());
            // Only a failed first allocation leaves d untouched for certain; later on, bands that
            // got their ring may already have written rows.
            if (k == 1) {
                EXPECT_EQ(d.pixels(), std::vector<uint8_t>(2400, 1));  // nothing ran
            }
        }
        arena.failAt(0);
        ASSERT_EQ(zul_plix_HDRUtil_filter3x3_avg(arena.heap(), ex.get(), d.get(), s.get()), 0);
        EXPECT_EQ(d.pixels(), filterModel(s, 2));
    }
}

TEST(Filter3x3, ForkFailureJoinsReleasesAndReports) {
    TestArena arena(1 << 18);
    TestExecutor ex(4);
    TestImage s(arena.heap(), 20, 120), d(arena.heap(), 20, 120);
    s.fill([](int x, int y) { return patternByte(x, y, 14); });
    for (int32_t code : {R::kOutOfMemory, kExecutorShutDown}) {
        // Built anew for each code: the constructor resets the shared counters, and the destructor
        // puts the previous calls back before the next round.
        ForkFailure fail(3, code);
        EXPECT_EQ(zul_plix_HDRUtil_filter3x3_max(arena.heap(), ex.get(), d.get(), s.get()), code);
        // No fork follows the failed one, and the task count of 0 shows that the two tasks forked
        // before it were finished before the call returned.
        EXPECT_EQ(fail.forks(), 3);
        EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(ex.get()), 0);
        EXPECT_TRUE(arena.allReturned());
    }
}

}  // namespace
