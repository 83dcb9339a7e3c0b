#include "hdrutil/affine_bayer.h"

#include <cstddef>
#include <cstring>

#include "core/result.h"
#include "image/image.h"

namespace zul_plix {
namespace hdrutil {

namespace {

namespace R = zul_plix_result;

inline bool isBayer8Format(int32_t f) { return f >= kImageFormat_BAYER8_RGGB && f <= kImageFormat_BAYER8_BGGR; }

inline int64_t clampTo(int64_t v, int64_t lo, int64_t hi) {
    if (v < lo) v = lo;
    return v > hi ? hi : v;  // the upper bound wins for frames of 2 rows
}

// Source sites of one destination cell: the nearest cell (r, c) and the
// nearest cell of the green lattice (gr, gc), in pixels.
struct CellSites {
    int32_t r, c, gr, gc;
};

inline CellSites sitesOf(int64_t x, int64_t y, int32_t w, int32_t h) {
    const int64_t u = (x + y + 16384) >> 15;
    const int64_t v = (x - y + 16384) >> 15;
    CellSites s;
    s.r = static_cast<int32_t>(clampTo(2 * ((y + 16384) >> 15), 0, h - 2));
    s.c = static_cast<int32_t>(clampTo(2 * ((x + 16384) >> 15), 0, w - 2));
    s.gr = static_cast<int32_t>(clampTo(u - v, 2, h - 2));
    s.gc = static_cast<int32_t>(clampTo(u + v, 0, w - 2));
    return s;
}

// Visits the cells of `rowPairs` destination row pairs, the first standing
// for frame row sourceRow0, with the source sites of each: visit(pair, cell,
// sites). Positions are in cell units (half pixels) with 15 fraction bits,
// kept in 64 bits so that no model overflows them.
template <class Visit>
void walkCells(const Mvec6F32* model, int32_t w, int32_t h, int32_t sourceRow0, int32_t rowPairs, Visit&& visit) {
    const int64_t m0 = model->m[0], m1 = model->m[1], m2 = model->m[2];
    const int64_t m3 = model->m[3], m4 = model->m[4], m5 = model->m[5];
    const int64_t row = 2 * static_cast<int64_t>(sourceRow0) + 1;
    int64_t rowX = (row * m1 + m0 + 2 * m2 + 1) >> 2;
    int64_t rowY = (row * m4 + m3 + 2 * m5 + 1) >> 2;
    const int32_t cells = w / 2;
    for (int32_t k = 0; k < rowPairs; ++k) {
        int64_t x = rowX, y = rowY;
        for (int32_t i = 0; i < cells; ++i) {
            if (!visit(k, i, sitesOf(x, y, w, h))) return;
            x += m0;
            y += m3;
        }
        rowX += m1;
        rowY += m4;
    }
}

// The one body of both row workers. greenFirst: green on the even diagonal.
template <bool greenFirst>
int32_t warpRows(Image* dst, const Image* src, const Mvec6F32* model, int32_t y0, int32_t y1, int32_t sourceRow0) {
    const uint8_t* s = src->plane0;
    const ptrdiff_t sp = src->pitch0;
    const ptrdiff_t dp = dst->pitch0;
    auto at = [s, sp](int32_t y, int32_t x) { return s[static_cast<ptrdiff_t>(y) * sp + x]; };
    uint8_t* const d = dst->plane0;
    const int32_t rowPairs = y1 > y0 ? (y1 - y0 + 1) / 2 : 0;
    walkCells(model, src->width, src->height, sourceRow0, rowPairs, [&](int32_t k, int32_t i, const CellSites& c) {
        uint8_t* d0 = d + static_cast<ptrdiff_t>(y0 + 2 * k) * dp + 2 * i;
        uint8_t* d1 = d0 + dp;
        if (greenFirst) {
            d0[0] = at(c.gr, c.gc);
            d0[1] = at(c.r, c.c + 1);
            d1[0] = at(c.r + 1, c.c);
            d1[1] = at(c.gr + 1, c.gc + 1);
        } else {
            d0[0] = at(c.r, c.c);
            d0[1] = at(c.gr, c.gc + 1);
            d1[0] = at(c.gr + 1, c.gc);
            d1[1] = at(c.r + 1, c.c + 1);
        }
        return true;
    });
    return 0;
}

// True when the cells of the slice from frame row sourceRow0, `rows` rows,
// read no source row above `firstUnwritten`.
bool sliceReadsFrom(const Image* src, const Mvec6F32* model, int32_t sourceRow0, int32_t rows,
                    int32_t firstUnwritten) {
    bool safe = true;
    walkCells(model, src->width, src->height, sourceRow0, rows / 2, [&](int32_t, int32_t, const CellSites& c) {
        safe = c.r >= firstUnwritten && c.gr >= firstUnwritten;
        return safe;
    });
    return safe;
}

// dst rows [dstRow, dstRow + rows) = temp rows from tempRow.
void copyRows(Image* dst, int32_t dstRow, const Image* temp, int32_t tempRow, int32_t rows) {
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(dst->plane0 + static_cast<ptrdiff_t>(dstRow + y) * dst->pitch0,
                    temp->plane0 + static_cast<ptrdiff_t>(tempRow + y) * temp->pitch0,
                    static_cast<size_t>(dst->width));
    }
}

// In place: slices of s rows (s even) through a temporary of two slices, or
// through one of the whole frame when the slice schedule would read rows it
// has already written back.
int32_t warpInPlace(ParallelExecutor* executor, Image* frame, const Image* src, const Mvec6F32* model, int32_t s,
                    Image* temp) {
    const int32_t w = frame->width, h = frame->height;
    const int32_t count = (h + s - 1) / s;
    bool slices = true;
    // While slice i is warped, slices 0 .. i-2 are already back in the frame.
    for (int32_t i = 2; i < count && slices; ++i) {
        const int32_t first = i * s < h - s ? i * s : h - s;
        slices = sliceReadsFrom(src, model, first, s, (i - 1) * s);
    }
    if (!slices) {
        int32_t r = zul_plix_Image_init(temp, w, h, nullptr, frame->format);
        if (r != 0) return r;
        r = affineTransform(executor, temp, src, model, 0, h, 0);
        if (r != 0) return r;
        copyRows(frame, 0, temp, 0, h);
        return 0;
    }
    int32_t r = zul_plix_Image_init(temp, w, 2 * s, nullptr, frame->format);
    if (r != 0) return r;
    // Slice j went to temporary rows from s·(j mod 2), warped from frame row
    // min(j·s, h - s); frame rows j·s .. min((j + 1)·s, h) take it back.
    auto transfer = [&](int32_t j) {
        const int32_t first = j * s < h - s ? j * s : h - s;
        const int32_t end = (j + 1) * s < h ? (j + 1) * s : h;
        copyRows(frame, j * s, temp, s * (j % 2) + j * s - first, end - j * s);
    };
    for (int32_t i = 0; i < count; ++i) {
        const int32_t first = i * s < h - s ? i * s : h - s;
        r = affineTransform(executor, temp, src, model, s * (i % 2), s * (i % 2) + s, first);
        if (r != 0) return r;
        if (i > 0) transfer(i - 1);
    }
    transfer(count - 1);
    return 0;
}

}  // namespace

int32_t affineTransformBayerRB(Image* dst, const Image* src, const Mvec6F32* model, int32_t y0, int32_t y1,
                               int32_t sourceRow0) {
    return warpRows<false>(dst, src, model, y0, y1, sourceRow0);
}

int32_t affineTransformBayerG(Image* dst, const Image* src, const Mvec6F32* model, int32_t y0, int32_t y1,
                              int32_t sourceRow0) {
    return warpRows<true>(dst, src, model, y0, y1, sourceRow0);
}

int32_t affineTransformTask(void* p) {
    const auto* b = static_cast<const AffineBayerTaskBlock*>(p);
    return b->worker(b->dst, b->src, b->model, b->y0, b->y1, b->sourceRow0);
}

int32_t affineTransform(ParallelExecutor* executor, Image* dst, const Image* src, const Mvec6F32* model, int32_t y0,
                        int32_t y1, int32_t sourceRow0) {
    if (src == nullptr || !isBayer8Format(src->format)) return R::kUnsupported;
    const AffineBayerWorker worker =
        (src->format == kImageFormat_BAYER8_RGGB || src->format == kImageFormat_BAYER8_BGGR) ? affineTransformBayerRB
                                                                                             : affineTransformBayerG;
    if (runsInline(executor, dst->height)) return worker(dst, src, model, y0, y1, sourceRow0);
    const ExecutorCalls* calls = executorCalls();
    int32_t n = calls->getNumberOfWorkers(executor);
    if (n < 1) n = 1;
    const int64_t rows = static_cast<int64_t>(y1) - y0;
    auto offset = [&](int32_t k) { return static_cast<int32_t>(((n >> 1) + k * rows) / n); };
    AffineBayerTaskBlock block{worker, dst, src, model, 0, 0, 0};
    for (int32_t k = 0; k < n; ++k) {
        block.y0 = (offset(k) + y0) & ~1;
        block.y1 = (offset(k + 1) + y0) & ~1;
        block.sourceRow0 = (offset(k) + sourceRow0) & ~1;
        const int32_t r = calls->fork(executor, affineTransformTask, &block, static_cast<int32_t>(sizeof block));
        if (r != 0) {
            // The parts already forked use the caller's images and model.
            return R::orResult(r, calls->join(executor));
        }
    }
    return calls->join(executor);
}

}  // namespace hdrutil
}  // namespace zul_plix

using zul_plix::Image;
using zul_plix::Mvec6F32;

extern "C" ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_affineTransform(zul_plix::ParallelExecutor* executor, Image* dst,
                                                                    const Image* src, const Mvec6F32* model,
                                                                    zul_plix::Heap2* arena) {
    namespace R = zul_plix_result;
    using namespace zul_plix::hdrutil;
    if (dst == nullptr || src == nullptr || model == nullptr) return R::kInvalidArgument;
    const int32_t w = src->width, h = src->height;
    if (dst->width != w || dst->height != h || dst->format != src->format || (w & 1) != 0 || (h & 1) != 0) {
        return R::kUnsupported;
    }
    if (dst->plane0 == nullptr || src->plane0 == nullptr) return R::kInvalidState;
    if (!isBayer8Format(src->format)) return R::kUnsupported;
    if (dst != src && dst->plane0 != src->plane0) return affineTransform(executor, dst, src, model, 0, h, 0);

    int32_t s = static_cast<int32_t>((125 * static_cast<int64_t>(h) + 500) / 1000);
    if (s < 1) return R::kInvalidArgument;
    s += s & 1;  // whole row pairs per slice
    Image temp;
    int32_t r = zul_plix_construct_Image(&temp, arena);
    if (r != 0) return r;
    r = warpInPlace(executor, dst, src, model, s, &temp);
    return R::orResult(r, zul_plix_Image_init(&temp, 0, 0, nullptr, kFormatNone));
}
