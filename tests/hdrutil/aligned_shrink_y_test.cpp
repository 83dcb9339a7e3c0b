/*
 * Checks the luma shrink entry points of HDRUtil against hand-worked means and against a closed
 * form computed from the same source bytes. A byte buffer is viewed as an image of the wanted
 * layout, the entry point writes a destination of ceil(size / k) pixels, and the model recomputes
 * them through a sampler that knows where luma lies in that layout. Argument tests pin which
 * status wins when a request breaks two rules. Runs with a null executor then serve as the
 * reference for runs on real executors, where injected fork failures check the error path.
 */
#include "hdrutil/aligned_shrink_y.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <vector>

#include "executor_fixture.h"
#include "image/image.h"
#include "support/test_arena.h"

namespace {

// Besides the shared top bit the codes differ in one low bit, so a status can be masked with one
// of them and still be recognised when other bits are set.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kNoMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

// A source of any one-plane layout: a UINT8 buffer of rowBytes x h viewed as
// an image of the given format and luma width.
struct Source {
    // The buffer is sized in bytes, and view is a copy of its descriptor with width and format
    // replaced: a 7-wide format 15 source has 14-byte rows but reports width 7. The plane pointer
    // is still the buffer's, so filling the buffer changes what view shows.
    Source(zul_plix::Heap2* heap, int32_t w, int32_t h, int32_t format)
        : bytesPerSample((format == 15 || format == 16 || format == 19 || format == 20) ? 2 : 1),
          buffer(heap, w * bytesPerSample, h) {
        view = *buffer.get();
        view.width = w;
        view.format = format;
    }
    // Declared before buffer because members are initialised in declaration order and the buffer's
    // width is computed from this value.
    int32_t bytesPerSample;
    TestImage buffer;
    zul_plix::Image view{};
};

// Rounds up for a >= 0 and k > 0: 7 / 3 gives (7 + 2) / 3 = 3, so a partial block at the end still
// gets a pixel.
int32_t ceilDiv(int32_t a, int32_t k) { return (a + k - 1) / k; }

// Closed form of the four-corner mean, sample s(x, y) given by the test.
std::vector<uint8_t> model(const std::function<uint32_t(int32_t, int32_t)>& s, const int32_t r[4], int32_t k,
                           const int32_t* tf, const uint8_t* table) {
    std::vector<uint8_t> out;
    // r is left, top, right, bottom with the last two exclusive: {3, 2, 20, 17} is 17 x 15 and
    // gives 9 x 8 pixels at k = 2.
    const int32_t w = ceilDiv(r[2] - r[0], k), h = ceilDiv(r[3] - r[1], k);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t X0 = r[0] + k * x, Y0 = r[1] + k * y;
            uint32_t v;
            if (tf == nullptr) {
                // A far corner outside the rectangle is pulled back to its last column or row:
                // with width 7 and k = 3 the third block starts at 6 and X1 = min(8, 6) = 6. At k
                // = 1 the four corners coincide and (4s + 2) >> 2 returns s.
                const int32_t X1 = std::min(X0 + k - 1, r[2] - 1), Y1 = std::min(Y0 + k - 1, r[3] - 1);
                v = (s(X0, Y0) + s(X1, Y0) + s(X0, Y1) + s(X1, Y1) + 2) >> 2;
            } else {
                // Coefficients carry 15 fraction bits, so 32768 stands for 1. The negative branch
                // rounds down: -1 becomes -((1 + 32767) / 32768) = -1, where plain division would
                // give 0.
                auto floorDiv = [](int64_t v) { return static_cast<int32_t>(v >= 0 ? v / 32768 : -((-v + 32767) / 32768)); };
                int32_t ix = floorDiv(int64_t{tf[0]} * X0 + int64_t{tf[1]} * Y0 + tf[2]);
                int32_t iy = floorDiv(int64_t{tf[3]} * X0 + int64_t{tf[4]} * Y0 + tf[5]);
                // The lower bound is the source's origin, not the rectangle's corner. With the
                // rectangle {3, 2, 20, 17} and the skew used further down, (3, 2) maps to (28000 /
                // 32768, 107000 / 32768) = (0, 3), left of the rectangle.
                ix = std::max(ix, 0);
                iy = std::max(iy, 0);
                // Moving back to r[2] - 2 keeps ix + 1 inside the rectangle. This needs at least
                // two columns and two rows: r[2] = 1 would give ix = -1.
                if (ix >= r[2] - 1) ix = r[2] - 2;
                if (iy >= r[3] - 1) iy = r[3] - 2;
                // With a transform, k only spaces the sampling points; the mean covers adjacent
                // pixels whatever the ratio.
                v = (s(ix, iy) + s(ix + 1, iy) + s(ix, iy + 1) + s(ix + 1, iy + 1) + 2) >> 2;
            }
            out.push_back(table != nullptr ? table[v] : static_cast<uint8_t>(v));
        }
    return out;
}

// The interesting rows break two rules at once. An RGB565 source gives kUnsupported with the
// fitting 3 x 2 destination but kInvalid with a 4 x 3 one, so sizes are judged before the source
// format.
TEST(HdrUtilAlignedShrinkY, ChecksInOrder) {
    TestArena arena(1 << 18);
    Source src(arena.heap(), 7, 6, 56), rgb(arena.heap(), 7, 6, 0), bayer(arena.heap(), 8, 6, 36),
        bayerOdd(arena.heap(), 7, 6, 36);
    TestImage dst(arena.heap(), 3, 2), dst4(arena.heap(), 4, 3), dstNarrow(arena.heap(), 2, 2),
        dstLow(arena.heap(), 3, 1), dst32(arena.heap(), 3, 2, 57), one(arena.heap(), 1, 2), bdst(arena.heap(), 3, 2);
    zul_plix::Image noPlane = *dst.get();
    noPlane.plane0 = nullptr;
    zul_plix::Image srcNoPlane = src.view;
    srcNoPlane.plane0 = nullptr;
    // thin is 1 x 6 and shrinks to 1 x 2 at ratio 3, which is the size of one. The sizes therefore
    // agree, and the refusal comes from the transform, which needs two adjacent columns.
    const int32_t outside[4] = {2, 0, 8, 6}, negative[4] = {-1, 0, 5, 6}, inverted[4] = {4, 0, 1, 6},
                  thin[4] = {3, 0, 4, 6};
    const int32_t identity[6] = {32768, 0, 0, 0, 32768, 0};
    struct Case {
        const char* what;
        zul_plix::Image* d;
        const zul_plix::Image* s;
        const int32_t* rect;
        int32_t k;
        const int32_t* tf;
        int32_t expected;
    } cases[] = {
        {"no dst", nullptr, &src.view, nullptr, 3, nullptr, kInvalid},
        {"no src", dst.get(), nullptr, nullptr, 3, nullptr, kInvalid},
        {"ratio 0", dst.get(), &src.view, nullptr, 0, nullptr, kInvalid},
        {"rect past the source", dst.get(), &src.view, outside, 3, nullptr, kInvalid},
        {"rect before the source", dst.get(), &src.view, negative, 3, nullptr, kInvalid},
        {"inverted rect", dst.get(), &src.view, inverted, 3, nullptr, kInvalid},
        {"width 2 for 7 / 3", dstNarrow.get(), &src.view, nullptr, 3, nullptr, kInvalid},
        {"smaller height", dstLow.get(), &src.view, nullptr, 3, nullptr, kInvalid},
        {"INT32 dst", dst32.get(), &src.view, nullptr, 3, nullptr, kInvalid},
        {"dst without plane", &noPlane, &src.view, nullptr, 3, nullptr, kInvalid},
        {"RGB565 after the sizes", dst.get(), &rgb.view, nullptr, 3, nullptr, kUnsupported},
        {"RGB565, size first", dst4.get(), &rgb.view, nullptr, 3, nullptr, kInvalid},
        {"src without plane", dst.get(), &srcNoPlane, nullptr, 3, nullptr, kInvalid},
        {"transform on a 1-wide rect", one.get(), &src.view, thin, 3, identity, kInvalid},
        {"Bayer of odd width", dst4.get(), &bayerOdd.view, nullptr, 2, nullptr, kInvalid},
        {"Bayer odd ratio", bdst.get(), &bayer.view, nullptr, 3, nullptr, kUnsupported},
        {"Bayer with transform", dst4.get(), &bayer.view, nullptr, 2, identity, kUnsupported},
        {"valid", dst.get(), &src.view, nullptr, 3, nullptr, 0},
        {"valid Bayer", dst4.get(), &bayer.view, nullptr, 2, nullptr, 0},
    };
    // The rows that expect 0 use the same images as refused rows, which rules out a broken set-up
    // as the cause of those refusals.
    for (const Case& c : cases) {
        EXPECT_EQ(zul_plix_HDRUtil_alignedShrinkY(nullptr, c.d, c.s, c.rect, c.k, c.tf, nullptr), c.expected) << c.what;
    }
    EXPECT_TRUE(dst.paddingIntact());
}

// A well-formed request gets kUnsupported while a broken argument still gets kInvalid, so the
// arguments are judged first. The fitting size is ceil(7 / 2) x ceil(6 / 2) = 4 x 3, one column
// more than bad has.
TEST(HdrUtilAlignedShrinkY, MaxFormIsNotAvailable) {
    TestArena arena(1 << 16);
    Source src(arena.heap(), 7, 6, 56);
    TestImage dst(arena.heap(), 4, 3), bad(arena.heap(), 3, 3);
    zul_plix::Image noPlane = *dst.get();
    noPlane.plane0 = nullptr;
    EXPECT_EQ(zul_plix_HDRUtil_alignedShrinkY_max(nullptr, dst.get(), &src.view, nullptr, 2), kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtil_alignedShrinkY_max(nullptr, &noPlane, &src.view, nullptr, 2), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_alignedShrinkY_max(nullptr, bad.get(), &src.view, nullptr, 2), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_alignedShrinkY_max(nullptr, dst.get(), nullptr, nullptr, 2), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_alignedShrinkY_max(nullptr, dst.get(), &src.view, nullptr, 0), kInvalid);
}

TEST(HdrUtilAlignedShrinkY, ShrinkRatio) {
    // Arguments are width, height, pixel limit, first ratio and step. Ratio 2 gives 2000 x 1500 =
    // 3000000, above the limit; 2 + 2 = 4 gives 1000 x 750 = 750000, which fits.
    EXPECT_EQ(zul_plix_HDRUtil_getShrinkRatio(4000, 3000, 1079999, 2, 2), 4);
    EXPECT_EQ(zul_plix_HDRUtil_getShrinkRatio(4000, 3000, 1079999, 5, 2), 5);
    // A step of 0 is accepted when the first ratio already fits: 800 x 600 = 480000.
    EXPECT_EQ(zul_plix_HDRUtil_getShrinkRatio(4000, 3000, 1079999, 5, 0), 5);
    // Sizes are rounded up, so ratio 363 still gives 12 x 9 = 108.
    EXPECT_EQ(zul_plix_HDRUtil_getShrinkRatio(4000, 3000, 100, 1, 1), 364);  // 11 x 9
    // Sequences that would never end, and meaningless starts.
    EXPECT_EQ(zul_plix_HDRUtil_getShrinkRatio(4000, 3000, 1079999, 2, 0), 0);
    EXPECT_EQ(zul_plix_HDRUtil_getShrinkRatio(4000, 3000, 1079999, 2, -2), 0);
    EXPECT_EQ(zul_plix_HDRUtil_getShrinkRatio(4000, 3000, 0, 2, 2), 0);
    EXPECT_EQ(zul_plix_HDRUtil_getShrinkRatio(4000, 3000, 1079999, 0, 2), 0);
    EXPECT_EQ(zul_plix_HDRUtil_getShrinkRatio(-4, 3000, 1079999, 2, 2), 0);
    // Ratio 3 leaves 1334 x 1000; the next ratio leaves 1 x 1, which equals the limit and is
    // accepted.
    EXPECT_EQ(zul_plix_HDRUtil_getShrinkRatio(4000, 3000, 1, 3, 1000000000), 1000000003);
}

TEST(HdrUtilAlignedShrinkY, HandCheckedCorners) {
    TestArena arena(1 << 16);
    // Ratio 3 of a 6 x 6 source reads only columns and rows 0, 2, 3 and 5.
    Source a(arena.heap(), 6, 6, 56), b(arena.heap(), 6, 6, 56);
    auto read = [](int v) { return v == 0 || v == 2 || v == 3 || v == 5; };
    // Positions outside the corners hold 200 in a and 3 in b, so a mean that took one of them in
    // would make da and db differ.
    a.buffer.fill([&](int x, int y) { return (read(x) && read(y)) ? 4 * x + 10 * y : 200; });
    b.buffer.fill([&](int x, int y) { return (read(x) && read(y)) ? 4 * x + 10 * y : 3; });
    TestImage da(arena.heap(), 2, 2), db(arena.heap(), 2, 2);
    ASSERT_EQ(zul_plix_HDRUtil_alignedShrinkY(nullptr, da.get(), &a.view, nullptr, 3, nullptr, nullptr), 0);
    ASSERT_EQ(zul_plix_HDRUtil_alignedShrinkY(nullptr, db.get(), &b.view, nullptr, 3, nullptr, nullptr), 0);
    // (0 + 8 + 20 + 28 + 2) >> 2 = 14; (12 + 20 + 32 + 40 + 2) >> 2 = 26 ...
    EXPECT_EQ(da.pixels(), (std::vector<uint8_t>{14, 26, 44, 56}));
    EXPECT_EQ(db.pixels(), da.pixels());
    // Width 7 with ratio 3: the last column takes both corners from column 6.
    Source c(arena.heap(), 7, 1, 56);
    c.buffer.fill([](int x, int) { return 10 * x + 1; });
    TestImage dc(arena.heap(), 3, 1);
    ASSERT_EQ(zul_plix_HDRUtil_alignedShrinkY(nullptr, dc.get(), &c.view, nullptr, 3, nullptr, nullptr), 0);
    EXPECT_EQ(dc.pixels(), (std::vector<uint8_t>{(1 + 21 + 1 + 21 + 2) / 4, (31 + 51 + 31 + 51 + 2) / 4, 61}));
    // A table that maps every value to 255.
    std::vector<uint8_t> all(256, 255);
    ASSERT_EQ(zul_plix_HDRUtil_alignedShrinkY(nullptr, dc.get(), &c.view, nullptr, 3, nullptr, all.data()), 0);
    EXPECT_EQ(dc.pixels(), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_TRUE(dc.paddingIntact());
}

TEST(HdrUtilAlignedShrinkY, LumaLayoutsAndRatioOne) {
    TestArena arena(1 << 18);
    for (int32_t format : {56, 26, 25, 23, 35, 15, 16, 19, 20}) {
        Source src(arena.heap(), 9, 5, format);
        src.buffer.fill([](int x, int y) { return patternByte(x, y); });
        // In formats 19 and 20 luma is the second byte of its pair, so pixel 3 is at byte 1 + 2 *
        // 3 = 7; in 15 and 16 it is the first, at byte 6.
        const int32_t off = (format == 19 || format == 20) ? 1 : 0;
        const int32_t step = src.bytesPerSample;
        auto s = [&](int32_t x, int32_t y) -> uint32_t { return src.buffer.at(off + step * x, y); };
        TestImage copy(arena.heap(), 9, 5);
        ASSERT_EQ(zul_plix_HDRUtil_shrinkY_lossy(nullptr, copy.get(), &src.view, 1), 0) << format;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) EXPECT_EQ(copy.at(x, y), s(x, y)) << format;
        const int32_t whole[4] = {0, 0, 9, 5};
        // Ratio 12 exceeds both sides of the 9 x 5 source and leaves one pixel, taken from the
        // corners (0, 0), (8, 0), (0, 4) and (8, 4).
        for (int32_t k : {2, 3, 4, 7, 12}) {
            TestImage d(arena.heap(), ceilDiv(9, k), ceilDiv(5, k));
            ASSERT_EQ(zul_plix_HDRUtil_shrinkY_lossy(nullptr, d.get(), &src.view, k), 0) << format << " k " << k;
            EXPECT_EQ(d.pixels(), model(s, whole, k, nullptr, nullptr)) << format << " k " << k;
            EXPECT_TRUE(d.paddingIntact());
        }
    }
}

TEST(HdrUtilAlignedShrinkY, RectangleTableAndTransform) {
    TestArena arena(1 << 18);
    Source src(arena.heap(), 23, 19, 20);
    src.buffer.fill([](int x, int y) { return patternByte(x, y, 4); });
    auto s = [&](int32_t x, int32_t y) -> uint32_t { return src.buffer.at(1 + 2 * x, y); };
    std::vector<uint8_t> table(256);
    // Runs downward from 255 to 128 and maps only 170 to itself, so a result that bypassed the
    // table would stand out.
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(255 - v / 2);
    const int32_t rect[4] = {3, 2, 20, 17};
    const int32_t identity[6] = {32768, 0, 0, 0, 32768, 0};
    // This transform also reaches the upper bound: at k = 1, (3, 16) maps to row 569000 / 32768 =
    // 17, which is moved back to 15.
    const int32_t skew[6] = {30000, 4000, -70000, -3000, 33000, 50000};
    for (int32_t k : {1, 2, 3, 5}) {
        // Identity is not the same as no transform: at k = 1 a null transform copies pixels, while
        // identity still averages a 2 x 2 neighbourhood.
        for (const int32_t* tf : {static_cast<const int32_t*>(nullptr), identity, skew}) {
            for (const uint8_t* t : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(table.data())}) {
                TestImage d(arena.heap(), ceilDiv(17, k), ceilDiv(15, k));
                ASSERT_EQ(zul_plix_HDRUtil_alignedShrinkY(nullptr, d.get(), &src.view, rect, k, tf, t), 0);
                EXPECT_EQ(d.pixels(), model(s, rect, k, tf, t)) << "k " << k;
                EXPECT_TRUE(d.paddingIntact());
            }
        }
    }
    // Identity without rectangle: the 2 x 2 neighbourhood at (k x, k y), kept inside.
    Source u(arena.heap(), 7, 5, 56);
    u.buffer.fill([](int x, int y) { return 20 * x + 3 * y; });
    TestImage d(arena.heap(), 3, 2);
    ASSERT_EQ(zul_plix_HDRUtil_alignedShrinkY(nullptr, d.get(), &u.view, nullptr, 3, identity, nullptr), 0);
    // Column 6 is moved back to 5; rows 3 and 4: (109 + 129 + 112 + 132 + 2) >> 2 = 121.
    EXPECT_EQ(d.at(2, 1), 121);
    EXPECT_EQ(d.at(0, 0), (0 + 20 + 3 + 23 + 2) / 4);
}

TEST(HdrUtilAlignedShrinkY, BayerGreens) {
    TestArena arena(1 << 16);
    for (int32_t format : {36, 37, 38, 39}) {
        Source src(arena.heap(), 12, 10, format);
        src.buffer.fill([](int x, int y) { return patternByte(x, y, 8); });
        // The two greens lie on the main diagonal of the 2 x 2 cell in formats 37 and 38, on the
        // other one in 36 and 39. The lambda below expects an even cx and cy, the cell's top left.
        const bool diagonal = format == 37 || format == 38;
        auto greens = [&](int32_t cx, int32_t cy) -> uint32_t {
            return diagonal ? src.buffer.at(cx, cy) + src.buffer.at(cx + 1, cy + 1)
                            : src.buffer.at(cx + 1, cy) + src.buffer.at(cx, cy + 1);
        };
        TestImage d2(arena.heap(), 6, 5);
        ASSERT_EQ(zul_plix_HDRUtil_alignedShrinkY(nullptr, d2.get(), &src.view, nullptr, 2, nullptr, nullptr), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_EQ(d2.at(x, y), (greens(2 * x, 2 * y) + 1) >> 1) << format;
        // Ratio 4 on 12 x 10: the last row of blocks has its far cells clamped to row 8.
        TestImage d4(arena.heap(), 3, 3);
        ASSERT_EQ(zul_plix_HDRUtil_alignedShrinkY(nullptr, d4.get(), &src.view, nullptr, 4, nullptr, nullptr), 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                // Far cells start at X0 + k - 2, because corners move by whole cells; k - 1 would
                // land on another colour. For y = 2, Y0 = 8 and Y1 = min(10, 8) = 8, so the last
                // cell row counts twice. Four cells of two greens make eight samples, hence + 4
                // and >> 3.
                const int32_t X0 = 4 * x, Y0 = 4 * y, X1 = std::min(X0 + 2, 10), Y1 = std::min(Y0 + 2, 8);
                const uint32_t sum = greens(X0, Y0) + greens(X1, Y0) + greens(X0, Y1) + greens(X1, Y1);
                EXPECT_EQ(d4.at(x, y), (sum + 4) >> 3) << format << " " << x << "," << y;
            }
        EXPECT_TRUE(d4.paddingIntact());
    }
}

TEST(HdrUtilAlignedShrinkY, SameBytesOnTheExecutor) {
    TestArena arena(1 << 20);
    Source src(arena.heap(), 130, 205, 15);
    src.buffer.fill([](int x, int y) { return patternByte(x, y, 6); });
    Source bayer(arena.heap(), 130, 206, 39);
    bayer.buffer.fill([](int x, int y) { return patternByte(x, y, 2); });
    // 128 x 201, starting at an odd column and row, so a task has to place its rows from the
    // rectangle's top and not from its own first row.
    const int32_t rect[4] = {1, 3, 129, 204};
    const int32_t skew[6] = {32000, 1000, 9000, -1000, 32500, 20000};
    std::vector<uint8_t> table(256);
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(v ^ 0x55);
    struct Case {
        const zul_plix::Image* s;
        const int32_t* rect;
        int32_t k, w, h;
        const int32_t* tf;
        const uint8_t* t;
    } cases[] = {
        {&src.view, nullptr, 1, 130, 205, nullptr, nullptr},
        {&src.view, nullptr, 2, 65, 103, nullptr, table.data()},
        {&src.view, rect, 1, 128, 201, skew, nullptr},
        {&bayer.view, nullptr, 2, 65, 103, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        TestImage ref(arena.heap(), c.w, c.h);
        ASSERT_EQ(zul_plix_HDRUtil_alignedShrinkY(nullptr, ref.get(), c.s, c.rect, c.k, c.tf, c.t), 0);
        for (int32_t workers : workerCounts()) {
            TestExecutor ex(workers);
            TestImage out(arena.heap(), c.w, c.h);
            ASSERT_EQ(zul_plix_HDRUtil_alignedShrinkY(ex.get(), out.get(), c.s, c.rect, c.k, c.tf, c.t), 0);
            EXPECT_EQ(out.pixels(), ref.pixels()) << "k " << c.k << " workers " << workers;
            EXPECT_TRUE(out.paddingIntact());
        }
    }
    // Every task of a refused Bayer ratio reports the refusal; nothing is written.
    TestExecutor ex(2);
    // 44 x 69 is the fitting size for 130 x 206 at ratio 3, so the refusal is due to the odd ratio
    // and not to the sizes.
    TestImage out(arena.heap(), 44, 69);
    out.fill([](int, int) { return 9; });
    EXPECT_EQ(zul_plix_HDRUtil_alignedShrinkY(ex.get(), out.get(), &bayer.view, nullptr, 3, nullptr, nullptr),
              kUnsupported);
    EXPECT_EQ(out.pixels(), std::vector<uint8_t>(44 * 69, 9));
    // A failed fork joins the tasks already forked and reports its code.
    TestImage out2(arena.heap(), 130, 205);
    {
        // The second fork is the one that fails; a count of 2 afterwards shows that no further
        // fork was tried.
        ForkFailure fail(2, kNoMemory);
        const int32_t r = zul_plix_HDRUtil_alignedShrinkY(ex.get(), out2.get(), &src.view, nullptr, 1, nullptr, nullptr);
        // The mask lets r carry further bits. A lone kInvalid would leave 0x80000000 and fail
        // here.
        EXPECT_EQ(r & kNoMemory, kNoMemory);
        EXPECT_EQ(fail.forks(), 2);
    }
    // A task left behind could still write to out2 after the call has returned.
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(ex.get()), 0);
}

}  // namespace

namespace {

// The parallel threshold is tested on the shrunken image.
TEST(HdrUtilAlignedShrinkY, ForksFromOneHundredDstRows) {
    TestArena arena(1 << 18);
    TestExecutor ex(1);
    // 198 source rows shrink to 99 and 199 to 100. Both sources have far more than 100 rows, so a
    // threshold taken from the source would fork in both runs.
    for (int32_t srcRows : {198, 199}) {
        Source src(arena.heap(), 16, srcRows, 56);
        TestImage dst(arena.heap(), 8, (srcRows + 1) / 2);
        // With the first fork set to fail, the status itself tells whether a fork was tried: 0
        // means the shrink ran without one.
        ForkFailure fail(1, kNoMemory);
        const int32_t r = zul_plix_HDRUtil_alignedShrinkY(ex.get(), dst.get(), &src.view, nullptr, 2, nullptr, nullptr);
        EXPECT_EQ(r, srcRows == 198 ? 0 : kNoMemory) << srcRows;
        EXPECT_EQ(fail.forks(), srcRows == 198 ? 0 : 1) << srcRows;
    }
}

}  // namespace
