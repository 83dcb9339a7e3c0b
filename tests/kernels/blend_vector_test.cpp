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

// The correction tables of a toned blend: entry i of each table, drawn from
// rng, lie in [least, least + span].
struct TableRange {
    int32_t lumaLeast, lumaSpan, chromaLeast, chromaSpan;
};
constexpr TableRange kWideTables = {-200, 710, -128, 511};

// The bytes of every plane after one blend of fresh frames drawn from seed.
std::vector<std::vector<uint8_t>> blendOnce(int32_t format, const VectorCase& k, int32_t threads, int32_t inPlace,
                                            bool toned, uint32_t seed, const TableRange& range = kWideTables) {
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
        // Both ends of each range are taken.
        for (int32_t i = 0; i < 256; ++i) {
            eng.lumaTable()[i] = range.lumaLeast + static_cast<int32_t>(rng.next() % (uint32_t(range.lumaSpan) + 1));
            eng.chromaTable()[i] =
                range.chromaLeast + static_cast<int32_t>(rng.next() % (uint32_t(range.chromaSpan) + 1));
        }
        eng.lumaTable()[rng.next() % 256] = range.lumaLeast;
        eng.lumaTable()[rng.next() % 256] = range.lumaLeast + range.lumaSpan;
        eng.chromaTable()[rng.next() % 256] = range.chromaLeast;
        eng.chromaTable()[rng.next() % 256] = range.chromaLeast + range.chromaSpan;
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

// Tables of every range the vector toned body tells apart: spans of up to
// 256 and up to 512 values at any offset, the whole signed 16-bit range, and
// entries beyond it (which the portable body serves), each table on its own.
TEST_P(BlendVectorPaths, TonedTablesOfEveryRangeWriteThePortableBytes) {
    const int32_t format = GetParam();
    const TableRange ranges[] = {
        {0, 255, 0, 256},           {-100, 255, 128, 255},    {-300, 256, -7, 511},        {40, 511, 1000, 512},
        {-32768, 65535, 0, 255},    {0, 255, -32768, 65535},  {32000, 767, -32768, 200},   {-70000, 140000, 0, 255},
        {0, 255, 30000, 10000},     {-5, 300, -100000, 150000},
    };
    const VectorCase k{18, 203, 41, 1};
    uint32_t seed = 900;
    for (const TableRange& range : ranges) {
        ++seed;
        std::vector<std::vector<uint8_t>> want;
        {
            SimdPathScope portable(zul_plix::simd::kPortable);
            want = blendOnce(format, k, 0, 0, true, seed, range);
        }
        for (auto path : vectorPaths()) {
            SimdPathScope scope(path);
            EXPECT_EQ(blendOnce(format, k, 1, 0, true, seed, range), want)
                << "format " << format << " luma " << range.lumaLeast << "+" << range.lumaSpan << " chroma "
                << range.chromaLeast << "+" << range.chromaSpan << " path " << path;
        }
    }
}

// Tables of 8 and 9 bits mix in 16-bit lanes, a slot whose bytes take
// tables of both widths in the 9-bit form: the ends of each form's range
// (entries up to the top and from the bottom of the signed 16-bit range,
// spans of 255 and 256, 511 and 512), each width beside the other, with
// many mixed blocks (a cell size of 6) and blocks of weight 256 among them.
TEST_P(BlendVectorPaths, NarrowTablesMixedInShortLanesWriteThePortableBytes) {
    const int32_t format = GetParam();
    const TableRange ranges[] = {
        {32512, 255, -200, 300},   {-32768, 255, 0, 511},    {0, 511, 32512, 255},    {32256, 511, 32511, 256},
        {-32768, 511, -32768, 256}, {-1, 256, 255, 255},      {0, 0, 0, 511},          {-256, 512, 0, 511},
    };
    const VectorCase cases[] = {{6, 203, 41, 1}, {16, 131, 69, 2}};
    uint32_t seed = 1700;
    for (const VectorCase& k : cases)
        for (const TableRange& range : ranges)
            for (int32_t inPlace = 0; inPlace < 3; inPlace += 2) {
                ++seed;
                std::vector<std::vector<uint8_t>> want;
                {
                    SimdPathScope portable(zul_plix::simd::kPortable);
                    want = blendOnce(format, k, 0, inPlace, true, seed, range);
                }
                for (auto path : vectorPaths()) {
                    SimdPathScope scope(path);
                    EXPECT_EQ(blendOnce(format, k, 1, inPlace, true, seed, range), want)
                        << "format " << format << " s=" << k.s << " luma " << range.lumaLeast << "+"
                        << range.lumaSpan << " chroma " << range.chromaLeast << "+" << range.chromaSpan
                        << " in place " << inPlace << " path " << path;
                }
            }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BlendVectorPaths, ::testing::ValuesIn(kLayouts));

}  // namespace
