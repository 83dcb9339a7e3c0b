/*
 * Tests motion detection over a burst of frames, and the reliable rectangle, the clipping of
 * models to it and the contrast table. Burst renders one synthetic scene through known affine
 * motions and gains, measures each frame's mean and deviation, and hands all of it to the detector
 * driver. The models that come back are then held against those motions by worstCorner. Frame 0 is
 * the reference, so it has to be added first and with the identity motion. The rectangle, clipping
 * and table tests need no images and check hand-computed numbers.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/isqrt.h"
#include "core/result.h"
#include "hdrutil/detect_mvecs.h"
#include "motion/drevanta_fixture.h"
#include "support/test_arena.h"

namespace {

using zul_plix::Image;
using zul_plix::Mvec6F32;
using zul_plix::MvecDetect;
namespace r = zul_plix_result;

using Model = std::array<int32_t, 6>;
Model of(const Mvec6F32& m) { return {m.m[0], m.m[1], m.m[2], m.m[3], m.m[4], m.m[5]}; }
// Coefficients are fixed point with 32768 for 1.0, in two rows: m[0..2] give x and m[3..5] give y.
// The shifts m[2] and m[5] use the same scale, so 10 pixels are 10 * 32768.
constexpr Model kIdentity = {32768, 0, 0, 0, 32768, 0};

// An affine motion: frame pixel p shows the scene at A·p.
struct Affine {
    double a, b, c, d, e, f;
};

// The arena is declared before the frames and so outlives them: members are destroyed in reverse
// order.
struct Burst {
    static constexpr int32_t W = 640, H = 480;
    TestArena arena{1 << 25};
    // The third argument scales 5200 by the padded area relative to 720 x 560, here to 4560. The
    // product is 1,838,720,000, close below the int32_t limit, so a larger W or H would overflow
    // it.
    Scene scene{W, H, 5200 * (W + 40) * (H + 40) / (720 * 560), 91, 128, 40};
    // Held by pointer because images keeps addresses inside these objects; growth of the vector
    // moves the pointers and leaves each Luma in place.
    std::vector<std::unique_ptr<Luma>> frames;
    std::vector<const Image*> images;
    std::vector<int32_t> means, deviations;
    MvecDetect d;
    int32_t ratio = 0;

    void add(const Affine& m, double gain) {
        frames.push_back(std::make_unique<Luma>(arena.heap(), W, H));
        const double Hm[9] = {m.a, m.b, m.c, m.d, m.e, m.f, 0, 0, 1};
        scene.render(frames.back().get(), Hm, gain);
        int64_t sum = 0, squares = 0;
        Luma& img = *frames.back();
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                sum += img.at(x, y);
                squares += img.at(x, y) * img.at(x, y);
            }
        const int64_t n = static_cast<int64_t>(W) * H;
        means.push_back(static_cast<int32_t>(sum / n));
        // The deviation is the root of the mean square less the squared mean. Both divisions round
        // down, yet the difference can't go negative: the mean square is at least the square of
        // the exact mean, hence of the rounded one.
        deviations.push_back(zul_plix_isqrt(static_cast<int32_t>(squares / n - (sum / n) * (sum / n))));
        images.push_back(&img.img);
    }
    Burst() {
        zul_plix_construct_MvecDetect(&d, arena.heap());
        // The driver refuses a detector with this flag set, as the refusal test checks.
        d.normalizeLevel0 = 0;
        ratio = zul_plix_MvecDetect_setInputImageParam(&d, 320, W, H);
        zul_plix_MvecDetect_setResoParam(&d, 30, 256, 32, 4, 25);
    }
    int32_t run(std::vector<Mvec6F32>* models) {
        // The sevens are no plausible model, so an entry the driver leaves unwritten fails the
        // comparisons.
        models->assign(frames.size(), Mvec6F32{{7, 7, 7, 7, 7, 7}});
        return zul_plix_HDRUtil_detectMvecs(nullptr, models->data(), &d, ratio, images.data(), means.data(),
                                            deviations.data(), static_cast<int32_t>(frames.size()), arena.heap());
    }
};

// The model of frame k maps a reference pixel p to the pixel of frame k that
// shows the same scene point: A_k^-1 · A_0 · p, A_0 the identity here.
double worstCorner(const Mvec6F32& m, const Affine& a) {
    const double det = a.a * a.e - a.b * a.d;
    double worst = 0;
    // The difference of two affine maps is itself affine, so its largest absolute value over the
    // frame falls on a corner; four points bound the error everywhere in the frame.
    for (const auto& c : {std::array<double, 2>{0, 0}, {639, 0}, {0, 479}, {639, 479}}) {
        const double u = c[0] - a.c, v = c[1] - a.f;
        // Solves A·t = c by the inverse of the 2 x 2 part. For scale 1.05 and shift (-16, -12),
        // corner (0, 0) gives u = 16, v = 12 and t = (15.24, 11.43).
        const double tx = (a.e * u - a.b * v) / det, ty = (-a.d * u + a.a * v) / det;
        const double x = (m.m[0] * c[0] + m.m[1] * c[1] + m.m[2]) / 32768.0;
        const double y = (m.m[3] * c[0] + m.m[4] * c[1] + m.m[5]) / 32768.0;
        worst = std::max(worst, std::max(std::abs(x - tx), std::abs(y - ty)));
    }
    return worst;
}

// Five frames of different exposure; the reference sits in the middle of
// the brightness order (1, 3, 0, 4, 2), so both chains run, and one frame is
// scaled on each side, so that the order of the products shows: the other
// order would move the outer frames by 0.05 times their shift, more than
// half a pixel.
TEST(HDRUtilDetectMvecs, ChainsABurstThroughItsBrightnessNeighbours) {
    Burst b;
    const Affine motions[5] = {
        {1, 0, 0, 0, 1, 0},
        {1, 0, 12, 0, 1, -10},
        {1, 0, -12, 0, 1, 9},
        {1.05, 0, -16, 0, 1.05, -12},
        {0.95, 0, 16, 0, 0.95, 12},
    };
    const double gains[5] = {1.0, 0.6, 1.4, 0.8, 1.2};
    for (int k = 0; k < 5; ++k) b.add(motions[k], gains[k]);
    std::vector<Mvec6F32> models;
    // Read after the frames are allocated, so the equality below covers just what the run itself
    // takes and gives back.
    const uint32_t before = b.arena.bytesInUse();
    ASSERT_EQ(b.run(&models), 0);
    EXPECT_EQ(b.arena.bytesInUse(), before);
    EXPECT_EQ(of(models[0]), kIdentity);
    // The limit lies below the error of a wrong product order: 0.05 times a shift of 12 is 0.6
    // pixel.
    for (int k = 1; k < 5; ++k) EXPECT_LT(worstCorner(models[k], motions[k]), 0.4) << k;
    uint64_t hash = 1469598103934665603ull;
    for (const Mvec6F32& m : models)
        for (int32_t v : m.m) hash = (hash ^ static_cast<uint32_t>(v)) * 1099511628211ull;
    // Pins the exact coefficients, which the 0.4 pixel limit can't. Each step is reversible, so a
    // change in one coefficient alone always changes the hash.
    EXPECT_EQ(hash, 0xa8c76fa4d17b1f2dull) << std::hex << hash;
}

TEST(HDRUtilDetectMvecs, OneFrameAndRefusals) {
    Burst b;
    b.add({1, 0, 0, 0, 1, 0}, 1.0);
    std::vector<Mvec6F32> models;
    ASSERT_EQ(b.run(&models), 0);
    EXPECT_EQ(of(models[0]), kIdentity);
    EXPECT_EQ(b.d.workPyramid, nullptr);  // never begun

    Mvec6F32 m[2];
    const int32_t means[2] = {1, 2}, devs[2] = {3, 4};
    const Image* imgs[2] = {b.images[0], b.images[0]};
    zul_plix::Heap2* heap = b.arena.heap();
    // Each of these calls spoils one argument and keeps the others usable, so a refusal points at
    // that argument. The null first argument is the same one the successful runs pass.
    EXPECT_EQ(zul_plix_HDRUtil_detectMvecs(nullptr, nullptr, &b.d, 2, imgs, means, devs, 2, heap), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_detectMvecs(nullptr, m, nullptr, 2, imgs, means, devs, 2, heap), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_detectMvecs(nullptr, m, &b.d, 0, imgs, means, devs, 2, heap), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_detectMvecs(nullptr, m, &b.d, 2, nullptr, means, devs, 2, heap), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_detectMvecs(nullptr, m, &b.d, 2, imgs, nullptr, devs, 2, heap), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_detectMvecs(nullptr, m, &b.d, 2, imgs, means, nullptr, 2, heap), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_detectMvecs(nullptr, m, &b.d, 2, imgs, means, devs, 0, heap), r::kInvalidArgument);
    b.d.normalizeLevel0 = 1;
    EXPECT_EQ(zul_plix_HDRUtil_detectMvecs(nullptr, m, &b.d, 2, imgs, means, devs, 2, heap), r::kInvalidArgument);
    // Cleared again, or the calls below would be refused for the flag and not for their own cause.
    b.d.normalizeLevel0 = 0;
    // Frames smaller than the detector's rectangle are refused by the shrink.
    Luma small(heap, 320, 240);
    const Image* smalls[2] = {&small.img, &small.img};
    const uint32_t before = b.arena.bytesInUse();
    EXPECT_EQ(zul_plix_HDRUtil_detectMvecs(nullptr, m, &b.d, 2, smalls, means, devs, 2, heap), r::kInvalidArgument);
    EXPECT_EQ(b.arena.bytesInUse(), before);
    // Arena exhaustion at each of the driver's own blocks.
    for (uint32_t k = 1; k <= 6; ++k) {
        b.arena.failAt(k);
        EXPECT_EQ(zul_plix_HDRUtil_detectMvecs(nullptr, m, &b.d, 2, imgs, means, devs, 2, heap), r::kOutOfMemory) << k;
        b.arena.failAt(0);
        // Compared with the same starting value in each round, so a block left behind by any
        // failed run shows.
        EXPECT_EQ(b.arena.bytesInUse(), before) << k;
    }
}

TEST(HDRUtilReliableRect, BoundsOfTheCoveredPart) {
    int32_t rect[4];
    const Mvec6F32 ids[2] = {{{32768, 0, 0, 0, 32768, 0}}, {{32768, 0, 0, 0, 32768, 0}}};
    ASSERT_EQ(zul_plix_HDRUtil_calcReliableRect(rect, ids, 641, 479, 2), 0);
    // The rectangle is left, top, right, bottom, with the right and bottom edges brought down to
    // even numbers: 641 x 479 gives 640 and 478. A count of 0 below gives the same whole frame.
    EXPECT_EQ((std::array<int32_t, 4>{rect[0], rect[1], rect[2], rect[3]}), (std::array<int32_t, 4>{0, 0, 640, 478}));
    ASSERT_EQ(zul_plix_HDRUtil_calcReliableRect(rect, ids, 641, 479, 0), 0);
    EXPECT_EQ((std::array<int32_t, 4>{rect[0], rect[1], rect[2], rect[3]}), (std::array<int32_t, 4>{0, 0, 640, 478}));
    // Frame 1 shows the reference moved by (+10, −5): the reference is
    // covered for x < w − 10 and y ≥ 5; frame 2 moved by (−3, +7).
    const Mvec6F32 moved[3] = {{{32768, 0, 0, 0, 32768, 0}},
                               {{32768, 0, 10 * 32768, 0, 32768, -5 * 32768}},
                               {{32768, 0, -3 * 32768, 0, 32768, 7 * 32768}}};
    ASSERT_EQ(zul_plix_HDRUtil_calcReliableRect(rect, moved, 640, 480, 3), 0);
    // The frames leave x from 3 to 630 and y from 5 to 473. Left and top go up to even, right and
    // bottom down, so rounding never adds uncovered pixels: 4, 6, 630, 472.
    EXPECT_EQ((std::array<int32_t, 4>{rect[0], rect[1], rect[2], rect[3]}), (std::array<int32_t, 4>{4, 6, 630, 472}));
    const Mvec6F32 singular[1] = {{{0, 0, 0, 0, 0, 0}}};
    // A zero 2 x 2 part has no inverse, which is reported as a failure and not as a bad argument.
    EXPECT_EQ(zul_plix_HDRUtil_calcReliableRect(rect, singular, 640, 480, 1), r::kFailure);
    EXPECT_EQ(zul_plix_HDRUtil_calcReliableRect(nullptr, ids, 640, 480, 1), r::kInvalidArgument);
}

TEST(HDRUtilClipMvecs, ScalesAboutTheCentreOntoTheRectangle) {
    // The frame's aspect ratio: s = rw / w = rh / h = 0.8.
    int32_t rect[4] = {64, 48, 576, 432};
    Mvec6F32 models[2] = {{{32768, 0, 0, 0, 32768, 0}}, {{32768, 0, 5 * 32768, 0, 32768, -3 * 32768}}};
    ASSERT_EQ(zul_plix_HDRUtil_clipMvecs(rect, models, 640, 480, 2), 0);
    // The rectangle is also an output: it becomes the whole frame, since the models now carry the
    // crop.
    EXPECT_EQ((std::array<int32_t, 4>{rect[0], rect[1], rect[2], rect[3]}), (std::array<int32_t, 4>{0, 0, 640, 480}));
    // Rounded to nearest by adding half the divisor: 512 * 32768 / 640 is 26214.4, giving 26214.
    const int32_t s = (320 + 512 * 32768) / 640;
    EXPECT_EQ(models[0].m[0], s);
    EXPECT_EQ(models[0].m[4], s);
    EXPECT_EQ(models[0].m[1], 0);
    auto map = [](const Mvec6F32& m, double x, double y) {
        return std::array<double, 2>{(m.m[0] * x + m.m[1] * y + m.m[2]) / 32768.0,
                                     (m.m[3] * x + m.m[4] * y + m.m[5]) / 32768.0};
    };
    // The output corners land on the rectangle's corners, the centre on its
    // centre; the second model adds its own shift afterwards.
    const auto c0 = map(models[0], 0, 0), c1 = map(models[0], 640, 480), c2 = map(models[0], 320, 240);
    EXPECT_NEAR(c0[0], 64, 0.05);
    EXPECT_NEAR(c0[1], 48, 0.05);
    EXPECT_NEAR(c1[0], 576, 0.05);
    EXPECT_NEAR(c1[1], 432, 0.05);
    EXPECT_NEAR(c2[0], 320, 0.01);
    EXPECT_NEAR(c2[1], 240, 0.01);
    const auto m1 = map(models[1], 320, 240);
    // The values show the order: scaling first keeps the centre at 320 and then adds 5. Shifting
    // first would give 324 and 237.6.
    EXPECT_NEAR(m1[0], 325, 0.01);
    EXPECT_NEAR(m1[1], 237, 0.01);
    // A wider rectangle: the height decides, rh / h.
    int32_t wide[4] = {0, 100, 640, 340};
    Mvec6F32 one[1] = {{{32768, 0, 0, 0, 32768, 0}}};
    ASSERT_EQ(zul_plix_HDRUtil_clipMvecs(wide, one, 640, 480, 1), 0);
    // The smaller ratio wins: 640 / 640 is 1 and 240 / 480 is 0.5, so m[0] is 16384 although the
    // rectangle has the full width.
    EXPECT_EQ(one[0].m[0], (240 + 240 * 32768) / 480);
    EXPECT_EQ(zul_plix_HDRUtil_clipMvecs(wide, nullptr, 640, 480, 1), r::kInvalidArgument);
}

TEST(HDRUtilDetectMvecs, ContrastTable) {
    struct Case {
        int32_t mean, deviation, j, value;
    };
    // f = 32768 up to a deviation of 1; 40 gives (20 + 32768) / 40 = 819.
    const Case cases[] = {
        {100, 0, 100, 128}, {100, 1, 101, 255}, {100, 1, 99, 0},   {100, 40, 140, 255},
        {100, 40, 120, 191}, {100, 40, 60, 0},  {100, 40, 80, 64},  {100, 2, 100, 128},
        {100, 2, 101, 192},  // f = (1 + 32768) / 2 = 16384
    };
    uint8_t table[256];
    for (const Case& c : cases) {
        zul_plix::hdrutil::detectContrastTable(table, c.mean, c.deviation);
        EXPECT_EQ(table[c.j], c.value) << c.mean << " " << c.deviation << " " << c.j;
    }
}

}  // namespace
