// The colour-relation estimation step: the sampler's record in every layout,
// identical frames, rejected samples, the try budget, the failure mark, the
// pass tables, error codes and arena exhaustion.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/exposure_fit.h"
#include "engine/vm.h"
#include "ghost_fixture.h"
#include "hdrutil/cparam.h"
#include "hdrutil/executor_fixture.h"
#include "image/fill_copy.h"

namespace {

using namespace zul_plix;

constexpr int32_t kMemory = static_cast<int32_t>(0x80000004u);

// Writes luma levels and one chroma pair (u, v) for every pixel of any layout.
void paint(Image* f, const std::function<int32_t(int32_t, int32_t)>& luma, uint8_t u, uint8_t v) {
    int32_t y0, y1, ui, vi;
    const bool packed = zul_plix_ImageYuv422Interleaved_getYuvIndex(&y0, &y1, &ui, &vi, f->format) == 0;
    for (int32_t y = 0; y < f->height; ++y) {
        uint8_t* row = f->plane0 + static_cast<ptrdiff_t>(y) * f->pitch0;
        for (int32_t x = 0; x < f->width; x += 2) {
            if (packed) {
                uint8_t* g = row + 2 * x;
                g[y0] = static_cast<uint8_t>(luma(x, y));
                g[y1] = static_cast<uint8_t>(luma(x + 1, y));
                g[ui] = u;
                g[vi] = v;
            } else {
                row[x] = static_cast<uint8_t>(luma(x, y));
                row[x + 1] = static_cast<uint8_t>(luma(x + 1, y));
            }
        }
    }
    if (packed) return;
    const int32_t f28 = f->format;
    if (f28 == 25) {
        for (int32_t y = 0; y < f->height / 2; ++y) {
            std::memset(f->plane1 + static_cast<ptrdiff_t>(y) * f->pitch1, u, f->width / 2);
            std::memset(f->plane2 + static_cast<ptrdiff_t>(y) * f->pitch2, v, f->width / 2);
        }
        return;
    }
    const bool uFirst = f28 == 24 || f28 == 26;
    const int32_t rows = (f28 == 24 || f28 == 27) ? f->height : f->height / 2;
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* c = f->plane1 + static_cast<ptrdiff_t>(y) * f->pitch1;
        for (int32_t x = 0; x < f->width; x += 2) {
            c[x] = uFirst ? u : v;
            c[x + 1] = uFirst ? v : u;
        }
    }
}

struct Fit {
    HDRUtilCParam param{};
    uint8_t a[256]{};
    uint8_t b[256]{};
};

// Runs the estimation of frames[0] (the first frame) onto frames[1].
int32_t estimate(GhostEngine& g, Fit* fit) {
    zul_plix_HDRUtilCParam_setIdentity(&fit->param);
    int32_t r = zul_plix_Quendrama2_VM_estimateCParam(&g.engine, &fit->param, fit->a, fit->b, &g.frames[0],
                                                      &g.frames[1]);
    if (r != 0) return r;
    return g.run();
}

TEST(ExposureFit, ThresholdsAreExported) {
    EXPECT_EQ(c_param_thresholds[0], 256);
    EXPECT_EQ(c_param_thresholds[1], 64);
    EXPECT_EQ(c_param_thresholds[2], 16);
    EXPECT_EQ(c_param_thresholds[3], 4);
}

// The same pixels in every layout give the same record; R, G and B from the
// Q15 constants with ties to even.
TEST(ExposureFit, SamplerRecordIsTheSameInEveryLayout) {
    const auto luma = [](int32_t x, int32_t y) { return 50 + x * 3 + y * 5; };
    int32_t want[12] = {};
    bool first = true;
    for (int32_t format : {28, 26, 25, 24, 27, 15, 16, 19, 20}) {
        GhostEngine g(1 << 20);
        g.setFrames(2, 8, 8, format, [&](int32_t i, Image* f) { paint(f, luma, 100, static_cast<uint8_t>(150 + i)); });
        int32_t out[12];
        ASSERT_EQ(zul_plix_Quendrama2_sampleBlocks(&g.frames[0], &g.frames[1], 2, 4, out), 0) << format;
        if (first) {
            std::memcpy(want, out, sizeof want);
            first = false;
        }
        EXPECT_EQ(std::memcmp(out, want, sizeof want), 0) << format;
    }
    // Block (2, 4): lumas 76, 79, 81, 84 -> Y = (320 + 2) >> 2 = 80.
    EXPECT_EQ(want[0], 80);
    EXPECT_EQ(want[1], 80 + 31);  // 45941·150 − 5880448 = 1010702: 30.84
    EXPECT_EQ(want[2], 80 - 6);   // 11277·100 + 23401·150 − 4438784 = 199066: 6.07
    EXPECT_EQ(want[3], 80 - 50);  // 58065·100 − 7432320 = −1625820: −49.62
    EXPECT_EQ(want[4], 100);
    EXPECT_EQ(want[5], 150);
    EXPECT_EQ(want[6 + 5], 151);
}

TEST(ExposureFit, UnsupportedFormatAndMissingArguments) {
    GhostEngine g(1 << 20);
    g.setFrames(2, 8, 8, 56, [](int32_t, Image* f) { zul_plix_ImageUint8_clear(f, 100); });
    Fit fit;
    EXPECT_EQ(estimate(g, &fit), static_cast<int32_t>(0x80000010u));
    EXPECT_EQ(g.engine.top, nullptr);
    ASSERT_EQ(zul_plix_Quendrama2_VM_estimateCParam(&g.engine, &fit.param, fit.a, fit.b, &g.frames[0],
                                                    &g.frames[1]), 0);
    EXPECT_EQ(zul_plix_Quendrama2_estimateCParam_run(&g.engine, nullptr), static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(zul_plix_Quendra_cleanup(&g.engine), 0);
}

// A frame of constant luma y and chroma (u, v) in YVU 4:2:0 semi-planar.
void flat(GhostEngine& g, int32_t w, int32_t h, int32_t y0, int32_t y1, uint8_t u, uint8_t v) {
    g.setFrames(2, w, h, 28, [&](int32_t i, Image* f) {
        const int32_t level = i == 0 ? y0 : y1;
        paint(f, [&](int32_t, int32_t) { return level; }, u, v);
    });
}

bool failed(const Fit& f) { return f.param.channel[0].a == 1e99 && f.param.channel[0].b == -1e99; }

TEST(ExposureFit, IdenticalFramesGiveTheIdentity) {
    GhostEngine g(1 << 22);
    g.setFrames(2, 96, 64, 28, [](int32_t, Image* f) { fillScene(f, 1.0, 0, 0, 0, 0); });
    Fit fit;
    const uint32_t baseline = g.arena.bytesInUse();
    ASSERT_EQ(estimate(g, &fit), 0);
    EXPECT_EQ(g.arena.bytesInUse(), baseline);
    for (const auto& ch : fit.param.channel) {
        EXPECT_EQ(ch.a, 1.0);
        EXPECT_EQ(ch.b, 1.0);
    }
    for (int32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(fit.a[i], i < 238 ? i : 238) << i;
        EXPECT_EQ(fit.b[i], i < 238 ? i : 238) << i;
    }
    EXPECT_EQ(g.bytes(0), g.bytes(1));
}

// Frames of constant levels: the gain is the ratio of the levels; a level or
// a derived colour outside 7..237 leaves too few samples.
TEST(ExposureFit, FlatFrames) {
    struct Case {
        int32_t y0, y1;
        uint8_t v;
        bool fails;
        double a;
    } cases[] = {
        {100, 100, 128, false, 1.0},
        {100, 121, 128, false, 121.0 / 100.0},
        {0, 0, 128, true, 0},        // black
        {250, 250, 128, true, 0},    // saturated
        {200, 200, 154, false, 1.0}, // R = 236
        {200, 200, 155, true, 0},    // R = 238 in both frames
    };
    for (const Case& c : cases) {
        GhostEngine g(1 << 22);
        flat(g, 64, 64, c.y0, c.y1, 128, c.v);
        Fit fit;
        ASSERT_EQ(estimate(g, &fit), 0);
        EXPECT_EQ(failed(fit), c.fails) << c.y0 << " " << c.v;
        if (!c.fails) {
            EXPECT_EQ(fit.param.channel[0].a, c.a) << c.y0 << " " << c.y1;
        }
    }
}

// A gain above 255/238 caps table A at 255 instead of wrapping.
TEST(ExposureFit, TableCapSaturatesAt255) {
    GhostEngine g(1 << 22);
    flat(g, 64, 64, 100, 115, 128, 128);
    Fit fit;
    ASSERT_EQ(estimate(g, &fit), 0);
    EXPECT_EQ(fit.param.channel[0].a, 1.15);
    EXPECT_EQ(fit.a[100], 115);
    EXPECT_EQ(fit.a[240], 255);
    EXPECT_EQ(fit.a[255], 255);
    EXPECT_EQ(fit.b[255], 255);
}

// 200 x 200 frames try at most 100 x 100 positions per pass: with one usable
// block in 14 the first pass keeps fewer than 800.
TEST(ExposureFit, TryBudgetOfSmallFrames) {
    for (int32_t size : {200, 400}) {
        GhostEngine g(1 << 23);
        g.setFrames(2, size, size, 28, [](int32_t, Image* f) {
            paint(f, [](int32_t x, int32_t y) { return ((x / 2 + y / 2) % 14 == 0) ? 120 : 0; }, 128, 128);
        });
        Fit fit;
        ASSERT_EQ(estimate(g, &fit), 0);
        EXPECT_EQ(failed(fit), size == 200) << size;
    }
}

// The tries of a pass evaluated in parts over the executor and taken in
// order give the fit and tables of the calling thread alone, for frames
// whose tries are mostly kept, partly refused (a moving square, dark and
// bright bands) or too few, and for a frame pair smaller than one round.
TEST(ExposureFit, TriesSplitOverTheExecutorGiveTheSameFit) {
    struct Case {
        int32_t w, h;
        double gain;
        int32_t side;
    };
    for (const Case& c : {Case{320, 240, 0.8, 0}, Case{320, 240, 1.3, 90}, Case{200, 600, 0.6, 150}, Case{40, 30, 0.9, 0}}) {
        auto fill = [&c](int32_t i, Image* f) { fillScene(f, i == 0 ? 1.0 : c.gain, 20 + 40 * i, 30, c.side, 250); };
        GhostEngine one(1 << 22);
        one.setFrames(2, c.w, c.h, 28, fill);
        Fit expected;
        ASSERT_EQ(estimate(one, &expected), 0);
        for (int32_t workers : {0, 1, 3, 6}) {
            TestExecutor ex(workers);
            GhostEngine g(1 << 22);
            g.setFrames(2, c.w, c.h, 28, fill);
            g.engine.executor = ex.get();
            Fit fit;
            ASSERT_EQ(estimate(g, &fit), 0);
            for (int32_t k = 0; k < 4; ++k) {
                EXPECT_EQ(fit.param.channel[k].a, expected.param.channel[k].a) << c.w << "x" << c.h << " " << workers;
                EXPECT_EQ(fit.param.channel[k].b, expected.param.channel[k].b) << c.w << "x" << c.h << " " << workers;
            }
            EXPECT_EQ(std::vector<uint8_t>(fit.a, fit.a + 256), std::vector<uint8_t>(expected.a, expected.a + 256));
            EXPECT_EQ(std::vector<uint8_t>(fit.b, fit.b + 256), std::vector<uint8_t>(expected.b, expected.b + 256));
        }
    }
}

TEST(ExposureFit, ArenaExhaustionAtEachAllocation) {
    int32_t failures = 0;
    for (uint32_t k = 1; k < 100; ++k) {
        GhostEngine g(1 << 22);
        g.setFrames(2, 96, 64, 28, [](int32_t i, Image* f) { fillScene(f, i == 0 ? 1.0 : 0.8, 0, 0, 0, 0); });
        const uint32_t baseline = g.arena.bytesInUse();
        Fit fit;
        zul_plix_HDRUtilCParam_setIdentity(&fit.param);
        g.arena.failAt(k);
        int32_t r = zul_plix_Quendrama2_VM_estimateCParam(&g.engine, &fit.param, fit.a, fit.b, &g.frames[0],
                                                          &g.frames[1]);
        if (r == 0) r = g.run();
        const bool hit = g.arena.heap()->failCountdown == 0;
        g.arena.failAt(0);
        EXPECT_EQ(g.arena.bytesInUse(), baseline) << k;
        EXPECT_EQ(g.engine.top, nullptr) << k;
        if (!hit) {
            EXPECT_EQ(r, 0);
            break;
        }
        EXPECT_EQ(r, kMemory) << k;
        ++failures;
    }
    // The argument block, the frame, the local block and one scratch block per
    // refined channel and pass.
    EXPECT_EQ(failures, 3 + 3 * 4);
}

}  // namespace
