// The blend's vector paths against its portable body, byte for byte, plain
// and toned (random tables): random frames and masks in every layout, odd and
// even sizes, cells whose
// block rows fill whole groups of eight blocks or leave a remainder to the
// portable body (cell sizes 16, 18, 34, 90; 18 and 34 with a truncated
// reciprocal), extra pitches, out of place and in place over either input,
// on 0, 1 and 4 threads. The edge cells stay with the portable body and are
// compared with it too.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "blend_fixture.h"
#include "support/simd_paths.h"

namespace {

using namespace blend_test;

struct VectorCase {
    int32_t s, w, h, extraPitch;
};

// The bytes of every plane after one blend of fresh frames drawn from seed.
std::vector<std::vector<uint8_t>> blendOnce(int32_t format, const VectorCase& k, int32_t threads, int32_t inPlace,
                                            bool toned, uint32_t seed) {
    TestEngine eng(threads, 8u << 20);
    TestFrame out(eng.heap(), format, k.w, k.h, k.extraPitch);
    TestFrame a(eng.heap(), format, k.w, k.h, k.extraPitch);
    TestFrame b(eng.heap(), format, k.w, k.h, k.extraPitch + 1);
    TestMask mask(eng.heap(), maskSize(k.w, k.s), maskSize(k.h, k.s));
    Rng rng(seed);
    out.fill([&] { return rng.byte(); });
    a.fill([&] { return rng.byte(); });
    b.fill([&] { return rng.byte(); });
    fillMask(mask, rng);
    if (toned) {
        for (int32_t i = 0; i < 256; ++i) {
            eng.lumaTable()[i] = static_cast<int32_t>(rng.next() % 711) - 200;
            eng.chromaTable()[i] = static_cast<int32_t>(rng.next() % 512) - 128;
        }
        eng.get()->ccFlag = 1;
    }
    TestFrame& target = inPlace == 1 ? a : (inPlace == 2 ? b : out);
    EXPECT_EQ(eng.blend(&target.image, &a.image, &b.image, &mask.image, k.s), 0);
    std::vector<std::vector<uint8_t>> planes;
    for (int32_t p = 0; p < planeCount(format); ++p) planes.push_back(target.bytes[p]);
    return planes;
}

class BlendVectorPaths : public ::testing::TestWithParam<int32_t> {};

TEST_P(BlendVectorPaths, EveryPathWritesThePortableBytes) {
    const int32_t format = GetParam();
    const VectorCase cases[] = {{16, 130, 70, 0}, {16, 131, 69, 2}, {18, 200, 95, 0},
                                {34, 301, 150, 3}, {90, 400, 370, 0}, {90, 361, 273, 1}};
    uint32_t seed = 100;
    for (const VectorCase& k : cases)
        for (int32_t toned = 0; toned < 2; ++toned)
            for (int32_t inPlace = 0; inPlace < 3; ++inPlace) {
                ++seed;
                std::vector<std::vector<uint8_t>> want;
                {
                    SimdPathScope portable(zul_plix::simd::kPortable);
                    want = blendOnce(format, k, 0, inPlace, toned != 0, seed);
                }
                for (auto path : vectorPaths()) {
                    SimdPathScope scope(path);
                    for (int32_t threads : {0, 1, 4}) {
                        EXPECT_EQ(blendOnce(format, k, threads, inPlace, toned != 0, seed), want)
                            << "format " << format << " s=" << k.s << " " << k.w << "x" << k.h << " pitch+"
                            << k.extraPitch << " toned " << toned << " in place " << inPlace << " path " << path
                            << " threads " << threads;
                    }
                }
            }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BlendVectorPaths, ::testing::ValuesIn(kLayouts));

}  // namespace
