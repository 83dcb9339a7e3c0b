/*
 * Adds up the byte differences of two rows and fixes at compile time which body rowSad calls; the
 * NEON body itself hands its last n % 8 bytes back to rowSadPortable.
 */
#include "motion/mvec_detect_sad.h"

namespace zul_plix {
namespace mvecdetect {

uint32_t rowSadPortable(const uint8_t* a, const uint8_t* b, int32_t n) {
    uint32_t sum = 0;
    // Taking the smaller byte from the larger keeps each term in 0..255; an n of zero or less
    // leaves the sum at 0.
    for (int32_t i = 0; i < n; ++i) sum += static_cast<uint32_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    return sum;
}

#if defined(__ARM_NEON)
uint32_t rowSad(const uint8_t* a, const uint8_t* b, int32_t n) { return rowSadNeon(a, b, n); }
bool rowSadIsVector() { return true; }
#else
uint32_t rowSad(const uint8_t* a, const uint8_t* b, int32_t n) { return rowSadPortable(a, b, n); }
bool rowSadIsVector() { return false; }
#endif

}  // namespace mvecdetect
}  // namespace zul_plix
