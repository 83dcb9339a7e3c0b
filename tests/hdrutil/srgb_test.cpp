/*
 * Checks the sRGB transfer functions, the 256-entry table of decoded byte values, and the return
 * codes of two further calls. The transfer functions are held against the formula of their linear
 * part, against points of the power part and against each other; the table is then held against
 * the decoding function. A hash over the raw result bytes pins the results to the last bit.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/rawdouble.h"
#include "core/result.h"
#include "hdrutil/srgb.h"
#include "support/test_arena.h"

namespace {

namespace r = zul_plix_result;

TEST(HDRUtilSrgbTest, TransferFunctions) {
    // The threshold itself still belongs to the linear part, as do 0 and negative input. That part
    // is a single division, so exact equality is asked, while the power part gets a tolerance.
    EXPECT_EQ(zul_plix_HDRUtil_sRGB_degamma(0.04045), 0.04045 / 12.92);
    EXPECT_EQ(zul_plix_HDRUtil_sRGB_degamma(0.0), 0.0);
    EXPECT_EQ(zul_plix_HDRUtil_sRGB_degamma(-0.5), -0.5 / 12.92);
    EXPECT_NEAR(zul_plix_HDRUtil_sRGB_degamma(1.0), 1.0, 1e-15);
    EXPECT_NEAR(zul_plix_HDRUtil_sRGB_degamma(0.5), 0.214041, 1e-6);
    EXPECT_EQ(zul_plix_HDRUtil_sRGB_gamma(0.0031308), 0.0031308 * 12.92);
    EXPECT_EQ(zul_plix_HDRUtil_sRGB_gamma(-1.0), -12.92);
    EXPECT_NEAR(zul_plix_HDRUtil_sRGB_gamma(1.0), 1.0, 1e-15);
    EXPECT_NEAR(zul_plix_HDRUtil_sRGB_gamma(0.214041), 0.5, 1e-6);
    const double nan = zul_plix_RawDouble_const_NAN;
    // NaN is the one value that differs from itself, so this passes only if the NaN comes through.
    EXPECT_NE(zul_plix_HDRUtil_sRGB_degamma(nan), zul_plix_HDRUtil_sRGB_degamma(nan));
    // 1/64 is exact in binary, so the sum picks up no rounding error and the loop does reach 1.0.
    for (double x = 0.0; x <= 1.0; x += 1.0 / 64) {
        EXPECT_NEAR(zul_plix_HDRUtil_sRGB_gamma(zul_plix_HDRUtil_sRGB_degamma(x)), x, 1e-13) << x;
    }
}

TEST(HDRUtilSrgbTest, DegammaTable) {
    const double* t = zul_plix_HDRUtil_tab_srgb_degamma;
    EXPECT_EQ(sizeof zul_plix_HDRUtil_tab_srgb_degamma, 2048u);
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(t[1], (1.0 / 255) / 12.92);
    EXPECT_NEAR(t[1], 0.000303527, 1e-9);
    // 10 / 255 is about 0.0392 and below the threshold 0.04045, while 11 / 255 is about 0.0431 and
    // above it.
    EXPECT_EQ(t[10], (10.0 / 255) / 12.92);  // last entry of the linear segment
    EXPECT_NEAR(t[128], 0.215861, 1e-6);
    EXPECT_EQ(t[255], 1.0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_NEAR(t[i], zul_plix_HDRUtil_sRGB_degamma(i / 255.0), 1e-14) << i;
        if (i > 0) {
            EXPECT_LT(t[i - 1], t[i]) << i;
        }
    }
}

TEST(HDRUtilSrgbTest, Blend16Stub) {
    TestArena arena(8192);
    int dummy = 0;
    void* d = &dummy;
    // Null is accepted in the first and fourth place. The refused allocation further down yields
    // kOutOfMemory instead of kUnsupported, so memory is requested before this answer is given.
    EXPECT_EQ(zul_plix_HDRUtil_blend16(nullptr, d, d, nullptr, d, 1, arena.heap()), r::kUnsupported);
    EXPECT_TRUE(arena.allReturned());
    arena.failAt(1);
    EXPECT_EQ(zul_plix_HDRUtil_blend16(nullptr, d, d, nullptr, d, 1, arena.heap()), r::kOutOfMemory);
    EXPECT_EQ(zul_plix_HDRUtil_blend16(nullptr, d, d, nullptr, d, 1, nullptr), r::kOutOfMemory);
    EXPECT_EQ(zul_plix_HDRUtil_blend16(d, nullptr, d, d, d, 1, arena.heap()), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_blend16(d, d, nullptr, d, d, 1, arena.heap()), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_blend16(d, d, d, d, nullptr, 1, arena.heap()), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_blend16(d, d, d, d, d, 0, arena.heap()), r::kInvalidArgument);
    EXPECT_TRUE(arena.allReturned());
}

TEST(HDRUtilSrgbTest, EdgeblurStub) {
    int dummy = 0;
    void* d = &dummy;
    // The first call is the accepted baseline; each line after it spoils a single argument, which
    // ties the refusal to that argument.
    EXPECT_EQ(zul_plix_HDRUtil_edgeblur(d, d, d, 1, 1, 0, d), 0);
    EXPECT_EQ(zul_plix_HDRUtil_edgeblur(d, d, d, 1, 1, 0, nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_edgeblur(nullptr, d, d, 1, 1, 0, d), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_edgeblur(d, nullptr, d, 1, 1, 0, d), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_edgeblur(d, d, nullptr, 1, 1, 0, d), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_edgeblur(d, d, d, 0, 1, 0, d), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_edgeblur(d, d, d, 1, 0, 0, d), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_edgeblur(d, d, d, 1, 1, -1, d), r::kInvalidArgument);
}

}  // namespace

namespace {

TEST(HDRUtilSrgbTest, BitsArePortable) {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i <= 64; ++i) {
        double v[2] = {zul_plix_HDRUtil_sRGB_degamma(i / 64.0), zul_plix_HDRUtil_sRGB_gamma(i / 64.0)};
        const uint8_t* b = reinterpret_cast<const uint8_t*>(v);
        for (size_t k = 0; k < sizeof v; ++k) {
            // Xor and multiplication by an odd constant are both reversible modulo 2^64, so a
            // change in a single result byte always changes the final hash. Bytes enter in memory
            // order, which makes the expected value depend on the platform's byte order too.
            h ^= b[k];
            h *= 1099511628211ull;
        }
    }
    EXPECT_EQ(h, 18116118435631352124ull);
}

}  // namespace
