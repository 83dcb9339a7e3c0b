// Image record: format names and predicates, plane sizes, the initialisation
// rules (owned block, caller planes, pitches), sub-images, whole-image copy,
// and the conversions from and to the public descriptors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "core/result.h"
#include "image/descriptors.h"
#include "image/fill_copy.h"
#include "image/image.h"
#include "support/test_arena.h"

namespace {

namespace r = zul_plix_result;
using zul_plix::Image;

// A name's position is its format code, so the order is part of the contract: inserting or moving
// an entry shifts the codes after it. For example, index 15 is YUV422_YUYV, 28 is
// YVU420_SEMIPLANAR and 56 is UINT8, and the tests below use these numbers directly.
const char* const kNames[63] = {
    "RGB565", "RGB888", "BGR888", "BGRA8888", "BRGA8888", "GBRA8888", "GRBA8888", "RBGA8888", "RGBA8888",
    "ABGR8888", "ABRG8888", "AGBR8888", "AGRB8888", "ARBG8888", "ARGB8888", "YUV422_YUYV", "YUV422_YVYU",
    "YUV422_YYUV", "YUV422_YYVU", "YUV422_VYUY", "YUV422_UYVY", "YUV422_VUYY", "YUV422_UVYY", "YUV422_PLANAR",
    "YUV422_SEMIPLANAR", "YUV420_PLANAR", "YUV420_SEMIPLANAR", "YVU422_SEMIPLANAR", "YVU420_SEMIPLANAR",
    "YUV444_YUV", "YUV444_YVU", "YUV444_UYV", "YUV444_VYU", "YUV444_UVY", "YUV444_VUY", "YUV444_PLANAR",
    "BAYER8_RGGB", "BAYER8_GRBG", "BAYER8_GBRG", "BAYER8_BGGR", "BAYER10_UNPACKED_RGGB", "BAYER10_UNPACKED_GRBG",
    "BAYER10_UNPACKED_GBRG", "BAYER10_UNPACKED_BGGR", "BAYER10_M8L2PACKED_RGGB", "BAYER10_M8L2PACKED_GRBG",
    "BAYER10_M8L2PACKED_GBRG", "BAYER10_M8L2PACKED_BGGR", "BAYER12_UNPACKED_RGGB", "BAYER12_UNPACKED_GRBG",
    "BAYER12_UNPACKED_GBRG", "BAYER12_UNPACKED_BGGR", "BAYER16_RGGB", "BAYER16_GRBG", "BAYER16_GBRG",
    "BAYER16_BGGR", "UINT8", "INT32", "HSV", "LAB", "UINT16", "RGB161616", "FLOAT",
};

// Checks the library's table, the code-to-name call and the name-to-code call against the same
// list, so the two directions must stay inverse for codes 0 to 62. Input that matches nothing
// gives 255 as a code and null as a name.
TEST(ImageFormat, NamesAndCodes) {
    for (int32_t code = 0; code < 63; ++code) {
        EXPECT_STREQ(zul_plix_ImageFormatStrings[code], kNames[code]) << code;
        EXPECT_STREQ(zul_plix_Image_getImageFormatStr(code), kNames[code]) << code;
        EXPECT_EQ(zul_plix_Image_getImageFormat(kNames[code]), code) << kNames[code];
    }
    EXPECT_EQ(zul_plix_Image_getImageFormat("YVU420_SEMIPLANAR"), 28);
    // The lookup is case-sensitive: the same letters in lower case count as unknown.
    EXPECT_EQ(zul_plix_Image_getImageFormat("yvu420_semiplanar"), 255);
    EXPECT_EQ(zul_plix_Image_getImageFormat(nullptr), 255);
    EXPECT_EQ(zul_plix_Image_getImageFormat(""), 255);
    EXPECT_EQ(zul_plix_Image_getImageFormat("YUV422"), 255);     // a prefix of a name
    EXPECT_EQ(zul_plix_Image_getImageFormat("UINT8 "), 255);     // a name plus a byte
    EXPECT_EQ(zul_plix_Image_getImageFormat("FLOAT"), 62);
    // 63 is the first index past the table. 255 is the code returned for unknown names, and it has
    // no name of its own, so a caller must be ready for null when printing the format of an empty
    // image.
    EXPECT_EQ(zul_plix_Image_getImageFormatStr(63), nullptr);
    EXPECT_EQ(zul_plix_Image_getImageFormatStr(-1), nullptr);
    EXPECT_EQ(zul_plix_Image_getImageFormatStr(255), nullptr);
}

TEST(ImageFormat, Predicates) {
    struct Case {
        const char* name;
        int32_t (*fn)(int32_t);
        // Codes for which the predicate must return 1; for the other codes tried it must return 0.
        std::set<int32_t> yes;
    };
    // Codes 17, 18, 21 and 22 carry YUV422 names but belong to none of these sets, nor does the
    // planar 23. The YUV and YVU orders are kept apart: 24 counts for isYuv422 while 27 counts
    // only for isYvu422 among the 4:2:2 checks. An empty set expects 0 throughout, even for codes
    // with RGB names.
    const Case cases[] = {
        {"isYuv422Interleaved", zul_plix_Image_isYuv422Interleaved, {15, 16, 19, 20}},
        {"isYuv422", zul_plix_Image_isYuv422, {15, 16, 19, 20, 24}},
        {"isYvu422", zul_plix_Image_isYvu422, {27}},
        {"isYuv420", zul_plix_Image_isYuv420, {25, 26}},
        {"isYvu420", zul_plix_Image_isYvu420, {28}},
        {"isYuv", zul_plix_Image_isYuv, {15, 16, 19, 20, 24, 25, 26, 27, 28}},
        {"isYuvPlanar", zul_plix_Image_isYuvPlanar, {25}},
        {"isYuvSemiplanar", zul_plix_Image_isYuvSemiplanar, {24, 26}},
        {"isYvuSemiplanar", zul_plix_Image_isYvuSemiplanar, {27, 28}},
        {"isBayer8", zul_plix_Image_isBayer8, {36, 37, 38, 39}},
        {"isRgb", zul_plix_Image_isRgb, {}},
        {"isUint8888", zul_plix_Image_isUint8888, {}},
    };
    for (const Case& c : cases) {
        // The range runs past both ends of the table and over 255, so a predicate that indexes or
        // shifts by the code without a range check would show up here.
        for (int32_t code = -2; code <= 256; ++code) {
            // A code is in the set once or not at all, and the comparison is exact, so a predicate
            // has to return 1 and not just some nonzero value.
            EXPECT_EQ(c.fn(code), c.yes.count(code) ? 1 : 0) << c.name << " " << code;
        }
    }
}

// Sizes of parts need not add up to the total. For 5 x 3 in format 28 the total is 15 + 6 * 4 / 2
// = 27, with both dimensions rounded up to even, while the chroma part reported by kind 11 is 2
// rows of 5 = 10 bytes. Code that allocates must therefore use the total and not a sum of 15 + 10
// = 25.
TEST(ImageSize, HandCheckedCases) {
    struct Case {
        int32_t w, h, format, kind, expected;
    };
    // In the overflow rows the limit is the signed 32-bit range. 40000 x 40000 luma bytes are
    // 1600000000 and still fit, but the 4:2:0 total of 2400000000 does not and becomes 0. A result
    // of 0 can thus mean an empty image, a format without a layout, an unknown kind or a size too
    // large.
    const Case cases[] = {
        // 5 x 3 YVU420_SEMIPLANAR
        {5, 3, 28, 0, 27}, {5, 3, 28, 1, 3}, {5, 3, 28, 2, 15}, {5, 3, 28, 3, 3}, {5, 3, 28, 4, 5},
        {5, 3, 28, 5, 0}, {5, 3, 28, 8, 0}, {5, 3, 28, 11, 10}, {5, 3, 28, 12, 2}, {5, 3, 28, 13, 5},
        // 5 x 3 YUV420_PLANAR
        {5, 3, 25, 0, 27}, {5, 3, 25, 5, 5}, {5, 3, 25, 8, 5}, {5, 3, 25, 6, 2}, {5, 3, 25, 9, 2},
        {5, 3, 25, 7, 2}, {5, 3, 25, 10, 2}, {5, 3, 25, 11, 0}, {5, 3, 25, 12, 2}, {5, 3, 25, 13, 0},
        // interleaved and semi-planar 4:2:2 at an odd width: width + E(width) per row
        {5, 3, 15, 0, 33}, {5, 1, 20, 0, 11}, {640, 1, 15, 0, 1280}, {640, 480, 16, 0, 614400},
        {5, 3, 24, 0, 33}, {5, 3, 24, 11, 15}, {5, 3, 27, 12, 3}, {5, 3, 27, 13, 5},
        // 640 x 480
        {640, 480, 28, 0, 460800}, {640, 480, 28, 2, 307200}, {640, 480, 28, 11, 153600},
        {640, 480, 25, 5, 76800}, {640, 480, 25, 7, 320}, {640, 480, 26, 12, 240},
        // odd 4:2:0 sizes: the total rounds both dimensions for the chroma part
        {5, 5, 26, 0, 25 + 18}, {5, 5, 26, 11, 15}, {7, 1, 28, 0, 7 + 8}, {7, 1, 28, 11, 7},
        {7, 1, 25, 5, 3}, {7, 1, 25, 6, 1}, {3, 3, 25, 0, 9 + 8}, {3, 3, 25, 5, 3},
        // single-channel formats and Bayer
        {5, 3, 56, 0, 15}, {5, 3, 56, 6, 3}, {5, 3, 56, 2, 0}, {5, 3, 57, 0, 60}, {5, 3, 36, 0, 15},
        {5, 3, 39, 4, 0},
        // no layout: 0 bytes, rows = height
        {5, 3, 17, 0, 0}, {5, 3, 23, 0, 0}, {5, 3, 62, 0, 0}, {5, 3, 255, 0, 0}, {5, 3, 23, 1, 3},
        {5, 3, 23, 12, 3},
        // unknown kinds
        {5, 3, 28, 14, 0}, {5, 3, 28, -1, 0}, {5, 3, 56, 100, 0},
        // counts that 32 bits cannot hold are 0, not wrapped
        {65536, 65536, 56, 0, 0}, {40000, 40000, 28, 0, 0}, {40000, 40000, 28, 2, 1600000000},
        {0x40000000, 1, 57, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zul_plix_Image_getSize(c.w, c.h, c.format, c.kind), c.expected)
            << c.w << "x" << c.h << " format " << c.format << " kind " << c.kind;
    }
}

// Block bytes of a request of n bytes: 8-byte header, rounded up to 16.
uint32_t blockBytes(uint32_t n) { return (n + 8 + 15) & ~15u; }

// Construction must not read the record it is given, since that memory may hold anything.
TEST(ImageInit, ConstructGivesAnEmptyRecord) {
    TestArena arena(1 << 12);
    Image img;
    // A nonzero pattern in each byte makes a field that construction forgets to set visible; on
    // zeroed memory most of the checks below would pass by luck.
    std::memset(&img, 0x5A, sizeof img);
    ASSERT_EQ(zul_plix_construct_Image(&img, arena.heap()), 0);
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(img.height, 0);
    EXPECT_EQ(img.format, 255);
    EXPECT_EQ(img.external, 0u);
    EXPECT_EQ(img.plane0, nullptr);
    EXPECT_EQ(img.plane1, nullptr);
    EXPECT_EQ(img.plane2, nullptr);
    // The OR is 0 only when all three pitches are 0.
    EXPECT_EQ(img.pitch0 | img.pitch1 | img.pitch2, 0);
    EXPECT_EQ(img.heap, arena.heap());
    EXPECT_EQ(zul_plix_construct_Image(nullptr, arena.heap()), r::kInvalidArgument);
}

// With null planes the image allocates one block for all planes and places plane 1 and plane 2
// inside it. In format 25 at 5 x 3, U starts after the 15 luma bytes and V 5 bytes later, at 20,
// although the chroma pitch is 2 and two rows span only 4 bytes by pitch.
TEST(ImageInit, OwnedLayouts) {
    struct Case {
        int32_t w, h, format;
        uint32_t total;
        // Offsets are counted from plane 0, with -1 for a plane that the format does not use and
        // the test does not check.
        int32_t off1, off2, pitch0, pitch1, pitch2;
    };
    const Case cases[] = {
        {5, 3, 28, 27, 15, -1, 5, 5, 0},      {5, 3, 26, 27, 15, -1, 5, 5, 0},
        {5, 3, 25, 27, 15, 20, 5, 2, 2},      {5, 3, 24, 33, 15, -1, 5, 5, 0},
        {5, 3, 15, 33, -1, -1, 11, 0, 0},     {640, 4, 20, 5120, -1, -1, 1280, 0, 0},
        {5, 3, 56, 15, -1, -1, 5, 0, 0},      {5, 3, 57, 60, -1, -1, 20, 0, 0},
        {5, 3, 38, 15, -1, -1, 5, 0, 0},      {640, 480, 28, 460800, 307200, -1, 640, 640, 0},
    };
    for (const Case& c : cases) {
        TestArena arena(1 << 20);
        Image img;
        zul_plix_construct_Image(&img, arena.heap());
        ASSERT_EQ(zul_plix_Image_init(&img, c.w, c.h, nullptr, c.format), 0) << c.format;
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
        EXPECT_EQ(img.format, c.format);
        EXPECT_EQ(img.external, 0u);
        ASSERT_NE(img.plane0, nullptr);
        // For a total of 27 the arena must hold (27 + 8 + 15) & ~15 = 48 bytes. Separate blocks
        // for the 15 luma and 12 chroma bytes would take 32 each, 64 together, and fail here.
        EXPECT_EQ(arena.bytesInUse(), blockBytes(c.total)) << c.format;  // one block of the total
        if (c.off1 >= 0) {
            EXPECT_EQ(img.plane1, img.plane0 + c.off1) << c.format;
        }
        if (c.off2 >= 0) {
            EXPECT_EQ(img.plane2, img.plane0 + c.off2) << c.format;
        }
        EXPECT_EQ(img.pitch0, c.pitch0) << c.format;
        EXPECT_EQ(img.pitch1, c.pitch1) << c.format;
        EXPECT_EQ(img.pitch2, c.pitch2) << c.format;
        // Initialising to 0 x 0 with format 255 and null planes is how these tests give an owned
        // block back. Without this step the arena would still count the block as in use.
        ASSERT_EQ(zul_plix_Image_init(&img, 0, 0, nullptr, 255), 0);
        EXPECT_EQ(img.plane0, nullptr);
        EXPECT_EQ(img.format, 255);
        EXPECT_TRUE(arena.allReturned()) << c.format;
    }
}

// A zero total is a success and not an allocation of zero bytes: the size is stored, but the
// planes stay null. Callers therefore cannot take a return value of 0 as proof that plane 0 can be
// written.
TEST(ImageInit, FormatWithoutLayoutHasNoBlock) {
    TestArena arena(1 << 12);
    Image img;
    zul_plix_construct_Image(&img, arena.heap());
    ASSERT_EQ(zul_plix_Image_init(&img, 5, 3, nullptr, 23), 0);
    EXPECT_EQ(img.plane0, nullptr);
    EXPECT_EQ(img.pitch0, 0);
    EXPECT_EQ(img.width, 5);
    EXPECT_EQ(arena.bytesInUse(), 0u);
    ASSERT_EQ(zul_plix_Image_init(&img, 0, 7, nullptr, 28), 0);  // zero total
    EXPECT_EQ(img.plane0, nullptr);
    // Plane 1 has to be null too; computing it as an offset from a null plane 0 would only happen
    // to work while that offset is 0.
    EXPECT_EQ(img.plane1, nullptr);
    EXPECT_EQ(arena.bytesInUse(), 0u);
}

// Reuse depends on the byte total, not on width, height or format. When the block is kept, planes
// and pitches are still laid out anew for the new shape.
TEST(ImageInit, SameTotalKeepsTheBlockOtherTotalReplacesIt) {
    TestArena arena(4 << 20);
    Image img;
    zul_plix_construct_Image(&img, arena.heap());
    ASSERT_EQ(zul_plix_Image_init(&img, 640, 480, nullptr, 28), 0);
    uint8_t* block = img.plane0;
    const uint32_t inUse = arena.bytesInUse();
    arena.failAt(1);  // any allocation now fails: keeping the block needs none
    // 480 x 640 needs the same 460800 bytes as 640 x 480, so this passes although the arena would
    // refuse an allocation.
    ASSERT_EQ(zul_plix_Image_init(&img, 480, 640, nullptr, 28), 0);
    EXPECT_EQ(img.plane0, block);
    EXPECT_EQ(img.plane1, block + 480 * 640);
    EXPECT_EQ(img.pitch0, 480);
    EXPECT_EQ(arena.bytesInUse(), inUse);
    // Another format of the same total keeps it as well.
    ASSERT_EQ(zul_plix_Image_init(&img, 640, 480, nullptr, 25), 0);
    EXPECT_EQ(img.plane0, block);
    EXPECT_EQ(img.plane2, block + 307200 + 76800);
    // A different total must allocate: with the allocation failing the
    // record keeps its size and format and has no planes.
    ASSERT_EQ(zul_plix_Image_init(&img, 640, 482, nullptr, 28), r::kOutOfMemory);
    // The old block is released before the new one is requested, so a failed resize loses the
    // pixels. Size and format are written only on success, which is why the record still shows 640
    // x 480 in format 25. After an error, callers must look at the planes and not at the size.
    EXPECT_EQ(img.plane0, nullptr);
    EXPECT_EQ(img.plane1, nullptr);
    EXPECT_EQ(img.width, 640);
    EXPECT_EQ(img.height, 480);
    EXPECT_EQ(img.format, 25);
    EXPECT_EQ(arena.bytesInUse(), 0u);
    arena.failAt(0);
    ASSERT_EQ(zul_plix_Image_init(&img, 640, 482, nullptr, 28), 0);
    EXPECT_EQ(arena.bytesInUse(), blockBytes(640 * 482 * 3 / 2));
    zul_plix_Image_init(&img, 0, 0, nullptr, 255);
    EXPECT_TRUE(arena.allReturned());
}

// Unlike the plain init, the pitched one releases and allocates each time, even when the new
// layout needs exactly the bytes already held.
TEST(ImageInit, PitchedInitNeverReusesABlock) {
    TestArena arena(4 << 20);
    Image img;
    zul_plix_construct_Image(&img, arena.heap());
    ASSERT_EQ(zul_plix_Image_init(&img, 64, 48, nullptr, 28), 0);
    // The array holds one address for each plane, then one pitch for each plane. Zero addresses
    // ask for an owned block, and pitches of 64 describe the same 48 * 64 + 24 * 64 = 4608 bytes
    // the image already has.
    const intptr_t same[4] = {0, 0, 64, 64};
    arena.failAt(1);
    EXPECT_EQ(zul_plix_Image_initWithPitch(&img, 64, 48, same, 28), r::kOutOfMemory);
    EXPECT_EQ(img.plane0, nullptr);
    EXPECT_EQ(arena.bytesInUse(), 0u);
    arena.failAt(0);
    // rows x pitch per plane: 48 x 80 + 24 x 96
    const intptr_t wide[4] = {0, 0, 80, 96};
    ASSERT_EQ(zul_plix_Image_initWithPitch(&img, 64, 48, wide, 28), 0);
    EXPECT_EQ(img.external, 0u);
    EXPECT_EQ(img.plane1, img.plane0 + 48 * 80);
    EXPECT_EQ(img.pitch0, 80);
    EXPECT_EQ(img.pitch1, 96);
    // 48 * 80 + 24 * 96 = 6144 bytes: each plane counts with its own pitch, and the rows of the
    // 4:2:0 chroma plane are half the height.
    EXPECT_EQ(arena.bytesInUse(), blockBytes(48 * 80 + 24 * 96));
    // Planar: U after Y rows x pitchY, V after U rows x pitchU.
    const intptr_t planar[6] = {0, 0, 0, 70, 40, 36};
    ASSERT_EQ(zul_plix_Image_initWithPitch(&img, 64, 47, planar, 25), 0);
    // An odd height rounds the chroma rows up: 47 luma rows come with 24 rows each of U and V.
    // Rounding down would place V 40 bytes too early, over the last U row.
    EXPECT_EQ(img.plane1, img.plane0 + 47 * 70);
    EXPECT_EQ(img.plane2, img.plane1 + 24 * 40);
    EXPECT_EQ(arena.bytesInUse(), blockBytes(47 * 70 + 24 * 40 + 24 * 36));
    zul_plix_Image_init(&img, 0, 0, nullptr, 255);
    EXPECT_TRUE(arena.allReturned());
}

// Comparing only the totals derived from width, height and format is not enough to reuse a block,
// because a pitched init may have allocated fewer bytes than that total.
TEST(ImageInit, SmallerPitchedBlockIsNotKeptForTheSameTotal) {
    TestArena arena(4 << 20);
    Image img;
    zul_plix_construct_Image(&img, arena.heap());
    // A pitched block smaller than the unpitched layout of the same size.
    const intptr_t narrow[4] = {0, 0, 600, 600};
    ASSERT_EQ(zul_plix_Image_initWithPitch(&img, 640, 480, narrow, 28), 0);
    // 480 luma rows and 240 chroma rows at pitch 600 make 432000 bytes, 28800 fewer than the
    // 460800 of the unpitched layout. Keeping this block for the next init would let writes run
    // past its end.
    EXPECT_EQ(arena.bytesInUse(), blockBytes(720 * 600));
    arena.failAt(1);  // proves that the next init has to allocate
    EXPECT_EQ(zul_plix_Image_init(&img, 640, 480, nullptr, 28), r::kOutOfMemory);
    arena.failAt(0);
    ASSERT_EQ(zul_plix_Image_init(&img, 640, 480, nullptr, 28), 0);
    EXPECT_EQ(arena.bytesInUse(), blockBytes(460800));
    // A pitched block at least as large is kept by an unpitched init.
    const intptr_t exact[4] = {0, 0, 640, 640};
    ASSERT_EQ(zul_plix_Image_initWithPitch(&img, 640, 480, exact, 28), 0);
    uint8_t* block = img.plane0;
    arena.failAt(1);
    ASSERT_EQ(zul_plix_Image_init(&img, 640, 480, nullptr, 28), 0);
    // Pitches of 640 gave 720 * 640 = 460800 bytes, exactly what the plain layout needs, so the
    // block stays even though it came from a pitched init.
    EXPECT_EQ(img.plane0, block);
    arena.failAt(0);
    zul_plix_Image_init(&img, 0, 0, nullptr, 255);
    EXPECT_TRUE(arena.allReturned());
}

// Releasing must depend on whether a block is held and not on the size computed for the format.
// Format 23 has a computed size of 0, yet the pitched init allocates 3 rows * 16 = 48 bytes for
// it, which would leak if a zero size meant nothing to free.
TEST(ImageInit, ReleaseFreesAPitchedBlockOfAZeroTotal) {
    TestArena arena(1 << 14);
    Image img;
    zul_plix_construct_Image(&img, arena.heap());
    const intptr_t one[2] = {0, 16};
    ASSERT_EQ(zul_plix_Image_initWithPitch(&img, 5, 3, one, 23), 0);  // no layout, total 0
    ASSERT_NE(img.plane0, nullptr);
    EXPECT_EQ(arena.bytesInUse(), blockBytes(48));
    ASSERT_EQ(zul_plix_Image_init(&img, 0, 0, nullptr, 255), 0);
    EXPECT_EQ(img.plane0, nullptr);
    EXPECT_TRUE(arena.allReturned());
}

TEST(ImageInit, Refusals) {
    TestArena arena(1 << 16);
    Image img;
    zul_plix_construct_Image(&img, arena.heap());
    ASSERT_EQ(zul_plix_Image_init(&img, 5, 3, nullptr, 28), 0);
    // Copies the record with its plane addresses, not the pixels, so the comparison below shows
    // that a refused call changed no field.
    const Image before = img;
    EXPECT_EQ(zul_plix_Image_init(&img, -1, 3, nullptr, 28), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Image_init(&img, 5, -3, nullptr, 56), r::kInvalidArgument);
    // Negative sizes are refused before the old block is touched, so the image remains usable, in
    // contrast to the failures further down.
    EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0);
    EXPECT_EQ(zul_plix_Image_init(nullptr, 5, 3, nullptr, 28), r::kInvalidArgument);
    // A null pitch array is refused after the old block went (other total).
    EXPECT_EQ(zul_plix_Image_initWithPitch(&img, 6, 3, nullptr, 28), r::kInvalidArgument);
    EXPECT_EQ(img.plane0, nullptr);
    EXPECT_EQ(arena.bytesInUse(), 0u);

    // Totals beyond 32 bits are an allocation failure, never the zero-size
    // block with planes laid out in it.
    struct Big {
        int32_t w, h, format;
    };
    const Big bigs[] = {{65536, 65536, 56}, {46341, 46341, 56}, {40000, 40000, 28}, {30000, 30000, 57},
                        {0x7FFFFFFF, 1, 15}};
    // The sizes sit around different limits. 46341 * 46341 = 2147488281 is just over the signed
    // 32-bit maximum but would fit unsigned, while 65536 * 65536 is exactly 2^32 and would wrap to
    // 0. A wrapped 0 would look like an empty image and be accepted.
    for (const Big& b : bigs) {
        EXPECT_EQ(zul_plix_Image_init(&img, b.w, b.h, nullptr, b.format), r::kOutOfMemory) << b.w;
        EXPECT_EQ(img.plane0, nullptr);
        EXPECT_EQ(arena.bytesInUse(), 0u);
    }
    // Pitched: a negative or too large plane is refused the same way.
    const intptr_t negative[2] = {0, -8};
    EXPECT_EQ(zul_plix_Image_initWithPitch(&img, 5, 3, negative, 56), r::kOutOfMemory);
    const intptr_t mixed[4] = {0, 0, -10, 100};
    // 4 rows * -10 plus 2 rows * 100 gives 160, a plausible positive sum, so each plane has to be
    // checked by itself and not only the total.
    EXPECT_EQ(zul_plix_Image_initWithPitch(&img, 5, 4, mixed, 28), r::kOutOfMemory);
    const intptr_t huge[2] = {0, 0x7FFFFFFF};
    EXPECT_EQ(zul_plix_Image_initWithPitch(&img, 5, 3, huge, 56), r::kOutOfMemory);
    EXPECT_EQ(img.plane0, nullptr);
    EXPECT_EQ(arena.bytesInUse(), 0u);
    EXPECT_TRUE(arena.allReturned());
}

// With caller planes the image only refers to the memory: it allocates nothing, sets external to 1
// and drops a block it owned before. For two or three planes the argument is an array of
// addresses, for a one-plane format it is the pixel address itself.
TEST(ImageInit, CallerPlanes) {
    TestArena arena(1 << 16);
    uint8_t buf[64];
    Image img;
    zul_plix_construct_Image(&img, arena.heap());
    ASSERT_EQ(zul_plix_Image_init(&img, 5, 3, nullptr, 28), 0);  // an owned block first
    uint8_t* two[2] = {buf, buf + 20};
    ASSERT_EQ(zul_plix_Image_init(&img, 5, 3, two, 28), 0);  // same total: the block still goes
    EXPECT_EQ(img.external, 1u);
    EXPECT_EQ(img.plane0, buf);
    EXPECT_EQ(img.plane1, buf + 20);
    EXPECT_EQ(img.pitch0, 5);
    EXPECT_EQ(img.pitch1, 5);
    EXPECT_EQ(arena.bytesInUse(), 0u);
    uint8_t* three[3] = {buf, buf + 30, buf + 40};
    ASSERT_EQ(zul_plix_Image_init(&img, 6, 2, three, 25), 0);
    EXPECT_EQ(img.plane2, buf + 40);
    EXPECT_EQ(img.pitch1, 3);
    EXPECT_EQ(img.pitch2, 3);
    ASSERT_EQ(zul_plix_Image_init(&img, 4, 2, buf + 1, 15), 0);  // one-plane: the address itself
    EXPECT_EQ(img.plane0, buf + 1);
    EXPECT_EQ(img.pitch0, 8);
    // Plane 1 is left over from the three-plane init and has no meaning for format 15. Code must
    // go by the format's plane count and not by a non-null pointer.
    EXPECT_EQ(img.plane1, buf + 30);  // a one-plane init leaves the other planes alone
    // The pitched form takes an array even for one plane: the address as an integer, then the
    // pitch.
    const intptr_t pitched[2] = {reinterpret_cast<intptr_t>(buf), 13};
    ASSERT_EQ(zul_plix_Image_initWithPitch(&img, 4, 2, pitched, 56), 0);
    EXPECT_EQ(img.external, 1u);
    EXPECT_EQ(img.pitch0, 13);
    // From external back to owned: the caller's planes are forgotten.
    ASSERT_EQ(zul_plix_Image_init(&img, 4, 2, nullptr, 56), 0);
    EXPECT_EQ(img.external, 0u);
    // The image must have a block of its own now; writing on into buf would alter memory that
    // belongs to the caller.
    EXPECT_NE(img.plane0, buf);
    EXPECT_EQ(img.pitch0, 4);
    zul_plix_Image_init(&img, 0, 0, nullptr, 255);
    EXPECT_TRUE(arena.allReturned());
}

// These initialisers do not check that the format fits the layout they implement. The caller
// chooses the right one, as the first call shows by accepting a two-plane format.
TEST(ImageInit, PerLayoutInitialisersUseTheirOwnPlaneCount) {
    TestArena arena(1 << 14);
    Image img;
    zul_plix_construct_Image(&img, arena.heap());
    ASSERT_EQ(zul_plix_Image_initPacked(&img, 5, 3, nullptr, 0, 28), 0);
    // The total of format 28 at 5 x 1 is 5 + 6 * 2 / 2 = 11, so the one-plane pitch covers the
    // bytes of a whole row including chroma.
    EXPECT_EQ(img.pitch0, 11);  // the one-plane pitch: the total at height 1
    ASSERT_EQ(zul_plix_Image_initSemiplanar(&img, 4, 4, nullptr, 0, 26), 0);
    EXPECT_EQ(img.plane1, img.plane0 + 16);
    const intptr_t p[6] = {0, 0, 0, 4, 2, 2};
    ASSERT_EQ(zul_plix_Image_initPlanar(&img, 4, 4, const_cast<intptr_t*>(p), 1, 25), 0);
    EXPECT_EQ(img.plane2, img.plane0 + 16 + 4);
    zul_plix_Image_init(&img, 0, 0, nullptr, 255);
    EXPECT_TRUE(arena.allReturned());
}

// Ties an empty image to the arena of the test. It has no release code of its own, so a test that
// lets it own a block must initialise it back to 0 x 0 before asking whether the arena got
// everything back.
struct Frame {
    Image img;
    explicit Frame(TestArena& arena) { zul_plix_construct_Image(&img, arena.heap()); }
};

// Positions are rounded down to whole chroma groups where planes are subsampled. In format 15, x =
// 3 gives byte 4, the group starting at column 2; in format 26, (3, 3) gives luma 3 * 11 + 3 but
// chroma 13 + 2, row 1 and the pair at byte 2. Odd corners therefore do not shift luma and chroma
// alike.
TEST(ImageSubImage, PlaneAddressesByFormat) {
    TestArena arena(1 << 16);
    struct Case {
        int32_t format, x, y;
        int32_t off0, off1, off2;  // offsets into the source planes, -1 not checked
    };
    // Source 8 x 6 with pitches 11, 13, 7 (given with the planes).
    const Case cases[] = {
        {15, 3, 2, 2 * 11 + 4, -1, -1}, {17, 4, 1, 11 + 8, -1, -1},     {24, 3, 2, 2 * 11 + 3, 2 * 13 + 2, -1},
        {27, 2, 1, 11 + 2, 13 + 2, -1}, {25, 3, 3, 3 * 11 + 3, 13 + 1, 7 + 1}, {26, 3, 3, 3 * 11 + 3, 13 + 2, -1},
        {28, 5, 2, 2 * 11 + 5, 13 + 4, -1}, {56, 3, 2, 2 * 11 + 3, -1, -1}, {57, 1, 1, 11 + 4, -1, -1},
    };
    static uint8_t p0[256], p1[256], p2[256];
    for (const Case& c : cases) {
        Frame src(arena), dst(arena);
        const intptr_t a0 = reinterpret_cast<intptr_t>(p0), a1 = reinterpret_cast<intptr_t>(p1),
                       a2 = reinterpret_cast<intptr_t>(p2);
        // The plane count decides where the pitches begin in the array, at index 1, 2 or 3, so
        // passing the array of another count would read an address as a pitch.
        const int32_t n = zul_plix::imagePlaneCount(c.format);
        const intptr_t arr3[6] = {a0, a1, a2, 11, 13, 7};
        const intptr_t arr2[4] = {a0, a1, 11, 13};
        const intptr_t arr1[2] = {a0, 11};
        ASSERT_EQ(zul_plix_Image_initWithPitch(&src.img, 8, 6, n == 3 ? arr3 : n == 2 ? arr2 : arr1, c.format), 0);
        ASSERT_EQ(zul_plix_Image_init(&dst.img, 4, 4, nullptr, 56), 0);  // an owned block to be dropped
        ASSERT_EQ(zul_plix_Image_initSubImage(&dst.img, &src.img, c.x, c.y, 3, 2), 0) << c.format;
        EXPECT_EQ(dst.img.external, 1u);
        EXPECT_EQ(dst.img.width, 3);
        EXPECT_EQ(dst.img.height, 2);
        EXPECT_EQ(dst.img.format, c.format);
        EXPECT_EQ(dst.img.plane0, p0 + c.off0) << c.format;
        // The view keeps the source's pitch, since its rows are still that far apart although only
        // 3 pixels wide.
        EXPECT_EQ(dst.img.pitch0, 11);
        if (c.off1 >= 0) {
            EXPECT_EQ(dst.img.plane1, p1 + c.off1) << c.format;
            EXPECT_EQ(dst.img.pitch1, 13);
        }
        if (c.off2 >= 0) {
            EXPECT_EQ(dst.img.plane2, p2 + c.off2) << c.format;
            EXPECT_EQ(dst.img.pitch2, 7);
        }
    }
    // Nothing here releases dst explicitly, so this holds only if making the view freed the
    // 16-byte image dst owned before.
    EXPECT_TRUE(arena.allReturned());
}

TEST(ImageSubImage, Refusals) {
    TestArena arena(1 << 16);
    Frame src(arena), dst(arena);
    ASSERT_EQ(zul_plix_Image_init(&src.img, 8, 6, nullptr, 28), 0);
    struct Case {
        int32_t x, y, w, h;
    };
    const Case bad[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {7, 0, 2, 2},  {0, 5, 2, 2},        {0, 0, 0, 2},
                        {0, 0, 2, 0},  {0, 0, 9, 1},  {0, 0, 1, 7},  {0x7FFFFFFF, 0, 1, 1}, {0, 0x7FFFFFFF, 1, 1},
                        {1, 0, 0x7FFFFFFF, 1}};
    // The rectangles with 0x7FFFFFFF would overflow if the check computed x + w in 32 bits: 1 +
    // 0x7FFFFFFF turns negative and would pass as inside the image.
    for (const Case& c : bad) {
        EXPECT_EQ(zul_plix_Image_initSubImage(&dst.img, &src.img, c.x, c.y, c.w, c.h), r::kInvalidArgument)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    EXPECT_EQ(zul_plix_Image_initSubImage(&dst.img, &src.img, 0, 0, 8, 6), 0);  // the whole image
    EXPECT_EQ(zul_plix_Image_initSubImage(nullptr, &src.img, 0, 0, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Image_initSubImage(&dst.img, nullptr, 0, 0, 1, 1), r::kInvalidArgument);
    // A view of an owned image onto itself would point into its freed block.
    EXPECT_EQ(zul_plix_Image_initSubImage(&src.img, &src.img, 0, 0, 2, 2), r::kInvalidArgument);
    // An external image may be narrowed in place.
    EXPECT_EQ(zul_plix_Image_initSubImage(&dst.img, &dst.img, 2, 2, 2, 2), 0);
    // The new corner counts from the view being narrowed: row 2 at pitch 8 plus column 2 is byte
    // 18. The view still points into the block of src, so src has to outlive it.
    EXPECT_EQ(dst.img.plane0, src.img.plane0 + 2 * 8 + 2);

    // This copy shares its plane addresses with src and must not be released, or the block would
    // be freed twice. Each case below spoils one field and starts again from a good copy.
    Image missing = src.img;
    missing.plane1 = nullptr;
    EXPECT_EQ(zul_plix_Image_initSubImage(&dst.img, &missing, 0, 0, 1, 1), r::kInvalidArgument);
    missing = src.img;
    missing.pitch0 = 0;
    EXPECT_EQ(zul_plix_Image_initSubImage(&dst.img, &missing, 0, 0, 1, 1), r::kInvalidArgument);
    uint8_t buf[64];
    Frame other(arena);
    ASSERT_EQ(zul_plix_Image_init(&other.img, 4, 4, buf, 23), 0);
    // Format 23 gets a pitch of 0 from init, and a zero pitch is refused as kInvalidArgument
    // above. Setting one by hand lets the call get as far as the missing rule for the format.
    other.img.pitch0 = 8;
    EXPECT_EQ(zul_plix_Image_initSubImage(&dst.img, &other.img, 0, 0, 1, 1), r::kUnsupported);
    ASSERT_EQ(zul_plix_Image_init(&other.img, 4, 4, buf, 36), 0);
    // Bayer images have a size and a pitch but no rule for addressing a part, so the answer is
    // kUnsupported although every field is valid.
    EXPECT_EQ(zul_plix_Image_initSubImage(&dst.img, &other.img, 0, 0, 1, 1), r::kUnsupported);
    zul_plix_Image_init(&src.img, 0, 0, nullptr, 255);
    EXPECT_TRUE(arena.allReturned());
}

// A destination is adapted only when its size differs and it owns its memory. With equal sizes a
// different format is an error, and an external destination is never resized.
TEST(ImageCopy, WholeImage) {
    TestArena arena(1 << 16);
    Frame src(arena), dst(arena);
    ASSERT_EQ(zul_plix_Image_init(&src.img, 5, 3, nullptr, 28), 0);
    // Values start at 1, so a byte that was not copied is unlikely to match by being zero.
    for (int i = 0; i < 27; ++i) src.img.plane0[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(zul_plix_Image_copy(&src.img, &src.img), r::kInvalidArgument);

    // Owned destination of another size: re-initialised, then copied.
    ASSERT_EQ(zul_plix_Image_copy(&dst.img, &src.img), 0);
    EXPECT_EQ(dst.img.width, 5);
    EXPECT_EQ(dst.img.format, 28);
    EXPECT_EQ(dst.img.external, 0u);
    // 15 luma bytes and 2 chroma rows of 6 bytes at pitch 5 (the last one is
    // the block's byte 25); byte 26 lies in no row.
    for (int i = 0; i < 26; ++i) EXPECT_EQ(dst.img.plane0[i], i + 1) << i;

    // Same size, different format: refused, nothing changes.
    Frame y8(arena);
    ASSERT_EQ(zul_plix_Image_init(&y8.img, 5, 3, nullptr, 56), 0);
    zul_plix_ImageUint8_clear(&y8.img, 9);
    EXPECT_EQ(zul_plix_Image_copy(&y8.img, &src.img), r::kInvalidArgument);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(y8.img.plane0[i], 9);
    EXPECT_EQ(y8.img.format, 56);

    // External destination of another size: refused.
    uint8_t buf[64] = {};
    Frame ext(arena);
    ASSERT_EQ(zul_plix_Image_init(&ext.img, 4, 4, buf, 56), 0);
    // Resizing would mean swapping the caller's memory for a block of its own, after which the
    // caller would wait in vain for pixels in buf.
    EXPECT_EQ(zul_plix_Image_copy(&ext.img, &src.img), r::kInvalidArgument);
    EXPECT_EQ(ext.img.width, 4);
    // External destination of the same size: copied in place.
    Frame src8(arena);
    ASSERT_EQ(zul_plix_Image_init(&src8.img, 4, 4, nullptr, 56), 0);
    zul_plix_ImageUint8_clear(&src8.img, 7);
    ASSERT_EQ(zul_plix_Image_copy(&ext.img, &src8.img), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[i], 7);
    // The 4 x 4 image covers bytes 0 to 15; the next one must still hold its initial 0.
    EXPECT_EQ(buf[16], 0);

    // Arena exhausted while resizing the destination.
    Frame small(arena);
    arena.failAt(1);
    EXPECT_EQ(zul_plix_Image_copy(&small.img, &src.img), r::kOutOfMemory);
    arena.failAt(0);
    // ext is left out because its planes are the caller's buf and it holds no block.
    for (Frame* f : {&src, &dst, &y8, &src8, &small}) zul_plix_Image_init(&f->img, 0, 0, nullptr, 255);
    EXPECT_TRUE(arena.allReturned());
}

// One descriptor serves all formats: the plane count of the format decides which of its addresses
// are used, and pitches are derived from the width. For width 5 the chroma pitch is 2 in format 25
// but 5 in format 28.
TEST(ImageDescriptors, InitImageByPlaneCount) {
    TestArena arena(1 << 14);
    uint8_t buf[128];
    Image img;
    zul_plix_construct_Image(&img, arena.heap());
    kivane_ImageData d{5, 3, buf, buf + 15, buf + 20};
    ASSERT_EQ(zul_plix_IF_initImage(&img, &d, 25), 0);
    EXPECT_EQ(img.external, 1u);
    EXPECT_EQ(img.plane0, buf);
    EXPECT_EQ(img.plane1, buf + 15);
    EXPECT_EQ(img.plane2, buf + 20);
    EXPECT_EQ(img.pitch1, 2);
    ASSERT_EQ(zul_plix_IF_initImage(&img, &d, 28), 0);
    EXPECT_EQ(img.plane1, buf + 15);
    EXPECT_EQ(img.pitch1, 5);
    ASSERT_EQ(zul_plix_IF_initImage(&img, &d, 20), 0);
    EXPECT_EQ(img.plane0, buf);
    EXPECT_EQ(img.pitch0, 11);
    // A null single plane makes the image allocate; null planes of a
    // two-plane format are taken as they are.
    d.plane0 = nullptr;
    ASSERT_EQ(zul_plix_IF_initImage(&img, &d, 56), 0);
    EXPECT_EQ(img.external, 0u);
    EXPECT_NE(img.plane0, nullptr);
    EXPECT_EQ(arena.bytesInUse(), blockBytes(15));
    ASSERT_EQ(zul_plix_IF_initImage(&img, &d, 26), 0);
    EXPECT_EQ(img.external, 1u);
    // The image counts as external with null planes, so success here does not mean there are
    // pixels to write. The block owned for format 56 is released on the way.
    EXPECT_EQ(img.plane0, nullptr);
    EXPECT_EQ(arena.bytesInUse(), 0u);
    d.width = -5;
    EXPECT_EQ(zul_plix_IF_initImage(&img, &d, 26), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_IF_initImage(&img, nullptr, 26), r::kInvalidArgument);
    EXPECT_TRUE(arena.allReturned());
}

// The extended descriptor brings its own pitches and treats a null plane 0 as a request for an
// owned block even with two planes, where the plain descriptor above stores the null.
TEST(ImageDescriptors, InitImageExAndBack) {
    TestArena arena(1 << 14);
    uint8_t buf[256];
    Image img;
    zul_plix_construct_Image(&img, arena.heap());
    kivane_ImageDataEx e{6, 4, buf, buf + 64, buf + 128, 16, 8, 9};
    ASSERT_EQ(zul_plix_IF_initImageEx(&img, &e, 25), 0);
    EXPECT_EQ(img.plane2, buf + 128);
    EXPECT_EQ(img.pitch0, 16);
    EXPECT_EQ(img.pitch1, 8);
    EXPECT_EQ(img.pitch2, 9);
    ASSERT_EQ(zul_plix_IF_initImageEx(&img, &e, 27), 0);
    EXPECT_EQ(img.pitch1, 8);
    EXPECT_EQ(img.pitch2, 9);  // untouched by a two-plane init
    e.plane0 = nullptr;  // owned block of rows x pitch per plane
    ASSERT_EQ(zul_plix_IF_initImageEx(&img, &e, 26), 0);
    EXPECT_EQ(img.external, 0u);
    // The addresses the descriptor still holds for the other planes are ignored: plane 1 follows 4
    // rows of 16 bytes in the new block, for 64 + 16 = 80 bytes in all.
    EXPECT_EQ(img.plane1, img.plane0 + 4 * 16);
    EXPECT_EQ(arena.bytesInUse(), blockBytes(4 * 16 + 2 * 8));
    EXPECT_EQ(zul_plix_IF_initImageEx(&img, nullptr, 26), r::kInvalidArgument);

    // An address that no plane uses marks the output fields, so a plane the conversion leaves
    // alone can be told from one it sets, which null could not show as clearly.
    uint8_t* const mark = buf + 255;
    kivane_ImageData back{-1, -1, mark, mark, mark};
    ASSERT_EQ(zul_plix_IF_initImageData(&back, &img), 0);
    EXPECT_EQ(back.width, 6);
    EXPECT_EQ(back.height, 4);
    // The descriptor receives addresses into the image's block and no copy of the pixels, so they
    // are valid only until the image is released below.
    EXPECT_EQ(back.plane0, img.plane0);
    EXPECT_EQ(back.plane1, img.plane1);
    // Format 26 has two planes, so the third field keeps what the caller put there; callers must
    // not read it without looking at the format.
    EXPECT_EQ(back.plane2, mark);
    zul_plix_Image_init(&img, 0, 0, nullptr, 255);

    uint8_t* three[3] = {buf, buf + 10, buf + 20};
    ASSERT_EQ(zul_plix_Image_init(&img, 4, 2, three, 25), 0);
    back = {0, 0, mark, mark, mark};
    zul_plix_IF_initImageData(&back, &img);
    EXPECT_EQ(back.plane1, buf + 10);
    EXPECT_EQ(back.plane2, buf + 20);
    ASSERT_EQ(zul_plix_Image_init(&img, 3, 2, buf + 5, 56), 0);
    back = {0, 0, mark, mark, mark};
    zul_plix_IF_initImageData(&back, &img);  // format 56: width, height and plane0 only
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.plane0, buf + 5);
    EXPECT_EQ(back.plane1, mark);
    EXPECT_EQ(back.plane2, mark);
    EXPECT_TRUE(arena.allReturned());
}

}  // namespace
