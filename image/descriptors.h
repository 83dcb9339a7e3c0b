// Conversions between the public frame descriptors and Image records, size
// queries by format name, and the display-mode table of frame pixel counts.
#ifndef ZUL_PLIX_IMAGE_DESCRIPTORS_H
#define ZUL_PLIX_IMAGE_DESCRIPTORS_H

#include <cstdint>

#include "core/prefix.h"
#include "image/image.h"
#include "kivane_imagedata.h"

namespace ZUL_PLIX_NS {
// Pixel counts of display modes 0 to 22, largest first.
inline constexpr int32_t kDisplayModeCount = 23;
}  // namespace ZUL_PLIX_NS

extern "C" {

// img over the descriptor's planes (zul_plix_Image_init): {plane0, plane1,
// plane2} for 25, {plane0, plane1} for 24, 26, 27, 28, plane0 itself otherwise
// (a null plane0 of a one-plane format makes img allocate its own block).
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(IF_initImage)(ZUL_PLIX_NS::Image* img, const kivane_ImageData* data,
                                                  int32_t format);
// The same with pitches (zul_plix_Image_initWithPitch).
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(IF_initImageEx)(ZUL_PLIX_NS::Image* img, const kivane_ImageDataEx* data,
                                                    int32_t format);
// Width, height and the planes of the image's format into the descriptor;
// other fields stay. 0.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(IF_initImageData)(kivane_ImageData* data, const ZUL_PLIX_NS::Image* img);

// Byte counts by format name: total, Y, U, V and UV plane; 0 for an unknown
// or null name or a plane the format does not have.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(IF_getImageSize)(int32_t width, int32_t height, const char* formatName);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(IF_getImageSizeY)(int32_t width, int32_t height, const char* formatName);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(IF_getImageSizeU)(int32_t width, int32_t height, const char* formatName);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(IF_getImageSizeV)(int32_t width, int32_t height, const char* formatName);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(IF_getImageSizeUV)(int32_t width, int32_t height, const char* formatName);

// Display mode 0..24 of a frame size: 24 above the largest count, else the
// first entry not above width x height, 23 below every entry.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(IF_getDisplayMode)(int32_t width, int32_t height);
// Pixel count of modes 0..22; 0 for any other mode.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(IF_getPixelSize)(int32_t mode);

}  // extern "C"

#endif
