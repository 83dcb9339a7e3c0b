// Timings of a whole merge through the public interface: the built-in burst
// of the command-line tools (three exposures, hand-held, a moving object) in
// YVU 4:2:0 semi-planar. Arguments: width, height and the engine's thread
// count. The merge works in its input frames, so each iteration merges
// fresh copies (copied outside the timing).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "burst.h"
#include "kivane_quendra.h"

namespace {

namespace qt = quendra_tools;

const std::vector<qt::Frame>& burst(int32_t width, int32_t height) {
    static std::map<std::pair<int32_t, int32_t>, std::vector<qt::Frame>> made;
    auto& frames = made[{width, height}];
    if (frames.empty()) frames = qt::makeBurst(width, height, qt::findFormat("YVU420_SEMIPLANAR"));
    return frames;
}

void wholeMerge(benchmark::State& state) {
    const int32_t width = static_cast<int32_t>(state.range(0)), height = static_cast<int32_t>(state.range(1));
    const int32_t threads = static_cast<int32_t>(state.range(2));
    const int32_t size = kivane_Quendra_getBufferSize(width, height, "YVU420_SEMIPLANAR");
    std::vector<uint64_t> buffer(static_cast<size_t>(size > 0 ? size : 0) / 8 + 1);
    kivane_QuendraHandle handle = nullptr;
    if (size <= 0 || kivane_Quendra_initialize(&handle, buffer.data(), size, threads, nullptr) != 0 ||
        kivane_Quendra_setImageFormat(&handle, "YVU420_SEMIPLANAR") != 0) {
        state.SkipWithError("no merge handle");
        return;
    }
    const std::vector<qt::Frame>& source = burst(width, height);
    std::vector<qt::Frame> frames = source;
    qt::Frame output(width, height, source[0].format());
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < frames.size(); ++i) frames[i].bytes() = source[i].bytes();
        std::vector<kivane_ImageData> in;
        for (qt::Frame& f : frames) in.push_back(f.descriptor());
        const kivane_ImageData* list[qt::kBurstFrames] = {&in[0], &in[1], &in[2]};
        const kivane_ImageData out = output.descriptor();
        state.ResumeTiming();
        int32_t r = kivane_Quendra_merge(&handle, &out, list, qt::kBurstFrames);
        while (r == 1) r = kivane_Quendra_process(&handle);
        if (r != 0) {
            state.SkipWithError("merge failed");
            break;
        }
    }
    kivane_Quendra_finalize(&handle);
}

BENCHMARK(wholeMerge)
    ->ArgNames({"w", "h", "threads"})
    ->Args({640, 480, 1})
    ->Args({640, 480, 4})
    ->Args({4000, 3000, 1})
    ->Args({4000, 3000, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
