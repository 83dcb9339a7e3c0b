/*
 * Reduces one chroma channel of a YUV image to a smaller UINT8 image by averaging blocks measured
 * in luma pixels. The exported driver checks its arguments, fills an argument block and passes it
 * to runSlices, whose task calls the row worker for one range of destination rows. The worker
 * turns the source format into a ChromaLayout, so the summing code is the same for interleaved,
 * semi-planar and planar sources. The worker does not repeat the driver's checks: it relies on a
 * power-of-two ratio, an even rectangle origin and blocks that each hold at least one pixel.
 */
#include "hdrutil/shrink_uv.h"

#include <cstddef>

#include "core/result.h"
#include "hdrutil/shrink_rect.h"
#include "hdrutil/shrink_y.h"
#include "image/fill_copy.h"
#include "image/image.h"

namespace {

using zul_plix::Image;
using zul_plix::ParallelExecutor;
using zul_plix::hdrutil::kFormatUint8;
using zul_plix::hdrutil::RowRange;
using zul_plix::hdrutil::ShrinkRect;
using zul_plix::hdrutil::shrinkBlocks;
using zul_plix::hdrutil::shrinkMapped;
using zul_plix::hdrutil::shrinkRectOf;
using zul_plix::hdrutil::SliceHeader;
namespace res = zul_plix_result;

// Where the samples of one channel lie: the element of luma pixel (x, y) is at
// base + (y >> rowShift) * pitch + (x >> 1) * elementSize, the sample at
// `position` inside it, and the next sample of the row one element further.
struct ChromaLayout {
    // Start of the plane, before the channel's position is added, so U and V of an interleaved or
    // semi-planar source share the same base.
    const uint8_t* base;
    ptrdiff_t pitch;
    int32_t elementSize;
    int32_t position;
    int32_t rowShift;  // 0: one chroma row per luma row (4:2:2); 1: per two (4:2:0)
};

bool isInterleaved(int32_t format) { return format == 15 || format == 16 || format == 19 || format == 20; }

// Each format accepted here has a case in positionOf and a branch in layoutOf; a new format has to
// be added to all three.
bool hasChroma(int32_t format) { return isInterleaved(format) || (format >= 23 && format <= 28); }

// Position of the channel inside its element, -1 for a format without chroma.
int32_t positionOf(int32_t format, int32_t channel) {
    // The order inside a 4-byte element depends on the format, so it is asked from the image
    // model; a failure there becomes -1, the same answer as for a format without chroma.
    if (isInterleaved(format)) {
        int32_t y0, y1, u, v;
        if (zul_plix_ImageYuv422Interleaved_getYuvIndex(&y0, &y1, &u, &v, format) != 0) return -1;
        return channel == 0 ? u : v;
    }
    switch (format) {
        case 24: case 26: return channel == 0 ? 0 : 1;
        case 27: case 28: return channel == 0 ? 1 : 0;
        // Planar formats keep each channel in its own plane, so the position is 0 and layoutOf
        // tells the channels apart by the plane it picks.
        case 23: case 25: return 0;
        default: return -1;
    }
}

// Returns false and leaves out untouched when the format has no chroma position. Plane pointers
// are copied without a null test, so callers that go on to read samples must check base.
bool layoutOf(const Image* src, int32_t channel, ChromaLayout* out) {
    const int32_t format = src->format;
    const int32_t position = positionOf(format, channel);
    if (position < 0) return false;
    out->position = position;
    if (isInterleaved(format)) {
        out->base = src->plane0;
        out->pitch = src->pitch0;
        out->elementSize = 4;
        out->rowShift = 0;
    } else if (format == 23 || format == 25) {
        out->base = channel == 0 ? src->plane1 : src->plane2;
        out->pitch = channel == 0 ? src->pitch1 : src->pitch2;
        out->elementSize = 1;
        out->rowShift = format == 25 ? 1 : 0;
    } else {
        out->base = src->plane1;
        out->pitch = src->pitch1;
        out->elementSize = 2;
        out->rowShift = (format == 26 || format == 28) ? 1 : 0;
    }
    return true;
}

// Halving x gives both pixels of a pair the same element. In a 4:2:0 semi-planar source, luma
// pixel (5, 3) lies in chroma row 1 at byte 4, and pixel (4, 2) gives the same address.
inline const uint8_t* elementAt(const ChromaLayout& l, int32_t x, int32_t y) {
    return l.base + static_cast<ptrdiff_t>(y >> l.rowShift) * l.pitch + static_cast<ptrdiff_t>(x >> 1) * l.elementSize;
}

// Expects a power of two: 8 gives 3 and 1 gives 0.
inline int32_t log2Exact(int32_t powerOfTwo) {
    int32_t s = 0;
    while ((1 << s) < powerOfTwo) ++s;
    return s;
}

// Sum of the samples of the channel covering the bw x bh luma block at (x, y):
// rows y, y + d, ... below y + bh, ceil(bw / 2) samples in each.
inline uint32_t blockSum(const ChromaLayout& l, int32_t x, int32_t y, int32_t bw, int32_t bh, int32_t* count) {
    // Stepping by two luma rows in 4:2:0 counts each chroma row once. A clipped 3 x 3 block at an
    // even origin reads rows y and y + 2 with 2 samples each, so count is 4.
    const int32_t d = 1 << l.rowShift;
    const int32_t perRow = (bw + 1) >> 1;
    uint32_t sum = 0;
    int32_t rows = 0;
    for (int32_t row = y; row < y + bh; row += d, ++rows) {
        const uint8_t* p = elementAt(l, x, row) + l.position;
        for (int32_t j = 0; j < perRow; ++j) sum += p[static_cast<ptrdiff_t>(j) * l.elementSize];
    }
    *count = rows * perRow;
    return sum;
}

// One body for both forms. Exact divides every block sum by its sample count;
// otherwise whole blocks of ratio 2 or more (every column but the last of the
// rows whose block has full height) use the rounding shift of their
// power-of-two sample count, and the rest divides exactly. Both give the same
// bytes.
template <bool kExact>
int32_t shrinkUVRows(Image* dst, const Image* src, const int32_t* rect, int32_t ratio, const uint8_t* table,
                     int32_t i, int32_t n, int32_t channel) {
    ChromaLayout l;
    if (!layoutOf(src, channel, &l)) return res::kUnsupported;
    // Each destination row depends only on its own y, so slices write separate rows and the result
    // is the same for any slice count.
    const RowRange rows = zul_plix::hdrutil::nearestSlice(dst->height, i, n);
    const ShrinkRect r = shrinkRectOf(src, rect);
    const int32_t w = dst->width;
    // Samples of a whole block: (ratio / d) rows of ratio / 2, that is
    // 2^(2·log2(ratio) - 1 - rowShift). A whole block lies inside the frame,
    // so the fast path is only taken where that count fits a sample sum.
    const int32_t ratioLog2 = log2Exact(ratio);
    // Ratio 4 gives shift 3 in 4:2:2 (4 rows of 2 samples) and 2 in 4:2:0 (2 rows of 2). Ratio 1
    // is kept out because the formula would go negative.
    const int32_t wholeShift = ratio >= 2 ? 2 * ratioLog2 - 1 - l.rowShift : 0;
    // With a shift of at most 23, the sum is at most 255 * 2^23, which fits in 32 bits with the
    // rounding half added.
    const bool wholeFast = ratio >= 2 && wholeShift < 24;
    // Ratio 2 in 4:2:0 has one sample per block and shift 0; the half must then be 0, as a shift
    // by -1 is undefined.
    const uint32_t wholeHalf = wholeFast && wholeShift > 0 ? (1u << (wholeShift - 1)) : 0;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        uint8_t* out = dst->plane0 + static_cast<ptrdiff_t>(y) * dst->pitch0;
        const int32_t by = r.y0 + ratio * y;
        // The driver limits the destination height so that by stays below r.y1, which keeps bh at
        // 1 or more. With y0 = 2, y1 = 13 and ratio 4, row 2 starts at 10 and has bh = 3.
        const int32_t bh = r.y1 - by < ratio ? r.y1 - by : ratio;
        int32_t c = 0;
        if (!kExact && wholeFast && bh == ratio) {
            if (l.rowShift == 1 && ratio <= 16) {
                // Whole 4:2:0 blocks: square blocks of ratio / 2 samples.
                const int32_t whole = (r.x1 - r.x0) / ratio;
                // The returned value becomes the column where the scalar loop resumes. Passing the
                // element size as the sample step lets one routine serve planar and semi-planar
                // planes, and the limit w - 1 leaves the last column to the exact loop.
                c = zul_plix::hdrutil::shrinkYBlocksVector(elementAt(l, r.x0, by) + l.position, l.pitch,
                                                           l.elementSize, ratio / 2, out, whole < w - 1 ? whole : w - 1,
                                                           table);
            }
            for (; c + 1 < w; ++c) {
                const int32_t bx = r.x0 + ratio * c;
                // A block cut by the right edge holds fewer samples than the shift assumes, so it
                // is left to the exact loop.
                if (r.x1 - bx < ratio) break;
                int32_t count;
                const uint32_t s = blockSum(l, bx, by, ratio, ratio, &count);
                // For 8 samples, a sum of 804 (mean 100.5) gives 808 >> 3 = 101, while 803 gives
                // 100.
                out[c] = shrinkMapped(table, (s + wholeHalf) >> wholeShift);
            }
        }
        // Continues from whatever column the fast path reached, or from 0 when it was not taken.
        // Both block sides are at least 1 here, so count is never zero.
        for (; c < w; ++c) {
            const int32_t bx = r.x0 + ratio * c;
            const int32_t bw = r.x1 - bx < ratio ? r.x1 - bx : ratio;
            int32_t count;
            const uint32_t s = blockSum(l, bx, by, bw, bh, &count);
            out[c] = shrinkMapped(table, (s + static_cast<uint32_t>(count) / 2) / static_cast<uint32_t>(count));
        }
    }
    return res::kOk;
}

typedef int32_t (*ShrinkUVRowFunction)(Image* dst, const Image* src, const int32_t* rect, int32_t ratio,
                                       const uint8_t* table, int32_t i, int32_t n, int32_t channel);

// Forking copies these bytes, so the slices share the images, rectangle and table through the
// pointers, which must stay valid until the join. The header has to remain the first member,
// because runSlices forks from its address.
struct ShrinkUVBlock {
    SliceHeader header;
    ShrinkUVRowFunction rows;
    Image* dst;
    const Image* src;
    const int32_t* rect;
    int32_t ratio;
    const uint8_t* table;
    int32_t channel;
};

int32_t shrinkUVTask(void* data) {
    ShrinkUVBlock* b = static_cast<ShrinkUVBlock*>(data);
    // Must stay open until the row worker returns, so it is a named local rather than a temporary.
    zul_plix::hdrutil::TaskScope scope(b->header.executor);
    return b->rows(b->dst, b->src, b->rect, b->ratio, b->table, b->header.i, b->header.n, b->channel);
}

}  // namespace

extern "C" {

// Gives the address of the element, not of the sample; add chromaByteOffset to reach the channel's
// byte. The coordinates go straight into the address, so they must lie inside the frame. Null also
// comes back when the plane is not set.
const uint8_t* zul_plix_HDRUtil_chromaSampleAddress(const Image* src, int32_t x, int32_t y, int32_t channel) {
    ChromaLayout l;
    if (src == nullptr || !layoutOf(src, channel, &l) || l.base == nullptr) return nullptr;
    return elementAt(l, x, y);
}

int32_t zul_plix_HDRUtil_chromaByteOffset(int32_t format, int32_t channel) { return positionOf(format, channel); }

// The plane pointer is not looked at, so a pitch is returned even when that plane is unset.
int32_t zul_plix_HDRUtil_chromaPitch(const Image* src, int32_t channel) {
    ChromaLayout l;
    if (src == nullptr || !layoutOf(src, channel, &l)) return 0;
    return static_cast<int32_t>(l.pitch);
}

int32_t zul_plix_HDRUtil_shrinkUVImpl(int32_t mode, ParallelExecutor* executor, Image* dst, const Image* src,
                                      const int32_t* rect, int32_t ratio, const uint8_t* table, int32_t channel) {
    using namespace zul_plix::hdrutil;
    if (mode == kShrinkModeDefault) mode = kShrinkModeVector;
    if (mode != kShrinkModeNaive && mode != kShrinkModeVector) return res::kUnsupported;
    if (dst == nullptr || src == nullptr || ratio < 1 || (channel != kChannelU && channel != kChannelV))
        return res::kInvalidArgument;
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4. From ratio 2
    // up, this and the even origin make every block start on an even pixel, so no chroma element
    // is split between blocks.
    if ((ratio & (ratio - 1)) != 0) return res::kUnsupported;
    if (dst->width < 1 || dst->height < 1 || dst->format != kFormatUint8 || dst->plane0 == nullptr)
        return res::kInvalidArgument;
    if (src->width < 1 || src->height < 1) return res::kInvalidArgument;
    // Tested before the range, so an origin of -1 is reported as unsupported and -2 as an invalid
    // argument.
    if (rect != nullptr && ((rect[0] & 1) != 0 || (rect[1] & 1) != 0)) return res::kUnsupported;
    const ShrinkRect r = shrinkRectOf(src, rect);
    // The blocks read chroma up to the rectangle's last luma column and row.
    if (r.x0 < 0 || r.y0 < 0 || r.x0 > r.x1 || r.y0 > r.y1 || r.x1 > src->width || r.y1 > src->height)
        return res::kInvalidArgument;
    // Ten pixels at ratio 4 make 3 blocks, the last 2 pixels wide, so a width of 3 passes and 4
    // fails. An empty rectangle makes 0 blocks and fails for any destination. A smaller
    // destination is accepted and takes the blocks nearest the origin.
    if (dst->width > shrinkBlocks(r.x1 - r.x0, ratio) || dst->height > shrinkBlocks(r.y1 - r.y0, ratio))
        return res::kInvalidArgument;
    if (!hasChroma(src->format)) return res::kUnsupported;
    ChromaLayout l;
    layoutOf(src, channel, &l);
    // Plane 0 is required even for formats whose chroma is read from other planes.
    if (src->plane0 == nullptr || l.base == nullptr) return res::kInvalidArgument;

    ShrinkUVBlock block{};
    block.rows = mode == kShrinkModeNaive ? shrinkUVRows<true> : shrinkUVRows<false>;
    block.dst = dst;
    block.src = src;
    block.rect = rect;
    block.ratio = ratio;
    block.table = table;
    block.channel = channel;
    // The rows written decide between inline and forked runs. The block can live on this stack
    // frame because runSlices joins before it returns.
    return runSlices(executor, dst->height, shrinkUVTask, &block);
}

// Defines the six entry points of one channel. Those without Ex pass null for rectangle and table,
// meaning the whole source and unmapped values. Modes 1 and 2 reach the same worker, since the
// driver turns 1 into 2.
#define ZUL_PLIX_SHRINK_UV_ENTRIES(Name, channel)                                                                  \
    int32_t zul_plix_HDRUtil_shrink##Name(ParallelExecutor* e, Image* d, const Image* s, int32_t ratio) {          \
        return zul_plix_HDRUtil_shrinkUVImpl(1, e, d, s, nullptr, ratio, nullptr, channel);                        \
    }                                                                                                              \
    int32_t zul_plix_HDRUtil_shrink##Name##_naive(ParallelExecutor* e, Image* d, const Image* s, int32_t ratio) {  \
        return zul_plix_HDRUtil_shrinkUVImpl(0, e, d, s, nullptr, ratio, nullptr, channel);                        \
    }                                                                                                              \
    int32_t zul_plix_HDRUtil_shrink##Name##_neon(ParallelExecutor* e, Image* d, const Image* s, int32_t ratio) {   \
        return zul_plix_HDRUtil_shrinkUVImpl(2, e, d, s, nullptr, ratio, nullptr, channel);                        \
    }                                                                                                              \
    int32_t zul_plix_HDRUtil_shrink##Name##Ex(ParallelExecutor* e, Image* d, const Image* s, const int32_t* rect,  \
                                              int32_t ratio, const uint8_t* table) {                               \
        return zul_plix_HDRUtil_shrinkUVImpl(1, e, d, s, rect, ratio, table, channel);                             \
    }                                                                                                              \
    int32_t zul_plix_HDRUtil_shrink##Name##Ex_naive(ParallelExecutor* e, Image* d, const Image* s,                 \
                                                    const int32_t* rect, int32_t ratio, const uint8_t* table) {    \
        return zul_plix_HDRUtil_shrinkUVImpl(0, e, d, s, rect, ratio, table, channel);                             \
    }                                                                                                              \
    int32_t zul_plix_HDRUtil_shrink##Name##Ex_neon(ParallelExecutor* e, Image* d, const Image* s,                  \
                                                   const int32_t* rect, int32_t ratio, const uint8_t* table) {     \
        return zul_plix_HDRUtil_shrinkUVImpl(1, e, d, s, rect, ratio, table, channel);                             \
    }

ZUL_PLIX_SHRINK_UV_ENTRIES(U, 0)
ZUL_PLIX_SHRINK_UV_ENTRIES(V, 1)

#undef ZUL_PLIX_SHRINK_UV_ENTRIES

}  // extern "C"
