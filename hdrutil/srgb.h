// sRGB transfer curve (IEC 61966-2-1 constants) on binary64 intensities in
// 0..1, with the library's own log2 and exp2, and the exported decoding table
// of the 256 codes of an 8-bit channel (constant data, generated once with
// exact arithmetic). Two further entries belong to features this build does
// not contain: they check their arguments and return.
#ifndef ZUL_PLIX_HDRUTIL_SRGB_H
#define ZUL_PLIX_HDRUTIL_SRGB_H

#include <cstdint>

#include "core/heap2.h"
#include "core/prefix.h"

extern "C" {
// Entry i: the decoded intensity of the code i (i/255 through the curve).
ZUL_PLIX_EXPORT extern const double zul_plix_HDRUtil_tab_srgb_degamma[256];

// x > 0.04045: 2^(2.4·log2 ((x + 0.055)/1.055)); otherwise x/12.92.
ZUL_PLIX_EXPORT double zul_plix_HDRUtil_sRGB_degamma(double x);
// x > 0.0031308: 1.055·2^(log2 (x)/2.4) - 0.055; otherwise x·12.92.
ZUL_PLIX_EXPORT double zul_plix_HDRUtil_sRGB_gamma(double x);

// 0x80000001 for a null second, third or fifth argument or a sixth below 1;
// 0x80000004 when the arena cannot lend 1024 bytes; else 0x80000010.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_blend16(void* arg1, void* arg2, void* arg3, void* arg4, void* arg5,
                                                 int32_t arg6, zul_plix::Heap2* arena);
// 0x80000001 for a null first, second, third or seventh argument, a fourth or
// fifth below 1 or a negative sixth; else 0. Reads and writes nothing.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_edgeblur(void* arg1, void* arg2, void* arg3, int32_t arg4, int32_t arg5,
                                                  int32_t arg6, void* arg7);
}

#endif
