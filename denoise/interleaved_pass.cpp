// Passes of the noise filter for the interleaved 4:2:2 byte orders (YUYV,
// YVYU, VYUY, UYVY), where every two pixels share one U and one V byte in a
// 4-byte pair. All of them work on bytes alone: no residuals, the scratch
// image is not used. The luma passes rewrite only luma bytes, the chroma
// passes only U and V bytes.
#include <initializer_list>

#include "core/result.h"
#include "denoise/chroma_border.h"
#include "denoise/luma_kernels.h"
#include "denoise/passes.h"
#include "denoise/vector16.h"
#include "image/image.h"

namespace zul_plix {
namespace denoise {
namespace {

// Byte offsets inside a pixel pair.
struct PairOrder {
    int32_t y[2];  // luma of the even and the odd pixel
    int32_t u;
    int32_t v;
};

bool pairOrder(int32_t format, PairOrder* o) {
    switch (format) {
        case kImageFormat_YUV422_YUYV: *o = PairOrder{{0, 2}, 1, 3}; return true;
        case kImageFormat_YUV422_YVYU: *o = PairOrder{{0, 2}, 3, 1}; return true;
        case kImageFormat_YUV422_VYUY: *o = PairOrder{{1, 3}, 2, 0}; return true;
        case kImageFormat_YUV422_UYVY: *o = PairOrder{{1, 3}, 0, 2}; return true;
        default: return false;
    }
}

// Luma of pixel x lies in the pair at byte 4 * (x >> 1). A group of 8 is used
// while more than 8 columns of the range remain.
struct InterleavedLuma {
    int32_t off[2];
    int32_t width;
    ptrdiff_t at(int32_t x) const { return 4 * static_cast<ptrdiff_t>(x >> 1) + off[x & 1]; }
    bool groupFits(int32_t x, int32_t x1) const { return x < x1 - 8; }
#if ZUL_PLIX_DENOISE_VECTOR
    // Pixel x at byte 2x + off[0] in every byte order: the lumas of pixels x
    // to x + 7 are every other byte of 16, the others chroma bytes, which
    // the luma passes leave as they are. The 16 bytes of the last pixel of a
    // row whose lumas come second end one byte past the row.
    static constexpr bool kVector = true;
    bool vectorReaches(int32_t lastPixel) const { return off[0] == 0 || lastPixel < width - 1; }
    vec::V16 load(const uint8_t* row, int32_t x) const {
        vec::V16 luma, chroma;
        vec::loadU8x2(row + 2 * static_cast<ptrdiff_t>(x) + off[0], &luma, &chroma);
        return luma;
    }
    void store(uint8_t* row, int32_t x, vec::V16 v) const {
        uint8_t* p = row + 2 * static_cast<ptrdiff_t>(x) + off[0];
        vec::V16 luma, chroma;
        vec::loadU8x2(p, &luma, &chroma);
        vec::storeU8x2(p, v, chroma);
    }
#endif
};

constexpr BandSize kK3BandSize = {3, 2, 4, 4};
constexpr BandSize kK5BandSize = {5, 4, 6, 6};

bool lumaLayout(const DeNoiseLumaContext* ctx, InterleavedLuma* lay) {
    PairOrder o;
    if (!pairOrder(ctx->image->format, &o)) return false;
    lay->off[0] = o.y[0];
    lay->off[1] = o.y[1];
    lay->width = ctx->image->width;
    return true;
}

// The interleaved chroma pass. A pair done on its own accepts a distant
// sample when its U, V and even-pixel luma all lie within T of the centre's;
// in a group of four pairs each chroma byte is tested on its own with the
// luma of the pixel it belongs to (the pixel whose luma byte shares its half
// of the 4-byte pair), so U and V of one pair may accept different samples.
struct ChromaPass {
    const DeNoiseChromaContext* ctx;
    PairOrder o;
    uint8_t* base;
    int32_t pitch;
    int32_t pairs;
    RowReader reader;
    const uint8_t* r[10];  // [0] centre row, [1] above, [2] below, [3..9] distant rows
    uint8_t* out;
    int32_t dx[8];

    void beginRow(int32_t y) {
        r[0] = reader.row(base, pitch, 0, y);
        r[1] = reader.row(base, pitch, 0, y - 1);
        r[2] = reader.row(base, pitch, 0, y + 1);
        for (int32_t i = 1; i < 8; ++i) {
            r[2 + i] = reader.row(base, pitch, 0, y + ctx->pattern[i][1]);
            dx[i] = ctx->pattern[i][0];
        }
        out = planeRow(base, pitch, y);
    }
    int32_t pairIndex(int32_t q) const { return q < 0 ? 0 : (q >= pairs ? pairs - 1 : q); }
    static int32_t at(const uint8_t* row, int32_t q, int32_t off) { return row[4 * static_cast<ptrdiff_t>(q) + off]; }

    int32_t adjacentSum(int32_t q, int32_t off) const {
        return at(r[0], pairIndex(q - 1), off) + at(r[0], pairIndex(q + 1), off) + at(r[1], q, off) +
               at(r[2], q, off);
    }

    // Both bytes of a pair done on its own.
    void single(int32_t q, uint8_t result[2]) const {
        const int32_t T = ctx->threshold;
        const int32_t u = at(r[0], q, o.u), v = at(r[0], q, o.v), yc = at(r[0], q, o.y[0]);
        int32_t su = u, sv = v, n = 1;
        for (int32_t i = 1; i < 8; ++i) {
            const int32_t qq = pairIndex((2 * q + dx[i]) >> 1);
            const int32_t us = at(r[2 + i], qq, o.u), vs = at(r[2 + i], qq, o.v), ys = at(r[2 + i], qq, o.y[0]);
            if (absDiff(us, u) < T && absDiff(vs, v) < T && absDiff(ys, yc) < T) {
                su += us;
                sv += vs;
                ++n;
            }
        }
        su += adjacentSum(q, o.u);
        sv += adjacentSum(q, o.v);
        n += 4;
        result[0] = static_cast<uint8_t>(q15Byte(su, ctx->reciprocals[n]));
        result[1] = static_cast<uint8_t>(q15Byte(sv, ctx->reciprocals[n]));
    }

    // One chroma byte (at offset off) of a pair done in a group.
    uint8_t grouped(int32_t q, int32_t off) const {
        const int32_t T = ctx->threshold;
        const int32_t lumaOff = o.y[off >> 1];
        const int32_t c = at(r[0], q, off), yp = at(r[0], q, lumaOff);
        int32_t s = c, n = 1;
        for (int32_t i = 1; i < 8; ++i) {
            const int32_t qq = pairIndex((2 * q + dx[i]) >> 1);
            const int32_t cs = at(r[2 + i], qq, off), ys = at(r[2 + i], qq, lumaOff);
            if (absDiff(cs, c) < T && absDiff(ys, yp) < T) {
                s += cs;
                ++n;
            }
        }
        s += adjacentSum(q, off);
        n += 4;
        const int32_t rn = (ctx->reciprocalHigh[n - 5] << 8) | ctx->reciprocalLow[n - 5];
        return static_cast<uint8_t>(q15Byte(s, rn));
    }

    void store(int32_t q, const uint8_t b[2]) {
        out[4 * static_cast<ptrdiff_t>(q) + o.u] = b[0];
        out[4 * static_cast<ptrdiff_t>(q) + o.v] = b[1];
    }

#if ZUL_PLIX_DENOISE_VECTOR
    // A group of four pairs in lanes. Every 16-bit lane of a pair's four
    // bytes holds one chroma byte and the luma byte of its pixel, in every
    // byte order: eight lanes are the group's eight chroma bytes, each tested
    // with its own luma. The results are stored byte by byte (the luma
    // bytes are not this pass's to write).
    bool vector = false;
    vec::V16 tol;

    // Pairs qq to qq + 3 of a row: chroma and luma lanes.
    void loadPairs(const uint8_t* row, int32_t qq, vec::V16* chroma, vec::V16* luma) const {
        vec::V16 even, odd;
        vec::loadU8x2(row + 4 * static_cast<ptrdiff_t>(qq), &even, &odd);
        *chroma = o.y[0] == 0 ? odd : even;
        *luma = o.y[0] == 0 ? even : odd;
    }

    bool vectorGroup(int32_t q) {
        if (!vector || q < 1 || q + 5 > pairs) return false;
        for (int32_t i = 1; i < 8; ++i) {
            const int32_t qq = (2 * q + dx[i]) >> 1;
            if (qq < 0 || qq + 4 > pairs) return false;
        }
        using namespace vec;
        V16 c, yp, cs, ys;
        loadPairs(r[0], q, &c, &yp);
        V16 s = c, n = splat(1);
        for (int32_t i = 1; i < 8; ++i) {
            loadPairs(r[2 + i], (2 * q + dx[i]) >> 1, &cs, &ys);
            const V16 m = lessThan(absDiff(cs, c), tol) & lessThan(absDiff(ys, yp), tol);
            s = s + (cs & m);
            n = n - m;
        }
        const int32_t adj[4][2] = {{0, q - 1}, {0, q + 1}, {1, q}, {2, q}};
        for (const auto& a : adj) {
            loadPairs(r[a[0]], a[1], &cs, &ys);
            s = s + cs;
        }
        int16_t ns[8];
        uint16_t rs[8];
        vec::store(ns, n);
        for (int32_t g = 0; g < 8; ++g)
            rs[g] = static_cast<uint16_t>((ctx->reciprocalHigh[ns[g] - 1] << 8) | ctx->reciprocalLow[ns[g] - 1]);
        const V16 v = q15Round(s, load(rs));
        int16_t b[8];
        vec::store(b, v);
        const int32_t first = o.y[0] == 0 ? 1 : 0;  // byte of the first lane's chroma in a pair
        for (int32_t g = 0; g < 8; ++g)
            out[4 * static_cast<ptrdiff_t>(q + (g >> 1)) + first + 2 * (g & 1)] =
                static_cast<uint8_t>(b[g] > 255 ? 255 : b[g]);
        return true;
    }
#endif
};

void chromaPass(const DeNoiseChromaContext* ctx, const DeNoiseSeam* seam, const PairOrder& o, int32_t x0, int32_t y0,
                int32_t x1, int32_t y1, const RowTurn* turn) {
    const int32_t ys = y0 & ~1, ye = y1 & ~1;
    const int32_t qs = (x0 & ~1) / 2, qe = (x1 & ~1) / 2;
    if (ys >= ye || qs >= qe) return;
    ChromaPass p;
    p.ctx = ctx;
    p.o = o;
    p.base = ctx->image->plane0;
    p.pitch = ctx->image->pitch0;
    p.pairs = ctx->image->width / 2;
    p.reader = RowReader{seam, ys, ye};
#if ZUL_PLIX_DENOISE_VECTOR
    p.vector = vectorBodies();
    p.tol = vec::splat(static_cast<int16_t>(minInt(maxInt(ctx->threshold, 0), 256)));
#endif
    for (int32_t y = firstRow(turn, ys); y < endRow(turn, ye, 1); ++y) {
        p.beginRow(y);
        int32_t q = qs;
        for (; qe - q > 4; q += 4) {
            beforeGroup(turn, q + 4);
#if ZUL_PLIX_DENOISE_VECTOR
            if (!p.vectorGroup(q))
#endif
            {
                uint8_t b[4][2];
                for (int32_t g = 0; g < 4; ++g) {
                    b[g][0] = p.grouped(q + g, o.u);
                    b[g][1] = p.grouped(q + g, o.v);
                }
                for (int32_t g = 0; g < 4; ++g) p.store(q + g, b[g]);
            }
            afterGroup(turn, q + 4);
        }
        if (q < qe) beforeTail(turn);
        for (; q < qe; ++q) {
            uint8_t b[2];
            p.single(q, b);
            p.store(q, b);
        }
        afterRow(turn);
    }
}

// Runs a luma pass with the luma layout of the context's byte order; a format
// without one is refused, nothing changed.
template <class Run>
int32_t withLumaLayout(const DeNoiseLumaContext* ctx, Run run) {
    InterleavedLuma lay;
    if (!lumaLayout(ctx, &lay)) return zul_plix_result::kInvalidArgument;
    run(lay);
    return 0;
}

}  // namespace

int32_t interleavedSpikePass(const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0,
                             int32_t x1, int32_t y1, const RowTurn* turn) {
    return withLumaLayout(ctx, [&](const InterleavedLuma& lay) { runSpike(lay, ctx, seam, x0, y0, x1, y1, turn); });
}

int32_t interleavedK3Pass(const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                          int32_t y1, const RowTurn* turn) {
    return withLumaLayout(ctx, [&](const InterleavedLuma& lay) { runK3Bytes(lay, ctx, seam, x0, y0, x1, y1, turn); });
}

int32_t interleavedK5Pass(const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                          int32_t y1, const RowTurn* turn) {
    return withLumaLayout(ctx, [&](const InterleavedLuma& lay) { runK5(lay, ctx, seam, x0, y0, x1, y1, turn); });
}

int32_t interleavedChromaPass(const DeNoiseChromaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0,
                              int32_t x1, int32_t y1, const RowTurn* turn) {
    PairOrder o;
    if (!pairOrder(ctx->image->format, &o)) return zul_plix_result::kInvalidArgument;
    chromaPass(ctx, seam, o, x0, y0, x1, y1, turn);
    return 0;
}

}  // namespace denoise
}  // namespace zul_plix

using namespace zul_plix;
using namespace zul_plix::denoise;

extern "C" {

int32_t zul_plix_DeNoiseYuv422I_processRemoveSpikeNoise(const DeNoiseLumaContext* ctx, int32_t x0, int32_t y0,
                                                        int32_t x1, int32_t y1) {
    return interleavedSpikePass(ctx, nullptr, x0, y0, x1, y1);
}

int32_t zul_plix_DeNoiseYuv422I_processK3(const DeNoiseLumaContext* ctx, int32_t x0, int32_t y0, int32_t x1,
                                          int32_t y1) {
    return interleavedK3Pass(ctx, nullptr, x0, y0, x1, y1);
}

int32_t zul_plix_DeNoiseYuv422I_processK5(const DeNoiseLumaContext* ctx, int32_t x0, int32_t y0, int32_t x1,
                                          int32_t y1) {
    return interleavedK5Pass(ctx, nullptr, x0, y0, x1, y1);
}

int32_t zul_plix_DeNoiseYuv422I_process(const DeNoiseChromaContext* ctx, int32_t x0, int32_t y0, int32_t x1,
                                        int32_t y1) {
    return interleavedChromaPass(ctx, nullptr, x0, y0, x1, y1);
}

int32_t zul_plix_DeNoiseYuv422I_processPaddingRemoveSpikeNoise(const DeNoiseLumaContext* ctx) {
    return withLumaLayout(ctx, [&](const InterleavedLuma& lay) { runSpikeBorder(lay, ctx); });
}

int32_t zul_plix_DeNoiseYuv422I_processPaddingK3(const DeNoiseLumaContext* ctx) {
    return withLumaLayout(ctx, [&](const InterleavedLuma& lay) {
        runBandBorder(lay, ctx, kK3Band, kK3BandSize,
                      [&lay](const DeNoiseLumaContext* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
                          runK3Bytes(lay, c, nullptr, x0, y0, x1, y1);
                      });
    });
}

int32_t zul_plix_DeNoiseYuv422I_processPaddingK5(const DeNoiseLumaContext* ctx) {
    return withLumaLayout(ctx, [&](const InterleavedLuma& lay) {
        runBandBorder(lay, ctx, kK5Band, kK5BandSize,
                      [&lay](const DeNoiseLumaContext* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
                          runK5(lay, c, nullptr, x0, y0, x1, y1);
                      });
    });
}

int32_t zul_plix_DeNoiseYuv422I_processPadding(const DeNoiseChromaContext* ctx) {
    PairOrder o;
    if (!pairOrder(ctx->image->format, &o)) return zul_plix_result::kInvalidArgument;
    chromaBorderAreas(ctx, [](const DeNoiseChromaContext* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        return zul_plix_DeNoiseYuv422I_process(c, x0, y0, x1, y1);
    });
    Image* img = ctx->image;
    uint8_t* base = img->plane0;
    const int32_t pitch = img->pitch0;
    for (int32_t off : {o.u, o.v}) {
        smoothChromaRing(
            [base, pitch, off](int32_t r, int32_t q) -> uint8_t& {
                return planeRow(base, pitch, r)[4 * static_cast<ptrdiff_t>(q) + off];
            },
            img->width / 2, img->height - 1);
    }
    return 0;
}

}  // extern "C"
