// Whole-image filters: the 3x3 mean, minimum and maximum of UINT8 images
// (handed to the banded 3x3 filters) and of INT32 images (filtered here in
// the caller's thread through a ring of three rows of horizontal results),
// and the separable box blur of UINT8 images through a transposed temporary.
// Every operation may run in place (dst the same image as src).
#ifndef ZUL_PLIX_HDRUTIL_FILTER_IMAGE_H
#define ZUL_PLIX_HDRUTIL_FILTER_IMAGE_H

#include <cstddef>
#include <cstdint>

#include "core/heap2.h"
#include "hdrutil/pixel_op.h"
#include "image/image.h"

namespace zul_plix {

// One pass of the box blur: `lineCount` lines of `n` elements, each line
// filtered with the running sum of radius `radius`. Steps are in bytes.
struct BoxblurPass {
    uint8_t* out;         // first output element of line 0
    int32_t outLineStep;  // from one output line to the next
    int32_t outStep;      // from one output element of a line to the next
    const uint8_t* in;    // first input element of line 0
    int32_t inStep;       // from one input element of a line to the next
    int32_t inLineStep;   // from one input line to the next
    int32_t n;            // elements per line
    int32_t lineCount;
    int32_t radius;
};

namespace hdrutil {
// The vector body of box blur lines on the active path: lines [firstLine,
// endLine) of a pass in groups of 16 neighbouring lines (their outputs side by
// side: outLineStep and inStep 1), k the fixed-point reciprocal of the
// window. Returns the first line it left to the portable body (firstLine
// where it has no body for these steps or this radius).
int32_t boxblurLinesVector(uint8_t* out, int32_t outLineStep, int32_t outStep, const uint8_t* in, int32_t inStep,
                           int32_t inLineStep, int32_t n, int32_t r, uint32_t k, int32_t firstLine, int32_t endLine);
// The AVX2 part of it (x86-64 only): whole groups of 32 lines from
// firstLine; returns the first line it left.
int32_t boxblurLinesAvx2(uint8_t* out, ptrdiff_t outStep, const uint8_t* in, ptrdiff_t inLineStep, int32_t n,
                         int32_t r, uint32_t k, int32_t firstLine, int32_t endLine);
}  // namespace hdrutil

}  // namespace zul_plix

extern "C" {
// 3x3 mean: UINT8 dst goes to zul_plix_HDRUtil_filter3x3_avg (shift unused);
// INT32 gives (M * S + 2^(shift-1)) >> shift of the replicated-border 3x3 sum
// S, M = 2 * ((2^(shift-1) + 8) / 9). 0x80000001 missing image, an image
// narrower or lower than 2, or a shift outside 1..30; 0x80000010 differing
// size or format, or a format other than INT32; 0x80000002 missing plane;
// 0x80000004 no ring from heap.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter_avg3x3(zul_plix::Image* dst, const zul_plix::Image* src,
                                                       int32_t shift, zul_plix::Heap2* heap);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter_min3x3(zul_plix::Image* dst, const zul_plix::Image* src,
                                                       zul_plix::Heap2* heap);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter_max3x3(zul_plix::Image* dst, const zul_plix::Image* src,
                                                       zul_plix::Heap2* heap);

// Box blur of radius `radius` (clamped so that the box fits the smaller side)
// through tmp, whose plane 0 holds width x height bytes stored transposed.
// Radius 0 or below copies; radius 1 is the 3x3 mean. 0x80000001 for a
// missing or empty image or plane, differing sizes or formats, a tmp of
// smaller area, of format 255 or sharing its plane with dst or src;
// 0x80000010 for a blurring radius on a non-UINT8 image.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_boxblur(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                 const zul_plix::Image* src, zul_plix::Image* tmp, int32_t radius,
                                                 zul_plix::Heap2* heap);

// Lines [firstLine, endLine) of one pass; n >= 2r + 1. Always 0.
int32_t zul_plix_HDRUtil_boxblurStripe(uint8_t* out, int32_t outLineStep, int32_t outStep, const uint8_t* in,
                                       int32_t inStep, int32_t inLineStep, int32_t n, int32_t r,
                                       int32_t firstLine, int32_t endLine);
// Part `part` of `parts` of the pass at `pass` (a BoxblurPass), lines by the
// nearest rule.
int32_t zul_plix_HDRUtil_boxblurTask(void* pass, int32_t part, int32_t parts);
}

#endif
