/*
 * Tests two joint solvers for plane projective maps between images, where image 0 is the fixed
 * reference. Correspondences are summed into one block of 36 doubles per image pair, solve turns
 * the blocks into one image-to-reference model for each other image, and the output calls hand
 * back the inverse maps. The second solver also holds each model near an anchor, with a width per
 * parameter. Objects must be constructed on a heap, then initialised with an image count, before
 * pairs are added. Expected values come from exact synthetic points, from brute-force sums over
 * the single correspondences and from exact bit comparison of the stored blocks, while an arena
 * that fails on demand covers the out-of-memory paths.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/result.h"
#include "motion/milsm8.h"
#include "motion/milsm8st.h"
#include "support/test_arena.h"

namespace {

using zul_plix::MILsm8;
using zul_plix::MILsm8St;
using zul_plix::Mvec8F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

using H8 = std::array<double, 8>;
// Eight parameters in row order; the ninth entry of the 3×3 matrix is fixed at 1 and not stored,
// so the diagonal ones sit at indexes 0 and 4.
const H8 kId = {1, 0, 0, 0, 1, 0, 0, 0};

// Image-to-reference models used below.
const H8 kModel1 = {1.01, 0.02, 3.0, -0.01, 0.99, -2.0, 1e-5, -2e-5};
// In both models the last two terms are tiny: for coordinates up to 300 they move the divisor by
// at most 2e-5·300 = 0.006, so it stays close to 1.
const H8 kModel2 = {0.98, -0.03, -4.0, 0.02, 1.02, 1.5, -2e-5, 1e-5};

// Maps a point with the divisor's constant term taken as 1, matching the eight-value layout. The
// caller must keep the divisor away from zero.
void apply(const H8& h, double x, double y, double* ox, double* oy) {
    const double s = h[6] * x + h[7] * y + 1.0;
    *ox = (h[0] * x + h[1] * y + h[2]) / s;
    *oy = (h[3] * x + h[4] * y + h[5]) / s;
}

// Returns a value, so it has to use EXPECT: gtest's ASSERT macros compile only in functions
// returning void.
H8 inverse(const H8& e) {
    H8 f;
    EXPECT_EQ(zul_plix_MILsm8_invParam(f.data(), e.data()), r::kOk);
    return f;
}

// Deterministic points in [0, 300) with a weight in [0.5, 1.5).
struct Lcg {
    // The state wraps modulo 2^32. Dropping the low 8 bits leaves 24, and dividing by 2^24 gives a
    // value in [0, 1) that a double holds exactly.
    uint32_t s = 12345;
    double next() {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) / 16777216.0;
    }
};

// Point 1 and point 2 of one pair with its weight. Which images they belong to is decided by the
// caller that adds them.
struct Corr {
    double x1, y1, x2, y2, w;
};

std::vector<Corr> randomCorr(int count, uint32_t seed) {
    Lcg g;
    g.s = seed;
    std::vector<Corr> v;
    for (int i = 0; i < count; ++i) {
        // Brace initialisation evaluates its items from left to right, so a seed gives the same
        // x1, y1, x2, y2, w with any compiler. Function-call arguments would not promise that
        // order.
        Corr c{300 * g.next(), 300 * g.next(), 300 * g.next(), 300 * g.next(), 0.5 + g.next()};
        v.push_back(c);
    }
    return v;
}

// Brute force from the individual correspondences of one block: residuals,
// derivatives, their Gauss-Newton products and the half cost.
struct Brute {
    double mpp[8][8] = {}, mqq[8][8] = {}, mpq[8][8] = {};
    double gp[8] = {}, gq[8] = {};
    double cost = 0;
    // hp maps the first point of a pair and hq the second, both into the reference, where the two
    // should meet.
    Brute(const std::vector<Corr>& pts, const H8& hp, const H8& hq) {
        for (const Corr& c : pts) {
            const double sp = hp[6] * c.x1 + hp[7] * c.y1 + 1, up = hp[0] * c.x1 + hp[1] * c.y1 + hp[2],
                         vp = hp[3] * c.x1 + hp[4] * c.y1 + hp[5];
            const double sq = hq[6] * c.x2 + hq[7] * c.y2 + 1, uq = hq[0] * c.x2 + hq[1] * c.y2 + hq[2],
                         vq = hq[3] * c.x2 + hq[4] * c.y2 + hq[5];
            // The difference of the two mapped points multiplied by both divisors, up/sp - uq/sq
            // times sp·sq. It needs no division and is linear in each model while the other is
            // held fixed.
            const double rx = up * sq - uq * sp, ry = vp * sq - vq * sp;
            // Derivatives of rx and ry by the eight parameters of hp. Entries 6 and 7 act through
            // sp, which multiplies -uq and -vq, hence the minus signs.
            const double jpx[8] = {c.x1 * sq, c.y1 * sq, sq, 0, 0, 0, -c.x1 * uq, -c.y1 * uq};
            const double jpy[8] = {0, 0, 0, c.x1 * sq, c.y1 * sq, sq, -c.x1 * vq, -c.y1 * vq};
            // The same for hq with the roles swapped: its numerator enters with a minus sign, and
            // its divisor sq multiplies up and vp.
            const double jqx[8] = {-c.x2 * sp, -c.y2 * sp, -sp, 0, 0, 0, c.x2 * up, c.y2 * up};
            const double jqy[8] = {0, 0, 0, -c.x2 * sp, -c.y2 * sp, -sp, c.x2 * vp, c.y2 * vp};
            for (int k = 0; k < 8; ++k) {
                for (int l = 0; l < 8; ++l) {
                    mpp[k][l] += c.w * (jpx[k] * jpx[l] + jpy[k] * jpy[l]);
                    mqq[k][l] += c.w * (jqx[k] * jqx[l] + jqy[k] * jqy[l]);
                    mpq[k][l] += c.w * (jpx[k] * jqx[l] + jpy[k] * jqy[l]);
                }
                // This is the plain gradient of the half cost. The solver's right side holds its
                // negative, so the comparisons below flip the sign.
                gp[k] += c.w * (rx * jpx[k] + ry * jpy[k]);
                gq[k] += c.w * (rx * jqx[k] + ry * jqy[k]);
            }
            cost += 0.5 * c.w * (rx * rx + ry * ry);
        }
    }
};

// Largest magnitude among the values, but at least 1, so a relative tolerance built from it
// doesn't shrink to nothing when the terms are small.
double scaleOf(const double* v, int n) {
    double s = 1;
    for (int i = 0; i < n; ++i) s = std::max(s, std::abs(v[i]));
    return s;
}

// Owns an arena and one solver living in it. The arena is declared first and so destroyed last,
// which keeps the heap alive while the destructor hands the solver's memory back.
struct Solver8 {
    TestArena arena{1 << 20};
    MILsm8 o{};
    explicit Solver8(int32_t n) {
        zul_plix_construct_MILsm8(&o, arena.heap());
        // Construct has to come before init, as it gives the object its heap. EXPECT is used
        // because ASSERT cannot return from a constructor.
        EXPECT_EQ(zul_plix_MILsm8_init(&o, n), r::kOk);
    }
    ~Solver8() { zul_plix_destruct_MILsm8(&o); }
    // k counts from 1: the reference has no stored model, so image 1 is at offset 0 and image 2 at
    // offset 8. Passing 0 would read before the array.
    H8 model(int k) const {
        H8 h;
        std::memcpy(h.data(), o.models + 8 * (k - 1), sizeof(h));
        return h;
    }
    // Row and column are image numbers minus 1, so block(0, 1) is the pair of images 1 and 2,
    // while the diagonal block (k-1, k-1) holds image k against the reference. The stride follows
    // the current imageNum, so it stays right after a resize.
    const double* block(int row, int col) const { return o.blocks + (row * (o.imageNum - 1) + col) * 36; }
};

// Counterpart of Solver8 for the restrained solver, with the same order of arena, construct, init
// and destruct.
struct SolverSt {
    TestArena arena{1 << 20};
    MILsm8St o{};
    explicit SolverSt(int32_t n) {
        zul_plix_construct_MILsm8St(&o, arena.heap());
        EXPECT_EQ(zul_plix_MILsm8St_init(&o, n), r::kOk);
    }
    ~SolverSt() { zul_plix_destruct_MILsm8St(&o); }
    H8 model(int k) const {
        H8 h;
        std::memcpy(h.data(), o.models + 8 * (k - 1), sizeof(h));
        return h;
    }
};

// Starts from -1, a value no test expects, so a getter that leaves its output unwritten shows up.
// The codes expected here are 4 before the first solve, 0 after success, 1 for a failed
// factorisation and 5 when memory runs out.
int32_t failureOf(MILsm8* o) {
    int32_t c = -1;
    EXPECT_EQ(zul_plix_MILsm8_getFailureCode(o, &c), r::kOk);
    return c;
}
int32_t failureOf(MILsm8St* o) {
    int32_t c = -1;
    EXPECT_EQ(zul_plix_MILsm8St_getFailureCode(o, &c), r::kOk);
    return c;
}

// Correspondences of image k with the reference from its model: q on a grid
// of image k, p = h(q) in the reference.
template <typename AddReal>
void addExact(AddReal add, int k, const H8& h, int count = 12) {
    for (int i = 0; i < count; ++i) {
        // Four points to a row, with small shifts between rows and columns: i = 5 gives (113, 97).
        // The first four points lie on one line, so a count below 5 cannot fix a model, while 6
        // adds two points off that line.
        const double qx = 20.0 + 90.0 * (i % 4) + 3.0 * (i / 4), qy = 15.0 + 80.0 * (i / 4) + 2.0 * (i % 4);
        double px = 0, py = 0;
        apply(h, qx, qy, &px, &py);
        // The reference point is passed first although image k's point is stored first, so these
        // calls also go through the reordering of the pair.
        add(0, px, py, k, qx, qy);
    }
}

// Three images with the models kModel1 and kModel2: exact pairs of each with
// the reference, and pairs of images 1 and 2 through the reference,
// q2 = h2⁻¹(h1(q1)), given with image 2's point first when twoFirst.
template <typename AddReal>
void addThreeImages(AddReal add, bool twoFirst) {
    addExact(add, 1, kModel1, 6);
    addExact(add, 2, kModel2, 6);
    const H8 inv2 = inverse(kModel2);
    for (int i = 0; i < 8; ++i) {
        // These eight points lie on one line, from (30, 200) to (275, 53), and could not fix a
        // projective map by themselves. The six reference pairs of each image do that, and these
        // add the coupling between the two models.
        const double x1 = 30.0 + 35.0 * i, y1 = 200.0 - 21.0 * i;
        double px, py, x2, y2;
        apply(kModel1, x1, y1, &px, &py);
        apply(inv2, px, py, &x2, &y2);
        if (twoFirst) {
            add(2, x2, y2, 1, x1, y1);
        } else {
            add(1, x1, y1, 2, x2, y2);
        }
    }
}

void expectModelNear(const H8& got, const H8& want, double tol) {
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
}

// A count of 1 means the reference alone: there is nothing to solve for, so solve succeeds without
// any correspondence and the code goes from 4 to 0.
TEST(MILsm8, FreshObjectAndOneImage) {
    Solver8 t(1);
    EXPECT_EQ(failureOf(&t.o), 4);
    EXPECT_EQ(zul_plix_MILsm8_solve(&t.o), r::kOk);
    EXPECT_EQ(failureOf(&t.o), 0);
    MILsm8 bad{};
    zul_plix_construct_MILsm8(&bad, t.arena.heap());
    // A refused count leaves the object constructed but not initialised, and the calls that need
    // its storage must report that state.
    EXPECT_EQ(zul_plix_MILsm8_init(&bad, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8_clear(&bad), r::kInvalidState);
    EXPECT_EQ(zul_plix_MILsm8_add(&bad, 0, 1, 1, 1, 1, 1, 1), r::kInvalidState);
    EXPECT_EQ(zul_plix_MILsm8_solve(&bad), r::kInvalidState);
}

TEST(MILsm8, TwoImagesRecoverAPerspectiveMapWhateverTheStart) {
    Solver8 t(2);
    addExact([&](int a, double xa, double ya, int b, double xb, double yb) {
        // ASSERT inside a lambda leaves the lambda and not the test, so a failing add is recorded
        // and the test runs on.
        ASSERT_EQ(zul_plix_MILsm8_addReal(&t.o, a, xa, ya, b, xb, yb, 1.0), r::kOk);
    }, 1, kModel1);
    // An invertible start far from the answer. With the reference as identity, sq is 1 and the
    // residual is linear in the one unknown model, so the least-squares result does not depend on
    // where the solve begins.
    Mvec8Real start;
    std::memset(&start, 0, sizeof(start));
    start.h[0] = 2;
    start.h[4] = 0.5;
    start.h[8] = 1;
    start.h[2] = 40;
    EXPECT_EQ(zul_plix_MILsm8_setInitialMvecReal(&t.o, &start, 1), r::kOk);
    EXPECT_EQ(zul_plix_MILsm8_solve(&t.o), r::kOk);
    EXPECT_EQ(failureOf(&t.o), 0);
    expectModelNear(t.model(1), kModel1, 1e-9);
    Mvec8Real out;
    EXPECT_EQ(zul_plix_MILsm8_outputMvecReal(&t.o, &out, 1), r::kOk);
    // The output maps the reference to the image, the opposite direction of the stored model, so
    // it is compared with the inverse and has its ninth entry scaled to 1.
    const H8 inv = inverse(kModel1);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(out.h[i], inv[i], 1e-9);
    EXPECT_NEAR(out.h[8], 1.0, 1e-15);
    EXPECT_EQ(zul_plix_MILsm8_outputMvecReal(&t.o, nullptr, 1), r::kInvalidArgument);
}

// Three points give 6 equations for 8 unknowns, and points on a line leave the system singular
// too. Solve still returns kOk in both cases: the failure is told by code 1, and the starting
// model must stay bit for bit.
TEST(MILsm8, TooFewOrCollinearPointsFailTheFactorisation) {
    for (int variant = 0; variant < 2; ++variant) {
        Solver8 t(2);
        // Fixed point with 32768 as 1.0: a shift by (3, -1). Its inverse is exact in doubles, so
        // the output below can be compared for equality.
        Mvec8F32 given{{32768, 0, 3 * 32768, 0, 32768, -32768, 0, 0, 32768}};
        ASSERT_EQ(zul_plix_MILsm8_setInitialMvec(&t.o, &given, 1), r::kOk);
        const H8 before = t.model(1);
        if (variant == 0) {
            addExact([&](int a, double xa, double ya, int b, double xb, double yb) {
                zul_plix_MILsm8_addReal(&t.o, a, xa, ya, b, xb, yb, 1.0);
            }, 1, kModel1, 3);
        } else {
            // Reference points (10i, 5i) lie on the line y = x/2, and the matching points are
            // shifted by 1 in x.
            for (int i = 0; i < 6; ++i) zul_plix_MILsm8_add(&t.o, 0, 10 * i, 5 * i, 1, 10 * i + 1, 5 * i, 1);
        }
        EXPECT_EQ(zul_plix_MILsm8_solve(&t.o), r::kOk);
        EXPECT_EQ(failureOf(&t.o), 1);
        EXPECT_EQ(t.model(1), before);
        Mvec8F32 out;
        EXPECT_EQ(zul_plix_MILsm8_outputMvec(&t.o, &out, 1), r::kOk);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(out.h[i], given.h[i]) << i;
    }
}

// A pair must land in the same block with the same sums whichever end is given first. Swapping
// both indexes and points is therefore compared with memcmp, over all four blocks of a three-image
// object.
TEST(MILsm8, PairOrderAndEqualIndexes) {
    Solver8 a(3), b(3);
    zul_plix_MILsm8_add(&a.o, 1, 7, -3, 2, 11, 5, 3);
    zul_plix_MILsm8_add(&b.o, 2, 11, 5, 1, 7, -3, 3);
    zul_plix_MILsm8_add(&a.o, 0, 4, 9, 2, 6, 1, 2);
    zul_plix_MILsm8_add(&b.o, 2, 6, 1, 0, 4, 9, 2);
    EXPECT_EQ(std::memcmp(a.o.blocks, b.o.blocks, 4 * 36 * sizeof(double)), 0);
    // Image 2 with itself: its diagonal block, the first point as its own.
    Solver8 c(3), d(3);
    zul_plix_MILsm8_addReal(&c.o, 2, 1.5, 2.5, 2, 3.5, 4.5, 2.0);
    // In a block against the reference the image's own point comes first, so here (1.5, 2.5) takes
    // that place although it is passed second. The self pair above must give the same sums.
    zul_plix_MILsm8_addReal(&d.o, 0, 3.5, 4.5, 2, 1.5, 2.5, 2.0);
    EXPECT_EQ(std::memcmp(c.block(1, 1), d.block(1, 1), 36 * sizeof(double)), 0);
    // The first-point sum is 2.0·1.5 = 3.0. Taking the other point would give 7.0.
    EXPECT_EQ(c.block(1, 1)[1], 3.0);  // w·x1 of the point given first
    // Indexes outside the set and a pair within the reference.
    EXPECT_EQ(zul_plix_MILsm8_add(&c.o, 0, 1, 1, 0, 1, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8_add(&c.o, 0, 1, 1, 3, 1, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8_addReal(&c.o, -1, 1, 1, 1, 1, 1, 1), r::kInvalidArgument);
    // Valid indexes run from 0 to imageNum - 1, which is 2 here, so 3 is refused.
    EXPECT_EQ(zul_plix_MILsm8_clearBlock(&c.o, 3, 1), r::kInvalidArgument);
}

TEST(MILsm8, IntegerFixedPointAndDoubleAddsAgree) {
    Solver8 a(2), b(2), c(2);
    zul_plix_MILsm8_add(&a.o, 0, 12, -7, 1, 30, 4, 3);
    // The weight is in fixed point like the coordinates, so 3 is passed as 3·32768. The values are
    // small whole numbers, which lets the three entry points agree to the last bit.
    zul_plix_MILsm8_addF32(&b.o, 0, 12 * 32768, -7 * 32768, 1, 30 * 32768, 4 * 32768, 3 * 32768);
    zul_plix_MILsm8_addReal(&c.o, 0, 12, -7, 1, 30, 4, 3);
    EXPECT_EQ(std::memcmp(a.o.blocks, c.o.blocks, 36 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(b.o.blocks, c.o.blocks, 36 * sizeof(double)), 0);
    // Image 1's point comes first: Σw·x1 = 3·30, Σw·x1²·x2² = 3·900·144.
    EXPECT_EQ(a.o.blocks[1], 90.0);
    EXPECT_EQ(a.o.blocks[27], 3.0 * 900 * 144);
    // The last term is Σw·y1²·x2·y2 = 3·16·12·(-7) = -4032, again with image 1's point (30, 4)
    // first.
    EXPECT_EQ(a.o.blocks[35], 3.0 * 16 * 12 * -7);
}

TEST(MILsm8, OutputsOfTheReferenceAndOfDegenerateModels) {
    Solver8 t(2);
    t.o.models[0] = 5;  // any model: image 0 still reads out as the identity
    Mvec8F32 f;
    Mvec8Real m;
    EXPECT_EQ(zul_plix_MILsm8_outputMvec(&t.o, &f, 0), r::kOk);
    // Indexes 0, 4 and 8 are the diagonal of the row-ordered 3×3 matrix.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f.h[i], (i % 4 == 0) ? 32768 : 0);
    std::memset(t.o.models, 0, 8 * sizeof(double));
    // Such a model can't be inverted for output. Both output calls then return kOk with the
    // identity in place of an inverse.
    t.o.models[2] = 4;  // h0·h4 - h1·h3 = 0
    EXPECT_EQ(zul_plix_MILsm8_outputMvec(&t.o, &f, 1), r::kOk);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f.h[i], (i % 4 == 0) ? 32768 : 0);
    EXPECT_EQ(zul_plix_MILsm8_outputMvecReal(&t.o, &m, 1), r::kOk);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m.h[i], (i % 4 == 0) ? 1.0 : 0.0);
}

TEST(MILsm8, StartingModelReadsBackAndRoundsHalvesAwayFromZero) {
    Solver8 t(3);
    Mvec8F32 given{{33000, -700, 98304, 512, 32000, -65536, 3, -5, 32768}};
    EXPECT_EQ(zul_plix_MILsm8_setInitialMvec(&t.o, &given, 2), r::kOk);
    Mvec8F32 back;
    EXPECT_EQ(zul_plix_MILsm8_outputMvec(&t.o, &back, 2), r::kOk);
    // The stored model is the inverse of what was given, so reading back inverts twice and rounds
    // once. One fixed-point unit of difference is allowed.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(back.h[i], given.h[i], 1) << i;
    EXPECT_EQ(back.h[8], 32768);
    // Image 0 is the reference and takes no starting model; 3 lies past the last image of this
    // set.
    EXPECT_EQ(zul_plix_MILsm8_setInitialMvec(&t.o, &given, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8_setInitialMvec(&t.o, &given, 3), r::kInvalidArgument);
    // A translation of -0.5/32768 reads out as -1, of +0.5/32768 as +1.
    Mvec8Real tr;
    std::memset(&tr, 0, sizeof(tr));
    tr.h[0] = tr.h[4] = tr.h[8] = 1;
    // The shift is a power of two, so inverting it twice gives back exactly half a unit and the
    // test sees the rounding rule itself.
    tr.h[2] = -0.5 / 32768;
    tr.h[5] = 0.5 / 32768;
    EXPECT_EQ(zul_plix_MILsm8_setInitialMvecReal(&t.o, &tr, 1), r::kOk);
    EXPECT_EQ(zul_plix_MILsm8_outputMvec(&t.o, &back, 1), r::kOk);
    EXPECT_EQ(back.h[2], -1);
    EXPECT_EQ(back.h[5], 1);
    // A singular starting model leaves the stored one.
    const H8 before = t.model(1);
    Mvec8Real sing;
    std::memset(&sing, 0, sizeof(sing));
    // The call reports kOk even though nothing is stored, so a caller can't tell from the result
    // that the model was refused.
    EXPECT_EQ(zul_plix_MILsm8_setInitialMvecReal(&t.o, &sing, 1), r::kOk);
    EXPECT_EQ(t.model(1), before);
}

// Image 2 takes part in two blocks, (0, 1) with image 1 and (1, 1) with the reference. Clearing
// one must leave the other and image 1's reference block alone.
TEST(MILsm8, ClearBlockEitherOrder) {
    Solver8 t(3);
    zul_plix_MILsm8_add(&t.o, 1, 1, 2, 2, 3, 4, 1);
    zul_plix_MILsm8_add(&t.o, 0, 1, 2, 2, 3, 4, 1);
    zul_plix_MILsm8_add(&t.o, 0, 5, 2, 1, 3, 4, 1);
    EXPECT_EQ(zul_plix_MILsm8_clearBlock(&t.o, 2, 1), r::kOk);
    const double zero[36] = {};
    EXPECT_EQ(std::memcmp(t.block(0, 1), zero, sizeof(zero)), 0);
    EXPECT_NE(t.block(1, 1)[0], 0.0);
    EXPECT_EQ(zul_plix_MILsm8_clearBlock(&t.o, 2, 0), r::kOk);
    EXPECT_EQ(std::memcmp(t.block(1, 1), zero, sizeof(zero)), 0);
    EXPECT_EQ(t.block(0, 0)[0], 1.0);
}

TEST(MILsm8, ChangeImageNumAndCopy) {
    Solver8 t(3);
    zul_plix_MILsm8_add(&t.o, 1, 1, 2, 2, 3, 4, 1);
    zul_plix_MILsm8_add(&t.o, 0, 1, 2, 2, 3, 4, 2);
    t.o.models[3] = 0.25;
    t.o.models[8 + 2] = 7;
    // Copied by value, because the resize allocates new storage and moves the blocks. With 3
    // images block (1, 1) starts at 3·36 = 108 doubles, with 4 images at 4·36 = 144.
    std::vector<double> b01(t.block(0, 1), t.block(0, 1) + 36), b11(t.block(1, 1), t.block(1, 1) + 36);
    ASSERT_EQ(zul_plix_MILsm8_changeImageNum(&t.o, 4), r::kOk);
    EXPECT_EQ(t.o.imageNum, 4);
    EXPECT_EQ(std::vector<double>(t.block(0, 1), t.block(0, 1) + 36), b01);
    EXPECT_EQ(std::vector<double>(t.block(1, 1), t.block(1, 1) + 36), b11);
    EXPECT_EQ(t.model(1)[3], 0.25);
    EXPECT_EQ(t.model(2)[2], 7.0);
    // An image added by growing starts with the identity model and empty sums.
    EXPECT_EQ(t.model(3), kId);
    EXPECT_EQ(t.block(2, 2)[0], 0.0);
    // Shrinking to two images keeps block (0, 0) and the model of image 1, and drops whatever
    // belonged to image 2.
    ASSERT_EQ(zul_plix_MILsm8_changeImageNum(&t.o, 2), r::kOk);
    EXPECT_EQ(t.model(1)[3], 0.25);
    EXPECT_EQ(t.block(0, 0)[0], 0.0);  // image 1 had no reference pairs
    // Copy into an object of another count: count, blocks and models; the
    // destination keeps its failure code.
    Solver8 dst(5);
    dst.o.failureCode = 3;
    t.o.failureCode = 0;
    EXPECT_EQ(zul_plix_MILsm8_copy(&dst.o, &t.o), r::kOk);
    EXPECT_EQ(dst.o.imageNum, 2);
    EXPECT_EQ(dst.model(1), t.model(1));
    EXPECT_EQ(dst.o.failureCode, 3);
}

// The Gauss-Newton terms of a pair of non-reference images (three images)
// against the brute-force sums over its correspondences.
TEST(MILsm8, PairTermsAgainstBruteForce) {
    // The two points of each pair are unrelated random values, so the residuals are large and the
    // gradient and cost are tested well away from zero.
    const std::vector<Corr> pts = randomCorr(9, 777);
    Solver8 t(3);
    for (const Corr& c : pts) zul_plix_MILsm8_addReal(&t.o, 1, c.x1, c.y1, 2, c.x2, c.y2, c.w);
    const H8 hp = {1.02, 0.01, 2.0, -0.02, 0.97, -1.0, 3e-5, -1e-5};
    const H8 hq = {0.99, -0.02, -3.0, 0.01, 1.01, 2.5, -2e-5, 4e-5};
    std::vector<double> m(16 * 16, 0.0), g(16, 0.0);
    // The matrix is 16 wide, with the first model's terms at offset 0 and the second's at 8. Both
    // diagonal blocks are filled in their upper triangle alone, the cross block in full, and the
    // rest must stay exactly zero.
    EXPECT_EQ(zul_plix_MILsm8_addPair(t.block(0, 1), hp.data(), hq.data(), m.data(), 16, 0, 8, g.data()), r::kOk);
    Brute bf(pts, hp, hq);
    const double sm = scaleOf(&bf.mpp[0][0], 64), sq = scaleOf(&bf.mqq[0][0], 64), sx = scaleOf(&bf.mpq[0][0], 64);
    for (int k = 0; k < 8; ++k) {
        for (int l = 0; l < 8; ++l) {
            if (l >= k) {
                EXPECT_NEAR(m[k * 16 + l], bf.mpp[k][l], 1e-12 * sm) << k << l;
            }
            if (l >= k) {
                EXPECT_NEAR(m[(8 + k) * 16 + 8 + l], bf.mqq[k][l], 1e-12 * sq) << k << l;
            }
            if (l < k) {
                EXPECT_EQ(m[k * 16 + l], 0.0) << k << l;
            }
            EXPECT_NEAR(m[k * 16 + 8 + l], bf.mpq[k][l], 1e-12 * sx) << k << l;
            EXPECT_EQ(m[(8 + k) * 16 + l], 0.0);
        }
        EXPECT_NEAR(g[k], -bf.gp[k], 1e-12 * scaleOf(bf.gp, 8)) << k;
        EXPECT_NEAR(g[8 + k], -bf.gq[k], 1e-12 * scaleOf(bf.gq, 8)) << k;
    }
    double cost = 0;
    EXPECT_EQ(zul_plix_MILsm8St_calcPairCost(t.block(0, 1), hp.data(), hq.data(), &cost), r::kOk);
    // The function returns the full weighted sum of squares, twice the half cost gathered by
    // Brute.
    EXPECT_NEAR(0.5 * cost, bf.cost, 1e-12 * bf.cost);
    // The reference pair's matrix and right side are the same sums with the
    // identity as second model: M_pp += A, g_p -= A·h_p - c.
    Solver8 ref(2);
    for (const Corr& c : pts) zul_plix_MILsm8_addReal(&ref.o, 1, c.x1, c.y1, 0, c.x2, c.y2, c.w);
    double a[64], cv[8], ah[8];
    zul_plix::milsm8::referenceSystem(ref.block(0, 0), a, cv);
    zul_plix::milsm8::mul8(a, hp.data(), ah);
    Brute br(pts, hp, kId);
    for (int k = 0; k < 8; ++k) {
        for (int l = k; l < 8; ++l) EXPECT_NEAR(a[k * 8 + l], br.mpp[k][l], 1e-12 * scaleOf(&br.mpp[0][0], 64));
        // A·h_p and c are close in size compared with their difference, so subtracting them loses
        // digits; the tolerance is wider than for the matrix.
        EXPECT_NEAR(ah[k] - cv[k], br.gp[k], 1e-10 * scaleOf(br.gp, 8)) << k;
    }
}

TEST(MILsm8, ThreeImagesRecoverBothModelsJointly) {
    Solver8 t(3);
    auto add = [&](int a, double xa, double ya, int b, double xb, double yb) {
        ASSERT_EQ(zul_plix_MILsm8_addReal(&t.o, a, xa, ya, b, xb, yb, 1.0), r::kOk);
    };
    // A pair of images 1 and 2 multiplies the parameters of both models, so this problem is no
    // longer linear. The solve starts from identity models here.
    addThreeImages(add, true);
    EXPECT_EQ(zul_plix_MILsm8_solve(&t.o), r::kOk);
    EXPECT_EQ(failureOf(&t.o), 0);
    expectModelNear(t.model(1), kModel1, 1e-8);
    expectModelNear(t.model(2), kModel2, 1e-8);
}

TEST(MILsm8, ArenaExhaustionAtEachAllocation) {
    for (uint32_t k = 1; k <= 2; ++k) {
        TestArena arena(1 << 16);
        MILsm8 o;
        zul_plix_construct_MILsm8(&o, arena.heap());
        // The count starts at this call, so k = 1 fails the next allocation. Whatever init
        // obtained before the failure must already be back in the arena, ahead of destruct.
        arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm8_init(&o, 3), r::kOutOfMemory) << k;
        EXPECT_EQ(zul_plix_MILsm8_clear(&o), r::kInvalidState);
        EXPECT_TRUE(arena.allReturned()) << k;
        zul_plix_destruct_MILsm8(&o);
    }
    for (int32_t n : {2, 3}) {
        for (uint32_t k = 1; k <= 4; ++k) {
            Solver8 t(n);
            addExact([&](int a, double xa, double ya, int b, double xb, double yb) {
                zul_plix_MILsm8_addReal(&t.o, a, xa, ya, b, xb, yb, 1.0);
            }, 1, kModel1);
            const uint32_t used = t.arena.bytesInUse();
            t.arena.failAt(k);
            // Running out of memory is reported twice, by the result and by code 5, unlike a
            // failed factorisation, which returns kOk. The model must be untouched and the work
            // memory of the steps before returned.
            EXPECT_EQ(zul_plix_MILsm8_solve(&t.o), r::kOutOfMemory) << n << " " << k;
            EXPECT_EQ(failureOf(&t.o), 5);
            EXPECT_EQ(t.model(1), kId);
            EXPECT_EQ(t.arena.bytesInUse(), used);
        }
    }
    for (uint32_t k = 1; k <= 2; ++k) {
        Solver8 t(3);
        t.o.models[0] = 9;
        t.arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm8_changeImageNum(&t.o, 4), r::kOutOfMemory);
        // A failed resize must leave the old count and models in use.
        EXPECT_EQ(t.o.imageNum, 3);
        EXPECT_EQ(t.model(1)[0], 9.0);
        // Destructed here so that the arena can be checked. The fixture does it again at the end
        // of the scope, so destruct has to accept a second call.
        zul_plix_destruct_MILsm8(&t.o);
        EXPECT_TRUE(t.arena.allReturned());
    }
    // A failed re-initialisation in copy copies nothing.
    Solver8 src(3), dst(2);
    // The counts differ, 2 against 3, so copy has to allocate, and its first allocation fails.
    dst.arena.failAt(1);
    EXPECT_EQ(zul_plix_MILsm8_copy(&dst.o, &src.o), r::kOutOfMemory);
}

// ---- restrained solver ----

TEST(MILsm8St, FreshObjectDefaultsAndRestraintIndexes) {
    SolverSt t(3);
    EXPECT_EQ(failureOf(&t.o), 4);
    for (int k = 0; k < 2; ++k) {
        // There are eight widths per image and none for the reference, so image 2's last one is at
        // 8 + 7.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(t.o.widths[8 * k + i], zul_plix::kMILsm8StDefaultWidths[i]);
    }
    EXPECT_EQ(zul_plix_MILsm8St_setRestraint(&t.o, 2, 2, 2, 2, 2, 2, 2, 2, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_MILsm8St_setRestraint(&t.o, 2, 2, 2, 2, 2, 2, 2, 2, 3), r::kInvalidArgument);
    EXPECT_EQ(t.o.widths[0], 1.0);
    EXPECT_EQ(zul_plix_MILsm8St_setRestraint(&t.o, 2, 3, 4, 5, 6, 7, 8, 9, 2), r::kOk);
    EXPECT_EQ(t.o.widths[8 + 7], 9.0);
    // Clear also puts the widths back to their defaults, so a restraint has to be set after it.
    EXPECT_EQ(zul_plix_MILsm8St_clear(&t.o), r::kOk);
    EXPECT_EQ(t.o.widths[8 + 7], 0.001);
}

TEST(MILsm8St, StartingModelIsAlsoTheAnchor) {
    SolverSt t(2);
    Mvec8F32 given{{33000, -700, 98304, 512, 32000, -65536, 3, -5, 32768}};
    EXPECT_EQ(zul_plix_MILsm8St_setInitialMvec(&t.o, &given, 1), r::kOk);
    EXPECT_EQ(std::memcmp(t.o.anchors, t.o.models, 8 * sizeof(double)), 0);
    EXPECT_NE(t.model(1), kId);
    Mvec8F32 back;
    EXPECT_EQ(zul_plix_MILsm8St_outputMvec(&t.o, &back, 1), r::kOk);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(back.h[i], given.h[i], 1) << i;
    // A singular model: the stored model stays and is copied to the anchor.
    t.o.anchors[0] = 77;
    Mvec8Real sing;
    std::memset(&sing, 0, sizeof(sing));
    EXPECT_EQ(zul_plix_MILsm8St_setInitialMvecReal(&t.o, &sing, 1), r::kOk);
    EXPECT_EQ(std::memcmp(t.o.anchors, t.o.models, 8 * sizeof(double)), 0);
    EXPECT_EQ(zul_plix_MILsm8St_setInitialMvecReal(&t.o, &sing, 2), r::kInvalidArgument);
}

// The restraint multiplies the cost instead of being added to it. Without pairs the cost is zero,
// every term of the system vanishes, and the anchor alone can't hold it up: the factorisation
// fails with code 1.
TEST(MILsm8St, NoCorrespondencesFailTheFactorisation) {
    SolverSt t(2);
    EXPECT_EQ(zul_plix_MILsm8St_solve(&t.o), r::kOk);
    EXPECT_EQ(failureOf(&t.o), 1);
    EXPECT_EQ(t.model(1), kId);
}

TEST(MILsm8St, WideRestraintGivesThePlainFit) {
    const std::vector<Corr> pts = randomCorr(20, 99);
    SolverSt st(2);
    Solver8 plain(2);
    // The restraint terms scale with 1/width², here 1e-20, so they drop out and the minimum is
    // that of the plain solver.
    ASSERT_EQ(zul_plix_MILsm8St_setRestraint(&st.o, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1), r::kOk);
    for (const Corr& c : pts) {
        // Noisy pairs near model 1.
        double px, py;
        apply(kModel1, c.x1, c.y1, &px, &py);
        // The weight in [0.5, 1.5) gives a shift of up to 0.4 in x, and the otherwise unused x2
        // one of up to 0.3 in y. Both solvers get the same noisy points.
        px += (c.w - 1.0) * 0.8;
        py -= (c.x2 / 300.0 - 0.5) * 0.6;
        zul_plix_MILsm8St_addReal(&st.o, 0, px, py, 1, c.x1, c.y1, c.w);
        zul_plix_MILsm8_addReal(&plain.o, 0, px, py, 1, c.x1, c.y1, c.w);
    }
    EXPECT_EQ(zul_plix_MILsm8St_solve(&st.o), r::kOk);
    EXPECT_EQ(failureOf(&st.o), 0);
    EXPECT_EQ(zul_plix_MILsm8_solve(&plain.o), r::kOk);
    EXPECT_EQ(failureOf(&plain.o), 0);
    const H8 a = st.model(1), b = plain.model(1);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(a[i], b[i], 1e-8 * std::max(1.0, std::abs(b[i]))) << i;
}

TEST(MILsm8St, DefaultRestraintFitsExactPairsAndStopsAtOnceOnTheFit) {
    SolverSt t(2);
    addExact([&](int a, double xa, double ya, int b, double xb, double yb) {
        ASSERT_EQ(zul_plix_MILsm8St_addReal(&t.o, a, xa, ya, b, xb, yb, 1.0), r::kOk);
    }, 1, kModel1);
    EXPECT_EQ(zul_plix_MILsm8St_solve(&t.o), r::kOk);
    EXPECT_EQ(failureOf(&t.o), 0);
    // Exact pairs bring the cost to zero, and zero times any restraint factor is still the
    // minimum, so the anchor doesn't pull the answer away from kModel1.
    expectModelNear(t.model(1), kModel1, 1e-8);
    // Far from its anchor (the identity) but of zero cost: one step, no move.
    std::memcpy(t.o.models, kModel1.data(), sizeof(kModel1));
    EXPECT_EQ(zul_plix_MILsm8St_solve(&t.o), r::kOk);
    EXPECT_EQ(failureOf(&t.o), 0);
    expectModelNear(t.model(1), kModel1, 1e-9);
}

// The restrained terms of a pair of non-reference images against a brute
// force of the Newton system of C·exp(Q) divided by exp(Q).
TEST(MILsm8St, PairTermsAgainstBruteForce) {
    const std::vector<Corr> pts = randomCorr(9, 4242);
    SolverSt t(3);
    for (const Corr& c : pts) zul_plix_MILsm8St_addReal(&t.o, 1, c.x1, c.y1, 2, c.x2, c.y2, c.w);
    const H8 hp = {1.02, 0.01, 2.0, -0.02, 0.97, -1.0, 3e-5, -1e-5};
    const H8 hq = {0.99, -0.02, -3.0, 0.01, 1.01, 2.5, -2e-5, 4e-5};
    // The first model is off its anchor in several parameters and the second in all eight, so both
    // sets of restraint terms take part.
    const H8 ap = {1.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1e-5, 0.0}, aq = kId;
    const double sig[8] = {1, 0.5, 1e10, 1, 2, 1e10, 0.001, 0.002};
    double dp[8], ep[8], dq[8], eq[8];
    for (int k = 0; k < 8; ++k) {
        const double s2 = sig[k] * sig[k];
        // With Q = Σ(h - a)²/s², d is its first derivative and e adds 2/s² to d². For k = 0 of the
        // first model, 0.02 off with width 1, d = 0.04 and e = 2.0016.
        dp[k] = 2 * (hp[k] - ap[k]) / s2;
        ep[k] = 2 / s2 + dp[k] * dp[k];
        dq[k] = 2 * (hq[k] - aq[k]) / s2;
        eq[k] = 2 / s2 + dq[k] * dq[k];
    }
    std::vector<double> m(16 * 16, 0.0), g(16, 0.0);
    const double* block = t.o.blocks + 36;  // block (0, 1)
    EXPECT_EQ(zul_plix_MILsm8St_addPair(block, hp.data(), hq.data(), dp, ep, dq, eq, m.data(), 16, 0, 8, g.data()),
              r::kOk);
    Brute bf(pts, hp, hq);
    const double c = bf.cost;
    for (int k = 0; k < 8; ++k) {
        for (int l = 0; l < 8; ++l) {
            const double diagP = (k == l ? c * 2 / (sig[k] * sig[k]) : 0.0);
            // Second derivative of C·exp(Q) over exp(Q): the Gauss-Newton part of C, the two mixed
            // products of gradients, C·d·dᵀ, and C·2/s² on the diagonal.
            const double wantPP = bf.mpp[k][l] + bf.gp[k] * dp[l] + dp[k] * bf.gp[l] + c * dp[k] * dp[l] + diagP;
            const double wantQQ = bf.mqq[k][l] + bf.gq[k] * dq[l] + dq[k] * bf.gq[l] + c * dq[k] * dq[l] + diagP;
            // The cross block has no 2/s² term, since Q adds up single parameters and ties none of
            // the first model to the second.
            const double wantPQ = bf.mpq[k][l] + bf.gp[k] * dq[l] + dp[k] * bf.gq[l] + c * dp[k] * dq[l];
            const double tol = 1e-10 * (std::abs(wantPP) + std::abs(wantQQ) + std::abs(wantPQ) + 1);
            if (l >= k) {
                EXPECT_NEAR(m[k * 16 + l], wantPP, tol) << k << l;
            }
            if (l >= k) {
                EXPECT_NEAR(m[(8 + k) * 16 + 8 + l], wantQQ, tol) << k << l;
            }
            EXPECT_NEAR(m[k * 16 + 8 + l], wantPQ, tol) << k << l;
        }
        // Negative gradient of C·exp(Q) over exp(Q), so the pull toward the anchor grows with the
        // remaining cost c.
        const double wantP = -(bf.gp[k] + c * dp[k]), wantQ = -(bf.gq[k] + c * dq[k]);
        EXPECT_NEAR(g[k], wantP, 1e-10 * (std::abs(wantP) + 1)) << k;
        EXPECT_NEAR(g[8 + k], wantQ, 1e-10 * (std::abs(wantQ) + 1)) << k;
    }
}

TEST(MILsm8St, ThreeImagesRecoverBothModelsJointly) {
    SolverSt t(3);
    auto add = [&](int a, double xa, double ya, int b, double xb, double yb) {
        ASSERT_EQ(zul_plix_MILsm8St_addReal(&t.o, a, xa, ya, b, xb, yb, 1.0), r::kOk);
    };
    // Gives image 1's point first, the opposite order to the same test of the plain solver.
    addThreeImages(add, false);
    EXPECT_EQ(zul_plix_MILsm8St_solve(&t.o), r::kOk);
    EXPECT_EQ(failureOf(&t.o), 0);
    expectModelNear(t.model(1), kModel1, 1e-8);
    expectModelNear(t.model(2), kModel2, 1e-8);
}

TEST(MILsm8St, ChangeImageNumCopyAndClearBlock) {
    SolverSt t(2);
    ASSERT_EQ(zul_plix_MILsm8St_setRestraint(&t.o, 2, 2, 2, 2, 2, 2, 2, 2, 1), r::kOk);
    t.o.anchors[1] = 0.5;
    zul_plix_MILsm8St_add(&t.o, 0, 1, 2, 1, 3, 4, 1);
    ASSERT_EQ(zul_plix_MILsm8St_changeImageNum(&t.o, 3), r::kOk);
    // The resize carries over the widths and anchors of the images that stay; the added image 2
    // gets default widths and an identity anchor.
    EXPECT_EQ(t.o.widths[0], 2.0);
    EXPECT_EQ(t.o.widths[8 + 6], 0.001);
    EXPECT_EQ(t.o.anchors[1], 0.5);
    EXPECT_EQ(t.o.anchors[8 + 1], 0.0);
    EXPECT_EQ(t.o.blocks[0], 1.0);
    SolverSt dst(2);
    EXPECT_EQ(zul_plix_MILsm8St_copy(&dst.o, &t.o), r::kOk);
    EXPECT_EQ(dst.o.imageNum, 3);
    // Unlike a resize, copy replaces everything in the destination, including its widths and
    // anchors.
    EXPECT_EQ(dst.o.widths[0], 2.0);
    EXPECT_EQ(dst.o.anchors[1], 0.5);
    // Image 1 against the reference, named with the image first; block 0 is its diagonal block.
    EXPECT_EQ(zul_plix_MILsm8St_clearBlock(&dst.o, 1, 0), r::kOk);
    EXPECT_EQ(dst.o.blocks[0], 0.0);
}

TEST(MILsm8St, ArenaExhaustionAtEachAllocation) {
    // This solver's init makes at least four allocations, against two in the plain one, as it
    // stores widths and anchors too.
    for (uint32_t k = 1; k <= 4; ++k) {
        TestArena arena(1 << 16);
        MILsm8St o;
        zul_plix_construct_MILsm8St(&o, arena.heap());
        arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm8St_init(&o, 3), r::kOutOfMemory) << k;
        EXPECT_EQ(zul_plix_MILsm8St_clear(&o), r::kInvalidState);
        EXPECT_TRUE(arena.allReturned()) << k;
    }
    for (uint32_t k = 1; k <= 6; ++k) {
        SolverSt t(2);
        addExact([&](int a, double xa, double ya, int b, double xb, double yb) {
            zul_plix_MILsm8St_addReal(&t.o, a, xa, ya, b, xb, yb, 1.0);
        }, 1, kModel1);
        const uint32_t used = t.arena.bytesInUse();
        t.arena.failAt(k);
        // The restrained solve needs at least six allocations for two images. A failure at any of
        // them must give back its work memory and leave the model at the identity.
        EXPECT_EQ(zul_plix_MILsm8St_solve(&t.o), r::kOutOfMemory) << k;
        EXPECT_EQ(failureOf(&t.o), 5);
        EXPECT_EQ(t.model(1), kId);
        EXPECT_EQ(t.arena.bytesInUse(), used);
    }
    for (uint32_t k = 1; k <= 4; ++k) {
        SolverSt t(2);
        t.arena.failAt(k);
        EXPECT_EQ(zul_plix_MILsm8St_changeImageNum(&t.o, 3), r::kOutOfMemory);
        // The old object must survive the failed resize well enough to be destructed with nothing
        // left in the arena.
        EXPECT_EQ(t.o.imageNum, 2);
        zul_plix_destruct_MILsm8St(&t.o);
        EXPECT_TRUE(t.arena.allReturned());
    }
}

}  // namespace
