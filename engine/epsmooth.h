// Edge-preserving smoothing: a shrunken luma image of a frame in which flat
// areas take the values of a much coarser version of the image while edge
// pixels keep their own level. A luma pyramid is built down to a minimum
// size, each level but the coarsest gets a Sobel edge map, and from the
// coarsest level up every level is blended with the enlarged result below
// it, the edge map as the weight (255 keeps the level, 0 takes the coarse
// result). An optional tone table maps every level once, before its blend.
#ifndef ZUL_PLIX_ENGINE_EPSMOOTH_H
#define ZUL_PLIX_ENGINE_EPSMOOTH_H

#include <cstdint>

#include "concurrent/parallel_executor.h"
#include "core/heap2.h"
#include "image/image.h"

extern "C" {
// output becomes UINT8 of ceil(W / shrink) x ceil(H / shrink); source is any
// frame the luma shrink reads. Levels: one, plus one for every halving while
// the shorter side is at least minLevelSize. The edge weight of a gradient d
// is 255 x (1 - exp(-d^2 / (2 sigma^2))) rounded half up. Working memory
// comes from arena, the output's pixels and the edge maps from the output's
// own arena; the executor (or none) runs the pixel operations.
//
// 0; 0x80000001 for a missing output or source, a shrink below 1, a sigma of
// 0 or below or a minimum level size below 2 (the halving would never end),
// before anything is allocated; 0x80000004 when an arena is exhausted; or the
// code of a pixel operation, ORed with those of the final releases.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_epsmooth(zul_plix::Heap2* arena, zul_plix::ParallelExecutor* executor,
                                                 zul_plix::Image* output, const zul_plix::Image* source,
                                                 int32_t shrink, int32_t minLevelSize, int32_t sigma,
                                                 const uint8_t* toneTable);
}

#endif
