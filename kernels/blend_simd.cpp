// Vector body of the plain blend, eight blocks a group: the group's weights
// in 16-bit lanes, spread to the bytes each block owns in a slot, and each
// slot's bytes blended sixteen (or eight) at a time. Each group reads its
// bytes of both inputs before it writes the output, so the output may be
// either input.
#include "kernels/blend_simd.h"

#include "core/simd.h"

namespace zul_plix {
namespace kernels {

namespace {

constexpr int32_t kLanes = kBlendVectorBlocks;

#if ZUL_PLIX_SIMD_X86
// (acc · R) >> 32 of four 32-bit lanes.
inline __m128i weights4(__m128i acc, __m128i r) {
    const __m128i even = _mm_mul_epu32(acc, r);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(acc, 32), r);
    return _mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
}

// Sixteen bytes, byte i of a and b with the weight in 16-bit lane i of
// w0 (i < 8) or w1.
inline __m128i blend16(__m128i a, __m128i b, __m128i w0, __m128i w1) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(256), half = _mm_set1_epi16(128);
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_sub_epi16(full, w0)),
                                                   _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w0)),
                                     half);
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), _mm_sub_epi16(full, w1)),
                                                   _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w1)),
                                     half);
    return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// One slot's bytes of a group, w the eight blocks' weights.
inline void blendSlot(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t bytes, __m128i w) {
    if (bytes == 1) {
        const __m128i v = blend16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), w, w);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
    } else if (bytes == 2) {
        store16(out, blend16(load16(a), load16(b), _mm_unpacklo_epi16(w, w), _mm_unpackhi_epi16(w, w)));
    } else {
        const __m128i w03 = _mm_unpacklo_epi16(w, w), w47 = _mm_unpackhi_epi16(w, w);
        const __m128i v0 = blend16(load16(a), load16(b), _mm_unpacklo_epi32(w03, w03), _mm_unpackhi_epi32(w03, w03));
        const __m128i v1 =
            blend16(load16(a + 16), load16(b + 16), _mm_unpacklo_epi32(w47, w47), _mm_unpackhi_epi32(w47, w47));
        store16(out, v0);
        store16(out + 16, v1);
    }
}

struct Sse2Ops {
    typedef __m128i Acc;  // four weight numerators
    typedef __m128i W;    // eight weights in 16-bit lanes
    static Acc load4(const uint32_t (&v)[4]) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); }
    static Acc add(Acc a, uint32_t v) { return _mm_add_epi32(a, _mm_set1_epi32(static_cast<int32_t>(v))); }
    static W weights(Acc lo, Acc hi, uint32_t r) {
        const __m128i rv = _mm_set1_epi32(static_cast<int32_t>(r));
        return _mm_packs_epi32(weights4(lo, rv), weights4(hi, rv));
    }
    static W splat(int32_t w) { return _mm_set1_epi16(static_cast<int16_t>(w)); }
    static void slot(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t bytes, W w) {
        blendSlot(out, a, b, bytes, w);
    }
};

// Eight bytes of a slot, byte i with the 32-bit weight in lane i.
ZUL_PLIX_TARGET_AVX2 inline void tonedBytes8(uint8_t* out, const uint8_t* a, const uint8_t* b, __m256i w,
                                             const int32_t* table, __m256i offsets) {
    const __m256i ia = _mm256_add_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                                        offsets);
    const __m256i ib = _mm256_add_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))),
                                        offsets);
    const __m256i ta = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), ia, 4);
    const __m256i tb = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), ib, 4);
    __m256i v = _mm256_mullo_epi32(w, _mm256_sub_epi32(tb, ta));
    v = _mm256_add_epi32(_mm256_add_epi32(v, _mm256_slli_epi32(ta, 8)), _mm256_set1_epi32(128));
    v = _mm256_srai_epi32(v, 8);  // floor
    // Saturating to 16 bits and then to 0 .. 255 clamps.
    const __m128i h = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(h, h));
}

ZUL_PLIX_TARGET_AVX2 int32_t tonedGroupsAvx2(const BlendBlockRun& run) {
    const int32_t groups = run.blocks / kLanes;
    const uint32_t acc = run.acc, step = static_cast<uint32_t>(run.step);
    __m128i accLo = _mm_set_epi32(static_cast<int32_t>(acc + 3 * step), static_cast<int32_t>(acc + 2 * step),
                                  static_cast<int32_t>(acc + step), static_cast<int32_t>(acc));
    __m128i accHi = _mm_add_epi32(accLo, _mm_set1_epi32(static_cast<int32_t>(4 * step)));
    const __m128i groupStep = _mm_set1_epi32(static_cast<int32_t>(8 * step));
    const __m128i r = _mm_set1_epi32(static_cast<int32_t>(run.reciprocal));
    __m256i offsets[4];
    for (int32_t s = 0; s < run.slots; ++s) {
        const int32_t even = 256 * run.tableOf[s][0], odd = 256 * run.tableOf[s][1];
        offsets[s] = _mm256_setr_epi32(even, odd, even, odd, even, odd, even, odd);
    }
    for (int32_t g = 0; g < groups; ++g) {
        __m128i w = _mm_set1_epi16(static_cast<int16_t>(run.weight));
        if (run.ramp) {
            w = _mm_packs_epi32(weights4(accLo, r), weights4(accHi, r));
            accLo = _mm_add_epi32(accLo, groupStep);
            accHi = _mm_add_epi32(accHi, groupStep);
        }
        // The weights of every byte of the group, eight bytes a vector.
        const __m128i w2[2] = {_mm_unpacklo_epi16(w, w), _mm_unpackhi_epi16(w, w)};
        const __m128i w4[4] = {_mm_unpacklo_epi16(w2[0], w2[0]), _mm_unpackhi_epi16(w2[0], w2[0]),
                               _mm_unpacklo_epi16(w2[1], w2[1]), _mm_unpackhi_epi16(w2[1], w2[1])};
        for (int32_t s = 0; s < run.slots; ++s) {
            const int32_t bytes = run.bytesPerBlock[s];
            const int32_t at = g * kLanes * bytes;
            for (int32_t c = 0; c < bytes; ++c) {
                const __m128i wc = bytes == 1 ? w : (bytes == 2 ? w2[c] : w4[c]);
                tonedBytes8(run.out[s] + at + 8 * c, run.first[s] + at + 8 * c, run.second[s] + at + 8 * c,
                            _mm256_cvtepu16_epi32(wc), run.table, offsets[s]);
            }
        }
    }
    return groups * kLanes;
}
#endif

#if ZUL_PLIX_SIMD_NEON
inline uint16x8_t weights8(uint32x4_t lo, uint32x4_t hi, uint32_t r) {
    const uint32x2_t rv = vdup_n_u32(r);
    const uint32x4_t wl = vcombine_u32(vshrn_n_u64(vmull_u32(vget_low_u32(lo), rv), 32),
                                       vshrn_n_u64(vmull_u32(vget_high_u32(lo), rv), 32));
    const uint32x4_t wh = vcombine_u32(vshrn_n_u64(vmull_u32(vget_low_u32(hi), rv), 32),
                                       vshrn_n_u64(vmull_u32(vget_high_u32(hi), rv), 32));
    return vcombine_u16(vmovn_u32(wl), vmovn_u32(wh));
}

// Eight bytes, byte i with the weight in lane i of w.
inline uint8x8_t blend8(uint8x8_t a, uint8x8_t b, uint16x8_t w) {
    const uint16x8_t s = vmlaq_u16(vmulq_u16(vmovl_u8(a), vsubq_u16(vdupq_n_u16(256), w)), vmovl_u8(b), w);
    return vrshrn_n_u16(s, 8);
}

inline void blendSlot(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t bytes, uint16x8_t w) {
    if (bytes == 1) {
        vst1_u8(out, blend8(vld1_u8(a), vld1_u8(b), w));
        return;
    }
    const uint16x8x2_t w2 = vzipq_u16(w, w);  // blocks 0-3, 4-7, each weight twice
    if (bytes == 2) {
        vst1_u8(out, blend8(vld1_u8(a), vld1_u8(b), w2.val[0]));
        vst1_u8(out + 8, blend8(vld1_u8(a + 8), vld1_u8(b + 8), w2.val[1]));
        return;
    }
    // Four bytes a block: chunk q holds blocks 2q and 2q + 1, each weight
    // four times.
    for (int32_t h = 0; h < 2; ++h) {
        const uint16x8x2_t w4 = vzipq_u16(w2.val[h], w2.val[h]);
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t at = 16 * h + 8 * k;
            vst1_u8(out + at, blend8(vld1_u8(a + at), vld1_u8(b + at), w4.val[k]));
        }
    }
}

struct NeonOps {
    typedef uint32x4_t Acc;
    typedef uint16x8_t W;
    static Acc load4(const uint32_t (&v)[4]) { return vld1q_u32(v); }
    static Acc add(Acc a, uint32_t v) { return vaddq_u32(a, vdupq_n_u32(v)); }
    static W weights(Acc lo, Acc hi, uint32_t r) { return weights8(lo, hi, r); }
    static W splat(int32_t w) { return vdupq_n_u16(static_cast<uint16_t>(w)); }
    static void slot(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t bytes, W w) {
        blendSlot(out, a, b, bytes, w);
    }
};
#endif

// The groups of a run on one architecture's lanes.
template <class Ops>
int32_t blendGroups(const BlendBlockRun& run) {
    const int32_t groups = run.blocks / kLanes;
    const uint32_t acc = run.acc, step = static_cast<uint32_t>(run.step);
    const uint32_t first[4] = {acc, acc + step, acc + 2 * step, acc + 3 * step};
    typename Ops::Acc accLo = Ops::load4(first);
    typename Ops::Acc accHi = Ops::add(accLo, 4 * step);
    const typename Ops::W constant = Ops::splat(run.weight);
    for (int32_t g = 0; g < groups; ++g) {
        typename Ops::W w = constant;
        if (run.ramp) {
            w = Ops::weights(accLo, accHi, run.reciprocal);
            accLo = Ops::add(accLo, 8 * step);
            accHi = Ops::add(accHi, 8 * step);
        }
        for (int32_t s = 0; s < run.slots; ++s) {
            const int32_t bytes = run.bytesPerBlock[s];
            const int32_t at = g * kLanes * bytes;
            Ops::slot(run.out[s] + at, run.first[s] + at, run.second[s] + at, bytes, w);
        }
    }
    return groups * kLanes;
}

}  // namespace

int32_t blendBlocksSse2(const BlendBlockRun& run) {
#if ZUL_PLIX_SIMD_X86
    return blendGroups<Sse2Ops>(run);
#else
    (void)run;
    return 0;
#endif
}

int32_t blendTonedBlocksAvx2(const BlendBlockRun& run) {
#if ZUL_PLIX_SIMD_X86
    return tonedGroupsAvx2(run);
#else
    (void)run;
    return 0;
#endif
}

int32_t blendBlocksNeon(const BlendBlockRun& run) {
#if ZUL_PLIX_SIMD_NEON
    return blendGroups<NeonOps>(run);
#else
    (void)run;
    return 0;
#endif
}

}  // namespace kernels
}  // namespace zul_plix
