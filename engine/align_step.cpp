// The alignment step: tracks every frame against its neighbour in exposure
// order, chains the pairwise motions onto the reference, rejects a burst
// whose frames moved too far, applies zoom and auto scaling, computes the
// reliable rectangle and warps every frame onto the reference geometry.
#include <cstdint>
#include <utility>

#include "core/rawdouble.h"
#include "core/result.h"
#include "engine/align_step.h"
#include "engine/engine.h"
#include "engine/frame_copy.h"
#include "engine/vm.h"
#include "hdrutil/hdrutil_mvec.h"
#include "hdrutil/shrink_y.h"
#include "hdrutil/warp.h"
#include "image/image.h"
#include "motion/drevanta_pyramid.h"
#include "motion/drevanta_tracker.h"

using namespace zul_plix;
using namespace zul_plix_result;

namespace {

enum : uint32_t {
    kTrack = 110,
    kReleaseTracker = 130,
    kMotions = 140,
    kWarp = 150,
    kShift = 190,
    kEnd = 990,
};

// Grid step of the warp: the motion is evaluated every 64 pixels.
constexpr int32_t kWarpShift = 6;

struct AlignLocal {
    Drevanta tracker;
    Mvec8Real motionOut;          // the tracker's model of the last pair
    int32_t shrink;               // tracking shrink factor
    int32_t trackRect[4];         // x0, y0, x1, y1 (exclusive) in frame pixels
    HDRUtilMvec relative[kMaxImages];  // j: maps frame order[j] onto frame order[j-1]
    HDRUtilMvec motion[kMaxImages];    // by position: maps the output onto the frame
    int32_t reliable[4];          // x0, y0, x1, y1 (exclusive)
    uint8_t contrast[256];
    int32_t counter;              // exposure index of the frame being tracked
};

// v >> 8 rounded toward minus infinity, for either sign.
inline int32_t floorShift8(int32_t v) { return v >= 0 ? v >> 8 : ~((~v) >> 8); }

// Maps the frame's luma to contrast units: its mean to 128, one deviation to
// about 128 levels.
void contrastTable(uint8_t* table, int32_t mean, int32_t deviation) {
    const int32_t g = deviation < 2 ? 32768 : (deviation / 2 + 32768) / deviation;
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t v = floorShift8(g * (i - mean)) + 128;
        table[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// The tracking geometry: the whole frame, cut to a multiple of the shrink
// factor and centred.
void trackingGeometry(AlignLocal* l, int32_t w, int32_t h) {
    const int32_t a = static_cast<int32_t>((int64_t{1000} * w + 500) / 1000);
    const int32_t b = static_cast<int32_t>((int64_t{1000} * h + 500) / 1000);
    int32_t s = (a > b ? a : b) / 99999;
    if (s < 2) s = 2;
    const int32_t wq = a / s < 99999 ? a / s : 99999;
    const int32_t hq = b / s < 99999 ? b / s : 99999;
    l->shrink = s;
    l->trackRect[0] = (w - wq * s) >> 1;
    l->trackRect[1] = (h - hq * s) >> 1;
    l->trackRect[2] = l->trackRect[0] + wq * s;
    l->trackRect[3] = l->trackRect[1] + hq * s;
}

int32_t setUpTracker(Quendra* e, AlignLocal* l, int32_t w, int32_t h) {
    trackingGeometry(l, w, h);
    Drevanta* t = &l->tracker;
    t->shrinkRatio = l->shrink;
    for (int32_t k = 0; k < 4; ++k) t->rect[k] = l->trackRect[k];
    t->minCoarsestPixels = 1600;
    t->maxFeatures = 256;
    t->solverType = 3;
    t->fitMode = 3;
    t->coarseMode = 0;
    t->coarseAgainstPrevious = 0;
    t->normalizeLevel0 = 0;
    t->useLumaTable = 0;
    t->executor = e->executor;
    return zul_plix_Drevanta_init(t, w, h);
}

// Builds the pyramid of exposure frame j in the tracker's first array (the
// previous frame's moves to the second) and, from the second frame on, tracks
// the previous frame against it. *failed is set when the tracker failed.
int32_t trackFrame(Quendra* e, AlignLocal* l, int32_t j, bool* failed) {
    Drevanta* t = &l->tracker;
    const int32_t f = e->order[j];
    contrastTable(l->contrast, e->mean[f], e->deviation[f]);
    const int32_t levels = t->levelCount;
    for (int32_t k = 0; k < levels; ++k) std::swap(t->baseLevels[k], t->targetLevels[k]);
    int32_t r = zul_plix_HDRUtil_shrinkYEx(e->executor, &t->baseLevels[0], e->images[f], l->trackRect, l->shrink,
                                           l->contrast);
    if (r != 0) return r;
    for (int32_t k = 1; k < levels; ++k) {
        r = zul_plix_HDRUtil_shrinkYEx(e->executor, &t->baseLevels[k], &t->baseLevels[k - 1], nullptr, 2, nullptr);
        if (r != 0) return r;
    }
    if (levels > 0) {
        r = zul_plix_ImageUint8_calcLocalY(&t->baseLevels[levels - 1], &t->baseLevels[levels - 1]);
        if (r != 0) return r;
    }
    if (j == 0) return 0;
    r = zul_plix_Drevanta_setBaseImage(t, nullptr);
    if (r == 0) r = zul_plix_Drevanta_addImage(t, nullptr);
    if (r == 0) r = zul_plix_Drevanta_outputMvecReal(t, &l->motionOut);
    if (r == 0) r = zul_plix_HDRUtilMvec8Real_initByMvec(&l->relative[j], &l->motionOut);
    uint32_t code = 0;
    if (r == 0) r = zul_plix_Drevanta_getFailureCode(t, &code);
    if (r != 0) return r;
    *failed = code != 0;
    return 0;
}

}  // namespace

namespace zul_plix {

int32_t alignChainMotions(HDRUtilMvec* m, const HDRUtilMvec* relative, const int32_t* order, int32_t ref,
                          int32_t n) {
    int32_t r = zul_plix_HDRUtilMvec_setIdentity(&m[0], kHDRUtilMvecPerspective);
    // Brighter frames: the chain maps each frame onto the reference, so it is
    // inverted afterwards.
    for (int32_t j = ref + 1; r == 0 && j < n; ++j)
        r = zul_plix_HDRUtilMvec_mul(&m[order[j]], &m[order[j - 1]], &relative[j]);
    for (int32_t j = ref + 1; r == 0 && j < n; ++j) r = zul_plix_HDRUtilMvec_inv(&m[order[j]], &m[order[j]]);
    // Darker frames: the chain maps the reference onto each frame.
    for (int32_t j = ref; r == 0 && j >= 1; --j)
        r = zul_plix_HDRUtilMvec_mul(&m[order[j - 1]], &relative[j], &m[order[j]]);
    return r;
}

}  // namespace zul_plix

namespace {

int32_t chainMotions(Quendra* e, AlignLocal* l) {
    return alignChainMotions(l->motion, l->relative, e->order, e->rank[0], e->n);
}

// Whether a corner of some frame moved farther than the rate threshold allows.
int32_t displacementExceeded(const Quendra* e, const AlignLocal* l, bool* exceeded) {
    const int32_t w = e->images[0]->width;
    const int32_t h = e->images[0]->height;
    const int32_t side = w < h ? w : h;
    const double limit = static_cast<double>((100 - e->params.reliableRate) * side) * 0.005;
    const int32_t corners[4][2] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
    *exceeded = false;
    for (int32_t i = 0; i < e->n; ++i) {
        for (const auto& c : corners) {
            int32_t x = 0, y = 0;
            int32_t r = zul_plix_HDRUtilMvec_transform(&l->motion[i], &x, &y, 2 * c[0], 2 * c[1]);
            if (r != 0) return r;
            const double dx = static_cast<double>(x) / 32768.0 - c[0];
            const double dy = static_cast<double>(y) / 32768.0 - c[1];
            if (zul_plix_RawDouble_hypot(dx, dy) > limit) *exceeded = true;
        }
    }
    return 0;
}

// Every frame motion multiplied by T(cx, cy)·diag(k, k)·T(-w/2, -h/2), which
// is applied first. The halves are exact binary64 values, so that for an odd
// side a scaling by 1 about the frame's own centre is the identity.
int32_t scaleAbout(Quendra* e, AlignLocal* l, double k, double cx, double cy) {
    const int32_t w = e->images[0]->width;
    const int32_t h = e->images[0]->height;
    HDRUtilMvec a;
    int32_t r = zul_plix_HDRUtilMvec8Real_setIdentity(&a);
    if (r == 0) r = zul_plix_HDRUtilMvec8Real_translate(&a, -static_cast<double>(w) / 2.0, -static_cast<double>(h) / 2.0);
    if (r == 0) r = zul_plix_HDRUtilMvec8Real_expand(&a, k, k);
    if (r == 0) r = zul_plix_HDRUtilMvec8Real_translate(&a, cx, cy);
    for (int32_t i = 0; r == 0 && i < e->n; ++i) r = zul_plix_HDRUtilMvec_mul(&l->motion[i], &l->motion[i], &a);
    return r;
}

inline int32_t ceilQ15(int32_t v) {
    return static_cast<int32_t>((static_cast<int64_t>(v) + 32767) >> 15);
}
inline int32_t floorQ15(int32_t v) { return v >> 15; }
inline int32_t max2(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t min2(int32_t a, int32_t b) { return a < b ? a : b; }

// The part of the output that every frame covers.
int32_t reliableRectangle(const Quendra* e, AlignLocal* l) {
    const int32_t w = e->images[0]->width;
    const int32_t h = e->images[0]->height;
    int32_t* rect = l->reliable;
    rect[0] = 0;
    rect[1] = 0;
    rect[2] = w;
    rect[3] = h;
    for (int32_t i = 0; i < e->n; ++i) {
        HDRUtilMvec inv;
        int32_t r = zul_plix_HDRUtilMvec_inv(&inv, &l->motion[i]);
        int32_t x[4] = {0, 0, 0, 0}, y[4] = {0, 0, 0, 0};
        const int32_t corners[4][2] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
        for (int32_t c = 0; r == 0 && c < 4; ++c)
            r = zul_plix_HDRUtilMvec_transform(&inv, &x[c], &y[c], 2 * corners[c][0], 2 * corners[c][1]);
        if (r != 0) return r;
        // Corners 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
        rect[0] = max2(rect[0], ceilQ15(max2(x[0], x[2])));
        rect[1] = max2(rect[1], ceilQ15(max2(y[0], y[1])));
        rect[2] = min2(rect[2], floorQ15(min2(x[1], x[3])) + 1);
        rect[3] = min2(rect[3], floorQ15(min2(y[2], y[3])) + 1);
    }
    return 0;
}

int32_t frameMotionsAndChecks(Quendra* e, AlignLocal* l, bool* failed) {
    int32_t r = chainMotions(e, l);
    if (r != 0) return r;
    r = displacementExceeded(e, l, failed);
    if (r != 0 || *failed) return r;
    const int32_t w = e->images[0]->width;
    const int32_t h = e->images[0]->height;
    const int32_t q = e->params.zoom;
    if (q != 32768) {
        r = scaleAbout(e, l, static_cast<double>(q) / 32768.0, static_cast<double>(w) / 2.0,
                       static_cast<double>(h) / 2.0);
        if (r != 0) return r;
    }
    r = reliableRectangle(e, l);
    if (r != 0) return r;
    int32_t* rect = l->reliable;
    if (e->params.autoScaling != 0) {
        const int32_t rw = rect[2] - rect[0];
        const int32_t rh = rect[3] - rect[1];
        const bool byWidth = static_cast<int64_t>(rw) * h <= static_cast<int64_t>(rh) * w;
        const double k = byWidth ? static_cast<double>(rw) / w : static_cast<double>(rh) / h;
        r = scaleAbout(e, l, k, static_cast<double>(rect[0] + rect[2]) / 2.0,
                       static_cast<double>(rect[1] + rect[3]) / 2.0);
        if (r != 0) return r;
        rect[0] = 0;
        rect[1] = 0;
        rect[2] = w;
        rect[3] = h;
    }
    for (int32_t k = 0; k < 4; ++k) e->reliableRect[k] = rect[k];
    return 0;
}

// Frames from the last position down: each into the next position (the
// first into the output), or onto itself in place.
int32_t warpFrames(Quendra* e, AlignLocal* l) {
    for (int32_t i = e->n - 1; i >= 0; --i) {
        const HDRUtilMvec* m = &l->motion[i];
        const bool identity = zul_plix_HDRUtilMvec_isIdentity(m) != 0;
        int32_t r = 0;
        if (e->inPlace != 0) {
            if (!identity)
                r = zul_plix_HDRUtil_transformImageByMvec(e->executor, e->images[i], e->images[i], m, kWarpShift,
                                                          &e->env->heap);
        } else if (identity) {
            r = copyFrameOn(e->executor, e->images[i + 1], e->images[i]);
        } else {
            r = zul_plix_HDRUtil_transformImageByMvec(e->executor, e->images[i + 1], e->images[i], m, kWarpShift,
                                                      &e->env->heap);
        }
        if (r != 0) return r;
    }
    return 0;
}

// An alignment that gave up: the status bit, then the step either fails the
// merge or ends normally under fail-soft merging.
int32_t alignmentFailed(Quendra* e) {
    e->mergeStatus |= 1u;
    if (e->params.failSoft == 0) return kFailure;
    e->top->state = kEnd;
    return 0;
}

int32_t alignRun(Quendra* e, void* args) {
    (void)args;
    QuendraVMFrame* frame = e->top;
    AlignLocal* l = stepLocal<AlignLocal>(e);
    if (l == nullptr) return kOutOfMemory;
    if (frame->state == kStateRestart) frame->state = kStateFirst;
    const int32_t w = e->images[0]->width;
    const int32_t h = e->images[0]->height;
    int32_t r = 0;
    switch (frame->state) {
        case kStateFirst: {
            r = zul_plix_construct_Drevanta(&l->tracker, &e->env->heap);
            if (r != 0) return r;
            frame->cleanupState = kEnd;
            for (int32_t i = 0; i < e->n && r == 0; ++i)
                r = zul_plix_HDRUtilMvec_setIdentity(&l->relative[i], kHDRUtilMvecPerspective);
            if (r != 0) return r;
            if (e->params.alignment == 0) {
                frame->state = kMotions;
                return 0;
            }
            r = setUpTracker(e, l, w, h);
            if (r != 0) return r;
            l->counter = 0;
            frame->state = kTrack;
            return 0;
        }
        case kTrack: {
            // Every frame of the exposure order in one call.
            while (l->counter < e->n) {
                bool failed = false;
                r = trackFrame(e, l, l->counter, &failed);
                if (r != 0) return r;
                if (failed) return alignmentFailed(e);
                ++l->counter;
            }
            frame->state = kReleaseTracker;
            [[fallthrough]];
        }
        case kReleaseTracker:
            r = zul_plix_Drevanta_memClear(&l->tracker);
            if (r != 0) return r;
            frame->state = kMotions;
            [[fallthrough]];
        case kMotions: {
            bool failed = false;
            r = frameMotionsAndChecks(e, l, &failed);
            if (r != 0) return r;
            if (failed) return alignmentFailed(e);
            frame->state = kWarp;
            return 0;
        }
        case kWarp:
            r = warpFrames(e, l);
            if (r != 0) return r;
            frame->state = kShift;
            return 0;
        case kShift:
            if (e->inPlace == 0)
                for (int32_t i = 0; i < e->n; ++i) e->images[i] = e->images[i + 1];
            frame->state = kEnd;
            [[fallthrough]];
        case kEnd: {
            frame->cleanupState = 0;
            r = zul_plix_destruct_Drevanta(&l->tracker);
            zul_plix_Quendra_finishStep(e);
            return r;
        }
        default:
            return 0;
    }
}

}  // namespace

extern "C" {

ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_alignImages_run(Quendra* engine, void* args) {
    if (engine == nullptr || engine->top == nullptr) return kInvalidArgument;
    return alignRun(engine, args);
}

ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_VM_alignImages(Quendra* engine) {
    if (engine == nullptr) return kInvalidArgument;
    return zul_plix_Quendra_pushStep(engine, zul_plix_Quendrama2_alignImages_run, nullptr, 0);
}

}  // extern "C"
