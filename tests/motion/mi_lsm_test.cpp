/*
 * Checks fixed-point math functions and the constant tables exposed through one global struct.
 * Angles and function values are counted in units of 1/32768, so 32768 stands for 1.0 and 51472
 * for a quarter turn; the square root is the exception, a plain integer floor root. One test pins
 * table rows and the struct's size, another runs exact edge cases through a single case list, and
 * the rest sweep ranges against binary64 results or an exact integer bound. The functions are
 * called with plain values and share no state between tests, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "core/rawdouble.h"
#include "motion/mi_lsm.h"

namespace {

const zul_plix::MiLsmTables& tab = zul_plix_mi_lsm_tab;

TEST(MiLsmTables, FirstAndLastRows) {
    // The last value is read at count - 1, so a wrong count fails here unless the entry found
    // there happens to be equal.
    struct Row {
        const int32_t* t;
        int count;
        int32_t first[4];
        int32_t last;
    };
    const Row rows[] = {
        {tab.sine, 805, {0, 4096, 8192, 12288}, 1015},
        {tab.tangent, 403, {0, 128, 256, 384}, 67726711},
        {tab.tanh, 257, {0, 512, 1024, 1535}, 32746},
        {tab.asinCoarse, 257, {0, 128, 256, 384}, 51472},
        {tab.asinFine, 98, {44363, 44401, 44438, 44476}, 51472},
        {tab.asinEnd, 19, {50386, 50416, 50448, 50480}, 51472},
        {tab.log, 1280, {-1207218, -181704, -158991, -145705}, 52712},
        {tab.invsqrtSeed, 34, {5931642, 5931642, 4194304, 2965821}, 0},
    };
    for (const Row& r : rows) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r.t[i], r.first[i]) << i;
        EXPECT_EQ(r.t[r.count - 1], r.last);
    }
    EXPECT_EQ(tab.sine[4], 16383);
    EXPECT_EQ(tab.asinFine[96], 51472);
    EXPECT_EQ(tab.invsqrtSeed[30], 256);
    EXPECT_EQ(tab.invsqrtSeed[31], 181);
    EXPECT_EQ(tab.invsqrtSeed[32], 0);
    // Ties the layout to the row counts: 3153 entries of 4 bytes, 12612 bytes in total. A further
    // table, padding or a changed length breaks the equality even when the sampled rows still
    // match.
    EXPECT_EQ(sizeof(tab), (805 + 403 + 257 + 257 + 98 + 19 + 1280 + 34) * sizeof(int32_t));
}

// The edge cases of every function, exact values.
TEST(MiLsm, EdgeCases) {
    enum Fn { Sin, Tan, Tanh, Asin, Atan2, Log, Sqrt, Invsqrt };
    // The arguments are 64 bits wide so that one list can hold negative angles as well as unsigned
    // inputs up to 4294967295. The second argument matters just for Atan2, where a is the ordinate
    // and b the abscissa: (0, -5) gives 102944, half a turn.
    struct Case {
        Fn fn;
        int64_t a, b;
        int64_t want;
    };
    // 163711, the last argument served by the table: row 1278 of 128 units with the largest
    // remainder, 127. One more would start row 1279, the final entry of the 1280, which has no
    // successor to step towards.
    constexpr int64_t kLastLogTableArg = 1278 * 128 + 127;
    const Case cases[] = {
        {Sin, 0, 0, 0},
        {Sin, 1, 0, 1},
        {Sin, 51472, 0, 32768},
        {Sin, -51472, 0, -32768},
        {Sin, 102944, 0, 0},
        {Sin, 25736, 0, 23171},      // 32768·√2/2 = 23170.48
        {Sin, 1 << 21, 0, -30147},   // aliases to -64 rad: 32768·sin(-64) = -30147.4
        {Tan, 25736, 0, 32768},
        {Tan, 44917, 0, 161622},     // last from the table
        {Tan, 44918, 0, 161643},     // first from the binary64 tangent
        {Tan, 51471, 0, 1257255317},
        {Tan, -60000, 0, 123061},
        {Tan, 60000, 0, -123061},    // reduces to a negative angle
        {Tanh, 512, 0, 512},
        {Tanh, 131072, 0, 32746},    // 32768·tanh 4 = 32746.0
        {Tanh, 32768, 0, 24956},     // 32768·tanh 1 = 24955.9
        {Asin, 0, 0, 0},
        {Asin, 32768, 0, 51472},
        {Asin, 163840, 0, 51472},
        {Asin, 16384, 0, 17157},     // 32768·π/6 = 17157.3
        {Atan2, 1, 1, 25736},
        {Atan2, 32767, 1, 51471},
        {Atan2, 0, -5, 102944},
        {Atan2, 100, 0, 51472},
        {Atan2, -100, 0, -51472},
        {Atan2, 5, 70000, 2},
        {Atan2, 0, 0, 0},
        {Atan2, -3, -4, -81858},     // -32768·(π - atan(3/4)) = -81857.5
        {Log, 32768, 0, 0},
        {Log, 65536, 0, 22713},      // 32768·ln 2 = 22713.0
        {Log, 256, 0, -158991},      // 32768·ln(1/128) = -158991.0
        {Log, kLastLogTableArg, 0, 52711},
        {Log, kLastLogTableArg + 1, 0, 52712},  // binary64 logarithm
        {Log, 100, 0, -189793},
        {Sqrt, 0, 0, 0},
        {Sqrt, 2, 0, 1},
        {Sqrt, 4, 0, 2},
        {Sqrt, 8, 0, 2},
        {Sqrt, 17, 0, 4},
        {Sqrt, 4294967295, 0, 65535},
        {Invsqrt, 32768, 0, 32768},
        {Invsqrt, 8192, 0, 65536},
        {Invsqrt, 131072, 0, 16384},
        {Invsqrt, 65536, 0, 23170},  // 32768/√2 = 23170.5
        {Invsqrt, 1, 0, 5931551},
        {Invsqrt, 0, 0, 32840640},
        {Invsqrt, 2147483648, 0, 0},
        {Invsqrt, 4294967295, 0, 0},
    };
    for (const Case& c : cases) {
        // Both readings of the first argument are prepared up front. The signed one is used by the
        // first six functions and the unsigned one by the two roots, whose inputs go past
        // INT32_MAX.
        const int32_t a = static_cast<int32_t>(c.a), b = static_cast<int32_t>(c.b);
        const uint32_t ua = static_cast<uint32_t>(c.a);
        int64_t got = 0;
        switch (c.fn) {
            case Sin: got = zul_plix_mi_lsm_sin(a); break;
            case Tan: got = zul_plix_mi_lsm_tan(a); break;
            case Tanh: got = zul_plix_mi_lsm_tanh(a); break;
            case Asin: got = zul_plix_mi_lsm_asin(a); break;
            case Atan2: got = zul_plix_mi_lsm_atan2(a, b); break;
            case Log: got = zul_plix_mi_lsm_log(a); break;
            case Sqrt: got = zul_plix_mi_lsm_sqrt(ua); break;
            case Invsqrt: got = zul_plix_mi_lsm_invsqrt(ua); break;
        }
        EXPECT_EQ(got, c.want) << "function " << c.fn << " of " << c.a << ", " << c.b;
    }
}

TEST(MiLsm, SinCosStoresBoth) {
    int32_t s = 0, c = 0;
    EXPECT_EQ(zul_plix_mi_lsm_sincos(&s, &c, 0), 32768);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(c, 32768);
    // The return value repeats the stored cosine. The cosine also has to equal the sine a quarter
    // turn further on, here 51472 + 51472 = 102944.
    EXPECT_EQ(zul_plix_mi_lsm_sincos(&s, &c, 51472), c);
    EXPECT_EQ(s, 32768);
    EXPECT_EQ(c, zul_plix_mi_lsm_sin(102944));
}

// The table sine stays within 1.5 units of the true sine over +-8 rad: half
// a unit of rounding, up to 1/4 unit of the first-order step between entries
// and the 2^-25 grid of the reduced angle.
TEST(MiLsm, SineWithinOneAndAHalfUnits) {
    // The step of 97 is odd, so successive angles fall on changing positions between table entries
    // instead of hitting the same offset again and again.
    for (int32_t x = -8 * 32768; x <= 8 * 32768; x += 97) {
        const double want = 32768.0 * zul_plix_RawDouble_sin(x / 32768.0);
        const double got = zul_plix_mi_lsm_sin(x);
        EXPECT_LE(got - want, 1.5) << x;
        EXPECT_GE(got - want, -1.5) << x;
    }
}

TEST(MiLsm, SqrtIsTheFloorRoot) {
    for (uint32_t g = 1; g < 65536; g += 251) {
        // For a root g these are the last input below it, the first input that has it and the last
        // one that keeps it, since g² + 2g = (g + 1)² - 1. For g = 3 that is 8, 9 and 15. The
        // largest g is 65512, so none of the products wraps in 32 bits.
        for (uint32_t x : {g * g - 1, g * g, g * g + 2 * g}) {
            const uint32_t r = zul_plix_mi_lsm_sqrt(x);
            // Squaring in 64 bits keeps a root that came out too large from wrapping round and
            // passing the comparison.
            EXPECT_LE(static_cast<uint64_t>(r) * r, x) << x;
            EXPECT_GT(static_cast<uint64_t>(r + 1) * (r + 1), x) << x;
        }
    }
}

TEST(MiLsm, InvsqrtWithinTwoAndAHalfPercent) {
    // Grows by about a seventh per step, which spreads the samples evenly over the magnitudes. The
    // + 1 keeps u moving while u / 7 is 0, and from below 2^31 the next value still fits in 32
    // bits, so the loop ends.
    for (uint32_t u = 1; u < 2147483648u; u = u + u / 7 + 1) {
        const double want = 32768.0 / zul_plix_RawDouble_sqrt(u / 32768.0);
        const double got = zul_plix_mi_lsm_invsqrt(u);
        if (want < 100) continue;  // too few bits left to measure 2.5 %
        EXPECT_LE(got, want * 1.025) << u;
        EXPECT_GE(got, want * 0.975) << u;
    }
}

// The sign handling ends for the most negative argument.
TEST(MiLsm, MostNegativeArgumentsEnd) {
    // INT32_MIN has no positive counterpart in int32_t, so an odd function cannot just negate it
    // and look up the magnitude. The expected results are the saturated ends, and the tangent
    // treats it like -INT32_MAX.
    EXPECT_EQ(zul_plix_mi_lsm_asin(INT32_MIN), -51472);
    EXPECT_EQ(zul_plix_mi_lsm_tanh(INT32_MIN), -32768);
    EXPECT_EQ(zul_plix_mi_lsm_tan(INT32_MIN), zul_plix_mi_lsm_tan(-INT32_MAX));
    EXPECT_EQ(zul_plix_mi_lsm_atan2(0, INT32_MIN), 102944);
    EXPECT_EQ(zul_plix_mi_lsm_atan2(INT32_MIN, 1), -51472);
}

}  // namespace
