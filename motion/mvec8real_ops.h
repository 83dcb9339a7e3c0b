// The matrix bodies of the binary64 perspective model, inline so that the
// tagged motion record of the utility library uses the very same arithmetic
// without a link-time dependency on the motion folder. The exported
// zul_plix_Mvec8Real_* functions are thin wrappers around these.
#ifndef ZUL_PLIX_MOTION_MVEC8REAL_OPS_H
#define ZUL_PLIX_MOTION_MVEC8REAL_OPS_H

#include <cstdint>

#include "core/result.h"
#include "motion/mvec8real.h"

namespace zul_plix {
namespace mvec8real {

// The identity matrix and zero angles.
inline void setIdentity(Mvec8Real* model) { *model = Mvec8Real{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}; }

// out = a·b for row-major 3x3 matrices; out distinct from both.
inline void mul3x3(double* out, const double* a, const double* b) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i * 3 + j] = (a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j]) + a[i * 3 + 2] * b[6 + j];
        }
    }
}

// out = a·b on the matrices; out may be a or b; out's angles stay.
inline void mult(Mvec8Real* out, const Mvec8Real* a, const Mvec8Real* b) {
    double o[9];
    mul3x3(o, a->h, b->h);
    for (int i = 0; i < 9; ++i) out->h[i] = o[i];
}

// out = adj(H)/det, or the identity and 0x80000000 when |det| < 1e-16; out
// may be the model; out's angles stay unless it becomes the identity.
inline int32_t inv(Mvec8Real* out, const Mvec8Real* model) {
    const double* h = model->h;
    double det = h[2] * (h[3] * h[7] - h[4] * h[6]) + h[5] * (h[1] * h[6] - h[0] * h[7]) +
                 h[8] * (h[0] * h[4] - h[1] * h[3]);
    if ((det < 0 ? -det : det) < 1e-16) {
        setIdentity(out);
        return zul_plix_result::kFailure;
    }
    double o[9] = {
        (h[4] * h[8] - h[5] * h[7]) / det, (h[2] * h[7] - h[1] * h[8]) / det, (h[1] * h[5] - h[2] * h[4]) / det,
        (h[5] * h[6] - h[3] * h[8]) / det, (h[0] * h[8] - h[2] * h[6]) / det, (h[2] * h[3] - h[0] * h[5]) / det,
        (h[3] * h[7] - h[4] * h[6]) / det, (h[1] * h[6] - h[0] * h[7]) / det, (h[0] * h[4] - h[1] * h[3]) / det,
    };
    for (int i = 0; i < 9; ++i) out->h[i] = o[i];
    return zul_plix_result::kOk;
}

}  // namespace mvec8real
}  // namespace zul_plix

#endif
