/*
 * Pushes a resumable step onto the engine and runs it as a state machine: both pyramids are built,
 * then the levels are compared from the coarsest to the finest, and each is folded into two
 * accumulators that end up holding the full-size map. Whatever must outlive a return is kept in
 * the frame or in ImageDiffLocal, because the step is left and entered again between levels and
 * during the parallel comparison. Cleaning and merging a level wait until all its parts are
 * finished. The normal end passes through the same release states that cleanupState names while
 * the step is under way.
 */
#include "engine/image_diff.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/heap2.h"
#include "core/result.h"
#include "engine/vm.h"
#include "hdrutil/aligned_shrink_y.h"
#include "hdrutil/filter_image.h"
#include "hdrutil/pixel_op.h"
#include "hdrutil/stretch.h"

using namespace zul_plix;
using zul_plix_result::kInvalidArgument;
using zul_plix_result::kInvalidState;
using zul_plix_result::kOk;
using zul_plix_result::kOutOfMemory;
using zul_plix_result::orResult;

namespace {

constexpr int32_t kFormatUint8 = 56;
constexpr int32_t kFormatInt32 = 57;
// Shorter side of the coarsest pyramid level.
constexpr int32_t kMinLevelSide = 20;
// Largest Q15 gain accepted, just below 1.0; exactly 32768 is already refused.
constexpr int32_t kMaxGain = 32767;
constexpr int32_t kMeanShift = 10;

// The release states 96 to 98 form a chain in which each goes on to the next. Entering at 97 frees
// the array and the four images, while entering at 96 releases the pyramid entries first.
enum : uint32_t {
    kStart = 0,
    kLevel = 4,
    kCompare = 5,
    kMerge = 6,
    kNextLevel = 7,
    kOutput = 10,
    kReleasePyramids = 96,
    kFreePyramidArray = 97,
    kReleaseImages = 98,
    kNothing = 99,
};

// The block given to pushStep and read back through a void pointer in imageDiffStep, so both must
// use this layout. It holds pointers only; the images stay the caller's.
struct ImageDiffArgs {
    Image* output;
    Image* a;
    Image* b;
};


// The row number is widened before the multiplication, so a large y times the pitch is not
// computed in 32 bits where pointers are wider.
inline uint8_t* row8(const Image* img, int32_t y) { return img->plane0 + static_cast<ptrdiff_t>(y) * img->pitch0; }
// The pitch counts bytes, so the row offset is added before the cast to int32_t.
inline int32_t* row32(const Image* img, int32_t y) {
    return reinterpret_cast<int32_t*>(img->plane0 + static_cast<ptrdiff_t>(y) * img->pitch0);
}

// Counts how often the shorter side can be halved while staying at 20 or more, the full size
// included. A side of 100 gives 100, 50, 25 and so 3 levels; 20 gives 1 and 19 gives 0, which
// callers treat as too small.
int32_t levelsOf(int32_t width, int32_t height) {
    const int32_t m = width < height ? width : height;
    int32_t k = 0;
    while ((m >> k) >= kMinLevelSide) ++k;
    return k;
}

// Clears width * 4 bytes of each row and leaves any padding up to the pitch as it is.
void clear32(const Image* img) {
    for (int32_t y = 0; y < img->height; ++y) std::memset(row32(img, y), 0, static_cast<size_t>(img->width) * 4);
}

// Per pixel of rows [y0, y1) of one level: over its 5 x 5 window, the strong
// gradients of a and of b and the pairs where both are strong with opposite
// signs, turned into the level's score and weight.
struct CompareJob {
    const Image* a;
    const Image* b;
    Image* score;
    Image* weight;
    int32_t threshold;
};

// Writes only rows y0 to y1 - 1 of score and weight, but reads up to two rows beyond them from a
// and b. No part writes those two images, so bands can run at the same time.
void compareRows(const CompareJob& job, int32_t y0, int32_t y1) {
    const int32_t w = job.a->width;
    const int32_t h = job.a->height;
    const int32_t t = job.threshold;
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* ac = row8(job.a, y);
        const uint8_t* bc = row8(job.b, y);
        int32_t* score = row32(job.score, y);
        int32_t* weight = row32(job.weight, y);
        for (int32_t x = 0; x < w; ++x) {
            // Packed counter: bits 0-7 strong in b, 8-15 strong in a, 16-31
            // opposite pairs (24 pairs at most: no field overflows).
            uint32_t counts = 0;
            for (int32_t dy = -2; dy <= 2; ++dy) {
                const int32_t ny = y + dy;
                if (ny < 0 || ny >= h) continue;
                const uint8_t* an = row8(job.a, ny);
                const uint8_t* bn = row8(job.b, ny);
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    const int32_t nx = x + dx;
                    // Neighbours outside the image are skipped, not clamped. An inner pixel has 24
                    // of them, a corner pixel only 8.
                    if ((dx == 0 && dy == 0) || nx < 0 || nx >= w) continue;
                    const int32_t da = an[nx] - ac[x];
                    const int32_t db = bn[nx] - bc[x];
                    // The difference has to exceed the threshold; one equal to it is not strong.
                    const bool strongA = (da < 0 ? -da : da) > t;
                    const bool strongB = (db < 0 ? -db : db) > t;
                    if (strongB) counts += 1u;
                    if (strongA) counts += 1u << 8;
                    // With t = 10, da = 12 and db = -15 raise all three counters, while da = 12
                    // and db = 30 raise only the two strong ones.
                    if (strongA && strongB && ((da < 0) != (db < 0))) counts += 1u << 16;
                }
            }
            const int32_t opposite = static_cast<int32_t>(counts >> 16);
            const int32_t countA = static_cast<int32_t>((counts >> 8) & 0xFFu);
            const int32_t countB = static_cast<int32_t>(counts & 0xFFu);
            // Opposite pairs times 98304 / 25, rounded to the nearest by the 12: one pair gives
            // 3932, all 24 give 94372.
            score[x] = (opposite * 98304 + 12) / 25;
            // A pixel gains weight only when both images have at least 8 strong neighbours. Counts
            // of 10 and 9 give 2, the most possible is 17, and a corner pixel cannot exceed 1.
            const int32_t least = (countA < countB ? countA : countB) - 7;
            weight[x] = least > 0 ? least : 0;
        }
    }
}

int32_t comparePart(Quendra* e, void* context, int32_t part, int32_t parts) {
    (void)e;
    const CompareJob& job = *static_cast<const CompareJob*>(context);
    const int32_t h = job.a->height;
    // The end of one part is the beginning of the next, so the bands meet without a gap or a
    // shared row.
    compareRows(job, partBegin(part, parts, h), partBegin(part + 1, parts, h));
    return kOk;
}

// Weight: the 3 x 3 maximum; score: the 3 x 3 mean, then the larger of
// itself and its closing (maximum, then two minima).
int32_t cleanLevel(Quendra* e, ImageDiffLocal* local) {
    Heap2* heap = &e->env->heap;
    int32_t rc = zul_plix_HDRUtil_filter_max3x3(&local->levelWeight, &local->levelWeight, heap);
    if (rc == kOk) rc = zul_plix_HDRUtil_filter_avg3x3(&local->levelScore, &local->levelScore, kMeanShift, heap);
    if (rc != kOk) return rc;
    Image closing;
    // Constructed before anything that can fail here, so the one freeImage at the end fits every
    // path from this point on.
    zul_plix_construct_Image(&closing, heap);
    rc = zul_plix_HDRUtil_assignImage(&closing, local->levelScore.width, local->levelScore.height, kFormatInt32);
    if (rc == kOk) rc = zul_plix_HDRUtil_filter_max3x3(&closing, &local->levelScore, heap);
    if (rc == kOk) rc = zul_plix_HDRUtil_filter_min3x3(&closing, &closing, heap);
    if (rc == kOk) rc = zul_plix_HDRUtil_filter_min3x3(&closing, &closing, heap);
    if (rc == kOk) {
        for (int32_t y = 0; y < closing.height; ++y) {
            int32_t* s = row32(&local->levelScore, y);
            const int32_t* c = row32(&closing, y);
            // The second minimum shrinks bright areas beyond a plain closing; taking the larger
            // value means that this step can raise a score but not lower it.
            for (int32_t x = 0; x < closing.width; ++x) s[x] = s[x] > c[x] ? s[x] : c[x];
        }
    }
    return orResult(rc, zul_plix_HDRUtil_freeImage(&closing));
}

inline int32_t clampIndex(int32_t v, int32_t last) { return v < 0 ? 0 : (v > last ? last : v); }

// The level merged with the bilinearly enlarged coarser result, in place in
// the accumulated images, from the last pixel to the first so that every
// coarse value is read before it is overwritten.
void mergeLevel(ImageDiffLocal* local) {
    const Image* score = &local->levelScore;
    const Image* weight = &local->levelWeight;
    const int32_t w = score->width;
    const int32_t h = score->height;
    // Last valid index of the coarser result, which occupies the top left w/2 x h/2 corner of the
    // accumulators. A width of 67 gives 32, matching the halving by shifts in buildPyramids.
    const int32_t lastX = w / 2 - 1;
    const int32_t lastY = h / 2 - 1;
    auto up = [](const Image* acc, int32_t cx, int32_t cy, int32_t nx, int32_t ny) {
        // Bilinear weights 9, 3, 3 and 1 out of 16, the nearest coarse pixel counting most. The
        // sum is formed in 64 bits because the weighted terms can exceed 32.
        const int64_t v = 9 * static_cast<int64_t>(row32(acc, cy)[cx]) + 3 * static_cast<int64_t>(row32(acc, cy)[nx]) +
                          3 * static_cast<int64_t>(row32(acc, ny)[cx]) + row32(acc, ny)[nx];
        return v >> 4;
    };
    for (int32_t y = h - 1; y >= 0; --y) {
        const int32_t cy = y / 2;
        const int32_t ny = clampIndex((y & 1) == 0 ? cy - 1 : cy + 1, lastY);
        for (int32_t x = w - 1; x >= 0; --x) {
            const int32_t cx = x / 2;
            // Even pixels lean towards the previous coarse column and odd ones towards the next: x
            // = 4 mixes columns 2 and 1, x = 5 mixes 2 and 3. Neither index exceeds x, which is
            // what the backward order relies on.
            const int32_t nx = clampIndex((x & 1) == 0 ? cx - 1 : cx + 1, lastX);
            const int64_t upWeight = up(&local->accWeight, cx, cy, nx, ny);
            const int64_t upScore = up(&local->accScore, cx, cy, nx, ny);
            const int64_t lw = row32(weight, y)[x] >> 1;
            const int64_t newWeight = upWeight + lw;
            // Mean of the level's score and the enlarged score, weighted by lw and upWeight: 3932
            // at weight 2 against 0 at weight 2 gives 1966. Where neither has weight the enlarged
            // score passes through, which also avoids a division by zero.
            const int64_t newScore =
                newWeight == 0 ? upScore : (row32(score, y)[x] * lw + upScore * upWeight) / newWeight;
            row32(&local->accWeight, y)[x] = static_cast<int32_t>(newWeight);
            row32(&local->accScore, y)[x] = static_cast<int32_t>(newScore);
        }
    }
}

// The map scaled by the gain, then blurred on a shrunken copy.
int32_t writeOutput(Quendra* e, ImageDiffLocal* local, Image* output) {
    const int32_t gain = e->params.ghostGain;
    // Tested before output is touched, so a refused gain leaves its pixels as they were.
    if (gain > kMaxGain) return kInvalidState;
    const int32_t w = local->accScore.width;
    const int32_t h = local->accScore.height;
    int32_t rc = zul_plix_HDRUtil_assignImage(output, w, h, kFormatUint8);
    if (rc != kOk) return rc;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t* s = row32(&local->accScore, y);
        uint8_t* o = row8(output, y);
        for (int32_t x = 0; x < w; ++x) {
            // Q15 product rounded to the nearest, then limited to 0..255: a score of 300 at gain
            // 16384 gives 150. The product needs 64 bits, since 94372 * 32767 is already above the
            // 32-bit range.
            const int64_t v = (static_cast<int64_t>(s[x]) * gain + 16384) >> 15;
            o[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }

    const int32_t m = w < h ? w : h;
    // Shrink factor k and blur radius both follow the shorter side m. For m = 2000, k starts at
    // 200, r0 goes from 10 to 3, k becomes 3, mk is 667 and the radius 3. As m is at least 20 and
    // r0 at least 1, k cannot be 0 in the divisions below.
    int32_t k = (m + 5) / 10;
    int32_t r0 = (m * 5 + 500) / 1000;
    r0 = r0 < 2 ? 1 : (r0 + 2) >> 2;
    if (r0 < k) k = r0;
    const int32_t mk = (m + k - 1) / k;
    const int32_t radius = (mk * 5 + 500) / 1000;
    Heap2* heap = &e->env->heap;
    Image small;
    Image work;
    zul_plix_construct_Image(&small, heap);
    zul_plix_construct_Image(&work, heap);
    // Rounded up so that a partial last block still gets a pixel: a width of 1921 with k = 3 gives
    // 641.
    const int32_t sw = (w - 1) / k + 1;
    const int32_t sh = (h - 1) / k + 1;
    rc = zul_plix_HDRUtil_assignImage(&small, sw, sh, kFormatUint8);
    if (rc == kOk) rc = zul_plix_HDRUtil_assignImage(&work, sw, sh, kFormatUint8);
    if (rc == kOk) rc = zul_plix_HDRUtil_alignedShrinkY(nullptr, &small, output, nullptr, k, nullptr, nullptr);
    // Three box passes come close to a Gaussian; the loop stops at the first failure.
    for (int32_t pass = 0; pass < 3 && rc == kOk; ++pass) {
        rc = zul_plix_HDRUtil_boxblur(nullptr, &small, &small, &work, radius, heap);
    }
    // output is the source of the shrink and the target here, so the sharp map is replaced only
    // after the blur has succeeded.
    if (rc == kOk) rc = zul_plix_HDRUtil_stretch(nullptr, output, &small, k);
    rc = orResult(rc, zul_plix_HDRUtil_freeImage(&small));
    return orResult(rc, zul_plix_HDRUtil_freeImage(&work));
}

// Both pyramids: level 0 on the inputs' own pixels, every further level the
// 2 x 2 means of the one above.
int32_t buildPyramids(ImageDiffLocal* local, const Image* a, const Image* b) {
    const int32_t count = local->levelCount;
    const Image* inputs[2] = {a, b};
    for (int32_t side = 0; side < 2; ++side) {
        // Images of a fill the first count entries and images of b the next count; kCompare finds
        // b's level at levelCount + level.
        Image* p = local->pyramid + side * count;
        const intptr_t planes[2] = {reinterpret_cast<intptr_t>(inputs[side]->plane0), inputs[side]->pitch0};
        int32_t rc = zul_plix_Image_initWithPitch(&p[0], a->width, a->height, planes, kFormatUint8);
        for (int32_t l = 1; l < count && rc == kOk; ++l) {
            // The sizes of a serve both sides, which holds because the two were checked to agree
            // before the step was pushed.
            rc = zul_plix_HDRUtil_assignImage(&p[l], a->width >> l, a->height >> l, kFormatUint8);
            if (rc == kOk) rc = zul_plix_Quendra_shrinkRows2x2(&p[l], &p[l - 1]);
        }
        if (rc != kOk) return rc;
    }
    return kOk;
}

bool agree(const Image* x, const Image* y) {
    return x->width == y->width && x->height == y->height && x->format == y->format;
}

}  // namespace

extern "C" {

int32_t zul_plix_Quendra_shrinkRows2x2(Image* dst, const Image* src) {
    if (dst == nullptr || src == nullptr || dst->plane0 == nullptr || src->plane0 == nullptr) return kInvalidArgument;
    // Compared in 64 bits so that doubling a large size cannot wrap. An odd last column or row of
    // src is left out.
    if (static_cast<int64_t>(src->width) < 2 * static_cast<int64_t>(dst->width) ||
        static_cast<int64_t>(src->height) < 2 * static_cast<int64_t>(dst->height)) {
        return kInvalidArgument;
    }
    for (int32_t y = 0; y < dst->height; ++y) {
        const uint8_t* s0 = row8(src, 2 * y);
        const uint8_t* s1 = row8(src, 2 * y + 1);
        uint8_t* d = row8(dst, y);
        for (int32_t x = 0; x < dst->width; ++x) {
            // Rounds down: 1, 2, 2, 2 sum to 7 and give 1.
            d[x] = static_cast<uint8_t>((s0[2 * x] + s0[2 * x + 1] + s1[2 * x] + s1[2 * x + 1]) >> 2);
        }
    }
    return kOk;
}

int32_t zul_plix_Quendra_VM_image_diff(Quendra* engine, Image* output, Image* a, Image* b) {
    if (engine == nullptr || output == nullptr || a == nullptr || b == nullptr) return kInvalidArgument;
    if (a->format != kFormatUint8 || !agree(a, b) || !agree(a, output)) return kInvalidArgument;
    // Sizes without a single level are refused here, so the step is pushed only when there is
    // something to compare.
    if (a->plane0 == nullptr || b->plane0 == nullptr || levelsOf(a->width, a->height) < 1) return kInvalidArgument;
    const ImageDiffArgs args{output, a, b};
    return zul_plix_Quendra_pushStep(engine, zul_plix_Quendra_imageDiffStep, &args, sizeof args);
}

int32_t zul_plix_Quendra_imageDiffStep(Quendra* e, void* argBlock) {
    if (e == nullptr || argBlock == nullptr) return kInvalidArgument;
    const ImageDiffArgs& args = *static_cast<const ImageDiffArgs*>(argBlock);
    QuendraVMFrame* f = e->top;
    auto* local = stepLocal<ImageDiffLocal>(e);
    if (local == nullptr) return kOutOfMemory;
    Heap2* heap = &e->env->heap;
    int32_t rc = kOk;
    // A restart begins again at kStart; any other value resumes where the frame was left.
    uint32_t state = f->state == kStateRestart ? kStart : f->state;
    for (;;) {
        switch (state) {
            case kStart: {
                Image* images[4] = {&local->accScore, &local->accWeight, &local->levelScore, &local->levelWeight};
                for (Image* img : images) zul_plix_construct_Image(img, heap);
                // From here on the four images are constructed and may be released, even if none
                // has pixels yet.
                f->cleanupState = kReleaseImages;
                const int32_t count = levelsOf(args.a->width, args.a->height);
                if (count < 1) return kInvalidArgument;
                local->pyramid = static_cast<Image*>(zul_plix_Heap2_malloc(
                    heap, static_cast<Heap2Size>(sizeof(Image)) * static_cast<Heap2Size>(2 * count)));
                if (local->pyramid == nullptr) return kOutOfMemory;
                local->levelCount = count;
                f->cleanupState = kFreePyramidArray;
                // Every entry is constructed before kReleasePyramids is recorded, because that
                // state calls freeImage on all 2 * levelCount of them.
                for (int32_t i = 0; i < 2 * count; ++i) zul_plix_construct_Image(&local->pyramid[i], heap);
                f->cleanupState = kReleasePyramids;
                rc = buildPyramids(local, args.a, args.b);
                for (Image* acc : {&local->accScore, &local->accWeight}) {
                    if (rc == kOk) rc = zul_plix_HDRUtil_assignImage(acc, args.a->width, args.a->height, kFormatInt32);
                    // Zeros make the coarsest level merge with an empty result: upWeight is 0
                    // there, so its own score stands wherever it has weight.
                    if (rc == kOk) clear32(acc);
                }
                if (rc != kOk) return rc;
                local->level = count - 1;
                state = kLevel;
                break;
            }
            case kLevel: {
                const Image* level = &local->pyramid[local->level];
                rc = zul_plix_HDRUtil_assignImage(&local->levelScore, level->width, level->height, kFormatInt32);
                if (rc == kOk) {
                    rc = zul_plix_HDRUtil_assignImage(&local->levelWeight, level->width, level->height, kFormatInt32);
                }
                if (rc != kOk) return rc;
                clear32(&local->levelScore);
                enterParallel(e, kCompare);
                state = kCompare;
                break;
            }
            case kCompare: {
                // Built anew from the frame on each entry, so nothing of the job has to survive a
                // return.
                CompareJob job{&local->pyramid[local->level], &local->pyramid[local->levelCount + local->level],
                               &local->levelScore, &local->levelWeight, e->params.ghostThreshold};
                bool finished = false;
                rc = runParallel(e, comparePart, &job, &finished);
                // An unfinished comparison returns 0 with the state unchanged; merging must wait
                // because it reads the whole level.
                if (rc != kOk || !finished) return rc;
                f->state = kMerge;
                state = kMerge;
                break;
            }
            case kMerge:
                rc = cleanLevel(e, local);
                if (rc != kOk) return rc;
                mergeLevel(local);
                state = kNextLevel;
                break;
            case kNextLevel:
                --local->level;
                if (local->level >= 0) {
                    // Each level ends the slice: the state is stored and the next call begins with
                    // the finer level.
                    f->state = kLevel;
                    return kOk;
                }
                state = kOutput;
                break;
            case kOutput:
                rc = writeOutput(e, local, args.output);
                if (rc != kOk) return rc;
                state = kReleasePyramids;
                break;
            case kReleasePyramids:
                // The cleanup state is cleared before the release begins, so this release is no
                // longer named as outstanding while it runs.
                f->cleanupState = 0;
                for (int32_t i = 0; i < 2 * local->levelCount; ++i) {
                    local->result = orResult(local->result, zul_plix_HDRUtil_freeImage(&local->pyramid[i]));
                }
                state = kFreePyramidArray;
                break;
            case kFreePyramidArray:
                f->cleanupState = 0;
                if (local->pyramid != nullptr) zul_plix_Heap2_free(heap, local->pyramid);
                local->pyramid = nullptr;
                state = kReleaseImages;
                break;
            case kReleaseImages: {
                f->cleanupState = 0;
                Image* images[4] = {&local->accScore, &local->accWeight, &local->levelScore, &local->levelWeight};
                for (Image* img : images) local->result = orResult(local->result, zul_plix_HDRUtil_freeImage(img));
                state = kStateFinished;
                break;
            }
            case kNothing:
                state = kStateFinished;
                break;
            case kStateFinished: {
                // The result is taken out of the frame before finishStep ends the step.
                const int32_t result = local->result;
                zul_plix_Quendra_finishStep(e);
                return result;
            }
            default:
                return kOk;
        }
    }
}

}  // extern "C"
