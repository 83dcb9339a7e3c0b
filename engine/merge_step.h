// The top-level merge step, the first step on the engine's stack and the last
// to leave it: an empty stack means the merge is done.
#ifndef ZUL_PLIX_ENGINE_MERGE_STEP_H
#define ZUL_PLIX_ENGINE_MERGE_STEP_H

#include <cstdint>

#include "engine/engine.h"

namespace zul_plix {

// The exposure positions of n frames of the given mean luma: order[i] is the
// frame that goes to position i. Position 0 is the reference (the median
// frame; of two middle frames the one nearer 128, the brighter on a tie),
// then the darker frames from the nearest to the darkest, then the brighter
// ones from the nearest to the brightest. Frames of equal mean keep their
// order.
void exposurePositions(const int32_t* means, int32_t n, int32_t* order);

}  // namespace zul_plix

extern "C" {
// Pushes the step (no argument block of its own). 0 or 0x80000004.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_VM_merge(zul_plix::Quendra* engine);
// The step function: 0 after pushing another step or finishing, or an error.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_mergeStep(zul_plix::Quendra* engine, void* args);
}

#endif
