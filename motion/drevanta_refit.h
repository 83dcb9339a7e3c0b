// Checking and redoing the tracker's result after addImage.
//
// recalcMvec fits the level-0 model again from the level-0 inliers with a
// solver type of the caller's choice and gives it in full-frame coordinates;
// the tracker's model stays, a failed solve sets failure bit 4 and leaves
// mvec unwritten. calcYDiff gives the mean squared luma difference between a
// base level and the target level mapped through mvec (base to target level
// coordinates), each cell of cell = 1 << shift pixels with its mean offset
// removed; 0x40000000 when nothing could be compared.
//
// Both refuse a null pointer (0x80000001) and a tracker that was never
// initialised, or has no model or no levels (0x80000002); calcYDiff refuses
// a level out of range or a cell that is not 1 << shift, shift 0 to 30
// (0x80000001).
#ifndef ZUL_PLIX_MOTION_DREVANTA_REFIT_H
#define ZUL_PLIX_MOTION_DREVANTA_REFIT_H

#include <cstdint>

#include "core/prefix.h"
#include "motion/drevanta_tracker.h"

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_recalcMvec(zul_plix::Drevanta* tracker, zul_plix::Mvec8Real* mvec,
                                                     int32_t solverType);
ZUL_PLIX_EXPORT int32_t zul_plix_Drevanta_calcYDiff(zul_plix::Drevanta* tracker, int32_t* diff,
                                                    const zul_plix::Mvec8Real* mvec, int32_t level, int32_t cell,
                                                    int32_t shift);
}

#endif
