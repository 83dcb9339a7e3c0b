/*
 * Checks 3x3 homographies stored row by row in h[0..8], as binary64 values and as int32_t values
 * with 15 fraction bits. Points go through the matrix and are divided by the third coordinate, and
 * shared cases run through both types. Comparisons are exact where the numbers are exact in
 * binary, rotation functions get tolerances, and a final hash pins their bits. The real type also
 * carries three angles, which a successful inverse, product or normalization leaves alone in the
 * output. A singular real inverse writes the identity, while the fixed one keeps its output.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "core/result.h"
#include "motion/mvec8f32.h"
#include "motion/mvec8real.h"

namespace {

using zul_plix::Mvec8F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

constexpr int32_t kOne = 32768;

// The angles default to zero, so tests that watch them pass values of their own.
Mvec8Real real(std::array<double, 9> h, std::array<double, 3> angle = {0, 0, 0}) {
    Mvec8Real m;
    for (int i = 0; i < 9; ++i) m.h[i] = h[i];
    for (int i = 0; i < 3; ++i) m.angle[i] = angle[i];
    return m;
}
// Leaves the angles out; they are compared separately through angles().
std::array<double, 9> mat(const Mvec8Real& m) {
    std::array<double, 9> a;
    for (int i = 0; i < 9; ++i) a[i] = m.h[i];
    return a;
}
std::array<double, 3> angles(const Mvec8Real& m) { return {m.angle[0], m.angle[1], m.angle[2]}; }
std::array<int32_t, 9> mat(const Mvec8F32& m) {
    std::array<int32_t, 9> a;
    for (int i = 0; i < 9; ++i) a[i] = m.h[i];
    return a;
}
// The cast truncates, so the conversion is exact only for elements that are multiples of 1/32768,
// such as 0.5, which becomes 16384. The angles are not carried over.
Mvec8F32 fixedOf(const Mvec8Real& m) {
    Mvec8F32 f;
    for (int i = 0; i < 9; ++i) f.h[i] = static_cast<int32_t>(m.h[i] * kOne);
    return f;
}

const std::array<double, 9> kId{1, 0, 0, 0, 1, 0, 0, 0, 1};

// Whole-pixel mapping through both element types of one homography.
struct PointCase {
    std::array<double, 9> h;
    int32_t x, y;
    int32_t ex, ey;
};
// A last row of 1, 0, 1 makes the divisor x + 1. At (-3, 1) it is -2, so the point maps to (1.5,
// -0.5) and rounds to (2, -1): halves go away from zero also when the divisor is negative.
const PointCase kPointCases[] = {
    {kId, 17, -4, 17, -4},
    {{1, 0, 0.5, 0, 1, 0, 0, 0, 1}, 0, 0, 1, 0},     // 0.5 -> 1
    {{1, 0, 0.5, 0, 1, 0, 0, 0, 1}, -1, 0, -1, 0},   // -0.5 -> -1
    {{1, 0, 0, 0, 1, 0, 1, 0, 1}, 1, 3, 1, 2},       // (0.5, 1.5)
    {{1, 0, 0, 0, 1, 0, 1, 0, 1}, -3, 1, 2, -1},     // (1.5, -0.5)
    {{2, 0, 4, 0, 4, -8, 0, 0, 1}, 3, 5, 10, 12},
};

TEST(Mvec8Test, Trans2DRoundsHalfAwayFromZero) {
    for (const PointCase& c : kPointCases) {
        Mvec8Real m = real(c.h);
        int32_t ox = 99, oy = 99;
        EXPECT_EQ(zul_plix_Mvec8Real_trans2D(&m, &ox, &oy, c.x, c.y), 0);
        EXPECT_EQ(ox, c.ex);
        EXPECT_EQ(oy, c.ey);
        Mvec8F32 f = fixedOf(m);
        // Reset so that the fixed call cannot pass on results left by the real one.
        ox = oy = 99;
        EXPECT_EQ(zul_plix_Mvec8F32_trans2D(&f, &ox, &oy, c.x, c.y), 0);
        EXPECT_EQ(ox, c.ex);
        EXPECT_EQ(oy, c.ey);
    }
}

TEST(Mvec8Test, Trans2DF32AndReal) {
    Mvec8Real id = real(kId);
    Mvec8F32 fid;
    EXPECT_EQ(zul_plix_Mvec8F32_setIdentity(&fid), 0);
    EXPECT_EQ(mat(fid), (std::array<int32_t, 9>{kOne, 0, 0, 0, kOne, 0, 0, 0, kOne}));
    // These coordinates already count 1/32768 pixel, so the identity must return them unchanged,
    // also for values near half the int32_t range on both sides.
    const int32_t pts[][2] = {{0, 0}, {12345, -67890}, {-1, 1}, {INT32_MAX / 2, INT32_MIN / 2}};
    for (const auto& p : pts) {
        int32_t ox, oy;
        zul_plix_Mvec8Real_trans2DF32(&id, &ox, &oy, p[0], p[1]);
        EXPECT_EQ(ox, p[0]);
        EXPECT_EQ(oy, p[1]);
        zul_plix_Mvec8F32_trans2DF32(&fid, &ox, &oy, p[0], p[1]);
        EXPECT_EQ(ox, p[0]);
        EXPECT_EQ(oy, p[1]);
    }
    // (x, y) -> (x, y) / (x + 1) at (1, 3) in F32: (0.5, 1.5); and at a point
    // whose F32 result is a half: x = 1/32768 gives 1/(32769) of a pixel.
    Mvec8Real p = real({1, 0, 0, 0, 1, 0, 1, 0, 1});
    Mvec8F32 pf = fixedOf(p);
    int32_t ox, oy;
    zul_plix_Mvec8Real_trans2DF32(&p, &ox, &oy, kOne, 3 * kOne);
    EXPECT_EQ(ox, 16384);
    EXPECT_EQ(oy, 49152);
    zul_plix_Mvec8F32_trans2DF32(&pf, &ox, &oy, kOne, 3 * kOne);
    EXPECT_EQ(ox, 16384);
    EXPECT_EQ(oy, 49152);
    // The translation is half of the smallest F32 step, so the results are 0.5 and -0.5 units
    // before rounding and become 1 and -1.
    Mvec8Real half = real({1, 0, 0.5 / kOne, 0, 1, -0.5 / kOne, 0, 0, 1});
    zul_plix_Mvec8Real_trans2DF32(&half, &ox, &oy, 0, 0);
    EXPECT_EQ(ox, 1);
    EXPECT_EQ(oy, -1);
    double dx, dy;
    // The divisor is -2 and the values are exact in binary, which permits EXPECT_EQ on doubles.
    EXPECT_EQ(zul_plix_Mvec8Real_trans2DReal(&p, &dx, &dy, -3.0, 1.0), 0);
    EXPECT_EQ(dx, 1.5);
    EXPECT_EQ(dy, -0.5);
    // With real coordinates the fixed model returns the fraction as it is: 0.5 does not round to a
    // whole pixel.
    EXPECT_EQ(zul_plix_Mvec8F32_trans2DReal(&pf, &dx, &dy, 1.0, 3.0), 0);
    EXPECT_EQ(dx, 0.5);
    EXPECT_EQ(dy, 1.5);
    double a, b, c;
    Mvec8Real g = real({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // There is no division by the third coordinate here: the rows give 1 - 2 + 6 = 5, 4 - 5 + 12 =
    // 11 and 7 - 8 + 18 = 17.
    EXPECT_EQ(zul_plix_Mvec8Real_trans3DReal(&g, &a, &b, &c, 1.0, -1.0, 2.0), 0);
    EXPECT_EQ(a, 5.0);
    EXPECT_EQ(b, 11.0);
    EXPECT_EQ(c, 17.0);
}

TEST(Mvec8Test, RealInverseAndProduct) {
    // x' = 2x + 4, y' = 4y - 8.
    const Mvec8Real m = real({2, 0, 4, 0, 4, -8, 0, 0, 1}, {0.1, 0.2, 0.3});
    // These angles differ from those of m, to show that the output keeps its own and takes none
    // from the source.
    Mvec8Real out = real(kId, {7, 8, 9});
    EXPECT_EQ(zul_plix_Mvec8Real_inv(&out, &m), 0);
    // The determinant is 8, a power of two, so the inverse is exact: x = 0.5x' - 2 and y = 0.25y'
    // + 2.
    EXPECT_EQ(mat(out), (std::array<double, 9>{0.5, 0, -2, 0, 0.25, 2, 0, 0, 1}));
    EXPECT_EQ(angles(out), (std::array<double, 3>{7, 8, 9}));
    Mvec8Real prod = real(kId, {1, 2, 3});
    EXPECT_EQ(zul_plix_Mvec8Real_mult(&prod, &m, &out), 0);
    EXPECT_EQ(mat(prod), kId);
    EXPECT_EQ(angles(prod), (std::array<double, 3>{1, 2, 3}));
    Mvec8Real inPlace = m;
    zul_plix_Mvec8Real_inv(&inPlace, &inPlace);
    EXPECT_EQ(mat(inPlace), mat(out));
    EXPECT_EQ(angles(inPlace), angles(m));

    // Product order: B first. A = translation by (1, 0), B = doubling.
    const Mvec8Real a = real({1, 0, 1, 0, 1, 0, 0, 0, 1}, {4, 5, 6});
    const Mvec8Real b = real({2, 0, 0, 0, 2, 0, 0.5, 0, 1}, {0, 0, 0});
    Mvec8Real sep = real(kId, {1, 1, 1});
    zul_plix_Mvec8Real_mult(&sep, &a, &b);
    // The first row is (2 + 0.5, 0, 1). In the other order it would be (2, 0, 2), with a last row
    // of (0.5, 0, 1.5), so the test tells the orders apart.
    EXPECT_EQ(mat(sep), (std::array<double, 9>{2.5, 0, 1, 0, 2, 0, 0.5, 0, 1}));
    EXPECT_EQ(angles(sep), (std::array<double, 3>{1, 1, 1}));
    Mvec8Real outA = a;
    zul_plix_Mvec8Real_mult(&outA, &outA, &b);
    EXPECT_EQ(mat(outA), mat(sep));
    EXPECT_EQ(angles(outA), angles(a));
    Mvec8Real outB = b;
    zul_plix_Mvec8Real_mult(&outB, &a, &outB);
    EXPECT_EQ(mat(outB), mat(sep));
}

TEST(Mvec8Test, RealSingularInverseGivesIdentity) {
    // In the first matrix the second row is twice the first, so its determinant is zero. The
    // second matrix has a determinant that is not zero but still counts as singular.
    const Mvec8Real singular[] = {
        real({1, 2, 3, 2, 4, 6, 0, 0, 1}),
        real({1e-6, 0, 0, 0, 1e-6, 0, 0, 0, 1e-5}),  // det 1e-17
    };
    for (const Mvec8Real& s : singular) {
        // On failure the fives and the nonzero angles must all be replaced. A caller that ignores
        // kFailure therefore goes on with an identity mapping, not with its old values.
        Mvec8Real out = real({5, 5, 5, 5, 5, 5, 5, 5, 5}, {1, 2, 3});
        EXPECT_EQ(zul_plix_Mvec8Real_inv(&out, &s), r::kFailure);
        EXPECT_EQ(mat(out), kId);
        EXPECT_EQ(angles(out), (std::array<double, 3>{0, 0, 0}));
    }
}

TEST(Mvec8Test, FixedInverse) {
    Mvec8F32 id, out;
    zul_plix_Mvec8F32_setIdentity(&id);
    EXPECT_EQ(zul_plix_Mvec8F32_inv(&out, &id), 0);
    EXPECT_EQ(mat(out), mat(id));
    // The same model as in the binary64 test, scaled to h8 = 1 on output.
    Mvec8F32 m = fixedOf(real({2, 0, 4, 0, 4, -8, 0, 0, 1}));
    EXPECT_EQ(zul_plix_Mvec8F32_inv(&out, &m), 0);
    // These are the real inverse's elements times 32768: -2 gives -65536 and 0.25 gives 8192.
    EXPECT_EQ(mat(out), (std::array<int32_t, 9>{16384, 0, -65536, 0, 8192, 65536, 0, 0, kOne}));
    // A model whose h8 is not one: the output is rescaled; 1/3 rounds up.
    Mvec8F32 s{{3 * kOne, 0, 0, 0, kOne, 0, 0, 0, 2 * kOne}};
    zul_plix_Mvec8F32_inv(&out, &s);
    // diag(3, 1, 2) inverts to diag(1/3, 1, 1/2). Dividing by the last element gives 2/3, 2 and 1,
    // and 2/3 x 32768 = 21845.33 is stored as 21845.
    EXPECT_EQ(mat(out), (std::array<int32_t, 9>{21845, 0, 0, 0, 65536, 0, 0, 0, kOne}));
    // Halves away from zero: 32768·h8/h0 is 2.5 for h8 = 5 and h0 = 2.0.
    const Mvec8F32 halves[] = {{{2 * kOne, 0, 0, 0, kOne, 0, 0, 0, 5}}, {{2 * kOne, 0, 0, 0, kOne, 0, 0, 0, -5}}};
    // The h4 element is 32768·h8/h4 = 5 exactly. Since h8 is scaled back to one, a negative h8
    // passes its sign to the other diagonal elements.
    const std::array<int32_t, 9> halvesInv[] = {{3, 0, 0, 0, 5, 0, 0, 0, kOne}, {-3, 0, 0, 0, -5, 0, 0, 0, kOne}};
    for (int k = 0; k < 2; ++k) {
        zul_plix_Mvec8F32_inv(&out, &halves[k]);
        EXPECT_EQ(mat(out), halvesInv[k]) << k;
    }
    // In place.
    zul_plix_Mvec8F32_inv(&m, &m);
    EXPECT_EQ(mat(m), (std::array<int32_t, 9>{16384, 0, -65536, 0, 8192, 65536, 0, 0, kOne}));
    // h0·h4 = h1·h3: no inverse, output untouched.
    Mvec8F32 sing{{kOne, 2 * kOne, 5, kOne, 2 * kOne, 7, 0, 0, kOne}};
    Mvec8F32 keep{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    // h0·h4 - h1·h3 is the last element of the inverse before scaling, and bringing h8 to one
    // divides by it. At zero that is impossible, and unlike the real form this one writes no
    // identity.
    EXPECT_EQ(zul_plix_Mvec8F32_inv(&keep, &sing), r::kFailure);
    EXPECT_EQ(mat(keep), (std::array<int32_t, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Mvec8Test, NullPointers) {
    Mvec8Real m = real(kId);
    // Each call below passes a single null, so a refusal can be put down to that argument; i and d
    // only supply valid addresses.
    int32_t i;
    double d;
    EXPECT_EQ(zul_plix_Mvec8Real_setIdentity(nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_trans2D(nullptr, &i, &i, 0, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_trans2D(&m, nullptr, &i, 0, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_trans2D(&m, &i, nullptr, 0, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_trans2DF32(&m, &i, nullptr, 0, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_trans2DReal(&m, nullptr, &d, 0, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_trans3DReal(&m, &d, &d, nullptr, 0, 0, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_inv(nullptr, &m), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_inv(&m, nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_mult(&m, &m, nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_normalize(nullptr, &m), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_setRotationAngle(nullptr, 0, 0, 0, 640, 480, 60, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_setRotationMatrix(nullptr, &m, 640, 480, 60, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_estimateRotationAngle(&d, &d, nullptr, &m, 640, 480, 60), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec8Real_estimateRotationAngle(&d, &d, &d, nullptr, 640, 480, 60), r::kInvalidArgument);
    EXPECT_EQ(mat(m), kId);
}

// The rotation operations go through the library's own roots and
// trigonometry, so their last bits are those approximations'.
constexpr double kTol = 1e-12;

// A tolerance rules out comparing whole arrays, so the elements are checked one at a time and a
// failure names the index.
void expectNear(const std::array<double, 9>& got, const std::array<double, 9>& want, double tol) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

TEST(Mvec8Test, Normalize) {
    const Mvec8Real m = real({3, 1, 2, 0, 4, 0, 0, 0, 12}, {1, 2, 3});
    Mvec8Real out = real(kId, {4, 5, 6});
    EXPECT_EQ(zul_plix_Mvec8Real_normalize(&out, &m), 0);
    // The divisor comes from the diagonal alone: sqrt(3² + 4² + 12²) = 13. The off-diagonal 1 and
    // 2 are divided by it but do not count towards it; with them it would be sqrt(174).
    expectNear(mat(out), {3 / 13.0, 1 / 13.0, 2 / 13.0, 0, 4 / 13.0, 0, 0, 0, 12 / 13.0}, 1e-15);
    EXPECT_EQ(angles(out), (std::array<double, 3>{4, 5, 6}));
}

TEST(Mvec8Test, RotationOfZeroAnglesAndIdentityMatrix) {
    // 1/sqrt(3), the diagonal of the identity after normalization.
    const double s3 = 0.5773502691896258;
    // A zero rotation is its own inverse, so both flag values must give the same matrix.
    for (int32_t flag : {0, 1}) {
        Mvec8Real out = real(kId, {1, 2, 3});
        EXPECT_EQ(zul_plix_Mvec8Real_setRotationAngle(&out, 0, 0, 0, 640, 480, 60, flag), 0);
        // The angle form delivers a normalized matrix, while setRotationMatrix below yields the
        // identity with ones on the diagonal. Code that compares the two must allow for the scale.
        expectNear(mat(out), {s3, 0, 0, 0, s3, 0, 0, 0, s3}, kTol);
        EXPECT_EQ(angles(out), (std::array<double, 3>{1, 2, 3}));
        // Starting away from zero keeps outputs that were not written from passing.
        double t1 = 9, t2 = 9, t3 = 9;
        EXPECT_EQ(zul_plix_Mvec8Real_estimateRotationAngle(&t1, &t2, &t3, &out, 640, 480, 60), 0);
        EXPECT_NEAR(t1, 0, kTol);
        EXPECT_NEAR(t2, 0, kTol);
        EXPECT_NEAR(t3, 0, kTol);
    }
    const Mvec8Real rid = real(kId);
    Mvec8Real out;
    EXPECT_EQ(zul_plix_Mvec8Real_setRotationMatrix(&out, &rid, 640, 480, 60, 0), 0);
    expectNear(mat(out), kId, kTol);
    EXPECT_EQ(zul_plix_Mvec8Real_setRotationMatrix(&out, &rid, 640, 480, 60, 1), 0);
    expectNear(mat(out), kId, kTol);
}

TEST(Mvec8Test, RotationAnglesRoundTrip) {
    struct Case {
        double t1, t2, t3;
        int32_t w, h;
        double phi;
    };
    // The first three cases turn one angle at a time, one of them with odd w and h. The last mixes
    // all three angles, where the order in which rotations are combined matters.
    const Case cases[] = {
        {0.05, 0, 0, 640, 480, 60},
        {0, -0.03, 0, 4000, 3000, 75},
        {0, 0, 0.2, 101, 333, 50},
        {0.03, -0.02, 0.01, 1920, 1080, 70},
    };
    for (const Case& c : cases) {
        Mvec8Real h;
        // w, h and phi must be the same in all calls of one case, because the estimates use them
        // to undo what this call put into the homography.
        zul_plix_Mvec8Real_setRotationAngle(&h, c.t1, c.t2, c.t3, c.w, c.h, c.phi, 0);
        double t1, t2, t3;
        EXPECT_EQ(zul_plix_Mvec8Real_estimateRotationAngle(&t1, &t2, &t3, &h, c.w, c.h, c.phi), 0);
        EXPECT_NEAR(t1, c.t1, 1e-9);
        EXPECT_NEAR(t2, c.t2, 1e-9);
        EXPECT_NEAR(t3, c.t3, 1e-9);
        // The inverse flag gives the inverse homography (up to scale).
        Mvec8Real hi, prod;
        zul_plix_Mvec8Real_setRotationAngle(&hi, c.t1, c.t2, c.t3, c.w, c.h, c.phi, 1);
        zul_plix_Mvec8Real_mult(&prod, &h, &hi);
        // The product of a mapping and its inverse is the identity times some factor. Normalizing,
        // here in place, removes the factor and leaves 1/sqrt(3) on the diagonal.
        zul_plix_Mvec8Real_normalize(&prod, &prod);
        const double s3 = 0.5773502691896258;
        expectNear(mat(prod), {s3, 0, 0, 0, s3, 0, 0, 0, s3}, 1e-9);
        // The rotation matrix of the homography is the rotation itself.
        double rm[9];
        // Gives the reference rotation as nine values in row order, with the same zero flag that h
        // was built with.
        zul_plix_Mvec8Real_rotationFromAngles(rm, c.t1, c.t2, c.t3, 0);
        Mvec8Real est;
        EXPECT_EQ(zul_plix_Mvec8Real_estimateRotationMatrix(&est, &h, c.w, c.h, c.phi), 0);
        expectNear(mat(est), {rm[0], rm[1], rm[2], rm[3], rm[4], rm[5], rm[6], rm[7], rm[8]}, 1e-9);
        // And the homography of that matrix maps like the one from angles.
        const Mvec8Real rot = real({rm[0], rm[1], rm[2], rm[3], rm[4], rm[5], rm[6], rm[7], rm[8]});
        Mvec8Real fromMatrix;
        zul_plix_Mvec8Real_setRotationMatrix(&fromMatrix, &rot, c.w, c.h, c.phi, 0);
        double ax, ay, bx, by;
        // A mapped point is compared and not the matrices, since the two homographies may differ
        // in scale. The division by the third coordinate cancels that.
        zul_plix_Mvec8Real_trans2DReal(&h, &ax, &ay, 10.0, 20.0);
        zul_plix_Mvec8Real_trans2DReal(&fromMatrix, &bx, &by, 10.0, 20.0);
        EXPECT_NEAR(ax, bx, 1e-9);
        EXPECT_NEAR(ay, by, 1e-9);
    }
}

TEST(Mvec8Test, RotationAngleOfSingularModelPassesTheCodeOn) {
    const Mvec8Real zero = real({0, 0, 0, 0, 0, 0, 0, 0, 0});
    double t1, t2, t3;
    // The failure code comes back, yet the three angles are still written, as zeros. Zero angles
    // alone therefore do not prove success; the caller has to look at the code.
    EXPECT_EQ(zul_plix_Mvec8Real_estimateRotationAngle(&t1, &t2, &t3, &zero, 640, 480, 60), r::kFailure);
    EXPECT_NEAR(t1, 0, kTol);  // carried on with the identity
    EXPECT_NEAR(t2, 0, kTol);
    EXPECT_NEAR(t3, 0, kTol);
}

}  // namespace

namespace {

// FNV-1a over the bit patterns of binary64 values.
uint64_t digest(const double* v, int n, uint64_t h = 1469598103934665603ull) {
    // h is both start value and running state: passing in the previous result chains several
    // arrays into one hash.
    for (int i = 0; i < n; ++i) {
        uint64_t b;
        // Hashing the bits is stricter than ==: 0.0 and -0.0 compare equal but give different
        // digests.
        std::memcpy(&b, &v[i], 8);
        for (int k = 0; k < 8; ++k) {
            // Bytes are taken by shifts, lowest first, so the host's byte order has no influence.
            // The xor must come before the multiplication, or the hash would be a different one.
            h ^= (b >> (8 * k)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// The rotation operations give the same bits on every target.
TEST(Mvec8Test, RotationBitsArePortable) {
    // Collects 60 doubles: for each flag nine elements of m, three angles, nine of e and nine of
    // s. The order counts, so moving a digest call changes the final value.
    uint64_t h = 1469598103934665603ull;
    for (int32_t flag : {0, 1}) {
        Mvec8Real m;
        zul_plix_Mvec8Real_setRotationAngle(&m, 0.03, -0.02, 0.01, 1920, 1080, 70, flag);
        h = digest(m.h, 9, h);
        double t[3];
        zul_plix_Mvec8Real_estimateRotationAngle(&t[0], &t[1], &t[2], &m, 1920, 1080, 70);
        h = digest(t, 3, h);
        Mvec8Real e, s;
        // The steps build on each other: t and e are estimated from m, and s is made from e, so a
        // bit that differs early can spread to the later results.
        zul_plix_Mvec8Real_estimateRotationMatrix(&e, &m, 1920, 1080, 70);
        h = digest(e.h, 9, h);
        zul_plix_Mvec8Real_setRotationMatrix(&s, &e, 1920, 1080, 70, flag);
        h = digest(s.h, 9, h);
    }
    // A change in one last bit, such as a fused multiply-add can cause, fails here although it
    // lies far inside the tolerances used above. The single hash does not tell which step
    // differed.
    EXPECT_EQ(h, 14577738117667698203ull);
}

}  // namespace
