/*
 * Checks the luma passes for a separate luma plane against worked values: spike removal, K3 with
 * its residual plane, and K5. Each test fills plane 0, builds a context from threshold, shift and
 * margin, and calls an interior pass on a half-open rectangle or a border pass on the frame around
 * it. Range widths are chosen on purpose, since K3 handles eight columns as a group and leftover
 * columns singly, with different weighting. Residual planes start at zero, so a remaining zero can
 * show where nothing was written.
 */
#include <gtest/gtest.h>

#include "contexts.h"
#include "denoise/passes.h"

using namespace zul_plix;

namespace {

constexpr int32_t kYvu420 = 28;

TEST(DeNoiseLuma, SpikeRemovalTakesTheMeanOfTheMiddleThree) {
    struct Case {
        uint8_t u, l, c, r, b, expected;
    };
    // For 0, 0, 255, 255, 255 one 0 and one 255 are dropped; the rest add up to 510, and (510 *
    // 10922 + 16384) >> 15 = 170. A lone 7 among zeros is itself the highest value, so the result
    // is 0.
    const Case cases[] = {{100, 100, 255, 100, 100, 100}, {10, 20, 30, 40, 50, 30}, {0, 0, 255, 255, 255, 170},
                          {255, 255, 255, 255, 255, 255}, {0, 0, 0, 0, 7, 0}};
    for (const Case& k : cases) {
        TestFrame f(16, 4, kYvu420);
        PassTables t;
        DeNoiseLumaContext ctx = lumaContext(t, f, nullptr, 4, 1, 1);
        TestPlane& y = f.plane[0];
        y.at(0, 5) = k.u;
        y.at(1, 4) = k.l;
        y.at(1, 5) = k.c;
        y.at(1, 6) = k.r;
        y.at(2, 5) = k.b;
        EXPECT_EQ(zul_plix_DeNoiseYPacked_processRemoveSpikeNoise(&ctx, 5, 1, 6, 2), 0);
        EXPECT_EQ(y.at(1, 5), k.expected) << int(k.c);
    }
}

// K3 golden values, for a sample done on its own (range of one) and for a
// whole group of eight.
TEST(DeNoiseLuma, K3ResidualsOfTheWorkedCases) {
    struct Case {
        int32_t T, s;
        uint8_t centre, around;
        uint8_t byte;
        int8_t residual;
    };
    const Case cases[] = {
        {4, 1, 100, 100, 100, -9},  {12, 2, 100, 100, 100, -13}, {4, 1, 100, 200, 100, -2},
        {4, 1, 255, 100, 255, -4},  {4, 1, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        // Width 1 reaches the form for single samples and width 8 the group form; on a flat plane
        // both must leave the same residual.
        for (int32_t width : {1, 8}) {
            TestFrame f(24, 12, kYvu420), r(24, 12, kYvu420);
            PassTables t;
            DeNoiseLumaContext ctx = lumaContext(t, f, &r, k.T, k.s, 5);
            fillPlane(f.plane[0], k.around);
            for (int32_t x = 6; x < 6 + width; ++x) f.plane[0].at(5, x) = k.centre;
            if (k.centre != k.around && width == 8) continue;  // group members would see each other
            EXPECT_EQ(zul_plix_DeNoiseYPacked_processK3(&ctx, 6, 5, 6 + width, 6), 0);
            for (int32_t x = 6; x < 6 + width; ++x) {
                EXPECT_EQ(f.plane[0].at(5, x), k.byte) << int(k.centre) << " w" << width << " x" << x;
                // Residuals are signed but kept in unsigned bytes: -9 is stored as 247, so the
                // byte is cast back before comparing.
                EXPECT_EQ(static_cast<int8_t>(r.plane[0].at(5, x)), k.residual) << int(k.centre) << " x" << x;
            }
        }
    }
}

// A bright sample among dark ones in the group form keeps its value (the
// value is not cut to 16 signed bits).
TEST(DeNoiseLuma, K3GroupKeepsBrightSamples) {
    TestFrame f(24, 12, kYvu420), r(24, 12, kYvu420);
    PassTables t;
    DeNoiseLumaContext ctx = lumaContext(t, f, &r, 4, 1, 5);
    fillPlane(f.plane[0], 100);
    // Both bright samples lie in the one group of columns 6 to 13. They are 155 and 100 away from
    // the rest and 55 from each other, all over the threshold of 4, so neither may be averaged.
    // The residual -4 is the one the single form gives for 255 among 100.
    f.plane[0].at(5, 9) = 255;
    f.plane[0].at(5, 10) = 200;
    zul_plix_DeNoiseYPacked_processK3(&ctx, 6, 5, 14, 6);
    EXPECT_EQ(f.plane[0].at(5, 9), 255);
    EXPECT_EQ(static_cast<int8_t>(r.plane[0].at(5, 9)), -4);
    EXPECT_EQ(f.plane[0].at(5, 10), 200);
}

// A row of 12: the first 8 in the group form (residuals weighted by residual
// distance), the last 4 one at a time (weighted by value distance).
TEST(DeNoiseLuma, K3RowOfTwelveIsOneGroupAndFourSingles) {
    TestFrame f(30, 12, kYvu420), r(30, 12, kYvu420);
    PassTables t;
    DeNoiseLumaContext ctx = lumaContext(t, f, &r, 4, 1, 5);
    fillPlane(f.plane[0], 100);
    for (int32_t x = 0; x < 30; ++x) {
        // Only residuals are raised while the values stay flat. For the group the residual
        // distance of 100 shuts these rows out and leaves the usual -9; for the singles the value
        // distance is 0, so the rows count and lift the result above 40.
        r.plane[0].at(2, x) = 100;  // row y - 3
        r.plane[0].at(7, x) = 100;  // row y + 2
    }
    zul_plix_DeNoiseYPacked_processK3(&ctx, 6, 5, 18, 6);
    for (int32_t x = 6; x < 14; ++x) EXPECT_EQ(static_cast<int8_t>(r.plane[0].at(5, x)), -9) << x;
    for (int32_t x = 14; x < 18; ++x) EXPECT_GT(static_cast<int8_t>(r.plane[0].at(5, x)), 40) << x;
    for (int32_t x = 6; x < 18; ++x) EXPECT_EQ(f.plane[0].at(5, x), 100) << x;
    // The range is half-open, so the residuals just outside it, at columns 5 and 18, must still be
    // zero.
    EXPECT_EQ(r.plane[0].at(5, 5), 0);
    EXPECT_EQ(r.plane[0].at(5, 18), 0);
}

TEST(DeNoiseLuma, K5KeepsFlatAreasExactly) {
    for (int32_t c : {0, 1, 37, 100, 128, 254, 255}) {
        for (int32_t level : {3, 4}) {
            TestFrame f(40, 20, kYvu420);
            PassTables t;
            DeNoiseLumaContext ctx = lumaContext(t, f, nullptr, level == 3 ? 12 : 16, 2, 5);
            fillPlane(f.plane[0], static_cast<uint8_t>(c));
            // The rectangle 5..35 by 5..15 and the border pass with margin 5 together cover the 40
            // x 20 frame, which is why the check can run over all samples.
            zul_plix_DeNoiseYPacked_processK5(&ctx, 5, 5, 35, 15);
            zul_plix_DeNoiseYPacked_processPaddingK5(&ctx);
            for (int32_t y = 0; y < 20; ++y)
                for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(f.plane[0].at(y, x), c) << c << " " << x << "," << y;
        }
    }
}

TEST(DeNoiseLuma, BorderSpikeKeepsTheOuterFrameAndTheInnerRectangle) {
    TestFrame f(50, 44, kYvu420);
    uint32_t seed = 7;
    for (int32_t y = 0; y < 44; ++y)
        for (int32_t x = 0; x < 50; ++x) {
            seed = seed * 1103515245u + 12345u;
            f.plane[0].at(y, x) = static_cast<uint8_t>(seed >> 24);
        }
    TestFrame before(50, 44, kYvu420);
    before.copyFrom(f);
    PassTables t;
    DeNoiseLumaContext ctx = lumaContext(t, f, nullptr, 4, 1, 20);
    EXPECT_EQ(zul_plix_DeNoiseYPacked_processPaddingRemoveSpikeNoise(&ctx), 0);
    int32_t changed = 0;
    for (int32_t y = 0; y < 44; ++y)
        for (int32_t x = 0; x < 50; ++x) {
            const bool outer = y == 0 || x == 0 || y == 43 || x == 49;
            // Margin 20 leaves an inner rectangle of 10 x 4. With the 184 samples of the outermost
            // ring also kept, 1976 of 2200 are open to the pass, and more than half of them must
            // change.
            const bool inner = x >= 20 && x < 30 && y >= 20 && y < 24;
            if (outer || inner) {
                EXPECT_EQ(f.plane[0].at(y, x), before.plane[0].at(y, x)) << x << "," << y;
            } else {
                changed += f.plane[0].at(y, x) != before.plane[0].at(y, x);
            }
        }
    EXPECT_GT(changed, 1000);
}

// With margin 20, the 5-sample band is filtered on bytes alone and the rest
// of the border with the residual form.
TEST(DeNoiseLuma, BorderK3BandOnBytesStripsWithResiduals) {
    TestFrame f(60, 50, kYvu420), r(60, 50, kYvu420);
    PassTables t;
    DeNoiseLumaContext ctx = lumaContext(t, f, &r, 4, 1, 20);
    fillPlane(f.plane[0], 100);
    EXPECT_EQ(zul_plix_DeNoiseYPacked_processPaddingK3(&ctx), 0);
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            // Residuals begin at zero, so zero in the band and the inner rectangle means that the
            // residual form did not run there; on the strips between them a flat 100 leaves a
            // negative residual.
            const bool band = y < 5 || x < 5 || y >= 45 || x >= 55;
            const bool inner = x >= 20 && x < 40 && y >= 20 && y < 30;
            const int8_t res = static_cast<int8_t>(r.plane[0].at(y, x));
            ASSERT_EQ(f.plane[0].at(y, x), 100) << x << "," << y;
            if (band || inner)
                ASSERT_EQ(res, 0) << x << "," << y;
            else
                ASSERT_LT(res, 0) << x << "," << y;
        }
    // The band's own arithmetic: a sample of 104 with five band neighbours of 100.
    TestFrame g(60, 50, kYvu420), s(60, 50, kYvu420);
    // With threshold 20 the difference of 30 is refused, so only the sample's own weight of three
    // is left: (390 * 10922 + 16384) >> 15 = 130.
    ctx = lumaContext(t, g, &s, 20, 0, 20);
    fillPlane(g.plane[0], 100);
    g.plane[0].at(0, 0) = 130;  // top-left region: neighbours (0,1) (0,3) (2,0) (2,1) (2,2)
    zul_plix_DeNoiseYPacked_processPaddingK3(&ctx);
    // weights[30] = 0 (T = 20): the sample keeps 3*130*reciprocals[3] rounded.
    EXPECT_EQ(g.plane[0].at(0, 0), (3 * 130 * 10922 + 16384) >> 15);
}

}  // namespace
