// The two-frame merge: the percentile rule and level ranges of the final
// blend, the ramp and colour-correction tables, the mask pyramid, and whole
// merges of a dark and a bright exposure of one scene driven through the
// engine by threads, by process and with suspensions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/result.h"
#include "engine/do_blend.h"
#include "engine/engine.h"
#include "engine/interface.h"
#include "engine/make_mask.h"
#include "engine/merge2.h"
#include "engine/vm.h"
#include "engine_fixture.h"
#include "hdrutil/blend.h"
#include "hdrutil/shrink_y.h"
#include "support/test_arena.h"
#include "support/two_frame_top.h"

namespace {

using namespace zul_plix;

constexpr int32_t kMemory = static_cast<int32_t>(0x80000004u);

// Runs fn with the k-th following allocation of the heap failing. Returns
// fn's result and whether the failure was never reached (fn needed fewer
// than k allocations); the heap allocates normally afterwards.
template <class Fn>
std::pair<int32_t, bool> withFailureAt(Heap2* heap, uint32_t k, Fn fn) {
    heap->failCountdown = k;
    const int32_t r = fn();
    const bool unreached = heap->failCountdown != 0;
    heap->failCountdown = 0;
    return {r, unreached};
}

// For k = 1, 2, ... attempt(k) runs with its k-th allocation failing (through
// withFailureAt) and checks what the failure left. Every failing run must
// report an error; the first run that needs fewer than k allocations must
// succeed and ends the walk, which must end before the limit.
template <class Attempt>
void failEachAllocationInTurn(uint32_t limit, Attempt attempt) {
    for (uint32_t k = 1; k < limit; ++k) {
        const std::pair<int32_t, bool> a = attempt(k);
        if (a.second) {
            EXPECT_EQ(a.first, 0) << "k=" << k;
            return;
        }
        EXPECT_NE(static_cast<uint32_t>(a.first) & 0x80000000u, 0u) << "k=" << k;
    }
    ADD_FAILURE() << "every run up to " << limit << " allocations failed";
}

// ---------------------------------------------------------------------------
// Percentile rule

struct PercentileCase {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> bins;  // (level, count)
    int32_t p;
    int32_t want;
};

TEST(HistPercentile, WorkedValues) {
    const PercentileCase cases[] = {
        {"empty", {}, 10, 0},
        {"empty at 990", {}, 990, 0},
        {"one bin, low", {{77, 50}}, 10, 77},
        {"one bin, high", {{77, 50}}, 990, 77},
        {"one bin of one sample", {{5, 1}}, 500, 5},
        // N = 2: t = p, the target rank p / 1000 lies between the two samples.
        {"between two bins", {{10, 1}, {20, 1}}, 500, 15},
        {"between two bins, a quarter", {{10, 1}, {30, 1}}, 250, 15},
        {"between two bins, at 0", {{10, 1}, {30, 1}}, 0, 10},
        // N = 4: t = 3p; p = 500 gives rank 1.5, between the last of bin 40
        // and the first of bin 200.
        {"between bins with gap", {{40, 2}, {200, 2}}, 500, 120},
        // Inside a bin: rank 4.95 lies inside bin 100 (samples 3 to 6).
        {"inside a bin", {{50, 3}, {100, 4}, {150, 3}}, 550, 100},
        // p = 1000 takes the last non-empty bin.
        {"top", {{3, 5}, {250, 5}}, 1000, 250},
        {"bottom", {{3, 5}, {250, 5}}, 0, 3},
    };
    for (const auto& c : cases) {
        int32_t h[256] = {};
        for (auto [level, count] : c.bins) h[level] = count;
        EXPECT_EQ(zul_plix_Quendra_histPercentile(h, c.p), c.want) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Level ranges

TEST(BlendRanges, LevelZeroGivesNoStretch) {
    int32_t y[256] = {}, u[256] = {}, v[256] = {};
    for (int32_t i = 40; i <= 180; ++i) y[i] = 10;
    for (int32_t i = 100; i <= 150; ++i) u[i] = v[i] = 10;
    const BlendRanges r = blendRangesFromHistograms(y, u, v, 0, 0);
    EXPECT_EQ(r.ylo, 0);
    EXPECT_EQ(r.yhi, 255);
    EXPECT_EQ(r.clo, 0);
    EXPECT_EQ(r.chi, 255);
}

TEST(BlendRanges, FullStrengthTakesTheOnePercentLevelsWithinTheLimits) {
    int32_t y[256] = {}, u[256] = {}, v[256] = {};
    // 171 levels of 100 samples each: 30 to 200.
    for (int32_t i = 30; i <= 200; ++i) y[i] = 100;
    for (int32_t i = 96; i <= 160; ++i) u[i] = v[i] = 100;
    BlendRanges r = blendRangesFromHistograms(y, u, v, 10, 10);
    // N = 17100: t = 17099 x 10 = 170990, rank 170 inside bin 31; the high
    // end at 990 per mille: rank 16928 inside bin 199.
    EXPECT_EQ(r.ylo, 31);
    EXPECT_EQ(r.yhi, 199);
    // U and V: 6500 samples, rank 64 in bin 96, rank 6434 in bin 160:
    // a = b = 128 - 96 = 32, c = e = 127 - 95 = 32, m = 32, clo = 96, chi = 160.
    EXPECT_EQ(r.clo, 96);
    EXPECT_EQ(r.chi, 160);

    // Narrow distributions reach the limits: luma 126 to 130 and chroma 126
    // to 130 give ylo 124, yhi 132, clo 112, chi 144.
    int32_t ny[256] = {}, nu[256] = {};
    for (int32_t i = 126; i <= 130; ++i) ny[i] = nu[i] = 100;
    r = blendRangesFromHistograms(ny, nu, nu, 10, 10);
    EXPECT_EQ(r.ylo, 124);
    EXPECT_EQ(r.yhi, 132);
    EXPECT_EQ(r.clo, 112);
    EXPECT_EQ(r.chi, 144);

    // Level 5: half the distance to each percentile, rounded.
    r = blendRangesFromHistograms(y, u, v, 5, 0);
    EXPECT_EQ(r.ylo, (5 * 31 + 5) / 10);
    EXPECT_EQ(r.yhi, 255 - ((255 - 199) * 5 + 5) / 10);
}

// ---------------------------------------------------------------------------
// Ramp table

TEST(RampTable, WorkedValues) {
    struct Case {
        int32_t x1, y1, x2, y2;
        std::vector<std::pair<int32_t, int32_t>> entries;  // (index, value)
    };
    const Case cases[] = {
        // Rising ramp 0 at 0 to 255 at 128.
        {0, 0, 128, 255, {{0, 0}, {1, 2}, {64, 128}, {127, 253}, {128, 255}, {255, 255}}},
        // Falling ramp, given in either order.
        {0, 255, 255, 0, {{0, 255}, {1, 254}, {128, 127}, {254, 1}, {255, 0}}},
        {255, 0, 0, 255, {{0, 255}, {1, 254}, {128, 127}, {254, 1}, {255, 0}}},
        // x1 = x2: entries up to x1 take y1, entries above take y2.
        {100, 10, 100, 200, {{0, 10}, {100, 10}, {101, 200}, {255, 200}}},
        {100, 200, 100, 10, {{0, 200}, {100, 200}, {101, 10}, {255, 10}}},
        // Points outside 0..255 (the fine-merge points reach -255 and 511).
        {-255, 0, 511, 255, {{0, 85}, {255, 170}}},
        // Values outside 0..255 are clamped.
        {0, -100, 100, 400, {{0, 0}, {20, 0}, {50, 150}, {70, 250}, {71, 255}, {100, 255}}},
    };
    for (const auto& c : cases) {
        uint8_t t[256];
        ASSERT_EQ(zul_plix_Quendra_makeRampTable(t, c.x1, c.y1, c.x2, c.y2), 0);
        for (auto [i, v] : c.entries) EXPECT_EQ(t[i], v) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " @" << i;
    }
    EXPECT_EQ(zul_plix_Quendra_makeRampTable(nullptr, 0, 0, 1, 1), static_cast<int32_t>(0x80000001u));
}

// ---------------------------------------------------------------------------
// Colour-correction tables

TEST(CorrectionTables, WorkedValues) {
    const int32_t neutral[6] = {0, 1000, 1000, 0, 1000, 1000};
    EXPECT_TRUE(correctionIsNeutral(neutral));
    std::vector<int32_t> t(512);
    fillCorrectionTables(t.data(), neutral);
    for (int32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(t[i], i) << i;
        EXPECT_EQ(t[256 + i], i) << i;
    }

    // Luma offset 10; chroma exponent parameter 2000 (a square root).
    const int32_t p[6] = {10, 1000, 1000, 0, 1000, 2000};
    EXPECT_FALSE(correctionIsNeutral(p));
    fillCorrectionTables(t.data(), p);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[10], 0);
    EXPECT_EQ(t[11], 1);      // 255 / 245 + 0.5
    EXPECT_EQ(t[132], 127);   // 122 x 255 / 245 = 126.98
    EXPECT_EQ(t[255], 255);
    EXPECT_EQ(t[256 + 0], 0);     // 128 - (128 + 0.5)
    EXPECT_EQ(t[256 + 96], 64);   // 128 - (sqrt(1/4) x 128 + 0.5)
    EXPECT_EQ(t[256 + 127], 117); // 128 - (sqrt(1/128) x 128 + 0.5) = 128 - 11
    EXPECT_EQ(t[256 + 128], 128);
    EXPECT_EQ(t[256 + 160], 192);
    EXPECT_EQ(t[256 + 255], 255);

    // Gains above 1 leave 0..255; the kernels clamp.
    const int32_t g[6] = {0, 2000, 1000, 0, 2000, 1000};
    fillCorrectionTables(t.data(), g);
    EXPECT_EQ(t[255], 510);
    EXPECT_EQ(t[256 + 0], -128);
    EXPECT_EQ(t[256 + 255], 128 + 254);
}

// ---------------------------------------------------------------------------
// Mask construction

TEST(MaskRadius, WorkedValues) {
    EXPECT_EQ(maskRadius(100, 4000, 3000), 300);
    EXPECT_EQ(maskRadius(0, 4000, 3000), 8);
    EXPECT_EQ(maskRadius(2, 3749, 4000), 8);     // 7498 is below 7500
    EXPECT_EQ(maskRadius(2, 3750, 4000), 8);     // (7500 + 500) / 1000
    EXPECT_EQ(maskRadius(1000, 8192, 8192), 8192);
    EXPECT_EQ(maskRadius(10, 2000, 1500), 15);
}

TEST(MaskRadius, PyramidLevelsAtOneTenth) {
    // P = 100 on a 4000 x 3000 source shrunk by 4: the levels 1000 x 750,
    // 500 x 375 and 250 x 188, the last one the coarsest.
    const int32_t r = maskRadius(100, 4000, 3000);
    int32_t w = (4000 + 3) / 4, h = (3000 + 3) / 4;
    std::vector<std::pair<int32_t, int32_t>> levels;
    for (;;) {
        levels.emplace_back(w, h);
        if (isCoarsestMaskLevel(w, h, r)) break;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    std::vector<std::pair<int32_t, int32_t>> want = {{1000, 750}, {500, 375}, {250, 188}};
    EXPECT_EQ(levels, want);
}

TEST(MaskWeights, WorkedValues) {
    uint8_t table[kMaskWeightBlock];
    uint8_t* centre = table + kMaskWeightReach;
    fillMaskWeights(centre, 100);
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[100], 100);  // 255 (1 - e^-0.5) = 100.33
    EXPECT_EQ(centre[-100], 100);
    EXPECT_EQ(centre[200], 220);  // 255 (1 - e^-2) + 0.5 = 220.99
    EXPECT_EQ(centre[399], 255);
    EXPECT_EQ(centre[-399], 255);
    for (int32_t d = 1; d <= kMaskWeightReach; ++d) EXPECT_GE(centre[d], centre[d - 1]) << d;
    fillMaskWeights(centre, 1);
    EXPECT_EQ(centre[1], 100);
    EXPECT_EQ(centre[2], 220);
    EXPECT_EQ(centre[3], 252);  // 255 (1 - e^-4.5) = 252.17
}

// An engine without threads or executor over an arena of its own.
struct BareEngine {
    explicit BareEngine(size_t bytes = 8u << 20) : arena(bytes), engine(new Quendra) {
        zul_plix_construct_Quendra(engine.get(), arena.env(), 0);
        zul_plix_Quendra_init(engine.get());
    }
    ~BareEngine() { zul_plix_destruct_Quendra(engine.get()); }
    Quendra* e() { return engine.get(); }
    Heap2* heap() { return arena.heap(); }
    TestArena arena;
    std::unique_ptr<Quendra> engine;
};

// An image of a format with pixels from the engine's arena.
struct ArenaImage {
    ArenaImage(BareEngine& b, int32_t w, int32_t h, int32_t format) {
        zul_plix_construct_Image(&image, b.heap());
        zul_plix_Image_init(&image, w, h, nullptr, format);
    }
    ~ArenaImage() { zul_plix_Image_init(&image, 0, 0, nullptr, kImageFormat_None); }
    ArenaImage(const ArenaImage&) = delete;
    ArenaImage& operator=(const ArenaImage&) = delete;
    Image image{};
};

uint8_t patternAt(int32_t x, int32_t y) { return static_cast<uint8_t>((x * 7 + y * 13 + ((x * y) >> 3)) & 0xFF); }

struct Plane8 : ArenaImage {
    Plane8(BareEngine& b, int32_t w, int32_t h) : ArenaImage(b, w, h, kImageFormat_UINT8) {}
    uint8_t& at(int32_t x, int32_t y) { return image.plane0[static_cast<ptrdiff_t>(y) * image.pitch0 + x]; }
    void fillPattern() {
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x) at(x, y) = patternAt(x, y);
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> v;
        for (int32_t y = 0; y < image.height; ++y)
            v.insert(v.end(), image.plane0 + static_cast<ptrdiff_t>(y) * image.pitch0,
                     image.plane0 + static_cast<ptrdiff_t>(y) * image.pitch0 + image.width);
        return v;
    }
};

// Without a level table the pyramid only shrinks; a source whose shrunken
// luma is already the coarsest level is only mapped.
TEST(MakeMask, WithNothingToBlendTheMaskIsTheMappedShrunkenLuma) {
    uint8_t inverse[256];
    for (int32_t i = 0; i < 256; ++i) inverse[i] = static_cast<uint8_t>(255 - i);
    const struct {
        int32_t w, h, s;
        const uint8_t* table;
    } cases[] = {{203, 157, 4, nullptr}, {40, 30, 8, inverse}};
    for (const auto& c : cases) {
        BareEngine b;
        Plane8 source(b, c.w, c.h);
        source.fillPattern();
        Plane8 want(b, (c.w + c.s - 1) / c.s, (c.h + c.s - 1) / c.s);
        ASSERT_EQ(zul_plix_HDRUtil_shrinkY(nullptr, &want.image, &source.image, c.s), 0);
        std::vector<uint8_t> wantBytes = want.bytes();
        if (c.table != nullptr)
            for (uint8_t& v : wantBytes) v = c.table[v];
        const uint32_t before = b.arena.bytesInUse();
        Image mask;
        zul_plix_construct_Image(&mask, b.heap());
        ASSERT_EQ(zul_plix_Quendrama2_makeMask(b.e(), &mask, nullptr, &source.image, c.s, c.table), 0);
        EXPECT_EQ(mask.width, want.image.width);
        EXPECT_EQ(mask.height, want.image.height);
        EXPECT_EQ(mask.format, kImageFormat_UINT8);
        std::vector<uint8_t> got;
        for (int32_t y = 0; y < mask.height; ++y)
            got.insert(got.end(), mask.plane0 + y * mask.pitch0, mask.plane0 + y * mask.pitch0 + mask.width);
        EXPECT_EQ(got, wantBytes) << c.w << " x " << c.h;
        zul_plix_Image_init(&mask, 0, 0, nullptr, kImageFormat_None);
        EXPECT_EQ(b.arena.bytesInUse(), before);
    }
}

TEST(MakeMask, AFlatFrameGivesItsMappedLevelEverywhere) {
    BareEngine b;
    Plane8 source(b, 320, 240);
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 0; x < 320; ++x) source.at(x, y) = 90;
    uint8_t table[256];
    ASSERT_EQ(zul_plix_Quendra_makeRampTable(table, 32, 255, 112, 0), 0);
    for (bool withGuide : {false, true}) {
        Plane8 guide(b, 80, 60);
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t x = 0; x < 80; ++x) guide.at(x, y) = 200;
        Image mask;
        zul_plix_construct_Image(&mask, b.heap());
        ASSERT_EQ(zul_plix_Quendrama2_makeMask(b.e(), &mask, withGuide ? &guide.image : nullptr, &source.image, 4,
                                               table),
                  0);
        ASSERT_EQ(mask.width, 80);
        ASSERT_EQ(mask.height, 60);
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t x = 0; x < 80; ++x) ASSERT_EQ(mask.plane0[y * mask.pitch0 + x], table[90]) << x << "," << y;
        if (withGuide) {
            EXPECT_EQ(guide.image.width, 80);  // smoothed in place
        }
        zul_plix_Image_init(&mask, 0, 0, nullptr, kImageFormat_None);
    }
}

TEST(MakeMask, ExhaustionAtEachAllocationLeavesTheArenaAsItWas) {
    BareEngine b;
    Plane8 source(b, 160, 120);
    source.fillPattern();
    uint8_t table[256];
    zul_plix_Quendra_makeRampTable(table, 32, 255, 112, 0);
    Image mask;
    zul_plix_construct_Image(&mask, b.heap());
    ASSERT_EQ(zul_plix_Quendrama2_makeMask(b.e(), &mask, nullptr, &source.image, 4, table), 0);
    const std::vector<uint8_t> want(mask.plane0, mask.plane0 + 40 * 30);
    zul_plix_Image_init(&mask, 0, 0, nullptr, kImageFormat_None);
    const uint32_t before = b.arena.bytesInUse();
    failEachAllocationInTurn(200, [&](uint32_t k) {
        const auto a = withFailureAt(b.heap(), k, [&] {
            return zul_plix_Quendrama2_makeMask(b.e(), &mask, nullptr, &source.image, 4, table);
        });
        if (a.second) {
            EXPECT_EQ(std::vector<uint8_t>(mask.plane0, mask.plane0 + 40 * 30), want);
        }
        zul_plix_Image_init(&mask, 0, 0, nullptr, kImageFormat_None);
        EXPECT_EQ(b.arena.bytesInUse(), before) << k;
        return a;
    });
}

TEST(MakeMask, MissingArgumentsAreRefused) {
    BareEngine b;
    Plane8 source(b, 40, 30);
    Image mask;
    zul_plix_construct_Image(&mask, b.heap());
    uint8_t weights[kMaskWeightBlock] = {};
    const uint8_t* centre = weights + kMaskWeightReach;
    const int32_t invalid = static_cast<int32_t>(0x80000001u);
    EXPECT_EQ(zul_plix_Quendrama2_makeMask(nullptr, &mask, nullptr, &source.image, 4, nullptr), invalid);
    EXPECT_EQ(zul_plix_Quendrama2_makeMask(b.e(), nullptr, nullptr, &source.image, 4, nullptr), invalid);
    EXPECT_EQ(zul_plix_Quendrama2_makeMask(b.e(), &mask, nullptr, nullptr, 4, nullptr), invalid);
    EXPECT_EQ(zul_plix_Quendrama2_makeMask(b.e(), &mask, nullptr, &source.image, 0, nullptr), invalid);
    EXPECT_EQ(zul_plix_Quendrama2_buildMask(nullptr, &source.image, nullptr, 8, centre, nullptr, 0), invalid);
    EXPECT_EQ(zul_plix_Quendrama2_buildMask(b.e(), nullptr, nullptr, 8, centre, nullptr, 0), invalid);
    EXPECT_EQ(zul_plix_Quendrama2_buildMask(b.e(), &source.image, nullptr, 8, nullptr, nullptr, 0), invalid);
    EXPECT_EQ(mask.plane0, nullptr);
}

// ---------------------------------------------------------------------------
// Final blend

// A YVU 4:2:0 semi-planar frame from the engine's arena.
struct Frame28 : ArenaImage {
    Frame28(BareEngine& b, int32_t w, int32_t h) : ArenaImage(b, w, h, kImageFormat_YVU420_SEMIPLANAR) {}
    uint8_t& y(int32_t x, int32_t r) { return image.plane0[static_cast<ptrdiff_t>(r) * image.pitch0 + x]; }
    uint8_t& c(int32_t x, int32_t r) { return image.plane1[static_cast<ptrdiff_t>(r) * image.pitch1 + x]; }
    std::vector<uint8_t> bytes() {
        std::vector<uint8_t> v;
        for (int32_t r = 0; r < image.height; ++r) v.insert(v.end(), &y(0, r), &y(0, r) + image.width);
        for (int32_t r = 0; r < (image.height + 1) / 2; ++r) v.insert(v.end(), &c(0, r), &c(0, r) + image.width);
        return v;
    }
};

// Luma 30 + x (x < 171) in every row; chroma pairs V, U = 100 + (x % 50), 128.
void fillRamp(Frame28& f) {
    for (int32_t r = 0; r < f.image.height; ++r)
        for (int32_t x = 0; x < f.image.width; ++x) f.y(x, r) = static_cast<uint8_t>(30 + x);
    for (int32_t r = 0; r < (f.image.height + 1) / 2; ++r)
        for (int32_t x = 0; x < f.image.width; x += 2) {
            f.c(x, r) = static_cast<uint8_t>(100 + (x % 50));
            f.c(x + 1, r) = 128;
        }
}

TEST(DoBlend, WithoutCorrectionItIsThePlainBlend) {
    BareEngine b;
    Frame28 first(b, 171, 64), second(b, 171, 64), out(b, 171, 64), want(b, 171, 64);
    fillRamp(first);
    for (int32_t r = 0; r < 64; ++r)
        for (int32_t x = 0; x < 171; ++x) second.y(x, r) = static_cast<uint8_t>(255 - x);
    Plane8 mask(b, 171, 64);
    mask.fillPattern();
    ASSERT_EQ(zul_plix_HDRUtil_blend(nullptr, &want.image, &first.image, &second.image, &mask.image), 0);
    ASSERT_EQ(zul_plix_Quendra_doBlend(b.e(), &out.image, &first.image, &second.image, &mask.image, 0), 0);
    EXPECT_EQ(out.bytes(), want.bytes());
}

TEST(DoBlend, OneFrameWithItselfTakesTheSingleFrameLevels) {
    BareEngine b;
    Frame28 frame(b, 171, 64), out(b, 171, 64);
    fillRamp(frame);
    Plane8 zero(b, 171, 64);
    std::memset(zero.image.plane0, 0, static_cast<size_t>(zero.image.pitch0) * 64);
    b.e()->params.singleLevels[0] = 10;
    b.e()->params.singleLevels[1] = 0;
    b.e()->params.fmLevels[0] = 0;
    b.e()->params.fmLevels[1] = 0;
    const uint32_t before = b.arena.bytesInUse();
    ASSERT_EQ(zul_plix_Quendra_doBlend(b.e(), &out.image, &frame.image, &frame.image, &zero.image, 1), 0);
    EXPECT_EQ(b.arena.bytesInUse(), before);
    // Luma 30..200 is stretched from about its 1 and 99 per cent levels (31
    // and 199) to 0..255; chroma (level 0) is unchanged.
    EXPECT_EQ(out.y(0, 5), 0);
    EXPECT_EQ(out.y(1, 5), 0);
    EXPECT_EQ(out.y(170, 5), 255);
    EXPECT_EQ(out.y(169, 5), 255);
    EXPECT_NEAR(out.y(85, 5), (115 - 31) * 255 / (199 - 31), 2);
    for (int32_t x = 1; x < 171; ++x) EXPECT_GE(out.y(x, 7), out.y(x - 1, 7));
    for (int32_t x = 0; x < 171; ++x) EXPECT_EQ(out.c(x, 3), frame.c(x, 3)) << x;

    // Two different images take the fine-merge levels (0: no stretch).
    Frame28 copy(b, 171, 64), out2(b, 171, 64);
    fillRamp(copy);
    ASSERT_EQ(zul_plix_Quendra_doBlend(b.e(), &out2.image, &frame.image, &copy.image, &zero.image, 1), 0);
    EXPECT_EQ(out2.bytes(), frame.bytes());
}

TEST(DoBlend, MissingArgumentsAreRefused) {
    BareEngine b;
    Frame28 frame(b, 171, 64);
    Plane8 mask(b, 171, 64);
    const int32_t invalid = static_cast<int32_t>(0x80000001u);
    for (int32_t correct : {0, 1}) {
        EXPECT_EQ(zul_plix_Quendra_doBlend(nullptr, &frame.image, &frame.image, &frame.image, &mask.image, correct),
                  invalid);
        EXPECT_EQ(zul_plix_Quendra_doBlend(b.e(), nullptr, &frame.image, &frame.image, &mask.image, correct),
                  invalid);
        EXPECT_EQ(zul_plix_Quendra_doBlend(b.e(), &frame.image, nullptr, &frame.image, &mask.image, correct),
                  invalid);
        EXPECT_EQ(zul_plix_Quendra_doBlend(b.e(), &frame.image, &frame.image, &frame.image, nullptr, correct),
                  invalid);
    }
    EXPECT_EQ(zul_plix_Quendra_histPercentile(nullptr, 500), 0);
}

TEST(DoBlend, NoRoomForTheStatisticsWritesNothing) {
    BareEngine b;
    Frame28 frame(b, 171, 64), out(b, 171, 64);
    fillRamp(frame);
    std::memset(out.image.plane0, 7, static_cast<size_t>(out.image.pitch0) * 64);
    Plane8 zero(b, 171, 64);
    std::memset(zero.image.plane0, 0, static_cast<size_t>(zero.image.pitch0) * 64);
    Plane8 small(b, 170, 64);
    const uint32_t before = b.arena.bytesInUse();
    b.arena.failAt(1);
    EXPECT_EQ(zul_plix_Quendra_doBlend(b.e(), &out.image, &frame.image, &frame.image, &zero.image, 1), kMemory);
    EXPECT_EQ(b.arena.bytesInUse(), before);
    EXPECT_EQ(out.y(10, 10), 7);
    // A failing statistics call returns its code and frees the block.
    EXPECT_EQ(zul_plix_Quendra_doBlend(b.e(), &out.image, &frame.image, &frame.image, &small.image, 1),
              static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(b.arena.bytesInUse(), before);
}

// ---------------------------------------------------------------------------
// Whole two-frame merges through the engine

constexpr int32_t kW = 320, kH = 240;

// Scene radiance: 0.1 on the left 30 per cent, 0.9 on the right 30 per cent,
// a smooth step between, and a slight rise down the frame.
double sceneAt(int32_t x, int32_t y) {
    const double a = 0.3 * kW, b = 0.7 * kW;
    double t = (x - a) / (b - a);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const double s = t * t * (3 - 2 * t);
    return 0.1 + 0.8 * s + 0.02 * y / kH;
}

// Bright exposure 60 + 190 L, dark exposure 10 + 120 L (both unclipped, so
// both are smooth gradients); chroma differs between them.
void renderExposure(Frame420& f, bool bright) {
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const double l = sceneAt(x, y);
            const double v = bright ? 60 + 190 * l : 10 + 120 * l;
            f.data[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(v + 0.5);
        }
    uint8_t* c = f.data.data() + static_cast<size_t>(kW) * kH;
    for (int32_t y = 0; y < kH / 2; ++y)
        for (int32_t x = 0; x < kW; x += 2) {
            c[y * kW + x] = static_cast<uint8_t>(bright ? 140 : 132);      // V
            c[y * kW + x + 1] = static_cast<uint8_t>(bright ? 116 : 124);  // U
        }
}

uint8_t lumaOf(const Frame420& f, int32_t x, int32_t y) { return f.data[static_cast<size_t>(y) * f.width + x]; }

// One merge of the scene; the reference is the bright frame when
// brightFirst, else the dark one.
struct SceneMerge {
    SceneMerge(int32_t threads, bool brightFirst, bool fine)
        : m(threads, kW, kH), out(kW, kH, 0), bright(kW, kH, 0), dark(kW, kH, 0) {
        renderExposure(bright, true);
        renderExposure(dark, false);
        first = brightFirst ? &bright : &dark;
        second = brightFirst ? &dark : &bright;
        ok = m.result == 0;
        ok = ok && kivane_Quendra_setFineMergingStatus(&m.handle, fine ? 1 : 0) == 0;
        // No level stretch, so that the regions can be compared with the inputs.
        ok = ok && kivane_Quendra_setFMColorCorrectionLevels(&m.handle, 0, 0) == 0;
        ok = ok && kivane_Quendra_setMergeParameters(&m.handle, 30, 100, 100, 200) == 0;
        quendra_test::useTwoFrameTop(m.handle);
        quendra_test::gTwoFrameMeans = brightFirst ? quendra_test::TwoFrameMeans{150, 60}
                                                  : quendra_test::TwoFrameMeans{60, 150};
    }
    int32_t start() {
        const kivane_ImageData* inputs[2] = {&first->desc, &second->desc};
        return kivane_Quendra_merge(&m.handle, &out.desc, inputs, 2);
    }
    int32_t run() {
        int32_t r = start();
        while (r == 1) r = kivane_Quendra_process(&m.handle);
        return r;
    }
    Merger m;
    Frame420 out, bright, dark;
    Frame420* first;
    Frame420* second;
    bool ok = false;
};

struct PathCase {
    bool fine;
    bool brightFirst;
};

class Merge2Scene : public ::testing::TestWithParam<PathCase> {};

TEST_P(Merge2Scene, ShadowsComeFromTheBrightFrameAndHighlightsFromTheDarkOne) {
    const PathCase c = GetParam();
    SceneMerge s(0, c.brightFirst, c.fine);
    ASSERT_TRUE(s.ok);
    Heap2& heap = s.m.context()->env.heap;
    const uint32_t before = heap.bytesInUse;
    ASSERT_EQ(s.run(), 0);
    EXPECT_EQ(heap.bytesInUse, before);
    EXPECT_TRUE(s.out.guardIntact());
    EXPECT_EQ(s.m.engine()->ccFlag, 0);  // neutral colour correction

    // Shadows: the left 15 per cent (bright luma about 80, dark about 24);
    // highlights: the right 15 per cent (bright about 233, dark about 119).
    double shadowFromBright = 0, highlightFromDark = 0;
    int32_t shadowWorst = 0, highlightWorst = 0, count = 0;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW * 15 / 100; ++x) {
            const int32_t ds = std::abs(lumaOf(s.out, x, y) - lumaOf(s.bright, x, y));
            const int32_t xh = kW - 1 - x;
            const int32_t dh = std::abs(lumaOf(s.out, xh, y) - lumaOf(s.dark, xh, y));
            shadowFromBright += ds;
            highlightFromDark += dh;
            shadowWorst = std::max(shadowWorst, ds);
            highlightWorst = std::max(highlightWorst, dh);
            ++count;
        }
    shadowFromBright /= count;
    highlightFromDark /= count;
    // The two exposures differ by about 56 levels in the shadows and 114 in
    // the highlights; the output stays within a few levels of the right one.
    EXPECT_LE(shadowFromBright, 0.5);
    EXPECT_LE(shadowWorst, 2);
    EXPECT_LE(highlightFromDark, 0.5);
    EXPECT_LE(highlightWorst, 2);
}

TEST_P(Merge2Scene, TheTransitionIsSmooth) {
    const PathCase c = GetParam();
    SceneMerge s(0, c.brightFirst, c.fine);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.run(), 0);
    int32_t worst = -255;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            if (x + 1 < kW) {
                const int32_t d = std::abs(lumaOf(s.out, x + 1, y) - lumaOf(s.out, x, y)) -
                                  std::abs(lumaOf(s.bright, x + 1, y) - lumaOf(s.bright, x, y));
                worst = std::max(worst, d);
            }
            if (y + 1 < kH) {
                const int32_t d = std::abs(lumaOf(s.out, x, y + 1) - lumaOf(s.out, x, y)) -
                                  std::abs(lumaOf(s.bright, x, y + 1) - lumaOf(s.bright, x, y));
                worst = std::max(worst, d);
            }
        }
    EXPECT_LE(worst, 8);
}

INSTANTIATE_TEST_SUITE_P(FinePath, Merge2Scene,
                         ::testing::Values(PathCase{true, true}, PathCase{true, false}));
INSTANTIATE_TEST_SUITE_P(BlockPath, Merge2Scene,
                         ::testing::Values(PathCase{false, true}, PathCase{false, false}));

class Merge2Threads : public ::testing::TestWithParam<bool> {};

std::vector<uint8_t> mergedBytes(int32_t threads, bool fine) {
    SceneMerge s(threads, true, fine);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.run(), 0) << threads;
    return s.out.data;
}

TEST_P(Merge2Threads, SameBytesOnEveryThreadCount) {
    const bool fine = GetParam();
    const std::vector<uint8_t> want = mergedBytes(0, fine);
    for (int32_t threads : {1, 2, 4, 8}) EXPECT_EQ(mergedBytes(threads, fine), want) << threads;
}

// Suspends the engine at the n-th safe point any engine thread reaches.
struct SuspendProbe {
    Quendra* engine = nullptr;
    int32_t at = -1;
    int32_t calls = 0;
};

int32_t suspendAtSafePoint(void* data, uint32_t mask) {
    auto* p = static_cast<SuspendProbe*>(data);
    if (mask == 0xFFFFFFFFu) return 0;  // the caller's thread released after a run
    if (__atomic_fetch_add(&p->calls, 1, __ATOMIC_SEQ_CST) == p->at) zul_plix_Quendra_suspend(p->engine);
    return 0;
}

TEST_P(Merge2Threads, SameBytesWithASuspensionAtEverySafePoint) {
    const bool fine = GetParam();
    const std::vector<uint8_t> want = mergedBytes(0, fine);
    // Driven by process: a suspension requested after every call.
    int32_t calls = 0;
    {
        SceneMerge s(0, true, fine);
        int32_t r = s.start();
        while (r == 1) {
            ++calls;
            r = kivane_Quendra_process(&s.m.handle);
        }
        ASSERT_EQ(r, 0);
    }
    ASSERT_GE(calls, 2);
    for (int32_t at = 0; at < calls; ++at) {
        SceneMerge s(0, true, fine);
        int32_t r = s.start();
        for (int32_t i = 0; i < at && r == 1; ++i) r = kivane_Quendra_process(&s.m.handle);
        ASSERT_EQ(r, 1) << at;
        ASSERT_EQ(kivane_Quendra_suspend(&s.m.handle), 0);
        // Inside a parallel state the suspension waits for its last part.
        r = kivane_Quendra_process(&s.m.handle);
        for (int32_t guard = 0; r == 1 && guard < 8; ++guard) r = kivane_Quendra_process(&s.m.handle);
        ASSERT_EQ(r, 8) << at;
        r = kivane_Quendra_resume(&s.m.handle);
        while (r == 1) r = kivane_Quendra_process(&s.m.handle);
        ASSERT_EQ(r, 0) << at;
        EXPECT_EQ(s.out.data, want) << "suspended at " << at;
    }
    // Engine threads: a suspension at each safe point they reach.
    for (int32_t threads : {1, 4}) {
        for (int32_t at = 0; at < calls + 2; ++at) {
            SceneMerge s(threads, true, fine);
            SuspendProbe probe;
            probe.engine = s.m.engine();
            probe.at = at;
            zul_plix_IF_SyscallCallback_register_setThreadAffinityMask(&s.m.context()->env, suspendAtSafePoint,
                                                                       &probe);
            int32_t r = s.start();
            int32_t suspensions = 0;
            while (r == 8 && suspensions < 4) {
                ++suspensions;
                r = kivane_Quendra_resume(&s.m.handle);
            }
            ASSERT_EQ(r, 0) << threads << " " << at;
            EXPECT_EQ(s.out.data, want) << threads << " suspended at " << at;
        }
    }
}

TEST_P(Merge2Threads, ExhaustionAtEachAllocationFailsCleanlyAndTheNextMergeWorks) {
    const bool fine = GetParam();
    const std::vector<uint8_t> want = mergedBytes(0, fine);
    for (int32_t threads : {0, 4}) {
        failEachAllocationInTurn(400, [&](uint32_t k) {
            SceneMerge s(threads, true, fine);
            EXPECT_TRUE(s.ok);
            Heap2& heap = s.m.context()->env.heap;
            const uint32_t before = heap.bytesInUse;
            const auto a = withFailureAt(&heap, k, [&] { return s.run(); });
            EXPECT_EQ(s.m.engine()->top, nullptr) << "k=" << k;
            EXPECT_EQ(heap.bytesInUse, before) << "k=" << k;
            EXPECT_EQ(zul_plix_Heap2_checks(&heap), 1);
            std::fill(s.out.data.begin(), s.out.data.begin() + static_cast<ptrdiff_t>(s.out.bytes), 0);
            EXPECT_EQ(s.run(), 0) << "k=" << k;
            EXPECT_EQ(s.out.data, want) << threads << " threads, k=" << k;
            EXPECT_EQ(heap.bytesInUse, before) << "k=" << k;
            return a;
        });
    }
}

INSTANTIATE_TEST_SUITE_P(FinePath, Merge2Threads, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(BlockPath, Merge2Threads, ::testing::Values(false));

TEST(Merge2, EqualMeansTreatTheAddedFrameAsTheDarkerOne) {
    // With equal means the ramp of a darker added frame is used: on the fine
    // path it is 255 in the bright parts of the first source, so the output
    // takes the second frame there. A bright reference and a dark added
    // frame with equal means give the same bytes as a darker added frame.
    SceneMerge darker(0, true, true);
    ASSERT_EQ(darker.run(), 0);
    SceneMerge equal(0, true, true);
    quendra_test::gTwoFrameMeans = {100, 100};
    ASSERT_EQ(equal.run(), 0);
    EXPECT_EQ(equal.out.data, darker.out.data);
    SceneMerge brighter(0, true, true);
    quendra_test::gTwoFrameMeans = {100, 101};
    ASSERT_EQ(brighter.run(), 0);
    EXPECT_NE(brighter.out.data, darker.out.data);
}

TEST(Merge2, TheLastMergeFillsTheCorrectionTablesOnlyForNonNeutralParameters) {
    SceneMerge s(0, true, true);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.run(), 0);
    EXPECT_EQ(s.m.engine()->ccFlag, 0);
    EXPECT_EQ(s.m.engine()->ccTables, nullptr);
    ASSERT_EQ(kivane_Quendra_setColorCorrectionParameters(&s.m.handle, 10, 1000, 1000, 0, 1000, 2000), 0);
    ASSERT_EQ(s.run(), 0);
    EXPECT_EQ(s.m.engine()->ccFlag, 1);
    ASSERT_NE(s.m.engine()->ccTables, nullptr);
    std::vector<int32_t> want(512);
    const int32_t p[6] = {10, 1000, 1000, 0, 1000, 2000};
    fillCorrectionTables(want.data(), p);
    EXPECT_EQ(std::vector<int32_t>(s.m.engine()->ccTables, s.m.engine()->ccTables + 512), want);
    // The block stays; the next neutral merge clears the flag only.
    int32_t* block = s.m.engine()->ccTables;
    ASSERT_EQ(kivane_Quendra_setColorCorrectionParameters(&s.m.handle, 0, 1000, 1000, 0, 1000, 1000), 0);
    ASSERT_EQ(s.run(), 0);
    EXPECT_EQ(s.m.engine()->ccFlag, 0);
    EXPECT_EQ(s.m.engine()->ccTables, block);
}

TEST(Merge2, TheBlockPathBlursOncePerCallThreeTimesBeforeItPushesTheBlend) {
    SceneMerge s(0, true, false);
    ASSERT_TRUE(s.ok);
    Quendra* e = s.m.engine();
    ASSERT_EQ(s.start(), 1);
    ASSERT_EQ(kivane_Quendra_process(&s.m.handle), 1);  // the top step pushes the merge
    ASSERT_EQ(e->top->step, zul_plix_Quendra_merge2_run);
    std::vector<uint32_t> states;
    int32_t r = 1;
    while (r == 1 && e->top != nullptr && e->top->step == zul_plix_Quendra_merge2_run) {
        r = kivane_Quendra_process(&s.m.handle);
        if (e->top != nullptr) states.push_back(e->top->step == zul_plix_Quendra_merge2_run ? e->top->state : 1u);
    }
    // Two calls end after a blur (state 160); the third blurs once more and
    // pushes the blend kernel above the merge, which waits in state 175.
    EXPECT_EQ(states, (std::vector<uint32_t>{160, 160, 1}));
    ASSERT_NE(e->top, nullptr);
    EXPECT_EQ(e->top->below->step, zul_plix_Quendra_merge2_run);
    EXPECT_EQ(e->top->below->state, 175u);
    const int32_t b = e->blockSize;
    EXPECT_EQ(e->blendMask.width, (kW + b - 1) / b);
    EXPECT_EQ(e->blendMask.height, (kH + b - 1) / b);
    while (r == 1) r = kivane_Quendra_process(&s.m.handle);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(e->blendMask.plane0, nullptr);  // released with the step
}

TEST(Merge2, TheBlockPathAppliesTheCorrectionTablesOfTheLastMerge) {
    SceneMerge s(0, true, false);
    ASSERT_TRUE(s.ok);
    // A mask of 0 everywhere (both ramp points at 255) keeps the first frame;
    // a luma gain of 2 doubles its luma, clamped; neutral chroma parameters
    // keep its chroma.
    ASSERT_EQ(kivane_Quendra_setMergeParameters(&s.m.handle, 255, 255, 255, 255), 0);
    ASSERT_EQ(kivane_Quendra_setColorCorrectionParameters(&s.m.handle, 0, 2000, 1000, 0, 1000, 1000), 0);
    ASSERT_EQ(s.run(), 0);
    EXPECT_EQ(s.m.engine()->ccFlag, 1);
    for (int32_t y = 0; y < kH; y += 7)
        for (int32_t x = 0; x < kW; x += 5) {
            const int32_t want = std::min(255, 2 * lumaOf(s.bright, x, y));
            ASSERT_EQ(lumaOf(s.out, x, y), want) << x << "," << y;
        }
    const size_t luma = static_cast<size_t>(kW) * kH;
    EXPECT_TRUE(std::equal(s.out.data.begin() + static_cast<ptrdiff_t>(luma),
                           s.out.data.begin() + static_cast<ptrdiff_t>(s.out.bytes),
                           s.bright.data.begin() + static_cast<ptrdiff_t>(luma)));

    // Exhaustion at each allocation of a merge, once the table block exists.
    Heap2& heap = s.m.context()->env.heap;
    const uint32_t before = heap.bytesInUse;
    const std::vector<uint8_t> want = s.out.data;
    failEachAllocationInTurn(100, [&](uint32_t k) {
        const auto a = withFailureAt(&heap, k, [&] { return s.run(); });
        EXPECT_EQ(heap.bytesInUse, before) << "k=" << k;
        EXPECT_EQ(s.m.engine()->top, nullptr);
        return a;
    });
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.out.data, want);
}

uint32_t fnv(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Fixed output bytes of the scene, the same on every architecture: the fine
// path with the default levels (so the level stretch is in them) at two
// pyramid depths, and the block path plain and with correction tables.
TEST(Merge2, KnownBytesOfTheScene) {
    struct Case {
        const char* name;
        bool fine;
        int32_t sizePermil;
        bool toned;
        uint32_t want;
    };
    const Case cases[] = {
        {"fine, r = 8", true, 0, false, 0x1bbdeab2u},
        {"fine, r = 24", true, 100, false, 0x86dcec1eu},
        {"block", false, 0, false, 0x9b99678cu},
        {"block, toned", false, 0, true, 0x5faaa614u},
    };
    for (const Case& c : cases) {
        SceneMerge s(2, true, c.fine);
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(kivane_Quendra_setFMColorCorrectionLevels(&s.m.handle, 8, 2), 0);
        ASSERT_EQ(kivane_Quendra_setFMXSizePermil(&s.m.handle, c.sizePermil), 0);
        if (c.toned) {
            ASSERT_EQ(kivane_Quendra_setColorCorrectionParameters(&s.m.handle, 4, 1100, 900, 2, 1050, 950), 0);
        }
        ASSERT_EQ(s.run(), 0) << c.name;
        EXPECT_EQ(s.m.engine()->ccFlag, c.toned ? 1 : 0) << c.name;
        const uint32_t h = fnv(s.out.data.data(), s.out.bytes);
        EXPECT_EQ(h, c.want) << c.name << " 0x" << std::hex << h;
    }
}

TEST(Merge2, PushNeedsRoomForItsBlocks) {
    BareEngine b;
    Image img;
    zul_plix_construct_Image(&img, b.heap());
    const uint32_t before = b.arena.bytesInUse();
    b.arena.failAt(1);
    EXPECT_EQ(zul_plix_Quendra_VM_merge2(b.e(), &img, &img, &img, 1, 1), kMemory);
    b.arena.failAt(2);
    EXPECT_EQ(zul_plix_Quendra_VM_merge2(b.e(), &img, &img, &img, 1, 1), kMemory);
    EXPECT_EQ(b.e()->top, nullptr);
    EXPECT_EQ(b.arena.bytesInUse(), before);
    // The step without an argument block.
    ASSERT_EQ(zul_plix_Quendra_VM_merge2(b.e(), &img, &img, &img, 1, 1), 0);
    EXPECT_EQ(zul_plix_Quendra_merge2_run(b.e(), nullptr), static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(zul_plix_Quendra_cleanup(b.e()), 0);
    EXPECT_EQ(b.e()->top, nullptr);
    EXPECT_EQ(b.arena.bytesInUse(), before);
}

}  // namespace
