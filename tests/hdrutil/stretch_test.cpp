/*
 * Checks the enlargement of 8-bit images by a whole factor against modelPixel, a per-pixel closed
 * form of bilinear interpolation with repeated borders. Small cases are also worked by hand, and
 * the inline run, the run in slices and the run on an executor must give identical bytes. The last
 * tests make forks fail, through ForkFailure or through the executor's own arena, to see that the
 * error is reported and that the executor works afterwards. Images live on a TestArena declared
 * before them, so they are destroyed first.
 */
#include "hdrutil/stretch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "image/image.h"
#include "support/test_arena.h"

namespace {

// The codes have the top bit set and so are negative as int32_t. Each has one low bit of its own,
// which lets a test mask for kNoMemory.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);
constexpr int32_t kNoMemory = static_cast<int32_t>(0x80000004u);

// Per-pixel closed form of the enlargement, with clamped src indices.
uint8_t modelPixel(TestImage& src, int32_t k, int32_t x, int32_t y) {
    const int32_t c = k / 2;
    // With an even factor a src pixel lies halfway between two dst pixels, hence the extra half
    // step; with an odd factor offset 0 falls exactly on it.
    const int32_t e = (k % 2 == 0) ? 1 : 0;
    // Finds the src cell and the offset inside it. The first c positions lie before the first src
    // pixel and belong to cell -1, chosen explicitly because C++ division would truncate -1 / 5 to
    // 0. With k = 5, v = 1 gives d = -1, cell -1 and offset 4.
    auto cell = [&](int32_t v, int32_t* idx, int32_t* off) {
        int32_t d = v - c;
        int32_t I = d >= 0 ? d / k : -1;
        *idx = I;
        *off = d - I * k;
    };
    int32_t I, t, J, s;
    cell(x, &I, &t);
    cell(y, &J, &s);
    auto cl = [](int32_t v, int32_t n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
    // ex and ey count in steps of 1 / 2k from the upper left pixel of the cell, so the four
    // weights add up to (2k)^2. With k = 2, x = 2 has offset 1 and ex = 3: between 10 and 30 that
    // gives (1 * 10 + 3 * 30) / 4 = 25.
    const int64_t ex = 2 * t + e, ey = 2 * s + e, k2 = 2 * k;
    // In cell -1 and in cells past the last src pixel, clamping makes both neighbours the same
    // border pixel, so the weights no longer matter in that direction.
    const int64_t a = src.at(cl(I, src.width()), cl(J, src.height()));
    const int64_t b = src.at(cl(I + 1, src.width()), cl(J, src.height()));
    const int64_t cc = src.at(cl(I, src.width()), cl(J + 1, src.height()));
    const int64_t d = src.at(cl(I + 1, src.width()), cl(J + 1, src.height()));
    const uint64_t V = static_cast<uint64_t>((k2 - ex) * (k2 - ey) * a + ex * (k2 - ey) * b + (k2 - ex) * ey * cc +
                                             ex * ey * d);
    const uint64_t q = 4ull * k * k;
    // R is 2^48 / q rounded up, so multiply, add half and shift stand in for a rounded division by
    // q. V is at most 255 * q, which keeps the product around 2^56 at most and within 64 bits.
    const uint64_t R = (q + (1ull << 48) - 1) / q;
    return static_cast<uint8_t>((V * R + (1ull << 47)) >> 48);
}

// Lists the pixels row by row, the order in which pixels() is compared with it.
std::vector<uint8_t> model(TestImage& src, int32_t k, int32_t W, int32_t H) {
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) v.push_back(modelPixel(src, k, x, y));
    return v;
}

TEST(HdrUtilStretch, RefusesBadArgumentsInOrder) {
    TestArena arena(1 << 16);
    TestImage dst(arena.heap(), 8, 8), src(arena.heap(), 4, 4), small(arena.heap(), 3, 8);
    TestImage dst32(arena.heap(), 8, 8, 57), src32(arena.heap(), 4, 4, 57), empty(arena.heap(), 0, 0);
    zul_plix::Image noPlane = *src.get();
    noPlane.plane0 = nullptr;
    struct Case {
        const char* what;
        zul_plix::Image* d;
        const zul_plix::Image* s;
        int32_t k;
        int32_t expected;
    } cases[] = {
        {"no dst", nullptr, src.get(), 2, kInvalid},
        {"no dst, no src", nullptr, nullptr, 2, kInvalid},
        {"no src", dst.get(), nullptr, 2, kInvalid},
        {"factor 0", dst.get(), src.get(), 0, kInvalid},
        {"negative factor", dst.get(), src.get(), -3, kInvalid},
        {"factor above 1450", dst.get(), src.get(), 1451, kInvalid},
        {"formats differ", dst.get(), src32.get(), 2, kInvalid},
        {"formats differ, bad factor first", dst32.get(), src.get(), 0, kInvalid},
        {"INT32 on both", dst32.get(), src32.get(), 2, kUnsupported},
        {"src without plane", dst.get(), &noPlane, 2, kInvalid},
        {"src is dst", dst.get(), dst.get(), 2, kInvalid},
        {"empty src", dst.get(), empty.get(), 2, kInvalid},
        {"copy from a narrower src", dst.get(), small.get(), 1, kInvalid},
        {"valid", dst.get(), src.get(), 2, 0},
        {"largest factor", dst.get(), src.get(), 1450, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zul_plix_HDRUtil_stretch(nullptr, c.d, c.s, c.k), c.expected) << c.what;
    }
    EXPECT_TRUE(dst.paddingIntact());
}

TEST(HdrUtilStretch, PartialChecksItsSliceArguments) {
    TestArena arena(1 << 16);
    TestImage dst(arena.heap(), 8, 8), src(arena.heap(), 4, 4), dst32(arena.heap(), 8, 8, 57),
        src32(arena.heap(), 4, 4, 57);
    EXPECT_EQ(zul_plix_HDRUtil_stretch_partial(nullptr, src.get(), 2, 0, 1), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_stretch_partial(dst.get(), nullptr, 2, 0, 1), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_stretch_partial(dst.get(), src.get(), 0, 0, 1), kInvalid);
    // A count of 0, a negative index and an index equal to the count are refused; index 1 of 2 at
    // the end is the last valid slice.
    EXPECT_EQ(zul_plix_HDRUtil_stretch_partial(dst.get(), src.get(), 2, 0, 0), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_stretch_partial(dst.get(), src.get(), 2, -1, 2), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_stretch_partial(dst.get(), src.get(), 2, 2, 2), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_stretch_partial(dst.get(), src32.get(), 2, 0, 1), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_stretch_partial(dst32.get(), src32.get(), 2, 0, 1), kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtil_stretch_partial(dst.get(), src.get(), 2, 1, 2), 0);
}

TEST(HdrUtilStretch, HandCheckedSmallFixtures) {
    TestArena arena(1 << 16);
    {  // factor 2, two pixels: quarter steps
        TestImage src(arena.heap(), 2, 1), dst(arena.heap(), 4, 2);
        src.at(0, 0) = 10;
        src.at(1, 0) = 30;
        ASSERT_EQ(zul_plix_HDRUtil_stretch(nullptr, dst.get(), src.get(), 2), 0);
        // The src has one row, so both dst rows repeat the same four values. The outer pixels lie
        // in the border bands and keep 10 and 30 unchanged.
        EXPECT_EQ(dst.pixels(), (std::vector<uint8_t>{10, 15, 25, 30, 10, 15, 25, 30}));
        EXPECT_TRUE(dst.paddingIntact());
    }
    {  // factor 3: every third pixel lands on a src pixel
        TestImage src(arena.heap(), 2, 1), dst(arena.heap(), 6, 1);
        src.at(0, 0) = 0;
        src.at(1, 0) = 90;
        ASSERT_EQ(zul_plix_HDRUtil_stretch(nullptr, dst.get(), src.get(), 3), 0);
        // c = 1, so x = 1 has offset 0 and shows src pixel 0, and x = 4 shows src pixel 1. In
        // between, x = 2 has ex = 2 of 6 and gives 90 / 3 = 30.
        EXPECT_EQ(dst.pixels(), (std::vector<uint8_t>{0, 0, 30, 60, 90, 90}));
    }
    {  // factor 2 of a 3 x 3 image into 5 x 5 and 6 x 6 (bands on every side)
        TestImage src(arena.heap(), 3, 3);
        const uint8_t v[9] = {0, 16, 32, 64, 80, 96, 128, 144, 160};
        src.fill([&](int x, int y) { return v[y * 3 + x]; });
        TestImage d5(arena.heap(), 5, 5), d6(arena.heap(), 6, 6);
        ASSERT_EQ(zul_plix_HDRUtil_stretch(nullptr, d5.get(), src.get(), 2), 0);
        ASSERT_EQ(zul_plix_HDRUtil_stretch(nullptr, d6.get(), src.get(), 2), 0);
        // (9a + 3b + 3c + d + 8) >> 4 of the first cell: (0 + 48 + 192 + 80 + 8) >> 4 = 20
        EXPECT_EQ(d5.at(1, 1), 20);
        EXPECT_EQ(d5.at(0, 0), 0);   // corner band repeats src(0, 0)
        EXPECT_EQ(d5.at(0, 1), 16);  // (3 * 0 + 64 + 8) >> 2 over a column band: 16
        EXPECT_EQ(d6.at(5, 5), 160);
        // Column 5 lies past the last src column, so only the vertical step is left: three parts
        // of 32 and one part of 96 make 48.
        EXPECT_EQ(d6.at(5, 1), (3 * 32 + 96 + 2) / 4);
        EXPECT_EQ(d5.pixels(), model(src, 2, 5, 5));
        EXPECT_EQ(d6.pixels(), model(src, 2, 6, 6));
        EXPECT_TRUE(d5.paddingIntact());
        EXPECT_TRUE(d6.paddingIntact());
    }
}

TEST(HdrUtilStretch, FactorOneCopiesOnlyTheDstWidth) {
    TestArena arena(1 << 16);
    // The src is larger in both directions, so the copy must stop at the dst size and leave the
    // dst padding alone.
    TestImage src(arena.heap(), 7, 4), dst(arena.heap(), 5, 3);
    src.fill([](int x, int y) { return patternByte(x, y); });
    ASSERT_EQ(zul_plix_HDRUtil_stretch(nullptr, dst.get(), src.get(), 1), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.at(x, y), src.at(x, y));
    EXPECT_TRUE(dst.paddingIntact());
}

// From factor 533 on the rounded reciprocal is one above the exact quotient
// for a few numerators; the result must follow the reciprocal. Cell (0, 0) of
// factor 548 at offsets (505, 529) over (232, 232; 232, 255) has the numerator
// 303307039: (V + 2k^2) / 4k^2 = 252, but (V * R + 2^47) >> 48 = 253.
TEST(HdrUtilStretch, LargeFactorsRoundThroughTheReciprocal) {
    TestArena arena(1 << 16);
    TestImage src(arena.heap(), 2, 2);
    src.fill([](int x, int y) { return (x == 1 && y == 1) ? 255 : 232; });
    const int32_t k = 548, c = k / 2;
    // Inner cell path (one whole inner cell) and border band path.
    for (int32_t size : {2 * k - c + 0, 780}) {
        TestImage dst(arena.heap(), size, size + 24);
        ASSERT_EQ(zul_plix_HDRUtil_stretch(nullptr, dst.get(), src.get(), k), 0);
        // V + 2k^2 is 303907647, one short of 253 * 4k^2 = 303907648, so exact division stays at
        // 252. R is rounded up, and that small excess carries the product over the edge.
        EXPECT_EQ(dst.at(c + 505, c + 529), 253) << size;
        EXPECT_EQ(dst.pixels(), model(src, k, size, size + 24)) << size;
    }
}

TEST(HdrUtilStretch, MatchesTheClosedFormForManyFactorsAndSizes) {
    TestArena arena(1 << 18);
    struct Case {
        int32_t k, w, h, W, H;
    } cases[] = {
        {2, 5, 4, 10, 8}, {2, 5, 4, 9, 7},    {2, 1, 1, 3, 2},    {3, 4, 3, 12, 9},  {3, 4, 3, 11, 10},
        {4, 3, 3, 12, 12}, {4, 3, 3, 15, 14}, {5, 3, 2, 15, 10},  {7, 2, 3, 13, 21}, {8, 3, 2, 24, 16},
        {16, 2, 2, 32, 40}, {33, 2, 2, 66, 50}, {6, 1, 1, 6, 6},  {12, 2, 2, 1, 1},  {4, 6, 5, 3, 2},
    };
    for (const Case& c : cases) {
        TestImage src(arena.heap(), c.w, c.h), dst(arena.heap(), c.W, c.H);
        src.fill([](int x, int y) { return patternByte(x, y, 7); });
        ASSERT_EQ(zul_plix_HDRUtil_stretch(nullptr, dst.get(), src.get(), c.k), 0);
        EXPECT_EQ(dst.pixels(), model(src, c.k, c.W, c.H)) << "k " << c.k << " dst " << c.W << "x" << c.H;
        EXPECT_TRUE(dst.paddingIntact());
    }
}

TEST(HdrUtilStretch, ConstantStaysConstant) {
    TestArena arena(1 << 16);
    for (int32_t k : {2, 3, 4, 5, 9, 64}) {
        TestImage src(arena.heap(), 3, 2), dst(arena.heap(), 3 * k, 2 * k);
        src.fill([](int, int) { return 201; });
        ASSERT_EQ(zul_plix_HDRUtil_stretch(nullptr, dst.get(), src.get(), k), 0);
        // The dst has 3k * 2k = 6k^2 pixels. The weights add up to 4k^2 for every pixel, so V =
        // 201 * 4k^2 and the rounding must return 201, also where 4k^2 is no power of two.
        EXPECT_EQ(dst.pixels(), std::vector<uint8_t>(static_cast<size_t>(6 * k * k), 201)) << k;
    }
}

TEST(HdrUtilStretch, DstBeyondTheReachKeepsItsPixels) {
    TestArena arena(1 << 16);
    TestImage src(arena.heap(), 2, 2), dst(arena.heap(), 12, 12);
    src.fill([](int x, int y) { return 10 * (x + 2 * y) + 5; });
    // 7 is none of the src values 5, 15, 25 and 35, so it marks rows the call has left alone.
    dst.fill([](int, int) { return 7; });
    // Reach with k = 2: (w + 1) * k + k / 2 = 7 columns and rows.
    ASSERT_EQ(zul_plix_HDRUtil_stretch(nullptr, dst.get(), src.get(), 2), 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            if (x < 7 && y < 7) {
                EXPECT_EQ(dst.at(x, y), modelPixel(src, 2, x, y)) << x << "," << y;
            } else if (y >= 7) {
                // Rows from 7 on must keep the fill over their full width. Columns from 7 on in
                // the rows above are not compared, so the test settles nothing about them.
                EXPECT_EQ(dst.at(x, y), 7) << x << "," << y;
            }
        }
}

TEST(HdrUtilStretch, SameBytesInlineSlicedAndOnTheExecutor) {
    TestArena arena(1 << 20);
    for (int32_t k : {1, 2, 3, 4, 6}) {
        const int32_t w = 41, h = 101;  // 100 rows or more for every factor: the forked path
        TestImage src(arena.heap(), w, h);
        src.fill([](int x, int y) { return patternByte(x, y, 3); });
        // One column less and one row more than the exact multiple make the right edge stop early
        // and the last row run further into the bottom border band. The copy keeps the src size,
        // as it can't read past the src.
        const int32_t W = (k == 1) ? w : w * k - 1, H = (k == 1) ? h : h * k + 1;
        TestImage ref(arena.heap(), W, H);
        // The inline run is the reference for the slices and the executor runs, so it is compared
        // with the closed form first.
        ASSERT_EQ(zul_plix_HDRUtil_stretch(nullptr, ref.get(), src.get(), k), 0);
        if (k > 1) {
            EXPECT_EQ(ref.pixels(), model(src, k, W, H)) << k;
        }
        {  // slices run one by one
            TestImage part(arena.heap(), W, H);
            // Runs the slices in the caller's thread, which shows that they fit together without
            // gap and without help from an executor.
            for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(zul_plix_HDRUtil_stretch_partial(part.get(), src.get(), k, i, 5), 0);
            EXPECT_EQ(part.pixels(), ref.pixels()) << k;
        }
        for (int32_t workers : workerCounts()) {
            TestExecutor ex(workers);
            TestImage out(arena.heap(), W, H);
            ASSERT_EQ(zul_plix_HDRUtil_stretch(ex.get(), out.get(), src.get(), k), 0) << k << " " << workers;
            EXPECT_EQ(out.pixels(), ref.pixels()) << k << " " << workers;
            EXPECT_TRUE(out.paddingIntact());
        }
    }
}

TEST(HdrUtilStretch, FailedForkJoinsTheForkedSlicesAndReportsTheCode) {
    TestArena arena(1 << 20);
    TestImage src(arena.heap(), 30, 60), out(arena.heap(), 60, 120);
    src.fill([](int x, int y) { return patternByte(x, y); });
    TestExecutor ex(3);  // four slices
    {
        // The block ends the life of fail before the executor is used again below.
        ForkFailure fail(3, kNoMemory);
        const int32_t r = zul_plix_HDRUtil_stretch(ex.get(), out.get(), src.get(), 2);
        // The mask asks that the bits of kNoMemory are present and tolerates further bits in the
        // result.
        EXPECT_EQ(r & kNoMemory, kNoMemory);
        EXPECT_EQ(fail.forks(), 3);
    }
    // Tasks left behind could still write to out after the call has returned, so the count must be
    // back at 0.
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(ex.get()), 0);
    // The executor is still usable afterwards.
    TestImage ref(arena.heap(), 60, 120);
    ASSERT_EQ(zul_plix_HDRUtil_stretch(nullptr, ref.get(), src.get(), 2), 0);
    ASSERT_EQ(zul_plix_HDRUtil_stretch(ex.get(), out.get(), src.get(), 2), 0);
    EXPECT_EQ(out.pixels(), ref.pixels());
}

}  // namespace

namespace {

// The parallel threshold is tested on the enlarged image: 99 rows run in the
// caller's thread (no fork is attempted), 100 rows fork.
TEST(HdrUtilStretch, ForksFromOneHundredDstRows) {
    TestArena arena(1 << 18);
    TestImage src(arena.heap(), 20, 50);
    src.fill([](int x, int y) { return patternByte(x, y); });
    TestExecutor ex(1);
    for (int32_t rows : {99, 100}) {
        TestImage dst(arena.heap(), 40, rows);
        // The forced failure serves as a probe: a run that stays in the caller's thread never
        // meets it and returns 0, while a run that forks reports the code. It is created anew for
        // each size, so the count starts afresh.
        ForkFailure fail(1, kNoMemory);
        const int32_t r = zul_plix_HDRUtil_stretch(ex.get(), dst.get(), src.get(), 2);
        EXPECT_EQ(r, rows == 99 ? 0 : kNoMemory) << rows;
        EXPECT_EQ(fail.forks(), rows == 99 ? 0 : 1) << rows;
    }
}

}  // namespace

namespace {

// The executor's arena refuses the task of the k-th fork: the slices already
// forked are joined, the code is reported, and the next call is clean.
TEST(HdrUtilStretch, ExhaustedExecutorArenaAtEachFork) {
    TestArena arena(1 << 18);
    TestImage src(arena.heap(), 30, 60), ref(arena.heap(), 60, 120);
    src.fill([](int x, int y) { return patternByte(x, y, 12); });
    ASSERT_EQ(zul_plix_HDRUtil_stretch(nullptr, ref.get(), src.get(), 2), 0);
    TestExecutor ex(3);
    // With a fork for each of the four slices, k can run from 1 to 4 and hit every one of them.
    ex.forkEverySlice();
    for (uint32_t k = 1; k <= 4; ++k) {
        TestImage out(arena.heap(), 60, 120);
        // The refusal concerns the executor's arena alone; the images come from the other arena
        // and are not touched by it.
        ex.arena().failAt(k);
        EXPECT_EQ(zul_plix_HDRUtil_stretch(ex.get(), out.get(), src.get(), 2), kNoMemory) << k;
        // Lifts the refusal, so that the retry on the same executor must succeed and fill out
        // completely, whatever the failed run had already written there.
        ex.arena().failAt(0);
        ASSERT_EQ(zul_plix_HDRUtil_stretch(ex.get(), out.get(), src.get(), 2), 0) << k;
        EXPECT_EQ(out.pixels(), ref.pixels()) << k;
    }
}

}  // namespace
