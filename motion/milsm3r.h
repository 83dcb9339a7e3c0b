// Rigid multi-image least-squares solver: each image k >= 1 of a set of n
// images gets an angle θk and a translation (txk, tyk) whose rigid map
// Pk(x, y) = (cos θk·x - sin θk·y + txk, sin θk·x + cos θk·y + tyk) carries it
// onto the reference image 0. Correspondences are folded at once into
// thirteen moment sums of their image pair; the solve is a Gauss-Newton
// iteration on all parameters together (at most 100 steps), always starting
// from zero.
//
// Failure codes: 0 converged, 1 a pivot below 1e-16 in magnitude (too few or
// degenerate correspondences; the parameters of the last completed step), 3
// no convergence in 100 steps, 4 never solved, 5 no working storage (result
// 0x80000004). Image indexes outside 0..n-1 are refused with 0x80000001.
#ifndef ZUL_PLIX_MOTION_MILSM3R_H
#define ZUL_PLIX_MOTION_MILSM3R_H

#include <cstdint>

#include "core/heap2.h"
#include "motion/mvec6f32.h"
#include "motion/mvec8f32.h"
#include "motion/mvec8real.h"

namespace zul_plix {

inline constexpr int32_t kMILsm3RSums = 13;

struct MILsm3R {
    int32_t imageNum;
    int32_t allocatedNum;  // count the arrays were sized for
    int32_t failureCode;
    double* blocks;  // n·n blocks of 13 sums; block (a, b) at a·n + b
    double* params;  // n records (θ, tx, ty); record 0 stays zero
    Heap2* arena;
};

namespace milsm3r {
// L·D·Lᵀ of the upper triangle of an n x n matrix, column by column and
// without pivoting, in place (d on the diagonal, L below it); false at a
// pivot below 1e-16 in magnitude.
bool factorLDL(double* a, int32_t n);
// Forward substitution, division by d and back substitution, in place in y.
void solveLDL(const double* a, int32_t n, double* y);
// Fills every block below the diagonal from its mirror above it.
void mirrorBlocks(MILsm3R* object);
// The Gauss-Newton system at the current parameters: a (N x N, full) and b
// (N), N = 3(n-1), both added to.
void buildSystem(const MILsm3R* object, double* a, double* b);
}  // namespace milsm3r

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_construct_MILsm3R(zul_plix::MILsm3R* object, zul_plix::Heap2* arena);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_MILsm3R(zul_plix::MILsm3R* object);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_memClear(zul_plix::MILsm3R* object);
// Arrays for n images, then clear; 0x80000004 when the arena is exhausted,
// 0x80000001 for n < 1.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_init(zul_plix::MILsm3R* object, int32_t imageNum);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_clear(zul_plix::MILsm3R* object);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_changeImageNum(zul_plix::MILsm3R* object, int32_t imageNum);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_copy(zul_plix::MILsm3R* object, const zul_plix::MILsm3R* source);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_add(zul_plix::MILsm3R* object, int32_t a, int32_t xa, int32_t ya, int32_t b,
                                             int32_t xb, int32_t yb, int32_t w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_addF32(zul_plix::MILsm3R* object, int32_t a, int32_t xa, int32_t ya,
                                                int32_t b, int32_t xb, int32_t yb, int32_t w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_addReal(zul_plix::MILsm3R* object, int32_t a, double xa, double ya,
                                                 int32_t b, double xb, double yb, double w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_solve(zul_plix::MILsm3R* object);
// Model of image k from the reference into image k.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_outputMvec(zul_plix::MILsm3R* object, zul_plix::Mvec6F32* out, int32_t k);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_outputMvec8(zul_plix::MILsm3R* object, zul_plix::Mvec8F32* out,
                                                     int32_t k);
// The matrix elements only; the angle fields stay.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_outputMvec8Real(zul_plix::MILsm3R* object, zul_plix::Mvec8Real* out,
                                                         int32_t k);
// No effect: every solve starts from zero.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_setInitialMvec(zul_plix::MILsm3R* object, const zul_plix::Mvec8F32* model,
                                                        int32_t k);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_setInitialMvecReal(zul_plix::MILsm3R* object,
                                                            const zul_plix::Mvec8Real* model, int32_t k);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_getFailureCode(zul_plix::MILsm3R* object, int32_t* out);
// Zeroes the blocks (i, j) and (j, i).
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm3R_clearBlock(zul_plix::MILsm3R* object, int32_t i, int32_t j);
}

#endif
