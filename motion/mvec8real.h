// Perspective motion model in binary64: a row-major 3x3 homography h0..h8
// ((x, y) -> ((h0·x + h1·y + h2)/s, (h3·x + h4·y + h5)/s), s = h6·x + h7·y + h8)
// followed by three rotation angles (radians: theta1 about y, theta2 about x,
// theta3 about z) that producers of rotation-based models store beside the
// matrix. Only setIdentity writes the angles; the matrix operations leave an
// output's angles as they were.
//
// Rotation operations model a rotating pinhole camera of a w x h frame with a
// diagonal angle of view phi degrees: centre (w/2, h/2), focal length
// f = (sqrt(w² + h²)·0.5) / tan(phi·pi/360); the homography of a rotation R is
// f·K·R·K^-1. Roots and trigonometry are the library's own.
//
// An output may be the same model as an input unless stated otherwise.
#ifndef ZUL_PLIX_MOTION_MVEC8REAL_H
#define ZUL_PLIX_MOTION_MVEC8REAL_H

#include <cstdint>

#include "core/prefix.h"

namespace zul_plix {

struct Mvec8Real {
    double h[9];
    double angle[3];
};

}  // namespace zul_plix

extern "C" {
// The identity, angles 0; 0x80000001 for a null model.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8Real_setIdentity(zul_plix::Mvec8Real* model);
// Whole pixels in and out, halves away from zero; 0x80000001 for a null pointer.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8Real_trans2D(const zul_plix::Mvec8Real* model, int32_t* outX, int32_t* outY,
                                                   int32_t x, int32_t y);
// F32 in and out, halves away from zero; 0x80000001 for a null pointer.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8Real_trans2DF32(const zul_plix::Mvec8Real* model, int32_t* outX,
                                                      int32_t* outY, int32_t x, int32_t y);
// Binary64 in and out, unrounded; 0x80000001 for a null pointer.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8Real_trans2DReal(const zul_plix::Mvec8Real* model, double* outX, double* outY,
                                                       double x, double y);
// (a, b, c) = H·(x, y, z) without division; 0x80000001 for a null pointer.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8Real_trans3DReal(const zul_plix::Mvec8Real* model, double* outA, double* outB,
                                                       double* outC, double x, double y, double z);
// Full inverse adj(H)/det; when |det| < 1e-16 out becomes the identity and the
// result is 0x80000000. 0x80000001 for a null pointer.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8Real_inv(zul_plix::Mvec8Real* out, const zul_plix::Mvec8Real* model);
// out = A·B (B applied first); 0x80000001 for a null pointer.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8Real_mult(zul_plix::Mvec8Real* out, const zul_plix::Mvec8Real* a,
                                                const zul_plix::Mvec8Real* b);
// out = model / sqrt(h0² + h4² + h8²); 0x80000001 for a null pointer.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8Real_normalize(zul_plix::Mvec8Real* out, const zul_plix::Mvec8Real* model);
// Homography of the rotation Rz(t3)·Rx(t2)·Ry(t1) (or of its inverse when the
// flag is set), normalised; 0x80000001 for a null out, else 0.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8Real_setRotationAngle(zul_plix::Mvec8Real* out, double theta1, double theta2,
                                                            double theta3, int32_t w, int32_t h, double phi,
                                                            int32_t inverse);
// Homography of the rotation matrix held in rotation->h (inverted when the
// flag is set), scaled by 1/sqrt(h0² + h1²). out must differ from rotation.
// 0x80000001 for a null out, else 0.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8Real_setRotationMatrix(zul_plix::Mvec8Real* out,
                                                             const zul_plix::Mvec8Real* rotation, int32_t w, int32_t h,
                                                             double phi, int32_t inverse);
// Rotation matrix K^-1·H·K/f of a homography, scaled by
// 1/sqrt(out2² + out5² + out8²); expects valid pointers; returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8Real_estimateRotationMatrix(zul_plix::Mvec8Real* out,
                                                                  const zul_plix::Mvec8Real* model, int32_t w,
                                                                  int32_t h, double phi);
// Angles of the rotation whose homography is the model; 0x80000001 for a null
// pointer, else the inverse's code (0x80000000 for a singular model).
ZUL_PLIX_EXPORT int32_t zul_plix_Mvec8Real_estimateRotationAngle(double* theta1, double* theta2, double* theta3,
                                                                 const zul_plix::Mvec8Real* model, int32_t w,
                                                                 int32_t h, double phi);

// Internal: out = a·b for row-major 3x3 matrices, out distinct from both.
void zul_plix_Mvec8Real_mul3x3(double* out, const double* a, const double* b);
// Internal: Rz(t3)·Rx(t2)·Ry(t1), or Ry(-t1)·Rx(-t2)·Rz(-t3) with the flag set.
void zul_plix_Mvec8Real_rotationFromAngles(double* out, double theta1, double theta2, double theta3,
                                           int32_t inverse);
}

#endif
