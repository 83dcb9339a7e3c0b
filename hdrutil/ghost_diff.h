// Ghost difference map of two UINT8 luma images of one scene: high where both
// images show brightness steps of more than a small threshold around a pixel
// but in opposite directions, evidence gathered on a pyramid from the
// coarsest level to the finest and merged by each level's confidence.
#ifndef ZUL_PLIX_HDRUTIL_GHOST_DIFF_H
#define ZUL_PLIX_HDRUTIL_GHOST_DIFF_H

#include <cstdint>

#include "core/heap2.h"
#include "hdrutil/pixel_op.h"

extern "C" {
// dst, a, b: UINT8 images of one size, each side at least 20; all scratch
// memory comes from arena. a and b are read through their own pitches.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_diffImageEx(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                     const zul_plix::Image* a, const zul_plix::Image* b,
                                                     zul_plix::Heap2* arena);
// Local comparison of one level for the rows of slice `slice` of `slices`:
// E receives the count of opposite large steps scaled to 98304/25 each, C the
// confidence min(nA, nB) - 7 (0 when not above 0).
int32_t zul_plix_HDRUtil_diffImageExStripe(zul_plix::Image* e, zul_plix::Image* c, const zul_plix::Image* levelA,
                                           const zul_plix::Image* levelB, int32_t threshold, int32_t slice,
                                           int32_t slices);
}

#endif
