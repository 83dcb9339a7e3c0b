// quendra engine: object, step stack, one-step runner and engine threads.
#include "engine/engine.h"

#include <cstring>

#include "concurrent/atomic.h"
#include "concurrent/thread.h"
#include "core/result.h"
#include "engine/merge_step.h"
#include "engine/vm.h"

using namespace zul_plix;
using namespace zul_plix_result;

namespace {

// Runs a merge as a stack of resumable steps. A merge checks its images, resets the per-merge
// state and pushes the top step; from then on runStep repeatedly calls the step of the top frame
// under the engine lock, and steps push further frames or pop themselves. Worker threads, or the
// caller through process, keep calling it while it returns kMoreWork. Steps that split their work
// hand out numbered parts through runParallel, which drops the lock while a part runs. A negative
// result unwinds the stack through cleanup, and suspension takes effect only between steps at a
// safe point.
int32_t loadSuspended(const Quendra* e) { return __atomic_load_n(&e->suspended, __ATOMIC_SEQ_CST); }

// An image may pass through here more than once: cleanup empties the work images after a failure,
// and destruction empties them again.
int32_t releaseImage(Image* image) { return zul_plix_Image_init(image, 0, 0, nullptr, kImageFormat_None); }

// ownedImages continues with the fixed index 4 right after the work images, so a change here must
// move its later indices as well.
constexpr int32_t kWorkImages = 4;

// The four work images: the blend mask, then the three others.
Image* workImage(Quendra* e, int32_t i) { return i == 0 ? &e->blendMask : &e->work[i - 1]; }

// Every frame of the stack, and the images the steps own.
Image* ownedImages(Quendra* e, int32_t i) {
    if (i < kWorkImages) return workImage(e, i);
    if (i == 4) return &e->nrImage;
    if (i < 5 + kMaxImages) return &e->perInput[i - 5];
    if (i == 5 + kMaxImages) return &e->extra;
    // The null ends the loops of construction and destruction, so the indices before it must have
    // no gap.
    return nullptr;
}

// Level tables of the interface at their default levels, so that an engine
// driven without the interface still has sensible values.
void writeDefaultParams(QuendraParams* p) {
    *p = QuendraParams{};
    p->alignment = 1;
    p->ghostRemoval = 1;
    p->ghostThreshold = 6;
    p->ghostGain = 37641;
    // In per mille of the shorter image side, as blendBlockSize reads it.
    p->smoothness = 120;
    p->merge[0] = 0;
    p->merge[1] = 128;
    p->merge[2] = 0;
    p->merge[3] = 255;
    p->fineMerging = 1;
    p->fm[0] = 144;
    p->fm[1] = 224;
    p->fm[2] = 32;
    p->fm[3] = 112;
    p->fmSigma = 100;
    p->fmSizePermil = 0;
    p->colorCorrection[0] = 0;
    p->colorCorrection[1] = 1000;
    p->colorCorrection[2] = 1000;
    p->colorCorrection[3] = 0;
    p->colorCorrection[4] = 1000;
    p->colorCorrection[5] = 1000;
    // Luma level, then chroma level, as doBlend passes them on: 8 and 2 both use the 10 per mille
    // percentiles, at 8 and 2 tenths of the strength.
    p->fmLevels[0] = 8;
    p->fmLevels[1] = 2;
    p->singleLevels[0] = 8;
    p->singleLevels[1] = 2;
    p->autoScaling = 1;
    p->failSoft = 1;
    p->reliableRate = 85;
    p->ghostRate = 50;
    p->zoom = 32768;
}

}  // namespace

// A quarter of the smoothness share of the shorter side, made even, at least 2 and capped at a
// tenth of that side. For 120 and 4000 x 3000 the share is 360, a quarter is 90 and the cap 300,
// so the result is 90. With 500 the quarter would be 374 and the cap of 300 wins.
extern "C" ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_blendBlockSize(int32_t smoothness, int32_t width, int32_t height) {
    int32_t m = width < height ? width : height;
    int32_t b = static_cast<int32_t>((static_cast<int64_t>(smoothness) * m + 500) / 1000);
    int32_t a = ((b + 2) / 4) & ~1;
    if (a < 2) a = 2;
    int32_t c = ((m + 5) / 10) & ~1;
    return a < c ? a : c;
}

extern "C" {

// Tries 2, 4, 6 and so on until the reduced image fits kMaxWorkingPixels. Sides are rounded up, so
// 4001 at factor 2 counts as 2001, and the product is taken in 64 bits.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_shrinkFactor(int32_t width, int32_t height) {
    int64_t w = width, h = height;
    int64_t s = 2;
    while (((w + s - 1) / s) * ((h + s - 1) / s) > kMaxWorkingPixels) s += 2;
    return static_cast<int32_t>(s);
}

// Checks only the plane pointers the format needs: three for 25, two for 24 and 26 to 28, one for
// the rest.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_hasPlanes(const Image* image) {
    if (image == nullptr) return 0;
    switch (image->format) {
        case 25:
            return image->plane0 != nullptr && image->plane1 != nullptr && image->plane2 != nullptr;
        case 24:
        case 26:
        case 27:
        case 28:
            return image->plane0 != nullptr && image->plane1 != nullptr;
        default:
            return image->plane0 != nullptr;
    }
}

// Must come before init, which sets up the lock and condition constructed here. A thread count of
// 0 or less is stored as 0, which makes merge return at once and leaves the stepping to the
// caller.
ZUL_PLIX_EXPORT int32_t zul_plix_construct_Quendra(Quendra* e, Environment* env, int32_t threadCount) {
    if (e == nullptr || env == nullptr) return kInvalidArgument;
    // The zeroed object starts with an empty stack and no ccTables, which merge and destruction
    // test for.
    std::memset(e, 0, sizeof *e);
    e->env = env;
    e->threadCount = threadCount > 0 ? threadCount : 0;
    e->safePoint = 1;
    for (int32_t i = 0; Image* img = ownedImages(e, i); ++i) {
        int32_t r = zul_plix_construct_Image(img, &env->heap);
        if (r != 0) return r;
    }
    int32_t r = zul_plix_construct_Lock(&e->lock, env);
    if (r != 0) return r;
    r = zul_plix_construct_Condition(&e->cond, env);
    if (r != 0) return r;
    writeDefaultParams(&e->params);
    e->pushTop = zul_plix_Quendrama2_VM_merge;
    return 0;
}

ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_init(Quendra* e) {
    if (e == nullptr) return kInvalidArgument;
    int32_t r = zul_plix_Lock_init(&e->lock, kLockTypeReentrant);
    if (r != 0) return r;
    // The condition is bound to the lock, so the lock has to be initialised first.
    r = zul_plix_Condition_init(&e->cond, &e->lock);
    if (r != 0) return r;
    __atomic_store_n(&e->workerIndex, 0, __ATOMIC_SEQ_CST);
    return 0;
}

// Takes no lock and does not free stack frames, so no worker may still run and the stack must
// already be empty.
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_Quendra(Quendra* e) {
    if (e == nullptr) return kInvalidArgument;
    int32_t r = 0;
    for (int32_t i = 0; Image* img = ownedImages(e, i); ++i) r = orResult(r, releaseImage(img));
    r = orResult(r, zul_plix_destruct_Condition(&e->cond));
    r = orResult(r, zul_plix_destruct_Lock(&e->lock));
    if (e->ccTables != nullptr) {
        r = orResult(r, zul_plix_Heap2_free(&e->env->heap, e->ccTables));
        e->ccTables = nullptr;
    }
    return r;
}

// Also called by runStep with the lock already held, which is why init makes the lock reentrant.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_cleanup(Quendra* e) {
    if (e == nullptr) return kInvalidArgument;
    int32_t r = zul_plix_Lock_lock(&e->lock);
    if (r != 0) return r;
    for (int32_t i = 0; i < kWorkImages; ++i) r = orResult(r, releaseImage(workImage(e, i)));
    if (r == 0) {
        while (e->top != nullptr) {
            QuendraVMFrame* f = e->top;
            if (f->cleanupState != 0) {
                // The frame gets one call in its clean-up state. Clearing cleanupState first means
                // that a frame still on the stack afterwards is freed by the next round instead of
                // being called again.
                f->state = f->cleanupState;
                f->cleanupState = 0;
                r = orResult(r, f->step(e, f->args));
                continue;  // the clean-up state may have popped its own frame
            }
            if (f->args != nullptr) r = orResult(r, zul_plix_Heap2_free(&e->env->heap, f->args));
            if (f->local != nullptr) r = orResult(r, zul_plix_Heap2_free(&e->env->heap, f->local));
            e->top = f->below;
            r = orResult(r, zul_plix_Heap2_free(&e->env->heap, f));
        }
    }
    e->partsRunning = 0;
    e->stripError = 0;
    e->safePoint = 1;
    r = orResult(r, zul_plix_Lock_unlock(&e->lock));
    return r;
}

ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_runStep(Quendra* e) {
    if (e == nullptr) return kInvalidArgument;
    int32_t r = zul_plix_Lock_lock(&e->lock);
    if (r != 0) return r;
    // While parts are being handed out safePoint is 0, so a suspend request waits until the
    // parallel section has ended.
    if (loadSuspended(e) != 0 && e->safePoint != 0) {
        zul_plix_Lock_unlock(&e->lock);
        return kSuspended;
    }
    if (e->top == nullptr) {
        zul_plix_Lock_unlock(&e->lock);
        return 0;
    }
    QuendraVMFrame* f = e->top;
    r = f->step(e, f->args);
    if (r == 0) {
        // The step may have pushed or popped frames, so the stack is looked at again: 0 is
        // returned only once it is empty.
        r = e->top != nullptr ? kMoreWork : 0;
    } else if (r < 0) {
        r = orResult(r, zul_plix_Quendra_cleanup(e));
    }
    zul_plix_Lock_unlock(&e->lock);
    return r;
}

ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_workerMain(void* arg) {
    Quendra* e = static_cast<Quendra*>(arg);
    if (e == nullptr) return kInvalidArgument;
    int32_t index = zul_plix_AtomicInt32_getAndIncrement(&e->workerIndex);
    // One bit per worker: index 3 gives mask 8. Indices past 31 have no bit and give 0, which also
    // avoids an undefined shift.
    uint32_t mask = (index >= 0 && index < 32) ? (1u << index) : 0u;
    int32_t r;
    do {
        zul_plix_Syscall_setThreadAffinityMask(e->env, mask);
        r = zul_plix_Quendra_runStep(e);
    } while (r == kMoreWork);
    return r;
}

// Returns only after the started workers have been joined. With a thread count of 0 or 1 the
// caller's thread does the work itself.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_runThreads(Quendra* e) {
    if (e == nullptr) return kInvalidArgument;
    const int32_t count = e->threadCount;
    if (count < 2) {
        int32_t r = zul_plix_Quendra_workerMain(e);
        // The caller's own thread must not stay pinned to one core.
        zul_plix_Syscall_setThreadAffinityMask(e->env, 0xFFFFFFFFu);
        return r;
    }
    int64_t bytes = static_cast<int64_t>(sizeof(Thread)) * count;
    // The size is computed in 64 bits because the heap call takes a 32-bit one.
    if (bytes > INT32_MAX) return kOutOfMemory;
    Thread* threads = static_cast<Thread*>(zul_plix_Heap2_malloc(&e->env->heap, static_cast<int32_t>(bytes)));
    if (threads == nullptr) return kOutOfMemory;
    int32_t r = 0;
    // Counts the threads that were really constructed, so that only those are destructed; if one
    // fails, none is started.
    int32_t constructed = 0;
    for (; constructed < count; ++constructed) {
        int32_t c = zul_plix_construct_Thread(&threads[constructed], e->env);
        if (c != 0) {
            r = orResult(r, c);
            break;
        }
    }
    int32_t started = 0;
    if (r == 0) {
        for (; started < count; ++started) {
            int32_t s = zul_plix_Thread_start(&threads[started], zul_plix_Quendra_workerMain, e);
            if (s != 0) {
                r = orResult(r, s);
                __atomic_store_n(&e->suspended, 1, __ATOMIC_SEQ_CST);  // running workers stop at a safe point
                break;
            }
        }
    }
    for (int32_t i = 0; i < started; ++i) {
        int32_t result = 0;
        int32_t j = zul_plix_Thread_join2(&threads[i], &result);
        // The worker that meets a failure returns its code, while others may find the stack empty
        // and return 0, so the results are combined. A thread's own result counts only if the join
        // succeeded.
        r = orResult(r, j != 0 ? j : result);
    }
    for (int32_t i = 0; i < constructed; ++i) r = orResult(r, zul_plix_destruct_Thread(&threads[i]));
    zul_plix_Heap2_free(&e->env->heap, threads);
    return r;
}

// The images are not copied, only their pointers are stored, so they must outlive the merge,
// including any time it is suspended.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_merge(Quendra* e, Image* output, Image* const* inputs, int32_t n) {
    if (e == nullptr || output == nullptr || inputs == nullptr || n < kMinImages || n > kMaxImages)
        return kInvalidArgument;
    const int32_t w = output->width, h = output->height;
    if (w < kMinWidth || w > kMaxWidth || h < kMinHeight || h > kMaxHeight || !zul_plix_Quendra_hasPlanes(output))
        return kInvalidArgument;
    for (int32_t i = 0; i < n; ++i) {
        const Image* in = inputs[i];
        if (in == nullptr || in->width != w || in->height != h || !zul_plix_Quendra_hasPlanes(in))
            return kInvalidArgument;
    }
    // The Bayer mosaics are described by the interface but have no merge path.
    if (zul_plix_Image_isYuv(output->format) == 0) return kUnsupported;
    // Frames left on the stack belong to a merge that has not ended, for instance a suspended one.
    if (e->top != nullptr) return kInvalidState;
    e->shrink = zul_plix_Quendra_shrinkFactor(w, h);
    e->blockSize = zul_plix_Quendra_blendBlockSize(e->params.smoothness, w, h);
    e->reliableRect[0] = 0;
    e->reliableRect[1] = 0;
    e->reliableRect[2] = w;
    e->reliableRect[3] = h;
    e->mergeStatus = 0;
    e->safePoint = 1;
    e->stripError = 0;
    e->partsRunning = 0;
    // A suspend request made before this point is dropped.
    __atomic_store_n(&e->suspended, 0, __ATOMIC_SEQ_CST);
    e->n = n;
    for (int32_t i = 0; i < n; ++i) e->images[i] = inputs[i];
    // The output sits right behind the n inputs, so steps find it at images[n].
    e->images[n] = output;
    // Only the first input is compared, by its first plane.
    e->inPlace = output->plane0 == inputs[0]->plane0 ? 1 : 0;
    if (e->pushTop == nullptr) return kFailure;
    int32_t r = e->pushTop(e);
    if (r != 0) return r;
    // No threads: the pushed step waits on the stack and the caller drives it with process.
    if (e->threadCount == 0) return kMoreWork;
    r = zul_plix_Quendra_runThreads(e);
    // Threads that could not be had leave the stack behind: release it now.
    if (r < 0) r = orResult(r, zul_plix_Quendra_cleanup(e));
    return r;
}

ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_process(Quendra* e) {
    if (e == nullptr) return kInvalidArgument;
    return zul_plix_Quendra_runStep(e);
}

// Only raises the flag and does not wait; workers notice it the next time they enter runStep at a
// safe point.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_suspend(Quendra* e) {
    if (e == nullptr) return kInvalidArgument;
    __atomic_store_n(&e->suspended, 1, __ATOMIC_SEQ_CST);
    return 0;
}

// Carries on with whatever frame is on top of the stack. With a thread count of 0 this runs the
// remaining steps on the calling thread instead of returning after one.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_resume(Quendra* e) {
    if (e == nullptr) return kInvalidArgument;
    __atomic_store_n(&e->suspended, 0, __ATOMIC_SEQ_CST);
    int32_t r = zul_plix_Quendra_runThreads(e);
    if (r < 0) r = orResult(r, zul_plix_Quendra_cleanup(e));
    return r;
}

// The arguments are copied into a block owned by the frame, so the caller's may be local
// variables. The new frame runs next, and the one below continues when it is popped. Both
// allocations come before the stack is touched, so a failure leaves it as it was.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_pushStep(Quendra* e, zul_plix_Quendra_StepFunc step, const void* args,
                                                 int32_t argsSize) {
    if (e == nullptr || step == nullptr || argsSize < 0) return kInvalidArgument;
    void* block = nullptr;
    if (argsSize > 0) {
        block = zul_plix_Heap2_malloc(&e->env->heap, argsSize);
        if (block == nullptr) return kOutOfMemory;
    }
    auto* f = static_cast<QuendraVMFrame*>(zul_plix_Heap2_malloc(&e->env->heap, sizeof(QuendraVMFrame)));
    if (f == nullptr) {
        if (block != nullptr) zul_plix_Heap2_free(&e->env->heap, block);
        return kOutOfMemory;
    }
    if (argsSize > 0 && args != nullptr) std::memcpy(block, args, static_cast<size_t>(argsSize));
    // State 0 is therefore the first state a step sees, with no local block and no clean-up state.
    std::memset(f, 0, sizeof *f);
    f->step = step;
    f->args = block;
    f->below = e->top;
    e->top = f;
    return 0;
}

// Frees the arguments and the local block, so a step must not use either afterwards. It pops
// whatever is on top, so the step must not have another frame above its own.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_finishStep(Quendra* e) {
    QuendraVMFrame* f = e->top;
    if (f == nullptr) return 0;
    f->state = kStateFinished;
    if (f->args != nullptr) zul_plix_Heap2_free(&e->env->heap, f->args);
    if (f->local != nullptr) zul_plix_Heap2_free(&e->env->heap, f->local);
    e->top = f->below;
    zul_plix_Heap2_free(&e->env->heap, f);
    return 0;
}

}  // extern "C"

namespace zul_plix {

// The block is allocated and zeroed on the first call; later calls return the same one whatever
// size they pass. It belongs to the top frame, so a step must ask for it before pushing another.
// Null when the heap has no room.
void* stepLocal(Quendra* e, int32_t size) {
    QuendraVMFrame* f = e->top;
    if (f->local == nullptr) {
        f->local = zul_plix_Heap2_malloc(&e->env->heap, size > 0 ? size : 1);
        if (f->local != nullptr) std::memset(f->local, 0, static_cast<size_t>(size > 0 ? size : 1));
    }
    return f->local;
}

// Call this with the lock held and before the first runParallel of a section, since leftover
// counters would end the section early or skip parts.
void enterParallel(Quendra* e, uint32_t parallelState) {
    e->partCount = e->threadCount > 0 ? e->threadCount : 1;
    e->nextPart = 0;
    e->partsDone = 0;
    e->partsRunning = 0;
    e->stripError = 0;
    e->safePoint = 0;
    e->top->state = parallelState;
}

// Each call runs at most one part or waits once, then returns so that runStep enters the step
// again with its current state. The caller must hold the lock exactly once. When finished is set,
// the step has to change its state before returning, or the next thread would see the section
// finish again.
int32_t runParallel(Quendra* e, PartFunc fn, void* context, bool* finished) {
    *finished = false;
    const int32_t n = e->partCount;
    if (e->stripError != 0) {
        // A part failed: no new parts are handed out. The error is reported
        // only once no thread works inside a part, so that clean-up cannot
        // release what they still use.
        if (e->partsRunning > 0) {
            zul_plix_Condition_await(&e->cond);
            return 0;
        }
        zul_plix_Condition_signalAll(&e->cond);
        return e->stripError;
    }
    if (e->partsDone < n) {
        // All parts are taken but some still run. After waking, the thread returns instead of
        // looping, because the step may have moved on or been popped meanwhile.
        if (e->nextPart >= n) {
            zul_plix_Condition_await(&e->cond);
            return 0;
        }
        int32_t i = e->nextPart++;
        ++e->partsRunning;
        // The part runs without the lock, so others can take theirs; the index and counters were
        // updated before letting go, so no part is given out twice.
        zul_plix_Lock_unlock(&e->lock);
        int32_t r = fn(e, context, i, n);
        zul_plix_Lock_lock(&e->lock);
        --e->partsRunning;
        ++e->partsDone;
        if (r < 0) {
            e->stripError = orResult(e->stripError, r);
            e->nextPart = n;
        }
        // After a failure each ending part wakes the waiters, so that one of them sees
        // partsRunning reach 0 and reports the error.
        if (e->stripError != 0 || e->partsDone >= n) zul_plix_Condition_signalAll(&e->cond);
        return 0;
    }
    zul_plix_Condition_signalAll(&e->cond);
    // From here a pending suspend request can take effect again.
    e->safePoint = 1;
    *finished = true;
    return 0;
}

}  // namespace zul_plix
