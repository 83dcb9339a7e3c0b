// The ghost-removal kernels: the exposure tables, the chroma mapping, the
// dispatch, the step's states and failures, worked blocks, a per-byte
// reference for every layout, the layouts against one another, thread
// counts and arena exhaustion.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "ghost_fixture.h"
#include "engine/engine.h"
#include "hdrutil/tables.h"
#include "kernels/ghost.h"

namespace {

using namespace blend_test;
using zul_plix::QuendraRemoveGhostArgs;
using zul_plix::QuendraVMFrame;

// ---- Tables ----

TEST(GhostTables, WorkedEntries) {
    struct Entry {
        double k, g;
        int32_t i, tone, ratio;  // ratio -1: not checked
    };
    // The ratio is the unrounded mapped level over the input level: gain 0.5 with exponent 0 maps
    // level 10 to 127.5, giving tone 128 and ratio 12.75 x 32768 = 417792. It is limited to 255 x
    // 32768 = 0x7F8000 either way and keeps its sign, whereas a negative tone becomes 0. For a
    // gain below 1 the top levels are lifted in the tone only: level 254 at gain 0.5 gives 241,
    // not 127, with the ratio still 16384.
    const Entry entries[] = {
        {0.5, 1.0, 254, 241, 16384}, {0.5, 1.0, 255, 244, 16384},  {0.8, 1.0, 255, 251, 26214},
        {0.5, 1.0, 200, 100, 16384}, {2.0, 1.0, 64, 128, 65536},   {2.0, 1.0, 127, 254, 65536},
        {2.0, 1.0, 128, 255, 65536}, {2.0, 1.0, 255, 255, 65536},  {300.0, 1.0, 1, 255, 0x7F8000},
        {300.0, 1.0, 255, 255, 0x7F8000}, {0.0, 1.0, 77, 0, 0},   {1.0, 0.0, 17, 255, -1},
        {0.5, 0.0, 10, 128, 417792}, {-1.0, 1.0, 1, 0, -32768},    {-300.0, 1.0, 50, 0, -0x7F8000},
    };
    for (const Entry& e : entries) {
        const Tables t(e.k, e.g);
        // Level 0 stays 0 in both tables for every gain and exponent, even with exponent 0, where
        // the other levels share one output value.
        EXPECT_EQ(t.tone[0], 0);
        EXPECT_EQ(t.ratio[0], 0);
        EXPECT_EQ(t.tone[e.i], e.tone) << "k=" << e.k << " g=" << e.g << " i=" << e.i;
        if (e.ratio != -1) {
            EXPECT_EQ(t.ratio[e.i], e.ratio) << "k=" << e.k << " g=" << e.g << " i=" << e.i;
        }
    }
}

TEST(GhostTables, GainAndExponentOfOneAreTheIdentity) {
    const Tables t(1.0, 1.0);
    // The loop starts at 1 because entry 0 of the ratio table is 0 rather than 32768.
    for (int32_t i = 1; i < 256; ++i) {
        EXPECT_EQ(t.tone[i], i);
        EXPECT_EQ(t.ratio[i], 32768) << i;
    }
    // Every entry from 1 to 255 is halved by a gain of 0.5, doubled by 2.
    const Tables half(0.5, 1.0), twice(2.0, 1.0);
    for (int32_t i = 1; i < 256; ++i) {
        EXPECT_EQ(half.ratio[i], 16384) << i;
        EXPECT_EQ(twice.ratio[i], 65536) << i;
        // Doubling saturates from level 128 on, where 256 becomes 255, yet the ratio stays at
        // 65536.
        EXPECT_EQ(twice.tone[i], i >= 128 ? 255 : 2 * i) << i;
    }
    // No roll-off from a gain of 1 up, nor below level 200.
    const Tables up(1.0, 0.9), down(0.8, 1.0);
    for (int32_t i = 1; i < 200; ++i) EXPECT_EQ(down.tone[i], static_cast<int32_t>(0.8 * i + 0.5)) << i;
    // From level 200 the roll-off may only lift the tone above the plain product, so this is a
    // lower bound and not an equality.
    for (int32_t i = 200; i < 256; ++i) EXPECT_GE(down.tone[i], static_cast<int32_t>(0.8 * i + 0.5)) << i;
    EXPECT_EQ(up.tone[255], 255);
}

// Converting a NaN to an integer is undefined in C++, so the builder has to settle this case
// before the conversion. An infinite gain saturates instead.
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
    // 2048 bytes are 256 entries of 8 bytes.
    EXPECT_EQ(sizeof zul_plix_Quendra_tab_log2, 2048u);
    EXPECT_EQ(sizeof zul_plix_Quendra_tab_div_255, 2048u);
    for (int32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(zul_plix_Quendra_tab_log2[i], zul_plix_HDRUtil_tab_log2[i]) << i;
        EXPECT_EQ(zul_plix_Quendra_tab_div_255[i], zul_plix_HDRUtil_tab_div_255[i]) << i;
    }
    // The logarithm of 0 is not finite, so entry 0 holds a plain 0.0, the same value as entry 255.
    EXPECT_EQ(zul_plix_Quendra_tab_log2[0], 0.0);
    EXPECT_EQ(zul_plix_Quendra_tab_log2[255], 0.0);
}

TEST(GhostChroma, RoundsHalvesToEvenAndClamps) {
    struct Case {
        int32_t c, r, expect;
    };
    // The first five cases are ties: offset 1 times 0.5, 1.5 and 2.5 gives 0, 2 and 2, and offset
    // -1 times 0.5 and 1.5 gives 0 and -2. A ratio one step above a half already moves to 129 or
    // 127. Chroma 128 has offset 0 and so survives any ratio.
    const Case cases[] = {
        {129, 16384, 128}, {129, 49152, 130}, {129, 81920, 130}, {127, 16384, 128}, {127, 49152, 126},
        {129, 16385, 129}, {127, 16385, 127}, {0, 0x7F8000, 0},  {255, 0x7F8000, 255}, {128, 0x7F8000, 128},
        {128, -0x7F8000, 128}, {200, 32768, 200}, {3, 32768, 3}, {0, -0x7F8000, 255}, {255, -0x7F8000, 0},
        {160, 16384, 144}, {131, 10923, 129},
    };
    for (const Case& k : cases) {
        // The kernel function and the reference are both held to the fixed values, which ties the
        // model used by the later tests to worked numbers.
        EXPECT_EQ(zul_plix::mapGhostChroma(k.c, k.r), k.expect) << k.c << " x " << k.r;
        EXPECT_EQ(referenceChroma(k.c, k.r), k.expect) << k.c << " x " << k.r;
    }
    // The step of 4093 is odd, so the low bits of the ratio change from one sample to the next and
    // the rounding sees many different remainders.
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
        // A frame already on the stack shows that the push links the new one above it instead of
        // replacing it.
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
        // The argument block holds the caller's own pointers and no copies, so images and arrays
        // must stay alive until the step has finished.
        const auto* args = static_cast<const QuendraRemoveGhostArgs*>(f->args);
        EXPECT_EQ(args->target, &sc.target.image);
        EXPECT_EQ(args->source, &sc.source.image);
        EXPECT_EQ(args->mask, &sc.mask.image);
        EXPECT_EQ(args->shrink, 4);
        EXPECT_EQ(args->gains, sc.gains);
        EXPECT_EQ(args->exponents, sc.exponents);
        // The step never runs here, so its two blocks are released by hand. The arguments go first
        // because they are reached through the frame.
        zul_plix_Heap2_free(eng.heap(), f->args);
        zul_plix_Heap2_free(eng.heap(), f);
        // The frame is freed and the one beneath it is a local variable, so the engine must not
        // keep either as its top.
        eng.get()->top = nullptr;
    }
}

TEST(GhostDispatch, RefusedFormatsAndAFullArenaPushNothingAndKeepNothing) {
    TestEngine eng(0);
    GhostScene sc(eng, 28, 20, 20, 4, 1);
    // Taken after the scene has made its own allocations, so an equal count later means that the
    // push itself kept nothing.
    const uint32_t before = eng.heap()->bytesInUse;
    for (int32_t format : {17, 18, 21, 22, 23, 0, 56, 57}) {
        sc.target.image.format = format;
        EXPECT_EQ(sc.push(eng), kUnsupported) << format;
        EXPECT_EQ(eng.get()->top, nullptr);
        EXPECT_EQ(eng.heap()->bytesInUse, before);
    }
    // The arena is tried before the format.
    eng.heap()->failCountdown = 1;
    // The target still has the refused format 57 from the loop, so getting kMemory and not
    // kUnsupported proves the order of the two checks.
    EXPECT_EQ(sc.push(eng), kMemory);
    sc.target.image.format = 28;
    // Room for the argument block, not for the frame.
    eng.heap()->failCountdown = 2;
    EXPECT_EQ(sc.push(eng), kMemory);
    // A countdown of 0 shows that the second allocation was really attempted. The argument block
    // from the first one must then be given back, which the byte count below confirms.
    EXPECT_EQ(eng.heap()->failCountdown, 0u);
    EXPECT_EQ(eng.get()->top, nullptr);
    EXPECT_EQ(eng.heap()->bytesInUse, before);
    EXPECT_EQ(zul_plix_Heap2_checks(eng.heap()), 1);
}

TEST(GhostDispatch, AGainChangedBeforeTheFirstCallChangesTheTables) {
    TestEngine eng(0);
    GhostScene sc(eng, 28, 40, 30, 4, 2);
    ASSERT_EQ(sc.push(eng), 0);
    // The push stored the address of the arrays and the tables are built in the first call, so
    // these values are the ones that count. The expected planes are therefore computed after the
    // change.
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
        // One call handles the single strip and the next one finishes and releases the frame. An
        // engine made with 0 threads behaves here as if it had one strip.
        EXPECT_EQ(eng.calls, 2) << format;
        EXPECT_EQ(eng.get()->top, nullptr);
        // The safe point is 0 while strips are being handed out and returns to 1 once the step is
        // done.
        EXPECT_EQ(eng.get()->safePoint, 1);
        EXPECT_EQ(eng.heap()->bytesInUse, before);
        EXPECT_EQ(planesOf(sc.target), expect) << format;
    }
}

// A mask two rows high leaves every strip empty: each is still claimed and
// counted, one per call, and the two passes cover the frame.
TEST(GhostStep, EmptyStripsAreClaimedAndCounted) {
    for (int32_t threads : {1, 4}) {
        TestEngine eng(threads);
        GhostScene sc(eng, 26, 8, 7, 4, 8);
        ASSERT_EQ(sc.mask.height, 2);
        const auto expect = sc.expect();
        ASSERT_EQ(sc.push(eng), 0);
        // Every call claims one strip and reports it done before returning 1, so both counters
        // move together. With 4 threads that makes four such calls, and a fifth returns 0.
        for (int32_t i = 0; i < threads; ++i) {
            EXPECT_EQ(zul_plix_Quendra_runStep(eng.get()), 1);
            EXPECT_EQ(eng.get()->nextPart, i + 1);
            EXPECT_EQ(eng.get()->partsDone, i + 1);
            EXPECT_EQ(eng.get()->safePoint, 0);
        }
        EXPECT_EQ(zul_plix_Quendra_runStep(eng.get()), 0);
        EXPECT_EQ(eng.get()->top, nullptr);
        EXPECT_EQ(eng.get()->safePoint, 1);
        EXPECT_TRUE(planesOf(sc.target) == expect) << threads;
    }
}

TEST(GhostStep, TheFinishStateReleasesWithoutWritingAndUnknownStatesDoNothing) {
    {
        TestEngine eng(0);
        GhostScene sc(eng, 28, 20, 20, 4, 4);
        const auto before = planesOf(sc.target);
        const uint32_t used = eng.heap()->bytesInUse;
        ASSERT_EQ(sc.push(eng), 0);
        // This state goes straight to the release: the frame, its arguments and its local data are
        // freed and the target stays as it was.
        eng.get()->top->state = 0x7FFFFFFFu;
        EXPECT_EQ(zul_plix_Quendra_runStep(eng.get()), 0);
        EXPECT_EQ(eng.get()->top, nullptr);
        EXPECT_EQ(eng.heap()->bytesInUse, used);
        EXPECT_EQ(planesOf(sc.target), before);
    }
    // With a state it does not know the step returns 1 and changes neither the state nor the
    // target. Setting the state back to 0 then gives a complete normal run.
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
    // State 11 follows the first call, which has already loaded the images, built the tables and
    // written part of the target.
    EXPECT_EQ(eng.get()->top->state, 11u);
    // Restart from the untouched target with another gain and a mask the
    // frame never loads.
    zul_plix::Image other{};
    auto* args = static_cast<QuendraRemoveGhostArgs*>(eng.get()->top->args);
    // The mask was loaded by the first call, so pointing the arguments at an empty image must make
    // no difference. The expected planes below still use the scene's own mask.
    args->mask = &other;
    GhostScene fresh(eng, 26, 40, 30, 6, 5);
    // The first call has written to the target, so its two planes are put back from a scene of the
    // same seed before the restart.
    for (int32_t p = 0; p < 2; ++p) sc.target.bytes[p] = fresh.target.bytes[p];
    sc.gains[0] = 1.9;
    // Unlike state 0, this state builds the tables anew but keeps the local frame, so the gain of
    // 1.9 takes effect while the images stay loaded.
    eng.get()->top->state = 0x80000000u;
    const auto expect = sc.expect();
    EXPECT_EQ(eng.run(), 0);
    EXPECT_EQ(planesOf(sc.target), expect);
}

TEST(GhostStep, MissingArgumentsAndArenaExhaustionAtTheLocalFrame) {
    TestEngine eng(0);
    const uint32_t before = eng.heap()->bytesInUse;
    // Built by hand to get a frame without arguments, which the normal push does not produce. It
    // comes from the engine's heap because the engine frees it after the error.
    auto* f = static_cast<QuendraVMFrame*>(zul_plix_Heap2_malloc(eng.heap(), sizeof(QuendraVMFrame)));
    *f = QuendraVMFrame{};
    f->step = zul_plix_Quendra_VM_remove_ghost_yuv420s_yvu;
    eng.get()->top = f;
    EXPECT_EQ(f->step(eng.get(), nullptr), kInvalid);
    EXPECT_NE(f->local, nullptr);  // kept in the frame, released with it
    // On an error the engine takes the frame off the stack and frees it together with its local
    // data, so the byte count returns to its start.
    EXPECT_EQ(zul_plix_Quendra_runStep(eng.get()), kInvalid);
    EXPECT_EQ(eng.get()->top, nullptr);
    EXPECT_EQ(eng.heap()->bytesInUse, before);

    GhostScene sc(eng, 28, 20, 20, 4, 6);
    const auto expect = sc.expect();
    ASSERT_EQ(sc.push(eng), 0);
    eng.heap()->failCountdown = 1;
    QuendraVMFrame* top = eng.get()->top;
    // Called directly and not through runStep, which would release the frame on an error and leave
    // nothing to try again. The state stays 0 and no local data is left, so the next call starts
    // afresh.
    EXPECT_EQ(top->step(eng.get(), top->args), kMemory);
    EXPECT_EQ(top->local, nullptr);
    EXPECT_EQ(top->state, 0u);
    EXPECT_EQ(eng.run(), 0);  // a later call tries again
    EXPECT_EQ(planesOf(sc.target), expect);
}

// ---- Worked blocks ----

// A YVU 4:2:0 frame of uniform target and source bytes under a 3 x 3 mask.
struct Block {
    int32_t s;
    uint8_t mask[3][3];
    double gain;
    uint8_t targetLuma, sourceLuma, targetChroma, sourceChroma;
    // Even or odd coordinates both work, since the test goes to the 2 x 2 block that holds the
    // pixel.
    int32_t x, y;  // the pixel checked
    int32_t luma, chroma;  // expected there (chroma of its pair)
};

TEST(GhostFixtures, WorkedBlocks) {
    // In the first case a weight of 128 puts luma 255 over 0 at (128 x 255 + 128) / 256 = 128 and
    // chroma 128 over 0 at (128 x 128 + 128) / 256 = 64.5, cut to 64.
    const Block cases[] = {
        // s = 2: corners 0, 255, 0, 255 give (510 + 2) >> 2 = 128.
        {2, {{0, 255, 0}, {0, 255, 0}, {0, 0, 0}}, 1.0, 0, 255, 0, 128, 0, 0, 128, 64},
        // An interpolated 255 blends to 254; a uniform 255 cell replaces.
        {4, {{255, 255, 255}, {255, 254, 255}, {255, 255, 255}}, 1.0, 0, 255, 0, 255, 2, 2, 254, 254},
        {4, {{255, 255, 255}, {255, 254, 255}, {255, 255, 255}}, 1.0, 0, 255, 0, 255, 0, 0, 255, 255},
        // A uniform 128: 200 over 100 gives 150, 101 over 100 gives 101.
        {4, {{128, 128, 128}, {128, 128, 128}, {128, 128, 128}}, 1.0, 100, 200, 100, 200, 6, 6, 150, 150},
        {4, {{128, 128, 128}, {128, 128, 128}, {128, 128, 128}}, 1.0, 100, 101, 100, 101, 6, 6, 101, 101},
        // Mapped lumas of 0: the ratio is 0 and the chroma 128.
        {4, {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}}, 0.0, 9, 200, 9, 250, 5, 5, 0, 128},
        // 0.5 rounds up at s = 4, down at s = 6 (R is truncated).
        {4, {{0, 2, 0}, {0, 2, 0}, {0, 0, 0}}, 1.0, 0, 255, 0, 128, 2, 2, 1, 1},
        {6, {{0, 3, 0}, {0, 3, 0}, {0, 0, 0}}, 1.0, 0, 255, 0, 128, 2, 2, 0, 0},
        // A zero cell keeps the target.
        {4, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1.0, 31, 255, 32, 255, 6, 6, 31, 32},
        // Gain 2: luma 100 maps to 200, chroma 140 to 128 + 12 x 2 = 152.
        {4, {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}}, 2.0, 7, 100, 7, 140, 4, 4, 200, 152},
    };
    for (const Block& k : cases) {
        TestEngine eng(0);
        // Three cells of s pixels on each axis match the 3 x 3 mask exactly.
        const int32_t n = 3 * k.s;
        TestFrame target(eng.heap(), 28, n, n), source(eng.heap(), 28, n, n);
        for (int32_t r = 0; r < n; ++r)
            for (int32_t c = 0; c < n; ++c) {
                target.at(0, r, c) = k.targetLuma;
                source.at(0, r, c) = k.sourceLuma;
            }
        // Chroma has half the rows, but each row is as long as a luma row because it holds
        // interleaved pairs.
        for (int32_t r = 0; r < n / 2; ++r)
            for (int32_t c = 0; c < n; ++c) {
                target.at(1, r, c) = k.targetChroma;
                source.at(1, r, c) = k.sourceChroma;
            }
        TestMask mask(eng.heap(), 3, 3);
        // The mask accessor takes the column first, while the table is indexed by row first and
        // the frame accessor takes plane, row, column.
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 3; ++c) mask.at(c, r) = k.mask[r][c];
        const double gains[4] = {k.gain, 1.0, 1.0, 1.0}, exponents[4] = {1.0, 1.0, 1.0, 1.0};
        ASSERT_EQ(zul_plix_Quendra_VM_remove_ghost(eng.get(), &target.image, &source.image, &mask.image, k.s, gains,
                                                   exponents),
                  0);
        ASSERT_EQ(eng.run(), 0);
        // Clearing the low bit gives the block's origin. All four pixels of a block share one
        // weight, so uniform input must give one luma value in all of them.
        const int32_t bx = k.x & ~1, by = k.y & ~1;
        for (int32_t j = 0; j < 2; ++j)
            for (int32_t i = 0; i < 2; ++i)
                EXPECT_EQ(target.at(0, by + j, bx + i), k.luma) << "s=" << k.s << " pixel " << k.x << "," << k.y;
        EXPECT_EQ(target.at(1, by / 2, bx), k.chroma) << "s=" << k.s << " pixel " << k.x << "," << k.y;
        EXPECT_EQ(target.at(1, by / 2, bx + 1), k.chroma) << "s=" << k.s << " pixel " << k.x << "," << k.y;
    }
}

// The last block column of a frame 101 pixels wide whose rows hold its
// whole chroma: luma column 100 only, the whole chroma, and the chroma
// ratio of (3 T00 + T10 + 2) >> 2.
TEST(GhostFixtures, TheLastColumnOfAnOddWidth) {
    for (int32_t format : {28, 27, 19, 15}) {
        TestEngine eng(0);
        GhostScene sc(eng, format, 101, 8, 4, 61, 2);
        // A mask of 255 throughout replaces every block, so the target bytes are the mapped values
        // themselves with no blending on top.
        for (auto& m : sc.mask.bytes) m = 255;
        sc.gains[0] = 1.1;
        sc.exponents[0] = 1.9;
        const Tables t(1.1, 1.9);
        const auto before = planesOf(sc.target);
        ASSERT_EQ(sc.run(eng), 0);
        for (int32_t y = 0; y < 8; y += 2) {
            const int32_t t00 = t.tone[lumaOf(sc.source, 100, y)], t10 = t.tone[lumaOf(sc.source, 100, y + 1)];
            // Column 101 does not exist, so its two lumas are replaced by the one at column 100 of
            // the upper row, which then counts three times.
            const int32_t ratio = t.ratio[(3 * t00 + t10 + 2) >> 2];
            EXPECT_EQ(lumaOf(sc.target, 100, y), t00);
            EXPECT_EQ(lumaOf(sc.target, 100, y + 1), t10);
            // The chroma bytes of the block, by plane, row and column.
            std::vector<std::array<int32_t, 3>> chroma;
            // Format 28 has one chroma row for two luma rows, so the block owns one pair. The
            // other three have chroma on both rows, and both pairs use the same ratio. In the
            // packed formats pixel 100 starts at byte 4 x 50 = 200.
            if (format == 28) chroma = {{1, y / 2, 100}, {1, y / 2, 101}};
            if (format == 27) chroma = {{1, y, 100}, {1, y, 101}, {1, y + 1, 100}, {1, y + 1, 101}};
            if (format == 19) chroma = {{0, y, 200}, {0, y, 202}, {0, y + 1, 200}, {0, y + 1, 202}};
            if (format == 15) chroma = {{0, y, 201}, {0, y, 203}, {0, y + 1, 201}, {0, y + 1, 203}};
            for (const auto& b : chroma)
                EXPECT_EQ(sc.target.at(b[0], b[1], b[2]), zul_plix::mapGhostChroma(sc.source.at(b[0], b[1], b[2]), ratio))
                    << format << " row " << b[1] << " byte " << b[2];
            // Nothing past the block's bytes in its rows.
            const int32_t end = format == 28 || format == 27 ? 102 : (format == 19 ? 203 : 204);
            for (int32_t p = 0; p < planeCount(format); ++p)
                for (int32_t r = 0; r < sc.target.rows[p]; ++r)
                    for (int32_t c = p == 0 && planeCount(format) > 1 ? 101 : end; c < sc.target.pitch[p]; ++c)
                        ASSERT_EQ(sc.target.at(p, r, c), before[p][static_cast<size_t>(r) * sc.target.pitch[p] + c])
                            << format << " plane " << p << " row " << r << " byte " << c;
        }
    }
}

// ---- Reference agreement ----

struct RefCase {
    // The smallest frames have fewer cell rows than threads, which gives empty strips, and the odd
    // sizes give blocks that overhang the right or lower edge.
    int32_t s, w, h, extraPitch, threads;
};

class GhostReference : public ::testing::TestWithParam<int32_t> {};

TEST_P(GhostReference, EveryByteAgreesWithThePerBlockForm) {
    const int32_t format = GetParam();
    const RefCase cases[] = {
        {2, 14, 10, 0, 0}, {2, 15, 11, 3, 4}, {4, 8, 7, 0, 4}, {2, 4, 3, 1, 8}, {4, 8, 3, 0, 4}, {4, 3, 9, 1, 0}, {6, 5, 5, 0, 2}, {4, 24, 18, 0, 1}, {4, 25, 19, 0, 4}, {6, 26, 20, 0, 4},
        {6, 25, 21, 2, 0}, {8, 34, 26, 0, 4}, {8, 33, 27, 1, 1}, {8, 101, 45, 1, 4}, {4, 101, 43, 0, 0},
    };
    const double gains[][2] = {{1.0, 1.0}, {0.55, 1.2}, {1.7, 0.7}, {0.9, 2.5}};
    uint32_t seed = 17;
    for (const RefCase& k : cases)
        for (int32_t inPlace = 0; inPlace < 2; ++inPlace) {
            TestEngine eng(k.threads);
            GhostScene sc(eng, format, k.w, k.h, k.s, ++seed, k.extraPitch);
            // The seed goes up by one for each run, so the four pairs come round in turn; the
            // first run has seed 18 and takes pair 2.
            const auto& ge = gains[seed % 4];
            sc.gains[0] = ge[0];
            sc.exponents[0] = ge[1];
            // In place the target is its own source, so a kernel has to read the lumas and chroma
            // of a block before it writes them. The expected planes are computed first because the
            // run destroys the input.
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
            // Cells with four corners of 0 are skipped outright, so the target keeps every byte
            // and can serve as the start of the second run below.
            for (auto& m : sc.mask.bytes) m = 0;
            const auto before = planesOf(sc.target);
            ASSERT_EQ(sc.run(eng), 0);
            EXPECT_EQ(planesOf(sc.target), before) << format << " s=" << s;
            // Gain and exponent 1: the source's bytes of the frame, exactly.
            for (auto& m : sc.mask.bytes) m = 255;
            // Gain and exponent 1 make the tone the identity and the ratio 32768, so chroma passes
            // unchanged too. A block whose lumas average to 0 would be an exception, because ratio
            // entry 0 is 0 and gives chroma 128.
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

// The corner table repeats the sample before the last, so the final mask row and column are never
// read and random values there must give the same planes.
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
        // The first run has overwritten the target, so both runs are made to start from the same
        // bytes.
        for (int32_t p = 0; p < planeCount(format); ++p) sc.target.bytes[p] = start[static_cast<size_t>(p)];
        ASSERT_EQ(sc.run(eng), 0);
        EXPECT_EQ(planesOf(sc.target), first) << format << " s=" << s;
    }
}

// Each layout number becomes a separate instance of the three parameterized tests, so a layout
// added to kLayouts is covered by all of them.
INSTANTIATE_TEST_SUITE_P(Layouts, GhostReference, ::testing::ValuesIn(kLayouts));

}  // namespace
