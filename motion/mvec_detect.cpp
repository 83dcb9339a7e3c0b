// The block motion-vector detector: parameters, lifecycle, pyramids and
// feature points, and the coarse-to-fine detection.
#include "motion/mvec_detect.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/isqrt.h"
#include "core/result.h"
#include "motion/drevanta_common.h"
#include "motion/drevanta_pyramid.h"
#include "motion/mvec_detect_sad.h"

namespace {

using namespace zul_plix;
using zul_plix::drevanta::row;
namespace r = zul_plix_result;

inline constexpr int32_t kNoMatch = 0x40000000;

// ---- accumulator table ----

template <class A, int32_t (*F)(A*)>
int32_t initThunk(void* a) {
    return F(static_cast<A*>(a));
}
template <class A, int32_t (*F)(A*, int32_t, int32_t, int32_t, int32_t, int32_t)>
int32_t addThunk(void* a, int32_t x1, int32_t y1, int32_t w, int32_t x2, int32_t y2) {
    return F(static_cast<A*>(a), x1, y1, w, x2, y2);
}
template <class A, int32_t (*F)(A*, Mvec6F32*)>
int32_t solveThunk(void* a, Mvec6F32* out) {
    return F(static_cast<A*>(a), out);
}

// Binds an accumulator and the thunks of the same type together, which is what makes their casts
// from void* valid. The stored pointer leads into d itself, so d must stay at its address while
// lsm is in use.
#define ZUL_PLIX_MVEC_DETECT_LSM(T, field)                                                                     \
    MvecDetectLsm {                                                                                            \
        &d->accumulators.field, initThunk<T, zul_plix_##T##_init>, addThunk<T, zul_plix_##T##_add>,           \
            solveThunk<T, zul_plix_##T##_solve>, solveThunk<T, zul_plix_##T##_solveLowerDOF>                  \
    }

bool selectLsm(MvecDetect* d) {
    switch (d->lsmDof) {
        case 0: d->lsm = ZUL_PLIX_MVEC_DETECT_LSM(Lsm0, lsm0); return true;
        case 2: d->lsm = ZUL_PLIX_MVEC_DETECT_LSM(Lsm2, lsm2); return true;
        case 4: d->lsm = ZUL_PLIX_MVEC_DETECT_LSM(Lsm4, lsm4); return true;
        case 6: d->lsm = ZUL_PLIX_MVEC_DETECT_LSM(Lsm6, lsm6); return true;
        default: return false;
    }
}
#undef ZUL_PLIX_MVEC_DETECT_LSM

void bindModelOps(MvecDetectModelOps* ops) {
    ops->create = zul_plix_create_Mvec6F32;
    ops->destroy = zul_plix_destroy_Mvec6F32;
    ops->copy = zul_plix_Mvec6F32_copy;
    ops->setIdentity = zul_plix_Mvec6F32_setIdentity;
    ops->unused4 = nullptr;
    ops->shift = zul_plix_Mvec6F32_shift;
    ops->unused6 = nullptr;
    ops->trans = zul_plix_Mvec6F32_trans;
    ops->changeOrigin = zul_plix_Mvec6F32_changeOrigin;
    ops->scale = zul_plix_Mvec6F32_scale;
}

// The work pyramid pointer doubles as the state flag: begin allocates it, end clears it, and
// setBaseImage swaps it with another allocated one.
bool begun(const MvecDetect* d) { return d->workPyramid != nullptr; }
bool hasFormat(const Image& img) { return img.format != kImageFormat_None; }
int32_t coarsest(const MvecDetect* d) { return d->levelCount - 1; }

Image* pyramidOf(MvecDetect* d, int32_t which) {
    return which == 0 ? d->workPyramid : which == 1 ? d->basePyramid : d->targetPyramid;
}

// (v · 32768) / total: a factor of a level side against a rectangle side.
int32_t ratioF32(int32_t v, int32_t total) {
    // A zero side yields 0, a factor that the model's scale refuses, leaving the model unchanged.
    // Otherwise a level side of 160 in a rectangle of 640 gives 8192, or 0.25. The product needs
    // 64 bits because v·32768 leaves the signed 32-bit range from v = 65536 on.
    if (total == 0) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(v) * 32768) / total);
}

// A model in input pixels re-expressed in pixels of a level of w x h.
void toLevel(const MvecDetect* d, Mvec6F32* m, int32_t w, int32_t h) {
    // The origin moves first because the corner is given in input pixels; after the scaling it
    // would be off by the factor.
    d->modelOps.changeOrigin(m, d->rectX0, d->rectY0);
    d->modelOps.scale(m, ratioF32(w, d->rectX1 - d->rectX0), ratioF32(h, d->rectY1 - d->rectY0));
}

inline int32_t px(const Image& img, int32_t x, int32_t y) { return row(&img, y)[x]; }

// n must be the count the array was allocated with. levelCount serves for that because the
// parameter setters refuse to run between begin and end. Clearing the pointer makes a second
// release do nothing.
void releaseImages(Image** images, int32_t n, Heap2* heap) {
    if (*images == nullptr) return;
    for (int32_t i = 0; i < n; ++i) zul_plix_Image_init(&(*images)[i], 0, 0, nullptr, kImageFormat_None);
    zul_plix_Heap2_free(heap, *images);
    *images = nullptr;
}

void releaseLists(FeatPntList** lists, int32_t n, Heap2* heap) {
    if (*lists == nullptr) return;
    for (int32_t i = 0; i < n; ++i) zul_plix_destruct_FeatPntList(&(*lists)[i]);
    zul_plix_Heap2_free(heap, *lists);
    *lists = nullptr;
}

Image* newImages(int32_t n, Heap2* heap) {
    Image* images = static_cast<Image*>(drevanta::allocArray(heap, n, sizeof(Image)));
    if (images != nullptr) {
        for (int32_t i = 0; i < n; ++i) zul_plix_construct_Image(&images[i], heap);
    }
    return images;
}

// Lists of capacity 2·maxFeatures per level; unconstructed ones stay empty
// so that a release after a failure is sound.
FeatPntList* newLists(const MvecDetect* d, Heap2* heap, int32_t* result) {
    const int32_t n = d->levelCount;
    FeatPntList* lists = static_cast<FeatPntList*>(drevanta::allocArray(heap, n, sizeof(FeatPntList)));
    if (lists == nullptr) return nullptr;
    std::memset(lists, 0, sizeof(FeatPntList) * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        lists[i].heap = heap;
        // Doubling a large maxFeatures could pass 32 bits, so it is done in 64 and clamped.
        const int64_t capacity = 2 * static_cast<int64_t>(d->maxFeatures[i]);
        *result = r::orResult(*result, zul_plix_construct_FeatPntList(
                                           &lists[i], capacity > INT32_MAX ? INT32_MAX : static_cast<int32_t>(capacity),
                                           heap));
    }
    return lists;
}

// Spread of the base points of level 0: the mean over point pairs of their
// score-weighted squared distance, relative to the level's area.
int32_t pointSpread(const FeatPntList& list, int32_t w0, int32_t h0) {
    const int32_t n = list.count;
    if (n <= 1) return 0;
    const int64_t area = static_cast<int64_t>(w0) * h0;
    // s carries 25 fraction bits, which the shifts by 10 and 15 below take off again. On a 160 x
    // 120 level s is 1747; two points 40 pixels apart with scores of 100 give 1600·1747 >> 10 =
    // 2729, then 10000·2729 >> 15 = 832, close to the exact 10000·1600/19200.
    const int64_t s = area > 0 ? 0x2000000 / area : 0;
    int64_t sum = 0;
    for (int32_t k = 0; k < n; ++k) {
        const FeatPnt& pk = list.points[k];
        for (int32_t j = 0; j < k; ++j) {
            const FeatPnt& pj = list.points[j];
            const int64_t dx = pk.x - pj.x, dy = pk.y - pj.y;
            sum += (static_cast<int64_t>(pk.score) * pj.score * (((dx * dx + dy * dy) * s) >> 10)) >> 15;
        }
    }
    return static_cast<int32_t>(sum / (static_cast<int64_t>(n) * (n - 1) / 2));
}

// ---- the three estimations of a level ----

// Exhaustive whole-image translation search around the estimate's shift.
void globalSearch(MvecDetect* d, int32_t level) {
    const int32_t range = d->searchRange[level];
    const int32_t tx = d->estimate->m[2] >> 15, ty = d->estimate->m[5] >> 15;
    const Image& b = d->basePyramid[level];
    const Image& a = d->workPyramid[level];
    const int32_t wb = b.width, hb = b.height, wa = a.width, ha = a.height;
    const uint32_t pixels = static_cast<uint32_t>(wb) * static_cast<uint32_t>(hb);
    // k shrinks the factors compared below until their product fits: an area is then at most 2896
    // and a difference sum at most 256·2896, and 256·2896·2896 is below 2^31. A 160 x 120 level
    // has 19200 pixels and gets k = 3, since 2896·4 is too small and 2896·8 is enough.
    int32_t k = 0;
    while (k < 31 && (static_cast<uint64_t>(2896) << k) < pixels) ++k;
    // Starts at 256 per pixel, above the 255 that an 8-bit difference can reach, so that a real
    // candidate can replace it.
    uint32_t bestArea = pixels, bestSad = 256u * pixels;
    int32_t bestX = 0, bestY = 0;
    for (int32_t dy = ty - range; dy <= ty + range; ++dy) {
        // Base row y is compared with work row y + dy, and the limits keep both inside their
        // images: with 30 rows each and dy = -4, base rows 4 to 29 meet work rows 0 to 25.
        const int32_t y0 = dy < 0 ? -dy : 0, y1 = hb < ha - dy ? hb : ha - dy;
        for (int32_t dx = tx - range; dx <= tx + range; ++dx) {
            const int32_t x0 = dx < 0 ? -dx : 0, x1 = wb < wa - dx ? wb : wa - dx;
            if (x1 <= x0 || y1 <= y0) continue;
            uint32_t sad = 0;
            for (int32_t y = y0; y < y1; ++y) {
                sad += mvecdetect::rowSad(row(&b, y) + x0, row(&a, y + dy) + dx + x0, x1 - x0);
            }
            const int32_t area = (x1 - x0) * (y1 - y0);
            // Compares the means bestSad/bestArea > sad/area by cross products, so a small overlap
            // does not win through its small sum alone. With k = 0, a best of 900 over 100 pixels
            // holds against 700 over 70, since 63000 is not above 70000. On a tie the earlier
            // offset stays.
            const uint32_t lhs = (bestSad >> k) * static_cast<uint32_t>(area >> k);
            const uint32_t rhs = static_cast<uint32_t>(static_cast<int32_t>(sad) >> k) * (bestArea >> k);
            if (lhs > rhs) {
                bestSad = sad;
                bestArea = static_cast<uint32_t>(area);
                bestX = dx;
                bestY = dy;
            }
        }
    }
    // bestX and bestY already include the old translation, so the estimate is rebuilt from the
    // identity rather than shifted further; any linear part is dropped.
    d->modelOps.setIdentity(d->estimate);
    d->modelOps.shift(d->estimate, bestX, bestY);
}

inline int32_t voteWeight(int32_t score) { return score > 127 ? 32 : score / 4; }

// Translation voted for by the mean-removed block differences of all base
// points over every offset of the window.
int32_t votingSearch(MvecDetect* d, int32_t level) {
    const int32_t range = d->searchRange[level], h = d->blockSize >> 1, n = d->blockSize;
    if (range < 0) return 0;
    const int32_t side = 2 * range + 1;
    int32_t* table = static_cast<int32_t*>(drevanta::allocArray(d->heap, static_cast<int64_t>(side) * side, 4));
    if (table == nullptr) return r::kOutOfMemory;
    std::memset(table, 0, sizeof(int32_t) * static_cast<size_t>(side) * static_cast<size_t>(side));
    const Image& b = d->basePyramid[level];
    const Image& a = d->workPyramid[level];
    FeatPntList& list = d->baseFeatures[level];
    for (int32_t i = 0; i < list.count; ++i) {
        FeatPnt& p = list.points[i];
        d->modelOps.trans(d->estimate, &p.mx, &p.my, p.x, p.y);
        p.weight = voteWeight(p.score);
        // A point adds to every cell or to none, because one that took part at some offsets only
        // would make the other cells look cheaper. With a half block of 7 and a range of 3, mx
        // must lie from 10 to width - 11.
        if (p.mx - range < h || p.mx + range >= b.width - h || p.my - range < h || p.my + range >= b.height - h) {
            p.weight = 0;
            continue;
        }
        for (int32_t oy = -range; oy <= range; ++oy)
            for (int32_t ox = -range; ox <= range; ++ox) {
                int32_t& cell = table[(oy + range) * side + (ox + range)];
                cell += zul_plix_MvecDetect_blockSadMeanRemoved(&b, p.x, p.y, p.mean, &a, p.mx + ox, p.my + oy,
                                                                kNoMatch, n);
            }
    }
    int32_t best = 0, bestX = 0, bestY = 0, bestDistance = 0;
    bool any = false;
    for (int32_t oy = -range; oy <= range; ++oy)
        for (int32_t ox = -range; ox <= range; ++ox) {
            const int32_t v = table[(oy + range) * side + (ox + range)];
            const int32_t distance = (ox < 0 ? -ox : ox) + (oy < 0 ? -oy : oy);
            // The lowest total wins, and among equal totals the offset nearest the centre. When no
            // point took part all cells are 0, so (0, 0) is chosen and the estimate stays as it
            // was.
            if (!any || v < best || (v == best && distance < bestDistance)) {
                any = true;
                best = v;
                bestX = ox;
                bestY = oy;
                bestDistance = distance;
            }
        }
    // The offsets are relative to the estimate here, unlike in globalSearch, so the shift adds to
    // its translation and its linear part stays.
    d->modelOps.shift(d->estimate, bestX, bestY);
    zul_plix_Heap2_free(d->heap, table);
    return 0;
}

// Weight of a match of the given per-pixel cost.
inline int32_t matchWeight(int32_t score, int32_t cost) {
    // The 4 in the divisor avoids a division by zero at cost 0 and sets the fall-off: a score of
    // 40 gives 40, capped to 32, at cost 0, then 20 at cost 4 and 10 at cost 12.
    const int32_t q = (score * 4) / (cost + 4);
    return q < 32 ? q : 32;
}

// Reweighting by the residual after the first fit: 256 − 64·d² of the
// weight, nothing from two pixels on.
inline int32_t residualWeight(int32_t weight, int64_t d2) {
    // Returning before the cast keeps a large 64-bit distance from being cut to 32 bits. A weight
    // of 16 becomes 12 at d2 = 1, 8 at 2 and 4 at 3.
    if (d2 >= 4) return 0;
    const int32_t v = (weight * (256 - 64 * static_cast<int32_t>(d2))) >> 8;
    return v > 0 ? v : 0;
}

inline int64_t squaredDistance(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    const int64_t dx = static_cast<int64_t>(ax) - bx, dy = static_cast<int64_t>(ay) - by;
    return dx * dx + dy * dy;
}

// Block matching around the points, a weighted fit, a reweighting by the
// residuals and a second fit; the level keeps its estimate unless the second
// fit has enough matches.
int32_t blockMatching(MvecDetect* d, int32_t level, const Mvec6F32* target) {
    const int32_t range = d->searchRange[level], n = d->blockSize;
    const MvecDetectLsm& lsm = d->lsm;
    lsm.init(lsm.accumulator);
    Mvec6F32* saved = d->modelOps.create(d->heap);
    if (saved == nullptr) return r::kOutOfMemory;
    d->modelOps.copy(saved, d->estimate);
    const Image& b = d->basePyramid[level];
    const Image& a = d->workPyramid[level];
    FeatPntList& base = d->baseFeatures[level];
    FeatPntList* targets = target != nullptr ? &d->targetFeatures[level] : nullptr;
    const Image* t = target != nullptr ? &d->targetPyramid[level] : nullptr;
    int32_t count = 0;
    for (int32_t i = 0; i < base.count; ++i) {
        FeatPnt& p = base.points[i];
        d->modelOps.trans(d->estimate, &p.mx, &p.my, p.x, p.y);
        int32_t cost = 0;
        zul_plix_MvecDetect_searchBlock(&p.mx, &p.my, &cost, &b, &a, p.x, p.y, p.mean, range, n);
        // Base matches are halved and target matches below doubled, so a full 32 becomes 16 here
        // and 64 there. A weight of 1 drops to 0 here and takes no part in the fit.
        p.weight = matchWeight(p.score, cost) >> 1;
        if (p.weight != 0) {
            ++count;
            lsm.add(lsm.accumulator, p.x, p.y, p.weight, p.mx, p.my);
        }
    }
    for (int32_t i = 0; targets != nullptr && i < targets->count; ++i) {
        FeatPnt& q = targets->points[i];
        int32_t tx = 0, ty = 0;
        // The target model first carries the point to base coordinates. The pair added below then
        // runs from base to work pixels, as it does for the base points, and both kinds can share
        // one accumulator.
        d->modelOps.trans(target, &tx, &ty, q.x, q.y);
        d->modelOps.trans(d->estimate, &q.mx, &q.my, tx, ty);
        int32_t cost = 0;
        zul_plix_MvecDetect_searchBlock(&q.mx, &q.my, &cost, t, &a, q.x, q.y, q.mean, range, n);
        q.weight = matchWeight(q.score, cost) << 1;
        if (q.weight != 0) {
            ++count;
            lsm.add(lsm.accumulator, tx, ty, q.weight, q.mx, q.my);
        }
    }
    // More than minMatches are required, so the default of 4 asks for five. With fewer, the
    // residuals below are measured against the incoming estimate.
    if (count > d->minMatches) lsm.solve(lsm.accumulator, d->estimate);
    lsm.init(lsm.accumulator);
    int32_t count2 = 0;
    for (int32_t i = 0; i < base.count; ++i) {
        FeatPnt& p = base.points[i];
        int32_t ex = 0, ey = 0;
        d->modelOps.trans(d->estimate, &ex, &ey, p.x, p.y);
        // (ex, ey) is where the current estimate puts the point, (mx, my) where its block was
        // found. Nothing is searched again; just the weights change, and a weight of 0 stays 0.
        p.weight = residualWeight(p.weight, squaredDistance(ex, ey, p.mx, p.my));
        if (p.weight != 0) {
            ++count2;
            lsm.add(lsm.accumulator, p.x, p.y, p.weight, p.mx, p.my);
        }
    }
    for (int32_t i = 0; targets != nullptr && i < targets->count; ++i) {
        FeatPnt& q = targets->points[i];
        int32_t tx = 0, ty = 0, ex = 0, ey = 0;
        d->modelOps.trans(target, &tx, &ty, q.x, q.y);
        d->modelOps.trans(d->estimate, &ex, &ey, tx, ty);
        q.weight = residualWeight(q.weight, squaredDistance(ex, ey, q.mx, q.my));
        if (q.weight != 0) {
            ++count2;
            lsm.add(lsm.accumulator, tx, ty, q.weight, q.mx, q.my);
        }
    }
    // With too few matches near the first fit, that fit is discarded as well and the estimate from
    // before the matching returns.
    if (count2 > d->minMatches) {
        lsm.solve(lsm.accumulator, d->estimate);
    } else {
        d->modelOps.copy(d->estimate, saved);
    }
    d->modelOps.destroy(d->heap, saved);
    return 0;
}

}  // namespace

extern "C" {

int32_t zul_plix_construct_MvecDetect(MvecDetect* d, Heap2* arena) {
    if (d == nullptr) return r::kInvalidArgument;
    // Null pointers are the state that begun and end rely on. spreadThreshold becomes 0, so a
    // spread of 0 or more selects block matching over voting until a caller sets the threshold.
    std::memset(d, 0, sizeof(*d));
    d->edgeSize = 4;
    d->blockSize = 15;
    d->lsmDof = 6;
    d->minMatches = 4;
    d->normalizeLevel0 = 1;
    d->featureRequireMin = 1;
    d->featureGain = 32768;
    d->minShrinkRatio = 2;
    d->spread = 65535;
    zul_plix_Mvec6F32_setIdentity(&d->result);
    d->heap = arena;
    return 0;
}

int32_t zul_plix_MvecDetect_setInputImageParam(MvecDetect* d, int32_t maxSide, int32_t w, int32_t h) {
    if (d == nullptr || maxSide < 1 || w < 1 || h < 1) return r::kInvalidArgument;
    if (begun(d)) return r::kInvalidState;
    // For 1900 x 1000 and maxSide 160, k and ratio are 11 with the default minimum of 2. byRatio
    // is 172, so side is 160 and level 0 is 160 x 84. At 11 input pixels per level pixel it covers
    // 1760 x 924, and the centred rectangle runs from (70, 38) to (1830, 962).
    const int32_t m = w > h ? w : h;
    int32_t k = m / maxSide;
    if (k < 1) k = 1;
    const int32_t ratio = k > d->minShrinkRatio ? k : d->minShrinkRatio;
    const int32_t byRatio = ratio > 0 ? m / ratio : m;
    const int32_t side = byRatio < maxSide ? byRatio : maxSide;
    d->level0Width = static_cast<int32_t>(static_cast<int64_t>(w) * side / m);
    d->level0Height = static_cast<int32_t>(static_cast<int64_t>(h) * side / m);
    const int64_t coveredW = static_cast<int64_t>(d->level0Width) * ratio;
    const int64_t coveredH = static_cast<int64_t>(d->level0Height) * ratio;
    d->rectX0 = static_cast<int32_t>((w - coveredW) >> 1);
    d->rectX1 = static_cast<int32_t>(d->rectX0 + coveredW);
    d->rectY0 = static_cast<int32_t>((h - coveredH) >> 1);
    d->rectY1 = static_cast<int32_t>(d->rectY0 + coveredH);
    return ratio;
}

int32_t zul_plix_MvecDetect_setResoParam(MvecDetect* d, int32_t minSide, int32_t features0, int32_t minFeatures,
                                         int32_t range, int32_t coarsePercent) {
    if (d == nullptr || minSide < 1) return r::kInvalidArgument;
    if (begun(d)) return r::kInvalidState;
    // Level 0 gets its size from setInputImageParam, so that call has to come first.
    if (d->level0Width < 1 || d->level0Height < 1) return -1;
    int32_t m = d->level0Width < d->level0Height ? d->level0Width : d->level0Height;
    int32_t levels = 1;
    if (m > minSide) {
        levels = 1;
        while (levels < kMvecDetectMaxLevels) {
            m = drevanta::nextLevelSide(m);
            ++levels;
            if (m <= minSide) break;
        }
    }
    d->levelCount = levels;
    for (int32_t i = 0; i < kMvecDetectMaxLevels; ++i) {
        d->maxFeatures[i] = 0;
        d->searchRange[i] = 0;
    }
    d->maxFeatures[0] = features0;
    for (int32_t i = 1; i < levels; ++i) {
        // With features0 = 100, minFeatures = 30 and four levels the counts are 100, 50, 30 and,
        // after the loop, 0.
        const int32_t half = d->maxFeatures[i - 1] >> 1;
        d->maxFeatures[i] = half > minFeatures ? half : minFeatures;
    }
    // A count of 0 marks a level for globalSearch. With a single level this replaces features0 as
    // well.
    d->maxFeatures[levels - 1] = 0;
    for (int32_t i = 0; i < levels - 1; ++i) d->searchRange[i] = range;
    int32_t wc = d->level0Width, hc = d->level0Height;
    for (int32_t i = 0; i < levels - 1; ++i) {
        wc = drevanta::nextLevelSide(wc);
        hc = drevanta::nextLevelSide(hc);
    }
    const int64_t area = static_cast<int64_t>(wc) * hc;
    const int32_t root = area > 0 ? zul_plix_isqrt(area > INT32_MAX ? INT32_MAX : static_cast<int32_t>(area)) : 0;
    // The coarsest range follows the level size: 20 x 12 pixels have a root of 15, and 20 percent
    // of that is 3.
    d->searchRange[levels - 1] = static_cast<int32_t>(static_cast<int64_t>(coarsePercent) * root / 100);
    return 0;
}

int32_t zul_plix_MvecDetect_begin(MvecDetect* d) {
    if (d == nullptr) return r::kInvalidArgument;
    // Both parameter setters must have run, since they provide the level 0 size and the level
    // count. A second begin without an end between them is refused.
    if (begun(d) || d->level0Width < 1 || d->level0Height < 1 || d->levelCount < 1) return r::kInvalidState;
    if (d->levelCount > kMvecDetectMaxLevels) return r::kInvalidState;
    if (!selectLsm(d)) return r::kOutOfMemory;
    bindModelOps(&d->modelOps);
    Heap2* heap = d->heap;
    const int32_t n = d->levelCount;
    int32_t result = 0;
    d->outputScratch = d->modelOps.create(heap);
    d->estimate = d->modelOps.create(heap);
    bool ok = d->outputScratch != nullptr && d->estimate != nullptr;
    if (ok) {
        d->modelOps.setIdentity(d->outputScratch);
        d->modelOps.setIdentity(d->estimate);
        d->basePyramid = newImages(n, heap);
        d->targetPyramid = newImages(n, heap);
        d->workPyramid = newImages(n, heap);
        ok = d->basePyramid != nullptr && d->targetPyramid != nullptr && d->workPyramid != nullptr;
    }
    if (ok) {
        d->baseFeatures = newLists(d, heap, &result);
        d->targetFeatures = newLists(d, heap, &result);
        // orResult can have merged several codes, so the out-of-memory bits are tested by mask.
        // Other codes go to the caller with the detector begun.
        const bool exhausted = (static_cast<uint32_t>(result) & static_cast<uint32_t>(r::kOutOfMemory)) ==
                               static_cast<uint32_t>(r::kOutOfMemory);
        ok = d->baseFeatures != nullptr && d->targetFeatures != nullptr && !exhausted;
    }
    if (!ok) {
        // end skips null pointers, so it can release a partial set of allocations. The parameters
        // stay, and begin may be called again without new setup.
        zul_plix_MvecDetect_end(d);
        return r::kOutOfMemory;
    }
    d->spread = 65535;
    return result;
}

int32_t zul_plix_MvecDetect_end(MvecDetect* d) {
    if (d == nullptr) return 0;
    Heap2* heap = d->heap;
    if (d->outputScratch != nullptr) zul_plix_destroy_Mvec6F32(heap, d->outputScratch);
    if (d->estimate != nullptr) zul_plix_destroy_Mvec6F32(heap, d->estimate);
    d->outputScratch = nullptr;
    d->estimate = nullptr;
    const int32_t n = d->levelCount;
    releaseImages(&d->basePyramid, n, heap);
    releaseImages(&d->targetPyramid, n, heap);
    releaseImages(&d->workPyramid, n, heap);
    releaseLists(&d->baseFeatures, n, heap);
    releaseLists(&d->targetFeatures, n, heap);
    return 0;
}

int32_t zul_plix_MvecDetect_createMultiResoImages(MvecDetect* d, int32_t which) {
    if (d == nullptr || which < 0 || which > 2) return r::kInvalidArgument;
    if (!begun(d)) return r::kInvalidState;
    Image* levels = pyramidOf(d, which);
    // Level 0 must already hold the picture. Normalisation works in place, so another call on the
    // same pyramid processes it again.
    if (d->normalizeLevel0 != 0) {
        const int32_t code = zul_plix_ImageUint8_normForMvecDetect(&levels[0], &levels[0]);
        if (code != 0) return code;
    }
    for (int32_t i = 1; i < d->levelCount; ++i) {
        const int32_t code = zul_plix_ImageUint8_shrink2ForMvecDetect(&levels[i], &levels[i - 1]);
        if (code != 0) return code;
    }
    // This pass waits until the pyramid is complete because calcLocalY overwrites its level: run
    // earlier, it would feed its result into the next coarser level. It covers the levels that
    // globalSearch handles.
    for (int32_t i = 0; i < d->levelCount; ++i) {
        if (d->maxFeatures[i] != 0) continue;
        const int32_t code = zul_plix_ImageUint8_calcLocalY(&levels[i], &levels[i]);
        if (code != 0) return code;
    }
    return 0;
}

int32_t zul_plix_MvecDetect_createFeatPntList(MvecDetect* d, int32_t which) {
    if (d == nullptr || which < 1 || which > 2) return r::kInvalidArgument;
    if (!begun(d)) return r::kInvalidState;
    Image* levels = pyramidOf(d, which);
    FeatPntList* lists = which == 1 ? d->baseFeatures : d->targetFeatures;
    const int32_t gain = d->featureGain > 32768 ? d->featureGain : 32768;
    int32_t result = 0;
    for (int32_t i = 0; i < d->levelCount - 1; ++i) {
        result = r::orResult(result, zul_plix_calcFeatPntList(&lists[i], &levels[i], d->maxFeatures[i], d->blockSize,
                                                              d->featureRequireMin, gain, d->edgeSize));
        for (int32_t k = 0; k < lists[i].count; ++k) {
            FeatPnt& p = lists[i].points[k];
            // The mean goes into each block comparison of this point, so it is computed once and
            // stored.
            p.mean = zul_plix_MvecDetect_blockMean(&levels[i], p.x, p.y, d->blockSize);
        }
    }
    // The spread decides between voting and block matching, and the base points of level 0 alone
    // set it; a target list leaves it as it is.
    if (which == 1) d->spread = pointSpread(lists[0], levels[0].width, levels[0].height);
    return result;
}

int32_t zul_plix_MvecDetect_setBaseImage(MvecDetect* d) {
    if (d == nullptr) return r::kInvalidArgument;
    if (!begun(d) || !hasFormat(d->workPyramid[0])) return r::kInvalidState;
    // Swapping the pointers makes the finished work pyramid the base without copying pixels. The
    // old base becomes the work pyramid, so the caller must put a new picture in its level 0
    // before the next detection.
    Image* swap = d->basePyramid;
    d->basePyramid = d->workPyramid;
    d->workPyramid = swap;
    const int32_t result = zul_plix_MvecDetect_createFeatPntList(d, 1);
    d->modelOps.setIdentity(d->outputScratch);
    d->modelOps.setIdentity(&d->result);
    return result;
}

int32_t zul_plix_MvecDetect_detectMvecAtEachResolution(MvecDetect* d, int32_t level, const Mvec6F32* initial,
                                                        const Mvec6F32* target) {
    if (d == nullptr) return r::kInvalidArgument;
    if (!begun(d) || !hasFormat(d->basePyramid[0])) return r::kInvalidState;
    if (level < 0 || level >= d->levelCount) return r::kInvalidArgument;
    const Image& b = d->basePyramid[level];
    const int32_t wL = b.width, hL = b.height;
    const int32_t rw = d->rectX1 - d->rectX0, rh = d->rectY1 - d->rectY0;
    // The levels share d->estimate, so they have to run from the coarsest down to 0; this reset
    // starts the chain.
    if (level == coarsest(d)) {
        d->modelOps.setIdentity(d->outputScratch);
        d->modelOps.setIdentity(d->estimate);
    }
    Mvec6F32* levelTarget = nullptr;
    if (target != nullptr) {
        levelTarget = d->modelOps.create(d->heap);
        if (levelTarget == nullptr) return r::kOutOfMemory;
        d->modelOps.copy(levelTarget, target);
        toLevel(d, levelTarget, wL, hL);
    }
    if (initial != nullptr) {
        if (d->maxFeatures[level] == 0 || d->spread < d->spreadThreshold) {
            // Only the translation of the initial model at the centre.
            const int32_t cx = (d->rectX0 + d->rectX1) >> 1, cy = (d->rectY0 + d->rectY1) >> 1;
            int32_t tx = 0, ty = 0;
            d->modelOps.trans(initial, &tx, &ty, cx, cy);
            d->modelOps.setIdentity(d->estimate);
            d->modelOps.shift(d->estimate, tx - cx, ty - cy);
            // With a rectangle 640 wide and a level 40 wide, a centre displacement of 32 input
            // pixels becomes a shift of 2.
            d->modelOps.scale(d->estimate, ratioF32(wL, rw), ratioF32(hL, rh));
        } else {
            d->modelOps.copy(d->estimate, initial);
            toLevel(d, d->estimate, wL, hL);
        }
        // Halves the translation in advance, since the doubling below applies in every case; 16384
        // is 0.5 and 65536 is 2.0. A uniform scale leaves the linear part as it is.
        d->modelOps.scale(d->estimate, 16384, 16384);
    }
    // The coarser level's estimate in pixels of this level.
    d->modelOps.scale(d->estimate, 65536, 65536);
    int32_t result = 0;
    if (d->maxFeatures[level] == 0) {
        globalSearch(d, level);
    } else if (d->spread < d->spreadThreshold) {
        result = votingSearch(d, level);
    } else {
        result = blockMatching(d, level, levelTarget);
    }
    if (levelTarget != nullptr) d->modelOps.destroy(d->heap, levelTarget);
    return result;
}

int32_t zul_plix_MvecDetect_outputMvec(MvecDetect* d) {
    if (d == nullptr) return r::kInvalidArgument;
    if (!begun(d)) return r::kInvalidState;
    d->modelOps.copy(d->outputScratch, d->estimate);
    // Undoes toLevel in reverse order, scale first and origin second. For a rectangle of 1760 over
    // a level of 160 the factor is 360448, or 11.0, so a shift of 2 level pixels becomes 22 input
    // pixels.
    d->modelOps.scale(d->outputScratch, ratioF32(d->rectX1 - d->rectX0, d->level0Width),
                      ratioF32(d->rectY1 - d->rectY0, d->level0Height));
    d->modelOps.changeOrigin(d->outputScratch, -d->rectX0, -d->rectY0);
    d->modelOps.copy(&d->result, d->outputScratch);
    return 0;
}

int32_t zul_plix_MvecDetect_detectMvec(MvecDetect* d, const Mvec6F32* initial, const Mvec6F32* target) {
    if (d == nullptr) return r::kInvalidArgument;
    // The caller fills level 0 of the work pyramid before this call, and that of the target
    // pyramid when a target is given.
    if (!begun(d) || d->workPyramid[0].format != kImageFormat_UINT8) return r::kInvalidState;
    int32_t result = zul_plix_MvecDetect_createMultiResoImages(d, 0);
    if (target != nullptr) {
        result = r::orResult(result, zul_plix_MvecDetect_createMultiResoImages(d, 2));
        result = r::orResult(result, zul_plix_MvecDetect_createFeatPntList(d, 2));
    }
    if (result != 0) return result;
    // Without a base there is nothing to compare with: the picture becomes the base and the result
    // is the identity. Later calls compare against this base until setBaseImage replaces it.
    if (!hasFormat(d->basePyramid[0])) return zul_plix_MvecDetect_setBaseImage(d);
    for (int32_t level = coarsest(d); level >= 0; --level) {
        // Finer levels get null so that they continue from the estimate of the level before
        // instead of starting over.
        result = zul_plix_MvecDetect_detectMvecAtEachResolution(d, level, level == coarsest(d) ? initial : nullptr,
                                                                 target);
        if (result != 0) return result;
    }
    return zul_plix_MvecDetect_outputMvec(d);
}

}  // extern "C"
