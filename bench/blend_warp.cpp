// Timings of the masked blend, the blend with a level stretch and the frame
// warp (out of place and in place) on 4000 x 3000 YVU 4:2:0 semi-planar
// frames, each as a multiple of its floor (bench/floor.h). Argument
// "threads": the threads taking part (the calling thread and threads - 1
// executor workers).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/convert.h"
#include "bench/bench_support.h"
#include "bench/floor.h"
#include "hdrutil/blend.h"
#include "hdrutil/blend_cc.h"
#include "hdrutil/warp.h"
#include "image/image.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int32_t kFormatYvu420SemiPlanar = 28;
constexpr int32_t kFormatUint8 = 56;

// An arena large enough for the in-place warp's temporary, an executor, and
// frames filled with the pattern.
class Setup : public quendra_bench::BenchArena {
public:
    explicit Setup(benchmark::State& state)
        : BenchArena(32 << 20, quendra_bench::workersFor(state.range(0))),
          floor(static_cast<int32_t>(state.range(0))) {}

    void makeImage(zul_plix::Image* img, std::vector<uint8_t>& bytes, int32_t format, uint32_t seed) {
        bytes.resize(static_cast<size_t>(zul_plix_Image_getSize(kWidth, kHeight, format, 0)));
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = quendra_bench::patternByte(static_cast<int32_t>(i % kWidth), static_cast<int32_t>(i / kWidth),
                                                  seed);
        }
        quendra_bench::imageOver(img, heap(), bytes, kWidth, kHeight, format);
    }

    quendra_bench::Floor floor;
};

// Two frames to blend, the output and the mask.
struct BlendFrames {
    zul_plix::Image a, b, d, m;
    std::vector<uint8_t> ab, bb, db, mb;
    explicit BlendFrames(Setup& setup) {
        setup.makeImage(&a, ab, kFormatYvu420SemiPlanar, 1);
        setup.makeImage(&b, bb, kFormatYvu420SemiPlanar, 2);
        setup.makeImage(&d, db, kFormatYvu420SemiPlanar, 3);
        setup.makeImage(&m, mb, kFormatUint8, 4);
    }
};

// A rotation by 0.01 rad about the frame's centre with a small shift, in binary64.
void rotationMapper(const zul_plix::HDRUtilMvec*, int32_t* ox, int32_t* oy, int32_t x, int32_t y) {
    const double c = 0.99995000041666528, s = 0.0099998333341666645;
    const double px = x * 0.5 - kWidth / 2, py = y * 0.5 - kHeight / 2;
    *ox = zul_plix_convert::roundHalfEvenToInt32((c * px - s * py + kWidth / 2 + 1.25) * 32768.0);
    *oy = zul_plix_convert::roundHalfEvenToInt32((s * px + c * py + kHeight / 2 - 2.5) * 32768.0);
}

void MaskedBlend(benchmark::State& state) {
    Setup setup(state);
    BlendFrames f(setup);
    for (auto _ : state) {
        if (zul_plix_HDRUtil_blend(setup.executor(), &f.d, &f.a, &f.b, &f.m) != 0) state.SkipWithError("blend failed");
        benchmark::DoNotOptimize(f.db.data());
    }
    setup.floor.report(state, 3.0 * static_cast<double>(f.db.size()) + static_cast<double>(f.mb.size()));
}

void ColourCorrectedBlend(benchmark::State& state) {
    Setup setup(state);
    BlendFrames f(setup);
    for (auto _ : state) {
        if (zul_plix_HDRUtil_blend_cc(setup.executor(), &f.d, &f.a, &f.b, &f.m, 16, 235, 16, 240) != 0) {
            state.SkipWithError("blend_cc failed");
        }
        benchmark::DoNotOptimize(f.db.data());
    }
    setup.floor.report(state, 3.0 * static_cast<double>(f.db.size()) + static_cast<double>(f.mb.size()));
}

// range(1): 0 out of place, 1 in place.
void WarpFrame(benchmark::State& state) {
    Setup setup(state);
    const bool inPlace = state.range(1) != 0;
    zul_plix::Image src, dst;
    std::vector<uint8_t> sb, dbytes;
    setup.makeImage(&src, sb, kFormatYvu420SemiPlanar, 5);
    setup.makeImage(&dst, dbytes, kFormatYvu420SemiPlanar, 6);
    for (auto _ : state) {
        zul_plix::Image* out = inPlace ? &src : &dst;
        if (zul_plix_HDRUtil_transformImage(setup.executor(), out, &src, rotationMapper, nullptr, 6, setup.heap()) != 0) {
            state.SkipWithError("warp failed");
        }
        benchmark::DoNotOptimize(sb.data());
        benchmark::DoNotOptimize(dbytes.data());
    }
    setup.floor.report(state, 2.0 * static_cast<double>(sb.size()));
}

}  // namespace

BENCHMARK(MaskedBlend)->ArgNames({"threads"})->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ColourCorrectedBlend)->ArgNames({"threads"})->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
// {threads, in place}
BENCHMARK(WarpFrame)
    ->ArgNames({"threads", "inplace"})
    ->ArgsProduct({{1, 2, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
