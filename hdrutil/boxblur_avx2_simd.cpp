// The AVX2 body of the box blur's line passes: the generic body of
// filter_image_lines.h compiled for AVX2 over groups of 32 lines, a tile row
// holding 16 elements of line t and of line 16 + t, so that the transposed
// element is one 32-byte vector of the group's lines.
#include <cstddef>

#include "core/simd.h"
#include "hdrutil/filter_image.h"

#if ZUL_PLIX_SIMD_X86

ZUL_PLIX_AVX2_REGION_BEGIN

#include "hdrutil/filter_image_lines.h"

namespace zul_plix {
namespace hdrutil {

namespace {

struct Avx2 {
    static constexpr int32_t kLines = 32;
    static constexpr int32_t kGroups = 4;
    using U8 = __m256i;
    // The factor split as k >> 8 and (k & 255) << 8.
    struct K {
        __m256i high, low;
    };
    // Lines 0 to 7 and 16 to 23 (lo), 8 to 15 and 24 to 31 (hi): the order
    // in which byte interleaving within 128-bit halves widens them.
    struct Sums {
        __m256i lo, hi;
    };
    static U8 load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(uint8_t* p, U8 v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static U8 loadLines(const uint8_t* p, ptrdiff_t half) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + half));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
    }
    // Interleaving of bytes, pairs, quads and halves within 128-bit halves.
    static void zip8(U8 a, U8 b, U8* lo, U8* hi) {
        *lo = _mm256_unpacklo_epi8(a, b);
        *hi = _mm256_unpackhi_epi8(a, b);
    }
    static void zip16(U8 a, U8 b, U8* lo, U8* hi) {
        *lo = _mm256_unpacklo_epi16(a, b);
        *hi = _mm256_unpackhi_epi16(a, b);
    }
    static void zip32(U8 a, U8 b, U8* lo, U8* hi) {
        *lo = _mm256_unpacklo_epi32(a, b);
        *hi = _mm256_unpackhi_epi32(a, b);
    }
    static void zip64(U8 a, U8 b, U8* lo, U8* hi) {
        *lo = _mm256_unpacklo_epi64(a, b);
        *hi = _mm256_unpackhi_epi64(a, b);
    }
    static Sums loadSums(const uint16_t* p) {
        const __m256i first = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i second = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 16));
        return {_mm256_permute2x128_si256(first, second, 0x20), _mm256_permute2x128_si256(first, second, 0x31)};
    }
    static void storeSums(Sums s, uint16_t* p) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(p), _mm256_permute2x128_si256(s.lo, s.hi, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(p + 16), _mm256_permute2x128_si256(s.lo, s.hi, 0x31));
    }
    static K factor(uint32_t k) {
        return {_mm256_set1_epi16(static_cast<int16_t>(k >> 8)),
                _mm256_set1_epi16(static_cast<int16_t>((k & 0xFFu) << 8))};
    }
    // Each line's entering and leaving bytes side by side, multiplied by 1
    // and -1 and added in pairs: the change of its sum in one instruction.
    static Sums step(Sums s, U8 enter, U8 leave) {
        const __m256i signs = _mm256_set1_epi16(static_cast<int16_t>(0xFF01));
        s.lo = _mm256_add_epi16(s.lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(enter, leave), signs));
        s.hi = _mm256_add_epi16(s.hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(enter, leave), signs));
        return s;
    }
    // (k * sum + 2^23) >> 24 as in the SSE2 body, 16 lanes at a time.
    static __m256i scaled16(__m256i v, K k) {
        const __m256i high = _mm256_mulhi_epu16(v, k.high);
        const __m256i low = _mm256_mullo_epi16(v, k.high);
        const __m256i middle = _mm256_mulhi_epu16(v, k.low);
        const __m256i odd = _mm256_and_si256(_mm256_xor_si256(low, middle), _mm256_set1_epi16(1));
        const __m256i halfSum = _mm256_sub_epi16(_mm256_avg_epu16(low, middle), odd);
        const __m256i carry = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_srli_epi16(halfSum, 1), _mm256_set1_epi16(int16_t{1} << 13)), 14);
        return _mm256_add_epi16(high, carry);
    }
    // Packing within 128-bit halves puts the lines of lo and hi back in order.
    static U8 packed(__m256i lo, __m256i hi) { return _mm256_packus_epi16(lo, hi); }
    static U8 value(Sums s, K k) { return packed(scaled16(s.lo, k), scaled16(s.hi, k)); }
    // The quick form of sums that already hold the addend.
    struct Q {
        __m256i mul;
        __m128i shift;
    };
    static Q quotient(const Quotient& q) {
        return {_mm256_set1_epi16(static_cast<int16_t>(q.mul)), _mm_cvtsi32_si128(q.shift)};
    }
    template <bool Shifted>
    static __m256i quick16(__m256i v, const Q& q) {
        const __m256i high = _mm256_mulhi_epu16(v, q.mul);
        return Shifted ? _mm256_srl_epi16(high, q.shift) : high;
    }
    template <bool Shifted>
    static U8 quick(Sums s, const Q& q) {
        return packed(quick16<Shifted>(s.lo, q), quick16<Shifted>(s.hi, q));
    }
};

}  // namespace

int32_t boxblurLinesAvx2(uint8_t* out, ptrdiff_t outStep, const uint8_t* in, ptrdiff_t inLineStep, int32_t n,
                         int32_t r, uint32_t k, int32_t firstLine, int32_t endLine) {
    return lines<Avx2>(out, outStep, in, inLineStep, n, r, k, firstLine, endLine);
}

}  // namespace hdrutil
}  // namespace zul_plix

ZUL_PLIX_AVX2_REGION_END

#endif
