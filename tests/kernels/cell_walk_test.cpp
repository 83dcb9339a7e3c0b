// The cell walk: block weights of single cells, the corner table, the strip
// rows and the cells each pass visits.
#include <gtest/gtest.h>

#include <vector>

#include "kernels/cell_walk.h"

namespace {

using namespace zul_plix;

// Records the weight and kind of every block a walk visits.
struct Recorder {
    struct Block {
        int32_t x, y, kind, weight;
        bool tested;
    };
    std::vector<Block> blocks;
    int32_t y = 0;
    void row(int32_t rowY) { y = rowY; }
    // The kind and the test flag arrive as template arguments, while y comes from the latest row()
    // call, so a walk has to announce a row before the blocks on it.
    template <bool kTested, int32_t kKind>
    void block(int32_t x, int32_t weight) {
        blocks.push_back({x, y, kKind, weight, kTested});
    }
};

// Corners a and b are the upper pair, c and d the lower. A weight is the bilinear value at the
// centre of its block: with s = 4 and corners 0, 100, 200, 50 the first block lies a quarter of
// the way in on both axes, so (9 x 0 + 3 x 100 + 3 x 200 + 50) / 16 = 59.4 gives 59.
struct CellCase {
    int32_t s, a, b, c, d;
    std::vector<std::vector<int32_t>> weights;  // by block row, then block
};

TEST(CellWalk, WeightsOfSingleCells) {
    const CellCase cases[] = {
        {8, 0, 255, 0, 255, {{32, 96, 159, 223}, {32, 96, 159, 223}, {32, 96, 159, 223}, {32, 96, 159, 223}}},
        {4, 0, 100, 200, 50, {{59, 78}, {128, 84}}},
        {6, 0, 255, 0, 255, {{42, 127, 212}, {42, 127, 212}, {42, 127, 212}}},
        {6, 100, 101, 100, 101, {{100, 100, 101}, {100, 100, 101}, {100, 100, 101}}},
        {6, 10, 13, 10, 13, {{10, 11, 12}, {10, 11, 12}, {10, 11, 12}}},
        {4, 0, 255, 0, 255, {{64, 191}, {64, 191}}},
        {2, 10, 20, 50, 60, {{35}}},
        {4, 255, 255, 255, 254, {{255, 255}, {255, 254}}},
        {4, 128, 128, 128, 128, {{128, 128}, {128, 128}}},
    };
    for (const CellCase& k : cases) {
        const uint8_t mask[4] = {0, 0, 0, 0};
        const CellGrid g = makeCellGrid(k.s, 1000, 1000, 2, 2, mask, 2);
        Recorder rec;
        walkCell<false>(g, 0, 0, 0, g.cellSize, k.a, k.b, k.c, k.d, rec);
        const int32_t half = k.s / 2;
        ASSERT_EQ(rec.blocks.size(), static_cast<size_t>(half * half)) << "s=" << k.s;
        for (int32_t j = 0; j < half; ++j)
            for (int32_t i = 0; i < half; ++i) {
                const auto& b = rec.blocks[static_cast<size_t>(j * half + i)];
                EXPECT_EQ(b.x, 2 * i);
                EXPECT_EQ(b.y, 2 * j);
                EXPECT_EQ(b.weight, k.weights[static_cast<size_t>(j)][static_cast<size_t>(i)])
                    << "s=" << k.s << " corners " << k.a << "," << k.b << "," << k.c << "," << k.d << " block " << i
                    << "," << j;
                // The kind follows from the corners, not from the weight: corners 255, 255, 255,
                // 254 give three blocks of weight 255 that are still of kind 2, and so is a
                // uniform 128.
                EXPECT_EQ(b.kind, k.a == k.b && k.b == k.c && k.c == k.d ? (k.a == 0 ? 0 : (k.a == 255 ? 1 : 2)) : 2);
            }
    }
}

// The only uniform cell in the table above is 128, so the kinds for all 0 and all 255 are reached
// here.
TEST(CellWalk, UniformCellsOfZeroAnd255SelectAnInput) {
    const uint8_t mask[4] = {0, 0, 0, 0};
    const CellGrid g = makeCellGrid(4, 100, 100, 2, 2, mask, 2);
    Recorder zero, full;
    walkCell<false>(g, 0, 0, 0, g.cellSize, 0, 0, 0, 0, zero);
    walkCell<false>(g, 0, 0, 0, g.cellSize, 255, 255, 255, 255, full);
    for (const auto& b : zero.blocks) EXPECT_EQ(b.kind, kCellFirst);
    for (const auto& b : full.blocks) EXPECT_EQ(b.kind, kCellSecond);
}

TEST(CellWalk, CornerTableRepeatsTheSampleBeforeTheLast) {
    // Axis of 5 samples: cells -1 .. 5.
    const int32_t first[] = {0, 0, 1, 2, 3, 3, 3};
    // The last sample is never used as a corner: cell 3 lies between samples 3 and 4 but takes 3
    // on both sides.
    const int32_t second[] = {0, 1, 2, 3, 3, 3, 3};
    for (int32_t k = -1; k <= 5; ++k) {
        EXPECT_EQ(cornerFirst(k, 5), first[k + 1]) << k;
        EXPECT_EQ(cornerSecond(k, 5), second[k + 1]) << k;
    }
    EXPECT_EQ(cornerFirst(0, 2), 0);
    EXPECT_EQ(cornerSecond(3, 2), 0);
}

TEST(CellWalk, StripRows) {
    struct StripCase {
        int32_t mh, n;
        std::vector<int32_t> begins;  // n + 1 bounds
    };
    // The strips share mh - 2 rows. Bound i is i x (mh - 2) / n to nearest with halves up: mh = 12
    // and n = 4 turn 2.5 and 7.5 into 3 and 8. With too few rows some strips are empty, such as
    // the one from 2 to 2 for mh = 5.
    const StripCase cases[] = {
        {10, 1, {0, 8}},          {10, 3, {0, 3, 5, 8}},  {10, 4, {0, 2, 4, 6, 8}},
        {12, 4, {0, 3, 5, 8, 10}}, {5, 4, {0, 1, 2, 2, 3}}, {2, 4, {0, 0, 0, 0, 0}},
        {11, 4, {0, 2, 5, 7, 9}},
    };
    const uint8_t mask[1] = {0};
    for (const StripCase& k : cases) {
        const CellGrid g = makeCellGrid(4, 100, 100, 10, k.mh, mask, 10);
        for (int32_t i = 0; i <= k.n; ++i) EXPECT_EQ(stripBegin(g, i, k.n), k.begins[static_cast<size_t>(i)]);
    }
}

TEST(CellWalk, AnchorAndCellSize) {
    // The anchor is half the cell size lowered to an even number: 6 gives 2, 90 gives 44.
    const int32_t anchors[][2] = {{2, 0}, {4, 2}, {6, 2}, {8, 4}, {10, 4}, {12, 6}, {14, 6}, {16, 8}, {90, 44}};
    const uint8_t mask[1] = {0};
    for (const auto& k : anchors) {
        const CellGrid g = makeCellGrid(k[0], 100, 100, 10, 10, mask, 10);
        EXPECT_EQ(g.anchor, k[1]) << k[0];
        EXPECT_EQ(g.cellSize, k[0]);
        EXPECT_EQ(g.cellArea, k[0] * k[0]);
    }
    // 2^32 / 36 is 119304647.1 and the fraction is dropped, so exact halves end just short and
    // round down at s = 6 (42.5 gives 42 above).
    EXPECT_EQ(cellReciprocal(36), 119304647u);
}

// The passes together visit every block of the frame once; only inner cells
// of inner cell rows go untested, and those lie inside the frame.
TEST(CellWalk, PassesCoverTheFrameOnce) {
    const int32_t sizes[][3] = {{4, 20, 20}, {4, 21, 19}, {6, 37, 25}, {2, 9, 7}, {8, 33, 40}};
    for (const auto& k : sizes) {
        const int32_t s = k[0], w = k[1], h = k[2];
        const int32_t mw = (w + s - 1) / s, mh = (h + s - 1) / s;
        std::vector<uint8_t> mask(static_cast<size_t>(mw) * mh, 7);
        const CellGrid g = makeCellGrid(s, w, h, mw, mh, mask.data(), mw);
        std::vector<int32_t> seen(static_cast<size_t>(w) * h, 0);
        Recorder rec;
        // One cursor goes through all the passes, in the order top, strips, bottom.
        QuendraCellCursor cur{};
        walkTopPass(g, cur, rec);
        for (int32_t i = 0; i < 3; ++i) walkStrip(g, cur, i, 3, rec);
        walkBottomPass(g, cur, rec);
        for (const auto& b : rec.blocks) {
            ASSERT_TRUE(b.x >= 0 && b.x < w && b.y >= 0 && b.y < h) << b.x << "," << b.y;
            // An untested block must have all four pixels in the frame. A tested one may overhang:
            // at width 21 the block at x = 20 has no second column.
            if (!b.tested) {
                EXPECT_TRUE(b.x + 1 < w && b.y + 1 < h);
            }
            ++seen[static_cast<size_t>(b.y) * w + b.x];
        }
        // Blocks start on even pixels, so a count of 0 here is a gap and a count of 2 an overlap.
        for (int32_t y = 0; y < h; y += 2)
            for (int32_t x = 0; x < w; x += 2) EXPECT_EQ(seen[static_cast<size_t>(y) * w + x], 1) << x << "," << y;
    }
}

}  // namespace
