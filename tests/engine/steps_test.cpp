// Test steps that exercise the step machinery: push, pop, fall-through,
// clean-up states, suspension at safe points, the restart state, and strips
// shared by the engine threads.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "engine/engine.h"
#include "engine/interface.h"
#include "engine/vm.h"
#include "engine_fixture.h"

namespace {

using namespace zul_plix;

constexpr int32_t kMemory = static_cast<int32_t>(0x80000004u);

// What a test step records, owned by the test.
struct Probe {
    int32_t suspendAtState = -1;  // the step suspends its own engine on entering this state
    int32_t suspendInPart = -1;   // a part suspends the engine while the parallel state runs
    std::vector<uint32_t> trace;  // serial states visited (thread count 0 or 1 only)
    bool tracing = false;
    int32_t childRuns = 0;
    int32_t releases = 0;         // clean-up states run
    // A part that fails on its own; with several parts it first waits until
    // another part has started, which then goes on working after the failure.
    int32_t failPart = -1;
    std::atomic<bool> otherStarted{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> released{false};
    std::atomic<bool> releasedTooEarly{false};
    uint8_t* scratch = nullptr;   // the step's own memory, released by clean-up
};

Probe* gProbe = nullptr;

enum : uint32_t {
    kAfterChild = 1,
    kSerial = 10,  // kSerial .. kSerial + kSerialCount - 1
    kSerialCount = 6,
    kFill = 30,
    kFinish = 31,
    kRelease = 40,
};

struct FillArgs {
    Probe* probe;
};

struct FillLocal {
    uint8_t* scratch;
};

struct ChildArgs {
    Probe* probe;
};

void note(Probe* p, uint32_t state) {
    if (p->tracing) p->trace.push_back(state);
}

int32_t childStep(Quendra* e, void* argp) {
    auto* args = static_cast<ChildArgs*>(argp);
    if (args == nullptr) return static_cast<int32_t>(0x80000001u);
    switch (e->top->state) {
        case kStateFirst:
        case kStateRestart:
            note(args->probe, 100);
            e->top->state = 1;
            return 0;  // one safe point inside the child
        case 1:
            note(args->probe, 101);
            ++args->probe->childRuns;
            return zul_plix_Quendra_finishStep(e);
        default:
            return 0;
    }
}

// Each part writes its rows of the output's luma plane; it takes a cursor
// from the arena as the kernels do, so an exhausted arena fails a part.
int32_t fillPart(Quendra* e, void* context, int32_t part, int32_t parts) {
    auto* probe = static_cast<Probe*>(context);
    Image* out = e->images[e->n];
    if (probe->failPart >= 0) {
        if (part == probe->failPart) {
            while (parts > 1 && !probe->otherStarted.load()) ::sched_yield();
            probe->failed = true;
            return kMemory;
        }
        probe->otherStarted = true;
        while (!probe->failed.load()) ::sched_yield();
        // Still inside the strip after the failure: the step's memory must
        // stay until this part is done.
        for (int i = 0; i < 2000; ++i) {
            if (probe->released.load()) probe->releasedTooEarly = true;
            ::sched_yield();
        }
        probe->scratch[part % 64] = static_cast<uint8_t>(part);
    }
    void* cursor = zul_plix_Heap2_malloc(&e->env->heap, 32);
    if (cursor == nullptr) return kMemory;
    if (part == probe->suspendInPart) zul_plix_Quendra_suspend(e);
    const int32_t rows = out->height;
    for (int32_t y = partBegin(part, parts, rows); y < partBegin(part + 1, parts, rows); ++y) {
        uint8_t* row = out->plane0 + static_cast<ptrdiff_t>(y) * out->pitch0;
        for (int32_t x = 0; x < out->width; ++x) row[x] = static_cast<uint8_t>(y * 3 + x);
    }
    zul_plix_Heap2_free(&e->env->heap, cursor);
    return 0;
}

int32_t fillStep(Quendra* e, void* argp) {
    auto* local = stepLocal<FillLocal>(e);
    if (local == nullptr) return kMemory;
    auto* args = static_cast<FillArgs*>(argp);
    if (args == nullptr) return static_cast<int32_t>(0x80000001u);
    Probe* p = args->probe;
    QuendraVMFrame* f = e->top;
    uint32_t state = f->state;
    if (state == kStateRestart) state = kStateFirst;
    if (static_cast<int32_t>(state) == p->suspendAtState) zul_plix_Quendra_suspend(e);
    switch (state) {
        case kStateFirst: {
            note(p, 0);
            local->scratch = static_cast<uint8_t*>(zul_plix_Heap2_malloc(&e->env->heap, 64));
            if (local->scratch == nullptr) return kMemory;
            p->scratch = local->scratch;
            f->cleanupState = kRelease;
            f->state = kAfterChild;
            ChildArgs child{p};
            return zul_plix_Quendra_pushStep(e, childStep, &child, sizeof child);
        }
        case kAfterChild:
            note(p, kAfterChild);
            f->state = kSerial;
            return 0;
        case kSerial + 0:
        case kSerial + 1:
        case kSerial + 2:
        case kSerial + 3:
        case kSerial + 4:
        case kSerial + 5:
            note(p, state);
            if (state + 1 < kSerial + kSerialCount) {
                f->state = state + 1;
                return 0;
            }
            enterParallel(e, kFill);
            [[fallthrough]];
        case kFill: {
            bool finished = false;
            int32_t r = runParallel(e, fillPart, p, &finished);
            if (!finished) return r;
            f->state = kFinish;  // a safe point before the end
            return 0;
        }
        case kFinish:
            note(p, kFinish);
            zul_plix_Heap2_free(&e->env->heap, local->scratch);
            return zul_plix_Quendra_finishStep(e);
        case kRelease:
            ++p->releases;
            p->released = true;
            zul_plix_Heap2_free(&e->env->heap, local->scratch);
            return zul_plix_Quendra_finishStep(e);
        default:
            return 0;  // unknown state: nothing happens
    }
}

int32_t pushFill(Quendra* e) {
    FillArgs args{gProbe};
    return zul_plix_Quendra_pushStep(e, fillStep, &args, sizeof args);
}

std::vector<uint8_t> expectedLuma(int32_t w, int32_t h) {
    std::vector<uint8_t> y(static_cast<size_t>(w) * h);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) y[static_cast<size_t>(r) * w + x] = static_cast<uint8_t>(r * 3 + x);
    return y;
}

bool lumaMatches(const Frame420& f) {
    auto want = expectedLuma(f.width, f.height);
    return std::memcmp(f.data.data(), want.data(), want.size()) == 0;
}

// Calls process while the merge asks for another call (r == 1); the last result.
int32_t processWhileBusy(kivane_QuendraHandle* h, int32_t r) {
    while (r == 1) r = kivane_Quendra_process(h);
    return r;
}

// Merges `in` alone into `out`, stepping with process until it stops.
int32_t mergeOne(kivane_QuendraHandle* h, Frame420& out, Frame420& in) {
    const kivane_ImageData* inputs[1] = {&in.desc};
    return processWhileBusy(h, kivane_Quendra_merge(h, &out.desc, inputs, 1));
}

// Runs a merge to its end: process for thread count 0, resume after every
// suspension. Returns the last result and counts the suspensions.
int32_t runToEnd(Merger& m, Frame420& out, Frame420& in, int32_t threads, int32_t* suspensions) {
    const kivane_ImageData* inputs[1] = {&in.desc};
    int32_t r = kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1);
    for (int guard = 0; guard < 1000; ++guard) {
        if (r == 1) {
            r = kivane_Quendra_process(&m.handle);
        } else if (r == 8) {
            ++*suspensions;
            if (threads == 0) {
                EXPECT_EQ(kivane_Quendra_process(&m.handle), 8);  // stays suspended
            }
            r = kivane_Quendra_resume(&m.handle);
        } else {
            break;
        }
    }
    return r;
}

class StepsByThreads : public ::testing::TestWithParam<int32_t> {};

TEST_P(StepsByThreads, SameBytesWithAndWithoutSuspension) {
    const int32_t threads = GetParam();
    for (int32_t suspendAt : {-1, static_cast<int32_t>(kAfterChild), static_cast<int32_t>(kSerial + 3)}) {
        Probe probe;
        probe.suspendAtState = suspendAt;
        gProbe = &probe;
        Merger m(threads, 101, 137);
        ASSERT_EQ(m.result, 0);
        m.engine()->pushTop = pushFill;
        const uint32_t before = m.context()->env.heap.bytesInUse;
        Frame420 out(101, 137, 0), in(101, 137, 9);
        int32_t suspensions = 0;
        EXPECT_EQ(runToEnd(m, out, in, threads, &suspensions), 0) << threads << " " << suspendAt;
        EXPECT_EQ(suspensions, suspendAt < 0 ? 0 : 1);
        EXPECT_TRUE(lumaMatches(out)) << threads << " " << suspendAt;
        EXPECT_TRUE(out.guardIntact());
        EXPECT_EQ(probe.childRuns, 1);
        EXPECT_EQ(probe.releases, 0);
        EXPECT_EQ(m.context()->env.heap.bytesInUse, before);
        EXPECT_EQ(m.engine()->top, nullptr);
    }
}

TEST_P(StepsByThreads, SuspensionInsideAParallelStateWaitsForTheLastPart) {
    const int32_t threads = GetParam();
    Probe probe;
    probe.suspendInPart = 0;
    gProbe = &probe;
    Merger m(threads, 128, 128);
    ASSERT_EQ(m.result, 0);
    m.engine()->pushTop = pushFill;
    Frame420 out(128, 128, 0), in(128, 128, 9);
    int32_t r = mergeOne(&m.handle, out, in);
    ASSERT_EQ(r, 8);
    // Every part was counted before the merge stopped.
    EXPECT_TRUE(lumaMatches(out));
    r = processWhileBusy(&m.handle, kivane_Quendra_resume(&m.handle));
    EXPECT_EQ(r, 0);
}

TEST_P(StepsByThreads, ExhaustionAtEveryAllocationFailsCleanlyAndTheNextMergeWorks) {
    const int32_t threads = GetParam();
    bool reachedEnd = false;
    for (uint32_t k = 1; k <= 40 && !reachedEnd; ++k) {
        Probe probe;
        gProbe = &probe;
        Merger m(threads, 128, 128);
        ASSERT_EQ(m.result, 0);
        m.engine()->pushTop = pushFill;
        Heap2& heap = m.context()->env.heap;
        const uint32_t before = heap.bytesInUse;
        Frame420 out(128, 128, 0), in(128, 128, 9);
        heap.failCountdown = k;
        int32_t r = mergeOne(&m.handle, out, in);
        if (heap.failCountdown != 0) {
            reachedEnd = true;  // the k-th allocation never came: the merge ran through
            heap.failCountdown = 0;
            EXPECT_EQ(r, 0);
        } else {
            EXPECT_LT(r, 0) << "k=" << k;
            EXPECT_NE(static_cast<uint32_t>(r) & 0x80000000u, 0u);
        }
        EXPECT_EQ(m.engine()->top, nullptr) << "k=" << k;
        EXPECT_EQ(heap.bytesInUse, before) << "k=" << k;
        EXPECT_EQ(zul_plix_Heap2_checks(&heap), 1);
        // The same handle merges cleanly afterwards.
        Frame420 out2(128, 128, 0);
        r = mergeOne(&m.handle, out2, in);
        EXPECT_EQ(r, 0) << "k=" << k;
        EXPECT_TRUE(lumaMatches(out2)) << "k=" << k;
        EXPECT_EQ(heap.bytesInUse, before);
    }
    EXPECT_TRUE(reachedEnd);
}

TEST_P(StepsByThreads, AFailingStripLetsTheOthersFinishBeforeCleanUp) {
    const int32_t threads = GetParam();
    Probe probe;
    probe.failPart = 0;
    gProbe = &probe;
    Merger m(threads, 128, 128);
    ASSERT_EQ(m.result, 0);
    m.engine()->pushTop = pushFill;
    Heap2& heap = m.context()->env.heap;
    const uint32_t before = heap.bytesInUse;
    Frame420 out(128, 128, 0), in(128, 128, 9);
    int32_t r = mergeOne(&m.handle, out, in);
    EXPECT_EQ(r, threads == 0 ? static_cast<int32_t>(0x80000000u) : kMemory);  // process reports a failure
    EXPECT_EQ(probe.releases, 1);
    EXPECT_FALSE(probe.releasedTooEarly.load());
    EXPECT_EQ(m.engine()->top, nullptr);
    EXPECT_EQ(heap.bytesInUse, before);
    EXPECT_EQ(zul_plix_Heap2_checks(&heap), 1);
    probe.failPart = -1;
    Frame420 out2(128, 128, 0);
    r = mergeOne(&m.handle, out2, in);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(lumaMatches(out2));
}

INSTANTIATE_TEST_SUITE_P(Threads, StepsByThreads, ::testing::Values(0, 1, 2, 4, 8));

TEST(Steps, StatesRunInOrderWithChildAndFallThrough) {
    Probe probe;
    probe.tracing = true;
    gProbe = &probe;
    Merger m(0, 128, 128);
    ASSERT_EQ(m.result, 0);
    m.engine()->pushTop = pushFill;
    Frame420 out(128, 128, 0), in(128, 128, 9);
    const kivane_ImageData* inputs[1] = {&in.desc};
    ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 1);
    int32_t calls = 0, r;
    while ((r = kivane_Quendra_process(&m.handle)) == 1) ++calls;
    EXPECT_EQ(r, 0);
    // 0, the child's two states, the state after it, the serial states; the
    // last serial state falls through into the single part, the next call
    // counts it, and one more call finishes.
    std::vector<uint32_t> want = {0, 100, 101, kAfterChild, 10, 11, 12, 13, 14, 15, kFinish};
    EXPECT_EQ(probe.trace, want);
    EXPECT_EQ(calls + 1, 12);
}

TEST(Steps, RestartStateActsAsTheFirstAndUnknownStatesDoNothing) {
    Probe probe;
    probe.tracing = true;
    gProbe = &probe;
    Merger m(0, 128, 128);
    ASSERT_EQ(m.result, 0);
    Quendra* e = m.engine();
    m.engine()->pushTop = [](Quendra* engine) {
        int32_t r = pushFill(engine);
        if (r == 0) engine->top->state = kStateRestart;
        return r;
    };
    Frame420 out(128, 128, 0), in(128, 128, 9);
    const kivane_ImageData* inputs[1] = {&in.desc};
    ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 1);
    EXPECT_EQ(kivane_Quendra_process(&m.handle), 1);
    ASSERT_EQ(probe.trace.size(), 1u);
    EXPECT_EQ(probe.trace[0], 0u);
    // Park the child in a state of nobody's: the runner returns 1, nothing moves.
    e->top->state = 77;
    EXPECT_EQ(kivane_Quendra_process(&m.handle), 1);
    EXPECT_EQ(probe.trace.size(), 1u);
    e->top->state = 1;
    int32_t r;
    while ((r = kivane_Quendra_process(&m.handle)) == 1) {
    }
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(lumaMatches(out));
}

TEST(Steps, AbandonedMergeRunsEachCleanUpStateOnce) {
    Probe probe;
    gProbe = &probe;
    Merger m(0, 128, 128);
    ASSERT_EQ(m.result, 0);
    m.engine()->pushTop = pushFill;
    const uint32_t before = m.context()->env.heap.bytesInUse;
    Frame420 out(128, 128, 0), in(128, 128, 9);
    const kivane_ImageData* inputs[1] = {&in.desc};
    ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(kivane_Quendra_process(&m.handle), 1);
    // A new merge discards the pending one.
    ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 1);
    EXPECT_EQ(probe.releases, 1);
    int32_t r;
    while ((r = kivane_Quendra_process(&m.handle)) == 1) {
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(m.context()->env.heap.bytesInUse, before);
    // Finalise with a merge pending releases it too.
    ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 1);
    ASSERT_EQ(kivane_Quendra_process(&m.handle), 1);
    EXPECT_EQ(kivane_Quendra_finalize(&m.handle), 0);
    EXPECT_EQ(probe.releases, 2);
}

TEST(Steps, PartsCoverTheRowsContiguously) {
    EXPECT_EQ(partBegin(0, 4, 10), 0);
    EXPECT_EQ(partBegin(1, 4, 10), 3);
    EXPECT_EQ(partBegin(2, 4, 10), 5);
    EXPECT_EQ(partBegin(3, 4, 10), 8);
    EXPECT_EQ(partBegin(4, 4, 10), 10);
    EXPECT_EQ(partBegin(0, 1, 7), 0);
    EXPECT_EQ(partBegin(1, 1, 7), 7);
}

TEST(Steps, BlendBlockSizeFollowsTheSmoothness) {
    EXPECT_EQ(zul_plix_Quendra_blendBlockSize(120, 4000, 3000), 90);
    EXPECT_EQ(zul_plix_Quendra_blendBlockSize(2000, 4000, 3000), 300);
    EXPECT_EQ(zul_plix_Quendra_blendBlockSize(0, 4000, 3000), 2);
}

}  // namespace

namespace {

struct MaskLog {
    std::mutex mutex;
    std::vector<uint32_t> masks;
};

int32_t recordMask(void* user, uint32_t mask) {
    auto* log = static_cast<MaskLog*>(user);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->masks.push_back(mask);
    return 0;
}

Probe gPinProbe;

int32_t runPinnedMerge(kivane_QuendraHandle* h) {
    Frame420 out(128, 128, 0), in(128, 128, 9);
    return mergeOne(h, out, in);
}

TEST(Steps, WorkersArePinnedByIndexAndTheCallerIsReleased) {
    for (int32_t threads : {1, 3}) {
        MaskLog log;
        kivane_SyscallCallbacks callbacks = {&log, nullptr, recordMask};
        int32_t size = kivane_Quendra_getBufferSize(128, 128, "YVU420_SEMIPLANAR");
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        kivane_QuendraHandle h = nullptr;
        ASSERT_EQ(kivane_Quendra_initialize(&h, buffer.data(), size, threads, &callbacks), 0);
        ASSERT_EQ(kivane_Quendra_setImageFormat(&h, "YVU420_SEMIPLANAR"), 0);
        auto* c = static_cast<zul_plix::QuendraContext*>(h);
        gProbe = &gPinProbe;
        c->engine.pushTop = pushFill;
        // The executor's workers are not pinned: nothing is recorded until a merge.
        log.masks.clear();
        ASSERT_EQ(runPinnedMerge(&h), 0);
        std::vector<uint32_t> first = log.masks;
        log.masks.clear();
        ASSERT_EQ(runPinnedMerge(&h), 0);
        std::vector<uint32_t> second = log.masks;
        if (threads == 1) {
            // Core 0 on the first merge, core 1 on the next; the caller's
            // thread is given every core back at the end.
            ASSERT_FALSE(first.empty());
            EXPECT_EQ(first.front(), 1u);
            EXPECT_EQ(first.back(), 0xFFFFFFFFu);
            EXPECT_EQ(second.front(), 2u);
            EXPECT_EQ(second.back(), 0xFFFFFFFFu);
        } else {
            std::set<uint32_t> a(first.begin(), first.end()), b(second.begin(), second.end());
            EXPECT_EQ(a, (std::set<uint32_t>{1u, 2u, 4u}));
            EXPECT_EQ(b, (std::set<uint32_t>{8u, 16u, 32u}));
        }
        // Index 32 and above pins nothing.
        __atomic_store_n(&c->engine.workerIndex, 32, __ATOMIC_SEQ_CST);
        log.masks.clear();
        ASSERT_EQ(runPinnedMerge(&h), 0);
        EXPECT_EQ(log.masks.front(), 0u);
        EXPECT_EQ(kivane_Quendra_finalize(&h), 0);
    }
}

TEST(Steps, FinalizeInEveryStateOfAMerge) {
    // Thread count, the state the step suspends in (-1: none), the calls of
    // process before finalise.
    struct Case {
        int32_t threads, suspendAt, processCalls, mergeResult;
    } cases[] = {
        {0, -1, 3, 1},                                     // pending, driven by process
        {0, static_cast<int32_t>(kSerial + 1), 20, 1},     // suspended, driven by process
        {2, static_cast<int32_t>(kSerial + 1), 0, 8},      // suspended on engine threads
    };
    for (const Case& k : cases) {
        Probe probe;
        probe.suspendAtState = k.suspendAt;
        gProbe = &probe;
        Merger m(k.threads, 128, 128);
        ASSERT_EQ(m.result, 0);
        m.engine()->pushTop = pushFill;
        Frame420 out(128, 128, 0), in(128, 128, 9);
        const kivane_ImageData* inputs[1] = {&in.desc};
        ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), k.mergeResult);
        int32_t last = k.mergeResult;
        for (int32_t i = 0; i < k.processCalls; ++i) last = kivane_Quendra_process(&m.handle);
        EXPECT_EQ(last, k.suspendAt < 0 ? 1 : 8) << k.threads;
        EXPECT_EQ(kivane_Quendra_finalize(&m.handle), 0) << k.threads;
        EXPECT_EQ(m.handle, nullptr);
        EXPECT_EQ(probe.releases, 1) << k.threads;
    }
}

TEST(Steps, ResumeWithoutEngineThreadsReleasesTheStack) {
    Probe probe;
    probe.suspendAtState = kSerial + 1;
    gProbe = &probe;
    Merger m(2, 128, 128);
    ASSERT_EQ(m.result, 0);
    m.engine()->pushTop = pushFill;
    Heap2& heap = m.context()->env.heap;
    const uint32_t before = heap.bytesInUse;
    Frame420 out(128, 128, 0), in(128, 128, 9);
    const kivane_ImageData* inputs[1] = {&in.desc};
    ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 8);
    heap.failCountdown = 1;  // the block of thread records
    EXPECT_EQ(kivane_Quendra_resume(&m.handle), static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(heap.failCountdown, 0u);
    EXPECT_EQ(m.engine()->top, nullptr);
    EXPECT_EQ(probe.releases, 1);
    EXPECT_EQ(heap.bytesInUse, before);
    EXPECT_EQ(kivane_Quendra_resume(&m.handle), static_cast<int32_t>(0x80000002u));
    probe.suspendAtState = -1;
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 0);
    EXPECT_TRUE(lumaMatches(out));
}

}  // namespace
