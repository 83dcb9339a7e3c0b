// Per-pixel operations on UINT8 images: minimum, maximum and absolute
// difference of two images (the second optionally displaced, its edge pixels
// repeated outside the image), and the mask logic of 8-bit truth values
// (0 no, 255 yes): the probabilistic OR and the product AND.
#ifndef ZUL_PLIX_HDRUTIL_YIMAGE_OP_H
#define ZUL_PLIX_HDRUTIL_YIMAGE_OP_H

#include <cstdint>

#include "hdrutil/pixel_op.h"

namespace zul_plix {
namespace hdrutil {
// Operation codes of the common yImageOp driver.
inline constexpr int32_t kYImageOpMin = 0;
inline constexpr int32_t kYImageOpMax = 1;
inline constexpr int32_t kYImageOpDiff = 2;
}  // namespace hdrutil
}  // namespace zul_plix

extern "C" {
// Common driver: form selector (0 default, 1 vector), operation code, images
// and the displacement (dx, dy) of b. dst may be a; dst may be b only
// without a displacement.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp(int32_t form, int32_t operation, zul_plix::ParallelExecutor* executor,
                                                  zul_plix::Image* dst, const zul_plix::Image* a,
                                                  const zul_plix::Image* b, int32_t dx, int32_t dy);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_min(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                      const zul_plix::Image* a, const zul_plix::Image* b);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_min_neon(zul_plix::ParallelExecutor* executor,
                                                           zul_plix::Image* dst, const zul_plix::Image* a,
                                                           const zul_plix::Image* b);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_max(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                      const zul_plix::Image* a, const zul_plix::Image* b);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_max_neon(zul_plix::ParallelExecutor* executor,
                                                           zul_plix::Image* dst, const zul_plix::Image* a,
                                                           const zul_plix::Image* b);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_diff(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                       const zul_plix::Image* a, const zul_plix::Image* b);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_diff_neon(zul_plix::ParallelExecutor* executor,
                                                            zul_plix::Image* dst, const zul_plix::Image* a,
                                                            const zul_plix::Image* b);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_diffEx(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                         const zul_plix::Image* a, const zul_plix::Image* b,
                                                         int32_t dx, int32_t dy);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_diffEx_neon(zul_plix::ParallelExecutor* executor,
                                                              zul_plix::Image* dst, const zul_plix::Image* a,
                                                              const zul_plix::Image* b, int32_t dx, int32_t dy);

// dst = 255 - ((255-a)(255-b)·257 + 32768) >> 16 and dst = (a·b·257 + 32768) >> 16,
// on whole row pairs (an odd last row is left as it is). dst may be a or b.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_mvl8_or(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                 const zul_plix::Image* a, const zul_plix::Image* b);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_mvl8_and(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                  const zul_plix::Image* a, const zul_plix::Image* b);

// Stripe workers: slice i of n (checked images only).
int32_t zul_plix_HDRUtil_yImageOpStripe_min(zul_plix::Image* dst, const zul_plix::Image* a,
                                            const zul_plix::Image* b, int32_t dx, int32_t dy, int32_t i, int32_t n);
int32_t zul_plix_HDRUtil_yImageOpStripe_max(zul_plix::Image* dst, const zul_plix::Image* a,
                                            const zul_plix::Image* b, int32_t dx, int32_t dy, int32_t i, int32_t n);
int32_t zul_plix_HDRUtil_yImageOpStripe_diff(zul_plix::Image* dst, const zul_plix::Image* a,
                                             const zul_plix::Image* b, int32_t dx, int32_t dy, int32_t i, int32_t n);
int32_t zul_plix_HDRUtil_yImageOpStripe_min_naive(zul_plix::Image* dst, const zul_plix::Image* a,
                                                  const zul_plix::Image* b, int32_t dx, int32_t dy, int32_t i,
                                                  int32_t n);
int32_t zul_plix_HDRUtil_yImageOpStripe_max_naive(zul_plix::Image* dst, const zul_plix::Image* a,
                                                  const zul_plix::Image* b, int32_t dx, int32_t dy, int32_t i,
                                                  int32_t n);
int32_t zul_plix_HDRUtil_yImageOpStripe_diff_naive(zul_plix::Image* dst, const zul_plix::Image* a,
                                                   const zul_plix::Image* b, int32_t dx, int32_t dy, int32_t i,
                                                   int32_t n);
int32_t zul_plix_HDRUtil_mvl8_orStripe(zul_plix::Image* dst, const zul_plix::Image* a, const zul_plix::Image* b,
                                       int32_t i, int32_t n);
int32_t zul_plix_HDRUtil_mvl8_andStripe(zul_plix::Image* dst, const zul_plix::Image* a, const zul_plix::Image* b,
                                        int32_t i, int32_t n);
}

#endif
