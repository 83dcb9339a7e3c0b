// Splitting a soft ghost mask between two neighbouring exposures: the ghost
// pixels (values above 16) are labelled into 4-connected regions, the regions
// grow over the rest of the non-zero mask in decreasing mask order, and each
// region is given either to the current frame (source mask) or handed on to
// the later frames (remaining mask), by how many of its pixels are dark in
// the current frame and clipped to white in the next one. Regions whose
// sampled peak is below 251 are dropped from both.
#ifndef ZUL_PLIX_ENGINE_BLEND_MASK_H
#define ZUL_PLIX_ENGINE_BLEND_MASK_H

#include <cstdint>

#include "engine/engine.h"
#include "image/image.h"

namespace zul_plix {

// Queue key of a mask pixel: the mask value, then the row, then the column,
// 8 + 12 + 12 bits (masks of up to 4096 x 4096 pixels), with the top bit
// flipped so that the signed order of the integer queue is the unsigned
// order of the key.
inline int32_t blendMaskKey(uint32_t value, uint32_t x, uint32_t y) {
    return static_cast<int32_t>(((value << 24) | (y << 12) | x) ^ 0x80000000u);
}
inline uint32_t blendMaskKeyValue(int32_t key) { return (static_cast<uint32_t>(key) ^ 0x80000000u) >> 24; }
inline uint32_t blendMaskKeyY(int32_t key) { return (static_cast<uint32_t>(key) >> 12) & 0xFFFu; }
inline uint32_t blendMaskKeyX(int32_t key) { return static_cast<uint32_t>(key) & 0xFFFu; }

inline constexpr int32_t kBlendMaskMaxSide = 4096;

// The growth of the labelled regions over the mask (UINT8): `regions` (INT32,
// the mask's size) holds each pixel's region, -1 for none; every pixel whose
// 4-neighbour grows is given that neighbour's region, the pixels taken in
// decreasing order of their queue keys, until only pixels of value 0 are
// left to grow. By mask value (the queue per value that the split uses) or
// through the one integer priority queue (the same result); 0, or
// 0x80000004 when the arena cannot hold the queue.
int32_t growBlendMaskRegions(Environment* env, const Image* mask, Image* regions, bool byValue);

}  // namespace zul_plix

extern "C" {
// Writes the source and remaining masks (re-initialised UINT8 of the ghost
// mask's size) from the ghost mask (UINT8) and the frames at the current and
// the next exposure position (formats 15, 16, 19, 20, 24 to 28; the current
// frame's format decides the addressing). Reads the engine's first-frame flag
// and frame count; may OR 4 into its merge status. 0; 0x80000000 when the
// labelling cannot get its memory; 0x80000004 when the arena runs out later;
// 0x80000010 for an unsupported format; 0x80000001 for a missing image, a
// ghost mask that is not UINT8 or larger than 4096 on a side.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_makeBlendMask(zul_plix::Quendra* engine, zul_plix::Image* sourceMask,
                                                       zul_plix::Image* remainingMask, zul_plix::Image* ghostMask,
                                                       zul_plix::Image* frame, zul_plix::Image* nextFrame);
}

#endif
