// Integer-factor enlargement of UINT8 images: bilinear interpolation with the
// pixel centres of the two images aligned, so that the enlargement undoes the
// block-mean shrinking. Factor 1 copies.
//
// dst pixel (x, y) lies in interpolation cell (I, J) with I*k + c <= x <
// I*k + c + k (c = k / 2) and offset t = x - I*k - c; the cell blends src
// pixels (I, J), (I+1, J), (I, J+1), (I+1, J+1) (indices clamped into src)
// with weights in 1/(2k): ex = 2t + 1 for even k, 2t for odd k (likewise ey).
// The numerator V (at most 255 * 4k^2) is divided by 4k^2 through the
// reciprocal R = ceil(2^48 / 4k^2): value = (V * R + 2^47) >> 48.
//
// Slice 0 writes the border bands (the cell row above the first inner row,
// the cell rows after the last inner row, and the border columns of the inner
// rows); every slice writes its share of the inner cell rows. dst must not be
// src.
#ifndef ZUL_PLIX_HDRUTIL_STRETCH_H
#define ZUL_PLIX_HDRUTIL_STRETCH_H

#include <cstddef>
#include <cstdint>

#include "hdrutil/pixel_op.h"

namespace zul_plix {
namespace hdrutil {
// Largest factor whose numerator V fits in a signed 32-bit integer.
inline constexpr int32_t kStretchMaxFactor = 1450;

// The inner cells of one slice: cell rows [j0, j1) and cell columns [0, ni)
// of an enlargement by k (src pixel (I, J) at src + J * srcPitch + I; dst
// cell (0, 0) at pixel (c, c)).
struct StretchCells {
    const uint8_t* src;
    ptrdiff_t srcPitch;
    uint8_t* dst;
    ptrdiff_t dstPitch;
    int32_t k;
    int32_t ni;
    int32_t j0, j1;
    int32_t srcWidth;  // bytes of each src row that may be read
};

// Vector body of the inner cells for the factors it takes (3 to 8): writes
// them and returns true, or returns false and writes nothing.
bool stretchCellsVector(const StretchCells& cells);
}  // namespace hdrutil
}  // namespace zul_plix

extern "C" {
// Enlarges src by k into dst (both UINT8). 0; 0x80000001 for a missing image,
// a factor outside 1..1450, differing formats, a missing plane, src == dst, or
// a src too small to be read (empty, or smaller than dst for k = 1);
// 0x80000010 for a format other than UINT8.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_stretch(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                 const zul_plix::Image* src, int32_t k);
// Slice i of n of the same enlargement, in the caller's thread. 0x80000001
// also for n < 1 or i outside 0..n-1.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_stretch_partial(zul_plix::Image* dst, const zul_plix::Image* src,
                                                         int32_t k, int32_t i, int32_t n);
// Stripe worker: slice i of n, no checks; always 0.
int32_t zul_plix_HDRUtil_stretchStripe(zul_plix::Image* dst, const zul_plix::Image* src, int32_t k, int32_t i,
                                       int32_t n);
}

#endif
