// Rounding of binary64 values to int32 shared by the motion solvers: the
// value plus or minus one half, truncated toward zero (saturating). This is
// not quite the nearest integer: 0.49999999999999994 + 0.5 rounds up to 1.0.
#ifndef ZUL_PLIX_MOTION_MOTION_ROUND_H
#define ZUL_PLIX_MOTION_MOTION_ROUND_H

#include <cstdint>

#include "core/convert.h"

namespace zul_plix {
namespace motion {

inline int32_t addHalfAwayTrunc(double v) { return zul_plix_convert::truncToInt32(v >= 0 ? v + 0.5 : v - 0.5); }

}  // namespace motion
}  // namespace zul_plix

#endif
