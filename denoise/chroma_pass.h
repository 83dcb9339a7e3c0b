// The planes of the chroma pass of the planar and semi-planar layouts, and
// its generic body. In every layout chroma pair j covers luma columns 2j and
// 2j + 1; the semi-planar layouts keep the two bytes of a pair side by side
// in plane 1, the planar layout one byte of each in planes 1 and 2. The two
// components are treated alike, so the YUV and YVU orders share one pass.
#ifndef ZUL_PLIX_DENOISE_CHROMA_PASS_H
#define ZUL_PLIX_DENOISE_CHROMA_PASS_H

#include <cstdint>

#include "denoise/denoise.h"
#include "denoise/row_wave.h"

namespace zul_plix {
namespace denoise {

// One chroma component: its frame plane and residual plane (each with its
// pitch), the byte distance between pairs and the byte of the component in a
// pair, and the seam slots of its two planes.
struct ChromaComponent {
    uint8_t* frame;
    int32_t framePitch;
    uint8_t* res;
    int32_t resPitch;
    int32_t stride;
    int32_t offset;
    int32_t frameSlot;
    int32_t resSlot;
};

struct ChromaLayout {
    ChromaComponent comp[2];
    bool halfRows;   // 4:2:0: one chroma row per two luma rows
    int32_t pairs;   // pairs per chroma row: width / 2
    int32_t rows;    // chroma rows of the planes
    uint8_t* luma;
    int32_t lumaPitch;
    int32_t lumaWidth;
};

// The planes of the frame and scratch image of the context. Seam slots:
// semi-planar 0 frame plane 1, 1 scratch plane 1; planar 0 and 1 for U,
// 2 and 3 for V.
ChromaLayout chromaLayout(const DeNoiseChromaContext* ctx, bool halfRows, bool planar);

// The interior pass on a rectangle in luma coordinates; the other half's rows
// of the seam window from the seam copy (null: every row from the frame);
// with a turn, only the turn's row.
void chromaInterior(const DeNoiseChromaContext* ctx, const DeNoiseSeam* seam, const ChromaLayout& d, int32_t x0,
                    int32_t y0, int32_t x1, int32_t y1, const RowTurn* turn = nullptr);

}  // namespace denoise
}  // namespace zul_plix

#endif
