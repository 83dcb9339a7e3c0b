// Vector bodies of the blend: the blocks of one block row of an inner
// cell, every byte of a block blended with the block's weight as the
// portable body does it, (a · (256 - w) + b · w + 128) >> 8, which is
// a · 256 + w · (b - a) + 128 regrouped and stays below 2^16 for w <= 255.
// The weights of a ramp are the walk's own, (acc · R) >> 32 with acc
// advancing by a step per block.
#ifndef ZUL_PLIX_KERNELS_BLEND_SIMD_H
#define ZUL_PLIX_KERNELS_BLEND_SIMD_H

#include <cstdint>

namespace zul_plix {
namespace kernels {

// The slots of a block row: each slot is a row of one plane, in which block
// k of the run owns bytesPerBlock bytes from k · bytesPerBlock on (1, 2 or 4).
struct BlendBlockRun {
    uint8_t* out[4];
    const uint8_t* first[4];
    const uint8_t* second[4];
    int32_t bytesPerBlock[4];
    int32_t slots;
    int32_t blocks;
    bool ramp;            // weights from acc, else `weight` for all
    uint32_t acc;         // numerator of the first block's weight (below 2^32)
    int32_t step;         // its change per block
    uint32_t reciprocal;  // R
    int32_t weight;
    // The toned blend: the tables of the bytes, by slot and by the byte's
    // parity in its slot (entries at table + 256 · tableOf[slot][parity]).
    const int32_t* table;
    int32_t tableOf[4][2];
};

constexpr int32_t kBlendVectorBlocks = 8;

// Blend the run's blocks in groups of eight; returns the blocks done (a
// multiple of eight), the rest is left to the portable body.
int32_t blendBlocksSse2(const BlendBlockRun& run);
int32_t blendBlocksNeon(const BlendBlockRun& run);
// The toned blend of the run's groups: each byte's two inputs through its
// table (ta, tb), then clamp(floor((w · (tb - ta) + 256 · ta + 128) / 256))
// in 32-bit lanes, the tables read by gathers.
int32_t blendTonedBlocksAvx2(const BlendBlockRun& run);

}  // namespace kernels
}  // namespace zul_plix

#endif
