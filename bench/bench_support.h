// What the benchmark programs share: a hashed test pattern, an arena with an
// optional parallel executor, and images over memory of the benchmark.
#ifndef QUENDRA_BENCH_BENCH_SUPPORT_H
#define QUENDRA_BENCH_BENCH_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "concurrent/parallel_executor.h"
#include "core/environment.h"
#include "image/image.h"

namespace quendra_bench {

// A hashed byte of (x, y), varied by seed.
inline uint8_t patternByte(int32_t x, int32_t y, uint32_t seed = 0) {
    uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ (static_cast<uint32_t>(y) + seed) * 40503u;
    v ^= v >> 13;
    return static_cast<uint8_t>(v * 0x5bd1e995u >> 24);
}

// A smooth texture: sums of a few hashed lattice values interpolated over 24
// pixels, so that corners exist and blocks can be followed.
inline uint8_t smoothTexture(int32_t x, int32_t y) {
    auto lattice = [](int32_t i, int32_t j) { return static_cast<int32_t>(patternByte(i, j)); };
    const int32_t i = x / 24, j = y / 24, fx = x % 24, fy = y % 24;
    const int32_t top = lattice(i, j) * (24 - fx) + lattice(i + 1, j) * fx;
    const int32_t bottom = lattice(i, j + 1) * (24 - fx) + lattice(i + 1, j + 1) * fx;
    return static_cast<uint8_t>((top * (24 - fy) + bottom * fy) / (24 * 24));
}

// An arena of arenaBytes for scratch memory and executor tasks, and an
// executor of `workers` threads besides the caller (none for 0, or when it
// does not start).
class BenchArena {
public:
    BenchArena(int32_t arenaBytes, int32_t workers) : arena_(static_cast<size_t>(arenaBytes)) {
        zul_plix_construct_Environment(&env_, arena_.data(), static_cast<int32_t>(arena_.size()));
        if (workers > 0) {
            zul_plix_construct_ParallelExecutor(&executor_, &env_);
            executor_.requestedWorkers = workers;
            executor_.callerRuns = 1;
            executor_.affinity = 0;
            live_ = zul_plix_ParallelExecutor_init(&executor_, 64, 64) == 0;
        }
    }
    ~BenchArena() {
        if (live_) zul_plix_destruct_ParallelExecutor(&executor_);
    }
    BenchArena(const BenchArena&) = delete;
    BenchArena& operator=(const BenchArena&) = delete;

    zul_plix::ParallelExecutor* executor() { return live_ ? &executor_ : nullptr; }
    zul_plix::Heap2* heap() { return &env_.heap; }
    zul_plix::Environment* env() { return &env_; }

private:
    std::vector<uint8_t> arena_;
    zul_plix::Environment env_{};
    zul_plix::ParallelExecutor executor_{};
    bool live_ = false;
};

// A w x h image of format over bytes (a second plane, where the format has
// one, right after the w·h bytes of the first).
inline void imageOver(zul_plix::Image* img, zul_plix::Heap2* heap, std::vector<uint8_t>& bytes, int32_t w, int32_t h,
                      int32_t format) {
    zul_plix_construct_Image(img, heap);
    if (zul_plix::imagePlaneCount(format) > 1) {
        uint8_t* planes[2] = {bytes.data(), bytes.data() + static_cast<size_t>(w) * h};
        zul_plix_Image_init(img, w, h, planes, format);
    } else {
        zul_plix_Image_init(img, w, h, bytes.data(), format);
    }
}

}  // namespace quendra_bench

#endif
