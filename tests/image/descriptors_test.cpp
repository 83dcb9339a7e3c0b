// This file is compiled as the checker's instance of the image model: the
// size queries and display modes run against both instances (their plain C
// signatures need no record), and the checker's own records are covered here.
#define ZUL_PLIX_CHECKER_INSTANCE 1

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/heap2.h"
#include "core/result.h"
#include "image/descriptors.h"
#include "image/fill_copy.h"
#include "image/image.h"

static_assert(ZUL_PLIX_IS_CHECKER == 1, "this file tests the checker's instance");

// The merger's functions of the same family (no records involved).
extern "C" {
int32_t zul_plix_IF_getImageSize(int32_t, int32_t, const char*);
int32_t zul_plix_IF_getImageSizeY(int32_t, int32_t, const char*);
int32_t zul_plix_IF_getImageSizeU(int32_t, int32_t, const char*);
int32_t zul_plix_IF_getImageSizeV(int32_t, int32_t, const char*);
int32_t zul_plix_IF_getImageSizeUV(int32_t, int32_t, const char*);
int32_t zul_plix_IF_getDisplayMode(int32_t, int32_t);
int32_t zul_plix_Image_getSize(int32_t, int32_t, int32_t, int32_t);
int32_t zul_plix_IF_getPixelSize(int32_t);
}

namespace {

namespace r = zul_plix_result;
namespace ck = zul_plix_ck_quendra;

using SizeFn = int32_t (*)(int32_t, int32_t, const char*);
struct Instance {
    const char* name;
    SizeFn total, y, u, v, uv;
    int32_t (*mode)(int32_t, int32_t);
    int32_t (*pixels)(int32_t);
    int32_t (*getSize)(int32_t, int32_t, int32_t, int32_t);
};
const Instance kInstances[] = {
    {"merger", zul_plix_IF_getImageSize, zul_plix_IF_getImageSizeY, zul_plix_IF_getImageSizeU,
     zul_plix_IF_getImageSizeV, zul_plix_IF_getImageSizeUV, zul_plix_IF_getDisplayMode, zul_plix_IF_getPixelSize,
     zul_plix_Image_getSize},
    {"checker", zul_plix_ck_quendra_IF_getImageSize, zul_plix_ck_quendra_IF_getImageSizeY,
     zul_plix_ck_quendra_IF_getImageSizeU, zul_plix_ck_quendra_IF_getImageSizeV,
     zul_plix_ck_quendra_IF_getImageSizeUV, zul_plix_ck_quendra_IF_getDisplayMode,
     zul_plix_ck_quendra_IF_getPixelSize, zul_plix_ck_quendra_Image_getSize},
};

TEST(ImageDescriptors, SizeQueriesByName) {
    struct Case {
        int32_t w, h;
        const char* name;
        int32_t total, y, u, v, uv;
    };
    const Case cases[] = {
        {640, 480, "YVU420_SEMIPLANAR", 460800, 307200, 0, 0, 153600},
        {640, 480, "YUV420_PLANAR", 460800, 307200, 76800, 76800, 0},
        {640, 480, "YUV422_SEMIPLANAR", 614400, 307200, 0, 0, 307200},
        {640, 480, "YUV422_UYVY", 614400, 0, 0, 0, 0},
        // At odd widths a plane query counts every byte of the plane that
        // the library touches: the last chroma row holds the whole last pair.
        {5, 3, "YUV420_SEMIPLANAR", 27, 15, 0, 0, 11},
        {5, 3, "YUV420_PLANAR", 27, 15, 5, 5, 0},
        {101, 100, "YVU420_SEMIPLANAR", 15200, 10100, 0, 0, 5051},
        {101, 100, "YUV422_SEMIPLANAR", 20300, 10100, 0, 0, 10101},
        {5, 3, "YVU422_SEMIPLANAR", 33, 15, 0, 0, 16},
        {101, 100, "YUV420_PLANAR", 15200, 10100, 2525, 2525, 0},  // already covers 49 x 50 + 51
        {5, 2, "YUV420_PLANAR", 16, 10, 3, 3, 0},                  // one chroma row of 3 bytes
        {1, 1, "YUV420_PLANAR", 3, 1, 1, 1, 0},
        {4, 3, "YVU420_SEMIPLANAR", 20, 12, 0, 0, 8},  // even widths keep the plain counts
        {0, 5, "YVU420_SEMIPLANAR", 0, 0, 0, 0, 0},
        {-3, 5, "YUV420_PLANAR", -21, -15, -5, -5, 0},  // the plain signed counts
        {5, 3, "YUV422_YUYV", 33, 0, 0, 0, 0},
        {5, 3, "UINT8", 15, 0, 0, 0, 0},
        {5, 3, "INT32", 60, 0, 0, 0, 0},
        {5, 3, "BAYER8_GBRG", 15, 0, 0, 0, 0},
        {5, 3, "FLOAT", 0, 0, 0, 0, 0},
        {5, 3, "YUV422_PLANAR", 0, 0, 0, 0, 0},
        {640, 480, "NV21", 0, 0, 0, 0, 0},
        {640, 480, "yvu420_semiplanar", 0, 0, 0, 0, 0},
        {640, 480, nullptr, 0, 0, 0, 0, 0},
    };
    for (const Instance& in : kInstances) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << in.name << " " << c.w << "x" << c.h << " "
                                              << (c.name ? c.name : "(null)"));
            EXPECT_EQ(in.total(c.w, c.h, c.name), c.total);
            EXPECT_EQ(in.y(c.w, c.h, c.name), c.y);
            EXPECT_EQ(in.u(c.w, c.h, c.name), c.u);
            EXPECT_EQ(in.v(c.w, c.h, c.name), c.v);
            EXPECT_EQ(in.uv(c.w, c.h, c.name), c.uv);
        }
    }
}

// Sizes at the limits of the argument types: a count that does not fit in 32
// bits is 0 in both instances, and computing it overflows nothing (the
// products reach 2^64 at most, checked under the undefined-behaviour
// sanitizer).
TEST(ImageDescriptors, SizesAtTheTypeLimits) {
    constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
    struct Case {
        int32_t w, h, format, kind, expected;
    };
    const Case cases[] = {
        {kMax, kMax, 57, 0, 0},           // 4 w h is about 2^64
        {kMin, kMin, 57, 0, 0},           // (-2^33) x (-2^31) = 2^64
        {kMax, kMin, 57, 0, 0},
        {23170, 23170, 57, 0, 2147395600},
        {23171, 23171, 57, 0, 0},
        {kMin, kMin, 24, 0, 0},           // (w + E(w)) h = 2^63
        {kMin, kMin, 27, 0, 0},
        {kMin, kMin, 15, 0, 0},
        {kMax, kMax, 20, 0, 0},
        {kMax, 1, 24, 0, 0},              // 2^32 - 1 bytes
        {kMin, kMin, 28, 0, 0},           // 2^62 + 2^61
        {kMax, kMax, 25, 0, 0},
        {46340, 46340, 56, 0, 2147395600},
        {46341, 46341, 56, 0, 0},
        {kMax, kMax, 36, 0, 0},
        {kMax, kMax, 24, 11, 0},
        {kMin, kMin, 26, 11, 0},
        {1, kMax, 25, 5, 536870912},      // (2^31 x 1) >> 2
        {kMax, kMax, 28, 12, 1073741824},
        {kMin, kMin, 28, 12, -1073741824},
        {kMax, 3, 28, 13, kMax},
        {kMax, kMax, 57, 1, kMax},
        {-3, 5, 56, 0, -15},              // small negative counts keep the signed formula
    };
    for (const Instance& in : kInstances) {
        for (const Case& c : cases) {
            EXPECT_EQ(in.getSize(c.w, c.h, c.format, c.kind), c.expected)
                << in.name << " " << c.w << "x" << c.h << " format " << c.format << " kind " << c.kind;
        }
        const int32_t limits[] = {kMax, kMin, 0, -1, 1};
        const char* names[] = {"YVU420_SEMIPLANAR", "YUV420_PLANAR", "YUV422_SEMIPLANAR", "YUV422_UYVY", "INT32"};
        for (int32_t w : limits)
            for (int32_t h : limits)
                for (const char* n : names) {
                    // Every query of every limit is computed; where w and h
                    // are both at a limit none of them fits.
                    const int32_t got[5] = {in.total(w, h, n), in.y(w, h, n), in.u(w, h, n), in.v(w, h, n),
                                            in.uv(w, h, n)};
                    if ((w == kMax || w == kMin) && (h == kMax || h == kMin)) {
                        for (int32_t g : got) EXPECT_EQ(g, 0) << in.name << " " << w << "x" << h << " " << n;
                    }
                }
        // One row of the widest odd frame: the chroma row holds 2^31 bytes.
        EXPECT_EQ(in.uv(kMax, 1, "YVU420_SEMIPLANAR"), 0) << in.name;
        EXPECT_EQ(in.y(kMax, 1, "YVU420_SEMIPLANAR"), kMax) << in.name;
    }
}

TEST(ImageDescriptors, DisplayModes) {
    struct Case {
        int32_t w, h, mode;
    };
    const Case cases[] = {
        {7680, 4320, 0},   {7681, 4320, 24}, {1920, 1080, 8},  {2073599, 1, 9}, {4000, 3000, 1},
        {12288, 1, 22},    {12287, 1, 23},   {100, 100, 23},   {0, 0, 23},      {640, 480, 18},
        {65536, 65536, 24}, {-640, 480, 23},
    };
    const int32_t pixels[25] = {33177600, 12000000, 10077696, 7990272, 7680000, 5038848, 3981312,
                                3145728,  2073600,  1920000,  1470000, 1310720, 1228800, 1049088,
                                995328,   921600,   786432,   480000,  307200,  76800,   57600,
                                25344,    12288,    0,        0};
    for (const Instance& in : kInstances) {
        for (const Case& c : cases) {
            EXPECT_EQ(in.mode(c.w, c.h), c.mode) << in.name << " " << c.w << "x" << c.h;
        }
        for (int32_t m = 0; m < 25; ++m) {
            EXPECT_EQ(in.pixels(m), pixels[m]) << in.name << " mode " << m;
            if (m < 23) {
                EXPECT_EQ(in.mode(pixels[m], 1), m) << in.name;
            }
        }
        EXPECT_EQ(in.pixels(-1), 0);
        EXPECT_EQ(in.pixels(0x7FFFFFFF), 0);
    }
}

// The checker's own records: its arena, an image over a descriptor, an owned
// block and its release.
TEST(ImageCheckerInstance, RecordsOnItsOwnArena) {
    alignas(16) static uint8_t buffer[4096];
    ck::Heap2 heap;
    ASSERT_EQ(zul_plix_ck_quendra_construct_Heap2(&heap, buffer, sizeof buffer), 0);
    ck::Image img;
    ASSERT_EQ(zul_plix_ck_quendra_construct_Image(&img, &heap), 0);
    EXPECT_EQ(img.format, 255);

    EXPECT_EQ(zul_plix_ck_quendra_Image_getImageFormat("YVU420_SEMIPLANAR"), 28);
    EXPECT_EQ(zul_plix_ck_quendra_Image_getImageFormat("RGB161616"), 61);
    EXPECT_STREQ(zul_plix_ck_quendra_Image_getImageFormatStr(15), "YUV422_YUYV");
    EXPECT_EQ(zul_plix_ck_quendra_Image_getSize(5, 3, 28, 0), 27);
    EXPECT_EQ(zul_plix_ck_quendra_Image_isYuv422Interleaved(17), 0);
    EXPECT_EQ(zul_plix_ck_quendra_Image_isYvuSemiplanar(27), 1);

    uint8_t frame[27];
    kivane_ImageData d{5, 3, frame, frame + 15, nullptr};
    ASSERT_EQ(zul_plix_ck_quendra_IF_initImage(&img, &d, 28), 0);
    EXPECT_EQ(img.external, 1u);
    EXPECT_EQ(img.plane1, frame + 15);
    EXPECT_EQ(img.pitch1, 5);
    EXPECT_EQ(zul_plix_ck_quendra_ImageYuv420Semiplanar_clear(&img, 1, 2, 3), 0);
    EXPECT_EQ(frame[25], 3);
    kivane_ImageData back{};
    EXPECT_EQ(zul_plix_ck_quendra_IF_initImageData(&back, &img), 0);
    EXPECT_EQ(back.plane1, frame + 15);

    // One-plane descriptor without a plane: an owned block from the checker's
    // arena, released again by the reset to size 0.
    kivane_ImageData y8{8, 4, nullptr, nullptr, nullptr};
    ASSERT_EQ(zul_plix_ck_quendra_IF_initImage(&img, &y8, 56), 0);
    EXPECT_EQ(img.external, 0u);
    ASSERT_NE(img.plane0, nullptr);
    EXPECT_EQ(heap.bytesInUse, 48u);
    EXPECT_EQ(zul_plix_ck_quendra_ImageUint8_clear(&img, 5), 0);
    ck::Image copy;
    zul_plix_ck_quendra_construct_Image(&copy, &heap);
    ASSERT_EQ(zul_plix_ck_quendra_Image_copy(&copy, &img), 0);
    EXPECT_EQ(copy.plane0[31], 5);
    y8.width = -1;
    EXPECT_EQ(zul_plix_ck_quendra_IF_initImage(&img, &y8, 56), r::kInvalidArgument);
    heap.failCountdown = 1;
    EXPECT_EQ(zul_plix_ck_quendra_Image_init(&img, 9, 4, nullptr, 56), r::kOutOfMemory);
    heap.failCountdown = 0;
    ASSERT_EQ(zul_plix_ck_quendra_Image_init(&img, 0, 0, nullptr, 255), 0);
    ASSERT_EQ(zul_plix_ck_quendra_Image_init(&copy, 0, 0, nullptr, 255), 0);
    EXPECT_EQ(heap.bytesInUse, 0u);
    EXPECT_EQ(zul_plix_ck_quendra_destruct_Heap2(&heap), 0);
}

}  // namespace
