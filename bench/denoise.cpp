// Time of the noise filter on a 12-megapixel YVU 4:2:0 semi-planar frame,
// with the engine's defaults, on 1 to 8 threads (the calling thread and
// threads - 1 executor workers), as a multiple of its floor (bench/floor.h):
// the frame read and written once, and the residual image written once (the
// residues the filter leaves for the caller, which the merge's ghost step
// reads). BM_ReduceNoiseBusy does the same while
// one spinning thread per processor the bench may run on keeps them all
// busy (a camera sharing the phone with other work); run it under taskset
// to keep the load on a few processors.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/floor.h"
#include "concurrent/parallel_executor.h"
#include "core/environment.h"
#include "denoise/denoise.h"
#include "image/image.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000, kFormat = 28;

// Threads that spin until destroyed, one per processor of the process.
struct BusyLoad {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    BusyLoad() {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int n = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 4;
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                volatile uint32_t x = 0;
                while (!stop.load(std::memory_order_relaxed)) x = x + 1;
            });
    }
    ~BusyLoad() {
        stop.store(true);
        for (std::thread& t : threads) t.join();
    }
};

void reduceNoise(benchmark::State& state, bool busy) {
    const int32_t workers = static_cast<int32_t>(state.range(0));
    const quendra_bench::Floor floor(workers);
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    std::vector<uint8_t> scratch(frame.size());
    uint32_t seed = 1;
    for (uint8_t& b : frame) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(100 + (seed >> 29));
    }
    const std::vector<uint8_t> original = frame;

    std::vector<uint8_t> buffer(static_cast<size_t>(zul_plix_DeNoise_getBufferSize(kWidth, kHeight)) + (1 << 20));
    zul_plix::Environment env{};
    zul_plix_construct_Environment(&env, buffer.data(), static_cast<int32_t>(buffer.size()));
    zul_plix::ParallelExecutor pe{};
    zul_plix_construct_ParallelExecutor(&pe, &env);
    pe.requestedWorkers = workers - 1;
    pe.callerRuns = 1;
    pe.affinity = 0;
    zul_plix_ParallelExecutor_init(&pe, 8, 64);

    auto image = [](zul_plix::Image* img, uint8_t* base) {
        std::memset(img, 0, sizeof(*img));
        img->width = kWidth;
        img->height = kHeight;
        img->format = kFormat;
        img->external = 1;
        img->plane0 = base;
        img->pitch0 = kWidth;
        img->plane1 = base + static_cast<size_t>(kWidth) * kHeight;
        img->pitch1 = kWidth;
    };
    zul_plix::Image src, res;
    image(&src, frame.data());
    image(&res, scratch.data());

    // (The executor's workers start at the first fork, before the load.)
    BusyLoad* load = nullptr;
    for (auto _ : state) {
        if (busy && load == nullptr) {
            state.PauseTiming();
            load = new BusyLoad;
            state.ResumeTiming();
        }
        state.PauseTiming();
        frame = original;
        std::memset(scratch.data(), 0, scratch.size());
        state.ResumeTiming();
        zul_plix::DeNoise dn;
        zul_plix_construct_DeNoise(&dn, &env.heap);
        dn.scratchImage = &res;
        dn.executor = &pe;
        benchmark::DoNotOptimize(zul_plix_DeNoise_reduceNoise(&dn, &src, &src));
        zul_plix_destruct_DeNoise(&dn);
    }
    delete load;
    floor.report(state, 3.0 * static_cast<double>(frame.size()));
    zul_plix_destruct_ParallelExecutor(&pe);
    zul_plix_destruct_Environment(&env);
}

void BM_ReduceNoise(benchmark::State& state) { reduceNoise(state, false); }
void BM_ReduceNoiseBusy(benchmark::State& state) { reduceNoise(state, true); }

BENCHMARK(BM_ReduceNoise)->ArgNames({"threads"})->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReduceNoiseBusy)->ArgNames({"threads"})->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
