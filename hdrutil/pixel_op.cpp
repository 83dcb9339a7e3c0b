#include "hdrutil/pixel_op.h"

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
