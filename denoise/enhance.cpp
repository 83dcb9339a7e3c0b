/*
 * Writes an enhanced copy of a YUV frame into a second frame, using two 256-byte lookup tables and
 * an optional detail filter on luma. The entry point checks format and planes, builds both tables,
 * then runs one or two passes, each split into two row halves that are forked and joined. A task
 * carries the body function for the pixel layout, and that body is a single template over small
 * layout types that say where luma and chroma bytes lie. When the filter is on, the table pass
 * must finish first, because the filter reads the luma that pass leaves in the source frame.
 */
#include "denoise/enhance.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "concurrent/parallel_executor.h"
#include "core/convert.h"
#include "core/heap2.h"
#include "core/rawdouble.h"
#include "core/result.h"
#include "image/fill_copy.h"
#include "image/image.h"
#include "image/shrink.h"

using namespace zul_plix;
using zul_plix_result::kInvalidArgument;
using zul_plix_result::kOk;
using zul_plix_result::kOutOfMemory;
using zul_plix_result::kUnsupported;
using zul_plix_result::orResult;

namespace {

constexpr int32_t kIdentityGain = 32768;
// A detailGain of exactly this value skips the detail pass. In detailAt the gain has 8 fraction
// bits, so the same value would there mean a factor of 1.
constexpr int32_t kNoDetailGain = 256;
// Longest side histogrammed at full size.
constexpr int32_t kThumbnailSide = 1440;
// A stretch over this many levels or fewer is not made.
constexpr int32_t kMinStretch = 110;

// kDetail is the second pass; the other modes are alternatives for the first. The two modes that
// leave dst luma unwritten, kTablesLumaInPlace and kCopyChroma, rely on a kDetail pass to fill it.
enum Mode : int32_t { kDetail = 0, kTables = 1, kTablesLumaInPlace = 2, kCopy = 3, kCopyChroma = 4 };

// 5 x 5 Gaussian of standard deviation 0.5 by distance class, and the factor
// 2^40 / (sum of the weights) that normalises it.
constexpr int64_t kCentre = 667544, kAxial1 = 90342, kDiagonal = 12226, kAxial2 = 223, kKnight = 30;
// The weights sum to 667544 + 4 * (90342 + 12226 + 223) + 8 * 30 = 1078948. Times this factor that
// is just above 2^40, so the truncating shift in detailAt returns a flat area's level unchanged; a
// factor one smaller would darken it by 1.
constexpr int64_t kNormaliser = 1019059;

// The two frames of a body and their shared addressing (dst's pitches).
struct Frames {
    uint8_t* dst[3];
    // Not const, because kTablesLumaInPlace writes the mapped luma back through it.
    uint8_t* src[3];
    int32_t pitch[3];
    int32_t width;
    int32_t height;
    int32_t lumaAt[2];    // byte of the first and second luma of a pixel pair (packed)
    int32_t chromaAt[2];  // bytes of the pair's two chroma samples (packed)
};

// Layouts: where the luma of column x lies in its row, and which bytes of
// which planes are the chroma of a band of luma rows.
struct Yuv420SP {
    static constexpr bool kPacked = false;
    // Counts the planes after plane 0 that hold chroma. One table serves U and V alike, so their
    // order within an interleaved plane does not matter.
    static constexpr int32_t kChromaPlanes = 1;
    static constexpr bool kHalfRows = true;
};
struct Yuv420P {
    static constexpr bool kPacked = false;
    static constexpr int32_t kChromaPlanes = 2;
    static constexpr bool kHalfRows = true;
};
struct Yuv422SP {
    static constexpr bool kPacked = false;
    static constexpr int32_t kChromaPlanes = 1;
    static constexpr bool kHalfRows = false;
};
struct Yuv422I {
    static constexpr bool kPacked = true;
    // Zero because chroma shares plane 0 with luma; forChroma takes its packed branch and finds
    // the bytes through chromaAt.
    static constexpr int32_t kChromaPlanes = 0;
    static constexpr bool kHalfRows = false;
};

// In a packed row two pixels share 4 bytes. With lumas at bytes 0 and 2, column 5 is the second
// pixel of pair 2, so its byte is 4 * 2 + 2 = 10.
template <class L>
inline int64_t lumaOffset(const Frames& f, int32_t x) {
    if constexpr (L::kPacked) {
        return 4 * static_cast<int64_t>(x >> 1) + f.lumaAt[x & 1];
    } else {
        return x;
    }
}

// Widened before the multiplication so that a large frame's offset cannot overflow 32 bits.
inline int64_t rowStart(const Frames& f, int32_t plane, int32_t row) {
    return static_cast<int64_t>(row) * f.pitch[plane];
}

// fn(plane, byte offset) for every chroma byte of luma rows y0 to y1 - 1.
template <class L, class F>
void forChroma(const Frames& f, int32_t y0, int32_t y1, F fn) {
    if constexpr (L::kPacked) {
        const int32_t pairs = (f.width + 1) / 2;
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t p = 0; p < pairs; ++p) {
                for (int32_t c : f.chromaAt) {
                    // The last pair of an odd width ends past its row.
                    const int32_t at = 4 * p + c;
                    // For example, with width 5 and a pitch of 10, pair 2 starts at byte 8: chroma
                    // at c = 1 is byte 9 and is visited, while c = 3 would be byte 11, in the next
                    // row, and is skipped.
                    if (at < f.pitch[0]) fn(0, rowStart(f, 0, y) + at);
                }
            }
        }
    } else {
        // Rounding the end up keeps the last chroma row of an odd height: luma rows 0 to 4 give
        // chroma rows 0 to 2. Two adjoining bands must meet at an even luma row, or both would
        // treat the chroma row they share.
        const int32_t r0 = L::kHalfRows ? y0 / 2 : y0;
        const int32_t r1 = L::kHalfRows ? (y1 + 1) / 2 : y1;
        for (int32_t k = 1; k <= L::kChromaPlanes; ++k) {
            for (int32_t r = r0; r < r1; ++r) {
                // The pitch serves as the row's byte count, which holds only for planes without
                // padding; framesAgree enforces that before a pass starts.
                for (int32_t b = 0; b < f.pitch[k]; ++b) fn(k, rowStart(f, k, r) + b);
            }
        }
    }
}

// Luma rows y0 to y1 - 1 from src through the table (a copy without one)
// into `to`.
template <class L>
void mapLuma(const Frames& f, int32_t y0, int32_t y1, const uint8_t* table, uint8_t* to) {
    for (int32_t y = y0; y < y1; ++y) {
        const int64_t row = rowStart(f, 0, y);
        for (int32_t x = 0; x < f.width; ++x) {
            const int64_t at = row + lumaOffset<L>(f, x);
            // The byte is read before the same offset is written, so `to` may be the src plane
            // itself. In packed layouts the chroma bytes between the lumas are not touched.
            const uint8_t v = f.src[0][at];
            to[at] = table != nullptr ? table[v] : v;
        }
    }
}

template <class L>
void mapChroma(const Frames& f, int32_t y0, int32_t y1, const uint8_t* table) {
    forChroma<L>(f, y0, y1, [&](int32_t k, int64_t at) {
        const uint8_t v = f.src[k][at];
        f.dst[k][at] = table != nullptr ? table[v] : v;
    });
}

template <class L>
void copyLumaColumn(const Frames& f, int32_t x, int32_t y) {
    // The guard serves narrow frames, where the edge columns asked for by detailRows coincide or
    // fall outside: width 1 asks for 0, 1, -1 and 0. Copying a column twice does no harm.
    if (x < 0 || x >= f.width) return;
    const int64_t at = rowStart(f, 0, y) + lumaOffset<L>(f, x);
    f.dst[0][at] = f.src[0][at];
}

// The detail filter at (x, y), 2 <= x < W - 2, over the 5 x 5 src window.
template <class L>
uint8_t detailAt(const Frames& f, int32_t x, int32_t y, int32_t threshold, int32_t gain) {
    // The window needs two rows above and below y to exist, which detailRows ensures by staying
    // two rows inside its band.
    int32_t p[5][5];
    for (int32_t j = 0; j < 5; ++j) {
        const int64_t row = rowStart(f, 0, y + j - 2);
        for (int32_t i = 0; i < 5; ++i) p[j][i] = f.src[0][row + lumaOffset<L>(f, x + i - 2)];
    }
    const int32_t centre = p[2][2];
    const int32_t axial1 = p[1][2] + p[3][2] + p[2][1] + p[2][3];
    const int32_t diagonal = p[1][1] + p[1][3] + p[3][1] + p[3][3];
    const int32_t axial2 = p[0][2] + p[4][2] + p[2][0] + p[2][4];
    const int32_t knight = p[0][1] + p[0][3] + p[4][1] + p[4][3] + p[1][0] + p[3][0] + p[1][4] + p[3][4];
    const int32_t corners = p[0][0] + p[0][4] + p[4][0] + p[4][4];
    // The four corners have no weight in the Gaussian; they count only in the sharpened value
    // below. The 64-bit constants keep the sum and its later product from overflowing.
    const int64_t s = kCentre * centre + kAxial1 * axial1 + kDiagonal * diagonal + kAxial2 * axial2 + kKnight * knight;
    const int32_t g = static_cast<int32_t>((s * kNormaliser) >> 40);
    const int32_t outer = axial2 + knight + corners;
    // d is a sharpened value minus the Gaussian. The sharpening weights add up to 12 + 16 + 4 - 16
    // = 16, so a flat window gives d = 0. For a centre of 140 among pixels of 100, the sharpened
    // value is 2088 >> 4 = 130 and g is 124, so d = 6.
    const int32_t d = ((4 * (3 * centre + axial1) + diagonal - outer + 8) >> 4) - g;
    // Differences up to and including the threshold are treated as noise, and the pixel becomes
    // the plain Gaussian.
    if ((d < 0 ? -d : d) <= threshold) return static_cast<uint8_t>(g);
    // A quarter of d, scaled by the gain, is added to g with rounding. With d = 6, g = 124 and a
    // gain of 512 this is (1 * 512 + 31744 + 128) >> 8 = 126. The quarter rounds down, so d = -6
    // counts as -2.
    const int64_t v = ((static_cast<int64_t>(d >> 2) * gain) + 256 * static_cast<int64_t>(g) + 128) >> 8;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Filters only rows whose whole window lies in the band, so two rows at each end of the band stay
// unwritten here. They belong to the neighbouring band or, at the frame's edge, to the copies at
// the end.
template <class L>
void detailRows(const Frames& f, int32_t y0, int32_t y1, int32_t threshold, int32_t gain) {
    if (y1 - y0 > 4) {
        for (int32_t y = y0 + 2; y < y1 - 2; ++y) {
            for (int32_t x : {0, 1, f.width - 2, f.width - 1}) copyLumaColumn<L>(f, x, y);
            const int64_t row = rowStart(f, 0, y);
            for (int32_t x = 2; x < f.width - 2; ++x) {
                f.dst[0][row + lumaOffset<L>(f, x)] = detailAt<L>(f, x, y, threshold, gain);
            }
        }
    }
    // The frame's two top and bottom rows are copied.
    if (y0 == 0) mapLuma<L>(f, 0, f.height < 2 ? f.height : 2, nullptr, f.dst[0]);
    // In a frame of 3 rows this copy and the one above both write row 1, with the same bytes.
    // Together they cover every row of a frame of 4 rows or fewer, where nothing is filtered.
    if (y1 == f.height) mapLuma<L>(f, f.height < 2 ? 0 : f.height - 2, f.height, nullptr, f.dst[0]);
}

// The common body of all layouts. Only rect's rows are used, clamped to the frame; an empty range
// succeeds without writing. An unknown mode also returns kOk and writes nothing.
template <class L>
int32_t enhanceBody(Image* dst, Image* src, const uint8_t* lumaTable, const uint8_t* chromaTable,
                    int32_t detailThreshold, int32_t detailGain, const int32_t* rect, int32_t mode) {
    if (dst == nullptr || src == nullptr || rect == nullptr) return kInvalidArgument;
    // Only dst's pitches, size and format are taken, so a caller must pass a src laid out the same
    // way.
    Frames f{{dst->plane0, dst->plane1, dst->plane2},
             {src->plane0, src->plane1, src->plane2},
             {dst->pitch0, dst->pitch1, dst->pitch2},
             dst->width,
             dst->height,
             {0, 0},
             {0, 0}};
    if constexpr (L::kPacked) {
        if (zul_plix_ImageYuv422Interleaved_getYuvIndex(&f.lumaAt[0], &f.lumaAt[1], &f.chromaAt[0], &f.chromaAt[1],
                                                        dst->format) != kOk) {
            return kUnsupported;
        }
    }
    const int32_t y0 = rect[1] < 0 ? 0 : rect[1];
    const int32_t y1 = rect[3] > f.height ? f.height : rect[3];
    if (y0 >= y1) return kOk;
    switch (mode) {
        case kDetail:
            // Chroma is not handled here because each possible first pass has already written it
            // to dst.
            detailRows<L>(f, y0, y1, detailThreshold, detailGain);
            break;
        case kTables:
            mapLuma<L>(f, y0, y1, lumaTable, f.dst[0]);
            mapChroma<L>(f, y0, y1, chromaTable);
            break;
        case kTablesLumaInPlace:
            // The mapped luma goes back into src, where the following detail pass reads it; dst
            // luma is not written yet.
            mapLuma<L>(f, y0, y1, lumaTable, f.src[0]);
            mapChroma<L>(f, y0, y1, chromaTable);
            break;
        case kCopy:
            mapLuma<L>(f, y0, y1, nullptr, f.dst[0]);
            mapChroma<L>(f, y0, y1, nullptr);
            break;
        case kCopyChroma:
            mapChroma<L>(f, y0, y1, nullptr);
            break;
        default:
            break;
    }
    return kOk;
}

zul_plix_DenoiseEnhanceBody bodyOf(int32_t format) {
    switch (format) {
        case kImageFormat_YUV422_YUYV:
        case kImageFormat_YUV422_YVYU:
        case kImageFormat_YUV422_VYUY:
        case kImageFormat_YUV422_UYVY:
            return zul_plix_Denoise_enhaceImage_Yuv422I;
        case kImageFormat_YUV422_SEMIPLANAR:
        case kImageFormat_YVU422_SEMIPLANAR:
            return zul_plix_Denoise_enhaceImage_Yuv422SP;
        case kImageFormat_YUV420_PLANAR:
            return zul_plix_Denoise_enhaceImage_Yuv420P;
        case kImageFormat_YUV420_SEMIPLANAR:
        case kImageFormat_YVU420_SEMIPLANAR:
            return zul_plix_Denoise_enhaceImage_Yuv420SP;
        default:
            return nullptr;  // the 4:2:2 orders without byte positions included
    }
}

// Both frames laid out alike, without row padding, on planes of their own.
bool framesAgree(const Image* dst, const Image* src) {
    if (dst == src || dst->width != src->width || dst->height != src->height || dst->format != src->format) {
        return false;
    }
    const int32_t w = dst->width;
    const int32_t h = dst->height;
    const int32_t format = dst->format;
    const int32_t planes = imagePlaneCount(format);
    // Expected bytes per row of each plane. For a single-plane format this is the total size of an
    // image one row high.
    int64_t length[3] = {imageSize64(w, 1, format, ImageQuantity::kTotalBytes), 0, 0};
    if (planes >= 2) length[0] = imageSize64(w, h, format, ImageQuantity::kYRowBytes);
    if (planes == 2) length[1] = imageSize64(w, h, format, ImageQuantity::kUVRowBytes);
    if (planes == 3) {
        length[1] = imageSize64(w, h, format, ImageQuantity::kURowBytes);
        length[2] = imageSize64(w, h, format, ImageQuantity::kVRowBytes);
    }
    const Image* frames[2] = {dst, src};
    for (const Image* img : frames) {
        uint8_t* const plane[3] = {img->plane0, img->plane1, img->plane2};
        const int32_t pitch[3] = {img->pitch0, img->pitch1, img->pitch2};
        for (int32_t k = 0; k < planes; ++k) {
            // Exact equality is needed because the bodies step both frames by dst's pitches and
            // treat the whole pitch as chroma data.
            if (plane[k] == nullptr || pitch[k] != length[k]) return false;
        }
    }
    const uint8_t* dstPlanes[3] = {dst->plane0, dst->plane1, dst->plane2};
    const uint8_t* srcPlanes[3] = {src->plane0, src->plane1, src->plane2};
    for (int32_t k = 0; k < planes; ++k) {
        for (int32_t j = 0; j < planes; ++j) {
            // Compares start addresses across plane indices too, so dst's plane 1 may not be src's
            // plane 2 either.
            if (dstPlanes[k] == srcPlanes[j]) return false;
        }
    }
    return true;
}

void release(DeNoise* dn, void* block) {
    if (block != nullptr) zul_plix_Heap2_free(dn->heap, block);
}

// The levels stretch of luma, or the plain luma gain when the stretch is not
// made. Null table with the code in *rc.
uint8_t* lumaTableOf(DeNoise* dn, Image* src, int32_t* rc) {
    *rc = kOk;
    // A null from here leaves *rc at kOk; the caller reads that combination as an exhausted arena.
    if (dn->levelsGammaPercent <= 0) return zul_plix_Denoise_makeGainTable(dn, 0, dn->lumaGain);

    const int32_t w = src->width;
    const int32_t h = src->height;
    const int32_t longSide = w > h ? w : h;
    int32_t f = 1;
    // The factor is at least 2 once the long side exceeds 1440: 2000 / 1440 would truncate to 1,
    // so 2 is used. A side of 4320 gives 3.
    if (longSide > kThumbnailSide) f = longSide / kThumbnailSide < 2 ? 2 : longSide / kThumbnailSide;
    Image thumbnail;
    zul_plix_construct_Image(&thumbnail, dn->heap);
    const int32_t rect[4] = {0, 0, w, h};
    *rc = zul_plix_Image_toYUint8Shrink(&thumbnail, src, rect, f);
    auto* histogram = static_cast<int32_t*>(zul_plix_Heap2_malloc(dn->heap, 256 * sizeof(int32_t)));
    // A shrink error takes precedence over a failed allocation.
    if (*rc == kOk && histogram == nullptr) *rc = kOutOfMemory;
    int32_t a = 0;
    int32_t b = 255;
    if (*rc == kOk) {
        std::memset(histogram, 0, 256 * sizeof(int32_t));
        for (int32_t y = 0; y < thumbnail.height; ++y) {
            const uint8_t* row = thumbnail.plane0 + static_cast<ptrdiff_t>(y) * thumbnail.pitch0;
            for (int32_t x = 0; x < thumbnail.width; ++x) ++histogram[row[x]];
        }
        const double n = static_cast<double>(thumbnail.width) * static_cast<double>(thumbnail.height);
        // The percentiles become pixel counts, rounded to nearest: 1000 pixels and a lowPercentile
        // of 1 give lo = 10.
        const int64_t lo = zul_plix_convert::truncToInt64(n * dn->lowPercentile / 100.0 + 0.5);
        const int64_t hi = zul_plix_convert::truncToInt64(n * dn->highPercentile / 100.0 + 0.5);
        int64_t count = 0;
        bool found = false;
        for (int32_t v = 0; v < 256; ++v) {
            count += histogram[v];
            // The running count never falls, so a ends as the last level with fewer than lo pixels
            // at or below it, or stays 0 if there is none. b is the first level to reach hi, or
            // stays 255.
            if (count < lo) a = v;
            if (!found && count >= hi) {
                b = v;
                found = true;
            }
        }
    }
    // The histogram and thumbnail are given up before *rc is tested, so failures pass through the
    // same cleanup as success.
    release(dn, histogram);
    zul_plix_Image_init(&thumbnail, 0, 0, nullptr, kImageFormat_None);
    if (*rc != kOk) return nullptr;
    // a = 60 and b = 170 span 110 levels and get the plain gain; b = 171 would be stretched. This
    // test also keeps the divisor b - a below from being zero.
    if (b - a <= kMinStretch) return zul_plix_Denoise_makeGainTable(dn, 0, dn->lumaGain);

    auto* table = static_cast<uint8_t*>(zul_plix_Heap2_malloc(dn->heap, 256));
    if (table == nullptr) return nullptr;
    const double exponent = 100.0 / static_cast<double>(dn->levelsGammaPercent);
    for (int32_t v = 0; v < 256; ++v) {
        if (v <= a) {
            table[v] = 0;
        } else if (v > b) {
            table[v] = 255;
        } else {
            const double x = static_cast<double>(v - a) / static_cast<double>(b - a);
            // With a = 20, b = 220 and levelsGammaPercent = 200, level 52 gives x = 0.16; raised
            // to 0.5 that is 0.4, and 0.4 * 255 + 0.5 truncates to 102. Percentages above 100
            // brighten the middle levels.
            const int64_t t = zul_plix_convert::truncToInt64(zul_plix_RawDouble_incomplete_pow(x, exponent) * 255.0 + 0.5);
            table[v] = static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
        }
    }
    return table;
}

int32_t runTask(void* data) { return zul_plix_Denoise_enhanceSlice(static_cast<DenoiseEnhanceTask*>(data)); }

// Both halves of one pass; when the second fork fails the first half is
// still joined before the failure is reported.
int32_t runPass(ParallelExecutor* pe, DenoiseEnhanceTask task) {
    for (int32_t i = 0; i < 2; ++i) {
        task.slice = i;
        const int32_t rc = zul_plix_ParallelExecutor_fork(pe, runTask, &task, static_cast<int32_t>(sizeof task));
        if (rc != kOk) return orResult(rc, zul_plix_ParallelExecutor_join(pe));
    }
    // The join makes each pass complete before the next one starts or the caller releases the
    // tables. It also keeps the caller's rect, which the task only points to, alive while the
    // halves run.
    return zul_plix_ParallelExecutor_join(pe);
}

}  // namespace

extern "C" {

// The centre maps to itself and 16384 is the rounding half. With centre 128 and gain 16384, level
// 228 gives 128 + ((16384 + 1638400) >> 15) = 178. The caller owns the table and must return it to
// dn's heap.
uint8_t* zul_plix_Denoise_makeGainTable(DeNoise* dn, int32_t centre, int32_t gain) {
    if (dn == nullptr) return nullptr;
    auto* table = static_cast<uint8_t*>(zul_plix_Heap2_malloc(dn->heap, 256));
    if (table == nullptr) return nullptr;
    for (int32_t j = 0; j < 256; ++j) {
        const int64_t v = centre + ((16384 + (static_cast<int64_t>(j) - centre) * gain) >> 15);
        table[j] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return table;
}

int32_t zul_plix_Denoise_enhanceSlice(DenoiseEnhanceTask* task) {
    if (task == nullptr || task->rect == nullptr || task->body == nullptr) return kInvalidArgument;
    const int32_t* r = task->rect;
    // The mask makes the split even, so halves of a rectangle that starts at an even row share no
    // 4:2:0 chroma row: 1078 rows give 539, then 538.
    const int32_t half = ((r[3] - r[1]) >> 1) & ~1;
    int32_t begin = task->slice == 0 ? r[1] : r[1] + half;
    int32_t end = task->slice == 0 ? r[1] + half : r[3];
    if (task->mode == kDetail) {
        // The second half reads the four rows before it and writes the last
        // two; when the first half is too short for that, the second one
        // takes every row.
        if (half <= 4) {
            if (task->slice == 0) return kOk;
            begin = r[1];
        } else if (task->slice == 1) {
            // With 16 rows, half is 8: slice 0 has rows 0 to 7 and filters 2 to 5, while slice 1
            // starts at row 4 and filters 6 to 13. Without the step back, rows 6 to 9 would stay
            // unwritten.
            begin -= 4;
        }
    }
    const int32_t rect[4] = {r[0], begin, r[2], end};
    return task->body(task->dst, task->src, task->lumaTable, task->chromaTable, task->detailThreshold,
                      task->detailGain, rect, task->mode);
}

// This and the next three functions only bind the template to a layout, giving bodyOf plain
// function pointers of one type to choose from.
int32_t zul_plix_Denoise_enhaceImage_Yuv420SP(Image* dst, Image* src, const uint8_t* lumaTable,
                                              const uint8_t* chromaTable, int32_t detailThreshold, int32_t detailGain,
                                              const int32_t* rect, int32_t mode) {
    return enhanceBody<Yuv420SP>(dst, src, lumaTable, chromaTable, detailThreshold, detailGain, rect, mode);
}

int32_t zul_plix_Denoise_enhaceImage_Yuv420P(Image* dst, Image* src, const uint8_t* lumaTable,
                                             const uint8_t* chromaTable, int32_t detailThreshold, int32_t detailGain,
                                             const int32_t* rect, int32_t mode) {
    return enhanceBody<Yuv420P>(dst, src, lumaTable, chromaTable, detailThreshold, detailGain, rect, mode);
}

int32_t zul_plix_Denoise_enhaceImage_Yuv422SP(Image* dst, Image* src, const uint8_t* lumaTable,
                                              const uint8_t* chromaTable, int32_t detailThreshold, int32_t detailGain,
                                              const int32_t* rect, int32_t mode) {
    return enhanceBody<Yuv422SP>(dst, src, lumaTable, chromaTable, detailThreshold, detailGain, rect, mode);
}

int32_t zul_plix_Denoise_enhaceImage_Yuv422I(Image* dst, Image* src, const uint8_t* lumaTable,
                                             const uint8_t* chromaTable, int32_t detailThreshold, int32_t detailGain,
                                             const int32_t* rect, int32_t mode) {
    return enhanceBody<Yuv422I>(dst, src, lumaTable, chromaTable, detailThreshold, detailGain, rect, mode);
}

int32_t zul_plix_Denoise_enhanceImage(DeNoise* dn, Image* dst, Image* src) {
    if (dn == nullptr || dst == nullptr || src == nullptr) return kInvalidArgument;
    const zul_plix_DenoiseEnhanceBody body = bodyOf(src->format);
    if (body == nullptr) return kUnsupported;
    // Both checks come before any allocation or write, so a refused call has nothing to undo. The
    // format is tested first, so an unsupported one is reported even when the frames also differ.
    if (!framesAgree(dst, src)) return kInvalidArgument;

    // Scaling about 128, the neutral chroma value, changes saturation without shifting the hue of
    // greys.
    uint8_t* chromaTable = zul_plix_Denoise_makeGainTable(dn, 128, dn->chromaGain);
    if (chromaTable == nullptr) return kOutOfMemory;
    int32_t rc = kOk;
    // Must precede the passes, since the histogram has to see src's luma before a pass rewrites
    // it.
    uint8_t* lumaTable = lumaTableOf(dn, src, &rc);
    if (lumaTable == nullptr) {
        release(dn, chromaTable);
        return rc != kOk ? rc : kOutOfMemory;
    }

    // In this case the first pass uses a copy mode, which ignores both tables although they have
    // been built.
    const bool plainCopy = dn->checkPercentA == 100 && dn->levelsGammaPercent == 0 && dn->checkPercentB == 100;
    const bool detail = dn->detailGain != kNoDetailGain;
    // With the detail filter on, the first pass leaves dst luma alone: the filter pass writes all
    // of it, either from untouched src luma or from luma mapped in place.
    int32_t first = plainCopy ? (detail ? kCopyChroma : kCopy) : (detail ? kTablesLumaInPlace : kTables);

    // Work that would fork on the executor whose task this thread runs is
    // done inline.
    ParallelExecutor* pe = dn->executor;
    if (denoise::runsTaskOf(pe)) pe = nullptr;
    const int32_t rect[4] = {0, 0, dst->width, dst->height};
    DenoiseEnhanceTask task{0, dst, src, lumaTable, chromaTable, dn->detailThreshold, dn->detailGain, rect, first,
                            body};
    rc = runPass(pe, task);
    // Filtering is a separate pass because windows near the split read rows of the other half,
    // which must already be mapped. After a failed first pass it is skipped, and the tables are
    // still released.
    if (rc == kOk && detail) {
        task.mode = kDetail;
        rc = runPass(pe, task);
    }
    release(dn, lumaTable);
    release(dn, chromaTable);
    return rc;
}

}  // extern "C"
