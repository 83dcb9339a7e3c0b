/*
 * Tests trackers that follow a 7x7 patch from one 8-bit image to another: a gradient aligner, a
 * block matcher, and a hybrid that picks between them by score. A test has an init store the patch
 * state in raw bytes, then passes those bytes and a start position to an alignment call, which
 * updates the position in place. Images come from formulas or from a scene rendered with a known
 * shift, so the right answer is known beforehand. Refused input shows in the return code, the
 * outcome of tracking in the position and score. The last test sends the states through pack and
 * unpack.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/result.h"
#include "motion/drevanta_align.h"
#include "motion/drevanta_fixture.h"
#include "support/test_arena.h"

namespace {

using zul_plix::DrevantaBlockFuncTbl;
using zul_plix::DrevantaBlockHybrid;
using zul_plix::kDrevantaLost;
namespace r = zul_plix_result;

// Positions are fixed point with 15 fraction bits: 32768 is one pixel, so 1.5 pixels is 49152.
constexpr int32_t kOne = 32768;

// Scene at (x - dx, y - dy): the content moves by (+dx, +dy).
void shifted(Luma* img, const Scene& scene, double dx, double dy) {
    // The matrix maps a frame pixel to the scene point it shows, so the shift enters negated: with
    // dx = 2, frame column 32 shows scene column 30.
    const double H[9] = {1, 0, -dx, 0, 1, -dy, 0, 0, 1};
    scene.render(img, H, 1.0);
}

// Raw storage for a block state, read through reinterpret_cast. The bytes start uninitialised, so
// an init or unpack has to fill them before an alignment or pack.
struct Block {
    alignas(16) uint8_t bytes[zul_plix::kDrevantaBlockSize];
};

TEST(DrevantaAlign, TableSlots) {
    DrevantaBlockFuncTbl t;
    for (int32_t type = 0; type <= 4; ++type) {
        ASSERT_EQ(zul_plix_DrevantaBlock_getFuncTbl(&t, type), 0);
        EXPECT_NE(t.init, nullptr);
        EXPECT_NE(t.unpack, nullptr);
    }
    EXPECT_EQ(t.alignment, zul_plix_DrevantaBlockHybrid_alignment);
    ASSERT_EQ(zul_plix_DrevantaBlock_getFuncTbl(&t, 3), 0);
    EXPECT_EQ(t.alignment, zul_plix_DrevantaBlockBM7x7_alignmentWithRel);
    // A refused type also clears the table: init and pack, set for type 3 just before, become null
    // instead of keeping the previous functions.
    EXPECT_EQ(zul_plix_DrevantaBlock_getFuncTbl(&t, 5), r::kInvalidArgument);
    EXPECT_EQ(t.init, nullptr);
    EXPECT_EQ(t.pack, nullptr);
    EXPECT_EQ(zul_plix_DrevantaBlock_getFuncTbl(&t, -1), r::kInvalidArgument);
}

TEST(DrevantaAlign, GradientInitRejectsFlatAndOneDimensionalBlocks) {
    TestArena arena(1 << 16);
    Luma img(arena.heap(), 20, 20);
    Block b;
    img.fill([](int, int) { return 77; });
    EXPECT_EQ(zul_plix_DrevantaBlockICIA7x7_init(b.bytes, &img.img, 10, 10, 0), r::kFailure);
    img.fill([](int x, int) { return x * 9; });  // vertical edges only
    EXPECT_EQ(zul_plix_DrevantaBlockICIA7x7_init(b.bytes, &img.img, 10, 10, 0), r::kFailure);
    // Without the x * y term this would be a ramp with a single gradient direction, apart from the
    // wrap at 256, and motion along its level lines could not be determined.
    img.fill([](int x, int y) { return (x * 9 + y * 5 + x * y) & 255; });
    EXPECT_EQ(zul_plix_DrevantaBlockICIA7x7_init(b.bytes, &img.img, 10, 10, 0), 0);
    EXPECT_EQ(zul_plix_DrevantaBlockICIA7x7_init(b.bytes, &img.img, 3, 10, 0), r::kFailure);  // reads off the image
    // The stored gradient is left minus right and upper minus lower.
    const auto* st = reinterpret_cast<const zul_plix::DrevantaBlockICIA7x7*>(b.bytes);
    // The centre 10 less the half width 3 gives 7. The neighbours there are 131 and 163 left and
    // right, 135 and 159 above and below, so the first pair is -32, -24. The refused init used the
    // same bytes, so this also needs that call to leave the pair alone.
    const int32_t x = 7, y = 7;  // block pixel (0, 0)
    EXPECT_EQ(st->gradient[0], img.at(x - 1, y) - img.at(x + 1, y));
    EXPECT_EQ(st->gradient[1], img.at(x, y - 1) - img.at(x, y + 1));
}

TEST(DrevantaAlign, GradientAlignerRecoversAShiftWithItsSign) {
    TestArena arena(1 << 18);
    Scene scene(64, 64, 500, 7, 128, 40);
    Luma base(arena.heap(), 64, 64), target(arena.heap(), 64, 64);
    shifted(&base, scene, 0, 0);
    const int32_t range = 3;
    struct Case {
        double dx, dy;
    } cases[] = {{0, 0}, {1.5, 0}, {-0.75, 1.25}, {2.25, -1.5}};
    int checked = 0;
    for (const Case& c : cases) {
        shifted(&target, scene, c.dx, c.dy);
        for (int32_t py = 16; py <= 48; py += 8) {
            for (int32_t px = 16; px <= 48; px += 8) {
                Block b;
                if (zul_plix_DrevantaBlockICIA7x7_init(b.bytes, &base.img, px, py, 0) != 0) continue;
                // The search starts at the block's place in the base image. The score is a marker:
                // this aligner takes the pointer but must leave -5 in place.
                int32_t x = px * kOne, y = py * kOne, score = -5;
                ASSERT_EQ(zul_plix_DrevantaBlockICIA7x7_alignment(b.bytes, &target.img, &x, &y, &range, &score), 0);
                EXPECT_EQ(score, -5);
                if (c.dx == 0 && c.dy == 0) {
                    // Converges on the first step without moving.
                    EXPECT_EQ(x, px * kOne);
                    EXPECT_EQ(y, py * kOne);
                    continue;
                }
                // A lost block still returns 0 and is reported through x, so the return code alone
                // does not make the position usable.
                if (x == kDrevantaLost) continue;
                EXPECT_NEAR(x / double(kOne), px + c.dx, 0.3) << px << "," << py;
                EXPECT_NEAR(y / double(kOne), py + c.dy, 0.3) << px << "," << py;
                ++checked;
            }
        }
    }
    // Keeps the test from passing on skipped and lost blocks alone.
    EXPECT_GT(checked, 20);
}

TEST(DrevantaAlign, MatcherSpiralAndReliability) {
    TestArena arena(1 << 18);
    Scene scene(64, 64, 500, 11, 128, 40);
    Luma base(arena.heap(), 64, 64), target(arena.heap(), 64, 64);
    shifted(&base, scene, 0, 0);
    shifted(&target, scene, 2, -1);
    Block b;
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_init(b.bytes, &base.img, 30, 30, 0), 0);
    EXPECT_EQ(zul_plix_DrevantaBlockBM7x7_init(b.bytes, &base.img, 2, 30, 0), r::kFailure);
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_init(b.bytes, &base.img, 30, 30, 0), 0);
    const int32_t range = 3;
    // The start carries a fraction of 5000/32768, about 0.15 pixel. The matcher answers in whole
    // pixels, so the fraction is gone from the expected 32.
    int32_t x = 30 * kOne + 5000, y = 30 * kOne, score = 9;
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_alignment(b.bytes, &target.img, &x, &y, &range, &score), 0);
    EXPECT_EQ(x, 32 * kOne);
    EXPECT_EQ(y, 29 * kOne);
    EXPECT_EQ(score, 9);
    // Against itself: the centre, with a positive reliability.
    x = 30 * kOne;
    y = 30 * kOne;
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_alignmentWithRel(b.bytes, &base.img, &x, &y, &range, &score), 0);
    EXPECT_EQ(x, 30 * kOne);
    EXPECT_EQ(y, 30 * kOne);
    EXPECT_GT(score, 0);
    EXPECT_LE(score, 255);
    // A flat image: every candidate costs 0, the earliest (the centre) wins
    // and the runner-up is as good (reliability 0).
    Luma flat(arena.heap(), 64, 64);
    flat.fill([](int, int) { return 50; });
    Block f;
    // For the mean checked below, s = 2450 gives (37683450 >> 15) + 3275650 = 1150 + 3275650 =
    // 3276800, exactly 50 * 65536.
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_init(f.bytes, &flat.img, 20, 20, 0), 0);
    // The block mean in 1/65536: ((15381·s) >> 15) + 1337·s for s = 49·50.
    EXPECT_EQ(reinterpret_cast<const zul_plix::DrevantaBlockBM7x7*>(f.bytes)->mean, 50 * 65536);
    // Starting away from the block's own centre (20, 20) shows that the spiral is centred on the
    // passed position, not on the one given to init.
    x = 21 * kOne;
    y = 22 * kOne;
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_alignmentWithRel(f.bytes, &flat.img, &x, &y, &range, &score), 0);
    EXPECT_EQ(x, 21 * kOne);
    EXPECT_EQ(y, 22 * kOne);
    EXPECT_EQ(score, 0);
    // Six pixels from the right border with range 3: position unchanged,
    // nothing written (at 7 pixels the search runs).
    x = 58 * kOne + 77;
    y = 30 * kOne;
    score = 123;
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_alignmentWithRel(b.bytes, &target.img, &x, &y, &range, &score), 0);
    EXPECT_EQ(x, 58 * kOne + 77);
    EXPECT_EQ(score, 123);
    // Column 57 is the last that fits: 57 + range 3 + half block 3 = 63, the last column of the
    // image. From 58 the sum is 64.
    x = 57 * kOne + 77;
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_alignmentWithRel(b.bytes, &target.img, &x, &y, &range, &score), 0);
    EXPECT_EQ(x & 32767, 0);
}

TEST(DrevantaAlign, MatcherTiesKeepTheEarliestOffsetOfTheSpiral) {
    // Columns alternate 200 / 0; the target is the base moved by one column,
    // so every offset with an odd dx matches exactly (cost 0) and dx = 0 does
    // not. The spiral's first exact match is (+1, 0): later equal costs are
    // abandoned on reaching the bound.
    TestArena arena(1 << 16);
    Luma base(arena.heap(), 40, 40), target(arena.heap(), 40, 40);
    base.fill([](int x, int) { return x % 2 != 0 ? 200 : 0; });
    target.fill([](int x, int) { return x % 2 != 0 ? 0 : 200; });
    Block b;
    // The block covers columns 17 to 23, with 200 in the four odd ones. Target columns 18 to 24
    // hold the same pattern, which is the match at +1.
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_init(b.bytes, &base.img, 20, 20, 0), 0);
    const int32_t range = 3;
    int32_t x = 20 * kOne, y = 20 * kOne, score = 9;
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_alignment(b.bytes, &target.img, &x, &y, &range, &score), 0);
    EXPECT_EQ(x, 21 * kOne);
    EXPECT_EQ(y, 20 * kOne);
    // With the runner-up: (+1, +1) ties with the best, so the reliability is 0.
    x = 20 * kOne;
    y = 20 * kOne;
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_alignmentWithRel(b.bytes, &target.img, &x, &y, &range, &score), 0);
    EXPECT_EQ(x, 21 * kOne);
    EXPECT_EQ(y, 20 * kOne);
    EXPECT_EQ(score, 0);
}

TEST(DrevantaAlign, HybridChoosesBySubTypeThreshold) {
    TestArena arena(1 << 16);
    Luma img(arena.heap(), 32, 32);
    img.fill([](int x, int y) { return (x * 29 + y * 17 + x * y * 3) & 255; });
    // One score on each side of both limits: init gives sub-type 1 at 30 but 0 at 31, init2 gives
    // 3 at 50 but 0 at 51.
    struct Case {
        bool second;
        int32_t score, subType;
    } cases[] = {{false, 30, 1}, {false, 31, 0}, {true, 50, 3}, {true, 51, 0}};
    for (const Case& c : cases) {
        Block b;
        const int32_t code = c.second ? zul_plix_DrevantaBlockHybrid_init2(b.bytes, &img.img, 16, 16, c.score)
                                      : zul_plix_DrevantaBlockHybrid_init(b.bytes, &img.img, 16, 16, c.score);
        ASSERT_EQ(code, 0) << c.score;
        EXPECT_EQ(reinterpret_cast<DrevantaBlockHybrid*>(b.bytes)->subType, c.subType) << c.score;
    }
    // Sub-type 3 reports its reliability through the score.
    Block b;
    ASSERT_EQ(zul_plix_DrevantaBlockHybrid_init2(b.bytes, &img.img, 16, 16, 50), 0);
    const int32_t ranges[2] = {3, 3};
    int32_t x = 16 * kOne, y = 16 * kOne, score = 50;
    ASSERT_EQ(zul_plix_DrevantaBlockHybrid_alignment(b.bytes, &img.img, &x, &y, ranges, &score), 0);
    EXPECT_NE(score, 50);
}

TEST(DrevantaAlign, PackedRecordsRoundTrip) {
    TestArena arena(1 << 16);
    Luma img(arena.heap(), 32, 32);
    img.fill([](int x, int y) { return (x * 29 + y * 17 + x * y * 3) & 255; });
    // Gradient record: 136 bytes, bytes 6 and 7 untouched, score -1 reads 65535.
    Block g, g2;
    ASSERT_EQ(zul_plix_DrevantaBlockICIA7x7_init(g.bytes, &img.img, 16, 16, 0), 0);
    // The filler reveals bytes that pack leaves alone. Bytes 24 to 121 hold one byte for each of
    // the 98 gradient values (49 pixels, two each), and the last 14 bytes hold one more bit per
    // value, seven to a byte.
    std::vector<uint8_t> out(136, 0xAA);
    ASSERT_EQ(zul_plix_DrevantaBlockICIA7x7_getPackedSize(g.bytes), 136);
    ASSERT_EQ(zul_plix_DrevantaBlockICIA7x7_pack(g.bytes, out.data(), 300, 0x12345, -1), 0);
    EXPECT_EQ(out[0], 300 & 255);
    EXPECT_EQ(out[1], 300 >> 8);
    // Coordinates and score get 16 bits each, low byte first, so 0x12345 loses its top digit and
    // reads back as 0x2345.
    EXPECT_EQ(out[2], 0x45);
    EXPECT_EQ(out[3], 0x23);
    EXPECT_EQ(out[6], 0xAA);
    EXPECT_EQ(out[7], 0xAA);
    EXPECT_EQ(out[122 + 13] & 0x80, 0);
    int32_t x = 0, y = 0, s = 0;
    std::memset(g2.bytes, 0, sizeof(g2.bytes));
    ASSERT_EQ(zul_plix_DrevantaBlockICIA7x7_unpack(g2.bytes, &x, &y, &s, out.data()), 0);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 0x2345);
    EXPECT_EQ(s, 65535);
    EXPECT_EQ(std::memcmp(g.bytes, g2.bytes, sizeof(zul_plix::DrevantaBlockICIA7x7)), 0);
    // Hand-made values: -256, 255, -1 and 1 survive the split into byte and bit.
    auto* st = reinterpret_cast<zul_plix::DrevantaBlockICIA7x7*>(g.bytes);
    // A value needs 9 bits: the byte holds value >> 1 and the separate bit holds value & 1. So
    // -256 gives 0x80 and 0, 255 gives 0x7F and 1, -1 gives 0xFF and 1, and 1 gives 0x00 and 1.
    st->gradient[0] = -256;
    st->gradient[1] = 255;
    st->gradient[7] = -1;
    st->gradient[97] = 1;
    ASSERT_EQ(zul_plix_DrevantaBlockICIA7x7_pack(g.bytes, out.data(), 1, 2, 3), 0);
    EXPECT_EQ(out[24], 0x80);
    EXPECT_EQ(out[25], 0x7F);
    EXPECT_EQ(out[122] & 0x20, 0x20);  // value 1 (255) at bit 5
    EXPECT_EQ(out[123] & 0x40, 0x40);  // value 7 (-1) at bit 6 of byte 1
    ASSERT_EQ(zul_plix_DrevantaBlockICIA7x7_unpack(g2.bytes, &x, &y, &s, out.data()), 0);
    EXPECT_EQ(std::memcmp(g.bytes, g2.bytes, sizeof(zul_plix::DrevantaBlockICIA7x7)), 0);

    // Matching record: 68 bytes, bytes 49..51 untouched; pack stores x, y, score.
    Block m, m2;
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_init(m.bytes, &img.img, 16, 16, 0), 0);
    std::vector<uint8_t> mo(68, 0xCC);
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_pack(m.bytes, mo.data(), 16, 17, -3), 0);
    EXPECT_EQ(mo[0], img.at(13, 13));
    EXPECT_EQ(mo[49], 0xCC);
    EXPECT_EQ(mo[51], 0xCC);
    // The score takes four bytes here, low byte first, so -3 is FD FF FF FF and keeps its sign,
    // unlike in the gradient record.
    EXPECT_EQ(mo[60], 0xFD);
    EXPECT_EQ(mo[63], 0xFF);
    ASSERT_EQ(zul_plix_DrevantaBlockBM7x7_unpack(m2.bytes, &x, &y, &s, mo.data()), 0);
    EXPECT_EQ(x, 16);
    EXPECT_EQ(y, 17);
    EXPECT_EQ(s, -3);
    const auto* a = reinterpret_cast<const zul_plix::DrevantaBlockBM7x7*>(m.bytes);
    const auto* b = reinterpret_cast<const zul_plix::DrevantaBlockBM7x7*>(m2.bytes);
    EXPECT_EQ(std::memcmp(a->pixels, b->pixels, 49), 0);
    EXPECT_EQ(a->mean, b->mean);

    // Hybrid: 140 bytes, sub-type first; a sub-type that is not a gradient or
    // matching state is refused before anything else is read.
    Block h, h2;
    ASSERT_EQ(zul_plix_DrevantaBlockHybrid_init2(h.bytes, &img.img, 16, 16, 10), 0);
    std::vector<uint8_t> ho(140, 0x55);
    ASSERT_EQ(zul_plix_DrevantaBlockHybrid_pack(h.bytes, ho.data(), 16, 16, 10), 0);
    EXPECT_EQ(ho[0], 3);
    // The size is 4 bytes of sub-type plus room for the larger, 136-byte record. A matching record
    // ends at 4 + 68 = 72, and the byte there stays as it was.
    EXPECT_EQ(ho[72], 0x55);
    ASSERT_EQ(zul_plix_DrevantaBlockHybrid_unpack(h2.bytes, &x, &y, &s, ho.data()), 0);
    EXPECT_EQ(reinterpret_cast<DrevantaBlockHybrid*>(h2.bytes)->subType, 3);
    // The function table accepts types 2 and 4, but a packed record may not carry them. The
    // sub-type is four bytes wide, so -1 needs FF in each of them.
    for (int32_t bad : {2, 4, 5, -1}) {
        ho[0] = static_cast<uint8_t>(bad);
        ho[1] = ho[2] = ho[3] = bad < 0 ? 0xFF : 0;
        EXPECT_EQ(zul_plix_DrevantaBlockHybrid_unpack(h2.bytes, &x, &y, &s, ho.data()), r::kInvalidArgument) << bad;
    }
}

}  // namespace
