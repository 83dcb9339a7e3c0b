// Chroma border pass of the planar and semi-planar layouts, and the border
// procedure it shares with the interleaved layouts.
#include "denoise/chroma_border.h"

#include <initializer_list>

#include "denoise/chroma_pass.h"
#include "denoise/passes.h"

namespace zul_plix {
namespace denoise {

void chromaBorderAreaPiece(const DeNoiseChromaContext* ctx, ChromaInteriorFn interior, int32_t stage, int32_t piece) {
    // Each stage owns two neighbouring entries of `areas`, and `piece` picks one of them. Other
    // stage numbers do nothing.
    if (stage < 0 || stage >= kChromaAreaStages) return;
    const int32_t W = ctx->image->width, H = ctx->image->height;
    const int32_t x0 = ctx->rect[0], y0 = ctx->rect[1], x1 = ctx->rect[2], y1 = ctx->rect[3];
    int32_t corners[4][8][2];
    // Reach of the edge patterns in luma pixels, with the adjacent samples.
    int32_t reach = 0;
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t tdx = ctx->topPattern[i][0], bdx = ctx->bottomPattern[i][0];
        const int32_t tabs = tdx < 0 ? -tdx : tdx, babs = bdx < 0 ? -bdx : bdx;
        // Corner patterns take the edge pattern with its horizontal offset turned towards the
        // middle of the picture: a top entry (-3, 2) becomes (3, 2) on the left and (-3, 2) on the
        // right. The vertical offset is kept.
        corners[0][i][0] = tabs;
        corners[1][i][0] = -tabs;
        corners[2][i][0] = babs;
        corners[3][i][0] = -babs;
        corners[0][i][1] = corners[1][i][1] = ctx->topPattern[i][1];
        corners[2][i][1] = corners[3][i][1] = ctx->bottomPattern[i][1];
        for (const int32_t (*p)[2] : {ctx->topPattern, ctx->bottomPattern, ctx->leftPattern, ctx->rightPattern})
            reach = maxInt(reach, maxInt(absDiff(p[i][0], 0), absDiff(p[i][1], 0)));
    }
    // With a largest offset of 6 the reach is 8, so top and bottom count as apart once y1 - y0 is
    // at least 16, and the corners once the width is at least 56.
    reach += 2;
    struct Area {
        int32_t r[4];
        const int32_t (*pattern)[2];
    };
    // The areas fill the space between the rectangle and a frame two pixels wide at the picture's
    // edge. The corners are 18 pixels wide, and the top and bottom strips run between them.
    const Area areas[8] = {
        {{20, 2, W - 20, y0}, ctx->topPattern},       {{20, y1, W - 20, H - 2}, ctx->bottomPattern},
        {{2, y0, x0, y1}, ctx->leftPattern},          {{x1, y0, W - 2, y1}, ctx->rightPattern},
        {{2, 2, 20, y0}, corners[0]},                 {{W - 20, 2, W - 2, y0}, corners[1]},
        {{2, y1, 20, H - 2}, corners[2]},             {{W - 20, y1, W - 2, H - 2}, corners[3]},
    };
    // The two areas of a stage, farther apart than twice the reach: top and
    // bottom, left and right, the two top corners, the two bottom corners.
    const bool apart[kChromaAreaStages] = {y1 - y0 >= 2 * reach, x1 - x0 >= 2 * reach, W - 40 >= 2 * reach,
                                           W - 40 >= 2 * reach};
    // If the two areas are too close, piece 0 handles both in order and piece 1 has nothing to do.
    // The result then does not depend on whether a caller runs the pieces in parallel.
    if (piece == 1 && !apart[stage]) return;
    // A private copy, since the pattern changes from area to area and ctx may be in use by another
    // piece. The corner patterns live on this stack frame, so `interior` must not keep the
    // pointer.
    DeNoiseChromaContext local = *ctx;
    for (int32_t k = 2 * stage + piece; k < (apart[stage] ? 2 * stage + piece + 1 : 2 * stage + 2); ++k) {
        local.pattern = areas[k].pattern;
        interior(&local, areas[k].r[0], areas[k].r[1], areas[k].r[2], areas[k].r[3]);
    }
}

void chromaBorderAreas(const DeNoiseChromaContext* ctx, ChromaInteriorFn interior) {
    // Walks the stages in ascending order, the order in which a caller that splits the pieces must
    // also finish them.
    for (int32_t stage = 0; stage < kChromaAreaStages; ++stage)
        for (int32_t piece = 0; piece < 2; ++piece) chromaBorderAreaPiece(ctx, interior, stage, piece);
}

namespace {

void planarRing(const DeNoiseChromaContext* ctx, bool halfRows, bool planar) {
    // Rows are counted in chroma rows: a height of 480 gives a last row of 239 with halfRows and
    // 479 without.
    const ChromaLayout d = chromaLayout(ctx, halfRows, planar);
    // Last chroma row of the ring: the rows the areas' loops reach.
    const int32_t last = halfRows ? ctx->image->height / 2 - 1 : ctx->image->height - 1;
    for (int32_t k = 0; k < 2; ++k) {
        const ChromaComponent c = d.comp[k];
        smoothChromaRing(
            [&c](int32_t r, int32_t j) -> uint8_t& {
                // Stride and offset come from the component, so the same accessor serves separate
                // planes and planes that hold both components side by side.
                return planeRow(c.frame, c.framePitch, r)[j * c.stride + c.offset];
            },
            d.pairs, last);
    }
}

void planarBorder(const DeNoiseChromaContext* ctx, bool halfRows, bool planar) {
    for (int32_t stage = 0; stage < kChromaBorderStages; ++stage)
        for (int32_t piece = 0; piece < 2; ++piece) planarChromaBorderPiece(ctx, halfRows, planar, stage, piece);
}

}  // namespace

void planarChromaBorderPiece(const DeNoiseChromaContext* ctx, bool halfRows, bool planar, int32_t stage,
                             int32_t piece) {
    // `planar` matters for the choice only when halfRows is set; without it the 4:2:2 semi-planar
    // pass is taken either way.
    const ChromaInteriorFn interior = !halfRows ? zul_plix_DeNoiseYcc422Sp_process
                                                : (planar ? zul_plix_DeNoiseYcc420P_process
                                                          : zul_plix_DeNoiseYcc420Sp_process);
    if (stage < kChromaAreaStages) {
        // The ring stage comes after all area stages and is not divided: piece 0 does both
        // components, and piece 1 returns without work.
        chromaBorderAreaPiece(ctx, interior, stage, piece);
    } else if (stage == kChromaAreaStages && piece == 0) {
        planarRing(ctx, halfRows, planar);
    }
}

}  // namespace denoise
}  // namespace zul_plix

using namespace zul_plix;
using namespace zul_plix::denoise;

extern "C" {

int32_t zul_plix_DeNoiseYcc420Sp_processPadding(const DeNoiseChromaContext* ctx) {
    // The context is read without a null check, so it must be valid; the result is 0 in every
    // case.
    planarBorder(ctx, true, false);
    return 0;
}

int32_t zul_plix_DeNoiseYcc420P_processPadding(const DeNoiseChromaContext* ctx) {
    planarBorder(ctx, true, true);
    return 0;
}

int32_t zul_plix_DeNoiseYcc422Sp_processPadding(const DeNoiseChromaContext* ctx) {
    // Keeps the full number of chroma rows, so the ring runs down to height - 1.
    planarBorder(ctx, false, false);
    return 0;
}

}  // extern "C"
