/*
 * Checks the steps that prepare images for coarse-to-fine motion search, and the conversion of
 * motion models between scales. Shrink ratio and level count come from pixel limits, the images
 * are then shrunk, halved, normalised or reduced to local contrast, and the models are rescaled to
 * fit. Most expected values are worked out by hand from the integer arithmetic, so a change of
 * rounding breaks them. Several steps are also run on an executor and must produce the same bytes
 * as the inline run or the formula.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/result.h"
#include "hdrutil/executor_fixture.h"
#include "motion/drevanta_fixture.h"
#include "motion/drevanta_pyramid.h"
#include "support/test_arena.h"

namespace {

using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

TEST(DrevantaPyramid, ShrinkRatioTable) {
    // The result is the largest ratio whose shrunken size is not below the limit, and at least 1.
    // For 4000 x 3000, ratio 12 gives 333 * 250 = 83250 and ratio 13 gives 307 * 230 = 70610,
    // below 76800, so 12 is chosen.
    struct Case {
        int32_t w, h, maxPixels, ratio, code;
    } cases[] = {
        {4000, 3000, 76800, 12, 0},  // 333 x 250
        {640, 480, 76800, 2, 0},     // 320 x 240 is not below the limit
        {100, 100, 76800, 1, 0},     // (w/2)(h/2) below the limit
        {640, 480, -1, 1, r::kInvalidArgument},
        {640, 480, 0, 1, r::kInvalidArgument},  // no ratio exists
    };
    for (const Case& c : cases) {
        int32_t ratio = -7;
        EXPECT_EQ(zul_plix_DrevantaUtil_calcShrinkRatio(&ratio, c.maxPixels, c.w, c.h), c.code) << c.w << " " << c.maxPixels;
        // Refused limits still write a ratio of 1 over the -7.
        EXPECT_EQ(ratio, c.ratio) << c.w << " " << c.maxPixels;
    }
    EXPECT_EQ(zul_plix_DrevantaUtil_calcShrinkRatio(nullptr, 1, 1, 1), r::kInvalidArgument);
}

TEST(DrevantaPyramid, LevelCountTable) {
    // A level counts while its area is not below the minimum, and the next side is side / 2 - 1.
    // 160 x 120 gives 79 x 59 = 4661, then 38 x 28 = 1064, below 1600, so there are two levels. A
    // first image that is already too small gives 0.
    struct Case {
        int32_t w, h, minPixels, levels, code;
    } cases[] = {
        {333, 250, 600, 4, 0},   {320, 240, 600, 4, 0},  {160, 120, 1600, 2, 0},
        {500, 375, 1600, 4, 0},  {1, 1, 2, 0, 0},        {10, 10, 0, -7, r::kInvalidArgument},
        {10, 10, -5, -7, r::kInvalidArgument},
    };
    for (const Case& c : cases) {
        int32_t n = -7;
        EXPECT_EQ(zul_plix_DrevantaUtil_calcResoNum(&n, c.minPixels, c.w, c.h), c.code) << c.w;
        // Unlike the ratio above, the count is left untouched on refused input.
        EXPECT_EQ(n, c.levels) << c.w;
    }
    // 333 x 250 -> 165 x 124 -> 81 x 61 -> 39 x 29; 320 x 240 ends at 38 x 28.
    int32_t w = 333, h = 250;
    for (int i = 0; i < 3; ++i) {
        w = zul_plix::drevanta::nextLevelSide(w);
        h = zul_plix::drevanta::nextLevelSide(h);
    }
    EXPECT_EQ(w, 39);
    EXPECT_EQ(h, 29);
}

TEST(DrevantaPyramid, LocalLumaWorkedValues) {
    TestArena arena(1 << 16);
    Luma a(arena.heap(), 5, 5), b(arena.heap(), 5, 5);
    a.fill([](int x, int y) { return x == 0 && y == 0 ? 90 : 0; });
    ASSERT_EQ(zul_plix_ImageUint8_calcLocalY(&b.img, &a.img), 0);
    EXPECT_EQ(b.at(0, 0), 90 - 10 + 128);  // 3 x 3 corner window, mean 10
    EXPECT_EQ(b.at(2, 2), 128 - 3);        // full window: (2621 * 90) >> 16 = 3
    EXPECT_EQ(b.at(4, 4), 128);
    // Each output needs original neighbours, so running in place must not read values already
    // replaced; b holds the result of the separate run.
    ASSERT_EQ(zul_plix_ImageUint8_calcLocalY(&a.img, &a.img), 0);  // in place
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(a.at(x, y), b.at(x, y));
    // A full window of 255 has the mean 254.
    a.fill([](int, int) { return 255; });
    ASSERT_EQ(zul_plix_ImageUint8_calcLocalY(&b.img, &a.img), 0);
    // The full window multiplies by 2621 / 65536, slightly under 1/25: (2621 * 6375) >> 16 = 254,
    // hence 255 - 254 + 128 = 129. The corner window has the exact mean 255 and gives 128.
    EXPECT_EQ(b.at(2, 2), 129);
    EXPECT_EQ(b.at(0, 0), 128);
    // Sizes must agree.
    Luma c(arena.heap(), 4, 5);
    EXPECT_EQ(zul_plix_ImageUint8_calcLocalY(&c.img, &a.img), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_ImageUint8_calcLocalY(&a.img, nullptr), r::kInvalidArgument);
}

TEST(DrevantaPyramid, HalvingKernelAndParts) {
    TestArena arena(1 << 18);
    Luma src(arena.heap(), 6, 6), dst(arena.heap(), 0, 0);
    src.fill([](int x, int y) { return x + 10 * y; });
    ASSERT_EQ(zul_plix_DrevantaUtil_shrink2ForMvecDetect(&dst.img, &src.img, nullptr), 0);
    ASSERT_EQ(dst.img.width, 2);
    ASSERT_EQ(dst.img.height, 2);
    // Each output reads six pixels of a 4 x 4 window, the two inner ones twice; the weights add up
    // to 8, hence the shift by 3. The sum here is 132, giving 16.
    EXPECT_EQ(dst.at(0, 0), (2 + 13 + 20 + 31 + 2 * (11 + 22)) >> 3);
    // The window moves on by two columns and its pattern is mirrored left to right: 148 >> 3 = 18.
    EXPECT_EQ(dst.at(1, 0), (3 + 12 + 25 + 34 + 2 * (14 + 23)) >> 3);
    // Four parts on an executor give the same bytes.
    Luma big(arena.heap(), 90, 101), one(arena.heap(), 0, 0), four(arena.heap(), 0, 0);
    big.fill([](int x, int y) { return (x * 37 + y * 91 + x * y) & 255; });
    TestExecutor ex(3);
    ASSERT_EQ(zul_plix_DrevantaUtil_shrink2ForMvecDetect(&one.img, &big.img, nullptr), 0);
    ASSERT_EQ(zul_plix_DrevantaUtil_shrink2ForMvecDetect(&four.img, &big.img, ex.get()), 0);
    ASSERT_EQ(four.img.height, 49);
    for (int y = 0; y < 49; ++y)
        for (int x = 0; x < 44; ++x) ASSERT_EQ(one.at(x, y), four.at(x, y));
    Luma i32(arena.heap(), 8, 8, zul_plix::kImageFormat_INT32);
    EXPECT_EQ(zul_plix_DrevantaUtil_shrink2ForMvecDetect(&dst.img, &i32.img, nullptr), r::kInvalidArgument);
}

TEST(DrevantaPyramid, ShrinkImageRatios) {
    TestArena arena(1 << 20);
    Luma src(arena.heap(), 48, 40);
    src.fill([](int x, int y) { return (x * 13 + y * 7 + (x * y) % 11) & 255; });
    const int32_t rect[4] = {4, 2, 44, 38};
    TestExecutor ex(3);
    for (int32_t f = 1; f <= 6; ++f) {
        Luma a(arena.heap(), 40 / f, 36 / f), b(arena.heap(), 40 / f, 36 / f);
        ASSERT_EQ(zul_plix_DrevantaUtil_shrinkImage(&b.img, &src.img, rect, f * 32768, ex.get()), 0) << f;
        if (f <= 4) {
            ASSERT_EQ(zul_plix_DrevantaUtil_shrinkImage(&a.img, &src.img, rect, f * 32768, nullptr), 0) << f;
        }
        for (int y = 0; y < b.img.height; ++y) {
            for (int x = 0; x < b.img.width; ++x) {
                auto Y = [&](int c, int rr) { return src.at(4 + f * x + c, 2 + f * y + rr); };
                // Ratios 2 to 4 sample a few pixels instead of averaging the block: two on a
                // diagonal for 2, the corners of a 3 x 3 square for 3 and 4. From 5 on the whole
                // block is summed.
                int32_t expect;
                if (f == 1) expect = Y(0, 0);
                else if (f == 2) expect = (Y(0, 0) + Y(1, 1)) >> 1;
                else if (f <= 4) expect = (Y(0, 0) + Y(2, 0) + Y(0, 2) + Y(2, 2)) >> 2;
                else {
                    uint32_t s = 0;
                    for (int rr = 0; rr < f; ++rr)
                        for (int c = 0; c < f; ++c) s += Y(c, rr);
                    // Multiplies by a truncated reciprocal, and the product just fits 32 bits. For
                    // f = 5 and a white block, 167772 * 6375 * 4 = 4278186000, which shifts down
                    // to 254, not 255.
                    expect = static_cast<int32_t>(((0x400000u / (f * f)) * s * 4u) >> 24);
                }
                ASSERT_EQ(b.at(x, y), expect) << f << " " << x << " " << y;
                if (f <= 4) {
                    ASSERT_EQ(a.at(x, y), expect) << f;
                }
            }
        }
    }
    // 1.5 source pixels per destination pixel: nearest sample.
    Luma c(arena.heap(), 20, 10);
    ASSERT_EQ(zul_plix_DrevantaUtil_shrinkImage(&c.img, &src.img, rect, 49152, nullptr), 0);
    // Source offsets are cut, not rounded: column 1 gives 1.5, so 4 + 1 = 5. In the next check row
    // 3 gives 4.5, so 2 + 4 = 6.
    EXPECT_EQ(c.at(1, 0), src.at(5, 2));
    EXPECT_EQ(c.at(2, 3), src.at(7, 6));
    // Refusals: a region outside the frame, a too large destination, no scale.
    const int32_t outside[4] = {0, 0, 49, 40};
    EXPECT_EQ(zul_plix_DrevantaUtil_shrinkImage(&c.img, &src.img, outside, 32768, nullptr), r::kInvalidArgument);
    // 21 columns at ratio 2 need 42 source columns, but the region has 40.
    Luma d(arena.heap(), 21, 10);
    EXPECT_EQ(zul_plix_DrevantaUtil_shrinkImage(&d.img, &src.img, rect, 2 * 32768, ex.get()), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_DrevantaUtil_shrinkImage(&c.img, &src.img, rect, 0, nullptr), r::kInvalidArgument);
}

TEST(DrevantaPyramid, NormaliseWorkedValues) {
    TestArena arena(1 << 16);
    Luma a(arena.heap(), 2, 1), b(arena.heap(), 0, 0);
    a.at(0, 0) = 100;
    a.at(1, 0) = 140;
    int32_t mean = 0, dev = 0;
    // mean 120, deviation 20, step 819: (128 * 819 * -20) >> 15 = -64 (floor).
    ASSERT_EQ(zul_plix_DrevantaUtil_normalizeImage(&b.img, &a.img, &mean, &dev, 16, nullptr), 0);
    EXPECT_EQ(mean, 120);
    EXPECT_EQ(dev, 20);
    EXPECT_EQ(b.at(0, 0), 64);
    // The same product with +20 is 63.98 and floors to 63, so the two results are not symmetric
    // about 128.
    EXPECT_EQ(b.at(1, 0), 191);
    // The deviation floor.
    ASSERT_EQ(zul_plix_DrevantaUtil_normalizeImage(&a.img, &a.img, &mean, &dev, 40, nullptr), 0);
    // The deviation reported is the one used, 40, not the measured 20.
    EXPECT_EQ(dev, 40);
    EXPECT_EQ(a.at(0, 0), 96);  // (128 * 409 * -20) >> 15 = -32
    // Normalising allocates even in place. The null mean and deviation pointers are not what is
    // refused here.
    arena.failAt(1);
    EXPECT_EQ(zul_plix_DrevantaUtil_normalizeImage(&a.img, &a.img, nullptr, nullptr, 16, nullptr), r::kOutOfMemory);
}

TEST(DrevantaPyramid, ModelConversions) {
    Mvec8Real m;
    zul_plix_Mvec8Real_setIdentity(&m);
    m.h[2] = 1;  // one level-0 pixel to the right
    Mvec8Real f;
    const int32_t origin[2] = {10, 20};
    ASSERT_EQ(zul_plix_DrevantaUtil_similarTransform(&f, &m, origin, 2, 0), 0);
    // One pixel on an image shrunk by 2 is two frame pixels. Models are equal up to a common
    // factor, so entries are compared after dividing by h[8].
    EXPECT_DOUBLE_EQ(f.h[2] / f.h[8], 2.0);
    EXPECT_DOUBLE_EQ(f.h[5] / f.h[8], 0.0);
    EXPECT_DOUBLE_EQ(f.h[0] / f.h[8], 1.0);
    Mvec8Real back;
    ASSERT_EQ(zul_plix_DrevantaUtil_similarTransform(&back, &f, origin, 2, 1), 0);
    EXPECT_NEAR(back.h[2] / back.h[8], 1.0, 1e-15);
    // Level 2 to level 0 multiplies the translation by 4 and divides the
    // perspective terms by 4; the other way round divides.
    Mvec8Real s = m;
    s.h[6] = 0.008;
    Mvec8Real o;
    ASSERT_EQ(zul_plix_DrevantaUtil_scaleMvec(&o, &s, 40, 30, 2, 160, 120, 0, 61.0, 3), 0);
    EXPECT_EQ(o.h[2], 4.0);
    EXPECT_EQ(o.h[6], 0.002);
    ASSERT_EQ(zul_plix_DrevantaUtil_scaleMvec(&o, &s, 160, 120, 0, 40, 30, 2, 61.0, 3), 0);
    EXPECT_EQ(o.h[2], 0.25);
    EXPECT_EQ(o.h[6], 0.032);
    // With both levels at -1 the factor 4 follows from the sizes, 640 / 160.
    ASSERT_EQ(zul_plix_DrevantaUtil_scaleMvec(&o, &s, 160, 120, -1, 640, 480, -1, 61.0, 3), 0);
    EXPECT_EQ(o.h[2], 4.0);
    EXPECT_EQ(zul_plix_DrevantaUtil_scaleMvec(nullptr, &s, 1, 1, 0, 1, 1, 0, 61.0, 3), r::kInvalidArgument);
    // A rotation model of the identity stays the identity (up to scale).
    Mvec8Real id;
    zul_plix_Mvec8Real_setIdentity(&id);
    ASSERT_EQ(zul_plix_DrevantaUtil_scaleMvec(&o, &id, 160, 120, 0, 80, 60, 1, 61.0, 4), 0);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(o.h[i] / o.h[8], id.h[i], 1e-12) << i;
}

}  // namespace
