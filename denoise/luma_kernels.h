// The luma filters shared by the luma-plane layouts and the interleaved 4:2:2
// layouts: spike removal, the wide pass (K5), the 8-bit three-row pass and the
// border band, each one generic body over a luma layout:
//
//   struct Layout {
//       ptrdiff_t at(int32_t x) const;                 // byte offset of pixel x in a row
//       bool groupFits(int32_t x, int32_t x1) const;   // an 8-pixel group may start at x
//   };
//
// Order of work of an interior pass: rows ascending, in place; in each row
// groups of 8 pixels while the layout's group rule allows, then single pixels.
// A group reads all its inputs before it writes, so it sees the filtered rows
// above and the filtered pixels left of it and unfiltered values elsewhere; a
// single pixel sees every earlier result.
#ifndef ZUL_PLIX_DENOISE_LUMA_KERNELS_H
#define ZUL_PLIX_DENOISE_LUMA_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "denoise/denoise.h"
#include "denoise/passes.h"
#include "denoise/row_wave.h"
#include "denoise/vector16.h"
#include "image/image.h"

namespace zul_plix {
namespace denoise {

// Rounded (A * reciprocal + 1/2) in Q15, saturated to a byte.
inline int32_t q15Byte(int32_t a, int32_t reciprocal) {
    int64_t v = (static_cast<int64_t>(a) * reciprocal + 16384) >> 15;
    return v > 255 ? 255 : (v < 0 ? 0 : static_cast<int32_t>(v));
}

// A kernel may do a whole group in vector lanes with vectorGroup(x), which
// gives the group's bytes or returns false to leave it to value and store.
template <class Kernel>
auto vectorGroup(Kernel& k, int32_t x, int) -> decltype(k.vectorGroup(x)) {
    return k.vectorGroup(x);
}
template <class Kernel>
bool vectorGroup(Kernel&, int32_t, long) {
    return false;
}

// A kernel may do a run of groups at the start of a row with wideRun(x, x1,
// turn), which returns the first pixel it left to the groups.
template <class Kernel>
auto wideRun(Kernel& k, int32_t x, int32_t x1, const RowTurn* turn, int) -> decltype(k.wideRun(x, x1, turn)) {
    return k.wideRun(x, x1, turn);
}
template <class Kernel>
int32_t wideRun(Kernel&, int32_t x, int32_t, const RowTurn*, long) {
    return x;
}

// Walks rows y0..y1-1 with groups of 8 and then single pixels. The kernel
// prepares a row with beginRow(y), computes a pixel with value(x) from the
// current plane and writes it with store(x, v).
// With a turn, only the turn's row, in step with the row before it.
template <class Layout, class Kernel>
void walkRows(const Layout& lay, Kernel& k, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
              const RowTurn* turn = nullptr) {
    for (int32_t y = firstRow(turn, y0); y < endRow(turn, y1, 1); ++y) {
        k.beginRow(y);
        int32_t x = wideRun(k, x0, x1, turn, 0);
        while (lay.groupFits(x, x1)) {
            beforeGroup(turn, x + 8);
            if (!vectorGroup(k, x, 0)) {
                typename Kernel::Value v[8];
                for (int32_t g = 0; g < 8; ++g) v[g] = k.value(x + g, true);
                for (int32_t g = 0; g < 8; ++g) k.store(x + g, v[g]);
            }
            x += 8;
            afterGroup(turn, x);
        }
        if (x < x1) beforeTail(turn);
        for (; x < x1; ++x) k.store(x, k.value(x, false));
        afterRow(turn);
    }
}

// Common state of the 8-bit luma kernels: the luma plane, with the rows of the
// other half read from the seam copy (slot 0).
template <class Layout>
struct LumaRows {
    Layout lay;
    uint8_t* base;
    int32_t pitch;
    RowReader reader;
    const uint8_t* read(int32_t y) const { return reader.row(base, pitch, 0, y); }
    uint8_t Y(const uint8_t* row, int32_t x) const { return row[lay.at(x)]; }
};

// Spike removal: the rounded third of the middle three of the five-sample
// cross.
template <class Layout>
struct SpikeKernel : LumaRows<Layout> {
    using Value = uint8_t;
    const uint8_t* up = nullptr;
    const uint8_t* mid = nullptr;
    const uint8_t* down = nullptr;
    uint8_t* out = nullptr;

    void beginRow(int32_t y) {
        up = this->read(y - 1);
        mid = this->read(y);
        down = this->read(y + 1);
        out = planeRow(this->base, this->pitch, y);
    }
    Value value(int32_t x, bool) const {
        int32_t s[5] = {this->Y(up, x), this->Y(mid, x - 1), this->Y(mid, x), this->Y(mid, x + 1),
                        this->Y(down, x)};
        int32_t sum = 0, lo = 255, hi = 0;
        for (int32_t v : s) {
            sum += v;
            lo = minInt(lo, v);
            hi = maxInt(hi, v);
        }
        return static_cast<uint8_t>(q15Byte(sum - lo - hi, 10922));
    }
    void store(int32_t x, Value v) { out[this->lay.at(x)] = v; }

#if ZUL_PLIX_DENOISE_VECTOR
    bool vector = false;

    // The group body in lanes.
    bool vectorGroup(int32_t x) {
        {
            if (!vector || !this->lay.vectorReaches(x + 8)) return false;
            using namespace vec;
            const Layout& l = this->lay;
            const V16 s[5] = {l.load(up, x), l.load(mid, x - 1), l.load(mid, x), l.load(mid, x + 1), l.load(down, x)};
            V16 sum = s[0], lo = s[0], hi = s[0];
            for (int32_t i = 1; i < 5; ++i) {
                sum = sum + s[i];
                lo = min(lo, s[i]);
                hi = max(hi, s[i]);
            }
            l.store(out, x, q15Round(sum - lo - hi, splat(10922)));
            return true;
        }
    }
#endif
};

// Wide pass (K5): weights by the distance from a local mean; bytes only.
template <class Layout>
struct K5Kernel : LumaRows<Layout> {
    using Value = uint8_t;
    const int32_t* weights = nullptr;
    const int32_t* reciprocals = nullptr;
    const uint8_t* r[10] = {};  // rows y - 5 .. y + 4
    uint8_t* out = nullptr;

    void beginRow(int32_t y) {
        for (int32_t d = -5; d <= 4; ++d) r[d + 5] = this->read(y + d);
        out = planeRow(this->base, this->pitch, y);
    }
    int32_t at(int32_t dy, int32_t x) const { return this->Y(r[dy + 5], x); }
    Value value(int32_t x, bool) const {
        int32_t c = at(0, x);
        int32_t m = (2 * c + at(0, x - 2) + at(0, x + 2) + at(-1, x - 1) + at(-1, x + 1) + at(1, x - 1) +
                     at(1, x + 1) + 4) >>
                    3;
        int32_t a = 3 * c, w = 3;
        for (const auto& n : kN) {
            int32_t v = at(n[0], x + n[1]);
            int32_t wi = weights[absDiff(v, m)];
            a += wi * v;
            w += wi;
        }
        return static_cast<uint8_t>(q15Byte(a, reciprocals[w]));
    }
    void store(int32_t x, Value v) { out[this->lay.at(x)] = v; }

    static constexpr int32_t kN[8][2] = {{-5, -5}, {-5, 0}, {-5, 5}, {0, -2}, {0, 3}, {4, -3}, {4, 1}, {4, 4}};

#if ZUL_PLIX_DENOISE_VECTOR
    // The group body in lanes: the weights by the steps of the table; a
    // group whose reciprocals do not fit 16 bits is left to the portable
    // body (nothing is written before).
    bool vector = false;
    vec::V16 step[3];

    bool vectorGroup(int32_t x) {
        if (!vector || !this->lay.vectorReaches(x + 12)) return false;
        using namespace vec;
        const Layout& l = this->lay;
        const V16 c = l.load(r[5], x);
        const V16 m = shiftRight<3>(c + c + l.load(r[5], x - 2) + l.load(r[5], x + 2) + l.load(r[4], x - 1) +
                                    l.load(r[4], x + 1) + l.load(r[6], x - 1) + l.load(r[6], x + 1) + splat(4));
        V16 a = c + c + c, w = splat(3);
        for (const auto& n : kN) {
            const V16 v = l.load(r[n[0] + 5], x + n[1]);
            const V16 d = absDiff(v, m);
            addStepWeighted(a, w, v, d, step);
        }
        int16_t ws[8];
        uint16_t rs[8];
        vec::store(ws, w);
        for (int32_t g = 0; g < 8; ++g) {
            const int32_t rec = reciprocals[ws[g]];
            if (rec < 0 || rec > 65535) return false;
            rs[g] = static_cast<uint16_t>(rec);
        }
        l.store(out, x, q15Round(a, load(rs)));
        return true;
    }
#endif
};

// Three-row pass on bytes (the interleaved layouts): weights by the distance
// from the pixel's own value.
template <class Layout>
struct K3ByteKernel : LumaRows<Layout> {
    using Value = uint8_t;
    const DeNoiseLumaContext* ctx = nullptr;
    const uint8_t* r[6] = {};  // rows y - 3 .. y + 2
    uint8_t* out = nullptr;

    void beginRow(int32_t y) {
        for (int32_t d = -3; d <= 2; ++d) r[d + 3] = this->read(y + d);
        out = planeRow(this->base, this->pitch, y);
    }
    static constexpr int32_t kN[8][2] = {{-3, -3}, {-3, 0}, {-3, 3}, {0, -3}, {0, 3}, {2, -3}, {2, 0}, {2, 3}};

    Value value(int32_t x, bool group) const {
        int32_t c = this->Y(r[3], x);
        int32_t a = 3 * c, w = 3;
        for (const auto& n : kN) {
            int32_t v = this->Y(r[n[0] + 3], x + n[1]);
            int32_t wi = ctx->weights[absDiff(v, c)];
            a += wi * v;
            w += wi;
        }
        int32_t reciprocal =
            group ? 128 * ctx->reciprocalHigh[w] + ctx->reciprocalLow[w] : ctx->reciprocals[w];
        return static_cast<uint8_t>(q15Byte(a, reciprocal));
    }
    void store(int32_t x, Value v) { out[this->lay.at(x)] = v; }

#if ZUL_PLIX_DENOISE_VECTOR
    // The group body in lanes, the weights by the steps of the table.
    bool vector = false;
    vec::V16 step[3];

    bool vectorGroup(int32_t x) {
        if (!vector || !this->lay.vectorReaches(x + 10)) return false;
        using namespace vec;
        const Layout& l = this->lay;
        const V16 c = l.load(r[3], x);
        V16 a = c + c + c, w = splat(3);
        for (const auto& n : kN) {
            const V16 v = l.load(r[n[0] + 3], x + n[1]);
            const V16 d = absDiff(v, c);
            addStepWeighted(a, w, v, d, step);
        }
        int16_t ws[8];
        uint16_t rs[8];
        vec::store(ws, w);
        for (int32_t g = 0; g < 8; ++g)
            rs[g] = static_cast<uint16_t>(128 * ctx->reciprocalHigh[ws[g]] + ctx->reciprocalLow[ws[g]]);
        l.store(out, x, q15Round(a, load(rs)));
        return true;
    }
#endif
};

// One region of the border band: reference samples (none: the pixel's own
// byte; six: the K5 local mean) and neighbours, as (dy, dx).
struct BandRegion {
    int32_t refCount;
    int8_t ref[6][2];
    int32_t count;
    int8_t n[8][2];
};

// Band tables by region: index 3 * rowClass + columnClass, classes 0 first,
// 1 middle, 2 last (the middle-middle entry is not used).
extern const BandRegion kK3Band[9];
extern const BandRegion kK5Band[9];

// Extent of the band and of the strips around the inner rectangle.
struct BandSize {
    int32_t top, bottom, left, right;
};

// Spans of a band row: the first columns, the middle ones (first and last
// rows only) and the last ones.
enum : int32_t { kBandLeft = 1, kBandMiddle = 2, kBandRight = 4, kBandAll = 7 };

// One span of a band row, xa to xb - 1, with region g of `count` neighbours
// and `refs` reference samples (0 or 6): the rows of the samples are found
// once for the span. Count and refs are the region's, or 0 and 0 for any
// region (read from it).
template <int32_t kCount, int32_t kRefs, class Layout>
void filterBandSpan(const Layout& lay, uint8_t* base, int32_t pitch, const BandRegion& g, const int32_t* weights,
                    const int32_t* reciprocals, int32_t y, int32_t xa, int32_t xb) {
    const int32_t count = kCount != 0 ? kCount : g.count;
    const int32_t refs = kCount != 0 ? kRefs : g.refCount;
    uint8_t* row = planeRow(base, pitch, y);
    const uint8_t* refRow[6] = {};
    int32_t refDx[6] = {};
    const uint8_t* nRow[8] = {};
    int32_t nDx[8] = {};
    for (int32_t i = 0; i < (refs == 6 ? 6 : 0); ++i) {
        refRow[i] = planeRow(base, pitch, y + g.ref[i][0]);
        refDx[i] = g.ref[i][1];
    }
    for (int32_t i = 0; i < count; ++i) {
        nRow[i] = planeRow(base, pitch, y + g.n[i][0]);
        nDx[i] = g.n[i][1];
    }
    for (int32_t x = xa; x < xb; ++x) {
        const int32_t c = row[lay.at(x)];
        int32_t ref = c;
        if (refs == 6) {
            int32_t s = 2 * c + 4;
            for (int32_t i = 0; i < 6; ++i) s += refRow[i][lay.at(x + refDx[i])];
            ref = s >> 3;
        }
        int32_t a = 3 * c, w = 3;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t v = nRow[i][lay.at(x + nDx[i])];
            const int32_t wi = weights[absDiff(v, ref)];
            a += wi * v;
            w += wi;
        }
        row[lay.at(x)] = static_cast<uint8_t>(q15Byte(a, reciprocals[w]));
    }
}

// The border form of K3 (8-bit band) or K5: the band walked in place row by
// row from the top with the region patterns, bytes only; rows ya to yb - 1,
// the spans `sides` of each. Each sample sees the new values of the samples
// before it.
template <class Layout>
void filterBand(const Layout& lay, uint8_t* base, int32_t pitch, int32_t width, int32_t height,
                const BandRegion* regions, const BandSize& b, const int32_t* weights, const int32_t* reciprocals,
                int32_t ya, int32_t yb, int32_t sides) {
    auto span = [&](int32_t y, int32_t rowClass, int32_t columnClass, int32_t xa, int32_t xb) {
        if (xa >= xb) return;
        const BandRegion& g = regions[3 * rowClass + columnClass];
        if (g.count == 5 && g.refCount == 0) {
            filterBandSpan<5, 0>(lay, base, pitch, g, weights, reciprocals, y, xa, xb);
        } else if (g.count == 8 && g.refCount == 0) {
            filterBandSpan<8, 0>(lay, base, pitch, g, weights, reciprocals, y, xa, xb);
        } else if (g.count == 5 && g.refCount == 6) {
            filterBandSpan<5, 6>(lay, base, pitch, g, weights, reciprocals, y, xa, xb);
        } else if (g.count == 8 && g.refCount == 6) {
            filterBandSpan<8, 6>(lay, base, pitch, g, weights, reciprocals, y, xa, xb);
        } else {
            filterBandSpan<0, 0>(lay, base, pitch, g, weights, reciprocals, y, xa, xb);
        }
    };
    for (int32_t y = maxInt(ya, 0); y < minInt(yb, height); ++y) {
        int32_t rowClass = y < b.top ? 0 : (y < height - b.bottom ? 1 : 2);
        if ((sides & kBandLeft) != 0) span(y, rowClass, 0, 0, minInt(b.left, width));
        if (rowClass != 1 && (sides & kBandMiddle) != 0) span(y, rowClass, 1, b.left, width - b.right);
        if ((sides & kBandRight) != 0) span(y, rowClass, 2, maxInt(width - b.right, 0), width);
    }
}

// The four strips between the band and the inner rectangle, as (x0, y0, x1, y1).
inline void bandStrips(int32_t strips[4][4], const int32_t rect[4], int32_t width, int32_t height,
                       const BandSize& b) {
    const int32_t s[4][4] = {{b.left, b.top, width - b.right, rect[1]},
                             {b.left, rect[3], width - b.right, height - b.bottom},
                             {b.left, rect[1], rect[0], rect[3]},
                             {rect[2], rect[1], width - b.right, rect[3]}};
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t k = 0; k < 4; ++k) strips[i][k] = s[i][k];
}

// The four rectangles of the border spike pass: all of the frame outside the
// inner rectangle except the outermost row and column on every side.
inline void spikeStrips(int32_t strips[4][4], const int32_t rect[4], int32_t width, int32_t height) {
    const int32_t s[4][4] = {{1, 1, width - 1, rect[1]},
                             {1, rect[3], width - 1, height - 1},
                             {1, rect[1], rect[0], rect[3]},
                             {rect[2], rect[1], width - 1, rect[3]}};
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t k = 0; k < 4; ++k) strips[i][k] = s[i][k];
}

// Own rows of an interior luma call for the seam reader.
inline RowReader lumaReader(const DeNoiseSeam* seam, int32_t y0, int32_t y1) { return RowReader{seam, y0, y1}; }

// The rows every 8-bit luma kernel reads and writes: the context's luma plane,
// the other half's rows from its seam copy.
template <class Layout>
void openLumaRows(LumaRows<Layout>& k, const Layout& lay, const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam,
                  int32_t y0, int32_t y1) {
    k.lay = lay;
    k.base = ctx->image->plane0;
    k.pitch = ctx->image->pitch0;
    k.reader = lumaReader(seam, y0, y1);
}

template <class Layout>
void runSpike(const Layout& lay, const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0,
              int32_t x1, int32_t y1, const RowTurn* turn = nullptr) {
    SpikeKernel<Layout> k;
    openLumaRows(k, lay, ctx, seam, y0, y1);
#if ZUL_PLIX_DENOISE_VECTOR
    k.vector = vectorBodies();
#endif
    walkRows(lay, k, x0, y0, x1, y1, turn);
}

template <class Layout>
void runK5(const Layout& lay, const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0,
           int32_t x1, int32_t y1, const RowTurn* turn = nullptr) {
    K5Kernel<Layout> k;
    openLumaRows(k, lay, ctx, seam, y0, y1);
    k.weights = ctx->weights;
    k.reciprocals = ctx->reciprocals;
#if ZUL_PLIX_DENOISE_VECTOR
    int32_t steps[3];
    k.vector = vectorBodies() && weightSteps(ctx->weights, steps);
    if (k.vector) vec::steps(steps, k.step);
#endif
    walkRows(lay, k, x0, y0, x1, y1, turn);
}

template <class Layout>
void runK3Bytes(const Layout& lay, const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0,
                int32_t x1, int32_t y1, const RowTurn* turn = nullptr) {
    K3ByteKernel<Layout> k;
    openLumaRows(k, lay, ctx, seam, y0, y1);
    k.ctx = ctx;
#if ZUL_PLIX_DENOISE_VECTOR
    int32_t steps[3];
    k.vector = vectorBodies() && weightSteps(ctx->weights, steps);
    if (k.vector) vec::steps(steps, k.step);
#endif
    walkRows(lay, k, x0, y0, x1, y1, turn);
}

// Border spike removal: the interior pass on the four rectangles, without a
// seam copy (the border passes run alone).
template <class Layout>
void runSpikeBorder(const Layout& lay, const DeNoiseLumaContext* ctx) {
    int32_t s[4][4];
    spikeStrips(s, ctx->rect, ctx->image->width, ctx->image->height);
    for (auto& r : s) runSpike(lay, ctx, nullptr, r[0], r[1], r[2], r[3]);
}

// Border form of K3 or K5: the band filtered in place, then the interior pass
// (interior(ctx, x0, y0, x1, y1)) on the four strips between the band and the
// inner rectangle, without a seam copy (the border passes run alone).
//
// The same as stages, each of one or two pieces that may run at once: the
// band's first rows; the first and the last columns of its middle rows; its
// last rows; the top and the bottom strip; the left and the right strip. Two
// pieces of a stage lie farther apart than either reads (the second piece of
// a frame too small for that is done by the first, after its own). Every
// piece of a stage runs after every piece of the stage before; the bytes are
// those of the walk in one piece.
template <class Layout, class Interior>
void runBandBorderPiece(const Layout& lay, const DeNoiseLumaContext* ctx, const BandRegion* band,
                        const BandSize& size, Interior interior, int32_t stage, int32_t piece) {
    Image* img = ctx->image;
    const int32_t W = img->width, H = img->height;
    const int32_t* rc = ctx->rect;
    // Apart: beyond the reach of the band and strip patterns (5) on both sides.
    const bool apart[kBandStages] = {false, W >= size.left + size.right + 16, false, rc[3] - rc[1] >= 16,
                                     rc[2] - rc[0] >= 16};
    if (piece == 1 && !apart[stage]) return;
    const int32_t t1 = minInt(size.top, H), t2 = maxInt(H - size.bottom, t1);
    auto band3 = [&](int32_t ya, int32_t yb, int32_t sides) {
        filterBand(lay, img->plane0, img->pitch0, W, H, band, size, ctx->weights, ctx->reciprocals, ya, yb, sides);
    };
    int32_t s[4][4];
    bandStrips(s, rc, W, H, size);
    auto strips = [&](int32_t i) {
        // One strip, or both in order when the second piece is not apart.
        for (int32_t k = i; k < (apart[stage] ? i + 1 : i + 2); ++k)
            interior(ctx, s[k][0], s[k][1], s[k][2], s[k][3]);
    };
    switch (stage) {
        case 0: band3(0, t1, kBandAll); break;
        case 1:
            band3(t1, t2, !apart[1] ? kBandLeft | kBandRight : (piece == 0 ? kBandLeft : kBandRight));
            break;
        case 2: band3(t2, H, kBandAll); break;
        case 3: strips(piece); break;
        case 4: strips(2 + piece); break;
        default: break;
    }
}

template <class Layout, class Interior>
void runBandBorder(const Layout& lay, const DeNoiseLumaContext* ctx, const BandRegion* band, const BandSize& size,
                   Interior interior) {
    for (int32_t stage = 0; stage < kBandStages; ++stage)
        for (int32_t piece = 0; piece < 2; ++piece) runBandBorderPiece(lay, ctx, band, size, interior, stage, piece);
}

}  // namespace denoise
}  // namespace zul_plix

#endif
