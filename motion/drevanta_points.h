// Feature points and the tracker's lists of followed points.
//
// Feature selection: a corner response image on a grid of one sample per
// `step` pixels, the strongest sample of every square cell (the later pixel
// in row order wins equal responses), a stable sort by score (highest first)
// and optionally the cells of the best points split to fill up the count.
//
// DrevantaFPList: per point its base position (whole pixels), the block
// aligner's state taken around it in the base image, its tracked position in
// the current target (1/32768 pixel), a score, an inlier flag and a residual
// history. A tracked x that is negative means the point is not followed:
// kDrevantaLost (not yet tracked or lost by the aligner) or
// kDrevantaOutside (the prediction fell outside the target).
#ifndef ZUL_PLIX_MOTION_DREVANTA_POINTS_H
#define ZUL_PLIX_MOTION_DREVANTA_POINTS_H

#include <cstdint>

#include "core/heap2.h"
#include "core/prefix.h"
#include "image/image.h"
#include "motion/drevanta_align.h"
#include "motion/mvec8real.h"

namespace zul_plix {

struct ParallelExecutor;

inline constexpr int32_t kDrevantaOutside = -0x20000000;

struct FeatPnt {
    int32_t cellLeft;
    int32_t cellTop;
    int32_t cellRight;
    int32_t cellBottom;
    int32_t x;
    int32_t y;
    int32_t mx;  // matched position in the work image (block detector)
    int32_t my;
    int32_t score;
    int32_t mean;    // block mean around (x, y) (block detector)
    int32_t weight;  // match weight (block detector)
};

struct FeatPntList {
    FeatPnt* points;
    int32_t count;
    int32_t capacity;
    Heap2* heap;
};

struct DrevantaFPList {
    int32_t count;
    int32_t alignerType;
    int32_t* baseX;
    int32_t* baseY;
    int32_t* trackedX;
    int32_t* trackedY;
    int32_t* score;
    int32_t* inlier;
    int32_t updateCount;
    int32_t* history;  // pairs: squared-residual sum / 32, contributions
    DrevantaBlockFuncTbl aligner;
    uint8_t* blockData;  // kDrevantaBlockSize bytes per point
    Heap2* heap;
};

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_construct_FeatPntList(zul_plix::FeatPntList* list, int32_t capacity,
                                                       zul_plix::Heap2* heap);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_FeatPntList(zul_plix::FeatPntList* list);
ZUL_PLIX_EXPORT int32_t zul_plix_FeatPntList_init(zul_plix::FeatPntList* list);
// The new count, 0x80000002 when full.
ZUL_PLIX_EXPORT int32_t zul_plix_FeatPntList_add(zul_plix::FeatPntList* list, const zul_plix::FeatPnt* point);
// cell: {left, top, right, bottom} in image pixels.
ZUL_PLIX_EXPORT int32_t zul_plix_FeatPntList_addFeatPnt(zul_plix::FeatPntList* list, const int32_t* cell,
                                                        const zul_plix::Image* featureImage, int32_t step,
                                                        int32_t requireMin, int32_t gain);
ZUL_PLIX_EXPORT int32_t zul_plix_FeatPntList_strip(zul_plix::FeatPntList* list, int32_t maxCount);
ZUL_PLIX_EXPORT int32_t zul_plix_FeatPntList_div(zul_plix::FeatPntList* list, int32_t index,
                                                 const zul_plix::Image* featureImage, int32_t step, int32_t gain);
ZUL_PLIX_EXPORT int32_t zul_plix_calcFeatImage(zul_plix::Image* featureImage, const zul_plix::Image* image,
                                               int32_t step, int32_t window, int32_t gradientSize);
ZUL_PLIX_EXPORT int32_t zul_plix_calcFeatPntList(zul_plix::FeatPntList* list, const zul_plix::Image* image,
                                                 int32_t maxCount, int32_t window, int32_t requireMin, int32_t gain,
                                                 int32_t gradientSize);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaFeatPntList_calc(zul_plix::FeatPntList* list, const zul_plix::Image* image,
                                                          int32_t maxCount, int32_t window, int32_t requireMin,
                                                          int32_t gain, int32_t gradientSize,
                                                          zul_plix::ParallelExecutor* executor);

ZUL_PLIX_EXPORT int32_t zul_plix_construct_DrevantaFPList(zul_plix::DrevantaFPList* list, zul_plix::Heap2* heap);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_DrevantaFPList(zul_plix::DrevantaFPList* list);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaFPList_clear(zul_plix::DrevantaFPList* list);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaFPList_set(zul_plix::DrevantaFPList* list,
                                                    const zul_plix::FeatPntList* points,
                                                    const zul_plix::Image* image, int32_t alignerType);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaFPList_updatePos(zul_plix::DrevantaFPList* list,
                                                          const zul_plix::Image* image,
                                                          const zul_plix::Mvec8Real* mvec, const int32_t* range,
                                                          zul_plix::ParallelExecutor* executor);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaFPList_updatePos2(zul_plix::DrevantaFPList* list,
                                                           const zul_plix::Image* image,
                                                           const zul_plix::Mvec8Real* mvec, const int32_t* range,
                                                           int32_t mean, int32_t deviation, const int32_t* table);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaFPList_updateSt(zul_plix::DrevantaFPList* list,
                                                         const zul_plix::Mvec8Real* mvec);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaFPList_copy(zul_plix::DrevantaFPList* dst, const zul_plix::DrevantaFPList* src);

// Packed form of the points (little-endian records of the list's aligner).
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaFPList_getDumpSize(const zul_plix::DrevantaFPList* list, int32_t* size);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaFPList_dumpPacked(zul_plix::DrevantaFPList* list, uint8_t* out);
// Reads count records of alignerType's size from in. The caller guarantees
// that count records are readable; a negative count is refused (0x80000001).
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaFPList_loadPacked(zul_plix::DrevantaFPList* list, int32_t count,
                                                           const uint8_t* in, int32_t alignerType);
}

namespace zul_plix {
namespace drevanta {
// Allocates the per-point arrays of a list for n points (n >= 1) and, when
// withHistory is set, the zeroed history; false (list cleared) when the arena
// cannot hold them or the byte counts do not fit.
bool allocatePoints(DrevantaFPList* list, int32_t n);
// Side of the selection cells of a width x height image for maxCount points
// (*step receives the response grid's step), and the number of cells that
// tile the image: a selection adds at most one point per cell before it
// keeps the best maxCount.
int32_t featCellSide(int32_t width, int32_t height, int32_t maxCount, int32_t* step);
int64_t featCellCount(int32_t width, int32_t height, int32_t maxCount);
bool allocateHistory(DrevantaFPList* list, int32_t n);
}  // namespace drevanta
}  // namespace zul_plix

#endif
