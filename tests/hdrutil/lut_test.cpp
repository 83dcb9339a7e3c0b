// Luma look-up: tables, in place, widths around the 32-byte blocks, slices
// on real executors and refusals.
#include "hdrutil/lut.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"

namespace {

constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);

TEST(HDRUtilApplyLutY, TablesInPlaceAndOutOfPlace) {
    uint8_t identity[256], white[256], scramble[256];
    for (int i = 0; i < 256; ++i) {
        identity[i] = static_cast<uint8_t>(i);
        white[i] = 255;
        // The cast keeps the value modulo 256, and as 37 is odd no two inputs share an output, so
        // a wrong index always shows. Example: 7 gives 270, stored as 14.
        scramble[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    // One and 31 stay below a block, 32 fills one exactly, and 33 and 65 leave a single byte after
    // one and two blocks.
    const int32_t widths[] = {1, 31, 32, 33, 65};
    TestArena arena(1 << 18);
    for (int32_t w : widths) {
        SCOPED_TRACE(testing::Message() << "width " << w);
        TestImage src(arena.heap(), w, 5), dst(arena.heap(), w, 5), self(arena.heap(), w, 5);
        src.fill([](int x, int y) { return patternByte(x, y); });
        ASSERT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, dst.get(), src.get(), identity), 0);
        EXPECT_EQ(dst.pixels(), src.pixels());
        ASSERT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, dst.get(), src.get(), scramble), 0);
        self.copyFrom(src);
        // Source and destination are the same image, so each byte must be read before it is
        // replaced and looked up only once.
        ASSERT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, self.get(), self.get(), scramble), 0);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < w; ++x) {
                EXPECT_EQ(dst.at(x, y), scramble[src.at(x, y)]);
                EXPECT_EQ(self.at(x, y), dst.at(x, y));
            }
        // A constant table gives 255 whatever the previous pass left behind, so any byte skipped
        // at a block edge stands out.
        ASSERT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, self.get(), self.get(), white), 0);
        for (uint8_t v : self.pixels()) EXPECT_EQ(v, 255);
        // At width 33, writing a whole second block would spill past the row end, which the
        // padding check is there to catch.
        EXPECT_TRUE(dst.paddingIntact());
        EXPECT_TRUE(self.paddingIntact());
    }
}

TEST(HDRUtilApplyLutY, SameBytesOnEveryWorkerCount) {
    uint8_t table[256];
    // The complement table lets the expected byte be written as 255 minus the source byte, without
    // a second look-up.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
    for (int32_t h : {99, 100, 101}) {
        TestArena arena(1 << 18);
        TestImage src(arena.heap(), 9, h);
        src.fill([](int x, int y) { return patternByte(x, y, 9); });
        for (int32_t workers : workerCounts()) {
            SCOPED_TRACE(testing::Message() << "height " << h << " workers " << workers);
            TestExecutor ex(workers);
            // A new destination for each worker count keeps one run's output from hiding rows that
            // the next run fails to write.
            TestImage dst(arena.heap(), 9, h);
            ASSERT_EQ(zul_plix_HDRUtil_applyLutY(ex.get(), dst.get(), src.get(), table), 0);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(dst.at(x, y), 255 - src.at(x, y));
        }
    }
}

TEST(HDRUtilApplyLutY, Refusals) {
    uint8_t table[256] = {};
    TestArena arena(1 << 16);
    TestImage a(arena.heap(), 4, 3), b(arena.heap(), 4, 3), wide(arena.heap(), 5, 3), tall(arena.heap(), 4, 4);
    TestImage empty(arena.heap(), 0, 3), flat(arena.heap(), 4, 0), i32(arena.heap(), 4, 3, 57);
    // The table maps every byte to 0, so a refused call that still wrote pixels would replace
    // these nines.
    b.fill([](int, int) { return 9; });
    zul_plix::Image noPixels = *a.get();
    noPixels.plane0 = nullptr;
    EXPECT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, b.get(), a.get(), nullptr), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, nullptr, a.get(), table), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, b.get(), nullptr, table), kInvalid);
    // Both arguments have the same empty size, so the refusal comes from the zero dimension and
    // not from a mismatch.
    EXPECT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, empty.get(), empty.get(), table), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, flat.get(), flat.get(), table), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, b.get(), wide.get(), table), kInvalid);
    // The source is larger than the destination here and is refused all the same: sizes must be
    // equal, not merely sufficient.
    EXPECT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, b.get(), tall.get(), table), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, i32.get(), a.get(), table), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, b.get(), i32.get(), table), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, b.get(), &noPixels, table), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_applyLutY(nullptr, &noPixels, b.get(), table), kInvalid);
    for (uint8_t v : b.pixels()) EXPECT_EQ(v, 9);
}

TEST(HDRUtilApplyLutY, FailingForkIsReportedAfterTheJoin) {
    uint8_t table[256] = {};
    TestExecutor ex(2);
    TestArena arena(1 << 18);
    TestImage a(arena.heap(), 8, 100), b(arena.heap(), 8, 100);
    // The injected status 2 is positive, so a failure cannot be recognised by its sign alone; the
    // mask below looks for that bit.
    ForkFailure fail(3, 2);
    EXPECT_EQ(zul_plix_HDRUtil_applyLutY(ex.get(), b.get(), a.get(), table) & 2, 2);
    // The fork count shows that the 100 rows were really handed out and not processed inline.
    EXPECT_EQ(fail.forks(), 3);
}

}  // namespace
