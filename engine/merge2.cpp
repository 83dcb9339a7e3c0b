// The two-frame merge step.
#include "engine/merge2.h"

#include "core/convert.h"
#include "core/heap2.h"
#include "core/rawdouble.h"
#include "core/result.h"
#include "engine/do_blend.h"
#include "engine/make_mask.h"
#include "engine/vm.h"
#include "engine/work_image.h"
#include "hdrutil/aligned_shrink_y.h"
#include "hdrutil/filter_image.h"
#include "hdrutil/lut.h"
#include "hdrutil/stretch.h"
#include "kernels/blend.h"

using namespace zul_plix;
using namespace zul_plix_result;

namespace {

enum : uint32_t {
    kStart = 0,
    kChooseDarker = 10,
    kChoosePath = 150,
    kBlockMask = 155,
    kBlur = 160,
    kBlockBlend = 170,
    kFineBlend = 172,
    kBlockDone = 175,
    kRelease = 990,
};

// The fine mask is built at a quarter of the frame size.
constexpr int32_t kFineShrink = 4;
// Box blurs of the block mask, one per call.
constexpr int32_t kBlurPasses = 3;
constexpr int32_t kTableEntries = 256;

struct Merge2Args {
    Image* dst;
    Image* first;   // the reference or the running result
    Image* second;  // the frame being added
    int32_t last;   // 1 for the last merge of the burst
    int32_t k;      // exposure position of the added frame
};

struct Merge2Local {
    Image* first;
    Image* second;
    int32_t radius;   // box blur radius of the block mask
    int32_t counter;  // box blurs done
    uint8_t ramp[kTableEntries];
    Image fineMask;   // the fine mask at a quarter of the frame size
    Image fullMask;   // the fine mask at the frame size
    Image blurWork;   // the transposed work image of the box blur
    Image* darker;
    Image* brighter;
    int32_t darkerAdded;   // 1 when the added frame is not brighter than the reference
    int32_t brighterAdded;
};

int32_t ceilDiv(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) + b - 1) / b); }

int32_t releaseImages(Quendra* e, Merge2Local* l) {
    int32_t r = releaseWorkImage(&l->fineMask);
    r = orResult(r, releaseWorkImage(&l->fullMask));
    r = orResult(r, releaseWorkImage(&l->blurWork));
    return orResult(r, releaseWorkImage(&e->blendMask));
}

// x^(1000 / e) for 0 < x <= 1, in binary64 through the library's power.
double correctionCurve(double x, int32_t exponentPermil) {
    return zul_plix_RawDouble_incomplete_pow(x, 1000.0 / static_cast<double>(exponentPermil));
}

// The gain-scaled curve at x, times `scale`, rounded by adding 0.5 and
// truncating.
int32_t scaledCurve(double x, int32_t gainPermil, int32_t exponentPermil, double scale) {
    const double v = static_cast<double>(gainPermil) / 1000.0 * correctionCurve(x, exponentPermil) * scale + 0.5;
    return zul_plix_convert::truncToInt32(v);
}

// Fills the engine's tables for the last merge when the parameters are not
// neutral (taking the table block the first time) and sets the flag; clears
// the flag otherwise.
int32_t prepareCorrection(Quendra* e, int32_t last) {
    const int32_t* cc = e->params.colorCorrection;
    if (last != 1 || correctionIsNeutral(cc)) {
        e->ccFlag = 0;
        return 0;
    }
    if (e->ccTables == nullptr) {
        e->ccTables = static_cast<int32_t*>(
            zul_plix_Heap2_malloc(&e->env->heap, sizeof(int32_t) * 2 * kTableEntries));
        if (e->ccTables == nullptr) return kOutOfMemory;
    }
    fillCorrectionTables(e->ccTables, cc);
    e->ccFlag = 1;
    return 0;
}

void makeBlockRamp(const Quendra* e, const Merge2Local* l, uint8_t* ramp) {
    const int32_t* m = e->params.merge;
    if (l->darkerAdded != 0)
        zul_plix_Quendra_makeRampTable(ramp, m[0], 0, m[1], 255);
    else
        zul_plix_Quendra_makeRampTable(ramp, m[2], 255, m[3], 0);
}

void makeFineRamp(const Quendra* e, const Merge2Local* l, uint8_t* ramp) {
    const int32_t* f = e->params.fm;
    if (l->darkerAdded != 0)
        zul_plix_Quendra_makeRampTable(ramp, f[0], 0, f[1], 255);  // 255 in the bright parts of the first source
    else
        zul_plix_Quendra_makeRampTable(ramp, f[2], 255, f[3], 0);  // 255 in its dark parts
}

// Block mask: the added frame's luma shrunk to the blend block grid.
int32_t setUpBlockMask(Quendra* e, const Merge2Args* a, Merge2Local* l) {
    const int32_t b = e->blockSize;
    if (b < 1) return kInvalidArgument;
    const int32_t w = ceilDiv(a->dst->width, b), h = ceilDiv(a->dst->height, b);
    const int64_t side = w < h ? w : h;
    l->radius = static_cast<int32_t>((static_cast<int64_t>(e->params.smoothness) * side + 500) / 1000);
    int32_t r = assignUint8(&e->blendMask, w, h);
    if (r == 0) r = zul_plix_HDRUtil_alignedShrinkY(e->executor, &e->blendMask, l->second, nullptr, b, nullptr, nullptr);
    if (r == 0) r = assignUint8(&l->blurWork, w, h);
    l->counter = 0;
    return r;
}

// Fine mask from the first source's luma, stretched to the frame and handed
// to the final blend.
int32_t fineMerge(Quendra* e, const Merge2Args* a, Merge2Local* l) {
    int32_t r = 0;
    for (Image& image : e->work) r = orResult(r, releaseWorkImage(&image));
    if (r != 0) return r;
    makeFineRamp(e, l, l->ramp);
    r = zul_plix_Quendrama2_makeMask(e, &l->fineMask, nullptr, l->first, kFineShrink, l->ramp);
    if (r == 0) r = assignUint8(&l->fullMask, a->dst->width, a->dst->height);
    if (r == 0) r = zul_plix_HDRUtil_stretch(e->executor, &l->fullMask, &l->fineMask, kFineShrink);
    if (r == 0) r = releaseWorkImage(&l->fineMask);
    if (r == 0) r = zul_plix_Quendra_doBlend(e, a->dst, l->first, l->second, &l->fullMask, a->last);
    return r;
}

int32_t finish(Quendra* e, Merge2Local* l) {
    int32_t r = releaseImages(e, l);
    return orResult(r, zul_plix_Quendra_finishStep(e));
}

}  // namespace

namespace zul_plix {

bool correctionIsNeutral(const int32_t* cc) {
    return cc[0] == 0 && cc[1] == 1000 && cc[2] == 1000 && cc[3] == 0 && cc[4] == 1000 && cc[5] == 1000;
}

void fillCorrectionTables(int32_t* tables, const int32_t* cc) {
    const int32_t oY = cc[0], gY = cc[1], eY = cc[2], oC = cc[3], gC = cc[4], eC = cc[5];
    int32_t* luma = tables;
    int32_t* chroma = tables + kTableEntries;
    for (int32_t i = 0; i < kTableEntries; ++i) {
        const int32_t v = i - oY;
        luma[i] = v < 1 ? 0
                        : scaledCurve(static_cast<double>(v) / static_cast<double>(255 - oY), gY, eY, 255.0);
        const int32_t c = i <= 127 ? 128 - oC - i : i - 128 - oC;
        if (c < 1) {
            chroma[i] = 128;
        } else {
            const int32_t delta = scaledCurve(static_cast<double>(c) / static_cast<double>(128 - oC), gC, eC, 128.0);
            chroma[i] = i <= 127 ? 128 - delta : 128 + delta;
        }
    }
}

}  // namespace zul_plix

extern "C" {

ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_makeRampTable(uint8_t* table, int32_t x1, int32_t y1, int32_t x2,
                                                      int32_t y2) {
    if (table == nullptr) return kInvalidArgument;
    const bool ordered = x1 <= x2;
    const int64_t lo = ordered ? x1 : x2, hi = ordered ? x2 : x1;
    const int64_t ylo = ordered ? y1 : y2, yhi = ordered ? y2 : y1;
    for (int32_t i = 0; i < kTableEntries; ++i) {
        int64_t v;
        if (i <= lo)
            v = ylo;
        else if (i >= hi)
            v = yhi;
        else
            v = (ylo * (hi - i) + yhi * (i - lo) + (hi - lo) / 2) / (hi - lo);
        table[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return 0;
}

ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_merge2_run(Quendra* e, void* argp) {
    auto* l = stepLocal<Merge2Local>(e);
    if (l == nullptr) return kOutOfMemory;
    auto* a = static_cast<Merge2Args*>(argp);
    if (a == nullptr) return kInvalidArgument;
    QuendraVMFrame* f = e->top;
    uint32_t state = f->state == kStateRestart ? kStart : f->state;
    int32_t r = 0;
    for (;;) {
        switch (state) {
            case kStart: {
                Heap2* arena = &e->env->heap;
                zul_plix_construct_Image(&l->fineMask, arena);
                zul_plix_construct_Image(&l->fullMask, arena);
                zul_plix_construct_Image(&l->blurWork, arena);
                f->cleanupState = kRelease;
                l->first = a->first;
                l->second = a->second;
                r = prepareCorrection(e, a->last);
                if (r != 0) return r;
                state = kChooseDarker;
                break;
            }
            case kChooseDarker:
                l->darkerAdded = e->curMean <= e->refMean ? 1 : 0;
                l->brighterAdded = 1 - l->darkerAdded;
                l->darker = l->darkerAdded != 0 ? l->second : l->first;
                l->brighter = l->darkerAdded != 0 ? l->first : l->second;
                state = kChoosePath;
                break;
            case kChoosePath:
                state = e->params.fineMerging != 0 ? kFineBlend : kBlockMask;
                break;
            case kBlockMask:
                r = setUpBlockMask(e, a, l);
                if (r != 0) return r;
                state = kBlur;
                break;
            case kBlur:
                r = zul_plix_HDRUtil_boxblur(e->executor, &e->blendMask, &e->blendMask, &l->blurWork, l->radius,
                                             &e->env->heap);
                if (r != 0) return r;
                if (++l->counter < kBlurPasses) {
                    f->state = kBlur;
                    return 0;
                }
                state = kBlockBlend;
                break;
            case kBlockBlend:
                makeBlockRamp(e, l, l->ramp);
                r = zul_plix_HDRUtil_applyLutY(e->executor, &e->blendMask, &e->blendMask, l->ramp);
                if (r != 0) return r;
                f->state = kBlockDone;
                return zul_plix_Quendra_VM_blend(e, a->dst, l->first, l->second, &e->blendMask, e->blockSize);
            case kFineBlend:
                r = fineMerge(e, a, l);
                if (r != 0) return r;
                state = kRelease;
                break;
            case kBlockDone:
            case kRelease:
            case kStateFinished:
                return finish(e, l);
            default:
                return 0;
        }
    }
}

ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_merge2(Quendra* e, Image* dst, Image* first, Image* second, int32_t last,
                                                  int32_t k) {
    if (e == nullptr) return kInvalidArgument;
    Merge2Args args{dst, first, second, last, k};
    return zul_plix_Quendra_pushStep(e, zul_plix_Quendra_merge2_run, &args, sizeof args);
}

}  // extern "C"
