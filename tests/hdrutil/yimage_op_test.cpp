/*
 * Runs small images through the byte-wise image operations (minimum, maximum, absolute difference
 * with an optional displacement of the second operand) and the two mask formulas, and compares the
 * pixels with hand-worked or computed values. Other cases pin the return codes for bad arguments
 * and show that a rejected call leaves the destination's pixels alone. The later tests treat one
 * result as the reference for another: inline against executor runs, block workers against naive
 * ones. Images come from an arena declared first in each test, so it outlives them.
 */
#include "hdrutil/yimage_op.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "executor_fixture.h"

using namespace zul_plix::hdrutil;
using zul_plix::Image;
namespace R = zul_plix_result;

namespace {

TEST(YImageOp, MinOfTwoSinglePixels) {
    TestArena arena(1 << 12);
    TestImage d(arena.heap(), 1, 1), a(arena.heap(), 1, 1), b(arena.heap(), 1, 1);
    a.at(0, 0) = 9;
    b.at(0, 0) = 4;
    EXPECT_EQ(zul_plix_HDRUtil_yImageOp_min(nullptr, d.get(), a.get(), b.get()), 0);
    EXPECT_EQ(d.at(0, 0), 4);
    // The same destination is reused for each call, so an operation that wrote nothing would leave
    // the previous answer behind and fail the next check.
    EXPECT_EQ(zul_plix_HDRUtil_yImageOp_max_neon(nullptr, d.get(), a.get(), b.get()), 0);
    EXPECT_EQ(d.at(0, 0), 9);
    // The smaller operand goes first: 4 - 9 is -5, and the expected 5 shows that the result is the
    // absolute difference, not one clamped at zero or wrapped to 251.
    EXPECT_EQ(zul_plix_HDRUtil_yImageOp_diff(nullptr, d.get(), b.get(), a.get()), 0);
    EXPECT_EQ(d.at(0, 0), 5);
    EXPECT_TRUE(d.paddingIntact());
}

TEST(YImageOp, DisplacedDifferenceRepeatsTheEdgeOfB) {
    TestArena arena(1 << 14);
    TestImage d(arena.heap(), 10, 8), a(arena.heap(), 10, 8), b(arena.heap(), 10, 8);
    // With a all zero, the absolute difference equals the sample read from b, so each output byte
    // tells which pixel of b was used. The pattern peaks at 10 * 7 + 9 = 79, well inside a byte.
    a.fill([](int, int) { return 0; });
    b.fill([](int x, int y) { return 10 * y + x; });
    // dx = 3: columns 0..6 read b's columns 3..9, columns 7..9 b's column 9.
    ASSERT_EQ(zul_plix_HDRUtil_yImageOp_diffEx(nullptr, d.get(), a.get(), b.get(), 3, 0), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(d.at(x, y), 10 * y + (x < 7 ? x + 3 : 9)) << x << "," << y;
    // dx = -2, dy = -5: rows 0..5 read b's row 0; columns 0 and 1 b's column 0.
    ASSERT_EQ(zul_plix_HDRUtil_yImageOp_diffEx_neon(nullptr, d.get(), a.get(), b.get(), -2, -5), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            // Both displacements are negative here, so only the low edges need clamping. Pixel (9,
            // 7) reads b at column 7, row 2 and gives 27, while pixel (1, 4) clamps both ways and
            // gives 0.
            const int yb = y - 5 < 0 ? 0 : y - 5;
            const int xb = x - 2 < 0 ? 0 : x - 2;
            EXPECT_EQ(d.at(x, y), 10 * yb + xb) << x << "," << y;
        }
    EXPECT_TRUE(d.paddingIntact());
}

TEST(YImageOp, ChecksInOrder) {
    TestArena arena(1 << 14);
    TestImage d(arena.heap(), 4, 3), a(arena.heap(), 4, 3), b(arena.heap(), 4, 3);
    TestImage wide(arena.heap(), 5, 3), u32(arena.heap(), 4, 3, 57);
    // Descriptors are copied and then spoiled, so a and d stay valid for the other cases. The copy
    // named empty still points at d's pixels, which lets the check after each call notice a write
    // made through it.
    Image noPixels = *a.get();
    noPixels.plane0 = nullptr;
    Image empty = *d.get();
    empty.width = 0;
    struct Case {
        // Form and operation are passed as plain numbers through the general entry point, so the
        // table can include values it rejects. The displacement cases use width 4: 3 and -3 are
        // accepted, 4 and -4 are not.
        int32_t form, op;
        Image *dst;
        const Image *a, *b;
        int32_t dx, want;
    } cases[] = {
        {2, 0, d.get(), a.get(), b.get(), 0, R::kUnsupported},       // form
        {0, 3, nullptr, a.get(), b.get(), 0, R::kUnsupported},       // operation before the images
        {0, 0, nullptr, a.get(), b.get(), 0, R::kInvalidArgument},
        {0, 0, d.get(), nullptr, b.get(), 0, R::kInvalidArgument},
        {0, 0, &empty, a.get(), b.get(), 0, R::kInvalidArgument},
        {0, 0, u32.get(), a.get(), b.get(), 0, R::kInvalidArgument},  // bad format: not 0x80000010
        {0, 0, d.get(), wide.get(), b.get(), 0, R::kInvalidArgument},
        {0, 0, d.get(), a.get(), u32.get(), 0, R::kInvalidArgument},
        {0, 0, d.get(), &noPixels, b.get(), 0, R::kInvalidArgument},
        {1, 2, d.get(), a.get(), b.get(), 4, R::kInvalidArgument},   // |dx| not below the width
        {1, 2, d.get(), a.get(), b.get(), -4, R::kInvalidArgument},
        {1, 2, d.get(), a.get(), d.get(), 1, R::kInvalidArgument},  // displaced b is dst
        {1, 2, d.get(), d.get(), b.get(), 1, 0},                    // dst = a is fine
        {1, 2, d.get(), a.get(), b.get(), 3, 0},
        {1, 2, d.get(), a.get(), b.get(), -3, 0},
    };
    for (const Case& c : cases) {
        // Accepted cases overwrite d, so it is refilled before every call. Otherwise the next
        // rejected case would be compared with an old result instead of 0x33.
        d.fill([](int, int) { return 0x33; });
        const int32_t r = zul_plix_HDRUtil_yImageOp(c.form, c.op, nullptr, c.dst, c.a, c.b, c.dx, 0);
        EXPECT_EQ(r, c.want) << c.form << " " << c.op << " " << c.dx;
        if (r != 0) {
            // The 12 bytes are the 4 x 3 pixels of d. A failing call must return before it writes
            // any of them.
            EXPECT_EQ(d.pixels(), std::vector<uint8_t>(12, 0x33));
        }
    }
}

TEST(MaskLogic, OrAndAndOnHandCheckedPairs) {
    TestArena arena(1 << 12);
    TestImage d(arena.heap(), 3, 2), a(arena.heap(), 3, 2), b(arena.heap(), 3, 2);
    // Hand-checked values of both formulas.
    a.fill([](int x, int y) { return std::vector<int>{0, 255, 128, 200, 17, 129}[y * 3 + x]; });
    b.fill([](int x, int y) { return std::vector<int>{0, 77, 128, 201, 255, 255}[y * 3 + x]; });
    // Take the pair 200 and 201. The product is 40200, and (40200 * 257 + 32768) >> 16 is 158, the
    // value expected from the and operation. The or operation is expected to give the sum less
    // that product term: 200 + 201 - 158 = 243.
    ASSERT_EQ(zul_plix_HDRUtil_mvl8_or(nullptr, d.get(), a.get(), b.get()), 0);
    EXPECT_EQ(d.pixels(), (std::vector<uint8_t>{0, 255, 192, 243, 255, 255}));
    ASSERT_EQ(zul_plix_HDRUtil_mvl8_and(nullptr, d.get(), a.get(), b.get()), 0);
    EXPECT_EQ(d.pixels(), (std::vector<uint8_t>{0, 77, 64, 158, 17, 129}));
}

TEST(MaskLogic, ShiftDivisionDiffersFromRoundedQuotient) {
    // Find a byte pair whose product t has (t*257 + 32768) >> 16 different
    // from t/255 rounded to nearest, and check the operation gives the former.
    int p = -1, q = -1;
    // The break leaves only the inner loop; the test on p ends the outer one. Starting j at i
    // skips mirrored pairs, whose products are the same.
    for (int i = 1; i < 256 && p < 0; ++i)
        for (int j = i; j < 256; ++j) {
            const unsigned t = static_cast<unsigned>(i * j);
            // The two roundings part only when the product leaves remainder 128 on division by 255
            // and the quotient is at least 129. For example 239 * 247 = 59033 = 231 * 255 + 128:
            // the shift form gives 231, the rounded quotient 232.
            if (((t * 257 + 32768) >> 16) != (t + 127) / 255) {
                p = i;
                q = j;
                break;
            }
        }
    // If the search found no pair, p and q would still be -1 and the rest of the test would mean
    // nothing, so it stops here.
    ASSERT_GE(p, 0);
    const unsigned t = static_cast<unsigned>(p * q);
    TestArena arena(1 << 12);
    // The images are two rows high because the mask operations leave an odd last row unwritten; a
    // single row would not be processed.
    TestImage d(arena.heap(), 1, 2), a(arena.heap(), 1, 2), b(arena.heap(), 1, 2);
    a.fill([&](int, int) { return p; });
    b.fill([&](int, int) { return q; });
    ASSERT_EQ(zul_plix_HDRUtil_mvl8_and(nullptr, d.get(), a.get(), b.get()), 0);
    EXPECT_EQ(d.at(0, 0), (t * 257 + 32768) >> 16);
    EXPECT_NE(d.at(0, 0), (t + 127) / 255);
}

TEST(MaskLogic, OddLastRowIsLeftAlone) {
    TestArena arena(1 << 12);
    TestImage d(arena.heap(), 5, 3), a(arena.heap(), 5, 3), b(arena.heap(), 5, 3);
    d.fill([](int, int) { return 9; });
    a.fill([](int x, int y) { return 40 * y + x; });
    // 255 is the neutral value for the and operation: (a * 255 * 257 + 32768) >> 16 gives back a.
    // Rows 0 and 1 therefore become copies of a, and row 2 would hold 80 to 84 if it were
    // processed, not the 9 put there beforehand.
    b.fill([](int, int) { return 255; });
    ASSERT_EQ(zul_plix_HDRUtil_mvl8_and(nullptr, d.get(), a.get(), b.get()), 0);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(d.at(x, 0), x);
        EXPECT_EQ(d.at(x, 1), 40 + x);
        EXPECT_EQ(d.at(x, 2), 9);
    }
    ASSERT_EQ(zul_plix_HDRUtil_mvl8_or(nullptr, d.get(), a.get(), b.get()), 0);
    // Any value combined with 255 by the or operation gives 255, even a's 0 at this pixel, so the
    // written rows differ clearly from the untouched 9 below.
    EXPECT_EQ(d.at(0, 0), 255);
    EXPECT_EQ(d.at(0, 2), 9);
}

TEST(MaskLogic, ChecksInOrder) {
    TestArena arena(1 << 14);
    TestImage d(arena.heap(), 4, 3), a(arena.heap(), 4, 3), b(arena.heap(), 4, 3);
    // The three images of format 57 serve two cases. One of them beside two ordinary images is a
    // mismatch and an invalid argument; all three together agree with each other, so the call gets
    // as far as the unsupported-format result.
    TestImage tall(arena.heap(), 4, 4), ua(arena.heap(), 4, 3, 57), ub(arena.heap(), 4, 3, 57),
        ud(arena.heap(), 4, 3, 57);
    Image noPixels = *b.get();
    noPixels.plane0 = nullptr;
    struct Case {
        Image* dst;
        const Image *a, *b;
        int32_t want;
    } cases[] = {
        {nullptr, a.get(), b.get(), R::kInvalidArgument},
        {d.get(), nullptr, b.get(), R::kInvalidArgument},
        {d.get(), tall.get(), b.get(), R::kInvalidArgument},
        {d.get(), a.get(), ub.get(), R::kInvalidArgument},    // formats differ
        {ud.get(), ua.get(), ub.get(), R::kUnsupported},     // common format not UINT8
        {d.get(), a.get(), &noPixels, R::kInvalidArgument},
    };
    // Both operations share one table because they must reject the same arguments with the same
    // codes.
    for (const Case& c : cases) {
        EXPECT_EQ(zul_plix_HDRUtil_mvl8_or(nullptr, c.dst, c.a, c.b), c.want);
        EXPECT_EQ(zul_plix_HDRUtil_mvl8_and(nullptr, c.dst, c.a, c.b), c.want);
    }
}

// Every operation gives the same bytes inline and on the executor, in place
// and out of place, at odd and even sizes.
TEST(YImageOp, SameBytesInlineAndInParallelInPlace) {
    TestArena arena(1 << 16);
    for (int32_t w : {37, 64}) {
        for (int32_t h : {101, 130}) {
            TestImage a(arena.heap(), w, h), b(arena.heap(), w, h), ref(arena.heap(), w, h);
            a.fill([](int x, int y) { return patternByte(x, y, 1); });
            b.fill([](int x, int y) { return patternByte(x, y, 2); });
            for (int op = 0; op < 5; ++op) {
                // Only the difference is displaced. Its dx of 5 stays below the smaller width, 37,
                // as the operation requires, and the negative dy makes the first seven rows repeat
                // b's row 0.
                const int32_t dx = op == 2 ? 5 : 0, dy = op == 2 ? -7 : 0;
                auto run = [&](zul_plix::ParallelExecutor* e, Image* dst, const Image* pa, const Image* pb) {
                    switch (op) {
                        case 0: return zul_plix_HDRUtil_yImageOp_min(e, dst, pa, pb);
                        case 1: return zul_plix_HDRUtil_yImageOp_max(e, dst, pa, pb);
                        case 2: return zul_plix_HDRUtil_yImageOp_diffEx(e, dst, pa, pb, dx, dy);
                        case 3: return zul_plix_HDRUtil_mvl8_or(e, dst, pa, pb);
                        default: return zul_plix_HDRUtil_mvl8_and(e, dst, pa, pb);
                    }
                };
                // The reference is cleared for each operation because the mask operations skip the
                // last row at height 101. That row then stays zero in the expected bytes instead
                // of holding what the previous operation left.
                ref.fill([](int, int) { return 0; });
                ASSERT_EQ(run(nullptr, ref.get(), a.get(), b.get()), 0);
                const std::vector<uint8_t> want = ref.pixels();
                for (int32_t workers : workerCounts()) {
                    TestExecutor ex(workers);
                    TestImage d(arena.heap(), w, h);
                    // Into a: dst = a.
                    d.copyFrom(a);
                    // d starts as a copy of a, except that a last row the mask operations will
                    // skip is zeroed to match the reference. With op 3 and height 101, row 100 is
                    // zero on both sides.
                    d.fill([&](int x, int y) { return (op >= 3 && (h & 1) && y == h - 1) ? 0 : a.at(x, y); });
                    ASSERT_EQ(run(ex.get(), d.get(), d.get(), b.get()), 0);
                    EXPECT_EQ(d.pixels(), want) << "op " << op << " workers " << workers;
                    EXPECT_TRUE(d.paddingIntact());
                    // Into b (the mask logic and the undisplaced ops).
                    if (op != 2) {
                        // The displaced difference is left out because it rejects a destination
                        // that is also b: a shifted read could meet pixels already overwritten.
                        // Here d takes b's contents, with the same zeroed last row where it
                        // applies.
                        d.fill([&](int x, int y) { return (op >= 3 && (h & 1) && y == h - 1) ? 0 : b.at(x, y); });
                        ASSERT_EQ(run(ex.get(), d.get(), a.get(), d.get()), 0);
                        EXPECT_EQ(d.pixels(), want) << "op " << op << " into b, workers " << workers;
                    }
                }
            }
        }
    }
}

TEST(YImageOp, NaiveAndBlockWorkersAgree) {
    TestArena arena(1 << 16);
    TestImage a(arena.heap(), 45, 9), b(arena.heap(), 45, 9), d1(arena.heap(), 45, 9), d2(arena.heap(), 45, 9);
    a.fill([](int x, int y) { return patternByte(x, y, 3); });
    b.fill([](int x, int y) { return patternByte(x, y, 4); });
    // The values of dx reach both limits for width 45. Those of dy go far past the 9 rows to force
    // clamping at either edge, and the largest still fits in 32 bits when a row number is added.
    for (int dx : {-44, -9, -1, 0, 1, 8, 33, 44})
        for (int dy : {-100, -2, 0, 3, 2000000000}) {
            zul_plix_HDRUtil_yImageOpStripe_diff(d1.get(), a.get(), b.get(), dx, dy, 0, 1);
            zul_plix_HDRUtil_yImageOpStripe_diff_naive(d2.get(), a.get(), b.get(), dx, dy, 0, 1);
            EXPECT_EQ(d1.pixels(), d2.pixels()) << dx << " " << dy;
            // The workers are called directly, so minimum and maximum are also tried with a
            // displacement, which their public calls above have no parameters for.
            zul_plix_HDRUtil_yImageOpStripe_min(d1.get(), a.get(), b.get(), dx, dy, 0, 1);
            zul_plix_HDRUtil_yImageOpStripe_min_naive(d2.get(), a.get(), b.get(), dx, dy, 0, 1);
            EXPECT_EQ(d1.pixels(), d2.pixels());
            zul_plix_HDRUtil_yImageOpStripe_max(d1.get(), a.get(), b.get(), dx, dy, 0, 1);
            zul_plix_HDRUtil_yImageOpStripe_max_naive(d2.get(), a.get(), b.get(), dx, dy, 0, 1);
            EXPECT_EQ(d1.pixels(), d2.pixels());
        }
}

TEST(YImageOp, ForkFailureLeavesLaterSlicesUnwritten) {
    TestArena arena(1 << 16);
    TestExecutor ex(4);
    TestImage d(arena.heap(), 8, 200), a(arena.heap(), 8, 200), b(arena.heap(), 8, 200);
    a.fill([](int, int) { return 10; });
    b.fill([](int, int) { return 3; });
    d.fill([](int, int) { return 0; });
    {
        // The failure is held in its own block, around the one call it is meant for. The error
        // code it is given must come back unchanged from the operation.
        ForkFailure fail(2, R::kOutOfMemory);
        EXPECT_EQ(zul_plix_HDRUtil_yImageOp_diff(ex.get(), d.get(), a.get(), b.get()), R::kOutOfMemory);
    }
    // Slice 0 of 5 (rows 0..39) ran; the rest was never forked.
    EXPECT_EQ(d.at(0, 0), 7);
    // These pixels sit on either side of the slice boundary: (7, 39) is the last of slice 0 and
    // holds 10 - 3 = 7, while (0, 40) is the first of slice 1 and keeps its initial 0. A failed
    // call can therefore leave the destination partly written.
    EXPECT_EQ(d.at(7, 39), 7);
    EXPECT_EQ(d.at(0, 40), 0);
    EXPECT_EQ(d.at(7, 199), 0);
}

}  // namespace
