// How the tracker's operations spread work over the parallel executor: a
// fixed number of tasks, each over its own rows or points, forked and joined
// before the operation returns. An operation called from a task of the same
// executor (the executor is driven by one thread at a time) runs its parts in
// the calling thread instead, in the same order, with the same results.
#ifndef ZUL_PLIX_MOTION_DREVANTA_PARALLEL_H
#define ZUL_PLIX_MOTION_DREVANTA_PARALLEL_H

#include <cstdint>

#include "core/result.h"
#include "hdrutil/pixel_op.h"

namespace zul_plix {
namespace drevanta {

// True when the parts must run in the calling thread: no executor, or the
// calling thread is itself running a task of this executor.
inline bool mustRunInline(ParallelExecutor* executor) {
    return executor == nullptr || hdrutil::runsInline(executor, INT32_MAX);
}

// Block of a forked part: the executor it runs on first, then the part's own
// fields. The trampoline marks the thread as running a task of the executor.
struct PartHeader {
    ParallelExecutor* executor;
    int32_t (*body)(void* block);
};

inline int32_t partTrampoline(void* block) {
    PartHeader* header = static_cast<PartHeader*>(block);
    hdrutil::TaskScope scope(header->executor);
    return header->body(block);
}

// Forks every block of blocks[0..count-1] (each blockSize bytes, PartHeader
// first), then joins. A failing fork stops further forks; the forked ones are
// joined and the result is the OR of the fork and join results.
template <class Block>
inline int32_t forkParts(ParallelExecutor* executor, Block* blocks, int32_t count) {
    static_assert(sizeof(Block) <= 0x7fffffff, "part block too large");
    const hdrutil::ExecutorCalls* calls = hdrutil::executorCalls();
    int32_t result = 0;
    for (int32_t k = 0; k < count; ++k) {
        blocks[k].header.executor = executor;
        const int32_t r = calls->fork(executor, partTrampoline, &blocks[k], static_cast<int32_t>(sizeof(Block)));
        result = zul_plix_result::orResult(result, r);
        if (r != 0) break;
    }
    return zul_plix_result::orResult(result, calls->join(executor));
}

// Runs the parts in the calling thread, in index order; the OR of their results.
template <class Block>
inline int32_t runPartsInline(Block* blocks, int32_t count) {
    int32_t result = 0;
    for (int32_t k = 0; k < count; ++k) {
        blocks[k].header.executor = nullptr;
        result = zul_plix_result::orResult(result, blocks[k].header.body(&blocks[k]));
    }
    return result;
}

}  // namespace drevanta
}  // namespace zul_plix

#endif
