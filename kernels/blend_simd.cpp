// Vector bodies of the blend over a weight row: plain blends eight blocks a
// group (SSE2, NEON) or sixteen (AVX2), each group's weights spread to the
// bytes each block owns in a slot; the toned blend (AVX2) looks both inputs'
// bytes up in the 16-bit tables by byte shuffles, sixteen entries a shuffle,
// and mixes them in 32-bit lanes. A group whose blocks all take one input
// whole reads only that input.
#include "kernels/blend_simd.h"

#include "core/simd.h"

namespace zul_plix {
namespace kernels {

namespace {

// Chunks of sixteen bytes of a byte table, each the exclusive or with the
// one before it within its run of `run` chunks, held twice over.
void putChunks(uint8_t (*to)[32], const uint8_t* bytes, int32_t chunks, int32_t run) {
    for (int32_t k = 0; k < chunks; ++k)
        for (int32_t j = 0; j < 16; ++j) {
            uint8_t v = bytes[16 * k + j];
            if (k % run != 0) v = static_cast<uint8_t>(v ^ bytes[16 * (k - 1) + j]);
            to[k][j] = v;
            to[k][16 + j] = v;
        }
}

}  // namespace

bool makeBlendToneLut(BlendToneLut* lut, const int32_t* lumaTable, const int32_t* chromaTable) {
    if (lumaTable == nullptr || chromaTable == nullptr) return false;
    const int32_t* const tables[2] = {lumaTable, chromaTable};
    for (int32_t t = 0; t < 2; ++t) {
        int32_t least = tables[t][0], most = tables[t][0];
        for (int32_t i = 1; i < 256; ++i) {
            least = tables[t][i] < least ? tables[t][i] : least;
            most = tables[t][i] > most ? tables[t][i] : most;
        }
        if (least < -32768 || most > 32767) return false;
        const int32_t span = most - least;
        const int32_t width = span <= 255 ? 8 : (span <= 511 ? 9 : 16);
        const int32_t base = width == 16 ? 0 : least;
        uint8_t low[256], high[256], clamped[256], bits[32] = {};
        for (int32_t i = 0; i < 256; ++i) {
            const int32_t e = tables[t][i];
            clamped[i] = static_cast<uint8_t>(e < 0 ? 0 : (e > 255 ? 255 : e));
            const uint32_t stored = static_cast<uint32_t>(tables[t][i] - base) & 0xFFFFu;
            low[i] = static_cast<uint8_t>(stored & 0xFFu);
            high[i] = static_cast<uint8_t>(stored >> 8);
            bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | ((stored >> 8) & 1u) << (i & 7));
        }
        putChunks(lut->low[t], low, 16, 8);
        putChunks(lut->high[t], high, 16, 8);
        putChunks(lut->bits[t], bits, 2, 2);
        putChunks(lut->clamped[t], clamped, 16, 8);
        lut->base[t] = static_cast<int16_t>(base);
        lut->width[t] = width;
    }
    return true;
}

namespace {

// The groups of a row on one architecture's lanes: Ops::kBlocks blocks a
// group, their weights loaded at once.
template <class Ops>
int32_t blendGroups(const BlendRow& row) {
    const int32_t groups = row.blocks / Ops::kBlocks;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t first = g * Ops::kBlocks;
        const typename Ops::W w = Ops::load(row.weights + first);
        for (int32_t s = 0; s < row.slots; ++s) {
            const int32_t bytes = row.bytesPerBlock[s];
            const int32_t at = first * bytes;
            Ops::slot(row.out[s] + at, row.first[s] + at, row.second[s] + at, bytes, w);
        }
    }
    return groups * Ops::kBlocks;
}

#if ZUL_PLIX_SIMD_X86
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
    static constexpr int32_t kBlocks = 8;
    typedef __m128i W;  // eight weights in 16-bit lanes
    static W load(const uint16_t* w) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)); }
    static void slot(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t bytes, W w) {
        blendSlot(out, a, b, bytes, w);
    }
};

ZUL_PLIX_AVX2_REGION_BEGIN

inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The sixteen bytes a slot of one byte a block holds for sixteen blocks, as
// the low halves of both 128-bit lanes (bytes 0-7 and 8-15), so that an
// in-lane unpack gives them in order.
inline __m256i spreadHalves(const uint8_t* p) {
    const __m256i v = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm256_permute4x64_epi64(v, 0x50);
}
// The sixteen low bytes of the two lanes' low halves, back in order.
inline __m128i gatherHalves(__m256i v) { return _mm256_castsi256_si128(_mm256_permute4x64_epi64(v, 0x08)); }

// The weights of a slot's bytes for the in-lane unpacks of its 32-byte
// chunks: for chunk c, lo[c] and hi[c] hold the weight of each byte that
// _mm256_unpacklo_epi8 / _mm256_unpackhi_epi8 put in a 16-bit lane.
struct ByteWeights {
    __m256i lo[2], hi[2];
};
// Two bytes a block: one chunk of sixteen blocks.
inline void weightsOf2(__m256i w, ByteWeights& bw) {
    bw.lo[0] = _mm256_unpacklo_epi16(w, w);
    bw.hi[0] = _mm256_unpackhi_epi16(w, w);
}
// Four bytes a block: two chunks of eight blocks.
inline void weightsOf4(__m256i w, ByteWeights& bw) {
    for (int32_t c = 0; c < 2; ++c) {
        const __m128i half = c == 0 ? _mm256_castsi256_si128(w) : _mm256_extracti128_si256(w, 1);
        __m256i d = _mm256_cvtepu16_epi32(half);
        d = _mm256_or_si256(d, _mm256_slli_epi32(d, 16));
        bw.lo[c] = _mm256_unpacklo_epi32(d, d);
        bw.hi[c] = _mm256_unpackhi_epi32(d, d);
    }
}
inline void weightsOf(int32_t bytes, __m256i w, ByteWeights& bw) {
    if (bytes == 2) {
        weightsOf2(w, bw);
    } else if (bytes == 4) {
        weightsOf4(w, bw);
    }
}

// Sixteen 16-bit lanes of the plain blend.
inline __m256i plain16(__m256i a, __m256i b, __m256i w) {
    const __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_sub_epi16(_mm256_set1_epi16(256), w)),
                                       _mm256_mullo_epi16(b, w));
    return _mm256_srli_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(128)), 8);
}
// 32 bytes (or sixteen, spread by spreadHalves, with the weights in order
// as wlo) with the weights of their unpacked lanes.
inline __m256i plain32(__m256i a, __m256i b, __m256i wlo, __m256i whi) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = plain16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), wlo);
    const __m256i hi = plain16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), whi);
    return _mm256_packus_epi16(lo, hi);
}

// How a group's blocks take the inputs: 0 all the first whole, 1 all the
// second whole, 2 mixed.
inline int32_t groupKind(__m256i w) {
    if (_mm256_testz_si256(w, w)) return 0;
    const __m256i second = _mm256_cmpeq_epi16(w, _mm256_set1_epi16(256));
    return _mm256_movemask_epi8(second) == -1 ? 1 : 2;
}

// A vector the compiler must hold in a register as it stands.
inline void keep(__m256i& v) { __asm__("" : "+x"(v)); }
// The same, and never shared with an equal vector elsewhere: a lookup's
// indices, which a second lookup of the same bytes (through the other
// table of a slot) would otherwise take from the stack.
inline void own(__m256i& v) { __asm__ volatile("" : "+x"(v)); }

// The stored entries of kN vectors of 32 bytes through a table of 256
// chunked bytes, xor-ed into `low` (and, kHigh, a second table into
// `high`). A shuffle gives zero for an index below zero: chunk k of a half
// contributes to the bytes of chunk k and above of that half, which its
// difference with chunk k - 1 telescopes to the byte's own chunk.
template <int32_t kN, bool kHigh>
inline void lookupBytes(const uint8_t (*lowTable)[32], const uint8_t (*highTable)[32], const __m256i* x, __m256i* low,
                        __m256i* high) {
    const __m256i sixteen = _mm256_set1_epi8(16);
    const __m256i* const lo = reinterpret_cast<const __m256i*>(lowTable);
    const __m256i* const hi = reinterpret_cast<const __m256i*>(highTable);
    // Each half sums into its own vector (two short chains of exclusive ors
    // instead of one long one), joined at the end.
    __m256i i0[kN], i1[kN], low1[kN], high1[kN];
    for (int32_t n = 0; n < kN; ++n) {
        i0[n] = x[n];                                                               // entries 0 .. 127
        i1[n] = _mm256_xor_si256(x[n], _mm256_set1_epi8(static_cast<char>(0x80)));  // 128 .. 255
        low[n] = high[n] = low1[n] = high1[n] = _mm256_setzero_si256();
    }
    for (int32_t k = 0; k < 8; ++k) {
        const __m256i l0 = _mm256_load_si256(lo + k), l1 = _mm256_load_si256(lo + 8 + k);
        for (int32_t n = 0; n < kN; ++n) {
            low[n] = _mm256_xor_si256(low[n], _mm256_shuffle_epi8(l0, i0[n]));
            low1[n] = _mm256_xor_si256(low1[n], _mm256_shuffle_epi8(l1, i1[n]));
        }
        if (kHigh) {
            const __m256i h0 = _mm256_load_si256(hi + k), h1 = _mm256_load_si256(hi + 8 + k);
            for (int32_t n = 0; n < kN; ++n) {
                high[n] = _mm256_xor_si256(high[n], _mm256_shuffle_epi8(h0, i0[n]));
                high1[n] = _mm256_xor_si256(high1[n], _mm256_shuffle_epi8(h1, i1[n]));
            }
        }
        // Each sum held as it stands: the compiler would otherwise regroup
        // the exclusive ors into a tree over every shuffle at once, which
        // spills them all.
        for (int32_t n = 0; n < kN; ++n) {
            keep(low[n]);
            keep(low1[n]);
            if (kHigh) {
                keep(high[n]);
                keep(high1[n]);
            }
        }
        if (k == 7) break;
        for (int32_t n = 0; n < kN; ++n) {
            i0[n] = _mm256_subs_epi8(i0[n], sixteen);
            i1[n] = _mm256_subs_epi8(i1[n], sixteen);
            own(i0[n]);
            own(i1[n]);
        }
    }
    for (int32_t n = 0; n < kN; ++n) {
        low[n] = _mm256_xor_si256(low[n], low1[n]);
        if (kHigh) high[n] = _mm256_xor_si256(high[n], high1[n]);
    }
}

// The ninth bit of the stored entries of 32 bytes, as 0xFF in each byte
// whose bit is kSet, else 0.
template <bool kSet>
inline __m256i ninthMask(const uint8_t (*bits)[32], __m256i x) {
    const __m256i at = _mm256_and_si256(_mm256_srli_epi16(x, 3), _mm256_set1_epi8(0x1F));
    const __m256i b0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bits[0]));
    const __m256i b1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bits[1]));
    const __m256i byte = _mm256_xor_si256(_mm256_shuffle_epi8(b0, at),
                                          _mm256_shuffle_epi8(b1, _mm256_subs_epi8(at, _mm256_set1_epi8(16))));
    const __m256i bitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                                           32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i mask = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(x, _mm256_set1_epi8(7)));
    return _mm256_cmpeq_epi8(_mm256_and_si256(byte, mask), kSet ? mask : _mm256_setzero_si256());
}
// The ninth bit as 0 or 1.
inline __m256i ninthBits(const uint8_t (*bits)[32], __m256i x) {
    return _mm256_and_si256(ninthMask<true>(bits, x), _mm256_set1_epi8(1));
}

// The stored entries of kN vectors through table t: low and high bytes.
// kWidth: the table's width when the caller knows it, else 0.
template <int32_t kN, int32_t kWidth>
inline void lookup(const BlendToneLut& lut, int32_t t, const __m256i* x, __m256i* low, __m256i* high) {
    const int32_t width = kWidth != 0 ? kWidth : lut.width[t];
    if (width == 16) {
        lookupBytes<kN, true>(lut.low[t], lut.high[t], x, low, high);
        return;
    }
    lookupBytes<kN, false>(lut.low[t], lut.high[t], x, low, high);
    if (width == 9)
        for (int32_t n = 0; n < kN; ++n) high[n] = ninthBits(lut.bits[t], x[n]);
}

// The entries of kN vectors of a slot, bytes at even places through table
// `even`, at odd places through `odd`, as 16-bit lanes in the order of the
// in-lane unpacks (lo: bytes 0-7 and 16-23, hi: 8-15 and 24-31); a lane's
// parity is its byte's.
template <int32_t kN, int32_t kWidth>
inline void entries(const BlendToneLut& lut, int32_t even, int32_t odd, const __m256i* x, __m256i* lo16,
                    __m256i* hi16) {
    __m256i l[kN], h[kN];
    lookup<kN, kWidth>(lut, even, x, l, h);
    if (odd != even) {
        __m256i lo[kN], ho[kN];
        lookup<kN, kWidth>(lut, odd, x, lo, ho);
        const __m256i oddBytes = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
        for (int32_t n = 0; n < kN; ++n) {
            l[n] = _mm256_blendv_epi8(l[n], lo[n], oddBytes);
            h[n] = _mm256_blendv_epi8(h[n], ho[n], oddBytes);
        }
    }
    const uint32_t bases =
        static_cast<uint16_t>(lut.base[even]) | static_cast<uint32_t>(static_cast<uint16_t>(lut.base[odd])) << 16;
    const __m256i base = _mm256_set1_epi32(static_cast<int32_t>(bases));
    for (int32_t n = 0; n < kN; ++n) {
        lo16[n] = _mm256_add_epi16(_mm256_unpacklo_epi8(l[n], h[n]), base);
        hi16[n] = _mm256_add_epi16(_mm256_unpackhi_epi8(l[n], h[n]), base);
    }
}

// Sixteen 16-bit lanes of the toned blend, saturated to 16 bits.
inline __m256i toned16(__m256i a, __m256i b, __m256i w) {
    const __m256i v = _mm256_sub_epi16(_mm256_set1_epi16(256), w);
    const __m256i half = _mm256_set1_epi32(128);
    __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), _mm256_unpacklo_epi16(v, w));
    __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), _mm256_unpackhi_epi16(v, w));
    lo = _mm256_srai_epi32(_mm256_add_epi32(lo, half), 8);  // floor
    hi = _mm256_srai_epi32(_mm256_add_epi32(hi, half), 8);
    return _mm256_packs_epi32(lo, hi);
}

// The entries of a and b through the tables of a slot's even and odd bytes
// stored in 8 or (kNinth) 9 bits, less their bases: the low bytes of the
// stored entries s, and with kNinth masks set where s < 256, so that a
// byte and its mask unpacked to 16 bits read s - 256.
template <bool kNinth>
inline void narrowEntries(const BlendToneLut& lut, int32_t even, int32_t odd, const __m256i* x, __m256i* low,
                          __m256i* below) {
    __m256i unused[2];
    lookupBytes<2, false>(lut.low[even], lut.low[even], x, low, unused);
    if (kNinth)
        for (int32_t n = 0; n < 2; ++n) below[n] = ninthMask<false>(lut.bits[even], x[n]);
    if (odd == even) return;
    __m256i lowOdd[2];
    lookupBytes<2, false>(lut.low[odd], lut.low[odd], x, lowOdd, unused);
    const __m256i oddBytes = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
    for (int32_t n = 0; n < 2; ++n) {
        low[n] = _mm256_blendv_epi8(low[n], lowOdd[n], oddBytes);
        if (kNinth) below[n] = _mm256_blendv_epi8(below[n], ninthMask<false>(lut.bits[odd], x[n]), oddBytes);
    }
}

// Sixteen 16-bit lanes of the toned blend of entries A = base + ea and
// B = base + eb, |eb - ea| < 2^9:
//   floor((A · (256 - w) + B · w + 128) / 256) = base + ea + floor(((eb - ea) · w + 128) / 256),
// the last term exactly the rounded high product of eb - ea and 128 · w
// (w = 256 taken as 2^15 - 1, which gives eb - ea as well). The base is
// added saturating, which the clamp to 0 .. 255 does not tell apart.
inline __m256i narrow16(__m256i ea, __m256i eb, __m256i w, __m256i base) {
    const __m256i y = _mm256_min_epu16(_mm256_slli_epi16(w, 7), _mm256_set1_epi16(0x7FFF));
    const __m256i mix = _mm256_mulhrs_epi16(_mm256_sub_epi16(eb, ea), y);
    return _mm256_adds_epi16(_mm256_add_epi16(ea, mix), base);
}

// 32 mixed bytes of a slot whose tables are stored in 8 (kNinth false) or
// 9 bits.
template <bool kNinth>
inline __m256i narrow32(const BlendToneLut& lut, int32_t even, int32_t odd, __m256i a, __m256i b, __m256i wlo,
                        __m256i whi) {
    const __m256i x[2] = {a, b};
    __m256i low[2], below[2] = {};
    narrowEntries<kNinth>(lut, even, odd, x, low, below);
    // The base of each parity, 256 above it for entries read as s - 256
    // (held at the top of the 16-bit range, where every result clamps to
    // 255 alike).
    int32_t bases[2] = {lut.base[even], lut.base[odd]};
    for (int32_t& b : bases) b = kNinth ? (b + 256 > 32767 ? 32767 : b + 256) : b;
    const uint32_t pair = static_cast<uint16_t>(bases[0]) | static_cast<uint32_t>(static_cast<uint16_t>(bases[1])) << 16;
    const __m256i base = _mm256_set1_epi32(static_cast<int32_t>(pair));
    if (!kNinth) below[0] = below[1] = _mm256_setzero_si256();
    const __m256i lo = narrow16(_mm256_unpacklo_epi8(low[0], below[0]), _mm256_unpacklo_epi8(low[1], below[1]), wlo,
                                base);
    const __m256i hi = narrow16(_mm256_unpackhi_epi8(low[0], below[0]), _mm256_unpackhi_epi8(low[1], below[1]), whi,
                                base);
    return _mm256_packus_epi16(lo, hi);
}

// 32 bytes of a slot (or sixteen, spread by spreadHalves) with the weights
// of their unpacked lanes. Saturating to 16 bits and then to 0 .. 255 clamps.
template <int32_t kWidth>
inline __m256i toned32(const BlendToneLut& lut, int32_t even, int32_t odd, int32_t kind, __m256i a, __m256i b,
                       __m256i wlo, __m256i whi) {
    if (kind != 2) {
        // One input whole: its bytes through the clamped tables.
        const __m256i x = kind == 0 ? a : b;
        __m256i v, unused;
        lookupBytes<1, false>(lut.clamped[even], lut.clamped[even], &x, &v, &unused);
        if (odd != even) {
            __m256i o;
            lookupBytes<1, false>(lut.clamped[odd], lut.clamped[odd], &x, &o, &unused);
            v = _mm256_blendv_epi8(v, o, _mm256_set1_epi16(static_cast<int16_t>(0xFF00)));
        }
        return v;
    }
    if constexpr (kWidth == 8 || kWidth == 9) return narrow32<kWidth == 9>(lut, even, odd, a, b, wlo, whi);
    const __m256i x[2] = {a, b};
    __m256i lo[2], hi[2];
    entries<2, kWidth>(lut, even, odd, x, lo, hi);
    return _mm256_packus_epi16(toned16(lo[0], lo[1], wlo), toned16(hi[0], hi[1], whi));
}

// The 32-byte chunks of one slot of a group: kToned through the tables.
template <bool kToned, int32_t kWidth>
inline __m256i chunk32(const BlendRow& row, int32_t s, int32_t kind, __m256i a, __m256i b, __m256i wlo, __m256i whi) {
    if constexpr (kToned) {
        return toned32<kWidth>(*row.lut, row.tableOf[s][0], row.tableOf[s][1], kind, a, b, wlo, whi);
    } else {
        return kind == 2 ? plain32(a, b, wlo, whi) : (kind == 0 ? a : b);
    }
}

// How far ahead of a group its input bytes are fetched.
constexpr int32_t kFetchAhead = 1024;

// The groups of one slot, with the width of its tables when both have the
// same (else 0).
template <bool kToned, int32_t kWidth>
void slotGroups(const BlendRow& row, int32_t s, int32_t groups) {
    const int32_t bytes = row.bytesPerBlock[s];
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t first = g * 16;
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.weights + first));
        const int32_t kind = groupKind(w);
        const int32_t at = first * bytes;
        uint8_t* const out = row.out[s] + at;
        const uint8_t* const a = row.first[s] + at;
        const uint8_t* const b = row.second[s] + at;
        _mm_prefetch(reinterpret_cast<const char*>(a + kFetchAhead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(b + kFetchAhead), _MM_HINT_T0);
        if (bytes == 1) {
            // The lanes in order: the weights as they are, the low unpacks.
            const __m256i v = chunk32<kToned, kWidth>(row, s, kind, spreadHalves(a), spreadHalves(b), w, w);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), gatherHalves(v));
            continue;
        }
        ByteWeights bw;
        weightsOf(bytes, w, bw);
        for (int32_t c = 0; c < bytes / 2; ++c)
            store32(out + 32 * c, chunk32<kToned, kWidth>(row, s, kind, load32(a + 32 * c), load32(b + 32 * c),
                                                          bw.lo[c], bw.hi[c]));
    }
}

// Slot by slot, so that each walks its groups of sixteen blocks with its
// own tables.
template <bool kToned>
int32_t groupsAvx2(const BlendRow& row) {
    const int32_t groups = row.blocks / 16;
    for (int32_t s = 0; s < row.slots; ++s) {
        if constexpr (kToned) {
            const int32_t even = row.lut->width[row.tableOf[s][0]], odd = row.lut->width[row.tableOf[s][1]];
            // Tables of 8 and 9 bits mix in the 9-bit form (an 8-bit one has
            // no ninth bits).
            const int32_t width = even == odd ? even : (even <= 9 && odd <= 9 ? 9 : 0);
            if (width == 8) {
                slotGroups<true, 8>(row, s, groups);
            } else if (width == 9) {
                slotGroups<true, 9>(row, s, groups);
            } else if (width == 16) {
                slotGroups<true, 16>(row, s, groups);
            } else {
                slotGroups<true, 0>(row, s, groups);
            }
        } else {
            slotGroups<false, 0>(row, s, groups);
        }
    }
    return groups * 16;
}

ZUL_PLIX_AVX2_REGION_END
#endif

#if ZUL_PLIX_SIMD_NEON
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
    static constexpr int32_t kBlocks = 8;
    typedef uint16x8_t W;  // eight weights
    static W load(const uint16_t* w) { return vld1q_u16(w); }
    static void slot(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t bytes, W w) {
        blendSlot(out, a, b, bytes, w);
    }
};
#endif

}  // namespace

// The exported bodies; none of another architecture does any block.
#if ZUL_PLIX_SIMD_X86
int32_t blendRowSse2(const BlendRow& row) { return blendGroups<Sse2Ops>(row); }
int32_t blendRowAvx2(const BlendRow& row) { return groupsAvx2<false>(row); }
int32_t blendTonedRowAvx2(const BlendRow& row) { return groupsAvx2<true>(row); }
#else
int32_t blendRowSse2(const BlendRow&) { return 0; }
int32_t blendRowAvx2(const BlendRow&) { return 0; }
int32_t blendTonedRowAvx2(const BlendRow&) { return 0; }
#endif
#if ZUL_PLIX_SIMD_NEON
int32_t blendRowNeon(const BlendRow& row) { return blendGroups<NeonOps>(row); }
#else
int32_t blendRowNeon(const BlendRow&) { return 0; }
#endif

}  // namespace kernels
}  // namespace zul_plix
