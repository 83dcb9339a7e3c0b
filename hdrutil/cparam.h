// Colour-correction parameters: per channel a power curve on normalised 8-bit
// levels, y/255 = a·(x/255)^b (gain a, exponent b), and level 0 maps to 0.
// Four channels, channel 0 luma. Arithmetic is binary64 with the library's
// own exp2 and power functions, so results are the same everywhere.
//
// The record operations do not check their pointers.
#ifndef ZUL_PLIX_HDRUTIL_CPARAM_H
#define ZUL_PLIX_HDRUTIL_CPARAM_H

#include <cstdint>

#include "core/prefix.h"

namespace zul_plix {

struct HDRUtilCParamChannel {
    double a;  // gain
    double b;  // exponent
};

struct HDRUtilCParam {
    HDRUtilCParamChannel channel[4];
};

}  // namespace zul_plix

extern "C" {
// a = b = 1.0 in every channel; returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilCParam_setIdentity(zul_plix::HDRUtilCParam* p);
// dst = the inverse curves of src (b' = 1/b, a' = a^(-1/b)); dst may be src;
// returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilCParam_inv(zul_plix::HDRUtilCParam* dst, const zul_plix::HDRUtilCParam* src);
// dst = the curves that apply q first and p after it
// (a = p.a·q.a^(p.b), b = p.b·q.b); dst may be p or q; returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilCParam_mul(zul_plix::HDRUtilCParam* dst, const zul_plix::HDRUtilCParam* p,
                                                   const zul_plix::HDRUtilCParam* q);
// The level x mapped through channel c: 0 for x = 0, else
// trunc (0.5 + a·exp2 (b·log2 (x/255))·255), not clamped (saturating to 32
// bits, 0 for a not-a-number). A level outside 0..255 is taken as the nearest
// of 0 and 255; a channel above 3 maps every level to 0.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtilCParam_apply(int32_t x, const zul_plix::HDRUtilCParam* p, uint32_t channel);
// Scales the gains of count records by one common factor so that the largest
// becomes 1.0; exponents stay. Nothing changes for a count below 1 or when no
// gain is above 0. Returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_regulateCParams(zul_plix::HDRUtilCParam* records, int32_t count);
// Estimation of curves is not part of this build: 0x80000001 for a null
// params, image, mask or sample block, a count or sample number below 1 or a
// negative level; otherwise 0x80000010. Writes nothing.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_estimateCParams(void* context, zul_plix::HDRUtilCParam* params,
                                                         const void* reference, int32_t count, const void* images,
                                                         const void* masks, void* samples, int32_t level,
                                                         int32_t sampleCount);
}

#endif
