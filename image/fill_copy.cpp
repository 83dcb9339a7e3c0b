#include "image/fill_copy.h"

#include <cstdint>
#include <cstring>

#include "core/bytes.h"
#include "core/result.h"
#include "image/image.h"

namespace ZUL_PLIX_NS {
namespace {

using namespace zul_plix_result;

inline int64_t even(int64_t v) { return (v + 1) & ~static_cast<int64_t>(1); }
inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// One plane as a writer sees it: its rows, its pitch and the offset (from the
// plane's start) one past its last byte. A plane's last row ends at the larger
// of the pitch and the row size the frame layout gives it, so a row pattern
// that is longer than the row (interleaved 4:2:2 groups at an odd width) is
// cut short there and never leaves the plane.
struct Plane {
    uint8_t* base;
    int64_t pitch;
    int64_t rows;
    int64_t end;
};

Plane makePlane(uint8_t* base, int32_t pitch, int64_t rows, int64_t rowBytes) {
    Plane p{base, pitch, rows, 0};
    if (rows > 0) {
        // With a pitch of 0 or less row 0 is the highest row in memory.
        p.end = pitch > 0 ? (rows - 1) * pitch + (pitch > rowBytes ? pitch : rowBytes) : rowBytes;
    }
    return p;
}

// Bytes of a write of `count` bytes at `offset` that stay inside the plane.
inline int64_t inside(const Plane& p, int64_t offset, int64_t count) {
    const int64_t room = p.end - offset;
    return room < count ? room : count;
}

// Large counts go to the byte operations in chunks their count type holds.
inline constexpr int64_t kChunk = 0x40000000;

void setBytes(uint8_t* d, uint8_t value, int64_t n) {
    while (n > 0) {
        const int64_t c = min64(n, kChunk);
        ZUL_PLIX_FN(8bit_memset)(d, value, static_cast<int32_t>(c));
        d += c;
        n -= c;
    }
}

void copyBytes(uint8_t* d, const uint8_t* s, int64_t n) {
    // Rows of one image copied onto themselves may overlap.
    if ((d < s + n) && (s < d + n)) {
        std::memmove(d, s, static_cast<size_t>(n));
        return;
    }
    while (n > 0) {
        const int64_t c = min64(n, kChunk);
        ZUL_PLIX_FN(8bit_memcpy)(d, s, static_cast<int32_t>(c));
        d += c;
        s += c;
        n -= c;
    }
}

// n bytes of the repeating pattern pat[0..len-1].
void repeatPattern(uint8_t* d, const uint8_t* pat, int64_t len, int64_t n) {
    const int64_t first = min64(len, n);
    for (int64_t i = 0; i < first; ++i) d[i] = pat[i];
    int64_t done = first;
    while (done < n) {
        const int64_t c = min64(min64(done, n - done), kChunk);
        ZUL_PLIX_FN(8bit_memcpy)(d + done, d, static_cast<int32_t>(c));
        done += c;
    }
}

// Every row of a plane gets `count` bytes of the pattern from its start.
void fillPlane(const Plane& p, const uint8_t* pat, int64_t len, int64_t count) {
    if (p.base == nullptr) return;
    for (int64_t r = 0; r < p.rows; ++r) {
        const int64_t offset = r * p.pitch;
        const int64_t n = inside(p, offset, count);
        if (n <= 0) continue;
        if (len == 1) {
            setBytes(p.base + offset, pat[0], n);
        } else {
            repeatPattern(p.base + offset, pat, len, n);
        }
    }
}

void fillLuma(Image* img, uint8_t y) {
    fillPlane(makePlane(img->plane0, img->pitch0, img->height, img->width), &y, 1, img->width);
}

void fillSemiplanar(Image* img, uint8_t y, uint8_t c0, uint8_t c1, int64_t chromaRows) {
    if (img->height < 1) return;
    fillLuma(img, y);
    const int64_t bytes = even(img->width);
    const uint8_t pair[2] = {c0, c1};
    fillPlane(makePlane(img->plane1, img->pitch1, chromaRows, bytes), pair, 2, bytes);
}

// Rows [row0, row0 + rows) from byte column col0 of src to byte column col1
// of rows [row1, ...) of dst, `count` bytes a row, kept inside both planes.
void copyPlane(const Plane& dst, int64_t col1, int64_t row1, const Plane& src, int64_t col0, int64_t row0,
               int64_t rows, int64_t count) {
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t d = (row1 + r) * dst.pitch + col1;
        const int64_t s = (row0 + r) * src.pitch + col0;
        const int64_t n = min64(inside(dst, d, count), inside(src, s, count));
        if (n > 0) copyBytes(dst.base + d, src.base + s, n);
    }
}

inline bool isInterleaved422(int32_t f) {
    return f == kImageFormat_YUV422_YUYV || f == kImageFormat_YUV422_YVYU || f == kImageFormat_YUV422_VYUY ||
           f == kImageFormat_YUV422_UYVY;
}

// Row size of plane 0 in the frame layout of a format with a copy rule.
int64_t lumaRowBytes(const Image* img) {
    const int64_t w = img->width;
    if (isInterleaved422(img->format)) return w + even(w);
    if (img->format == kImageFormat_INT32) return 4 * w;
    return w;
}

}  // namespace
}  // namespace ZUL_PLIX_NS

using namespace ZUL_PLIX_NS;
using namespace zul_plix_result;

extern "C" {

int32_t ZUL_PLIX_FN(ImageYuv422Interleaved_getYuvIndex)(int32_t* y0Index, int32_t* y1Index, int32_t* uIndex,
                                                        int32_t* vIndex, int32_t format) {
#if ZUL_PLIX_IS_CHECKER
    // The checker's instance answers 1 when it filled in the positions and 0
    // for a format without them.
    constexpr int32_t kFilled = 1;
    constexpr int32_t kNoPositions = 0;
#else
    constexpr int32_t kFilled = kOk;
    constexpr int32_t kNoPositions = kUnsupported;
#endif
    int32_t y0, y1, u, v;
    switch (format) {
        case kImageFormat_YUV422_YUYV: y0 = 0; y1 = 2; u = 1; v = 3; break;
        case kImageFormat_YUV422_YVYU: y0 = 0; y1 = 2; u = 3; v = 1; break;
        case kImageFormat_YUV422_VYUY: y0 = 1; y1 = 3; u = 2; v = 0; break;
        case kImageFormat_YUV422_UYVY: y0 = 1; y1 = 3; u = 0; v = 2; break;
        default:
            return kNoPositions;
    }
    *y0Index = y0;
    *y1Index = y1;
    *uIndex = u;
    *vIndex = v;
    return kFilled;
}

int32_t ZUL_PLIX_FN(ImageYuv422Interleaved_clear_sub)(Image* img, uint8_t b0, uint8_t b1, uint8_t b2,
                                                      uint8_t b3) {
    if (img == nullptr || img->height < 1 || img->width < 1) return kOk;
    const int64_t w = img->width;
    const uint8_t group[4] = {b0, b1, b2, b3};
    const Plane p = makePlane(img->plane0, img->pitch0, img->height, w + even(w));
    fillPlane(p, group, 4, ((w + 1) >> 1) * 4);
    return kOk;
}

int32_t ZUL_PLIX_FN(ImageYuv422Semiplanar_clear)(Image* img, uint8_t y, uint8_t c0, uint8_t c1) {
    if (img == nullptr) return kOk;
    fillSemiplanar(img, y, c0, c1, img->height);
    return kOk;
}

int32_t ZUL_PLIX_FN(ImageYuv420Semiplanar_clear)(Image* img, uint8_t y, uint8_t c0, uint8_t c1) {
    if (img == nullptr) return kOk;
    fillSemiplanar(img, y, c0, c1, (static_cast<int64_t>(img->height) + 1) >> 1);
    return kOk;
}

int32_t ZUL_PLIX_FN(ImageYuv420Planar_clear)(Image* img, uint8_t y, uint8_t u, uint8_t v) {
    if (img == nullptr || img->height < 1) return kOk;
    fillLuma(img, y);
    const int64_t rows = (static_cast<int64_t>(img->height) + 1) >> 1;
    const int64_t bytes = (static_cast<int64_t>(img->width) + 1) >> 1;
    fillPlane(makePlane(img->plane1, img->pitch1, rows, bytes), &u, 1, bytes);
    fillPlane(makePlane(img->plane2, img->pitch2, rows, bytes), &v, 1, bytes);
    return kOk;
}

int32_t ZUL_PLIX_FN(ImageUint8_clear)(Image* img, uint8_t value) {
    if (img == nullptr || img->height < 1) return kOk;
    fillLuma(img, value);
    return kOk;
}

int32_t ZUL_PLIX_FN(ImageInt32_clear)(Image* img, int32_t value) {
    if (img == nullptr || img->height < 1) return kOk;
    uint8_t word[4];
    std::memcpy(word, &value, 4);  // in the machine's byte order
    const int64_t bytes = static_cast<int64_t>(img->width) * 4;
    fillPlane(makePlane(img->plane0, img->pitch0, img->height, bytes), word, 4, bytes);
    return kOk;
}

int32_t ZUL_PLIX_FN(Image_partialCopy)(Image* dst, const Image* src, int32_t dx, int32_t dy, const int32_t* rect) {
    if (dst == nullptr || src == nullptr || rect == nullptr) return kInvalidArgument;
    const int64_t x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
    const int64_t w = x1 - x0;
    const int64_t h = y1 - y0;
    if (x0 > x1 || y0 > y1 || x0 < 0 || y0 < 0 || x1 > src->width || y1 > src->height || dx < 0 || dy < 0 ||
        dx + w > dst->width || dy + h > dst->height || dst->format != src->format) {
        return kInvalidArgument;
    }
    if (w == 0 || h == 0) return kOk;

    const int32_t f = src->format;
    const bool interleaved = isInterleaved422(f);
    const bool sp422 = f == kImageFormat_YUV422_SEMIPLANAR || f == kImageFormat_YVU422_SEMIPLANAR;
    const bool sp420 = f == kImageFormat_YUV420_SEMIPLANAR || f == kImageFormat_YVU420_SEMIPLANAR;
    const bool planar = f == kImageFormat_YUV420_PLANAR;
    const bool single = f == kImageFormat_UINT8 || (f >= kImageFormat_BAYER8_RGGB && f <= kImageFormat_BAYER8_BGGR) ||
                        f == kImageFormat_INT32;
    if (!(interleaved || sp422 || sp420 || planar || single)) return kUnsupported;

    const bool xOdd = ((x0 | dx) & 1) != 0;
    const bool yOdd = ((y0 | dy) & 1) != 0;
    if ((interleaved || sp422 || sp420 || planar) && xOdd) return kInvalidArgument;
    if ((sp420 || planar) && yOdd) return kInvalidArgument;

    const int32_t planes = imagePlaneCount(f);
    if (dst->plane0 == nullptr || src->plane0 == nullptr) return kInvalidArgument;
    if (planes >= 2 && (dst->plane1 == nullptr || src->plane1 == nullptr)) return kInvalidArgument;
    if (planes == 3 && (dst->plane2 == nullptr || src->plane2 == nullptr)) return kInvalidArgument;

    // Plane 0: luma, the packed plane or the single channel.
    const Plane d0 = makePlane(dst->plane0, dst->pitch0, dst->height, lumaRowBytes(dst));
    const Plane s0 = makePlane(src->plane0, src->pitch0, src->height, lumaRowBytes(src));
    if (interleaved) {
        copyPlane(d0, 2 * static_cast<int64_t>(dx), dy, s0, 2 * x0, y0, h, ((w + 1) >> 1) * 4);
        return kOk;
    }
    const int64_t bpp = f == kImageFormat_INT32 ? 4 : 1;
    copyPlane(d0, bpp * dx, dy, s0, bpp * x0, y0, h, bpp * w);
    if (single) return kOk;

    if (sp422 || sp420) {
        const int64_t dRows = sp420 ? (static_cast<int64_t>(dst->height) + 1) >> 1 : dst->height;
        const int64_t sRows = sp420 ? (static_cast<int64_t>(src->height) + 1) >> 1 : src->height;
        const Plane d1 = makePlane(dst->plane1, dst->pitch1, dRows, even(dst->width));
        const Plane s1 = makePlane(src->plane1, src->pitch1, sRows, even(src->width));
        if (sp420) {
            copyPlane(d1, dx, dy >> 1, s1, x0, y0 >> 1, (h + 1) >> 1, even(w));
        } else {
            copyPlane(d1, dx, dy, s1, x0, y0, h, even(w));
        }
        return kOk;
    }

    // Planar 4:2:0: U, then V.
    const int64_t dRows = (static_cast<int64_t>(dst->height) + 1) >> 1;
    const int64_t sRows = (static_cast<int64_t>(src->height) + 1) >> 1;
    const int64_t dBytes = (static_cast<int64_t>(dst->width) + 1) >> 1;
    const int64_t sBytes = (static_cast<int64_t>(src->width) + 1) >> 1;
    const int64_t rows = (h + 1) >> 1;
    const int64_t bytes = (w + 1) >> 1;
    copyPlane(makePlane(dst->plane1, dst->pitch1, dRows, dBytes), dx >> 1, dy >> 1,
              makePlane(src->plane1, src->pitch1, sRows, sBytes), x0 >> 1, y0 >> 1, rows, bytes);
    copyPlane(makePlane(dst->plane2, dst->pitch2, dRows, dBytes), dx >> 1, dy >> 1,
              makePlane(src->plane2, src->pitch2, sRows, sBytes), x0 >> 1, y0 >> 1, rows, bytes);
    return kOk;
}

}  // extern "C"
