// The passes of the noise filter, per layout family. An interior pass filters
// columns x0 to x1 - 1 of rows y0 to y1 - 1 of its context's frame, in place;
// a border pass treats the frame outside the context's inner rectangle. The
// pipeline guarantees the margins: every position a pass reads lies inside the
// frame.
#ifndef ZUL_PLIX_DENOISE_PASSES_H
#define ZUL_PLIX_DENOISE_PASSES_H

#include <cstdint>

#include "core/prefix.h"
#include "denoise/denoise.h"
#include "denoise/row_wave.h"

extern "C" {

// Luma plane layouts (24 to 28). Interior: rows reach 5 up, 4 down and 5
// columns to either side (wide pass). Always 0.
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYPacked_processRemoveSpikeNoise(const zul_plix::DeNoiseLumaContext* ctx,
                                                                        int32_t x0, int32_t y0, int32_t x1,
                                                                        int32_t y1);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYPacked_processK3(const zul_plix::DeNoiseLumaContext* ctx, int32_t x0,
                                                          int32_t y0, int32_t x1, int32_t y1);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYPacked_processK5(const zul_plix::DeNoiseLumaContext* ctx, int32_t x0,
                                                          int32_t y0, int32_t x1, int32_t y1);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYPacked_processPaddingRemoveSpikeNoise(
    const zul_plix::DeNoiseLumaContext* ctx);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYPacked_processPaddingK3(const zul_plix::DeNoiseLumaContext* ctx);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYPacked_processPaddingK5(const zul_plix::DeNoiseLumaContext* ctx);

// Chroma of the planar and semi-planar layouts, rectangles in luma
// coordinates: luma rows y0 & ~1 to (y1 & ~1) - 1 and the chroma pairs whose
// left luma column lies from x0 & ~1 to (x1 & ~1) - 1. Always 0.
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYcc420Sp_process(const zul_plix::DeNoiseChromaContext* ctx, int32_t x0,
                                                         int32_t y0, int32_t x1, int32_t y1);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYcc420P_process(const zul_plix::DeNoiseChromaContext* ctx, int32_t x0,
                                                        int32_t y0, int32_t x1, int32_t y1);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYcc422Sp_process(const zul_plix::DeNoiseChromaContext* ctx, int32_t x0,
                                                         int32_t y0, int32_t x1, int32_t y1);
// Border chroma: strips and corners with one-sided patterns, then the outer
// ring of chroma samples. The frame is at least 40 pixels wide and high.
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYcc420Sp_processPadding(const zul_plix::DeNoiseChromaContext* ctx);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYcc420P_processPadding(const zul_plix::DeNoiseChromaContext* ctx);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYcc422Sp_processPadding(const zul_plix::DeNoiseChromaContext* ctx);

// Interleaved 4:2:2 layouts (15, 16, 19, 20): 8-bit passes, no residuals.
// Any other format: 0x80000001, nothing changed.
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYuv422I_processRemoveSpikeNoise(const zul_plix::DeNoiseLumaContext* ctx,
                                                                        int32_t x0, int32_t y0, int32_t x1,
                                                                        int32_t y1);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYuv422I_processK3(const zul_plix::DeNoiseLumaContext* ctx, int32_t x0,
                                                          int32_t y0, int32_t x1, int32_t y1);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYuv422I_processK5(const zul_plix::DeNoiseLumaContext* ctx, int32_t x0,
                                                          int32_t y0, int32_t x1, int32_t y1);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYuv422I_process(const zul_plix::DeNoiseChromaContext* ctx, int32_t x0,
                                                        int32_t y0, int32_t x1, int32_t y1);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYuv422I_processPaddingRemoveSpikeNoise(
    const zul_plix::DeNoiseLumaContext* ctx);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYuv422I_processPaddingK3(const zul_plix::DeNoiseLumaContext* ctx);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYuv422I_processPaddingK5(const zul_plix::DeNoiseLumaContext* ctx);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoiseYuv422I_processPadding(const zul_plix::DeNoiseChromaContext* ctx);
}

namespace zul_plix {
namespace denoise {

// The bodies of the interior passes above, with the seam copy that the
// pipeline takes for the two row halves of a pass: rows of its window outside
// the call's own rows are read from the copy. The exported passes run them
// without one (every row read from the frame). With a turn, a body walks
// only the turn's row, in step with the row before it.
int32_t planeSpikePass(const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                       int32_t y1, const RowTurn* turn = nullptr);
int32_t planeK3Pass(const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                    int32_t y1, const RowTurn* turn = nullptr);
int32_t planeK5Pass(const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                    int32_t y1, const RowTurn* turn = nullptr);
int32_t interleavedSpikePass(const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0,
                             int32_t x1, int32_t y1, const RowTurn* turn = nullptr);
int32_t interleavedK3Pass(const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                          int32_t y1, const RowTurn* turn = nullptr);
int32_t interleavedK5Pass(const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                          int32_t y1, const RowTurn* turn = nullptr);
int32_t interleavedChromaPass(const DeNoiseChromaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0,
                              int32_t x1, int32_t y1, const RowTurn* turn = nullptr);
int32_t chroma420SpPass(const DeNoiseChromaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                        int32_t y1, const RowTurn* turn = nullptr);
int32_t chroma420PPass(const DeNoiseChromaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                       int32_t y1, const RowTurn* turn = nullptr);
int32_t chroma422SpPass(const DeNoiseChromaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                        int32_t y1, const RowTurn* turn = nullptr);

// The border form of K3 (k5 false) or K5 of the luma-plane layouts, one piece
// of one stage (0 to kBandStages - 1, pieces 0 and 1): the two pieces of a
// stage may run at once, after every piece of the stage before; all of them
// in order are the exported border pass.
inline constexpr int32_t kBandStages = 5;
// The chroma border pass of the planar and semi-planar layouts (4:2:0 with
// halfRows, planar with planar) the same way: the areas in four stages of two
// pieces, then the ring (stage 4, piece 0).
inline constexpr int32_t kChromaBorderStages = 5;
void planarChromaBorderPiece(const DeNoiseChromaContext* ctx, bool halfRows, bool planar, int32_t stage,
                             int32_t piece);
void planeBandBorderPiece(const DeNoiseLumaContext* ctx, bool k5, int32_t stage, int32_t piece);

}  // namespace denoise
}  // namespace zul_plix

#endif
