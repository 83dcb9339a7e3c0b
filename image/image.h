// The image record: size, pixel format and up to three planes with their row
// pitches, plus the arena an owned pixel block comes from. Also the format
// vocabulary (codes, names, predicates), the plane-size calculator and the
// initialisers that decide between an owned block and a caller's memory.
//
// Ownership: `external` 1 means the planes belong to someone else (a caller's
// buffer or a rectangle of another image); 0 means they lie in one arena block
// that starts at plane0 (or there are none). There is no destructor: an image
// is released by zul_plix_Image_init(img, 0, 0, nullptr, 255).
//
// Formats with a layout: the interleaved 4:2:2 orders 15, 16, 19, 20; the
// semi-planar 4:2:2 formats 24 (U first) and 27 (V first); the semi-planar
// 4:2:0 formats 26 (U first) and 28 (V first); planar 4:2:0 (25); the 8-bit
// Bayer mosaics 36 to 39; 8-bit (56) and 32-bit (57) single-channel images.
// Every other code only has a name.
#ifndef ZUL_PLIX_IMAGE_IMAGE_H
#define ZUL_PLIX_IMAGE_IMAGE_H

#include <cstdint>

#include "core/heap2.h"
#include "core/prefix.h"

namespace ZUL_PLIX_NS {

// Format codes: indices into ImageFormatStrings.
enum ImageFormat : int32_t {
    kImageFormat_RGB565 = 0,
    kImageFormat_RGB888 = 1,
    kImageFormat_BGR888 = 2,
    kImageFormat_BGRA8888 = 3,
    kImageFormat_BRGA8888 = 4,
    kImageFormat_GBRA8888 = 5,
    kImageFormat_GRBA8888 = 6,
    kImageFormat_RBGA8888 = 7,
    kImageFormat_RGBA8888 = 8,
    kImageFormat_ABGR8888 = 9,
    kImageFormat_ABRG8888 = 10,
    kImageFormat_AGBR8888 = 11,
    kImageFormat_AGRB8888 = 12,
    kImageFormat_ARBG8888 = 13,
    kImageFormat_ARGB8888 = 14,
    kImageFormat_YUV422_YUYV = 15,
    kImageFormat_YUV422_YVYU = 16,
    kImageFormat_YUV422_YYUV = 17,
    kImageFormat_YUV422_YYVU = 18,
    kImageFormat_YUV422_VYUY = 19,
    kImageFormat_YUV422_UYVY = 20,
    kImageFormat_YUV422_VUYY = 21,
    kImageFormat_YUV422_UVYY = 22,
    kImageFormat_YUV422_PLANAR = 23,
    kImageFormat_YUV422_SEMIPLANAR = 24,
    kImageFormat_YUV420_PLANAR = 25,
    kImageFormat_YUV420_SEMIPLANAR = 26,
    kImageFormat_YVU422_SEMIPLANAR = 27,
    kImageFormat_YVU420_SEMIPLANAR = 28,
    kImageFormat_YUV444_YUV = 29,
    kImageFormat_YUV444_YVU = 30,
    kImageFormat_YUV444_UYV = 31,
    kImageFormat_YUV444_VYU = 32,
    kImageFormat_YUV444_UVY = 33,
    kImageFormat_YUV444_VUY = 34,
    kImageFormat_YUV444_PLANAR = 35,
    kImageFormat_BAYER8_RGGB = 36,
    kImageFormat_BAYER8_GRBG = 37,
    kImageFormat_BAYER8_GBRG = 38,
    kImageFormat_BAYER8_BGGR = 39,
    kImageFormat_BAYER10_UNPACKED_RGGB = 40,
    kImageFormat_BAYER10_UNPACKED_GRBG = 41,
    kImageFormat_BAYER10_UNPACKED_GBRG = 42,
    kImageFormat_BAYER10_UNPACKED_BGGR = 43,
    kImageFormat_BAYER10_M8L2PACKED_RGGB = 44,
    kImageFormat_BAYER10_M8L2PACKED_GRBG = 45,
    kImageFormat_BAYER10_M8L2PACKED_GBRG = 46,
    kImageFormat_BAYER10_M8L2PACKED_BGGR = 47,
    kImageFormat_BAYER12_UNPACKED_RGGB = 48,
    kImageFormat_BAYER12_UNPACKED_GRBG = 49,
    kImageFormat_BAYER12_UNPACKED_GBRG = 50,
    kImageFormat_BAYER12_UNPACKED_BGGR = 51,
    kImageFormat_BAYER16_RGGB = 52,
    kImageFormat_BAYER16_GRBG = 53,
    kImageFormat_BAYER16_GBRG = 54,
    kImageFormat_BAYER16_BGGR = 55,
    kImageFormat_UINT8 = 56,
    kImageFormat_INT32 = 57,
    kImageFormat_HSV = 58,
    kImageFormat_LAB = 59,
    kImageFormat_UINT16 = 60,
    kImageFormat_RGB161616 = 61,
    kImageFormat_FLOAT = 62,
    kImageFormat_None = 255,
};

// Number of names in this instance's name table.
// The checker's instance will hold 62 names (without "FLOAT"); until that
// difference lands both instances carry all 63.
#if ZUL_PLIX_IS_CHECKER
inline constexpr int32_t kImageFormatCount = 63;
#else
inline constexpr int32_t kImageFormatCount = 63;
#endif

// Size kinds of zul_plix_Image_getSize.
// The checker's instance numbers its kinds 0 to 9 without the row-length
// kinds; the numbering below is the merger's (see imageSizeKindQuantity).
enum ImageSizeKind : int32_t {
    kImageSize_TotalBytes = 0,
    kImageSize_TotalRows = 1,
    kImageSize_YBytes = 2,
    kImageSize_YRows = 3,
    kImageSize_YRowBytes = 4,
    kImageSize_UBytes = 5,
    kImageSize_URows = 6,
    kImageSize_URowBytes = 7,
    kImageSize_VBytes = 8,
    kImageSize_VRows = 9,
    kImageSize_VRowBytes = 10,
    kImageSize_UVBytes = 11,
    kImageSize_UVRows = 12,
    kImageSize_UVRowBytes = 13,
};

// The quantities a size kind names, independent of either instance's kind
// numbering.
enum class ImageQuantity : int32_t {
    kNone,  // a kind this instance does not know: 0
    kTotalBytes,
    kTotalRows,
    kYBytes,
    kYRows,
    kYRowBytes,
    kUBytes,
    kURows,
    kURowBytes,
    kVBytes,
    kVRows,
    kVRowBytes,
    kUVBytes,
    kUVRows,
    kUVRowBytes,
};

struct Image {
    int32_t width;
    int32_t height;
    int32_t format;     // ImageFormat, 255 for none
    uint32_t external;  // 1: planes owned elsewhere; 0: owned block or none
    uint8_t* plane0;    // Y plane, or the single plane of a one-plane format
    int32_t pitch0;
    uint8_t* plane1;  // U plane (planar) or interleaved chroma (semi-planar)
    int32_t pitch1;
    uint8_t* plane2;  // V plane (planar only)
    int32_t pitch2;
    Heap2* heap;  // arena of an owned block; set at construction
};

// Planes of a format: 3 for 25, 2 for 24, 26, 27, 28, and 1 for every other
// code (also for codes without a layout).
inline constexpr int32_t imagePlaneCount(int32_t format) {
    return format == kImageFormat_YUV420_PLANAR ? 3
           : (format == kImageFormat_YUV422_SEMIPLANAR || format == kImageFormat_YUV420_SEMIPLANAR ||
              format == kImageFormat_YVU422_SEMIPLANAR || format == kImageFormat_YVU420_SEMIPLANAR)
               ? 2
               : 1;
}

// The size calculator in 64 bits, without overflow for any int32 width and
// height: exact wherever 64 bits hold the count, else the int64 limit of its
// sign. zul_plix_Image_getSize is this value when it fits in 32 bits. Code
// that sizes buffers should use this form and refuse counts above INT32_MAX.
int64_t imageSize64(int32_t width, int32_t height, int32_t format, ImageQuantity quantity);

// Maps a size kind of this instance's numbering to its quantity.
ImageQuantity imageSizeKindQuantity(int32_t kind);

}  // namespace ZUL_PLIX_NS

extern "C" {

// The 63 format names (62 in the checker's instance), by code.
ZUL_PLIX_EXPORT extern const char* const ZUL_PLIX_FN(ImageFormatStrings)[ZUL_PLIX_NS::kImageFormatCount];

// Empty record bound to the arena: size 0, format 255, no planes. 0, or
// 0x80000001 for a null record.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(construct_Image)(ZUL_PLIX_NS::Image* img, ZUL_PLIX_NS::Heap2* heap);

// Code of a format name (exact, case-sensitive match); 255 for null or unknown.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_getImageFormat)(const char* name);
// Name of a code; null outside the table (compared as unsigned).
ZUL_PLIX_EXPORT const char* ZUL_PLIX_FN(Image_getImageFormatStr)(int32_t format);

// Predicates: 1 or 0.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_isYuv422Interleaved)(int32_t format);  // 15, 16, 19, 20
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_isYuv422)(int32_t format);             // 15, 16, 19, 20, 24
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_isYvu422)(int32_t format);             // 27
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_isYuv420)(int32_t format);             // 25, 26
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_isYvu420)(int32_t format);             // 28
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_isYuv)(int32_t format);                // 15, 16, 19, 20, 24..28
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_isYuvPlanar)(int32_t format);          // 25
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_isYuvSemiplanar)(int32_t format);      // 24, 26
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_isYvuSemiplanar)(int32_t format);      // 27, 28
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_isBayer8)(int32_t format);             // 36..39
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_isRgb)(int32_t format);                // always 0
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_isUint8888)(int32_t format);           // always 0

// A byte or row count (not a result code) of the kind ImageSizeKind; 0 for an
// unknown kind, a format without that plane, or a count that does not fit in
// 32 bits.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_getSize)(int32_t width, int32_t height, int32_t format, int32_t kind);

// Per-layout initialisers shared by init and initWithPitch. planes: see init
// (withPitch 0) or initWithPitch (withPitch 1).
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_initPlanar)(ZUL_PLIX_NS::Image* img, int32_t width, int32_t height,
                                                      void* planes, int32_t withPitch, int32_t format);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_initSemiplanar)(ZUL_PLIX_NS::Image* img, int32_t width, int32_t height,
                                                          void* planes, int32_t withPitch, int32_t format);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_initPacked)(ZUL_PLIX_NS::Image* img, int32_t width, int32_t height,
                                                      void* planes, int32_t withPitch, int32_t format);

// (Re)initialises img. planes null: an owned arena block (an owned block of
// the same total size is kept). Otherwise caller memory: an array
// uint8_t*[3] {Y, U, V} for format 25, uint8_t*[2] {Y, UV} for 24, 26, 27, 28,
// and the plane address itself for one-plane formats. Pitches follow from the
// width. 0; 0x80000001 negative size; 0x80000004 arena exhausted or a size
// that does not fit in 32 bits (old size and format kept, no planes).
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_init)(ZUL_PLIX_NS::Image* img, int32_t width, int32_t height, void* planes,
                                                int32_t format);
// The same with pitches. planesAndPitches (not null) is an array of intptr_t:
// {Y, U, V, pitchY, pitchU, pitchV}, {Y, UV, pitchY, pitchUV} or
// {plane, pitch}. A null first plane allocates rows x pitch per plane; a
// pitched initialisation never reuses an owned block.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_initWithPitch)(ZUL_PLIX_NS::Image* img, int32_t width, int32_t height,
                                                         const intptr_t* planesAndPitches, int32_t format);

#if !ZUL_PLIX_IS_CHECKER
// dst becomes an external view of the w x h rectangle at (x, y) of src, with
// the pitches and format of src. 0x80000001 bad rectangle or missing planes;
// 0x80000010 a format without a rectangle rule.
ZUL_PLIX_EXPORT int32_t zul_plix_Image_initSubImage(zul_plix::Image* dst, const zul_plix::Image* src, int32_t x,
                                                    int32_t y, int32_t width, int32_t height);
#endif

// Copies every pixel of src into dst; an owned dst of another size is first
// re-initialised to the size and format of src. 0x80000001 for dst == src,
// an external dst of another size, or differing formats.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_copy)(ZUL_PLIX_NS::Image* dst, const ZUL_PLIX_NS::Image* src);

}  // extern "C"

#endif
