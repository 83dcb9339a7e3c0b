/*
 * Rewrites the luma and chroma bytes of an image in place through two 256-entry tables, so the
 * fixed-point arithmetic runs once per byte value and not once per pixel. zul_plix_HDRUtil_cc
 * checks the arguments, picks a stripe function by format, and either runs it over the whole image
 * or forks one task per worker and joins them. Each stripe builds its own tables and walks its own
 * rows with the walker of its layout, so the stripes share nothing but the image. Row ranges must
 * not overlap, since a byte visited twice would be stretched twice.
 */
#include "hdrutil/level_stretch.h"

#include <cstddef>

#include "core/result.h"
#include "hdrutil/blend.h"
#include "image/image.h"

using zul_plix::Image;
using zul_plix::ParallelExecutor;
using namespace zul_plix::hdrutil;

namespace {

namespace R = zul_plix_result;

// The stretch of every byte value, luma and chroma, formed once per call.
struct LevelMaps {
    uint8_t y[256];
    uint8_t c[256];
};

void fillMap(uint8_t* map, const BlendStretch& s) {
    for (uint32_t p = 0; p < 256; ++p) {
        // Both sides are scaled by 255 so that the arithmetic stays in integers. With levels 16
        // and 235, p = 126 gives 32130 - 4080 = 28050, and 28050 / 219 = 128.08 is stored as 128.
        // For p at or below the low level the guard gives 0, where the unsigned difference would
        // wrap.
        const uint32_t v = 255u * p;
        const uint32_t lowered = v > s.low255 ? v - s.low255 : 0u;
        const uint64_t q = (s.k2 * lowered + 0x80000000ull) >> 32;
        // The clip has to come before the narrowing: with the same levels p = 240 gives q = 261,
        // which the cast alone would turn into 5.
        map[p] = static_cast<uint8_t>(q > 255u ? 255u : q);
    }
}

// The product is formed in ptrdiff_t because row times pitch can pass the 32-bit range on a large
// image.
inline uint8_t* planeRow(uint8_t* plane, int32_t pitch, int32_t y) {
    return plane + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(pitch);
}

inline void mapRun(uint8_t* p, int32_t count, const uint8_t* map) {
    for (int32_t j = 0; j < count; ++j) p[j] = map[p[j]];
}

// Row-group walkers of the layouts: `rows` rows of plane 0 per group, the
// chroma rows that belong to them with it.
template <int32_t lumaOffset>  // 0: Y C Y C, 1: C Y C Y
struct PackedRows {
    static constexpr int32_t rows = 2;
    static constexpr bool chroma = true;
    static void group(Image* img, int32_t r, const LevelMaps& m) {
        for (int32_t k = 0; k < 2; ++k) {
            uint8_t* row = planeRow(img->plane0, img->pitch0, r + k);
            const int32_t bytes = 2 * img->width;
            // U and V go through the same map, so their order within a row does not matter and
            // YUYV and YVYU can share one walker.
            for (int32_t j = 0; j < bytes; j += 2) {
                row[j + lumaOffset] = m.y[row[j + lumaOffset]];
                // With lumaOffset 0 the chroma byte is at j + 1, with lumaOffset 1 it is at j.
                row[j + 1 - lumaOffset] = m.c[row[j + 1 - lumaOffset]];
            }
        }
    }
};

struct Semi422Rows {
    static constexpr int32_t rows = 2;
    static constexpr bool chroma = true;
    static void group(Image* img, int32_t r, const LevelMaps& m) {
        for (int32_t k = 0; k < 2; ++k) {
            mapRun(planeRow(img->plane0, img->pitch0, r + k), img->width, m.y);
            // Interleaved 4:2:2 chroma has width / 2 pairs per row, which is width bytes, and one
            // such row for each luma row.
            mapRun(planeRow(img->plane1, img->pitch1, r + k), img->width, m.c);
        }
    }
};

struct Semi420Rows {
    static constexpr int32_t rows = 2;
    static constexpr bool chroma = true;
    static void group(Image* img, int32_t r, const LevelMaps& m) {
        mapRun(planeRow(img->plane0, img->pitch0, r), img->width, m.y);
        mapRun(planeRow(img->plane0, img->pitch0, r + 1), img->width, m.y);
        // r is even here, so r >> 1 is the chroma row that rows r and r + 1 share; mapping it once
        // per group keeps it from being stretched twice.
        mapRun(planeRow(img->plane1, img->pitch1, r >> 1), img->width, m.c);
    }
};

struct Planar420Rows {
    static constexpr int32_t rows = 2;
    static constexpr bool chroma = true;
    static void group(Image* img, int32_t r, const LevelMaps& m) {
        mapRun(planeRow(img->plane0, img->pitch0, r), img->width, m.y);
        mapRun(planeRow(img->plane0, img->pitch0, r + 1), img->width, m.y);
        mapRun(planeRow(img->plane1, img->pitch1, r >> 1), img->width >> 1, m.c);
        mapRun(planeRow(img->plane2, img->pitch2, r >> 1), img->width >> 1, m.c);
    }
};

struct ByteRows {
    static constexpr int32_t rows = 1;
    static constexpr bool chroma = false;
    static void group(Image* img, int32_t r, const LevelMaps& m) {
        mapRun(planeRow(img->plane0, img->pitch0, r), img->width, m.y);
    }
};

// The one body of the stripe functions.
template <class Layout>
int32_t stripeBody(Image* img, uint8_t yLo, uint8_t yHi, uint8_t cLo, uint8_t cHi, int32_t index, int32_t count) {
    if (yHi <= yLo || (Layout::chroma && cHi <= cLo)) return R::kInvalidArgument;
    // A layout without chroma accepts any chroma pair. The full range replaces it before
    // blendLevels is called, because equal levels would have no reciprocal.
    if (!Layout::chroma) {
        cLo = 0;
        cHi = 255;
    }
    LevelMaps maps;
    const BlendLevels levels = blendLevels(yLo, yHi, cLo, cHi);
    fillMap(maps.y, levels.luma);
    fillMap(maps.c, levels.chroma);
    // Slices begin on even rows, so no chroma row of 4:2:0 falls to two stripes. By the formula in
    // the header, 10 rows in 3 stripes give rows 0 to 3, 4 to 5 and 6 to 9.
    const RowRange rows = evenSlice(img->height, index, count);
    for (int32_t r = rows.begin; r < rows.end; r += Layout::rows) Layout::group(img, r, maps);
    return 0;
}

zul_plix_HDRUtil_ccStripeFunc stripeOf(int32_t format) {
    switch (format) {
        case kFormatYuv422Yuyv: case kFormatYuv422Yvyu: return zul_plix_HDRUtil_ccStripe_yuyv;
        case kFormatYuv422Vyuy: case kFormatYuv422Uyvy: return zul_plix_HDRUtil_ccStripe_uyvy;
        case kFormatYuv422SemiPlanar: case kFormatYvu422SemiPlanar: return zul_plix_HDRUtil_ccStripe_yuv422s;
        case kFormatYuv420Planar: return zul_plix_HDRUtil_ccStripe_yuv420p;
        case kFormatYuv420SemiPlanar: case kFormatYvu420SemiPlanar: return zul_plix_HDRUtil_ccStripe_yuv420s;
        case kFormatUint8: return zul_plix_HDRUtil_ccStripe_uint8;
        default: return nullptr;
    }
}

}  // namespace

extern "C" {

#define ZUL_PLIX_HDRUTIL_CC_STRIPE(name, layout)                                                            \
    ZUL_PLIX_EXPORT int32_t name(Image* image, uint8_t yLo, uint8_t yHi, uint8_t cLo, uint8_t cHi,           \
                                 int32_t index, int32_t count) {                                            \
        return stripeBody<layout>(image, yLo, yHi, cLo, cHi, index, count);                                 \
    }
ZUL_PLIX_HDRUTIL_CC_STRIPE(zul_plix_HDRUtil_ccStripe_yuyv, PackedRows<0>)
ZUL_PLIX_HDRUTIL_CC_STRIPE(zul_plix_HDRUtil_ccStripe_uyvy, PackedRows<1>)
ZUL_PLIX_HDRUTIL_CC_STRIPE(zul_plix_HDRUtil_ccStripe_yuv422s, Semi422Rows)
ZUL_PLIX_HDRUTIL_CC_STRIPE(zul_plix_HDRUtil_ccStripe_yuv420p, Planar420Rows)
ZUL_PLIX_HDRUTIL_CC_STRIPE(zul_plix_HDRUtil_ccStripe_yuv420s, Semi420Rows)
ZUL_PLIX_HDRUTIL_CC_STRIPE(zul_plix_HDRUtil_ccStripe_uint8, ByteRows)
#undef ZUL_PLIX_HDRUTIL_CC_STRIPE

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_ccTask(void* p) {
    const auto* b = static_cast<const zul_plix_HDRUtil_ccTaskBlock*>(p);
    return b->stripe(b->image, b->yLo, b->yHi, b->cLo, b->cHi, b->index, b->count);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_cc(ParallelExecutor* executor, Image* image, int32_t yLo, int32_t yHi,
                                            uint8_t cLo, uint8_t cHi) {
    if (yLo == 0 && yHi == 255 && cLo == 0 && cHi == 255) return 0;
    if (image == nullptr) return R::kInvalidArgument;
    // The format is looked up before the levels are tested, so an image with both an unknown
    // format and bad levels is reported as unsupported.
    const zul_plix_HDRUtil_ccStripeFunc stripe = stripeOf(image->format);
    if (stripe == nullptr) return R::kUnsupported;
    const bool bytes = image->format == kFormatUint8;
    // Levels are bytes; a pair of width 0 (or reversed) has no reciprocal.
    if (yLo < 0 || yLo > 255 || yHi < 0 || yHi > 255 || yHi <= yLo) return R::kInvalidArgument;
    if (!bytes && cHi <= cLo) return R::kInvalidArgument;
    if (!zul_plix_HDRUtil_isValidImage(image)) return R::kInvalidArgument;
    // The YUV layouts are walked by column pairs: an odd width has no layout here.
    if (!bytes && (image->width & 1) != 0) return R::kUnsupported;

    // The casts keep the values because both luma levels were checked against 0 to 255 above.
    // Index 0 of 1 stands for the whole image, and the inline path uses the block just so.
    zul_plix_HDRUtil_ccTaskBlock block{stripe, image, static_cast<uint8_t>(yLo), static_cast<uint8_t>(yHi),
                                       cLo, cHi, 0, 1};
    if (runsInline(executor, image->height)) return zul_plix_HDRUtil_ccTask(&block);
    const ExecutorCalls* calls = executorCalls();
    const int32_t count = calls->getNumberOfWorkers(executor);
    block.count = count;
    for (int32_t i = 0; i < count; ++i) {
        block.index = i;
        // One block serves all forks: each fork copies it, so setting the next index leaves the
        // tasks already forked as they were.
        const int32_t r = calls->fork(executor, zul_plix_HDRUtil_ccTask, &block, static_cast<int32_t>(sizeof block));
        if (r != 0) {
            // The stripes already forked hold the caller's image: wait for them.
            return R::orResult(r, calls->join(executor));
        }
    }
    return calls->join(executor);
}

}  // extern "C"
