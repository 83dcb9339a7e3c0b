/*
 * Checks the functions that shrink the luma of an image by a whole ratio, where a destination
 * pixel is the rounded mean of one source block, optionally mapped through a table. Expected bytes
 * come from hand-worked blocks, from shrinkModel, or from the naive entry, which stays exact where
 * the other one uses a reciprocal. Results of the two agree with the model up to ratio 56; ratio
 * 57 is treated apart because there they may differ by one. The remaining tests fix the order of
 * argument checks and compare runs on an executor with inline ones.
 */
#include "hdrutil/shrink_y.h"

#include <gtest/gtest.h>

#include <vector>

#include "executor_fixture.h"

using namespace zul_plix::hdrutil;
using zul_plix::Image;
namespace R = zul_plix_result;

namespace {

// Reference model: the rounded mean of each clipped block, literally.
std::vector<uint8_t> shrinkModel(TestImage& src, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t ratio,
                                 int32_t dw, int32_t dh, const uint8_t* table) {
    // The destination size must not exceed the rounded-up block counts: a block wholly outside the
    // rectangle would leave n at 0 and divide by it.
    std::vector<uint8_t> out;
    for (int32_t r = 0; r < dh; ++r)
        for (int32_t c = 0; c < dw; ++c) {
            uint64_t s = 0, n = 0;
            // The loops stop at the rectangle's edge and n counts the pixels actually visited, so
            // a clipped block is divided by its own size and not by ratio * ratio.
            for (int32_t y = y0 + r * ratio; y < y1 && y < y0 + (r + 1) * ratio; ++y)
                for (int32_t x = x0 + c * ratio; x < x1 && x < x0 + (c + 1) * ratio; ++x, ++n) s += src.at(x, y);
            const uint32_t v = static_cast<uint32_t>((s + n / 2) / n);
            out.push_back(table ? table[v] : static_cast<uint8_t>(v));
        }
    return out;
}

// For a not negative and b positive. It gives the number of blocks with the clipped one included:
// ceilDiv(5, 2) is 3.
int32_t ceilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

TEST(ShrinkY, SinglePixelIsCopiedOrMapped) {
    TestArena arena(1 << 12);
    TestImage s(arena.heap(), 1, 1), d(arena.heap(), 1, 1);
    // At ratio 1 the mean is the pixel itself, 200, and the reversed table turns it into 255 - 200
    // = 55.
    s.at(0, 0) = 200;
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
    EXPECT_EQ(zul_plix_HDRUtil_shrinkY(nullptr, d.get(), s.get(), 1), 0);
    EXPECT_EQ(d.at(0, 0), 200);
    EXPECT_EQ(zul_plix_HDRUtil_shrinkYEx(nullptr, d.get(), s.get(), nullptr, 1, table), 0);
    EXPECT_EQ(d.at(0, 0), 55);
    EXPECT_TRUE(d.paddingIntact());
}

TEST(ShrinkY, ClippedBlocksOnTheRightAndBottom) {
    TestArena arena(1 << 12);
    // A 5 x 3 source at ratio 2 has blocks of 2 x 2, 1 x 2, 2 x 1 and 1 x 1 pixels, so the
    // divisors 4, 2 and 1 all occur.
    TestImage s(arena.heap(), 5, 3), d(arena.heap(), 3, 2);
    // Rows: 10 20 30 40 50 / 11 21 31 41 52 / 100 101 102 103 104
    s.fill([](int x, int y) { return y == 2 ? 100 + x : 10 * (x + 1) + y + (x == 4 && y == 1); });
    for (auto entry : {zul_plix_HDRUtil_shrinkY, zul_plix_HDRUtil_shrinkY_naive}) {
        ASSERT_EQ(entry(nullptr, d.get(), s.get(), 2), 0);
        // (10+20+11+21+2)>>2 = 16, (30+40+31+41+2)>>2 = 36, (50+52+1)>>1 = 51;
        // bottom: (100+101+1)>>1 = 101, (102+103+1)>>1 = 103, 104.
        EXPECT_EQ(d.pixels(), (std::vector<uint8_t>{16, 36, 51, 101, 103, 104}));
    }
}

TEST(ShrinkY, RectangleSelectsTheBlocks) {
    TestArena arena(1 << 12);
    // Pixels outside the rectangle are 255. One of them in place of a 40 would lift that mean to
    // (15 * 40 + 255 + 8) / 16 = 53, so blocks that are off by a single column or row fail.
    TestImage s(arena.heap(), 12, 8), d(arena.heap(), 2, 1);
    s.fill([](int x, int y) { return (x >= 2 && x < 6 && y >= 2 && y < 6) ? 40 : (x >= 6 && x < 10 && y >= 2 && y < 6) ? 90 : 255; });
    const int32_t rect[4] = {2, 2, 10, 6};
    ASSERT_EQ(zul_plix_HDRUtil_shrinkYEx(nullptr, d.get(), s.get(), rect, 4, nullptr), 0);
    EXPECT_EQ(d.pixels(), (std::vector<uint8_t>{40, 90}));
}

TEST(ShrinkY, InterleavedLumaBytes) {
    TestArena arena(1 << 14);
    // A 4:2:2 interleaved frame of 6 x 4 pixels: 12 bytes a row.
    std::vector<uint8_t> frame(12 * 4);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = patternByte(static_cast<int32_t>(i), 7);
    for (int32_t format : {kFormatYuv422Yuyv, kFormatYuv422Yvyu, kFormatYuv422Vyuy, kFormatYuv422Uyvy}) {
        // Luma is every second byte. It starts at byte 1 in the two layouts that begin with a
        // chroma byte, and at byte 0 in the others.
        const int32_t offset = (format == kFormatYuv422Vyuy || format == kFormatYuv422Uyvy) ? 1 : 0;
        Image src{};
        zul_plix_construct_Image(&src, arena.heap());
        ASSERT_EQ(zul_plix_Image_init(&src, 6, 4, frame.data(), format), 0);
        TestImage luma(arena.heap(), 6, 4);
        // Lifts the luma bytes into a plain 8-bit image, so the naive entry below gives the
        // expected result without knowing the interleaved layout.
        luma.fill([&](int x, int y) { return frame[static_cast<size_t>(y) * 12 + 2 * x + offset]; });
        for (int32_t ratio : {1, 2, 3, 5}) {
            TestImage d1(arena.heap(), ceilDiv(6, ratio), ceilDiv(4, ratio));
            TestImage d2(arena.heap(), ceilDiv(6, ratio), ceilDiv(4, ratio));
            ASSERT_EQ(zul_plix_HDRUtil_shrinkY(nullptr, d1.get(), &src, ratio), 0);
            ASSERT_EQ(zul_plix_HDRUtil_shrinkY_naive(nullptr, d2.get(), luma.get(), ratio), 0);
            EXPECT_EQ(d1.pixels(), d2.pixels()) << format << " ratio " << ratio;
        }
    }
}

TEST(ShrinkY, AllEntriesGiveTheRoundedMeanUpToRatio56) {
    TestArena arena(1 << 18);
    // Ratio 3 divides both sides evenly, into 41 x 39 blocks; the larger and smaller ratios above
    // 1 leave a clipped column or row. At 56 the last block is 11 x 5 pixels.
    TestImage s(arena.heap(), 123, 117);
    s.fill([](int x, int y) { return patternByte(x, y, 5); });
    uint8_t table[256];
    // Since 7 is odd the 256 entries are distinct, so a mean that is off by one still shows after
    // the mapping.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int32_t ratio : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 17, 31, 45, 46, 56}) {
        for (const uint8_t* t : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(table)}) {
            const int32_t dw = ceilDiv(123, ratio), dh = ceilDiv(117, ratio);
            TestImage d1(arena.heap(), dw, dh), d2(arena.heap(), dw, dh);
            ASSERT_EQ(zul_plix_HDRUtil_shrinkYEx(nullptr, d1.get(), s.get(), nullptr, ratio, t), 0);
            ASSERT_EQ(zul_plix_HDRUtil_shrinkYEx_naive(nullptr, d2.get(), s.get(), nullptr, ratio, t), 0);
            const std::vector<uint8_t> want = shrinkModel(s, 0, 0, 123, 117, ratio, dw, dh, t);
            EXPECT_EQ(d1.pixels(), want) << "ratio " << ratio;
            EXPECT_EQ(d2.pixels(), want) << "ratio " << ratio;
            EXPECT_TRUE(d1.paddingIntact());
        }
    }
}

TEST(ShrinkY, BrightBlocksAtLargeRatiosStayBright) {
    TestArena arena(1 << 16);
    TestImage s(arena.heap(), 100, 90);
    s.fill([](int, int) { return 255; });
    // A full block of 45 x 45 pixels at 255 sums to 516375, far beyond 16 bits. The mean must be
    // 255 for full and clipped blocks alike, so a sum that wraps would show as a dark pixel.
    for (int32_t ratio : {43, 44, 45}) {
        TestImage d(arena.heap(), ceilDiv(100, ratio), ceilDiv(90, ratio));
        ASSERT_EQ(zul_plix_HDRUtil_shrinkY_neon(nullptr, d.get(), s.get(), ratio), 0);
        EXPECT_EQ(d.pixels(), std::vector<uint8_t>(d.pixels().size(), 255));
    }
}

TEST(ShrinkY, Ratio57KeepsTheReciprocalFormulaForFullBlocks) {
    // Block sum 778135 over 57 x 57 pixels: the rounded mean is 239, the
    // 31-bit reciprocal gives 240. Only full blocks before the last column
    // take the reciprocal; the last column is exact.
    TestArena arena(1 << 16);
    // The 3249 pixels of a block hold 1624 at 240 and 1625 at 239, so the true mean lies just
    // below 239.5. That is the tightest case for rounding, where a tiny excess in the reciprocal
    // tips the result.
    TestImage s(arena.heap(), 114, 57), d(arena.heap(), 2, 1);
    // In each block the first 1624 pixels (row by row) are 240, the rest 239.
    s.fill([](int x, int y) { return y * 57 + x % 57 < 1624 ? 240 : 239; });
    ASSERT_EQ(zul_plix_HDRUtil_shrinkY(nullptr, d.get(), s.get(), 57), 0);
    EXPECT_EQ(d.pixels(), (std::vector<uint8_t>{240, 239}));
    // The naive entry divides exactly in both columns, so it gives 239 twice. The difference is
    // expected and must not be evened out in only one of the tests.
    ASSERT_EQ(zul_plix_HDRUtil_shrinkY_naive(nullptr, d.get(), s.get(), 57), 0);
    EXPECT_EQ(d.pixels(), (std::vector<uint8_t>{239, 239}));
}

TEST(ShrinkY, ChecksInOrder) {
    TestArena arena(1 << 14);
    // Width 7 at ratio 2 gives 4 columns, the last from a single source column, so d fits exactly
    // and wide is one column too many.
    TestImage s(arena.heap(), 7, 6), d(arena.heap(), 4, 3), wide(arena.heap(), 5, 3), u32(arena.heap(), 4, 3, 57);
    Image dstNoPixels = *d.get();
    dstNoPixels.plane0 = nullptr;
    Image srcNoPixels = *s.get();
    srcNoPixels.plane0 = nullptr;
    Image srcEmpty = *s.get();
    srcEmpty.height = 0;
    Image rgb = *s.get();
    rgb.format = 1;
    Image rgbNoPixels = rgb;
    rgbNoPixels.plane0 = nullptr;
    // Both bad rectangles still yield 4 x 3 blocks, so the size check cannot be what refuses them:
    // only the edge at -1 or at 8 is wrong.
    const int32_t outside[4] = {-1, 0, 7, 6};
    const int32_t beyond[4] = {1, 0, 8, 6};
    const int32_t inside[4] = {0, 0, 7, 6};
    // Cases with two faults pin the order. The source without pixels and with format 1 must report
    // the format, while the same missing plane in an 8-bit source is an invalid argument.
    struct Case {
        Image* dst;
        const Image* src;
        const int32_t* rect;
        int32_t ratio, want;
    } cases[] = {
        {nullptr, s.get(), nullptr, 2, R::kInvalidArgument},
        {d.get(), nullptr, nullptr, 2, R::kInvalidArgument},
        {d.get(), s.get(), nullptr, 0, R::kInvalidArgument},
        {u32.get(), &rgb, nullptr, 2, R::kInvalidArgument},   // destination format before the source's
        {&dstNoPixels, s.get(), nullptr, 2, R::kInvalidArgument},
        {d.get(), &srcEmpty, nullptr, 2, R::kInvalidArgument},
        {d.get(), s.get(), nullptr, 2, 0},                    // 4 columns from 7 with ratio 2
        {wide.get(), s.get(), nullptr, 2, R::kInvalidArgument},  // 5 columns from 7
        {d.get(), s.get(), outside, 2, R::kInvalidArgument},
        {d.get(), s.get(), beyond, 2, R::kInvalidArgument},
        {d.get(), s.get(), inside, 2, 0},
        {d.get(), &rgb, nullptr, 2, R::kUnsupported},
        {d.get(), &rgbNoPixels, nullptr, 2, R::kUnsupported},
        {d.get(), &srcNoPixels, nullptr, 2, R::kInvalidArgument},
    };
    for (const Case& c : cases) {
        // The destination is refilled before each case, so the 12 bytes compared after a refusal
        // show that the refused call wrote nothing.
        d.fill([](int, int) { return 0x5A; });
        const int32_t r = zul_plix_HDRUtil_shrinkYEx(nullptr, c.dst, c.src, c.rect, c.ratio, nullptr);
        EXPECT_EQ(r, c.want) << (&c - cases);
        if (r != 0) {
            EXPECT_EQ(d.pixels(), std::vector<uint8_t>(12, 0x5A));
        }
    }
}

TEST(ShrinkY, PlanarFormatsWithoutSizeStayAccepted) {
    TestArena arena(1 << 12);
    TestImage s(arena.heap(), 4, 4), d(arena.heap(), 2, 2);
    s.fill([](int x, int y) { return 4 * y + x; });
    for (int32_t format : {kFormatYuv422Planar, kFormatYuv444Planar, kFormatYuv420Planar, kFormatYvu420SemiPlanar}) {
        // Only the format number changes and the size and luma plane stay, since luma is all that
        // is read. The first block, 0, 1, 4 and 5, has mean 2.5 and gives 3.
        Image src = *s.get();
        src.format = format;
        ASSERT_EQ(zul_plix_HDRUtil_shrinkY(nullptr, d.get(), &src, 2), 0) << format;
        EXPECT_EQ(d.pixels(), (std::vector<uint8_t>{3, 5, 11, 13}));
    }
}

TEST(ShrinkY, SameBytesInlineAndInParallel) {
    TestArena arena(1 << 20);
    TestImage s(arena.heap(), 311, 247);
    s.fill([](int x, int y) { return patternByte(x, y, 9); });
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i ^ 0x5c);
    // The rectangle is 304 x 245 pixels. Its odd corner is fine for luma, which has no shared
    // samples.
    const int32_t rect[4] = {3, 1, 307, 246};
    for (int32_t ratio : {1, 2, 57}) {
        const int32_t dw = ceilDiv(304, ratio), dh = ceilDiv(245, ratio);
        TestImage ref(arena.heap(), dw, dh);
        ASSERT_EQ(zul_plix_HDRUtil_shrinkYEx(nullptr, ref.get(), s.get(), rect, ratio, table), 0);
        // At ratio 57 the reciprocal may differ from the exact mean, so the model is left out
        // there and only the inline and parallel runs are compared.
        if (ratio < 57) {
            EXPECT_EQ(ref.pixels(), shrinkModel(s, 3, 1, 307, 246, ratio, dw, dh, table));
        }
        // The executor may split the rows in any way, but the bytes must equal the inline ones for
        // every worker count, at ratio 57 too.
        for (int32_t workers : workerCounts()) {
            TestExecutor ex(workers);
            TestImage d(arena.heap(), dw, dh);
            ASSERT_EQ(zul_plix_HDRUtil_shrinkYEx(ex.get(), d.get(), s.get(), rect, ratio, table), 0);
            EXPECT_EQ(d.pixels(), ref.pixels()) << "ratio " << ratio << " workers " << workers;
            EXPECT_TRUE(d.paddingIntact());
        }
    }
}

}  // namespace
