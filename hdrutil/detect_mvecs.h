// Motion of a whole burst with the block detector, the rectangle of the
// reference that every frame still covers, and the clipping of the models to
// a rectangle.
//
// detectMvecs matches every frame against its neighbour in brightness order
// and chains the pairwise models back to frame 0: models[k] maps reference
// coordinates to coordinates of frame k, in input pixels. The detector is
// constructed, given its input size (ratio is what setInputImageParam
// returned) and resolution parameters, not begun, and has normalizeLevel0 0.
// Rectangles are x0, y0 (inclusive), x1, y1 (exclusive).
#ifndef ZUL_PLIX_HDRUTIL_DETECT_MVECS_H
#define ZUL_PLIX_HDRUTIL_DETECT_MVECS_H

#include <cstdint>

#include "core/heap2.h"
#include "core/prefix.h"
#include "image/image.h"
#include "motion/mvec6f32.h"
#include "motion/mvec_detect.h"

namespace zul_plix {
struct ParallelExecutor;
}

namespace zul_plix {
namespace hdrutil {
// The driver's contrast table of a frame of mean and deviation (0 to 255
// scale): f = 32768 for a deviation up to 1, else ((deviation >> 1) + 32768)
// / deviation; table[j] = clamp(((f·(j − mean)) >> 8) + 128, 0, 255).
void detectContrastTable(uint8_t* table, int32_t mean, int32_t deviation);
}  // namespace hdrutil
}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_detectMvecs(zul_plix::ParallelExecutor* executor, zul_plix::Mvec6F32* models,
                                                     zul_plix::MvecDetect* detector, int32_t ratio,
                                                     const zul_plix::Image* const* images, const int32_t* means,
                                                     const int32_t* deviations, int32_t n, zul_plix::Heap2* arena);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_calcReliableRect(int32_t* rect, const zul_plix::Mvec6F32* models,
                                                          int32_t width, int32_t height, int32_t n);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_clipMvecs(int32_t* rect, zul_plix::Mvec6F32* models, int32_t width,
                                                   int32_t height, int32_t n);
}

#endif
