// Tagged motion model of a frame: an affine model (kind 0, Mvec6F32) or a
// perspective model in binary64 (kind 1, Mvec8Real), the kind, and the
// function that maps one point through the stored model.
//
// Mapping functions take the point in half pixels (2x, 2y for the pixel
// (x, y)) and give it in F32 pixels (x 32768): kind 0 halves its 16-fraction-
// bit result with ties to even; kind 1 works in binary64 and rounds the
// scaled result to the nearest integer, ties to even, saturating to 32 bits.
//
// In inv and mul the output may be one of the inputs; translate and expand
// work in place.
#ifndef ZUL_PLIX_HDRUTIL_HDRUTIL_MVEC_H
#define ZUL_PLIX_HDRUTIL_HDRUTIL_MVEC_H

#include <cstdint>

#include "core/prefix.h"
#include "motion/mvec6f32.h"
#include "motion/mvec8real.h"

namespace zul_plix {

struct HDRUtilMvec;

typedef void (*HDRUtilMvecMapper)(const HDRUtilMvec* record, int32_t* outX, int32_t* outY, int32_t x, int32_t y);

inline constexpr int32_t kHDRUtilMvecAffine = 0;
inline constexpr int32_t kHDRUtilMvecPerspective = 1;

struct HDRUtilMvec {
    // Kind 0 uses the affine model at the start; kind 1 the whole perspective
    // model, angles included.
    union {
        Mvec6F32 affine;
        Mvec8Real perspective;
    } model;
    int32_t kind;
    HDRUtilMvecMapper mapper;  // null in a record that was never set
};

}  // namespace zul_plix

extern "C" {
// Identity of kind 0 or 1; 0x80000001 for a null record, 0x80000010 for
// another kind.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec_setIdentity(zul_plix::HDRUtilMvec* record, int32_t kind);

// Affine kind. Each stores kind 0 and the affine mapper; 0x80000001 for null.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec6F32_setIdentity(zul_plix::HDRUtilMvec* record);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec6F32_initByMvec(zul_plix::HDRUtilMvec* record,
                                                            const zul_plix::Mvec6F32* model);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec6F32_set(zul_plix::HDRUtilMvec* record, int32_t m0, int32_t m1,
                                                     int32_t m2, int32_t m3, int32_t m4, int32_t m5);
// record <- [[1 0 dx] [0 1 dy]]·record (dx, dy in F32 pixels) and
// record <- [[sx 0 0] [0 sy 0]]·record (F32 factors), by the affine product
// in binary64; 0x80000001 for null or a record not of kind 0.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec6F32_translate(zul_plix::HDRUtilMvec* record, int32_t dx, int32_t dy);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec6F32_expand(zul_plix::HDRUtilMvec* record, int32_t sx, int32_t sy);

// Perspective kind. Each stores kind 1 and the perspective mapper;
// 0x80000001 for null. setIdentity clears the angles too, initByMvec copies
// them, set keeps them.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec8Real_setIdentity(zul_plix::HDRUtilMvec* record);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec8Real_initByMvec(zul_plix::HDRUtilMvec* record,
                                                             const zul_plix::Mvec8Real* model);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec8Real_set(zul_plix::HDRUtilMvec* record, double h0, double h1,
                                                      double h2, double h3, double h4, double h5, double h6,
                                                      double h7, double h8);
// record <- T·record with T the translation by (dx, dy) pixels, and
// record <- diag(sx, sy, 1)·record; 0x80000001 for null or a record not of
// kind 1.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec8Real_translate(zul_plix::HDRUtilMvec* record, double dx, double dy);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec8Real_expand(zul_plix::HDRUtilMvec* record, double sx, double sy);

// out = in^-1, taking in's kind and mapper. 0x80000001 for null, 0x80000010
// for another kind; a singular affine model gives 0x80000000 and leaves the
// model of out as it was; a singular perspective one gives 0x80000000 and the
// identity.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec_inv(zul_plix::HDRUtilMvec* out, const zul_plix::HDRUtilMvec* in);
// out = A·B (B applied first), taking A's kind and mapper. 0x80000001 for
// null or records of different kinds (out unchanged); 0x80000010 for
// another kind.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec_mul(zul_plix::HDRUtilMvec* out, const zul_plix::HDRUtilMvec* a,
                                                 const zul_plix::HDRUtilMvec* b);
// 1 when the model is exactly the identity of its kind (angles not looked
// at; -0.0 counts as 0), else 0; 0 for null or another kind.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec_isIdentity(const zul_plix::HDRUtilMvec* record);
// Maps the half-pixel point (x, y) to F32 pixels through the record's mapper;
// 0x80000001 for a null pointer, 0x80000002 for a record without a mapper.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilMvec_transform(const zul_plix::HDRUtilMvec* record, int32_t* outX,
                                                       int32_t* outY, int32_t x, int32_t y);

// Affine inverse and product computed in binary64, results rounded half away
// from zero. inv: 0x80000001 for null, 0x80000000 when singular (out
// untouched). mul: 0x80000001 for null. Inputs are read before out is written.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_Mvec6F32_inv(zul_plix::Mvec6F32* out, const zul_plix::Mvec6F32* in);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_Mvec6F32_mul(zul_plix::Mvec6F32* out, const zul_plix::Mvec6F32* a,
                                                      const zul_plix::Mvec6F32* b);

// The mappers of the two kinds (reached through the record).
void zul_plix_HDRUtilMvec6F32_transformPoint(const zul_plix::HDRUtilMvec* record, int32_t* outX, int32_t* outY,
                                             int32_t x, int32_t y);
void zul_plix_HDRUtilMvec8Real_transformPoint(const zul_plix::HDRUtilMvec* record, int32_t* outX, int32_t* outY,
                                              int32_t x, int32_t y);
}

#endif
