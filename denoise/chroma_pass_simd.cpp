// Vector body of the chroma pass's groups of 8 pairs (semi-planar layouts):
// one 16-bit lane per pair. The tolerance tests become masks that select the
// distant samples' bytes and residuals into the sums; the group's rounding
// of the byte and residual sums is done on exact 32-bit products assembled
// (from 16-bit halves on SSE2, from widened lanes on NEON), and the 16-bit
// wrap of their sum is taken as is.
#include "core/simd.h"
#include "denoise/chroma_pass.h"


namespace zul_plix {
namespace denoise {

#if ZUL_PLIX_SIMD_X86

namespace {

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The even and odd bytes of 8 pairs, zero-extended; the residuals
// sign-extended.
inline __m128i evenBytes(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(0xff)); }
inline __m128i oddBytes(__m128i v) { return _mm_srli_epi16(v, 8); }
inline __m128i evenSigned(__m128i v) { return _mm_srai_epi16(_mm_slli_epi16(v, 8), 8); }
inline __m128i oddSigned(__m128i v) { return _mm_srai_epi16(v, 8); }

inline __m128i absDiff16(__m128i a, __m128i b) {
    const __m128i d = _mm_sub_epi16(a, b);
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

// A tolerance as a 16-bit bound for differences of bytes (0 .. 255).
inline __m128i bound(int32_t tol) { return _mm_set1_epi16(static_cast<int16_t>(tol < -1 ? -1 : (tol > 256 ? 256 : tol))); }

// Low 16 bits of four 32-bit lanes each of a and b, in order.
inline __m128i low16(__m128i a, __m128i b) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

// One component's 16-bit result from its sums: the byte sum's and the
// doubled residual sum's products with the reciprocal, each rounded.
inline __m128i groupValue(__m128i s1, __m128i s0, __m128i rn) {
    // s1 · rn, both non-negative below 2^16.
    const __m128i pl = _mm_mullo_epi16(s1, rn), ph = _mm_mulhi_epu16(s1, rn);
    const __m128i r64 = _mm_set1_epi32(64);
    const __m128i hiA = _mm_srli_epi32(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), r64), 7);
    const __m128i hiB = _mm_srli_epi32(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), r64), 7);
    // 2·s0 · rn with s0 signed and rn unsigned: the signed high half
    // corrected by 2·s0 where rn reads as negative.
    const __m128i t = _mm_add_epi16(s0, s0);
    const __m128i ql = _mm_mullo_epi16(t, rn);
    const __m128i qh = _mm_add_epi16(_mm_mulhi_epi16(t, rn), _mm_and_si128(_mm_srai_epi16(rn, 15), t));
    const __m128i r32k = _mm_set1_epi32(32768);
    const __m128i loA = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(ql, qh), r32k), 16);
    const __m128i loB = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(ql, qh), r32k), 16);
    return _mm_add_epi16(low16(hiA, hiB), _mm_packs_epi32(loA, loB));
}

}  // namespace

bool chromaGroupVector(const uint8_t* const* fr, const uint8_t* const* rr, const uint8_t* const* lumaRow,
                       const int32_t* dx, int32_t j, int32_t tolChroma, int32_t tolLuma, const uint8_t* reciprocalHigh,
                       const uint8_t* reciprocalLow, uint8_t* frOut, uint8_t* rrOut) {
    if (!simd::useSse2()) return false;
    const ptrdiff_t at = 2 * static_cast<ptrdiff_t>(j);
    const __m128i tolC = bound(tolChroma), tolL = bound(tolLuma);
    const __m128i centre = load16(fr[0] + at);
    const __m128i cb0 = evenBytes(centre), cb1 = oddBytes(centre);
    const __m128i centreRes = load16(rr[0] + at);
    __m128i s1a = cb0, s1b = cb1;
    __m128i s0a = evenSigned(centreRes), s0b = oddSigned(centreRes);
    const __m128i lumaC = evenBytes(load16(lumaRow[0] + at));
    __m128i n = _mm_set1_epi16(5);
    for (int32_t i = 1; i < 8; ++i) {
        // The pair of luma column 2j + dx[i] (not below 0 inside a group).
        const ptrdiff_t pair = 2 * static_cast<ptrdiff_t>((2 * j + dx[i]) >> 1);
        const __m128i b = load16(fr[2 + i] + pair);
        const __m128i r = load16(rr[2 + i] + pair);
        const __m128i b0 = evenBytes(b), b1 = oddBytes(b);
        const __m128i lum = evenBytes(load16(lumaRow[i] + at + dx[i]));
        const __m128i take = _mm_and_si128(
            _mm_and_si128(_mm_cmplt_epi16(absDiff16(b0, cb0), tolC), _mm_cmplt_epi16(absDiff16(b1, cb1), tolC)),
            _mm_cmplt_epi16(absDiff16(lum, lumaC), tolL));
        s1a = _mm_add_epi16(s1a, _mm_and_si128(take, b0));
        s1b = _mm_add_epi16(s1b, _mm_and_si128(take, b1));
        s0a = _mm_add_epi16(s0a, _mm_and_si128(take, evenSigned(r)));
        s0b = _mm_add_epi16(s0b, _mm_and_si128(take, oddSigned(r)));
        n = _mm_sub_epi16(n, take);
    }
    // The four adjacent pairs: left and right on the centre row, above, below.
    const uint8_t* const adjRows[4] = {fr[0] + at - 2, fr[0] + at + 2, fr[1] + at, fr[2] + at};
    const uint8_t* const adjRes[4] = {rr[0] + at - 2, rr[0] + at + 2, rr[1] + at, rr[2] + at};
    for (int32_t a = 0; a < 4; ++a) {
        const __m128i b = load16(adjRows[a]);
        const __m128i r = load16(adjRes[a]);
        s1a = _mm_add_epi16(s1a, evenBytes(b));
        s1b = _mm_add_epi16(s1b, oddBytes(b));
        s0a = _mm_add_epi16(s0a, evenSigned(r));
        s0b = _mm_add_epi16(s0b, oddSigned(r));
    }
    // The reciprocal of each lane's count n (5 .. 12) from the caller's tables.
    __m128i rn = _mm_setzero_si128();
    for (int32_t e = 0; e < 8; ++e) {
        const int16_t value = static_cast<int16_t>((reciprocalHigh[e] << 8) | reciprocalLow[e]);
        rn = _mm_or_si128(rn, _mm_and_si128(_mm_cmpeq_epi16(n, _mm_set1_epi16(static_cast<int16_t>(5 + e))),
                                            _mm_set1_epi16(value)));
    }
    const __m128i va = groupValue(s1a, s0a, rn), vb = groupValue(s1b, s0b, rn);
    // Byte: (v + 128) >> 8 of the unsigned 16-bit v, clamped to 255; residual:
    // its low byte.
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i ba = _mm_add_epi16(_mm_srli_epi16(va, 8), _mm_srli_epi16(_mm_and_si128(va, half), 7));
    const __m128i bb = _mm_add_epi16(_mm_srli_epi16(vb, 8), _mm_srli_epi16(_mm_and_si128(vb, half), 7));
    const __m128i bytes = _mm_packus_epi16(ba, bb);  // component 0 in the low 8, 1 in the high 8
    const __m128i lowByte = _mm_set1_epi16(0xff);
    const __m128i res = _mm_packus_epi16(_mm_and_si128(va, lowByte), _mm_and_si128(vb, lowByte));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frOut + at), _mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rrOut + at), _mm_unpacklo_epi8(res, _mm_srli_si128(res, 8)));
    return true;
}

#elif ZUL_PLIX_SIMD_NEON

namespace {

inline int16x8_t bound(int32_t tol) { return vdupq_n_s16(static_cast<int16_t>(tol < -1 ? -1 : (tol > 256 ? 256 : tol))); }

inline int16x8_t wide(uint8x8_t v) { return vreinterpretq_s16_u16(vmovl_u8(v)); }
inline int16x8_t wideSigned(uint8x8_t v) { return vmovl_s8(vreinterpret_s8_u8(v)); }

// Lanes where |a - b| < tol, as all-ones.
inline int16x8_t within(int16x8_t a, int16x8_t b, int16x8_t tol) {
    return vreinterpretq_s16_u16(vcltq_s16(vabdq_s16(a, b), tol));
}

// The four 32-bit lanes of (s1 · rn + 64) >> 7 and (2·s0 · rn + 32768) >> 16
// summed, wrapped to 16 bits.
inline uint16x4_t groupValue4(int16x4_t s1, int16x4_t s0, uint16x4_t rn) {
    const uint32x4_t hi = vshrq_n_u32(vaddq_u32(vmull_u16(vreinterpret_u16_s16(s1), rn), vdupq_n_u32(64)), 7);
    const int32x4_t t = vmovl_s16(vadd_s16(s0, s0));
    const int32x4_t lo = vshrq_n_s32(vaddq_s32(vmulq_s32(t, vreinterpretq_s32_u32(vmovl_u16(rn))), vdupq_n_s32(32768)), 16);
    return vadd_u16(vmovn_u32(hi), vreinterpret_u16_s16(vmovn_s32(lo)));
}

inline uint16x8_t groupValue(int16x8_t s1, int16x8_t s0, uint16x8_t rn) {
    return vcombine_u16(groupValue4(vget_low_s16(s1), vget_low_s16(s0), vget_low_u16(rn)),
                        groupValue4(vget_high_s16(s1), vget_high_s16(s0), vget_high_u16(rn)));
}

// (v + 128) >> 8 clamped to 255.
inline uint8x8_t byteOf(uint16x8_t v) {
    return vqmovn_u16(vaddq_u16(vshrq_n_u16(v, 8), vshrq_n_u16(vandq_u16(v, vdupq_n_u16(0x80)), 7)));
}

}  // namespace

bool chromaGroupVector(const uint8_t* const* fr, const uint8_t* const* rr, const uint8_t* const* lumaRow,
                       const int32_t* dx, int32_t j, int32_t tolChroma, int32_t tolLuma, const uint8_t* reciprocalHigh,
                       const uint8_t* reciprocalLow, uint8_t* frOut, uint8_t* rrOut) {
    if (!simd::useNeon()) return false;
    const ptrdiff_t at = 2 * static_cast<ptrdiff_t>(j);
    const int16x8_t tolC = bound(tolChroma), tolL = bound(tolLuma);
    const uint8x8x2_t centre = vld2_u8(fr[0] + at);
    const uint8x8x2_t centreRes = vld2_u8(rr[0] + at);
    const int16x8_t cb0 = wide(centre.val[0]), cb1 = wide(centre.val[1]);
    int16x8_t s1a = cb0, s1b = cb1;
    int16x8_t s0a = wideSigned(centreRes.val[0]), s0b = wideSigned(centreRes.val[1]);
    const int16x8_t lumaC = wide(vld2_u8(lumaRow[0] + at).val[0]);
    int16x8_t n = vdupq_n_s16(5);
    for (int32_t i = 1; i < 8; ++i) {
        const ptrdiff_t pair = 2 * static_cast<ptrdiff_t>((2 * j + dx[i]) >> 1);
        const uint8x8x2_t b = vld2_u8(fr[2 + i] + pair);
        const uint8x8x2_t r = vld2_u8(rr[2 + i] + pair);
        const int16x8_t b0 = wide(b.val[0]), b1 = wide(b.val[1]);
        const int16x8_t lum = wide(vld2_u8(lumaRow[i] + at + dx[i]).val[0]);
        const int16x8_t take = vandq_s16(vandq_s16(within(b0, cb0, tolC), within(b1, cb1, tolC)), within(lum, lumaC, tolL));
        s1a = vaddq_s16(s1a, vandq_s16(take, b0));
        s1b = vaddq_s16(s1b, vandq_s16(take, b1));
        s0a = vaddq_s16(s0a, vandq_s16(take, wideSigned(r.val[0])));
        s0b = vaddq_s16(s0b, vandq_s16(take, wideSigned(r.val[1])));
        n = vsubq_s16(n, take);
    }
    const uint8_t* const adjRows[4] = {fr[0] + at - 2, fr[0] + at + 2, fr[1] + at, fr[2] + at};
    const uint8_t* const adjRes[4] = {rr[0] + at - 2, rr[0] + at + 2, rr[1] + at, rr[2] + at};
    for (int32_t a = 0; a < 4; ++a) {
        const uint8x8x2_t b = vld2_u8(adjRows[a]);
        const uint8x8x2_t r = vld2_u8(adjRes[a]);
        s1a = vaddq_s16(s1a, wide(b.val[0]));
        s1b = vaddq_s16(s1b, wide(b.val[1]));
        s0a = vaddq_s16(s0a, wideSigned(r.val[0]));
        s0b = vaddq_s16(s0b, wideSigned(r.val[1]));
    }
    uint16x8_t rn = vdupq_n_u16(0);
    for (int32_t e = 0; e < 8; ++e) {
        const uint16_t value = static_cast<uint16_t>((reciprocalHigh[e] << 8) | reciprocalLow[e]);
        rn = vorrq_u16(rn, vandq_u16(vceqq_s16(n, vdupq_n_s16(static_cast<int16_t>(5 + e))), vdupq_n_u16(value)));
    }
    const uint16x8_t va = groupValue(s1a, s0a, rn), vb = groupValue(s1b, s0b, rn);
    uint8x8x2_t bytes, res;
    bytes.val[0] = byteOf(va);
    bytes.val[1] = byteOf(vb);
    res.val[0] = vmovn_u16(va);
    res.val[1] = vmovn_u16(vb);
    vst2_u8(frOut + at, bytes);
    vst2_u8(rrOut + at, res);
    return true;
}

#else

bool chromaGroupVector(const uint8_t* const*, const uint8_t* const*, const uint8_t* const*, const int32_t*, int32_t,
                       int32_t, int32_t, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*) {
    return false;
}

#endif

}  // namespace denoise
}  // namespace zul_plix
