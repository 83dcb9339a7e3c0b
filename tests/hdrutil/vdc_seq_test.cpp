// Sampling sequences: the worked periods and values of VdcSeq, and VdcSeq and
// VDC against the radical inverse over whole periods.
#include "hdrutil/vdc_seq.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hdrutil/vdc.h"
#include "radical_inverse.h"

namespace {

// Each call starts its own sequence at value number 1, so asking for the leading values does not
// move a record the caller holds.
std::vector<uint32_t> firstValues(uint32_t base, uint32_t limit, int n) {
    zul_plix::VdcSeq s;
    zul_plix_VdcSeq_init(&s, base, limit);
    std::vector<uint32_t> v;
    for (int i = 0; i < n; ++i) v.push_back(zul_plix_VdcSeq_nextUint32(&s));
    return v;
}

TEST(HDRUtilVdcSeq, PeriodsAndFirstValues) {
    struct Case {
        uint32_t base, limit, period;
        std::vector<uint32_t> values;
    };
    // The period for base 3 is 3^10 = 59049, so the lowest digit of the index weighs 3^9 = 19683
    // and the next one 3^8 = 6561. Index 4 is 11 in base 3 and gives p8 + p9; index 3 is 10 and
    // gives p8 alone.
    const uint32_t p9 = 19683, p8 = 6561;
    // Base 2 with limit 3 lists six values for a period of 4, so the list passes the 0 that ends
    // the period and starts again at 2. A limit of 0 gives the largest power of the base that fits
    // 32 bits: 2^31 and 3^20.
    const Case cases[] = {
        {2, 65536, 65536, {32768, 16384, 49152, 8192, 40960, 24576, 57344, 4096}},
        {3, 65536, 59049, {p9, 2 * p9, p8, p8 + p9, p8 + 2 * p9, 2 * p8, 2 * p8 + p9, 2 * p8 + 2 * p9}},
        {2, 3, 4, {2, 1, 3, 0, 2, 1}},
        {5, 100, 25, {5, 10, 15, 20, 1, 6, 11, 16}},
        {2, 65535, 32768, {16384, 8192, 24576}},
        {2, 0, 2147483648u, {1073741824u, 536870912u}},
        {3, 0, 3486784401u, {1162261467u, 2324522934u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "base " << c.base << " limit " << c.limit);
        zul_plix::VdcSeq s;
        zul_plix_VdcSeq_init(&s, c.base, c.limit);
        EXPECT_EQ(s.period, c.period);
        // The 0 of a new record is not handed out first: the first call advances, then returns
        // value number 1.
        EXPECT_EQ(s.current, 0u);
        EXPECT_EQ(firstValues(c.base, c.limit, static_cast<int>(c.values.size())), c.values);
    }
}

TEST(HDRUtilVdcSeq, WholePeriodIsTheRadicalInverse) {
    for (uint32_t base : {2u, 3u}) {
        zul_plix::VdcSeq s;
        zul_plix_VdcSeq_init(&s, base, 65536);
        // 2^16 = 65536 and 3^10 = 59049 are the periods for this limit, so these digit counts span
        // exactly one period.
        const uint32_t digits = base == 2 ? 16 : 10;
        // The two steps past the period cover the wrap: k = period expects 0, and k = period + 1
        // expects the first value again.
        for (uint32_t k = 1; k <= s.period + 2; ++k)
            ASSERT_EQ(zul_plix_VdcSeq_nextUint32(&s), radicalInverse(k % s.period, base, digits)) << base << " " << k;
    }
}

// Seeking to advance k leaves the sequence where k advances leave it, past
// the period too.
TEST(HDRUtilVdcSeq, SeekMatchesTheAdvances) {
    for (uint32_t base : {2u, 3u, 5u}) {
        zul_plix::VdcSeq walked, sought;
        zul_plix_VdcSeq_init(&walked, base, 65536);
        zul_plix_VdcSeq_init(&sought, base, 65536);
        // Single steps up to 300, then strides of 97 to keep the run short. The strides still land
        // past the period: for base 2 the last k is 65581, which is 45 beyond 65536.
        for (uint32_t k = 0; k < walked.period + 50; k += (k < 300 ? 1 : 97)) {
            zul_plix::vdcSeqSeek(&sought, k);
            ASSERT_EQ(sought.current, walked.current) << base << " " << k;
            // This call moves sought one value on, so the next seek has to set the position
            // outright and cannot count from where the last one left it.
            ASSERT_EQ(zul_plix_VdcSeq_nextUint32(&sought), radicalInverse((k + 1) % walked.period, base,
                                                                          base == 2 ? 16 : base == 3 ? 10 : 6))
                << base << " " << k;
            // The number of advances must equal the stride of the loop header, or walked would no
            // longer stand at advance k.
            for (uint32_t j = 0; j < (k < 300 ? 1u : 97u); ++j) zul_plix_VdcSeq_nextUint32(&walked);
        }
    }
}

TEST(HDRUtilVdcSeq, ResetAndFraction) {
    zul_plix::VdcSeq s;
    zul_plix_VdcSeq_init(&s, 2, 65536);
    // The fraction is the integer value over the period, 32768 / 65536 here; with a power of two
    // below the line it is exact, so plain equality holds.
    EXPECT_EQ(zul_plix_VdcSeq_next(&s), 0.5);
    EXPECT_EQ(zul_plix_VdcSeq_next(&s), 0.25);
    EXPECT_EQ(zul_plix_VdcSeq_next(&s), 0.75);
    zul_plix_VdcSeq_init(&s, 3, 65536);
    zul_plix_VdcSeq_nextUint32(&s);
    zul_plix_VdcSeq_nextUint32(&s);
    // Reset returns the period and goes back to the start: the next value is 59049 / 3 = 19683
    // again, where a third advance would have given 6561.
    EXPECT_EQ(zul_plix_VdcSeq_reset(&s), 59049u);
    EXPECT_EQ(zul_plix_VdcSeq_nextUint32(&s), 19683u);
}

// VDC: the record of both configurations, their values over a whole period
// (the same as VdcSeq's), and value number P of 0.
TEST(HDRUtilVdc, ConfigurationsAndWholePeriods) {
    struct Case {
        uint32_t base, digits, period, top, recip, recip1;
    };
    // The top step is (base - 1) * period / base, for base 3 2 * 19683 = 39366. The reciprocals
    // are 32768 over base and over base - 1, in whole numbers: 10922.67 becomes 10923, and 32768 /
    // 2 is 16384.
    const Case cases[] = {{2, 16, 65536, 32768, 16384, 32768}, {3, 10, 59049, 39366, 10923, 16384}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "base " << c.base);
        zul_plix::VDC v;
        zul_plix_VDC_init(&v, c.base, c.digits);
        EXPECT_EQ(v.current, 0u);
        EXPECT_EQ(v.period, c.period);
        EXPECT_EQ(v.topStep, c.top);
        EXPECT_EQ(v.baseReciprocal, c.recip);
        EXPECT_EQ(v.baseMinus1Reciprocal, c.recip1);
        zul_plix::VdcSeq s;
        zul_plix_VdcSeq_init(&s, c.base, 65536);
        // Both records advance once per turn and must stay in step; going three past the period
        // leaves v at a nonzero value, so the reset below has something to undo.
        for (uint32_t k = 1; k <= c.period + 3; ++k) {
            zul_plix_VDC_next(&v);
            ASSERT_EQ(v.current, zul_plix_VdcSeq_nextUint32(&s)) << k;
            ASSERT_EQ(v.current, radicalInverse(k % c.period, c.base, c.digits)) << k;
            if (k == c.period) {
                ASSERT_EQ(v.current, 0u);
            }
        }
        zul_plix_VDC_reset(&v);
        EXPECT_EQ(v.current, 0u);
        zul_plix_VDC_next(&v);
        EXPECT_EQ(v.current, c.period / c.base);
    }
    zul_plix::VDC v;
    zul_plix_VDC_init(&v, 3, 10);
    const uint32_t p = 59049;
    // Indices 4, 5 and 6 are 11, 12 and 20 in base 3, mirrored to 4/9, 7/9 and 2/9 of the period.
    // 59049 is divisible by 9, so the divisions are exact.
    const uint32_t want[] = {p / 3, 2 * p / 3, p / 9, 4 * p / 9, 7 * p / 9, 2 * p / 9};
    for (uint32_t w : want) {
        zul_plix_VDC_next(&v);
        EXPECT_EQ(v.current, w);
    }
}

}  // namespace
