// The border procedure of the chroma smoothing, shared by the planar,
// semi-planar and interleaved layouts: the layout's interior chroma pass on
// four strips and four corners with patterns that point into the frame, then
// a small fixed mean over the outermost ring of chroma samples.
#ifndef ZUL_PLIX_DENOISE_CHROMA_BORDER_H
#define ZUL_PLIX_DENOISE_CHROMA_BORDER_H

#include <cstdint>

#include "denoise/denoise.h"
#include "image/image.h"

namespace zul_plix {
namespace denoise {

typedef int32_t (*ChromaInteriorFn)(const DeNoiseChromaContext* ctx, int32_t x0, int32_t y0, int32_t x1,
                                    int32_t y1);

// Strips and corners, in order: top, bottom, left, right strip with the four
// edge patterns, then the top-left, top-right, bottom-left and bottom-right
// corners with the top and bottom patterns whose dx are made non-negative
// (left) or non-positive (right). The constants 20 and 2 are fixed; the
// interior pass works on a copy of the context (the caller's keeps its
// pattern).
void chromaBorderAreas(const DeNoiseChromaContext* ctx, ChromaInteriorFn interior);
// The same as stages of two areas each (top and bottom, left and right, the
// top corners, the bottom corners): the two areas of a stage may run at once
// when they lie apart (otherwise piece 0 does both in order and piece 1
// nothing), after every piece of the stage before.
inline constexpr int32_t kChromaAreaStages = 4;
void chromaBorderAreaPiece(const DeNoiseChromaContext* ctx, ChromaInteriorFn interior, int32_t stage, int32_t piece);

// The outer ring of one chroma component, in place: row 0, row L and pairs 0
// and P - 1 of every row, each sample averaged with its ring and inner
// neighbours in a fixed order (later samples see the new earlier ones).
// at(r, j) is the byte of pair j in chroma row r. Needs P >= 2 and L >= 1.
template <class At>
void smoothChromaRing(At at, int32_t pairs, int32_t lastRow) {
    const int32_t P = pairs, L = lastRow;
    auto set = [&](int32_t r, int32_t j, int32_t sum) { at(r, j) = static_cast<uint8_t>((sum + 2) >> 2); };
    set(0, 0, 2 * at(0, 0) + at(0, 1) + at(1, 0));
    set(L, 0, 2 * at(L, 0) + at(L, 1) + at(L - 1, 0));
    for (int32_t j = 1; j <= P - 2; ++j) {
        set(0, j, at(0, j - 1) + at(0, j) + at(0, j + 1) + at(1, j));
        set(L, j, at(L, j - 1) + at(L, j) + at(L, j + 1) + at(L - 1, j));
    }
    set(0, P - 1, at(0, P - 2) + 2 * at(0, P - 1) + at(1, P - 1));
    set(L, P - 1, at(L, P - 2) + 2 * at(L, P - 1) + at(L - 1, P - 1));
    for (int32_t r = 1; r <= L - 1; ++r) {
        set(r, 0, at(r - 1, 0) + at(r, 0) + at(r, 1) + at(r + 1, 0));
        set(r, P - 1, at(r - 1, P - 1) + at(r, P - 1) + at(r, P - 2) + at(r + 1, P - 1));
    }
}

}  // namespace denoise
}  // namespace zul_plix

#endif
