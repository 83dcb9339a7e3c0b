// Luma statistics: worked values, sample points, layouts and Bayer greens
// against a reference over the sample points, counts, refusals, the sigma
// table's allocation and the array forms on real executors.
#include "hdrutil/luma_stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "radical_inverse.h"
#include "yuv_test_frame.h"

namespace {

// The literal does not fit a signed 32-bit int and is unsigned, so the cast turns it into the
// negative int32_t that the status comparisons below expect.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

// Sample k (from 1) of a w x h image.
void samplePoint(int32_t w, int32_t h, uint32_t k, int32_t* x, int32_t* y) {
    // The two inverses serve as integer numerators over 65536 = 2^16 and 59049 = 3^10, and each
    // index wraps at its own period. For k = 1 they are 32768 and 19683, that is 1/2 and 1/3.
    const uint32_t u = radicalInverse(k % 65536, 2, 16), v = radicalInverse(k % 59049, 3, 10);
    // The base-3 sequence goes to the longer side, and a square image takes the else branch. With
    // 100 x 200 and k = 1, x = 32768·100/65536 = 50 and y = 19683·200/59049 = 66 after truncation.
    // The 64-bit products keep the scaling from overflowing.
    if (w < h) {
        *x = static_cast<int32_t>(uint64_t{u} * w / 65536);
        *y = static_cast<int32_t>(uint64_t{v} * h / 59049);
    } else {
        *x = static_cast<int32_t>(uint64_t{v} * w / 59049);
        *y = static_cast<int32_t>(uint64_t{u} * h / 65536);
    }
}
// Floor of the square root, found by counting up. The roots needed here are small, so the linear
// search stays cheap and avoids floating-point rounding. Example: 32513 gives 180, because 180² =
// 32400 and 181² = 32761.
int isqrt(uint64_t v) {
    int r = 0;
    while (uint64_t(r + 1) * (r + 1) <= v) ++r;
    return r;
}
// Expected results for one image; stdev is the spread about the sample mean, sigma the root mean
// square distance from a level the caller gives.
struct Stats {
    int32_t mean, stdev, sigma;
};
// byteOf(x, y): the luma byte the format reads for pixel (x, y).
template <class F>
Stats reference(int32_t w, int32_t h, int32_t n, uint32_t level, F byteOf) {
    // s sums the bytes, q their squares and t the squared distances from level, all in exact
    // integers so that rounding happens only in the final quotients.
    uint64_t s = 0, q = 0, t = 0;
    for (int32_t k = 1; k <= n; ++k) {
        int32_t x, y;
        samplePoint(w, h, k, &x, &y);
        const int p = byteOf(x, y);
        s += p;
        q += uint64_t(p) * p;
        // For a byte below level the difference converts to a huge unsigned value, but the product
        // modulo 2^64 is still the right square: 3 against 77 gives 74² = 5476.
        t += uint64_t(p - int(level)) * (p - int(level));
    }
    // d is the divisor n(n - 1) of the sample variance, so n must be at least 2. For bytes 0 and
    // 255, s = 255, q = 65025 and d = 2: the variance is (2·65025 - 255² + 1)/2 = 32513 and the
    // deviation 180. Adding half the divisor rounds each quotient to nearest before the root is
    // floored.
    const uint64_t un = n, d = un * (un - 1);
    return {int32_t((s + un / 2) / un), isqrt((un * q - s * s + d / 2) / d), isqrt((t + un / 2) / un)};
}

TEST(HDRUtilLumaStats, WorkedValues) {
    TestArena arena(1 << 18);
    int32_t mean = 0, stdev = 0, sigma = 0;
    TestImage flat(arena.heap(), 31, 17);
    flat.fill([](int, int) { return 255; });
    // 5000 samples exceed the 31 x 17 = 527 pixels, so points repeat and still count; a constant
    // image must give the same answer whichever points are taken.
    ASSERT_EQ(zul_plix_HDRUtil_getAvgStdevY(&mean, &stdev, flat.get(), 5000), 0);
    EXPECT_EQ(mean, 255);
    EXPECT_EQ(stdev, 0);
    ASSERT_EQ(zul_plix_HDRUtil_getSigmaY(&sigma, flat.get(), 0, 5000), 0);
    EXPECT_EQ(sigma, 255);
    ASSERT_EQ(zul_plix_HDRUtil_getSigmaY(&sigma, flat.get(), 200, 65000), 0);
    EXPECT_EQ(sigma, 55);
    // 100 x 200: the first samples are (50, 66) and (25, 133).
    TestImage tall(arena.heap(), 100, 200);
    // Only the two expected points hold 0 and 255. A read anywhere else picks up 99 and changes
    // the results.
    tall.fill([](int x, int y) { return x == 25 && y == 133 ? 255 : (x == 50 && y == 66 ? 0 : 99); });
    ASSERT_EQ(zul_plix_HDRUtil_getAvgStdevY(&mean, &stdev, tall.get(), 2), 0);
    // The mean 127.5 rounds up to 128.
    EXPECT_EQ(mean, 128);
    EXPECT_EQ(stdev, 180);
    // One sample is enough here, since the level replaces the mean: the byte 0 at (50, 66) lies 10
    // from level 10.
    ASSERT_EQ(zul_plix_HDRUtil_getSigmaY(&sigma, tall.get(), 10, 1), 0);
    EXPECT_EQ(sigma, 10);
    // 200 x 100: the first sample is (66, 50).
    TestImage wide(arena.heap(), 200, 100);
    // Swapping the axis sequences would miss the single 140 and read 0, giving a sigma of 100
    // instead of 40.
    wide.fill([](int x, int y) { return x == 66 && y == 50 ? 140 : 0; });
    ASSERT_EQ(zul_plix_HDRUtil_getSigmaY(&sigma, wide.get(), 100, 1), 0);
    EXPECT_EQ(sigma, 40);
    EXPECT_TRUE(arena.allReturned());
}

// Both statistics over the same points, each layout reading its luma bytes.
TEST(HDRUtilLumaStats, EveryLayoutAgainstReference) {
    TestArena arena(1 << 20);
    for (int32_t f : {15, 16, 19, 20, 24, 25, 26, 27, 28, 56, 36, 37, 38, 39})
        for (auto wh : {std::pair<int, int>{64, 48}, std::pair<int, int>{33, 70}}) {
            SCOPED_TRACE(testing::Message() << "format " << f << " size " << wh.first << "x" << wh.second);
            YuvFrame fr(arena.heap(), wh.first, wh.second, f);
            fr.fill([](int p, int x, int y) { return patternByte(x, y + 11 * p, 3); });
            const bool packed = f == 15 || f == 16 || f == 19 || f == 20;
            // Offset of the luma byte inside each two-byte pixel: even bytes for 15 and 16, odd
            // bytes for 19 and 20.
            const int off = (f == 19 || f == 20) ? 1 : 0;
            const bool bayer = f >= 36 && f <= 39;
            // A Bayer site is green when (x ^ y) & 1 equals this value.
            const int parity = (f == 36 || f == 39) ? 1 : 0;
            const int32_t w = wh.first;
            auto byteOf = [&](int32_t x, int32_t y) -> int {
                if (packed) return fr.at(0, 2 * x + off, y);
                if (bayer && ((x ^ y) & 1) != parity) {
                    // A site that is not green borrows a horizontal neighbour, which flips the
                    // parity. Where the row parity matches, x is odd and x - 1 exists. Otherwise x
                    // is even and x + 1 can leave an odd width: at w = 33, x = 32 gives 33, so
                    // column 31 is read instead.
                    int32_t c = ((y & 1) == parity) ? x - 1 : x + 1;
                    if (c >= w) c = x - 1;
                    return fr.at(0, c, y);
                }
                return fr.at(0, x, y);
            };
            const Stats want = reference(wh.first, wh.second, 3001, 77, byteOf);
            int32_t mean = 0, stdev = 0, sigma = 0;
            ASSERT_EQ(zul_plix_HDRUtil_getAvgStdevY(&mean, &stdev, fr.get(), 3001), 0);
            ASSERT_EQ(zul_plix_HDRUtil_getSigmaY(&sigma, fr.get(), 77, 3001), 0);
            EXPECT_EQ(mean, want.mean);
            EXPECT_EQ(stdev, want.stdev);
            EXPECT_EQ(sigma, want.sigma);
        }
}

TEST(HDRUtilLumaStats, Refusals) {
    TestArena arena(1 << 16);
    TestImage img(arena.heap(), 8, 8), empty(arena.heap(), 8, 0);
    YuvFrame i32(arena.heap(), 8, 8, 57);
    // Copies of the descriptor are altered so that img itself stays valid for the other calls.
    zul_plix::Image none = *img.get();
    none.format = 255;
    zul_plix::Image noPixels = *img.get();
    noPixels.plane0 = nullptr;
    // The marker 5 tells untouched outputs from written ones: refused arguments leave it in place,
    // while the unsupported format 57 overwrites it with -1.
    int32_t mean = 5, stdev = 5, sigma = 5;
    EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevY(nullptr, &stdev, img.get(), 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevY(&mean, nullptr, img.get(), 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevY(&mean, &stdev, nullptr, 10), kInvalid);
    // One sample would make the divisor n(n - 1) zero, so two is the least count for a deviation.
    EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevY(&mean, &stdev, img.get(), 1), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevY(&mean, &stdev, img.get(), 16843010), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevY(&mean, &stdev, empty.get(), 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevY(&mean, &stdev, &none, 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevY(&mean, &stdev, &noPixels, 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getSigmaY(nullptr, img.get(), 0, 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getSigmaY(&sigma, nullptr, 0, 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getSigmaY(&sigma, img.get(), 256, 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getSigmaY(&sigma, img.get(), 0, 0), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getSigmaY(&sigma, img.get(), 0, 65001), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getSigmaY(&sigma, empty.get(), 0, 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getSigmaY(&sigma, &none, 0, 10), kInvalid);
    EXPECT_EQ(mean, 5);
    EXPECT_EQ(stdev, 5);
    EXPECT_EQ(sigma, 5);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevY(&mean, &stdev, i32.get(), 10), kUnsupported);
    EXPECT_EQ(mean, -1);
    EXPECT_EQ(stdev, -1);
    EXPECT_EQ(zul_plix_HDRUtil_getSigmaY(&sigma, i32.get(), 0, 10), kUnsupported);
    EXPECT_EQ(sigma, -1);
    // The squared-difference table comes from the image's arena.
    sigma = 5;
    // The arguments are valid here, so the failed allocation alone decides the status, and sigma
    // must keep its marker rather than become -1.
    arena.failAt(1);
    EXPECT_EQ(zul_plix_HDRUtil_getSigmaY(&sigma, img.get(), 0, 10), kOutOfMemory);
    EXPECT_EQ(sigma, 5);
    EXPECT_TRUE(arena.allReturned());
}

TEST(HDRUtilLumaStats, ArrayFormsOnEveryWorkerCount) {
    TestArena arena(1 << 18);
    TestImage a(arena.heap(), 40, 30), b(arena.heap(), 30, 40), c(arena.heap(), 5, 5);
    YuvFrame bad(arena.heap(), 5, 5, 57);
    a.fill([](int x, int y) { return patternByte(x, y, 5); });
    b.fill([](int x, int y) { return patternByte(x, y, 6); });
    c.fill([](int, int) { return 3; });
    // The first two images differ in orientation, so both axis assignments of the sample points
    // occur. The constant 3 in the last gives mean 3, deviation 0 and sigma 252 against level 255.
    const zul_plix::Image* imgs[3] = {a.get(), b.get(), c.get()};
    const zul_plix::Image* withBad[3] = {a.get(), bad.get(), c.get()};
    const uint32_t levels[3] = {0, 128, 255};
    int32_t wm[3], ws[3], wsig[3];
    // The single-image calls supply the expected values, so the array forms must match them
    // element by element.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(zul_plix_HDRUtil_getAvgStdevY(&wm[i], &ws[i], imgs[i], 900), 0);
        ASSERT_EQ(zul_plix_HDRUtil_getSigmaY(&wsig[i], imgs[i], levels[i], 900), 0);
    }
    for (int32_t workers : workerCounts()) {
        SCOPED_TRACE(testing::Message() << "workers " << workers);
        TestExecutor ex(workers);
        int32_t m[3] = {}, s[3] = {}, sig[3] = {};
        ASSERT_EQ(zul_plix_HDRUtil_getAvgStdevYs(ex.get(), m, s, imgs, 3, 900), 0);
        ASSERT_EQ(zul_plix_HDRUtil_getSigmaYs(ex.get(), sig, imgs, levels, 3, 900), 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(m[i], wm[i]);
            EXPECT_EQ(s[i], ws[i]);
            EXPECT_EQ(sig[i], wsig[i]);
        }
        int32_t pm[3] = {}, ps[3] = {}, psig[3] = {};
        // The unsupported image sits in the middle to show what happens to the elements on either
        // side of it.
        EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevYs(ex.get(), pm, ps, withBad, 3, 900), kUnsupported);
        EXPECT_EQ(zul_plix_HDRUtil_getSigmaYs(ex.get(), psig, withBad, levels, 3, 900), kUnsupported);
        EXPECT_EQ(pm[1], -1);
        EXPECT_EQ(psig[1], -1);
        // Without an executor the walk stops at the first failure and the last element keeps its
        // initial 0; with one, the last image is still computed.
        EXPECT_EQ(pm[2], ex.get() == nullptr ? 0 : wm[2]);
        EXPECT_EQ(psig[2], ex.get() == nullptr ? 0 : wsig[2]);
        EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevYs(ex.get(), m, s, imgs, 0, 900), 0);
        EXPECT_EQ(zul_plix_HDRUtil_getSigmaYs(ex.get(), sig, imgs, levels, 0, 900), 0);
    }
    int32_t m[3], s[3];
    EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevYs(nullptr, nullptr, s, imgs, 3, 900), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevYs(nullptr, m, s, imgs, -1, 900), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgStdevYs(nullptr, m, s, imgs, 3, 1), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getSigmaYs(nullptr, m, imgs, nullptr, 3, 900), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getSigmaYs(nullptr, m, imgs, levels, 3, 0), kInvalid);
    TestExecutor ex(2);
    {
        ForkFailure fail(3, static_cast<int32_t>(0x80000002u));
        // Only the bits of the injected code are tested, so a status carrying further bits also
        // passes. The hexadecimal literal is unsigned, which makes both sides of the comparison
        // unsigned.
        EXPECT_EQ(zul_plix_HDRUtil_getSigmaYs(ex.get(), m, imgs, levels, 3, 900) & 0x80000002, 0x80000002);
        EXPECT_EQ(fail.forks(), 3);
    }
    // m has no initial values, so this match shows that the first image's result was delivered
    // although the call reported a failure.
    EXPECT_EQ(m[0], wsig[0]);
    EXPECT_TRUE(arena.allReturned());
}

}  // namespace
