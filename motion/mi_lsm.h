// Fixed-point elementary functions on 32-bit integers. Q15 stands for
// v / 32768; angles are Q15 radians (pi/2 = 51472, pi = 102944). Each
// function reads its values from constant tables (sampled on a regular grid
// and interpolated linearly) and a few integer corrections; near the ends of
// their ranges the tangent, the hyperbolic tangent and the logarithm fall back
// to the binary64 functions of the core runtime, rounded by adding one half
// away from zero and truncating.
//
// Arguments outside the sign handling's reach (-2^31 for tan, tanh, asin and
// atan2) are taken as -(2^31 - 1), and atan2 halves an x of -2^31 together
// with y, so that every call ends.
#ifndef ZUL_PLIX_MOTION_MI_LSM_H
#define ZUL_PLIX_MOTION_MI_LSM_H

#include <cstdint>

#include "core/prefix.h"

namespace zul_plix {

// The sampled functions, each entry rounded to the nearest integer.
struct MiLsmTables {
    int32_t sine[805];        // sin(i/256)·2^20
    int32_t tangent[403];     // tan(i/256)·2^15
    int32_t tanh[257];        // tanh(i/64)·2^15
    int32_t asinCoarse[257];  // asin(128i/32768)·2^15
    int32_t asinFine[98];     // asin(min(1, (32000 + 8i)/32768))·2^15
    int32_t asinEnd[19];      // asin((32750 + i)/32768)·2^15
    int32_t log[1280];        // ln(128i/32768)·2^15; entry 0 is never read
    int32_t invsqrtSeed[34];  // 2^(23 - L/2) for L = 1..31; [0] = [1]; [32] = [33] = 0
};

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT extern const zul_plix::MiLsmTables zul_plix_mi_lsm_tab;

// Sine of a Q15 angle, Q15 in [-32768, 32768]. Only -64 <= x/32768 < 64
// radians is represented; larger arguments alias.
ZUL_PLIX_EXPORT int32_t zul_plix_mi_lsm_sin(int32_t angle);
// *s = sin(angle), *c = sin(angle + 51472); returns the cosine.
ZUL_PLIX_EXPORT int32_t zul_plix_mi_lsm_sincos(int32_t* s, int32_t* c, int32_t angle);
ZUL_PLIX_EXPORT int32_t zul_plix_mi_lsm_tan(int32_t angle);
ZUL_PLIX_EXPORT int32_t zul_plix_mi_lsm_tanh(int32_t value);
// Q15 radians in [-51472, 51472]; magnitudes above 1.0 give pi/2.
ZUL_PLIX_EXPORT int32_t zul_plix_mi_lsm_asin(int32_t value);
// Angle of (x, y), any common scale; Q15 radians in [-102944, 102944].
ZUL_PLIX_EXPORT int32_t zul_plix_mi_lsm_atan2(int32_t y, int32_t x);
ZUL_PLIX_EXPORT int32_t zul_plix_mi_lsm_log(int32_t value);
// Floor of the square root (plain integers).
ZUL_PLIX_EXPORT uint32_t zul_plix_mi_lsm_sqrt(uint32_t value);
// 1/sqrt(value) in Q15 for a Q15 value; within about 2.5 % below 2^31,
// 0 from 2^31 up.
ZUL_PLIX_EXPORT uint32_t zul_plix_mi_lsm_invsqrt(uint32_t value);
}

#endif
