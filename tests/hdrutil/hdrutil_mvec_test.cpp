#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "core/result.h"
#include "hdrutil/hdrutil_mvec.h"

namespace {

using zul_plix::HDRUtilMvec;
using zul_plix::Mvec6F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

constexpr int32_t kOne = 32768;

HDRUtilMvec blank() {
    HDRUtilMvec m;
    std::memset(&m, 0, sizeof m);
    return m;
}
std::array<int32_t, 6> vals(const Mvec6F32& m) { return {m.m[0], m.m[1], m.m[2], m.m[3], m.m[4], m.m[5]}; }
std::array<double, 9> mat(const HDRUtilMvec& m) {
    std::array<double, 9> a;
    for (int i = 0; i < 9; ++i) a[i] = m.model.perspective.h[i];
    return a;
}
std::array<int32_t, 2> map(const HDRUtilMvec& m, int32_t x, int32_t y) {
    std::array<int32_t, 2> o{-7, -7};
    EXPECT_EQ(zul_plix_HDRUtilMvec_transform(&m, &o[0], &o[1], x, y), 0);
    return o;
}

TEST(HDRUtilMvecTest, IdentitiesMapHalfPixelsToF32) {
    for (int32_t kind : {0, 1}) {
        HDRUtilMvec m = blank();
        ASSERT_EQ(zul_plix_HDRUtilMvec_setIdentity(&m, kind), 0);
        EXPECT_EQ(m.kind, kind);
        EXPECT_EQ(zul_plix_HDRUtilMvec_isIdentity(&m), 1);
        const int32_t pts[][2] = {{0, 0}, {5, -9}, {-1000, 4095}, {3, 1}};
        for (const auto& p : pts) {
            EXPECT_EQ(map(m, 2 * p[0], 2 * p[1]), (std::array<int32_t, 2>{p[0] * kOne, p[1] * kOne})) << kind;
        }
        EXPECT_EQ(map(m, 3, 1), (std::array<int32_t, 2>{49152, 16384})) << kind;
    }
    HDRUtilMvec m = blank();
    EXPECT_EQ(zul_plix_HDRUtilMvec_setIdentity(&m, 2), r::kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtilMvec_setIdentity(nullptr, 0), r::kInvalidArgument);
}

TEST(HDRUtilMvecTest, AffineMapperHalvesTiesToEven) {
    struct Case {
        int32_t m0, m2;
        int32_t x;
        int32_t ex;
    };
    const Case cases[] = {
        {0, 1, 0, 1},   // t = 2
        {1, 1, 1, 2},   // t = 3
        {1, 2, 1, 2},   // t = 5
        {1, -2, 1, -2}, // t = -3
        {1, 0, -1, 0},  // t = -1
        {1, -1, 1, 0},  // t = -1
        {0, -1, 0, -1}, // t = -2
    };
    for (const Case& c : cases) {
        HDRUtilMvec m = blank();
        ASSERT_EQ(zul_plix_HDRUtilMvec6F32_set(&m, c.m0, 0, c.m2, 0, c.m0, c.m2), 0);
        EXPECT_EQ(map(m, c.x, c.x), (std::array<int32_t, 2>{c.ex, c.ex})) << c.m0 << " " << c.m2 << " " << c.x;
    }
}

TEST(HDRUtilMvecTest, PerspectiveMapperRoundsTiesToEvenAndSaturates) {
    struct Case {
        double h0;
        int32_t ex;
    };
    // Input x = 1 is half a pixel: the result is h0 x 16384.
    const Case cases[] = {
        {5.0 / kOne, 2}, {7.0 / kOne, 4}, {-5.0 / kOne, -2}, {-7.0 / kOne, -4}, {1.0 / kOne, 0},
        {3.0 / kOne, 2}, {1.0e6, INT32_MAX}, {-1.0e6, INT32_MIN},
    };
    for (const Case& c : cases) {
        HDRUtilMvec m = blank();
        ASSERT_EQ(zul_plix_HDRUtilMvec8Real_set(&m, c.h0, 0, 0, 0, 1, 0, 0, 0, 1), 0);
        EXPECT_EQ(map(m, 1, 0)[0], c.ex) << c.h0;
    }
    // A division by the third row: (x, y) -> (x, y) / (0.5x + 1).
    HDRUtilMvec p = blank();
    zul_plix_HDRUtilMvec8Real_set(&p, 1, 0, 0, 0, 1, 0, 0.5, 0, 1);
    EXPECT_EQ(map(p, 4, 6), (std::array<int32_t, 2>{kOne, 49152}));
}

TEST(HDRUtilMvecTest, SettersStoreKindMapperAndModel) {
    HDRUtilMvec m = blank();
    const Mvec6F32 a{{1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(zul_plix_HDRUtilMvec6F32_initByMvec(&m, &a), 0);
    EXPECT_EQ(m.kind, 0);
    EXPECT_EQ(vals(m.model.affine), vals(a));
    EXPECT_NE(m.mapper, nullptr);
    EXPECT_EQ(zul_plix_HDRUtilMvec6F32_setIdentity(&m), 0);
    EXPECT_EQ(vals(m.model.affine), (std::array<int32_t, 6>{kOne, 0, 0, 0, kOne, 0}));

    Mvec8Real p{{1, 2, 3, 4, 5, 6, 7, 8, 9}, {0.1, 0.2, 0.3}};
    EXPECT_EQ(zul_plix_HDRUtilMvec8Real_initByMvec(&m, &p), 0);
    EXPECT_EQ(m.kind, 1);
    EXPECT_EQ(std::memcmp(&m.model.perspective, &p, sizeof p), 0);
    EXPECT_EQ(zul_plix_HDRUtilMvec8Real_set(&m, 9, 8, 7, 6, 5, 4, 3, 2, 1), 0);
    EXPECT_EQ(mat(m), (std::array<double, 9>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(m.model.perspective.angle[2], 0.3);  // angles stay
    EXPECT_EQ(zul_plix_HDRUtilMvec8Real_setIdentity(&m), 0);
    EXPECT_EQ(m.model.perspective.angle[0], 0.0);
    EXPECT_EQ(zul_plix_HDRUtilMvec_isIdentity(&m), 1);

    EXPECT_EQ(zul_plix_HDRUtilMvec6F32_setIdentity(nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec6F32_initByMvec(nullptr, &a), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec6F32_initByMvec(&m, nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec6F32_set(nullptr, 1, 2, 3, 4, 5, 6), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec8Real_setIdentity(nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec8Real_initByMvec(nullptr, &p), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec8Real_initByMvec(&m, nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec8Real_set(nullptr, 1, 0, 0, 0, 1, 0, 0, 0, 1), r::kInvalidArgument);
}

TEST(HDRUtilMvecTest, IsIdentity) {
    HDRUtilMvec m = blank();
    zul_plix_HDRUtilMvec8Real_set(&m, 1, -0.0, 0, 0, 1, 0, -0.0, 0, 1);
    m.model.perspective.angle[0] = 0.5;
    EXPECT_EQ(zul_plix_HDRUtilMvec_isIdentity(&m), 1);
    m.model.perspective.h[5] = 1e-300;
    EXPECT_EQ(zul_plix_HDRUtilMvec_isIdentity(&m), 0);
    zul_plix_HDRUtilMvec6F32_set(&m, kOne, 0, 0, 0, kOne, 1);
    EXPECT_EQ(zul_plix_HDRUtilMvec_isIdentity(&m), 0);
    m.kind = 2;
    EXPECT_EQ(zul_plix_HDRUtilMvec_isIdentity(&m), 0);
    EXPECT_EQ(zul_plix_HDRUtilMvec_isIdentity(nullptr), 0);
}

TEST(HDRUtilMvecTest, TransformChecks) {
    HDRUtilMvec m = blank();
    int32_t x = 5, y = 6;
    EXPECT_EQ(zul_plix_HDRUtilMvec_transform(&m, &x, &y, 2, 2), r::kInvalidState);
    EXPECT_EQ(x, 5);
    zul_plix_HDRUtilMvec_setIdentity(&m, 1);
    EXPECT_EQ(zul_plix_HDRUtilMvec_transform(nullptr, &x, &y, 2, 2), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec_transform(&m, nullptr, &y, 2, 2), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec_transform(&m, &x, nullptr, 2, 2), r::kInvalidArgument);
}

TEST(HDRUtilMvecTest, TranslateAndExpand) {
    HDRUtilMvec p = blank();
    zul_plix_HDRUtilMvec8Real_setIdentity(&p);
    EXPECT_EQ(zul_plix_HDRUtilMvec8Real_translate(&p, 3, 4), 0);
    EXPECT_EQ(map(p, 0, 0), (std::array<int32_t, 2>{3 * kOne, 4 * kOne}));
    EXPECT_EQ(zul_plix_HDRUtilMvec8Real_expand(&p, 2, 0.5), 0);  // applied after the translation
    EXPECT_EQ(map(p, 2, 2), (std::array<int32_t, 2>{8 * kOne, 5 * 16384}));

    // Zoom by 2 about the centre of a 100 x 50 frame.
    HDRUtilMvec z = blank();
    zul_plix_HDRUtilMvec_setIdentity(&z, 1);
    zul_plix_HDRUtilMvec8Real_translate(&z, -50, -25);
    zul_plix_HDRUtilMvec8Real_expand(&z, 2, 2);
    zul_plix_HDRUtilMvec8Real_translate(&z, 50, 25);
    EXPECT_EQ(map(z, 100, 50), (std::array<int32_t, 2>{50 * kOne, 25 * kOne}));
    EXPECT_EQ(map(z, 0, 0), (std::array<int32_t, 2>{-50 * kOne, -25 * kOne}));

    HDRUtilMvec a = blank();
    zul_plix_HDRUtilMvec6F32_setIdentity(&a);
    EXPECT_EQ(zul_plix_HDRUtilMvec6F32_translate(&a, kOne, -16384), 0);
    EXPECT_EQ(map(a, 0, 0), (std::array<int32_t, 2>{kOne, -16384}));
    EXPECT_EQ(zul_plix_HDRUtilMvec6F32_expand(&a, 2 * kOne, 16384), 0);
    EXPECT_EQ(vals(a.model.affine), (std::array<int32_t, 6>{2 * kOne, 0, 2 * kOne, 0, 16384, -8192}));

    // Kinds that do not match the operation.
    EXPECT_EQ(zul_plix_HDRUtilMvec6F32_translate(&p, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec6F32_expand(&p, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec8Real_translate(&a, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec8Real_expand(&a, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec6F32_translate(nullptr, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec6F32_expand(nullptr, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec8Real_translate(nullptr, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec8Real_expand(nullptr, 1, 1), r::kInvalidArgument);
}

TEST(HDRUtilMvecTest, AffineInverseAndProductInDouble) {
    // x' = 2x + 2 px, y' = 2y: inverse 0.5x' - 1.
    const Mvec6F32 m{{2 * kOne, 0, 2 * kOne, 0, 2 * kOne, 0}};
    Mvec6F32 out{};
    EXPECT_EQ(zul_plix_HDRUtil_Mvec6F32_inv(&out, &m), 0);
    EXPECT_EQ(vals(out), (std::array<int32_t, 6>{16384, 0, -kOne, 0, 16384, 0}));
    // Halves away from zero: translations of 1, 3 and -1 units halved.
    const Mvec6F32 t{{2 * kOne, 0, 1, 0, 2 * kOne, 3}};
    EXPECT_EQ(zul_plix_HDRUtil_Mvec6F32_inv(&out, &t), 0);
    EXPECT_EQ(vals(out), (std::array<int32_t, 6>{16384, 0, -1, 0, 16384, -2}));
    const Mvec6F32 tn{{2 * kOne, 0, -1, 0, 3 * kOne, 0}};
    EXPECT_EQ(zul_plix_HDRUtil_Mvec6F32_inv(&out, &tn), 0);
    EXPECT_EQ(vals(out), (std::array<int32_t, 6>{16384, 0, 1, 0, 10923, 0}));
    // In place.
    Mvec6F32 in = m;
    zul_plix_HDRUtil_Mvec6F32_inv(&in, &in);
    EXPECT_EQ(vals(in), (std::array<int32_t, 6>{16384, 0, -kOne, 0, 16384, 0}));
    // Singular (a·d = b·c): out untouched.
    const Mvec6F32 s{{kOne, 2 * kOne, 5, kOne, 2 * kOne, 6}};
    Mvec6F32 keep{{1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(zul_plix_HDRUtil_Mvec6F32_inv(&keep, &s), r::kFailure);
    EXPECT_EQ(vals(keep), (std::array<int32_t, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(zul_plix_HDRUtil_Mvec6F32_inv(nullptr, &s), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_Mvec6F32_inv(&keep, nullptr), r::kInvalidArgument);

    // Product, B first, halves away from zero.
    const Mvec6F32 half{{16384, 0, kOne, 0, 16384, 0}};
    const Mvec6F32 b{{1, -1, 3, -3, 5, kOne}};
    EXPECT_EQ(zul_plix_HDRUtil_Mvec6F32_mul(&out, &half, &b), 0);
    EXPECT_EQ(vals(out), (std::array<int32_t, 6>{1, -1, 2 + kOne, -2, 3, 16384}));
    Mvec6F32 alias = b;
    zul_plix_HDRUtil_Mvec6F32_mul(&alias, &half, &alias);
    EXPECT_EQ(vals(alias), vals(out));
    EXPECT_EQ(zul_plix_HDRUtil_Mvec6F32_mul(&out, &m, &out), 0);  // out as B
    EXPECT_EQ(zul_plix_HDRUtil_Mvec6F32_mul(nullptr, &m, &m), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_Mvec6F32_mul(&out, nullptr, &m), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_Mvec6F32_mul(&out, &m, nullptr), r::kInvalidArgument);
}

TEST(HDRUtilMvecTest, RecordInverseAndProduct) {
    // Perspective: x' = 2x + 4, y' = 4y - 8, times its inverse.
    HDRUtilMvec p = blank(), pi = blank(), prod = blank();
    zul_plix_HDRUtilMvec8Real_set(&p, 2, 0, 4, 0, 4, -8, 0, 0, 1);
    EXPECT_EQ(zul_plix_HDRUtilMvec_inv(&pi, &p), 0);
    EXPECT_EQ(pi.kind, 1);
    EXPECT_EQ(pi.mapper, p.mapper);
    EXPECT_EQ(mat(pi), (std::array<double, 9>{0.5, 0, -2, 0, 0.25, 2, 0, 0, 1}));
    EXPECT_EQ(zul_plix_HDRUtilMvec_mul(&prod, &p, &pi), 0);
    EXPECT_EQ(zul_plix_HDRUtilMvec_isIdentity(&prod), 1);
    EXPECT_EQ(zul_plix_HDRUtilMvec_mul(&p, &p, &pi), 0);  // out as A
    EXPECT_EQ(zul_plix_HDRUtilMvec_isIdentity(&p), 1);

    // Affine, through the record.
    HDRUtilMvec a = blank(), ai = blank();
    zul_plix_HDRUtilMvec6F32_set(&a, 2 * kOne, 0, 2 * kOne, 0, 2 * kOne, 0);
    EXPECT_EQ(zul_plix_HDRUtilMvec_inv(&ai, &a), 0);
    EXPECT_EQ(ai.kind, 0);
    EXPECT_EQ(vals(ai.model.affine), (std::array<int32_t, 6>{16384, 0, -kOne, 0, 16384, 0}));
    EXPECT_EQ(zul_plix_HDRUtilMvec_mul(&ai, &a, &ai), 0);  // out as B
    EXPECT_EQ(zul_plix_HDRUtilMvec_isIdentity(&ai), 1);

    // Different kinds: refused, out unchanged.
    HDRUtilMvec out = blank();
    zul_plix_HDRUtilMvec8Real_set(&out, 3, 3, 3, 3, 3, 3, 3, 3, 3);
    const HDRUtilMvec before = out;
    EXPECT_EQ(zul_plix_HDRUtilMvec_mul(&out, &a, &pi), r::kInvalidArgument);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);

    // Unknown kinds.
    HDRUtilMvec odd = a;
    odd.kind = 7;
    EXPECT_EQ(zul_plix_HDRUtilMvec_inv(&out, &odd), r::kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtilMvec_mul(&out, &odd, &odd), r::kUnsupported);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
    EXPECT_EQ(zul_plix_HDRUtilMvec_inv(nullptr, &a), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec_inv(&out, nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec_mul(nullptr, &a, &a), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec_mul(&out, nullptr, &a), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtilMvec_mul(&out, &a, nullptr), r::kInvalidArgument);
}

TEST(HDRUtilMvecTest, ZoomedRecordAndItsInverseRoundTrip) {
    // R = translation by (3, 4) px, Z = zoom by 2 about the centre of a
    // 100 x 50 frame; R becomes R·Z (Z first) with R as out and A.
    HDRUtilMvec r = blank(), z = blank(), ri = blank(), back = blank();
    zul_plix_HDRUtilMvec8Real_setIdentity(&r);
    zul_plix_HDRUtilMvec8Real_translate(&r, 3, 4);
    zul_plix_HDRUtilMvec_setIdentity(&z, 1);
    zul_plix_HDRUtilMvec8Real_translate(&z, -50, -25);
    zul_plix_HDRUtilMvec8Real_expand(&z, 2, 2);
    zul_plix_HDRUtilMvec8Real_translate(&z, 50, 25);
    ASSERT_EQ(zul_plix_HDRUtilMvec_mul(&r, &r, &z), 0);
    EXPECT_EQ(mat(r), (std::array<double, 9>{2, 0, -47, 0, 2, -21, 0, 0, 1}));
    EXPECT_EQ(map(r, 100, 50), (std::array<int32_t, 2>{53 * kOne, 29 * kOne}));  // the centre
    EXPECT_EQ(map(r, 0, 0), (std::array<int32_t, 2>{-47 * kOne, -21 * kOne}));
    // The inverse maps the points back, and the product of both is the identity.
    ASSERT_EQ(zul_plix_HDRUtilMvec_inv(&ri, &r), 0);
    EXPECT_EQ(map(ri, 106, 58), (std::array<int32_t, 2>{50 * kOne, 25 * kOne}));
    EXPECT_EQ(map(ri, -94, -42), (std::array<int32_t, 2>{0, 0}));
    ASSERT_EQ(zul_plix_HDRUtilMvec_mul(&back, &ri, &r), 0);
    EXPECT_EQ(zul_plix_HDRUtilMvec_isIdentity(&back), 1);

    // The affine kind: A = [[2 0 3] [0 4 -8]] and its inverse in double.
    HDRUtilMvec a = blank(), ai = blank();
    zul_plix_HDRUtilMvec6F32_set(&a, 2 * kOne, 0, 3 * kOne, 0, 4 * kOne, -8 * kOne);
    ASSERT_EQ(zul_plix_HDRUtilMvec_inv(&ai, &a), 0);
    EXPECT_EQ(vals(ai.model.affine), (std::array<int32_t, 6>{16384, 0, -49152, 0, 8192, 2 * kOne}));
    EXPECT_EQ(map(ai, 2 * 5, 2 * 4), (std::array<int32_t, 2>{kOne, 3 * kOne}));  // (5, 4) -> (1, 3)
    ASSERT_EQ(zul_plix_HDRUtilMvec_mul(&ai, &ai, &a), 0);
    EXPECT_EQ(zul_plix_HDRUtilMvec_isIdentity(&ai), 1);
}

TEST(HDRUtilMvecTest, SingularRecordInverses) {
    // Affine: the model of out stays, out takes the kind and the mapper.
    HDRUtilMvec s = blank(), out = blank();
    zul_plix_HDRUtilMvec6F32_set(&s, kOne, 2 * kOne, 0, kOne, 2 * kOne, 0);
    zul_plix_HDRUtilMvec8Real_set(&out, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    const std::array<double, 9> keep = mat(out);
    EXPECT_EQ(zul_plix_HDRUtilMvec_inv(&out, &s), r::kFailure);
    EXPECT_EQ(out.kind, 0);
    EXPECT_EQ(out.mapper, s.mapper);
    EXPECT_EQ(mat(out), keep);
    // Perspective: identity.
    HDRUtilMvec ps = blank(), pout = blank();
    zul_plix_HDRUtilMvec8Real_set(&ps, 1, 2, 3, 2, 4, 6, 0, 0, 1);
    zul_plix_HDRUtilMvec8Real_set(&pout, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    EXPECT_EQ(zul_plix_HDRUtilMvec_inv(&pout, &ps), r::kFailure);
    EXPECT_EQ(zul_plix_HDRUtilMvec_isIdentity(&pout), 1);
}

}  // namespace
