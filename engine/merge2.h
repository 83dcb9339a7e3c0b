// The two-frame merge step: one more exposure is blended into the running
// result through a mask built from luma. With fine merging the mask comes
// from the edge-aware pyramid and the final blend writes the pixels; without
// it the mask is blurred at the blend block resolution and the blend kernel
// of the frame's layout writes them. The last merge of a burst also prepares
// the colour-correction tables of the blend kernels.
#ifndef ZUL_PLIX_ENGINE_MERGE2_H
#define ZUL_PLIX_ENGINE_MERGE2_H

#include <cstdint>

#include "engine/engine.h"

namespace zul_plix {

// Fills the luma table (tables[0..255]) and the chroma table
// (tables[256..511]) from the colour-correction parameters oY, gY, eY, oC,
// gC, eC. The entries may lie outside 0..255.
void fillCorrectionTables(int32_t* tables, const int32_t* parameters);

// True when all six colour-correction parameters have their neutral values.
bool correctionIsNeutral(const int32_t* parameters);

}  // namespace zul_plix

extern "C" {
// Pushes the step: dst receives the merge of first (the reference or the
// running result) and second (the frame being added); last is 1 for the last
// merge of the burst; k is the exposure position of the added frame.
// 0 or 0x80000004.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_merge2(zul_plix::Quendra* engine, zul_plix::Image* dst,
                                                  zul_plix::Image* first, zul_plix::Image* second, int32_t last,
                                                  int32_t k);
// The step function (the engine calls it with the pushed argument block).
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_merge2_run(zul_plix::Quendra* engine, void* args);
// table[i] follows the ramp through (x1, y1) and (x2, y2): the y of the lower
// x up to it, the y of the higher x from it, linear (rounded) in between,
// clamped to 0..255. 0, or 0x80000001 for a null table.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_makeRampTable(uint8_t* table, int32_t x1, int32_t y1, int32_t x2,
                                                      int32_t y2);
}

#endif
