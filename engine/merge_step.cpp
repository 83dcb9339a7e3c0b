// The top-level merge step. Until alignment, ghost removal and blending take
// part, a merge delivers the reference frame (the first input) in the output.
#include <cstdint>

#include "core/result.h"
#include "engine/engine.h"
#include "engine/vm.h"

using namespace zul_plix;

namespace {

enum : uint32_t { kCopy = 1 };

struct MergeArgs {
    int32_t unused;
};

int32_t mergeStep(Quendra* e, void* args) {
    if (args == nullptr) return zul_plix_result::kInvalidArgument;
    QuendraVMFrame* f = e->top;
    switch (f->state) {
        case kStateFirst:
        case kStateRestart:
        case kCopy: {
            int32_t r = 0;
            if (!e->inPlace) r = zul_plix_Image_copy(e->images[e->n], e->images[0]);
            if (r != 0) return r;
            return zul_plix_Quendra_finishStep(e);
        }
        default:
            return 0;
    }
}

}  // namespace

extern "C" ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_VM_merge(Quendra* engine) {
    MergeArgs args{0};
    return zul_plix_Quendra_pushStep(engine, mergeStep, &args, sizeof args);
}
