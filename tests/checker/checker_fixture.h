// Shared pieces of the checker tests: an arena of the checker's instance over
// a buffer owned by the fixture, frames of the checker's formats built from a
// luma pattern, and a closed-form model of the four exposure levels.
#ifndef QUENDRA_TESTS_CHECKER_CHECKER_FIXTURE_H
#define QUENDRA_TESTS_CHECKER_CHECKER_FIXTURE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/environment.h"
#include "core/heap2.h"
#include "kivane_imagedata.h"

#if !ZUL_PLIX_IS_CHECKER
#error "the checker tests build against the checker's instance"
#endif

namespace checker_test {

namespace ck = zul_plix_ck_quendra;

struct CkArena {
    explicit CkArena(size_t bytes) : buffer(bytes) {
        zul_plix_ck_quendra_construct_Environment(&env, buffer.data(), static_cast<int32_t>(bytes));
    }
    CkArena(const CkArena&) = delete;
    CkArena& operator=(const CkArena&) = delete;
    bool allReturned() {
        return env.heap.bytesInUse == 0 && env.heap.numBlocks == 1 &&
               zul_plix_ck_quendra_Heap2_checks(&env.heap) == 1 && zul_plix_ck_quendra_destruct_Environment(&env) == 0;
    }
    std::vector<uint8_t> buffer;
    ck::Environment env{};
};

using LumaFn = std::function<uint8_t(int32_t x, int32_t y)>;

// A frame of one of the checker's formats, laid out as the image model lays
// it out without pitches; luma from the pattern, chroma bytes 0x80 except
// where a distinct value helps to show they are not read.
struct Frame {
    Frame(int32_t w, int32_t h, int32_t format, const LumaFn& luma);
    kivane_ImageData data() const;
    int32_t width;
    int32_t height;
    int32_t format;
    std::vector<uint8_t> plane0;
    std::vector<uint8_t> plane1;
    std::vector<uint8_t> plane2;
};

// The levels L0..L3 of a shrunk luma image by direct sums over each 15 x 15
// window (weights from the given tables by channel).
void modelLevels(const std::vector<uint8_t>& luma, int32_t w, int32_t h, const uint8_t tables[4][256],
                 int32_t levels[4]);

// The luma of a frame shrunk by d, as the image model shrinks it.
std::vector<uint8_t> modelShrink(const LumaFn& luma, int32_t w, int32_t h, int32_t d);

}  // namespace checker_test

#endif
