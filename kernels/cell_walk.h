// The cell walk shared by the mask-driven kernels: a frame is tiled by cells
// of S x S pixels anchored at o = (S / 2) & ~1, one mask sample standing at
// the upper-left pixel of each inner cell; a cell is walked in 2 x 2 blocks,
// and every block takes one weight, the bilinear interpolation of the cell's
// four corner samples at the block's lower-right pixel.
//
// Corner table: along an axis of n mask samples, cell index k takes the
// samples (0, 0) for k = -1, (k, k + 1) for 0 <= k <= n - 3 and (n - 2, n - 2)
// from n - 2 on; the last sample of an axis is never read.
//
// Weight of block (i, j) of a cell with corners a (upper left), b (upper
// right), c (lower left), d (lower right), u = 2i + 1, v = 2j + 1:
//   acc = S²a + S·u·(b - a) + S·v·(c - a) + u·v·(a - b - c + d) + S²/2
//   weight = (acc · R) >> 32,  R = floor(2^32 / S²)
// R is truncated, so the weight may be one below the exact quotient when S
// is not a power of two (S = 6 gives 42, 127, 212 for a 0-to-255 ramp).
//
// The three passes of a kernel: cell row -1 (serial), the cell rows 0 to
// n - 3 shared out as strips, then cell rows n - 2 to n (serial). Only the
// inner cells of the strips lie wholly inside the frame; every other cell
// tests each block against the frame.
#ifndef ZUL_PLIX_KERNELS_CELL_WALK_H
#define ZUL_PLIX_KERNELS_CELL_WALK_H

#include <cstddef>
#include <cstdint>

#include "engine/vm.h"

namespace zul_plix {

// The walk's position: the cell, its first block, the mask rows of the cell
// row and the four corner samples of the cell.
struct QuendraCellCursor {
    int32_t cellColumn;
    int32_t cellRow;
    int32_t blockX;  // first pixel column of the current cell
    int32_t blockY;  // first pixel row of the current cell
    const uint8_t* upperRow;
    const uint8_t* lowerRow;
    const uint8_t* upperLeft;
    const uint8_t* upperRight;
    const uint8_t* lowerLeft;
    const uint8_t* lowerRight;
};

// The cells of one frame and its mask.
struct CellGrid {
    int32_t width;   // frame
    int32_t height;
    int32_t maskWidth;
    int32_t maskHeight;
    int32_t cellSize;    // S: the shrink factor with its lowest bit cleared
    int32_t anchor;      // o: half the cell size with its lowest bit cleared
    int32_t cellArea;    // S²
    uint32_t reciprocal; // floor(2^32 / S²), low 32 bits
    const uint8_t* mask;
    int32_t maskPitch;
};

// S, S² and R of a shrink factor.
inline int32_t cellSizeOf(int32_t shrink) { return (shrink >> 1) * 2; }
inline uint32_t cellReciprocal(int32_t cellArea) {
    return cellArea > 0 ? static_cast<uint32_t>((uint64_t{1} << 32) / static_cast<uint64_t>(cellArea)) : 0u;
}

inline CellGrid makeCellGrid(int32_t shrink, int32_t width, int32_t height, int32_t maskWidth, int32_t maskHeight,
                             const uint8_t* mask, int32_t maskPitch) {
    CellGrid g;
    g.width = width;
    g.height = height;
    g.maskWidth = maskWidth;
    g.maskHeight = maskHeight;
    g.cellSize = cellSizeOf(shrink);
    g.anchor = (shrink >> 1) & ~1;
    g.cellArea = g.cellSize * g.cellSize;
    g.reciprocal = cellReciprocal(g.cellArea);
    g.mask = mask;
    g.maskPitch = maskPitch;
    return g;
}

// The sample that the cells from n - 2 on repeat; sample 0 on an axis of a
// single sample.
inline int32_t lastCorner(int32_t n) { return n >= 2 ? n - 2 : 0; }
// The two mask samples of cell index k along an axis of n samples.
inline int32_t cornerFirst(int32_t k, int32_t n) { return k < 0 ? 0 : (k <= n - 3 ? k : lastCorner(n)); }
inline int32_t cornerSecond(int32_t k, int32_t n) { return k < 0 ? 0 : (k <= n - 3 ? k + 1 : lastCorner(n)); }
// The first cell row of the bottom pass: the row after the strips, at least
// the row after the top pass.
inline int32_t bottomPassBegin(int32_t maskHeight) { return lastCorner(maskHeight); }

// The block weight of an accumulated numerator.
inline int32_t cellWeight(int64_t acc, uint32_t reciprocal) {
    return static_cast<int32_t>((static_cast<uint64_t>(acc) * reciprocal) >> 32);
}

// The cell rows of strip i of n: [stripBegin(i), stripBegin(i + 1)) within
// the inner cell rows 0 to maskHeight - 3. Empty strips are still strips.
inline int32_t stripBegin(const CellGrid& g, int32_t i, int32_t n) {
    return partBegin(i, n, bottomPassBegin(g.maskHeight));
}

// What a block of a cell receives: the first input, the second input, or a
// mix of the two with the block's weight.
enum CellBlockKind : int32_t { kCellFirst = 0, kCellSecond = 1, kCellMix = 2 };

// Whether a walk body takes weight rows: a body with kWeightRows true has
// fn.weightRows(), whether it takes them on this walk, and
// fn.weightRun(x, blocks, weights), which treats the `blocks` blocks of the
// current block row from x on as untested blocks, block k with weights[k]:
// 0 for a block of a cell wholly of the first input, 256 for one wholly of
// the second, else the block's mix weight. Only a body whose mix with 0 or
// 256 gives the bytes of the first or the second input may take them. The
// walk hands such a body every block of a block row that lies wholly inside
// the frame (x + 1 < width, y + 1 < height), whatever its cell, in runs of up
// to kWeightRowBlocks blocks after fn.row(y); a last block column at an odd
// width goes to fn.block<true, kCellMix> with its weight so encoded.
template <class Fn, class = void>
struct TakesWeightRows {
    static constexpr bool value = false;
};
template <class Fn>
struct TakesWeightRows<Fn, decltype(void(Fn::kWeightRows))> {
    static constexpr bool value = Fn::kWeightRows;
};

constexpr int32_t kWeightRowBlocks = 512;

// The block weights of `cells` inner cells of one block row from cell i on,
// eight cells a step, for a cell size S = 2^L (L = 1, 2 or 3) whose
// reciprocal is exact: cell i has the corners upper[i], upper[i + 1],
// lower[i], lower[i + 1], its blocks u = 1, 3, .. S - 1 and the row v (odd,
// below S), and each block the weight acc >> 2L (256 for a cell of 255
// throughout), as the walk gives them. Returns the cells done, a multiple of
// eight.
typedef int32_t (*CellWeightsFn)(const uint8_t* upper, const uint8_t* lower, int32_t cells, int32_t log2Cell,
                                 int32_t v, uint16_t* weights);

// The vector form of the active path; null for the portable one.
CellWeightsFn cellWeightsVector();

// The weights of a block row being gathered, from pixel column x on.
struct WeightRow {
    uint16_t weights[kWeightRowBlocks];
    int32_t x;
    int32_t n;
    // Hands the gathered blocks to fn.weightRun; the next start after them.
    template <class Fn>
    void hand(Fn& fn) {
        fn.weightRun(x, n, weights);
        x += 2 * n;
        n = 0;
    }
};

// Appends the blocks of columns [xb, xe) of the cell whose upper-left pixel
// is (x0, y0), along block row y, handing full runs to fn.weightRun.
template <class Fn>
inline void appendCellWeights(WeightRow& r, const CellGrid& g, int32_t x0, int32_t y0, int32_t y, int32_t xb,
                              int32_t xe, int32_t a, int32_t b, int32_t c, int32_t d, Fn& fn) {
    const int64_t s = g.cellSize;
    const int64_t v = y - y0 + 1;
    const bool uniform = a == b && b == c && c == d;
    const uint16_t constant = static_cast<uint16_t>(a == 255 ? 256 : a);
    const int64_t k = static_cast<int64_t>(a) - b - c + d;
    const int64_t step = 2 * (s * (b - a) + v * k);
    int32_t x = xb;
    while (x < xe) {
        if (r.n == kWeightRowBlocks) r.hand(fn);
        const int32_t left = (xe - x + 1) >> 1;
        const int32_t count = left < kWeightRowBlocks - r.n ? left : kWeightRowBlocks - r.n;
        uint16_t* const w = r.weights + r.n;
        if (uniform) {
            for (int32_t i = 0; i < count; ++i) w[i] = constant;
        } else {
            // acc · R, never negative and below 2^64, advanced by step · R
            // (wrapping), gives each weight without a product.
            const int64_t u0 = x - x0 + 1;
            const int64_t acc = s * s * a + s * u0 * (b - a) + s * v * (c - a) + u0 * v * k + ((s * s) >> 1);
            uint64_t scaled = static_cast<uint64_t>(acc) * g.reciprocal;
            const uint64_t scaledStep = static_cast<uint64_t>(step) * g.reciprocal;
            for (int32_t i = 0; i < count; ++i) {
                w[i] = static_cast<uint16_t>(scaled >> 32);
                scaled += scaledStep;
            }
        }
        r.n += count;
        x += 2 * count;
    }
}

// Block row y of the cell row whose upper-left pixel row is y0 and whose
// mask rows are upper and lower, as weight rows (y + 1 < height).
template <class Fn>
inline void walkWeightRow(const CellGrid& g, int32_t y0, int32_t y, const uint8_t* upper, const uint8_t* lower,
                          Fn& fn) {
    const int32_t mw = g.maskWidth;
    // The blocks wholly inside the frame end before `inside`.
    const int32_t inside = g.width - 1;
    WeightRow r;
    r.x = 0;
    r.n = 0;
    auto cell = [&](int32_t x0, int32_t a, int32_t b, int32_t c, int32_t d) {
        const int32_t xb = x0 < 0 ? 0 : x0;
        const int32_t xe = x0 + g.cellSize < inside ? x0 + g.cellSize : inside;
        if (xb < xe) appendCellWeights(r, g, x0, y0, y, xb, xe, a, b, c, d, fn);
    };
    fn.row(y);
    cell(g.anchor - g.cellSize, upper[0], upper[0], lower[0], lower[0]);
    // Inner cells before `whole` have every block inside the frame; for the
    // cell sizes 2, 4 and 8 the vector form gives their weights eight cells
    // at a time.
    const int32_t log2Cell = g.cellSize == 2 ? 1 : (g.cellSize == 4 ? 2 : (g.cellSize == 8 ? 3 : 0));
    const CellWeightsFn vectorWeights = log2Cell != 0 ? cellWeightsVector() : nullptr;
    const int32_t cellBlocks = g.cellSize >> 1;
    const int32_t across = (g.width - g.anchor) / g.cellSize;
    const int32_t whole = across < mw - 2 ? across : mw - 2;
    int32_t cx = 0;
    while (cx < mw - 2) {
        if (vectorWeights != nullptr && whole - cx >= 8) {
            if (kWeightRowBlocks - r.n < 8 * cellBlocks) r.hand(fn);
            const int32_t room = (kWeightRowBlocks - r.n) / cellBlocks;
            const int32_t done = vectorWeights(upper + cx, lower + cx, whole - cx < room ? whole - cx : room, log2Cell,
                                               y - y0 + 1, r.weights + r.n);
            r.n += done * cellBlocks;
            cx += done;
            if (done > 0) continue;
        }
        cell(g.anchor + cx * g.cellSize, upper[cx], upper[cx + 1], lower[cx], lower[cx + 1]);
        ++cx;
    }
    const int32_t k = cx;
    for (; cx <= mw; ++cx) cell(g.anchor + cx * g.cellSize, upper[k], upper[k], lower[k], lower[k]);
    if (r.n > 0) fn.weightRun(r.x, r.n, r.weights);
    // At an odd width, the last block column.
    const int32_t last = r.x + 2 * r.n;
    const int32_t column = last >= g.anchor ? (last - g.anchor) / g.cellSize : -1;
    if (last < g.width && column <= mw) {
        r.x = last;
        r.n = 0;
        // Its cell: the one whose columns hold it.
        const int32_t c = column;
        const int32_t x0 = g.anchor + c * g.cellSize;
        int32_t a, b, cc, d;
        if (c < 0) {
            a = b = upper[0];
            cc = d = lower[0];
        } else if (c <= mw - 3) {
            a = upper[c];
            b = upper[c + 1];
            cc = lower[c];
            d = lower[c + 1];
        } else {
            a = b = upper[lastCorner(mw)];
            cc = d = lower[lastCorner(mw)];
        }
        appendCellWeights(r, g, x0, y0, y, last, last + 1, a, b, cc, d, fn);
        fn.template block<true, kCellMix>(last, r.weights[0]);
    }
}

// Visits the blocks of rows [yb, ye) and columns [xb, xe) of one cell:
// fn.row(y) at each block row, fn.block<kTested, kKind>(x, weight) at each
// block. kRamp: the weight is interpolated, else it is `constant`.
template <bool kTested, int32_t kKind, bool kRamp, class Fn>
inline void cellBlocks(const CellGrid& g, int32_t x0, int32_t y0, int32_t xb, int32_t xe, int32_t yb, int32_t ye,
                       int32_t a, int32_t b, int32_t c, int32_t d, int32_t constant, Fn& fn) {
    const int64_t s = g.cellSize;
    const int64_t k = static_cast<int64_t>(a) - b - c + d;
    const int64_t u0 = xb - x0 + 1;
    for (int32_t y = yb; y < ye; y += 2) {
        fn.row(y);
        if (kRamp) {
            const int64_t v = y - y0 + 1;
            int64_t acc = s * s * a + s * u0 * (b - a) + s * v * (c - a) + u0 * v * k + ((s * s) >> 1);
            const int64_t step = 2 * (s * (b - a) + v * k);
            for (int32_t x = xb; x < xe; x += 2) {
                fn.template block<kTested, kKind>(x, cellWeight(acc, g.reciprocal));
                acc += step;
            }
        } else {
            for (int32_t x = xb; x < xe; x += 2) fn.template block<kTested, kKind>(x, constant);
        }
    }
}

// Block rows [yb, ye) of one cell whose upper-left pixel is (x0, y0). Tested
// cells visit only the blocks whose upper-left pixel lies inside the frame.
template <bool kTested, class Fn>
inline void walkCell(const CellGrid& g, int32_t x0, int32_t y0, int32_t yb, int32_t ye, int32_t a, int32_t b,
                     int32_t c, int32_t d, Fn& fn) {
    int32_t xb = x0, xe = x0 + g.cellSize;
    if (kTested) {
        if (xb < 0) xb = 0;
        if (xe > g.width) xe = g.width;
        if (xb >= xe) return;
    }
    if (a == b && b == c && c == d) {
        if (a == 0) {
            cellBlocks<kTested, kCellFirst, false>(g, x0, y0, xb, xe, yb, ye, a, b, c, d, 0, fn);
        } else if (a == 255) {
            cellBlocks<kTested, kCellSecond, false>(g, x0, y0, xb, xe, yb, ye, a, b, c, d, 255, fn);
        } else {
            cellBlocks<kTested, kCellMix, false>(g, x0, y0, xb, xe, yb, ye, a, b, c, d, a, fn);
        }
    } else {
        cellBlocks<kTested, kCellMix, true>(g, x0, y0, xb, xe, yb, ye, a, b, c, d, 0, fn);
    }
}

// One cell row (-1 to maskHeight) over cell columns -1 to maskWidth, block
// row by block row across all its cells (every block is written from its own
// bytes alone, so the order changes no byte; along the rows it reads and
// writes each row's bytes in order). The inner cells of the inner cell rows
// go untested.
template <class Fn>
inline void walkCellRow(const CellGrid& g, QuendraCellCursor& cur, int32_t row, Fn& fn) {
    const int32_t mw = g.maskWidth;
    const int32_t mh = g.maskHeight;
    cur.cellRow = row;
    cur.upperRow = g.mask + static_cast<ptrdiff_t>(cornerFirst(row, mh)) * g.maskPitch;
    cur.lowerRow = g.mask + static_cast<ptrdiff_t>(cornerSecond(row, mh)) * g.maskPitch;
    const uint8_t* const upper = cur.upperRow;
    const uint8_t* const lower = cur.lowerRow;
    const bool innerRow = row >= 0 && row <= mh - 3;
    const int32_t y0 = g.anchor + row * g.cellSize;
    cur.blockY = y0;
    // Tested or not, a cell row's cells share its rows inside the frame.
    const int32_t yb = y0 < 0 ? 0 : y0;
    const int32_t ye = y0 + g.cellSize > g.height ? g.height : y0 + g.cellSize;
    for (int32_t y = yb; y < ye; y += 2) {
        if constexpr (TakesWeightRows<Fn>::value) {
            if (y + 1 < g.height && fn.weightRows()) {
                walkWeightRow(g, y0, y, upper, lower, fn);
                continue;
            }
        }
        const int32_t next = y + 2 < ye ? y + 2 : ye;
        walkCell<true>(g, g.anchor - g.cellSize, y0, y, next, upper[0], upper[0], lower[0], lower[0], fn);
        int32_t cx = 0;
        for (; cx < mw - 2; ++cx) {
            const int32_t x0 = g.anchor + cx * g.cellSize;
            const int32_t a = upper[cx], b = upper[cx + 1], c = lower[cx], d = lower[cx + 1];
            if (innerRow) {
                walkCell<false>(g, x0, y0, y, next, a, b, c, d, fn);
            } else {
                walkCell<true>(g, x0, y0, y, next, a, b, c, d, fn);
            }
        }
        // From column mw - 2 on, the cells repeat the row's last corner.
        const int32_t k = cx;
        for (; cx <= mw; ++cx) {
            walkCell<true>(g, g.anchor + cx * g.cellSize, y0, y, next, upper[k], upper[k], lower[k], lower[k], fn);
        }
    }
    // Where the walk ends: past the last cell column.
    const int32_t last = mw - 2 > 0 ? mw - 2 : 0;
    cur.upperLeft = cur.upperRight = upper + last;
    cur.lowerLeft = cur.lowerRight = lower + last;
    cur.cellColumn = mw + 1;
    cur.blockX = g.anchor + mw * g.cellSize;
}

// Cell rows [begin, end) in increasing order.
template <class Fn>
inline void walkCellRows(const CellGrid& g, QuendraCellCursor& cur, int32_t begin, int32_t end, Fn& fn) {
    for (int32_t row = begin; row < end; ++row) walkCellRow(g, cur, row, fn);
}

// The serial passes: cell row -1 before the strips, cell rows n - 2 to n after.
template <class Fn>
inline void walkTopPass(const CellGrid& g, QuendraCellCursor& cur, Fn& fn) {
    walkCellRows(g, cur, -1, 0, fn);
}
template <class Fn>
inline void walkBottomPass(const CellGrid& g, QuendraCellCursor& cur, Fn& fn) {
    walkCellRows(g, cur, bottomPassBegin(g.maskHeight), g.maskHeight + 1, fn);
}
// Strip i of n of the inner cell rows.
template <class Fn>
inline void walkStrip(const CellGrid& g, QuendraCellCursor& cur, int32_t i, int32_t n, Fn& fn) {
    walkCellRows(g, cur, stripBegin(g, i, n), stripBegin(g, i + 1, n), fn);
}

}  // namespace zul_plix

#endif
