// The box blur's vector bodies against the portable body, byte for byte: the
// blurred image and the transposed intermediate, in place and out of place,
// inline and on the executor, for sizes that leave partial groups of every
// width the bodies take (16, 32 and several groups of 32 lines side by side)
// and partial steps of 16 elements, for radii of both division forms, the
// largest 16-bit sums and radii clamped to the image.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "hdrutil/filter_image.h"
#include "support/simd_paths.h"
#include "support/test_random.h"

using zul_plix::simd::kPortable;

namespace {

// Random bytes, or only 0 and 255 (the largest sums of every window).
void fillRandom(TestImage& img, TestLcg& g, bool extreme) {
    img.fill([&](int, int) { return extreme ? (g.next(0, 1) != 0 ? 255 : 0) : g.next(0, 255); });
}

std::vector<uint8_t> flatBytes(TestImage& img, int32_t count) {
    const uint8_t* p = img.get()->plane0;
    return std::vector<uint8_t>(p, p + count);
}

struct Blurred {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> intermediate;
};

// The blur of src on the active path, in place or into an image of its own,
// through a temporary that starts out full of `stale`.
Blurred blur(TestArena& arena, zul_plix::ParallelExecutor* executor, TestImage& src, int32_t radius, bool inPlace,
             uint8_t stale) {
    const int32_t w = src.width(), h = src.height();
    TestImage image(arena.heap(), w, h), tmp(arena.heap(), h, w);
    tmp.fill([&](int, int) { return stale; });
    image.copyFrom(src);
    TestImage out(arena.heap(), w, h);
    zul_plix::Image* dst = inPlace ? image.get() : out.get();
    EXPECT_EQ(zul_plix_HDRUtil_boxblur(executor, dst, image.get(), tmp.get(), radius, arena.heap()), 0);
    EXPECT_TRUE(image.paddingIntact());
    EXPECT_TRUE(out.paddingIntact());
    if (!inPlace) {
        EXPECT_EQ(image.pixels(), src.pixels()) << "the source changed";
    }
    return {inPlace ? image.pixels() : out.pixels(), flatBytes(tmp, w * h)};
}

TEST(BoxblurVectorPaths, BlurAndIntermediateAreThePortableBytes) {
    TestArena arena(1 << 16);
    TestExecutor executor(3);
    TestLcg g{11};
    // Lines of both passes around 16, 32, 128 and 256 (partial groups of each
    // body), odd and even lengths, steps of 16 cut short, lines shorter than
    // one step.
    const int32_t sizes[][2] = {{16, 16}, {33, 17}, {48, 129}, {130, 64}, {131, 257},
                                {260, 140}, {97, 300}, {40, 10}, {13, 140}};
    const int32_t radii[] = {2, 3, 7, 16, 20, 31, 47, 48, 63, 101, 128, 129, 200};
    int32_t compared = 0;
    for (const auto& size : sizes)
        for (int32_t radius : radii) {
            const int32_t w = size[0], h = size[1];
            const int32_t m = w < h ? w : h;
            // Radii beyond the smaller side are clamped; keep a few of them.
            if (2 * radius + 1 > m && radius != 20 && radius != 200) continue;
            TestImage src(arena.heap(), w, h);
            fillRandom(src, g, (radius & 1) != 0);
            for (zul_plix::ParallelExecutor* ex : {static_cast<zul_plix::ParallelExecutor*>(nullptr), executor.get()})
                for (bool inPlace : {true, false}) {
                    Blurred want;
                    {
                        SimdPathScope portable(kPortable);
                        want = blur(arena, ex, src, radius, inPlace, 0x5a);
                    }
                    for (auto path : vectorPaths()) {
                        SimdPathScope scope(path);
                        const Blurred got = blur(arena, ex, src, radius, inPlace, 0xa5);
                        EXPECT_EQ(got.pixels, want.pixels)
                            << "path " << path << " " << w << "x" << h << " r " << radius << " in place " << inPlace;
                        EXPECT_EQ(got.intermediate, want.intermediate)
                            << "path " << path << " " << w << "x" << h << " r " << radius << " in place " << inPlace;
                        ++compared;
                    }
                }
        }
    EXPECT_GT(compared, 0);
}

// Runs of lines that start and end anywhere (the executor's parts start
// groups at other lines), over lines of extreme values: the sums of radius
// 128 reach 65535, the top of a 16-bit lane.
TEST(BoxblurVectorPaths, StripesFromAnyLineAreThePortableBytes) {
    TestArena arena(1 << 16);
    TestLcg g{12};
    const int32_t lineCount = 300, n = 400;
    TestImage in(arena.heap(), n, lineCount);
    const int32_t ranges[][2] = {{0, 300}, {1, 300}, {5, 134}, {17, 50}, {130, 259}, {299, 300}, {40, 40}};
    for (int32_t radius : {2, 9, 20, 47, 48, 101, 127, 128, 129})
        for (bool extreme : {false, true}) {
            fillRandom(in, g, extreme);
            const uint8_t* src = in.get()->plane0;
            const int32_t pitch = in.get()->pitch0;
            for (const auto& range : ranges) {
                // Outputs transposed as the first pass writes them.
                std::vector<uint8_t> want(static_cast<size_t>(n) * lineCount, 0x33);
                {
                    SimdPathScope portable(kPortable);
                    EXPECT_EQ(zul_plix_HDRUtil_boxblurStripe(want.data(), 1, lineCount, src, 1, pitch, n, radius,
                                                             range[0], range[1]),
                              0);
                }
                for (auto path : vectorPaths()) {
                    SimdPathScope scope(path);
                    std::vector<uint8_t> got(want.size(), 0x33);
                    EXPECT_EQ(zul_plix_HDRUtil_boxblurStripe(got.data(), 1, lineCount, src, 1, pitch, n, radius,
                                                             range[0], range[1]),
                              0);
                    EXPECT_EQ(got, want) << "path " << path << " r " << radius << " lines " << range[0] << ".."
                                         << range[1] << " extreme " << extreme;
                }
            }
        }
}

}  // namespace
