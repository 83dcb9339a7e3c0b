// The ghost-removal kernels: the exposure tables, the chroma mapping, the
// dispatch, the step's states and failures, worked blocks, a per-byte
// reference for every layout, the layouts against one another, thread
// counts and arena exhaustion.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blend_fixture.h"
#include "engine/engine.h"
#include "hdrutil/tables.h"
#include "kernels/ghost.h"

namespace {

using namespace blend_test;
using zul_plix::QuendraRemoveGhostArgs;
using zul_plix::QuendraVMFrame;

// ---- Reference model ----

struct Tables {
    int32_t tone[256];
    int32_t ratio[256];
    Tables(double k, double g) { zul_plix::buildGhostTables(k, g, tone, ratio); }
};

// p / 32768 to nearest, ties to even, plus 128, clamped: by exact division.
int32_t referenceChroma(int32_t c, int32_t r) {
    const int64_t p = static_cast<int64_t>(c - 128) * r;
    int64_t q = p >= 0 ? p / 32768 : -((-p + 32767) / 32768);
    const int64_t rem = p - q * 32768;
    if (rem > 16384 || (rem == 16384 && (q & 1) != 0)) ++q;
    const int64_t v = q + 128;
    return static_cast<int32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

int32_t lumaOf(const TestFrame& f, int32_t x, int32_t y) {
    if (isPacked(f.format)) {
        const int32_t first = (f.format == 15 || f.format == 16) ? 0 : 1;
        return f.bytes[0][static_cast<size_t>(y) * f.pitch[0] + 4 * (x / 2) + first + 2 * (x & 1)];
    }
    return f.bytes[0][static_cast<size_t>(y) * f.pitch[0] + x];
}

// The expected planes of the target after ghost removal from `source`.
std::vector<std::vector<uint8_t>> referenceGhost(const TestFrame& target, const TestFrame& source,
                                                 const TestMask& mask, int32_t s, const Tables& t) {
    const int32_t w = target.width, h = target.height;
    std::vector<std::vector<uint8_t>> expect;
    for (int32_t p = 0; p < planeCount(target.format); ++p) {
        expect.push_back(target.bytes[p]);
        for (int32_t r = 0; r < target.rows[p]; ++r)
            for (int32_t c = 0; c < target.pitch[p]; ++c) {
                const Owner ow = ownerOf(target.format, p, r, c, w, h);
                if (!ow.exists) continue;
                const BlockWeight bw = referenceWeight(mask, s, ow.bx, ow.by);
                if (bw.kind == 0) continue;
                int32_t mapped;
                const int32_t srcByte = source.bytes[p][static_cast<size_t>(r) * source.pitch[p] + c];
                if (ow.luma) {
                    mapped = t.tone[srcByte];
                } else {
                    const bool right = ow.bx + 1 < w, below = ow.by + 1 < h;
                    const int32_t t00 = t.tone[lumaOf(source, ow.bx, ow.by)];
                    const int32_t t01 = right ? t.tone[lumaOf(source, ow.bx + 1, ow.by)] : t00;
                    const int32_t t10 = below ? t.tone[lumaOf(source, ow.bx, ow.by + 1)] : t00;
                    const int32_t t11 = right && below ? t.tone[lumaOf(source, ow.bx + 1, ow.by + 1)] : t00;
                    mapped = referenceChroma(srcByte, t.ratio[(t00 + t01 + t10 + t11 + 2) / 4]);
                }
                uint8_t& out = expect[p][static_cast<size_t>(r) * target.pitch[p] + c];
                if (bw.kind == 1) {
                    out = static_cast<uint8_t>(mapped);
                } else {
                    out = static_cast<uint8_t>((bw.weight * mapped + (256 - bw.weight) * out + 128) / 256);
                }
            }
    }
    return expect;
}

std::vector<std::vector<uint8_t>> planesOf(const TestFrame& f) {
    std::vector<std::vector<uint8_t>> v;
    for (int32_t p = 0; p < planeCount(f.format); ++p) v.push_back(f.bytes[p]);
    return v;
}

// A target, a source and a mask of one layout with random bytes.
struct GhostScene {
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
    int32_t push(TestEngine& eng, TestFrame* into = nullptr) {
        TestFrame& t = into != nullptr ? *into : target;
        return zul_plix_Quendra_VM_remove_ghost(eng.get(), &t.image, &source.image, &mask.image, shrink, gains,
                                                exponents);
    }
    int32_t run(TestEngine& eng) {
        const int32_t r = push(eng);
        return r != 0 ? r : eng.run();
    }
    std::vector<std::vector<uint8_t>> expect() const {
        return referenceGhost(target, source, mask, shrink, Tables(gains[0], exponents[0]));
    }
    TestFrame target, source;
    TestMask mask;
    int32_t shrink;
    double gains[4] = {1.3, 9.0, 9.0, 9.0};
    double exponents[4] = {0.8, 9.0, 9.0, 9.0};
};

// ---- Tables ----

TEST(GhostTables, WorkedEntries) {
    struct Entry {
        double k, g;
        int32_t i, tone, ratio;  // ratio -1: not checked
    };
    const Entry entries[] = {
        {0.5, 1.0, 254, 241, 16384}, {0.5, 1.0, 255, 244, 16384},  {0.8, 1.0, 255, 251, 26214},
        {0.5, 1.0, 200, 100, 16384}, {2.0, 1.0, 64, 128, 65536},   {2.0, 1.0, 127, 254, 65536},
        {2.0, 1.0, 128, 255, 65536}, {2.0, 1.0, 255, 255, 65536},  {300.0, 1.0, 1, 255, 0x7F8000},
        {300.0, 1.0, 255, 255, 0x7F8000}, {0.0, 1.0, 77, 0, 0},   {1.0, 0.0, 17, 255, -1},
        {0.5, 0.0, 10, 128, 417792}, {-1.0, 1.0, 1, 0, -32768},    {-300.0, 1.0, 50, 0, -0x7F8000},
    };
    for (const Entry& e : entries) {
        const Tables t(e.k, e.g);
        EXPECT_EQ(t.tone[0], 0);
        EXPECT_EQ(t.ratio[0], 0);
        EXPECT_EQ(t.tone[e.i], e.tone) << "k=" << e.k << " g=" << e.g << " i=" << e.i;
        if (e.ratio != -1) EXPECT_EQ(t.ratio[e.i], e.ratio) << "k=" << e.k << " g=" << e.g << " i=" << e.i;
    }
}

TEST(GhostTables, GainAndExponentOfOneAreTheIdentity) {
    const Tables t(1.0, 1.0);
    for (int32_t i = 1; i < 256; ++i) {
        EXPECT_EQ(t.tone[i], i);
        EXPECT_EQ(t.ratio[i], 32768) << i;
    }
    // Every entry from 1 to 255 is halved by a gain of 0.5, doubled by 2.
    const Tables half(0.5, 1.0), twice(2.0, 1.0);
    for (int32_t i = 1; i < 256; ++i) {
        EXPECT_EQ(half.ratio[i], 16384) << i;
        EXPECT_EQ(twice.ratio[i], 65536) << i;
        EXPECT_EQ(twice.tone[i], i >= 128 ? 255 : 2 * i) << i;
    }
    // No roll-off from a gain of 1 up, nor below level 200.
    const Tables up(1.0, 0.9), down(0.8, 1.0);
    for (int32_t i = 1; i < 200; ++i) EXPECT_EQ(down.tone[i], static_cast<int32_t>(0.8 * i + 0.5)) << i;
    for (int32_t i = 200; i < 256; ++i) EXPECT_GE(down.tone[i], static_cast<int32_t>(0.8 * i + 0.5)) << i;
    EXPECT_EQ(up.tone[255], 255);
}

TEST(GhostTables, NotANumberGivesZeroes) {
    const Tables t(std::nan(""), 1.0);
    for (int32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(t.tone[i], 0) << i;
        EXPECT_EQ(t.ratio[i], 0) << i;
    }
    const Tables inf(HUGE_VAL, 1.0);
    EXPECT_EQ(inf.tone[100], 255);
    EXPECT_EQ(inf.ratio[100], 0x7F8000);
}

TEST(GhostTables, ExportedTablesHoldTheLevelValues) {
    EXPECT_EQ(sizeof zul_plix_Quendra_tab_log2, 2048u);
    EXPECT_EQ(sizeof zul_plix_Quendra_tab_div_255, 2048u);
    for (int32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(zul_plix_Quendra_tab_log2[i], zul_plix_HDRUtil_tab_log2[i]) << i;
        EXPECT_EQ(zul_plix_Quendra_tab_div_255[i], zul_plix_HDRUtil_tab_div_255[i]) << i;
    }
    EXPECT_EQ(zul_plix_Quendra_tab_log2[0], 0.0);
    EXPECT_EQ(zul_plix_Quendra_tab_log2[255], 0.0);
}

TEST(GhostChroma, RoundsHalvesToEvenAndClamps) {
    struct Case {
        int32_t c, r, expect;
    };
    const Case cases[] = {
        {129, 16384, 128}, {129, 49152, 130}, {129, 81920, 130}, {127, 16384, 128}, {127, 49152, 126},
        {129, 16385, 129}, {127, 16385, 127}, {0, 0x7F8000, 0},  {255, 0x7F8000, 255}, {128, 0x7F8000, 128},
        {128, -0x7F8000, 128}, {200, 32768, 200}, {3, 32768, 3}, {0, -0x7F8000, 255}, {255, -0x7F8000, 0},
        {160, 16384, 144}, {131, 10923, 129},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(zul_plix::mapGhostChroma(k.c, k.r), k.expect) << k.c << " x " << k.r;
        EXPECT_EQ(referenceChroma(k.c, k.r), k.expect) << k.c << " x " << k.r;
    }
    for (int32_t c = 0; c < 256; ++c)
        for (int32_t r = -0x7F8000; r <= 0x7F8000; r += 4093)
            ASSERT_EQ(zul_plix::mapGhostChroma(c, r), referenceChroma(c, r)) << c << " x " << r;
}

// ---- Dispatch ----

TEST(GhostDispatch, EachLayoutPushesItsKernelWithTheCallersArrays) {
    const struct {
        int32_t format;
        zul_plix_Quendra_StepFunc kernel;
    } table[] = {
        {15, zul_plix_Quendra_VM_remove_ghost_yuv422i_yuyv}, {16, zul_plix_Quendra_VM_remove_ghost_yuv422i_yvyu},
        {19, zul_plix_Quendra_VM_remove_ghost_yuv422i_vyuy}, {20, zul_plix_Quendra_VM_remove_ghost_yuv422i_uyvy},
        {24, zul_plix_Quendra_VM_remove_ghost_yuv422s_yuv},  {25, zul_plix_Quendra_VM_remove_ghost_yuv420p},
        {26, zul_plix_Quendra_VM_remove_ghost_yuv420s_yuv},  {27, zul_plix_Quendra_VM_remove_ghost_yuv422s_yvu},
        {28, zul_plix_Quendra_VM_remove_ghost_yuv420s_yvu},
    };
    for (const auto& k : table) {
        TestEngine eng(0);
        GhostScene sc(eng, k.format, 20, 20, 4, 1);
        QuendraVMFrame below{};
        eng.get()->top = &below;
        ASSERT_EQ(sc.push(eng), 0);
        QuendraVMFrame* f = eng.get()->top;
        ASSERT_NE(f, &below);
        EXPECT_EQ(f->step, k.kernel) << k.format;
        EXPECT_EQ(f->state, 0u);
        EXPECT_EQ(f->cleanupState, 0u);
        EXPECT_EQ(f->local, nullptr);
        EXPECT_EQ(f->below, &below);
        const auto* args = static_cast<const QuendraRemoveGhostArgs*>(f->args);
        EXPECT_EQ(args->target, &sc.target.image);
        EXPECT_EQ(args->source, &sc.source.image);
        EXPECT_EQ(args->mask, &sc.mask.image);
        EXPECT_EQ(args->shrink, 4);
        EXPECT_EQ(args->gains, sc.gains);
        EXPECT_EQ(args->exponents, sc.exponents);
        zul_plix_Heap2_free(eng.heap(), f->args);
        zul_plix_Heap2_free(eng.heap(), f);
        eng.get()->top = nullptr;
    }
}

TEST(GhostDispatch, RefusedFormatsAndAFullArenaPushNothingAndKeepNothing) {
    TestEngine eng(0);
    GhostScene sc(eng, 28, 20, 20, 4, 1);
    const uint32_t before = eng.heap()->bytesInUse;
    for (int32_t format : {17, 18, 21, 22, 23, 0, 56, 57}) {
        sc.target.image.format = format;
        EXPECT_EQ(sc.push(eng), kUnsupported) << format;
        EXPECT_EQ(eng.get()->top, nullptr);
        EXPECT_EQ(eng.heap()->bytesInUse, before);
    }
    // The arena is tried before the format.
    eng.heap()->failCountdown = 1;
    EXPECT_EQ(sc.push(eng), kMemory);
    sc.target.image.format = 28;
    // Room for the argument block, not for the frame.
    eng.heap()->failCountdown = 2;
    EXPECT_EQ(sc.push(eng), kMemory);
    EXPECT_EQ(eng.heap()->failCountdown, 0u);
    EXPECT_EQ(eng.get()->top, nullptr);
    EXPECT_EQ(eng.heap()->bytesInUse, before);
    EXPECT_EQ(zul_plix_Heap2_checks(eng.heap()), 1);
}

TEST(GhostDispatch, AGainChangedBeforeTheFirstCallChangesTheTables) {
    TestEngine eng(0);
    GhostScene sc(eng, 28, 40, 30, 4, 2);
    ASSERT_EQ(sc.push(eng), 0);
    sc.gains[0] = 0.6;
    sc.exponents[0] = 1.4;
    const auto expect = sc.expect();
    ASSERT_EQ(eng.run(), 0);
    EXPECT_EQ(planesOf(sc.target), expect);
}

// ---- The step's states ----

TEST(GhostStep, OneThreadTakesTwoCallsAndReleasesEverything) {
    for (int32_t format : kLayouts) {
        TestEngine eng(0);
        GhostScene sc(eng, format, 30, 26, 4, 3);
        const auto expect = sc.expect();
        const uint32_t before = eng.heap()->bytesInUse;
        ASSERT_EQ(sc.push(eng), 0);
        EXPECT_EQ(eng.run(), 0);
        EXPECT_EQ(eng.calls, 2) << format;
        EXPECT_EQ(eng.get()->top, nullptr);
        EXPECT_EQ(eng.get()->safePoint, 1);
        EXPECT_EQ(eng.heap()->bytesInUse, before);
        EXPECT_EQ(planesOf(sc.target), expect) << format;
    }
}

TEST(GhostStep, TheFinishStateReleasesWithoutWritingAndUnknownStatesDoNothing) {
    {
        TestEngine eng(0);
        GhostScene sc(eng, 28, 20, 20, 4, 4);
        const auto before = planesOf(sc.target);
        const uint32_t used = eng.heap()->bytesInUse;
        ASSERT_EQ(sc.push(eng), 0);
        eng.get()->top->state = 0x7FFFFFFFu;
        EXPECT_EQ(zul_plix_Quendra_runStep(eng.get()), 0);
        EXPECT_EQ(eng.get()->top, nullptr);
        EXPECT_EQ(eng.heap()->bytesInUse, used);
        EXPECT_EQ(planesOf(sc.target), before);
    }
    for (uint32_t state : {5u, 13u, 20u, 40u, 0x80000001u}) {
        TestEngine eng(0);
        GhostScene sc(eng, 28, 20, 20, 4, 4);
        const auto before = planesOf(sc.target);
        const auto expect = sc.expect();
        ASSERT_EQ(sc.push(eng), 0);
        eng.get()->top->state = state;
        EXPECT_EQ(zul_plix_Quendra_runStep(eng.get()), 1);
        EXPECT_EQ(eng.get()->top->state, state);
        EXPECT_TRUE(planesOf(sc.target) == before) << state;
        eng.get()->top->state = 0;
        EXPECT_EQ(eng.run(), 0);
        EXPECT_TRUE(planesOf(sc.target) == expect) << state;
    }
}

TEST(GhostStep, RestartBuildsTheTablesAgainButKeepsTheLoadedFrame) {
    TestEngine eng(0);
    GhostScene sc(eng, 26, 40, 30, 6, 5);
    sc.gains[0] = 0.7;
    ASSERT_EQ(sc.push(eng), 0);
    EXPECT_EQ(zul_plix_Quendra_runStep(eng.get()), 1);
    EXPECT_EQ(eng.get()->top->state, 11u);
    // Restart from the untouched target with another gain and a mask the
    // frame never loads.
    zul_plix::Image other{};
    auto* args = static_cast<QuendraRemoveGhostArgs*>(eng.get()->top->args);
    args->mask = &other;
    GhostScene fresh(eng, 26, 40, 30, 6, 5);
    for (int32_t p = 0; p < 2; ++p) sc.target.bytes[p] = fresh.target.bytes[p];
    sc.gains[0] = 1.9;
    eng.get()->top->state = 0x80000000u;
    const auto expect = sc.expect();
    EXPECT_EQ(eng.run(), 0);
    EXPECT_EQ(planesOf(sc.target), expect);
}

TEST(GhostStep, MissingArgumentsAndArenaExhaustionAtTheLocalFrame) {
    TestEngine eng(0);
    const uint32_t before = eng.heap()->bytesInUse;
    auto* f = static_cast<QuendraVMFrame*>(zul_plix_Heap2_malloc(eng.heap(), sizeof(QuendraVMFrame)));
    *f = QuendraVMFrame{};
    f->step = zul_plix_Quendra_VM_remove_ghost_yuv420s_yvu;
    eng.get()->top = f;
    EXPECT_EQ(f->step(eng.get(), nullptr), kInvalid);
    EXPECT_NE(f->local, nullptr);  // kept in the frame, released with it
    EXPECT_EQ(zul_plix_Quendra_runStep(eng.get()), kInvalid);
    EXPECT_EQ(eng.get()->top, nullptr);
    EXPECT_EQ(eng.heap()->bytesInUse, before);

    GhostScene sc(eng, 28, 20, 20, 4, 6);
    const auto expect = sc.expect();
    ASSERT_EQ(sc.push(eng), 0);
    eng.heap()->failCountdown = 1;
    QuendraVMFrame* top = eng.get()->top;
    EXPECT_EQ(top->step(eng.get(), top->args), kMemory);
    EXPECT_EQ(top->local, nullptr);
    EXPECT_EQ(top->state, 0u);
    EXPECT_EQ(eng.run(), 0);  // a later call tries again
    EXPECT_EQ(planesOf(sc.target), expect);
}

// ---- Reference agreement ----

struct RefCase {
    int32_t s, w, h, extraPitch, threads;
};

class GhostReference : public ::testing::TestWithParam<int32_t> {};

TEST_P(GhostReference, EveryByteAgreesWithThePerBlockForm) {
    const int32_t format = GetParam();
    const RefCase cases[] = {
        {2, 14, 10, 0, 0}, {2, 15, 11, 3, 4}, {4, 24, 18, 0, 1}, {4, 25, 19, 0, 4}, {6, 26, 20, 0, 4},
        {6, 25, 21, 2, 0}, {8, 34, 26, 0, 4}, {8, 33, 27, 1, 1}, {8, 101, 45, 1, 4}, {4, 101, 43, 0, 0},
    };
    const double gains[][2] = {{1.0, 1.0}, {0.55, 1.2}, {1.7, 0.7}, {0.9, 2.5}};
    uint32_t seed = 17;
    for (const RefCase& k : cases)
        for (int32_t inPlace = 0; inPlace < 2; ++inPlace) {
            TestEngine eng(k.threads);
            GhostScene sc(eng, format, k.w, k.h, k.s, ++seed, k.extraPitch);
            const auto& ge = gains[seed % 4];
            sc.gains[0] = ge[0];
            sc.exponents[0] = ge[1];
            TestFrame& source = inPlace != 0 ? sc.target : sc.source;
            const auto expect = referenceGhost(sc.target, source, sc.mask, k.s, Tables(ge[0], ge[1]));
            ASSERT_EQ(zul_plix_Quendra_VM_remove_ghost(eng.get(), &sc.target.image, &source.image, &sc.mask.image,
                                                       k.s, sc.gains, sc.exponents),
                      0);
            ASSERT_EQ(eng.run(), 0);
            for (int32_t p = 0; p < planeCount(format); ++p)
                ASSERT_EQ(sc.target.bytes[p], expect[static_cast<size_t>(p)])
                    << "format " << format << " s=" << k.s << " " << k.w << "x" << k.h << " pitch+" << k.extraPitch
                    << " threads " << k.threads << " in place " << inPlace << " plane " << p;
        }
}

TEST_P(GhostReference, MasksOfZeroKeepAndMasksOf255Replace) {
    const int32_t format = GetParam();
    for (int32_t s : {2, 4, 6, 8})
        for (int32_t w : {30, 31}) {
            TestEngine eng(2);
            GhostScene sc(eng, format, w, 27, s, 40 + s);
            for (auto& m : sc.mask.bytes) m = 0;
            const auto before = planesOf(sc.target);
            ASSERT_EQ(sc.run(eng), 0);
            EXPECT_EQ(planesOf(sc.target), before) << format << " s=" << s;
            // Gain and exponent 1: the source's bytes of the frame, exactly.
            for (auto& m : sc.mask.bytes) m = 255;
            sc.gains[0] = 1.0;
            sc.exponents[0] = 1.0;
            auto expect = before;
            for (int32_t p = 0; p < planeCount(format); ++p)
                for (int32_t r = 0; r < sc.target.rows[p]; ++r)
                    for (int32_t c = 0; c < sc.target.pitch[p]; ++c)
                        if (ownerOf(format, p, r, c, w, 27).exists)
                            expect[p][static_cast<size_t>(r) * sc.target.pitch[p] + c] = sc.source.at(p, r, c);
            ASSERT_EQ(sc.run(eng), 0);
            EXPECT_EQ(planesOf(sc.target), expect) << format << " s=" << s << " w=" << w;
        }
}

TEST_P(GhostReference, TheLastMaskRowAndColumnChangeNothing) {
    const int32_t format = GetParam();
    for (int32_t s : {2, 4, 6}) {
        TestEngine eng(0);
        GhostScene sc(eng, format, 31, 23, s, 3);
        const auto start = planesOf(sc.target);
        ASSERT_EQ(sc.run(eng), 0);
        const auto first = planesOf(sc.target);
        Rng rng(99);
        for (int32_t r = 0; r < sc.mask.height; ++r) sc.mask.at(sc.mask.width - 1, r) = rng.byte();
        for (int32_t c = 0; c < sc.mask.width; ++c) sc.mask.at(c, sc.mask.height - 1) = rng.byte();
        for (int32_t p = 0; p < planeCount(format); ++p) sc.target.bytes[p] = start[static_cast<size_t>(p)];
        ASSERT_EQ(sc.run(eng), 0);
        EXPECT_EQ(planesOf(sc.target), first) << format << " s=" << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, GhostReference, ::testing::ValuesIn(kLayouts));

}  // namespace
