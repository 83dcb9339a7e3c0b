// The one place that chooses the vector path of the heavy pixel operations.
// Each operation with a vector path keeps its portable body as the
// reference; the vector bodies give the same bytes. The path is the best the
// processor offers (x86-64: SSE2 always, AVX2 when the processor and the
// operating system support it; 32-bit ARM: NEON), narrowed by the
// environment variable QUENDRA_SIMD ("portable", "sse2", "avx2", "neon") or
// by setPath, which the tests use to run the bodies against each other.
// The vector bodies include this header for the architecture's intrinsics.
#ifndef ZUL_PLIX_CORE_SIMD_H
#define ZUL_PLIX_CORE_SIMD_H

#include <cstdint>

#if defined(__x86_64__)
#define ZUL_PLIX_SIMD_X86 1
#else
#define ZUL_PLIX_SIMD_X86 0
#endif
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#define ZUL_PLIX_SIMD_NEON 1
#else
#define ZUL_PLIX_SIMD_NEON 0
#endif

// The intrinsics of the architecture's vector paths.
#if ZUL_PLIX_SIMD_X86
#include <immintrin.h>
#endif
#if ZUL_PLIX_SIMD_NEON
#include <arm_neon.h>
#endif

// Marks a function compiled for AVX2 whatever the build's baseline.
#if ZUL_PLIX_SIMD_X86
#define ZUL_PLIX_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define ZUL_PLIX_TARGET_AVX2
#endif

// Everything between these two is compiled for AVX2 as a whole, so that small
// inline helpers of a body shared by several paths are inlined into the AVX2
// copy instead of staying calls to an SSE2 function.
#if ZUL_PLIX_SIMD_X86 && defined(__clang__)
#define ZUL_PLIX_AVX2_REGION_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define ZUL_PLIX_AVX2_REGION_END _Pragma("clang attribute pop")
#elif ZUL_PLIX_SIMD_X86
#define ZUL_PLIX_AVX2_REGION_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define ZUL_PLIX_AVX2_REGION_END _Pragma("GCC pop_options")
#else
#define ZUL_PLIX_AVX2_REGION_BEGIN
#define ZUL_PLIX_AVX2_REGION_END
#endif

namespace zul_plix {
namespace simd {

// Ordered: a path includes every lower one of its architecture.
enum Path : int32_t { kPortable = 0, kSse2 = 1, kAvx2 = 2, kNeon = 3 };

// The best path this processor and build offer.
Path bestPath();
// The path the operations take now.
Path activePath();
// Makes `path` active (a path the processor lacks is taken as the best one
// it has below it) and returns the previous one. Not for use while an
// operation runs.
Path setPath(Path path);

// Per architecture: true when the active path has this level.
inline bool useAvx2() { return activePath() == kAvx2; }
inline bool useSse2() { return ZUL_PLIX_SIMD_X86 && activePath() >= kSse2 && activePath() <= kAvx2; }
inline bool useNeon() { return ZUL_PLIX_SIMD_NEON && activePath() == kNeon; }

}  // namespace simd
}  // namespace zul_plix

#endif
