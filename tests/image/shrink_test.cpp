/*
 * Checks the luma shrink by running it over synthetic frames and comparing its bytes with models
 * that restate each sampling pattern. Frame builders fill test memory from one position-dependent
 * formula, and the models evaluate the same formula at the coordinates a pattern should read, so a
 * wrong column, row or pitch shows up as a wrong value. The models never look at the frame bytes,
 * which ties them to the builders: both have to use the same `pattern`. The remaining tests pin
 * hand-worked values, the last-column rule of Bayer rows, the error codes, and agreement with the
 * checker's instance. Destinations take their pixels from a test arena and are reset to an empty
 * image before that arena goes away.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "image/image.h"
#include "image/shrink.h"
#include "support/test_arena.h"

// The checker's instance of the same functions (same record layout).
extern "C" {
// With C linkage the symbols carry no parameter types, so a declaration here that disagrees with
// its definition would still link. Keep these signatures in step by hand.
int32_t zul_plix_ck_quendra_construct_Environment(void* env, void* buffer, int32_t length);
int32_t zul_plix_ck_quendra_construct_Image(zul_plix::Image* img, void* heap);
int32_t zul_plix_ck_quendra_Image_init(zul_plix::Image* img, int32_t width, int32_t height, void* planes,
                                       int32_t format);
int32_t zul_plix_ck_quendra_Image_toYUint8Shrink(zul_plix::Image* dst, const zul_plix::Image* src,
                                                 const int32_t* rect, int32_t factor);
}

namespace {

using zul_plix::Image;
namespace r = zul_plix_result;

// A source frame over test-owned memory: plane 0 of `width` x `height`
// samples of `bpp`-byte groups (1 for luma planes, 2 for interleaved 4:2:2).
struct Frame {
    // `bytes` is declared before `img` and so exists when the body takes its address. The vector
    // owns the pixels, hence the null heap, and 64 zero bytes follow the last row.
    Frame(int32_t w, int32_t h, int32_t fmt, int32_t pitch) : width(w), height(h), format(fmt), bytes(pitch * h + 64) {
        zul_plix_construct_Image(&img, nullptr);
        img.width = w;
        img.height = h;
        img.format = fmt;
        img.external = 1;
        img.plane0 = bytes.data();
        img.pitch0 = pitch;
        img.plane1 = bytes.data();  // chroma is never read by a shrink
        img.pitch1 = pitch;
    }
    int32_t width, height, format;
    std::vector<uint8_t> bytes;
    Image img{};
};

// The x * y term makes the step between neighbouring columns differ from row to row, so a shifted
// read rarely gives the same value. For example (0, 0) gives 3, (1, 0) gives 40, (0, 1) gives 104
// and (1, 1) gives 148.
uint8_t pattern(int32_t x, int32_t y) { return static_cast<uint8_t>((x * 37 + y * 101 + x * y * 7 + 3) & 255); }

// Luma plane with S(x, y) = pattern(x, y), pitch wider than the row.
Frame lumaFrame(int32_t w, int32_t h, int32_t fmt) {
    // Three extra bytes per row separate pitch from width: at w = 12, row 1 starts at byte 15, and
    // code stepping by width would read from the wrong place.
    Frame f(w, h, fmt, w + 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) f.bytes[y * (w + 3) + x] = pattern(x, y);
    // `img` holds a raw pointer into `bytes`. Returning by elision or move keeps the vector's
    // buffer, so the pointer stays valid; a copied Frame would still point into the original's
    // buffer.
    return f;
}

// Interleaved 4:2:2 plane whose luma of pixel x is pattern(x, y) and whose
// chroma bytes are 0xEE.
Frame interleavedFrame(int32_t w, int32_t h, int32_t fmt, int32_t y0Index, int32_t y1Index) {
    // An odd width is rounded up to a whole four-byte group, which holds two pixels: w = 5 gives a
    // pitch of 12.
    int32_t pitch = ((w + 1) / 2) * 4;
    Frame f(w, h, fmt, pitch);
    // The fill comes first so that the luma loop leaves 0xEE just in the chroma bytes. A shrink
    // that picks a chroma byte then yields values far from the model.
    for (auto& b : f.bytes) b = 0xEE;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) f.bytes[y * pitch + (x / 2) * 4 + ((x & 1) ? y1Index : y0Index)] = pattern(x, y);
    return f;
}

// The luma patterns, written from their definitions.
uint8_t lumaModel(int32_t l, int32_t t, int32_t f, int32_t i, int32_t rr) {
    auto S = pattern;
    int32_t x = l + f * i, y = t + f * rr;
    switch (f) {
        case 1: return S(x, y);
        // At the origin this is (3 + 148) >> 1 = 75, the half being dropped.
        case 2: return static_cast<uint8_t>((S(x, y) + S(x + 1, y + 1)) >> 1);
        case 3:
        // Factors 3 and 4 both read the corners of a 3 x 3 square; at factor 4 the cell's last row
        // and column go unused. The samples widen to int, so a sum of up to 1020 does not wrap
        // before the shift.
        case 4: return static_cast<uint8_t>((S(x, y) + S(x + 2, y) + S(x, y + 2) + S(x + 2, y + 2)) >> 2);
        // From factor 5 on, the cell's upper-left sample stands for the whole cell, with no
        // averaging.
        default: return S(x, y);
    }
}

// Rows are joined without their padding, so the result carries no shape: a 2 x 3 and a 3 x 2 image
// can compare equal. Callers therefore check width and height as well.
std::vector<uint8_t> output(const Image& d) {
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < d.height; ++y)
        for (int32_t x = 0; x < d.width; ++x) v.push_back(d.plane0[y * d.pitch0 + x]);
    return v;
}

struct ShrinkCase {
    // Order is x0, y0, x1, y1 with the end coordinates excluded. Output sizes round down: {1, 1,
    // 12, 10} at factor 2 gives 11 / 2 = 5 by 9 / 2 = 4, and partial cells at the right and bottom
    // are dropped.
    int32_t rect[4];
    int32_t factor;
    int32_t outW, outH;
};

const ShrinkCase kLumaCases[] = {
    {{0, 0, 12, 12}, 1, 12, 12}, {{1, 2, 8, 7}, 1, 7, 5},   {{0, 0, 12, 12}, 2, 6, 6}, {{1, 1, 12, 10}, 2, 5, 4},
    {{0, 0, 7, 9}, 3, 2, 3},     {{2, 1, 12, 12}, 3, 3, 3}, {{0, 0, 12, 12}, 4, 3, 3}, {{1, 3, 12, 12}, 4, 2, 2},
    {{0, 0, 12, 12}, 5, 2, 2},   {{3, 0, 12, 12}, 8, 1, 1}, {{0, 0, 12, 11}, 6, 2, 1},
};

TEST(ImageShrink, LumaPatternsOfPlanarSemiplanarAndUint8) {
    for (int32_t fmt : {24, 25, 26, 27, 28, 56}) {
        Frame src = lumaFrame(12, 12, fmt);
        for (const ShrinkCase& c : kLumaCases) {
            TestArena arena(1 << 16);
            Image dst;
            zul_plix_construct_Image(&dst, arena.heap());
            ASSERT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &src.img, c.rect, c.factor), r::kOk) << fmt;
            ASSERT_EQ(dst.width, c.outW);
            ASSERT_EQ(dst.height, c.outH);
            EXPECT_EQ(dst.format, 56);
            std::vector<uint8_t> want;
            for (int32_t y = 0; y < c.outH; ++y)
                for (int32_t x = 0; x < c.outW; ++x) want.push_back(lumaModel(c.rect[0], c.rect[1], c.factor, x, y));
            EXPECT_EQ(output(dst), want) << "format " << fmt << " factor " << c.factor << " x0 " << c.rect[0];
            // Resetting to an empty image has to give the pixel block back, which the arena check
            // after it confirms. It must come after the last read of `dst`.
            zul_plix_Image_init(&dst, 0, 0, nullptr, 255);
            EXPECT_TRUE(arena.allReturned());
        }
    }
}

TEST(ImageShrink, HandCheckedLumaValues) {
    TestArena arena(1 << 14);
    // Factor 2 averages the two diagonal samples of each 2 x 2 block.
    uint8_t rows[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    Image src, dst;
    zul_plix_construct_Image(&src, arena.heap());
    zul_plix_construct_Image(&dst, arena.heap());
    ASSERT_EQ(zul_plix_Image_init(&src, 4, 2, rows, 56), r::kOk);
    int32_t all[4] = {0, 0, 4, 2};
    ASSERT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &src, all, 2), r::kOk);
    EXPECT_EQ(output(dst), (std::vector<uint8_t>{35, 55}));
    // Factor 4 truncates: 1, 2, 2, 2 give 1.
    uint8_t block[12] = {1, 0, 2, 0, 0, 0, 0, 0, 2, 0, 2, 0};
    ASSERT_EQ(zul_plix_Image_init(&src, 4, 3, block, 56), r::kOk);
    // The rectangle spans four rows because three would give 3 / 4 = 0 output rows. The pattern
    // itself reads rows 0 and 2, which the 4 x 3 source has.
    int32_t four[4] = {0, 0, 4, 4};
    ASSERT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &src, four, 4), r::kOk);
    EXPECT_EQ(output(dst), (std::vector<uint8_t>{1}));
    zul_plix_Image_init(&dst, 0, 0, nullptr, 255);
}

TEST(ImageShrink, InterleavedStartsAtThePixelPair) {
    struct Order {
        int32_t format, y0, y1;
    };
    // y0 and y1 are the byte positions of the two luma samples in a four-byte group: even bytes
    // for 15 and 16, odd bytes for 19 and 20.
    for (Order o : {Order{15, 0, 2}, Order{16, 0, 2}, Order{19, 1, 3}, Order{20, 1, 3}}) {
        Frame src = interleavedFrame(12, 8, o.format, o.y0, o.y1);
        for (const ShrinkCase& c : {ShrinkCase{{3, 1, 12, 8}, 1, 9, 7}, ShrinkCase{{3, 0, 12, 8}, 2, 4, 4},
                                    ShrinkCase{{1, 0, 12, 8}, 3, 3, 2}, ShrinkCase{{0, 0, 12, 8}, 4, 3, 2}}) {
            TestArena arena(1 << 14);
            Image dst;
            zul_plix_construct_Image(&dst, arena.heap());
            ASSERT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &src.img, c.rect, c.factor), r::kOk);
            ASSERT_EQ(dst.width, c.outW);  // from x1 - x0, not from the pair's start
            ASSERT_EQ(dst.height, c.outH);
            std::vector<uint8_t> want;
            for (int32_t y = 0; y < c.outH; ++y)
                for (int32_t x = 0; x < c.outW; ++x)
                    want.push_back(lumaModel(c.rect[0] & ~1, c.rect[1], c.factor, x, y));
            EXPECT_EQ(output(dst), want) << o.format << " factor " << c.factor;
            zul_plix_Image_init(&dst, 0, 0, nullptr, 255);
        }
    }
}

// Bayer greens: (x, y) is green when bit 0 of x XOR y is v.
uint8_t bayerModel(int32_t srcW, int32_t l, int32_t t, int32_t f, uint32_t v, int32_t i, int32_t rr) {
    auto S = pattern;
    auto green = [v](int32_t x, int32_t y) { return static_cast<uint32_t>((x ^ y) & 1) == v; };
    switch (f) {
        case 1: {
            int32_t y = t + rr;
            // Adds 1 when column l is not green on this row. With v = 1 and l = y = 0 the first
            // green is column 1, and outputs 0 and 1 both take it, outputs 2 and 3 take column 3.
            int32_t g = l + static_cast<int32_t>((static_cast<uint32_t>(y ^ l) ^ v) & 1u);
            int32_t x = g + 2 * (i / 2);
            return S(x < srcW ? x : srcW - 1, y);
        }
        case 2: {
            int32_t y = t + 2 * rr, x = l + 2 * i;
            // Each row of a 2 x 2 block holds one green, at x or beside it, and the two rows have
            // it in opposite columns.
            int32_t gx = green(x, y) ? x : x + 1;
            int32_t gx2 = green(x, y + 1) ? x : x + 1;
            return static_cast<uint8_t>((S(gx, y) + S(gx2, y + 1)) >> 1);
        }
        case 3: {
            int32_t y = t + 3 * rr, c = l + 3 * i;
            // A green corner means the four corners and the centre are green; the centre is left
            // out so that the divisor stays 4. Otherwise the greens are the four edge midpoints.
            // The test is made per cell because an odd step flips the parity between neighbouring
            // cells.
            if (green(c, y)) return static_cast<uint8_t>((S(c, y) + S(c + 2, y) + S(c, y + 2) + S(c + 2, y + 2)) >> 2);
            return static_cast<uint8_t>((S(c + 1, y) + S(c, y + 1) + S(c + 2, y + 1) + S(c + 1, y + 2)) >> 2);
        }
        case 4: {
            // Steps of 4 keep the parity, so the rectangle's corner settles the column offset for
            // the whole image.
            int32_t y = t + 4 * rr, c = l + 4 * i + (green(l, t) ? 0 : 1);
            return static_cast<uint8_t>((S(c, y) + S(c + 2, y) + S(c, y + 2) + S(c + 2, y + 2)) >> 2);
        }
        case 5: {
            // Sampling uses the cell's second and fourth rows. Where the cell's first column is
            // green there, the four samples lean to the right, columns 0 and 2 above columns 2 and
            // 4; otherwise both rows use columns 1 and 3.
            int32_t y = t + 5 * rr + 1, c = l + 5 * i;
            if (green(c, y)) return static_cast<uint8_t>((S(c, y) + S(c + 2, y) + S(c + 2, y + 2) + S(c + 4, y + 2)) >> 2);
            return static_cast<uint8_t>((S(c + 1, y) + S(c + 3, y) + S(c + 1, y + 2) + S(c + 3, y + 2)) >> 2);
        }
        default: {
            // The greens are counted because an odd factor has no fixed number: a 7 x 7 cell holds
            // 24 or 25, depending on its first pixel. The mean truncates.
            int32_t sum = 0, n = 0;
            for (int32_t y = t + f * rr; y < t + f * rr + f; ++y)
                for (int32_t x = l + f * i; x < l + f * i + f; ++x)
                    if (green(x, y)) sum += S(x, y), ++n;
            return static_cast<uint8_t>(sum / n);
        }
    }
}

TEST(ImageShrink, BayerGreenPatterns) {
    const ShrinkCase cases[] = {
        {{0, 0, 16, 16}, 1, 16, 16}, {{1, 2, 8, 9}, 1, 7, 7},    {{0, 0, 16, 16}, 2, 8, 8}, {{1, 1, 16, 14}, 2, 7, 6},
        {{0, 0, 16, 16}, 3, 5, 5},   {{1, 2, 16, 16}, 3, 5, 4},  {{0, 0, 16, 16}, 4, 4, 4}, {{1, 0, 16, 16}, 4, 3, 4},
        {{0, 0, 16, 16}, 5, 3, 3},   {{2, 1, 16, 16}, 5, 2, 3},  {{0, 0, 16, 16}, 6, 2, 2}, {{3, 5, 16, 16}, 8, 1, 1},
        {{1, 0, 16, 16}, 7, 2, 2},
    };
    struct Mosaic {
        int32_t format;
        uint32_t v;
    };
    for (Mosaic m : {Mosaic{36, 1}, Mosaic{37, 0}, Mosaic{38, 0}, Mosaic{39, 1}}) {
        // A mosaic stores one byte per pixel, so the luma builder serves here too; the format
        // number alone decides which positions count as green.
        Frame src = lumaFrame(16, 16, m.format);
        for (const ShrinkCase& c : cases) {
            TestArena arena(1 << 14);
            Image dst;
            zul_plix_construct_Image(&dst, arena.heap());
            ASSERT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &src.img, c.rect, c.factor), r::kOk);
            ASSERT_EQ(dst.width, c.outW);
            ASSERT_EQ(dst.height, c.outH);
            std::vector<uint8_t> want;
            for (int32_t y = 0; y < c.outH; ++y)
                for (int32_t x = 0; x < c.outW; ++x)
                    want.push_back(bayerModel(16, c.rect[0], c.rect[1], c.factor, m.v, x, y));
            EXPECT_EQ(output(dst), want) << "format " << m.format << " factor " << c.factor << " x0 " << c.rect[0];
            zul_plix_Image_init(&dst, 0, 0, nullptr, 255);
        }
    }
}

TEST(ImageShrink, BayerFactorOneHoldsItsLastGreenAtTheLastColumn) {
    // 5 x 1 RGGB row, rectangle from x0 = 0 on row 0: the first green is at
    // column 1, so output 4 would take column 5, right of the source; it
    // takes the last column instead.
    uint8_t row[5] = {10, 11, 12, 13, 14};
    TestArena arena(1 << 12);
    Image src, dst;
    zul_plix_construct_Image(&src, arena.heap());
    zul_plix_construct_Image(&dst, arena.heap());
    ASSERT_EQ(zul_plix_Image_init(&src, 5, 1, row, 36), r::kOk);
    int32_t rect[4] = {0, 0, 5, 1};
    ASSERT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &src, rect, 1), r::kOk);
    EXPECT_EQ(output(dst), (std::vector<uint8_t>{11, 11, 13, 13, 14}));
    // Inside a wider source the same rectangle keeps the pattern's green.
    uint8_t wide[6] = {10, 11, 12, 13, 14, 15};
    // Column 5 lies outside the rectangle, whose x1 is 5, yet it is read: the limit is the source
    // width, not the rectangle's edge.
    ASSERT_EQ(zul_plix_Image_init(&src, 6, 1, wide, 36), r::kOk);
    ASSERT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &src, rect, 1), r::kOk);
    EXPECT_EQ(output(dst), (std::vector<uint8_t>{11, 11, 13, 13, 15}));
    zul_plix_Image_init(&dst, 0, 0, nullptr, 255);
}

TEST(ImageShrink, ErrorCodes) {
    Frame luma = lumaFrame(8, 8, 28);
    Frame bayer = lumaFrame(8, 8, 37);
    Frame other = lumaFrame(8, 8, 17);
    TestArena arena(1 << 14);
    Image dst;
    zul_plix_construct_Image(&dst, arena.heap());
    const int32_t all[4] = {0, 0, 8, 8};
    // Three columns at factor 4 round down to an output width of 0.
    const int32_t narrow[4] = {0, 0, 3, 8};
    const int32_t inverted[4] = {6, 0, 2, 8};
    const int32_t upsideDown[4] = {0, 7, 8, 1};

    EXPECT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &luma.img, all, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &luma.img, all, -2), r::kInvalidArgument);
    // Swapping the format number on one frame is enough, since these calls are expected to fail on
    // the format alone.
    for (int32_t fmt : {0, 17, 23, 57, 62, 255}) {
        other.img.format = fmt;
        EXPECT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &other.img, all, 2), r::kUnsupported) << fmt;
    }
    // An output of no pixels: the destination has no plane.
    EXPECT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &luma.img, narrow, 4), r::kOutOfMemory);
    // Arena exhaustion at the destination's block.
    arena.failAt(1);
    EXPECT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &luma.img, all, 2), r::kOutOfMemory);
    arena.failAt(0);

    // Inverted rectangles are refused before anything is touched, also when
    // the destination holds pixels from an earlier shrink.
    ASSERT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &luma.img, all, 2), r::kOk);
    // Comparing the plane pointer and width with this record can reveal a refused call that had
    // already released or resized the destination. Pixel values are not compared.
    const Image before = dst;
    for (const int32_t* rect : {inverted, upsideDown}) {
        EXPECT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &luma.img, rect, 1), r::kInvalidArgument);
        EXPECT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &bayer.img, rect, 2), r::kInvalidArgument);
        EXPECT_EQ(dst.plane0, before.plane0);
        EXPECT_EQ(dst.width, before.width);
    }
    EXPECT_EQ(zul_plix_Image_toYUint8Shrink(&dst, &luma.img, nullptr, 2), r::kInvalidArgument);

    // Layout functions called with a format they do not handle.
    other.img.format = 28;
    // Called directly, a layout function reports a foreign format as an invalid argument, whereas
    // the general entry point answers kUnsupported for format 17.
    EXPECT_EQ(zul_plix_ImageBayer8_toYUint8Shrink(&dst, &other.img, all, 2), r::kInvalidArgument);
    other.img.format = 17;
    EXPECT_EQ(zul_plix_ImageYuv422Interleaved_toYUint8Shrink(&dst, &other.img, all, 2), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_ImageUint8_toYUint8Shrink(&dst, &luma.img, all, 0), r::kInvalidArgument);
    zul_plix_Image_init(&dst, 0, 0, nullptr, 255);
    // Also covers the failed calls above: none of them may leave a block allocated in the arena.
    EXPECT_TRUE(arena.allReturned());
}

TEST(ImageShrink, CheckerInstanceGivesTheSameImage) {
    Frame src = lumaFrame(12, 12, 28);
    const int32_t rect[4] = {1, 1, 12, 12};
    TestArena arena(1 << 14);
    Image mine;
    zul_plix_construct_Image(&mine, arena.heap());
    ASSERT_EQ(zul_plix_Image_toYUint8Shrink(&mine, &src.img, rect, 2), r::kOk);

    // Raw storage for the checker's own environment record, which its constructor fills in. Both
    // it and `buffer` have to outlive `theirs`, whose pixels come from that arena.
    alignas(16) static uint8_t envRecord[sizeof(zul_plix::Environment) + 64];
    std::vector<uint8_t> buffer(1 << 14);
    ASSERT_EQ(zul_plix_ck_quendra_construct_Environment(envRecord, buffer.data(), static_cast<int32_t>(buffer.size())),
              r::kOk);
    Image theirs;
    ASSERT_EQ(zul_plix_ck_quendra_construct_Image(&theirs, envRecord), r::kOk);  // the arena leads the record
    ASSERT_EQ(zul_plix_ck_quendra_Image_toYUint8Shrink(&theirs, &src.img, rect, 2), r::kOk);
    // Checked separately because equal flat outputs do not prove equal shapes; (12 - 1) / 2 = 5.
    EXPECT_EQ(theirs.width, 5);
    EXPECT_EQ(output(theirs), output(mine));
    EXPECT_EQ(zul_plix_ck_quendra_Image_toYUint8Shrink(&theirs, &src.img, rect, 0), r::kInvalidArgument);
    // Each image is reset through the instance that allocated its pixels.
    zul_plix_ck_quendra_Image_init(&theirs, 0, 0, nullptr, 255);
    zul_plix_Image_init(&mine, 0, 0, nullptr, 255);
}

}  // namespace
