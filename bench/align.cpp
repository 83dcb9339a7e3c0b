// Timing of the whole alignment step through the merge interface: three
// 4000 x 3000 YVU 4:2:0 semi-planar frames of one textured scene at three
// exposures, each moved by a few pixels, tracked against their exposure
// neighbours, chained, checked and warped onto the reference. The frames are
// restored outside the timing before every run (the step writes the warped
// frames over the inputs and the output). A first run checks that the burst
// aligns; one that does not is reported as an error instead of a time.
// Argument: the engine's thread count (its executor gets as many workers).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "engine/align_step.h"
#include "engine/engine.h"
#include "engine/interface.h"
#include "kivane_quendra.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int32_t kFrames = 3;

// Position 0 is the reference; 1 darker, 2 brighter, as the merge orders them.
constexpr int32_t kGain[kFrames] = {256, 160, 384};  // per 256
constexpr int32_t kShift[kFrames][2] = {{0, 0}, {6, -4}, {-5, 7}};

// A smooth texture: hashed lattice values interpolated over 24 pixels.
uint8_t texture(int32_t x, int32_t y) {
    auto lattice = [](int32_t i, int32_t j) {
        return static_cast<int32_t>(quendra_bench::patternByte(i, j)) / 2 + 40;
    };
    const int32_t i = x / 24, j = y / 24, fx = x % 24, fy = y % 24;
    const int32_t top = lattice(i, j) * (24 - fx) + lattice(i + 1, j) * fx;
    const int32_t bottom = lattice(i, j + 1) * (24 - fx) + lattice(i + 1, j + 1) * fx;
    return static_cast<uint8_t>((top * (24 - fy) + bottom * fy) / (24 * 24));
}

// What the top-level step of a merge knows when it pushes the alignment.
struct Exposure {
    int32_t mean[kFrames];
    int32_t deviation[kFrames];
};
Exposure gExposure;

int32_t pushAlignment(zul_plix::Quendra* e) {
    for (int32_t i = 0; i < kFrames; ++i) {
        e->mean[i] = gExposure.mean[i];
        e->deviation[i] = gExposure.deviation[i];
    }
    // Exposure order darkest first: positions 1, 0, 2.
    const int32_t order[kFrames] = {1, 0, 2};
    for (int32_t j = 0; j < kFrames; ++j) {
        e->order[j] = order[j];
        e->rank[order[j]] = j;
    }
    return zul_plix_Quendrama2_VM_alignImages(e);
}

struct Frame {
    std::vector<uint8_t> bytes;
    kivane_ImageData desc{};
    void over() {
        desc.width = kWidth;
        desc.height = kHeight;
        desc.plane0 = bytes.data();
        desc.plane1 = bytes.data() + static_cast<size_t>(kWidth) * kHeight;
        desc.plane2 = nullptr;
    }
};

class Burst {
public:
    explicit Burst(int32_t threads) {
        const size_t luma = static_cast<size_t>(kWidth) * kHeight;
        for (int32_t f = 0; f < kFrames; ++f) {
            std::vector<uint8_t>& b = pristine_[f];
            b.assign(luma * 3 / 2, 128);
            int64_t sum = 0, squares = 0;
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) {
                    int32_t v = texture(x + 40 + kShift[f][0], y + 40 + kShift[f][1]) * kGain[f] / 256;
                    v = v > 255 ? 255 : v;
                    b[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(v);
                    sum += v;
                    squares += static_cast<int64_t>(v) * v;
                }
            const int64_t n = static_cast<int64_t>(luma);
            const int64_t m = sum / n;
            const int64_t var = squares / n - m * m;
            int64_t d = 0;
            while ((d + 1) * (d + 1) <= var) ++d;
            gExposure.mean[f] = static_cast<int32_t>(m);
            gExposure.deviation[f] = static_cast<int32_t>(d);
        }
        for (int32_t f = 0; f <= kFrames; ++f) frames_[f].bytes.assign(luma * 3 / 2, 0);
        size_ = kivane_Quendra_getBufferSize(kWidth, kHeight, "YVU420_SEMIPLANAR");
        if (size_ <= 0) return;
        buffer_.assign(static_cast<size_t>(size_), 0);
        if (kivane_Quendra_initialize(&handle_, buffer_.data(), size_, threads, nullptr) != 0) return;
        live_ = true;
        static_cast<zul_plix::QuendraContext*>(handle_)->engine.pushTop = pushAlignment;
        if (kivane_Quendra_setImageFormat(&handle_, "YVU420_SEMIPLANAR") != 0 ||
            kivane_Quendra_setAutoScalingStatus(&handle_, 0) != 0)
            live_ = false;
    }
    ~Burst() {
        if (live_) kivane_Quendra_finalize(&handle_);
    }
    Burst(const Burst&) = delete;
    Burst& operator=(const Burst&) = delete;

    bool live() const { return live_; }
    void restore() {
        for (int32_t f = 0; f < kFrames; ++f) frames_[f].bytes = pristine_[f];
        for (int32_t f = 0; f <= kFrames; ++f) frames_[f].over();
    }
    // One whole alignment; the result of the merge (0 when done).
    int32_t align() {
        const kivane_ImageData* inputs[kFrames] = {&frames_[0].desc, &frames_[1].desc, &frames_[2].desc};
        int32_t r = kivane_Quendra_merge(&handle_, &frames_[kFrames].desc, inputs, kFrames);
        while (r == 1) r = kivane_Quendra_process(&handle_);
        return r;
    }
    int32_t status() { return kivane_Quendra_getMergeStatus(&handle_); }
    const uint8_t* output() const { return frames_[kFrames].bytes.data(); }

private:
    std::vector<uint8_t> pristine_[kFrames];
    Frame frames_[kFrames + 1];  // the inputs, then the output
    int32_t size_ = 0;
    std::vector<uint8_t> buffer_;
    kivane_QuendraHandle handle_ = nullptr;
    bool live_ = false;
};

void AlignmentStep(benchmark::State& state) {
    Burst burst(static_cast<int32_t>(state.range(0)));
    if (!burst.live()) {
        state.SkipWithError("initialisation failed");
        return;
    }
    burst.restore();
    if (burst.align() != 0 || burst.status() != 0) {
        state.SkipWithError("the burst does not align");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        burst.restore();
        state.ResumeTiming();
        if (burst.align() != 0) state.SkipWithError("alignment failed");
        benchmark::DoNotOptimize(burst.output());
    }
}

}  // namespace

BENCHMARK(AlignmentStep)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
