/*
 * Runs the noise filter's passes on interleaved 4:2:2 frames and checks the result byte by byte.
 * The usual path is to fill a TestFrame through an Order's byte offsets, build a context over it
 * with PassTables, call a pass and read the plane back through the same offsets. Expected values
 * come from a second frame filtered by spikeSequential, from an untouched copy, or from the
 * fixed-point mean written out in the test. The passes work in place, so a comparison frame has to
 * be filled or copied before the call. Formats outside the four byte orders must return an error
 * and leave the frame as it was.
 */
#include <gtest/gtest.h>

#include "contexts.h"
#include "denoise/passes.h"

using namespace zul_plix;

namespace {

// Byte offsets of the two luma samples, U and V inside the four bytes of a pixel pair. Format 15
// stores Y0 U Y1 V; pixel x = 5 is the second of pair 2, so its luma is byte 4 * 2 + 2 = 10.
struct Order {
    int32_t format, y0, y1, u, v;
};
// The comparisons below index this table by position: entries 0 and 3 have U before V, entries 1
// and 2 have V before U.
const Order kOrders[] = {{15, 0, 2, 1, 3}, {16, 0, 2, 3, 1}, {19, 1, 3, 2, 0}, {20, 1, 3, 0, 2}};

// Writes luma and chroma values given per pixel / pair into an interleaved frame.
void paint(TestFrame& f, const Order& o, uint32_t seed) {
    const int32_t W = f.img.width, H = f.img.height;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t q = 0; q < W / 2; ++q) {
            // The seed advances once per pair and does not depend on the byte order, so a given
            // pixel gets the same value in all four layouts.
            seed = seed * 1664525u + 1013904223u;
            // The noise of 0 to 7 stays under the thresholds of 12 and 16, while the extra 40 on
            // the first pixel of pairs 0, 9, 18 and so on exceeds them. The passes therefore meet
            // both samples to average and samples to refuse.
            f.plane[0].at(y, 4 * q + o.y0) = static_cast<uint8_t>(100 + ((seed >> 24) & 7) + (q % 9 == 0 ? 40 : 0));
            f.plane[0].at(y, 4 * q + o.y1) = static_cast<uint8_t>(100 + ((seed >> 20) & 7));
            f.plane[0].at(y, 4 * q + o.u) = static_cast<uint8_t>(120 + ((seed >> 16) & 7));
            f.plane[0].at(y, 4 * q + o.v) = static_cast<uint8_t>(130 + ((seed >> 12) & 7));
        }
}

uint8_t luma(const TestFrame& f, const Order& o, int32_t y, int32_t x) {
    return f.plane[0].at(y, 4 * (x >> 1) + ((x & 1) ? o.y1 : o.y0));
}

// Every pass: YUYV and UYVY (and YVYU and VYUY) with the same pixel values
// give the same luma; luma passes keep chroma and chroma passes keep luma.
TEST(DeNoiseInterleaved, ByteOrdersAgreeAndPassesKeepTheOtherBytes) {
    const int32_t W = 100, H = 60;
    for (int32_t pass = 0; pass < 8; ++pass) {
        std::vector<std::vector<uint8_t>> lumas, chromas;
        for (const Order& o : kOrders) {
            TestFrame f(W, H, o.format);
            paint(f, o, 42);
            TestFrame before(W, H, o.format);
            before.copyFrom(f);
            PassTables t;
            // K5 (passes 2 and 6) gets threshold 16 and the other luma passes 12, with shift 2 and
            // margin 20. The rectangle 20..80 by 20..40 of the interior calls is what this margin
            // leaves of a 100 x 60 frame.
            DeNoiseLumaContext lc = lumaContext(t, f, nullptr, pass == 2 || pass == 6 ? 16 : 12, 2, 20);
            DeNoiseChromaContext cc = chromaContext(t, f, nullptr, 12, ChromaPattern1);
            int32_t r = 0;
            switch (pass) {
                case 0: r = zul_plix_DeNoiseYuv422I_processRemoveSpikeNoise(&lc, 20, 20, 80, 40); break;
                case 1: r = zul_plix_DeNoiseYuv422I_processK3(&lc, 20, 20, 80, 40); break;
                case 2: r = zul_plix_DeNoiseYuv422I_processK5(&lc, 20, 20, 80, 40); break;
                case 3: r = zul_plix_DeNoiseYuv422I_process(&cc, 20, 20, 80, 40); break;
                case 4: r = zul_plix_DeNoiseYuv422I_processPaddingRemoveSpikeNoise(&lc); break;
                case 5: r = zul_plix_DeNoiseYuv422I_processPaddingK3(&lc); break;
                case 6: r = zul_plix_DeNoiseYuv422I_processPaddingK5(&lc); break;
                case 7: r = zul_plix_DeNoiseYuv422I_processPadding(&cc); break;
            }
            ASSERT_EQ(r, 0);
            const bool chromaPass = pass == 3 || pass == 7;
            std::vector<uint8_t> l, c;
            // Counts changed bytes, so that a pass returning 0 without filtering anything fails
            // the check after the loop.
            int32_t changed = 0;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t q = 0; q < W / 2; ++q) {
                    // Values are gathered as y0, y1 and then u, v whatever their place in memory,
                    // which makes the vectors of different layouts comparable.
                    for (int32_t b : {o.y0, o.y1}) {
                        l.push_back(f.plane[0].at(y, 4 * q + b));
                        if (chromaPass) {
                            ASSERT_EQ(f.plane[0].at(y, 4 * q + b), before.plane[0].at(y, 4 * q + b));
                        }
                        changed += f.plane[0].at(y, 4 * q + b) != before.plane[0].at(y, 4 * q + b);
                    }
                    for (int32_t b : {o.u, o.v}) {
                        c.push_back(f.plane[0].at(y, 4 * q + b));
                        if (!chromaPass) {
                            ASSERT_EQ(f.plane[0].at(y, 4 * q + b), before.plane[0].at(y, 4 * q + b));
                        }
                        changed += f.plane[0].at(y, 4 * q + b) != before.plane[0].at(y, 4 * q + b);
                    }
                }
            EXPECT_GT(changed, 100) << pass;
            lumas.push_back(l);
            chromas.push_back(c);
        }
        EXPECT_EQ(lumas[0], lumas[3]) << pass;  // YUYV and UYVY
        EXPECT_EQ(lumas[1], lumas[2]) << pass;
        // Together with the two lines above this ties the luma of all four layouts: 0 equals 3, 1
        // equals 2, and 0 equals 1.
        EXPECT_EQ(lumas[0], lumas[1]) << pass;
        EXPECT_EQ(chromas[0], chromas[3]) << pass;
        EXPECT_EQ(chromas[1], chromas[2]) << pass;
    }
}

// Spike removal done one pixel at a time, for comparison with the pass.
void spikeSequential(TestFrame& f, const Order& o, int32_t y, int32_t xa, int32_t xb) {
    // A reference is returned so that the result is written in place: at x + 1 the left neighbour
    // is the value just filtered. Rows y - 1 and y + 1 and columns xa - 1 and xb must exist.
    auto px = [&](int32_t yy, int32_t x) -> uint8_t& {
        return f.plane[0].at(yy, 4 * (x >> 1) + ((x & 1) ? o.y1 : o.y0));
    };
    for (int32_t x = xa; x < xb; ++x) {
        int32_t s[5] = {px(y - 1, x), px(y, x - 1), px(y, x), px(y, x + 1), px(y + 1, x)};
        int32_t sum = 0, lo = 255, hi = 0;
        for (int32_t v : s) sum += v, lo = std::min(lo, v), hi = std::max(hi, v);
        // Without one lowest and one highest value three remain, and 10922 is 32768 / 3 rounded
        // down. Values 10, 20, 30, 40, 50 leave 90, and (90 * 10922 + 16384) >> 15 = 30; the
        // largest sum, 765, gives 255.
        px(y, x) = static_cast<uint8_t>(std::min(((sum - lo - hi) * 10922 + 16384) >> 15, 255));
    }
}

// Columns 7 to 40 in groups at 7, 15, 23, 31 and single pixels 39 and 40; a
// range of exactly 8 is done one pixel at a time.
TEST(DeNoiseInterleaved, LumaGroupsNeedMoreThanEightColumns) {
    const Order& o = kOrders[0];
    auto make = [&](TestFrame& f) {
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 60; ++x)
                f.plane[0].at(y, 4 * (x >> 1) + ((x & 1) ? 2 : 0)) = static_cast<uint8_t>((x * 37 + y * 11) % 200);
    };
    {
        TestFrame f(60, 4, 15), g(60, 4, 15);
        make(f);
        make(g);
        PassTables t;
        DeNoiseLumaContext c = lumaContext(t, f, nullptr, 4, 1, 1);
        // Columns 10 to 17 are exactly eight, so the pass must match the reference in which each
        // pixel sees its already filtered left neighbour.
        zul_plix_DeNoiseYuv422I_processRemoveSpikeNoise(&c, 10, 1, 18, 2);
        spikeSequential(g, o, 1, 10, 18);
        EXPECT_EQ(f.bytes(), g.bytes());
    }
    {
        TestFrame f(60, 4, 15), g(60, 4, 15);
        make(f);
        make(g);
        PassTables t;
        DeNoiseLumaContext c = lumaContext(t, f, nullptr, 4, 1, 1);
        zul_plix_DeNoiseYuv422I_processRemoveSpikeNoise(&c, 7, 1, 41, 2);
        // Reference: each group computes its pixels from the row as it stood
        // before the group, then writes them.
        for (int32_t start : {7, 15, 23, 31}) {
            uint8_t out[8];
            for (int32_t x = start; x < start + 8; ++x) {
                // A fresh copy for each pixel keeps new values inside the group out: column 8 sees
                // the old column 7. Column 15 does see the filtered column 14, because the first
                // group is written to g before the second starts.
                TestFrame one(60, 4, 15);
                one.copyFrom(g);
                spikeSequential(one, o, 1, x, x + 1);
                out[x - start] = luma(one, o, 1, x);
            }
            for (int32_t x = start; x < start + 8; ++x) g.plane[0].at(1, 4 * (x >> 1) + ((x & 1) ? 2 : 0)) = out[x - start];
        }
        spikeSequential(g, o, 1, 39, 41);
        for (int32_t x = 0; x < 60; ++x) EXPECT_EQ(luma(f, o, 1, x), luma(g, o, 1, x)) << x;
        // The same range one pixel at a time differs: the groups are real.
        TestFrame h(60, 4, 15);
        make(h);
        spikeSequential(h, o, 1, 7, 41);
        EXPECT_NE(f.bytes(), h.bytes());
    }
}

TEST(DeNoiseInterleaved, ChromaPassOnAFlatArea) {
    TestFrame f(100, 60, 20);
    const Order& o = kOrders[3];
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t q = 0; q < 50; ++q) {
            // A flat area must survive the rounded factor of the twelve-sample mean: 12 * 77 =
            // 924, and (924 * 2730 + 16384) >> 15 = 77; for 128 the sum 1536 gives 128 again.
            f.plane[0].at(y, 4 * q + o.y0) = f.plane[0].at(y, 4 * q + o.y1) = 90;
            f.plane[0].at(y, 4 * q + o.u) = 128;
            f.plane[0].at(y, 4 * q + o.v) = 77;
        }
    TestFrame before(100, 60, 20);
    before.copyFrom(f);
    PassTables t;
    DeNoiseChromaContext c = chromaContext(t, f, nullptr, 12, ChromaPattern1);
    EXPECT_EQ(zul_plix_DeNoiseYuv422I_process(&c, 20, 20, 80, 40), 0);
    EXPECT_EQ(zul_plix_DeNoiseYuv422I_processPadding(&c), 0);
    EXPECT_EQ(f.bytes(), before.bytes());
}

// In a group a sample far off in U but close in V and luma counts for V and
// not for U; done on its own the pair rejects it for both.
TEST(DeNoiseInterleaved, GroupBytesAcceptSamplesSeparately) {
    const Order& o = kOrders[0];
    for (int32_t width : {8, 10}) {  // 4 pairs alone, or a group of 4 and one pair
        TestFrame f(100, 60, 15);
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t q = 0; q < 50; ++q) {
                f.plane[0].at(y, 4 * q + o.y0) = f.plane[0].at(y, 4 * q + o.y1) = 90;
                f.plane[0].at(y, 4 * q + o.u) = 128;
                f.plane[0].at(y, 4 * q + o.v) = 128;
            }
        // Distant samples of pair q = 20 (pixel 40) in row 30 get U = 200, V = 140.
        for (int32_t i = 1; i < 8; ++i) {
            // U ends up 72 away from the centre pair, far over the threshold of 12, and V only 9
            // away, so the two bytes call for opposite decisions.
            const int32_t x = 40 + ChromaPattern1[i][0], y = 30 + ChromaPattern1[i][1];
            f.plane[0].at(y, 4 * (x >> 1) + o.u) = 200;
            f.plane[0].at(y, 4 * (x >> 1) + o.v) = 137;
        }
        PassTables t;
        DeNoiseChromaContext c = chromaContext(t, f, nullptr, 12, ChromaPattern1);
        zul_plix_DeNoiseYuv422I_process(&c, 40, 30, 40 + width, 32);
        const int32_t v = f.plane[0].at(30, 4 * 20 + o.v);
        // The centre counts five times and the seven samples once: 640 + 959 = 1599. 1599 * 2730 /
        // 32768 is 133 with remainder 7126, and the comparison adds one only from 16384 on, so the
        // group is expected to give 133.
        if (width == 10)
            EXPECT_EQ(v, (4 * 128 + 128 + 7 * 137) * 2730 / 32768 + (((4 * 128 + 128 + 7 * 137) * 2730 % 32768) >= 16384))
                << "group";
        else
            EXPECT_EQ(v, 128) << "single";
        EXPECT_EQ(f.plane[0].at(30, 4 * 20 + o.u), 128);
    }
}

// Done on its own, a pair tests chroma and luma against the full threshold T
// (not T >> 2): differences up to T - 1 are accepted.
TEST(DeNoiseInterleaved, SinglePairToleranceIsTheThreshold) {
    struct Case {
        int32_t dU, dLuma;
        bool accepted;
    };
    // With T = 12 a difference of 11 passes and 12 fails, first for U with equal luma, then for
    // luma with U only 3 away. The last case does the same for negative differences.
    const Case cases[] = {{11, 0, true}, {12, 0, false}, {3, 11, true}, {3, 12, false}, {-11, -11, true}};
    const Order& o = kOrders[0];
    for (const Case& k : cases) {
        TestFrame f(100, 60, 15);
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t q = 0; q < 50; ++q) {
                f.plane[0].at(y, 4 * q + o.y0) = f.plane[0].at(y, 4 * q + o.y1) = 90;
                f.plane[0].at(y, 4 * q + o.u) = f.plane[0].at(y, 4 * q + o.v) = 128;
            }
        for (int32_t i = 1; i < 8; ++i) {
            const int32_t x = 40 + ChromaPattern1[i][0], y = 30 + ChromaPattern1[i][1];
            f.plane[0].at(y, 4 * (x >> 1) + o.u) = static_cast<uint8_t>(128 + k.dU);
            // The second luma byte of the pair keeps its 90, so a difference of 12 in the first
            // one alone has to refuse the sample.
            f.plane[0].at(y, 4 * (x >> 1) + o.y0) = static_cast<uint8_t>(90 + k.dLuma);
        }
        PassTables t;
        DeNoiseChromaContext c = chromaContext(t, f, nullptr, 12, ChromaPattern1);
        EXPECT_EQ(zul_plix_DeNoiseYuv422I_process(&c, 40, 30, 42, 32), 0);
        const int32_t sum = 5 * 128 + 7 * (128 + k.dU);
        // For dU = 11 the sum is 640 + 973 = 1613 and the mean 134; for dU = -11 it is 1459 and
        // 122. When the samples are refused the centre value 128 stays.
        const int32_t expectedU = k.accepted ? (sum * 2730 + 16384) >> 15 : 128;
        EXPECT_EQ(f.plane[0].at(30, 4 * 20 + o.u), expectedU) << k.dU << " " << k.dLuma;
        EXPECT_EQ(f.plane[0].at(30, 4 * 20 + o.v), 128) << k.dU << " " << k.dLuma;
    }
}

TEST(DeNoiseInterleaved, OtherFormatsAreRefused) {
    for (int32_t format : {17, 18, 21, 22, 26}) {
        TestFrame f(60, 50, format);
        // TestFrame gives 17, 18, 21 and 22 one plane of 120 bytes a row but 26 a luma plane of
        // 60, so the fill is bounded by rowBytes.
        for (int32_t y = 0; y < 50; ++y)
            for (int32_t b = 0; b < f.plane[0].rowBytes; ++b) f.plane[0].at(y, b) = static_cast<uint8_t>(b * 7 + y);
        TestFrame before(60, 50, format);
        before.copyFrom(f);
        PassTables t;
        DeNoiseLumaContext lc = lumaContext(t, f, nullptr, 4, 1, 20);
        DeNoiseChromaContext cc = chromaContext(t, f, nullptr, 12, ChromaPattern1);
        const int32_t bad = static_cast<int32_t>(0x80000001u);
        EXPECT_EQ(zul_plix_DeNoiseYuv422I_processRemoveSpikeNoise(&lc, 20, 20, 40, 30), bad);
        EXPECT_EQ(zul_plix_DeNoiseYuv422I_processK3(&lc, 20, 20, 40, 30), bad);
        EXPECT_EQ(zul_plix_DeNoiseYuv422I_processK5(&lc, 20, 20, 40, 30), bad);
        EXPECT_EQ(zul_plix_DeNoiseYuv422I_process(&cc, 20, 20, 40, 30), bad);
        EXPECT_EQ(zul_plix_DeNoiseYuv422I_processPaddingRemoveSpikeNoise(&lc), bad);
        EXPECT_EQ(zul_plix_DeNoiseYuv422I_processPaddingK3(&lc), bad);
        EXPECT_EQ(zul_plix_DeNoiseYuv422I_processPaddingK5(&lc), bad);
        EXPECT_EQ(zul_plix_DeNoiseYuv422I_processPadding(&cc), bad);
        // The refusal has to come before any write: after eight calls the frame still equals its
        // copy.
        EXPECT_EQ(f.bytes(), before.bytes());
    }
}

}  // namespace
