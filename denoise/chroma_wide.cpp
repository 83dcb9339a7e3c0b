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
//
// Where the tolerances are at least 1, two groups (16 pairs) go in one step in
// byte lanes as loaded, a pair per 16-bit lane: a sample is near when its
// bytes lie between saturated bounds, and the sums of the two components come
// out of whole-word and high-byte totals (see twoGroups).
#include "denoise/wide_bodies.h"

#include "hdrutil/prefetch.h"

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

// v of one component of 8 or 16 pairs from its sums s1 and s0 (16-bit lanes)
// and the reciprocals rn (see the top of the file).
ZUL_PLIX_TARGET_AVX2 inline __m256i pairValue(__m256i s1, __m256i s0, __m256i rn) {
    const __m256i pl = _mm256_mullo_epi16(s1, rn), ph = _mm256_mulhi_epu16(s1, rn);
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i hi = _mm256_add_epi16(_mm256_or_si256(_mm256_slli_epi16(ph, 9), _mm256_srli_epi16(pl, 7)),
                                        _mm256_and_si256(_mm256_srli_epi16(pl, 6), one));
    const __m256i twice = _mm256_add_epi16(s0, s0);
    const __m256i ql = _mm256_mullo_epi16(twice, rn);
    // The signed high half, mended where the reciprocal has its top bit set.
    const __m256i qh = _mm256_add_epi16(_mm256_mulhi_epi16(twice, rn),
                                        _mm256_and_si256(twice, _mm256_srai_epi16(rn, 15)));
    return _mm256_add_epi16(hi, _mm256_add_epi16(qh, _mm256_srli_epi16(ql, 15)));
}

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
    const __m256i v = pairValue(s1, s0, rn);
    // (v + 128) >> 8 of the unsigned value (at most 256, saturated by the pack).
    const __m256i byte = _mm256_avg_epu16(_mm256_srli_epi16(v, 7), _mm256_setzero_si256());
    const __m256i residual = _mm256_and_si256(v, _mm256_set1_epi16(255));
    const __m256i out = _mm256_permute4x64_epi64(_mm256_packus_epi16(byte, residual), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.frameOut + 2 * j), _mm256_castsi256_si128(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.resOut + 2 * j), _mm256_extracti128_si256(out, 1));
}

ZUL_PLIX_TARGET_AVX2 inline __m256i load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The sums of two groups (16 pairs) kept in byte lanes as loaded: a 16-bit
// lane holds a pair, component 0 in its low byte and component 1 in its high
// byte. Each sum is a 16-bit total of the whole words (wrapping) and a total
// of the high bytes; the low bytes' total is then the first less 256 times the
// second, exact as it lies below 2^16. The residual bytes are taken with
// their sign bit flipped (value + 128, unsigned), so 128 for every sample
// added comes off at the end.
struct PairSums {
    __m256i frameWords, frameHigh, resWords, resHigh;
};

ZUL_PLIX_TARGET_AVX2 inline void addSample(PairSums& s, __m256i b, __m256i r) {
    s.frameWords = _mm256_add_epi16(s.frameWords, b);
    s.frameHigh = _mm256_add_epi16(s.frameHigh, _mm256_srli_epi16(b, 8));
    s.resWords = _mm256_add_epi16(s.resWords, r);
    s.resHigh = _mm256_add_epi16(s.resHigh, _mm256_srli_epi16(r, 8));
}

// The sums stay in registers from one sample to the next: without this the
// compiler reorders the additions into a tree whose terms it keeps on the
// stack (an empty statement that takes and gives the registers; no code).
ZUL_PLIX_TARGET_AVX2 inline void keepInRegisters(PairSums& s, __m256i& n) {
    __asm__("" : "+x"(s.frameWords), "+x"(s.frameHigh), "+x"(s.resWords), "+x"(s.resHigh), "+x"(n));
}


// The distant samples' bytes of the first pair of a run: frame, residual and
// luma rows at the pair's offset; the pairs after it follow at two bytes a
// pair.
struct DistantRows {
    const uint8_t* frame[7];
    const uint8_t* res[7];
    const uint8_t* luma[7];
    int32_t deepest;  // index of the sample whose rows lie farthest down
    int32_t highest;  // and farthest up
};

// Two groups at once (pairs j to j + 15), for tolerances of at least 1 and
// distant samples outside the row written: the bytes of a group body
// each. Of everything the second group reads, only the left neighbour of its
// first pair (pair j + 7) is written by the first group: the sums take it as
// it was, and that one pair is done again afterwards from its sums with the
// new value in place of the old.
ZUL_PLIX_TARGET_AVX2 inline void twoGroups(const ChromaWideRow& row, const Constants& k, const DistantRows& far,
                                           int32_t j, ptrdiff_t step) {
    uint8_t* const fix = row.frameOut + 2 * j + 16;
    uint8_t* const fixRes = row.resOut + 2 * j + 16;
    const int32_t oldByte[2] = {fix[-2], fix[-1]};
    const int32_t oldRes[2] = {static_cast<int8_t>(fixRes[-2]), static_cast<int8_t>(fixRes[-1])};
    const __m256i zero = _mm256_setzero_si256(), flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i lowByte = _mm256_set1_epi16(255);
    const __m256i cb = load32(row.frame[0] + 2 * j);
    // A sample is near when both its chroma bytes lie in [cb - t, cb + t]
    // (t the chroma tolerance less 1) and the luma byte of the pair in
    // [L - t', L + t'], the bounds saturated: then every difference to the
    // bounds saturates to zero. The luma bounds of the odd bytes (not luma
    // of a pair) are 0 and 255, which every byte lies within.
    const __m256i cbHigh = _mm256_adds_epu8(cb, k.tolC), cbLow = _mm256_subs_epu8(cb, k.tolC);
    const __m256i lumaC = load32(row.luma[0] + 2 * j);
    const __m256i lumaHigh = _mm256_adds_epu8(lumaC, k.tolL), lumaLow = _mm256_subs_epu8(lumaC, k.tolL);
    // The rows farthest down are read here first: ask for them ahead.
    constexpr ptrdiff_t kAhead = 512;
    hdrutil::prefetchLine(far.frame[far.deepest] + step + kAhead);
    hdrutil::prefetchLine(far.res[far.deepest] + step + kAhead);
    hdrutil::prefetchLine(far.luma[far.deepest] + step + kAhead);
    // In a wavefront the row above and the rows written were last written or
    // read by other threads: take them over ahead too.
    constexpr ptrdiff_t kNear = 128;
    hdrutil::prefetchLine(row.frame[1] + 2 * j + kNear);
    hdrutil::prefetchLine(row.res[1] + 2 * j + kNear);
    hdrutil::prefetchLine(far.frame[far.highest] + step + 2 * kNear);
    hdrutil::prefetchLine(far.res[far.highest] + step + 2 * kNear);
    hdrutil::prefetchLineForWrite(row.frameOut + 2 * j + kNear);
    hdrutil::prefetchLineForWrite(row.resOut + 2 * j + kNear);
    PairSums s;
    const __m256i r0 = _mm256_xor_si256(load32(row.res[0] + 2 * j), flip);
    s.frameWords = cb;
    s.frameHigh = _mm256_srli_epi16(cb, 8);
    s.resWords = r0;
    s.resHigh = _mm256_srli_epi16(r0, 8);
    __m256i n = _mm256_set1_epi16(5);
    for (int32_t i = 0; i < 7; ++i) {
        const __m256i b = load32(far.frame[i] + step);
        const __m256i r = _mm256_xor_si256(load32(far.res[i] + step), flip);
        const __m256i l = load32(far.luma[i] + step);
        const __m256i beyond = _mm256_or_si256(
            _mm256_or_si256(_mm256_subs_epu8(b, cbHigh), _mm256_subs_epu8(cbLow, b)),
            _mm256_or_si256(_mm256_subs_epu8(l, lumaHigh), _mm256_subs_epu8(lumaLow, l)));
        const __m256i m = _mm256_cmpeq_epi16(beyond, zero);
        addSample(s, _mm256_and_si256(b, m), _mm256_and_si256(r, m));
        n = _mm256_sub_epi16(n, m);
        keepInRegisters(s, n);
    }
    // Left, right, above, below.
    const uint8_t* const adjacent[4][2] = {{row.frame[0] + 2 * j - 2, row.res[0] + 2 * j - 2},
                                           {row.frame[0] + 2 * j + 2, row.res[0] + 2 * j + 2},
                                           {row.frame[1] + 2 * j, row.res[1] + 2 * j},
                                           {row.frame[2] + 2 * j, row.res[2] + 2 * j}};
    for (const auto& a : adjacent) addSample(s, load32(a[0]), _mm256_xor_si256(load32(a[1]), flip));
    // Each component's sums; the residual sums less 128 n.
    const __m256i bias = _mm256_slli_epi16(n, 7);
    const __m256i s1[2] = {_mm256_sub_epi16(s.frameWords, _mm256_slli_epi16(s.frameHigh, 8)), s.frameHigh};
    const __m256i s0[2] = {
        _mm256_sub_epi16(_mm256_sub_epi16(s.resWords, _mm256_slli_epi16(s.resHigh, 8)), bias),
        _mm256_sub_epi16(s.resHigh, bias)};
    const __m256i index = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(n, _mm256_set1_epi16(5)),
                                                              _mm256_set1_epi16(0x0202)),
                                           _mm256_set1_epi16(0x0100));
    const __m256i rn = _mm256_shuffle_epi8(k.table, index);
    const __m256i v0 = pairValue(s1[0], s0[0], rn), v1 = pairValue(s1[1], s0[1], rn);
    // (v + 128) >> 8 of the unsigned value (at most 256, saturated by the
    // pack), the components put back side by side.
    const __m256i byte0 = _mm256_avg_epu16(_mm256_srli_epi16(v0, 7), zero);
    const __m256i byte1 = _mm256_avg_epu16(_mm256_srli_epi16(v1, 7), zero);
    const __m256i pairOrder = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2,
                                               10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(byte0, byte1), pairOrder);
    const __m256i residuals = _mm256_or_si256(_mm256_and_si256(v0, lowByte), _mm256_slli_epi16(v1, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.frameOut + 2 * j), bytes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.resOut + 2 * j), residuals);
    // Pair j + 8 (lane 8) again, with the new pair j + 7 (lane 7 of the
    // results), as the group body computes a pair.
    const int32_t newBytes = _mm256_extract_epi16(bytes, 7), newRes = _mm256_extract_epi16(residuals, 7);
    const int32_t newByte[2] = {newBytes & 255, newBytes >> 8};
    const int32_t newResidual[2] = {static_cast<int8_t>(newRes & 255), static_cast<int8_t>(newRes >> 8)};
    const int32_t sums1[2] = {static_cast<uint16_t>(_mm256_extract_epi16(s1[0], 8)),
                              static_cast<uint16_t>(_mm256_extract_epi16(s1[1], 8))};
    const int32_t sums0[2] = {static_cast<int16_t>(_mm256_extract_epi16(s0[0], 8)),
                              static_cast<int16_t>(_mm256_extract_epi16(s0[1], 8))};
    const int32_t rnFix = row.reciprocal[static_cast<int16_t>(_mm256_extract_epi16(n, 8)) - 5];
    for (int32_t c = 0; c < 2; ++c) {
        const int32_t sum1 = sums1[c] - oldByte[c] + newByte[c];
        const int32_t sum0 = sums0[c] - oldRes[c] + newResidual[c];
        const int32_t hi = (sum1 * rnFix + 64) >> 7;
        const int32_t lo = (2 * sum0 * rnFix + 32768) >> 16;
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(hi + lo) & 0xFFFFu);
        fix[c] = static_cast<uint8_t>(clampByte((v + 128) >> 8));
        fixRes[c] = static_cast<uint8_t>(static_cast<uint32_t>(v) & 255u);
    }
}

ZUL_PLIX_TARGET_AVX2 int32_t run(const ChromaWideRow& row, int32_t j, int32_t last, const RowTurn* turn) {
    Constants k;
    k.tolL = _mm256_set1_epi32(row.tolLuma);
    k.ones = _mm256_set1_epi32(-1);
    k.table = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(row.reciprocal)));
    bool apart = row.tolChroma > 0 && row.tolLuma > 0;
    for (int32_t i = 3; i < 10; ++i) apart = apart && row.frame[i] != row.frame[0] && row.res[i] != row.res[0];
    if (apart) {
        // Two groups a step while the second one is still a group of the run.
        Constants two = k;
        two.tolC = _mm256_set1_epi8(static_cast<char>(row.tolChroma - 1));
        two.tolL = _mm256_set1_epi16(static_cast<int16_t>(0xFF00 | (row.tolLuma - 1)));
        DistantRows far;
        far.deepest = row.deepest - 1;
        far.highest = row.highest - 1;
        for (int32_t i = 1; i < 8; ++i) {
            const int32_t lx = 2 * j + row.dx[i];
            const int32_t at = 2 * (lx >> 1);
            far.frame[i - 1] = row.frame[2 + i] + at;
            far.res[i - 1] = row.res[2 + i] + at;
            far.luma[i - 1] = row.luma[i] + lx;
        }
        for (const int32_t first = j; j + 8 <= last; j += 16) {
            beforeGroup(turn, j + 16);
            twoGroups(row, two, far, j, 2 * static_cast<ptrdiff_t>(j - first));
            afterGroup(turn, j + 16);
        }
    }
    k.tolC = _mm256_set1_epi16(row.tolChroma);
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
