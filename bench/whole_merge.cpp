// A whole merge of three 4000 x 3000 YVU 4:2:0 semi-planar frames of a
// hand-held burst (alignment, noise filter, ghost removal and blends, default
// parameters) through the public interface: on 0 engine threads (the caller
// drives every step through process) and on 1, 2, 4 and 8; and the same
// merges with the time of each part of them: ordering, alignment, noise
// filter, ghost removal and the two-frame merges (each with the steps it
// pushes), read off the top-level step as the engine threads pass through it.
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
    // pinned: with the library's own system callbacks, through which every
    // engine thread pins itself to the core of its index before each step.
    explicit Merger(int32_t threads, bool pinned = false) {
        size = kivane_Quendra_getBufferSize(kW, kH, "YVU420_SEMIPLANAR");
        buffer.assign(static_cast<size_t>(size), 0);
        const kivane_SyscallCallbacks callbacks{nullptr, kivane_getNumberOfProcessors, kivane_setThreadAffinityMask};
        ok = kivane_Quendra_initialize(&handle, buffer.data(), size, threads, pinned ? &callbacks : nullptr) == 0 &&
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
    // One whole merge; true when it completed.
    bool run() {
        refill();
        int32_t r = start();
        while (r == 1) r = kivane_Quendra_process(&handle);
        return r == 0 && kivane_Quendra_getMergeStatus(&handle) == 0;
    }
    zul_plix::Quendra* engine() { return &static_cast<zul_plix::QuendraContext*>(handle)->engine; }

    int32_t size = 0;
    std::vector<uint8_t> buffer;
    kivane_QuendraHandle handle = nullptr;
    bool ok = false;
    std::vector<quendra_test::Packed> in;
    quendra_test::Packed out;
};

void wholeMerge(benchmark::State& state, bool pinned) {
    Merger m(static_cast<int32_t>(state.range(0)), pinned);
    if (!m.ok) {
        state.SkipWithError("initialise failed");
        return;
    }
    // A first merge outside the timing touches the work buffer's pages.
    if (!m.run()) {
        state.SkipWithError("the merge did not complete");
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
void BM_WholeMerge(benchmark::State& state) { wholeMerge(state, false); }
// The same with the engine threads pinned as the camera host's entry has them.
void BM_WholeMergePinned(benchmark::State& state) { wholeMerge(state, true); }
BENCHMARK(BM_WholeMerge)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WholeMergePinned)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The parts of a merge, timed on its top-level step: the bench wraps that
// step's function, so that every call of it (one engine thread at a time,
// under the engine lock) notes the time. A call is charged to the part its
// entry state begins (ordering, the noise filter after the alignment, the
// rest); the time from a call that leaves a step pushed above it to the next
// call is charged to that step (alignment, ghost removal, two-frame merge).
enum Part { kOrder, kAlign, kDenoise, kGhost, kMerge2, kOther, kParts };
const char* const kPartNames[kParts] = {"order_ms", "align_ms", "denoise_ms", "ghost_ms", "merge2_ms", "other_ms"};

// States of the top-level step at which its calls begin.
constexpr uint32_t kStateOrdering = 0, kStateAfterAlign = 110;

struct PartClock {
    zul_plix_Quendra_StepFunc step = nullptr;  // the wrapped top-level step
    double seconds[kParts] = {};
    Part pushed = kOther;  // the step above the top-level one since its last call
    std::chrono::steady_clock::time_point left;
    bool waiting = false;
};
PartClock clock_;  // one merge at a time

Part pushedPart(const zul_plix::Quendra* e, const zul_plix::QuendraVMFrame* own) {
    const zul_plix::QuendraVMFrame* f = e->top;
    if (f == nullptr || f == own) return kOther;
    while (f->below != nullptr && f->below != own) f = f->below;
    if (f->step == zul_plix_Quendrama2_alignImages_run) return kAlign;
    if (f->step == zul_plix_Quendra_removeGhostStep) return kGhost;
    if (f->step == zul_plix_Quendra_merge2_run) return kMerge2;
    return kOther;
}

int32_t timedTopStep(zul_plix::Quendra* e, void* args) {
    const auto entered = std::chrono::steady_clock::now();
    zul_plix::QuendraVMFrame* own = e->top;
    if (clock_.waiting) clock_.seconds[clock_.pushed] += std::chrono::duration<double>(entered - clock_.left).count();
    const uint32_t state = own->state;
    const Part part = state == kStateOrdering ? kOrder : state == kStateAfterAlign ? kDenoise : kOther;
    const int32_t r = clock_.step(e, args);
    const auto left = std::chrono::steady_clock::now();
    clock_.seconds[part] += std::chrono::duration<double>(left - entered).count();
    // The frame is gone once the step has finished.
    clock_.waiting = r == 0 && e->top != nullptr && e->top != own;
    if (clock_.waiting) {
        clock_.pushed = pushedPart(e, own);
        clock_.left = left;
    }
    return r;
}

int32_t pushTimedTop(zul_plix::Quendra* e) {
    const int32_t r = zul_plix_Quendrama2_VM_merge(e);
    if (r != 0) return r;
    clock_.step = e->top->step;
    clock_.waiting = false;
    e->top->step = timedTopStep;
    return 0;
}

void BM_WholeMergeBySteps(benchmark::State& state) {
    Merger m(static_cast<int32_t>(state.range(0)));
    if (!m.ok) {
        state.SkipWithError("initialise failed");
        return;
    }
    if (!m.run()) {
        state.SkipWithError("the merge did not complete");
        return;
    }
    m.engine()->pushTop = pushTimedTop;
    clock_ = PartClock{};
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
    for (int32_t p = 0; p < kParts; ++p)
        state.counters[kPartNames[p]] = clock_.seconds[p] * 1000.0 / static_cast<double>(state.iterations());
    state.counters["buffer_MiB"] = m.size / 1048576.0;
}
BENCHMARK(BM_WholeMergeBySteps)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
