// Interior chroma pass of the planar and semi-planar layouts: a sparse,
// luma-guided, edge-preserving mean. Each chroma sample becomes the mean of
// itself, its four adjacent chroma samples and those of up to seven distant
// samples (the pattern) whose two chroma bytes lie within T >> 2 and whose
// luma lies within T of the sample's own. Values carry 8 fractional bits in
// the chroma planes of the scratch image.
#include "denoise/chroma_pass.h"

#include "denoise/passes.h"
#include "denoise/vector16.h"
#include "denoise/wide_bodies.h"
#include "image/image.h"

namespace zul_plix {
namespace denoise {

// Filters chroma in place: each result goes back to the frame plane as a byte and to the scratch
// image as the residual its rounding left, so later rows and pairs read values already filtered.
// chromaLayout describes the planes, chromaInterior walks the rows, and Pass holds the row
// pointers and does the arithmetic. Each row is cut into groups of 8 pairs from the left edge of
// the rectangle, done by the wide, vector or scalar body, and a tail of single pairs with
// different rounding. Because of both effects, the output depends on where groups start and on the
// visiting order.
ChromaLayout chromaLayout(const DeNoiseChromaContext* ctx, bool halfRows, bool planar) {
    Image* img = ctx->image;
    Image* res = ctx->scratchImage;
    ChromaLayout d{};
    d.halfRows = halfRows;
    // An odd width drops its last column from the pairs (7 gives 3), while an odd height rounds up
    // in half-row layouts (5 gives 3).
    d.pairs = img->width / 2;
    d.rows = halfRows ? (img->height + 1) / 2 : img->height;
    d.luma = img->plane0;
    d.lumaPitch = img->pitch0;
    d.lumaWidth = img->width;
    if (planar) {
        d.comp[0] = ChromaComponent{img->plane1, img->pitch1, res->plane1, res->pitch1, 1, 0, 0, 1};
        d.comp[1] = ChromaComponent{img->plane2, img->pitch2, res->plane2, res->pitch2, 1, 0, 2, 3};
    } else {
        // Both components name the same planes and seam slots; only the offset, 0 or 1, separates
        // them. The wide body relies on this.
        d.comp[0] = ChromaComponent{img->plane1, img->pitch1, res->plane1, res->pitch1, 2, 0, 0, 1};
        d.comp[1] = ChromaComponent{img->plane1, img->pitch1, res->plane1, res->pitch1, 2, 1, 0, 1};
    }
    return d;
}

namespace {

// A filtered component: frame byte and residual byte.
struct Out {
    // Together they encode v = 256 * byte + residual, with the residual read as signed. For v =
    // 25800 the byte is 101 and the residual 200, read as -56, and 101 * 256 - 56 is 25800 again.
    // A byte clamped at 255 breaks this equality.
    uint8_t byte[2];
    uint8_t residual[2];
};

// The context, layout, reader and tolerances must be set before openWide, and beginRow must run
// for a row before any of its pairs are computed. The row pointers stay valid for that row only.
struct Pass {
    const DeNoiseChromaContext* ctx;
    ChromaLayout d;
    RowReader reader;
    // Both bounds are exclusive. A threshold of 20 gives 5 for chroma and 20 for luma, so a chroma
    // difference of 4 passes and 5 fails. A threshold of 0 to 3 makes the chroma bound 0, which
    // rejects even identical distant samples.
    int32_t tolChroma;
    int32_t tolLuma;
    // Per visited row: the chroma rows read, for each component (frame and
    // residual): [0] the centre row, [1] above, [2] below, [3..9] the
    // distant samples' rows; the luma rows of the centre and the distant
    // samples.
    const uint8_t* fr[2][10];
    const uint8_t* rr[2][10];
    const uint8_t* lumaRow[8];
    uint8_t* frOut[2];
    uint8_t* rrOut[2];
    int32_t dx[8];

    // Takes a luma row and derives the chroma rows from it. Luma row pointers are formed without a
    // clamp, so y plus each pattern dy has to be a row of the plane.
    void beginRow(int32_t y) {
        const int32_t cy = d.halfRows ? (y >> 1) : y;
        int32_t rowsRead[10];
        rowsRead[0] = cy;
        rowsRead[1] = cy - 1;
        rowsRead[2] = cy + 1;
        lumaRow[0] = d.luma + static_cast<ptrdiff_t>(y) * d.lumaPitch;
        for (int32_t i = 1; i < 8; ++i) {
            int32_t ly = y + ctx->pattern[i][1];
            // The pattern counts in luma rows, so the chroma row is found after adding dy. With
            // half rows, y = 10 and dy = -3 give luma row 7 and chroma row 3.
            rowsRead[2 + i] = d.halfRows ? (ly >> 1) : ly;
            lumaRow[i] = d.luma + static_cast<ptrdiff_t>(ly) * d.lumaPitch;
            dx[i] = ctx->pattern[i][0];
        }
        for (int32_t k = 0; k < 2; ++k) {
            const ChromaComponent& c = d.comp[k];
            for (int32_t i = 0; i < 10; ++i) {
                // With the offset added here, index j * stride reaches the right byte in either
                // layout.
                fr[k][i] = reader.row(c.frame, c.framePitch, c.frameSlot, rowsRead[i]) + c.offset;
                rr[k][i] = reader.row(c.res, c.resPitch, c.resSlot, rowsRead[i]) + c.offset;
            }
            // Writes bypass the reader and address the planes directly, since a row read through
            // it may come from the seam copy.
            frOut[k] = planeRow(c.frame, c.framePitch, cy) + c.offset;
            rrOut[k] = planeRow(c.res, c.resPitch, cy) + c.offset;
        }
#if ZUL_PLIX_SIMD_X86
        // Pointers of component 0 suffice, because openWide turns the wide body on only when both
        // components share interleaved rows.
        if (wide) {
            for (int32_t i = 0; i < 10; ++i) {
                wideRow.frame[i] = fr[0][i];
                wideRow.res[i] = rr[0][i];
            }
            for (int32_t i = 0; i < 8; ++i) {
                wideRow.luma[i] = lumaRow[i];
                wideRow.dx[i] = dx[i];
            }
            wideRow.frameOut = frOut[0];
            wideRow.resOut = rrOut[0];
        }
#endif
    }

    int32_t pairIndex(int32_t j) const { return j < 0 ? 0 : (j >= d.pairs ? d.pairs - 1 : j); }

    // Computes both components of pair j without storing them, so the caller decides when
    // neighbours see the result. The group flag selects the rounding and must match the pair's
    // place in a group or in the tail.
    Out value(int32_t j, bool group) const {
        const int32_t x = 2 * j;
        // s1 sums the bytes and s0 the signed residuals; cb keeps the centre bytes for the
        // tolerance tests while s1 grows.
        int32_t s1[2], s0[2], cb[2];
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t st = d.comp[k].stride;
            cb[k] = fr[k][0][j * st];
            s1[k] = cb[k];
            s0[k] = static_cast<int8_t>(rr[k][0][j * st]);
        }
        const int32_t L = lumaRow[0][x];
        int32_t n = 1;
        for (int32_t i = 1; i < 8; ++i) {
            int32_t lx = x + dx[i];
            if (lx > d.lumaWidth - 1) lx = d.lumaWidth - 1;
            // The last column of an odd width has no pair of its own: in a width of 7, column 6
            // maps to pair 3 and is clamped to 2.
            const int32_t jj = pairIndex(lx >> 1);
            const int32_t b0 = fr[0][2 + i][jj * d.comp[0].stride];
            const int32_t b1 = fr[1][2 + i][jj * d.comp[1].stride];
            // A distant sample is taken or refused for both components together, which lets them
            // share one count n.
            if (absDiff(b0, cb[0]) < tolChroma && absDiff(b1, cb[1]) < tolChroma &&
                absDiff(lumaRow[i][lx], L) < tolLuma) {
                for (int32_t k = 0; k < 2; ++k) {
                    const int32_t st = d.comp[k].stride;
                    s1[k] += fr[k][2 + i][jj * st];
                    s0[k] += static_cast<int8_t>(rr[k][2 + i][jj * st]);
                }
                ++n;
            }
        }
        // The first number indexes the row pointers: 0 centre, 1 above, 2 below. These neighbours
        // are added without a tolerance test, and at either end of a row the missing one is
        // replaced by the centre pair itself.
        const int32_t adj[4][2] = {{0, pairIndex(j - 1)}, {0, pairIndex(j + 1)}, {1, j}, {2, j}};
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t st = d.comp[k].stride;
            for (const auto& a : adj) {
                s1[k] += fr[k][a[0]][a[1] * st];
                s0[k] += static_cast<int8_t>(rr[k][a[0]][a[1] * st]);
            }
        }
        // n now lies between 5 and 12, so n - 5 indexes the eight entries of the split reciprocal
        // tables.
        n += 4;
        Out o;
        for (int32_t k = 0; k < 2; ++k) {
            int32_t v;
            if (group) {
                // The byte and residual sums are scaled separately, each with
                // its own rounding; the result wraps to 16 bits.
                const int32_t rn = (ctx->reciprocalHigh[n - 5] << 8) | ctx->reciprocalLow[n - 5];
                // The reciprocal is scaled by 32768. With s1 = 500 and a reciprocal of 6554, about
                // 32768 / 5, hi is 25602, or 100 and 2/256. Doubling s0 below and shifting by 16
                // gives the residuals the same scale.
                const int32_t hi = (s1[k] * rn + 64) >> 7;
                const int32_t lo = (2 * s0[k] * rn + 32768) >> 16;
                v = static_cast<int32_t>(static_cast<uint32_t>(hi + lo) & 0xFFFFu);
            } else {
                // The tail joins bytes and residuals before its single rounding, so it can differ
                // from the group formula in the last bit.
                const int64_t s = 256 * static_cast<int64_t>(s1[k]) + s0[k];
                v = static_cast<int32_t>((s * ctx->reciprocals[n] + 16384) >> 15);
            }
            // Rounding can reach 256, for example (65500 + 128) >> 8, hence the clamp.
            o.byte[k] = static_cast<uint8_t>(clampByte((v + 128) >> 8));
            o.residual[k] = static_cast<uint8_t>(static_cast<uint32_t>(v) & 255u);
        }
        return o;
    }

    void store(int32_t j, const Out& o) {
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t st = d.comp[k].stride;
            frOut[k][j * st] = o.byte[k];
            rrOut[k][j * st] = o.residual[k];
        }
    }

#if ZUL_PLIX_DENOISE_VECTOR
    // The group body in lanes, for groups whose every sample lies inside the
    // rows without clamping: the tolerance tests as masks, the two scaled
    // sums as exact 32-bit products. Semi-planar rows hold both components
    // side by side (stride 2), planar rows one each (stride 1).
    bool vector = false;
    vec::V16 tolC, tolL;

    // Pairs jj to jj + 7 of both components of row i (frame, then residual).
    void loadPairs(int32_t i, int32_t jj, vec::V16 f[2], vec::V16 r[2]) const {
        using namespace vec;
        if (d.comp[0].stride == 2) {
            loadU8x2(fr[0][i] + 2 * jj, &f[0], &f[1]);
            loadS8x2(rr[0][i] + 2 * jj, &r[0], &r[1]);
        } else {
            for (int32_t k = 0; k < 2; ++k) {
                f[k] = loadU8(fr[k][i] + jj);
                r[k] = loadS8(rr[k][i] + jj);
            }
        }
    }

    // The right neighbours of the group end at pair j + 8, which must exist: with 32 pairs the
    // last possible j is 23. Each distant load takes 16 luma columns from lx and 8 pairs from lx
    // >> 1, and all of them must fit as well.
    bool groupInside(int32_t j) const {
        if (j < 1 || j + 9 > d.pairs) return false;
        for (int32_t i = 1; i < 8; ++i) {
            const int32_t lx = 2 * j + dx[i];
            if (lx < 0 || lx + 16 > d.lumaWidth || (lx >> 1) + 8 > d.pairs) return false;
        }
        return true;
    }

    // Returns false before writing anything, so the caller can run the scalar body on the same
    // group. Its arithmetic has to stay equal to value with group set, or the output would change
    // with the body chosen.
    bool vectorGroup(int32_t j) {
        if (!vector || !groupInside(j)) return false;
        using namespace vec;
        V16 cb[2], s1[2], s0[2];
        loadPairs(0, j, cb, s0);
        s1[0] = cb[0];
        s1[1] = cb[1];
        V16 lumaC, odd;
        // Only the even bytes are used, the luma of columns 2j, 2j + 2 and so on. An odd lx below
        // works too, since lane g then holds column lx + 2g, whose pair is (lx >> 1) + g.
        loadU8x2(lumaRow[0] + 2 * j, &lumaC, &odd);
        V16 n = splat(1);
        for (int32_t i = 1; i < 8; ++i) {
            const int32_t lx = 2 * j + dx[i];
            V16 b[2], r[2], l;
            loadPairs(2 + i, lx >> 1, b, r);
            loadU8x2(lumaRow[i] + lx, &l, &odd);
            const V16 m = lessThan(absDiff(b[0], cb[0]), tolC) & lessThan(absDiff(b[1], cb[1]), tolC) &
                          lessThan(absDiff(l, lumaC), tolL);
            for (int32_t k = 0; k < 2; ++k) {
                s1[k] = s1[k] + (b[k] & m);
                s0[k] = s0[k] + (r[k] & m);
            }
            // A passing lane of the mask is all ones, that is -1, so subtracting it counts the
            // sample.
            n = n - m;
        }
        const int32_t adj[4][2] = {{0, j - 1}, {0, j + 1}, {1, j}, {2, j}};
        for (const auto& a : adj) {
            V16 b[2], r[2];
            loadPairs(a[0], a[1], b, r);
            for (int32_t k = 0; k < 2; ++k) {
                s1[k] = s1[k] + b[k];
                s0[k] = s0[k] + r[k];
            }
        }
        int16_t ns[8];
        uint16_t rs[8];
        // The four adjacent samples are not in this count, which runs from 1 to 8. Index n - 1
        // therefore picks the same entry as n - 5 in value.
        vec::store(ns, n);
        for (int32_t g = 0; g < 8; ++g)
            rs[g] = static_cast<uint16_t>((ctx->reciprocalHigh[ns[g] - 1] << 8) | ctx->reciprocalLow[ns[g] - 1]);
        const V16 rn = load(rs);
        V16 bytes[2], residuals[2];
        const V32 round7 = splat32(64), round16 = splat32(32768), mask16 = splat32(0xFFFF), round8 = splat32(128),
                  mask8 = splat32(255);
        for (int32_t k = 0; k < 2; ++k) {
            // Twelve samples keep the byte sum within 3060 and the doubled residual sum within
            // 3072 in magnitude, so both fit 16-bit lanes.
            const Wide hi = mulUU(s1[k], rn), lo = mulSU(s0[k] + s0[k], rn);
            const V32 v[2] = {(shiftRight<7>(hi.lo + round7) + shiftRight<16>(lo.lo + round16)) & mask16,
                              (shiftRight<7>(hi.hi + round7) + shiftRight<16>(lo.hi + round16)) & mask16};
            bytes[k] = narrow(shiftRight<8>(v[0] + round8), shiftRight<8>(v[1] + round8));
            residuals[k] = narrow(v[0] & mask8, v[1] & mask8);
        }
        if (d.comp[0].stride == 2) {
            storeU8x2(frOut[0] + 2 * j, bytes[0], bytes[1]);
            storeU8x2(rrOut[0] + 2 * j, residuals[0], residuals[1]);
        } else {
            for (int32_t k = 0; k < 2; ++k) {
                storeU8(frOut[k] + j, bytes[k]);
                storeU8(rrOut[k] + j, residuals[k]);
            }
        }
        return true;
    }
#endif

#if ZUL_PLIX_SIMD_X86
    // The wide group body (semi-planar rows, where the processor has it).
    bool wide = false;
    ChromaWideRow wideRow;

    // Decides once per pass whether the wide body applies and prepares what does not change
    // between rows. It reads the tolerances and the layout, so they must be set first.
    void openWide() {
        wide = simd::useAvx2() && d.comp[0].stride == 2 && d.comp[0].offset == 0 && d.comp[1].offset == 1 &&
               d.comp[1].frame == d.comp[0].frame && d.comp[1].res == d.comp[0].res;
        if (!wide) return;
        for (int32_t i = 0; i < 8; ++i)
            wideRow.reciprocal[i] = static_cast<uint16_t>((ctx->reciprocalHigh[i] << 8) | ctx->reciprocalLow[i]);
        // Byte differences end at 255, so 256 accepts everything and 0 nothing. Limiting the value
        // before the cast keeps a large threshold from wrapping in 16 bits.
        wideRow.tolChroma = static_cast<int16_t>(minInt(maxInt(tolChroma, 0), 256));
        wideRow.tolLuma = static_cast<int16_t>(minInt(maxInt(tolLuma, 0), 256));
        wideRow.dx[0] = 0;
        wideRow.deepest = 1;
        wideRow.highest = 1;
        // Finds the pattern entries with the largest and smallest dy; on a tie the lower index
        // stays.
        for (int32_t i = 2; i < 8; ++i) {
            if (ctx->pattern[i][1] > ctx->pattern[wideRow.deepest][1]) wideRow.deepest = i;
            if (ctx->pattern[i][1] < ctx->pattern[wideRow.highest][1]) wideRow.highest = i;
        }
        // The groups j for which groupInside holds: first <= j <= last.
        insideFirst = 1;
        insideLast = d.pairs - 9;
        for (int32_t i = 1; i < 8; ++i) {
            const int32_t dxi = ctx->pattern[i][0];
            // The shift rounds down, as the bound needs: dx = -5 gives 3, where column 6 - 5 = 1
            // is inside, while j = 2 would give -1.
            insideFirst = maxInt(insideFirst, -(dxi >> 1));
            // With 64 columns, 32 pairs and dx = 5 the luma limit is 21 and the pair limit 22.
            // Group 21 loads columns 47 to 62; group 22 would pass the end.
            insideLast = minInt(insideLast, minInt((d.lumaWidth - 16 - dxi) >> 1, d.pairs - 8 - (dxi >> 1)));
        }
    }
    int32_t insideFirst = 0, insideLast = -1;
#endif
};

}  // namespace

// Rounds all four edges down to even, so x0 = 3 and x1 = 21 cover pairs 1 to 9: one group of 8 and
// a tail of one. An empty rectangle returns without touching the planes or the turn.
void chromaInterior(const DeNoiseChromaContext* ctx, const DeNoiseSeam* seam, const ChromaLayout& d, int32_t x0,
                    int32_t y0, int32_t x1, int32_t y1, const RowTurn* turn) {
    const int32_t ys = y0 & ~1, ye = y1 & ~1;
    const int32_t js = (x0 & ~1) / 2, je = (x1 & ~1) / 2;
    if (ys >= ye || js >= je) return;
    Pass p;
    p.ctx = ctx;
    p.d = d;
    // The reader's window counts chroma rows, so the luma limits are halved for half-row layouts.
    p.reader = d.halfRows ? RowReader{seam, ys >> 1, ye >> 1} : RowReader{seam, ys, ye};
    p.tolChroma = ctx->threshold >> 2;
    p.tolLuma = ctx->threshold;
#if ZUL_PLIX_DENOISE_VECTOR
    // Both layouts put component 0 at byte 0 of its rows, so one load
    // serves a pair of components or a planar row.
    p.vector = vectorBodies() && d.comp[0].offset == 0 && (d.comp[0].stride == 1 || d.comp[1].offset == 1);
    p.tolC = vec::splat(static_cast<int16_t>(minInt(maxInt(p.tolChroma, 0), 256)));
    p.tolL = vec::splat(static_cast<int16_t>(minInt(maxInt(p.tolLuma, 0), 256)));
#endif
#if ZUL_PLIX_SIMD_X86
    p.openWide();
#endif
    // With half rows only even luma rows are visited, one per chroma row, and they supply the
    // centre luma.
    const int32_t step = d.halfRows ? 2 : 1;
    for (int32_t y = firstRow(turn, ys); y < endRow(turn, ye, step); y += step) {
        p.beginRow(y);
        int32_t j = js;
        for (; je - j >= 8; j += 8) {
#if ZUL_PLIX_SIMD_X86
            if (p.wide && j >= p.insideFirst && j <= p.insideLast) {
                // The run stops at the last group before je - 7 inside.
                j = chromaWideRun(p.wideRow, j, minInt(p.insideLast, je - 8), turn) - 8;
                continue;
            }
#endif
            // Has to precede every read of the group, just as afterGroup follows its last store;
            // both get the pair after the group.
            beforeGroup(turn, j + 8);
#if ZUL_PLIX_DENOISE_VECTOR
            if (!p.vectorGroup(j))
#endif
            {
                Out o[8];
                // All eight results are computed before any is stored, so no pair of the group
                // sees a filtered neighbour from the same group. The vector body likewise loads
                // everything before it stores.
                for (int32_t g = 0; g < 8; ++g) o[g] = p.value(j + g, true);
                for (int32_t g = 0; g < 8; ++g) p.store(j + g, o[g]);
            }
            afterGroup(turn, j + 8);
        }
        if (j < je) beforeTail(turn);
        // Here each pair is stored at once, so the next one reads it as an already filtered left
        // neighbour.
        for (; j < je; ++j) p.store(j, p.value(j, false));
        afterRow(turn);
    }
}

// The result is 0 in every case, an empty rectangle included; the same holds for the two passes
// below.
int32_t chroma420SpPass(const DeNoiseChromaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                        int32_t y1, const RowTurn* turn) {
    chromaInterior(ctx, seam, chromaLayout(ctx, true, false), x0, y0, x1, y1, turn);
    return 0;
}

int32_t chroma420PPass(const DeNoiseChromaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                       int32_t y1, const RowTurn* turn) {
    chromaInterior(ctx, seam, chromaLayout(ctx, true, true), x0, y0, x1, y1, turn);
    return 0;
}

int32_t chroma422SpPass(const DeNoiseChromaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                        int32_t y1, const RowTurn* turn) {
    chromaInterior(ctx, seam, chromaLayout(ctx, false, false), x0, y0, x1, y1, turn);
    return 0;
}

}  // namespace denoise
}  // namespace zul_plix

using namespace zul_plix;
using namespace zul_plix::denoise;

extern "C" {

// The exported entries pass a null seam, so all rows are read from the frame itself.
int32_t zul_plix_DeNoiseYcc420Sp_process(const DeNoiseChromaContext* ctx, int32_t x0, int32_t y0, int32_t x1,
                                         int32_t y1) {
    return chroma420SpPass(ctx, nullptr, x0, y0, x1, y1);
}

int32_t zul_plix_DeNoiseYcc420P_process(const DeNoiseChromaContext* ctx, int32_t x0, int32_t y0, int32_t x1,
                                        int32_t y1) {
    return chroma420PPass(ctx, nullptr, x0, y0, x1, y1);
}

int32_t zul_plix_DeNoiseYcc422Sp_process(const DeNoiseChromaContext* ctx, int32_t x0, int32_t y0, int32_t x1,
                                         int32_t y1) {
    return chroma422SpPass(ctx, nullptr, x0, y0, x1, y1);
}

}  // extern "C"
