// The generic vector body of the box blur's line passes over a vector type V
// (see boxblur_simd.cpp), included once per instruction set so that each
// copy is compiled for its own. V::kLines lines (16 or 32) form a group, one
// 16-bit lane per line holding its running sum.
#ifndef ZUL_PLIX_HDRUTIL_FILTER_IMAGE_LINES_H
#define ZUL_PLIX_HDRUTIL_FILTER_IMAGE_LINES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zul_plix {
namespace hdrutil {
namespace {

// Elements per step: a tile is 16 elements of each line.
constexpr int32_t kLanes = 16;
constexpr int32_t kMaxRadius = 128;
constexpr uint32_t kHalf = uint32_t{1} << 23;

// The window sum at element 0.
uint32_t firstSum(const uint8_t* in, int32_t n, int32_t r) {
    uint32_t sum = static_cast<uint32_t>(r) * in[0];
    for (int32_t j = 0; j <= r; ++j) sum += in[j < n ? j : n - 1];
    return sum;
}

// A quicker exact form of the window mean (k * sum + 2^23) >> 24 in 16-bit
// lanes: ((sum + add) * mul) >> (16 + shift), the high half of a 16-bit
// product shifted (the vector bodies keep sum + add as their running sum).
// Taken only when it gives the same value for every sum a window of this
// radius reaches (checked sum by sum), else `found` is false.
struct Quotient {
    bool found;
    uint16_t add;
    uint16_t mul;
    int32_t shift;
};

Quotient quotientOf(uint32_t k, int32_t r) {
    const uint32_t window = 2u * static_cast<uint32_t>(r) + 1u;
    const uint32_t top = 255u * window;
    const uint32_t add = static_cast<uint32_t>(r);
    Quotient q{false, 0, 0, 0};
    if (top + add > 0xffffu) return q;
    // The smallest shift first: with none, the high half alone is the value.
    for (int32_t shift = 0; shift <= 15; ++shift) {
        const uint32_t scale = uint32_t{1} << (16 + shift);
        const uint64_t mul = (uint64_t{scale} + window - 1) / window;
        if (mul > 0xffffu) continue;
        bool same = true;
        for (uint32_t sum = 0; sum <= top && same; ++sum)
            same = static_cast<uint32_t>(((sum + add) * mul) >> (16 + shift)) == ((k * sum + kHalf) >> 24);
        if (same) return Quotient{true, static_cast<uint16_t>(add), static_cast<uint16_t>(mul), shift};
    }
    return q;
}

// Transposed elements of the 16 lines of a group, element e in slot
// e mod size: enough to hold every element from the oldest one a window still
// leaves to the newest one entering.
constexpr int32_t kRingSlots = 512;
static_assert(kRingSlots >= 2 * kMaxRadius + 33, "ring too small for the largest radius");

constexpr int32_t kPrefetchAhead = 256;

// Eight tile rows (16 elements of lines t = 0..7 from p) after three rounds
// of interleaving, bytes, pairs and quads of neighbouring lines: r[m] holds
// elements 2m and 2m + 1 of the eight lines, eight bytes each. Sixteen
// streams are more than the hardware prefetcher follows: with `fetch` each
// row's line some cache lines ahead is fetched (once per 64 bytes is enough).
template <class V>
inline void transposeEight(const uint8_t* p, ptrdiff_t inLineStep, bool fetch, typename V::U8* r) {
    using U8 = typename V::U8;
    // The line pointers are stepped here from one opaque start: left to
    // itself the compiler keeps one pointer per line across the whole loop
    // of steps, more than there are registers.
    __asm__("" : "+r"(p));
    U8 a[8];
    const uint8_t* q = p;
    for (int32_t t = 0; t < 8; ++t, q += inLineStep) {
        if (fetch) {
            __builtin_prefetch(q + kPrefetchAhead);
            if (V::kLines > kLanes) __builtin_prefetch(q + kLanes * inLineStep + kPrefetchAhead);
        }
        a[t] = V::loadLines(q, kLanes * inLineStep);
    }
    // b[2i]: elements 0..7, b[2i + 1]: elements 8..15 of lines 2i, 2i + 1.
    U8 b[8];
    for (int32_t i = 0; i < 4; ++i) V::zip8(a[2 * i], a[2 * i + 1], &b[2 * i], &b[2 * i + 1]);
    // c[4h + k]: elements 4k .. 4k + 3 of lines 4h .. 4h + 3.
    U8 c[8];
    for (int32_t h = 0; h < 2; ++h)
        for (int32_t half = 0; half < 2; ++half)
            V::zip16(b[4 * h + half], b[4 * h + 2 + half], &c[4 * h + 2 * half], &c[4 * h + 2 * half + 1]);
    for (int32_t k = 0; k < 4; ++k) V::zip32(c[k], c[4 + k], &r[2 * k], &r[2 * k + 1]);
}

// The 16 elements from e of the group's V::kLines lines (element e of line
// 0 at p) into the ring: a tile row holds line t (and, for 32 lines, line
// 16 + t in its upper half). Lines 0..7 and 8..15 are transposed apart and
// joined in the last round.
template <class V>
inline void transposeInto(uint8_t* ring, int32_t mask, const uint8_t* p, ptrdiff_t inLineStep, int32_t e,
                          bool fetch) {
    typename V::U8 top[8], bottom[8];
    transposeEight<V>(p, inLineStep, fetch, top);
    transposeEight<V>(p + 8 * inLineStep, inLineStep, fetch, bottom);
    for (int32_t m = 0; m < 8; ++m) {
        typename V::U8 lo, hi;
        V::zip64(top[m], bottom[m], &lo, &hi);
        V::store(ring + ((e + 2 * m) & mask) * V::kLines, lo);
        V::store(ring + ((e + 2 * m + 1) & mask) * V::kLines, hi);
    }
}

// The 16 elements from e of the group's lines into the ring, each index
// clamped to the line (the window's replicated first and last elements):
// tiles that reach past either end are gathered into a small buffer first.
template <class V>
inline void clampedInto(uint8_t* ring, int32_t mask, const uint8_t* base, ptrdiff_t inLineStep, int32_t n,
                        int32_t e, bool fetch) {
    if (e >= 0 && e + kLanes <= n) {
        transposeInto<V>(ring, mask, base + e, inLineStep, e, fetch);
        return;
    }
    alignas(32) uint8_t tile[V::kLines * kLanes];
    if (n < kLanes || (e < 0 && e + kLanes > n)) {
        for (int32_t t = 0; t < V::kLines; ++t) {
            const uint8_t* a = base + t * inLineStep;
            for (int32_t i = 0; i < kLanes; ++i) {
                const int32_t j = e + i;
                tile[t * kLanes + i] = a[j < 0 ? 0 : (j < n ? j : n - 1)];
            }
        }
    } else if (e + kLanes <= 0 || e >= n) {
        // Wholly before the first element or after the last one.
        const int32_t j = e < 0 ? 0 : n - 1;
        for (int32_t t = 0; t < V::kLines; ++t) std::memset(tile + t * kLanes, base[t * inLineStep + j], kLanes);
    } else {
        // Across one end: the line's first (last) 16 elements beside 16
        // copies of the end element, read from the right place.
        alignas(16) uint8_t joined[2 * kLanes];
        const bool left = e < 0;
        const int32_t at = left ? kLanes + e : e - (n - kLanes);
        for (int32_t t = 0; t < V::kLines; ++t) {
            const uint8_t* a = base + t * inLineStep;
            if (left) {
                std::memset(joined, a[0], kLanes);
                std::memcpy(joined + kLanes, a, kLanes);
            } else {
                std::memcpy(joined, a + n - kLanes, kLanes);
                std::memset(joined + kLanes, a[n - 1], kLanes);
            }
            std::memcpy(tile + t * kLanes, joined + at, kLanes);
        }
    }
    transposeInto<V>(ring, mask, tile, kLanes, e, false);
}

// Groups of V::kLines lines, `G` of them side by side (G * V::kLines
// neighbouring lines): each output element of the G groups is one run of
// G * V::kLines bytes, whole cache lines for 64 bytes rather than a part of
// one per group. Each group has its own ring of `slots` elements, which
// holds the elements with their indices clamped to the line, so that every
// output, the borders included, takes the same step.
// How the bodies divide: the exact fixed-point form, or the quick form with
// or without its final shift.
enum Division : int32_t { kExactDivision, kShiftedQuotient, kHighQuotient };

template <class V, int32_t G, Division D>
int32_t groups(uint8_t* out, ptrdiff_t outStep, const uint8_t* in, ptrdiff_t inLineStep, int32_t n, int32_t r,
               uint32_t k, const Quotient& quotient, int32_t line, int32_t endLine, uint8_t* rings, int32_t slots) {
    constexpr int32_t kWidth = G * V::kLines;
    const int32_t mask = slots - 1;
    const ptrdiff_t ringSize = static_cast<ptrdiff_t>(slots) * V::kLines;
    const ptrdiff_t groupLines = V::kLines * inLineStep;
    const typename V::K kv = V::factor(k);
    const typename V::Q qv = V::quotient(quotient);
    // The quick form's addend rides along in the vector sums.
    const uint32_t offset = D != kExactDivision ? quotient.add : 0u;
    for (; line + kWidth <= endLine; line += kWidth) {
        uint8_t* o = out + line;
        const uint8_t* base = in + line * inLineStep;
        alignas(32) uint16_t sums[kWidth];
        for (int32_t t = 0; t < kWidth; ++t)
            sums[t] = static_cast<uint16_t>(firstSum(base + t * inLineStep, n, r) + offset);
        // Elements -r .. r, the first that the windows leave.
        for (int32_t g = 0; g < G; ++g)
            for (int32_t e = -r; e <= r; e += kLanes)
                clampedInto<V>(rings + g * ringSize, mask, base + g * groupLines, inLineStep, n, e, true);
        typename V::Sums s[G];
        for (int32_t g = 0; g < G; ++g) s[g] = V::loadSums(sums + g * V::kLines);
        // Outputs j0 .. j0 + 15 (up to n - 1): the elements j + r + 1 enter,
        // j - r leave.
        for (int32_t j0 = 0; j0 < n; j0 += kLanes) {
            const bool fetch = (j0 & (4 * kLanes - 1)) == 0;
            for (int32_t g = 0; g < G; ++g)
                clampedInto<V>(rings + g * ringSize, mask, base + g * groupLines, inLineStep, n, j0 + r + 1, fetch);
            const int32_t end = n - j0 < kLanes ? n : j0 + kLanes;
            for (int32_t j = j0; j < end; ++j) {
                uint8_t* row = o + j * outStep;
                const ptrdiff_t enter = ((j + r + 1) & mask) * V::kLines;
                const ptrdiff_t leave = ((j - r) & mask) * V::kLines;
                for (int32_t g = 0; g < G; ++g) {
                    V::store(row + g * V::kLines, D == kExactDivision
                                                      ? V::value(s[g], kv)
                                                      : V::template quick<D == kShiftedQuotient>(s[g], qv));
                    const uint8_t* ring = rings + g * ringSize;
                    s[g] = V::step(s[g], V::load(ring + enter), V::load(ring + leave));
                }
            }
        }
    }
    return line;
}

// Several groups at once where their rings fit (radius up to 47), then one.
template <class V, Division D>
int32_t linesDividing(uint8_t* out, ptrdiff_t outStep, const uint8_t* in, ptrdiff_t inLineStep, int32_t n, int32_t r,
                      uint32_t k, const Quotient& q, int32_t line, int32_t endLine, uint8_t* rings, int32_t slots) {
    if (V::kGroups * slots <= kRingSlots)
        line = groups<V, V::kGroups, D>(out, outStep, in, inLineStep, n, r, k, q, line, endLine, rings, slots);
    return groups<V, 1, D>(out, outStep, in, inLineStep, n, r, k, q, line, endLine, rings, slots);
}

template <class V>
int32_t lines(uint8_t* out, ptrdiff_t outStep, const uint8_t* in, ptrdiff_t inLineStep, int32_t n, int32_t r,
              uint32_t k, int32_t line, int32_t endLine) {
    int32_t slots = 64;
    while (slots < 2 * r + 33) slots *= 2;
    alignas(32) uint8_t rings[kRingSlots * V::kLines];
    const Quotient q = quotientOf(k, r);
    if (!q.found)
        return linesDividing<V, kExactDivision>(out, outStep, in, inLineStep, n, r, k, q, line, endLine, rings, slots);
    if (q.shift == 0)
        return linesDividing<V, kHighQuotient>(out, outStep, in, inLineStep, n, r, k, q, line, endLine, rings, slots);
    return linesDividing<V, kShiftedQuotient>(out, outStep, in, inLineStep, n, r, k, q, line, endLine, rings, slots);
}

}  // namespace
}  // namespace hdrutil
}  // namespace zul_plix

#endif
