// Helpers of the ghost-removal kernel tests: a per-byte reference model of
// the kernels and a scene of a target, a source and a mask.
#ifndef QUENDRA_TESTS_KERNELS_GHOST_FIXTURE_H
#define QUENDRA_TESTS_KERNELS_GHOST_FIXTURE_H

#include <cstdint>
#include <vector>

#include "blend_fixture.h"
#include "kernels/ghost.h"

namespace blend_test {

// ---- Reference model ----

struct Tables {
    // Tone holds output levels from 0 to 255. Ratio is the chroma factor scaled by 32768, so 32768
    // means 1.0.
    int32_t tone[256];
    int32_t ratio[256];
    // The tables come from the kernels' own builder, so the reference model checks how they are
    // applied; their entries are checked by the GhostTables tests.
    Tables(double k, double g) { zul_plix::buildGhostTables(k, g, tone, ratio); }
};

// p / 32768 to nearest, ties to even, plus 128, clamped: by exact division.
inline int32_t referenceChroma(int32_t c, int32_t r) {
    const int64_t p = static_cast<int64_t>(c - 128) * r;
    // Division in C++ truncates toward zero, so the negative branch builds a floor. That keeps rem
    // between 0 and 32767 for either sign: p = -16384 gives q = -1 and rem = 16384, a tie that
    // moves up to the even 0.
    int64_t q = p >= 0 ? p / 32768 : -((-p + 32767) / 32768);
    const int64_t rem = p - q * 32768;
    if (rem > 16384 || (rem == 16384 && (q & 1) != 0)) ++q;
    const int64_t v = q + 128;
    return static_cast<int32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline int32_t lumaOf(const TestFrame& f, int32_t x, int32_t y) {
    if (isPacked(f.format)) {
        // Two pixels share four bytes, with luma at offsets 0 and 2 for formats 15 and 16 and at 1
        // and 3 for the others. Pixel 5 of format 19 is byte 8 + 1 + 2 = 11.
        const int32_t first = (f.format == 15 || f.format == 16) ? 0 : 1;
        return f.bytes[0][static_cast<size_t>(y) * f.pitch[0] + 4 * (x / 2) + first + 2 * (x & 1)];
    }
    return f.bytes[0][static_cast<size_t>(y) * f.pitch[0] + x];
}

// The expected planes of the target after ghost removal from `source`.
inline std::vector<std::vector<uint8_t>> referenceGhost(const TestFrame& target, const TestFrame& source,
                                                 const TestMask& mask, int32_t s, const Tables& t) {
    const int32_t w = target.width, h = target.height;
    std::vector<std::vector<uint8_t>> expect;
    for (int32_t p = 0; p < planeCount(target.format); ++p) {
        // Starting from a copy makes every skipped byte, row padding included, an expected
        // unchanged byte.
        expect.push_back(target.bytes[p]);
        for (int32_t r = 0; r < target.rows[p]; ++r)
            for (int32_t c = 0; c < target.pitch[p]; ++c) {
                // A byte is rewritten where the frame has it and the source's row holds it.
                const Owner ow = ownerOf(target.format, p, r, c, w, h);
                if (!ow.exists || c >= source.pitch[p]) continue;
                const BlockWeight bw = referenceWeight(mask, s, ow.bx, ow.by);
                if (bw.kind == 0) continue;
                int32_t mapped;
                const int32_t srcByte = source.bytes[p][static_cast<size_t>(r) * source.pitch[p] + c];
                if (ow.luma) {
                    mapped = t.tone[srcByte];
                } else {
                    // A pixel outside the frame takes the mapped luma of the block's first pixel,
                    // so on an odd last column the average is (3 x t00 + t10 + 2) / 4.
                    const bool right = ow.bx + 1 < w, below = ow.by + 1 < h;
                    const int32_t t00 = t.tone[lumaOf(source, ow.bx, ow.by)];
                    const int32_t t01 = right ? t.tone[lumaOf(source, ow.bx + 1, ow.by)] : t00;
                    const int32_t t10 = below ? t.tone[lumaOf(source, ow.bx, ow.by + 1)] : t00;
                    const int32_t t11 = right && below ? t.tone[lumaOf(source, ow.bx + 1, ow.by + 1)] : t00;
                    mapped = referenceChroma(srcByte, t.ratio[(t00 + t01 + t10 + t11 + 2) / 4]);
                }
                // Results go into the copy while source bytes are read from the untouched frames,
                // so the model also holds when source and target are the same frame.
                uint8_t& out = expect[p][static_cast<size_t>(r) * target.pitch[p] + c];
                if (bw.kind == 1) {
                    out = static_cast<uint8_t>(mapped);
                } else {
                    // A weight of 256 would be needed for a full replacement: weight 255 puts 255
                    // over 0 at (65025 + 128) / 256 = 254. Kind 1 is therefore a separate case.
                    out = static_cast<uint8_t>((bw.weight * mapped + (256 - bw.weight) * out + 128) / 256);
                }
            }
    }
    return expect;
}

inline std::vector<std::vector<uint8_t>> planesOf(const TestFrame& f) {
    std::vector<std::vector<uint8_t>> v;
    for (int32_t p = 0; p < planeCount(f.format); ++p) v.push_back(f.bytes[p]);
    return v;
}

// A target, a source and a mask of one layout with random bytes.
struct GhostScene {
    // The source gets one more unit of extra pitch than the target, so using one frame's pitch for
    // the other shows up. One generator fills target, source and mask in that order, so equal
    // arguments give equal scenes.
    GhostScene(TestEngine& eng, int32_t format, int32_t w, int32_t h, int32_t s, uint32_t seed, int32_t extraPitch = 0)
        : target(eng.heap(), format, w, h, extraPitch),
          source(eng.heap(), format, w, h, extraPitch + 1),
          mask(eng.heap(), maskSize(w, s), maskSize(h, s)),
          shrink(s) {
        Rng rng(seed);
        target.fill([&] { return rng.byte(); });
        source.fill([&] { return rng.byte(); });
        fillMask(mask, rng);
    }
    // The step keeps pointers to the images and to both arrays, so the scene has to outlive it.
    int32_t push(TestEngine& eng, TestFrame* into = nullptr) {
        TestFrame& t = into != nullptr ? *into : target;
        return zul_plix_Quendra_VM_remove_ghost(eng.get(), &t.image, &source.image, &mask.image, shrink, gains,
                                                exponents);
    }
    int32_t run(TestEngine& eng) {
        const int32_t r = push(eng);
        return r != 0 ? r : eng.run();
    }
    // Uses the bytes and gains as they are at the time of the call, so it must run before the step
    // overwrites the target.
    std::vector<std::vector<uint8_t>> expect() const {
        return referenceGhost(target, source, mask, shrink, Tables(gains[0], exponents[0]));
    }
    TestFrame target, source;
    TestMask mask;
    int32_t shrink;
    // The model uses element 0 alone. The 9.0 entries would change the output visibly if a kernel
    // read one of them.
    double gains[4] = {1.3, 9.0, 9.0, 9.0};
    double exponents[4] = {0.8, 9.0, 9.0, 9.0};
};

}  // namespace blend_test

#endif
