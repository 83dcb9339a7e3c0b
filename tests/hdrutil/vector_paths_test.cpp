// Every vector path of the pixel operations against the portable body on the
// same inputs, byte for byte: random frames and frames of extreme values,
// odd and even sizes, widths around the vector lengths (so that the columns
// the vector bodies leave to the portable loop are exercised), every layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "hdrutil/filter_image.h"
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

// Every ratio (the vector bodies take 2, 4 and 8, the others must stay as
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

// Radii up to the 16-bit limit of the vector sums and past it, sizes whose
// lines leave a partial group of 16 and partial steps, inline and in the
// executor's stripes (which start groups at other lines), in place.
TEST(VectorPaths, BoxBlurGivesThePortableBytes) {
    TestArena arena(1 << 16);
    TestExecutor executor(2);
    TestLcg g{5};
    const int32_t sizes[][2] = {{16, 16}, {17, 33}, {40, 35}, {64, 18}, {101, 47}, {300, 290}, {35, 120}};
    for (const auto& size : sizes)
        for (int32_t radius : {2, 3, 8, 20, 127, 128, 129})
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
