// Perspective motion model in fixed point: a row-major 3x3 homography of F32
// values h0..h8 that maps (x, y) to ((h0·x + h1·y + h2)/s, (h3·x + h4·y + h5)/s)
// with s = h6·x + h7·y + h8. The matrix is homogeneous: the factor 32768 of
// the fixed point cancels in the mapping. Point mappings compute in binary64
// and round halves away from zero. No operation checks its pointers.
#ifndef ZUL_PLIX_MOTION_MVEC8F32_H
#define ZUL_PLIX_MOTION_MVEC8F32_H

#include <cstdint>

#include "core/prefix.h"

namespace zul_plix {

struct Mvec8F32 {
    int32_t h[9];
};

}  // namespace zul_plix

extern "C" {
// h0 = h4 = h8 = 32768, the others 0; returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8F32_setIdentity(zul_plix::Mvec8F32* model);
// Whole pixels in and out; returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8F32_trans2D(const zul_plix::Mvec8F32* model, int32_t* outX, int32_t* outY,
                                                  int32_t x, int32_t y);
// F32 in and out; returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8F32_trans2DF32(const zul_plix::Mvec8F32* model, int32_t* outX,
                                                     int32_t* outY, int32_t x, int32_t y);
// Binary64 in and out, unrounded; returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8F32_trans2DReal(const zul_plix::Mvec8F32* model, double* outX, double* outY,
                                                      double x, double y);
// Inverse scaled so that h8 is 32768; 0x80000000 (out untouched) when
// h0·h4 - h1·h3 is 0, else 0.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8F32_inv(zul_plix::Mvec8F32* out, const zul_plix::Mvec8F32* model);
}

#endif
