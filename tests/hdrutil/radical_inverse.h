// The reference for the Van der Corput sample points: N·φ(k mod N), the
// base-b digits of k mirrored behind the radix point, N = base^digits.
#ifndef QUENDRA_TESTS_HDRUTIL_RADICAL_INVERSE_H
#define QUENDRA_TESTS_HDRUTIL_RADICAL_INVERSE_H

#include <cstdint>

inline uint32_t radicalInverse(uint32_t k, uint32_t base, uint32_t digits) {
    uint32_t v = 0;
    for (uint32_t d = 0; d < digits; ++d) {
        v = v * base + k % base;
        k /= base;
    }
    return v;
}

#endif
