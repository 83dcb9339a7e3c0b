/*
 * Tests a least-squares solver that places several images in the frame of image 0 by a rotation
 * and a translation per image. Correspondences are added as weighted sums into a block per image
 * pair, solve iterates on the parameters from those sums, and the read-outs return the inverse
 * motion, from the reference back into the image. The order is construct, init with the image
 * count, add, solve, read out, destruct. A solve reports on two channels: the returned status and
 * a separate failure code, which is 4 before the first solve and 0 after a good one. The tests use
 * exact motions, brute-force sums and forced allocation failures.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/rawdouble.h"
#include "core/result.h"
#include "motion/milsm3r.h"
#include "support/test_arena.h"

namespace {

using zul_plix::MILsm3R;
using zul_plix::Mvec6F32;
using zul_plix::Mvec8F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

// Maps a point of an image into the reference: rotate by th, then shift. The parameters th, tx, ty
// stand in the same order as the solver's three values per image.
struct Rigid {
    double th, tx, ty;
    void apply(double x, double y, double* ox, double* oy) const {
        const double c = zul_plix_RawDouble_cos(th), s = zul_plix_RawDouble_sin(th);
        *ox = c * x - s * y + tx;
        *oy = s * x + c * y + ty;
    }
};

// The arena is declared before the object so that it is built first and still exists when the
// destructor body hands the object's memory back.
struct Solver {
    TestArena arena{1 << 18};
    MILsm3R o{};
    explicit Solver(int32_t n) {
        zul_plix_construct_MILsm3R(&o, arena.heap());
        EXPECT_EQ(zul_plix_MILsm3R_init(&o, n), r::kOk);
    }
    ~Solver() { zul_plix_destruct_MILsm3R(&o); }
    int32_t code() {
        int32_t c = -1;
        EXPECT_EQ(zul_plix_MILsm3R_getFailureCode(&o, &c), r::kOk);
        return c;
    }
    const double* param(int k) const { return o.params + 3 * k; }
    // Blocks are 13 doubles each in a square table whose row length is the current imageNum. A
    // pointer taken from here goes stale after a change of the image count, and so does the
    // offset: block (1, 0) starts at 26 with two images and at 39 with three.
    const double* block(int a, int b) const { return o.blocks + (a * o.imageNum + b) * 13; }
};

// Grid points q of image k, p = P(q) in the reference.
void addExact(Solver& t, int k, const Rigid& m) {
    // The 1.5·i term skews the 3 by 3 grid so that the points do not repeat the same x in each
    // row.
    for (int i = 0; i < 9; ++i) {
        const double qx = 10.0 + 40.0 * (i % 3) + 1.5 * i, qy = -20.0 + 35.0 * (i / 3);
        double px, py;
        m.apply(qx, qy, &px, &py);
        // A failed ASSERT leaves just this helper, not the calling test, which then carries on
        // with fewer points.
        ASSERT_EQ(zul_plix_MILsm3R_addReal(&t.o, 0, px, py, k, qx, qy, 1.0), r::kOk);
    }
}

TEST(MILsm3R, NoCorrespondencesGiveAZeroPivot) {
    Solver t(2);
    EXPECT_EQ(t.code(), 4);
    // A system that cannot be solved still returns kOk; the failure code is what tells the caller.
    // The parameters remain at zero, so the read-out below is the identity, with ones at indices
    // 0, 4 and 8.
    EXPECT_EQ(zul_plix_MILsm3R_solve(&t.o), r::kOk);
    EXPECT_EQ(t.code(), 1);
    Mvec8Real m;
    m.angle[0] = 0.75;
    EXPECT_EQ(zul_plix_MILsm3R_outputMvec8Real(&t.o, &m, 1), r::kOk);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m.h[i], (i % 4 == 0) ? 1.0 : 0.0);
    EXPECT_EQ(m.angle[0], 0.75);  // the angle fields stay
}

TEST(MILsm3R, ExactTranslation) {
    Solver t(2);
    for (int i = 0; i < 5; ++i) {
        // The points lie on one line, which is enough here: two distinct points already fix a
        // rotation and a translation.
        const int32_t xb = 3 * i - 4, yb = 7 - 2 * i;
        ASSERT_EQ(zul_plix_MILsm3R_add(&t.o, 0, xb + 3, yb - 2, 1, xb, yb, 1), r::kOk);
    }
    EXPECT_EQ(zul_plix_MILsm3R_solve(&t.o), r::kOk);
    EXPECT_EQ(t.code(), 0);
    EXPECT_NEAR(t.param(1)[0], 0.0, 1e-12);
    EXPECT_NEAR(t.param(1)[1], 3.0, 1e-12);
    EXPECT_NEAR(t.param(1)[2], -2.0, 1e-12);
    Mvec8F32 f;
    EXPECT_EQ(zul_plix_MILsm3R_outputMvec8(&t.o, &f, 1), r::kOk);
    // The inverse of the shift (3, -2) in units of 1/32768: x loses 3 and y gains 2.
    const std::array<int32_t, 9> want = {32768, 0, -3 * 32768, 0, 32768, 2 * 32768, 0, 0, 32768};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f.h[i], want[i]) << i;
    Mvec6F32 a;
    EXPECT_EQ(zul_plix_MILsm3R_outputMvec(&t.o, &a, 0), r::kOk);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a.m[i], (i % 4 == 0) ? 32768 : 0);
}

TEST(MILsm3R, ExactRotationAboutTheOrigin) {
    Solver t(2);
    addExact(t, 1, Rigid{0.1, 0, 0});
    EXPECT_EQ(zul_plix_MILsm3R_solve(&t.o), r::kOk);
    EXPECT_EQ(t.code(), 0);
    EXPECT_NEAR(t.param(1)[0], 0.1, 1e-8);
    EXPECT_NEAR(t.param(1)[1], 0.0, 1e-8);
    EXPECT_NEAR(t.param(1)[2], 0.0, 1e-8);
    // The read-out maps reference points back into image 1.
    Mvec8Real m;
    EXPECT_EQ(zul_plix_MILsm3R_outputMvec8Real(&t.o, &m, 1), r::kOk);
    double px, py;
    Rigid{0.1, 0, 0}.apply(50, 20, &px, &py);
    EXPECT_NEAR(m.h[0] * px + m.h[1] * py + m.h[2], 50, 1e-7);
    EXPECT_NEAR(m.h[3] * px + m.h[4] * py + m.h[5], 20, 1e-7);
}

TEST(MILsm3R, ImageOrderAndAddForms) {
    Solver a(2), b(2), c(2);
    zul_plix_MILsm3R_add(&a.o, 1, 5, -3, 0, 9, 4, 2);
    zul_plix_MILsm3R_add(&b.o, 0, 9, 4, 1, 5, -3, 2);
    // Either image order has to land in block (0, 1), with the point of the lower image as x1, y1.
    // The comparison is bitwise, which is possible because sums of such small integers are exact
    // in binary64.
    EXPECT_EQ(std::memcmp(a.block(0, 1), b.block(0, 1), 13 * sizeof(double)), 0);
    EXPECT_EQ(a.block(0, 1)[5], 18.0);  // Σw·x1, x1 from image 0
    EXPECT_EQ(a.block(0, 1)[10], 2.0 * 9 * -3);  // Σw·x1·y2
    // The weight is scaled like the coordinates, so 32768 means 1.0.
    zul_plix_MILsm3R_addF32(&c.o, 1, 5 * 32768, -3 * 32768, 0, 9 * 32768, 4 * 32768, 32768);
    Solver d(2);
    zul_plix_MILsm3R_addReal(&d.o, 1, 5, -3, 0, 9, 4, 1.0);
    EXPECT_EQ(std::memcmp(c.block(0, 1), d.block(0, 1), 13 * sizeof(double)), 0);
    EXPECT_EQ(zul_plix_MILsm3R_add(&d.o, 0, 1, 1, 2, 1, 1, 1), r::kInvalidArgument);
}

TEST(MILsm3R, ChangeImageNumCopyAndClearBlock) {
    Solver t(3);
    zul_plix_MILsm3R_add(&t.o, 0, 1, 2, 1, 3, 4, 1);
    zul_plix_MILsm3R_add(&t.o, 1, 1, 2, 2, 3, 4, 1);
    t.o.params[3] = 0.5;
    // A copy rather than a pointer, because the resize may replace the array. The blocks have to
    // be moved row by row, as the row length changes with the count.
    std::vector<double> b01(t.block(0, 1), t.block(0, 1) + 13);
    ASSERT_EQ(zul_plix_MILsm3R_changeImageNum(&t.o, 2), r::kOk);
    EXPECT_EQ(t.o.allocatedNum, 2);
    EXPECT_EQ(std::vector<double>(t.block(0, 1), t.block(0, 1) + 13), b01);
    EXPECT_EQ(t.param(1)[0], 0.5);
    ASSERT_EQ(zul_plix_MILsm3R_changeImageNum(&t.o, 3), r::kOk);
    // Shrinking dropped the pair (1, 2), and growing again brings back an empty block, not the old
    // sums.
    EXPECT_EQ(t.block(1, 2)[0], 0.0);
    EXPECT_EQ(t.block(0, 1)[0], 1.0);
    EXPECT_EQ(zul_plix_MILsm3R_changeImageNum(&t.o, 3), r::kOk);  // same count: nothing to do
    // The target starts with room for two images and has to take over the count of the source
    // along with its contents.
    Solver dst(2);
    EXPECT_EQ(zul_plix_MILsm3R_copy(&dst.o, &t.o), r::kOk);
    EXPECT_EQ(dst.o.imageNum, 3);
    EXPECT_EQ(dst.param(1)[0], 0.5);
    EXPECT_EQ(dst.o.failureCode, 4);
    // The reversed image order addresses the same stored block (0, 1). It was the last one with
    // sums, so the solve that follows meets a zero pivot.
    EXPECT_EQ(zul_plix_MILsm3R_clearBlock(&t.o, 1, 0), r::kOk);
    EXPECT_EQ(t.block(0, 1)[0], 0.0);
    EXPECT_EQ(zul_plix_MILsm3R_solve(&t.o), r::kOk);
    EXPECT_EQ(t.code(), 1);
}

// The Gauss-Newton system for three images against the brute-force sums
// over the correspondences, at parameters away from zero.
TEST(MILsm3R, ThreeImageSystemAgainstBruteForce) {
    struct C {
        int a, b;
        double x1, y1, x2, y2, w;
    };
    std::vector<C> pts;
    for (int i = 0; i < 15; ++i) {
        // Cycles through the pairs (0, 1), (0, 2) and (1, 2), so a is always the lower image. The
        // adds below pass b first and so go through the reordering as well.
        const int pair = i % 3;
        const int a = pair == 2 ? 1 : 0, b = pair == 0 ? 1 : 2;
        pts.push_back(C{a, b, 3.0 + 7.0 * i, 40.0 - 3.5 * i, -5.0 + 2.0 * i * (i % 2), 9.0 + i, 0.5 + 0.1 * i});
    }
    Solver t(3);
    for (const C& c : pts) zul_plix_MILsm3R_addReal(&t.o, c.b, c.x2, c.y2, c.a, c.x1, c.y1, c.w);
    const double prm[3][3] = {{0, 0, 0}, {0.2, 1.5, -0.5}, {-0.3, -2.0, 3.0}};
    std::memcpy(t.o.params, prm, sizeof(prm));
    zul_plix::milsm3r::mirrorBlocks(&t.o);
    // Three unknowns for each of images 1 and 2 make a 6 by 6 matrix. The reference image is fixed
    // and has no rows.
    double a[36] = {}, b[6] = {};
    zul_plix::milsm3r::buildSystem(&t.o, a, b);
    double wa[36] = {}, wb[6] = {};
    for (const C& c : pts) {
        // r = P_a(q1) - P_b(q2); J by the variables of images 1 and 2.
        double r2[2] = {0, 0};
        double j[2][6] = {};
        const double* pa = prm[c.a];
        const double* pb = prm[c.b];
        const double ca = zul_plix_RawDouble_cos(pa[0]), sa = zul_plix_RawDouble_sin(pa[0]);
        const double cb = zul_plix_RawDouble_cos(pb[0]), sb = zul_plix_RawDouble_sin(pb[0]);
        r2[0] = (ca * c.x1 - sa * c.y1 + pa[1]) - (cb * c.x2 - sb * c.y2 + pb[1]);
        r2[1] = (sa * c.x1 + ca * c.y1 + pa[2]) - (sb * c.x2 + cb * c.y2 + pb[2]);
        // Image 0 contributes to the residual but has no variables; without this test v would be
        // -3. Image b is 1 or 2, so it needs no such test.
        if (c.a >= 1) {
            const int v = 3 * (c.a - 1);
            j[0][v] = -sa * c.x1 - ca * c.y1;
            j[1][v] = ca * c.x1 - sa * c.y1;
            j[0][v + 1] = 1;
            j[1][v + 2] = 1;
        }
        const int v = 3 * (c.b - 1);
        // The derivatives of P_b with their signs turned, because the residual subtracts P_b.
        j[0][v] = sb * c.x2 + cb * c.y2;
        j[1][v] = -cb * c.x2 + sb * c.y2;
        j[0][v + 1] = -1;
        j[1][v + 2] = -1;
        for (int k = 0; k < 6; ++k) {
            // Sums JᵀWJ on the left and -JᵀWr on the right, so the solution of the system is the
            // step to be added to the parameters.
            for (int l = 0; l < 6; ++l) wa[k * 6 + l] += c.w * (j[0][k] * j[0][l] + j[1][k] * j[1][l]);
            wb[k] -= c.w * (j[0][k] * r2[0] + j[1][k] * r2[1]);
        }
    }
    // The tolerance is relative for large entries and absolute near zero, since the matrix mixes
    // plain weight sums with sums of squared coordinates.
    for (int i = 0; i < 36; ++i) EXPECT_NEAR(a[i], wa[i], 1e-9 * (1 + std::abs(wa[i]))) << i;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(b[i], wb[i], 1e-9 * (1 + std::abs(wb[i]))) << i;
}

TEST(MILsm3R, ThreeImagesRecoverBothMotions) {
    const Rigid m1{0.04, 5.0, -3.0}, m2{-0.07, -2.0, 6.0};
    Solver t(3);
    addExact(t, 1, m1);
    addExact(t, 2, m2);
    // Pairs of images 1 and 2: q2 = P2⁻¹(P1(q1)).
    for (int i = 0; i < 6; ++i) {
        const double x1 = 12.0 + 17.0 * i, y1 = 60.0 - 9.0 * i;
        double px, py;
        m1.apply(x1, y1, &px, &py);
        const double c = zul_plix_RawDouble_cos(m2.th), s = zul_plix_RawDouble_sin(m2.th);
        const double dx = px - m2.tx, dy = py - m2.ty;
        // The inverse rotation is the transpose, hence +s in x and -s in y. The point agrees
        // exactly with both motions, so the true parameters leave a residual of zero over the
        // three kinds of pairs.
        ASSERT_EQ(zul_plix_MILsm3R_addReal(&t.o, 2, c * dx + s * dy, -s * dx + c * dy, 1, x1, y1, 1.0), r::kOk);
    }
    EXPECT_EQ(zul_plix_MILsm3R_solve(&t.o), r::kOk);
    EXPECT_EQ(t.code(), 0);
    const Rigid* want[2] = {&m1, &m2};
    for (int k = 1; k <= 2; ++k) {
        EXPECT_NEAR(t.param(k)[0], want[k - 1]->th, 1e-9);
        EXPECT_NEAR(t.param(k)[1], want[k - 1]->tx, 1e-8);
        EXPECT_NEAR(t.param(k)[2], want[k - 1]->ty, 1e-8);
    }
}

TEST(MILsm3R, ArenaExhaustionAtEachAllocation) {
    for (uint32_t k = 1; k <= 2; ++k) {
        TestArena arena(1 << 16);
        MILsm3R o;
        zul_plix_construct_MILsm3R(&o, arena.heap());
        arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm3R_init(&o, 3), r::kOutOfMemory);
        // An object whose init failed refuses work but can still be destructed, and only after
        // that is the arena checked.
        EXPECT_EQ(zul_plix_MILsm3R_add(&o, 0, 1, 1, 1, 1, 1, 1), r::kInvalidState);
        zul_plix_destruct_MILsm3R(&o);
        EXPECT_TRUE(arena.allReturned());
    }
    // Solve: the parameter copy (failure code 5), then the matrix and the two
    // vectors of the first and of a later step (failure code 0).
    for (uint32_t k = 1; k <= 7; ++k) {
        Solver t(2);
        // The rotation matters here: its angle enters nonlinearly, so the solve goes on to a
        // second step. That gives 1 + 3 + 3 = 7 allocations to fail.
        addExact(t, 1, Rigid{0.1, 1, 2});
        const uint32_t used = t.arena.bytesInUse();
        t.arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm3R_solve(&t.o), r::kOutOfMemory) << k;
        // Past the first allocation the code already reads 0 although the solve ran out of memory,
        // so a caller has to check the returned status too.
        EXPECT_EQ(t.code(), k == 1 ? 5 : 0) << k;
        EXPECT_EQ(t.arena.bytesInUse(), used) << k;
    }
    for (uint32_t k = 1; k <= 2; ++k) {
        Solver t(2);
        t.o.params[3] = 0.25;
        t.arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm3R_changeImageNum(&t.o, 3), r::kOutOfMemory);
        EXPECT_EQ(t.o.imageNum, 2);
        EXPECT_EQ(t.param(1)[0], 0.25);
    }
}

}  // namespace
