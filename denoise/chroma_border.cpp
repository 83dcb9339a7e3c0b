// Chroma border pass of the planar and semi-planar layouts, and the border
// procedure it shares with the interleaved layouts.
#include "denoise/chroma_border.h"

#include "denoise/chroma_pass.h"
#include "denoise/passes.h"

namespace zul_plix {
namespace denoise {

void chromaBorderAreas(const DeNoiseChromaContext* ctx, ChromaInteriorFn interior) {
    const int32_t W = ctx->image->width, H = ctx->image->height;
    const int32_t x0 = ctx->rect[0], y0 = ctx->rect[1], x1 = ctx->rect[2], y1 = ctx->rect[3];
    int32_t corners[4][8][2];
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t tdx = ctx->topPattern[i][0], bdx = ctx->bottomPattern[i][0];
        const int32_t tabs = tdx < 0 ? -tdx : tdx, babs = bdx < 0 ? -bdx : bdx;
        corners[0][i][0] = tabs;
        corners[1][i][0] = -tabs;
        corners[2][i][0] = babs;
        corners[3][i][0] = -babs;
        corners[0][i][1] = corners[1][i][1] = ctx->topPattern[i][1];
        corners[2][i][1] = corners[3][i][1] = ctx->bottomPattern[i][1];
    }
    struct Area {
        int32_t r[4];
        const int32_t (*pattern)[2];
    };
    const Area areas[8] = {
        {{20, 2, W - 20, y0}, ctx->topPattern},       {{20, y1, W - 20, H - 2}, ctx->bottomPattern},
        {{2, y0, x0, y1}, ctx->leftPattern},          {{x1, y0, W - 2, y1}, ctx->rightPattern},
        {{2, 2, 20, y0}, corners[0]},                 {{W - 20, 2, W - 2, y0}, corners[1]},
        {{2, y1, 20, H - 2}, corners[2]},             {{W - 20, y1, W - 2, H - 2}, corners[3]},
    };
    DeNoiseChromaContext local = *ctx;
    for (const Area& a : areas) {
        local.pattern = a.pattern;
        interior(&local, a.r[0], a.r[1], a.r[2], a.r[3]);
    }
}

namespace {

void planarBorder(const DeNoiseChromaContext* ctx, bool halfRows, bool planar, ChromaInteriorFn interior) {
    chromaBorderAreas(ctx, interior);
    const ChromaLayout d = chromaLayout(ctx, halfRows, planar);
    // Last chroma row of the ring: the rows the areas' loops reach.
    const int32_t last = halfRows ? ctx->image->height / 2 - 1 : ctx->image->height - 1;
    for (int32_t k = 0; k < 2; ++k) {
        const ChromaComponent c = d.comp[k];
        smoothChromaRing(
            [&c](int32_t r, int32_t j) -> uint8_t& {
                return planeRow(c.frame, c.framePitch, r)[j * c.stride + c.offset];
            },
            d.pairs, last);
    }
}

}  // namespace
}  // namespace denoise
}  // namespace zul_plix

using namespace zul_plix;
using namespace zul_plix::denoise;

extern "C" {

int32_t zul_plix_DeNoiseYcc420Sp_processPadding(const DeNoiseChromaContext* ctx) {
    planarBorder(ctx, true, false, zul_plix_DeNoiseYcc420Sp_process);
    return 0;
}

int32_t zul_plix_DeNoiseYcc420P_processPadding(const DeNoiseChromaContext* ctx) {
    planarBorder(ctx, true, true, zul_plix_DeNoiseYcc420P_process);
    return 0;
}

int32_t zul_plix_DeNoiseYcc422Sp_processPadding(const DeNoiseChromaContext* ctx) {
    planarBorder(ctx, false, false, zul_plix_DeNoiseYcc422Sp_process);
    return 0;
}

}  // extern "C"
