// The tracker's refit of its level-0 inliers and the luma difference of a
// pyramid level under a model.
#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "motion/drevanta_common.h"
#include "motion/drevanta_pyramid.h"
#include "motion/drevanta_refit.h"
#include "motion/milsm.h"

namespace {

using namespace zul_plix;
using zul_plix::drevanta::shl15;
namespace r = zul_plix_result;

// Marks a result with no pixel compared. It can't be mistaken for a real one: both levels are
// 8-bit, so a mean of squared differences is at most 255·255 = 65025.
inline constexpr int32_t kNoDifference = 0x40000000;

// Weight of a point's score: the score in 1/256 units up to 127, a large
// negative weight below -127.
inline int32_t scoreWeight(int32_t score) {
    // Symmetric clamp before the scaling: 5 gives 1280, 400 gives 32512 and -400 gives -32512.
    if (score < -127) return -32512;
    return (score < 127 ? score : 127) * 256;
}

// px reads one byte a pixel, so a coarsest level in the INT32 format is refused here rather than
// read as luma.
bool hasPixels(const Image& img) {
    return img.plane0 != nullptr && img.width > 0 && img.height > 0 && img.format == kImageFormat_UINT8;
}

// Position in the target level in 1/32768 pixel: 49152 is 1.5 pixels.
struct Corner {
    int32_t x, y;
};

// Per-cell sums.
struct CellSums {
    int64_t dd = 0;  // Σd²
    int64_t a = 0;   // ΣA
    int64_t b = 0;   // Σb
    int64_t n = 0;   // pixels compared
    void add(int32_t av, int32_t bv) {
        const int64_t d = av - bv;
        dd += d * d;
        a += av;
        b += bv;
        ++n;
    }
};

inline int32_t px(const Image& img, int32_t x, int32_t y) { return drevanta::row(&img, y)[x]; }

// Interpolation between two corner values over a cell edge of 1 << shift:
// (p·cell + t·(q − p)) >> shift.
inline int64_t lerp(int64_t p, int64_t q, int64_t t, int32_t shift) {
    // In compareCell t stays below 1 << shift, so q itself belongs to the next cell. With p = 0, q
    // = 32768, shift 3 and t = 4 the result is 16384, half a pixel.
    return (p * (int64_t{1} << shift) + t * (q - p)) >> shift;
}

bool inside(const Corner& c, int64_t limitX, int64_t limitY) {
    return c.x >= 0 && c.x < limitX && c.y >= 0 && c.y < limitY;
}

// One cell: A columns x0.. x0 + cw − 1, rows y0 .. y0 + ch − 1; corners in
// B's F32 coordinates. Adds to the level's total and count.
void compareCell(const Image& A, const Image& B, int32_t x0, int32_t y0, int32_t cw, int32_t ch, int32_t shift,
                 const Corner& tl, const Corner& tr, const Corner& bl, const Corner& br, int64_t* total,
                 int64_t* count) {
    // With all four corners below width - 2 and height - 2, each interpolated position lies
    // between them, so the reads at x + 1 and y + 1 stay in the image and need no test per pixel.
    // One corner outside sends the whole cell to the tested branch.
    const int64_t limX = static_cast<int64_t>(B.width - 2) * 32768, limY = static_cast<int64_t>(B.height - 2) * 32768;
    const bool allInside = inside(tl, limX, limY) && inside(tr, limX, limY) && inside(bl, limX, limY) &&
                           inside(br, limX, limY);
    CellSums s;
    for (int32_t dy = 0; dy < ch; ++dy) {
        // The model is evaluated at cell corners only. Positions in between come from the left and
        // right edge at this row, then from a lerp between those two.
        const int64_t lx = lerp(tl.x, bl.x, dy, shift), ly = lerp(tl.y, bl.y, dy, shift);
        const int64_t rx = lerp(tr.x, br.x, dy, shift), ry = lerp(tr.y, br.y, dy, shift);
        const uint8_t* arow = drevanta::row(&A, y0 + dy) + x0;
        for (int32_t dx = 0; dx < cw; ++dx) {
            const int64_t X = lerp(lx, rx, dx, shift), Y = lerp(ly, ry, dx, shift);
            if (allInside) {
                const int32_t x = static_cast<int32_t>(X >> 15), y = static_cast<int32_t>(Y >> 15);
                // Eight fraction bits: X = 49152 gives x = 1 and fx = 128. The four weights add up
                // to 65536, hence the shift by 16.
                const int32_t fx = static_cast<int32_t>((X >> 7) & 255), fy = static_cast<int32_t>((Y >> 7) & 255);
                const int32_t b = ((px(B, x + 1, y + 1) * fx + px(B, x, y + 1) * (256 - fx)) * fy +
                                   (256 - fy) * (px(B, x + 1, y) * fx + px(B, x, y) * (256 - fx))) >>
                                  16;
                s.add(arow[dx], b);
            } else if (X >= 0 && (X >> 15) < B.width - 1 && Y >= 0 && (Y >> 15) < B.height - 1) {
                const int32_t x = static_cast<int32_t>(X >> 15), y = static_cast<int32_t>(Y >> 15);
                // Full 15-bit fractions, so each of the two steps shifts back by 15: both products
                // at once could reach 255·2^30, too much for 32 bits. Pixels mapped outside B
                // enter no sum.
                const int32_t fx = static_cast<int32_t>(X & 32767), fy = static_cast<int32_t>(Y & 32767);
                const int32_t bottom = (px(B, x + 1, y + 1) * fx + px(B, x, y + 1) * (32768 - fx)) >> 15;
                const int32_t top = (px(B, x + 1, y) * fx + px(B, x, y) * (32768 - fx)) >> 15;
                s.add(arow[dx], (fy * bottom + (32768 - fy) * top) >> 15);
            }
        }
    }
    // Σd² - (Σd)²/n is the squared difference left once the cell's mean offset is taken out. For
    // four pixels with d = 3 it is 36 - 144/4 = 0, so a plain brightness change costs nothing.
    const int64_t offset = s.a - s.b;
    if (allInside) {
        // A clipped edge cell still counts as a whole cell.
        *total += s.dd - ((offset * offset) >> (2 * shift));
        *count += int64_t{1} << (2 * shift);
    } else if (s.n > 0) {
        *total += s.dd - (offset * offset) / s.n;
        *count += s.n;
    }
}

}  // namespace

extern "C" {

int32_t zul_plix_Drevanta_recalcMvec(Drevanta* t, Mvec8Real* mvec, int32_t solverType) {
    if (t == nullptr || mvec == nullptr) return r::kInvalidArgument;
    if (t->state == 0 || t->modelValid == 0 || t->levelCount < 1 || t->levelLists == nullptr ||
        t->targetLevels == nullptr) {
        return r::kInvalidState;
    }
    const DrevantaFPList& list = t->levelLists[0];
    const Image& target0 = t->targetLevels[0];
    MILsm solver;
    // The solver lives for this call only. Codes are gathered in result instead of returned at
    // once, so that the destructor below is reached.
    zul_plix_construct_MILsm(&solver, t->heap);
    int32_t result = zul_plix_MILsm_init(&solver, solverType, 2);
    result = r::orResult(result, zul_plix_MILsm_setCameraParam(&solver, target0.width, target0.height, t->fieldOfView));
    for (int32_t i = list.count - 1; i >= 0; --i) {
        // A negative trackedX means the point was not followed, so it has no position to fit.
        if (list.trackedX[i] < 0 || list.inlier[i] == 0) continue;
        result = r::orResult(result, zul_plix_MILsm_addF32(&solver, 0, shl15(list.baseX[i]), shl15(list.baseY[i]), 1,
                                                           list.trackedX[i], list.trackedY[i],
                                                           scoreWeight(list.score[i])));
    }
    Mvec8Real fitted;
    zul_plix_Mvec8Real_setIdentity(&fitted);
    // Starts as a failure, so that the identity in fitted can't pass for a solution if no code is
    // written.
    int32_t failure = -1;
    result = r::orResult(result, zul_plix_MILsm_setInitialMvecReal(&solver, &t->model, 1));
    result = r::orResult(result, zul_plix_MILsm_solve(&solver));
    result = r::orResult(result, zul_plix_MILsm_outputMvecReal(&solver, &fitted, 1));
    result = r::orResult(result, zul_plix_MILsm_getFailureCode(&solver, &failure));
    if (failure == 0) {
        const int32_t origin[2] = {t->rect[0], t->rect[1]};
        result = r::orResult(result, zul_plix_DrevantaUtil_similarTransform(mvec, &fitted, origin, t->shrinkRatio, 0));
    } else {
        // The bit joins those left by the last addImage, where getFailureCode can report it.
        t->failureCode |= kDrevantaFailSolver;
    }
    zul_plix_destruct_MILsm(&solver);
    return result;
}

int32_t zul_plix_Drevanta_calcYDiff(Drevanta* t, int32_t* diff, const Mvec8Real* mvec, int32_t level, int32_t cell,
                                    int32_t shift) {
    if (t == nullptr || diff == nullptr || mvec == nullptr) return r::kInvalidArgument;
    if (t->state == 0 || t->baseLevels == nullptr || t->targetLevels == nullptr) return r::kInvalidState;
    // The range test on shift stands before 1 << shift in the condition, so the shift is evaluated
    // only for 0 to 30.
    if (level < 0 || level >= t->levelCount || shift < 0 || shift > 30 || cell != (1 << shift)) {
        return r::kInvalidArgument;
    }
    const Image& A = t->baseLevels[level];
    const Image& B = t->targetLevels[level];
    if (!hasPixels(A) || !hasPixels(B)) return r::kInvalidState;
    const int32_t w = A.width, h = A.height;
    // Whole cells only: with w = 70 and shift 4 there are 4 cells, and columns 64 to 69 are not
    // compared.
    const int32_t nx = w >> shift, ny = h >> shift;
    Corner* top = static_cast<Corner*>(drevanta::allocArray(t->heap, nx + 1, sizeof(Corner)));
    if (top == nullptr) return r::kOutOfMemory;
    if (ny < 1) {
        zul_plix_Heap2_free(t->heap, top);
        *diff = kNoDifference;
        return 0;
    }
    auto grid = [&](int32_t i, int32_t j) {
        Corner c;
        zul_plix_Mvec8Real_trans2DF32(mvec, &c.x, &c.y, shl15(i * cell), shl15(j * cell));
        return c;
    };
    for (int32_t i = 0; i <= nx; ++i) top[i] = grid(i, 0);
    int64_t total = 0, count = 0;
    for (int32_t j = 0; j < ny; ++j) {
        const int32_t y0 = j * cell;
        const int32_t ch = (j + 1) * cell >= h - 1 ? h - 1 - y0 : cell;
        Corner bottomLeft = grid(0, j + 1);
        for (int32_t i = 0; i < nx; ++i) {
            const int32_t x0 = i * cell;
            // The level's last column is left out, as its last row is above: w = 64 with cell 16
            // gives the fourth cell 63 - 48 = 15 columns.
            const int32_t cw = (i + 1) * cell >= w - 1 ? w - 1 - x0 : cell;
            const Corner bottomRight = grid(i + 1, j + 1);
            compareCell(A, B, x0, y0, cw, ch, shift, top[i], top[i + 1], bottomLeft, bottomRight, &total, &count);
            // During row j, top[0..i-1] holds corners of row j + 1 and top[i..] those of row j.
            // top[i] may be overwritten only after compareCell has used it; this way each corner
            // goes through the model once.
            top[i] = bottomLeft;
            bottomLeft = bottomRight;
        }
        top[nx] = bottomLeft;
    }
    zul_plix_Heap2_free(t->heap, top);
    *diff = count > 0 ? static_cast<int32_t>(total / count) : kNoDifference;
    return 0;
}

}  // extern "C"
