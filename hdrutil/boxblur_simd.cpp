// Vector bodies of the box blur's line passes: 16 neighbouring lines at a
// time, one 16-bit lane per line holding its running sum. The elements that
// enter the windows of 16 consecutive outputs are loaded as a 16 x 16 byte
// tile (16 bytes of each line), transposed in registers and kept in a ring
// until they leave, so that each step adds one vector and subtracts one; the
// 16 outputs of a step are side by side. At the line's ends the tile holds
// the replicated first or last element, as the portable body's window does,
// so the edges take the same step. Sums stay in 16 bits up to radius 128 (a
// window of 257 bytes); larger radii and radius 0 take the portable body.
#include <cstddef>

#include "core/simd.h"
#include "hdrutil/filter_image.h"
#include "hdrutil/filter_image_lines.h"


namespace zul_plix {
namespace hdrutil {

namespace {

#if ZUL_PLIX_SIMD_X86
struct Sse2 {
    static constexpr int32_t kLines = 16;
    static constexpr int32_t kGroups = 4;
    using U8 = __m128i;
    // The factor split as k >> 8 and (k & 255) << 8.
    struct K {
        __m128i high, low;
    };
    struct Sums {
        __m128i lo, hi;
    };
    static U8 load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static U8 loadLines(const uint8_t* p, ptrdiff_t) { return load(p); }
    static void store(uint8_t* p, U8 v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // Interleaving of bytes, pairs, quads and halves of two vectors.
    static void zip8(U8 a, U8 b, U8* lo, U8* hi) {
        *lo = _mm_unpacklo_epi8(a, b);
        *hi = _mm_unpackhi_epi8(a, b);
    }
    static void zip16(U8 a, U8 b, U8* lo, U8* hi) {
        *lo = _mm_unpacklo_epi16(a, b);
        *hi = _mm_unpackhi_epi16(a, b);
    }
    static void zip32(U8 a, U8 b, U8* lo, U8* hi) {
        *lo = _mm_unpacklo_epi32(a, b);
        *hi = _mm_unpackhi_epi32(a, b);
    }
    static void zip64(U8 a, U8 b, U8* lo, U8* hi) {
        *lo = _mm_unpacklo_epi64(a, b);
        *hi = _mm_unpackhi_epi64(a, b);
    }
    static Sums loadSums(const uint16_t* p) {
        return {_mm_load_si128(reinterpret_cast<const __m128i*>(p)),
                _mm_load_si128(reinterpret_cast<const __m128i*>(p + 8))};
    }
    static void storeSums(Sums s, uint16_t* p) {
        _mm_store_si128(reinterpret_cast<__m128i*>(p), s.lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 8), s.hi);
    }
    static K factor(uint32_t k) {
        return {_mm_set1_epi16(static_cast<int16_t>(k >> 8)), _mm_set1_epi16(static_cast<int16_t>((k & 0xFFu) << 8))};
    }
    static Sums step(Sums s, U8 enter, U8 leave) {
        const __m128i zero = _mm_setzero_si128();
        s.lo = _mm_sub_epi16(_mm_add_epi16(s.lo, _mm_unpacklo_epi8(enter, zero)), _mm_unpacklo_epi8(leave, zero));
        s.hi = _mm_sub_epi16(_mm_add_epi16(s.hi, _mm_unpackhi_epi8(enter, zero)), _mm_unpackhi_epi8(leave, zero));
        return s;
    }
    // (k * sum + 2^23) >> 24 of eight 16-bit lanes. With k = 256 kh + kl
    // this is (kh * sum + floor(kl * sum / 256) + 2^15) >> 16: the high half
    // of kh * sum plus the carry out of its low half, the middle term and
    // the rounding. The carry, (low + middle + 2^15) >> 16, is taken as
    // (floor((low + middle) / 4) + 2^13) >> 14 to stay within 16 bits.
    static __m128i scaled8(__m128i v, K k) {
        const __m128i high = _mm_mulhi_epu16(v, k.high);
        const __m128i low = _mm_mullo_epi16(v, k.high);
        const __m128i middle = _mm_mulhi_epu16(v, k.low);
        const __m128i odd = _mm_and_si128(_mm_xor_si128(low, middle), _mm_set1_epi16(1));
        const __m128i halfSum = _mm_sub_epi16(_mm_avg_epu16(low, middle), odd);
        const __m128i carry =
            _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(halfSum, 1), _mm_set1_epi16(int16_t{1} << 13)), 14);
        return _mm_add_epi16(high, carry);
    }
    static U8 value(Sums s, K k) { return _mm_packus_epi16(scaled8(s.lo, k), scaled8(s.hi, k)); }
    // The quick form of sums that already hold the addend.
    struct Q {
        __m128i mul, shift;
    };
    static Q quotient(const Quotient& q) {
        return {_mm_set1_epi16(static_cast<int16_t>(q.mul)), _mm_cvtsi32_si128(q.shift)};
    }
    template <bool Shifted>
    static __m128i quick8(__m128i v, const Q& q) {
        const __m128i high = _mm_mulhi_epu16(v, q.mul);
        return Shifted ? _mm_srl_epi16(high, q.shift) : high;
    }
    template <bool Shifted>
    static U8 quick(Sums s, const Q& q) {
        return _mm_packus_epi16(quick8<Shifted>(s.lo, q), quick8<Shifted>(s.hi, q));
    }
};
#endif

#if ZUL_PLIX_SIMD_NEON
struct Neon {
    static constexpr int32_t kLines = 16;
    static constexpr int32_t kGroups = 4;
    using U8 = uint8x16_t;
    // The factor split as k >> 8 and k & 255.
    struct K {
        uint16x4_t high, low;
    };
    struct Sums {
        uint16x8_t lo, hi;
    };
    static U8 load(const uint8_t* p) { return vld1q_u8(p); }
    static U8 loadLines(const uint8_t* p, ptrdiff_t) { return load(p); }
    static void store(uint8_t* p, U8 v) { vst1q_u8(p, v); }
    // Interleaving of bytes, pairs, quads and halves of two vectors.
    static void zip8(U8 a, U8 b, U8* lo, U8* hi) {
        const uint8x16x2_t z = vzipq_u8(a, b);
        *lo = z.val[0];
        *hi = z.val[1];
    }
    static void zip16(U8 a, U8 b, U8* lo, U8* hi) {
        const uint16x8x2_t z = vzipq_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b));
        *lo = vreinterpretq_u8_u16(z.val[0]);
        *hi = vreinterpretq_u8_u16(z.val[1]);
    }
    static void zip32(U8 a, U8 b, U8* lo, U8* hi) {
        const uint32x4x2_t z = vzipq_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b));
        *lo = vreinterpretq_u8_u32(z.val[0]);
        *hi = vreinterpretq_u8_u32(z.val[1]);
    }
    static void zip64(U8 a, U8 b, U8* lo, U8* hi) {
        *lo = vcombine_u8(vget_low_u8(a), vget_low_u8(b));
        *hi = vcombine_u8(vget_high_u8(a), vget_high_u8(b));
    }
    static Sums loadSums(const uint16_t* p) { return {vld1q_u16(p), vld1q_u16(p + 8)}; }
    static void storeSums(Sums s, uint16_t* p) {
        vst1q_u16(p, s.lo);
        vst1q_u16(p + 8, s.hi);
    }
    static K factor(uint32_t k) {
        return {vdup_n_u16(static_cast<uint16_t>(k >> 8)), vdup_n_u16(static_cast<uint16_t>(k & 0xFFu))};
    }
    static Sums step(Sums s, U8 enter, U8 leave) {
        s.lo = vsubw_u8(vaddw_u8(s.lo, vget_low_u8(enter)), vget_low_u8(leave));
        s.hi = vsubw_u8(vaddw_u8(s.hi, vget_high_u8(enter)), vget_high_u8(leave));
        return s;
    }
    // (k * sum + 2^23) >> 24 as (kh * sum + floor(kl * sum / 256) + 2^15) >> 16
    // with k = 256 kh + kl; the 32-bit sum stays below 2^32.
    static uint16x4_t scaled4(uint16x4_t v, K k) {
        return vraddhn_u32(vmull_u16(v, k.high), vshrq_n_u32(vmull_u16(v, k.low), 8));
    }
    static uint8x8_t scaled8(uint16x8_t v, K k) {
        return vmovn_u16(vcombine_u16(scaled4(vget_low_u16(v), k), scaled4(vget_high_u16(v), k)));
    }
    static U8 value(Sums s, K k) { return vcombine_u8(scaled8(s.lo, k), scaled8(s.hi, k)); }
    // The quick form of sums that already hold the addend.
    struct Q {
        uint16x4_t mul;
        int16x8_t shift;
    };
    static Q quotient(const Quotient& q) { return {vdup_n_u16(q.mul), vdupq_n_s16(static_cast<int16_t>(-q.shift))}; }
    template <bool Shifted>
    static uint8x8_t quick8(uint16x8_t v, const Q& q) {
        const uint16x4_t lo = vshrn_n_u32(vmull_u16(vget_low_u16(v), q.mul), 16);
        const uint16x4_t hi = vshrn_n_u32(vmull_u16(vget_high_u16(v), q.mul), 16);
        const uint16x8_t high = vcombine_u16(lo, hi);
        return vmovn_u16(Shifted ? vshlq_u16(high, q.shift) : high);
    }
    template <bool Shifted>
    static U8 quick(Sums s, const Q& q) {
        return vcombine_u8(quick8<Shifted>(s.lo, q), quick8<Shifted>(s.hi, q));
    }
};
#endif

}  // namespace

int32_t boxblurLinesVector(uint8_t* out, int32_t outLineStep, int32_t outStep, const uint8_t* in, int32_t inStep,
                           int32_t inLineStep, int32_t n, int32_t r, uint32_t k, int32_t firstLine, int32_t endLine) {
    // Radius 0 (a factor of 2^24) does not split into 16-bit halves.
    if (outLineStep != 1 || inStep != 1 || r < 1 || r > kMaxRadius || n < 2 * r + 1) return firstLine;
#if ZUL_PLIX_SIMD_X86
    if (simd::useAvx2()) firstLine = boxblurLinesAvx2(out, outStep, in, inLineStep, n, r, k, firstLine, endLine);
    if (simd::useSse2()) return lines<Sse2>(out, outStep, in, inLineStep, n, r, k, firstLine, endLine);
#endif
#if ZUL_PLIX_SIMD_NEON
    if (simd::useNeon()) return lines<Neon>(out, outStep, in, inLineStep, n, r, k, firstLine, endLine);
#endif
    (void)out, (void)outStep, (void)in, (void)inLineStep, (void)k, (void)endLine;
    return firstLine;
}

}  // namespace hdrutil
}  // namespace zul_plix
