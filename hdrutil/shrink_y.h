// Luma shrinking: every destination pixel of a UINT8 image is the mean of one
// ratio x ratio block of source luma, rounded half up, optionally mapped
// through a 256-entry table. Blocks on the right and bottom edges of the
// source rectangle are clipped.
#ifndef ZUL_PLIX_HDRUTIL_SHRINK_Y_H
#define ZUL_PLIX_HDRUTIL_SHRINK_Y_H

#include <cstdint>

#include "hdrutil/pixel_op.h"

namespace zul_plix {
namespace hdrutil {
// Row-function families of the common driver.
inline constexpr int32_t kShrinkModeNaive = 0;   // exact division for every pixel
inline constexpr int32_t kShrinkModeDefault = 1; // turned into the vector mode
inline constexpr int32_t kShrinkModeVector = 2;  // fixed-point reciprocals

// The vector body of full-height blocks at ratios 1, 2, 4 and 8 on the active
// path: destination columns 0, 1, ... of one row, in whole vectors, of the
// `count` columns whose blocks lie inside the rectangle and have a block to
// their right; top is the first luma byte of the row's blocks, step the bytes
// between luma samples (1 or 2). Writes the rounded means (table applied when
// given) and returns how many columns it wrote (0 where it has no body).
int32_t shrinkYBlocksVector(const uint8_t* top, ptrdiff_t pitch, int32_t step, int32_t ratio, uint8_t* d,
                            int32_t count, const uint8_t* table);
// The sums down `rows` source rows (at most 257: each sum stays below 2^16) of the luma samples 0 .. n-1 from top
// (step bytes apart) into sums, in vectors on the active path; false (nothing
// written) on the portable path.
bool shrinkYColumnSums(const uint8_t* top, ptrdiff_t pitch, int32_t step, int32_t rows, int32_t n, uint16_t* sums);
}  // namespace hdrutil
}  // namespace zul_plix

extern "C" {
// Common driver of the six entries. rect and table may be null.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkYImpl(int32_t mode, zul_plix::ParallelExecutor* executor,
                                                     zul_plix::Image* dst, const zul_plix::Image* src,
                                                     const int32_t* rect, int32_t ratio, const uint8_t* table);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkY(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                 const zul_plix::Image* src, int32_t ratio);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkY_naive(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                       const zul_plix::Image* src, int32_t ratio);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkY_neon(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                      const zul_plix::Image* src, int32_t ratio);
// rect: {x0, y0, x1, y1} or null for the whole source.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkYEx(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                   const zul_plix::Image* src, const int32_t* rect, int32_t ratio,
                                                   const uint8_t* table);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkYEx_naive(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                         const zul_plix::Image* src, const int32_t* rect,
                                                         int32_t ratio, const uint8_t* table);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkYEx_neon(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                        const zul_plix::Image* src, const int32_t* rect,
                                                        int32_t ratio, const uint8_t* table);
}

#endif
