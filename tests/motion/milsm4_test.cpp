/*
 * Tests a least-squares solver that gives each image other than image 0 a similarity, x' = a·x -
 * b·y + tx and y' = b·x + a·y + ty, into the frame of image 0. Adding a correspondence accumulates
 * weighted sums in a block matrix and a right side; as the model is linear in its four values,
 * they follow from one linear system. The read-outs then give the inverse mapping. Calls run in
 * the order construct, init, add, solve, read out, destruct, and a solve reports through both a
 * status and a failure code. The expected values come from hand-computed sums, an independent
 * elimination and forced allocation failures.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/result.h"
#include "motion/milsm4.h"
#include "support/test_arena.h"

namespace {

using zul_plix::MILsm4;
using zul_plix::Mvec6F32;
using zul_plix::Mvec8F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

// Members are destroyed in reverse order after the destructor body, so the arena outlives the
// object that allocates from it.
struct Solver {
    TestArena arena{1 << 18};
    MILsm4 o{};
    explicit Solver(int32_t n) {
        zul_plix_construct_MILsm4(&o, arena.heap());
        EXPECT_EQ(zul_plix_MILsm4_init(&o, n), r::kOk);
    }
    ~Solver() { zul_plix_destruct_MILsm4(&o); }
    int32_t code() {
        int32_t c = -1;
        EXPECT_EQ(zul_plix_MILsm4_getFailureCode(&o, &c), r::kOk);
        return c;
    }
    // Image 0 is fixed and stores nothing, so image k starts at 4·(k - 1) and k = 0 must not be
    // passed.
    const double* param(int k) const { return o.params + 4 * (k - 1); }
    // The indices count from image 1: block (0, 1) belongs to images 1 and 2. With three images
    // otherNum is 2, which makes four blocks of 7 doubles.
    const double* block(int k, int l) const { return o.blocks + (k * o.otherNum + l) * 7; }
};

TEST(MILsm4, NoCorrespondencesAreSingular) {
    Solver t(2);
    EXPECT_EQ(t.code(), 4);
    // A singular system returns kOk, and only the failure code 2 tells it from a fit.
    EXPECT_EQ(zul_plix_MILsm4_solve(&t.o), r::kOk);
    EXPECT_EQ(t.code(), 2);
    // No model: a = b = 0 reads out as a failure, the identity left in out.
    Mvec8F32 f{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    EXPECT_EQ(zul_plix_MILsm4_outputMvec8(&t.o, &f, 1), r::kFailure);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f.h[i], (i % 4 == 0) ? 32768 : 0);
    Mvec6F32 a{{1, 2, 3, 4, 5, 6}};
    // Unlike the eight-parameter read-out, this one leaves the caller's values in place when it
    // fails, so the 1 is still there.
    EXPECT_EQ(zul_plix_MILsm4_outputMvec(&t.o, &a, 1), r::kFailure);
    EXPECT_EQ(a.m[0], 1);
}

TEST(MILsm4, ExactSimilarity) {
    Solver t(2);
    const int32_t pts[4][2] = {{0, 0}, {10, 0}, {0, 10}, {7, -4}};
    for (const auto& p : pts) {
        const double xb = p[0], yb = p[1];
        // The image 0 point is the exact similarity with a = 2, b = 0.5, tx = 1, ty = -3 applied
        // to the image 1 point; (10, 0) becomes (21, 2).
        ASSERT_EQ(zul_plix_MILsm4_addReal(&t.o, 0, 2 * xb - 0.5 * yb + 1, 0.5 * xb + 2 * yb - 3, 1, xb, yb, 1.0),
                  r::kOk);
    }
    EXPECT_EQ(zul_plix_MILsm4_solve(&t.o), r::kOk);
    EXPECT_EQ(t.code(), 0);
    const double want[4] = {2, 0.5, 1, -3};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(t.param(1)[i], want[i], 1e-12) << i;
    // The read-out is the inverse: d = 4.25.
    Mvec8F32 f;
    EXPECT_EQ(zul_plix_MILsm4_outputMvec8(&t.o, &f, 1), r::kOk);
    // With d = a² + b² = 4 + 0.25, the first entry is 2 / 4.25·32768 = 15420.2. The y shift is
    // (0.5·1 + 2·3) / 4.25 = 1.5294, times 32768 = 50115.8, so results are rounded and not
    // truncated.
    const std::array<int32_t, 9> wf = {15420, 3855, -3855, -3855, 15420, 50116, 0, 0, 32768};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f.h[i], wf[i]) << i;
    Mvec8Real m;
    m.angle[2] = 0.5;
    // The reference image reads out as the identity, and the angle fields are not written.
    EXPECT_EQ(zul_plix_MILsm4_outputMvec8Real(&t.o, &m, 0), r::kOk);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m.h[i], (i % 4 == 0) ? 1.0 : 0.0);
    EXPECT_EQ(m.angle[2], 0.5);
    EXPECT_EQ(zul_plix_MILsm4_outputMvec8Real(&t.o, &m, 1), r::kOk);
    EXPECT_NEAR(m.h[0], 2 / 4.25, 1e-14);
    EXPECT_NEAR(m.h[5], (0.5 * 1 - 2 * -3) / 4.25, 1e-13);
}

TEST(MILsm4, ImageOrderClearBlockAndWithinOneImage) {
    Solver a(3), b(3);
    // The two objects get the same correspondences with the images swapped, so matrix and right
    // side must agree bit for bit. The values are small integers, which keeps the sums exact.
    zul_plix_MILsm4_add(&a.o, 1, 5, -3, 0, 9, 4, 2);
    zul_plix_MILsm4_add(&b.o, 0, 9, 4, 1, 5, -3, 2);
    zul_plix_MILsm4_add(&a.o, 2, 1, 6, 1, 8, 2, 3);
    zul_plix_MILsm4_add(&b.o, 1, 8, 2, 2, 1, 6, 3);
    EXPECT_EQ(std::memcmp(a.o.blocks, b.o.blocks, 4 * 7 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(a.o.rhs, b.o.rhs, 2 * 4 * sizeof(double)), 0);
    // Pair (1, 2): the off-diagonal block loses w·(x2·x1 + y2·y1) = 3·(8 + 12).
    EXPECT_EQ(a.block(0, 1)[0], -60.0);
    EXPECT_EQ(a.block(0, 1)[6], -3.0);
    // A pair is accumulated on one side of the diagonal, the block with the lower image first; its
    // mirror stays zero at this stage.
    EXPECT_EQ(a.block(1, 0)[0], 0.0);
    // Reference pair: right side (w·(x2·x1 + y2·y1), w·(x2·y1 - y2·x1), w·x1, w·y1).
    EXPECT_EQ(a.o.rhs[0], 2.0 * (5 * 9 + -3 * 4));
    // Worked out, the two entries are 2·(45 - 12) = 66 and 2·(20 + 27) = 94. The pair (1, 2) adds
    // nothing here, because neither of its points is a known reference position.
    EXPECT_EQ(a.o.rhs[1], 2.0 * (5 * 4 - -3 * 9));
    EXPECT_EQ(zul_plix_MILsm4_clearBlock(&a.o, 0, 1), r::kUnsupported);
    // A pair within image 0 has no unknowns and is refused, as is an image number equal to the
    // count.
    EXPECT_EQ(zul_plix_MILsm4_add(&a.o, 0, 1, 1, 0, 1, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm4_add(&a.o, 3, 1, 1, 0, 1, 1, 1), r::kInvalidArgument);
    // Within one image: everything lands in its diagonal block.
    Solver c(2);
    zul_plix_MILsm4_add(&c.o, 1, 2, 3, 1, 4, 5, 1);
    EXPECT_EQ(c.block(0, 0)[0], (4 + 9) + (16 + 25) - (8 + 15));
    EXPECT_EQ(c.block(0, 0)[4], -4.0);
}

TEST(MILsm4, FixedPointAndIntegerAddsAgree) {
    Solver a(2), b(2), c(2);
    zul_plix_MILsm4_add(&a.o, 0, 12, -7, 1, 30, 4, 3);
    // The weight is in units of 1/32768 as well, so 3 is passed as 3·32768. Scaling by a power of
    // two loses no bits, which is why memcmp can be used.
    zul_plix_MILsm4_addF32(&b.o, 0, 12 * 32768, -7 * 32768, 1, 30 * 32768, 4 * 32768, 3 * 32768);
    zul_plix_MILsm4_addReal(&c.o, 0, 12, -7, 1, 30, 4, 3);
    EXPECT_EQ(std::memcmp(a.o.blocks, c.o.blocks, 7 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(b.o.blocks, c.o.blocks, 7 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(a.o.rhs, c.o.rhs, 4 * sizeof(double)), 0);
}

// Three images with noisy pairs of every kind: the solve against the normal
// equations built from the individual correspondences and solved by plain
// Gaussian elimination.
TEST(MILsm4, ThreeImagesAgainstBruteForceNormalEquations) {
    struct C {
        int a, b;
        double xa, ya, xb, yb, w;
    };
    std::vector<C> pts;
    for (int i = 0; i < 18; ++i) {
        const int pair = i % 3;
        const int a = pair == 2 ? 1 : 0, b = pair == 0 ? 1 : 2;
        const double x = 5.0 + 11.0 * i, y = 80.0 - 4.0 * i + (i % 4) * 9.0;
        // The factors 1.01 and 0.99 and the small periodic offsets mean that no similarity fits
        // exactly. A weighting mistake therefore shifts the solution, which exact points would
        // hide.
        pts.push_back(C{a, b, 1.01 * x + 0.3 + 0.05 * (i % 5), 0.99 * y - 0.2 * (i % 3), x, y, 0.5 + 0.125 * i});
    }
    Solver t(3);
    for (const C& c : pts) ASSERT_EQ(zul_plix_MILsm4_addReal(&t.o, c.b, c.xb, c.yb, c.a, c.xa, c.ya, c.w), r::kOk);
    EXPECT_EQ(zul_plix_MILsm4_solve(&t.o), r::kOk);
    EXPECT_EQ(t.code(), 0);
    // r = S_a(p_a) - S_b(p_b) = J·θ - k, linear in θ (8 unknowns).
    double n[8][9] = {};
    for (const C& c : pts) {
        double j[2][8] = {}, k[2] = {0, 0};
        // Enters one side of the residual: sign is 1 for image a and -1 for image b. The rows
        // follow the model, with the four unknowns in the order a, b, tx, ty.
        auto put = [&](int img, double x, double y, double sign) {
            if (img == 0) {
                // A reference point is a constant of the residual. Since r = J·θ - k, it goes into
                // k with its sign turned.
                k[0] -= sign * x;
                k[1] -= sign * y;
                return;
            }
            const int v = 4 * (img - 1);
            j[0][v] += sign * x;
            j[0][v + 1] -= sign * y;
            j[0][v + 2] += sign;
            j[1][v] += sign * y;
            j[1][v + 1] += sign * x;
            j[1][v + 3] += sign;
        };
        put(c.a, c.xa, c.ya, 1.0);
        put(c.b, c.xb, c.yb, -1.0);
        for (int p = 0; p < 8; ++p) {
            for (int q = 0; q < 8; ++q) n[p][q] += c.w * (j[0][p] * j[0][q] + j[1][p] * j[1][q]);
            // Column 8 holds the right side, so the row swaps and eliminations below carry it
            // along with the matrix.
            n[p][8] += c.w * (j[0][p] * k[0] + j[1][p] * k[1]);
        }
    }
    for (int col = 0; col < 8; ++col) {
        int piv = col;
        for (int row = col + 1; row < 8; ++row) {
            // Taking the largest entry as pivot limits rounding, as the columns mix squared
            // coordinates with plain weights.
            if (std::abs(n[row][col]) > std::abs(n[piv][col])) piv = row;
        }
        for (int q = 0; q < 9; ++q) std::swap(n[col][q], n[piv][q]);
        for (int row = 0; row < 8; ++row) {
            // Clears the column above as well as below the pivot, so no back substitution is
            // needed. The pivot row itself is left out, or it would cancel to zero.
            if (row == col) continue;
            const double f = n[row][col] / n[col][col];
            for (int q = col; q < 9; ++q) n[row][q] -= f * n[col][q];
        }
    }
    // The matrix is diagonal by now, so a division yields each unknown. Their order matches the
    // params array: four values of image 1, then four of image 2.
    for (int p = 0; p < 8; ++p) EXPECT_NEAR(t.o.params[p], n[p][8] / n[p][p], 1e-9) << p;
}

TEST(MILsm4, ChangeImageNumAndCopy) {
    Solver t(3);
    zul_plix_MILsm4_add(&t.o, 0, 1, 2, 1, 3, 4, 1);
    zul_plix_MILsm4_add(&t.o, 1, 1, 2, 2, 3, 4, 1);
    std::vector<double> b00(t.block(0, 0), t.block(0, 0) + 7);
    ASSERT_EQ(zul_plix_MILsm4_changeImageNum(&t.o, 2), r::kOk);
    EXPECT_EQ(t.o.otherNum, 1);
    EXPECT_EQ(std::vector<double>(t.block(0, 0), t.block(0, 0) + 7), b00);
    // From the first add: 3·1 + 4·2 = 11 with weight 1. The value has to survive the shrink, and
    // later the growth and the copy.
    EXPECT_EQ(t.o.rhs[0], 11.0);
    ASSERT_EQ(zul_plix_MILsm4_changeImageNum(&t.o, 4), r::kOk);
    // The diagonal block of image 3, which did not exist before the growth, has to start from
    // zero.
    EXPECT_EQ(t.block(2, 2)[0], 0.0);
    EXPECT_EQ(std::vector<double>(t.block(0, 0), t.block(0, 0) + 7), b00);
    Solver dst(2);
    EXPECT_EQ(zul_plix_MILsm4_copy(&dst.o, &t.o), r::kOk);
    EXPECT_EQ(dst.o.imageNum, 4);
    EXPECT_EQ(dst.o.rhs[0], 11.0);
}

TEST(MILsm4, ArenaExhaustionAtEachAllocation) {
    for (uint32_t k = 1; k <= 3; ++k) {
        TestArena arena(1 << 16);
        MILsm4 o;
        zul_plix_construct_MILsm4(&o, arena.heap());
        arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm4_init(&o, 3), r::kOutOfMemory);
        EXPECT_EQ(zul_plix_MILsm4_clear(&o), r::kInvalidState);
        // No destructor runs before this check, so the failed init itself has to give back what it
        // had already taken.
        EXPECT_TRUE(arena.allReturned());
    }
    for (uint32_t k = 1; k <= 2; ++k) {
        Solver t(2);
        zul_plix_MILsm4_add(&t.o, 0, 1, 2, 1, 3, 4, 1);
        const uint32_t used = t.arena.bytesInUse();
        // Armed after the add so that the failure hits the solve. Both of its allocations report
        // code 5 and leave the arena's usage where it was.
        t.arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm4_solve(&t.o), r::kOutOfMemory);
        EXPECT_EQ(t.code(), 5);
        EXPECT_EQ(t.arena.bytesInUse(), used);
    }
    // A failed resize keeps the object's arrays and sums: it stays usable.
    for (uint32_t k = 1; k <= 3; ++k) {
        Solver t(2);
        // The three points fit exactly with a = 0, b = -1 and the shift (1, 3): the image 1 point
        // (1, 2) becomes (3, 2). The solve after the failed resize can therefore succeed.
        for (int i = 0; i < 3; ++i) zul_plix_MILsm4_add(&t.o, 0, 2 * i + 1, 3 - i, 1, i, 2 * i, 1);
        t.arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm4_changeImageNum(&t.o, 3), r::kOutOfMemory);
        EXPECT_EQ(t.o.imageNum, 2);
        ASSERT_NE(t.o.blocks, nullptr);
        // The sum of the three unit weights, which shows that the old block is still the one in
        // use.
        EXPECT_EQ(t.block(0, 0)[6], 3.0);
        EXPECT_EQ(zul_plix_MILsm4_solve(&t.o), r::kOk);
        EXPECT_EQ(t.code(), 0);
    }
}

}  // namespace
