/*
 * Checks the whole-image 3x3 filters and the box blur, comparing them with hand-worked numbers and
 * with two plain models, model32 and boxModel. For UINT8 images the 3x3 filters must match the
 * banded filters byte for byte, while INT32 images have their own checks, shift range and
 * rounding. The blur goes through a temporary image between its two passes, so the tests cover the
 * temporary's size, aliasing and layout as well as the limits of the radius. The last test calls
 * single parts of a blur pass directly to see which lines each one writes.
 */
#include "hdrutil/filter_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "hdrutil/filter3x3.h"
#include "image/image.h"
#include "support/test_arena.h"

namespace {

// The literals are unsigned because they exceed INT32_MAX; converted to int32_t each code is
// negative, while success is 0.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kState = static_cast<int32_t>(0x80000002u);
constexpr int32_t kNoMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

enum Op { kAvg, kMin, kMax };

// shift reaches only the mean; the minimum and maximum take none, so loops over all three ops can
// pass it regardless.
int32_t runFilter(Op op, zul_plix::Image* d, const zul_plix::Image* s, zul_plix::Heap2* heap, int32_t shift = 10) {
    switch (op) {
        case kAvg: return zul_plix_HDRUtil_filter_avg3x3(d, s, shift, heap);
        case kMin: return zul_plix_HDRUtil_filter_min3x3(d, s, heap);
        default: return zul_plix_HDRUtil_filter_max3x3(d, s, heap);
    }
}

// Closed form of the INT32 filters on a copy of the source values.
std::vector<int32_t> model32(Op op, const std::vector<int32_t>& v, int32_t w, int32_t h, int32_t shift = 10) {
    // v holds values taken before the filter runs, so the model stays right when an in-place call
    // then overwrites the source. Coordinates outside the image read the nearest edge pixel.
    auto at = [&](int32_t x, int32_t y) {
        x = x < 0 ? 0 : (x >= w ? w - 1 : x);
        y = y < 0 ? 0 : (y >= h ? h - 1 : y);
        return v[static_cast<size_t>(y) * w + x];
    };
    std::vector<int32_t> out;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // 64 bits, since nine INT32 pixels and their product with M can exceed 32.
            int64_t sum = 0;
            int32_t mn = INT32_MAX, mx = INT32_MIN;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int32_t p = at(x + dx, y + dy);
                    sum += p;
                    mn = p < mn ? p : mn;
                    mx = p > mx ? p : mx;
                }
            if (op == kMin) {
                out.push_back(mn);
            } else if (op == kMax) {
                out.push_back(mx);
            } else {
                const int64_t R = int64_t{1} << (shift - 1);
                // For shift 10, R = 512 and M = 2 * (520 / 9) = 114. Nine weights of 114 make 1026
                // and not 1024, so a constant image comes out slightly larger: 1000 gives (114 *
                // 9000 + 512) >> 10 = 1002.
                const int64_t M = 2 * ((R + 8) / 9);
                const int64_t t = M * sum + R;
                // The negative branch rounds down as an arithmetic shift does, without shifting a
                // negative number: nine pixels of -1000 give t = -1025488, then -((1025488 + 1023)
                // >> 10) = -1002. Plain division would cut toward zero and give -1001.
                out.push_back(static_cast<int32_t>(t >= 0 ? t >> shift : -((-t + (int64_t{1} << shift) - 1) >> shift)));
            }
        }
    return out;
}

TEST(HdrUtilFilterImage, Int32ChecksInOrder) {
    TestArena arena(1 << 16);
    TestImage a(arena.heap(), 5, 4, 57), b(arena.heap(), 5, 4, 57), other(arena.heap(), 5, 5, 57);
    TestImage u8(arena.heap(), 5, 4, 56), narrow(arena.heap(), 1, 4, 57), narrow2(arena.heap(), 1, 4, 57);
    zul_plix::Image noPlane = *b.get();
    noPlane.plane0 = nullptr;
    zul_plix::Image yuvA{}, yuvB{};
    zul_plix_construct_Image(&yuvA, arena.heap());
    zul_plix_construct_Image(&yuvB, arena.heap());
    // Without planes from the caller the image takes its own from the arena, so both YUV images
    // have to be given back at the end of the test.
    ASSERT_EQ(zul_plix_Image_init(&yuvA, 4, 4, nullptr, 25), 0);
    ASSERT_EQ(zul_plix_Image_init(&yuvB, 4, 4, nullptr, 25), 0);
    // The expected code tells which check answered: differing sizes or formats give kUnsupported,
    // an INT32 source without a plane gives kState, and a single column gives kInvalid.
    struct Case {
        const char* what;
        zul_plix::Image* d;
        const zul_plix::Image* s;
        int32_t shift;
        int32_t expected;
    } cases[] = {
        {"no dst", nullptr, b.get(), 10, kInvalid},
        {"no src", a.get(), nullptr, 10, kInvalid},
        {"sizes differ", a.get(), other.get(), 10, kUnsupported},
        {"UINT8 src, INT32 dst", a.get(), u8.get(), 10, kUnsupported},
        {"src without plane", a.get(), &noPlane, 10, kState},
        {"YUV420 on both", &yuvA, &yuvB, 10, kUnsupported},
        {"one column", narrow.get(), narrow2.get(), 10, kInvalid},
        {"valid", a.get(), b.get(), 10, 0},
        {"in place", a.get(), a.get(), 10, 0},
    };
    // The two YUV images hold arena memory at this point, so a returned ring shows as an unchanged
    // level and not as an empty arena.
    const uint32_t base = arena.bytesInUse();
    for (Op op : {kAvg, kMin, kMax}) {
        for (const Case& c : cases) {
            EXPECT_EQ(runFilter(op, c.d, c.s, arena.heap(), c.shift), c.expected) << c.what << " op " << op;
            EXPECT_EQ(arena.bytesInUse(), base) << "ring returned: " << c.what;
        }
    }
    // Shifts outside 1..30 would shift by the width of the type or more.
    EXPECT_EQ(zul_plix_HDRUtil_filter_avg3x3(a.get(), b.get(), 0, arena.heap()), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_filter_avg3x3(a.get(), b.get(), 31, arena.heap()), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_filter_avg3x3(a.get(), b.get(), 30, arena.heap()), 0);
    // The ring comes before the format test: an exhausted arena wins.
    arena.failAt(1);
    // The same pair gave kUnsupported in the table above; kNoMemory now shows that the allocation
    // is tried first.
    EXPECT_EQ(zul_plix_HDRUtil_filter_max3x3(&yuvA, &yuvB, arena.heap()), kNoMemory);
    arena.failAt(1);
    EXPECT_EQ(zul_plix_HDRUtil_filter_min3x3(a.get(), b.get(), arena.heap()), kNoMemory);
    EXPECT_EQ(zul_plix_HDRUtil_filter_min3x3(a.get(), b.get(), nullptr), kNoMemory);
    // Size 0 with format 255 releases the planes; without it allReturned would still see them in
    // use.
    zul_plix_Image_init(&yuvA, 0, 0, nullptr, 255);
    zul_plix_Image_init(&yuvB, 0, 0, nullptr, 255);
    EXPECT_TRUE(arena.allReturned());
}

TEST(HdrUtilFilterImage, Uint8GoesToTheBandedFilters) {
    TestArena arena(1 << 18);
    TestImage src(arena.heap(), 9, 7), d1(arena.heap(), 9, 7), d2(arena.heap(), 9, 7);
    src.fill([](int x, int y) { return patternByte(x, y); });
    struct {
        int32_t (*whole)(zul_plix::Image*, const zul_plix::Image*, zul_plix::Heap2*);
        int32_t (*banded)(zul_plix::Heap2*, zul_plix::ParallelExecutor*, zul_plix::Image*, const zul_plix::Image*);
    } pairs[] = {{zul_plix_HDRUtil_filter_min3x3, zul_plix_HDRUtil_filter3x3_min},
                 {zul_plix_HDRUtil_filter_max3x3, zul_plix_HDRUtil_filter3x3_max}};
    for (auto& p : pairs) {
        ASSERT_EQ(p.whole(d1.get(), src.get(), arena.heap()), 0);
        ASSERT_EQ(p.banded(arena.heap(), nullptr, d2.get(), src.get()), 0);
        EXPECT_EQ(d1.pixels(), d2.pixels());
    }
    // 0 and 99 are outside the range that INT32 images accept. For UINT8 the shift has no effect,
    // so all three values must give the banded mean.
    for (int32_t shift : {0, 10, 99}) {
        ASSERT_EQ(zul_plix_HDRUtil_filter_avg3x3(d1.get(), src.get(), shift, arena.heap()), 0);
        ASSERT_EQ(zul_plix_HDRUtil_filter3x3_avg(arena.heap(), nullptr, d2.get(), src.get()), 0);
        EXPECT_EQ(d1.pixels(), d2.pixels());
    }
    // A missing src is reported by the banded filter.
    EXPECT_EQ(zul_plix_HDRUtil_filter_avg3x3(d1.get(), nullptr, 10, arena.heap()),
              zul_plix_HDRUtil_filter3x3_avg(arena.heap(), nullptr, d1.get(), nullptr));
    EXPECT_TRUE(arena.allReturned());
}

TEST(HdrUtilFilterImage, Int32HandCheckedValues) {
    TestArena arena(1 << 16);
    TestImage img(arena.heap(), 4, 3, 57);
    const struct {
        int32_t value, mean;
    } constants[] = {{1000, 1002}, {0, 0}, {-1000, -1002}};
    for (auto c : constants) {
        img.fill([&](int, int) { return c.value; });
        ASSERT_EQ(zul_plix_HDRUtil_filter_avg3x3(img.get(), img.get(), 10, arena.heap()), 0);
        EXPECT_EQ(img.values32(), std::vector<int32_t>(12, c.mean)) << c.value;
    }
    TestImage one(arena.heap(), 5, 4, 57), out(arena.heap(), 5, 4, 57);
    // The pixel sits on the right edge, so the windows that contain it are centred on columns 3
    // and 4 and rows 0 to 2.
    one.fill([](int x, int y) { return (x == 4 && y == 1) ? -5 : 0; });
    ASSERT_EQ(zul_plix_HDRUtil_filter_min3x3(out.get(), one.get(), arena.heap()), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(out.at32(x, y), (x >= 3 && y <= 2) ? -5 : 0) << x << "," << y;
    // From the bottom-left corner the 7 reaches columns 0 and 1 and rows 2 and 3. Source and
    // target are the same image here, so a pixel written before its neighbours have been computed
    // would spread the 7 further.
    one.fill([](int x, int y) { return (x == 0 && y == 3) ? 7 : 0; });
    ASSERT_EQ(zul_plix_HDRUtil_filter_max3x3(one.get(), one.get(), arena.heap()), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(one.at32(x, y), (x <= 1 && y >= 2) ? 7 : 0) << x << "," << y;
    // 2 x 2: every minimum is the smallest pixel; the mean at (0, 0) weighs 4, 2, 2, 1.
    TestImage sq(arena.heap(), 2, 2, 57), sqOut(arena.heap(), 2, 2, 57);
    const int32_t p[4] = {9000, -300, 450, 18};
    sq.fill([&](int x, int y) { return p[y * 2 + x]; });
    ASSERT_EQ(zul_plix_HDRUtil_filter_min3x3(sqOut.get(), sq.get(), arena.heap()), 0);
    EXPECT_EQ(sqOut.values32(), std::vector<int32_t>(4, -300));
    ASSERT_EQ(zul_plix_HDRUtil_filter_avg3x3(sqOut.get(), sq.get(), 10, arena.heap()), 0);
    // The weighted sum is 36318, so the result is (4140252 + 512) >> 10 = 4043, a little above the
    // exact mean of 4035.3 because the weights add up to 1026 / 1024.
    EXPECT_EQ(sqOut.at32(0, 0), (114 * (4 * 9000 + 2 * -300 + 2 * 450 + 18) + 512) >> 10);
    EXPECT_TRUE(one.paddingIntact());
    EXPECT_TRUE(arena.allReturned());
}

TEST(HdrUtilFilterImage, Int32MatchesTheClosedFormInPlaceAndOut) {
    TestArena arena(1 << 18);
    for (Op op : {kAvg, kMin, kMax}) {
        for (auto size : {std::pair<int, int>{2, 2}, {3, 2}, {2, 5}, {7, 6}, {8, 9}, {13, 4}}) {
            const int32_t w = size.first, h = size.second;
            TestImage src(arena.heap(), w, h, 57), dst(arena.heap(), w, h, 57);
            // Bytes 0 to 255 map to -4000 up to 5435, so the rounding can meet sums of both signs.
            src.fill([](int x, int y) { return static_cast<int32_t>(patternByte(x, y)) * 37 - 4000; });
            const std::vector<int32_t> expected = model32(op, src.values32(), w, h);
            ASSERT_EQ(runFilter(op, dst.get(), src.get(), arena.heap()), 0);
            EXPECT_EQ(dst.values32(), expected) << op << " " << w << "x" << h;
            ASSERT_EQ(runFilter(op, src.get(), src.get(), arena.heap()), 0);
            EXPECT_EQ(src.values32(), expected) << "in place " << op << " " << w << "x" << h;
            EXPECT_TRUE(src.paddingIntact());
            EXPECT_TRUE(dst.paddingIntact());
        }
    }
    EXPECT_TRUE(arena.allReturned());
}

// ---------------------------------------------------------------------------
// Box blur

// An owned UINT8 image (contiguous, pitch = width) for the temporary.
struct OwnedImage {
    // With no planes passed in, init allocates from heap, and the destructor releases by setting
    // size 0. The arena therefore has to outlive this object.
    OwnedImage(zul_plix::Heap2* heap, int32_t w, int32_t h, int32_t format = 56) {
        zul_plix_construct_Image(&img, heap);
        EXPECT_EQ(zul_plix_Image_init(&img, w, h, nullptr, format), 0);
    }
    ~OwnedImage() { zul_plix_Image_init(&img, 0, 0, nullptr, 255); }
    zul_plix::Image img{};
};

std::vector<uint8_t> boxModel(TestImage& src, int32_t r) {
    const int32_t w = src.width(), h = src.height();
    // k is 2^24 / (2r + 1) rounded to nearest, 3355443 for r = 2. The arithmetic fits uint32_t:
    // the largest sum gives about 255 * 2^24, and adding 2^23 still stays below 2^32.
    const uint32_t k = ((1u << 24) + static_cast<uint32_t>(r)) / (2u * r + 1u);
    auto mean = [&](uint32_t s) { return static_cast<uint8_t>((k * s + (1u << 23)) >> 24); };
    auto cl = [](int32_t v, int32_t n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
    std::vector<uint8_t> mid(static_cast<size_t>(w) * h), out(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Rows come first, then columns, and each pass rounds to a byte. mid must hold the
            // rounded means, since one division by (2r + 1)^2 at the end could give other bytes.
            uint32_t s = 0;
            for (int32_t d = -r; d <= r; ++d) s += src.at(cl(x + d, w), y);
            mid[static_cast<size_t>(y) * w + x] = mean(s);
        }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t s = 0;
            for (int32_t d = -r; d <= r; ++d) s += mid[static_cast<size_t>(cl(y + d, h)) * w + x];
            out[static_cast<size_t>(y) * w + x] = mean(s);
        }
    return out;
}

TEST(HdrUtilBoxblur, ChecksInOrder) {
    TestArena arena(1 << 18);
    TestImage dst(arena.heap(), 6, 5), src(arena.heap(), 6, 5), wide(arena.heap(), 7, 5), empty(arena.heap(), 0, 5);
    TestImage d32(arena.heap(), 6, 5, 57), s32(arena.heap(), 6, 5, 57);
    // A 6x5 image needs 30 bytes of temporary. tmp is 5x6 and passes, tmpSmall has 29 bytes and is
    // refused; the shape need not match the source.
    OwnedImage tmp(arena.heap(), 5, 6), tmpSmall(arena.heap(), 29, 1);
    zul_plix::Image noPlane = *src.get();
    noPlane.plane0 = nullptr;
    zul_plix::Image tmpNone = tmp.img;
    tmpNone.format = 255;
    zul_plix::Image tmpAlias = tmp.img;
    // Sharing src's plane matters only when the temporary is used: radius 2 is refused, while
    // radius 0 just copies and succeeds.
    tmpAlias.plane0 = src.get()->plane0;
    struct Case {
        const char* what;
        zul_plix::Image* d;
        const zul_plix::Image* s;
        zul_plix::Image* t;
        int32_t radius;
        int32_t expected;
    } cases[] = {
        {"no dst", nullptr, src.get(), &tmp.img, 2, kInvalid},
        {"empty dst", empty.get(), src.get(), &tmp.img, 2, kInvalid},
        {"no src", dst.get(), nullptr, &tmp.img, 2, kInvalid},
        {"src without plane", dst.get(), &noPlane, &tmp.img, 2, kInvalid},
        {"no tmp", dst.get(), src.get(), nullptr, 2, kInvalid},
        {"sizes differ", dst.get(), wide.get(), &tmp.img, 2, kInvalid},
        {"formats differ", dst.get(), s32.get(), &tmp.img, 2, kInvalid},
        {"tmp too small", dst.get(), src.get(), &tmpSmall.img, 2, kInvalid},
        {"tmp without format", dst.get(), src.get(), &tmpNone, 2, kInvalid},
        {"tmp shares src's plane", dst.get(), src.get(), &tmpAlias, 2, kInvalid},
        {"tmp shares src's plane, copy", dst.get(), src.get(), &tmpAlias, 0, 0},
        {"INT32 blur", d32.get(), s32.get(), &tmp.img, 2, kUnsupported},
        {"INT32 copy", d32.get(), s32.get(), &tmp.img, 0, 0},
        {"valid", dst.get(), src.get(), &tmp.img, 2, 0},
        {"valid radius 1", dst.get(), src.get(), &tmp.img, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zul_plix_HDRUtil_boxblur(nullptr, c.d, c.s, c.t, c.radius, arena.heap()), c.expected) << c.what;
    }
    // Radius 1 takes its rows from the arena.
    arena.failAt(1);
    EXPECT_EQ(zul_plix_HDRUtil_boxblur(nullptr, dst.get(), src.get(), &tmp.img, 1, arena.heap()), kNoMemory);
    arena.failAt(0);
    EXPECT_TRUE(dst.paddingIntact());
}

TEST(HdrUtilBoxblur, HandCheckedRunningMeanAndTransposedTemporary) {
    TestArena arena(1 << 16);
    TestImage img(arena.heap(), 5, 5);
    // With radius 2 the window at x = 2 holds one 250, at x = 3 two and at x = 4 three, as the
    // edge column is repeated: 250, 500 and 750 over 5 give 50, 100 and 150. The columns are
    // constant, so averaging down them changes nothing.
    img.fill([](int x, int) { return x == 4 ? 250 : 0; });
    OwnedImage tmp(arena.heap(), 5, 5);
    ASSERT_EQ(zul_plix_HDRUtil_boxblur(nullptr, img.get(), img.get(), &tmp.img, 2, arena.heap()), 0);
    for (int y = 0; y < 5; ++y) {
        EXPECT_EQ(img.at(0, y), 0);
        EXPECT_EQ(img.at(1, y), 0);
        EXPECT_EQ(img.at(2, y), 50);
        EXPECT_EQ(img.at(3, y), 100);
        EXPECT_EQ(img.at(4, y), 150);
    }
    // Intermediate of column x, row y at byte x * height + y.
    EXPECT_EQ(tmp.img.plane0[4 * 5 + 0], 150);
    EXPECT_EQ(tmp.img.plane0[3 * 5 + 2], 100);
    EXPECT_TRUE(img.paddingIntact());
}

TEST(HdrUtilBoxblur, RadiusRules) {
    TestArena arena(1 << 20);
    auto blurOf = [&](int32_t w, int32_t h, int32_t radius, bool inPlace) {
        TestImage src(arena.heap(), w, h), dst(arena.heap(), w, h);
        // blurOf, source and mean3 use the same seed, so at equal sizes they start from the same
        // picture and their results can be compared.
        src.fill([](int x, int y) { return patternByte(x, y, 5); });
        OwnedImage tmp(arena.heap(), w, h);
        zul_plix::Image* d = inPlace ? src.get() : dst.get();
        EXPECT_EQ(zul_plix_HDRUtil_boxblur(nullptr, d, src.get(), &tmp.img, radius, arena.heap()), 0);
        EXPECT_TRUE(src.paddingIntact() && dst.paddingIntact());
        return inPlace ? src.pixels() : dst.pixels();
    };
    auto source = [&](int32_t w, int32_t h) {
        TestImage src(arena.heap(), w, h);
        src.fill([](int x, int y) { return patternByte(x, y, 5); });
        return src.pixels();
    };
    auto mean3 = [&](int32_t w, int32_t h) {
        TestImage src(arena.heap(), w, h), dst(arena.heap(), w, h);
        src.fill([](int x, int y) { return patternByte(x, y, 5); });
        EXPECT_EQ(zul_plix_HDRUtil_filter3x3_avg(arena.heap(), nullptr, dst.get(), src.get()), 0);
        return dst.pixels();
    };
    // Radius 0 or below copies, or does nothing in place.
    EXPECT_EQ(blurOf(7, 6, 0, false), source(7, 6));
    EXPECT_EQ(blurOf(7, 6, -4, true), source(7, 6));
    // Sides of 1 and 2 clamp the radius to 0: the two passes give the source.
    EXPECT_EQ(blurOf(9, 1, 3, false), source(9, 1));
    // The limit is (m - 1) / 2 for the smaller side m, in whole numbers: (2 - 1) / 2 = 0 here, so
    // even radius 1 leaves the pixels as they are.
    EXPECT_EQ(blurOf(2, 8, 1, true), source(2, 8));
    // Radius 1, and any radius on a smaller side of 3 or 4, is the 3x3 mean.
    EXPECT_EQ(blurOf(8, 7, 1, false), mean3(8, 7));
    // (3 - 1) / 2 = 1 cuts radius 5 down to 1; for the 4x9 image below, (4 - 1) / 2 is 1 as well.
    EXPECT_EQ(blurOf(8, 3, 5, true), mean3(8, 3));
    EXPECT_EQ(blurOf(4, 9, 2, false), mean3(4, 9));
    // A box larger than the image is cut to (m - 1) / 2.
    EXPECT_EQ(blurOf(100, 100, 60, false), blurOf(100, 100, 49, false));
    // Constant stays constant.
    for (int32_t r : {2, 3, 7}) {
        // The smaller side of 15 allows radii up to 7, so none of these is cut. For r = 2 the sum
        // 385 gives (3355443 * 385 + 2^23) >> 24 = 77 in both passes.
        TestImage c(arena.heap(), 17, 15);
        c.fill([](int, int) { return 77; });
        OwnedImage tmp(arena.heap(), 17, 15);
        ASSERT_EQ(zul_plix_HDRUtil_boxblur(nullptr, c.get(), c.get(), &tmp.img, r, arena.heap()), 0);
        EXPECT_EQ(c.pixels(), std::vector<uint8_t>(17 * 15, 77)) << r;
    }
}

TEST(HdrUtilBoxblur, MatchesTheTwoPassModel) {
    TestArena arena(1 << 18);
    // boxModel does not cut the radius, so each radius here must stay within (m - 1) / 2; 31x29
    // with 14 sits on that limit. Radius 1 is left out because the 3x3 mean rounds once and the
    // model twice.
    for (auto c : {std::tuple<int, int, int>{5, 5, 2}, {9, 6, 2}, {11, 13, 4}, {20, 7, 3}, {31, 29, 14}}) {
        const int32_t w = std::get<0>(c), h = std::get<1>(c), r = std::get<2>(c);
        TestImage src(arena.heap(), w, h), dst(arena.heap(), w, h);
        src.fill([](int x, int y) { return patternByte(x, y, 9); });
        OwnedImage tmp(arena.heap(), h, w);
        ASSERT_EQ(zul_plix_HDRUtil_boxblur(nullptr, dst.get(), src.get(), &tmp.img, r, arena.heap()), 0);
        EXPECT_EQ(dst.pixels(), boxModel(src, r)) << w << "x" << h << " r " << r;
        EXPECT_TRUE(dst.paddingIntact());
    }
}

TEST(HdrUtilBoxblur, SameBytesInlineAndOnTheExecutorInPlaceAndOut) {
    TestArena arena(1 << 21);
    for (auto size : {std::pair<int, int>{64, 120}, {53, 101}}) {
        const int32_t w = size.first, h = size.second;
        for (int32_t r : {1, 2, 5}) {
            TestImage src(arena.heap(), w, h), ref(arena.heap(), w, h);
            src.fill([](int x, int y) { return patternByte(x, y, 2); });
            OwnedImage tmp(arena.heap(), w, h);
            ASSERT_EQ(zul_plix_HDRUtil_boxblur(nullptr, ref.get(), src.get(), &tmp.img, r, arena.heap()), 0);
            // For radius 1 the inline run alone is the reference, as the two-pass model does not
            // describe the 3x3 mean.
            if (r > 1) {
                EXPECT_EQ(ref.pixels(), boxModel(src, r));
            }
            for (int32_t workers : workerCounts()) {
                TestExecutor ex(workers);
                TestImage out(arena.heap(), w, h), same(arena.heap(), w, h);
                same.copyFrom(src);
                ASSERT_EQ(zul_plix_HDRUtil_boxblur(ex.get(), out.get(), src.get(), &tmp.img, r, arena.heap()), 0);
                ASSERT_EQ(zul_plix_HDRUtil_boxblur(ex.get(), same.get(), same.get(), &tmp.img, r, arena.heap()), 0);
                EXPECT_EQ(out.pixels(), ref.pixels()) << w << "x" << h << " r " << r << " workers " << workers;
                EXPECT_EQ(same.pixels(), ref.pixels()) << "in place, r " << r << " workers " << workers;
                EXPECT_TRUE(out.paddingIntact() && same.paddingIntact());
            }
        }
    }
}

// A part of a pass covers the lines of the nearest rule: 10 lines in 3 parts
// are lines 0-2, 3-6 and 7-9, and a part writes no line outside its own.
TEST(HdrUtilBoxblur, TaskPartsFollowTheNearestRule) {
    const int32_t lines = 10, n = 4;
    // The boundaries are part * 10 / 3 rounded to nearest: 3.33 becomes 3 and 6.67 becomes 7. Each
    // part ends where the next begins, so no line is left out or done twice.
    const int32_t first[] = {0, 3, 7}, end[] = {3, 7, 10};
    std::vector<uint8_t> in(static_cast<size_t>(lines * n), 100);
    for (int32_t part = 0; part < 3; ++part) {
        // The input is a constant 100, so a mean over it is 100 too, and 7 marks the lines a part
        // has not written. A fresh buffer for each part keeps the lines of one from hiding those
        // of another.
        std::vector<uint8_t> out(static_cast<size_t>(lines * n), 7);
        zul_plix::BoxblurPass pass{out.data(), n, 1, in.data(), 1, n, n, lines, 1};
        EXPECT_EQ(zul_plix_HDRUtil_boxblurTask(&pass, part, 3), 0);
        for (int32_t l = 0; l < lines; ++l) {
            const uint8_t want = l >= first[part] && l < end[part] ? 100 : 7;
            for (int32_t j = 0; j < n; ++j) EXPECT_EQ(out[static_cast<size_t>(l * n + j)], want) << part << " " << l;
        }
    }
}

}  // namespace
