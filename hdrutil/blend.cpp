/*
 * Mixes two frames of one layout byte by byte under an 8-bit mask and stretches each result
 * between two levels. zul_plix_HDRUtil_blend checks the operands, picks a stripe worker by format
 * and passes a block to runClaimedSlices; the task then calls that worker, which runs blendSlice
 * with the full-range levels. blendSlice walks its rows and sends each plane row to mixRow or
 * mixPackedRow, whose portable loops end in mixSample. The checks must come before the slices,
 * since blendSlice itself tests no pointer, size or format.
 */
#include "hdrutil/blend.h"

#include <cstddef>

#include "core/result.h"
#include "image/image.h"

namespace zul_plix {
namespace hdrutil {

namespace {

namespace R = zul_plix_result;

// Both factors are widened before the multiplication, so on 64-bit targets the offset of a far row
// does not overflow 32 bits.
inline uint8_t* planeRow(uint8_t* plane, int32_t pitch, int32_t y) {
    return plane + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(pitch);
}
inline const uint8_t* planeRow(const uint8_t* plane, int32_t pitch, int32_t y) {
    return plane + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(pitch);
}

// The width taken up to the next even number: bytes of a semi-planar chroma
// row and the luma-and-chroma bytes of a packed 4:2:2 row beyond the width.
inline int32_t evenUp(int32_t w) { return w + (w & 1); }

// One sample: mix, lower by the level, scale by the reciprocal, clamp.
inline uint8_t mixSample(uint32_t a, uint32_t b, uint32_t m, const BlendStretch& s) {
    // The weights add up to 255, so v is 255 times the mixed value and at most 65025. With a =
    // 100, b = 200 and m = 128, v = 12700 + 25600 = 38300, which the full range turns into 150.
    const uint32_t v = a * (255u - m) + b * m;
    // The subtraction is unsigned: without the test a v under low255 would wrap to a huge number
    // and come out as 255 instead of 0.
    const uint32_t lowered = v > s.low255 ? v - s.low255 : 0u;
    // k2 stands for 2^32 / (high - low), so the shift by 32 completes the division, and adding
    // 2^31 first rounds to nearest. k2 is at most 2^32 and lowered at most 65025, so the sum fits
    // in 64 bits.
    const uint64_t q = (s.k2 * lowered + 0x80000000ull) >> 32;
    // Mixed values above high exceed 255. For levels 16 and 235 a mixed 240 gives 57120 / 219,
    // rounded 261, which the bare cast would turn into 5.
    return static_cast<uint8_t>(q > 255u ? 255u : q);
}

// Mask column of byte j of a plane row.
struct OwnColumn {
    // kKind tells the vector routine the same rule that of() applies in the portable loop. The two
    // must stay in step, or the mask would shift where one loop hands over to the other.
    static constexpr BlendMaskColumn kKind = kMaskOwn;
    static int32_t of(int32_t j) { return j; }
};
struct PairColumn {  // semi-planar chroma: pair j / 2 covers luma columns j & ~1 and its neighbour
    static constexpr BlendMaskColumn kKind = kMaskPair;
    // At width 5 a chroma row has 6 bytes; byte 5 maps back to column 4, so the mask row is not
    // read past its end.
    static int32_t of(int32_t j) { return j & ~1; }
};
struct HalfColumn {  // planar chroma: sample j covers luma columns 2j and 2j + 1
    static constexpr BlendMaskColumn kKind = kMaskHalf;
    static int32_t of(int32_t j) { return 2 * j; }
};

template <class Column>
void mixRow(uint8_t* d, const uint8_t* pa, const uint8_t* pb, const uint8_t* m, int32_t count, int32_t maskWidth,
            const BlendStretch& s) {
    // The result is the index where the portable loop resumes, possibly 0. maskWidth is passed
    // apart from count because a chroma row can have more bytes than the mask row, or fewer.
    int32_t j = blendMixRowVector(d, pa, pb, m, count, maskWidth, Column::kKind, s);
    // Each byte depends only on the source bytes at its own index, read before the store, so d may
    // be the same row as pa or pb.
    for (; j < count; ++j) d[j] = mixSample(pa[j], pb[j], m[Column::of(j)], s);
}

// A packed 4:2:2 row of `count` bytes (groups of two pixels). lumaFirst:
// Y0 C Y1 C, else C Y0 C Y1. The chroma bytes and the first luma byte of a
// group follow the mask of its even pixel, the second luma byte the odd
// pixel's (the even one's when the width is odd and the odd pixel is missing).
template <bool lumaFirst>
void mixPackedRow(uint8_t* d, const uint8_t* pa, const uint8_t* pb, const uint8_t* m, int32_t width, int32_t count,
                  const BlendLevels& lv) {
    constexpr int32_t y0 = lumaFirst ? 0 : 1;
    constexpr int32_t c0 = lumaFirst ? 1 : 0;
    int32_t j = 0;
    // Takes whole groups only: x + 1 < width keeps m[x + 1] inside the mask row, and j + 4 <=
    // count stops before a group that the pitch cuts.
    for (int32_t x = 0; x + 1 < width && j + 4 <= count; x += 2, j += 4) {
        const uint32_t m0 = m[x];
        const uint32_t m1 = m[x + 1];
        d[j + y0] = mixSample(pa[j + y0], pb[j + y0], m0, lv.luma);
        d[j + c0] = mixSample(pa[j + c0], pb[j + c0], m0, lv.chroma);
        d[j + y0 + 2] = mixSample(pa[j + y0 + 2], pb[j + y0 + 2], m1, lv.luma);
        d[j + c0 + 2] = mixSample(pa[j + c0 + 2], pb[j + c0 + 2], m0, lv.chroma);
    }
    // The group of an odd last pixel, and a row cut short by its pitch.
    for (; j < count; ++j) {
        // Position and mask column are worked out from j alone. Byte 6 of a luma-first row has p =
        // 2 and x = 2; it is the second luma byte, so it reads column 3 if the width reaches that
        // far, else column 2.
        const int32_t p = j & 3;
        const int32_t x = (j >> 2) * 2;
        const bool luma = (p & 1) == (lumaFirst ? 0 : 1);
        const int32_t col = (luma && p >= 2 && x + 1 < width) ? x + 1 : x;
        d[j] = mixSample(pa[j], pb[j], m[col], luma ? lv.luma : lv.chroma);
    }
}

// Needs low < high, as equal levels divide by zero. Adding 2^31 - 1 rounds the quotient up: 16 and
// 235 give d = 219, k = 9805862 and low255 = 4080. The doubling is done in 64 bits because d = 1
// makes k 2^31, and 2k no longer fits in 32.
BlendStretch stretchOf(uint32_t low, uint32_t high) {
    const uint32_t d = high - low;
    const uint32_t k = static_cast<uint32_t>((static_cast<uint64_t>(d) + 0x7fffffffull) / d);
    return BlendStretch{255u * low, 2ull * k};
}

}  // namespace

BlendLevels blendLevels(uint32_t lowY, uint32_t highY, uint32_t lowC, uint32_t highC) {
    return BlendLevels{stretchOf(lowY, highY), stretchOf(lowC, highC)};
}

RowRange blendSliceRows(int32_t height, int32_t i, int32_t n) {
    // Corrected before i is compared with n - 1, so that i = 0 with n = 0 counts as the last slice
    // too.
    if (n < 1) n = 1;
    RowRange r = evenSlice(height, i, n);
    // The even rule leaves an odd last row to no slice: the last one takes it.
    if ((height & 1) != 0 && i == n - 1) r.end = height;
    return r;
}

bool blendOperandsAgree(const Image* dst, const Image* a, const Image* b, const Image* mask) {
    if (dst == nullptr || a == nullptr || b == nullptr || mask == nullptr) return false;
    return a->format == dst->format && b->format == a->format && mask->format == kFormatUint8;
}

// Reads through all four pointers, so blendOperandsAgree must have passed first. Sizes must match
// exactly because blendSlice takes width and height from dst alone. The mask needs only plane 0,
// the one plane of it that is read.
bool blendImagesUsable(const Image* dst, const Image* a, const Image* b, const Image* mask) {
    const int32_t w = dst->width;
    const int32_t h = dst->height;
    if (a->width != w || a->height != h || b->width != w || b->height != h) return false;
    if (mask->width != w || mask->height != h) return false;
    if (!zul_plix_HDRUtil_isValidImage(dst) || !zul_plix_HDRUtil_isValidImage(a) ||
        !zul_plix_HDRUtil_isValidImage(b)) {
        return false;
    }
    return mask->plane0 != nullptr;
}

void blendSlice(BlendLayout layout, const BlendLevels& lv, Image* dst, const Image* a, const Image* b,
                const Image* mask, int32_t i, int32_t n) {
    const int32_t w = dst->width;
    const int32_t h = dst->height;
    const RowRange rows = blendSliceRows(h, i, n);
    // Rounded up for odd heights: 7 luma rows have 4 chroma rows, the last of them written at y =
    // 6.
    const int32_t chromaRows420 = (h + 1) >> 1;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        const uint8_t* m = planeRow(mask->plane0, mask->pitch0, y);
        uint8_t* d0 = planeRow(dst->plane0, dst->pitch0, y);
        const uint8_t* a0 = planeRow(a->plane0, a->pitch0, y);
        const uint8_t* b0 = planeRow(b->plane0, b->pitch0, y);
        switch (layout) {
            case kBlendBytes:
                mixRow<OwnColumn>(d0, a0, b0, m, w, w, lv.luma);
                break;
            case kBlendYuv420p:
                mixRow<OwnColumn>(d0, a0, b0, m, w, w, lv.luma);
                // A chroma row is written only from its even luma row, so it belongs to the slice
                // holding that row, and m is already the mask row it follows.
                if ((y & 1) == 0) {
                    const int32_t cy = y >> 1;
                    // Before the last chroma row, bytes beyond the pitch belong to the next row,
                    // which another slice may be writing at the same time.
                    const bool last = cy == chromaRows420 - 1;
                    const int32_t cw = (w + 1) >> 1;
                    mixRow<HalfColumn>(planeRow(dst->plane1, dst->pitch1, cy), planeRow(a->plane1, a->pitch1, cy),
                                       planeRow(b->plane1, b->pitch1, cy), m,
                                       writableRowBytes(cw, dst->pitch1, last), w, lv.chroma);
                    mixRow<HalfColumn>(planeRow(dst->plane2, dst->pitch2, cy), planeRow(a->plane2, a->pitch2, cy),
                                       planeRow(b->plane2, b->pitch2, cy), m,
                                       writableRowBytes(cw, dst->pitch2, last), w, lv.chroma);
                }
                break;
            case kBlendYuv420s:
                mixRow<OwnColumn>(d0, a0, b0, m, w, w, lv.luma);
                if ((y & 1) == 0) {
                    const int32_t cy = y >> 1;
                    mixRow<PairColumn>(planeRow(dst->plane1, dst->pitch1, cy), planeRow(a->plane1, a->pitch1, cy),
                                       planeRow(b->plane1, b->pitch1, cy), m,
                                       writableRowBytes(evenUp(w), dst->pitch1, cy == chromaRows420 - 1), w,
                                       lv.chroma);
                }
                break;
            case kBlendYuv422s:
                // Chroma has full height here, so y serves as the row index in both planes and no
                // parity test is needed.
                mixRow<OwnColumn>(d0, a0, b0, m, w, w, lv.luma);
                mixRow<PairColumn>(planeRow(dst->plane1, dst->pitch1, y), planeRow(a->plane1, a->pitch1, y),
                                   planeRow(b->plane1, b->pitch1, y), m,
                                   writableRowBytes(evenUp(w), dst->pitch1, y == h - 1), w, lv.chroma);
                break;
            case kBlendYuv422Yuyv:
                mixPackedRow<true>(d0, a0, b0, m, w, writableRowBytes(w + evenUp(w), dst->pitch0, y == h - 1), lv);
                break;
            case kBlendYuv422Uyvy:
                mixPackedRow<false>(d0, a0, b0, m, w, writableRowBytes(w + evenUp(w), dst->pitch0, y == h - 1), lv);
                break;
        }
    }
}

namespace {

typedef int32_t (*BlendWorker)(Image*, const Image*, const Image*, const Image*, int32_t, int32_t);

struct BlendBlock {
    SliceHeader header;
    BlendWorker worker;
    Image* dst;
    const Image* a;
    const Image* b;
    const Image* mask;
};

// Constant and shared by the stripe workers of all slices, so the reciprocals of the plain blend
// are not formed again for each slice.
const BlendLevels kFullRange = blendLevels(0, 255, 0, 255);

// Formats that differ only in the order of their two chroma components share a worker, because
// both components get the same mask and stretch. A null result means the format is not supported.
BlendWorker blendWorkerOf(int32_t format) {
    switch (format) {
        case kFormatUint8: return zul_plix_HDRUtil_blendStripe_uint8;
        case 36: case 37: case 38: case 39: return zul_plix_HDRUtil_blendStripe_bayer8;
        case kFormatYuv420Planar: return zul_plix_HDRUtil_blendStripe_yuv420p;
        case kFormatYuv420SemiPlanar: case kFormatYvu420SemiPlanar: return zul_plix_HDRUtil_blendStripe_yuv420s;
        case kFormatYuv422SemiPlanar: case kFormatYvu422SemiPlanar: return zul_plix_HDRUtil_blendStripe_yuv422s;
        case kFormatYuv422Vyuy: case kFormatYuv422Uyvy: return zul_plix_HDRUtil_blendStripe_yuv422i_uyvy;
        case kFormatYuv422Yuyv: case kFormatYuv422Yvyu: return zul_plix_HDRUtil_blendStripe_yuv422i_yuyv;
        default: return nullptr;
    }
}

}  // namespace
}  // namespace hdrutil
}  // namespace zul_plix

using zul_plix::Image;
using zul_plix::ParallelExecutor;
using namespace zul_plix::hdrutil;

extern "C" {

// Stripe workers: the full-range blend of one layout.
#define ZUL_PLIX_HDRUTIL_BLEND_STRIPE_BODY(name, layout)                                                      \
    int32_t name(Image* dst, const Image* a, const Image* b, const Image* mask, int32_t i, int32_t n) {       \
        blendSlice(layout, kFullRange, dst, a, b, mask, i, n);                                                \
        return 0;                                                                                             \
    }
ZUL_PLIX_HDRUTIL_BLEND_STRIPE_BODY(zul_plix_HDRUtil_blendStripe_uint8, kBlendBytes)
ZUL_PLIX_HDRUTIL_BLEND_STRIPE_BODY(zul_plix_HDRUtil_blendStripe_bayer8, kBlendBytes)
ZUL_PLIX_HDRUTIL_BLEND_STRIPE_BODY(zul_plix_HDRUtil_blendStripe_yuv420p, kBlendYuv420p)
ZUL_PLIX_HDRUTIL_BLEND_STRIPE_BODY(zul_plix_HDRUtil_blendStripe_yuv420s, kBlendYuv420s)
ZUL_PLIX_HDRUTIL_BLEND_STRIPE_BODY(zul_plix_HDRUtil_blendStripe_yuv422s, kBlendYuv422s)
ZUL_PLIX_HDRUTIL_BLEND_STRIPE_BODY(zul_plix_HDRUtil_blendStripe_yuv422i_yuyv, kBlendYuv422Yuyv)
ZUL_PLIX_HDRUTIL_BLEND_STRIPE_BODY(zul_plix_HDRUtil_blendStripe_yuv422i_uyvy, kBlendYuv422Uyvy)
#undef ZUL_PLIX_HDRUTIL_BLEND_STRIPE_BODY

int32_t zul_plix_HDRUtil_blendTask(void* p) {
    BlendBlock* blk = static_cast<BlendBlock*>(p);
    // Declared before the worker call so that the scope lasts until the worker has returned.
    TaskScope scope(blk->header.executor);
    return blk->worker(blk->dst, blk->a, blk->b, blk->mask, blk->header.i, blk->header.n);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_blend(ParallelExecutor* executor, Image* dst, const Image* a, const Image* b,
                                               const Image* mask) {
    namespace R = zul_plix_result;
    // Must come first: it rejects null pointers before dst->format is read. The format is judged
    // before sizes and planes, so an unsupported format reports kUnsupported even when the sizes
    // differ as well.
    if (!blendOperandsAgree(dst, a, b, mask)) return R::kInvalidArgument;
    BlendWorker worker = blendWorkerOf(dst->format);
    if (worker == nullptr) return R::kUnsupported;
    if (!blendImagesUsable(dst, a, b, mask)) return R::kInvalidArgument;
    BlendBlock blk{};
    blk.worker = worker;
    blk.dst = dst;
    blk.a = a;
    blk.b = b;
    blk.mask = mask;
    return runClaimedSlices(executor, dst->height, zul_plix_HDRUtil_blendTask, &blk);
}

}  // extern "C"
