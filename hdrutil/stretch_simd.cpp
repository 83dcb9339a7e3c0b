// Vector body of the inner cells of the enlargement by 3 to 8, separated
// into two passes over a band of cell columns:
//   across: each src row once into 16-bit sums H(x) = (2k - ex) a + ex b of
//           the two src pixels around dst column x (at most 255 * 2k);
//   down:   each dst row of a cell row from the two sums of its cell rows,
//           V = (2k - ey) H0 + ey H1, which is the numerator of the portable
//           body (at most 255 * 4k^2, below 2^16 for k up to 8), then
//           divided in 16-bit lanes.
// The portable body takes (V * R + 2^47) >> 48 with R = ceil(2^48 / 4k^2):
// with d = 4k^2 and R d = 2^48 + e (0 <= e < d) that is
// floor((2V + d) / 2d + V e / (d 2^48)), and V e < 255 d^2 is far below 2^47,
// so the value is floor((V + d/2) / d) exactly. That quotient is taken as
// ((V + d/2) >> z) times a 16-bit reciprocal of the odd part q of d
// (d = q 2^z), high half, shifted by p: exact while every dividend y times the
// reciprocal's excess m q - 2^(16+p) stays below 2^(16+p), which holds for
// each factor taken (checked when the divider is made).
#include <cstddef>
#include <cstring>

#include "core/simd.h"
#include "hdrutil/stretch.h"

namespace zul_plix {
namespace hdrutil {

namespace {

// dst pixels of one band: the sums of two src rows of this many pixels.
constexpr int32_t kBandPixels = 2048;

// floor(x / d) for every x up to 255 d + d / 2: (x >> shift), then when
// `multiply`, the high half of the product with mul, shifted by post.
struct Divider {
    uint16_t half;
    int32_t shift;
    int32_t multiply;
    uint16_t mul;
    int32_t post;
};

bool makeDivider(int32_t k, Divider* dv) {
    const uint32_t d = 4u * static_cast<uint32_t>(k) * static_cast<uint32_t>(k);
    const uint32_t largest = 255u * d + d / 2;
    if (largest > 0xffffu) return false;
    dv->half = static_cast<uint16_t>(d / 2);
    int32_t z = 0;
    uint32_t q = d;
    while ((q & 1u) == 0) {
        q >>= 1;
        ++z;
    }
    dv->shift = z;
    dv->multiply = q > 1 ? 1 : 0;
    dv->mul = 0;
    dv->post = 0;
    if (q == 1) return true;
    const uint32_t yMax = largest >> z;
    for (int32_t p = 15; p >= 0; --p) {
        const uint64_t scale = uint64_t{1} << (16 + p);
        const uint64_t m = (scale + q - 1) / q;
        if (m > 0xffffu) continue;
        const uint64_t excess = m * q - scale;
        if (static_cast<uint64_t>(yMax) * excess >= scale) return false;
        dv->mul = static_cast<uint16_t>(m);
        dv->post = p;
        return true;
    }
    return false;
}

// The across pass of one src row over `cells` cells from s: H[I k + t] for
// t < K, weights ex = 2t + 1 for even K, 2t for odd.
template <int32_t K>
void across(const uint8_t* s, int32_t cells, uint16_t* h) {
    constexpr int32_t kTwoK = 2 * K;
    constexpr int32_t kEven = (K & 1) == 0 ? 1 : 0;
    for (int32_t i = 0; i < cells; ++i) {
        const int32_t a = s[i], b = s[i + 1];
        for (int32_t t = 0; t < K; ++t) {
            const int32_t ex = 2 * t + kEven;
            h[i * K + t] = static_cast<uint16_t>((kTwoK - ex) * a + ex * b);
        }
    }
}

typedef void (*AcrossPass)(const uint8_t* s, int32_t cells, uint16_t* h);

#if ZUL_PLIX_SIMD_X86
// The across pass in AVX2, 16 sums at a time: each 128-bit half gathers the
// byte pairs (a, b) of its 8 dst columns from 16 src bytes with one byte
// shuffle and weighs them with one multiply-add of bytes, the shuffle and
// the weights chosen by the phase of the first column in the cell period.
// `avail` bytes of s may be read. Returns the first sum it left.
class AcrossAvx2 {
public:
    ZUL_PLIX_TARGET_AVX2 explicit AcrossAvx2(int32_t k) {
        const int32_t even = (k & 1) == 0 ? 1 : 0;
        for (int32_t p = 0; p < k; ++p) {
            second_[p] = (p + 8) / k;
            advance_[p] = (p + 16) / k;
            next_[p] = (p + 16) % k;
            for (int32_t lane = 0; lane < 2; ++lane)
                for (int32_t i = 0; i < 8; ++i) {
                    const int32_t x = p + 8 * lane + i;
                    const int32_t cell = x / k - (lane != 0 ? second_[p] : 0);
                    const int32_t ex = 2 * (x % k) + even;
                    control_[p][16 * lane + 2 * i] = static_cast<int8_t>(cell);
                    control_[p][16 * lane + 2 * i + 1] = static_cast<int8_t>(cell + 1);
                    weights_[p][16 * lane + 2 * i] = static_cast<int8_t>(2 * k - ex);
                    weights_[p][16 * lane + 2 * i + 1] = static_cast<int8_t>(ex);
                }
        }
    }
    ZUL_PLIX_TARGET_AVX2 int32_t run(const uint8_t* s, int32_t n, int32_t avail, uint16_t* h) const {
        int32_t x = 0, cell = 0, p = 0;
        while (x + 16 <= n && cell + second_[p] + 16 <= avail) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + cell));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + cell + second_[p]));
            const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
            const __m256i pairs =
                _mm256_shuffle_epi8(bytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(control_[p])));
            const __m256i sums =
                _mm256_maddubs_epi16(pairs, _mm256_load_si256(reinterpret_cast<const __m256i*>(weights_[p])));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + x), sums);
            x += 16;
            cell += advance_[p];
            p = next_[p];
        }
        return x;
    }

private:
    int32_t second_[8];   // cells from the first half's to the second half's first cell
    int32_t advance_[8];  // cells to the next 16 sums
    int32_t next_[8];     // phase of the next 16 sums
    alignas(32) int8_t control_[8][32];
    alignas(32) int8_t weights_[8][32];
};
#endif

// The across pass of sums [x, n) one by one.
void acrossLeft(const uint8_t* s, int32_t k, int32_t x, int32_t n, uint16_t* h) {
    const int32_t even = (k & 1) == 0 ? 1 : 0;
    for (; x < n; ++x) {
        const int32_t i = x / k;
        const int32_t ex = 2 * (x % k) + even;
        h[x] = static_cast<uint16_t>((2 * k - ex) * s[i] + ex * s[i + 1]);
    }
}

AcrossPass acrossOf(int32_t k) {
    switch (k) {
        case 3: return across<3>;
        case 4: return across<4>;
        case 5: return across<5>;
        case 6: return across<6>;
        case 7: return across<7>;
        case 8: return across<8>;
        default: return nullptr;
    }
}

#if ZUL_PLIX_SIMD_X86
struct Sse2 {
    static constexpr int32_t kStep = 16;
    // 16 dst pixels from 16 sums of each row.
    static void down16(const uint16_t* h0, const uint16_t* h1, __m128i wy, __m128i ey, __m128i half, __m128i shift,
                       __m128i mul, __m128i post, int32_t multiply, uint8_t* out) {
        __m128i v[2];
        for (int32_t j = 0; j < 2; ++j) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + 8 * j));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + 8 * j));
            __m128i x = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, wy), _mm_mullo_epi16(b, ey)), half);
            x = _mm_srl_epi16(x, shift);
            if (multiply != 0) x = _mm_srl_epi16(_mm_mulhi_epu16(x, mul), post);
            v[j] = x;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v[0], v[1]));
    }
    static int32_t down(const uint16_t* h0, const uint16_t* h1, int32_t wy, int32_t ey, const Divider& dv,
                        uint8_t* out, int32_t n) {
        const __m128i vwy = _mm_set1_epi16(static_cast<int16_t>(wy));
        const __m128i vey = _mm_set1_epi16(static_cast<int16_t>(ey));
        const __m128i half = _mm_set1_epi16(static_cast<int16_t>(dv.half));
        const __m128i shift = _mm_cvtsi32_si128(dv.shift);
        const __m128i mul = _mm_set1_epi16(static_cast<int16_t>(dv.mul));
        const __m128i post = _mm_cvtsi32_si128(dv.post);
        int32_t x = 0;
        for (; x + kStep <= n; x += kStep)
            down16(h0 + x, h1 + x, vwy, vey, half, shift, mul, post, dv.multiply, out + x);
        return x;
    }
};

struct Avx2 {
    ZUL_PLIX_TARGET_AVX2 static int32_t down(const uint16_t* h0, const uint16_t* h1, int32_t wy, int32_t ey,
                                             const Divider& dv, uint8_t* out, int32_t n) {
        const __m256i vwy = _mm256_set1_epi16(static_cast<int16_t>(wy));
        const __m256i vey = _mm256_set1_epi16(static_cast<int16_t>(ey));
        const __m256i half = _mm256_set1_epi16(static_cast<int16_t>(dv.half));
        const __m128i shift = _mm_cvtsi32_si128(dv.shift);
        const __m256i mul = _mm256_set1_epi16(static_cast<int16_t>(dv.mul));
        const __m128i post = _mm_cvtsi32_si128(dv.post);
        int32_t x = 0;
        for (; x + 32 <= n; x += 32) {
            __m256i v[2];
            for (int32_t j = 0; j < 2; ++j) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0 + x + 16 * j));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + x + 16 * j));
                __m256i s = _mm256_add_epi16(
                    _mm256_add_epi16(_mm256_mullo_epi16(a, vwy), _mm256_mullo_epi16(b, vey)), half);
                s = _mm256_srl_epi16(s, shift);
                if (dv.multiply != 0) s = _mm256_srl_epi16(_mm256_mulhi_epu16(s, mul), post);
                v[j] = s;
            }
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v[0], v[1]), 0xd8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), packed);
        }
        return x;
    }
};
#endif

#if ZUL_PLIX_SIMD_NEON
struct Neon {
    static int32_t down(const uint16_t* h0, const uint16_t* h1, int32_t wy, int32_t ey, const Divider& dv,
                        uint8_t* out, int32_t n) {
        const uint16x8_t half = vdupq_n_u16(dv.half);
        const int16x8_t shift = vdupq_n_s16(static_cast<int16_t>(-dv.shift));
        const int16x8_t post = vdupq_n_s16(static_cast<int16_t>(-dv.post));
        const uint16x4_t mul = vdup_n_u16(dv.mul);
        const uint16_t uwy = static_cast<uint16_t>(wy), uey = static_cast<uint16_t>(ey);
        int32_t x = 0;
        for (; x + 16 <= n; x += 16) {
            uint8x8_t bytes[2];
            for (int32_t j = 0; j < 2; ++j) {
                const uint16x8_t a = vld1q_u16(h0 + x + 8 * j);
                const uint16x8_t b = vld1q_u16(h1 + x + 8 * j);
                uint16x8_t s = vaddq_u16(vmlaq_n_u16(vmulq_n_u16(a, uwy), b, uey), half);
                s = vshlq_u16(s, shift);
                if (dv.multiply != 0) {
                    const uint16x4_t lo = vshrn_n_u32(vmull_u16(vget_low_u16(s), mul), 16);
                    const uint16x4_t hi = vshrn_n_u32(vmull_u16(vget_high_u16(s), mul), 16);
                    s = vshlq_u16(vcombine_u16(lo, hi), post);
                }
                bytes[j] = vmovn_u16(s);
            }
            vst1q_u8(out + x, vcombine_u8(bytes[0], bytes[1]));
        }
        return x;
    }
};
#endif

typedef int32_t (*DownPass)(const uint16_t* h0, const uint16_t* h1, int32_t wy, int32_t ey, const Divider& dv,
                            uint8_t* out, int32_t n);

DownPass downOfActivePath() {
#if ZUL_PLIX_SIMD_X86
    if (simd::useAvx2()) return Avx2::down;
    if (simd::useSse2()) return Sse2::down;
#endif
#if ZUL_PLIX_SIMD_NEON
    if (simd::useNeon()) return Neon::down;
#endif
    return nullptr;
}

}  // namespace

bool stretchCellsVector(const StretchCells& cells) {
    const DownPass down = downOfActivePath();
    const AcrossPass acrossPass = acrossOf(cells.k);
    Divider dv;
    if (down == nullptr || acrossPass == nullptr || !makeDivider(cells.k, &dv)) return false;
    const int32_t k = cells.k;
    const int32_t c = k / 2;
    const int32_t twoK = 2 * k;
    const int32_t even = (k & 1) == 0 ? 1 : 0;
    const int32_t bandCells = kBandPixels / k;
    // The sums of two src rows, and past them room for one more vector of
    // the down pass, whose bytes past the row's end are not kept.
    constexpr int32_t kTail = 32;
    uint16_t sums[2][kBandPixels + kTail] = {};
#if ZUL_PLIX_SIMD_X86
    const bool avx2 = simd::useAvx2();
    AcrossAvx2 acrossAvx2(avx2 ? k : 2);
#endif
    auto acrossRow = [&](const uint8_t* s, int32_t count, int32_t avail, uint16_t* h) {
#if ZUL_PLIX_SIMD_X86
        if (avx2) {
            acrossLeft(s, k, acrossAvx2.run(s, count * k, avail, h), count * k, h);
            return;
        }
#endif
        (void)avail;
        acrossPass(s, count, h);
    };
    for (int32_t i0 = 0; i0 < cells.ni; i0 += bandCells) {
        const int32_t count = cells.ni - i0 < bandCells ? cells.ni - i0 : bandCells;
        const int32_t n = count * k;
        const int32_t avail = cells.srcWidth - i0;
        uint16_t* h0 = sums[0];
        uint16_t* h1 = sums[1];
        acrossRow(cells.src + static_cast<ptrdiff_t>(cells.j0) * cells.srcPitch + i0, count, avail, h0);
        for (int32_t j = cells.j0; j < cells.j1; ++j) {
            acrossRow(cells.src + static_cast<ptrdiff_t>(j + 1) * cells.srcPitch + i0, count, avail, h1);
            for (int32_t s = 0; s < k; ++s) {
                const int32_t ey = 2 * s + even;
                const int32_t wy = twoK - ey;
                uint8_t* out = cells.dst + static_cast<ptrdiff_t>(j * k + c + s) * cells.dstPitch + c +
                               static_cast<ptrdiff_t>(i0) * k;
                const int32_t done = down(h0, h1, wy, ey, dv, out, n);
                if (done < n) {
                    uint8_t tail[kTail];
                    down(h0 + done, h1 + done, wy, ey, dv, tail, kTail);
                    std::memcpy(out + done, tail, static_cast<size_t>(n - done));
                }
            }
            uint16_t* t = h0;
            h0 = h1;
            h1 = t;
        }
    }
    return true;
}

}  // namespace hdrutil
}  // namespace zul_plix
