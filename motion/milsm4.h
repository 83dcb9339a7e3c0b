// Similarity multi-image least-squares solver: each image k >= 1 of a set of
// n images gets (a, b, tx, ty) whose map Sk(x, y) = (a·x - b·y + tx,
// b·x + a·y + ty) carries it onto the reference image 0. The problem is
// linear in the parameters: correspondences are folded into seven moment
// sums per pair of non-reference images and four right-hand-side sums per
// image, and the solve is one direct factorisation of the 4(n-1) normal
// equations.
//
// Failure codes: 0 solved, 2 singular normal equations (a pivot below 1e-16
// in magnitude), 4 never solved, 5 no working storage (result 0x80000004).
// Image indexes outside 0..n-1 and a correspondence within the reference are
// refused with 0x80000001.
#ifndef ZUL_PLIX_MOTION_MILSM4_H
#define ZUL_PLIX_MOTION_MILSM4_H

#include <cstdint>

#include "core/heap2.h"
#include "motion/mvec6f32.h"
#include "motion/mvec8f32.h"
#include "motion/mvec8real.h"

namespace zul_plix {

inline constexpr int32_t kMILsm4Sums = 7;

struct MILsm4 {
    int32_t imageNum;
    int32_t otherNum;  // n - 1
    int32_t failureCode;
    double* blocks;  // (n-1)² blocks of 7 sums; block (k, l) for images k+1, l+1
    double* rhs;     // n-1 records of 4 sums
    double* params;  // n-1 records (a, b, tx, ty); valid after a solve with code 0
    Heap2* arena;
};

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_construct_MILsm4(zul_plix::MILsm4* object, zul_plix::Heap2* arena);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_MILsm4(zul_plix::MILsm4* object);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_memClear(zul_plix::MILsm4* object);
// Arrays for n images, then clear; 0x80000004 (no arrays kept) when the arena
// is exhausted, 0x80000001 for n < 1.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_init(zul_plix::MILsm4* object, int32_t imageNum);
// Zeroes the sums (not the parameters).
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_clear(zul_plix::MILsm4* object);
// Resizes keeping the sums of the images both sets share; the parameters are
// cleared. When the arena is exhausted the object keeps its arrays as they
// were and the result is 0x80000004.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_changeImageNum(zul_plix::MILsm4* object, int32_t imageNum);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_copy(zul_plix::MILsm4* object, const zul_plix::MILsm4* source);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_add(zul_plix::MILsm4* object, int32_t a, int32_t xa, int32_t ya, int32_t b,
                                            int32_t xb, int32_t yb, int32_t w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_addF32(zul_plix::MILsm4* object, int32_t a, int32_t xa, int32_t ya,
                                               int32_t b, int32_t xb, int32_t yb, int32_t w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_addReal(zul_plix::MILsm4* object, int32_t a, double xa, double ya,
                                                int32_t b, double xb, double yb, double w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_solve(zul_plix::MILsm4* object);
// Model of image k from the reference into image k; 0x80000000 (output as it
// was) when a² + b² < 1e-8.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_outputMvec(zul_plix::MILsm4* object, zul_plix::Mvec6F32* out, int32_t k);
// Stores the identity first.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_outputMvec8(zul_plix::MILsm4* object, zul_plix::Mvec8F32* out, int32_t k);
// The matrix elements only; the angle fields stay.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_outputMvec8Real(zul_plix::MILsm4* object, zul_plix::Mvec8Real* out,
                                                        int32_t k);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_getFailureCode(zul_plix::MILsm4* object, int32_t* out);
// Not supported: 0x80000010.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_clearBlock(zul_plix::MILsm4* object, int32_t i, int32_t j);
// One point gained by the diagonal block of non-reference index k (image
// k+1): w·(x² + y²), w·x, w·y and w into entries 0, 2, 3 and 6.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_addDiag(zul_plix::MILsm4* object, int32_t k, int32_t x, int32_t y,
                                                int32_t w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm4_addDiagReal(zul_plix::MILsm4* object, int32_t k, double x, double y,
                                                    double w);
}

#endif
