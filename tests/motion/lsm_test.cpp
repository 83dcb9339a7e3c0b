#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/double.h"
#include "motion/lsm.h"

namespace {

using zul_plix::Double;
using zul_plix::Lsm0;
using zul_plix::Lsm2;
using zul_plix::Lsm4;
using zul_plix::Lsm6;
using zul_plix::Lsm8;
using zul_plix::Mvec6F32;

using Model = std::array<int32_t, 6>;
constexpr Model kIdentity = {32768, 0, 0, 0, 32768, 0};

Model of(const Mvec6F32& m) { return {m.m[0], m.m[1], m.m[2], m.m[3], m.m[4], m.m[5]}; }

struct Corr {
    int32_t x1, y1, w, x2, y2;
};

// Filled with a pattern so that a solve that writes nothing shows.
Mvec6F32 garbage() {
    Mvec6F32 m;
    for (int32_t& v : m.m) v = 0x5a5a5a5a;
    return m;
}

template <typename Acc, typename Init, typename Add, typename Solve>
Model fit(Init init, Add add, Solve solve, const std::vector<Corr>& cs, Acc* acc) {
    init(acc);
    for (const Corr& c : cs) add(acc, c.x1, c.y1, c.w, c.x2, c.y2);
    Mvec6F32 out = garbage();
    EXPECT_EQ(solve(acc, &out), 0);
    return of(out);
}

Model fit2(const std::vector<Corr>& cs) {
    Lsm2 s;
    return fit(zul_plix_Lsm2_init, zul_plix_Lsm2_add, zul_plix_Lsm2_solve, cs, &s);
}
Model fit4(const std::vector<Corr>& cs) {
    Lsm4 s;
    return fit(zul_plix_Lsm4_init, zul_plix_Lsm4_add, zul_plix_Lsm4_solve, cs, &s);
}
Model fit6(const std::vector<Corr>& cs) {
    Lsm6 s;
    return fit(zul_plix_Lsm6_init, zul_plix_Lsm6_add, zul_plix_Lsm6_solve, cs, &s);
}

// Correspondences of x2 = a·x1 + b·y1 + c, y2 = d·x1 + e·y1 + f at grid points.
std::vector<Corr> affinePoints(const std::array<int32_t, 6>& p, int n, int32_t w = 1) {
    std::vector<Corr> cs;
    for (int i = 0; i < n; ++i) {
        const int32_t x = (i * 7) % 11 - 5, y = (i * 5) % 13 - 6;
        cs.push_back({x, y, w, p[0] * x + p[1] * y + p[2], p[3] * x + p[4] * y + p[5]});
    }
    return cs;
}

void expectWithinOne(const Model& got, const Model& want) {
    for (int i = 0; i < 6; ++i) EXPECT_LE(std::abs(got[i] - want[i]), 1) << i;
}

TEST(Lsm, NoFreedomIsTheIdentity) {
    Lsm0 s;
    EXPECT_EQ(zul_plix_Lsm0_init(&s), 0);
    EXPECT_EQ(zul_plix_Lsm0_add(&s, 1, 2, 3, 4, 5), 0);
    Mvec6F32 out = garbage();
    EXPECT_EQ(zul_plix_Lsm0_solve(&s, &out), 0);
    EXPECT_EQ(of(out), kIdentity);
    out = garbage();
    EXPECT_EQ(zul_plix_Lsm0_solveLowerDOF(&s, &out), 0);
    EXPECT_EQ(of(out), kIdentity);
}

TEST(Lsm, TranslationFit) {
    EXPECT_EQ(fit2({}), kIdentity);
    EXPECT_EQ(fit2({{0, 0, 1, 3, -2}}), (Model{32768, 0, 98304, 0, 32768, -65536}));
    // Weighted mean of the displacements, truncated: (1·1 + 2·2) / 3 = 5/3.
    EXPECT_EQ(fit2({{0, 0, 1, 1, 0}, {4, 4, 2, 6, 4}}), (Model{32768, 0, 54613, 0, 32768, 0}));
    // Weights that cancel leave the identity.
    EXPECT_EQ(fit2({{0, 0, 1, 5, 5}, {0, 0, -1, 5, 5}}), kIdentity);
    Lsm2 s;
    zul_plix_Lsm2_init(&s);
    zul_plix_Lsm2_add(&s, 0, 0, 1, 3, -2);
    Mvec6F32 out = garbage();
    EXPECT_EQ(zul_plix_Lsm2_solveLowerDOF(&s, &out), 0);
    EXPECT_EQ(of(out), kIdentity);
}

TEST(Lsm, SimilarityFit) {
    // a = 1, b = 0, tx = 2, ty = 1.
    const std::vector<Corr> five = affinePoints({1, 0, 2, 0, 1, 1}, 5);
    expectWithinOne(fit4(five), {32768, 0, 65536, 0, 32768, 32768});
    // A rotation and scale: a = 2, b = 1 (x2 = 2x + y + 3, y2 = -x + 2y - 4).
    expectWithinOne(fit4(affinePoints({2, 1, 3, -1, 2, -4}, 9)), {65536, 32768, 98304, -32768, 65536, -131072});
    // Four points of positive weight (plus any of weight 0 or below) fall back
    // to the translation although they fix a similarity.
    std::vector<Corr> four(five.begin(), five.begin() + 4);
    four.push_back({100, 100, 0, 7, 7});
    four.push_back({-50, 20, -1, 0, 0});
    Lsm4 s;
    const Model got = fit(zul_plix_Lsm4_init, zul_plix_Lsm4_add, zul_plix_Lsm4_solve, four, &s);
    Mvec6F32 lower = garbage();
    EXPECT_EQ(zul_plix_Lsm4_solveLowerDOF(&s, &lower), 0);
    EXPECT_EQ(got, of(lower));
    EXPECT_EQ(s.positive, 4);
    EXPECT_EQ(got[0], 32768);
    EXPECT_EQ(got[1], 0);
    // All five points at the origin: the first pivot is 0.
    const Model same = fit4(std::vector<Corr>(5, Corr{0, 0, 1, 3, -2}));
    EXPECT_EQ(same, (Model{32768, 0, 98304, 0, 32768, -65536}));
}

TEST(Lsm, AffineFit) {
    expectWithinOne(fit6(affinePoints({1, 0, 2, 0, 1, 1}, 6)), {32768, 0, 65536, 0, 32768, 32768});
    expectWithinOne(fit6(affinePoints({2, -1, 5, 3, 1, -7}, 12, 3)),
                    {65536, -32768, 163840, 98304, 32768, -229376});
    // First points on the line y1 = x1: a zero pivot, the translation fallback.
    const std::vector<Corr> line = {{0, 0, 1, 1, 2}, {1, 1, 1, 2, 3}, {2, 2, 1, 3, 4}};
    EXPECT_EQ(fit6(line), (Model{32768, 0, 32768, 0, 32768, 65536}));
    EXPECT_EQ(fit6({}), kIdentity);
}

// The pivot test keeps a pivot lying on a bound. Four unit-weight points
// (±1, ±1) and (0, 0) of weight 10 make the pivots of the similarity fit
// Σw·(x1² + y1²) = 8 twice, then Σw = 14 twice, and of the affine fit
// Σw·x1² = 4, Σw·y1² = 4 and Σw = 14. With the bounds at ± the smallest
// pivot the fit passes; just beyond it, it falls back to the translation.
TEST(Lsm, PivotOnTheBoundPasses) {
    std::vector<Corr> cs;
    const int32_t pts[5][3] = {{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {0, 0, 10}};
    for (const auto& p : pts) cs.push_back({p[0], p[1], p[2], 2 * p[0] + 3, 2 * p[1]});
    for (int k = 0; k < 2; ++k) {
        Lsm4 s;
        zul_plix_Lsm4_init(&s);
        EXPECT_EQ(zul_plix::doubleToBinary64(s.lowerBound), -1.0 / 256);
        EXPECT_EQ(zul_plix::doubleToBinary64(s.upperBound), 1.0 / 256);
        for (const Corr& c : cs) zul_plix_Lsm4_add(&s, c.x1, c.y1, c.w, c.x2, c.y2);
        ASSERT_EQ(s.swr1, 8);
        s.lowerBound = zul_plix::doubleFromBinary64(-8.0);
        s.upperBound = zul_plix::doubleFromBinary64(k == 0 ? 8.0 : 8.000001);
        Mvec6F32 out = garbage();
        zul_plix_Lsm4_solve(&s, &out);
        EXPECT_EQ(of(out), k == 0 ? (Model{65536, 0, 98304, 0, 65536, 0}) : (Model{32768, 0, 98304, 0, 32768, 0}));
    }
    for (int k = 0; k < 2; ++k) {
        Lsm6 s;
        zul_plix_Lsm6_init(&s);
        for (const Corr& c : cs) zul_plix_Lsm6_add(&s, c.x1, c.y1, c.w, c.x2, c.y2);
        ASSERT_EQ(s.swx1x1, 4);
        s.lowerBound = zul_plix::doubleFromBinary64(-4.0);
        s.upperBound = zul_plix::doubleFromBinary64(k == 0 ? 4.0 : 4.000001);
        Mvec6F32 out = garbage();
        zul_plix_Lsm6_solve(&s, &out);
        EXPECT_EQ(of(out), k == 0 ? (Model{65536, 0, 98304, 0, 65536, 0}) : (Model{32768, 0, 98304, 0, 32768, 0}));
    }
}

// Sums wrap at their width; the affine sums are formed in 32 bits and then
// widened.
TEST(Lsm, SumsWrapAtTheirWidth) {
    Lsm2 s2;
    zul_plix_Lsm2_init(&s2);
    zul_plix_Lsm2_add(&s2, 65536, 0, 65536, 0, 0);
    EXPECT_EQ(s2.swx1, 0);
    Lsm6 s6;
    zul_plix_Lsm6_init(&s6);
    zul_plix_Lsm6_add(&s6, 65536, 3, 1, 0, 0);
    zul_plix_Lsm6_add(&s6, 40000, 3, 2, 0, 0);
    EXPECT_EQ(s6.swx1x1, static_cast<int64_t>(static_cast<int32_t>(2u * 40000u * 40000u)));
    EXPECT_EQ(s6.swx1, 65536 + 80000);
    EXPECT_EQ(s6.sw, 3);
}

TEST(Lsm, PerspectiveSums) {
    Lsm8 s;
    EXPECT_EQ(zul_plix_Lsm8_init(&s), 0);
    for (double v : s.s) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(zul_plix_Lsm8_add(&s, 2, 3, 5, -7, 2), 0);  // weight last
    const double r2 = 25 + 49;
    const double want[23] = {2,          4,          6,           10,          -14,        8,
                             18,         12,         20,          -28,         30,         -42,
                             8 * 5,      18 * 5,     12 * 5,      8 * -7,      18 * -7,    12 * -7,
                             4 * r2,     6 * r2,     8 * r2,      12 * r2,     18 * r2};
    for (int i = 0; i < 23; ++i) EXPECT_EQ(s.s[i], want[i]) << i;
    Lsm8 before = s;
    EXPECT_EQ(zul_plix_Lsm8_solve(&s), 0);
    zul_plix::Mvec8F32 out;
    std::memset(&out, 0x5a, sizeof out);
    const zul_plix::Mvec8F32 copy = out;
    EXPECT_EQ(zul_plix_Lsm8_outputMvec(&s, &out), 0);
    EXPECT_EQ(std::memcmp(&out, &copy, sizeof out), 0);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
}

}  // namespace
