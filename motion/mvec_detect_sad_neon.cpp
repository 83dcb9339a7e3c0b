// The NEON body of the row sum of absolute differences; nothing on other
// targets.
#include "motion/mvec_detect_sad.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

namespace zul_plix {
namespace mvecdetect {

uint32_t rowSadNeon(const uint8_t* a, const uint8_t* b, int32_t n) {
    uint32x4_t acc = vdupq_n_u32(0);
    int32_t i = 0;
    // Lanes and the final sum wrap modulo 2^32 alike, so the result equals
    // the portable sum for any length.
    for (; i + 8 <= n; i += 8) {
        const uint8x8_t d = vabd_u8(vld1_u8(a + i), vld1_u8(b + i));
        acc = vpadalq_u16(acc, vmovl_u8(d));
    }
    uint32_t sum = vgetq_lane_u32(acc, 0) + vgetq_lane_u32(acc, 1) + vgetq_lane_u32(acc, 2) + vgetq_lane_u32(acc, 3);
    return sum + rowSadPortable(a + i, b + i, n - i);
}

}  // namespace mvecdetect
}  // namespace zul_plix
#endif
