// Integer square root.
#ifndef ZUL_PLIX_CORE_ISQRT_H
#define ZUL_PLIX_CORE_ISQRT_H

#include <cstdint>

#include "core/prefix.h"

extern "C" {
// Floor of the square root of n, for 0 <= n <= 2^31 - 1 (a negative n gives 0).
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(isqrt)(int32_t n);
#if !ZUL_PLIX_IS_CHECKER
// The checker's instance, for merger-side callers of that instance.
ZUL_PLIX_EXPORT int32_t zul_plix_ck_quendra_isqrt(int32_t n);
#endif
}

#endif
