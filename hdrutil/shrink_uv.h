// Chroma shrinking: one chroma channel (U or V) of a YUV frame reduced by a
// power-of-two ratio, given in luma pixels, into a UINT8 image. A destination
// pixel is the rounded mean (half up) of the distinct samples of the channel
// that cover its ratio x ratio block of the luma grid, optionally mapped
// through a 256-entry table. Ratio 1 repeats each sample over the luma pixels
// it covers; ratio 2 of a 4:2:0 frame gives the chroma plane itself.
//
// Layouts: interleaved 4:2:2 (15, 16, 19, 20: 4-byte element per two pixels,
// one chroma row per luma row), semi-planar 4:2:2 (24 U first, 27 V first)
// and 4:2:0 (26 U first, 28 V first) with U/V pairs in plane 1, planar 4:2:0
// (25: U in plane 1, V in plane 2, one chroma row per two luma rows) and
// planar 4:2:2 (23: U in plane 1, V in plane 2, one chroma row per luma row).
#ifndef ZUL_PLIX_HDRUTIL_SHRINK_UV_H
#define ZUL_PLIX_HDRUTIL_SHRINK_UV_H

#include <cstdint>

#include "hdrutil/pixel_op.h"

namespace zul_plix {
namespace hdrutil {
inline constexpr int32_t kChannelU = 0;
inline constexpr int32_t kChannelV = 1;
}  // namespace hdrutil
}  // namespace zul_plix

extern "C" {
// Common driver. mode: 0 exact division everywhere, 1 (taken as 2) and 2 the
// shift forms (same results); channel 0 U, 1 V. rect {x0, y0, x1, y1} in luma
// pixels (x0, y0 even) inside the source, or null; table 256 bytes or null.
// 0; 0x80000001 for a missing image, a ratio below 1, another channel, an empty or non-UINT8
// destination or one without plane, an empty source, a rectangle outside the
// source, a destination larger than the shrunken rectangle, a source without
// its first plane or without the plane of the channel; 0x80000010 for another
// mode, a ratio that is not a power of two, an odd rectangle origin or a
// format without chroma layout.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkUVImpl(int32_t mode, zul_plix::ParallelExecutor* executor,
                                                      zul_plix::Image* dst, const zul_plix::Image* src,
                                                      const int32_t* rect, int32_t ratio, const uint8_t* table,
                                                      int32_t channel);

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkU(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                 const zul_plix::Image* src, int32_t ratio);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkU_naive(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                       const zul_plix::Image* src, int32_t ratio);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkU_neon(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                      const zul_plix::Image* src, int32_t ratio);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkUEx(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                   const zul_plix::Image* src, const int32_t* rect, int32_t ratio,
                                                   const uint8_t* table);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkUEx_naive(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                         const zul_plix::Image* src, const int32_t* rect,
                                                         int32_t ratio, const uint8_t* table);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkUEx_neon(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                        const zul_plix::Image* src, const int32_t* rect,
                                                        int32_t ratio, const uint8_t* table);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkV(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                 const zul_plix::Image* src, int32_t ratio);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkV_naive(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                       const zul_plix::Image* src, int32_t ratio);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkV_neon(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                      const zul_plix::Image* src, int32_t ratio);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkVEx(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                   const zul_plix::Image* src, const int32_t* rect, int32_t ratio,
                                                   const uint8_t* table);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkVEx_naive(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                         const zul_plix::Image* src, const int32_t* rect,
                                                         int32_t ratio, const uint8_t* table);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_shrinkVEx_neon(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                        const zul_plix::Image* src, const int32_t* rect,
                                                        int32_t ratio, const uint8_t* table);

// The chroma layout, per format and channel. Address of the chroma element
// (the unit holding the sample) that covers luma pixel (x, y); null for a
// format without chroma layout.
ZUL_PLIX_EXPORT const uint8_t* zul_plix_HDRUtil_chromaSampleAddress(const zul_plix::Image* src, int32_t x,
                                                                    int32_t y, int32_t channel);
// Byte position of the channel inside the element; -1 without layout.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_chromaByteOffset(int32_t format, int32_t channel);
// Row pitch of the plane that holds the channel; 0 without layout.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_chromaPitch(const zul_plix::Image* src, int32_t channel);
}

#endif
