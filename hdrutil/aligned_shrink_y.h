// Aligned luma shrinking: every pixel of a UINT8 destination stands for one
// k x k block of source luma, anchored at the top-left corner of a source
// rectangle, and is the rounded mean of the block's four corner samples (for
// 8-bit Bayer mosaics, of the two greens of each of the four corner 2 x 2
// cells). Blocks cut by the rectangle's right or bottom edge take their far
// corner on the last column or row inside it. With a transform the block
// origins are first mapped by a fixed-point affine map (15 fraction bits) and
// the 2 x 2 neighbourhood there is averaged. An optional 256-entry table maps
// every value. The destination must be exactly ceil(W / k) x ceil(H / k).
#ifndef ZUL_PLIX_HDRUTIL_ALIGNED_SHRINK_Y_H
#define ZUL_PLIX_HDRUTIL_ALIGNED_SHRINK_Y_H

#include <cstdint>

#include "hdrutil/pixel_op.h"

extern "C" {
// rect {x0, y0, x1, y1} (x1, y1 exclusive) inside the source, or null for the
// whole source; transform {a, b, c, d, e, f}: column = (a X + b Y + c) >> 15,
// row = (d X + e Y + f) >> 15, or null; table: 256 bytes or null.
// 0; 0x80000001 for a missing image, a ratio below 1, a rectangle outside the
// source, a destination of another size, not UINT8 or without plane, a source
// without plane, a transform on a rectangle narrower or lower than 2, a Bayer
// rectangle of odd width or height; 0x80000010 for a source format without a
// worker, and (from the workers) a Bayer source with a transform or an odd
// ratio.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_alignedShrinkY(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                        const zul_plix::Image* src, const int32_t* rect,
                                                        int32_t ratio, const int32_t* transform,
                                                        const uint8_t* table);
// The same without rectangle, transform or table.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkY_lossy(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                       const zul_plix::Image* src, int32_t ratio);
// The block-maximum form is not available: after its argument checks it
// reports 0x80000010 (0x80000001 when the destination has no plane). Writes
// nothing. `unused` is not read.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_alignedShrinkY_max(zul_plix::ParallelExecutor* executor,
                                                            zul_plix::Image* dst, const zul_plix::Image* src,
                                                            const void* unused, int32_t ratio);
// Smallest ratio r, step, r + step, ... for which the shrunken image has at
// most maxPixels pixels; 0 when no ratio of the sequence ever fits (a step
// below 1 or a pixel limit below 1 with a start that does not fit) or for a
// negative size or a start below 1.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getShrinkRatio(int32_t width, int32_t height, int32_t maxPixels,
                                                        int32_t ratio, int32_t step);

// Stripe workers: slice i of n of one layout group, no driver checks.
int32_t zul_plix_HDRUtil_alignedShrinkYStripe_planar(zul_plix::Image* dst, const zul_plix::Image* src,
                                                     const int32_t* rect, int32_t ratio, const int32_t* transform,
                                                     const uint8_t* table, int32_t i, int32_t n);
int32_t zul_plix_HDRUtil_alignedShrinkYStripe_yuv422i_yuyv(zul_plix::Image* dst, const zul_plix::Image* src,
                                                           const int32_t* rect, int32_t ratio,
                                                           const int32_t* transform, const uint8_t* table,
                                                           int32_t i, int32_t n);
int32_t zul_plix_HDRUtil_alignedShrinkYStripe_yuv422i_uyvy(zul_plix::Image* dst, const zul_plix::Image* src,
                                                           const int32_t* rect, int32_t ratio,
                                                           const int32_t* transform, const uint8_t* table,
                                                           int32_t i, int32_t n);
int32_t zul_plix_HDRUtil_alignedShrinkYStripe_bayer8_rggb(zul_plix::Image* dst, const zul_plix::Image* src,
                                                          const int32_t* rect, int32_t ratio,
                                                          const int32_t* transform, const uint8_t* table,
                                                          int32_t i, int32_t n);
int32_t zul_plix_HDRUtil_alignedShrinkYStripe_bayer8_grbg(zul_plix::Image* dst, const zul_plix::Image* src,
                                                          const int32_t* rect, int32_t ratio,
                                                          const int32_t* transform, const uint8_t* table,
                                                          int32_t i, int32_t n);
}

#endif
