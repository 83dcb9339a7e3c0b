/*
 * Maps points through a fixed-point homography and inverts it. The mappings and the inverse first
 * convert the nine integers to doubles in an H; the mappings pass that copy to the shared mvec8map
 * bodies, while the inverse computes on it directly and rounds the result back to integers.
 */
#include "motion/mvec8f32.h"

#include "core/convert.h"
#include "core/result.h"
#include "motion/mvec8_map.h"

namespace {

using zul_plix::Mvec8F32;
namespace r = zul_plix_result;

// The elements as binary64 values (exact conversions).
struct H {
    double v[9];
    explicit H(const Mvec8F32* m) {
        for (int i = 0; i < 9; ++i) v[i] = static_cast<double>(m->h[i]);
    }
};

inline double absd(double v) { return v < 0 ? -v : v; }

}  // namespace

extern "C" {

int32_t zul_plix_Mvec8F32_setIdentity(Mvec8F32* model) {
    *model = Mvec8F32{{32768, 0, 0, 0, 32768, 0, 0, 0, 32768}};
    return r::kOk;
}

int32_t zul_plix_Mvec8F32_trans2D(const Mvec8F32* model, int32_t* outX, int32_t* outY, int32_t x, int32_t y) {
    H m(model);
    zul_plix::mvec8map::mapPixel(m.v, x, y, outX, outY);
    return r::kOk;
}

int32_t zul_plix_Mvec8F32_trans2DF32(const Mvec8F32* model, int32_t* outX, int32_t* outY, int32_t x, int32_t y) {
    H m(model);
    zul_plix::mvec8map::mapF32(m.v, x, y, outX, outY);
    return r::kOk;
}

int32_t zul_plix_Mvec8F32_trans2DReal(const Mvec8F32* model, double* outX, double* outY, double x, double y) {
    H m(model);
    zul_plix::mvec8map::mapReal(m.v, x, y, outX, outY);
    return r::kOk;
}

int32_t zul_plix_Mvec8F32_inv(Mvec8F32* out, const Mvec8F32* model) {
    // The copy is complete before out is written, so out may be the model itself.
    H m(model);
    const double* h = m.v;
    // The cofactor of h8: the inverse is scaled by it so that out8 is 1.0.
    double c = h[0] * h[4] - h[1] * h[3];
    // The elements are whole numbers, so c is either 0 or at least 1 in size, and this bound
    // catches just 0.
    if (absd(c) < 1e-16) return r::kFailure;
    // With h0 = h4 = 65536, h8 = 32768 and the rest 0, c is 2^32 and rc is 2^-17, so adj[0] = 2^31
    // becomes 16384, which is 0.5.
    double rc = 32768.0 / c;
    double adj[8] = {
        h[4] * h[8] - h[7] * h[5], h[7] * h[2] - h[1] * h[8], h[1] * h[5] - h[4] * h[2],
        h[6] * h[5] - h[3] * h[8], h[0] * h[8] - h[6] * h[2], h[3] * h[2] - h[0] * h[5],
        h[3] * h[7] - h[6] * h[4], h[6] * h[1] - h[7] * h[0],
    };
    for (int i = 0; i < 8; ++i) out->h[i] = zul_plix_convert::roundHalfAwayToInt32(adj[i] * rc);
    out->h[8] = 32768;
    return r::kOk;
}

}  // extern "C"
