#include "core/bytes.h"

#include <cstring>

namespace {

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// One 8-byte move through a register; the addresses need no alignment.
void move8(uint8_t* d, const uint8_t* s) {
    uint64_t word;
    std::memcpy(&word, s, sizeof word);
    std::memcpy(d, &word, sizeof word);
}

}  // namespace

extern "C" {

int32_t ZUL_PLIX_FN(8bit_memcpy)(void* destination, const void* source, int32_t count) {
    if (count <= 0) return 0;
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint32_t n = static_cast<uint32_t>(count);
    uint32_t i = 0;
    // Whole words only when the two ranges lie more than a word apart.
    uintptr_t da = address(d);
    uintptr_t sa = address(s);
    bool near = da <= sa + 8u && sa <= da + 8u;
    if (n >= 8u && !near) {
        uint32_t words = n & ~7u;
        for (; i < words; i += 8u) move8(d + i, s + i);
    }
    for (; i < n; ++i) d[i] = s[i];
    return 0;
}

int32_t ZUL_PLIX_FN(8bit_memset)(void* destination, int32_t value, int32_t count) {
    if (count <= 0) return 0;
    uint8_t* d = static_cast<uint8_t*>(destination);
    uint8_t byte = static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu);
    uint32_t n = static_cast<uint32_t>(count);
    uint32_t i = 0;
    while (i < n && (address(d + i) & 7u) != 0) d[i++] = byte;
    uint64_t word = 0x0101010101010101ull * byte;
    for (; n - i >= 8u; i += 8u) std::memcpy(d + i, &word, sizeof word);
    for (; i < n; ++i) d[i] = byte;
    return 0;
}

}  // extern "C"
