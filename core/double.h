// Software double precision: binary64 values operated on by integer code only,
// so that every result is the same on every processor.
//
// A `Double` is the 64-bit binary64 pattern (bit 63 sign, bits 52-62 exponent
// field e, bits 0-51 fraction f). The operations read the significand as
// f + 2^52 whatever e is (a field of 0 with a non-zero fraction is not taken
// as a subnormal). They recognise:
//   zero          e = 0,    f = 0 (either sign)
//   infinity      e = 2047, f = 0
//   not-a-number  e = 2047, f != 0
// Every not-a-number and every overflow they produce is NaN1: fraction 1 with
// the sign of the would-be result. Underflow gives +0. Products and quotients
// carry about 32 significant bits (one or both significands are rounded to 32
// bits first), so results differ from hardware binary64 arithmetic; they are
// nevertheless reproduced bit for bit.
//
// `F32` values are signed 32-bit fixed point with 15 fraction bits
// (32768 is 1.0).
//
// The integer square root lives in core/isqrt.h.
//
// Both instances of the core runtime carry these functions. Code of the
// merger that calls the checker's instance (the checker folder, tests) finds
// its declarations here as well, under zul_plix_ck_quendra_ names.
#ifndef ZUL_PLIX_CORE_DOUBLE_H
#define ZUL_PLIX_CORE_DOUBLE_H

#include <cstdint>
#include <cstring>

#include "core/prefix.h"

// The record type and its bit helpers, for one instance namespace.
#define ZUL_PLIX_DOUBLE_TYPES                                                        \
    /* A binary64 bit pattern, passed and returned by value. Only the          */  \
    /* Double_* functions compute with it.                                      */  \
    struct Double {                                                                 \
        uint64_t bits;                                                              \
    };                                                                              \
    inline constexpr Double doubleFromBits(uint64_t bits) { return Double{bits}; }  \
    /* Bit copies between a hardware double and a Double (no arithmetic).      */  \
    inline Double doubleFromBinary64(double v) {                                    \
        Double d;                                                                   \
        std::memcpy(&d.bits, &v, sizeof v);                                         \
        return d;                                                                   \
    }                                                                               \
    inline double doubleToBinary64(Double d) {                                      \
        double v;                                                                   \
        std::memcpy(&v, &d.bits, sizeof v);                                         \
        return v;                                                                   \
    }                                                                               \
    /* The value with its sign bit flipped (exact negation).                   */  \
    inline constexpr Double doubleNegate(Double d) {                                \
        return Double{d.bits ^ 0x8000000000000000ull};                              \
    }

// Declarations of every exported function, for the name prefix P and the
// record type D.
#define ZUL_PLIX_DOUBLE_DECLARE(P, D)                                               \
    /* a + b. Operands of different signs go to sub (a, -b). An infinite     */    \
    /* operand wins over a not-a-number; a zero operand returns the other  */    \
    /* one unchanged; the smaller operand's shifted-out bits are dropped.  */    \
    ZUL_PLIX_EXPORT D P##Double_add(D a, D b);                                      \
    /* a - b. Operands of different signs go to add (a, -b); a zero a gives */    \
    /* -b; an exact zero difference or an underflow gives +0; no rounding.  */    \
    ZUL_PLIX_EXPORT D P##Double_sub(D a, D b);                                      \
    /* a x b from 32-bit rounded significands. Infinity wins (also against  */    \
    /* zero and not-a-number); a zero operand or an underflow gives +0.     */    \
    ZUL_PLIX_EXPORT D P##Double_mul(D a, D b);                                      \
    /* a / b: 64-bit dividend over a 32-bit rounded divisor, truncated.     */    \
    /* An infinite operand or a zero b gives the infinity with the sign.    */    \
    ZUL_PLIX_EXPORT D P##Double_div(D a, D b);                                      \
    /* a x 2^k by moving the exponent field; for finite non-zero a.         */    \
    ZUL_PLIX_EXPORT D P##Double_mul2(D a, int32_t k);                               \
    /* 1 when a < b, else 0; signs first (-0 < +0), then field, then        */    \
    /* significand; special values compare by their fields.                 */    \
    ZUL_PLIX_EXPORT int32_t P##Double_isLessThan(D a, D b);                         \
    /* Square root by Newton steps; a negative x or -0 gives -infinity.     */    \
    ZUL_PLIX_EXPORT D P##Double_sqrt(D x);                                          \
    /* Cosine and sine of x radians (Taylor series after reduction).        */    \
    ZUL_PLIX_EXPORT D P##Double_cos(D x);                                           \
    ZUL_PLIX_EXPORT D P##Double_sin(D x);                                           \
    /* e^x; above 710 NaN1 (0x7FF0000000000001), below -708 +0.             */    \
    ZUL_PLIX_EXPORT D P##Double_exp(D x);                                           \
    /* Natural logarithm of a positive finite x; +infinity, a not-a-number, */    \
    /* a zero or a negative x gives NaN1 (0x7FF0000000000001).              */    \
    ZUL_PLIX_EXPORT D P##Double_log(D x);                                           \
    /* x^y as exp (y x log (x)); x = +0 gives +0.                            */    \
    ZUL_PLIX_EXPORT D P##Double_pow(D x, D y);                                      \
    /* Exact conversions of 32-bit integers.                                 */    \
    ZUL_PLIX_EXPORT D P##Int32ToDouble(int32_t n);                                  \
    ZUL_PLIX_EXPORT D P##Uint32ToDouble(uint32_t n);                                \
    /* 64-bit integers: beyond 53 bits the low bits are dropped (truncation).*/    \
    ZUL_PLIX_EXPORT D P##Int64ToDouble(int64_t n);                                  \
    ZUL_PLIX_EXPORT D P##Uint64ToDouble(uint64_t n);                                \
    /* Truncation toward zero; the unsigned forms ignore the sign. Values    */    \
    /* outside the target range give defined results not to be relied on.  */    \
    ZUL_PLIX_EXPORT int32_t P##DoubleToInt32(D x);                                  \
    ZUL_PLIX_EXPORT uint32_t P##DoubleToUint32(D x);                                \
    ZUL_PLIX_EXPORT int64_t P##DoubleToInt64(D x);                                  \
    ZUL_PLIX_EXPORT uint64_t P##DoubleToUint64(D x);                                \
    /* n / 32768, exact.                                                     */    \
    ZUL_PLIX_EXPORT D P##F32ToDouble(int32_t n);                                    \
    /* x x 32768 truncated toward zero.                                      */    \
    ZUL_PLIX_EXPORT int32_t P##DoubleToF32(D x);

namespace ZUL_PLIX_NS {
ZUL_PLIX_DOUBLE_TYPES
}  // namespace ZUL_PLIX_NS

#if ZUL_PLIX_IS_CHECKER
extern "C" {
ZUL_PLIX_DOUBLE_DECLARE(zul_plix_ck_quendra_, zul_plix_ck_quendra::Double)
}
#else
namespace zul_plix_ck_quendra {
ZUL_PLIX_DOUBLE_TYPES
}  // namespace zul_plix_ck_quendra
extern "C" {
ZUL_PLIX_DOUBLE_DECLARE(zul_plix_, zul_plix::Double)
ZUL_PLIX_DOUBLE_DECLARE(zul_plix_ck_quendra_, zul_plix_ck_quendra::Double)
}
#endif

#endif
