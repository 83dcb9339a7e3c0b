// Splitting the ghost mask between exposures: the queue key's order, seeds,
// peaks, growing, the exposure decisions, the statistics on threads, the
// three-frame rule, masks wider than 2048 and arena exhaustion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/priority_queue_int32.h"
#include "engine/blend_mask.h"
#include "ghost_fixture.h"
#include "hdrutil/executor_fixture.h"
#include "image/fill_copy.h"

namespace {

using namespace zul_plix;

TEST(BlendMaskKey, OrderIsValueThenRowThenColumn) {
    TestArena arena(1 << 20);
    PriorityQueueInt32 q;
    zul_plix_construct_PriorityQueueInt32(&q, arena.env());
    struct K {
        uint32_t v, x, y;
    };
    std::vector<K> keys = {{127, 4095, 4095}, {128, 0, 0},    {255, 4095, 4095}, {0, 4095, 4095}, {255, 0, 4095},
                           {255, 4095, 0},    {128, 1, 0},    {1, 0, 0},         {0, 0, 0},       {200, 17, 3000}};
    for (const K& k : keys) ASSERT_EQ(zul_plix_PriorityQueueInt32_add(&q, blendMaskKey(k.v, k.x, k.y)), 0);
    std::sort(keys.begin(), keys.end(), [](const K& a, const K& b) {
        if (a.v != b.v) return a.v > b.v;
        if (a.y != b.y) return a.y > b.y;
        return a.x > b.x;
    });
    for (const K& k : keys) {
        ASSERT_GT(q.count, 0);
        const int32_t key = zul_plix_PriorityQueueInt32_remove(&q);
        EXPECT_EQ(blendMaskKeyValue(key), k.v);
        EXPECT_EQ(blendMaskKeyX(key), k.x);
        EXPECT_EQ(blendMaskKeyY(key), k.y);
    }
    EXPECT_EQ(q.count, 0);
    zul_plix_destruct_PriorityQueueInt32(&q);
}

// A ghost mask of w x h over frames of 2w x 2h (grey, neither dark nor bright).
struct MaskRig {
    MaskRig(int32_t w, int32_t h, int32_t frames = 2, size_t arena = 1 << 24) : g(arena) {
        g.setFrames(frames, 2 * w, 2 * h, 28, [](int32_t, Image* f) { fillScene(f, 0.0, 0, 0, 0, 0); });
        for (int32_t i = 0; i < frames; ++i)
            for (int32_t y = 0; y < 2 * h; ++y) std::memset(lumaAt(&g.frames[i], 0, y), 128, 2 * w);
        for (Image* m : {&ghost, &src, &rem}) zul_plix_construct_Image(m, g.arena.heap());
        zul_plix_Image_init(&ghost, w, h, nullptr, kImageFormat_UINT8);
        zul_plix_ImageUint8_clear(&ghost, 0);
    }
    ~MaskRig() {
        for (Image* m : {&ghost, &src, &rem}) zul_plix_Image_init(m, 0, 0, nullptr, 255);
    }
    uint8_t& at(Image* m, int32_t x, int32_t y) { return m->plane0[static_cast<ptrdiff_t>(y) * m->pitch0 + x]; }
    void box(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) at(&ghost, x, y) = v;
    }
    int32_t split(int32_t p = 0) {
        return zul_plix_Quendra_makeBlendMask(&g.engine, &src, &rem, &ghost, &g.frames[p], &g.frames[p + 1]);
    }
    // Sets the luma of the first k sampled pixels of frame i under the mask
    // rectangle to level (rows y even, pixels x and x + 2 of every fourth x).
    void mark(int32_t i, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t k, uint8_t level) {
        Image* f = &g.frames[i];
        for (int32_t y = 0; y + 2 <= f->height && k > 0; y += 2) {
            if (y / 2 < y0 || y / 2 >= y1) continue;
            for (int32_t x = 0; x + 4 <= f->width && k > 0; x += 4) {
                if (x / 2 < x0 || x / 2 >= x1) continue;
                *lumaAt(f, x, y) = level;
                if (--k > 0) *lumaAt(f, x + 2, y) = level;
                --k;
            }
        }
    }
    int64_t sum(Image* m) {
        int64_t s = 0;
        for (int32_t y = 0; y < m->height; ++y)
            for (int32_t x = 0; x < m->width; ++x) s += at(m, x, y);
        return s;
    }
    GhostEngine g;
    Image ghost{}, src{}, rem{};
};

// The growth by mask value against the growth through the one integer
// queue, on masks of smooth blobs over noise (many equal values, so the order
// within a value decides which region takes a pixel) with seeds of several
// regions, some touching, at sizes down to one row and one column and up to
// the widest a key holds: seeds scattered at random, and (as the split
// labels them) every pixel above a value seeded, the rest without a region.
TEST(BlendMask, GrowthByValueIsTheGrowthOfTheOneQueue) {
    TestArena arena(1 << 26);
    const int32_t sizes[][2] = {{1, 1}, {1, 37}, {53, 1}, {64, 48}, {131, 97}, {4096, 3}};
    uint32_t seed = 11;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const auto& size : sizes)
        for (int32_t round = 0; round < 8; ++round) {
            const int32_t w = size[0], h = size[1];
            Image mask, a, b;
            for (Image* img : {&mask, &a, &b}) zul_plix_construct_Image(img, arena.heap());
            ASSERT_EQ(zul_plix_Image_init(&mask, w, h, nullptr, kImageFormat_UINT8), 0);
            ASSERT_EQ(zul_plix_Image_init(&a, w, h, nullptr, kImageFormat_INT32), 0);
            ASSERT_EQ(zul_plix_Image_init(&b, w, h, nullptr, kImageFormat_INT32), 0);
            const int32_t cx = static_cast<int32_t>(next() % w), cy = static_cast<int32_t>(next() % h);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t d = std::abs(x - cx) + std::abs(y - cy);
                    int32_t v = round % 2 == 0 ? 255 - 3 * d : static_cast<int32_t>(next() % 6) * 40;
                    if (v < 0) v = static_cast<int32_t>(next() % 3);
                    mask.plane0[static_cast<ptrdiff_t>(y) * mask.pitch0 + x] = static_cast<uint8_t>(v);
                    int32_t region = next() % 23 == 0 ? static_cast<int32_t>(next() % 5) : -1;
                    if (round >= 4) region = v > (round < 6 ? 16 : 0) ? static_cast<int32_t>(next() % 5) : -1;
                    reinterpret_cast<int32_t*>(a.plane0 + static_cast<ptrdiff_t>(y) * a.pitch0)[x] = region;
                    reinterpret_cast<int32_t*>(b.plane0 + static_cast<ptrdiff_t>(y) * b.pitch0)[x] = region;
                }
            ASSERT_EQ(growBlendMaskRegions(arena.env(), &mask, &a, true), 0);
            ASSERT_EQ(growBlendMaskRegions(arena.env(), &mask, &b, false), 0);
            for (int32_t y = 0; y < h; ++y)
                ASSERT_EQ(0, std::memcmp(a.plane0 + static_cast<ptrdiff_t>(y) * a.pitch0,
                                         b.plane0 + static_cast<ptrdiff_t>(y) * b.pitch0, 4 * static_cast<size_t>(w)))
                    << w << "x" << h << " round " << round << " row " << y;
            for (Image* img : {&mask, &a, &b}) zul_plix_Image_init(img, 0, 0, nullptr, kImageFormat_None);
        }
}

TEST(BlendMask, NoSeedGivesEmptyMasks) {
    MaskRig m(32, 24);
    m.box(4, 4, 20, 20, 16);  // not above 16
    ASSERT_EQ(m.split(), 0);
    EXPECT_EQ(m.src.width, 32);
    EXPECT_EQ(m.rem.height, 24);
    EXPECT_EQ(m.sum(&m.src), 0);
    EXPECT_EQ(m.sum(&m.rem), 0);
}

TEST(BlendMask, PeakBelow251IsDropped) {
    for (uint8_t peak : {250, 251}) {
        MaskRig m(32, 32);
        m.box(6, 6, 26, 26, peak);
        m.g.engine.firstFrame = 1;  // no dark samples: the first frame supplies it
        ASSERT_EQ(m.split(), 0);
        EXPECT_EQ(m.sum(&m.src), peak == 251 ? 251 * 400 : 0) << int(peak);
        EXPECT_EQ(m.sum(&m.rem), 0);
    }
}

// Region 6..26 x 6..26 of a 32 x 32 mask, grown by its ring of zero pixels
// (labelled, never spreading): 480 samples, 400 of them under the box.
TEST(BlendMask, ExposureDecisions) {
    struct Case {
        int32_t firstFrame;
        int32_t dark, bright;
        bool toSource;
    } cases[] = {
        {0, 0, 48, true},    // 10 % clipped in the next frame
        {0, 400, 48, true},  // whatever the dark count
        {0, 0, 47, true},    // 5 % or more and at least 3 times the dark
        {0, 8, 24, true},
        {0, 9, 24, false},   // 5 %, but dark · 3 > bright
        {0, 0, 23, false},   // below 5 %
        {1, 24, 0, false},   // 5 % dark
        {1, 19, 0, true},    // 4 % dark
        {1, 24, 8, false},
        {1, 24, 9, true},    // bright · 3 > dark
        {1, 0, 0, true},
    };
    for (const Case& c : cases) {
        MaskRig m(32, 32);
        m.box(6, 6, 26, 26, 255);
        m.g.engine.firstFrame = c.firstFrame;
        m.mark(0, 6, 6, 26, 26, c.dark, 5);
        m.mark(1, 6, 6, 26, 26, c.bright, 230);
        ASSERT_EQ(m.split(), 0);
        EXPECT_EQ(m.sum(&m.src), c.toSource ? 255 * 400 : 0) << c.firstFrame << " " << c.dark << " " << c.bright;
        EXPECT_EQ(m.sum(&m.rem), c.toSource ? 0 : 255 * 400) << c.firstFrame << " " << c.dark << " " << c.bright;
    }
}

// The statistics of a split on the executor's threads count every row: a
// region over the whole height of a tall mask, whose peak and clipped samples
// all lie in one band of rows, goes to the source whichever band holds them,
// as on one thread; also when a fork of the statistics is refused.
TEST(BlendMask, StatisticsOnThreadsCountEveryRow) {
    for (int32_t band = 0; band < 4; ++band)
        for (int32_t refusedFork : {0, 1, 3}) {
            MaskRig m(16, 240);
            m.box(0, 0, 16, 240, 200);
            m.box(0, 60 * band, 16, 60 * band + 60, 255);
            m.mark(1, 0, 60 * band, 16, 60 * band + 60, 960, 230);  // a quarter of the 3840 samples
            TestExecutor ex(3);
            m.g.engine.executor = ex.get();
            int32_t forks = 0;
            {
                ForkFailure fail(refusedFork, static_cast<int32_t>(0x80000004u));
                ASSERT_EQ(m.split(), 0) << band << " " << refusedFork;
                forks = fail.forks();
            }
            m.g.engine.executor = nullptr;
            EXPECT_EQ(forks, refusedFork == 0 ? 4 : refusedFork) << band;
            EXPECT_EQ(m.sum(&m.src), 200 * 16 * 180 + 255 * 16 * 60) << band << " " << refusedFork;
            EXPECT_EQ(m.sum(&m.rem), 0) << band << " " << refusedFork;
        }
}

TEST(BlendMask, ThreeFrameDarkRule) {
    struct Case {
        int32_t frames, dark;
        bool status;
    } cases[] = {{3, 82, true}, {3, 81, false}, {2, 400, false}, {4, 400, false}};  // 17 % of 480
    for (const Case& c : cases) {
        MaskRig m(32, 32, c.frames);
        m.box(6, 6, 26, 26, 255);
        m.mark(0, 6, 6, 26, 26, c.dark, 9);
        m.g.engine.mergeStatus = 0;
        ASSERT_EQ(m.split(), 0);
        EXPECT_EQ(m.g.engine.mergeStatus, c.status ? 4u : 0u) << c.frames << " " << c.dark;
    }
    // A mask without regions (all handed out at an earlier position) has no
    // dark ghost pixels at all.
    MaskRig empty(32, 32, 3);
    empty.g.engine.mergeStatus = 0;
    ASSERT_EQ(empty.split(), 0);
    EXPECT_EQ(empty.g.engine.mergeStatus, 0u);
}

// Two seeds joined only through values 1..16 stay two regions; the band
// between them is shared, higher values first; regions reach row and column 0.
TEST(BlendMask, SeedsJoinedByWeakValuesStaySeparate) {
    MaskRig m(40, 16);
    m.box(0, 0, 10, 10, 255);   // region A, in the first row and column
    m.box(30, 0, 40, 10, 255);  // region B
    m.box(10, 2, 30, 4, 12);    // weak band between them
    m.at(&m.ghost, 19, 2) = 16;
    m.at(&m.ghost, 20, 3) = 8;
    m.g.engine.firstFrame = 0;
    m.mark(1, 0, 0, 10, 10, 200, 240);  // A is clipped in the next frame
    ASSERT_EQ(m.split(), 0);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) {
            EXPECT_EQ(m.at(&m.src, x, y), 255);
            EXPECT_EQ(m.at(&m.rem, x + 30, y), 255);
        }
    // The band: no pixel in both, every band pixel in one of them.
    int32_t inA = 0, inB = 0;
    for (int32_t y = 2; y < 4; ++y)
        for (int32_t x = 10; x < 30; ++x) {
            const bool a = m.at(&m.src, x, y) != 0, b = m.at(&m.rem, x, y) != 0;
            EXPECT_NE(a, b) << x << " " << y;
            inA += a;
            inB += b;
        }
    EXPECT_GT(inA, 0);
    EXPECT_GT(inB, 0);
    // Equal values spread from the larger key first: row 3 of the band
    // (larger y) grows before row 2 at each step.
    EXPECT_EQ(m.at(&m.src, 10, 2), 12);
    EXPECT_EQ(m.at(&m.rem, 29, 3), 12);
}

// A mask wider than 2048 (a 6000-pixel frame at shrink 2), ghost at the right end.
TEST(BlendMask, WideMaskWithGhostAtTheRightEnd) {
    MaskRig m(3000, 300, 2, size_t(1) << 26);
    m.box(2900, 250, 3000, 300, 255);
    m.box(2890, 240, 2900, 300, 60);
    m.g.engine.firstFrame = 1;
    ASSERT_EQ(m.split(), 0);
    EXPECT_EQ(m.sum(&m.src), 255 * 100 * 50 + 60 * 10 * 60);
    EXPECT_EQ(m.at(&m.src, 2999, 299), 255);
    EXPECT_EQ(m.at(&m.src, 2890, 240), 60);
    EXPECT_EQ(m.sum(&m.rem), 0);
}

TEST(BlendMask, Refusals) {
    MaskRig m(32, 32);
    m.box(6, 6, 26, 26, 255);
    m.g.frames[0].format = 56;
    EXPECT_EQ(m.split(), static_cast<int32_t>(0x80000010u));
    EXPECT_EQ(m.src.plane0, nullptr);
    m.g.frames[0].format = 28;
    EXPECT_EQ(zul_plix_Quendra_makeBlendMask(&m.g.engine, &m.src, &m.rem, nullptr, &m.g.frames[0], &m.g.frames[1]),
              static_cast<int32_t>(0x80000001u));
}

TEST(BlendMask, ArenaExhaustionAtEachAllocation) {
    std::vector<int32_t> codes;
    for (uint32_t k = 1; k < 50; ++k) {
        MaskRig m(32, 32);
        m.box(6, 6, 26, 26, 255);
        const uint32_t baseline = m.g.arena.bytesInUse();
        m.g.arena.failAt(k);
        const int32_t r = m.split();
        const bool hit = m.g.arena.heap()->failCountdown == 0;
        m.g.arena.failAt(0);
        for (Image* img : {&m.src, &m.rem}) zul_plix_Image_init(img, 0, 0, nullptr, 255);
        EXPECT_EQ(m.g.arena.bytesInUse(), baseline) << k;
        if (!hit) {
            EXPECT_EQ(r, 0);
            break;
        }
        codes.push_back(r);
    }
    const int32_t f = static_cast<int32_t>(0x80000000u), mem = static_cast<int32_t>(0x80000004u);
    // Labelling (label image, parent table), then the region image, the
    // queue, the per-region counters and the two output masks.
    EXPECT_EQ(codes, (std::vector<int32_t>{f, f, mem, mem, mem, mem, mem}));
}

}  // namespace
