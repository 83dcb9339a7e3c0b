// The multi-resolution feature tracker. It holds a luma pyramid of a base
// frame and one of a frame to be aligned, selects corner points on every base
// level, follows them with 7x7 block aligners from the coarse levels down to
// level 0 and fits a perspective model per level with a multi-image
// least-squares solver; the model of one level is the starting guess of the
// next finer one. The result is delivered in full-frame coordinates.
//
// Tuning fields have constructor defaults and are written by the caller
// between construction and init. Calling order: construct, init, then per
// pair setBaseImage and one or more addImage, each followed by
// outputMvecReal and getFailureCode; memClear or destruct at the end.
//
// States: 0 constructed (or released by memClear, or after a failed init:
// every later call except init is refused with 0x80000002), 1 initialised,
// 2 base image set.
#ifndef ZUL_PLIX_MOTION_DREVANTA_TRACKER_H
#define ZUL_PLIX_MOTION_DREVANTA_TRACKER_H

#include <cstdint>

#include "core/heap2.h"
#include "core/prefix.h"
#include "image/image.h"
#include "motion/drevanta_points.h"
#include "motion/milsm.h"
#include "motion/mvec8real.h"

namespace zul_plix {

struct ParallelExecutor;

struct DrevantaLevelStat {
    int32_t validRatio;   // followed per listed point, 1/32768
    int32_t inlierRatio;  // inliers (or followed before a fit) per considered point, 1/32768
    int32_t meanScore;    // mean score of the followed points, 1/128
};

// Failure bits of the last tracking.
inline constexpr uint32_t kDrevantaFailPoints = 1;       // too few followed points, low scores or inliers
inline constexpr uint32_t kDrevantaFailMeanScore = 2;    // a level's mean score below minMeanScore
inline constexpr uint32_t kDrevantaFailSolver = 4;       // a solve failed
inline constexpr uint32_t kDrevantaFailCoarse = 8;       // the coarse search found no match
inline constexpr uint32_t kDrevantaFailNotInit = 0x40000000u;

struct Drevanta {
    int32_t width;
    int32_t height;
    int32_t shrinkRatio;
    int32_t levelCount;
    int32_t maxLevel0Pixels;
    int32_t minCoarsestPixels;
    int32_t maxFeatures;
    int32_t solverType;
    int32_t resetInitialModel;
    int32_t fitMode;
    int32_t coarseMode;
    int32_t alignerType;
    int32_t coarseAgainstPrevious;
    int32_t rect[4];
    int32_t coarseRangeQ15;
    int32_t alignerRange[2];
    Image* baseLevels;
    Image* targetLevels;
    Image previousCoarsest;
    MILsm* levelSolvers;
    double fieldOfView;
    int32_t coarseFailThreshold;
    int32_t minMeanScore;
    int32_t state;
    int32_t failureCodeValid;
    uint32_t failureCode;
    DrevantaLevelStat* levelStats;
    DrevantaFPList* levelLists;
    uint32_t seed;
    Mvec8Real model;
    int32_t useGlobalModel;
    int32_t globalSolverType;
    int32_t globalModelValid;
    DrevantaFPList globalList;
    MILsm globalSolver;
    Mvec8Real globalModel;
    int32_t globalAlignerRange[2];
    int32_t normalizeLevel0;
    int32_t useLumaTable;
    int32_t lumaMean;
    int32_t lumaDeviation;
    int32_t lumaTable[256];
    int32_t rebuildOnNullImage;
    ParallelExecutor* executor;
    Mvec8Real* initialModels;
    Mvec8Real* finalModels;
    double coarseOffsetX;
    double coarseOffsetY;
    int32_t bandPassCoarsest;
    Heap2* heap;
    // Set once `model` holds a model (setBaseImage, setState, a feature load);
    // cleared by init and memClear.
    int32_t modelValid;
    // Arrays allocated by init (levels of the pyramids, lists and solvers).
    int32_t allocatedLevels;
};

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_construct_Drevanta(zul_plix::Drevanta* tracker, zul_plix::Heap2* heap);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_Drevanta(zul_plix::Drevanta* tracker);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_memClear(zul_plix::Drevanta* tracker);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_init(zul_plix::Drevanta* tracker, int32_t width, int32_t height);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_setBaseImage(zul_plix::Drevanta* tracker, const zul_plix::Image* image);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_addImage(zul_plix::Drevanta* tracker, const zul_plix::Image* image);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_outputMvecReal(zul_plix::Drevanta* tracker, zul_plix::Mvec8Real* mvec);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_outputMvec(zul_plix::Drevanta* tracker, int32_t* q);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_setState(zul_plix::Drevanta* tracker, const zul_plix::Image* image,
                                                   const zul_plix::Mvec8Real* mvec);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_getFailureCode(zul_plix::Drevanta* tracker, uint32_t* code);

// Per-level steps.
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_preparePyramid(zul_plix::Drevanta* tracker, zul_plix::Image* levels,
                                                         int32_t levelCount);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_coarseSearch(zul_plix::Drevanta* tracker, zul_plix::Mvec8Real* mvec,
                                                       const zul_plix::Image* base, const zul_plix::Image* target);
// Best whole-image offset of target against base in the spiral around
// (dx0, dy0) of the given radius; *score receives the scaled mean difference.
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_evalOffsetUint8(const zul_plix::Image* base, const zul_plix::Image* target,
                                                          int32_t dx0, int32_t dy0, int32_t radius, int32_t* bestX,
                                                          int32_t* bestY, int32_t* score);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_evalOffsetInt32(const zul_plix::Image* base, const zul_plix::Image* target,
                                                          int32_t dx0, int32_t dy0, int32_t radius, int32_t* bestX,
                                                          int32_t* bestY, int32_t* score);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_fitPlain(zul_plix::Drevanta* tracker, zul_plix::Mvec8Real* mvec,
                                                   zul_plix::DrevantaFPList* list, zul_plix::MILsm* solver);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_fitWeighted(zul_plix::Drevanta* tracker, zul_plix::Mvec8Real* mvec,
                                                      zul_plix::DrevantaFPList* list, zul_plix::MILsm* solver);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_fitRandomSample(zul_plix::Drevanta* tracker, zul_plix::Mvec8Real* mvec,
                                                          zul_plix::DrevantaFPList* list, zul_plix::MILsm* solver);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_fitTwoPass(zul_plix::Drevanta* tracker, zul_plix::Mvec8Real* mvec,
                                                     zul_plix::DrevantaFPList* list, zul_plix::MILsm* solver);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_fitHistoryWeighted(zul_plix::Drevanta* tracker, zul_plix::Mvec8Real* mvec,
                                                             zul_plix::DrevantaFPList* list, zul_plix::MILsm* solver);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_fitMultiLevel(zul_plix::Drevanta* tracker, zul_plix::Mvec8Real* mvec,
                                                        zul_plix::DrevantaFPList* list, zul_plix::MILsm* solver);

// Feature data (little-endian, no magic, no version).
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_getFeatDataSize(zul_plix::Drevanta* tracker, int32_t* size,
                                                          int32_t withImage);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_dumpFeatData(zul_plix::Drevanta* tracker, uint8_t* out, int32_t withImage);
// Reads length bytes of feature data; refuses (0x80000001, tracker unchanged)
// data whose counts or records do not fit the bytes or the tracker.
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_loadFeatData(zul_plix::Drevanta* tracker, const uint8_t* in,
                                                       int32_t length);
}

namespace zul_plix {
namespace drevanta {
// The fit of a fitting mode (1 to 5; any other value is mode 0).
int32_t fitByMode(Drevanta* tracker, Mvec8Real* mvec, DrevantaFPList* list, MILsm* solver);
// Record size of an aligner type's packed points (0 for an unknown type).
int32_t packedSizeOfType(int32_t alignerType);
}  // namespace drevanta
}  // namespace zul_plix

#endif
