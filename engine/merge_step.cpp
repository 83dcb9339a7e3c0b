// The top-level merge step: the spine of a merge. It measures the frames,
// puts them in exposure order around a reference of middle brightness,
// pushes the alignment step, filters the noise of the darkest frame, pushes
// the ghost-removal step, and then one two-frame merge per further frame, the
// last one writing the output. With one frame, or when alignment or ghost
// removal gave up under fail-soft merging, the reference goes to the output
// through the final blend instead.
#include <cstddef>
#include <cstdint>

#include "core/heap2.h"
#include "core/result.h"
#include "denoise/denoise.h"
#include "engine/align_step.h"
#include "engine/do_blend.h"
#include "engine/engine.h"
#include "engine/frame_copy.h"
#include "engine/ghost_step.h"
#include "engine/merge2.h"
#include "engine/merge_step.h"
#include "engine/vm.h"
#include "hdrutil/luma_stats.h"
#include "image/fill_copy.h"
#include "image/image.h"

using namespace zul_plix;
using namespace zul_plix_result;

namespace zul_plix {

namespace {

// order = 0 .. n-1 sorted by ascending mean with a stable insertion sort: an
// entry moves before another only when its mean is strictly smaller.
void sortByMean(const int32_t* means, int32_t n, int32_t* order) {
    for (int32_t i = 0; i < n; ++i) order[i] = i;
    for (int32_t i = 1; i < n; ++i) {
        const int32_t v = order[i];
        int32_t j = i;
        while (j > 0 && means[v] < means[order[j - 1]]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = v;
    }
}

}  // namespace

void exposurePositions(const int32_t* means, int32_t n, int32_t* order) {
    sortByMean(means, n, order);
    int32_t r = n / 2;
    if (n % 2 == 0) {
        const int32_t lower = means[order[n / 2 - 1]] - 128, upper = means[order[n / 2]] - 128;
        if ((lower < 0 ? -lower : lower) < (upper < 0 ? -upper : upper)) r = n / 2 - 1;
    }
    // The reference first, then the darker frames from the nearest outward;
    // the brighter ones already follow from the nearest outward.
    for (int32_t a = 0, b = r; a < b; ++a, --b) {
        const int32_t t = order[a];
        order[a] = order[b];
        order[b] = t;
    }
}

}  // namespace zul_plix

namespace {

enum : uint32_t {
    kOrdering = kStateFirst,
    kAlign = 100,
    kAfterAlign = 110,
    kDenoise = 113,
    kGhost = 120,
    kAfterGhost = 130,
    kFirstMerge = 300,
    kMerge = 310,
    kAfterMerge = 320,
    kComplete = 990,
};

// The step's local block: the reference frame and the merge counter.
struct MergeLocal {
    Image* reference;  // the frame at position 0 after ordering
    int32_t k;         // exposure position of the frame being merged, 1 to n - 1
};

// One entry of the permutation table.
struct PositionSlot {
    Image* image;
    int32_t mean;
    int32_t deviation;
};

int32_t orderFrames(Quendra* e, MergeLocal* l) {
    const int32_t n = e->n;
    int32_t r = zul_plix_HDRUtil_getAvgStdevYs(e->executor, e->mean, e->deviation, e->images, n, 5000);
    if (r != 0) return r;
    for (int32_t i = 0; i < n; ++i) {
        Image* in = e->images[i];
        r = zul_plix_Image_initSubImage(&e->perInput[i], in, 0, 0, in->width, in->height);
        if (r != 0) return r;
    }
    auto* slots = static_cast<PositionSlot*>(
        zul_plix_Heap2_malloc(&e->env->heap, static_cast<int32_t>(sizeof(PositionSlot)) * n));
    if (slots == nullptr) return kOutOfMemory;
    exposurePositions(e->mean, n, e->order);
    for (int32_t i = 0; i < n; ++i) slots[i] = {e->images[e->order[i]], e->mean[e->order[i]], e->deviation[e->order[i]]};
    for (int32_t i = 0; i < n; ++i) {
        e->images[i] = slots[i].image;
        e->mean[i] = slots[i].mean;
        e->deviation[i] = slots[i].deviation;
    }
    r = zul_plix_Heap2_free(&e->env->heap, slots);
    if (r != 0) return r;
    // The exposure order of the new positions and its inverse.
    sortByMean(e->mean, n, e->order);
    for (int32_t j = 0; j < n; ++j) e->rank[e->order[j]] = j;
    l->reference = e->images[0];
    if (n == 3) {
        // The brightest frame as delivered, for a second merge of two frames
        // should this one fall back.
        const Image* bright = e->images[2];
        if (e->extra.format != bright->format || e->extra.width != bright->width ||
            e->extra.height != bright->height) {
            r = zul_plix_Image_init(&e->extra, bright->width, bright->height, nullptr, bright->format);
            if (r != 0) return r;
        }
        r = copyFrameOn(e->executor, &e->extra, bright);
        if (r != 0) return r;
    }
    return 0;
}

int32_t clearResidual(Image* img) {
    const int32_t f = img->format;
    if (f >= 15 && f <= 22) return zul_plix_ImageYuv422Interleaved_clear_sub(img, 0, 0, 0, 0);
    if (f == kImageFormat_YUV422_SEMIPLANAR || f == kImageFormat_YVU422_SEMIPLANAR)
        return zul_plix_ImageYuv422Semiplanar_clear(img, 0, 0, 0);
    if (f == kImageFormat_YUV420_PLANAR) return zul_plix_ImageYuv420Planar_clear(img, 0, 0, 0);
    if (f == kImageFormat_YUV420_SEMIPLANAR || f == kImageFormat_YVU420_SEMIPLANAR)
        return zul_plix_ImageYuv420Semiplanar_clear(img, 0, 0, 0);
    return 0;
}

// Filters the darkest frame in place. Returns the code that the merge carries
// on with: a failed filter ends the merge once the next step is pushed.
int32_t reduceNoise(Quendra* e) {
    Image* frame = e->images[e->order[0]];
    DeNoise dn;
    int32_t c = zul_plix_construct_DeNoise(&dn, &e->env->heap);
    if (c != 0) return c;
    c = zul_plix_Image_init(&e->nrImage, frame->width, frame->height, nullptr, frame->format);
    if (c == 0) {
        c = clearResidual(&e->nrImage);
        if (c != 0) return c;
        dn.scratchImage = &e->nrImage;
        dn.executor = e->executor;
        c = zul_plix_DeNoise_reduceNoise(&dn, frame, frame);
    }
    return orResult(c, zul_plix_destruct_DeNoise(&dn));
}

bool samePixels(const Image* a, const Image* b) { return a->plane0 == b->plane0; }

// The reference through the final blend with an all-zero mask into the output.
int32_t fallBack(Quendra* e, Image* reference) {
    Image mask;
    int32_t r = zul_plix_construct_Image(&mask, &e->env->heap);
    if (r != 0) return r;
    r = zul_plix_Image_init(&mask, reference->width, reference->height, nullptr, kImageFormat_UINT8);
    if (r == 0) r = zul_plix_ImageUint8_clear(&mask, 0);
    if (r == 0) r = zul_plix_Quendra_doBlend(e, e->images[e->n], reference, reference, &mask, 1);
    return orResult(r, zul_plix_Image_init(&mask, 0, 0, nullptr, kImageFormat_None));
}

int32_t complete(Quendra* e, MergeLocal* l) {
    if (e->n == 1) return fallBack(e, l->reference);
    if (e->mergeStatus == 0) return 0;
    // A step gave up under fail-soft merging. The output is written from the
    // reference first: with three frames the caller's first two inputs are
    // then given the reference and the brightest frame as delivered, ready
    // for a second merge of two frames, and either may be the reference's
    // own pixels.
    int32_t r = fallBack(e, l->reference);
    if (r != 0 || e->n != 3) return r;
    Image* output = e->images[e->n];
    if (!samePixels(&e->perInput[0], l->reference) && !samePixels(&e->perInput[0], output))
        r = copyFrameOn(e->executor, &e->perInput[0], l->reference);
    if (r == 0 && !samePixels(&e->perInput[1], output)) r = copyFrameOn(e->executor, &e->perInput[1], &e->extra);
    return r;
}

// Pushes the two-frame merge of position k: into position 1, or into the
// output on the last merge; from the reference on the first merge, else from
// the running result at position 1.
int32_t pushMerge(Quendra* e, const MergeLocal* l) {
    const int32_t n = e->n, k = l->k;
    e->refMean = e->mean[0];
    e->curMean = e->mean[k];
    Image* dst = k < n - 1 ? e->images[1] : e->images[n];
    Image* first = k == 1 ? e->images[0] : e->images[1];
    return zul_plix_Quendra_VM_merge2(e, dst, first, e->images[k], k == n - 1 ? 1 : 0, k);
}

int32_t mergeStep(Quendra* e) {
    QuendraVMFrame* f = e->top;
    auto* l = stepLocal<MergeLocal>(e);
    if (l == nullptr) return kOutOfMemory;
    if (f->state == kStateRestart) f->state = kStateFirst;
    int32_t c = 0;  // a failed noise filter, returned once the next step is pushed
    for (;;) {
        switch (f->state) {
            case kOrdering: {
                const int32_t r = orderFrames(e, l);
                if (r != 0) return r;
                f->state = e->n == 1 ? kComplete : kAlign;
                continue;
            }
            case kAlign:
                f->state = kAfterAlign;
                return zul_plix_Quendrama2_VM_alignImages(e);
            case kAfterAlign:
                f->state = e->mergeStatus != 0 ? kComplete : kDenoise;
                continue;
            case kDenoise:
                c = reduceNoise(e);
                f->state = kGhost;
                continue;
            case kGhost:
                if (e->params.ghostRemoval != 0) {
                    f->state = kAfterGhost;
                    return orResult(c, zul_plix_Quendrama2_VM_removeGhost(e));
                }
                f->state = kFirstMerge;
                continue;
            case kAfterGhost:
                f->state = e->mergeStatus != 0 ? kComplete : kFirstMerge;
                continue;
            case kFirstMerge:
                l->k = 1;
                f->state = kMerge;
                continue;
            case kMerge:
                f->state = kAfterMerge;
                return orResult(c, pushMerge(e, l));
            case kAfterMerge:
                ++l->k;
                f->state = l->k < e->n ? kMerge : kComplete;
                continue;
            case kComplete: {
                const int32_t r = complete(e, l);
                if (r != 0) return r;
                f->state = kStateFinished;
                return zul_plix_Quendra_finishStep(e);
            }
            default:
                return 0;
        }
    }
}

}  // namespace

extern "C" {

ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_mergeStep(Quendra* engine, void* args) {
    (void)args;  // the step has no argument block
    if (engine == nullptr || engine->top == nullptr) return kInvalidArgument;
    return mergeStep(engine);
}

ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_VM_merge(Quendra* engine) {
    if (engine == nullptr) return kInvalidArgument;
    return zul_plix_Quendra_pushStep(engine, zul_plix_Quendrama2_mergeStep, nullptr, 0);
}

}  // extern "C"
