// Edge-preserving smoothing of a frame's luma.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/result.h"
#include "engine/epsmooth.h"
#include "hdrutil/executor_fixture.h"
#include "hdrutil/pixel_op.h"
#include "hdrutil/shrink_y.h"
#include "support/test_arena.h"

namespace {

namespace r = zul_plix_result;
using zul_plix::Image;

// A UINT8 frame (or the luma of a YVU 4:2:0 semi-planar one) from a pattern.
struct Source {
    // luma is called once per pixel with its column and row. A size or format that cannot be
    // allocated is reported with EXPECT, because the fatal assertions of gtest cannot be used in a
    // constructor.
    template <class F>
    Source(zul_plix::Heap2* heap, int32_t w, int32_t h, int32_t format, F luma) {
        zul_plix_construct_Image(&img, heap);
        EXPECT_EQ(zul_plix_HDRUtil_assignImage(&img, w, h, format), 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) img.plane0[static_cast<int64_t>(y) * img.pitch0 + x] = luma(x, y);
        if (format == 28) {
            for (int32_t y = 0; y < (h + 1) / 2; ++y)
                for (int32_t x = 0; x < w; ++x) img.plane1[static_cast<int64_t>(y) * img.pitch1 + x] = 0x33;
        }
    }
    // The planes go back to the heap given at construction, so the arena must be declared before
    // the Source.
    ~Source() { zul_plix_HDRUtil_freeImage(&img); }
    Image img;
};

// Copies row by row without the pitch padding, so pixel (x, y) lands at index y * width + x.
// statsOf relies on this, and images of different pitch can be compared directly.
std::vector<uint8_t> pixels(const Image& img) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x) out.push_back(img.plane0[static_cast<int64_t>(y) * img.pitch0 + x]);
    return out;
}

// Deterministic noise in -amplitude..amplitude.
int32_t noise(int32_t x, int32_t y, int32_t amplitude) {
    // The coordinates are hashed in unsigned arithmetic, where overflow wraps and is well defined.
    // For amplitude 12 the remainder by 25 is 0..24, shifted to -12..12.
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    h = (h ^ (h >> 13)) * 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<int32_t>(h % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
}

struct Stats {
    double mean;
    double deviation;
};

// Mean and population deviation over columns x0..x1 - 1 and rows y0..y1 - 1 of a tightly packed
// image of width w. The rectangle must not be empty, as both divide by its pixel count.
Stats statsOf(const std::vector<uint8_t>& px, int32_t w, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    double sum = 0, sum2 = 0;
    int32_t n = 0;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            const double v = px[static_cast<size_t>(y) * w + x];
            sum += v;
            sum2 += v * v;
            ++n;
        }
    const double mean = sum / n;
    return {mean, std::sqrt(sum2 / n - mean * mean)};
}

TEST(EpSmooth, RefusalsBeforeAnyAllocation) {
    TestArena arena(1 << 16);
    Source src(arena.heap(), 40, 30, 56, [](int32_t, int32_t) { return uint8_t{9}; });
    Image out;
    zul_plix_construct_Image(&out, arena.heap());
    // Taken after the source is allocated, so a later difference can only come from the refused
    // calls. Each of them spoils one argument and leaves the others usable.
    const uint32_t inUse = arena.bytesInUse();
    EXPECT_EQ(zul_plix_Quendra_epsmooth(arena.heap(), nullptr, nullptr, &src.img, 1, 8, 20, nullptr),
              r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Quendra_epsmooth(arena.heap(), nullptr, &out, nullptr, 1, 8, 20, nullptr), r::kInvalidArgument);
    for (int32_t s : {0, -3})
        EXPECT_EQ(zul_plix_Quendra_epsmooth(arena.heap(), nullptr, &out, &src.img, s, 8, 20, nullptr),
                  r::kInvalidArgument);
    for (int32_t sigma : {0, -1})
        EXPECT_EQ(zul_plix_Quendra_epsmooth(arena.heap(), nullptr, &out, &src.img, 1, 8, sigma, nullptr),
                  r::kInvalidArgument);
    for (int32_t q : {1, 0, -5})
        EXPECT_EQ(zul_plix_Quendra_epsmooth(arena.heap(), nullptr, &out, &src.img, 1, q, 20, nullptr),
                  r::kInvalidArgument);
    EXPECT_EQ(arena.bytesInUse(), inUse);
    // 255 is the format expected of an image that was constructed but never given a size, so a
    // refusal must leave the output untouched.
    EXPECT_EQ(out.format, 255);
}

TEST(EpSmooth, FlatSourceGivesAFlatToneMappedOutput) {
    uint8_t tone[256];
    for (int i = 0; i < 256; ++i) tone[i] = static_cast<uint8_t>(255 - i / 2);
    struct Case {
        int32_t w, h, format, shrink;
        const uint8_t* table;
        uint8_t expected;
    };
    // The falling table maps 77 to 255 - 77 / 2 = 217, far from 77, so a skipped table shows. Odd
    // sizes check that shrinking rounds up: 101 x 67 becomes 51 x 34 at shrink 2 and 34 x 23 at
    // shrink 3.
    const Case cases[] = {{101, 67, 28, 2, nullptr, 77}, {101, 67, 28, 3, tone, 255 - 38},
                          {64, 64, 56, 1, tone, 255 - 38}, {33, 90, 56, 1, nullptr, 77}};
    for (const Case& c : cases) {
        TestArena arena(1 << 20);
        Source src(arena.heap(), c.w, c.h, c.format, [](int32_t, int32_t) { return uint8_t{77}; });
        Image out;
        zul_plix_construct_Image(&out, arena.heap());
        ASSERT_EQ(zul_plix_Quendra_epsmooth(arena.heap(), nullptr, &out, &src.img, c.shrink, 4, 12, c.table), 0);
        EXPECT_EQ(out.format, 56);
        EXPECT_EQ(out.width, (c.w + c.shrink - 1) / c.shrink);
        EXPECT_EQ(out.height, (c.h + c.shrink - 1) / c.shrink);
        for (uint8_t v : pixels(out)) ASSERT_EQ(v, c.expected) << c.w << "x" << c.h << " s" << c.shrink;
        zul_plix_HDRUtil_freeImage(&out);
    }
}

TEST(EpSmooth, BelowTheMinimumLevelSizeTheOutputIsTheShrunkenLuma) {
    TestArena arena(1 << 20);
    Source src(arena.heap(), 90, 50, 28, [](int32_t x, int32_t y) { return uint8_t((x * 7 + y * 3) & 0xff); });
    uint8_t tone[256];
    // The table wraps, with 85 giving 255 and 86 giving 2, so neighbouring levels can map far
    // apart.
    for (int i = 0; i < 256; ++i) tone[i] = static_cast<uint8_t>((i * 3) & 0xff);
    for (const uint8_t* table : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(tone)}) {
        Image out, ref;
        zul_plix_construct_Image(&out, arena.heap());
        zul_plix_construct_Image(&ref, arena.heap());
        // The shrunken frame is 30 x 17: shorter than a minimum of 18.
        ASSERT_EQ(zul_plix_Quendra_epsmooth(arena.heap(), nullptr, &out, &src.img, 3, 18, 10, table), 0);
        ASSERT_EQ(zul_plix_HDRUtil_assignImage(&ref, 30, 17, 56), 0);
        ASSERT_EQ(zul_plix_HDRUtil_shrinkY(nullptr, &ref, &src.img, 3), 0);
        std::vector<uint8_t> expected = pixels(ref);
        // The reference is mapped after shrinking, which fixes the order: the table acts on the
        // shrunken values, not on the source pixels.
        if (table != nullptr)
            for (uint8_t& v : expected) v = table[v];
        EXPECT_EQ(pixels(out), expected);
        zul_plix_HDRUtil_freeImage(&out);
        zul_plix_HDRUtil_freeImage(&ref);
    }
}

TEST(EpSmooth, StepEdgeSurvivesWhileTheNoiseOnBothSidesDrops) {
    TestArena arena(1 << 21);
    const int32_t w = 128, h = 96;
    // The levels stay within 48..72 and 168..192, so no sum wraps in the byte and the two sides
    // never overlap.
    Source src(arena.heap(), w, h, 56,
               [](int32_t x, int32_t y) { return uint8_t((x < 64 ? 60 : 180) + noise(x, y, 12)); });
    Image out;
    zul_plix_construct_Image(&out, arena.heap());
    ASSERT_EQ(zul_plix_Quendra_epsmooth(arena.heap(), nullptr, &out, &src.img, 1, 8, 24, nullptr), 0);
    const std::vector<uint8_t> in = pixels(src.img);
    const std::vector<uint8_t> px = pixels(out);
    // Both windows keep 16 columns away from the edge at 64 and 8 pixels from the frame border, so
    // the deviation measures noise and not the step.
    for (const auto& side : {std::pair<int32_t, int32_t>{8, 48}, {80, 120}}) {
        const Stats before = statsOf(in, w, side.first, side.second, 8, h - 8);
        const Stats after = statsOf(px, w, side.first, side.second, 8, h - 8);
        // Even noise over -12..12 deviates by about 7.2, so less than about 3.6 may remain. The
        // check of the mean rejects smoothing that quiets a side by shifting its level.
        EXPECT_LT(after.deviation, before.deviation * 0.5) << side.first;
        EXPECT_NEAR(after.mean, before.mean, 2.0) << side.first;
    }
    // The step stays sharp: most of its height between the two columns at the
    // edge, nearly all of it within three columns on each side (a plain blur
    // of the coarse levels would spread it over a dozen).
    const double jump = statsOf(px, w, 64, 65, 8, h - 8).mean - statsOf(px, w, 63, 64, 8, h - 8).mean;
    const double near = statsOf(px, w, 64, 67, 8, h - 8).mean - statsOf(px, w, 61, 64, 8, h - 8).mean;
    // The full step is 180 - 60 = 120, so the single columns at the edge must keep two thirds of
    // it and the three-column means three quarters.
    EXPECT_GT(jump, 80.0);
    EXPECT_GT(near, 90.0);
    zul_plix_HDRUtil_freeImage(&out);
}

TEST(EpSmooth, SameBytesForEveryExecutor) {
    TestArena arena(1 << 22);
    const int32_t w = 211, h = 157;
    // Cells of 17 x 13 do not divide 211 x 157, so the last column and row of cells are cut off.
    // With noise the levels are 20..60 and 180..220, again without wrapping.
    Source src(arena.heap(), w, h, 28, [](int32_t x, int32_t y) {
        return uint8_t(((x / 17 + y / 13) % 2 ? 200 : 40) + noise(x, y, 20));
    });
    uint8_t tone[256];
    for (int i = 0; i < 256; ++i) tone[i] = static_cast<uint8_t>(std::lround(255.0 * std::sqrt(i / 255.0)));
    std::vector<uint8_t> first;
    for (int32_t workers : {-1, 0, 1, 2, 4}) {
        TestExecutor ex(workers);
        Image out;
        zul_plix_construct_Image(&out, arena.heap());
        ASSERT_EQ(zul_plix_Quendra_epsmooth(arena.heap(), ex.get(), &out, &src.img, 1, 10, 16, tone), 0) << workers;
        const std::vector<uint8_t> px = pixels(out);
        // The first run supplies the reference, so its own comparison holds trivially; the other
        // four are measured against it.
        if (first.empty()) first = px;
        EXPECT_EQ(px, first) << workers;
        zul_plix_HDRUtil_freeImage(&out);
    }
}

TEST(EpSmooth, ExhaustionAtEachAllocationReleasesEverything) {
    const int32_t w = 120, h = 80;
    int32_t failures = 0;
    // Fails the k-th allocation of the call, one further each round, until a call gets through
    // with 0. failures then equals the number of allocations that were made to fail.
    for (uint32_t k = 1; k < 200; ++k) {
        TestArena arena(1 << 20);
        Image out;
        {
            Source src(arena.heap(), w, h, 28, [](int32_t x, int32_t y) { return uint8_t(x * y); });
            zul_plix_construct_Image(&out, arena.heap());
            // Armed only once the source exists, so k counts from the first allocation after the
            // setup, and disarmed before anything is freed.
            arena.failAt(k);
            const int32_t rc = zul_plix_Quendra_epsmooth(arena.heap(), nullptr, &out, &src.img, 2, 6, 20, nullptr);
            arena.failAt(0);
            // Freed on success and failure alike, inside the scope that also destroys the source,
            // so that the arena should hold nothing when allReturned is asked.
            zul_plix_HDRUtil_freeImage(&out);
            if (rc == 0) break;
            EXPECT_EQ(rc, r::kOutOfMemory) << k;
            ++failures;
        }
        EXPECT_TRUE(arena.allReturned()) << k;
    }
    // At least nine allocations must have failed, so a call that succeeds at once, without
    // reaching the failure, cannot pass the test.
    EXPECT_GT(failures, 8);
}

}  // namespace
