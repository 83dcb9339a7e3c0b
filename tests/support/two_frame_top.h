// A top-level step for tests and benchmarks of the two-frame merge: it sets
// the reference and current means the way the whole merge does, pushes one
// two-frame merge of inputs 0 and 1 into the output as the last merge of the
// burst, and finishes when that merge has popped itself.
//   useTwoFrameTop(handle);  gTwoFrameMeans = {150, 60};  kivane_Quendra_merge(...)
#ifndef QUENDRA_TESTS_SUPPORT_TWO_FRAME_TOP_H
#define QUENDRA_TESTS_SUPPORT_TWO_FRAME_TOP_H

#include <cstdint>

#include "engine/engine.h"
#include "engine/interface.h"
#include "engine/merge2.h"
#include "engine/vm.h"

namespace quendra_test {

// Mean luma of input 0 (the reference) and of input 1 (the added frame).
struct TwoFrameMeans {
    int32_t reference;
    int32_t current;
};
inline TwoFrameMeans gTwoFrameMeans{150, 60};

inline int32_t twoFrameTop(zul_plix::Quendra* e, void*) {
    zul_plix::QuendraVMFrame* f = e->top;
    switch (f->state) {
        case zul_plix::kStateFirst:
        case zul_plix::kStateRestart:
            e->refMean = gTwoFrameMeans.reference;
            e->curMean = gTwoFrameMeans.current;
            f->state = 1;
            return zul_plix_Quendra_VM_merge2(e, e->images[e->n], e->images[0], e->images[1], 1, 1);
        case 1:
            return zul_plix_Quendra_finishStep(e);
        default:
            return 0;
    }
}

inline int32_t pushTwoFrameTop(zul_plix::Quendra* e) {
    int32_t unused = 0;
    return zul_plix_Quendra_pushStep(e, twoFrameTop, &unused, sizeof unused);
}

// Makes the engine behind an initialised handle run twoFrameTop as its
// top-level step.
inline void useTwoFrameTop(void* handle) {
    static_cast<zul_plix::QuendraContext*>(handle)->engine.pushTop = pushTwoFrameTop;
}

}  // namespace quendra_test

#endif
