// An engine on a test arena, driven step by step on the caller's thread
// without an executor, and synthetic frames of one scene at several
// exposures with an optional square that moves between them.
#ifndef QUENDRA_TESTS_ENGINE_GHOST_FIXTURE_H
#define QUENDRA_TESTS_ENGINE_GHOST_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/engine.h"
#include "image/fill_copy.h"
#include "image/image.h"
#include "support/test_arena.h"

struct GhostEngine {
    explicit GhostEngine(size_t bytes) : arena(bytes) {
        zul_plix_construct_Quendra(&engine, arena.env(), 0);
        zul_plix_Quendra_init(&engine);
        for (auto& f : frames) zul_plix_construct_Image(&f, arena.heap());
    }
    ~GhostEngine() {
        for (auto& f : frames) zul_plix_Image_init(&f, 0, 0, nullptr, 255);
        zul_plix_destruct_Quendra(&engine);
    }
    GhostEngine(const GhostEngine&) = delete;
    GhostEngine& operator=(const GhostEngine&) = delete;

    // n frames of w x h in the format, each filled by fill(index, image); the
    // exposure order is the list order (frame 0 darkest) unless given.
    void setFrames(int32_t n, int32_t w, int32_t h, int32_t format,
                   const std::function<void(int32_t, zul_plix::Image*)>& fill) {
        engine.n = n;
        for (int32_t i = 0; i < n; ++i) {
            zul_plix_Image_init(&frames[i], w, h, nullptr, format);
            fill(i, &frames[i]);
            engine.images[i] = &frames[i];
            engine.order[i] = i;
            engine.rank[i] = i;
        }
        engine.shrink = zul_plix_Quendra_shrinkFactor(w, h);
    }
    // Runs the stack to its end; the last result of runStep.
    int32_t run() {
        int32_t r;
        do {
            r = zul_plix_Quendra_runStep(&engine);
        } while (r == 1);
        return r;
    }
    std::vector<uint8_t> bytes(int32_t i) const {
        const zul_plix::Image& f = frames[i];
        const int32_t total = zul_plix_Image_getSize(f.width, f.height, f.format, zul_plix::kImageSize_TotalBytes);
        return std::vector<uint8_t>(f.plane0, f.plane0 + total);
    }

    TestArena arena;
    zul_plix::Quendra engine{};
    zul_plix::Image frames[zul_plix::kMaxImages]{};
};

// Luma plane access of the planar and semi-planar layouts.
inline uint8_t* lumaAt(zul_plix::Image* f, int32_t x, int32_t y) {
    return f->plane0 + static_cast<ptrdiff_t>(y) * f->pitch0 + x;
}

// A textured scene: levels 40..200 at gain 1.
inline int32_t sceneLevel(int32_t x, int32_t y) { return 40 + ((x * 7 + y * 13) % 97) + ((x / 16 + y / 16) % 2) * 60; }

// Frame of a YVU 4:2:0 semi-planar scene at a gain, grey chroma, and a square
// of side `side` at (sx, sy) holding luma `squareLevel` (no square when side
// is 0).
inline void fillScene(zul_plix::Image* f, double gain, int32_t sx, int32_t sy, int32_t side, int32_t squareLevel) {
    for (int32_t y = 0; y < f->height; ++y)
        for (int32_t x = 0; x < f->width; ++x) {
            int32_t v = static_cast<int32_t>(sceneLevel(x, y) * gain + 0.5);
            if (side > 0 && x >= sx && x < sx + side && y >= sy && y < sy + side) v = squareLevel;
            *lumaAt(f, x, y) = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    const int32_t rows = (f->height + 1) / 2, bytes = ((f->width + 1) / 2) * 2;
    for (int32_t y = 0; y < rows; ++y) std::memset(f->plane1 + static_cast<ptrdiff_t>(y) * f->pitch1, 128, bytes);
}

#endif
