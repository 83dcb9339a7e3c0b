// Where the checker's instance of the image model differs from the merger's:
// its name table, its size-kind numbering, its identity conversions and the
// answer of its byte-position lookup. Compiled as the checker's instance; the
// merger's functions of the same names are reached through plain C
// signatures.
#define ZUL_PLIX_CHECKER_INSTANCE 1

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/heap2.h"
#include "core/result.h"
#include "image/fill_copy.h"
#include "image/image.h"

// Runs the checker's functions, and for many queries the merger's as well, on the same arguments
// and pins where the answers agree and where they part. Names, sizes and byte positions are
// compared by direct calls that need no image. The pitch test builds images on a local arena and
// resets each one before the arena is destroyed. The conversion test sets only the format and
// first plane of two zeroed images, since it is about return codes and untouched pixels.
static_assert(ZUL_PLIX_IS_CHECKER == 1, "this file tests the checker's instance");
static_assert(zul_plix_ck_quendra::kImageFormatCount == 62, "the checker's table ends at RGB161616");

extern "C" {
int32_t zul_plix_Image_getImageFormat(const char*);
const char* zul_plix_Image_getImageFormatStr(int32_t);
int32_t zul_plix_Image_getSize(int32_t, int32_t, int32_t, int32_t);
int32_t zul_plix_ImageYuv422Interleaved_getYuvIndex(int32_t*, int32_t*, int32_t*, int32_t*, int32_t);
}

namespace {

namespace r = zul_plix_result;
namespace ck = zul_plix_ck_quendra;

TEST(ImageCheckerInstanceDiffers, NameTableEndsAtRgb161616) {
    for (int32_t code = 0; code < 62; ++code) {
        const char* name = zul_plix_ck_quendra_Image_getImageFormatStr(code);
        ASSERT_NE(name, nullptr) << code;
        EXPECT_STREQ(name, zul_plix_Image_getImageFormatStr(code)) << code;
        // Compares addresses, not text: the lookup must return the table's own entry, while the
        // line above compares the characters across the two instances.
        EXPECT_EQ(name, zul_plix_ck_quendra_ImageFormatStrings[code]);
        EXPECT_EQ(zul_plix_ck_quendra_Image_getImageFormat(name), code) << name;
    }
    EXPECT_STREQ(zul_plix_ck_quendra_Image_getImageFormatStr(61), "RGB161616");
    EXPECT_EQ(zul_plix_ck_quendra_Image_getImageFormatStr(62), nullptr);
    EXPECT_EQ(zul_plix_ck_quendra_Image_getImageFormat("FLOAT"), 255);
    EXPECT_EQ(zul_plix_ck_quendra_Image_getImageFormat(nullptr), 255);
    // A name one character short of a table entry must not match, so the lookup cannot be a prefix
    // comparison.
    EXPECT_EQ(zul_plix_ck_quendra_Image_getImageFormat("RGB16161"), 255);
    // The merger's table goes on to "FLOAT".
    EXPECT_STREQ(zul_plix_Image_getImageFormatStr(62), "FLOAT");
    EXPECT_EQ(zul_plix_Image_getImageFormat("FLOAT"), 62);
}

TEST(ImageCheckerInstanceDiffers, SizeKindsWithoutRowLengths) {
    // Checker kind k asks for the quantity of merger kind kMerger[k].
    const int32_t kMerger[10] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12};
    // Code 62 lies past the end of the checker's name table, yet both instances must still give
    // the same size for it.
    const int32_t formats[] = {15, 20, 24, 25, 26, 27, 28, 36, 56, 57, 1, 62};
    const int32_t sizes[][2] = {{1, 1}, {7, 5}, {640, 480}, {101, 33}};
    for (int32_t f : formats) {
        for (const auto& s : sizes) {
            for (int32_t k = 0; k < 10; ++k) {
                EXPECT_EQ(zul_plix_ck_quendra_Image_getSize(s[0], s[1], f, k),
                          zul_plix_Image_getSize(s[0], s[1], f, kMerger[k]))
                    << "format " << f << " kind " << k << " " << s[0] << "x" << s[1];
            }
            // 11 and 12 are valid for the merger, as the table above shows, but here they are out
            // of range like -1 and must give 0.
            for (int32_t k : {10, 11, 12, 13, -1, 1000}) {
                EXPECT_EQ(zul_plix_ck_quendra_Image_getSize(s[0], s[1], f, k), 0) << f << " kind " << k;
            }
        }
    }
    EXPECT_EQ(ck::kImageSize_UBytes, 4);
    EXPECT_EQ(ck::kImageSize_UVRows, 9);
}

TEST(ImageCheckerInstanceDiffers, UnpitchedLayoutsTakeTheirPitchesFromTheByteKindsOfOneRow) {
    alignas(16) static uint8_t buffer[8192];
    ck::Heap2 heap;
    ASSERT_EQ(zul_plix_ck_quendra_construct_Heap2(&heap, buffer, sizeof buffer), 0);
    for (int32_t f : {15, 19, 24, 25, 26, 27, 28, 56}) {
        for (int32_t w = 1; w <= 9; ++w) {
            ck::Image img;
            zul_plix_ck_quendra_construct_Image(&img, &heap);
            ASSERT_EQ(zul_plix_ck_quendra_Image_init(&img, w, 3, nullptr, f), 0);
            const int32_t planes = f == 25 ? 3 : ((f >= 24 && f <= 28) ? 2 : 1);
            if (planes == 1) {
                // The image is 3 rows high but the query asks for one, so the total of a single
                // row is the pitch.
                EXPECT_EQ(img.pitch0, zul_plix_ck_quendra_Image_getSize(w, 1, f, ck::kImageSize_TotalBytes));
            } else {
                EXPECT_EQ(img.pitch0, zul_plix_ck_quendra_Image_getSize(w, 1, f, ck::kImageSize_YBytes));
            }
            if (planes == 3) {
                EXPECT_EQ(img.pitch1, zul_plix_ck_quendra_Image_getSize(w, 1, f, ck::kImageSize_UBytes)) << w;
                EXPECT_EQ(img.pitch2, zul_plix_ck_quendra_Image_getSize(w, 1, f, ck::kImageSize_VBytes)) << w;
            } else if (planes == 2) {
                // A 4:2:0 row of chroma pairs covers two rows: its bytes at
                // height 1 are the pitch.
                EXPECT_EQ(img.pitch1, w) << f << " " << w;
                EXPECT_EQ(zul_plix_ck_quendra_Image_getSize(w, 1, f, ck::kImageSize_UVBytes), w) << f << " " << w;
            }
            // And they are the merger's pitches of the same layout.
            const int32_t packed = w + ((w + 1) & ~1);
            EXPECT_EQ(img.pitch0, f == 15 || f == 19 ? packed : w) << f << " " << w;
            if (planes == 3) {
                // The planar chroma pitch rounds down, so w = 5 gives 2 and w = 1 gives 0.
                EXPECT_EQ(img.pitch1, w >> 1) << w;
                EXPECT_EQ(img.pitch2, w >> 1) << w;
            }
            // All 72 rounds share one arena of 8192 bytes, so the reset to size 0 releases this
            // round's block before img goes out of scope.
            ASSERT_EQ(zul_plix_ck_quendra_Image_init(&img, 0, 0, nullptr, 255), 0);
        }
    }
    EXPECT_EQ(zul_plix_ck_quendra_destruct_Heap2(&heap), 0);
}

TEST(ImageCheckerInstanceDiffers, IdentityConversions) {
    using Conv = int32_t (*)(ck::Image*, const ck::Image*);
    struct Target {
        Conv conv;
        int32_t format;
    };
    const Target targets[] = {
        {zul_plix_ck_quendra_Image_conv_toYuv422Semiplanar, 24}, {zul_plix_ck_quendra_Image_conv_toYuv420Planar, 25},
        {zul_plix_ck_quendra_Image_conv_toYuv420Semiplanar, 26}, {zul_plix_ck_quendra_Image_conv_toYvu422Semiplanar, 27},
        {zul_plix_ck_quendra_Image_conv_toYvu420Semiplanar, 28}, {zul_plix_ck_quendra_Image_conv_toUint8, 56},
    };
    uint8_t pixels[4] = {1, 2, 3, 4};
    ck::Image dst{};
    ck::Image src{};
    // Both images share one buffer, so the comparison at the end of the test shows that no call,
    // accepted or refused, changed a pixel.
    dst.plane0 = pixels;
    src.plane0 = pixels;
    for (const Target& t : targets) {
        for (int32_t d : {15, 24, 25, 26, 27, 28, 56, 255}) {
            for (int32_t s : {15, 24, 25, 26, 27, 28, 56, 255}) {
                dst.format = d;
                src.format = s;
                // The destination is judged before the source: for target 24, a pair 25 and 25 is
                // an invalid argument although the formats match, while destination 24 with source
                // 26 is unsupported.
                const int32_t expected = d != t.format ? r::kInvalidArgument : (s == d ? 0 : r::kUnsupported);
                EXPECT_EQ(t.conv(&dst, &src), expected) << t.format << " " << d << " " << s;
            }
        }
        EXPECT_EQ(t.conv(nullptr, &src), r::kInvalidArgument);
        // The loops leave dst.format at 255, which would be refused by itself; with the target's
        // format restored, the null source is the only reason left for the error.
        dst.format = t.format;
        EXPECT_EQ(t.conv(&dst, nullptr), r::kInvalidArgument);
    }
    // The range takes in the four packed codes and their neighbours 14, 17, 18 and 21 to 23, which
    // must be refused even when source and destination agree, as with 17 and 17.
    for (int32_t d = 14; d <= 23; ++d) {
        for (int32_t s : {15, 16, 19, 20, 17, 24}) {
            dst.format = d;
            src.format = s;
            const bool interleaved = d == 15 || d == 16 || d == 19 || d == 20;
            const int32_t expected = !interleaved ? r::kInvalidArgument : (s == d ? 0 : r::kUnsupported);
            EXPECT_EQ(zul_plix_ck_quendra_Image_conv_toYuv422Interleaved(&dst, &src), expected) << d << " " << s;
        }
    }
    EXPECT_EQ(std::memcmp(pixels, "\x01\x02\x03\x04", 4), 0);
}

TEST(ImageCheckerInstanceDiffers, BytePositionLookupAnswersOneOrZero) {
    struct Case {
        int32_t format;
        int32_t y0, y1, u, v;
    };
    // Byte offsets inside a four-byte group that holds two pixels: for format 15 the lumas sit at
    // 0 and 2, u at 1 and v at 3.
    const Case cases[] = {{15, 0, 2, 1, 3}, {16, 0, 2, 3, 1}, {19, 1, 3, 2, 0}, {20, 1, 3, 0, 2}};
    for (const Case& c : cases) {
        int32_t a = -1, b = -1, u = -1, v = -1;
        EXPECT_EQ(zul_plix_ck_quendra_ImageYuv422Interleaved_getYuvIndex(&a, &b, &u, &v, c.format), 1);
        EXPECT_EQ(a, c.y0);
        EXPECT_EQ(b, c.y1);
        EXPECT_EQ(u, c.u);
        EXPECT_EQ(v, c.v);
        // Zero means success here but "not found" from the checker, so a caller cannot test both
        // instances' results the same way.
        EXPECT_EQ(zul_plix_ImageYuv422Interleaved_getYuvIndex(&a, &b, &u, &v, c.format), 0);
    }
    for (int32_t f : {17, 18, 21, 22, 24, 28, 56, 255, -1}) {
        int32_t a = -1, b = -1, u = -1, v = -1;
        EXPECT_EQ(zul_plix_ck_quendra_ImageYuv422Interleaved_getYuvIndex(&a, &b, &u, &v, f), 0) << f;
        // The four outputs start at -1, which is no valid offset, and a sum of -4 shows that a
        // failed lookup left them alone. It is taken before the merger's call, which gets the same
        // variables.
        EXPECT_EQ(a + b + u + v, -4);
        EXPECT_EQ(zul_plix_ImageYuv422Interleaved_getYuvIndex(&a, &b, &u, &v, f), r::kUnsupported) << f;
    }
}

}  // namespace
