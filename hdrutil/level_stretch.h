// Level stretch of one image in place: every luma byte is stretched linearly
// from [yLo, yHi] onto [0, 255] and every chroma byte (U and V alike) from
// [cLo, cHi], clipped at both ends. A pair (lo, hi) with d = hi - lo has the
// Q31 reciprocal S = floor((2^31 - 1 + d) / d), and a byte p becomes
//   min(255, (2·S·max(255·p - 255·lo, 0) + 2^31) >> 32),
// the nearest level to 255·(p - lo)/d with halves rounded up.
//
// The rows are walked in pairs (a chroma row of 4:2:0 belongs to one pair);
// stripe i of n covers rows 2·floor((i·(H >> 1) + n/2) / n) up to the next
// stripe's first row, so an odd last row is never touched.
#ifndef ZUL_PLIX_HDRUTIL_LEVEL_STRETCH_H
#define ZUL_PLIX_HDRUTIL_LEVEL_STRETCH_H

#include <cstdint>

#include "hdrutil/pixel_op.h"

extern "C" {
// Stripe function: rewrites stripe `index` of `count` of the image; 0.
typedef int32_t (*zul_plix_HDRUtil_ccStripeFunc)(zul_plix::Image* image, uint8_t yLo, uint8_t yHi, uint8_t cLo,
                                                 uint8_t cHi, int32_t index, int32_t count);

// Task block of the parallel path, copied by each fork.
struct zul_plix_HDRUtil_ccTaskBlock {
    zul_plix_HDRUtil_ccStripeFunc stripe;
    zul_plix::Image* image;
    uint8_t yLo, yHi, cLo, cHi;
    int32_t index;
    int32_t count;
};

// Formats 15, 16, 19, 20, 24 to 28 and 56 (UINT8 takes the luma pair and
// ignores the chroma pair). The levels (0, 255, 0, 255) return 0 before any
// other test, even for a null image. Otherwise 0x80000001 for a null image,
// luma levels outside 0 to 255, or a used pair with hi <= lo, or an image
// without its planes; 0x80000010 for another format or a YUV image of odd
// width; or a fork's code, or the join's.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_cc(zul_plix::ParallelExecutor* executor, zul_plix::Image* image,
                                            int32_t yLo, int32_t yHi, uint8_t cLo, uint8_t cHi);

// Stripe functions per layout group; 0, or 0x80000001 for a used pair with
// hi <= lo (nothing written then).
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_ccStripe_yuyv(zul_plix::Image* image, uint8_t yLo, uint8_t yHi,
                                                       uint8_t cLo, uint8_t cHi, int32_t index, int32_t count);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_ccStripe_uyvy(zul_plix::Image* image, uint8_t yLo, uint8_t yHi,
                                                       uint8_t cLo, uint8_t cHi, int32_t index, int32_t count);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_ccStripe_yuv422s(zul_plix::Image* image, uint8_t yLo, uint8_t yHi,
                                                          uint8_t cLo, uint8_t cHi, int32_t index, int32_t count);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_ccStripe_yuv420p(zul_plix::Image* image, uint8_t yLo, uint8_t yHi,
                                                          uint8_t cLo, uint8_t cHi, int32_t index, int32_t count);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_ccStripe_yuv420s(zul_plix::Image* image, uint8_t yLo, uint8_t yHi,
                                                          uint8_t cLo, uint8_t cHi, int32_t index, int32_t count);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_ccStripe_uint8(zul_plix::Image* image, uint8_t yLo, uint8_t yHi,
                                                        uint8_t cLo, uint8_t cHi, int32_t index, int32_t count);

// Fork task: calls the block's stripe function with the block's values.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_ccTask(void* block);
}

#endif
