// The source rectangle, block count and optional output table shared by the
// luma and chroma shrinks that take a rectangle {x0, y0, x1, y1} (or null for
// the whole source) and a 256-entry table (or null).
#ifndef ZUL_PLIX_HDRUTIL_SHRINK_RECT_H
#define ZUL_PLIX_HDRUTIL_SHRINK_RECT_H

#include <cstdint>

#include "image/image.h"

namespace zul_plix {
namespace hdrutil {

struct ShrinkRect {
    int32_t x0, y0, x1, y1;
};

// The caller's rectangle, or the whole source without one.
inline ShrinkRect shrinkRectOf(const Image* src, const int32_t* rect) {
    if (rect != nullptr) return ShrinkRect{rect[0], rect[1], rect[2], rect[3]};
    return ShrinkRect{0, 0, src->width, src->height};
}

// Blocks of k that cover `length` pixels, the last one clipped.
inline int64_t shrinkBlocks(int64_t length, int32_t k) { return (length + k - 1) / k; }

// A block's value through the table, or the value itself without one.
inline uint8_t shrinkMapped(const uint8_t* table, uint32_t v) {
    return table != nullptr ? table[v] : static_cast<uint8_t>(v);
}

}  // namespace hdrutil
}  // namespace zul_plix

#endif
