// The blend mask of a fine two-frame merge: the luma of a frame, shrunk,
// mapped through a level table and smoothed by an edge-aware pyramid, so that
// the mask is smooth inside regions and follows the frame's strong edges.
#ifndef ZUL_PLIX_ENGINE_MAKE_MASK_H
#define ZUL_PLIX_ENGINE_MAKE_MASK_H

#include <cstdint>

#include "engine/engine.h"

namespace zul_plix {

// Entries of the edge weight table on either side of its centre.
inline constexpr int32_t kMaskWeightReach = 399;
// Bytes of the scratch block that holds the table (2 x 399 + 1 entries).
inline constexpr int32_t kMaskWeightBlock = 800;

// The pyramid stops halving once a level's shorter side is below this many
// pixels: (permil x min(W, H) + 500) / 1000 for a W x H source, at least 8.
int32_t maskRadius(int32_t permil, int32_t width, int32_t height);

// Fills the edge weight table around its centre for d = -399..399:
// w(d) = 255 (1 - exp(-d^2 / (2 sigma^2))) + 0.5, truncated.
void fillMaskWeights(uint8_t* centre, int32_t sigma);

// A pyramid level (w, h) holds the next one at ((w + 1) / 2, (h + 1) / 2);
// the level whose shorter side is below r is the coarsest.
inline bool isCoarsestMaskLevel(int32_t width, int32_t height, int32_t r) {
    return (width < height ? width : height) < r;
}

}  // namespace zul_plix

extern "C" {
// mask (re-initialised here) = the luma of source shrunk by s, through the
// pyramid with the level table (256 bytes or null) and the optional guide.
// 0 or the first failing code (0x80000004 when the arena is exhausted).
ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_makeMask(zul_plix::Quendra* engine, zul_plix::Image* mask,
                                                    zul_plix::Image* guide, const zul_plix::Image* source,
                                                    int32_t s, const uint8_t* levelTable);
// One level of the pyramid, in place; weights is the table's centre entry;
// depth 0 for the top call.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_buildMask(zul_plix::Quendra* engine, zul_plix::Image* level,
                                                     zul_plix::Image* guide, int32_t r, const uint8_t* weights,
                                                     const uint8_t* levelTable, int32_t depth);
}

#endif
