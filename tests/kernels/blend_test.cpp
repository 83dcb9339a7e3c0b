// The blend kernels through the engine: the dispatch, the step's states and
// failures, the worked fixtures, a per-byte reference for every layout and
// the layouts against one another.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "blend_fixture.h"
#include "engine/engine.h"
#include "kernels/blend.h"

namespace {

using namespace blend_test;
using zul_plix::Image;
using zul_plix::QuendraBlendArgs;
using zul_plix::QuendraVMFrame;

// ---- Dispatch ----

TEST(BlendDispatch, EachLayoutPushesItsKernel) {
    // Pairs each accepted format number with the step function its dispatch must push. The gaps,
    // 17, 18 and 21 to 23, are refused formats and belong to the next test.
    const struct {
        int32_t format;
        zul_plix_Quendra_StepFunc kernel;
    } table[] = {
        {15, zul_plix_Quendra_VM_blend_yuv422i_yuyv}, {16, zul_plix_Quendra_VM_blend_yuv422i_yvyu},
        {19, zul_plix_Quendra_VM_blend_yuv422i_vyuy}, {20, zul_plix_Quendra_VM_blend_yuv422i_uyvy},
        {24, zul_plix_Quendra_VM_blend_yuv422s_yuv},  {25, zul_plix_Quendra_VM_blend_yuv420p},
        {26, zul_plix_Quendra_VM_blend_yuv420s_yuv},  {27, zul_plix_Quendra_VM_blend_yuv422s_yvu},
        {28, zul_plix_Quendra_VM_blend_yuv420s_yvu},
    };
    for (const auto& k : table) {
        TestEngine eng(0);
        TestFrame out(eng.heap(), k.format, 20, 20), a(eng.heap(), k.format, 20, 20), b(eng.heap(), k.format, 20, 20);
        TestMask mask(eng.heap(), 5, 5);
        QuendraVMFrame below{};
        // A frame already on the stack lets the test see that the push links the new frame above
        // it through below, rather than replacing it.
        eng.get()->top = &below;
        ASSERT_EQ(zul_plix_Quendra_VM_blend(eng.get(), &out.image, &a.image, &b.image, &mask.image, 4), 0);
        QuendraVMFrame* f = eng.get()->top;
        ASSERT_NE(f, &below);
        EXPECT_EQ(f->step, k.kernel) << k.format;
        // A pushed frame is only a request: state 0 means the kernel has not started, and local
        // stays null until its first call allocates it.
        EXPECT_EQ(f->state, 0u);
        EXPECT_EQ(f->cleanupState, 0u);
        EXPECT_EQ(f->local, nullptr);
        EXPECT_EQ(f->below, &below);
        const auto* args = static_cast<const QuendraBlendArgs*>(f->args);
        // The argument block holds the caller's own image pointers, so the images have to stay
        // alive until the step has finished.
        EXPECT_EQ(args->output, &out.image);
        EXPECT_EQ(args->first, &a.image);
        EXPECT_EQ(args->second, &b.image);
        EXPECT_EQ(args->mask, &mask.image);
        EXPECT_EQ(args->shrink, 4);
        // The step never runs here, so nothing else releases the two allocations of the push. The
        // top is then cleared because below is a local of this loop pass and the pointer would
        // dangle.
        zul_plix_Heap2_free(eng.heap(), f->args);
        zul_plix_Heap2_free(eng.heap(), f);
        eng.get()->top = nullptr;
    }
}

// Checks both ways a push can fail, a refused format and a failed allocation. After either one the
// stack top is still null and the heap's byte count is back where it was.
TEST(BlendDispatch, RefusedFormatsAndAFullArenaPushNothingAndKeepNothing) {
    TestEngine eng(0);
    TestFrame a(eng.heap(), 28, 20, 20);
    TestMask mask(eng.heap(), 5, 5);
    const uint32_t before = eng.heap()->bytesInUse;
    // Takes the numbers lying between the accepted layouts, then one below and one above them all.
    // One frame serves as output and both inputs, since a refused blend never gets as far as
    // pixels.
    for (int32_t format : {17, 18, 21, 22, 23, 0, 56}) {
        a.image.format = format;
        EXPECT_EQ(zul_plix_Quendra_VM_blend(eng.get(), &a.image, &a.image, &a.image, &mask.image, 4), kUnsupported);
        EXPECT_EQ(eng.get()->top, nullptr);
        EXPECT_EQ(eng.heap()->bytesInUse, before);
    }
    // The arena is tried before the format.
    eng.heap()->failCountdown = 1;
    // The format is still 56 from the last pass of the loop, so getting kMemory instead of
    // kUnsupported is what shows the order of the two checks.
    EXPECT_EQ(zul_plix_Quendra_VM_blend(eng.get(), &a.image, &a.image, &a.image, &mask.image, 4), kMemory);
    a.image.format = 28;
    // Room for the argument block, not for the frame.
    eng.heap()->failCountdown = 2;
    // The first allocation succeeds and the second fails, so the dispatch has to give the argument
    // block back before it returns; the byte count below would show it if kept.
    EXPECT_EQ(zul_plix_Quendra_VM_blend(eng.get(), &a.image, &a.image, &a.image, &mask.image, 4), kMemory);
    // A countdown of zero proves that the second allocation was really attempted, and so that the
    // failure came from the frame.
    EXPECT_EQ(eng.heap()->failCountdown, 0u);
    EXPECT_EQ(eng.get()->top, nullptr);
    EXPECT_EQ(eng.heap()->bytesInUse, before);
    EXPECT_EQ(zul_plix_Heap2_checks(eng.heap()), 1);
}

// ---- The step's states ----

struct Scene {
    // Frames and mask are allocated from the engine's heap, so the engine must be declared before
    // the scene. The mask is sized from the parameter s, not from shrink, because shrink is the
    // last member and is not yet set at that point.
    Scene(TestEngine& eng, int32_t format, int32_t w, int32_t h, int32_t s, uint32_t seed = 1)
        : out(eng.heap(), format, w, h),
          a(eng.heap(), format, w, h),
          b(eng.heap(), format, w, h),
          mask(eng.heap(), maskSize(w, s), maskSize(h, s)),
          shrink(s) {
        // One generator feeds everything in a fixed order, so a seed determines the whole scene.
        // Changing the order of the fills changes the data of every test built on it.
        Rng rng(seed);
        out.fill([&] { return rng.byte(); });
        a.fill([&] { return rng.byte(); });
        b.fill([&] { return rng.byte(); });
        fillMask(mask, rng);
    }
    // Computes the wanted planes from the inputs as they are at the time of the call. Null tables
    // ask for the plain blend without tone correction.
    std::vector<std::vector<uint8_t>> expect(const int32_t* luma = nullptr, const int32_t* chroma = nullptr) {
        return referenceBlend(out, a, b, mask, shrink, luma, chroma);
    }
    // Returns copies, so a snapshot taken before a run can be compared with the planes after it.
    std::vector<std::vector<uint8_t>> outBytes() const {
        std::vector<std::vector<uint8_t>> v;
        for (int32_t p = 0; p < planeCount(out.format); ++p) v.push_back(out.bytes[p]);
        return v;
    }
    // Only queues the blend; no pixel is written until the engine runs the step.
    int32_t push(TestEngine& eng) {
        return zul_plix_Quendra_VM_blend(eng.get(), &out.image, &a.image, &b.image, &mask.image, shrink);
    }
    TestFrame out, a, b;
    TestMask mask;
    int32_t shrink;
};

TEST(BlendStep, OneThreadTakesTwoCalls) {
    for (int32_t format : kLayouts) {
        TestEngine eng(0);
        Scene sc(eng, format, 30, 26, 4);
        const auto expect = sc.expect();
        // Measured after the scene is built and before the push, so that equality afterwards means
        // the argument block, the frame and the local frame were all released.
        const uint32_t before = eng.heap()->bytesInUse;
        ASSERT_EQ(sc.push(eng), 0);
        EXPECT_EQ(eng.run(), 0);
        // The first call starts the work and leaves the frame waiting in state 11, as the restart
        // test below shows; the second completes it and the frame is popped.
        EXPECT_EQ(eng.calls, 2) << format;
        EXPECT_EQ(eng.get()->top, nullptr);
        EXPECT_EQ(eng.get()->safePoint, 1);
        EXPECT_EQ(eng.heap()->bytesInUse, before);
        EXPECT_EQ(sc.outBytes(), expect) << format;
    }
}

TEST(BlendStep, FinishStatesReleaseWithoutWritingAndUnknownStatesDoNothing) {
    // Each of these states ends the step at once: runStep returns 0, the frame is popped and its
    // memory released, and the output keeps its random fill.
    for (uint32_t state : {20u, 60u, 0x7FFFFFFFu}) {
        TestEngine eng(0);
        Scene sc(eng, 28, 20, 20, 4);
        const auto before = sc.outBytes();
        const uint32_t used = eng.heap()->bytesInUse;
        ASSERT_EQ(sc.push(eng), 0);
        eng.get()->top->state = state;
        EXPECT_EQ(zul_plix_Quendra_runStep(eng.get()), 0);
        EXPECT_EQ(eng.get()->top, nullptr);
        EXPECT_EQ(eng.heap()->bytesInUse, used);
        EXPECT_EQ(sc.outBytes(), before);
    }
    // States the step does not know return 1 and leave the frame, its state and the output alone.
    for (uint32_t state : {5u, 43u, 13u}) {
        TestEngine eng(0);
        Scene sc(eng, 28, 20, 20, 4);
        const auto before = sc.outBytes();
        ASSERT_EQ(sc.push(eng), 0);
        eng.get()->top->state = state;
        EXPECT_EQ(zul_plix_Quendra_runStep(eng.get()), 1);
        EXPECT_EQ(eng.get()->top->state, state);
        EXPECT_EQ(sc.outBytes(), before);
        // Setting the state back to 0 shows that the ignored call did no damage: the same frame
        // now runs to a correct result.
        eng.get()->top->state = 0;
        EXPECT_EQ(eng.run(), 0);
        EXPECT_EQ(sc.outBytes(), sc.expect());
    }
}

TEST(BlendStep, RestartKeepsTheLoadedFrame) {
    TestEngine eng(0);
    Scene sc(eng, 26, 40, 30, 6);
    const auto expect = sc.expect();
    ASSERT_EQ(sc.push(eng), 0);
    // The first call copies what it needs from the argument block into the local frame and stops
    // in state 11. Only after this call may the arguments change without effect.
    EXPECT_EQ(zul_plix_Quendra_runStep(eng.get()), 1);
    EXPECT_EQ(eng.get()->top->state, 11u);
    // A restart does not reload: the frame keeps the first mask.
    zul_plix::Image other{};
    auto* args = static_cast<QuendraBlendArgs*>(eng.get()->top->args);
    args->mask = &other;
    // This state makes the step start over while its local frame is kept. Had it read the
    // arguments again, it would have found the empty image in place of the mask and the output
    // would differ.
    eng.get()->top->state = 0x80000000u;
    EXPECT_EQ(eng.run(), 0);
    EXPECT_EQ(sc.outBytes(), expect);
}

TEST(BlendStep, TheToneFlagIsReadOnlyAtTheStart) {
    TestEngine eng(0);
    Scene sc(eng, 28, 40, 30, 4);
    // The table inverts luma, so a late reading of the flag would show: a sample of 10 would enter
    // the blend as 245. With the identity table the test could not fail.
    for (int32_t i = 0; i < 256; ++i) eng.lumaTable()[i] = 255 - i;
    const auto expect = sc.expect();
    ASSERT_EQ(sc.push(eng), 0);
    EXPECT_EQ(zul_plix_Quendra_runStep(eng.get()), 1);
    EXPECT_EQ(eng.get()->top->state, 11u);
    // The flag is raised between the two calls. The expected planes were computed without tables,
    // so the second call has to keep the choice made by the first.
    eng.get()->ccFlag = 1;
    EXPECT_EQ(eng.run(), 0);
    EXPECT_EQ(sc.outBytes(), expect);
}

TEST(BlendStep, MissingArgumentsAndArenaExhaustionAtTheLocalFrame) {
    TestEngine eng(0);
    const uint32_t before = eng.heap()->bytesInUse;
    // The frame is built by hand to get null arguments, which the dispatch would not produce. It
    // must come from the engine's heap because runStep releases it there.
    auto* f = static_cast<QuendraVMFrame*>(zul_plix_Heap2_malloc(eng.heap(), sizeof(QuendraVMFrame)));
    *f = QuendraVMFrame{};
    f->step = zul_plix_Quendra_VM_blend_yuv420s_yvu;
    eng.get()->top = f;
    // Called directly, the step reports the error but stays on the stack. The same failure through
    // runStep below also pops the frame and frees it together with its local part.
    EXPECT_EQ(f->step(eng.get(), nullptr), kInvalid);
    EXPECT_NE(f->local, nullptr);  // kept in the frame, released with it
    EXPECT_EQ(zul_plix_Quendra_runStep(eng.get()), kInvalid);
    EXPECT_EQ(eng.get()->top, nullptr);
    EXPECT_EQ(eng.heap()->bytesInUse, before);

    Scene sc(eng, 28, 20, 20, 4);
    ASSERT_EQ(sc.push(eng), 0);
    // Set only after the push, whose own two allocations would otherwise use up the countdown. The
    // next allocation is the step's local frame.
    eng.heap()->failCountdown = 1;
    QuendraVMFrame* top = eng.get()->top;
    // The direct call bypasses runStep, which would drop the frame on an error. State 0 and a null
    // local are what allow the later run to start afresh.
    EXPECT_EQ(top->step(eng.get(), top->args), kMemory);
    EXPECT_EQ(top->local, nullptr);
    EXPECT_EQ(top->state, 0u);
    EXPECT_EQ(eng.run(), 0);  // a later call tries again
    EXPECT_EQ(sc.outBytes(), sc.expect());
}

// ---- Worked fixtures ----

// Every byte of both inputs set per plane kind; the mask given row by row.
void fillKinds(TestFrame& f, uint8_t luma, uint8_t chroma) {
    // Fills whole rows up to the pitch, and asks ownerOf for each byte whether it is luma, so the
    // same helper works for interleaved and planar layouts.
    for (int32_t p = 0; p < planeCount(f.format); ++p)
        for (int32_t r = 0; r < f.rows[p]; ++r)
            for (int32_t c = 0; c < f.pitch[p]; ++c) {
                const Owner o = ownerOf(f.format, p, r, c, f.width, f.height);
                f.at(p, r, c) = o.luma ? luma : chroma;
            }
}

TEST(BlendFixtures, TopRowsOfARampAtWidth20) {
    TestEngine eng(0);
    TestFrame out(eng.heap(), 28, 20, 20), a(eng.heap(), 28, 20, 20), b(eng.heap(), 28, 20, 20);
    a.fill([] { return uint8_t{0}; });
    b.fill([] { return uint8_t{255}; });
    TestMask mask(eng.heap(), 5, 5);
    // With inputs 0 and 255 the output nearly equals the weight. Mask samples sit at cell centres,
    // so columns 0 and 1 take 0 alone, and the two blocks between 0 and 100 weigh 25 and 75. The
    // 200 in the last column never appears.
    const uint8_t row0[5] = {0, 100, 100, 100, 200};
    for (int32_t r = 0; r < 5; ++r)
        for (int32_t c = 0; c < 5; ++c) mask.at(c, r) = r == 0 ? row0[c] : 33;
    ASSERT_EQ(eng.blend(&out.image, &a.image, &b.image, &mask.image, 4), 0);
    const uint8_t expect[20] = {0, 0, 25, 25, 75, 75, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
    // Rows 0 and 1 lie above the centre of the first cell row and depend on mask row 0 alone; the
    // 33 below would start to mix in from row 2.
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t c = 0; c < 20; ++c) EXPECT_EQ(out.at(0, r, c), expect[c]) << r << "," << c;
    for (int32_t c = 0; c < 20; ++c) EXPECT_EQ(out.at(1, 0, c), expect[c]) << c;
}

TEST(BlendFixtures, BottomRowsAtWidth12Height16) {
    for (int32_t format : {27, 28}) {
        TestEngine eng(0);
        TestFrame out(eng.heap(), format, 12, 16), a(eng.heap(), format, 12, 16), b(eng.heap(), format, 12, 16);
        fillKinds(a, 10, 20);
        fillKinds(b, 210, 120);
        TestMask mask(eng.heap(), 3, 4);
        const uint8_t rows[4][3] = {{50, 60, 70}, {80, 90, 100}, {0, 255, 128}, {200, 1, 77}};
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t c = 0; c < 3; ++c) mask.at(c, r) = rows[r][c];
        ASSERT_EQ(eng.blend(&out.image, &a.image, &b.image, &mask.image, 4), 0);
        // Mask row 2 alone counts from row 10 down. Between 0 and 255 the blocks weigh 64 and 191:
        // 10 + 200 * 64 / 256 = 60, and 10 + 200 * 191 / 256 rounds to 159. The uniform 255 gives
        // the second input exactly, 210.
        const uint8_t luma[12] = {10, 10, 60, 60, 159, 159, 210, 210, 210, 210, 210, 210};
        const uint8_t chroma[12] = {20, 20, 45, 45, 95, 95, 120, 120, 120, 120, 120, 120};
        for (int32_t r = 10; r < 16; ++r)
            for (int32_t c = 0; c < 12; ++c) EXPECT_EQ(out.at(0, r, c), luma[c]) << format << ": " << r << "," << c;
        // Format 27 has a chroma row for each luma row, format 28 one for every two, so luma row
        // 10 corresponds to chroma row 10 or 5.
        const int32_t firstChroma = format == 27 ? 10 : 5, chromaRows = format == 27 ? 16 : 8;
        for (int32_t r = firstChroma; r < chromaRows; ++r)
            for (int32_t c = 0; c < 12; ++c) EXPECT_EQ(out.at(1, r, c), chroma[c]) << format << ": " << r << "," << c;
    }
}

// One byte rule per row: a uniform mask value (or a ramp whose first block
// weighs 255), the input bytes, their table entries, the expected output.
TEST(BlendFixtures, ByteRules) {
    struct Case {
        int32_t mask;  // uniform value; -1: the 255/255/255/254 cell of s = 4 (first block 255)
        bool toned;
        uint8_t a, b;
        int32_t ta, tb;  // table entries of a and b (toned)
        uint8_t expect;
    };
    // Weights are out of 256 and results are rounded: 255 * 1 / 256 gives 1, and 127.5 gives 128.
    // Toned values are clamped only after mixing: -40 and 200 at weight 64 give (-40 * 192 + 200 *
    // 64) / 256 = 20, where clamping first would give 50.
    const Case cases[] = {
        {128, false, 10, 20, 0, 0, 15},   {128, false, 200, 10, 0, 0, 105}, {1, false, 0, 255, 0, 0, 1},
        {255, false, 0, 255, 0, 0, 255},  {-1, false, 0, 255, 0, 0, 254},   {-1, false, 255, 0, 0, 0, 1},
        {0, false, 17, 99, 0, 0, 17},     {128, false, 0, 255, 0, 0, 128},  {128, true, 1, 2, 300, 310, 255},
        {10, true, 1, 2, -20, -10, 0},    {0, true, 1, 2, 300, 0, 255},     {128, true, 1, 2, 100, 300, 200},
        {64, true, 1, 2, -40, 200, 20},   {200, true, 1, 2, 10, 500, 255},  {255, true, 1, 2, 0, 400, 255},
        {0, true, 1, 2, -50, 0, 0},       {-1, true, 0, 255, 0, 255, 254},  {255, true, 0, 255, 0, 255, 255},
    };
    for (const Case& k : cases) {
        TestEngine eng(0);
        TestFrame out(eng.heap(), 28, 8, 8), a(eng.heap(), 28, 8, 8), b(eng.heap(), 28, 8, 8);
        a.fill([&] { return k.a; });
        b.fill([&] { return k.b; });
        TestMask mask(eng.heap(), 2, 2);
        for (auto& m : mask.bytes) m = static_cast<uint8_t>(k.mask < 0 ? 255 : k.mask);
        if (k.mask < 0) mask.at(1, 1) = 254;
        int32_t s = 4;
        if (k.toned) {
            eng.get()->ccFlag = 1;
            // Both tables get the same entries, so one expected value holds for the luma and the
            // chroma plane.
            eng.lumaTable()[k.a] = eng.chromaTable()[k.a] = k.ta;
            eng.lumaTable()[k.b] = eng.chromaTable()[k.b] = k.tb;
        }
        if (k.mask < 0) {
            // 2 x 2 mask over 4 x 4 at s = 4: the inner corner samples reach
            // the block at (2, 2) only through a mask of three samples.
            TestMask big(eng.heap(), 3, 3);
            for (auto& m : big.bytes) m = 255;
            // The block at (2, 2) weighs (9 * 255 + 3 * 255 + 3 * 255 + 254) / 16, rounded to 255.
            // Unlike a uniform 255, which counts as a full 256, this leaves 1/256 of the first
            // input: 255 * 255 / 256 rounds to 254.
            big.at(1, 1) = 254;
            TestFrame o2(eng.heap(), 28, 12, 12), a2(eng.heap(), 28, 12, 12), b2(eng.heap(), 28, 12, 12);
            a2.fill([&] { return k.a; });
            b2.fill([&] { return k.b; });
            ASSERT_EQ(eng.blend(&o2.image, &a2.image, &b2.image, &big.image, s), 0);
            EXPECT_EQ(o2.at(0, 2, 2), k.expect) << "ramp a=" << int{k.a} << " b=" << int{k.b};
            EXPECT_EQ(o2.at(0, 0, 0), k.toned ? clamp255(k.tb) : k.b);  // the uniform corner cell of 255
            continue;
        }
        ASSERT_EQ(eng.blend(&out.image, &a.image, &b.image, &mask.image, s), 0);
        for (int32_t p = 0; p < 2; ++p)
            for (int32_t i = 0; i < out.rows[p] * out.pitch[p]; ++i)
                EXPECT_EQ(out.bytes[p][static_cast<size_t>(i)], k.expect)
                    << "mask " << k.mask << " a=" << int{k.a} << " b=" << int{k.b} << " toned " << k.toned;
    }
}

// A zero mask passes the first input alone through its table. With luma mapped to 0 and chroma to
// 255, each output byte tells which table it went through.
TEST(BlendFixtures, InterleavedTablesFollowTheLumaParity) {
    for (int32_t format : {15, 16, 19, 20}) {
        TestEngine eng(0);
        Scene sc(eng, format, 20, 20, 4);
        for (auto& m : sc.mask.bytes) m = 0;
        for (int32_t i = 0; i < 256; ++i) {
            eng.lumaTable()[i] = 0;
            eng.chromaTable()[i] = 255;
        }
        eng.get()->ccFlag = 1;
        ASSERT_EQ(sc.push(eng), 0);
        ASSERT_EQ(eng.run(), 0);
        // Formats 15 and 16 carry luma in the even bytes, 19 and 20 in the odd ones. A row is 40
        // bytes for 20 pixels.
        const bool lumaEven = format == 15 || format == 16;
        for (int32_t r = 0; r < 20; ++r)
            for (int32_t c = 0; c < 40; ++c)
                EXPECT_EQ(sc.out.at(0, r, c), ((c & 1) == 0) == lumaEven ? 0 : 255) << format << ": " << r << "," << c;
    }
}

// ---- Reference agreement ----

struct RefCase {
    // Cell size, frame width and height, and the bytes added to each row's pitch.
    int32_t s, w, h, extraPitch;
};

class BlendReference : public ::testing::TestWithParam<int32_t> {};

TEST_P(BlendReference, EveryByteAgreesWithThePerBlockForm) {
    const int32_t format = GetParam();
    // Mixes even and odd sizes and pitches with and without padding. Some frames are smaller than
    // one cell, such as 3 x 9 at cell size 4 and 5 x 5 at 6, so the edge handling has to cover
    // them entirely.
    const RefCase cases[] = {
        {2, 14, 10, 0},  {2, 15, 11, 3}, {4, 24, 18, 0},   {4, 25, 19, 0},   {6, 26, 20, 0},
        {6, 25, 21, 2},  {8, 34, 26, 0}, {8, 33, 27, 1}, {4, 8, 3, 0}, {4, 3, 9, 1}, {6, 5, 5, 0},   {90, 182, 184, 0}, {90, 181, 183, 3},
    };
    uint32_t seed = 7;
    for (const RefCase& k : cases)
        for (int32_t toned = 0; toned < 2; ++toned)
            for (int32_t inPlace = 0; inPlace < 3; ++inPlace) {
                TestEngine eng(2);
                TestFrame out(eng.heap(), format, k.w, k.h, k.extraPitch);
                TestFrame a(eng.heap(), format, k.w, k.h, k.extraPitch);
                // The second input gets a pitch one byte larger than the others, so a kernel that
                // steps through it with another image's pitch reads the wrong bytes.
                TestFrame b(eng.heap(), format, k.w, k.h, k.extraPitch + 1);
                TestMask mask(eng.heap(), maskSize(k.w, k.s), maskSize(k.h, k.s));
                Rng rng(++seed);
                out.fill([&] { return rng.byte(); });
                a.fill([&] { return rng.byte(); });
                b.fill([&] { return rng.byte(); });
                fillMask(mask, rng);
                const int32_t* luma = nullptr;
                const int32_t* chroma = nullptr;
                if (toned != 0) {
                    for (int32_t i = 0; i < 256; ++i) {
                        // Luma entries run from -200 to 510 and chroma entries from -128 to 383,
                        // so both ends of the clamp are reached and swapped tables would show.
                        eng.lumaTable()[i] = static_cast<int32_t>(rng.next() % 711) - 200;
                        eng.chromaTable()[i] = static_cast<int32_t>(rng.next() % 512) - 128;
                    }
                    eng.get()->ccFlag = 1;
                    luma = eng.lumaTable();
                    chroma = eng.chromaTable();
                }
                // In place over either input (1 the first, 2 the second), or out of place.
                TestFrame& target = inPlace == 1 ? a : (inPlace == 2 ? b : out);
                // Has to be computed before the blend, which in the in-place cases overwrites one
                // of the inputs the reference reads.
                const auto expect = referenceBlend(target, a, b, mask, k.s, luma, chroma);
                ASSERT_EQ(eng.blend(&target.image, &a.image, &b.image, &mask.image, k.s), 0);
                for (int32_t p = 0; p < planeCount(format); ++p)
                    ASSERT_EQ(target.bytes[p], expect[static_cast<size_t>(p)])
                        << "format " << format << " s=" << k.s << " " << k.w << "x" << k.h << " pitch+"
                        << k.extraPitch << " toned " << toned << " in place " << inPlace << " plane " << p;
            }
}

TEST_P(BlendReference, TheLastMaskRowAndColumnChangeNothing) {
    const int32_t format = GetParam();
    for (int32_t s : {2, 4, 6}) {
        TestEngine eng(0);
        // The output is separate from both inputs, so the second blend starts from the same input
        // pixels and only the mask differs.
        Scene sc(eng, format, 31, 23, s, 3);
        ASSERT_EQ(sc.push(eng), 0);
        ASSERT_EQ(eng.run(), 0);
        const auto first = sc.outBytes();
        Rng rng(99);
        // The last mask column and row are replaced by new random values. Identical output means
        // that no pixel depends on them, as with the unused 200 in the ramp fixture.
        for (int32_t r = 0; r < sc.mask.height; ++r) sc.mask.at(sc.mask.width - 1, r) = rng.byte();
        for (int32_t c = 0; c < sc.mask.width; ++c) sc.mask.at(c, sc.mask.height - 1) = rng.byte();
        ASSERT_EQ(sc.push(eng), 0);
        ASSERT_EQ(eng.run(), 0);
        EXPECT_EQ(sc.outBytes(), first) << format << " s=" << s;
    }
}

// Runs both parameterised tests once for each format number in kLayouts.
INSTANTIATE_TEST_SUITE_P(Layouts, BlendReference, ::testing::ValuesIn(kLayouts));


}  // namespace
