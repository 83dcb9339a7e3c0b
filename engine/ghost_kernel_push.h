// The one place where the ghost-removal step hands a frame pair to the
// ghost-removal kernel of the frames' layout.
#ifndef ZUL_PLIX_ENGINE_GHOST_KERNEL_PUSH_H
#define ZUL_PLIX_ENGINE_GHOST_KERNEL_PUSH_H

#include <cstdint>

#include "engine/engine.h"
#include "image/image.h"

namespace zul_plix {

// Pushes the kernel that rewrites target under mask with source's pixels
// mapped by the gains and exponents (read through the pointers when the
// kernel runs). 0 when pushed, else the dispatch's code; 0x80000010 while
// this build carries no ghost-removal kernels.
int32_t ghostKernelPush(Quendra* engine, Image* target, Image* source, Image* mask, int32_t shrink,
                        double* gains, double* exponents);

}  // namespace zul_plix

#endif
