/*
 * Marks where two luma images have local brightness steps in opposite directions. Both inputs are
 * halved repeatedly into pyramids, and each level is compared in slices, filtered, then merged
 * from coarsest to finest. A running value V and weight S carry the result from level to level
 * inside the same two buffers, so the order of levels and the backward pixel order of the merge
 * both matter. Once the image records exist, success and failure leave through one shared clean-up
 * that returns everything to the arena.
 */
#include "hdrutil/ghost_diff.h"

#include "hdrutil/filter_image.h"
#include "hdrutil/shrink_y.h"
#include "image/fill_copy.h"

using zul_plix::Heap2;
using zul_plix::Image;
using zul_plix::ParallelExecutor;
using namespace zul_plix::hdrutil;
namespace R = zul_plix_result;

namespace {

constexpr int32_t kMinSide = 20;
// Another level is added only while the shorter side, shifted by levels + 1, stays at or above
// this. A coarsest level above level 0 therefore keeps at least 20 pixels a side: a side of 40
// gives two levels, 39 gives one.
constexpr int32_t kMinLevelSide = 10;
constexpr int32_t kStepThreshold = 3;
constexpr int32_t kRadius = 2;
// Evidence for one opposite neighbour before the division by 25. Adding 12 first rounds to
// nearest: 1 neighbour gives 98316 / 25 = 3932, and the maximum of 24 gives 94372, so the products
// stay well inside 32 bits.
constexpr int32_t kEvidencePerNeighbour = 98304;  // 3 x 32768
constexpr int32_t kSquarePixels = 25;
constexpr int32_t kConfidenceOffset = 7;
constexpr int32_t kMeanShift = 10;
constexpr int32_t kOutputShift = 5;

// Shared description of one level's comparison. The caller fills the fields after header; the
// executor, slice index and slice count that the task reads from header come from runSlices.
struct DiffBlock {
    SliceHeader header;
    Image* e;
    Image* c;
    const Image* levelA;
    const Image* levelB;
    int32_t threshold;
};

int32_t diffImageExTask(void* p) {
    DiffBlock* blk = static_cast<DiffBlock*>(p);
    TaskScope scope(blk->header.executor);
    return zul_plix_HDRUtil_diffImageExStripe(blk->e, blk->c, blk->levelA, blk->levelB, blk->threshold,
                                              blk->header.i, blk->header.n);
}

// Turns an image into an empty one of format none. The clean-up also calls this on images that
// were only constructed or already released, so it has to accept both.
int32_t releaseImage(Image* img) { return zul_plix_Image_init(img, 0, 0, nullptr, kFormatNone); }

// Level k of a side: the side taken up after k halvings.
int32_t levelSide(int32_t side, int32_t k) {
    // Rounds up, computed in 64 bits so the addition cannot overflow. A side of 101 gives 51 at k
    // = 1 and (101 + 3) >> 2 = 26 at k = 2, the same as halving 51 with rounding up.
    return static_cast<int32_t>((static_cast<int64_t>(side) + (int64_t{1} << k) - 1) >> k);
}

// Every entry of e becomes the larger of itself and t.
void maxInto(Image* e, const Image* t) {
    for (int32_t y = 0; y < e->height; ++y) {
        int32_t* pe = int32RowOf(e, y);
        const int32_t* pt = int32RowOf(t, y);
        for (int32_t x = 0; x < e->width; ++x) {
            if (pt[x] > pe[x]) pe[x] = pt[x];
        }
    }
}

// Closing of the evidence: e = max(e, min(min(max(e)))) through a temporary
// on e's arena, released before returning.
int32_t closeEvidence(Image* e) {
    Image t;
    zul_plix_construct_Image(&t, e->heap);
    int32_t r = zul_plix_Image_init(&t, e->width, e->height, nullptr, e->format);
    // One widening pass and two narrowing passes fill small gaps, but they also erase an isolated
    // peak: a single pixel grows to 3x3, shrinks back to one and then vanishes. The final maximum
    // with e restores it. Until then e is only read, so a failure leaves the evidence unchanged.
    if (r == 0) r = zul_plix_HDRUtil_filter_max3x3(&t, e, e->heap);
    if (r == 0) r = zul_plix_HDRUtil_filter_min3x3(&t, &t, e->heap);
    if (r == 0) r = zul_plix_HDRUtil_filter_min3x3(&t, &t, e->heap);
    if (r == 0) maxInto(e, &t);
    return R::orResult(r, releaseImage(&t));
}

// Merges level k (evidence e, confidence c, size wk x hk) into the running
// value v and weight s, enlarging their coarser level in place by 9-3-3-1.
// Pixels go from the last to the first, so every coarse entry a pixel reads
// (at or before it in row-major order) has not yet been overwritten.
void mergeLevel(Image* v, Image* s, const Image* e, const Image* c, int32_t wk, int32_t hk) {
    const int32_t halfW = wk >> 1;
    const int32_t halfH = hk >> 1;
    for (int32_t y = hk - 1; y >= 0; --y) {
        const int32_t cy = y >> 1;
        // The second source row is the coarse row on the pixel's nearer side: y = 6 reads rows 3
        // and 2, y = 7 reads rows 3 and 4. Columns follow the same rule, which yields the weights
        // 9, 3, 3 and 1 out of 16.
        int32_t ny = (y & 1) == 0 ? cy - 1 : cy + 1;
        if (ny < 0) ny = 0;
        if (ny >= halfH) ny = halfH - 1;
        const int32_t* vc = int32RowOf(v, cy);
        const int32_t* vn = int32RowOf(v, ny);
        const int32_t* sc = int32RowOf(s, cy);
        const int32_t* sn = int32RowOf(s, ny);
        int32_t* vo = int32RowOf(v, y);
        int32_t* so = int32RowOf(s, y);
        const int32_t* pe = int32RowOf(e, y);
        const int32_t* pc = int32RowOf(c, y);
        for (int32_t x = wk - 1; x >= 0; --x) {
            const int32_t cx = x >> 1;
            int32_t nx = (x & 1) == 0 ? cx - 1 : cx + 1;
            if (nx < 0) nx = 0;
            if (nx >= halfW) nx = halfW - 1;
            // Both sums must be complete before the stores below, because a pixel may read the
            // very entry it overwrites: y = 1, x = 1 takes its diagonal neighbour from (1, 1).
            const int64_t g = (9 * static_cast<int64_t>(vc[cx]) + 3 * static_cast<int64_t>(vc[nx]) +
                               3 * static_cast<int64_t>(vn[cx]) + vn[nx]) >> 4;
            const int64_t u = (9 * static_cast<int64_t>(sc[cx]) + 3 * static_cast<int64_t>(sc[nx]) +
                               3 * static_cast<int64_t>(sn[cx]) + sn[nx]) >> 4;
            // Halving drops a confidence of 1 to no weight at all, so this level counts only from
            // a confidence of 2 upwards.
            const int64_t half = pc[x] >> 1;
            const int64_t weight = u + half;
            so[x] = static_cast<int32_t>(weight);
            // Weighted mean of this level and the enlarged coarser value. With u = 3, g = 4000,
            // half = 1 and evidence 8000, the result is (8000 + 12000) / 4 = 5000 with weight 4.
            // Where neither side has weight, g passes through and the division by zero is avoided.
            vo[x] = static_cast<int32_t>(weight == 0 ? g : (pe[x] * half + u * g) / weight);
        }
    }
}

}  // namespace

extern "C" {

// Writes just its own rows of E and C but reads up to two rows beyond them from the two levels.
// Those are constant here, so slices do not depend on each other's results.
int32_t zul_plix_HDRUtil_diffImageExStripe(Image* e, Image* c, const Image* levelA, const Image* levelB,
                                           int32_t threshold, int32_t slice, int32_t slices) {
    const int32_t w = e->width;
    const int32_t h = e->height;
    const RowRange rows = nearestSlice(h, slice, slices);
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        // The 5x5 window is cut off at the image border while the divisor stays 25. A corner sees
        // 9 pixels, hence at most 8 steps and a confidence of at most 1.
        const int32_t yLo = y - kRadius > 0 ? y - kRadius : 0;
        const int32_t yHi = y + kRadius < h - 1 ? y + kRadius : h - 1;
        const uint8_t* ap = rowOf(levelA, y);
        const uint8_t* bp = rowOf(levelB, y);
        int32_t* pe = int32RowOf(e, y);
        int32_t* pc = int32RowOf(c, y);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t xLo = x - kRadius > 0 ? x - kRadius : 0;
            const int32_t xHi = x + kRadius < w - 1 ? x + kRadius : w - 1;
            const int32_t a0 = ap[x];
            const int32_t b0 = bp[x];
            int32_t nA = 0, nB = 0, nOpp = 0;
            for (int32_t qy = yLo; qy <= yHi; ++qy) {
                const uint8_t* aq = rowOf(levelA, qy);
                const uint8_t* bq = rowOf(levelB, qy);
                for (int32_t qx = xLo; qx <= xHi; ++qx) {
                    const int32_t dA = aq[qx] - a0;
                    const int32_t dB = bq[qx] - b0;
                    // Both comparisons are strict: with a threshold of 3, a step of 3 is ignored
                    // and 4 counts. Steps of 5 and -4 are opposite evidence; 5 and -3 are not,
                    // since the second is not large.
                    const bool largeA = dA > threshold || dA < -threshold;
                    const bool largeB = dB > threshold || dB < -threshold;
                    nA += largeA;
                    nB += largeB;
                    nOpp += (largeA && largeB && ((dA < 0) != (dB < 0)));
                }
            }
            // The centre compares with itself as a step of 0: never large.
            pe[x] = (nOpp * kEvidencePerNeighbour + 12) / kSquarePixels;
            // The less structured image decides. Counts of 12 and 9 give a confidence of 2, and
            // the maximum is 24 - 7 = 17.
            const int32_t m = (nA < nB ? nA : nB) - kConfidenceOffset;
            pc[x] = m > 0 ? m : 0;
        }
    }
    return 0;
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_diffImageEx(ParallelExecutor* executor, Image* dst, const Image* a,
                                                     const Image* b, Heap2* arena) {
    if (dst == nullptr || a == nullptr || b == nullptr) return R::kInvalidArgument;
    const int32_t w = dst->width;
    const int32_t h = dst->height;
    if (w < kMinSide || h < kMinSide || dst->format != kFormatUint8) return R::kInvalidArgument;
    if (a->width != w || a->height != h || a->format != kFormatUint8) return R::kInvalidArgument;
    if (b->width != w || b->height != h || b->format != kFormatUint8) return R::kInvalidArgument;
    if (dst->plane0 == nullptr || a->plane0 == nullptr || b->plane0 == nullptr) return R::kInvalidArgument;
    // V, S, E, C and the temporary: 20 bytes a pixel at level 0.
    if (static_cast<int64_t>(w) * h * 4 > INT32_MAX) return R::kInvalidArgument;

    int32_t levels = 1;
    const int32_t side = w < h ? w : h;
    while ((side >> (levels + 1)) >= kMinLevelSide) ++levels;

    // Two pyramids plus E, C, V and S. Three levels need 10 records: A at 0 to 2, B at 3 to 5,
    // then the four work images.
    const int32_t recordCount = (levels + 2) * 2;
    Image* records = static_cast<Image*>(
        zul_plix_Heap2_malloc(arena, recordCount * static_cast<int32_t>(sizeof(Image))));
    if (records == nullptr) return R::kOutOfMemory;
    Image* pyrA = records;
    Image* pyrB = records + levels;
    Image* e = records + 2 * levels;
    Image* c = e + 1;
    Image* v = e + 2;
    Image* s = e + 3;
    // Every record is constructed before the first step that can fail, so the clean-up may release
    // them all wherever the work stopped.
    for (int32_t k = 0; k < recordCount; ++k) zul_plix_construct_Image(&records[k], arena);

    int32_t r = 0;
    {
        // Level 0 refers to the inputs' own pixels, with their own pitches.
        intptr_t pa[2] = {reinterpret_cast<intptr_t>(a->plane0), a->pitch0};
        intptr_t pb[2] = {reinterpret_cast<intptr_t>(b->plane0), b->pitch0};
        r = zul_plix_Image_initWithPitch(&pyrA[0], w, h, pa, kFormatUint8);
        if (r == 0) r = zul_plix_Image_initWithPitch(&pyrB[0], w, h, pb, kFormatUint8);
    }
    // Each level is shrunk from the one before it, so levels must be built in ascending order.
    for (int32_t k = 1; k < levels && r == 0; ++k) {
        const int32_t wk = levelSide(w, k);
        const int32_t hk = levelSide(h, k);
        r = zul_plix_Image_init(&pyrA[k], wk, hk, nullptr, kFormatUint8);
        if (r == 0) r = zul_plix_Image_init(&pyrB[k], wk, hk, nullptr, kFormatUint8);
        if (r == 0) r = zul_plix_HDRUtil_shrinkY(executor, &pyrA[k], &pyrA[k - 1], 2);
        if (r == 0) r = zul_plix_HDRUtil_shrinkY(executor, &pyrB[k], &pyrB[k - 1], 2);
    }
    // V and S have full size because they hold each level in turn in their top left wk x hk part.
    if (r == 0) r = zul_plix_Image_init(v, w, h, nullptr, kFormatInt32);
    if (r == 0) r = zul_plix_Image_init(s, w, h, nullptr, kFormatInt32);
    if (r == 0) {
        // The coarsest merge has no level below it and reads these zeros as a value with no
        // weight, so its own evidence alone decides the result there.
        zul_plix_ImageInt32_clear(v, 0);
        zul_plix_ImageInt32_clear(s, 0);
    }

    for (int32_t k = levels - 1; k >= 0 && r == 0; --k) {
        const int32_t wk = levelSide(w, k);
        const int32_t hk = levelSide(h, k);
        r = zul_plix_Image_init(e, wk, hk, nullptr, kFormatInt32);
        if (r == 0) r = zul_plix_Image_init(c, wk, hk, nullptr, kFormatInt32);
        if (r != 0) break;
        zul_plix_ImageInt32_clear(e, 0);
        DiffBlock blk{};
        blk.e = e;
        blk.c = c;
        blk.levelA = &pyrA[k];
        blk.levelB = &pyrB[k];
        blk.threshold = kStepThreshold;
        // The filters below read E and C, and blk ends with this pass, so all slices must have
        // finished when runSlices returns.
        r = runSlices(executor, hk, diffImageExTask, &blk);
        // Confidence spreads to neighbouring pixels, and evidence is averaged before its gaps are
        // closed. All of this must precede the merge, which uses both images as final.
        if (r == 0) r = zul_plix_HDRUtil_filter_max3x3(c, c, arena);
        if (r == 0) r = zul_plix_HDRUtil_filter_avg3x3(e, e, kMeanShift, arena);
        if (r == 0) r = closeEvidence(e);
        if (r != 0) break;
        mergeLevel(v, s, e, c, wk, hk);
        r = R::orResult(releaseImage(e), releaseImage(c));
    }

    if (r == 0) {
        for (int32_t y = 0; y < h; ++y) {
            const int32_t* pv = int32RowOf(v, y);
            uint8_t* out = rowOf(dst, y);
            for (int32_t x = 0; x < w; ++x) {
                // 8160 and above saturate at 255. No lower bound is needed, as evidence and
                // weights are not negative. dst is first written here, after the last read of a
                // and b.
                const int32_t q = pv[x] >> kOutputShift;
                out[x] = static_cast<uint8_t>(q < 255 ? q : 255);
            }
        }
        r = zul_plix_HDRUtil_filter_avg3x3(dst, dst, kMeanShift, arena);
        r = R::orResult(r, releaseImage(v));
        r = R::orResult(r, releaseImage(s));
    }

    // Codes are combined instead of returned early, so one failing release does not keep the
    // others from running. The records go last because the images live in them.
    for (int32_t k = 0; k < levels; ++k) r = R::orResult(r, releaseImage(&pyrA[k]));
    for (int32_t k = 0; k < levels; ++k) r = R::orResult(r, releaseImage(&pyrB[k]));
    r = R::orResult(r, releaseImage(e));
    r = R::orResult(r, releaseImage(c));
    r = R::orResult(r, releaseImage(v));
    r = R::orResult(r, releaseImage(s));
    return R::orResult(r, zul_plix_Heap2_free(arena, records));
}

}  // extern "C"
