/*
 * Tracks small 7 x 7 image blocks from one 8-bit image to another, through function tables picked
 * by a type number. A block's state is first filled by init from a reference image or by unpack
 * from a byte buffer; alignment then moves a given position to where the block lies in a new
 * image, and pack stores the state. The gradient aligner refines a position in 1/32 pixel steps,
 * the matching aligner searches whole pixels, and the hybrid holds one of the two and forwards its
 * calls to it. Positions passed to alignment are block centres with 15 fractional bits, while init
 * takes whole pixels.
 */
#include "motion/drevanta_align.h"

#include <cstddef>
#include <cstring>

#include "core/result.h"
#include "motion/drevanta_common.h"

namespace zul_plix {
namespace drevanta {
namespace {

namespace r = zul_plix_result;

// Callers pass the image unchecked, so the null test has to come first.
bool usable(const Image* img) {
    return img != nullptr && img->format == kImageFormat_UINT8 && img->plane0 != nullptr;
}

// Block mean in 1/65536 of a pixel sum s over 49 pixels (about s·65536/49).
inline int32_t blockMean(int32_t s) { return ((15381 * s) >> 15) + 1337 * s; }

// The eight correlation sums of an origin: S[a][b] = sum gx(i, j)·I(bx+j+b,
// by+i+a) and G[a][b] with gy.
struct Sums {
    int64_t s[2][2];
    int64_t g[2][2];
};

// Reads 8 x 8 pixels from (bx, by), one row and one column more than the block, so the caller must
// keep bx within 0..width - 8 and by within 0..height - 8. The sums are accumulated, hence the
// clearing at the start.
void correlate(const DrevantaBlockICIA7x7* st, const Image* img, int32_t bx, int32_t by, Sums* out) {
    std::memset(out, 0, sizeof(*out));
    for (int32_t i = 0; i < 7; ++i) {
        for (int32_t a = 0; a < 2; ++a) {
            const uint8_t* in = row(img, by + i + a) + bx;
            for (int32_t j = 0; j < 7; ++j) {
                const int32_t gx = st->gradient[2 * (i * 7 + j)];
                const int32_t gy = st->gradient[2 * (i * 7 + j) + 1];
                for (int32_t b = 0; b < 2; ++b) {
                    out->s[a][b] += static_cast<int64_t>(gx) * in[j + b];
                    out->g[a][b] += static_cast<int64_t>(gy) * in[j + b];
                }
            }
        }
    }
}

// Bilinear mix of the four sums at the fraction (u, v), in 1/32 pixel. Only the horizontal mix is
// shifted back, so the result is 32 times the correlation: with 100 and 164 in both rows, u = 8
// and v = 0 give 32 · 116 = 3712. The template sums carry the same factor.
inline int64_t interpolate(const int64_t q[2][2], int32_t u, int32_t v) {
    return (32 - v) * ((q[0][0] * (32 - u) + q[0][1] * u) >> 5) + v * ((q[1][0] * (32 - u) + q[1][1] * u) >> 5);
}

inline int32_t clampStep(int64_t numerator, int32_t denominator) {
    // Truncating division; a zero denominator cannot pass init.
    int64_t q = denominator != 0 ? numerator / denominator : 0;
    if (q < -32) q = -32;
    if (q > 32) q = 32;
    return static_cast<int32_t>(q);
}

// Cost of the block at centre (cx, cy), abandoned (false) once a row's running
// sum reaches the bound.
bool blockCost(const DrevantaBlockBM7x7* st, const Image* img, int32_t cx, int32_t cy, int64_t bound, int64_t* cost) {
    // The candidate's mean needs the complete sum, so the pixels are read once here and again for
    // the cost.
    int32_t s = 0;
    for (int32_t i = 0; i < 7; ++i) {
        const uint8_t* in = row(img, cy - 3 + i) + (cx - 3);
        for (int32_t j = 0; j < 7; ++j) s += in[j];
    }
    // With d, each term below becomes (template pixel - template mean) - (image pixel - image
    // mean) in 1/65536, so a uniform change of brightness cancels. If the image is 10 brighter
    // throughout, d is 10 · 65536 and each pixel difference is -10 · 65536, which leaves 0.
    const int64_t d = static_cast<int64_t>(blockMean(s)) - st->mean;
    int64_t sum = 0;
    for (int32_t i = 0; i < 7; ++i) {
        const uint8_t* in = row(img, cy - 3 + i) + (cx - 3);
        for (int32_t j = 0; j < 7; ++j) {
            const int64_t v = d + static_cast<int64_t>(st->pixels[i * 7 + j] - in[j]) * 65536;
            sum += v < 0 ? -v : v;
        }
        // The terms are never negative, so a partial sum at the bound cannot come back below it.
        // Equality also fails, so of two equal candidates the one seen first is kept.
        if (sum >= bound) return false;
    }
    *cost = sum;
    return true;
}

// The block reaches 3 pixels to each side of its centre: in a width of 20, cx may run from 3 to
// 16.
inline bool candidateInside(const Image* img, int32_t cx, int32_t cy) {
    return cx >= 3 && cx < img->width - 3 && cy >= 3 && cy < img->height - 3;
}

// True when the block fits at the centre and still fits when shifted by range in each direction.
// The sums are done in 64 bits so that a huge range cannot overflow and pass.
inline bool searchInside(const Image* img, int32_t cx, int32_t cy, int32_t range) {
    const int64_t R = range;
    return !(cy - R - 3 < 0 || cy + R + 3 >= img->height || cx - R - 3 < 0 || cx + R + 3 >= img->width);
}

// Starting bound of the searches. The mean-free cost of two 8-bit blocks stays below 49 · 256 ·
// 65536, which is this value, so the first candidate evaluated is accepted.
constexpr int32_t kCostStart = 0x31000000;

// Sets the kind and its function table together, since the hybrid's calls go through the table
// while the choice of range and the packed form go by subType.
int32_t hybridTake(DrevantaBlockHybrid* st, int32_t subType) {
    st->subType = subType;
    return zul_plix_DrevantaBlock_getFuncTbl(&st->table, subType);
}

}  // namespace
}  // namespace drevanta
}  // namespace zul_plix

using namespace zul_plix;
using namespace zul_plix::drevanta;
namespace r = zul_plix_result;

extern "C" {

// Clears the table before looking at the type, so an unknown type leaves null entries and not
// those of an earlier kind.
int32_t zul_plix_DrevantaBlock_getFuncTbl(DrevantaBlockFuncTbl* table, int32_t type) {
    if (table == nullptr) return r::kInvalidArgument;
    std::memset(table, 0, sizeof(*table));
    switch (type) {
        case 0:
            *table = {zul_plix_DrevantaBlockICIA7x7_init, zul_plix_DrevantaBlockICIA7x7_alignment,
                      zul_plix_DrevantaBlockICIA7x7_getPackedSize, zul_plix_DrevantaBlockICIA7x7_pack,
                      zul_plix_DrevantaBlockICIA7x7_unpack};
            return 0;
        // Types 1 and 3 share state, init and packed form; they differ only in the alignment,
        // where 3 also reports a score.
        case 1:
        case 3:
            *table = {zul_plix_DrevantaBlockBM7x7_init,
                      type == 1 ? zul_plix_DrevantaBlockBM7x7_alignment : zul_plix_DrevantaBlockBM7x7_alignmentWithRel,
                      zul_plix_DrevantaBlockBM7x7_getPackedSize, zul_plix_DrevantaBlockBM7x7_pack,
                      zul_plix_DrevantaBlockBM7x7_unpack};
            return 0;
        // Types 2 and 4 differ only in init, that is in the score limit and the matching type it
        // selects.
        case 2:
        case 4:
            *table = {type == 2 ? zul_plix_DrevantaBlockHybrid_init : zul_plix_DrevantaBlockHybrid_init2,
                      zul_plix_DrevantaBlockHybrid_alignment, zul_plix_DrevantaBlockHybrid_getPackedSize,
                      zul_plix_DrevantaBlockHybrid_pack, zul_plix_DrevantaBlockHybrid_unpack};
            return 0;
        default:
            return r::kInvalidArgument;
    }
}

// ---- gradient aligner ----

int32_t zul_plix_DrevantaBlockICIA7x7_init(void* state, const Image* image, int32_t x, int32_t y, int32_t score) {
    (void)score;
    // Bad arguments give kInvalidArgument; a point that cannot be tracked, being too near the
    // border or having too little texture, gives kFailure.
    if (state == nullptr || !usable(image)) return r::kInvalidArgument;
    // The gradients read one pixel beyond the block.
    if (x < 4 || y < 4 || x >= image->width - 4 || y >= image->height - 4) return r::kFailure;
    // Built locally and copied at the end, so a refused point leaves the caller's state as it was.
    DrevantaBlockICIA7x7 st;
    int64_t tgx = 0, tgy = 0, sxx = 0, syy = 0;
    for (int32_t i = 0; i < 7; ++i) {
        const int32_t yy = y - 3 + i;
        const uint8_t* up = row(image, yy - 1);
        const uint8_t* mid = row(image, yy);
        const uint8_t* down = row(image, yy + 1);
        for (int32_t j = 0; j < 7; ++j) {
            // At the least allowed centre, x = 4, the block covers columns 1 to 7 and the
            // differences read columns 0 to 8.
            const int32_t xx = x - 3 + j;
            // Left minus right, and above minus below: the differences span two pixels and have
            // the opposite sign of the slope. The step computed in the alignment depends on both
            // facts.
            const int32_t gx = mid[xx - 1] - mid[xx + 1];
            const int32_t gy = up[xx] - down[xx];
            st.gradient[2 * (i * 7 + j)] = gx;
            st.gradient[2 * (i * 7 + j) + 1] = gy;
            tgx += mid[xx] * gx;
            tgy += mid[xx] * gy;
            sxx += gx * gx;
            syy += gy * gy;
        }
    }
    // Refuses flat blocks and blocks with detail in nearly one direction only, where the position
    // along the other axis is poorly fixed. With sxx = 6400, syy must be at least 200. The floor
    // of 32 also keeps both halved sums at 16 or more, so they can serve as divisors.
    if (sxx < 32 || syy < 32 || syy < (sxx >> 5) || sxx < (syy >> 5)) return r::kFailure;
    // The factor 32 matches the scale that interpolate() leaves in its result, so the two can be
    // subtracted directly.
    st.sumTgx = static_cast<int32_t>(32 * tgx);
    st.sumTgy = static_cast<int32_t>(32 * tgy);
    st.halfSxx = static_cast<int32_t>(sxx >> 1);
    st.halfSyy = static_cast<int32_t>(syy >> 1);
    std::memcpy(state, &st, sizeof(st));
    return 0;
}

// Returns 0 for a lost block too: the caller must look for kDrevantaLost in both coordinates. The
// score is not written.
int32_t zul_plix_DrevantaBlockICIA7x7_alignment(void* state, const Image* image, int32_t* px, int32_t* py,
                                                const int32_t* range, int32_t* score) {
    (void)score;
    if (state == nullptr || px == nullptr || py == nullptr || range == nullptr) return r::kInvalidArgument;
    const DrevantaBlockICIA7x7* st = static_cast<const DrevantaBlockICIA7x7*>(state);
    if (!usable(image)) {
        *px = *py = kDrevantaLost;
        return 0;
    }
    // Splits the centre into the block's upper-left pixel and a fraction in 1/32; the lowest ten
    // bits are dropped. For example 332800 is 10 + 5/32, giving bx = 7 and fx = 5.
    int32_t bx = (*px >> 15) - 3;
    int32_t by = (*py >> 15) - 3;
    int32_t fx = (*px >> 10) & 31;
    int32_t fy = (*py >> 10) & 31;
    const int32_t R = *range;
    // The allowed origins: within R pixels of the start, and within the image with room for the
    // extra row and column that correlate() reads. A negative R leaves no origin allowed, so the
    // block is lost.
    const int64_t minX = bx - static_cast<int64_t>(R) < 0 ? 0 : bx - static_cast<int64_t>(R);
    const int64_t maxX = bx + static_cast<int64_t>(R) < image->width - 8 ? bx + static_cast<int64_t>(R) : image->width - 8;
    const int64_t minY = by - static_cast<int64_t>(R) < 0 ? 0 : by - static_cast<int64_t>(R);
    const int64_t maxY =
        by + static_cast<int64_t>(R) < image->height - 8 ? by + static_cast<int64_t>(R) : image->height - 8;
    auto inside = [&](int32_t x, int32_t y) { return x >= minX && x <= maxX && y >= minY && y <= maxY; };
    if (!inside(bx, by)) {
        *px = *py = kDrevantaLost;
        return 0;
    }
    Sums sums;
    correlate(st, image, bx, by, &sums);
    int64_t prevX = fx + 32 * static_cast<int64_t>(bx);
    int64_t prevY = fy + 32 * static_cast<int64_t>(by);
    bool havePrev2 = false;
    int64_t prev2X = 0, prev2Y = 0;
    for (int32_t iteration = 0; iteration < 20; ++iteration) {
        const int32_t u = fx < 31 ? fx : 31;
        const int32_t v = fy < 31 ? fy : 31;
        // Correlations of the stored gradients with the image at the current subpixel position;
        // their excess over the template's own sums drives the step.
        const int64_t ix = interpolate(sums.s, u, v);
        const int64_t iy = interpolate(sums.g, u, v);
        // For a small offset the excess is about half of sxx per pixel, because the differences
        // span two pixels. Dividing the 32-fold excess by halfSxx therefore gives the step in 1/32
        // pixel directly.
        fx = u + clampStep(ix - st->sumTgx, st->halfSxx);
        fy = v + clampStep(iy - st->sumTgy, st->halfSyy);
        // Compared as one number in 1/32 pixel, so that a carry between fraction and whole pixel
        // does not hide a repeated position.
        const int64_t X = fx + 32 * static_cast<int64_t>(bx);
        const int64_t Y = fy + 32 * static_cast<int64_t>(by);
        // Both steps came out as zero: the position has settled. This is the only way to succeed;
        // leaving the window, oscillating or using up the 20 iterations ends as lost.
        if (X == prevX && Y == prevY) {
            *px = static_cast<int32_t>((static_cast<uint32_t>(bx + 3) << 15) + (static_cast<uint32_t>(fx) << 10));
            *py = static_cast<int32_t>((static_cast<uint32_t>(by + 3) << 15) + (static_cast<uint32_t>(fy) << 10));
            return 0;
        }
        if (havePrev2 && X == prev2X && Y == prev2Y) break;  // oscillating between two positions
        prev2X = prevX;
        prev2Y = prevY;
        havePrev2 = true;
        prevX = X;
        prevY = Y;
        const int32_t oldX = bx, oldY = by;
        // Carries the fraction back into 0..31: fx = 40 becomes 8 with bx one higher, fx = -3
        // becomes 29 with bx one lower.
        if (fx > 31) {
            fx -= 32;
            bx += 1;
        }
        if (fx < 0) {
            fx += 32;
            bx -= 1;
        }
        if (fy > 31) {
            fy -= 32;
            by += 1;
        }
        if (fy < 0) {
            fy += 32;
            by -= 1;
        }
        // Must precede the new correlation, which reads the image at the moved origin without
        // checks of its own.
        if (!inside(bx, by)) break;
        // The sums depend only on the whole-pixel origin, so a move within the same pixel needs
        // just a new interpolation.
        if (bx != oldX || by != oldY) correlate(st, image, bx, by, &sums);
    }
    *px = *py = kDrevantaLost;
    return 0;
}

int32_t zul_plix_DrevantaBlockICIA7x7_getPackedSize(const void* state) {
    (void)state;
    return kDrevantaPackedICIA;
}

// Layout: position and score from byte 0, the four sums from byte 8, 98 gradient bytes from 24 and
// their low bits in 14 bytes from 122. unpack relies on the same offsets.
int32_t zul_plix_DrevantaBlockICIA7x7_pack(void* state, uint8_t* out, int32_t x, int32_t y, int32_t score) {
    if (state == nullptr || out == nullptr) return r::kInvalidArgument;
    const DrevantaBlockICIA7x7* st = static_cast<const DrevantaBlockICIA7x7*>(state);
    put16(out, x);
    put16(out + 2, y);
    put16(out + 4, score);
    put32(out + 8, st->sumTgx);
    put32(out + 12, st->sumTgy);
    put32(out + 16, st->halfSxx);
    put32(out + 20, st->halfSyy);
    uint8_t* bits = out + 122;
    // The low bits are ORed in below, so these bytes must start at zero.
    std::memset(bits, 0, 14);
    for (int32_t k = 0; k < 98; ++k) {
        const int32_t v = st->gradient[k];
        // A gradient lies in -255..255 and needs nine bits: the upper eight go in a byte, the
        // lowest in the bit area, seven to a byte from bit 6 down. So -5 is stored as -3 and 1,
        // and comes back as -3 · 2 + 1. Entry k = 9 has its low bit in byte 1, bit 4.
        out[24 + k] = static_cast<uint8_t>(static_cast<int8_t>(v >> 1));
        bits[k / 7] = static_cast<uint8_t>(bits[k / 7] | ((v & 1) << (6 - k % 7)));
    }
    return 0;
}

int32_t zul_plix_DrevantaBlockICIA7x7_unpack(void* state, int32_t* x, int32_t* y, int32_t* score, const uint8_t* in) {
    if (state == nullptr || in == nullptr || x == nullptr || y == nullptr || score == nullptr) {
        return r::kInvalidArgument;
    }
    DrevantaBlockICIA7x7 st;
    *x = get16(in);
    *y = get16(in + 2);
    *score = get16(in + 4);
    st.sumTgx = get32(in + 8);
    st.sumTgy = get32(in + 12);
    st.halfSxx = get32(in + 16);
    st.halfSyy = get32(in + 20);
    const uint8_t* bits = in + 122;
    for (int32_t k = 0; k < 98; ++k) {
        // The cast restores the sign of the upper bits before they are doubled.
        const int32_t high = static_cast<int8_t>(in[24 + k]);
        st.gradient[k] = high * 2 + ((bits[k / 7] >> (6 - k % 7)) & 1);
    }
    std::memcpy(state, &st, sizeof(st));
    return 0;
}

// ---- matching aligner ----

int32_t zul_plix_DrevantaBlockBM7x7_init(void* state, const Image* image, int32_t x, int32_t y, int32_t score) {
    (void)score;
    if (state == nullptr || !usable(image)) return r::kInvalidArgument;
    // One pixel less margin than the gradient aligner needs, as no neighbours of the block are
    // read.
    if (x < 3 || y < 3 || x >= image->width - 3 || y >= image->height - 3) return r::kFailure;
    DrevantaBlockBM7x7* st = static_cast<DrevantaBlockBM7x7*>(state);
    int32_t s = 0;
    for (int32_t i = 0; i < 7; ++i) {
        const uint8_t* in = row(image, y - 3 + i) + (x - 3);
        for (int32_t j = 0; j < 7; ++j) {
            st->pixels[i * 7 + j] = in[j];
            s += in[j];
        }
    }
    // Kept in the scale of blockMean() for the candidates, so that both means can be subtracted in
    // blockCost().
    st->mean = blockMean(s);
    return 0;
}

// Returns 1 only for a candidate whose cost is strictly below bound. Otherwise, bad arguments and
// blocks outside the image included, it returns 0 and leaves *cost alone. The cost fits 32 bits
// because it is below a 32-bit bound.
int32_t zul_plix_DrevantaBlockBM7x7_evalCandidate(const void* state, const Image* image, int32_t cx, int32_t cy,
                                                  int32_t bound, int32_t* cost) {
    if (state == nullptr || !usable(image) || cost == nullptr) return 0;
    if (!candidateInside(image, cx, cy)) return 0;
    int64_t c = 0;
    if (!blockCost(static_cast<const DrevantaBlockBM7x7*>(state), image, cx, cy, bound, &c)) return 0;
    *cost = static_cast<int32_t>(c);
    return 1;
}

// Moves the position to the cheapest whole-pixel candidate; the fraction of the input is
// discarded.
int32_t zul_plix_DrevantaBlockBM7x7_alignment(void* state, const Image* image, int32_t* px, int32_t* py,
                                              const int32_t* range, int32_t* score) {
    (void)score;
    if (state == nullptr || px == nullptr || py == nullptr || range == nullptr) return r::kInvalidArgument;
    // Here, and when the search area crosses the border, the call returns 0 with the position
    // unchanged; unlike the gradient aligner it does not mark the block as lost.
    if (!usable(image)) return 0;
    const int32_t cx = *px >> 15;
    const int32_t cy = *py >> 15;
    const int32_t R = *range < 0 ? 0 : *range;
    if (!searchInside(image, cx, cy, R)) return 0;
    int32_t best = kCostStart;
    int32_t bestX = cx, bestY = cy;
    // The best cost so far is the bound for the next candidate, so poor candidates are dropped
    // after a few rows.
    visitSpiral(R, [&](int32_t dx, int32_t dy) {
        int32_t c = 0;
        if (zul_plix_DrevantaBlockBM7x7_evalCandidate(state, image, cx + dx, cy + dy, best, &c)) {
            best = c;
            bestX = cx + dx;
            bestY = cy + dy;
        }
    });
    *px = static_cast<int32_t>(static_cast<uint32_t>(bestX) << 15);
    *py = static_cast<int32_t>(static_cast<uint32_t>(bestY) << 15);
    return 0;
}

// The same search as the plain alignment, but it also keeps the runner-up to tell how clearly the
// best match stands out.
int32_t zul_plix_DrevantaBlockBM7x7_alignmentWithRel(void* state, const Image* image, int32_t* px, int32_t* py,
                                                     const int32_t* range, int32_t* score) {
    if (state == nullptr || px == nullptr || py == nullptr || range == nullptr) return r::kInvalidArgument;
    if (!usable(image)) return 0;
    const int32_t cx = *px >> 15;
    const int32_t cy = *py >> 15;
    const int32_t R = *range < 0 ? 0 : *range;
    if (!searchInside(image, cx, cy, R)) return 0;
    int32_t best = kCostStart, second = kCostStart;
    int32_t bestX = cx, bestY = cy;
    visitSpiral(R, [&](int32_t dx, int32_t dy) {
        int32_t c = 0;
        // The bound is the second-best cost, not the best, or runners-up would be cut off before
        // being recorded.
        if (!zul_plix_DrevantaBlockBM7x7_evalCandidate(state, image, cx + dx, cy + dy, second, &c)) return;
        // Costs 500, 700, 300 in that order leave best = 300 and second = 500: the last one enters
        // as second, then takes the lead and pushes the former best down. A tie with the best
        // makes both equal.
        second = c;
        if (second < best) {
            second = best;
            best = c;
            bestX = cx + dx;
            bestY = cy + dy;
        }
    });
    *px = static_cast<int32_t>(static_cast<uint32_t>(bestX) << 15);
    *py = static_cast<int32_t>(static_cast<uint32_t>(bestY) << 15);
    if (score != nullptr) {
        // The lead of the best match in whole grey levels summed over the block, rounded up and
        // capped at 255. Equal costs give 0, a difference of 65537 gives 2.
        int32_t rel = (second - best + 65535) >> 16;
        if (rel < 0) rel = 0;
        if (rel > 255) rel = 255;
        *score = rel;
    }
    return 0;
}

int32_t zul_plix_DrevantaBlockBM7x7_getPackedSize(const void* state) {
    (void)state;
    return kDrevantaPackedBM;
}

// Also records x, y and score in the state, so packing changes it.
int32_t zul_plix_DrevantaBlockBM7x7_pack(void* state, uint8_t* out, int32_t x, int32_t y, int32_t score) {
    if (state == nullptr || out == nullptr) return r::kInvalidArgument;
    DrevantaBlockBM7x7* st = static_cast<DrevantaBlockBM7x7*>(state);
    st->x = x;
    st->y = y;
    st->score = score;
    // The 49 pixels take bytes 0 to 48; the numbers start at 52, a multiple of four.
    std::memcpy(out, st->pixels, 49);
    put32(out + 52, st->x);
    put32(out + 56, st->y);
    put32(out + 60, st->score);
    put32(out + 64, st->mean);
    return 0;
}

int32_t zul_plix_DrevantaBlockBM7x7_unpack(void* state, int32_t* x, int32_t* y, int32_t* score, const uint8_t* in) {
    if (state == nullptr || in == nullptr || x == nullptr || y == nullptr || score == nullptr) {
        return r::kInvalidArgument;
    }
    DrevantaBlockBM7x7* st = static_cast<DrevantaBlockBM7x7*>(state);
    std::memcpy(st->pixels, in, 49);
    st->x = get32(in + 52);
    st->y = get32(in + 56);
    st->score = get32(in + 60);
    // Taken from the buffer and not recomputed, so it has to belong to the pixels packed with it.
    st->mean = get32(in + 64);
    *x = st->x;
    *y = st->y;
    *score = st->score;
    return 0;
}

// ---- hybrid ----

int32_t zul_plix_DrevantaBlockHybrid_init(void* state, const Image* image, int32_t x, int32_t y, int32_t score) {
    if (state == nullptr) return r::kInvalidArgument;
    DrevantaBlockHybrid* st = static_cast<DrevantaBlockHybrid*>(state);
    // The score chooses the aligner for the life of this state: below 31 matching, otherwise
    // gradient. The image and position are checked by the chosen init.
    hybridTake(st, score < 31 ? 1 : 0);
    return st->table.init(&st->sub, image, x, y, score);
}

int32_t zul_plix_DrevantaBlockHybrid_init2(void* state, const Image* image, int32_t x, int32_t y, int32_t score) {
    if (state == nullptr) return r::kInvalidArgument;
    DrevantaBlockHybrid* st = static_cast<DrevantaBlockHybrid*>(state);
    // Up to and including 50 takes the matching aligner that reports a score, above that the
    // gradient one.
    hybridTake(st, score <= 50 ? 3 : 0);
    return st->table.init(&st->sub, image, x, y, score);
}

int32_t zul_plix_DrevantaBlockHybrid_alignment(void* state, const Image* image, int32_t* px, int32_t* py,
                                               const int32_t* range, int32_t* score) {
    if (state == nullptr || range == nullptr) return r::kInvalidArgument;
    DrevantaBlockHybrid* st = static_cast<DrevantaBlockHybrid*>(state);
    // A zeroed state that has not been through init or unpack has no function to call.
    if (st->table.alignment == nullptr) return r::kInvalidState;
    // range must point to two values: the first is the gradient aligner's reach, the second the
    // matching aligner's.
    return st->table.alignment(&st->sub, image, px, py, st->subType == 0 ? &range[0] : &range[1], score);
}

// One size whichever kind is held, so the state is not consulted.
int32_t zul_plix_DrevantaBlockHybrid_getPackedSize(const void* state) {
    (void)state;
    return kDrevantaPackedHybrid;
}

int32_t zul_plix_DrevantaBlockHybrid_pack(void* state, uint8_t* out, int32_t x, int32_t y, int32_t score) {
    if (state == nullptr || out == nullptr) return r::kInvalidArgument;
    DrevantaBlockHybrid* st = static_cast<DrevantaBlockHybrid*>(state);
    if (st->table.pack == nullptr) return r::kInvalidState;
    // The kind goes first, in four bytes, because unpack must know it before it can read the rest.
    put32(out, st->subType);
    return st->table.pack(&st->sub, out + 4, x, y, score);
}

int32_t zul_plix_DrevantaBlockHybrid_unpack(void* state, int32_t* x, int32_t* y, int32_t* score, const uint8_t* in) {
    if (state == nullptr || in == nullptr) return r::kInvalidArgument;
    DrevantaBlockHybrid* st = static_cast<DrevantaBlockHybrid*>(state);
    const int32_t subType = get32(in);
    // A hybrid holds a gradient or a matching state, never another hybrid.
    if (subType != 0 && subType != 1 && subType != 3) return r::kInvalidArgument;
    // Function pointers are not part of the packed form, so the table is rebuilt from the stored
    // kind. The output pointers are tested by the inner unpack, after the kind has already been
    // replaced.
    const int32_t code = hybridTake(st, subType);
    if (code != 0) return code;
    return st->table.unpack(&st->sub, x, y, score, in + 4);
}

}  // extern "C"
