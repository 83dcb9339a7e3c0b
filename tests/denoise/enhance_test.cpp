// Image enhancement: levels stretch, chroma gain and detail filter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "concurrent/parallel_executor.h"
#include "denoise/denoise.h"
#include "denoise/enhance.h"
#include "frame.h"
#include "executor.h"
#include "support/test_arena.h"

using namespace zul_plix;

namespace {

constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kInvalidState = static_cast<int32_t>(0x80000002u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);
constexpr int32_t kNoMemory = static_cast<int32_t>(0x80000004u);
// The layouts that enhancement accepts; the first four are interleaved in one plane, the rest keep
// luma in a plane of its own.
constexpr int32_t kFormats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28};


// Byte positions of a frame's luma and of its chroma, as the image model
// lays the layout out.
struct Layout {
    int32_t yAt[2] = {0, 0};
    int32_t cAt[2] = {0, 0};
    bool packed = false;
    explicit Layout(int32_t format) {
        // Each row is a format, the offsets of its two luma bytes and those of its two chroma
        // bytes, within a group of four bytes that covers two pixels. A format not listed keeps
        // packed false.
        const int32_t offsets[4][5] = {{15, 0, 2, 1, 3}, {16, 0, 2, 3, 1}, {19, 1, 3, 2, 0}, {20, 1, 3, 0, 2}};
        for (const auto& o : offsets)
            if (o[0] == format) {
                packed = true;
                yAt[0] = o[1];
                yAt[1] = o[2];
                cAt[0] = o[3];
                cAt[1] = o[4];
            }
    }
    // For format 19, x = 3 lies in group 1 at offset 3, so its luma is byte 4 * 1 + 3 = 7.
    int32_t luma(int32_t x) const { return packed ? 4 * (x >> 1) + yAt[x & 1] : x; }
};

uint8_t& lumaOf(TestFrame& f, const Layout& l, int32_t x, int32_t y) { return f.plane[0].at(y, l.luma(x)); }

// Every chroma byte of the frame: fn(plane, row, byte).
template <class F>
void forChroma(TestFrame& f, const Layout& l, F fn) {
    // The number of groups is rounded up so that the last pixel of an odd width is covered; the
    // test against rowBytes then drops chroma bytes that would fall beyond the row.
    if (l.packed) {
        for (int32_t y = 0; y < f.img.height; ++y)
            for (int32_t p = 0; p < (f.img.width + 1) / 2; ++p)
                for (int32_t c : l.cAt)
                    if (4 * p + c < f.plane[0].rowBytes) fn(0, y, 4 * p + c);
        return;
    }
    for (int32_t k = 1; k < 3; ++k)
        for (int32_t r = 0; r < f.plane[k].rows; ++r)
            for (int32_t b = 0; b < f.plane[k].rowBytes; ++b) fn(k, r, b);
}

void fillNoise(TestFrame& f, uint32_t seed) {
    for (TestPlane& p : f.plane)
        for (int32_t r = 0; r < p.rows; ++r)
            for (int32_t b = 0; b < p.rowBytes; ++b) {
                // The top five bits of the seed give 0..31, so bytes lie in 54..85 or 154..185 and
                // never wrap. The tiles of 5 bytes by 4 rows add strong edges to the noise, giving
                // the detail threshold differences on both sides of it.
                seed = seed * 1664525u + 1013904223u;
                p.at(r, b) = static_cast<uint8_t>(((b / 5 + r / 4) % 2 ? 170 : 70) + (seed >> 27) - 16);
            }
}

void fillConstant(TestFrame& f, uint8_t v) {
    for (TestPlane& p : f.plane)
        if (p.size > 0) std::memset(p.bytes.get(), v, p.size);
}

int32_t gainTable(int32_t c, int32_t g, int32_t j) {
    // Gain is in units of 1/32768 around the fixed point c, with half a unit added before the
    // shift. For c = 128, g = 16384 and j = 1 the shifted term is -63, giving 65. The 64-bit
    // product holds for any 32-bit gain.
    const int64_t v = c + ((16384 + (static_cast<int64_t>(j) - c) * g) >> 15);
    return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int32_t>(v));
}

// The detail filter at (x, y) of luma, closed form.
int32_t detailModel(TestFrame& f, const Layout& l, int32_t x, int32_t y, int32_t threshold, int32_t gain) {
    // The weights sum to 1078948, and that times 1019059 is just above 2^40. A flat area therefore
    // keeps its exact value after the shift by 40 instead of dropping by one.
    static const int32_t kWeights[5][5] = {{0, 30, 223, 30, 0},
                                           {30, 12226, 90342, 12226, 30},
                                           {223, 90342, 667544, 90342, 223},
                                           {30, 12226, 90342, 12226, 30},
                                           {0, 30, 223, 30, 0}};
    // These coefficients sum to 16, which the shift by 4 takes out again, so a flat area gives a
    // difference of 0 from the Gaussian.
    static const int32_t kSharp[5][5] = {{-1, -1, -1, -1, -1},
                                         {-1, 1, 4, 1, -1},
                                         {-1, 4, 12, 4, -1},
                                         {-1, 1, 4, 1, -1},
                                         {-1, -1, -1, -1, -1}};
    int64_t s = 0;
    int32_t sharp = 0;
    for (int32_t j = -2; j <= 2; ++j)
        for (int32_t i = -2; i <= 2; ++i) {
            // Reads two pixels to every side, so (x, y) must be at least two away from each frame
            // edge.
            const int32_t v = lumaOf(f, l, x + i, y + j);
            s += static_cast<int64_t>(kWeights[j + 2][i + 2]) * v;
            sharp += kSharp[j + 2][i + 2] * v;
        }
    const int32_t g = static_cast<int32_t>((s * 1019059) >> 40);
    const int32_t d = ((sharp + 8) >> 4) - g;
    // Small differences count as noise and leave the plain Gaussian value.
    if (std::abs(d) <= threshold) return g;
    // A gain of 256 adds back a quarter of the difference. With g = 100, d = 40 and gain 300 this
    // is (10 * 300 + 25600 + 128) >> 8 = 112. A gain of 0 gives g itself, whatever the threshold.
    const int64_t out = ((static_cast<int64_t>(d >> 2) * gain) + 256 * g + 128) >> 8;
    return out < 0 ? 0 : (out > 255 ? 255 : static_cast<int32_t>(out));
}

// dst and src after an enhancement without a levels stretch
// (levelsGammaPercent 0): the gain tables, then the detail filter of the
// (toned) source when detailGain is not 256.
void model(TestFrame& dst, TestFrame& src, const DeNoise& dn) {
    const Layout l(src.img.format);
    const int32_t w = src.img.width, h = src.img.height;
    // Both percentages at 100 bypass the gain tables, so lumaGain and chromaGain then have no
    // effect on the model.
    const bool plainCopy = dn.checkPercentA == 100 && dn.checkPercentB == 100;
    const bool detail = dn.detailGain != 256;
    // Chroma is toned straight into dst in both modes; the detail filter touches luma alone.
    forChroma(src, l, [&](int32_t k, int32_t r, int32_t b) {
        const uint8_t v = src.plane[k].at(r, b);
        dst.plane[k].at(r, b) = plainCopy ? v : static_cast<uint8_t>(gainTable(128, dn.chromaGain, v));
    });
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t& v = lumaOf(src, l, x, y);
            const uint8_t toned = plainCopy ? v : static_cast<uint8_t>(gainTable(0, dn.lumaGain, v));
            if (detail) {
                v = toned;  // rewritten in place before the filter reads it
            } else {
                lumaOf(dst, l, x, y) = toned;
            }
        }
    if (!detail) return;
    // This needs a second walk: the filter reads two rows further down, and those must be toned
    // before the first pixel is filtered.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // A frame narrower or lower than five pixels has no inner pixel, so its toned luma is
            // only copied.
            const bool inner = x >= 2 && x < w - 2 && y >= 2 && y < h - 2;
            lumaOf(dst, l, x, y) = static_cast<uint8_t>(
                inner ? detailModel(src, l, x, y, dn.detailThreshold, dn.detailGain) : lumaOf(src, l, x, y));
        }
}

DeNoise params(TestArena& arena, int32_t detailGain, int32_t checkA, int32_t threshold) {
    DeNoise dn;
    zul_plix_construct_DeNoise(&dn, arena.heap());
    // Zero turns the levels stretch off, which model() relies on. The two gains below are about
    // 1.22 and 0.70, far enough from unity (32768) to show whether the tables were applied.
    dn.levelsGammaPercent = 0;
    dn.detailGain = detailGain;
    dn.detailThreshold = threshold;
    dn.checkPercentA = checkA;
    dn.lumaGain = 40000;
    dn.chromaGain = 23000;
    return dn;
}

TEST(DenoiseEnhance, GainTables) {
    TestArena arena(1 << 14);
    DeNoise dn;
    zul_plix_construct_DeNoise(&dn, arena.heap());
    struct Case {
        int32_t c, g, j, expected;
    };
    // The cases cover the fixed point, clamping at both ends and rounding. For instance 128 + (200
    // - 128) * 2 = 272 is held to 255, and a gain of -1 around 0 would give -9 and is held to 0.
    const Case cases[] = {{128, 65536, 128, 128}, {128, 65536, 200, 255}, {128, 65536, 100, 72},
                          {128, 65536, 10, 0},    {0, 16384, 255, 128},   {0, 16384, 7, 4},
                          {128, 16384, 0, 64},    {128, 16384, 1, 65},    {0, -32768, 9, 0}};
    for (const Case& k : cases) {
        uint8_t* t = zul_plix_Denoise_makeGainTable(&dn, k.c, k.g);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t[k.j], k.expected) << k.c << " " << k.g << " " << k.j;
        zul_plix_Heap2_free(arena.heap(), t);
    }
    // Unity gain must give the identity wherever the fixed point lies.
    for (int32_t c : {0, 128, 255}) {
        uint8_t* t = zul_plix_Denoise_makeGainTable(&dn, c, 32768);
        ASSERT_NE(t, nullptr);
        for (int32_t j = 0; j < 256; ++j) ASSERT_EQ(t[j], j) << c;
        zul_plix_Heap2_free(arena.heap(), t);
    }
    // A failed allocation and a null record both give a null table, and nothing stays allocated.
    arena.failAt(1);
    EXPECT_EQ(zul_plix_Denoise_makeGainTable(&dn, 0, 32768), nullptr);
    EXPECT_EQ(zul_plix_Denoise_makeGainTable(nullptr, 0, 32768), nullptr);
    EXPECT_TRUE(arena.allReturned());
}

TEST(DenoiseEnhance, WholeFramesMatchTheModelForEveryLayoutModeAndExecutor) {
    // At 6 x 5 exactly two pixels, both in row 2, are filtered; at 3 x 9 none are. Odd sizes
    // exercise the rounding of the chroma dimensions.
    const int32_t sizes[][2] = {{37, 23}, {40, 30}, {6, 5}, {3, 9}, {17, 12}};
    struct Config {
        int32_t detailGain, checkA, threshold;
    };
    // In order: tables alone, tables then sharpening above a threshold, tables then smoothing
    // alone, a plain copy, and a negative detail gain on untoned luma.
    const Config configs[] = {{256, 90, 0}, {300, 90, 3}, {0, 90, 0}, {256, 100, 0}, {-200, 100, 5}};
    // Together with the null executor these run the same work undivided and divided; the bytes
    // must not depend on it.
    Executor one(1), two(2);
    for (int32_t format : kFormats)
        for (const auto& s : sizes)
            for (const Config& c : configs)
                for (ParallelExecutor* pe : {static_cast<ParallelExecutor*>(nullptr), &one.pe, &two.pe}) {
                    TestArena arena(1 << 20);
                    DeNoise dn = params(arena, c.detailGain, c.checkA, c.threshold);
                    dn.executor = pe;
                    TestFrame src(s[0], s[1], format), dst(s[0], s[1], format);
                    TestFrame wantSrc(s[0], s[1], format), wantDst(s[0], s[1], format);
                    fillNoise(src, static_cast<uint32_t>(format * 31 + s[0]));
                    // The model starts from the same fill, so a byte that enhancement writes but
                    // the model does not, or the reverse, shows up as a difference.
                    fillConstant(dst, 0x5A);
                    wantSrc.copyFrom(src);
                    wantDst.copyFrom(dst);
                    model(wantDst, wantSrc, dn);
                    ASSERT_EQ(zul_plix_Denoise_enhanceImage(&dn, &dst.img, &src.img), 0);
                    EXPECT_EQ(dst.bytes(), wantDst.bytes())
                        << format << " " << s[0] << "x" << s[1] << " gain " << c.detailGain << " A " << c.checkA;
                    // With the detail filter on, the source is expected to hold toned luma after
                    // the call; with a detailGain of 256 it must be unchanged.
                    EXPECT_EQ(src.bytes(), wantSrc.bytes()) << format << " " << s[0] << "x" << s[1];
                    EXPECT_TRUE(arena.allReturned());
                }
}

// A frame of luma values lo..hi (chroma 60) and what the default stretch
// makes of it.
TEST(DenoiseEnhance, DefaultsStretchToTheBrightestLumaInPlaceAndThenSmooth) {
    for (int32_t format : {28, 20, 25}) {
        TestArena arena(1 << 20);
        DeNoise dn;
        zul_plix_construct_DeNoise(&dn, arena.heap());
        TestFrame src(30, 20, format), dst(30, 20, format);
        fillConstant(src, 60);
        const Layout l(format);
        // The ramp stays within 30..200, and the two pixels set after it make sure that both ends
        // occur.
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 30; ++x) lumaOf(src, l, x, y) = static_cast<uint8_t>(30 + (x * 7 + y * 11) % 171);
        lumaOf(src, l, 4, 4) = 200;
        lumaOf(src, l, 5, 5) = 30;
        ASSERT_EQ(zul_plix_Denoise_enhanceImage(&dn, &dst.img, &src.img), 0);
        // a = 0 and b = 200: 200 goes to 255, 30 to 38 (30 / 200 x 255 = 38.25).
        EXPECT_EQ(lumaOf(src, l, 4, 4), 255);
        EXPECT_EQ(lumaOf(src, l, 5, 5), 38);
        // Detail gain and threshold 0: every filtered pixel is the Gaussian
        // of the rewritten source, the border its copy; chroma through the
        // identity gain.
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 30; ++x) {
                const bool inner = x >= 2 && x < 28 && y >= 2 && y < 18;
                const int32_t want = inner ? detailModel(src, l, x, y, 0, 0) : lumaOf(src, l, x, y);
                ASSERT_EQ(lumaOf(dst, l, x, y), want) << format << " " << x << "," << y;
            }
        // The default chromaGain is 32768, so chroma keeps its 60 while luma is stretched.
        forChroma(dst, l, [&](int32_t k, int32_t r, int32_t b) { ASSERT_EQ(dst.plane[k].at(r, b), 60); });
        EXPECT_TRUE(arena.allReturned());
    }
}

TEST(DenoiseEnhance, DetailGain256MapsThroughTheTablesAndLeavesTheSourceAlone) {
    TestArena arena(1 << 20);
    DeNoise dn;
    zul_plix_construct_DeNoise(&dn, arena.heap());
    dn.detailGain = 256;
    TestFrame src(30, 20, 26), dst(30, 20, 26);
    // Only the chroma noise survives, since all luma is set next: 100 everywhere but for a single
    // 200 that fixes the upper end of the stretch.
    fillNoise(src, 7);
    const Layout l(26);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 30; ++x) lumaOf(src, l, x, y) = static_cast<uint8_t>(x == 3 && y == 3 ? 200 : 100);
    const std::vector<uint8_t> before = src.bytes();
    ASSERT_EQ(zul_plix_Denoise_enhanceImage(&dn, &dst.img, &src.img), 0);
    EXPECT_EQ(src.bytes(), before);
    EXPECT_EQ(lumaOf(dst, l, 3, 3), 255);
    EXPECT_EQ(lumaOf(dst, l, 0, 0), 128);  // 100 / 200 x 255 + 0.5, truncated
    EXPECT_EQ(lumaOf(dst, l, 10, 10), 128);  // not smoothed
    EXPECT_EQ(lumaOf(dst, l, 3, 4), 128);
}

TEST(DenoiseEnhance, NoStretchOver110LevelsOrFewer) {
    // One level decides: 110 leaves luma alone and 111 turns the stretch on. The lower end is 0
    // and not the darkest pixel, otherwise the background of 50 would map to 0.
    for (int32_t brightest : {110, 111}) {
        TestArena arena(1 << 20);
        DeNoise dn;
        zul_plix_construct_DeNoise(&dn, arena.heap());
        dn.detailGain = 256;
        TestFrame src(20, 10, 24), dst(20, 10, 24);
        fillConstant(src, 50);
        const Layout l(24);
        lumaOf(src, l, 7, 7) = static_cast<uint8_t>(brightest);
        ASSERT_EQ(zul_plix_Denoise_enhanceImage(&dn, &dst.img, &src.img), 0);
        EXPECT_EQ(lumaOf(dst, l, 7, 7), brightest == 110 ? 110 : 255);
        EXPECT_EQ(lumaOf(dst, l, 0, 0), brightest == 110 ? 50 : 115);  // 50 / 111 x 255 = 114.9
    }
}

TEST(DenoiseEnhance, HistogramOfAThumbnailAboveFourteenHundredFortyPixels) {
    // Luma 100, with 250 at (1, 0), which only the full-size histogram sees,
    // and 240 at (1, 1), which the half-size one averages with (0, 0) and the
    // third-size one skips.
    struct Case {
        int32_t width;
        int32_t expected;  // dst luma of a 100 pixel
    };
    // Width 1440 sees the 250, so 100 becomes 100 / 250 x 255 = 102. From 1441 the brightest
    // average is (100 + 240) / 2 = 170, which gives 150. At 4320 the histogram holds nothing above
    // 100, too dark for a stretch.
    const Case cases[] = {{1440, 102}, {1441, 150}, {4319, 150}, {4320, 100}};
    for (const Case& c : cases) {
        TestArena arena(1 << 20);
        DeNoise dn;
        zul_plix_construct_DeNoise(&dn, arena.heap());
        dn.detailGain = 256;
        TestFrame src(c.width, 6, 28), dst(c.width, 6, 28);
        fillConstant(src, 100);
        src.plane[0].at(0, 1) = 250;
        src.plane[0].at(1, 1) = 240;
        ASSERT_EQ(zul_plix_Denoise_enhanceImage(&dn, &dst.img, &src.img), 0);
        // This pixel is clear of the two bright ones, so it shows the effect of the histogram
        // alone.
        EXPECT_EQ(dst.plane[0].at(3, 7), c.expected) << c.width;
        EXPECT_TRUE(arena.allReturned());
    }
}

TEST(DenoiseEnhance, ShortSlicesFilterNothing) {
    for (int32_t format : {28, 15}) {
        TestFrame src(20, 30, format), dst(20, 30, format);
        fillNoise(src, 3);
        fillConstant(dst, 0x5A);
        const Layout l(format);
        auto body = format == 28 ? zul_plix_Denoise_enhaceImage_Yuv420SP : zul_plix_Denoise_enhaceImage_Yuv422I;
        // A rectangle is left, top, right, bottom, with the last two exclusive. The filter needs
        // two rows above and below within the slice, so four rows leave nothing to write, chroma
        // included.
        const int32_t four[4] = {0, 10, 20, 14};
        ASSERT_EQ(body(&dst.img, &src.img, nullptr, nullptr, 0, 0, four, 0), 0);
        for (uint8_t b : dst.bytes()) ASSERT_EQ(b, 0x5A);
        // Rows 10 to 14 leave just row 12. A slice ending at row b filters up to row b - 3, so the
        // next one has to start at b - 4 for the filtered rows to join without a gap.
        const int32_t five[4] = {0, 10, 20, 15};
        ASSERT_EQ(body(&dst.img, &src.img, nullptr, nullptr, 0, 0, five, 0), 0);
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 20; ++x) {
                const int32_t want =
                    y != 12 ? 0x5A : (x >= 2 && x < 18 ? detailModel(src, l, x, y, 0, 0) : lumaOf(src, l, x, y));
                ASSERT_EQ(lumaOf(dst, l, x, y), want) << x << "," << y;
            }
        // The frame's first and last two rows are copied by the ranges that
        // reach them.
        const int32_t top[4] = {0, 0, 20, 3};
        ASSERT_EQ(body(&dst.img, &src.img, nullptr, nullptr, 0, 0, top, 0), 0);
        const int32_t bottom[4] = {0, 27, 20, 30};
        ASSERT_EQ(body(&dst.img, &src.img, nullptr, nullptr, 0, 0, bottom, 0), 0);
        for (int32_t y : {0, 1, 28, 29})
            for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(lumaOf(dst, l, x, y), lumaOf(src, l, x, y)) << y;
        EXPECT_EQ(lumaOf(dst, l, 5, 2), 0x5A);
    }
}

TEST(DenoiseEnhance, RefusalsWriteNothing) {
    TestArena arena(1 << 20);
    DeNoise dn;
    zul_plix_construct_DeNoise(&dn, arena.heap());
    // Each extra frame differs from src in one respect: format, width or the last constructor
    // argument. Enhancement requires dst and src to agree in all of them.
    TestFrame src(24, 16, 28), dst(24, 16, 28), other(24, 16, 26), narrow(23, 16, 28), padded(24, 16, 28, 4);
    fillNoise(src, 11);
    fillConstant(dst, 0x5A);
    const std::vector<uint8_t> srcBefore = src.bytes(), dstBefore = dst.bytes();
    EXPECT_EQ(zul_plix_Denoise_enhanceImage(nullptr, &dst.img, &src.img), kInvalid);
    EXPECT_EQ(zul_plix_Denoise_enhanceImage(&dn, nullptr, &src.img), kInvalid);
    EXPECT_EQ(zul_plix_Denoise_enhanceImage(&dn, &dst.img, nullptr), kInvalid);
    EXPECT_EQ(zul_plix_Denoise_enhanceImage(&dn, &src.img, &src.img), kInvalid);
    Image alias = dst.img;  // another record over dst's planes
    EXPECT_EQ(zul_plix_Denoise_enhanceImage(&dn, &alias, &dst.img), kInvalid);
    EXPECT_EQ(zul_plix_Denoise_enhanceImage(&dn, &other.img, &src.img), kInvalid);
    EXPECT_EQ(zul_plix_Denoise_enhanceImage(&dn, &narrow.img, &src.img), kInvalid);
    EXPECT_EQ(zul_plix_Denoise_enhanceImage(&dn, &padded.img, &src.img), kInvalid);
    EXPECT_EQ(zul_plix_Denoise_enhanceImage(&dn, &dst.img, &padded.img), kInvalid);
    Image noChroma = dst.img;
    // A layout with separate chroma is refused when its chroma plane is null, even if the luma
    // plane is usable.
    noChroma.plane1 = nullptr;
    EXPECT_EQ(zul_plix_Denoise_enhanceImage(&dn, &noChroma, &src.img), kInvalid);
    // Both frames share the format, so it is the format and not a mismatch that is refused, with a
    // code of its own.
    for (int32_t format : {17, 18, 21, 22, 23, 56, 255}) {
        TestFrame a(24, 16, format), b(24, 16, format);
        EXPECT_EQ(zul_plix_Denoise_enhanceImage(&dn, &a.img, &b.img), kUnsupported) << format;
    }
    TestFrame a(24, 16, 17), b(24, 16, 17);
    const int32_t rect[4] = {0, 0, 24, 16};
    // The slice body checks the format itself and does not rely on the whole-image call to have
    // done so.
    EXPECT_EQ(zul_plix_Denoise_enhaceImage_Yuv422I(&a.img, &b.img, nullptr, nullptr, 0, 0, rect, 3), kUnsupported);
    EXPECT_EQ(src.bytes(), srcBefore);
    EXPECT_EQ(dst.bytes(), dstBefore);
    EXPECT_TRUE(arena.allReturned());
}

TEST(DenoiseEnhance, ExhaustionAtEachAllocationReleasesEverything) {
    int32_t failures = 0;
    // Each run fails one allocation later than the run before. The loop ends at the first run that
    // succeeds, when k has passed the last allocation; 20 is only an upper bound.
    for (uint32_t k = 1; k < 20; ++k) {
        TestArena arena(1 << 20);
        DeNoise dn;
        zul_plix_construct_DeNoise(&dn, arena.heap());
        TestFrame src(30, 20, 25), dst(30, 20, 25);
        fillNoise(src, 5);
        arena.failAt(k);
        const int32_t rc = zul_plix_Denoise_enhanceImage(&dn, &dst.img, &src.img);
        arena.failAt(0);
        // Checked before the result is looked at, so the successful run must return its memory as
        // well.
        EXPECT_TRUE(arena.allReturned()) << k;
        if (rc == 0) break;
        EXPECT_EQ(rc, kNoMemory) << k;
        ++failures;
    }
    EXPECT_EQ(failures, 4);  // chroma table, thumbnail, histogram, luma table
}

TEST(DenoiseEnhance, FailedForkIsReportedAfterTheJoin) {
    Executor e(0, 1);  // one queue slot: the second half cannot be queued
    TestArena arena(1 << 20);
    // A first percentage of 90 brings in the gain tables, so there is memory to give back on the
    // failing path; a detailGain of 256 leaves the detail filter out.
    DeNoise dn = params(arena, 256, 90, 0);
    dn.executor = &e.pe;
    TestFrame src(40, 30, 28), dst(40, 30, 28);
    fillNoise(src, 9);
    // The result is the executor's state error and not kNoMemory. The contents of dst are not
    // checked, since one half may already have been written.
    EXPECT_EQ(zul_plix_Denoise_enhanceImage(&dn, &dst.img, &src.img), kInvalidState);
    EXPECT_TRUE(arena.allReturned());
}

}  // namespace
