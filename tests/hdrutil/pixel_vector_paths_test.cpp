// The vector paths of the enlargement, the 3 x 3 filters and the luma shrink
// by the ratios without a power-of-two area, against the portable body on the
// same inputs, byte for byte: random frames and frames of only 0 and 255,
// odd and even sizes, widths around the vector lengths, inline and in the
// executor's slices.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "hdrutil/filter3x3.h"
#include "hdrutil/shrink_y.h"
#include "hdrutil/stretch.h"
#include "support/simd_paths.h"
#include "support/test_random.h"
#include "yuv_test_frame.h"

using namespace zul_plix::hdrutil;
using zul_plix::simd::kPortable;

namespace {

// Random bytes, or (extreme) only 0 and 255.
void fillBytes(TestImage& img, TestLcg& g, bool extreme) {
    img.fill([&](int, int) { return extreme ? (g.next(0, 1) != 0 ? 255 : 0) : g.next(0, 255); });
}

// Every factor the vector body takes and those around them, dst sizes that
// end inside, at and past the last inner cell (and short of the stretched
// size), cell rows split across the executor's slices.
TEST(PixelVectorPaths, StretchGivesThePortableBytes) {
    TestArena arena(1 << 16);
    TestExecutor executor(3);
    TestLcg g{23};
    const int32_t srcSizes[][2] = {{2, 2}, {3, 5}, {5, 3}, {9, 4}, {17, 6}, {33, 3}, {70, 9}, {301, 40}, {530, 4}};
    for (int32_t k = 2; k <= 10; ++k)
        for (const auto& size : srcSizes)
            for (int32_t extraW : {-k, -1, 0, 1, k / 2 + 1})
                for (int32_t extraH : {0, -1, 2})
                    for (zul_plix::ParallelExecutor* ex :
                         {static_cast<zul_plix::ParallelExecutor*>(nullptr), executor.get()}) {
                        const int32_t w = size[0], h = size[1];
                        const int32_t dw = w * k + extraW, dh = h * k + extraH;
                        if (dw < 1 || dh < 1) continue;
                        TestImage src(arena.heap(), w, h);
                        fillBytes(src, g, (w & 1) != 0 && extraW == 0);
                        TestImage want(arena.heap(), dw, dh);
                        {
                            SimdPathScope portable(kPortable);
                            ASSERT_EQ(zul_plix_HDRUtil_stretch(ex, want.get(), src.get(), k), 0);
                        }
                        for (auto path : vectorPaths()) {
                            SimdPathScope scope(path);
                            TestImage got(arena.heap(), dw, dh);
                            ASSERT_EQ(zul_plix_HDRUtil_stretch(ex, got.get(), src.get(), k), 0);
                            EXPECT_EQ(got.pixels(), want.pixels())
                                << "path " << path << " k " << k << " " << w << "x" << h << " -> " << dw << "x" << dh;
                            EXPECT_TRUE(got.paddingIntact());
                        }
                    }
}

// Slices of the enlargement taken one by one in any order give the bytes of
// the whole call on every path.
TEST(PixelVectorPaths, StretchSlicesGiveTheWholeCallsBytes) {
    TestArena arena(1 << 16);
    TestLcg g{29};
    for (int32_t k : {3, 4, 6, 8}) {
        TestImage src(arena.heap(), 45, 31);
        fillBytes(src, g, false);
        TestImage want(arena.heap(), 45 * k - 1, 31 * k);
        {
            SimdPathScope portable(kPortable);
            ASSERT_EQ(zul_plix_HDRUtil_stretch(nullptr, want.get(), src.get(), k), 0);
        }
        for (auto path : vectorPaths()) {
            SimdPathScope scope(path);
            TestImage got(arena.heap(), 45 * k - 1, 31 * k);
            for (int32_t i = 4; i >= 0; --i) ASSERT_EQ(zul_plix_HDRUtil_stretch_partial(got.get(), src.get(), k, i, 5), 0);
            EXPECT_EQ(got.pixels(), want.pixels()) << "path " << path << " k " << k;
        }
    }
}

// Every operation, widths around the 16- and 32-column vectors (and the
// narrowest), in place and into another image, inline and in the executor's
// bands (whose first and last rows go through the scratch image).
TEST(PixelVectorPaths, Filter3x3GivesThePortableBytes) {
    TestArena arena(1 << 20);
    TestExecutor executor(3, 1 << 22);
    TestLcg g{31};
    const int32_t widths[] = {2, 3, 16, 17, 18, 19, 31, 33, 34, 35, 49, 64, 65, 66, 67, 100, 131};
    for (int32_t op = 0; op <= 4; ++op)
        for (int32_t w : widths)
            for (int32_t h : {2, 3, 7, 130})
                for (int32_t inPlace : {0, 1})
                    for (zul_plix::ParallelExecutor* ex :
                         {static_cast<zul_plix::ParallelExecutor*>(nullptr), executor.get()}) {
                        if (h != 130 && ex != nullptr) continue;
                        TestImage src(arena.heap(), w, h);
                        fillBytes(src, g, (w & 1) != 0);
                        auto run = [&](TestImage& out) {
                            if (inPlace != 0) {
                                out.copyFrom(src);
                                return zul_plix_HDRUtil_filter3x3(0, op, arena.heap(), ex, out.get(), out.get());
                            }
                            return zul_plix_HDRUtil_filter3x3(0, op, arena.heap(), ex, out.get(), src.get());
                        };
                        TestImage want(arena.heap(), w, h);
                        {
                            SimdPathScope portable(kPortable);
                            ASSERT_EQ(run(want), 0);
                        }
                        for (auto path : vectorPaths()) {
                            SimdPathScope scope(path);
                            TestImage got(arena.heap(), w, h);
                            ASSERT_EQ(run(got), 0);
                            EXPECT_EQ(got.pixels(), want.pixels())
                                << "path " << path << " op " << op << " " << w << "x" << h << " in place " << inPlace;
                            EXPECT_TRUE(got.paddingIntact());
                        }
                    }
}

// The luma shrink by ratios whose columns the vector path adds first: rows
// wider than one chunk of blocks, the largest ratio it takes and the next,
// every luma layout (one and two bytes between samples), inline and sliced.
TEST(PixelVectorPaths, LumaShrinkByColumnSumsGivesThePortableBytes) {
    TestArena arena(1 << 22);
    TestExecutor executor(3);
    TestLcg g{37};
    for (int32_t format : {56, 28, 15, 19})
        for (int32_t ratio : {3, 5, 6, 7, 12, 32, 33})
            for (int32_t dw : {1, 63, 64, 65, 131})
                for (int32_t extra : {0, 1})
                    for (zul_plix::ParallelExecutor* ex :
                         {static_cast<zul_plix::ParallelExecutor*>(nullptr), executor.get()}) {
                        if (ratio > 7 && dw > 65) continue;
                        const int32_t w = dw * ratio - (extra > 0 ? ratio - 1 : 0);
                        const int32_t h = (ex != nullptr ? 101 : 2) * ratio + extra;
                        const int32_t outW = (w + ratio - 1) / ratio, outH = (h + ratio - 1) / ratio;
                        YuvFrame src(arena.heap(), w, h, format);
                        const bool extreme = (dw & 1) != 0;
                        src.fill([&](int, int, int) { return extreme ? (g.next(0, 1) ? 255 : 0) : g.next(0, 255); });
                        TestImage want(arena.heap(), outW, outH);
                        {
                            SimdPathScope portable(kPortable);
                            ASSERT_EQ(zul_plix_HDRUtil_shrinkY(ex, want.get(), src.get(), ratio), 0);
                        }
                        for (auto path : vectorPaths()) {
                            SimdPathScope scope(path);
                            TestImage got(arena.heap(), outW, outH);
                            ASSERT_EQ(zul_plix_HDRUtil_shrinkY(ex, got.get(), src.get(), ratio), 0);
                            EXPECT_EQ(got.pixels(), want.pixels())
                                << "path " << path << " format " << format << " ratio " << ratio << " " << w << "x" << h;
                            EXPECT_TRUE(got.paddingIntact());
                        }
                    }
}

}  // namespace
