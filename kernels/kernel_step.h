// What the mask-driven kernels share around their walk: pushing a kernel's
// frame by the target's format, and an image's planes as the layouts
// address them.
#ifndef ZUL_PLIX_KERNELS_KERNEL_STEP_H
#define ZUL_PLIX_KERNELS_KERNEL_STEP_H

#include <cstdint>

#include "core/heap2.h"
#include "core/result.h"
#include "engine/engine.h"
#include "engine/vm.h"
#include "image/image.h"
#include "kernels/cell_walk.h"
#include "kernels/layouts.h"

namespace zul_plix {

// One kernel of a family, by the format code it serves.
struct KernelEntry {
    int32_t format;
    zul_plix_Quendra_StepFunc step;
};

// The kernel of `format` in a family; null when none serves it.
template <int32_t kCount>
zul_plix_Quendra_StepFunc kernelFor(const KernelEntry (&family)[kCount], int32_t format) {
    for (const KernelEntry& k : family)
        if (k.format == format) return k.step;
    return nullptr;
}

// Pushes a frame of `kernel` that owns `args` (taken from the engine's
// arena). 0; 0x80000010 for a null kernel, 0x80000004 when the frame cannot
// be had: on both failures the argument block goes back to the arena and
// nothing is pushed.
inline int32_t pushKernelFrame(Quendra* e, void* args, zul_plix_Quendra_StepFunc kernel) {
    Heap2* heap = &e->env->heap;
    if (kernel == nullptr) {
        zul_plix_Heap2_free(heap, args);
        return zul_plix_result::kUnsupported;
    }
    auto* f = static_cast<QuendraVMFrame*>(zul_plix_Heap2_malloc(heap, sizeof(QuendraVMFrame)));
    if (f == nullptr) {
        zul_plix_Heap2_free(heap, args);
        return zul_plix_result::kOutOfMemory;
    }
    *f = QuendraVMFrame{};
    f->step = kernel;
    f->args = args;
    f->below = e->top;
    e->top = f;
    return 0;
}

// Pushes a kernel of `family` for `format` with a copy of `args` taken from
// the engine's arena (tried first, before the format). 0; 0x80000004 when
// the arena has no room for the copy or the frame; 0x80000010 when no kernel
// serves the format.
template <class Args, int32_t kCount>
int32_t pushKernel(Quendra* e, const Args& args, int32_t format, const KernelEntry (&family)[kCount]) {
    auto* block = static_cast<Args*>(zul_plix_Heap2_malloc(&e->env->heap, sizeof(Args)));
    if (block == nullptr) return zul_plix_result::kOutOfMemory;
    *block = args;
    return pushKernelFrame(e, block, kernelFor(family, format));
}

// The walk of a kernel from one of its three walk states, top, top + 1 and
// top + 2 (the frame's saved state is one of them): cell row -1, then the
// inner cell rows as strips shared by the engine threads, then the last cell
// rows, after which the step finishes. pass(begin, end) treats cell rows
// [begin, end) on the calling thread; strip treats strip i of n.
template <class Pass>
int32_t runCellSchedule(Quendra* e, uint32_t top, Pass& pass, PartFunc strip, void* context, int32_t maskHeight) {
    QuendraVMFrame* f = e->top;
    uint32_t state = f->state;
    if (state == top) {
        pass(-1, 0);
        enterParallel(e, top + 1);
        state = top + 1;
    }
    if (state == top + 1) {
        bool finished = false;
        const int32_t r = runParallel(e, strip, context, &finished);
        if (r != 0 || !finished) return r;
        f->state = top + 2;
    }
    pass(bottomPassBegin(maskHeight), maskHeight + 1);
    f->state = kStateFinished;
    return zul_plix_Quendra_finishStep(e);
}

// The cell fields of a kernel's local frame (fields maskWidth, maskHeight,
// halfShrink, cellSize, cellArea, cellAreaReciprocal, maskPixels) from the
// mask and the shrink factor.
template <class Local>
void loadCellFields(Local& lf, const Image* mask, int32_t shrink) {
    lf.maskWidth = mask->width;
    lf.maskHeight = mask->height;
    lf.halfShrink = shrink >> 1;
    lf.cellSize = lf.halfShrink * 2;
    lf.cellArea = lf.cellSize * lf.cellSize;
    lf.cellAreaReciprocal = cellReciprocal(lf.cellArea);
    lf.maskPixels = mask->plane0;
}

// The first kPlanes planes of an image with their pitches; the others null.
template <int32_t kPlanes>
LayoutImage layoutImageOf(const Image* image) {
    uint8_t* const planes[3] = {image->plane0, image->plane1, image->plane2};
    const int32_t pitches[3] = {image->pitch0, image->pitch1, image->pitch2};
    LayoutImage li{};
    for (int32_t p = 0; p < kPlanes; ++p) {
        li.plane[p] = planes[p];
        li.pitch[p] = pitches[p];
    }
    return li;
}

}  // namespace zul_plix

#endif
