// The ghost-removal step (see ghost_step.h).
#include "engine/ghost_step.h"

#include <cstddef>
#include <cstring>

#include "core/result.h"
#include "engine/blend_mask.h"
#include "engine/exposure_fit.h"
#include "engine/ghost_inline.h"
#include "engine/vm.h"
#include "hdrutil/filter3x3.h"
#include "hdrutil/filter_image.h"
#include "hdrutil/lut.h"
#include "hdrutil/pixel_op.h"
#include "hdrutil/shrink_y.h"
#include "hdrutil/stretch.h"
#include "hdrutil/yimage_op.h"
#include "image/fill_copy.h"
#include "kernels/ghost.h"

using namespace zul_plix;
using namespace zul_plix_result;

namespace {

// Two thresholds work together: pixels from 4 up join into a region, and the region stays only
// when one of its pixels reaches 40. A faint pixel of 5 touching one of 41 is kept, while a region
// peaking at 39 is dropped.
constexpr int32_t kForeground = 4;    // labelled pixels of the accumulated map
constexpr int32_t kRegionKept = 40;   // a region whose maximum reaches this is a ghost
constexpr int32_t kPyramidMinArea = 1600;

int32_t releaseImage(Image* img) { return zul_plix_Image_init(img, 0, 0, nullptr, kImageFormat_None); }

Image* frameAt(Quendra* e, int32_t p) { return e->images[e->order[p]]; }

uint8_t* row8(const Image* img, int32_t y) {
    return img->plane0 + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(img->pitch0);
}

uint64_t loadWord64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

static_assert(kForeground == 4, "the background test of eight bytes at a time masks the bits of 4 and above");

// Ends because a union links the larger root to the smaller one, so every step goes to a smaller
// label until one that is its own parent.
int32_t findRoot(const int32_t* parent, int32_t x) {
    while (parent[x] != x) x = parent[x];
    return x;
}

}  // namespace

namespace {

// Slots for the counts of the rows' parts: one per thread an executor can
// have, and the caller.
constexpr int32_t kMaskParts = zul_plix::kParallelExecutorTaskThreadSlots + 1;

// The rows of a part turned into 0/255 from their component labels.
struct TwoValuedRows {
    hdrutil::SliceHeader header;
    Image* mask;
    const int32_t* label;
    const int32_t* parent;
    const uint8_t* maximum;
    int64_t* counts;  // kMaskParts slots, one per part
};

int32_t twoValuedRows(void* block) {
    const auto* b = static_cast<const TwoValuedRows*>(block);
    const int32_t w = b->mask->width;
    const hdrutil::RowRange rows = hdrutil::nearestSlice(b->mask->height, b->header.i, b->header.n);
    int64_t c = 0;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        uint8_t* m = row8(b->mask, y);
        const int32_t* lab = b->label + static_cast<ptrdiff_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            // Label 0 is background and is tested first, since parent[0] is never written. By now
            // parent holds compact labels, so one lookup is enough.
            const bool ghost = lab[x] != 0 && b->maximum[b->parent[lab[x]]] >= kRegionKept;
            m[x] = ghost ? 255 : 0;
            c += ghost ? 1 : 0;
        }
    }
    // Each part writes only its own slot, so the counts need no lock and are summed after the
    // join.
    b->counts[b->header.i] = c;
    return 0;
}

}  // namespace

int32_t zul_plix::ghostTwoValuedMask(Heap2* heap, Image* mask, int64_t* count) {
    return ghostTwoValuedMaskOn(nullptr, heap, mask, count);
}

// Labels in one pass, top to bottom and left to right, noting in parent which provisional labels
// touch, then flattens parent and rewrites the mask. Labelling stays on the calling thread because
// each pixel needs its left and upper neighbours; only the rewrite is split. When memory runs out,
// the mask and *count are left unchanged.
int32_t zul_plix::ghostTwoValuedMaskOn(ParallelExecutor* executor, Heap2* heap, Image* mask, int64_t* count) {
    const int32_t w = mask->width, h = mask->height;
    const int64_t n = static_cast<int64_t>(w) * h;
    // A new label is made only where neither the left nor the upper neighbour has one, so no two
    // such pixels are adjacent and at most half of all pixels, rounded up, start a label. One more
    // slot covers the unused index 0: a 3 x 3 mask gives 5 + 1 = 6.
    const int64_t labelsMax = (n + 1) / 2 + 1;
    int32_t* label = nullptr;
    int32_t* parent = nullptr;
    uint8_t* maximum = nullptr;
    // The heap takes 32-bit sizes, so larger masks are reported as out of memory before any cast.
    // A 400 x 300 mask needs 480000 bytes of labels, 240004 of parents and 60001 of maxima.
    if (n * 4 <= INT32_MAX && labelsMax * 4 <= INT32_MAX) {
        label = static_cast<int32_t*>(zul_plix_Heap2_malloc(heap, static_cast<int32_t>(n * 4)));
        if (label != nullptr) parent = static_cast<int32_t*>(zul_plix_Heap2_malloc(heap, static_cast<int32_t>(labelsMax * 4)));
        if (parent != nullptr) maximum = static_cast<uint8_t*>(zul_plix_Heap2_malloc(heap, static_cast<int32_t>(labelsMax)));
    }
    // Each block is requested only after the one before it succeeded, so a null maximum stands for
    // every failure.
    if (maximum == nullptr) {
        if (parent != nullptr) zul_plix_Heap2_free(heap, parent);
        if (label != nullptr) zul_plix_Heap2_free(heap, label);
        return kOutOfMemory;
    }
    int32_t next = 0;  // provisional labels 1..next
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* m = row8(mask, y);
        int32_t* lab = label + static_cast<ptrdiff_t>(y) * w;
        const int32_t* up = y > 0 ? lab - w : nullptr;
        for (int32_t x = 0; x < w; ++x) {
            // Eight background pixels at a time: every byte below kForeground
            // (4) has its six high bits clear.
            while (x + 8 <= w && (loadWord64(m + x) & 0xFCFCFCFCFCFCFCFCull) == 0) {
                for (int32_t k = 0; k < 8; ++k) lab[x + k] = 0;
                x += 8;
            }
            if (x >= w) break;
            if (m[x] < kForeground) {
                lab[x] = 0;
                continue;
            }
            const int32_t left = x > 0 ? lab[x - 1] : 0;
            const int32_t upper = up != nullptr ? up[x] : 0;
            int32_t l;
            if (left != 0 && upper != 0) {
                // The pixel joins two regions, and the larger root is linked to the smaller. With
                // root 5 on the left and 2 above, parent[5] becomes 2 and the pixel gets 2. Equal
                // roots just store themselves again.
                const int32_t a = findRoot(parent, left), b = findRoot(parent, upper);
                l = a < b ? a : b;
                parent[a > b ? a : b] = l;
            } else if (left != 0) {
                l = left;
            } else if (upper != 0) {
                l = upper;
            } else {
                l = ++next;
                parent[l] = l;
                maximum[l] = 0;
            }
            lab[x] = l;
            // The maximum is kept under the label written here, which may no longer be a root; the
            // compaction gathers it into the component.
            if (m[x] > maximum[l]) maximum[l] = m[x];
        }
    }
    // Compact labels in place: parent[k] becomes the compact label of k's
    // component, maximum[c] the component's maximum.
    int32_t compact = 0;
    // Ascending order matters: a parent is smaller than its child, so parent[parent[k]] is already
    // a compact label. Compact labels never exceed k, so writing maximum[compact] overwrites only
    // entries already read.
    for (int32_t k = 1; k <= next; ++k) {
        if (parent[k] == k) {
            const uint8_t mx = maximum[k];
            parent[k] = ++compact;
            maximum[compact] = mx;
        } else {
            const int32_t c = parent[parent[k]];
            const uint8_t mx = maximum[k];
            parent[k] = c;
            if (mx > maximum[c]) maximum[c] = mx;
        }
    }
    // The labels are final: the rows are turned into 0/255 in parts.
    int64_t counts[kMaskParts] = {};
    TwoValuedRows rows{};
    rows.mask = mask;
    rows.label = label;
    rows.parent = parent;
    rows.maximum = maximum;
    rows.counts = counts;
    // A claimed run makes at most kClaimedSlicesPerThread parts per thread.
    const int32_t threads = hdrutil::sliceCount(executor);
    // counts has a fixed number of slots, so the split is chosen to fit them: claimed slices when
    // their upper bound fits, plain slices when only the thread count fits, otherwise a run
    // without the executor.
    int32_t r = threads * hdrutil::kClaimedSlicesPerThread <= kMaskParts
                    ? hdrutil::runClaimedSlices(executor, h, twoValuedRows, &rows)
                : threads <= kMaskParts ? hdrutil::runSlices(executor, h, twoValuedRows, &rows)
                                        : hdrutil::runSlices(nullptr, h, twoValuedRows, &rows);
    int64_t c = 0;
    for (int64_t part : counts) c += part;
    *count = c;
    r = orResult(r, zul_plix_Heap2_free(heap, maximum));
    r = orResult(r, zul_plix_Heap2_free(heap, parent));
    return orResult(r, zul_plix_Heap2_free(heap, label));
}

namespace {

// Dilation, mean and four growing box-blur passes joined by a fuzzy OR.
int32_t smoothMask(Quendra* e, Image* mask) {
    Heap2* heap = &e->env->heap;
    ParallelExecutor* ex = e->executor;
    const int32_t w = mask->width, h = mask->height;
    int32_t r = zul_plix_HDRUtil_filter3x3_max(heap, ex, mask, mask);
    if (r == 0) r = zul_plix_HDRUtil_filter3x3_avg(heap, ex, mask, mask);
    if (r != 0) return r;
    // Both are constructed before either is sized, so the releases at the end are valid even when
    // the first sizing fails.
    Image t1, t2;
    zul_plix_construct_Image(&t1, heap);
    zul_plix_construct_Image(&t2, heap);
    r = zul_plix_Image_init(&t1, w, h, nullptr, kImageFormat_UINT8);
    if (r == 0) r = zul_plix_Image_init(&t2, h, w, nullptr, kImageFormat_UINT8);
    const int32_t side = w < h ? w : h;
    for (int32_t pass = 0; r == 0 && pass < 4; ++pass) {
        const int32_t radius = ghostSmoothRadius(side, pass);
        // Three box blurs of one radius in a row come close to a Gaussian. The first reads the
        // mask and the others work on t1, so the mask is intact for the OR.
        r = zul_plix_HDRUtil_boxblur(ex, &t1, mask, &t2, radius, heap);
        if (r == 0) r = zul_plix_HDRUtil_boxblur(ex, &t1, &t1, &t2, radius, heap);
        if (r == 0) r = zul_plix_HDRUtil_boxblur(ex, &t1, &t1, &t2, radius, heap);
        if (r == 0) r = zul_plix_HDRUtil_mvl8_or(ex, mask, mask, &t1);
    }
    if (r == 0) r = zul_plix_HDRUtil_filter3x3_avg(heap, ex, mask, mask);
    r = orResult(r, releaseImage(&t1));
    return orResult(r, releaseImage(&t2));
}

int32_t setUp(Quendra* e, RemoveGhostLocal* l) {
    Heap2* heap = &e->env->heap;
    zul_plix_construct_Image(&l->mask0, heap);
    for (Image& img : l->luma) zul_plix_construct_Image(&img, heap);
    for (auto& level : l->pyramid) {
        zul_plix_construct_Image(&level[0], heap);
        zul_plix_construct_Image(&level[1], heap);
    }
    l->tones = nullptr;
    // Set only when every image is constructed and tones is null, because the release state goes
    // through all of them, including those never sized.
    e->top->cleanupState = kGhostRelease;
    const int32_t n = e->n;
    for (int32_t p = 0; p < n; ++p) zul_plix_HDRUtilCParam_setIdentity(&l->cparam[p]);
    const Image* f = frameAt(e, 0);
    const int32_t s = e->shrink;
    // Rounded up so that a partial block at the right or bottom still gets a mask pixel: width
    // 1001 with shrink 4 gives 251.
    const int32_t w = (f->width + s - 1) / s, h = (f->height + s - 1) / s;
    int32_t r = zul_plix_Image_init(&l->mask0, w, h, nullptr, kImageFormat_UINT8);
    if (r == 0) r = zul_plix_ImageUint8_clear(&l->mask0, 0);
    for (int32_t p = 0; r == 0 && p < n; ++p) r = zul_plix_Image_init(&l->luma[p], w, h, nullptr, kImageFormat_UINT8);
    int32_t lw = w, lh = h;
    l->levels = 0;
    for (int32_t k = 0; r == 0 && k < kGhostPyramidLevels; ++k) {
        // A 320 x 240 mask gets levels of 320 x 240, 160 x 120 and 80 x 60; the next, 40 x 30, has
        // 1200 pixels and is not made. Level 0 is made whatever its size.
        if (k > 0 && static_cast<int64_t>(lw) * lh < kPyramidMinArea) break;
        r = zul_plix_Image_init(&l->pyramid[k][0], lw, lh, nullptr, kImageFormat_UINT8);
        if (r == 0) r = zul_plix_Image_init(&l->pyramid[k][1], lw, lh, nullptr, kImageFormat_UINT8);
        if (r == 0) l->levels = k + 1;
        lw = (lw + 1) / 2;
        lh = (lh + 1) / 2;
    }
    if (r != 0) return r;
    l->tones = static_cast<uint8_t*>(zul_plix_Heap2_malloc(heap, 512));
    if (l->tones == nullptr) return kOutOfMemory;
    ghostDiffTable(e->params.ghostThreshold, e->params.ghostGain, e->ghostDiff);
    return 0;
}

// Level 0 of the pair (p, p - 1) through the estimated tables, and the pyramid.
int32_t buildPyramid(Quendra* e, RemoveGhostLocal* l) {
    ParallelExecutor* ex = e->executor;
    const int32_t p = l->p;
    // The tables are applied at level 0 only; the coarser levels are shrunk from the mapped
    // images.
    int32_t r = zul_plix_HDRUtil_applyLutY(ex, &l->pyramid[0][0], &l->luma[p], l->tones);
    if (r == 0) r = zul_plix_HDRUtil_applyLutY(ex, &l->pyramid[0][1], &l->luma[p - 1], l->tones + 256);
    for (int32_t k = 1; r == 0 && k < l->levels; ++k) {
        r = zul_plix_HDRUtil_shrinkY(ex, &l->pyramid[k][0], &l->pyramid[k - 1][0], 2);
        if (r == 0) r = zul_plix_HDRUtil_shrinkY(ex, &l->pyramid[k][1], &l->pyramid[k - 1][1], 2);
    }
    return r;
}

// Works in place on the first image of each level, which ends as the difference map; the second is
// then free as scratch for coarseToFine. The table zeroes differences up to the threshold, the
// minimum followed by the maximum removes specks narrower than 3 pixels, and the average softens
// the rest.
int32_t filterLevels(Quendra* e, RemoveGhostLocal* l) {
    Heap2* heap = &e->env->heap;
    ParallelExecutor* ex = e->executor;
    int32_t r = 0;
    for (int32_t k = 0; r == 0 && k < l->levels; ++k) {
        Image* a = &l->pyramid[k][0];
        r = zul_plix_HDRUtil_yImageOp_diff(ex, a, a, &l->pyramid[k][1]);
        if (r == 0) r = zul_plix_HDRUtil_applyLutY(ex, a, a, e->ghostDiff);
        if (r == 0) r = zul_plix_HDRUtil_filter3x3_min(heap, ex, a, a);
        if (r == 0) r = zul_plix_HDRUtil_filter3x3_max(heap, ex, a, a);
        if (r == 0) r = zul_plix_HDRUtil_filter3x3_avg(heap, ex, a, a);
    }
    return r;
}

// Starts at the second coarsest level and folds each coarser map, enlarged by 2, into the next
// finer one by maximum, so pyramid[0][0] ends with the differences found at any level. With a
// single level the loop does not run.
int32_t coarseToFine(Quendra* e, RemoveGhostLocal* l) {
    ParallelExecutor* ex = e->executor;
    int32_t r = 0;
    for (int32_t k = l->levels - 2; r == 0 && k >= 0; --k) {
        r = zul_plix_HDRUtil_stretch(ex, &l->pyramid[k][1], &l->pyramid[k + 1][0], 2);
        if (r == 0) r = zul_plix_HDRUtil_yImageOp_max(ex, &l->pyramid[k][0], &l->pyramid[k][0], &l->pyramid[k][1]);
    }
    return r;
}

// Called after the last pair and again at release, so it has to cope with images already emptied
// and a null tones. The second call also releases luma[0] and luma[1], which serve as mask buffers
// in between.
int32_t releaseDetection(Quendra* e, RemoveGhostLocal* l) {
    int32_t r = 0;
    for (Image& img : l->luma) r = orResult(r, releaseImage(&img));
    for (auto& level : l->pyramid) {
        r = orResult(r, releaseImage(&level[0]));
        r = orResult(r, releaseImage(&level[1]));
    }
    if (l->tones != nullptr) {
        r = orResult(r, zul_plix_Heap2_free(&e->env->heap, l->tones));
        l->tones = nullptr;
    }
    return r;
}

// The relation c that maps the frame at position p onto the one at q,
// composed from the neighbouring relations; stored in the engine's arrays.
void pairRelation(Quendra* e, RemoveGhostLocal* l, int32_t p, int32_t q, HDRUtilCParam* c) {
    zul_plix_HDRUtilCParam_setIdentity(c);
    const int32_t lo = p < q ? p : q, hi = p < q ? q : p;
    // With p = 2 and q = 0 this multiplies in cparam[2], then cparam[1]. For p = 0 and q = 2 the
    // same product is built and then inverted, since the stored relations only lead downwards.
    for (int32_t k = hi; k >= lo + 1; --k) zul_plix_HDRUtilCParam_mul(c, &l->cparam[k], c);
    if (p < q) zul_plix_HDRUtilCParam_inv(c, c);
    // Kept in the engine and not just in c, because the kernel reads them through pointers when it
    // runs, after this step has returned.
    for (int32_t k = 0; k < 4; ++k) {
        e->ghostGain[k] = c->channel[k].a;
        e->ghostExponent[k] = c->channel[k].b;
    }
}

}  // namespace

namespace zul_plix {

int32_t ghostSmoothRadius(int32_t side, int32_t pass) {
    // For side 240 the step is 4599 / 1000 - 2 = 2, and passes 0 to 3 give radii 2, 3, 3 and 4.
    // For sides 1 to 66 the step is -1 and, as division truncates towards zero, each pass gives 2.
    const int32_t step = (side * 15 + 999) / 1000 - 2;
    const int32_t v = 1 + pass * step;
    return v / 3 + 2;
}

bool ghostAreaAccepted(int64_t c, int32_t w, int32_t h, int32_t rate) {
    // Cross-multiplied in 64 bits, so nothing is rounded: 400 x 300 at rate 60 accepts up to 72000
    // ghost pixels, that count included.
    return c * 100 <= static_cast<int64_t>(w) * h * rate;
}

void ghostDiffTable(int32_t t, int32_t g, uint8_t* table) {
    for (int32_t d = 0; d < 256; ++d) {
        if (d <= t) {
            table[d] = 0;
            continue;
        }
        // Adding 16384, half of the Q15 unit, rounds to nearest. With t = 10 and g = 65536, a gain
        // of 2, d = 20 gives 10 + 20 = 30. The sum is formed in 64 bits and clamped afterwards, so
        // a large gain saturates at 255.
        const int64_t v = t + ((16384 + static_cast<int64_t>(d - t) * g) >> 15);
        table[d] = static_cast<uint8_t>(v > 255 ? 255 : (v < 0 ? 0 : v));
    }
}

}  // namespace zul_plix

extern "C" {

// A state machine that can be left and entered again: state moves on inside the loop, and f->state
// is written only before a return that waits for other work, so the next entry continues there.
// What must survive such a return lives in the local block or the engine, not in local variables.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_removeGhostStep(Quendra* e, void* /* no argument block */) {
    auto* l = stepLocal<RemoveGhostLocal>(e);
    if (l == nullptr) return kOutOfMemory;
    QuendraVMFrame* f = e->top;
    const int32_t n = e->n;
    uint32_t state = f->state == kStateRestart ? kStateFirst : f->state;
    int32_t r = 0;
    for (;;) {
        switch (state) {
            case kGhostSetUp:
                r = setUp(e, l);
                if (r != 0) return r;
                state = kGhostFirstPair;
                break;
            case kGhostFirstPair:
                l->p = 0;
                l->current = nullptr;
                state = kGhostShrink;
                break;
            case kGhostShrink:
                l->previous = l->current;
                l->current = frameAt(e, l->p);
                // The shrunk luma of each position is kept, as the next pair reads it again as
                // position p - 1.
                r = zul_plix_HDRUtil_shrinkY(e->executor, &l->luma[l->p], l->current, e->shrink);
                if (r != 0) return r;
                state = kGhostEstimate;
                break;
            case kGhostEstimate:
                if (l->p == 0) {
                    state = kGhostNextPair;
                    break;
                }
                // Saved before the call, so that the step resumes with the pyramid once the
                // relation and both tables are filled in.
                f->state = kGhostPyramid;
                return zul_plix_Quendrama2_VM_estimateCParam(e, &l->cparam[l->p], l->tones, l->tones + 256,
                                                             l->current, l->previous);
            case kGhostPyramid: {
                const HDRUtilCParamChannel& ch = l->cparam[l->p].channel[0];
                // Written as a negated test so that a NaN is refused too. A refused relation ends
                // ghost removal for all frames: in fail-soft mode the step goes straight to
                // release, and no frame has been changed yet.
                if (!(ch.a <= 1.2 && ch.b >= 0.8)) {
                    e->mergeStatus |= 2u;
                    if (e->params.failSoft == 0) return kFailure;
                    state = kGhostRelease;
                    break;
                }
                r = buildPyramid(e, l);
                if (r != 0) return r;
                state = kGhostLevels;
                break;
            }
            case kGhostLevels:
                r = filterLevels(e, l);
                if (r != 0) return r;
                state = kGhostCoarseToFine;
                break;
            case kGhostCoarseToFine:
                r = coarseToFine(e, l);
                if (r != 0) return r;
                state = kGhostAccumulate;
                break;
            case kGhostAccumulate:
                r = zul_plix_HDRUtil_yImageOp_max(e->executor, &l->mask0, &l->mask0, &l->pyramid[0][0]);
                if (r != 0) return r;
                state = kGhostNextPair;
                break;
            case kGhostNextPair:
                ++l->p;
                state = l->p < n ? kGhostShrink : kGhostMask;
                break;
            case kGhostMask: {
                // Frees the pyramid, lumas and tables before the labelling asks the same heap for
                // about 6.5 bytes per mask pixel.
                r = releaseDetection(e, l);
                if (r != 0) return r;
                int64_t c = 0;
                r = ghostTwoValuedMaskOn(e->executor, &e->env->heap, &l->mask0, &c);
                if (r != 0) return r;
                if (c == 0) {
                    state = kGhostRelease;
                } else if (ghostAreaAccepted(c, l->mask0.width, l->mask0.height, e->params.ghostRate)) {
                    state = kGhostSmooth;
                } else {
                    e->mergeStatus |= 4u;
                    if (e->params.failSoft == 0) return kFailure;
                    state = kGhostRelease;
                }
                break;
            }
            case kGhostSmooth:
                r = smoothMask(e, &l->mask0);
                if (r != 0) return r;
                state = kGhostWorkImages;
                break;
            case kGhostWorkImages:
                // These two were emptied by releaseDetection and get new storage here as work
                // masks, so the final release covers them.
                l->sourceMask = &l->luma[0];
                l->remainingMask = &l->luma[1];
                r = zul_plix_Image_init(l->sourceMask, l->mask0.width, l->mask0.height, nullptr, kImageFormat_UINT8);
                if (r == 0)
                    r = zul_plix_Image_init(l->remainingMask, l->mask0.width, l->mask0.height, nullptr,
                                            kImageFormat_UINT8);
                if (r != 0) return r;
                l->p = 0;
                state = kGhostSplit;
                break;
            case kGhostSplit:
                // Each position but the last takes its share of mask0 and leaves the rest for the
                // next. With three frames, positions 0 and 1 are split off and position 2 uses
                // what remains in mask0 itself.
                if (l->p < n - 1) {
                    e->firstFrame = e->order[l->p] == 0 ? 1 : 0;
                    l->sourceMask = &l->luma[0];
                    r = zul_plix_Quendra_makeBlendMask(e, l->sourceMask, l->remainingMask, &l->mask0,
                                                       frameAt(e, l->p), frameAt(e, l->p + 1));
                    if (r == 0) r = zul_plix_Image_copy(&l->mask0, l->remainingMask);
                    if (r != 0) return orResult(l->result, r);
                } else {
                    l->sourceMask = &l->mask0;
                }
                l->q = 0;
                state = kGhostReplace;
                break;
            case kGhostReplace: {
                // p is the source and q the target, so with three frames the pairs run 0 to 1, 0
                // to 2, 1 to 0, 1 to 2, 2 to 0, 2 to 1. Frames are rewritten in place, so a later
                // source already holds pixels written by earlier ones.
                const int32_t p = l->p, q = l->q;
                if (q == p) {
                    state = kGhostNextReplace;
                    break;
                }
                HDRUtilCParam c;
                pairRelation(e, l, p, q, &c);
                if (p >= 1) {
                    f->state = kGhostKernelDone;
                    r = zul_plix_Quendra_VM_remove_ghost(e, frameAt(e, q), frameAt(e, p), l->sourceMask, e->shrink,
                                                         e->ghostGain, e->ghostExponent);
                    return orResult(l->result, r);
                }
                // Finishes within this call, so no state is saved; a failure is only remembered
                // and the remaining pairs still run.
                l->result = orResult(l->result, ghostReplaceInline(e, frameAt(e, q), frameAt(e, p), l->sourceMask,
                                                                   e->ghostGain[0], e->ghostExponent[0]));
                state = kGhostNextReplace;
                break;
            }
            case kGhostKernelDone:
                state = kGhostNextReplace;
                break;
            case kGhostNextReplace:
                if (++l->q < n) {
                    state = kGhostReplace;
                } else if (++l->p < n) {
                    state = kGhostSplit;
                } else {
                    state = kGhostRelease;
                }
                break;
            case kGhostRelease: {
                // Cleared before the releases; the result is copied out of the block before
                // finishStep, after which l is not used.
                f->cleanupState = 0;
                int32_t res = l->result;
                res = orResult(res, releaseImage(&l->mask0));
                res = orResult(res, releaseDetection(e, l));
                zul_plix_Quendra_finishStep(e);
                return res;
            }
            default:
                return 0;
        }
    }
}

ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_VM_removeGhost(Quendra* e) {
    return zul_plix_Quendra_pushStep(e, zul_plix_Quendra_removeGhostStep, nullptr, 0);
}

}  // extern "C"
