// Multi-image least-squares solver for a camera that only turns. Every image
// of a set of n images is seen through one pinhole camera (focal length f
// from the image size and a diagonal angle of view, centre (cx, cy)); a pixel
// (x, y) is the unit ray u = r/|r| of r = (x - cx, y - cy, f). Image 0 is the
// reference (identity rotation); each image k >= 1 gets three angles
// (a0, a1, a2) and the rotation R = Ry(a0)·Rx(a1)·Rz(a2) with R_k·u_k = u_0.
// Correspondences are condensed at add time into 3x3 sums per image and per
// pair; the solve is a Gauss-Newton iteration of all angles together.
//
// Each image's result reads out as a perspective model K·Rᵀ·K⁻¹ (normalised)
// from reference pixels into the image.
//
// Failure codes: 0 converged, 1 a pivot below 1e-16 in magnitude (three or
// more images), 2 a 3x3 determinant below 1e-8 in magnitude (two images), 3
// no convergence in 100 steps, 4 never solved, 5 no working storage (result
// 0x80000004). Image indexes outside 0..n-1 and correspondences within one
// image are refused with 0x80000001.
#ifndef ZUL_PLIX_MOTION_MILSM8R_H
#define ZUL_PLIX_MOTION_MILSM8R_H

#include <cstdint>

#include "core/heap2.h"
#include "motion/mvec8f32.h"
#include "motion/mvec8real.h"

namespace zul_plix {

// Correspondences between two non-reference images a < b.
struct MILsm8RPair {
    int32_t count;
    double c[9];  // Σ w·u_a·u_bᵀ, row-major, rows by the components of u_a
};

inline constexpr int32_t kMILsm8RImageSums = 15;

struct MILsm8R {
    int32_t imageNum;
    int32_t failureCode;
    int32_t width;
    int32_t height;
    double angleOfView;  // degrees, diagonal
    double focal;
    double cx;
    double cy;
    double threshold;      // convergence threshold, 1e-12
    double* angles;        // 3(n-1): a0, a1, a2 of image 1, then image 2, ...
    double* imageBlocks;   // n-1 blocks of 15: S (xx, xy, xz, yy, yz, zz), then C row-major
    MILsm8RPair* pairs;    // (1,2), (1,3), ..., (1,n-1), (2,3), ...
    Mvec8Real reference;   // initial model of the reference image
    Heap2* arena;
};

namespace milsm8r {
// Index of the pair block of images 1 <= a < b <= n-1.
int32_t pairIndex(int32_t n, int32_t a, int32_t b);
// R and its derivatives by the three angles, 9 doubles each.
void rotation(const double* angles, double* r, double* d0, double* d1, double* d2);
// The Gauss-Newton system (upper triangle of a, N = 3(n-1), and b) at the
// current angles; rot holds per image 1..n-1 its R, D0, D1, D2 (36 doubles).
void buildSystem(const MILsm8R* object, const double* rot, double* a, double* b);
// Focal length in pixels from the image size and the diagonal angle of view
// in degrees.
double focalLength(int32_t width, int32_t height, double angleOfView);
// Unit ray of pixel (x, y) through the camera (cx, cy, f).
void unitRay(double cx, double cy, double f, double x, double y, double* u);
// s6 += w·u·uᵀ (upper triangle xx, xy, xz, yy, yz, zz); c9 += w·a·bᵀ.
void addOuterSym(double* s6, const double* u, double w);
void addOuter(double* c9, const double* a, const double* b, double w);
// x = adj(A)·b / det(A) from the upper triangle of the 3x3 system a (row
// pitch 3); false, x untouched, when |det| < 1e-8.
bool solve3(const double* a, const double* b, double* x);
// Byte sizes of the angles, image blocks and pair blocks of n images; false
// when one does not fit the arena's size type.
bool arraySizes(int32_t n, int32_t* angleBytes, int32_t* blockBytes, int32_t* pairBytes);
// The byte counts of the three arrays, and the arrays themselves as one
// allocation step: all three from the arena, or none.
struct ArrayBytes {
    int32_t angleBytes, blockBytes, pairBytes;
};
inline bool arrayBytes(int32_t n, ArrayBytes* s) { return arraySizes(n, &s->angleBytes, &s->blockBytes, &s->pairBytes); }
template <class Block, class Pair>
struct SolverArrays {
    double* angles;
    Block* blocks;
    Pair* pairs;
};
template <class Block, class Pair>
bool allocateArrays(Heap2* arena, const ArrayBytes& s, SolverArrays<Block, Pair>* a) {
    a->angles = static_cast<double*>(zul_plix_Heap2_malloc(arena, s.angleBytes));
    a->blocks = static_cast<Block*>(zul_plix_Heap2_malloc(arena, s.blockBytes));
    a->pairs = static_cast<Pair*>(zul_plix_Heap2_malloc(arena, s.pairBytes));
    if (a->angles != nullptr && a->blocks != nullptr && a->pairs != nullptr) return true;
    zul_plix_Heap2_free(arena, a->angles);
    zul_plix_Heap2_free(arena, a->blocks);
    zul_plix_Heap2_free(arena, a->pairs);
    return false;
}
// out = K⁻¹·H·K / f for the camera (f, cx, cy); out may be h.
void rotationOfHomography(double f, double cx, double cy, double* out, const double* h);
}  // namespace milsm8r

}  // namespace zul_plix

extern "C" {
// Zeroes the object, f = 250, cx = cy = 160, threshold 1e-12, failure code 4.
ZUL_PLIX_EXPORT int32_t zul_plix_construct_MILsm8R(zul_plix::MILsm8R* object, zul_plix::Heap2* arena);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_MILsm8R(zul_plix::MILsm8R* object);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_memClear(zul_plix::MILsm8R* object);
// Arrays for n >= 2 images (else 0x80000001), then clear; 0x80000004 (no
// arrays kept) when the arena is exhausted.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_init(zul_plix::MILsm8R* object, int32_t imageNum);
// Zero angles and sums, identity reference model; the failure code stays.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_clear(zul_plix::MILsm8R* object);
// Resizes keeping the angles and sums of the images both sets share;
// 0x80000004 (object unchanged) when the arena is exhausted.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_changeImageNum(zul_plix::MILsm8R* object, int32_t imageNum);
// Camera, angles, sums and reference model of a source of the same count
// (else 0x80000002); the failure code and the threshold stay.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_copy(zul_plix::MILsm8R* object, const zul_plix::MILsm8R* source);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_add(zul_plix::MILsm8R* object, int32_t i, int32_t xi, int32_t yi, int32_t j,
                                             int32_t xj, int32_t yj, int32_t w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_addF32(zul_plix::MILsm8R* object, int32_t i, int32_t xi, int32_t yi,
                                                int32_t j, int32_t xj, int32_t yj, int32_t w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_addReal(zul_plix::MILsm8R* object, int32_t i, double xi, double yi,
                                                 int32_t j, double xj, double yj, double w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_solve(zul_plix::MILsm8R* object);
// Nine entries times 32768, halves away from zero.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_outputMvec(zul_plix::MILsm8R* object, zul_plix::Mvec8F32* out, int32_t k);
// Homography of image k's inverse rotation, angles fields -a0, -a1, -a2;
// the identity for image 0.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_outputMvecReal(zul_plix::MILsm8R* object, zul_plix::Mvec8Real* out,
                                                        int32_t k);
// No effect.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_setInitialMvec(zul_plix::MILsm8R* object, const zul_plix::Mvec8F32* model,
                                                        int32_t k);
// Index 0 stores the reference model; another index sets the image's
// starting angles from the model relative to the reference model.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_setInitialMvecReal(zul_plix::MILsm8R* object,
                                                            const zul_plix::Mvec8Real* model, int32_t k);
// Width and height in pixels, diagonal angle of view in degrees.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_setCameraParam(zul_plix::MILsm8R* object, int32_t width, int32_t height,
                                                        double angleOfView);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_getFailureCode(zul_plix::MILsm8R* object, int32_t* out);
// Not supported: 0x80000010.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_clearBlock(zul_plix::MILsm8R* object, int32_t a, int32_t b);
// out = K⁻¹·H·K / f with the object's camera (3x3 row-major); out may be h.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm8R_calcRotMat(zul_plix::MILsm8R* object, double* out, const double* h);
}

#endif
