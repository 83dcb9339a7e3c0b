/*
 * Computes sine, tangent, arc and hyperbolic functions, logarithm and roots in integers. The usual
 * path strips the sign, folds the argument into the tabulated range, interpolates there and puts
 * the sign back. The sine doubles as cosine through a quarter-turn offset, and atan2 refines a
 * rough angle with this sine and tangent. The square root uses no table, while the inverse root
 * polishes a table seed in two steps. The functions share only constant tables, so calls need no
 * order.
 */
#include "motion/mi_lsm.h"

#include <climits>

#include "core/rawdouble.h"
#include "motion/mi_lsm_table_values.inc"
#include "motion/motion_round.h"

extern "C" {
const zul_plix::MiLsmTables zul_plix_mi_lsm_tab = {
    {ZUL_PLIX_MI_LSM_TAB_SINE},        {ZUL_PLIX_MI_LSM_TAB_TANGENT},     {ZUL_PLIX_MI_LSM_TAB_TANH},
    {ZUL_PLIX_MI_LSM_TAB_ASIN_COARSE}, {ZUL_PLIX_MI_LSM_TAB_ASIN_FINE},   {ZUL_PLIX_MI_LSM_TAB_ASIN_END},
    {ZUL_PLIX_MI_LSM_TAB_LOG},         {ZUL_PLIX_MI_LSM_TAB_INVSQRT_SEED},
};
}

namespace {

const zul_plix::MiLsmTables& tab = zul_plix_mi_lsm_tab;

constexpr int32_t kHalfPi = 51472;
constexpr int32_t kPi = 102944;
constexpr int32_t kQuarterPi = 25736;
constexpr int32_t kThreeQuarterPi = 77208;
// The sine's own angle unit: radians times 2^25.
constexpr int32_t kTwoPi25 = 210828714;
constexpr int32_t kPi25 = 105414357;
constexpr int32_t kHalfPi25 = 52707179;
constexpr double kQ15Unit = 3.0517578125e-05;  // 2^-15

// Makes a negative value positive, flipping the sign; -2^31 is taken as
// -(2^31 - 1) so that the negation is defined.
inline int32_t takeSign(int32_t x, int32_t* sign) {
    *sign = 1;
    if (x == INT32_MIN) x = -INT32_MAX;
    while (x < 0) {
        x = -x;
        *sign = -*sign;
    }
    return x;
}

// A binary64 function of x·2^-15, back to Q15.
inline int32_t viaDouble(double (*fn)(double), int32_t x) {
    return zul_plix::motion::addHalfAwayTrunc(fn(x * kQ15Unit) * 32768.0);
}

// Linear interpolation between entries i and i + 1 of a table, d of 2^bits.
inline int32_t lerp(const int32_t* t, int32_t i, int32_t d, int bits) {
    // The weights add up to 2^bits, so the 32-bit sum stays near an entry times 2^bits; larger
    // entries or a wider step could overflow it. Entry i + 1 is read even when d is 0, so callers
    // must stop one entry short of the end.
    return (t[i + 1] * d + t[i] * ((1 << bits) - d)) >> bits;
}

// The number of bits up to the highest set one; 1 for 0 and 1.
inline uint32_t bitLength(uint32_t v) {
    uint32_t n = 1;
    while (n < 32 && (v >> n) != 0) ++n;
    return n;
}

// 1 + e/2 + 3e²/8, Q15.
inline int32_t p2(int32_t e) {
    return static_cast<int32_t>((((3 * static_cast<int64_t>(e) + 0x20000) >> 3) * e) >> 15) + 0x8000;
}

// 1 + e/2 + 3e²/8 + 5e³/16 + 35e⁴/128 + 63e⁵/128, Q15.
inline int32_t p5(int32_t e) {
    const int64_t p1 = (63 * static_cast<int64_t>(e) + 0x118000) >> 7;
    const int64_t p2v = (((e * p1) >> 11) + 0x28000) >> 4;
    const int64_t p3 = (((e * p2v) >> 12) + 0x18000) >> 3;
    const int64_t p4 = (((e * p3) >> 14) + 0x8000) >> 1;
    return static_cast<int32_t>(0x8000 + ((e * p4) >> 15));
}

// 0x8000 minus a non-negative unsigned error product, as a signed Q15 error.
inline int32_t errorTerm(uint32_t product) { return static_cast<int32_t>(0x8000u - product); }

}  // namespace

extern "C" {

int32_t zul_plix_mi_lsm_sin(int32_t x) {
    // Shifted as unsigned because large angles lose their high bits here. A grid step of 1/256
    // radian is now 2^17 units, which gives the index shifts below.
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(x) << 10);
    while (v < 0) v += kTwoPi25;
    while (v > kTwoPi25 - 1) v -= kTwoPi25;
    bool negate = false;
    if (v > kPi25) {
        negate = true;
        v = kTwoPi25 - v;
    }
    if (v > kHalfPi25) v = kPi25 - v;
    const int32_t i = v >> 17;
    const int32_t j = (v + kHalfPi25) >> 17;
    // First-order step from the grid point: sin(a + d) is taken as sin a + d·cos a, with the
    // cosine read from the same table a quarter turn ahead. For x = 51472, i is 402, j is 804 (the
    // last entry) and r is 32768.
    const int32_t d = (v >> 10) & 127;
    int32_t r = (tab.sine[i] + ((tab.sine[j] * d) >> 15) + 16) >> 5;
    if (r > 32768) r = 32768;
    return negate ? -r : r;
}

int32_t zul_plix_mi_lsm_sincos(int32_t* s, int32_t* c, int32_t x) {
    *s = zul_plix_mi_lsm_sin(x);
    *c = zul_plix_mi_lsm_sin(static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(kHalfPi)));
    return *c;
}

int32_t zul_plix_mi_lsm_tan(int32_t x) {
    int32_t sign;
    x = takeSign(x, &sign);
    while (x > kHalfPi - 1) x -= kPi;
    if (x < 0) {
        x = -x;
        sign = -sign;
    }
    int32_t r;
    if (x > 44917) {
        r = viaDouble(zul_plix_RawDouble_tan, x);
    } else {
        r = lerp(tab.tangent, x >> 7, x & 127, 7);
    }
    return r * sign;
}

int32_t zul_plix_mi_lsm_tanh(int32_t x) {
    int32_t sign;
    x = takeSign(x, &sign);
    int32_t r;
    if ((x >> 9) > 255) {
        r = viaDouble(zul_plix_RawDouble_tanh, x);
    } else {
        r = lerp(tab.tanh, x >> 9, x & 511, 9);
    }
    return r * sign;
}

int32_t zul_plix_mi_lsm_asin(int32_t x) {
    int32_t sign;
    x = takeSign(x, &sign);
    int32_t r;
    if (x < 32000) {
        r = lerp(tab.asinCoarse, x >> 7, x & 127, 7);
    } else if (x < 32750) {
        const int32_t e = x - 32000;
        r = lerp(tab.asinFine, e >> 3, e & 7, 3);
    } else {
        const int32_t e = x - 32750;
        r = e <= 18 ? tab.asinEnd[e] : kHalfPi;
    }
    return r * sign;
}

int32_t zul_plix_mi_lsm_atan2(int32_t y, int32_t x) {
    if (x < 0) {
        if (x == INT32_MIN) {
            x >>= 1;
            y >>= 1;
        }
        // The mirrored call has a positive x, so the recursion is one level deep. With y = 0 and x
        // = -5 it returns 0 and the result is 102944.
        const int32_t t = zul_plix_mi_lsm_atan2(y, -x);
        return y >= 0 ? kPi - t : -t - kPi;
    }
    // Wide enough for |y| of -2^31; both are scaled into 15 bits together.
    int64_t ay = y < 0 ? -static_cast<int64_t>(y) : y;
    int64_t wx = x;
    while (ay > 32767 || wx > 32767) {
        wx >>= 1;
        ay >>= 1;
    }
    // Tested before wx, so (0, 0) gives 0 rather than a quarter turn.
    if (ay == 0) return 0;
    if (wx == 0) return y > 0 ? kHalfPi : -kHalfPi;
    const int32_t q = static_cast<int32_t>(((wx - ay) * 32768) / (wx + ay));
    const int32_t v = (q * kQuarterPi) >> 15;
    int64_t theta = kQuarterPi - v;
    int64_t c = zul_plix_mi_lsm_sin(kThreeQuarterPi - v);
    for (int step = 0; step < 3; ++step) {
        const int64_t e = ay * 32768 - wx * zul_plix_mi_lsm_tan(static_cast<int32_t>(theta));
        // Newton step for tan(theta) = ay/wx: the error times cos² theta, divided by wx. For x = y
        // = 1 the first guess 25736 already has a tangent of 32768, so e is 0 and the angle stays.
        const int64_t p = (((e * c) >> 15) * c) >> 15;
        theta += p / wx;
        // Newton steps stay near the first quadrant; keep the angle in range.
        if (theta > INT32_MAX - kHalfPi) theta = INT32_MAX - kHalfPi;
        if (theta < INT32_MIN + kHalfPi) theta = INT32_MIN + kHalfPi;
        c = zul_plix_mi_lsm_sin(static_cast<int32_t>(theta) + kHalfPi);
    }
    const int32_t r = static_cast<int32_t>(theta);
    return y < 0 ? -r : r;
}

int32_t zul_plix_mi_lsm_log(int32_t x) {
    // Index 1278 is the last one used, as its right neighbour ends the table. Values below 256,
    // zero and negatives included, go to the binary64 logarithm.
    if (x > 255 && (x >> 7) <= 1278) return lerp(tab.log, x >> 7, x & 127, 7);
    return viaDouble(zul_plix_RawDouble_log, x);
}

uint32_t zul_plix_mi_lsm_sqrt(uint32_t x) {
    if (x < 2) return x;
    uint32_t g = 1, t = x;
    while (g < t) {
        g <<= 1;
        t >>= 1;
    }
    for (;;) {
        // g starts at or above the floor of the root and only falls, so the first step that does
        // not shrink it marks the answer. For 10 the values are 4, 3, 3.
        const uint32_t next = (x / g + g) >> 1;
        if (next >= g) return g;
        g = next;
    }
}

uint32_t zul_plix_mi_lsm_invsqrt(uint32_t u) {
    const uint32_t l = bitLength(u);
    // The seed is the rounded result for 2^(l - 1), the smallest value of l bits. Zero uses the
    // one-bit seed and so yields a large finite number.
    const uint32_t y = static_cast<uint32_t>(tab.invsqrtSeed[l]);
    if (u <= 256) {
        const int32_t e0 = errorTerm((y * ((u * (y >> 5)) >> 10)) >> 15);
        const uint32_t y1 = (y >> 10) * static_cast<uint32_t>(p2(e0));
        const int32_t e1 = errorTerm(((y1 >> 5) * ((u * (y1 >> 10)) >> 10)) >> 15);
        return ((y1 >> 15) * static_cast<uint32_t>(p5(e1))) >> 5;
    }
    if (u <= 32768) {
        const int32_t e0 = errorTerm((y * ((u * y) >> 15)) >> 15);
        const uint32_t y1 = (y >> 5) * static_cast<uint32_t>(p2(e0));
        const uint32_t z = y1 >> 10;
        const int32_t e1 = errorTerm((z * ((u * z) >> 15)) >> 15);
        return ((y1 >> 15) * static_cast<uint32_t>(p5(e1))) >> 10;
    }
    const uint32_t s = l + (y == 0 ? 0 : bitLength(y));
    // The shifts k and s - 31 together with the final 15 make 30, the scale of u·y² in Q15, while
    // y·us stays within 32 bits. For u = 131072, s is 33, k is 13, both errors are 0 and the
    // result is 16384.
    const uint32_t k = 46 - s;
    const uint32_t us = u >> (s - 31);
    const int32_t e0 = errorTerm((y * ((y * us) >> k)) >> 15);
    const uint32_t y1 = (y * static_cast<uint32_t>(p2(e0))) >> 15;
    const int32_t e1 = errorTerm((y1 * ((us * y1) >> k)) >> 15);
    return (y1 * static_cast<uint32_t>(p5(e1))) >> 15;
}

}  // extern "C"
