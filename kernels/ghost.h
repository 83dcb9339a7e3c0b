// The ghost-removal step: the target frame is rewritten in place where the
// ghost mask marks it (0 keeps the target, 255 takes the source), with the
// source's pixels brought to the target's exposure first: luma through a tone
// table, chroma by scaling its distance from 128 with a ratio table, both
// built from the luma gain k and exponent g of the exposure relation
// (level x maps to k x 255 x (x / 255)^g).
//
// The mask is enlarged by the cell walk of kernels/cell_walk.h: a uniform
// cell of 0 is skipped, one of 255 is replaced by the mapped source, every
// other block is moved by w / 256 toward it. The chroma ratio of a block is
// the entry at the rounded mean of its four mapped lumas (the upper-left one
// standing in for pixels outside the frame).
//
// zul_plix_Quendra_VM_remove_ghost pushes the kernel of the target's format;
// the engine then runs it state by state: 0 loads the local frame and builds
// the tables, 10 treats cell row -1 and opens the strips, 11 hands out the
// inner cell rows to the engine threads, 12 treats the last cell rows and
// finishes; 0x7FFFFFFF finishes at once and 0x80000000 builds the tables
// again without reloading the frame's sizes and planes. The work cursor
// lives on the stack of the walking thread, so a pass or a strip cannot fail.
//
// Every plane is addressed through its own pitch; at odd sizes a block at
// the right or lower edge writes only the bytes that lie inside its rows.
#ifndef ZUL_PLIX_KERNELS_GHOST_H
#define ZUL_PLIX_KERNELS_GHOST_H

#include <cstdint>

#include "engine/engine.h"
#include "image/image.h"

namespace zul_plix {

// The argument block of a ghost-removal step, owned by its frame. The gains
// and exponents are the caller's arrays of four (luma first), read when the
// tables are built.
struct QuendraRemoveGhostArgs {
    Image* target;  // rewritten in place
    Image* source;  // read only; the target's format and size
    Image* mask;    // UINT8, ceil(width / shrink) x ceil(height / shrink)
    int32_t shrink; // even, at least 2
    const double* gains;
    const double* exponents;
};

// The tone and chroma-ratio tables of a gain k and an exponent g: tone[i] the
// mapped luma of source luma i (0 to 255), ratio[i] the Q15 ratio of the
// mapped luma to i (within +-0x7F8000). Entry 0 of both is 0.
void buildGhostTables(double gain, double exponent, int32_t* tone, int32_t* ratio);

// A source chroma byte scaled about 128 by a Q15 ratio, rounded to nearest
// with ties to even, clamped to 0..255.
inline int32_t mapGhostChroma(int32_t c, int32_t ratio) {
    // |c - 128| <= 128 and |ratio| <= 0x7F8000: the product fits 32 bits.
    int32_t p = (c - 128) * ratio;
    if ((static_cast<uint32_t>(p) & 0xBFFFu) != 0) p += 0x4000;
    const int32_t q = p >= 0 ? (p >> 15) : ~((~p) >> 15);  // floor (p / 32768)
    const int32_t v = q + 128;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace zul_plix

extern "C" {
// Tables of the kernels, 256 binary64 entries each: log2 (i / 255) (entry 0
// is 0.0) and i / 255.
ZUL_PLIX_EXPORT extern const double zul_plix_Quendra_tab_log2[256];
ZUL_PLIX_EXPORT extern const double zul_plix_Quendra_tab_div_255[256];

// Pushes the ghost-removal step of the target's format. 0; 0x80000004 when
// the arena has no room for the argument block or the frame; 0x80000010 for
// a format without a ghost-removal kernel. Nothing is pushed on failure and
// nothing is left allocated.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_remove_ghost(zul_plix::Quendra* engine, zul_plix::Image* target,
                                                        zul_plix::Image* source, zul_plix::Image* mask,
                                                        int32_t shrink, const double* gains,
                                                        const double* exponents);

// The ghost-removal steps, one per layout: (engine, argument block) -> 0
// after each unit of work, 0x80000001 for a missing argument block,
// 0x80000004 when the local frame cannot be had.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_remove_ghost_yuv422i_yuyv(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_remove_ghost_yuv422i_yvyu(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_remove_ghost_yuv422i_vyuy(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_remove_ghost_yuv422i_uyvy(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_remove_ghost_yuv422s_yuv(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_remove_ghost_yuv420p(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_remove_ghost_yuv420s_yuv(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_remove_ghost_yuv422s_yvu(zul_plix::Quendra* engine, void* args);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_remove_ghost_yuv420s_yvu(zul_plix::Quendra* engine, void* args);
}

#endif
