// The noise filter's vector paths against the portable bodies on the same
// inputs, byte for byte: frames and residuals whose differences fall on both
// sides of the tolerances, every pattern, thresholds from none accepted to
// all, every layout of the chroma pass, odd sizes and rectangles.
#include <gtest/gtest.h>

#include <vector>

#include "contexts.h"
#include "denoise/passes.h"
#include "support/simd_paths.h"
#include "support/test_random.h"

using namespace zul_plix;
using zul_plix::simd::kPortable;

namespace {

typedef int32_t (*ChromaPassFn)(const DeNoiseChromaContext*, int32_t, int32_t, int32_t, int32_t);

void fillFrame(TestFrame& f, TestLcg& g, int32_t base, int32_t spread) {
    for (TestPlane& p : f.plane)
        for (int32_t r = 0; r < p.rows; ++r)
            for (int32_t b = 0; b < p.rowBytes; ++b) p.at(r, b) = static_cast<uint8_t>(base + g.next(0, spread));
}

TEST(DeNoiseVectorPaths, ChromaPassGivesThePortableBytes) {
    struct Layout {
        int32_t format;
        ChromaPassFn pass;
    };
    const Layout layouts[] = {{28, zul_plix_DeNoiseYcc420Sp_process},
                              {26, zul_plix_DeNoiseYcc420Sp_process},
                              {25, zul_plix_DeNoiseYcc420P_process},
                              {24, zul_plix_DeNoiseYcc422Sp_process},
                              {27, zul_plix_DeNoiseYcc422Sp_process}};
    // A pattern of odd offsets besides the library's even ones.
    static const int32_t kOddPattern[8][2] = {{0, 0},  {-19, -15}, {17, 19}, {-3, 7},
                                              {5, -13}, {11, 3},    {19, -1}, {1, 20}};
    const int32_t (*patterns[])[2] = {ChromaPattern1, ChromaPattern2, ChromaPattern3, ChromaPattern4, kOddPattern};
    const int32_t sizes[][2] = {{100, 90}, {121, 67}, {80, 64}};
    TestLcg g{23};
    for (const Layout& layout : layouts)
        for (const auto& size : sizes)
            for (auto pattern : patterns)
                for (int32_t threshold : {0, 12, 40, 300, 2000}) {
                    const int32_t w = size[0], h = size[1];
                    TestFrame frame(w, h, layout.format), res(w, h, layout.format);
                    // Chroma 100 .. 115, luma spread by the threshold's scale;
                    // residuals of every sign.
                    fillFrame(frame, g, 100, threshold > 40 ? 255 - 100 : 15);
                    fillFrame(res, g, 0, 255);
                    TestFrame wantFrame(w, h, layout.format), wantRes(w, h, layout.format);
                    wantFrame.copyFrom(frame);
                    wantRes.copyFrom(res);
                    PassTables t;
                    // Margins beyond the patterns' reach of 20 pixels.
                    for (int32_t margin : {21, 24}) {
                        {
                            SimdPathScope portable(kPortable);
                            DeNoiseChromaContext c = chromaContext(t, wantFrame, &wantRes, threshold, pattern, margin);
                            ASSERT_EQ(layout.pass(&c, margin + 1, margin, w - margin, h - margin - 1), 0);
                        }
                        for (auto path : vectorPaths()) {
                            SimdPathScope scope(path);
                            TestFrame gotFrame(w, h, layout.format), gotRes(w, h, layout.format);
                            gotFrame.copyFrom(frame);
                            gotRes.copyFrom(res);
                            DeNoiseChromaContext c = chromaContext(t, gotFrame, &gotRes, threshold, pattern, margin);
                            ASSERT_EQ(layout.pass(&c, margin + 1, margin, w - margin, h - margin - 1), 0);
                            EXPECT_EQ(gotFrame.bytes(), wantFrame.bytes())
                                << "path " << path << " format " << layout.format << " " << w << "x" << h << " T "
                                << threshold;
                            EXPECT_EQ(gotRes.bytes(), wantRes.bytes()) << "path " << path << " format " << layout.format;
                        }
                        // The next margin runs on the frames the first left.
                        frame.copyFrom(wantFrame);
                        res.copyFrom(wantRes);
                    }
                }
}

// The semi-planar chroma pass on rows long enough for the AVX2 body's steps of
// two groups (and the single groups after them): every rectangle start
// parity, tolerances from none to all (a chroma tolerance of 1 and of 64),
// residuals of every sign, and patterns with a distant sample in the row
// written (which the two-group step leaves to single groups).
TEST(DeNoiseVectorPaths, ChromaTwoGroupStepsGiveThePortableBytes) {
    static const int32_t kSameRow[8][2] = {{0, 0},   {-18, 1},  {14, 0}, {2, -9},
                                           {-6, 5},  {10, -3},  {18, 1}, {-2, 0}};
    static const int32_t kNear[8][2] = {{0, 0}, {-2, -2}, {2, 2}, {-2, 2}, {2, -2}, {0, 4}, {4, 0}, {-4, -4}};
    const int32_t (*patterns[])[2] = {ChromaPattern1, ChromaPattern2, ChromaPattern3, kSameRow, kNear};
    const int32_t sizes[][2] = {{300, 64}, {333, 71}, {258, 66}};
    TestLcg g{31};
    for (int32_t format : {28, 26, 24, 27})
        for (const auto& size : sizes)
            for (auto pattern : patterns)
                for (int32_t threshold : {0, 3, 4, 12, 33, 256, 1100}) {
                    const int32_t w = size[0], h = size[1];
                    const ChromaPassFn pass = format == 24 || format == 27 ? zul_plix_DeNoiseYcc422Sp_process
                                                                           : zul_plix_DeNoiseYcc420Sp_process;
                    TestFrame frame(w, h, format), res(w, h, format);
                    fillFrame(frame, g, threshold > 40 ? 0 : 100, threshold > 40 ? 255 : 12);
                    fillFrame(res, g, 0, 255);
                    PassTables t;
                    for (int32_t x0 : {21, 22, 27}) {
                        TestFrame wantFrame(w, h, format), wantRes(w, h, format);
                        wantFrame.copyFrom(frame);
                        wantRes.copyFrom(res);
                        {
                            SimdPathScope portable(kPortable);
                            DeNoiseChromaContext c = chromaContext(t, wantFrame, &wantRes, threshold, pattern, 21);
                            ASSERT_EQ(pass(&c, x0, 21, w - 21, h - 21), 0);
                        }
                        for (auto path : vectorPaths()) {
                            SimdPathScope scope(path);
                            TestFrame gotFrame(w, h, format), gotRes(w, h, format);
                            gotFrame.copyFrom(frame);
                            gotRes.copyFrom(res);
                            DeNoiseChromaContext c = chromaContext(t, gotFrame, &gotRes, threshold, pattern, 21);
                            ASSERT_EQ(pass(&c, x0, 21, w - 21, h - 21), 0);
                            EXPECT_EQ(gotFrame.bytes(), wantFrame.bytes())
                                << "path " << path << " format " << format << " " << w << "x" << h << " T "
                                << threshold << " x0 " << x0;
                            EXPECT_EQ(gotRes.bytes(), wantRes.bytes()) << "path " << path << " format " << format;
                        }
                    }
                }
}

// The three-row luma pass on the luma-plane layouts: thresholds and shifts
// of the library's weights, a caller's table of another shape, and one with
// a weight the vector body does not take (where only residual differences
// reach it, so that the weight sums stay inside the reciprocal table).
TEST(DeNoiseVectorPaths, LumaK3PassGivesThePortableBytes) {
    TestLcg g{29};
    const int32_t params[][2] = {{0, 0}, {4, 1}, {12, 2}, {40, 3}, {300, 2}};
    for (int32_t format : {28, 25, 24})
        for (int32_t w : {64, 77, 150})
            for (const auto& p : params)
                for (int32_t table : {0, 1, 2}) {
                    const int32_t h = 40;
                    TestFrame frame(w, h, format), res(w, h, format);
                    fillFrame(frame, g, 100, p[0] > 40 ? 155 : 30);
                    fillFrame(res, g, 0, 255);
                    PassTables t;
                    TestFrame wantFrame(w, h, format), wantRes(w, h, format);
                    wantFrame.copyFrom(frame);
                    wantRes.copyFrom(res);
                    auto context = [&](TestFrame& f, TestFrame& r) {
                        DeNoiseLumaContext c = lumaContext(t, f, &r, p[0], p[1], 8);
                        if (table == 1)
                            for (int32_t d = 0; d < 256; ++d) t.weights[d] = d < 42 ? 3 - d / 14 : (d & 1);
                        if (table == 2) t.weights[200] = 40;
                        return c;
                    };
                    {
                        SimdPathScope portable(kPortable);
                        DeNoiseLumaContext c = context(wantFrame, wantRes);
                        ASSERT_EQ(zul_plix_DeNoiseYPacked_processK3(&c, 8, 8, w - 7, h - 8), 0);
                    }
                    for (auto path : vectorPaths()) {
                        SimdPathScope scope(path);
                        TestFrame gotFrame(w, h, format), gotRes(w, h, format);
                        gotFrame.copyFrom(frame);
                        gotRes.copyFrom(res);
                        DeNoiseLumaContext c = context(gotFrame, gotRes);
                        ASSERT_EQ(zul_plix_DeNoiseYPacked_processK3(&c, 8, 8, w - 7, h - 8), 0);
                        EXPECT_EQ(gotFrame.bytes(), wantFrame.bytes())
                            << "path " << path << " format " << format << " T " << p[0] << " table " << table;
                        EXPECT_EQ(gotRes.bytes(), wantRes.bytes()) << "path " << path << " format " << format;
                    }
                }
}

// The wide three-row runs (32 pixels a step) over long rows: starts of every
// alignment, so that the groups whose left neighbours the step before wrote
// fall on every lane, ends that leave one to three groups with and without
// room for a last wide step, frames whose differences fall on both sides of
// every weight step, residuals of every sign.
TEST(DeNoiseVectorPaths, LumaK3WideRunsGiveThePortableBytes) {
    TestLcg g{37};
    const int32_t params[][2] = {{4, 1}, {12, 2}, {16, 2}, {40, 3}, {300, 2}};
    for (int32_t format : {28, 24})
        for (int32_t w : {333, 264})
            for (const auto& p : params)
                for (int32_t x0 : {5, 8, 11, 14})
                    for (int32_t right : {5, 40, 37, 50}) {
                    const int32_t h = 24;
                    TestFrame frame(w, h, format), res(w, h, format);
                    fillFrame(frame, g, 100, p[0] > 40 ? 155 : 2 * p[0]);
                    fillFrame(res, g, 0, 255);
                    PassTables t;
                    TestFrame wantFrame(w, h, format), wantRes(w, h, format);
                    wantFrame.copyFrom(frame);
                    wantRes.copyFrom(res);
                    {
                        SimdPathScope portable(kPortable);
                        DeNoiseLumaContext c = lumaContext(t, wantFrame, &wantRes, p[0], p[1], 5);
                        ASSERT_EQ(zul_plix_DeNoiseYPacked_processK3(&c, x0, 5, w - right, h - 5), 0);
                    }
                    for (auto path : vectorPaths()) {
                        SimdPathScope scope(path);
                        TestFrame gotFrame(w, h, format), gotRes(w, h, format);
                        gotFrame.copyFrom(frame);
                        gotRes.copyFrom(res);
                        DeNoiseLumaContext c = lumaContext(t, gotFrame, &gotRes, p[0], p[1], 5);
                        ASSERT_EQ(zul_plix_DeNoiseYPacked_processK3(&c, x0, 5, w - right, h - 5), 0);
                        EXPECT_EQ(gotFrame.bytes(), wantFrame.bytes())
                            << "path " << path << " format " << format << " w " << w << " T " << p[0] << " x0 " << x0
                            << " right " << right;
                        EXPECT_EQ(gotRes.bytes(), wantRes.bytes()) << "path " << path << " format " << format;
                    }
                }
}

}  // namespace
