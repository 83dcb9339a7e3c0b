/*
 * Shrinks source luma into a smaller byte image by averaging square blocks, with the destination
 * rows split into slices that an executor can run. The exported entries all end in one driver,
 * which checks the arguments, turns the rectangle and pixel layout into a ShrinkJob, picks a row
 * function and starts the slices. Each slice works out its own row range and writes just those
 * destination rows, while the job is shared and only read. The exact rule handles clipped blocks
 * in both modes, so the fast path has to deal with full blocks alone.
 */
#include "hdrutil/shrink_y.h"

#include "image/image.h"

using zul_plix::Image;
using zul_plix::ParallelExecutor;
using namespace zul_plix::hdrutil;
namespace R = zul_plix_result;

namespace {

// Everything a row function needs, resolved by the driver.
struct ShrinkJob {
    Image* dst;
    const uint8_t* src;   // luma byte of source pixel (x0, y0)
    // Bytes from one source row to the next; offsets built from it are computed in 64 bits.
    int32_t srcPitch;
    int32_t step;         // bytes between horizontally adjacent luma bytes: 1 or 2
    int32_t width;        // rectangle width and height
    int32_t height;
    int32_t ratio;
    // Null leaves the mean as it is.
    const uint8_t* table;
};

inline uint8_t mapped(const ShrinkJob& job, uint32_t v) {
    // The mask keeps the index inside the 256 entries, and the cast without a table keeps the same
    // low byte.
    return job.table != nullptr ? job.table[v & 255u] : static_cast<uint8_t>(v);
}

// Exact rule for destination pixel (c, r): the sum of the clipped block,
// (s + n/2) / n.
uint8_t exactPixel(const ShrinkJob& job, int32_t c, int32_t r) {
    const int64_t bx = static_cast<int64_t>(job.ratio) * c;
    const int64_t by = static_cast<int64_t>(job.ratio) * r;
    // A block that crosses the right edge keeps only its inside columns: with width 10 and ratio
    // 4, column 2 starts at 8 and is 2 wide. The caller must pass a block that starts inside the
    // rectangle, otherwise the area used as divisor below could be zero.
    const int32_t bw = static_cast<int32_t>(job.width - bx < job.ratio ? job.width - bx : job.ratio);
    const int32_t bh = static_cast<int32_t>(job.height - by < job.ratio ? job.height - by : job.ratio);
    uint64_t s = 0;
    const uint8_t* row = job.src + by * job.srcPitch + bx * job.step;
    for (int32_t y = 0; y < bh; ++y, row += job.srcPitch) {
        uint32_t rs = 0;
        for (int32_t x = 0; x < bw; ++x) rs += row[static_cast<int64_t>(x) * job.step];
        s += rs;
    }
    const uint64_t n = static_cast<uint64_t>(bw) * static_cast<uint64_t>(bh);
    // Adding half the area rounds halves up: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
    // Dividing by the clipped area keeps edge pixels from darkening.
    return mapped(job, static_cast<uint32_t>((s + n / 2) / n));
}

int32_t naiveRows(const ShrinkJob& job, int32_t i, int32_t n) {
    RowRange rows = nearestSlice(job.dst->height, i, n);
    const int32_t dw = job.dst->width;
    for (int32_t r = rows.begin; r < rows.end; ++r) {
        uint8_t* d = rowOf(job.dst, r);
        for (int32_t c = 0; c < dw; ++c) d[c] = exactPixel(job, c, r);
    }
    return 0;
}

// Largest ratio whose full blocks go through the reciprocal: n = ratio^2 then
// stays below 2^32 and every product below 2^64.
constexpr int32_t kMaxReciprocalRatio = 65535;

// R31 = 2^31 / n taken up for even n and rounded for odd n.
uint64_t reciprocal31(uint64_t n) {
    // Only an even n can give a mean that ends in exactly one half, and the reciprocal must not
    // fall short there. For n = 36 it is 59652324, so a sum of 18 gives 1073741832, which reaches
    // 2^31 once 2^30 is added and yields 1. With 59652323 the same sum would yield 0.
    return (n & 1u) == 0 ? ((1ull << 31) + n - 1) / n : ((1ull << 31) + n / 2) / n;
}

// The sums of `count` blocks of `ratio` consecutive column sums.
template <int32_t Ratio>
void blockSumsOf(const uint16_t* columns, int32_t count, uint64_t* acc) {
    for (int32_t k = 0; k < count; ++k) {
        uint32_t s = 0;
        for (int32_t x = 0; x < Ratio; ++x) s += columns[k * Ratio + x];
        acc[k] = s;
    }
}
void blockSums(const uint16_t* columns, int32_t ratio, int32_t count, uint64_t* acc) {
    // The listed ratios get a loop whose length is known at compile time; other ratios use the
    // loop below with the same result. Ratios 1 and 2 have their own branches in fastRows and do
    // not come here.
    switch (ratio) {
        case 3: blockSumsOf<3>(columns, count, acc); return;
        case 5: blockSumsOf<5>(columns, count, acc); return;
        case 6: blockSumsOf<6>(columns, count, acc); return;
        case 7: blockSumsOf<7>(columns, count, acc); return;
        default: break;
    }
    for (int32_t k = 0; k < count; ++k) {
        uint32_t s = 0;
        for (int32_t x = 0; x < ratio; ++x) s += columns[k * ratio + x];
        acc[k] = s;
    }
}

// Fast form: full-height block rows go through the reciprocal mean
// ((s·R31 + 2^30) >> 31) mod 256, every column but the last; the last column
// and rows of clipped blocks through the exact rule. The reciprocal mean is
// the rounded mean for every ratio up to 56 and can differ by one above.
template <int32_t Step>
int32_t fastRows(const ShrinkJob& job, int32_t i, int32_t n) {
    RowRange rows = nearestSlice(job.dst->height, i, n);
    const int32_t dw = job.dst->width;
    const int32_t ratio = job.ratio;
    const int64_t pitch = job.srcPitch;
    const uint64_t r31 = reciprocal31(static_cast<uint64_t>(ratio) * static_cast<uint64_t>(ratio));
    for (int32_t r = rows.begin; r < rows.end; ++r) {
        uint8_t* d = rowOf(job.dst, r);
        const int64_t by = static_cast<int64_t>(ratio) * r;
        // With height 10 and ratio 4, row 2 starts at source row 8 and has 2 rows left, so the
        // whole row goes to the exact rule.
        const bool fullHeight = job.height - by >= ratio && ratio <= kMaxReciprocalRatio;
        // The last column may be clipped on the right, so it is left out. At ratio 1 a block is a
        // single pixel and cannot be clipped.
        const int32_t fastEnd = fullHeight ? (ratio == 1 ? dw : dw - 1) : 0;
        const uint8_t* top = job.src + by * pitch;
        const int32_t vectorEnd = shrinkYBlocksVector(top, static_cast<ptrdiff_t>(pitch), Step, ratio, d, fastEnd,
                                                      job.table);
        // The vector body writes whole groups of eight, and the exact rule finishes the row. With
        // 20 columns at ratio 4, fastEnd is 19, the vectors write 0 to 15 and columns 16 to 19 are
        // done here. Both round halves up at these ratios, so no seam shows. Zero means nothing
        // was written, and the scalar branches take the row.
        if (vectorEnd > 0) {
            for (int32_t c = vectorEnd; c < dw; ++c) d[c] = exactPixel(job, c, r);
            continue;
        }
        if (ratio == 1) {
            for (int32_t c = 0; c < fastEnd; ++c) d[c] = mapped(job, top[static_cast<int64_t>(c) * Step]);
        } else if (ratio == 2) {
            const uint8_t* p0 = top;
            const uint8_t* p1 = top + pitch;
            for (int32_t c = 0; c < fastEnd; ++c) {
                const int64_t x = static_cast<int64_t>(c) * 2 * Step;
                uint32_t s = static_cast<uint32_t>(p0[x]) + p0[x + Step] + p1[x] + p1[x + Step];
                // Same value as the reciprocal mean, since 2^31 / 4 is a whole number.
                d[c] = mapped(job, (s + 2) >> 2);
            }
        } else {
            // Column sums of a chunk of blocks, one source row at a time.
            // Up to kColumnSumRatio the vector path adds down the rows first
            // into 16-bit column sums; the block sums are the same.
            constexpr int32_t kChunk = 64;
            // Also sizes the columns buffer. A column sum is at most 32 * 255 = 8160, well within
            // 16 bits.
            constexpr int32_t kColumnSumRatio = 32;
            uint64_t acc[kChunk];
            uint16_t columns[kChunk * kColumnSumRatio];
            for (int32_t c0 = 0; c0 < fastEnd; c0 += kChunk) {
                const int32_t cn = fastEnd - c0 < kChunk ? fastEnd - c0 : kChunk;
                const uint8_t* row = top + static_cast<int64_t>(c0) * ratio * Step;
                // The ratio test must come first, because it keeps cn * ratio within the buffer. A
                // false result leaves columns unwritten, so the else branch sums from the pixels
                // instead.
                if (ratio <= kColumnSumRatio &&
                    shrinkYColumnSums(row, static_cast<ptrdiff_t>(pitch), Step, ratio, cn * ratio, columns)) {
                    blockSums(columns, ratio, cn, acc);
                } else {
                    for (int32_t k = 0; k < cn; ++k) acc[k] = 0;
                    for (int32_t y = 0; y < ratio; ++y, row += pitch) {
                        const uint8_t* p = row;
                        // The pointer p runs on from block to block, so each source row is read
                        // once from left to right. One row of a block sums to at most 255 * 65535,
                        // which fits 32 bits; the total over all rows may not, hence the 64-bit
                        // acc.
                        for (int32_t k = 0; k < cn; ++k) {
                            uint32_t s = 0;
                            for (int32_t x = 0; x < ratio; ++x, p += Step) s += *p;
                            acc[k] += s;
                        }
                    }
                }
                for (int32_t k = 0; k < cn; ++k) {
                    // At ratio 3 the reciprocal is 238609294: a sum of 13 gives 1 and a sum of 14
                    // gives 2, as 1.44 and 1.56 round.
                    d[c0 + k] = mapped(job, static_cast<uint32_t>(((acc[k] * r31 + (1ull << 30)) >> 31) & 255u));
                }
            }
        }
        // Covers the whole row when fastEnd is 0, otherwise just the last column, or nothing at
        // ratio 1.
        for (int32_t c = fastEnd; c < dw; ++c) d[c] = exactPixel(job, c, r);
    }
    return 0;
}

typedef int32_t (*ShrinkRowFunction)(const ShrinkJob&, int32_t, int32_t);

// What the slices receive through the untyped task pointer: the header tells which slice to run,
// the rest is the same for all of them.
struct ShrinkBlock {
    SliceHeader header;
    ShrinkRowFunction rows;
    ShrinkJob job;
};

int32_t shrinkYTask(void* p) {
    ShrinkBlock* blk = static_cast<ShrinkBlock*>(p);
    TaskScope scope(blk->header.executor);
    return blk->rows(blk->job, blk->header.i, blk->header.n);
}

// Bytes between luma samples and the offset of the first one, by layout.
bool lumaLayout(int32_t format, int32_t* step, int32_t* offset) {
    switch (format) {
        case kFormatYuv422Planar:
        case kFormatYuv422SemiPlanar:
        case kFormatYuv420Planar:
        case kFormatYuv420SemiPlanar:
        case kFormatYvu422SemiPlanar:
        case kFormatYvu420SemiPlanar:
        case kFormatYuv444Planar:
        // A plain byte image is read as if its pixels were luma.
        case kFormatUint8:
            *step = 1;
            *offset = 0;
            return true;
        case kFormatYuv422Yuyv:
        case kFormatYuv422Yvyu:
            *step = 2;
            *offset = 0;
            return true;
        // Luma sits in the odd bytes here, so the first sample is one byte in.
        case kFormatYuv422Vyuy:
        case kFormatYuv422Uyvy:
            *step = 2;
            *offset = 1;
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" {

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkYImpl(int32_t mode, ParallelExecutor* executor, Image* dst,
                                                     const Image* src, const int32_t* rect, int32_t ratio,
                                                     const uint8_t* table) {
    // Must precede the mode check, which knows only the naive and vector modes.
    if (mode == kShrinkModeDefault) mode = kShrinkModeVector;
    if (mode != kShrinkModeNaive && mode != kShrinkModeVector) return R::kUnsupported;
    if (dst == nullptr || src == nullptr || ratio < 1) return R::kInvalidArgument;
    if (dst->width < 1 || dst->height < 1 || dst->format != kFormatUint8 || dst->plane0 == nullptr) {
        return R::kInvalidArgument;
    }
    if (src->width < 1 || src->height < 1) return R::kInvalidArgument;
    int32_t x0 = 0, y0 = 0, x1 = src->width, y1 = src->height;
    if (rect != nullptr) {
        x0 = rect[0];
        y0 = rect[1];
        x1 = rect[2];
        y1 = rect[3];
    }
    // Widened first, since the caller's corners are still unchecked and their difference may not
    // fit 32 bits.
    const int64_t w = static_cast<int64_t>(x1) - x0;
    const int64_t h = static_cast<int64_t>(y1) - y0;
    // Rounded up, so a clipped block counts: width 10 at ratio 4 allows 3 columns. A smaller
    // destination is accepted and gets the leading blocks. An empty or inverted rectangle allows
    // none and is refused, which keeps every block area above zero.
    if (dst->width > (w + ratio - 1) / ratio || dst->height > (h + ratio - 1) / ratio) return R::kInvalidArgument;
    // The rectangle must lie inside the source: it is read, never clipped.
    if (x0 < 0 || y0 < 0 || x1 > src->width || y1 > src->height) return R::kInvalidArgument;
    int32_t step = 1, offset = 0;
    if (!lumaLayout(src->format, &step, &offset)) return R::kUnsupported;
    if (src->plane0 == nullptr) return R::kInvalidArgument;

    // Lives in this stack frame and is handed out by address, so no slice may use it after the
    // return.
    ShrinkBlock blk{};
    blk.job.dst = dst;
    blk.job.srcPitch = src->pitch0;
    // For x0 = 3 in a layout with step 2 and offset 1, the first luma byte is byte 7 of the row.
    blk.job.src = static_cast<const uint8_t*>(src->plane0) + static_cast<int64_t>(y0) * src->pitch0 +
                  static_cast<int64_t>(x0) * step + offset;
    blk.job.step = step;
    // The narrowing loses nothing, because the rectangle is known to lie inside the source by now.
    blk.job.width = static_cast<int32_t>(w);
    blk.job.height = static_cast<int32_t>(h);
    blk.job.ratio = ratio;
    blk.job.table = table;
    if (mode == kShrinkModeNaive) {
        blk.rows = naiveRows;
    } else {
        // The step becomes a template argument, so the pixel loops run with a constant stride.
        blk.rows = step == 1 ? fastRows<1> : fastRows<2>;
    }
    return runClaimedSlices(executor, dst->height, shrinkYTask, &blk);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkY(ParallelExecutor* executor, Image* dst, const Image* src,
                                                 int32_t ratio) {
    return zul_plix_HDRUtil_shrinkYImpl(kShrinkModeVector, executor, dst, src, nullptr, ratio, nullptr);
}
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkY_naive(ParallelExecutor* executor, Image* dst, const Image* src,
                                                       int32_t ratio) {
    return zul_plix_HDRUtil_shrinkYImpl(kShrinkModeNaive, executor, dst, src, nullptr, ratio, nullptr);
}
// Takes the same path as the plain entry; the instruction set is chosen further down, at run time.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkY_neon(ParallelExecutor* executor, Image* dst, const Image* src,
                                                      int32_t ratio) {
    return zul_plix_HDRUtil_shrinkYImpl(kShrinkModeVector, executor, dst, src, nullptr, ratio, nullptr);
}
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkYEx(ParallelExecutor* executor, Image* dst, const Image* src,
                                                   const int32_t* rect, int32_t ratio, const uint8_t* table) {
    return zul_plix_HDRUtil_shrinkYImpl(kShrinkModeVector, executor, dst, src, rect, ratio, table);
}
// Above ratio 56 its pixels may differ by one from those of the vector entries.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkYEx_naive(ParallelExecutor* executor, Image* dst, const Image* src,
                                                         const int32_t* rect, int32_t ratio,
                                                         const uint8_t* table) {
    return zul_plix_HDRUtil_shrinkYImpl(kShrinkModeNaive, executor, dst, src, rect, ratio, table);
}
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkYEx_neon(ParallelExecutor* executor, Image* dst, const Image* src,
                                                        const int32_t* rect, int32_t ratio,
                                                        const uint8_t* table) {
    return zul_plix_HDRUtil_shrinkYImpl(kShrinkModeVector, executor, dst, src, rect, ratio, table);
}

}  // extern "C"
