/*
 * Runs filter stages over a grid of blocks as tasks that release one another. init sizes the grid
 * and drops earlier stages, so addFilter must follow it; run then resets the status map and forks
 * one task for cell (1, 1). Each task reads its stage number from its cell's status byte, runs the
 * stage, and under the spin lock marks it finished and picks the cells that have become ready. It
 * forks those itself, and the run ends when no task is left.
 */
#include "denoise/block_filter.h"

#include <cstring>

#include "concurrent/parallel_executor.h"
#include "core/result.h"

namespace zul_plix {
namespace denoise {
namespace {

using zul_plix_result::kInvalidArgument;
using zul_plix_result::kInvalidState;
using zul_plix_result::kOutOfMemory;
using zul_plix_result::kUnsupported;
using zul_plix_result::orResult;

// Lies above any status a block can reach, 16 after eight stages, so a border cell passes each
// "finished" test and is never picked to run.
constexpr uint8_t kBorder = 255;

uint8_t& status(NRBlockFilter* bf, int32_t i, int32_t j) {
    return bf->statusMap[static_cast<ptrdiff_t>(j) * bf->columns + i];
}

void lock(NRBlockFilter* bf) {
    int32_t expected = 0;
    while (!__atomic_compare_exchange_n(&bf->lockWord, &expected, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        expected = 0;
}

void unlock(NRBlockFilter* bf) {
    int32_t expected = 1;
    while (!__atomic_compare_exchange_n(&bf->lockWord, &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        expected = 1;
}

void runStage(NRBlockFilter* bf, int32_t k, int32_t i, int32_t j) {
    const int32_t B = bf->blockSize;
    // Column 0 and row 0 are border, so cell 1 starts at the rectangle's edge. The far edge is
    // clipped: with x from 0 to 100 and B = 32, cell 4 covers 96 to 100.
    const int32_t bx0 = bf->rect[0] + (i - 1) * B, by0 = bf->rect[1] + (j - 1) * B;
    const int32_t bx1 = minInt(bf->rect[0] + i * B, bf->rect[2]);
    const int32_t by1 = minInt(bf->rect[1] + j * B, bf->rect[3]);
    if (bf->stages[k] != nullptr) bf->stages[k](bf->arguments[k], bx0, by0, bx1, by1);
}

int32_t runBlockTask(void* data) {
    NRBlockTask* task = static_cast<NRBlockTask*>(data);
    RunningTaskScope scope(task->filter->runExecutor);
    return zul_plix_NRBlockFilter_processBlock(task);
}

int32_t forkBlock(NRBlockFilter* bf, int32_t i, int32_t j) {
    // The record is a local, so fork must have copied its bytes or finished with it by the time it
    // returns.
    NRBlockTask task{i, j, bf};
    return zul_plix_ParallelExecutor_fork(bf->runExecutor, runBlockTask, &task, static_cast<int32_t>(sizeof(task)));
}

}  // namespace
}  // namespace denoise
}  // namespace zul_plix

using namespace zul_plix;
using namespace zul_plix::denoise;

extern "C" {

int32_t zul_plix_NRBlockFilter_getBufferSize(void) { return 0; }

int32_t zul_plix_construct_NRBlockFilter(NRBlockFilter* bf, Heap2* heap) {
    if (bf == nullptr) return kInvalidArgument;
    std::memset(bf, 0, sizeof(*bf));
    bf->heap = heap;
    return 0;
}

int32_t zul_plix_destruct_NRBlockFilter(NRBlockFilter* bf) {
    if (bf == nullptr) return kInvalidArgument;
    if (bf->statusMap != nullptr) zul_plix_Heap2_free(bf->heap, bf->statusMap);
    bf->statusMap = nullptr;
    return 0;
}

int32_t zul_plix_NRBlockFilter_init(NRBlockFilter* bf, int32_t* outRect, const int32_t* rect) {
    if (bf == nullptr || rect == nullptr) return kInvalidArgument;
    const int64_t w = static_cast<int64_t>(rect[2]) - rect[0];
    const int64_t h = static_cast<int64_t>(rect[3]) - rect[1];
    const int64_t longer = w > h ? w : h;
    // A longer side under 8 pixels gives no block size; an empty or negative
    // side gives no grid.
    if (longer < 8 || w < 1 || h < 1) return kInvalidArgument;
    // Rounds an eighth of the longer side up to a multiple of 32: 300 pixels give 37, then 64,
    // hence 5 blocks. A side never has more than 9 blocks, which keeps the map tiny.
    const int64_t B = ((longer / 8) + 31) & ~static_cast<int64_t>(31);
    const int64_t cx = (w + B - 1) / B, cy = (h + B - 1) / B;
    const int64_t nx = outRect != nullptr ? cx + 1 : cx + 2;
    const int64_t ny = outRect != nullptr ? cy + 1 : cy + 2;
    if (bf->statusMap != nullptr) zul_plix_Heap2_free(bf->heap, bf->statusMap);
    // Stays null if the allocation below fails, and run then answers kInvalidState.
    bf->statusMap = nullptr;
    std::memcpy(bf->rect, rect, sizeof(bf->rect));
    bf->blockSize = static_cast<int32_t>(B);
    bf->columns = static_cast<int32_t>(nx);
    bf->rows = static_cast<int32_t>(ny);
    if (outRect != nullptr) {
        outRect[0] = rect[0];
        outRect[1] = rect[1];
        // The last block column and row become border cells: a width of 100 with B = 32 has 4
        // columns, and outRect ends at 96.
        outRect[2] = static_cast<int32_t>(rect[0] + B * (cx - 1));
        outRect[3] = static_cast<int32_t>(rect[1] + B * (cy - 1));
    }
    bf->stageCount = 0;
    bf->statusMap = static_cast<uint8_t*>(zul_plix_Heap2_malloc(bf->heap, static_cast<int32_t>(nx * ny)));
    return bf->statusMap == nullptr ? kOutOfMemory : 0;
}

int32_t zul_plix_NRBlockFilter_addFilter(NRBlockFilter* bf, DeNoisePassFn fn, const void* arg) {
    if (bf == nullptr) return kInvalidArgument;
    if (bf->stageCount >= kNRBlockFilterMaxStages) return kUnsupported;
    bf->stages[bf->stageCount] = fn;
    bf->arguments[bf->stageCount] = arg;
    ++bf->stageCount;
    return 0;
}

int32_t zul_plix_NRBlockFilter_run(NRBlockFilter* bf) {
    if (bf == nullptr) return kInvalidArgument;
    if (bf->statusMap == nullptr) return kInvalidState;
    const int32_t nx = bf->columns, ny = bf->rows;
    std::memset(bf->statusMap, 0, static_cast<size_t>(nx) * static_cast<size_t>(ny));
    for (int32_t i = 0; i < nx; ++i) status(bf, i, 0) = status(bf, i, ny - 1) = kBorder;
    for (int32_t j = 0; j < ny; ++j) status(bf, 0, j) = status(bf, nx - 1, j) = kBorder;
    __atomic_store_n(&bf->lockWord, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&bf->forkResult, 0, __ATOMIC_SEQ_CST);
    if (bf->stageCount == 0) return 0;
    if (nx - 2 < 2 || ny - 2 < 2) {
        // A single interior column or row leaves the wavefront without a
        // trigger for some cells: sweep the stages one after the other here.
        for (int32_t k = 0; k < bf->stageCount; ++k)
            for (int32_t j = 1; j <= ny - 2; ++j)
                for (int32_t i = 1; i <= nx - 2; ++i) {
                    runStage(bf, k, i, j);
                    status(bf, i, j) = static_cast<uint8_t>(2 * k + 2);
                }
        return 0;
    }
    // Called from a task of its own executor, the run cannot join there: the
    // blocks then run in this thread.
    ParallelExecutor* pe = bf->executor;
    if (runsTaskOf(pe)) pe = nullptr;
    bf->runExecutor = pe;
    // Status 1 means stage 0 is scheduled; it must be set before the fork because the task derives
    // its stage from it.
    status(bf, 1, 1) = 1;
    int32_t r = forkBlock(bf, 1, 1);
    r = orResult(r, zul_plix_ParallelExecutor_join(pe));
    // Read after the join, when no block task can add another code.
    return orResult(r, __atomic_load_n(&bf->forkResult, __ATOMIC_SEQ_CST));
}

int32_t zul_plix_NRBlockFilter_processBlock(NRBlockTask* task) {
    NRBlockFilter* bf = task->filter;
    const int32_t i = task->i, j = task->j;
    // A scheduled cell holds 2k + 1, so 5 means stage 2.
    const int32_t k = status(bf, i, j) >> 1;
    runStage(bf, k, i, j);

    // Decide under the lock which dependents this finish releases; fork them
    // after releasing it (an inline run executes them at once).
    int32_t next[3][2];
    int32_t count = 0;
    lock(bf);
    ++status(bf, i, j);
    const int32_t f = 2 * k + 2;
    // Releases the upper-left cell for stage k + 1 if its left and upper-right neighbours have
    // finished that stage. Once (2, 2) finishes stage 0, f is 2, (1, 1) holds 2 and its neighbours
    // are border, so it moves to 3, stage 1. The first test also rejects a border cell before the
    // indices i - 2 and j - 2 could leave the map.
    if (k + 1 < bf->stageCount && status(bf, i - 1, j - 1) <= f && status(bf, i - 2, j - 1) > f + 1 &&
        status(bf, i, j - 2) > f + 1) {
        ++status(bf, i - 1, j - 1);
        next[count][0] = i - 1, next[count][1] = j - 1, ++count;
    }
    // Releases the right-hand cell for the same stage k. With k = 1, f is 4: its upper-right
    // neighbour needs at least 4 and its lower-right one at least 2. The last of a cell's
    // predecessors to finish finds the others done, and the lock lets only one task see that.
    if (i < bf->columns - 2 && status(bf, i + 2, j - 1) >= f && status(bf, i + 2, j + 1) >= f - 2) {
        ++status(bf, i + 1, j);
        next[count][0] = i + 1, next[count][1] = j, ++count;
    }
    if (i > 1 && j < bf->rows - 2 && status(bf, i - 2, j + 1) >= f && status(bf, i, j + 2) >= f - 2) {
        ++status(bf, i - 1, j + 1);
        next[count][0] = i - 1, next[count][1] = j + 1, ++count;
    }
    unlock(bf);
    for (int32_t n = 0; n < count; ++n) {
        int32_t r = forkBlock(bf, next[n][0], next[n][1]);
        // The task itself returns 0, so this field is the way a failed fork reaches the result of
        // run.
        if (r != 0) __atomic_fetch_or(&bf->forkResult, r, __ATOMIC_SEQ_CST);
    }
    return 0;
}

}  // extern "C"
