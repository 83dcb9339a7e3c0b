// The calling frame shared by the pixel operations of the utility library:
// result codes, the image validity test and the two scratch-image calls, the
// two slice rules that turn slice i of n into a row range, and the driver
// helper that runs an operation's stripe worker in the caller's thread or as
// forked tasks on the parallel executor.
//
// A driver of an operation:
//   1. checks its arguments (each operation has its own checks and order);
//   2. fills an argument block that begins with a SliceHeader;
//   3. calls runSlices(executor, rows written, task, &block), which runs the
//      task inline as slice 0 of 1 (no executor, fewer than 100 rows, or the
//      caller is itself a task of that executor) or forks one copy of the
//      block per worker and joins them; operations whose rows are the same
//      for any slice count call runClaimedSlices instead, which cuts more
//      slices than workers and lets the forked copies take them in turn.
// The task trampoline opens a TaskScope on the executor recorded in the
// header before it calls the stripe worker, so that any operation the worker
// starts on the same executor runs inline instead of forking from a task.
#ifndef ZUL_PLIX_HDRUTIL_PIXEL_OP_H
#define ZUL_PLIX_HDRUTIL_PIXEL_OP_H

#include <cstddef>
#include <cstdint>

#include "core/prefix.h"
#include "core/result.h"
#include "image/image.h"
#include "zul_plix_config.h"

namespace zul_plix {
struct ParallelExecutor;
}  // namespace zul_plix

extern "C" {
// 1 when the image's format has a size in the image model and the planes that
// format uses are set; width and height are not looked at.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_isValidImage(const zul_plix::Image* img);
// Makes img an image of the size and format with pixels of its own from its
// arena. A block is kept (pixels unchanged) only when plane 0 is set and the
// format, the pixel count and the image model's total size all stay the same.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_assignImage(zul_plix::Image* img, int32_t width, int32_t height,
                                                     int32_t format);
// Releases the pixels img owns and leaves it empty (size 0, format 255).
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_freeImage(zul_plix::Image* img);
}

namespace zul_plix {
namespace hdrutil {

// Format codes the operations test.
inline constexpr int32_t kFormatYuv422Yuyv = 15;
inline constexpr int32_t kFormatYuv422Yvyu = 16;
inline constexpr int32_t kFormatYuv422Vyuy = 19;
inline constexpr int32_t kFormatYuv422Uyvy = 20;
inline constexpr int32_t kFormatYuv422Planar = 23;
inline constexpr int32_t kFormatYuv422SemiPlanar = 24;
inline constexpr int32_t kFormatYuv420Planar = 25;
inline constexpr int32_t kFormatYuv420SemiPlanar = 26;
inline constexpr int32_t kFormatYvu422SemiPlanar = 27;
inline constexpr int32_t kFormatYvu420SemiPlanar = 28;
inline constexpr int32_t kFormatYuv444Planar = 35;
inline constexpr int32_t kFormatUint8 = 56;
inline constexpr int32_t kFormatInt32 = 57;
inline constexpr int32_t kFormatNone = 255;

// Images with fewer rows than this (in the image the workers write) always
// run in the caller's thread.
inline constexpr int32_t kParallelThresholdHeight = ZUL_PLIX_HDR_UTIL_SPEC_PARALLEL_THRESHOLD_HEIGHT;

// Status a fork returns after the executor was shut down; passed on unchanged.
inline constexpr int32_t kExecutorShutDown = 2;

// Start of row y of plane 0 (pitch honoured; 64-bit offset arithmetic).
inline uint8_t* rowOf(const Image* img, int32_t y) {
    return img->plane0 + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(img->pitch0);
}
// Start of row y of plane 0 of an INT32 image.
inline int32_t* int32RowOf(const Image* img, int32_t y) { return reinterpret_cast<int32_t*>(rowOf(img, y)); }

// Rows [begin, end) of one slice.
struct RowRange {
    int32_t begin;
    int32_t end;
};

// Nearest rule: slice i of n covers (i*rows + n/2)/n up to ((i+1)*rows + n/2)/n.
// An n below 1 is taken as 1; the n slices cover 0..rows-1 exactly once.
RowRange nearestSlice(int32_t rows, int32_t i, int32_t n);
// Even rule: the same over rows/2 row pairs, each bound doubled. Every slice
// starts on an even row; with an odd row count the last row is in no slice.
RowRange evenSlice(int32_t rows, int32_t i, int32_t n);

// Signature of a forked task: receives the address of its copy of the block.
typedef int32_t (*TaskFunction)(void* block);

// Every argument block that runSlices forks begins with this header. The
// driver fills the operation's fields; runSlices fills the header.
struct SliceHeader {
    ParallelExecutor* executor;  // the executor the copies run on (null inline)
    int32_t i;                   // slice index
    int32_t n;                   // slice count
};

// True when an operation writing `rows` rows must run in the caller's thread:
// no executor, fewer rows than the threshold, or the calling thread is running
// a task of that same executor (an executor is driven by one thread at a time).
bool runsInline(ParallelExecutor* executor, int32_t rows);

// Number of slices a parallel run makes on the executor (its worker count).
int32_t sliceCount(ParallelExecutor* executor);

// Forks `count` copies of the block (blockSize bytes, header first), setting
// the header's i to 0..count-1 and n to count, then joins. When a fork fails,
// no later slice is forked, the tasks already forked are joined, and the
// result is the fork's code ORed with the join's. Otherwise the join's result.
int32_t forkSlices(ParallelExecutor* executor, TaskFunction task, SliceHeader* block, int32_t blockSize,
                   int32_t count);

// Forks `count` identical copies of a block that has no header (tasks that
// share one state record and claim their slices themselves), then joins; a
// failing fork is handled as in forkSlices.
int32_t forkCopies(ParallelExecutor* executor, TaskFunction task, const void* block, int32_t blockSize,
                   int32_t count);

// Runs the block's task over `rows` rows of the written image: inline as slice
// 0 of 1 (the task is called with the block itself, executor field null), or
// as sliceCount(executor) forked copies followed by a join.
int32_t runSlices(ParallelExecutor* executor, int32_t rows, TaskFunction task, SliceHeader* block,
                  int32_t blockSize);

// Slices of a claimed run: per thread that takes part, and at least this many
// rows in each.
inline constexpr int32_t kClaimedSlicesPerThread = 4;
inline constexpr int32_t kClaimedSliceMinRows = 32;
// Largest argument block a claimed run takes; larger ones run as runSlices.
inline constexpr int32_t kClaimedBlockMaxBytes = 192;

// The same run for a task whose rows depend on nothing but (rows of the
// written image, i, n) for any n, and that reads no row another slice writes:
// inline exactly as runSlices; otherwise the rows are cut into up to
// kClaimedSlicesPerThread slices per thread (none below kClaimedSliceMinRows
// rows), and sliceCount(executor) forked copies take the slices one after
// another from a shared counter, so that a thread that starts late or is held
// up leaves its share to the others. The same forks and joins as runSlices.
// When a fork fails, the copies already forked run their own slices of
// sliceCount(executor) as runSlices would (no later rows are written) and the
// result is the fork's code ORed with the join's; otherwise the join's result.
int32_t runClaimedSlices(ParallelExecutor* executor, int32_t rows, TaskFunction task, SliceHeader* block,
                         int32_t blockSize);

template <class Block>
inline int32_t runClaimedSlices(ParallelExecutor* executor, int32_t rows, TaskFunction task, Block* block) {
    static_assert(sizeof(Block) <= 0x7fffffff, "argument block too large");
    return runClaimedSlices(executor, rows, task, &block->header, static_cast<int32_t>(sizeof(Block)));
}

// Block: a standard-layout struct whose first member is `SliceHeader header`.
template <class Block>
inline int32_t runSlices(ParallelExecutor* executor, int32_t rows, TaskFunction task, Block* block) {
    static_assert(sizeof(Block) <= 0x7fffffff, "argument block too large");
    return runSlices(executor, rows, task, &block->header, static_cast<int32_t>(sizeof(Block)));
}

// Marks the calling thread as running a task of `executor` for the lifetime
// of the scope (scopes nest). A null executor (a slice run inline) marks
// nothing.
class TaskScope {
public:
    explicit TaskScope(ParallelExecutor* executor);
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

private:
    ParallelExecutor* executor_;
    int32_t slot_;
};

// The executor calls the frame makes. Tests replace them to make a chosen
// fork fail; the library always runs with the real executor.
struct ExecutorCalls {
    int32_t (*getNumberOfWorkers)(ParallelExecutor* executor);
    int32_t (*fork)(ParallelExecutor* executor, TaskFunction task, void* block, int32_t size);
    int32_t (*join)(ParallelExecutor* executor);
};
// Installs `calls` (null restores the real executor) and returns the previous set.
const ExecutorCalls* setExecutorCalls(const ExecutorCalls* calls);
// The set in force.
const ExecutorCalls* executorCalls();

}  // namespace hdrutil
}  // namespace zul_plix

#endif
