// Vector body of the frame warp. Per group of eight blocks the taps of each
// block are read as one little-endian word per patch row (luma: three taps;
// chroma: the two taps of both channels), then lane k of every vector is
// block k: the taps are picked out of the words, the weights out of the
// positions, and each output sample is (128 + the four weighted taps) >> 8.
// The AVX2 body weights the same words (or, where four blocks share a row
// span, the span's bytes) by byte shuffles and byte multiply-adds.
#include "hdrutil/warp_simd.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "core/simd.h"

#if ZUL_PLIX_SIMD_X86
#include <immintrin.h>
#endif
#if ZUL_PLIX_SIMD_NEON
#include <arm_neon.h>
#endif

#if ZUL_PLIX_SIMD_X86 || ZUL_PLIX_SIMD_NEON
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the warp's vector body reads tap words little-endian"
#endif
#endif

namespace zul_plix {
namespace hdrutil {

namespace {

constexpr int32_t kLanes = kWarpVectorBlocks;

#if ZUL_PLIX_SIMD_X86
// Eight unsigned 16-bit lanes on SSE2.
struct Sse2Ops {
    typedef __m128i V;
    static V set1(int32_t v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
    static V add(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V mul(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V shr8(V a) { return _mm_srli_epi16(a, 8); }
    // Low byte from a, high byte from b (both below 256).
    static V pairBytes(V a, V b) { return _mm_or_si128(a, _mm_slli_epi16(b, 8)); }
    // Eight words, lane k from w[k], built in registers.
    struct W {
        __m128i lo, hi;
    };
    static W words(const uint32_t (&w)[kLanes]) {
        return W{_mm_set_epi32(static_cast<int32_t>(w[3]), static_cast<int32_t>(w[2]), static_cast<int32_t>(w[1]),
                               static_cast<int32_t>(w[0])),
                 _mm_set_epi32(static_cast<int32_t>(w[7]), static_cast<int32_t>(w[6]), static_cast<int32_t>(w[5]),
                               static_cast<int32_t>(w[4]))};
    }
    // Every lane advanced by step, wrapping.
    static W advance(const W& w, uint32_t step) {
        const __m128i s = _mm_set1_epi32(static_cast<int32_t>(step));
        return W{_mm_add_epi32(w.lo, s), _mm_add_epi32(w.hi, s)};
    }
    // Bits shift .. of the eight words, masked (the mask below 2^15).
    static V bits(const W& w, int32_t shift, int32_t mask) {
        const __m128i count = _mm_cvtsi32_si128(shift);
        const __m128i m = _mm_set1_epi32(mask);
        return _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(w.lo, count), m), _mm_and_si128(_mm_srl_epi32(w.hi, count), m));
    }
    static void store(uint8_t* p, V v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
};
#endif

#if ZUL_PLIX_SIMD_NEON
// Eight unsigned 16-bit lanes on NEON.
struct NeonOps {
    typedef uint16x8_t V;
    static V set1(int32_t v) { return vdupq_n_u16(static_cast<uint16_t>(v)); }
    static V add(V a, V b) { return vaddq_u16(a, b); }
    static V sub(V a, V b) { return vsubq_u16(a, b); }
    static V mul(V a, V b) { return vmulq_u16(a, b); }
    static V shr8(V a) { return vshrq_n_u16(a, 8); }
    static V pairBytes(V a, V b) { return vorrq_u16(a, vshlq_n_u16(b, 8)); }
    struct W {
        uint32x4_t lo, hi;
    };
    static W words(const uint32_t (&w)[kLanes]) { return W{vld1q_u32(w), vld1q_u32(w + 4)}; }
    static W advance(const W& w, uint32_t step) {
        const uint32x4_t s = vdupq_n_u32(step);
        return W{vaddq_u32(w.lo, s), vaddq_u32(w.hi, s)};
    }
    static V bits(const W& w, int32_t shift, int32_t mask) {
        const int32x4_t count = vdupq_n_s32(-shift);
        const uint32x4_t m = vdupq_n_u32(static_cast<uint32_t>(mask));
        return vcombine_u16(vmovn_u32(vandq_u32(vshlq_u32(w.lo, count), m)),
                            vmovn_u32(vandq_u32(vshlq_u32(w.hi, count), m)));
    }
    static void store(uint8_t* p, V v) { vst1q_u8(p, vreinterpretq_u8_u16(v)); }
};
#endif

inline int32_t wadd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Taps t, t + 1, t + 2 of a luma row in bytes 0, 1, 2.
template <bool kPacked>
inline uint32_t lumaTaps(const uint8_t* p) {
    if (kPacked) return p[0] | (static_cast<uint32_t>(p[2]) << 8) | (static_cast<uint32_t>(p[4]) << 16);
    return load32(p);
}

// Where the chroma taps of a run are read: taps cx, cx + 1 of both
// channels of row y in bytes channel 0 tap 0, channel 1 tap 0, channel 0
// tap 1, channel 1 tap 1.
struct ChromaSource {
    const uint8_t* base[2];
    ptrdiff_t pitch[2];
    ptrdiff_t stride;
};
template <bool kAdjacent>
inline uint32_t chromaTaps(const ChromaSource& c, int32_t cx, int32_t y) {
    const uint8_t* a = c.base[0] + y * c.pitch[0] + cx * c.stride;
    if (kAdjacent) return load32(a);
    const uint8_t* b = c.base[1] + y * c.pitch[1] + cx * c.stride;
    return a[0] | (static_cast<uint32_t>(b[0]) << 8) | (static_cast<uint32_t>(a[c.stride]) << 16) |
           (static_cast<uint32_t>(b[c.stride]) << 24);
}

// The same taps from the byte offsets of tap cx in row 0 of the run in
// each channel, `row` rows down.
template <bool kAdjacent>
inline uint32_t chromaTapsAt(const ChromaSource& c, int32_t at0, int32_t at1, int32_t row) {
    const uint8_t* a = c.base[0] + at0 + row * c.pitch[0];
    if (kAdjacent) return load32(a);
    const uint8_t* b = c.base[1] + at1 + row * c.pitch[1];
    return a[0] | (static_cast<uint32_t>(b[0]) << 8) | (static_cast<uint32_t>(a[c.stride]) << 16) |
           (static_cast<uint32_t>(b[c.stride]) << 24);
}

// Sixteen bytes, two per block, to a row of the layout.
inline void putPairs(uint8_t* out, int32_t stride, const uint8_t* bytes) {
    if (stride == 1) {
        std::memcpy(out, bytes, 2 * kLanes);
        return;
    }
    for (int32_t i = 0; i < 2 * kLanes; ++i) out[static_cast<ptrdiff_t>(i) * stride] = bytes[i];
}
inline void putChroma(uint8_t* const out[2], int32_t stride, const uint8_t* bytes) {
    if (stride == 2 && out[1] == out[0] + 1) {
        std::memcpy(out[0], bytes, 2 * kLanes);
        return;
    }
    for (int32_t j = 0; j < kLanes; ++j) {
        out[0][static_cast<ptrdiff_t>(j) * stride] = bytes[2 * j];
        out[1][static_cast<ptrdiff_t>(j) * stride] = bytes[2 * j + 1];
    }
}

// The four bilinear weights of fractions fx, fy (1/16).
template <class Ops>
struct Weights {
    typename Ops::V w00, w10, w01, w11;
    Weights(typename Ops::V fx, typename Ops::V fy) {
        const typename Ops::V sixteen = Ops::set1(16);
        const typename Ops::V gx = Ops::sub(sixteen, fx), gy = Ops::sub(sixteen, fy);
        w00 = Ops::mul(gx, gy);
        w10 = Ops::mul(fx, gy);
        w01 = Ops::mul(gx, fy);
        w11 = Ops::mul(fx, fy);
    }
    // At most 128 + 256 · 255 < 2^16.
    typename Ops::V sample(typename Ops::V a, typename Ops::V b, typename Ops::V c, typename Ops::V d) const {
        typename Ops::V s = Ops::add(Ops::set1(128), Ops::mul(w00, a));
        s = Ops::add(s, Ops::mul(w10, b));
        s = Ops::add(s, Ops::mul(w01, c));
        return Ops::shr8(Ops::add(s, Ops::mul(w11, d)));
    }
};

// Lane k: first + k · step, wrapping.
template <class Ops>
typename Ops::W ramp(uint32_t first, uint32_t step) {
    uint32_t v[kLanes];
    for (int32_t k = 0; k < kLanes; ++k) v[k] = first + static_cast<uint32_t>(k) * step;
    return Ops::words(v);
}

// The taps and positions of one group of eight blocks, lane k block k.
template <class Ops>
struct GroupWords {
    typename Ops::W posX, posY;
    typename Ops::W luma[3];    // patch rows, taps in bytes 0, 1, 2
    typename Ops::W chroma[3];  // patch rows, both channels' taps (two rows for 4:2:0)
};

// Samples group g of the run from its words and writes it.
template <class Ops>
inline __attribute__((always_inline)) void emitGroup(const WarpBlockRun& run, int32_t g, const GroupWords<Ops>& w) {
    typedef typename Ops::V V;
    alignas(16) uint8_t bytes[2 * kLanes];
    const V fx = Ops::bits(w.posX, 11, 15), fy = Ops::bits(w.posY, 11, 15);
    const Weights<Ops> lw(fx, fy);
    V taps[3][3];
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t t = 0; t < 3; ++t) taps[r][t] = Ops::bits(w.luma[r], 8 * t, 255);
    const ptrdiff_t lumaAdvance = static_cast<ptrdiff_t>(2 * kLanes) * g * run.lumaOutStride;
    for (int32_t r = 0; r < 2; ++r) {
        const V p0 = lw.sample(taps[r][0], taps[r][1], taps[r + 1][0], taps[r + 1][1]);
        const V p1 = lw.sample(taps[r][1], taps[r][2], taps[r + 1][1], taps[r + 1][2]);
        Ops::store(bytes, Ops::pairBytes(p0, p1));
        putPairs(run.lumaOut[r] + lumaAdvance, run.lumaOutStride, bytes);
    }
    const V fxc = Ops::bits(w.posX, 12, 15);
    const Weights<Ops> cw(fxc, run.half ? Ops::bits(w.posY, 12, 15) : fy);
    const ptrdiff_t chromaAdvance = static_cast<ptrdiff_t>(kLanes) * g * run.chromaOutStride;
    for (int32_t r = 0; r < (run.half ? 1 : 2); ++r) {
        V c[2];
        for (int32_t ch = 0; ch < 2; ++ch) {
            c[ch] = cw.sample(Ops::bits(w.chroma[r], 8 * ch, 255), Ops::bits(w.chroma[r], 8 * ch + 16, 255),
                              Ops::bits(w.chroma[r + 1], 8 * ch, 255), Ops::bits(w.chroma[r + 1], 8 * ch + 16, 255));
        }
        Ops::store(bytes, Ops::pairBytes(c[0], c[1]));
        uint8_t* const out[2] = {run.chromaOut[r][0] + chromaAdvance, run.chromaOut[r][1] + chromaAdvance};
        putChroma(out, run.chromaOutStride, bytes);
    }
}

// The taps read block by block (the run's fields held in locals: the tap
// stores could otherwise alias them).
template <class Ops, bool kPacked, bool kAdjacent, bool kHalf>
int32_t warpBlocksBody(const WarpBlockRun& run) {
    constexpr int32_t kChromaRows = kHalf ? 2 : 3;
    const int32_t groups = run.blocks / kLanes;
    const uint8_t* const luma = run.luma;
    const ptrdiff_t lumaPitch = run.lumaPitch, lumaStride = run.lumaStride;
    const ChromaSource chroma{{run.chroma[0], run.chroma[1]}, {run.chromaPitch[0], run.chromaPitch[1]},
                              run.chromaStride};
    const int32_t stepX = run.stepX, stepY = run.stepY;
    alignas(16) uint32_t lumaTap[3][kLanes];
    alignas(16) uint32_t chromaTap[3][kLanes];
    int32_t px = run.px, py = run.py;
    const uint32_t groupStepX = 8u * static_cast<uint32_t>(stepX), groupStepY = 8u * static_cast<uint32_t>(stepY);
    GroupWords<Ops> w;
    w.posX = ramp<Ops>(static_cast<uint32_t>(px), static_cast<uint32_t>(stepX));
    w.posY = ramp<Ops>(static_cast<uint32_t>(py), static_cast<uint32_t>(stepY));
    for (int32_t g = 0; g < groups; ++g) {
#pragma GCC unroll 8
        for (int32_t j = 0; j < kLanes; ++j) {
            const int32_t ix = px >> 15;
            const int32_t iy = py >> 15;
            const uint8_t* l = luma + iy * lumaPitch + ix * lumaStride;
            for (int32_t r = 0; r < 3; ++r) lumaTap[r][j] = lumaTaps<kPacked>(l + r * lumaPitch);
            const int32_t cx = ix >> 1;
            const int32_t cy = kHalf ? iy >> 1 : iy;
            for (int32_t r = 0; r < kChromaRows; ++r) chromaTap[r][j] = chromaTaps<kAdjacent>(chroma, cx, cy + r);
            px = wadd(px, stepX);
            py = wadd(py, stepY);
        }
        for (int32_t r = 0; r < 3; ++r) {
            w.luma[r] = Ops::words(lumaTap[r]);
            w.chroma[r] = Ops::words(chromaTap[r < kChromaRows ? r : kChromaRows - 1]);
        }
        emitGroup<Ops>(run, g, w);
        w.posX = Ops::advance(w.posX, groupStepX);
        w.posY = Ops::advance(w.posY, groupStepY);
    }
    return groups * kLanes;
}

#if ZUL_PLIX_SIMD_X86
// The AVX2 level: lane k of a 32-bit word vector is block k, as read above.
// A byte shuffle lays each patch row's taps out in pairs (t0 t1, t1 t2; the
// two chroma channels' pairs), one multiply-add of unsigned taps by signed
// byte weights (16 - f, f) gives the horizontal sums of a block in 16-bit
// lanes, and the vertical step weights two such rows: exactly the four
// products of the sampling rule, regrouped, below 2^16 before the shift.
struct Avx2Weights {
    __m256i x;           // bytes 16 - fx, fx, 16 - fx, fx per block
    __m256i top, below;  // 16 - fy, fy in both 16-bit lanes of a block
};

ZUL_PLIX_TARGET_AVX2 inline Avx2Weights avx2Weights(__m256i posX, __m256i posY, int32_t shift) {
    const __m256i fifteen = _mm256_set1_epi32(15);
    const __m256i fx = _mm256_and_si256(_mm256_srli_epi32(posX, shift), fifteen);
    // 16 + 255 fx = 256 fx + (16 - fx): the bytes 16 - fx, fx.
    const __m256i pair = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(fx, 8), fx), _mm256_set1_epi32(16));
    const __m256i fy = _mm256_and_si256(_mm256_srli_epi32(posY, shift), fifteen);
    const __m256i below = _mm256_or_si256(fy, _mm256_slli_epi32(fy, 16));
    return Avx2Weights{_mm256_or_si256(pair, _mm256_slli_epi32(pair, 16)),
                       _mm256_sub_epi16(_mm256_set1_epi16(16), below), below};
}

// (128 + top · a + below · b) >> 8 in 16-bit lanes.
ZUL_PLIX_TARGET_AVX2 inline __m256i avx2Vertical(const Avx2Weights& w, __m256i a, __m256i b) {
    const __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(w.top, a), _mm256_mullo_epi16(w.below, b));
    return _mm256_srli_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(128)), 8);
}

// Two rows of sixteen 16-bit samples to bytes: row 0 in the low half, row 1
// in the high half, each in block order.
ZUL_PLIX_TARGET_AVX2 inline __m256i avx2Rows(__m256i row0, __m256i row1) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(row0, row1), 0xD8);
}

template <bool kPacked, bool kAdjacent, bool kHalf>
ZUL_PLIX_TARGET_AVX2 int32_t warpBlocksAvx2Body(const WarpBlockRun& run) {
    constexpr int32_t kChromaRows = kHalf ? 2 : 3;
    const int32_t groups = run.blocks / kLanes;
    const uint8_t* const luma = run.luma;
    const ptrdiff_t lumaPitch = run.lumaPitch;
    const ChromaSource chroma{{run.chroma[0], run.chroma[1]}, {run.chromaPitch[0], run.chromaPitch[1]},
                              run.chromaStride};
    const int32_t stepX = run.stepX, stepY = run.stepY;
    const int32_t lumaOutStride = run.lumaOutStride, chromaOutStride = run.chromaOutStride;
    uint8_t* const lumaOut[2] = {run.lumaOut[0], run.lumaOut[1]};
    uint8_t* const chromaOut[2][2] = {{run.chromaOut[0][0], run.chromaOut[0][1]},
                                      {run.chromaOut[1][0], run.chromaOut[1][1]}};
    const __m256i lumaPairs =
        _mm256_setr_epi8(0, 1, 1, 2, 4, 5, 5, 6, 8, 9, 9, 10, 12, 13, 13, 14, 0, 1, 1, 2, 4, 5, 5, 6, 8, 9, 9, 10,
                         12, 13, 13, 14);
    const __m256i chromaPairs =
        _mm256_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15, 0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11,
                         12, 14, 13, 15);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i posX = _mm256_add_epi32(_mm256_set1_epi32(run.px), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(stepX)));
    __m256i posY = _mm256_add_epi32(_mm256_set1_epi32(run.py), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(stepY)));
    const __m256i groupX = _mm256_set1_epi32(static_cast<int32_t>(8u * static_cast<uint32_t>(stepX)));
    const __m256i groupY = _mm256_set1_epi32(static_cast<int32_t>(8u * static_cast<uint32_t>(stepY)));
    // Byte offsets of each block's first taps, from the positions in lanes
    // (the caller keeps every tap inside its channel, so they fit 32 bits).
    const __m256i lumaPitchV = _mm256_set1_epi32(static_cast<int32_t>(lumaPitch));
    const __m256i chromaPitchV[2] = {_mm256_set1_epi32(static_cast<int32_t>(chroma.pitch[0])),
                                     _mm256_set1_epi32(static_cast<int32_t>(chroma.pitch[1]))};
    const __m256i chromaStrideV = _mm256_set1_epi32(static_cast<int32_t>(chroma.stride));
    alignas(32) int32_t lumaAt[kLanes];
    alignas(32) int32_t chromaAt[2][kLanes];
    alignas(32) uint32_t lumaTap[3][kLanes];
    alignas(32) uint32_t chromaTap[kChromaRows][kLanes];
    // A stride-1 luma channel beside adjacent chroma channels: where the four
    // blocks of a 128-bit lane read one row span of 16 bytes, each patch row
    // is one load of that span and one shuffle picking every block's tap
    // pairs (a table lookup over the span).
    constexpr bool kWindows = !kPacked && kAdjacent;
    const __m256i firstByte = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4,
                                               4, 8, 8, 8, 8, 12, 12, 12, 12);
    const __m256i lumaPairsAt = _mm256_set1_epi32(0x02010100);
    const __m256i chromaPairsAt = _mm256_set1_epi32(0x03010200);
    const __m256i windowReach = _mm256_set1_epi32(12);
    // The last window starts: 16 bytes stay inside the row's samples.
    const __m256i lumaWindowEnd = _mm256_set1_epi32(run.lumaCols - 16);
    const __m256i chromaWindowEnd = _mm256_set1_epi32(run.chromaCols - 8);
    for (int32_t g = 0; g < groups; ++g) {
        __m256i pairedLuma[3], pairedChroma[kChromaRows];
        const __m256i ix = _mm256_srai_epi32(posX, 15), iy = _mm256_srai_epi32(posY, 15);
        const __m256i cy = kHalf ? _mm256_srai_epi32(iy, 1) : iy;
        const __m256i lumaX = kPacked ? _mm256_add_epi32(ix, ix) : ix;
        const __m256i cx = _mm256_srai_epi32(ix, 1);
        const __m256i chromaX = kAdjacent ? _mm256_add_epi32(cx, cx) : _mm256_mullo_epi32(cx, chromaStrideV);
        const __m256i lumaAtV = _mm256_add_epi32(_mm256_mullo_epi32(iy, lumaPitchV), lumaX);
        const __m256i chromaAtV = _mm256_add_epi32(_mm256_mullo_epi32(cy, chromaPitchV[0]), chromaX);
        bool windows = false;
        __m256i lumaDelta = lumaAtV, chromaDelta = chromaAtV;
        if (kWindows) {
            // Lane k's taps from the span of the first block of its half.
            const __m256i ixBase = _mm256_shuffle_epi32(ix, 0), cxBase = _mm256_shuffle_epi32(cx, 0);
            lumaDelta = _mm256_sub_epi32(ix, ixBase);
            chromaDelta = _mm256_sub_epi32(chromaX, _mm256_add_epi32(cxBase, cxBase));
            __m256i bad = _mm256_cmpgt_epi32(_mm256_setzero_si256(), lumaDelta);
            bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(lumaDelta, windowReach));
            bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(chromaDelta, windowReach));
            bad = _mm256_or_si256(bad, _mm256_xor_si256(_mm256_cmpeq_epi32(iy, _mm256_shuffle_epi32(iy, 0)),
                                                        _mm256_set1_epi32(-1)));
            bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(ixBase, lumaWindowEnd));
            bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(cxBase, chromaWindowEnd));
            windows = _mm256_testz_si256(bad, bad) != 0;
        }
        if (windows) {
            const __m256i lumaAt4 = _mm256_add_epi32(_mm256_shuffle_epi8(lumaDelta, firstByte), lumaPairsAt);
            const __m256i chromaAt4 = _mm256_add_epi32(_mm256_shuffle_epi8(chromaDelta, firstByte), chromaPairsAt);
            const uint8_t* l0 = luma + _mm256_extract_epi32(lumaAtV, 0);
            const uint8_t* l1 = luma + _mm256_extract_epi32(lumaAtV, 4);
            const uint8_t* c0 = chroma.base[0] + _mm256_extract_epi32(chromaAtV, 0);
            const uint8_t* c1 = chroma.base[0] + _mm256_extract_epi32(chromaAtV, 4);
            // The rows the row pairs three ahead start to read (their cell
            // is walked row pair by row pair).
            for (const uint8_t* p : {l0, l1}) {
                _mm_prefetch(reinterpret_cast<const char*>(p + 7 * lumaPitch), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(p + 8 * lumaPitch), _MM_HINT_T0);
            }
            for (const uint8_t* p : {c0, c1}) {
                _mm_prefetch(reinterpret_cast<const char*>(p + (kHalf ? 4 : 8) * chroma.pitch[0]), _MM_HINT_T0);
            }
            for (int32_t r = 0; r < 3; ++r) {
                const ptrdiff_t o = r * lumaPitch;
                const __m256i span = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(l1 + o),
                                                         reinterpret_cast<const __m128i*>(l0 + o));
                pairedLuma[r] = _mm256_shuffle_epi8(span, lumaAt4);
            }
            for (int32_t r = 0; r < kChromaRows; ++r) {
                const ptrdiff_t o = r * chroma.pitch[0];
                const __m256i span = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(c1 + o),
                                                         reinterpret_cast<const __m128i*>(c0 + o));
                pairedChroma[r] = _mm256_shuffle_epi8(span, chromaAt4);
            }
        } else {
            _mm256_store_si256(reinterpret_cast<__m256i*>(lumaAt), lumaAtV);
            _mm256_store_si256(reinterpret_cast<__m256i*>(chromaAt[0]), chromaAtV);
            if (!kAdjacent) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(chromaAt[1]),
                                   _mm256_add_epi32(_mm256_mullo_epi32(cy, chromaPitchV[1]), chromaX));
            }
            for (int32_t j = 0; j < kLanes; ++j) {
                const uint8_t* l = luma + lumaAt[j];
                for (int32_t r = 0; r < 3; ++r) lumaTap[r][j] = lumaTaps<kPacked>(l + r * lumaPitch);
                for (int32_t r = 0; r < kChromaRows; ++r)
                    chromaTap[r][j] =
                        chromaTapsAt<kAdjacent>(chroma, chromaAt[0][j], chromaAt[kAdjacent ? 0 : 1][j], r);
            }
            for (int32_t r = 0; r < 3; ++r) {
                pairedLuma[r] = _mm256_shuffle_epi8(
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(lumaTap[r])), lumaPairs);
            }
            for (int32_t r = 0; r < kChromaRows; ++r) {
                pairedChroma[r] = _mm256_shuffle_epi8(
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(chromaTap[r])), chromaPairs);
            }
        }
        const Avx2Weights lw = avx2Weights(posX, posY, 11);
        __m256i h[3];
        for (int32_t r = 0; r < 3; ++r) h[r] = _mm256_maddubs_epi16(pairedLuma[r], lw.x);
        alignas(32) uint8_t bytes[2][2 * kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes),
                           avx2Rows(avx2Vertical(lw, h[0], h[1]), avx2Vertical(lw, h[1], h[2])));
        const ptrdiff_t lumaAdvance = static_cast<ptrdiff_t>(2 * kLanes) * g * lumaOutStride;
        for (int32_t r = 0; r < 2; ++r) putPairs(lumaOut[r] + lumaAdvance, lumaOutStride, bytes[r]);

        Avx2Weights cw = avx2Weights(posX, posY, 12);
        if (!kHalf) {
            cw.top = lw.top;
            cw.below = lw.below;
        }
        __m256i hc[kChromaRows];
        for (int32_t r = 0; r < kChromaRows; ++r) hc[r] = _mm256_maddubs_epi16(pairedChroma[r], cw.x);
        const __m256i c0 = avx2Vertical(cw, hc[0], hc[1]);
        const __m256i c1 = kHalf ? c0 : avx2Vertical(cw, hc[1], hc[kChromaRows - 1]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), avx2Rows(c0, c1));
        const ptrdiff_t chromaAdvance = static_cast<ptrdiff_t>(kLanes) * g * chromaOutStride;
        for (int32_t r = 0; r < (kHalf ? 1 : 2); ++r) {
            uint8_t* const out[2] = {chromaOut[r][0] + chromaAdvance, chromaOut[r][1] + chromaAdvance};
            putChroma(out, chromaOutStride, bytes[r]);
        }
        posX = _mm256_add_epi32(posX, groupX);
        posY = _mm256_add_epi32(posY, groupY);
    }
    return groups * kLanes;
}

template <bool kPacked, bool kAdjacent>
int32_t warpBlocksAvx2Rows(const WarpBlockRun& run) {
    return run.half ? warpBlocksAvx2Body<kPacked, kAdjacent, true>(run)
                    : warpBlocksAvx2Body<kPacked, kAdjacent, false>(run);
}
#endif

template <class Ops, bool kPacked, bool kAdjacent>
int32_t warpBlocksRows(const WarpBlockRun& run) {
    return run.half ? warpBlocksBody<Ops, kPacked, kAdjacent, true>(run)
                    : warpBlocksBody<Ops, kPacked, kAdjacent, false>(run);
}

// Whether both chroma channels of the run are one byte apart in one plane.
inline bool adjacentChroma(const WarpBlockRun& run) {
    return run.chromaStride == 2 && run.chroma[1] == run.chroma[0] + 1 && run.chromaPitch[1] == run.chromaPitch[0];
}

template <class Ops>
int32_t warpBlocksOf(const WarpBlockRun& run) {
    const bool packed = run.lumaStride != 1;
    const bool adjacent = adjacentChroma(run);
    if (packed) return adjacent ? warpBlocksRows<Ops, true, true>(run) : warpBlocksRows<Ops, true, false>(run);
    return adjacent ? warpBlocksRows<Ops, false, true>(run) : warpBlocksRows<Ops, false, false>(run);
}

}  // namespace

int32_t warpBlocksSse2(const WarpBlockRun& run) {
#if ZUL_PLIX_SIMD_X86
    return warpBlocksOf<Sse2Ops>(run);
#else
    (void)run;
    return 0;
#endif
}

int32_t warpBlocksAvx2(const WarpBlockRun& run) {
#if ZUL_PLIX_SIMD_X86
    const bool packed = run.lumaStride != 1;
    const bool adjacent = adjacentChroma(run);
    if (packed) return adjacent ? warpBlocksAvx2Rows<true, true>(run) : warpBlocksAvx2Rows<true, false>(run);
    return adjacent ? warpBlocksAvx2Rows<false, true>(run) : warpBlocksAvx2Rows<false, false>(run);
#else
    (void)run;
    return 0;
#endif
}

int32_t warpBlocksNeon(const WarpBlockRun& run) {
#if ZUL_PLIX_SIMD_NEON
    return warpBlocksOf<NeonOps>(run);
#else
    (void)run;
    return 0;
#endif
}

}  // namespace hdrutil
}  // namespace zul_plix
