// The library's own maths functions on hardware binary64 values, used in
// place of the platform's maths library so that results are the same
// everywhere. Several are approximations with fixed methods and coefficients
// (the square root among them: it is exp2 (log2 (x) x 0.5), not the correctly
// rounded root); +, -, x and / are ordinary rounded binary64 operations and no
// multiply-add is fused.
//
// Both instances of the core runtime carry these functions and constants.
// Code of the merger that calls the checker's instance finds its declarations
// here as well, under zul_plix_ck_quendra_ names.
#ifndef ZUL_PLIX_CORE_RAWDOUBLE_H
#define ZUL_PLIX_CORE_RAWDOUBLE_H

#include <cstdint>

#include "core/prefix.h"

// Declarations of every exported function and constant for the prefix P.
#define ZUL_PLIX_RAWDOUBLE_DECLARE(P)                                                \
    /* 0xFFF0000000000000, 0x7FF0000000000000 and 0x7FF8000000000000.       */    \
    ZUL_PLIX_EXPORT extern const double P##RawDouble_const_NEGATIVE_INFINITY;       \
    ZUL_PLIX_EXPORT extern const double P##RawDouble_const_POSITIVE_INFINITY;       \
    ZUL_PLIX_EXPORT extern const double P##RawDouble_const_NAN;                     \
    /* Exact, by bit masks; infinities and not-a-numbers pass unchanged.    */    \
    ZUL_PLIX_EXPORT double P##RawDouble_ceil(double x);                             \
    ZUL_PLIX_EXPORT double P##RawDouble_floor(double x);                            \
    /* floor (x + 0.5) for x >= 0, ceil (x - 0.5) below (halves away from 0).*/    \
    ZUL_PLIX_EXPORT double P##RawDouble_round(double x);                            \
    /* 2^x: 2^floor(x) times a degree-10 polynomial of the fraction.        */    \
    /* x >= 1024 gives +infinity; x <= -1075 gives +0; a not-a-number gives */    \
    /* a not-a-number.                                                      */    \
    ZUL_PLIX_EXPORT double P##RawDouble_exp2(double x);                             \
    /* log2 (x): exponent plus an odd series. log2 (+-0) = -infinity,       */    \
    /* negative x gives the not-a-number 0xFFF8000000000000.                */    \
    ZUL_PLIX_EXPORT double P##RawDouble_log2(double x);                             \
    /* exp2 (log2 (x) x y), with no further case for x <= 0.                */    \
    ZUL_PLIX_EXPORT double P##RawDouble_incomplete_pow(double x, double y);         \
    ZUL_PLIX_EXPORT double P##RawDouble_exp(double x);                              \
    ZUL_PLIX_EXPORT double P##RawDouble_log(double x);                              \
    ZUL_PLIX_EXPORT double P##RawDouble_sqrt(double x);                             \
    ZUL_PLIX_EXPORT double P##RawDouble_cbrt(double x);                             \
    /* sqrt (x^2 + y^2) as big x sqrt (1 + r x r).                          */    \
    ZUL_PLIX_EXPORT double P##RawDouble_hypot(double x, double y);                  \
    /* Spacing of binary64 values at x; |x| for infinities and NaNs.        */    \
    ZUL_PLIX_EXPORT double P##RawDouble_ulp(double x);                              \
    /* Trigonometry in radians; cos of an infinity or NaN gives the NaN.    */    \
    ZUL_PLIX_EXPORT double P##RawDouble_cos(double x);                              \
    ZUL_PLIX_EXPORT double P##RawDouble_sin(double x);                              \
    ZUL_PLIX_EXPORT double P##RawDouble_tan(double x);                              \
    ZUL_PLIX_EXPORT double P##RawDouble_atan(double x);                             \
    ZUL_PLIX_EXPORT double P##RawDouble_atan2(double y, double x);                  \
    ZUL_PLIX_EXPORT double P##RawDouble_asin(double x);                             \
    ZUL_PLIX_EXPORT double P##RawDouble_acos(double x);                             \
    ZUL_PLIX_EXPORT double P##RawDouble_sinh(double x);                             \
    ZUL_PLIX_EXPORT double P##RawDouble_cosh(double x);                             \
    ZUL_PLIX_EXPORT double P##RawDouble_tanh(double x);

extern "C" {
#if ZUL_PLIX_IS_CHECKER
ZUL_PLIX_RAWDOUBLE_DECLARE(zul_plix_ck_quendra_)
#else
ZUL_PLIX_RAWDOUBLE_DECLARE(zul_plix_)
ZUL_PLIX_RAWDOUBLE_DECLARE(zul_plix_ck_quendra_)
#endif
}

#endif
