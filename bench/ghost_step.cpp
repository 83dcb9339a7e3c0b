// Timings of the whole ghost-removal step through the engine on three
// 4000 x 3000 YVU 4:2:0 semi-planar frames of one scene at three exposures
// (the middle one the reference) with a dark square that moves between
// them: estimation, detection, mask, split and replacement. Argument: the
// engine's thread count (the parallel executor gets as many workers).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "engine/engine.h"
#include "engine/ghost_step.h"
#include "image/image.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int32_t kFrames = 3;
constexpr int32_t kSide = 400;
constexpr int32_t kFormatYvu420SemiPlanar = 28;
constexpr int32_t kArenaBytes = 96 << 20;

// List position 0 is the reference; exposure order darkest first.
constexpr double kGains[kFrames] = {1.0, 0.8, 1.2};
constexpr int32_t kOrder[kFrames] = {1, 0, 2};
// In exposure order the square starts at x = 1200, 1800, 2400. It moves 600 pixels a frame and is
// 400 wide, so its positions never overlap.
constexpr int32_t kSquareX[kFrames] = {1800, 1200, 2400};
constexpr int32_t kSquareY = 1300;

// Outside the square, the frames differ only by gain and rounding. The base lies between 40 and
// 196, and 196 * 1.2 + 0.5 truncates to 235, so these gains never reach the clamp at 255. The
// square's 16 becomes 16, 13 and 19 in list positions 0, 1 and 2.
uint8_t sceneLevel(int32_t i, int32_t x, int32_t y) {
    int32_t base = 40 + ((x * 7 + y * 13) % 97) + ((x / 64 + y / 64) % 2) * 60;
    if (x >= kSquareX[i] && x < kSquareX[i] + kSide && y >= kSquareY && y < kSquareY + kSide) base = 16;
    const int32_t v = static_cast<int32_t>(base * kGains[i] + 0.5);
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Deriving from BenchArena makes the arena and executor exist before the engine is constructed and
// last until after it is destructed.
class GhostSetup : public quendra_bench::BenchArena {
public:
    explicit GhostSetup(int32_t threads) : BenchArena(kArenaBytes, threads) {
        zul_plix_construct_Quendra(&engine_, env(), threads);
        zul_plix_Quendra_init(&engine_);
        // Assigned after init, so the engine uses the arena's executor; it is null if that
        // executor did not start.
        engine_.executor = executor();
        engine_.n = kFrames;
        engine_.shrink = zul_plix_Quendra_shrinkFactor(kWidth, kHeight);
        for (int32_t i = 0; i < kFrames; ++i) {
            std::vector<uint8_t>& bytes = pristine_[i];
            bytes.resize(static_cast<size_t>(zul_plix_Image_getSize(kWidth, kHeight, kFormatYvu420SemiPlanar, 0)));
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) bytes[static_cast<size_t>(y) * kWidth + x] = sceneLevel(i, x, y);
            // Chroma is a neutral 128 throughout, so the moving square shows in luma alone.
            std::memset(bytes.data() + static_cast<size_t>(kWidth) * kHeight, 128,
                        bytes.size() - static_cast<size_t>(kWidth) * kHeight);
            // The working copy gets its storage before the image is laid over it.
            frames_[i] = bytes;
            quendra_bench::imageOver(&images_[i], heap(), frames_[i], kWidth, kHeight, kFormatYvu420SemiPlanar);
            engine_.images[i] = &images_[i];
            engine_.order[i] = kOrder[i];
            // rank is the inverse of order: order {1, 0, 2} gives rank[1] = 0, rank[0] = 1 and
            // rank[2] = 2.
            engine_.rank[kOrder[i]] = i;
        }
    }
    ~GhostSetup() { zul_plix_destruct_Quendra(&engine_); }

    // Copies into the existing buffers because images_ points at them. The engine's order, rank
    // and shrink are set once in the constructor and not renewed here.
    void restore() {
        for (int32_t i = 0; i < kFrames; ++i) std::memcpy(frames_[i].data(), pristine_[i].data(), frames_[i].size());
    }
    int32_t run() {
        int32_t r = zul_plix_Quendrama2_VM_removeGhost(&engine_);
        if (r != 0) return r;
        // Without engine threads the caller drives the steps itself: 1 means more work remains,
        // and any other value ends the loop as the result.
        if (engine_.threadCount == 0) {
            do r = zul_plix_Quendra_runStep(&engine_);
            while (r == 1);
            return r;
        }
        return zul_plix_Quendra_runThreads(&engine_);
    }
    uint32_t status() const { return engine_.mergeStatus; }
    const uint8_t* frame(int32_t i) const { return frames_[i].data(); }

private:
    zul_plix::Quendra engine_{};
    zul_plix::Image images_[kFrames]{};
    std::vector<uint8_t> frames_[kFrames], pristine_[kFrames];
};

void GhostRemovalStep(benchmark::State& state) {
    GhostSetup setup(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        // Restoring copies three whole frames, which would otherwise count towards the step's
        // time.
        state.PauseTiming();
        setup.restore();
        state.ResumeTiming();
        // Both values must be zero: run() gives the result of the calls, while the merge status is
        // kept separately in the engine.
        if (setup.run() != 0 || setup.status() != 0) state.SkipWithError("ghost removal failed");
        benchmark::DoNotOptimize(setup.frame(0));
    }
    // An item is one input frame, so the rate reads as frames per second, three for each
    // iteration.
    state.SetItemsProcessed(state.iterations() * kFrames);
}

}  // namespace

BENCHMARK(GhostRemovalStep)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
