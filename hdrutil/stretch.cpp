#include "hdrutil/stretch.h"

#include <cstddef>
#include <cstring>

#include "core/result.h"
#include "image/image.h"

namespace {

using zul_plix::Image;
using zul_plix::ParallelExecutor;
using zul_plix::hdrutil::kFormatUint8;
using zul_plix::hdrutil::kStretchMaxFactor;
using zul_plix::hdrutil::RowRange;
using zul_plix::hdrutil::SliceHeader;
namespace res = zul_plix_result;

typedef int32_t (*StretchWorker)(Image* dst, const Image* src, int32_t k, int32_t i, int32_t n);

struct StretchBlock {
    SliceHeader header;
    StretchWorker worker;
    Image* dst;
    const Image* src;
    int32_t k;
};

constexpr uint64_t kHalf48 = uint64_t{1} << 47;

inline uint8_t* rowOf(const Image* img, int32_t y) {
    return img->plane0 + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(img->pitch0);
}

inline int32_t clampIndex(int32_t v, int32_t last) { return v < 0 ? 0 : (v > last ? last : v); }
inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxI(int32_t a, int32_t b) { return a > b ? a : b; }

// Everything a slice needs about the geometry of one enlargement.
struct Geometry {
    int32_t k;
    int32_t c;       // k / 2: offset of cell 0 in dst
    int32_t twoK;
    int32_t evenK;   // 1 when k is even (weights 2t + 1), 0 when odd (2t)
    int32_t W, H;    // dst size
    int32_t w, h;    // src size
    int32_t NI, NJ;  // inner cell columns and rows
    int32_t CI, CJ;  // cells from 0 needed to reach dst's right and bottom edges
    uint64_t R;      // ceil(2^48 / 4k^2)
};

Geometry makeGeometry(const Image* dst, const Image* src, int32_t k) {
    Geometry g;
    g.k = k;
    g.c = k / 2;
    g.twoK = 2 * k;
    g.evenK = (k & 1) == 0 ? 1 : 0;
    g.W = dst->width;
    g.H = dst->height;
    g.w = src->width;
    g.h = src->height;
    // W - c may be negative for a dst narrower than half a cell: no inner cell then.
    g.NI = maxI(0, minI((g.W - g.c) / k, g.w - 1));
    g.NJ = maxI(0, minI((g.H - g.c) / k, g.h - 1));
    g.CI = maxI(0, (g.W - g.c + k - 1) / k);
    g.CJ = maxI(0, (g.H - g.c + k - 1) / k);
    const uint64_t d = 4u * static_cast<uint64_t>(k) * static_cast<uint64_t>(k);
    g.R = (d + (uint64_t{1} << 48) - 1) / d;
    return g;
}

// Numerator V of the four clamped src pixels around the cell, for weights ex, ey.
inline int64_t numerator(int32_t twoK, int32_t ex, int32_t ey, int32_t a, int32_t b, int32_t cc, int32_t d) {
    const int64_t wx = twoK - ex;
    const int64_t wy = twoK - ey;
    return wx * wy * a + ex * wy * b + wx * ey * cc + static_cast<int64_t>(ex) * ey * d;
}

inline uint8_t valueOf(uint64_t R, int64_t V) {
    return static_cast<uint8_t>((static_cast<uint64_t>(V) * R + kHalf48) >> 48);
}

// Cell index and offset of a dst coordinate (the coordinate may lie in cell -1).
inline void cellOf(const Geometry& g, int32_t x, int32_t* cell, int32_t* offset) {
    const int32_t dx = x - g.c;
    const int32_t I = dx >= 0 ? dx / g.k : -1;
    *cell = I;
    *offset = dx - I * g.k;
}

// Writes the pixels of dst columns [x0, x1) and rows [y0, y1) pixel by pixel
// with clamped src indices; the bounds are clipped to dst.
void writeBorderRect(const Geometry& g, Image* dst, const Image* src, int32_t x0, int32_t x1, int32_t y0,
                     int32_t y1) {
    x0 = maxI(x0, 0);
    y0 = maxI(y0, 0);
    x1 = minI(x1, g.W);
    y1 = minI(y1, g.H);
    for (int32_t y = y0; y < y1; ++y) {
        int32_t J, s;
        cellOf(g, y, &J, &s);
        const int32_t ey = 2 * s + g.evenK;
        const uint8_t* r0 = rowOf(src, clampIndex(J, g.h - 1));
        const uint8_t* r1 = rowOf(src, clampIndex(J + 1, g.h - 1));
        uint8_t* out = rowOf(dst, y);
        // The cell and offset of x, stepped along the row.
        int32_t I, t;
        cellOf(g, x0, &I, &t);
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t ex = 2 * t + g.evenK;
            const int32_t i0 = clampIndex(I, g.w - 1);
            const int32_t i1 = clampIndex(I + 1, g.w - 1);
            out[x] = valueOf(g.R, numerator(g.twoK, ex, ey, r0[i0], r0[i1], r1[i0], r1[i1]));
            if (++t == g.k) {
                t = 0;
                ++I;
            }
        }
    }
}

// The border bands: cell rows -1, NJ and NJ + 1 over the whole width, and
// cell columns -1, NI and NI + 1 of the inner cell rows.
void writeBorders(const Geometry& g, Image* dst, const Image* src) {
    const int32_t k = g.k;
    const int32_t c = g.c;
    writeBorderRect(g, dst, src, 0, g.W, c - k, c);
    if (g.NJ < g.CJ) writeBorderRect(g, dst, src, 0, g.W, g.NJ * k + c, g.NJ * k + c + k);
    if (g.NJ + 1 < g.CJ) writeBorderRect(g, dst, src, 0, g.W, (g.NJ + 1) * k + c, (g.NJ + 2) * k + c);
    if (g.NJ > 0) {
        const int32_t y0 = c;
        const int32_t y1 = g.NJ * k + c;
        writeBorderRect(g, dst, src, c - k, c, y0, y1);
        if (g.NI < g.CI) writeBorderRect(g, dst, src, g.NI * k + c, g.NI * k + c + k, y0, y1);
        if (g.NI + 1 < g.CI) writeBorderRect(g, dst, src, (g.NI + 1) * k + c, (g.NI + 2) * k + c, y0, y1);
    }
}

// Inner cell rows [j0, j1) for k = 2: each cell writes its 2 x 2 pixels.
void innerFactor2(const Geometry& g, Image* dst, const Image* src, int32_t j0, int32_t j1) {
    for (int32_t J = j0; J < j1; ++J) {
        const uint8_t* s0 = rowOf(src, J);
        const uint8_t* s1 = rowOf(src, J + 1);
        uint8_t* o0 = rowOf(dst, 2 * J + 1) + 1;
        uint8_t* o1 = rowOf(dst, 2 * J + 2) + 1;
        for (int32_t I = 0; I < g.NI; ++I) {
            const int32_t a = s0[I], b = s0[I + 1], cc = s1[I], d = s1[I + 1];
            o0[2 * I] = static_cast<uint8_t>((9 * a + 3 * b + 3 * cc + d + 8) >> 4);
            o0[2 * I + 1] = static_cast<uint8_t>((3 * a + 9 * b + cc + 3 * d + 8) >> 4);
            o1[2 * I] = static_cast<uint8_t>((3 * a + b + 9 * cc + 3 * d + 8) >> 4);
            o1[2 * I + 1] = static_cast<uint8_t>((a + 3 * b + 3 * cc + 9 * d + 8) >> 4);
        }
    }
}

// Inner cell rows [j0, j1) for any k >= 2: V * R + 2^47 is stepped along each
// cell row by the increment of V times R; bits 48 to 55 are the pixel.
void innerGeneral(const Geometry& g, Image* dst, const Image* src, int32_t j0, int32_t j1) {
    const int32_t k = g.k;
    const int32_t twoK = g.twoK;
    const int32_t ex0 = g.evenK;
    for (int32_t J = j0; J < j1; ++J) {
        const uint8_t* s0 = rowOf(src, J);
        const uint8_t* s1 = rowOf(src, J + 1);
        for (int32_t s = 0; s < k; ++s) {
            const int32_t ey = 2 * s + g.evenK;
            uint8_t* out = rowOf(dst, J * k + g.c + s) + g.c;
            for (int32_t I = 0; I < g.NI; ++I) {
                const int32_t a = s0[I], b = s0[I + 1], cc = s1[I], d = s1[I + 1];
                const int64_t V0 = numerator(twoK, ex0, ey, a, b, cc, d);
                const int64_t dV = 2 * (static_cast<int64_t>(twoK) * (b - a) + static_cast<int64_t>(ey) * (a - b - cc + d));
                uint64_t acc = static_cast<uint64_t>(V0) * g.R + kHalf48;
                const uint64_t step = static_cast<uint64_t>(dV) * g.R;  // wraps for a negative increment
                uint8_t* p = out + static_cast<ptrdiff_t>(I) * k;
                for (int32_t t = 0; t < k; ++t) {
                    p[t] = static_cast<uint8_t>(acc >> 48);
                    acc += step;
                }
            }
        }
    }
}

int32_t stretchTask(void* data) {
    StretchBlock* block = static_cast<StretchBlock*>(data);
    zul_plix::hdrutil::TaskScope scope(block->header.executor);
    return block->worker(block->dst, block->src, block->k, block->header.i, block->header.n);
}

// Checks shared by the driver and the slice entry once the images, the factor
// and the formats are known to be usable: planes, aliasing and src size.
int32_t checkReadable(const Image* dst, const Image* src, int32_t k) {
    if (dst->plane0 == nullptr || src->plane0 == nullptr) return res::kInvalidArgument;
    if (dst == src || dst->plane0 == src->plane0) return res::kInvalidArgument;
    if (dst->width > 0 && dst->height > 0) {
        if (src->width < 1 || src->height < 1) return res::kInvalidArgument;
        // A plain copy reads W bytes of the first H rows of src.
        if (k == 1 && (src->width < dst->width || src->height < dst->height)) return res::kInvalidArgument;
    }
    return res::kOk;
}

}  // namespace

extern "C" {

int32_t zul_plix_HDRUtil_stretchStripe(Image* dst, const Image* src, int32_t k, int32_t i, int32_t n) {
    if (dst->width < 1 || dst->height < 1) return res::kOk;
    if (k == 1) {
        const RowRange rows = zul_plix::hdrutil::nearestSlice(dst->height, i, n);
        for (int32_t y = rows.begin; y < rows.end; ++y)
            std::memcpy(rowOf(dst, y), rowOf(src, y), static_cast<size_t>(dst->width));
        return res::kOk;
    }
    const Geometry g = makeGeometry(dst, src, k);
    if (i == 0) writeBorders(g, dst, src);
    const RowRange cells = zul_plix::hdrutil::nearestSlice(g.NJ, i, n);
    if (cells.begin >= cells.end || g.NI == 0) return res::kOk;
    if (k == 2) {
        innerFactor2(g, dst, src, cells.begin, cells.end);
        return res::kOk;
    }
    const zul_plix::hdrutil::StretchCells inner{src->plane0, static_cast<ptrdiff_t>(src->pitch0), dst->plane0,
                                                static_cast<ptrdiff_t>(dst->pitch0), k, g.NI, cells.begin,
                                                cells.end, g.w};
    if (!zul_plix::hdrutil::stretchCellsVector(inner)) innerGeneral(g, dst, src, cells.begin, cells.end);
    return res::kOk;
}

int32_t zul_plix_HDRUtil_stretch(ParallelExecutor* executor, Image* dst, const Image* src, int32_t k) {
    if (dst == nullptr) return res::kInvalidArgument;
    if (src == nullptr || k < 1 || k > kStretchMaxFactor || dst->format != src->format) return res::kInvalidArgument;
    if (dst->format != kFormatUint8) return res::kUnsupported;
    const int32_t r = checkReadable(dst, src, k);
    if (r != res::kOk) return r;
    StretchBlock block{};
    block.worker = zul_plix_HDRUtil_stretchStripe;
    block.dst = dst;
    block.src = src;
    block.k = k;
    return zul_plix::hdrutil::runClaimedSlices(executor, dst->height, stretchTask, &block);
}

int32_t zul_plix_HDRUtil_stretch_partial(Image* dst, const Image* src, int32_t k, int32_t i, int32_t n) {
    if (dst == nullptr || src == nullptr || k < 1 || k > kStretchMaxFactor || n < 1 || i < 0 || i >= n ||
        dst->format != src->format)
        return res::kInvalidArgument;
    if (dst->format != kFormatUint8) return res::kUnsupported;
    const int32_t r = checkReadable(dst, src, k);
    if (r != res::kOk) return r;
    return zul_plix_HDRUtil_stretchStripe(dst, src, k, i, n);
}

}  // extern "C"
