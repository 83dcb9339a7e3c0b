// Vector bodies of the Sobel edge map's interior columns in 16-bit lanes:
// the gradients, the rounded quarter magnitudes, the 15-bit fixed-point
// strength as pairs of 16-bit products summed into 32-bit lanes. SSE2 reads
// the caller's table one column at a time; AVX2 (32 columns per step, by
// byte shuffles) and NEON (8 columns per step, by 4-register look-ups) read
// it in vectors.
#include "core/simd.h"
#include "hdrutil/sobel.h"


namespace zul_plix {
namespace hdrutil {

namespace {
constexpr int32_t kLanes = 16;
constexpr int16_t kLargerWeight = 16626;
constexpr int16_t kSumWeight = 13990;

inline void lookUp(uint8_t* out, const uint16_t* s, const uint8_t* table) {
    for (int32_t k = 0; k < kLanes; ++k) out[k] = table[s[k]];
}
}  // namespace

#if ZUL_PLIX_SIMD_X86

namespace {
// Strengths of 8 columns from their gradients (SSE2).
inline __m128i strength8(__m128i gx, __m128i gy) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    const __m128i ax = _mm_max_epi16(gx, _mm_sub_epi16(zero, gx));
    const __m128i ay = _mm_max_epi16(gy, _mm_sub_epi16(zero, gy));
    const __m128i a = _mm_srli_epi16(_mm_add_epi16(ax, two), 2);
    const __m128i b = _mm_srli_epi16(_mm_add_epi16(ay, two), 2);
    const __m128i larger = _mm_max_epi16(a, b);
    const __m128i sum = _mm_add_epi16(a, b);
    const __m128i weights = _mm_set_epi16(kSumWeight, kLargerWeight, kSumWeight, kLargerWeight, kSumWeight,
                                          kLargerWeight, kSumWeight, kLargerWeight);
    const __m128i half = _mm_set1_epi32(16384);
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(larger, sum), weights), half), 15);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(larger, sum), weights), half), 15);
    return _mm_min_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi16(kEdgeMapMaxStrength));
}

// Gradients of 8 columns from the widened rows at x - 1, x and x + 1.
inline void gradients8(__m128i ul, __m128i uc, __m128i ur, __m128i ml, __m128i mr, __m128i dl, __m128i dc,
                       __m128i dr, __m128i* gx, __m128i* gy) {
    const __m128i right = _mm_add_epi16(_mm_add_epi16(ur, dr), _mm_add_epi16(mr, mr));
    const __m128i left = _mm_add_epi16(_mm_add_epi16(ul, dl), _mm_add_epi16(ml, ml));
    const __m128i down = _mm_add_epi16(_mm_add_epi16(dl, dr), _mm_add_epi16(dc, dc));
    const __m128i up = _mm_add_epi16(_mm_add_epi16(ul, ur), _mm_add_epi16(uc, uc));
    *gx = _mm_sub_epi16(right, left);
    *gy = _mm_sub_epi16(down, up);
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
}  // namespace

int32_t sobelColumnsSse2(const uint8_t* u, const uint8_t* m, const uint8_t* d, uint8_t* out, int32_t w,
                         const uint8_t* table) {
    const __m128i zero = _mm_setzero_si128();
    alignas(16) uint16_t s[kLanes];
    int32_t x = 1;
    for (; x + kLanes + 1 <= w; x += kLanes) {
        const __m128i rows[8] = {load16(u + x - 1), load16(u + x),     load16(u + x + 1), load16(m + x - 1),
                                 load16(m + x + 1), load16(d + x - 1), load16(d + x),     load16(d + x + 1)};
        for (int32_t half = 0; half < 2; ++half) {
            __m128i v[8];
            for (int32_t k = 0; k < 8; ++k)
                v[k] = half == 0 ? _mm_unpacklo_epi8(rows[k], zero) : _mm_unpackhi_epi8(rows[k], zero);
            __m128i gx, gy;
            gradients8(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], &gx, &gy);
            _mm_store_si128(reinterpret_cast<__m128i*>(s + 8 * half), strength8(gx, gy));
        }
        lookUp(out + x, s, table);
    }
    return x;
}

ZUL_PLIX_AVX2_REGION_BEGIN
namespace {
constexpr int32_t kWideLanes = 32;

// The caller's table in registers for byte look-ups of 32 strengths at a
// time. Entries 0 to 255 are 16 rows of 16: a shuffle reads one entry of
// every row at the strength's low four bits, and the strength's bits 4 to 7
// choose among the 16 results. The entries above 255 are three rows read
// only when a strength needs them: 256 to 271, 272 to 287 and 278 to 293
// (the last overlaps the one before it so that no read leaves the table).
// flatTail: every entry above 255 equals entry 255, so that a strength
// saturated to 255 reads the right entry and the three rows are never read.
// sums: every entry up to 255 is, modulo 256, the entry at the strength's low
// four bits (low) plus one of 16 row offsets chosen by its high four bits
// (high): a table that grows by the same steps in every row of 16, such as
// one proportional to the strength, is read by two shuffles.
struct WideTable {
    __m256i rows[16];
    __m256i top[3];
    __m256i low, high;
    bool flatTail;
    bool sums;
};

inline __m256i row16(const uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline void prepare(const uint8_t* table, WideTable* t) {
    for (int32_t k = 0; k < 16; ++k) t->rows[k] = row16(table + 16 * k);
    t->top[0] = row16(table + 256);
    t->top[1] = row16(table + 272);
    t->top[2] = row16(table + kEdgeMapTableEntries - 16);
    bool flat = true;
    for (int32_t k = 256; k < kEdgeMapTableEntries; ++k) flat = flat && table[k] == table[255];
    t->flatTail = flat;
    alignas(16) uint8_t offsets[16];
    bool sums = true;
    for (int32_t k = 0; k < 16; ++k) {
        offsets[k] = static_cast<uint8_t>(table[16 * k] - table[0]);
        for (int32_t j = 0; j < 16; ++j)
            sums = sums && table[16 * k + j] == static_cast<uint8_t>(offsets[k] + table[j]);
    }
    t->sums = sums;
    t->low = row16(table);
    t->high = row16(offsets);
}

// Entries of a table of the sums form at the bytes b (strengths, 255 for
// every strength above it).
inline __m256i sumsLookUp(const WideTable& t, __m256i b) {
    const __m256i nibble = _mm256_set1_epi8(15);
    const __m256i rowOffset = _mm256_shuffle_epi8(t.high, _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble));
    return _mm256_add_epi8(_mm256_shuffle_epi8(t.low, _mm256_and_si256(b, nibble)), rowOffset);
}

// One half of the table, rows 8h to 8h + 7, at the bytes i: a shuffle gives 0
// where a byte's top bit is set, so only the strengths of the half (i holds
// them with the top bit clear) read entries; the others get 0. m4, m5 and m6
// hold the strength's bits 4, 5 and 6 in each byte's top bit.
// A quarter, rows 4q to 4q + 3, alike, where the strengths' bit 6 is known.
inline __m256i quarterLookUp(const __m256i* rows, __m256i i, __m256i m4, __m256i m5) {
    const __m256i p0 = _mm256_blendv_epi8(_mm256_shuffle_epi8(rows[0], i), _mm256_shuffle_epi8(rows[1], i), m4);
    const __m256i p1 = _mm256_blendv_epi8(_mm256_shuffle_epi8(rows[2], i), _mm256_shuffle_epi8(rows[3], i), m4);
    return _mm256_blendv_epi8(p0, p1, m5);
}

inline __m256i halfLookUp(const __m256i* rows, __m256i i, __m256i m4, __m256i m5, __m256i m6) {
    return _mm256_blendv_epi8(quarterLookUp(rows, i, m4, m5), quarterLookUp(rows + 4, i, m4, m5), m6);
}

// Entries of the table at the 32 strengths in lo and hi (16-bit lanes), as
// bytes in the order of their packing: in each 128-bit half, the half's 8
// lanes of lo, then its 8 lanes of hi.
// Sums: the table is of the sums form (checked in prepare).
template <bool Sums>
inline __m256i lookUp32(const WideTable& t, __m256i lo, __m256i hi) {
    // The strengths as bytes, 255 for every strength above it.
    const __m256i b = _mm256_packus_epi16(lo, hi);
    __m256i r;
    if (Sums) {
        r = sumsLookUp(t, b);
    } else {
        // Bits 6, 5 and 4 moved to the top of each byte by byte additions.
        const __m256i m6 = _mm256_add_epi8(b, b);
        const __m256i m5 = _mm256_add_epi8(m6, m6);
        const __m256i m4 = _mm256_add_epi8(m5, m5);
        // Smooth parts of a picture have only small strengths: blocks of 32
        // below 64 or 128 (which the walk down a strip meets in runs) read
        // only the rows they need.
        if (_mm256_testz_si256(b, _mm256_set1_epi8(-64))) {
            r = quarterLookUp(t.rows, b, m4, m5);
        } else if (_mm256_testz_si256(b, _mm256_set1_epi8(-128))) {
            r = halfLookUp(t.rows, b, m4, m5, m6);
        } else {
            r = _mm256_or_si256(halfLookUp(t.rows, b, m4, m5, m6),
                                halfLookUp(t.rows + 8, _mm256_xor_si256(b, _mm256_set1_epi8(-128)), m4, m5, m6));
        }
    }
    const __m256i over = _mm256_set1_epi16(static_cast<int16_t>(0xff00));
    if (!t.flatTail && !_mm256_testz_si256(_mm256_or_si256(lo, hi), over)) {
        // Strengths above 255: their distance from 256, at most 37 (the
        // table's last entry).
        const __m256i sixteen = _mm256_set1_epi8(16);
        const __m256i base = _mm256_set1_epi16(256);
        const __m256i e = _mm256_min_epu8(
            _mm256_packus_epi16(_mm256_subs_epu16(lo, base), _mm256_subs_epu16(hi, base)), _mm256_set1_epi8(37));
        __m256i h = _mm256_shuffle_epi8(t.top[0], e);
        h = _mm256_blendv_epi8(h, _mm256_shuffle_epi8(t.top[1], _mm256_sub_epi8(e, sixteen)),
                               _mm256_cmpgt_epi8(e, _mm256_set1_epi8(15)));
        h = _mm256_blendv_epi8(h, _mm256_shuffle_epi8(t.top[2], _mm256_sub_epi8(e, _mm256_set1_epi8(22))),
                               _mm256_cmpgt_epi8(e, _mm256_set1_epi8(31)));
        const __m256i high = _mm256_set1_epi16(255);
        const __m256i take = _mm256_packs_epi16(_mm256_cmpgt_epi16(lo, high), _mm256_cmpgt_epi16(hi, high));
        r = _mm256_blendv_epi8(r, h, take);
    }
    return r;
}

inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The larger and the smaller rounded quarter magnitude m and n of 16
// columns' gradients as 16-bit pairs, times the weights, in 32-bit lanes:
// m x 30616 + n x 13990 (the larger x 16626 plus the sum x 13990), times 4
// when Times4. lo holds the 16-bit lanes 0 to 3 of each 128-bit half, hi the
// lanes 4 to 7. The larger and the smaller are taken before the rounding,
// which keeps their order.
template <bool Times4>
inline void weighted(__m256i gx, __m256i gy, __m256i* lo, __m256i* hi) {
    const __m256i ax = _mm256_abs_epi16(gx);
    const __m256i ay = _mm256_abs_epi16(gy);
    __m256i m = _mm256_max_epi16(ax, ay);
    __m256i n = _mm256_min_epi16(ax, ay);
    if (Times4) {
        // 4 ((|g| + 2) >> 2) as |g| + 2 with the two low bits cleared.
        const __m256i two = _mm256_set1_epi16(2);
        const __m256i multipleOf4 = _mm256_set1_epi16(~3);
        m = _mm256_and_si256(_mm256_add_epi16(m, two), multipleOf4);
        n = _mm256_and_si256(_mm256_add_epi16(n, two), multipleOf4);
    } else {
        // (|g| + 2) >> 2 as the rounded high half of |g| x 2^13.
        const __m256i quarter = _mm256_set1_epi16(1 << 13);
        m = _mm256_mulhrs_epi16(m, quarter);
        n = _mm256_mulhrs_epi16(n, quarter);
    }
    const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>(
        static_cast<uint32_t>(kSumWeight) << 16 | static_cast<uint32_t>(kLargerWeight + kSumWeight)));
    *lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(m, n), weights);
    *hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(m, n), weights);
}

// Strengths of 32 columns from the gradients of the even ones (x, x + 2, ...)
// and of the odd ones, in 16-bit lanes in column order: lo the columns x to
// x + 7 and x + 16 to x + 23, hi the columns x + 8 to x + 15 and x + 24 to
// x + 31. With w = m x 30616 + n x 13990, the strength (w + 16384) >> 15 is
// ((w >> 14) + 1) >> 1: w >> 14 is the high half of 4 w's 32-bit lanes, the
// even columns' moved down beside the odd ones' in 16-bit lanes, then an
// average with 0. Two ways there, with the same bytes: 4 w from four times m
// and n costs more additions, w from m and n more multiplications and shifts
// (the shuffles of a general table's look-up compete with those).
template <bool Times4>
inline void strengths32(__m256i gxEven, __m256i gyEven, __m256i gxOdd, __m256i gyOdd, __m256i* lo, __m256i* hi) {
    __m256i evenLo, evenHi, oddLo, oddHi;
    weighted<Times4>(gxEven, gyEven, &evenLo, &evenHi);
    weighted<Times4>(gxOdd, gyOdd, &oddLo, &oddHi);
    const __m256i zero = _mm256_setzero_si256();
    if (Times4) {
        evenLo = _mm256_srli_epi32(evenLo, 16);
        evenHi = _mm256_srli_epi32(evenHi, 16);
    } else {
        evenLo = _mm256_srli_epi32(evenLo, 14);
        evenHi = _mm256_srli_epi32(evenHi, 14);
        oddLo = _mm256_slli_epi32(oddLo, 2);
        oddHi = _mm256_slli_epi32(oddHi, 2);
    }
    *lo = _mm256_avg_epu16(_mm256_blend_epi16(evenLo, oddLo, 0xaa), zero);
    *hi = _mm256_avg_epu16(_mm256_blend_epi16(evenHi, oddHi, 0xaa), zero);
}

// What one source row gives the 32 columns x to x + 31, in 16-bit lanes,
// the even columns (x, x + 2, ...) apart from the odd ones: the horizontal
// sums p[c - 1] + 2 p[c] + p[c + 1] and differences p[c + 1] - p[c - 1].
// Two loads, at x - 1 and x + 1, hold every pixel as the low or high byte
// of a 16-bit lane.
struct RowTerms {
    __m256i sumEven, sumOdd, diffEven, diffOdd;
};

inline RowTerms rowTerms(const uint8_t* p) {
    const __m256i low = _mm256_set1_epi16(0xff);
    const __m256i q = load32(p - 1);
    const __m256i r = load32(p + 1);
    const __m256i qLow = _mm256_and_si256(q, low), qHigh = _mm256_srli_epi16(q, 8);
    const __m256i rLow = _mm256_and_si256(r, low), rHigh = _mm256_srli_epi16(r, 8);
    RowTerms t;
    t.sumEven = _mm256_add_epi16(_mm256_maddubs_epi16(q, _mm256_set1_epi16(0x0201)), rLow);
    t.sumOdd = _mm256_add_epi16(_mm256_maddubs_epi16(r, _mm256_set1_epi16(0x0102)), qHigh);
    t.diffEven = _mm256_sub_epi16(rLow, qLow);
    t.diffOdd = _mm256_sub_epi16(rHigh, qHigh);
    return t;
}

// How far ahead of a strip its rows are fetched into the cache: the strips
// two to five to the right meet them (a strip's rows are otherwise first
// touched by its jumps from one row to the next, which the processor does not
// see coming).
constexpr int32_t kAhead = 128;

// Columns x to x + 31 of the rows [begin, end), walking down: each source
// row's terms serve the three output rows around it. gy is the sum below
// minus the sum above; gx the differences of the three rows weighted 1, 2,
// 1, kept as the running sums of neighbouring rows' differences.
template <bool Sums>
void strip(uint8_t* out, intptr_t outPitch, const uint8_t* in, intptr_t inPitch, int32_t h, int32_t begin,
           int32_t end, const WideTable& t) {
    auto source = [&](int32_t y) { return in + (y < 0 ? 0 : y >= h ? h - 1 : y) * inPitch; };
    const RowTerms above = rowTerms(source(begin - 1));
    RowTerms centre = rowTerms(source(begin));
    __m256i sumAboveEven = above.sumEven, sumAboveOdd = above.sumOdd;
    __m256i pairEven = _mm256_add_epi16(above.diffEven, centre.diffEven);
    __m256i pairOdd = _mm256_add_epi16(above.diffOdd, centre.diffOdd);
    // Rows below the image repeat its last row.
    const uint8_t* next = source(begin + 1);
    const uint8_t* last = source(h - 1);
    out += begin * outPitch;
    for (int32_t y = begin; y < end; ++y, out += outPitch) {
        const RowTerms below = rowTerms(next);
        _mm_prefetch(reinterpret_cast<const char*>(next + kAhead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(out + kAhead), _MM_HINT_T0);
        next = next == last ? next : next + inPitch;
        const __m256i nextEven = _mm256_add_epi16(centre.diffEven, below.diffEven);
        const __m256i nextOdd = _mm256_add_epi16(centre.diffOdd, below.diffOdd);
        __m256i lo, hi;
        strengths32<!Sums>(_mm256_add_epi16(pairEven, nextEven), _mm256_sub_epi16(below.sumEven, sumAboveEven),
                    _mm256_add_epi16(pairOdd, nextOdd), _mm256_sub_epi16(below.sumOdd, sumAboveOdd), &lo, &hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lookUp32<Sums>(t, lo, hi));
        sumAboveEven = centre.sumEven;
        sumAboveOdd = centre.sumOdd;
        centre = below;
        pairEven = nextEven;
        pairOdd = nextOdd;
    }
}

// Rows walked per strip before the next strip: the source rows they read
// stay in the cache for the strip beside.
constexpr int32_t kBandRows = 32;

int32_t rowsAvx2(Image* dst, const Image* src, int32_t begin, int32_t end, const uint8_t* table) {
    const int32_t w = dst->width;
    const int32_t h = dst->height;
    // The strip's right neighbours must lie inside the row.
    if (w < kWideLanes + 2) return 1;
    WideTable t;
    prepare(table, &t);
    const auto column = t.sums ? strip<true> : strip<false>;
    for (int32_t top = begin; top < end; top += kBandRows) {
        const int32_t bottom = end - top > kBandRows ? top + kBandRows : end;
        int32_t x = 1;
        for (; x + kWideLanes + 1 <= w; x += kWideLanes)
            column(dst->plane0 + x, dst->pitch0, src->plane0 + x, src->pitch0, h, top, bottom, t);
        // The columns left over: one more strip ending at the last interior
        // column, over some columns already written (the same bytes again).
        if (x < w - 1) {
            x = w - 1 - kWideLanes;
            column(dst->plane0 + x, dst->pitch0, src->plane0 + x, src->pitch0, h, top, bottom, t);
        }
    }
    return w - 1;
}
}  // namespace
ZUL_PLIX_AVX2_REGION_END

int32_t sobelRowsAvx2(Image* dst, const Image* src, int32_t begin, int32_t end, const uint8_t* table) {
    return rowsAvx2(dst, src, begin, end, table);
}

#else

int32_t sobelColumnsSse2(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, const uint8_t*) {
    return 1;
}
int32_t sobelRowsAvx2(Image*, const Image*, int32_t, int32_t, const uint8_t*) { return 1; }

#endif

#if ZUL_PLIX_SIMD_NEON

namespace {
// Strengths of 8 columns from their gradients.
inline uint16x8_t strength8(int16x8_t gx, int16x8_t gy) {
    const int16x8_t a = vreinterpretq_s16_u16(vrshrq_n_u16(vreinterpretq_u16_s16(vabsq_s16(gx)), 2));
    const int16x8_t b = vreinterpretq_s16_u16(vrshrq_n_u16(vreinterpretq_u16_s16(vabsq_s16(gy)), 2));
    const int16x8_t larger = vmaxq_s16(a, b);
    const int16x8_t sum = vaddq_s16(a, b);
    int32x4_t lo = vmull_n_s16(vget_low_s16(larger), kLargerWeight);
    lo = vmlal_n_s16(lo, vget_low_s16(sum), kSumWeight);
    int32x4_t hi = vmull_n_s16(vget_high_s16(larger), kLargerWeight);
    hi = vmlal_n_s16(hi, vget_high_s16(sum), kSumWeight);
    const int16x8_t s = vcombine_s16(vmovn_s32(vrshrq_n_s32(lo, 15)), vmovn_s32(vrshrq_n_s32(hi, 15)));
    return vreinterpretq_u16_s16(vminq_s16(s, vdupq_n_s16(kEdgeMapMaxStrength)));
}

inline int16x8_t wide(const uint8_t* p) { return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p))); }

// The caller's table as rows of 32 entries for the 4-register look-ups:
// entries 0 to 255 in 8 rows, and the entries above in two rows, 256 to 287
// and 262 to 293 (the second overlaps the first so that no read leaves the
// table; both give the same entry where they overlap).
struct NeonTable {
    uint8x8x4_t rows[8];
    uint8x8x4_t top[2];
};

inline uint8x8x4_t row32(const uint8_t* p) {
    uint8x8x4_t r;
    r.val[0] = vld1_u8(p);
    r.val[1] = vld1_u8(p + 8);
    r.val[2] = vld1_u8(p + 16);
    r.val[3] = vld1_u8(p + 24);
    return r;
}

// Entries at 8 strengths (at most the largest one). A look-up gives 0 (the
// first) or keeps the lane (the others) where the index is 32 or more, so
// each row is read with the strength minus the row's first entry: only the
// strength's own row is in range.
inline uint8x8_t lookUp8(const NeonTable& t, uint16x8_t s) {
    uint8x8_t i = vqmovn_u16(s);
    uint8x8_t r = vtbl4_u8(t.rows[0], i);
    for (int32_t k = 1; k < 8; ++k) {
        i = vsub_u8(i, vdup_n_u8(32));
        r = vtbx4_u8(r, t.rows[k], i);
    }
    // Strengths below 256 saturate to 255 here, outside both rows.
    const uint8x8_t e = vqmovn_u16(vsubq_u16(s, vdupq_n_u16(256)));
    r = vtbx4_u8(r, t.top[0], e);
    return vtbx4_u8(r, t.top[1], vsub_u8(e, vdup_n_u8(6)));
}
}  // namespace

int32_t sobelColumnsNeon(const uint8_t* u, const uint8_t* m, const uint8_t* d, uint8_t* out, int32_t w,
                         const uint8_t* table) {
    NeonTable t;
    for (int32_t k = 0; k < 8; ++k) t.rows[k] = row32(table + 32 * k);
    t.top[0] = row32(table + 256);
    t.top[1] = row32(table + kEdgeMapTableEntries - 32);
    int32_t x = 1;
    for (; x + kLanes + 1 <= w; x += kLanes) {
        for (int32_t k = 0; k < kLanes; k += 8) {
            const int32_t c = x + k;
            const int16x8_t ul = wide(u + c - 1), uc = wide(u + c), ur = wide(u + c + 1);
            const int16x8_t ml = wide(m + c - 1), mr = wide(m + c + 1);
            const int16x8_t dl = wide(d + c - 1), dc = wide(d + c), dr = wide(d + c + 1);
            const int16x8_t gx = vsubq_s16(vaddq_s16(vaddq_s16(ur, dr), vaddq_s16(mr, mr)),
                                           vaddq_s16(vaddq_s16(ul, dl), vaddq_s16(ml, ml)));
            const int16x8_t gy = vsubq_s16(vaddq_s16(vaddq_s16(dl, dr), vaddq_s16(dc, dc)),
                                           vaddq_s16(vaddq_s16(ul, ur), vaddq_s16(uc, uc)));
            vst1_u8(out + c, lookUp8(t, strength8(gx, gy)));
        }
    }
    return x;
}

#else

int32_t sobelColumnsNeon(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, const uint8_t*) {
    return 1;
}

#endif

}  // namespace hdrutil
}  // namespace zul_plix
