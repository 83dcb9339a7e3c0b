// The ghost removal's vector paths against its portable body, byte for byte:
// random frames in every layout, odd and even sizes, shrink factors 2 to 9
// (odd ones share the cell size of the even one below), masks with small
// cells of every kind and with wide flat stretches (whole groups of blocks
// kept, replaced or mixed), gains below and above 1 (ratios and chroma at
// their clamps), extra pitches, in place over the source and out of place,
// on 0 threads (a call per step) and on 1 and 4 threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ghost_fixture.h"
#include "support/simd_paths.h"

namespace {

using namespace blend_test;

struct VectorCase {
    int32_t s, w, h, extraPitch;
    double gain, exponent;
};

// Wide stretches of 0, 255, one middle value and noise.
void fillWideMask(TestMask& m, Rng& rng) {
    for (int32_t r = 0; r < m.height; ++r)
        for (int32_t c = 0; c < m.width; ++c) {
            switch ((c / 11 + r / 3) % 4) {
                case 0: m.at(c, r) = 0; break;
                case 1: m.at(c, r) = 255; break;
                case 2: m.at(c, r) = 140; break;
                default: m.at(c, r) = rng.byte(); break;
            }
        }
}

// The bytes of the target after one ghost removal of a fresh scene drawn
// from seed; inPlace: the source is the target.
std::vector<std::vector<uint8_t>> ghostOnce(int32_t format, const VectorCase& k, bool wideMask, bool inPlace,
                                            int32_t threads, uint32_t seed) {
    TestEngine eng(threads, 8u << 20);
    GhostScene scene(eng, format, k.w, k.h, k.s, seed, k.extraPitch);
    if (wideMask) {
        Rng rng(seed + 7);
        fillWideMask(scene.mask, rng);
    }
    scene.gains[0] = k.gain;
    scene.exponents[0] = k.exponent;
    TestFrame& target = inPlace ? scene.source : scene.target;
    EXPECT_EQ(scene.push(eng, &target), 0);
    EXPECT_EQ(eng.run(), 0);
    return planesOf(target);
}

class GhostVectorPaths : public ::testing::TestWithParam<int32_t> {};

TEST_P(GhostVectorPaths, EveryPathWritesThePortableBytes) {
    const int32_t format = GetParam();
    const VectorCase cases[] = {{2, 130, 70, 0, 1.3, 0.8},   {3, 97, 33, 1, 0.6, 1.4},  {4, 200, 96, 0, 0.8, 1.1},
                                {4, 203, 95, 3, 7.5, 0.5},   {5, 161, 41, 0, 1.0, 1.0}, {6, 258, 64, 2, 0.3, 2.2},
                                {8, 331, 77, 0, 2.0, 0.9},   {9, 300, 50, 1, 1.7, 1.3}, {4, 33, 9, 0, 1.3, 0.8},
                                {2, 31, 4, 0, 40.0, 0.3}};
    uint32_t seed = 300;
    for (const VectorCase& k : cases)
        for (int32_t variant = 0; variant < 4; ++variant) {
            const bool wide = (variant & 1) != 0, inPlace = (variant & 2) != 0;
            ++seed;
            auto on = [&](zul_plix::simd::Path path, int32_t threads) {
                SimdPathScope scope(path);
                return ghostOnce(format, k, wide, inPlace, threads, seed);
            };
            const std::vector<std::vector<uint8_t>> want = on(zul_plix::simd::kPortable, 0);
            for (auto path : vectorPaths())
                for (int32_t threads : {0, 1, 4})
                    EXPECT_EQ(on(path, threads), want)
                        << "format " << format << " s=" << k.s << " " << k.w << "x" << k.h << " pitch+" << k.extraPitch
                        << " wide mask " << wide << " in place " << inPlace << " path " << path << " threads "
                        << threads;
        }
}

INSTANTIATE_TEST_SUITE_P(Layouts, GhostVectorPaths, ::testing::ValuesIn(kLayouts));

}  // namespace
