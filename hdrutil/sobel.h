// Sobel edge map: each pixel's 3x3 Sobel gradients (edge pixels repeated
// outside the image) are reduced to one strength from 0 to 293, and the
// destination receives the caller's table entry at that strength.
#ifndef ZUL_PLIX_HDRUTIL_SOBEL_H
#define ZUL_PLIX_HDRUTIL_SOBEL_H

#include <cstdint>

#include "hdrutil/pixel_op.h"

namespace zul_plix {
namespace hdrutil {
// The largest strength any 3x3 neighbourhood of bytes reaches; the table must
// hold entries 0 to this one.
inline constexpr int32_t kEdgeMapMaxStrength = 293;
inline constexpr int32_t kEdgeMapTableEntries = kEdgeMapMaxStrength + 1;

// Vector bodies of the interior columns of one output row: u, m and d are the
// source rows above, at and below it, w the row's width. Each writes columns
// 1, 2, ... in whole vectors while the vector's right neighbours lie inside
// the row and returns the first column it left to the portable loop.
int32_t sobelColumnsSse2(const uint8_t* u, const uint8_t* m, const uint8_t* d, uint8_t* out, int32_t w,
                         const uint8_t* table);
int32_t sobelColumnsNeon(const uint8_t* u, const uint8_t* m, const uint8_t* d, uint8_t* out, int32_t w,
                         const uint8_t* table);
// Vector body of the interior columns of the rows [begin, end) of dst at
// once (AVX2): writes the columns 1 to r - 1 of each of those rows and returns
// r, the first column it left to the portable loop (1 when it wrote none).
int32_t sobelRowsAvx2(Image* dst, const Image* src, int32_t begin, int32_t end, const uint8_t* table);
}  // namespace hdrutil
}  // namespace zul_plix

extern "C" {
// dst: UINT8 of at least 2 columns; src: an 8-bit image at least dst's size,
// a different image from dst; table: at least kEdgeMapTableEntries bytes.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_edgemap_sobel(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                       const zul_plix::Image* src, const uint8_t* table);
// Slice i of n of the same operation, in the caller's thread.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_edgemap_sobel_partial(zul_plix::Image* dst, const zul_plix::Image* src,
                                                               const uint8_t* table, int32_t i, int32_t n);
int32_t zul_plix_HDRUtil_edgemap_sobelStripe(zul_plix::Image* dst, const zul_plix::Image* src, const uint8_t* table,
                                             int32_t i, int32_t n);
}

#endif
