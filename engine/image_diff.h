// The image difference step: a map of two 8-bit luma images of one scene that
// is high where both show strong local gradients of opposite direction, so
// that a pure change of brightness does not count. On a pyramid of both
// images (down to a shorter side of 20), every pixel counts, over its 5 x 5
// window, the strong gradients of each image and the pairs of opposite sign;
// the levels are merged coarse to fine weighted by how much structure each
// sees, and the result is scaled by the engine's ghost gain and blurred.
//
// It is a resumable step: the comparison of each level is a parallel state
// shared by the engine threads, everything else runs serially.
//
// The gain is the engine's ghost gain (Q15) and must be at most 32767: the
// strength levels 0 to 4 work, while level 5 (32768) and the default level 6
// (37641) make the step fail with 0x80000002 when it writes its output.
#ifndef ZUL_PLIX_ENGINE_IMAGE_DIFF_H
#define ZUL_PLIX_ENGINE_IMAGE_DIFF_H

#include <cstdint>

#include "engine/engine.h"

namespace zul_plix {

// The step's local frame.
struct ImageDiffLocal {
    Image accScore;     // INT32 W x H: the merged result of the levels done so far
    Image accWeight;
    Image levelScore;   // INT32 of the current level's size
    Image levelWeight;
    int32_t level;       // the level being compared, coarsest first
    int32_t levelCount;  // levels with a shorter side of at least 20
    Image* pyramid;      // levelCount images of a, then levelCount of b
    int32_t result;      // release failures, returned when the step ends
};

}  // namespace zul_plix

extern "C" {
// Pushes the step that writes the difference map of a and b into output.
// a and b are UINT8 images of one size with a shorter side of at least 20;
// output must have their size and format (it is written as UINT8 W x H).
// 0; 0x80000001 for a missing image or images that do not agree in size or
// format, or a shorter side below 20; 0x80000004 when the arena is
// exhausted. The images must stay valid until the step has ended.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_image_diff(zul_plix::Quendra* engine, zul_plix::Image* output,
                                                      zul_plix::Image* a, zul_plix::Image* b);
// The step function: 0 (or the step's error) after each slice of work;
// 0x80000001 without an argument block, 0x80000004 without room for its
// working images, 0x80000002 for a gain above 32767.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_imageDiffStep(zul_plix::Quendra* engine, void* args);
// dst(x, y) = (the sum of the 2 x 2 block of src at (2x, 2y)) >> 2 over the
// whole of dst (UINT8 images, through their pitches). 0; 0x80000001 for a
// missing image or plane or a src smaller than twice dst.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_shrinkRows2x2(zul_plix::Image* dst, const zul_plix::Image* src);
}

#endif
