// Vector bodies of the ghost removal: the full blocks of one block row of a
// frame, in groups (sixteen blocks for AVX2, eight for NEON, which leaves
// the interleaved rows to the portable body as SSE2 leaves every block),
// each block with its own weight (0 keeps the target, 256 takes the mapped
// source, any other moves the target by weight / 256 toward it), exactly as the portable body
// treats them one by one: luma through the tone table, the block's chroma
// ratio from the rounded mean of its four mapped lumas, chroma scaled about
// 128 with ties to even, and t + w (m - t) / 256 rounded as
// (t (256 - w) + m w + 128) >> 8, which stays below 2^16.
#ifndef ZUL_PLIX_KERNELS_GHOST_SIMD_H
#define ZUL_PLIX_KERNELS_GHOST_SIMD_H

#include <cstdint>

namespace zul_plix {
namespace kernels {

// The slots of a block row from its first block on: slots 0 and 1 the two
// luma rows (two bytes a block), slots 2 to 1 + chromaSlots chroma rows
// (chromaBytes bytes a block). in: the source's rows, out: the target's
// (read and rewritten; either may be the other).
struct GhostBlockRow {
    uint8_t* out[4];
    const uint8_t* in[4];
    int32_t chromaSlots;  // 1 or 2
    int32_t chromaBytes;  // 1 or 2
    // Interleaved rows instead (four bytes a block in slots 0 and 1, no
    // chroma slots): the luma bytes at this place and two on, 0 or 1; -1 for
    // the planar and semi-planar rows above.
    int32_t packedLuma;
    int32_t blocks;
    const uint16_t* weights;  // one per block, 0 to 256
    const int32_t* tone;      // 256 entries, 0 to 255
    const int32_t* ratio;     // 256 entries, within +-0x7F8000
};

constexpr int32_t kGhostVectorBlocks = 16;

// The vector body of a path: its blocks, which treat the run's whole groups
// (groups of zero weights are left as they are) and return the blocks done,
// leaving the rest to the portable body.
struct GhostVectorBody {
    int32_t (*blocks)(const GhostBlockRow& run);
    bool packedBlocks;  // the blocks take interleaved rows too
};

// The vector body of the active path; null where the portable body serves.
const GhostVectorBody* ghostVectorBody();

}  // namespace kernels
}  // namespace zul_plix

#endif
