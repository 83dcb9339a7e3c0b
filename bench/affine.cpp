// Timings of the engine's affine transform step on 4000 x 3000 YVU 4:2:0
// semi-planar frames (out of place and in place, by engine thread count), of
// the Bayer affine warp and of the level stretch (by executor worker count).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "engine/affine_step.h"
#include "engine/engine.h"
#include "hdrutil/affine_bayer.h"
#include "hdrutil/level_stretch.h"
#include "image/image.h"

namespace {

// Both sizes are even, so the half-size chroma of 4:2:0 comes out whole.
constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int32_t kFormatYvu420SemiPlanar = 28;
constexpr int32_t kFormatBayerGrbg = 37;

// A slight rotation with a shift, in Q15.
const zul_plix::Mvec6F32 kModel{{32766, -327, 40000, 327, 32766, -60000}};

// The image points into bytes, so bytes must keep its size and storage for as long as the image is
// used. Each benchmark declares its arena before its frames, so the heap given here outlives them.
struct Frame {
    zul_plix::Image image;
    std::vector<uint8_t> bytes;
    Frame(quendra_bench::BenchArena& arena, int32_t format, uint32_t seed) {
        bytes.resize(static_cast<size_t>(zul_plix_Image_getSize(kWidth, kHeight, format, 0)));
        // The index is read as rows of kWidth through the whole buffer, so chroma simply continues
        // the pattern: byte 12,000,000 is hashed as x = 0, y = 3000.
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = quendra_bench::patternByte(static_cast<int32_t>(i % kWidth), static_cast<int32_t>(i / kWidth),
                                                  seed);
        }
        // Must follow the resize, which sets the address that the planes are taken from.
        quendra_bench::imageOver(&image, arena.heap(), bytes, kWidth, kHeight, format);
    }
};

// range(0): engine threads (1: the caller's thread); range(1): in place.
void AffineStep(benchmark::State& state) {
    const int32_t threads = static_cast<int32_t>(state.range(0));
    // With 0 workers the arena has no executor; the threads being measured are the engine's own.
    quendra_bench::BenchArena arena(8 << 20, 0);
    auto engine = std::make_unique<zul_plix::Quendra>();
    if (zul_plix_construct_Quendra(engine.get(), arena.env(), threads) != 0 || zul_plix_Quendra_init(engine.get()) != 0) {
        state.SkipWithError("engine failed");
        return;
    }
    Frame src(arena, kFormatYvu420SemiPlanar, 1), dst(arena, kFormatYvu420SemiPlanar, 2);
    // In place, the source is also the output and is not restored, so each iteration transforms
    // the result of the one before. The amount of data stays the same.
    zul_plix::Image* out = state.range(1) != 0 ? &src.image : &dst.image;
    for (auto _ : state) {
        // The step is set up first and then run by the engine's threads. A non-zero result from
        // the setup skips the run and reaches the same check.
        int32_t r = zul_plix_Quendra_VM_affineTransform(engine.get(), out, &src.image, &kModel);
        if (r == 0) r = zul_plix_Quendra_runThreads(engine.get());
        if (r != 0) state.SkipWithError("transform failed");
        benchmark::DoNotOptimize(out->plane0);
    }
    // The engine was constructed on the arena's environment, so it is destructed while the arena
    // still exists.
    zul_plix_destruct_Quendra(engine.get());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.bytes.size()));
}

// range(0): executor workers; range(1): in place.
void BayerAffine(benchmark::State& state) {
    // Here the argument sizes the arena's executor instead of an engine; for 0 workers executor()
    // returns null.
    quendra_bench::BenchArena arena(16 << 20, static_cast<int32_t>(state.range(0)));
    Frame src(arena, kFormatBayerGrbg, 3), dst(arena, kFormatBayerGrbg, 4);
    zul_plix::Image* out = state.range(1) != 0 ? &src.image : &dst.image;
    for (auto _ : state) {
        if (zul_plix_HDRUtil_affineTransform(arena.executor(), out, &src.image, &kModel, arena.heap()) != 0) {
            state.SkipWithError("warp failed");
        }
        benchmark::DoNotOptimize(out->plane0);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.bytes.size()));
}

// range(0): executor workers.
void LevelStretch(benchmark::State& state) {
    quendra_bench::BenchArena arena(1 << 20, static_cast<int32_t>(state.range(0)));
    // One frame serves as input and output, so later iterations stretch levels that are already
    // stretched.
    Frame f(arena, kFormatYvu420SemiPlanar, 5);
    for (auto _ : state) {
        if (zul_plix_HDRUtil_cc(arena.executor(), &f.image, 16, 235, 16, 240) != 0) state.SkipWithError("cc failed");
        benchmark::DoNotOptimize(f.bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
}

}  // namespace

// {threads, in place}
BENCHMARK(AffineStep)
    ->ArgNames({"threads", "inplace"})
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// {workers, in place}
BENCHMARK(BayerAffine)
    ->ArgNames({"workers", "inplace"})
    ->ArgsProduct({{0, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The workers come on top of the calling thread, so 4 means up to five threads. Wall time is
// reported because the caller's CPU time would leave out the workers' share.
BENCHMARK(LevelStretch)->ArgNames({"workers"})->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
