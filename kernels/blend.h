// The blend step of a two-frame merge: the output takes, byte by byte, a mix
// of the first and the second input under the engine's shrunken 8-bit mask
// (0 the first input, 255 the second), enlarged to one weight per 2 x 2 block
// by the cell walk of kernels/cell_walk.h. With the engine's colour-correction
// flag set at the start, both inputs pass through the luma or chroma table
// first and the mix is clamped to 0..255.
//
// zul_plix_Quendra_VM_blend pushes the kernel of the output's format; the
// engine then runs it state by state: 0 loads the local frame and picks the
// path, 10/40 blend cell row -1 and open the strips, 11/41 hand out the inner
// cell rows to the engine threads, 12/42 blend the last cell rows and finish;
// 20, 60 and 0x7FFFFFFF finish at once, 0x80000000 starts again without
// reloading. The work cursor lives on the stack of the walking thread, so a
// pass or a strip cannot fail.
//
// Every plane is addressed through its own pitch; at odd sizes a block at
// the right or lower edge writes only the bytes that lie inside its rows.
#ifndef ZUL_PLIX_KERNELS_BLEND_H
#define ZUL_PLIX_KERNELS_BLEND_H

#include <cstdint>

#include "engine/engine.h"
#include "image/image.h"

namespace zul_plix {

// The argument block of a blend step, owned by its frame.
struct QuendraBlendArgs {
    Image* output;
    Image* first;   // taken where the mask is 0
    Image* second;  // taken where the mask is 255
    Image* mask;    // UINT8, ceil(width / shrink) x ceil(height / shrink)
    int32_t shrink; // even, at least 2
};

}  // namespace zul_plix

extern "C" {
// Pushes the blend step of the output's format. 0; 0x80000004 when the arena
// has no room for the argument block or the frame; 0x80000010 for a format
// without a blend kernel. Nothing is pushed on failure and nothing is left
// allocated.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_blend(zul_plix::Quendra* engine, zul_plix::Image* output,
                                                 zul_plix::Image* first, zul_plix::Image* second,
                                                 zul_plix::Image* mask, int32_t shrink);

// The blend steps, one per layout: (engine, argument block) -> 0 after each
// unit of work, 0x80000001 for a missing argument block, 0x80000004 when the
// local frame cannot be had.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_blend_yuv422i_yuyv(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_blend_yuv422i_yvyu(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_blend_yuv422i_vyuy(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_blend_yuv422i_uyvy(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_blend_yuv422s_yuv(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_blend_yuv420p(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_blend_yuv420s_yuv(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_blend_yuv422s_yvu(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_blend_yuv420s_yvu(zul_plix::Quendra* engine, void* args);
}

#endif
