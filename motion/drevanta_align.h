// Block aligners of the feature tracker. An aligner records what it needs of
// the 7x7 block around a feature point of the base image (init) and later
// finds where that block fits best in a target image, starting from a
// predicted position (alignment):
//   ICIA7x7   inverse compositional gradient steps to 1/32 pixel;
//   BM7x7     mean-removed block matching over whole-pixel offsets, visited in
//             a square spiral (smaller displacements win ties), optionally
//             reporting how distinct the best match is;
//   Hybrid    one of the two per point, chosen by the point's feature score.
// Each point list reaches its aligner through a five-slot table; the last
// three slots give the packed record of a point (little-endian).
//
// Positions are in 1/32768 pixel; a lost point gets kDrevantaLost in both.
#ifndef ZUL_PLIX_MOTION_DREVANTA_ALIGN_H
#define ZUL_PLIX_MOTION_DREVANTA_ALIGN_H

#include <cstdint>

#include "core/prefix.h"
#include "image/image.h"

namespace zul_plix {

inline constexpr int32_t kDrevantaLost = static_cast<int32_t>(0xC0000000u);

struct DrevantaBlockFuncTbl {
    int32_t (*init)(void* state, const Image* image, int32_t x, int32_t y, int32_t score);
    int32_t (*alignment)(void* state, const Image* image, int32_t* px, int32_t* py, const int32_t* range,
                         int32_t* score);
    int32_t (*getPackedSize)(const void* state);
    int32_t (*pack)(void* state, uint8_t* out, int32_t x, int32_t y, int32_t score);
    int32_t (*unpack)(void* state, int32_t* x, int32_t* y, int32_t* score, const uint8_t* in);
};

// Gradient aligner: per block pixel (row order) gx = T(x-1, y) - T(x+1, y) and
// gy = T(x, y-1) - T(x, y+1), then 32·sum(T·gx), 32·sum(T·gy),
// (sum gx²) >> 1, (sum gy²) >> 1.
struct DrevantaBlockICIA7x7 {
    int32_t gradient[98];
    int32_t sumTgx;
    int32_t sumTgy;
    int32_t halfSxx;
    int32_t halfSyy;
};

// Matching aligner: the block pixels, the packed position and score, and the
// block mean in 1/65536.
struct DrevantaBlockBM7x7 {
    uint8_t pixels[49];
    int32_t x;
    int32_t y;
    int32_t score;
    int32_t mean;
};

// Hybrid: the chosen sub-type (0, 1 or 3), its table and its state.
struct DrevantaBlockHybrid {
    int32_t subType;
    DrevantaBlockFuncTbl table;
    union {
        DrevantaBlockICIA7x7 icia;
        DrevantaBlockBM7x7 bm;
    } sub;
};

// Bytes a point list reserves per point: the largest aligner state.
inline constexpr int32_t kDrevantaBlockSize = static_cast<int32_t>(sizeof(DrevantaBlockHybrid));
static_assert(sizeof(DrevantaBlockICIA7x7) <= sizeof(DrevantaBlockHybrid), "block size");

// Packed record sizes.
inline constexpr int32_t kDrevantaPackedICIA = 136;
inline constexpr int32_t kDrevantaPackedBM = 68;
inline constexpr int32_t kDrevantaPackedHybrid = 140;

}  // namespace zul_plix

extern "C" {
// Clears the five slots, then fills them for types 0 to 4; 0x80000001 otherwise.
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlock_getFuncTbl(zul_plix::DrevantaBlockFuncTbl* table, int32_t type);

ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockICIA7x7_init(void* state, const zul_plix::Image* image, int32_t x,
                                                           int32_t y, int32_t score);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockICIA7x7_alignment(void* state, const zul_plix::Image* image,
                                                                int32_t* px, int32_t* py, const int32_t* range,
                                                                int32_t* score);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockICIA7x7_getPackedSize(const void* state);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockICIA7x7_pack(void* state, uint8_t* out, int32_t x, int32_t y,
                                                           int32_t score);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockICIA7x7_unpack(void* state, int32_t* x, int32_t* y, int32_t* score,
                                                             const uint8_t* in);

ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockBM7x7_init(void* state, const zul_plix::Image* image, int32_t x,
                                                         int32_t y, int32_t score);
// Cost of the candidate centre (cx, cy): when it completes below *bound it
// becomes the best (*best, *bestX, *bestY); returns 1 then, else 0.
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockBM7x7_evalCandidate(const void* state, const zul_plix::Image* image,
                                                                  int32_t cx, int32_t cy, int32_t bound,
                                                                  int32_t* cost);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockBM7x7_alignment(void* state, const zul_plix::Image* image, int32_t* px,
                                                              int32_t* py, const int32_t* range, int32_t* score);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockBM7x7_alignmentWithRel(void* state, const zul_plix::Image* image,
                                                                     int32_t* px, int32_t* py, const int32_t* range,
                                                                     int32_t* score);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockBM7x7_getPackedSize(const void* state);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockBM7x7_pack(void* state, uint8_t* out, int32_t x, int32_t y,
                                                         int32_t score);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockBM7x7_unpack(void* state, int32_t* x, int32_t* y, int32_t* score,
                                                           const uint8_t* in);

ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockHybrid_init(void* state, const zul_plix::Image* image, int32_t x,
                                                          int32_t y, int32_t score);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockHybrid_init2(void* state, const zul_plix::Image* image, int32_t x,
                                                           int32_t y, int32_t score);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockHybrid_alignment(void* state, const zul_plix::Image* image,
                                                               int32_t* px, int32_t* py, const int32_t* range,
                                                               int32_t* score);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockHybrid_getPackedSize(const void* state);
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockHybrid_pack(void* state, uint8_t* out, int32_t x, int32_t y,
                                                          int32_t score);
// Refuses (0x80000001) a sub-type other than 0, 1 and 3 without reading further.
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaBlockHybrid_unpack(void* state, int32_t* x, int32_t* y, int32_t* score,
                                                            const uint8_t* in);
}

namespace zul_plix {
namespace drevanta {
// Visits the (2R+1)² offsets of the square spiral around (0, 0): the centre,
// then each ring k from (k, -k+1) down the right column, left along the
// bottom row, up the left column, right along the top row, ending at (k, -k).
template <class Visit>
inline void visitSpiral(int32_t radius, Visit&& visit) {
    visit(0, 0);
    for (int32_t k = 1; k <= radius; ++k) {
        for (int32_t d = -k + 1; d <= k; ++d) visit(k, d);
        for (int32_t d = k - 1; d >= -k; --d) visit(d, k);
        for (int32_t d = k - 1; d >= -k; --d) visit(-k, d);
        for (int32_t d = -k + 1; d <= k - 1; ++d) visit(d, -k);
        visit(k, -k);
    }
}
}  // namespace drevanta
}  // namespace zul_plix

#endif
