// The masked blend's vector paths against its portable body, byte for byte:
// the plain blend and level stretches (the narrowest pair, whose factor
// leaves the vector body, and wide ones), random and extreme frames and
// masks, widths around the 16-byte group, every layout, in place, and the
// image model's own odd-width layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "hdrutil/blend.h"
#include "hdrutil/blend_cc.h"
#include "support/simd_paths.h"
#include "support/test_random.h"
#include "yuv_test_frame.h"

namespace {

using zul_plix::simd::kPortable;

const int32_t kFormats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28, 56};

struct Levels {
    uint8_t lowY, highY, lowC, highC;
};
// Each entry is a luma pair and a chroma pair. The first spans 0 to 255 in both, the plain blend;
// 0-1 and 254-255 are only one level apart, the steepest stretch.
const Levels kLevels[] = {{0, 255, 0, 255}, {16, 235, 16, 240}, {0, 1, 254, 255}, {100, 102, 3, 250}, {1, 255, 0, 128}};

// Format 56 gets the chroma pair 0 and 255 whatever l holds, so only the luma levels vary for it.
// The other formats pass all four values through.
int32_t blend(YuvFrame& d, YuvFrame& a, YuvFrame& b, YuvFrame& m, const Levels& l, int32_t format) {
    const bool bytes = format == 56;
    return zul_plix_HDRUtil_blend_cc(nullptr, d.get(), a.get(), b.get(), m.get(), l.lowY, l.highY,
                                     bytes ? 0 : l.lowC, bytes ? 255 : l.highC);
}

TEST(BlendVectorPaths, GiveThePortableBytes) {
    const int32_t widths[] = {1, 2, 15, 16, 17, 31, 32, 33, 47, 64, 65, 97};
    TestArena arena(1 << 21);
    // One generator feeds all cases in turn, so changing a format, width or level changes the data
    // of the cases after it. Nothing is drawn inside the loop over the vector paths, so the data
    // does not depend on which paths the machine offers.
    TestLcg g{31};
    for (int32_t f : kFormats)
        for (int32_t w : widths)
            for (int32_t h : {1, 2, 3}) {
                const bool bytes = f == 56;
                for (const Levels& l : kLevels) {
                    if (bytes && l.lowY == 0 && l.highY == 255 && l.lowC != 0) continue;
                    SCOPED_TRACE(testing::Message() << "format " << f << " size " << w << "x" << h << " levels "
                                                    << int(l.lowY) << "-" << int(l.highY) << "/" << int(l.lowC) << "-"
                                                    << int(l.highC));
                    // Drawn once per case, before the fills, so both sources and the mask are
                    // extreme together or use the full range together.
                    const bool extreme = g.next(0, 2) == 0;
                    auto value = [&](int, int, int) { return extreme ? (g.next(0, 1) ? 255 : 0) : g.next(0, 255); };
                    YuvFrame a(arena.heap(), w, h, f), b(arena.heap(), w, h, f), m(arena.heap(), w, h, 56);
                    YuvFrame want(arena.heap(), w, h, f);
                    a.fill(value);
                    b.fill(value);
                    m.fill(value);
                    {
                        // The inner block ends the portable scope before any vector path is
                        // selected; want is the yardstick for all of them.
                        SimdPathScope portable(kPortable);
                        ASSERT_EQ(blend(want, a, b, m, l, f), 0);
                    }
                    for (auto path : vectorPaths()) {
                        SimdPathScope scope(path);
                        YuvFrame got(arena.heap(), w, h, f), self(arena.heap(), w, h, f);
                        ASSERT_EQ(blend(got, a, b, m, l, f), 0);
                        EXPECT_EQ(got.bytes(), want.bytes()) << "path " << path;
                        EXPECT_TRUE(got.guardsIntact());
                        // In place on the second source: self starts as b and is both input and
                        // destination, so a vector body must load a group before it stores over
                        // it.
                        self.copyFrom(b);
                        ASSERT_EQ(blend(self, a, self, m, l, f), 0);
                        EXPECT_EQ(self.bytes(), want.bytes()) << "path " << path << " in place";
                    }
                }
            }
    // All frames live inside the loops and are gone by now, so the arena must have every block
    // back.
    EXPECT_TRUE(arena.allReturned());
}

// 4:2:0 chroma rows of the image model at odd widths are one byte shorter
// than the layout's row: no write reaches the next row.
TEST(BlendVectorPaths, OwnedOddWidthFramesGiveThePortableBytes) {
    for (int32_t f : {28, 25, 26})
        for (int32_t w : {33, 63, 65}) {
            const int32_t h = 5;
            TestArena arena(1 << 20);
            const int32_t total = zul_plix_Image_getSize(w, h, f, 0);
            zul_plix::Image a, b, want, got;
            for (zul_plix::Image* i : {&a, &b, &want, &got}) {
                zul_plix_construct_Image(i, arena.heap());
                ASSERT_EQ(zul_plix_Image_init(i, w, h, nullptr, f), 0);
            }
            YuvFrame m(arena.heap(), w, h, 56);
            // The seed differs for each pair of format and width, for example 28 * 7 + 33 = 229,
            // so a failing pair can be run alone with the same data.
            TestLcg g{static_cast<uint32_t>(f * 7 + w)};
            m.fill([&](int, int, int) { return g.next(0, 255); });
            for (int32_t i = 0; i < total; ++i) {
                a.plane0[i] = static_cast<uint8_t>(g.next(0, 255));
                b.plane0[i] = static_cast<uint8_t>(g.next(0, 255));
                // Both destinations start with the same filler. Bytes that neither path writes
                // stay equal, while a stray write by one path shows up unless it happens to store
                // 0xEE.
                want.plane0[i] = got.plane0[i] = 0xEE;
            }
            {
                SimdPathScope portable(kPortable);
                ASSERT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, &want, &a, &b, m.get(), 16, 235, 16, 240), 0);
            }
            for (auto path : vectorPaths()) {
                SimdPathScope scope(path);
                ASSERT_EQ(zul_plix_HDRUtil_blend_cc(nullptr, &got, &a, &b, m.get(), 16, 235, 16, 240), 0);
                // The whole buffer is compared, not row by row, so bytes between and after the
                // rows count as well.
                EXPECT_EQ(std::vector<uint8_t>(got.plane0, got.plane0 + total),
                          std::vector<uint8_t>(want.plane0, want.plane0 + total))
                    << "format " << f << " width " << w << " path " << path;
            }
            for (zul_plix::Image* i : {&a, &b, &want, &got}) zul_plix_Image_init(i, 0, 0, nullptr, 255);
        }
}

}  // namespace
