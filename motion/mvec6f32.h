// Affine motion model in fixed point: a 2x3 matrix of F32 values (signed
// 32-bit, 15 fraction bits, 32768 = 1.0) that maps (x, y) to
// (m0·x + m1·y + m2, m3·x + m4·y + m5). Read as a 3x3 matrix it is
// [[m0 m1 m2] [m3 m4 m5] [0 0 1]]; the product A·B applies B first.
//
// Every operation with an output reads all of its inputs before it writes, so
// the output may be one of the inputs. Integer forms wrap at 32 bits; the
// forms in Double go through the software Double and truncate toward zero.
#ifndef ZUL_PLIX_MOTION_MVEC6F32_H
#define ZUL_PLIX_MOTION_MVEC6F32_H

#include <cstdint>

#include "core/heap2.h"
#include "core/prefix.h"

namespace zul_plix {

// Six F32 values and nothing else.
struct Mvec6F32 {
    int32_t m[6];
};

inline constexpr int32_t kF32One = 32768;

}  // namespace zul_plix

extern "C" {
// Room for one model from the arena, uninitialised; null when exhausted.
ZUL_PLIX_EXPORT zul_plix::Mvec6F32* zul_plix_create_Mvec6F32(zul_plix::Heap2* arena);
// Returns a non-null model to the arena; 1 in every case.
ZUL_PLIX_EXPORT int32_t zul_plix_destroy_Mvec6F32(zul_plix::Heap2* arena, zul_plix::Mvec6F32* model);

// The following expect valid pointers and return 0.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_copy(zul_plix::Mvec6F32* dst, const zul_plix::Mvec6F32* src);
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_setIdentity(zul_plix::Mvec6F32* model);
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_setZero(zul_plix::Mvec6F32* model);
// m2 += dx·32768, m5 += dy·32768 (whole pixels, wrapping).
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_shift(zul_plix::Mvec6F32* model, int32_t dx, int32_t dy);
// Maps the whole-pixel point (x, y) to whole pixels, halves rounded up:
// x' = (m1·y + m0·x + m2 + 16384) >> 15, y' likewise.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_trans(const zul_plix::Mvec6F32* model, int32_t* outX, int32_t* outY,
                                                int32_t x, int32_t y);
// Re-expresses the model in coordinates whose origin is at (ox, oy) pixels:
// t <- t + M·o - o.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_changeOrigin(zul_plix::Mvec6F32* model, int32_t ox, int32_t oy);
// Re-expresses the model in coordinates scaled by (sx, sy) (F32), that is
// S·M·S^-1. A zero factor is refused with 0x80000001 and changes nothing.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_scale(zul_plix::Mvec6F32* model, int32_t sx, int32_t sy);
// out = A·B in three fixed-point forms that drop precision in different
// places; 0x80000001 when a pointer is null.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_mult(zul_plix::Mvec6F32* out, const zul_plix::Mvec6F32* a,
                                               const zul_plix::Mvec6F32* b);
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_mult2(zul_plix::Mvec6F32* out, const zul_plix::Mvec6F32* a,
                                                const zul_plix::Mvec6F32* b);
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_mult3(zul_plix::Mvec6F32* out, const zul_plix::Mvec6F32* a,
                                                const zul_plix::Mvec6F32* b);
// out = A·B in the software Double, truncated back to F32; no pointer checks.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_multDouble(zul_plix::Mvec6F32* out, const zul_plix::Mvec6F32* a,
                                                     const zul_plix::Mvec6F32* b);
// Integer inverse (translation carried to whole pixels only); 0x80000001 for
// a null pointer, 0x80000000 when singular (out untouched).
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_inv(zul_plix::Mvec6F32* out, const zul_plix::Mvec6F32* model);
// Inverse in the software Double, truncated back to F32; codes as inv.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_inv2(zul_plix::Mvec6F32* out, const zul_plix::Mvec6F32* model);
// out = A·B^-1: the integer inverse of B, then product form 2. 0x80000001 for
// a null pointer; the inverse's code when B is singular (out untouched).
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec6F32_div(zul_plix::Mvec6F32* out, const zul_plix::Mvec6F32* a,
                                              const zul_plix::Mvec6F32* b);
}

#endif
