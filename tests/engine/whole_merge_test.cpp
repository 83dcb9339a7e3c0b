// Whole merges through the public interface: the exposure order around the
// reference, what the merged frame takes from which exposure, motion and
// ghosts, every merge status with and without fail-soft merging, the
// three-frame fall-back, every layout, and the same bytes however the merge
// is driven.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/heap2.h"
#include "engine/engine.h"
#include "engine/interface.h"
#include "engine/merge_step.h"
#include "engine_fixture.h"
#include "kivane_quendra.h"
#include "support/burst.h"

namespace {

using quendra_test::blankLogical;
using quendra_test::formatName;
using quendra_test::Logical;
using quendra_test::pack;
using quendra_test::Packed;
using quendra_test::Rect;
using quendra_test::render;
using quendra_test::Scene;
using quendra_test::Shot;
using quendra_test::unpack;

constexpr int32_t kFailure = static_cast<int32_t>(0x80000000u);
constexpr int32_t kMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

// Drives a merge to its end: merge, then process while it returns 1.
int32_t mergeBurst(kivane_QuendraHandle* handle, std::vector<Packed>& inputs, Packed& output) {
    std::vector<const kivane_ImageData*> list;
    for (Packed& p : inputs) list.push_back(&p.desc);
    int32_t r = kivane_Quendra_merge(handle, &output.desc, list.data(), static_cast<int32_t>(list.size()));
    while (r == 1) r = kivane_Quendra_process(handle);
    return r;
}

// The scene of most cases at w x h: texture, a shadow and a highlight region.
Scene standardScene(int32_t w, int32_t h) {
    Scene s;
    s.shadow = {w / 16, h / 12, w * 6 / 16, h * 5 / 12};
    s.highlight = {w * 9 / 16, h / 2, w * 15 / 16, h * 11 / 12};
    return s;
}
// The marked regions inside them, clear of their borders and of any motion.
Rect shadowMark(int32_t w, int32_t h) { return {w / 16 + 8, h / 12 + 8, w * 6 / 16 - 8, h * 5 / 12 - 8}; }
Rect highlightMark(int32_t w, int32_t h) { return {w * 9 / 16 + 8, h / 2 + 8, w * 15 / 16 - 8, h * 11 / 12 - 8}; }

// Exposure gains (per mille) of the frames of a burst of n in the caller's
// order, the first always the middle exposure 1000, and small hand-held
// camera offsets.
std::vector<Shot> standardShots(int32_t n) {
    static const int32_t gains[10] = {1000, 560, 1800, 750, 1350, 420, 2300, 850, 1150, 650};
    std::vector<Shot> shots;
    for (int32_t i = 0; i < n; ++i) {
        Shot s{gains[i]};
        s.dx = (i * 3) % 5 - 2;
        s.dy = (i * 2) % 3 - 1;
        shots.push_back(s);
    }
    return shots;
}

std::vector<Packed> renderBurst(const Scene& s, int32_t w, int32_t h, int32_t format, const std::vector<Shot>& shots) {
    std::vector<Packed> frames;
    for (const Shot& shot : shots) frames.push_back(pack(render(s, w, h, format, shot), format));
    return frames;
}

double regionMean(const Logical& f, Rect r) {
    double sum = 0;
    for (int32_t y = r.y0; y < r.y1; ++y)
        for (int32_t x = r.x0; x < r.x1; ++x) sum += f.y[static_cast<size_t>(y) * f.width + x];
    return sum / ((r.x1 - r.x0) * (r.y1 - r.y0));
}

// Standard deviation of luma over a region: how much texture it shows.
double regionDetail(const Logical& f, Rect r) {
    const double m = regionMean(f, r);
    double sum = 0;
    for (int32_t y = r.y0; y < r.y1; ++y)
        for (int32_t x = r.x0; x < r.x1; ++x) {
            const double d = f.y[static_cast<size_t>(y) * f.width + x] - m;
            sum += d * d;
        }
    return std::sqrt(sum / ((r.x1 - r.x0) * (r.y1 - r.y0)));
}

// ---------------------------------------------------------------------------
// Exposure order

TEST(WholeMerge, ExposurePositionsAroundTheReference) {
    struct Case {
        std::vector<int32_t> means;
        std::vector<int32_t> positions;  // frame at each position
    } cases[] = {
        {{40, 90, 150, 220}, {2, 1, 0, 3}},   // |90 - 128| is not below |150 - 128|
        {{220, 150, 90, 40}, {1, 2, 3, 0}},
        {{100, 200}, {0, 1}},                 // the one nearer 128
        {{200, 100}, {1, 0}},
        {{100, 156}, {1, 0}},                 // a tie: the brighter
        {{60, 128, 200}, {1, 0, 2}},
        {{128, 128, 128}, {1, 0, 2}},         // equal means keep the caller's order
        {{50, 50, 50, 50, 50}, {2, 1, 0, 3, 4}},
        {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {5, 4, 3, 2, 1, 0, 6, 7, 8, 9}},  // 100 is nearer than 60
        {{77}, {0}},
    };
    for (const Case& c : cases) {
        int32_t order[10];
        zul_plix::exposurePositions(c.means.data(), static_cast<int32_t>(c.means.size()), order);
        EXPECT_EQ(std::vector<int32_t>(order, order + c.means.size()), c.positions) << c.means[0];
    }
}

// Flat frames give the tracker nothing: the merge falls back under fail-soft
// merging, after ordering, which is what is looked at here.
TEST(WholeMerge, TheEngineKeepsMeansOrderAndRankByPosition) {
    const int32_t w = 160, h = 120;
    Merger m(0, w, h);
    ASSERT_EQ(m.result, 0);
    std::vector<Packed> in;
    for (int32_t mean : {40, 90, 150, 220}) {
        Logical f = blankLogical(w, h, 28);
        std::fill(f.y.begin(), f.y.end(), static_cast<uint8_t>(mean));
        in.push_back(pack(f, 28));
    }
    Packed out = pack(blankLogical(w, h, 28), 28);
    ASSERT_EQ(mergeBurst(&m.handle, in, out), 0);
    const zul_plix::Quendra* e = m.engine();
    const int32_t means[4] = {150, 90, 40, 220}, order[4] = {2, 1, 0, 3}, rank[4] = {2, 1, 0, 3};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e->mean[i], means[i]);
        EXPECT_EQ(e->order[i], order[i]);
        EXPECT_EQ(e->rank[i], rank[i]);
        EXPECT_EQ(e->deviation[i], 0);
    }
    // Position i names caller input positions[i] (no alignment shift after
    // the failure).
    const int32_t caller[4] = {2, 1, 0, 3};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(e->images[i], &m.context()->inputs[caller[i]]);
    EXPECT_EQ(kivane_Quendra_getMergeStatus(&m.handle), 1);
}

// ---------------------------------------------------------------------------
// One frame, three frames and the running result

TEST(WholeMerge, OneFrameRunsOnlyTheFinalBlend) {
    const int32_t w = 160, h = 120;
    for (int32_t threads : {0, 1}) {
        Merger m(threads, w, h);
        ASSERT_EQ(m.result, 0);
        std::vector<Packed> in = renderBurst(standardScene(w, h), w, h, 28, {Shot{1000}});
        const Packed delivered = in[0];
        Packed out = pack(blankLogical(w, h, 28), 28);
        // No level correction: the output is the frame itself.
        ASSERT_EQ(kivane_Quendra_setSingleColorCorrectionLevels(&m.handle, 0, 0), 0);
        ASSERT_EQ(mergeBurst(&m.handle, in, out), 0);
        EXPECT_TRUE(out.bytes == delivered.bytes);
        EXPECT_TRUE(in[0].bytes == delivered.bytes);
        // Nothing else ran: no noise filter, no narrowing of the rectangle.
        EXPECT_EQ(m.engine()->nrImage.width, 0);
        int32_t rect[4];
        ASSERT_EQ(kivane_Quendra_getReliableRect(&m.handle, rect), 0);
        EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{0, 0, w, h}));
        // With the default levels the frame is stretched, as one final blend does.
        ASSERT_EQ(kivane_Quendra_setSingleColorCorrectionLevels(&m.handle, 10, 10), 0);
        ASSERT_EQ(mergeBurst(&m.handle, in, out), 0);
        EXPECT_FALSE(out.bytes == delivered.bytes);
    }
}

// Means about 60, 128 and 200: the 60 frame is filtered and then holds the
// running result; the last merge writes the output.
TEST(WholeMerge, TheDarkestFrameIsFilteredAndHoldsTheRunningResult) {
    const int32_t w = 240, h = 180;
    const Scene s = standardScene(w, h);
    for (bool inPlace : {false, true}) {
        Merger m(1, w, h);
        ASSERT_EQ(m.result, 0);
        ASSERT_EQ(kivane_Quendra_setGhostRemovalStatus(&m.handle, 0), 0);
        std::vector<Packed> in = renderBurst(s, w, h, 28, {Shot{500}, Shot{1100}, Shot{1900}});
        Packed out = pack(blankLogical(w, h, 28), 28);
        Packed* output = inPlace ? &in[0] : &out;
        std::vector<const kivane_ImageData*> list{&in[0].desc, &in[1].desc, &in[2].desc};
        ASSERT_EQ(kivane_Quendra_merge(&m.handle, &output->desc, list.data(), 3), 0);
        ASSERT_EQ(kivane_Quendra_getMergeStatus(&m.handle), 0);
        const zul_plix::Quendra* e = m.engine();
        zul_plix::QuendraContext* c = m.context();
        EXPECT_EQ(e->order[0], 1);  // the darkest frame sits at position 1
        EXPECT_EQ(e->nrImage.width, w);
        EXPECT_EQ(e->nrImage.format, 28);
        if (inPlace) {
            // No shift: position 1 is the caller's dark frame itself.
            EXPECT_EQ(e->images[1], &c->inputs[0]);
        } else {
            // Each frame was warped into the next position's buffer and the
            // list shifted down: the dark frame now lives in the buffer of
            // caller input 2, and the brightest shares the output's.
            EXPECT_EQ(e->images[0], &c->inputs[0]);
            EXPECT_EQ(e->images[1], &c->inputs[2]);
            EXPECT_EQ(e->images[2], &c->output);
            EXPECT_EQ(e->images[3], &c->output);
        }
    }
}

// ---------------------------------------------------------------------------
// What the merged frame takes from which exposure

TEST(WholeMerge, ShadowsFromTheBrightExposureAndHighlightsFromTheDarkOne) {
    const int32_t w = 320, h = 240;
    const Scene s = standardScene(w, h);
    const Logical reference = render(s, w, h, 28, Shot{1000});
    const Rect dark = shadowMark(w, h), bright = highlightMark(w, h);
    struct Case {
        int32_t n;
        bool shadows, highlights;  // the burst has a brighter / a darker frame
    } cases[] = {{2, false, true}, {3, true, true}, {5, true, true}, {10, true, true}};
    for (const Case& k : cases) {
        Merger m(2, w, h);
        ASSERT_EQ(m.result, 0);
        std::vector<Packed> in = renderBurst(s, w, h, 28, standardShots(k.n));
        Packed out = pack(blankLogical(w, h, 28), 28);
        ASSERT_EQ(mergeBurst(&m.handle, in, out), 0) << k.n;
        ASSERT_EQ(kivane_Quendra_getMergeStatus(&m.handle), 0) << k.n;
        const Logical merged = unpack(out);
        // The reference's shadows are a few levels of texture and its
        // highlights clipped flat.
        ASSERT_LT(regionDetail(reference, dark), 3.5);
        ASSERT_LT(regionDetail(reference, bright), 4);
        if (k.shadows) {
            EXPECT_GT(regionDetail(merged, dark), 1.5 * regionDetail(reference, dark)) << k.n;
        }
        if (k.highlights) {
            EXPECT_GT(regionDetail(merged, bright), 15) << k.n;
            EXPECT_LT(regionMean(merged, bright), 235) << k.n;
        }
        // Mid-tones stay near the reference's.
        const Rect mid{w * 9 / 16 + 8, h / 12 + 8, w * 15 / 16 - 8, h * 5 / 12 - 8};
        EXPECT_NEAR(regionMean(merged, mid), regionMean(reference, mid), 40) << k.n;
    }
}

// ---------------------------------------------------------------------------
// Merge statuses and the fall-back

// The output of a merge of that one frame: the reference through the final
// blend (with the camera host's levels when asked).
Packed oneFrameMerge(const Packed& frame, bool hostLevels = false) {
    Merger m(1, frame.width, frame.height, formatName(frame.format));
    if (hostLevels) {
        EXPECT_EQ(kivane_Quendra_setSingleColorCorrectionLevels(&m.handle, 2, 0), 0);
    }
    std::vector<Packed> in{frame};
    Packed out = pack(blankLogical(frame.width, frame.height, frame.format), frame.format);
    EXPECT_EQ(mergeBurst(&m.handle, in, out), 0);
    return out;
}

struct StatusFixture {
    const char* name;
    int32_t status;
    bool failsWithoutFailSoft;
    std::vector<Packed> frames;  // the reference is input 0
    int32_t ghostRate;          // -1: default
    int32_t reliableRate;       // -1: default
};

std::vector<StatusFixture> statusFixtures(int32_t w, int32_t h) {
    const Scene s = standardScene(w, h);
    std::vector<StatusFixture> list;
    // A frame moved by more than the reliable-rectangle rate allows.
    list.push_back({"alignment", 1, true, renderBurst(s, w, h, 28, {Shot{1000}, Shot{600, 3, 2}}), -1, 100});
    list.push_back({"alignment of four", 1, true,
                    renderBurst(s, w, h, 28, {Shot{1000}, Shot{560, 3, 2}, Shot{1800, -2, 1}, Shot{750, 1, -3}}), -1,
                    100});
    // A darker frame whose levels follow 1.5 x 255 (x / 255)^2 of the other's.
    {
        Logical a = render(Scene{}, w, h, 28, Shot{1300});
        Logical b = a;
        for (uint8_t& v : b.y) v = static_cast<uint8_t>(std::min(255.0, 382.5 * (v / 255.0) * (v / 255.0) + 0.5));
        list.push_back({"exposure relation", 2, true, {pack(a, 28), pack(b, 28)}, -1, -1});
    }
    // An object that moved, with no ghost area allowed.
    {
        Shot a{1000}, b{600};
        a.object = {w * 5 / 12, h / 3, w * 7 / 12, h * 5 / 9};
        b.object = {w * 15 / 24, h / 3, w * 19 / 24, h * 5 / 9};
        list.push_back({"ghost area", 4, true, renderBurst(s, w, h, 28, {a, b}), 0, -1});
    }
    // Three frames, the darkest black where a ghost is.
    {
        Shot dark{600};
        dark.object = {w * 5 / 12, h / 3, w * 7 / 12, h * 5 / 9};
        dark.objectLevel = 2;
        list.push_back({"dark ghosts of three", 4, false, renderBurst(s, w, h, 28, {Shot{1000}, dark, Shot{1600}}), -1, -1});
    }
    return list;
}

TEST(WholeMerge, EveryMergeStatusWithAndWithoutFailSoftMerging) {
    const int32_t w = 240, h = 180;
    for (StatusFixture& f : statusFixtures(w, h)) {
        const Packed expected = oneFrameMerge(f.frames[0]);
        for (int32_t failSoft : {0, 1}) {
            Merger m(1, w, h);
            ASSERT_EQ(m.result, 0);
            ASSERT_EQ(kivane_Quendra_setFailSoftMergingStatus(&m.handle, failSoft), 0);
            if (f.ghostRate >= 0) {
                ASSERT_EQ(kivane_Quendra_setGhostRateThreshold(&m.handle, f.ghostRate), 0);
            }
            if (f.reliableRate >= 0) {
                ASSERT_EQ(kivane_Quendra_setReliableRectRateThreshold(&m.handle, f.reliableRate), 0);
            }
            std::vector<Packed> in = f.frames;
            Packed out = pack(blankLogical(w, h, 28), 28);
            const int32_t r = mergeBurst(&m.handle, in, out);
            EXPECT_EQ(kivane_Quendra_getMergeStatus(&m.handle), f.status) << f.name << " fail-soft " << failSoft;
            if (failSoft == 0 && f.failsWithoutFailSoft) {
                EXPECT_EQ(r, kFailure) << f.name;
                continue;
            }
            EXPECT_EQ(r, 0) << f.name << " fail-soft " << failSoft;
            EXPECT_TRUE(out.bytes == expected.bytes) << f.name << ": the reference through the final blend";
            // The next merge on the handle starts with a clear status.
            std::vector<Packed> one{f.frames[0]};
            ASSERT_EQ(mergeBurst(&m.handle, one, out), 0);
            EXPECT_EQ(kivane_Quendra_getMergeStatus(&m.handle), 0);
        }
    }
}

// Dark, middle and bright frames in every caller order, moved too far to
// align: the output is the middle frame through the final blend, and the
// caller's first two inputs hold the middle and the bright frame as delivered.
TEST(WholeMerge, TheThreeFrameFallBackOutputsTheReferenceInEveryCallerOrder) {
    const int32_t w = 240, h = 180;
    const Scene s = standardScene(w, h);
    const std::vector<Packed> frames = renderBurst(s, w, h, 28, {Shot{600, 3, 2}, Shot{1000}, Shot{1600, -3, 1}});
    const Packed expected = oneFrameMerge(frames[1]);
    int32_t perm[3] = {0, 1, 2};
    do {
        for (bool inPlace : {false, true}) {
            Merger m(1, w, h);
            ASSERT_EQ(m.result, 0);
            ASSERT_EQ(kivane_Quendra_setReliableRectRateThreshold(&m.handle, 100), 0);
            std::vector<Packed> in{frames[perm[0]], frames[perm[1]], frames[perm[2]]};
            Packed out = pack(blankLogical(w, h, 28), 28);
            Packed* output = inPlace ? &in[0] : &out;
            std::vector<const kivane_ImageData*> list{&in[0].desc, &in[1].desc, &in[2].desc};
            int32_t r = kivane_Quendra_merge(&m.handle, &output->desc, list.data(), 3);
            const std::string order = std::to_string(perm[0]) + std::to_string(perm[1]) + std::to_string(perm[2]) +
                                      (inPlace ? " in place" : "");
            ASSERT_EQ(r, 0) << order;
            EXPECT_EQ(kivane_Quendra_getMergeStatus(&m.handle), 1) << order;
            EXPECT_TRUE(output->bytes == expected.bytes) << order;
            if (!inPlace) {
                EXPECT_TRUE(in[0].bytes == frames[1].bytes) << order;
            }
            EXPECT_TRUE(in[1].bytes == frames[2].bytes) << order;
        }
    } while (std::next_permutation(perm, perm + 3));
}

// The camera host merges three frames, and merges again with the first two,
// which then hold the middle and the bright frame, exactly on status 4.
TEST(WholeMerge, TheHostEntryRetriesWithOneFrameFewerExactlyOnStatusFour) {
    const int32_t w = 240, h = 180;
    struct Case {
        const char* name;
        std::vector<Packed> frames;
        bool retried;
    };
    std::vector<StatusFixture> fixtures = statusFixtures(w, h);
    const Scene s = standardScene(w, h);
    std::vector<Case> cases;
    cases.push_back({"merged", renderBurst(s, w, h, 28, {Shot{1000}, Shot{600, 2, 1}, Shot{1600, -1, 2}}), false});
    cases.push_back({"status 4", fixtures[4].frames, true});
    {
        std::vector<Packed> flat;
        for (int32_t v : {128, 60, 200}) {
            Logical f = blankLogical(w, h, 28);
            std::fill(f.y.begin(), f.y.end(), static_cast<uint8_t>(v));
            flat.push_back(pack(f, 28));
        }
        cases.push_back({"status 1", flat, false});
    }
    for (Case& c : cases) {
        std::vector<Packed> in = c.frames;
        Packed out = pack(blankLogical(w, h, 28), 28);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int32_t r = LINK_mm_camera_HDR(in[0].bytes.data(), in[1].bytes.data(), in[2].bytes.data(),
                                             out.bytes.data(), w, h);
        const std::string said = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, 0) << c.name;
        const Packed fallBack = oneFrameMerge(c.frames[0], true);
        if (c.retried) {
            // The second merge, of two frames, ends clean and merges.
            EXPECT_EQ(said.find("status"), std::string::npos) << c.name << ": " << said;
            EXPECT_FALSE(out.bytes == fallBack.bytes) << c.name;
        } else if (std::string(c.name) == "status 1") {
            EXPECT_NE(said.find("Merge finished with status 0x00000001"), std::string::npos) << said;
            EXPECT_TRUE(out.bytes == fallBack.bytes);
        } else {
            EXPECT_EQ(said.find("status"), std::string::npos) << said;
            EXPECT_FALSE(out.bytes == fallBack.bytes);
        }
    }
}

TEST(WholeMerge, BayerMosaicsAreRefusedAtTheStartOfAMerge) {
    const int32_t w = 160, h = 120;
    for (const char* name : {"BAYER8_RGGB", "BAYER8_GRBG", "BAYER8_GBRG", "BAYER8_BGGR"}) {
        for (int32_t threads : {0, 1}) {
            Merger m(threads, w, h, name);
            ASSERT_EQ(m.result, 0) << name;
            std::vector<uint8_t> a(static_cast<size_t>(w) * h, 90), out(a.size(), 7);
            kivane_ImageData in{}, o{};
            in.width = o.width = w;
            in.height = o.height = h;
            in.plane0 = a.data();
            o.plane0 = out.data();
            const kivane_ImageData* list[1] = {&in};
            EXPECT_EQ(kivane_Quendra_merge(&m.handle, &o, list, 1), kUnsupported) << name;
            EXPECT_EQ(out, std::vector<uint8_t>(a.size(), 7));
            EXPECT_EQ(kivane_Quendra_process(&m.handle), static_cast<int32_t>(0x80000002u));
        }
    }
}

// ---------------------------------------------------------------------------
// Layouts and the ways a merge is driven

// A burst of three with the darkest frame in neutral chroma (the interleaved
// noise filter guides chroma by other pixels in one byte order than in
// another).
std::vector<Shot> layoutShots() {
    Shot dark{600, 2, 1};
    dark.neutral = true;
    return {Shot{1000}, dark, Shot{1600, -1, 2}};
}

// Layouts of one chroma resolution give the same merge. The interleaved
// noise filter works on 8-bit values while the planar and semi-planar one
// keeps residual bits, so the 4:2:2 layouts agree exactly within
// {24, 27} and within {15, 16, 19, 20}, and across them within a few levels.
TEST(WholeMerge, EveryLayoutMergesAndLayoutsOfOneChromaResolutionAgree) {
    const int32_t w = 240, h = 180;
    const Scene s = standardScene(w, h);
    std::vector<Logical> firsts;
    for (const std::vector<int32_t>& group :
         {std::vector<int32_t>{28, 26, 25}, std::vector<int32_t>{27, 24}, std::vector<int32_t>{15, 16, 19, 20}}) {
        Logical first;
        for (int32_t format : group) {
            Merger m(2, w, h, formatName(format));
            ASSERT_EQ(m.result, 0) << format;
            std::vector<Packed> in = renderBurst(s, w, h, format, layoutShots());
            Packed out = pack(blankLogical(w, h, format), format);
            ASSERT_EQ(mergeBurst(&m.handle, in, out), 0) << format;
            ASSERT_EQ(kivane_Quendra_getMergeStatus(&m.handle), 0) << format;
            const Logical merged = unpack(out);
            if (format == group[0]) {
                first = merged;
                // It merged: the highlights show texture the reference lacks.
                EXPECT_GT(regionDetail(merged, highlightMark(w, h)), 15) << format;
                continue;
            }
            EXPECT_TRUE(merged.y == first.y) << "luma of layout " << format << " against " << group[0];
            EXPECT_TRUE(merged.u == first.u) << "U of layout " << format << " against " << group[0];
            EXPECT_TRUE(merged.v == first.v) << "V of layout " << format << " against " << group[0];
        }
        firsts.push_back(first);
    }
    size_t differing = 0;
    for (size_t i = 0; i < firsts[1].y.size(); ++i) {
        const int32_t d = std::abs(firsts[1].y[i] - firsts[2].y[i]);
        ASSERT_LE(d, 4) << i;
        differing += d != 0 ? 1 : 0;
    }
    EXPECT_LT(differing, firsts[1].y.size() / 20);
}

// How a merge is driven: a thread count, and optionally a suspension before
// the k-th call of process (thread count 0).
struct Drive {
    int32_t threads;
    int32_t suspendAt;  // 0: none
};

// The output bytes of a merge of the burst, and the number of process calls
// it took when driven by the caller.
Packed driveMerge(const std::vector<Packed>& frames, Drive d, int32_t* calls = nullptr) {
    const int32_t w = frames[0].width, h = frames[0].height;
    Merger m(d.threads, w, h, formatName(frames[0].format));
    EXPECT_EQ(m.result, 0);
    std::vector<Packed> in = frames;
    Packed out = pack(blankLogical(w, h, frames[0].format), frames[0].format);
    std::vector<const kivane_ImageData*> list;
    for (Packed& p : in) list.push_back(&p.desc);
    int32_t r = kivane_Quendra_merge(&m.handle, &out.desc, list.data(), static_cast<int32_t>(list.size()));
    int32_t k = 0;
    while (r == 1) {
        if (++k == d.suspendAt) {
            EXPECT_EQ(kivane_Quendra_suspend(&m.handle), 0);
            EXPECT_EQ(kivane_Quendra_process(&m.handle), 8) << k;
            r = kivane_Quendra_resume(&m.handle);
            continue;
        }
        r = kivane_Quendra_process(&m.handle);
    }
    EXPECT_EQ(r, 0) << d.threads << " " << d.suspendAt;
    EXPECT_EQ(kivane_Quendra_getMergeStatus(&m.handle), 0);
    if (calls != nullptr) *calls = k;
    return out;
}

TEST(WholeMerge, TheSameBytesForEveryThreadCountAndEverySuspension) {
    const int32_t w = 240, h = 180;
    const std::vector<Packed> frames = renderBurst(standardScene(w, h), w, h, 28, standardShots(3));
    int32_t calls = 0;
    const Packed reference = driveMerge(frames, {0, 0}, &calls);
    ASSERT_GT(calls, 3);
    for (int32_t threads : {1, 2, 4, 8})
        EXPECT_TRUE(driveMerge(frames, {threads, 0}).bytes == reference.bytes) << threads << " threads";
    // A suspension at every safe point the caller reaches: before each call
    // of process.
    for (int32_t k = 1; k <= calls; ++k)
        ASSERT_TRUE(driveMerge(frames, {0, k}).bytes == reference.bytes) << "suspended before call " << k;
}

// Engine threads suspended from another thread while they run stop at a
// safe point; resumed, they give the same bytes.
TEST(WholeMerge, SuspendedWorkersResumeToTheSameBytes) {
    const int32_t w = 240, h = 180;
    const std::vector<Packed> frames = renderBurst(standardScene(w, h), w, h, 28, standardShots(3));
    const Packed reference = driveMerge(frames, {0, 0});
    for (int32_t threads : {2, 4}) {
        for (int32_t delayUs : {0, 500, 3000}) {
            Merger m(threads, w, h);
            ASSERT_EQ(m.result, 0);
            std::vector<Packed> in = frames;
            Packed out = pack(blankLogical(w, h, 28), 28);
            std::vector<const kivane_ImageData*> list;
            for (Packed& p : in) list.push_back(&p.desc);
            std::atomic<bool> started{false};
            std::thread suspender([&] {
                while (!started.load()) std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                kivane_Quendra_suspend(&m.handle);
            });
            // The suspension may also land before the merge has begun, or
            // after it has ended; either way the bytes are the same.
            started = true;
            int32_t r = kivane_Quendra_merge(&m.handle, &out.desc, list.data(), 3);
            suspender.join();
            while (r == 8) r = kivane_Quendra_resume(&m.handle);
            ASSERT_EQ(r, 0);
            EXPECT_TRUE(out.bytes == reference.bytes) << threads << " threads, " << delayUs << " us";
        }
    }
}

// ---------------------------------------------------------------------------
// Motion and ghosts

// A vertical edge at x = 120, across mid-tones (top) and highlights that the
// reference clips (bottom); the frames are taken from slightly moved camera
// positions.
TEST(WholeMerge, AHandHeldBurstGivesNoDoubleEdges) {
    const int32_t w = 240, h = 180, edge = 120;
    Scene s;
    s.edgeX = edge;
    s.highlight = {0, h / 2, w, h};
    const std::vector<Packed> frames =
        renderBurst(s, w, h, 28, {Shot{1000}, Shot{450, 3, 1}, Shot{1500, -3, 2}});
    // The mean horizontal gradient |Y(x + 1) - Y(x - 1)| of a band of rows,
    // for x from edge - 20 to edge + 19.
    auto profile = [&](const Logical& f, int32_t y0, int32_t y1) {
        std::vector<double> g(40, 0.0);
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t i = 0; i < 40; ++i) {
                const size_t at = static_cast<size_t>(y) * w + edge - 20 + i;
                g[static_cast<size_t>(i)] += std::abs(f.y[at + 1] - f.y[at - 1]) / static_cast<double>(y1 - y0);
            }
        return g;
    };
    // One edge where the reference has it: the strongest gradient on it, and
    // nothing a third as strong more than two pixels away.
    auto singleEdgeAtReference = [&](const std::vector<double>& g) {
        const size_t peak = static_cast<size_t>(std::max_element(g.begin(), g.end()) - g.begin());
        if (peak != 19 && peak != 20) return false;
        for (size_t i = 0; i < g.size(); ++i)
            if ((i + 2 < 19 || i > 22) && g[i] > g[peak] / 3) return false;
        return true;
    };
    for (int32_t alignment : {1, 0}) {
        Merger m(1, w, h);
        ASSERT_EQ(m.result, 0);
        ASSERT_EQ(kivane_Quendra_setAutoScalingStatus(&m.handle, 0), 0);  // keep the reference's geometry
        ASSERT_EQ(kivane_Quendra_setImageAlignmentStatus(&m.handle, alignment), 0);
        std::vector<Packed> in = frames;
        Packed out = pack(blankLogical(w, h, 28), 28);
        ASSERT_EQ(mergeBurst(&m.handle, in, out), 0);
        ASSERT_EQ(kivane_Quendra_getMergeStatus(&m.handle), 0);
        const Logical merged = unpack(out);
        const bool top = singleEdgeAtReference(profile(merged, 20, 70));
        const bool bottom = singleEdgeAtReference(profile(merged, h / 2 + 20, h - 20));
        if (alignment == 1) {
            EXPECT_TRUE(top);
            EXPECT_TRUE(bottom);
        } else {
            // Unaligned, the other frames' edges show: the fixture sees them.
            EXPECT_FALSE(top && bottom);
        }
    }
}

// An object at another place in each of three frames appears once in the
// merge: where the reference has it.
TEST(WholeMerge, AMovingObjectAppearsOnce) {
    const int32_t w = 240, h = 180;
    const Rect at[3] = {{40, 60, 80, 100}, {110, 60, 150, 100}, {180, 60, 220, 100}};
    std::vector<Shot> shots{Shot{1000}, Shot{600, 2, 1}, Shot{1600, -1, 2}};
    for (int32_t i = 0; i < 3; ++i) shots[static_cast<size_t>(i)].object = at[i];
    const std::vector<Packed> frames = renderBurst(Scene{}, w, h, 28, shots);
    Merger m(2, w, h);
    ASSERT_EQ(m.result, 0);
    std::vector<Packed> in = frames;
    Packed out = pack(blankLogical(w, h, 28), 28);
    ASSERT_EQ(mergeBurst(&m.handle, in, out), 0);
    ASSERT_EQ(kivane_Quendra_getMergeStatus(&m.handle), 0);
    const Logical merged = unpack(out);
    const Rect inner[3] = {{45, 65, 75, 95}, {115, 65, 145, 95}, {185, 65, 215, 95}};
    EXPECT_LT(regionMean(merged, inner[0]), 50);  // the reference's object
    EXPECT_GT(regionMean(merged, inner[1]), 80);  // the scene where the dark frame had it
    EXPECT_GT(regionMean(merged, inner[2]), 80);  // and where the bright frame had it
}

// ---------------------------------------------------------------------------
// The work buffer

// The buffer size is an upper bound: one byte less either still merges or
// fails cleanly for want of arena.
TEST(WholeMerge, ABufferOneByteShortMergesOrFailsCleanly) {
    const int32_t w = 240, h = 180;
    const std::vector<Packed> frames = renderBurst(standardScene(w, h), w, h, 28, standardShots(3));
    const Packed reference = driveMerge(frames, {1, 0});
    const int32_t size = kivane_Quendra_getBufferSize(w, h, "YVU420_SEMIPLANAR");
    std::vector<uint8_t> buffer(static_cast<size_t>(size - 1));
    kivane_QuendraHandle handle = nullptr;
    const int32_t init = kivane_Quendra_initialize(&handle, buffer.data(), size - 1, 1, nullptr);
    if (init != 0) {
        EXPECT_EQ(init, kMemory);
        return;
    }
    ASSERT_EQ(kivane_Quendra_setImageFormat(&handle, "YVU420_SEMIPLANAR"), 0);
    std::vector<Packed> in = frames;
    Packed out = pack(blankLogical(w, h, 28), 28);
    const int32_t r = mergeBurst(&handle, in, out);
    if (r == 0) {
        EXPECT_TRUE(out.bytes == reference.bytes);
    } else {
        EXPECT_EQ(r, kMemory);
    }
    EXPECT_EQ(kivane_Quendra_finalize(&handle), 0);
}

// A failing arena allocation at each point of a whole merge, on the caller's
// thread and on four engine threads: the merge reports running out of arena,
// leaves nothing on the stack or in the arena, and the next merge gives the
// bytes of an undisturbed one.
TEST(WholeMerge, AFailingAllocationAnywhereGivesACleanCodeAndACleanNextMerge) {
    const int32_t w = 240, h = 180;
    const std::vector<Packed> frames = renderBurst(standardScene(w, h), w, h, 28, standardShots(3));
    const Packed reference = driveMerge(frames, {1, 0});
    for (int32_t threads : {1, 4}) {
        Merger m(threads, w, h);
        ASSERT_EQ(m.result, 0);
        zul_plix::Heap2& heap = m.context()->env.heap;
        const uint32_t before = heap.bytesInUse;
        bool reachedEnd = false;
        uint32_t k = 1;
        for (; !reachedEnd && k < 20000; ++k) {
            std::vector<Packed> in = frames;
            Packed out = pack(blankLogical(w, h, 28), 28);
            heap.failCountdown = k;
            const int32_t r = mergeBurst(&m.handle, in, out);
            if (heap.failCountdown != 0) {
                heap.failCountdown = 0;
                reachedEnd = true;
                EXPECT_EQ(r, 0);
                EXPECT_TRUE(out.bytes == reference.bytes);
            } else if (r == 0) {
                // An allocation the merge can do without (the noise filter's
                // row progress: without it the two row halves run as two
                // tasks): the bytes of an undisturbed merge.
                EXPECT_TRUE(out.bytes == reference.bytes) << "allocation " << k;
            } else {
                EXPECT_EQ(static_cast<uint32_t>(r) & 0x80000004u, 0x80000004u) << "allocation " << k;
            }
            ASSERT_EQ(m.engine()->top, nullptr) << "allocation " << k;
            ASSERT_EQ(zul_plix_Heap2_checks(&heap), 1) << "allocation " << k;
        }
        EXPECT_TRUE(reachedEnd) << k;
        // What a merge keeps between merges (the noise filter's residual
        // image, the spare copy, the correction tables) is all it holds.
        std::vector<Packed> in = frames;
        Packed out = pack(blankLogical(w, h, 28), 28);
        ASSERT_EQ(mergeBurst(&m.handle, in, out), 0);
        EXPECT_TRUE(out.bytes == reference.bytes);
        const uint32_t kept = heap.bytesInUse;
        ASSERT_EQ(mergeBurst(&m.handle, in, out), 0);
        EXPECT_EQ(heap.bytesInUse, kept);
        EXPECT_GE(kept, before);
    }
}

// The arena a whole merge of three frames takes at its peak fits the buffer
// size of the frame size. 8192 x 8192 runs when QUENDRA_LARGE_TESTS is set
// (it takes minutes under an emulator).
TEST(WholeMerge, ThePeakArenaUseOfLargeMergesFitsTheBufferSize) {
    std::vector<std::pair<int32_t, int32_t>> sizes{{4000, 3000}};
    if (std::getenv("QUENDRA_LARGE_TESTS") != nullptr) sizes.push_back({8192, 8192});
    for (auto [w, h] : sizes) {
        const int32_t size = kivane_Quendra_getBufferSize(w, h, "YVU420_SEMIPLANAR");
        ASSERT_GT(size, 0);
        std::vector<Packed> in;
        {
            const std::vector<Packed> burst = renderBurst(standardScene(w, h), w, h, 28,
                                                          {Shot{1000}, Shot{600, 5, 3}, Shot{1600, -4, 6}});
            in = burst;
        }
        Packed out = pack(blankLogical(w, h, 28), 28);
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        kivane_QuendraHandle handle = nullptr;
        ASSERT_EQ(kivane_Quendra_initialize(&handle, buffer.data(), size, 4, nullptr), 0);
        ASSERT_EQ(kivane_Quendra_setImageFormat(&handle, "YVU420_SEMIPLANAR"), 0);
        EXPECT_EQ(mergeBurst(&handle, in, out), 0) << w << "x" << h;
        EXPECT_EQ(kivane_Quendra_getMergeStatus(&handle), 0) << w << "x" << h;
        const zul_plix::Heap2& heap = static_cast<zul_plix::QuendraContext*>(handle)->env.heap;
        EXPECT_LE(heap.peakBytesInUse, heap.size);
        RecordProperty("peak_" + std::to_string(w) + "x" + std::to_string(h), std::to_string(heap.peakBytesInUse));
        RecordProperty("buffer_" + std::to_string(w) + "x" + std::to_string(h), std::to_string(size));
        EXPECT_EQ(kivane_Quendra_finalize(&handle), 0);
    }
}

// The bytes of whole merges, as a 64-bit FNV-1a digest: the same on every
// architecture and for every way of driving the merge (checked above).
TEST(WholeMerge, KnownBytesOfWholeMerges) {
    const int32_t w = 240, h = 180;
    struct Case {
        int32_t format, n;
        uint64_t digest;
    } cases[] = {
        {28, 3, 5219714378795976902ull},
        {25, 5, 5747548007417999798ull},
        {15, 3, 11305224631370674527ull},
        {24, 2, 16441246141915943315ull},
    };
    for (const Case& c : cases) {
        std::vector<Shot> shots = standardShots(c.n);
        Shot& dark = shots[1];
        dark.neutral = true;
        const Packed out = driveMerge(renderBurst(standardScene(w, h), w, h, c.format, shots), {2, 0});
        uint64_t d = 14695981039346656037ull;
        for (uint8_t b : out.bytes) d = (d ^ b) * 1099511628211ull;
        EXPECT_EQ(d, c.digest) << "layout " << c.format << ", " << c.n << " frames";
    }
}

// After the alignment shift the brightest frame and the output are one
// image, so the last two-frame merge writes into its own second source; in
// place (the output over the reference, input 0) nothing is shifted and the
// sources are other buffers. Both give the same bytes.
TEST(WholeMerge, TheLastMergeIntoItsOwnSecondSourceMatchesTheMergeInPlace) {
    const int32_t w = 240, h = 180;
    for (int32_t n : {2, 3, 5}) {
        const std::vector<Packed> frames = renderBurst(standardScene(w, h), w, h, 28, standardShots(n));
        const Packed apart = driveMerge(frames, {1, 0});
        Merger m(1, w, h);
        ASSERT_EQ(m.result, 0);
        std::vector<Packed> in = frames;
        std::vector<const kivane_ImageData*> list;
        for (Packed& p : in) list.push_back(&p.desc);
        ASSERT_EQ(kivane_Quendra_merge(&m.handle, &in[0].desc, list.data(), n), 0);
        ASSERT_EQ(kivane_Quendra_getMergeStatus(&m.handle), 0);
        EXPECT_EQ(m.engine()->images[0], &m.context()->inputs[0]);  // input 0 is the reference
        EXPECT_TRUE(in[0].bytes == apart.bytes) << n << " frames";
    }
}

}  // namespace
