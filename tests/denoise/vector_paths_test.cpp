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

}  // namespace
