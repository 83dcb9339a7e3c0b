/*
 * Checks the functions that shrink one chroma channel of a YUV image into an 8-bit image,
 * optionally through a 256-entry table. TestFrame builds a source in a numbered layout with guard
 * bytes, chromaOf reads its samples by a separate statement of that layout, and model averages
 * them block by block. The tests compare the shrunken bytes with hand-worked numbers, with the
 * model, or with a run without an executor. Images are constructed on a TestArena's heap, so a
 * test declares the arena first and it outlives them. Channel 0 is what shrinkU delivers, channel
 * 1 what shrinkV delivers.
 */
#include "hdrutil/shrink_uv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "image/image.h"
#include "support/test_arena.h"

namespace {

// The codes share the sign bit and differ in the low bits, so a test for one code in a combined
// result has to compare the masked value with the whole code, not with zero.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kNoMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

// Owns the plane buffers and an image that points into them. The buffers are sized once in the
// constructor and must not be reallocated afterwards, or the image's addresses would dangle.
class TestFrame {
public:
    static constexpr uint8_t kGuard = 0x5A;

    // spare: extra bytes per row of every plane; chromaSpare: more for the V
    // plane of format 25 (a pitch different from U's).
    TestFrame(zul_plix::Heap2* heap, int32_t width, int32_t height, int32_t format, int32_t spare = 3,
              int32_t vExtra = 0)
        : width_(width), height_(height), format_(format) {
        // Two luma columns share one chroma sample, so an odd size is rounded up to give the last
        // column its own sample: width 29 counts as 30, which is 15 samples.
        const int32_t evenW = width + (width & 1);
        const int32_t evenH = height + (height & 1);
        int32_t planes = 1;
        // The default is one plane with a byte per pixel; it serves format 56, which the tests use
        // as a source without chroma.
        int32_t rowBytes[3] = {width, 0, 0};
        int32_t rows[3] = {height, 0, 0};
        if (format == 15 || format == 16 || format == 19 || format == 20) {
            // Interleaved 4:2:2 puts two lumas and two chromas into four bytes, so 29 pixels take
            // 2 * 30 = 60 bytes.
            rowBytes[0] = 2 * evenW;
        } else if (format == 24 || format == 27) {
            // Semi-planar 4:2:2 has a chroma row for every luma row, and the two channels
            // alternate byte by byte, so a chroma row is evenW bytes long.
            planes = 2;
            rowBytes[1] = evenW;
            rows[1] = height;
        } else if (format == 26 || format == 28) {
            // Semi-planar 4:2:0 halves the chroma rows too: height 21 rounds up to 22 and gives 11
            // rows.
            planes = 2;
            rowBytes[1] = evenW;
            rows[1] = evenH / 2;
        } else if (format == 25) {
            planes = 3;
            rowBytes[1] = rowBytes[2] = evenW / 2;
            rows[1] = rows[2] = evenH / 2;
        } else if (format == 57) {
            rowBytes[0] = 4 * width;
        }
        for (int p = 0; p < planes; ++p) {
            // Only the third plane gets vExtra. With width 18 and the default spare of 3, U has
            // pitch 9 + 3 = 12, and a vExtra of 13 makes V's pitch 25.
            pitch_[p] = rowBytes[p] + spare + (p == 2 ? vExtra : 0);
            rowBytes_[p] = rowBytes[p];
            rows_[p] = rows[p];
            // The whole buffer starts as guard bytes, and the one byte added after the last row
            // catches a write that runs past the plane even when spare is 0.
            buf_[p].assign(static_cast<size_t>(pitch_[p]) * rows[p] + 1, kGuard);
        }
        zul_plix_construct_Image(&image_, heap);
        // The array holds the plane addresses first and then the pitches, so the place of the
        // first pitch depends on the plane count: index 1, 2 or 3.
        intptr_t a[6] = {};
        if (planes == 1) {
            a[0] = reinterpret_cast<intptr_t>(buf_[0].data());
            a[1] = pitch_[0];
        } else if (planes == 2) {
            a[0] = reinterpret_cast<intptr_t>(buf_[0].data());
            a[1] = reinterpret_cast<intptr_t>(buf_[1].data());
            a[2] = pitch_[0];
            a[3] = pitch_[1];
        } else {
            for (int p = 0; p < 3; ++p) {
                a[p] = reinterpret_cast<intptr_t>(buf_[p].data());
                a[3 + p] = pitch_[p];
            }
        }
        // EXPECT is used because a gtest ASSERT returns from the function, which a constructor
        // does not allow.
        EXPECT_EQ(zul_plix_Image_initWithPitch(&image_, width, height, a, format), 0);
        planes_ = planes;
    }
    // A copy would have buffers of its own while its image still pointed into the buffers of the
    // source frame.
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;

    zul_plix::Image* get() { return &image_; }
    // x counts bytes, not pixels, and may run on into the spare bytes up to the pitch, which is
    // how guardsIntact reaches them. Nothing is range-checked.
    uint8_t& byte(int plane, int32_t x, int32_t y) { return buf_[plane][static_cast<size_t>(y) * pitch_[plane] + x]; }
    int32_t rowBytes(int plane) const { return rowBytes_[plane]; }
    int32_t rows(int plane) const { return rows_[plane]; }
    int planes() const { return planes_; }

    // Fills every byte of the rows of every plane with f(plane, byte x, row).
    template <class F>
    void fillBytes(F f) {
        // The value of f is cut to its low eight bits, so 261 is stored as 5. The spare bytes are
        // left alone and keep the guard value.
        for (int p = 0; p < planes_; ++p)
            for (int32_t y = 0; y < rows_[p]; ++y)
                for (int32_t x = 0; x < rowBytes_[p]; ++x) byte(p, x, y) = static_cast<uint8_t>(f(p, x, y));
    }
    // Looks at the bytes between row end and pitch and at the single byte behind the last row, so
    // it shows whether a shrink wrote to its source outside the pixels.
    bool guardsIntact() {
        for (int p = 0; p < planes_; ++p) {
            for (int32_t y = 0; y < rows_[p]; ++y)
                for (int32_t x = rowBytes_[p]; x < pitch_[p]; ++x)
                    if (byte(p, x, y) != kGuard) return false;
            if (buf_[p].back() != kGuard) return false;
        }
        return true;
    }

private:
    int32_t width_, height_, format_;
    int planes_ = 1;
    int32_t pitch_[3] = {};
    int32_t rowBytes_[3] = {};
    int32_t rows_[3] = {};
    std::vector<uint8_t> buf_[3];
    zul_plix::Image image_{};
};

// Independent statement of the chroma layouts: the sample of the channel for
// luma pixel (x, y).
uint32_t chromaOf(TestFrame& f, int32_t format, int32_t channel, int32_t x, int32_t y) {
    // x / 2 picks the pair of luma columns that share a sample. In format 15 pixel 5 belongs to
    // pair 2, so channel 0 is at byte 4 * 2 + 1 = 9 and channel 1 at byte 11; format 16 swaps the
    // two.
    switch (format) {
        case 15: return f.byte(0, 4 * (x / 2) + (channel == 0 ? 1 : 3), y);
        case 16: return f.byte(0, 4 * (x / 2) + (channel == 0 ? 3 : 1), y);
        case 19: return f.byte(0, 4 * (x / 2) + (channel == 0 ? 2 : 0), y);
        case 20: return f.byte(0, 4 * (x / 2) + (channel == 0 ? 0 : 2), y);
        case 24: return f.byte(1, 2 * (x / 2) + channel, y);
        case 27: return f.byte(1, 2 * (x / 2) + 1 - channel, y);
        // The 4:2:0 layouts also halve y, so luma rows 2 and 3 read the same chroma row 1.
        case 26: return f.byte(1, 2 * (x / 2) + channel, y / 2);
        case 28: return f.byte(1, 2 * (x / 2) + 1 - channel, y / 2);
        case 25: return f.byte(1 + channel, x / 2, y / 2);
        // A format without a case reads as 0, so a new layout needs its case here as well as its
        // plane sizes in TestFrame.
        default: return 0;
    }
}

// Mean over the distinct samples covering each block, half up.
std::vector<uint8_t> model(TestFrame& f, int32_t format, int32_t channel, const int32_t r[4], int32_t ratio,
                           int32_t w, int32_t h, const uint8_t* table) {
    const bool is420 = format == 25 || format == 26 || format == 28;
    std::vector<uint8_t> out;
    for (int32_t row = 0; row < h; ++row)
        for (int32_t col = 0; col < w; ++col) {
            const int32_t x = r[0] + ratio * col, y = r[1] + ratio * row;
            // Blocks are clipped at the rectangle's far edges. With x from 2 to 27 and ratio 16
            // the second block starts at 18 and is 9 columns wide. w and h must not exceed the
            // rounded-up block counts, or a block would be empty and n zero in the division below.
            const int32_t bw = std::min(r[2] - x, ratio), bh = std::min(r[3] - y, ratio);
            uint32_t s = 0, n = 0;
            // Stepping by 2 visits a shared sample once instead of once per luma pixel, which
            // matters in clipped blocks: columns 18 to 26 give 5 samples, the last one standing
            // for a single column. Rows step by 2 only where chroma rows are shared.
            for (int32_t yy = y; yy < y + bh; yy += is420 ? 2 : 1)
                for (int32_t xx = x; xx < x + bw; xx += 2) {
                    s += chromaOf(f, format, channel, xx, yy);
                    ++n;
                }
            // Adding n / 2 rounds halves up: a sum of 14 over 4 samples gives (14 + 2) / 4 = 4.
            // The table is applied to the rounded mean, not to the samples.
            const uint32_t v = (s + n / 2) / n;
            out.push_back(table != nullptr ? table[v] : static_cast<uint8_t>(v));
        }
    return out;
}

// These are the layouts that both TestFrame and chromaOf know. Format 23 is left to a test of its
// own, which fills in the image by hand.
const int32_t kFormats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28};

TEST(HdrUtilShrinkUV, ChecksInOrder) {
    TestArena arena(1 << 20);
    // A 16 x 12 source at ratio 2 gives exactly 8 x 6, so dst fits and wide is one column too
    // many.
    TestFrame src(arena.heap(), 16, 12, 26), u8(arena.heap(), 16, 12, 56), empty(arena.heap(), 0, 12, 26);
    TestImage dst(arena.heap(), 8, 6), wide(arena.heap(), 9, 6), none(arena.heap(), 0, 6), d32(arena.heap(), 8, 6, 57);
    // The copies differ from a valid image in one plane pointer, so a refusal can only come from
    // that pointer.
    zul_plix::Image noPlane = *dst.get();
    noPlane.plane0 = nullptr;
    zul_plix::Image noChroma = *src.get();
    noChroma.plane1 = nullptr;
    zul_plix::Image noLuma = *src.get();
    noLuma.plane0 = nullptr;
    // The outside rectangle is 16 columns wide and so still gives 8 columns; only its right edge
    // at 18 is wrong. The small one gives 7 x 5, less than dst. oddY gives only 5 rows for the 6
    // of dst, yet the odd corner is what must be reported.
    const int32_t oddX[4] = {1, 0, 16, 12}, oddY[4] = {0, 3, 16, 12}, outside[4] = {2, 0, 18, 12},
                  small[4] = {2, 2, 16, 12};
    // Some cases break several rules at once to pin the order of the checks: an unknown mode wins
    // over null images, and an unsupported ratio wins over an empty destination. A missing luma
    // plane is refused although only chroma is averaged.
    struct Case {
        const char* what;
        int32_t mode;
        zul_plix::Image* d;
        const zul_plix::Image* s;
        const int32_t* rect;
        int32_t ratio;
        int32_t channel;
        int32_t expected;
    } cases[] = {
        {"unknown mode", 3, nullptr, nullptr, nullptr, 2, 0, kUnsupported},
        {"no dst", 0, nullptr, src.get(), nullptr, 2, 0, kInvalid},
        {"no src", 0, dst.get(), nullptr, nullptr, 2, 0, kInvalid},
        {"ratio 0", 0, dst.get(), src.get(), nullptr, 0, 0, kInvalid},
        {"unknown channel", 0, dst.get(), src.get(), nullptr, 2, 2, kInvalid},
        {"ratio 3", 1, dst.get(), src.get(), nullptr, 3, 0, kUnsupported},
        {"ratio 6, empty dst", 2, none.get(), src.get(), nullptr, 6, 0, kUnsupported},
        {"empty dst", 0, none.get(), src.get(), nullptr, 2, 0, kInvalid},
        {"INT32 dst", 0, d32.get(), src.get(), nullptr, 2, 0, kInvalid},
        {"dst without plane", 0, &noPlane, src.get(), nullptr, 2, 0, kInvalid},
        {"empty src", 0, dst.get(), empty.get(), nullptr, 2, 0, kInvalid},
        {"odd x0", 0, dst.get(), src.get(), oddX, 2, 0, kUnsupported},
        {"odd y0", 0, dst.get(), src.get(), oddY, 2, 1, kUnsupported},
        {"rect outside", 0, dst.get(), src.get(), outside, 2, 0, kInvalid},
        {"dst wider than the rect", 0, dst.get(), src.get(), small, 2, 0, kInvalid},
        {"dst wider than the source", 0, wide.get(), src.get(), nullptr, 2, 0, kInvalid},
        {"UINT8 source", 0, dst.get(), u8.get(), nullptr, 2, 0, kUnsupported},
        {"no chroma plane", 0, dst.get(), &noChroma, nullptr, 2, 0, kInvalid},
        {"no luma plane", 0, dst.get(), &noLuma, nullptr, 2, 0, kInvalid},
        {"valid", 0, dst.get(), src.get(), nullptr, 2, 0, 0},
        {"valid, ratio 1, smaller dst", 2, dst.get(), src.get(), nullptr, 1, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zul_plix_HDRUtil_shrinkUVImpl(c.mode, nullptr, c.d, c.s, c.rect, c.ratio, nullptr, c.channel),
                  c.expected)
            << c.what;
    }
    // The two valid cases did write to dst, so this checks their rows against its padding.
    EXPECT_TRUE(dst.paddingIntact());
}

// A 2 x 2 luma block of a 4:2:0 frame holds a single chroma sample, so the mean is that sample and
// the result must equal the chroma plane byte for byte.
TEST(HdrUtilShrinkUV, Ratio2Of420IsTheChromaPlane) {
    TestArena arena(1 << 16);
    for (int32_t format : {25, 26, 28}) {
        TestFrame f(arena.heap(), 640, 480, format);
        // The pattern depends on the plane, so reading U for V in format 25, or luma for chroma,
        // changes the bytes.
        f.fillBytes([](int p, int x, int y) { return patternByte(x, y, 3 + p); });
        TestImage u(arena.heap(), 320, 240), v(arena.heap(), 320, 240), wide(arena.heap(), 321, 240);
        ASSERT_EQ(zul_plix_HDRUtil_shrinkU(nullptr, u.get(), f.get(), 2), 0);
        ASSERT_EQ(zul_plix_HDRUtil_shrinkV_naive(nullptr, v.get(), f.get(), 2), 0);
        EXPECT_EQ(zul_plix_HDRUtil_shrinkU(nullptr, wide.get(), f.get(), 2), kInvalid);
        // One flag gathers the 320 x 240 comparisons, so a broken layout reports one failure
        // instead of thousands.
        bool same = true;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                same = same && u.at(x, y) == chromaOf(f, format, 0, 2 * x, 2 * y) &&
                       v.at(x, y) == chromaOf(f, format, 1, 2 * x, 2 * y);
            }
        EXPECT_TRUE(same) << format;
        if (format == 25) {
            EXPECT_EQ(u.at(5, 7), f.byte(1, 5, 7));
            EXPECT_EQ(v.at(5, 7), f.byte(2, 5, 7));
        }
    }
}

TEST(HdrUtilShrinkUV, HandCheckedBlocks) {
    TestArena arena(1 << 16);
    // 4:2:2 semi-planar, ratio 2: (a + b + 1) >> 1 of the two rows' pairs.
    for (int32_t format : {24, 27}) {
        TestFrame f(arena.heap(), 4, 2, format);
        // Row 0 is 10, 11, 12, 13 and row 1 is 17, 25, 33, 41. Format 24 takes bytes 0 and 2, so
        // the results are (10 + 17 + 1) >> 1 = 14 and (12 + 33 + 1) >> 1 = 23; both sums are odd,
        // so a missing rounding term would show.
        f.fillBytes([](int p, int x, int y) { return p == 1 ? 10 + x + 7 * y * (x + 1) : 0; });
        TestImage u(arena.heap(), 2, 1);
        ASSERT_EQ(zul_plix_HDRUtil_shrinkU(nullptr, u.get(), f.get(), 2), 0);
        const int first = format == 24 ? 0 : 1;
        for (int c = 0; c < 2; ++c) {
            const int a = f.byte(1, 2 * c + first, 0), b = f.byte(1, 2 * c + first, 1);
            EXPECT_EQ(u.at(c, 0), (a + b + 1) >> 1) << format;
        }
    }
    // Ratio 1 of 4:2:0: each sample fills a 2 x 2 square.
    TestFrame f(arena.heap(), 5, 3, 26);
    // Channel 0 sits at the even bytes: 1, 81, 161 in the first chroma row and 101, 181, 261 in
    // the second, where 261 is stored as 5. With width 5 and height 3 the last sample covers only
    // one pixel.
    f.fillBytes([](int p, int x, int y) { return p == 1 ? 40 * x + 100 * y + 1 : 0; });
    TestImage u(arena.heap(), 5, 3);
    ASSERT_EQ(zul_plix_HDRUtil_shrinkU_neon(nullptr, u.get(), f.get(), 1), 0);
    EXPECT_EQ(u.pixels(), (std::vector<uint8_t>{1, 1, 81, 81, 161, 1, 1, 81, 81, 161, 101, 101, 181, 181, 5}));
    // Width 6, ratio 4, two columns: the last covers luma columns 4-5, one sample per chroma row.
    TestFrame g(arena.heap(), 6, 4, 24);
    // The other channel is set to 255, so a single byte of it in a block would lift the mean
    // visibly.
    g.fillBytes([](int p, int x, int y) { return p == 1 ? (x % 2 == 0 ? 8 * x + y : 255) : 0; });
    TestImage d(arena.heap(), 2, 1);
    ASSERT_EQ(zul_plix_HDRUtil_shrinkU(nullptr, d.get(), g.get(), 4), 0);
    // The sum is 134 over 4 samples, 33.5, and must come out as 34; the first block has 76 over 8,
    // 9.5, and must give 10.
    EXPECT_EQ(d.at(1, 0), (32 + 33 + 34 + 35 + 2) / 4);
    EXPECT_EQ(d.at(0, 0), (0 + 1 + 2 + 3 + 16 + 17 + 18 + 19 + 4) / 8);
    EXPECT_TRUE(f.guardsIntact() && g.guardsIntact() && u.paddingIntact() && d.paddingIntact());
}

TEST(HdrUtilShrinkUV, EveryLayoutRatioAndFormMatchesTheModel) {
    TestArena arena(1 << 16);
    std::vector<uint8_t> table(256);
    // Multiplying by an odd number and the exclusive or both keep the 256 entries distinct, so a
    // lookup at a wrong index cannot give the right byte.
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>((v * 7) ^ 0x3c);
    // The corner is even, as the chroma grid requires, while the right edge at 27 is odd, so the
    // last column of blocks ends on half a pair.
    const int32_t rect[4] = {2, 4, 27, 20};
    for (int32_t format : kFormats) {
        TestFrame f(arena.heap(), 29, 21, format);
        f.fillBytes([](int p, int x, int y) { return patternByte(x, y, 11 + p); });
        for (int32_t ratio : {1, 2, 4, 8, 16}) {
            for (int32_t channel : {0, 1}) {
                for (bool withRect : {false, true}) {
                    const int32_t whole[4] = {0, 0, 29, 21};
                    const int32_t* r = withRect ? rect : whole;
                    // Rounded up so that clipped blocks are included: 29 columns at ratio 16 give
                    // 2.
                    const int32_t w = (r[2] - r[0] + ratio - 1) / ratio, h = (r[3] - r[1] + ratio - 1) / ratio;
                    for (const uint8_t* t : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(table.data())}) {
                        const std::vector<uint8_t> expected = model(f, format, channel, r, ratio, w, h, t);
                        for (int32_t mode : {0, 1, 2}) {
                            TestImage d(arena.heap(), w, h);
                            // A null rectangle has to act like the explicit whole-frame one that
                            // the model is given.
                            ASSERT_EQ(zul_plix_HDRUtil_shrinkUVImpl(mode, nullptr, d.get(), f.get(), withRect ? rect : nullptr,
                                                                    ratio, t, channel),
                                      0);
                            EXPECT_EQ(d.pixels(), expected) << "format " << format << " ratio " << ratio << " channel "
                                                            << channel << " rect " << withRect << " mode " << mode;
                            EXPECT_TRUE(d.paddingIntact());
                        }
                    }
                }
            }
        }
        EXPECT_TRUE(f.guardsIntact());
    }
}

// Both frames hold the same samples and differ only in V's pitch. Stepping through V with U's
// pitch would go wrong from the second row on.
TEST(HdrUtilShrinkUV, PlanarVWithItsOwnPitch) {
    TestArena arena(1 << 16);
    TestFrame a(arena.heap(), 18, 14, 25), b(arena.heap(), 18, 14, 25, 3, 13);
    auto fill = [](int p, int x, int y) { return patternByte(x, y, 21 + p); };
    a.fillBytes(fill);
    b.fillBytes(fill);
    // Guards the test itself: with equal pitches the comparison below would prove nothing.
    ASSERT_NE(zul_plix_HDRUtil_chromaPitch(a.get(), 1), zul_plix_HDRUtil_chromaPitch(b.get(), 1));
    EXPECT_EQ(zul_plix_HDRUtil_chromaPitch(b.get(), 0), b.get()->pitch1);
    EXPECT_EQ(zul_plix_HDRUtil_chromaPitch(b.get(), 1), b.get()->pitch2);
    for (int32_t ratio : {1, 2, 4, 8}) {
        for (int32_t mode : {0, 2}) {
            const int32_t w = (18 + ratio - 1) / ratio, h = (14 + ratio - 1) / ratio;
            TestImage da(arena.heap(), w, h), db(arena.heap(), w, h);
            ASSERT_EQ(zul_plix_HDRUtil_shrinkUVImpl(mode, nullptr, da.get(), a.get(), nullptr, ratio, nullptr, 1), 0);
            ASSERT_EQ(zul_plix_HDRUtil_shrinkUVImpl(mode, nullptr, db.get(), b.get(), nullptr, ratio, nullptr, 1), 0);
            EXPECT_EQ(da.pixels(), db.pixels()) << ratio << " " << mode;
        }
    }
}

TEST(HdrUtilShrinkUV, LayoutHelpers) {
    TestArena arena(1 << 16);
    TestFrame f(arena.heap(), 8, 6, 28), p(arena.heap(), 8, 6, 25), i(arena.heap(), 8, 6, 19);
    // The address is that of the pair, not of the channel's byte. Pixel (5, 3) of format 28 gives
    // byte 4 of chroma row 1, and adding chromaByteOffset(28, 0) = 1 leads to byte 5, where
    // chromaOf finds channel 0.
    EXPECT_EQ(zul_plix_HDRUtil_chromaSampleAddress(f.get(), 5, 3, 0), &f.byte(1, 4, 1));
    EXPECT_EQ(zul_plix_HDRUtil_chromaSampleAddress(p.get(), 5, 3, 1), &p.byte(2, 2, 1));
    EXPECT_EQ(zul_plix_HDRUtil_chromaSampleAddress(i.get(), 5, 3, 1), &i.byte(0, 8, 3));
    EXPECT_EQ(zul_plix_HDRUtil_chromaByteOffset(28, 0), 1);
    EXPECT_EQ(zul_plix_HDRUtil_chromaByteOffset(19, 0), 2);
    EXPECT_EQ(zul_plix_HDRUtil_chromaByteOffset(15, 1), 3);
    EXPECT_EQ(zul_plix_HDRUtil_chromaByteOffset(56, 0), -1);
    EXPECT_EQ(zul_plix_HDRUtil_chromaPitch(i.get(), 0), i.get()->pitch0);
}

// Planar 4:2:2 has no layout in the image model; an image that carries its
// U and V planes is shrunk as one chroma row per luma row, half width.
TEST(HdrUtilShrinkUV, PlanarYuv422) {
    TestArena arena(1 << 16);
    const int32_t w = 10, h = 6;
    std::vector<uint8_t> y(static_cast<size_t>(w) * h, 0), u(static_cast<size_t>(w / 2) * h), v(u.size());
    for (size_t k = 0; k < u.size(); ++k) {
        // U runs from 0 to 87 and V from 200 down to 171, so the two ranges never meet and a
        // swapped plane is noticed.
        u[k] = static_cast<uint8_t>(3 * k);
        v[k] = static_cast<uint8_t>(200 - k);
    }
    zul_plix::Image src{};
    zul_plix_construct_Image(&src, arena.heap());
    src.width = w;
    src.height = h;
    src.format = 23;
    src.external = 1;
    src.plane0 = y.data();
    src.pitch0 = w;
    src.plane1 = u.data();
    src.pitch1 = w / 2;
    src.plane2 = v.data();
    src.pitch2 = w / 2;
    TestImage du(arena.heap(), 5, 3), dv(arena.heap(), 5, 3);
    ASSERT_EQ(zul_plix_HDRUtil_shrinkU(nullptr, du.get(), &src, 2), 0);
    ASSERT_EQ(zul_plix_HDRUtil_shrinkV(nullptr, dv.get(), &src, 2), 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) {
            // A block two luma columns wide holds one sample per row, so only two rows are
            // averaged. For r = 1, c = 2 these are u[12] = 36 and u[17] = 51, giving (36 + 51 + 1)
            // / 2 = 44.
            EXPECT_EQ(du.at(c, r), (u[2 * r * 5 + c] + u[(2 * r + 1) * 5 + c] + 1) / 2);
            EXPECT_EQ(dv.at(c, r), (v[2 * r * 5 + c] + v[(2 * r + 1) * 5 + c] + 1) / 2);
        }
    // Only the plane of the requested channel is needed: without V, shrinkV fails and shrinkU
    // still succeeds.
    src.plane2 = nullptr;
    EXPECT_EQ(zul_plix_HDRUtil_shrinkV(nullptr, dv.get(), &src, 2), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_shrinkU(nullptr, du.get(), &src, 2), 0);
}

TEST(HdrUtilShrinkUV, SameBytesOnTheExecutor) {
    TestArena arena(1 << 16);
    TestFrame f(arena.heap(), 131, 230, 16), g(arena.heap(), 130, 401, 28);
    f.fillBytes([](int p, int x, int y) { return patternByte(x, y, 31 + p); });
    g.fillBytes([](int p, int x, int y) { return patternByte(x, y, 41 + p); });
    const int32_t rect[4] = {2, 0, 130, 400};
    std::vector<uint8_t> table(256);
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(255 - v);
    // The destinations have 230, 115, 200 and 101 rows, at or above the 100 rows from which the
    // work is forked, so the executor really takes part.
    struct Case {
        TestFrame* f;
        const int32_t* rect;
        int32_t ratio, w, h, channel;
        const uint8_t* t;
    } cases[] = {
        {&f, nullptr, 1, 131, 230, 0, nullptr},
        {&f, nullptr, 2, 66, 115, 1, table.data()},
        {&g, rect, 2, 64, 200, 1, nullptr},
        {&g, nullptr, 4, 33, 101, 0, table.data()},
    };
    for (const Case& c : cases) {
        TestImage ref(arena.heap(), c.w, c.h);
        ASSERT_EQ(zul_plix_HDRUtil_shrinkUVImpl(0, nullptr, ref.get(), c.f->get(), c.rect, c.ratio, c.t, c.channel), 0);
        for (int32_t workers : workerCounts()) {
            TestExecutor ex(workers);
            TestImage out(arena.heap(), c.w, c.h);
            ASSERT_EQ(zul_plix_HDRUtil_shrinkUVImpl(2, ex.get(), out.get(), c.f->get(), c.rect, c.ratio, c.t, c.channel), 0);
            EXPECT_EQ(out.pixels(), ref.pixels()) << "ratio " << c.ratio << " workers " << workers;
            EXPECT_TRUE(out.paddingIntact());
        }
    }
    TestExecutor ex(3);
    TestImage out(arena.heap(), 131, 230);
    {
        // The fourth fork fails. The count must stay at 4, so nothing more is forked after the
        // failure, and the executor must be left without pending tasks.
        ForkFailure fail(4, kNoMemory);
        const int32_t r = zul_plix_HDRUtil_shrinkU(ex.get(), out.get(), f.get(), 1);
        EXPECT_EQ(r & kNoMemory, kNoMemory);
        EXPECT_EQ(fail.forks(), 4);
    }
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(ex.get()), 0);
}

}  // namespace

namespace {

// The parallel threshold is tested on the shrunken image.
TEST(HdrUtilShrinkUV, ForksFromOneHundredDstRows) {
    TestArena arena(1 << 16);
    TestExecutor ex(1);
    TestFrame f(arena.heap(), 16, 200, 26);
    // The 200 source rows allow 100 at ratio 2. Making the first fork fail shows the choice in the
    // result: 99 rows never fork and succeed, 100 rows return the error.
    for (int32_t rows : {99, 100}) {
        TestImage dst(arena.heap(), 8, rows);
        ForkFailure fail(1, kNoMemory);
        const int32_t r = zul_plix_HDRUtil_shrinkV(ex.get(), dst.get(), f.get(), 2);
        EXPECT_EQ(r, rows == 99 ? 0 : kNoMemory) << rows;
        EXPECT_EQ(fail.forks(), rows == 99 ? 0 : 1) << rows;
    }
}

}  // namespace

namespace {

TEST(HdrUtilShrinkUV, ExhaustedExecutorArenaAtEachFork) {
    TestArena arena(1 << 16);
    TestFrame f(arena.heap(), 64, 240, 24);
    f.fillBytes([](int p, int x, int y) { return patternByte(x, y, 51 + p); });
    TestImage ref(arena.heap(), 32, 120);
    ASSERT_EQ(zul_plix_HDRUtil_shrinkV(nullptr, ref.get(), f.get(), 2), 0);
    TestExecutor ex(2);
    ex.forkEverySlice();
    // After each failed run the injection is switched off and the same executor is used again, so
    // a failure must not leave it in a state that spoils the next call.
    for (uint32_t k = 1; k <= 3; ++k) {
        TestImage out(arena.heap(), 32, 120);
        ex.arena().failAt(k);
        EXPECT_EQ(zul_plix_HDRUtil_shrinkV(ex.get(), out.get(), f.get(), 2), kNoMemory) << k;
        ex.arena().failAt(0);
        ASSERT_EQ(zul_plix_HDRUtil_shrinkV(ex.get(), out.get(), f.get(), 2), 0) << k;
        EXPECT_EQ(out.pixels(), ref.pixels()) << k;
    }
}

}  // namespace

TEST(HdrUtilShrinkUV, RatiosFarBeyondTheFrame) {
    // One destination pixel covers the whole frame at any power-of-two ratio:
    // the mean of every sample of the channel.
    TestArena arena(1 << 16);
    for (int32_t format : {24, 26}) {
        TestFrame f(arena.heap(), 6, 4, format);
        // For format 24 channel 0 sums to 258 over 12 samples, 21.5, and gives 22. For format 26
        // it is 123 over 6, 20.5, and gives 21.
        f.fillBytes([](int p, int x, int y) { return p == 1 ? 10 * x + y : 0; });
        uint32_t s = 0, n = 0;
        for (int32_t y = 0; y < 4; y += format == 26 ? 2 : 1)
            for (int32_t x = 0; x < 6; x += 2, ++n) s += chromaOf(f, format, 0, x, y);
        // The square of 1 << 16 is already 2^32, so a count taken from the ratio instead of the
        // clipped block would not fit 32 bits.
        for (int32_t ratio : {8, 1 << 16, 1 << 20, 1 << 30}) {
            for (int32_t mode : {0, 2}) {
                TestImage d(arena.heap(), 1, 1);
                ASSERT_EQ(zul_plix_HDRUtil_shrinkUVImpl(mode, nullptr, d.get(), f.get(), nullptr, ratio, nullptr, 0), 0)
                    << format << " " << ratio;
                EXPECT_EQ(d.at(0, 0), (s + n / 2) / n) << format << " " << ratio << " " << mode;
            }
        }
    }
}
