// Shrinking a rectangle of a frame by an integer factor into an 8-bit luma
// image (format 56, "UINT8") that the call allocates in the destination's
// arena. Factors 1 to 4 (and 5 for Bayer mosaics) have fixed sampling
// patterns that average a few samples per block with truncation; larger
// factors take the block's top-left sample (for Bayer mosaics the mean of all
// green samples of the block).
//
// rect is four signed 32-bit values {x0, y0, x1, y1} in source pixels (x1 and
// y1 exclusive); the output is (x1 - x0) / factor by (y1 - y0) / factor,
// truncated toward zero.
#ifndef ZUL_PLIX_IMAGE_SHRINK_H
#define ZUL_PLIX_IMAGE_SHRINK_H

#include <cstdint>

#include "core/prefix.h"
#include "image/image.h"

extern "C" {
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_toYUint8Shrink)(ZUL_PLIX_NS::Image* dst, const ZUL_PLIX_NS::Image* src,
                                                          const int32_t* rect, int32_t factor);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageYuv422Interleaved_toYUint8Shrink)(ZUL_PLIX_NS::Image* dst,
                                                                           const ZUL_PLIX_NS::Image* src,
                                                                           const int32_t* rect, int32_t factor);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageYuvPlanarSemiplanar_toYUint8Shrink)(ZUL_PLIX_NS::Image* dst,
                                                                             const ZUL_PLIX_NS::Image* src,
                                                                             const int32_t* rect, int32_t factor);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageBayer8_toYUint8Shrink)(ZUL_PLIX_NS::Image* dst,
                                                                const ZUL_PLIX_NS::Image* src, const int32_t* rect,
                                                                int32_t factor);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageUint8_toYUint8Shrink)(ZUL_PLIX_NS::Image* dst,
                                                               const ZUL_PLIX_NS::Image* src, const int32_t* rect,
                                                               int32_t factor);
}

#endif
