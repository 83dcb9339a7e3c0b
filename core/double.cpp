// Software double precision in integer code (see core/double.h).
#include "core/double.h"

namespace {

using ZUL_PLIX_NS::Double;

constexpr uint64_t kSignBit = 0x8000000000000000ull;
constexpr uint64_t kFractionMask = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kImplicitOne = 0x0010000000000000ull;
constexpr uint64_t kNaN1 = 0x7FF0000000000001ull;
constexpr uint64_t kInfinity = 0x7FF0000000000000ull;
constexpr int32_t kMaxFiniteField = 2046;

// Binary64 patterns of the constants the functions below use.
constexpr Double kZero{0};
constexpr Double kOne{0x3FF0000000000000ull};
constexpr Double kPi{0x400921FB54442D18ull};  // 3.141592653589793
constexpr Double kE{0x4005BF0A8B145769ull};   // 2.718281828459045

inline uint64_t signOf(Double d) { return d.bits & kSignBit; }
inline int32_t fieldOf(Double d) { return static_cast<int32_t>((d.bits >> 52) & 0x7FF); }
inline uint64_t fractionOf(Double d) { return d.bits & kFractionMask; }
// The significand with the implicit one, whatever the exponent field.
inline uint64_t significandOf(Double d) { return fractionOf(d) | kImplicitOne; }

inline bool isZero(Double d) { return (d.bits & ~kSignBit) == 0; }
inline bool isInfinite(Double d) { return (d.bits & ~kSignBit) == kInfinity; }
inline bool isNotANumber(Double d) { return fieldOf(d) == 2047 && fractionOf(d) != 0; }

inline Double negate(Double d) { return Double{d.bits ^ kSignBit}; }
inline Double infinityWith(uint64_t sign) { return Double{sign | kInfinity}; }
inline Double nan1With(uint64_t sign) { return Double{sign | kNaN1}; }
// Sign, field (0 to 2047) and a significand whose bits above 51 are dropped.
inline Double compose(uint64_t sign, int32_t field, uint64_t significand) {
    return Double{sign | (static_cast<uint64_t>(field) << 52) | (significand & kFractionMask)};
}

// Position of the highest set bit of a non-zero value.
inline int32_t highestBit(uint64_t v) { return 63 - __builtin_clzll(v); }

// Halving with the result rounded toward minus infinity (an arithmetic shift
// by one), without shifting a negative value.
inline int32_t halveFloor(int32_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// A significand (2^52 to 2^53 - 1) rounded half up to 32 bits: 2^31 to 2^32
// inclusive, so it needs a 64-bit holder.
inline uint64_t roundTo32Bits(uint64_t significand) { return (significand + (1ull << 20)) >> 21; }

// Truncation toward zero of sign x significand x 2^(field - 1075) to 64 bits,
// the shift right limited to 63 and a shift left of 64 or more giving 0.
inline uint64_t truncatedMagnitude(int32_t field, uint64_t significand) {
    int32_t right = 1075 - field;
    if (right >= 0) return significand >> (right > 63 ? 63 : right);
    int32_t left = -right;
    return left > 63 ? 0 : significand << left;
}

// Magnitude of the 32-bit conversions: the shift right limited to 0..63 (a
// field above 1075 is outside their range and keeps the low bits).
inline uint32_t truncatedMagnitude32(int32_t field, uint64_t significand) {
    int32_t right = 1075 - field;
    if (right < 0) right = 0;
    if (right > 63) right = 63;
    return static_cast<uint32_t>(significand >> right);
}

inline Double fromMagnitude64(uint64_t sign, uint64_t magnitude) {
    if (magnitude == 0) return kZero;
    int32_t p = highestBit(magnitude);
    uint64_t significand = p < 52 ? magnitude << (52 - p) : magnitude >> (p - 52);
    return compose(sign, p + 1023, significand);
}

}  // namespace

extern "C" {

Double ZUL_PLIX_FN(Double_add)(Double a, Double b) {
    if (signOf(a) != signOf(b)) return ZUL_PLIX_FN(Double_sub)(a, negate(b));
    uint64_t sign = signOf(a);
    if (isInfinite(a) || isInfinite(b)) return infinityWith(sign);
    if (isNotANumber(a) || isNotANumber(b)) return nan1With(sign);
    if (isZero(a)) return b;
    if (isZero(b)) return a;
    Double big = a;
    Double small = b;
    if (fieldOf(b) > fieldOf(a) || (fieldOf(b) == fieldOf(a) && significandOf(b) > significandOf(a))) {
        big = b;
        small = a;
    }
    int32_t field = fieldOf(big);
    int32_t d = field - fieldOf(small);
    if (d > 63) d = 63;
    uint64_t sum = significandOf(big) + (significandOf(small) >> d);
    if (sum & (1ull << 53)) {
        ++field;
        if (field > kMaxFiniteField) return nan1With(sign);
        return compose(sign, field, (sum + 1) >> 1);
    }
    return compose(sign, field, sum);
}

Double ZUL_PLIX_FN(Double_sub)(Double a, Double b) {
    if (signOf(a) != signOf(b)) return ZUL_PLIX_FN(Double_add)(a, negate(b));
    if (isInfinite(a)) return infinityWith(signOf(a));
    // a - (same-signed infinity) is the infinity of the opposite sign.
    if (isInfinite(b)) return infinityWith(signOf(a) ^ kSignBit);
    if (isNotANumber(a) || isNotANumber(b)) return nan1With(signOf(a));
    if (isZero(a)) return negate(b);
    if (isZero(b)) return a;
    int32_t ea = fieldOf(a);
    int32_t eb = fieldOf(b);
    uint64_t ma = significandOf(a);
    uint64_t mb = significandOf(b);
    uint64_t sign;
    int32_t bigField;
    int32_t d;
    uint64_t mBig;
    uint64_t mSmall;
    if (ea > eb || (ea == eb && ma >= mb)) {
        sign = signOf(a);
        bigField = ea;
        d = ea - eb;
        mBig = ma;
        mSmall = mb;
    } else {
        sign = signOf(a) ^ kSignBit;
        bigField = eb;
        d = eb - ea;
        mBig = mb;
        mSmall = ma;
    }
    // 11 guard bits below the significand.
    uint64_t big = mBig << 11;
    uint64_t small;
    if (d < 11) {
        small = mSmall << (11 - d);
    } else if (d <= 73) {
        small = mSmall >> (d - 11);
    } else {
        small = 0;
    }
    uint64_t diff = big - small;
    if (diff == 0) return kZero;
    int32_t p = highestBit(diff);
    int32_t field = bigField + p - 63;
    if (field < 0) return kZero;
    uint64_t significand = p >= 52 ? diff >> (p - 52) : diff << (52 - p);
    return compose(sign, field, significand);
}

Double ZUL_PLIX_FN(Double_mul)(Double a, Double b) {
    uint64_t sign = signOf(a) ^ signOf(b);
    if (isInfinite(a) || isInfinite(b)) return infinityWith(sign);
    if (isNotANumber(a) || isNotANumber(b)) return nan1With(sign);
    if (isZero(a) || isZero(b)) return kZero;
    uint64_t xa = roundTo32Bits(significandOf(a));
    uint64_t xb = roundTo32Bits(significandOf(b));
    uint64_t product = xa * xb;  // modulo 2^64: 2^32 x 2^32 wraps to 0
    int32_t fields = fieldOf(a) + fieldOf(b);
    uint64_t significand;
    int32_t field;
    if (product == 0) {
        significand = kImplicitOne;
        field = fields - 1021;
    } else if (product >= (1ull << 63)) {
        significand = (product + 1024) >> 11;
        field = fields - 1022;
    } else {
        significand = (product + 512) >> 10;
        field = fields - 1023;
        if (significand == (1ull << 53)) {
            significand = kImplicitOne;
            ++field;
        }
    }
    if (field < 1) return kZero;
    if (field > kMaxFiniteField) return nan1With(sign);
    return compose(sign, field, significand);
}

Double ZUL_PLIX_FN(Double_div)(Double a, Double b) {
    uint64_t sign = signOf(a) ^ signOf(b);
    if (isInfinite(a) || isInfinite(b)) return infinityWith(sign);
    if (isNotANumber(a) || isNotANumber(b)) return nan1With(sign);
    if (isZero(b)) return infinityWith(sign);
    if (isZero(a)) return kZero;
    uint64_t divisor = roundTo32Bits(significandOf(b));  // never 0: at least 2^31
    uint64_t quotient = (significandOf(a) << 11) / divisor;  // 2^31 to 2^33 - 1
    int32_t field;
    uint64_t significand;
    if (quotient & (1ull << 32)) {
        significand = quotient << 20;
        field = fieldOf(a) - fieldOf(b) + 1023;
    } else {
        significand = quotient << 21;
        field = fieldOf(a) - fieldOf(b) + 1022;
    }
    if (field < 0) return kZero;
    if (field > kMaxFiniteField) return nan1With(sign);
    return compose(sign, field, significand);
}

Double ZUL_PLIX_FN(Double_mul2)(Double a, int32_t k) {
    int64_t field = static_cast<int64_t>(fieldOf(a)) + k;
    if (field > kMaxFiniteField) return nan1With(signOf(a));
    if (field < 1) return kZero;
    return compose(signOf(a), static_cast<int32_t>(field), fractionOf(a));
}

int32_t ZUL_PLIX_FN(Double_isLessThan)(Double a, Double b) {
    bool aNegative = signOf(a) != 0;
    bool bNegative = signOf(b) != 0;
    if (aNegative != bNegative) return aNegative ? 1 : 0;
    int32_t ea = fieldOf(a);
    int32_t eb = fieldOf(b);
    uint64_t ma = significandOf(a);
    uint64_t mb = significandOf(b);
    if (!aNegative) return (ea < eb || (ea == eb && ma < mb)) ? 1 : 0;
    return (ea > eb || (ea == eb && ma > mb)) ? 1 : 0;
}

Double ZUL_PLIX_FN(Double_sqrt)(Double x) {
    if (ZUL_PLIX_FN(Double_isLessThan)(x, kZero)) return infinityWith(kSignBit);
    if (x.bits == 0) return kZero;
    // Start from x with its exponent halved.
    int32_t startField = halveFloor(fieldOf(x) - 1023) + 1023;
    Double g = compose(signOf(x), startField, fractionOf(x));
    const Double two = ZUL_PLIX_FN(Int32ToDouble)(2);
    for (int step = 0; step < 16; ++step) {
        Double twiceG = ZUL_PLIX_FN(Double_mul)(two, g);
        Double next = ZUL_PLIX_FN(Double_add)(ZUL_PLIX_FN(Double_mul2)(g, -1), ZUL_PLIX_FN(Double_div)(x, twiceG));
        bool settled = next.bits == g.bits;
        g = next;
        if (settled) break;
    }
    return g;
}

Double ZUL_PLIX_FN(Double_cos)(Double x) {
    const Double pi40 = ZUL_PLIX_FN(Double_mul2)(kPi, 40);
    const Double halfPi = ZUL_PLIX_FN(Double_mul2)(kPi, -1);
    const Double threeHalvesPi = ZUL_PLIX_FN(Double_add)(halfPi, kPi);
    const Double twoPi = ZUL_PLIX_FN(Double_mul2)(kPi, 1);

    // Arguments too large to reduce (and infinities and not-a-numbers) count as 0.
    if (ZUL_PLIX_FN(Double_isLessThan)(x, negate(pi40)) || ZUL_PLIX_FN(Double_isLessThan)(pi40, x)) x = kZero;
    for (int32_t k = 30; k >= 10; k -= 10) {
        const Double step = ZUL_PLIX_FN(Double_mul2)(kPi, k);
        const Double minusStep = negate(step);
        while (ZUL_PLIX_FN(Double_isLessThan)(x, minusStep)) x = ZUL_PLIX_FN(Double_add)(x, step);
        while (ZUL_PLIX_FN(Double_isLessThan)(step, x)) x = ZUL_PLIX_FN(Double_sub)(x, step);
    }
    while (ZUL_PLIX_FN(Double_isLessThan)(x, kZero)) x = ZUL_PLIX_FN(Double_add)(x, twoPi);
    while (ZUL_PLIX_FN(Double_isLessThan)(twoPi, x)) x = ZUL_PLIX_FN(Double_sub)(x, twoPi);

    // Fold into [0, pi/2].
    bool negative = false;
    if (ZUL_PLIX_FN(Double_isLessThan)(threeHalvesPi, x)) {
        x = ZUL_PLIX_FN(Double_sub)(twoPi, x);
    } else if (ZUL_PLIX_FN(Double_isLessThan)(kPi, x)) {
        x = ZUL_PLIX_FN(Double_sub)(x, kPi);
        negative = true;
    } else if (ZUL_PLIX_FN(Double_isLessThan)(halfPi, x)) {
        x = ZUL_PLIX_FN(Double_sub)(kPi, x);
        negative = true;
    }

    // 1 - x^2/2! + x^4/4! - ... + x^12/12!
    const Double x2 = ZUL_PLIX_FN(Double_mul)(x, x);
    Double sum = kOne;
    Double power = kOne;
    Double factorial = kOne;
    for (int32_t n = 0; n < 12; n += 2) {
        power = ZUL_PLIX_FN(Double_mul)(power, x2);
        factorial = ZUL_PLIX_FN(Double_mul)(factorial, ZUL_PLIX_FN(Int32ToDouble)(n + 1));
        factorial = ZUL_PLIX_FN(Double_mul)(factorial, ZUL_PLIX_FN(Int32ToDouble)(n + 2));
        Double term = ZUL_PLIX_FN(Double_div)(power, factorial);
        sum = (n % 4 == 0) ? ZUL_PLIX_FN(Double_sub)(sum, term) : ZUL_PLIX_FN(Double_add)(sum, term);
    }
    return negative ? negate(sum) : sum;
}

Double ZUL_PLIX_FN(Double_sin)(Double x) {
    const Double halfPi = ZUL_PLIX_FN(Double_mul2)(kPi, -1);
    return ZUL_PLIX_FN(Double_cos)(ZUL_PLIX_FN(Double_sub)(x, halfPi));
}

Double ZUL_PLIX_FN(Double_exp)(Double x) {
    if (ZUL_PLIX_FN(Double_isLessThan)(ZUL_PLIX_FN(Int32ToDouble)(710), x)) return Double{kNaN1};
    if (ZUL_PLIX_FN(Double_isLessThan)(x, ZUL_PLIX_FN(Int32ToDouble)(-708))) return kZero;
    Double r = kOne;
    while (ZUL_PLIX_FN(Double_isLessThan)(kOne, x)) {
        r = ZUL_PLIX_FN(Double_mul)(r, kE);
        x = ZUL_PLIX_FN(Double_sub)(x, kOne);
    }
    while (ZUL_PLIX_FN(Double_isLessThan)(x, kZero)) {
        r = ZUL_PLIX_FN(Double_div)(r, kE);
        x = ZUL_PLIX_FN(Double_add)(x, kOne);
    }
    // 1 + x/1! + ... + x^7/7!
    Double sum = kOne;
    Double power = kOne;
    Double factorial = kOne;
    for (int32_t n = 1; n <= 7; ++n) {
        power = ZUL_PLIX_FN(Double_mul)(power, x);
        factorial = ZUL_PLIX_FN(Double_mul)(factorial, ZUL_PLIX_FN(Int32ToDouble)(n));
        sum = ZUL_PLIX_FN(Double_add)(sum, ZUL_PLIX_FN(Double_div)(power, factorial));
    }
    return ZUL_PLIX_FN(Double_mul)(r, sum);
}

Double ZUL_PLIX_FN(Double_log)(Double x) {
    // The reduction below never ends for an infinity, a not-a-number, a zero
    // or a negative value: those have no logarithm and give NaN1.
    if (fieldOf(x) == 2047 || isZero(x) || signOf(x) != 0) return Double{kNaN1};
    Double y = kOne;
    Double t = x;
    while (ZUL_PLIX_FN(Double_isLessThan)(kE, t)) {
        y = ZUL_PLIX_FN(Double_add)(y, kOne);
        t = ZUL_PLIX_FN(Double_div)(t, kE);
    }
    while (ZUL_PLIX_FN(Double_isLessThan)(t, kOne)) {
        y = ZUL_PLIX_FN(Double_sub)(y, kOne);
        t = ZUL_PLIX_FN(Double_mul)(t, kE);
    }
    // Newton steps on e^y = x.
    for (int step = 0; step < 8; ++step) {
        Double quotient = ZUL_PLIX_FN(Double_div)(x, ZUL_PLIX_FN(Double_exp)(y));
        y = ZUL_PLIX_FN(Double_add)(ZUL_PLIX_FN(Double_sub)(y, kOne), quotient);
    }
    return y;
}

Double ZUL_PLIX_FN(Double_pow)(Double x, Double y) {
    if (x.bits == 0) return kZero;
    return ZUL_PLIX_FN(Double_exp)(ZUL_PLIX_FN(Double_mul)(y, ZUL_PLIX_FN(Double_log)(x)));
}

Double ZUL_PLIX_FN(Int32ToDouble)(int32_t n) {
    uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    return fromMagnitude64(n < 0 ? kSignBit : 0, magnitude);
}

Double ZUL_PLIX_FN(Uint32ToDouble)(uint32_t n) { return fromMagnitude64(0, n); }

Double ZUL_PLIX_FN(Int64ToDouble)(int64_t n) {
    uint64_t magnitude = n < 0 ? 0u - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    return fromMagnitude64(n < 0 ? kSignBit : 0, magnitude);
}

Double ZUL_PLIX_FN(Uint64ToDouble)(uint64_t n) { return fromMagnitude64(0, n); }

int32_t ZUL_PLIX_FN(DoubleToInt32)(Double x) {
    uint32_t magnitude = truncatedMagnitude32(fieldOf(x), significandOf(x));
    return static_cast<int32_t>(signOf(x) ? 0u - magnitude : magnitude);
}

uint32_t ZUL_PLIX_FN(DoubleToUint32)(Double x) { return truncatedMagnitude32(fieldOf(x), significandOf(x)); }

int64_t ZUL_PLIX_FN(DoubleToInt64)(Double x) {
    uint64_t magnitude = truncatedMagnitude(fieldOf(x), significandOf(x));
    return static_cast<int64_t>(signOf(x) ? 0u - magnitude : magnitude);
}

uint64_t ZUL_PLIX_FN(DoubleToUint64)(Double x) { return truncatedMagnitude(fieldOf(x), significandOf(x)); }

Double ZUL_PLIX_FN(F32ToDouble)(int32_t n) {
    Double d = ZUL_PLIX_FN(Int32ToDouble)(n);
    if (n == 0) return d;
    return compose(signOf(d), fieldOf(d) - 15, fractionOf(d));
}

int32_t ZUL_PLIX_FN(DoubleToF32)(Double x) {
    // x x 32768 by raising the exponent field, then truncation toward zero.
    uint32_t magnitude = truncatedMagnitude32(fieldOf(x) + 15, significandOf(x));
    return static_cast<int32_t>(signOf(x) ? 0u - magnitude : magnitude);
}

}  // extern "C"
