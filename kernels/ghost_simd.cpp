// Vector bodies of the ghost removal. AVX2: luma is mapped thirty-two bytes
// at a time by sixteen byte shuffles over the tone table held as bytes and a
// tree of blends; the chroma ratios of a group's sixteen blocks are gathered by the
// mean of their mapped lumas; the chroma arithmetic runs in 32-bit lanes and
// the mixing in 16-bit lanes. NEON: the same in groups of eight, the tone
// table through table lookups. A group reads every byte it needs of the
// source and the target before it writes, so the target may be the source.
#include "kernels/ghost_simd.h"

#include "core/simd.h"

namespace zul_plix {
namespace kernels {

#if ZUL_PLIX_SIMD_X86
ZUL_PLIX_AVX2_REGION_BEGIN
namespace {

// The tone table as sixteen runs of sixteen bytes, each in both halves.
struct ToneBytes {
    __m256i part[16];
    explicit ToneBytes(const int32_t* tone) {
        for (int32_t j = 0; j < 16; ++j) {
            const __m128i* t = reinterpret_cast<const __m128i*>(tone + 16 * j);
            const __m128i lo = _mm_packs_epi32(_mm_loadu_si128(t), _mm_loadu_si128(t + 1));
            const __m128i hi = _mm_packs_epi32(_mm_loadu_si128(t + 2), _mm_loadu_si128(t + 3));
            part[j] = _mm256_broadcastsi128_si256(_mm_packus_epi16(lo, hi));
        }
    }
    // tone[x] of each byte: every run looked up by the low four bits, then
    // the runs narrowed by bits 4 to 7 of x in turn (each brought to the top
    // of its byte for the blend).
    __m256i map(__m256i x) const {
        const __m256i low = _mm256_and_si256(x, _mm256_set1_epi8(0x0F));
        __m256i r[16];
        for (int32_t j = 0; j < 16; ++j) r[j] = _mm256_shuffle_epi8(part[j], low);
        for (int32_t n = 8, bit = 3; n >= 1; n >>= 1, --bit) {
            const __m256i pick = _mm256_slli_epi16(x, bit);
            for (int32_t j = 0; j < n; ++j) r[j] = _mm256_blendv_epi8(r[2 * j], r[2 * j + 1], pick);
        }
        return r[0];
    }
};

// Eight chroma bytes (32-bit lanes) scaled by their Q15 ratios.
inline __m256i scaleChroma(__m256i c, __m256i ratio) {
    const __m256i p = _mm256_mullo_epi32(_mm256_sub_epi32(c, _mm256_set1_epi32(128)), ratio);
    const __m256i exact = _mm256_cmpeq_epi32(_mm256_and_si256(p, _mm256_set1_epi32(0xBFFF)), _mm256_setzero_si256());
    const __m256i q = _mm256_add_epi32(p, _mm256_andnot_si256(exact, _mm256_set1_epi32(0x4000)));
    return _mm256_add_epi32(_mm256_srai_epi32(q, 15), _mm256_set1_epi32(128));
}

// Sixteen chroma bytes, bytes 0-7 with the ratios ra, 8-15 with rb; the
// results clamped to 0 .. 255 by saturation.
inline __m128i mapChroma16(__m128i c, __m256i ra, __m256i rb) {
    const __m256i lo = scaleChroma(_mm256_cvtepu8_epi32(c), ra);
    const __m256i hi = scaleChroma(_mm256_cvtepu8_epi32(_mm_srli_si128(c, 8)), rb);
    return _mm_packus_epi16(_mm_packs_epi32(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1)),
                            _mm_packs_epi32(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1)));
}

// Target bytes t moved toward m, byte i by the 16-bit weight i of w0 (i < 8)
// or w1 (i - 8).
inline __m128i mix16(__m128i t, __m128i m, __m128i w0, __m128i w1) {
    const __m128i z = _mm_setzero_si128(), k256 = _mm_set1_epi16(256), half = _mm_set1_epi16(128);
    __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(t, z), _mm_sub_epi16(k256, w0));
    __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(t, z), _mm_sub_epi16(k256, w1));
    lo = _mm_add_epi16(lo, _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(m, z), w0), half));
    hi = _mm_add_epi16(hi, _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(m, z), w1), half));
    return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Sixteen bytes of a slot that holds two bytes a block: eight blocks with
// the weights w.
inline void writePairs(uint8_t* out, __m128i m, __m128i w) {
    store16(out, mix16(load16(out), m, _mm_unpacklo_epi16(w, w), _mm_unpackhi_epi16(w, w)));
}

// The groups of interleaved rows: each 16-byte quarter of a row holds four
// blocks; every byte goes through the tone table and is scaled as chroma,
// and the luma places keep the first.
int32_t ghostPackedGroups(const GhostBlockRow& run) {
    const ToneBytes tone(run.tone);
    const __m128i lumaPlaces =
        _mm_set1_epi32(run.packedLuma == 0 ? 0x00FF00FF : static_cast<int32_t>(0xFF00FF00u));
    const __m128i lumaOnes = _mm_and_si128(lumaPlaces, _mm_set1_epi8(1));
    const __m128i ones16 = _mm_set1_epi16(1), two = _mm_set1_epi32(2);
    const __m256i firstPair = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i secondPair = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    const int* ratioTable = reinterpret_cast<const int*>(run.ratio);
    const int32_t groups = run.blocks / kGhostVectorBlocks;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t k = g * kGhostVectorBlocks;
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run.weights + k));
        if (_mm256_testz_si256(w, w)) continue;
        // Both rows read and mapped before any byte is written.
        __m128i source[2][4], mapped[2][4];
        for (int32_t s = 0; s < 2; ++s)
            for (int32_t h = 0; h < 2; ++h) {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run.in[s] + 4 * k + 32 * h));
                const __m256i t = tone.map(x);
                source[s][2 * h] = _mm256_castsi256_si128(x);
                source[s][2 * h + 1] = _mm256_extracti128_si256(x, 1);
                mapped[s][2 * h] = _mm256_castsi256_si128(t);
                mapped[s][2 * h + 1] = _mm256_extracti128_si256(t, 1);
            }
        __m256i ratios[4];
        for (int32_t q = 0; q < 4; ++q) {
            const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_maddubs_epi16(mapped[0][q], lumaOnes), ones16),
                                              _mm_madd_epi16(_mm_maddubs_epi16(mapped[1][q], lumaOnes), ones16));
            ratios[q] = _mm256_castsi128_si256(
                _mm_i32gather_epi32(ratioTable, _mm_srli_epi32(_mm_add_epi32(sum, two), 2), 4));
        }
        const __m128i wa = _mm256_castsi256_si128(w), wb = _mm256_extracti128_si256(w, 1);
        const __m128i w2[2] = {_mm_unpacklo_epi16(wa, wa), _mm_unpackhi_epi16(wa, wa)};
        const __m128i w2b[2] = {_mm_unpacklo_epi16(wb, wb), _mm_unpackhi_epi16(wb, wb)};
        const __m128i quarter[4] = {w2[0], w2[1], w2b[0], w2b[1]};
        for (int32_t s = 0; s < 2; ++s)
            for (int32_t q = 0; q < 4; ++q) {
                const __m128i chroma = mapChroma16(source[s][q], _mm256_permutevar8x32_epi32(ratios[q], firstPair),
                                                   _mm256_permutevar8x32_epi32(ratios[q], secondPair));
                const __m128i m = _mm_blendv_epi8(chroma, mapped[s][q], lumaPlaces);
                uint8_t* out = run.out[s] + 4 * k + 16 * q;
                store16(out, mix16(load16(out), m, _mm_unpacklo_epi16(quarter[q], quarter[q]),
                                   _mm_unpackhi_epi16(quarter[q], quarter[q])));
            }
    }
    return groups * kGhostVectorBlocks;
}

int32_t ghostGroups(const GhostBlockRow& run) {
    if (run.packedLuma >= 0) return ghostPackedGroups(run);
    const ToneBytes tone(run.tone);
    const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
    const __m256i pairLo = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i pairHi = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    const int32_t groups = run.blocks / kGhostVectorBlocks;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t k = g * kGhostVectorBlocks;
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run.weights + k));
        if (_mm256_testz_si256(w, w)) continue;
        const __m256i m0 = tone.map(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(run.in[0] + 2 * k)));
        const __m256i m1 = tone.map(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(run.in[1] + 2 * k)));
        // The blocks' ratio indices: the rounded mean of their four lumas.
        const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(m0, ones), _mm256_maddubs_epi16(m1, ones));
        const __m256i index = _mm256_srli_epi16(_mm256_add_epi16(sum, two), 2);
        const int* ratio = reinterpret_cast<const int*>(run.ratio);
        const __m256i ra = _mm256_i32gather_epi32(ratio, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(index)), 4);
        const __m256i rb = _mm256_i32gather_epi32(ratio, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(index, 1)), 4);
        const __m128i wa = _mm256_castsi256_si128(w), wb = _mm256_extracti128_si256(w, 1);
        // Chroma bytes read before any luma byte is written.
        __m128i chroma[2][2];
        for (int32_t s = 0; s < run.chromaSlots; ++s) {
            const uint8_t* in = run.in[2 + s] + run.chromaBytes * k;
            if (run.chromaBytes == 1) {
                chroma[s][0] = mapChroma16(load16(in), ra, rb);
            } else {
                chroma[s][0] = mapChroma16(load16(in), _mm256_permutevar8x32_epi32(ra, pairLo),
                                           _mm256_permutevar8x32_epi32(ra, pairHi));
                chroma[s][1] = mapChroma16(load16(in + 16), _mm256_permutevar8x32_epi32(rb, pairLo),
                                           _mm256_permutevar8x32_epi32(rb, pairHi));
            }
        }
        const __m256i mapped[2] = {m0, m1};
        for (int32_t s = 0; s < 2; ++s) {
            uint8_t* out = run.out[s] + 2 * k;
            writePairs(out, _mm256_castsi256_si128(mapped[s]), wa);
            writePairs(out + 16, _mm256_extracti128_si256(mapped[s], 1), wb);
        }
        for (int32_t s = 0; s < run.chromaSlots; ++s) {
            uint8_t* out = run.out[2 + s] + run.chromaBytes * k;
            if (run.chromaBytes == 1) {
                store16(out, mix16(load16(out), chroma[s][0], wa, wb));
            } else {
                writePairs(out, chroma[s][0], wa);
                writePairs(out + 16, chroma[s][1], wb);
            }
        }
    }
    return groups * kGhostVectorBlocks;
}

}  // namespace
ZUL_PLIX_AVX2_REGION_END
#endif

#if ZUL_PLIX_SIMD_NEON
namespace {

// The tone table as eight tables of thirty-two bytes: x - 32 j indexes table
// j, and every index past a table keeps what the tables before it gave.
struct ToneTables {
    uint8x8x4_t part[8];
    explicit ToneTables(const int32_t* tone) {
        uint8_t bytes[256];
        for (int32_t i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(tone[i]);
        for (int32_t j = 0; j < 8; ++j)
            for (int32_t q = 0; q < 4; ++q) part[j].val[q] = vld1_u8(bytes + 32 * j + 8 * q);
    }
    uint8x8_t map(uint8x8_t x) const {
        uint8x8_t r = vtbl4_u8(part[0], x);
        for (int32_t j = 1; j < 8; ++j) {
            x = vsub_u8(x, vdup_n_u8(32));
            r = vtbx4_u8(r, part[j], x);
        }
        return r;
    }
};

// Eight chroma bytes scaled by their Q15 ratios (bytes 0-3 by ra, 4-7 by
// rb), clamped to 0 .. 255 by saturation.
inline int32x4_t scaleChroma(int32x4_t c, int32x4_t ratio) {
    const int32x4_t p = vmulq_s32(c, ratio);
    const int32x4_t inexact = vreinterpretq_s32_u32(vtstq_s32(p, vdupq_n_s32(0xBFFF)));
    const int32x4_t q = vaddq_s32(p, vandq_s32(inexact, vdupq_n_s32(0x4000)));
    return vaddq_s32(vshrq_n_s32(q, 15), vdupq_n_s32(128));
}
inline uint8x8_t mapChroma8(uint8x8_t c, int32x4_t ra, int32x4_t rb) {
    const int16x8_t d = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(c)), vdupq_n_s16(128));
    const int32x4_t lo = scaleChroma(vmovl_s16(vget_low_s16(d)), ra);
    const int32x4_t hi = scaleChroma(vmovl_s16(vget_high_s16(d)), rb);
    return vqmovun_s16(vcombine_s16(vqmovn_s32(lo), vqmovn_s32(hi)));
}

// Eight target bytes moved toward m, byte i by the weight in lane i of w.
inline void mix8(uint8_t* out, uint8x8_t m, uint16x8_t w) {
    const uint16x8_t t = vmovl_u8(vld1_u8(out));
    const uint16x8_t s = vmlaq_u16(vmulq_u16(t, vsubq_u16(vdupq_n_u16(256), w)), vmovl_u8(m), w);
    vst1_u8(out, vshrn_n_u16(vaddq_u16(s, vdupq_n_u16(128)), 8));
}

constexpr int32_t kNeonBlocks = 8;

int32_t ghostGroupsNeon(const GhostBlockRow& run) {
    if (run.packedLuma >= 0) return 0;
    const ToneTables tone(run.tone);
    const int32_t groups = run.blocks / kNeonBlocks;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t k = g * kNeonBlocks;
        const uint16x8_t w = vld1q_u16(run.weights + k);
        const uint64x2_t any = vreinterpretq_u64_u16(w);
        if ((vgetq_lane_u64(any, 0) | vgetq_lane_u64(any, 1)) == 0) continue;
        uint8x8_t m[2][2];
        for (int32_t s = 0; s < 2; ++s)
            for (int32_t h = 0; h < 2; ++h) m[s][h] = tone.map(vld1_u8(run.in[s] + 2 * k + 8 * h));
        // The blocks' ratio indices: the rounded mean of their four lumas.
        const uint16x8_t sum = vaddq_u16(vcombine_u16(vpaddl_u8(m[0][0]), vpaddl_u8(m[0][1])),
                                         vcombine_u16(vpaddl_u8(m[1][0]), vpaddl_u8(m[1][1])));
        uint16_t index[8];
        vst1q_u16(index, vshrq_n_u16(vaddq_u16(sum, vdupq_n_u16(2)), 2));
        int32_t ratios[8];
        for (int32_t i = 0; i < 8; ++i) ratios[i] = run.ratio[index[i]];
        const int32x4_t ra = vld1q_s32(ratios), rb = vld1q_s32(ratios + 4);
        // The ratios of each chroma byte, four at a time, and the chroma
        // bytes read before any luma byte is written.
        const int32x4x2_t pa = vzipq_s32(ra, ra), pb = vzipq_s32(rb, rb);
        const int32x4_t single[4] = {ra, rb, ra, rb}, paired[4] = {pa.val[0], pa.val[1], pb.val[0], pb.val[1]};
        const int32x4_t* byByte = run.chromaBytes == 1 ? single : paired;
        uint8x8_t chroma[2][2];
        for (int32_t s = 0; s < run.chromaSlots; ++s)
            for (int32_t h = 0; h < run.chromaBytes; ++h)
                chroma[s][h] = mapChroma8(vld1_u8(run.in[2 + s] + run.chromaBytes * k + 8 * h), byByte[2 * h],
                                          byByte[2 * h + 1]);
        const uint16x8x2_t pairs = vzipq_u16(w, w);  // blocks 0-3, 4-7, each weight twice
        for (int32_t s = 0; s < 2; ++s)
            for (int32_t h = 0; h < 2; ++h) mix8(run.out[s] + 2 * k + 8 * h, m[s][h], pairs.val[h]);
        for (int32_t s = 0; s < run.chromaSlots; ++s) {
            uint8_t* out = run.out[2 + s] + run.chromaBytes * k;
            if (run.chromaBytes == 1) {
                mix8(out, chroma[s][0], w);
            } else {
                mix8(out, chroma[s][0], pairs.val[0]);
                mix8(out + 8, chroma[s][1], pairs.val[1]);
            }
        }
    }
    return groups * kNeonBlocks;
}

}  // namespace
#endif

const GhostVectorBody* ghostVectorBody() {
#if ZUL_PLIX_SIMD_X86
    static const GhostVectorBody avx2{ghostGroups, true};
        if (simd::useAvx2()) return &avx2;
#endif
#if ZUL_PLIX_SIMD_NEON
    static const GhostVectorBody neon{ghostGroupsNeon, false};
    if (simd::useNeon()) return &neon;
#endif
    return nullptr;
}

}  // namespace kernels
}  // namespace zul_plix
