// Masked blend: exact levels, the governing mask of every byte in every
// layout (against a per-byte reference), odd sizes, in place, slices on real
// executors, refusals and a failing fork.
#include "hdrutil/blend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "yuv_test_frame.h"

namespace {

// Both codes have the top bit set, so as int32_t they are negative, while success is 0. The cast
// keeps the comparisons with the returned value signed on both sides.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

// Weighted mean, rounded to nearest by the added 127: m = 0 gives a, m = 255 gives b. For a = 100,
// b = 200, m = 128 the sum is 12700 + 25600 + 127 = 38427, and 38427 / 255 = 150. The largest sum
// is 65025 + 127, so the quotient fits a byte.
uint8_t refMix(uint32_t a, uint32_t b, uint32_t m) { return static_cast<uint8_t>((a * (255 - m) + b * m + 127) / 255); }

// Lists the expected bytes by plane, then row, then byte. The tests compare the whole vector with
// bytes(), so both must use the same order.
std::vector<uint8_t> reference(YuvFrame& a, YuvFrame& b, TestImage& mask, int32_t format) {
    std::vector<uint8_t> v;
    for (int p = 0; p < a.planes(); ++p)
        for (int32_t y = 0; y < a.rows(p); ++y)
            for (int32_t x = 0; x < a.rowBytes(p); ++x) {
                // x counts bytes of the row, not pixels; blendMaskOf turns it into the mask pixel
                // that applies. The reference takes that mapping as given, while
                // ChromaOf420FollowsTopLeftMask pins part of it with fixed values.
                BlendMaskRef m = blendMaskOf(format, a.width(), p, x, y);
                v.push_back(refMix(a.at(p, x, y), b.at(p, x, y), mask.at(m.x, m.y)));
            }
    return v;
}

TEST(HDRUtilBlend, LevelsOfOneSample) {
    struct Case {
        uint8_t a, b, m, out;
    };
    // The pairs around one half pin the rounding: with a = 0 and b = 1, mask 127 gives 254 / 255 =
    // 0 and mask 128 gives 255 / 255 = 1.
    const Case cases[] = {{17, 240, 0, 17},    {17, 240, 255, 240}, {255, 255, 128, 255}, {0, 1, 127, 0},
                          {0, 1, 128, 1},      {100, 200, 128, 150}, {0, 255, 128, 128},  {90, 90, 77, 90},
                          {255, 0, 1, 254},    {0, 255, 1, 1}};
    TestArena arena(1 << 16);
    const int32_t n = sizeof(cases) / sizeof(cases[0]);
    // Each case is one column of a single-row image, so one call blends the whole table and a
    // failure is traced by its index.
    TestImage a(arena.heap(), n, 1), b(arena.heap(), n, 1), m(arena.heap(), n, 1), d(arena.heap(), n, 1);
    for (int32_t i = 0; i < n; ++i) {
        a.at(i, 0) = cases[i].a;
        b.at(i, 0) = cases[i].b;
        m.at(i, 0) = cases[i].m;
    }
    ASSERT_EQ(zul_plix_HDRUtil_blend(nullptr, d.get(), a.get(), b.get(), m.get()), 0);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(d.at(i, 0), cases[i].out) << "case " << i;
    EXPECT_TRUE(d.paddingIntact());
}

// Every format, even and odd sizes: each byte follows its governing mask,
// the last row of an odd height included; in place on either source too.
TEST(HDRUtilBlend, EveryLayoutAgainstReference) {
    const int32_t formats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28, 36, 39, 56};
    const int32_t sizes[][2] = {{8, 6}, {7, 5}, {2, 1}, {1, 3}, {34, 4}, {67, 3}};
    TestArena arena(1 << 20);
    for (int32_t f : formats)
        for (auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << "format " << f << " size " << s[0] << "x" << s[1]);
            YuvFrame a(arena.heap(), s[0], s[1], f), b(arena.heap(), s[0], s[1], f), d(arena.heap(), s[0], s[1], f);
            TestImage mask(arena.heap(), s[0], s[1]);
            // The row argument is shifted by 31 per plane and the last argument differs between a,
            // b and the mask, so reading the wrong plane or operand asks the pattern for something
            // else.
            a.fill([](int p, int x, int y) { return patternByte(x, y + 31 * p, 1); });
            b.fill([](int p, int x, int y) { return patternByte(x, y + 31 * p, 2); });
            mask.fill([](int x, int y) { return patternByte(x, y, 3); });
            const std::vector<uint8_t> want = reference(a, b, mask, f);
            ASSERT_EQ(zul_plix_HDRUtil_blend(nullptr, d.get(), a.get(), b.get(), mask.get()), 0);
            EXPECT_EQ(d.bytes(), want);
            EXPECT_TRUE(d.guardsIntact());
            // In place on the first source, then on the second.
            YuvFrame a2(arena.heap(), s[0], s[1], f), b2(arena.heap(), s[0], s[1], f);
            // The copies take the overwriting. The second call still needs a with its input bytes,
            // and want stays the right answer for both calls.
            a2.copyFrom(a);
            b2.copyFrom(b);
            ASSERT_EQ(zul_plix_HDRUtil_blend(nullptr, a2.get(), a2.get(), b.get(), mask.get()), 0);
            EXPECT_EQ(a2.bytes(), want);
            ASSERT_EQ(zul_plix_HDRUtil_blend(nullptr, b2.get(), a.get(), b2.get(), mask.get()), 0);
            EXPECT_EQ(b2.bytes(), want);
        }
}

// 4:2:0 chroma follows the top-left mask of its 2 x 2 block only.
TEST(HDRUtilBlend, ChromaOf420FollowsTopLeftMask) {
    TestArena arena(1 << 16);
    YuvFrame a(arena.heap(), 6, 4, 28), b(arena.heap(), 6, 4, 28), d(arena.heap(), 6, 4, 28);
    TestImage mask(arena.heap(), 6, 4);
    a.fill([](int, int, int) { return 10; });
    b.fill([](int, int, int) { return 250; });
    // Only pixels with x and y both even get mask 0, so every 2 x 2 block holds one 0 at its top
    // left and three 255s. An averaged mask of about 191 would give chroma 190 instead of 10.
    mask.fill([](int x, int y) { return ((x | y) & 1) == 0 ? 0 : 255; });
    ASSERT_EQ(zul_plix_HDRUtil_blend(nullptr, d.get(), a.get(), b.get(), mask.get()), 0);
    // Four luma rows leave two chroma rows of 6 bytes, three pairs each. All of them must keep the
    // first source's 10.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(d.at(1, x, y), 10);
    // Luma has a mask pixel per sample, so the neighbours of (0, 0) already switch to the second
    // source.
    EXPECT_EQ(d.at(0, 0, 0), 10);
    EXPECT_EQ(d.at(0, 1, 0), 250);
    EXPECT_EQ(d.at(0, 0, 1), 250);
}

// Slices on 0, 1, 2 and 4 workers (and none) give the same bytes; heights
// 99 (inline), 100 and 101 (odd, the last slice takes the last row).
TEST(HDRUtilBlend, SameBytesOnEveryWorkerCount) {
    const int32_t formats[] = {56, 20, 27, 25, 28};
    const int32_t heights[] = {99, 100, 101};
    for (int32_t f : formats)
        for (int32_t h : heights) {
            TestArena arena(1 << 20);
            YuvFrame a(arena.heap(), 10, h, f), b(arena.heap(), 10, h, f);
            TestImage mask(arena.heap(), 10, h);
            a.fill([](int p, int x, int y) { return patternByte(x, y + 7 * p, 4); });
            b.fill([](int p, int x, int y) { return patternByte(x, y + 7 * p, 5); });
            mask.fill([](int x, int y) { return patternByte(x, y, 6); });
            const std::vector<uint8_t> want = reference(a, b, mask, f);
            for (int32_t workers : workerCounts()) {
                SCOPED_TRACE(testing::Message() << "format " << f << " height " << h << " workers " << workers);
                TestExecutor ex(workers);
                // A new destination for each worker count, so bytes left by an earlier run cannot
                // hide a slice that was never blended.
                YuvFrame d(arena.heap(), 10, h, f);
                ASSERT_EQ(zul_plix_HDRUtil_blend(ex.get(), d.get(), a.get(), b.get(), mask.get()), 0);
                EXPECT_EQ(d.bytes(), want);
                EXPECT_TRUE(d.guardsIntact());
            }
        }
}

TEST(HDRUtilBlend, Refusals) {
    TestArena arena(1 << 18);
    YuvFrame a(arena.heap(), 8, 4, 28), b(arena.heap(), 8, 4, 28), d(arena.heap(), 8, 4, 28);
    YuvFrame other(arena.heap(), 8, 4, 26), tall(arena.heap(), 8, 6, 28), yuvMask(arena.heap(), 8, 4, 26);
    YuvFrame i32a(arena.heap(), 8, 4, 57), i32b(arena.heap(), 8, 4, 57), f17(arena.heap(), 8, 4, 17);
    TestImage mask(arena.heap(), 8, 4), wideMask(arena.heap(), 9, 4);
    // A known content in d, saved before the calls, shows at the end that no refused call aimed at
    // d wrote to it.
    d.fill([](int, int, int) { return 7; });
    const std::vector<uint8_t> before = d.bytes();
    EXPECT_EQ(zul_plix_HDRUtil_blend(nullptr, nullptr, a.get(), b.get(), mask.get()), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_blend(nullptr, d.get(), nullptr, b.get(), mask.get()), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_blend(nullptr, d.get(), a.get(), nullptr, mask.get()), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_blend(nullptr, d.get(), a.get(), b.get(), nullptr), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_blend(nullptr, other.get(), a.get(), b.get(), mask.get()), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_blend(nullptr, d.get(), a.get(), other.get(), mask.get()), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_blend(nullptr, d.get(), a.get(), b.get(), yuvMask.get()), kInvalid);
    // Destination and sources agree in format and size here, as does the mask size, so the format
    // itself is the reason for the refusal.
    EXPECT_EQ(zul_plix_HDRUtil_blend(nullptr, i32a.get(), i32a.get(), i32b.get(), mask.get()), kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtil_blend(nullptr, f17.get(), f17.get(), f17.get(), mask.get()), kUnsupported);
    // Unequal sizes and missing planes.
    EXPECT_EQ(zul_plix_HDRUtil_blend(nullptr, d.get(), a.get(), tall.get(), mask.get()), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_blend(nullptr, d.get(), a.get(), b.get(), wideMask.get()), kInvalid);
    // The pointer is cleared in a copy of the record; a itself keeps its chroma plane and serves
    // again in the mask case below.
    zul_plix::Image noChroma = *a.get();
    noChroma.plane1 = nullptr;
    EXPECT_EQ(zul_plix_HDRUtil_blend(nullptr, d.get(), &noChroma, b.get(), mask.get()), kInvalid);
    zul_plix::Image noMaskPixels = *mask.get();
    noMaskPixels.plane0 = nullptr;
    EXPECT_EQ(zul_plix_HDRUtil_blend(nullptr, d.get(), a.get(), b.get(), &noMaskPixels), kInvalid);
    EXPECT_EQ(d.bytes(), before);
}

// A fork that fails stops the forking; the forked tasks are joined first.
TEST(HDRUtilBlend, FailingForkIsReportedAfterTheJoin) {
    TestExecutor ex(2);
    TestArena arena(1 << 18);
    // The height of 120 is above the inline case of 99 rows, so the blend does fork. The pixels
    // are left unset because only the result codes matter.
    YuvFrame a(arena.heap(), 16, 120, 28), b(arena.heap(), 16, 120, 28), d(arena.heap(), 16, 120, 28);
    TestImage mask(arena.heap(), 16, 120);
    ForkFailure fail(2, static_cast<int32_t>(0x80000004u));
    const int32_t r = zul_plix_HDRUtil_blend(ex.get(), d.get(), a.get(), b.get(), mask.get());
    // Only the bits of the injected code are tested, which leaves room for other error bits in the
    // result: 0x80000005 would pass, 0x80000001 would not.
    EXPECT_EQ(r & static_cast<int32_t>(0x80000004u), static_cast<int32_t>(0x80000004u));
    // Exactly two forks were tried, so none followed the one that failed.
    EXPECT_EQ(fail.forks(), 2);
    // The executor is idle again: a following call succeeds.
    EXPECT_EQ(zul_plix_HDRUtil_blend(ex.get(), d.get(), a.get(), b.get(), mask.get()), 0);
}

}  // namespace

namespace {

// Odd widths in the image model's own layout, whose 4:2:0 chroma rows
// overlap the next row by a byte: every slicing gives the same bytes.
TEST(HDRUtilBlend, OwnedOddWidthFramesOnEveryWorkerCount) {
    for (int32_t f : {26, 25, 15}) {
        TestArena arena(1 << 20);
        const int32_t w = 7, h = 101;
        // The byte count of the whole image. The loops run flat from plane0 and so cover the
        // chroma behind the luma too.
        const int32_t total = zul_plix_Image_getSize(w, h, f, 0);
        zul_plix::Image a, b, mask;
        zul_plix_construct_Image(&a, arena.heap());
        zul_plix_construct_Image(&b, arena.heap());
        zul_plix_construct_Image(&mask, arena.heap());
        ASSERT_EQ(zul_plix_Image_init(&a, w, h, nullptr, f), 0);
        ASSERT_EQ(zul_plix_Image_init(&b, w, h, nullptr, f), 0);
        ASSERT_EQ(zul_plix_Image_init(&mask, w, h, nullptr, 56), 0);
        for (int32_t i = 0; i < total; ++i) {
            a.plane0[i] = patternByte(i, 0, 1);
            b.plane0[i] = patternByte(i, 0, 2);
        }
        for (int32_t i = 0; i < w * h; ++i) mask.plane0[i] = patternByte(i, 0, 3);
        std::vector<uint8_t> first;
        for (int32_t workers : workerCounts()) {
            SCOPED_TRACE(testing::Message() << "format " << f << " workers " << workers);
            TestExecutor ex(workers);
            zul_plix::Image d;
            zul_plix_construct_Image(&d, arena.heap());
            ASSERT_EQ(zul_plix_Image_init(&d, w, h, nullptr, f), 0);
            // Bytes the blend leaves alone must be equal in every run, or the comparison of whole
            // buffers would fail on them.
            for (int32_t i = 0; i < total; ++i) d.plane0[i] = 0;
            ASSERT_EQ(zul_plix_HDRUtil_blend(ex.get(), &d, &a, &b, &mask), 0);
            std::vector<uint8_t> got(d.plane0, d.plane0 + total);
            // The first worker count sets the baseline for the others. A byte shared by two
            // overlapping chroma rows can have two governing masks, so its value depends on the
            // order of the rows, and the slices must keep that order.
            if (first.empty()) first = got;
            EXPECT_EQ(got, first);
            // The luma rows are blended in full.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < (f == 15 ? 2 * w - 1 : w); x += (f == 15 ? 2 : 1)) {
                    // In format 15 the luma samples sit at the even bytes: for width 7, x runs 0,
                    // 2, ... 12 and x / 2 gives mask columns 0 to 6. The mask rows are taken as w
                    // bytes apart, as in the fill above.
                    const uint32_t m = mask.plane0[y * w + (f == 15 ? x / 2 : x)];
                    const uint32_t p = static_cast<uint32_t>(y) * d.pitch0 + x;
                    ASSERT_EQ(got[p], (a.plane0[p] * (255 - m) + b.plane0[p] * m + 127) / 255) << x << "," << y;
                }
            zul_plix_Image_init(&d, 0, 0, nullptr, 255);
        }
    }
}

}  // namespace
