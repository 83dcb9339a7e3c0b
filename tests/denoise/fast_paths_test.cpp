// The fast ways through the noise filter against the plain ones: the vector
// group bodies of the passes against the portable bodies, and the rows of the
// interior passes as a wavefront on many threads against one thread. The same
// inputs give the same bytes, frame and residuals.
#include <gtest/gtest.h>

#include <vector>

#include "contexts.h"
#include "denoise/passes.h"
#include "denoise/vector16.h"
#include "executor.h"
#include "support/simd_paths.h"
#include "support/test_arena.h"

using namespace zul_plix;

namespace {

const int32_t kFormats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28};

// The portable path, or the best this processor has, for the scope.
struct PortableOnly {
    explicit PortableOnly(bool portable) : scope(portable ? simd::kPortable : simd::bestPath()) {}
    SimdPathScope scope;
};

uint32_t next(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// Uniform bytes (kind 0), or a few levels with small steps and edges so that
// the tolerance tests both accept and refuse (kind 1).
void randomFrame(TestFrame& f, uint32_t seed, int32_t kind) {
    for (TestPlane& p : f.plane)
        for (int32_t r = 0; r < p.rows; ++r)
            for (int32_t b = 0; b < p.rowBytes; ++b) {
                const uint32_t v = next(seed);
                p.at(r, b) = kind == 0 ? static_cast<uint8_t>(v)
                                       : static_cast<uint8_t>(((b / 13 + r / 7) % 3) * 70 + 20 + (v & 7) +
                                                              ((v >> 5) % 19 == 0 ? 90 : 0));
            }
}

struct Bytes {
    int32_t result;
    std::vector<uint8_t> frame, residuals;
    bool operator==(const Bytes& o) const { return result == o.result && frame == o.frame && residuals == o.residuals; }
};

DeNoise params(int32_t spike, int32_t level, int32_t chroma, int32_t lumaT = 0, int32_t lumaS = 0, int32_t chromaT = 0) {
    DeNoise dn;
    zul_plix_construct_DeNoise(&dn, nullptr);
    dn.removeSpike = spike;
    dn.lumaLevel = level;
    dn.chromaPasses = chroma;
    dn.lumaThreshold = lumaT;
    dn.lumaShift = lumaS;
    dn.chromaThreshold = chromaT;
    return dn;
}

Bytes filter(int32_t w, int32_t h, int32_t format, const DeNoise& p, uint32_t seed, int32_t kind, bool portable,
             ParallelExecutor* pe = nullptr) {
    PortableOnly choice(portable);
    TestFrame f(w, h, format, 1), r(w, h, format, 5);
    randomFrame(f, seed, kind);
    TestArena arena(1 << 20);
    DeNoise dn = p;
    dn.heap = arena.heap();
    dn.scratchImage = &r.img;
    dn.executor = pe;
    Bytes out;
    out.result = zul_plix_DeNoise_reduceNoise(&dn, &f.img, &f.img);
    out.frame = f.bytes();
    out.residuals = r.bytes();
    return out;
}

// Whole filter runs, every layout, odd and even sizes down to the smallest,
// every kind of pass and thresholds that reach the ends of the weight table.
TEST(DeNoiseVectorPath, WholeFilterGivesThePortableBytes) {
    const DeNoise settings[] = {params(1, 1, 3),         params(0, 2, 1),         params(1, 3, 2),
                                params(0, 4, 1, 0, 0, 40), params(0, 1, 1, 300, 0, 1), params(0, 1, 2, 9, 7, 1000),
                                params(0, 2, 1, -5, 3, -7)};
    const int32_t sizes[][2] = {{40, 40}, {41, 43}, {96, 64}, {101, 67}, {130, 41}};
    uint32_t seed = 5;
    for (const DeNoise& p : settings)
        for (const auto& s : sizes)
            for (int32_t format : kFormats)
                for (int32_t kind : {0, 1}) {
                    ++seed;
                    const Bytes portable = filter(s[0], s[1], format, p, seed, kind, true);
                    ASSERT_EQ(portable.result, 0);
                    EXPECT_TRUE(filter(s[0], s[1], format, p, seed, kind, false) == portable)
                        << format << " " << s[0] << "x" << s[1] << " level " << p.lumaLevel << " kind " << kind;
                }
}

// The exported passes on frames whose residuals are random too, over
// rectangles that reach the frame's edges (where groups near an edge are
// done by the portable body), with the caller's own tables: reciprocals
// beyond 15 and 16 bits, reciprocal bytes with the top bit set, weight tables
// with steps and without.
struct PassCase {
    int32_t format;
    int32_t w, h;
    int32_t rect[4];
};

TEST(DeNoiseVectorPath, ExportedPassesGiveThePortableBytes) {
    const PassCase cases[] = {
        {28, 96, 80, {20, 20, 76, 60}}, {26, 101, 83, {20, 22, 81, 61}}, {25, 100, 80, {20, 20, 80, 60}},
        {25, 99, 81, {21, 20, 79, 61}}, {24, 98, 80, {20, 20, 78, 60}},  {27, 97, 81, {20, 21, 77, 60}},
        {28, 96, 80, {20, 20, 96, 60}}, {24, 101, 80, {22, 20, 101, 60}}, {25, 101, 80, {20, 20, 101, 60}},
    };
    uint32_t seed = 77;
    for (const PassCase& c : cases)
        for (int32_t table = 0; table < 3; ++table) {
            Bytes out[2];
            for (int32_t portable = 0; portable < 2; ++portable) {
                PortableOnly choice(portable != 0);
                TestFrame f(c.w, c.h, c.format), r(c.w, c.h, c.format);
                randomFrame(f, seed, 1);
                randomFrame(r, seed + 1, 0);
                PassTables t;
                DeNoiseLumaContext luma = lumaContext(t, f, &r, 40, 2, 20);
                DeNoiseChromaContext chroma = chromaContext(t, f, &r, 60, ChromaPattern3, 20);
                for (int32_t i = 0; i < 4; ++i) luma.rect[i] = chroma.rect[i] = c.rect[i];
                if (table >= 1) {
                    // Reciprocal bytes of a caller: large, odd, top bits set.
                    for (int32_t n = 0; n < 32; ++n) {
                        luma.reciprocalHigh[n] = static_cast<uint8_t>(200 + n);
                        luma.reciprocalLow[n] = static_cast<uint8_t>(255 - 3 * n);
                    }
                    for (int32_t n = 0; n < 8; ++n) {
                        chroma.reciprocalHigh[n] = static_cast<uint8_t>(130 + 15 * n);
                        chroma.reciprocalLow[n] = static_cast<uint8_t>(7 * n + 1);
                    }
                }
                if (table == 1)  // large, and beyond 16 bits for the largest weight sums
                    for (int32_t n = 3; n < 32; ++n) t.reciprocals[n] = 40000 + 977 * n;
                if (table == 2)
                    for (int32_t d = 0; d < 256; ++d) t.weights[d] = (d * 7) % 4;  // rises: no steps
                const int32_t* rc = c.rect;
                if (c.format == 24 || c.format == 27) {
                    EXPECT_EQ(zul_plix_DeNoiseYcc422Sp_process(&chroma, rc[0], rc[1], rc[2], rc[3]), 0);
                } else if (c.format == 25) {
                    EXPECT_EQ(zul_plix_DeNoiseYcc420P_process(&chroma, rc[0], rc[1], rc[2], rc[3]), 0);
                } else {
                    EXPECT_EQ(zul_plix_DeNoiseYcc420Sp_process(&chroma, rc[0], rc[1], rc[2], rc[3]), 0);
                }
                // The three-row pass over all of the frame it can reach.
                EXPECT_EQ(zul_plix_DeNoiseYPacked_processK3(&luma, 3, 3, c.w - 4, c.h - 2), 0);
                EXPECT_EQ(zul_plix_DeNoiseYPacked_processK5(&luma, 5, 5, c.w - 5, c.h - 4), 0);
                EXPECT_EQ(zul_plix_DeNoiseYPacked_processRemoveSpikeNoise(&luma, 1, 1, c.w - 1, c.h - 1), 0);
                out[portable].result = 0;
                out[portable].frame = f.bytes();
                out[portable].residuals = r.bytes();
            }
            EXPECT_TRUE(out[0] == out[1]) << c.format << " " << c.w << "x" << c.h << " table " << table;
            seed += 3;
        }
}

// The passes of the interleaved byte orders, over all of the frame they can
// reach, odd and even widths, with the filter's tables and a caller's
// (reciprocal bytes with the top bit set; weights without steps).
TEST(DeNoiseVectorPath, InterleavedLumaPassesGiveThePortableBytes) {
    uint32_t seed = 300;
    for (int32_t format : {15, 16, 19, 20})
        for (int32_t w : {96, 101})
            for (int32_t table = 0; table < 3; ++table) {
                std::vector<uint8_t> out[2];
                for (int32_t portable = 0; portable < 2; ++portable) {
                    PortableOnly choice(portable != 0);
                    TestFrame f(w, 64, format);
                    randomFrame(f, seed, 1);
                    PassTables t;
                    DeNoiseLumaContext luma = lumaContext(t, f, nullptr, 30, 2, 5);
                    if (table == 1)
                        for (int32_t n = 0; n < 32; ++n) luma.reciprocalHigh[n] = static_cast<uint8_t>(250 - n);
                    if (table == 2)
                        for (int32_t d = 0; d < 256; ++d) t.weights[d] = (d * 5) % 4;
                    EXPECT_EQ(zul_plix_DeNoiseYuv422I_processRemoveSpikeNoise(&luma, 1, 1, w - 1, 63), 0);
                    EXPECT_EQ(zul_plix_DeNoiseYuv422I_processK3(&luma, 3, 3, w - 3, 62), 0);
                    EXPECT_EQ(zul_plix_DeNoiseYuv422I_processK5(&luma, 5, 5, w - 5, 60), 0);
                    // The chroma pass, reaching the right edge of the frame.
                    DeNoiseChromaContext chroma = chromaContext(t, f, nullptr, 25, ChromaPattern4, 20);
                    if (table == 1)
                        for (int32_t n = 0; n < 8; ++n) chroma.reciprocalHigh[n] = static_cast<uint8_t>(240 - 9 * n);
                    EXPECT_EQ(zul_plix_DeNoiseYuv422I_process(&chroma, 20, 20, w, 44), 0);
                    out[portable] = f.bytes();
                }
                EXPECT_EQ(out[0], out[1]) << format << " " << w << " table " << table;
                ++seed;
            }
}

// Every thread count gives the bytes of the filter without an executor, with
// the vector bodies and without: two halves on one thread, a wavefront over
// their rows on more.
TEST(DeNoiseWavefront, SameBytesOnEveryThreadCount) {
    Executor e1(0), e2(1), e4(3), e8(7);
    ParallelExecutor* executors[] = {&e1.pe, &e2.pe, &e4.pe, &e8.pe};
    const DeNoise settings[] = {params(1, 1, 3), params(0, 3, 1), params(1, 2, 2), params(1, 4, 0)};
    const int32_t sizes[][2] = {{41, 43}, {160, 122}, {203, 157}};
    uint32_t seed = 900;
    for (bool portable : {false, true})
        for (const DeNoise& p : settings)
            for (const auto& s : sizes)
                for (int32_t format : kFormats) {
                    ++seed;
                    const Bytes ref = filter(s[0], s[1], format, p, seed, 1, portable);
                    ASSERT_EQ(ref.result, 0);
                    for (ParallelExecutor* pe : executors)
                        ASSERT_TRUE(filter(s[0], s[1], format, p, seed, 1, portable, pe) == ref)
                            << format << " " << s[0] << "x" << s[1] << " level " << p.lumaLevel << " threads "
                            << zul_plix_ParallelExecutor_getNumberOfWorkers(pe);
                }
}

// Wide rows, where the threads of a wavefront overlap within a row, for the
// layouts of the three chroma walks and the interleaved one.
TEST(DeNoiseWavefront, WideFramesOnEightThreads) {
    Executor e8(7);
    uint32_t seed = 4000;
    for (int32_t format : {28, 25, 24, 15})
        for (const DeNoise& p : {params(1, 1, 1), params(0, 3, 2)}) {
            ++seed;
            const Bytes ref = filter(1200, 160, format, p, seed, 1, false);
            ASSERT_EQ(ref.result, 0);
            for (int32_t run = 0; run < 3; ++run)
                EXPECT_TRUE(filter(1200, 160, format, p, seed, 1, false, &e8.pe) == ref) << format;
        }
}

// Builds with SSE2 or NEON use the vector bodies on the best path, so the
// comparisons above compare two bodies.
TEST(DeNoiseVectorPath, VectorBodiesOnTheBestPath) {
    {
        PortableOnly best(false);
        EXPECT_EQ(denoise::vectorBodies(), ZUL_PLIX_DENOISE_VECTOR != 0);
    }
    PortableOnly portable(true);
    EXPECT_FALSE(denoise::vectorBodies());
}

// The steps of a weight table: the filter's tables have them, others not.
TEST(DeNoiseVectorPath, WeightSteps) {
    int32_t w[256], step[3];
    denoise::fillWeights(w, 12, 2);  // 3 below d = 1, 2 below 5, 1 below 9
    ASSERT_TRUE(denoise::weightSteps(w, step));
    EXPECT_EQ(step[0], 9);
    EXPECT_EQ(step[1], 5);
    EXPECT_EQ(step[2], 1);
    denoise::fillWeights(w, 1000, 0);
    ASSERT_TRUE(denoise::weightSteps(w, step));
    EXPECT_EQ(step[2], 256);
    denoise::fillWeights(w, -3, 1);
    ASSERT_TRUE(denoise::weightSteps(w, step));
    EXPECT_EQ(step[0], 0);
    w[40] = 1;  // rises again
    EXPECT_FALSE(denoise::weightSteps(w, step));
    denoise::fillWeights(w, 12, 2);
    w[0] = 4;  // beyond the weights the steps give
    EXPECT_FALSE(denoise::weightSteps(w, step));
}

}  // namespace
