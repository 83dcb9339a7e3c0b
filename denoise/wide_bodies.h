// Wide bodies of the noise filter's heaviest passes, 32 byte lanes (AVX2) at a
// time, for the x86-64 processors that have them (core/simd.h chooses). They
// give the bytes of the group bodies they stand for; a pass takes them only
// where its caller's tables have the shape they need, and otherwise keeps its
// 8-lane or portable body.
#ifndef ZUL_PLIX_DENOISE_WIDE_BODIES_H
#define ZUL_PLIX_DENOISE_WIDE_BODIES_H

#include <cstdint>

#include "core/simd.h"
#include "denoise/denoise.h"
#include "denoise/row_wave.h"

namespace zul_plix {
namespace denoise {

// Lookup tables of the three-row luma pass's wide body, made from the
// context's tables: the weight of a distance d is weights[min(d, 15)], and
// the reciprocal of a weight sum w is 128 * reciprocalHigh[w] + reciprocalLow[w].
struct K3WideTables {
    alignas(32) uint8_t weight[32];      // weights[0..15], twice
    alignas(32) uint8_t recLow[2][32];   // low bytes of the reciprocals of w = 0..15 and 16..31, twice each
    alignas(32) uint8_t recHigh[2][32];  // their high bytes
};

// Whether the context's tables let the wide body give the group bytes: every
// weight from 0 to 3 and the same for every distance from 15 on, and
// reciprocal(w) * w at most 32768 for every weight sum a group can reach.
// Fills the tables when they do.
bool k3WideTables(const DeNoiseLumaContext* ctx, K3WideTables* t);

// One row of the three-row pass with residuals: the frame and residual rows
// y - 3 .. y + 2 as the pass reads them, the row it writes, and the bytes of
// every row (the frame's width).
struct K3WideRow {
    const uint8_t* y[6];
    const uint8_t* r[6];
    uint8_t* yOut;
    uint8_t* rOut;
    int32_t width;
};

// Does the row's groups from x in runs of 32 pixels (four groups) while 32
// pixels remain before x1, then the one to three whole groups left before x1
// where the rows hold 36 bytes from x, in step with the turn; returns the
// first pixel it left. Defined only where the build targets x86-64.
int32_t k3WideRow(const K3WideRow& row, const K3WideTables& t, int32_t x, int32_t x1, const RowTurn* turn);

// One row of a chroma pass over a semi-planar chroma plane (the two
// components of a pair side by side), as the pass reads it: the chroma rows
// of frame and residual bytes ([0] the row written, [1] above, [2] below,
// [3 + i] the row of distant sample i + 1), the luma rows of the centre and of
// the distant samples with their column offsets, the rows written, the
// reciprocals of the counts 5 to 12 (as 16-bit words) and the tolerances.
struct ChromaWideRow {
    const uint8_t* frame[10];
    const uint8_t* res[10];
    const uint8_t* luma[8];
    int32_t dx[8];
    uint8_t* frameOut;
    uint8_t* resOut;
    alignas(16) uint16_t reciprocal[8];
    int16_t tolChroma;  // 0 to 256
    int16_t tolLuma;
    // The distant samples (1 to 7) whose rows lie farthest down (the rows the
    // pass reads first) and farthest up (rows other threads of a wavefront
    // wrote last), fetched ahead.
    int32_t deepest;
    int32_t highest;
};

// The groups of pairs from j while j <= last, in step with the turn, every
// sample they read inside the rows without clamping; returns the first pair
// it left. Defined only where the build targets x86-64.
int32_t chromaWideRun(const ChromaWideRow& row, int32_t j, int32_t last, const RowTurn* turn);

}  // namespace denoise
}  // namespace zul_plix

#endif
