#include "hdrutil/warp.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "core/heap2.h"
#include "core/result.h"
#include "core/simd.h"
#include "hdrutil/warp_simd.h"
#include "image/image.h"

namespace {

namespace R = zul_plix_result;
using zul_plix::HDRUtilMvec;
using zul_plix::HDRUtilMvecMapper;
using zul_plix::Image;
using zul_plix::ParallelExecutor;
using zul_plix::TransformImageArgs;
using zul_plix::TransformImageKernel;
using zul_plix::hdrutil::WarpBlockRun;
using namespace zul_plix::hdrutil;

constexpr int32_t kHalfPixel = 16384;  // 1/32768 pixel units
constexpr int32_t kMaxShift = 15;      // the cross term divides by 2^(2·shift)

inline int32_t clampI(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int32_t evenUp(int32_t w) { return w + (w & 1); }

// Wrapping 32-bit arithmetic, done in unsigned.
inline int32_t wadd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wsub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wmul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// v / 2^sh rounded to the nearest integer, ties to the even result.
inline int32_t divPow2HalfEven(int32_t v, int32_t sh) {
    const int64_t q = static_cast<int64_t>(v) >> sh;  // floor
    const int64_t rem = static_cast<int64_t>(v) - q * (static_cast<int64_t>(1) << sh);
    const int64_t half = static_cast<int64_t>(1) << (sh - 1);
    const int64_t r = (rem > half || (rem == half && (q & 1) != 0)) ? q + 1 : q;
    return static_cast<int32_t>(r);
}

// One channel of a frame as a grid of samples: sample (x, y) is the byte at
// base + y·pitch + x·stride.
struct SampleView {
    const uint8_t* base;
    int32_t pitch;
    int32_t stride;
    int32_t cols;
    int32_t rows;
};

// The same channel of the image being written, with what bounds its rows.
struct WriteView {
    uint8_t* base;
    int32_t pitch;
    int32_t stride;
    int32_t offset;    // of the channel's first byte in a row
    int32_t rowBytes;  // bytes of a row in the layout
    int32_t rows;      // rows of the plane
    uint8_t* at(int32_t x, int32_t y) const {
        return base + static_cast<ptrdiff_t>(y) * pitch + static_cast<ptrdiff_t>(x) * stride;
    }
    int32_t innerCols;  // writable samples of every row but the last
    int32_t lastCols;   // and of the last
    // Samples of row y that may be written without reaching the next row.
    int32_t writable(int32_t y) const { return y == rows - 1 ? lastCols : innerCols; }
    void countWritable() {
        auto colsOf = [&](int32_t bytes) { return bytes > offset ? (bytes - offset - 1) / stride + 1 : 0; };
        innerCols = colsOf((pitch >= rowBytes || pitch <= 0) ? rowBytes : pitch);
        lastCols = colsOf(rowBytes);
    }
};

enum class Layout { kYuyv, kUyvy, kSemi422, kPlanar420, kSemi420 };

struct FrameViews {
    SampleView luma;
    SampleView chroma[2];
};
struct DstViews {
    WriteView luma;
    WriteView chroma[2];
};

inline bool halfChromaRows(Layout l) { return l == Layout::kPlanar420 || l == Layout::kSemi420; }

// Offsets and strides of the luma and the two chroma channels per layout.
struct ChannelPlan {
    int32_t plane;
    int32_t offset;
    int32_t stride;
};
void plansOf(Layout l, ChannelPlan plans[3]) {
    switch (l) {
        case Layout::kYuyv: plans[0] = {0, 0, 2}; plans[1] = {0, 1, 4}; plans[2] = {0, 3, 4}; break;
        case Layout::kUyvy: plans[0] = {0, 1, 2}; plans[1] = {0, 0, 4}; plans[2] = {0, 2, 4}; break;
        case Layout::kSemi422:
        case Layout::kSemi420: plans[0] = {0, 0, 1}; plans[1] = {1, 0, 2}; plans[2] = {1, 1, 2}; break;
        case Layout::kPlanar420: plans[0] = {0, 0, 1}; plans[1] = {1, 0, 1}; plans[2] = {2, 0, 1}; break;
    }
}
uint8_t* planeOf(const Image* img, int32_t p) { return p == 0 ? img->plane0 : (p == 1 ? img->plane1 : img->plane2); }
int32_t pitchOf(const Image* img, int32_t p) { return p == 0 ? img->pitch0 : (p == 1 ? img->pitch1 : img->pitch2); }

// Bytes of a row of plane p in the layout, for width w.
int32_t rowBytesOf(Layout l, int32_t p, int32_t w) {
    if (l == Layout::kYuyv || l == Layout::kUyvy) return w + evenUp(w);
    if (p == 0) return w;
    return l == Layout::kPlanar420 ? (w + 1) >> 1 : evenUp(w);
}
int32_t planeRowsOf(Layout l, int32_t p, int32_t h) { return (p != 0 && halfChromaRows(l)) ? (h + 1) >> 1 : h; }

FrameViews frameViews(Layout l, const Image* img) {
    ChannelPlan plans[3];
    plansOf(l, plans);
    const int32_t w = img->width;
    const int32_t h = img->height;
    FrameViews v;
    SampleView* views[3] = {&v.luma, &v.chroma[0], &v.chroma[1]};
    for (int32_t c = 0; c < 3; ++c) {
        const ChannelPlan& pl = plans[c];
        // A channel has the samples whose byte lies in the layout's row (the
        // second chroma byte of an odd last pixel of a packed row does not).
        const int32_t inRow = (rowBytesOf(l, pl.plane, w) - pl.offset - 1) / pl.stride + 1;
        const int32_t samples = c == 0 ? w : (w + 1) >> 1;
        *views[c] = SampleView{planeOf(img, pl.plane) + pl.offset, pitchOf(img, pl.plane), pl.stride,
                               samples < inRow ? samples : inRow, c == 0 ? h : planeRowsOf(l, 1, h)};
    }
    return v;
}
DstViews dstViews(Layout l, Image* img) {
    ChannelPlan plans[3];
    plansOf(l, plans);
    DstViews v;
    WriteView* views[3] = {&v.luma, &v.chroma[0], &v.chroma[1]};
    for (int32_t c = 0; c < 3; ++c) {
        const ChannelPlan& pl = plans[c];
        *views[c] = WriteView{planeOf(img, pl.plane) + pl.offset, pitchOf(img, pl.plane), pl.stride, pl.offset,
                              rowBytesOf(l, pl.plane, img->width), planeRowsOf(l, pl.plane, img->height), 0, 0};
        views[c]->countWritable();
    }
    return v;
}

// Bilinear sample at integer part (ix, iy) with fractions fx, fy in 1/16;
// every tap index is kept inside the channel.
inline uint8_t bilinear(const SampleView& v, int32_t ix, int32_t iy, uint32_t fx, uint32_t fy) {
    const int32_t x0 = clampI(ix, 0, v.cols - 1);
    const int32_t x1 = clampI(ix + 1, 0, v.cols - 1);
    const int32_t y0 = clampI(iy, 0, v.rows - 1);
    const int32_t y1 = clampI(iy + 1, 0, v.rows - 1);
    const uint8_t* r0 = v.base + static_cast<ptrdiff_t>(y0) * v.pitch;
    const uint8_t* r1 = v.base + static_cast<ptrdiff_t>(y1) * v.pitch;
    const uint32_t gx = 16u - fx;
    const uint32_t gy = 16u - fy;
    uint32_t sum = 128u + gx * gy * r0[x0 * v.stride];
    if (fx != 0) sum += fx * gy * r0[x1 * v.stride];
    if (fy != 0) {
        sum += gx * fy * r1[x0 * v.stride];
        if (fx != 0) sum += fx * fy * r1[x1 * v.stride];
    }
    return static_cast<uint8_t>(sum >> 8);
}

// Values of one grid cell, in 1/32768 pixel: the sample position of its first
// row pair's top-left pixel, the change per row, per column, and of the
// change per column per row.
struct Cell {
    int32_t x0, y0;
    int32_t dxr, dyr;
    int32_t dxc, dyc;
    int32_t crx, cry;
    bool inside;
    int32_t colBegin, colEnd;  // columns of the cell in the frame
};

// Walks the cells of frame rows frameRow .. frameRow + rows - 1, band by band;
// calls visit.band(cells, cell count, first frame row, row count) for each
// band.
template <class Visit>
int32_t walkCells(const TransformImageArgs* args, int32_t frameRow, int32_t rows, Visit& visit) {
    const Image* src = args->src;
    const int32_t w = src->width;
    const int32_t h = src->height;
    const int32_t s = args->shift;
    const int32_t g = 1 << s;
    const int32_t points = ((w + g - 1) >> s) + 1;
    const int32_t gy0 = frameRow >> s;
    const int32_t gridRows = ((frameRow + rows + g - 1) >> s) - gy0 + 1;
    const int64_t xMax = static_cast<int64_t>(w - 2) * 32768 + kHalfPixel;
    const int64_t yMax = static_cast<int64_t>(h - 2) * 32768 + kHalfPixel;

    // Two grid rows of (x, y) pairs, the band's top and bottom, and the
    // band's cells.
    const int64_t gridBytes = static_cast<int64_t>(points) * 4 * static_cast<int64_t>(sizeof(int32_t));
    const int64_t bytes = gridBytes + static_cast<int64_t>(points - 1) * static_cast<int64_t>(sizeof(Cell));
    if (bytes > 0x7fffffff) return R::kOutOfMemory;
    int32_t* grid = static_cast<int32_t*>(zul_plix_Heap2_malloc(args->arena, static_cast<int32_t>(bytes)));
    if (grid == nullptr) return R::kOutOfMemory;
    static_assert(alignof(Cell) <= alignof(int32_t), "the cells follow the grid's words");
    Cell* cells = reinterpret_cast<Cell*>(grid + 4 * points);
    auto computeRow = [&](int32_t* out, int32_t gridRow) {
        const int32_t y = 2 * (gridRow << s) + 1;
        for (int32_t k = 0; k < points; ++k) args->mapper(args->model, &out[2 * k], &out[2 * k + 1], 1 + 2 * g * k, y);
    };
    computeRow(grid, gy0);
    for (int32_t t = 0; t + 1 < gridRows; ++t) {
        const int32_t* top = grid + 2 * points * (t & 1);
        int32_t* bottom = grid + 2 * points * ((t + 1) & 1);
        computeRow(bottom, gy0 + t + 1);
        const int32_t bandTop = (gy0 + t) << s;
        const int32_t bandStart = bandTop > frameRow ? bandTop : frameRow;
        const int32_t bandEnd = (bandTop + g < frameRow + rows) ? bandTop + g : frameRow + rows;
        if (bandStart >= bandEnd) continue;
        const int32_t off = bandStart - bandTop;
        for (int32_t k = 0; k + 1 < points; ++k) {
            const int32_t tlx = top[2 * k], tly = top[2 * k + 1];
            const int32_t trx = top[2 * k + 2], try_ = top[2 * k + 3];
            const int32_t blx = bottom[2 * k], bly = bottom[2 * k + 1];
            const int32_t brx = bottom[2 * k + 2], bry = bottom[2 * k + 3];
            Cell& c = *new (cells + k) Cell;
            c.dxr = divPow2HalfEven(wsub(blx, tlx), s);
            c.dyr = divPow2HalfEven(wsub(bly, tly), s);
            c.dxc = divPow2HalfEven(wsub(trx, tlx), s);
            c.dyc = divPow2HalfEven(wsub(try_, tly), s);
            c.crx = divPow2HalfEven(wadd(wsub(wsub(brx, blx), trx), tlx), 2 * s);
            c.cry = divPow2HalfEven(wadd(wsub(wsub(bry, bly), try_), tly), 2 * s);
            c.x0 = wadd(wsub(tlx, kHalfPixel), wmul(off, c.dxr));
            c.y0 = wadd(wsub(tly, kHalfPixel), wmul(off, c.dyr));
            c.dxc = wadd(c.dxc, wmul(off, c.crx));
            c.dyc = wadd(c.dyc, wmul(off, c.cry));
            c.inside = tlx >= kHalfPixel && blx >= kHalfPixel && trx <= xMax && brx <= xMax && tly >= kHalfPixel &&
                       try_ >= kHalfPixel && bly <= yMax && bry <= yMax;
            c.colBegin = k << s;
            c.colEnd = (c.colBegin + g < w) ? c.colBegin + g : w;
        }
        visit.band(cells, points - 1, bandStart, bandEnd - bandStart);
    }
    zul_plix_Heap2_free(args->arena, grid);
    return 0;
}

typedef int32_t (*WarpBlocks)(const WarpBlockRun&);

// The vector body of the active path; none for the portable one.
WarpBlocks vectorBlocks() {
    if (zul_plix::simd::useAvx2()) return zul_plix::hdrutil::warpBlocksAvx2;
    if (zul_plix::simd::useSse2()) return zul_plix::hdrutil::warpBlocksSse2;
    if (zul_plix::simd::useNeon()) return zul_plix::hdrutil::warpBlocksNeon;
    return nullptr;
}

// Blocks of a row along which every position keeps clear of the borders.
struct RowPair {
    int32_t colBegin;  // column of the first block
    int32_t blocks;
    int32_t px, py, stepX, stepY;
    int32_t r, cr;  // destination luma and chroma rows
    int32_t lumaCols0, lumaCols1;
    int32_t cw[2][2];  // writable chroma samples [row][channel]
};

inline int64_t floorDiv(int64_t a, int64_t d) { return a >= 0 ? a / d : -((-a + d - 1) / d); }  // d > 0
inline int64_t ceilDiv(int64_t a, int64_t d) { return -floorDiv(-a, d); }

// Narrows the blocks [*first, *end) to those whose position p + i · step
// lies in [lo, hi].
void clipLinear(int64_t p, int64_t step, int64_t lo, int64_t hi, int64_t* first, int64_t* end) {
    if (step == 0) {
        if (p < lo || p > hi) *end = *first;
        return;
    }
    int64_t a, b;
    if (step > 0) {
        a = ceilDiv(lo - p, step);
        b = floorDiv(hi - p, step) + 1;
    } else {
        a = ceilDiv(p - hi, -step);
        b = floorDiv(p - lo, -step) + 1;
    }
    if (a > *first) *first = a;
    if (b < *end) *end = b;
}

// The blocks of the row pair the vector body may take: a multiple of its
// group from block *first on (0 when none), all of them writable, and all
// their taps, as the body reads them, inside their channels, so that no
// clamp of the sampling rule changes a position or a tap. The blocks before
// and after stay with the portable body.
int32_t vectorSpan(const FrameViews& in, bool half, const RowPair& p, int32_t* first) {
    const int32_t k0 = p.colBegin >> 1;
    int32_t n = p.blocks;
    const int32_t lumaLimit = (p.lumaCols0 < p.lumaCols1 ? p.lumaCols0 : p.lumaCols1) - p.colBegin;
    n = lumaLimit / 2 < n ? lumaLimit / 2 : n;
    for (int32_t row = 0; row < (half ? 1 : 2); ++row)
        for (int32_t ch = 0; ch < 2; ++ch) n = p.cw[row][ch] - k0 < n ? p.cw[row][ch] - k0 : n;
    if (n < kWarpVectorBlocks) return 0;
    // The positions are linear along the row as long as they do not wrap.
    const int64_t lastX = static_cast<int64_t>(p.px) + static_cast<int64_t>(n - 1) * p.stepX;
    const int64_t lastY = static_cast<int64_t>(p.py) + static_cast<int64_t>(n - 1) * p.stepY;
    if (lastX < INT32_MIN || lastX > INT32_MAX || lastY < INT32_MIN || lastY > INT32_MAX) return 0;
    // Luma: three taps (a word of four with stride 1) on three rows; chroma:
    // two taps of both channels, on two chroma rows or three rows.
    const int32_t lumaReach = in.luma.stride == 1 ? 3 : 2;
    const int32_t chromaCols = in.chroma[0].cols < in.chroma[1].cols ? in.chroma[0].cols : in.chroma[1].cols;
    const int32_t chromaRows = in.chroma[0].rows < in.chroma[1].rows ? in.chroma[0].rows : in.chroma[1].rows;
    int64_t ixMax = in.luma.cols - 1 - lumaReach;
    if (2 * static_cast<int64_t>(chromaCols) - 3 < ixMax) ixMax = 2 * static_cast<int64_t>(chromaCols) - 3;
    int64_t iyMax = in.luma.rows - 3;
    const int64_t chromaIyMax = half ? 2 * static_cast<int64_t>(chromaRows) - 3 : chromaRows - 3;
    if (chromaIyMax < iyMax) iyMax = chromaIyMax;
    if (ixMax < 0 || iyMax < 0) return 0;
    const int64_t xHi = ixMax * 32768 + 32767, yHi = iyMax * 32768 + 32767;
    int64_t a = 0, b = n;
    // Positions are linear: when both ends are inside, all are.
    const bool xInside = p.px >= 0 && p.px <= xHi && lastX >= 0 && lastX <= xHi;
    const bool yInside = p.py >= 0 && p.py <= yHi && lastY >= 0 && lastY <= yHi;
    if (!xInside) clipLinear(p.px, p.stepX, 0, xHi, &a, &b);
    if (!yInside) clipLinear(p.py, p.stepY, 0, yHi, &a, &b);
    int64_t m = b - a;
    m -= m % kWarpVectorBlocks;
    if (m <= 0) return 0;
    *first = static_cast<int32_t>(a);
    return static_cast<int32_t>(m);
}

// Samples the 2 x 2 blocks of the cells into the image being written.
struct SampleVisit {
    Layout layout;
    FrameViews in;
    DstViews out;
    int32_t w, h;
    int32_t rowShift;  // destination row - frame row
    int32_t dstEnd;    // rows of the slice end here in the destination
    WarpBlocks vector;  // null: the portable body only

    // Hands the blocks of the row pair, all of them within the vector body's
    // span, to it; returns how many it took.
    int32_t vectorBlocksOf(const RowPair& p) const {
        const int32_t n = p.blocks;
        WarpBlockRun run;
        run.luma = in.luma.base;
        run.lumaPitch = in.luma.pitch;
        run.lumaStride = in.luma.stride;
        for (int32_t ch = 0; ch < 2; ++ch) {
            run.chroma[ch] = in.chroma[ch].base;
            run.chromaPitch[ch] = in.chroma[ch].pitch;
        }
        run.chromaStride = in.chroma[0].stride;
        run.lumaCols = in.luma.cols;
        run.chromaCols = in.chroma[0].cols < in.chroma[1].cols ? in.chroma[0].cols : in.chroma[1].cols;
        run.half = halfChromaRows(layout);
        run.px = p.px;
        run.py = p.py;
        run.stepX = p.stepX;
        run.stepY = p.stepY;
        run.blocks = n;
        run.lumaOut[0] = out.luma.at(p.colBegin, p.r);
        run.lumaOut[1] = out.luma.at(p.colBegin, p.r + 1);
        run.lumaOutStride = out.luma.stride;
        const int32_t k0 = p.colBegin >> 1;
        for (int32_t row = 0; row < 2; ++row)
            for (int32_t ch = 0; ch < 2; ++ch)
                run.chromaOut[row][ch] = (row == 0 || !run.half) ? out.chroma[ch].at(k0, p.cr + row) : nullptr;
        run.chromaOutStride = out.chroma[0].stride;
        return vector(run);
    }

    // The cells of a band row pair by row pair, so that the source and the
    // destination are both read and written along their rows.
    void band(const Cell* cells, int32_t count, int32_t firstRow, int32_t rows) {
        const bool half = halfChromaRows(layout);
        const int32_t ixMax = w - 2 > 0 ? w - 2 : 0;
        const int32_t iyMax = h - 2 > 0 ? h - 2 : 0;
        for (int32_t q = 0; q < rows; q += 2) {
            const int32_t r = firstRow + q + rowShift;  // destination row of the pair
            const bool second = r + 1 < dstEnd;
            uint8_t* l0 = out.luma.at(0, r);
            uint8_t* l1 = second ? out.luma.at(0, r + 1) : nullptr;
            const int32_t cr = half ? r >> 1 : r;
            const int32_t cw0 = out.chroma[0].writable(cr), cw1 = out.chroma[1].writable(cr);
            const int32_t cw0b = (!half && second) ? out.chroma[0].writable(cr + 1) : 0;
            const int32_t cw1b = (!half && second) ? out.chroma[1].writable(cr + 1) : 0;
            // A packed row of odd width holds the luma byte of a missing last
            // pixel; it is sampled like the block's second pixel.
            const int32_t lumaCols0 = out.luma.writable(r);
            const int32_t lumaCols1 = second ? out.luma.writable(r + 1) : 0;
            for (int32_t cell = 0; cell < count; ++cell) {
                const Cell& c = cells[cell];
                // The cell's values at row pair q/2 (each row pair adds twice the
                // row changes, wrapping).
                int32_t px = wadd(c.x0, wmul(q, c.dxr)), py = wadd(c.y0, wmul(q, c.dyr));
                const int32_t stepX = wmul(2, wadd(c.dxc, wmul(q, c.crx)));
                const int32_t stepY = wmul(2, wadd(c.dyc, wmul(q, c.cry)));
                int32_t col = c.colBegin;
                // The portable body for the blocks up to column `end`.
                auto portableTo = [&](int32_t end) {
                    for (; col < end; col += 2) {
                        int32_t ix = px >> 15;
                        int32_t iy = py >> 15;
                        const uint32_t fx = static_cast<uint32_t>(px >> 11) & 15u;
                        const uint32_t fy = static_cast<uint32_t>(py >> 11) & 15u;
                        const uint32_t fxc = (static_cast<uint32_t>(px) & 0xFFFFu) >> 12;
                        const uint32_t fyc = (static_cast<uint32_t>(py) & 0xFFFFu) >> 12;
                        if (!c.inside) {
                            ix = clampI(ix, 0, ixMax);
                            iy = clampI(iy, 0, iyMax);
                        }
                        const int32_t ls = out.luma.stride;
                        l0[col * ls] = bilinear(in.luma, ix, iy, fx, fy);
                        if (col + 1 < lumaCols0) l0[(col + 1) * ls] = bilinear(in.luma, ix + 1, iy, fx, fy);
                        if (second) {
                            l1[col * ls] = bilinear(in.luma, ix, iy + 1, fx, fy);
                            if (col + 1 < lumaCols1) l1[(col + 1) * ls] = bilinear(in.luma, ix + 1, iy + 1, fx, fy);
                        }
                        const int32_t cx = ix >> 1;
                        const int32_t k = col >> 1;
                        if (half) {
                            const int32_t cy = iy >> 1;
                            if (k < cw0) *out.chroma[0].at(k, cr) = bilinear(in.chroma[0], cx, cy, fxc, fyc);
                            if (k < cw1) *out.chroma[1].at(k, cr) = bilinear(in.chroma[1], cx, cy, fxc, fyc);
                        } else {
                            if (k < cw0) *out.chroma[0].at(k, cr) = bilinear(in.chroma[0], cx, iy, fxc, fy);
                            if (k < cw1) *out.chroma[1].at(k, cr) = bilinear(in.chroma[1], cx, iy, fxc, fy);
                            if (k < cw0b) *out.chroma[0].at(k, cr + 1) = bilinear(in.chroma[0], cx, iy + 1, fxc, fy);
                            if (k < cw1b) *out.chroma[1].at(k, cr + 1) = bilinear(in.chroma[1], cx, iy + 1, fxc, fy);
                        }
                        px = wadd(px, stepX);
                        py = wadd(py, stepY);
                    }
                };
                if (vector != nullptr && second) {
                    const RowPair pair{c.colBegin, (c.colEnd - c.colBegin + 1) >> 1, px, py, stepX, stepY, r, cr,
                                       lumaCols0, lumaCols1, {{cw0, cw1}, {cw0b, cw1b}}};
                    int32_t first = 0;
                    const int32_t n = vectorSpan(in, half, pair, &first);
                    if (n > 0) {
                        if (first > 0) portableTo(c.colBegin + 2 * first);
                        RowPair span = pair;
                        span.colBegin = col;
                        span.blocks = n;
                        span.px = px;
                        span.py = py;
                        const int32_t done = vectorBlocksOf(span);
                        col += 2 * done;
                        px = wadd(px, wmul(done, stepX));
                        py = wadd(py, wmul(done, stepY));
                    }
                }
                if (col < c.colEnd) portableTo(c.colEnd);
            }
        }
    }
};

int32_t warpKernel(Layout layout, const TransformImageArgs* args, int32_t dstRow, int32_t frameRow, int32_t rows) {
    if (rows <= 0) return 0;
    SampleVisit v;
    v.layout = layout;
    v.in = frameViews(layout, args->src);
    v.out = dstViews(layout, args->dst);
    v.w = args->src->width;
    v.h = args->src->height;
    v.rowShift = dstRow - frameRow;
    v.dstEnd = dstRow + rows;
    v.vector = vectorBlocks();
    return walkCells(args, frameRow, rows, v);
}

// Whether the stripe schedule with stripes of `stripe` rows can warp the
// frame in place: when stripe j is warped, the stripes j - 1, j and j + 1
// still hold the source, so every row pair of stripe j must read only there.
struct StripeCheckVisit {
    Layout layout;
    int32_t h;
    int32_t stripe;
    bool safe = true;

    void band(const Cell* cells, int32_t count, int32_t firstRow, int32_t rows) {
        for (int32_t k = 0; k < count && safe; ++k) (*this)(cells[k], firstRow, rows);
    }
    void operator()(const Cell& c, int32_t firstRow, int32_t rows) {
        if (!safe) return;
        const int32_t blocks = (c.colEnd - c.colBegin + 1) >> 1;
        int64_t y0 = c.y0, dyc = c.dyc;
        const int32_t iyMax = h - 2 > 0 ? h - 2 : 0;
        for (int32_t q = 0; q < rows; q += 2) {
            // The positions of a row pair are linear along it: the ends bound them.
            const int64_t first = static_cast<int32_t>(y0);
            const int64_t last = first + 2 * static_cast<int64_t>(blocks - 1) * static_cast<int32_t>(dyc);
            if (last < INT32_MIN || last > INT32_MAX) {
                safe = false;  // the kernel's positions would wrap around
                return;
            }
            int64_t lo = (first < last ? first : last) >> 15;
            int64_t hi = (first < last ? last : first) >> 15;
            if (!c.inside) {
                lo = lo < 0 ? 0 : (lo > iyMax ? iyMax : lo);
                hi = hi < 0 ? 0 : (hi > iyMax ? iyMax : hi);
            }
            // Luma taps reach two rows down, 4:2:0 chroma one luma row up and
            // three down, and four with the byte of the next chroma row that
            // an odd width's last pair reads in the image model's layout.
            lo -= 1;
            hi += 4;
            if (lo < 0) lo = 0;
            if (hi > h - 1) hi = h - 1;
            const int32_t row = firstRow + q;
            const int32_t j = row / stripe;
            const int64_t okLo = static_cast<int64_t>(j - 1) * stripe;
            const int64_t okHi = static_cast<int64_t>(j + 2) * stripe - 1;
            if (lo < okLo || hi > okHi) {
                safe = false;
                return;
            }
            y0 = wadd(static_cast<int32_t>(y0), wmul(2, c.dyr));
            dyc = wadd(static_cast<int32_t>(dyc), wmul(2, c.cry));
        }
    }
};

Layout layoutOf(int32_t format, bool* known) {
    *known = true;
    switch (format) {
        case kFormatYuv422Yuyv: case kFormatYuv422Yvyu: return Layout::kYuyv;
        case kFormatYuv422Vyuy: case kFormatYuv422Uyvy: return Layout::kUyvy;
        case kFormatYuv422SemiPlanar: case kFormatYvu422SemiPlanar: return Layout::kSemi422;
        case kFormatYuv420Planar: return Layout::kPlanar420;
        case kFormatYuv420SemiPlanar: case kFormatYvu420SemiPlanar: return Layout::kSemi420;
        default: *known = false; return Layout::kYuyv;
    }
}

TransformImageKernel kernelOf(Layout l) {
    switch (l) {
        case Layout::kYuyv: return zul_plix_HDRUtil_transformImageStripe_yuyv;
        case Layout::kUyvy: return zul_plix_HDRUtil_transformImageStripe_uyvy;
        case Layout::kSemi422: return zul_plix_HDRUtil_transformImageStripe_yuv422s;
        case Layout::kPlanar420: return zul_plix_HDRUtil_transformImageStripe_yuv420p;
        case Layout::kSemi420: return zul_plix_HDRUtil_transformImageStripe_yuv420s;
    }
    return nullptr;
}

// Gives img its own rows of the frame's layout, pitches the layout's row
// bytes (no row overlaps the next, also at odd widths).
int32_t initScratch(Image* img, Layout l, int32_t format, int32_t w, int32_t rows) {
    intptr_t arg[6] = {0, 0, 0, 0, 0, 0};
    const int32_t planes = zul_plix::imagePlaneCount(format);
    for (int32_t p = 0; p < planes; ++p) arg[planes + p] = rowBytesOf(l, p, w);
    return zul_plix_Image_initWithPitch(img, w, rows, arg, format);
}

// Copies frame rows from srcRow of src to dstRow of dst (both even, or the
// copy is of whole frames), chroma rows with them, each row written up to
// what its pitch allows.
void copyRows(Layout l, Image* dst, int32_t dstRow, const Image* src, int32_t srcRow, int32_t rows) {
    const int32_t planes = zul_plix::imagePlaneCount(dst->format);
    const int32_t w = dst->width;
    for (int32_t p = 0; p < planes; ++p) {
        const bool half = p != 0 && halfChromaRows(l);
        const int32_t d0 = half ? dstRow >> 1 : dstRow;
        const int32_t s0 = half ? srcRow >> 1 : srcRow;
        const int32_t n = half ? (rows + 1) >> 1 : rows;
        const int32_t rowBytes = rowBytesOf(l, p, w);
        const int32_t dstRows = planeRowsOf(l, p, dst->height);
        const int32_t dp = pitchOf(dst, p), sp = pitchOf(src, p);
        for (int32_t y = 0; y < n; ++y) {
            const int32_t dy = d0 + y;
            const int32_t bytes = (dy == dstRows - 1 || dp >= rowBytes || dp <= 0) ? rowBytes : dp;
            std::memcpy(planeOf(dst, p) + static_cast<ptrdiff_t>(dy) * dp,
                        planeOf(src, p) + static_cast<ptrdiff_t>(s0 + y) * sp, static_cast<size_t>(bytes));
        }
    }
}

struct RowTaskBlock {
    ParallelExecutor* executor;
    TransformImageKernel kernel;
    const TransformImageArgs* args;
    int32_t dstRow;
    int32_t frameRow;
    int32_t rows;
};

// Stripe j and temporary slot of step i of the in-place schedule: even steps
// take stripes from the top (slots 0, 1), odd steps from the bottom (3, 2).
void stripeOfStep(int32_t i, int32_t count, int32_t* j, int32_t* slot) {
    if ((i & 1) == 0) {
        *j = i / 2;
        *slot = *j % 2;
    } else {
        const int32_t m = (i - 1) / 2;
        *j = count - 1 - m;
        *slot = 3 - m % 2;
    }
}

// One step of the in-place schedule: the write-back of the stripe warped four
// steps before (backRows rows from temporary slot backSlot to frame row
// backRow) and the warp of the next stripe (rows rows of frame row frameRow
// into slot `slot`). Both use the same slot when both run, and no warp reads
// the rows written back (the stripe check): each slice writes back its own
// rows of the slot, then warps into them, so that the slices run side by side.
struct StripeStep {
    ParallelExecutor* executor;
    Layout layout;
    TransformImageKernel kernel;
    const TransformImageArgs* args;
    Image* frame;
    Image* temp;
    int32_t stripe;
    int32_t backSlot, backRow, backRows;
    int32_t slot, frameRow, rows;
};

// Slot rows [begin, end) of the step.
int32_t stripeStepPart(const StripeStep& st, int32_t begin, int32_t end) {
    const int32_t backEnd = end < st.backRows ? end : st.backRows;
    if (begin < backEnd) {
        copyRows(st.layout, st.frame, st.backRow + begin, st.temp, st.backSlot * st.stripe + begin, backEnd - begin);
    }
    const int32_t warpEnd = end < st.rows ? end : st.rows;
    if (begin < warpEnd) return st.kernel(st.args, st.slot * st.stripe + begin, st.frameRow + begin, warpEnd - begin);
    return 0;
}

struct StripeTaskBlock {
    const StripeStep* step;
    int32_t begin, end;
};

int32_t stripeStepTask(void* p) {
    StripeTaskBlock* blk = static_cast<StripeTaskBlock*>(p);
    TaskScope scope(blk->step->executor);
    return stripeStepPart(*blk->step, blk->begin, blk->end);
}

int32_t runStripeStep(const StripeStep& st) {
    const int32_t rows = st.rows > st.backRows ? st.rows : st.backRows;
    if (rows <= 0) return 0;
    if (runsInline(st.executor, st.temp->height)) return stripeStepPart(st, 0, rows);
    const int32_t n = sliceCount(st.executor);
    const int32_t pairs = (rows + 1) / 2;
    const int32_t slice = 2 * ((pairs + n - 1) / n);
    const ExecutorCalls* calls = executorCalls();
    StripeTaskBlock blk{&st, 0, 0};
    for (int32_t start = 0; start < rows; start += slice) {
        blk.begin = start;
        blk.end = (rows - start < slice) ? rows : start + slice;
        const int32_t r = calls->fork(st.executor, stripeStepTask, &blk, static_cast<int32_t>(sizeof(blk)));
        if (r != 0) return R::orResult(r, calls->join(st.executor));
    }
    return calls->join(st.executor);
}

int32_t warpInPlace(Layout layout, TransformImageKernel kernel, TransformImageArgs* args, Image* frame, Image* temp) {
    const int32_t w = frame->width;
    const int32_t h = frame->height;
    const int32_t n = runsInline(args->executor, h) ? 1 : sliceCount(args->executor);
    const int64_t b16 = zul_plix_Image_getSize(16, 16, frame->format, 0);
    const int64_t budget = (9 * static_cast<int64_t>(h) * 256) / (10 * b16);
    int64_t stripe = 2 * static_cast<int64_t>(n) * (budget / (8 * static_cast<int64_t>(n)));
    if (stripe == 0) stripe = 2 * (budget / 8);
    const int32_t s = static_cast<int32_t>(stripe);

    bool stripes = s > 0;
    if (stripes) {
        StripeCheckVisit check;
        check.layout = layout;
        check.h = h;
        check.stripe = s;
        const int32_t r = walkCells(args, 0, h, check);
        if (r != 0) return r;
        stripes = check.safe;
    }
    if (!stripes) {
        // Through a temporary of the whole frame.
        int32_t r = initScratch(temp, layout, frame->format, w, h);
        if (r != 0) return r;
        args->dst = temp;
        r = zul_plix_HDRUtil_transformImageRows(kernel, args, 0, 0, h);
        if (r != 0) return r;
        copyRows(layout, frame, 0, temp, 0, h);
        return 0;
    }
    int32_t r = initScratch(temp, layout, frame->format, w, 4 * s);
    if (r != 0) return r;
    args->dst = temp;
    const int32_t count = (h + s - 1) / s;
    StripeStep step{args->executor, layout, kernel, args, frame, temp, s, 0, 0, 0, 0, 0, 0};
    for (int32_t i = 0; i < count + 4; ++i) {
        step.backRows = step.rows = 0;
        if (i >= 4) {
            int32_t j;
            stripeOfStep(i - 4, count, &j, &step.backSlot);
            step.backRow = j * s;
            step.backRows = (h - j * s < s) ? h - j * s : s;
        }
        if (i < count) {
            int32_t j;
            stripeOfStep(i, count, &j, &step.slot);
            step.frameRow = j * s;
            step.rows = (h - j * s < s) ? h - j * s : s;
        }
        r = runStripeStep(step);
        if (r != 0) return r;
    }
    return 0;
}

// A slice of the rows of an out-of-place run: row pairs, so that every
// slice starts on a chroma row of 4:2:0 frames.
struct ClaimedRowsBlock {
    SliceHeader header;
    TransformImageKernel kernel;
    const TransformImageArgs* args;
    int32_t dstRow, frameRow, rows;  // the whole run's rows
};

int32_t claimedRowsTask(void* p) {
    const auto* blk = static_cast<const ClaimedRowsBlock*>(p);
    TaskScope scope(blk->header.executor);
    const RowRange pairs = nearestSlice((blk->rows + 1) / 2, blk->header.i, blk->header.n);
    const int32_t begin = 2 * pairs.begin;
    const int32_t end = 2 * pairs.end < blk->rows ? 2 * pairs.end : blk->rows;
    if (begin >= end) return 0;
    return blk->kernel(blk->args, blk->dstRow + begin, blk->frameRow + begin, end - begin);
}

}  // namespace

extern "C" {

int32_t zul_plix_HDRUtil_transformImageStripe_yuyv(const TransformImageArgs* args, int32_t dstRow, int32_t frameRow,
                                                   int32_t rows) {
    return warpKernel(Layout::kYuyv, args, dstRow, frameRow, rows);
}
int32_t zul_plix_HDRUtil_transformImageStripe_uyvy(const TransformImageArgs* args, int32_t dstRow, int32_t frameRow,
                                                   int32_t rows) {
    return warpKernel(Layout::kUyvy, args, dstRow, frameRow, rows);
}
int32_t zul_plix_HDRUtil_transformImageStripe_yuv422s(const TransformImageArgs* args, int32_t dstRow,
                                                      int32_t frameRow, int32_t rows) {
    return warpKernel(Layout::kSemi422, args, dstRow, frameRow, rows);
}
int32_t zul_plix_HDRUtil_transformImageStripe_yuv420p(const TransformImageArgs* args, int32_t dstRow,
                                                      int32_t frameRow, int32_t rows) {
    return warpKernel(Layout::kPlanar420, args, dstRow, frameRow, rows);
}
int32_t zul_plix_HDRUtil_transformImageStripe_yuv420s(const TransformImageArgs* args, int32_t dstRow,
                                                      int32_t frameRow, int32_t rows) {
    return warpKernel(Layout::kSemi420, args, dstRow, frameRow, rows);
}

int32_t zul_plix_HDRUtil_transformImageTask(void* p) {
    RowTaskBlock* blk = static_cast<RowTaskBlock*>(p);
    TaskScope scope(blk->executor);
    return blk->kernel(blk->args, blk->dstRow, blk->frameRow, blk->rows);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_transformImageRows(TransformImageKernel kernel,
                                                            const TransformImageArgs* args, int32_t dstRow,
                                                            int32_t frameRow, int32_t rows) {
    if (kernel == nullptr || args == nullptr) return R::kInvalidArgument;
    if (rows <= 0) return 0;
    ParallelExecutor* executor = args->executor;
    if (runsInline(executor, args->dst->height)) return kernel(args, dstRow, frameRow, rows);
    // The rows are cut into row pairs and taken by the threads as they come
    // free: the time of a row depends on how many of its cells lie inside
    // the frame.
    ClaimedRowsBlock blk{SliceHeader{}, kernel, args, dstRow, frameRow, rows};
    return runClaimedSlices(executor, (rows + 1) / 2 * 2, claimedRowsTask, &blk);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_transformImage(ParallelExecutor* executor, Image* dst, const Image* src,
                                                        HDRUtilMvecMapper mapper, const HDRUtilMvec* model,
                                                        int32_t shift, zul_plix::Heap2* arena) {
    if (dst == nullptr || src == nullptr) return R::kInvalidArgument;
    if (dst->width != src->width || dst->height != src->height || dst->format != src->format) {
        return R::kInvalidArgument;
    }
    if (!zul_plix_HDRUtil_isValidImage(dst) || !zul_plix_HDRUtil_isValidImage(src)) return R::kInvalidArgument;
    bool known = false;
    const Layout layout = layoutOf(dst->format, &known);
    if (!known) return R::kUnsupported;
    if (mapper == nullptr || shift < 1 || shift > kMaxShift) return R::kInvalidArgument;
    // A 2 x 2 block needs two columns and two rows of source.
    if (dst->width < 2 || dst->height < 2) return R::kInvalidArgument;
    const TransformImageKernel kernel = kernelOf(layout);

    Image temp;
    int32_t r = zul_plix_construct_Image(&temp, arena);
    if (r != 0) return r;
    TransformImageArgs* args =
        static_cast<TransformImageArgs*>(zul_plix_Heap2_malloc(arena, static_cast<int32_t>(sizeof(TransformImageArgs))));
    if (args == nullptr) {
        return R::orResult(R::kOutOfMemory, zul_plix_Image_init(&temp, 0, 0, nullptr, kFormatNone));
    }
    *args = TransformImageArgs{executor, dst, src, mapper, model, shift, arena};
    const bool inPlace = dst == src || dst->plane0 == src->plane0;
    if (inPlace) {
        r = warpInPlace(layout, kernel, args, dst, &temp);
    } else {
        r = zul_plix_HDRUtil_transformImageRows(kernel, args, 0, 0, dst->height);
    }
    r = R::orResult(r, zul_plix_Image_init(&temp, 0, 0, nullptr, kFormatNone));
    zul_plix_Heap2_free(arena, args);
    return r;
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_transformImageByMvec(ParallelExecutor* executor, Image* dst,
                                                              const Image* src, const HDRUtilMvec* record,
                                                              int32_t shift, zul_plix::Heap2* arena) {
    if (record == nullptr) return R::kInvalidArgument;
    if (record->mapper == nullptr) return R::kInvalidState;
    return zul_plix_HDRUtil_transformImage(executor, dst, src, record->mapper, record, shift, arena);
}

}  // extern "C"
