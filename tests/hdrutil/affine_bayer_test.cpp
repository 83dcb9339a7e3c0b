// Affine warp of Bayer mosaics: a per-cell closed-form reference on random
// models for every Bayer order, into another frame and in place, with and
// without executors; the in-place schedule through two slices and through a
// whole temporary; border repetition; refusals.
#include "hdrutil/affine_bayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "yuv_test_frame.h"

namespace {

using zul_plix::Mvec6F32;

constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kState = static_cast<int32_t>(0x80000002u);
constexpr int32_t kMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

int64_t clampTo(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Green sites of a mosaic: the even diagonal for GRBG and GBRG, the odd one
// for RGGB and BGGR.
bool isGreen(int32_t format, int64_t x, int64_t y) {
    const bool even = ((x + y) & 1) == 0;
    return (format == 37 || format == 38) ? even : !even;
}

// Each destination cell (cx, cy) from the closed form of its centre's source
// position in half pixels; red and blue from the nearest cell, green from
// the nearest point of the 45-degree lattice. Unclamped samples must come
// from sites of their own colour.
std::vector<uint8_t> refWarp(YuvFrame& src, int32_t format, const Mvec6F32& model) {
    const int32_t w = src.width(), h = src.height();
    const int64_t m0 = model.m[0], m1 = model.m[1], m2 = model.m[2], m3 = model.m[3], m4 = model.m[4],
                  m5 = model.m[5];
    const bool greenFirst = format == 37 || format == 38;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int32_t cy = 0; cy < h / 2; ++cy)
        for (int32_t cx = 0; cx < w / 2; ++cx) {
            const int64_t x = ((4 * cy + 1) * m1 + (4 * cx + 1) * m0 + 2 * m2 + 1) >> 2;
            const int64_t y = ((4 * cy + 1) * m4 + (4 * cx + 1) * m3 + 2 * m5 + 1) >> 2;
            const int64_t rr = 2 * ((y + 16384) >> 15), rc = 2 * ((x + 16384) >> 15);
            const int64_t u = (x + y + 16384) >> 15, v = (x - y + 16384) >> 15;
            const int64_t r = clampTo(rr, 0, h - 2), c = clampTo(rc, 0, w - 2);
            const int64_t gr = clampTo(u - v, 2, h - 2), gc = clampTo(u + v, 0, w - 2);
            for (int32_t dy = 0; dy < 2; ++dy)
                for (int32_t dx = 0; dx < 2; ++dx) {
                    const bool green = isGreen(format, dx, dy);
                    const int64_t sy = green ? gr + dy : r + dy;
                    const int64_t sx = green ? gc + ((dy + (greenFirst ? 0 : 1)) & 1) : c + dx;
                    const bool clamped = green ? (gr != u - v || gc != u + v) : (r != rr || c != rc);
                    if (!clamped) {
                        EXPECT_EQ(isGreen(format, sx, sy), green) << "cell " << cx << "," << cy;
                    }
                    out[static_cast<size_t>(2 * cy + dy) * w + 2 * cx + dx] =
                        src.at(0, static_cast<int32_t>(sx), static_cast<int32_t>(sy));
                }
        }
    return out;
}

struct Lcg {
    uint32_t s;
    int32_t next(int32_t lo, int32_t hi) {
        s = s * 1664525u + 1013904223u;
        return lo + static_cast<int32_t>((s >> 8) % static_cast<uint32_t>(hi - lo + 1));
    }
};

std::vector<Mvec6F32> randomModels() {
    std::vector<Mvec6F32> models;
    Lcg g{12345};
    for (int k = 0; k < 6; ++k) {
        Mvec6F32 m;
        m.m[0] = 32768 + g.next(-2500, 2500);
        m.m[1] = g.next(-2500, 2500);
        m.m[2] = g.next(-12 * 32768, 12 * 32768);
        m.m[3] = g.next(-2500, 2500);
        m.m[4] = 32768 + g.next(-2500, 2500);
        m.m[5] = g.next(-12 * 32768, 12 * 32768);
        models.push_back(m);
    }
    models.push_back(Mvec6F32{{32768, 0, 0, 0, 32768, 0}});
    models.push_back(Mvec6F32{{-32768, 0, 63 * 32768, 0, -32768, 99 * 32768}});       // turned half round
    models.push_back(Mvec6F32{{20000, -9000, 5 * 32768, 9000, 20000, -3 * 32768}});   // shrunk and turned
    models.push_back(Mvec6F32{{32768, 0, 0, 0, 32768, -70 * 32768}});                // far upward
    return models;
}

TEST(HDRUtilAffineBayer, MatchesTheCellReferenceInEveryOrder) {
    const int32_t sizes[][2] = {{8, 6}, {64, 120}, {34, 100}};
    TestArena arena(1 << 20);
    for (int32_t f : {36, 37, 38, 39})
        for (auto& s : sizes) {
            YuvFrame src(arena.heap(), s[0], s[1], f);
            src.fill([](int, int x, int y) { return patternByte(x, y, 41); });
            for (const Mvec6F32& m : randomModels()) {
                const std::vector<uint8_t> want = refWarp(src, f, m);
                for (int32_t workers : {-1, 0, 2}) {
                    SCOPED_TRACE(testing::Message() << "format " << f << " size " << s[0] << "x" << s[1] << " model "
                                                    << m.m[0] << " " << m.m[1] << " " << m.m[2] << " " << m.m[3]
                                                    << " " << m.m[4] << " " << m.m[5] << " workers " << workers);
                    TestExecutor ex(workers);
                    YuvFrame d(arena.heap(), s[0], s[1], f);
                    ASSERT_EQ(zul_plix_HDRUtil_affineTransform(ex.get(), d.get(), src.get(), &m, arena.heap()), 0);
                    EXPECT_EQ(d.bytes(), want);
                    EXPECT_TRUE(d.guardsIntact());
                    YuvFrame in(arena.heap(), s[0], s[1], f);
                    in.copyFrom(src);
                    ASSERT_EQ(zul_plix_HDRUtil_affineTransform(ex.get(), in.get(), in.get(), &m, arena.heap()), 0);
                    EXPECT_EQ(in.bytes(), want);
                    EXPECT_TRUE(in.guardsIntact());
                }
            }
        }
    EXPECT_TRUE(arena.allReturned());
}

// In place a small motion needs only two slices (a quarter of the frame); a
// large upward one is warped through a whole temporary, and without room for
// one the frame is left untouched.
TEST(HDRUtilAffineBayer, InPlaceSchedule) {
    // Slices of 16 rows, a temporary of 32 rows; the last slice is warped from
    // row 104 while rows up to 96 are back in the frame.
    const int32_t w = 64, h = 120;
    const Mvec6F32 small{{32768, 0, 3 * 32768, 0, 32768, -6 * 32768}};
    const Mvec6F32 large{{32768, 0, 3 * 32768, 0, 32768, -40 * 32768}};
    TestArena frames(1 << 16);
    YuvFrame src(frames.heap(), w, h, 38);
    src.fill([](int, int x, int y) { return patternByte(x, y, 43); });
    for (const Mvec6F32* m : {&small, &large}) {
        const std::vector<uint8_t> want = refWarp(src, 38, *m);
        TestArena roomy(3 * w * h);
        YuvFrame in(frames.heap(), w, h, 38);
        in.copyFrom(src);
        ASSERT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, in.get(), in.get(), m, roomy.heap()), 0);
        EXPECT_EQ(in.bytes(), want);
        EXPECT_TRUE(roomy.allReturned());

        TestArena tight(w * h * 3 / 4);  // room for two slices, not for the frame
        in.copyFrom(src);
        const int32_t r = zul_plix_HDRUtil_affineTransform(nullptr, in.get(), in.get(), m, tight.heap());
        if (m == &small) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(in.bytes(), want);
        } else {
            EXPECT_EQ(r, kMemory);
            EXPECT_EQ(in.bytes(), src.bytes());
        }
        EXPECT_TRUE(tight.allReturned());
    }
}

// A model that moves the frame beyond the bottom right repeats the last cell.
TEST(HDRUtilAffineBayer, OutsideTheSourceRepeatsTheBorderCell) {
    TestArena arena(1 << 16);
    YuvFrame src(arena.heap(), 10, 8, 36), d(arena.heap(), 10, 8, 36);
    src.fill([](int, int x, int y) { return 10 * y + x; });
    const Mvec6F32 far{{32768, 0, 5000 * 32768, 0, 32768, 5000 * 32768}};
    ASSERT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, d.get(), src.get(), &far, arena.heap()), 0);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(d.at(0, x, y), src.at(0, 8 + (x & 1), 6 + (y & 1)));
}

TEST(HDRUtilAffineBayer, FramesOf99RowsOrFewerRunInTheCallersThread) {
    TestExecutor ex(3);
    TestArena arena(1 << 18);
    const Mvec6F32 m{{30000, 1000, 32768, -1000, 30000, 0}};
    for (int32_t h : {98, 100}) {
        YuvFrame src(arena.heap(), 16, h, 39), d(arena.heap(), 16, h, 39);
        src.fill([](int, int x, int y) { return patternByte(x, y, 47); });
        ForkFailure count(1000, 0);
        ASSERT_EQ(zul_plix_HDRUtil_affineTransform(ex.get(), d.get(), src.get(), &m, arena.heap()), 0);
        EXPECT_EQ(count.forks(), h < 100 ? 0 : 4) << h;
        EXPECT_EQ(d.bytes(), refWarp(src, 39, m));
    }
}

TEST(HDRUtilAffineBayer, FailingForkIsReportedAfterTheJoin) {
    TestExecutor ex(3);
    TestArena arena(1 << 18);
    YuvFrame src(arena.heap(), 16, 100, 36), d(arena.heap(), 16, 100, 36);
    const Mvec6F32 m{{32768, 0, 32768, 0, 32768, 0}};
    ForkFailure fail(2, static_cast<int32_t>(0x80000004u));
    EXPECT_EQ(zul_plix_HDRUtil_affineTransform(ex.get(), d.get(), src.get(), &m, arena.heap()), kMemory);
    EXPECT_EQ(fail.forks(), 2);
}

TEST(HDRUtilAffineBayer, Refusals) {
    TestArena arena(1 << 16);
    YuvFrame a(arena.heap(), 8, 6, 37), b(arena.heap(), 8, 6, 37), other(arena.heap(), 8, 6, 38);
    YuvFrame oddW(arena.heap(), 7, 6, 37), oddH(arena.heap(), 8, 5, 37), taller(arena.heap(), 8, 8, 37);
    YuvFrame u8(arena.heap(), 8, 6, 56), twoRows(arena.heap(), 8, 2, 37);
    a.fill([](int, int, int) { return 9; });
    oddW.fill([](int, int, int) { return 9; });
    const std::vector<uint8_t> before = a.bytes(), oddBefore = oddW.bytes();
    const Mvec6F32 m{{32768, 100, 0, -100, 32768, 0}};
    zul_plix::Heap2* heap = arena.heap();
    EXPECT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, nullptr, b.get(), &m, heap), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, a.get(), nullptr, &m, heap), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, a.get(), b.get(), nullptr, heap), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, a.get(), other.get(), &m, heap), kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, a.get(), taller.get(), &m, heap), kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, oddW.get(), oddW.get(), &m, heap), kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, oddH.get(), oddH.get(), &m, heap), kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, u8.get(), u8.get(), &m, heap), kUnsupported);
    zul_plix::Image empty = *b.get();
    empty.plane0 = nullptr;
    EXPECT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, a.get(), &empty, &m, heap), kState);
    EXPECT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, twoRows.get(), twoRows.get(), &m, heap), kInvalid);
    EXPECT_EQ(a.bytes(), before);
    EXPECT_EQ(oddW.bytes(), oddBefore);
    // Two rows into another frame: every green row clamps into the frame.
    YuvFrame twoDst(arena.heap(), 8, 2, 37);
    EXPECT_EQ(zul_plix_HDRUtil_affineTransform(nullptr, twoDst.get(), twoRows.get(), &m, heap), 0);
    EXPECT_TRUE(twoDst.guardsIntact());
}

}  // namespace
