// Two-image least squares: weighted point correspondences (x1, y1) -> (x2, y2)
// with an integer weight w are folded into fixed sets of sums, and a solve
// fits a model from the sums alone. Lsm0 fits nothing (identity), Lsm2 a
// translation, Lsm4 a similarity, Lsm6 an affine model; all four write an
// Mvec6F32 and share one argument list per operation, so that a caller can
// pick one through a table. Lsm8 gathers the sums of a perspective fit.
//
// Integer sums wrap at their width. Solves run in the software Double and
// truncate toward zero into F32. A degenerate solve (a pivot strictly
// between the two bounds) falls back to the translation fit of the sums.
#ifndef ZUL_PLIX_MOTION_LSM_H
#define ZUL_PLIX_MOTION_LSM_H

#include <cstdint>

#include "core/double.h"
#include "core/prefix.h"
#include "motion/mvec6f32.h"
#include "motion/mvec8f32.h"

namespace zul_plix {

struct Lsm0 {};

// Σw, Σw·x1, Σw·y1, Σw·x2, Σw·y2.
struct Lsm2 {
    int32_t sw, swx1, swy1, swx2, swy2;
};

struct Lsm4 {
    int32_t swr1;      // Σw·(x1² + y1²)
    int32_t swx1;      // Σw·x1
    int32_t swy1;      // Σw·y1
    int32_t sw;        // Σw
    int32_t swDot;     // Σw·(x2·x1 + y2·y1)
    int32_t swCross;   // Σw·(x2·y1 − x1·y2)
    int32_t swx2;      // Σw·x2
    int32_t swy2;      // Σw·y2
    int32_t positive;  // correspondences added with w > 0
    Double lowerBound;
    Double upperBound;
};

struct Lsm6 {
    int64_t swx1x1, swy1y1, sw, swx1y1, swy1, swx1;
    int64_t swx2x1, swx2y1, swx2, swy2x1, swy2y1, swy2;
    Double lowerBound;
    Double upperBound;
};

// With r2 = x2² + y2²: Σw, Σw·x1, Σw·y1, Σw·x2, Σw·y2, Σw·x1², Σw·y1²,
// Σw·x1·y1, Σw·x1·x2, Σw·x1·y2, Σw·y1·x2, Σw·y1·y2, Σw·x1²·x2, Σw·y1²·x2,
// Σw·x1·y1·x2, Σw·x1²·y2, Σw·y1²·y2, Σw·x1·y1·y2, Σw·x1·r2, Σw·y1·r2,
// Σw·x1²·r2, Σw·x1·y1·r2, Σw·y1²·r2.
struct Lsm8 {
    double s[23];
};

}  // namespace zul_plix

extern "C" {
// Every operation returns 0 and takes valid pointers.
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm0_init(zul_plix::Lsm0* acc);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm0_add(zul_plix::Lsm0* acc, int32_t x1, int32_t y1, int32_t w, int32_t x2,
                                          int32_t y2);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm0_solve(zul_plix::Lsm0* acc, zul_plix::Mvec6F32* out);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm0_solveLowerDOF(zul_plix::Lsm0* acc, zul_plix::Mvec6F32* out);

ZUL_PLIX_EXPORT int32_t zul_plix_Lsm2_init(zul_plix::Lsm2* acc);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm2_add(zul_plix::Lsm2* acc, int32_t x1, int32_t y1, int32_t w, int32_t x2,
                                          int32_t y2);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm2_solve(zul_plix::Lsm2* acc, zul_plix::Mvec6F32* out);
// The identity.
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm2_solveLowerDOF(zul_plix::Lsm2* acc, zul_plix::Mvec6F32* out);

// init sets the bounds to -1/256 and +1/256; solve needs five correspondences
// of positive weight, else it gives the translation fit.
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm4_init(zul_plix::Lsm4* acc);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm4_add(zul_plix::Lsm4* acc, int32_t x1, int32_t y1, int32_t w, int32_t x2,
                                          int32_t y2);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm4_solve(zul_plix::Lsm4* acc, zul_plix::Mvec6F32* out);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm4_solveLowerDOF(zul_plix::Lsm4* acc, zul_plix::Mvec6F32* out);

ZUL_PLIX_EXPORT int32_t zul_plix_Lsm6_init(zul_plix::Lsm6* acc);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm6_add(zul_plix::Lsm6* acc, int32_t x1, int32_t y1, int32_t w, int32_t x2,
                                          int32_t y2);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm6_solve(zul_plix::Lsm6* acc, zul_plix::Mvec6F32* out);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm6_solveLowerDOF(zul_plix::Lsm6* acc, zul_plix::Mvec6F32* out);

// Lsm8 takes the weight last. Its solve and read-out produce no model.
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm8_init(zul_plix::Lsm8* acc);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm8_add(zul_plix::Lsm8* acc, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                          int32_t w);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm8_solve(zul_plix::Lsm8* acc);
ZUL_PLIX_EXPORT int32_t zul_plix_Lsm8_outputMvec(zul_plix::Lsm8* acc, zul_plix::Mvec8F32* out);
}

#endif
