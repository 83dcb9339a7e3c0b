// The 8-bit work images of the mask and merge steps: pixels of their own
// from the image's arena, released by leaving the image empty.
#ifndef ZUL_PLIX_ENGINE_WORK_IMAGE_H
#define ZUL_PLIX_ENGINE_WORK_IMAGE_H

#include <cstdint>

#include "hdrutil/pixel_op.h"
#include "image/image.h"

namespace zul_plix {

// Makes image a UINT8 image of width x height. 0 or the arena's code.
inline int32_t assignUint8(Image* image, int32_t width, int32_t height) {
    return zul_plix_HDRUtil_assignImage(image, width, height, kImageFormat_UINT8);
}

// Releases the pixels the image owns (size 0, format 255).
inline int32_t releaseWorkImage(Image* image) { return zul_plix_HDRUtil_freeImage(image); }

}  // namespace zul_plix

#endif
