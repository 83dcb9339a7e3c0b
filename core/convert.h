// Floating point to integer conversions. Each helper names its rounding rule
// and saturates: an out-of-range plain cast is undefined in C++ and behaves
// differently on x86-64 and ARM. A not-a-number converts to 0.
#ifndef ZUL_PLIX_CORE_CONVERT_H
#define ZUL_PLIX_CORE_CONVERT_H

#include <cstdint>

namespace zul_plix_convert {

namespace detail {
// Saturating conversion of a value that already holds an integer.
inline int32_t saturateInt32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}
inline int64_t saturateInt64(double v) {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}
// Largest integer not above v, for |v| < 2^52; other values are returned as
// they are (already integers, infinities or NaN).
inline double floorExact(double v) {
    if (!(v > -4503599627370496.0 && v < 4503599627370496.0)) return v;
    double t = static_cast<double>(static_cast<int64_t>(v));  // toward zero, exact here
    return (t > v) ? t - 1.0 : t;
}
}  // namespace detail

// Toward zero.
inline int32_t truncToInt32(double v) { return detail::saturateInt32(v); }
inline int64_t truncToInt64(double v) { return detail::saturateInt64(v); }
inline int32_t truncToInt32(float v) { return detail::saturateInt32(static_cast<double>(v)); }

// Toward minus infinity.
inline int32_t floorToInt32(double v) { return detail::saturateInt32(detail::floorExact(v)); }

// To nearest, halves away from zero.
inline int32_t roundHalfAwayToInt32(double v) {
    if (!(v == v)) return 0;
    if (v >= 0) {
        double f = detail::floorExact(v);
        return detail::saturateInt32((v - f >= 0.5) ? f + 1.0 : f);
    }
    double f = detail::floorExact(-v);
    return detail::saturateInt32(-((-v - f >= 0.5) ? f + 1.0 : f));
}

// To nearest, halves toward plus infinity (floor(v + 0.5) without the
// rounding error of the addition).
inline int32_t roundHalfUpToInt32(double v) {
    if (!(v == v)) return 0;
    double f = detail::floorExact(v);
    return detail::saturateInt32((v - f >= 0.5) ? f + 1.0 : f);
}

// To nearest, halves to even.
inline int32_t roundHalfEvenToInt32(double v) {
    if (!(v == v)) return 0;
    double f = detail::floorExact(v);
    double d = v - f;
    double r = f;
    if (d > 0.5) {
        r = f + 1.0;
    } else if (d == 0.5) {
        double half = f * 0.5;
        r = (detail::floorExact(half) == half) ? f : f + 1.0;
    }
    return detail::saturateInt32(r);
}

}  // namespace zul_plix_convert

#endif
