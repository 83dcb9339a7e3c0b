// Vector bodies of the blend: the blocks of a run of one block row of inner
// cells, each block with its own weight from the walk's weight row (0 for a
// cell of the first input, 256 for one of the second, else the mix weight),
// every byte blended as the portable body does it:
//   plain: (a · (256 - w) + b · w + 128) >> 8, which is a · 256 + w · (b - a)
//          + 128 regrouped; it stays below 2^16 and gives a for w = 0 and b
//          for w = 256;
//   toned: clamp(floor((A · (256 - w) + B · w + 128) / 256)) with A and B the
//          bytes through their tables, exact in 32 bits for entries of 16
//          bits; w = 0 and 256 give clamp(A) and clamp(B).
#ifndef ZUL_PLIX_KERNELS_BLEND_SIMD_H
#define ZUL_PLIX_KERNELS_BLEND_SIMD_H

#include <cstdint>

namespace zul_plix {
namespace kernels {

// The two correction tables as the vector toned body reads them. Each table
// t keeps its entries e as e - base[t] in `width[t]` bits (8 or 9 when its
// entries span at most 256 or 512 values, base the least entry; else 16,
// base 0, the entry's two bytes): the low byte in `low`, the high byte in
// `high` (16 bits) or the ninth bit in `bits` (9 bits). A byte table of 256
// entries is held as sixteen chunks of sixteen, chunk k of each half of 128
// entries as the exclusive or of chunks k and k - 1 (the first of each half
// as it is); the 32 bytes of ninth bits (bit i at bit i & 7 of byte i >> 3)
// as two chunks, the second as its exclusive or with the first; the entries
// clamped to 0 .. 255 as a byte table of their own. Every chunk
// is held twice over, once for each 128-bit lane.
struct alignas(32) BlendToneLut {
    uint8_t low[2][16][32];
    uint8_t high[2][16][32];
    uint8_t bits[2][2][32];
    uint8_t clamped[2][16][32];  // the entries clamped to 0 .. 255
    int16_t base[2];
    int32_t width[2];
};

// Fills the lookup of the two tables; false when an entry lies outside the
// signed 16-bit range (or a table is missing): the vector toned body then
// does not serve.
bool makeBlendToneLut(BlendToneLut* lut, const int32_t* lumaTable, const int32_t* chromaTable);

// The slots of a block row: each slot is a row of one plane, in which block
// k of the run owns bytesPerBlock bytes from k · bytesPerBlock on (1, 2 or 4).
struct BlendRow {
    uint8_t* out[4];
    const uint8_t* first[4];
    const uint8_t* second[4];
    int32_t bytesPerBlock[4];
    int32_t slots;
    int32_t blocks;
    const uint16_t* weights;  // one per block, 0 .. 256
    // The toned blend: the table of each slot's bytes by their parity in the
    // slot (0 luma, 1 chroma), looked up in `lut`.
    int32_t tableOf[4][2];
    const BlendToneLut* lut;
};

// Blend the run's leading blocks in groups (eight for SSE2 and NEON, sixteen
// for AVX2); returns the blocks done, the rest is left to the portable body.
// Each group reads its bytes of both inputs before it writes the output, so
// the output may be either input.
int32_t blendRowSse2(const BlendRow& row);
int32_t blendRowAvx2(const BlendRow& row);
int32_t blendRowNeon(const BlendRow& row);
int32_t blendTonedRowAvx2(const BlendRow& row);

}  // namespace kernels
}  // namespace zul_plix

#endif
