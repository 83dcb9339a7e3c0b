#include "hdrutil/pixel_op.h"

#include <sched.h>

#include <cstring>

#include "concurrent/parallel_executor.h"
#include "image/image.h"

namespace zul_plix {
namespace hdrutil {

namespace {

int32_t realGetNumberOfWorkers(ParallelExecutor* executor) {
    return zul_plix_ParallelExecutor_getNumberOfWorkers(executor);
}
int32_t realFork(ParallelExecutor* executor, TaskFunction task, void* block, int32_t size) {
    return zul_plix_ParallelExecutor_fork(executor, task, block, size);
}
int32_t realJoin(ParallelExecutor* executor) { return zul_plix_ParallelExecutor_join(executor); }

const ExecutorCalls kRealExecutorCalls = {realGetNumberOfWorkers, realFork, realJoin};
const ExecutorCalls* gExecutorCalls = &kRealExecutorCalls;

// (k*rows + n/2)/n in 64 bits: k*rows stays far from overflow for every
// image size and worker count, but the product is not bounded by the types.
int32_t nearestBound(int32_t rows, int32_t k, int32_t n) {
    int64_t v = (static_cast<int64_t>(k) * rows + n / 2) / n;
    return static_cast<int32_t>(v);
}

// Slices handed to the spinning workers: each part runs the task on a fresh
// copy of the caller's block with the header's i and n set, exactly as a
// forked copy would.
constexpr int32_t kSpinningBlockMaxBytes = 256;

struct SpinningSlices {
    TaskFunction task;
    const void* block;
    int32_t blockSize;
};

// A part that runs the task on a fresh copy of the caller's block, for runs
// whose copies claim their work themselves.
int32_t spinningCopy(void* arg, int32_t, int32_t) {
    const auto* s = static_cast<const SpinningSlices*>(arg);
    alignas(16) unsigned char copy[kSpinningBlockMaxBytes];
    std::memcpy(copy, s->block, static_cast<size_t>(s->blockSize));
    return s->task(copy);
}

// A part that runs the task on a fresh copy with the header's i and n set.
int32_t spinningSlice(void* arg, int32_t i, int32_t n) {
    const auto* s = static_cast<const SpinningSlices*>(arg);
    alignas(16) unsigned char copy[kSpinningBlockMaxBytes];
    std::memcpy(copy, s->block, static_cast<size_t>(s->blockSize));
    auto* header = reinterpret_cast<SliceHeader*>(copy);
    header->i = i;
    header->n = n;
    return s->task(header);
}

// The count parts (spinningSlice or spinningCopy) without forks when the real
// executor calls are in force and workers are free; false when they cannot
// go that way, having run nothing (the caller then forks them).
bool runOnSpinningWorkers(ParallelExecutor* executor, zul_plix_ParallelExecutorExecuteFunc part, TaskFunction task,
                          const void* block, int32_t blockSize, int32_t count, int32_t* result) {
    if (gExecutorCalls != &kRealExecutorCalls || blockSize < 0 || blockSize > kSpinningBlockMaxBytes || count < 2)
        return false;
    SpinningSlices s{task, block, blockSize};
    return executeOnSpinningWorkers(executor, part, &s, count, result);
}

}  // namespace

RowRange nearestSlice(int32_t rows, int32_t i, int32_t n) {
    if (n < 1) n = 1;
    if (rows <= 0 || i < 0 || i >= n) return RowRange{0, 0};
    return RowRange{nearestBound(rows, i, n), nearestBound(rows, i + 1, n)};
}

RowRange evenSlice(int32_t rows, int32_t i, int32_t n) {
    if (n < 1) n = 1;
    if (rows <= 0 || i < 0 || i >= n) return RowRange{0, 0};
    int32_t pairs = rows / 2;
    return RowRange{2 * nearestBound(pairs, i, n), 2 * nearestBound(pairs, i + 1, n)};
}

bool runsInline(ParallelExecutor* executor, int32_t rows) {
    if (executor == nullptr) return true;
    if (rows < kParallelThresholdHeight) return true;
    return zul_plix_ParallelExecutor_isInTask(executor) != 0;
}

int32_t sliceCount(ParallelExecutor* executor) {
    int32_t n = gExecutorCalls->getNumberOfWorkers(executor);
    return n < 1 ? 1 : n;
}

int32_t forkSlices(ParallelExecutor* executor, TaskFunction task, SliceHeader* block, int32_t blockSize,
                   int32_t count) {
    const ExecutorCalls* calls = gExecutorCalls;
    block->executor = executor;
    block->n = count;
    int32_t spun = 0;
    if (runOnSpinningWorkers(executor, spinningSlice, task, block, blockSize, count, &spun)) return spun;
    for (int32_t i = 0; i < count; ++i) {
        block->i = i;
        int32_t r = calls->fork(executor, task, block, blockSize);
        if (r != 0) {
            // The tasks already forked use the caller's images: wait for them.
            return zul_plix_result::orResult(r, calls->join(executor));
        }
    }
    return calls->join(executor);
}

int32_t forkCopies(ParallelExecutor* executor, TaskFunction task, const void* block, int32_t blockSize,
                   int32_t count) {
    const ExecutorCalls* calls = gExecutorCalls;
    int32_t spun = 0;
    if (runOnSpinningWorkers(executor, spinningCopy, task, block, blockSize, count, &spun)) return spun;
    for (int32_t i = 0; i < count; ++i) {
        int32_t r = calls->fork(executor, task, const_cast<void*>(block), blockSize);
        if (r != 0) return zul_plix_result::orResult(r, calls->join(executor));
    }
    return calls->join(executor);
}

int32_t runSlices(ParallelExecutor* executor, int32_t rows, TaskFunction task, SliceHeader* block,
                  int32_t blockSize) {
    if (runsInline(executor, rows)) {
        block->executor = nullptr;
        block->i = 0;
        block->n = 1;
        return task(block);
    }
    return forkSlices(executor, task, block, blockSize, sliceCount(executor));
}

namespace {

// How the copies of a claimed run take their rows, set by the caller once it
// has forked them all.
enum ClaimMode : int32_t {
    kClaimPending = 0,  // still forking: a copy waits
    kClaimShared = 1,   // every copy took its fork: the copies share the slices
    kClaimStatic = 2,   // a fork failed: each forked copy runs its own slice of
                        // sliceCount, as runSlices does, and no later rows
};

// What the copies of a claimed run share; lives on the caller's stack until
// the join has collected every copy.
struct ClaimedRun {
    TaskFunction task;
    int32_t blockSize;
    int32_t copies;
    int32_t slices;
    int32_t mode;  // a ClaimMode (atomic)
    int32_t next;  // next shared slice to take (atomic)
};

// A copy's block: the shared record and the copy's index, then the caller's
// block.
struct ClaimedCopyHead {
    ClaimedRun* run;
    int32_t copy;
};
constexpr int32_t kClaimedBlockOffset = 16;
static_assert(sizeof(ClaimedCopyHead) <= kClaimedBlockOffset, "claimed copy head");

struct alignas(16) ClaimedCopy {
    unsigned char bytes[kClaimedBlockOffset + kClaimedBlockMaxBytes];
};

// The caller forks at most a few copies before it sets the mode: a copy that
// starts first waits that long, giving up its processor now and then.
int32_t waitForMode(ClaimedRun* run) {
    for (int32_t spins = 0;; ++spins) {
        const int32_t mode = __atomic_load_n(&run->mode, __ATOMIC_ACQUIRE);
        if (mode != kClaimPending) return mode;
        if ((spins & 63) == 63) sched_yield();
    }
}

// Runs slice i of n of the caller's block, from a fresh copy of it as a
// forked slice has.
int32_t runOneSlice(const ClaimedRun* run, const unsigned char* pristine, int32_t i, int32_t n) {
    ClaimedCopy slice;
    std::memcpy(slice.bytes, pristine, static_cast<size_t>(run->blockSize));
    SliceHeader* header = reinterpret_cast<SliceHeader*>(slice.bytes);
    header->i = i;
    header->n = n;
    return run->task(header);
}

int32_t claimedTask(void* p) {
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
    ClaimedCopyHead head;
    std::memcpy(&head, bytes, sizeof head);
    ClaimedRun* run = head.run;
    const unsigned char* pristine = bytes + kClaimedBlockOffset;
    if (waitForMode(run) == kClaimStatic) return runOneSlice(run, pristine, head.copy, run->copies);
    int32_t result = 0;
    for (;;) {
        const int32_t i = __atomic_fetch_add(&run->next, 1, __ATOMIC_RELAXED);
        if (i >= run->slices) break;
        result = zul_plix_result::orResult(result, runOneSlice(run, pristine, i, run->slices));
    }
    return result;
}

}  // namespace

int32_t runClaimedSlices(ParallelExecutor* executor, int32_t rows, TaskFunction task, SliceHeader* block,
                         int32_t blockSize) {
    if (runsInline(executor, rows) || blockSize > kClaimedBlockMaxBytes) {
        return runSlices(executor, rows, task, block, blockSize);
    }
    const int32_t copies = sliceCount(executor);
    int32_t slices = copies * kClaimedSlicesPerThread;
    if (slices > rows / kClaimedSliceMinRows) slices = rows / kClaimedSliceMinRows;
    if (slices <= copies) return forkSlices(executor, task, block, blockSize, copies);
    block->executor = executor;
    block->i = 0;
    block->n = copies;
    // Every slice is claimed from the same counter by whichever thread is free.
    int32_t spun = 0;
    if (runOnSpinningWorkers(executor, spinningSlice, task, block, blockSize, slices, &spun)) return spun;
    ClaimedRun run{task, blockSize, copies, slices, kClaimPending, 0};
    ClaimedCopy copy;
    std::memcpy(copy.bytes + kClaimedBlockOffset, block, static_cast<size_t>(blockSize));
    const ExecutorCalls* calls = gExecutorCalls;
    for (int32_t c = 0; c < copies; ++c) {
        const ClaimedCopyHead head{&run, c};
        std::memcpy(copy.bytes, &head, sizeof head);
        const int32_t r = calls->fork(executor, claimedTask, copy.bytes, kClaimedBlockOffset + blockSize);
        if (r != 0) {
            // The copies already forked use the caller's images: let them
            // finish their own slices and wait for them.
            __atomic_store_n(&run.mode, kClaimStatic, __ATOMIC_RELEASE);
            return zul_plix_result::orResult(r, calls->join(executor));
        }
    }
    __atomic_store_n(&run.mode, kClaimShared, __ATOMIC_RELEASE);
    return calls->join(executor);
}

TaskScope::TaskScope(ParallelExecutor* executor)
    : executor_(executor), slot_(zul_plix_ParallelExecutor_enterTask(executor)) {}

TaskScope::~TaskScope() { zul_plix_ParallelExecutor_exitTask(executor_, slot_); }

const ExecutorCalls* setExecutorCalls(const ExecutorCalls* calls) {
    const ExecutorCalls* previous = gExecutorCalls;
    gExecutorCalls = calls != nullptr ? calls : &kRealExecutorCalls;
    return previous;
}

const ExecutorCalls* executorCalls() { return gExecutorCalls; }

}  // namespace hdrutil
}  // namespace zul_plix

using zul_plix::Image;

extern "C" {

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_isValidImage(const Image* img) {
    if (img == nullptr) return 0;
    if (zul_plix_Image_getSize(64, 64, img->format, 0) == 0) return 0;
    if (img->plane0 == nullptr) return 0;
    switch (img->format) {
        case zul_plix::hdrutil::kFormatYuv420Planar:
            return (img->plane1 != nullptr && img->plane2 != nullptr) ? 1 : 0;
        case zul_plix::hdrutil::kFormatYuv422SemiPlanar:
        case zul_plix::hdrutil::kFormatYuv420SemiPlanar:
        case zul_plix::hdrutil::kFormatYvu422SemiPlanar:
        case zul_plix::hdrutil::kFormatYvu420SemiPlanar:
            return img->plane1 != nullptr ? 1 : 0;
        default:
            return 1;
    }
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_assignImage(Image* img, int32_t width, int32_t height, int32_t format) {
    if (img == nullptr) return zul_plix_result::kInvalidArgument;
    // Keep the block only when it certainly fits the new layout: the same
    // format, the same pixel count and the same total bytes in the model
    // (an equal pixel count alone can come with other odd sides, whose
    // chroma planes need more bytes).
    if (img->plane0 != nullptr && img->format == format &&
        static_cast<int64_t>(img->width) * img->height == static_cast<int64_t>(width) * height &&
        zul_plix_Image_getSize(img->width, img->height, format, 0) ==
            zul_plix_Image_getSize(width, height, format, 0)) {
        if (img->external == 0) {
            // An owned block of unchanged total is kept by the image model,
            // which lays the planes out and sets the pitches for the new width.
            return zul_plix_Image_init(img, width, height, nullptr, format);
        }
        // Caller memory: keep the planes, take the pitches of the new width.
        uint8_t* planes[3] = {img->plane0, img->plane1, img->plane2};
        void* arg = zul_plix::imagePlaneCount(format) > 1 ? static_cast<void*>(planes) : static_cast<void*>(planes[0]);
        return zul_plix_Image_init(img, width, height, arg, format);
    }
    int32_t r = zul_plix_Image_init(img, 0, 0, nullptr, zul_plix::hdrutil::kFormatNone);
    if (r != 0) return r;
    return zul_plix_Image_init(img, width, height, nullptr, format);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_freeImage(Image* img) {
    if (img == nullptr) return zul_plix_result::kInvalidArgument;
    return zul_plix_Image_init(img, 0, 0, nullptr, zul_plix::hdrutil::kFormatNone);
}

}  // extern "C"
