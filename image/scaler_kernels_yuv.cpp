// Scaler kernels for the YUV layouts: one nearest and one bilinear body,
// specialised per family (4:2:0 semi-planar, 4:2:0 planar, 4:2:2
// semi-planar, 4:2:2 interleaved) by a template parameter.
#include <cstdint>

#include "core/result.h"
#include "image/fill_copy.h"
#include "image/image.h"
#include "image/scaler.h"
#include "image/scaler_kernels.h"

namespace {

using ZUL_PLIX_NS::Image;
using namespace ZUL_PLIX_NS::scaler_detail;
namespace res = zul_plix_result;

enum class Yuv { k420Semiplanar, k420Planar, k422Semiplanar, k422Interleaved };

// 4:2:0 layouts keep one chroma row per two luma rows and write an even
// number of luma samples per row.
template <Yuv F>
constexpr bool kHalfChromaRows = F == Yuv::k420Semiplanar || F == Yuv::k420Planar;

// Plane access of one image in a family. Chroma is addressed by unit (a pair
// of a semi-planar row, a sample of a planar row, a group of an interleaved
// row) and component 0 or 1, carried in the layout's own byte order.
template <Yuv F>
struct SourcePlanes {
    PlaneIn luma;
    PlaneIn chroma0;
    PlaneIn chroma1;
    int32_t yIndex[2];
    int32_t cIndex[2];

    uint32_t lumaAt(int64_t row, int64_t col) const {
        if constexpr (F == Yuv::k422Interleaved) {
            return luma.at(row, (col >> 1) * 4 + yIndex[col & 1]);
        } else {
            return luma.at(row, col);
        }
    }
    uint32_t chromaAt(int64_t row, int64_t unit, int comp) const {
        if constexpr (F == Yuv::k422Interleaved) {
            return luma.at(row, unit * 4 + cIndex[comp]);
        } else if constexpr (F == Yuv::k420Planar) {
            return (comp == 0 ? chroma0 : chroma1).at(row, unit);
        } else {
            return chroma0.at(row, unit * 2 + comp);
        }
    }
};

template <Yuv F>
struct DestinationPlanes {
    PlaneOut luma;
    PlaneOut chroma0;
    PlaneOut chroma1;
    int32_t yIndex[2];
    int32_t cIndex[2];

    void putLuma(int64_t row, int64_t col, uint32_t v) const {
        if constexpr (F == Yuv::k422Interleaved) {
            luma.put(row, (col >> 1) * 4 + yIndex[col & 1], v);
        } else {
            luma.put(row, col, v);
        }
    }
    void putChroma(int64_t row, int64_t unit, int comp, uint32_t v) const {
        if constexpr (F == Yuv::k422Interleaved) {
            luma.put(row, unit * 4 + cIndex[comp], v);
        } else if constexpr (F == Yuv::k420Planar) {
            (comp == 0 ? chroma0 : chroma1).put(row, unit, v);
        } else {
            chroma0.put(row, unit * 2 + comp, v);
        }
    }
};

// Byte positions of the interleaved orders. A format without positions (17,
// 18, 21, 22 and every non-interleaved code) leaves them unset; that is the
// test, the same in both instances whatever their lookups answer.
bool interleavedPositions(int32_t format, int32_t* yIndex, int32_t* cIndex) {
    yIndex[0] = yIndex[1] = cIndex[0] = cIndex[1] = -1;
    ZUL_PLIX_FN(ImageYuv422Interleaved_getYuvIndex)(&yIndex[0], &yIndex[1], &cIndex[0], &cIndex[1], format);
    for (int i = 0; i < 2; ++i) {
        if (yIndex[i] < 0 || yIndex[i] > 3 || cIndex[i] < 0 || cIndex[i] > 3) return false;
    }
    return true;
}

using ZUL_PLIX_NS::ImageQuantity;

int64_t modelBytes(const Image* img, ImageQuantity quantity) {
    return ZUL_PLIX_NS::imageSize64(img->width, img->height, img->format, quantity);
}

template <Yuv F>
int32_t openSource(const Image* src, SourcePlanes<F>* s) {
    *s = SourcePlanes<F>{};
    s->luma = PlaneIn{static_cast<const uint8_t*>(src->plane0), src->pitch0};
    s->chroma0 = PlaneIn{static_cast<const uint8_t*>(src->plane1), src->pitch1};
    if constexpr (F == Yuv::k420Planar) {
        s->chroma1 = PlaneIn{static_cast<const uint8_t*>(src->plane2), src->pitch2};
    }
    if constexpr (F == Yuv::k422Interleaved) {
        if (!interleavedPositions(src->format, s->yIndex, s->cIndex)) return res::kUnsupported;
        // The plane ends at the larger of rows x pitch and the frame's bytes.
        if (src->pitch0 >= 0 && src->height > 0) {
            const int64_t span = static_cast<int64_t>(src->height) * src->pitch0;
            const int64_t total = modelBytes(src, ImageQuantity::kTotalBytes);
            s->luma.end = span > total ? span : total;
        }
    }
    return res::kOk;
}

template <Yuv F>
int32_t openDestination(Image* dst, DestinationPlanes<F>* d) {
    *d = DestinationPlanes<F>{};
    int64_t w = dst->width;
    int64_t h = dst->height;
    int64_t chromaRows = kHalfChromaRows<F> ? (h + 1) >> 1 : h;
    if constexpr (F == Yuv::k422Interleaved) {
        d->luma = planeOut(dst->plane0, dst->pitch0, h, w + ((w + 1) & ~int64_t{1}), modelBytes(dst, ImageQuantity::kTotalBytes));
        if (!interleavedPositions(dst->format, d->yIndex, d->cIndex)) return res::kUnsupported;
    } else {
        d->luma = planeOut(dst->plane0, dst->pitch0, h, w, modelBytes(dst, ImageQuantity::kYBytes));
        if constexpr (F == Yuv::k420Planar) {
            d->chroma0 = planeOut(dst->plane1, dst->pitch1, chromaRows, w >> 1, modelBytes(dst, ImageQuantity::kUBytes));
            d->chroma1 = planeOut(dst->plane2, dst->pitch2, chromaRows, w >> 1, modelBytes(dst, ImageQuantity::kVBytes));
        } else {
            d->chroma0 = planeOut(dst->plane1, dst->pitch1, chromaRows, w, modelBytes(dst, ImageQuantity::kUVBytes));
        }
    }
    return res::kOk;
}

// Both ends of an enlargement: the source planes, then the destination's.
template <Yuv F>
int32_t openPlanes(const Image* src, Image* dst, SourcePlanes<F>* in, DestinationPlanes<F>* out) {
    int32_t rc = openSource(src, in);
    if (rc != res::kOk) return rc;
    return openDestination(dst, out);
}

// Where chroma unit k of frame row y goes: one unit on one chroma row for the
// 4:2:0 layouts; for 4:2:2 one row, or under rotation 1 and 3 the two
// destination rows that the unit's two frame columns land on.
struct ChromaTarget {
    int64_t unit;
    int64_t rows[2];
    int count;
};

template <Yuv F>
ChromaTarget chromaTarget(int64_t k, int64_t y, int64_t x0, uint32_t rotation, int64_t dstWidth,
                          int64_t dstHeight) {
    ChromaTarget t{0, {0, 0}, 1};
    if constexpr (kHalfChromaRows<F>) {
        switch (rotation) {
            case 1:
                t.unit = y >> 1;
                t.rows[0] = ((dstHeight - 1 - x0) >> 1) - k;
                break;
            case 2:
                t.unit = ((dstWidth - 1 - x0) >> 1) - k;
                t.rows[0] = (dstHeight - 1 - y) >> 1;
                break;
            case 3:
                t.unit = (dstWidth - 1 - y) >> 1;
                t.rows[0] = (x0 >> 1) + k;
                break;
            default:
                t.unit = (x0 >> 1) + k;
                t.rows[0] = y >> 1;
                break;
        }
    } else {
        int64_t firstColumn = (x0 & ~int64_t{1}) + 2 * k;
        switch (rotation) {
            case 1:
                t.unit = y >> 1;
                t.rows[0] = dstHeight - 1 - firstColumn;
                t.rows[1] = dstHeight - 2 - firstColumn;
                t.count = 2;
                break;
            case 2:
                t.unit = ((dstWidth - 1 - x0) >> 1) - k;
                t.rows[0] = dstHeight - 1 - y;
                break;
            case 3:
                t.unit = (dstWidth - 1 - y) >> 1;
                t.rows[0] = firstColumn;
                t.rows[1] = firstColumn + 1;
                t.count = 2;
                break;
            default:
                t.unit = (x0 >> 1) + k;
                t.rows[0] = y;
                break;
        }
    }
    return t;
}

struct Rect64 {
    int64_t x0;
    int64_t y0;
    int64_t x1;
    int64_t y1;
};

Rect64 widen(const int32_t* rect) { return Rect64{rect[0], rect[1], rect[2], rect[3]}; }

template <Yuv F>
int64_t lumaCount(int64_t w) {
    if (w <= 0) return 0;
    if constexpr (kHalfChromaRows<F>) return (w + 1) & ~int64_t{1};
    return w;
}

// Bilinear body. Columns: start from the extent ratio, step from the scale;
// rows: each from the extent ratio plus 1.0, blending rows floor(t) - 1 and
// floor(t). An axis whose extent ratio disagrees with its scale is placed by
// the scale and the offset instead (see BilinearGrid).
template <Yuv F>
int32_t bilinear(Image* dst, const Image* src, const int32_t* rect, int32_t scaleX, int32_t scaleY,
                 int32_t srcWidth, int32_t srcHeight, int32_t w2, int32_t h2, uint32_t rotation, int64_t offsetX,
                 int64_t offsetY) {
    int32_t rc = checkKernelArguments(dst, src, rect, scaleX, scaleY);
    if (rc != res::kOk) return rc;
    if (rotation > 3) return res::kInvalidArgument;
    SourcePlanes<F> in;
    DestinationPlanes<F> out;
    rc = openPlanes(src, dst, &in, &out);
    if (rc != res::kOk) return rc;

    const Rect64 r = widen(rect);
    const int64_t w = r.x1 - r.x0;
    const int64_t nLuma = lumaCount<F>(w);
    const int64_t nChroma = kHalfChromaRows<F> ? nLuma / 2 : (w > 0 ? w >> 1 : 0);
    const int32_t step = sourceStep(scaleX);
    const int32_t dw = dst->width;
    const int32_t dh = dst->height;
    const BilinearGrid grid{w2, h2, dw, dh, rotation, offsetX, offsetY, scaleX, scaleY};
    // The interleaved kernel keeps its own rule on an axis whose extent ratio
    // agrees with the scale; on the other axis it follows the scale and the
    // offset as the other kernels do.
    bool ownColumns = false;
    bool ownRows = false;
    if constexpr (F == Yuv::k422Interleaved && !ZUL_PLIX_NS::kCheckerInstance) {
        ownColumns = !grid.columnsByScale();
        ownRows = !grid.rowsByScale();
    }

    int64_t s;
    if (ownColumns) {
        // Own start rule: from the extents and the destination size alone,
        // never left of the first column.
        int32_t num = low32(q15(static_cast<int64_t>(w2) - dw));
        s = static_cast<int64_t>(num) / (2 * static_cast<int64_t>(dw));
        if (s < 0) s = 0;
    } else {
        s = grid.columnStart(rect[0]);
    }
    if (r.y0 >= r.y1) return res::kOk;

    const int64_t lastCol = srcWidth > 0 ? static_cast<int64_t>(srcWidth) - 1 : 0;
    const int64_t lastUnit = lastCol >> 1;
    const int64_t lastRow = static_cast<int64_t>(src->height) - 1;
    const int64_t c = s >> 15;
    const int32_t phase0 = startPhase(s);

    for (int64_t y = r.y0; y < r.y1; ++y) {
        int64_t t;
        if (ownRows) {
            int64_t num = wrapMul(wrapSub(wrapMul(2 * y + 1, h2), dh), 32768);
            t = wrapAdd(num / (2 * static_cast<int64_t>(dh)), q15(static_cast<int64_t>(srcHeight) - h2 + 1));
        } else {
            t = grid.rowPosition(static_cast<int32_t>(y));
        }
        // Rows floor(t) - 1 and floor(t), each held at the last source row: a
        // position at or past the last row reads the last row (so an
        // identity copy keeps its last row).
        const int64_t row = t >> 15;
        const int32_t f = static_cast<int32_t>(t & 32767);
        const int64_t upper = row < 1 ? 0 : (row - 1 > lastRow ? lastRow : row - 1);
        const int64_t lower = row < 0 ? 0 : (row > lastRow ? lastRow : row);
        int64_t cUpper = upper;
        int64_t cLower = lower;
        if constexpr (kHalfChromaRows<F>) {
            cUpper = upper >> 1;
            cLower = lower >> 1;
        }

        PhaseWalk walk{phase0, step};
        int64_t left = clampIndex(c, 0, lastCol);
        int64_t right = clampIndex(c + 1, 0, lastCol);
        for (int64_t k = 0; k < nLuma; ++k) {
            Weights wt = yuvWeights(walk.phase, f);
            uint32_t v = yuvBlend(wt, in.lumaAt(upper, left), in.lumaAt(upper, right), in.lumaAt(lower, left),
                                  in.lumaAt(lower, right));
            FramePoint p = placeInDestination(r.x0 + k, y, rotation, dw, dh);
            out.putLuma(p.row, p.col, v);
            int64_t n = walk.next();
            if (n != 0) {
                left = clampIndex(left + n, 0, lastCol);
                right = clampIndex(right + n, 0, lastCol);
            }
        }

        walk = PhaseWalk{phase0, step};
        left = clampIndex(c >> 1, 0, lastUnit);
        right = clampIndex((c + 1) >> 1, 0, lastUnit);
        for (int64_t k = 0; k < nChroma; ++k) {
            Weights wt = yuvWeights(walk.phase, f);
            ChromaTarget tg = chromaTarget<F>(k, y, r.x0, rotation, dw, dh);
            for (int comp = 0; comp < 2; ++comp) {
                uint32_t v = yuvBlend(wt, in.chromaAt(cUpper, left, comp), in.chromaAt(cUpper, right, comp),
                                      in.chromaAt(cLower, left, comp), in.chromaAt(cLower, right, comp));
                for (int i = 0; i < tg.count; ++i) out.putChroma(tg.rows[i], tg.unit, comp, v);
            }
            int64_t n = walk.next();
            if (n != 0) {
                left = clampIndex(left + n, 0, lastUnit);
                right = clampIndex(right + n, 0, lastUnit);
            }
        }
    }
    return res::kOk;
}

// Nearest body: top-left aligned positions from the scales and offsets,
// limited to the source.
template <Yuv F>
int32_t nearest(Image* dst, const Image* src, const int32_t* rect, int32_t scaleX, int32_t scaleY,
                int32_t srcWidth, uint32_t rotation, int64_t offsetX, int64_t offsetY) {
    int32_t rc = checkKernelArguments(dst, src, rect, scaleX, scaleY);
    if (rc != res::kOk) return rc;
    if (rotation > 3) return res::kOk;  // no rotation to place samples by: nothing is written
    SourcePlanes<F> in;
    DestinationPlanes<F> out;
    rc = openPlanes(src, dst, &in, &out);
    if (rc != res::kOk) return rc;

    const Rect64 r = widen(rect);
    const int64_t w = r.x1 - r.x0;
    const int64_t nLuma = lumaCount<F>(w);
    int64_t nChroma;
    if constexpr (kHalfChromaRows<F>) {
        nChroma = nLuma / 2;
    } else if constexpr (F == Yuv::k422Semiplanar) {
        // Pairs from byte x0 & ~1 up to the end of the row's w bytes.
        nChroma = w > 0 ? (r.x1 - (r.x0 & ~int64_t{1}) + 1) >> 1 : 0;
    } else {
        nChroma = w > 0 ? w >> 1 : 0;
    }
    const int32_t step = sourceStep(scaleX);
    const int32_t dw = dst->width;
    const int32_t dh = dst->height;
    const int64_t s = topLeftPosition(framePosition(rect[0], offsetX), scaleX);
    if (r.y0 >= r.y1) return res::kOk;

    const int64_t lastCol = srcWidth > 0 ? static_cast<int64_t>(srcWidth) - 1 : 0;
    const int64_t lastUnit = lastCol >> 1;
    const int64_t lastRow = static_cast<int64_t>(src->height) - 1;
    const int32_t phase0 = startPhase(s);

    for (int64_t y = r.y0; y < r.y1; ++y) {
        int64_t pos = topLeftPosition(framePosition(static_cast<int32_t>(y), offsetY), scaleY);
        const int64_t row = clampIndex(pos >> 15, 0, lastRow);

        PhaseWalk walk{phase0, step};
        // The walk follows the true position; each read is held inside the
        // source (a start left of column 0 included).
        int64_t col = s >> 15;
        for (int64_t k = 0; k < nLuma; ++k) {
            FramePoint p = placeInDestination(r.x0 + k, y, rotation, dw, dh);
            out.putLuma(p.row, p.col, in.lumaAt(row, clampIndex(col, 0, lastCol)));
            col += walk.next();
        }

        // 4:2:0 semi-planar takes chroma from rows y0, y0 + 2, ...; the others
        // on every row, so the later row of a shared chroma row stays.
        if (F == Yuv::k420Semiplanar && ((y - r.y0) & 1) != 0) continue;
        const int64_t chromaRow = kHalfChromaRows<F> ? row >> 1 : row;
        walk = PhaseWalk{phase0, step};
        int64_t unit = s >> 16;
        for (int64_t k = 0; k < nChroma; ++k) {
            ChromaTarget tg = chromaTarget<F>(k, y, r.x0, rotation, dw, dh);
            for (int comp = 0; comp < 2; ++comp) {
                if constexpr (F == Yuv::k422Semiplanar) {
                    // Unrotated, a last pair that straddles the right edge
                    // keeps its second byte only inside the row's w bytes.
                    if (comp == 1 && rotation == 0 && (r.x0 & ~int64_t{1}) + 2 * k + 1 >= r.x1) continue;
                }
                uint32_t v = in.chromaAt(chromaRow, clampIndex(unit, 0, lastUnit), comp);
                for (int i = 0; i < tg.count; ++i) out.putChroma(tg.rows[i], tg.unit, comp, v);
            }
            unit += walk.next();
        }
    }
    return res::kOk;
}

}  // namespace

#define ZUL_PLIX_DEFINE_YUV_KERNELS(family, bilinearName, nearestName)                                         \
    ZUL_PLIX_DECLARE_EXPAND_KERNEL(bilinearName) {                                                             \
        ZUL_PLIX_EXPAND_KERNEL_LOCALS                                                                          \
        (void)ditherAmplitude;                                                                                 \
        (void)ditherState;                                                                                     \
        (void)mode;                                                                                            \
        return bilinear<family>(dst, src, rect, scaleX, scaleY, srcWidth, srcHeight, srcWidth2, srcHeight2,    \
                                rotation, offsetX, offsetY);                                                   \
    }                                                                                                          \
    ZUL_PLIX_DECLARE_EXPAND_KERNEL(nearestName) {                                                              \
        ZUL_PLIX_EXPAND_KERNEL_LOCALS                                                                          \
        (void)srcHeight;                                                                                       \
        (void)srcWidth2;                                                                                       \
        (void)srcHeight2;                                                                                      \
        (void)ditherAmplitude;                                                                                 \
        (void)ditherState;                                                                                     \
        (void)mode;                                                                                            \
        return nearest<family>(dst, src, rect, scaleX, scaleY, srcWidth, rotation, offsetX, offsetY);          \
    }

extern "C" {
ZUL_PLIX_DEFINE_YUV_KERNELS(Yuv::k420Semiplanar, ImageSizeExpander_expandYuv420Semiplanar_Bilinear,
                            ImageSizeExpander_expandYuv420Semiplanar)
ZUL_PLIX_DEFINE_YUV_KERNELS(Yuv::k420Planar, ImageSizeExpander_expandYuv420Planar_Bilinear,
                            ImageSizeExpander_expandYuv420Planar)
ZUL_PLIX_DEFINE_YUV_KERNELS(Yuv::k422Semiplanar, ImageSizeExpander_expandYuv422Semiplanar_Bilinear,
                            ImageSizeExpander_expandYuv422Semiplanar)
ZUL_PLIX_DEFINE_YUV_KERNELS(Yuv::k422Interleaved, ImageSizeExpander_expandYuv422Interleaved_Bilinear,
                            ImageSizeExpander_expandYuv422Interleaved)
}  // extern "C"
