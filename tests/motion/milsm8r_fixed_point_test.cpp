/*
 * Exercises a rotation solver for several images whose correspondence sums are kept as integers or
 * in binary64, as a flag decides. The usual path is construct on an arena heap, init with an image
 * count, set the camera, add correspondences, then solve; a solve takes one step from the stored
 * angles, so the convergence tests call it repeatedly. Image 0 is the reference and has no stored
 * angles, which puts image k at index k - 1 in the angle and block arrays. Expected pixels come
 * from a rotation computed here, apart from the solver. Solve reports numerical trouble through a
 * failure code and keeps the angles, while its return value reports bad arguments, missing arrays
 * or exhausted memory.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/rawdouble.h"
#include "core/result.h"
#include "motion/milsm.h"
#include "motion/milsm8r_fixed_point.h"
#include "support/test_arena.h"

namespace {

using zul_plix::MILsm8RFixedPoint;
using zul_plix::Mvec8F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

using A3 = std::array<double, 3>;

// The arena is declared before the solver object and so outlives it: the destructor body releases
// the solver's arrays while the heap they came from still exists. The constructor uses EXPECT
// because the ASSERT macros return from the enclosing function, which a constructor does not
// allow.
struct Solver {
    TestArena arena{1 << 18};
    MILsm8RFixedPoint o{};
    Solver(int32_t n, int32_t w, int32_t h, double fov) {
        EXPECT_EQ(zul_plix_construct_MILsm8RFixedPoint(&o, arena.heap()), r::kOk);
        EXPECT_EQ(zul_plix_MILsm8RFixedPoint_init(&o, n), r::kOk);
        EXPECT_EQ(zul_plix_MILsm8RFixedPoint_setCameraParam(&o, w, h, fov), r::kOk);
    }
    ~Solver() { zul_plix_destruct_MILsm8RFixedPoint(&o); }
    // The value starts at -1, so a getter that wrote nothing would not pass for code 0, the code
    // of a completed step.
    int32_t code() {
        int32_t c = -1;
        EXPECT_EQ(zul_plix_MILsm8RFixedPoint_getFailureCode(&o, &c), r::kOk);
        return c;
    }
    // k counts from 1, since the reference has no entry; image 2 reads elements 3, 4 and 5.
    // Passing 0 would index before the array.
    A3 angles(int k) const { return {o.angles[3 * (k - 1)], o.angles[3 * (k - 1) + 1], o.angles[3 * (k - 1) + 2]}; }
};

// R = Rz(a2)·Rx(a1)·Ry(a0) in binary64.
void rotation(const A3& a, double* m) {
    const double c0 = zul_plix_RawDouble_cos(a[0]), s0 = zul_plix_RawDouble_sin(a[0]);
    const double c1 = zul_plix_RawDouble_cos(a[1]), s1 = zul_plix_RawDouble_sin(a[1]);
    const double c2 = zul_plix_RawDouble_cos(a[2]), s2 = zul_plix_RawDouble_sin(a[2]);
    // Row-major order. With a0 = a1 = 0 this reduces to a plain roll, (c2, -s2, 0), (s2, c2, 0),
    // (0, 0, 1), which the exact-roll test builds on.
    const double v[9] = {c0 * c2 - s1 * s2 * s0, -c1 * s2, s0 * c2 + s1 * s2 * c0,
                         c0 * s2 + s1 * c2 * s0, c1 * c2, s0 * s2 - s1 * c2 * c0,
                         -s0 * c1,               s1,      c0 * c1};
    std::memcpy(m, v, sizeof(v));
}

// The pixel of image k that sees reference pixel (x, y): u_k = Rᵀ·u_0.
void imagePoint(const MILsm8RFixedPoint& o, const A3& a, double x, double y, double* ox, double* oy) {
    double m[9];
    rotation(a, m);
    const double u[3] = {x - o.cx, y - o.cy, o.focal};
    double v[3];
    // Reading m[i], m[3 + i], m[6 + i] walks down column i, which multiplies by the transpose
    // without forming it. The division by v[2] that follows needs a ray in front of the camera,
    // and the small tilts used here keep v[2] close to the focal length.
    for (int i = 0; i < 3; ++i) v[i] = m[i] * u[0] + m[3 + i] * u[1] + m[6 + i] * u[2];
    *ox = o.focal * v[0] / v[2] + o.cx;
    *oy = o.focal * v[1] / v[2] + o.cy;
}

// At 80 x 60 the focal length is 84.883, so these angles move the centre pixel by about -0.85 in x
// and -1.70 in y. At 320 x 240 the shift is four times that.
const A3 kRotation = {0.01, -0.02, 0.005};

// The shift applies to one product at a time, so expected sums must add shifted terms and not
// shift a total: two products of 200 give 0 + 0, whereas 400 >> 8 is 1. Negative products round
// down, so -1 gives -1. 64-bit operands keep the triple product whole.
int64_t term(int64_t a, int64_t b, int64_t c) { return (a * b * c) >> 8; }

// Walks the object through its states in order: constructed, then with null arguments, then
// without arrays, then initialised. The order matters, because the kInvalidState checks hold only
// until init succeeds.
TEST(MILsm8RFixedPoint, ArgumentAndStateChecks) {
    TestArena arena(1 << 16);
    MILsm8RFixedPoint o{};
    Mvec8F32 m8{};
    Mvec8Real mr{};
    double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int32_t code = 0, block[6] = {};
    EXPECT_EQ(zul_plix_construct_MILsm8RFixedPoint(nullptr, arena.heap()), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_construct_MILsm8RFixedPoint(&o, nullptr), r::kInvalidArgument);
    ASSERT_EQ(zul_plix_construct_MILsm8RFixedPoint(&o, arena.heap()), r::kOk);
    // Code 4 is what the object reports before a solve; it is still 4 after init at the end of
    // this test.
    EXPECT_EQ(o.failureCode, 4);
    EXPECT_EQ(o.integerAccumulation, 1);
    EXPECT_EQ(o.focal, 250.0);
    EXPECT_EQ(o.cx, 160.0);
    EXPECT_EQ(o.cy, 160.0);
    // The scaled focal length stays 0 until a camera is set, although the integer flag is already
    // 1 after construction.
    EXPECT_EQ(o.focal5, 0);
    // Null objects.
    EXPECT_EQ(zul_plix_destruct_MILsm8RFixedPoint(nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_memClear(nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_init(nullptr, 2), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_clear(nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_changeImageNum(nullptr, 2), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_copy(nullptr, &o), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_copy(&o, nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_add(nullptr, 0, 1, 1, 1, 1, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_addF32(nullptr, 0, 1, 1, 1, 1, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_addReal(nullptr, 0, 1, 1, 1, 1, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_solve(nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_outputMvec(nullptr, &m8, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_outputMvec(&o, nullptr, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_outputMvecReal(nullptr, &mr, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_outputMvecReal(&o, nullptr, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_setInitialMvecReal(nullptr, &mr, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_setInitialMvecReal(&o, nullptr, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_setCameraParam(nullptr, 80, 60, 61.0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_getFailureCode(nullptr, &code), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_getFailureCode(&o, nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_calcRotMat(nullptr, h, h), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_calcRotMat(&o, nullptr, h), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_calcRotMat(&o, h, nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_accumDiagF32(nullptr, block, 0, 0, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_accumDiagF32(&o, nullptr, 0, 0, 0), r::kInvalidArgument);
    // No arrays yet.
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_clear(&o), r::kInvalidState);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_changeImageNum(&o, 3), r::kInvalidState);
    // A count of 1 is refused as an argument even though the arrays are missing too, so the range
    // check comes ahead of the state check. At least one image besides the reference is required.
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_changeImageNum(&o, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_addReal(&o, 0, 1, 1, 1, 1, 1, 1), r::kInvalidState);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_addF32(&o, 0, 1, 1, 1, 1, 1, 1), r::kInvalidState);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_solve(&o), r::kInvalidState);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_outputMvecReal(&o, &mr, 1), r::kInvalidState);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_setInitialMvecReal(&o, &mr, 1), r::kInvalidState);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_init(&o, 1), r::kInvalidArgument);
    // Unlike the Real variant two lines up, this call succeeds with no arrays allocated.
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_setInitialMvec(&o, &m8, 1), r::kOk);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_clearBlock(&o, 0, 1), r::kUnsupported);
    // With arrays: indexes, counts.
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_init(&o, 2), r::kOk);
    MILsm8RFixedPoint other{};
    zul_plix_construct_MILsm8RFixedPoint(&other, arena.heap());
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_init(&other, 3), r::kOk);
    // Copy does not resize its target: the image counts, 2 and 3 here, must already agree.
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_copy(&o, &other), r::kInvalidState);
    // Both ends of a correspondence name image 1, which is refused. The next call names image 2
    // where two images allow only 0 and 1.
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_addF32(&o, 1, 1, 1, 1, 1, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_addF32(&o, 0, 1, 1, 2, 1, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_outputMvecReal(&o, &mr, 2), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_getFailureCode(&o, &code), r::kOk);
    EXPECT_EQ(code, 4);
    zul_plix_destruct_MILsm8RFixedPoint(&other);
    zul_plix_destruct_MILsm8RFixedPoint(&o);
    // Both objects draw on the same arena, so both must be destroyed before it can report
    // everything returned.
    EXPECT_TRUE(arena.allReturned());
}

// Follows the integer flag through a series of camera changes. It stays on at 80 x 60 and 80 x 80,
// goes off at width 81, and going back to 80 x 80 does not turn it on again.
TEST(MILsm8RFixedPoint, CameraSwitchesIntegersOffForGood) {
    Solver s(2, 80, 60, 61.0);
    // The focal length is half the image diagonal over the tangent of half the angle of view: 50 /
    // tan(30.5°) = 84.883.
    EXPECT_NEAR(s.o.focal, 84.883, 5e-4);
    // Camera values in 1/32 pixel: 84.883 * 32 = 2716.3 is stored as 2716, and the centre (40, 30)
    // becomes (1280, 960).
    EXPECT_EQ(s.o.focal5, 2716);
    EXPECT_EQ(s.o.cx5, 1280);
    EXPECT_EQ(s.o.cy5, 960);
    EXPECT_EQ(s.o.integerAccumulation, 1);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_setCameraParam(&s.o, 80, 80, 61.0), r::kOk);
    EXPECT_EQ(s.o.integerAccumulation, 1);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_setCameraParam(&s.o, 81, 60, 61.0), r::kOk);
    EXPECT_EQ(s.o.integerAccumulation, 0);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_setCameraParam(&s.o, 80, 80, 61.0), r::kOk);
    EXPECT_EQ(s.o.integerAccumulation, 0);
    // Off: addF32 accumulates unit rays in binary64.
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_addF32(&s.o, 0, 40 << 15, 40 << 15, 1, 40 << 15, 40 << 15, 1 << 15), 0);
    EXPECT_DOUBLE_EQ(s.o.imageBlocks[0].real[5], 1.0);  // the central ray is (0, 0, 1)
    EXPECT_DOUBLE_EQ(s.o.imageBlocks[0].real[14], 1.0);
}

// One correspondence of each kind under integer accumulation: the sums are
// the products of the 1/32-pixel rays and weight, shifted right by 8.
TEST(MILsm8RFixedPoint, IntegerSumsOfOneCorrespondence) {
    // Three images are the smallest set with a pair that leaves out the reference, so the image
    // blocks and the pair block can both be checked.
    Solver s(3, 80, 60, 61.0);
    const int64_t f5 = 2716, cx5 = 1280, cy5 = 960;
    // Reference (10.5, 20.25), image 2 (12, 21.75), weight 1.5; and image 2
    // (30, 40) against image 1 (31, 38) with weight 2, given in reverse order.
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_addF32(&s.o, 0, 344064, 663552, 2, 12 << 15, 712704, 49152), 0);
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_addF32(&s.o, 2, 30 << 15, 40 << 15, 1, 31 << 15, 38 << 15, 2 << 15), 0);
    // Rays are taken in 1/32 pixel from the centre, with f5 as the third component: 10.5 * 32 =
    // 336 and 20.25 * 32 = 648. These points are exact multiples of 1/32, so no flooring enters
    // the expected values.
    const int64_t ref[3] = {336 - cx5, 648 - cy5, f5};
    const int64_t b2a[3] = {384 - cx5, 696 - cy5, f5}, b2b[3] = {960 - cx5, 1280 - cy5, f5};
    const int64_t b1[3] = {992 - cx5, 1216 - cy5, f5};
    // The weights use the same scale of 32: 1.5 becomes 48 and 2 becomes 64.
    const int64_t w1 = 48, w2 = 64;
    const zul_plix::MILsm8RFixedPointBlock& blk1 = s.o.imageBlocks[0];
    const zul_plix::MILsm8RFixedPointBlock& blk2 = s.o.imageBlocks[1];
    // Elements 0 to 5 of a block hold the upper triangle of the symmetric 3 x 3 sum, row by row.
    // Element 5 is therefore the product of the two third components.
    const int sym[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    for (int e = 0; e < 6; ++e) {
        const int p = sym[e][0], q = sym[e][1];
        // Image 2 takes part in both correspondences, so its own sum has two terms; image 1
        // appears in the second one alone.
        EXPECT_EQ(blk2.sums[e], term(b2a[p], b2a[q], w1) + term(b2b[p], b2b[q], w2)) << e;
        EXPECT_EQ(blk1.sums[e], term(b1[p], b1[q], w2)) << e;
    }
    for (int p = 0; p < 3; ++p) {
        for (int q = 0; q < 3; ++q) {
            // Elements 6 to 14 hold the cross products with the reference, reference component by
            // row and image component by column. Image 1 was never matched to the reference, so
            // its nine entries stay 0.
            EXPECT_EQ(blk2.sums[6 + 3 * p + q], term(ref[p], b2a[q], w1));
            EXPECT_EQ(blk1.sums[6 + 3 * p + q], 0);
            // The lower image supplies the rows, although the call named image 2 first. Without
            // that reordering the pair matrix would come out transposed.
            EXPECT_EQ(s.o.pairs[0].sums[3 * p + q], term(b1[p], b2b[q], w2));
        }
    }
    EXPECT_EQ(s.o.pairs[0].count, 1);
    // accumDiagF32 adds the same six terms to a 32-bit block.
    int32_t diag[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_accumDiagF32(&s.o, diag, 31 << 15, 38 << 15, 2 << 15), 0);
    // The block started at 1 to 6, so the extra e + 1 shows that the call adds and does not
    // assign. Image 1's sums serve as the expectation because they come from this same point and
    // weight.
    for (int e = 0; e < 6; ++e) EXPECT_EQ(diag[e], blk1.sums[e] + e + 1) << e;
}

// add and addReal take the integer path while it is on.
TEST(MILsm8RFixedPoint, EveryAddFollowsTheIntegerFlag) {
    // The same correspondence goes in through three entry points: with 15 fraction bits, as whole
    // pixels and as doubles. It is given with image 1 first and the reference second.
    Solver a(2, 80, 60, 61.0), b(2, 80, 60, 61.0), c(2, 80, 60, 61.0);
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_addF32(&a.o, 1, 12 << 15, 21 << 15, 0, 10 << 15, 20 << 15, 3 << 15), 0);
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_add(&b.o, 1, 12, 21, 0, 10, 20, 3), 0);
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_addReal(&c.o, 1, 12.0, 21.0, 0, 10.0, 20.0, 3.0), 0);
    // Rules out the case where the comparisons below would pass on blocks that were never filled.
    EXPECT_NE(a.o.imageBlocks[0].sums[5], 0);
    EXPECT_EQ(std::memcmp(a.o.imageBlocks, b.o.imageBlocks, sizeof(a.o.imageBlocks[0])), 0);
    EXPECT_EQ(std::memcmp(a.o.imageBlocks, c.o.imageBlocks, sizeof(a.o.imageBlocks[0])), 0);
}

// At 80 x 80 with a 10 degree angle of view f5² alone passes 2^31; the sums
// hold the whole products.
TEST(MILsm8RFixedPoint, NarrowCameraSumsDoNotOverflow) {
    // The half diagonal 56.57 over tan(5°) gives a focal length near 646.6, so f5 is about 20690.
    // Its square is about 4.28e8, and with the weight of 32 the product reaches about 1.37e10,
    // which needs more than 32 bits before the shift.
    Solver s(2, 80, 80, 10.0);
    const int64_t f5 = s.o.focal5;
    EXPECT_GT(f5 * f5 * 32, int64_t{1} << 31);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(zul_plix_MILsm8RFixedPoint_addF32(&s.o, 0, 40 << 15, 40 << 15, 1, 40 << 15, 40 << 15, 1 << 15), 0);
    }
    // At the centre the ray is (0, 0, f5), so the third components carry the whole product. Four
    // identical adds must give four times the shifted term.
    EXPECT_EQ(s.o.imageBlocks[0].sums[5], 4 * term(f5, f5, 32));
    EXPECT_EQ(s.o.imageBlocks[0].sums[14], 4 * term(f5, f5, 32));
    // A narrow camera still converges.
    for (int y = 4; y < 80; y += 8) {
        for (int x = 4; x < 80; x += 8) {
            double qx = 0, qy = 0;
            const A3 small = {0.001, -0.002, 0.004};
            imagePoint(s.o, small, x, y, &qx, &qy);
            zul_plix_MILsm8RFixedPoint_addReal(&s.o, 0, x, y, 1, qx, qy, 1.0);
        }
    }
    for (int i = 0; i < 4; ++i) ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&s.o), 0);
    EXPECT_EQ(s.code(), 0);
    const A3 got = s.angles(1);
    EXPECT_NEAR(got[0], 0.001, 2e-4);
    EXPECT_NEAR(got[1], -0.002, 2e-4);
    // The roll gets a wider bound because it shows only through the distance from the centre, at
    // most about 51 pixels here, whereas the other two angles act through a focal length of about
    // 647 pixels.
    EXPECT_NEAR(got[2], 0.004, 2e-3);
}

// The camera turning integers off converts the sums: a solve reads what it
// would have read before.
TEST(MILsm8RFixedPoint, SwitchingOffConvertsTheSums) {
    Solver a(3, 80, 60, 61.0);
    for (int y = 5; y < 60; y += 10) {
        for (int x = 5; x < 80; x += 10) {
            double qx = 0, qy = 0;
            imagePoint(a.o, kRotation, x, y, &qx, &qy);
            // The three adds link reference and image 1, images 1 and 2, and reference and image
            // 2, so that both image blocks and the pair block hold sums to convert.
            zul_plix_MILsm8RFixedPoint_addReal(&a.o, 0, x, y, 1, qx, qy, 1.0);
            zul_plix_MILsm8RFixedPoint_addReal(&a.o, 2, x, y, 1, qx, qy, 0.5);
            zul_plix_MILsm8RFixedPoint_addReal(&a.o, 0, x, y, 2, x + 0.25, y, 1.0);
        }
    }
    Solver b(3, 80, 60, 61.0);
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_copy(&b.o, &a.o), 0);
    // The camera is changed after the sums were copied. The larger size turns the flag off, and
    // the sums taken with the old camera must survive the conversion.
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_setCameraParam(&b.o, 160, 120, 61.0), 0);
    EXPECT_EQ(b.o.integerAccumulation, 0);
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&a.o), 0);
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&b.o), 0);
    EXPECT_EQ(a.code(), 0);
    EXPECT_EQ(b.code(), 0);
    // Six doubles cover the angles of both images. They must match bit for bit, so the converted
    // sums have to feed the solve the same numbers as the integer ones.
    EXPECT_EQ(std::memcmp(a.o.angles, b.o.angles, 6 * sizeof(double)), 0);
}

// Checks the angles of image 1 and that its model maps reference pixel
// (3, 4) to its image point within a tenth of a pixel.
void expectRotation(const MILsm8RFixedPoint& o, const A3& want, double tol01, double tol2, const char* what) {
    const A3 got = {o.angles[0], o.angles[1], o.angles[2]};
    EXPECT_NEAR(got[0], want[0], tol01) << what << " " << o.width;
    EXPECT_NEAR(got[1], want[1], tol01) << what << " " << o.width;
    EXPECT_NEAR(got[2], want[2], tol2) << what << " " << o.width;
    Mvec8Real out;
    // The output call takes a non-const object, hence the cast. An ASSERT that fails here leaves
    // this helper only; the calling test goes on.
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_outputMvecReal(const_cast<MILsm8RFixedPoint*>(&o), &out, 1), 0);
    // The model stores the negated angles.
    EXPECT_EQ(out.angle[0], -got[0]);
    EXPECT_EQ(out.angle[2], -got[2]);
    double qx = 0, qy = 0, mx = 0, my = 0;
    // The expected point comes from the wanted angles and the model from the fitted ones, so the
    // difference measures the error of the fit in pixels.
    imagePoint(o, want, 3, 4, &qx, &qy);
    zul_plix_Mvec8Real_trans2DReal(&out, &mx, &my, 3, 4);
    EXPECT_NEAR(mx, qx, 0.1) << what << " " << o.width;
    EXPECT_NEAR(my, qy, 0.1) << what << " " << o.width;
}

// The resolution of the solver's own arithmetic: the Q15 table sines are
// within 1.5/32768 and the Q15 products of the rotation entries floor, which
// adds up to 3/32768 per entry.
constexpr double kSineResolution = 4.5 / 32768;

// Noiseless points of a known rotation through addReal and addF32: five
// solves come within the resolution of the sums. Under integer accumulation
// a point is floored to 1/32 pixel, so each ray is off by less than 1/32
// pixel: about 1/(32·f) radian for a0 and a1 and 1/(32·r) for a2 about the
// axis (r the smallest distance from the centre that carries the fit, taken
// as 10 pixels). F32 points are exact to 2^-15 pixel in binary64.
TEST(MILsm8RFixedPoint, RepeatedSolvesConvergeToAKnownRotation) {
    // Width 80 gives 80 x 60 and keeps integer accumulation; width 320 gives 320 x 240 and runs in
    // binary64.
    for (const int32_t w : {80, 320}) {
        for (const bool f32 : {false, true}) {
            Solver s(2, w, w * 3 / 4, 61.0);
            const double f = s.o.focal;
            // At width 80, tol01 is 1 / (32 * 84.883) + 0.000137, about 0.0005, and tol2 is
            // 0.003125 + 0.000137, about 0.0033. At width 320, tol01 falls to about 0.00023.
            const double tol01 = 1.0 / (32 * f) + kSineResolution, tol2 = 1.0 / (32 * 10.0) + kSineResolution;
            for (int y = 0; y < s.o.height; ++y) {
                for (int x = 0; x < w; ++x) {
                    // Keeps one pixel in eleven. Along a row the hits are 11 columns apart, and
                    // they move two columns to the left on the next row, which spreads the points
                    // over the image without filling it.
                    if ((x * 7 + y * 3) % 11 != 0) continue;
                    double qx = 0, qy = 0;
                    imagePoint(s.o, kRotation, x, y, &qx, &qy);
                    if (f32) {
                        ASSERT_EQ(zul_plix_MILsm8RFixedPoint_addF32(&s.o, 0, x << 15, y << 15, 1,
                                                                   int32_t(qx * 32768), int32_t(qy * 32768), 32768),
                                  0);
                    } else {
                        // Here image 1 comes first and the reference second, the reverse of the
                        // addF32 branch, so the loop covers both argument orders.
                        ASSERT_EQ(zul_plix_MILsm8RFixedPoint_addReal(&s.o, 1, qx, qy, 0, x, y, 1.0), 0);
                    }
                }
            }
            for (int i = 0; i < 5; ++i) ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&s.o), 0);
            EXPECT_EQ(s.code(), 0);
            expectRotation(s.o, kRotation, tol01, tol2, f32 ? "addF32" : "addReal");
        }
    }
}

// add takes whole pixels: a roll about the optical axis with cosine 4/5 and
// sine 3/5 carries the points 5·(i, j) from the centre to whole pixels, so
// its data are exact and only the solver's own resolution remains.
TEST(MILsm8RFixedPoint, RepeatedAddSolvesConvergeToAnExactRoll) {
    // The angle is about 0.6435 radian, far larger than the other rotations used here. It is
    // reached from zero angles, which is why the test solves six times.
    const A3 roll = {0, 0, zul_plix_RawDouble_atan2(3.0, 4.0)};
    for (const int32_t w : {80, 320}) {
        Solver s(2, w, w * 3 / 4, 61.0);
        const int32_t cx = w / 2, cy = w * 3 / 8;
        int added = 0;
        for (int j = -cy / 5; j <= cy / 5; ++j) {
            for (int i = -cx / 5; i <= cx / 5; ++i) {
                // The roll takes the offset 5·(i, j) to (4i + 3j, -3i + 4j): i = 1, j = 0 moves
                // (5, 0) to (4, -3). Some results fall outside the frame, such as qx = 90 for i =
                // 8, j = 6 at width 80, and add must accept them.
                const int32_t qx = cx + 4 * i + 3 * j, qy = cy - 3 * i + 4 * j;
                double ex = 0, ey = 0;
                imagePoint(s.o, roll, cx + 5 * i, cy + 5 * j, &ex, &ey);
                // Confirms that the whole-pixel formula agrees with the rotation convention of
                // imagePoint before the points are used as exact data.
                ASSERT_NEAR(ex, qx, 1e-9);
                ASSERT_NEAR(ey, qy, 1e-9);
                ASSERT_EQ(zul_plix_MILsm8RFixedPoint_add(&s.o, 0, cx + 5 * i, cy + 5 * j, 1, qx, qy, 1), 0);
                ++added;
            }
        }
        ASSERT_GT(added, 20);
        for (int i = 0; i < 6; ++i) ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&s.o), 0);
        EXPECT_EQ(s.code(), 0);
        expectRotation(s.o, roll, kSineResolution, kSineResolution, "add");
    }
}

// Two solvers receive identical sums, so any difference between them can come only from their
// angles or from state left behind by an earlier solve.
TEST(MILsm8RFixedPoint, EachSolveTakesOneStepFromTheCurrentAngles) {
    Solver a(2, 80, 60, 61.0), b(2, 80, 60, 61.0);
    for (int y = 5; y < 60; y += 10) {
        for (int x = 5; x < 80; x += 10) {
            double qx = 0, qy = 0;
            imagePoint(a.o, kRotation, x, y, &qx, &qy);
            zul_plix_MILsm8RFixedPoint_addReal(&a.o, 0, x, y, 1, qx, qy, 1.0);
            zul_plix_MILsm8RFixedPoint_addReal(&b.o, 0, x, y, 1, qx, qy, 1.0);
        }
    }
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&a.o), 0);
    const A3 first = a.angles(1);
    EXPECT_NE(first[0], 0.0);
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&a.o), 0);
    const A3 second = a.angles(1);
    EXPECT_NE(std::memcmp(first.data(), second.data(), sizeof(first)), 0);
    // The second step is the step a solver starting from the first's angles takes.
    std::memcpy(b.o.angles, first.data(), sizeof(first));
    // A bitwise match means that a step depends on nothing but the sums and the current angles. A
    // caller can therefore resume from saved angles.
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&b.o), 0);
    EXPECT_EQ(std::memcmp(b.o.angles, a.o.angles, sizeof(first)), 0);
}

// An unsolvable system is no call error: solve still succeeds, and the failure code tells the
// cases apart, 2 for two images and 1 for three.
TEST(MILsm8RFixedPoint, NoCorrespondencesIsASingularThreeByThree) {
    Solver s(2, 80, 60, 61.0);
    // A nonzero marker, so that angles reset to zero would be noticed as well as angles that were
    // stepped.
    s.o.angles[1] = 0.25;
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&s.o), 0);
    EXPECT_EQ(s.code(), 2);
    EXPECT_EQ(s.o.angles[1], 0.25);
    // With three images the first pivot is 0: code 1, no step.
    Solver t(3, 80, 60, 61.0);
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&t.o), 0);
    EXPECT_EQ(t.code(), 1);
}

// Images 1 and 2 coupled only through the reference: the profile leaves the
// zero pair out, and each image gets the angles of its own two-image solve.
TEST(MILsm8RFixedPoint, UncoupledImagesSolveAsPairs) {
    const A3 other = {-0.015, 0.01, 0.02};
    // The joint solver gets both data sets; the other two get one each, entered as their image 1.
    // That is why image 2 of the joint result is compared with image 1 of the last solver.
    Solver joint(3, 320, 240, 61.0), one(2, 320, 240, 61.0), two(2, 320, 240, 61.0);
    for (int y = 10; y < 240; y += 40) {
        for (int x = 10; x < 320; x += 40) {
            double qx = 0, qy = 0, px = 0, py = 0;
            imagePoint(joint.o, kRotation, x, y, &qx, &qy);
            imagePoint(joint.o, other, x, y, &px, &py);
            zul_plix_MILsm8RFixedPoint_addReal(&joint.o, 0, x, y, 1, qx, qy, 1.0);
            zul_plix_MILsm8RFixedPoint_addReal(&joint.o, 0, x, y, 2, px, py, 1.0);
            zul_plix_MILsm8RFixedPoint_addReal(&one.o, 0, x, y, 1, qx, qy, 1.0);
            zul_plix_MILsm8RFixedPoint_addReal(&two.o, 0, x, y, 1, px, py, 1.0);
        }
    }
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&joint.o), 0);
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&one.o), 0);
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&two.o), 0);
    EXPECT_EQ(joint.code(), 0);
    for (int i = 0; i < 3; ++i) {
        // The systems differ in size, so rounding may differ: the match is asked to 1e-12 and not
        // bit for bit. One solve each is enough, since single steps must already agree.
        EXPECT_NEAR(joint.angles(1)[i], one.angles(1)[i], 1e-12);
        EXPECT_NEAR(joint.angles(2)[i], two.angles(1)[i], 1e-12);
    }
}

// Fails the allocations of a solve one after another. With four images at least seven take place,
// since the solve must fail for k up to 7.
TEST(MILsm8RFixedPoint, ArenaExhaustionAtEachSolveAllocation) {
    for (uint32_t k = 1; k <= 7; ++k) {
        Solver s(4, 80, 60, 61.0);
        zul_plix_MILsm8RFixedPoint_addReal(&s.o, 0, 10, 10, 1, 11, 10, 1.0);
        s.o.angles[4] = 0.5;
        const uint32_t held = s.arena.bytesInUse();
        // Armed after the arrays exist, so that k counts the allocations of the solve itself. The
        // bytes held at this point are the baseline that a failed and a completed solve must both
        // return to.
        s.arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm8RFixedPoint_solve(&s.o), r::kOutOfMemory) << k;
        EXPECT_EQ(s.code(), 5);
        EXPECT_EQ(s.o.angles[4], 0.5);
        EXPECT_EQ(s.arena.bytesInUse(), held) << k;
        ASSERT_EQ(zul_plix_MILsm8RFixedPoint_solve(&s.o), 0);
        // The retry must get past the memory failure, but one correspondence does not have to
        // determine four images, so the check is for any code other than 5.
        EXPECT_NE(s.code(), 5);
        EXPECT_EQ(s.arena.bytesInUse(), held) << k;
    }
    for (uint32_t k = 1; k <= 3; ++k) {
        TestArena arena(1 << 16);
        MILsm8RFixedPoint o{};
        zul_plix_construct_MILsm8RFixedPoint(&o, arena.heap());
        arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm8RFixedPoint_init(&o, 3), r::kOutOfMemory);
        // A failed init gives back whatever it had obtained and leaves the pointer null, so the
        // same object can be initialised again, as the next step does.
        EXPECT_EQ(o.angles, nullptr);
        EXPECT_TRUE(arena.allReturned());
        ASSERT_EQ(zul_plix_MILsm8RFixedPoint_init(&o, 3), 0);
        arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm8RFixedPoint_changeImageNum(&o, 4), r::kOutOfMemory);
        // The old set must survive a failed change, so the new arrays have to be obtained before
        // the old ones are given up.
        EXPECT_EQ(o.imageNum, 3);
        zul_plix_destruct_MILsm8RFixedPoint(&o);
        EXPECT_TRUE(arena.allReturned());
    }
}

TEST(MILsm8RFixedPoint, ChangeImageNumKeepsWhatBothSetsShare) {
    Solver s(3, 80, 60, 61.0);
    zul_plix_MILsm8RFixedPoint_addF32(&s.o, 1, 10 << 15, 10 << 15, 2, 12 << 15, 11 << 15, 1 << 15);
    s.o.angles[3] = 0.125;
    // The blocks and the pair are copied by value, because changing the image count replaces the
    // arrays and references into them would dangle.
    const zul_plix::MILsm8RFixedPointBlock b1 = s.o.imageBlocks[0], b2 = s.o.imageBlocks[1];
    const zul_plix::MILsm8RFixedPointPair pair = s.o.pairs[0];
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_changeImageNum(&s.o, 4), 0);
    EXPECT_EQ(s.o.imageNum, 4);
    EXPECT_EQ(s.o.angles[3], 0.125);
    EXPECT_EQ(std::memcmp(&s.o.imageBlocks[0], &b1, sizeof(b1)), 0);
    EXPECT_EQ(std::memcmp(&s.o.imageBlocks[1], &b2, sizeof(b2)), 0);
    // The slot is asked of pairIndex because a pair's place in the array depends on the number of
    // images.
    EXPECT_EQ(std::memcmp(&s.o.pairs[zul_plix::milsm8r::pairIndex(4, 1, 2)], &pair, sizeof(pair)), 0);
    EXPECT_EQ(s.o.imageBlocks[2].sums[5], 0);
    // Going down to two images drops image 2 and the one pair, so the block of image 1 is what
    // remains to compare.
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_changeImageNum(&s.o, 2), 0);
    EXPECT_EQ(std::memcmp(&s.o.imageBlocks[0], &b1, sizeof(b1)), 0);
}

// Takes one set of angles out as a double model and as a fixed-point one, then back in through the
// starting model and through calcRotMat.
TEST(MILsm8RFixedPoint, ModelsAndStartingAngles) {
    Solver s(2, 320, 240, 61.0);
    s.o.angles[0] = 0.02;
    s.o.angles[1] = -0.01;
    s.o.angles[2] = 0.03;
    Mvec8Real m0, m1;
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_outputMvecReal(&s.o, &m0, 0), 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m0.h[i], i % 4 == 0 ? 1.0 : 0.0);
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_outputMvecReal(&s.o, &m1, 1), 0);
    EXPECT_EQ(m1.angle[1], 0.01);
    Mvec8F32 q;
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_outputMvec(&s.o, &q, 1), 0);
    for (int i = 0; i < 9; ++i) {
        const double v = m1.h[i] * 32768.0;
        // The cast truncates toward zero, so the half is added with the sign of the value: 2.5
        // becomes 3 and -2.5 becomes -3.
        EXPECT_EQ(q.h[i], static_cast<int32_t>(v >= 0 ? v + 0.5 : v - 0.5));
    }
    // Index 0 changes nothing; index 1 reads the angles back from the model.
    const A3 before = s.angles(1);
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_setInitialMvecReal(&s.o, &m1, 0), 0);
    EXPECT_EQ(std::memcmp(before.data(), s.o.angles, sizeof(before)), 0);
    // Zeroed first, so that the next check cannot pass on angles left from before.
    std::memset(s.o.angles, 0, 3 * sizeof(double));
    EXPECT_EQ(zul_plix_MILsm8RFixedPoint_setInitialMvecReal(&s.o, &m1, 1), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.o.angles[i], before[i], 1e-3) << i;
    // calcRotMat of K·R·K⁻¹ gives R back.
    double h[9], back[9];
    std::memcpy(h, m1.h, sizeof(h));
    ASSERT_EQ(zul_plix_MILsm8RFixedPoint_calcRotMat(&s.o, back, h), 0);
    double rr[9];
    rotation(before, rr);
    // calcRotMat leaves a common factor on the matrix. It is taken from entry 8, which transposing
    // does not move and which is close to 1 for these angles.
    const double scale = back[8] / rr[8];
    // The index 3 * (i % 3) + i / 3 swaps row and column: back[1] is compared with rr[3]. The
    // model carries reference pixels into the image and so holds the transpose of R.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(back[i] / scale, rr[3 * (i % 3) + i / 3], 1e-9) << i;
}

// Checks the rounding of the three accumulate helpers on small numbers. Half the divisor is added
// before the shift, which rounds to nearest, and the choice of shift is part of the result.
TEST(MILsm8RFixedPoint, CoefficientOperations) {
    int32_t q[6] = {};
    const int32_t z[3] = {32768, -16384, 3};
    zul_plix_MILsm8RFixedPoint_accumQuad(q, z);
    // Squares are divided by 8. A mixed entry stands for xy + yx, and 2xy / 8 is taken as xy / 4,
    // hence the shift by 2. For z[0] that is 2^30 >> 3 = 2^27, and for z[2] (9 + 4) >> 3 = 1.
    const int32_t wantQuad[6] = {1 << 27, (-16384 * 32768 + 2) >> 2, (3 * 32768 + 2) >> 2, 1 << 25,
                                 (3 * -16384 + 2) >> 2, (9 + 4) >> 3};
    for (int e = 0; e < 6; ++e) EXPECT_EQ(q[e], wantQuad[e]) << e;
    int32_t p[6] = {};
    const int32_t a[3] = {5, 7, -9}, b[3] = {-3, 11, 13};
    zul_plix_MILsm8RFixedPoint_accumQuadPair(p, a, b);
    // The two products of a mixed entry are rounded separately and then added. Entry 2 gives 31 >>
    // 3 = 3 and 69 >> 3 = 8, so 11; rounding their total would give 96 >> 3 = 12.
    const int32_t wantPair[6] = {(-15 + 4) >> 3, ((-21 + 4) >> 3) + ((55 + 4) >> 3), ((27 + 4) >> 3) + ((65 + 4) >> 3),
                                 (77 + 4) >> 3,  ((-99 + 4) >> 3) + ((91 + 4) >> 3), (-117 + 4) >> 3};
    for (int e = 0; e < 6; ++e) EXPECT_EQ(p[e], wantPair[e]) << e;
    int32_t m[9] = {};
    // All nine products stay apart here: entry 1 is 59 >> 3 = 7 and entry 3 is -17 >> 3 = -3, the
    // two parts that the pair form above folds into 4.
    zul_plix_MILsm8RFixedPoint_accumOuter(m, a, b);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(m[3 * i + j], (a[i] * b[j] + 4) >> 3);
}

}  // namespace
