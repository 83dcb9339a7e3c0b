// Vector bodies of the luma shrink by 1, 2, 4 and 8 (and of the chroma
// shrink, whose whole 4:2:0 blocks are square blocks of half the ratio):
// eight blocks at a time, the luma samples of each source row widened to
// 16-bit lanes and added down the block's rows, summed pairwise across to one
// sum per block, and the sum rounded half up by the shift of the power-of-two block area. For these
// areas that is the portable form's reciprocal mean exactly: the reciprocal
// is then 2^31 / area with nothing left over.
#include <cstddef>

#include "core/simd.h"
#include "hdrutil/shrink_y.h"


namespace zul_plix {
namespace hdrutil {

namespace {

constexpr int32_t kBlocks = 8;

// Sums of eight consecutive blocks: the 8 x Ratio samples of each row loaded
// 8 at a time and added down the block's rows, then halved by pairwise sums
// across.
template <class V, int32_t Log, int32_t Step>
int32_t blocks(const uint8_t* top, ptrdiff_t pitch, uint8_t* d, int32_t count, const uint8_t* table) {
    constexpr int32_t kRatio = 1 << Log;
    int32_t c = 0;
    for (; c + kBlocks <= count; c += kBlocks) {
        const uint8_t* row = top + static_cast<ptrdiff_t>(c) * kRatio * Step;
        typename V::U16 v[kRatio];
        for (int32_t k = 0; k < kRatio; ++k) v[k] = V::template load<Step>(row + k * kBlocks * Step);
        for (int32_t y = 1; y < kRatio; ++y)
            for (int32_t k = 0; k < kRatio; ++k)
                v[k] = V::add(v[k], V::template load<Step>(row + y * pitch + k * kBlocks * Step));
        for (int32_t n = kRatio; n > 1; n /= 2)
            for (int32_t k = 0; k < n / 2; ++k) v[k] = V::pairs(v[2 * k], v[2 * k + 1]);
        V::template store<2 * Log>(d + c, v[0]);
        if (table != nullptr)
            for (int32_t k = 0; k < kBlocks; ++k) d[c + k] = table[d[c + k]];
    }
    return c;
}

template <class V>
int32_t blocksOf(const uint8_t* top, ptrdiff_t pitch, int32_t step, int32_t ratio, uint8_t* d, int32_t count,
                 const uint8_t* table) {
    if (step == 1) {
        if (ratio == 1) return blocks<V, 0, 1>(top, pitch, d, count, table);
        if (ratio == 2) return blocks<V, 1, 1>(top, pitch, d, count, table);
        if (ratio == 4) return blocks<V, 2, 1>(top, pitch, d, count, table);
        if (ratio == 8) return blocks<V, 3, 1>(top, pitch, d, count, table);
    } else {
        if (ratio == 1) return blocks<V, 0, 2>(top, pitch, d, count, table);
        if (ratio == 2) return blocks<V, 1, 2>(top, pitch, d, count, table);
        if (ratio == 4) return blocks<V, 2, 2>(top, pitch, d, count, table);
        if (ratio == 8) return blocks<V, 3, 2>(top, pitch, d, count, table);
    }
    return 0;
}

#if ZUL_PLIX_SIMD_X86
struct Sse2 {
    using U16 = __m128i;
    // Eight luma samples from p: 8 bytes, or the even bytes of 16.
    template <int32_t Step>
    static U16 load(const uint8_t* p) {
        if (Step == 1) return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi16(0xff));
    }
    // Sums of adjacent lanes of a, then of b (every sum below 2^15).
    static U16 pairs(U16 a, U16 b) {
        const __m128i ones = _mm_set1_epi16(1);
        return _mm_packs_epi32(_mm_madd_epi16(a, ones), _mm_madd_epi16(b, ones));
    }
    static U16 add(U16 a, U16 b) { return _mm_add_epi16(a, b); }
    static void save(uint16_t* p, U16 v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // Sixteen luma samples from p: 16 bytes, or the even bytes of 32.
    template <int32_t Step>
    static void load16(const uint8_t* p, U16* lo, U16* hi) {
        if (Step == 1) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            *lo = _mm_unpacklo_epi8(v, _mm_setzero_si128());
            *hi = _mm_unpackhi_epi8(v, _mm_setzero_si128());
        } else {
            *lo = load<2>(p);
            *hi = load<2>(p + 16);
        }
    }
    template <int32_t Shift>
    static void store(uint8_t* d, U16 s) {
        __m128i mean = s;
        if constexpr (Shift > 0) mean = _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(1 << (Shift - 1))), Shift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(mean, mean));
    }
};
#endif

#if ZUL_PLIX_SIMD_NEON
struct Neon {
    using U16 = uint16x8_t;
    template <int32_t Step>
    static U16 load(const uint8_t* p) {
        if (Step == 1) return vmovl_u8(vld1_u8(p));
        return vmovl_u8(vld2_u8(p).val[0]);
    }
    static U16 pairs(U16 a, U16 b) {
        return vcombine_u16(vpadd_u16(vget_low_u16(a), vget_high_u16(a)), vpadd_u16(vget_low_u16(b), vget_high_u16(b)));
    }
    static U16 add(U16 a, U16 b) { return vaddq_u16(a, b); }
    static void save(uint16_t* p, U16 v) { vst1q_u16(p, v); }
    template <int32_t Step>
    static void load16(const uint8_t* p, U16* lo, U16* hi) {
        *lo = load<Step>(p);
        *hi = load<Step>(p + 8 * Step);
    }
    template <int32_t Shift>
    static void store(uint8_t* d, U16 s) {
        if constexpr (Shift > 0) {
            vst1_u8(d, vrshrn_n_u16(s, Shift));
        } else {
            vst1_u8(d, vmovn_u16(s));
        }
    }
};
#endif

// The column sums of samples [x, n) one by one.
template <int32_t Step>
void columnSumsLeft(const uint8_t* top, ptrdiff_t pitch, int32_t rows, int32_t x, int32_t n, uint16_t* sums) {
    for (; x < n; ++x) {
        const uint8_t* p = top + static_cast<ptrdiff_t>(x) * Step;
        uint32_t s = 0;
        for (int32_t y = 0; y < rows; ++y, p += pitch) s += *p;
        sums[x] = static_cast<uint16_t>(s);
    }
}

// Column sums of 16 samples at a time (the remaining ones one by one).
template <class V, int32_t Step>
void columnSums(const uint8_t* top, ptrdiff_t pitch, int32_t rows, int32_t n, uint16_t* sums) {
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const uint8_t* p = top + static_cast<ptrdiff_t>(x) * Step;
        typename V::U16 lo, hi;
        V::template load16<Step>(p, &lo, &hi);
        for (int32_t y = 1; y < rows; ++y) {
            p += pitch;
            typename V::U16 a, b;
            V::template load16<Step>(p, &a, &b);
            lo = V::add(lo, a);
            hi = V::add(hi, b);
        }
        V::save(sums + x, lo);
        V::save(sums + x + 8, hi);
    }
    columnSumsLeft<Step>(top, pitch, rows, x, n, sums);
}

#if ZUL_PLIX_SIMD_X86
// 32 columns at a time in AVX2 (the rest in SSE2 and one by one).
template <int32_t Step>
ZUL_PLIX_TARGET_AVX2 void columnSumsAvx2(const uint8_t* top, ptrdiff_t pitch, int32_t rows, int32_t n,
                                         uint16_t* sums) {
    const __m256i mask = _mm256_set1_epi16(0xff);
    int32_t x = 0;
    for (; x + 32 <= n; x += 32) {
        const uint8_t* p = top + static_cast<ptrdiff_t>(x) * Step;
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int32_t y = 0; y < rows; ++y, p += pitch) {
            if (Step == 1) {
                lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
                hi = _mm256_add_epi16(
                    hi, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))));
            } else {
                lo = _mm256_add_epi16(lo, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), mask));
                hi = _mm256_add_epi16(
                    hi, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), mask));
            }
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + x), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + x + 16), hi);
    }
    columnSums<Sse2, Step>(top + static_cast<ptrdiff_t>(x) * Step, pitch, rows, n - x, sums + x);
}
#endif

template <class V>
void columnSumsOf(const uint8_t* top, ptrdiff_t pitch, int32_t step, int32_t rows, int32_t n, uint16_t* sums) {
    if (step == 1) {
        columnSums<V, 1>(top, pitch, rows, n, sums);
    } else {
        columnSums<V, 2>(top, pitch, rows, n, sums);
    }
}

}  // namespace

bool shrinkYColumnSums(const uint8_t* top, ptrdiff_t pitch, int32_t step, int32_t rows, int32_t n, uint16_t* sums) {
    if (rows > 257) return false;
#if ZUL_PLIX_SIMD_X86
    if (simd::useAvx2()) {
        if (step == 1) {
            columnSumsAvx2<1>(top, pitch, rows, n, sums);
        } else {
            columnSumsAvx2<2>(top, pitch, rows, n, sums);
        }
        return true;
    }
    if (simd::useSse2()) {
        columnSumsOf<Sse2>(top, pitch, step, rows, n, sums);
        return true;
    }
#endif
#if ZUL_PLIX_SIMD_NEON
    if (simd::useNeon()) {
        columnSumsOf<Neon>(top, pitch, step, rows, n, sums);
        return true;
    }
#endif
    (void)top, (void)pitch, (void)step, (void)rows, (void)n, (void)sums;
    return false;
}

int32_t shrinkYBlocksVector(const uint8_t* top, ptrdiff_t pitch, int32_t step, int32_t ratio, uint8_t* d,
                            int32_t count, const uint8_t* table) {
#if ZUL_PLIX_SIMD_X86
    if (simd::useSse2()) return blocksOf<Sse2>(top, pitch, step, ratio, d, count, table);
#endif
#if ZUL_PLIX_SIMD_NEON
    if (simd::useNeon()) return blocksOf<Neon>(top, pitch, step, ratio, d, count, table);
#endif
    (void)top, (void)pitch, (void)step, (void)ratio, (void)d, (void)count, (void)table;
    return 0;
}

}  // namespace hdrutil
}  // namespace zul_plix
