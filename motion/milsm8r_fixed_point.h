// Rotating-camera solver in fixed point: the camera, correspondences, blocks
// and output models of MILsm8R, with the rotation R = Rz(a2)·Rx(a1)·Ry(a0)
// and one Gauss-Newton step per solve. Rotations and their derivatives are
// Q15 matrices built from the table sine; the normal equations are solved by
// an L·D·Lᵀ factorisation limited to the profile of the coupled images.
//
// Integer accumulation (on after construction, off for good once the camera
// is set to a width or height above 80): a point enters as the unnormalised
// ray (x - cx, y - cy, f) in 1/32 pixel and every term, a product of two ray
// components and the weight (1/32 each) shifted right by 8, goes to a 64-bit
// sum. add and addReal take the same integer path while it is on (their
// values converted to F32); when setCameraParam turns it off, the integer
// sums are converted to binary64 in place, so the next solve reads the same
// values.
//
// Failure codes: 0 step taken, 1 a profile pivot below 1e-16 in magnitude, 2
// two images and |det| < 1e-8, 4 never solved, 5 no working storage (result
// 0x80000004). Image indexes outside 0..n-1 and correspondences within one
// image are refused with 0x80000001.
#ifndef ZUL_PLIX_MOTION_MILSM8R_FIXED_POINT_H
#define ZUL_PLIX_MOTION_MILSM8R_FIXED_POINT_H

#include <cstdint>

#include "core/heap2.h"
#include "motion/milsm8r.h"
#include "motion/mvec8f32.h"
#include "motion/mvec8real.h"

namespace zul_plix {

// The 15 sums of an image (S upper triangle, then C row-major), binary64 or,
// under integer accumulation, 64-bit integers in the same room.
union MILsm8RFixedPointBlock {
    double real[kMILsm8RImageSums];
    int64_t sums[kMILsm8RImageSums];
};

// Correspondences between two non-reference images a < b.
struct MILsm8RFixedPointPair {
    int32_t count;
    union {
        double real[9];
        int64_t sums[9];
    };
};

struct MILsm8RFixedPoint {
    int32_t imageNum;
    int32_t failureCode;
    int32_t width;
    int32_t height;
    double angleOfView;  // degrees, diagonal
    double focal;
    double cx;
    double cy;
    double* angles;                        // 3(n-1): a0, a1, a2 of image 1, then image 2, ...
    int32_t integerAccumulation;           // 1: the blocks hold integer sums
    int32_t focal5;                        // f, cx, cy in 1/32 pixel
    int32_t cx5;
    int32_t cy5;
    MILsm8RFixedPointBlock* imageBlocks;   // n-1 blocks, block k-1 for image k
    MILsm8RFixedPointPair* pairs;          // (1,2), (1,3), ..., (1,n-1), (2,3), ...
    Heap2* arena;
};

static_assert(sizeof(MILsm8RFixedPointBlock) == kMILsm8RImageSums * sizeof(double), "block keeps 15 doubles");
static_assert(sizeof(MILsm8RFixedPointPair) == sizeof(MILsm8RPair), "pair block as the binary64 solver's");

}  // namespace zul_plix

extern "C" {
// Zeroes the object, integer accumulation on, f = 250, cx = cy = 160,
// failure code 4; 0x80000001 for a null object or arena.
ZUL_PLIX_EXPORT int32_t zul_plix_construct_MILsm8RFixedPoint(zul_plix::MILsm8RFixedPoint* object,
                                                             zul_plix::Heap2* arena);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_MILsm8RFixedPoint(zul_plix::MILsm8RFixedPoint* object);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_memClear(zul_plix::MILsm8RFixedPoint* object);
// Arrays for n >= 2 images (else 0x80000001), then clear; 0x80000004 (no
// arrays kept) when the arena is exhausted.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_init(zul_plix::MILsm8RFixedPoint* object, int32_t imageNum);
// Zero angles and sums; the failure code stays.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_clear(zul_plix::MILsm8RFixedPoint* object);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_changeImageNum(zul_plix::MILsm8RFixedPoint* object,
                                                                  int32_t imageNum);
// Camera, accumulation format, angles and sums of a source of the same count
// (else 0x80000002); the failure code stays.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_copy(zul_plix::MILsm8RFixedPoint* object,
                                                        const zul_plix::MILsm8RFixedPoint* source);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_add(zul_plix::MILsm8RFixedPoint* object, int32_t i, int32_t xi,
                                                       int32_t yi, int32_t j, int32_t xj, int32_t yj, int32_t w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_addF32(zul_plix::MILsm8RFixedPoint* object, int32_t i,
                                                          int32_t xi, int32_t yi, int32_t j, int32_t xj, int32_t yj,
                                                          int32_t w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_addReal(zul_plix::MILsm8RFixedPoint* object, int32_t i, double xi,
                                                           double yi, int32_t j, double xj, double yj, double w);
// One Gauss-Newton step from the current angles.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_solve(zul_plix::MILsm8RFixedPoint* object);
// Nine entries times 32768, halves away from zero.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_outputMvec(zul_plix::MILsm8RFixedPoint* object,
                                                              zul_plix::Mvec8F32* out, int32_t k);
// Homography K·Rᵀ·K⁻¹ (normalised) of image k, angle fields -a0, -a1, -a2;
// the identity for image 0.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_outputMvecReal(zul_plix::MILsm8RFixedPoint* object,
                                                                  zul_plix::Mvec8Real* out, int32_t k);
// No effect.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_setInitialMvec(zul_plix::MILsm8RFixedPoint* object,
                                                                  const zul_plix::Mvec8F32* model, int32_t k);
// Starting angles of image k >= 1 from a model; index 0 does nothing.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_setInitialMvecReal(zul_plix::MILsm8RFixedPoint* object,
                                                                      const zul_plix::Mvec8Real* model, int32_t k);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_setCameraParam(zul_plix::MILsm8RFixedPoint* object, int32_t width,
                                                                  int32_t height, double angleOfView);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_getFailureCode(zul_plix::MILsm8RFixedPoint* object,
                                                                  int32_t* out);
// Not supported: 0x80000010.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_clearBlock(zul_plix::MILsm8RFixedPoint* object, int32_t a,
                                                              int32_t b);
// out = K⁻¹·H·K / f with the object's camera (3x3 row-major).
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_calcRotMat(zul_plix::MILsm8RFixedPoint* object, double* out,
                                                              const double* h);
// Adds the six scatter terms of the point (x, y) with weight w (F32 each) to
// block[0..5] (wrapping 32-bit sums).
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8RFixedPoint_accumDiagF32(zul_plix::MILsm8RFixedPoint* object,
                                                                int32_t* block, int32_t x, int32_t y, int32_t w);
// Q27 coefficients of Q15 3x3 rows: q[0..5] of z·zᵀ (off-diagonal doubled),
// of the symmetrised a·bᵀ, and m[0..8] of a·bᵀ.
ZUL_PLIX_EXPORT void zul_plix_MILsm8RFixedPoint_accumQuad(int32_t* q, const int32_t* z);
ZUL_PLIX_EXPORT void zul_plix_MILsm8RFixedPoint_accumQuadPair(int32_t* q, const int32_t* a, const int32_t* b);
ZUL_PLIX_EXPORT void zul_plix_MILsm8RFixedPoint_accumOuter(int32_t* m, const int32_t* a, const int32_t* b);
}

#endif
