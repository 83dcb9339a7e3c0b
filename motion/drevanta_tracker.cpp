/*
 * Tracks the motion of a picture from coarse to fine: points chosen on the levels of a base
 * pyramid are followed into a new frame's levels, and a perspective model is fitted to them. init
 * sizes the levels, setBaseImage fills the base side and its point lists, and addImage carries one
 * model from the coarsest level down to level 0, refining it on the way. The field state orders
 * the calls: 1 follows init and 2 a base image, which addImage needs. The model is kept in level-0
 * coordinates and converted on output. Weak tracking shows in failureCode bits, apart from the
 * returned codes.
 */
#include "motion/drevanta_tracker.h"

#include <cstddef>
#include <cstring>

#include "core/convert.h"
#include "core/result.h"
#include "motion/drevanta_common.h"
#include "motion/drevanta_pyramid.h"

namespace zul_plix {
namespace drevanta {
namespace {

namespace r = zul_plix_result;

// Size of level k as init gives it.
void levelSize(const Drevanta* t, int32_t k, int32_t* w, int32_t* h) {
    // A 640x480 rect with ratio 2 gives 320x240, then 159x119, 78x58 and 38x28. init allocates by
    // these sizes and levelsReady checks against them, so both must go through this function.
    int32_t lw = (t->rect[2] - t->rect[0]) / t->shrinkRatio;
    int32_t lh = (t->rect[3] - t->rect[1]) / t->shrinkRatio;
    for (int32_t i = 0; i < k; ++i) {
        lw = nextLevelSide(lw);
        lh = nextLevelSide(lh);
    }
    *w = lw;
    *h = lh;
}

// Every level holds 8-bit luma of the size init gave it.
bool levelsReady(const Drevanta* t, const Image* levels) {
    for (int32_t k = 0; k < t->levelCount; ++k) {
        int32_t w = 0, h = 0;
        levelSize(t, k, &w, &h);
        const Image* img = &levels[k];
        const bool bandPass = k == t->levelCount - 1 && t->bandPassCoarsest != 0 && img->format == kImageFormat_INT32;
        // INT32 is accepted for the coarsest level alone, and only with bandPassCoarsest set. A
        // null plane passes only if the level has no area.
        if ((img->format != kImageFormat_UINT8 && !bandPass) || img->width != w || img->height != h ||
            (img->plane0 == nullptr && w > 0 && h > 0)) {
            return false;
        }
    }
    return true;
}

// An 8-bit view of the luma plane of a frame (8-bit images and the planar and
// semi-planar layouts), for the full-resolution list.
bool lumaView(const Image* frame, Image* view) {
    const int32_t f = frame->format;
    if (f != kImageFormat_UINT8 && f != kImageFormat_YUV420_PLANAR && f != kImageFormat_YUV422_SEMIPLANAR &&
        f != kImageFormat_YUV420_SEMIPLANAR && f != kImageFormat_YVU422_SEMIPLANAR &&
        f != kImageFormat_YVU420_SEMIPLANAR) {
        return false;
    }
    *view = *frame;
    // The view borrows the frame's plane 0 and keeps its pitch, so it is valid only as long as the
    // frame is. The chroma planes are dropped because an 8-bit image has none.
    view->format = kImageFormat_UINT8;
    view->external = 1;
    view->plane1 = view->plane2 = nullptr;
    return frame->plane0 != nullptr;
}

int32_t scaleQ15(int32_t ratio, int32_t* out) {
    // Computed in 64 bits so that the overflow can be seen: ratio 2 gives 65536, 65535 is the
    // largest that fits and 65536 is refused.
    const int64_t s = static_cast<int64_t>(ratio) * 32768;
    if (ratio < 1 || s > INT32_MAX) return r::kInvalidArgument;
    *out = static_cast<int32_t>(s);
    return 0;
}

// Follows the points of level list `list` into `target`, then its statistics,
// checks and fit.
int32_t trackLevel(Drevanta* t, int32_t k, Mvec8Real* mvec, DrevantaFPList* list, MILsm* solver,
                   const Image* target, const int32_t* range, DrevantaLevelStat* stat) {
    int32_t result;
    // With the table the points are followed by updatePos2, which takes the luma mean and
    // deviation as well; this branch is not given the executor.
    if (t->useLumaTable != 0) {
        result = zul_plix_DrevantaFPList_updatePos2(list, target, mvec, range, t->lumaMean, t->lumaDeviation,
                                                    t->lumaTable);
    } else {
        result = zul_plix_DrevantaFPList_updatePos(list, target, mvec, range, t->executor);
    }
    (void)k;
    int32_t followed = 0, considered = 0;
    int64_t scoreSum = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        // Points marked as outside count neither for nor against the level. Other negative values
        // are points that were looked for and lost: they count as considered but not as followed.
        if (list->trackedX[i] == kDrevantaOutside) continue;
        ++considered;
        if (list->trackedX[i] >= 0) {
            ++followed;
            scoreSum += list->score[i];
        }
    }
    const int32_t listCount = list->count > 1 ? list->count : 1;
    const int32_t consideredCount = considered > 1 ? considered : 1;
    // The cap keeps the mean in 32 bits even for a single point: 0x400000·128 = 2^29.
    const int64_t cappedSum = scoreSum < 0x400000 ? scoreSum : 0x400000;
    DrevantaLevelStat s;
    // Ratios are in 1/32768 and the mean score in 1/128: 48 followed of 64 points give 24576, and
    // a score sum of 600 over them gives 76800 / 48 = 1600, which is 12.5.
    s.validRatio = static_cast<int32_t>((static_cast<int64_t>(followed) << 15) / listCount);
    s.inlierRatio = static_cast<int32_t>((static_cast<int64_t>(followed) << 15) / consideredCount);
    s.meanScore = static_cast<int32_t>((cappedSum * 128) / (followed > 1 ? followed : 1));
    // Below 16 points nothing is fitted: mvec stays the prediction it came in as and goes on to
    // the next finer level, and inlierRatio keeps the share of followed points.
    if (followed < 16) {
        t->failureCode |= kDrevantaFailPoints;
    } else {
        // A mean score below 3 is flagged, but the fit is still made: 48 points need a sum of at
        // least 144.
        if (scoreSum < 3 * static_cast<int64_t>(followed)) t->failureCode |= kDrevantaFailPoints;
        result = r::orResult(result, fitByMode(t, mvec, list, solver));
        int32_t inliers = 0;
        for (int32_t i = 0; i < list->count; ++i) inliers += list->inlier[i] != 0 ? 1 : 0;
        s.inlierRatio = static_cast<int32_t>((static_cast<int64_t>(inliers) << 15) / consideredCount);
        // Flags a fit that fewer than a fifth of the considered points agree with: of 60 points,
        // 11 inliers fail and 12 pass.
        if (5 * static_cast<int64_t>(inliers) < considered) t->failureCode |= kDrevantaFailPoints;
        if (s.meanScore < t->minMeanScore) t->failureCode |= kDrevantaFailMeanScore;
    }
    // The full-resolution pass gives no stat, so its figures show only through the failure bits.
    if (stat != nullptr) *stat = s;
    return result;
}

}  // namespace
}  // namespace drevanta
}  // namespace zul_plix

using namespace zul_plix;
using namespace zul_plix::drevanta;
namespace r = zul_plix_result;

extern "C" {

int32_t zul_plix_construct_Drevanta(Drevanta* t, Heap2* heap) {
    if (t == nullptr || heap == nullptr) return r::kInvalidArgument;
    // Zero is a meaningful setting for some fields: an empty rect makes init take the whole frame,
    // and a shrinkRatio of 0 makes it compute one. The clearing must come before the heap is
    // stored and the members are constructed.
    std::memset(t, 0, sizeof(*t));
    t->maxLevel0Pixels = 76800;
    t->minCoarsestPixels = 600;
    t->maxFeatures = 256;
    t->solverType = 0;
    t->coarseMode = 1;
    t->alignerType = 4;
    t->coarseAgainstPrevious = 1;
    t->coarseRangeQ15 = 8192;
    t->alignerRange[0] = 3;
    t->alignerRange[1] = 3;
    t->fieldOfView = 61.0;
    t->coarseFailThreshold = 0x40000000;
    t->failureCodeValid = 1;
    // Reported by getFailureCode until init succeeds and clears it.
    t->failureCode = kDrevantaFailNotInit;
    t->globalSolverType = 4;
    t->globalAlignerRange[0] = 3;
    t->globalAlignerRange[1] = 1;
    t->normalizeLevel0 = 1;
    t->heap = heap;
    zul_plix_construct_Image(&t->previousCoarsest, heap);
    zul_plix_construct_DrevantaFPList(&t->globalList, heap);
    zul_plix_construct_MILsm(&t->globalSolver, heap);
    return 0;
}

int32_t zul_plix_Drevanta_memClear(Drevanta* t) {
    if (t == nullptr) return r::kInvalidArgument;
    Heap2* heap = t->heap;
    // The count init stored before it allocated, so a half-built set of arrays can be released
    // too. It is set to 0 below, and a second run then walks no elements.
    const int32_t n = t->allocatedLevels;
    // Elements give up their memory while the array holding them still exists; releasing the array
    // first would lose the only way to reach them.
    if (t->baseLevels != nullptr) {
        for (int32_t k = 0; k < n; ++k) zul_plix_Image_init(&t->baseLevels[k], 0, 0, nullptr, kImageFormat_None);
    }
    if (t->targetLevels != nullptr) {
        for (int32_t k = 0; k < n; ++k) zul_plix_Image_init(&t->targetLevels[k], 0, 0, nullptr, kImageFormat_None);
    }
    release(heap, &t->baseLevels);
    release(heap, &t->targetLevels);
    if (t->levelLists != nullptr) {
        for (int32_t k = 0; k < n; ++k) zul_plix_destruct_DrevantaFPList(&t->levelLists[k]);
    }
    release(heap, &t->levelLists);
    if (t->levelSolvers != nullptr) {
        for (int32_t k = 0; k < n; ++k) zul_plix_destruct_MILsm(&t->levelSolvers[k]);
    }
    release(heap, &t->levelSolvers);
    const int32_t result = zul_plix_Image_init(&t->previousCoarsest, 0, 0, nullptr, kImageFormat_None);
    t->levelCount = 0;
    t->allocatedLevels = 0;
    release(heap, &t->finalModels);
    release(heap, &t->initialModels);
    release(heap, &t->levelStats);
    // The global list is emptied, not destructed, and the global solver is left alone: both live
    // from the constructor to the destructor, so init can follow this call.
    zul_plix_DrevantaFPList_clear(&t->globalList);
    // Nothing is left to track with: every call but init is refused now.
    t->state = 0;
    t->modelValid = 0;
    t->globalModelValid = 0;
    return result;
}

int32_t zul_plix_destruct_Drevanta(Drevanta* t) {
    if (t == nullptr) return r::kInvalidArgument;
    // Must come first, since it still uses the heap pointer and the level arrays; the members made
    // by the constructor are destructed after it.
    int32_t result = zul_plix_Drevanta_memClear(t);
    result = r::orResult(result, zul_plix_Image_init(&t->previousCoarsest, 0, 0, nullptr, kImageFormat_None));
    zul_plix_destruct_DrevantaFPList(&t->globalList);
    zul_plix_destruct_MILsm(&t->globalSolver);
    return result;
}

int32_t zul_plix_Drevanta_init(Drevanta* t, int32_t width, int32_t height) {
    if (t == nullptr) return r::kInvalidArgument;
    // Also sets state to 0, so an early return below leaves a tracker that refuses images instead
    // of one with levels of the former size.
    int32_t result = zul_plix_Drevanta_memClear(t);
    t->width = width;
    t->height = height;
    // An empty or inverted rect stands for the whole frame.
    if (!(t->rect[0] < t->rect[2] && t->rect[1] < t->rect[3])) {
        t->rect[0] = 0;
        t->rect[1] = 0;
        t->rect[2] = width;
        t->rect[3] = height;
    }
    const int32_t rw = t->rect[2] - t->rect[0];
    const int32_t rh = t->rect[3] - t->rect[1];
    // Catches a frame width or height of zero or less, which the fallback above copies into the
    // rect.
    if (rw <= 0 || rh <= 0) return r::orResult(result, r::kInvalidArgument);
    // A ratio given by the caller is kept. With the default of 76800 pixels a 640x480 rect gets 2,
    // as 213·160 is the first product below the limit, at k = 3; 1920x1080 gets 5.
    if (t->shrinkRatio < 1) {
        const int32_t code = zul_plix_DrevantaUtil_calcShrinkRatio(&t->shrinkRatio, t->maxLevel0Pixels, rw, rh);
        if (code != 0) return r::orResult(result, code);
    }
    int32_t levels = 0;
    // With the default minimum of 600, 320x240 gives 4 levels: 40·30 = 1200 is still enough at n =
    // 3, and 20·15 = 300 is not at n = 4.
    const int32_t code = zul_plix_DrevantaUtil_calcResoNum(&levels, t->minCoarsestPixels, rw / t->shrinkRatio,
                                                           rh / t->shrinkRatio);
    if (code != 0) return r::orResult(result, code);
    if (levels < 1) return r::orResult(result, r::kInvalidArgument);  // nothing to track on
    t->levelCount = levels;
    int32_t cw = 0, ch = 0;
    // The count above comes from plain halving, while real levels lose two pixels more before each
    // halving, so the last one may vanish. A 2000x3 rect gets ratio 1 and two levels, but level 1
    // would be 999x0.
    levelSize(t, levels - 1, &cw, &ch);
    if (cw < 1 || ch < 1) {
        t->levelCount = 0;
        return r::orResult(result, r::kInvalidArgument);
    }
    Heap2* heap = t->heap;
    bool allocated = true;
    // Stored before the arrays are requested, because memClear needs it to release whatever was
    // obtained.
    t->allocatedLevels = levels;
    t->baseLevels = static_cast<Image*>(allocArray(heap, levels, sizeof(Image)));
    t->targetLevels = static_cast<Image*>(allocArray(heap, levels, sizeof(Image)));
    t->levelLists = static_cast<DrevantaFPList*>(allocArray(heap, levels, sizeof(DrevantaFPList)));
    t->levelSolvers = static_cast<MILsm*>(allocArray(heap, levels, sizeof(MILsm)));
    // Every element is constructed at once so that a release finds it sound.
    for (int32_t k = 0; k < levels; ++k) {
        if (t->baseLevels != nullptr) zul_plix_construct_Image(&t->baseLevels[k], heap);
        if (t->targetLevels != nullptr) zul_plix_construct_Image(&t->targetLevels[k], heap);
        if (t->levelLists != nullptr) zul_plix_construct_DrevantaFPList(&t->levelLists[k], heap);
        if (t->levelSolvers != nullptr) zul_plix_construct_MILsm(&t->levelSolvers[k], heap);
    }
    if (t->baseLevels == nullptr || t->targetLevels == nullptr || t->levelLists == nullptr ||
        t->levelSolvers == nullptr) {
        allocated = false;
    }
    for (int32_t k = 0; allocated && k < levels; ++k) {
        int32_t w = 0, h = 0;
        levelSize(t, k, &w, &h);
        int32_t c = zul_plix_Image_init(&t->baseLevels[k], w, h, nullptr, kImageFormat_UINT8);
        c = r::orResult(c, zul_plix_Image_init(&t->targetLevels[k], w, h, nullptr, kImageFormat_UINT8));
        // Any failure to set up an image is treated as lack of memory and undoes the whole init.
        if (c != 0) {
            allocated = false;
            break;
        }
        // Only lack of memory stops here. Another code from the solver is merged into result and
        // the set-up goes on to state 1.
        c = zul_plix_MILsm_init(&t->levelSolvers[k], t->solverType, 2);
        if (c == r::kOutOfMemory) {
            allocated = false;
            break;
        }
        result = r::orResult(result, c);
        result = r::orResult(result, zul_plix_MILsm_setCameraParam(&t->levelSolvers[k], w, h, t->fieldOfView));
    }
    if (allocated && zul_plix_Image_init(&t->previousCoarsest, cw, ch, nullptr, kImageFormat_UINT8) != 0) {
        allocated = false;
    }
    if (allocated) {
        t->finalModels = static_cast<Mvec8Real*>(allocArray(heap, levels, sizeof(Mvec8Real)));
        t->initialModels = static_cast<Mvec8Real*>(allocArray(heap, levels, sizeof(Mvec8Real)));
        t->levelStats = static_cast<DrevantaLevelStat*>(allocArray(heap, levels, sizeof(DrevantaLevelStat)));
        if (t->finalModels == nullptr || t->initialModels == nullptr || t->levelStats == nullptr) allocated = false;
    }
    // The single place where a failed allocation is undone. memClear accepts arrays that are still
    // null, so it doesn't matter which request failed.
    if (!allocated) {
        const int32_t c = zul_plix_Drevanta_memClear(t);
        return r::orResult(r::orResult(result, r::kOutOfMemory), c);
    }
    for (int32_t k = 0; k < levels; ++k) {
        zul_plix_Mvec8Real_setIdentity(&t->finalModels[k]);
        zul_plix_Mvec8Real_setIdentity(&t->initialModels[k]);
    }
    std::memset(t->levelStats, 0, static_cast<size_t>(levels) * sizeof(DrevantaLevelStat));
    // Holds until setBaseImage derives a seed from the picture.
    t->seed = 12345678u;
    // This solver works on full-frame points, hence the camera parameters of width x height and
    // not those of a level.
    if (t->useGlobalModel != 0) {
        const int32_t c = zul_plix_MILsm_init(&t->globalSolver, t->globalSolverType, 2);
        if (c == r::kOutOfMemory) {
            return r::orResult(r::orResult(result, c), zul_plix_Drevanta_memClear(t));
        }
        result = r::orResult(result, c);
        result = r::orResult(result, zul_plix_MILsm_setCameraParam(&t->globalSolver, width, height, t->fieldOfView));
    }
    // Memory is ready but there is no base yet: addImage and outputMvec still refuse, as they ask
    // for state 2.
    t->state = 1;
    t->failureCode = 0;
    t->modelValid = 0;
    t->globalModelValid = 0;
    return result;
}

int32_t zul_plix_Drevanta_setBaseImage(Drevanta* t, const Image* image) {
    if (t == nullptr) return r::kInvalidArgument;
    if (t->state == 0) return r::kInvalidState;
    const int32_t n = t->levelCount;
    int32_t result = 0;
    // With a null image the base levels are used as they stand; rebuildOnNullImage then chooses
    // whether the pyramid is prepared again from them.
    if (image != nullptr) {
        int32_t scale = 0;
        result = scaleQ15(t->shrinkRatio, &scale);
        if (result != 0) return result;
        result = zul_plix_DrevantaUtil_shrinkImage(&t->baseLevels[0], image, t->rect, scale, t->executor);
        if (result != 0) return result;
        result = r::orResult(result, zul_plix_Drevanta_preparePyramid(t, t->baseLevels, n));
    } else if (t->rebuildOnNullImage != 0) {
        result = r::orResult(result, zul_plix_Drevanta_preparePyramid(t, t->baseLevels, n));
    }
    // The steps below read sizes and pixels without further tests, so levels that don't match
    // init's sizes must stop here.
    if (!levelsReady(t, t->baseLevels)) return r::orResult(result, r::kInvalidState);

    // Every cell of a level may give a point before the best maxFeatures are
    // kept: the list holds as many points as the most finely tiled level has
    // cells, so that no cell is passed over for a full list.
    int64_t cells = t->maxFeatures > 0 ? t->maxFeatures : 0;
    for (int32_t k = 0; k < n; ++k) {
        const int64_t c = featCellCount(t->baseLevels[k].width, t->baseLevels[k].height, t->maxFeatures);
        if (c > cells) cells = c;
    }
    // Bounds the list's size in bytes to 31 bits, and so makes the narrowing of cells to capacity
    // exact.
    if (cells > 0x7fffffff / static_cast<int64_t>(sizeof(FeatPnt))) return r::orResult(result, r::kOutOfMemory);
    FeatPntList points;
    const int32_t capacity = static_cast<int32_t>(cells);
    if (zul_plix_construct_FeatPntList(&points, capacity, t->heap) != 0) {
        return r::orResult(result, r::kOutOfMemory);
    }
    // One list serves the levels in turn. Errors inside the loop are gathered, not returned,
    // because the list has to be destructed after it.
    for (int32_t k = 0; k < n; ++k) {
        // This level may hold INT32 data instead of luma. With a positive coarseMode addImage
        // searches it as a picture and never reads its point list.
        if (k == n - 1 && t->coarseMode != 0 && t->bandPassCoarsest != 0) continue;
        const Image* level = &t->baseLevels[k];
        result = r::orResult(result, zul_plix_DrevantaFeatPntList_calc(&points, level, t->maxFeatures, 7, 0, 16384, 4,
                                                                       t->executor));
        if (points.count < 50 && k != n - 1) t->failureCode |= kDrevantaFailPoints;
        result = r::orResult(result, zul_plix_DrevantaFPList_set(&t->levelLists[k], &points, level, t->alignerType));
        if (k == 0 && t->useGlobalModel != 0) {
            Image view;
            if (image != nullptr && lumaView(image, &view)) {
                const int32_t s = t->shrinkRatio;
                // The points are changed in place, which is possible only because the list of
                // level 0 has been set from them above and the next level calculates its own.
                for (int32_t i = 0; i < points.count; ++i) {
                    points.points[i].x = points.points[i].x * s + (s >> 1);
                    points.points[i].y = points.points[i].y * s + (s >> 1);
                    points.points[i].score = -1;
                }
                result = r::orResult(result, zul_plix_DrevantaFPList_set(&t->globalList, &points, &view, t->alignerType));
            } else {
                // Without a luma view the points of an earlier base would stay and be followed
                // into later frames.
                zul_plix_DrevantaFPList_clear(&t->globalList);
            }
        }
    }
    zul_plix_destruct_FeatPntList(&points);

    // The base against itself is no motion; this is also where the first addImage starts from.
    zul_plix_Mvec8Real_setIdentity(&t->model);
    t->modelValid = 1;
    const Image* coarsest = &t->baseLevels[n - 1];
    // The first search against the previous picture then compares with the base. The image is
    // initialised again since the level's format may differ from the UINT8 given by init.
    result = r::orResult(result, zul_plix_Image_init(&t->previousCoarsest, coarsest->width, coarsest->height, nullptr,
                                                     coarsest->format));
    result = r::orResult(result, zul_plix_Image_copy(&t->previousCoarsest, coarsest));

    const Image* level0 = &t->baseLevels[0];
    if (level0->width <= 0 || level0->height <= 0) return r::orResult(result, r::kInvalidState);
    auto p = [level0](int32_t x, int32_t y) {
        return static_cast<uint32_t>(level0->plane0[static_cast<ptrdiff_t>(y) * level0->pitch0 + x]);
    };
    const int32_t w = level0->width, h = level0->height;
    // Four pixels packed into one word, so equal base images give equal seeds: values 1, 2, 3 and
    // 4 make 0x01020304. p returns an unsigned value, which keeps the shift by 24 out of the sign
    // bit.
    t->seed = (p(0, 0) << 24) | (p(w / 2, 0) << 16) | (p(0, h / 2) << 8) | p(w / 2, h / 2);
    t->state = 2;
    t->failureCode = 0;
    return result;
}

int32_t zul_plix_Drevanta_addImage(Drevanta* t, const Image* image) {
    if (t == nullptr) return r::kInvalidArgument;
    if (t->state != 2) return r::kInvalidState;
    const int32_t n = t->levelCount;
    Mvec8Real mvec;
    // Tracking goes on from the last model unless each frame is to start from no motion.
    if (t->resetInitialModel != 0) {
        zul_plix_Mvec8Real_setIdentity(&mvec);
    } else {
        mvec = t->model;
    }
    t->failureCode = 0;
    int32_t result = 0;
    if (image != nullptr) {
        int32_t scale = 0;
        if (image->width == t->width && image->height == t->height) {
            result = scaleQ15(t->shrinkRatio, &scale);
        } else {
            const int32_t level0Width = t->width / t->shrinkRatio;
            // A frame of another size gets a scale that still yields level 0 at its set width:
            // with level 0 at 320, a 1280 wide frame gives 131072, four source pixels for one.
            // Only the widths are compared.
            const int64_t s = level0Width > 0 ? (static_cast<int64_t>(image->width) * 32768) / level0Width : 0;
            if (s < 1 || s > INT32_MAX) result = r::kInvalidArgument;
            scale = static_cast<int32_t>(s);
        }
        if (result != 0) return result;
        result = zul_plix_DrevantaUtil_shrinkImage(&t->targetLevels[0], image, t->rect, scale, t->executor);
        if (result != 0) return result;
        result = r::orResult(result, zul_plix_Drevanta_preparePyramid(t, t->targetLevels, n));
    }
    if (!levelsReady(t, t->targetLevels)) return r::orResult(result, r::kInvalidState);

    const Image* base0 = &t->baseLevels[0];
    const Image* baseTop = &t->baseLevels[n - 1];
    // The model is kept in level-0 coordinates, while the descent starts at the coarsest level.
    result = r::orResult(result, zul_plix_DrevantaUtil_scaleMvec(&mvec, &mvec, base0->width, base0->height, 0,
                                                                 baseTop->width, baseTop->height, n - 1,
                                                                 t->fieldOfView, t->solverType));
    t->initialModels[n - 1] = mvec;
    int32_t start;
    // Negative: the coarsest level is tracked by points like the others. Zero: it is passed over.
    // Positive: a picture search on it replaces the points.
    if (t->coarseMode < 0) {
        start = n - 1;
    } else {
        start = n - 2;
        if (t->coarseMode > 0) {
            Image* targetTop = &t->targetLevels[n - 1];
            // Against the previous picture the search finds only the step since the last frame,
            // which is then combined with the model carried so far. Otherwise it compares with the
            // base and works on mvec itself.
            if (t->coarseAgainstPrevious != 0) {
                Mvec8Real found;
                zul_plix_Mvec8Real_setIdentity(&found);
                result = r::orResult(result, zul_plix_Drevanta_coarseSearch(t, &found, &t->previousCoarsest, targetTop));
                // Must follow the search, which still needs the old picture; from here on this
                // frame is the previous one for the next call.
                result = r::orResult(result, zul_plix_Image_init(&t->previousCoarsest, targetTop->width,
                                                                 targetTop->height, nullptr, targetTop->format));
                result = r::orResult(result, zul_plix_Image_copy(&t->previousCoarsest, targetTop));
                zul_plix_Mvec8Real_mult(&mvec, &mvec, &found);
            } else {
                result = r::orResult(result, zul_plix_Drevanta_coarseSearch(t, &mvec, baseTop, targetTop));
            }
        }
        t->finalModels[n - 1] = mvec;
    }
    // A configuration that tracks no level has not found any motion.
    if (start < 0) t->failureCode |= kDrevantaFailPoints;
    for (int32_t k = start; k >= 0; --k) {
        // On the coarsest level mvec is already in the right coordinates; each finer level first
        // converts the result of the level above it.
        if (k != n - 1) {
            const Image* from = &t->baseLevels[k + 1];
            const Image* to = &t->baseLevels[k];
            result = r::orResult(result, zul_plix_DrevantaUtil_scaleMvec(&mvec, &mvec, from->width, from->height, k + 1,
                                                                         to->width, to->height, k, t->fieldOfView,
                                                                         t->solverType));
        }
        t->initialModels[k] = mvec;
        // mvec goes in as the prediction and comes out refined, so an error on a coarse level is
        // passed down as a worse starting point.
        result = r::orResult(result, trackLevel(t, k, &mvec, &t->levelLists[k], &t->levelSolvers[k],
                                                &t->targetLevels[k], t->alignerRange, &t->levelStats[k]));
        t->finalModels[k] = mvec;
    }
    // In level-0 coordinates in either case: the loop ends at k = 0, and without any tracked level
    // n is 1 and the coarsest level is level 0.
    t->model = mvec;
    // Otherwise outputMvecReal would return the former frame's global model if this frame gets
    // none.
    t->globalModelValid = 0;

    Image view;
    if (image != nullptr && t->useGlobalModel != 0 && lumaView(image, &view)) {
        Mvec8Real g;
        const Image* target0 = &t->targetLevels[0];
        // The levels of -1 ask for a conversion between two image sizes, from level 0 to the full
        // frame.
        result = r::orResult(result, zul_plix_DrevantaUtil_scaleMvec(&g, &mvec, target0->width, target0->height, -1,
                                                                     image->width, image->height, -1, t->fieldOfView,
                                                                     t->globalSolverType));
        // Failure bits from this pass join those of the levels. With too few points g stays the
        // scaled level-0 model and is still stored as valid.
        result = r::orResult(result,
                             trackLevel(t, -1, &g, &t->globalList, &t->globalSolver, &view, t->globalAlignerRange, nullptr));
        t->globalModel = g;
        t->globalModelValid = 1;
    }
    return result;
}

int32_t zul_plix_Drevanta_outputMvecReal(Drevanta* t, Mvec8Real* mvec) {
    if (t == nullptr || mvec == nullptr) return r::kInvalidArgument;
    if (t->state == 0) return r::kInvalidState;
    // The full-resolution model is preferred when the last frame gave one; it is returned as it
    // stands, without the conversion from level 0.
    if (t->globalModelValid != 0) {
        *mvec = t->globalModel;
        return 0;
    }
    // No model yet (init without a base image or a set state).
    if (t->modelValid == 0) return r::kInvalidState;
    const int32_t origin[2] = {t->rect[0], t->rect[1]};
    Mvec8Real out;
    const int32_t result = zul_plix_DrevantaUtil_similarTransform(&out, &t->model, origin, t->shrinkRatio, 0);
    // For these solver types the rotation angles are carried over from the level-0 model as they
    // are.
    if (t->solverType == 4 || t->solverType == 5) {
        for (int i = 0; i < 3; ++i) out.angle[i] = t->model.angle[i];
    }
    *mvec = out;
    return result;
}

// Uses the level-0 model even if a global one is valid, so it may differ slightly from
// outputMvecReal, and it needs a base image, not just init.
int32_t zul_plix_Drevanta_outputMvec(Drevanta* t, int32_t* q) {
    if (t == nullptr || q == nullptr) return r::kInvalidArgument;
    if (t->state != 2) return r::kInvalidState;
    const int32_t origin[2] = {t->rect[0], t->rect[1]};
    Mvec8Real out;
    const int32_t result = zul_plix_DrevantaUtil_similarTransform(&out, &t->model, origin, t->shrinkRatio, 0);
    // Fixed point with 15 fraction bits: 1.0 becomes 32768 and 3.25 becomes 106496.
    for (int i = 0; i < 9; ++i) q[i] = zul_plix_convert::roundHalfAwayToInt32(out.h[i] * 32768.0);
    return result;
}

// Puts back a saved position: image is the coarsest-level picture for the next search and mvec a
// model in frame coordinates. The state doesn't change, and setBaseImage overwrites both, so call
// this after it.
int32_t zul_plix_Drevanta_setState(Drevanta* t, const Image* image, const Mvec8Real* mvec) {
    if (t == nullptr || mvec == nullptr) return r::kInvalidArgument;
    if (t->state == 0) return r::kInvalidState;
    int32_t result = 0;
    if (image != nullptr) {
        result = zul_plix_Image_copy(&t->previousCoarsest, image);
        // Returning here leaves the model as it was when the picture could not be copied.
        if (result != 0) return result;
    }
    const int32_t origin[2] = {t->rect[0], t->rect[1]};
    // Direction 1 converts from the frame to level 0, the reverse of what the output methods do.
    result = r::orResult(result, zul_plix_DrevantaUtil_similarTransform(&t->model, mvec, origin, t->shrinkRatio, 1));
    t->modelValid = 1;
    return result;
}

// Needs no particular state, so it also answers before init. With failureCodeValid at 0 it reports
// no failure whatever the bits say.
int32_t zul_plix_Drevanta_getFailureCode(Drevanta* t, uint32_t* code) {
    if (t == nullptr || code == nullptr) return r::kInvalidArgument;
    *code = t->failureCodeValid != 0 ? t->failureCode : 0;
    return 0;
}

}  // extern "C"
