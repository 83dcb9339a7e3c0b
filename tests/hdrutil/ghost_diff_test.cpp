#include "hdrutil/ghost_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "executor_fixture.h"

using namespace zul_plix::hdrutil;
using zul_plix::Image;
namespace R = zul_plix_result;

namespace {

TEST(GhostDiff, LocalComparisonCountsOppositeLargeSteps) {
    TestArena arena(1 << 16);
    TestImage a(arena.heap(), 9, 9), b(arena.heap(), 9, 9);
    TestImage e(arena.heap(), 9, 9, 57), c(arena.heap(), 9, 9, 57);
    for (int k : {0, 1, 2, 3}) {
        // Around the centre (4, 4): k neighbours step +10 in a and -10 in b,
        // one neighbour steps +4 in both (large, same direction), one steps
        // 3 in a and -3 in b (not large).
        a.fill([](int, int) { return 100; });
        b.fill([](int, int) { return 100; });
        const int ox[3] = {2, 6, 4}, oy[3] = {2, 5, 6};
        for (int j = 0; j < k; ++j) {
            a.at(ox[j], oy[j]) = 110;
            b.at(ox[j], oy[j]) = 90;
        }
        a.at(3, 3) = 104;
        b.at(3, 3) = 104;
        a.at(5, 3) = 103;
        b.at(5, 3) = 97;
        ASSERT_EQ(zul_plix_HDRUtil_diffImageExStripe(e.get(), c.get(), a.get(), b.get(), 3, 0, 1), 0);
        EXPECT_EQ(e.at32(4, 4), (k * 98304 + 12) / 25) << k;
        EXPECT_EQ(c.at32(4, 4), 0);  // min(nA, nB) = k + 1 is not above 7
    }
    EXPECT_EQ((1 * 98304 + 12) / 25 >> 5, 122);
    EXPECT_EQ((2 * 98304 + 12) / 25 >> 5, 245);
}

TEST(GhostDiff, ConfidenceAndTheCutSquareAtBorders) {
    TestArena arena(1 << 16);
    // Inverted checkerboards: every neighbour of the other colour is an
    // opposite large step, the others no step at all.
    TestImage a(arena.heap(), 7, 6), b(arena.heap(), 7, 6);
    TestImage e(arena.heap(), 7, 6, 57), c(arena.heap(), 7, 6, 57);
    a.fill([](int x, int y) { return (x + y) & 1 ? 200 : 0; });
    b.fill([](int x, int y) { return (x + y) & 1 ? 0 : 200; });
    ASSERT_EQ(zul_plix_HDRUtil_diffImageExStripe(e.get(), c.get(), a.get(), b.get(), 3, 0, 1), 0);
    // Interior pixel (3, 2): 12 of its 24 neighbours differ in colour.
    EXPECT_EQ(e.at32(3, 2), (12 * 98304 + 12) / 25);
    EXPECT_EQ(c.at32(3, 2), 5);
    // Corner (0, 0): its square is cut to 3 x 3, 4 neighbours differ.
    EXPECT_EQ(e.at32(0, 0), (4 * 98304 + 12) / 25);
    EXPECT_EQ(c.at32(0, 0), 0);
}

TEST(GhostDiff, ChecksInOrder) {
    TestArena arena(1 << 16);
    TestImage d(arena.heap(), 20, 20), a(arena.heap(), 20, 20), b(arena.heap(), 20, 20);
    TestImage narrow(arena.heap(), 19, 20), low(arena.heap(), 20, 19), big(arena.heap(), 20, 21);
    TestImage u32(arena.heap(), 20, 20, 57);
    Image noPixels = *a.get();
    noPixels.plane0 = nullptr;
    struct Case {
        Image* dst;
        const Image *a, *b;
        int32_t want;
    } cases[] = {
        {nullptr, a.get(), b.get(), R::kInvalidArgument},  {d.get(), nullptr, b.get(), R::kInvalidArgument},
        {d.get(), a.get(), nullptr, R::kInvalidArgument},  {narrow.get(), a.get(), b.get(), R::kInvalidArgument},
        {low.get(), a.get(), b.get(), R::kInvalidArgument}, {u32.get(), a.get(), b.get(), R::kInvalidArgument},
        {d.get(), big.get(), b.get(), R::kInvalidArgument}, {d.get(), a.get(), u32.get(), R::kInvalidArgument},
        {d.get(), &noPixels, b.get(), R::kInvalidArgument},
    };
    for (const Case& c : cases) {
        d.fill([](int, int) { return 9; });
        EXPECT_EQ(zul_plix_HDRUtil_diffImageEx(nullptr, c.dst, c.a, c.b, arena.heap()), c.want) << (&c - cases);
        EXPECT_EQ(d.pixels(), std::vector<uint8_t>(400, 9));
    }
    EXPECT_TRUE(arena.allReturned());
}

TEST(GhostDiff, BrightnessOffsetAloneGivesNoMap) {
    TestArena arena(1 << 20);
    TestImage d(arena.heap(), 45, 41), a(arena.heap(), 45, 41), b(arena.heap(), 45, 41);
    a.fill([](int x, int y) { return patternByte(x, y, 31) >> 1; });
    b.fill([&](int x, int y) { return a.at(x, y) + 60; });
    ASSERT_EQ(zul_plix_HDRUtil_diffImageEx(nullptr, d.get(), a.get(), a.get(), arena.heap()), 0);
    EXPECT_EQ(d.pixels(), std::vector<uint8_t>(45 * 41, 0));
    d.fill([](int, int) { return 9; });
    ASSERT_EQ(zul_plix_HDRUtil_diffImageEx(nullptr, d.get(), a.get(), b.get(), arena.heap()), 0);
    EXPECT_EQ(d.pixels(), std::vector<uint8_t>(45 * 41, 0));
    EXPECT_TRUE(d.paddingIntact());
    EXPECT_TRUE(arena.allReturned());
}

TEST(GhostDiff, WeightStaysNearTheConfidentPixel) {
    // One pixel brighter in a and darker in b: only that pixel sees many large
    // steps (24 in each image), its neighbours one each. The weight reaches
    // one pixel further through the 3x3 maximum of the confidence and the map
    // one more through the final 3x3 mean: nothing beyond distance 2.
    TestArena arena(1 << 20);
    TestImage d(arena.heap(), 24, 22), a(arena.heap(), 24, 22), b(arena.heap(), 24, 22);
    a.fill([](int x, int y) { return x == 11 && y == 9 ? 180 : 100; });
    b.fill([](int x, int y) { return x == 11 && y == 9 ? 20 : 100; });
    ASSERT_EQ(zul_plix_HDRUtil_diffImageEx(nullptr, d.get(), a.get(), b.get(), arena.heap()), 0);
    EXPECT_GT(d.at(11, 9), 0);
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 24; ++x) {
            const int dist = std::max(std::abs(x - 11), std::abs(y - 9));
            if (dist >= 3) {
                EXPECT_EQ(d.at(x, y), 0) << x << "," << y;
            }
        }
}

TEST(GhostDiff, OppositeStructureEverywhereSaturatesInside) {
    TestArena arena(1 << 20);
    TestImage d(arena.heap(), 21, 20), a(arena.heap(), 21, 20), b(arena.heap(), 21, 20);
    a.fill([](int x, int y) { return (x + y) & 1 ? 200 : 0; });
    b.fill([](int x, int y) { return (x + y) & 1 ? 0 : 200; });
    ASSERT_EQ(zul_plix_HDRUtil_diffImageEx(nullptr, d.get(), a.get(), b.get(), arena.heap()), 0);
    for (int y = 2; y < 18; ++y)
        for (int x = 2; x < 19; ++x) EXPECT_EQ(d.at(x, y), 255) << x << "," << y;
    // The corner's cut square holds too few steps for any weight there.
    EXPECT_LT(d.at(0, 0), 255);
    EXPECT_EQ(d.at(0, 0), d.at(20, 19));
}

// Inputs with spare bytes after each row give the map of packed copies; the
// map does not depend on the executor or its worker count.
TEST(GhostDiff, PitchesAndWorkerCountsDoNotChangeTheMap) {
    TestArena arena(1 << 23);
    const int32_t w = 130, h = 121;  // three levels; the full level runs in slices
    TestImage a(arena.heap(), w, h, 56, 5), b(arena.heap(), w, h, 56, 2);
    // The same blocks in both, shifted by 5 columns inside one region of b,
    // with noise too small for a large step.
    a.fill([](int x, int y) { return ((x / 9 + y / 7) & 1 ? 160 : 60) + (patternByte(x, y, 41) & 3); });
    b.fill([](int x, int y) {
        const bool moved = x > 40 && x < 90 && y > 30 && y < 80;
        return ((((x + (moved ? 5 : 0)) / 9 + y / 7) & 1) ? 160 : 60) + (patternByte(x, y, 42) & 3);
    });
    Image pa{}, pb{};
    zul_plix_construct_Image(&pa, arena.heap());
    zul_plix_construct_Image(&pb, arena.heap());
    ASSERT_EQ(zul_plix_Image_init(&pa, w, h, nullptr, kFormatUint8), 0);
    ASSERT_EQ(zul_plix_Image_init(&pb, w, h, nullptr, kFormatUint8), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            pa.plane0[y * w + x] = a.at(x, y);
            pb.plane0[y * w + x] = b.at(x, y);
        }
    TestImage ref(arena.heap(), w, h);
    ASSERT_EQ(zul_plix_HDRUtil_diffImageEx(nullptr, ref.get(), &pa, &pb, arena.heap()), 0);
    const std::vector<uint8_t> want = ref.pixels();
    size_t lit = 0;
    for (uint8_t v : want) lit += v > 0;
    EXPECT_GT(lit, 100u);
    EXPECT_LT(lit, want.size());
    for (int32_t workers : workerCounts()) {
        TestExecutor ex(workers);
        TestImage d(arena.heap(), w, h);
        ASSERT_EQ(zul_plix_HDRUtil_diffImageEx(ex.get(), d.get(), a.get(), b.get(), arena.heap()), 0);
        EXPECT_EQ(d.pixels(), want) << "workers " << workers;
        EXPECT_TRUE(d.paddingIntact());
    }
    zul_plix_Image_init(&pa, 0, 0, nullptr, kFormatNone);
    zul_plix_Image_init(&pb, 0, 0, nullptr, kFormatNone);
    EXPECT_TRUE(arena.allReturned());
}

TEST(GhostDiff, ArenaExhaustionAtEveryAllocationReleasesEverything) {
    TestArena arena(1 << 20);
    TestImage d(arena.heap(), 44, 40), a(arena.heap(), 44, 40), b(arena.heap(), 44, 40);
    a.fill([](int x, int y) { return (x / 3 + y / 3) & 1 ? 200 : 10; });
    b.fill([](int x, int y) { return (x / 3 + y / 3) & 1 ? 10 : 200; });
    TestImage ref(arena.heap(), 44, 40);
    ASSERT_EQ(zul_plix_HDRUtil_diffImageEx(nullptr, ref.get(), a.get(), b.get(), arena.heap()), 0);
    int32_t k = 1;
    for (;; ++k) {
        ASSERT_LT(k, 200);
        arena.failAt(static_cast<uint32_t>(k));
        const int32_t r = zul_plix_HDRUtil_diffImageEx(nullptr, d.get(), a.get(), b.get(), arena.heap());
        arena.failAt(0);
        EXPECT_TRUE(arena.allReturned()) << "allocation " << k;
        if (r == 0) break;
        EXPECT_NE(static_cast<uint32_t>(r) & static_cast<uint32_t>(R::kOutOfMemory), 0u) << k;
    }
    EXPECT_GT(k, 10);
    EXPECT_EQ(d.pixels(), ref.pixels());
}

}  // namespace
