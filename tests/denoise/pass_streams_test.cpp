// The interior passes at once on three threads or more, each half of each
// pass on a thread of its own, a few rows behind the pass before: the bytes
// are those of the filter without an executor for every set of passes (two
// to six of them, luma passes alone, chroma passes alone), for the claim
// orders that fewer and more threads take, on every layout family.
#include <gtest/gtest.h>

#include <vector>

#include "executor.h"
#include "noisy_run.h"

using namespace zul_plix;

namespace {

using Passes = NoisyPasses;
using Output = NoisyOutput;

Output run(int32_t w, int32_t h, int32_t format, const Passes& p, uint32_t seed, ParallelExecutor* pe) {
    return runNoisy(w, h, format, p, seed, pe);
}

TEST(DeNoisePassStreams, EverySetOfPassesGivesTheBytesOfOneThread) {
    // 3 threads take the passes in order for more than four passes, 4 threads
    // for more than five; 6 and 12 threads always start the first halves first.
    Executor e3(2), e4(3), e6(5), e12(11);
    const Passes sets[] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {0, 0, 3}, {0, 2, 1},
                           {1, 1, 1}, {0, 3, 2}, {1, 4, 3}, {1, 2, 3}};
    uint32_t seed = 5;
    for (int32_t format : {15, 24, 26, 28})
        for (const Passes& p : sets) {
            ++seed;
            const Output ref = run(203, 131, format, p, seed, nullptr);
            ASSERT_EQ(ref.result, 0) << format;
            for (ParallelExecutor* pe : {&e3.pe, &e4.pe, &e6.pe, &e12.pe}) {
                const Output got = run(203, 131, format, p, seed, pe);
                ASSERT_EQ(got.result, 0) << format;
                EXPECT_EQ(got.frame, ref.frame) << format << " spike " << p.spike << " level " << p.level
                                                << " chroma " << p.chroma << " threads "
                                                << zul_plix_ParallelExecutor_getNumberOfWorkers(pe);
                EXPECT_EQ(got.residuals, ref.residuals) << format << " level " << p.level << " chroma " << p.chroma;
            }
        }
}

TEST(DeNoisePassStreams, TallFramesWithTheSeamFarFromTheEnds) {
    // Many rows per half: the later passes trail the earlier ones for most
    // of the frame, and the seam copies are taken mid-walk.
    Executor e4(3), e6(5);
    uint32_t seed = 71;
    for (int32_t format : {24, 28}) {
        ++seed;
        const Output ref = run(96, 611, format, {1, 1, 2}, seed, nullptr);
        ASSERT_EQ(ref.result, 0);
        for (ParallelExecutor* pe : {&e4.pe, &e6.pe}) {
            const Output got = run(96, 611, format, {1, 1, 2}, seed, pe);
            ASSERT_EQ(got.result, 0);
            EXPECT_EQ(got.frame, ref.frame) << format;
            EXPECT_EQ(got.residuals, ref.residuals) << format;
        }
    }
}

}  // namespace
