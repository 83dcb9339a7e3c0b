/*
 * Evaluates and combines gain and exponent curves held per channel. The curves behave like
 * functions: one routine chains two of them, one reverses a curve, and one evaluates a curve at an
 * integer level through a log2 table and exp2. The gains of a whole set of records can then be
 * rescaled together. No state is kept beyond the caller's records.
 */
#include "hdrutil/cparam.h"

#include "core/convert.h"
#include "core/rawdouble.h"
#include "core/result.h"
#include "hdrutil/tables.h"

namespace {
using zul_plix::HDRUtilCParam;
namespace r = zul_plix_result;
}  // namespace

extern "C" {

int32_t zul_plix_HDRUtilCParam_setIdentity(HDRUtilCParam* p) {
    for (auto& ch : p->channel) {
        ch.a = 1.0;
        ch.b = 1.0;
    }
    return r::kOk;
}

int32_t zul_plix_HDRUtilCParam_inv(HDRUtilCParam* dst, const HDRUtilCParam* src) {
    for (int c = 0; c < 4; ++c) {
        // Both results are computed before either store, which is what allows dst to be src. For a
        // = 4, b = 2 this gives b = 0.5 and a = 4^-0.5 = 0.5.
        const double b = 1.0 / src->channel[c].b;
        const double a = zul_plix_RawDouble_incomplete_pow(src->channel[c].a, -b);
        dst->channel[c].b = b;
        dst->channel[c].a = a;
    }
    return r::kOk;
}

int32_t zul_plix_HDRUtilCParam_mul(HDRUtilCParam* dst, const HDRUtilCParam* p, const HDRUtilCParam* q) {
    for (int c = 0; c < 4; ++c) {
        const double pa = p->channel[c].a, pb = p->channel[c].b;
        const double qa = q->channel[c].a, qb = q->channel[c].b;
        // Expanding pa·(qa·x^qb)^pb shows why only q's gain is raised to pb. With p = (2, 2) and q
        // = (3, 1), t is 9 and the result is (18, 2).
        const double t = zul_plix_RawDouble_incomplete_pow(qa, pb);
        dst->channel[c].a = pa * t;
        dst->channel[c].b = pb * qb;
    }
    return r::kOk;
}

int32_t zul_plix_HDRUtilCParam_apply(int32_t x, const HDRUtilCParam* p, uint32_t channel) {
    // Indices that would fall outside the record or the table.
    if (channel > 3) return 0;
    if (x > 255) x = 255;
    if (x <= 0) return 0;
    // x is 1 to 255 here, since 0 has no logarithm. For an identity curve g is x/255, so v is
    // about x + 0.5 and truncates back to x.
    const double e = p->channel[channel].b * zul_plix_HDRUtil_tab_log2[x];
    const double g = p->channel[channel].a * zul_plix_RawDouble_exp2(e);
    const double v = 0.5 + g * 255.0;
    return zul_plix_convert::truncToInt32(v);
}

int32_t zul_plix_HDRUtil_regulateCParams(HDRUtilCParam* records, int32_t count) {
    if (count < 1) return r::kOk;
    double m = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        for (const auto& ch : records[i].channel) {
            // A not-a-number gain fails this comparison and so never becomes the maximum.
            if (ch.a > m) m = ch.a;
        }
    }
    // Without a positive gain there is no finite common factor.
    if (!(m > 0.0)) return r::kOk;
    // One factor for all records keeps the ratios between gains: 0.5 and 2 become 0.25 and 1.
    const double s = 1.0 / m;
    for (int32_t i = 0; i < count; ++i) {
        for (auto& ch : records[i].channel) ch.a = ch.a * s;
    }
    return r::kOk;
}

int32_t zul_plix_HDRUtil_estimateCParams(void* context, HDRUtilCParam* params, const void* reference, int32_t count,
                                         const void* images, const void* masks, void* samples, int32_t level,
                                         int32_t sampleCount) {
    (void)context;
    (void)reference;
    if (params == nullptr || count < 1 || images == nullptr || masks == nullptr || samples == nullptr || level < 0 ||
        sampleCount < 1) {
        return r::kInvalidArgument;
    }
    return r::kUnsupported;
}

}  // extern "C"
