// Vector bodies of the masked blend's rows. Per sample: v = a·(255 − m) + b·m
// (at most 255², a 16-bit lane), lowered = v − low saturating at 0, then
// (k2 · lowered + 2^31) >> 32 with the 48-bit product formed exactly in a
// 64-bit lane, and the clamp to 255 by unsigned saturating narrowing.
#include "hdrutil/blend_simd.h"

#include "core/simd.h"

#if ZUL_PLIX_SIMD_X86
#include <emmintrin.h>
#endif
#if ZUL_PLIX_SIMD_NEON
#include <arm_neon.h>
#endif

namespace zul_plix {
namespace hdrutil {

namespace {

constexpr int32_t kBytes = 16;
constexpr uint64_t kFactorLimit = 1ull << 32;

// Mask bytes a group of 16 row bytes from j on reads, up to.
inline int32_t maskEnd(BlendMaskStep step, int32_t j) { return step == kMaskHalf ? 2 * j + 2 * kBytes : j + kBytes; }

#if ZUL_PLIX_SIMD_X86
inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

template <BlendMaskStep kStep>
inline __m128i maskOf(const uint8_t* m, int32_t j) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    if (kStep == kMaskOwn) return load(m + j);
    if (kStep == kMaskPair) {
        const __m128i even = _mm_and_si128(load(m + j), low);
        return _mm_or_si128(even, _mm_slli_epi16(even, 8));
    }
    return _mm_packus_epi16(_mm_and_si128(load(m + 2 * j), low), _mm_and_si128(load(m + 2 * j + kBytes), low));
}

// (k · l + 2^31) >> 32 of four 32-bit lanes.
inline __m128i scale(__m128i l, __m128i k) {
    const __m128i round = _mm_set1_epi64x(0x80000000ll);
    const __m128i even = _mm_add_epi64(_mm_mul_epu32(l, k), round);
    const __m128i odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(l, 32), k), round);
    return _mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, _mm_set1_epi64x(-0x100000000ll)));
}

// Eight samples in 16-bit lanes, results below 2^16 in 16-bit lanes saturated to 2^15 − 1.
inline __m128i mix8(__m128i a, __m128i b, __m128i m, __m128i low, __m128i k) {
    const __m128i full = _mm_set1_epi16(255);
    const __m128i v = _mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(full, m)), _mm_mullo_epi16(b, m));
    const __m128i l = _mm_subs_epu16(v, low);
    const __m128i zero = _mm_setzero_si128();
    return _mm_packs_epi32(scale(_mm_unpacklo_epi16(l, zero), k), scale(_mm_unpackhi_epi16(l, zero), k));
}

template <BlendMaskStep kStep>
int32_t mixSse2(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* m, int32_t count, int32_t maskBytes,
                const BlendStretch& s) {
    const __m128i k = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(s.k2)));
    const __m128i low = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(s.low255)));
    const __m128i zero = _mm_setzero_si128();
    int32_t j = 0;
    for (; j + kBytes <= count && maskEnd(kStep, j) <= maskBytes; j += kBytes) {
        const __m128i va = load(a + j), vb = load(b + j), vm = maskOf<kStep>(m, j);
        const __m128i lo = mix8(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), _mm_unpacklo_epi8(vm, zero),
                                low, k);
        const __m128i hi = mix8(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), _mm_unpackhi_epi8(vm, zero),
                                low, k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), _mm_packus_epi16(lo, hi));
    }
    return j;
}
#endif

#if ZUL_PLIX_SIMD_NEON
template <BlendMaskStep kStep>
inline uint8x16_t maskOf(const uint8_t* m, int32_t j) {
    if (kStep == kMaskOwn) return vld1q_u8(m + j);
    if (kStep == kMaskPair) {
        const uint16x8_t even = vandq_u16(vreinterpretq_u16_u8(vld1q_u8(m + j)), vdupq_n_u16(0x00FF));
        return vreinterpretq_u8_u16(vorrq_u16(even, vshlq_n_u16(even, 8)));
    }
    return vld2q_u8(m + 2 * j).val[0];
}

// (k · l + 2^31) >> 32 of four 32-bit lanes.
inline uint32x4_t scale(uint32x4_t l, uint32x2_t k) {
    const uint64x2_t round = vdupq_n_u64(0x80000000ull);
    const uint32x2_t lo = vshrn_n_u64(vaddq_u64(vmull_u32(vget_low_u32(l), k), round), 32);
    const uint32x2_t hi = vshrn_n_u64(vaddq_u64(vmull_u32(vget_high_u32(l), k), round), 32);
    return vcombine_u32(lo, hi);
}

inline uint8x8_t mix8(uint8x8_t a, uint8x8_t b, uint8x8_t m, uint16x8_t low, uint32x2_t k) {
    const uint16x8_t m16 = vmovl_u8(m);
    const uint16x8_t v = vmlaq_u16(vmulq_u16(vmovl_u8(a), vsubq_u16(vdupq_n_u16(255), m16)), vmovl_u8(b), m16);
    const uint16x8_t l = vqsubq_u16(v, low);
    const uint32x4_t q0 = scale(vmovl_u16(vget_low_u16(l)), k);
    const uint32x4_t q1 = scale(vmovl_u16(vget_high_u16(l)), k);
    return vqmovn_u16(vcombine_u16(vqmovn_u32(q0), vqmovn_u32(q1)));
}

template <BlendMaskStep kStep>
int32_t mixNeon(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* m, int32_t count, int32_t maskBytes,
                const BlendStretch& s) {
    const uint32x2_t k = vdup_n_u32(static_cast<uint32_t>(s.k2));
    const uint16x8_t low = vdupq_n_u16(static_cast<uint16_t>(s.low255));
    int32_t j = 0;
    for (; j + kBytes <= count && maskEnd(kStep, j) <= maskBytes; j += kBytes) {
        const uint8x16_t va = vld1q_u8(a + j), vb = vld1q_u8(b + j), vm = maskOf<kStep>(m, j);
        const uint8x8_t lo = mix8(vget_low_u8(va), vget_low_u8(vb), vget_low_u8(vm), low, k);
        const uint8x8_t hi = mix8(vget_high_u8(va), vget_high_u8(vb), vget_high_u8(vm), low, k);
        vst1q_u8(d + j, vcombine_u8(lo, hi));
    }
    return j;
}
#endif

}  // namespace

int32_t blendMixSse2(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* m, int32_t count,
                     int32_t maskBytes, BlendMaskStep step, const BlendStretch& s) {
#if ZUL_PLIX_SIMD_X86
    if (s.k2 >= kFactorLimit) return 0;
    switch (step) {
        case kMaskOwn: return mixSse2<kMaskOwn>(d, a, b, m, count, maskBytes, s);
        case kMaskPair: return mixSse2<kMaskPair>(d, a, b, m, count, maskBytes, s);
        case kMaskHalf: return mixSse2<kMaskHalf>(d, a, b, m, count, maskBytes, s);
    }
#else
    (void)d, (void)a, (void)b, (void)m, (void)count, (void)maskBytes, (void)step, (void)s;
#endif
    return 0;
}

int32_t blendMixNeon(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* m, int32_t count,
                     int32_t maskBytes, BlendMaskStep step, const BlendStretch& s) {
#if ZUL_PLIX_SIMD_NEON
    if (s.k2 >= kFactorLimit) return 0;
    switch (step) {
        case kMaskOwn: return mixNeon<kMaskOwn>(d, a, b, m, count, maskBytes, s);
        case kMaskPair: return mixNeon<kMaskPair>(d, a, b, m, count, maskBytes, s);
        case kMaskHalf: return mixNeon<kMaskHalf>(d, a, b, m, count, maskBytes, s);
    }
#else
    (void)d, (void)a, (void)b, (void)m, (void)count, (void)maskBytes, (void)step, (void)s;
#endif
    return 0;
}

}  // namespace hdrutil
}  // namespace zul_plix
