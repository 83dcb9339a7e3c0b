// The block weights of eight inner cells at a time for the cell sizes whose
// reciprocal is exact (2, 4 and 8), on 16-bit lanes of SSE2 or NEON.
#include "kernels/cell_walk.h"

#include "core/simd.h"

namespace zul_plix {

namespace {

// Eight 16-bit lanes, with the compiler's vector operators.
typedef uint16_t Lanes16 __attribute__((vector_size(16)));

#if ZUL_PLIX_SIMD_X86
inline Lanes16 widen8(const uint8_t* p) {
    return (Lanes16)_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
// Eight cells' weights, block j of every cell in w[j], stored cell by cell.
template <int32_t kBlocks>
inline void storeByCell(uint16_t* out, const Lanes16 (&w)[kBlocks]) {
    __m128i* o = reinterpret_cast<__m128i*>(out);
    if constexpr (kBlocks == 1) {
        _mm_storeu_si128(o, (__m128i)w[0]);
    } else if constexpr (kBlocks == 2) {
        _mm_storeu_si128(o, _mm_unpacklo_epi16((__m128i)w[0], (__m128i)w[1]));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16((__m128i)w[0], (__m128i)w[1]));
    } else {
        const __m128i lo01 = _mm_unpacklo_epi16((__m128i)w[0], (__m128i)w[1]);
        const __m128i lo23 = _mm_unpacklo_epi16((__m128i)w[2], (__m128i)w[3]);
        const __m128i hi01 = _mm_unpackhi_epi16((__m128i)w[0], (__m128i)w[1]);
        const __m128i hi23 = _mm_unpackhi_epi16((__m128i)w[2], (__m128i)w[3]);
        _mm_storeu_si128(o, _mm_unpacklo_epi32(lo01, lo23));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(lo01, lo23));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(hi01, hi23));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(hi01, hi23));
    }
}
#endif

#if ZUL_PLIX_SIMD_NEON
inline Lanes16 widen8(const uint8_t* p) { return (Lanes16)vmovl_u8(vld1_u8(p)); }
template <int32_t kBlocks>
inline void storeByCell(uint16_t* out, const Lanes16 (&w)[kBlocks]) {
    if constexpr (kBlocks == 1) {
        vst1q_u16(out, (uint16x8_t)w[0]);
    } else if constexpr (kBlocks == 2) {
        vst2q_u16(out, uint16x8x2_t{{(uint16x8_t)w[0], (uint16x8_t)w[1]}});
    } else {
        vst4q_u16(out, uint16x8x4_t{{(uint16x8_t)w[0], (uint16x8_t)w[1], (uint16x8_t)w[2], (uint16x8_t)w[3]}});
    }
}
#endif

#if ZUL_PLIX_SIMD_X86 || ZUL_PLIX_SIMD_NEON
// The weights of eight cells a step, the blocks of a cell in turn: all
// numerators lie in 0 .. 2^16 - 1, so lanes that wrap on the way end exact.
template <int32_t kLog2>
int32_t cellWeightsOn(const uint8_t* upper, const uint8_t* lower, int32_t cells, int32_t v, uint16_t* out) {
    constexpr int32_t kBlocks = (1 << kLog2) / 2;
    const uint16_t half = 1 << (2 * kLog2 - 1), vv = static_cast<uint16_t>(v);
    int32_t i = 0;
    for (; i + 8 <= cells; i += 8, out += 8 * kBlocks) {
        const Lanes16 a = widen8(upper + i), b = widen8(upper + i + 1);
        const Lanes16 c = widen8(lower + i), d = widen8(lower + i + 1);
        const Lanes16 cross = (a - b) + (d - c);
        // acc = S²a + S v (c - a) + S²/2 + u (S (b - a) + v cross).
        const Lanes16 p = (a << (2 * kLog2)) + ((vv * (c - a)) << kLog2) + half;
        const Lanes16 q = ((b - a) << kLog2) + vv * cross;
        // Cells of 255 throughout take 256: their all-ones lanes subtracted.
        const Lanes16 full = (Lanes16)((a == 255) & (b == 255) & (c == 255) & (d == 255));
        Lanes16 w[kBlocks];
        for (int32_t j = 0; j < kBlocks; ++j)
            w[j] = ((p + q * static_cast<uint16_t>(2 * j + 1)) >> (2 * kLog2)) - full;
        storeByCell(out, w);
    }
    return i;
}

int32_t cellWeightsOf(const uint8_t* upper, const uint8_t* lower, int32_t cells, int32_t log2Cell, int32_t v,
                      uint16_t* weights) {
    switch (log2Cell) {
        case 1: return cellWeightsOn<1>(upper, lower, cells, v, weights);
        case 2: return cellWeightsOn<2>(upper, lower, cells, v, weights);
        case 3: return cellWeightsOn<3>(upper, lower, cells, v, weights);
        default: return 0;
    }
}
#endif

}  // namespace

CellWeightsFn cellWeightsVector() {
#if ZUL_PLIX_SIMD_X86
    if (simd::useSse2()) return cellWeightsOf;
#endif
#if ZUL_PLIX_SIMD_NEON
    if (simd::useNeon()) return cellWeightsOf;
#endif
    return nullptr;
}

}  // namespace zul_plix
