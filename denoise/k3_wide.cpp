// quendra: merger-only
// The three-row luma pass with residuals, 32 pixels (four groups) at a time in
// AVX2 byte lanes.
//
// Distances and weights are bytes: |a - b| of the frame bytes by saturating
// differences, of the signed residual bytes by max - min, the weight by a
// 16-entry byte lookup. The weighted sums are pairs of samples multiplied by
// their weights and added into 16-bit lanes. The scaling is exact in 16-bit
// lanes: with P = ay * rec and Q = ar * rec (both exact from their low and
// high halves),
//   v = (256 P + Q + 2^14) >> 15 = (P >> 7) + 2 Qh + ((Ql >> 1) + 128 (P & 127) + 2^13) >> 14,
// and v lies in -128 .. 65407 (reciprocal(w) * w <= 32768), so its low 16 bits
// give the byte ((v + 128) >> 8, no clamping needed) and the residual.
//
// The groups of a run are not independent: a group reads the filtered bytes
// of the three pixels left of it (the neighbour 3 to the left in its own
// row), which the group before it wrote. Those are that group's lanes 5 to 7,
// whose own left neighbours lie inside the group: they do not depend on any
// other group. So a run is done twice: once with every left neighbour
// unfiltered, which gives lanes 5 to 7 of every group (only those twelve
// lanes are scaled), then again with lanes 0 to 2 of every group reading
// those results.
#include "denoise/wide_bodies.h"

#include "hdrutil/prefetch.h"

namespace zul_plix {
namespace denoise {

bool k3WideTables(const DeNoiseLumaContext* ctx, K3WideTables* t) {
    // Without branches, as the pass asks for it at every row it walks.
    const int32_t* w = ctx->weights;
    int32_t most = 0, bad = 0;
    for (int32_t d = 0; d < 256; ++d) {
        bad |= static_cast<int32_t>(w[d] < 0) | static_cast<int32_t>(w[d] > 3) |
               (static_cast<int32_t>(d > 15) & static_cast<int32_t>(w[d] != w[15]));
        most = maxInt(most, w[d]);
    }
    if (bad != 0) return false;
    for (int32_t n = 3; n <= 3 + 8 * most; ++n) {
        const int32_t rec = 128 * ctx->reciprocalHigh[n] + ctx->reciprocalLow[n];
        if (rec * n > 32768) return false;
    }
    for (int32_t i = 0; i < 32; ++i) {
        const int32_t n = i & 15;
        t->weight[i] = static_cast<uint8_t>(w[n]);
        for (int32_t h = 0; h < 2; ++h) {
            const int32_t rec = 128 * ctx->reciprocalHigh[16 * h + n] + ctx->reciprocalLow[16 * h + n];
            t->recLow[h][i] = static_cast<uint8_t>(rec & 255);
            t->recHigh[h][i] = static_cast<uint8_t>(rec >> 8);
        }
    }
    return true;
}

#if ZUL_PLIX_SIMD_X86

namespace {

struct Sums {
    __m256i ayLo, ayHi, arLo, arHi;  // 16-bit lanes: pixels 0-7 and 16-23, 8-15 and 24-31
    __m256i w;                       // byte lanes
};

struct Sample {
    __m256i y, r;    // frame and residual bytes
    __m256i wy, wr;  // their weights
};

ZUL_PLIX_TARGET_AVX2 inline __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

ZUL_PLIX_TARGET_AVX2 inline Sample weigh(__m256i y0, __m256i r0, __m256i y, __m256i r, __m256i table) {
    const __m256i fifteen = _mm256_set1_epi8(15);
    const __m256i dy = _mm256_or_si256(_mm256_subs_epu8(y0, y), _mm256_subs_epu8(y, y0));
    const __m256i dr = _mm256_sub_epi8(_mm256_max_epi8(r0, r), _mm256_min_epi8(r0, r));
    return Sample{y, r, _mm256_shuffle_epi8(table, _mm256_min_epu8(dy, fifteen)),
                  _mm256_shuffle_epi8(table, _mm256_min_epu8(dr, fifteen))};
}

// The neighbour (dy, dx) of the 32 pixels from x, weighed.
ZUL_PLIX_TARGET_AVX2 inline Sample neighbour(const K3WideRow& row, int32_t x, int32_t dy, int32_t dx, __m256i y0,
                                             __m256i r0, __m256i table) {
    return weigh(y0, r0, load(row.y[dy + 3] + x + dx), load(row.r[dy + 3] + x + dx), table);
}

// Adds two weighted samples to the sums.
ZUL_PLIX_TARGET_AVX2 inline void addPair(Sums& s, const Sample& a, const Sample& b) {
    s.ayLo = _mm256_add_epi16(
        s.ayLo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a.y, b.y), _mm256_unpacklo_epi8(a.wy, b.wy)));
    s.ayHi = _mm256_add_epi16(
        s.ayHi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a.y, b.y), _mm256_unpackhi_epi8(a.wy, b.wy)));
    s.arLo = _mm256_add_epi16(
        s.arLo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a.wr, b.wr), _mm256_unpacklo_epi8(a.r, b.r)));
    s.arHi = _mm256_add_epi16(
        s.arHi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a.wr, b.wr), _mm256_unpackhi_epi8(a.r, b.r)));
    s.w = _mm256_add_epi8(s.w, _mm256_add_epi8(a.wy, b.wy));
}

// v of 16 pixels (see the top of the file).
ZUL_PLIX_TARGET_AVX2 inline __m256i scale(__m256i ay, __m256i ar, __m256i rec) {
    const __m256i pl = _mm256_mullo_epi16(ay, rec), ph = _mm256_mulhi_epu16(ay, rec);
    const __m256i ql = _mm256_mullo_epi16(ar, rec), qh = _mm256_mulhi_epi16(ar, rec);
    const __m256i p7 = _mm256_or_si256(_mm256_slli_epi16(ph, 9), _mm256_srli_epi16(pl, 7));
    const __m256i low = _mm256_srli_epi16(_mm256_slli_epi16(pl, 9), 2);
    const __m256i carry = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(ql, 1), low), _mm256_set1_epi16(8192)), 14);
    return _mm256_add_epi16(p7, _mm256_add_epi16(_mm256_add_epi16(qh, qh), carry));
}

// The bytes and residuals of 32 pixels from their sums.
ZUL_PLIX_TARGET_AVX2 inline void finish(const Sums& s, const K3WideTables& t, __m256i* bytes, __m256i* residuals) {
    const __m256i upper = _mm256_cmpgt_epi8(s.w, _mm256_set1_epi8(15));
    const __m256i lowByte = _mm256_blendv_epi8(_mm256_shuffle_epi8(load(t.recLow[0]), s.w),
                                               _mm256_shuffle_epi8(load(t.recLow[1]), s.w), upper);
    const __m256i highByte = _mm256_blendv_epi8(_mm256_shuffle_epi8(load(t.recHigh[0]), s.w),
                                                _mm256_shuffle_epi8(load(t.recHigh[1]), s.w), upper);
    const __m256i vLo = scale(s.ayLo, s.arLo, _mm256_unpacklo_epi8(lowByte, highByte));
    const __m256i vHi = scale(s.ayHi, s.arHi, _mm256_unpackhi_epi8(lowByte, highByte));
    const __m256i round = _mm256_set1_epi16(128), mask = _mm256_set1_epi16(255);
    *bytes = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(vLo, round), 8),
                                 _mm256_srli_epi16(_mm256_add_epi16(vHi, round), 8));
    *residuals = _mm256_packus_epi16(_mm256_and_si256(vLo, mask), _mm256_and_si256(vHi, mask));
}

// The bytes and residuals of lanes 5 to 7 of every group (pixels 5-7, 13-15,
// 21-23 and 29-31) from their sums, the other lanes 0: the same values as
// finish gives them, with the scaling done once for the twelve pixels. The
// 16-bit lanes of the sums (ayLo: pixels 0-7 and 16-23, ayHi: 8-15 and 24-31)
// are gathered per 128-bit half as lanes 0-2 from ayLo's 5-7 and lanes 5-7
// from ayHi's 5-7.
ZUL_PLIX_TARGET_AVX2 inline void finishLate(const Sums& s, const K3WideTables& t, __m256i* bytes,
                                            __m256i* residuals) {
    const __m256i ay = _mm256_blend_epi16(_mm256_srli_si256(s.ayLo, 10), s.ayHi, 0xE0);
    const __m256i ar = _mm256_blend_epi16(_mm256_srli_si256(s.arLo, 10), s.arHi, 0xE0);
    const __m256i gather = _mm256_setr_epi8(5, 6, 7, -1, -1, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, 5, 6, 7, -1,
                                            -1, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i w = _mm256_shuffle_epi8(s.w, gather);
    const __m256i upper = _mm256_cmpgt_epi8(w, _mm256_set1_epi8(15));
    const __m256i lowByte = _mm256_blendv_epi8(_mm256_shuffle_epi8(load(t.recLow[0]), w),
                                               _mm256_shuffle_epi8(load(t.recLow[1]), w), upper);
    const __m256i highByte = _mm256_blendv_epi8(_mm256_shuffle_epi8(load(t.recHigh[0]), w),
                                                _mm256_shuffle_epi8(load(t.recHigh[1]), w), upper);
    const __m256i v = scale(ay, ar, _mm256_unpacklo_epi8(lowByte, highByte));
    // Per half: bytes of lanes 0-7, then residuals of lanes 0-7.
    const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(128)), 8),
                                               _mm256_and_si256(v, _mm256_set1_epi16(255)));
    const __m256i toBytes = _mm256_setr_epi8(-1, -1, -1, -1, -1, 0, 1, 2, -1, -1, -1, -1, -1, 5, 6, 7, -1, -1, -1, -1,
                                             -1, 0, 1, 2, -1, -1, -1, -1, -1, 5, 6, 7);
    const __m256i toResiduals = _mm256_setr_epi8(-1, -1, -1, -1, -1, 8, 9, 10, -1, -1, -1, -1, -1, 13, 14, 15, -1,
                                                 -1, -1, -1, -1, 8, 9, 10, -1, -1, -1, -1, -1, 13, 14, 15);
    *bytes = _mm256_shuffle_epi8(packed, toBytes);
    *residuals = _mm256_shuffle_epi8(packed, toResiduals);
}

// The first n bytes of v (8, 16, 24 or 32).
ZUL_PLIX_TARGET_AVX2 inline void store(uint8_t* p, __m256i v, int32_t n) {
    if (n == 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
        return;
    }
    const __m128i low = _mm256_castsi256_si128(v);
    if (n == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), low);
        return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), low);
    if (n == 24) _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(v, 1));
}

// Bytes cur[-3 .. 28]: the last three of prev, then cur.
ZUL_PLIX_TARGET_AVX2 inline __m256i shiftIn3(__m256i prev, __m256i cur) {
    return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 13);
}

// The sums stay in registers from one pair to the next: without this the
// compiler reorders the additions into a tree whose terms it keeps on the
// stack (an empty statement that takes and gives the registers; no code).
ZUL_PLIX_TARGET_AVX2 inline void keepInRegisters(Sums& s) {
    __asm__("" : "+x"(s.ayLo), "+x"(s.ayHi), "+x"(s.arLo), "+x"(s.arHi), "+x"(s.w));
}

ZUL_PLIX_TARGET_AVX2 int32_t run(const K3WideRow& rowIn, const K3WideTables& t, int32_t x, int32_t x1,
                                 const RowTurn* turn) {
    // A copy of the row pointers that the stores of the run cannot change.
    const K3WideRow row = rowIn;
    const __m256i table = load(t.weight);
    constexpr int32_t kAhead = 128;
    const __m256i zero = _mm256_setzero_si256();
    // Lanes 5 to 7 of every group.
    const __m256i late = _mm256_set1_epi64x(static_cast<int64_t>(0xFFFFFF0000000000ull));
    // The three bytes left of the run as they are now (filtered).
    alignas(32) uint8_t left[2][32] = {};
    for (int32_t i = 0; i < 3; ++i) {
        left[0][29 + i] = row.y[3][x - 3 + i];
        left[1][29 + i] = row.r[3][x - 3 + i];
    }
    __m256i prevY = load(left[0]), prevR = load(left[1]);
    for (;;) {
        // 32 pixels, or the last one to three groups of the run when the
        // 32 pixels' reads stay inside the rows (pixels x - 3 to x + 35):
        // the lanes past them are computed and not stored.
        const int32_t n = x1 - x >= 32 ? 32 : ((x1 - x) & ~7);
        if (n == 0 || (n < 32 && x + 36 > row.width)) break;
        beforeGroup(turn, x + n);
        // The rows above were written by other threads of a wavefront, and
        // so were the lines this one writes: take them over ahead.
        hdrutil::prefetchLine(row.y[0] + x + 2 * kAhead);
        hdrutil::prefetchLine(row.r[0] + x + 2 * kAhead);
        hdrutil::prefetchLineForWrite(row.yOut + x + kAhead);
        hdrutil::prefetchLineForWrite(row.rOut + x + kAhead);
        const __m256i y0 = load(row.y[3] + x), r0 = load(row.r[3] + x);
        Sums s;
        const __m256i y0Lo = _mm256_unpacklo_epi8(y0, zero), y0Hi = _mm256_unpackhi_epi8(y0, zero);
        const __m256i r0Lo = _mm256_srai_epi16(_mm256_unpacklo_epi8(r0, r0), 8);
        const __m256i r0Hi = _mm256_srai_epi16(_mm256_unpackhi_epi8(r0, r0), 8);
        s.ayLo = _mm256_add_epi16(_mm256_add_epi16(y0Lo, y0Lo), y0Lo);
        s.ayHi = _mm256_add_epi16(_mm256_add_epi16(y0Hi, y0Hi), y0Hi);
        s.arLo = _mm256_add_epi16(_mm256_add_epi16(r0Lo, r0Lo), r0Lo);
        s.arHi = _mm256_add_epi16(_mm256_add_epi16(r0Hi, r0Hi), r0Hi);
        s.w = _mm256_set1_epi8(3);
        // Every neighbour but the one left in the row: (-3, -3), (-3, 0),
        // (-3, 1), (0, 2), (2, -3), (2, 0), (2, 4).
        addPair(s, neighbour(row, x, -3, -3, y0, r0, table), neighbour(row, x, -3, 0, y0, r0, table));
        keepInRegisters(s);
        addPair(s, neighbour(row, x, -3, 1, y0, r0, table), neighbour(row, x, 0, 2, y0, r0, table));
        keepInRegisters(s);
        addPair(s, neighbour(row, x, 2, -3, y0, r0, table), neighbour(row, x, 2, 0, y0, r0, table));
        keepInRegisters(s);
        const Sample last = neighbour(row, x, 2, 4, y0, r0, table);
        // First with the unfiltered left neighbours (right for lanes 3 to 7,
        // and for the first group, whose left pixels are final already).
        Sums first = s;
        addPair(first, last, weigh(y0, r0, shiftIn3(prevY, y0), shiftIn3(prevR, r0), table));
        __m256i y1, r1;
        finishLate(first, t, &y1, &r1);
        // Then lanes 0 to 2 of every group with the filtered lanes 5 to 7 of
        // the group before.
        const __m256i ny = shiftIn3(prevY, _mm256_blendv_epi8(y0, y1, late));
        const __m256i nr = shiftIn3(prevR, _mm256_blendv_epi8(r0, r1, late));
        addPair(s, last, weigh(y0, r0, ny, nr, table));
        __m256i y2, r2;
        finish(s, t, &y2, &r2);
        store(row.yOut + x, y2, n);
        store(row.rOut + x, r2, n);
        prevY = y1;
        prevR = r1;
        x += n;
        afterGroup(turn, x);
        if (n < 32) break;
    }
    return x;
}

}  // namespace

int32_t k3WideRow(const K3WideRow& row, const K3WideTables& t, int32_t x, int32_t x1, const RowTurn* turn) {
    return run(row, t, x, x1, turn);
}

#endif

}  // namespace denoise
}  // namespace zul_plix
