// The checker's core, driven directly on its own arena.
#define ZUL_PLIX_CHECKER_INSTANCE 1

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "checker/checker_fixture.h"
#include "checker/hdr_checker.h"
#include "core/result.h"
#include "image/image.h"

namespace {

using namespace checker_test;
namespace r = zul_plix_result;

// 256 KiB, well above the 99136 bytes the size query gives for a 200 x 200 frame.
constexpr size_t kArenaBytes = 1 << 18;

// A checker set up for w x h in an arena of its own, and a frame to evaluate.
struct Core {
    Core(int32_t w, int32_t h) : arena(kArenaBytes) {
        EXPECT_EQ(zul_plix_ck_quendra_construct_HDRChecker(&checker, &arena.env), 0);
        // The result is kept and not judged here, so each test decides what it expects of the
        // set-up.
        initResult = zul_plix_ck_quendra_HDRChecker_init(&checker, w, h);
    }
    // Runs before the members are destroyed, so the checker gives its blocks back while the
    // arena's buffer still exists.
    ~Core() { zul_plix_ck_quendra_destruct_HDRChecker(&checker); }
    // Evaluates an 8-bit frame over the caller's bytes.
    int32_t evaluate(int32_t w, int32_t h, std::vector<uint8_t>& bytes, int32_t* levels, int32_t format = 56) {
        // The image only wraps the caller's bytes for this one call, so the vector must hold the
        // whole frame in the given format.
        ck::Image img;
        zul_plix_ck_quendra_construct_Image(&img, &arena.env.heap);
        EXPECT_EQ(zul_plix_ck_quendra_Image_init(&img, w, h, bytes.data(), format), 0);
        return zul_plix_ck_quendra_HDRChecker_evaluateDynamicRange(&checker, levels, &img);
    }
    // Declared before the checker so that the environment exists when the constructor's body hands
    // it over.
    CkArena arena;
    ck::HDRChecker checker{};
    int32_t initResult = -1;
};

std::vector<uint8_t> pattern(int32_t w, int32_t h, const LumaFn& luma) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) v[static_cast<size_t>(y) * w + x] = luma(x, y);
    }
    return v;
}

std::vector<int32_t> levelsOf(int32_t w, int32_t h, const LumaFn& luma) {
    Core core(w, h);
    EXPECT_EQ(core.initResult, 0);
    std::vector<uint8_t> bytes = pattern(w, h, luma);
    // Starts at -1, a value no histogram bin can give, so a level left unwritten stands out.
    int32_t levels[4] = {-1, -1, -1, -1};
    EXPECT_EQ(core.evaluate(w, h, bytes, levels), 0);
    return {levels[0], levels[1], levels[2], levels[3]};
}

using Levels = std::vector<int32_t>;

TEST(HDRCheckerCore, DivisorAndShrunkSizeByLongSide) {
    struct Case {
        int32_t w, h, d, sw, sh;
    };
    // Each divisor is the smallest that brings the long side, after integer division, to 200 or
    // less: 401 / 2 is 200 and so keeps 2, while 402 / 2 is 201 and moves on to 3. The short side
    // just follows, which is how 40 / 41 ends at 0 rows.
    const Case cases[] = {
        {200, 10, 1, 200, 10},   {201, 10, 2, 100, 5},    {10, 401, 2, 5, 200},     {402, 402, 3, 134, 134},
        {4000, 3000, 20, 200, 150}, {3000, 4000, 20, 150, 200}, {8192, 8192, 41, 199, 199}, {8192, 40, 41, 199, 0},
        {2, 2, 1, 2, 2},
    };
    for (const Case& c : cases) {
        Core core(c.w, c.h);
        EXPECT_EQ(core.initResult, 0) << c.w << "x" << c.h;
        EXPECT_EQ(core.checker.divisor, c.d) << c.w << "x" << c.h;
        EXPECT_EQ(core.checker.luma.width, c.sw);
        EXPECT_EQ(core.checker.luma.height, c.sh);
        EXPECT_EQ(core.checker.luma.format, 56);
        // With no pixels there is no plane, yet the set-up still succeeds; the failure comes at
        // evaluation.
        EXPECT_EQ(core.checker.luma.plane0 == nullptr, c.sw * c.sh == 0);
    }
}

TEST(HDRCheckerCore, BufferSizeOfTheCore) {
    // The four sizes fit 7936 + 256 x width + width x height of the shrunk image. For 4000 x 3000
    // that is 7936 + 51200 + 30000 = 89136; turned on its side it is 150 wide and needs 12800
    // less. The third argument makes no difference to this sum, be it null or a string.
    EXPECT_EQ(zul_plix_ck_quendra_HDRChecker_getBufferSize(4000, 3000, nullptr), 89136);
    EXPECT_EQ(zul_plix_ck_quendra_HDRChecker_getBufferSize(3000, 4000, "ignored"), 76336);
    EXPECT_EQ(zul_plix_ck_quendra_HDRChecker_getBufferSize(200, 200, nullptr), 99136);
    EXPECT_EQ(zul_plix_ck_quendra_HDRChecker_getBufferSize(2, 2, nullptr), 8452);
}

TEST(HDRCheckerCore, WeightTables) {
    const uint8_t width10[] = {255, 252, 245, 233, 217, 199, 178, 156, 134, 113, 94, 76, 60,
                               47,  36,  27,  20,  14,  10,  7,   5,   3,   2,   1,   1};
    const uint8_t width13[] = {255, 253, 249, 242, 232, 220, 206, 191, 175, 158, 141, 125, 109, 94, 80, 67, 56,
                               46,  37,  30,  24,  19,  15,  11,  8,   6,   5,   3,   2,   2,   1,   1,   1};
    struct Case {
        int32_t s;
        const uint8_t* head;
        size_t n;
    };
    for (const Case& c : {Case{10, width10, sizeof width10}, Case{13, width13, sizeof width13}}) {
        uint8_t table[256];
        // Filled with a non-zero byte first, so that the zeros past the listed head are shown to
        // be written and not just left over.
        std::memset(table, 0xAA, sizeof table);
        zul_plix_ck_quendra_HDRChecker_makeWeightTable(table, c.s);
        for (size_t i = 0; i < 256; ++i) EXPECT_EQ(table[i], i < c.n ? c.head[i] : 0) << "s " << c.s << " i " << i;
    }
    uint8_t wide[256];
    zul_plix_ck_quendra_HDRChecker_makeWeightTable(wide, 80);
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(wide[i], 255);
    EXPECT_EQ(wide[10], 251);
    EXPECT_EQ(wide[40], 199);
    EXPECT_EQ(wide[80], 94);
    EXPECT_EQ(wide[127], 21);
    EXPECT_EQ(wide[128], 20);
    EXPECT_EQ(wide[199], 1);
    for (int i = 200; i < 256; ++i) EXPECT_EQ(wide[i], 0);
    // Every entry is 255 x exp(-i^2 / 80^2) rounded half up (far enough from
    // every rounding boundary for any accurate exponential).
    for (int i = 0; i < 256; ++i) {
        // At i = 80 the exponent is -1, and 255 / e = 93.8 rounds to 94, as listed above.
        EXPECT_EQ(wide[i], static_cast<int>(std::floor(255.0 * std::exp(-(i * i) / 6400.0) + 0.5))) << i;
    }
    // The tables the set-up fills, by channel.
    Core core(30, 30);
    ASSERT_EQ(core.initResult, 0);
    // Channels 0 and 2 get the wide table, channel 1 the width 10 and channel 3 the width 13; the
    // levels of the narrow channels therefore respond only close to black or white.
    const int32_t widths[4] = {80, 10, 80, 13};
    for (int k = 0; k < 4; ++k) {
        uint8_t expected[256];
        zul_plix_ck_quendra_HDRChecker_makeWeightTable(expected, widths[k]);
        EXPECT_EQ(std::memcmp(core.checker.weightTable[k], expected, 256), 0) << k;
    }
}

TEST(HDRCheckerCore, UniformFrames) {
    EXPECT_EQ(levelsOf(400, 300, [](int32_t, int32_t) { return uint8_t{0}; }), (Levels{255, 255, 0, 0}));
    EXPECT_EQ(levelsOf(400, 300, [](int32_t, int32_t) { return uint8_t{255}; }), (Levels{0, 0, 255, 255}));
    // Grey 128 is 128 from black and 127 from white. The wide table gives 20 and 21 there, and
    // both narrow tables give 0. Level 0 comes from the narrow dark channel and level 1 from the
    // wide one, which sets the order of the zeros.
    EXPECT_EQ(levelsOf(400, 300, [](int32_t, int32_t) { return uint8_t{128}; }), (Levels{0, 20, 21, 0}));
}

TEST(HDRCheckerCore, OneBlackPixelInAWhiteFrame) {
    auto blackAt = [](int32_t bx, int32_t by) {
        return [bx, by](int32_t x, int32_t y) { return uint8_t(x == bx && y == by ? 0 : 255); };
    };
    // With 400 pixels the dark levels need 8 windows. Windows reach up and to the left, so a black
    // pixel at the origin lies in 15 x 15 = 225 of them, each with a mean of 255 / 225 = 1. One at
    // the far corner lies in a single window, too few to count.
    const Levels atOrigin = levelsOf(20, 20, blackAt(0, 0));
    EXPECT_EQ(atOrigin[0], 1);
    EXPECT_EQ(atOrigin[1], 1);
    const Levels atCorner = levelsOf(20, 20, blackAt(19, 19));
    EXPECT_EQ(atCorner[0], 0);
    EXPECT_EQ(atCorner[1], 0);
}

TEST(HDRCheckerCore, SmallFramesAndTheCountThresholds) {
    auto black = [](int32_t, int32_t) { return uint8_t{0}; };
    // The dark side needs 100 / 50 = 2 windows. The fullest one, at the last pixel, covers all 100
    // pixels and gives 113, but it is alone; the next two cover 90 pixels each, and 90 x 255 / 225
    // = 102.
    EXPECT_EQ(levelsOf(10, 10, black), (Levels{102, 102, 0, 0}));
    // Fewer than 50 (dark) or 72 (bright) pixels: the count threshold is 0.
    for (uint8_t v : {uint8_t{0}, uint8_t{128}, uint8_t{255}}) {
        EXPECT_EQ(levelsOf(7, 7, [v](int32_t, int32_t) { return v; }), (Levels{255, 255, 255, 255})) << int(v);
    }
    // n = 49 and 71 keep the 255; at n = 50 and 72 the level is the largest
    // window mean (all-black: 50 pixels of weight 255 over 225 -> 56, while
    // the bright side still counts 0; all-white 72 pixels -> 81).
    EXPECT_EQ(levelsOf(7, 7, black)[0], 255);
    EXPECT_EQ(levelsOf(10, 5, black), (Levels{56, 56, 255, 255}));
    auto white = [](int32_t, int32_t) { return uint8_t{255}; };
    // The bright threshold is n x 14 / 1000 in integers: 994 / 1000 is 0 at 71 pixels, and 1008 /
    // 1000 is 1 at 72.
    EXPECT_EQ(levelsOf(71, 1, white), (Levels{0, 0, 255, 255}));
    EXPECT_EQ(levelsOf(72, 1, white), (Levels{0, 0, 17, 17}));  // 15 pixels of the row: 3825 / 225
    EXPECT_EQ(levelsOf(12, 6, white), (Levels{0, 0, 81, 81}));
}

TEST(HDRCheckerCore, LevelsMatchWindowSumsOfTheShrunkImage) {
    struct Case {
        int32_t w, h;
        uint32_t seed;
    };
    // No side is longer than 200, so the divisor is 1 and the bytes themselves can go to the model
    // as the shrunk image.
    const Case cases[] = {{37, 23, 1}, {16, 16, 2}, {200, 17, 3}, {15, 60, 4}, {61, 45, 5}, {2, 2, 6}};
    for (const Case& c : cases) {
        // A fixed seed for each case makes the bytes, and so any failure, repeatable.
        uint32_t state = c.seed * 2654435761u;
        std::vector<uint8_t> bytes(static_cast<size_t>(c.w) * c.h);
        for (uint8_t& b : bytes) {
            state = state * 1664525u + 1013904223u;
            // Mostly dark or bright blobs, so that the levels are not all 0.
            const uint32_t r = state >> 24;
            // Values below 96 become 0 to 11, those below 192 become 244 to 249, and the rest stay
            // at 192 to 255.
            b = static_cast<uint8_t>(r < 96 ? r / 8 : (r < 192 ? 255 - r / 16 : r));
        }
        Core core(c.w, c.h);
        ASSERT_EQ(core.initResult, 0);
        int32_t levels[4];
        ASSERT_EQ(core.evaluate(c.w, c.h, bytes, levels), 0);
        uint8_t tables[4][256];
        // The model borrows the checker's own tables, so this test judges the window sums and
        // thresholds only; the table contents have a test of their own.
        for (int k = 0; k < 4; ++k) std::memcpy(tables[k], core.checker.weightTable[k], 256);
        int32_t model[4];
        modelLevels(bytes, c.w, c.h, tables, model);
        for (int s = 0; s < 4; ++s) EXPECT_EQ(levels[s], model[s]) << c.w << "x" << c.h << " slot " << s;
    }
}

TEST(HDRCheckerCore, ShrinksByTheDivisorBeforeMeasuring) {
    auto luma = [](int32_t x, int32_t y) { return static_cast<uint8_t>((x * 7 + y * 13 + (x * y) % 5) & 0xFF); };
    struct Case {
        int32_t w, h, d;
    };
    // The divisors 2, 3 and 4 reach the averaging branches of the model, and 6 reaches the one
    // that takes a single pixel.
    for (const Case& c : {Case{300, 101, 2}, Case{600, 7, 3}, Case{700, 300, 4}, Case{1100, 50, 6}}) {
        Core core(c.w, c.h);
        ASSERT_EQ(core.initResult, 0);
        ASSERT_EQ(core.checker.divisor, c.d);
        std::vector<uint8_t> bytes = pattern(c.w, c.h, luma);
        int32_t levels[4];
        ASSERT_EQ(core.evaluate(c.w, c.h, bytes, levels), 0);
        const std::vector<uint8_t> shrunk = modelShrink(luma, c.w, c.h, c.d);
        const int32_t sw = c.w / c.d;
        const int32_t sh = c.h / c.d;
        // The sizes must agree before the bytes are compared, because the comparison reads as many
        // bytes as the model image has.
        ASSERT_EQ(core.checker.luma.width, sw);
        ASSERT_EQ(core.checker.luma.height, sh);
        // The checker keeps the shrunk image after an evaluation, which allows a look at this
        // stage apart from the levels built on it.
        EXPECT_EQ(std::memcmp(core.checker.luma.plane0, shrunk.data(), shrunk.size()), 0) << c.d;
        uint8_t tables[4][256];
        for (int k = 0; k < 4; ++k) std::memcpy(tables[k], core.checker.weightTable[k], 256);
        int32_t model[4];
        modelLevels(shrunk, sw, sh, tables, model);
        for (int s = 0; s < 4; ++s) EXPECT_EQ(levels[s], model[s]) << c.d;
    }
}

TEST(HDRCheckerCore, EmptyShrunkImageFailsEveryEvaluation) {
    // 8192 asks for divisor 41, and 40 / 41 leaves no rows. The set-up accepts this, each
    // evaluation refuses it, and the second round shows that the first changed nothing.
    Core core(8192, 40);
    ASSERT_EQ(core.initResult, 0);
    std::vector<uint8_t> bytes(8192 * 40, 0);
    int32_t levels[4] = {7, 7, 7, 7};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(core.evaluate(8192, 40, bytes, levels), r::kOutOfMemory);
        EXPECT_EQ(levels[0], 7);
        EXPECT_EQ(levels[3], 7);
    }
}

TEST(HDRCheckerCore, RefusalsLeaveTheLevelsUntouched) {
    Core core(30, 20);
    ASSERT_EQ(core.initResult, 0);
    // Three bytes a pixel, enough for the RGB888 call below; the other calls use only the front of
    // the buffer.
    std::vector<uint8_t> bytes(30 * 20 * 3, 0);
    ck::Image img;
    zul_plix_ck_quendra_construct_Image(&img, &core.arena.env.heap);
    ASSERT_EQ(zul_plix_ck_quendra_Image_init(&img, 30, 20, bytes.data(), 56), 0);
    int32_t levels[4] = {7, 7, 7, 7};
    EXPECT_EQ(zul_plix_ck_quendra_HDRChecker_evaluateDynamicRange(nullptr, levels, &img), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_ck_quendra_HDRChecker_evaluateDynamicRange(&core.checker, nullptr, &img), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_ck_quendra_HDRChecker_evaluateDynamicRange(&core.checker, levels, nullptr),
              r::kInvalidArgument);
    // A frame that shrinks to another size than the set-up one.
    EXPECT_EQ(core.evaluate(29, 20, bytes, levels), r::kInvalidArgument);
    EXPECT_EQ(core.evaluate(30, 21, bytes, levels), r::kInvalidArgument);
    // Formats the shrink does not read.
    EXPECT_EQ(core.evaluate(30, 20, bytes, levels, 1), r::kUnsupported);   // RGB888
    EXPECT_EQ(core.evaluate(30, 20, bytes, levels, 17), r::kUnsupported);  // YUV422_YYUV
    for (int s = 0; s < 4; ++s) EXPECT_EQ(levels[s], 7);
    // A checker that was never set up.
    ck::HDRChecker idle;
    // Constructed but not initialized, so it has no buffers or size to evaluate with. It shares
    // the core's arena and is destructed by hand, as no Core does it.
    ASSERT_EQ(zul_plix_ck_quendra_construct_HDRChecker(&idle, &core.arena.env), 0);
    EXPECT_EQ(zul_plix_ck_quendra_HDRChecker_evaluateDynamicRange(&idle, levels, &img), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_ck_quendra_destruct_HDRChecker(&idle), 0);
    EXPECT_EQ(levels[0], 7);
}

TEST(HDRCheckerCore, EvaluationAllocatesNothingAndKeepsNoState) {
    Core core(120, 90);
    ASSERT_EQ(core.initResult, 0);
    std::vector<uint8_t> dark = pattern(120, 90, [](int32_t x, int32_t y) { return uint8_t((x + y) % 40); });
    std::vector<uint8_t> bright = pattern(120, 90, [](int32_t x, int32_t) { return uint8_t(215 + x % 40); });
    // Taken after the set-up and before the first evaluation, so that only what the evaluations
    // leave behind can change the figures.
    const uint32_t inUse = core.arena.env.heap.bytesInUse;
    const uint32_t blocks = core.arena.env.heap.numBlocks;
    int32_t first[4], other[4], again[4];
    ASSERT_EQ(core.evaluate(120, 90, dark, first), 0);
    ASSERT_EQ(core.evaluate(120, 90, bright, other), 0);
    // The dark frame runs again after a bright one: equal levels show that no counts or sums carry
    // over from the frame before.
    ASSERT_EQ(core.evaluate(120, 90, dark, again), 0);
    EXPECT_EQ(std::memcmp(first, again, sizeof first), 0);
    // Without this the equality above would prove little, since levels that ignore the frame would
    // also repeat.
    EXPECT_NE(std::memcmp(first, other, sizeof first), 0);
    // Each evaluation above wrapped a frame of its own (one block each, the
    // images are not released by the helper); the checker itself took none.
    EXPECT_LE(core.arena.env.heap.numBlocks, blocks + 1);
    EXPECT_EQ(core.arena.env.heap.bytesInUse, inUse);
}

TEST(HDRCheckerCore, SetUpFailureAtEachAllocationLeavesNothingAfterDestruction) {
    // The luma image, four rings, four tables and four histograms.
    for (uint32_t k = 1; k <= 14; ++k) {
        CkArena arena(kArenaBytes);
        ck::HDRChecker checker;
        ASSERT_EQ(zul_plix_ck_quendra_construct_HDRChecker(&checker, &arena.env), 0);
        // Makes the k-th allocation from here fail. The set-up makes 13, so k = 14 is the run in
        // which all succeed.
        arena.env.heap.failCountdown = k;
        const int32_t rc = zul_plix_ck_quendra_HDRChecker_init(&checker, 640, 480);
        // The luma image comes first and reports its own error code; a failure in any of the
        // twelve blocks after it gives 1.
        const int32_t expected = k == 1 ? r::kOutOfMemory : (k <= 13 ? 1 : 0);
        EXPECT_EQ(rc, expected) << k;
        // Switched off before the teardown, since the last round ends with a failure still
        // pending.
        arena.env.heap.failCountdown = 0;
        EXPECT_EQ(zul_plix_ck_quendra_destruct_HDRChecker(&checker), 0);
        EXPECT_EQ(checker.env, nullptr);
        // Cleared pointers matter as much as returned blocks: a second destruction or a later
        // set-up must not find old addresses.
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(checker.integral[c], nullptr);
            EXPECT_EQ(checker.weightTable[c], nullptr);
            EXPECT_EQ(checker.histogram[c], nullptr);
        }
        EXPECT_EQ(checker.luma.plane0, nullptr);
        // Comes last because the check also destructs the environment.
        EXPECT_TRUE(arena.allReturned()) << k;
    }
}

TEST(HDRCheckerCore, SetUpInAnArenaWithoutRoomForTheLastHistogram) {
    // Walk down from an arena that holds everything to the first one that
    // does not: the last allocation, the fourth histogram, is what fails.
    int32_t full = 0;
    // Starts at the size the query gives for a 200 x 150 shrunk image and goes down 16 bytes at a
    // time. The loop ends at the first failure, and full is then the smallest tried size that
    // still worked.
    for (int32_t bytes = 89136; bytes > 80000 && full == 0; bytes -= 16) {
        CkArena arena(static_cast<size_t>(bytes));
        ck::HDRChecker checker;
        zul_plix_ck_quendra_construct_HDRChecker(&checker, &arena.env);
        if (zul_plix_ck_quendra_HDRChecker_init(&checker, 200, 150) != 0) full = bytes + 16;
        zul_plix_ck_quendra_destruct_HDRChecker(&checker);
    }
    ASSERT_NE(full, 0);
    // One step below full is the size that failed in the walk, rebuilt here so that the
    // half-finished checker can be looked at.
    CkArena arena(static_cast<size_t>(full - 16));
    ck::HDRChecker checker;
    zul_plix_ck_quendra_construct_HDRChecker(&checker, &arena.env);
    EXPECT_EQ(zul_plix_ck_quendra_HDRChecker_init(&checker, 200, 150), 1);
    // A failed set-up leaves what it had already allocated in place; the destructor is what gives
    // it back.
    EXPECT_NE(checker.luma.plane0, nullptr);
    EXPECT_NE(checker.histogram[2], nullptr);
    EXPECT_EQ(checker.histogram[3], nullptr);
    EXPECT_EQ(zul_plix_ck_quendra_destruct_HDRChecker(&checker), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(HDRCheckerCore, ConstructionAndDestruction) {
    CkArena arena(4096);
    ck::HDRChecker checker;
    // Junk in every byte shows that construction sets the fields checked below itself and doesn't
    // count on zeroed memory.
    std::memset(&checker, 0x5A, sizeof checker);
    EXPECT_EQ(zul_plix_ck_quendra_construct_HDRChecker(&checker, &arena.env), 0);
    EXPECT_EQ(checker.env, &arena.env);
    EXPECT_EQ(checker.divisor, 0);
    // Format 255 with a null plane is the empty image. It already knows its heap, which the set-up
    // needs to allocate the luma plane.
    EXPECT_EQ(checker.luma.format, 255);
    EXPECT_EQ(checker.luma.plane0, nullptr);
    EXPECT_EQ(checker.luma.heap, &arena.env.heap);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(checker.integral[c], nullptr);
    EXPECT_EQ(zul_plix_ck_quendra_construct_HDRChecker(nullptr, &arena.env), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_ck_quendra_destruct_HDRChecker(nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_ck_quendra_HDRChecker_init(nullptr, 10, 10), r::kInvalidArgument);
    // A negative side is refused before anything is allocated, so the checker can still be
    // destructed and the arena comes back whole.
    EXPECT_EQ(zul_plix_ck_quendra_HDRChecker_init(&checker, -4, 10), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_ck_quendra_destruct_HDRChecker(&checker), 0);
    EXPECT_TRUE(arena.allReturned());
}

}  // namespace
