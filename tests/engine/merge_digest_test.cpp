// The bytes of whole merges of grainy, hand-held bursts at sizes where every
// operation works on interior blocks and vector-wide rows as well as edges
// (an odd size included), as 64-bit FNV-1a digests. The digests were taken
// from the scalar build before any operation had a vector body; they must
// stay the same for every path the processor allows (QUENDRA_SIMD), every
// thread count and on 32-bit ARM.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kivane_quendra.h"
#include "tests/support/burst.h"

namespace {

using quendra_test::Packed;
using quendra_test::Rect;
using quendra_test::Scene;
using quendra_test::Shot;

// Sensor grain: every byte of every plane moved by a hashed offset in -6..6,
// so that the noise filter and the ghost detection have something to do.
void addGrain(Packed& p, uint32_t seed) {
    for (size_t i = 0; i < p.bytes.size(); ++i) {
        uint32_t h = (static_cast<uint32_t>(i) ^ seed) * 2654435761u;
        h ^= h >> 15;
        h *= 0x2c1b3c6du;
        h ^= h >> 12;
        const int32_t v = p.bytes[i] + static_cast<int32_t>(h % 13u) - 6;
        p.bytes[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

std::vector<Packed> grainyBurst(int32_t w, int32_t h, int32_t format) {
    Scene s;
    s.shadow = {w / 16, h / 12, w * 6 / 16, h * 5 / 12};
    s.highlight = {w * 9 / 16, h / 2, w * 15 / 16, h * 11 / 12};
    s.edgeX = w / 2 + 7;
    const int32_t side = w / 10;
    std::vector<Shot> shots = {Shot{1000}, Shot{600, 5, 3}, Shot{1600, -4, 6}};
    for (size_t k = 0; k < shots.size(); ++k) {
        const int32_t x0 = w / 3 + static_cast<int32_t>(k) * side / 2, y0 = h * 2 / 3;
        shots[k].object = Rect{x0, y0, x0 + side, y0 + side};
    }
    std::vector<Packed> frames;
    for (size_t k = 0; k < shots.size(); ++k) {
        frames.push_back(quendra_test::pack(quendra_test::render(s, w, h, format, shots[k]), format));
        addGrain(frames.back(), 0x9e3779b9u * static_cast<uint32_t>(k + 1));
    }
    return frames;
}

uint64_t digestOf(const std::vector<uint8_t>& bytes) {
    uint64_t d = 14695981039346656037ull;
    for (uint8_t b : bytes) d = (d ^ b) * 1099511628211ull;
    return d;
}

// One merge through the public interface on the given thread count (0: the
// caller's thread, driven by process).
uint64_t mergeDigest(const std::vector<Packed>& burst, int32_t threads) {
    const Packed& first = burst.front();
    const char* name = quendra_test::formatName(first.format);
    const int32_t size = kivane_Quendra_getBufferSize(first.width, first.height, name);
    EXPECT_GT(size, 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(size > 0 ? size : 1));
    kivane_QuendraHandle handle = nullptr;
    EXPECT_EQ(kivane_Quendra_initialize(&handle, buffer.data(), size, threads, nullptr), 0);
    EXPECT_EQ(kivane_Quendra_setImageFormat(&handle, name), 0);
    std::vector<Packed> in = burst;
    Packed out = quendra_test::pack(quendra_test::blankLogical(first.width, first.height, first.format), first.format);
    std::vector<const kivane_ImageData*> list;
    for (const Packed& p : in) list.push_back(&p.desc);
    int32_t r = kivane_Quendra_merge(&handle, &out.desc, list.data(), static_cast<int32_t>(list.size()));
    while (r == 1) r = kivane_Quendra_process(&handle);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(kivane_Quendra_getMergeStatus(&handle), 0);
    EXPECT_EQ(kivane_Quendra_finalize(&handle), 0);
    return digestOf(out.bytes);
}

TEST(MergeDigest, GrainyHandHeldBurstsGiveTheirKnownBytesOnEveryThreadCount) {
    struct Case {
        int32_t width, height, format;
        uint64_t digest;
    } cases[] = {
        {1280, 960, 28, 3496585388468669579ull},
        {1280, 960, 15, 62316436920222238ull},
        {1001, 749, 25, 10038610599333520563ull},
        {1001, 749, 24, 18114568007375471231ull},
    };
    for (const Case& c : cases) {
        const std::vector<Packed> burst = grainyBurst(c.width, c.height, c.format);
        for (int32_t threads : {0, 4}) {
            const uint64_t d = mergeDigest(burst, threads);
            EXPECT_EQ(d, c.digest) << c.width << "x" << c.height << " layout " << c.format << ", " << threads
                                   << " threads";
        }
    }
}

}  // namespace
