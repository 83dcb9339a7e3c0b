/*
 * Converts single intensities between sRGB coding and linear light, taking powers as exp2 of a
 * scaled log2, and defines the decoding table, which neither conversion reads.
 */
#include "hdrutil/srgb.h"

#include "core/rawdouble.h"
#include "core/result.h"
#include "hdrutil/table_values.inc"

namespace r = zul_plix_result;

extern "C" {

const double zul_plix_HDRUtil_tab_srgb_degamma[256] = ZUL_PLIX_TABLE_SRGB_DEGAMMA;

double zul_plix_HDRUtil_sRGB_degamma(double x) {
    if (x > 0.04045) return zul_plix_RawDouble_exp2(2.4 * zul_plix_RawDouble_log2((x + 0.055) / 1.055));
    return x / 12.92;
}

double zul_plix_HDRUtil_sRGB_gamma(double x) {
    // The threshold keeps zero and negative x away from log2; they and NaN take the linear branch.
    // The factor is 1/2.4, and x = 1 gives about 1.055 - 0.055 = 1.
    if (x > 0.0031308) return 1.055 * zul_plix_RawDouble_exp2(zul_plix_RawDouble_log2(x) * 0.4166666666666667) - 0.055;
    return x * 12.92;
}

int32_t zul_plix_HDRUtil_blend16(void* arg1, void* arg2, void* arg3, void* arg4, void* arg5, int32_t arg6,
                                 zul_plix::Heap2* arena) {
    (void)arg1;
    (void)arg4;
    if (arg2 == nullptr || arg3 == nullptr || arg5 == nullptr || arg6 < 1) return r::kInvalidArgument;
    // The block is only a probe, given back unwritten: an exhausted arena yields kOutOfMemory
    // ahead of kUnsupported, and no call keeps arena memory.
    void* scratch = zul_plix_Heap2_malloc(arena, 1024);
    if (scratch == nullptr) return r::kOutOfMemory;
    zul_plix_Heap2_free(arena, scratch);
    return r::kUnsupported;
}

int32_t zul_plix_HDRUtil_edgeblur(void* arg1, void* arg2, void* arg3, int32_t arg4, int32_t arg5, int32_t arg6,
                                  void* arg7) {
    if (arg1 == nullptr || arg2 == nullptr || arg3 == nullptr || arg4 < 1 || arg5 < 1 || arg6 < 0) {
        return r::kInvalidArgument;
    }
    return (arg7 == nullptr) ? r::kInvalidArgument : r::kOk;
}

}  // extern "C"
