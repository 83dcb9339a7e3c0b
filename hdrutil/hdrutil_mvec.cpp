/*
 * Handles motion records that hold either a fixed-point affine model or a real-valued perspective
 * one, and maps points through them. A record's kind selects the arithmetic for composing and
 * inverting, while its mapper function does the point mapping, so the two have to change together.
 * Affine models use 32768 for 1.0 and are converted to double for products and inverses, then
 * rounded back. Both mappers take coordinates in half pixels and return them in 1/32768 pixel, so
 * callers of the common transform need not know the kind.
 */
#include "hdrutil/hdrutil_mvec.h"

#include "core/convert.h"
#include "core/result.h"
#include "motion/mvec8real_ops.h"

namespace {

using zul_plix::HDRUtilMvec;
using zul_plix::Mvec6F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

// Sets model, kind and mapper in one place. The common transform calls the mapper without looking
// at kind, so a mismatch would read the wrong model.
inline void setAffine(HDRUtilMvec* record, const Mvec6F32& m) {
    record->model.affine = m;
    record->kind = zul_plix::kHDRUtilMvecAffine;
    record->mapper = zul_plix_HDRUtilMvec6F32_transformPoint;
}

// Leaves the model alone; callers store the perspective coefficients themselves before calling
// this.
inline void markPerspective(HDRUtilMvec* record) {
    record->kind = zul_plix::kHDRUtilMvecPerspective;
    record->mapper = zul_plix_HDRUtilMvec8Real_transformPoint;
}

// F32 to its real value (exact).
inline double toReal(int32_t v) { return static_cast<double>(v) / 32768.0; }
// Real value to F32, rounded half away from zero.
inline int32_t fromReal(double v) { return zul_plix_convert::roundHalfAwayToInt32(v * 32768.0); }

}  // namespace

extern "C" {

void zul_plix_HDRUtilMvec6F32_transformPoint(const HDRUtilMvec* record, int32_t* outX, int32_t* outY, int32_t x,
                                             int32_t y) {
    const int32_t* m = record->model.affine.m;
    // With half-pixel input the sums carry 16 fraction bits; halving them
    // rounds ties to the even result. Wrapping arithmetic in unsigned.
    uint32_t t = static_cast<uint32_t>(m[1]) * static_cast<uint32_t>(y) +
                 static_cast<uint32_t>(m[0]) * static_cast<uint32_t>(x) + 2u * static_cast<uint32_t>(m[2]);
    // A coefficient has 15 fraction bits and a half-pixel coordinate adds one, so the offset is
    // doubled to match. Under the identity, x = 3 (1.5 pixels) gives 98304, halved to 49152 = 1.5
    // * 32768. The exact sum must fit in 32 signed bits, that is, stay within about 32768 pixels
    // either way, or it wraps.
    uint32_t u = static_cast<uint32_t>(m[4]) * static_cast<uint32_t>(y) +
                 static_cast<uint32_t>(m[3]) * static_cast<uint32_t>(x) + 2u * static_cast<uint32_t>(m[5]);
    // Bit 1 is the lowest bit of the halved value. Adding it before the shift raises odd halves
    // only: 3 becomes 4 >> 1 = 2, while 5 stays 5 >> 1 = 2.
    int32_t ts = static_cast<int32_t>(t);
    int32_t us = static_cast<int32_t>(u);
    *outX = static_cast<int32_t>(t + static_cast<uint32_t>((ts >> 1) & 1)) >> 1;
    *outY = static_cast<int32_t>(u + static_cast<uint32_t>((us >> 1) & 1)) >> 1;
}

// Divides by the third row's value, then scales to the output unit of the affine mapper. With the
// identity and x = 3, px is 1.5, s is 1 and the result is 49152.
void zul_plix_HDRUtilMvec8Real_transformPoint(const HDRUtilMvec* record, int32_t* outX, int32_t* outY, int32_t x,
                                              int32_t y) {
    const double* h = record->model.perspective.h;
    double px = x * 0.5;
    double py = y * 0.5;
    double s = (h[8] + py * h[7]) + px * h[6];
    double k = 32768.0 / s;
    double u = ((h[2] + py * h[1]) + px * h[0]) * k;
    double v = ((h[5] + py * h[4]) + px * h[3]) * k;
    *outX = zul_plix_convert::roundHalfEvenToInt32(u);
    *outY = zul_plix_convert::roundHalfEvenToInt32(v);
}

// Inverts the 2x2 part through its determinant and sends the offset back through that inverse. For
// a scale of 2 and an x offset of 6 pixels, det is 4, the new scale 0.5 and the new offset -3. All
// inputs are read before the store, so out may be in.
int32_t zul_plix_HDRUtil_Mvec6F32_inv(Mvec6F32* out, const Mvec6F32* in) {
    if (out == nullptr || in == nullptr) return r::kInvalidArgument;
    const double a = toReal(in->m[0]), b = toReal(in->m[1]), tx = toReal(in->m[2]);
    const double c = toReal(in->m[3]), d = toReal(in->m[4]), ty = toReal(in->m[5]);
    double det = a * d - b * c;
    // Only a determinant of exactly zero is refused, and out is then left untouched.
    if (det == 0.0) return r::kFailure;
    double rc = 1.0 / det;
    double a2 = d * rc;
    double b2 = -b * rc;
    double c2 = -c * rc;
    double d2 = a * rc;
    double tx2 = -(ty * b2 + tx * a2);
    double ty2 = -(ty * d2 + tx * c2);
    *out = Mvec6F32{{fromReal(a2), fromReal(b2), fromReal(tx2), fromReal(c2), fromReal(d2), fromReal(ty2)}};
    return r::kOk;
}

// The product applies b first and a second. With a doubling and b moving by 3 pixels, o2 is 2 * 3
// = 6; swapped, it would be 3. Each result is rounded to 1/32768, so long chains of products
// gather rounding error.
int32_t zul_plix_HDRUtil_Mvec6F32_mul(Mvec6F32* out, const Mvec6F32* a, const Mvec6F32* b) {
    if (out == nullptr || a == nullptr || b == nullptr) return r::kInvalidArgument;
    // Both operands are copied before anything is written. The translate and expand functions
    // depend on this, since they pass the same model as operand and result.
    double p[6], q[6];
    for (int i = 0; i < 6; ++i) {
        p[i] = toReal(a->m[i]);
        q[i] = toReal(b->m[i]);
    }
    double o0 = p[1] * q[3] + p[0] * q[0];
    double o1 = p[1] * q[4] + p[0] * q[1];
    double o2 = p[1] * q[5] + p[0] * q[2] + p[2];
    double o3 = p[4] * q[3] + p[3] * q[0];
    double o4 = p[4] * q[4] + p[3] * q[1];
    double o5 = p[4] * q[5] + p[3] * q[2] + p[5];
    *out = Mvec6F32{{fromReal(o0), fromReal(o1), fromReal(o2), fromReal(o3), fromReal(o4), fromReal(o5)}};
    return r::kOk;
}

// Chooses the representation by kind; with an unknown kind the record is not changed.
int32_t zul_plix_HDRUtilMvec_setIdentity(HDRUtilMvec* record, int32_t kind) {
    if (record == nullptr) return r::kInvalidArgument;
    if (kind == zul_plix::kHDRUtilMvecAffine) return zul_plix_HDRUtilMvec6F32_setIdentity(record);
    if (kind == zul_plix::kHDRUtilMvecPerspective) return zul_plix_HDRUtilMvec8Real_setIdentity(record);
    return r::kUnsupported;
}

int32_t zul_plix_HDRUtilMvec6F32_setIdentity(HDRUtilMvec* record) {
    if (record == nullptr) return r::kInvalidArgument;
    setAffine(record, Mvec6F32{{32768, 0, 0, 0, 32768, 0}});
    return r::kOk;
}

int32_t zul_plix_HDRUtilMvec6F32_initByMvec(HDRUtilMvec* record, const Mvec6F32* model) {
    if (record == nullptr || model == nullptr) return r::kInvalidArgument;
    setAffine(record, *model);
    return r::kOk;
}

// Coefficients are in units of 1/32768, three for x and then three for y: 65536, 0, 32768 means x'
// = 2x + 1 pixel.
int32_t zul_plix_HDRUtilMvec6F32_set(HDRUtilMvec* record, int32_t m0, int32_t m1, int32_t m2, int32_t m3, int32_t m4,
                                     int32_t m5) {
    if (record == nullptr) return r::kInvalidArgument;
    setAffine(record, Mvec6F32{{m0, m1, m2, m3, m4, m5}});
    return r::kOk;
}

int32_t zul_plix_HDRUtilMvec6F32_translate(HDRUtilMvec* record, int32_t dx, int32_t dy) {
    if (record == nullptr || record->kind != zul_plix::kHDRUtilMvecAffine) return r::kInvalidArgument;
    // As the left operand the shift acts after the existing model, so it just adds dx and dy to
    // the offsets. A dx of 32768 moves by one pixel.
    const Mvec6F32 t{{32768, 0, dx, 0, 32768, dy}};
    return zul_plix_HDRUtil_Mvec6F32_mul(&record->model.affine, &t, &record->model.affine);
}

int32_t zul_plix_HDRUtilMvec6F32_expand(HDRUtilMvec* record, int32_t sx, int32_t sy) {
    if (record == nullptr || record->kind != zul_plix::kHDRUtilMvecAffine) return r::kInvalidArgument;
    // Scaling after the model also scales its offset: with sx = 65536 an offset of 3 pixels
    // becomes 6.
    const Mvec6F32 s{{sx, 0, 0, 0, sy, 0}};
    return zul_plix_HDRUtil_Mvec6F32_mul(&record->model.affine, &s, &record->model.affine);
}

int32_t zul_plix_HDRUtilMvec8Real_setIdentity(HDRUtilMvec* record) {
    if (record == nullptr) return r::kInvalidArgument;
    zul_plix::mvec8real::setIdentity(&record->model.perspective);
    markPerspective(record);
    return r::kOk;
}

int32_t zul_plix_HDRUtilMvec8Real_initByMvec(HDRUtilMvec* record, const Mvec8Real* model) {
    if (record == nullptr || model == nullptr) return r::kInvalidArgument;
    record->model.perspective = *model;
    markPerspective(record);
    return r::kOk;
}

int32_t zul_plix_HDRUtilMvec8Real_set(HDRUtilMvec* record, double h0, double h1, double h2, double h3, double h4,
                                      double h5, double h6, double h7, double h8) {
    if (record == nullptr) return r::kInvalidArgument;
    const double v[9] = {h0, h1, h2, h3, h4, h5, h6, h7, h8};
    for (int i = 0; i < 9; ++i) record->model.perspective.h[i] = v[i];
    markPerspective(record);
    return r::kOk;
}

int32_t zul_plix_HDRUtilMvec8Real_translate(HDRUtilMvec* record, double dx, double dy) {
    if (record == nullptr || record->kind != zul_plix::kHDRUtilMvecPerspective) return r::kInvalidArgument;
    // Here dx and dy are whole pixels as real numbers, unlike the affine version: 1.5 corresponds
    // to 49152 there. The call below names the record's model as both result and right operand, so
    // mult has to work in place.
    const Mvec8Real t{{1, 0, dx, 0, 1, dy, 0, 0, 1}, {0, 0, 0}};
    zul_plix::mvec8real::mult(&record->model.perspective, &t, &record->model.perspective);
    return r::kOk;
}

int32_t zul_plix_HDRUtilMvec8Real_expand(HDRUtilMvec* record, double sx, double sy) {
    if (record == nullptr || record->kind != zul_plix::kHDRUtilMvecPerspective) return r::kInvalidArgument;
    const Mvec8Real s{{sx, 0, 0, 0, sy, 0, 0, 0, 1}, {0, 0, 0}};
    zul_plix::mvec8real::mult(&record->model.perspective, &s, &record->model.perspective);
    return r::kOk;
}

// Accepts only the two known kinds; an unknown kind returns before out is changed.
int32_t zul_plix_HDRUtilMvec_inv(HDRUtilMvec* out, const HDRUtilMvec* in) {
    if (out == nullptr || in == nullptr) return r::kInvalidArgument;
    const int32_t kind = in->kind;
    const zul_plix::HDRUtilMvecMapper mapper = in->mapper;
    int32_t res;
    if (kind == zul_plix::kHDRUtilMvecAffine) {
        res = zul_plix_HDRUtil_Mvec6F32_inv(&out->model.affine, &in->model.affine);
    } else if (kind == zul_plix::kHDRUtilMvecPerspective) {
        res = zul_plix::mvec8real::inv(&out->model.perspective, &in->model.perspective);
    } else {
        return r::kUnsupported;
    }
    // out takes the kind and mapper whatever res says, so the returned code is what tells a caller
    // that the inversion failed.
    out->kind = kind;
    out->mapper = mapper;
    return res;
}

int32_t zul_plix_HDRUtilMvec_mul(HDRUtilMvec* out, const HDRUtilMvec* a, const HDRUtilMvec* b) {
    if (out == nullptr || a == nullptr || b == nullptr) return r::kInvalidArgument;
    // Mixed kinds are refused rather than converted, so a caller must first bring both records to
    // one kind.
    if (a->kind != b->kind) return r::kInvalidArgument;
    const int32_t kind = a->kind;
    const zul_plix::HDRUtilMvecMapper mapper = a->mapper;
    int32_t res;
    if (kind == zul_plix::kHDRUtilMvecAffine) {
        // Keeps the operand order, so b acts before a. out may be one of the operands here,
        // because the affine product copies both first.
        res = zul_plix_HDRUtil_Mvec6F32_mul(&out->model.affine, &a->model.affine, &b->model.affine);
    } else if (kind == zul_plix::kHDRUtilMvecPerspective) {
        zul_plix::mvec8real::mult(&out->model.perspective, &a->model.perspective, &b->model.perspective);
        res = r::kOk;
    } else {
        return r::kUnsupported;
    }
    out->kind = kind;
    out->mapper = mapper;
    return res;
}

// Compares coefficients exactly, not the mapping they produce. An affine offset of 1/32768 pixel
// already answers 0, and so does a perspective matrix with 2 on the whole diagonal, although it
// maps points to themselves.
int32_t zul_plix_HDRUtilMvec_isIdentity(const HDRUtilMvec* record) {
    if (record == nullptr) return 0;
    if (record->kind == zul_plix::kHDRUtilMvecAffine) {
        static const int32_t id[6] = {32768, 0, 0, 0, 32768, 0};
        for (int i = 0; i < 6; ++i) {
            if (record->model.affine.m[i] != id[i]) return 0;
        }
        return 1;
    }
    if (record->kind == zul_plix::kHDRUtilMvecPerspective) {
        static const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i) {
            // Written as a negated equality so that a NaN coefficient also counts as not being the
            // identity.
            if (!(record->model.perspective.h[i] == id[i])) return 0;
        }
        return 1;
    }
    return 0;
}

int32_t zul_plix_HDRUtilMvec_transform(const HDRUtilMvec* record, int32_t* outX, int32_t* outY, int32_t x,
                                       int32_t y) {
    if (record == nullptr || outX == nullptr || outY == nullptr) return r::kInvalidArgument;
    // A record without a mapper cannot be used for mapping; the identity, init and set functions
    // above all install one.
    if (record->mapper == nullptr) return r::kInvalidState;
    record->mapper(record, outX, outY, x, y);
    return r::kOk;
}

}  // extern "C"
