// Multi-resolution block motion-vector detector: the affine motion between a
// base and a work 8-bit luma image, coarse to fine over image pyramids. The
// coarsest level searches exhaustively for the whole-image translation of
// least mean absolute difference; each finer level matches mean-removed
// blocks around the base feature points inside a window around their
// predicted places, fits the model by weighted least squares, reweights the
// matches by their residual and fits again. Base points that lie too close
// together use a voting translation search instead. An optional target
// pyramid of a frame whose relation to the base is known adds matches, and
// an optional initial model seeds the coarsest level.
//
// Calling order: construct; setInputImageParam; setResoParam; per pair of
// images begin, fill work level 0 with the base image, detectMvec (it
// becomes the base), fill work level 0 with the other image, detectMvec,
// read result, end. Tuning fields are written after construction and before
// begin. All arithmetic is 32-bit integer unless a wider type is named.
#ifndef ZUL_PLIX_MOTION_MVEC_DETECT_H
#define ZUL_PLIX_MOTION_MVEC_DETECT_H

#include <cstdint>

#include "core/heap2.h"
#include "core/prefix.h"
#include "image/image.h"
#include "motion/drevanta_points.h"
#include "motion/lsm.h"
#include "motion/mvec6f32.h"

namespace zul_plix {

inline constexpr int32_t kMvecDetectMaxLevels = 16;

// The selected accumulator and its operations, reached alike for every kind.
struct MvecDetectLsm {
    void* accumulator;
    int32_t (*init)(void* accumulator);
    int32_t (*add)(void* accumulator, int32_t x1, int32_t y1, int32_t w, int32_t x2, int32_t y2);
    int32_t (*solve)(void* accumulator, Mvec6F32* out);
    int32_t (*solveLowerDOF)(void* accumulator, Mvec6F32* out);
};

struct MvecDetectAccumulators {
    Lsm0 lsm0;
    Lsm2 lsm2;
    Lsm4 lsm4;
    Lsm6 lsm6;
};

struct MvecDetectModelOps {
    Mvec6F32* (*create)(Heap2* arena);
    int32_t (*destroy)(Heap2* arena, Mvec6F32* model);
    int32_t (*copy)(Mvec6F32* dst, const Mvec6F32* src);
    int32_t (*setIdentity)(Mvec6F32* model);
    void* unused4;
    int32_t (*shift)(Mvec6F32* model, int32_t dx, int32_t dy);
    void* unused6;
    int32_t (*trans)(const Mvec6F32* model, int32_t* outX, int32_t* outY, int32_t x, int32_t y);
    int32_t (*changeOrigin)(Mvec6F32* model, int32_t ox, int32_t oy);
    int32_t (*scale)(Mvec6F32* model, int32_t sx, int32_t sy);
};

struct MvecDetect {
    int32_t edgeSize;           // gradient size of the feature search (4)
    int32_t blockSize;          // N: side of the matching blocks (4, 5, 7 or 15)
    int32_t lsmDof;             // 0, 2, 4 or 6: the accumulator of the fits
    int32_t minMatches;         // a fit needs more weighted matches than this
    int32_t normalizeLevel0;    // normalise level 0 of every pyramid in place
    int32_t featureRequireMin;  // requireMin of the feature search
    int32_t featureGain;        // F32 gain of the feature search, at least 1.0
    int32_t minShrinkRatio;     // smallest ratio between input and level 0
    int32_t level0Width;
    int32_t level0Height;
    int32_t rectX0;  // part of the input that level 0 covers (x1, y1 exclusive)
    int32_t rectY0;
    int32_t rectX1;
    int32_t rectY1;
    int32_t levelCount;
    int32_t maxFeatures[kMvecDetectMaxLevels];  // 0 marks the coarsest level
    int32_t searchRange[kMvecDetectMaxLevels];
    int32_t spreadThreshold;
    Mvec6F32 result;  // base to work, input pixels
    Mvec6F32* outputScratch;
    Mvec6F32* estimate;  // running estimate, pixels of the level in work
    Image* basePyramid;
    FeatPntList* baseFeatures;
    Image* targetPyramid;
    FeatPntList* targetFeatures;
    Image* workPyramid;  // not null while begun
    int32_t spread;
    MvecDetectLsm lsm;
    MvecDetectAccumulators accumulators;
    MvecDetectModelOps modelOps;
    Heap2* heap;
};

}  // namespace zul_plix

extern "C" {
// Defaults: edgeSize 4, blockSize 15, lsmDof 6, minMatches 4,
// normalizeLevel0 1, featureRequireMin 1, featureGain 32768, minShrinkRatio
// 2, spread 65535, everything else 0 or null. Returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_construct_MvecDetect(zul_plix::MvecDetect* detector, zul_plix::Heap2* arena);
// Shrink ratio and level-0 size for a width x height input with level 0 no
// larger than maxSide; returns the ratio. 0x80000001 for a null object, a
// maxSide below 1 or an empty input, 0x80000002 while begun.
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_setInputImageParam(zul_plix::MvecDetect* detector, int32_t maxSide,
                                                               int32_t width, int32_t height);
// Level count, per-level feature counts and search ranges. 0; -1 before the
// level-0 size is set; 0x80000001 for a null object or a minSide below 1;
// 0x80000002 while begun.
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_setResoParam(zul_plix::MvecDetect* detector, int32_t minSide,
                                                         int32_t features0, int32_t minFeatures, int32_t range,
                                                         int32_t coarsePercent);
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_begin(zul_plix::MvecDetect* detector);
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_end(zul_plix::MvecDetect* detector);
// which: 0 work, 1 base, 2 target.
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_createMultiResoImages(zul_plix::MvecDetect* detector, int32_t which);
// which: 1 base, 2 target.
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_createFeatPntList(zul_plix::MvecDetect* detector, int32_t which);
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_setBaseImage(zul_plix::MvecDetect* detector);
// Models are in input pixels; target maps target to base coordinates.
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_detectMvecAtEachResolution(zul_plix::MvecDetect* detector,
                                                                        int32_t level,
                                                                        const zul_plix::Mvec6F32* initial,
                                                                        const zul_plix::Mvec6F32* target);
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_outputMvec(zul_plix::MvecDetect* detector);
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_detectMvec(zul_plix::MvecDetect* detector,
                                                       const zul_plix::Mvec6F32* initial,
                                                       const zul_plix::Mvec6F32* target);

// Block kernels. Blocks of N x N have their top-left pixel at
// (x - N/2, y - N/2); the caller keeps them inside the images.
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_blockMean(const zul_plix::Image* image, int32_t x, int32_t y, int32_t n);
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_blockSadMeanRemoved(const zul_plix::Image* a, int32_t xA, int32_t yA,
                                                                int32_t meanA, const zul_plix::Image* b, int32_t xB,
                                                                int32_t yB, int32_t limit, int32_t n);
// 0; -1 when the window leaves image A; 0x80000001 for a negative range
// (cost 0x40000000 in both failures).
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_searchBlock(int32_t* x, int32_t* y, int32_t* cost,
                                                        const zul_plix::Image* a, const zul_plix::Image* b,
                                                        int32_t xA, int32_t yA, int32_t meanA, int32_t range,
                                                        int32_t n);

// Luma preparation: mean 128 and a fixed spread (dst may be src), and the
// halving to the next pyramid level.
ZUL_PLIX_EXPORT int32_t zul_plix_ImageUint8_normForMvecDetect(zul_plix::Image* dst, const zul_plix::Image* src);
ZUL_PLIX_EXPORT int32_t zul_plix_ImageUint8_shrink2ForMvecDetect(zul_plix::Image* dst, const zul_plix::Image* src);

// Reliability of the last detection (level-0 estimate).
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_calcFeatSum(zul_plix::MvecDetect* detector);
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_calcFeatRelSum(zul_plix::MvecDetect* detector);
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_calcDiff(zul_plix::MvecDetect* detector, int32_t x0, int32_t y0,
                                                     int32_t x1, int32_t y1);
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_calcHighFreq(zul_plix::MvecDetect* detector);
ZUL_PLIX_EXPORT int32_t zul_plix_MvecDetect_calcYDiff(zul_plix::MvecDetect* detector, int32_t* out);
}

#endif
