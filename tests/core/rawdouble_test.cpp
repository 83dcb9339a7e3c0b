// Maths functions on binary64 values: exact bit patterns where the methods
// give exact results (powers of two, integral logarithms, special values,
// rounding), and accuracy against known values elsewhere. Both instances run
// the same checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/rawdouble.h"

namespace {

// Table of entry points that lets one set of test bodies run against either instance. It is filled
// by position, and most fields share the type double (*)(double), so two swapped entries would
// still compile and the tests would check the wrong function. Keep the order in step with
// QUENDRA_RAW_API.
struct RawApi {
    const char* name;
    // The constants are held by address and read inside the tests, so their values do not depend
    // on the order in which translation units are initialised.
    const double* negativeInfinity;
    const double* positiveInfinity;
    const double* nan;
    double (*ceil)(double);
    double (*floor)(double);
    double (*round)(double);
    double (*exp2)(double);
    double (*log2)(double);
    double (*pow)(double, double);
    double (*exp)(double);
    double (*log)(double);
    double (*sqrt)(double);
    double (*cbrt)(double);
    double (*hypot)(double, double);
    double (*ulp)(double);
    double (*cos)(double);
    double (*sin)(double);
    double (*tan)(double);
    double (*atan)(double);
    double (*atan2)(double, double);
    double (*asin)(double);
    double (*acos)(double);
    double (*sinh)(double);
    double (*cosh)(double);
    double (*tanh)(double);
};

// P is pasted in front of each symbol, and #P stores the same prefix as text in name. The pow slot
// takes the function whose name ends in incomplete_pow. A new field needs its entry at the same
// position here.
#define QUENDRA_RAW_API(P)                                                                                        \
    RawApi {                                                                                                      \
#P, &P##RawDouble_const_NEGATIVE_INFINITY, &P##RawDouble_const_POSITIVE_INFINITY, &P##RawDouble_const_NAN, \
            P##RawDouble_ceil, P##RawDouble_floor, P##RawDouble_round, P##RawDouble_exp2, P##RawDouble_log2,      \
            P##RawDouble_incomplete_pow, P##RawDouble_exp, P##RawDouble_log, P##RawDouble_sqrt,                   \
            P##RawDouble_cbrt, P##RawDouble_hypot, P##RawDouble_ulp, P##RawDouble_cos, P##RawDouble_sin,          \
            P##RawDouble_tan, P##RawDouble_atan, P##RawDouble_atan2, P##RawDouble_asin, P##RawDouble_acos,        \
            P##RawDouble_sinh, P##RawDouble_cosh, P##RawDouble_tanh                                               \
    }

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RawApi.
// Without it a parameter would be printed as raw bytes, here pointer values.
void PrintTo(const RawApi& api, std::ostream* os) { *os << api.name; }

const RawApi kMerger = QUENDRA_RAW_API(zul_plix_);
const RawApi kChecker = QUENDRA_RAW_API(zul_plix_ck_quendra_);

// Copying the bytes avoids the undefined behaviour of reading a double through an integer pointer.
// Tests compare bits where == is too weak: -0.0 == 0.0 holds although the patterns are
// 0x8000000000000000 and 0, and a NaN never equals itself.
uint64_t bitsOf(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}
// Builds values that decimal literals cannot express, such as NaNs with a chosen payload.
double fromBits(uint64_t u) {
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}
// Relies on NaN being the one value unequal to itself, so it needs a build that keeps IEEE
// comparisons; options that assume there are no NaNs may fold it to false.
bool isNaN(double v) { return v != v; }

// Distance in units in the last place between two finite values of one sign.
uint64_t ulpDistance(double a, double b) {
    // For one sign, neighbouring doubles have consecutive bit patterns, even across a power of
    // two, so the integer difference counts the steps between them. A result of the wrong sign, or
    // a NaN, lands a huge distance from the expected value and so fails the small limits used
    // below.
    uint64_t x = bitsOf(a);
    uint64_t y = bitsOf(b);
    return x > y ? x - y : y - x;
}

// These three differ only in exponent, so halving kPi gives the other two exactly. That is what
// allows EXPECT_EQ on angles further down.
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;

// Adds no state; it only carries the RawApi parameter to the TEST_P bodies.
class RawDoubleTest : public testing::TestWithParam<RawApi> {};

TEST_P(RawDoubleTest, ExportedConstants) {
    const RawApi& api = GetParam();
    EXPECT_EQ(bitsOf(*api.negativeInfinity), 0xFFF0000000000000ull);
    EXPECT_EQ(bitsOf(*api.positiveInfinity), 0x7FF0000000000000ull);
    // The pattern is that of a positive quiet NaN with no further payload. Only a bit comparison
    // can check it.
    EXPECT_EQ(bitsOf(*api.nan), 0x7FF8000000000000ull);
}

TEST_P(RawDoubleTest, CeilFloorRoundBits) {
    const RawApi& api = GetParam();
    // Expected results are bit patterns so that the sign of zero counts: ceil(-0.5) must be -0.
    // Halves round away from zero, 2.5 to 3 and -2.5 to -3. The pair near 4503599627370496, which
    // is 2^52, holds the largest magnitudes that still have a fraction; from there on doubles are
    // whole numbers and must come back unchanged.
    struct {
        double x;
        uint64_t ceil, floor, round;
    } const cases[] = {
        {-0.5, 0x8000000000000000ull, bitsOf(-1.0), bitsOf(-1.0)},
        {0.5, bitsOf(1.0), 0, bitsOf(1.0)},
        {0.0, 0, 0, 0},
        {-0.0, 0x8000000000000000ull, 0x8000000000000000ull, 0},  // -0 + 0.5 is 0.5
        {1.5, bitsOf(2.0), bitsOf(1.0), bitsOf(2.0)},
        {-1.5, bitsOf(-1.0), bitsOf(-2.0), bitsOf(-2.0)},
        {2.5, bitsOf(3.0), bitsOf(2.0), bitsOf(3.0)},
        {-2.5, bitsOf(-2.0), bitsOf(-3.0), bitsOf(-3.0)},
        {3.0, bitsOf(3.0), bitsOf(3.0), bitsOf(3.0)},
        {0.49999999999999994, bitsOf(1.0), 0, bitsOf(1.0)},  // x + 0.5 rounds to 1
        {4503599627370495.5, bitsOf(4503599627370496.0), bitsOf(4503599627370495.0), bitsOf(4503599627370496.0)},
        {-4503599627370495.5, bitsOf(-4503599627370495.0), bitsOf(-4503599627370496.0),
         bitsOf(-4503599627370496.0)},
        {1e300, bitsOf(1e300), bitsOf(1e300), bitsOf(1e300)},
        {fromBits(1), bitsOf(1.0), 0, 0},                               // smallest subnormal
        {fromBits(0x8000000000000001ull), 0x8000000000000000ull, bitsOf(-1.0), 0x8000000000000000ull},
        {fromBits(0x7FF0000000000000ull), 0x7FF0000000000000ull, 0x7FF0000000000000ull, 0x7FF0000000000000ull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bitsOf(api.ceil(c.x)), c.ceil) << c.x;
        EXPECT_EQ(bitsOf(api.floor(c.x)), c.floor) << c.x;
        EXPECT_EQ(bitsOf(api.round(c.x)), c.round) << c.x;
    }
    // The payload 0x123 must survive, so returning a standard NaN in place of the argument would
    // fail.
    EXPECT_EQ(bitsOf(api.ceil(fromBits(0x7FF8000000000123ull))), 0x7FF8000000000123ull);
}

TEST_P(RawDoubleTest, Exp2ExactPowersAndLimits) {
    const RawApi& api = GetParam();
    // A normal power 2^n has the bits (n + 1023) << 52, so 1023 gives 0x7FE0000000000000. Below
    // -1022 it is the single bit n + 1074: -1030 sets bit 44. The rows -1042 and -1043 set bits 32
    // and 31, on either side of the boundary between the two 32-bit halves. At the bottom, -1074.5
    // is about 0.71 of the smallest subnormal and rounds up to it, while -1075 is exactly half and
    // goes to the even neighbour, 0.
    struct {
        double x;
        uint64_t expected;
    } const cases[] = {
        {3.0, bitsOf(8.0)},
        {0.0, bitsOf(1.0)},
        {-0.0, bitsOf(1.0)},
        {-1.0, bitsOf(0.5)},
        {1023.0, 0x7FE0000000000000ull},
        {-1022.0, 0x0010000000000000ull},
        {-1023.0, 0x0008000000000000ull},   // subnormal powers are exact
        {-1030.0, 0x0000100000000000ull},
        {-1042.0, 0x0000000100000000ull},
        {-1043.0, 0x0000000080000000ull},
        {-1060.0, 0x0000000000004000ull},
        {-1073.0, 0x0000000000000002ull},
        {-1074.0, 0x0000000000000001ull},
        {-1074.5, 0x0000000000000001ull},
        {-1075.0, 0},
        {-2000.0, 0},
        {1024.0, 0x7FF0000000000000ull},
        {fromBits(0x7FF0000000000000ull), 0x7FF0000000000000ull},
        {fromBits(0xFFF0000000000000ull), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(bitsOf(api.exp2(c.x)), c.expected) << c.x;
    // Only NaN-ness is required here, for both signs; sign and payload of the result are left
    // open.
    EXPECT_TRUE(isNaN(api.exp2(fromBits(0x7FF8000000000000ull))));
    EXPECT_TRUE(isNaN(api.exp2(fromBits(0xFFF8000000000000ull))));
}

TEST_P(RawDoubleTest, Exp2WithinThreeUlps) {
    const RawApi& api = GetParam();
    // The row for 1023.5 lies below the largest finite double, about 1.8e308, so an intermediate
    // step that overflows would show up as infinity.
    struct {
        double x, value;
    } const known[] = {
        {0.5, 1.4142135623730951},  {-0.5, 0.7071067811865476},       {0.3333333333333333, 1.2599210498948732},
        {0.1, 1.0717734625362931},  {0.999, 1.998614185980905},       {-7.25, 0.0065695032441696445},
        {10.75, 1722.1558584396073}, {1023.5, 1.2711610061536464e+308},
    };
    for (const auto& k : known) EXPECT_LE(ulpDistance(api.exp2(k.x), k.value), 3u) << k.x;
    // A subnormal result: within a unit of its spacing.
    EXPECT_NEAR(api.exp2(-1030.5), 6.145956304654e-311, 5e-324);
}

TEST_P(RawDoubleTest, Log2SpecialValuesAndExactLogs) {
    const RawApi& api = GetParam();
    // The sign decides how a special value is treated. A positive NaN comes back bit for bit, even
    // a signalling one. For negative infinity and negative NaNs the quiet bit is added:
    // 0xFFF0000000000001 | 0x0008000000000000 is 0xFFF8000000000001. Both zeros give negative
    // infinity, so -0.0 must not be taken for a negative number.
    struct {
        double x;
        uint64_t expected;
    } const cases[] = {
        {8.0, bitsOf(3.0)},
        {1.0, 0},
        {0.5, bitsOf(-1.0)},
        {0x1p-1022, bitsOf(-1022.0)},
        {fromBits(0x0008000000000000ull), bitsOf(-1023.0)},  // subnormals are normalised first
        {fromBits(1), bitsOf(-1074.0)},
        {0.0, 0xFFF0000000000000ull},
        {-0.0, 0xFFF0000000000000ull},
        {-1.0, 0xFFF8000000000000ull},
        {fromBits(0x8000000000000001ull), 0xFFF8000000000000ull},
        {fromBits(0x7FF0000000000000ull), 0x7FF0000000000000ull},
        {fromBits(0x7FF0000000000001ull), 0x7FF0000000000001ull},  // returned unchanged
        {fromBits(0xFFF0000000000000ull), 0xFFF8000000000000ull},  // quiet bit set
        {fromBits(0xFFF0000000000001ull), 0xFFF8000000000001ull},
    };
    for (const auto& c : cases) EXPECT_EQ(bitsOf(api.log2(c.x)), c.expected) << c.x;
    // The literal 1.4142135623730951 is slightly above the true root of 2, hence
    // 0.5000000000000001 and not 0.5. The row 1e-310 is subnormal without being a power of two, so
    // it tests normalisation together with the fractional part.
    struct {
        double x, value;
    } const known[] = {
        {3.0, 1.584962500721156},  {10.0, 3.321928094887362}, {0.1, -3.321928094887362},
        {1.5, 0.5849625007211562}, {1.4142135623730951, 0.5000000000000001},
        {1e-310, -1029.7977094150824}, {1e300, 996.5784284662087},
    };
    for (const auto& k : known) EXPECT_LE(ulpDistance(api.log2(k.x), k.value), 4u) << k.x;
}

TEST_P(RawDoubleTest, FunctionsBuiltOnExp2AndLog2) {
    const RawApi& api = GetParam();
    // Exact where the logarithm is an integer.
    EXPECT_EQ(api.pow(2.0, 10.0), 1024.0);
    // With x^y as exp2(y * log2(x)), log2(4) is 2, times 0.5 is 1, and exp2(1) is 2, with no
    // rounding on the way.
    EXPECT_EQ(api.pow(4.0, 0.5), 2.0);
    EXPECT_EQ(api.pow(1.0, -123.25), 1.0);
    // The same path covers zero: log2(0) is negative infinity, times 2 it stays so and exp2 gives
    // 0; times -2 it becomes positive infinity.
    EXPECT_EQ(bitsOf(api.pow(0.0, 2.0)), 0u);
    EXPECT_EQ(bitsOf(api.pow(0.0, -2.0)), 0x7FF0000000000000ull);
    // A negative base gives NaN even for a whole exponent, unlike std::pow, which returns 4 here.
    EXPECT_TRUE(isNaN(api.pow(-2.0, 2.0)));
    EXPECT_EQ(api.cbrt(8.0), 2.0);
    // A negative argument has no real logarithm, so the sign has to be handled apart from the
    // magnitude; the cube root is still exact.
    EXPECT_EQ(api.cbrt(-8.0), -2.0);
    EXPECT_EQ(bitsOf(api.cbrt(0.0)), 0u);
    EXPECT_EQ(bitsOf(api.sqrt(0.0)), 0u);
    EXPECT_EQ(api.sqrt(16.0), 4.0);
    EXPECT_TRUE(isNaN(api.sqrt(-1.0)));
    EXPECT_EQ(api.exp(0.0), 1.0);
    EXPECT_EQ(bitsOf(api.log(1.0)), 0u);
    // Approximations elsewhere (sqrt (4) is 2 only to within a few units).
    EXPECT_LE(ulpDistance(api.sqrt(4.0), 2.0), 4u);
    EXPECT_LE(ulpDistance(api.sqrt(2.0), 1.4142135623730951), 4u);
    // An absolute error in y * log2(x) becomes a relative error in the result, so the limit is
    // wider than for the other functions.
    EXPECT_LE(ulpDistance(api.pow(3.0, 2.5), 15.588457268119896), 16u);
    EXPECT_LE(ulpDistance(api.cbrt(27.0), 3.0), 4u);
    EXPECT_LE(ulpDistance(api.cbrt(-0.001), -0.1), 4u);
    EXPECT_LE(ulpDistance(api.exp(1.0), 2.718281828459045), 4u);
    EXPECT_LE(ulpDistance(api.log(10.0), 2.302585092994046), 4u);
    EXPECT_LE(ulpDistance(api.sinh(1.0), 1.1752011936438014), 8u);
    EXPECT_LE(ulpDistance(api.sinh(-2.0), -3.6268604078470186), 8u);
    EXPECT_LE(ulpDistance(api.cosh(1.0), 1.5430806348152437), 8u);
    EXPECT_LE(ulpDistance(api.tanh(0.5), 0.46211715726000974), 8u);
    EXPECT_LE(ulpDistance(api.tanh(-3.0), -0.9950547536867305), 8u);
    EXPECT_EQ(bitsOf(api.sinh(0.0)), 0u);
    EXPECT_EQ(api.cosh(0.0), 1.0);
    EXPECT_EQ(bitsOf(api.tanh(0.0)), 0u);
    // Where exp2 overflows, tanh is 1 (not infinity over infinity) and -1.
    EXPECT_EQ(api.tanh(1000.0), 1.0);
    EXPECT_EQ(api.tanh(-1000.0), -1.0);
    // e^1000 is about 2^1442.7, far past the 2^1024 where doubles end, so infinity is the right
    // result. EXPECT_EQ works on infinities and would reject a NaN.
    EXPECT_EQ(api.cosh(1000.0), *api.positiveInfinity);
    EXPECT_EQ(api.sinh(-1000.0), *api.negativeInfinity);
}

TEST_P(RawDoubleTest, HypotAndUlp) {
    const RawApi& api = GetParam();
    // An infinite leg wins over a NaN in the other, so infinities have to be tested first.
    EXPECT_EQ(bitsOf(api.hypot(*api.positiveInfinity, *api.nan)), 0x7FF0000000000000ull);
    EXPECT_EQ(bitsOf(api.hypot(1.0, *api.negativeInfinity)), 0x7FF0000000000000ull);
    EXPECT_EQ(bitsOf(api.hypot(0.0, -0.0)), 0u);
    // With one leg zero the result is the magnitude of the other, exactly.
    EXPECT_EQ(api.hypot(0.0, 3.0), 3.0);
    EXPECT_EQ(api.hypot(-3.0, 0.0), 3.0);
    EXPECT_LE(ulpDistance(api.hypot(3.0, -4.0), 5.0), 4u);
    // The square of 4e200 is 1.6e401, out of range, so the legs must be scaled before squaring or
    // the result would be infinity.
    EXPECT_LE(ulpDistance(api.hypot(-4e200, 3e200), 5e200), 4u);

    EXPECT_EQ(api.ulp(1.0), 0x1p-52);
    EXPECT_EQ(api.ulp(-1.0), 0x1p-52);
    // Masking leaves the power of two at or below 1e300, and taking 52 off the exponent field
    // divides that by 2^52.
    EXPECT_EQ(api.ulp(1e300), fromBits((bitsOf(1e300) & 0x7FF0000000000000ull) - (52ull << 52)));
    EXPECT_EQ(bitsOf(api.ulp(0.0)), 1u);
    // The smallest normal numbers have the same spacing as the subnormals, so 2^-1022 gives the
    // same answer as 0.
    EXPECT_EQ(bitsOf(api.ulp(0x1p-1022)), 1u);
    // Taking 52 from field 52 leaves 0, which no normal number has, so the result 2^-1023 must be
    // built as a subnormal. Field 53 is the first whose unit is itself normal.
    EXPECT_EQ(bitsOf(api.ulp(fromBits(0x0340000000000000ull))), 0x0008000000000000ull);  // field 52
    EXPECT_EQ(bitsOf(api.ulp(fromBits(0x0350000000000000ull))), 0x0010000000000000ull);  // field 53
    // The sign is dropped for special values too: negative infinity gives positive infinity, and
    // the NaN below comes back positive.
    EXPECT_EQ(bitsOf(api.ulp(*api.negativeInfinity)), 0x7FF0000000000000ull);
    EXPECT_EQ(bitsOf(api.ulp(fromBits(0xFFF8000000000000ull))), 0x7FF8000000000000ull);
}

TEST_P(RawDoubleTest, Trigonometry) {
    const RawApi& api = GetParam();
    EXPECT_EQ(bitsOf(api.cos(*api.positiveInfinity)), 0x7FF8000000000000ull);
    EXPECT_EQ(bitsOf(api.cos(*api.negativeInfinity)), 0x7FF8000000000000ull);
    // Unlike ceil and log2, cos does not pass a NaN through; sign and payload are replaced by the
    // standard pattern.
    EXPECT_EQ(bitsOf(api.cos(fromBits(0xFFF8000000000001ull))), 0x7FF8000000000000ull);
    EXPECT_EQ(api.cos(0.0), 1.0);
    EXPECT_EQ(api.cos(-0.0), 1.0);
    struct {
        double x, cosine, sine;
    } const known[] = {
        {0.5, 0.8775825618903728, 0.479425538604203},   {1.0, 0.5403023058681398, 0.8414709848078965},
        {2.0, -0.4161468365471424, 0.9092974268256817}, {3.0, -0.9899924966004454, 0.1411200080598672},
        {-4.0, -0.6536436208636119, 0.7568024953079282}, {100.0, 0.8623188722876839, -0.5063656411097588},
        {1e6, 0.9367521275331447, -0.34999350217129294},
    };
    // The tolerance is 1e-15 * (1 + |x|) because the error of reducing the argument grows with its
    // size: about 1e-13 at 100 and 1e-9 at 1e6.
    for (const auto& k : known) {
        EXPECT_NEAR(api.cos(k.x), k.cosine, 1e-15 * (1.0 + k.x * (k.x < 0 ? -1 : 1))) << k.x;
        EXPECT_NEAR(api.sin(k.x), k.sine, 1e-15 * (1.0 + k.x * (k.x < 0 ? -1 : 1))) << k.x;
    }
    EXPECT_NEAR(api.tan(1.0), 1.5574077246549023, 1e-15);
    // Huge arguments still reduce (the loop ends).
    for (double x : {1e22, 1e300, -1.7976931348623157e308}) {
        // Only the range is checked, not accuracy. A NaN fails both comparisons, so it cannot slip
        // through.
        double c = api.cos(x);
        EXPECT_TRUE(c >= -1.0 && c <= 1.0) << x;
    }

    EXPECT_EQ(api.atan(*api.positiveInfinity), kHalfPi);
    EXPECT_EQ(api.atan(*api.negativeInfinity), -kHalfPi);
    EXPECT_EQ(bitsOf(api.atan(0.0)), 0u);
    // The sign of zero must be kept, which the atan2 cases on signed zeros also look at.
    EXPECT_EQ(bitsOf(api.atan(-0.0)), 0x8000000000000000ull);
    struct {
        double x, value;
    } const arctangents[] = {
        {0.5, 0.4636476090008061}, {1.0, 0.7853981633974483}, {-0.25, -0.24497866312686414},
        {2.0, 1.1071487177940904}, {-10.0, -1.4711276743037347}, {1e10, 1.5707963266948965},
    };
    for (const auto& k : arctangents) EXPECT_LE(ulpDistance(api.atan(k.x), k.value), 4u) << k.x;

    EXPECT_EQ(api.atan2(1.0, 1.0), kQuarterPi);
    // The expected value is the double result of the subtraction, so atan2 has to reach this
    // quadrant with the same rounding.
    EXPECT_EQ(api.atan2(1.0, -1.0), kPi - kQuarterPi);
    EXPECT_EQ(api.atan2(-1.0, -1.0), -(kPi - kQuarterPi));
    // With both arguments zero, the sign of x picks 0 or pi and the sign of y becomes the sign of
    // the result.
    EXPECT_EQ(bitsOf(api.atan2(0.0, 0.0)), 0u);
    EXPECT_EQ(bitsOf(api.atan2(-0.0, 0.0)), 0x8000000000000000ull);
    EXPECT_EQ(api.atan2(0.0, -0.0), kPi);
    EXPECT_EQ(api.atan2(-0.0, -0.0), -kPi);
    EXPECT_EQ(api.atan2(5.0, 0.0), kHalfPi - 0.0);
    EXPECT_LE(ulpDistance(api.atan2(-2.0, -3.0), -2.5535900500422257), 4u);
    EXPECT_LE(ulpDistance(api.atan2(3.0, -1.0), 1.892546881191539), 4u);
    EXPECT_TRUE(isNaN(api.atan2(*api.nan, 1.0)));

    // The end points must be exact, without a stray rounding error; inside the range 8 units are
    // allowed.
    EXPECT_EQ(api.asin(1.0), kHalfPi);
    EXPECT_EQ(api.asin(-1.0), -kHalfPi);
    EXPECT_EQ(bitsOf(api.asin(0.0)), 0u);
    EXPECT_EQ(bitsOf(api.acos(1.0)), 0u);
    EXPECT_EQ(api.acos(-1.0), kPi);
    EXPECT_LE(ulpDistance(api.asin(0.5), 0.5235987755982989), 8u);
    EXPECT_LE(ulpDistance(api.acos(0.3), 1.2661036727794992), 8u);
}

INSTANTIATE_TEST_SUITE_P(Instances, RawDoubleTest, testing::Values(kMerger, kChecker),
                         [](const testing::TestParamInfo<RawApi>& info) {
                             // The std::string makes this compare text and not addresses. It
                             // depends on the prefix given to kMerger. Anything else is labelled
                             // Checker, so a third instance needs a label of its own, since
                             // GoogleTest refuses duplicate names.
                             return std::string(info.param.name) == "zul_plix_" ? "Merger" : "Checker";
                         });

}  // namespace
