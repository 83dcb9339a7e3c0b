// Small helpers the tracker's sources share: rows of an image at its pitch,
// arena arrays with a checked byte count, the little-endian words of the
// packed records, and the block record of a point of a list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/heap2.h"
#include "image/image.h"
#include "motion/drevanta_points.h"

namespace zul_plix {
namespace drevanta {

inline uint8_t* row(const Image* img, int32_t y) {
    return img->plane0 + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(img->pitch0);
}
inline int32_t* row32(const Image* img, int32_t y) { return reinterpret_cast<int32_t*>(row(img, y)); }

// v << 15 with 32-bit wrapping (whole pixels to F32).
inline int32_t shl15(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 15); }

// Arena block of n elements of size bytes, or null when the count does not fit.
inline void* allocArray(Heap2* heap, int64_t n, int64_t size) {
    const int64_t bytes = n * size;
    if (n < 0 || bytes > 0x7fffffff) return nullptr;
    return zul_plix_Heap2_malloc(heap, static_cast<int32_t>(bytes));
}

template <class T>
void release(Heap2* heap, T** p) {
    if (*p != nullptr) zul_plix_Heap2_free(heap, *p);
    *p = nullptr;
}

// Little-endian words of the packed records.
inline void put16(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}
inline void put32(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}
inline int32_t get16(const uint8_t* p) { return static_cast<int32_t>(p[0] | (static_cast<uint32_t>(p[1]) << 8)); }
inline int32_t get32(const uint8_t* p) {
    return static_cast<int32_t>(p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}

inline uint8_t* blockOf(const DrevantaFPList* list, int32_t i) {
    return list->blockData + static_cast<ptrdiff_t>(i) * kDrevantaBlockSize;
}

}  // namespace drevanta
}  // namespace zul_plix
