// Every vector path of the pixel operations against the portable body on the
// same inputs, byte for byte: random frames and frames of extreme values,
// odd and even sizes, widths around the vector lengths (so that the columns
// the vector bodies leave to the portable loop are exercised), every layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "hdrutil/blend.h"
#include "hdrutil/blend_cc.h"
#include "hdrutil/filter_image.h"
#include "hdrutil/shrink_uv.h"
#include "hdrutil/shrink_y.h"
#include "hdrutil/sobel.h"
#include "support/simd_paths.h"
#include "support/test_random.h"
#include "yuv_test_frame.h"

using namespace zul_plix::hdrutil;
using zul_plix::simd::kPortable;

namespace {

const int32_t kWidths[] = {2, 3, 15, 16, 17, 18, 19, 31, 33, 34, 35, 50, 67, 130};
const int32_t kHeights[] = {1, 2, 3, 5};

// Random bytes, or (extreme) only 0 and 255, which reach the largest values
// of every sum.
void fillRandom(TestImage& img, TestLcg& g, bool extreme) {
    img.fill([&](int, int) { return extreme ? (g.next(0, 1) != 0 ? 255 : 0) : g.next(0, 255); });
}

TEST(VectorPaths, TheBuildHasItsArchitecturesPaths) {
#if ZUL_PLIX_SIMD_X86
    EXPECT_GE(zul_plix::simd::bestPath(), zul_plix::simd::kSse2);
#elif ZUL_PLIX_SIMD_NEON
    EXPECT_EQ(zul_plix::simd::bestPath(), zul_plix::simd::kNeon);
#endif
    // A path the processor lacks is taken as the best one below it.
    SimdPathScope portable(kPortable);
    EXPECT_EQ(zul_plix::simd::activePath(), kPortable);
    SimdPathScope neon(zul_plix::simd::kNeon);
    EXPECT_EQ(zul_plix::simd::activePath(), zul_plix::simd::bestPath());
}

TEST(VectorPaths, EdgeMapSobelGivesThePortableBytes) {
    TestArena arena(1 << 16);
    TestLcg g{7};
    std::vector<uint8_t> table(kEdgeMapTableEntries);
    for (uint8_t& t : table) t = static_cast<uint8_t>(g.next(0, 255));
    for (int32_t w : kWidths)
        for (int32_t h : kHeights)
            for (bool extreme : {false, true}) {
                TestImage src(arena.heap(), w + 3, h + 1), want(arena.heap(), w, h);
                fillRandom(src, g, extreme);
                {
                    SimdPathScope portable(kPortable);
                    ASSERT_EQ(zul_plix_HDRUtil_edgemap_sobel(nullptr, want.get(), src.get(), table.data()), 0);
                }
                for (auto path : vectorPaths()) {
                    SimdPathScope scope(path);
                    TestImage got(arena.heap(), w, h);
                    ASSERT_EQ(zul_plix_HDRUtil_edgemap_sobel(nullptr, got.get(), src.get(), table.data()), 0);
                    EXPECT_EQ(got.pixels(), want.pixels()) << "path " << path << " " << w << "x" << h;
                    EXPECT_TRUE(got.paddingIntact());
                }
            }
}

// Every ratio (the vector bodies take 1, 2, 4 and 8, the others must stay as
// they were), luma of every layout, with and without a rectangle (at odd
// origins) and a table, destination widths around the eight-block vector.
TEST(VectorPaths, LumaShrinkGivesThePortableBytes) {
    TestArena arena(1 << 16);
    TestLcg g{11};
    uint8_t table[256];
    for (uint8_t& t : table) t = static_cast<uint8_t>(g.next(0, 255));
    for (int32_t format : {56, 28, 24, 25, 15, 19})
        for (int32_t ratio = 1; ratio <= 9; ++ratio)
            for (int32_t dw : {1, 7, 8, 9, 16, 17, 25})
                for (int32_t extra : {0, 1, ratio - 1})
                    for (int32_t withRect : {0, 1}) {
                        const int32_t x0 = withRect, y0 = withRect;
                        const int32_t w = dw * ratio - (extra > 0 ? ratio - extra : 0) + x0;
                        const int32_t h = 2 * ratio + 1 + y0;
                        if (w - x0 < 1) continue;
                        const int32_t rw = w - x0, rh = h - y0;
                        const int32_t outW = (rw + ratio - 1) / ratio, outH = (rh + ratio - 1) / ratio;
                        YuvFrame src(arena.heap(), w, h, format);
                        const bool extreme = (dw & 1) != 0;
                        src.fill([&](int, int, int) { return extreme ? (g.next(0, 1) ? 255 : 0) : g.next(0, 255); });
                        const int32_t rect[4] = {x0, y0, w, h};
                        const uint8_t* tbl = withRect ? table : nullptr;
                        TestImage want(arena.heap(), outW, outH);
                        {
                            SimdPathScope portable(kPortable);
                            ASSERT_EQ(zul_plix_HDRUtil_shrinkYEx(nullptr, want.get(), src.get(), rect, ratio, tbl), 0);
                        }
                        for (auto path : vectorPaths()) {
                            SimdPathScope scope(path);
                            TestImage got(arena.heap(), outW, outH);
                            ASSERT_EQ(zul_plix_HDRUtil_shrinkYEx(nullptr, got.get(), src.get(), rect, ratio, tbl), 0);
                            EXPECT_EQ(got.pixels(), want.pixels())
                                << "path " << path << " format " << format << " ratio " << ratio << " " << w << "x" << h;
                            EXPECT_TRUE(got.paddingIntact());
                        }
                    }
}

// Both channels of every chroma layout at every power-of-two ratio, with and
// without a rectangle (at even origins) and a table.
TEST(VectorPaths, ChromaShrinkGivesThePortableBytes) {
    TestArena arena(1 << 16);
    TestLcg g{13};
    uint8_t table[256];
    for (uint8_t& t : table) t = static_cast<uint8_t>(g.next(0, 255));
    for (int32_t format : {25, 26, 28, 24, 27, 15, 19})
        for (int32_t ratio : {1, 2, 4, 8, 16})
            for (int32_t dw : {1, 8, 9, 17, 25})
                for (int32_t extra : {0, 1, ratio - 1})
                    for (int32_t withRect : {0, 1})
                        for (int32_t channel : {0, 1}) {
                            const int32_t x0 = 2 * withRect, y0 = 2 * withRect;
                            const int32_t w = dw * ratio - (extra > 0 ? ratio - extra : 0) + x0;
                            const int32_t h = 2 * ratio + 1 + y0;
                            if (w - x0 < 1) continue;
                            const int32_t outW = (w - x0 + ratio - 1) / ratio, outH = (h - y0 + ratio - 1) / ratio;
                            YuvFrame src(arena.heap(), w, h, format);
                            const bool extreme = (dw & 1) != 0;
                            src.fill([&](int, int, int) { return extreme ? (g.next(0, 1) ? 255 : 0) : g.next(0, 255); });
                            const int32_t rect[4] = {x0, y0, w, h};
                            const uint8_t* tbl = withRect ? table : nullptr;
                            auto shrink = channel == 0 ? zul_plix_HDRUtil_shrinkUEx : zul_plix_HDRUtil_shrinkVEx;
                            TestImage want(arena.heap(), outW, outH);
                            {
                                SimdPathScope portable(kPortable);
                                ASSERT_EQ(shrink(nullptr, want.get(), src.get(), rect, ratio, tbl), 0)
                                    << format << " " << ratio << " " << w << "x" << h << " " << withRect;
                            }
                            for (auto path : vectorPaths()) {
                                SimdPathScope scope(path);
                                TestImage got(arena.heap(), outW, outH);
                                ASSERT_EQ(shrink(nullptr, got.get(), src.get(), rect, ratio, tbl), 0);
                                EXPECT_EQ(got.pixels(), want.pixels()) << "path " << path << " format " << format
                                                                       << " ratio " << ratio << " " << w << "x" << h;
                                EXPECT_TRUE(got.paddingIntact());
                            }
                        }
}

// The plain blend and the blend with levels (one apart among them, whose
// factor the vector bodies leave to the portable one) on every layout, widths
// around the 16-byte vector and its mask reads, masks of 0, 255 and between.
TEST(VectorPaths, BlendsGiveThePortableBytes) {
    TestArena arena(1 << 20);
    TestLcg g{17};
    const int32_t levels[][4] = {{0, 255, 0, 255}, {16, 235, 16, 240}, {100, 101, 0, 1}, {3, 250, 254, 255}};
    for (int32_t format : {15, 16, 19, 20, 24, 25, 26, 27, 28, 36, 56})
        for (int32_t w : {1, 15, 16, 17, 31, 32, 33, 34, 47, 65, 100})
            for (int32_t h : {1, 3, 4})
                for (const auto& lv : levels) {
                    // Bayer: whole quads, and no levels.
                    if (format == 36 && (((w | h) & 1) != 0 || lv[0] != 0 || lv[1] != 255)) continue;
                    YuvFrame a(arena.heap(), w, h, format), b(arena.heap(), w, h, format);
                    TestImage mask(arena.heap(), w, h);
                    const bool extreme = (w & 1) != 0;
                    a.fill([&](int, int, int) { return extreme ? (g.next(0, 1) ? 255 : 0) : g.next(0, 255); });
                    b.fill([&](int, int, int) { return extreme ? (g.next(0, 1) ? 255 : 0) : g.next(0, 255); });
                    mask.fill([&](int, int) { const int k = g.next(0, 3); return k == 0 ? 0 : k == 1 ? 255 : g.next(0, 255); });
                    auto run = [&](YuvFrame& d) {
                        const bool plain = lv[0] == 0 && lv[1] == 255 && lv[2] == 0 && lv[3] == 255;
                        return plain ? zul_plix_HDRUtil_blend(nullptr, d.get(), a.get(), b.get(), mask.get())
                                     : zul_plix_HDRUtil_blend_cc(nullptr, d.get(), a.get(), b.get(), mask.get(),
                                                                 static_cast<uint8_t>(lv[0]), static_cast<uint8_t>(lv[1]),
                                                                 static_cast<uint8_t>(lv[2]), static_cast<uint8_t>(lv[3]));
                    };
                    YuvFrame want(arena.heap(), w, h, format);
                    {
                        SimdPathScope portable(kPortable);
                        ASSERT_EQ(run(want), 0) << format << " " << w << "x" << h;
                    }
                    for (auto path : vectorPaths()) {
                        SimdPathScope scope(path);
                        YuvFrame got(arena.heap(), w, h, format);
                        ASSERT_EQ(run(got), 0);
                        EXPECT_EQ(got.bytes(), want.bytes())
                            << "path " << path << " format " << format << " " << w << "x" << h << " low " << lv[0];
                        EXPECT_TRUE(got.guardsIntact());
                    }
                }
}

// Radii up to the 16-bit limit of the vector sums and past it (and either
// side of the largest radius blurred four groups at a time), sizes whose
// lines leave a partial group of 16 and partial steps, inline and in the
// executor's stripes (which start groups at other lines), in place.
TEST(VectorPaths, BoxBlurGivesThePortableBytes) {
    TestArena arena(1 << 16);
    TestExecutor executor(2);
    TestLcg g{5};
    const int32_t sizes[][2] = {{16, 16}, {17, 33}, {40, 35}, {64, 18}, {101, 47}, {300, 290}, {35, 120}};
    for (const auto& size : sizes)
        for (int32_t radius : {2, 3, 8, 20, 47, 48, 127, 128, 129})
            for (zul_plix::ParallelExecutor* ex : {static_cast<zul_plix::ParallelExecutor*>(nullptr), executor.get()}) {
                const int32_t w = size[0], h = size[1];
                if (2 * radius + 1 > (w < h ? w : h) && radius != 2) continue;
                TestImage src(arena.heap(), w, h), want(arena.heap(), w, h), tmp(arena.heap(), h, w);
                const bool extreme = (w & 1) != 0;
                fillRandom(src, g, extreme);
                want.copyFrom(src);
                {
                    SimdPathScope portable(kPortable);
                    ASSERT_EQ(zul_plix_HDRUtil_boxblur(ex, want.get(), want.get(), tmp.get(), radius, arena.heap()), 0);
                }
                for (auto path : vectorPaths()) {
                    SimdPathScope scope(path);
                    TestImage got(arena.heap(), w, h);
                    got.copyFrom(src);
                    ASSERT_EQ(zul_plix_HDRUtil_boxblur(ex, got.get(), got.get(), tmp.get(), radius, arena.heap()), 0);
                    EXPECT_EQ(got.pixels(), want.pixels()) << "path " << path << " " << w << "x" << h << " r " << radius;
                    EXPECT_TRUE(got.paddingIntact());
                }
            }
}

}  // namespace
