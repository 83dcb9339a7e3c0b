// The alignment step: pushed by the top-level merge step once the frames are
// in position order and their exposure measures, order and rank are known.
#ifndef ZUL_PLIX_ENGINE_ALIGN_STEP_H
#define ZUL_PLIX_ENGINE_ALIGN_STEP_H

#include <cstdint>

#include "engine/engine.h"

#include "hdrutil/hdrutil_mvec.h"

namespace zul_plix {

// Chains the motions between exposure neighbours (relative[j] relates the
// frames order[j-1] and order[j]; entry 0 is unused) onto the reference, whose
// exposure rank is ref: motion[i] maps the output geometry onto the frame at
// position i. 0 or the code of a failed product or inverse.
int32_t alignChainMotions(HDRUtilMvec* motion, const HDRUtilMvec* relative, const int32_t* order, int32_t ref,
                          int32_t n);

}  // namespace zul_plix

extern "C" {
// Pushes the step; 0 or 0x80000004.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_VM_alignImages(zul_plix::Quendra* engine);
// The step function: 0 after each unit of work and when done, 0x80000000 when
// alignment fails without fail-soft merging, or the code of a failed call.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_alignImages_run(zul_plix::Quendra* engine, void* args);
}

#endif
