// Blend with a level stretch: the worked levels, the reciprocal against the
// rounded quotient for many range widths, chroma pairs, the full range
// forwarding to the plain blend, slices and refusals.
#include "hdrutil/blend_cc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "hdrutil/blend.h"
#include "yuv_test_frame.h"

namespace {

constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

// The stretched blend as a rounded quotient: min(255, floor((2v' + d) / 2d)).
uint8_t refStretch(uint32_t a, uint32_t b, uint32_t m, uint32_t low, uint32_t high) {
    // The mix stays at 255 times its level so that rounding happens once, at the end; low is
    // scaled by 255 to match. The subtraction is guarded because an unsigned difference would wrap
    // for a mix below low.
    const uint32_t v = a * (255 - m) + b * m;
    const uint32_t vp = v > 255 * low ? v - 255 * low : 0;
    // Requires high > low, as equal levels would divide by zero below.
    const uint32_t d = high - low;
    // Adding d before dividing by 2d rounds halves up. For a = 100, b = 200, m = 128 and levels 16
    // to 235: v = 38300, vp = 34220, d = 219, and (68440 + 219) / 438 = 156.
    const uint32_t q = (2 * vp + d) / (2 * d);
    return static_cast<uint8_t>(q > 255 ? 255 : q);
}

// Sends one pixel through the entry point. The chroma pair 0, 1 is filler, since UINT8 images do
// not use it. The status goes through EXPECT_EQ because ASSERT_EQ cannot be used in a function
// that returns a value.
uint8_t stretchOne(uint8_t a, uint8_t b, uint8_t m, uint8_t low, uint8_t high) {
    TestArena arena(1 << 14);
    TestImage ia(arena.heap(), 1, 1), ib(arena.heap(), 1, 1), im(arena.heap(), 1, 1), d(arena.heap(), 1, 1);
    ia.at(0, 0) = a;
    ib.at(0, 0) = b;
    im.at(0, 0) = m;
    EXPECT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, d.get(), ia.get(), ib.get(), im.get(), low, high, 0, 1), 0);
    return d.at(0, 0);
}

TEST(HDRUtilBlendCc, WorkedLevels) {
    struct Case {
        uint8_t a, b, m, low, high, out;
    };
    // Where a equals b the mask drops out, as v = 255 * a. Level 129 in 124 to 132 gives vp = 1275
    // and (2550 + 8) / 16 = 159. Mask 255 takes b alone, as in the last row: (30600 + 254) / 508 =
    // 60.
    const Case cases[] = {
        {16, 16, 0, 16, 235, 0},      {235, 235, 9, 16, 235, 255},  {126, 126, 200, 16, 235, 128},
        {100, 200, 128, 16, 235, 156}, {128, 128, 0, 112, 144, 128}, {120, 120, 0, 112, 144, 64},
        {144, 144, 0, 112, 144, 255}, {200, 200, 0, 112, 144, 255}, {112, 112, 0, 112, 144, 0},
        {3, 3, 0, 112, 144, 0},       {128, 128, 0, 124, 132, 128}, {129, 129, 0, 124, 132, 159},
        {131, 131, 0, 124, 132, 223}, {10, 10, 0, 124, 132, 0},     {50, 60, 255, 0, 254, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.a) << " " << int(c.b) << " " << int(c.m) << " (" << int(c.low)
                                        << ", " << int(c.high) << ")");
        EXPECT_EQ(stretchOne(c.a, c.b, c.m, c.low, c.high), c.out);
    }
}

// The reciprocal gives the rounded quotient for narrow, odd and wide ranges,
// width 1 (min(255, v')) and width 2 included.
TEST(HDRUtilBlendCc, ReciprocalEqualsRoundedQuotient) {
    // The pair 0, 255 is not in the list because it is forwarded to the plain blend and would not
    // reach the reciprocal. With 100, 101 the output climbs from 0 to 255 while v rises by just
    // 255 from 25500, so one unit of error in v shows.
    const uint8_t pairs[][2] = {{0, 1}, {100, 101}, {40, 42}, {0, 3}, {9, 16}, {1, 128}, {0, 254}, {1, 255},
                                {124, 132}, {16, 235}, {254, 255}};
    TestArena arena(1 << 20);
    TestImage a(arena.heap(), 64, 64), b(arena.heap(), 64, 64), m(arena.heap(), 64, 64), d(arena.heap(), 64, 64);
    a.fill([](int x, int y) { return patternByte(x, y, 11); });
    b.fill([](int x, int y) { return patternByte(x, y, 12); });
    m.fill([](int x, int y) { return patternByte(x, y, 13); });
    for (auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << "pair " << int(p[0]) << ", " << int(p[1]));
        // The chroma pair 7, 3 is inverted, yet the call has to succeed on UINT8 images.
        ASSERT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, d.get(), a.get(), b.get(), m.get(), p[0], p[1], 7, 3), 0);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x)
                ASSERT_EQ(d.at(x, y), refStretch(a.at(x, y), b.at(x, y), m.at(x, y), p[0], p[1])) << x << "," << y;
    }
}

// Luma bytes take the luma pair and chroma bytes the chroma pair, with the
// governing mask of the plain blend, in every layout and odd sizes, also on
// the slices of real executors.
TEST(HDRUtilBlendCc, LumaAndChromaPairsInEveryLayout) {
    const int32_t formats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28};
    // 7 x 5 leaves a last column and row without a partner for subsampled chroma, and 6 x 101
    // gives the executor an odd number of rows to share out.
    const int32_t sizes[][2] = {{8, 6}, {7, 5}, {66, 3}, {6, 101}};
    TestArena arena(1 << 20);
    for (int32_t f : formats)
        for (auto& s : sizes) {
            YuvFrame a(arena.heap(), s[0], s[1], f), b(arena.heap(), s[0], s[1], f);
            TestImage mask(arena.heap(), s[0], s[1]);
            // The offset of 13 rows per plane gives the planes different content, so reading from
            // the wrong plane changes the result.
            a.fill([](int p, int x, int y) { return patternByte(x, y + 13 * p, 21); });
            b.fill([](int p, int x, int y) { return patternByte(x, y + 13 * p, 22); });
            mask.fill([](int x, int y) { return patternByte(x, y, 23); });
            // Filled plane by plane, row by row, the order in which d.bytes() is compared with it.
            // It is built once per frame because the number of workers must not influence the
            // bytes.
            std::vector<uint8_t> want;
            for (int p = 0; p < a.planes(); ++p)
                for (int32_t y = 0; y < a.rows(p); ++y)
                    for (int32_t x = 0; x < a.rowBytes(p); ++x) {
                        // The plane index alone cannot pick the level pair, since packed layouts
                        // keep luma and chroma in plane 0. The reference therefore asks per byte
                        // for its kind and for the mask pixel that governs it.
                        BlendMaskRef m = blendMaskOf(f, s[0], p, x, y);
                        want.push_back(m.chroma ? refStretch(a.at(p, x, y), b.at(p, x, y), mask.at(m.x, m.y), 100, 150)
                                                : refStretch(a.at(p, x, y), b.at(p, x, y), mask.at(m.x, m.y), 30, 200));
                    }
            for (int32_t workers : {-1, 2}) {
                SCOPED_TRACE(testing::Message() << "format " << f << " size " << s[0] << "x" << s[1] << " workers "
                                                << workers);
                TestExecutor ex(workers);
                YuvFrame d(arena.heap(), s[0], s[1], f);
                // The luma and chroma ranges differ in width, 170 against 50, so exchanging the
                // pairs shows in the output.
                ASSERT_EQ(zul_plix_HDRUtil_blend_cc(ex.get(), d.get(), a.get(), b.get(), mask.get(), 30, 200, 100, 150),
                          0);
                EXPECT_EQ(d.bytes(), want);
                EXPECT_TRUE(d.guardsIntact());
            }
        }
}

// The full range is the plain blend, for every format it accepts (Bayer
// included); any other levels refuse the Bayer layouts.
TEST(HDRUtilBlendCc, FullRangeIsThePlainBlend) {
    const int32_t formats[] = {15, 20, 24, 25, 28, 36, 38, 56};
    TestArena arena(1 << 18);
    for (int32_t f : formats) {
        SCOPED_TRACE(testing::Message() << "format " << f);
        YuvFrame a(arena.heap(), 7, 5, f), b(arena.heap(), 7, 5, f), d1(arena.heap(), 7, 5, f), d2(arena.heap(), 7, 5, f);
        TestImage mask(arena.heap(), 7, 5);
        a.fill([](int p, int x, int y) { return patternByte(x, y + 5 * p, 31); });
        b.fill([](int p, int x, int y) { return patternByte(x, y + 5 * p, 32); });
        mask.fill([](int x, int y) { return patternByte(x, y, 33); });
        ASSERT_EQ(zul_plix_HDRUtil_blend(nullptr, d1.get(), a.get(), b.get(), mask.get()), 0);
        // With low = 0 and d = 255 the stretch reduces to v / 255, so the plain blend's bytes are
        // the expected ones.
        ASSERT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, d2.get(), a.get(), b.get(), mask.get(), 0, 255, 0, 255), 0);
        EXPECT_EQ(d1.bytes(), d2.bytes());
        // Raising the luma low level by one is enough to leave the forwarding path, and the Bayer
        // images that were accepted just before are now refused.
        if (f >= 36 && f <= 39) {
            EXPECT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, d2.get(), a.get(), b.get(), mask.get(), 1, 255, 0, 255),
                      kUnsupported);
        }
    }
}

// UINT8 ignores the chroma pair, also an unusable one.
TEST(HDRUtilBlendCc, Uint8IgnoresTheChromaPair) {
    TestArena arena(1 << 16);
    TestImage a(arena.heap(), 3, 3), b(arena.heap(), 3, 3), m(arena.heap(), 3, 3), d(arena.heap(), 3, 3);
    a.fill([](int x, int y) { return 40 * x + 10 * y; });
    b.fill([](int x, int) { return 250 - 30 * x; });
    m.fill([](int x, int y) { return 60 * y + x; });
    // The pair 200, 100 would be refused for a layout with chroma. At (0, 2), a = 20, b = 250 and
    // m = 120 give v = 32700, vp = 27600 and (55200 + 200) / 400 = 138.
    ASSERT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, d.get(), a.get(), b.get(), m.get(), 20, 220, 200, 100), 0);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(d.at(x, y), refStretch(a.at(x, y), b.at(x, y), m.at(x, y), 20, 220));
}

TEST(HDRUtilBlendCc, Refusals) {
    TestArena arena(1 << 18);
    YuvFrame a(arena.heap(), 8, 4, 26), b(arena.heap(), 8, 4, 26), d(arena.heap(), 8, 4, 26);
    YuvFrame other(arena.heap(), 8, 4, 28), small(arena.heap(), 8, 2, 26), f17(arena.heap(), 8, 4, 17);
    YuvFrame bayer(arena.heap(), 8, 4, 37);
    TestImage mask(arena.heap(), 8, 4), u8(arena.heap(), 8, 4);
    d.fill([](int, int, int) { return 3; });
    // Compared again after the last call: a refused blend must leave its destination as it was.
    const std::vector<uint8_t> before = d.bytes();
    EXPECT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, nullptr, a.get(), b.get(), mask.get(), 16, 235, 16, 240), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, d.get(), a.get(), b.get(), nullptr, 16, 235, 16, 240), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, d.get(), other.get(), b.get(), mask.get(), 16, 235, 16, 240), kInvalid);
    // As a mask, a has the right size but format 26, so its layout is what gets refused.
    EXPECT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, d.get(), a.get(), b.get(), a.get(), 16, 235, 16, 240), kInvalid);
    // The three frames share format 17, so the answer is about the format itself and not about a
    // mismatch between images.
    EXPECT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, f17.get(), f17.get(), f17.get(), mask.get(), 16, 235, 16, 240),
              kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, bayer.get(), bayer.get(), bayer.get(), mask.get(), 16, 235, 16, 240),
              kUnsupported);
    // Pairs with high <= low, each where the format uses it.
    EXPECT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, d.get(), a.get(), b.get(), mask.get(), 100, 100, 16, 240), kInvalid);
    // The luma levels are valid here; format 26 has chroma, so the inverted pair 200, 20 matters.
    EXPECT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, d.get(), a.get(), b.get(), mask.get(), 16, 235, 200, 20), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, u8.get(), u8.get(), u8.get(), mask.get(), 9, 8, 0, 0), kInvalid);
    // Sizes and planes.
    EXPECT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, d.get(), a.get(), small.get(), mask.get(), 16, 235, 16, 240), kInvalid);
    // A copy of the descriptor, so clearing plane1 leaves d itself intact for the comparison
    // below.
    zul_plix::Image noChroma = *d.get();
    noChroma.plane1 = nullptr;
    EXPECT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, &noChroma, a.get(), b.get(), mask.get(), 16, 235, 16, 240), kInvalid);
    EXPECT_EQ(d.bytes(), before);
}

TEST(HDRUtilBlendCc, FailingForkIsReportedAfterTheJoin) {
    TestExecutor ex(4);
    TestArena arena(1 << 18);
    YuvFrame a(arena.heap(), 8, 100, 28), b(arena.heap(), 8, 100, 28), d(arena.heap(), 8, 100, 28);
    TestImage mask(arena.heap(), 8, 100);
    // The fourth fork fails, after three that went through. Those tasks use the local images, so
    // they have to be joined before the call returns, and the failure must survive that join.
    ForkFailure fail(4, static_cast<int32_t>(0x80000002u));
    const int32_t r = zul_plix_HDRUtil_blend_cc(ex.get(), d.get(), a.get(), b.get(), mask.get(), 16, 235, 16, 240);
    EXPECT_EQ(r & static_cast<int32_t>(0x80000002u), static_cast<int32_t>(0x80000002u));
    EXPECT_EQ(fail.forks(), 4);
}

}  // namespace
