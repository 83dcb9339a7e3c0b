/*
 * Builds the reduced and normalised 8-bit luma images and converts motion matrices between image
 * sizes. Shrinking splits on the Q15 scale: whole ratios may be divided into row parts for an
 * executor, other scales take nearest samples. Normalising runs from image statistics to a
 * 256-entry table and then over the pixels. The matrix functions meet in a shared rotation order
 * and focal length, so angles recovered from one matrix can be rebuilt as another for a different
 * size or shift. Nothing is kept between calls, and the parts live on the caller's stack, so they
 * must finish before it returns.
 */
#include "motion/drevanta_pyramid.h"

#include <cstddef>
#include <cstring>

#include "core/heap2.h"
#include "core/isqrt.h"
#include "core/rawdouble.h"
#include "core/result.h"
#include "motion/drevanta_common.h"
#include "image/fill_copy.h"
#include "image/shrink.h"
#include "motion/drevanta_parallel.h"

namespace zul_plix {
namespace drevanta {
namespace {

namespace r = zul_plix_result;

constexpr int32_t kUint8 = kImageFormat_UINT8;
constexpr double kPi = 3.141592653589793;

// An empty image passes without a plane, so a zero-sized destination is accepted instead of being
// refused as a bad argument.
bool isUint8(const Image* img) { return img->format == kUint8 && (img->plane0 != nullptr || img->width == 0 || img->height == 0); }

// Formats whose luma is plane 0 with one byte per pixel.
bool hasLumaPlane(int32_t format) {
    return format == kImageFormat_YUV420_PLANAR || format == kImageFormat_YUV422_SEMIPLANAR ||
           format == kImageFormat_YUV420_SEMIPLANAR || format == kImageFormat_YVU422_SEMIPLANAR ||
           format == kImageFormat_YVU420_SEMIPLANAR || format == kUint8;
}

// ---- whole-ratio shrink on destination rows ----

struct ShrinkPart {
    PartHeader header;
    const Image* dst;
    const Image* src;
    int32_t left, top, factor;
    int32_t rowBegin, rowEnd;
};

// Works on destination rows rowBegin to rowEnd - 1 only, so parts with disjoint ranges can run at
// the same time on one destination. The block is cast back to ShrinkPart, so this body must be
// paired with that part type.
int32_t shrinkRows(void* block) {
    const ShrinkPart* p = static_cast<const ShrinkPart*>(block);
    const int32_t f = p->factor;
    const int32_t w = p->dst->width;
    // About s / (f·f) as the unsigned 32-bit product ((0x400000 / (f·f))·s·4) >> 24.
    const uint32_t reciprocal = 0x400000u / (static_cast<uint32_t>(f) * static_cast<uint32_t>(f));
    for (int32_t j = p->rowBegin; j < p->rowEnd; ++j) {
        uint8_t* out = row(p->dst, j);
        const int32_t y = p->top + f * j;
        const uint8_t* r0 = row(p->src, y) + p->left;
        for (int32_t i = 0; i < w; ++i) {
            const uint8_t* s = r0 + static_cast<ptrdiff_t>(f) * i;
            uint32_t v;
            if (f == 2) {
                // Averages just the top-left and bottom-right pixels of the 2 x 2 block.
                v = (static_cast<uint32_t>(s[0]) + row(p->src, y + 1)[p->left + 2 * i + 1]) >> 1;
            } else if (f == 3 || f == 4) {
                const uint8_t* s2 = row(p->src, y + 2) + p->left + static_cast<ptrdiff_t>(f) * i;
                // Ratios 3 and 4 share one pattern: the four pixels at offsets 0 and 2 in both
                // directions. For 4 the last row and column of the block are not read.
                v = (static_cast<uint32_t>(s[0]) + s[2] + s2[0] + s2[2]) >> 2;
            } else {
                uint32_t sum = 0;
                for (int32_t b = 0; b < f; ++b) {
                    const uint8_t* sb = row(p->src, y + b) + p->left + static_cast<ptrdiff_t>(f) * i;
                    for (int32_t a = 0; a < f; ++a) sum += sb[a];
                }
                // The product stays within 255 << 24, so it cannot wrap 32 bits. The reciprocal is
                // rounded down: with f = 5 it is 167772, and a block of 255s (sum 6375) gives 254,
                // while f = 8 divides evenly and gives 255.
                v = (reciprocal * sum * 4u) >> 24;
            }
            out[i] = static_cast<uint8_t>(v);
        }
    }
    return 0;
}

// The local row code runs only with an executor, a ratio of at least 2 and a format whose luma is
// plane 0; other cases go to the library shrink. The local path does not size dst, so the caller
// must have done so.
int32_t shrinkWhole(Image* dst, const Image* src, const int32_t* rect, int32_t f, ParallelExecutor* executor) {
    const bool own = executor != nullptr && f >= 2 && hasLumaPlane(src->format);
    if (!own) return zul_plix_Image_toYUint8Shrink(dst, src, rect, f);
    // The sparse patterns read inside the rectangle's blocks only.
    const int32_t w = (rect[2] - rect[0]) / f;
    const int32_t h = (rect[3] - rect[1]) / f;
    // A destination smaller than the shrunk region is allowed and receives its top-left part; a
    // larger one would read past the rectangle.
    if (!isUint8(dst) || dst->width > w || dst->height > h) return r::kInvalidArgument;
    ShrinkPart parts[4];
    const int32_t rows = dst->height;
    for (int32_t k = 0; k < 4; ++k) {
        parts[k].header.body = shrinkRows;
        parts[k].dst = dst;
        parts[k].src = src;
        parts[k].left = rect[0];
        parts[k].top = rect[1];
        parts[k].factor = f;
        // Consecutive parts share their boundary, so rows are neither skipped nor done twice: 10
        // rows split at 0, 2, 5, 7 and 10. With fewer than 4 rows some parts are empty.
        parts[k].rowBegin = static_cast<int32_t>(static_cast<int64_t>(k) * rows / 4);
        parts[k].rowEnd = static_cast<int32_t>(static_cast<int64_t>(k + 1) * rows / 4);
    }
    if (mustRunInline(executor)) return runPartsInline(parts, 4);
    return forkParts(executor, parts, 4);
}

// Nearest sample at scaleQ15/32768 source pixels per destination pixel.
int32_t shrinkFractional(Image* dst, const Image* src, const int32_t* rect, int32_t scale) {
    if (src->format == kImageFormat_YUV444_YUV) return 0;
    const bool luma = hasLumaPlane(src->format);
    const bool interleaved = zul_plix_Image_isYuv422Interleaved(src->format) != 0;
    if (!luma && !interleaved) return r::kUnsupported;
    if (!isUint8(dst) || src->plane0 == nullptr) return r::kInvalidArgument;
    const int32_t w = dst->width;
    const int32_t h = dst->height;
    if (w == 0 || h == 0) return 0;
    // Every sample must lie inside the source frame.
    const int64_t lastX = rect[0] + ((static_cast<int64_t>(w - 1) * scale) >> 15);
    const int64_t lastY = rect[1] + ((static_cast<int64_t>(h - 1) * scale) >> 15);
    // Sample positions grow with the index, so checking the last column and row covers the earlier
    // ones. The limit is the source frame, not the rectangle.
    if (lastX >= src->width || lastY >= src->height) return r::kInvalidArgument;
    if (luma) {
        for (int32_t j = 0; j < h; ++j) {
            const uint8_t* in = row(src, rect[1] + static_cast<int32_t>((static_cast<int64_t>(j) * scale) >> 15));
            uint8_t* out = row(dst, j);
            for (int32_t i = 0; i < w; ++i) {
                out[i] = in[rect[0] + static_cast<int32_t>((static_cast<int64_t>(i) * scale) >> 15)];
            }
        }
        return 0;
    }
    int32_t y0 = 0, y1 = 0, u = 0, v = 0;
    const int32_t code = zul_plix_ImageYuv422Interleaved_getYuvIndex(&y0, &y1, &u, &v, src->format);
    if (code != 0) return code;
    // Pairs are counted from the pair that holds the region's left column.
    const int64_t firstPair = rect[0] >> 1;
    // An odd width rounds up, which relies on the row holding the last pair's full 4 bytes.
    const int64_t pairsInSource = (static_cast<int64_t>(src->width) + 1) >> 1;
    const int32_t pairPixels = w > 3 ? ((w - 3) >> 1) << 1 : 0;  // the last up to 4 pixels are single
    const int64_t lastPair = firstPair + ((static_cast<int64_t>(w - 1) * scale) >> 16);
    if (lastPair >= pairsInSource) return r::kInvalidArgument;
    for (int32_t j = 0; j < h; ++j) {
        const uint8_t* in = row(src, rect[1] + static_cast<int32_t>((static_cast<int64_t>(j) * scale) >> 15));
        uint8_t* out = row(dst, j);
        for (int32_t i = 0; i < pairPixels; i += 2) {
            // A pair spans two source pixels, hence the shift by 16 where the luma path uses 15.
            // At scale 49152, output pixels 2 and 3 take both luma bytes of pair 1, and pixels 4
            // and 5 those of pair 3.
            const int64_t pair = firstPair + ((static_cast<int64_t>(i >> 1) * 2 * scale) >> 16);
            out[i] = in[pair * 4 + y0];
            out[i + 1] = in[pair * 4 + y1];
        }
        for (int32_t i = pairPixels; i < w; ++i) {
            const int64_t pair = firstPair + ((static_cast<int64_t>(i) * scale) >> 16);
            out[i] = in[pair * 4 + y0];
        }
    }
    return 0;
}

// ---- halving ----

struct HalvePart {
    PartHeader header;
    const Image* dst;
    const Image* src;
    int32_t rowBegin, rowEnd;
};

// Each output pixel is a weighted mean over a 4 x 4 source footprint starting at (2i, 2j). It
// needs columns up to 2i + 3 and rows up to 2j + 3, which the destination size chosen by the
// caller keeps inside the source.
int32_t halveRows(void* block) {
    const HalvePart* p = static_cast<const HalvePart*>(block);
    const int32_t w = p->dst->width;
    for (int32_t j = p->rowBegin; j < p->rowEnd; ++j) {
        const uint8_t* r0 = row(p->src, 2 * j);
        const uint8_t* r1 = row(p->src, 2 * j + 1);
        const uint8_t* r2 = row(p->src, 2 * j + 2);
        const uint8_t* r3 = row(p->src, 2 * j + 3);
        uint8_t* out = row(p->dst, j);
        for (int32_t i = 0; i < w; ++i) {
            const int32_t c = 2 * i;
            int32_t v;
            if ((i & 1) == 0) {
                // Six of the sixteen pixels are used, with weights 1, 1, 1, 1, 2, 2 that add up to
                // 8, hence the shift by 3. Odd columns use the same pattern mirrored left to
                // right.
                v = r0[c + 2] + r1[c + 3] + r2[c] + r3[c + 1] + 2 * (r1[c + 1] + r2[c + 2]);
            } else {
                v = r0[c + 1] + r1[c] + r2[c + 3] + r3[c + 2] + 2 * (r1[c + 2] + r2[c + 1]);
            }
            out[i] = static_cast<uint8_t>(v >> 3);
        }
    }
    return 0;
}

// ---- rotation models ----

// dst's matrix = f·K·R·K^-1 with K = [[f, 0, cx], [0, f, cy], [0, 0, 1]].
void rotationHomography(double* m, const double* R, double f, double cx, double cy) {
    // The third row comes first because m[2] and m[5] need m[8]. m and R must not overlap, since
    // R[0] to R[5] are still read after m has been partly written. The result is not normalised:
    // an identity R gives f on the diagonal instead of 1.
    m[6] = R[6];
    m[7] = R[7];
    m[8] = f * R[8] - cx * R[6] - cy * R[7];
    m[0] = cx * R[6] + f * R[0];
    m[1] = cx * R[7] + f * R[1];
    m[2] = cx * m[8] + f * (f * R[2] - cx * R[0] - cy * R[1]);
    m[3] = cy * R[6] + f * R[3];
    m[4] = cy * R[7] + f * R[4];
    m[5] = cy * m[8] + f * (f * R[5] - cx * R[3] - cy * R[4]);
}

}  // namespace

// Half the image diagonal over the tangent of half the angle, so fieldOfView is the full diagonal
// angle in degrees and the result is in pixels. For 640 x 480 at 90 degrees: 800 / 2 / tan(45°) =
// 400.
double focalLength(int32_t width, int32_t height, double fieldOfView) {
    const double w = width;
    const double h = height;
    return (zul_plix_RawDouble_sqrt(w * w + h * h) / 2) / zul_plix_RawDouble_tan(fieldOfView * kPi / 360);
}

// Integer statistics by two routes, chosen by pixel count: 256 x 128 is exactly 32768 and already
// takes the row route. An empty image yields mean 0 and deviation 1.
void lumaStatistics(const Image* img, int32_t* mean, int32_t* deviation) {
    const int32_t w = img->width;
    const int32_t h = img->height;
    const int64_t n = static_cast<int64_t>(w) * h;
    int64_t m = 0;
    int64_t variance = 0;
    if (n <= 0) {
        m = 0;
        variance = 0;
    } else if (n < 32768) {
        int64_t sum = 0, squares = 0;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* p = row(img, y);
            for (int32_t x = 0; x < w; ++x) {
                sum += p[x];
                squares += static_cast<int64_t>(p[x]) * p[x];
            }
        }
        m = sum / n;
        // Both quotients lose their fraction before the subtraction. For two pixels 10 and 11 the
        // mean is 10 and the variance 221 / 2 - 100 = 10.
        variance = squares / n - m * m;
    } else {
        int64_t sumMeans = 0, sumSquares = 0;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* p = row(img, y);
            int64_t sum = 0, squares = 0;
            for (int32_t x = 0; x < w; ++x) {
                sum += p[x];
                squares += static_cast<int64_t>(p[x]) * p[x];
            }
            // Averages are truncated per row and again over the rows, so the order of the
            // divisions affects the result and cannot be merged into one without changing values.
            sumMeans += sum / w;
            sumSquares += squares / w;
        }
        m = sumMeans / h;
        variance = sumSquares / h - m * m;
    }
    if (variance < 0) variance = 0;
    int32_t d = zul_plix_isqrt(static_cast<int32_t>(variance));
    if (d < 1) d = 1;
    *mean = static_cast<int32_t>(m);
    *deviation = d;
}

// Maps the mean to 128 and about two deviations either way to the ends of the byte range. With
// mean 100 and deviation 20 the step is 819: value 120 becomes 63 + 128 = 191, 140 becomes 255 and
// 60 becomes 0.
void buildNormalizeTable(int32_t* table, int32_t mean, int32_t deviation) {
    const int32_t step = deviation < 1 ? 16384 : 32768 / (2 * deviation);
    for (int32_t v = 0; v < 256; ++v) {
        const int64_t t = (static_cast<int64_t>(128) * step * (v - mean)) >> 15;
        table[v] = t < -128 ? 0 : t > 127 ? 255 : static_cast<int32_t>(t + 128);
    }
}

}  // namespace drevanta
}  // namespace zul_plix

using namespace zul_plix;
using namespace zul_plix::drevanta;
namespace r = zul_plix_result;

extern "C" {

// Finds the largest whole ratio whose shrunk area is still at least maxPixels, so the limit acts
// as a lower bound on the result. For 1920 x 1080 and 100000, ratio 4 leaves 129600 pixels and
// ratio 5 only 82944, so the answer is 4.
int32_t zul_plix_DrevantaUtil_calcShrinkRatio(int32_t* ratio, int32_t maxPixels, int32_t width, int32_t height) {
    if (ratio == nullptr) return r::kInvalidArgument;
    if (maxPixels < 0) {
        *ratio = 1;
        return r::kInvalidArgument;
    }
    if (static_cast<int64_t>(width / 2) * (height / 2) < maxPixels) {
        *ratio = 1;
        return 0;
    }
    // Beyond the longer side every shrunk region is empty; with a limit of 0
    // even that region is large enough and no ratio exists.
    const int64_t longest = width > height ? width : height;
    for (int64_t k = 3; k <= longest + 1; ++k) {
        if ((width / k) * (height / k) < maxPixels) {
            *ratio = static_cast<int32_t>(k - 1);
            return 0;
        }
    }
    *ratio = 1;
    return r::kInvalidArgument;
}

// Counts how many times-halved sizes, the full size included, still hold minPixels. 640 x 480 with
// 5000 gives 307200, 76800, 19200, then 4800, so 3. These are plain halves, while
// shrink2ForMvecDetect produces (side - 2) / 2.
int32_t zul_plix_DrevantaUtil_calcResoNum(int32_t* levelCount, int32_t minPixels, int32_t width, int32_t height) {
    if (levelCount == nullptr) return r::kInvalidArgument;
    for (int32_t n = 0; n < 100; ++n) {
        // Shifts of 32 or more give 0 (the side is gone).
        const int64_t w = n < 31 ? (width >> n) : (width < 0 ? -1 : 0);
        const int64_t h = n < 31 ? (height >> n) : (height < 0 ? -1 : 0);
        if (w * h < minPixels) {
            *levelCount = n;
            return 0;
        }
    }
    // Reached when the area never drops below the limit, as with minPixels of 0 and ordinary
    // sizes; levelCount is left unwritten.
    return r::kInvalidArgument;
}

int32_t zul_plix_DrevantaUtil_shrinkImage(Image* dst, const Image* src, const int32_t* rect, int32_t scaleQ15,
                                          ParallelExecutor* executor) {
    if (dst == nullptr || src == nullptr || rect == nullptr || scaleQ15 < 1) return r::kInvalidArgument;
    // The region must lie inside the source frame.
    if (rect[0] < 0 || rect[1] < 0 || rect[2] > src->width || rect[3] > src->height || rect[0] > rect[2] ||
        rect[1] > rect[3]) {
        return r::kInvalidArgument;
    }
    // A scale of 32768 means 1.0. 65536 has clear low bits and becomes whole ratio 2; 81920 is 2.5
    // and takes the nearest-sample path, which makes no use of the executor.
    if ((scaleQ15 & 32767) == 0) return shrinkWhole(dst, src, rect, scaleQ15 >> 15, executor);
    return shrinkFractional(dst, src, rect, scaleQ15);
}

int32_t zul_plix_DrevantaUtil_shrink2ForMvecDetect(Image* dst, const Image* src, ParallelExecutor* executor) {
    if (dst == nullptr || src == nullptr || src->format != kImageFormat_UINT8 ||
        (src->plane0 == nullptr && src->width > 0 && src->height > 0)) {
        return r::kInvalidArgument;
    }
    // dst is re-initialised below, which would replace the source's own pixels.
    if (dst == src) return r::kInvalidArgument;
    // Sized once, before any part runs.
    const int32_t w = (src->width - 2) >> 1;
    // Leaves room for the 4 x 4 footprint: 640 columns give 319, and the last one reads source
    // columns 636 to 639.
    const int32_t h = (src->height - 2) >> 1;
    const int32_t code = zul_plix_Image_init(dst, w, h, nullptr, kImageFormat_UINT8);
    if (code != 0) return code;
    HalvePart parts[4];
    const bool split = executor != nullptr && h >= 31;
    const int32_t count = split ? 4 : 1;
    for (int32_t k = 0; k < count; ++k) {
        parts[k].header.body = halveRows;
        parts[k].dst = dst;
        parts[k].src = src;
        parts[k].rowBegin = static_cast<int32_t>(static_cast<int64_t>(k) * h / count);
        parts[k].rowEnd = static_cast<int32_t>(static_cast<int64_t>(k + 1) * h / count);
    }
    if (!split || mustRunInline(executor)) return runPartsInline(parts, count);
    return forkParts(executor, parts, count);
}

// May run in place, because the table is complete before the first pixel is written and each
// output depends on its own input only. mean and deviation may be null and are written only on
// success.
int32_t zul_plix_DrevantaUtil_normalizeImage(Image* dst, const Image* src, int32_t* mean, int32_t* deviation,
                                             int32_t minDeviation, ParallelExecutor* executor) {
    (void)executor;
    if (dst == nullptr || src == nullptr || src->format != kImageFormat_UINT8) return r::kInvalidArgument;
    if (dst != src) {
        const int32_t code = zul_plix_Image_init(dst, src->width, src->height, nullptr, kImageFormat_UINT8);
        if (code != 0) return code;
    }
    int32_t* table = static_cast<int32_t*>(zul_plix_Heap2_malloc(src->heap, 256 * sizeof(int32_t)));
    if (table == nullptr) return r::kOutOfMemory;
    int32_t m = 0, d = 1;
    lumaStatistics(src, &m, &d);
    // Raised before the table is built, so the deviation handed back is the one actually used. The
    // floor keeps nearly flat images from having their noise stretched.
    if (d < minDeviation) d = minDeviation;
    buildNormalizeTable(table, m, d);
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* in = row(src, y);
        uint8_t* out = row(dst, y);
        for (int32_t x = 0; x < src->width; ++x) out[x] = static_cast<uint8_t>(table[in[x]]);
    }
    zul_plix_Heap2_free(src->heap, table);
    if (mean != nullptr) *mean = m;
    if (deviation != nullptr) *deviation = d;
    return 0;
}

// Subtracts the mean of a 5 x 5 window, clipped at the borders, and recentres at 128 with
// clamping. Sizes and formats must already match, as dst is not resized.
int32_t zul_plix_ImageUint8_calcLocalY(Image* dst, const Image* src) {
    if (dst == nullptr || src == nullptr || src->format != kImageFormat_UINT8 || dst->format != kImageFormat_UINT8 ||
        dst->width != src->width || dst->height != src->height) {
        return r::kInvalidArgument;
    }
    const int32_t w = src->width;
    const int32_t h = src->height;
    if (w <= 0 || h <= 0) return 0;
    if (src->plane0 == nullptr || dst->plane0 == nullptr) return r::kInvalidArgument;
    Image copy;
    const Image* in = src;
    // Later windows still need the original neighbours, so an in-place call reads from a copy.
    // Only an identical plane is detected; partly overlapping planes must not be passed.
    const bool inPlace = dst == src || dst->plane0 == src->plane0;
    if (inPlace) {
        zul_plix_construct_Image(&copy, src->heap);
        const int32_t code = zul_plix_Image_copy(&copy, src);
        if (code != 0) {
            zul_plix_Image_init(&copy, 0, 0, nullptr, kImageFormat_None);
            return code;
        }
        in = &copy;
    }
    for (int32_t y = 0; y < h; ++y) {
        const int32_t y0 = y - 2 < 0 ? 0 : y - 2;
        const int32_t y1 = y + 3 > h ? h : y + 3;
        uint8_t* out = row(dst, y);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = x - 2 < 0 ? 0 : x - 2;
            const int32_t x1 = x + 3 > w ? w : x + 3;
            int32_t s = 0;
            for (int32_t yy = y0; yy < y1; ++yy) {
                const uint8_t* p = row(in, yy);
                for (int32_t xx = x0; xx < x1; ++xx) s += p[xx];
            }
            const int32_t n = (y1 - y0) * (x1 - x0);
            // 2621 / 65536 is slightly under 1/25. A flat area of 100 has sum 2500 and mean 99 in
            // the interior, giving 129, while clipped windows divide exactly and give 128.
            const int32_t m = n == 25 ? (2621 * s) >> 16 : s / n;
            const int32_t d = row(in, y)[x] - m;
            out[x] = static_cast<uint8_t>(d < -128 ? 0 : d > 127 ? 255 : d + 128);
        }
    }
    if (inPlace) zul_plix_Image_init(&copy, 0, 0, nullptr, kImageFormat_None);
    return 0;
}

int32_t zul_plix_DrevantaUtil_mul3x3(double* out, const double* a, const double* b) {
    if (out == nullptr || a == nullptr || b == nullptr) return r::kInvalidArgument;
    double o[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            o[i * 3 + j] = (a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j]) + a[i * 3 + 2] * b[6 + j];
        }
    }
    // Copying from the local result lets out be the same array as a or b.
    std::memcpy(out, o, sizeof(o));
    return 0;
}

// Composes Rz(a3) · Rx(a2) · Ry(a1) with angles in radians, so a column vector is turned by a1
// first. The angle recovery in scaleMvec depends on this order.
int32_t zul_plix_DrevantaUtil_rotationFromAngles(double* rm, double a1, double a2, double a3) {
    if (rm == nullptr) return r::kInvalidArgument;
    const double c1 = zul_plix_RawDouble_cos(a1), s1 = zul_plix_RawDouble_sin(a1);
    const double c2 = zul_plix_RawDouble_cos(a2), s2 = zul_plix_RawDouble_sin(a2);
    const double c3 = zul_plix_RawDouble_cos(a3), s3 = zul_plix_RawDouble_sin(a3);
    const double ry[9] = {c1, 0, s1, 0, 1, 0, -s1, 0, c1};
    const double rx[9] = {1, 0, 0, 0, c2, -s2, 0, s2, c2};
    const double rz[9] = {c3, -s3, 0, s3, c3, 0, 0, 0, 1};
    double t[9];
    zul_plix_DrevantaUtil_mul3x3(t, rx, ry);
    zul_plix_DrevantaUtil_mul3x3(rm, rz, t);
    return 0;
}

int32_t zul_plix_DrevantaUtil_similarTransform(Mvec8Real* dst, const Mvec8Real* src, const int32_t* origin,
                                               int32_t scale, int32_t direction) {
    if (dst == nullptr || src == nullptr) return r::kInvalidArgument;
    const double ox = origin != nullptr ? origin[0] : 0;
    const double oy = origin != nullptr ? origin[1] : 0;
    const double s = scale;
    // a takes full-frame coordinates to shrunk ones and b takes them back, so scale must not be 0.
    // Direction 0 forms b · H · a, lifting a shrunk-image matrix to the full frame: at scale 2 a
    // shift of 3 becomes 6. Other directions do the reverse.
    const double a[9] = {1 / s, 0, -ox / s, 0, 1 / s, -oy / s, 0, 0, 1};
    const double b[9] = {s, 0, ox, 0, s, oy, 0, 0, 1};
    double t[9];
    Mvec8Real out = *src;
    int32_t code = 0;
    if (direction == 0) {
        code = r::orResult(code, zul_plix_DrevantaUtil_mul3x3(t, b, src->h));
        code = r::orResult(code, zul_plix_DrevantaUtil_mul3x3(out.h, t, a));
    } else {
        code = r::orResult(code, zul_plix_DrevantaUtil_mul3x3(t, a, src->h));
        code = r::orResult(code, zul_plix_DrevantaUtil_mul3x3(out.h, t, b));
    }
    code = r::orResult(code, zul_plix_Mvec8Real_normalize(&out, &out));
    *dst = out;
    return code;
}

int32_t zul_plix_DrevantaUtil_scaleMvec(Mvec8Real* dst, const Mvec8Real* src, int32_t srcWidth, int32_t srcHeight,
                                        int32_t srcLevel, int32_t dstWidth, int32_t dstHeight, int32_t dstLevel,
                                        double fieldOfView, int32_t solverType) {
    if (dst == nullptr || src == nullptr) return r::kInvalidArgument;
    Mvec8Real out = *src;
    if (solverType == 4 || solverType == 5) {  // rotation models
        const double f = focalLength(dstWidth, dstHeight, fieldOfView);
        const double cx = dstWidth / 2;
        const double cy = dstHeight / 2;
        const double scx = srcWidth / 2;
        const double scy = srcHeight / 2;
        Mvec8Real inverse;
        // The inverse gives the source points that land on the image centre and one pixel to its
        // right. Together these two fix all three angles.
        int32_t code = zul_plix_Mvec8Real_inv(&inverse, src);
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        code = r::orResult(code, zul_plix_Mvec8Real_trans2DReal(&inverse, &x1, &y1, scx, scy));
        code = r::orResult(code, zul_plix_Mvec8Real_trans2DReal(&inverse, &x2, &y2, scx + 1, scy));
        const double sw = srcWidth;
        const double sh = srcHeight;
        const double dw = dstWidth;
        const double dh = dstHeight;
        x1 = dw * (x1 - scx) / sw;
        y1 = dh * (y1 - scy) / sh;
        x2 = dw * (x2 - scx) / sw;
        y2 = dh * (y2 - scy) / sh;
        // a1 and a2 turn the ray (x1, y1, f) onto the optical axis: the first cancels its x, the
        // second its y.
        const double a1 = zul_plix_RawDouble_atan2(-x1, f);
        const double a2 =
            zul_plix_RawDouble_atan2(y1, zul_plix_RawDouble_cos(a1) * f - zul_plix_RawDouble_sin(a1) * x1);
        double r0[9];
        zul_plix_DrevantaUtil_rotationFromAngles(r0, a1, a2, 0);
        const double v0 = (r0[0] * x2 + r0[1] * y2) + r0[2] * f;
        const double v1 = (r0[3] * x2 + r0[4] * y2) + r0[5] * f;
        // After the first two turns, a3 brings the second point onto the positive x axis, removing
        // the remaining roll.
        const double a3 = zul_plix_RawDouble_atan2(-v1, v0);
        double rm[9];
        zul_plix_DrevantaUtil_rotationFromAngles(rm, a1, a2, a3);
        rotationHomography(out.h, rm, f, cx, cy);
        *dst = out;
        return code;
    }
    double k;
    bool finer;
    // Without usable levels the width ratio serves both axes. It also works when shrinking, since
    // k is then below 1.
    if (srcLevel < 0 || dstLevel < 0) {
        k = static_cast<double>(dstWidth) / static_cast<double>(srcWidth);
        finer = true;
    } else {
        const int32_t d = srcLevel - dstLevel;
        finer = d > 0;
        const int32_t e = d > 0 ? d : -d;
        k = 1;
        // Doubling reaches infinity after 1024 steps, so the cap bounds the loop without altering
        // k.
        for (int32_t i = 0; i < e && i < 1100; ++i) k *= 2;
    }
    if (finer) {
        // Rescaling coordinates by k multiplies the shifts and divides the perspective terms; the
        // 2 x 2 linear part stays. From level 2 to level 0, k is 4 and a shift of 3 becomes 12.
        out.h[2] *= k;
        out.h[5] *= k;
        out.h[6] /= k;
        out.h[7] /= k;
    } else {
        out.h[2] /= k;
        out.h[5] /= k;
        out.h[6] *= k;
        out.h[7] *= k;
    }
    *dst = out;
    return 0;
}

int32_t zul_plix_DrevantaUtil_shift8R(Mvec8Real* dst, const Mvec8Real* src, double dx, double dy, int32_t width,
                                      int32_t height, double fieldOfView) {
    if (dst == nullptr || src == nullptr) return r::kInvalidArgument;
    const double f = focalLength(width, height, fieldOfView);
    const double cx = width / 2;
    const double cy = height / 2;
    double a1 = 0, a2 = 0, a3 = 0;
    const int32_t code = zul_plix_Mvec8Real_estimateRotationAngle(&a1, &a2, &a3, src, width, height, fieldOfView);
    // A shift in pixels over the focal length approximates the angle in radians, good for small
    // shifts: 4 pixels at f = 400 add 0.01. dy is subtracted because a positive a2 moves the
    // centre towards smaller y.
    a1 += dx / f;
    a2 -= dy / f;
    double rm[9];
    zul_plix_DrevantaUtil_rotationFromAngles(rm, a1, a2, a3);
    Mvec8Real out;
    rotationHomography(out.h, rm, f, cx, cy);
    // out does not start as a copy of src, so its angles have to be set here.
    out.angle[0] = out.angle[1] = out.angle[2] = 0;
    *dst = out;
    return code;
}

}  // extern "C"
