// Byte copy and fill used throughout the library.
#ifndef ZUL_PLIX_CORE_BYTES_H
#define ZUL_PLIX_CORE_BYTES_H

#include <cstdint>

#include "core/prefix.h"

extern "C" {
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(8bit_memcpy)(void* destination, const void* source, int32_t count);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(8bit_memset)(void* destination, int32_t value, int32_t count);
}

#endif
