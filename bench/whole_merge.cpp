// A whole merge of three 4000 x 3000 YVU 4:2:0 semi-planar frames of a
// hand-held burst (alignment, noise filter, ghost removal and blends, default
// parameters) through the public interface, on 1, 2, 4 and 8 engine threads;
// and the same merge driven step by step on the caller's thread with the time
// of each part of it: ordering, alignment, noise filter, ghost removal and the
// two-frame merges (each with the steps it pushes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/align_step.h"
#include "engine/engine.h"
#include "engine/ghost_step.h"
#include "engine/interface.h"
#include "engine/merge2.h"
#include "engine/merge_step.h"
#include "kivane_quendra.h"
#include "tests/support/burst.h"

namespace {

constexpr int32_t kW = 4000, kH = 3000, kFormat = 28;

struct Burst {
    std::vector<quendra_test::Packed> frames;
    Burst() {
        quendra_test::Scene s;
        s.shadow = {kW / 16, kH / 12, kW * 6 / 16, kH * 5 / 12};
        s.highlight = {kW * 9 / 16, kH / 2, kW * 15 / 16, kH * 11 / 12};
        for (const quendra_test::Shot& shot :
             {quendra_test::Shot{1000}, quendra_test::Shot{600, 5, 3}, quendra_test::Shot{1600, -4, 6}})
            frames.push_back(quendra_test::pack(quendra_test::render(s, kW, kH, kFormat, shot), kFormat));
    }
};

const Burst& burst() {
    static const Burst b;
    return b;
}

// A handle over its own work buffer, for one thread count.
struct Merger {
    explicit Merger(int32_t threads) {
        size = kivane_Quendra_getBufferSize(kW, kH, "YVU420_SEMIPLANAR");
        buffer.assign(static_cast<size_t>(size), 0);
        ok = kivane_Quendra_initialize(&handle, buffer.data(), size, threads, nullptr) == 0 &&
             kivane_Quendra_setImageFormat(&handle, "YVU420_SEMIPLANAR") == 0;
        in = burst().frames;
        out = quendra_test::pack(quendra_test::blankLogical(kW, kH, kFormat), kFormat);
    }
    ~Merger() {
        if (handle != nullptr) kivane_Quendra_finalize(&handle);
    }
    // The inputs are the merge's work space: each run starts from the burst.
    void refill() {
        for (size_t i = 0; i < in.size(); ++i)
            std::memcpy(in[i].bytes.data(), burst().frames[i].bytes.data(), in[i].bytes.size());
    }
    int32_t start() {
        const kivane_ImageData* list[3] = {&in[0].desc, &in[1].desc, &in[2].desc};
        return kivane_Quendra_merge(&handle, &out.desc, list, 3);
    }
    zul_plix::Quendra* engine() { return &static_cast<zul_plix::QuendraContext*>(handle)->engine; }

    int32_t size = 0;
    std::vector<uint8_t> buffer;
    kivane_QuendraHandle handle = nullptr;
    bool ok = false;
    std::vector<quendra_test::Packed> in;
    quendra_test::Packed out;
};

void BM_WholeMerge(benchmark::State& state) {
    Merger m(static_cast<int32_t>(state.range(0)));
    if (!m.ok) {
        state.SkipWithError("initialise failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        m.refill();
        state.ResumeTiming();
        int32_t r = m.start();
        while (r == 1) r = kivane_Quendra_process(&m.handle);
        if (r != 0 || kivane_Quendra_getMergeStatus(&m.handle) != 0) {
            state.SkipWithError("the merge did not complete");
            return;
        }
    }
    state.counters["buffer_MiB"] = m.size / 1048576.0;
    state.counters["peak_arena_MiB"] = m.engine()->env->heap.peakBytesInUse / 1048576.0;
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_WholeMerge)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The part of the merge the next call of process works on: the step just
// above the top-level step (with whatever it pushed), or the top-level step's
// own state.
enum Part { kOrder, kAlign, kDenoise, kGhost, kMerge2, kOther, kParts };
const char* const kPartNames[kParts] = {"order_ms", "align_ms", "denoise_ms", "ghost_ms", "merge2_ms", "other_ms"};

Part currentPart(const zul_plix::Quendra* e) {
    const zul_plix::QuendraVMFrame* f = e->top;
    if (f == nullptr) return kOther;
    while (f->below != nullptr && f->below->below != nullptr) f = f->below;
    if (f->below == nullptr) {  // the top-level step alone
        if (f->state == 0) return kOrder;
        if (f->state == 110) return kDenoise;  // then 113, which filters, and the push of 120
        return kOther;
    }
    if (f->step == zul_plix_Quendrama2_alignImages_run) return kAlign;
    if (f->step == zul_plix_Quendra_removeGhostStep) return kGhost;
    if (f->step == zul_plix_Quendra_merge2_run) return kMerge2;
    return kOther;
}

void BM_WholeMergeBySteps(benchmark::State& state) {
    Merger m(0);
    if (!m.ok) {
        state.SkipWithError("initialise failed");
        return;
    }
    double seconds[kParts] = {};
    for (auto _ : state) {
        state.PauseTiming();
        m.refill();
        state.ResumeTiming();
        int32_t r = m.start();
        while (r == 1) {
            const Part p = currentPart(m.engine());
            const auto t0 = std::chrono::steady_clock::now();
            r = kivane_Quendra_process(&m.handle);
            seconds[p] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        if (r != 0 || kivane_Quendra_getMergeStatus(&m.handle) != 0) {
            state.SkipWithError("the merge did not complete");
            return;
        }
    }
    for (int32_t p = 0; p < kParts; ++p)
        state.counters[kPartNames[p]] = seconds[p] * 1000.0 / static_cast<double>(state.iterations());
    state.counters["buffer_MiB"] = m.size / 1048576.0;
}
BENCHMARK(BM_WholeMergeBySteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
