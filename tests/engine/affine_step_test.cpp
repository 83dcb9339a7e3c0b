// The affine transform step: the corner grid, a per-pixel closed-form
// reference for every layout into another image and in place, for several
// engine thread counts; the worked shifts; the in-place slice schedule and its
// fall-back through a whole temporary; calls per transform and suspension
// between passes; Bayer frames handed to the utilities; refusals and arena
// exhaustion at every allocation.
#include "engine/affine_step.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "hdrutil/affine_bayer.h"
#include "hdrutil/executor_fixture.h"
#include "hdrutil/yuv_test_frame.h"
#include "support/test_arena.h"
#include "support/test_random.h"

namespace {

using zul_plix::Mvec6F32;
using zul_plix::Quendra;

constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);
constexpr int32_t kOne = 32768;

// An engine over its own arena, without the merge interface. Frames live in
// test memory (YuvFrame), so the arena holds only what the step takes.
class TestEngine {
public:
    explicit TestEngine(int32_t threads, size_t bytes = 1 << 20) : arena_(bytes) {
        EXPECT_EQ(zul_plix_construct_Quendra(&engine_, arena_.env(), threads), 0);
        EXPECT_EQ(zul_plix_Quendra_init(&engine_), 0);
        baseline_ = arena_.bytesInUse();
    }
    ~TestEngine() { EXPECT_EQ(zul_plix_destruct_Quendra(&engine_), 0); }
    TestEngine(const TestEngine&) = delete;
    TestEngine& operator=(const TestEngine&) = delete;

    Quendra* get() { return &engine_; }
    TestArena& arena() { return arena_; }
    zul_plix::Heap2* heap() { return arena_.heap(); }
    // Every block the step took is back.
    bool released() { return arena_.bytesInUse() == baseline_ && engine_.top == nullptr; }

    // Runs the stack to its end: step calls in this thread for a thread
    // count below 2 (counted in *calls), else the engine threads.
    int32_t run(int32_t* calls = nullptr) {
        if (engine_.threadCount >= 2) return zul_plix_Quendra_runThreads(&engine_);
        int32_t r = 1;
        int32_t n = 0;
        while (r == 1 && n < 10000) {
            r = zul_plix_Quendra_runStep(&engine_);
            ++n;
        }
        if (calls != nullptr) *calls = n;
        return r;
    }

private:
    TestArena arena_;
    Quendra engine_{};
    uint32_t baseline_ = 0;
};

// Pushes and runs one transform.
int32_t transform(TestEngine& e, zul_plix::Image* dst, zul_plix::Image* src, const Mvec6F32& m,
                  int32_t* calls = nullptr) {
    const int32_t r = zul_plix_Quendra_VM_affineTransform(e.get(), dst, src, &m);
    if (r != 0 || e.get()->top == nullptr) return r;
    return e.run(calls);
}

// ---- reference ---------------------------------------------------------

uint16_t refGridValue(int64_t v) {
    int64_t q = (v + 16384) >> 15;
    q = q < 0 ? 0 : (q > 65535 ? 65535 : q);
    return static_cast<uint16_t>(q & ~int64_t{1});
}

struct RefGrid {
    int32_t cw, ch;
    std::vector<uint16_t> v;  // x, y of each point, row by row
    int32_t x(int32_t i, int32_t j) const { return v[2 * (static_cast<size_t>(j) * (cw + 1) + i)]; }
    int32_t y(int32_t i, int32_t j) const { return v[2 * (static_cast<size_t>(j) * (cw + 1) + i) + 1]; }
};

// Each corner from the closed form of the matrix.
RefGrid refGrid(const Mvec6F32& m, int32_t w, int32_t h) {
    RefGrid g{(w + 31) / 32, (h + 31) / 32, {}};
    for (int64_t j = 0; j <= g.ch; ++j)
        for (int64_t i = 0; i <= g.cw; ++i) {
            g.v.push_back(refGridValue(m.m[2] + 32 * i * m.m[0] + 32 * j * m.m[1]));
            g.v.push_back(refGridValue(m.m[5] + 32 * i * m.m[3] + 32 * j * m.m[4]));
        }
    return g;
}

uint8_t& luma(YuvFrame& fr, int32_t f, int32_t x, int32_t y) {
    if (f == 15 || f == 16) return fr.at(0, 2 * x, y);
    if (f == 19 || f == 20) return fr.at(0, 2 * x + 1, y);
    return fr.at(0, x, y);
}

// The chroma of the 2 x 2 block at (tx, ty) from the source block at (xi, yi).
void chroma(YuvFrame& out, YuvFrame& src, int32_t f, int32_t tx, int32_t ty, int32_t xi, int32_t yi) {
    const int32_t xe = xi & ~1;
    if (f == 26 || f == 28) {
        for (int32_t b = 0; b < 2; ++b) out.at(1, tx + b, ty / 2) = src.at(1, xe + b, yi >> 1);
    } else if (f == 25) {
        for (int p = 1; p <= 2; ++p) out.at(p, tx / 2, ty / 2) = src.at(p, xi >> 1, yi >> 1);
    } else if (f == 24 || f == 27) {
        for (int32_t v = 0; v < 2; ++v)
            for (int32_t b = 0; b < 2; ++b) out.at(1, tx + b, ty + v) = src.at(1, xe + b, yi + v);
    } else {
        const int32_t first = (f == 15 || f == 16) ? 1 : 0;
        for (int32_t v = 0; v < 2; ++v)
            for (int32_t k = first; k < 4; k += 2) out.at(0, 2 * tx + k, ty + v) = src.at(0, 2 * xe + k, yi + v);
    }
}

// Every destination block from the bilinear position of its cell's corners:
// luma bilinear at 1/1024 pixel, chroma from the nearest source pair.
void refWarp(YuvFrame& out, YuvFrame& src, int32_t f, const Mvec6F32& m) {
    const int32_t w = src.width(), h = src.height();
    const RefGrid g = refGrid(m, w, h);
    for (int32_t ty = 0; ty < h; ty += 2)
        for (int32_t tx = 0; tx < w; tx += 2) {
            const int32_t i = tx / 32, j = ty / 32, q = (tx % 32) / 2, p = (ty % 32) / 2;
            auto at = [&](int32_t v00, int32_t v01, int32_t v10, int32_t v11) {
                return 1024 * v00 + 64 * q * (v01 - v00) + 64 * p * (v10 - v00) + 4 * p * q * (v11 - v10 - v01 + v00);
            };
            const int32_t X = at(g.x(i, j), g.x(i + 1, j), g.x(i, j + 1), g.x(i + 1, j + 1));
            const int32_t Y = at(g.y(i, j), g.y(i + 1, j), g.y(i, j + 1), g.y(i + 1, j + 1));
            const int32_t xi = X < (w - 2) * 1024 ? X >> 10 : w - 3;
            const int32_t yi = Y < (h - 2) * 1024 ? Y >> 10 : h - 3;
            const int32_t fx = X & 1023, fy = Y & 1023;
            for (int32_t v = 0; v < 2; ++v)
                for (int32_t u = 0; u < 2; ++u) {
                    auto s = [&](int32_t dx, int32_t dy) {
                        return static_cast<int32_t>(luma(src, f, xi + u + dx, yi + v + dy));
                    };
                    const int32_t lower = fx * s(1, 1) + (1024 - fx) * s(0, 1);
                    const int32_t upper = fx * s(1, 0) + (1024 - fx) * s(0, 0);
                    luma(out, f, tx + u, ty + v) =
                        static_cast<uint8_t>((static_cast<int64_t>(fy) * lower + (1024 - fy) * int64_t{upper} + 524288) >> 20);
                }
            chroma(out, src, f, tx, ty, xi, yi);
        }
}

std::vector<Mvec6F32> models() {
    std::vector<Mvec6F32> v;
    TestLcg g{777};
    for (int k = 0; k < 5; ++k) {
        v.push_back(Mvec6F32{{kOne + g.next(-3000, 3000), g.next(-3000, 3000), g.next(-9 * kOne, 9 * kOne),
                              g.next(-3000, 3000), kOne + g.next(-3000, 3000), g.next(-9 * kOne, 9 * kOne)}});
    }
    v.push_back(Mvec6F32{{kOne, 0, kOne, 0, kOne, 0}});             // one pixel: the identity grid
    v.push_back(Mvec6F32{{kOne, 0, -64 * kOne, 0, kOne, 0}});       // 64 pixels left
    v.push_back(Mvec6F32{{kOne, 0, 6 * kOne, 0, kOne, -4 * kOne}});  // even translation: copied cells
    v.push_back(Mvec6F32{{-kOne, 0, 90 * kOne, 0, -kOne, 60 * kOne}});  // turned half round
    v.push_back(Mvec6F32{{kOne, 0, 3 * kOne, 0, kOne, -50 * kOne}});    // far upward
    v.push_back(Mvec6F32{{kOne, 0, 4000 * kOne, 0, kOne, 4000 * kOne}});  // beyond the frame
    return v;
}

YuvFrame* patterned(std::vector<std::unique_ptr<YuvFrame>>& keep, zul_plix::Heap2* heap, int32_t w, int32_t h,
                    int32_t f, uint32_t seed) {
    keep.push_back(std::make_unique<YuvFrame>(heap, w, h, f));
    keep.back()->fill([seed](int p, int x, int y) { return patternByte(x, y + 1000 * p, seed); });
    return keep.back().get();
}

// ---- the grid ----------------------------------------------------------

TEST(AffineGrid, CornersRoundedMadeEvenAndSaturated) {
    struct Case {
        Mvec6F32 m;
        int32_t w, h;
    };
    const Case cases[] = {
        {{{kOne, 0, kOne, 0, kOne, 0}}, 100, 70},                 // one pixel is lost
        {{{kOne, 0, 3 * kOne, 0, kOne, -kOne - kOne / 2}}, 100, 70},  // three becomes two; -1.5 rounds to -1, then 0
        {{{kOne, 0, -100 * kOne, 0, kOne, 40 * kOne}}, 200, 64},  // negative corners clamp to 0
        {{{30000, 1234, 16383, -999, 31111, 16384}}, 90, 66},     // halves upward
        {{{8 * kOne, 0, 0, 0, 8 * kOne, 0}}, 8192, 8192},         // beyond 65535: 32-bit sums overflow here
        {{{-8 * kOne, 7 * kOne, 0, 5 * kOne, -9 * kOne, 0}}, 8192, 4096},
    };
    for (const Case& c : cases) {
        const RefGrid want = refGrid(c.m, c.w, c.h);
        std::vector<uint16_t> got(want.v.size());
        zul_plix::fillAffineGrid(got.data(), &c.m, c.w, c.h);
        EXPECT_EQ(got, want.v) << c.w << "x" << c.h << " m0 " << c.m.m[0];
    }
    // Worked values: one pixel right is the identity grid; large scales saturate.
    const Mvec6F32 one{{kOne, 0, kOne, 0, kOne, 0}};
    const RefGrid g1 = refGrid(one, 100, 70);
    for (int32_t j = 0; j <= g1.ch; ++j)
        for (int32_t i = 0; i <= g1.cw; ++i) {
            EXPECT_EQ(g1.x(i, j), 32 * i);
            EXPECT_EQ(g1.y(i, j), 32 * j);
        }
    const Mvec6F32 big{{8 * kOne, 0, 0, 0, 8 * kOne, 0}};
    std::vector<uint16_t> g8(2 * 257 * 257);
    zul_plix::fillAffineGrid(g8.data(), &big, 8192, 8192);
    EXPECT_EQ(g8[2 * 255], 65280);
    EXPECT_EQ(g8[2 * 256], 65534);
    EXPECT_EQ(g8[2 * (257 * 256) + 1], 65534);
}

// ---- every layout against the reference ---------------------------------

class AffineStepLayouts : public ::testing::TestWithParam<int32_t> {};

TEST_P(AffineStepLayouts, MatchesThePixelReferenceInAndOutOfPlace) {
    const int32_t f = GetParam();
    const int32_t sizes[][2] = {{100, 70}, {64, 96}};
    for (auto& s : sizes) {
        std::vector<std::unique_ptr<YuvFrame>> keep;
        TestArena frames(1 << 12);
        YuvFrame* src = patterned(keep, frames.heap(), s[0], s[1], f, 31);
        for (const Mvec6F32& m : models()) {
            YuvFrame want(frames.heap(), s[0], s[1], f);
            refWarp(want, *src, f, m);
            for (int32_t threads : {0, 1, 4}) {
                SCOPED_TRACE(testing::Message() << "format " << f << " " << s[0] << "x" << s[1] << " model " << m.m[0]
                                                << " " << m.m[1] << " " << m.m[2] << " " << m.m[3] << " " << m.m[4]
                                                << " " << m.m[5] << " threads " << threads);
                TestEngine e(threads);
                YuvFrame dst(frames.heap(), s[0], s[1], f);
                ASSERT_EQ(transform(e, dst.get(), src->get(), m), 0);
                EXPECT_EQ(dst.bytes(), want.bytes());
                EXPECT_TRUE(dst.guardsIntact());
                YuvFrame in(frames.heap(), s[0], s[1], f);
                in.copyFrom(*src);
                ASSERT_EQ(transform(e, in.get(), in.get(), m), 0);
                EXPECT_EQ(in.bytes(), want.bytes());
                EXPECT_TRUE(in.guardsIntact());
                EXPECT_TRUE(e.released());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AffineStepLayouts, ::testing::Values(15, 16, 19, 20, 24, 25, 26, 27, 28));

// ---- worked shifts ------------------------------------------------------

// Source row or column of destination x for a shift the grid loses: the last
// pair is clamped to the third and second last.
int32_t clampedPair(int32_t x, int32_t size) { return x < size - 2 ? x : x - 1; }

TEST(AffineStep, OnePixelRightGivesTheIdentityExceptTheLastPairs) {
    const int32_t w = 96, h = 70;
    TestEngine e(1);
    YuvFrame src(e.heap(), w, h, 28), dst(e.heap(), w, h, 28);
    src.fill([](int p, int x, int y) { return patternByte(x, y + 500 * p, 3); });
    ASSERT_EQ(transform(e, dst.get(), src.get(), Mvec6F32{{kOne, 0, kOne, 0, kOne, 0}}), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(dst.at(0, x, y), src.at(0, clampedPair(x, w), clampedPair(y, h))) << x << "," << y;
}

TEST(AffineStep, SixtyFourPixelsLeftRepeatsSourceColumnsZeroAndOne) {
    const int32_t w = 160, h = 64;
    TestEngine e(1);
    YuvFrame src(e.heap(), w, h, 26), dst(e.heap(), w, h, 26);
    src.fill([](int p, int x, int y) { return patternByte(x, y + 500 * p, 4); });
    ASSERT_EQ(transform(e, dst.get(), src.get(), Mvec6F32{{kOne, 0, -2097152, 0, kOne, 0}}), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t sx = x < 64 ? (x & 1) : x - 64;
            ASSERT_EQ(dst.at(0, x, y), src.at(0, sx, clampedPair(y, h))) << x << "," << y;
        }
}

// ---- in place ----------------------------------------------------------

// H = 1000: 32 block rows, slices of 6 (192 rows). A shift up by 192 rows
// stays within what the slices leave unwritten; 194 rows go through a
// temporary of the whole frame. Both give the bytes of a transform into
// another image, for one and for four threads.
TEST(AffineStep, ThousandRowsInPlaceUseSlicesOf192RowsOrTheWholeFrame) {
    const int32_t w = 64, h = 1000, f = 28;
    TestArena frames(1 << 12);
    YuvFrame src(frames.heap(), w, h, f);
    src.fill([](int p, int x, int y) { return patternByte(x, y + 5000 * p, 8); });
    struct Case {
        int32_t up;
        int32_t sliceRows, passCount;
    };
    for (const Case& c : {Case{192, 192, 8}, Case{194, 1000, 2}, Case{40, 192, 8}}) {
        const Mvec6F32 m{{kOne, 300, 2 * kOne, -200, kOne, -c.up * kOne}};
        YuvFrame want(frames.heap(), w, h, f);
        refWarp(want, src, f, m);
        for (int32_t threads : {0, 4}) {
            SCOPED_TRACE(testing::Message() << "up " << c.up << " threads " << threads);
            TestEngine e(threads, 1 << 21);
            YuvFrame in(frames.heap(), w, h, f);
            in.copyFrom(src);
            ASSERT_EQ(zul_plix_Quendra_VM_affineTransform(e.get(), in.get(), in.get(), &m), 0);
            ASSERT_EQ(zul_plix_Quendra_runStep(e.get()), 1);
            const auto* local = static_cast<const zul_plix_Quendra_AffineLocal*>(e.get()->top->local);
            EXPECT_EQ(local->passCount, c.passCount);
            EXPECT_EQ(local->sliceImage0.width, w);
            EXPECT_EQ(local->sliceImage0.height, c.sliceRows);
            EXPECT_EQ(local->sliceImage1.height, c.passCount == 8 ? 192 : 0);
            ASSERT_EQ(e.run(), 0);
            EXPECT_EQ(in.bytes(), want.bytes());
            EXPECT_TRUE(e.released());
        }
    }
}

// One thread: a transform into another image takes two calls, one in place
// sixteen (four through a whole temporary); a suspension requested before
// every call takes effect only between passes, and the bytes stay the same.
TEST(AffineStep, CallsPerTransformAndSuspensionBetweenPasses) {
    const int32_t w = 100, h = 200, f = 27;
    TestArena frames(1 << 12);
    YuvFrame src(frames.heap(), w, h, f);
    src.fill([](int p, int x, int y) { return patternByte(x, y + 500 * p, 6); });
    const Mvec6F32 small{{kOne - 700, 400, 5 * kOne, -300, kOne + 200, -7 * kOne}};
    const Mvec6F32 large{{kOne, 0, 0, 0, kOne, -120 * kOne}};
    struct Case {
        const Mvec6F32* m;
        bool inPlace;
        int32_t calls;
    };
    for (const Case& c : {Case{&small, false, 2}, Case{&small, true, 16}, Case{&large, true, 4}}) {
        YuvFrame want(frames.heap(), w, h, f);
        refWarp(want, src, f, *c.m);
        for (bool suspend : {false, true}) {
            SCOPED_TRACE(testing::Message() << "in place " << c.inPlace << " calls " << c.calls << " suspend "
                                            << suspend);
            TestEngine e(1);
            YuvFrame in(frames.heap(), w, h, f), out(frames.heap(), w, h, f);
            in.copyFrom(src);
            YuvFrame& target = c.inPlace ? in : out;
            ASSERT_EQ(zul_plix_Quendra_VM_affineTransform(e.get(), target.get(), in.get(), c.m), 0);
            int32_t calls = 0, suspensions = 0, r = 1;
            while (r == 1 && calls < 100) {
                if (suspend) zul_plix_Quendra_suspend(e.get());
                r = zul_plix_Quendra_runStep(e.get());
                if (r == 8) {
                    ++suspensions;
                    EXPECT_EQ(e.get()->safePoint, 1);
                    e.get()->suspended = 0;
                    r = zul_plix_Quendra_runStep(e.get());
                }
                ++calls;
            }
            e.get()->suspended = 0;
            EXPECT_EQ(r, 0);
            EXPECT_EQ(calls, c.calls);
            // Before the first pass and after every pass but the last.
            EXPECT_EQ(suspensions, suspend ? c.calls / 2 : 0);
            EXPECT_EQ(target.bytes(), want.bytes());
            EXPECT_TRUE(e.released());
        }
    }
}

// ---- Bayer frames --------------------------------------------------------

TEST(AffineStep, BayerFramesAreWarpedByTheUtilitiesWithinThePush) {
    const int32_t w = 64, h = 40;
    TestEngine e(2);
    const Mvec6F32 m{{kOne + 900, -500, 3 * kOne + 77, 600, kOne - 400, -2 * kOne}};
    for (int32_t f : {36, 37, 38, 39}) {
        YuvFrame src(e.heap(), w, h, f), dst(e.heap(), w, h, f), want(e.heap(), w, h, f), in(e.heap(), w, h, f);
        src.fill([](int, int x, int y) { return patternByte(x, y, 12); });
        ASSERT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, want.get(), src.get(), &m, e.heap()), 0);
        EXPECT_EQ(zul_plix_Quendra_VM_affineTransform(e.get(), dst.get(), src.get(), &m), 0);
        EXPECT_EQ(e.get()->top, nullptr);
        EXPECT_EQ(dst.bytes(), want.bytes());
        in.copyFrom(src);
        EXPECT_EQ(zul_plix_Quendra_VM_affineTransform(e.get(), in.get(), in.get(), &m), 0);
        EXPECT_EQ(in.bytes(), want.bytes());
        EXPECT_TRUE(e.released());
    }
    // The utilities' own codes: 16-bit Bayer and odd sizes.
    YuvFrame b16(e.heap(), w, h, 52, w), b16b(e.heap(), w, h, 52, w), odd(e.heap(), w, h - 1, 36);
    EXPECT_EQ(zul_plix_Quendra_VM_affineTransform(e.get(), b16.get(), b16b.get(), &m), kUnsupported);
    EXPECT_EQ(zul_plix_Quendra_VM_affineTransform(e.get(), odd.get(), odd.get(), &m), kUnsupported);
    EXPECT_TRUE(e.released());
}

// ---- refusals and failures ---------------------------------------------

TEST(AffineStep, IdentityIsANoOp) {
    TestEngine e(1);
    const Mvec6F32 id{{kOne, 0, 0, 0, kOne, 0}};
    for (int32_t f : {28, 36, 17}) {
        YuvFrame src(e.heap(), 40, 40, f, 40), dst(e.heap(), 40, 40, f, 40);
        src.fill([](int p, int x, int y) { return patternByte(x, y + 99 * p, 1); });
        dst.fill([](int, int, int) { return 7; });
        const std::vector<uint8_t> before = dst.bytes();
        EXPECT_EQ(zul_plix_Quendra_VM_affineTransform(e.get(), dst.get(), src.get(), &id), 0);
        EXPECT_EQ(e.get()->top, nullptr);
        EXPECT_EQ(dst.bytes(), before);
    }
    EXPECT_TRUE(e.released());
}

TEST(AffineStep, RefusalsBeforeAnyWrite) {
    TestEngine e(1);
    const Mvec6F32 m{{kOne, 100, kOne / 3, -100, kOne, 5 * kOne}};
    YuvFrame a(e.heap(), 40, 40, 28), b(e.heap(), 40, 40, 28);
    YuvFrame oddW(e.heap(), 41, 40, 28), oddH(e.heap(), 40, 39, 26), narrow(e.heap(), 2, 40, 28),
        flat(e.heap(), 40, 2, 15), f17(e.heap(), 40, 40, 17, 40), f17d(e.heap(), 40, 40, 17, 40);
    a.fill([](int, int, int) { return 9; });
    f17d.fill([](int, int, int) { return 9; });
    const std::vector<uint8_t> before = a.bytes(), before17 = f17d.bytes();
    struct Case {
        Quendra* engine;
        zul_plix::Image* dst;
        zul_plix::Image* src;
        const Mvec6F32* m;
        int32_t want;
    };
    const Case cases[] = {
        {nullptr, a.get(), b.get(), &m, kInvalid},
        {e.get(), nullptr, b.get(), &m, kInvalid},
        {e.get(), a.get(), nullptr, &m, kInvalid},
        {e.get(), a.get(), b.get(), nullptr, kInvalid},
        {e.get(), a.get(), oddW.get(), &m, kUnsupported},
        {e.get(), oddW.get(), oddW.get(), &m, kUnsupported},
        {e.get(), oddH.get(), oddH.get(), &m, kUnsupported},
        {e.get(), a.get(), narrow.get(), &m, kInvalid},
        {e.get(), flat.get(), flat.get(), &m, kInvalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zul_plix_Quendra_VM_affineTransform(c.engine, c.dst, c.src, c.m), c.want);
        EXPECT_EQ(e.get()->top, nullptr);
    }
    EXPECT_EQ(a.bytes(), before);
    // A layout without row functions is refused by the step's first call.
    ASSERT_EQ(zul_plix_Quendra_VM_affineTransform(e.get(), f17d.get(), f17.get(), &m), 0);
    EXPECT_NE(e.get()->top, nullptr);
    EXPECT_EQ(e.run(), kUnsupported);
    EXPECT_EQ(f17d.bytes(), before17);
    EXPECT_TRUE(e.released());
}

// The k-th allocation of a transform fails, for every k: 0x80000004, every
// block back, the frame untouched in place, and the next transform works.
TEST(AffineStep, ArenaExhaustionAtEachAllocation) {
    const int32_t w = 64, h = 128, f = 25;
    TestArena frames(1 << 12);
    YuvFrame src(frames.heap(), w, h, f);
    src.fill([](int p, int x, int y) { return patternByte(x, y + 500 * p, 21); });
    const Mvec6F32 small{{kOne, 200, 3 * kOne, 0, kOne, -5 * kOne}};
    const Mvec6F32 large{{kOne, 0, 0, 0, kOne, -60 * kOne}};
    struct Case {
        const Mvec6F32* m;
        bool inPlace;
        int32_t allocations;  // argument block, frame, local frame, grid, then images
    };
    for (const Case& c : {Case{&small, false, 4}, Case{&small, true, 6}, Case{&large, true, 5}}) {
        YuvFrame want(frames.heap(), w, h, f);
        refWarp(want, src, f, *c.m);
        for (int32_t k = 1; k <= c.allocations + 1; ++k) {
            SCOPED_TRACE(testing::Message() << "in place " << c.inPlace << " allocation " << k);
            TestEngine e(0);
            YuvFrame in(frames.heap(), w, h, f), out(frames.heap(), w, h, f);
            in.copyFrom(src);
            out.fill([](int, int, int) { return 1; });
            YuvFrame& target = c.inPlace ? in : out;
            const std::vector<uint8_t> before = target.bytes();
            e.arena().failAt(static_cast<uint32_t>(k));
            const int32_t r = transform(e, target.get(), in.get(), *c.m);
            e.arena().failAt(0);
            EXPECT_TRUE(e.released());
            if (k > c.allocations) {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(target.bytes(), want.bytes());
                continue;
            }
            EXPECT_EQ(r, kMemory);
            EXPECT_EQ(target.bytes(), before);
            ASSERT_EQ(transform(e, target.get(), in.get(), *c.m), 0);
            EXPECT_EQ(target.bytes(), want.bytes());
            EXPECT_TRUE(e.released());
        }
    }
}

}  // namespace
