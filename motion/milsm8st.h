// Joint perspective solver whose models are held near a per-image anchor.
// It shares the moment blocks, the accumulation and the model conversions of
// MILsm8, and keeps beside each image's model an anchor (the starting model
// given by setInitialMvec) and one width per model element. Each pair's cost
// C is weighted by exp(Σ ((h - anchor) / width)²) over the elements of its
// images; the solve takes Newton steps of that product (with the
// Gauss-Newton product in place of the cost's second derivative), always
// iteratively, at most 100 steps. Correspondences that fit exactly are fitted
// whatever the anchors.
//
// Default widths, set by clear: 1 for h0, h1, h3, h4; 1e10 for the
// translations h2, h5; 0.001 for the perspective terms h6, h7.
//
// Failure codes: 0 converged (largest step below 1e-8), 1 a pivot below 1e-8
// in magnitude (models at the last completed iterate), 3 no convergence in
// 100 steps, 4 never solved, 5 no working storage (result 0x80000004).
#ifndef ZUL_PLIX_MOTION_MILSM8ST_H
#define ZUL_PLIX_MOTION_MILSM8ST_H

#include <cstdint>

#include "core/heap2.h"
#include "motion/mvec8f32.h"
#include "motion/mvec8real.h"

namespace zul_plix {

struct MILsm8St {
    int32_t imageNum;
    int32_t failureCode;
    double* blocks;   // (n-1)² blocks of 36 moments
    double* models;   // n-1 records of 8 doubles (image to reference)
    double* anchors;  // n-1 records of 8 doubles
    double* widths;   // n-1 records of 8 doubles
    Heap2* arena;
};

extern const double kMILsm8StDefaultWidths[8];

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_construct_MILsm8St(zul_plix::MILsm8St* object, zul_plix::Heap2* arena);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_MILsm8St(zul_plix::MILsm8St* object);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_memClear(zul_plix::MILsm8St* object);
// Four arrays for n images (n >= 1), then clear; 0x80000004 (no arrays kept)
// when the arena is exhausted, 0x80000001 for n < 1.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_init(zul_plix::MILsm8St* object, int32_t imageNum);
// Empty blocks, identity models and anchors, default widths; 0x80000002
// without arrays.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_clear(zul_plix::MILsm8St* object);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_changeImageNum(zul_plix::MILsm8St* object, int32_t imageNum);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_copy(zul_plix::MILsm8St* object, const zul_plix::MILsm8St* source);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_add(zul_plix::MILsm8St* object, int32_t a, int32_t xa, int32_t ya,
                                              int32_t b, int32_t xb, int32_t yb, int32_t w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_addF32(zul_plix::MILsm8St* object, int32_t a, int32_t xa, int32_t ya,
                                                 int32_t b, int32_t xb, int32_t yb, int32_t w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_addReal(zul_plix::MILsm8St* object, int32_t a, double xa, double ya,
                                                  int32_t b, double xb, double yb, double w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_solve(zul_plix::MILsm8St* object);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_outputMvec(zul_plix::MILsm8St* object, zul_plix::Mvec8F32* out,
                                                     int32_t k);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_outputMvecReal(zul_plix::MILsm8St* object, zul_plix::Mvec8Real* out,
                                                         int32_t k);
// Starting model and anchor of image k (1 <= k < n); a model that cannot be
// inverted leaves the stored model, which then also becomes the anchor.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_setInitialMvec(zul_plix::MILsm8St* object,
                                                         const zul_plix::Mvec8F32* model, int32_t k);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_setInitialMvecReal(zul_plix::MILsm8St* object,
                                                             const zul_plix::Mvec8Real* model, int32_t k);
// Widths of the elements h0..h7 of image k (1 <= k < n, else 0x80000001);
// they hold until the next clear. Widths must not be 0.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_setRestraint(zul_plix::MILsm8St* object, double w0, double w1, double w2,
                                                       double w3, double w4, double w5, double w6, double w7,
                                                       int32_t k);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_getFailureCode(zul_plix::MILsm8St* object, int32_t* out);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_clearBlock(zul_plix::MILsm8St* object, int32_t a, int32_t b);

// Internal steps.
// out = Σ w·(r_x² + r_y²) over the block for the two models.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_calcPairCost(const double* moments, const double* hp, const double* hq,
                                                       double* out);
// Every term of a pair of non-reference images p < q, restraint included,
// into the system m (n x n, upper triangle) and g; p0 and q0 are the first
// variable indexes of the images, d and e their restraint derivatives and
// terms (8 each).
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8St_addPair(const double* moments, const double* hp, const double* hq,
                                                  const double* dp, const double* ep, const double* dq,
                                                  const double* eq, double* m, int32_t n, int32_t p0, int32_t q0,
                                                  double* g);
}

#endif
