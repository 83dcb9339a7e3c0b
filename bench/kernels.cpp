// Timings of the YVU 4:2:0 semi-planar kernels through the engine on
// 4000 x 3000 frames: the blend with a blend size of 90, on the plain and the
// toned path (arguments: the engine's thread count, and 1 for the toned
// path), and the ghost removal at the engine's shrink factor of 4 under a
// mask that covers half the frame (argument: the thread count). Each reports
// its time as a multiple of its floor (bench/floor.h): both kernels read two
// frames and write one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "bench/floor.h"
#include "core/environment.h"
#include "engine/engine.h"
#include "image/image.h"
#include "kernels/blend.h"
#include "kernels/ghost.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int32_t kShrink = 90;
constexpr int32_t kGhostShrink = 4;
constexpr int32_t kFormatYvu420SemiPlanar = 28;
constexpr int32_t kFormatUint8 = 56;

// An engine of `threads` threads with correction tables, and the frames of
// one blend.
class KernelSetup : public quendra_bench::BenchArena {
public:
    explicit KernelSetup(int32_t threads) : BenchArena(1 << 20, 0) {
        zul_plix_construct_Quendra(&engine_, env(), threads);
        zul_plix_Quendra_init(&engine_);
        engine_.ccTables = static_cast<int32_t*>(zul_plix_Heap2_malloc(heap(), 512 * sizeof(int32_t)));
        for (int32_t i = 0; i < 256; ++i) {
            engine_.ccTables[i] = (i * 9) / 8 - 10;
            engine_.ccTables[256 + i] = 128 + ((i - 128) * 5) / 4;
        }
        makeFrame(&a_, ab_, 1);
        makeFrame(&b_, bb_, 2);
        makeFrame(&d_, db_, 3);
        const int32_t mw = (kWidth + kShrink - 1) / kShrink, mh = (kHeight + kShrink - 1) / kShrink;
        mb_.resize(static_cast<size_t>(mw) * mh);
        // Flat regions of either input beside ramps, as a blend mask has them.
        for (int32_t r = 0; r < mh; ++r)
            for (int32_t c = 0; c < mw; ++c) {
                const int32_t kind = (c / 5 + r / 4) % 3;
                mb_[static_cast<size_t>(r) * mw + c] =
                    kind == 0 ? 0 : (kind == 1 ? 255 : quendra_bench::patternByte(c, r, 4));
            }
        quendra_bench::imageOver(&m_, heap(), mb_, mw, mh, kFormatUint8);
        // The ghost mask: its left half marked (replaced cells beside ramps),
        // its right half clear.
        const int32_t gw = (kWidth + kGhostShrink - 1) / kGhostShrink, gh = (kHeight + kGhostShrink - 1) / kGhostShrink;
        gb_.resize(static_cast<size_t>(gw) * gh);
        for (int32_t r = 0; r < gh; ++r)
            for (int32_t c = 0; c < gw; ++c)
                gb_[static_cast<size_t>(r) * gw + c] =
                    c >= gw / 2 ? 0 : ((c / 7 + r / 5) % 2 == 0 ? 255 : quendra_bench::patternByte(c, r, 5));
        quendra_bench::imageOver(&g_, heap(), gb_, gw, gh, kFormatUint8);
    }
    ~KernelSetup() { zul_plix_destruct_Quendra(&engine_); }

    int32_t blend(bool toned) {
        engine_.ccFlag = toned ? 1 : 0;
        const int32_t r = zul_plix_Quendra_VM_blend(&engine_, &d_, &a_, &b_, &m_, kShrink);
        return r != 0 ? r : run();
    }
    int32_t removeGhost() {
        const int32_t r = zul_plix_Quendra_VM_remove_ghost(&engine_, &a_, &b_, &g_, kGhostShrink, gains_, exponents_);
        return r != 0 ? r : run();
    }
    size_t frameBytes() const { return db_.size(); }
    const uint8_t* output() const { return db_.data(); }
    const uint8_t* target() const { return ab_.data(); }

private:
    int32_t run() {
        int32_t r;
        if (engine_.threadCount == 0) {
            do r = zul_plix_Quendra_runStep(&engine_);
            while (r == 1);
            return r;
        }
        return zul_plix_Quendra_runThreads(&engine_);
    }
    void makeFrame(zul_plix::Image* img, std::vector<uint8_t>& bytes, uint32_t seed) {
        bytes.resize(static_cast<size_t>(zul_plix_Image_getSize(kWidth, kHeight, kFormatYvu420SemiPlanar, 0)));
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = quendra_bench::patternByte(static_cast<int32_t>(i % kWidth), static_cast<int32_t>(i / kWidth),
                                                  seed);
        }
        quendra_bench::imageOver(img, heap(), bytes, kWidth, kHeight, kFormatYvu420SemiPlanar);
    }

    zul_plix::Quendra engine_{};
    zul_plix::Image a_{}, b_{}, d_{}, m_{}, g_{};
    std::vector<uint8_t> ab_, bb_, db_, mb_, gb_;
    const double gains_[4] = {0.8, 1.0, 1.0, 1.0};
    const double exponents_[4] = {1.1, 1.0, 1.0, 1.0};
};

void BlendKernelYvu420s(benchmark::State& state) {
    KernelSetup setup(static_cast<int32_t>(state.range(0)));
    const quendra_bench::Floor floor(static_cast<int32_t>(state.range(0)));
    const bool toned = state.range(1) != 0;
    for (auto _ : state) {
        if (setup.blend(toned) != 0) state.SkipWithError("blend failed");
        benchmark::DoNotOptimize(setup.output());
    }
    floor.report(state, 3.0 * static_cast<double>(setup.frameBytes()));
}

}  // namespace

BENCHMARK(BlendKernelYvu420s)
    ->ArgNames({"threads", "toned"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void GhostKernelYvu420s(benchmark::State& state) {
    KernelSetup setup(static_cast<int32_t>(state.range(0)));
    const quendra_bench::Floor floor(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        if (setup.removeGhost() != 0) state.SkipWithError("ghost removal failed");
        benchmark::DoNotOptimize(setup.target());
    }
    floor.report(state, 3.0 * static_cast<double>(setup.frameBytes()));
}

BENCHMARK(GhostKernelYvu420s)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
