// Software Double: every case is an input and output bit pattern worked out by
// hand from the arithmetic's rules (the 32-bit rounded significands, the
// truncating add and sub, the zero and overflow rules). Both instances of the
// core runtime run the same table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/double.h"
#include "core/isqrt.h"

namespace {

// One instance's functions, on raw bit patterns.
struct DoubleApi {
    const char* name;
    uint64_t (*add)(uint64_t, uint64_t);
    uint64_t (*sub)(uint64_t, uint64_t);
    uint64_t (*mul)(uint64_t, uint64_t);
    uint64_t (*div)(uint64_t, uint64_t);
    uint64_t (*mul2)(uint64_t, int32_t);
    int32_t (*isLessThan)(uint64_t, uint64_t);
    uint64_t (*sqrt)(uint64_t);
    uint64_t (*cos)(uint64_t);
    uint64_t (*sin)(uint64_t);
    uint64_t (*exp)(uint64_t);
    uint64_t (*log)(uint64_t);
    uint64_t (*pow)(uint64_t, uint64_t);
    uint64_t (*fromInt32)(int32_t);
    uint64_t (*fromUint32)(uint32_t);
    uint64_t (*fromInt64)(int64_t);
    uint64_t (*fromUint64)(uint64_t);
    int32_t (*toInt32)(uint64_t);
    uint32_t (*toUint32)(uint64_t);
    int64_t (*toInt64)(uint64_t);
    uint64_t (*toUint64)(uint64_t);
    uint64_t (*fromF32)(int32_t);
    int32_t (*toF32)(uint64_t);
    int32_t (*isqrt)(int32_t);
};

template <class D, D (*F)(D, D)>
uint64_t binary(uint64_t a, uint64_t b) {
    return F(D{a}, D{b}).bits;
}
template <class D, D (*F)(D)>
uint64_t unary(uint64_t a) {
    return F(D{a}).bits;
}
template <class D, D (*F)(D, int32_t)>
uint64_t scaled(uint64_t a, int32_t k) {
    return F(D{a}, k).bits;
}
template <class D, int32_t (*F)(D, D)>
int32_t compare(uint64_t a, uint64_t b) {
    return F(D{a}, D{b});
}
template <class D, class N, D (*F)(N)>
uint64_t fromInteger(N n) {
    return F(n).bits;
}
template <class D, class N, N (*F)(D)>
N toInteger(uint64_t a) {
    return F(D{a});
}

#define QUENDRA_DOUBLE_API(P, D)                                                                                     \
    DoubleApi {                                                                                                      \
#P, binary<D, P##Double_add>, binary<D, P##Double_sub>, binary<D, P##Double_mul>, binary<D, P##Double_div>,  \
            scaled<D, P##Double_mul2>, compare<D, P##Double_isLessThan>, unary<D, P##Double_sqrt>,                   \
            unary<D, P##Double_cos>, unary<D, P##Double_sin>, unary<D, P##Double_exp>, unary<D, P##Double_log>,      \
            binary<D, P##Double_pow>, fromInteger<D, int32_t, P##Int32ToDouble>,                                     \
            fromInteger<D, uint32_t, P##Uint32ToDouble>, fromInteger<D, int64_t, P##Int64ToDouble>,                  \
            fromInteger<D, uint64_t, P##Uint64ToDouble>, toInteger<D, int32_t, P##DoubleToInt32>,                    \
            toInteger<D, uint32_t, P##DoubleToUint32>, toInteger<D, int64_t, P##DoubleToInt64>,                      \
            toInteger<D, uint64_t, P##DoubleToUint64>, fromInteger<D, int32_t, P##F32ToDouble>,                      \
            toInteger<D, int32_t, P##DoubleToF32>, P##isqrt                                                          \
    }

void PrintTo(const DoubleApi& api, std::ostream* os) { *os << api.name; }

const DoubleApi kMerger = QUENDRA_DOUBLE_API(zul_plix_, zul_plix::Double);
const DoubleApi kChecker = QUENDRA_DOUBLE_API(zul_plix_ck_quendra_, zul_plix_ck_quendra::Double);

double asBinary64(uint64_t bits) { return zul_plix::doubleToBinary64(zul_plix::Double{bits}); }
uint64_t bitsOf(double v) { return zul_plix::doubleFromBinary64(v).bits; }

// Frequently used patterns.
constexpr uint64_t kPlusZero = 0x0000000000000000ull;
constexpr uint64_t kMinusZero = 0x8000000000000000ull;
constexpr uint64_t kOne = 0x3FF0000000000000ull;
constexpr uint64_t kMinusOne = 0xBFF0000000000000ull;
constexpr uint64_t kTwo = 0x4000000000000000ull;
constexpr uint64_t kThree = 0x4008000000000000ull;
constexpr uint64_t kFour = 0x4010000000000000ull;
constexpr uint64_t kFive = 0x4014000000000000ull;
constexpr uint64_t kMinusFive = 0xC014000000000000ull;
constexpr uint64_t kHalf = 0x3FE0000000000000ull;
constexpr uint64_t kPlusInf = 0x7FF0000000000000ull;
constexpr uint64_t kMinusInf = 0xFFF0000000000000ull;
constexpr uint64_t kQuietNaN = 0x7FF8000000000000ull;
constexpr uint64_t kMinusQuietNaN = 0xFFF8000000000000ull;
constexpr uint64_t kNaN1 = 0x7FF0000000000001ull;
constexpr uint64_t kMinusNaN1 = 0xFFF0000000000001ull;
constexpr uint64_t kMaxFinite = 0x7FEFFFFFFFFFFFFFull;
constexpr uint64_t kJustBelowTwo = 0x3FFFFFFFFFFFFFFFull;  // 2 - 2^-52: significand 2^53 - 1
constexpr uint64_t kPi = 0x400921FB54442D18ull;
constexpr uint64_t kHalfPi = 0x3FF921FB54442D18ull;

enum class Op { Add, Sub, Mul, Div };

struct BinaryCase {
    Op op;
    uint64_t a;
    uint64_t b;
    uint64_t expected;
    const char* what;
};

const BinaryCase kBinaryCases[] = {
    // Addition.
    {Op::Add, kOne, 0x3C30000000000000ull, kOne, "1 + 2^-60: the small operand is shifted out"},
    {Op::Add, kOne, 0x3CB8000000000000ull, 0x3FF0000000000001ull, "1 + 1.5 x 2^-52: shifted-out bits dropped"},
    {Op::Add, kOne, kOne, kTwo, "carry into bit 53"},
    {Op::Add, 0x3FF0000000000001ull, kOne, 0x4000000000000001ull, "carry rounds its lost bit half up"},
    {Op::Add, kMaxFinite, kMaxFinite, kNaN1, "carry beyond field 2046 is NaN1"},
    {Op::Add, 0xFFEFFFFFFFFFFFFFull, 0xFFEFFFFFFFFFFFFFull, kMinusNaN1, "negative overflow keeps the sign"},
    {Op::Add, kPlusInf, kQuietNaN, kPlusInf, "an infinity wins over a not-a-number"},
    {Op::Add, kQuietNaN, kOne, kNaN1, "a not-a-number gives NaN1"},
    {Op::Add, kMinusOne, kMinusQuietNaN, kMinusNaN1, "NaN1 takes the common sign"},
    {Op::Add, kPlusZero, 0x3FF0000000000001ull, 0x3FF0000000000001ull, "a zero returns the other operand"},
    {Op::Add, kMinusZero, kMinusZero, kMinusZero, "-0 + -0 returns b as it is"},
    {Op::Add, kPlusZero, kMinusZero, kMinusZero, "+0 + -0 is +0 - +0, which is -(+0)"},
    {Op::Add, kMinusZero, kPlusZero, kPlusZero, "-0 + +0 is -0 - -0, which is -(-0)"},
    {Op::Add, kOne, kMinusOne, kPlusZero, "opposite signs go to sub: exact zero is +0"},
    {Op::Add, kFive, kFive, 0x4024000000000000ull, "5 + 5 = 10"},
    // Subtraction.
    {Op::Sub, kFive, kFive, kPlusZero, "5 - 5 = +0"},
    {Op::Sub, kPlusZero, kFive, kMinusFive, "0 - 5 = -5"},
    {Op::Sub, kPlusZero, kPlusZero, kMinusZero, "+0 - +0 is -(+0)"},
    {Op::Sub, kFive, kPlusZero, kFive, "a zero b returns a"},
    {Op::Sub, kFive, kMinusFive, 0x4024000000000000ull, "opposite signs go to add"},
    {Op::Sub, kOne, 0x3C30000000000000ull, 0x3FEFFFFFFFFFFFFFull, "1 - 2^-60 truncates below 1"},
    {Op::Sub, kOne, kThree, 0xC000000000000000ull, "1 - 3 = -2, sign from the larger operand"},
    {Op::Sub, kTwo, 0x3EB0000000000000ull, 0x3FFFFFFF00000000ull, "2 - 2^-20, difference of fields above 11"},
    {Op::Sub, 0x0010000000000001ull, 0x0010000000000000ull, kPlusZero, "underflow below field 0 gives +0"},
    {Op::Sub, 0x001C000000000000ull, 0x0010000000000000ull, 0x0008000000000000ull, "a field of 0 stands"},
    {Op::Sub, 0x0010000000000000ull, 0x001C000000000000ull, 0x8008000000000000ull, "a field of 0 stands, negative"},
    {Op::Sub, kPlusInf, kPlusInf, kPlusInf, "infinite a: the infinity with a's sign"},
    {Op::Sub, kOne, kPlusInf, kMinusInf, "1 - infinity"},
    {Op::Sub, kMinusOne, kMinusInf, kPlusInf, "-1 - -infinity"},
    {Op::Sub, kMinusOne, kMinusQuietNaN, kMinusNaN1, "NaN1 with a's sign"},
    {Op::Sub, kOne, kMinusQuietNaN, kNaN1, "opposite signs: add of two positives"},
    // Multiplication.
    {Op::Mul, kThree, kFive, 0x402E000000000000ull, "3 x 5 = 15"},
    {Op::Mul, 0x3FF0000000001000ull, kOne, kOne, "(1 + 2^-40) x 1: significand reduced to 32 bits"},
    {Op::Mul, 0x3FF0000000100000ull, kOne, 0x3FF0000000200000ull, "1 + 2^-32 rounds half up to 1 + 2^-31"},
    {Op::Mul, 0x3FF00000000FFFFFull, kOne, kOne, "just below the half rounds down"},
    {Op::Mul, kJustBelowTwo, kJustBelowTwo, kFour, "both significands round to 2^32: product wraps to 0"},
    {Op::Mul, kJustBelowTwo, kOne, kTwo, "one significand rounds to 2^32: product 2^63"},
    {Op::Mul, 0x3FF0FF780B200000ull, 0x3FFE1F0F02E00000ull, kTwo, "product 2^63 - 1 rounds up to 2^53"},
    {Op::Mul, 0x7E70000000000000ull, 0x4630000000000000ull, kNaN1, "2^1000 x 2^100 overflows to NaN1"},
    {Op::Mul, 0xFE70000000000000ull, 0x4630000000000000ull, kMinusNaN1, "negative overflow"},
    {Op::Mul, 0x0170000000000000ull, 0x39B0000000000000ull, kPlusZero, "2^-1000 x 2^-100 gives +0"},
    {Op::Mul, 0x2000000000000000ull, 0x1FF0000000000000ull, kPlusZero, "2^-511 x 2^-512: field 0 flushes"},
    {Op::Mul, 0x2000000000000000ull, 0x2000000000000000ull, 0x0010000000000000ull, "2^-511 squared: field 1"},
    {Op::Mul, 0xC000000000000000ull, kPlusZero, kPlusZero, "-2 x 0 gives +0"},
    {Op::Mul, 0xC000000000000000ull, kMinusZero, kPlusZero, "-2 x -0 gives +0"},
    {Op::Mul, kPlusInf, kPlusZero, kPlusInf, "infinity x 0 is the infinity"},
    {Op::Mul, kMinusZero, kPlusInf, kMinusInf, "-0 x infinity: the sign is the XOR"},
    {Op::Mul, kPlusInf, kQuietNaN, kPlusInf, "infinity wins over a not-a-number"},
    {Op::Mul, kQuietNaN, kPlusZero, kNaN1, "a not-a-number wins over a zero"},
    {Op::Mul, kMinusQuietNaN, kTwo, kMinusNaN1, "NaN1 with the product's sign"},
    // Division.
    {Op::Div, kOne, kThree, 0x3FD5555555400000ull, "1 / 3: the low fraction bits are 0"},
    {Op::Div, 0x4018000000000000ull, kThree, kTwo, "6 / 3: quotient with bit 32 set"},
    {Op::Div, kOne, kJustBelowTwo, kHalf, "divisor rounds to 2^32 (needs a 64-bit holder)"},
    {Op::Div, kJustBelowTwo, kJustBelowTwo, 0x3FEFFFFFFFE00000ull, "x / x is not 1 when the divisor rounds up"},
    {Op::Div, kOne, 0x3FFFFFFFFFF00000ull, kHalf, "significand 2^53 - 2^20 also rounds to 2^32"},
    {Op::Div, kOne, kPlusZero, kPlusInf, "1 / +0"},
    {Op::Div, kMinusOne, kPlusZero, kMinusInf, "-1 / +0"},
    {Op::Div, kOne, kMinusZero, kMinusInf, "1 / -0"},
    {Op::Div, kPlusZero, kPlusZero, kPlusInf, "0 / 0: a zero divisor first"},
    {Op::Div, kPlusZero, kFive, kPlusZero, "0 / 5"},
    {Op::Div, kMinusZero, kFive, kPlusZero, "-0 / 5 gives +0"},
    {Op::Div, kOne, kPlusInf, kPlusInf, "1 / infinity is the infinity"},
    {Op::Div, kQuietNaN, kTwo, kNaN1, "a not-a-number gives NaN1"},
    {Op::Div, 0x7E70000000000000ull, 0x39B0000000000000ull, kNaN1, "2^1000 / 2^-100 overflows"},
    {Op::Div, 0x0170000000000000ull, 0x4630000000000000ull, kPlusZero, "2^-1000 / 2^100 underflows"},
    {Op::Div, 0x2008000000000000ull, 0x5FF0000000000000ull, 0x0008000000000000ull, "a field of 0 stands"},
    {Op::Div, 0xA008000000000000ull, 0x5FF0000000000000ull, 0x8008000000000000ull, "field 0, negative"},
    {Op::Div, 0x1FF0000000000000ull, 0x5FF0000000000000ull, kPlusZero, "a negative field gives +0"},
};

class DoubleTest : public testing::TestWithParam<DoubleApi> {};

TEST_P(DoubleTest, ArithmeticTable) {
    const DoubleApi& api = GetParam();
    for (const BinaryCase& c : kBinaryCases) {
        uint64_t (*f)(uint64_t, uint64_t) = c.op == Op::Add   ? api.add
                                            : c.op == Op::Sub ? api.sub
                                            : c.op == Op::Mul ? api.mul
                                                              : api.div;
        EXPECT_EQ(f(c.a, c.b), c.expected) << c.what << std::hex << " a=0x" << c.a << " b=0x" << c.b;
    }
}

TEST_P(DoubleTest, Mul2MovesTheExponentField) {
    const DoubleApi& api = GetParam();
    EXPECT_EQ(api.mul2(0x3FF8000000000000ull, 3), 0x4028000000000000ull);  // 1.5 x 8 = 12
    EXPECT_EQ(api.mul2(kOne, 1023), 0x7FE0000000000000ull);
    EXPECT_EQ(api.mul2(kOne, 1024), kNaN1);
    EXPECT_EQ(api.mul2(kMinusOne, 1024), kMinusNaN1);
    EXPECT_EQ(api.mul2(kOne, -1022), 0x0010000000000000ull);
    EXPECT_EQ(api.mul2(kOne, -1023), kPlusZero);
    EXPECT_EQ(api.mul2(kMinusOne, -2000), kPlusZero);
    EXPECT_EQ(api.mul2(kOne, INT32_MAX), kNaN1);
    EXPECT_EQ(api.mul2(kOne, INT32_MIN), kPlusZero);
}

TEST_P(DoubleTest, IsLessThanComparesSignFieldSignificand) {
    const DoubleApi& api = GetParam();
    struct {
        uint64_t a, b;
        int32_t expected;
    } const cases[] = {
        {kMinusZero, kPlusZero, 1}, {kPlusZero, kMinusZero, 0}, {kPlusZero, kPlusZero, 0},
        {kOne, kTwo, 1},            {kTwo, kOne, 0},            {kOne, kOne, 0},
        {0xC000000000000000ull, kMinusOne, 1},                  {kMinusOne, 0xC000000000000000ull, 0},
        {kOne, 0x3FF0000000000001ull, 1},                       {0xBFF0000000000001ull, kMinusOne, 1},
        {kMinusFive, kPlusZero, 1}, {kOne, kQuietNaN, 1},       {kQuietNaN, kPlusInf, 0},
        {kPlusInf, kQuietNaN, 1},   {kMinusQuietNaN, kOne, 1},  {kMinusInf, kMinusQuietNaN, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api.isLessThan(c.a, c.b), c.expected) << std::hex << "a=0x" << c.a << " b=0x" << c.b;
    }
}

TEST_P(DoubleTest, SqrtSpecialValuesAndExactRoots) {
    const DoubleApi& api = GetParam();
    EXPECT_EQ(api.sqrt(0xC010000000000000ull), kMinusInf);  // -4
    EXPECT_EQ(api.sqrt(kMinusZero), kMinusInf);
    EXPECT_EQ(api.sqrt(kPlusZero), kPlusZero);
    EXPECT_EQ(api.sqrt(0x4030000000000000ull), kFour);  // 16
    EXPECT_EQ(api.sqrt(kFour), kTwo);
    EXPECT_EQ(api.sqrt(kOne), kOne);
    EXPECT_EQ(api.sqrt(0x3FD0000000000000ull), kHalf);  // 0.25
    // Products and quotients carry about 32 bits, so roots are close, not exact.
    EXPECT_NEAR(asBinary64(api.sqrt(kTwo)), 1.4142135623730951, 1e-9);
    EXPECT_NEAR(asBinary64(api.sqrt(bitsOf(1e6))), 1000.0, 1e-6);
    EXPECT_NEAR(asBinary64(api.sqrt(bitsOf(1e-6))), 1e-3, 1e-12);
    // An infinity or a not-a-number still ends after the step limit.
    EXPECT_EQ(api.sqrt(kPlusInf), kPlusInf);
}

TEST_P(DoubleTest, CosAndSin) {
    const DoubleApi& api = GetParam();
    EXPECT_EQ(api.cos(kPlusZero), kOne);
    EXPECT_EQ(api.cos(kMinusZero), kOne);  // -0 goes once around: 2 pi - 2 pi = +0
    EXPECT_EQ(api.cos(kPi), kMinusOne);
    EXPECT_EQ(api.cos(kPi | 0x8000000000000000ull), kMinusOne);
    EXPECT_EQ(api.cos(0x401921FB54442D18ull), kOne);  // 2 pi
    EXPECT_EQ(api.sin(kHalfPi), kOne);
    // Beyond pi x 2^40, and for infinities and not-a-numbers, x counts as 0.
    EXPECT_EQ(api.cos(bitsOf(1e20)), kOne);
    EXPECT_EQ(api.cos(kPlusInf), kOne);
    EXPECT_EQ(api.cos(kMinusQuietNaN), kOne);
    struct {
        double x, cosine, sine;
    } const known[] = {
        {1.0471975511965976, 0.5, 0.8660254037844386},   // pi / 3
        {0.5235987755982988, 0.8660254037844387, 0.5},   // pi / 6
        {-2.0, -0.4161468365471424, -0.9092974268256817},
        {4.0, -0.6536436208636119, -0.7568024953079282},
        {5.5, 0.70866977429126, -0.7055403255703919},
        {1000.0, 0.5623790762907029, 0.8268795405320025},
        {-123456.0, -0.6722948816565845, 0.7402834538866575},
    };
    for (const auto& k : known) {
        EXPECT_NEAR(asBinary64(api.cos(bitsOf(k.x))), k.cosine, 1e-7) << k.x;
        EXPECT_NEAR(asBinary64(api.sin(bitsOf(k.x))), k.sine, 1e-7) << k.x;
    }
}

TEST_P(DoubleTest, ExpLimitsAndAccuracy) {
    const DoubleApi& api = GetParam();
    EXPECT_EQ(api.exp(api.fromInt32(711)), kNaN1);
    EXPECT_EQ(api.exp(api.fromInt32(-709)), kPlusZero);
    EXPECT_EQ(api.exp(kPlusInf), kNaN1);
    EXPECT_EQ(api.exp(kQuietNaN), kNaN1);
    EXPECT_EQ(api.exp(kMinusInf), kPlusZero);
    EXPECT_EQ(api.exp(kPlusZero), kOne);
    // The seven-term series keeps the result within a relative 1.1e-5 (the
    // dynamic-range checker's weights rely on it over -650.25 to 0).
    struct {
        double x, value;
    } const known[] = {
        {-0.5, 0.6065306597126334},   {-1.0, 0.36787944117144233}, {-2.75, 0.06392786120670757},
        {-10.0, 4.5399929762484854e-05}, {-100.0, 3.720075976020836e-44}, {-650.25, 3.9811921806329143e-283},
        {1.0, 2.718281828459045},     {0.999, 2.715564905318567}, {20.5, 799902177.4755054},
        {700.0, 1.0142320547350045e+304}, {-1e-9, 0.999999999},  // the last near the worst case
    };
    for (const auto& k : known) {
        double got = asBinary64(api.exp(bitsOf(k.x)));
        EXPECT_NEAR(got / k.value, 1.0, 1.1e-5) << k.x;
    }
}

TEST_P(DoubleTest, LogOfValuesWithoutALogarithmIsNaN1) {
    const DoubleApi& api = GetParam();
    for (uint64_t x : {kPlusInf, kMinusInf, kQuietNaN, kMinusQuietNaN, kPlusZero, kMinusZero, kMinusOne,
                       uint64_t{0x8000000000000001ull}}) {
        EXPECT_EQ(api.log(x), kNaN1) << std::hex << x;
    }
    struct {
        double x, value;
    } const known[] = {
        {1.0, 0.0}, {2.718281828459045, 1.0}, {10.0, 2.302585092994046}, {0.001, -6.907755278982137},
        {1e300, 690.7755278982137}, {3.5e-300, -689.5227649297184},
    };
    for (const auto& k : known) {
        EXPECT_NEAR(asBinary64(api.log(bitsOf(k.x))), k.value, 5e-5) << k.x;
    }
}

TEST_P(DoubleTest, PowThroughExpAndLog) {
    const DoubleApi& api = GetParam();
    EXPECT_EQ(api.pow(kPlusZero, kTwo), kPlusZero);
    EXPECT_EQ(api.pow(kPlusZero, kMinusOne), kPlusZero);
    // No logarithm: NaN1 goes through exp, which ends at once.
    EXPECT_EQ(api.pow(kMinusOne, kTwo), kNaN1);
    EXPECT_EQ(api.pow(kPlusInf, kTwo), kNaN1);
    EXPECT_EQ(api.pow(kMinusZero, kTwo), kNaN1);
    EXPECT_NEAR(asBinary64(api.pow(kTwo, bitsOf(10.0))) / 1024.0, 1.0, 1e-4);
    EXPECT_NEAR(asBinary64(api.pow(bitsOf(9.0), kHalf)) / 3.0, 1.0, 1e-4);
}

TEST_P(DoubleTest, IntegerConversions) {
    const DoubleApi& api = GetParam();
    EXPECT_EQ(api.fromInt32(0), kPlusZero);
    EXPECT_EQ(api.fromInt32(1), kOne);
    EXPECT_EQ(api.fromInt32(-1), kMinusOne);
    EXPECT_EQ(api.fromInt32(-5), kMinusFive);
    EXPECT_EQ(api.fromInt32(INT32_MAX), 0x41DFFFFFFFC00000ull);
    EXPECT_EQ(api.fromInt32(INT32_MIN), 0xC1E0000000000000ull);
    EXPECT_EQ(api.fromUint32(0), kPlusZero);
    EXPECT_EQ(api.fromUint32(0xFFFFFFFFu), 0x41EFFFFFFFE00000ull);
    EXPECT_EQ(api.fromInt64(0), kPlusZero);
    EXPECT_EQ(api.fromInt64((int64_t{1} << 53) + 3), 0x4340000000000001ull);  // truncated, not rounded
    EXPECT_EQ(api.fromInt64(-((int64_t{1} << 53) + 3)), 0xC340000000000001ull);
    EXPECT_EQ(api.fromInt64(INT64_MIN), 0xC3E0000000000000ull);
    EXPECT_EQ(api.fromInt64(5), kFive);
    EXPECT_EQ(api.fromUint64(UINT64_MAX), 0x43EFFFFFFFFFFFFFull);

    const uint64_t minus2_9 = 0xC007333333333333ull;
    EXPECT_EQ(api.toInt32(minus2_9), -2);
    EXPECT_EQ(api.toUint32(minus2_9), 2u);
    EXPECT_EQ(api.toInt32(kPlusZero), 0);
    EXPECT_EQ(api.toInt32(kMinusZero), 0);
    EXPECT_EQ(api.toInt32(0x3FEFFFFFFFFFFFFFull), 0);
    EXPECT_EQ(api.toInt32(0xBFE0000000000000ull), 0);
    EXPECT_EQ(api.toInt32(0x0008000000000000ull), 0);
    EXPECT_EQ(api.toInt32(0x41DFFFFFFFC00000ull), INT32_MAX);
    EXPECT_EQ(api.toInt32(0xC1E0000000000000ull), INT32_MIN);
    EXPECT_EQ(api.toUint32(0x41EFFFFFFFE00000ull), 0xFFFFFFFFu);
    EXPECT_EQ(api.toInt64(0x4340000000000001ull), (int64_t{1} << 53) + 2);
    EXPECT_EQ(api.toInt64(0x43D0000000000000ull), int64_t{1} << 62);
    EXPECT_EQ(api.toInt64(0xC3E0000000000000ull), INT64_MIN);
    EXPECT_EQ(api.toInt64(0xBFF8000000000000ull), -1);
    EXPECT_EQ(api.toInt64(minus2_9), -2);
    EXPECT_EQ(api.toUint64(0x43EFFFFFFFFFFFFFull), 0xFFFFFFFFFFFFF800ull);
    EXPECT_EQ(api.toUint64(minus2_9), 2u);
    // Outside the 64-bit range the shift is never 64 or more: the result is 0.
    EXPECT_EQ(api.toInt64(kPlusInf), 0);
    EXPECT_EQ(api.toUint64(0x4FF0000000000000ull), 0u);
}

TEST_P(DoubleTest, FixedPointConversions) {
    const DoubleApi& api = GetParam();
    EXPECT_EQ(api.fromF32(-16384), 0xBFE0000000000000ull);  // -0.5
    EXPECT_EQ(api.fromF32(32768), kOne);
    EXPECT_EQ(api.fromF32(1), 0x3F00000000000000ull);  // 2^-15
    EXPECT_EQ(api.fromF32(0), kPlusZero);
    EXPECT_EQ(api.fromF32(INT32_MIN), 0xC0F0000000000000ull);  // -65536
    EXPECT_EQ(api.toF32(0x3FF8000000000000ull), 49152);        // 1.5
    EXPECT_EQ(api.toF32(0xBFE0000000000000ull), -16384);
    EXPECT_EQ(api.toF32(0x3EF0000000000000ull), 0);   // half a unit truncates to 0
    EXPECT_EQ(api.toF32(0xBF08000000000000ull), -1);  // -1.5 units truncates toward zero
    EXPECT_EQ(api.toF32(kPlusZero), 0);
    EXPECT_EQ(api.toF32(kMinusZero), 0);
}

TEST_P(DoubleTest, IsqrtIsTheFloorOfTheRoot) {
    const DoubleApi& api = GetParam();
    EXPECT_EQ(api.isqrt(0), 0);
    EXPECT_EQ(api.isqrt(1), 1);
    EXPECT_EQ(api.isqrt(2), 1);
    EXPECT_EQ(api.isqrt(3), 1);
    EXPECT_EQ(api.isqrt(15), 3);
    EXPECT_EQ(api.isqrt(16), 4);
    EXPECT_EQ(api.isqrt(INT32_MAX), 46340);
    EXPECT_EQ(api.isqrt(-7), 0);
    // Either side of every square that fits.
    for (int32_t k = 2; k <= 46340; ++k) {
        int32_t square = k * k;
        ASSERT_EQ(api.isqrt(square - 1), k - 1) << square - 1;
        ASSERT_EQ(api.isqrt(square), k) << square;
        if (square < INT32_MAX) {
            ASSERT_EQ(api.isqrt(square + 1), k) << square + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Instances, DoubleTest, testing::Values(kMerger, kChecker),
                         [](const testing::TestParamInfo<DoubleApi>& info) {
                             return std::string(info.param.name) == "zul_plix_" ? "Merger" : "Checker";
                         });

}  // namespace
