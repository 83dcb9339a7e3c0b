// The ghost-removal step: its tables and thresholds, the two-valued ghost
// mask, the inline replacement from the first frame in exposure order, whole
// runs over synthetic bursts with a moving square, the range and rate checks,
// thread counts with suspension, and arena exhaustion at each allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "core/convert.h"
#include "engine/engine.h"
#include "engine/ghost_inline.h"
#include "engine/ghost_step.h"
#include "engine/interface.h"
#include "engine_fixture.h"
#include "hdrutil/executor_fixture.h"
#include "ghost_fixture.h"
#include "image/fill_copy.h"

namespace {

using namespace zul_plix;

constexpr int32_t kMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kFailure = static_cast<int32_t>(0x80000000u);

// ---------------------------------------------------------------------------
// Tables and thresholds.

TEST(GhostStepTables, DifferenceTable) {
    struct Case {
        int32_t t, g, d, want;
    } cases[] = {
        {6, 32768, 6, 0},   {6, 32768, 7, 7},     {6, 32768, 255, 255},  // g = 1 passes differences above t
        {0, 32768, 0, 0},   {0, 65536, 1, 2},     {0, 65536, 200, 255},  // doubled and saturated
        {10, 16384, 11, 11}, {10, 16384, 12, 11}, {10, 16384, 13, 12},   // halved, rounded half up
        {10, 16384, 255, 133},
    };
    for (const Case& c : cases) {
        uint8_t table[256];
        ghostDiffTable(c.t, c.g, table);
        EXPECT_EQ(table[c.d], c.want) << c.t << " " << c.g << " " << c.d;
    }
}

TEST(GhostStepTables, SmoothingRadii) {
    struct Case {
        int32_t side;
        int32_t radii[4];
    } cases[] = {
        {780, {2, 5, 9, 12}},
        {134, {2, 2, 3, 3}},  // step 1: v = 1, 2, 3, 4
        {133, {2, 2, 2, 2}},  // step 0
        {50, {2, 2, 2, 2}},   // step -1: v = 1, 0, -1, -2
        {1000, {2, 6, 11, 15}},  // step 13
    };
    for (const Case& c : cases)
        for (int32_t pass = 0; pass < 4; ++pass) EXPECT_EQ(ghostSmoothRadius(c.side, pass), c.radii[pass]) << c.side;
}

TEST(GhostStepTables, RateCheckPassesExactlyAtTheThreshold) {
    EXPECT_TRUE(ghostAreaAccepted(10, 10, 10, 10));
    EXPECT_FALSE(ghostAreaAccepted(11, 10, 10, 10));
    EXPECT_TRUE(ghostAreaAccepted(50, 20, 5, 50));
    EXPECT_FALSE(ghostAreaAccepted(1, 100, 100, 0));
    EXPECT_TRUE(ghostAreaAccepted(1080000, 1200, 900, 100));
    EXPECT_FALSE(ghostAreaAccepted(540001, 1200, 900, 50));
}

// ---------------------------------------------------------------------------
// The two-valued ghost mask.

struct MaskImage {
    explicit MaskImage(int32_t w, int32_t h) : arena(1 << 22) {
        zul_plix_construct_Image(&img, arena.heap());
        zul_plix_Image_init(&img, w, h, nullptr, kImageFormat_UINT8);
        zul_plix_ImageUint8_clear(&img, 0);
    }
    ~MaskImage() { zul_plix_Image_init(&img, 0, 0, nullptr, kImageFormat_None); }
    uint8_t& at(int32_t x, int32_t y) { return img.plane0[static_cast<ptrdiff_t>(y) * img.pitch0 + x]; }
    TestArena arena;
    Image img{};
};

TEST(GhostTwoValuedMask, RegionsReachingFortyAreKeptWhole) {
    MaskImage m(24, 12);
    // A blob peaking at 39, and one peaking at 40 with pixels from 4 to 39.
    for (int32_t y = 1; y < 4; ++y)
        for (int32_t x = 1; x < 5; ++x) m.at(x, y) = 39;
    const uint8_t levels[] = {4, 10, 39, 40, 20, 5};
    for (int32_t i = 0; i < 6; ++i) m.at(10 + i, 2) = levels[i];
    // Values of 3 are background: they neither join nor are kept.
    m.at(16, 2) = 3;
    m.at(17, 2) = 200;  // a region of its own
    // A U shape whose arms meet only on the last row (labels merged late).
    for (int32_t y = 6; y < 11; ++y) {
        m.at(2, y) = 5;
        m.at(6, y) = 5;
    }
    for (int32_t x = 2; x <= 6; ++x) m.at(x, 10) = 5;
    m.at(2, 6) = 41;
    // Diagonal neighbours are not connected.
    m.at(20, 8) = 100;
    m.at(21, 9) = 6;
    const auto before = std::vector<uint8_t>(m.img.plane0, m.img.plane0 + 24 * 12);
    int64_t c = -1;
    const uint32_t baseline = m.arena.bytesInUse();
    ASSERT_EQ(ghostTwoValuedMask(m.arena.heap(), &m.img, &c), 0);
    EXPECT_EQ(m.arena.bytesInUse(), baseline);
    int64_t count = 0;
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 24; ++x) {
            bool want;
            if (x >= 10 && x < 16 && y == 2) {
                want = true;
            } else if (x == 17 && y == 2) {
                want = true;
            } else if ((x == 2 || x == 6) && y >= 6 && y <= 10) {
                want = true;
            } else if (y == 10 && x >= 2 && x <= 6) {
                want = true;
            } else {
                want = x == 20 && y == 8;
            }
            EXPECT_EQ(m.at(x, y), want ? 255 : 0) << x << "," << y << " was " << int(before[y * 24 + x]);
            count += want ? 1 : 0;
        }
    EXPECT_EQ(c, count);
}

// Rows turned into 0/255 in parts over the executor: the mask and count of
// one pass, on a pattern of many components, some of them spanning parts.
TEST(GhostTwoValuedMask, PartsGiveTheMaskOfOnePass) {
    const int32_t w = 97, h = 301;
    auto paint = [](MaskImage& m) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t v = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u);
                m.at(x, y) = (x % 7 == 3 || (y / 9) % 5 == 0) ? static_cast<uint8_t>((v >> 13) % 48) : 0;
            }
    };
    MaskImage one(w, h);
    paint(one);
    int64_t expected = -1;
    ASSERT_EQ(ghostTwoValuedMask(one.arena.heap(), &one.img, &expected), 0);
    ASSERT_GT(expected, 0);
    for (int32_t workers : {0, 1, 3, 6}) {
        TestExecutor ex(workers);
        MaskImage m(w, h);
        paint(m);
        const uint32_t baseline = m.arena.bytesInUse();
        int64_t c = -1;
        ASSERT_EQ(ghostTwoValuedMaskOn(ex.get(), m.arena.heap(), &m.img, &c), 0);
        EXPECT_EQ(m.arena.bytesInUse(), baseline);
        EXPECT_EQ(c, expected) << workers;
        for (int32_t y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(m.img.plane0 + static_cast<ptrdiff_t>(y) * m.img.pitch0,
                                  one.img.plane0 + static_cast<ptrdiff_t>(y) * one.img.pitch0, w),
                      0)
                << "row " << y << ", " << workers << " workers";
    }
}

// Against a flood fill: long runs of background (0 to 3) between scattered
// pixels of 4 and above, at widths around and between multiples of eight,
// so that runs of background start and end at every column.
TEST(GhostTwoValuedMask, SparseMasksAgainstAFloodFill) {
    for (auto wh : {std::pair<int32_t, int32_t>{37, 23}, {64, 9}, {8, 5}, {9, 11}, {1, 7}, {71, 40}}) {
        const int32_t w = wh.first, h = wh.second;
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " seed " << seed);
            MaskImage m(w, h);
            std::vector<uint8_t> v(static_cast<size_t>(w) * h);
            uint32_t state = seed * 2654435761u;
            for (auto& b : v) {
                state = state * 1664525u + 1013904223u;
                const uint32_t r = state >> 24;
                b = static_cast<uint8_t>(r < 200 ? r % 4 : (r < 240 ? 4 + r % 30 : 30 + r % 60));
            }
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) m.at(x, y) = v[static_cast<size_t>(y) * w + x];
            // Reference: 4-connected regions of pixels of 4 and above, kept
            // whole where their maximum reaches 40.
            std::vector<int32_t> region(v.size(), -1);
            std::vector<uint8_t> peak;
            for (size_t start = 0; start < v.size(); ++start) {
                if (v[start] < 4 || region[start] >= 0) continue;
                const int32_t id = static_cast<int32_t>(peak.size());
                peak.push_back(0);
                std::vector<size_t> stack{start};
                region[start] = id;
                while (!stack.empty()) {
                    const size_t p = stack.back();
                    stack.pop_back();
                    if (v[p] > peak[id]) peak[id] = v[p];
                    const int32_t px = static_cast<int32_t>(p % w), py = static_cast<int32_t>(p / w);
                    const int32_t nx[4] = {px - 1, px + 1, px, px}, ny[4] = {py, py, py - 1, py + 1};
                    for (int32_t k = 0; k < 4; ++k) {
                        if (nx[k] < 0 || nx[k] >= w || ny[k] < 0 || ny[k] >= h) continue;
                        const size_t q = static_cast<size_t>(ny[k]) * w + nx[k];
                        if (v[q] >= 4 && region[q] < 0) {
                            region[q] = id;
                            stack.push_back(q);
                        }
                    }
                }
            }
            int64_t c = -1;
            ASSERT_EQ(ghostTwoValuedMask(m.arena.heap(), &m.img, &c), 0);
            int64_t count = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t id = region[static_cast<size_t>(y) * w + x];
                    const bool kept = id >= 0 && peak[id] >= 40;
                    count += kept ? 1 : 0;
                    ASSERT_EQ(m.at(x, y), kept ? 255 : 0) << x << "," << y;
                }
            EXPECT_EQ(c, count);
        }
    }
}

TEST(GhostTwoValuedMask, ArenaExhaustion) {
    for (uint32_t k = 1; k <= 3; ++k) {
        MaskImage m(16, 16);
        m.at(3, 3) = 100;
        const uint32_t baseline = m.arena.bytesInUse();
        m.arena.failAt(k);
        int64_t c = 0;
        EXPECT_EQ(ghostTwoValuedMask(m.arena.heap(), &m.img, &c), kMemory) << k;
        m.arena.failAt(0);
        EXPECT_EQ(m.arena.bytesInUse(), baseline);
        EXPECT_EQ(m.at(3, 3), 100);
    }
}

// ---------------------------------------------------------------------------
// The inline replacement's tables and correction.

TEST(GhostInline, ToneTable) {
    std::vector<uint8_t> y16(65536);
    // a < 1: the curve up to 199, a mix to 259, then v / 257.
    ghostToneTable(0.5, 1.0, y16.data());
    EXPECT_EQ(y16[0], 0);
    EXPECT_EQ(y16[199], 0);      // 0.5·255·199/65535 = 0.39
    EXPECT_EQ(y16[259], 1);      // 0.983·1.008 + 0.017·0.504
    EXPECT_EQ(y16[256 * 255], 254);
    EXPECT_EQ(y16[65535], 255);
    for (int32_t y = 2; y < 256; ++y) {
        const int32_t v = 256 * y;
        EXPECT_EQ(y16[v], (v + 128) / 257) << y;  // 256·Y / 257 to the nearest
    }
    // a >= 1: the pure curve everywhere, clamped.
    ghostToneTable(2.0, 1.0, y16.data());
    EXPECT_EQ(y16[25600], 199);  // 2·25600/257 = 199.2
    EXPECT_EQ(y16[25727], 200);  // 200.2
    EXPECT_EQ(y16[40000], 255);
    ghostToneTable(1.0, 2.0, y16.data());
    EXPECT_EQ(y16[32768], 64);  // 255·(32768/65535)^2 = 63.75
}

TEST(GhostInline, ChromaKeepsItsLevelWithTheIdentityCurve) {
    std::vector<uint8_t> y16(65536);
    float g[256];
    ghostToneTable(0.5, 1.0, y16.data());
    ghostChromaGains(y16.data(), g);
    EXPECT_EQ(g[0], 0.0f);
    for (int32_t m = 2; m < 256; ++m) EXPECT_EQ(g[m], 1.0f / 256.0f) << m;
}

// A 6 x 4 YVU 4:2:0 semi-planar frame of given lumas and chroma, and a
// residual image of the same format.
struct InlineRig {
    InlineRig() : arena(1 << 20) {
        zul_plix_construct_Image(&s, arena.heap());
        zul_plix_construct_Image(&res, arena.heap());
        zul_plix_Image_init(&s, 6, 4, nullptr, 28);
        zul_plix_Image_init(&res, 6, 4, nullptr, 28);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 6; ++x) {
                s.plane0[y * s.pitch0 + x] = static_cast<uint8_t>(100 + 10 * x + y);
                res.plane0[y * res.pitch0 + x] = 0;
            }
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 6; ++x) {
                s.plane1[y * s.pitch1 + x] = static_cast<uint8_t>(120 + x);
                res.plane1[y * res.pitch1 + x] = 0;
            }
    }
    ~InlineRig() {
        zul_plix_Image_init(&s, 0, 0, nullptr, kImageFormat_None);
        zul_plix_Image_init(&res, 0, 0, nullptr, kImageFormat_None);
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(s.plane0, s.plane0 + 36); }
    TestArena arena;
    Image s{}, res{};
};

TEST(GhostInline, ResidualRefinesTheLumaIndexAndIsClampedIntoTheTable) {
    std::vector<uint8_t> y16(65536);
    float g[256];
    ghostToneTable(2.0, 1.0, y16.data());
    ghostChromaGains(y16.data(), g);
    InlineRig withZero, without, refined;
    ghostCorrectFrame(&withZero.s, &withZero.res, y16.data(), g);
    ghostCorrectFrame(&without.s, nullptr, y16.data(), g);
    EXPECT_EQ(withZero.bytes(), without.bytes());  // no residual acts as a residual of 0
    // Y = 100 at (0, 0): 2·25600/257 = 199.2, with r = 127: 200.2.
    EXPECT_EQ(without.s.plane0[0], 199);
    refined.res.plane0[0] = 127;
    // Y = 0 with r < 0 indexes below the table: clamped to entry 0.
    refined.s.plane0[1] = 0;
    refined.res.plane0[1] = static_cast<uint8_t>(-5);
    ghostCorrectFrame(&refined.s, &refined.res, y16.data(), g);
    EXPECT_EQ(refined.s.plane0[0], 200);
    EXPECT_EQ(refined.s.plane0[1], 0);
}

TEST(GhostInline, ChromaFollowsTheMeanCorrectedLuma) {
    std::vector<uint8_t> y16(65536);
    float g[256];
    ghostToneTable(0.5, 1.0, y16.data());
    ghostChromaGains(y16.data(), g);
    InlineRig rig;
    // With a < 1 and residual 0 every luma Y becomes 256·Y/257 to the
    // nearest, and chroma keeps its level.
    const auto before = rig.bytes();
    ghostCorrectFrame(&rig.s, &rig.res, y16.data(), g);
    for (int32_t i = 0; i < 24; ++i) EXPECT_EQ(rig.s.plane0[i], (256 * before[i] + 128) / 257) << i;
    for (int32_t i = 24; i < 36; ++i) EXPECT_EQ(rig.s.plane0[i], before[i]) << i;
    // A chroma residual of +128 / 256 of a level lifts 8-bit chroma by a half,
    // which rounds to even.
    InlineRig half;
    half.res.plane1[0] = 128 - 256;  // -128
    half.res.plane1[1] = 127;
    ghostCorrectFrame(&half.s, &half.res, y16.data(), g);
    EXPECT_EQ(half.s.plane1[0], 120);  // 120 - 0.5 -> 120 (even)
    EXPECT_EQ(half.s.plane1[1], 121);  // 121 + 0.496
}

// A frame of one layout over planes of exactly the sizes the image model
// gives them (so that a write past a plane's end is caught), filled with a
// pattern.
struct ExactFrame {
    ExactFrame(int32_t w, int32_t h, int32_t format, uint32_t seed) : arena(1 << 16) {
        zul_plix_construct_Image(&img, arena.heap());
        const int32_t planes = imagePlaneCount(format);
        const int32_t kinds[3][3] = {{kImageSize_TotalBytes, 0, 0},
                                     {kImageSize_YBytes, kImageSize_UVBytes, 0},
                                     {kImageSize_YBytes, kImageSize_UBytes, kImageSize_VBytes}};
        uint8_t* ptrs[3] = {};
        for (int32_t k = 0; k < planes; ++k) {
            bytes[k].resize(static_cast<size_t>(zul_plix_Image_getSize(w, h, format, kinds[planes - 1][k])));
            for (size_t i = 0; i < bytes[k].size(); ++i)
                bytes[k][i] = static_cast<uint8_t>(30 + (i * 37 + seed * 11 + k * 5) % 200);
            ptrs[k] = bytes[k].data();
        }
        zul_plix_Image_init(&img, w, h, planes == 1 ? static_cast<void*>(ptrs[0]) : static_cast<void*>(ptrs), format);
    }
    ~ExactFrame() { zul_plix_Image_init(&img, 0, 0, nullptr, kImageFormat_None); }
    TestArena arena;
    std::vector<uint8_t> bytes[3];
    Image img{};
};

// Every layout at even and odd sizes: each luma sample is corrected exactly
// once, and nothing is written outside the planes.
TEST(GhostInline, EveryLayoutCorrectsEachLumaOnce) {
    std::vector<uint8_t> y16(65536);
    float g[256];
    ghostToneTable(2.0, 1.0, y16.data());
    ghostChromaGains(y16.data(), g);
    for (int32_t format : {15, 16, 19, 20, 24, 25, 26, 27, 28})
        for (const auto& size : {std::pair<int32_t, int32_t>{6, 4}, {7, 5}, {5, 3}}) {
            const int32_t w = size.first, h = size.second;
            ExactFrame f(w, h, format, 1), res(w, h, format, 2);
            for (auto& plane : res.bytes) std::fill(plane.begin(), plane.end(), 0);
            const auto before = f.bytes[0];
            ghostCorrectFrame(&f.img, &res.img, y16.data(), g);
            int32_t y0, y1, u, v;
            const bool packed = zul_plix_ImageYuv422Interleaved_getYuvIndex(&y0, &y1, &u, &v, format) == 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const size_t i = packed ? static_cast<size_t>(y) * f.img.pitch0 + 4 * (x / 2) + (x % 2 ? y1 : y0)
                                            : static_cast<size_t>(y) * f.img.pitch0 + x;
                    ASSERT_EQ(f.bytes[0][i], y16[256 * before[i]]) << format << " " << w << "x" << h << " " << x
                                                                     << "," << y;
                }
        }
}

// Frames of the 4:2:0 layouts at even sizes (every group whole) against the
// correction worked out sample by sample: each luma through the table at
// 256 Y + its residual, each chroma sample scaled by the gain of its group's
// mean corrected luma, rounded half to even and clamped, for several curves,
// with and without residuals.
TEST(GhostInline, FourTwoZeroFramesMatchTheCorrectionSampleBySample) {
    const std::pair<double, double> curves[] = {{0.5, 1.0}, {2.0, 1.0}, {1.3, 0.7}, {0.8, 1.9}};
    for (const auto& curve : curves) {
        std::vector<uint8_t> y16(65536);
        float g[256];
        ghostToneTable(curve.first, curve.second, y16.data());
        ghostChromaGains(y16.data(), g);
        for (int32_t format : {25, 26, 28})
            for (const auto& size : {std::pair<int32_t, int32_t>{64, 32}, {38, 20}})
                for (bool withResidual : {false, true}) {
                    const int32_t w = size.first, h = size.second;
                    ExactFrame f(w, h, format, 7), orig(w, h, format, 7), res(w, h, format, 8);
                    ghostCorrectFrame(&f.img, withResidual ? &res.img : nullptr, y16.data(), g);
                    auto at = [](const Image& img, int32_t plane, int32_t x, int32_t y) {
                        const uint8_t* base = plane == 0 ? img.plane0 : (plane == 1 ? img.plane1 : img.plane2);
                        const int32_t pitch = plane == 0 ? img.pitch0 : (plane == 1 ? img.pitch1 : img.pitch2);
                        return base + static_cast<ptrdiff_t>(y) * pitch + x;
                    };
                    auto residual = [&](int32_t plane, int32_t x, int32_t y) {
                        return withResidual ? static_cast<int32_t>(static_cast<int8_t>(*at(res.img, plane, x, y)))
                                            : 0;
                    };
                    auto chroma = [&](int32_t m, int32_t c, int32_t rc) {
                        const float prod = g[m] * static_cast<float>(256 * c + rc - 32768);
                        const int32_t v =
                            zul_plix_convert::roundHalfEvenToInt32(static_cast<double>(prod) + 128.0);
                        return v < 0 ? 0 : (v > 255 ? 255 : v);
                    };
                    for (int32_t cy = 0; cy < h / 2; ++cy)
                        for (int32_t gx = 0; gx < w / 2; ++gx) {
                            int32_t sum = 0;
                            for (int32_t k = 0; k < 4; ++k) {
                                const int32_t x = 2 * gx + k % 2, y = 2 * cy + k / 2;
                                int32_t i = 256 * *at(orig.img, 0, x, y) + residual(0, x, y);
                                i = i < 0 ? 0 : (i > 65535 ? 65535 : i);
                                ASSERT_EQ(*at(f.img, 0, x, y), y16[i]) << format << " " << x << "," << y;
                                sum += y16[i];
                            }
                            const int32_t m = (sum + 2) >> 2;
                            for (int32_t k = 0; k < 2; ++k) {
                                const int32_t plane = format == 25 ? 1 + k : 1, x = format == 25 ? gx : 2 * gx + k;
                                ASSERT_EQ(*at(f.img, plane, x, cy),
                                          chroma(m, *at(orig.img, plane, x, cy), residual(plane, x, cy)))
                                    << format << " " << w << "x" << h << " group " << gx << "," << cy << " curve "
                                    << curve.first << " residual " << withResidual;
                            }
                        }
                }
    }
}

// The table and the correction split over the executor's workers give the
// bytes of the one-thread forms, for every layout at even and odd sizes (tall
// enough to be split), with and without a residual.
TEST(GhostInline, SplitRunsGiveTheBytesOfOneRun) {
    std::vector<uint8_t> y16(65536);
    float g[256];
    ghostToneTable(0.7, 1.1, y16.data());
    ghostChromaGains(y16.data(), g);
    for (int32_t workers : {0, 1, 3, 6}) {
        TestExecutor ex(workers);
        std::vector<uint8_t> split(65536, 9);
        ASSERT_EQ(ghostToneTableOn(ex.get(), 0.7, 1.1, split.data()), 0);
        EXPECT_EQ(split, y16) << workers << " workers";
    }
    for (int32_t format : {15, 20, 24, 25, 27, 28})
        for (const auto& size : {std::pair<int32_t, int32_t>{38, 231}, {37, 230}}) {
            const int32_t w = size.first, h = size.second;
            for (bool withResidual : {false, true}) {
                ExactFrame one(w, h, format, 3), res(w, h, format, 4);
                ghostCorrectFrame(&one.img, withResidual ? &res.img : nullptr, y16.data(), g);
                for (int32_t workers : {1, 3, 6}) {
                    TestExecutor ex(workers);
                    ExactFrame f(w, h, format, 3);
                    ASSERT_EQ(ghostCorrectFrameOn(ex.get(), &f.img, withResidual ? &res.img : nullptr, y16.data(), g),
                              0);
                    for (int32_t k = 0; k < 3; ++k)
                        EXPECT_EQ(f.bytes[k], one.bytes[k]) << format << " " << w << "x" << h << " plane " << k
                                                            << ", " << workers << " workers";
                }
            }
        }
}

// ---------------------------------------------------------------------------
// Whole runs.

// A synthetic burst of one scene at several exposures with a dark square
// that moves between frames. Frame i has gain gains[i] and its square at
// (squareX[i], squareY); order gives the exposure order (darkest first).
struct Burst {
    int32_t n;
    int32_t width, height;
    double gains[kMaxImages];
    int32_t order[kMaxImages];
    int32_t squareX[kMaxImages];
    int32_t squareY;
    int32_t side;
};

inline int32_t burstLevel(const Burst& b, int32_t i, int32_t x, int32_t y) {
    int32_t base = sceneLevel(x, y);
    if (b.side > 0 && x >= b.squareX[i] && x < b.squareX[i] + b.side && y >= b.squareY && y < b.squareY + b.side)
        base = 16;
    const int32_t v = static_cast<int32_t>(base * b.gains[i] + 0.5);
    return v > 255 ? 255 : v;
}

// Frame i of the burst into luma and chroma planes of the given pitches.
void fillBurstPlanes(const Burst& b, int32_t i, uint8_t* luma, int32_t lumaPitch, uint8_t* chroma,
                     int32_t chromaPitch) {
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x)
            luma[static_cast<ptrdiff_t>(y) * lumaPitch + x] = static_cast<uint8_t>(burstLevel(b, i, x, y));
    const int32_t rows = (b.height + 1) / 2, bytes = ((b.width + 1) / 2) * 2;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < bytes; ++x)
            chroma[static_cast<ptrdiff_t>(y) * chromaPitch + x] = static_cast<uint8_t>(x % 2 == 0 ? 140 : 118);
}

void fillBurstFrame(const Burst& b, int32_t i, Image* f) {
    fillBurstPlanes(b, i, f->plane0, f->pitch0, f->plane1, f->pitch1);
}

void setBurst(GhostEngine& g, const Burst& b) {
    g.setFrames(b.n, b.width, b.height, 28, [&](int32_t i, Image* f) { fillBurstFrame(b, i, f); });
    for (int32_t p = 0; p < b.n; ++p) {
        g.engine.order[p] = b.order[p];
        g.engine.rank[b.order[p]] = p;
    }
}

// Mean luma of frame f over the inner part of the square's place of frame i.
double squareMean(const Image* f, const Burst& b, int32_t i) {
    int64_t sum = 0, count = 0;
    const int32_t margin = b.side / 4;
    for (int32_t y = b.squareY + margin; y < b.squareY + b.side - margin; ++y)
        for (int32_t x = b.squareX[i] + margin; x < b.squareX[i] + b.side - margin; ++x) {
            sum += f->plane0[static_cast<ptrdiff_t>(y) * f->pitch0 + x];
            ++count;
        }
    return static_cast<double>(sum) / static_cast<double>(count);
}

// The places (frame indices) at which frame f shows the dark square.
std::vector<int32_t> squarePlaces(const Image* f, const Burst& b) {
    std::vector<int32_t> places;
    for (int32_t i = 0; i < b.n; ++i)
        if (squareMean(f, b, i) < 30.0) places.push_back(i);
    return places;
}

// Three exposures around a middle reference (list position 0), the square at
// a different place in each.
Burst threeFrameBurst() {
    return Burst{3, 320, 240, {1.0, 0.8, 1.2}, {1, 0, 2}, {140, 40, 240}, 100, 32};
}

// Two frames, the reference the darker one (first in exposure order): the
// brighter frame takes the reference's square inline.
Burst twoFrameBurst() { return Burst{2, 320, 240, {1.0, 1.15}, {0, 1}, {60, 200}, 90, 40}; }

int32_t runGhostStep(GhostEngine& g) {
    const int32_t r = zul_plix_Quendrama2_VM_removeGhost(&g.engine);
    if (r != 0) return r;
    return g.run();
}

TEST(GhostStep, OneFrameIsLeftAlone) {
    GhostEngine g(1 << 23);
    Burst b = twoFrameBurst();
    b.n = 1;
    setBurst(g, b);
    const auto before = g.bytes(0);
    const uint32_t baseline = g.arena.bytesInUse();
    EXPECT_EQ(runGhostStep(g), 0);
    EXPECT_EQ(g.bytes(0), before);
    EXPECT_EQ(g.engine.mergeStatus, 0u);
    EXPECT_EQ(g.engine.top, nullptr);
    EXPECT_EQ(g.arena.bytesInUse(), baseline);
}

TEST(GhostStep, AnUnmovingBurstIsLeftByteIdentical) {
    for (int32_t n : {2, 3}) {
        GhostEngine g(1 << 24);
        Burst b = threeFrameBurst();
        b.n = n;
        b.squareX[0] = b.squareX[1] = b.squareX[2] = 100;
        if (n == 2) {
            b.order[0] = 1;
            b.order[1] = 0;
        }
        setBurst(g, b);
        std::vector<std::vector<uint8_t>> before;
        for (int32_t i = 0; i < n; ++i) before.push_back(g.bytes(i));
        const uint32_t baseline = g.arena.bytesInUse();
        EXPECT_EQ(runGhostStep(g), 0) << n;
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(g.bytes(i), before[i]) << n << " " << i;
        EXPECT_EQ(g.engine.mergeStatus, 0u);
        EXPECT_EQ(g.engine.top, nullptr);
        EXPECT_EQ(g.arena.bytesInUse(), baseline);
        // The difference table of the default level (t = 6, g = 37641).
        EXPECT_EQ(g.engine.ghostDiff[6], 0);
        EXPECT_EQ(g.engine.ghostDiff[7], 7);
        EXPECT_EQ(g.engine.ghostDiff[16], 17);  // 6 + (16384 + 10·37641) >> 15
    }
}

// Frames of flat luma whose neighbouring exposures relate by the gain a:
// above 1.2 the relation is out of range.
TEST(GhostStep, RelationOutOfRangeSetsStatusTwo) {
    struct Case {
        int32_t reference, other;  // flat lumas of positions 0 and 1
        int32_t failSoft;
        uint32_t status;
        int32_t result;
    } cases[] = {
        {121, 100, 0, 2u, kFailure},  // a = 1.21
        {121, 100, 1, 2u, 0},
        {120, 100, 0, 0u, 0},         // a = 1.2 passes
        {100, 100, 0, 0u, 0},
    };
    for (const Case& c : cases) {
        GhostEngine g(1 << 23);
        g.setFrames(2, 64, 64, 28, [&](int32_t i, Image* f) {
            for (int32_t y = 0; y < f->height; ++y) {
                std::memset(lumaAt(f, 0, y), i == 0 ? c.reference : c.other, static_cast<size_t>(f->width));
                if (y % 2 == 0) std::memset(f->plane1 + (y / 2) * f->pitch1, 128, static_cast<size_t>(f->width));
            }
        });
        g.engine.params.failSoft = c.failSoft;
        const auto f0 = g.bytes(0), f1 = g.bytes(1);
        const uint32_t baseline = g.arena.bytesInUse();
        EXPECT_EQ(runGhostStep(g), c.result) << c.reference << " " << c.failSoft;
        EXPECT_EQ(g.engine.mergeStatus, c.status) << c.reference << " " << c.failSoft;
        EXPECT_EQ(g.bytes(0), f0);
        EXPECT_EQ(g.bytes(1), f1);
        EXPECT_EQ(g.engine.top, nullptr);
        EXPECT_EQ(g.arena.bytesInUse(), baseline);
    }
}

// A ghost area over the rate threshold sets status 4; fail-soft merging ends
// the step without touching a frame.
TEST(GhostStep, GhostAreaOverTheRateSetsStatusFour) {
    struct Case {
        int32_t rate, failSoft;
        uint32_t status;
        int32_t result;
    } cases[] = {{0, 0, 4u, kFailure}, {0, 1, 4u, 0}, {1, 1, 4u, 0}};
    for (const Case& c : cases) {
        GhostEngine g(1 << 24);
        setBurst(g, twoFrameBurst());
        g.engine.params.ghostRate = c.rate;
        g.engine.params.failSoft = c.failSoft;
        const auto f0 = g.bytes(0), f1 = g.bytes(1);
        const uint32_t baseline = g.arena.bytesInUse();
        EXPECT_EQ(runGhostStep(g), c.result) << c.rate << " " << c.failSoft;
        EXPECT_EQ(g.engine.mergeStatus, c.status);
        EXPECT_EQ(g.bytes(0), f0);
        EXPECT_EQ(g.bytes(1), f1);
        EXPECT_EQ(g.engine.top, nullptr);
        EXPECT_EQ(g.arena.bytesInUse(), baseline);
    }
}

// The reference is first in exposure order: the brighter frame takes the
// reference's content, brought to its brightness, under both squares.
TEST(GhostStep, TwoFrameBurstTakesTheFirstFrameInline) {
    GhostEngine g(1 << 24);
    const Burst b = twoFrameBurst();
    setBurst(g, b);
    const auto f0 = g.bytes(0);
    const uint32_t baseline = g.arena.bytesInUse();
    const int32_t r = runGhostStep(g);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g.engine.mergeStatus, 0u);
    EXPECT_EQ(g.engine.top, nullptr);
    EXPECT_EQ(g.arena.bytesInUse(), baseline);
    EXPECT_EQ(g.bytes(0), f0);
    EXPECT_EQ(squarePlaces(&g.frames[0], b), std::vector<int32_t>{0});
    EXPECT_EQ(squarePlaces(&g.frames[1], b), std::vector<int32_t>{0});
    // Where frame 1's square was, it now shows the scene at its own gain.
    const double scene = squareMean(&g.frames[0], b, 1) * 1.15;
    EXPECT_NEAR(squareMean(&g.frames[1], b, 1), scene, 3.0);
    // Outside both squares' surroundings frame 1 is unchanged.
    Image& f1 = g.frames[1];
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < b.width; ++x)
            ASSERT_EQ(f1.plane0[y * f1.pitch0 + x], burstLevel(b, 1, x, y)) << x << "," << y;
}

TEST(GhostStep, ThreeFrameBurstShowsTheSquareInOnePlace) {
    GhostEngine g(1 << 24);
    const Burst b = threeFrameBurst();
    setBurst(g, b);
    EXPECT_EQ(runGhostStep(g), 0);
    EXPECT_EQ(g.engine.mergeStatus, 0u);
    // The reference supplies every region: the darkest frame hands them on
    // (the reference is not clipped there), and the reference is not dark.
    const auto places = squarePlaces(&g.frames[0], b);
    ASSERT_EQ(places, std::vector<int32_t>{0});
    for (int32_t i = 1; i < b.n; ++i) EXPECT_EQ(squarePlaces(&g.frames[i], b), places) << i;
}

// A residual image that does not match the frames is not used.
TEST(GhostStep, MismatchedResidualActsAsNone) {
    std::vector<uint8_t> reference;
    for (int32_t variant = 0; variant < 3; ++variant) {
        GhostEngine g(1 << 24);
        setBurst(g, twoFrameBurst());
        if (variant == 1) zul_plix_Image_init(&g.engine.nrImage, 64, 64, nullptr, 28);
        if (variant == 2) {
            zul_plix_Image_init(&g.engine.nrImage, 320, 240, nullptr, 28);
            zul_plix_ImageUint8_clear(&g.engine.nrImage, 0);
        }
        if (variant == 1) zul_plix_ImageUint8_clear(&g.engine.nrImage, 90);
        runGhostStep(g);
        if (variant == 0) reference = g.bytes(1);
        EXPECT_EQ(g.bytes(1), reference) << variant;
        zul_plix_Image_init(&g.engine.nrImage, 0, 0, nullptr, kImageFormat_None);
    }
}

// Arena exhaustion at each allocation of the step and of what it calls: the
// code comes back, the stack is empty and the arena at its baseline.
TEST(GhostStep, ArenaExhaustionAtEachAllocation) {
    int32_t hits = 0;
    for (uint32_t k = 1; k < 400; ++k) {
        GhostEngine g(1 << 24);
        setBurst(g, twoFrameBurst());
        const uint32_t baseline = g.arena.bytesInUse();
        g.arena.failAt(k);
        const int32_t r = runGhostStep(g);
        const bool hit = g.arena.heap()->failCountdown == 0;
        g.arena.failAt(0);
        EXPECT_EQ(g.engine.top, nullptr) << k;
        EXPECT_EQ(g.arena.bytesInUse(), baseline) << k;
        EXPECT_EQ(zul_plix_Heap2_checks(g.arena.heap()), 1) << k;
        if (!hit) {
            EXPECT_EQ(r, 0);
            break;
        }
        ++hits;
        // Labelling memory of the mask split reports a plain failure.
        EXPECT_TRUE(r == kFailure || (r & kMemory) == kMemory) << k << " " << std::hex << r;
        // The same engine runs cleanly afterwards.
        for (int32_t i = 0; i < 2; ++i) fillBurstFrame(twoFrameBurst(), i, &g.frames[i]);
        EXPECT_EQ(runGhostStep(g), 0) << k;
        EXPECT_EQ(g.arena.bytesInUse(), baseline) << k;
    }
    EXPECT_GT(hits, 30);
}

// A very wide burst (a mask of 3000 x 300 at shrink 2) with a ghost near its
// right end.
TEST(GhostStep, WideBurstWithAGhostNearItsRightEnd) {
    GhostEngine g(80 << 20);
    Burst b = twoFrameBurst();
    b.width = 6000;
    b.height = 600;
    b.squareX[0] = 5900;
    b.squareX[1] = 5940;
    b.squareY = 280;
    b.side = 40;
    setBurst(g, b);
    ASSERT_EQ(g.engine.shrink, 2);
    const int32_t r = runGhostStep(g);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(squarePlaces(&g.frames[1], b), std::vector<int32_t>{0});
    EXPECT_EQ(g.engine.top, nullptr);
}

// ---------------------------------------------------------------------------
// Through the merge interface: thread counts and suspension.

Burst* gBurst = nullptr;
std::atomic<bool> gPushed{false};

int32_t pushGhostRemoval(Quendra* e) {
    for (int32_t p = 0; p < gBurst->n; ++p) {
        e->order[p] = gBurst->order[p];
        e->rank[gBurst->order[p]] = p;
    }
    gPushed = true;
    return zul_plix_Quendrama2_VM_removeGhost(e);
}

struct BurstRun {
    std::vector<std::vector<uint8_t>> frames;
    int32_t result;
    int32_t status;
    int32_t suspensions;
    bool allocationFailed;  // the failAt-th allocation came
};

// Merges the burst on a handle of `threads` threads, suspending once from
// another thread (threads >= 1) or between every two calls of process
// (threads 0) when asked, and failing the failAt-th allocation of the merge
// when failAt is not 0; the frames as the step left them.
BurstRun runBurst(Burst& b, int32_t threads, bool suspend, uint32_t failAt = 0) {
    // The work buffer the interface asks for holds the step.
    const int32_t size = kivane_Quendra_getBufferSize(b.width, b.height, "YVU420_SEMIPLANAR");
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    kivane_QuendraHandle h = nullptr;
    BurstRun run{{}, 0, 0, 0, false};
    EXPECT_EQ(kivane_Quendra_initialize(&h, buffer.data(), size, threads, nullptr), 0);
    EXPECT_EQ(kivane_Quendra_setImageFormat(&h, "YVU420_SEMIPLANAR"), 0);
    auto* context = static_cast<QuendraContext*>(h);
    context->engine.pushTop = pushGhostRemoval;
    gBurst = &b;
    gPushed = false;
    const uint32_t before = context->env.heap.bytesInUse;
    std::vector<Frame420> frames;
    frames.reserve(static_cast<size_t>(b.n));
    for (int32_t i = 0; i < b.n; ++i) {
        frames.emplace_back(b.width, b.height, 128);
        uint8_t* data = frames.back().data.data();
        fillBurstPlanes(b, i, data, b.width, data + static_cast<ptrdiff_t>(b.width) * b.height, b.width);
    }
    Frame420 out(b.width, b.height, 0);
    context->env.heap.failCountdown = failAt;
    std::vector<const kivane_ImageData*> inputs;
    for (auto& f : frames) inputs.push_back(&f.desc);
    std::thread watcher;
    if (suspend && threads > 0) {
        watcher = std::thread([&] {
            while (!gPushed) std::this_thread::yield();
            kivane_Quendra_suspend(&h);
        });
    }
    int32_t r = kivane_Quendra_merge(&h, &out.desc, inputs.data(), b.n);
    bool resumed = false;  // threads 0: one call of process runs after each resume
    for (int guard = 0; guard < 100000; ++guard) {
        if (r == 1) {
            // Asked to suspend, the engine stops at its next safe point
            // (not inside a parallel state).
            if (suspend && threads == 0 && !resumed) {
                EXPECT_EQ(kivane_Quendra_suspend(&h), 0);
            }
            resumed = false;
            r = kivane_Quendra_process(&h);
        } else if (r == 8) {
            ++run.suspensions;
            if (watcher.joinable()) watcher.join();
            if (threads == 0) {
                EXPECT_EQ(kivane_Quendra_process(&h), 8);  // stays suspended until resume
            }
            r = kivane_Quendra_resume(&h);
            resumed = true;
        } else {
            break;
        }
    }
    if (watcher.joinable()) watcher.join();
    run.allocationFailed = failAt != 0 && context->env.heap.failCountdown == 0;
    context->env.heap.failCountdown = 0;
    run.result = r;
    run.status = kivane_Quendra_getMergeStatus(&h);
    for (auto& f : frames) {
        EXPECT_TRUE(f.guardIntact());
        run.frames.push_back(f.data);
    }
    EXPECT_EQ(context->engine.top, nullptr);
    EXPECT_EQ(context->env.heap.bytesInUse, before);
    EXPECT_EQ(kivane_Quendra_finalize(&h), 0);
    return run;
}

TEST(GhostStepThreads, SameBytesOnEveryThreadCountWithAndWithoutSuspension) {
    for (Burst b : {twoFrameBurst(), threeFrameBurst()}) {
        const BurstRun base = runBurst(b, 0, false);
        EXPECT_EQ(base.result, 0) << b.n;
        EXPECT_EQ(base.status, 0);
        for (int32_t threads : {0, 1, 2, 4, 8})
            for (bool suspend : {false, true}) {
                if (threads == 0 && !suspend) continue;
                const BurstRun run = runBurst(b, threads, suspend);
                EXPECT_EQ(run.result, 0) << b.n << " " << threads << " " << suspend;
                EXPECT_EQ(run.status, 0);
                if (suspend && threads == 0) {
                    EXPECT_GT(run.suspensions, 2);
                }
                for (int32_t i = 0; i < b.n; ++i)
                    EXPECT_TRUE(run.frames[i] == base.frames[i]) << b.n << " " << threads << " " << suspend << " " << i;
            }
    }
}

// Arena exhaustion at each allocation with the engine threads and the
// parallel executor at work: a failure code, no hang, the arena back at its
// baseline (checked in runBurst). The one allocation that may fail without
// failing the step is that of the mask split's counters per thread, which
// then counts on one thread: the same bytes.
TEST(GhostStepThreads, ArenaExhaustionAtEachAllocation) {
    Burst clean = twoFrameBurst();
    const BurstRun base = runBurst(clean, 4, false);
    ASSERT_EQ(base.result, 0);
    int32_t hits = 0, unharmed = 0;
    for (uint32_t k = 1; k < 400; ++k) {
        Burst b = twoFrameBurst();
        const BurstRun run = runBurst(b, 4, false, k);
        if (!run.allocationFailed) {
            EXPECT_EQ(run.result, 0);
            break;
        }
        ++hits;
        if (run.result == 0) {
            ++unharmed;
            EXPECT_TRUE(run.frames == base.frames) << k;
            continue;
        }
        EXPECT_LT(run.result, 0) << k;
    }
    EXPECT_GT(hits, 30);
    EXPECT_LE(unharmed, 1);
}

// The bytes of a three-frame burst after the step, as a digest that both
// architectures must reproduce.
TEST(GhostStep, SameBytesOnEveryArchitecture) {
    GhostEngine g(1 << 24);
    const Burst b = threeFrameBurst();
    setBurst(g, b);
    ASSERT_EQ(runGhostStep(g), 0);
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < b.n; ++i)
        for (uint8_t v : g.bytes(i)) h = (h ^ v) * 16777619u;
    EXPECT_EQ(h, 2252172585u);
}

// Three exposures whose relations have exponents other than 1, so that the
// order of composing the neighbouring relations and the inversion matter.
// The reference (list position 0, exposure position 1) alone shows two
// objects: a bright one, which the darkest frame supplies (the reference is
// clipped there) and is replaced inline, brought up to the brighter frames;
// and a dark one, which the brightest frame supplies (the reference is dark
// there) through the kernel, brought down to the darker frames. Afterwards
// every frame shows, under both objects, its own scene at its own exposure;
// composing in the other order would be off by about 5 percent.
TEST(GhostStep, ComposedRelationsBringEachSourceToEachTarget) {
    constexpr int32_t kW = 320, kH = 240;
    // Exposure position k shows the scene level s (0..1) as 255·a_k·s^g_k.
    const double a[3] = {0.5, 0.8, 1.0}, gamma[3] = {1.25, 1.0, 0.8};
    const int32_t order[3] = {1, 0, 2};
    const auto scene = [](int32_t x, int32_t y) {  // 0.15 to 0.9
        return 0.15 + 0.45 * (((x * 7 + y * 13) % 97) / 96.0) + 0.3 * ((x / 16 + y / 16) % 2);
    };
    const auto inBright = [](int32_t x, int32_t y) { return x >= 40 && x < 88 && y >= 80 && y < 128; };
    const auto inDark = [](int32_t x, int32_t y) { return x >= 200 && x < 248 && y >= 80 && y < 128; };
    const auto level = [&](int32_t position, int32_t x, int32_t y, bool objects) {
        if (objects && inBright(x, y)) return 250;
        if (objects && inDark(x, y)) return 4;
        const double v = 255.0 * a[position] * std::pow(scene(x, y), gamma[position]);
        return static_cast<int32_t>(v + 0.5);
    };
    GhostEngine g(1 << 25);
    g.setFrames(3, kW, kH, 28, [&](int32_t i, Image* f) {
        const int32_t position = i == 0 ? 1 : (i == 1 ? 0 : 2);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) *lumaAt(f, x, y) = static_cast<uint8_t>(level(position, x, y, i == 0));
        for (int32_t y = 0; y < kH / 2; ++y) std::memset(f->plane1 + y * f->pitch1, 128, kW);
    });
    for (int32_t p = 0; p < 3; ++p) {
        g.engine.order[p] = order[p];
        g.engine.rank[order[p]] = p;
    }
    ASSERT_EQ(runGhostStep(g), 0);
    // The dark object makes 17 percent or more of the ghost pixels that the
    // reference is asked for dark: with three frames that is reported.
    EXPECT_EQ(g.engine.mergeStatus, 4u);
    // Mean signed error against the frame's own scene, inside each object,
    // where the source level is below 200 (above it a gain below 1 is pulled
    // toward the identity).
    for (int32_t p = 0; p < 3; ++p) {
        const Image* f = &g.frames[order[p]];
        const std::function<bool(int32_t, int32_t)> objects[2] = {inBright, inDark};
        for (const auto& inside : objects) {
            double sum = 0;
            int32_t count = 0;
            for (int32_t y = 88; y < 120; ++y)
                for (int32_t x = 0; x < kW; ++x) {
                    if (!inside(x - 8, y) || !inside(x + 8, y)) continue;
                    if (level(inBright(x, y) ? 0 : 2, x, y, false) >= 200) continue;
                    sum += f->plane0[y * f->pitch0 + x] - level(p, x, y, false);
                    ++count;
                }
            ASSERT_GT(count, 0);
            EXPECT_LT(std::fabs(sum / count), 1.5) << "position " << p << " " << (inside(48, 90) ? "bright" : "dark");
        }
    }
}

// The wide burst through the interface in the buffer it asks for, on the
// engine threads.
TEST(GhostStepThreads, WideBurstFitsTheWorkBuffer) {
    Burst b = twoFrameBurst();
    b.width = 6000;
    b.height = 600;
    b.squareX[0] = 5900;
    b.squareX[1] = 5940;
    b.squareY = 280;
    b.side = 40;
    const BurstRun run = runBurst(b, 4, false);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.frames[1][static_cast<size_t>(300) * 6000 + 5950], burstLevel(b, 1, 5950, 300));
}

}  // namespace
