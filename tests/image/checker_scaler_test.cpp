// The checker's own scaler: a seven-field record, kernels without source
// extents or dither, and bilinear samples aligned top-left. Compiled as the
// checker's instance.
#define ZUL_PLIX_CHECKER_INSTANCE 1

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/result.h"
#include "image/image.h"
#include "image/scaler.h"

static_assert(ZUL_PLIX_IS_CHECKER == 1, "this file tests the checker's instance");

namespace {

namespace ck = zul_plix_ck_quendra;
namespace r = zul_plix_result;

struct SevenFields {
    int32_t format;
    int32_t alignMode;
    void* expandFunc;
    int32_t srcWidth;
    int32_t srcHeight;
    uint32_t rotation;
    void* env;
};
static_assert(sizeof(ck::ImageSizeExpander) == sizeof(SevenFields), "seven fields");
static_assert(offsetof(ck::ImageSizeExpander, env) == offsetof(SevenFields, env), "env last");

// A YVU 4:2:0 semi-planar (or packed YUYV) frame over buffers of the test.
struct Frame {
    Frame(int32_t w, int32_t h, int32_t format) : luma(static_cast<size_t>(w) * h * 2 + 2), chroma(luma.size()) {
        zul_plix_ck_quendra_construct_Image(&img, nullptr);
        if (format == 15) {
            EXPECT_EQ(zul_plix_ck_quendra_Image_init(&img, w, h, luma.data(), 15), 0);
        } else {
            uint8_t* planes[2] = {luma.data(), chroma.data()};
            EXPECT_EQ(zul_plix_ck_quendra_Image_init(&img, w, h, planes, format), 0);
        }
    }
    uint8_t& y(int32_t x, int32_t row) {
        const int32_t at = img.format == 15 ? 4 * (x >> 1) + 2 * (x & 1) : x;
        return luma[static_cast<size_t>(row) * img.pitch0 + at];
    }
    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma;
    ck::Image img;
};

TEST(CheckerScaler, ConstructionSetsTheSevenFields) {
    ck::ImageSizeExpander s;
    std::memset(&s, 0x5A, sizeof s);
    ck::Environment* env = reinterpret_cast<ck::Environment*>(&s);
    ASSERT_EQ(zul_plix_ck_quendra_construct_ImageSizeExpander(&s, env), 0);
    EXPECT_EQ(s.format, 255);
    EXPECT_EQ(s.alignMode, 0);
    EXPECT_EQ(s.expandFunc, nullptr);
    EXPECT_EQ(s.rotation, 0u);
    EXPECT_EQ(s.env, env);
}

// Bilinear samples at the top-left aligned positions (x, y) x 32768 / scale:
// enlarged by 2 across and `down` (1 or 2) along, every sample is the mean of
// the one, two or four source pixels around (x / 2, y / down), rounded half
// up, the last column and row held. (Centred samples would start a rectangle
// at column 2 a quarter of a pixel further left, and take a quarter of the
// next row at every odd row.)
TEST(CheckerScaler, BilinearSamplesAreAlignedTopLeft) {
    for (int32_t format : {28, 15}) {
        for (int32_t down : {1, 2})
        for (int32_t x0 : {0, 2}) {
            Frame src(4, 4, format), dst(8, 4 * down, format);
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 4; ++x) src.y(x, y) = static_cast<uint8_t>(10 + 40 * x + 7 * y + (x * y) % 3);
            ck::ImageSizeExpander s;
            ASSERT_EQ(zul_plix_ck_quendra_construct_ImageSizeExpander(&s, nullptr), 0);
            ASSERT_EQ(zul_plix_ck_quendra_ImageSizeExpander_init(&s, format, 1, 0), 0);
            s.srcWidth = 4;
            s.srcHeight = 4;
            const int32_t rect[4] = {x0, 0, 8, 4 * down};
            ASSERT_EQ(zul_plix_ck_quendra_ImageSizeExpander_expand2(&s, &dst.img, &src.img, rect, 65536, 32768 * down,
                                                                    0, 0, 1),
                      0);
            auto at = [&](int32_t x, int32_t y) { return static_cast<int32_t>(src.y(x < 3 ? x : 3, y < 3 ? y : 3)); };
            for (int32_t y = 0; y < 4 * down; ++y)
                for (int32_t x = x0; x < 8; ++x) {
                    const int32_t cx = x / 2, cy = y / down;
                    const bool midX = (x & 1) != 0, midY = down == 2 && (y & 1) != 0;
                    int32_t want;
                    if (midX && midY) {
                        want = (at(cx, cy) + at(cx + 1, cy) + at(cx, cy + 1) + at(cx + 1, cy + 1) + 2) >> 2;
                    } else if (midX) {
                        want = (at(cx, cy) + at(cx + 1, cy) + 1) >> 1;
                    } else if (midY) {
                        want = (at(cx, cy) + at(cx, cy + 1) + 1) >> 1;
                    } else {
                        want = at(cx, cy);
                    }
                    ASSERT_EQ(dst.y(x, y), want) << format << " down " << down << " at " << x << "," << y;
                }
        }
    }
}

}  // namespace
