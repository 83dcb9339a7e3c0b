// The image difference step, driven through the engine's step machinery.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/engine.h"
#include "engine/image_diff.h"
#include "hdrutil/pixel_op.h"
#include "support/test_arena.h"

namespace {

using namespace zul_plix;

// The status codes have the top bit set and turn negative as int32_t, which keeps them apart from
// the 0 (done) and 1 (call again) that runStep returns.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kInvalidState = static_cast<int32_t>(0x80000002u);
constexpr int32_t kNoMemory = static_cast<int32_t>(0x80000004u);
// Stays below 32767, the highest gain the test further down expects to succeed.
constexpr int32_t kGainLevel4 = 28526;

using Luma = std::function<int32_t(int32_t, int32_t)>;

// A UINT8 image over a buffer of the test, rows `spare` bytes longer than the
// image.
struct Plane {
    // pitch must stay declared before bytes, whose size depends on it. The spare bytes keep the
    // vector's zero, so a stray write into them can be seen.
    Plane(int32_t w, int32_t h, const Luma& f, int32_t spare = 0) : pitch(w + spare), bytes(static_cast<size_t>(pitch) * h) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) bytes[static_cast<size_t>(y) * pitch + x] = static_cast<uint8_t>(f(x, y));
        zul_plix_construct_Image(&img, nullptr);
        // The image takes the buffer's address and its pitch as a pair, so the vector must not be
        // resized while img is in use.
        const intptr_t planes[2] = {reinterpret_cast<intptr_t>(bytes.data()), pitch};
        EXPECT_EQ(zul_plix_Image_initWithPitch(&img, w, h, planes, 56), 0);
    }
    int32_t pitch;
    std::vector<uint8_t> bytes;
    Image img;
};

// The arena is declared before the engine built on it, so it is still alive when the destructor
// body tears the engine down.
struct Engine {
    explicit Engine(int32_t threads, size_t bytes = 16 << 20) : arena(bytes) {
        EXPECT_EQ(zul_plix_construct_Quendra(&e, arena.env(), threads), 0);
        EXPECT_EQ(zul_plix_Quendra_init(&e), 0);
        e.params.ghostGain = kGainLevel4;
    }
    ~Engine() { zul_plix_destruct_Quendra(&e); }
    // Runs the pushed steps to their end: the caller's thread for fewer than
    // two threads, the engine's threads otherwise.
    int32_t run() {
        // Thread counts 0 and 1 both take the loop below. It ends on 0 or on an error code, since
        // only 1 asks for another call.
        if (e.threadCount >= 2) return zul_plix_Quendra_runThreads(&e);
        int32_t r = 1;
        while (r == 1) r = zul_plix_Quendra_runStep(&e);
        return r;
    }
    TestArena arena;
    Quendra e{};
};

// The map of a and b, with the output on an arena of its own.
struct Map {
    // The first input has 3 spare bytes per row and the second has none, so code that used one
    // pitch for both images would misread a row.
    Map(int32_t w, int32_t h, const Luma& a, const Luma& b, int32_t threads = 0, int32_t gain = kGainLevel4)
        : outArena(1 << 20), engine(threads), pa(w, h, a, 3), pb(w, h, b) {
        zul_plix_construct_Image(&out, outArena.heap());
        EXPECT_EQ(zul_plix_HDRUtil_assignImage(&out, w, h, 56), 0);
        engine.e.params.ghostGain = gain;
        // Taken before the push, so a test can compare it with the figure after the run. The
        // output lives in its own arena and does not count here.
        inUse = engine.arena.bytesInUse();
        push = zul_plix_Quendra_VM_image_diff(&engine.e, &out, &pa.img, &pb.img);
        // A refused push becomes the result and nothing is run.
        result = push == 0 ? engine.run() : push;
    }
    ~Map() { zul_plix_HDRUtil_freeImage(&out); }
    uint8_t at(int32_t x, int32_t y) const { return out.plane0[static_cast<size_t>(y) * out.pitch0 + x]; }
    std::vector<uint8_t> bytes() const {
        return std::vector<uint8_t>(out.plane0, out.plane0 + static_cast<size_t>(out.pitch0) * out.height);
    }
    TestArena outArena;
    Engine engine;
    Plane pa, pb;
    Image out{};
    uint32_t inUse = 0;
    int32_t push = 0;
    int32_t result = 0;
};

// A checkerboard of cells 3 wide and 2 high, 60 or 170, plus a ripple of 0 to 10. At (0, 0) it
// gives 60, at (3, 0) 170 + 21 % 11 = 180. The range 60 to 180 leaves room to add 40 or to invert
// without wrapping a byte.
int32_t texture(int32_t x, int32_t y) { return ((x / 3 + y / 2) % 2 ? 170 : 60) + (x * 7 + y * 13) % 11; }

TEST(ImageDiff, ShrinkRows2x2) {
    // The extra 3 at (1, 1) makes the first sum 123, which truncates to 30 where rounding would
    // give 31. The fifth column has no partner and is dropped.
    Plane src(5, 4, [](int32_t x, int32_t y) { return x * 10 + y * 50 + (x == 1 && y == 1 ? 3 : 0); }, 2);
    Plane dst(2, 2, [](int32_t, int32_t) { return 0xEE; }, 1);
    ASSERT_EQ(zul_plix_Quendra_shrinkRows2x2(&dst.img, &src.img), 0);
    // (0 + 10 + 50 + 63) >> 2 = 30; (20 + 30 + 70 + 80) >> 2 = 50; ...
    EXPECT_EQ(dst.bytes[0], 30);
    EXPECT_EQ(dst.bytes[1], 50);
    // The target's pitch is 3, so index 3 starts its second row.
    EXPECT_EQ(dst.bytes[3], 130);  // (100 + 110 + 150 + 160) >> 2
    EXPECT_EQ(dst.bytes[4], 150);
    EXPECT_EQ(dst.bytes[2], 0);  // the spare byte of the row is not written
    Plane big(5, 5, [](int32_t, int32_t) { return 0; });
    EXPECT_EQ(zul_plix_Quendra_shrinkRows2x2(&big.img, &src.img), kInvalid);
    EXPECT_EQ(zul_plix_Quendra_shrinkRows2x2(nullptr, &src.img), kInvalid);
}

TEST(ImageDiff, EqualStructureGivesAnEmptyMap) {
    for (int32_t threads : {0, 1, 4}) {
        Map same(96, 64, texture, texture, threads);
        ASSERT_EQ(same.result, 0);
        // Adding 40 to every pixel shifts the brightness but keeps the structure, and the map must
        // stay at zero.
        Map brighter(96, 64, texture, [](int32_t x, int32_t y) { return texture(x, y) + 40; }, threads);
        ASSERT_EQ(brighter.result, 0);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 96; ++x) {
                ASSERT_EQ(same.at(x, y), 0) << x << "," << y;
                ASSERT_EQ(brighter.at(x, y), 0) << x << "," << y;
            }
        EXPECT_EQ(same.engine.arena.bytesInUse(), same.inUse);
    }
}

TEST(ImageDiff, InvertedStructureIsFoundWhereItIs) {
    // B is A with its structure inverted inside a 24 x 24 square at (60, 20).
    auto inside = [](int32_t x, int32_t y) { return x >= 60 && x < 84 && y >= 20 && y < 44; };
    Map m(128, 80, texture, [&](int32_t x, int32_t y) { return inside(x, y) ? 255 - texture(x, y) : texture(x, y); });
    ASSERT_EQ(m.result, 0);
    // (72, 32) is the centre of the square, away from its edges.
    EXPECT_GT(m.at(72, 32), 150);
    int32_t far = 0;
    // Columns 0 to 29 end 31 pixels left of the square. The columns between are left unchecked, as
    // the response may spread around the edge.
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 30; ++x) far = far > m.at(x, y) ? far : m.at(x, y);
    EXPECT_EQ(far, 0);
    Map inverted(128, 80, texture, [](int32_t x, int32_t y) { return 255 - texture(x, y); });
    ASSERT_EQ(inverted.result, 0);
    // Samples keep at least 10 pixels from the top and left borders.
    for (int32_t y = 10; y < 70; y += 7)
        for (int32_t x = 10; x < 118; x += 9) EXPECT_GT(inverted.at(x, y), 150) << x << "," << y;
}

TEST(ImageDiff, LevelsDownToAShorterSideOfTwenty) {
    struct Case {
        int32_t w, h, levels;
    };
    // A level is added while the halved shorter side is still at least 20: 39 would give 19 and
    // stays at one level, 40 gives 20 and gets two, 160 goes 80, 40, 20 and gets four.
    const Case cases[] = {{20, 20, 1}, {39, 100, 1}, {40, 41, 2}, {79, 300, 2}, {80, 80, 3}, {300, 160, 4}};
    for (const Case& c : cases) {
        Engine engine(0);
        Plane a(c.w, c.h, texture), b(c.w, c.h, texture);
        TestArena outArena(1 << 20);
        Image out;
        zul_plix_construct_Image(&out, outArena.heap());
        ASSERT_EQ(zul_plix_HDRUtil_assignImage(&out, c.w, c.h, 56), 0);
        ASSERT_EQ(zul_plix_Quendra_VM_image_diff(&engine.e, &out, &a.img, &b.img), 0);
        // The first call builds the pyramids and compares the coarsest level.
        ASSERT_EQ(zul_plix_Quendra_runStep(&engine.e), 1);
        // Read while the step is still on the engine's stack; once run() has finished the step,
        // this pointer must not be used.
        const auto* local = static_cast<const ImageDiffLocal*>(engine.e.top->local);
        EXPECT_EQ(local->levelCount, c.levels) << c.w << "x" << c.h;
        EXPECT_EQ(local->level, c.levels - 1);
        EXPECT_EQ(engine.run(), 0);
        zul_plix_HDRUtil_freeImage(&out);
    }
}

TEST(ImageDiff, Refusals) {
    Engine engine(0);
    // The two 19-row images agree in size with each other, so their refusal can only come from the
    // short side being under 20.
    Plane a(40, 30, texture), b(40, 30, texture), narrow(39, 30, texture), small(40, 19, texture), small2(40, 19, texture);
    Image out = a.img;
    Image other = b.img;
    other.format = 28;
    EXPECT_EQ(zul_plix_Quendra_VM_image_diff(nullptr, &out, &a.img, &b.img), kInvalid);
    EXPECT_EQ(zul_plix_Quendra_VM_image_diff(&engine.e, nullptr, &a.img, &b.img), kInvalid);
    EXPECT_EQ(zul_plix_Quendra_VM_image_diff(&engine.e, &out, nullptr, &b.img), kInvalid);
    EXPECT_EQ(zul_plix_Quendra_VM_image_diff(&engine.e, &out, &a.img, &narrow.img), kInvalid);
    EXPECT_EQ(zul_plix_Quendra_VM_image_diff(&engine.e, &narrow.img, &a.img, &b.img), kInvalid);
    EXPECT_EQ(zul_plix_Quendra_VM_image_diff(&engine.e, &out, &a.img, &other), kInvalid);
    EXPECT_EQ(zul_plix_Quendra_VM_image_diff(&engine.e, &small.img, &small.img, &small2.img), kInvalid);
    // No refused call may leave a step behind on the stack.
    EXPECT_EQ(engine.e.top, nullptr);
    EXPECT_EQ(zul_plix_Quendra_imageDiffStep(&engine.e, nullptr), kInvalid);
}

TEST(ImageDiff, GainAbove32767FailsAtTheOutputAndReleasesEverything) {
    // 32767 is the largest signed 16-bit value and still passes; one more must end in the invalid
    // state code, with the stack empty and the arena back at its earlier level.
    for (int32_t gain : {32767, 32768, 37641}) {
        Map m(64, 48, texture, [](int32_t x, int32_t y) { return 255 - texture(x, y); }, 0, gain);
        EXPECT_EQ(m.result, gain > 32767 ? kInvalidState : 0) << gain;
        EXPECT_EQ(m.engine.e.top, nullptr);
        EXPECT_EQ(m.engine.arena.bytesInUse(), m.inUse) << gain;
    }
}

TEST(ImageDiff, SameBytesForEveryThreadCount) {
    // Inverted inside a circle of radius 30 around (70, 50); outside it the contrast is halved and
    // 30 is added.
    auto b = [](int32_t x, int32_t y) {
        return (x - 70) * (x - 70) + (y - 50) * (y - 50) < 900 ? 255 - texture(x, y) : texture(x, y) / 2 + 30;
    };
    std::vector<uint8_t> first;
    for (int32_t threads : {0, 1, 2, 4, 8}) {
        // Both sides are odd, and 103 rows do not divide evenly among 2, 4 or 8 threads. The
        // result for 0 threads is the reference for the others.
        Map m(157, 103, texture, b, threads);
        ASSERT_EQ(m.result, 0) << threads;
        if (first.empty()) first = m.bytes();
        EXPECT_EQ(m.bytes(), first) << threads;
    }
    // Guards against maps that agree only because they are all empty; 50 * 157 + 70 is the
    // circle's centre when the pitch equals the width.
    EXPECT_GT(first[50 * 157 + 70], 0);
}

TEST(ImageDiff, ExhaustionAtEachAllocationReleasesEverything) {
    int32_t failures = 0;
    // Each round builds a fresh engine and moves the failure to a later allocation. The first
    // round that succeeds ends the loop, as k is then past the last allocation made.
    for (uint32_t k = 1; k < 200; ++k) {
        Engine engine(0);
        Plane a(90, 60, texture), b(90, 60, [](int32_t x, int32_t y) { return 255 - texture(x, y); });
        TestArena outArena(1 << 20);
        Image out;
        zul_plix_construct_Image(&out, outArena.heap());
        ASSERT_EQ(zul_plix_HDRUtil_assignImage(&out, 90, 60, 56), 0);
        // Measured before the failure is armed, so the engine's own set-up is left out of the
        // comparison.
        const uint32_t inUse = engine.arena.bytesInUse();
        engine.arena.failAt(k);
        int32_t r = zul_plix_Quendra_VM_image_diff(&engine.e, &out, &a.img, &b.img);
        if (r == 0) r = engine.run();
        engine.arena.failAt(0);
        zul_plix_HDRUtil_freeImage(&out);
        EXPECT_EQ(engine.arena.bytesInUse(), inUse) << k;
        EXPECT_EQ(engine.e.top, nullptr);
        if (r == 0) break;
        EXPECT_EQ(r, kNoMemory) << k;
        ++failures;
    }
    // Without this, a run in which no failure ever took effect would pass at k = 1.
    EXPECT_GT(failures, 10);
}

}  // namespace
