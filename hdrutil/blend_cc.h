// Masked blend with a level stretch: the blend of zul_plix_HDRUtil_blend,
// whose result is stretched in the same pass so that `low` becomes 0 and
// `high` 255 (rounded half up, clamped), with one pair for luma and one for
// both chroma components. The full range (0, 255, 0, 255) is the plain blend.
#ifndef ZUL_PLIX_HDRUTIL_BLEND_CC_H
#define ZUL_PLIX_HDRUTIL_BLEND_CC_H

#include <cstdint>

#include "hdrutil/pixel_op.h"

extern "C" {
// Formats 15, 16, 19, 20, 24 to 28 and 56 (UINT8 uses the luma pair only).
// The full range forwards to zul_plix_HDRUtil_blend before any check.
// 0x80000001 for a null image, differing formats, a mask that is not UINT8,
// a used pair with high <= low, unequal sizes or missing planes; 0x80000010
// for another format; or the executor's codes.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_blend_cc(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                  const zul_plix::Image* a, const zul_plix::Image* b,
                                                  const zul_plix::Image* mask, uint8_t lowY, uint8_t highY,
                                                  uint8_t lowC, uint8_t highC);

// Stripe workers: slice i of n of checked images and pairs; 0.
#define ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER(name)                                                                   \
    int32_t name(zul_plix::Image* dst, const zul_plix::Image* a, const zul_plix::Image* b,                        \
                 const zul_plix::Image* mask, uint8_t lowY, uint8_t highY, uint8_t lowC, uint8_t highC, int32_t i, \
                 int32_t n)
ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER(zul_plix_HDRUtil_blend_ccStripe_yuv422i_yuyv);
ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER(zul_plix_HDRUtil_blend_ccStripe_yuv422i_uyvy);
ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER(zul_plix_HDRUtil_blend_ccStripe_yuv422s);
ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER(zul_plix_HDRUtil_blend_ccStripe_yuv420p);
ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER(zul_plix_HDRUtil_blend_ccStripe_yuv420s);
ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER(zul_plix_HDRUtil_blend_ccStripe_uint8);
#undef ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER
// Fork task: runs the worker named in its copied block.
int32_t zul_plix_HDRUtil_blend_ccTask(void* block);
}

#endif
