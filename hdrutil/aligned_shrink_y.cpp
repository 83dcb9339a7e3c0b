/*
 * Shrinks the luma of a source rectangle, or the greens of a Bayer one, by a whole ratio into an
 * 8-bit plane, estimating each block from a few samples near its corners instead of averaging it
 * in full. zul_plix_HDRUtil_alignedShrinkY checks the geometry, picks a stripe worker from the
 * source format and hands one filled block to runSlices; alignedTask unpacks that block and the
 * worker computes the destination rows of slice i of n. The workers trust the sizes they are
 * given, so those checks must come first. With a transform, the luma workers instead read a 2 x 2
 * neighbourhood at the mapped block origin. A separate search finds a ratio that meets a pixel
 * budget.
 */
#include "hdrutil/aligned_shrink_y.h"

#include <cstddef>

#include "core/result.h"
#include "hdrutil/shrink_rect.h"
#include "image/image.h"

namespace {

using zul_plix::Image;
using zul_plix::ParallelExecutor;
using zul_plix::hdrutil::kFormatUint8;
using zul_plix::hdrutil::RowRange;
using zul_plix::hdrutil::rowOf;
using zul_plix::hdrutil::ShrinkRect;
using zul_plix::hdrutil::shrinkBlocks;
using zul_plix::hdrutil::shrinkMapped;
using zul_plix::hdrutil::shrinkRectOf;
using zul_plix::hdrutil::SliceHeader;
namespace res = zul_plix_result;

typedef int32_t (*AlignedWorker)(Image* dst, const Image* src, const int32_t* rect, int32_t ratio,
                                 const int32_t* transform, const uint8_t* table, int32_t i, int32_t n);

// Holds pointers rather than copies, so both images, the rectangle, the transform and the table
// have to stay alive while slices run.
struct AlignedBlock {
    SliceHeader header;
    AlignedWorker worker;
    Image* dst;
    const Image* src;
    const int32_t* rect;
    int32_t ratio;
    const int32_t* transform;
    const uint8_t* table;
};

// Far corner of a block: origin + span, but not past `last`.
inline int32_t farCorner(int32_t origin, int32_t span, int32_t last) {
    // Added in 64 bits so that an origin near INT32_MAX cannot overflow. A short last block shows
    // the cap: origin 8, span 3 and last 9 give 9, not 11.
    const int64_t v = static_cast<int64_t>(origin) + span;
    return v < last ? static_cast<int32_t>(v) : last;
}

// a·x + b·y + c modulo 2^32. The unsigned detour gives large coefficients a defined wrapped
// result, where signed overflow would be undefined.
inline int32_t wrapMulAdd(int32_t a, int32_t x, int32_t b, int32_t y, int32_t c) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(x) +
                                static_cast<uint32_t>(b) * static_cast<uint32_t>(y) + static_cast<uint32_t>(c));
}

// Divides by 32768 rounding down, without shifting a negative value: -1 gives -1 and -32769 gives
// -2. Truncation towards zero would instead fold the points just left of 0 onto pixel 0.
inline int32_t shiftRight15(int32_t v) { return v >= 0 ? (v >> 15) : ~((~v) >> 15); }

// Luma sample layouts: byte offset + step * x within a row.
struct PlanarLuma {
    static constexpr ptrdiff_t kOffset = 0;
    static constexpr ptrdiff_t kStep = 1;
};
struct YuyvLuma {
    static constexpr ptrdiff_t kOffset = 0;
    static constexpr ptrdiff_t kStep = 2;
};
// Luma sits on the odd bytes here: x = 3 is byte 7, against byte 6 in the YUYV layout.
struct UyvyLuma {
    static constexpr ptrdiff_t kOffset = 1;
    static constexpr ptrdiff_t kStep = 2;
};

template <class Layout>
inline uint32_t sample(const uint8_t* row, int32_t x) {
    return row[Layout::kOffset + Layout::kStep * static_cast<ptrdiff_t>(x)];
}

// Without a transform an output pixel is the rounded mean of the four corner pixels of its k x k
// block; the pixels between them are never read. At k = 1 the corners coincide and (4v + 2) >> 2
// gives back v, so only the table can change the value.
template <class Layout>
int32_t lumaStripe(Image* dst, const Image* src, const int32_t* rect, int32_t k, const int32_t* transform,
                   const uint8_t* table, int32_t i, int32_t n) {
    const RowRange rows = zul_plix::hdrutil::nearestSlice(dst->height, i, n);
    const ShrinkRect r = shrinkRectOf(src, rect);
    const int32_t w = dst->width;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        uint8_t* out = rowOf(dst, y);
        const int32_t Y0 = r.y0 + k * y;
        if (transform == nullptr) {
            const uint8_t* top = rowOf(src, Y0);
            const uint8_t* bottom = rowOf(src, farCorner(Y0, k - 1, r.y1 - 1));
            for (int32_t x = 0; x < w; ++x) {
                const int32_t X0 = r.x0 + k * x;
                const int32_t X1 = farCorner(X0, k - 1, r.x1 - 1);
                // The + 2 rounds to nearest: 10, 11, 12 and 14 sum to 47, and 49 >> 2 is 12.
                const uint32_t v = (sample<Layout>(top, X0) + sample<Layout>(top, X1) + sample<Layout>(bottom, X0) +
                                    sample<Layout>(bottom, X1) + 2) >> 2;
                out[x] = shrinkMapped(table, v);
            }
        } else {
            // Two rows of three coefficients with 15 fraction bits, the offsets c and f included:
            // a = 32768 with b = c = 0 leaves the column unchanged.
            const int32_t a = transform[0], b = transform[1], c = transform[2];
            const int32_t d = transform[3], e = transform[4], f = transform[5];
            for (int32_t x = 0; x < w; ++x) {
                const int32_t X0 = r.x0 + k * x;
                // Only the block's origin is mapped. The four samples are then adjacent pixels
                // whatever the ratio, unlike the corners above, which spread with k.
                int32_t ix = shiftRight15(wrapMulAdd(a, X0, b, Y0, c));
                int32_t iy = shiftRight15(wrapMulAdd(d, X0, e, Y0, f));
                if (ix < 0) ix = 0;
                if (iy < 0) iy = 0;
                // Leaves room for the neighbour at ix + 1: with r.x1 = 100 the largest ix is 98,
                // and columns 98 and 99 are read. The entry point insists on at least 2 columns
                // and 2 rows, so this cannot push the index below 0.
                if (ix >= r.x1 - 1) ix = r.x1 - 2;
                if (iy >= r.y1 - 1) iy = r.y1 - 2;
                const uint8_t* r0 = rowOf(src, iy);
                const uint8_t* r1 = rowOf(src, iy + 1);
                const uint32_t v = (sample<Layout>(r0, ix) + sample<Layout>(r0, ix + 1) + sample<Layout>(r1, ix) +
                                    sample<Layout>(r1, ix + 1) + 2) >> 2;
                out[x] = shrinkMapped(table, v);
            }
        }
    }
    return res::kOk;
}

// Bayer green positions inside a 2 x 2 cell whose top-left pixel is (cx, cy).
struct GreensOnAntiDiagonal {  // RGGB, BGGR: (cx + 1, cy) and (cx, cy + 1)
    static uint32_t greens(const uint8_t* top, const uint8_t* bottom, int32_t cx) { return top[cx + 1] + bottom[cx]; }
};
struct GreensOnDiagonal {  // GRBG, GBRG: (cx, cy) and (cx + 1, cy + 1)
    static uint32_t greens(const uint8_t* top, const uint8_t* bottom, int32_t cx) { return top[cx] + bottom[cx + 1]; }
};

// Averages eight greens, two from each of the 2 x 2 cells at the corners of the k x k block. At k
// = 2 the four cells are one and the same, and the result is the rounded mean of its two greens.
template <class Pattern>
int32_t bayerStripe(Image* dst, const Image* src, const int32_t* rect, int32_t k, const int32_t* transform,
                    const uint8_t* table, int32_t i, int32_t n) {
    // An odd ratio would start every second block in the middle of a cell (k = 3 puts block 1 at
    // column 3), where the green positions hold red or blue. alignedShrinkY does not test for
    // this, so the refusal has to stay here.
    if (transform != nullptr || (k & 1) != 0) return res::kUnsupported;
    const RowRange rows = zul_plix::hdrutil::nearestSlice(dst->height, i, n);
    const ShrinkRect r = shrinkRectOf(src, rect);
    const int32_t w = dst->width;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        uint8_t* out = rowOf(dst, y);
        const int32_t Y0 = r.y0 + k * y;
        // k - 2 is the offset of the block's last whole cell, and the cap is the rectangle's last
        // cell. With k = 4 and 10 rows from row 0, the block at row 8 gets Y1 = 8, so row Y1 + 1 =
        // 9 is still inside.
        const int32_t Y1 = farCorner(Y0, k - 2, r.y1 - 2);
        const uint8_t* t0 = rowOf(src, Y0);
        const uint8_t* b0 = rowOf(src, Y0 + 1);
        const uint8_t* t1 = rowOf(src, Y1);
        const uint8_t* b1 = rowOf(src, Y1 + 1);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t X0 = r.x0 + k * x;
            const int32_t X1 = farCorner(X0, k - 2, r.x1 - 2);
            const uint32_t sum = Pattern::greens(t0, b0, X0) + Pattern::greens(t0, b0, X1) +
                                 Pattern::greens(t1, b1, X0) + Pattern::greens(t1, b1, X1);
            // Eight samples reach at most 2040, and (2040 + 4) >> 3 is 255, so the mean always
            // fits the 8-bit range.
            out[x] = shrinkMapped(table, (sum + 4) >> 3);
        }
    }
    return res::kOk;
}

bool isBayer(int32_t format) { return format >= 36 && format <= 39; }

// Returns null for a format with no worker, which alignedShrinkY turns into kUnsupported.
AlignedWorker workerFor(int32_t format) {
    switch (format) {
        case 23: case 24: case 25: case 26: case 27: case 28: case 35: case 56:
            return zul_plix_HDRUtil_alignedShrinkYStripe_planar;
        case 15: case 16:
            return zul_plix_HDRUtil_alignedShrinkYStripe_yuv422i_yuyv;
        case 19: case 20:
            return zul_plix_HDRUtil_alignedShrinkYStripe_yuv422i_uyvy;
        // 36 and 39 differ only in which of red and blue comes first; their greens lie at the same
        // places, so one worker serves both. The same holds for 37 and 38.
        case 36: case 39:
            return zul_plix_HDRUtil_alignedShrinkYStripe_bayer8_rggb;
        case 37: case 38:
            return zul_plix_HDRUtil_alignedShrinkYStripe_bayer8_grbg;
        default:
            return nullptr;
    }
}

// The scope is a named local so that it lives until the worker has returned.
int32_t alignedTask(void* data) {
    AlignedBlock* b = static_cast<AlignedBlock*>(data);
    zul_plix::hdrutil::TaskScope scope(b->header.executor);
    return b->worker(b->dst, b->src, b->rect, b->ratio, b->transform, b->table, b->header.i, b->header.n);
}

}  // namespace

extern "C" {

// This and the four stripe functions below make no checks of images, rectangle or sizes; a direct
// caller must meet the conditions alignedShrinkY verifies.
int32_t zul_plix_HDRUtil_alignedShrinkYStripe_planar(Image* dst, const Image* src, const int32_t* rect, int32_t ratio,
                                                     const int32_t* transform, const uint8_t* table, int32_t i,
                                                     int32_t n) {
    return lumaStripe<PlanarLuma>(dst, src, rect, ratio, transform, table, i, n);
}
int32_t zul_plix_HDRUtil_alignedShrinkYStripe_yuv422i_yuyv(Image* dst, const Image* src, const int32_t* rect,
                                                           int32_t ratio, const int32_t* transform,
                                                           const uint8_t* table, int32_t i, int32_t n) {
    return lumaStripe<YuyvLuma>(dst, src, rect, ratio, transform, table, i, n);
}
int32_t zul_plix_HDRUtil_alignedShrinkYStripe_yuv422i_uyvy(Image* dst, const Image* src, const int32_t* rect,
                                                           int32_t ratio, const int32_t* transform,
                                                           const uint8_t* table, int32_t i, int32_t n) {
    return lumaStripe<UyvyLuma>(dst, src, rect, ratio, transform, table, i, n);
}
int32_t zul_plix_HDRUtil_alignedShrinkYStripe_bayer8_rggb(Image* dst, const Image* src, const int32_t* rect,
                                                          int32_t ratio, const int32_t* transform,
                                                          const uint8_t* table, int32_t i, int32_t n) {
    return bayerStripe<GreensOnAntiDiagonal>(dst, src, rect, ratio, transform, table, i, n);
}
int32_t zul_plix_HDRUtil_alignedShrinkYStripe_bayer8_grbg(Image* dst, const Image* src, const int32_t* rect,
                                                          int32_t ratio, const int32_t* transform,
                                                          const uint8_t* table, int32_t i, int32_t n) {
    return bayerStripe<GreensOnDiagonal>(dst, src, rect, ratio, transform, table, i, n);
}

// A null worker is reported only after the geometry checks, so an unsupported format combined with
// a bad rectangle or destination size yields kInvalidArgument.
int32_t zul_plix_HDRUtil_alignedShrinkY(ParallelExecutor* executor, Image* dst, const Image* src, const int32_t* rect,
                                        int32_t ratio, const int32_t* transform, const uint8_t* table) {
    const AlignedWorker worker = src != nullptr ? workerFor(src->format) : nullptr;
    if (dst == nullptr || src == nullptr || ratio < 1) return res::kInvalidArgument;
    const ShrinkRect r = shrinkRectOf(src, rect);
    // The rectangle must lie inside the source: the workers read up to its
    // last column and row.
    if (r.x0 < 0 || r.y0 < 0 || r.x0 > r.x1 || r.y0 > r.y1 || r.x1 > src->width || r.y1 > src->height)
        return res::kInvalidArgument;
    const int32_t W = r.x1 - r.x0;
    const int32_t H = r.y1 - r.y0;
    // The workers loop over dst's own size and compute block origins as r.x0 + ratio * x without a
    // clamp, so a larger destination would lead them out of the rectangle.
    if (dst->width != shrinkBlocks(W, ratio)) return res::kInvalidArgument;
    if (dst->height != shrinkBlocks(H, ratio) || dst->format != kFormatUint8 || dst->plane0 == nullptr)
        return res::kInvalidArgument;
    if (worker == nullptr) return res::kUnsupported;
    if (src->plane0 == nullptr) return res::kInvalidArgument;
    // A transform reads a 2 x 2 neighbourhood that must fit in the rectangle.
    if (transform != nullptr && (W < 2 || H < 2)) return res::kInvalidArgument;
    // Bayer blocks read whole 2 x 2 cells from the rectangle's origin.
    if (isBayer(src->format) && ((W & 1) != 0 || (H & 1) != 0)) return res::kInvalidArgument;
    // The header is left to runSlices: nothing here sets the executor, i or n that alignedTask
    // reads from it.
    AlignedBlock block{};
    block.worker = worker;
    block.dst = dst;
    block.src = src;
    block.rect = rect;
    block.ratio = ratio;
    block.transform = transform;
    block.table = table;
    return zul_plix::hdrutil::runSlices(executor, dst->height, alignedTask, &block);
}

// With no transform, Bayer sources are accepted too, provided the ratio is even.
int32_t zul_plix_HDRUtil_shrinkY_lossy(ParallelExecutor* executor, Image* dst, const Image* src, int32_t ratio) {
    return zul_plix_HDRUtil_alignedShrinkY(executor, dst, src, nullptr, ratio, nullptr, nullptr);
}

int32_t zul_plix_HDRUtil_alignedShrinkY_max(ParallelExecutor* /*executor*/, Image* dst, const Image* src,
                                            const void* /*unused*/, int32_t ratio) {
    if (dst == nullptr || src == nullptr || ratio < 1) return res::kInvalidArgument;
    if (dst->width != shrinkBlocks(src->width, ratio) || dst->height != shrinkBlocks(src->height, ratio) ||
        dst->format != kFormatUint8)
        return res::kInvalidArgument;
    return dst->plane0 != nullptr ? res::kUnsupported : res::kInvalidArgument;
}

// Returns the first of ratio, ratio + step, ratio + 2·step and so on whose shrunken image has at
// most maxPixels pixels, or 0 when there is none. For 1000 x 600, a budget of 40000, ratio 2 and
// step 2, 500 x 300 is too large and 250 x 150 = 37500 fits, so the result is 4.
int32_t zul_plix_HDRUtil_getShrinkRatio(int32_t width, int32_t height, int32_t maxPixels, int32_t ratio,
                                        int32_t step) {
    if (width < 0 || height < 0 || ratio < 1) return 0;
    // Counts partial blocks as whole ones: a width of 10 at ratio 4 makes 3. Since r is 64-bit,
    // neither the sums nor the product can overflow.
    auto fits = [&](int64_t r) {
        return ((width + r - 1) / r) * ((height + r - 1) / r) <= static_cast<int64_t>(maxPixels);
    };
    int64_t r = ratio;
    if (fits(r)) return ratio;
    // Tested only once the starting ratio has failed, so a step of 0 is fine when that ratio fits;
    // past this point r must grow or the loop would not end.
    if (step < 1) return 0;
    // From a ratio at or above both sides on, the count no longer shrinks.
    const int64_t floorRatio = width > height ? width : height;
    for (;;) {
        // Here the image is down to one pixel at most, so a budget that still fails cannot be met
        // by a larger ratio.
        if (r >= floorRatio) return 0;
        r += step;
        if (r > INT32_MAX) return 0;
        if (fits(r)) return static_cast<int32_t>(r);
    }
}

}  // extern "C"
