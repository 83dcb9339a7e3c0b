// Vector bodies of the blend's plane rows, 16 bytes at a time: the mix
// a·(255 − m) + b·m in 16-bit lanes (at most 255·255), lowered by the level
// with a saturating subtraction, scaled by the 32-bit factor in 64-bit
// products with the rounding half added before the top 32 bits are taken,
// and clamped to 255 by saturating narrowing.
#include <cstddef>

#include "core/simd.h"
#include "hdrutil/blend.h"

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

// Whole vectors of a row: the byte count, and the mask bytes the vectors
// read kept inside the mask row.
int32_t vectorBytes(int32_t count, int32_t maskWidth, BlendMaskColumn column) {
    // kMaskOwn is bounded by count alone, so its mask row must hold at least count bytes.
    // kMaskPair also stops at the mask's width: count 100 with 90 mask bytes gives 90 / 16 * 16 =
    // 80.
    int32_t limit = count;
    if (column == kMaskPair && maskWidth < limit) limit = maskWidth;
    // Each vector of 16 row bytes reads 32 mask bytes here: count 50 with 90 mask bytes has the
    // limit 45, so 32 row bytes are done from mask bytes 0 to 63.
    if (column == kMaskHalf && maskWidth / 2 < limit) limit = maskWidth / 2;
    return limit > 0 ? limit / kBytes * kBytes : 0;
}

// V supplies the vector type and its operations, so the loop is the same for both instruction
// sets. The result equals end, which must be a multiple of 16, or the last step would run past it.
template <class V>
int32_t mixRow(uint8_t* d, const uint8_t* pa, const uint8_t* pb, const uint8_t* m, int32_t end,
               BlendMaskColumn column, const BlendStretch& s) {
    const typename V::Factor k = V::factor(s);
    // The level is subtracted before the division by 255, so it is in the scale of the mix (0 to
    // 65025) and must fit 16 bits.
    const typename V::U16 low = V::splat16(static_cast<uint16_t>(s.low255));
    int32_t j = 0;
    for (; j < end; j += kBytes) {
        // j is a multiple of 16, so m + j starts on an even mask byte and the doubled bytes line
        // up with the row's own pairs.
        const typename V::U8 mv = column == kMaskOwn    ? V::load(m + j)
                                  : column == kMaskPair ? V::evenDoubled(m + j)
                                                        : V::evenOf32(m + 2 * j);
        // Both sources are loaded before the store at the same offset, so d may equal pa or pb; a
        // d a few bytes further on would overwrite source bytes not yet read.
        V::store(d + j, V::mix(V::load(pa + j), V::load(pb + j), mv, low, k));
    }
    return j;
}

#if ZUL_PLIX_SIMD_X86
struct Sse2 {
    using U8 = __m128i;
    using U16 = __m128i;
    using Factor = __m128i;
    static U8 load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, U8 v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static U16 splat16(uint16_t v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
    static Factor factor(const BlendStretch& s) { return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(s.k2))); }
    // The even bytes of 16, each twice.
    static U8 evenDoubled(const uint8_t* p) {
        // Mask bytes 10, 20, 30, 40 become 10, 10, 30, 30, so both bytes of a chroma pair get one
        // weight.
        const __m128i e = _mm_and_si128(load(p), _mm_set1_epi16(0xff));
        return _mm_or_si128(e, _mm_slli_epi16(e, 8));
    }
    // The even bytes of 32.
    static U8 evenOf32(const uint8_t* p) {
        const __m128i lowBytes = _mm_set1_epi16(0xff);
        // With the odd bytes masked off each lane is at most 255, so the saturating pack passes it
        // unchanged.
        return _mm_packus_epi16(_mm_and_si128(load(p), lowBytes), _mm_and_si128(load(p + 16), lowBytes));
    }
    // (k · v + 2^31) >> 32 of four 32-bit lanes.
    static __m128i scaled4(__m128i v, __m128i k) {
        const __m128i half = _mm_set1_epi64x(static_cast<int64_t>(1) << 31);
        // _mm_mul_epu32 multiplies just lanes 0 and 2, so lanes 1 and 3 are shifted down for a
        // second product. Their quotients already lie in the upper halves and need a mask instead
        // of a shift.
        const __m128i even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(v, k), half), 32);
        const __m128i odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), k), half);
        return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
    }
    static __m128i mix8(__m128i a, __m128i b, __m128i m, __m128i low, __m128i k) {
        // For a = 100, b = 200, m = 51 this is 100 * 204 + 200 * 51 = 30600; with low 0 and a
        // factor of 16843009 (2^32 / 255 rounded down) the result is 120.
        const __m128i v = _mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(_mm_set1_epi16(255), m)), _mm_mullo_epi16(b, m));
        // A mix below the level stops at 0; a plain subtraction would wrap to a large value and
        // come out bright.
        const __m128i lowered = _mm_subs_epu16(v, low);
        const __m128i zero = _mm_setzero_si128();
        // Quotients up to 65025: the signed narrowing keeps them above 255.
        return _mm_packs_epi32(scaled4(_mm_unpacklo_epi16(lowered, zero), k),
                               scaled4(_mm_unpackhi_epi16(lowered, zero), k));
    }
    static U8 mix(U8 a, U8 b, U8 m, U16 low, Factor k) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo = mix8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(m, zero), low, k);
        const __m128i hi = mix8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(m, zero), low, k);
        // The unpacks split each vector into bytes 0 to 7 and 8 to 15, and this pack joins them in
        // the same order while clamping to 255.
        return _mm_packus_epi16(lo, hi);
    }
};
#endif

#if ZUL_PLIX_SIMD_NEON
struct Neon {
    using U8 = uint8x16_t;
    using U16 = uint16x8_t;
    using Factor = uint32x2_t;
    static U8 load(const uint8_t* p) { return vld1q_u8(p); }
    static void store(uint8_t* p, U8 v) { vst1q_u8(p, v); }
    static U16 splat16(uint16_t v) { return vdupq_n_u16(v); }
    static Factor factor(const BlendStretch& s) { return vdup_n_u32(static_cast<uint32_t>(s.k2)); }
    static U8 evenDoubled(const uint8_t* p) {
        // The de-interleaving load reads 16 bytes and keeps the 8 even ones; zipping them with
        // themselves doubles each.
        const uint8x8_t e = vld2_u8(p).val[0];
        const uint8x8x2_t z = vzip_u8(e, e);
        return vcombine_u8(z.val[0], z.val[1]);
    }
    static U8 evenOf32(const uint8_t* p) { return vld2q_u8(p).val[0]; }
    static uint32x2_t scaled2(uint32x2_t v, Factor k) {
        // The factor is below 2^32 and a lane at most 65025, so the product plus the half cannot
        // overflow 64 bits.
        return vshrn_n_u64(vaddq_u64(vmull_u32(v, k), vdupq_n_u64(uint64_t{1} << 31)), 32);
    }
    static uint8x8_t mix8(uint8x8_t a, uint8x8_t b, uint8x8_t m, U16 low, Factor k) {
        const uint16x8_t v = vmlal_u8(vmull_u8(a, vsub_u8(vdup_n_u8(255), m)), b, m);
        const uint16x8_t lowered = vqsubq_u16(v, low);
        const uint32x4_t lo = vmovl_u16(vget_low_u16(lowered));
        const uint32x4_t hi = vmovl_u16(vget_high_u16(lowered));
        const uint32x4_t qlo = vcombine_u32(scaled2(vget_low_u32(lo), k), scaled2(vget_high_u32(lo), k));
        const uint32x4_t qhi = vcombine_u32(scaled2(vget_low_u32(hi), k), scaled2(vget_high_u32(hi), k));
        // The first narrowing loses nothing, as quotients stay within 65025; the second clamps to
        // 255.
        return vqmovn_u16(vcombine_u16(vqmovn_u32(qlo), vqmovn_u32(qhi)));
    }
    static U8 mix(U8 a, U8 b, U8 m, U16 low, Factor k) {
        return vcombine_u8(mix8(vget_low_u8(a), vget_low_u8(b), vget_low_u8(m), low, k),
                           mix8(vget_high_u8(a), vget_high_u8(b), vget_high_u8(m), low, k));
    }
};
#endif

}  // namespace

int32_t blendMixRowVector(uint8_t* d, const uint8_t* pa, const uint8_t* pb, const uint8_t* m, int32_t count,
                          int32_t maskWidth, BlendMaskColumn column, const BlendStretch& s) {
    // The vector factor is a 32-bit lane, so a larger k2 would lose its high bits; 0 tells the
    // caller that no byte was written.
    if (s.k2 > 0xffffffffull) return 0;
    const int32_t end = vectorBytes(count, maskWidth, column);
#if ZUL_PLIX_SIMD_X86
    if (simd::useSse2()) return mixRow<Sse2>(d, pa, pb, m, end, column, s);
#endif
#if ZUL_PLIX_SIMD_NEON
    if (simd::useNeon()) return mixRow<Neon>(d, pa, pb, m, end, column, s);
#endif
    (void)d, (void)pa, (void)pb, (void)m, (void)end, (void)column;
    return 0;
}

}  // namespace hdrutil
}  // namespace zul_plix
