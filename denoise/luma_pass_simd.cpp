// Vector bodies of the three-row luma pass's groups of 8 pixels. AVX2: one
// 32-bit lane per pixel, the weights of the caller's table gathered by the
// absolute differences. SSE2 and NEON: one 16-bit lane per pixel, the weights
// computed where the caller's table has the library's form (weights of at
// most 3 keep every sum in 16 bits). Both: the products and sums as in the
// portable body, and the Q15 scaling on 64-bit products (floored through a
// bias where the product is unsigned, as the portable arithmetic shift
// floors).
#include "core/simd.h"
#include "denoise/luma_pass_simd.h"

namespace zul_plix {
namespace denoise {

#if ZUL_PLIX_SIMD_X86

namespace {

// Filters eight neighbouring pixels at once, writing eight frame bytes and eight residual bytes. A
// caller first has k3VectorTables or k3ArithmeticWeights check its weight table and fill the 32
// reciprocals, then calls the matching group function for each group with those same tables. The
// gather body accepts any weights within a bound, while the 16-bit bodies compute theirs from a
// threshold and a shift. A group function that returns false has written nothing, so the group can
// still go to another body. No state is kept between calls.
ZUL_PLIX_TARGET_AVX2 inline __m256i bytes8(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
// Sign extension matters for residuals: byte 240 must become -16. Zero extension would make it 240
// and lift the weighted sum by 256 for each unit of weight.
ZUL_PLIX_TARGET_AVX2 inline __m256i signed8(const uint8_t* p) {
    return _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// floor((a · rec + 16384) / 2^15) of four 64-bit products (the even 32-bit
// lanes of a and rec), in the even lanes. Every product lies above −2^31.
ZUL_PLIX_TARGET_AVX2 inline __m256i scaledEven(__m256i a, __m256i rec) {
    // AVX2 has no arithmetic right shift for 64-bit lanes, so 2^31 makes the sum non-negative for
    // the logical shift, and 2^31 / 2^15 = 2^16 is taken off afterwards. For a = -3 and rec =
    // 10923 the product is -32769; the biased sum shifts to 65535, and less 65536 that is -1, the
    // floor.
    const __m256i bias = _mm256_set1_epi64x((int64_t{1} << 31) + 16384);
    const __m256i q = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, rec), bias), 15);
    return _mm256_sub_epi64(q, _mm256_set1_epi64x(int64_t{1} << 16));
}

ZUL_PLIX_TARGET_AVX2 bool group(const uint8_t* const* yr, const uint8_t* const* rr, const int32_t (*n)[2], int32_t x,
                                const int32_t* weights, const int32_t* rec32, uint8_t* yOut, uint8_t* rOut) {
    const __m256i y0 = bytes8(yr[3] + x), r0 = signed8(rr[3] + x);
    const __m256i three = _mm256_set1_epi32(3);
    __m256i ay = _mm256_mullo_epi32(y0, three), ar = _mm256_mullo_epi32(r0, three), w = three;
    for (int32_t k = 0; k < 8; ++k) {
        const __m256i yi = bytes8(yr[n[k][0] + 3] + x + n[k][1]);
        const __m256i ri = signed8(rr[n[k][0] + 3] + x + n[k][1]);
        const __m256i wy = _mm256_i32gather_epi32(weights, _mm256_abs_epi32(_mm256_sub_epi32(y0, yi)), 4);
        // Both differences lie in 0 to 255, for signed residuals too, as 127 and -128 are 255
        // apart. The gather thus stays inside the 256 weights that k3VectorTables checked.
        const __m256i wr = _mm256_i32gather_epi32(weights, _mm256_abs_epi32(_mm256_sub_epi32(r0, ri)), 4);
        ay = _mm256_add_epi32(ay, _mm256_mullo_epi32(wy, yi));
        ar = _mm256_add_epi32(ar, _mm256_mullo_epi32(wr, ri));
        w = _mm256_add_epi32(w, wy);
    }
    // The reciprocal table holds 32 entries: a larger weight sum is left to
    // the portable body.
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(w, _mm256_set1_epi32(31))) != 0) return false;
    // The test above has to come first: a single lane with a sum of 32 or more would read past the
    // table. Negative weights are refused by k3VectorTables, so the index is not below 3 either.
    const __m256i rec = _mm256_i32gather_epi32(rec32, w, 4);
    const __m256i a = _mm256_add_epi32(_mm256_slli_epi32(ay, 8), ar);
    const __m256i even = scaledEven(a, rec);
    // The 64-bit multiply reads only the even 32-bit lanes, so the odd ones are moved down,
    // scaled, then moved back up and blended in with mask 0xAA.
    const __m256i odd = scaledEven(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(rec, 32));
    const __m256i v = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    // Byte: (v + 128) >> 8 clamped to 0 .. 255; residual: the low byte of v.
    const __m256i byte = _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(128)), 8);
    // Two saturating packs do the clamping: 32 to 16 bits signed, then 16 to 8 bits unsigned, so
    // -1 becomes 0 and 256 becomes 255. The halves are extracted first because a 256-bit pack
    // works within each half and would break the pixel order.
    const __m128i b16 = _mm_packs_epi32(_mm256_castsi256_si128(byte), _mm256_extracti128_si256(byte, 1));
    const __m256i low = _mm256_and_si256(v, _mm256_set1_epi32(255));
    const __m128i r16 = _mm_packs_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
    // Only the low 8 bytes are stored, so nothing past the group is touched. The loads are all
    // finished, which lets the output rows be the input rows.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(yOut + x), _mm_packus_epi16(b16, b16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rOut + x), _mm_packus_epi16(r16, r16));
    return true;
}

// The reciprocals of 8 lanes' weight sums (3 .. 27) from the table.
inline void reciprocalsOf(const uint16_t* w, const int32_t* rec32, uint32_t* rec) {
    // The centre contributes 3 and eight neighbours at most 3 each, so 27 is the highest index
    // used of the 32.
    for (int32_t g = 0; g < 8; ++g) rec[g] = static_cast<uint32_t>(rec32[w[g]]);
}

// Expects the threshold and reciprocals that k3ArithmeticWeights produced, with the same shift,
// from 0 to 13. Other values could overflow the 16-bit lanes or index past the table.
bool arithmeticSse2(const uint8_t* const* yr, const uint8_t* const* rr, const int32_t (*n)[2], int32_t x,
                    int32_t clampedThreshold, int32_t shift, const int32_t* rec32, uint8_t* yOut, uint8_t* rOut) {
    const __m128i zero = _mm_setzero_si128();
    auto bytes = [&](const uint8_t* p) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero); };
    auto signedBytes = [&](const uint8_t* p) {
        // SSE2 lacks a sign-extending load. The byte is placed in the upper half of its lane, and
        // the arithmetic shift by 8 brings it down with its sign.
        return _mm_srai_epi16(_mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))), 8);
    };
    auto absDiff = [&](__m128i a, __m128i b) {
        const __m128i d = _mm_sub_epi16(a, b);
        // The larger of d and -d is the absolute value; d stays within 255 either way, so the
        // negation cannot overflow.
        return _mm_max_epi16(d, _mm_sub_epi16(zero, d));
    };
    const __m128i t = _mm_set1_epi16(static_cast<int16_t>(clampedThreshold));
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128i three = _mm_set1_epi16(3);
    // Raising negatives to 0 must come before the logical shift: -5 shifted by 2 would become
    // 16382 and be cut to weight 3 instead of 0. With threshold 20 and shift 2, differences of 3,
    // 10 and 25 give weights 3, 2 and 0.
    auto weight = [&](__m128i d) { return _mm_min_epi16(_mm_srl_epi16(_mm_max_epi16(_mm_sub_epi16(t, d), zero), count), three); };
    const __m128i y0 = bytes(yr[3] + x), r0 = signedBytes(rr[3] + x);
    __m128i ay = _mm_mullo_epi16(y0, three), ar = _mm_mullo_epi16(r0, three), w = three;
    for (int32_t k = 0; k < 8; ++k) {
        const __m128i yi = bytes(yr[n[k][0] + 3] + x + n[k][1]);
        const __m128i ri = signedBytes(rr[n[k][0] + 3] + x + n[k][1]);
        const __m128i wy = weight(absDiff(y0, yi));
        ay = _mm_add_epi16(ay, _mm_mullo_epi16(wy, yi));
        ar = _mm_add_epi16(ar, _mm_mullo_epi16(weight(absDiff(r0, ri)), ri));
        w = _mm_add_epi16(w, wy);
    }
    alignas(16) uint16_t ws[8];
    alignas(16) uint32_t rec[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(ws), w);
    reciprocalsOf(ws, rec32, rec);
    // a + 2^24 is positive; (a · rec + 16384) >> 15 is then
    // ((a + 2^24) · rec + 16384) >> 15 less rec · 2^9.
    const __m128i bias = _mm_set1_epi32(1 << 24);
    // The residual sums can be negative and are widened with their sign; the frame sums cannot, so
    // plain zeros serve for them below.
    const __m128i arSigned[2] = {_mm_srai_epi32(_mm_unpacklo_epi16(zero, ar), 16), _mm_srai_epi32(_mm_unpackhi_epi16(zero, ar), 16)};
    const __m128i aPlus[2] = {_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(_mm_unpacklo_epi16(ay, zero), 8), arSigned[0]), bias),
                              _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(_mm_unpackhi_epi16(ay, zero), 8), arSigned[1]), bias)};
    const __m128i round = _mm_set1_epi64x(16384);
    __m128i v[2];
    for (int32_t h = 0; h < 2; ++h) {
        const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(rec + 4 * h));
        const __m128i even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(aPlus[h], r), round), 15);
        const __m128i odd = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(aPlus[h], 32), _mm_srli_epi64(r, 32)), round), 15);
        // The mask keeps the low 32 bits of each even quotient and clears the place into which the
        // odd one is shifted.
        const __m128i q = _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(odd, 32));
        v[h] = _mm_sub_epi32(q, _mm_slli_epi32(r, 9));
    }
    const __m128i half = _mm_set1_epi32(128);
    const __m128i b16 = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(v[0], half), 8), _mm_srai_epi32(_mm_add_epi32(v[1], half), 8));
    const __m128i low = _mm_set1_epi32(255);
    // Masking to 0 to 255 first means that neither pack saturates, so the residual is the exact
    // low byte; v = -56 stores 200.
    const __m128i r16 = _mm_packs_epi32(_mm_and_si128(v[0], low), _mm_and_si128(v[1], low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(yOut + x), _mm_packus_epi16(b16, b16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rOut + x), _mm_packus_epi16(r16, r16));
    return true;
}

}  // namespace

// The processor test is repeated for each group, so a call on a machine without AVX2 returns false
// before any load.
bool k3GroupVector(const uint8_t* const* yr, const uint8_t* const* rr, const int32_t (*n)[2], int32_t x,
                   const int32_t* weights, const int32_t* rec32, uint8_t* yOut, uint8_t* rOut) {
    if (!simd::useAvx2()) return false;
    return group(yr, rr, n, x, weights, rec32, yOut, rOut);
}

bool k3GroupArithmetic(const uint8_t* const* yr, const uint8_t* const* rr, const int32_t (*n)[2], int32_t x,
                       int32_t clampedThreshold, int32_t shift, const int32_t* rec32, uint8_t* yOut, uint8_t* rOut) {
    if (!simd::useSse2()) return false;
    return arithmeticSse2(yr, rr, n, x, clampedThreshold, shift, rec32, yOut, rOut);
}

#else

// Other platforms have no gather body; the function still exists so that callers need no condition
// of their own.
bool k3GroupVector(const uint8_t* const*, const uint8_t* const*, const int32_t (*)[2], int32_t, const int32_t*,
                   const int32_t*, uint8_t*, uint8_t*) {
    return false;
}

#endif

#if ZUL_PLIX_SIMD_NEON

bool k3GroupArithmetic(const uint8_t* const* yr, const uint8_t* const* rr, const int32_t (*n)[2], int32_t x,
                       int32_t clampedThreshold, int32_t shift, const int32_t* rec32, uint8_t* yOut, uint8_t* rOut) {
    if (!simd::useNeon()) return false;
    auto bytes = [](const uint8_t* p) { return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p))); };
    auto signedBytes = [](const uint8_t* p) { return vmovl_s8(vreinterpret_s8_u8(vld1_u8(p))); };
    const int16x8_t t = vdupq_n_s16(static_cast<int16_t>(clampedThreshold));
    // NEON shifts right by a variable amount through a left shift with a negative count, so a
    // shift of 2 is passed as -2.
    const int16x8_t right = vdupq_n_s16(static_cast<int16_t>(-shift));
    const int16x8_t three = vdupq_n_s16(3), zero = vdupq_n_s16(0);
    auto weight = [&](int16x8_t d) {
        // The value is not negative after the maximum, so viewing it as unsigned changes nothing.
        return vminq_s16(vreinterpretq_s16_u16(vshlq_u16(vreinterpretq_u16_s16(vmaxq_s16(vsubq_s16(t, d), zero)), right)), three);
    };
    const int16x8_t y0 = bytes(yr[3] + x), r0 = signedBytes(rr[3] + x);
    int16x8_t ay = vmulq_s16(y0, three), ar = vmulq_s16(r0, three), w = three;
    for (int32_t k = 0; k < 8; ++k) {
        const int16x8_t yi = bytes(yr[n[k][0] + 3] + x + n[k][1]);
        const int16x8_t ri = signedBytes(rr[n[k][0] + 3] + x + n[k][1]);
        const int16x8_t wy = weight(vabdq_s16(y0, yi));
        ay = vmlaq_s16(ay, wy, yi);
        ar = vmlaq_s16(ar, weight(vabdq_s16(r0, ri)), ri);
        w = vaddq_s16(w, wy);
    }
    int16_t ws[8];
    int32_t rec[8];
    vst1q_s16(ws, w);
    // Sums run from 3 to 27, and each reciprocal is fetched singly before four at a time are
    // loaded.
    for (int32_t g = 0; g < 8; ++g) rec[g] = rec32[ws[g]];
    int32x4_t v[2];
    for (int32_t h = 0; h < 2; ++h) {
        const int16x4_t ayh = h == 0 ? vget_low_s16(ay) : vget_high_s16(ay);
        const int16x4_t arh = h == 0 ? vget_low_s16(ar) : vget_high_s16(ar);
        const int32x4_t a = vaddw_s16(vshlq_n_s32(vmovl_s16(ayh), 8), arh);
        const int32x4_t r = vld1q_s32(rec + 4 * h);
        // The multiply is signed and the 64-bit shift arithmetic, so negative sums floor directly,
        // with no bias as in the x86 bodies.
        const int64x2_t lo = vshrq_n_s64(vaddq_s64(vmull_s32(vget_low_s32(a), vget_low_s32(r)), vdupq_n_s64(16384)), 15);
        const int64x2_t hi = vshrq_n_s64(vaddq_s64(vmull_s32(vget_high_s32(a), vget_high_s32(r)), vdupq_n_s64(16384)), 15);
        v[h] = vcombine_s32(vmovn_s64(lo), vmovn_s64(hi));
    }
    const int16x8_t b16 = vcombine_s16(vqmovn_s32(vshrq_n_s32(vaddq_s32(v[0], vdupq_n_s32(128)), 8)),
                                       vqmovn_s32(vshrq_n_s32(vaddq_s32(v[1], vdupq_n_s32(128)), 8)));
    // Narrowing by truncation twice keeps the low byte, so no mask is needed. The frame byte above
    // narrows with saturation instead, which clamps it to 0 to 255.
    const uint16x8_t r16 = vcombine_u16(vmovn_u32(vreinterpretq_u32_s32(v[0])), vmovn_u32(vreinterpretq_u32_s32(v[1])));
    vst1_u8(yOut + x, vqmovun_s16(b16));
    vst1_u8(rOut + x, vmovn_u16(r16));
    return true;
}

#elif !ZUL_PLIX_SIMD_X86

// With neither instruction set the answer is false and the outputs stay untouched.
bool k3GroupArithmetic(const uint8_t* const*, const uint8_t* const*, const int32_t (*)[2], int32_t, int32_t, int32_t,
                       const int32_t*, uint8_t*, uint8_t*) {
    return false;
}

#endif

namespace {
void fillReciprocals32(const uint8_t* reciprocalHigh, const uint8_t* reciprocalLow, int32_t* rec32) {
    // Joins the two parts once, so the bodies need one lookup per lane and the gather finds 32-bit
    // entries. Parts 85 and 43 give 10923, about 32768 / 3.
    for (int32_t i = 0; i < 32; ++i) rec32[i] = 128 * reciprocalHigh[i] + reciprocalLow[i];
}
}  // namespace

// Tells whether the weight table equals the threshold formula that the 16-bit bodies compute. On
// false neither output has been written.
bool k3ArithmeticWeights(const int32_t* weights, int32_t threshold, int32_t shift, const uint8_t* reciprocalHigh,
                         const uint8_t* reciprocalLow, int32_t* rec32, int32_t* clampedThreshold) {
    if (!simd::useSse2() && !simd::useNeon()) return false;
    // 13 is the limit because the highest clamped threshold, 255 + (3 << 13) = 24831, still fits a
    // signed 16-bit lane, while 3 << 14 would not.
    if (shift < 0 || shift > 13) return false;
    for (int32_t d = 0; d < 256; ++d) {
        // The subtraction is done in 64 bits, so a threshold near the lower end of its type cannot
        // wrap. All 256 differences are compared, as a single deviating entry would make the
        // bodies disagree with the table.
        const int64_t v = (static_cast<int64_t>(threshold) - d) >> shift;
        if (weights[d] != (v < 0 ? 0 : (v > 3 ? 3 : v))) return false;
    }
    // From this threshold on each weight is 3 already: with shift 2 it is 267, and even a
    // difference of 255 leaves 12 >> 2 = 3. Below 0 each weight is 0. Clamping therefore changes
    // no result.
    const int32_t top = 255 + (3 << shift);
    *clampedThreshold = threshold < 0 ? 0 : (threshold > top ? top : threshold);
    fillReciprocals32(reciprocalHigh, reciprocalLow, rec32);
    return true;
}

// Asks less of the weights than k3ArithmeticWeights: they may follow any curve, as long as each
// lies from 0 to kMaxVectorWeight. rec32 is filled only on success.
bool k3VectorTables(const int32_t* weights, const uint8_t* reciprocalHigh, const uint8_t* reciprocalLow,
                    int32_t* rec32) {
    if (!simd::useAvx2()) return false;
    for (int32_t i = 0; i < 256; ++i)
        if (weights[i] < 0 || weights[i] > kMaxVectorWeight) return false;
    fillReciprocals32(reciprocalHigh, reciprocalLow, rec32);
    return true;
}

}  // namespace denoise
}  // namespace zul_plix
