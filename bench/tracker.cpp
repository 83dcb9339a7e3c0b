// Timing of the feature tracker on a 4000 x 3000 pair shrunk as the merge
// shrinks it (working factor 4, then the tracker's own ratio 2), with the
// alignment step's settings: both pyramids filled, base image set and the
// frame tracked. Argument: executor worker threads (0 runs without an
// executor, 3 gives four threads with the caller).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "concurrent/parallel_executor.h"
#include "core/environment.h"
#include "hdrutil/shrink_y.h"
#include "image/image.h"
#include "motion/drevanta_pyramid.h"
#include "motion/drevanta_tracker.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int32_t kWorkingFactor = 4;

// A smooth texture: sums of a few hashed lattice values interpolated over 24
// pixels, so that corners exist and blocks can be followed.
uint8_t texture(int32_t x, int32_t y) {
    auto lattice = [](int32_t i, int32_t j) {
        uint32_t v = static_cast<uint32_t>(i) * 2654435761u ^ static_cast<uint32_t>(j) * 40503u;
        v ^= v >> 13;
        return static_cast<int32_t>((v * 0x5bd1e995u) >> 24);
    };
    const int32_t i = x / 24, j = y / 24, fx = x % 24, fy = y % 24;
    const int32_t top = lattice(i, j) * (24 - fx) + lattice(i + 1, j) * fx;
    const int32_t bottom = lattice(i, j + 1) * (24 - fx) + lattice(i + 1, j + 1) * fx;
    return static_cast<uint8_t>((top * (24 - fy) + bottom * fy) / (24 * 24));
}

class Setup {
public:
    explicit Setup(int32_t workers) : arena_(64 << 20) {
        zul_plix_construct_Environment(&env_, arena_.data(), static_cast<int32_t>(arena_.size()));
        if (workers > 0) {
            zul_plix_construct_ParallelExecutor(&executor_, &env_);
            executor_.requestedWorkers = workers;
            executor_.callerRuns = 1;
            executor_.affinity = 0;
            live_ = zul_plix_ParallelExecutor_init(&executor_, 64, 64) == 0;
        }
        // Two full frames (the second moved by 9 x 5 pixels), shrunk by the
        // working factor as the merge does.
        for (int32_t f = 0; f < 2; ++f) {
            std::vector<uint8_t> full(static_cast<size_t>(kWidth) * kHeight);
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x)
                    full[static_cast<size_t>(y) * kWidth + x] = texture(x + 9 * f, y + 5 * f);
            zul_plix::Image src;
            zul_plix_construct_Image(&src, &env_.heap);
            zul_plix_Image_init(&src, kWidth, kHeight, full.data(), zul_plix::kImageFormat_UINT8);
            zul_plix_construct_Image(&frames_[f], &env_.heap);
            zul_plix_Image_init(&frames_[f], kWidth / kWorkingFactor, kHeight / kWorkingFactor, nullptr,
                                zul_plix::kImageFormat_UINT8);
            zul_plix_HDRUtil_shrinkYEx(nullptr, &frames_[f], &src, nullptr, kWorkingFactor, nullptr);
        }
    }
    ~Setup() {
        for (auto& f : frames_) zul_plix_Image_init(&f, 0, 0, nullptr, zul_plix::kImageFormat_None);
        if (live_) zul_plix_destruct_ParallelExecutor(&executor_);
    }
    zul_plix::ParallelExecutor* executor() { return live_ ? &executor_ : nullptr; }
    zul_plix::Heap2* heap() { return &env_.heap; }
    const zul_plix::Image* frame(int32_t f) const { return &frames_[f]; }

private:
    std::vector<uint8_t> arena_;
    zul_plix::Environment env_{};
    zul_plix::ParallelExecutor executor_{};
    bool live_ = false;
    zul_plix::Image frames_[2];
};

void fill(zul_plix::Drevanta* t, const zul_plix::Image* frame, zul_plix::ParallelExecutor* ex) {
    const int32_t rect[4] = {0, 0, frame->width, frame->height};
    zul_plix_HDRUtil_shrinkYEx(ex, &t->baseLevels[0], frame, rect, 2, nullptr);
    for (int32_t k = 1; k < t->levelCount; ++k) {
        zul_plix_HDRUtil_shrinkYEx(ex, &t->baseLevels[k], &t->baseLevels[k - 1], nullptr, 2, nullptr);
    }
    zul_plix_ImageUint8_calcLocalY(&t->baseLevels[t->levelCount - 1], &t->baseLevels[t->levelCount - 1]);
}

void BM_TrackPair(benchmark::State& state) {
    Setup setup(static_cast<int32_t>(state.range(0)));
    const int32_t w = setup.frame(0)->width, h = setup.frame(0)->height;
    zul_plix::Drevanta t;
    zul_plix_construct_Drevanta(&t, setup.heap());
    t.shrinkRatio = 2;
    t.rect[2] = w;
    t.rect[3] = h;
    t.minCoarsestPixels = 1600;
    t.maxFeatures = 256;
    t.solverType = 3;
    t.fitMode = 3;
    t.coarseMode = 0;
    t.coarseAgainstPrevious = 0;
    t.normalizeLevel0 = 0;
    t.useLumaTable = 0;
    t.executor = setup.executor();
    if (zul_plix_Drevanta_init(&t, w, h) != 0) {
        state.SkipWithError("tracker init failed");
        return;
    }
    zul_plix::Mvec8Real model;
    for (auto _ : state) {
        fill(&t, setup.frame(0), setup.executor());
        for (int32_t k = 0; k < t.levelCount; ++k) std::swap(t.baseLevels[k], t.targetLevels[k]);
        fill(&t, setup.frame(1), setup.executor());
        zul_plix_Drevanta_setBaseImage(&t, nullptr);
        zul_plix_Drevanta_addImage(&t, nullptr);
        zul_plix_Drevanta_outputMvecReal(&t, &model);
        benchmark::DoNotOptimize(model);
    }
    zul_plix_destruct_Drevanta(&t);
}
BENCHMARK(BM_TrackPair)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
