// Fills, the interleaved byte order and the rectangle copy: exact bytes on
// small frames, error codes, and frames sized exactly by the size queries
// with guard bytes behind them at odd widths and heights.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "image/descriptors.h"
#include "image/fill_copy.h"
#include "image/image.h"
#include "support/test_arena.h"

namespace {

namespace r = zul_plix_result;
using zul_plix::Image;

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST(ImageFill, InterleavedByteOrder) {
    struct Case {
        int32_t format, y0, y1, u, v;
    };
    const Case cases[] = {{15, 0, 2, 1, 3}, {16, 0, 2, 3, 1}, {19, 1, 3, 2, 0}, {20, 1, 3, 0, 2}};
    for (const Case& c : cases) {
        int32_t a = -1, b = -1, u = -1, v = -1;
        ASSERT_EQ(zul_plix_ImageYuv422Interleaved_getYuvIndex(&a, &b, &u, &v, c.format), 0);
        EXPECT_EQ(a, c.y0);
        EXPECT_EQ(b, c.y1);
        EXPECT_EQ(u, c.u);
        EXPECT_EQ(v, c.v);
    }
    for (int32_t f : {17, 18, 21, 22, 24, 28, -1, 255}) {
        int32_t a = 7, b = 7, u = 7, v = 7;
        EXPECT_EQ(zul_plix_ImageYuv422Interleaved_getYuvIndex(&a, &b, &u, &v, f), r::kUnsupported) << f;
        EXPECT_EQ(a + b + u + v, 28) << f;  // nothing stored
    }
}

// An external image over buf with the given pitches; planes at the given
// offsets into buf.
Image external(uint8_t* buf, int32_t w, int32_t h, int32_t format, int32_t off1, int32_t off2, int32_t p0,
               int32_t p1, int32_t p2) {
    Image img;
    zul_plix_construct_Image(&img, nullptr);
    const intptr_t b = reinterpret_cast<intptr_t>(buf);
    const int32_t n = zul_plix::imagePlaneCount(format);
    const intptr_t a3[6] = {b, b + off1, b + off2, p0, p1, p2};
    const intptr_t a2[4] = {b, b + off1, p0, p1};
    const intptr_t a1[2] = {b, p0};
    EXPECT_EQ(zul_plix_Image_initWithPitch(&img, w, h, n == 3 ? a3 : n == 2 ? a2 : a1, format), 0);
    return img;
}

TEST(ImageFill, ExactBytes) {
    uint8_t buf[64];
    // YUYV 4 wide: two identical groups per row.
    std::memset(buf, 0xEE, sizeof buf);
    Image img = external(buf, 4, 2, 15, 0, 0, 9, 0, 0);
    EXPECT_EQ(zul_plix_ImageYuv422Interleaved_clear_sub(&img, 16, 128, 16, 128), 0);
    EXPECT_EQ(hex(buf, 18), "1080108010801080ee1080108010801080ee");

    // YVU420 semi-planar 5 x 3 laid out by the image model: 2 chroma rows of
    // 6 bytes at pitch 5, the second overwriting the first one's last byte.
    std::memset(buf, 0xEE, sizeof buf);
    uint8_t* two[2] = {buf, buf + 15};
    ASSERT_EQ(zul_plix_Image_init(&img, 5, 3, two, 28), 0);
    EXPECT_EQ(zul_plix_ImageYuv420Semiplanar_clear(&img, 1, 2, 3), 0);
    EXPECT_EQ(hex(buf, 28), "010101010101010101010101010101" "0203020302" "020302030203" "eeee");

    // YUV422 semi-planar 3 x 2, pitches 4 and 5: E(3) = 4 chroma bytes a row.
    std::memset(buf, 0xEE, sizeof buf);
    img = external(buf, 3, 2, 24, 8, 0, 4, 5, 0);
    EXPECT_EQ(zul_plix_ImageYuv422Semiplanar_clear(&img, 9, 4, 5), 0);
    EXPECT_EQ(hex(buf, 18), "090909ee090909ee" "04050405ee" "04050405ee");

    // YUV420 planar 5 x 3 laid out by the image model: U and V rows of 3
    // bytes at pitch 2.
    std::memset(buf, 0xEE, sizeof buf);
    uint8_t* three[3] = {buf, buf + 15, buf + 20};
    ASSERT_EQ(zul_plix_Image_init(&img, 5, 3, three, 25), 0);
    EXPECT_EQ(zul_plix_ImageYuv420Planar_clear(&img, 1, 2, 3), 0);
    EXPECT_EQ(hex(buf, 28), "010101010101010101010101010101" "0202020202" "0303030303" "eeeeee");

    // 8-bit and 32-bit single-channel images with a pitch wider than the row.
    std::memset(buf, 0xEE, sizeof buf);
    img = external(buf, 3, 2, 56, 0, 0, 4, 0, 0);
    EXPECT_EQ(zul_plix_ImageUint8_clear(&img, 7), 0);
    EXPECT_EQ(hex(buf, 9), "070707ee070707eeee");
    std::memset(buf, 0xEE, sizeof buf);
    img = external(buf, 2, 2, 57, 0, 0, 12, 0, 0);
    EXPECT_EQ(zul_plix_ImageInt32_clear(&img, 0x01020304), 0);
    uint32_t words[6];
    std::memcpy(words, buf, sizeof words);
    EXPECT_EQ(words[0], 0x01020304u);
    EXPECT_EQ(words[1], 0x01020304u);
    EXPECT_EQ(words[2], 0xEEEEEEEEu);
    EXPECT_EQ(words[3], 0x01020304u);
    EXPECT_EQ(words[4], 0x01020304u);
    EXPECT_EQ(words[5], 0xEEEEEEEEu);

    // Height 0 writes nothing.
    std::memset(buf, 0xEE, sizeof buf);
    img = external(buf, 3, 0, 56, 0, 0, 3, 0, 0);
    zul_plix_ImageUint8_clear(&img, 1);
    zul_plix_ImageYuv420Semiplanar_clear(&img, 1, 1, 1);
    EXPECT_EQ(buf[0], 0xEE);
}

TEST(ImageFill, OddWidthInterleavedStaysInsideItsPlane) {
    // 5 x 3 YUYV laid out by the image model: rows of 11 bytes. Each row gets
    // three whole groups from its start (the third one reaching into the next
    // row, which then rewrites that byte); the last row stops at the plane's
    // end.
    uint8_t buf[40];
    std::memset(buf, 0xEE, sizeof buf);
    Image img;
    zul_plix_construct_Image(&img, nullptr);
    ASSERT_EQ(zul_plix_Image_init(&img, 5, 3, buf, 15), 0);
    ASSERT_EQ(img.pitch0, 11);
    zul_plix_ImageYuv422Interleaved_clear_sub(&img, 0xA0, 0xA1, 0xA2, 0xA3);
    EXPECT_EQ(hex(buf, 34), "a0a1a2a3a0a1a2a3a0a1a2" "a0a1a2a3a0a1a2a3a0a1a2" "a0a1a2a3a0a1a2a3a0a1a2" "ee");
    // With a pitch of 12 the whole group fits in every row.
    std::memset(buf, 0xEE, sizeof buf);
    img = external(buf, 5, 3, 16, 0, 0, 12, 0, 0);
    zul_plix_ImageYuv422Interleaved_clear_sub(&img, 1, 2, 3, 4);
    EXPECT_EQ(hex(buf + 24, 13), "010203040102030401020304ee");
}

TEST(ImagePartialCopy, Refusals) {
    TestArena arena(1 << 16);
    Image a, b;
    zul_plix_construct_Image(&a, arena.heap());
    zul_plix_construct_Image(&b, arena.heap());
    ASSERT_EQ(zul_plix_Image_init(&a, 8, 8, nullptr, 28), 0);
    ASSERT_EQ(zul_plix_Image_init(&b, 8, 8, nullptr, 28), 0);
    zul_plix_ImageYuv420Semiplanar_clear(&a, 1, 2, 3);
    zul_plix_ImageYuv420Semiplanar_clear(&b, 9, 9, 9);
    struct Case {
        int32_t rect[4];
        int32_t dx, dy, expected;
    };
    const Case cases[] = {
        {{1, 0, 5, 4}, 0, 0, r::kInvalidArgument},   // odd x0
        {{0, 1, 4, 5}, 0, 0, r::kInvalidArgument},   // odd y0 of a 4:2:0 format
        {{0, 0, 4, 4}, 1, 0, r::kInvalidArgument},   // odd dx
        {{0, 0, 4, 4}, 0, 3, r::kInvalidArgument},   // odd dy
        {{4, 0, 2, 4}, 0, 0, r::kInvalidArgument},   // x0 > x1
        {{0, 4, 4, 2}, 0, 0, r::kInvalidArgument},   // y0 > y1
        {{-2, 0, 4, 4}, 0, 0, r::kInvalidArgument},  // x0 < 0
        {{0, 0, 10, 4}, 0, 0, r::kInvalidArgument},  // x1 beyond the source
        {{0, 0, 4, 10}, 0, 0, r::kInvalidArgument},  // y1 beyond the source
        {{0, 0, 4, 4}, 6, 0, r::kInvalidArgument},   // placement beyond the destination
        {{0, 0, 4, 4}, 0, 6, r::kInvalidArgument},
        {{0, 0, 4, 4}, -2, 0, r::kInvalidArgument},
        {{0, 0, 4, 4}, 0x7FFFFFFE, 0, r::kInvalidArgument},
        {{0, 0, 0, 4}, 1, 0, r::kOk},  // empty: no alignment check
        {{0, 0, 8, 8}, 0, 0, r::kOk},
    };
    for (const Case& c : cases) {
        zul_plix_ImageYuv420Semiplanar_clear(&b, 9, 9, 9);
        EXPECT_EQ(zul_plix_Image_partialCopy(&b, &a, c.dx, c.dy, c.rect), c.expected)
            << c.rect[0] << "," << c.rect[1] << "," << c.rect[2] << "," << c.rect[3] << " at " << c.dx << ","
            << c.dy;
        if (c.expected != r::kOk || c.rect[2] == 0) {
            for (int i = 0; i < 96; ++i) ASSERT_EQ(b.plane0[i], 9) << i;  // a refused copy changes nothing
        }
    }
    // 4:2:2 semi-planar allows odd rows.
    Image c422, d422;
    zul_plix_construct_Image(&c422, arena.heap());
    zul_plix_construct_Image(&d422, arena.heap());
    ASSERT_EQ(zul_plix_Image_init(&c422, 8, 8, nullptr, 24), 0);
    ASSERT_EQ(zul_plix_Image_init(&d422, 8, 8, nullptr, 24), 0);
    const int32_t odd[4] = {0, 1, 4, 5};
    EXPECT_EQ(zul_plix_Image_partialCopy(&d422, &c422, 0, 3, odd), 0);
    // Different formats, formats without a copy rule, missing planes.
    EXPECT_EQ(zul_plix_Image_partialCopy(&d422, &a, 0, 0, odd), r::kInvalidArgument);
    Image y8, i32;
    zul_plix_construct_Image(&y8, arena.heap());
    zul_plix_construct_Image(&i32, arena.heap());
    ASSERT_EQ(zul_plix_Image_init(&y8, 4, 4, nullptr, 56), 0);
    ASSERT_EQ(zul_plix_Image_init(&i32, 4, 4, nullptr, 57), 0);
    const int32_t r4[4] = {0, 0, 4, 4};
    EXPECT_EQ(zul_plix_Image_partialCopy(&i32, &y8, 0, 0, r4), r::kInvalidArgument);
    uint8_t buf[64];
    Image n17, m17;
    zul_plix_construct_Image(&n17, nullptr);
    zul_plix_construct_Image(&m17, nullptr);
    ASSERT_EQ(zul_plix_Image_init(&n17, 4, 4, buf, 17), 0);
    ASSERT_EQ(zul_plix_Image_init(&m17, 4, 4, buf + 32, 17), 0);
    const int32_t empty[4] = {2, 2, 2, 4};
    EXPECT_EQ(zul_plix_Image_partialCopy(&m17, &n17, 0, 0, empty), 0);
    EXPECT_EQ(zul_plix_Image_partialCopy(&m17, &n17, 0, 0, r4), r::kUnsupported);
    Image noPlanes = y8;
    noPlanes.plane0 = nullptr;
    EXPECT_EQ(zul_plix_Image_partialCopy(&noPlanes, &y8, 0, 0, r4), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Image_partialCopy(&y8, &noPlanes, 0, 0, r4), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Image_partialCopy(&y8, &y8, 0, 0, nullptr), r::kInvalidArgument);
    for (Image* im : {&a, &b, &c422, &d422, &y8, &i32}) zul_plix_Image_init(im, 0, 0, nullptr, 255);
    EXPECT_TRUE(arena.allReturned());
}

TEST(ImagePartialCopy, ExactBytes) {
    uint8_t src[64], dst[96];
    for (int i = 0; i < 64; ++i) src[i] = static_cast<uint8_t>(i);

    // 5 x 3 YVU420 semi-planar into a frame with pitch 8: 3 luma rows of 5
    // bytes and 2 chroma rows of 6 bytes.
    std::memset(dst, 0xEE, sizeof dst);
    uint8_t* two[2] = {src, src + 15};
    Image s, d;
    zul_plix_construct_Image(&s, nullptr);
    ASSERT_EQ(zul_plix_Image_init(&s, 5, 3, two, 28), 0);
    d = external(dst, 5, 3, 28, 32, 0, 8, 8, 0);
    const int32_t all[4] = {0, 0, 5, 3};
    ASSERT_EQ(zul_plix_Image_partialCopy(&d, &s, 0, 0, all), 0);
    EXPECT_EQ(hex(dst, 24), "0001020304eeeeee" "0506070809eeeeee" "0a0b0c0d0eeeeeee");
    EXPECT_EQ(hex(dst + 32, 16), "0f1011121314eeee" "141516171819eeee");

    // Planar 4:2:0 rectangle {2, 2, 5, 4} of a 6 x 4 source (pitches 6, 3, 3)
    // to (0, 0) of a 4 x 4 destination (pitches 4, 2, 2).
    std::memset(dst, 0xEE, sizeof dst);
    s = external(src, 6, 4, 25, 24, 40, 6, 3, 3);
    d = external(dst, 4, 4, 25, 32, 48, 4, 2, 2);
    const int32_t rect[4] = {2, 2, 5, 4};
    ASSERT_EQ(zul_plix_Image_partialCopy(&d, &s, 0, 0, rect), 0);
    EXPECT_EQ(hex(dst, 8), "0e0f10ee141516ee");
    EXPECT_EQ(hex(dst + 32, 4), "1c1deeee");  // U row 1, bytes 1..2
    EXPECT_EQ(hex(dst + 48, 4), "2c2deeee");

    // Interleaved: rectangle {2, 1, 5, 3} of a 6 x 3 UYVY source (pitch 12)
    // to (2, 0) of a 6 x 2 destination (pitch 14): two whole groups a row.
    std::memset(dst, 0xEE, sizeof dst);
    s = external(src, 6, 3, 20, 0, 0, 12, 0, 0);
    d = external(dst, 6, 2, 20, 0, 0, 14, 0, 0);
    const int32_t packed[4] = {2, 1, 5, 3};
    ASSERT_EQ(zul_plix_Image_partialCopy(&d, &s, 2, 0, packed), 0);
    EXPECT_EQ(hex(dst, 28), "eeeeeeee1011121314151617eeee" "eeeeeeee1c1d1e1f20212223eeee");

    // 32-bit: 4 bytes a pixel.
    std::memset(dst, 0xEE, sizeof dst);
    s = external(src, 3, 2, 57, 0, 0, 12, 0, 0);
    d = external(dst, 2, 1, 57, 0, 0, 8, 0, 0);
    const int32_t word[4] = {1, 1, 2, 2};
    ASSERT_EQ(zul_plix_Image_partialCopy(&d, &s, 1, 0, word), 0);
    EXPECT_EQ(hex(dst, 12), "eeeeeeee10111213eeeeeeee");

    // Bayer: 1 byte a pixel, no alignment rule.
    std::memset(dst, 0xEE, sizeof dst);
    s = external(src, 4, 4, 37, 0, 0, 4, 0, 0);
    d = external(dst, 3, 2, 37, 0, 0, 3, 0, 0);
    const int32_t bayer[4] = {1, 1, 3, 3};
    ASSERT_EQ(zul_plix_Image_partialCopy(&d, &s, 1, 0, bayer), 0);
    EXPECT_EQ(hex(dst, 7), "ee0506ee090aee");
}

// Frames of the public layout sized exactly by the size queries: plane 0 at
// the start, the next plane after the Y bytes, V after the U bytes. Each one
// lives in its own exact heap allocation (AddressSanitizer sees any overrun)
// followed, in a second buffer, by guard bytes (seen without it).
struct GuardedFrame {
    static constexpr size_t kGuard = 16;
    size_t size;
    std::unique_ptr<uint8_t[]> exact;
    std::vector<uint8_t> guarded;
    Image exactImage;
    Image guardedImage;

    GuardedFrame(int32_t w, int32_t h, int32_t format) {
        const char* name = zul_plix_Image_getImageFormatStr(format);
        size = static_cast<size_t>(zul_plix_IF_getImageSize(w, h, name));
        exact.reset(new uint8_t[size]);
        std::memset(exact.get(), 0x5C, size);
        guarded.assign(size + kGuard, 0x5C);
        wrap(&exactImage, exact.get(), w, h, format, name);
        wrap(&guardedImage, guarded.data(), w, h, format, name);
    }
    static void wrap(Image* img, uint8_t* base, int32_t w, int32_t h, int32_t format, const char* name) {
        zul_plix_construct_Image(img, nullptr);
        const int32_t y = zul_plix_IF_getImageSizeY(w, h, name);
        const int32_t u = zul_plix_IF_getImageSizeU(w, h, name);
        kivane_ImageData d{w, h, base, base + y, base + y + u};
        ASSERT_EQ(zul_plix_IF_initImage(img, &d, format), 0);
    }
    bool guardIntact() const {
        for (size_t i = size; i < guarded.size(); ++i) {
            if (guarded[i] != 0x5C) return false;
        }
        return true;
    }
};

void fillByLayout(Image* img, uint8_t v) {
    const int32_t f = img->format;
    if (f >= 15 && f <= 22) {
        zul_plix_ImageYuv422Interleaved_clear_sub(img, v, v + 1, v + 2, v + 3);
    } else if (f == 24 || f == 27) {
        zul_plix_ImageYuv422Semiplanar_clear(img, v, v + 1, v + 2);
    } else if (f == 26 || f == 28) {
        zul_plix_ImageYuv420Semiplanar_clear(img, v, v + 1, v + 2);
    } else if (f == 25) {
        zul_plix_ImageYuv420Planar_clear(img, v, v + 1, v + 2);
    } else if (f == 57) {
        zul_plix_ImageInt32_clear(img, v * 0x01010101);
    } else {
        zul_plix_ImageUint8_clear(img, v);
    }
}

TEST(ImageGuard, OddSizesNeverWritePastTheFrame) {
    const int32_t formats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28, 36, 56, 57};
    const int32_t sizes[] = {1, 2, 3, 5, 7};
    for (int32_t f : formats) {
        for (int32_t w : sizes) {
            for (int32_t h : sizes) {
                SCOPED_TRACE(::testing::Message() << "format " << f << " " << w << "x" << h);
                GuardedFrame a(w, h, f), b(w, h, f);
                ASSERT_GT(a.size, 0u);
                fillByLayout(&a.exactImage, 0x20);
                fillByLayout(&a.guardedImage, 0x20);
                fillByLayout(&b.exactImage, 0x40);
                fillByLayout(&b.guardedImage, 0x40);
                EXPECT_TRUE(a.guardIntact());
                // The filled frames are the same bytes whichever buffer holds them.
                EXPECT_EQ(std::memcmp(a.exact.get(), a.guarded.data(), a.size), 0);
                // Whole copy, then the bottom-right rectangle at the last rows
                // and columns (even corner where the layout needs one).
                ASSERT_EQ(zul_plix_Image_copy(&b.exactImage, &a.exactImage), 0);
                ASSERT_EQ(zul_plix_Image_copy(&b.guardedImage, &a.guardedImage), 0);
                EXPECT_EQ(std::memcmp(a.exact.get(), b.exact.get(), a.size), 0);
                const int32_t x0 = (w - 1) & ~1, y0 = (h - 1) & ~1;
                const int32_t rect[4] = {x0, y0, w, h};
                fillByLayout(&a.exactImage, 0x60);
                fillByLayout(&a.guardedImage, 0x60);
                ASSERT_EQ(zul_plix_Image_partialCopy(&b.exactImage, &a.exactImage, x0, y0, rect), 0);
                ASSERT_EQ(zul_plix_Image_partialCopy(&b.guardedImage, &a.guardedImage, x0, y0, rect), 0);
                const int32_t left[4] = {0, 0, w, h};
                ASSERT_EQ(zul_plix_Image_partialCopy(&b.guardedImage, &a.guardedImage, 0, 0, left), 0);
                EXPECT_TRUE(b.guardIntact());
                EXPECT_EQ(std::memcmp(a.guarded.data(), b.guarded.data(), a.size), 0);
            }
        }
    }
}

TEST(ImageGuard, OddWidthInterleavedLastRow) {
    // The last row of a 5-wide YUYV frame holds 11 bytes: the third group is
    // cut after its third byte by the fill and by the copy.
    GuardedFrame a(5, 2, 15), b(5, 2, 15);
    zul_plix_ImageYuv422Interleaved_clear_sub(&a.guardedImage, 1, 2, 3, 4);
    EXPECT_EQ(hex(a.guarded.data() + 11, 12), "0102030401020304010203" "5c");
    ASSERT_EQ(zul_plix_Image_copy(&b.guardedImage, &a.guardedImage), 0);
    EXPECT_EQ(hex(b.guarded.data(), 23), hex(a.guarded.data(), 23));
    EXPECT_TRUE(b.guardIntact());
}

}  // namespace
