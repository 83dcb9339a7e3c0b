// Front of the multi-image least-squares solvers. A caller constructs one
// front over an arena, initialises it with a solver type and an image count,
// then feeds weighted point correspondences between images of the set,
// solves and reads one motion model per image, without knowing which solver
// runs. Image 0 is the reference (identity model); the model read out for
// image k maps a pixel of the reference to the corresponding pixel of image k.
//
// Solver types:
//   0 rigid (angle and translation per image)       MILsm3R
//   1 similarity (a, b, tx, ty per image)           MILsm4
//   2 joint perspective                             MILsm8
//   3 joint perspective held near a starting model  MILsm8St
//   4 rotating camera                               MILsm8R
//   5 rotating camera in fixed point, one step a solve  MILsm8RFixedPoint
//
// init allocates the solver object from the arena and fills a table of
// seventeen operations with the solver's functions; every other call goes
// through that table. A front without a solver, or a call whose slot the
// solver does not fill, gives 0x80000002 unless noted otherwise below.
//
// A solve that runs but finds no model still returns 0; the solver's failure
// code tells how it ended: 0 solved, 4 never solved since construction, 5 the
// solve could not obtain its working storage (the solve then returns
// 0x80000004), other values the solver's own.
#ifndef ZUL_PLIX_MOTION_MILSM_H
#define ZUL_PLIX_MOTION_MILSM_H

#include <cstdint>

#include "core/heap2.h"
#include "core/prefix.h"
#include "motion/mvec8f32.h"
#include "motion/mvec8real.h"

namespace zul_plix {

// Solver type codes.
inline constexpr int32_t kMILsmRigid = 0;
inline constexpr int32_t kMILsmSimilarity = 1;
inline constexpr int32_t kMILsmPerspective = 2;
inline constexpr int32_t kMILsmPerspectiveRestrained = 3;
inline constexpr int32_t kMILsmRotation = 4;
inline constexpr int32_t kMILsmRotationFixedPoint = 5;

// The operation table, in slot order. Each slot takes the solver object
// first; a null slot means the solver does not provide the operation.
struct MILsmOps {
    int32_t (*construct)(void* object, Heap2* arena);                                          // 0
    int32_t (*destruct)(void* object);                                                         // 1
    int32_t (*init)(void* object, int32_t imageNum);                                           // 2
    int32_t (*clear)(void* object);                                                            // 3
    int32_t (*changeImageNum)(void* object, int32_t imageNum);                                 // 4
    int32_t (*copy)(void* object, const void* source);                                         // 5
    int32_t (*add)(void* object, int32_t a, int32_t xa, int32_t ya, int32_t b, int32_t xb, int32_t yb,
                   int32_t w);                                                                 // 6
    int32_t (*addF32)(void* object, int32_t a, int32_t xa, int32_t ya, int32_t b, int32_t xb, int32_t yb,
                      int32_t w);                                                              // 7
    int32_t (*addReal)(void* object, int32_t a, double xa, double ya, int32_t b, double xb, double yb,
                       double w);                                                              // 8
    int32_t (*solve)(void* object);                                                            // 9
    int32_t (*outputMvec)(void* object, Mvec8F32* out, int32_t k);                             // 10
    int32_t (*outputMvecReal)(void* object, Mvec8Real* out, int32_t k);                        // 11
    int32_t (*setInitialMvec)(void* object, const Mvec8F32* model, int32_t k);                 // 12
    int32_t (*setInitialMvecReal)(void* object, const Mvec8Real* model, int32_t k);            // 13
    int32_t (*setCameraParam)(void* object, int32_t width, int32_t height, double angleOfView);  // 14
    int32_t (*getFailureCode)(void* object, int32_t* out);                                     // 15
    int32_t (*clearBlock)(void* object, int32_t i, int32_t j);                                 // 16
};

// Placed by the caller; construct before any other call.
struct MILsm {
    void* variantCopy;  // stored beside the owned pointer at init; never read
    void* variant;      // the solver object, owned, from the arena; null when none
    MILsmOps ops;
    int32_t type;       // the code given to init
    int32_t imageNum;   // the count given to init, then to changeImageNum
    Heap2* arena;
};

}  // namespace zul_plix

extern "C" {
// Zeroes the front and stores the arena; returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_construct_MILsm(zul_plix::MILsm* front, zul_plix::Heap2* arena);
// memClear; returns its result.
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_MILsm(zul_plix::MILsm* front);
// Destroys the solver and returns its object to the arena; returns 0.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_memClear(zul_plix::MILsm* front);
// Destroys any previous solver, then creates the solver of the type for n
// images. 0x80000001 for a type outside 0..5, 0x80000004 when the arena is exhausted (no solver then); otherwise the
// solver's construct and init results ORed.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_init(zul_plix::MILsm* front, int32_t type, int32_t imageNum);
// Resizes the set; the front records the new count whatever the solver
// returned.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_changeImageNum(zul_plix::MILsm* front, int32_t imageNum);
// Forgets every correspondence.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_clear(zul_plix::MILsm* front);
// init of the destination with the source's type and count, then a copy of
// the source solver's state; init's result ORed with the copy's (0x80000002
// when either front has no solver).
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_copy(zul_plix::MILsm* front, const zul_plix::MILsm* source);
// One correspondence: point (xa, ya) of image a and point (xb, yb) of image b,
// whole pixels and an integer weight.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_add(zul_plix::MILsm* front, int32_t a, int32_t xa, int32_t ya, int32_t b,
                                           int32_t xb, int32_t yb, int32_t w);
// The same with coordinates and weight in F32.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_addF32(zul_plix::MILsm* front, int32_t a, int32_t xa, int32_t ya, int32_t b,
                                              int32_t xb, int32_t yb, int32_t w);
// The same in binary64; 0x80000010 when the solver has no such slot.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_addReal(zul_plix::MILsm* front, int32_t a, double xa, double ya, int32_t b,
                                               double xb, double yb, double w);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_solve(zul_plix::MILsm* front);
// Model of image k, reference pixel to image k.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_outputMvec(zul_plix::MILsm* front, zul_plix::Mvec8F32* out, int32_t k);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_outputMvecReal(zul_plix::MILsm* front, zul_plix::Mvec8Real* out, int32_t k);
// Starting model of image k for the next solve; 0 and nothing done when the
// solver has no such slot.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_setInitialMvec(zul_plix::MILsm* front, const zul_plix::Mvec8F32* model,
                                                      int32_t k);
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_setInitialMvecReal(zul_plix::MILsm* front, const zul_plix::Mvec8Real* model,
                                                          int32_t k);
// Camera of the rotation solvers (pixels, diagonal angle of view in degrees);
// 0 and nothing done for the other solvers.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_setCameraParam(zul_plix::MILsm* front, int32_t width, int32_t height,
                                                      double angleOfView);
// Failure code of the last solve.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_getFailureCode(zul_plix::MILsm* front, int32_t* out);
// Forgets the correspondences between images i and j where the solver can.
ZUL_PLIX_EXPORT int32_t zul_plix_MILsm_clearBlock(zul_plix::MILsm* front, int32_t i, int32_t j);
}

#endif
