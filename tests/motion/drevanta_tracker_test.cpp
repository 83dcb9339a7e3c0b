#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/isqrt.h"
#include "core/rawdouble.h"
#include "core/result.h"
#include "hdrutil/executor_fixture.h"
#include "hdrutil/shrink_y.h"
#include "motion/drevanta_fixture.h"
#include "motion/drevanta_pyramid.h"
#include "motion/drevanta_tracker.h"
#include "support/test_arena.h"

namespace {

using zul_plix::Drevanta;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

TEST(DrevantaTracker, DefaultsLevelsAndStates) {
    TestArena arena(1 << 22);
    Drevanta t;
    EXPECT_EQ(zul_plix_construct_Drevanta(&t, nullptr), r::kInvalidArgument);
    ASSERT_EQ(zul_plix_construct_Drevanta(&t, arena.heap()), 0);
    uint32_t code = 0;
    ASSERT_EQ(zul_plix_Drevanta_getFailureCode(&t, &code), 0);
    EXPECT_EQ(code, 0x40000000u);
    EXPECT_EQ(zul_plix_Drevanta_setBaseImage(&t, nullptr), r::kInvalidState);
    Mvec8Real m;
    EXPECT_EQ(zul_plix_Drevanta_outputMvecReal(&t, &m), r::kInvalidState);

    ASSERT_EQ(zul_plix_Drevanta_init(&t, 640, 480), 0);
    EXPECT_EQ(t.shrinkRatio, 2);
    ASSERT_EQ(t.levelCount, 4);
    const int32_t sizes[4][2] = {{320, 240}, {159, 119}, {78, 58}, {38, 28}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(t.baseLevels[k].width, sizes[k][0]);
        EXPECT_EQ(t.targetLevels[k].height, sizes[k][1]);
    }
    EXPECT_EQ(t.previousCoarsest.width, 38);
    // Before a base image: no model, and addImage leaves the failure code.
    EXPECT_EQ(zul_plix_Drevanta_outputMvecReal(&t, &m), r::kInvalidState);
    t.failureCode = 77;
    EXPECT_EQ(zul_plix_Drevanta_addImage(&t, nullptr), r::kInvalidState);
    EXPECT_EQ(t.failureCode, 77u);
    // After memClear every call but init is refused.
    ASSERT_EQ(zul_plix_Drevanta_memClear(&t), 0);
    EXPECT_EQ(zul_plix_Drevanta_setBaseImage(&t, nullptr), r::kInvalidState);
    EXPECT_EQ(zul_plix_Drevanta_outputMvecReal(&t, &m), r::kInvalidState);
    EXPECT_EQ(zul_plix_Drevanta_loadFeatData(&t, reinterpret_cast<const uint8_t*>("x"), 1), r::kInvalidState);
    // No level count: refused, and the tracker stays unusable.
    t.rect[2] = t.rect[3] = 0;
    t.shrinkRatio = 0;
    EXPECT_EQ(zul_plix_Drevanta_init(&t, 10, 10), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Drevanta_setBaseImage(&t, nullptr), r::kInvalidState);
    t.minCoarsestPixels = 0;
    EXPECT_EQ(zul_plix_Drevanta_init(&t, 640, 480), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_destruct_Drevanta(&t), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(DrevantaTracker, InitReleasesEverythingOnEachAllocationFailure) {
    TestArena arena(1 << 22);
    for (uint32_t k = 1; k < 200; ++k) {
        Drevanta t;
        ASSERT_EQ(zul_plix_construct_Drevanta(&t, arena.heap()), 0);
        t.solverType = 3;
        arena.failAt(k);
        const int32_t code = zul_plix_Drevanta_init(&t, 320, 240);
        const bool failed = arena.heap()->failCountdown == 0;
        arena.failAt(0);
        if (!failed) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(t.state, 1);
            zul_plix_destruct_Drevanta(&t);
            EXPECT_TRUE(arena.allReturned());
            break;
        }
        EXPECT_TRUE((code & r::kOutOfMemory) == r::kOutOfMemory) << k;
        EXPECT_EQ(t.state, 0) << k;
        EXPECT_EQ(zul_plix_Drevanta_setBaseImage(&t, nullptr), r::kInvalidState);
        zul_plix_destruct_Drevanta(&t);
        ASSERT_TRUE(arena.allReturned()) << k;
    }
}

struct Pair {
    const char* name;
    double H[9];   // maps a pixel of the new frame to the previous frame
    double gainNew;  // exposure of the new frame against the previous one
};

constexpr int32_t kPairW = 192, kPairH = 144;
// Bumps at the same density over the frame and its margin of 20 pixels.
constexpr int32_t kBumps = 5200 * (kPairW + 40) * (kPairH + 40) / (360 * 280);


// The scene of a pair and its previous frame, which shows the scene as it is;
// the pairs of one exposure share them.
struct SceneFrame {
    SceneFrame(TestArena* arena, bool dark)
        : scene(kPairW, kPairH, kBumps, 2024, dark ? 36 : 128, dark ? 14 : 40), previous(arena->heap(), kPairW, kPairH) {
        const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        scene.render(&previous, I, 1.0);
    }
    Scene scene;
    Luma previous;
};

// The two frames of a pair: the new one shows the scene through H.
struct PairFrames {
    PairFrames(TestArena* arena, const SceneFrame& s, const Pair& p)
        : previous(s.previous), next(arena->heap(), kPairW, kPairH) {
        s.scene.render(&next, p.H, p.gainNew);
    }
    const Luma& previous;
    Luma next;
};

// Tracks the previous frame against the new one the way the engine does and
// returns the model read out.
void trackPair(const PairFrames& frames, int32_t workers, Mvec8Real* out, uint32_t* failure,
               int32_t solverType = 3) {
    constexpr int32_t W = kPairW, H = kPairH;
    TestArena arena(1 << 23);
    std::unique_ptr<TestExecutor> ex;
    if (workers > 1) ex = std::make_unique<TestExecutor>(workers - 1);
    zul_plix::ParallelExecutor* executor = ex ? ex->get() : nullptr;
    const Luma& previous = frames.previous;
    const Luma& next = frames.next;

    const uint32_t framesOnly = arena.bytesInUse();
    Drevanta t;
    ASSERT_EQ(zul_plix_construct_Drevanta(&t, arena.heap()), 0);
    t.shrinkRatio = 2;
    t.rect[0] = 0;
    t.rect[1] = 0;
    t.rect[2] = W;
    t.rect[3] = H;
    t.minCoarsestPixels = 1600;
    t.maxFeatures = 256;
    t.solverType = solverType;
    t.fitMode = 3;
    t.coarseMode = 0;
    t.coarseAgainstPrevious = 0;
    t.normalizeLevel0 = 0;
    t.useLumaTable = 0;
    t.executor = executor;
    ASSERT_EQ(zul_plix_Drevanta_init(&t, W, H), 0);
    ASSERT_EQ(t.levelCount, 2);
    // Frame 0 goes into the first array; frame 1 after the exchange, so the
    // previous frame ends up as the target.
    fillPyramid(t.baseLevels, t.levelCount, &previous.img, executor);
    for (int32_t k = 0; k < t.levelCount; ++k) std::swap(t.baseLevels[k], t.targetLevels[k]);
    fillPyramid(t.baseLevels, t.levelCount, &next.img, executor);
    ASSERT_EQ(zul_plix_Drevanta_setBaseImage(&t, nullptr), 0);
    ASSERT_EQ(zul_plix_Drevanta_addImage(&t, nullptr), 0);
    ASSERT_EQ(zul_plix_Drevanta_outputMvecReal(&t, out), 0);
    ASSERT_EQ(zul_plix_Drevanta_getFailureCode(&t, failure), 0);
    EXPECT_EQ(zul_plix_destruct_Drevanta(&t), 0);
    EXPECT_EQ(arena.bytesInUse(), framesOnly);
}

TEST(DrevantaTracker, SyntheticPairsMapCornersWithinHalfAPixel) {
    // Rotation of 0.8 degrees about the centre (cx, cy).
    const double c = 0.99990252, s = 0.01396218;
    const double cx = kPairW / 2, cy = kPairH / 2;
    const Pair pairs[] = {
        {"shift", {1, 0, 2.6, 0, 1, -1.35, 0, 0, 1}, 1.0},
        {"rotation", {c, -s, cx - c * cx + s * cy, s, c, cy - s * cx - c * cy, 0, 0, 1}, 1.0},
        {"perspective", {1.004, 0.002, -1.1, -0.003, 0.998, 1.6, 0.00002, -0.000015, 1}, 1.0},
        {"shift at 2 stops", {1, 0, 2.6, 0, 1, -1.35, 0, 0, 1}, 4.0},
        {"rotation at 2 stops", {c, -s, cx - c * cx + s * cy, s, c, cy - s * cx - c * cy, 0, 0, 1}, 4.0},
        {"perspective at 2 stops", {1.004, 0.002, -1.1, -0.003, 0.998, 1.6, 0.00002, -0.000015, 1}, 4.0},
    };
    const double corners[4][2] = {{0, 0}, {kPairW - 1, 0}, {0, kPairH - 1}, {kPairW - 1, kPairH - 1}};
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over every model's bytes
    TestArena frameArena(1 << 19);
    const SceneFrame plain(&frameArena, false), dark(&frameArena, true);
    for (const Pair& p : pairs) {
        Mvec8Real one, four;
        uint32_t f1 = 1, f4 = 1;
        const PairFrames frames(&frameArena, p.gainNew > 1 ? dark : plain, p);
        trackPair(frames, 1, &one, &f1);
        trackPair(frames, 4, &four, &f4);
        EXPECT_EQ(f1, 0u) << p.name;
        EXPECT_EQ(std::memcmp(&one, &four, sizeof(Mvec8Real)), 0) << p.name;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&one);
        for (size_t i = 0; i < sizeof(Mvec8Real); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
        for (const auto& q : corners) {
            double x = 0, y = 0;
            zul_plix_Mvec8Real_trans2DReal(&one, &x, &y, q[0], q[1]);
            const double sw = p.H[6] * q[0] + p.H[7] * q[1] + p.H[8];
            const double tx = (p.H[0] * q[0] + p.H[1] * q[1] + p.H[2]) / sw;
            const double ty = (p.H[3] * q[0] + p.H[4] * q[1] + p.H[5]) / sw;
            EXPECT_NEAR(x, tx, 0.5) << p.name << " corner " << q[0] << "," << q[1];
            EXPECT_NEAR(y, ty, 0.5) << p.name << " corner " << q[0] << "," << q[1];
        }
    }
    // The same bytes on every target.
    EXPECT_EQ(hash, 0x9ecd6d6f7fd1288aull) << std::hex << hash;
}

// A pure turn of the camera: the rotation solvers, binary64 (type 4) and
// fixed point (type 5, integer sums on the 47 x 35 level), map the corners
// alike.
TEST(DrevantaTracker, RotationSolversTrackACameraTurn) {
    Pair turn{"camera turn", {}, 1.0};
    Mvec8Real h;
    ASSERT_EQ(zul_plix_Mvec8Real_setRotationAngle(&h, 0.012, -0.008, 0.01, kPairW, kPairH, 61.0, 0), 0);
    for (int i = 0; i < 9; ++i) turn.H[i] = h.h[i] / h.h[8];
    TestArena frameArena(1 << 19);
    const SceneFrame plain(&frameArena, false);
    const PairFrames frames(&frameArena, plain, turn);
    const double corners[4][2] = {{0, 0}, {kPairW - 1, 0}, {0, kPairH - 1}, {kPairW - 1, kPairH - 1}};
    double worst[2] = {0, 0};
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over both models' bytes
    for (int k = 0; k < 2; ++k) {
        Mvec8Real one, four;
        uint32_t f1 = 1, f4 = 1;
        trackPair(frames, 1, &one, &f1, 4 + k);
        trackPair(frames, 4, &four, &f4, 4 + k);
        EXPECT_EQ(f1, 0u) << 4 + k;
        EXPECT_EQ(std::memcmp(&one, &four, sizeof(Mvec8Real)), 0) << 4 + k;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&one);
        for (size_t i = 0; i < sizeof(Mvec8Real); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
        for (const auto& q : corners) {
            double x = 0, y = 0, tx = 0, ty = 0;
            zul_plix_Mvec8Real_trans2DReal(&one, &x, &y, q[0], q[1]);
            zul_plix_Mvec8Real_trans2DReal(&h, &tx, &ty, q[0], q[1]);
            const double e = (x - tx) * (x - tx) + (y - ty) * (y - ty);
            if (e > worst[k]) worst[k] = e;
        }
    }
    // Both within half a pixel, the fixed-point fit within a tenth of a pixel
    // of the binary64 one.
    EXPECT_LT(worst[0], 0.25);
    EXPECT_LT(worst[1], 0.25);
    EXPECT_LE(zul_plix_RawDouble_sqrt(worst[1]), zul_plix_RawDouble_sqrt(worst[0]) + 0.1);
    // The same bytes on every target.
    EXPECT_EQ(hash, 0xfc5eee4e7996c61aull) << std::hex << hash;
}

TEST(DrevantaTracker, NothingTrackedIsAFailure) {
    TestArena arena(1 << 22);
    Drevanta t;
    ASSERT_EQ(zul_plix_construct_Drevanta(&t, arena.heap()), 0);
    t.coarseMode = 0;
    t.shrinkRatio = 2;
    t.minCoarsestPixels = 8000;  // one level of 100 x 80
    ASSERT_EQ(zul_plix_Drevanta_init(&t, 200, 160), 0);
    ASSERT_EQ(t.levelCount, 1);
    Scene scene(100, 80, 1500, 4, 128, 40);
    Luma img(arena.heap(), 100, 80);
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    scene.render(&img, I, 1.0);
    ASSERT_EQ(zul_plix_Image_copy(&t.baseLevels[0], &img.img), 0);
    ASSERT_EQ(zul_plix_Image_copy(&t.targetLevels[0], &img.img), 0);
    ASSERT_EQ(zul_plix_Drevanta_setBaseImage(&t, nullptr), 0);
    ASSERT_EQ(zul_plix_Drevanta_addImage(&t, nullptr), 0);
    uint32_t code = 0;
    ASSERT_EQ(zul_plix_Drevanta_getFailureCode(&t, &code), 0);
    EXPECT_NE(code, 0u);
    Mvec8Real m;
    ASSERT_EQ(zul_plix_Drevanta_outputMvecReal(&t, &m), 0);  // a model is always delivered
    EXPECT_EQ(m.h[2] / m.h[8], 0.0);
    zul_plix_destruct_Drevanta(&t);
}

TEST(DrevantaTracker, SelectionLooksAtEveryCellOfALevel) {
    // 320 x 240 with 256 features: cells of 17 pixels, 19 x 15 = 285 cells.
    // Every cell holds faint texture; the one strong corner lies in cell 264
    // (row 13, column 17), past the first 256 cells of the tiling.
    TestArena arena(1 << 22);
    Drevanta t;
    ASSERT_EQ(zul_plix_construct_Drevanta(&t, arena.heap()), 0);
    t.coarseMode = 0;
    ASSERT_EQ(zul_plix_Drevanta_init(&t, 640, 480), 0);
    ASSERT_EQ(t.levelCount, 4);
    for (int32_t k = 0; k < t.levelCount; ++k) {
        zul_plix::Image* level = &t.baseLevels[k];
        for (int32_t y = 0; y < level->height; ++y)
            for (int32_t x = 0; x < level->width; ++x) {
                const bool square = k == 0 && x >= 296 && x < 302 && y >= 226 && y < 232;
                uint32_t noise = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
                noise = ((noise ^ (noise >> 15)) * 0x2c1b3c6du) >> 29;
                level->plane0[y * level->pitch0 + x] = static_cast<uint8_t>(square ? 250 : 124 + noise);
            }
    }
    ASSERT_EQ(zul_plix_Drevanta_setBaseImage(&t, nullptr), 0);
    int32_t inCell = 0;
    for (int32_t i = 0; i < t.levelLists[0].count; ++i) {
        const int32_t x = t.levelLists[0].baseX[i], y = t.levelLists[0].baseY[i];
        inCell += x >= 289 && x < 306 && y >= 221 && y < 238 ? 1 : 0;
    }
    EXPECT_EQ(inCell, 1) << t.levelLists[0].count;
    EXPECT_EQ(zul_plix_destruct_Drevanta(&t), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(DrevantaTracker, CoarseSearchTiesSignAndEarlyReturns) {
    TestArena arena(1 << 18);
    // Columns alternate 200 / 0 and the target is the base moved by one
    // column: every odd dx matches exactly. The spiral's first match (+1, 0)
    // wins; a later equal mean is abandoned when it reaches the best.
    Luma base(arena.heap(), 16, 8), target(arena.heap(), 16, 8);
    base.fill([](int x, int) { return x % 2 != 0 ? 200 : 0; });
    target.fill([](int x, int) { return x % 2 != 0 ? 0 : 200; });
    int32_t bx = 0, by = 0, score = -1;
    ASSERT_EQ(zul_plix_Drevanta_evalOffsetUint8(&base.img, &target.img, 0, 0, 2, &bx, &by, &score), 0);
    EXPECT_EQ(bx, 1);
    EXPECT_EQ(by, 0);
    EXPECT_EQ(score, 0);
    // Radius 0: only the predicted offset, mean difference 200 scaled by 32768.
    ASSERT_EQ(zul_plix_Drevanta_evalOffsetUint8(&base.img, &target.img, 0, 0, 0, &bx, &by, &score), 0);
    EXPECT_EQ(bx, 0);
    EXPECT_EQ(by, 0);
    EXPECT_EQ(score, 200 * 32768);

    // The sign: the target shows base pixel (x, y) at (x + 2, y - 1), so the
    // model from base to target gains the translation (+2, -1).
    Drevanta t;
    ASSERT_EQ(zul_plix_construct_Drevanta(&t, arena.heap()), 0);
    Luma b2(arena.heap(), 24, 24), t2(arena.heap(), 24, 24);
    auto noise = [](int x, int y) {
        uint32_t v = static_cast<uint32_t>(x + 7) * 2654435761u ^ static_cast<uint32_t>(y + 3) * 40503u;
        return static_cast<int>(((v ^ (v >> 15)) * 0x2c1b3c6du) >> 24);
    };
    b2.fill(noise);
    t2.fill([&](int x, int y) { return noise(x - 2, y + 1); });
    Mvec8Real m;
    zul_plix_Mvec8Real_setIdentity(&m);
    ASSERT_EQ(zul_plix_Drevanta_coarseSearch(&t, &m, &b2.img, &t2.img), 0);
    EXPECT_EQ(m.h[2], 2.0);
    EXPECT_EQ(m.h[5], -1.0);
    EXPECT_EQ(t.coarseOffsetX, 2.0);
    EXPECT_EQ(t.coarseOffsetY, -1.0);
    EXPECT_EQ(t.failureCode & 8u, 0u);
    // A score that reaches the threshold fails: the model stays, the offset
    // is still stored.
    t.coarseFailThreshold = 0;
    zul_plix_Mvec8Real_setIdentity(&m);
    t.coarseOffsetX = t.coarseOffsetY = 0;
    ASSERT_EQ(zul_plix_Drevanta_coarseSearch(&t, &m, &b2.img, &t2.img), 0);
    EXPECT_EQ(m.h[2], 0.0);
    EXPECT_EQ(t.coarseOffsetX, 2.0);
    EXPECT_EQ(t.failureCode & 8u, 8u);
    // A model that maps the centre outside the base skips the search.
    m.h[2] = 100;
    t.coarseOffsetX = 7;
    ASSERT_EQ(zul_plix_Drevanta_coarseSearch(&t, &m, &b2.img, &t2.img), 0);
    EXPECT_EQ(m.h[2], 100.0);
    EXPECT_EQ(t.coarseOffsetX, 7.0);
    zul_plix_destruct_Drevanta(&t);
}

TEST(DrevantaTracker, OutputMvecRoundsHalfAwayFromZero) {
    TestArena arena(1 << 22);
    Drevanta t;
    ASSERT_EQ(zul_plix_construct_Drevanta(&t, arena.heap()), 0);
    t.shrinkRatio = 1;
    ASSERT_EQ(zul_plix_Drevanta_init(&t, 64, 48), 0);
    int32_t q[9];
    EXPECT_EQ(zul_plix_Drevanta_outputMvec(&t, q), r::kInvalidState);  // no base image yet
    std::vector<uint8_t> data = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    data.resize(4 + 4 * static_cast<size_t>(t.levelCount) + 8, 0);
    data[0] = static_cast<uint8_t>(t.levelCount);
    ASSERT_EQ(zul_plix_Drevanta_loadFeatData(&t, data.data(), static_cast<int32_t>(data.size())), 0);
    // A matrix whose norm sqrt(h0² + h4² + h8²) is 1, so that the
    // conversion keeps its values exactly.
    const double h[9] = {1, 0, 0.5 / 32768, 0, 0, -0.5 / 32768, 0, 0, 0};
    std::memcpy(t.model.h, h, sizeof(h));
    ASSERT_EQ(zul_plix_Drevanta_outputMvec(&t, q), 0);
    const int32_t expected[9] = {32768, 0, 1, 0, 0, -1, 0, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(q[i], expected[i]) << i;
    zul_plix_destruct_Drevanta(&t);
}

TEST(DrevantaTracker, FitsAddThePointsLastToFirst) {
    // Twenty points followed with a slightly non-rigid motion: the fit must
    // equal a solve fed from the last point to the first. With weights and
    // positions in 1/32768 the solver's sums round differently from the first
    // point to the last; positions in 1/32 pixel with weight 1 add up exactly.
    TestArena arena(1 << 22);
    Drevanta t;
    ASSERT_EQ(zul_plix_construct_Drevanta(&t, arena.heap()), 0);
    zul_plix::DrevantaFPList list;
    ASSERT_EQ(zul_plix_construct_DrevantaFPList(&list, arena.heap()), 0);
    constexpr int32_t n = 20;
    ASSERT_TRUE(zul_plix::drevanta::allocatePoints(&list, n));
    list.count = n;
    for (int32_t i = 0; i < n; ++i) {
        list.baseX[i] = 7 + (i * 37) % 140;
        list.baseY[i] = 5 + (i * 23) % 110;
        list.trackedX[i] = list.baseX[i] * 32768 + 42598 + ((i * 7919) % 9000) - 4500;
        list.trackedY[i] = list.baseY[i] * 32768 - 21299 + ((i * 104729) % 7000) - 3500;
        list.score[i] = 40 + (i * 13) % 90;
    }
    zul_plix::MILsm solver;
    ASSERT_EQ(zul_plix_construct_MILsm(&solver, arena.heap()), 0);
    ASSERT_EQ(zul_plix_MILsm_init(&solver, 3, 2), 0);
    ASSERT_EQ(zul_plix_MILsm_setCameraParam(&solver, 160, 120, 61.0), 0);
    Mvec8Real start;
    zul_plix_Mvec8Real_setIdentity(&start);
    auto manual = [&](bool lastFirst, bool real, Mvec8Real* out) {
        zul_plix_MILsm_clear(&solver);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t i = lastFirst ? n - 1 - k : k;
            if (real) {
                const auto q = [](int32_t v) { return (v >> 15) + ((v >> 10) & 31) / 32.0; };
                zul_plix_MILsm_addReal(&solver, 0, list.baseX[i], list.baseY[i], 1, q(list.trackedX[i]),
                                       q(list.trackedY[i]), 1.0);
            } else {
                const int32_t s = list.score[i];
                zul_plix_MILsm_addF32(&solver, 0, list.baseX[i] * 32768, list.baseY[i] * 32768, 1, list.trackedX[i],
                                      list.trackedY[i], (s < 127 ? s : 127) * 256);
            }
        }
        zul_plix_MILsm_setInitialMvecReal(&solver, &start, 1);
        zul_plix_MILsm_solve(&solver);
        zul_plix_MILsm_outputMvecReal(&solver, out, 1);
    };
    struct Mode {
        int32_t fitMode;
        bool real, orderMatters;
    } modes[] = {{1, false, true}, {4, true, false}};
    for (const Mode& mode : modes) {
        Mvec8Real fitted = start, reversed, forward;
        t.fitMode = mode.fitMode;
        t.failureCode = 0;
        ASSERT_EQ(zul_plix::drevanta::fitByMode(&t, &fitted, &list, &solver), 0);
        EXPECT_EQ(t.failureCode, 0u);
        manual(true, mode.real, &reversed);
        manual(false, mode.real, &forward);
        EXPECT_EQ(std::memcmp(fitted.h, reversed.h, sizeof(fitted.h)), 0) << mode.fitMode;
        if (mode.orderMatters) {
            EXPECT_NE(std::memcmp(fitted.h, forward.h, sizeof(fitted.h)), 0) << mode.fitMode;
        }
    }
    zul_plix_destruct_MILsm(&solver);
    zul_plix_destruct_DrevantaFPList(&list);
    zul_plix_destruct_Drevanta(&t);
    EXPECT_TRUE(arena.allReturned());
}

// A tracker whose level lists hold the given records, through the feature load.
std::vector<uint8_t> featureData(int32_t levels, int32_t points, int32_t subType) {
    std::vector<uint8_t> d;
    auto word = [&d](int32_t v) {
        for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    };
    word(levels);
    for (int32_t k = 0; k < levels; ++k) {
        word(points);
        for (int32_t i = 0; i < points; ++i) {
            word(subType);
            for (int32_t b = 4; b < 140; ++b) d.push_back(static_cast<uint8_t>((b * 7 + i * 3 + k) & 255));
        }
    }
    word(0);  // no full-resolution list
    word(0);  // no image
    return d;
}

TEST(DrevantaTracker, FeatureDataSizesRoundTripAndRefusals) {
    TestArena arena(1 << 23);
    Drevanta t;
    ASSERT_EQ(zul_plix_construct_Drevanta(&t, arena.heap()), 0);
    ASSERT_EQ(zul_plix_Drevanta_init(&t, 640, 480), 0);
    ASSERT_EQ(t.levelCount, 4);
    int32_t size = 0;
    EXPECT_EQ(zul_plix_Drevanta_getFeatDataSize(&t, &size, 0), r::kInvalidState);
    std::vector<uint8_t> in = featureData(4, 256, 1);
    ASSERT_EQ(zul_plix_Drevanta_loadFeatData(&t, in.data(), static_cast<int32_t>(in.size())), 0);
    EXPECT_EQ(t.state, 2);
    ASSERT_EQ(zul_plix_Drevanta_getFeatDataSize(&t, &size, 0), 0);
    EXPECT_EQ(size, 143388);
    ASSERT_EQ(zul_plix_Drevanta_getFeatDataSize(&t, &size, 1), 0);
    EXPECT_EQ(size, 143388 + 38 * 28);
    // The dump writes the same bytes back (bytes that are not written keep
    // what the buffer held: here the input itself).
    std::vector<uint8_t> out(in);
    ASSERT_EQ(zul_plix_Drevanta_dumpFeatData(&t, out.data(), 0), 0);
    EXPECT_EQ(out, in);
    // With the image: exactly w x h bytes after the flag.
    std::vector<uint8_t> withImage(143388 + 38 * 28 + 8, 0xEE);
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 38; ++x) t.baseLevels[3].plane0[y * t.baseLevels[3].pitch0 + x] = static_cast<uint8_t>(x + y);
    ASSERT_EQ(zul_plix_Drevanta_dumpFeatData(&t, withImage.data(), 1), 0);
    EXPECT_EQ(withImage[143384], 1);
    EXPECT_EQ(withImage[143388 + 39], 1 + 1);
    EXPECT_EQ(withImage[143388 + 38 * 28], 0xEE);

    // Refusals leave the tracker as it was.
    const int32_t before = t.levelLists[0].count;
    struct Bad {
        const char* name;
        std::vector<uint8_t> data;
        int32_t length;
    };
    std::vector<uint8_t> wrongLevels = featureData(3, 2, 1);
    std::vector<uint8_t> tooMany = featureData(4, 257, 1);
    std::vector<uint8_t> nested = featureData(4, 2, 4);
    std::vector<uint8_t> negative = featureData(4, 2, 1);
    negative[4] = 0xFF;
    negative[5] = 0xFF;
    negative[6] = 0xFF;
    negative[7] = 0xFF;
    const Bad cases[] = {
        {"truncated", in, static_cast<int32_t>(in.size()) - 1},
        {"no level word", in, 3},
        {"level count", wrongLevels, static_cast<int32_t>(wrongLevels.size())},
        {"points above capacity", tooMany, static_cast<int32_t>(tooMany.size())},
        {"hybrid in hybrid", nested, static_cast<int32_t>(nested.size())},
        {"negative count", negative, static_cast<int32_t>(negative.size())},
        {"negative length", in, -1},
    };
    for (const Bad& b : cases) {
        EXPECT_EQ(zul_plix_Drevanta_loadFeatData(&t, b.data.data(), b.length), r::kInvalidArgument) << b.name;
        EXPECT_EQ(t.levelLists[0].count, before) << b.name;
    }
    // An image flag without the image bytes.
    std::vector<uint8_t> flag = featureData(4, 0, 1);
    flag[flag.size() - 4] = 1;
    EXPECT_EQ(zul_plix_Drevanta_loadFeatData(&t, flag.data(), static_cast<int32_t>(flag.size())), r::kInvalidArgument);
    flag.resize(flag.size() + 38 * 28, 9);
    ASSERT_EQ(zul_plix_Drevanta_loadFeatData(&t, flag.data(), static_cast<int32_t>(flag.size())), 0);
    EXPECT_EQ(t.levelLists[0].count, 0);
    EXPECT_EQ(t.baseLevels[3].plane0[5], 9);
    EXPECT_EQ(zul_plix_destruct_Drevanta(&t), 0);
    EXPECT_TRUE(arena.allReturned());
}

}  // namespace
