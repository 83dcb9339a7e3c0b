// Timings of the pixel operations on a 4000 x 3000 frame, each as a multiple
// of its floor (bench/floor.h). Argument "threads": the threads taking part
// (1 runs inline; otherwise the calling thread and threads - 1 executor
// workers).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "bench/floor.h"
#include "hdrutil/filter3x3.h"
#include "hdrutil/filter_image.h"
#include "hdrutil/shrink_uv.h"
#include "hdrutil/shrink_y.h"
#include "hdrutil/sobel.h"
#include "hdrutil/stretch.h"
#include "image/image.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int32_t kFormatYvu420SemiPlanar = 28;
constexpr int32_t kFormatUint8 = 56;
constexpr double kPlane = static_cast<double>(kWidth) * kHeight;

// An arena for scratch memory and executor tasks, an optional executor, the
// floor at the benchmark's thread count, and images whose planes hold the
// pattern.
class Setup : public quendra_bench::BenchArena {
public:
    explicit Setup(benchmark::State& state)
        : BenchArena(8 << 20, quendra_bench::workersFor(state.range(0))),
          floor(static_cast<int32_t>(state.range(0))) {}

    void makeImage(zul_plix::Image* img, std::vector<uint8_t>& bytes, int32_t w, int32_t h, int32_t format) {
        bytes.assign(static_cast<size_t>(zul_plix_Image_getSize(w, h, format, 0)), 128);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = quendra_bench::patternByte(static_cast<int32_t>(i % w), static_cast<int32_t>(i / w));
        quendra_bench::imageOver(img, heap(), bytes, w, h, format);
    }

    quendra_bench::Floor floor;
};

// Luma shrink of the frame by the ratio: reads the plane, writes 1/ratio^2.
void ShrinkYFrame(benchmark::State& state) {
    const int32_t ratio = static_cast<int32_t>(state.range(1));
    Setup setup(state);
    zul_plix::Image src, dst;
    std::vector<uint8_t> srcBytes, dstBytes;
    setup.makeImage(&src, srcBytes, kWidth, kHeight, kFormatYvu420SemiPlanar);
    setup.makeImage(&dst, dstBytes, (kWidth + ratio - 1) / ratio, (kHeight + ratio - 1) / ratio, kFormatUint8);
    for (auto _ : state) {
        if (zul_plix_HDRUtil_shrinkY(setup.executor(), &dst, &src, ratio) != 0) state.SkipWithError("shrinkY failed");
        benchmark::DoNotOptimize(dstBytes.data());
    }
    setup.floor.report(state, kPlane + static_cast<double>(dst.width) * dst.height);
}

// One chroma channel of the frame shrunk by the ratio (in luma pixels): reads
// the interleaved chroma plane, writes the channel's image.
void ShrinkVFrame(benchmark::State& state) {
    const int32_t ratio = static_cast<int32_t>(state.range(1));
    Setup setup(state);
    zul_plix::Image src, dst;
    std::vector<uint8_t> srcBytes, dstBytes;
    setup.makeImage(&src, srcBytes, kWidth, kHeight, kFormatYvu420SemiPlanar);
    setup.makeImage(&dst, dstBytes, (kWidth + ratio - 1) / ratio, (kHeight + ratio - 1) / ratio, kFormatUint8);
    for (auto _ : state) {
        if (zul_plix_HDRUtil_shrinkV(setup.executor(), &dst, &src, ratio) != 0) state.SkipWithError("shrinkV failed");
        benchmark::DoNotOptimize(dstBytes.data());
    }
    setup.floor.report(state, kPlane / 2 + static_cast<double>(dst.width) * dst.height);
}

void Filter3x3InPlace(benchmark::State& state) {
    Setup setup(state);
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
    setup.floor.report(state, 2 * kPlane);
}

// Sobel edge map of the luma plane through a table: table 0 the strength
// itself (clamped to 255), table 1 edge weights of the form the mask chain
// uses, 255 x (1 - e^(-s^2 / (2 x 100^2))) rounded, which no short form of
// the look-up fits.
void SobelFrame(benchmark::State& state) {
    Setup setup(state);
    zul_plix::Image src, dst;
    std::vector<uint8_t> srcBytes, dstBytes;
    setup.makeImage(&src, srcBytes, kWidth, kHeight, kFormatUint8);
    setup.makeImage(&dst, dstBytes, kWidth, kHeight, kFormatUint8);
    uint8_t table[zul_plix::hdrutil::kEdgeMapTableEntries];
    for (int32_t i = 0; i < zul_plix::hdrutil::kEdgeMapTableEntries; ++i) {
        const double weight = 255.0 * (1.0 - std::exp(-static_cast<double>(i) * i / 20000.0)) + 0.5;
        table[i] = static_cast<uint8_t>(state.range(1) == 0 ? (i > 255 ? 255 : i) : static_cast<int32_t>(weight));
    }
    for (auto _ : state) {
        if (zul_plix_HDRUtil_edgemap_sobel(setup.executor(), &dst, &src, table) != 0) state.SkipWithError("sobel failed");
        benchmark::DoNotOptimize(dstBytes.data());
    }
    setup.floor.report(state, 2 * kPlane);
}

// Enlarges a frame shrunk by k back to 4000 x 3000.
void StretchFrame(benchmark::State& state) {
    const int32_t k = static_cast<int32_t>(state.range(1));
    Setup setup(state);
    zul_plix::Image src, dst;
    std::vector<uint8_t> srcBytes, dstBytes;
    setup.makeImage(&src, srcBytes, (kWidth + k - 1) / k, (kHeight + k - 1) / k, kFormatUint8);
    setup.makeImage(&dst, dstBytes, kWidth, kHeight, kFormatUint8);
    for (auto _ : state) {
        if (zul_plix_HDRUtil_stretch(setup.executor(), &dst, &src, k) != 0) state.SkipWithError("stretch failed");
        benchmark::DoNotOptimize(dstBytes.data());
    }
    setup.floor.report(state, kPlane + static_cast<double>(src.width) * src.height);
}

// In-place box blur of a 4000 x 3000 UINT8 frame through a temporary.
void BoxblurFrame(benchmark::State& state) {
    const int32_t radius = static_cast<int32_t>(state.range(1));
    Setup setup(state);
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
    // The blur reads the image and writes both the temporary, whose bytes
    // the caller keeps, and the image.
    setup.floor.report(state, 3 * kPlane);
}

// The floor's own copy in the timed loop (the thread start included): how
// the machine's copy bandwidth scales with the threads.
void MemcpyPlane(benchmark::State& state) {
    const int32_t threads = static_cast<int32_t>(state.range(0));
    const quendra_bench::Floor floor(threads);
    for (auto _ : state) quendra_bench::copyPlaneOnce(threads);
    floor.report(state, 2 * kPlane);
}

}  // namespace

BENCHMARK(MemcpyPlane)->ArgNames({"threads"})->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ShrinkYFrame)
    ->ArgNames({"threads", "ratio"})
    ->ArgsProduct({{1, 2, 4}, {2, 4, 6, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ShrinkVFrame)
    ->ArgNames({"threads", "ratio"})
    ->ArgsProduct({{1, 2, 4}, {2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// operation: 0 min, 1 max, 2 mean, 3 vsobel, 4 hsobel
BENCHMARK(Filter3x3InPlace)
    ->ArgNames({"threads", "op"})
    ->ArgsProduct({{1, 2, 4}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SobelFrame)->ArgNames({"threads", "table"})->ArgsProduct({{1, 2, 4}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StretchFrame)
    ->ArgNames({"threads", "k"})
    ->ArgsProduct({{1, 2, 4}, {2, 4, 6}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BoxblurFrame)
    ->ArgNames({"threads", "radius"})
    ->ArgsProduct({{1, 2, 4}, {2, 20}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
