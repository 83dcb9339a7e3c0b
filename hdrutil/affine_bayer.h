// Affine warp of 8-bit Bayer mosaics (formats 36 to 39) that keeps the
// mosaic: each destination 2 x 2 cell takes its red and blue samples from the
// nearest source cell and its two green samples from the nearest cell of the
// green lattice (a 45-degree grid), so every sample comes from a site of its
// own colour and no demosaicing is needed. Positions outside the source
// repeat the border cells.
//
// The model maps a destination pixel (x, y) to the source point
// (m0·x + m1·y + m2, m3·x + m4·y + m5) / 32768.
//
// In place the frame is warped in horizontal slices of about an eighth of its
// height through a temporary of two slices; a slice is written back once the
// next one has been warped. Before anything is written the schedule is
// checked: when some slice would read rows already written back, the frame is
// warped through a temporary of its whole size instead, so the result always
// equals that of a warp into another frame.
#ifndef ZUL_PLIX_HDRUTIL_AFFINE_BAYER_H
#define ZUL_PLIX_HDRUTIL_AFFINE_BAYER_H

#include <cstdint>

#include "hdrutil/pixel_op.h"
#include "motion/mvec6f32.h"

extern "C" {
// 0x80000001 for a null image or model; 0x80000010 for differing sizes or
// formats, an odd width or height, or a format other than 36 to 39;
// 0x80000002 for an image without plane 0; in place 0x80000001 for a frame
// of fewer than 4 rows, 0x80000004 when no temporary can be had (the frame
// untouched); or the executor's codes.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_affineTransform(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                         const zul_plix::Image* src, const zul_plix::Mvec6F32* model,
                                                         zul_plix::Heap2* arena);
}

namespace zul_plix {
namespace hdrutil {

// Row worker: fills destination rows y0 .. y1-1 (even bounds) in row pairs,
// destination row y0 standing for frame row sourceRow0; returns 0.
typedef int32_t (*AffineBayerWorker)(Image* dst, const Image* src, const Mvec6F32* model, int32_t y0, int32_t y1,
                                     int32_t sourceRow0);

// Red and blue on the even diagonal of each cell (RGGB, BGGR).
int32_t affineTransformBayerRB(Image* dst, const Image* src, const Mvec6F32* model, int32_t y0, int32_t y1,
                               int32_t sourceRow0);
// Green on the even diagonal (GRBG, GBRG).
int32_t affineTransformBayerG(Image* dst, const Image* src, const Mvec6F32* model, int32_t y0, int32_t y1,
                              int32_t sourceRow0);

// Warps destination rows y0 .. y1-1 with the worker of src's format, in the
// caller's thread (no executor, or a destination of at most 99 rows) or in
// parts of even row bounds forked to the executor and joined. 0x80000010 for
// a format other than 36 to 39.
int32_t affineTransform(ParallelExecutor* executor, Image* dst, const Image* src, const Mvec6F32* model, int32_t y0,
                        int32_t y1, int32_t sourceRow0);

// Fork block of one part, and its trampoline.
struct AffineBayerTaskBlock {
    AffineBayerWorker worker;
    Image* dst;
    const Image* src;
    const Mvec6F32* model;
    int32_t y0;
    int32_t y1;
    int32_t sourceRow0;
};
int32_t affineTransformTask(void* block);

}  // namespace hdrutil
}  // namespace zul_plix

#endif
