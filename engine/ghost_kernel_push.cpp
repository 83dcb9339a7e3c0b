/*
 * Turns down every request for a ghost-removal kernel: the arguments are ignored, nothing is
 * pushed and the unsupported code comes back.
 */
#include "engine/ghost_kernel_push.h"

#include "core/result.h"

namespace zul_plix {

int32_t ghostKernelPush(Quendra* engine, Image* target, Image* source, Image* mask, int32_t shrink, double* gains,
                        double* exponents) {
    (void)engine;
    (void)target;
    (void)source;
    (void)mask;
    (void)shrink;
    (void)gains;
    (void)exponents;
    return zul_plix_result::kUnsupported;
}

}  // namespace zul_plix
