// The level table of log2 (i / 255) (entry 0 holding 0) that the estimation
// step evaluates its curves through. The kernels' exported copy holds the
// same values as the utilities' table; until the kernels carry theirs, the
// step reads the utilities' one.
#ifndef ZUL_PLIX_ENGINE_LEVEL_TABLES_H
#define ZUL_PLIX_ENGINE_LEVEL_TABLES_H

#include "hdrutil/tables.h"

namespace zul_plix {

inline const double* ghostLog2Table() { return zul_plix_HDRUtil_tab_log2; }

}  // namespace zul_plix

#endif
