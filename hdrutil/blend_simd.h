// Vector body of the masked blend's rows (the plain and the level-stretched
// blend alike), sixteen bytes at a time: the mix a·(255 − m) + b·m and the
// lowering in 16-bit lanes, the reciprocal product exactly in 64-bit lanes,
// the clamp by saturating packs.
#ifndef ZUL_PLIX_HDRUTIL_BLEND_SIMD_H
#define ZUL_PLIX_HDRUTIL_BLEND_SIMD_H

#include <cstdint>

#include "hdrutil/blend.h"

namespace zul_plix {
namespace hdrutil {

// Which mask byte a row byte j follows.
enum BlendMaskStep : int32_t {
    kMaskOwn = 0,   // m[j]
    kMaskPair = 1,  // m[j & ~1]: semi-planar chroma pairs
    kMaskHalf = 2,  // m[2j]: planar chroma
};

// Mixes the leading bytes of a row, d[j] from a[j], b[j] and the mask row m
// of maskBytes bytes; returns the bytes done (a multiple of 16), the rest is
// left to the portable body. None when the stretch's factor reaches 2^32.
int32_t blendMixSse2(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* m, int32_t count,
                     int32_t maskBytes, BlendMaskStep step, const BlendStretch& s);
int32_t blendMixNeon(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* m, int32_t count,
                     int32_t maskBytes, BlendMaskStep step, const BlendStretch& s);

}  // namespace hdrutil
}  // namespace zul_plix

#endif
