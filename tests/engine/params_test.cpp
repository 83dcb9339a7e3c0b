/*
 * Exercises the parameter calls of the public C interface, from setting a value to its use by a
 * merge. Setters validate and store values that getters read back unchanged;
 * kivane_Quendra_copyParameters then turns the stored values into the form the engine works with,
 * and a merge does this once at its start. The later tests therefore reach behind the handle, into
 * the context and its engine, to compare the two forms. Merge status travels the other way, from
 * the engine's bits to the value the caller reads.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine/interface.h"
#include "engine_fixture.h"
#include "kivane_quendra.h"

namespace {

// The result codes have the top bit set, so they are negative as int32_t and cannot be confused
// with 0 or the positive codes of a merge.
constexpr int32_t kArg = static_cast<int32_t>(0x80000001u);
constexpr int32_t kState = static_cast<int32_t>(0x80000002u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

using Set1 = int32_t (*)(kivane_QuendraHandle*, int32_t);
using Get1 = int32_t (*)(kivane_QuendraHandle*, int32_t*);

// One row per parameter that is a single integer, so that one loop can put every such setter and
// getter through the same checks.
struct Single {
    const char* name;
    Set1 set;
    Get1 get;
    int32_t def;
    int32_t lo, hi;  // accepted range; lo > hi: any value
};

// Rows with the range 1, 0 are the on/off switches, whose setters refuse no value; the other rows
// give inclusive bounds.
const Single kSingles[] = {
    {"alignment", kivane_Quendra_setImageAlignmentStatus, kivane_Quendra_getImageAlignmentStatus, 1, 1, 0},
    {"ghostRemoval", kivane_Quendra_setGhostRemovalStatus, kivane_Quendra_getGhostRemovalStatus, 1, 1, 0},
    {"autoScaling", kivane_Quendra_setAutoScalingStatus, kivane_Quendra_getAutoScalingStatus, 1, 1, 0},
    {"sensitivity", kivane_Quendra_setGhostDetectionSensitivityLevel,
     kivane_Quendra_getGhostDetectionSensitivityLevel, 4, 0, 10},
    {"strength", kivane_Quendra_setGhostRemovalStrengthLevel, kivane_Quendra_getGhostRemovalStrengthLevel, 6, 0, 10},
    {"failSoft", kivane_Quendra_setFailSoftMergingStatus, kivane_Quendra_getFailSoftMergingStatus, 1, 1, 0},
    {"smoothness", kivane_Quendra_setMergeSmoothnessLevel, kivane_Quendra_getMergeSmoothnessLevel, 6, 0, 10},
    {"reliableRate", kivane_Quendra_setReliableRectRateThreshold, kivane_Quendra_getReliableRectRateThreshold, 85, 0,
     100},
    {"ghostRate", kivane_Quendra_setGhostRateThreshold, kivane_Quendra_getGhostRateThreshold, 50, 0, 100},
    {"fineMerging", kivane_Quendra_setFineMergingStatus, kivane_Quendra_getFineMergingStatus, 1, 1, 0},
    {"fmSigma", kivane_Quendra_setFMSigma, kivane_Quendra_getFMSigma, 100, 1, 300},
    {"fmXSize", kivane_Quendra_setFMXSizePermil, kivane_Quendra_getFMXSizePermil, 0, 0, 1000},
};

TEST(QuendraParams, SingleValuesDefaultsRangesAndHandleChecks) {
    Merger m(0);
    ASSERT_EQ(m.result, 0);
    for (const Single& s : kSingles) {
        // No parameter has -7 as its default, so a getter that returns 0 without writing its
        // result is caught by the next comparison.
        int32_t v = -7;
        EXPECT_EQ(s.get(&m.handle, &v), 0) << s.name;
        EXPECT_EQ(v, s.def) << s.name;
        EXPECT_EQ(s.get(&m.handle, nullptr), kArg) << s.name;
        EXPECT_EQ(s.set(nullptr, s.def), kArg) << s.name;
        EXPECT_EQ(s.get(nullptr, &v), kArg) << s.name;
        // A switch is stored raw: 5 reads back as 5, not as 1. It becomes 0 or 1 only when the
        // parameters are copied for the engine.
        if (s.lo > s.hi) {
            EXPECT_EQ(s.set(&m.handle, 5), 0) << s.name;
            EXPECT_EQ(s.get(&m.handle, &v), 0);
            EXPECT_EQ(v, 5) << s.name;  // read back as stored
            EXPECT_EQ(s.set(&m.handle, -3), 0) << s.name;
        } else {
            // Both refusals come before any accepted value, so the default must still be there
            // afterwards. For fmSigma the steps are 0 and 301 refused, 100 read back, then 1 and
            // 300 accepted.
            EXPECT_EQ(s.set(&m.handle, s.lo - 1), kArg) << s.name;
            EXPECT_EQ(s.set(&m.handle, s.hi + 1), kArg) << s.name;
            EXPECT_EQ(s.get(&m.handle, &v), 0);
            EXPECT_EQ(v, s.def) << s.name << " unchanged after a refused value";
            EXPECT_EQ(s.set(&m.handle, s.lo), 0) << s.name;
            EXPECT_EQ(s.set(&m.handle, s.hi), 0) << s.name;
            EXPECT_EQ(s.get(&m.handle, &v), 0);
            EXPECT_EQ(v, s.hi) << s.name;
        }
    }
}

// Covers the setters that take several values at once: one bad value must refuse the whole call
// and leave the earlier values of the group as they were.
TEST(QuendraParams, GroupsAreCheckedWholeBeforeAnythingIsStored) {
    Merger m(0);
    ASSERT_EQ(m.result, 0);
    int32_t a, b, c, d, e, f;
    ASSERT_EQ(kivane_Quendra_getMergeParameters(&m.handle, &a, &b, &c, &d), 0);
    EXPECT_EQ((std::array<int32_t, 4>{a, b, c, d}), (std::array<int32_t, 4>{0, 128, 0, 255}));
    // Only the last value, 256, is out of range. Had the setter stored values as it checked them,
    // the first would now read 1 instead of 0.
    EXPECT_EQ(kivane_Quendra_setMergeParameters(&m.handle, 1, 2, 3, 256), kArg);
    EXPECT_EQ(kivane_Quendra_getMergeParameters(&m.handle, &a, &b, &c, nullptr), kArg);
    ASSERT_EQ(kivane_Quendra_getMergeParameters(&m.handle, &a, &b, &c, &d), 0);
    EXPECT_EQ(a, 0);

    ASSERT_EQ(kivane_Quendra_getFMParameters(&m.handle, &a, &b, &c, &d), 0);
    EXPECT_EQ((std::array<int32_t, 4>{a, b, c, d}), (std::array<int32_t, 4>{144, 224, 32, 112}));
    // Both ends of the range, -255 and 511, are accepted here; the next two calls go one step past
    // each end, in the first and the last position, and must leave this group in place.
    EXPECT_EQ(kivane_Quendra_setFMParameters(&m.handle, -255, 511, 0, 0), 0);
    EXPECT_EQ(kivane_Quendra_setFMParameters(&m.handle, -256, 0, 0, 0), kArg);
    EXPECT_EQ(kivane_Quendra_setFMParameters(&m.handle, 0, 0, 0, 512), kArg);
    ASSERT_EQ(kivane_Quendra_getFMParameters(&m.handle, &a, &b, &c, &d), 0);
    EXPECT_EQ((std::array<int32_t, 4>{a, b, c, d}), (std::array<int32_t, 4>{-255, 511, 0, 0}));

    ASSERT_EQ(kivane_Quendra_getColorCorrectionParameters(&m.handle, &a, &b, &c, &d, &e, &f), 0);
    EXPECT_EQ((std::array<int32_t, 6>{a, b, c, d, e, f}), (std::array<int32_t, 6>{0, 1000, 1000, 0, 1000, 1000}));
    // The second value runs from 100 to 2000 and the first goes up to 255: 99, 2001 and 256 are
    // each refused alone, and the last call of this group accepts the limits together.
    EXPECT_EQ(kivane_Quendra_setColorCorrectionParameters(&m.handle, 0, 99, 1000, 0, 1000, 1000), kArg);
    EXPECT_EQ(kivane_Quendra_setColorCorrectionParameters(&m.handle, 0, 2001, 1000, 0, 1000, 1000), kArg);
    EXPECT_EQ(kivane_Quendra_setColorCorrectionParameters(&m.handle, 256, 1000, 1000, 0, 1000, 1000), kArg);
    EXPECT_EQ(kivane_Quendra_setColorCorrectionParameters(&m.handle, 255, 2000, 100, 0, 1000, 1000), 0);

    ASSERT_EQ(kivane_Quendra_getFMColorCorrectionLevels(&m.handle, &a, &b), 0);
    EXPECT_EQ(a, 8);
    EXPECT_EQ(b, 2);
    // Levels run from 0 to 500. The FM pair and the single pair have their own setters, so one end
    // is refused through each.
    EXPECT_EQ(kivane_Quendra_setFMColorCorrectionLevels(&m.handle, 501, 0), kArg);
    EXPECT_EQ(kivane_Quendra_setSingleColorCorrectionLevels(&m.handle, 0, -1), kArg);
    EXPECT_EQ(kivane_Quendra_setSingleColorCorrectionLevels(&m.handle, 500, 0), 0);
    ASSERT_EQ(kivane_Quendra_getSingleColorCorrectionLevels(&m.handle, &a, &b), 0);
    EXPECT_EQ(a, 500);
    EXPECT_EQ(b, 0);
}

TEST(QuendraParams, ImageFormatByName) {
    // The handle is initialised directly so that it has no image format yet, which the first query
    // below needs to get kState. The buffer is the engine's memory and must outlive the handle.
    std::vector<uint8_t> buffer(static_cast<size_t>(kivane_Quendra_getBufferSize(128, 128, "YVU420_SEMIPLANAR")));
    kivane_QuendraHandle h = nullptr;
    ASSERT_EQ(kivane_Quendra_initialize(&h, buffer.data(), static_cast<int32_t>(buffer.size()), 0, nullptr), 0);
    char name[32];
    EXPECT_EQ(kivane_Quendra_getImageFormat(&h, name, 32), kState);
    EXPECT_EQ(kivane_Quendra_setImageFormat(&h, nullptr), kArg);
    EXPECT_EQ(kivane_Quendra_setImageFormat(&h, "RGB888"), kUnsupported);
    EXPECT_EQ(kivane_Quendra_setImageFormat(&h, "NOT_A_FORMAT"), kUnsupported);
    EXPECT_EQ(kivane_Quendra_setImageFormat(&h, "YVU420_SEMIPLANAR"), 0);
    // A refused name must not disturb the format already set, which the following query confirms.
    EXPECT_EQ(kivane_Quendra_setImageFormat(&h, "RGB888"), kUnsupported);
    EXPECT_EQ(kivane_Quendra_getImageFormat(&h, name, 32), 0);
    EXPECT_STREQ(name, "YVU420_SEMIPLANAR");
    // The size counts the terminating zero: 5 leaves room for four characters, giving "YVU4", and
    // 1 leaves room for the terminator alone. A size of 0 cannot hold even that and is refused.
    EXPECT_EQ(kivane_Quendra_getImageFormat(&h, name, 5), 0);
    EXPECT_STREQ(name, "YVU4");
    EXPECT_EQ(kivane_Quendra_getImageFormat(&h, name, 1), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(kivane_Quendra_getImageFormat(&h, nullptr, 8), kArg);
    EXPECT_EQ(kivane_Quendra_getImageFormat(&h, name, 0), kArg);
    EXPECT_EQ(kivane_Quendra_setImageFormat(&h, "BAYER8_RGGB"), 0);
    EXPECT_EQ(kivane_Quendra_getImageFormat(&h, name, 32), 0);
    EXPECT_STREQ(name, "BAYER8_RGGB");
    EXPECT_EQ(kivane_Quendra_finalize(&h), 0);
    // Finalising clears the handle variable. A pointer to an empty handle gives kState, whereas a
    // null pointer in its place gives kArg, as the first test shows.
    EXPECT_EQ(kivane_Quendra_setImageFormat(&h, "YVU420_SEMIPLANAR"), kState);
}

TEST(QuendraParams, CopyTurnsLevelsIntoTableValues) {
    Merger m(0);
    ASSERT_EQ(m.result, 0);
    zul_plix::QuendraContext* c = m.context();
    // A reference into the engine, so every copy below is visible through p without fetching it
    // again.
    const zul_plix::QuendraParams& p = c->engine.params;
    struct Level {
        int32_t level, t, g, smooth;
    } levels[] = {{0, 10, 16384, 0}, {4, 6, 28526, 30}, {5, 5, 32768, 60}, {6, 4, 37641, 120}, {10, 0, 65536, 2000}};
    for (const Level& l : levels) {
        ASSERT_EQ(kivane_Quendra_setGhostDetectionSensitivityLevel(&m.handle, l.level), 0);
        ASSERT_EQ(kivane_Quendra_setGhostRemovalStrengthLevel(&m.handle, l.level), 0);
        ASSERT_EQ(kivane_Quendra_setMergeSmoothnessLevel(&m.handle, l.level), 0);
        kivane_Quendra_copyParameters(c);
        EXPECT_EQ(p.ghostThreshold, l.t) << l.level;
        EXPECT_EQ(p.ghostGain, l.g) << l.level;
        EXPECT_EQ(p.smoothness, l.smooth) << l.level;
    }
    ASSERT_EQ(kivane_Quendra_setImageAlignmentStatus(&m.handle, 5), 0);
    ASSERT_EQ(kivane_Quendra_setFailSoftMergingStatus(&m.handle, 0), 0);
    struct Zoom {
        double factor;
        int32_t q;
    } zooms[] = {{1.0, 32768}, {2.0, 16384}, {3.0, 10923}, {0.75, 43691}, {65536.0, 0}, {131072.0 / 3, 1}};
    for (const Zoom& z : zooms) {
        c->params.zoom = z.factor;
        kivane_Quendra_copyParameters(c);
        EXPECT_EQ(p.zoom, z.q) << z.factor;
    }
    // The stored 5 reaches the engine as 1. Both switches were set before the zoom loop, whose
    // copies carried them over.
    EXPECT_EQ(p.alignment, 1);
    EXPECT_EQ(p.failSoft, 0);
}

// The low four bits pass through; any higher bit is reported only as the top bit. So 16 becomes
// 0x80000000 and 17 becomes 0x80000001, keeping its lowest bit.
TEST(QuendraParams, MergeStatusKeepsTheFourBitsAndFoldsTheRest) {
    Merger m(0);
    ASSERT_EQ(m.result, 0);
    zul_plix::QuendraContext* c = m.context();
    struct Case {
        uint32_t engine;
        int32_t status;
    } cases[] = {{0, 0}, {5, 5}, {15, 15}, {16, static_cast<int32_t>(0x80000000u)},
                 {17, static_cast<int32_t>(0x80000001u)}, {0x80000004u, static_cast<int32_t>(0x80000004u)}};
    for (const Case& k : cases) {
        // The engine's field is written directly, standing in for a merge; the getter sees it only
        // after the update call has folded it.
        c->engine.mergeStatus = k.engine;
        kivane_Quendra_updateMergeStatus(c);
        EXPECT_EQ(kivane_Quendra_getMergeStatus(&m.handle), k.status) << k.engine;
    }
}

// With thread count 0 a merge returns 1 and waits for process, which leaves a gap in which to
// change a parameter while the merge is pending.
TEST(QuendraParams, AMergeUsesTheValuesCurrentAtItsStart) {
    Merger m(0);
    ASSERT_EQ(m.result, 0);
    Frame420 out(128, 128, 0), in(128, 128, 40);
    const kivane_ImageData* inputs[1] = {&in.desc};
    ASSERT_EQ(kivane_Quendra_setMergeSmoothnessLevel(&m.handle, 8), 0);
    ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 1);
    EXPECT_EQ(kivane_Quendra_setMergeSmoothnessLevel(&m.handle, 2), 0);  // allowed while pending
    // Level 8 was copied as 500 when the merge started. The new level is stored at once but must
    // not alter the running merge; it appears as 7 when the next one starts.
    EXPECT_EQ(m.engine()->params.smoothness, 500);
    // The first merge is driven to its end, since starting another while it is pending would
    // discard it.
    while (kivane_Quendra_process(&m.handle) == 1) {
    }
    ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 1);
    EXPECT_EQ(m.engine()->params.smoothness, 7);
    // The frames are destroyed before m, being declared after it, so the merge is finished while
    // its images still exist.
    while (kivane_Quendra_process(&m.handle) == 1) {
    }
}

}  // namespace
