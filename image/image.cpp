#include "image/image.h"

#include <cstddef>
#include <cstdint>

#include "core/heap2.h"
#include "core/result.h"
#include "image/fill_copy.h"

namespace ZUL_PLIX_NS {

namespace {

using namespace zul_plix_result;

inline constexpr int64_t kInt32Max = 0x7FFFFFFF;

// Rounded up to even.
inline int64_t even(int64_t v) { return (v + 1) & ~static_cast<int64_t>(1); }

// a * b where 64 bits hold it; otherwise the int64 limit of the product's
// sign, which no 32-bit count reaches either. Every factor here is a 32-bit
// size or a small sum of such sizes.
inline int64_t product(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_mul_overflow(a, b, &r)) return r;
    return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
}

inline bool isInterleaved422(int32_t f) {
    return f == kImageFormat_YUV422_YUYV || f == kImageFormat_YUV422_YVYU || f == kImageFormat_YUV422_VYUY ||
           f == kImageFormat_YUV422_UYVY;
}
inline bool isSemiplanar422(int32_t f) {
    return f == kImageFormat_YUV422_SEMIPLANAR || f == kImageFormat_YVU422_SEMIPLANAR;
}
inline bool isSemiplanar420(int32_t f) {
    return f == kImageFormat_YUV420_SEMIPLANAR || f == kImageFormat_YVU420_SEMIPLANAR;
}
inline bool isPlanar420(int32_t f) { return f == kImageFormat_YUV420_PLANAR; }
inline bool isYuvPlaneFormat(int32_t f) { return f >= kImageFormat_YUV422_SEMIPLANAR && f <= kImageFormat_YVU420_SEMIPLANAR; }
inline bool isBayer8(int32_t f) { return f >= kImageFormat_BAYER8_RGGB && f <= kImageFormat_BAYER8_BGGR; }
inline bool halfHeightChroma(int32_t f) { return isPlanar420(f) || isSemiplanar420(f); }

// Usable bytes of an arena block handed out by Heap2_malloc: the block size
// from its header, less the header.
int64_t blockCapacity(const uint8_t* p) {
    const auto* block = reinterpret_cast<const Heap2Block*>(p - 8);
    return static_cast<int64_t>(block->size & ~1u) - 8;
}

void clearPlanes(Image* img, int32_t planeCount) {
    img->plane0 = nullptr;
    if (planeCount >= 2) img->plane1 = nullptr;
    if (planeCount >= 3) img->plane2 = nullptr;
}

void freeBlock(Image* img, int32_t planeCount) {
    ZUL_PLIX_FN(Heap2_free)(img->heap, img->plane0);
    clearPlanes(img, planeCount);
    img->external = 0;
}

uint8_t* allocate(Image* img, int64_t bytes) {
    return static_cast<uint8_t*>(ZUL_PLIX_FN(Heap2_malloc)(img->heap, static_cast<Heap2Size>(bytes)));
}

// The steps shared by the three per-layout initialisers; planeCount is the
// layout's (3 planar, 2 semi-planar, 1 packed).
int32_t initLayout(Image* img, int32_t width, int32_t height, void* planes, bool withPitch, int32_t format,
                   int32_t planeCount) {
    if (img == nullptr || width < 0 || height < 0) return kInvalidArgument;

    const int64_t newTotal = imageSize64(width, height, format, ImageQuantity::kTotalBytes);
    const int64_t oldTotal = imageSize64(img->width, img->height, img->format, ImageQuantity::kTotalBytes);

    // Drop external planes; drop an owned block unless it serves the same
    // non-zero total and really holds that many bytes.
    if (img->external != 0) {
        clearPlanes(img, planeCount);
        img->external = 0;
    } else if (img->plane0 != nullptr &&
               !(newTotal == oldTotal && newTotal != 0 && blockCapacity(img->plane0) >= newTotal)) {
        freeBlock(img, planeCount);
    }

    if (!withPitch) {
        // Pitches of the unpitched layout. The checker's instance derives them
        // from its plane-byte kinds at height 1, which gives the same values.
        int64_t pitch[3] = {0, 0, 0};
        if (planeCount == 3) {
            pitch[0] = imageSize64(width, height, format, ImageQuantity::kYRowBytes);
            pitch[1] = imageSize64(width, height, format, ImageQuantity::kURowBytes);
            pitch[2] = imageSize64(width, height, format, ImageQuantity::kVRowBytes);
        } else if (planeCount == 2) {
            pitch[0] = imageSize64(width, height, format, ImageQuantity::kYRowBytes);
            pitch[1] = imageSize64(width, height, format, ImageQuantity::kUVRowBytes);
        } else {
            pitch[0] = imageSize64(width, 1, format, ImageQuantity::kTotalBytes);
        }
        // A layout whose byte counts do not fit in 32 bits cannot be held.
        if (newTotal > kInt32Max || pitch[0] > kInt32Max) return kOutOfMemory;

        if (planes != nullptr) {
            if (img->plane0 != nullptr) freeBlock(img, planeCount);  // a kept block
            if (planeCount == 1) {
                img->plane0 = static_cast<uint8_t*>(planes);
            } else {
                uint8_t* const* array = static_cast<uint8_t* const*>(planes);
                img->plane0 = array[0];
                img->plane1 = array[1];
                if (planeCount == 3) img->plane2 = array[2];
            }
            img->external = 1;
        } else {
            if (img->plane0 == nullptr && newTotal != 0) {
                uint8_t* block = allocate(img, newTotal);
                if (block == nullptr) return kOutOfMemory;
                img->plane0 = block;
            }
            if (img->plane0 != nullptr) {
                if (planeCount >= 2) {
                    img->plane1 = img->plane0 + imageSize64(width, height, format, ImageQuantity::kYBytes);
                }
                if (planeCount == 3) {
                    img->plane2 = img->plane1 + imageSize64(width, height, format, ImageQuantity::kUBytes);
                }
            } else {
                clearPlanes(img, planeCount);
            }
            img->external = 0;
        }
        img->width = width;
        img->height = height;
        img->format = format;
        img->pitch0 = static_cast<int32_t>(pitch[0]);
        if (planeCount >= 2) img->pitch1 = static_cast<int32_t>(pitch[1]);
        if (planeCount == 3) img->pitch2 = static_cast<int32_t>(pitch[2]);
        return kOk;
    }

    if (planes == nullptr) return kInvalidArgument;
    const intptr_t* array = static_cast<const intptr_t*>(planes);
    for (int32_t i = 0; i < planeCount; ++i) {
        const intptr_t p = array[planeCount + i];
        if (static_cast<int64_t>(p) > kInt32Max || static_cast<int64_t>(p) < -kInt32Max - 1) return kInvalidArgument;
    }
    if (img->plane0 != nullptr && img->external == 0) freeBlock(img, planeCount);  // never reused
    if (newTotal > kInt32Max) return kOutOfMemory;

    int32_t pitch[3] = {0, 0, 0};
    for (int32_t i = 0; i < planeCount; ++i) pitch[i] = static_cast<int32_t>(array[planeCount + i]);

    if (array[0] != 0) {
        img->plane0 = reinterpret_cast<uint8_t*>(array[0]);
        if (planeCount >= 2) img->plane1 = reinterpret_cast<uint8_t*>(array[1]);
        if (planeCount == 3) img->plane2 = reinterpret_cast<uint8_t*>(array[2]);
        img->external = 1;
    } else {
        int64_t rows[3] = {0, 0, 0};
        if (planeCount == 3) {
            rows[0] = imageSize64(width, height, format, ImageQuantity::kYRows);
            rows[1] = imageSize64(width, height, format, ImageQuantity::kURows);
            rows[2] = imageSize64(width, height, format, ImageQuantity::kVRows);
        } else if (planeCount == 2) {
            rows[0] = imageSize64(width, height, format, ImageQuantity::kYRows);
            rows[1] = imageSize64(width, height, format, ImageQuantity::kUVRows);
        } else {
            rows[0] = imageSize64(width, height, format, ImageQuantity::kTotalRows);
        }
        int64_t bytes[3] = {0, 0, 0};
        int64_t size = 0;
        for (int32_t i = 0; i < planeCount; ++i) {
            bytes[i] = rows[i] * pitch[i];
            // A plane laid out backwards from the block start, or a block
            // larger than 32 bits can count, is refused.
            if (bytes[i] < 0) return kOutOfMemory;
            size += bytes[i];
        }
        if (size > kInt32Max) return kOutOfMemory;
        if (size != 0) {
            uint8_t* block = allocate(img, size);
            if (block == nullptr) return kOutOfMemory;
            img->plane0 = block;
            if (planeCount >= 2) img->plane1 = block + bytes[0];
            if (planeCount == 3) img->plane2 = img->plane1 + bytes[1];
        } else {
            clearPlanes(img, planeCount);
        }
        img->external = 0;
    }
    img->width = width;
    img->height = height;
    img->format = format;
    img->pitch0 = pitch[0];
    if (planeCount >= 2) img->pitch1 = pitch[1];
    if (planeCount == 3) img->pitch2 = pitch[2];
    return kOk;
}

}  // namespace

int64_t imageSize64(int32_t width, int32_t height, int32_t format, ImageQuantity quantity) {
    const int64_t w = width;
    const int64_t h = height;
    const int32_t f = format;
    switch (quantity) {
        case ImageQuantity::kTotalBytes:
            if (isInterleaved422(f) || isSemiplanar422(f)) return product(w + even(w), h);
            if (halfHeightChroma(f)) return w * h + ((even(h) * even(w)) >> 1);
            if (isBayer8(f) || f == kImageFormat_UINT8) return w * h;
            if (f == kImageFormat_INT32) return product(4 * w, h);
            return 0;
        case ImageQuantity::kTotalRows:
        case ImageQuantity::kYRows:
            return h;
        case ImageQuantity::kYBytes:
            return isYuvPlaneFormat(f) ? w * h : 0;
        case ImageQuantity::kYRowBytes:
            return isYuvPlaneFormat(f) ? w : 0;
        case ImageQuantity::kUBytes:
        case ImageQuantity::kVBytes:
            return isPlanar420(f) ? (even(h) * w) >> 2 : 0;
        case ImageQuantity::kURows:
        case ImageQuantity::kVRows:
        case ImageQuantity::kUVRows:
            return halfHeightChroma(f) ? (h + 1) >> 1 : h;
        case ImageQuantity::kURowBytes:
        case ImageQuantity::kVRowBytes:
            return isPlanar420(f) ? w >> 1 : 0;
        case ImageQuantity::kUVBytes:
            if (isSemiplanar422(f)) return w * h;
            if (isSemiplanar420(f)) return (even(h) * w) >> 1;
            return 0;
        case ImageQuantity::kUVRowBytes:
            return (isSemiplanar422(f) || isSemiplanar420(f)) ? w : 0;
        case ImageQuantity::kNone:
            break;
    }
    return 0;
}

ImageQuantity imageSizeKindQuantity(int32_t kind) {
    // The checker's instance will number its kinds 0 to 9 (total bytes, total
    // rows, then bytes and rows of Y, U, V and UV) without the row-length
    // kinds; until that difference lands both instances use the numbering
    // below.
#if ZUL_PLIX_IS_CHECKER
    constexpr ImageQuantity kByKind[] = {
#else
    constexpr ImageQuantity kByKind[] = {
#endif
        ImageQuantity::kTotalBytes, ImageQuantity::kTotalRows,  ImageQuantity::kYBytes,
        ImageQuantity::kYRows,      ImageQuantity::kYRowBytes,  ImageQuantity::kUBytes,
        ImageQuantity::kURows,      ImageQuantity::kURowBytes,  ImageQuantity::kVBytes,
        ImageQuantity::kVRows,      ImageQuantity::kVRowBytes,  ImageQuantity::kUVBytes,
        ImageQuantity::kUVRows,     ImageQuantity::kUVRowBytes,
    };
    const uint32_t k = static_cast<uint32_t>(kind);
    return k < sizeof(kByKind) / sizeof(kByKind[0]) ? kByKind[k] : ImageQuantity::kNone;
}

}  // namespace ZUL_PLIX_NS

using namespace ZUL_PLIX_NS;
using namespace zul_plix_result;

namespace {

// Sends an initialisation to the initialiser of the format's layout.
int32_t initByPlaneCount(Image* img, int32_t width, int32_t height, void* planes, int32_t withPitch,
                         int32_t format) {
    switch (imagePlaneCount(format)) {
        case 3:
            return ZUL_PLIX_FN(Image_initPlanar)(img, width, height, planes, withPitch, format);
        case 2:
            return ZUL_PLIX_FN(Image_initSemiplanar)(img, width, height, planes, withPitch, format);
        default:
            return ZUL_PLIX_FN(Image_initPacked)(img, width, height, planes, withPitch, format);
    }
}
}  // namespace

extern "C" {

const char* const ZUL_PLIX_FN(ImageFormatStrings)[kImageFormatCount] = {
    "RGB565",
    "RGB888",
    "BGR888",
    "BGRA8888",
    "BRGA8888",
    "GBRA8888",
    "GRBA8888",
    "RBGA8888",
    "RGBA8888",
    "ABGR8888",
    "ABRG8888",
    "AGBR8888",
    "AGRB8888",
    "ARBG8888",
    "ARGB8888",
    "YUV422_YUYV",
    "YUV422_YVYU",
    "YUV422_YYUV",
    "YUV422_YYVU",
    "YUV422_VYUY",
    "YUV422_UYVY",
    "YUV422_VUYY",
    "YUV422_UVYY",
    "YUV422_PLANAR",
    "YUV422_SEMIPLANAR",
    "YUV420_PLANAR",
    "YUV420_SEMIPLANAR",
    "YVU422_SEMIPLANAR",
    "YVU420_SEMIPLANAR",
    "YUV444_YUV",
    "YUV444_YVU",
    "YUV444_UYV",
    "YUV444_VYU",
    "YUV444_UVY",
    "YUV444_VUY",
    "YUV444_PLANAR",
    "BAYER8_RGGB",
    "BAYER8_GRBG",
    "BAYER8_GBRG",
    "BAYER8_BGGR",
    "BAYER10_UNPACKED_RGGB",
    "BAYER10_UNPACKED_GRBG",
    "BAYER10_UNPACKED_GBRG",
    "BAYER10_UNPACKED_BGGR",
    "BAYER10_M8L2PACKED_RGGB",
    "BAYER10_M8L2PACKED_GRBG",
    "BAYER10_M8L2PACKED_GBRG",
    "BAYER10_M8L2PACKED_BGGR",
    "BAYER12_UNPACKED_RGGB",
    "BAYER12_UNPACKED_GRBG",
    "BAYER12_UNPACKED_GBRG",
    "BAYER12_UNPACKED_BGGR",
    "BAYER16_RGGB",
    "BAYER16_GRBG",
    "BAYER16_GBRG",
    "BAYER16_BGGR",
    "UINT8",
    "INT32",
    "HSV",
    "LAB",
    "UINT16",
    "RGB161616",
    "FLOAT",  // the checker's instance will end its table before this name
};

int32_t ZUL_PLIX_FN(construct_Image)(Image* img, Heap2* heap) {
    if (img == nullptr) return kInvalidArgument;
    img->width = 0;
    img->height = 0;
    img->format = kImageFormat_None;
    img->external = 0;
    img->plane0 = nullptr;
    img->pitch0 = 0;
    img->plane1 = nullptr;
    img->pitch1 = 0;
    img->plane2 = nullptr;
    img->pitch2 = 0;
    img->heap = heap;
    return kOk;
}

int32_t ZUL_PLIX_FN(Image_getImageFormat)(const char* name) {
    if (name == nullptr) return kImageFormat_None;
    for (int32_t code = 0; code < kImageFormatCount; ++code) {
        const char* a = ZUL_PLIX_FN(ImageFormatStrings)[code];
        const char* b = name;
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b) return code;
    }
    return kImageFormat_None;
}

const char* ZUL_PLIX_FN(Image_getImageFormatStr)(int32_t format) {
    return static_cast<uint32_t>(format) < static_cast<uint32_t>(kImageFormatCount)
               ? ZUL_PLIX_FN(ImageFormatStrings)[format]
               : nullptr;
}

int32_t ZUL_PLIX_FN(Image_isYuv422Interleaved)(int32_t f) { return isInterleaved422(f) ? 1 : 0; }
int32_t ZUL_PLIX_FN(Image_isYuv422)(int32_t f) {
    return (isInterleaved422(f) || f == kImageFormat_YUV422_SEMIPLANAR) ? 1 : 0;
}
int32_t ZUL_PLIX_FN(Image_isYvu422)(int32_t f) { return f == kImageFormat_YVU422_SEMIPLANAR ? 1 : 0; }
int32_t ZUL_PLIX_FN(Image_isYuv420)(int32_t f) {
    return (f == kImageFormat_YUV420_PLANAR || f == kImageFormat_YUV420_SEMIPLANAR) ? 1 : 0;
}
int32_t ZUL_PLIX_FN(Image_isYvu420)(int32_t f) { return f == kImageFormat_YVU420_SEMIPLANAR ? 1 : 0; }
int32_t ZUL_PLIX_FN(Image_isYuv)(int32_t f) { return (isInterleaved422(f) || isYuvPlaneFormat(f)) ? 1 : 0; }
int32_t ZUL_PLIX_FN(Image_isYuvPlanar)(int32_t f) { return isPlanar420(f) ? 1 : 0; }
int32_t ZUL_PLIX_FN(Image_isYuvSemiplanar)(int32_t f) {
    return (f == kImageFormat_YUV422_SEMIPLANAR || f == kImageFormat_YUV420_SEMIPLANAR) ? 1 : 0;
}
int32_t ZUL_PLIX_FN(Image_isYvuSemiplanar)(int32_t f) {
    return (f == kImageFormat_YVU422_SEMIPLANAR || f == kImageFormat_YVU420_SEMIPLANAR) ? 1 : 0;
}
int32_t ZUL_PLIX_FN(Image_isBayer8)(int32_t f) { return isBayer8(f) ? 1 : 0; }
int32_t ZUL_PLIX_FN(Image_isRgb)(int32_t) { return 0; }
int32_t ZUL_PLIX_FN(Image_isUint8888)(int32_t) { return 0; }

int32_t ZUL_PLIX_FN(Image_getSize)(int32_t width, int32_t height, int32_t format, int32_t kind) {
    const int64_t v = imageSize64(width, height, format, imageSizeKindQuantity(kind));
    // A count that 32 bits cannot hold is given as 0 rather than wrapped.
    return (v > kInt32Max || v < -kInt32Max - 1) ? 0 : static_cast<int32_t>(v);
}

int32_t ZUL_PLIX_FN(Image_initPlanar)(Image* img, int32_t width, int32_t height, void* planes, int32_t withPitch,
                                      int32_t format) {
    return initLayout(img, width, height, planes, withPitch != 0, format, 3);
}

int32_t ZUL_PLIX_FN(Image_initSemiplanar)(Image* img, int32_t width, int32_t height, void* planes,
                                          int32_t withPitch, int32_t format) {
    return initLayout(img, width, height, planes, withPitch != 0, format, 2);
}

int32_t ZUL_PLIX_FN(Image_initPacked)(Image* img, int32_t width, int32_t height, void* planes, int32_t withPitch,
                                      int32_t format) {
    return initLayout(img, width, height, planes, withPitch != 0, format, 1);
}


int32_t ZUL_PLIX_FN(Image_init)(Image* img, int32_t width, int32_t height, void* planes, int32_t format) {
    return initByPlaneCount(img, width, height, planes, 0, format);
}

int32_t ZUL_PLIX_FN(Image_initWithPitch)(Image* img, int32_t width, int32_t height,
                                         const intptr_t* planesAndPitches, int32_t format) {
    return initByPlaneCount(img, width, height, const_cast<intptr_t*>(planesAndPitches), 1, format);
}

#if !ZUL_PLIX_IS_CHECKER
int32_t zul_plix_Image_initSubImage(Image* dst, const Image* src, int32_t x, int32_t y, int32_t width,
                                    int32_t height) {
    if (dst == nullptr || src == nullptr) return kInvalidArgument;
    if (x < 0 || y < 0 || width < 1 || height < 1 || width > src->width || height > src->height ||
        x > src->width - width || y > src->height - height) {
        return kInvalidArgument;
    }
    if (src->plane0 == nullptr || src->pitch0 < 1) return kInvalidArgument;
    const int32_t planeCount = imagePlaneCount(src->format);
    if (planeCount == 3 &&
        (src->plane1 == nullptr || src->plane2 == nullptr || src->pitch1 < 1 || src->pitch2 < 1)) {
        return kInvalidArgument;
    }
    if (planeCount == 2 && (src->plane1 == nullptr || src->pitch1 < 1)) return kInvalidArgument;

    const int32_t f = src->format;
    const int64_t row0 = static_cast<int64_t>(y) * src->pitch0;
    const int64_t row1 = static_cast<int64_t>(y) * src->pitch1;
    const int64_t halfRow1 = static_cast<int64_t>(y >> 1) * src->pitch1;
    const int64_t halfRow2 = static_cast<int64_t>(y >> 1) * src->pitch2;
    const int64_t pairX = x & ~1;
    intptr_t array[6] = {0, 0, 0, 0, 0, 0};
    auto at = [](const uint8_t* plane, int64_t offset) {
        return reinterpret_cast<intptr_t>(plane + static_cast<ptrdiff_t>(offset));
    };
    if (f >= kImageFormat_YUV422_YUYV && f <= kImageFormat_YUV422_UVYY) {
        array[0] = at(src->plane0, row0 + static_cast<int64_t>(x >> 1) * 4);
    } else if (isSemiplanar422(f)) {
        array[0] = at(src->plane0, row0 + x);
        array[1] = at(src->plane1, row1 + pairX);
    } else if (isPlanar420(f)) {
        array[0] = at(src->plane0, row0 + x);
        array[1] = at(src->plane1, halfRow1 + (x >> 1));
        array[2] = at(src->plane2, halfRow2 + (x >> 1));
    } else if (isSemiplanar420(f)) {
        array[0] = at(src->plane0, row0 + x);
        array[1] = at(src->plane1, halfRow1 + pairX);
    } else if (f == kImageFormat_UINT8) {
        array[0] = at(src->plane0, row0 + x);
    } else if (f == kImageFormat_INT32) {
        array[0] = at(src->plane0, row0 + static_cast<int64_t>(x) * 4);
    } else {
        return kUnsupported;
    }
    // A view of itself would free the block it points into.
    if (dst == src && src->external == 0) return kInvalidArgument;

    const int32_t n = imagePlaneCount(f);
    array[n] = src->pitch0;
    if (n >= 2) array[n + 1] = src->pitch1;
    if (n == 3) array[n + 2] = src->pitch2;
    return ZUL_PLIX_FN(Image_initWithPitch)(dst, width, height, array, f);
}
#endif

int32_t ZUL_PLIX_FN(Image_copy)(Image* dst, const Image* src) {
    if (dst == nullptr || src == nullptr || dst == src) return kInvalidArgument;
    const int32_t rect[4] = {0, 0, src->width, src->height};
    if (dst->width == src->width && dst->height == src->height) {
        return ZUL_PLIX_FN(Image_partialCopy)(dst, src, 0, 0, rect);
    }
    if (dst->external != 0) return kInvalidArgument;
    const int32_t r = ZUL_PLIX_FN(Image_init)(dst, src->width, src->height, nullptr, src->format);
    if (r != kOk) return r;
    return ZUL_PLIX_FN(Image_partialCopy)(dst, src, 0, 0, rect);
}

#if ZUL_PLIX_IS_CHECKER
// The checker's instance alone will carry the seven identity conversion stubs
// (Image_conv_toYuv422Interleaved and its sisters); they land with the checker.
#endif

}  // extern "C"
