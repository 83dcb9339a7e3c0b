// The blend and ghost-removal kernels run through the engine: the same
// bytes for every thread count, with a suspension at every call and a
// resumption on the engine threads, and a failing allocation at each point.
#include <gtest/gtest.h>

#include <vector>

#include "ghost_fixture.h"

namespace {

using namespace blend_test;

// A blend of `out` from a and b, then a ghost removal of `a` from b, under
// one mask; the kernels are stacked so that the blend runs first.
struct Chain {
    Chain(TestEngine& eng, int32_t format, int32_t w, int32_t h, int32_t s, uint32_t seed, bool toned)
        : out(eng.heap(), format, w, h),
          a(eng.heap(), format, w, h, 1),
          b(eng.heap(), format, w, h),
          mask(eng.heap(), maskSize(w, s), maskSize(h, s)),
          shrink(s) {
        Rng rng(seed);
        out.fill([&] { return rng.byte(); });
        a.fill([&] { return rng.byte(); });
        b.fill([&] { return rng.byte(); });
        fillMask(mask, rng);
        for (int32_t i = 0; i < 256; ++i) {
            eng.lumaTable()[i] = static_cast<int32_t>(rng.next() % 600) - 150;
            eng.chromaTable()[i] = static_cast<int32_t>(rng.next() % 600) - 150;
        }
        eng.get()->ccFlag = toned ? 1 : 0;
        const int32_t* luma = toned ? eng.lumaTable() : nullptr;
        const int32_t* chroma = toned ? eng.chromaTable() : nullptr;
        expectOut = referenceBlend(out, a, b, mask, s, luma, chroma);
        expectA = referenceGhost(a, b, mask, s, Tables(gains[0], exponents[0]));
    }
    int32_t pushGhost(TestEngine& eng) {
        return zul_plix_Quendra_VM_remove_ghost(eng.get(), &a.image, &b.image, &mask.image, shrink, gains, exponents);
    }
    int32_t pushBlend(TestEngine& eng) {
        return zul_plix_Quendra_VM_blend(eng.get(), &out.image, &a.image, &b.image, &mask.image, shrink);
    }
    int32_t push(TestEngine& eng) {
        const int32_t r = pushGhost(eng);
        return r != 0 ? r : pushBlend(eng);
    }
    bool done() const { return planesOf(out) == expectOut && planesOf(a) == expectA; }

    TestFrame out, a, b;
    TestMask mask;
    int32_t shrink;
    double gains[4] = {0.8, 1.0, 1.0, 1.0};
    double exponents[4] = {1.25, 1.0, 1.0, 1.0};
    std::vector<std::vector<uint8_t>> expectOut, expectA;
};

class KernelRuns : public ::testing::TestWithParam<int32_t> {};

TEST_P(KernelRuns, EveryThreadCountWritesTheReferenceBytes) {
    const int32_t format = GetParam();
    for (int32_t toned = 0; toned < 2; ++toned)
        for (int32_t threads : {0, 1, 2, 4, 8}) {
            TestEngine eng(threads);
            Chain ch(eng, format, 101, 77, 4, 5 + toned, toned != 0);
            ASSERT_EQ(ch.push(eng), 0);
            ASSERT_EQ(eng.run(), 0) << threads;
            EXPECT_EQ(eng.get()->top, nullptr);
            EXPECT_EQ(eng.get()->safePoint, 1);
            EXPECT_TRUE(ch.done()) << "format " << format << " threads " << threads << " toned " << toned;
        }
}

// One caller steps a four-thread engine k times, asks for a suspension,
// steps once more and resumes on the engine threads.
TEST_P(KernelRuns, SuspensionAtEveryCallThenResumptionOnThreads) {
    const int32_t format = GetParam();
    bool reachedEnd = false;
    for (int32_t k = 0; k < 16 && !reachedEnd; ++k) {
        TestEngine eng(4);
        Chain ch(eng, format, 61, 47, 4, 9, k % 2 != 0);
        ASSERT_EQ(ch.push(eng), 0);
        int32_t r = 1;
        for (int32_t i = 0; i < k && r == 1; ++i) r = zul_plix_Quendra_runStep(eng.get());
        reachedEnd = r == 0;
        ASSERT_EQ(zul_plix_Quendra_suspend(eng.get()), 0);
        // Between two strips of a kernel the request waits for the next safe point.
        const bool safe = eng.get()->top != nullptr && eng.get()->safePoint != 0;
        r = zul_plix_Quendra_runStep(eng.get());
        if (safe) EXPECT_EQ(r, 8) << "k=" << k;
        EXPECT_GE(r, 0);
        EXPECT_EQ(zul_plix_Quendra_resume(eng.get()), 0) << "k=" << k;
        EXPECT_EQ(eng.get()->top, nullptr);
        EXPECT_TRUE(ch.done()) << "format " << format << " k=" << k;
    }
    EXPECT_TRUE(reachedEnd);
}

// Each allocation of a kernel in turn fails: the run reports it, holds
// nothing, and the next run on the same engine writes the reference bytes.
TEST_P(KernelRuns, ExhaustionAtEachAllocationFailsCleanly) {
    const int32_t format = GetParam();
    for (int32_t ghost = 0; ghost < 2; ++ghost)
        for (int32_t threads : {0, 2}) {
            bool reachedEnd = false;
            for (uint32_t k = 1; k <= 16 && !reachedEnd; ++k) {
                TestEngine eng(threads);
                Chain ch(eng, format, 40, 36, 4, k, false);
                const auto startA = planesOf(ch.a);
                const uint32_t before = eng.heap()->bytesInUse;
                eng.heap()->failCountdown = k;
                int32_t r = ghost != 0 ? ch.pushGhost(eng) : ch.pushBlend(eng);
                if (r == 0) r = eng.run();
                if (eng.heap()->failCountdown != 0) {
                    reachedEnd = true;
                    eng.heap()->failCountdown = 0;
                    EXPECT_EQ(r, 0);
                } else {
                    EXPECT_EQ(r, kMemory) << "k=" << k << " threads " << threads << " ghost " << ghost;
                }
                EXPECT_EQ(eng.get()->top, nullptr);
                EXPECT_EQ(eng.heap()->bytesInUse, before) << "k=" << k;
                EXPECT_EQ(zul_plix_Heap2_checks(eng.heap()), 1);
                for (int32_t p = 0; p < planeCount(format); ++p) ch.a.bytes[p] = startA[static_cast<size_t>(p)];
                r = ghost != 0 ? ch.pushGhost(eng) : ch.pushBlend(eng);
                ASSERT_EQ(r, 0);
                ASSERT_EQ(eng.run(), 0);
                if (ghost != 0) {
                    EXPECT_TRUE(planesOf(ch.a) == ch.expectA) << "k=" << k;
                } else {
                    EXPECT_TRUE(planesOf(ch.out) == ch.expectOut) << "k=" << k;
                }
            }
            EXPECT_TRUE(reachedEnd);
        }
}

INSTANTIATE_TEST_SUITE_P(Layouts, KernelRuns, ::testing::ValuesIn(kLayouts));

}  // namespace
