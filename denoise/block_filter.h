// Block-grid scheduler: runs a chain of up to eight filter stages over a
// rectangle cut into square blocks, on the workers of a parallel executor,
// without a barrier between stages. A block runs stage k once its left and
// upper-right neighbours have finished stage k and its lower-right neighbour
// has finished stage k - 1 (border cells count as finished), so the stages
// sweep the rectangle as diagonal wavefronts from the top-left corner.
//
// Calling order: construct, init, set `executor`, addFilter once per stage,
// run (any number of times), destruct.
#ifndef ZUL_PLIX_DENOISE_BLOCK_FILTER_H
#define ZUL_PLIX_DENOISE_BLOCK_FILTER_H

#include <cstdint>

#include "core/heap2.h"
#include "core/prefix.h"
#include "denoise/denoise.h"

namespace zul_plix {

struct ParallelExecutor;

inline constexpr int32_t kNRBlockFilterMaxStages = 8;

struct NRBlockFilter {
    DeNoisePassFn stages[kNRBlockFilterMaxStages];  // stage k: fn(argument, x0, y0, x1, y1) on one block
    const void* arguments[kNRBlockFilterMaxStages];
    int32_t stageCount;
    int32_t rect[4];     // x0, y0, x1, y1 of the area to filter
    int32_t blockSize;   // B, a multiple of 32
    int32_t columns;     // nx, grid columns including one border column on each side
    int32_t rows;        // ny, grid rows including one border row on each side
    uint8_t* statusMap;  // nx * ny bytes, row-major: 255 border; 2k + 1 stage k scheduled; 2k + 2 finished
    volatile int32_t lockWord;  // spin lock over the status map: 0 free, 1 held
    ParallelExecutor* executor;
    Heap2* heap;
    int32_t forkResult;              // OR of the codes of failed forks during a run
    ParallelExecutor* runExecutor;   // executor of the current run (null: inline)
};

// Task of one block.
struct NRBlockTask {
    int32_t i;
    int32_t j;
    NRBlockFilter* filter;
};

}  // namespace zul_plix

extern "C" {
// 0: the scheduler's only arena memory is its status map.
ZUL_PLIX_EXPORT int32_t zul_plix_NRBlockFilter_getBufferSize(void);
// Clears every field and keeps the arena; 0 (0x80000001 for a null record).
ZUL_PLIX_EXPORT int32_t zul_plix_construct_NRBlockFilter(zul_plix::NRBlockFilter* bf, zul_plix::Heap2* heap);
// Returns the status map to the arena; 0.
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_NRBlockFilter(zul_plix::NRBlockFilter* bf);
// Sets the rectangle ({x0, y0, x1, y1}), the block size and the grid,
// allocates the status map and drops the stages. With outRect the outermost
// blocks are border cells and outRect receives the part that the interior
// cells cover. 0; 0x80000001 for a null record or rectangle, or a rectangle
// with an empty side or whose longer side is under 8 pixels; 0x80000004 when the arena is exhausted (no map then).
ZUL_PLIX_EXPORT int32_t zul_plix_NRBlockFilter_init(zul_plix::NRBlockFilter* bf, int32_t* outRect,
                                                   const int32_t* rect);
// Appends a stage; 0x80000010 when eight are present (nothing changed).
ZUL_PLIX_EXPORT int32_t zul_plix_NRBlockFilter_addFilter(zul_plix::NRBlockFilter* bf, DeNoisePassFn fn,
                                                        const void* arg);
// Runs every stage over every block and returns once every block task has
// finished: 0, 0x80000002 without a map, or the codes of failed forks and of
// the join (the cells already started finish first). Stage results are not
// collected. A grid of a single interior column or row runs its stages one
// after the other in the calling thread.
ZUL_PLIX_EXPORT int32_t zul_plix_NRBlockFilter_run(zul_plix::NRBlockFilter* bf);
// One block task (runs the cell's current stage and schedules its dependents).
ZUL_PLIX_EXPORT int32_t zul_plix_NRBlockFilter_processBlock(zul_plix::NRBlockTask* task);
}

#endif
