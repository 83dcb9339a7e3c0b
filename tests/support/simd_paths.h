// The vector paths this processor offers besides the portable one, and a
// scope that makes one path active:
//   for (auto path : vectorPaths()) { SimdPathScope scope(path); ... }
//   { SimdPathScope portable(zul_plix::simd::kPortable); ... }   // the reference
#ifndef QUENDRA_TESTS_SUPPORT_SIMD_PATHS_H
#define QUENDRA_TESTS_SUPPORT_SIMD_PATHS_H

#include <vector>

#include "core/simd.h"

inline std::vector<zul_plix::simd::Path> vectorPaths() {
    using namespace zul_plix::simd;
    const Path best = bestPath();
    if (best == kNeon) return {kNeon};
    std::vector<Path> paths;
    for (Path p : {kSse2, kAvx2})
        if (p <= best) paths.push_back(p);
    return paths;
}

class SimdPathScope {
public:
    explicit SimdPathScope(zul_plix::simd::Path path) : previous_(zul_plix::simd::setPath(path)) {}
    ~SimdPathScope() { zul_plix::simd::setPath(previous_); }
    SimdPathScope(const SimdPathScope&) = delete;
    SimdPathScope& operator=(const SimdPathScope&) = delete;

private:
    zul_plix::simd::Path previous_;
};

#endif
