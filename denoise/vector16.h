// Eight lanes of 16 bits for the group bodies of the noise filter's passes,
// with exact 16 x 16 -> 32-bit products. SSE2 on x86-64 and NEON on 32-bit
// ARM are part of every build of those targets, so the lanes are built for
// whichever the build has; whether they are used is the library's run-time
// path (core/simd.h). Without either, ZUL_PLIX_DENOISE_VECTOR is 0 and only
// the portable bodies exist.
//
// Every operation is exact integer arithmetic on its lanes; nothing here
// rounds or saturates unless its name says so.
#ifndef ZUL_PLIX_DENOISE_VECTOR16_H
#define ZUL_PLIX_DENOISE_VECTOR16_H

#include <cstdint>

#include "core/simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZUL_PLIX_DENOISE_VECTOR 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define ZUL_PLIX_DENOISE_VECTOR 1
#else
#define ZUL_PLIX_DENOISE_VECTOR 0
#endif

namespace zul_plix {
namespace denoise {

// Whether the passes use their vector group bodies: when the run-time path
// chosen for the library has the instruction set they are built for. On the
// portable path every pass runs its portable body; the bytes are the same.
inline bool vectorBodies() {
#if defined(__SSE2__)
    return simd::useSse2();
#elif defined(__ARM_NEON)
    return simd::useNeon();
#else
    return false;
#endif
}

// Weights of a table w[d], d = 0 to 255, as three steps: w[d] = (d < step[0]) +
// (d < step[1]) + (d < step[2]). Holds for every table whose entries lie in
// 0 to 3 and never rise with d (the tables the filter makes); false otherwise.
bool weightSteps(const int32_t* weights, int32_t step[3]);
// The same for a table known to hold weights[15] at every d from 15 on.
bool weightStepsFlatTail(const int32_t* weights, int32_t step[3]);

}  // namespace denoise
}  // namespace zul_plix

#if ZUL_PLIX_DENOISE_VECTOR

namespace zul_plix {
namespace denoise {
namespace vec {

#if defined(__SSE2__)

struct V16 {
    __m128i v;
};
struct V32 {
    __m128i v;
};

inline V16 splat(int16_t a) { return {_mm_set1_epi16(a)}; }
// Eight bytes widened, unsigned or signed.
inline V16 loadU8(const uint8_t* p) {
    return {_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128())};
}
inline V16 loadS8(const uint8_t* p) {
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return {_mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8)};
}
// Sixteen bytes split into the even and the odd ones, widened.
inline void loadU8x2(const uint8_t* p, V16* even, V16* odd) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    even->v = _mm_and_si128(b, _mm_set1_epi16(0xFF));
    odd->v = _mm_srli_epi16(b, 8);
}
inline void loadS8x2(const uint8_t* p, V16* even, V16* odd) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    even->v = _mm_srai_epi16(_mm_slli_epi16(b, 8), 8);
    odd->v = _mm_srai_epi16(b, 8);
}
inline V16 operator+(V16 a, V16 b) { return {_mm_add_epi16(a.v, b.v)}; }
inline V16 operator-(V16 a, V16 b) { return {_mm_sub_epi16(a.v, b.v)}; }
inline V16 operator&(V16 a, V16 b) { return {_mm_and_si128(a.v, b.v)}; }
// All ones where a < b (signed), else 0.
inline V16 lessThan(V16 a, V16 b) { return {_mm_cmplt_epi16(a.v, b.v)}; }
inline V16 absDiff(V16 a, V16 b) { return {_mm_max_epi16(_mm_sub_epi16(a.v, b.v), _mm_sub_epi16(b.v, a.v))}; }
inline V16 min(V16 a, V16 b) { return {_mm_min_epi16(a.v, b.v)}; }
inline V16 max(V16 a, V16 b) { return {_mm_max_epi16(a.v, b.v)}; }

struct Wide {
    V32 lo;  // lanes 0 to 3
    V32 hi;  // lanes 4 to 7
};
// a * b, both unsigned 16-bit.
inline Wide mulUU(V16 a, V16 b) {
    __m128i l = _mm_mullo_epi16(a.v, b.v), h = _mm_mulhi_epu16(a.v, b.v);
    return {{_mm_unpacklo_epi16(l, h)}, {_mm_unpackhi_epi16(l, h)}};
}
// a * b, a signed and b unsigned 16-bit: the signed high half is mended by a
// where b has its top bit set (b read as signed is b - 65536).
inline Wide mulSU(V16 a, V16 b) {
    __m128i l = _mm_mullo_epi16(a.v, b.v);
    __m128i h = _mm_add_epi16(_mm_mulhi_epi16(a.v, b.v), _mm_and_si128(a.v, _mm_srai_epi16(b.v, 15)));
    return {{_mm_unpacklo_epi16(l, h)}, {_mm_unpackhi_epi16(l, h)}};
}
template <int N>
inline V16 shiftRight(V16 a) {  // arithmetic (floor)
    return {_mm_srai_epi16(a.v, N)};
}
inline V32 splat32(int32_t a) { return {_mm_set1_epi32(a)}; }
inline V32 operator+(V32 a, V32 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline V32 operator&(V32 a, V32 b) { return {_mm_and_si128(a.v, b.v)}; }
template <int N>
inline V32 shiftRight(V32 a) {  // arithmetic (floor)
    return {_mm_srai_epi32(a.v, N)};
}
template <int N>
inline V32 shiftLeft(V32 a) {
    return {_mm_slli_epi32(a.v, N)};
}
// The 32-bit lanes saturated to 16 bits, signed.
inline V16 narrow(V32 lo, V32 hi) { return {_mm_packs_epi32(lo.v, hi.v)}; }
// Lanes saturated to 0 to 255, stored as 8 bytes.
inline void storeU8(uint8_t* p, V16 a) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a.v, a.v));
}
// Lanes saturated to 0 to 255, stored interleaved as 16 bytes (even, odd).
inline void storeU8x2(uint8_t* p, V16 even, V16 odd) {
    __m128i e = _mm_unpacklo_epi8(_mm_packus_epi16(even.v, even.v), _mm_setzero_si128());
    __m128i o = _mm_unpacklo_epi8(_mm_packus_epi16(odd.v, odd.v), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(e, _mm_slli_epi16(o, 8)));
}
inline void store(int16_t* p, V16 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline V16 load(const uint16_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }

#else  // NEON

struct V16 {
    int16x8_t v;
};
struct V32 {
    int32x4_t v;
};

inline V16 splat(int16_t a) { return {vdupq_n_s16(a)}; }
inline V16 loadU8(const uint8_t* p) { return {vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p)))}; }
inline V16 loadS8(const uint8_t* p) { return {vmovl_s8(vld1_s8(reinterpret_cast<const int8_t*>(p)))}; }
inline void loadU8x2(const uint8_t* p, V16* even, V16* odd) {
    uint8x8x2_t b = vld2_u8(p);
    even->v = vreinterpretq_s16_u16(vmovl_u8(b.val[0]));
    odd->v = vreinterpretq_s16_u16(vmovl_u8(b.val[1]));
}
inline void loadS8x2(const uint8_t* p, V16* even, V16* odd) {
    int8x8x2_t b = vld2_s8(reinterpret_cast<const int8_t*>(p));
    even->v = vmovl_s8(b.val[0]);
    odd->v = vmovl_s8(b.val[1]);
}
inline V16 operator+(V16 a, V16 b) { return {vaddq_s16(a.v, b.v)}; }
inline V16 operator-(V16 a, V16 b) { return {vsubq_s16(a.v, b.v)}; }
inline V16 operator&(V16 a, V16 b) { return {vandq_s16(a.v, b.v)}; }
inline V16 lessThan(V16 a, V16 b) { return {vreinterpretq_s16_u16(vcltq_s16(a.v, b.v))}; }
inline V16 absDiff(V16 a, V16 b) { return {vabdq_s16(a.v, b.v)}; }
inline V16 min(V16 a, V16 b) { return {vminq_s16(a.v, b.v)}; }
inline V16 max(V16 a, V16 b) { return {vmaxq_s16(a.v, b.v)}; }

struct Wide {
    V32 lo;
    V32 hi;
};
inline Wide mulUU(V16 a, V16 b) {
    uint16x8_t ua = vreinterpretq_u16_s16(a.v), ub = vreinterpretq_u16_s16(b.v);
    return {{vreinterpretq_s32_u32(vmull_u16(vget_low_u16(ua), vget_low_u16(ub)))},
            {vreinterpretq_s32_u32(vmull_u16(vget_high_u16(ua), vget_high_u16(ub)))}};
}
inline Wide mulSU(V16 a, V16 b) {
    uint16x8_t ub = vreinterpretq_u16_s16(b.v);
    int32x4_t bl = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(ub)));
    int32x4_t bh = vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(ub)));
    return {{vmulq_s32(vmovl_s16(vget_low_s16(a.v)), bl)}, {vmulq_s32(vmovl_s16(vget_high_s16(a.v)), bh)}};
}
template <int N>
inline V16 shiftRight(V16 a) {
    return {vshrq_n_s16(a.v, N)};
}
inline V32 splat32(int32_t a) { return {vdupq_n_s32(a)}; }
inline V32 operator+(V32 a, V32 b) { return {vaddq_s32(a.v, b.v)}; }
inline V32 operator&(V32 a, V32 b) { return {vandq_s32(a.v, b.v)}; }
template <int N>
inline V32 shiftRight(V32 a) {
    return {vshrq_n_s32(a.v, N)};
}
template <int N>
inline V32 shiftLeft(V32 a) {
    return {vshlq_n_s32(a.v, N)};
}
inline V16 narrow(V32 lo, V32 hi) { return {vcombine_s16(vqmovn_s32(lo.v), vqmovn_s32(hi.v))}; }
inline void storeU8(uint8_t* p, V16 a) { vst1_u8(p, vqmovun_s16(a.v)); }
inline void storeU8x2(uint8_t* p, V16 even, V16 odd) {
    uint8x8x2_t b;
    b.val[0] = vqmovun_s16(even.v);
    b.val[1] = vqmovun_s16(odd.v);
    vst2_u8(p, b);
}
inline void store(int16_t* p, V16 a) { vst1q_s16(p, a.v); }
inline V16 load(const uint16_t* p) { return {vreinterpretq_s16_u16(vld1q_u16(p))}; }

#endif

// The step thresholds in every lane.
inline void steps(const int32_t s[3], V16 out[3]) {
    for (int32_t i = 0; i < 3; ++i) out[i] = splat(static_cast<int16_t>(s[i]));
}

// Adds sample v to the weighted sum a and its weight to w, the weight by the
// steps: one for each step the distance d lies below (a true lane is -1).
inline void addStepWeighted(V16& a, V16& w, V16 v, V16 d, const V16 step[3]) {
    const V16 mk[3] = {lessThan(d, step[0]), lessThan(d, step[1]), lessThan(d, step[2])};
    a = a + (v & mk[0]) + (v & mk[1]) + (v & mk[2]);
    w = w - mk[0] - mk[1] - mk[2];
}

// (a * factor + 1/2) in Q15 per lane, the lanes unsigned; saturated to 16 bits.
inline V16 q15Round(V16 a, V16 factor) {
    const Wide p = mulUU(a, factor);
    const V32 half = splat32(16384);
    return narrow(shiftRight<15>(p.lo + half), shiftRight<15>(p.hi + half));
}

}  // namespace vec
}  // namespace denoise
}  // namespace zul_plix

#endif
#endif
