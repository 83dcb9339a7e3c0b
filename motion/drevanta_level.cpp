// Per-level steps of the tracker: preparing a freshly shrunk pyramid, the
// coarse translation search on the coarsest level, and the six ways of
// fitting a level's model to its followed points.
#include <cstddef>
#include <cstring>

#include "core/convert.h"
#include "core/rawdouble.h"
#include "core/result.h"
#include "motion/drevanta_common.h"
#include "motion/drevanta_align.h"
#include "motion/drevanta_pyramid.h"
#include "motion/drevanta_tracker.h"

namespace zul_plix {
namespace drevanta {
namespace {

namespace r = zul_plix_result;


// ---- band-pass coarsest level ----

// Gaussian taps exp(-k²/divisor) for k = -half..half, divided by their sum,
// the centre raised by what the division left of 1.
void gaussTaps(double* taps, int32_t half, double divisor) {
    // The taps are later multiplied in pairs, row tap by column tap, so each set must sum to 1 for
    // the two-dimensional filter to keep the brightness of a flat area. half = 4 gives 9 taps,
    // with the centre at index 4.
    double sum = 0;
    for (int32_t k = -half; k <= half; ++k) {
        taps[k + half] = zul_plix_RawDouble_exp(-static_cast<double>(k * k) / divisor);
        sum += taps[k + half];
    }
    double divided = 0;
    for (int32_t k = 0; k <= 2 * half; ++k) {
        taps[k] /= sum;
        divided += taps[k];
    }
    taps[half] += 1 - divided;
}

// Rebuilds the coarsest level as signed 32-bit detail: a 9x9 Gaussian sample of the next finer
// level minus a 7x7 Gaussian mean of such samples. Only the size of the existing coarsest level is
// used, not its pixels. Slow brightness changes largely cancel, which leaves structure for the
// coarse search.
int32_t bandPass(Drevanta* t, Image* levels, int32_t count) {
    if (count < 2) return r::kInvalidArgument;
    Image* top = &levels[count - 1];
    const Image* fine = &levels[count - 2];
    if (fine->format != kImageFormat_UINT8 || top->width <= 0 || top->height <= 0 || fine->width <= 0 ||
        fine->height <= 0) {
        return r::kInvalidArgument;
    }
    const int32_t w = top->width, h = top->height;
    // Width and height were copied first because this call sets the level up anew with another
    // pixel format.
    int32_t code = zul_plix_Image_init(top, w, h, nullptr, kImageFormat_INT32);
    if (code != 0) return code;
    // Whole-number step between the two levels. With widths 160 and 80 the ratio is 2, so output
    // column 10 is centred on fine column 20 and reads columns 16 to 24.
    const int32_t ratio = fine->width / w;
    double g[9], hk[7];
    gaussTaps(g, 4, 8);
    gaussTaps(hk, 3, 4.5);
    for (int32_t y = 0; y < h; ++y) {
        int32_t* out = row32(top, y);
        for (int32_t x = 0; x < w; ++x) {
            double sum = 0;
            for (int32_t i = -4; i <= 4; ++i) {
                int32_t yy = y * ratio + i;
                // Samples beyond the border repeat the edge pixel, so the taps keep their full sum
                // of 1 there.
                yy = yy < 0 ? 0 : yy >= fine->height ? fine->height - 1 : yy;
                const uint8_t* in = row(fine, yy);
                for (int32_t j = -4; j <= 4; ++j) {
                    int32_t xx = x * ratio + j;
                    xx = xx < 0 ? 0 : xx >= fine->width ? fine->width - 1 : xx;
                    sum += g[i + 4] * g[j + 4] * in[xx];
                }
            }
            // The factor 81 keeps part of the fraction that whole grey levels would lose; the
            // largest value is 255 * 81 = 20655. Adding 0.5 before truncation rounds correctly
            // because the sum is never negative.
            out[x] = zul_plix_convert::truncToInt32(sum * 81 + 0.5);
        }
    }
    // The subtraction below writes into the level in place, while later pixels still need the
    // unsubtracted values of their neighbours, so those are read from a copy.
    Image copy;
    zul_plix_construct_Image(&copy, t->heap);
    code = zul_plix_Image_copy(&copy, top);
    if (code != 0) {
        // Setting the copy to an empty image gives up its pixels; both this exit and the normal
        // one do so.
        zul_plix_Image_init(&copy, 0, 0, nullptr, kImageFormat_None);
        return code;
    }
    for (int32_t y = 0; y < h; ++y) {
        int32_t* out = row32(top, y);
        for (int32_t x = 0; x < w; ++x) {
            double num = 0, den = 0;
            for (int32_t i = -3; i <= 3; ++i) {
                const int32_t yy = y + i;
                // Neighbours outside the image are left out here, not clamped, and the division by
                // den makes up for the missing weight. den cannot be 0, because the centre pixel
                // always takes part.
                if (yy < 0 || yy >= h) continue;
                const int32_t* in = row32(&copy, yy);
                for (int32_t j = -3; j <= 3; ++j) {
                    const int32_t xx = x + j;
                    if (xx < 0 || xx >= w) continue;
                    const double weight = hk[i + 3] * hk[j + 3];
                    num += weight * in[xx];
                    den += weight;
                }
            }
            out[x] = row32(&copy, y)[x] - zul_plix_convert::truncToInt32(num / den);
        }
    }
    zul_plix_Image_init(&copy, 0, 0, nullptr, kImageFormat_None);
    return 0;
}

// ---- coarse search ----

// a·b >= c·d for unsigned 64-bit factors, compared exactly.
bool productAtLeast(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    // Builds the 128-bit product from four 32-bit partial products. mid adds three values below
    // 2^32, so it cannot overflow, and its upper half is the carry into the high word.
    auto mul = [](uint64_t x, uint64_t y, uint64_t* hi, uint64_t* lo) {
        const uint64_t x0 = x & 0xffffffffu, x1 = x >> 32, y0 = y & 0xffffffffu, y1 = y >> 32;
        const uint64_t p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
        const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
        *lo = (p00 & 0xffffffffu) | (mid << 32);
        *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    };
    uint64_t h1, l1, h2, l2;
    mul(a, b, &h1, &l1);
    mul(c, d, &h2, &l2);
    // Used to compare two means without division. A sum of 900 over 300 pixels against a best of
    // 800 over 200 tests 900 * 200 >= 800 * 300, which is false, so the mean of 3 beats the mean
    // of 4.
    return h1 > h2 || (h1 == h2 && l1 >= l2);
}

// Widened to 64 bits so that the difference of two 32-bit pixels cannot overflow.
template <class Pixel>
inline int64_t pixelAt(const Image* img, int32_t x, int32_t y) {
    return reinterpret_cast<const Pixel*>(row(img, y))[x];
}

// Finds the whole-pixel offset with the smallest mean absolute difference over the area where both
// images overlap. Means are compared, not sums, because the overlap shrinks as the offset grows
// and a plain sum would favour large offsets.
template <class Pixel>
int32_t evalOffset(const Image* base, const Image* target, int32_t dx0, int32_t dy0, int32_t radius, int32_t* bestX,
                   int32_t* bestY, int32_t* score, int32_t startShift, int32_t scoreShift) {
    if (base == nullptr || target == nullptr || bestX == nullptr || bestY == nullptr || score == nullptr) {
        return r::kInvalidArgument;
    }
    const int32_t wb = base->width, hb = base->height;
    const uint64_t area0 = static_cast<uint64_t>(wb > 0 ? wb : 0) * static_cast<uint64_t>(hb > 0 ? hb : 0);
    // The search starts from an imaginary best with a mean of 2^startShift. If no offset beats it,
    // the starting offset is returned with that mean as its score.
    uint64_t bestSum = area0 << startShift;
    uint64_t bestArea = area0;
    *bestX = dx0;
    *bestY = dy0;
    visitSpiral(radius, [&](int32_t ox, int32_t oy) {
        const int64_t dx = static_cast<int64_t>(dx0) + ox;
        const int64_t dy = static_cast<int64_t>(dy0) + oy;
        // The ranges are base coordinates whose shifted partner lies inside the target. With both
        // images 40 wide, dx = 5 gives columns 0 to 34 and dx = -5 gives 5 to 39.
        const int64_t x0 = dx < 0 ? -dx : 0;
        const int64_t x1 = target->width - dx < wb ? target->width - dx : wb;
        const int64_t y0 = dy < 0 ? -dy : 0;
        const int64_t y1 = target->height - dy < hb ? target->height - dy : hb;
        // Leaves only this offset; the spiral goes on with the next one.
        if (y1 <= y0 || x1 <= x0) return;
        const uint64_t area = static_cast<uint64_t>((x1 - x0) * (y1 - y0));
        uint64_t sum = 0;
        for (int64_t y = y0; y < y1; ++y) {
            for (int64_t x = x0; x < x1; ++x) {
                const int64_t d = pixelAt<Pixel>(base, static_cast<int32_t>(x), static_cast<int32_t>(y)) -
                                  pixelAt<Pixel>(target, static_cast<int32_t>(x + dx), static_cast<int32_t>(y + dy));
                sum += static_cast<uint64_t>(d < 0 ? -d : d);
            }
            // The partial sum can only grow, so once it reaches the best mean taken over the full
            // area the offset is lost. Equality also rejects, which leaves ties to the offset
            // visited earlier, nearer the prediction. The test after the last row covers the
            // complete sum, so code past the loop runs only for a strictly better offset.
            if (productAtLeast(sum, bestArea, bestSum, area)) return;  // abandoned: not better than the best
        }
        bestSum = sum;
        bestArea = area;
        *bestX = static_cast<int32_t>(dx);
        *bestY = static_cast<int32_t>(dy);
    });
    // The mean is scaled before the division to keep its fraction, then capped to fit the 32-bit
    // score.
    uint64_t s = bestArea != 0 ? (bestSum << scoreShift) / bestArea : 0;
    if (s > INT32_MAX) s = INT32_MAX;
    *score = static_cast<int32_t>(s);
    return 0;
}

// ---- fits ----

// A tracked coordinate rounded down to 1/32 pixel.
inline double trackedReal(int32_t t) { return static_cast<double>(t >> 15) + static_cast<double>((t >> 10) & 31) / 32; }

// Needed by fitMultiLevel, where scaling a coarse position up to a finer level can leave the
// 32-bit range.
inline int32_t saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

// Solves from `start` into `out`; true when the solver reports success.
bool solveFrom(MILsm* solver, const Mvec8Real* start, Mvec8Real* out, int32_t* result) {
    *result = r::orResult(*result, zul_plix_MILsm_setInitialMvecReal(solver, start, 1));
    *result = r::orResult(*result, zul_plix_MILsm_solve(solver));
    *result = r::orResult(*result, zul_plix_MILsm_outputMvecReal(solver, out, 1));
    // Success depends on the solver's failure code alone; errors of the earlier calls are only
    // merged into *result. The output call runs even after a failed solve, so a caller that must
    // keep its old model passes a separate one as out.
    int32_t code = 0;
    const int32_t c = zul_plix_MILsm_getFailureCode(solver, &code);
    *result = r::orResult(*result, c);
    return c == 0 && code == 0;
}

// Limits the score to -127..127 and multiplies by 256: 50 gives 12800, 300 gives 32512 and -200
// gives -32512. Negative scores keep negative weights here, whereas fitWeighted turns them into 0.
inline int32_t twoPassWeight(int32_t s) { return s < -127 ? -32512 : (s < 127 ? s : 127) * 256; }

bool sane(const Drevanta* t, const Mvec8Real* mvec, const DrevantaFPList* list, const MILsm* solver) {
    return t != nullptr && mvec != nullptr && list != nullptr && solver != nullptr;
}

}  // namespace

// Mode 0 and unknown modes use the plain fit, so all settings lead to some fit. The choice is read
// from the tracker at each call.
int32_t fitByMode(Drevanta* t, Mvec8Real* mvec, DrevantaFPList* list, MILsm* solver) {
    switch (t->fitMode) {
        case 1:
            return zul_plix_Drevanta_fitWeighted(t, mvec, list, solver);
        case 2:
            return zul_plix_Drevanta_fitRandomSample(t, mvec, list, solver);
        case 3:
            return zul_plix_Drevanta_fitTwoPass(t, mvec, list, solver);
        case 4:
            return zul_plix_Drevanta_fitHistoryWeighted(t, mvec, list, solver);
        case 5:
            return zul_plix_Drevanta_fitMultiLevel(t, mvec, list, solver);
        default:
            return zul_plix_Drevanta_fitPlain(t, mvec, list, solver);
    }
}

}  // namespace drevanta
}  // namespace zul_plix

using namespace zul_plix;
using namespace zul_plix::drevanta;
namespace r = zul_plix_result;

extern "C" {

// Turns level 0 into a full pyramid, with brightness handled either before or after the shrinking.
// Every later level is derived from the one before it, so anything done to level 0 first carries
// through to all of them.
int32_t zul_plix_Drevanta_preparePyramid(Drevanta* t, Image* levels, int32_t count) {
    if (t == nullptr || levels == nullptr || count < 1) return r::kInvalidArgument;
    Image* level0 = &levels[0];
    if (level0->format != kImageFormat_UINT8) return r::kInvalidArgument;
    int32_t result = 0;
    // The table is only built here, from level 0 before shrinking; it is applied to the coarsest
    // level afterwards. It takes precedence over normalising, which rewrites level 0 in place and
    // thereby affects all levels.
    if (t->useLumaTable != 0) {
        lumaStatistics(level0, &t->lumaMean, &t->lumaDeviation);
        buildNormalizeTable(t->lumaTable, t->lumaMean, t->lumaDeviation);
    } else if (t->normalizeLevel0 != 0) {
        result = r::orResult(result,
                             zul_plix_DrevantaUtil_normalizeImage(level0, level0, nullptr, nullptr, 16, t->executor));
    }
    for (int32_t k = 1; k < count; ++k) {
        result = r::orResult(result, zul_plix_DrevantaUtil_shrink2ForMvecDetect(&levels[k], &levels[k - 1], t->executor));
    }
    Image* top = &levels[count - 1];
    // Mapping only the coarsest level leaves the finer ones at their original brightness. With a
    // single level, the coarsest one is level 0 itself.
    if (t->useLumaTable != 0) {
        for (int32_t y = 0; y < top->height; ++y) {
            uint8_t* p = row(top, y);
            for (int32_t x = 0; x < top->width; ++x) p[x] = static_cast<uint8_t>(t->lumaTable[p[x]]);
        }
    }
    // The coarsest level gets at most one of the two treatments. The local one works in place and
    // only when coarseMode is set; the band-pass one rebuilds the level from its finer neighbour
    // and therefore reports an invalid argument for a one-level pyramid.
    if (t->bandPassCoarsest == 0) {
        if (t->coarseMode != 0) result = r::orResult(result, zul_plix_ImageUint8_calcLocalY(top, top));
    } else {
        result = r::orResult(result, bandPass(t, levels, count));
    }
    return result;
}

// The starting mean of 256 lies above any possible 8-bit difference, so the first overlapping
// offset is always accepted. The score has 15 fraction bits: a mean difference of 4 grey levels
// gives 131072.
int32_t zul_plix_Drevanta_evalOffsetUint8(const Image* base, const Image* target, int32_t dx0, int32_t dy0,
                                          int32_t radius, int32_t* bestX, int32_t* bestY, int32_t* score) {
    return evalOffset<uint8_t>(base, target, dx0, dy0, radius, bestX, bestY, score, 8, 15);
}

// For band-pass levels. Their samples lie within 0..20655 before subtraction, so differences stay
// below the starting mean of 65536. The score has 8 fraction bits, so a mean difference of 10
// gives 2560; thresholds are not comparable with those of the 8-bit search.
int32_t zul_plix_Drevanta_evalOffsetInt32(const Image* base, const Image* target, int32_t dx0, int32_t dy0,
                                          int32_t radius, int32_t* bestX, int32_t* bestY, int32_t* score) {
    return evalOffset<int32_t>(base, target, dx0, dy0, radius, bestX, bestY, score, 16, 8);
}

// Corrects the translation of a predicted model by searching around the place to which it moves
// the image centre. Only the centre is tested, so rotation and scale in the model do not influence
// the search itself.
int32_t zul_plix_Drevanta_coarseSearch(Drevanta* t, Mvec8Real* mvec, const Image* base, const Image* target) {
    if (t == nullptr || mvec == nullptr || base == nullptr || target == nullptr) return r::kInvalidArgument;
    const int32_t w = base->width, h = base->height;
    int32_t px = 0, py = 0;
    zul_plix_Mvec8Real_trans2D(mvec, &px, &py, w / 2, h / 2);
    // A prediction that moves the centre out of the image ends the step with success, leaving the
    // model, the failure bits and the stored offsets as they were.
    if (px < 0 || px >= w || py < 0 || py >= h) return 0;
    const int32_t dx0 = px - w / 2;
    const int32_t dy0 = py - h / 2;
    const int64_t side = w < h ? w : h;
    // The range is a fraction of the shorter side in 1/32768: side 60 with a setting of 8192 gives
    // a radius of 15. The product is formed in 64 bits.
    const int32_t radius = static_cast<int32_t>((side * t->coarseRangeQ15) >> 15);
    // These defaults stand when neither search applies, for instance with differing formats; the
    // displacement is then 0.
    int32_t bx = dx0, by = dy0, score = 0;
    const bool sameFormat = base->format == target->format;
    if (sameFormat && base->format == kImageFormat_UINT8 && base->plane0 != nullptr && target->plane0 != nullptr) {
        zul_plix_Drevanta_evalOffsetUint8(base, target, dx0, dy0, radius, &bx, &by, &score);
    } else if (sameFormat && base->format == kImageFormat_INT32 && base->plane0 != nullptr &&
               target->plane0 != nullptr) {
        zul_plix_Drevanta_evalOffsetInt32(base, target, dx0, dy0, radius, &bx, &by, &score);
    }
    // Only the departure from the prediction is applied, since the model already contains dx0. For
    // width 80 and a centre moved to 43, dx0 is 3; a best offset of 5 then adds 2.
    const double ddx = static_cast<double>(bx) - dx0;
    const double ddy = static_cast<double>(by) - dy0;
    // A high score means a poor match, so the model keeps its prediction and the failure is left
    // as a bit, not as a return code.
    if (score >= t->coarseFailThreshold) {
        t->failureCode |= kDrevantaFailCoarse;
    } else if (t->solverType == 4 || t->solverType == 5) {  // rotation models
        // Adding to the translation terms would in general leave the set of pure rotations, so the
        // shift is converted with the field of view instead.
        zul_plix_DrevantaUtil_shift8R(mvec, mvec, ddx, ddy, target->width, target->height, t->fieldOfView);
    } else {
        mvec->h[2] += ddx;
        mvec->h[5] += ddy;
    }
    // Stored even when the match was rejected, so these fields alone do not tell that the model
    // was moved.
    t->coarseOffsetX = ddx;
    t->coarseOffsetY = ddy;
    return 0;
}

// Least elaborate fit: all followed points count equally and their tracked positions are cut down
// to whole pixels.
int32_t zul_plix_Drevanta_fitPlain(Drevanta* t, Mvec8Real* mvec, DrevantaFPList* list, MILsm* solver) {
    if (!sane(t, mvec, list, solver)) return r::kInvalidArgument;
    int32_t result = zul_plix_MILsm_clear(solver);
    for (int32_t i = list->count - 1; i >= 0; --i) {
        // Lost points carry a large negative value, so the sign test on x drops them; a point
        // tracked to a negative x is dropped as well.
        if (list->trackedX[i] < 0) continue;
        result = r::orResult(result, zul_plix_MILsm_add(solver, 0, list->baseX[i], list->baseY[i], 1,
                                                        list->trackedX[i] >> 15, list->trackedY[i] >> 15, 1));
    }
    // The model is both the start and the output of the solve, so the start is taken from a copy
    // that the output cannot overwrite.
    const Mvec8Real start = *mvec;
    if (!solveFrom(solver, &start, mvec, &result)) t->failureCode |= kDrevantaFailSolver;
    return result;
}

// Differs from the plain fit by keeping the fraction of the tracked positions and by weighting
// each point with its feature score.
int32_t zul_plix_Drevanta_fitWeighted(Drevanta* t, Mvec8Real* mvec, DrevantaFPList* list, MILsm* solver) {
    if (!sane(t, mvec, list, solver)) return r::kInvalidArgument;
    int32_t result = zul_plix_MILsm_clear(solver);
    for (int32_t i = list->count - 1; i >= 0; --i) {
        if (list->trackedX[i] < 0) continue;
        const int32_t s = list->score[i];
        // Scores are held to 0..127 and multiplied by 256: 40 gives 10240, anything above 126
        // gives 32512, and a negative score gives weight 0.
        const int32_t w = s < 0 ? 0 : (s < 127 ? s : 127) * 256;
        result = r::orResult(result, zul_plix_MILsm_addF32(solver, 0, shl15(list->baseX[i]), shl15(list->baseY[i]), 1,
                                                           list->trackedX[i], list->trackedY[i], w));
        // No point is tested against the model here, so each followed point counts as an inlier,
        // even one with weight 0. Lost points keep their earlier flag.
        list->inlier[i] = 1;
    }
    const Mvec8Real start = *mvec;
    if (!solveFrom(solver, &start, mvec, &result)) t->failureCode |= kDrevantaFailSolver;
    return result;
}

// Random sample consensus: each trial solves from a few drawn points, counts how many followed
// points agree, and the model with the most agreement wins. The winner is not solved again from
// its inliers, and the inlier flags of the list are not touched.
int32_t zul_plix_Drevanta_fitRandomSample(Drevanta* t, Mvec8Real* mvec, DrevantaFPList* list, MILsm* solver) {
    if (!sane(t, mvec, list, solver)) return r::kInvalidArgument;
    int32_t result = 0;
    const int32_t n = list->count;
    // The generator state is taken from the tracker and stored back at the end, so the draws
    // continue from call to call and are repeatable for equal seeds.
    uint32_t seed = t->seed;
    int32_t bestInliers = 0;
    Mvec8Real best = *mvec;
    // Up to 16 draws per trial. They are made with replacement, so one point can enter the same
    // trial more than once.
    const int32_t m = n < 16 ? n : 16;
    // A draw of a followed point gives up after this many attempts (with an
    // even count the generator reaches only odd indices after its first step).
    const int64_t maxAttempts = 64 * static_cast<int64_t>(n > 0 ? n : 1);
    for (int32_t trial = 0; trial < 256 && n > 0; ++trial) {
        result = r::orResult(result, zul_plix_MILsm_clear(solver));
        bool complete = true;
        for (int32_t drawn = 0; drawn < m && complete; ++drawn) {
            int64_t attempts = 0;
            int32_t index;
            do {
                index = static_cast<int32_t>(seed % static_cast<uint32_t>(n));
                // Unsigned arithmetic wraps at 2^32 by definition, so the sequence is the same on
                // every platform. The index above is taken before this step.
                seed = seed * seed + seed + 1u;
                if (++attempts > maxAttempts) {
                    complete = false;
                    break;
                }
            } while (list->trackedX[index] < 0);
            if (!complete) break;
            result = r::orResult(result, zul_plix_MILsm_addReal(solver, 0, list->baseX[index], list->baseY[index], 1,
                                                                trackedReal(list->trackedX[index]),
                                                                trackedReal(list->trackedY[index]), 1.0));
        }
        if (!complete) break;  // no further trial could complete either
        // Each trial starts from the caller's model, not from the best so far, so trials do not
        // influence one another except through the seed.
        Mvec8Real candidate = *mvec;
        if (!solveFrom(solver, mvec, &candidate, &result)) continue;
        int32_t inliers = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (list->trackedX[i] < 0) continue;
            int32_t qx = 0, qy = 0;
            zul_plix_Mvec8Real_trans2D(&candidate, &qx, &qy, list->baseX[i], list->baseY[i]);
            // The residual is brought to 1/32 pixel. The prediction is a whole pixel, widened to
            // 64 bits before it is scaled to the units of the tracked position.
            const int64_t dx = (static_cast<int64_t>(list->trackedX[i]) - static_cast<int64_t>(qx) * 32768) >> 10;
            const int64_t dy = (static_cast<int64_t>(list->trackedY[i]) - static_cast<int64_t>(qy) * 32768) >> 10;
            // 1024 is 32 squared, so a point agrees when it lies less than one pixel away.
            // Residuals of 20 and 24 give 976 and count; 24 and 24 give 1152 and do not.
            if (dx * dx + dy * dy < 1024) ++inliers;
        }
        // The strict comparison keeps the earliest of equally good trials.
        if (inliers > bestInliers) {
            bestInliers = inliers;
            best = candidate;
        }
    }
    // With no agreeing point at all, which includes an empty list, the caller's model stays
    // unchanged.
    if (bestInliers == 0) {
        t->failureCode |= kDrevantaFailSolver;
    } else {
        *mvec = best;
    }
    t->seed = seed;
    // kUnsupported is merged in even when a model was found, so the solver bit in failureCode, not
    // the result, tells whether this fit succeeded.
    return r::orResult(result, r::kUnsupported);
}

// Fits all followed points, drops those far from that first model, and fits the rest again. The
// caller's model is written only when both solves succeed.
int32_t zul_plix_Drevanta_fitTwoPass(Drevanta* t, Mvec8Real* mvec, DrevantaFPList* list, MILsm* solver) {
    if (!sane(t, mvec, list, solver)) return r::kInvalidArgument;
    int32_t result = zul_plix_MILsm_clear(solver);
    for (int32_t i = list->count - 1; i >= 0; --i) {
        if (list->trackedX[i] < 0) continue;
        result = r::orResult(result, zul_plix_MILsm_addF32(solver, 0, shl15(list->baseX[i]), shl15(list->baseY[i]), 1,
                                                           list->trackedX[i], list->trackedY[i],
                                                           twoPassWeight(list->score[i])));
    }
    Mvec8Real first = *mvec;
    if (!solveFrom(solver, mvec, &first, &result)) {
        t->failureCode |= kDrevantaFailSolver;
        return result;
    }
    // Without this the points of the first pass would still be in the solver and the outliers
    // would keep their influence.
    result = r::orResult(result, zul_plix_MILsm_clear(solver));
    for (int32_t i = list->count - 1; i >= 0; --i) {
        if (list->trackedX[i] < 0) continue;
        int32_t px = 0, py = 0;
        zul_plix_Mvec8Real_trans2DF32(&first, &px, &py, shl15(list->baseX[i]), shl15(list->baseY[i]));
        const int64_t dx = (static_cast<int64_t>(list->trackedX[i]) - px) >> 10;
        const int64_t dy = (static_cast<int64_t>(list->trackedY[i]) - py) >> 10;
        // 3072 is 3 * 32 squared, so the limit is about 1.73 pixels. Residuals of 48 and 24 (1.5
        // and 0.75 pixels) give 2880 and stay; 48 and 32 give 3328 and are dropped.
        if (dx * dx + dy * dy < 3072) {
            result = r::orResult(result, zul_plix_MILsm_addF32(solver, 0, shl15(list->baseX[i]), shl15(list->baseY[i]),
                                                               1, list->trackedX[i], list->trackedY[i],
                                                               twoPassWeight(list->score[i])));
            list->inlier[i] = 1;
        } else {
            list->inlier[i] = 0;
        }
    }
    // The second solve starts from the first result, which is already near the solution.
    Mvec8Real second = first;
    if (solveFrom(solver, &first, &second, &result)) {
        *mvec = second;
    } else {
        // A failed second solve discards the first result too; the caller keeps the model it
        // passed in.
        t->failureCode |= kDrevantaFailSolver;
    }
    return result;
}

// Weights points by their record over earlier images instead of by their feature score, so points
// with a low accumulated value per contribution pull harder.
int32_t zul_plix_Drevanta_fitHistoryWeighted(Drevanta* t, Mvec8Real* mvec, DrevantaFPList* list, MILsm* solver) {
    if (!sane(t, mvec, list, solver)) return r::kInvalidArgument;
    int32_t result = zul_plix_MILsm_clear(solver);
    for (int32_t i = list->count - 1; i >= 0; --i) {
        if (list->trackedX[i] < 0) continue;
        double w = 1.0;
        // Until the list has been updated more than twice, or when it has no history, all points
        // weigh the same.
        if (list->updateCount > 2 && list->history != nullptr) {
            // Each point owns a pair in the history: an accumulated value and the number of
            // contributions. The lower limit of 1 prevents a division by zero.
            const int32_t contributions = list->history[2 * i + 1] > 1 ? list->history[2 * i + 1] : 1;
            // The average is subtracted from 256: 600 over 4 contributions gives 256 - 150 = 106.
            // 1200 over 4 would give -44 and is raised to 1, so a poor point still counts a
            // little.
            const int32_t v = 256 - list->history[2 * i] / contributions;
            w = v > 1 ? v : 1;
        }
        result = r::orResult(result, zul_plix_MILsm_addReal(solver, 0, list->baseX[i], list->baseY[i], 1,
                                                            trackedReal(list->trackedX[i]),
                                                            trackedReal(list->trackedY[i]), w));
    }
    const Mvec8Real start = *mvec;
    if (!solveFrom(solver, &start, mvec, &result)) t->failureCode |= kDrevantaFailSolver;
    return result;
}

// A two-pass fit like fitTwoPass, but drawing on the points of several levels, all expressed in
// the pixels of the level being fitted. This gives the solver more points than one list holds.
int32_t zul_plix_Drevanta_fitMultiLevel(Drevanta* t, Mvec8Real* mvec, DrevantaFPList* list, MILsm* solver) {
    if (!sane(t, mvec, list, solver)) return r::kInvalidArgument;
    // The lists of this level and of the coarser ones except the coarsest; a
    // list outside the tracker's levels takes part alone.
    int32_t k = -1;
    // The level is recognised by the address of its list, so the caller must pass the tracker's
    // own list and not a copy to have the coarser levels included.
    for (int32_t i = 0; i < t->levelCount && t->levelLists != nullptr; ++i) {
        if (&t->levelLists[i] == list) k = i;
    }
    // With 5 levels and k = 1, levels 1 to 3 take part. When the list is the coarsest one itself,
    // k = 4, it is the only one used.
    const int32_t lastLevel = k < 0 ? k : (t->levelCount - 2 > k ? t->levelCount - 2 : k);
    auto listOf = [&](int32_t u) { return k < 0 ? list : &t->levelLists[k + u]; };
    const int32_t lists = k < 0 ? 1 : lastLevel - k + 1;
    int32_t result = zul_plix_MILsm_clear(solver);
    for (int32_t u = 0; u < lists; ++u) {
        const DrevantaFPList* l = listOf(u);
        // One level up halves the size, so positions u levels up are multiplied by 2^u: coordinate
        // 10 at u = 2 becomes 40.
        const double scale = static_cast<double>(1u << (u < 30 ? u : 30));
        for (int32_t i = l->count - 1; i >= 0; --i) {
            if (l->trackedX[i] < 0) continue;
            // The feature score is the weight as it stands, without the limits applied by
            // fitWeighted and fitTwoPass.
            result = r::orResult(result, zul_plix_MILsm_addReal(solver, 0, l->baseX[i] * scale, l->baseY[i] * scale, 1,
                                                                trackedReal(l->trackedX[i]) * scale,
                                                                trackedReal(l->trackedY[i]) * scale, l->score[i]));
        }
    }
    // Kept apart from the caller's model, which must survive a failure in either pass.
    Mvec8Real first = *mvec;
    if (!solveFrom(solver, mvec, &first, &result)) {
        t->failureCode |= kDrevantaFailSolver;
        return result;
    }
    result = r::orResult(result, zul_plix_MILsm_clear(solver));
    for (int32_t u = 0; u < lists; ++u) {
        DrevantaFPList* l = listOf(u);
        const double scale = static_cast<double>(1u << (u < 30 ? u : 30));
        // Combines the level scale with the 15 fraction bits: at u = 2 a base coordinate is
        // shifted by 17. The limit of 62 keeps the shift within the 64-bit type.
        const int32_t shift = u + 15 < 62 ? u + 15 : 62;
        for (int32_t i = l->count - 1; i >= 0; --i) {
            if (l->trackedX[i] < 0) continue;
            int32_t px = 0, py = 0;
            zul_plix_Mvec8Real_trans2DF32(&first, &px, &py, saturate(static_cast<int64_t>(l->baseX[i]) << shift),
                                          saturate(static_cast<int64_t>(l->baseY[i]) << shift));
            // The tracked position is scaled by the same 2^u as the base position, so the residual
            // is in 1/32 pixel of the fitted level.
            const int64_t dx = ((static_cast<int64_t>(l->trackedX[i]) << u) - px) >> 10;
            const int64_t dy = ((static_cast<int64_t>(l->trackedY[i]) << u) - py) >> 10;
            // 2048 is 2 * 32 squared, about 1.41 pixels of the fitted level. A point one level up
            // must therefore lie within about 0.71 of its own pixels, so coarser points are held
            // to a tighter limit.
            if (dx * dx + dy * dy < 2048) {
                result = r::orResult(result, zul_plix_MILsm_addReal(solver, 0, l->baseX[i] * scale, l->baseY[i] * scale,
                                                                    1, trackedReal(l->trackedX[i]) * scale,
                                                                    trackedReal(l->trackedY[i]) * scale, l->score[i]));
                l->inlier[i] = 1;
            }
        }
    }
    Mvec8Real second = first;
    if (solveFrom(solver, &first, &second, &result)) {
        *mvec = second;
    } else {
        // As in fitTwoPass, the first model is not used as a fallback when the second solve fails.
        t->failureCode |= kDrevantaFailSolver;
    }
    return result;
}

}  // extern "C"
