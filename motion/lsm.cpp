/*
 * Fits motion models from running sums of weighted point pairs, so no pair is stored. For each
 * accumulator the order is init, one add per pair, then solve or solveLowerDOF; solving only reads
 * the sums, so more pairs may be added afterwards and the solve repeated. Lsm4 and Lsm6 copy their
 * sums into a local matrix for eliminate and, when a pivot is degenerate, return to the untouched
 * sums for a translation fit. Lsm8 gathers sums in plain double and shares only the wrapping
 * helpers.
 */
#include "motion/lsm.h"

#include "core/double.h"

namespace {

using zul_plix::Double;
using zul_plix::Lsm2;
using zul_plix::Lsm4;
using zul_plix::Lsm6;
using zul_plix::Lsm8;
using zul_plix::Mvec6F32;

// 32-bit and 64-bit wrapping arithmetic, done on unsigned values.
inline int32_t wadd(int32_t a, int32_t b) {
    // Signed overflow is undefined in C++, while unsigned addition wraps modulo 2^32, so the
    // detour through uint32_t keeps overflowing sums well defined.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wsub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wmul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// The most negative int32_t has no positive counterpart and maps to itself.
inline int32_t wneg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// The addend is sign-extended before the unsigned conversion, so adding -1 lowers the sum by one
// instead of adding 4294967295.
inline int64_t wadd64(int64_t a, int32_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(static_cast<int64_t>(b)));
}
inline int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

inline Double dInt(int32_t v) { return zul_plix_Int32ToDouble(v); }
inline Double dSub(Double a, Double b) { return zul_plix_Double_sub(a, b); }
inline Double dMul(Double a, Double b) { return zul_plix_Double_mul(a, b); }
inline Double dDiv(Double a, Double b) { return zul_plix_Double_div(a, b); }
// Truncation toward zero of v·32768.
inline int32_t toF32Trunc(Double v) { return zul_plix_DoubleToF32(v); }

void setIdentity(Mvec6F32* out) { zul_plix_Mvec6F32_setIdentity(out); }

// Translation from a difference of sums over the weight sum, both in Double.
void translation(Mvec6F32* out, Double dx, Double dy, Double sw) {
    // The identity supplies the four linear entries; only the offsets m[2] and m[5] are replaced.
    // The caller must have ruled out a zero weight sum.
    setIdentity(out);
    out->m[2] = toF32Trunc(dDiv(dx, sw));
    out->m[5] = toF32Trunc(dDiv(dy, sw));
}

// Translation from 32-bit sums, the differences wrapping in 32 bits.
void translation32(Mvec6F32* out, int32_t sw, int32_t swx1, int32_t swy1, int32_t swx2, int32_t swy2) {
    // Sums that have wrapped still give the right difference as long as the true difference fits
    // 32 bits. Example: (10, 20) to (13, 19) with weight 2 gives (26 - 20) / 2 = 3 and (38 - 40) /
    // 2 = -1, stored as 98304 and -32768.
    setIdentity(out);
    if (sw == 0) return;
    translation(out, dInt(wsub(swx2, swx1)), dInt(wsub(swy2, swy1)), dInt(sw));
}

void initBounds(Double* lower, Double* upper) {
    *lower = dDiv(dInt(-1), dInt(256));
    *upper = dDiv(dInt(1), dInt(256));
}

// A pivot strictly between the bounds is degenerate; the bounds themselves
// pass.
bool degenerate(Double p, Double lower, Double upper) {
    // A singular system rarely yields an exact zero once divisions have rounded, hence an interval
    // and not a test for zero. A single pair at (3, 4) with weight 1 in Lsm6 has the second pivot
    // 16 - 12 * (12 / 9), which is zero up to rounding.
    return zul_plix_Double_isLessThan(lower, p) != 0 && zul_plix_Double_isLessThan(p, upper) != 0;
}

// Solves the n x n system in the first n columns of a (row stride cols)
// for the right-hand sides in the remaining columns, by elimination without
// pivoting and back substitution; the solutions replace the right-hand sides.
// False at the first degenerate pivot.
bool eliminate(Double* a, int n, int cols, Double lower, Double upper) {
    // Example with rows 2 1 | 5 and 1 3 | 10: f is 0.5, the second row becomes 0 2.5 | 7.5, and
    // back substitution gives 3, then (5 - 3) / 2 = 1. On a false return the matrix is partly
    // reduced and must not be read.
    for (int k = 0; k < n; ++k) {
        const Double p = a[k * cols + k];
        if (degenerate(p, lower, upper)) return false;
        for (int i = k + 1; i < n; ++i) {
            const Double f = dDiv(a[i * cols + k], p);
            a[i * cols + k] = dInt(0);
            // Starts right of the pivot column, which is already cleared, and runs through the
            // right-hand sides so that they stay consistent with the matrix.
            for (int j = k + 1; j < cols; ++j) a[i * cols + j] = dSub(a[i * cols + j], dMul(a[k * cols + j], f));
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        const Double p = a[k * cols + k];
        if (degenerate(p, lower, upper)) return false;
        for (int c = n; c < cols; ++c) {
            const Double v = dDiv(a[k * cols + c], p);
            a[k * cols + c] = v;
            // Moves the solved unknown to the right-hand side of the rows above, which is why k
            // runs downwards.
            for (int i = 0; i < k; ++i) a[i * cols + c] = dSub(a[i * cols + c], dMul(a[i * cols + k], v));
        }
    }
    return true;
}

void lsm4Translation(const Lsm4* s, Mvec6F32* out) {
    setIdentity(out);
    if (s->sw == 0) return;
    // The subtraction is done in Double and cannot wrap, but unlike translation32 it needs each
    // sum to be unwrapped.
    translation(out, dSub(dInt(s->swx2), dInt(s->swx1)), dSub(dInt(s->swy2), dInt(s->swy1)), dInt(s->sw));
}

void lsm6Translation(const Lsm6* s, Mvec6F32* out) {
    setIdentity(out);
    if (s->sw == 0) return;
    // The zero test above looks at all 64 bits; a sum of exactly 2^32 passes it, has a zero low
    // half, and gets the identity from translation32.
    translation32(out, low32(s->sw), low32(s->swx1), low32(s->swy1), low32(s->swx2), low32(s->swy2));
}

}  // namespace

extern "C" {

int32_t zul_plix_Lsm0_init(zul_plix::Lsm0*) { return 0; }
int32_t zul_plix_Lsm0_add(zul_plix::Lsm0*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t zul_plix_Lsm0_solve(zul_plix::Lsm0*, Mvec6F32* out) {
    setIdentity(out);
    return 0;
}
int32_t zul_plix_Lsm0_solveLowerDOF(zul_plix::Lsm0*, Mvec6F32* out) {
    setIdentity(out);
    return 0;
}

int32_t zul_plix_Lsm2_init(Lsm2* s) {
    *s = Lsm2{};
    return 0;
}

int32_t zul_plix_Lsm2_add(Lsm2* s, int32_t x1, int32_t y1, int32_t w, int32_t x2, int32_t y2) {
    s->sw = wadd(s->sw, w);
    s->swx1 = wadd(s->swx1, wmul(w, x1));
    s->swy1 = wadd(s->swy1, wmul(w, y1));
    s->swx2 = wadd(s->swx2, wmul(w, x2));
    s->swy2 = wadd(s->swy2, wmul(w, y2));
    return 0;
}

int32_t zul_plix_Lsm2_solve(Lsm2* s, Mvec6F32* out) {
    translation32(out, s->sw, s->swx1, s->swy1, s->swx2, s->swy2);
    return 0;
}

int32_t zul_plix_Lsm2_solveLowerDOF(Lsm2*, Mvec6F32* out) {
    setIdentity(out);
    return 0;
}

int32_t zul_plix_Lsm4_init(Lsm4* s) {
    *s = Lsm4{};
    // Must follow the reset. With both bounds zero the open interval is empty, and a zero pivot
    // would be divided by.
    initBounds(&s->lowerBound, &s->upperBound);
    return 0;
}

int32_t zul_plix_Lsm4_add(Lsm4* s, int32_t x1, int32_t y1, int32_t w, int32_t x2, int32_t y2) {
    // At (1920, 1080) with weight 1 each pair adds 4852800, so the sum wraps at the 443rd such
    // pair; coordinates and weights have to be scaled with that in mind.
    s->swr1 = wadd(s->swr1, wmul(w, wadd(wmul(x1, x1), wmul(y1, y1))));
    s->swx1 = wadd(s->swx1, wmul(w, x1));
    s->swy1 = wadd(s->swy1, wmul(w, y1));
    s->sw = wadd(s->sw, w);
    s->swDot = wadd(s->swDot, wmul(w, wadd(wmul(x2, x1), wmul(y2, y1))));
    s->swCross = wadd(s->swCross, wmul(w, wsub(wmul(x2, y1), wmul(x1, y2))));
    s->swx2 = wadd(s->swx2, wmul(w, x2));
    s->swy2 = wadd(s->swy2, wmul(w, y2));
    // Pairs with zero or negative weight still enter the sums above but do not count towards the
    // minimum that solve requires.
    if (w > 0) s->positive = wadd(s->positive, 1);
    return 0;
}

int32_t zul_plix_Lsm4_solve(Lsm4* s, Mvec6F32* out) {
    if (s->positive < 5) {
        lsm4Translation(s, out);
        return 0;
    }
    const Double s0 = dInt(s->swr1), s1 = dInt(s->swx1), s2 = dInt(s->swy1), s3 = dInt(s->sw);
    const Double n1 = zul_plix::doubleNegate(s1), z = dInt(0);
    // Unknowns a, b, tx, ty of x2 = a·x1 + b·y1 + tx, y2 = −b·x1 + a·y1 + ty.
    Double a[4 * 5] = {s0, z, s1, s2, dInt(s->swDot),  z,  s0, s2, n1, dInt(s->swCross),
                       s1, s2, s3, z, dInt(s->swx2),   s2, n1, z,  s3, dInt(s->swy2)};
    if (!eliminate(a, 4, 5, s->lowerBound, s->upperBound)) {
        lsm4Translation(s, out);
        return 0;
    }
    // The solutions stand in the last column of each five-wide row. The second model row is
    // derived from the truncated first, so the similarity form holds exactly in F32.
    out->m[0] = toF32Trunc(a[4]);
    out->m[1] = toF32Trunc(a[9]);
    out->m[2] = toF32Trunc(a[14]);
    out->m[5] = toF32Trunc(a[19]);
    out->m[3] = wneg(out->m[1]);
    out->m[4] = out->m[0];
    return 0;
}

int32_t zul_plix_Lsm4_solveLowerDOF(Lsm4* s, Mvec6F32* out) {
    lsm4Translation(s, out);
    return 0;
}

int32_t zul_plix_Lsm6_init(Lsm6* s) {
    *s = Lsm6{};
    initBounds(&s->lowerBound, &s->upperBound);
    return 0;
}

int32_t zul_plix_Lsm6_add(Lsm6* s, int32_t x1, int32_t y1, int32_t w, int32_t x2, int32_t y2) {
    // Only the running total is 64 bits wide; each product wraps at 32 bits before it is widened.
    // With x1 = 1920 the weight may be at most 582.
    s->swx1x1 = wadd64(s->swx1x1, wmul(wmul(w, x1), x1));
    s->swy1y1 = wadd64(s->swy1y1, wmul(wmul(w, y1), y1));
    s->sw = wadd64(s->sw, w);
    s->swx1y1 = wadd64(s->swx1y1, wmul(wmul(w, x1), y1));
    s->swy1 = wadd64(s->swy1, wmul(w, y1));
    s->swx1 = wadd64(s->swx1, wmul(w, x1));
    s->swx2x1 = wadd64(s->swx2x1, wmul(wmul(w, x2), x1));
    s->swx2y1 = wadd64(s->swx2y1, wmul(wmul(w, x2), y1));
    s->swx2 = wadd64(s->swx2, wmul(w, x2));
    s->swy2x1 = wadd64(s->swy2x1, wmul(wmul(w, y2), x1));
    s->swy2y1 = wadd64(s->swy2y1, wmul(wmul(w, y2), y1));
    s->swy2 = wadd64(s->swy2, wmul(w, y2));
    return 0;
}

int32_t zul_plix_Lsm6_solve(Lsm6* s, Mvec6F32* out) {
    auto d = [](int64_t v) { return zul_plix_Int64ToDouble(v); };
    const Double s0 = d(s->swx1x1), s1 = d(s->swy1y1), s2 = d(s->sw), s3 = d(s->swx1y1), s4 = d(s->swy1),
                 s5 = d(s->swx1);
    // The matrix depends on the source points alone, so x2 and y2 are two right-hand sides of one
    // elimination, ending up in columns 3 and 4.
    Double a[3 * 5] = {s0, s3, s5, d(s->swx2x1), d(s->swy2x1),  //
                       s3, s1, s4, d(s->swx2y1), d(s->swy2y1),  //
                       s5, s4, s2, d(s->swx2), d(s->swy2)};
    if (!eliminate(a, 3, 5, s->lowerBound, s->upperBound)) {
        lsm6Translation(s, out);
        return 0;
    }
    for (int i = 0; i < 3; ++i) {
        out->m[i] = toF32Trunc(a[i * 5 + 3]);
        out->m[3 + i] = toF32Trunc(a[i * 5 + 4]);
    }
    return 0;
}

int32_t zul_plix_Lsm6_solveLowerDOF(Lsm6* s, Mvec6F32* out) {
    lsm6Translation(s, out);
    return 0;
}

int32_t zul_plix_Lsm8_init(Lsm8* s) {
    for (double& v : s->s) v = 0.0;
    return 0;
}

int32_t zul_plix_Lsm8_add(Lsm8* s, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t w) {
    // Integer factors wrap in 32 bits; products with x2, y2 are in binary64.
    const double dx2 = x2, dy2 = y2;
    // r2 is formed in wrapping integers and only then converted, so x2² + y2² must fit 32 bits.
    const double r2 = wadd(wmul(x2, x2), wmul(y2, y2));
    const double w1 = w, wx = wmul(w, x1), wy = wmul(w, y1);
    const double wxx = wmul(wmul(w, x1), x1), wyy = wmul(wmul(w, y1), y1), wxy = wmul(wmul(w, x1), y1);
    // The order must match the list given for Lsm8 in the header, since the sums have no other
    // labels. With w = 2, (3, 4) to (5, 6), entry 20 gains 18 * 61 = 1098.
    const double terms[23] = {w1,        wx,        wy,        w1 * dx2,  w1 * dy2,  wxx,       wyy,      wxy,
                              wx * dx2,  wx * dy2,  wy * dx2,  wy * dy2,  wxx * dx2, wyy * dx2, wxy * dx2, wxx * dy2,
                              wyy * dy2, wxy * dy2, wx * r2,   wy * r2,   wxx * r2,  wxy * r2,  wyy * r2};
    for (int i = 0; i < 23; ++i) s->s[i] += terms[i];
    return 0;
}

int32_t zul_plix_Lsm8_solve(Lsm8*) { return 0; }
int32_t zul_plix_Lsm8_outputMvec(Lsm8*, zul_plix::Mvec8F32*) { return 0; }

}  // extern "C"
