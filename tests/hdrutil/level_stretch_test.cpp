// Level stretch in place: the mapping against the rounded quotient for every
// accepted level pair and byte, the worked levels, luma and chroma bytes of
// every layout, stripes and worker counts, refusals.
#include "hdrutil/level_stretch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "yuv_test_frame.h"

namespace {

constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

// floor(255·(p - lo)/d + 1/2), clipped to 0..255.
uint8_t refLevel(int32_t p, int32_t lo, int32_t hi) {
    const int32_t d = hi - lo;
    if (p <= lo) return 0;
    const int32_t q = (2 * 255 * (p - lo) + d) / (2 * d);
    return static_cast<uint8_t>(q > 255 ? 255 : q);
}

// Every pair with lo < hi and every byte, through a UINT8 image of all 256
// values in two rows.
TEST(HDRUtilCc, EveryPairAndByteMatchesTheRoundedQuotient) {
    TestArena arena(1 << 14);
    TestImage img(arena.heap(), 256, 2);
    for (int32_t lo = 0; lo < 256; ++lo)
        for (int32_t hi = lo + 1; hi < 256; ++hi) {
            img.fill([](int x, int) { return x; });
            ASSERT_EQ(zul_plix_HDRUtil_cc(nullptr, img.get(), lo, hi, 0, 0), 0);
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t p = 0; p < 256; ++p)
                    ASSERT_EQ(img.at(p, y), refLevel(p, lo, hi)) << "pair " << lo << ", " << hi << " byte " << p;
        }
}

uint8_t levelOf(int32_t p, int32_t lo, int32_t hi) {
    TestArena arena(1 << 14);
    TestImage img(arena.heap(), 2, 2);
    img.fill([p](int, int) { return p; });
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, img.get(), lo, hi, 0, 0), 0);
    return img.at(1, 1);
}

TEST(HDRUtilCc, WorkedLevels) {
    struct Case {
        int32_t p, lo, hi, out;
    };
    const Case cases[] = {{125, 16, 235, 127}, {16, 16, 235, 0},   {3, 16, 235, 0},     {235, 16, 235, 255},
                          {250, 16, 235, 255}, {128, 112, 144, 128}, {112, 112, 144, 0}, {144, 112, 144, 255},
                          {100, 100, 102, 0},  {101, 100, 102, 128}, {102, 100, 102, 255}, {7, 0, 255, 7}};
    for (const Case& c : cases) EXPECT_EQ(levelOf(c.p, c.lo, c.hi), c.out) << c.p << " (" << c.lo << ", " << c.hi << ")";
}

// Which bytes of a layout are luma (the rest of planes 0 to 2 are chroma);
// plane 0 of the interleaved layouts alternates.
bool isLuma(int32_t format, int p, int32_t x) {
    if (format == 15 || format == 16) return (x & 1) == 0;
    if (format == 19 || format == 20) return (x & 1) == 1;
    return p == 0;
}

// Every layout, with pitches: luma bytes take the luma pair, chroma bytes the
// chroma pair; an odd last row and the bytes past each row stay; the same
// bytes for every worker count.
TEST(HDRUtilCc, LumaAndChromaBytesOfEveryLayout) {
    const int32_t formats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28, 56};
    const int32_t sizes[][2] = {{8, 6}, {70, 5}, {6, 101}, {10, 130}};
    TestArena arena(1 << 20);
    for (int32_t f : formats)
        for (auto& s : sizes) {
            YuvFrame src(arena.heap(), s[0], s[1], f);
            src.fill([](int p, int x, int y) { return patternByte(x, y + 17 * p, 5); });
            // The rows of each plane that the walk reaches: luma rows below
            // 2·(H >> 1), and the chroma rows that belong to them.
            const int32_t evenRows = s[1] & ~1;
            std::vector<uint8_t> want;
            for (int p = 0; p < src.planes(); ++p)
                for (int32_t y = 0; y < src.rows(p); ++y)
                    for (int32_t x = 0; x < src.rowBytes(p); ++x) {
                        const bool half = p > 0 && (f == 25 || f == 26 || f == 28);
                        const bool touched = half ? 2 * y < evenRows : y < evenRows;
                        const uint8_t v = src.at(p, x, y);
                        if (!touched) {
                            want.push_back(v);
                        } else if (isLuma(f, p, x)) {
                            want.push_back(refLevel(v, 30, 200));
                        } else {
                            want.push_back(f == 56 ? v : refLevel(v, 100, 150));
                        }
                    }
            for (int32_t workers : workerCounts()) {
                SCOPED_TRACE(testing::Message() << "format " << f << " size " << s[0] << "x" << s[1] << " workers "
                                                << workers);
                TestExecutor ex(workers);
                YuvFrame d(arena.heap(), s[0], s[1], f);
                d.copyFrom(src);
                ASSERT_EQ(zul_plix_HDRUtil_cc(ex.get(), d.get(), 30, 200, 100, 150), 0);
                EXPECT_EQ(d.bytes(), want);
                EXPECT_TRUE(d.guardsIntact());
            }
        }
}

// The stripes split the row pairs by the nearest rule and never touch an odd
// last row.
TEST(HDRUtilCc, StripesCoverTheRowPairs) {
    TestArena arena(1 << 16);
    TestImage img(arena.heap(), 3, 11);
    const int32_t n = 3;  // 5 row pairs: stripes of rows 0-3, 4-5, 6-9 (first rows 2·floor((5i + 1)/3))
    const int32_t first[] = {0, 4, 6, 10};
    for (int32_t i = 0; i < n; ++i) {
        img.fill([](int, int) { return 200; });
        ASSERT_EQ(zul_plix_HDRUtil_ccStripe_uint8(img.get(), 0, 100, 7, 7, i, n), 0);
        for (int32_t y = 0; y < 11; ++y) {
            const bool inStripe = y >= first[i] && y < first[i + 1];
            EXPECT_EQ(img.at(1, y), inStripe ? 255 : 200) << "stripe " << i << " row " << y;
        }
    }
}

TEST(HDRUtilCc, IdentityLevelsAndAnIdentityLumaPair) {
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, nullptr, 0, 255, 0, 255), 0);
    TestArena arena(1 << 16);
    YuvFrame f(arena.heap(), 8, 4, 27, 0);
    f.fill([](int p, int x, int y) { return patternByte(x, y + 4 * p, 9); });
    const std::vector<uint8_t> before = f.bytes();
    // Format 17 has no stripe function, but the identity is tested first.
    zul_plix::Image odd = *f.get();
    odd.format = 17;
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, &odd, 0, 255, 0, 255), 0);
    EXPECT_EQ(f.bytes(), before);
    ASSERT_EQ(zul_plix_HDRUtil_cc(nullptr, f.get(), 0, 255, 64, 191), 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(f.at(0, x, y), before[static_cast<size_t>(y) * 8 + x]);
            EXPECT_EQ(f.at(1, x, y), refLevel(before[32 + static_cast<size_t>(y) * 8 + x], 64, 191));
        }
}

TEST(HDRUtilCc, Refusals) {
    TestArena arena(1 << 16);
    YuvFrame yuv(arena.heap(), 8, 4, 26), oddWidth(arena.heap(), 7, 4, 26), f17(arena.heap(), 8, 4, 17);
    YuvFrame bayer(arena.heap(), 8, 4, 36);
    TestImage u8(arena.heap(), 7, 3);
    yuv.fill([](int, int, int) { return 77; });
    const std::vector<uint8_t> before = yuv.bytes();
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, nullptr, 16, 235, 16, 240), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, f17.get(), 16, 235, 16, 240), kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, bayer.get(), 16, 235, 16, 240), kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, oddWidth.get(), 16, 235, 16, 240), kUnsupported);
    // Pairs without a reciprocal, and luma levels that are not bytes.
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, yuv.get(), 100, 100, 16, 240), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, yuv.get(), 16, 235, 128, 128), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, yuv.get(), 16, 235, 200, 20), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, yuv.get(), 16, 256, 16, 240), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, yuv.get(), -1, 235, 16, 240), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_ccStripe_yuv420s(yuv.get(), 9, 9, 0, 255, 0, 1), kInvalid);
    zul_plix::Image noChroma = *yuv.get();
    noChroma.plane1 = nullptr;
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, &noChroma, 16, 235, 16, 240), kInvalid);
    EXPECT_EQ(yuv.bytes(), before);
    // UINT8 ignores the chroma pair, even one of width 0; any width.
    EXPECT_EQ(zul_plix_HDRUtil_cc(nullptr, u8.get(), 16, 235, 5, 5), 0);
}

TEST(HDRUtilCc, FailingForkIsReportedAfterTheJoin) {
    TestExecutor ex(3);
    TestArena arena(1 << 16);
    YuvFrame d(arena.heap(), 8, 100, 28);
    ForkFailure fail(3, static_cast<int32_t>(0x80000004u));
    const int32_t r = zul_plix_HDRUtil_cc(ex.get(), d.get(), 16, 235, 16, 240);
    EXPECT_EQ(r, static_cast<int32_t>(0x80000004u));
    EXPECT_EQ(fail.forks(), 3);
}

}  // namespace
