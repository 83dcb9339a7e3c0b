// AVX2 body of the three-row luma pass's groups of 8 pixels: one 32-bit lane
// per pixel, the weights of the caller's table gathered by the absolute
// differences, the products and sums as in the portable body, and the Q15
// scaling on 64-bit products (floored through a bias, as the portable
// arithmetic shift floors).
#include "core/simd.h"
#include "denoise/luma_pass_simd.h"

namespace zul_plix {
namespace denoise {

#if ZUL_PLIX_SIMD_X86

namespace {

ZUL_PLIX_TARGET_AVX2 inline __m256i bytes8(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
ZUL_PLIX_TARGET_AVX2 inline __m256i signed8(const uint8_t* p) {
    return _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// floor((a · rec + 16384) / 2^15) of four 64-bit products (the even 32-bit
// lanes of a and rec), in the even lanes. Every product lies above −2^31.
ZUL_PLIX_TARGET_AVX2 inline __m256i scaledEven(__m256i a, __m256i rec) {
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
        const __m256i wr = _mm256_i32gather_epi32(weights, _mm256_abs_epi32(_mm256_sub_epi32(r0, ri)), 4);
        ay = _mm256_add_epi32(ay, _mm256_mullo_epi32(wy, yi));
        ar = _mm256_add_epi32(ar, _mm256_mullo_epi32(wr, ri));
        w = _mm256_add_epi32(w, wy);
    }
    // The reciprocal table holds 32 entries: a larger weight sum is left to
    // the portable body.
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(w, _mm256_set1_epi32(31))) != 0) return false;
    const __m256i rec = _mm256_i32gather_epi32(rec32, w, 4);
    const __m256i a = _mm256_add_epi32(_mm256_slli_epi32(ay, 8), ar);
    const __m256i even = scaledEven(a, rec);
    const __m256i odd = scaledEven(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(rec, 32));
    const __m256i v = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    // Byte: (v + 128) >> 8 clamped to 0 .. 255; residual: the low byte of v.
    const __m256i byte = _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(128)), 8);
    const __m128i b16 = _mm_packs_epi32(_mm256_castsi256_si128(byte), _mm256_extracti128_si256(byte, 1));
    const __m256i low = _mm256_and_si256(v, _mm256_set1_epi32(255));
    const __m128i r16 = _mm_packs_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(yOut + x), _mm_packus_epi16(b16, b16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rOut + x), _mm_packus_epi16(r16, r16));
    return true;
}

}  // namespace

bool k3GroupVector(const uint8_t* const* yr, const uint8_t* const* rr, const int32_t (*n)[2], int32_t x,
                   const int32_t* weights, const int32_t* rec32, uint8_t* yOut, uint8_t* rOut) {
    if (!simd::useAvx2()) return false;
    return group(yr, rr, n, x, weights, rec32, yOut, rOut);
}

#else

bool k3GroupVector(const uint8_t* const*, const uint8_t* const*, const int32_t (*)[2], int32_t, const int32_t*,
                   const int32_t*, uint8_t*, uint8_t*) {
    return false;
}

#endif

bool k3VectorTables(const int32_t* weights, const uint8_t* reciprocalHigh, const uint8_t* reciprocalLow,
                    int32_t* rec32) {
    if (!simd::useAvx2()) return false;
    for (int32_t i = 0; i < 256; ++i)
        if (weights[i] < 0 || weights[i] > kMaxVectorWeight) return false;
    for (int32_t i = 0; i < 32; ++i) rec32[i] = 128 * reciprocalHigh[i] + reciprocalLow[i];
    return true;
}

}  // namespace denoise
}  // namespace zul_plix
