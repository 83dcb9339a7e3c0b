/*
 * Checks what the noise filter rests on without running a filter pass: the size of its buffer, the
 * state of a freshly constructed record, the weight and reciprocal tables, and the chroma sampling
 * patterns. The table builders fill storage owned by the test, and the reciprocals split into
 * bytes are put together again and compared with whole values. The last test ties the sizes
 * together: tables and seam copies must fit in what zul_plix_DeNoise_getBufferSize reports, so
 * growth in either has to be matched there.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "denoise/block_filter.h"
#include "denoise/denoise.h"
#include "denoise/pipeline.h"
#include "support/test_arena.h"

using namespace zul_plix;

namespace {

TEST(DeNoiseObject, BufferSize) {
    struct Case {
        int32_t w, h, expected;
    };
    // Each side is halved, rounding down, and raised on its own to at least 1440 or 1080; then
    // 7936 is added. So 2881 halves to 1440 and 2882 to 1441, while 100 x 9000 gives 1440 x 4500.
    const Case cases[] = {
        {4000, 3000, 2000 * 1500 + 7936}, {640, 480, 1440 * 1080 + 7936},   {2880, 2160, 1440 * 1080 + 7936},
        {2881, 2161, 1440 * 1080 + 7936}, {2882, 2162, 1441 * 1081 + 7936}, {8192, 8192, 4096 * 4096 + 7936},
        {100, 9000, 1440 * 4500 + 7936},
    };
    for (const Case& c : cases) EXPECT_EQ(zul_plix_DeNoise_getBufferSize(c.w, c.h), c.expected) << c.w << "x" << c.h;
    EXPECT_EQ(zul_plix_NRBlockFilter_getBufferSize(), 0);
}

TEST(DeNoiseObject, ConstructSetsDefaults) {
    TestArena arena(4096);
    DeNoise dn;
    // The non-zero fill makes a field that the constructor leaves unset show up in the checks
    // below.
    std::memset(&dn, 0xA5, sizeof(dn));
    ASSERT_EQ(zul_plix_construct_DeNoise(&dn, arena.heap()), 0);
    EXPECT_EQ(dn.heap, arena.heap());
    EXPECT_EQ(dn.removeSpike, 0);
    EXPECT_EQ(dn.lumaLevel, 1);
    EXPECT_EQ(dn.chromaPasses, 1);
    EXPECT_EQ(dn.lumaThreshold, 0);
    EXPECT_EQ(dn.lumaShift, 0);
    EXPECT_EQ(dn.chromaThreshold, 0);
    const int32_t words[7] = {dn.detailThreshold, dn.detailGain, dn.checkPercentA, dn.checkPercentB,
                              dn.levelsGammaPercent, dn.lumaGain, dn.chromaGain};
    const int32_t expected[7] = {0, 0, 100, 100, 100, 32768, 32768};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(words[i], expected[i]) << i;
    EXPECT_EQ(dn.lowPercentile, 0);
    EXPECT_EQ(dn.highPercentile, 100);
    EXPECT_EQ(dn.scratchImage, nullptr);
    EXPECT_EQ(dn.executor, nullptr);
    EXPECT_EQ(zul_plix_destruct_DeNoise(&dn), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(DeNoiseObject, ConstructRefusesNullRecord) {
    EXPECT_EQ(zul_plix_construct_DeNoise(nullptr, nullptr), static_cast<int32_t>(0x80000001u));
}

TEST(DeNoiseTables, Weights) {
    int32_t w[256];
    // The expected values follow (threshold - d) >> shift, held to 0..3. With threshold 12 and
    // shift 2, d = 8 gives 4 >> 2 = 1 and d = 9 gives 3 >> 2 = 0.
    denoise::fillWeights(w, 4, 1);  // default level
    EXPECT_EQ(w[0], 2);
    EXPECT_EQ(w[1], 1);
    EXPECT_EQ(w[2], 1);
    EXPECT_EQ(w[3], 0);
    EXPECT_EQ(w[255], 0);
    denoise::fillWeights(w, 20, 0);
    for (int d = 0; d <= 17; ++d) EXPECT_EQ(w[d], 3) << d;
    EXPECT_EQ(w[18], 2);
    EXPECT_EQ(w[19], 1);
    for (int d = 20; d < 256; ++d) EXPECT_EQ(w[d], 0) << d;
    denoise::fillWeights(w, 12, 2);
    EXPECT_EQ(w[0], 3);
    EXPECT_EQ(w[3], 2);
    EXPECT_EQ(w[8], 1);
    EXPECT_EQ(w[9], 0);
}

TEST(DeNoiseTables, ReciprocalsAndByteTables) {
    int32_t r[256];
    denoise::fillReciprocals(r);
    // Entry n is 32768 / n, truncated: 32768 / 27 gives 1213. Entry 0 has no quotient and holds
    // 32768 like entry 1.
    EXPECT_EQ(r[0], 32768);
    EXPECT_EQ(r[1], 32768);
    EXPECT_EQ(r[3], 10922);
    EXPECT_EQ(r[27], 1213);
    EXPECT_EQ(r[255], 128);
    DeNoiseLumaContext luma{};
    denoise::fillLumaReciprocalBytes(&luma, r);
    for (int n = 2; n < 32; ++n) EXPECT_EQ(128 * luma.reciprocalHigh[n] + luma.reciprocalLow[n], r[n]) << n;
    DeNoiseChromaContext chroma{};
    denoise::fillChromaReciprocalBytes(&chroma, r);
    // Chroma entry i is the reciprocal of i + 5, from 32768 / 5 = 6553 to 32768 / 12 = 2730, split
    // at 256 where the luma bytes split at 128.
    const int32_t expected[8] = {6553, 5461, 4681, 4096, 3640, 3276, 2978, 2730};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(256 * chroma.reciprocalHigh[i] + chroma.reciprocalLow[i], expected[i]) << i;
}

TEST(DeNoiseTables, PatternsStartAtTheCentreAndKeepTheirSides) {
    const int32_t(*all[8])[2] = {ChromaPattern1, ChromaPattern2, ChromaPattern3, ChromaPattern4,
                                 ChromaPatternLeft, ChromaPatternTop, ChromaPatternRight, ChromaPatternBottom};
    for (auto p : all) {
        EXPECT_EQ(p[0][0], 0);
        EXPECT_EQ(p[0][1], 0);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(p[i][0] % 2, 0);
            EXPECT_EQ(p[i][1] % 2, 0);
            EXPECT_LE(p[i][0] < 0 ? -p[i][0] : p[i][0], 20);
            EXPECT_LE(p[i][1] < 0 ? -p[i][1] : p[i][1], 20);
        }
    }
    for (int i = 0; i < 8; ++i) {
        // A side pattern leans into the frame: at the left edge no x offset is negative, at the
        // bottom no y offset is positive.
        EXPECT_GE(ChromaPatternLeft[i][0], 0);
        EXPECT_GE(ChromaPatternTop[i][1], 0);
        EXPECT_LE(ChromaPatternRight[i][0], 0);
        EXPECT_LE(ChromaPatternBottom[i][1], 0);
    }
    // Spot values of each table.
    EXPECT_EQ(ChromaPattern1[1][0], -20);
    EXPECT_EQ(ChromaPattern1[1][1], -16);
    EXPECT_EQ(ChromaPattern2[2][1], 16);
    EXPECT_EQ(ChromaPattern3[7][0], -16);
    EXPECT_EQ(ChromaPattern4[4][0], 8);
    EXPECT_EQ(ChromaPatternBottom[2][1], -20);
}

// The seam copies come out of the arena the engine reserves for the filter:
// with every pass on, at the largest frame, for every layout.
TEST(DeNoiseTables, SeamCopiesFitTheReservedArena) {
    DeNoise dn;
    zul_plix_construct_DeNoise(&dn, nullptr);
    dn.removeSpike = 1;
    dn.chromaPasses = 3;
    const int32_t formats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28};
    for (int32_t level = 1; level <= 4; ++level) {
        dn.lumaLevel = level;
        for (int32_t f : formats) {
            // Two tables of 256 four-byte entries, each with 16 bytes to spare, make 2080 bytes;
            // the seam copies get 16 more.
            const int64_t tables = 2 * (256 * 4 + 16);
            const int64_t seam = denoise::seamCopyBytes(&dn, 8192, 8192, f) + 16;
            EXPECT_GT(seam, 16);
            EXPECT_LE(tables + seam, zul_plix_DeNoise_getBufferSize(8192, 8192)) << f;
            // And at the smallest frame the engine reserves for.
            EXPECT_LE(2 * (256 * 4 + 16) + denoise::seamCopyBytes(&dn, 2880, 100, f) + 16,
                      zul_plix_DeNoise_getBufferSize(2880, 100))
                << f;
        }
    }
}

}  // namespace
