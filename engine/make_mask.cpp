// Mask construction from luma: the shrunken luma, the edge weight table and
// the pyramid that blends each level's mapped luma with the smoothed coarser
// level wherever the level has no strong edge.
#include "engine/make_mask.h"

#include "core/convert.h"
#include "core/heap2.h"
#include "core/rawdouble.h"
#include "core/result.h"
#include "engine/work_image.h"
#include "hdrutil/blend.h"
#include "hdrutil/filter3x3.h"
#include "hdrutil/lut.h"
#include "hdrutil/shrink_y.h"
#include "hdrutil/sobel.h"
#include "hdrutil/stretch.h"
#include "hdrutil/yimage_op.h"

using namespace zul_plix;
using namespace zul_plix_result;

namespace {

// Builds the mask in place by recursion. makeMask sizes the mask, fills one weight table and
// starts buildMask at depth 0; buildMask either stops at the coarsest level or hands its five
// temporary images to processLevel, which calls buildMask again on the half-size copy. Results
// therefore form on the way back up, each level combining its own pixels with the finished coarser
// one. The radius and both tables are shared unchanged by every level, while temporaries come from
// the engine's arena and stay live across the nested call.
constexpr double kLog2E = 1.4426950408889634;  // log2(e)
constexpr int32_t kSmallestRadius = 8;

// The temporary images of one pyramid level; each is released on every path.
struct LevelImages {
    Image half;          // the level shrunk by 2, then processed by the coarser levels
    Image guideHalf;     // the guide shrunk by 2
    Image edges;         // edge weights of the level
    Image upper;         // the processed half level brought back to the level's size
    Image guideStretch;  // the smoothed half guide brought back to the guide's size
};

// Rounding up keeps an odd side covered when the half is stretched back by 2 (5 gives 3, and 3 x 2
// reaches 5). It also means a side of 1 stays 1 and never becomes 0.
int32_t halfSide(int32_t n) { return (n + 1) / 2; }

// The work of one level between the set-up and the release of its images.
int32_t processLevel(Quendra* e, Image* y, Image* guide, int32_t r, const uint8_t* weights, const uint8_t* table,
                     int32_t depth, LevelImages* t) {
    ParallelExecutor* ex = e->executor;
    Heap2* arena = &e->env->heap;
    const int32_t w = y->width, h = y->height;
    int32_t res = assignUint8(&t->half, halfSide(w), halfSide(h));
    if (res == 0) res = zul_plix_HDRUtil_shrinkY(ex, &t->half, y, 2);
    if (res != 0) return res;

    if (guide != nullptr) {
        res = assignUint8(&t->guideHalf, halfSide(guide->width), halfSide(guide->height));
        if (res == 0) res = zul_plix_HDRUtil_shrinkY(ex, &t->guideHalf, guide, 2);
        // Min then max drops bright specks too small for the 3x3 window; the following max then
        // min fills dark ones. The order matters, as swapping the pairs would let specks grow
        // before they are removed.
        if (res == 0) res = zul_plix_HDRUtil_filter3x3_min(arena, ex, &t->guideHalf, &t->guideHalf);
        if (res == 0) res = zul_plix_HDRUtil_filter3x3_max(arena, ex, &t->guideHalf, &t->guideHalf);
        if (res == 0) res = zul_plix_HDRUtil_filter3x3_max(arena, ex, &t->guideHalf, &t->guideHalf);
        if (res == 0) res = zul_plix_HDRUtil_filter3x3_min(arena, ex, &t->guideHalf, &t->guideHalf);
        if (res != 0) return res;
    }

    // The half must be taken from y before this call and before y is mapped, because the coarser
    // level applies the table itself. On return it holds the finished coarser mask, or unchanged
    // luma when there is no table.
    res = zul_plix_Quendrama2_buildMask(e, &t->half, guide != nullptr ? &t->guideHalf : nullptr, r, weights, table,
                                        depth + 1);
    if (res != 0) return res;

    if (table != nullptr) {
        res = assignUint8(&t->edges, w, h);
        // Edges are measured on the unmapped luma, so this has to run before applyLutY overwrites
        // y; otherwise the level table's slope would change which edges count as strong.
        if (res == 0) res = zul_plix_HDRUtil_edgemap_sobel(ex, &t->edges, y, weights);
        if (res == 0) res = zul_plix_HDRUtil_filter3x3_avg(arena, ex, &t->edges, &t->edges);
        if (res == 0) res = zul_plix_HDRUtil_filter3x3_avg(arena, ex, &t->edges, &t->edges);
        if (res == 0) res = zul_plix_HDRUtil_applyLutY(ex, y, y, table);
        if (res == 0) res = assignUint8(&t->upper, w, h);
        if (res == 0) res = zul_plix_HDRUtil_stretch(ex, &t->upper, &t->half, 2);
        // The half is no longer needed once stretched, so its memory goes back before the blend.
        if (res == 0) res = releaseWorkImage(&t->half);
        // Flat areas take the smooth coarse value, edges keep the level's own.
        if (res == 0) res = zul_plix_HDRUtil_blend(ex, y, &t->upper, y, &t->edges);
        if (res == 0) res = releaseWorkImage(&t->edges);
        if (res == 0) res = releaseWorkImage(&t->upper);
        if (res != 0) return res;
    }

    if (guide != nullptr) {
        res = zul_plix_HDRUtil_filter3x3_avg(arena, ex, &t->guideHalf, &t->guideHalf);
        if (res == 0) res = zul_plix_HDRUtil_filter3x3_avg(arena, ex, &t->guideHalf, &t->guideHalf);
        if (res != 0) return res;
        // At the top level the guide's own pixels are replaced by the smoothed, stretched half.
        // Deeper levels instead keep their averaged guide and combine it with the coarser one.
        if (depth == 0) return zul_plix_HDRUtil_stretch(ex, guide, &t->guideHalf, 2);
        res = zul_plix_HDRUtil_filter3x3_avg(arena, ex, guide, guide);
        if (res == 0) res = assignUint8(&t->guideStretch, guide->width, guide->height);
        if (res == 0) res = zul_plix_HDRUtil_stretch(ex, &t->guideStretch, &t->guideHalf, 2);
        if (res == 0) res = zul_plix_HDRUtil_mvl8_or(ex, guide, guide, &t->guideStretch);
    }
    return res;
}

}  // namespace

namespace zul_plix {

int32_t maskRadius(int32_t permil, int32_t width, int32_t height) {
    const int64_t side = width < height ? width : height;
    const int64_t scaled = static_cast<int64_t>(permil) * side;
    // 7500 is the first product that rounds to 8, so the floor joins the rounded range without a
    // jump. With permil 10 and a 4000 x 3000 source, 30000 gives 30; with permil 5 and a side of
    // 1080, 5400 gives 8.
    if (scaled < 7500) return kSmallestRadius;
    const int64_t r = (scaled + 500) / 1000;
    return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}

void fillMaskWeights(uint8_t* centre, int32_t sigma) {
    const double twoSigmaSquared = 2.0 * static_cast<double>(sigma) * static_cast<double>(sigma);
    for (int32_t d = 0; d <= kMaskWeightReach; ++d) {
        // The library offers a power of two, so the exponent is scaled by log2(e) to get exp(-d^2
        // / (2 sigma^2)). For sigma 10 and d 10 the weight is 0.3935 x 255 + 0.5, truncated to
        // 100; d 0 gives 0, and the largest value, 255.5, still fits a byte.
        const double x = -kLog2E * static_cast<double>(d * d) / twoSigmaSquared;
        const double v = (1.0 - zul_plix_RawDouble_exp2(x)) * 255.0 + 0.5;
        const auto w = static_cast<uint8_t>(zul_plix_convert::truncToInt32(v));
        centre[d] = w;
        centre[-d] = w;
    }
}

}  // namespace zul_plix

extern "C" {

ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_buildMask(Quendra* e, Image* y, Image* guide, int32_t r,
                                                     const uint8_t* weights, const uint8_t* table, int32_t depth) {
    if (e == nullptr || y == nullptr || weights == nullptr) return kInvalidArgument;
    // This test ends the recursion, and r must be at least 2 for that, since a side of 1 no longer
    // shrinks; maskRadius guarantees 8. The coarsest level is only mapped, and its guide is left
    // as the caller prepared it.
    if (isCoarsestMaskLevel(y->width, y->height, r))
        return table != nullptr ? zul_plix_HDRUtil_applyLutY(e->executor, y, y, table) : 0;

    Heap2* arena = &e->env->heap;
    LevelImages t;
    Image* images[] = {&t.half, &t.guideHalf, &t.edges, &t.upper, &t.guideStretch};
    // All five are constructed before any work because the release loop visits each one even after
    // an early failure, including images never sized or already released by processLevel.
    for (Image* image : images) zul_plix_construct_Image(image, arena);
    int32_t res = processLevel(e, y, guide, r, weights, table, depth, &t);
    for (Image* image : images) res = orResult(res, releaseWorkImage(image));
    return res;
}

ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_makeMask(Quendra* e, Image* mask, Image* guide, const Image* source,
                                                    int32_t s, const uint8_t* table) {
    if (e == nullptr || mask == nullptr || source == nullptr || s < 1) return kInvalidArgument;
    const int32_t w = source->width, h = source->height;
    // The radius comes from the full source size but is compared with the shrunken levels. For a
    // radius of 30 and a 4000 x 3000 source shrunk by 4, the shorter side runs 750, 375, 188, 94,
    // 47, 24 and stops there.
    const int32_t r = maskRadius(e->params.fmSizePermil, w, h);
    int32_t res = releaseWorkImage(mask);
    if (res == 0) res = assignUint8(mask, (w + s - 1) / s, (h + s - 1) / s);
    if (res == 0) res = zul_plix_HDRUtil_shrinkY(e->executor, mask, source, s);
    if (res != 0) return res;

    Heap2* arena = &e->env->heap;
    auto* block = static_cast<uint8_t*>(zul_plix_Heap2_malloc(arena, kMaskWeightBlock));
    if (block == nullptr) return kOutOfMemory;
    // Offsets -399 to 399 from here land on bytes 0 to 798 of the block. The arena must get the
    // block pointer back, not this one.
    uint8_t* centre = block + kMaskWeightReach;
    fillMaskWeights(centre, e->params.fmSigma);
    res = zul_plix_Quendrama2_buildMask(e, mask, guide, r, centre, table, 0);
    // The block is freed even when the pyramid fails. The mask stays allocated in that case, and
    // releasing it is left to the caller.
    return orResult(res, zul_plix_Heap2_free(arena, block));
}

}  // extern "C"
