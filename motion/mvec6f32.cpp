/*
 * Applies, composes and inverts 2 x 3 affine motion models in fixed point with 15 fraction bits,
 * 32768 standing for 1.0. Elements 0 to 2 form the x row and 3 to 5 the y row, translation last. A
 * composition applies b first and then a. Its variants, like the two inverses, trade range against
 * precision, and integer steps wrap on overflow. Compositions and inverses build the result in a
 * local, so out may be one of the inputs.
 */
#include "motion/mvec6f32.h"

#include "core/double.h"
#include "core/result.h"

namespace {

using zul_plix::Double;
using zul_plix::Mvec6F32;
namespace r = zul_plix_result;

// 32-bit wrapping arithmetic, done on unsigned values.
inline int32_t wadd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wsub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wmul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wneg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// Truncating division that wraps INT32_MIN / -1 instead of trapping.
inline int32_t wdiv(int32_t a, int32_t b) { return (b == -1) ? wneg(a) : a / b; }

// Product term of form 1: ((p >> 5)·(q >> 5)) >> 5.
inline int32_t prod1(int32_t p, int32_t q) { return wmul(p >> 5, q >> 5) >> 5; }

inline Double dAdd(Double a, Double b) { return zul_plix_Double_add(a, b); }
inline Double dSub(Double a, Double b) { return zul_plix_Double_sub(a, b); }
inline Double dMul(Double a, Double b) { return zul_plix_Double_mul(a, b); }

}  // namespace

extern "C" {

zul_plix::Mvec6F32* zul_plix_create_Mvec6F32(zul_plix::Heap2* arena) {
    return static_cast<Mvec6F32*>(zul_plix_Heap2_malloc(arena, static_cast<int32_t>(sizeof(Mvec6F32))));
}

// Accepts a null model and returns 1 either way.
int32_t zul_plix_destroy_Mvec6F32(zul_plix::Heap2* arena, zul_plix::Mvec6F32* model) {
    if (model != nullptr) zul_plix_Heap2_free(arena, model);
    return 1;
}

int32_t zul_plix_Mvec6F32_copy(Mvec6F32* dst, const Mvec6F32* src) {
    for (int i = 0; i < 6; ++i) dst->m[i] = src->m[i];
    return r::kOk;
}

int32_t zul_plix_Mvec6F32_setIdentity(Mvec6F32* model) {
    *model = Mvec6F32{{zul_plix::kF32One, 0, 0, 0, zul_plix::kF32One, 0}};
    return r::kOk;
}

int32_t zul_plix_Mvec6F32_setZero(Mvec6F32* model) {
    *model = Mvec6F32{{0, 0, 0, 0, 0, 0}};
    return r::kOk;
}

// dx and dy are whole pixels, so 3 adds 98304. A translation outside -65536 to just under 65536
// pixels wraps.
int32_t zul_plix_Mvec6F32_shift(Mvec6F32* model, int32_t dx, int32_t dy) {
    model->m[2] = wadd(model->m[2], wmul(dx, 32768));
    model->m[5] = wadd(model->m[5], wmul(dy, 32768));
    return r::kOk;
}

int32_t zul_plix_Mvec6F32_trans(const Mvec6F32* model, int32_t* outX, int32_t* outY, int32_t x, int32_t y) {
    const int32_t* m = model->m;
    // Adding half a pixel before the flooring shift rounds halves upward: 2.5 becomes 3 and -2.5
    // becomes -2.
    int32_t tx = wadd(wadd(wadd(wmul(m[1], y), wmul(m[0], x)), m[2]), 16384);
    int32_t ty = wadd(wadd(wadd(wmul(m[4], y), wmul(m[3], x)), m[5]), 16384);
    *outX = tx >> 15;
    *outY = ty >> 15;
    return r::kOk;
}

// Rewrites the model for coordinates measured from (ox, oy): the new translation is M·o + t - o.
// With m[0] = 2.0, no translation and ox = 10, m[2] becomes 20 - 10 = 10 pixels.
int32_t zul_plix_Mvec6F32_changeOrigin(Mvec6F32* model, int32_t ox, int32_t oy) {
    int32_t* m = model->m;
    m[2] = wadd(wadd(wsub(m[2], wmul(ox, 32768)), wmul(m[0], ox)), wmul(m[1], oy));
    m[5] = wadd(wadd(wsub(m[5], wmul(oy, 32768)), wmul(m[3], ox)), wmul(m[4], oy));
    return r::kOk;
}

int32_t zul_plix_Mvec6F32_scale(Mvec6F32* model, int32_t sx, int32_t sy) {
    // A zero factor would divide by zero; such a scaling has no meaning.
    if (sx == 0 || sy == 0) return r::kInvalidArgument;
    int32_t* m = model->m;
    // The ratios carry 8 fraction bits, so sx = 2.0 and sy = 1.0 give qx = 512 and qy = 128,
    // doubling m[1] and halving m[3]. Factors must stay below 256.0 in magnitude, or the product
    // with 256 wraps.
    int32_t qx = wdiv(wmul(sx, 256), sy);
    int32_t qy = wdiv(wmul(sy, 256), sx);
    m[1] = wmul(m[1], qx) >> 8;
    m[3] = wmul(m[3], qy) >> 8;
    // The factors keep 8 and 7 fraction bits, so the product has 15 again without a later shift.
    m[2] = wmul(sx >> 7, m[2] >> 8);
    m[5] = wmul(sy >> 7, m[5] >> 8);
    return r::kOk;
}

int32_t zul_plix_Mvec6F32_mult(Mvec6F32* out, const Mvec6F32* a, const Mvec6F32* b) {
    if (out == nullptr || a == nullptr || b == nullptr) return r::kInvalidArgument;
    const int32_t* p = a->m;
    const int32_t* q = b->m;
    Mvec6F32 o;
    // Each factor keeps 10 fraction bits, so 1.0·1.0 is 1024·1024 >> 5 = 32768. A single product
    // wraps at 2048.0, which bounds the translations of b.
    o.m[0] = wadd(prod1(p[0], q[0]), prod1(p[1], q[3]));
    o.m[1] = wadd(prod1(p[0], q[1]), prod1(p[1], q[4]));
    o.m[2] = wadd(wadd(prod1(p[0], q[2]), prod1(p[1], q[5])), p[2]);
    o.m[3] = wadd(prod1(p[3], q[0]), prod1(p[4], q[3]));
    o.m[4] = wadd(prod1(p[3], q[1]), prod1(p[4], q[4]));
    o.m[5] = wadd(wadd(prod1(p[3], q[2]), prod1(p[4], q[5])), p[5]);
    *out = o;
    return r::kOk;
}

namespace {
// Linear elements of forms 2 and 3: full 32-bit products summed, then shifted.
inline void linear2(Mvec6F32& o, const int32_t* p, const int32_t* q) {
    // Products have 30 fraction bits, so no low bits are lost before the sum, but a sum of 2.0 or
    // more wraps: 1.5·1.5 alone is already too large.
    o.m[0] = wadd(wmul(p[0], q[0]), wmul(p[1], q[3])) >> 15;
    o.m[1] = wadd(wmul(p[0], q[1]), wmul(p[1], q[4])) >> 15;
    o.m[3] = wadd(wmul(p[3], q[0]), wmul(p[4], q[3])) >> 15;
    o.m[4] = wadd(wmul(p[3], q[1]), wmul(p[4], q[4])) >> 15;
}
}  // namespace

int32_t zul_plix_Mvec6F32_mult2(Mvec6F32* out, const Mvec6F32* a, const Mvec6F32* b) {
    if (out == nullptr || a == nullptr || b == nullptr) return r::kInvalidArgument;
    const int32_t* p = a->m;
    const int32_t* q = b->m;
    Mvec6F32 o;
    linear2(o, p, q);
    // The translation of b is cut to 1/32 pixel. The first product then has 15 fraction bits and
    // needs no shift, while the second uses all of p[1] and drops 5 of its 20.
    o.m[2] = wadd(wadd(wmul(q[2] >> 10, p[0] >> 5), wmul(q[5] >> 10, p[1]) >> 5), p[2]);
    o.m[5] = wadd(wadd(wmul(p[4] >> 5, q[5] >> 10), wmul(p[3], q[2] >> 10) >> 5), p[5]);
    *out = o;
    return r::kOk;
}

int32_t zul_plix_Mvec6F32_mult3(Mvec6F32* out, const Mvec6F32* a, const Mvec6F32* b) {
    if (out == nullptr || a == nullptr || b == nullptr) return r::kInvalidArgument;
    const int32_t* p = a->m;
    const int32_t* q = b->m;
    Mvec6F32 o;
    linear2(o, p, q);
    // Both products meet at 20 fraction bits before the common shift. This keeps 1/1024 pixel of
    // q[2], but p[1]·q[5] is formed in full and wraps once its value reaches 2.0.
    o.m[2] = wadd(p[2], wadd(wmul(p[0] >> 5, q[2] >> 5), wmul(p[1], q[5]) >> 10) >> 5);
    o.m[5] = wadd(p[5], wadd(wmul(p[4] >> 5, q[5] >> 5), wmul(p[3], q[2]) >> 10) >> 5);
    *out = o;
    return r::kOk;
}

int32_t zul_plix_Mvec6F32_multDouble(Mvec6F32* out, const Mvec6F32* a, const Mvec6F32* b) {
    Double p[6];
    Double q[6];
    for (int i = 0; i < 6; ++i) {
        p[i] = zul_plix_F32ToDouble(a->m[i]);
        q[i] = zul_plix_F32ToDouble(b->m[i]);
    }
    // The translation of a is added as an integer after conversion, so it takes no part in the
    // floating-point rounding.
    const int32_t a2 = a->m[2];
    const int32_t a5 = a->m[5];
    Mvec6F32 o;
    o.m[0] = zul_plix_DoubleToF32(dAdd(dMul(p[0], q[0]), dMul(p[1], q[3])));
    o.m[1] = zul_plix_DoubleToF32(dAdd(dMul(p[0], q[1]), dMul(p[1], q[4])));
    o.m[2] = wadd(zul_plix_DoubleToF32(dAdd(dMul(p[0], q[2]), dMul(p[1], q[5]))), a2);
    o.m[3] = zul_plix_DoubleToF32(dAdd(dMul(p[3], q[0]), dMul(p[4], q[3])));
    o.m[4] = zul_plix_DoubleToF32(dAdd(dMul(p[3], q[1]), dMul(p[4], q[4])));
    o.m[5] = wadd(zul_plix_DoubleToF32(dAdd(dMul(p[3], q[2]), dMul(p[4], q[5]))), a5);
    *out = o;
    return r::kOk;
}

int32_t zul_plix_Mvec6F32_inv(Mvec6F32* out, const Mvec6F32* model) {
    if (out == nullptr || model == nullptr) return r::kInvalidArgument;
    const int32_t* m = model->m;
    // Determinant with 21 fraction bits.
    int32_t det = wsub(wmul(wadd(m[4], 4) >> 3, wadd(m[0], 4) >> 3), wadd(wmul(m[3], m[1]), 32) >> 6) >> 3;
    if (det == 0) return r::kFailure;
    // For identity, det is 4096·4096 >> 3 = 2097152 and q is 512, which is 1.0 with 9 fraction
    // bits.
    int32_t q = 0x40000000 / det;  // reciprocal with 9 fraction bits
    // The translation is carried to whole pixels only.
    int32_t tx = wadd(m[2], 16384) >> 15;
    int32_t ty = wadd(m[5], 16384) >> 15;
    Mvec6F32 o;
    o.m[0] = wadd(wmul(m[4], q), 256) >> 9;
    o.m[1] = wneg(wadd(wmul(m[1], q), 256) >> 9);
    o.m[3] = wneg(wadd(wmul(m[3], q), 256) >> 9);
    o.m[4] = wadd(wmul(m[0], q), 256) >> 9;
    // The inverse translation is built from the rounded elements above, so they must be ready
    // first. A shift of 2.4 pixels is taken as 2 and inverted to -2.0.
    o.m[2] = wneg(wadd(wmul(o.m[1], ty), wmul(o.m[0], tx)));
    o.m[5] = wneg(wadd(wmul(o.m[4], ty), wmul(o.m[3], tx)));
    *out = o;
    return r::kOk;
}

int32_t zul_plix_Mvec6F32_inv2(Mvec6F32* out, const Mvec6F32* model) {
    if (out == nullptr || model == nullptr) return r::kInvalidArgument;
    Double m[6];
    for (int i = 0; i < 6; ++i) m[i] = zul_plix_F32ToDouble(model->m[i]);
    Double det = dSub(dMul(m[0], m[4]), dMul(m[1], m[3]));
    // Either zero is singular: the subtraction gives -0 when its first
    // operand is zero.
    if ((det.bits << 1) == 0) return r::kFailure;
    Double rec = zul_plix_Double_div(zul_plix_Int32ToDouble(1), det);
    Double o0 = dMul(m[4], rec);
    Double o1 = zul_plix::doubleNegate(dMul(m[1], rec));
    Double o3 = zul_plix::doubleNegate(dMul(m[3], rec));
    Double o4 = dMul(m[0], rec);
    // Works from the unrounded inverse and keeps the fraction of the translation, unlike inv.
    Double o2 = zul_plix::doubleNegate(dAdd(dMul(o0, m[2]), dMul(o1, m[5])));
    Double o5 = zul_plix::doubleNegate(dAdd(dMul(o3, m[2]), dMul(o4, m[5])));
    Mvec6F32 o;
    o.m[0] = zul_plix_DoubleToF32(o0);
    o.m[1] = zul_plix_DoubleToF32(o1);
    o.m[2] = zul_plix_DoubleToF32(o2);
    o.m[3] = zul_plix_DoubleToF32(o3);
    o.m[4] = zul_plix_DoubleToF32(o4);
    o.m[5] = zul_plix_DoubleToF32(o5);
    *out = o;
    return r::kOk;
}

// Gives a after the inverse of b. It takes on the limits of both steps: whole-pixel translation of
// b from inv and the ranges of mult2. If b cannot be inverted, out is left unchanged.
int32_t zul_plix_Mvec6F32_div(Mvec6F32* out, const Mvec6F32* a, const Mvec6F32* b) {
    if (out == nullptr || a == nullptr || b == nullptr) return r::kInvalidArgument;
    Mvec6F32 binv;
    int32_t res = zul_plix_Mvec6F32_inv(&binv, b);
    if (res != r::kOk) return res;
    return zul_plix_Mvec6F32_mult2(out, a, &binv);
}

}  // extern "C"
