// Thread counts of the interior passes: from three threads up the passes run
// at once, a thread for each half of each pass (the wavefront of rows stays
// for frames whose seam copies find no room, and is reached here through its
// stall hook, on rows wider than several publication steps). The bytes are those of the filter without an executor, frame and
// residuals, for every layout; also for every thread count on narrow and
// short frames, and when the wavefront falls back to the two halves in the
// middle of a pass (as after a long wait).
#include <gtest/gtest.h>

#include <vector>

#include "executor.h"
#include "noisy_run.h"

using namespace zul_plix;

namespace {

using Output = NoisyOutput;

Output run(int32_t w, int32_t h, int32_t format, int32_t level, int32_t chroma, uint32_t seed, ParallelExecutor* pe,
           int32_t stallAfter = -1) {
    return runNoisy(w, h, format, {1, level, chroma}, seed, pe, stallAfter);
}

TEST(DeNoiseWaveThreads, ManyThreadsGiveTheBytesOfOne) {
    Executor e4(3), e6(5);
    const int32_t levels[][2] = {{1, 1}, {3, 2}};
    uint32_t seed = 77;
    for (int32_t format : {15, 20, 24, 25, 26, 28})
        for (const auto& l : levels) {
            ++seed;
            const Output ref = run(1301, 97, format, l[0], l[1], seed, nullptr);
            ASSERT_EQ(ref.result, 0) << format;
            for (ParallelExecutor* pe : {&e4.pe, &e6.pe}) {
                const Output got = run(1301, 97, format, l[0], l[1], seed, pe);
                ASSERT_EQ(got.result, 0) << format;
                EXPECT_EQ(got.frame, ref.frame) << format << " level " << l[0] << " threads "
                                                << zul_plix_ParallelExecutor_getNumberOfWorkers(pe);
                EXPECT_EQ(got.residuals, ref.residuals) << format << " level " << l[0];
            }
        }
}

// Every thread count on frames down to the smallest the filter takes (twice
// the margin), odd and even sizes.
TEST(DeNoiseWaveThreads, EveryThreadCountOnNarrowFrames) {
    Executor e2(1), e3(2), e4(3), e6(5), e8(7);
    const int32_t sizes[][2] = {{40, 40}, {41, 57}, {97, 43}, {130, 64}, {263, 51}};
    const int32_t levels[][2] = {{2, 1}, {4, 3}};
    uint32_t seed = 301;
    for (int32_t format : {15, 20, 24, 25, 26, 28})
        for (const auto& sz : sizes)
            for (const auto& l : levels) {
                ++seed;
                const Output ref = run(sz[0], sz[1], format, l[0], l[1], seed, nullptr);
                ASSERT_EQ(ref.result, 0) << format << " " << sz[0] << "x" << sz[1];
                for (ParallelExecutor* pe : {&e2.pe, &e3.pe, &e4.pe, &e6.pe, &e8.pe}) {
                    const Output got = run(sz[0], sz[1], format, l[0], l[1], seed, pe);
                    ASSERT_EQ(got.result, 0) << format;
                    EXPECT_EQ(got.frame, ref.frame) << format << " " << sz[0] << "x" << sz[1] << " level " << l[0]
                                                    << " threads " << zul_plix_ParallelExecutor_getNumberOfWorkers(pe);
                    EXPECT_EQ(got.residuals, ref.residuals) << format << " " << sz[0] << "x" << sz[1];
                }
            }
}

// The wavefront handing the rest of a pass to the two halves after some rows
// (none, a few, most of the first pass): the rows already claimed finish on
// their threads, the owners of the halves wait for them, and the later
// passes take the halves.
TEST(DeNoiseWaveThreads, FallingBackToTheHalvesMidPassGivesTheBytesOfOne) {
    Executor e4(3), e6(5);
    uint32_t seed = 901;
    for (int32_t format : {15, 24, 25, 28}) {
        ++seed;
        const Output ref = run(517, 83, format, 3, 2, seed, nullptr);
        ASSERT_EQ(ref.result, 0) << format;
        for (int32_t after : {0, 1, 7, 40, 70})
            for (ParallelExecutor* pe : {&e4.pe, &e6.pe}) {
                const Output got = run(517, 83, format, 3, 2, seed, pe, after);
                ASSERT_EQ(got.result, 0) << format;
                EXPECT_EQ(got.frame, ref.frame) << format << " after " << after << " threads "
                                                << zul_plix_ParallelExecutor_getNumberOfWorkers(pe);
                EXPECT_EQ(got.residuals, ref.residuals) << format << " after " << after;
            }
    }
}

}  // namespace
