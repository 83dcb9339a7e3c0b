// Point mappings of a row-major 3x3 homography held as nine binary64 values,
// shared by the fixed-point and the binary64 eight-parameter models: (x, y) ->
// ((h0·x + h1·y + h2)/s, (h3·x + h4·y + h5)/s), s = h6·x + h7·y + h8.
#ifndef ZUL_PLIX_MOTION_MVEC8_MAP_H
#define ZUL_PLIX_MOTION_MVEC8_MAP_H

#include <cstdint>

#include "core/convert.h"

namespace zul_plix {
namespace mvec8map {

// Binary64 in and out, unrounded.
inline void mapReal(const double* h, double x, double y, double* outX, double* outY) {
    double s = (h[7] * y + h[6] * x) + h[8];
    double u = ((h[1] * y + h[0] * x) + h[2]) / s;
    double v = ((h[4] * y + h[3] * x) + h[5]) / s;
    *outX = u;
    *outY = v;
}

// Whole pixels in and out, halves away from zero.
inline void mapPixel(const double* h, int32_t x, int32_t y, int32_t* outX, int32_t* outY) {
    double u = 0, v = 0;
    mapReal(h, x, y, &u, &v);
    *outX = zul_plix_convert::roundHalfAwayToInt32(u);
    *outY = zul_plix_convert::roundHalfAwayToInt32(v);
}

// F32 in and out (the translations and h8 taken in F32), halves away from zero.
inline void mapF32(const double* h, int32_t x, int32_t y, int32_t* outX, int32_t* outY) {
    double dx = x, dy = y;
    double s = (h[7] * dy + h[6] * dx) + h[8] * 32768.0;
    double u = (((h[1] * dy + h[0] * dx) + h[2] * 32768.0) * 32768.0) / s;
    double v = (((h[4] * dy + h[3] * dx) + h[5] * 32768.0) * 32768.0) / s;
    *outX = zul_plix_convert::roundHalfAwayToInt32(u);
    *outY = zul_plix_convert::roundHalfAwayToInt32(v);
}

}  // namespace mvec8map
}  // namespace zul_plix

#endif
