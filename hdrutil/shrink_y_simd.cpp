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

#if ZUL_PLIX_SIMD_X86
#include <emmintrin.h>
#endif
#if ZUL_PLIX_SIMD_NEON
#include <arm_neon.h>
#endif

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

}  // namespace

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
