// The final blend of two frames through a full-size mask with a level
// correction: the histograms of the blended result are predicted from
// samples, low and high percentiles of luma and chroma give the input ranges,
// and the masked blend stretches them to the full scale.
#ifndef ZUL_PLIX_ENGINE_DO_BLEND_H
#define ZUL_PLIX_ENGINE_DO_BLEND_H

#include <cstdint>

#include "engine/engine.h"

namespace zul_plix {

// The level ranges one final blend applies: luma ylo..yhi and chroma
// clo..chi become 0..255.
struct BlendRanges {
    int32_t ylo;
    int32_t yhi;
    int32_t clo;
    int32_t chi;
};

// The ranges from the three 256-bin histograms of the blended result (luma,
// U, V) at the luma level and chroma level (each 0 to 500).
BlendRanges blendRangesFromHistograms(const int32_t* histY, const int32_t* histU, const int32_t* histV,
                                      int32_t lumaLevel, int32_t chromaLevel);

}  // namespace zul_plix

extern "C" {
// The level (0 to 255) at p per mille of a 256-bin histogram, interpolated
// between neighbouring non-empty bins; 0 for an empty histogram.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_histPercentile(const int32_t* histogram, int32_t p);

// dst = blend of first and second by mask (UINT8 of dst's size). With
// correct 1 and a YUV destination the levels are stretched by the percentile
// rule, with the single-frame levels when first and second are one image and
// the fine-merge levels otherwise. 0, 0x80000004 when the statistics block
// cannot be had, or the code of a failing call.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_doBlend(zul_plix::Quendra* engine, zul_plix::Image* dst,
                                                zul_plix::Image* first, zul_plix::Image* second,
                                                zul_plix::Image* mask, int32_t correct);
}

#endif
