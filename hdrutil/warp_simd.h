// Vector body of the frame warp: runs of 2 x 2 blocks along one row pair
// whose taps all lie inside their channels (no clamp changes a position),
// eight blocks at a time. Each block takes one weight set for its luma patch
// of 3 x 3 samples and one for its chroma patch, in 16-bit lanes; the sums
// stay below 2^16, so the bytes are those of the portable sampling rule.
#ifndef ZUL_PLIX_HDRUTIL_WARP_SIMD_H
#define ZUL_PLIX_HDRUTIL_WARP_SIMD_H

#include <cstdint>

namespace zul_plix {
namespace hdrutil {

// One run of blocks of a row pair. The caller guarantees, for every block
// of the run: luma taps ix .. ix + 3 (stride 1) or ix .. ix + 2 (stride 2)
// and rows iy .. iy + 2 inside the luma channel; chroma taps cx, cx + 1 and
// rows cy, cy + 1 (4:2:0) or iy .. iy + 2 (4:2:2) inside both chroma
// channels; every output byte writable.
struct WarpBlockRun {
    const uint8_t* luma;  // luma sample (0, 0) of the source
    int32_t lumaPitch;
    int32_t lumaStride;                       // 1 or 2
    const uint8_t* chroma[2];                 // chroma sample (0, 0) of each channel
    int32_t chromaPitch[2];
    int32_t chromaStride;
    int32_t lumaCols, chromaCols;             // samples in a row of the channels
    bool half;                                // chroma rows are luma row pairs
    int32_t px, py;                           // position of the first block, 1/32768 pixel
    int32_t stepX, stepY;                     // change per block
    int32_t blocks;
    uint8_t* lumaOut[2];                      // first block's first pixel in each row
    int32_t lumaOutStride;
    uint8_t* chromaOut[2][2];                 // [row][channel]: first block's sample
    int32_t chromaOutStride;
};

constexpr int32_t kWarpVectorBlocks = 8;

// Warp the run's blocks in groups of eight; returns the blocks done (a
// multiple of eight), the rest is left to the portable body. The taps are
// read block by block: on the processors measured, eight scalar loads of a
// group cost less than one eight-lane AVX2 gather. The AVX2 body differs in
// how it weights the taps (byte shuffles and byte multiply-adds).
int32_t warpBlocksSse2(const WarpBlockRun& run);
int32_t warpBlocksAvx2(const WarpBlockRun& run);
int32_t warpBlocksNeon(const WarpBlockRun& run);

}  // namespace hdrutil
}  // namespace zul_plix

#endif
