// Fixtures of the tracker tests: 8-bit images in the test arena filled from a
// function, and a synthetic textured scene that can be rendered through a
// known perspective motion (pure IEEE arithmetic, so that x86-64 and ARM
// produce the same bytes).
#ifndef QUENDRA_TESTS_MOTION_DREVANTA_FIXTURE_H
#define QUENDRA_TESTS_MOTION_DREVANTA_FIXTURE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/convert.h"
#include "core/isqrt.h"
#include "hdrutil/shrink_y.h"
#include "image/image.h"
#include "motion/drevanta_pyramid.h"

struct Luma {
    Luma(zul_plix::Heap2* heap, int32_t w, int32_t h, int32_t format = zul_plix::kImageFormat_UINT8) {
        zul_plix_construct_Image(&img, heap);
        zul_plix_Image_init(&img, w, h, nullptr, format);
    }
    ~Luma() { zul_plix_Image_init(&img, 0, 0, nullptr, zul_plix::kImageFormat_None); }
    Luma(const Luma&) = delete;
    Luma& operator=(const Luma&) = delete;
    uint8_t& at(int32_t x, int32_t y) { return img.plane0[static_cast<ptrdiff_t>(y) * img.pitch0 + x]; }
    template <class F>
    void fill(F f) {
        for (int32_t y = 0; y < img.height; ++y)
            for (int32_t x = 0; x < img.width; ++x) at(x, y) = static_cast<uint8_t>(f(x, y));
    }
    zul_plix::Image img;
};

// A scene of smooth bumps (1 - r²/R²)² of random places, radii and signs.
struct Scene {
    struct Bump {
        double x, y, radius, amplitude;
    };
    std::vector<Bump> bumps;
    double base = 0;

    Scene(int32_t w, int32_t h, int32_t count, uint32_t seed, double level, double swing) : base(level) {
        uint32_t s = seed;
        auto next = [&s]() {
            s = s * 1664525u + 1013904223u;
            return static_cast<double>(s >> 8) / 16777216.0;
        };
        for (int32_t i = 0; i < count; ++i) {
            Bump b;
            b.x = -20 + next() * (w + 40);
            b.y = -20 + next() * (h + 40);
            b.radius = 3 + next() * 9;
            b.amplitude = (next() < 0.5 ? -1 : 1) * swing * (0.4 + 0.6 * next());
            bumps.push_back(b);
        }
        // Buckets of kBucket x kBucket scene pixels over the frame and a
        // margin; each lists, in index order, the bumps that may reach it.
        gw = (w + 64) / kBucket + 1;
        gh = (h + 64) / kBucket + 1;
        grid.assign(static_cast<size_t>(gw) * gh, {});
        for (size_t i = 0; i < bumps.size(); ++i) {
            const Bump& b = bumps[i];
            for (int32_t cy = cell(b.y - b.radius, gh); cy <= cell(b.y + b.radius, gh); ++cy)
                for (int32_t cx = cell(b.x - b.radius, gw); cx <= cell(b.x + b.radius, gw); ++cx)
                    grid[static_cast<size_t>(cy) * gw + cx].push_back(static_cast<int32_t>(i));
        }
    }
    static constexpr int32_t kBucket = 4;
    int32_t gw = 0, gh = 0;
    std::vector<std::vector<int32_t>> grid;
    static int32_t cell(double v, int32_t n) {
        int32_t c = zul_plix_convert::floorToInt32((v + 32) / kBucket);
        return c < 0 ? 0 : c >= n ? n - 1 : c;
    }

    double value(double x, double y) const {
        double v = base;
        for (int32_t i : grid[static_cast<size_t>(cell(y, gh)) * gw + cell(x, gw)]) {
            const Bump& b = bumps[static_cast<size_t>(i)];
            const double dx = x - b.x, dy = y - b.y;
            if (dx > b.radius || dx < -b.radius || dy > b.radius || dy < -b.radius) continue;
            const double q = 1 - (dx * dx + dy * dy) / (b.radius * b.radius);
            if (q > 0) v += b.amplitude * q * q;
        }
        return v;
    }

    // Frame pixel (x, y) shows the scene at H·(x, y) times gain (clamped, rounded).
    void render(Luma* out, const double* H, double gain) const {
        for (int32_t y = 0; y < out->img.height; ++y) {
            for (int32_t x = 0; x < out->img.width; ++x) {
                const double s = H[6] * x + H[7] * y + H[8];
                const double sx = (H[0] * x + H[1] * y + H[2]) / s;
                const double sy = (H[3] * x + H[4] * y + H[5]) / s;
                int32_t v = zul_plix_convert::roundHalfUpToInt32(gain * value(sx, sy));
                out->at(x, y) = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
};

// The engine's way of filling a pyramid: contrast table from mean and
// deviation, shrink by 2, halvings by 2, local luma on the coarsest level.
inline void fillPyramid(zul_plix::Image* levels, int32_t count, const zul_plix::Image* frame,
                 zul_plix::ParallelExecutor* ex) {
    int64_t sum = 0, squares = 0;
    const int64_t n = static_cast<int64_t>(frame->width) * frame->height;
    for (int32_t y = 0; y < frame->height; ++y)
        for (int32_t x = 0; x < frame->width; ++x) {
            const int32_t p = frame->plane0[y * frame->pitch0 + x];
            sum += p;
            squares += p * p;
        }
    const int32_t m = static_cast<int32_t>(sum / n);
    const int32_t d = zul_plix_isqrt(static_cast<int32_t>(squares / n - static_cast<int64_t>(m) * m));
    const int32_t g = d < 2 ? 32768 : (d / 2 + 32768) / d;
    uint8_t table[256];
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t v = ((g * (i - m)) >> 8) + 128;
        table[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    const int32_t rect[4] = {0, 0, frame->width, frame->height};
    ASSERT_EQ(zul_plix_HDRUtil_shrinkYEx(ex, &levels[0], frame, rect, 2, table), 0);
    for (int32_t k = 1; k < count; ++k) {
        ASSERT_EQ(zul_plix_HDRUtil_shrinkYEx(ex, &levels[k], &levels[k - 1], nullptr, 2, nullptr), 0);
    }
    ASSERT_EQ(zul_plix_ImageUint8_calcLocalY(&levels[count - 1], &levels[count - 1]), 0);
}

#endif
