// Odd and large thread counts on the wavefront of the interior passes: with
// three or six threads the rows of a half go to a different thread at almost
// every row, and rows wider than several publication steps let a row start
// long before the row above is done. The bytes are those of the filter
// without an executor, frame and residuals, for every layout.
#include <gtest/gtest.h>

#include <vector>

#include "denoise/denoise.h"
#include "executor.h"
#include "frame.h"
#include "support/test_arena.h"

using namespace zul_plix;

namespace {

struct Output {
    int32_t result;
    std::vector<uint8_t> frame, residuals;
};

// Noisy bytes on a few levels, so that the tolerance tests both accept and
// refuse.
Output run(int32_t w, int32_t h, int32_t format, int32_t level, int32_t chroma, uint32_t seed, ParallelExecutor* pe) {
    TestFrame f(w, h, format, 3), r(w, h, format, 2);
    for (TestPlane& p : f.plane)
        for (int32_t y = 0; y < p.rows; ++y)
            for (int32_t b = 0; b < p.rowBytes; ++b) {
                seed = seed * 1103515245u + 12345u;
                p.at(y, b) = static_cast<uint8_t>(((b / 29 + y / 11) & 3) * 50 + 30 + ((seed >> 16) & 15));
            }
    TestArena arena(1 << 21);
    DeNoise dn;
    zul_plix_construct_DeNoise(&dn, arena.heap());
    dn.removeSpike = 1;
    dn.lumaLevel = level;
    dn.chromaPasses = chroma;
    dn.scratchImage = &r.img;
    dn.executor = pe;
    const int32_t result = zul_plix_DeNoise_reduceNoise(&dn, &f.img, &f.img);
    zul_plix_destruct_DeNoise(&dn);
    return Output{result, f.bytes(), r.bytes()};
}

TEST(DeNoiseWaveThreads, OddAndManyThreadsGiveTheBytesOfOne) {
    Executor e3(2), e6(5);
    const int32_t levels[][2] = {{1, 1}, {3, 2}};
    uint32_t seed = 77;
    for (int32_t format : {15, 20, 24, 25, 26, 28})
        for (const auto& l : levels) {
            ++seed;
            const Output ref = run(1301, 97, format, l[0], l[1], seed, nullptr);
            ASSERT_EQ(ref.result, 0) << format;
            for (ParallelExecutor* pe : {&e3.pe, &e6.pe}) {
                const Output got = run(1301, 97, format, l[0], l[1], seed, pe);
                ASSERT_EQ(got.result, 0) << format;
                EXPECT_EQ(got.frame, ref.frame) << format << " level " << l[0] << " threads "
                                                << zul_plix_ParallelExecutor_getNumberOfWorkers(pe);
                EXPECT_EQ(got.residuals, ref.residuals) << format << " level " << l[0];
            }
        }
}

}  // namespace
