/*
 * Checks a rotation solver that accumulates weighted unit rays in binary64, with image 0 as the
 * fixed reference. The fixture constructs, initialises and sets a 320 x 240 camera; tests then add
 * correspondences that agree with known rotations, solve once and compare the angles or the output
 * model. The equations behind a solve are also checked directly, by building the system from the
 * accumulated sums and comparing it with one summed ray by ray. Other cases cover argument order,
 * starting models, resizing, copying and the state left after a failed allocation.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/rawdouble.h"
#include "core/result.h"
#include "motion/milsm8r.h"
#include "support/test_arena.h"

namespace {

using zul_plix::MILsm8R;
using zul_plix::Mvec8F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;
namespace m8r = zul_plix::milsm8r;

using A3 = std::array<double, 3>;

// The arena comes first and is destroyed last, after the destructor body has released the solver's
// arrays into it. The camera places the centre at (160, 120), with a focal length of about 339.5.
struct Solver {
    TestArena arena{1 << 18};
    MILsm8R o{};
    explicit Solver(int32_t n) {
        zul_plix_construct_MILsm8R(&o, arena.heap());
        EXPECT_EQ(zul_plix_MILsm8R_init(&o, n), r::kOk);
        EXPECT_EQ(zul_plix_MILsm8R_setCameraParam(&o, 320, 240, 61.0), r::kOk);
    }
    ~Solver() { zul_plix_destruct_MILsm8R(&o); }
    int32_t code() {
        int32_t c = -1;
        EXPECT_EQ(zul_plix_MILsm8R_getFailureCode(&o, &c), r::kOk);
        return c;
    }
    A3 angles(int k) const { return {o.angles[3 * (k - 1)], o.angles[3 * (k - 1) + 1], o.angles[3 * (k - 1) + 2]}; }
    // Gives the unit ray through a pixel, the form in which correspondences enter the expected
    // system; the centre pixel gives (0, 0, 1).
    void ray(double x, double y, double* u) const {
        const double rx = x - o.cx, ry = y - o.cy, rz = o.focal;
        const double len = zul_plix_RawDouble_sqrt(rx * rx + ry * ry + rz * rz);
        u[0] = rx / len;
        u[1] = ry / len;
        u[2] = rz / len;
    }
    // The pixel of image `to` seen by ray u of image `from` (angles of each,
    // zero for the reference): u_to = R_toᵀ·R_from·u.
    void carry(const A3& from, const A3& to, double x, double y, double* ox, double* oy) const {
        // The array d takes the derivative matrices that rotation also writes. They are not needed
        // here, so the second call may overwrite them.
        double rf[9], rt[9], d[27], u[3], v[3], w[3];
        m8r::rotation(from.data(), rf, d, d + 9, d + 18);
        m8r::rotation(to.data(), rt, d, d + 9, d + 18);
        // The ray is left unnormalised, because its length cancels in the division by w[2].
        const double rel[3] = {x - o.cx, y - o.cy, o.focal};
        std::memcpy(u, rel, sizeof(u));
        for (int i = 0; i < 3; ++i) v[i] = rf[3 * i] * u[0] + rf[3 * i + 1] * u[1] + rf[3 * i + 2] * u[2];
        // The indexes i, 3 + i, 6 + i read columns, which applies the transpose of the target
        // rotation; the line above reads rows. With both angle sets zero the pixel comes back as
        // it was.
        for (int i = 0; i < 3; ++i) w[i] = rt[i] * v[0] + rt[3 + i] * v[1] + rt[6 + i] * v[2];
        *ox = o.focal * w[0] / w[2] + o.cx;
        *oy = o.focal * w[1] / w[2] + o.cy;
    }
};

const A3 kZero = {0, 0, 0};
const A3 kRot1 = {0.01, -0.02, 0.005};
const A3 kRot2 = {-0.015, 0.008, -0.01};

// Pixels q of image k on a grid and their reference pixels.
void addExact(Solver& t, int k, const A3& ang, int count = 12) {
    // Twelve points make three slanted rows of four: i = 5 gives (113, 97). The last one is (296,
    // 181), so the whole grid lies inside the frame.
    for (int i = 0; i < count; ++i) {
        const double qx = 20.0 + 90.0 * (i % 4) + 3.0 * (i / 4), qy = 15.0 + 80.0 * (i / 4) + 2.0 * (i % 4);
        double px, py;
        // The image pixel is chosen and the reference pixel computed from it, so the data fit the
        // rotation to rounding error.
        t.carry(ang, kZero, qx, qy, &px, &py);
        ASSERT_EQ(zul_plix_MILsm8R_addReal(&t.o, 0, px, py, k, qx, qy, 1.0), r::kOk);
    }
}

// The defaults put the centre at (160, 160) until a camera is set, which moves it to half the
// width and height.
TEST(MILsm8R, ConstructInitAndCamera) {
    TestArena arena(1 << 16);
    MILsm8R o;
    zul_plix_construct_MILsm8R(&o, arena.heap());
    EXPECT_EQ(o.focal, 250.0);
    EXPECT_EQ(o.cx, 160.0);
    EXPECT_EQ(o.cy, 160.0);
    EXPECT_EQ(o.threshold, 1e-12);
    EXPECT_EQ(o.failureCode, 4);
    EXPECT_EQ(zul_plix_MILsm8R_init(&o, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8R_setCameraParam(&o, 320, 240, 61.0), r::kOk);
    // Half the diagonal of 320 x 240 is 200, and 200 / tan(30.5°) = 339.53.
    EXPECT_NEAR(o.focal, 339.533, 5e-4);
    EXPECT_EQ(o.cx, 160.0);
    EXPECT_EQ(o.cy, 120.0);
    EXPECT_EQ(o.width, 320);
    EXPECT_EQ(o.angleOfView, 61.0);
    EXPECT_EQ(zul_plix_MILsm8R_clearBlock(&o, 0, 1), r::kUnsupported);
    zul_plix_destruct_MILsm8R(&o);
    EXPECT_TRUE(arena.allReturned());
}

// Checks the analytic derivatives by central differences at angles well away from zero, where a
// wrong sign or a swapped factor cannot hide behind a vanishing sine.
TEST(MILsm8R, RotationDerivativesMatchDifferences) {
    const double ang[3] = {0.3, -0.2, 0.7};
    double rot[9], d[3][9];
    m8r::rotation(ang, rot, d[0], d[1], d[2]);
    // Row 1 of R is (c1·s2, c1·c2, -s1).
    EXPECT_NEAR(rot[5], -zul_plix_RawDouble_sin(-0.2), 1e-15);
    for (int p = 0; p < 3; ++p) {
        double up[3] = {ang[0], ang[1], ang[2]}, dn[3] = {ang[0], ang[1], ang[2]};
        up[p] += 1e-6;
        dn[p] -= 1e-6;
        double ru[9], rd[9], tmp[27];
        m8r::rotation(up, ru, tmp, tmp + 9, tmp + 18);
        m8r::rotation(dn, rd, tmp, tmp + 9, tmp + 18);
        // With a step of 1e-6 the truncation error is near 1e-12 and the rounding error near
        // 1e-10, both well below the bound of 1e-8.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(d[p][i], (ru[i] - rd[i]) / 2e-6, 1e-8) << p << " " << i;
    }
}

// Nothing was added, so the system is singular: solve succeeds as a call, reports code 2 and keeps
// the marker angle.
TEST(MILsm8R, TwoImagesWithoutCorrespondences) {
    Solver t(2);
    t.o.angles[1] = 0.125;
    EXPECT_EQ(zul_plix_MILsm8R_solve(&t.o), r::kOk);
    EXPECT_EQ(t.code(), 2);
    EXPECT_EQ(t.angles(1)[1], 0.125);
    EXPECT_EQ(zul_plix_MILsm8R_clear(&t.o), r::kOk);
    // Clearing the sums does not reset the failure code, so it still describes the last solve.
    EXPECT_EQ(t.code(), 2);
}

TEST(MILsm8R, TwoImagesRecoverASmallRotation) {
    Solver t(2);
    addExact(t, 1, kRot1);
    // One call must reach 1e-10 from zero angles. A single linear step would be off by something
    // like 0.02² = 4e-4, so the solve has to refine its result within the call.
    EXPECT_EQ(zul_plix_MILsm8R_solve(&t.o), r::kOk);
    EXPECT_EQ(t.code(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.angles(1)[i], kRot1[i], 1e-10) << i;
    Mvec8Real m;
    EXPECT_EQ(zul_plix_MILsm8R_outputMvecReal(&t.o, &m, 1), r::kOk);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.angle[i], -t.angles(1)[i]);
    double px, py;
    t.carry(kRot1, kZero, 100, 50, &px, &py);
    // The model maps a reference pixel to its image pixel in homogeneous form, so both coordinates
    // must be divided by s. Image pixel (100, 50) went out through carry and has to come back.
    const double s = m.h[6] * px + m.h[7] * py + m.h[8];
    EXPECT_NEAR((m.h[0] * px + m.h[1] * py + m.h[2]) / s, 100, 1e-6);
    EXPECT_NEAR((m.h[3] * px + m.h[4] * py + m.h[5]) / s, 50, 1e-6);
    // The fixed-point form: every entry times 32768, halves away from zero.
    Mvec8F32 f;
    EXPECT_EQ(zul_plix_MILsm8R_outputMvec(&t.o, &f, 1), r::kOk);
    for (int i = 0; i < 9; ++i) {
        const double v = m.h[i] * 32768.0;
        EXPECT_EQ(f.h[i], static_cast<int32_t>(v >= 0 ? v + 0.5 : v - 0.5)) << i;
    }
    // Image 0 is the identity whatever the angles.
    EXPECT_EQ(zul_plix_MILsm8R_outputMvecReal(&t.o, &m, 0), r::kOk);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m.h[i], (i % 4 == 0) ? 1.0 : 0.0);
    EXPECT_EQ(zul_plix_MILsm8R_outputMvecReal(&t.o, nullptr, 1), r::kInvalidArgument);
}

// Solvers a and b receive the same two measurements with the ends swapped. Their sums must match
// byte for byte, which holds only if the ends are put in one order before accumulating.
TEST(MILsm8R, ImageOrderAndIndexes) {
    Solver a(3), b(3);
    zul_plix_MILsm8R_add(&a.o, 2, 10, 20, 1, 30, 40, 2);
    zul_plix_MILsm8R_add(&b.o, 1, 30, 40, 2, 10, 20, 2);
    zul_plix_MILsm8R_add(&a.o, 2, 11, 21, 0, 31, 41, 3);
    zul_plix_MILsm8R_add(&b.o, 0, 31, 41, 2, 11, 21, 3);
    // An image block is 15 doubles, so this compares images 1 and 2 completely.
    EXPECT_EQ(std::memcmp(a.o.imageBlocks, b.o.imageBlocks, 2 * 15 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(a.o.pairs, b.o.pairs, sizeof(zul_plix::MILsm8RPair)), 0);
    // The match with the reference is not counted here: the pair entry belongs to images 1 and 2.
    EXPECT_EQ(a.o.pairs[0].count, 1);
    Solver c(3);
    zul_plix_MILsm8R_addF32(&c.o, 1, 30 << 15, 40 << 15, 2, 10 << 15, 20 << 15, 2 << 15);
    // Solver c got the link between images 1 and 2 but not the one to the reference, so the pair
    // can be compared and the image blocks cannot.
    EXPECT_EQ(std::memcmp(a.o.pairs, c.o.pairs, sizeof(zul_plix::MILsm8RPair)), 0);
    EXPECT_EQ(zul_plix_MILsm8R_add(&a.o, 1, 1, 1, 1, 1, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8R_add(&a.o, 0, 1, 1, 3, 1, 1, 1), r::kInvalidArgument);
    // Five images have the pairs (1,2), (1,3), (1,4), (2,3), (2,4), (3,4) in this order. Three of
    // them start with image 1, which puts (2, 3) at slot 3; the slot thus depends on the image
    // count.
    EXPECT_EQ(m8r::pairIndex(5, 1, 2), 0);
    EXPECT_EQ(m8r::pairIndex(5, 1, 4), 2);
    EXPECT_EQ(m8r::pairIndex(5, 2, 3), 3);
    EXPECT_EQ(m8r::pairIndex(5, 3, 4), 5);
}

TEST(MILsm8R, CoincidentPointsAtZeroAnglesAddNothingToTheRightSide) {
    Solver t(3);
    zul_plix_MILsm8R_addReal(&t.o, 0, 40.5, 70.25, 1, 40.5, 70.25, 1.0);
    zul_plix_MILsm8R_addReal(&t.o, 1, 200, 10, 2, 200, 10, 1.0);
    // An image takes 36 doubles: its rotation followed by the three derivative matrices of nine.
    // buildSystem expects this layout.
    double rot[72], a[36], b[6];
    for (int k = 0; k < 2; ++k) m8r::rotation(t.o.angles + 3 * k, rot + 36 * k, rot + 36 * k + 9, rot + 36 * k + 18,
                                              rot + 36 * k + 27);
    m8r::buildSystem(&t.o, rot, a, b);
    // At zero angles both ends give the same ray and the residual vanishes. The test asks for
    // exactly 0, so the opposing terms must cancel without rounding residue.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b[i], 0.0) << i;
}

// The Gauss-Newton system for three images against brute-force sums over
// the individual rays, at angles away from zero.
TEST(MILsm8R, ThreeImageSystemAgainstBruteForce) {
    struct C {
        int a, b;
        double xa, ya, xb, yb, w;
    };
    std::vector<C> pts;
    for (int i = 0; i < 15; ++i) {
        // The remainder picks the link: 0 is reference with image 1, 1 is reference with image 2,
        // 2 is image 1 with image 2, five points each. The points match no rotation, so the
        // residuals are far from zero and errors in the right side show.
        const int pair = i % 3;
        const int a = pair == 2 ? 1 : 0, b = pair == 0 ? 1 : 2;
        pts.push_back(C{a, b, 10.0 + 19.0 * i, 200.0 - 13.0 * i, 25.0 + 17.0 * i, 30.0 + 11.0 * (i % 5),
                        0.5 + 0.1 * i});
    }
    Solver t(3);
    // The higher image is passed first, while the expected sums below treat the lower one as the
    // positive side.
    for (const C& c : pts) ASSERT_EQ(zul_plix_MILsm8R_addReal(&t.o, c.b, c.xb, c.yb, c.a, c.xa, c.ya, c.w), r::kOk);
    const double ang[6] = {0.05, -0.03, 0.02, -0.04, 0.06, -0.01};
    std::memcpy(t.o.angles, ang, sizeof(ang));
    double rot[72];
    for (int k = 0; k < 2; ++k) {
        m8r::rotation(ang + 3 * k, rot + 36 * k, rot + 36 * k + 9, rot + 36 * k + 18, rot + 36 * k + 27);
    }
    double a[36], b[6];
    for (double& v : a) v = 123.0;  // assigned, not added
    for (double& v : b) v = 123.0;
    m8r::buildSystem(&t.o, rot, a, b);
    double wa[36] = {}, wb[6] = {};
    for (const C& c : pts) {
        double ua[3], ub[3];
        t.ray(c.xa, c.ya, ua);
        t.ray(c.xb, c.yb, ub);
        // r = R_a·u_a - R_b·u_b, J the derivatives by the six angles.
        double res[3] = {0, 0, 0}, j[3][6] = {};
        // Adds one end of a correspondence to the residual and its derivatives to the three
        // columns of its image. The reference has no unknowns and so touches the residual alone.
        auto put = [&](int img, const double* u, double sign) {
            if (img == 0) {
                for (int i = 0; i < 3; ++i) res[i] += sign * u[i];
                return;
            }
            const double* rk = rot + 36 * (img - 1);
            for (int i = 0; i < 3; ++i) {
                res[i] += sign * (rk[3 * i] * u[0] + rk[3 * i + 1] * u[1] + rk[3 * i + 2] * u[2]);
                for (int p = 0; p < 3; ++p) {
                    const double* d = rk + 9 * (p + 1);
                    j[i][3 * (img - 1) + p] += sign * (d[3 * i] * u[0] + d[3 * i + 1] * u[1] + d[3 * i + 2] * u[2]);
                }
            }
        };
        put(c.a, ua, 1.0);
        put(c.b, ub, -1.0);
        for (int p = 0; p < 6; ++p) {
            // The expected system is JᵀWJ with right side -JᵀWr, summed over single rays.
            // buildSystem must reach the same values from the accumulated products, without seeing
            // the rays.
            for (int q = 0; q < 6; ++q) wa[p * 6 + q] += c.w * (j[0][p] * j[0][q] + j[1][p] * j[1][q] + j[2][p] * j[2][q]);
            wb[p] -= c.w * (j[0][p] * res[0] + j[1][p] * res[1] + j[2][p] * res[2]);
        }
    }
    for (int p = 0; p < 6; ++p) {
        // The comparison starts at q = p, so it covers the upper triangle and the diagonal.
        for (int q = p; q < 6; ++q) EXPECT_NEAR(a[p * 6 + q], wa[p * 6 + q], 1e-12) << p << q;
        EXPECT_NEAR(b[p], wb[p], 1e-12) << p;
    }
}

TEST(MILsm8R, ThreeImagesRecoverBothRotations) {
    Solver t(3);
    addExact(t, 1, kRot1, 8);
    addExact(t, 2, kRot2, 8);
    for (int i = 0; i < 6; ++i) {
        const double x1 = 30.0 + 45.0 * i, y1 = 200.0 - 27.0 * i;
        double x2, y2;
        // Carrying from image 1 to image 2 uses both rotations, so these links agree with the two
        // reference sets and an exact solution exists for all 22 points.
        t.carry(kRot1, kRot2, x1, y1, &x2, &y2);
        ASSERT_EQ(zul_plix_MILsm8R_addReal(&t.o, 2, x2, y2, 1, x1, y1, 1.0), r::kOk);
    }
    EXPECT_EQ(zul_plix_MILsm8R_solve(&t.o), r::kOk);
    EXPECT_EQ(t.code(), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(t.angles(1)[i], kRot1[i], 1e-10) << i;
        EXPECT_NEAR(t.angles(2)[i], kRot2[i], 1e-10) << i;
    }
}

// Image 2 has no data, yet the solve ends with code 0: image 1 is solved, and the angles of image
// 2 must come back exactly as set.
TEST(MILsm8R, AnImageWithoutCorrespondencesKeepsItsAngles) {
    Solver t(3);
    addExact(t, 1, kRot1);
    t.o.angles[3] = 0.3;
    t.o.angles[5] = -0.2;
    EXPECT_EQ(zul_plix_MILsm8R_solve(&t.o), r::kOk);
    EXPECT_EQ(t.code(), 0);
    EXPECT_EQ(t.angles(2), (A3{0.3, 0.0, -0.2}));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.angles(1)[i], kRot1[i], 1e-10) << i;
}

TEST(MILsm8R, StartingAnglesFromAModelRelativeToTheReference) {
    Solver a(2), b(2);
    for (int i = 0; i < 3; ++i) a.o.angles[i] = kRot1[i];
    Mvec8Real m;
    ASSERT_EQ(zul_plix_MILsm8R_outputMvecReal(&a.o, &m, 1), r::kOk);
    EXPECT_EQ(zul_plix_MILsm8R_setInitialMvecReal(&b.o, &m, 1), r::kOk);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b.angles(1)[i], kRot1[i], 1e-9) << i;
    // With a reference model M0, the model H·M0 gives the same angles.
    Mvec8Real m0, hm;
    for (int i = 0; i < 3; ++i) a.o.angles[i] = kRot2[i];
    ASSERT_EQ(zul_plix_MILsm8R_outputMvecReal(&a.o, &m0, 1), r::kOk);
    // The destination comes first; the product applies M0 and then the motion of image 1.
    zul_plix_Mvec8Real_mult(&hm, &m, &m0);
    Solver c(2);
    // The reference model has to be set before the model of image 1, because the angles of image 1
    // are read relative to it. Left at the identity, it would give the angles of the product
    // instead of kRot1.
    EXPECT_EQ(zul_plix_MILsm8R_setInitialMvecReal(&c.o, &m0, 0), r::kOk);
    EXPECT_EQ(zul_plix_MILsm8R_setInitialMvecReal(&c.o, &hm, 1), r::kOk);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.angles(1)[i], kRot1[i], 1e-9) << i;
    Mvec8F32 f{};
    // The fixed-point variant accepts the model and changes nothing: f is all zero, and the angles
    // stay where they were.
    EXPECT_EQ(zul_plix_MILsm8R_setInitialMvec(&c.o, &f, 1), r::kOk);
    EXPECT_NEAR(c.angles(1)[0], kRot1[0], 1e-9);
    EXPECT_EQ(zul_plix_MILsm8R_clear(&c.o), r::kOk);
    // Clear also puts the reference model back to the identity, along with the angles.
    EXPECT_EQ(c.o.reference.h[0], 1.0);
    EXPECT_EQ(c.angles(1), kZero);
}

TEST(MILsm8R, ChangeImageNumAndCopy) {
    Solver t(3);
    zul_plix_MILsm8R_add(&t.o, 1, 10, 20, 2, 30, 40, 2);
    zul_plix_MILsm8R_add(&t.o, 0, 10, 20, 2, 30, 40, 1);
    t.o.angles[4] = 0.5;
    // Thirty doubles are the blocks of images 1 and 2; the block of the added image 3 starts at
    // element 30 and must be zero.
    std::vector<double> blocks(t.o.imageBlocks, t.o.imageBlocks + 30);
    const zul_plix::MILsm8RPair pair = t.o.pairs[0];
    ASSERT_EQ(zul_plix_MILsm8R_changeImageNum(&t.o, 4), r::kOk);
    EXPECT_EQ(std::vector<double>(t.o.imageBlocks, t.o.imageBlocks + 30), blocks);
    EXPECT_EQ(t.o.imageBlocks[30], 0.0);
    EXPECT_EQ(std::memcmp(&t.o.pairs[m8r::pairIndex(4, 1, 2)], &pair, sizeof(pair)), 0);
    EXPECT_EQ(t.o.pairs[m8r::pairIndex(4, 2, 3)].count, 0);
    EXPECT_EQ(t.angles(2)[1], 0.5);
    ASSERT_EQ(zul_plix_MILsm8R_changeImageNum(&t.o, 3), r::kOk);
    EXPECT_EQ(std::memcmp(&t.o.pairs[0], &pair, sizeof(pair)), 0);
    Solver other(2);
    // Copy wants equal image counts and does not resize its target.
    EXPECT_EQ(zul_plix_MILsm8R_copy(&other.o, &t.o), r::kInvalidState);
    Solver same(3);
    zul_plix_MILsm8R_setCameraParam(&same.o, 640, 480, 70.0);
    same.o.failureCode = 1;
    EXPECT_EQ(zul_plix_MILsm8R_copy(&same.o, &t.o), r::kOk);
    EXPECT_EQ(same.o.width, 320);
    EXPECT_EQ(same.o.focal, t.o.focal);
    EXPECT_EQ(same.angles(2)[1], 0.5);
    // Camera, angles and sums are taken over, but the failure code is not: it belongs to the
    // target's own last solve.
    EXPECT_EQ(same.o.failureCode, 1);
    EXPECT_EQ(same.o.pairs[0].count, 1);
}

// Runs without init, since the conversion needs the camera values and no arrays. The identity
// comes out as 1/250 on the diagonal, so the result carries a factor of 1/f.
TEST(MILsm8R, CalcRotMatOfTheIdentity) {
    TestArena arena(1 << 12);
    MILsm8R o;
    zul_plix_construct_MILsm8R(&o, arena.heap());  // f = 250, centre (160, 160)
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double out[9];
    EXPECT_EQ(zul_plix_MILsm8R_calcRotMat(&o, out, id), r::kOk);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], (i % 4 == 0) ? 1.0 / 250 : 0.0, 1e-17) << i;
    const double h[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
    EXPECT_EQ(zul_plix_MILsm8R_calcRotMat(&o, out, h), r::kOk);
    EXPECT_NEAR(out[0], 2.0 / 250, 1e-17);
    // The numbers give (-0.64 + 1.28) / 250 = 0.00256: doubling about the pixel origin also shifts
    // the centre, and that shift lands in the third column.
    EXPECT_NEAR(out[2], (-160.0 / 250 + 160.0 * 2 / 250) / 250, 1e-16);
}

// Covers the allocations of init, solve and changeImageNum in turn. After a failure the object
// must be as it was before the call, apart from code 5 after a solve.
TEST(MILsm8R, ArenaExhaustionAtEachAllocation) {
    for (uint32_t k = 1; k <= 3; ++k) {
        TestArena arena(1 << 16);
        MILsm8R o;
        zul_plix_construct_MILsm8R(&o, arena.heap());
        arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm8R_init(&o, 3), r::kOutOfMemory);
        // The clear is refused, so no half-built set of arrays is left in use.
        EXPECT_EQ(zul_plix_MILsm8R_clear(&o), r::kInvalidState);
        EXPECT_TRUE(arena.allReturned());
    }
    for (uint32_t k = 1; k <= 4; ++k) {
        Solver t(2);
        addExact(t, 1, kRot1);
        // Measured with the arrays in place; a failed solve must return its work memory and come
        // back to this figure.
        const uint32_t used = t.arena.bytesInUse();
        t.arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm8R_solve(&t.o), r::kOutOfMemory);
        EXPECT_EQ(t.code(), 5);
        EXPECT_EQ(t.angles(1), kZero);
        EXPECT_EQ(t.arena.bytesInUse(), used);
    }
    for (uint32_t k = 1; k <= 3; ++k) {
        Solver t(3);
        t.o.angles[0] = 0.5;
        t.arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm8R_changeImageNum(&t.o, 4), r::kOutOfMemory);
        // Count and angles are still the old ones, so the old arrays are kept until all the new
        // ones have been obtained.
        EXPECT_EQ(t.o.imageNum, 3);
        EXPECT_EQ(t.angles(1)[0], 0.5);
    }
}

}  // namespace
