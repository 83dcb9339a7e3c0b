// The affine transform step: warps a YUV frame by a 2 x 3 fixed-point matrix
// (32768 = 1.0; destination pixel (x, y) takes the source point
// (m0·x + m1·y + m2, m3·x + m4·y + m5) / 32768) as a resumable step shared by
// the engine threads. The matrix is evaluated only at the corners of 32 x 32
// cells, each brought to an even whole pixel; inside a cell every 2 x 2 block
// takes a bilinearly interpolated position in 1/1024 pixel, its luma sampled
// bilinearly and its chroma from the nearest source pair. Cells whose
// corners describe a translation are copied.
//
// In place the frame is rewritten in six slices through two slice images, in
// eight passes; when some slice would read rows already written back, it is
// warped through one temporary of the whole frame (two passes) instead, so
// the result always equals that of a transform into another image.
#ifndef ZUL_PLIX_ENGINE_AFFINE_STEP_H
#define ZUL_PLIX_ENGINE_AFFINE_STEP_H

#include <cstdint>

#include "engine/engine.h"
#include "motion/mvec6f32.h"

extern "C" {
// Writes block rows firstGridRow .. endGridRow-1 of the warp into target,
// block row j at target rows from 32·(targetBlockRow + j - firstGridRow).
typedef void (*zul_plix_Quendra_AffineWarpRows)(zul_plix::Image* target, const zul_plix::Image* source,
                                                const uint16_t* grid, int32_t targetBlockRow, int32_t firstGridRow,
                                                int32_t endGridRow);
// Copies slice rows firstSliceRow .. endSliceRow-1 to image rows from
// imageRow on, dropping rows at or beyond the image's height.
typedef void (*zul_plix_Quendra_AffineCopyRows)(zul_plix::Image* image, const zul_plix::Image* slice,
                                                int32_t imageRow, int32_t firstSliceRow, int32_t endSliceRow);

struct zul_plix_Quendra_AffineArgs {
    zul_plix::Image* destination;
    zul_plix::Image* source;  // may be the destination record itself (in place)
    const zul_plix::Mvec6F32* matrix;
};

struct zul_plix_Quendra_AffineLocal {
    uint16_t* grid;  // (CH + 1) x (CW + 1) points {x, y}; null when none is held
    zul_plix_Quendra_AffineWarpRows warpRows;
    zul_plix_Quendra_AffineCopyRows copyRows;
    zul_plix::Image sliceImage0;
    zul_plix::Image sliceImage1;
    int32_t pass;
    int32_t passCount;
};

// Pushes the step. 0x80000001 for a null engine, image or matrix; 0 without
// pushing for the identity; the result of zul_plix_HDRUtil_affineTransform
// for Bayer destinations (36 to 39, 52 to 55); 0x80000010 for an odd source
// width or height; 0x80000001 for a source below 4 pixels on a side or
// without the planes of its format; 0x80000004 when the arena has no room
// for the step. The step refuses a source layout without row functions with
// 0x80000010 on its first call. A destination other than the source that
// already has the source's size and format is written through its own
// pitches; any other is given pixels of its own from the arena.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_affineTransform(zul_plix::Quendra* engine, zul_plix::Image* destination,
                                                            zul_plix::Image* source,
                                                            const zul_plix::Mvec6F32* matrix);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_affineStep(zul_plix::Quendra* engine, void* args);

ZUL_PLIX_EXPORT void zul_plix_Quendra_affineRowsYuv420s(zul_plix::Image* target, const zul_plix::Image* source,
                                                        const uint16_t* grid, int32_t targetBlockRow,
                                                        int32_t firstGridRow, int32_t endGridRow);
ZUL_PLIX_EXPORT void zul_plix_Quendra_affineRowsYuv420p(zul_plix::Image* target, const zul_plix::Image* source,
                                                        const uint16_t* grid, int32_t targetBlockRow,
                                                        int32_t firstGridRow, int32_t endGridRow);
ZUL_PLIX_EXPORT void zul_plix_Quendra_affineRowsYuv422s(zul_plix::Image* target, const zul_plix::Image* source,
                                                        const uint16_t* grid, int32_t targetBlockRow,
                                                        int32_t firstGridRow, int32_t endGridRow);
ZUL_PLIX_EXPORT void zul_plix_Quendra_affineRowsYuv422i(zul_plix::Image* target, const zul_plix::Image* source,
                                                        const uint16_t* grid, int32_t targetBlockRow,
                                                        int32_t firstGridRow, int32_t endGridRow);
ZUL_PLIX_EXPORT void zul_plix_Quendra_affineRowsYuv422iC(zul_plix::Image* target, const zul_plix::Image* source,
                                                         const uint16_t* grid, int32_t targetBlockRow,
                                                         int32_t firstGridRow, int32_t endGridRow);
ZUL_PLIX_EXPORT void zul_plix_Quendra_copyRowsYuv420s(zul_plix::Image* image, const zul_plix::Image* slice,
                                                      int32_t imageRow, int32_t firstSliceRow, int32_t endSliceRow);
ZUL_PLIX_EXPORT void zul_plix_Quendra_copyRowsYuv420p(zul_plix::Image* image, const zul_plix::Image* slice,
                                                      int32_t imageRow, int32_t firstSliceRow, int32_t endSliceRow);
ZUL_PLIX_EXPORT void zul_plix_Quendra_copyRowsYuv422s(zul_plix::Image* image, const zul_plix::Image* slice,
                                                      int32_t imageRow, int32_t firstSliceRow, int32_t endSliceRow);
ZUL_PLIX_EXPORT void zul_plix_Quendra_copyRowsYuv422i(zul_plix::Image* image, const zul_plix::Image* slice,
                                                      int32_t imageRow, int32_t firstSliceRow, int32_t endSliceRow);
ZUL_PLIX_EXPORT void zul_plix_Quendra_copyRowsYuv422iC(zul_plix::Image* image, const zul_plix::Image* slice,
                                                       int32_t imageRow, int32_t firstSliceRow, int32_t endSliceRow);
}

namespace zul_plix {

// The grid of a matrix for a w x h source: (CH + 1) x (CW + 1) points, each
// corner rounded to the nearest pixel (halves up), 0 when negative, 65535 at
// most, then made even.
void fillAffineGrid(uint16_t* grid, const Mvec6F32* matrix, int32_t w, int32_t h);

}  // namespace zul_plix

#endif
