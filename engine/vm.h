// How a resumable step is written: pushing a frame with its argument block,
// finding the local frame, finishing and popping, and the strip protocol by
// which all engine threads share the parts of a parallel state.
//
// Every step runs with the engine lock held (taken by the runner). A step
// either does the work of its state, stores the next state and returns 0, or
// falls through into the next state in the same call. As soon as a state
// holds resources it sets the frame's clean-up state; the engine's clean-up
// runs that state once if the merge is abandoned.
#ifndef ZUL_PLIX_ENGINE_VM_H
#define ZUL_PLIX_ENGINE_VM_H

#include <cstdint>

#include "engine/engine.h"

extern "C" {
// Allocates an argument block of argsSize bytes (a copy of args; none when
// argsSize is 0) and a frame, and makes the frame the top of the stack with
// saved state 0.
// Returns 0 or 0x80000004.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_pushStep(zul_plix::Quendra* engine, zul_plix_Quendra_StepFunc step,
                                                 const void* args, int32_t argsSize);
// Finishes the top step: frees its argument block and local frame, pops and
// frees the frame. Returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_finishStep(zul_plix::Quendra* engine);
}

namespace zul_plix {

// The local frame of the top step, allocated (cleared) on the first call.
// Null when the arena is exhausted (the step then returns 0x80000004).
void* stepLocal(Quendra* engine, int32_t size);

template <class Local>
Local* stepLocal(Quendra* engine) {
    return static_cast<Local*>(stepLocal(engine, static_cast<int32_t>(sizeof(Local))));
}

// Rows [begin, end) of part i of n over r rows: parts are contiguous and
// together cover 0 to r.
inline int32_t partBegin(int32_t i, int32_t n, int32_t r) {
    return static_cast<int32_t>((static_cast<int64_t>(i) * r + n / 2) / n);
}

// Enters a parallel state from a serial one: resets the part counters,
// clears the safe point and stores the parallel state as the saved state.
void enterParallel(Quendra* engine, uint32_t parallelState);

// Processes a part of one piece of work: returns 0 or an error code.
typedef int32_t (*PartFunc)(Quendra* engine, void* context, int32_t part, int32_t parts);

// One call in a parallel state. Returns:
//   0 with *finished = false: the caller returns 0 (a part was done, or the
//     thread waited);
//   0 with *finished = true: every part is counted, waiters are woken and the
//     safe point is set; the caller moves on to its next serial state in the
//     same call;
//   an error: a part failed and no thread is inside a part any more; the
//     caller returns it so that the runner cleans up the stack.
int32_t runParallel(Quendra* engine, PartFunc fn, void* context, bool* finished);

}  // namespace zul_plix

#endif
