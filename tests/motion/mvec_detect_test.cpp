#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/result.h"
#include "motion/drevanta_fixture.h"
#include "motion/mvec_detect.h"
#include "motion/mvec_detect_sad.h"
#include "support/test_arena.h"

namespace {

using zul_plix::FeatPnt;
using zul_plix::Image;
using zul_plix::MvecDetect;
using zul_plix::Mvec6F32;
namespace r = zul_plix_result;

constexpr int32_t kNoMatch = 0x40000000;

// A detector for a 640 x 480 input: level 0 of 320 x 240 (ratio 2) and the
// four levels of (30, 256, 32, 4, 25).
struct Detector {
    TestArena arena{1 << 24};
    MvecDetect d;
    explicit Detector(int32_t inputW = 640, int32_t inputH = 480, int32_t maxSide = 320) {
        EXPECT_EQ(zul_plix_construct_MvecDetect(&d, arena.heap()), 0);
        ratio = zul_plix_MvecDetect_setInputImageParam(&d, maxSide, inputW, inputH);
        EXPECT_EQ(zul_plix_MvecDetect_setResoParam(&d, 30, 256, 32, 4, 25), 0);
    }
    ~Detector() { zul_plix_MvecDetect_end(&d); }
    // Work level 0 as a view of the image.
    void work(Luma& img) {
        ASSERT_EQ(zul_plix_Image_init(&d.workPyramid[0], img.img.width, img.img.height, img.img.plane0,
                                      zul_plix::kImageFormat_UINT8),
                  0);
    }
    // Base, then work: the model found.
    Mvec6F32 detect(Luma& base, Luma& moved) {
        EXPECT_EQ(zul_plix_MvecDetect_begin(&d), 0);
        work(base);
        EXPECT_EQ(zul_plix_MvecDetect_detectMvec(&d, nullptr, nullptr), 0);
        work(moved);
        EXPECT_EQ(zul_plix_MvecDetect_detectMvec(&d, nullptr, nullptr), 0);
        return d.result;
    }
    int32_t ratio = 0;
};

std::array<int32_t, 6> of6(const Mvec6F32& m) { return {m.m[0], m.m[1], m.m[2], m.m[3], m.m[4], m.m[5]}; }

// The model maps base to work points; a level-0 point in input pixels is
// twice its level coordinate here.
void mapF(const Mvec6F32& m, double x, double y, double* ox, double* oy) {
    *ox = (m.m[0] * x + m.m[1] * y + m.m[2]) / 32768.0;
    *oy = (m.m[3] * x + m.m[4] * y + m.m[5]) / 32768.0;
}

// The scene at level-0 resolution; the work image shows it through H.
struct Pair {
    Pair(zul_plix::Heap2* heap, const double* H, int32_t w = 320, int32_t h = 240)
        : scene(w, h, 5200 * (w + 40) * (h + 40) / (360 * 280), 77, 128, 40), base(heap, w, h), moved(heap, w, h) {
        const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        scene.render(&base, I, 1.0);
        scene.render(&moved, H, 1.0);
    }
    Scene scene;
    Luma base, moved;
};

// Worst distance in level-0 pixels between the detected mapping of the four
// corners and the true one, the inverse of the affine H (2 x 3 part).
double worstCorner(const Mvec6F32& m, const double* H, int32_t w, int32_t h, int32_t ratio) {
    const double det = H[0] * H[4] - H[1] * H[3];
    double worst = 0;
    const double corners[4][2] = {{0, 0}, {w - 1.0, 0}, {0, h - 1.0}, {w - 1.0, h - 1.0}};
    for (const auto& c : corners) {
        const double u = c[0] - H[2], v = c[1] - H[5];
        const double tx = (H[4] * u - H[1] * v) / det, ty = (-H[3] * u + H[0] * v) / det;
        double x = 0, y = 0;
        mapF(m, c[0] * ratio, c[1] * ratio, &x, &y);
        const double e = std::max(std::abs(x / ratio - tx), std::abs(y / ratio - ty));
        if (e > worst) worst = e;
    }
    return worst;
}

TEST(MvecDetect, InputParameters) {
    struct Case {
        int32_t maxSide, w, h, ratio, w0, h0, rect[4];
    };
    const Case cases[] = {
        {320, 4000, 3000, 12, 320, 240, {80, 60, 3920, 2940}},
        {320, 640, 480, 2, 320, 240, {0, 0, 640, 480}},
        {320, 1000, 1000, 3, 320, 320, {20, 20, 980, 980}},
        {320, 300, 200, 2, 150, 100, {0, 0, 300, 200}},
    };
    TestArena arena(1 << 16);
    for (const Case& c : cases) {
        MvecDetect d;
        zul_plix_construct_MvecDetect(&d, arena.heap());
        EXPECT_EQ(zul_plix_MvecDetect_setInputImageParam(&d, c.maxSide, c.w, c.h), c.ratio) << c.w;
        EXPECT_EQ(d.level0Width, c.w0);
        EXPECT_EQ(d.level0Height, c.h0);
        EXPECT_EQ((std::array<int32_t, 4>{d.rectX0, d.rectY0, d.rectX1, d.rectY1}),
                  (std::array<int32_t, 4>{c.rect[0], c.rect[1], c.rect[2], c.rect[3]}));
    }
    MvecDetect d;
    zul_plix_construct_MvecDetect(&d, arena.heap());
    EXPECT_EQ(zul_plix_MvecDetect_setInputImageParam(&d, 0, 640, 480), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MvecDetect_setInputImageParam(&d, 320, 0, 480), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MvecDetect_setInputImageParam(&d, 320, 640, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MvecDetect_setInputImageParam(nullptr, 320, 640, 480), r::kInvalidArgument);
}

TEST(MvecDetect, ResolutionParameters) {
    TestArena arena(1 << 16);
    MvecDetect d;
    zul_plix_construct_MvecDetect(&d, arena.heap());
    EXPECT_EQ(zul_plix_MvecDetect_setResoParam(&d, 30, 256, 32, 4, 25), -1);  // no level-0 size yet
    EXPECT_EQ(d.levelCount, 0);
    ASSERT_EQ(zul_plix_MvecDetect_setInputImageParam(&d, 320, 640, 480), 2);
    EXPECT_EQ(zul_plix_MvecDetect_setResoParam(&d, 0, 256, 32, 4, 25), r::kInvalidArgument);
    ASSERT_EQ(zul_plix_MvecDetect_setResoParam(&d, 30, 256, 32, 4, 25), 0);
    EXPECT_EQ(d.levelCount, 4);
    EXPECT_EQ((std::array<int32_t, 4>{d.maxFeatures[0], d.maxFeatures[1], d.maxFeatures[2], d.maxFeatures[3]}),
              (std::array<int32_t, 4>{256, 128, 64, 0}));
    EXPECT_EQ((std::array<int32_t, 4>{d.searchRange[0], d.searchRange[1], d.searchRange[2], d.searchRange[3]}),
              (std::array<int32_t, 4>{4, 4, 4, 8}));
    // The feature count stops halving at minFeatures.
    ASSERT_EQ(zul_plix_MvecDetect_setResoParam(&d, 30, 100, 40, 4, 25), 0);
    EXPECT_EQ(d.maxFeatures[1], 50);
    EXPECT_EQ(d.maxFeatures[2], 40);
    // Level 0 no larger than minSide: one level, searched as a whole.
    ASSERT_EQ(zul_plix_MvecDetect_setResoParam(&d, 240, 256, 32, 4, 50), 0);
    EXPECT_EQ(d.levelCount, 1);
    EXPECT_EQ(d.maxFeatures[0], 0);
    EXPECT_EQ(d.searchRange[0], 50 * 277 / 100);  // isqrt(320 · 240) = 277
    // Sixteen levels at most.
    ASSERT_EQ(zul_plix_MvecDetect_setInputImageParam(&d, 1 << 30, 1 << 30, 1 << 30), 2);
    ASSERT_EQ(zul_plix_MvecDetect_setResoParam(&d, 1, 4, 1, 4, 25), 0);
    EXPECT_EQ(d.levelCount, 16);
}

TEST(MvecDetect, LifecycleCodes) {
    TestArena arena(1 << 22);
    MvecDetect d;
    zul_plix_construct_MvecDetect(&d, arena.heap());
    EXPECT_EQ(d.blockSize, 15);
    EXPECT_EQ(d.lsmDof, 6);
    EXPECT_EQ(d.spread, 65535);
    EXPECT_EQ(zul_plix_MvecDetect_begin(&d), r::kInvalidState);  // no level-0 size
    EXPECT_EQ(zul_plix_MvecDetect_detectMvec(&d, nullptr, nullptr), r::kInvalidState);
    EXPECT_EQ(zul_plix_MvecDetect_detectMvec(nullptr, nullptr, nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MvecDetect_setBaseImage(&d), r::kInvalidState);
    EXPECT_EQ(zul_plix_MvecDetect_createMultiResoImages(&d, 0), r::kInvalidState);
    EXPECT_EQ(zul_plix_MvecDetect_createMultiResoImages(&d, 3), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MvecDetect_createFeatPntList(&d, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MvecDetect_createFeatPntList(&d, 1), r::kInvalidState);
    EXPECT_EQ(zul_plix_MvecDetect_end(&d), 0);
    ASSERT_EQ(zul_plix_MvecDetect_setInputImageParam(&d, 320, 640, 480), 2);
    EXPECT_EQ(zul_plix_MvecDetect_begin(&d), r::kInvalidState);  // no level count
    ASSERT_EQ(zul_plix_MvecDetect_setResoParam(&d, 30, 256, 32, 4, 25), 0);
    d.lsmDof = 3;
    EXPECT_EQ(zul_plix_MvecDetect_begin(&d), r::kOutOfMemory);
    EXPECT_TRUE(arena.allReturned());
    d.lsmDof = 6;
    ASSERT_EQ(zul_plix_MvecDetect_begin(&d), 0);
    EXPECT_EQ(zul_plix_MvecDetect_begin(&d), r::kInvalidState);
    EXPECT_EQ(zul_plix_MvecDetect_setResoParam(&d, 30, 256, 32, 4, 25), r::kInvalidState);
    EXPECT_EQ(zul_plix_MvecDetect_setInputImageParam(&d, 320, 640, 480), r::kInvalidState);
    // Work level 0 never filled.
    EXPECT_EQ(zul_plix_MvecDetect_detectMvec(&d, nullptr, nullptr), r::kInvalidState);
    EXPECT_EQ(zul_plix_MvecDetect_setBaseImage(&d), r::kInvalidState);
    EXPECT_EQ(zul_plix_MvecDetect_end(&d), 0);
    EXPECT_EQ(zul_plix_MvecDetect_end(&d), 0);
    EXPECT_TRUE(arena.allReturned());
    // Every allocation of begin failing in turn releases everything.
    for (uint32_t k = 1; k < 200; ++k) {
        arena.failAt(k);
        const int32_t code = zul_plix_MvecDetect_begin(&d);
        arena.failAt(0);
        if (code == 0) {
            zul_plix_MvecDetect_end(&d);
            EXPECT_GT(k, 5u);
            break;
        }
        EXPECT_EQ(code, r::kOutOfMemory) << k;
        EXPECT_EQ(d.workPyramid, nullptr);
        EXPECT_TRUE(arena.allReturned()) << k;
    }
}

TEST(MvecDetect, BlockMeanTruncates) {
    TestArena arena(1 << 16);
    Luma flat(arena.heap(), 20, 20);
    flat.fill([](int32_t, int32_t) { return 100; });
    const int32_t want[] = {100, 99, 99, 99};
    const int32_t sizes[] = {4, 5, 7, 15};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(zul_plix_MvecDetect_blockMean(&flat.img, 10, 10, sizes[i]), want[i]);
    EXPECT_EQ(zul_plix_MvecDetect_blockMean(&flat.img, 10, 10, 6), 0);
    // N = 4: the block starts two left and two up; (s + 8) >> 4.
    Luma ramp(arena.heap(), 8, 8);
    ramp.fill([](int32_t x, int32_t y) { return x + 8 * y; });
    // Pixels (0..3) x (0..3): mean 3 + 8·1.5 = 13.5, rounds up to 14.
    EXPECT_EQ(zul_plix_MvecDetect_blockMean(&ramp.img, 2, 2, 4), 14);
}

TEST(MvecDetect, MeanRemovedSadAndEarlyAbort) {
    TestArena arena(1 << 16);
    Luma a(arena.heap(), 20, 20), b(arena.heap(), 20, 20);
    a.fill([](int32_t x, int32_t y) { return 50 + ((x * 7 + y * 3) % 11); });
    b.fill([](int32_t x, int32_t y) { return 80 + ((x * 7 + y * 3) % 11); });
    // Equal up to an offset of 30, which the block means remove when A's
    // mean plus 30 equals B's: 0 for every size.
    for (int32_t n : {4, 5, 7, 15}) {
        const int32_t meanB = zul_plix_MvecDetect_blockMean(&b.img, 10, 10, n);
        EXPECT_EQ(zul_plix_MvecDetect_blockSadMeanRemoved(&a.img, 10, 10, meanB - 30, &b.img, 10, 10, kNoMatch, n), 0)
            << n;
    }
    // A flat A against a B with one bright pixel, N = 5 (means 10 and 10·24/25).
    Luma fa(arena.heap(), 10, 10), fb(arena.heap(), 10, 10);
    fa.fill([](int32_t, int32_t) { return 10; });
    fb.fill([](int32_t x, int32_t y) { return x == 5 && y == 5 ? 60 : 10; });
    // blockMean(B) = (300 · 2621) >> 16 = 11, d = 10 − 11 = −1:
    // 24 pixels |0 + 1| and one |−50 + 1| = 24 + 49.
    EXPECT_EQ(zul_plix_MvecDetect_blockSadMeanRemoved(&fa.img, 5, 5, 10, &fb.img, 5, 5, 0, 5), 73);
    // Only N = 15 gives up past the limit.
    Luma big(arena.heap(), 30, 30), flat(arena.heap(), 30, 30);
    flat.fill([](int32_t, int32_t) { return 0; });
    big.fill([](int32_t x, int32_t) { return x * 8; });
    const int32_t full = zul_plix_MvecDetect_blockSadMeanRemoved(&big.img, 15, 15, 0, &flat.img, 15, 15, kNoMatch, 15);
    EXPECT_GT(full, 100);
    EXPECT_EQ(zul_plix_MvecDetect_blockSadMeanRemoved(&big.img, 15, 15, 0, &flat.img, 15, 15, 100, 15), kNoMatch);
    EXPECT_EQ(zul_plix_MvecDetect_blockSadMeanRemoved(&big.img, 15, 15, 0, &flat.img, 15, 15, 100, 7),
              zul_plix_MvecDetect_blockSadMeanRemoved(&big.img, 15, 15, 0, &flat.img, 15, 15, kNoMatch, 7));
    EXPECT_EQ(zul_plix_MvecDetect_blockSadMeanRemoved(&big.img, 15, 15, 0, &flat.img, 15, 15, 100, 6), 0);
}

TEST(MvecDetect, BlockSearch) {
    TestArena arena(1 << 16);
    Luma a(arena.heap(), 24, 24), b(arena.heap(), 24, 24);
    auto tex = [](int32_t x, int32_t y) { return (x * 37 + y * 91 + x * y * 13) % 200; };
    a.fill(tex);
    b.fill([&](int32_t x, int32_t y) { return tex(x - 2, y + 1); });  // A's (x, y) is B's (x + 2, y − 1)
    const int32_t mean = zul_plix_MvecDetect_blockMean(&a.img, 11, 11, 5);
    int32_t x = 11, y = 11, cost = -1;
    EXPECT_EQ(zul_plix_MvecDetect_searchBlock(&x, &y, &cost, &a.img, &b.img, 11, 11, mean, 3, 5), 0);
    EXPECT_EQ(x, 13);
    EXPECT_EQ(y, 10);
    EXPECT_EQ(cost, 0);
    // The window leaving A: position kept, cost 0x40000000.
    x = 3;
    y = 11;
    EXPECT_EQ(zul_plix_MvecDetect_searchBlock(&x, &y, &cost, &a.img, &b.img, 11, 11, mean, 2, 5), -1);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(cost, kNoMatch);
    x = 11;
    cost = 0;
    EXPECT_EQ(zul_plix_MvecDetect_searchBlock(&x, &y, &cost, &a.img, &b.img, 11, 11, mean, -1, 5), r::kInvalidArgument);
    EXPECT_EQ(cost, kNoMatch);
    EXPECT_EQ(x, 11);
    // Flat images: every candidate costs 0, the start (distance 0) wins.
    Luma f(arena.heap(), 24, 24);
    f.fill([](int32_t, int32_t) { return 9; });
    x = 12;
    y = 12;
    EXPECT_EQ(zul_plix_MvecDetect_searchBlock(&x, &y, &cost, &f.img, &f.img, 12, 12, 9, 3, 7), 0);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 12);
    EXPECT_EQ(cost, 0);
    // Two equal candidates at the same distance: the earlier (upper) stays.
    Luma g(arena.heap(), 24, 24);
    g.fill([](int32_t x, int32_t y) { return (y == 10 || y == 14) && x == 12 ? 200 : 0; });
    Luma dot(arena.heap(), 24, 24);
    dot.fill([](int32_t x, int32_t y) { return x == 12 && y == 12 ? 200 : 0; });
    const int32_t m = zul_plix_MvecDetect_blockMean(&dot.img, 12, 12, 4);
    x = 12;
    y = 12;
    EXPECT_EQ(zul_plix_MvecDetect_searchBlock(&x, &y, &cost, &dot.img, &g.img, 12, 12, m, 2, 4), 0);
    EXPECT_EQ(y, 10);
}

TEST(MvecDetectLuma, NormalisationMapsMeanAndSpread) {
    TestArena arena(1 << 16);
    Luma flat(arena.heap(), 9, 5);
    flat.fill([](int32_t, int32_t) { return 77; });
    ASSERT_EQ(zul_plix_ImageUint8_normForMvecDetect(&flat.img, &flat.img), 0);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(flat.at(x, y), 128);
    // Two levels 100 and 140 in equal parts: mean 120, variance 400, f =
    // 32768 / 40 = 819; 100 -> 128 + ((128·819·−20) >> 15) = 64, 140 -> 191.
    Luma two(arena.heap(), 4, 2), out(arena.heap(), 1, 1);
    two.fill([](int32_t x, int32_t) { return x < 2 ? 100 : 140; });
    ASSERT_EQ(zul_plix_ImageUint8_normForMvecDetect(&out.img, &two.img), 0);
    EXPECT_EQ(out.img.width, 4);
    EXPECT_EQ(out.at(0, 0), 64);
    EXPECT_EQ(out.at(3, 1), 191);
    EXPECT_EQ(two.at(0, 0), 100);  // the source stays
    Luma i32(arena.heap(), 4, 4, zul_plix::kImageFormat_INT32);
    EXPECT_EQ(zul_plix_ImageUint8_normForMvecDetect(&out.img, &i32.img), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_ImageUint8_normForMvecDetect(nullptr, &two.img), r::kInvalidArgument);
    arena.failAt(1);
    EXPECT_EQ(zul_plix_ImageUint8_normForMvecDetect(&two.img, &two.img), r::kOutOfMemory);
}

// The 4 x 4 kernel: a diagonal line per output pixel, mirrored on odd output
// columns. A 6 x 4 source gives two outputs over columns 0-3 and 2-5.
TEST(MvecDetectLuma, HalvingKernelAndSizes) {
    TestArena arena(1 << 16);
    Luma src(arena.heap(), 6, 4), dst(arena.heap(), 1, 1);
    src.fill([](int32_t x, int32_t y) { return 8 * (x + 6 * y); });
    ASSERT_EQ(zul_plix_ImageUint8_shrink2ForMvecDetect(&dst.img, &src.img), 0);
    ASSERT_EQ(dst.img.width, 2);
    ASSERT_EQ(dst.img.height, 1);
    auto s = [&](int32_t x, int32_t y) { return static_cast<int32_t>(src.at(x, y)); };
    const int32_t even = (s(2, 0) + s(3, 1) + s(0, 2) + s(1, 3) + 2 * s(1, 1) + 2 * s(2, 2)) >> 3;
    const int32_t odd = (s(3, 0) + s(2, 1) + s(5, 2) + s(4, 3) + 2 * s(4, 1) + 2 * s(3, 2)) >> 3;
    EXPECT_EQ(dst.at(0, 0), even);
    EXPECT_EQ(dst.at(1, 0), odd);
    // A single bright pixel on the even diagonal's corner shows only there.
    src.fill([](int32_t x, int32_t y) { return x == 2 && y == 0 ? 240 : 0; });
    ASSERT_EQ(zul_plix_ImageUint8_shrink2ForMvecDetect(&dst.img, &src.img), 0);
    EXPECT_EQ(dst.at(0, 0), 30);
    EXPECT_EQ(dst.at(1, 0), 0);
    // Sides 2 and 3 give nothing.
    for (int32_t side : {2, 3}) {
        Luma small(arena.heap(), side, 8);
        small.fill([](int32_t, int32_t) { return 1; });
        ASSERT_EQ(zul_plix_ImageUint8_shrink2ForMvecDetect(&dst.img, &small.img), 0);
        EXPECT_EQ(dst.img.width, 0);
    }
    // The last row and column read are 2j + 3 and 2i + 3: a 7 x 7 source gives
    // 2 x 2 and never reads its last row or column.
    Luma seven(arena.heap(), 7, 7), marked(arena.heap(), 7, 7), d2(arena.heap(), 1, 1);
    seven.fill([](int32_t x, int32_t y) { return (x * 5 + y * 3) % 17; });
    marked.fill([](int32_t x, int32_t y) { return x == 6 || y == 6 ? 255 : (x * 5 + y * 3) % 17; });
    ASSERT_EQ(zul_plix_ImageUint8_shrink2ForMvecDetect(&dst.img, &seven.img), 0);
    ASSERT_EQ(zul_plix_ImageUint8_shrink2ForMvecDetect(&d2.img, &marked.img), 0);
    ASSERT_EQ(dst.img.width, 2);
    EXPECT_EQ(std::memcmp(dst.img.plane0, d2.img.plane0, 2), 0);
    EXPECT_EQ(std::memcmp(dst.img.plane0 + dst.img.pitch0, d2.img.plane0 + d2.img.pitch0, 2), 0);
}

// Identical textured images give the identity (asserted on mapped points:
// the fit in software Double can give m0 = 32767).
TEST(MvecDetect, FirstDetectionSetsTheBaseAndIdenticalImagesGiveTheIdentity) {
    Detector k;
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Pair p(k.arena.heap(), I);
    ASSERT_EQ(zul_plix_MvecDetect_begin(&k.d), 0);
    k.work(p.base);
    k.d.result.m[2] = 12345;
    EXPECT_EQ(zul_plix_MvecDetect_detectMvec(&k.d, nullptr, nullptr), 0);
    EXPECT_EQ(k.d.result.m[0], 32768);
    EXPECT_EQ(k.d.result.m[2], 0);
    EXPECT_EQ(k.d.basePyramid[3].width, 38);
    EXPECT_EQ(k.d.basePyramid[3].height, 28);
    EXPECT_GT(k.d.baseFeatures[0].count, 100);
    EXPECT_EQ(k.d.baseFeatures[3].count, 0);
    k.work(p.base);
    EXPECT_EQ(zul_plix_MvecDetect_detectMvec(&k.d, nullptr, nullptr), 0);
    EXPECT_LT(worstCorner(k.d.result, I, 320, 240, 2), 0.5);
    int32_t y[3] = {-1, -1, -1};
    EXPECT_EQ(zul_plix_MvecDetect_calcYDiff(&k.d, y), 0);
    EXPECT_EQ(y[0], 0);
    EXPECT_EQ(y[1], 0);
    EXPECT_EQ(zul_plix_MvecDetect_calcDiff(&k.d, 0, 0, 320, 240), 0);
    EXPECT_GT(zul_plix_MvecDetect_calcFeatRelSum(&k.d), 0);
}

TEST(MvecDetect, RecoversShiftsAndASmallAffineWarp) {
    // H maps a work pixel to the scene (base) point it shows.
    const double shifts[][9] = {
        {1, 0, 3, 0, 1, -2, 0, 0, 1},
        {1, 0, -7, 0, 1, 5, 0, 0, 1},
        {1.01, 0.008, -2.5, -0.006, 0.995, 1.5, 0, 0, 1},
    };
    uint64_t hash = 1469598103934665603ull;
    for (const auto& H : shifts) {
        Detector k;
        Pair p(k.arena.heap(), H);
        const Mvec6F32 m = k.detect(p.base, p.moved);
        EXPECT_LT(worstCorner(m, H, 320, 240, 2), 1.0) << H[2];
        for (int32_t v : m.m) hash = (hash ^ static_cast<uint32_t>(v)) * 1099511628211ull;
    }
    // The same models on every target.
    EXPECT_EQ(hash, 0x31b0a03c8bb4fb74ull) << std::hex << hash;
}

// Level 0 no larger than minSide: only the global search runs, and the
// result is a whole-pixel translation times the ratio.
TEST(MvecDetect, SingleLevelIsAGlobalTranslation) {
    Detector k(640, 480, 80);  // level 0 of 80 x 60
    ASSERT_EQ(zul_plix_MvecDetect_setResoParam(&k.d, 60, 256, 32, 4, 25), 0);
    ASSERT_EQ(k.d.levelCount, 1);
    const double H[9] = {1, 0, 3, 0, 1, -2, 0, 0, 1};
    Pair p(k.arena.heap(), H, 80, 60);
    const Mvec6F32 m = k.detect(p.base, p.moved);
    // A base pixel (x, y) is the work pixel (x − 3, y + 2), in input pixels
    // times 8.
    EXPECT_EQ((std::array<int32_t, 6>{m.m[0], m.m[1], m.m[2], m.m[3], m.m[4], m.m[5]}),
              (std::array<int32_t, 6>{32768, 0, -3 * 8 * 32768, 0, 32768, 2 * 8 * 32768}));
    // A negative range has no candidate: (0, 0).
    zul_plix_MvecDetect_end(&k.d);
    k.d.searchRange[0] = -1;
    const Mvec6F32 none = k.detect(p.base, p.moved);
    EXPECT_EQ(none.m[2], 0);
    EXPECT_EQ(none.m[5], 0);
}

TEST(MvecDetectMeasures, NotBegunAndEmptyRectangles) {
    TestArena arena(1 << 16);
    MvecDetect d;
    zul_plix_construct_MvecDetect(&d, arena.heap());
    EXPECT_EQ(zul_plix_MvecDetect_calcFeatSum(&d), 65535);
    EXPECT_EQ(zul_plix_MvecDetect_calcFeatRelSum(&d), 65535);
    EXPECT_EQ(zul_plix_MvecDetect_calcDiff(&d, 0, 0, 100, 100), 0);
    EXPECT_EQ(zul_plix_MvecDetect_calcHighFreq(&d), r::kInvalidState);
    int32_t out[3] = {5, 5, 5};
    EXPECT_EQ(zul_plix_MvecDetect_calcYDiff(&d, out), r::kInvalidState);
    EXPECT_EQ((std::array<int32_t, 3>{out[0], out[1], out[2]}), (std::array<int32_t, 3>{0, 0, 0}));

    // Images that differ everywhere: a rectangle 4 pixels wide visits no
    // block, a wider one does.
    Detector k;
    const double H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Pair p(k.arena.heap(), H);
    Luma other(k.arena.heap(), 320, 240);
    other.fill([](int32_t x, int32_t y) { return (x + y) % 2 ? 255 : 0; });
    k.detect(p.base, p.base);
    k.work(other);
    EXPECT_EQ(zul_plix_MvecDetect_calcDiff(&k.d, 40, 40, 44, 80), 0);
    EXPECT_GT(zul_plix_MvecDetect_calcDiff(&k.d, 40, 40, 45, 80), 0);
    // Level 0 sizes that differ.
    Luma small(k.arena.heap(), 100, 100);
    k.work(small);
    EXPECT_EQ(zul_plix_MvecDetect_calcFeatSum(&k.d), 65535);
    EXPECT_EQ(zul_plix_MvecDetect_calcYDiff(&k.d, out), r::kInvalidState);
    // A level 0 one pixel wide has no 2 x 2 block.
    Luma thin(k.arena.heap(), 1, 40);
    thin.fill([](int32_t, int32_t) { return 3; });
    k.work(thin);
    ASSERT_EQ(zul_plix_Image_init(&k.d.basePyramid[0], 1, 40, thin.img.plane0, zul_plix::kImageFormat_UINT8), 0);
    out[0] = out[1] = out[2] = 9;
    EXPECT_EQ(zul_plix_MvecDetect_calcYDiff(&k.d, out), r::kInvalidState);
    EXPECT_EQ((std::array<int32_t, 3>{out[0], out[1], out[2]}), (std::array<int32_t, 3>{0, 0, 0}));
}

// calcYDiff maps with + 16386: an estimate half a pixel and one unit to the
// left still lands on the same pixels, where + 16384 would move one pixel.
TEST(MvecDetectMeasures, YDiffRoundingAtAHalfPixel) {
    Detector k;
    const double H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Pair p(k.arena.heap(), H);
    k.detect(p.base, p.base);
    Mvec6F32& e = *k.d.estimate;
    e = Mvec6F32{{32768, 0, -16385, 0, 32768, 0}};
    int32_t out[3];
    ASSERT_EQ(zul_plix_MvecDetect_calcYDiff(&k.d, out), 0);
    EXPECT_EQ(out[0], 0);
    e.m[2] = -16387;
    ASSERT_EQ(zul_plix_MvecDetect_calcYDiff(&k.d, out), 0);
    EXPECT_GT(out[0], 0);
}

TEST(MvecDetectMeasures, HighFrequencyOfStripes) {
    Detector k;
    const double H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Pair p(k.arena.heap(), H);
    k.detect(p.base, p.base);
    Luma stripes(k.arena.heap(), 8, 8);
    stripes.fill([](int32_t x, int32_t) { return x % 2 ? 100 : 0; });
    ASSERT_EQ(zul_plix_Image_init(&k.d.basePyramid[0], 8, 8, stripes.img.plane0, zul_plix::kImageFormat_UINT8), 0);
    // 36 samples (step 1): the columns respond 600 each, the rows and
    // diagonals 0: (36 · 601 · 256) / (36 + 1).
    EXPECT_EQ(zul_plix_MvecDetect_calcHighFreq(&k.d), 36 * 601 * 256 / 37);
}

// Level 0 alone with hand-picked base points against a work image moved by
// whole pixels: the fits need more than minMatches (4) weighted matches, and
// the second fit reweights by the residual of the first.
struct FineLevel {
    Detector k;
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Pair p{k.arena.heap(), I};
    std::unique_ptr<Luma> moved;
    // The base set; `points` interior points of level 0 kept.
    FineLevel(int32_t points, int32_t shift) {
        EXPECT_EQ(zul_plix_MvecDetect_begin(&k.d), 0);
        k.work(p.base);
        EXPECT_EQ(zul_plix_MvecDetect_detectMvec(&k.d, nullptr, nullptr), 0);
        const double H[9] = {1, 0, -static_cast<double>(shift), 0, 1, 0, 0, 0, 1};
        moved = std::make_unique<Luma>(k.arena.heap(), 320, 240);
        p.scene.render(moved.get(), H, 1.0);
        k.work(*moved);
        EXPECT_EQ(zul_plix_MvecDetect_createMultiResoImages(&k.d, 0), 0);
        zul_plix::FeatPntList& list = k.d.baseFeatures[0];
        int32_t kept = 0;
        for (int32_t i = 0; i < list.count && kept < points; ++i) {
            const FeatPnt q = list.points[i];
            if (q.x < 30 || q.x > 290 || q.y < 30 || q.y > 210 || q.score < 40) continue;
            list.points[kept++] = q;
        }
        EXPECT_EQ(kept, points);
        list.count = points;
        zul_plix_Mvec6F32_setIdentity(k.d.estimate);
        EXPECT_EQ(zul_plix_MvecDetect_detectMvecAtEachResolution(&k.d, 0, nullptr, nullptr), 0);
    }
    const FeatPnt& point(int32_t i) const { return k.d.baseFeatures[0].points[i]; }
};

TEST(MvecDetectFit, FiveMatchesAreTheFewestThatFit) {
    FineLevel four(4, 1);
    EXPECT_EQ(of6(*four.k.d.estimate), (std::array<int32_t, 6>{32768, 0, 0, 0, 32768, 0}));
    // No fit: each match is one pixel from the estimate and keeps three
    // quarters of its weight min(score, 32) >> 1.
    for (int32_t i = 0; i < 4; ++i) {
        const FeatPnt& q = four.point(i);
        EXPECT_EQ(q.mx, q.x + 1);
        EXPECT_EQ(q.weight, (((q.score < 32 ? q.score : 32) >> 1) * 192) >> 8) << i;
    }
    FineLevel five(5, 1);
    const Mvec6F32& e = *five.k.d.estimate;
    EXPECT_NEAR(e.m[2] + e.m[0] * 160.0 + e.m[1] * 120.0 - 32768.0 * 160, 32768, 1024);
    EXPECT_NEAR(e.m[5] + e.m[3] * 160.0 + e.m[4] * 120.0 - 32768.0 * 120, 0, 1024);
    // Two pixels from the estimate: no weight is left.
    FineLevel far(4, 2);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(far.point(i).weight, 0) << i;
}

// The spread sums products of two scores and a scaled squared distance,
// which pass 32 bits for strong far-apart pairs.
TEST(MvecDetect, SpreadInSixtyFourBits) {
    Detector k;
    k.d.featureGain = 32 * 32768;  // scores near 255
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Pair p(k.arena.heap(), I);
    k.detect(p.base, p.base);
    const zul_plix::FeatPntList& list = k.d.baseFeatures[0];
    const int64_t s = 0x2000000 / (320 * 240);
    int64_t sum = 0, largest = 0;
    for (int32_t a = 0; a < list.count; ++a)
        for (int32_t b = 0; b < a; ++b) {
            const int64_t dx = list.points[a].x - list.points[b].x, dy = list.points[a].y - list.points[b].y;
            const int64_t product = int64_t{list.points[a].score} * list.points[b].score * (((dx * dx + dy * dy) * s) >> 10);
            largest = std::max(largest, product);
            sum += product >> 15;
        }
    EXPECT_GT(largest, int64_t{1} << 31);
    EXPECT_EQ(k.d.spread, sum / (int64_t{list.count} * (list.count - 1) / 2));
    EXPECT_EQ(zul_plix_MvecDetect_calcFeatSum(&k.d), k.d.spread);
}

// Points that lie too close together use the voting search at the fine
// levels: only the translation changes there.
TEST(MvecDetect, VotingSearchFindsTheShift) {
    Detector k;
    k.d.spreadThreshold = 0x7fffffff;
    const double H[9] = {1, 0, 3, 0, 1, -2, 0, 0, 1};
    Pair p(k.arena.heap(), H);
    const Mvec6F32 m = k.detect(p.base, p.moved);
    EXPECT_EQ(m.m[1], 0);
    EXPECT_EQ(m.m[3], 0);
    EXPECT_LT(worstCorner(m, H, 320, 240, 2), 1.0);
}

// An initial model seeds the coarsest level (its translation at the centre)
// and a target pyramid of a frame related to the base by T adds matches.
TEST(MvecDetect, InitialAndTargetModels) {
    Detector k;
    const double H[9] = {1, 0, 9, 0, 1, -6, 0, 0, 1};
    Pair p(k.arena.heap(), H);
    ASSERT_EQ(zul_plix_MvecDetect_begin(&k.d), 0);
    k.work(p.base);
    ASSERT_EQ(zul_plix_MvecDetect_detectMvec(&k.d, nullptr, nullptr), 0);
    // The target is the base itself: T is the identity.
    ASSERT_EQ(zul_plix_Image_init(&k.d.targetPyramid[0], 320, 240, p.base.img.plane0, zul_plix::kImageFormat_UINT8), 0);
    const Mvec6F32 identity{{32768, 0, 0, 0, 32768, 0}};
    const Mvec6F32 initial{{32768, 0, -18 * 32768, 0, 32768, 12 * 32768}};
    k.work(p.moved);
    ASSERT_EQ(zul_plix_MvecDetect_detectMvec(&k.d, &initial, &identity), 0);
    EXPECT_LT(worstCorner(k.d.result, H, 320, 240, 2), 1.0);
    EXPECT_GT(k.d.targetFeatures[0].count, 0);
    int32_t weighted = 0;
    for (int32_t i = 0; i < k.d.targetFeatures[0].count; ++i) weighted += k.d.targetFeatures[0].points[i].weight > 0;
    EXPECT_GT(weighted, 0);
}

}  // namespace

namespace {

// The vector row sum gives the portable sum for every length and every
// byte pair, extremes included.
TEST(MvecDetectSad, VectorRowsMatchThePortableBody) {
    std::vector<uint8_t> a(300), b(300);
    uint32_t s = 12345;
    for (size_t i = 0; i < a.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        a[i] = static_cast<uint8_t>(s >> 24);
        b[i] = static_cast<uint8_t>(s >> 16);
    }
    for (size_t i = 0; i < 40; ++i) {
        a[i] = 255;
        b[i] = 0;
    }
    for (int32_t offset = 0; offset < 8; ++offset)
        for (int32_t n = 0; n <= 260; ++n) {
            const uint32_t want = zul_plix::mvecdetect::rowSadPortable(a.data() + offset, b.data() + offset, n);
            EXPECT_EQ(zul_plix::mvecdetect::rowSad(a.data() + offset, b.data() + offset, n), want) << offset << " " << n;
#if defined(__ARM_NEON)
            EXPECT_EQ(zul_plix::mvecdetect::rowSadNeon(a.data() + offset, b.data() + offset, n), want);
#endif
        }
#if defined(__ARM_NEON)
    EXPECT_TRUE(zul_plix::mvecdetect::rowSadIsVector());
#endif
    EXPECT_EQ(zul_plix::mvecdetect::rowSadPortable(a.data(), b.data(), 40), 40u * 255u);
}

}  // namespace
