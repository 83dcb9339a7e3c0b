/*
 * Builds homographies from camera rotations, recovers the rotation or its angles from a
 * homography, and puts null checks around the shared matrix and point-mapping bodies. The rotation
 * operations turn frame size and angle of view into a Camera; rotationHomography leads from
 * rotation to homography, and the two estimate functions lead back. The angle setter and the angle
 * estimate both go through rotationFromAngles, so they share one convention of axes and signs. No
 * state is kept between calls.
 */
#include "motion/mvec8real.h"

#include "core/convert.h"
#include "motion/mvec8_map.h"
#include "motion/mvec8real_ops.h"
#include "core/rawdouble.h"
#include "core/result.h"

namespace {

using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

constexpr double kPi = 3.141592653589793;

inline double absd(double v) { return v < 0 ? -v : v; }

// Camera of a w x h frame with a diagonal angle of view of phi degrees.
struct Camera {
    double f, cx, cy;
    Camera(int32_t w, int32_t h, double phi) {
        // The squared diagonal in 32-bit integer arithmetic (wrapping).
        uint32_t d2 = static_cast<uint32_t>(w) * static_cast<uint32_t>(w) +
                      static_cast<uint32_t>(h) * static_cast<uint32_t>(h);
        // A 640 x 480 frame has a diagonal of 800, so half is 400; at phi = 90 the tangent of 45
        // degrees is 1 and f is 400, with the centre at (320, 240).
        double half = zul_plix_RawDouble_sqrt(static_cast<double>(d2)) * 0.5;
        f = half / zul_plix_RawDouble_tan(phi * kPi / 180.0 * 0.5);
        cx = w * 0.5;
        cy = h * 0.5;
    }
};

// In-place scaling of the nine matrix elements.
inline void scaleMatrix(double* h, double k) {
    for (int i = 0; i < 9; ++i) h[i] = h[i] * k;
}

// Step shared by setRotationAngle and setRotationMatrix: f·K·R·K^-1 into out.
void rotationHomography(double* out, const double* rm, const Camera& c) {
    const double f = c.f, cx = c.cx, cy = c.cy;
    double o[9];
    // With K = [[f 0 cx] [0 f cy] [0 0 1]] the leading f clears the 1/f of K^-1. The first two
    // columns are then those of K·R, and the third is K applied to f·r2 - cx·r0 - cy·r1, where r0,
    // r1 and r2 are the columns of R. The identity rotation gives f times the identity.
    o[6] = rm[6];
    o[7] = rm[7];
    o[8] = f * rm[8] - cx * rm[6] - cy * rm[7];
    o[0] = f * rm[0] + cx * rm[6];
    o[1] = f * rm[1] + cx * rm[7];
    o[3] = f * rm[3] + cy * rm[6];
    o[4] = f * rm[4] + cy * rm[7];
    o[2] = cx * o[8] + f * (f * rm[2] - cx * rm[0] - cy * rm[1]);
    o[5] = cy * o[8] + f * (f * rm[5] - cx * rm[3] - cy * rm[4]);
    for (int i = 0; i < 9; ++i) out[i] = o[i];
}

// A positive t turns y towards z here, z towards x in ry and x towards y in rz.
void rx(double* m, double t) {
    double c = zul_plix_RawDouble_cos(t), s = zul_plix_RawDouble_sin(t);
    double v[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    for (int i = 0; i < 9; ++i) m[i] = v[i];
}
void ry(double* m, double t) {
    double c = zul_plix_RawDouble_cos(t), s = zul_plix_RawDouble_sin(t);
    double v[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    for (int i = 0; i < 9; ++i) m[i] = v[i];
}
void rz(double* m, double t) {
    double c = zul_plix_RawDouble_cos(t), s = zul_plix_RawDouble_sin(t);
    double v[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) m[i] = v[i];
}

}  // namespace

extern "C" {

void zul_plix_Mvec8Real_mul3x3(double* out, const double* a, const double* b) {
    zul_plix::mvec8real::mul3x3(out, a, b);
}

void zul_plix_Mvec8Real_rotationFromAngles(double* out, double theta1, double theta2, double theta3,
                                           int32_t inverse) {
    double first[9], second[9], third[9], tmp[9];
    if (inverse == 0) {
        rz(first, theta3);
        rx(second, theta2);
        ry(third, theta1);
    } else {
        // The inverse of a product reverses its order, and a turn by t is undone by a turn by -t,
        // so no general matrix inversion is needed.
        ry(first, -theta1);
        rx(second, -theta2);
        rz(third, -theta3);
    }
    // mul3x3 writes its output while still reading its inputs, so the first product needs a buffer
    // of its own.
    zul_plix_Mvec8Real_mul3x3(tmp, first, second);
    zul_plix_Mvec8Real_mul3x3(out, tmp, third);
}

int32_t zul_plix_Mvec8Real_setIdentity(Mvec8Real* model) {
    if (model == nullptr) return r::kInvalidArgument;
    zul_plix::mvec8real::setIdentity(model);
    return r::kOk;
}

int32_t zul_plix_Mvec8Real_trans2D(const Mvec8Real* model, int32_t* outX, int32_t* outY, int32_t x, int32_t y) {
    if (model == nullptr || outX == nullptr || outY == nullptr) return r::kInvalidArgument;
    zul_plix::mvec8map::mapPixel(model->h, x, y, outX, outY);
    return r::kOk;
}

int32_t zul_plix_Mvec8Real_trans2DF32(const Mvec8Real* model, int32_t* outX, int32_t* outY, int32_t x, int32_t y) {
    if (model == nullptr || outX == nullptr || outY == nullptr) return r::kInvalidArgument;
    zul_plix::mvec8map::mapF32(model->h, x, y, outX, outY);
    return r::kOk;
}

int32_t zul_plix_Mvec8Real_trans2DReal(const Mvec8Real* model, double* outX, double* outY, double x, double y) {
    if (model == nullptr || outX == nullptr || outY == nullptr) return r::kInvalidArgument;
    zul_plix::mvec8map::mapReal(model->h, x, y, outX, outY);
    return r::kOk;
}

int32_t zul_plix_Mvec8Real_trans3DReal(const Mvec8Real* model, double* outA, double* outB, double* outC, double x,
                                       double y, double z) {
    if (model == nullptr || outA == nullptr || outB == nullptr || outC == nullptr) return r::kInvalidArgument;
    const double* h = model->h;
    double a = (h[0] * x + h[1] * y) + h[2] * z;
    double b = (h[3] * x + h[4] * y) + h[5] * z;
    double c = (h[6] * x + h[7] * y) + h[8] * z;
    *outA = a;
    *outB = b;
    *outC = c;
    return r::kOk;
}

int32_t zul_plix_Mvec8Real_inv(Mvec8Real* out, const Mvec8Real* model) {
    if (out == nullptr || model == nullptr) return r::kInvalidArgument;
    return zul_plix::mvec8real::inv(out, model);
}

int32_t zul_plix_Mvec8Real_mult(Mvec8Real* out, const Mvec8Real* a, const Mvec8Real* b) {
    if (out == nullptr || a == nullptr || b == nullptr) return r::kInvalidArgument;
    zul_plix::mvec8real::mult(out, a, b);
    return r::kOk;
}

int32_t zul_plix_Mvec8Real_normalize(Mvec8Real* out, const Mvec8Real* model) {
    if (out == nullptr || model == nullptr) return r::kInvalidArgument;
    const double* h = model->h;
    // Just the scale changes, not the mapping. The identity gives n = 3 and k of about 0.577,
    // which becomes each diagonal element.
    double n = (h[0] * h[0] + h[4] * h[4]) + h[8] * h[8];
    double k = 1.0 / zul_plix_RawDouble_sqrt(n);
    double o[9];
    for (int i = 0; i < 9; ++i) o[i] = h[i] * k;
    for (int i = 0; i < 9; ++i) out->h[i] = o[i];
    return r::kOk;
}

int32_t zul_plix_Mvec8Real_setRotationAngle(Mvec8Real* out, double theta1, double theta2, double theta3, int32_t w,
                                            int32_t h, double phi, int32_t inverse) {
    Camera cam(w, h, phi);
    if (out == nullptr) return r::kInvalidArgument;
    double rm[9];
    zul_plix_Mvec8Real_rotationFromAngles(rm, theta1, theta2, theta3, inverse);
    rotationHomography(out->h, rm, cam);
    zul_plix_Mvec8Real_normalize(out, out);
    return r::kOk;
}

int32_t zul_plix_Mvec8Real_setRotationMatrix(Mvec8Real* out, const Mvec8Real* rotation, int32_t w, int32_t h,
                                             double phi, int32_t inverse) {
    if (out == nullptr) return r::kInvalidArgument;
    Camera cam(w, h, phi);
    rotationHomography(out->h, rotation->h, cam);
    // The homography was built from the plain rotation, so the opposite direction is reached by
    // inverting it in place.
    if (inverse != 0) zul_plix_Mvec8Real_inv(out, out);
    double* o = out->h;
    // For a turn about z without the inverse flag, o[0] and o[1] are f·cos and -f·sin, so the
    // factor is 1/f and o[8] becomes 1.
    scaleMatrix(o, 1.0 / zul_plix_RawDouble_sqrt(o[0] * o[0] + o[1] * o[1]));
    return r::kOk;
}

int32_t zul_plix_Mvec8Real_estimateRotationMatrix(Mvec8Real* out, const Mvec8Real* model, int32_t w, int32_t h,
                                                  double phi) {
    Camera cam(w, h, phi);
    const double f = cam.f, cx = cam.cx, cy = cam.cy;
    const double* m = model->h;
    double o[9];
    // Undoes rotationHomography in an order that has each needed value ready: third row, left
    // columns, then the third column.
    o[6] = m[6];
    o[7] = m[7];
    o[8] = (cx * m[6] + m[8] + cy * m[7]) / f;
    o[0] = (m[0] - cx * m[6]) / f;
    o[1] = (m[1] - cx * m[7]) / f;
    o[3] = (m[3] - cy * m[6]) / f;
    o[4] = (m[4] - cy * m[7]) / f;
    // Substituting o[8] shows that e is m[8] up to rounding, the value that rotationHomography
    // multiplied by the centre.
    double e = f * o[8] - cx * m[6] - cy * m[7];
    o[2] = ((m[2] - cx * e) / f + cx * o[0] + cy * o[1]) / f;
    o[5] = ((m[5] - cy * e) / f + cx * o[3] + cy * o[4]) / f;
    // A column of a rotation has length 1, which fixes the free scale of the model. The root is
    // positive, so the sign of the model is kept.
    scaleMatrix(o, 1.0 / zul_plix_RawDouble_sqrt(o[2] * o[2] + o[5] * o[5] + o[8] * o[8]));
    for (int i = 0; i < 9; ++i) out->h[i] = o[i];
    return r::kOk;
}

int32_t zul_plix_Mvec8Real_estimateRotationAngle(double* theta1, double* theta2, double* theta3,
                                                 const Mvec8Real* model, int32_t w, int32_t h, double phi) {
    if (theta1 == nullptr || theta2 == nullptr || theta3 == nullptr || model == nullptr) return r::kInvalidArgument;
    Camera cam(w, h, phi);
    const double f = cam.f, cx = cam.cx, cy = cam.cy;
    Mvec8Real g;
    // A singular model leaves the identity in g, so angles are still computed and written, and res
    // carries the failure to the caller.
    int32_t res = zul_plix_Mvec8Real_inv(&g, model);
    const double* G = g.h;
    // p is the frame centre taken through the inverse, q the pixel one to its right. The centre
    // lies on the camera axis, where theta3 has no effect, so p yields theta1 and theta2 and q
    // then yields theta3.
    double px = (G[0] * cx + G[1] * cy) + G[2];
    double py = (G[3] * cx + G[4] * cy) + G[5];
    double pz = (G[6] * cx + G[7] * cy) + G[8];
    double qx = (G[0] * (cx + 1.0) + G[1] * cy) + G[2];
    double qy = (G[3] * (cx + 1.0) + G[4] * cy) + G[5];
    double qz = (G[6] * (cx + 1.0) + G[7] * cy) + G[8];

    double t1, t2, t3, v;
    if (absd(pz) < 1e-16) {
        double n = zul_plix_RawDouble_sqrt((py * py + px * px) + pz * pz);
        double s = py / n;
        // The self-comparison fails for NaN, which 0/0 gives when p is all zero; the limits keep s
        // in the domain of asin.
        if (s < -1.0 || !(s == s)) s = -1.0;
        if (s > 1.0) s = 1.0;
        t2 = zul_plix_RawDouble_asin(s);
        t1 = zul_plix_RawDouble_atan2(-px, pz);
        v = py;
    } else {
        double u = px / pz - cx;
        v = py / pz - cy;
        // The quotient px/pz loses the sign of pz. For a negative pz both arguments change sign,
        // which turns the angle by half a turn.
        t1 = (pz > 0) ? zul_plix_RawDouble_atan2(-u, f) : zul_plix_RawDouble_atan2(u, -f);
        // d is the depth of the ray (u, v, f) after the turn by t1, so v/d is the tangent of
        // theta2.
        double d = f * zul_plix_RawDouble_cos(t1) - u * zul_plix_RawDouble_sin(t1);
        t2 = (absd(d) >= 1e-16) ? zul_plix_RawDouble_atan(v / d) : zul_plix_RawDouble_atan2(v, 0.0);
    }
    if (absd(qz) < 1e-16) {
        t3 = (v <= qy) ? -kPi / 2 : kPi / 2;
    } else {
        double rp[9];
        // After the turns by t1 and t2 the ray through q is left with an angle of -theta3 in the
        // x-y plane. For the identity model the ray is (1, 0, f) and t3 is 0.
        zul_plix_Mvec8Real_rotationFromAngles(rp, t1, t2, 0.0, 0);
        double e0 = qx / qz - cx, e1 = qy / qz - cy, e2 = f;
        double gx = (rp[0] * e0 + rp[1] * e1) + rp[2] * e2;
        double gy = (rp[3] * e0 + rp[4] * e1) + rp[5] * e2;
        t3 = (qz > 0) ? zul_plix_RawDouble_atan2(-gy, gx) : zul_plix_RawDouble_atan2(gy, -gx);
    }
    *theta1 = t1;
    *theta2 = t2;
    *theta3 = t3;
    return res;
}

}  // extern "C"
