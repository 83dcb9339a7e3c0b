// The ghost-removal step. For each pair of neighbouring frames in exposure
// order it estimates their colour relation and accumulates a multi-scale luma
// difference map; it turns the map into a two-valued ghost mask (regions
// whose peak reaches 40), gives up when the ghost area exceeds the ghost rate
// threshold, smooths the mask, splits it between the frames, and for every
// ordered pair of frames replaces the target's pixels under the source's mask
// by the source's pixels brought to the target's brightness: inline when the
// source is the first frame in exposure order, else through the ghost-removal
// kernel of the frames' layout.
//
// Exposure position p (0 = darkest) names the frame images[order[p]].
// Colour relations are binary64 throughout (the relation's own type), with
// the library's exp2, log2 and power functions.
#ifndef ZUL_PLIX_ENGINE_GHOST_STEP_H
#define ZUL_PLIX_ENGINE_GHOST_STEP_H

#include <cstdint>

#include "engine/engine.h"
#include "hdrutil/cparam.h"
#include "image/image.h"

namespace zul_plix {

inline constexpr int32_t kGhostPyramidLevels = 8;

// Saved states of the step.
enum : uint32_t {
    kGhostSetUp = 0,
    kGhostFirstPair = 100,
    kGhostShrink = 110,
    kGhostEstimate = 120,
    kGhostPyramid = 130,
    kGhostLevels = 140,
    kGhostCoarseToFine = 150,
    kGhostAccumulate = 160,
    kGhostNextPair = 180,
    kGhostMask = 190,
    kGhostSmooth = 200,
    kGhostWorkImages = 210,
    kGhostSplit = 220,
    kGhostReplace = 230,
    kGhostKernelDone = 240,
    kGhostNextReplace = 250,
    kGhostRelease = 990,
};

// Local block of the step.
struct RemoveGhostLocal {
    Image mask0;  // accumulated ghost map, later the unassigned ghost mask
    Image luma[kMaxImages];
    Image pyramid[kGhostPyramidLevels][2];  // (A_k, B_k)
    Image* current;
    Image* previous;
    Image* sourceMask;
    Image* remainingMask;
    HDRUtilCParam cparam[kMaxImages];  // cparam[p] maps position p onto p - 1
    uint8_t* tones;                    // table A, then table B
    int32_t levels;
    int32_t p;
    int32_t q;
    int32_t result;  // failures of the inline replacements, ORed
};

}  // namespace zul_plix

extern "C" {
// Pushes the step (no argument block of its own). 0 or 0x80000004.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_VM_removeGhost(zul_plix::Quendra* engine);
// The step function.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_removeGhostStep(zul_plix::Quendra* engine, void* args);
}

namespace zul_plix {
// The ghost difference table of threshold t and Q15 gain g: 0 up to t, then
// min(255, t + ((16384 + (d - t)·g) >> 15)).
void ghostDiffTable(int32_t t, int32_t g, uint8_t* table);
// Box-blur radius of smoothing pass 0..3 of a mask whose shorter side is side.
int32_t ghostSmoothRadius(int32_t side, int32_t pass);
// Whether c ghost pixels of a w x h mask stay within rate percent.
bool ghostAreaAccepted(int64_t c, int32_t w, int32_t h, int32_t rate);
// Turns the accumulated map into 0/255 by the 4-connected components of its
// pixels of at least 4: 255 where the component's maximum reaches 40; *count
// receives the number of 255 pixels. 0 or 0x80000004.
int32_t ghostTwoValuedMask(Heap2* heap, Image* mask, int64_t* count);
// The same with the rows turned into 0/255 in parts over the executor once
// the components are labelled; the fork and join result is ORed in.
int32_t ghostTwoValuedMaskOn(ParallelExecutor* executor, Heap2* heap, Image* mask, int64_t* count);
}  // namespace zul_plix

#endif
