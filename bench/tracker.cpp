// Timing of the feature tracker on a 4000 x 3000 pair shrunk as the merge
// shrinks it (working factor 4, then the tracker's own ratio 2), with the
// alignment step's settings and its contrast table: both pyramids filled,
// base image set and the frame tracked. The pair is checked once before the
// timing: a run that fails or misses the known shift is reported as an error
// instead of a time. Argument: executor worker threads (0 runs without an
// executor, 3 gives four threads with the caller).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "core/isqrt.h"
#include "hdrutil/shrink_y.h"
#include "image/image.h"
#include "motion/drevanta_pyramid.h"
#include "motion/drevanta_tracker.h"
#include "motion/mvec8real.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int32_t kWorkingFactor = 4;
constexpr int32_t kShiftX = 9;
constexpr int32_t kShiftY = 5;

// The arena, an optional executor, and the pair of frames.
class Setup : public quendra_bench::BenchArena {
public:
    explicit Setup(int32_t workers) : BenchArena(64 << 20, workers) {
        // Two full frames (the second moved by kShiftX x kShiftY pixels),
        // shrunk by the working factor as the merge does.
        for (int32_t f = 0; f < 2; ++f) {
            std::vector<uint8_t> full(static_cast<size_t>(kWidth) * kHeight);
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x)
                    full[static_cast<size_t>(y) * kWidth + x] = quendra_bench::smoothTexture(x + kShiftX * f, y + kShiftY * f);
            zul_plix::Image src;
            zul_plix_construct_Image(&src, heap());
            zul_plix_Image_init(&src, kWidth, kHeight, full.data(), zul_plix::kImageFormat_UINT8);
            zul_plix_construct_Image(&frames_[f], heap());
            zul_plix_Image_init(&frames_[f], kWidth / kWorkingFactor, kHeight / kWorkingFactor, nullptr,
                                zul_plix::kImageFormat_UINT8);
            zul_plix_HDRUtil_shrinkYEx(nullptr, &frames_[f], &src, nullptr, kWorkingFactor, nullptr);
        }
    }
    ~Setup() {
        for (auto& f : frames_) zul_plix_Image_init(&f, 0, 0, nullptr, zul_plix::kImageFormat_None);
    }
    const zul_plix::Image* frame(int32_t f) const { return &frames_[f]; }

private:
    zul_plix::Image frames_[2];
};

// The alignment step's contrast table of a frame: with mean m and deviation d,
// g = 32768 for d < 2, else (d / 2 + 32768) / d; entry i = clamp(((g·(i - m)) >> 8) + 128).
void contrastTable(const zul_plix::Image* frame, uint8_t* table) {
    int64_t sum = 0, squares = 0;
    for (int32_t y = 0; y < frame->height; ++y) {
        const uint8_t* row = frame->plane0 + static_cast<ptrdiff_t>(y) * frame->pitch0;
        for (int32_t x = 0; x < frame->width; ++x) {
            sum += row[x];
            squares += static_cast<int64_t>(row[x]) * row[x];
        }
    }
    const int64_t n = static_cast<int64_t>(frame->width) * frame->height;
    const int32_t m = static_cast<int32_t>(sum / n);
    const int32_t d = zul_plix_isqrt(static_cast<int32_t>(squares / n - static_cast<int64_t>(m) * m));
    const int32_t g = d < 2 ? 32768 : (d / 2 + 32768) / d;
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t v = ((g * (i - m)) >> 8) + 128;
        table[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// Fills the first pyramid as the alignment step does: level 0 shrunk by 2
// through the frame's contrast table, halvings, local luma on the coarsest.
int32_t fill(zul_plix::Drevanta* t, const zul_plix::Image* frame, const uint8_t* table,
             zul_plix::ParallelExecutor* ex) {
    const int32_t rect[4] = {0, 0, frame->width, frame->height};
    int32_t code = zul_plix_HDRUtil_shrinkYEx(ex, &t->baseLevels[0], frame, rect, 2, table);
    for (int32_t k = 1; k < t->levelCount; ++k) {
        code |= zul_plix_HDRUtil_shrinkYEx(ex, &t->baseLevels[k], &t->baseLevels[k - 1], nullptr, 2, nullptr);
    }
    code |= zul_plix_ImageUint8_calcLocalY(&t->baseLevels[t->levelCount - 1], &t->baseLevels[t->levelCount - 1]);
    return code;
}

// One pair: both pyramids filled, base image set, the frame tracked.
int32_t trackPair(zul_plix::Drevanta* t, Setup* setup, const uint8_t (*tables)[256], zul_plix::Mvec8Real* model,
                  uint32_t* failure) {
    int32_t code = fill(t, setup->frame(0), tables[0], setup->executor());
    for (int32_t k = 0; k < t->levelCount; ++k) std::swap(t->baseLevels[k], t->targetLevels[k]);
    code |= fill(t, setup->frame(1), tables[1], setup->executor());
    code |= zul_plix_Drevanta_setBaseImage(t, nullptr);
    code |= zul_plix_Drevanta_addImage(t, nullptr);
    code |= zul_plix_Drevanta_outputMvecReal(t, model);
    code |= zul_plix_Drevanta_getFailureCode(t, failure);
    return code;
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
    uint8_t tables[2][256];
    contrastTable(setup.frame(0), tables[0]);
    contrastTable(setup.frame(1), tables[1]);
    // The timed work must track: every call succeeds and the model moves the
    // centre of the new frame by the pair's shift (frame 1 shows frame 0's
    // content kShiftX, kShiftY full-frame pixels further on).
    zul_plix::Mvec8Real model;
    uint32_t failure = 0;
    if (trackPair(&t, &setup, tables, &model, &failure) != 0 || failure != 0) {
        state.SkipWithError("tracking failed");
        zul_plix_destruct_Drevanta(&t);
        return;
    }
    double x = 0, y = 0;
    zul_plix_Mvec8Real_trans2DReal(&model, &x, &y, w / 2, h / 2);
    const double ex = w / 2 + static_cast<double>(kShiftX) / kWorkingFactor;
    const double ey = h / 2 + static_cast<double>(kShiftY) / kWorkingFactor;
    if (x - ex > 0.25 || ex - x > 0.25 || y - ey > 0.25 || ey - y > 0.25) {
        state.SkipWithError("tracked model misses the shift");
        zul_plix_destruct_Drevanta(&t);
        return;
    }
    state.counters["levels"] = t.levelCount;
    state.counters["points0"] = t.levelLists[0].count;
    for (auto _ : state) {
        trackPair(&t, &setup, tables, &model, &failure);
        benchmark::DoNotOptimize(model);
    }
    zul_plix_destruct_Drevanta(&t);
}
BENCHMARK(BM_TrackPair)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
