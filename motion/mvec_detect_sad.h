// Sum of absolute differences of two rows of bytes, the inner loop of the
// block detector's whole-image translation search. rowSad takes the vector
// path where the target has one (NEON, 8 pixels at a time) and gives the same
// sum as the portable body.
#ifndef ZUL_PLIX_MOTION_MVEC_DETECT_SAD_H
#define ZUL_PLIX_MOTION_MVEC_DETECT_SAD_H

#include <cstdint>

namespace zul_plix {
namespace mvecdetect {

uint32_t rowSadPortable(const uint8_t* a, const uint8_t* b, int32_t n);
// Present on targets with NEON only.
uint32_t rowSadNeon(const uint8_t* a, const uint8_t* b, int32_t n);
// The path of this target.
uint32_t rowSad(const uint8_t* a, const uint8_t* b, int32_t n);
// True when rowSad takes a vector path.
bool rowSadIsVector();

}  // namespace mvecdetect
}  // namespace zul_plix

#endif
