// Integer square root by Newton steps from a power-of-two start.
#include "core/isqrt.h"

extern "C" {

int32_t ZUL_PLIX_FN(isqrt)(int32_t n) {
    if (n <= 0) return 0;
    uint32_t value = static_cast<uint32_t>(n);
    uint32_t g = 1;
    if (value >= 2) {
        // Double g and halve t until g reaches t: g is then near the root.
        uint32_t t = value;
        do {
            g <<= 1;
            t >>= 1;
        } while (g < t);
        uint32_t x = (value / g + g) >> 1;
        if (g <= x) return static_cast<int32_t>(g);
        g = x;
    }
    for (uint32_t x = (value / g + g) >> 1; x < g; x = (value / g + g) >> 1) g = x;
    return static_cast<int32_t>(g);
}

}  // extern "C"
