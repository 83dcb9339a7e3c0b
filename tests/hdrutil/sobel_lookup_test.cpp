// The Sobel edge map's vector bodies against the portable one, byte for byte:
// the bodies read the caller's table in vectors (rows of 16 or 32 entries
// chosen by the strength's high bits, the entries above 255 apart), so every
// entry of the table must come out where the portable body puts it, for
// tables of any contents, at every width around the vector lengths, with
// strengths up to the largest one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "executor_fixture.h"
#include "hdrutil/sobel.h"
#include "support/guarded_block.h"
#include "support/simd_paths.h"
#include "support/test_random.h"

using namespace zul_plix::hdrutil;
using zul_plix::simd::kPortable;

namespace {

const int32_t kWidths[] = {2, 3, 4, 5, 15, 16, 17, 18, 19, 31, 32, 33, 34, 35, 36, 47, 48, 49, 63, 64, 65, 66, 67, 97, 130, 257};
const int32_t kHeights[] = {1, 2, 3, 7};

// Pixels that reach every strength: mostly 0 and 255 (the large gradients),
// the rest random.
void fillMixed(TestImage& img, TestLcg& g) {
    img.fill([&](int, int) {
        const int32_t r = g.next(0, 9);
        return r < 4 ? 0 : r < 8 ? 255 : g.next(0, 255);
    });
}

// Small steps (strengths mostly below 64 or 128, where the AVX2 body reads
// fewer rows of the table) with a few large ones, so that blocks of small
// strengths only and blocks of both meet in a row and down a column.
void fillGentle(TestImage& img, TestLcg& g, int32_t step) {
    img.fill([&](int x, int y) {
        if (g.next(0, 60) == 0) return g.next(0, 255);
        return 100 + ((x + 2 * y) & 7) * step / 8 + g.next(0, step);
    });
}

// The strength of each pixel, as the edge map defines it, for the coverage
// check below.
int32_t strengthAt(TestImage& s, int32_t x, int32_t y) {
    const int32_t w = s.width(), h = s.height();
    auto px = [&](int32_t i, int32_t j) -> int32_t {
        i = i < 0 ? 0 : i >= w ? w - 1 : i;
        j = j < 0 ? 0 : j >= h ? h - 1 : j;
        return s.at(i, j);
    };
    const int32_t gx = (px(x + 1, y - 1) + 2 * px(x + 1, y) + px(x + 1, y + 1)) -
                       (px(x - 1, y - 1) + 2 * px(x - 1, y) + px(x - 1, y + 1));
    const int32_t gy = (px(x - 1, y + 1) + 2 * px(x, y + 1) + px(x + 1, y + 1)) -
                       (px(x - 1, y - 1) + 2 * px(x, y - 1) + px(x + 1, y - 1));
    const int32_t a = (std::abs(gx) + 2) >> 2, b = (std::abs(gy) + 2) >> 2;
    return ((a > b ? a : b) * 16626 + (a + b) * 13990 + 16384) >> 15;
}

// Tables of exactly the entries the map may read, at the end of a guarded
// block: random ones, and ones whose neighbouring entries and whose entries
// 256 apart all differ. The AVX2 body reads some tables by shorter means:
// those whose entries above 255 all equal entry 255, and those whose entries
// up to 255 are a row offset plus the entry at the low four bits (modulo 256).
// Each of these comes with near copies that differ from the form in one
// entry: at the first or last entry of a row, at entry 0 (which the row
// offsets are taken against), at 255, or just above it.
std::vector<std::vector<uint8_t>> tables() {
    TestLcg g{29};
    std::vector<std::vector<uint8_t>> t(4, std::vector<uint8_t>(kEdgeMapTableEntries));
    for (int32_t i = 0; i < kEdgeMapTableEntries; ++i) {
        t[0][i] = static_cast<uint8_t>(g.next(0, 255));
        t[1][i] = static_cast<uint8_t>(i * 37 + (i >> 8) * 101 + 11);
        t[2][i] = static_cast<uint8_t>(~t[1][i]);
        t[3][i] = static_cast<uint8_t>(255 - i * 7);
    }
    std::vector<uint8_t> clamped(kEdgeMapTableEntries), sums(kEdgeMapTableEntries), rising(kEdgeMapTableEntries),
        flat(kEdgeMapTableEntries, 77);
    uint8_t offsets[16], low[16];
    for (int32_t k = 0; k < 16; ++k) {
        offsets[k] = static_cast<uint8_t>(g.next(0, 255));
        low[k] = static_cast<uint8_t>(g.next(0, 255));
    }
    for (int32_t i = 0; i < kEdgeMapTableEntries; ++i) {
        const int32_t c = i < 255 ? i : 255;
        clamped[i] = static_cast<uint8_t>(c);
        sums[i] = static_cast<uint8_t>(offsets[c >> 4] + low[c & 15]);
        // A weight rising from 0 to 255 like 1 - e^(-i^2 / 2 sigma^2).
        const int32_t d = kEdgeMapMaxStrength - i;
        rising[i] = static_cast<uint8_t>(255 - (255 * d * d) / (kEdgeMapMaxStrength * kEdgeMapMaxStrength));
    }
    t.push_back(clamped);
    t.push_back(sums);
    t.push_back(rising);
    t.push_back(flat);
    for (const std::vector<uint8_t>* base : {&clamped, &sums, &flat})
        for (int32_t at : {0, 15, 16, 17, 200, 255, 256, 290, kEdgeMapMaxStrength}) {
            std::vector<uint8_t> near = *base;
            near[at] = static_cast<uint8_t>(near[at] + 1);
            t.push_back(near);
        }
    return t;
}

// The map of src through table on the active path: whole, and in three
// slices of the caller's thread.
std::vector<uint8_t> edgeMap(zul_plix::Heap2* heap, TestImage& src, const uint8_t* table, bool slices) {
    TestImage dst(heap, src.width(), src.height());
    if (slices) {
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(zul_plix_HDRUtil_edgemap_sobel_partial(dst.get(), src.get(), table, i, 3), 0);
    } else {
        EXPECT_EQ(zul_plix_HDRUtil_edgemap_sobel(nullptr, dst.get(), src.get(), table), 0);
    }
    EXPECT_TRUE(dst.paddingIntact());
    return dst.pixels();
}

TEST(EdgeMapLookUp, VectorPathsGiveThePortableBytesForEveryTable) {
    TestArena arena(1 << 16);
    TestLcg g{5};
    std::vector<bool> seen(kEdgeMapMaxStrength + 1, false);
    const std::vector<std::vector<uint8_t>> contents = tables();
    for (const std::vector<uint8_t>& c : contents) {
        GuardedBlock block(kEdgeMapTableEntries);
        std::copy(c.begin(), c.end(), block.data());
        const uint8_t* table = block.data();
        for (int32_t w : kWidths)
            for (int32_t h : kHeights)
                for (int32_t fill = 0; fill < 4; ++fill) {
                    // Rows without spare bytes: a read past a row's end
                    // reaches the next row, or the buffer's end.
                    TestImage src(arena.heap(), w, h, 56, 0);
                    if (fill == 0) {
                        fillMixed(src, g);
                    } else if (fill == 1) {
                        src.fill([&](int, int) { return g.next(0, 255); });
                    } else {
                        fillGentle(src, g, fill == 2 ? 12 : 40);
                    }
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) seen[strengthAt(src, x, y)] = true;
                    std::vector<uint8_t> want;
                    {
                        SimdPathScope portable(kPortable);
                        want = edgeMap(arena.heap(), src, table, false);
                    }
                    for (auto path : vectorPaths()) {
                        SimdPathScope scope(path);
                        for (bool slices : {false, true})
                            EXPECT_EQ(edgeMap(arena.heap(), src, table, slices), want)
                                << "path " << path << " " << w << "x" << h << " fill " << fill << " table "
                                << (&c - contents.data()) << (slices ? " in slices" : "");
                    }
                }
    }
    // The frames reached every strength, so every entry was compared.
    for (int32_t s = 0; s <= kEdgeMapMaxStrength; ++s) EXPECT_TRUE(seen[s]) << "strength " << s;
}

// The largest strengths in every column of a wide row: each block of the
// vector bodies meets entries above 255 in some lanes and not in others.
TEST(EdgeMapLookUp, StrengthsAbove255InEveryLane) {
    TestArena arena(1 << 16);
    const std::vector<std::vector<uint8_t>> contents = tables();
    const int32_t w = 200, h = 6;
    for (int32_t phase = 0; phase < 3; ++phase) {
        // Top row and left part 0, right part and bottom row 255, shifted so
        // that the steps fall on every lane.
        TestImage src(arena.heap(), w, h, 56, 0);
        src.fill([&](int x, int y) { return y == 0 ? 0 : y >= 2 ? 255 : ((x + phase) % 3 == 0 ? 0 : 255); });
        for (const std::vector<uint8_t>& c : contents) {
            GuardedBlock block(kEdgeMapTableEntries);
            std::copy(c.begin(), c.end(), block.data());
            std::vector<uint8_t> want;
            {
                SimdPathScope portable(kPortable);
                want = edgeMap(arena.heap(), src, block.data(), false);
            }
            for (auto path : vectorPaths()) {
                SimdPathScope scope(path);
                EXPECT_EQ(edgeMap(arena.heap(), src, block.data(), false), want) << "path " << path;
            }
        }
    }
}

// Frames taller than the AVX2 body's bands of rows, whole and in slices whose
// edges fall inside bands, for tables of every form the bodies tell apart.
TEST(EdgeMapLookUp, TallFramesInSlices) {
    TestArena arena(1 << 18);
    TestLcg g{41};
    const std::vector<std::vector<uint8_t>> contents = tables();
    for (int32_t w : {34, 66, 97}) {
        for (int32_t h : {31, 32, 33, 65, 100}) {
            TestImage src(arena.heap(), w, h, 56, 0);
            // Gentle rows above, large steps below and in a band of columns.
            src.fill([&](int x, int y) {
                const int32_t r = g.next(0, 9);
                if (y < h / 2 && (x < w / 3 || x > w / 2)) return 90 + g.next(0, y % 3 == 0 ? 10 : 35);
                return r < 4 ? 0 : r < 8 ? 255 : g.next(0, 255);
            });
            for (size_t c = 0; c < contents.size(); c += 3) {
                GuardedBlock block(kEdgeMapTableEntries);
                std::copy(contents[c].begin(), contents[c].end(), block.data());
                std::vector<uint8_t> want;
                {
                    SimdPathScope portable(kPortable);
                    want = edgeMap(arena.heap(), src, block.data(), false);
                }
                for (auto path : vectorPaths()) {
                    SimdPathScope scope(path);
                    EXPECT_EQ(edgeMap(arena.heap(), src, block.data(), false), want)
                        << "path " << path << " " << w << "x" << h << " table " << c;
                    TestImage dst(arena.heap(), w, h);
                    for (int32_t i = 0; i < 7; ++i)
                        EXPECT_EQ(zul_plix_HDRUtil_edgemap_sobel_partial(dst.get(), src.get(), block.data(), i, 7), 0);
                    EXPECT_EQ(dst.pixels(), want) << "path " << path << " " << w << "x" << h << " table " << c;
                    EXPECT_TRUE(dst.paddingIntact());
                }
            }
        }
    }
}

}  // namespace
