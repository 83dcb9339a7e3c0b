// The library's own maths functions on binary64 values (see core/rawdouble.h).
// Everything here is ordinary binary64 arithmetic plus bit manipulation;
// constants are written as their bit patterns.
#include "core/rawdouble.h"

#include "core/convert.h"

namespace {

constexpr double fromBits(uint64_t bits) { return __builtin_bit_cast(double, bits); }
constexpr uint64_t toBits(double v) { return __builtin_bit_cast(uint64_t, v); }

constexpr uint64_t kSignBit = 0x8000000000000000ull;
constexpr uint64_t kFractionMask = 0x000FFFFFFFFFFFFFull;

constexpr double kPi = fromBits(0x400921FB54442D18ull);             // 3.141592653589793
constexpr double kTwoPi = fromBits(0x401921FB54442D18ull);          // 6.283185307179586
constexpr double kHalfPi = fromBits(0x3FF921FB54442D18ull);         // 1.5707963267948966
constexpr double kQuarterPi = fromBits(0x3FE921FB54442D18ull);      // 0.7853981633974483
constexpr double kLog2E = fromBits(0x3FF71547652B82FEull);          // 1.4426950408889634
constexpr double kTwoLog2E = fromBits(0x40071547652B82FEull);       // 2.8853900817779268
constexpr double kLn2 = fromBits(0x3FE62E42FEFA39EFull);            // 0.6931471805599453

// exp2 of the fraction f in (0, 1): c0 + f (c1 + f (c2 + ... + f c10)).
constexpr double kExp2Coefficients[11] = {
    fromBits(0x3FF0000000000001ull),  // c0  1.0000000000000002
    fromBits(0x3FE62E42FEFA3763ull),  // c1  0.6931471805598729
    fromBits(0x3FCEBFBDFF845ACBull),  // c2  0.24022650696198009
    fromBits(0x3FAC6B08D6A26A5Dull),  // c3  0.05550410862015973
    fromBits(0x3F83B2AB7BECE61Dull),  // c4  0.00961812946262613
    fromBits(0x3F55D87E23A1A46Dull),  // c5  0.0013333541706066724
    fromBits(0x3F2430B9E07C80A2ull),  // c6  0.00015404004101871477
    fromBits(0x3EEFF80EF1580F90ull),  // c7  1.5243996624121435e-05
    fromBits(0x3EB65836E59DC8C3ull),  // c8  1.3318412101751585e-06
    fromBits(0x3E7952F0D2491FD0ull),  // c9  9.433920362359275e-08
    fromBits(0x3E457D3D6EE0B939ull),  // c10 1.0006697217452461e-08
};

// log2 (m) = k + s (d0 + z (d1 + ... + z d7)), s = (m - 1) / (m + 1), z = s^2.
constexpr double kLog2Coefficients[8] = {
    fromBits(0x40071547652B82FEull),  // d0 2.8853900817779268
    fromBits(0x3FEEC709DC3A047Eull),  // d1 0.9617966939259899
    fromBits(0x3FE2776C50EE3710ull),  // d2 0.5770780163454408
    fromBits(0x3FDA61762D6DADE0ull),  // d3 0.41219858585711044
    fromBits(0x3FD484AFB5F5CFACull),  // d4 0.3205985333399848
    fromBits(0x3FD0CA165A637D94ull),  // d5 0.2623344309522164
    fromBits(0x3FCC46D100B89FBBull),  // d6 0.22091114554609512
    fromBits(0x3FCB59CB1E904D7Aull),  // d7 0.2136777781712274
};

// cos (a) on [0, pi/2] = g0 + z (g1 + ... + z g9), z = a^2.
constexpr double kCosCoefficients[10] = {
    fromBits(0x3FF0000000000000ull),  // g0  1.0
    fromBits(0xBFE0000000000000ull),  // g1 -0.5
    fromBits(0x3FA5555555555554ull),  // g2  0.04166666666666666
    fromBits(0xBF56C16C16C16B71ull),  // g3 -0.001388888888888853
    fromBits(0x3EFA01A01A013316ull),  // g4  2.4801587301492746e-05
    fromBits(0xBE927E4FB74F59B4ull),  // g5 -2.7557319209666754e-07
    fromBits(0x3E21EED8DCF14417ull),  // g6  2.087675566742367e-09
    fromBits(0xBDA93969CB0958CFull),  // g7 -1.1470670199182995e-11
    fromBits(0x3D2AE433112B35B4ull),  // g8  4.776872981008344e-14
    fromBits(0xBCA5CA4196CD48A4ull),  // g9 -1.5119893746599977e-16
};

// atan (v) on [-1, 1] = v (a0 + z (a1 + ... + z a19)), z = v^2.
constexpr double kAtanCoefficients[20] = {
    fromBits(0x3FEFFFFFFFFFFFDDull),  // a0   0.9999999999999961
    fromBits(0xBFD5555555552BBEull),  // a1  -0.3333333333327423
    fromBits(0x3FC999999985ED36ull),  // a2   0.1999999999642143
    fromBits(0xBFC249248FD130F0ull),  // a3  -0.14285714170762942
    fromBits(0x3FBC71C6BB1A104Full),  // a4   0.11111108844676319
    fromBits(0xBFB745CC6EAFF589ull),  // a5  -0.09090879156425137
    fromBits(0x3FB3B10C00F37A47ull),  // a6   0.07692027114124143
    fromBits(0xBFB10FCB0852BDE8ull),  // a7  -0.0666472335167253
    fromBits(0x3FAE10B0DB6A2B16ull),  // a8   0.05872109106447547
    fromBits(0xBFAABB71D27BCA39ull),  // a9  -0.05221133894328429
    fromBits(0x3FA7AE92904A640Eull),  // a10  0.04625375758514148
    fromBits(0xBFA46FB296DD7B26ull),  // a11 -0.039914685169369954
    fromBits(0x3FA09AAC4CDD8DA5ull),  // a12  0.03243006170557842
    fromBits(0xBF985858DFC8F308ull),  // a13 -0.023774517687559032
    fromBits(0x3F8EBCB56A16C4C3ull),  // a14  0.015008370685651312
    fromBits(0xBF7FCE007A23C412ull),  // a15 -0.007764818061546401
    fromBits(0x3F697FA0F89F9128ull),  // a16  0.0031126159637883295
    fromBits(0xBF4D66EEB6A46757ull),  // a17 -0.0008972802727697887
    fromBits(0x3F258A715E48989Aull),  // a18  0.00016434320345232596
    fromBits(0xBEEDFB29FB46008Dull),  // a19 -1.4296106976230644e-05
};

// Horner evaluation, innermost (highest) coefficient first; each step is a
// rounded multiplication followed by a rounded addition.
template <int N>
double horner(const double (&c)[N], double x) {
    double p = c[N - 1];
    for (int i = N - 2; i >= 0; --i) {
        double product = x * p;
        p = c[i] + product;
    }
    return p;
}

inline int32_t fieldOf(uint64_t bits) { return static_cast<int32_t>((bits >> 52) & 0x7FF); }
inline double magnitude(double x) { return fromBits(toBits(x) & ~kSignBit); }
inline bool isInfinite(double x) { return (toBits(x) & ~kSignBit) == 0x7FF0000000000000ull; }

}  // namespace

extern "C" {

const double ZUL_PLIX_FN(RawDouble_const_NEGATIVE_INFINITY) = fromBits(0xFFF0000000000000ull);
const double ZUL_PLIX_FN(RawDouble_const_POSITIVE_INFINITY) = fromBits(0x7FF0000000000000ull);
const double ZUL_PLIX_FN(RawDouble_const_NAN) = fromBits(0x7FF8000000000000ull);

double ZUL_PLIX_FN(RawDouble_ceil)(double x) {
    uint64_t bits = toBits(x);
    int32_t k = fieldOf(bits) - 1023;
    bool negative = (bits & kSignBit) != 0;
    if (k < 0) {
        if (!negative && bits != 0) return 1.0;
        return fromBits(bits & kSignBit);
    }
    if (k > 51) return x;
    uint64_t mask = (1ull << (52 - k)) - 1;
    if (!negative) bits += mask;  // a carry moves into the integer part
    return fromBits(bits & ~mask);
}

double ZUL_PLIX_FN(RawDouble_floor)(double x) {
    uint64_t bits = toBits(x);
    int32_t k = fieldOf(bits) - 1023;
    bool negative = (bits & kSignBit) != 0;
    if (k < 0) {
        if (negative && (bits & ~kSignBit) != 0) return -1.0;
        return fromBits(bits & kSignBit);
    }
    if (k > 51) return x;
    uint64_t mask = (1ull << (52 - k)) - 1;
    if (negative) bits += mask;
    return fromBits(bits & ~mask);
}

double ZUL_PLIX_FN(RawDouble_round)(double x) {
    if (x < 0) return ZUL_PLIX_FN(RawDouble_ceil)(x - 0.5);
    return ZUL_PLIX_FN(RawDouble_floor)(x + 0.5);
}

double ZUL_PLIX_FN(RawDouble_exp2)(double x) {
    if (x != x) return x;  // a not-a-number has no integer part
    if (x <= -1074.0 || x >= 1024.0) {
        if (x <= -1075.0) return 0.0;
        if (x < 0) return fromBits(1);  // the smallest subnormal
        return ZUL_PLIX_FN(RawDouble_const_POSITIVE_INFINITY);
    }
    int32_t n = zul_plix_convert::truncToInt32(x);
    if (x < static_cast<double>(n)) --n;
    // P = 2^n, built from bits (exact also for the subnormal powers).
    int32_t biased = n + 1023;
    uint64_t powerBits;
    if (biased >= 1) {
        powerBits = static_cast<uint64_t>(biased) << 52;
    } else if (biased >= -19) {
        powerBits = static_cast<uint64_t>(1u << (n + 1042)) << 32;
    } else {
        powerBits = static_cast<uint64_t>(1u << (n + 1074));
    }
    double power = fromBits(powerBits);
    if (x == static_cast<double>(n)) return power;
    double f = x - static_cast<double>(n);
    return horner(kExp2Coefficients, f) * power;
}

double ZUL_PLIX_FN(RawDouble_log2)(double x) {
    uint64_t bits = toBits(x);
    int32_t field = fieldOf(bits);
    if (field == 2047) {
        if ((bits & kSignBit) == 0) return x;
        return fromBits(bits | 0x0008000000000000ull);  // quiet bit set
    }
    if ((bits & ~kSignBit) == 0) return ZUL_PLIX_FN(RawDouble_const_NEGATIVE_INFINITY);
    if (bits & kSignBit) return fromBits(0xFFF8000000000000ull);
    int32_t k = field - 1023;
    uint64_t fraction = bits & kFractionMask;
    if (field == 0) {
        // Subnormal: move the leading one up to bit 52.
        int32_t shift = 0;
        while ((fraction & (1ull << 52)) == 0) {
            fraction <<= 1;
            ++shift;
        }
        fraction &= kFractionMask;
        k = -1022 - shift;
    }
    uint64_t mBits = (1023ull << 52) | fraction;
    uint32_t high = static_cast<uint32_t>(mBits >> 32);
    uint32_t low = static_cast<uint32_t>(mBits);
    if (high > 0x3FF6A09Eu || (high == 0x3FF6A09Eu && low >= 0x667F3BCDu)) {
        // Above sqrt(2): halve m so that it lies around 1.
        mBits -= 1ull << 52;
        ++k;
    }
    double m = fromBits(mBits);
    double s = (m - 1.0) / (m + 1.0);
    double z = s * s;
    double series = s * horner(kLog2Coefficients, z);
    return static_cast<double>(k) + series;
}

double ZUL_PLIX_FN(RawDouble_incomplete_pow)(double x, double y) {
    return ZUL_PLIX_FN(RawDouble_exp2)(ZUL_PLIX_FN(RawDouble_log2)(x) * y);
}

double ZUL_PLIX_FN(RawDouble_exp)(double x) { return ZUL_PLIX_FN(RawDouble_exp2)(x * kLog2E); }

double ZUL_PLIX_FN(RawDouble_log)(double x) { return ZUL_PLIX_FN(RawDouble_log2)(x) * kLn2; }

double ZUL_PLIX_FN(RawDouble_sqrt)(double x) {
    return ZUL_PLIX_FN(RawDouble_exp2)(ZUL_PLIX_FN(RawDouble_log2)(x) * 0.5);
}

double ZUL_PLIX_FN(RawDouble_cbrt)(double x) {
    if (x < 0) return -ZUL_PLIX_FN(RawDouble_exp2)(ZUL_PLIX_FN(RawDouble_log2)(-x) / 3.0);
    return ZUL_PLIX_FN(RawDouble_exp2)(ZUL_PLIX_FN(RawDouble_log2)(x) / 3.0);
}

double ZUL_PLIX_FN(RawDouble_hypot)(double x, double y) {
    if (isInfinite(x) || isInfinite(y)) return ZUL_PLIX_FN(RawDouble_const_POSITIVE_INFINITY);
    if (x == 0 && y == 0) return 0.0;
    double ax = magnitude(x);
    double ay = magnitude(y);
    double r;
    double big;
    if (ax < ay) {
        r = x / y;
        big = ay;
    } else {
        r = y / x;
        big = ax;
    }
    return big * ZUL_PLIX_FN(RawDouble_sqrt)(1.0 + r * r);
}

double ZUL_PLIX_FN(RawDouble_ulp)(double x) {
    uint64_t bits = toBits(x);
    int32_t field = fieldOf(bits);
    if (field == 2047) return magnitude(x);
    if (field > 52) return fromBits(static_cast<uint64_t>(field - 52) << 52);
    if (field >= 1) return fromBits(1ull << (field - 1));
    return fromBits(1);
}

double ZUL_PLIX_FN(RawDouble_cos)(double x) {
    if (fieldOf(toBits(x)) == 2047) return ZUL_PLIX_FN(RawDouble_const_NAN);
    double a = magnitude(x);
    while (a > kPi) {
        double q = ZUL_PLIX_FN(RawDouble_ceil)((a - kPi) / kTwoPi);
        a = magnitude(a - q * kTwoPi);
    }
    double sign = 1.0;
    if (a > kHalfPi) {
        sign = -1.0;
        a = kPi - a;
    }
    return sign * horner(kCosCoefficients, a * a);
}

double ZUL_PLIX_FN(RawDouble_sin)(double x) { return ZUL_PLIX_FN(RawDouble_cos)(x - kHalfPi); }

double ZUL_PLIX_FN(RawDouble_tan)(double x) { return ZUL_PLIX_FN(RawDouble_sin)(x) / ZUL_PLIX_FN(RawDouble_cos)(x); }

double ZUL_PLIX_FN(RawDouble_atan)(double x) {
    bool outside = magnitude(x) > 1.0;
    double v = outside ? 1.0 / (-x) : x;
    double r = v * horner(kAtanCoefficients, v * v);
    if (!outside) return r;
    return x < 0 ? r - kHalfPi : r + kHalfPi;
}

double ZUL_PLIX_FN(RawDouble_atan2)(double y, double x) {
    bool xPositive = (toBits(x) & kSignBit) == 0;
    bool yNegative = (toBits(y) & kSignBit) != 0;
    double r;
    if (x == 0 && y == 0) {
        r = 0.0;
    } else {
        double ax = magnitude(x);
        double ay = magnitude(y);
        if (ax == ay) {
            r = kQuarterPi;
        } else if (ax > ay) {
            r = ZUL_PLIX_FN(RawDouble_atan)(ay / ax);
        } else {
            // ax < ay, or a not-a-number (which the division carries on)
            r = kHalfPi - ZUL_PLIX_FN(RawDouble_atan)(ax / ay);
        }
    }
    double result = xPositive ? r : kPi - r;
    return yNegative ? -result : result;
}

double ZUL_PLIX_FN(RawDouble_asin)(double x) {
    return 2.0 * ZUL_PLIX_FN(RawDouble_atan2)(x, 1.0 + ZUL_PLIX_FN(RawDouble_sqrt)(1.0 - x * x));
}

double ZUL_PLIX_FN(RawDouble_acos)(double x) { return kHalfPi - ZUL_PLIX_FN(RawDouble_asin)(x); }

double ZUL_PLIX_FN(RawDouble_sinh)(double x) {
    double t = x * kLog2E;
    return ZUL_PLIX_FN(RawDouble_exp2)(t - 1.0) - ZUL_PLIX_FN(RawDouble_exp2)(-t - 1.0);
}

double ZUL_PLIX_FN(RawDouble_cosh)(double x) {
    double t = x * kLog2E;
    return ZUL_PLIX_FN(RawDouble_exp2)(t - 1.0) + ZUL_PLIX_FN(RawDouble_exp2)(-t - 1.0);
}

double ZUL_PLIX_FN(RawDouble_tanh)(double x) {
    double u = ZUL_PLIX_FN(RawDouble_exp2)(x * kTwoLog2E);
    // Where u overflows, (u - 1) / (u + 1) would be infinity over infinity.
    if (isInfinite(u)) return 1.0;
    return (u - 1.0) / (u + 1.0);
}

}  // extern "C"
