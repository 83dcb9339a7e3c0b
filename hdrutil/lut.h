// Luma look-up: every byte of a UINT8 image mapped through a table of 256
// levels, dst(x, y) = table[src(x, y)], in place or into another image of
// the same size.
#ifndef ZUL_PLIX_HDRUTIL_LUT_H
#define ZUL_PLIX_HDRUTIL_LUT_H

#include <cstdint>

#include "hdrutil/pixel_op.h"

extern "C" {
// 0x80000001 unless table, dst and src are given, dst is at least 1 x 1,
// both are UINT8 of one size with plane 0 set; or the executor's codes.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_applyLutY(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                   const zul_plix::Image* src, const uint8_t* table);

// Stripe worker (slice i of n, nearest rule) and its fork task; 0.
int32_t zul_plix_HDRUtil_applyLutYStripe(zul_plix::Image* dst, const zul_plix::Image* src, const uint8_t* table,
                                         int32_t i, int32_t n);
int32_t zul_plix_HDRUtil_applyLutYTask(void* block);
}

#endif
