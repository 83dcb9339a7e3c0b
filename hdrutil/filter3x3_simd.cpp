// Vector bodies of the 3 x 3 filters' row pass and combination, a whole
// vector of columns at a time: the minimum and maximum in bytes, the mean
// and the two Sobel magnitudes in 16-bit lanes (row results of at most
// 3 * 255, combined sums of at most 9 * 255). The mean's
// (S * 7282 + 2^15) >> 16 is the high half of the 16-bit product plus the
// top bit of its low half.
#include <cstddef>

#include "core/simd.h"
#include "hdrutil/filter3x3.h"

namespace zul_plix {
namespace hdrutil {

namespace {

// Supplies the row and combine functions of the 3x3 filters by instantiating the shared templates
// of filter3x3_bodies.inc over one small vector type per instruction set. The types offer the same
// names with the same results per lane, so the templates need no knowledge of the processor.
// filter3x3VectorOf asks the simd checks at run time and returns the matching pair of pointers. No
// state is kept here. The factor below is 65536 / 9 rounded up.
constexpr int16_t kMeanFactor = 7282;

#include "hdrutil/filter3x3_bodies.inc"

#if ZUL_PLIX_SIMD_X86
// B and W are the same type here, so the compiler cannot catch bytes passed where 16-bit lanes are
// meant.
struct Sse2 {
    static constexpr int32_t kLanes = 16;
    // 16-bit lanes per vector: two widened W vectors cover the columns of one B.
    static constexpr int32_t kHalf = 8;
    typedef __m128i B;
    typedef __m128i W;
    static B loadB(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void storeB(uint8_t* p, B v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static B minB(B a, B b) { return _mm_min_epu8(a, b); }
    static B maxB(B a, B b) { return _mm_max_epu8(a, b); }
    static W widen(const uint8_t* p) {
        // Reads just 8 bytes; interleaving them with zeros zero-extends each to 16 bits.
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    }
    static W loadW(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void storeW(int16_t* p, W v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static W add(W a, W b) { return _mm_add_epi16(a, b); }
    static W sub(W a, W b) { return _mm_sub_epi16(a, b); }
    // For S = 14 the product is 101948: high half 1, low half 36412 with its top bit set, giving 2
    // (14 / 9 = 1.56). For S = 13 the low half is 29130, so the result stays 1.
    static W mean(W s) {
        const __m128i f = _mm_set1_epi16(kMeanFactor);
        return _mm_add_epi16(_mm_mulhi_epu16(s, f), _mm_srli_epi16(_mm_mullo_epi16(s, f), 15));
    }
    static W quarter(W g) {
        // SSE2 has no 16-bit absolute value, so the larger of g and -g stands in for it.
        const __m128i a = _mm_max_epi16(g, _mm_sub_epi16(_mm_setzero_si128(), g));
        // Adding 2 first rounds to nearest with halves up: |g| = 6 gives 8 >> 2 = 2, |g| = 5 gives
        // 1.
        return _mm_srli_epi16(_mm_add_epi16(a, _mm_set1_epi16(2)), 2);
    }
    static void pack(uint8_t* out, W lo, W hi) { storeB(out, _mm_packus_epi16(lo, hi)); }
};

}  // namespace

// The AVX2 path: the bodies compiled again for AVX2 as a whole.
ZUL_PLIX_AVX2_REGION_BEGIN
namespace avx2 {
namespace {
#include "hdrutil/filter3x3_bodies.inc"
struct Avx2 {
    static constexpr int32_t kLanes = 32;
    static constexpr int32_t kHalf = 16;
    typedef __m256i B;
    typedef __m256i W;
    static B loadB(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void storeB(uint8_t* p, B v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static B minB(B a, B b) { return _mm256_min_epu8(a, b); }
    static B maxB(B a, B b) { return _mm256_max_epu8(a, b); }
    static W widen(const uint8_t* p) {
        // Reads 16 bytes, twice what the SSE2 version reads.
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static W loadW(const int16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void storeW(int16_t* p, W v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static W add(W a, W b) { return _mm256_add_epi16(a, b); }
    static W sub(W a, W b) { return _mm256_sub_epi16(a, b); }
    static W mean(W s) {
        const __m256i f = _mm256_set1_epi16(kMeanFactor);
        return _mm256_add_epi16(_mm256_mulhi_epu16(s, f), _mm256_srli_epi16(_mm256_mullo_epi16(s, f), 15));
    }
    static W quarter(W g) {
        return _mm256_srli_epi16(_mm256_add_epi16(_mm256_abs_epi16(g), _mm256_set1_epi16(2)), 2);
    }
    static void pack(uint8_t* out, W lo, W hi) {
        // The AVX2 pack works within each 128-bit half, leaving the quadwords as lo, hi, lo, hi.
        // 0xd8 reorders them 0, 2, 1, 3, so that the bytes follow the column order again.
        storeB(out, _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xd8));
    }
};

}  // namespace
// Instantiates the templates inside the AVX2 region; the dispatcher, which lies outside it, calls
// this only after simd::useAvx2() has said yes.
Filter3x3Vector bodiesOfAvx2(int32_t operation) { return bodiesOf<Avx2>(operation); }
}  // namespace avx2
ZUL_PLIX_AVX2_REGION_END

namespace {
#endif

#if ZUL_PLIX_SIMD_NEON
struct Neon {
    static constexpr int32_t kLanes = 16;
    static constexpr int32_t kHalf = 8;
    typedef uint8x16_t B;
    // Lanes are signed because differences can be negative; mean and quarter reinterpret them as
    // unsigned once the values are non-negative.
    typedef int16x8_t W;
    static B loadB(const uint8_t* p) { return vld1q_u8(p); }
    static void storeB(uint8_t* p, B v) { vst1q_u8(p, v); }
    static B minB(B a, B b) { return vminq_u8(a, b); }
    static B maxB(B a, B b) { return vmaxq_u8(a, b); }
    static W widen(const uint8_t* p) { return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p))); }
    static W loadW(const int16_t* p) { return vld1q_s16(p); }
    static void storeW(int16_t* p, W v) { vst1q_s16(p, v); }
    static W add(W a, W b) { return vaddq_s16(a, b); }
    static W sub(W a, W b) { return vsubq_s16(a, b); }
    static W mean(W s) {
        const uint16x8_t u = vreinterpretq_u16_s16(s);
        // The rounding narrowing shift adds 2^15 to the full 32-bit product itself, so no separate
        // low-half correction is needed to match the x86 results.
        const uint16x4_t lo = vrshrn_n_u32(vmull_n_u16(vget_low_u16(u), kMeanFactor), 16);
        const uint16x4_t hi = vrshrn_n_u32(vmull_n_u16(vget_high_u16(u), kMeanFactor), 16);
        return vreinterpretq_s16_u16(vcombine_u16(lo, hi));
    }
    // The rounding shift includes the + 2 that the x86 versions add explicitly.
    static W quarter(W g) { return vreinterpretq_s16_u16(vrshrq_n_u16(vreinterpretq_u16_s16(vabsq_s16(g)), 2)); }
    static void pack(uint8_t* out, W lo, W hi) { vst1q_u8(out, vcombine_u8(vqmovun_s16(lo), vqmovun_s16(hi))); }
};
#endif

}  // namespace

Filter3x3Vector filter3x3VectorOf(int32_t operation) {
#if ZUL_PLIX_SIMD_X86
    // Tested before SSE2 so that a processor with both gets the 32-byte bodies.
    if (simd::useAvx2()) return avx2::bodiesOfAvx2(operation);
    if (simd::useSse2()) return bodiesOf<Sse2>(operation);
#endif
#if ZUL_PLIX_SIMD_NEON
    if (simd::useNeon()) return bodiesOf<Neon>(operation);
#endif
    (void)operation;
    // Both pointers are null when no vector path is active, so a caller must test them before
    // calling.
    return {nullptr, nullptr};
}

}  // namespace hdrutil
}  // namespace zul_plix
