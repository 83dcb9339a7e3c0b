#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "core/result.h"
#include "motion/drevanta_fixture.h"
#include "motion/drevanta_refit.h"
#include "motion/drevanta_tracker.h"
#include "support/test_arena.h"

namespace {

using zul_plix::Drevanta;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

constexpr int32_t kNone = 0x40000000;

// A tracker of one 100 x 80 level, initialised; nothing tracked yet.
struct Tracker {
    TestArena arena{1 << 22};
    Drevanta t;
    Tracker() {
        EXPECT_EQ(zul_plix_construct_Drevanta(&t, arena.heap()), 0);
        t.coarseMode = 0;
        t.shrinkRatio = 2;
        t.minCoarsestPixels = 8000;
        t.maxFeatures = 256;
        t.solverType = 3;
        t.fitMode = 3;
        t.normalizeLevel0 = 0;
        t.useLumaTable = 0;
        EXPECT_EQ(zul_plix_Drevanta_init(&t, 200, 160), 0);
        EXPECT_EQ(t.levelCount, 1);
    }
    ~Tracker() { zul_plix_destruct_Drevanta(&t); }
    void levels(const Luma& base, const Luma& target) {
        ASSERT_EQ(zul_plix_Image_copy(&t.baseLevels[0], &base.img), 0);
        ASSERT_EQ(zul_plix_Image_copy(&t.targetLevels[0], &target.img), 0);
    }
    int32_t yDiff(const Mvec8Real& m, int32_t shift, int32_t level = 0) {
        int32_t d = -1;
        const int32_t result = zul_plix_Drevanta_calcYDiff(&t, &d, &m, level, 1 << shift, shift);
        EXPECT_EQ(result, 0);
        return d;
    }
};

Mvec8Real translation(double dx, double dy) {
    Mvec8Real m;
    zul_plix_Mvec8Real_setIdentity(&m);
    m.h[2] = dx;
    m.h[5] = dy;
    return m;
}

uint8_t texture(int32_t x, int32_t y) { return static_cast<uint8_t>(60 + (x * 37 + y * 91 + x * y * 13) % 131); }

TEST(DrevantaYDiff, EqualLevelsAndConstantOffsetsGiveZero) {
    Tracker k;
    Luma a(k.arena.heap(), 100, 80), b(k.arena.heap(), 100, 80);
    a.fill(texture);
    b.fill([](int32_t x, int32_t y) { return texture(x, y) + 17; });
    const Mvec8Real id = translation(0, 0);
    k.levels(a, a);
    EXPECT_EQ(k.yDiff(id, 3), 0);
    EXPECT_EQ(k.yDiff(id, 4), 0);
    k.levels(a, b);
    EXPECT_EQ(k.yDiff(id, 3), 0);
    EXPECT_EQ(k.yDiff(id, 5), 0);
    // h >> shift = 0: no row of cells.
    EXPECT_EQ(k.yDiff(id, 7), kNone);
}

// The target is the base moved one pixel right and down: the model that
// says so aligns them exactly, edge cells that reach outside included; the
// identity does not.
TEST(DrevantaYDiff, MappingGoesFromBaseToTarget) {
    Tracker k;
    Luma a(k.arena.heap(), 100, 80), b(k.arena.heap(), 100, 80);
    a.fill(texture);
    b.fill([](int32_t x, int32_t y) { return texture(x - 1, y - 1); });
    k.levels(a, b);
    EXPECT_EQ(k.yDiff(translation(1, 1), 3), 0);
    EXPECT_GT(k.yDiff(translation(0, 0), 3), 1000);
    // Everything outside the target.
    EXPECT_EQ(k.yDiff(translation(500, 0), 3), kNone);
}

// An 8 x 8 base over a 12 x 12 target: every corner lies inside, so the
// clipped edge cells (columns and rows 4 to 6) count 16 pixels each and the
// last column and row are never compared.
TEST(DrevantaYDiff, ClippedCellsCountWholeAndSkipTheLastLine) {
    Tracker k;
    Luma a(k.arena.heap(), 8, 8), b(k.arena.heap(), 12, 12);
    b.fill(texture);
    a.fill(texture);
    const Mvec8Real id = translation(0, 0);
    a.at(7, 3) = 0;
    a.at(2, 7) = 255;
    k.levels(a, b);
    EXPECT_EQ(k.yDiff(id, 2), 0);
    a.fill(texture);
    a.at(1, 1) = static_cast<uint8_t>(texture(1, 1) + 16);
    k.levels(a, b);
    // (256 − (16² >> 4)) / (4 cells · 16) = 240 / 64.
    EXPECT_EQ(k.yDiff(id, 2), 3);
    // The same difference in a clipped cell: still 240 over 64.
    a.fill(texture);
    a.at(5, 5) = static_cast<uint8_t>(texture(5, 5) + 16);
    k.levels(a, b);
    EXPECT_EQ(k.yDiff(id, 2), 3);
}

// A half-pixel shift inside the target interpolates with 8-bit weights; a
// cell reaching outside uses 15-bit weights. Both give the mean of the two
// neighbours, truncated, for a ramp.
TEST(DrevantaYDiff, InterpolatesARamp) {
    Tracker k;
    Luma a(k.arena.heap(), 40, 16), b(k.arena.heap(), 40, 16);
    b.fill([](int32_t x, int32_t) { return 4 * x; });
    a.fill([](int32_t x, int32_t) { return 4 * x + 2; });
    k.levels(a, b);
    // b = 4x + 2 wherever compared: the cells' mean offsets vanish.
    EXPECT_EQ(k.yDiff(translation(0.5, 0), 2), 0);
    a.fill([](int32_t x, int32_t y) { return 4 * x + 2 + 8 * ((x + y) & 1); });
    k.levels(a, b);
    // d alternates 0 and 8. The 27 cells whose corners lie inside add
    // 512 − 64² >> 4 = 256 and 16 each; the last column of cells (3 wide)
    // and the last row (3 high) reach outside and count what they compare:
    // 12 cells of 12 pixels add 384 − 48² / 12 = 192 and 12, the corner cell
    // of 9 pixels (four of them 8) 256 − 1024 / 9 = 143 and 9. 9359 / 585.
    EXPECT_EQ(k.yDiff(translation(0.5, 0), 2), 15);
}

TEST(DrevantaYDiff, RefusedCalls) {
    TestArena arena(1 << 20);
    Drevanta fresh;
    ASSERT_EQ(zul_plix_construct_Drevanta(&fresh, arena.heap()), 0);
    const Mvec8Real id = translation(0, 0);
    int32_t d = 7;
    EXPECT_EQ(zul_plix_Drevanta_calcYDiff(&fresh, &d, &id, 0, 8, 3), r::kInvalidState);
    Mvec8Real m = id;
    EXPECT_EQ(zul_plix_Drevanta_recalcMvec(&fresh, &m, 3), r::kInvalidState);
    zul_plix_destruct_Drevanta(&fresh);

    Tracker k;
    EXPECT_EQ(zul_plix_Drevanta_calcYDiff(nullptr, &d, &id, 0, 8, 3), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Drevanta_calcYDiff(&k.t, nullptr, &id, 0, 8, 3), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Drevanta_calcYDiff(&k.t, &d, nullptr, 0, 8, 3), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Drevanta_calcYDiff(&k.t, &d, &id, 1, 8, 3), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Drevanta_calcYDiff(&k.t, &d, &id, -1, 8, 3), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Drevanta_calcYDiff(&k.t, &d, &id, 0, 8, 2), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Drevanta_calcYDiff(&k.t, &d, &id, 0, 1 << 31, 31), r::kInvalidArgument);
    EXPECT_EQ(d, 7);
    // Initialised but no base image: no model to refit.
    EXPECT_EQ(zul_plix_Drevanta_recalcMvec(&k.t, &m, 3), r::kInvalidState);
    EXPECT_EQ(zul_plix_Drevanta_recalcMvec(nullptr, &m, 3), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Drevanta_recalcMvec(&k.t, nullptr, 3), r::kInvalidArgument);
    // Arena exhausted at the row of grid points.
    Luma a(k.arena.heap(), 100, 80);
    a.fill(texture);
    k.levels(a, a);
    k.arena.failAt(1);
    EXPECT_EQ(zul_plix_Drevanta_calcYDiff(&k.t, &d, &id, 0, 8, 3), r::kOutOfMemory);
}

// After a tracking of a scene against a shifted copy, the refit from the
// level-0 inliers gives the tracker's model again (same solver type, same
// points and start), in frame coordinates, and leaves the tracker alone.
TEST(DrevantaRecalc, RefitsTheLevelZeroInliers) {
    constexpr int32_t W = 192, H = 144;
    TestArena arena(1 << 23);
    Scene scene(W, H, 2200, 2024, 128, 40);
    Luma previous(arena.heap(), W, H), next(arena.heap(), W, H);
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double S[9] = {1, 0, 3.0, 0, 1, -1.5, 0, 0, 1};
    scene.render(&previous, I, 1.0);
    scene.render(&next, S, 1.0);
    Tracker k;
    zul_plix_destruct_Drevanta(&k.t);
    ASSERT_EQ(zul_plix_construct_Drevanta(&k.t, arena.heap()), 0);
    k.t.shrinkRatio = 2;
    k.t.rect[0] = k.t.rect[1] = 0;
    k.t.rect[2] = W;
    k.t.rect[3] = H;
    k.t.minCoarsestPixels = 1600;
    k.t.maxFeatures = 256;
    k.t.solverType = 3;
    k.t.fitMode = 3;
    k.t.coarseMode = 0;
    k.t.coarseAgainstPrevious = 0;
    k.t.normalizeLevel0 = 0;
    k.t.useLumaTable = 0;
    ASSERT_EQ(zul_plix_Drevanta_init(&k.t, W, H), 0);
    fillPyramid(k.t.baseLevels, k.t.levelCount, &previous.img, nullptr);
    for (int32_t i = 0; i < k.t.levelCount; ++i) std::swap(k.t.baseLevels[i], k.t.targetLevels[i]);
    fillPyramid(k.t.baseLevels, k.t.levelCount, &next.img, nullptr);
    ASSERT_EQ(zul_plix_Drevanta_setBaseImage(&k.t, nullptr), 0);
    ASSERT_EQ(zul_plix_Drevanta_addImage(&k.t, nullptr), 0);
    Mvec8Real tracked;
    ASSERT_EQ(zul_plix_Drevanta_outputMvecReal(&k.t, &tracked), 0);
    ASSERT_EQ(k.t.failureCode, 0u);
    const Mvec8Real modelBefore = k.t.model;
    Mvec8Real again;
    ASSERT_EQ(zul_plix_Drevanta_recalcMvec(&k.t, &again, k.t.solverType), 0);
    EXPECT_EQ(std::memcmp(&modelBefore, &k.t.model, sizeof(Mvec8Real)), 0);
    EXPECT_EQ(k.t.failureCode, 0u);
    for (const auto& p : {std::pair<double, double>{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}}) {
        double x0, y0, x1, y1;
        zul_plix_Mvec8Real_trans2DReal(&tracked, &x0, &y0, p.first, p.second);
        zul_plix_Mvec8Real_trans2DReal(&again, &x1, &y1, p.first, p.second);
        EXPECT_NEAR(x1, x0, 0.05);
        EXPECT_NEAR(y1, y0, 0.05);
        // The new frame shows the scene 3 px right and 1.5 px up of the
        // previous one, which is the target.
        EXPECT_NEAR(x1 - p.first, 3.0, 0.75);
        EXPECT_NEAR(y1 - p.second, -1.5, 0.75);
    }
    // The shift aligns level 0 (half the frame's shift) far better than
    // the identity.
    EXPECT_LT(4 * k.yDiff(translation(1.5, -0.75), 3), k.yDiff(translation(0, 0), 3));

    // No inliers: the solver sees no correspondence and fails; mvec stays
    // and failure bit 4 is set.
    for (int32_t i = 0; i < k.t.levelLists[0].count; ++i) k.t.levelLists[0].inlier[i] = 0;
    k.t.failureCode = 0;
    Mvec8Real untouched;
    std::memset(&untouched, 0x33, sizeof untouched);
    const Mvec8Real copy = untouched;
    EXPECT_EQ(zul_plix_Drevanta_recalcMvec(&k.t, &untouched, 2), 0);
    EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof copy), 0);
    EXPECT_EQ(k.t.failureCode, zul_plix::kDrevantaFailSolver);
    zul_plix_destruct_Drevanta(&k.t);
    zul_plix_construct_Drevanta(&k.t, k.arena.heap());
}

}  // namespace
