// Joint perspective least-squares solver of a set of n images. Image 0 is the
// reference; every image k >= 1 gets one perspective model h0..h7 (ninth
// element 1) that carries a point of image k into the reference. Weighted
// correspondences between any two images are folded at once into 36 moment
// sums of their image pair, so storage and solve time depend on n only.
//
// With two images the solve is one linear least-squares fit; with three or
// more it is a Gauss-Newton iteration of at most 100 steps on the
// cross-multiplied residuals of all pairs together.
//
// Failure codes of the last solve: 0 solved, 1 the system could not be
// factorised (models as before that step), 2 the back substitution met a
// vanishing diagonal, 3 no convergence in 100 steps, 4 never solved, 5 no
// working storage (the solve returns 0x80000004).
//
// Image indexes outside 0..n-1 (and a correspondence within the reference)
// are refused with 0x80000001; an object whose arrays are missing (a failed
// init) refuses every operation but memClear, destruct and init with
// 0x80000002.
#ifndef ZUL_PLIX_MOTION_MILSM8_H
#define ZUL_PLIX_MOTION_MILSM8_H

#include <cstdint>

#include "core/heap2.h"
#include "motion/mvec8f32.h"
#include "motion/mvec8real.h"

namespace zul_plix {

inline constexpr int32_t kMILsm8Moments = 36;

struct MILsm8 {
    int32_t imageNum;
    int32_t failureCode;
    double* blocks;  // (n-1)² blocks of 36 moments, row-major grid
    double* models;  // n-1 records of 8 doubles; record k-1 is image k
    Heap2* arena;
};

namespace milsm8 {

// Where a correspondence between images a and b goes. The images are ordered
// (a <= b, points travelling with them); a reference pair lands in the
// diagonal block of the other image with that image's point first.
struct Placement {
    int32_t row, col;  // block of the grid
    bool swapPoints;   // the second given point plays the first role
};
// False for an index outside 0..n-1 or a pair within the reference.
bool place(int32_t n, int32_t a, int32_t b, Placement* out);

// Adds one correspondence to a block: (x1, y1) first point, (x2, y2) second.
// The integer form forms its eleven low-order products in wrapping 32-bit
// arithmetic; the binary64 form works in binary64 throughout.
void accumulateInt(double* block, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t w);
void accumulateReal(double* block, double x1, double y1, double x2, double y2, double w);

// The same 36 sums with the roles of the two points exchanged.
void mirrorMoments(double* out, const double* moments);

// Normal matrix (full symmetric 8x8) and right side of a reference pair, in
// which the residuals are linear in the model of the block's image.
void referenceSystem(const double* moments, double* a64, double* c8);

// out[i] = Σ_j a[i][j]·h[j] for a full 8x8 matrix.
void mul8(const double* a64, const double* h, double* out);

// out[k·stride + l] += Σ w·(J_p,x[k]·J_q,x[l] + J_p,y[k]·J_q,y[l]) for the
// whole 8x8 block: the Gauss-Newton coupling of the two images of a pair.
void addPairCross(const double* moments, const double* hp, const double* hq, double* out, int32_t stride);

// Bodies of zul_plix_MILsm8_addPairDiag and zul_plix_MILsm8_subPairGrad.
void addPairDiagTerms(const double* moments, const double* hp, const double* hq, double* out, int32_t stride);
void subPairGradTerms(const double* moments, const double* hp, const double* hq, double* g);

// Sum over the block of w·(r_x² + r_y²) for the two models.
double pairCost(const double* moments, const double* hp, const double* hq);

// The identity model record.
extern const double kIdentity8[8];

// Byte count of an array of count elements of size bytes; false when it
// does not fit the arena's size type.
bool byteCount(uint64_t count, uint64_t size, int32_t* out);

}  // namespace milsm8
}  // namespace zul_plix

extern "C" {
// Zeroes the object, stores the arena, failure code 4; returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_construct_MILsm8(zul_plix::MILsm8* object, zul_plix::Heap2* arena);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_MILsm8(zul_plix::MILsm8* object);
// Returns both arrays to the arena; returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_memClear(zul_plix::MILsm8* object);
// Arrays for n images (n >= 1), then clear; 0x80000004 when the arena is
// exhausted (no arrays kept), 0x80000001 for n < 1.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_init(zul_plix::MILsm8* object, int32_t imageNum);
// Empty blocks, identity models; 0x80000002 without arrays.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_clear(zul_plix::MILsm8* object);
// Resizes keeping the models and blocks of the images both sets share; new
// images start with identity models and empty blocks. 0x80000004 (object
// unchanged) when the arena is exhausted.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_changeImageNum(zul_plix::MILsm8* object, int32_t imageNum);
// Blocks and models of the source (not its failure code); the destination is
// initialised again first when the counts differ.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_copy(zul_plix::MILsm8* object, const zul_plix::MILsm8* source);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_add(zul_plix::MILsm8* object, int32_t a, int32_t xa, int32_t ya, int32_t b,
                                            int32_t xb, int32_t yb, int32_t w);
// Coordinates and weight in F32.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_addF32(zul_plix::MILsm8* object, int32_t a, int32_t xa, int32_t ya,
                                               int32_t b, int32_t xb, int32_t yb, int32_t w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_addReal(zul_plix::MILsm8* object, int32_t a, double xa, double ya,
                                                int32_t b, double xb, double yb, double w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_solve(zul_plix::MILsm8* object);
// Model of image k from the reference into image k; the identity for image 0
// and for a stored model that cannot be inverted.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_outputMvec(zul_plix::MILsm8* object, zul_plix::Mvec8F32* out, int32_t k);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_outputMvecReal(zul_plix::MILsm8* object, zul_plix::Mvec8Real* out,
                                                       int32_t k);
// Starting model of image k (1 <= k < n), reference into image k; a model
// that cannot be inverted leaves the stored one (result still 0).
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_setInitialMvec(zul_plix::MILsm8* object, const zul_plix::Mvec8F32* model,
                                                       int32_t k);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_setInitialMvecReal(zul_plix::MILsm8* object,
                                                           const zul_plix::Mvec8Real* model, int32_t k);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_getFailureCode(zul_plix::MILsm8* object, int32_t* out);
// Forgets the correspondences of the pair (either order).
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_clearBlock(zul_plix::MILsm8* object, int32_t a, int32_t b);

// Internal steps, shared with the restrained solver.
// Inverse of the model e0..e7 (ninth element 1) normalised to a ninth element
// of 1; 0x80000000 and nothing written when |e0·e4 - e1·e3| < 1e-16.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_invParam(double* out, const double* e);
// In-place Cholesky factorisation of the upper triangle of an n x n matrix
// into its lower triangle; 0x80000000 for a pivot below 1e-8.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_cholesky(double* a, int32_t n);
// Solves L·Lᵀ·x = g with the factor; x may be g. 0x80000000 for a vanishing
// diagonal.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_solveCholesky(const double* l, int32_t n, const double* g, double* x);
// Upper triangle of the first image's Gauss-Newton block of a pair:
// out[k·stride + l] += Σ w·(J_p,x[k]·J_p,x[l] + J_p,y[k]·J_p,y[l]), k <= l.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_addPairDiag(const double* moments, const double* hp, const double* hq,
                                                    double* out, int32_t stride);
// g[k] -= Σ w·(r_x·J_p,x[k] + r_y·J_p,y[k]) for the first image of a pair.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_subPairGrad(const double* moments, const double* hp, const double* hq,
                                                    double* g);
// Every Gauss-Newton term of a pair of non-reference images p < q into the
// system m (n x n, upper triangle) and g; p0 and q0 are the first variable
// indexes of the two images.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8_addPair(const double* moments, const double* hp, const double* hq,
                                                double* m, int32_t n, int32_t p0, int32_t q0, double* g);
}

#endif
