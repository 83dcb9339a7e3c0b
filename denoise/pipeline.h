// Internal view of the noise filter pipeline: the seam copies it takes from
// the arena before each interior pass, so that the two row halves of a pass
// give the same bytes whether they run one after the other or at once.
#ifndef ZUL_PLIX_DENOISE_PIPELINE_H
#define ZUL_PLIX_DENOISE_PIPELINE_H

#include <cstdint>

#include "denoise/denoise.h"

namespace zul_plix {
namespace denoise {

// Arena bytes of the seam copies that reduceNoise takes for a frame of this
// size and format with the object's parameters (the largest window of the
// interior passes that run); 0 when no interior pass runs.
int64_t seamCopyBytes(const DeNoise* dn, int32_t width, int32_t height, int32_t format);

// The filter as zul_plix_DeNoise_reduceNoise, with the wavefront's stall
// marked once `claims` rows of a pass have been claimed, as a long wait
// marks it: the rest of the call goes to the two halves. For the tests of
// that fallback.
int32_t reduceNoiseStallingAfter(DeNoise* dn, Image* src, Image* dst, int32_t claims);

}  // namespace denoise
}  // namespace zul_plix

#endif
