// Mean luma over the VDC sample points: the worked points, formats, Bayer
// greens, refusals and the array form on real executors.
#include "hdrutil/vdc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "yuv_test_frame.h"

namespace {

// Both codes have the top bit set and are negative as int32_t, hence the cast from the unsigned
// literal.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

TEST(HDRUtilGetAvgY, SamplePoints) {
    zul_plix::hdrutil::VdcPoints p;
    zul_plix::hdrutil::vdcPointsInit(&p, 640, 480);
    // x follows the base 3 fractions 1/3, 2/3, 1/9 of 640 and y the base 2 fractions 1/2, 1/4, 3/4
    // of 480, cut to whole pixels: 2/3 of 640 is 426.67 and gives 426.
    const int32_t want[][2] = {{213, 240}, {426, 120}, {71, 360}};
    for (auto& w : want) {
        int32_t x, y;
        zul_plix::hdrutil::vdcPointsNext(&p, &x, &y);
        EXPECT_EQ(x, w[0]);
        EXPECT_EQ(y, w[1]);
    }
    // With the sides exchanged the axes change roles: base 3 stays with the longer side, now y, so
    // the first point is (480 / 2, 640 / 3) = (240, 213).
    zul_plix::hdrutil::vdcPointsInit(&p, 480, 640);
    int32_t x, y;
    zul_plix::hdrutil::vdcPointsNext(&p, &x, &y);
    EXPECT_EQ(x, 240);
    EXPECT_EQ(y, 213);
}

TEST(HDRUtilGetAvgY, MeansOfFormats) {
    TestArena arena(1 << 16);
    int32_t avg = 0;
    // One sample reads the first point only.
    TestImage land(arena.heap(), 640, 480), port(arena.heap(), 480, 640);
    // Only the expected first point holds 77, so a single sample taken anywhere else would return
    // 5.
    land.fill([](int x, int y) { return x == 213 && y == 240 ? 77 : 5; });
    port.fill([](int x, int y) { return x == 240 && y == 213 ? 66 : 5; });
    ASSERT_EQ(zul_plix_HDRUtil_getAvgY(&avg, land.get(), 1), 0);
    EXPECT_EQ(avg, 77);
    ASSERT_EQ(zul_plix_HDRUtil_getAvgY(&avg, port.get(), 1), 0);
    EXPECT_EQ(avg, 66);
    TestImage one(arena.heap(), 1, 1);
    one.at(0, 0) = 201;
    // All 500 samples fall on the only pixel, so the mean is that pixel whatever the count.
    ASSERT_EQ(zul_plix_HDRUtil_getAvgY(&avg, one.get(), 500), 0);
    EXPECT_EQ(avg, 201);
    // Luma bytes of every layout: luma 10 and chroma 200 give 10; rounding half up.
    for (int32_t f : {15, 16, 19, 20, 24, 25, 26, 27, 28}) {
        YuvFrame fr(arena.heap(), 30, 20, f);
        // These layouts interleave luma and chroma in plane 0, so the byte column decides which is
        // which: luma sits on even bytes for 15 and 16, on odd bytes for 19 and 20. In the other
        // layouts the whole of plane 0 is luma.
        const bool packed = f == 15 || f == 16 || f == 19 || f == 20;
        const int lumaParity = (f == 19 || f == 20) ? 1 : 0;
        fr.fill([&](int p, int x, int) { return p == 0 && (!packed || (x & 1) == lumaParity) ? 10 : 200; });
        // Three chroma bytes among the 1000 samples would already lift the mean to 10.57, which
        // rounds to 11.
        ASSERT_EQ(zul_plix_HDRUtil_getAvgY(&avg, fr.get(), 1000), 0) << f;
        EXPECT_EQ(avg, 10) << f;
    }
}

// RGGB: the second point (426, 120) is red and reads the green at (427, 120).
TEST(HDRUtilGetAvgY, BayerGreens) {
    TestArena arena(1 << 16);
    YuvFrame rggb(arena.heap(), 640, 480, 36);
    // The first point (213, 240) reads 0, so the mean of two samples is (0 + 200) / 2 = 100.
    // Taking the red value 50 at the second point would give 25 instead.
    rggb.fill([](int, int x, int y) { return x == 427 && y == 120 ? 200 : (x == 426 && y == 120 ? 50 : 0); });
    int32_t avg = 0;
    ASSERT_EQ(zul_plix_HDRUtil_getAvgY(&avg, rggb.get(), 2), 0);
    EXPECT_EQ(avg, 100);
    // Every Bayer order reads only greens.
    for (int32_t f : {36, 37, 38, 39}) {
        // Greens lie where x + y is odd in formats 36 and 39, and where it is even in 37 and 38.
        // The low bit of x ^ y is that parity.
        const int parity = (f == 36 || f == 39) ? 1 : 0;
        YuvFrame b(arena.heap(), 64, 48, f);
        b.fill([parity](int, int x, int y) { return ((x ^ y) & 1) == parity ? 90 : 250; });
        ASSERT_EQ(zul_plix_HDRUtil_getAvgY(&avg, b.get(), 3000), 0);
        EXPECT_EQ(avg, 90) << f;
    }
    // An odd width never reads past the row.
    YuvFrame odd(arena.heap(), 7, 6, 36);
    // In the last column, x = 6, even rows hold no green, and the right neighbour used in the case
    // above would be column 7, outside the width. The mean must still be that of greens alone.
    odd.fill([](int, int x, int y) { return ((x ^ y) & 1) == 1 ? 30 : 250; });
    ASSERT_EQ(zul_plix_HDRUtil_getAvgY(&avg, odd.get(), 5000), 0);
    EXPECT_EQ(avg, 30);
}

// The rounded mean at the largest count: a sum of 2^32 - 1 (every sample
// 255) gives 255, the half added to it does not wrap the mean to 0.
TEST(HDRUtilGetAvgY, RoundedMeanOfTheLargestCount) {
    using zul_plix::hdrutil::kMaxByteSumCount;
    using zul_plix::hdrutil::roundedByteMean;
    // The largest count is 16843009, since 16843009 * 255 is exactly 2^32 - 1; adding half the
    // count to that sum in 32 bits would wrap.
    EXPECT_EQ(roundedByteMean(0xFFFFFFFFu, kMaxByteSumCount), 255u);
    // Half the count is 8421504.5. Taking 8421504 off the full sum leaves the mean just above
    // 254.5, which rounds to 255; one more takes it just below, which gives 254.
    EXPECT_EQ(roundedByteMean(0xFFFFFFFFu - 8421504u, kMaxByteSumCount), 255u);
    EXPECT_EQ(roundedByteMean(0xFFFFFFFFu - 8421505u, kMaxByteSumCount), 254u);
    // 255 / 2 is 127.5 and goes up to 128, so ties round upwards; 254 / 2 is exact and must stay
    // 127.
    EXPECT_EQ(roundedByteMean(255u, 2), 128u);
    EXPECT_EQ(roundedByteMean(254u, 2), 127u);
}

TEST(HDRUtilGetAvgY, Refusals) {
    TestArena arena(1 << 16);
    TestImage img(arena.heap(), 8, 8), empty(arena.heap(), 0, 8);
    YuvFrame f17(arena.heap(), 8, 8, 17), i32(arena.heap(), 8, 8, 57);
    // The altered records are copies that share the pixels of img, so each differs from an
    // accepted image in one field only.
    zul_plix::Image none = *img.get();
    none.format = 255;
    zul_plix::Image noPixels = *img.get();
    noPixels.plane0 = nullptr;
    // A marker no mean can equal: it shows that calls refused with kInvalid leave the output
    // alone.
    int32_t avg = 1234;
    EXPECT_EQ(zul_plix_HDRUtil_getAvgY(nullptr, img.get(), 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgY(&avg, nullptr, 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgY(&avg, img.get(), 0), kInvalid);
    // One above the largest count: 16843010 * 255 no longer fits 32 bits.
    EXPECT_EQ(zul_plix_HDRUtil_getAvgY(&avg, img.get(), 16843010), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgY(&avg, empty.get(), 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgY(&avg, &none, 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgY(&avg, &noPixels, 10), kInvalid);
    EXPECT_EQ(avg, 1234);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgY(&avg, f17.get(), 10), kUnsupported);
    // An unsupported format, unlike an invalid argument, does write the output: -1. The variable
    // is set to 0 again before the next call so that its -1 is seen to be written anew.
    EXPECT_EQ(avg, -1);
    avg = 0;
    EXPECT_EQ(zul_plix_HDRUtil_getAvgY(&avg, i32.get(), 10), kUnsupported);
    EXPECT_EQ(avg, -1);
}

TEST(HDRUtilGetAvgYs, ArrayOnEveryWorkerCount) {
    TestArena arena(1 << 18);
    TestImage a(arena.heap(), 50, 30), b(arena.heap(), 30, 50), c(arena.heap(), 9, 9);
    YuvFrame bad(arena.heap(), 9, 9, 17);
    a.fill([](int x, int y) { return patternByte(x, y, 1); });
    b.fill([](int, int) { return 17; });
    c.fill([](int, int) { return 250; });
    // The first mean comes from the single-image call, so the array form is held to the same
    // result; the other two images are uniform, and their means are their fill values.
    int32_t want[3];
    ASSERT_EQ(zul_plix_HDRUtil_getAvgY(&want[0], a.get(), 700), 0);
    want[1] = 17;
    want[2] = 250;
    const zul_plix::Image* imgs[3] = {a.get(), b.get(), c.get()};
    const zul_plix::Image* withBad[3] = {a.get(), bad.get(), c.get()};
    for (int32_t workers : workerCounts()) {
        SCOPED_TRACE(testing::Message() << "workers " << workers);
        TestExecutor ex(workers);
        int32_t got[3] = {0, 0, 0};
        ASSERT_EQ(zul_plix_HDRUtil_getAvgYs(ex.get(), got, imgs, 3, 700), 0);
        EXPECT_EQ(std::vector<int32_t>(got, got + 3), std::vector<int32_t>(want, want + 3));
        int32_t partial[3] = {0, 0, 0};
        // The failure of one image becomes the result of the whole call, while its own entry gets
        // -1 and the entry before it keeps its mean.
        EXPECT_EQ(zul_plix_HDRUtil_getAvgYs(ex.get(), partial, withBad, 3, 700), kUnsupported);
        EXPECT_EQ(partial[0], want[0]);
        EXPECT_EQ(partial[1], -1);
        // Without an executor the loop stops at the failing image.
        EXPECT_EQ(partial[2], ex.get() == nullptr ? 0 : 250);
        // A count of 0 is accepted as nothing to do; the negative count below is refused.
        EXPECT_EQ(zul_plix_HDRUtil_getAvgYs(ex.get(), got, imgs, 0, 700), 0);
    }
    int32_t got[3];
    EXPECT_EQ(zul_plix_HDRUtil_getAvgYs(nullptr, nullptr, imgs, 3, 700), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgYs(nullptr, got, nullptr, 3, 700), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgYs(nullptr, got, imgs, -1, 700), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getAvgYs(nullptr, got, imgs, 3, 0), kInvalid);
    // A failing fork is reported after the forked tasks have finished.
    TestExecutor ex(2);
    // The second fork is made to fail with code 2. The check masks the result with that bit, so
    // other bits may be set beside it.
    ForkFailure fail(2, 2);
    int32_t res[3] = {0, 0, 0};
    EXPECT_EQ(zul_plix_HDRUtil_getAvgYs(ex.get(), res, imgs, 3, 700) & 2, 2);
    // No further fork is tried once one has failed, though three images were passed.
    EXPECT_EQ(fail.forks(), 2);
    EXPECT_EQ(res[0], want[0]);
}

}  // namespace
