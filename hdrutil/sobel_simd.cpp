// Vector bodies of the Sobel edge map's interior columns, 16 columns at a
// time in 16-bit lanes: the gradients, the rounded quarter magnitudes, the
// 15-bit fixed-point strength as pairs of 16-bit products summed into 32-bit
// lanes, and the bound; the table is then read per column.
#include "core/simd.h"
#include "hdrutil/sobel.h"

#if ZUL_PLIX_SIMD_X86
#include <immintrin.h>
#endif
#if ZUL_PLIX_SIMD_NEON
#include <arm_neon.h>
#endif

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

namespace {
ZUL_PLIX_TARGET_AVX2 inline __m256i wide(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

ZUL_PLIX_TARGET_AVX2 int32_t columnsAvx2(const uint8_t* u, const uint8_t* m, const uint8_t* d, uint8_t* out,
                                         int32_t w, const uint8_t* table) {
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(kSumWeight) << 16 |
                                                                   static_cast<uint32_t>(kLargerWeight)));
    const __m256i half = _mm256_set1_epi32(16384);
    const __m256i bound = _mm256_set1_epi16(kEdgeMapMaxStrength);
    alignas(32) uint16_t s[kLanes];
    int32_t x = 1;
    for (; x + kLanes + 1 <= w; x += kLanes) {
        const __m256i ul = wide(u + x - 1), uc = wide(u + x), ur = wide(u + x + 1);
        const __m256i ml = wide(m + x - 1), mr = wide(m + x + 1);
        const __m256i dl = wide(d + x - 1), dc = wide(d + x), dr = wide(d + x + 1);
        const __m256i gx = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(ur, dr), _mm256_add_epi16(mr, mr)),
                                            _mm256_add_epi16(_mm256_add_epi16(ul, dl), _mm256_add_epi16(ml, ml)));
        const __m256i gy = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(dl, dr), _mm256_add_epi16(dc, dc)),
                                            _mm256_add_epi16(_mm256_add_epi16(ul, ur), _mm256_add_epi16(uc, uc)));
        const __m256i a = _mm256_srli_epi16(_mm256_add_epi16(_mm256_abs_epi16(gx), two), 2);
        const __m256i b = _mm256_srli_epi16(_mm256_add_epi16(_mm256_abs_epi16(gy), two), 2);
        const __m256i larger = _mm256_max_epi16(a, b);
        const __m256i sum = _mm256_add_epi16(a, b);
        // Unpacking and packing both work within 128-bit halves, so the
        // columns come back in order.
        const __m256i lo = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(larger, sum), weights), half), 15);
        const __m256i hi = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(larger, sum), weights), half), 15);
        _mm256_store_si256(reinterpret_cast<__m256i*>(s), _mm256_min_epi16(_mm256_packs_epi32(lo, hi), bound));
        lookUp(out + x, s, table);
    }
    return x;
}
}  // namespace

int32_t sobelColumnsAvx2(const uint8_t* u, const uint8_t* m, const uint8_t* d, uint8_t* out, int32_t w,
                         const uint8_t* table) {
    return columnsAvx2(u, m, d, out, w, table);
}

#else

int32_t sobelColumnsSse2(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, const uint8_t*) {
    return 1;
}
int32_t sobelColumnsAvx2(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, const uint8_t*) {
    return 1;
}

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
}  // namespace

int32_t sobelColumnsNeon(const uint8_t* u, const uint8_t* m, const uint8_t* d, uint8_t* out, int32_t w,
                         const uint8_t* table) {
    uint16_t s[kLanes];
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
            vst1q_u16(s + k, strength8(gx, gy));
        }
        lookUp(out + x, s, table);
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
