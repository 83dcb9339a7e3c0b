// Timing of the block motion-vector detector on a 4000 x 3000 pair: the
// frames' luma over the detector's rectangle is shrunk by its ratio (12 for
// level 0 no larger than 320, so 320 x 240) once, then one pair is detected
// per iteration as the burst driver does it: begin, the base detection, the
// detection of the moved frame, end. The pair is checked once before the
// timing: a run that fails or misses the known shift is an error, not a
// time.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "hdrutil/aligned_shrink_y.h"
#include "image/image.h"
#include "motion/mvec_detect.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int32_t kShiftX = 36;
constexpr int32_t kShiftY = -24;

class Setup : public quendra_bench::BenchArena {
public:
    Setup() : BenchArena(64 << 20, 0) {
        zul_plix_construct_MvecDetect(&detector, heap());
        detector.normalizeLevel0 = 0;
        ratio = zul_plix_MvecDetect_setInputImageParam(&detector, 320, kWidth, kHeight);
        zul_plix_MvecDetect_setResoParam(&detector, 30, 256, 32, 4, 25);
        const int32_t rect[4] = {detector.rectX0, detector.rectY0, detector.rectX1, detector.rectY1};
        for (int32_t f = 0; f < 2; ++f) {
            std::vector<uint8_t> full(static_cast<size_t>(kWidth) * kHeight);
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x)
                    full[static_cast<size_t>(y) * kWidth + x] =
                        quendra_bench::smoothTexture(x + kShiftX * f + 100, y + kShiftY * f + 100);
            zul_plix::Image src;
            quendra_bench::imageOver(&src, heap(), full, kWidth, kHeight, zul_plix::kImageFormat_UINT8);
            zul_plix_construct_Image(&levels[f], heap());
            zul_plix_Image_init(&levels[f], detector.level0Width, detector.level0Height, nullptr,
                                zul_plix::kImageFormat_UINT8);
            code |= zul_plix_HDRUtil_alignedShrinkY(nullptr, &levels[f], &src, rect, ratio, nullptr, nullptr);
        }
    }
    ~Setup() {
        zul_plix_MvecDetect_end(&detector);
        for (auto& l : levels) zul_plix_Image_init(&l, 0, 0, nullptr, zul_plix::kImageFormat_None);
    }
    int32_t work(int32_t f) {
        return zul_plix_Image_init(&detector.workPyramid[0], levels[f].width, levels[f].height, levels[f].plane0,
                                   zul_plix::kImageFormat_UINT8);
    }
    int32_t detectPair() {
        int32_t c = zul_plix_MvecDetect_begin(&detector);
        if (c != 0) return c;
        c |= work(0);
        c |= zul_plix_MvecDetect_detectMvec(&detector, nullptr, nullptr);
        c |= work(1);
        c |= zul_plix_MvecDetect_detectMvec(&detector, nullptr, nullptr);
        return c | zul_plix_MvecDetect_end(&detector);
    }

    zul_plix::MvecDetect detector;
    zul_plix::Image levels[2];
    int32_t ratio = 0;
    int32_t code = 0;
};

void BM_DetectPair(benchmark::State& state) {
    Setup setup;
    if (setup.code != 0 || setup.detectPair() != 0) {
        state.SkipWithError("detection failed");
        return;
    }
    // Frame 1 shows frame 0's content kShiftX, kShiftY pixels further on: a
    // base point appears that far back in the work frame.
    const zul_plix::Mvec6F32& m = setup.detector.result;
    const double cx = kWidth / 2, cy = kHeight / 2;
    const double x = (m.m[0] * cx + m.m[1] * cy + m.m[2]) / 32768.0;
    const double y = (m.m[3] * cx + m.m[4] * cy + m.m[5]) / 32768.0;
    const double ex = cx - kShiftX, ey = cy - kShiftY;
    if (x - ex > 6 || ex - x > 6 || y - ey > 6 || ey - y > 6) {
        state.SkipWithError("detected model misses the shift");
        return;
    }
    state.counters["levels"] = setup.detector.levelCount;
    for (auto _ : state) {
        benchmark::DoNotOptimize(setup.detectPair());
    }
}
BENCHMARK(BM_DetectPair)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
