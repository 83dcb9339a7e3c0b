// Timings of the pixel operations on a 4000 x 3000 frame, inline and on the
// parallel executor. Argument: the number of executor worker threads (the
// calling thread takes part in joins as well); 0 runs without an executor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "hdrutil/filter3x3.h"
#include "hdrutil/shrink_y.h"
#include "image/image.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int32_t kFormatYvu420SemiPlanar = 28;
constexpr int32_t kFormatUint8 = 56;

// An arena for scratch memory and executor tasks, an optional executor, and
// images whose luma plane holds the pattern (their chroma 128).
class Setup : public quendra_bench::BenchArena {
public:
    explicit Setup(int32_t workers) : BenchArena(8 << 20, workers) {}

    void makeImage(zul_plix::Image* img, std::vector<uint8_t>& bytes, int32_t w, int32_t h, int32_t format) {
        bytes.assign(static_cast<size_t>(zul_plix_Image_getSize(w, h, format, 0)), 128);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) bytes[static_cast<size_t>(y) * w + x] = quendra_bench::patternByte(x, y);
        quendra_bench::imageOver(img, heap(), bytes, w, h, format);
    }
};

void ShrinkYFrame(benchmark::State& state) {
    const int32_t ratio = static_cast<int32_t>(state.range(1));
    Setup setup(static_cast<int32_t>(state.range(0)));
    zul_plix::Image src, dst;
    std::vector<uint8_t> srcBytes, dstBytes;
    setup.makeImage(&src, srcBytes, kWidth, kHeight, kFormatYvu420SemiPlanar);
    setup.makeImage(&dst, dstBytes, (kWidth + ratio - 1) / ratio, (kHeight + ratio - 1) / ratio, kFormatUint8);
    for (auto _ : state) {
        if (zul_plix_HDRUtil_shrinkY(setup.executor(), &dst, &src, ratio) != 0) state.SkipWithError("shrinkY failed");
        benchmark::DoNotOptimize(dstBytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight);
}

void Filter3x3InPlace(benchmark::State& state) {
    Setup setup(static_cast<int32_t>(state.range(0)));
    const int32_t op = static_cast<int32_t>(state.range(1));
    zul_plix::Image img;
    std::vector<uint8_t> bytes;
    setup.makeImage(&img, bytes, kWidth, kHeight, kFormatUint8);
    for (auto _ : state) {
        if (zul_plix_HDRUtil_filter3x3(0, op, setup.heap(), setup.executor(), &img, &img) != 0) {
            state.SkipWithError("filter3x3 failed");
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight);
}

}  // namespace

// {workers, ratio}
BENCHMARK(ShrinkYFrame)
    ->ArgNames({"workers", "ratio"})
    ->ArgsProduct({{0, 1, 4}, {2, 4, 6}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// {workers, operation: 0 min, 1 max, 2 mean, 3 vsobel, 4 hsobel}
BENCHMARK(Filter3x3InPlace)
    ->ArgNames({"workers", "op"})
    ->ArgsProduct({{0, 1, 4}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();

// Enlargement and box blur on the same frame size.
#include "hdrutil/filter_image.h"
#include "hdrutil/stretch.h"

namespace {

// Enlarges a frame shrunk by k back to 4000 x 3000.
void StretchFrame(benchmark::State& state) {
    const int32_t k = static_cast<int32_t>(state.range(1));
    Setup setup(static_cast<int32_t>(state.range(0)));
    zul_plix::Image src, dst;
    std::vector<uint8_t> srcBytes, dstBytes;
    setup.makeImage(&src, srcBytes, (kWidth + k - 1) / k, (kHeight + k - 1) / k, kFormatUint8);
    setup.makeImage(&dst, dstBytes, kWidth, kHeight, kFormatUint8);
    for (auto _ : state) {
        if (zul_plix_HDRUtil_stretch(setup.executor(), &dst, &src, k) != 0) state.SkipWithError("stretch failed");
        benchmark::DoNotOptimize(dstBytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight);
}

// In-place box blur of a 4000 x 3000 UINT8 frame through a temporary.
void BoxblurFrame(benchmark::State& state) {
    const int32_t radius = static_cast<int32_t>(state.range(1));
    Setup setup(static_cast<int32_t>(state.range(0)));
    zul_plix::Image img, tmp;
    std::vector<uint8_t> bytes, tmpBytes;
    setup.makeImage(&img, bytes, kWidth, kHeight, kFormatUint8);
    setup.makeImage(&tmp, tmpBytes, kHeight, kWidth, kFormatUint8);
    for (auto _ : state) {
        if (zul_plix_HDRUtil_boxblur(setup.executor(), &img, &img, &tmp, radius, setup.heap()) != 0) {
            state.SkipWithError("boxblur failed");
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight);
}

}  // namespace

// {workers, factor}
BENCHMARK(StretchFrame)
    ->ArgNames({"workers", "k"})
    ->ArgsProduct({{0, 1, 4}, {2, 4, 6}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// {workers, radius}
BENCHMARK(BoxblurFrame)
    ->ArgNames({"workers", "radius"})
    ->ArgsProduct({{0, 1, 4}, {2, 20}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
