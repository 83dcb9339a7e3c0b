/*
 * Checks curves that map a level x, channel by channel, to 255·a·(x/255)^b, rounded, and the
 * tables of logarithms and quotients by 255. The curve tests start from records built by
 * uniform(); inverse, product and gain scaling then turn these into new records, which are checked
 * field by field, bit for bit or by applying them to levels. The tests share no state. The last
 * one folds inverse, product and applied levels into a single digest, so a change in any bit of
 * them shows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/result.h"
#include "hdrutil/cparam.h"
#include "hdrutil/tables.h"

namespace {

using zul_plix::HDRUtilCParam;
namespace r = zul_plix_result;

HDRUtilCParam uniform(double a, double b) {
    HDRUtilCParam p;
    for (auto& ch : p.channel) {
        ch.a = a;
        ch.b = b;
    }
    return p;
}
// Compares the stored bytes, which is stricter than == on the fields: 0.0 and -0.0 count as
// different.
bool sameBits(const HDRUtilCParam& x, const HDRUtilCParam& y) { return std::memcmp(&x, &y, sizeof x) == 0; }

TEST(HDRUtilTablesTest, SampleEntries) {
    // 256 entries of 8 bytes each, one for every 8-bit level.
    EXPECT_EQ(sizeof zul_plix_HDRUtil_tab_log2, 2048u);
    EXPECT_EQ(sizeof zul_plix_HDRUtil_tab_div_255, 2048u);
    const struct {
        int i;
        double v;
    } logs[] = {{0, 0.0},
                {1, -7.994353436858857},
                {2, -6.994353436858859},
                {128, -0.9943534368588579},
                {254, -0.005668750086692064},
                {255, 0.0}};
    // Entry i is log2(i / 255), so 128 gives just above -1 and 255 gives 0. Level 0 has no
    // logarithm and holds 0.0 instead. The comparison is exact, without a tolerance.
    for (const auto& e : logs) EXPECT_EQ(zul_plix_HDRUtil_tab_log2[e.i], e.v) << e.i;
    const struct {
        int i;
        double v;
    } divs[] = {{0, 0.0}, {1, 0.00392156862745098}, {128, 0.5019607843137255}, {200, 0.7843137254901961}, {255, 1.0}};
    for (const auto& e : divs) EXPECT_EQ(zul_plix_HDRUtil_tab_div_255[e.i], e.v) << e.i;
    for (int i = 0; i < 256; ++i) {
        // Hardware division is correctly rounded.
        EXPECT_EQ(zul_plix_HDRUtil_tab_div_255[i], i / 255.0) << i;
        // The rising order begins at entry 1: entry 0 holds 0.0, which is above entry 1 with about
        // -7.99.
        if (i >= 2) {
            EXPECT_LT(zul_plix_HDRUtil_tab_log2[i - 1], zul_plix_HDRUtil_tab_log2[i]) << i;
        }
    }
}

TEST(HDRUtilCParamTest, ApplyWorkedExamples) {
    struct Case {
        double a, b;
        int32_t x[6];
        int32_t y[6];
    };
    // With a = 1 and b = 0.5, level 64 gives 255 * sqrt(64 / 255) = 127.7, rounded to 128. The
    // third row shows that results are not cut at 255: a gain of 2 takes 255 to 510.
    const Case cases[] = {
        {1.0, 0.5, {1, 16, 64, 128, 200, 255}, {16, 64, 128, 181, 226, 255}},
        {1.0, 2.0, {1, 16, 64, 128, 200, 255}, {0, 1, 16, 64, 157, 255}},
        {2.0, 1.0, {0, 1, 100, 200, 254, 255}, {0, 2, 200, 400, 508, 510}},
        {1.0, 3.7, {0, 255, 0, 255, 0, 255}, {0, 255, 0, 255, 0, 255}},
        {3.0, 0.25, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},  // black stays black
    };
    for (const Case& c : cases) {
        const HDRUtilCParam p = uniform(c.a, c.b);
        for (uint32_t ch = 0; ch < 4; ++ch) {
            for (int k = 0; k < 6; ++k) {
                EXPECT_EQ(zul_plix_HDRUtilCParam_apply(c.x[k], &p, ch), c.y[k]) << c.a << " " << c.b << " " << c.x[k];
            }
        }
    }
    // Channels are separate.
    HDRUtilCParam q = uniform(1.0, 1.0);
    q.channel[2].a = 2.0;
    EXPECT_EQ(zul_plix_HDRUtilCParam_apply(100, &q, 1), 100);
    EXPECT_EQ(zul_plix_HDRUtilCParam_apply(100, &q, 2), 200);
    // Out-of-range indices read nothing outside the record and the table.
    EXPECT_EQ(zul_plix_HDRUtilCParam_apply(300, &q, 0), 255);
    // Levels are clamped to 0..255 before the curve, so 300 acts as 255 and -5 as 0. Channel 4 is
    // one past the last and gives 0.
    EXPECT_EQ(zul_plix_HDRUtilCParam_apply(-5, &q, 0), 0);
    EXPECT_EQ(zul_plix_HDRUtilCParam_apply(100, &q, 4), 0);
    // Beyond the 32-bit range the result saturates.
    const HDRUtilCParam huge = uniform(1e300, 1.0);
    // Converting a double beyond the range of int32_t is undefined in C++, so the limit has to be
    // applied before the conversion.
    EXPECT_EQ(zul_plix_HDRUtilCParam_apply(255, &huge, 0), INT32_MAX);
}

TEST(HDRUtilCParamTest, IdentityMapsEveryLevelToItself) {
    // Starting values far from 1, so a field that setIdentity left alone would be seen.
    HDRUtilCParam p = uniform(7.0, -3.0);
    EXPECT_EQ(zul_plix_HDRUtilCParam_setIdentity(&p), 0);
    EXPECT_TRUE(sameBits(p, uniform(1.0, 1.0)));
    for (uint32_t ch = 0; ch < 4; ++ch) {
        for (int32_t x = 0; x < 256; ++x) EXPECT_EQ(zul_plix_HDRUtilCParam_apply(x, &p, ch), x);
    }
}

TEST(HDRUtilCParamTest, InverseAndComposition) {
    const HDRUtilCParam id = uniform(1.0, 1.0);
    HDRUtilCParam out = uniform(5.0, 5.0);
    EXPECT_EQ(zul_plix_HDRUtilCParam_inv(&out, &id), 0);
    EXPECT_TRUE(sameBits(out, id));

    HDRUtilCParam p = uniform(1.3, 0.8);
    p.channel[3] = {0.7, 1.6};
    HDRUtilCParam pi, pii;
    zul_plix_HDRUtilCParam_inv(&pi, &p);
    // The inverse has exponent 1 / b and gain a^(-1 / b): 1 / 0.8 = 1.25 for the channels made by
    // uniform().
    EXPECT_EQ(pi.channel[0].b, 1.25);
    EXPECT_NEAR(pi.channel[0].a, 0.7203951986191387, 1e-14);  // 1.3^-1.25
    zul_plix_HDRUtilCParam_inv(&pii, &pi);
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(pii.channel[c].a, p.channel[c].a, 1e-14);
        EXPECT_NEAR(pii.channel[c].b, p.channel[c].b, 1e-15);
    }
    // The new gain depends on the old gain and the old exponent, so both must be read before
    // either is overwritten.
    HDRUtilCParam inPlace = p;
    zul_plix_HDRUtilCParam_inv(&inPlace, &inPlace);
    EXPECT_TRUE(sameBits(inPlace, pi));

    // Identity on the right gives p exactly.
    EXPECT_EQ(zul_plix_HDRUtilCParam_mul(&out, &p, &id), 0);
    EXPECT_TRUE(sameBits(out, p));
    // q first, then p: gain p.a·q.a^(p.b), exponent p.b·q.b.
    const HDRUtilCParam g = uniform(1.0, 0.5);
    const HDRUtilCParam q = uniform(2.0, 2.0);
    zul_plix_HDRUtilCParam_mul(&out, &g, &q);
    // Gain 1 * 2^0.5 = 1.414 and exponent 0.5 * 2 = 1. Swapped operands would give gain 2 * 1^2 =
    // 2, so this also pins the order.
    EXPECT_NEAR(out.channel[0].a, 1.4142135623730951, 1e-15);
    EXPECT_EQ(out.channel[0].b, 1.0);
    // A curve composed with its inverse maps every level to itself.
    zul_plix_HDRUtilCParam_mul(&out, &pi, &p);
    for (uint32_t ch = 0; ch < 4; ++ch) {
        for (int32_t x = 0; x < 256; ++x) EXPECT_EQ(zul_plix_HDRUtilCParam_apply(x, &out, ch), x);
    }
    // In place, as either operand.
    HDRUtilCParam sep;
    // The result in a separate record is the reference for both in-place calls.
    zul_plix_HDRUtilCParam_mul(&sep, &p, &q);
    HDRUtilCParam asQ = q;
    zul_plix_HDRUtilCParam_mul(&asQ, &p, &asQ);
    EXPECT_TRUE(sameBits(asQ, sep));
    HDRUtilCParam asP = p;
    zul_plix_HDRUtilCParam_mul(&asP, &asP, &q);
    EXPECT_TRUE(sameBits(asP, sep));
}

TEST(HDRUtilCParamTest, RegulateGains) {
    HDRUtilCParam one = uniform(1.0, 0.9);
    one.channel[0].a = 0.5;
    one.channel[1].a = 2.0;
    EXPECT_EQ(zul_plix_HDRUtil_regulateCParams(&one, 1), 0);
    // Every gain is divided by the largest one, here 2: 0.5 becomes 0.25, 2 becomes 1 and 1
    // becomes 0.5. Exponents stay as they are.
    const double gains[] = {0.25, 1.0, 0.5, 0.5};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(one.channel[c].a, gains[c]);
        EXPECT_EQ(one.channel[c].b, 0.9);
    }
    HDRUtilCParam many[2] = {uniform(1.0, 1.0), uniform(2.0, 1.0)};
    // One maximum serves all records: the 4 in the second record also divides the first, so 1
    // becomes 0.25 and the ratios between records survive.
    many[1].channel[3].a = 4.0;
    EXPECT_EQ(zul_plix_HDRUtil_regulateCParams(many, 2), 0);
    EXPECT_EQ(many[0].channel[0].a, 0.25);
    EXPECT_EQ(many[1].channel[0].a, 0.5);
    EXPECT_EQ(many[1].channel[3].a, 1.0);
    // A count of 0, or no positive gain, changes nothing.
    HDRUtilCParam keep = uniform(3.0, 2.0);
    EXPECT_EQ(zul_plix_HDRUtil_regulateCParams(&keep, 0), 0);
    EXPECT_TRUE(sameBits(keep, uniform(3.0, 2.0)));
    HDRUtilCParam zero = uniform(0.0, 2.0);
    zero.channel[1].a = -1.0;
    const HDRUtilCParam zeroBefore = zero;
    EXPECT_EQ(zul_plix_HDRUtil_regulateCParams(&zero, 1), 0);
    EXPECT_TRUE(sameBits(zero, zeroBefore));
}

TEST(HDRUtilCParamTest, EstimationIsNotAvailable) {
    HDRUtilCParam p = uniform(1.0, 1.0);
    int dummy = 0;
    void* d = &dummy;
    // Valid arguments reach the refusal itself. The first and third may be null, since the result
    // is not an invalid argument.
    EXPECT_EQ(zul_plix_HDRUtil_estimateCParams(nullptr, &p, nullptr, 1, d, d, d, 0, 1), r::kUnsupported);
    struct Case {
        bool params;
        int32_t count;
        bool images, masks, samples;
        int32_t level, sampleCount;
    };
    // Each row breaks exactly one argument of the valid call, so every check is tested alone. They
    // must come before the unsupported result, or that code would be returned here too.
    const Case bad[] = {
        {false, 1, true, true, true, 0, 1}, {true, 0, true, true, true, 0, 1}, {true, 1, false, true, true, 0, 1},
        {true, 1, true, false, true, 0, 1}, {true, 1, true, true, false, 0, 1}, {true, 1, true, true, true, -1, 1},
        {true, 1, true, true, true, 0, 0},
    };
    for (const Case& c : bad) {
        EXPECT_EQ(zul_plix_HDRUtil_estimateCParams(d, c.params ? &p : nullptr, d, c.count, c.images ? d : nullptr,
                                                   c.masks ? d : nullptr, c.samples ? d : nullptr, c.level,
                                                   c.sampleCount),
                  r::kInvalidArgument);
    }
    EXPECT_TRUE(sameBits(p, uniform(1.0, 1.0)));
}

}  // namespace

namespace {

// Mixes in one byte at a time, wrapping modulo 2^64, so the order of the bytes matters. Passing
// the previous result as h continues the same digest over another block.
uint64_t digest(const void* p, size_t n, uint64_t h = 1469598103934665603ull) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Curves and levels come out with the same bits on every target.
TEST(HDRUtilCParamTest, BitsArePortable) {
    HDRUtilCParam p = uniform(1.3, 0.8);
    p.channel[1] = {0.6, 1.7};
    p.channel[2] = {1.1, 0.45};
    p.channel[3] = {2.5, 1.05};
    HDRUtilCParam q = uniform(0.9, 1.2);
    HDRUtilCParam inv, prod;
    zul_plix_HDRUtilCParam_inv(&inv, &p);
    zul_plix_HDRUtilCParam_mul(&prod, &p, &q);
    // The doubles enter as they lie in memory, so byte order and field layout are part of the
    // expected value.
    uint64_t h = digest(&inv, sizeof inv);
    h = digest(&prod, sizeof prod, h);
    for (uint32_t ch = 0; ch < 4; ++ch) {
        for (int32_t x = 0; x < 256; ++x) {
            int32_t y = zul_plix_HDRUtilCParam_apply(x, &prod, ch);
            h = digest(&y, sizeof y, h);
        }
    }
    // Covers both records and 4 * 256 applied levels. Changing an input curve or the order of the
    // digest calls calls for a new expected number.
    EXPECT_EQ(h, 7930860290723876027ull);
}

}  // namespace
