// Statistics of a blend before it is made: at nsamples quasi-random 2 x 2
// blocks the two frames are mixed with the mask weight, exactly as the blend
// would, and the mixed luma, U and V values are counted in three 256-bin
// histograms. The frames are only read.
//
// Statistics buffer: 1025 unsigned 32-bit words. Word 0 holds max(nsamples,
// 0); words 1 + b, 257 + b and 513 + b count luma, U and V values in bin b;
// words 769 to 1024 are 0. Each block adds 4 luma counts and, to each chroma
// histogram, 2 counts (4:2:2) or 1 (4:2:0).
//
// Block positions: x = 2·((W >> 1)·u / Pu) and y = 2·((H >> 1)·v / Pv) from
// a base-2 and a base-3 VdcSeq (limit 65536), the longer side (x when W >= H)
// taking base 3; the x value is drawn first. The 2 x 2 block always lies
// inside the frame. A value v = B·m + A·(255 - m) falls into bin
// (v·257 + 65407) >> 16.
#ifndef ZUL_PLIX_HDRUTIL_BLEND_STATS_H
#define ZUL_PLIX_HDRUTIL_BLEND_STATS_H

#include <cstdint>

#include "hdrutil/pixel_op.h"

namespace zul_plix {
struct ParallelExecutor;
namespace hdrutil {
inline constexpr int32_t kBlendStatWords = 1025;

// The same statistics with the sample sequence split into contiguous runs of
// samples, a few per worker of the executor (inline with a null executor,
// fewer than kParallelThresholdHeight samples, or from inside a task of it):
// each run counts into its own histograms, which are then added up, so the
// counts are those of the exported call for every worker count.
int32_t getStatBeforeBlendOn(ParallelExecutor* executor, uint32_t* stat, const Image* first, const Image* second,
                             const Image* mask, int32_t nsamples);
}  // namespace hdrutil
}  // namespace zul_plix

extern "C" {
// Formats 15, 16, 19, 20 and 24 to 28 for both frames, the mask UINT8.
// 0x80000001 for a null pointer, differing formats, a mask that is not UINT8,
// frames or mask of unequal sizes, a side below 2 or missing planes;
// 0x80000010 for another format (the buffer untouched in these cases).
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getStatBeforeBlend(uint32_t* stat, const zul_plix::Image* first,
                                                            const zul_plix::Image* second,
                                                            const zul_plix::Image* mask, int32_t nsamples);

// Block samplers: count the block at even (x, y); 0.
#define ZUL_PLIX_HDRUTIL_STAT_BLOCK(name)                                                                  \
    int32_t name(uint32_t* stat, const zul_plix::Image* first, const zul_plix::Image* second,              \
                 const zul_plix::Image* mask, int32_t x, int32_t y)
ZUL_PLIX_HDRUTIL_STAT_BLOCK(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv422i_yuyv);
ZUL_PLIX_HDRUTIL_STAT_BLOCK(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv422i_yvyu);
ZUL_PLIX_HDRUTIL_STAT_BLOCK(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv422i_vyuy);
ZUL_PLIX_HDRUTIL_STAT_BLOCK(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv422i_uyvy);
ZUL_PLIX_HDRUTIL_STAT_BLOCK(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv422s_yuv);
ZUL_PLIX_HDRUTIL_STAT_BLOCK(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv420p);
ZUL_PLIX_HDRUTIL_STAT_BLOCK(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv420s_yuv);
ZUL_PLIX_HDRUTIL_STAT_BLOCK(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv422s_yvu);
ZUL_PLIX_HDRUTIL_STAT_BLOCK(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv420s_yvu);
#undef ZUL_PLIX_HDRUTIL_STAT_BLOCK
}

#endif
