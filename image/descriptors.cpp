#include "image/descriptors.h"

#include <cstdint>

#include "core/result.h"
#include "image/image.h"

using namespace ZUL_PLIX_NS;
using namespace zul_plix_result;

namespace {

// Pixel counts of the display modes, largest first.
constexpr int32_t kDisplayModePixels[kDisplayModeCount] = {
    33177600, 12000000, 10077696, 7990272, 7680000, 5038848, 3981312, 3145728,
    2073600,  1920000,  1470000,  1310720, 1228800, 1049088, 995328,  921600,
    786432,   480000,   307200,   76800,   57600,   25344,   12288,
};

int32_t sizeByName(int32_t width, int32_t height, const char* formatName, int32_t kind) {
    return ZUL_PLIX_FN(Image_getSize)(width, height, ZUL_PLIX_FN(Image_getImageFormat)(formatName), kind);
}

// The bytes of one plane of a frame laid out without pitches, as a caller
// allocates it on its own: the plane's byte count, or, where that is less,
// the bytes the library reads and writes in it, (rows - 1) x pitch + the
// bytes of the last row. At an odd width a chroma row holds the whole last
// pair (width + 1 bytes of pairs, (width + 1) / 2 bytes of a planar
// component) while its pitch counts width or width / 2 bytes. Sizes that are
// not positive, and planes the format lacks, keep the plain count; a count
// that 32 bits cannot hold is 0.
int32_t planeSizeByName(int32_t width, int32_t height, const char* formatName, ImageQuantity bytesOf) {
    const int32_t format = ZUL_PLIX_FN(Image_getImageFormat)(formatName);
    const int64_t bytes = imageSize64(width, height, format, bytesOf);
    const int32_t planes = imagePlaneCount(format);
    const bool hasPlane = bytesOf == ImageQuantity::kYBytes    ? planes >= 2
                          : bytesOf == ImageQuantity::kUVBytes ? planes == 2
                                                               : planes == 3;
    int64_t size = bytes;
    if (hasPlane && width > 0 && height > 0) {
        ImageQuantity rowsOf = ImageQuantity::kYRows, pitchOf = ImageQuantity::kYRowBytes;
        int64_t lastRow = width;
        if (bytesOf == ImageQuantity::kUVBytes) {
            rowsOf = ImageQuantity::kUVRows;
            pitchOf = ImageQuantity::kUVRowBytes;
            lastRow = (static_cast<int64_t>(width) + 1) & ~static_cast<int64_t>(1);
        } else if (bytesOf != ImageQuantity::kYBytes) {
            rowsOf = bytesOf == ImageQuantity::kUBytes ? ImageQuantity::kURows : ImageQuantity::kVRows;
            pitchOf = bytesOf == ImageQuantity::kUBytes ? ImageQuantity::kURowBytes : ImageQuantity::kVRowBytes;
            lastRow = (static_cast<int64_t>(width) + 1) >> 1;
        }
        const int64_t extent =
            (imageSize64(width, height, format, rowsOf) - 1) * imageSize64(width, height, format, pitchOf) + lastRow;
        if (extent > size) size = extent;
    }
    return (size > INT32_MAX || size < INT32_MIN) ? 0 : static_cast<int32_t>(size);
}

}  // namespace

extern "C" {

int32_t ZUL_PLIX_FN(IF_initImage)(Image* img, const kivane_ImageData* data, int32_t format) {
    if (data == nullptr) return kInvalidArgument;
    switch (imagePlaneCount(format)) {
        case 3: {
            uint8_t* planes[3] = {data->plane0, data->plane1, data->plane2};
            return ZUL_PLIX_FN(Image_init)(img, data->width, data->height, planes, format);
        }
        case 2: {
            uint8_t* planes[2] = {data->plane0, data->plane1};
            return ZUL_PLIX_FN(Image_init)(img, data->width, data->height, planes, format);
        }
        default:
            return ZUL_PLIX_FN(Image_init)(img, data->width, data->height, data->plane0, format);
    }
}

int32_t ZUL_PLIX_FN(IF_initImageEx)(Image* img, const kivane_ImageDataEx* data, int32_t format) {
    if (data == nullptr) return kInvalidArgument;
    const intptr_t p0 = reinterpret_cast<intptr_t>(data->plane0);
    const intptr_t p1 = reinterpret_cast<intptr_t>(data->plane1);
    const intptr_t p2 = reinterpret_cast<intptr_t>(data->plane2);
    switch (imagePlaneCount(format)) {
        case 3: {
            const intptr_t array[6] = {p0, p1, p2, data->pitch0, data->pitch1, data->pitch2};
            return ZUL_PLIX_FN(Image_initWithPitch)(img, data->width, data->height, array, format);
        }
        case 2: {
            const intptr_t array[4] = {p0, p1, data->pitch0, data->pitch1};
            return ZUL_PLIX_FN(Image_initWithPitch)(img, data->width, data->height, array, format);
        }
        default: {
            const intptr_t array[2] = {p0, data->pitch0};
            return ZUL_PLIX_FN(Image_initWithPitch)(img, data->width, data->height, array, format);
        }
    }
}

int32_t ZUL_PLIX_FN(IF_initImageData)(kivane_ImageData* data, const Image* img) {
    if (data == nullptr || img == nullptr) return kInvalidArgument;
    data->width = img->width;
    data->height = img->height;
    const int32_t planes = imagePlaneCount(img->format);
    data->plane0 = img->plane0;
    if (planes >= 2) data->plane1 = img->plane1;
    if (planes == 3) data->plane2 = img->plane2;
    return kOk;
}

int32_t ZUL_PLIX_FN(IF_getImageSize)(int32_t width, int32_t height, const char* formatName) {
    return sizeByName(width, height, formatName, kImageSize_TotalBytes);
}
int32_t ZUL_PLIX_FN(IF_getImageSizeY)(int32_t width, int32_t height, const char* formatName) {
    return planeSizeByName(width, height, formatName, ImageQuantity::kYBytes);
}
int32_t ZUL_PLIX_FN(IF_getImageSizeU)(int32_t width, int32_t height, const char* formatName) {
    return planeSizeByName(width, height, formatName, ImageQuantity::kUBytes);
}
int32_t ZUL_PLIX_FN(IF_getImageSizeV)(int32_t width, int32_t height, const char* formatName) {
    return planeSizeByName(width, height, formatName, ImageQuantity::kVBytes);
}
int32_t ZUL_PLIX_FN(IF_getImageSizeUV)(int32_t width, int32_t height, const char* formatName) {
    return planeSizeByName(width, height, formatName, ImageQuantity::kUVBytes);
}

int32_t ZUL_PLIX_FN(IF_getDisplayMode)(int32_t width, int32_t height) {
    // The product in 64 bits: a frame whose pixel count overflows 32 bits is
    // simply larger than every mode.
    const int64_t p = static_cast<int64_t>(width) * height;
    if (p > kDisplayModePixels[0]) return 24;
    for (int32_t i = 0; i < kDisplayModeCount; ++i) {
        if (kDisplayModePixels[i] <= p) return i;
    }
    return 23;
}

int32_t ZUL_PLIX_FN(IF_getPixelSize)(int32_t mode) {
    return (mode >= 0 && mode < kDisplayModeCount) ? kDisplayModePixels[mode] : 0;
}

}  // extern "C"
