// One call of the noise filter on a noisy frame of a few levels (so that the
// tolerance tests both accept and refuse), with the frame and residual bytes
// it leaves.
#ifndef QUENDRA_TESTS_DENOISE_NOISY_RUN_H
#define QUENDRA_TESTS_DENOISE_NOISY_RUN_H

#include <cstdint>
#include <vector>

#include "denoise/denoise.h"
#include "denoise/pipeline.h"
#include "frame.h"
#include "support/test_arena.h"

struct NoisyPasses {
    int32_t spike, level, chroma;
};

struct NoisyOutput {
    int32_t result;
    std::vector<uint8_t> frame, residuals;
};

// With stallAfter >= 0 the wavefront is told of a stall after that many
// claimed rows.
inline NoisyOutput runNoisy(int32_t w, int32_t h, int32_t format, const NoisyPasses& p, uint32_t seed,
                            zul_plix::ParallelExecutor* pe, int32_t stallAfter = -1) {
    TestFrame f(w, h, format, 3), r(w, h, format, 2);
    for (TestPlane& plane : f.plane)
        for (int32_t y = 0; y < plane.rows; ++y)
            for (int32_t b = 0; b < plane.rowBytes; ++b) {
                seed = seed * 1103515245u + 12345u;
                plane.at(y, b) = static_cast<uint8_t>(((b / 29 + y / 11) & 3) * 50 + 30 + ((seed >> 16) & 15));
            }
    TestArena arena(1 << 21);
    zul_plix::DeNoise dn;
    zul_plix_construct_DeNoise(&dn, arena.heap());
    dn.removeSpike = p.spike;
    dn.lumaLevel = p.level;
    dn.chromaPasses = p.chroma;
    dn.scratchImage = &r.img;
    dn.executor = pe;
    const int32_t result = stallAfter < 0
                               ? zul_plix_DeNoise_reduceNoise(&dn, &f.img, &f.img)
                               : zul_plix::denoise::reduceNoiseStallingAfter(&dn, &f.img, &f.img, stallAfter);
    zul_plix_destruct_DeNoise(&dn);
    return NoisyOutput{result, f.bytes(), r.bytes()};
}

#endif
