// The vector body of the three-row luma pass's groups (luma-plane layouts).
#ifndef ZUL_PLIX_DENOISE_LUMA_PASS_SIMD_H
#define ZUL_PLIX_DENOISE_LUMA_PASS_SIMD_H

#include <cstdint>

namespace zul_plix {
namespace denoise {

// The largest weight the vector body takes: every sum it forms then stays
// well inside 32 bits.
inline constexpr int32_t kMaxVectorWeight = 31;

// Prepares a pass: true when the active path has the body and every entry of
// the caller's weight table lies in 0 .. kMaxVectorWeight; rec32 (32 entries)
// then holds the reciprocals 128 · high + low of the caller's bytes.
bool k3VectorTables(const int32_t* weights, const uint8_t* reciprocalHigh, const uint8_t* reciprocalLow,
                    int32_t* rec32);

// Pixels x .. x + 7 of the row whose frame and residual rows y - 3 .. y + 2
// are yr and rr, neighbours n[8] as (dy, dx): writes their bytes and
// residuals to yOut and rOut and returns true, or returns false writing
// nothing (no body on the active path, or a weight sum past the reciprocal
// table, left to the portable body).
bool k3GroupVector(const uint8_t* const* yr, const uint8_t* const* rr, const int32_t (*n)[2], int32_t x,
                   const int32_t* weights, const int32_t* rec32, uint8_t* yOut, uint8_t* rOut);

// The weights computed instead of read: true when every entry of the
// caller's table equals clamp((T - d) >> s, 0, 3) for its threshold T and
// shift s, s is at most 13 and the active path has the body (SSE2 or NEON);
// *clampedThreshold is then T taken into 0 .. 255 + 3 · 2^s, which gives the
// same weights in 16 bits. rec32 as for k3VectorTables.
bool k3ArithmeticWeights(const int32_t* weights, int32_t threshold, int32_t shift, const uint8_t* reciprocalHigh,
                         const uint8_t* reciprocalLow, int32_t* rec32, int32_t* clampedThreshold);

// The group at x as k3GroupVector does, the weights computed from the
// clamped threshold and the shift; false where the active path has no body.
bool k3GroupArithmetic(const uint8_t* const* yr, const uint8_t* const* rr, const int32_t (*n)[2], int32_t x,
                       int32_t clampedThreshold, int32_t shift, const int32_t* rec32, uint8_t* yOut, uint8_t* rOut);

}  // namespace denoise
}  // namespace zul_plix

#endif
