/*
 * Checks the image scaler through its C entry points by scaling small images with predictable
 * contents and comparing the resulting bytes. Frame and Rgb own the pixel memory behind an image,
 * and Scaler owns an arena plus an initialised scaler record. A typical test fills a source, runs
 * expand or calls a kernel directly, and compares the destination with a closed-form model, with
 * hand-worked values or with the source itself. Scales, offsets and sample positions are fixed
 * point with 15 fraction bits, so 32768 is 1.0 and a scale of 16384 halves the image. Draw
 * rectangles are left, top, right, bottom with exclusive ends, in coordinates before rotation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/result.h"
#include "image/image.h"
#include "image/scaler.h"
#include "support/test_arena.h"

// The checker's instance of the scaler (same records for now).
extern "C" {
// These prototypes are written out by hand, and C linkage carries no parameter types, so the
// linker will not notice if one drifts from its definition.
int32_t zul_plix_ck_quendra_construct_ImageSizeExpander(zul_plix::ImageSizeExpander* scaler, void* env);
int32_t zul_plix_ck_quendra_ImageSizeExpander_init(zul_plix::ImageSizeExpander* scaler, int32_t format,
                                                   int32_t method, int32_t alignMode);
int32_t zul_plix_ck_quendra_ImageSizeExpander_expand(zul_plix::ImageSizeExpander* scaler, zul_plix::Image* dst,
                                                     const zul_plix::Image* src, const int32_t* rect, int32_t scale,
                                                     int64_t offsetX, int64_t offsetY, uint32_t mode);
}

namespace {

using zul_plix::Image;
using zul_plix::ImageSizeExpander;
namespace r = zul_plix_result;
using Bytes = std::vector<uint8_t>;

// The x * y term keeps one row from being a shifted copy of another, so a sample taken from the
// wrong place tends to show. For example pattern(1, 0, 0) is 58 and pattern(1, 1, 0) is 98.
uint8_t pattern(int32_t x, int32_t y, int32_t salt) {
    return static_cast<uint8_t>((x * 53 + y * 29 + x * y * 11 + salt * 71 + 5) & 255);
}

// An image over test-owned planes of exactly the size the image model gives
// them (so that a write past a plane's end is caught by the sanitizer), with
// the pitches of an unpitched image.
struct Frame {
    Frame(int32_t w, int32_t h, int32_t fmt, int32_t pad = 0) {
        zul_plix_construct_Image(&img, nullptr);
        // The pad is added to each of the three vectors, so a plane the format lacks still holds
        // pad bytes.
        for (int p = 0; p < 3; ++p) planes[p].assign(static_cast<size_t>(planeBytes(w, h, fmt, p) + pad), 0);
        // The pointers are taken after the assigns because assign may move a vector's storage.
        uint8_t* ptrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        // A one-plane format takes the plane pointer itself, the others take the array of
        // pointers.
        void* arg = zul_plix::imagePlaneCount(fmt) == 1 ? static_cast<void*>(ptrs[0]) : static_cast<void*>(ptrs);
        // A constructor cannot use ASSERT_EQ, which needs a function returning void, so a failed
        // init is recorded and the test runs on.
        EXPECT_EQ(zul_plix_Image_init(&img, w, h, arg, fmt), r::kOk);
    }
    // Sizes a plane by the format's layout: one plane holds the total, two planes are Y and UV,
    // and any other count is treated as Y, U and V. A plane that a one- or two-plane format lacks
    // gets 0.
    static int64_t planeBytes(int32_t w, int32_t h, int32_t fmt, int p) {
        using Q = zul_plix::ImageQuantity;
        int32_t n = zul_plix::imagePlaneCount(fmt);
        if (n == 1) return p == 0 ? zul_plix::imageSize64(w, h, fmt, Q::kTotalBytes) : 0;
        if (p == 0) return zul_plix::imageSize64(w, h, fmt, Q::kYBytes);
        if (n == 2) return p == 1 ? zul_plix::imageSize64(w, h, fmt, Q::kUVBytes) : 0;
        return zul_plix::imageSize64(w, h, fmt, p == 1 ? Q::kUBytes : Q::kVBytes);
    }
    // Treats each plane as a grid 7 bytes wide whatever the image width, so byte 8 is point (1,
    // 1). Adding p to the salt makes the planes differ, which exposes a mix-up between them. Pad
    // bytes are filled too.
    void fill(int32_t salt) {
        for (int p = 0; p < 3; ++p)
            for (size_t i = 0; i < planes[p].size(); ++i)
                planes[p][i] = pattern(static_cast<int32_t>(i % 7), static_cast<int32_t>(i / 7), salt + p);
    }
    // Joins the planes without marking their borders and includes the pad, so compare only frames
    // of equal size, format and pad.
    Bytes all() const {
        Bytes v;
        for (const Bytes& p : planes) v.insert(v.end(), p.begin(), p.end());
        return v;
    }
    // The image points into these vectors, so a Frame must not be copied, nor its vectors resized,
    // while the image is in use.
    Bytes planes[3];
    Image img{};
};

// Uses EXPECT_EQ for the same reason as Frame, so it suits formats whose init succeeds; a test of
// a failing init has to drive the record itself.
struct Scaler {
    explicit Scaler(int32_t fmt, int32_t method, int32_t srcW, int32_t srcH) : arena(4096) {
        EXPECT_EQ(zul_plix_construct_ImageSizeExpander(&s, arena.env()), r::kOk);
        EXPECT_EQ(zul_plix_ImageSizeExpander_init(&s, fmt, method, 0), r::kOk);
        // init is not given the source size, so it is set on the record. It bounds the columns and
        // rows that are read and may be smaller than the image: one test below limits a source 4
        // wide to 2 columns.
        s.srcWidth = srcW;
        s.srcHeight = srcH;
    }
    // ox and oy move the result within the destination, so an ox of 1 << 15 shifts it one pixel to
    // the right.
    int32_t expand(Frame& dst, const Frame& src, const int32_t* rect, int32_t scale, int64_t ox = 0, int64_t oy = 0) {
        return zul_plix_ImageSizeExpander_expand(&s, &dst.img, &src.img, rect, scale, ox, oy, 1);
    }
    // Declared before s so that it is destroyed after the record that was constructed with its
    // environment.
    TestArena arena;
    ImageSizeExpander s{};
};

// The formats below 24 keep all samples in one interleaved plane and the rest have a separate luma
// plane; the lumaAt helpers below rely on that split. Formats 17, 18, 21 and 22 are absent because
// expand refuses them.
const int32_t kYuvFormats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28};

// Method 0 is nearest and method 1 bilinear. Bilinear must also be exact here, because at scale
// 1.0 each position has a zero fraction and one tap carries the whole weight. Chroma is compared
// along with luma.
TEST(ImageScaler, IdentityCopiesEveryKernelExactly) {
    for (int32_t fmt : kYuvFormats) {
        for (int32_t method : {0, 1}) {
            Frame src(8, 6, fmt), dst(8, 6, fmt);
            src.fill(fmt);
            Scaler sc(fmt, method, 8, 6);
            const int32_t rect[4] = {0, 0, 8, 6};
            ASSERT_EQ(sc.expand(dst, src, rect, 32768), r::kOk) << fmt;
            EXPECT_EQ(dst.all(), src.all()) << "format " << fmt << " method " << method;
        }
    }
}

// Closed-form model of the 4:2:0 semi-planar bilinear kernel: sample k of a
// row sits at start + k x step, without the incremental walk.
struct Model420 {
    // The case loop fills this struct by position, so the field order matters. sw and sh are the
    // source plane's size, with sw also its row stride; srcWidth limits the columns read; w2 and
    // h2 are the extents used to place the start position.
    int32_t dw, dh, sw, sh, srcWidth, w2, h2, scale;
    uint32_t rot;
    int64_t ox, oy;
    // Maps a destination position to the source position under the same pixel centre, that is pos
    // * extent / d plus half of (extent / d - 1), truncated toward zero. Shrinking 8 to 4 at
    // position 0 gives 4 * 32768 / 8 = 16384, halfway between columns 0 and 1. d must not be 0.
    static int64_t centred(int64_t pos, int64_t extent, int64_t d) {
        return (2 * extent * pos + (extent - d) * 32768) / (2 * d);
    }
    // Writes into y and uv, which the caller passes in with the destination's starting contents.
    // The rectangle is taken as given, without clipping.
    void run(const Bytes& sy, const Bytes& suv, Bytes& y, Bytes& uv, const int32_t* rect) const {
        // The source distance between neighbouring destination pixels. Scale 16384 gives 65536, or
        // 2.0. The division truncates, so scale 21846 gives 49150 rather than 49152.
        const int64_t step = (int64_t{1} << 30) / scale;
        const bool odd = (rot & 1u) != 0;
        // An axis whose scaled extent is a destination pixel or more off the
        // destination's is placed by the scale (ratio 32768 / scale).
        auto fits = [this](int64_t extent, int64_t d) {
            // Measures the misfit in 1/32768 of a destination pixel. For the thumbnail case the
            // columns give 21846 * 8 - 4 * 32768 = 43696, too far off, while the rows give 21846 *
            // 6 - 131072 = 4, which fits.
            const int64_t over = scale * extent - d * 32768;
            return over > -32768 && over < 32768;
        };
        // Under a quarter turn, the frame's columns run along the destination's height, so the two
        // sides swap as divisors.
        const int64_t cx = odd ? dh : dw, cy = odd ? dw : dh;
        const bool colsFit = fits(w2, cx), rowsFit = fits(h2, cy);
        // The start is narrowed to 32 bits, the width of the position calcSrcXBeg returns. In the
        // thumbnail case the offset -21848 and the scale 21846 give 40962, a little over column
        // 1.25.
        int64_t s = static_cast<int32_t>(colsFit ? centred(int64_t{rect[0]} * 32768 - ox, w2, cx)
                                                 : centred(int64_t{rect[0]} * 32768 - ox, 32768, scale));
        // Only the start is held at 0, and later samples step on from the held value. Enlarging 4
        // to 8 starts at -8192, so the row reads 0, 0.5, 1.0 and so on.
        if (s < 0) s = 0;
        const int64_t last = srcWidth - 1, lastU = last >> 1, c0 = s >> 15;
        // The row length is rounded up to an even count, so a 5-wide rectangle yields 6 samples
        // and the last lies one column beyond it.
        const int64_t L = (rect[2] - rect[0] + 1) & ~1;
        // Drops writes outside the plane, which the extra sample of an odd width can cause. On a 5
        // x 3 image the sixth sample of row 0 lands on the first pixel of row 1 and is overwritten
        // when row 1 is drawn; that of row 2 has offset 15 and is dropped.
        auto put = [](Bytes& b, int64_t off, int64_t v) {
            if (off >= 0 && off < static_cast<int64_t>(b.size())) b[off] = static_cast<uint8_t>(v);
        };
        for (int64_t yy = rect[1]; yy < rect[3]; ++yy) {
            // Adding 1.0 makes row the lower tap and row - 1 the upper one, and keeps a start
            // slightly above the image non-negative. A start of -8192 becomes 24576, which is row
            // 0, and both taps then read row 0.
            int64_t t = static_cast<int32_t>(rowsFit ? centred(yy * 32768 - oy, h2, cy)
                                                     : centred(yy * 32768 - oy, 32768, scale)) + 32768;
            if (t < 0) t = 0;
            const int64_t row = t >> 15, f = t & 32767;
            const int64_t up = std::min<int64_t>(row < 1 ? 0 : row - 1, sh - 1), lo = std::min<int64_t>(row, sh - 1);
            // Chroma rows are the halved luma rows, blended with the same fraction f.
            const int64_t cu = up >> 1, cl = lo >> 1;
            for (int64_t k = 0; k < L; ++k) {
                // adv counts whole columns since the start, and p is the left tap's share, from
                // 32768 at a zero fraction down to 1.
                const int64_t pos = s + k * step, adv = (pos >> 15) - c0, p = 32768 - (pos & 32767);
                // Each product is shifted down on its own and loses its low bits, so the last
                // weight is taken as the remainder. The four therefore add up to exactly 4194304
                // and a flat area keeps its value.
                const int64_t tl = (p * (32768 - f)) >> 8, tr = ((32768 - p) * (32768 - f)) >> 8, bl = (f * p) >> 8,
                              br = 4194304 - tl - tr - bl;
                // Adding half of 4194304 rounds half up. When shrinking two to one each weight is
                // 1048576: taps summing to 1 give 3145728 and so 0, taps summing to 2 give 4194304
                // and so 1.
                auto blend = [&](int64_t a, int64_t b, int64_t c, int64_t d) {
                    return (tl * a + tr * b + bl * c + br * d + 2097152) >> 22;
                };
                const int64_t x = rect[0] + k;
                // Rotation 1 turns the frame counterclockwise, 2 by half a turn and 3 clockwise.
                // With a 6 x 4 frame and rotation 1, point (0, 0) goes to column 0, row 5, and (5,
                // 0) to column 0, row 0.
                int64_t col = x, drow = yy;
                if (rot == 1) col = yy, drow = dh - 1 - x;
                if (rot == 2) col = dw - 1 - x, drow = dh - 1 - yy;
                if (rot == 3) col = dw - 1 - yy, drow = x;
                const int64_t li = std::min(c0 + adv, last), ri = std::min(c0 + 1 + adv, last);
                put(y, drow * dw + col,
                    blend(sy[up * sw + li], sy[up * sw + ri], sy[lo * sw + li], sy[lo * sw + ri]));
                // One chroma pair covers two luma columns, so the second half of the samples adds
                // luma only.
                if (k >= L / 2) continue;
                // Chroma advances by the same whole columns as luma, but its two taps differ only
                // when the start column is odd: c0 = 0 gives pairs 0 and 0, c0 = 1 gives pairs 0
                // and 1. For a source 5 wide the last pair is 2, whose second byte has index 5 in
                // a row of stride 5, one past that row.
                const int64_t lu = std::min((c0 >> 1) + adv, lastU), ru = std::min(((c0 + 1) >> 1) + adv, lastU);
                // Two neighbouring luma rows can map to one chroma row, as rows 0 and 1 do without
                // rotation. The later one overwrites the earlier, so the order of the yy loop is
                // part of the result.
                int64_t unit = (rect[0] >> 1) + k, crow = yy >> 1;
                if (rot == 1) unit = yy >> 1, crow = ((dh - 1 - rect[0]) >> 1) - k;
                if (rot == 2) unit = ((dw - 1 - rect[0]) >> 1) - k, crow = (dh - 1 - yy) >> 1;
                if (rot == 3) unit = (dw - 1 - yy) >> 1, crow = (rect[0] >> 1) + k;
                for (int c = 0; c < 2; ++c)
                    put(uv, crow * dw + 2 * unit + c,
                        blend(suv[cu * sw + 2 * lu + c], suv[cu * sw + 2 * ru + c], suv[cl * sw + 2 * lu + c],
                              suv[cl * sw + 2 * ru + c]));
            }
        }
    }
};

// One input for both the kernel and the model; what is printed when the two disagree.
struct ModelCase {
    const char* what;
    int32_t sw, sh, dw, dh;
    int32_t scale;
    int64_t ox, oy;
    uint32_t rot;
    int32_t rect[4];
    int32_t w2, h2;  // 0: the source size
};

// Calls the kernel directly rather than through expand, so that each case can pass its own extents
// and the rectangle arrives as written.
TEST(ImageScaler, Yuv420SemiplanarBilinearMatchesItsClosedForm) {
    const ModelCase cases[] = {
        {"identity", 8, 6, 8, 6, 32768, 0, 0, 0, {0, 0, 8, 6}, 0, 0},
        {"two to one", 8, 8, 4, 4, 16384, 0, 0, 0, {0, 0, 4, 4}, 0, 0},
        {"enlarge", 4, 4, 8, 8, 65536, 0, 0, 0, {0, 0, 8, 8}, 0, 0},
        {"crop like a thumbnail", 8, 6, 4, 4, 21846, -21848, -2, 0, {0, 0, 4, 4}, 0, 0},
        {"rows cut", 6, 8, 4, 4, 21846, -2, -21848, 0, {0, 0, 4, 4}, 0, 0},
        {"rows cut, rotation 1", 8, 6, 4, 4, 21846, -2, -21848, 1, {0, 0, 4, 4}, 0, 0},
        {"odd sizes", 5, 3, 5, 3, 32768, 0, 0, 0, {0, 0, 5, 3}, 0, 0},
        {"odd rectangle", 9, 7, 7, 5, 25486, 0, 0, 0, {1, 1, 6, 5}, 0, 0},
        {"extent override", 8, 6, 4, 4, 21846, -21848, -2, 0, {0, 0, 4, 4}, 6, 6},
        {"rotation 1", 6, 4, 4, 6, 32768, 0, 0, 1, {0, 0, 6, 4}, 0, 0},
        {"rotation 2", 6, 4, 6, 4, 32768, 0, 0, 2, {0, 0, 6, 4}, 0, 0},
        {"rotation 3", 6, 4, 4, 6, 32768, 0, 0, 3, {0, 0, 6, 4}, 0, 0},
        {"rotation 1 halved", 8, 12, 6, 4, 16384, 0, 0, 1, {0, 0, 4, 6}, 0, 0},
        {"rotation 3 odd", 5, 7, 7, 5, 32768, 0, 0, 3, {0, 0, 5, 7}, 0, 0},
        {"rotation 2 odd", 5, 3, 5, 3, 32768, 0, 0, 2, {1, 0, 5, 3}, 0, 0},
    };
    for (const ModelCase& c : cases) {
        Frame src(c.sw, c.sh, 28, 1), dst(c.dw, c.dh, 28);
        src.fill(3);
        const int32_t w2 = c.w2 > 0 ? c.w2 : c.sw, h2 = c.h2 > 0 ? c.h2 : c.sh;
        // Copied before the kernel runs, so model and kernel start from the same zeroed planes and
        // a stray write inside a plane shows as a difference.
        Bytes y = dst.planes[0], uv = dst.planes[1];
        Model420{c.dw, c.dh, c.sw, c.sh, c.sw, w2, h2, c.scale, c.rot, c.ox, c.oy}.run(src.planes[0], src.planes[1],
                                                                                       y, uv, c.rect);
        // The kernel takes a scale for each axis while the model has one, so the same value is
        // passed twice.
        ASSERT_EQ(zul_plix_ImageSizeExpander_expandYuv420Semiplanar_Bilinear(
                      &dst.img, &src.img, c.rect, c.scale, c.scale, c.sw, c.sh, w2, h2, c.rot, 0, nullptr, c.ox, c.oy, 1),
                  r::kOk)
            << c.what;
        EXPECT_EQ(dst.planes[0], y) << c.what;
        EXPECT_EQ(dst.planes[1], uv) << c.what;
    }
}

TEST(ImageScaler, HandCheckedBilinearValues) {
    // Two to one: the rounded (half up) mean of each 2 x 2 block.
    Frame src(4, 2, 28, 1), dst(2, 1, 28);
    const uint8_t luma[8] = {0, 1, 1, 1, 0, 0, 0, 0};
    std::copy(luma, luma + 8, src.planes[0].begin());
    const int32_t half[4] = {0, 0, 2, 1};
    Scaler sc(28, 1, 4, 2);
    ASSERT_EQ(sc.expand(dst, src, half, 16384), r::kOk);
    EXPECT_EQ(dst.planes[0], (Bytes{0, 1}));  // 1/4 -> 0, 2/4 -> 1 (half up)

    // Enlarging a one-row source: the start column is held at 0 and the last
    // samples keep reading the last column.
    Frame row(4, 1, 28, 1), wide(8, 2, 28);
    const uint8_t ramp[4] = {0, 40, 80, 120};
    std::copy(ramp, ramp + 4, row.planes[0].begin());
    const int32_t all[4] = {0, 0, 8, 2};
    // The source height is 1, so both output rows can read nothing but row 0 and must come out
    // equal.
    Scaler up(28, 1, 4, 1);
    ASSERT_EQ(up.expand(wide, row, all, 65536), r::kOk);
    // The positions run 0, 0.5, 1.0 up to 3.5. The last one would blend columns 3 and 4, but 4 is
    // held at 3, which gives 120 again.
    const Bytes want{0, 20, 40, 60, 80, 100, 120, 120};
    EXPECT_EQ(Bytes(wide.planes[0].begin(), wide.planes[0].begin() + 8), want);
    EXPECT_EQ(Bytes(wide.planes[0].begin() + 8, wide.planes[0].end()), want);
}

TEST(ImageScaler, RotationsMoveEveryLumaSampleOfAnIdentityCopy) {
    // Frame point (x, y) of a 6 x 4 source lands at the rotation's place.
    for (int32_t fmt : {28, 25, 24, 20}) {
        for (int32_t method : {0, 1}) {
            for (uint32_t rot = 0; rot < 4; ++rot) {
                const bool odd = (rot & 1u) != 0;
                // The interleaved bilinear kernel divides by the destination's
                // own width and height whatever the rotation: no identity
                // under a quarter turn.
                if (fmt == 20 && method == 1 && odd) continue;
                // The destination's sides swap under a quarter turn, while the rectangle below
                // stays 6 x 4 because it is in frame coordinates.
                const int32_t dw = odd ? 4 : 6, dh = odd ? 6 : 4;
                Frame src(6, 4, fmt, 1), dst(dw, dh, fmt);
                src.fill(9);
                Scaler sc(fmt, method, 6, 4);
                // Set after init and before expand, which takes no rotation argument and reads it
                // from the record.
                sc.s.rotation = rot;
                const int32_t rect[4] = {0, 0, 6, 4};
                ASSERT_EQ(sc.expand(dst, src, rect, 32768), r::kOk);
                int32_t y0 = 0, y1 = 0;
                const bool inter = fmt == 20;
                if (inter) y0 = 1, y1 = 3;
                // In the interleaved format two pixels share a group of 4 bytes, with luma at
                // bytes 1 and 3. Pixel x = 3 is therefore byte 1 * 4 + 3 = 7 of its row.
                auto lumaAt = [&](const Frame& f, int32_t x, int32_t y) {
                    return inter ? f.planes[0][y * f.img.pitch0 + (x / 2) * 4 + ((x & 1) ? y1 : y0)]
                                 : f.planes[0][y * f.img.pitch0 + x];
                };
                for (int32_t y = 0; y < 4; ++y)
                    for (int32_t x = 0; x < 6; ++x) {
                        int32_t col = x, row = y;
                        if (rot == 1) col = y, row = dh - 1 - x;
                        if (rot == 2) col = dw - 1 - x, row = dh - 1 - y;
                        if (rot == 3) col = dw - 1 - y, row = x;
                        ASSERT_EQ(lumaAt(dst, col, row), lumaAt(src, x, y))
                            << "format " << fmt << " method " << method << " rotation " << rot << " at " << x << "," << y;
                    }
            }
        }
    }
}

TEST(ImageScaler, TwoToOneInEveryFamily) {
    // Bilinear: the rounded mean of each 2 x 2 luma block; nearest: its
    // top-left sample.
    for (int32_t fmt : kYuvFormats) {
        for (int32_t method : {0, 1}) {
            Frame src(8, 4, fmt, 1), dst(4, 2, fmt);
            src.fill(5);
            Scaler sc(fmt, method, 8, 4);
            const int32_t rect[4] = {0, 0, 4, 2};
            ASSERT_EQ(sc.expand(dst, src, rect, 16384), r::kOk);
            // Luma sits at bytes 0 and 2 of a 4-byte group in formats 15 and 16, and at bytes 1
            // and 3 in formats 19 and 20.
            int32_t yi[2] = {0, 2};
            if (fmt == 19 || fmt == 20) yi[0] = 1, yi[1] = 3;
            const bool inter = fmt < 24;
            auto lumaAt = [&](const Frame& f, int32_t x, int32_t y) -> int32_t {
                return inter ? f.planes[0][y * f.img.pitch0 + (x / 2) * 4 + yi[x & 1]] : f.planes[0][y * f.img.pitch0 + x];
            };
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 0; x < 4; ++x) {
                    int32_t a = lumaAt(src, 2 * x, 2 * y), b = lumaAt(src, 2 * x + 1, 2 * y),
                            c = lumaAt(src, 2 * x, 2 * y + 1), d = lumaAt(src, 2 * x + 1, 2 * y + 1);
                    // Adding 2 before the shift rounds half up, as the kernels do: a block summing
                    // to 5 gives 1 and one summing to 6 gives 2.
                    int32_t want = method == 1 ? (a + b + c + d + 2) >> 2 : a;
                    ASSERT_EQ(lumaAt(dst, x, y), want) << "format " << fmt << " method " << method;
                }
        }
    }
}

TEST(ImageScaler, ExpandClipsToTheFrameAndTheScaledSource) {
    // A 4 x 4 source placed at (2, 1) in an 8 x 8 destination: only the
    // covered pixels change, whatever rectangle is asked for.
    Frame src(4, 4, 28), dst(8, 8, 28);
    src.fill(1);
    // Frame starts zeroed, so a marker value is needed to tell untouched luma from written luma.
    for (auto& b : dst.planes[0]) b = 0xAB;
    Scaler sc(28, 0, 4, 4);
    const int32_t huge[4] = {-10, -10, 100, 100};
    ASSERT_EQ(sc.expand(dst, src, huge, 32768, 2 << 15, 1 << 15), r::kOk);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            // The offset of (2, 1) moves the 4 x 4 source to columns 2 to 5 and rows 1 to 4. Even
            // the negative corner of the request must not shift which source pixel lands where.
            bool inside = x >= 2 && x < 6 && y >= 1 && y < 5;
            EXPECT_EQ(dst.planes[0][y * 8 + x], inside ? src.planes[0][(y - 1) * 4 + (x - 2)] : 0xAB) << x << "," << y;
        }
}

TEST(ImageScaler, NearestPositionsStayInsideTheSource) {
    // An offset a fraction of a pixel to the right puts the first position
    // before column 0 and row 0, and enlarging walks past the last column:
    // both are held at the source's edge.
    Frame src(4, 2, 28), dst(6, 3, 28);
    src.fill(2);
    Scaler sc(28, 0, 2, 2);  // columns limited to the first two
    const int32_t rect[4] = {0, 0, 6, 3};
    ASSERT_EQ(sc.expand(dst, src, rect, 49152, 16384, 16384), r::kOk);  // 1.5x, offset half a pixel
    // Columns and rows: floor((v - 0.5) / 1.5), held to 0..1.
    const int32_t cols[6] = {0, 0, 1, 1, 1, 1};
    const int32_t rows[3] = {0, 0, 1};
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(dst.planes[0][y * 6 + x], src.planes[0][rows[y] * 4 + cols[x]]) << x << "," << y;
}

// The cases move the right and bottom edges and leave left and top alone. Mode 1 asks for two
// columns and mode 2 for two rows, and a quarter turn swaps them. Clipping comes last, against the
// frame size seen before rotation: mode 1 with rotation 3 wants rows 5 to 7 but stops at 6, the
// destination's width. A start outside the frame, as in {7, 9, 7, 9}, ends with right below left.
TEST(ImageScaler, AdjustDrawRectWidensToTheModesMinimum) {
    Frame dst(6, 4, 28);
    struct Case {
        int32_t mode;
        uint32_t rot;
        int32_t in[4];
        int32_t out[4];
    };
    const Case cases[] = {
        {0, 0, {2, 1, 2, 1}, {2, 1, 3, 2}},  {0, 0, {1, 1, 4, 3}, {1, 1, 4, 3}}, {1, 0, {2, 1, 3, 2}, {2, 1, 4, 2}},
        {3, 2, {5, 3, 5, 3}, {5, 3, 6, 4}},  {2, 0, {2, 1, 3, 2}, {2, 1, 3, 3}}, {4, 0, {2, 3, 3, 4}, {2, 3, 3, 4}},
        {1, 1, {2, 1, 3, 2}, {2, 1, 3, 3}},  {2, 1, {2, 1, 3, 2}, {2, 1, 4, 2}}, {1, 3, {3, 5, 3, 6}, {3, 5, 4, 6}},
        {5, 0, {2, 1, 2, 1}, {2, 1, 3, 2}},  {0, 0, {7, 9, 7, 9}, {7, 9, 6, 4}}, {2, 3, {2, 1, 3, 2}, {2, 1, 4, 2}},
    };
    for (const Case& c : cases) {
        // The call changes the rectangle in place, so it works on a copy of the case's input.
        int32_t rect[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        EXPECT_EQ(zul_plix_ImageSizeExpander_adjustDrawRect(rect, &dst.img, c.rot, c.mode), r::kOk);
        EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(c.out, c.out + 4))
            << "mode " << c.mode << " rotation " << c.rot;
    }
}

TEST(ImageScaler, StartPositions) {
    int32_t out = 7;
    // Centre-aligned, from the extent ratio; the row adds 1.0.
    EXPECT_EQ(zul_plix_ImageSizeExpander_calcSrcXBeg(&out, 0, 0, 8, 6, 4, 3, 0), r::kOk);
    // 4 * 32768 / 8: column 0 of an 8 to 4 shrink sits at source position 0.5.
    EXPECT_EQ(out, 16384);
    // The third argument is a destination position, here row 1. Shrinking 6 to 3 puts it at 2.5,
    // or 81920, before the added 1.0.
    EXPECT_EQ(zul_plix_ImageSizeExpander_calcSrcYBeg(&out, 0, 1 << 15, 8, 6, 4, 3, 0), r::kOk);
    EXPECT_EQ(out, 5 * 16384 + 32768);
    // Enlarging: the column start is held at 0; under a quarter turn the
    // other destination side is the divisor.
    EXPECT_EQ(zul_plix_ImageSizeExpander_calcSrcXBeg(&out, 0, 0, 4, 4, 8, 8, 0), r::kOk);
    EXPECT_EQ(out, 0);
    // Dividing by the height 4 gives 0.5. Dividing by the width 16 would give a negative start
    // held at 0, so the result tells the two apart.
    EXPECT_EQ(zul_plix_ImageSizeExpander_calcSrcXBeg(&out, 0, 0, 8, 8, 16, 4, 1), r::kOk);
    EXPECT_EQ(out, 16384);
    // Reset to a marker so that the last check can show that the refused calls wrote nothing to
    // out.
    out = 7;
    EXPECT_EQ(zul_plix_ImageSizeExpander_calcSrcXBeg(&out, 0, 0, 8, 8, 4, 4, 4), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_ImageSizeExpander_calcSrcYBeg(&out, 0, 0, 8, 8, 4, 4, 9), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_ImageSizeExpander_calcSrcYBeg(&out, 0, 0, 8, 8, 4, 0, 0), r::kInvalidArgument);
    EXPECT_EQ(out, 7);
}

TEST(ImageScaler, ErrorCodesLeaveTheDestinationUntouched) {
    Frame src(8, 8, 28), dst(4, 4, 28);
    src.fill(4);
    for (auto& b : dst.planes[0]) b = 0x5A;
    // Taken once here and compared after the last refused call, so the calls on dst in between
    // must not change it.
    const Bytes before = dst.all();
    const int32_t rect[4] = {0, 0, 4, 4};
    TestArena arena(4096);
    ImageSizeExpander s{};
    ASSERT_EQ(zul_plix_construct_ImageSizeExpander(&s, arena.env()), r::kOk);
    EXPECT_EQ(s.format, 255);
    EXPECT_EQ(s.expandFunc, nullptr);
    // No kernel yet.
    EXPECT_EQ(zul_plix_ImageSizeExpander_expand(&s, &dst.img, &src.img, rect, 16384, 0, 0, 1), r::kUnsupported);
    // A refused init still records the format but leaves no kernel, so the record cannot expand
    // until a later init succeeds.
    for (int32_t fmt : {0, 23, 36, 56, 255, -1}) {
        EXPECT_EQ(zul_plix_ImageSizeExpander_init(&s, fmt, 1, 0), r::kUnsupported) << fmt;
        EXPECT_EQ(s.expandFunc, nullptr);
        EXPECT_EQ(s.format, fmt);
    }
    s.srcWidth = 8;
    s.srcHeight = 8;
    ASSERT_EQ(zul_plix_ImageSizeExpander_init(&s, 28, 1, 0), r::kOk);
    for (int32_t scale : {0, -1, INT32_MIN})
        EXPECT_EQ(zul_plix_ImageSizeExpander_expand(&s, &dst.img, &src.img, rect, scale, 0, 0, 1), r::kInvalidArgument);
    // expand2 takes a scale for each axis, and a zero in the vertical one alone is enough to be
    // refused.
    EXPECT_EQ(zul_plix_ImageSizeExpander_expand2(&s, &dst.img, &src.img, rect, 16384, 0, 0, 0, 1), r::kInvalidArgument);
    // Works on a copy so that dst.img keeps its width for the calls that follow.
    Image empty = dst.img;
    empty.width = 0;
    EXPECT_EQ(zul_plix_ImageSizeExpander_expand(&s, &empty, &src.img, rect, 16384, 0, 0, 1), r::kInvalidArgument);
    s.rotation = 4;
    EXPECT_EQ(zul_plix_ImageSizeExpander_expand(&s, &dst.img, &src.img, rect, 16384, 0, 0, 1), r::kInvalidArgument);
    // Put back in range so that the refusals below come from the format and not from the rotation.
    s.rotation = 0;
    // Interleaved orders without byte positions are accepted by init and
    // refused when expanding.
    Frame isrc(8, 8, 15), idst(4, 4, 15);
    for (auto& b : idst.planes[0]) b = 0x5A;
    const Bytes ibefore = idst.all();
    for (int32_t fmt : {17, 18, 21, 22}) {
        for (int32_t method : {0, 1}) {
            // The frames are allocated as format 15 and only relabelled, so their planes and the
            // snapshot above serve all four formats.
            isrc.img.format = fmt;
            idst.img.format = fmt;
            ASSERT_EQ(zul_plix_ImageSizeExpander_init(&s, fmt, method, 0), r::kOk);
            EXPECT_EQ(zul_plix_ImageSizeExpander_expand(&s, &idst.img, &isrc.img, rect, 16384, 0, 0, 1), r::kUnsupported);
        }
    }
    EXPECT_EQ(idst.all(), ibefore);
    // Kernels called directly with a rotation above 3: bilinear refuses,
    // nearest writes nothing.
    EXPECT_EQ(zul_plix_ImageSizeExpander_expandYuv420Semiplanar_Bilinear(&dst.img, &src.img, rect, 16384, 16384, 8, 8,
                                                                         8, 8, 4, 0, nullptr, 0, 0, 1),
              r::kInvalidArgument);
    EXPECT_EQ(zul_plix_ImageSizeExpander_expandYuv420Semiplanar(&dst.img, &src.img, rect, 16384, 16384, 8, 8, 8, 8, 4,
                                                                0, nullptr, 0, 0, 1),
              r::kOk);
    EXPECT_EQ(zul_plix_ImageSizeExpander_expandYuv420Planar_Bilinear(&dst.img, &src.img, rect, 0, 16384, 8, 8, 8, 8, 0,
                                                                     0, nullptr, 0, 0, 1),
              r::kInvalidArgument);
    EXPECT_EQ(dst.all(), before);
    // Must come after the last use of s and while its arena still exists.
    EXPECT_EQ(zul_plix_destruct_ImageSizeExpander(&s), r::kOk);
}

// 8-8-8 images: three bytes per pixel in plane 0, pitch given.
struct Rgb {
    // Rows are packed without padding. bpp may also be 2, for the 5-6-5 output of the dither
    // kernels; the format passed to init is 1 either way, so the pitch is what reflects the pixel
    // size.
    Rgb(int32_t w, int32_t h, int32_t bpp) : bytes(static_cast<size_t>(w * h * bpp)) {
        zul_plix_construct_Image(&img, nullptr);
        intptr_t pp[2] = {reinterpret_cast<intptr_t>(bytes.data()), w * bpp};
        EXPECT_EQ(zul_plix_Image_initWithPitch(&img, w, h, pp, 1), r::kOk);
    }
    Bytes bytes;
    Image img{};
};

using Kernel888 = int32_t (*)(Image*, const Image*, const int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t, uint32_t, int32_t, uint32_t*, int64_t, int64_t, uint32_t);

TEST(ImageScaler, Uint888IdentityRotationsAndTruncation) {
    Rgb src(5, 3, 3);
    for (size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = pattern(static_cast<int32_t>(i), 1, 2);
    // Both kernels must copy exactly at scale 1.0, the nearest one and the bilinear one.
    for (Kernel888 k : {zul_plix_ImageSizeExpander_expandUint888, zul_plix_ImageSizeExpander_expandUint888_Bilinear}) {
        for (uint32_t rot = 0; rot < 4; ++rot) {
            const bool odd = (rot & 1u) != 0;
            const int32_t dw = odd ? 3 : 5, dh = odd ? 5 : 3;
            Rgb dst(dw, dh, 3);
            const int32_t rect[4] = {0, 0, 5, 3};
            ASSERT_EQ(k(&dst.img, &src.img, rect, 32768, 32768, 5, 3, 5, 3, rot, 0, nullptr, 0, 0, 1), r::kOk);
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 5; ++x) {
                    int32_t col = x, row = y;
                    if (rot == 1) col = y, row = dh - 1 - x;
                    if (rot == 2) col = dw - 1 - x, row = dh - 1 - y;
                    if (rot == 3) col = dw - 1 - y, row = x;
                    for (int ch = 0; ch < 3; ++ch)
                        ASSERT_EQ(dst.bytes[(row * dw + col) * 3 + ch], src.bytes[(y * 5 + x) * 3 + ch]) << rot;
                }
        }
    }
    // Four taps of 1 at phase 3 and row fraction 5: the plain bilinear
    // kernel truncates its short weight sum to 0, the YUV kernels give 1.
    Rgb ones(2, 2, 3), out(2, 2, 3);
    for (auto& b : ones.bytes) b = 1;
    const int32_t one[4] = {0, 0, 1, 1};
    // The offsets leave the left tap a share of 3 and give a row fraction of 5. Shifted down one
    // by one as in Model420, the four products are 383, 4193280, 0 and 639, which add up to
    // 4194302. That is two short of 4194304, so truncation turns a flat 1 into 0.
    ASSERT_EQ(zul_plix_ImageSizeExpander_expandUint888_Bilinear(&out.img, &ones.img, one, 32768, 32768, 2, 2, 2, 2, 0, 0,
                                                               nullptr, -32765, -5, 1),
              r::kOk);
    EXPECT_EQ(Bytes(out.bytes.begin(), out.bytes.begin() + 3), (Bytes{0, 0, 0}));
    Frame yOnes(2, 2, 28), yOut(2, 2, 28);
    for (auto& b : yOnes.planes[0]) b = 1;
    // Same position, but here the last weight is the remainder, 641, so the sum is exact and the
    // value 1 survives.
    ASSERT_EQ(zul_plix_ImageSizeExpander_expandYuv420Semiplanar_Bilinear(&yOut.img, &yOnes.img, one, 32768, 32768, 2, 2,
                                                                         2, 2, 0, 0, nullptr, -32765, -5, 1),
              r::kOk);
    EXPECT_EQ(yOut.planes[0][0], 1);
}

TEST(ImageScaler, DitherTo565) {
    uint32_t state = 0xFF000000u;
    // A linear congruential step, with the unsigned product wrapping at 32 bits. It repeats the
    // kernels' generator so that the tests can predict the state they leave behind.
    auto next = [](uint32_t s) { return s * 69069u + 1u; };
    Rgb px(1, 1, 3), out(1, 1, 2);
    // Each channel is the lowest value of level 1 in its 5- or 6-bit field, and the largest noise
    // just stays inside it: 8 + 7 = 15 is still level 1. Packed, that is 1 << 11, 1 << 5 and 1, or
    // 0x0821.
    px.bytes[0] = 8, px.bytes[1] = 4, px.bytes[2] = 8;
    const int32_t one[4] = {0, 0, 1, 1};
    // Amplitude 256, top byte 255: +7 levels on bytes 0 and 2, +3 on byte 1.
    ASSERT_EQ(zul_plix_ImageSizeExpander_expandUint888WithDither(&out.img, &px.img, one, 32768, 32768, 1, 1, 1, 1, 0, 256,
                                                                 &state, 0, 0, 1),
              r::kOk);
    EXPECT_EQ(out.bytes, (Bytes{0x21, 0x08}));  // (15,7,15) -> 0x0821, low byte first
    EXPECT_EQ(state, next(0xFF000000u));
    // Bilinear: the noise is added to the weighted sum before truncation.
    state = 0xFF000000u;
    ASSERT_EQ(zul_plix_ImageSizeExpander_expandUint888_BilinearWithDither(&out.img, &px.img, one, 32768, 32768, 1, 1,
                                                                          1, 1, 0, 256, &state, 0, 0, 1),
              r::kOk);
    EXPECT_EQ(out.bytes, (Bytes{0x21, 0x08}));
    // White stays white under positive noise.
    px.bytes[0] = px.bytes[1] = px.bytes[2] = 255;
    // The earlier call advanced the state, so it is set again to get the same positive noise. The
    // sum 255 + 7 = 262 must be held at 255, since keeping its low byte would leave 6.
    state = 0xFF000000u;
    ASSERT_EQ(zul_plix_ImageSizeExpander_expandUint888WithDither(&out.img, &px.img, one, 32768, 32768, 1, 1, 1, 1, 0, 256,
                                                                 &state, 0, 0, 1),
              r::kOk);
    EXPECT_EQ(out.bytes, (Bytes{0xFF, 0xFF}));
    // Amplitude 0: the plain 5-6-5 truncation of an identity copy; the state
    // still advances once per pixel.
    Rgb src(3, 2, 3), dst(3, 2, 2);
    for (size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = pattern(static_cast<int32_t>(i), 3, 0);
    const int32_t all[4] = {0, 0, 3, 2};
    for (Kernel888 k : {zul_plix_ImageSizeExpander_expandUint888WithDither,
                        zul_plix_ImageSizeExpander_expandUint888_BilinearWithDither}) {
        state = 12345u;
        ASSERT_EQ(k(&dst.img, &src.img, all, 32768, 32768, 3, 2, 3, 2, 0, 0, &state, 0, 0, 1), r::kOk);
        uint32_t want = 12345u;
        // The rectangle covers 3 x 2 pixels, so six steps are expected.
        for (int i = 0; i < 6; ++i) want = next(want);
        EXPECT_EQ(state, want);
        for (int i = 0; i < 6; ++i) {
            // Keeps the top 5, 6 and 5 bits of the three bytes, with byte 0 in the highest bits;
            // the check below reads the result low byte first.
            uint32_t v = ((src.bytes[3 * i] & 248u) << 8) | ((src.bytes[3 * i + 1] & 252u) << 3) | (src.bytes[3 * i + 2] >> 3);
            EXPECT_EQ(dst.bytes[2 * i] | (dst.bytes[2 * i + 1] << 8), v) << i;
        }
        // An empty rectangle: nothing written, the state written back as read.
        const Bytes before = dst.bytes;
        // Top and bottom are both 1, so no row is covered even though the columns are.
        const int32_t none[4] = {0, 1, 3, 1};
        state = 777u;
        ASSERT_EQ(k(&dst.img, &src.img, none, 32768, 32768, 3, 2, 3, 2, 0, 256, &state, 0, 0, 1), r::kOk);
        EXPECT_EQ(state, 777u);
        EXPECT_EQ(dst.bytes, before);
        // The dither kernels need somewhere to keep their state, so a null pointer is refused.
        EXPECT_EQ(k(&dst.img, &src.img, all, 32768, 32768, 3, 2, 3, 2, 0, 256, nullptr, 0, 0, 1), r::kInvalidArgument);
    }
}

// Runs the same halving through both instances and compares whole frames. The checker's record is
// built separately, with a null environment, and must be given its source size just as Scaler
// does.
TEST(ImageScaler, CheckerInstanceScalesAlike) {
    Frame src(8, 6, 28, 1), mine(4, 3, 28), theirs(4, 3, 28);
    src.fill(6);
    const int32_t rect[4] = {0, 0, 4, 3};
    Scaler sc(28, 1, 8, 6);
    ASSERT_EQ(sc.expand(mine, src, rect, 16384), r::kOk);
    ImageSizeExpander ck{};
    ASSERT_EQ(zul_plix_ck_quendra_construct_ImageSizeExpander(&ck, nullptr), r::kOk);
    ASSERT_EQ(zul_plix_ck_quendra_ImageSizeExpander_init(&ck, 28, 1, 0), r::kOk);
    ck.srcWidth = 8;
    ck.srcHeight = 6;
    ASSERT_EQ(zul_plix_ck_quendra_ImageSizeExpander_expand(&ck, &theirs.img, &src.img, rect, 16384, 0, 0, 1), r::kOk);
    EXPECT_EQ(theirs.all(), mine.all());
    // The two instances must also agree on refusing a scale of 0.
    EXPECT_EQ(zul_plix_ck_quendra_ImageSizeExpander_expand(&ck, &theirs.img, &src.img, rect, 0, 0, 0, 1),
              r::kInvalidArgument);
}

}  // namespace
