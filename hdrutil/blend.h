// Masked blend of two frames of one layout under an 8-bit mask: mask 0 keeps
// the first frame, 255 takes the second, values between mix them linearly,
// rounded to the nearest level. Luma, Bayer and UINT8 samples take the mask
// at their own position; a chroma sample takes the mask of the first (even)
// luma position it covers, in the upper row of its pair for 4:2:0.
//
// Every row is blended, the last row of an odd height included. Frames of
// unequal size, or without the planes of their format, are refused before
// anything is written. The destination may be either source.
//
// The body is shared with the level-stretching blend (blend_cc): each sample
// is mixed, v = A·(255 - m) + B·m, then stretched,
//   out = min(255, (2k·max(0, v - 255·low) + 2^31) >> 32),  k = ceil(2^31 / (high - low)),
// which for the full range (low 0, high 255, 2k = 16843010) is the rounded
// quotient v / 255 of the plain blend.
#ifndef ZUL_PLIX_HDRUTIL_BLEND_H
#define ZUL_PLIX_HDRUTIL_BLEND_H

#include <cstdint>

#include "hdrutil/pixel_op.h"

namespace zul_plix {
namespace hdrutil {

// Row layouts of the blend body.
enum BlendLayout : int32_t {
    kBlendBytes = 0,       // UINT8 and the 8-bit Bayer mosaics: one plane, own mask
    kBlendYuv420p = 1,     // luma plane, U and V planes of half width and height
    kBlendYuv420s = 2,     // luma plane, chroma pairs every second row
    kBlendYuv422s = 3,     // luma plane, chroma pairs every row
    kBlendYuv422Yuyv = 4,  // packed Y C Y C
    kBlendYuv422Uyvy = 5,  // packed C Y C Y
};

// Stretch of one level pair: the sample is lowered by `low255` (255·low,
// not below 0) and multiplied by `k2` (2·ceil(2^31 / (high - low))).
struct BlendStretch {
    uint32_t low255;
    uint64_t k2;
};

// Which mask byte a byte j of a plane row follows: its own (j), its pair's
// even one (j & ~1, semi-planar chroma) or that of twice its column (2j,
// planar chroma).
enum BlendMaskColumn : int32_t { kMaskOwn = 0, kMaskPair = 1, kMaskHalf = 2 };

// The vector body of one mixed plane row on the active path: bytes 0, 1, ...
// of the `count` bytes of d, in whole vectors whose mask bytes lie inside the
// mask row of `maskWidth` bytes. Returns the first byte it left to the
// portable loop (0 where it has no body, or for the stretch of a level pair
// one apart, whose factor takes 33 bits).
int32_t blendMixRowVector(uint8_t* d, const uint8_t* pa, const uint8_t* pb, const uint8_t* m, int32_t count,
                          int32_t maskWidth, BlendMaskColumn column, const BlendStretch& s);

// Luma and chroma stretches of one call.
struct BlendLevels {
    BlendStretch luma;
    BlendStretch chroma;
};

// Levels of the pairs (low < high in each); (0, 255) is the plain blend.
BlendLevels blendLevels(uint32_t lowY, uint32_t highY, uint32_t lowC, uint32_t highC);

// Rows of slice i of n: the even rule, the last slice taking an odd last row.
RowRange blendSliceRows(int32_t height, int32_t i, int32_t n);

// 1 when none of the four is null, a and b have dst's format and the mask is
// UINT8; else 0.
bool blendOperandsAgree(const Image* dst, const Image* a, const Image* b, const Image* mask);

// 1 when a, b and the mask have dst's width and height, and dst, a and b
// have the planes of their format and the mask its plane 0; else 0.
bool blendImagesUsable(const Image* dst, const Image* a, const Image* b, const Image* mask);

// Blends the rows of slice i of n with the given layout and levels.
void blendSlice(BlendLayout layout, const BlendLevels& levels, Image* dst, const Image* a, const Image* b,
                const Image* mask, int32_t i, int32_t n);

// Bytes of a row of `rowBytes` that may be written through `pitch` without
// reaching into the next row: at odd widths the image model lays some rows
// out one byte shorter than the layout's row, so every row but the last of
// its plane stops at its pitch.
inline int32_t writableRowBytes(int32_t rowBytes, int32_t pitch, bool lastRow) {
    return (lastRow || pitch >= rowBytes || pitch <= 0) ? rowBytes : pitch;
}

}  // namespace hdrutil
}  // namespace zul_plix

extern "C" {
// dst = blend of a and b by the mask. Formats 15, 16, 19, 20, 24 to 28, 36 to
// 39 and 56, the same for dst, a and b; the mask UINT8 of the same size.
// 0x80000001 for a null image, differing formats, a mask that is not UINT8,
// unequal sizes or missing planes; 0x80000010 for another format; or the
// executor's codes.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_blend(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                               const zul_plix::Image* a, const zul_plix::Image* b,
                                               const zul_plix::Image* mask);

// Stripe workers: slice i of n of checked images; 0.
int32_t zul_plix_HDRUtil_blendStripe_uint8(zul_plix::Image* dst, const zul_plix::Image* a, const zul_plix::Image* b,
                                           const zul_plix::Image* mask, int32_t i, int32_t n);
int32_t zul_plix_HDRUtil_blendStripe_bayer8(zul_plix::Image* dst, const zul_plix::Image* a, const zul_plix::Image* b,
                                            const zul_plix::Image* mask, int32_t i, int32_t n);
int32_t zul_plix_HDRUtil_blendStripe_yuv420p(zul_plix::Image* dst, const zul_plix::Image* a,
                                             const zul_plix::Image* b, const zul_plix::Image* mask, int32_t i,
                                             int32_t n);
int32_t zul_plix_HDRUtil_blendStripe_yuv420s(zul_plix::Image* dst, const zul_plix::Image* a,
                                             const zul_plix::Image* b, const zul_plix::Image* mask, int32_t i,
                                             int32_t n);
int32_t zul_plix_HDRUtil_blendStripe_yuv422s(zul_plix::Image* dst, const zul_plix::Image* a,
                                             const zul_plix::Image* b, const zul_plix::Image* mask, int32_t i,
                                             int32_t n);
int32_t zul_plix_HDRUtil_blendStripe_yuv422i_yuyv(zul_plix::Image* dst, const zul_plix::Image* a,
                                                  const zul_plix::Image* b, const zul_plix::Image* mask, int32_t i,
                                                  int32_t n);
int32_t zul_plix_HDRUtil_blendStripe_yuv422i_uyvy(zul_plix::Image* dst, const zul_plix::Image* a,
                                                  const zul_plix::Image* b, const zul_plix::Image* mask, int32_t i,
                                                  int32_t n);
// Fork task: runs the worker named in its copied block.
int32_t zul_plix_HDRUtil_blendTask(void* block);
}

#endif
