// Byte copy and fill used throughout the library.
#ifndef ZUL_PLIX_CORE_BYTES_H
#define ZUL_PLIX_CORE_BYTES_H

#include <cstdint>

#include "core/prefix.h"

extern "C" {
// Copies `count` bytes forward, lowest address first; the ranges must not
// overlap. When count >= 8 and the ranges lie more than 8 bytes apart, the
// whole words move 8 bytes at a time and the rest singly. Always 0.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(8bit_memcpy)(void* destination, const void* source, int32_t count);
// Fills `count` bytes with the low 8 bits of `value`: singly up to an 8-byte
// boundary, then 8 at a time, then the rest singly. Always 0.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(8bit_memset)(void* destination, int32_t value, int32_t count);
}

#endif
