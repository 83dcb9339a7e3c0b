// The dynamic-range checker's core: set up once for a frame size, it shrinks
// a frame to a luma image of at most 200 x 200 pixels and reads four exposure
// levels (0..255) off it. Each luma value goes through a Gaussian weight
// table, the weights are summed over the 15 x 15 window that ends at each
// pixel (a running-sum ring of 16 rows per channel), the window means are
// counted in a histogram, and a level is the mean that at least 2 % (dark
// side) or 1.4 % (bright side) of the windows reach.
//
//   channel  side           table width  table index  level slot
//   0        dark, wide     80           Y            1
//   1        dark, narrow   10           Y            0
//   2        bright, wide   80           255 - Y      2
//   3        bright, narrow 13           255 - Y      3
//
// Everything is allocated at set-up from the checker's own arena; evaluation
// allocates nothing, starts no threads and takes no locks.
//
// This code runs on the checker's instance of the core runtime and image
// model (zul_plix_ck_quendra_ symbols): every file of this folder defines
// ZUL_PLIX_CHECKER_INSTANCE before its first include.
#ifndef ZUL_PLIX_CHECKER_HDR_CHECKER_H
#define ZUL_PLIX_CHECKER_HDR_CHECKER_H

#include <cstdint>

#include "core/environment.h"
#include "core/prefix.h"
#include "image/image.h"

#if !ZUL_PLIX_IS_CHECKER
#error "the dynamic-range checker builds against the checker's instance (define ZUL_PLIX_CHECKER_INSTANCE)"
#endif

namespace zul_plix_ck_quendra {

inline constexpr int32_t kHDRCheckerChannels = 4;
// Longest side of the shrunk luma image.
inline constexpr int32_t kHDRCheckerMaxSide = 200;
// Side of the averaging window, and the left pad of every ring row.
inline constexpr int32_t kHDRCheckerWindow = 15;
// Rows of a running-sum ring (one more than the window).
inline constexpr int32_t kHDRCheckerRingRows = 16;
// Bytes of work buffer beyond w' x (h' + 256): the tables, the histograms,
// the rings' pads, the interface's context record and the arena's per-block
// overhead.
inline constexpr int32_t kHDRCheckerFixedBytes = 7936;

struct HDRChecker {
    Environment* env;  // arena of every allocation; null after destruction
    Image luma;        // the shrunk luma image (format 56), its own block
    int32_t divisor;   // shrink divisor, at least 1 after set-up
    uint32_t* integral[kHDRCheckerChannels];   // 16 ring rows of w' + 15 running sums
    uint8_t* weightTable[kHDRCheckerChannels];  // 256 weights
    uint16_t* histogram[kHDRCheckerChannels];   // 256 bins of window means
};

// Shrink divisor for a frame: the smallest d >= 1 with max(width, height) / d
// at most 200.
int32_t hdrCheckerDivisor(int32_t width, int32_t height);

}  // namespace zul_plix_ck_quendra

extern "C" {
// w' x (h' + 256) + 7936 bytes, with w' and h' the shrunk size; the format
// name is not read. -1 when the count does not fit in 32 bits (only for sizes
// no caller passes).
ZUL_PLIX_EXPORT int32_t zul_plix_ck_quendra_HDRChecker_getBufferSize(int32_t width, int32_t height,
                                                                    const char* formatName);
// Clears the record and binds it (and its empty luma image) to the
// environment; 0 (0x80000001 for a null record).
ZUL_PLIX_EXPORT int32_t zul_plix_ck_quendra_construct_HDRChecker(zul_plix_ck_quendra::HDRChecker* checker,
                                                                zul_plix_ck_quendra::Environment* environment);
// Fixes the divisor, sizes the luma image and allocates the rings, tables and
// histograms, then fills the tables. 0; the luma image's code (0x80000001 for
// a negative size, 0x80000004 without room); 1 when a ring, table or
// histogram does not fit (what was allocated stays; destruction releases it).
ZUL_PLIX_EXPORT int32_t zul_plix_ck_quendra_HDRChecker_init(zul_plix_ck_quendra::HDRChecker* checker, int32_t width,
                                                           int32_t height);
// Writes L0 (dark, narrow), L1 (dark, wide), L2 (bright, wide) and L3 (bright,
// narrow) to levels. 0x80000001 for a null argument, a checker that was not
// set up, or a frame whose shrunk size differs from the set-up one; the
// shrink's code otherwise (0x80000010 for a format it does not read,
// 0x80000004 when the shrunk image is empty). levels is written only on
// success.
ZUL_PLIX_EXPORT int32_t zul_plix_ck_quendra_HDRChecker_evaluateDynamicRange(zul_plix_ck_quendra::HDRChecker* checker,
                                                                           int32_t* levels,
                                                                           const zul_plix_ck_quendra::Image* image);
// Releases every block and empties the luma image; the result of that reset
// (0x80000001 for a null record).
ZUL_PLIX_EXPORT int32_t zul_plix_ck_quendra_destruct_HDRChecker(zul_plix_ck_quendra::HDRChecker* checker);
// table[i] = 255 x exp(-i^2 / s^2) rounded half up, for i = 0..255, in the
// checker's software double arithmetic.
ZUL_PLIX_EXPORT void zul_plix_ck_quendra_HDRChecker_makeWeightTable(uint8_t* table, int32_t s);
}

#endif
