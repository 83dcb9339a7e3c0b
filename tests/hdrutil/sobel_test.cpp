/*
 * Checks the Sobel edge map operation against a slow reference that works straight from the image
 * bytes. strengthModel turns a gradient pair into a strength, and sobelModel runs it over a whole
 * image and sends the result through the caller's table. The tests hold the whole-image call and
 * the call for a single slice against that reference or against values worked by hand, and also
 * look at refused arguments and at the padding. Images take their memory from a TestArena declared
 * ahead of them, so they are destroyed before it.
 */
#include "hdrutil/sobel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "executor_fixture.h"

using namespace zul_plix::hdrutil;
using zul_plix::Image;
namespace R = zul_plix_result;

namespace {

// Identity table over the strengths: the map then shows the strength itself
// (strengths above 255 wrap, which the tests below avoid or expect).
struct StrengthTable {
    StrengthTable() {
        // The model's strengths end at 293, so 400 entries let a strength index the table without
        // a check. The cast keeps the low eight bits: 293 would read back as 37.
        for (int i = 0; i < 400; ++i) t[i] = static_cast<uint8_t>(i);
    }
    uint8_t t[400];
};

// Rounds both absolute gradients to quarters, then blends the larger with the sum in 15-bit fixed
// point, which comes to about 0.93 of the larger plus 0.43 of the smaller. Gradients 200 and 80
// become 50 and 20, then (50 * 16626 + 70 * 13990 + 16384) >> 15 = 55.
int strengthModel(int gx, int gy) {
    const int a = (std::abs(gx) + 2) >> 2, b = (std::abs(gy) + 2) >> 2;
    return ((a > b ? a : b) * 16626 + (a + b) * 13990 + 16384) >> 15;
}

std::vector<uint8_t> sobelModel(TestImage& s, int w, int h, const uint8_t* table) {
    // Coordinates outside the image fall back to the nearest border pixel, so at x = 0 column 0
    // serves as both left and centre column. Without this, border pixels would read outside the
    // plane.
    auto px = [&](int x, int y) -> int {
        x = x < 0 ? 0 : x >= w ? w - 1 : x;
        y = y < 0 ? 0 : y >= h ? h - 1 : y;
        return s.at(x, y);
    };
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Right column minus left, and below lower row minus upper, with the middle pixel
            // counted twice: for 8-bit input both gradients stay within -1020 and 1020.
            const int gx = (px(x + 1, y - 1) + 2 * px(x + 1, y) + px(x + 1, y + 1)) -
                           (px(x - 1, y - 1) + 2 * px(x - 1, y) + px(x - 1, y + 1));
            const int gy = (px(x - 1, y + 1) + 2 * px(x, y + 1) + px(x + 1, y + 1)) -
                           (px(x - 1, y - 1) + 2 * px(x, y - 1) + px(x + 1, y - 1));
            out.push_back(table[strengthModel(gx, gy)]);
        }
    return out;
}

TEST(EdgeMapSobel, FlatImageAndAVerticalStep) {
    TestArena arena(1 << 14);
    StrengthTable table;
    TestImage s(arena.heap(), 8, 5), d(arena.heap(), 8, 5);
    s.fill([](int, int) { return 90; });
    ASSERT_EQ(zul_plix_HDRUtil_edgemap_sobel(nullptr, d.get(), s.get(), table.t), 0);
    EXPECT_EQ(d.pixels(), std::vector<uint8_t>(40, 0));
    s.fill([](int x, int) { return x < 4 ? 0 : 255; });
    ASSERT_EQ(zul_plix_HDRUtil_edgemap_sobel(nullptr, d.get(), s.get(), table.t), 0);
    // Only columns 3 and 4 have the step inside their 3 x 3 window. There gx = 4 * 255 = 1020 and
    // gy = 0, so A = 255, B = 0 and (255 * 30616 + 16384) >> 15 = 238.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(d.at(x, y), (x == 3 || x == 4) ? 238 : 0) << x << "," << y;
    EXPECT_TRUE(d.paddingIntact());
}

TEST(EdgeMapSobel, LargestStrengthReadsTheLastTableEntryOnly) {
    TestArena arena(1 << 14);
    // Exactly the entries the operation may read: under the address
    // sanitizer a read past the last one is reported.
    std::vector<uint8_t> table(kEdgeMapTableEntries, 1);
    // The other entries hold 1, so 222 appears at the centre only if the strength hits exactly
    // this index.
    table[kEdgeMapMaxStrength] = 222;
    // Top row 0, middle row 0 0 255, bottom row 255: gx = 510, gy = 1020 at
    // the centre, A = 128, B = 255, strength 293.
    TestImage s(arena.heap(), 3, 3), d(arena.heap(), 3, 3);
    s.fill([](int x, int y) { return y == 2 || (y == 1 && x == 2) ? 255 : 0; });
    ASSERT_EQ(strengthModel(510, 1020), 293);
    ASSERT_EQ(zul_plix_HDRUtil_edgemap_sobel(nullptr, d.get(), s.get(), table.data()), 0);
    EXPECT_EQ(d.at(1, 1), 222);
}

TEST(EdgeMapSobel, TwoColumnsAndEdgeRows) {
    TestArena arena(1 << 14);
    StrengthTable table;
    TestImage s(arena.heap(), 2, 4), d(arena.heap(), 2, 4);
    // With two columns no pixel has a real neighbour on both sides, so the border rule takes part
    // in every result.
    s.fill([](int x, int y) { return std::vector<int>{0, 40, 10, 90, 200, 20, 60, 5}[2 * y + x]; });
    ASSERT_EQ(zul_plix_HDRUtil_edgemap_sobel(nullptr, d.get(), s.get(), table.t), 0);
    EXPECT_EQ(d.pixels(), sobelModel(s, 2, 4, table.t));
    // Row 0 by hand: U = M = row 0, D = row 1.
    // x=0: gx = (40+80+90) - (0+0+10) = 200, gy = (30+90) - (0+40) = 80: A 50, B 20 -> 55.
    EXPECT_EQ(d.at(0, 0), strengthModel(200, 80));
    EXPECT_EQ(strengthModel(200, 80), 55);
}

TEST(EdgeMapSobel, ChecksInOrder) {
    TestArena arena(1 << 14);
    StrengthTable table;
    TestImage s(arena.heap(), 6, 4), d(arena.heap(), 6, 4), one(arena.heap(), 1, 4), small(arena.heap(), 5, 4);
    TestImage u32(arena.heap(), 6, 4, 57);
    // Only the copied descriptor loses its plane pointer; the image s keeps its own for the other
    // cases.
    Image noPixels = *s.get();
    noPixels.plane0 = nullptr;
    struct Case {
        Image* dst;
        const Image* src;
        const uint8_t* table;
        int32_t want;
    } cases[] = {
        {nullptr, s.get(), table.t, R::kInvalidArgument},
        {d.get(), nullptr, table.t, R::kInvalidArgument},
        {d.get(), s.get(), nullptr, R::kInvalidArgument},
        {u32.get(), s.get(), table.t, R::kInvalidArgument},
        {one.get(), s.get(), table.t, R::kInvalidArgument},    // one column has no neighbours
        {d.get(), small.get(), table.t, R::kInvalidArgument},  // source smaller than the map
        {d.get(), &noPixels, table.t, R::kInvalidArgument},
        {s.get(), s.get(), table.t, R::kInvalidArgument},  // in place would read written rows
        {d.get(), s.get(), table.t, 0},
    };
    // Both entry points must answer the same arguments with the same code; slice 0 of 1 stands for
    // the whole image. The streamed difference is the index of the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(zul_plix_HDRUtil_edgemap_sobel(nullptr, c.dst, c.src, c.table), c.want) << (&c - cases);
        EXPECT_EQ(zul_plix_HDRUtil_edgemap_sobel_partial(c.dst, c.src, c.table, 0, 1), c.want) << (&c - cases);
    }
    // The slice count must be at least 1 and the index must lie between 0 and count - 1, so index
    // 2 of 2, a count of 0 and index -1 are refused.
    EXPECT_EQ(zul_plix_HDRUtil_edgemap_sobel_partial(d.get(), s.get(), table.t, 2, 2), R::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_edgemap_sobel_partial(d.get(), s.get(), table.t, 0, 0), R::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_edgemap_sobel_partial(d.get(), s.get(), table.t, -1, 2), R::kInvalidArgument);
}

TEST(EdgeMapSobel, SameBytesInlineInSlicesAndInParallel) {
    TestArena arena(1 << 18);
    uint8_t table[400];
    // Neighbouring entries differ by 5 modulo 256, so a strength that is off by one changes the
    // output byte.
    for (int i = 0; i < 400; ++i) table[i] = static_cast<uint8_t>(i * 5 + 1);
    for (int32_t w : {3, 41}) {
        const int32_t h = 123;
        TestImage s(arena.heap(), w, h), d(arena.heap(), w, h);
        s.fill([](int x, int y) { return patternByte(x, y, 21) & 0xE7; });
        const std::vector<uint8_t> want = sobelModel(s, w, h, table);
        for (int32_t workers : workerCounts()) {
            TestExecutor ex(workers);
            // Clears the map so that a row left unwritten can't pass on the bytes of the run
            // before.
            d.fill([](int, int) { return 0; });
            ASSERT_EQ(zul_plix_HDRUtil_edgemap_sobel(ex.get(), d.get(), s.get(), table), 0);
            EXPECT_EQ(d.pixels(), want) << w << " workers " << workers;
            EXPECT_TRUE(d.paddingIntact());
        }
        d.fill([](int, int) { return 0; });
        // 123 rows don't divide evenly by 7, so the slices can't all have the same height, yet
        // together they must give the bytes of one full run.
        for (int32_t i = 0; i < 7; ++i) ASSERT_EQ(zul_plix_HDRUtil_edgemap_sobel_partial(d.get(), s.get(), table, i, 7), 0);
        EXPECT_EQ(d.pixels(), want);
    }
}

}  // namespace
