/*
 * Smooths a shrunken luma image coarse to fine while sharp edges keep their own level. The entry
 * point validates its arguments, takes a weight table and one block of image headers from the
 * working arena, then calls down() and up() in that order. down() leaves a luma pyramid and the
 * edge maps in the shared Levels; up() consumes both, overwriting each level with its result.
 * Level 0 lies on the output's own pixels, so the last blend finishes the output without a copy.
 */
#include "engine/epsmooth.h"

#include <cstdint>

#include "core/convert.h"
#include "core/heap2.h"
#include "core/rawdouble.h"
#include "core/result.h"
#include "hdrutil/blend.h"
#include "hdrutil/filter3x3.h"
#include "hdrutil/lut.h"
#include "hdrutil/pixel_op.h"
#include "hdrutil/shrink_y.h"
#include "hdrutil/sobel.h"
#include "hdrutil/stretch.h"

using namespace zul_plix;
namespace res = zul_plix_result;

namespace {

constexpr int32_t kFormatUint8 = 56;
// The edge weight table covers gradients -399 to 399 around its centre.
constexpr int32_t kWeightReach = 399;
// Must hold at least 2 x 399 + 1 = 799 bytes: gradient -399 lands on byte 0, 0 on byte 399 and 399
// on byte 798.
constexpr int32_t kWeightTableBytes = 3196;
// log2(e), which turns e^x into 2^(x * log2(e)) for the exp2 call.
constexpr double kLog2E = 1.4426950408889634;

// weight(d) = weight(-d) = 255 x (1 - e^(-d^2 / (2 sigma^2))) rounded half up,
// the exponential taken as a power of two.
void fillEdgeWeights(uint8_t* centre, int32_t sigma) {
    const double twoSigma2 = 2.0 * static_cast<double>(sigma) * static_cast<double>(sigma);
    for (int32_t d = 0; d <= kWeightReach; ++d) {
        const double d2 = static_cast<double>(d) * static_cast<double>(d);
        // With sigma 10, d = 10 gives e^-0.5 = 0.6065 and a weight of 100; d = 0 gives 0, so a
        // flat pixel takes the coarser result entirely.
        const double e = zul_plix_RawDouble_exp2(-kLog2E * d2 / twoSigma2);
        const int32_t w = zul_plix_convert::truncToInt32(0.5 + 255.0 * (1.0 - e));
        const uint8_t v = static_cast<uint8_t>(w < 0 ? 0 : (w > 255 ? 255 : w));
        centre[d] = v;
        centre[-d] = v;
    }
}

// Rounds halves up exactly as down() sizes its levels, so the coarsest level ends with its shorter
// side below minLevelSize. For a shorter side of 100 and a minimum of 16, the sides run 100, 50,
// 25, 13: four levels.
int32_t levelCount(int32_t width, int32_t height, int32_t minLevelSize) {
    int32_t m = width < height ? width : height;
    int32_t levels = 1;
    while (m >= minLevelSize) {
        ++levels;
        m = (m + 1) >> 1;
    }
    return levels;
}

// The pyramid P[0..L-1] and the edge maps E[0..L-1], in one block.
struct Levels {
    Image* pyramid;
    Image* edges;
    int32_t count;
};

// Builds the levels finest first, because each one is shrunk from the level before it. Stops at
// the first failure and leaves what it has built for the caller to release.
int32_t down(ParallelExecutor* executor, Heap2* imageArena, Image* output, const Image* source, int32_t shrink,
             const Levels& lv, const uint8_t* weights) {
    for (int32_t k = 0; k < lv.count; ++k) {
        Image* p = &lv.pyramid[k];
        int32_t rc;
        if (k == 0) {
            // Level 0 works on the output's own pixels.
            rc = zul_plix_Image_init(p, output->width, output->height, output->plane0, kFormatUint8);
            if (rc == res::kOk) rc = zul_plix_HDRUtil_shrinkY(executor, p, source, shrink);
        } else {
            const Image* below = &lv.pyramid[k - 1];
            rc = zul_plix_HDRUtil_assignImage(p, (below->width + 1) >> 1, (below->height + 1) >> 1, kFormatUint8);
            if (rc == res::kOk) rc = zul_plix_HDRUtil_shrinkY(executor, p, below, 2);
        }
        if (rc != res::kOk) return rc;
        // The coarsest level has nothing below it to blend with, so its edge map stays empty.
        if (k == lv.count - 1) break;
        Image* e = &lv.edges[k];
        rc = zul_plix_HDRUtil_assignImage(e, p->width, p->height, kFormatUint8);
        if (rc == res::kOk) rc = zul_plix_HDRUtil_edgemap_sobel(executor, e, p, weights);
        // Averaging the map in place twice spreads edge weights to neighbouring pixels, so the
        // blend changes gradually around an edge.
        for (int pass = 0; pass < 2 && rc == res::kOk; ++pass) {
            rc = zul_plix_HDRUtil_filter3x3_avg(imageArena, executor, e, e);
        }
        if (rc != res::kOk) return rc;
    }
    return res::kOk;
}

// Runs from the coarsest level down to 0, since each blend needs the finished result of level k +
// 1. The one scratch image, coarse, is resized for each level.
int32_t up(ParallelExecutor* executor, const Levels& lv, Image* coarse, const uint8_t* toneTable) {
    for (int32_t k = lv.count - 1; k >= 0; --k) {
        Image* p = &lv.pyramid[k];
        int32_t rc = res::kOk;
        // Toning comes before the blend: level k + 1 is already toned, so both blend inputs are on
        // the same scale and no level is mapped twice.
        if (toneTable != nullptr) rc = zul_plix_HDRUtil_applyLutY(executor, p, p, toneTable);
        if (rc == res::kOk && k < lv.count - 1) {
            rc = zul_plix_HDRUtil_assignImage(coarse, p->width, p->height, kFormatUint8);
            if (rc == res::kOk) rc = zul_plix_HDRUtil_stretch(executor, coarse, &lv.pyramid[k + 1], 2);
            // Edges (weight near 255) keep the level, flat areas take the
            // enlarged coarser result.
            if (rc == res::kOk) rc = zul_plix_HDRUtil_blend(executor, p, coarse, p, &lv.edges[k]);
            // Runs even when the stretch or blend failed, so coarse is released before the next
            // level or the return.
            rc = res::orResult(rc, zul_plix_HDRUtil_freeImage(coarse));
        }
        if (rc != res::kOk) return rc;
    }
    return res::kOk;
}

}  // namespace

extern "C" {

int32_t zul_plix_Quendra_epsmooth(Heap2* arena, ParallelExecutor* executor, Image* output, const Image* source,
                                  int32_t shrink, int32_t minLevelSize, int32_t sigma, const uint8_t* toneTable) {
    if (output == nullptr || source == nullptr || shrink < 1) return res::kInvalidArgument;
    if (sigma <= 0 || minLevelSize < 2) return res::kInvalidArgument;

    // The sum is widened to 64 bits so that a large shrink cannot overflow it. A width of 1001 at
    // shrink 4 gives 1004 / 4 = 251.
    const int32_t width = static_cast<int32_t>((static_cast<int64_t>(source->width) + shrink - 1) / shrink);
    const int32_t height = static_cast<int32_t>((static_cast<int64_t>(source->height) + shrink - 1) / shrink);
    const int32_t count = levelCount(width, height, minLevelSize);

    auto* table = static_cast<uint8_t*>(zul_plix_Heap2_malloc(arena, kWeightTableBytes));
    if (table == nullptr) return res::kOutOfMemory;
    auto* images = static_cast<Image*>(
        zul_plix_Heap2_malloc(arena, static_cast<Heap2Size>(sizeof(Image)) * static_cast<Heap2Size>(2 * count + 1)));
    if (images == nullptr) {
        zul_plix_Heap2_free(arena, table);
        return res::kOutOfMemory;
    }
    Heap2* imageArena = output->heap;
    // Constructs all headers before any step can fail, so the release loop below can also visit
    // images that were never filled.
    for (int32_t i = 0; i < 2 * count + 1; ++i) zul_plix_construct_Image(&images[i], imageArena);
    const Levels lv{images, images + count, count};
    Image* coarse = images + 2 * count;
    const uint8_t* weights = table + kWeightReach;
    fillEdgeWeights(table + kWeightReach, sigma);

    // The output's old pixels go first, so source must be a different image. A failure from here
    // on leaves the output already replaced.
    int32_t rc = zul_plix_HDRUtil_freeImage(output);
    if (rc == res::kOk) rc = zul_plix_HDRUtil_assignImage(output, width, height, kFormatUint8);
    if (rc == res::kOk) rc = down(executor, imageArena, output, source, shrink, lv, weights);
    if (rc == res::kOk) rc = up(executor, lv, coarse, toneTable);

    // The images are released before the block that holds their headers, and a failed release does
    // not stop the rest.
    for (int32_t i = 0; i < 2 * count + 1; ++i) rc = res::orResult(rc, zul_plix_HDRUtil_freeImage(&images[i]));
    zul_plix_Heap2_free(arena, images);
    zul_plix_Heap2_free(arena, table);
    return rc;
}

}  // extern "C"
