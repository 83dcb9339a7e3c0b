// Timings of one two-frame merge of 4000 x 3000 YVU 4:2:0 semi-planar frames
// (a bright reference and a darker frame of one scene) through the engine:
// the fine path (mask pyramid and final blend) and the block path (blurred
// block mask and blend kernel). Argument: the engine's thread count, which
// is also the executor's worker count. And the statistics that the final
// blend takes first (100,000 sampled blocks of both frames under a mask),
// on 1 thread (inline) and on the calling thread with threads - 1 workers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "hdrutil/blend_stats.h"
#include "kivane_quendra.h"
#include "tests/support/two_frame_top.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

struct Frame {
    explicit Frame(int32_t gain) : data(static_cast<size_t>(kWidth) * kHeight * 3 / 2) {
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const int32_t scene = x * 200 / kWidth + (quendra_bench::patternByte(x, y) >> 4);
                const int32_t v = 20 + scene * gain / 100;
                data[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        for (size_t i = static_cast<size_t>(kWidth) * kHeight; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(120 + (i & 15));
        desc.width = kWidth;
        desc.height = kHeight;
        desc.plane0 = data.data();
        desc.plane1 = data.data() + static_cast<size_t>(kWidth) * kHeight;
        desc.plane2 = nullptr;
    }
    std::vector<uint8_t> data;
    kivane_ImageData desc{};
};

void mergeTwo(benchmark::State& state, bool fine) {
    const int32_t threads = static_cast<int32_t>(state.range(0));
    const int32_t size = kivane_Quendra_getBufferSize(kWidth, kHeight, "YVU420_SEMIPLANAR");
    std::vector<uint8_t> buffer(static_cast<size_t>(size > 0 ? size : 0));
    kivane_QuendraHandle handle = nullptr;
    if (size <= 0 || kivane_Quendra_initialize(&handle, buffer.data(), size, threads, nullptr) != 0 ||
        kivane_Quendra_setImageFormat(&handle, "YVU420_SEMIPLANAR") != 0 ||
        kivane_Quendra_setFineMergingStatus(&handle, fine ? 1 : 0) != 0) {
        state.SkipWithError("no merge handle");
        return;
    }
    quendra_test::useTwoFrameTop(handle);
    quendra_test::gTwoFrameMeans = {150, 60};
    Frame bright(160), dark(50), out(100);
    const kivane_ImageData* inputs[2] = {&bright.desc, &dark.desc};
    for (auto _ : state) {
        int32_t r = kivane_Quendra_merge(&handle, &out.desc, inputs, 2);
        while (r == 1) r = kivane_Quendra_process(&handle);
        if (r != 0) {
            state.SkipWithError("merge failed");
            break;
        }
        benchmark::DoNotOptimize(out.data.data());
    }
    kivane_Quendra_finalize(&handle);
}

void Merge2Fine(benchmark::State& state) { mergeTwo(state, true); }
void Merge2Block(benchmark::State& state) { mergeTwo(state, false); }

void StatBeforeBlend(benchmark::State& state) {
    const int32_t threads = static_cast<int32_t>(state.range(0));
    quendra_bench::BenchArena arena(1 << 20, threads - 1);
    Frame bright(160), dark(50);
    std::vector<uint8_t> maskBytes(static_cast<size_t>(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            maskBytes[static_cast<size_t>(y) * kWidth + x] = quendra_bench::patternByte(x, y, 3);
    zul_plix::Image a{}, b{}, m{};
    quendra_bench::imageOver(&a, arena.heap(), bright.data, kWidth, kHeight, 28);
    quendra_bench::imageOver(&b, arena.heap(), dark.data, kWidth, kHeight, 28);
    quendra_bench::imageOver(&m, arena.heap(), maskBytes, kWidth, kHeight, 56);
    std::vector<uint32_t> stat(zul_plix::hdrutil::kBlendStatWords);
    for (auto _ : state) {
        if (zul_plix::hdrutil::getStatBeforeBlendOn(arena.executor(), stat.data(), &a, &b, &m, 100000) != 0) {
            state.SkipWithError("statistics failed");
            break;
        }
        benchmark::DoNotOptimize(stat.data());
    }
}

BENCHMARK(StatBeforeBlend)->ArgNames({"threads"})->Arg(1)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Merge2Fine)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Merge2Block)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
