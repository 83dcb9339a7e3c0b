// Ghost replacement from the frame first in exposure order, whose 16-bit
// precision lives in the frame plus the noise-reduction residual image: the
// source is copied, brought to the target's brightness through a 64 Ki-entry
// luma table (indexed by 256·Y + residual) and a 256-entry chroma gain table
// (indexed by the rounded mean of the corrected lumas of the chroma group),
// and blended into the target under the enlarged source mask.
#ifndef ZUL_PLIX_ENGINE_GHOST_INLINE_H
#define ZUL_PLIX_ENGINE_GHOST_INLINE_H

#include <cstdint>

#include "engine/engine.h"
#include "image/image.h"

namespace zul_plix {

// Y16[v] for v = 0..65535 from the luma pair (a, b): the curve
// a·255·(v/65535)^b, with a < 1 fading into v/257 between v = 200 and 259;
// nearest, ties to even, clamped to 0..255. Binary64 with the library's exp2
// and log2.
void ghostToneTable(double a, double b, uint8_t* y16);
// The same table with its entries split into one run per worker of the
// executor (inline with a null executor); the fork and join result.
int32_t ghostToneTableOn(ParallelExecutor* executor, double a, double b, uint8_t* y16);
// G[m] = (Y16[257 m]·128) / (m·32768) in single precision; G[0] = 0.
void ghostChromaGains(const uint8_t* y16, float* g);
// Corrects S in place through the tables, with the residual at each sample
// (null: a residual of 0). The residual must have S's size and format.
void ghostCorrectFrame(Image* s, const Image* residual, const uint8_t* y16, const float* g);
// The same correction with the rows (chroma rows with their luma rows where
// the frame has planes) split into one run per worker of the executor; each
// run writes only its own rows, so the bytes do not depend on the split. The
// fork and join result.
int32_t ghostCorrectFrameOn(ParallelExecutor* executor, Image* s, const Image* residual, const uint8_t* y16,
                            const float* g);

// The whole replacement of target by source under mask (w' x h', enlarged by
// the engine's shrink factor), with the luma pair (a, b). The result of every
// part ORed: 0x80000004 when the arena is exhausted (the pair is skipped).
int32_t ghostReplaceInline(Quendra* engine, Image* target, const Image* source, const Image* mask, double a,
                           double b);

}  // namespace zul_plix

#endif
