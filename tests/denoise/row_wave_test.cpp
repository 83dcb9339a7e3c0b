// The waits of the wavefront: a row walked with a turn writes nothing at or
// beyond the previous row's progress less the lead while that progress is held
// back, and once the previous row is done it gives the bytes of the serial
// walk. Checked for every pass body the pipeline walks a row at a time on the
// luma-plane and semi-planar layouts, on the vector paths and the portable one.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "contexts.h"
#include "denoise/passes.h"
#include "support/simd_paths.h"
#include "support/test_random.h"

using namespace zul_plix;
using namespace zul_plix::denoise;

namespace {

// Bytes [from, to) of row r of a plane.
std::vector<uint8_t> rowBytes(const TestPlane& p, int32_t r, int32_t from, int32_t to) {
    const uint8_t* row = p.bytes.get() + static_cast<size_t>(r) * p.pitch;
    return std::vector<uint8_t>(row + from, row + to);
}

struct Case {
    const char* name;
    bool chroma;
    int32_t (*luma)(const DeNoiseLumaContext*, const DeNoiseSeam*, int32_t, int32_t, int32_t, int32_t,
                    const RowTurn*);
    int32_t (*chromaPass)(const DeNoiseChromaContext*, const DeNoiseSeam*, int32_t, int32_t, int32_t, int32_t,
                          const RowTurn*);
};

TEST(DeNoiseRowWave, ARowWaitsForTheRowBeforeIt) {
    const Case cases[] = {{"spike", false, planeSpikePass, nullptr},
                          {"k3", false, planeK3Pass, nullptr},
                          {"k5", false, planeK5Pass, nullptr},
                          {"chroma 4:2:0", true, nullptr, chroma420SpPass}};
    std::vector<simd::Path> paths = vectorPaths();
    paths.push_back(simd::kPortable);
    const int32_t w = 420, h = 64, margin = 20, lead = 24;
    TestLcg g{41};
    for (const Case& c : cases)
        for (simd::Path path : paths) {
            SimdPathScope scope(path);
            TestFrame frame(w, h, 28), res(w, h, 28);
            for (TestFrame* f : {&frame, &res})
                for (TestPlane& p : f->plane)
                    for (int32_t r = 0; r < p.rows; ++r)
                        for (int32_t b = 0; b < p.rowBytes; ++b)
                            p.at(r, b) = static_cast<uint8_t>(f == &frame ? 100 + g.next(0, 12) : g.next(0, 255));
            TestFrame wantFrame(w, h, 28), wantRes(w, h, 28);
            wantFrame.copyFrom(frame);
            wantRes.copyFrom(res);
            PassTables t;
            // The walked row, its rows from the top of the rectangle, and
            // where the turn's columns start (pixels, or pairs of chroma).
            const int32_t row = 40, x0 = margin, x1 = w - margin;
            const int32_t first = c.chroma ? x0 / 2 : x0;
            auto walk = [&](TestFrame& f, TestFrame& r, int32_t y0, int32_t y1, const RowTurn* turn) {
                if (c.chroma) {
                    DeNoiseChromaContext ctx = chromaContext(t, f, &r, 12, ChromaPattern1, margin);
                    c.chromaPass(&ctx, nullptr, x0, y0, x1, y1, turn);
                } else {
                    DeNoiseLumaContext ctx = lumaContext(t, f, &r, 12, 2, margin);
                    c.luma(&ctx, nullptr, x0, y0, x1, y1, turn);
                }
            };
            walk(wantFrame, wantRes, margin, row + (c.chroma ? 2 : 1), nullptr);
            walk(frame, res, margin, row, nullptr);

            // The previous row has done `held` columns: the row may write
            // only below held - lead.
            const int32_t held = first + 100;
            const TestPlane& fp = c.chroma ? frame.plane[1] : frame.plane[0];
            const TestPlane& rp = c.chroma ? res.plane[1] : res.plane[0];
            const int32_t planeRow = c.chroma ? row / 2 : row;
            const int32_t fromByte = (held - lead) * (c.chroma ? 2 : 1);
            const std::vector<uint8_t> unfiltered[2] = {rowBytes(fp, planeRow, fromByte, fp.rowBytes),
                                                        rowBytes(rp, planeRow, fromByte, rp.rowBytes)};
            // Where the filter changes the bytes there, a write shows.
            const TestPlane& wfp = c.chroma ? wantFrame.plane[1] : wantFrame.plane[0];
            ASSERT_NE(rowBytes(wfp, planeRow, fromByte, wfp.rowBytes), unfiltered[0]) << c.name;

            RowProgress previous{}, own{};
            previous.columns.store(held);
            const RowTurn turn{row, lead, &own, &previous};
            std::thread walker([&] { walk(frame, res, margin, row + (c.chroma ? 2 : 1), &turn); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(rowBytes(fp, planeRow, fromByte, fp.rowBytes), unfiltered[0]) << c.name << " path " << path;
            EXPECT_EQ(rowBytes(rp, planeRow, fromByte, rp.rowBytes), unfiltered[1]) << c.name << " path " << path;
            previous.columns.store(kRowDone);
            walker.join();
            EXPECT_EQ(frame.bytes(), wantFrame.bytes()) << c.name << " path " << path;
            EXPECT_EQ(res.bytes(), wantRes.bytes()) << c.name << " path " << path;
        }
}

}  // namespace

namespace {

// The two pieces of every stage of the band border read nothing the other
// writes: done second piece first, they give the bytes of the border pass.
TEST(DeNoiseBandBorder, PiecesOfAStageAreIndependent) {
    const int32_t sizes[][2] = {{41, 43}, {24, 30}, {64, 50}, {300, 90}};
    TestLcg g{43};
    for (bool k5 : {false, true})
        for (int32_t margin : {5, 20})
            for (const auto& s : sizes) {
                if (s[0] < 2 * margin || s[1] < 2 * margin) continue;
                TestFrame frame(s[0], s[1], 28), res(s[0], s[1], 28);
                for (TestFrame* f : {&frame, &res})
                    for (TestPlane& p : f->plane)
                        for (int32_t r = 0; r < p.rows; ++r)
                            for (int32_t b = 0; b < p.rowBytes; ++b)
                                p.at(r, b) = static_cast<uint8_t>(f == &frame ? 90 + g.next(0, 30) : g.next(0, 255));
                TestFrame gotFrame(s[0], s[1], 28), gotRes(s[0], s[1], 28);
                gotFrame.copyFrom(frame);
                gotRes.copyFrom(res);
                PassTables t;
                DeNoiseLumaContext want = lumaContext(t, frame, &res, 16, 2, margin);
                ASSERT_EQ(k5 ? zul_plix_DeNoiseYPacked_processPaddingK5(&want)
                             : zul_plix_DeNoiseYPacked_processPaddingK3(&want),
                          0);
                DeNoiseLumaContext got = lumaContext(t, gotFrame, &gotRes, 16, 2, margin);
                for (int32_t stage = 0; stage < kBandStages; ++stage)
                    for (int32_t piece : {1, 0}) planeBandBorderPiece(&got, k5, stage, piece);
                EXPECT_EQ(gotFrame.bytes(), frame.bytes())
                    << (k5 ? "K5 " : "K3 ") << s[0] << "x" << s[1] << " margin " << margin;
                EXPECT_EQ(gotRes.bytes(), res.bytes()) << s[0] << "x" << s[1];
            }
}

}  // namespace

namespace {

// The same for the chroma border of the planar and semi-planar layouts.
TEST(DeNoiseChromaBorder, PiecesOfAStageAreIndependent) {
    struct Layout {
        int32_t format;
        bool halfRows, planar;
        int32_t (*pass)(const DeNoiseChromaContext*);
    };
    const Layout layouts[] = {{28, true, false, zul_plix_DeNoiseYcc420Sp_processPadding},
                              {25, true, true, zul_plix_DeNoiseYcc420P_processPadding},
                              {24, false, false, zul_plix_DeNoiseYcc422Sp_processPadding}};
    const int32_t sizes[][2] = {{41, 43}, {90, 64}, {64, 90}, {300, 130}};
    TestLcg g{47};
    for (const Layout& l : layouts)
        for (const auto& s : sizes) {
            TestFrame frame(s[0], s[1], l.format), res(s[0], s[1], l.format);
            for (TestFrame* f : {&frame, &res})
                for (TestPlane& p : f->plane)
                    for (int32_t r = 0; r < p.rows; ++r)
                        for (int32_t b = 0; b < p.rowBytes; ++b)
                            p.at(r, b) = static_cast<uint8_t>(f == &frame ? 100 + g.next(0, 15) : g.next(0, 255));
            TestFrame gotFrame(s[0], s[1], l.format), gotRes(s[0], s[1], l.format);
            gotFrame.copyFrom(frame);
            gotRes.copyFrom(res);
            PassTables t;
            DeNoiseChromaContext want = chromaContext(t, frame, &res, 12, ChromaPattern1);
            ASSERT_EQ(l.pass(&want), 0);
            DeNoiseChromaContext got = chromaContext(t, gotFrame, &gotRes, 12, ChromaPattern1);
            for (int32_t stage = 0; stage < kChromaBorderStages; ++stage)
                for (int32_t piece : {1, 0}) planarChromaBorderPiece(&got, l.halfRows, l.planar, stage, piece);
            EXPECT_EQ(gotFrame.bytes(), frame.bytes()) << l.format << " " << s[0] << "x" << s[1];
            EXPECT_EQ(gotRes.bytes(), res.bytes()) << l.format << " " << s[0] << "x" << s[1];
        }
}

}  // namespace
