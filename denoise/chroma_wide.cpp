// quendra: merger-only
// The chroma pass's group over a semi-planar chroma plane in AVX2: the eight
// pairs of a group as 16 lanes of 16 bits, the two components of a pair side
// by side. A distant sample is taken when both components lie within the
// chroma tolerance (the two 16-bit tests of a pair joined into its 32-bit
// lane) and its luma within the luma tolerance (tested in 32-bit lanes, one
// per pair). The two scaled sums are exact in 16-bit lanes: with P = s1 * r
// and Q = 2 s0 * r from their low and high halves,
//   (P + 64) >> 7 = (P >> 7) + bit 6 of P,   (Q + 2^15) >> 16 = Qh + bit 15 of Ql,
// and their sum wraps to 16 bits as the group value does.
#include "denoise/wide_bodies.h"

namespace zul_plix {
namespace denoise {

#if ZUL_PLIX_SIMD_X86

namespace {

ZUL_PLIX_TARGET_AVX2 inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
ZUL_PLIX_TARGET_AVX2 inline __m256i bytes(const uint8_t* p) { return _mm256_cvtepu8_epi16(load16(p)); }
ZUL_PLIX_TARGET_AVX2 inline __m256i signedBytes(const uint8_t* p) { return _mm256_cvtepi8_epi16(load16(p)); }
// The luma bytes at p, p + 2, ..., p + 14 in 32-bit lanes.
ZUL_PLIX_TARGET_AVX2 inline __m256i evenLuma(const uint8_t* p) {
    return _mm256_and_si256(_mm256_cvtepu16_epi32(load16(p)), _mm256_set1_epi32(255));
}

struct Constants {
    __m256i tolC, tolL, ones, table;
};

ZUL_PLIX_TARGET_AVX2 inline void group(const ChromaWideRow& row, const Constants& k, int32_t j) {
    const __m256i cb = bytes(row.frame[0] + 2 * j);
    const __m256i lumaC = evenLuma(row.luma[0] + 2 * j);
    const __m256i tolC = k.tolC, tolL = k.tolL, ones = k.ones;
    __m256i s1 = cb, s0 = signedBytes(row.res[0] + 2 * j);
    __m256i n = _mm256_set1_epi16(5);  // the centre and the four adjacent samples
    for (int32_t i = 1; i < 8; ++i) {
        const int32_t lx = 2 * j + row.dx[i];
        const int32_t at = 2 * (lx >> 1);
        const __m256i b = bytes(row.frame[2 + i] + at), r = signedBytes(row.res[2 + i] + at);
        const __m256i l = evenLuma(row.luma[i] + lx);
        const __m256i chromaNear = _mm256_cmpgt_epi16(tolC, _mm256_abs_epi16(_mm256_sub_epi16(b, cb)));
        const __m256i lumaNear = _mm256_cmpgt_epi32(tolL, _mm256_abs_epi32(_mm256_sub_epi32(l, lumaC)));
        const __m256i m = _mm256_and_si256(_mm256_cmpeq_epi32(chromaNear, ones), lumaNear);
        s1 = _mm256_add_epi16(s1, _mm256_and_si256(b, m));
        s0 = _mm256_add_epi16(s0, _mm256_and_si256(r, m));
        n = _mm256_sub_epi16(n, m);
    }
    // Left, right, above, below.
    const uint8_t* const adjacent[4][2] = {{row.frame[0] + 2 * j - 2, row.res[0] + 2 * j - 2},
                                           {row.frame[0] + 2 * j + 2, row.res[0] + 2 * j + 2},
                                           {row.frame[1] + 2 * j, row.res[1] + 2 * j},
                                           {row.frame[2] + 2 * j, row.res[2] + 2 * j}};
    for (const auto& a : adjacent) {
        s1 = _mm256_add_epi16(s1, bytes(a[0]));
        s0 = _mm256_add_epi16(s0, signedBytes(a[1]));
    }
    // The reciprocal of n: word n - 5 of the table, by bytes 2 (n - 5) and 2 (n - 5) + 1.
    const __m256i table = k.table;
    const __m256i index = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(n, _mm256_set1_epi16(5)),
                                                              _mm256_set1_epi16(0x0202)),
                                           _mm256_set1_epi16(0x0100));
    const __m256i rn = _mm256_shuffle_epi8(table, index);
    const __m256i pl = _mm256_mullo_epi16(s1, rn), ph = _mm256_mulhi_epu16(s1, rn);
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i hi = _mm256_add_epi16(_mm256_or_si256(_mm256_slli_epi16(ph, 9), _mm256_srli_epi16(pl, 7)),
                                        _mm256_and_si256(_mm256_srli_epi16(pl, 6), one));
    const __m256i twice = _mm256_add_epi16(s0, s0);
    const __m256i ql = _mm256_mullo_epi16(twice, rn);
    // The signed high half, mended where the reciprocal has its top bit set.
    const __m256i qh = _mm256_add_epi16(_mm256_mulhi_epi16(twice, rn),
                                        _mm256_and_si256(twice, _mm256_srai_epi16(rn, 15)));
    const __m256i v = _mm256_add_epi16(hi, _mm256_add_epi16(qh, _mm256_srli_epi16(ql, 15)));
    // (v + 128) >> 8 of the unsigned value (at most 256, saturated by the pack).
    const __m256i byte = _mm256_avg_epu16(_mm256_srli_epi16(v, 7), _mm256_setzero_si256());
    const __m256i residual = _mm256_and_si256(v, _mm256_set1_epi16(255));
    const __m256i out = _mm256_permute4x64_epi64(_mm256_packus_epi16(byte, residual), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.frameOut + 2 * j), _mm256_castsi256_si128(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.resOut + 2 * j), _mm256_extracti128_si256(out, 1));
}

ZUL_PLIX_TARGET_AVX2 int32_t run(const ChromaWideRow& row, int32_t j, int32_t last, const RowTurn* turn) {
    Constants k;
    k.tolC = _mm256_set1_epi16(row.tolChroma);
    k.tolL = _mm256_set1_epi32(row.tolLuma);
    k.ones = _mm256_set1_epi32(-1);
    k.table = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(row.reciprocal)));
    for (; j <= last; j += 8) {
        beforeGroup(turn, j + 8);
        group(row, k, j);
        afterGroup(turn, j + 8);
    }
    return j;
}

}  // namespace

int32_t chromaWideRun(const ChromaWideRow& row, int32_t j, int32_t last, const RowTurn* turn) {
    return run(row, j, last, turn);
}

#endif

}  // namespace denoise
}  // namespace zul_plix
