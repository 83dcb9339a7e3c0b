// quendra: merger-only
#include "core/simd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace zul_plix {
namespace simd {

namespace {

Path detect() {
#if ZUL_PLIX_SIMD_X86
    // Fills the feature data that __builtin_cpu_supports reads, which matters when a static
    // initialiser gets here before the runtime has filled it.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? kAvx2 : kSse2;
#elif ZUL_PLIX_SIMD_NEON
    return kNeon;
#else
    return kPortable;
#endif
}

// The best path at or below `wanted` that `best` allows.
Path capped(Path wanted, Path best) {
    if (wanted == kPortable) return kPortable;
    // NEON is numbered above the x86 paths but does not include them, so the mixed cases are
    // settled before the numeric minimum below: kAvx2 gives kPortable on a NEON build and kSse2 on
    // an SSE2 processor.
    if (best == kNeon) return wanted == kNeon ? kNeon : kPortable;
    if (wanted == kNeon) return best;
    return wanted < best ? wanted : best;
}

Path initialPath() {
    const Path best = detect();
    const char* v = std::getenv("QUENDRA_SIMD");
    if (v == nullptr || *v == '\0') return best;
    if (std::strcmp(v, "portable") == 0) return kPortable;
    if (std::strcmp(v, "sse2") == 0) return capped(kSse2, best);
    if (std::strcmp(v, "avx2") == 0) return capped(kAvx2, best);
    if (std::strcmp(v, "neon") == 0) return capped(kNeon, best);
    return best;
}

std::atomic<int32_t>& active() {
    // Initialised once, at the first call; later changes to QUENDRA_SIMD have no effect.
    static std::atomic<int32_t> path{initialPath()};
    return path;
}

}  // namespace

Path bestPath() {
    static const Path best = detect();
    return best;
}

Path activePath() { return static_cast<Path>(active().load(std::memory_order_relaxed)); }

Path setPath(Path path) { return static_cast<Path>(active().exchange(capped(path, bestPath()))); }

}  // namespace simd
}  // namespace zul_plix
