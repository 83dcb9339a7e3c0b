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
        if (safe) {
            EXPECT_EQ(r, 8) << "k=" << k;
        }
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

// ---- One logical frame in every layout ----

// The samples every layout of a family keeps of the blend's output and of
// the ghost-removal target.
std::vector<uint8_t> commonSamples(Chain& ch, const LogicalFrame& l) {
    std::vector<uint8_t> v = unpackCommon(ch.out, l);
    const std::vector<uint8_t> a = unpackCommon(ch.a, l);
    v.insert(v.end(), a.begin(), a.end());
    return v;
}

// One logical pair of frames packed into every layout of its family gives
// the same samples after the blend and after the ghost removal (at odd
// widths, the samples every layout stores).
TEST(KernelLayouts, OneFrameGivesTheSameSamplesInEveryLayoutOfItsFamily) {
    const std::vector<int32_t> families[2] = {{28, 26, 25}, {27, 24, 15, 16, 19, 20}};
    for (int32_t fam = 0; fam < 2; ++fam)
        for (int32_t w : {40, 41})
            for (int32_t h : {30, 31})
                for (int32_t s : {4, 6})
                    for (int32_t toned = 0; toned < 2; ++toned) {
                        Rng rng(static_cast<uint32_t>(w * 1000 + h * 10 + s + toned));
                        LogicalFrame la(w, h, fam == 0, rng), lb(w, h, fam == 0, rng);
                        std::vector<uint8_t> maskBytes;
                        std::vector<int32_t> tables(512);
                        for (auto& t : tables) t = static_cast<int32_t>(rng.next() % 700) - 200;
                        std::vector<uint8_t> first;
                        for (int32_t format : families[fam]) {
                            TestEngine eng(2);
                            Chain ch(eng, format, w, h, s, 1, toned != 0);
                            if (maskBytes.empty()) {
                                fillMask(ch.mask, rng);
                                maskBytes = ch.mask.bytes;
                            }
                            pack(ch.a, la);
                            pack(ch.b, lb);
                            ch.mask.bytes = maskBytes;
                            for (int32_t i = 0; i < 512; ++i) eng.get()->ccTables[i] = tables[static_cast<size_t>(i)];
                            ASSERT_EQ(ch.push(eng), 0);
                            ASSERT_EQ(eng.run(), 0);
                            const auto got = commonSamples(ch, la);
                            if (first.empty()) {
                                first = got;
                            } else {
                                EXPECT_TRUE(got == first) << "format " << format << " against " << families[fam][0]
                                                          << " at " << w << "x" << h << " s=" << s << " toned " << toned;
                            }
                        }
                    }
}

// Byte for byte: the layouts that differ only in the order of U and V.
TEST(KernelLayouts, SwappedChromaOrdersWriteTheSameBytes) {
    const int32_t pairs[][2] = {{26, 28}, {24, 27}, {15, 16}, {19, 20}};
    for (const auto& p : pairs)
        for (int32_t w : {44, 45})
            for (int32_t toned = 0; toned < 2; ++toned) {
                std::vector<std::vector<uint8_t>> outs[2], targets[2];
                for (int32_t i = 0; i < 2; ++i) {
                    TestEngine eng(0);
                    Chain ch(eng, p[i], w, 33, 6, 21, toned != 0);
                    ASSERT_EQ(ch.push(eng), 0);
                    ASSERT_EQ(eng.run(), 0);
                    outs[i] = planesOf(ch.out);
                    targets[i] = planesOf(ch.a);
                }
                EXPECT_TRUE(outs[0] == outs[1]) << p[0] << " and " << p[1] << " w=" << w;
                EXPECT_TRUE(targets[0] == targets[1]) << p[0] << " and " << p[1] << " w=" << w;
            }
}

// ---- The same bytes on every architecture ----

uint32_t fnv(const std::vector<std::vector<uint8_t>>& planes, uint32_t h) {
    for (const auto& p : planes)
        for (uint8_t b : p) h = (h ^ b) * 16777619u;
    return h;
}

// Fixed frames, mask, gain and exponent give fixed bytes; the tone table's
// exponentials enter through the ghost removal.
TEST(KernelLayouts, KnownBytesForFixedFrames) {
    const uint32_t expected[9][2] = {
        {0x6954a149u, 0x4219c1b5u}, {0x6954a149u, 0x4219c1b5u}, {0x6504eed3u, 0xcb7a6c8du},
        {0x6504eed3u, 0xcb7a6c8du}, {0xb54f693eu, 0xfbfe2fa1u}, {0xba6a6d9au, 0x86b77ed4u},
        {0xefa8982eu, 0xb38cb7c3u}, {0xb54f693eu, 0xfbfe2fa1u}, {0xefa8982eu, 0xb38cb7c3u},
    };
    for (size_t f = 0; f < 9; ++f)
        for (int32_t toned = 0; toned < 2; ++toned) {
            TestEngine eng(2);
            Chain ch(eng, kLayouts[f], 101, 77, 6, 31, toned != 0);
            ch.gains[0] = 0.73;
            ch.exponents[0] = 1.37;
            ASSERT_EQ(ch.push(eng), 0);
            ASSERT_EQ(eng.run(), 0);
            const uint32_t h = fnv(planesOf(ch.a), fnv(planesOf(ch.out), 2166136261u));
            EXPECT_EQ(h, expected[f][toned]) << kLayouts[f] << " toned " << toned << " 0x" << std::hex << h;
        }
}

}  // namespace
