/*
 * Checks 2x3 affine models held as six int32_t values with 15 fraction bits, row by row: m[0..2]
 * give x' and m[3..5] give y'. The tests build models by hand, call the C-style functions and
 * compare elements exactly, because rounding, truncation and 32-bit wrap-around belong to the
 * expected results. The four product functions run through one table, so they share the tests for
 * exact cases, precision and aliasing. Failure tests fill the output beforehand to show that a
 * refused call leaves it alone.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "core/result.h"
#include "motion/mvec6f32.h"
#include "support/test_arena.h"

namespace {

using zul_plix::Mvec6F32;
namespace r = zul_plix_result;

// 1.0 with 15 fraction bits (2^15); in a translation element the same number is one pixel.
constexpr int32_t kOne = 32768;
const Mvec6F32 kIdentity{{kOne, 0, 0, 0, kOne, 0}};

// Copies the elements into an array so that one EXPECT_EQ compares all six and a failure prints
// them.
std::array<int32_t, 6> vals(const Mvec6F32& m) { return {m.m[0], m.m[1], m.m[2], m.m[3], m.m[4], m.m[5]}; }

// Shared signature of the products: output first, then A and B, where B is applied to a point
// before A.
typedef int32_t (*Product)(Mvec6F32*, const Mvec6F32*, const Mvec6F32*);
struct NamedProduct {
    const char* name;
    Product fn;
};
// The order matters: the precision test pairs its expectations with these rows by index, and the
// null test stops before the last row because multDouble has no null checks.
const NamedProduct kProducts[] = {
    {"mult", zul_plix_Mvec6F32_mult},
    {"mult2", zul_plix_Mvec6F32_mult2},
    {"mult3", zul_plix_Mvec6F32_mult3},
    {"multDouble", zul_plix_Mvec6F32_multDouble},
};

TEST(Mvec6F32Test, SetIdentitySetZeroCopy) {
    // Six values that the identity lacks, so an element left unwritten by setIdentity shows up.
    Mvec6F32 m{{1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(zul_plix_Mvec6F32_setIdentity(&m), 0);
    EXPECT_EQ(vals(m), vals(kIdentity));
    EXPECT_EQ(zul_plix_Mvec6F32_setZero(&m), 0);
    EXPECT_EQ(vals(m), (std::array<int32_t, 6>{0, 0, 0, 0, 0, 0}));
    // Distinct values with mixed signs, so a swapped or skipped element is noticed.
    Mvec6F32 src{{7, -8, 9, -10, 11, -12}};
    EXPECT_EQ(zul_plix_Mvec6F32_copy(&m, &src), 0);
    EXPECT_EQ(vals(m), vals(src));
}

TEST(Mvec6F32Test, TransRoundsHalfUp) {
    struct Case {
        int32_t m2;
        int32_t x, y;
        int32_t ex, ey;
    };
    // The result is floor((m0·x + m1·y + m2 + 16384) / 32768), so a half goes up for either sign.
    // With m2 = 16384 and x = -3 the sum is -98304 + 16384 + 16384 = -65536, giving -2. With m2 =
    // -16385 and x = 4 it is 131071, one short of 4 x 32768, hence 3.
    const Case cases[] = {
        {0, 5, -7, 5, -7},          {0, -40000, 123, -40000, 123},
        {16384, 0, 0, 1, 0},        {16384, -3, 2, -2, 2},
        {-16384, 0, 0, 0, 0},       {-16384, -5, 1, -5, 1},
        {-16385, 4, 0, 3, 0},       {16383, 4, 0, 4, 0},
    };
    for (const Case& c : cases) {
        Mvec6F32 m{{kOne, 0, c.m2, 0, kOne, 0}};
        // 99 is no expected value, so a skipped write to either output is caught.
        int32_t ox = 99, oy = 99;
        EXPECT_EQ(zul_plix_Mvec6F32_trans(&m, &ox, &oy, c.x, c.y), 0);
        EXPECT_EQ(ox, c.ex) << c.m2 << " " << c.x;
        EXPECT_EQ(oy, c.ey) << c.m2 << " " << c.y;
    }
    // A general model: x' = 0.5x + 0.25y + 1, y' = -x + 2y - 0.5.
    Mvec6F32 m{{16384, 8192, kOne, -kOne, 2 * kOne, -16384}};
    int32_t ox, oy;
    zul_plix_Mvec6F32_trans(&m, &ox, &oy, 3, 1);  // 2.75 -> 3, -1.5 -> -1
    EXPECT_EQ(ox, 3);
    EXPECT_EQ(oy, -1);
    // Products wrap at 32 bits: 32768.0 x 2 is 2^31, read as -2^31.
    Mvec6F32 big{{0x40000000, 0, 0, 0, kOne, 0}};
    zul_plix_Mvec6F32_trans(&big, &ox, &oy, 2, 0);
    // The rounding half added to -2^31 does not reach the kept bits, so the shift by 15 gives
    // -65536.
    EXPECT_EQ(ox, -65536);
}

TEST(Mvec6F32Test, ShiftAddsWholePixels) {
    Mvec6F32 m = kIdentity;
    // Pixels are scaled by 32768 before they are added: 2 becomes 65536 and -3 becomes -98304.
    EXPECT_EQ(zul_plix_Mvec6F32_shift(&m, 2, -3), 0);
    EXPECT_EQ(vals(m), (std::array<int32_t, 6>{kOne, 0, 65536, 0, kOne, -98304}));
    Mvec6F32 w{{0, 0, INT32_MAX, 0, 0, 0}};
    zul_plix_Mvec6F32_shift(&w, 1, 0);  // wraps
    // INT32_MAX + 1 is INT32_MIN after the wrap; the other 32767 of the added pixel follow from
    // there.
    EXPECT_EQ(w.m[2], INT32_MIN + 32767);
}

TEST(Mvec6F32Test, ChangeOrigin) {
    Mvec6F32 m{{16384, 8192, 12345, -kOne, 2 * kOne, -16384}};
    Mvec6F32 same = m;
    // A zero origin leaves t as it is, and the uneven 12345 would reveal any rounding to whole
    // pixels.
    zul_plix_Mvec6F32_changeOrigin(&same, 0, 0);
    EXPECT_EQ(vals(same), vals(m));
    Mvec6F32 id = kIdentity;
    // For the identity M·o - o is zero whatever the origin.
    EXPECT_EQ(zul_plix_Mvec6F32_changeOrigin(&id, 37, -1000), 0);
    EXPECT_EQ(vals(id), vals(kIdentity));
    // Doubling about (10, 20): t <- t + M·o - o = (10, 20) pixels.
    Mvec6F32 s{{2 * kOne, 0, 0, 0, 2 * kOne, 0}};
    zul_plix_Mvec6F32_changeOrigin(&s, 10, 20);
    EXPECT_EQ(vals(s), (std::array<int32_t, 6>{2 * kOne, 0, 10 * kOne, 0, 2 * kOne, 20 * kOne}));
}

TEST(Mvec6F32Test, Scale) {
    // Equal factors keep the linear part and scale translations, truncating.
    Mvec6F32 m{{30000, 16384, kOne, -8192, 40000, 100}};
    EXPECT_EQ(zul_plix_Mvec6F32_scale(&m, 2 * kOne, 2 * kOne), 0);
    // The translation 32768 doubles to 65536, but 100 ends as 0 and not as 200 because its low
    // bits are lost.
    EXPECT_EQ(vals(m), (std::array<int32_t, 6>{30000, 16384, 2 * kOne, -8192, 40000, 0}));
    // sx = 2 sy: the off-diagonal elements by sx/sy and sy/sx.
    Mvec6F32 n{{kOne, 16384, 0, 16384, kOne, 0}};
    zul_plix_Mvec6F32_scale(&n, 2 * kOne, kOne);
    // 16384 x 2 = 32768 in m[1] and 16384 / 2 = 8192 in m[3]; the diagonal does not depend on the
    // ratio.
    EXPECT_EQ(vals(n), (std::array<int32_t, 6>{kOne, kOne, 0, 8192, kOne, 0}));
    // A zero factor is refused and changes nothing.
    Mvec6F32 z{{1, 2, 3, 4, 5, 6}};
    // Each factor is a divisor in one of the ratios sx/sy and sy/sx, so neither may be zero.
    EXPECT_EQ(zul_plix_Mvec6F32_scale(&z, 0, kOne), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec6F32_scale(&z, kOne, 0), r::kInvalidArgument);
    EXPECT_EQ(vals(z), (std::array<int32_t, 6>{1, 2, 3, 4, 5, 6}));
}

TEST(Mvec6F32Test, ProductsOfIdentitiesAndExactCase) {
    // x' = x + 0.5y + 2, y' = y + 1, then a translation by (1, -1).
    const Mvec6F32 a{{kOne, 0, kOne, 0, kOne, -kOne}};
    const Mvec6F32 b{{kOne, 16384, 2 * kOne, 0, kOne, kOne}};
    for (const NamedProduct& p : kProducts) {
        Mvec6F32 out{};
        EXPECT_EQ(p.fn(&out, &kIdentity, &kIdentity), 0) << p.name;
        EXPECT_EQ(vals(out), vals(kIdentity)) << p.name;
        EXPECT_EQ(p.fn(&out, &a, &b), 0) << p.name;
        // A after B: x' = (x + 0.5y + 2) + 1 and y' = (y + 1) - 1. The elements are multiples of
        // 16384, so no variant loses bits and all four must agree.
        EXPECT_EQ(vals(out), (std::array<int32_t, 6>{kOne, 16384, 3 * kOne, 0, kOne, 0})) << p.name;
    }
}

TEST(Mvec6F32Test, ProductsDropPrecisionInTheirOwnPlaces) {
    // B's translation of 1023/32768 px, A = identity; negative elements show
    // the shift (floor) against the Double form's truncation toward zero.
    const Mvec6F32 b{{-1, -3, 1023, 0, kOne, -1023}};
    const Mvec6F32 a{{16384, 0, 0, 0, kOne, 0}};
    struct Expect {
        const char* name;
        std::array<int32_t, 6> ab;  // a·b
        std::array<int32_t, 6> ib;  // identity·b
    };
    // The identity·b column shows which low bits each function drops. mult keeps multiples of 32:
    // 1023 becomes 31 x 32 = 992 and -1 becomes -32. mult2 keeps the linear part but cuts
    // translations to multiples of 1024, so 1023 gives 0 and -1023 gives -1024. mult3 has mult2's
    // linear part and mult's translation. multDouble cuts only the final value.
    const Expect expects[] = {
        {"mult", {-16, -16, 496, 0, kOne, -1024}, {-32, -32, 992, 0, kOne, -1024}},
        {"mult2", {-1, -2, 0, 0, kOne, -1024}, {-1, -3, 0, 0, kOne, -1024}},
        {"mult3", {-1, -2, 496, 0, kOne, -1024}, {-1, -3, 992, 0, kOne, -1024}},
        {"multDouble", {0, -1, 511, 0, kOne, -1023}, {-1, -3, 1023, 0, kOne, -1023}},
    };
    // The two tables are paired by index; the names only label a failure.
    for (size_t i = 0; i < 4; ++i) {
        Mvec6F32 out{};
        kProducts[i].fn(&out, &a, &b);
        // Halving by A adds a last rounding: -3 x 0.5 = -1.5 becomes -2 in mult2 and mult3 but -1
        // in multDouble, where 1023 x 0.5 = 511.5 gives 511.
        EXPECT_EQ(vals(out), expects[i].ab) << expects[i].name;
        kProducts[i].fn(&out, &kIdentity, &b);
        EXPECT_EQ(vals(out), expects[i].ib) << expects[i].name;
    }
}

TEST(Mvec6F32Test, ProductsAllowOutputEqualToAnInput) {
    // No element is zero, so reading one that was already overwritten would disturb the result.
    const Mvec6F32 a{{30000, 2000, 70000, -1500, 33000, -45000}};
    const Mvec6F32 b{{34000, -1000, -20000, 900, 31000, 80000}};
    for (const NamedProduct& p : kProducts) {
        Mvec6F32 separate{};
        p.fn(&separate, &a, &b);
        // The output may be the same object as A or B, so a product must finish with an input
        // element before overwriting it. The result has to equal the one written to a separate
        // object.
        Mvec6F32 outA = a;
        p.fn(&outA, &outA, &b);
        Mvec6F32 outB = b;
        p.fn(&outB, &a, &outB);
        EXPECT_EQ(vals(outA), vals(separate)) << p.name;
        EXPECT_EQ(vals(outB), vals(separate)) << p.name;
    }
}

TEST(Mvec6F32Test, NullPointers) {
    Mvec6F32 m = kIdentity;
    for (size_t i = 0; i < 3; ++i) {  // multDouble checks nothing
        EXPECT_EQ(kProducts[i].fn(nullptr, &m, &m), r::kInvalidArgument);
        EXPECT_EQ(kProducts[i].fn(&m, nullptr, &m), r::kInvalidArgument);
        EXPECT_EQ(kProducts[i].fn(&m, &m, nullptr), r::kInvalidArgument);
    }
    EXPECT_EQ(zul_plix_Mvec6F32_inv(nullptr, &m), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec6F32_inv(&m, nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec6F32_inv2(nullptr, &m), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec6F32_inv2(&m, nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec6F32_div(nullptr, &m, &m), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec6F32_div(&m, nullptr, &m), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Mvec6F32_div(&m, &m, nullptr), r::kInvalidArgument);
    // m was the output of several refused calls above and must still be the identity.
    EXPECT_EQ(vals(m), vals(kIdentity));
}

TEST(Mvec6F32Test, InverseOfTranslations) {
    struct Case {
        int32_t m2;
        int32_t inv;  // integer inverse: whole pixels
    };
    // inv rounds the translation to whole pixels, halves up, and then negates it. 49151 + 16384 =
    // 65535 still holds one pixel and 49152 makes it two; -16384 rounds to 0, while -16385 rounds
    // to -1 and so gives +1 pixel.
    const Case cases[] = {{16383, 0}, {16384, -kOne}, {kOne, -kOne}, {49151, -kOne}, {49152, -2 * kOne},
                          {-16384, 0}, {-16385, kOne}};
    for (const Case& c : cases) {
        const Mvec6F32 t{{kOne, 0, c.m2, 0, kOne, 0}};
        Mvec6F32 out{};
        EXPECT_EQ(zul_plix_Mvec6F32_inv(&out, &t), 0);
        EXPECT_EQ(vals(out), (std::array<int32_t, 6>{kOne, 0, c.inv, 0, kOne, 0})) << c.m2;
        EXPECT_EQ(zul_plix_Mvec6F32_inv2(&out, &t), 0);
        // inv2 keeps the fraction, so the translation is simply negated.
        EXPECT_EQ(vals(out), (std::array<int32_t, 6>{kOne, 0, -c.m2, 0, kOne, 0})) << c.m2;
    }
}

TEST(Mvec6F32Test, InverseOfScaleAndDivision) {
    // x' = 2x + 2, y' = 2y: inverse x = 0.5x' - 1, y = 0.5y'.
    const Mvec6F32 m{{2 * kOne, 0, 2 * kOne, 0, 2 * kOne, 0}};
    const std::array<int32_t, 6> expect{16384, 0, -kOne, 0, 16384, 0};
    Mvec6F32 out{};
    EXPECT_EQ(zul_plix_Mvec6F32_inv(&out, &m), 0);
    EXPECT_EQ(vals(out), expect);
    EXPECT_EQ(zul_plix_Mvec6F32_inv2(&out, &m), 0);
    EXPECT_EQ(vals(out), expect);
    // In place.
    Mvec6F32 in = m;
    zul_plix_Mvec6F32_inv(&in, &in);
    EXPECT_EQ(vals(in), expect);
    in = m;
    zul_plix_Mvec6F32_inv2(&in, &in);
    EXPECT_EQ(vals(in), expect);
    // A three-fold scale: the integer form's reciprocal has 9 fraction bits
    // (1/3 as 170/512), the Double form truncates 10922.67.
    const Mvec6F32 t{{3 * kOne, 0, 0, 0, kOne, 0}};
    zul_plix_Mvec6F32_inv(&out, &t);
    EXPECT_EQ(out.m[0], 10880);
    zul_plix_Mvec6F32_inv2(&out, &t);
    EXPECT_EQ(out.m[0], 10922);
    // A·A^-1.
    EXPECT_EQ(zul_plix_Mvec6F32_div(&out, &m, &m), 0);
    EXPECT_EQ(vals(out), vals(kIdentity));
    in = m;
    // The output and both operands are one object, so the inverse must not replace the first
    // operand before the product has read it.
    EXPECT_EQ(zul_plix_Mvec6F32_div(&in, &in, &in), 0);
    EXPECT_EQ(vals(in), vals(kIdentity));
}

TEST(Mvec6F32Test, Inverse2CarriesTheSoftwareDoubleRounding) {
    // diag(2, 5): the reciprocal of det = 10 comes out of the software
    // division with a 32-bit quotient, 0xCCCCCCCC / 2^35, just below 0.1, so
    // 5 x 1/10 stays below 0.5 and truncates to 16383 (binary64 hardware
    // arithmetic gives exactly 0.5, that is 16384). 2 x 1/10 gives 6553.
    const Mvec6F32 m{{2 * kOne, 0, 0, 0, 5 * kOne, 0}};
    Mvec6F32 out{};
    EXPECT_EQ(zul_plix_Mvec6F32_inv2(&out, &m), 0);
    // 6553.6 truncates to 6553 with either reciprocal, so the first element is the one that tells
    // the two divisions apart.
    EXPECT_EQ(vals(out), (std::array<int32_t, 6>{16383, 0, 0, 0, 6553, 0}));
    // The translation goes through the same reciprocal: -(3 px x 5/10) is
    // just above -1.5 and truncates to -49151; -(5 px x 2/10) to -32767.
    const Mvec6F32 t{{2 * kOne, 0, 3 * kOne, 0, 5 * kOne, 5 * kOne}};
    EXPECT_EQ(zul_plix_Mvec6F32_inv2(&out, &t), 0);
    EXPECT_EQ(vals(out), (std::array<int32_t, 6>{16383, 0, -49151, 0, 6553, -32767}));
}

TEST(Mvec6F32Test, SingularInverseLeavesOutput) {
    // The first has an all-zero linear part; the second has nonzero elements whose determinant,
    // 0.5 x 0.5 - 0.5 x 0.5, is zero. The translations play no part in it.
    const Mvec6F32 singular[] = {
        {{0, 0, 5, 0, 0, 7}},
        {{16384, 16384, 0, 16384, 16384, 0}},
    };
    for (const Mvec6F32& s : singular) {
        const Mvec6F32 before{{11, 12, 13, 14, 15, 16}};
        Mvec6F32 out = before;
        EXPECT_EQ(zul_plix_Mvec6F32_inv(&out, &s), r::kFailure);
        EXPECT_EQ(vals(out), vals(before));
        EXPECT_EQ(zul_plix_Mvec6F32_inv2(&out, &s), r::kFailure);
        EXPECT_EQ(vals(out), vals(before));
        // div inverts its second operand, so a singular model there stops it even with an identity
        // as the first.
        EXPECT_EQ(zul_plix_Mvec6F32_div(&out, &kIdentity, &s), r::kFailure);
        EXPECT_EQ(vals(out), vals(before));
    }
}

TEST(Mvec6F32Test, CreateAndDestroyUseTheArena) {
    TestArena arena(4096);
    Mvec6F32* m = zul_plix_create_Mvec6F32(arena.heap());
    ASSERT_NE(m, nullptr);
    // A 16-byte boundary is stricter than int32_t elements need by themselves.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 16, 0u);
    zul_plix_Mvec6F32_setIdentity(m);
    // Success is 1 here, whereas the model functions return 0.
    EXPECT_EQ(zul_plix_destroy_Mvec6F32(arena.heap(), m), 1);
    EXPECT_TRUE(arena.allReturned());
    // Destroying null also reports 1 and must leave the arena balanced.
    EXPECT_EQ(zul_plix_destroy_Mvec6F32(arena.heap(), nullptr), 1);
    EXPECT_TRUE(arena.allReturned());
    // When the allocation fails, create has to hand back null and not a model.
    arena.failAt(1);
    EXPECT_EQ(zul_plix_create_Mvec6F32(arena.heap()), nullptr);
}

}  // namespace
