// The frame copy spread over the executor: the bytes of the whole-frame copy
// for every layout, at even and odd sizes, on every worker count.
#include "engine/frame_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hdrutil/executor_fixture.h"
#include "image/image.h"
#include "support/test_arena.h"

using namespace zul_plix;

namespace {

// Every byte of the image's planes as the image model sizes them.
std::vector<uint8_t> planeBytes(const Image& img) {
    const int32_t planes = imagePlaneCount(img.format);
    // The row is picked by plane count less one: a one-plane layout takes the total size, a
    // two-plane one Y and UV, a three-plane one Y, U and V. The zeros only pad the rows, since k
    // stops at the plane count.
    const int32_t kinds[3][3] = {{kImageSize_TotalBytes, 0, 0},
                                 {kImageSize_YBytes, kImageSize_UVBytes, 0},
                                 {kImageSize_YBytes, kImageSize_UBytes, kImageSize_VBytes}};
    const uint8_t* ptrs[3] = {img.plane0, img.plane1, img.plane2};
    std::vector<uint8_t> all;
    for (int32_t k = 0; k < planes; ++k) {
        const int32_t n = zul_plix_Image_getSize(img.width, img.height, img.format, kinds[planes - 1][k]);
        all.insert(all.end(), ptrs[k], ptrs[k] + n);
    }
    // The planes are joined in order, so one vector comparison covers them all; the size is not
    // part of the result and has to be checked apart.
    return all;
}

void fillPlanes(Image* img, uint32_t seed) {
    const int32_t planes = imagePlaneCount(img->format);
    const int32_t kinds[3][3] = {{kImageSize_TotalBytes, 0, 0},
                                 {kImageSize_YBytes, kImageSize_UVBytes, 0},
                                 {kImageSize_YBytes, kImageSize_UBytes, kImageSize_VBytes}};
    uint8_t* ptrs[3] = {img->plane0, img->plane1, img->plane2};
    for (int32_t k = 0; k < planes; ++k) {
        const int32_t n = zul_plix_Image_getSize(img->width, img->height, img->format, kinds[planes - 1][k]);
        // Seeds 1 and 2 differ at every byte, because adding 7 before the shift by 2 moves the
        // result by 1 or 2: byte 0 of plane 0 is 7 >> 2 = 1 against 14 >> 2 = 3. The plane index
        // shifts the pattern too, so a copy that swaps U and V shows up: byte 0 with seed 1 is 9
        // in plane 1 and 16 in plane 2.
        for (int32_t i = 0; i < n; ++i) ptrs[k][i] = static_cast<uint8_t>((i * 131u + seed * 7u + k * 29u) >> 2);
    }
}

TEST(FrameCopy, BandsGiveTheBytesOfTheWholeCopy) {
    TestArena arena(16 << 20);
    for (int32_t format : {15, 20, 24, 25, 26, 27, 28, 56})
        for (const auto& size : {std::pair<int32_t, int32_t>{64, 301}, {63, 300}, {40, 7}}) {
            const int32_t w = size.first, h = size.second;
            Image src{}, one{};
            zul_plix_construct_Image(&src, arena.heap());
            zul_plix_construct_Image(&one, arena.heap());
            // A failed init has to end the test here, as fillPlanes writes straight through the
            // plane pointers.
            ASSERT_EQ(zul_plix_Image_init(&src, w, h, nullptr, format), 0);
            ASSERT_EQ(zul_plix_Image_init(&one, w, h, nullptr, format), 0);
            fillPlanes(&src, 1);
            // The reference starts from the same seed 2 bytes as each dst below. A byte that the
            // whole copy leaves alone must then be left alone by the spread copy as well, and a
            // row that a band misses keeps its old value and differs.
            fillPlanes(&one, 2);
            ASSERT_EQ(zul_plix_Image_copy(&one, &src), 0);
            for (int32_t workers : {-1, 0, 1, 3, 6}) {
                TestExecutor ex(workers);
                Image dst{};
                zul_plix_construct_Image(&dst, arena.heap());
                ASSERT_EQ(zul_plix_Image_init(&dst, w, h, nullptr, format), 0);
                fillPlanes(&dst, 2);
                ASSERT_EQ(copyFrameOn(ex.get(), &dst, &src), 0);
                EXPECT_EQ(planeBytes(dst), planeBytes(one))
                    << "format " << format << " " << w << "x" << h << ", " << workers << " workers";
                zul_plix_Image_init(&dst, 0, 0, nullptr, kImageFormat_None);
            }
            zul_plix_Image_init(&src, 0, 0, nullptr, kImageFormat_None);
            zul_plix_Image_init(&one, 0, 0, nullptr, kImageFormat_None);
        }
}

// A destination of another size is made the source's size first, as the
// whole-frame copy does; differing formats are refused by every band alike.
TEST(FrameCopy, OtherSizesAndFormats) {
    TestArena arena(4 << 20);
    TestExecutor ex(3);
    Image src{}, dst{}, other{};
    zul_plix_construct_Image(&src, arena.heap());
    zul_plix_construct_Image(&dst, arena.heap());
    zul_plix_construct_Image(&other, arena.heap());
    ASSERT_EQ(zul_plix_Image_init(&src, 100, 200, nullptr, 28), 0);
    ASSERT_EQ(zul_plix_Image_init(&dst, 10, 10, nullptr, 28), 0);
    // Same size as src, so the format alone can cause the refusal.
    ASSERT_EQ(zul_plix_Image_init(&other, 100, 200, nullptr, 26), 0);
    fillPlanes(&src, 5);
    ASSERT_EQ(copyFrameOn(ex.get(), &dst, &src), 0);
    // The size is checked first because planeBytes measures dst by its own width and height.
    EXPECT_EQ(dst.width, 100);
    EXPECT_EQ(dst.height, 200);
    EXPECT_EQ(planeBytes(dst), planeBytes(src));
    EXPECT_EQ(copyFrameOn(ex.get(), &other, &src), zul_plix_Image_copy(&other, &src));
    // Equal results above would also hold if both copies returned 0, so this rules that out.
    EXPECT_NE(copyFrameOn(ex.get(), &other, &src), 0);
    for (Image* img : {&src, &dst, &other}) zul_plix_Image_init(img, 0, 0, nullptr, kImageFormat_None);
}

}  // namespace
