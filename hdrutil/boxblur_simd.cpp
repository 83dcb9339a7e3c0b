// Vector bodies of the box blur's line passes: 16 neighbouring lines at a
// time, one 16-bit lane per line holding its running sum. The elements that
// enter and leave the windows of 16 consecutive outputs are loaded as two
// 16 x 16 byte tiles (16 bytes of each line) and transposed in registers, so
// that each step adds one vector and subtracts one; the 16 outputs of a step
// are side by side. The window's edges, where the portable body replicates
// the first or last element, run per line in scalar code with the same
// recurrence. Sums stay in 16 bits up to radius 128 (a window of 257 bytes);
// larger radii take the portable body.
#include <cstddef>

#include "core/simd.h"
#include "hdrutil/filter_image.h"

#if ZUL_PLIX_SIMD_X86
#include <emmintrin.h>
#endif
#if ZUL_PLIX_SIMD_NEON
#include <arm_neon.h>
#endif

namespace zul_plix {
namespace hdrutil {

namespace {

constexpr int32_t kLanes = 16;
constexpr int32_t kMaxRadius = 128;
constexpr uint32_t kHalf = uint32_t{1} << 23;

// Outputs [j, end) of one line from the window sum at j, every element index
// clamped to the line; returns the sum at end.
uint32_t scalarRun(uint8_t* out, ptrdiff_t outStep, const uint8_t* in, int32_t n, int32_t r, uint32_t k, int32_t j,
                   int32_t end, uint32_t sum) {
    for (; j < end; ++j) {
        out[j * outStep] = static_cast<uint8_t>((k * sum + kHalf) >> 24);
        sum += in[j + r + 1 < n ? j + r + 1 : n - 1];
        sum -= in[j - r > 0 ? j - r : 0];
    }
    return sum;
}

// The window sum at element 0.
uint32_t firstSum(const uint8_t* in, int32_t n, int32_t r) {
    uint32_t sum = static_cast<uint32_t>(r) * in[0];
    for (int32_t j = 0; j <= r; ++j) sum += in[j < n ? j : n - 1];
    return sum;
}

// Transposes 16 rows of 16 bytes: four rounds of interleaving row i with
// row i + 8 (each round rotates the four row bits and four column bits of a
// byte's position by one).
template <class V>
inline void transpose(typename V::U8* x) {
    for (int32_t round = 0; round < 4; ++round) {
        typename V::U8 y[kLanes];
        for (int32_t i = 0; i < 8; ++i) V::zip(x[i], x[i + 8], &y[2 * i], &y[2 * i + 1]);
        for (int32_t i = 0; i < kLanes; ++i) x[i] = y[i];
    }
}

// Transposed elements of the 16 lines of a group, element e in slot
// e mod size: enough to hold every element from the oldest one a window still
// leaves to the newest one entering.
constexpr int32_t kRingSlots = 512;
static_assert(kRingSlots >= 2 * kMaxRadius + 33, "ring too small for the largest radius");

constexpr int32_t kPrefetchAhead = 256;

template <class V>
inline void transposeInto(uint8_t* ring, int32_t mask, const uint8_t* base, ptrdiff_t inLineStep, int32_t e) {
    typename V::U8 tile[kLanes];
    for (int32_t t = 0; t < kLanes; ++t) {
        const uint8_t* p = base + t * inLineStep + e;
        // Sixteen streams are more than the hardware prefetcher follows.
        __builtin_prefetch(p + kPrefetchAhead);
        tile[t] = V::load(p);
    }
    transpose<V>(tile);
    for (int32_t t = 0; t < kLanes; ++t) V::store(ring + ((e + t) & mask) * kLanes, tile[t]);
}

template <class V>
int32_t lines(uint8_t* out, ptrdiff_t outStep, const uint8_t* in, ptrdiff_t inLineStep, int32_t n, int32_t r,
              uint32_t k, int32_t line, int32_t endLine) {
    // Outputs [r, vectorEnd) in whole steps of 16: the leaving elements
    // j - r from 0 on, the entering ones j + r + 1 up to n - 1.
    const int32_t steps = (n - 2 * r - 1) / kLanes;
    const int32_t vectorEnd = r + steps * kLanes;
    int32_t slots = 64;
    while (slots < 2 * r + 33) slots *= 2;
    const int32_t mask = slots - 1;
    alignas(16) uint8_t ring[kRingSlots * kLanes];
    for (; line + kLanes <= endLine; line += kLanes) {
        uint8_t* o = out + line;
        const uint8_t* base = in + line * inLineStep;
        alignas(16) uint16_t sums[kLanes];
        for (int32_t t = 0; t < kLanes; ++t) {
            const uint8_t* a = base + t * inLineStep;
            sums[t] = static_cast<uint16_t>(scalarRun(o + t, outStep, a, n, r, k, 0, r, firstSum(a, n, r)));
        }
        if (steps > 0) {
            // Elements 0 .. 2r, the first that the windows leave (16 at a
            // time; the last tile ends at most at element 2r + 16 < n).
            for (int32_t e = 0; e <= 2 * r; e += kLanes) transposeInto<V>(ring, mask, base, inLineStep, e);
        }
        typename V::Sums s = V::loadSums(sums);
        const typename V::K kv = V::factor(k);
        for (int32_t j0 = r; j0 < vectorEnd; j0 += kLanes) {
            transposeInto<V>(ring, mask, base, inLineStep, j0 + r + 1);
            for (int32_t t = 0; t < kLanes; ++t) {
                V::store(o + (j0 + t) * outStep, V::value(s, kv));
                s = V::step(s, V::load(ring + ((j0 + r + 1 + t) & mask) * kLanes),
                            V::load(ring + ((j0 - r + t) & mask) * kLanes));
            }
        }
        V::storeSums(s, sums);
        for (int32_t t = 0; t < kLanes; ++t)
            scalarRun(o + t, outStep, base + t * inLineStep, n, r, k, vectorEnd, n, sums[t]);
    }
    return line;
}

#if ZUL_PLIX_SIMD_X86
struct Sse2 {
    using U8 = __m128i;
    using K = __m128i;
    struct Sums {
        __m128i lo, hi;
    };
    static U8 load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, U8 v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static void zip(U8 a, U8 b, U8* lo, U8* hi) {
        *lo = _mm_unpacklo_epi8(a, b);
        *hi = _mm_unpackhi_epi8(a, b);
    }
    static Sums loadSums(const uint16_t* p) {
        return {_mm_load_si128(reinterpret_cast<const __m128i*>(p)),
                _mm_load_si128(reinterpret_cast<const __m128i*>(p + 8))};
    }
    static void storeSums(Sums s, uint16_t* p) {
        _mm_store_si128(reinterpret_cast<__m128i*>(p), s.lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 8), s.hi);
    }
    static K factor(uint32_t k) { return _mm_set1_epi32(static_cast<int32_t>(k)); }
    static Sums step(Sums s, U8 enter, U8 leave) {
        const __m128i zero = _mm_setzero_si128();
        s.lo = _mm_sub_epi16(_mm_add_epi16(s.lo, _mm_unpacklo_epi8(enter, zero)), _mm_unpacklo_epi8(leave, zero));
        s.hi = _mm_sub_epi16(_mm_add_epi16(s.hi, _mm_unpackhi_epi8(enter, zero)), _mm_unpackhi_epi8(leave, zero));
        return s;
    }
    // (k * sum + 2^23) >> 24 of four 32-bit lanes; each product is below 2^32.
    static __m128i scaled4(__m128i v, __m128i k) {
        const __m128i half = _mm_set1_epi64x(static_cast<int64_t>(kHalf));
        const __m128i even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(v, k), half), 24);
        const __m128i odd = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), k), half), 24);
        return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    }
    static U8 value(Sums s, K k) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i a = _mm_packs_epi32(scaled4(_mm_unpacklo_epi16(s.lo, zero), k),
                                          scaled4(_mm_unpackhi_epi16(s.lo, zero), k));
        const __m128i b = _mm_packs_epi32(scaled4(_mm_unpacklo_epi16(s.hi, zero), k),
                                          scaled4(_mm_unpackhi_epi16(s.hi, zero), k));
        return _mm_packus_epi16(a, b);
    }
};
#endif

#if ZUL_PLIX_SIMD_NEON
struct Neon {
    using U8 = uint8x16_t;
    using K = uint32_t;
    struct Sums {
        uint16x8_t lo, hi;
    };
    static U8 load(const uint8_t* p) { return vld1q_u8(p); }
    static void store(uint8_t* p, U8 v) { vst1q_u8(p, v); }
    static void zip(U8 a, U8 b, U8* lo, U8* hi) {
        const uint8x16x2_t z = vzipq_u8(a, b);
        *lo = z.val[0];
        *hi = z.val[1];
    }
    static Sums loadSums(const uint16_t* p) { return {vld1q_u16(p), vld1q_u16(p + 8)}; }
    static void storeSums(Sums s, uint16_t* p) {
        vst1q_u16(p, s.lo);
        vst1q_u16(p + 8, s.hi);
    }
    static K factor(uint32_t k) { return k; }
    static Sums step(Sums s, U8 enter, U8 leave) {
        s.lo = vsubw_u8(vaddw_u8(s.lo, vget_low_u8(enter)), vget_low_u8(leave));
        s.hi = vsubw_u8(vaddw_u8(s.hi, vget_high_u8(enter)), vget_high_u8(leave));
        return s;
    }
    static uint16x4_t scaled4(uint16x4_t v, uint32_t k) {
        return vmovn_u32(vshrq_n_u32(vaddq_u32(vmulq_n_u32(vmovl_u16(v), k), vdupq_n_u32(kHalf)), 24));
    }
    static uint8x8_t scaled8(uint16x8_t v, uint32_t k) {
        return vmovn_u16(vcombine_u16(scaled4(vget_low_u16(v), k), scaled4(vget_high_u16(v), k)));
    }
    static U8 value(Sums s, K k) { return vcombine_u8(scaled8(s.lo, k), scaled8(s.hi, k)); }
};
#endif

}  // namespace

int32_t boxblurLinesVector(uint8_t* out, int32_t outLineStep, int32_t outStep, const uint8_t* in, int32_t inStep,
                           int32_t inLineStep, int32_t n, int32_t r, uint32_t k, int32_t firstLine, int32_t endLine) {
    if (outLineStep != 1 || inStep != 1 || r < 0 || r > kMaxRadius || n < 2 * r + 1) return firstLine;
#if ZUL_PLIX_SIMD_X86
    if (simd::useSse2()) return lines<Sse2>(out, outStep, in, inLineStep, n, r, k, firstLine, endLine);
#endif
#if ZUL_PLIX_SIMD_NEON
    if (simd::useNeon()) return lines<Neon>(out, outStep, in, inLineStep, n, r, k, firstLine, endLine);
#endif
    (void)out, (void)outStep, (void)in, (void)inLineStep, (void)k, (void)endLine;
    return firstLine;
}

}  // namespace hdrutil
}  // namespace zul_plix
