// The floor of a heavy operation: the time to read and write its bytes once
// at the memcpy bandwidth of this machine, measured in the same run with the
// benchmark's own thread count. Every heavy-operation benchmark reports its
// time as a multiple of that floor beside the absolute time, so figures taken
// on a shared, loaded machine still compare.
//
// Counters each benchmark gets from reportFloor:
//   xfloor      time per iteration / floor (the figure to compare)
//   floor_ms    the floor itself
//   memcpy_GBs  the memcpy bandwidth (bytes read + written per second / 1e9)
#ifndef QUENDRA_BENCH_FLOOR_H
#define QUENDRA_BENCH_FLOOR_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace quendra_bench {

// One 12-megapixel plane.
inline constexpr size_t kFloorPlaneBytes = size_t{4000} * 3000;

// One memcpy of a 12 MP plane split into `threads` equal bands, each copied
// by its own thread (the caller takes the first); returns its seconds.
inline double copyPlaneOnce(int32_t threads) {
    if (threads < 1) threads = 1;
    static std::vector<uint8_t> from(kFloorPlaneBytes, 0x5a), to(kFloorPlaneBytes, 0);
    const size_t band = (kFloorPlaneBytes + static_cast<size_t>(threads) - 1) / static_cast<size_t>(threads);
    auto copyBand = [&](int32_t t) {
        const size_t begin = std::min(kFloorPlaneBytes, band * static_cast<size_t>(t));
        const size_t end = std::min(kFloorPlaneBytes, begin + band);
        std::memcpy(to.data() + begin, from.data() + begin, end - begin);
    };
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> helpers;
    for (int32_t t = 1; t < threads; ++t) helpers.emplace_back(copyBand, t);
    copyBand(0);
    for (std::thread& h : helpers) h.join();
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(to.data());
    return std::chrono::duration<double>(t1 - t0).count();
}

// Bytes read plus bytes written per second by that copy: the median of
// several copies after a warm-up.
inline double memcpyBandwidth(int32_t threads) {
    constexpr int kRuns = 15;
    std::vector<double> seconds;
    copyPlaneOnce(threads);
    for (int run = 0; run < kRuns; ++run) seconds.push_back(copyPlaneOnce(threads));
    std::nth_element(seconds.begin(), seconds.begin() + kRuns / 2, seconds.end());
    return 2.0 * static_cast<double>(kFloorPlaneBytes) / seconds[kRuns / 2];
}

// Measures the bandwidth at `threads` now (before the timed loop) and keeps
// it for reportFloor.
class Floor {
public:
    explicit Floor(int32_t threads) : bandwidth_(memcpyBandwidth(threads)) {}

    // Call after the timed loop: bytesMoved is what one iteration must read
    // plus what it must write.
    void report(benchmark::State& state, double bytesMoved) const {
        const double floorSeconds = bytesMoved / bandwidth_;
        // Seconds of floor per iteration as an inverted rate: the counter
        // shows elapsed time / (iterations x floor).
        state.counters["xfloor"] = benchmark::Counter(
            floorSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        state.counters["floor_ms"] = benchmark::Counter(floorSeconds * 1e3);
        state.counters["memcpy_GBs"] = benchmark::Counter(bandwidth_ / 1e9);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytesMoved));
    }

private:
    double bandwidth_;
};

// Executor workers besides the calling thread for a benchmark of `threads`
// threads (1 runs inline).
inline int32_t workersFor(int64_t threads) { return threads > 1 ? static_cast<int32_t>(threads - 1) : 0; }

}  // namespace quendra_bench

#endif
