/*
 * Fits 8-element motion models of several images to one reference image together, from moments
 * summed over point pairs, while a penalty holds each model near its anchor. After construct, init
 * supplies the arrays, the add calls gather moments into blocks, and solve improves models in
 * place for the output calls to read. Accumulation and conversion run on a temporary MILsm8 that
 * points at the same blocks and models. Image 0 is the reference and has no record, so image k
 * owns record k - 1.
 */
#include "motion/milsm8st.h"

#include <cstring>

#include "core/result.h"
#include "motion/milsm8.h"

namespace zul_plix {
// solve turns a width w into a penalty curvature of 2 / w², so 1e10 gives 2e-20 and leaves an
// element practically free, while 0.001 gives 2e6 and makes it stiff.
const double kMILsm8StDefaultWidths[8] = {1, 1, 1e10, 1, 1, 1e10, 0.001, 0.001};
}  // namespace zul_plix

namespace {

using zul_plix::Heap2;
using zul_plix::MILsm8;
using zul_plix::MILsm8St;
using zul_plix::Mvec8F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;
namespace m8 = zul_plix::milsm8;

constexpr int32_t kStride = zul_plix::kMILsm8Moments;
constexpr size_t kRecord = 8 * sizeof(double);

inline double absd(double v) { return v < 0 ? -v : v; }

bool hasArrays(const MILsm8St* o) {
    return o->blocks != nullptr && o->models != nullptr && o->anchors != nullptr && o->widths != nullptr;
}

// The blocks and models seen as the plain solver, for the operations the
// two share.
MILsm8 view(const MILsm8St* o) {
    // v is a shallow copy. Writes through blocks and models reach the object, but a change to a
    // field of v itself is lost, so only operations that keep the arrays in place may run on it.
    MILsm8 v;
    v.imageNum = o->imageNum;
    v.failureCode = o->failureCode;
    v.blocks = hasArrays(o) ? o->blocks : nullptr;
    v.models = hasArrays(o) ? o->models : nullptr;
    v.arena = o->arena;
    return v;
}

bool sizes(int32_t n, int32_t* blockBytes, int32_t* recordBytes) {
    // n must be at least 1, which callers check first. For n = 3 this gives 4 blocks of 36 doubles
    // (1152 bytes) and 2 records (128 bytes).
    uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(n) - 1);
    return m8::byteCount(k * k, kStride * sizeof(double), blockBytes) && m8::byteCount(k, kRecord, recordBytes);
}

void fillRecords(double* records, int32_t from, int32_t to, const double* value) {
    for (int32_t k = from; k < to; ++k) std::memcpy(records + 8 * k, value, kRecord);
}

// row and col are image numbers minus 1. The diagonal block of an image holds its pairs with the
// reference, and row p - 1, column q - 1 with p < q holds the pair p, q.
double* blockAt(const MILsm8St* o, int32_t row, int32_t col) {
    return o->blocks + (static_cast<size_t>(row) * static_cast<size_t>(o->imageNum - 1) + col) * kStride;
}

// L·D·Lᵀ of the upper triangle, in place: D on the diagonal, L below.
bool factorLDL(double* a, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const double dk = a[static_cast<size_t>(k) * n + k];
        // The test is on magnitude, so negative pivots pass and the matrix need not be positive
        // definite.
        if (absd(dk) < 1e-8) return false;
        const double* lk = a + static_cast<size_t>(k) * n;
        for (int32_t j = k + 1; j < n; ++j) {
            double* lj = a + static_cast<size_t>(j) * n;
            double s = 0;
            for (int32_t m = 0; m < k; ++m) s += lk[m] * a[static_cast<size_t>(m) * n + m] * lj[m];
            // lk[j] is still the input value, since only the diagonal and the lower triangle are
            // written. With rows (4, 2) and (·, 3), this stores 2 / 4 = 0.5 and the next pivot
            // becomes 3 - 0.5²·4 = 2.
            lj[k] = (lk[j] - s) / dk;
        }
        if (k + 1 < n) {
            double* l1 = a + static_cast<size_t>(k + 1) * n;
            double s = 0;
            for (int32_t m = 0; m <= k; ++m) s += l1[m] * l1[m] * a[static_cast<size_t>(m) * n + m];
            l1[k + 1] = l1[k + 1] - s;
        }
    }
    return true;
}

// Solves with the factors left by factorLDL: forward through L, division by D, backward through
// Lᵀ. For the factors 4, 0.5, 2 and g = (2, 3) the passes give (2, 2), (0.5, 1) and (0, 1).
void solveLDL(const double* a, int32_t n, const double* g, double* x) {
    for (int32_t i = 0; i < n; ++i) {
        double s = 0;
        for (int32_t m = 0; m < i; ++m) s += a[static_cast<size_t>(i) * n + m] * x[m];
        x[i] = g[i] - s;
    }
    for (int32_t i = 0; i < n; ++i) x[i] = x[i] / a[static_cast<size_t>(i) * n + i];
    for (int32_t i = n - 2; i >= 0; --i) {
        double s = 0;
        for (int32_t m = n - 1; m > i; --m) s += a[static_cast<size_t>(m) * n + i] * x[m];
        x[i] = x[i] - s;
    }
}

// Restraint terms of one image's diagonal block and right side, for a pair
// of half cost c and gradient gr of that image.
void addRestraintDiag(double* m, int32_t stride, double* g, const double* gr, double c, const double* d,
                      const double* e) {
    // These are the derivatives of half of C·exp(R) with the exponential divided out: d is the
    // gradient of R and e its curvature plus d². With c = 2, d = 1, e = 3 and gr = 0.5, g drops by
    // 2 and the diagonal gains 2·3 + 2·1·0.5 = 7.
    for (int k = 0; k < 8; ++k) {
        g[k] -= c * d[k];
        m[k * stride + k] += c * e[k] + 2 * d[k] * gr[k];
        // e has no place off the diagonal, as each term of R depends on a single element. Only the
        // upper triangle is filled, which is all factorLDL reads.
        for (int l = k + 1; l < 8; ++l) m[k * stride + l] += gr[k] * d[l] + d[k] * gr[l] + c * d[k] * d[l];
    }
}

}  // namespace

extern "C" {

int32_t zul_plix_construct_MILsm8St(MILsm8St* o, Heap2* arena) {
    std::memset(o, 0, sizeof(*o));
    o->arena = arena;
    o->failureCode = 4;
    return r::kOk;
}

int32_t zul_plix_destruct_MILsm8St(MILsm8St* o) { return zul_plix_MILsm8St_memClear(o); }

// Nulling each pointer makes a repeated call harmless. imageNum keeps its value, so the pointers
// and not imageNum tell whether storage exists.
int32_t zul_plix_MILsm8St_memClear(MILsm8St* o) {
    double** arrays[4] = {&o->blocks, &o->models, &o->anchors, &o->widths};
    for (double** p : arrays) {
        if (*p != nullptr) zul_plix_Heap2_free(o->arena, *p);
        *p = nullptr;
    }
    return r::kOk;
}

int32_t zul_plix_MILsm8St_init(MILsm8St* o, int32_t n) {
    // The old arrays go first, so previous moments, models and widths are lost even if this call
    // then fails.
    zul_plix_MILsm8St_memClear(o);
    o->imageNum = n;
    if (n < 1) return r::kInvalidArgument;
    int32_t blockBytes = 0, recordBytes = 0;
    if (!sizes(n, &blockBytes, &recordBytes)) return r::kOutOfMemory;
    o->blocks = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, blockBytes));
    o->models = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, recordBytes));
    o->anchors = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, recordBytes));
    o->widths = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, recordBytes));
    if (!hasArrays(o)) {
        zul_plix_MILsm8St_memClear(o);
        return r::kOutOfMemory;
    }
    return zul_plix_MILsm8St_clear(o);
}

// Resets the data but not failureCode, which keeps the outcome of the last solve.
int32_t zul_plix_MILsm8St_clear(MILsm8St* o) {
    if (!hasArrays(o)) return r::kInvalidState;
    size_t k = static_cast<size_t>(o->imageNum - 1);
    std::memset(o->blocks, 0, k * k * kStride * sizeof(double));
    fillRecords(o->models, 0, o->imageNum - 1, m8::kIdentity8);
    fillRecords(o->anchors, 0, o->imageNum - 1, m8::kIdentity8);
    fillRecords(o->widths, 0, o->imageNum - 1, zul_plix::kMILsm8StDefaultWidths);
    return r::kOk;
}

// Keeps the data of the images that exist in both sizes. The object is altered only after all four
// allocations succeed, so a failure leaves it as it was.
int32_t zul_plix_MILsm8St_changeImageNum(MILsm8St* o, int32_t m) {
    if (m < 1) return r::kInvalidArgument;
    int32_t blockBytes = 0, recordBytes = 0;
    if (!sizes(m, &blockBytes, &recordBytes)) return r::kOutOfMemory;
    double* fresh[4] = {static_cast<double*>(zul_plix_Heap2_malloc(o->arena, blockBytes)),
                        static_cast<double*>(zul_plix_Heap2_malloc(o->arena, recordBytes)),
                        static_cast<double*>(zul_plix_Heap2_malloc(o->arena, recordBytes)),
                        static_cast<double*>(zul_plix_Heap2_malloc(o->arena, recordBytes))};
    if (fresh[0] == nullptr || fresh[1] == nullptr || fresh[2] == nullptr || fresh[3] == nullptr) {
        for (double* p : fresh) zul_plix_Heap2_free(o->arena, p);
        return r::kOutOfMemory;
    }
    size_t nm = static_cast<size_t>(m - 1);
    std::memset(fresh[0], 0, nm * nm * kStride * sizeof(double));
    fillRecords(fresh[1], 0, m - 1, m8::kIdentity8);
    fillRecords(fresh[2], 0, m - 1, m8::kIdentity8);
    fillRecords(fresh[3], 0, m - 1, zul_plix::kMILsm8StDefaultWidths);
    int32_t k = (o->imageNum < m ? o->imageNum : m) - 1;
    // imageNum can be positive without arrays, for example after memClear, and then there is
    // nothing to copy.
    if (!hasArrays(o)) k = 0;
    if (k > 0) {
        std::memcpy(fresh[1], o->models, static_cast<size_t>(k) * kRecord);
        std::memcpy(fresh[2], o->anchors, static_cast<size_t>(k) * kRecord);
        std::memcpy(fresh[3], o->widths, static_cast<size_t>(k) * kRecord);
        size_t on = static_cast<size_t>(o->imageNum - 1);
        // Going from 5 images to 3 keeps the leading 2 x 2 blocks of the old 4 x 4. Old and new
        // rows differ in length, so each is copied separately.
        for (int32_t row = 0; row < k; ++row) {
            std::memcpy(fresh[0] + (row * nm) * kStride, o->blocks + (row * on) * kStride,
                        static_cast<size_t>(k) * kStride * sizeof(double));
        }
    }
    zul_plix_MILsm8St_memClear(o);
    o->blocks = fresh[0];
    o->models = fresh[1];
    o->anchors = fresh[2];
    o->widths = fresh[3];
    o->imageNum = m;
    return r::kOk;
}

// Storage is reused when the image counts match; otherwise init replaces it. failureCode is not
// copied.
int32_t zul_plix_MILsm8St_copy(MILsm8St* o, const MILsm8St* src) {
    if (!hasArrays(src)) return r::kInvalidState;
    if (o->imageNum != src->imageNum || !hasArrays(o)) {
        int32_t res = zul_plix_MILsm8St_init(o, src->imageNum);
        if (res != r::kOk) return res;
    }
    size_t k = static_cast<size_t>(src->imageNum - 1);
    std::memcpy(o->blocks, src->blocks, k * k * kStride * sizeof(double));
    std::memcpy(o->models, src->models, k * kRecord);
    std::memcpy(o->anchors, src->anchors, k * kRecord);
    std::memcpy(o->widths, src->widths, k * kRecord);
    return r::kOk;
}

int32_t zul_plix_MILsm8St_add(MILsm8St* o, int32_t a, int32_t xa, int32_t ya, int32_t b, int32_t xb, int32_t yb,
                              int32_t w) {
    MILsm8 v = view(o);
    return zul_plix_MILsm8_add(&v, a, xa, ya, b, xb, yb, w);
}

int32_t zul_plix_MILsm8St_addF32(MILsm8St* o, int32_t a, int32_t xa, int32_t ya, int32_t b, int32_t xb,
                                 int32_t yb, int32_t w) {
    MILsm8 v = view(o);
    return zul_plix_MILsm8_addF32(&v, a, xa, ya, b, xb, yb, w);
}

int32_t zul_plix_MILsm8St_addReal(MILsm8St* o, int32_t a, double xa, double ya, int32_t b, double xb, double yb,
                                  double w) {
    MILsm8 v = view(o);
    return zul_plix_MILsm8_addReal(&v, a, xa, ya, b, xb, yb, w);
}

// Each pass builds the linear system at the current models, solves it for a step and adds that
// step. A result of kOk does not mean convergence, which must be read from getFailureCode.
int32_t zul_plix_MILsm8St_solve(MILsm8St* o) {
    if (!hasArrays(o)) return r::kInvalidState;
    o->failureCode = 0;
    const int32_t n = o->imageNum;
    const int32_t nv = 8 * (n - 1);
    const uint64_t unv = static_cast<uint64_t>(nv);
    int32_t matrixBytes = 0, vectorBytes = 0;
    double* mat = nullptr;
    double* vec[5] = {};
    // If a size is refused, the pointers stay null and the check below reports it like a failed
    // allocation.
    if (m8::byteCount(unv * unv, sizeof(double), &matrixBytes) && m8::byteCount(unv, sizeof(double), &vectorBytes)) {
        mat = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, matrixBytes));
        for (double*& p : vec) p = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, vectorBytes));
    }
    bool ok = mat != nullptr;
    for (double* p : vec) ok = ok && p != nullptr;
    if (!ok) {
        o->failureCode = 5;
        zul_plix_Heap2_free(o->arena, mat);
        for (double* p : vec) zul_plix_Heap2_free(o->arena, p);
        return r::kOutOfMemory;
    }
    double* g = vec[0];
    double* saved = vec[1];
    double* step = vec[2];
    double* d = vec[3];
    double* e = vec[4];
    for (int32_t iter = 0;; ) {
        std::memcpy(saved, o->models, vectorBytes);
        std::memset(mat, 0, matrixBytes);
        std::memset(g, 0, vectorBytes);
        // Restraint derivatives of each element, computed ahead of the pairs that share them. With
        // width 1, model 1.5 and anchor 1, d is 2·0.5 = 1 and e is 2 + 1 = 3.
        for (int32_t i = 0; i < nv; ++i) {
            double w = o->widths[i];
            double s2 = w * w;
            double delta = o->models[i] - o->anchors[i];
            d[i] = 2 * delta / s2;
            e[i] = 2 / s2 + d[i] * d[i];
        }
        for (int32_t p = 1; p < n; ++p) {
            const int32_t p0 = 8 * (p - 1);
            const double* hp = o->models + p0;
            const double* block = blockAt(o, p - 1, p - 1);
            double a[64], c[8], gr[8];
            // a and c form the linear system of the pair with the reference, and a·hp - c is its
            // gradient on the same half scale as 0.5·cost.
            m8::referenceSystem(block, a, c);
            m8::mul8(a, hp, gr);
            for (int k = 0; k < 8; ++k) {
                gr[k] = gr[k] - c[k];
                g[p0 + k] -= gr[k];
            }
            double cost = 0;
            zul_plix_MILsm8St_calcPairCost(block, hp, m8::kIdentity8, &cost);
            double* mpp = mat + static_cast<size_t>(p0) * nv + p0;
            addRestraintDiag(mpp, nv, g + p0, gr, 0.5 * cost, d + p0, e + p0);
            for (int k = 0; k < 8; ++k) {
                for (int l = k; l < 8; ++l) mpp[k * nv + l] += a[k * 8 + l];
            }
            for (int32_t q = p + 1; q < n; ++q) {
                const int32_t q0 = 8 * (q - 1);
                zul_plix_MILsm8St_addPair(blockAt(o, p - 1, q - 1), hp, o->models + q0, d + p0, e + p0, d + q0,
                                          e + q0, mat, nv, p0, q0, g);
            }
        }
        // The models have not been touched in this pass yet, so a rejected pivot leaves them at
        // the last full step.
        if (!factorLDL(mat, nv)) {
            o->failureCode = 1;
            break;
        }
        solveLDL(mat, nv, g, step);
        double largest = 0;
        for (int32_t i = 0; i < nv; ++i) {
            o->models[i] += step[i];
            // Compares stored values rather than step itself: a step too small to change the
            // double counts as 0, so large translations can still converge.
            double diff = absd(o->models[i] - saved[i]);
            if (diff > largest) largest = diff;
        }
        if (largest < 1e-8) break;
        if (++iter == 100) {
            o->failureCode = 3;
            break;
        }
    }
    zul_plix_Heap2_free(o->arena, mat);
    for (double* p : vec) zul_plix_Heap2_free(o->arena, p);
    return r::kOk;
}

int32_t zul_plix_MILsm8St_outputMvec(MILsm8St* o, Mvec8F32* out, int32_t k) {
    MILsm8 v = view(o);
    return zul_plix_MILsm8_outputMvec(&v, out, k);
}

int32_t zul_plix_MILsm8St_outputMvecReal(MILsm8St* o, Mvec8Real* out, int32_t k) {
    MILsm8 v = view(o);
    return zul_plix_MILsm8_outputMvecReal(&v, out, k);
}

int32_t zul_plix_MILsm8St_setInitialMvec(MILsm8St* o, const Mvec8F32* model, int32_t k) {
    MILsm8 v = view(o);
    int32_t res = zul_plix_MILsm8_setInitialMvec(&v, model, k);
    // The anchor is taken from the stored record, not from the argument, so it has the same form
    // as the models it is compared with.
    if (res == r::kOk) std::memcpy(o->anchors + 8 * (k - 1), o->models + 8 * (k - 1), kRecord);
    return res;
}

int32_t zul_plix_MILsm8St_setInitialMvecReal(MILsm8St* o, const Mvec8Real* model, int32_t k) {
    MILsm8 v = view(o);
    int32_t res = zul_plix_MILsm8_setInitialMvecReal(&v, model, k);
    if (res == r::kOk) std::memcpy(o->anchors + 8 * (k - 1), o->models + 8 * (k - 1), kRecord);
    return res;
}

int32_t zul_plix_MILsm8St_setRestraint(MILsm8St* o, double w0, double w1, double w2, double w3, double w4,
                                       double w5, double w6, double w7, int32_t k) {
    if (!hasArrays(o)) return r::kInvalidState;
    // Image 0 has no record to restrain. The sign of a width has no effect, since solve squares
    // it.
    if (k < 1 || k >= o->imageNum) return r::kInvalidArgument;
    const double w[8] = {w0, w1, w2, w3, w4, w5, w6, w7};
    std::memcpy(o->widths + 8 * (k - 1), w, kRecord);
    return r::kOk;
}

int32_t zul_plix_MILsm8St_getFailureCode(MILsm8St* o, int32_t* out) {
    *out = o->failureCode;
    return r::kOk;
}

int32_t zul_plix_MILsm8St_clearBlock(MILsm8St* o, int32_t a, int32_t b) {
    MILsm8 v = view(o);
    return zul_plix_MILsm8_clearBlock(&v, a, b);
}

int32_t zul_plix_MILsm8St_calcPairCost(const double* moments, const double* hp, const double* hq, double* out) {
    *out = m8::pairCost(moments, hp, hq);
    return r::kOk;
}

// Both images move here, so the pair adds to two diagonal blocks, one cross block and two parts of
// g. q0 must exceed p0, or the cross block would land below the diagonal, where factorLDL ignores
// it.
int32_t zul_plix_MILsm8St_addPair(const double* moments, const double* hp, const double* hq, const double* dp,
                                  const double* ep, const double* dq, const double* eq, double* m, int32_t n,
                                  int32_t p0, int32_t q0, double* g) {
    double cost = 0;
    zul_plix_MILsm8St_calcPairCost(moments, hp, hq, &cost);
    const double c = 0.5 * cost;
    double mirrored[36];
    // Swapping the roles of the two images in the moments lets the same routines differentiate
    // with respect to hq.
    m8::mirrorMoments(mirrored, moments);
    double* mpp = m + static_cast<size_t>(p0) * n + p0;
    double* mqq = m + static_cast<size_t>(q0) * n + q0;
    double* mpq = m + static_cast<size_t>(p0) * n + q0;
    zul_plix_MILsm8_addPairDiag(moments, hp, hq, mpp, n);
    zul_plix_MILsm8_addPairDiag(mirrored, hq, hp, mqq, n);
    double gp[8] = {}, gq[8] = {};
    // subPairGrad subtracts into the zeroed arrays, so the signs are flipped afterwards:
    // addRestraintDiag needs the gradient itself, while g collects its negative.
    zul_plix_MILsm8_subPairGrad(moments, hp, hq, gp);
    zul_plix_MILsm8_subPairGrad(mirrored, hq, hp, gq);
    for (int k = 0; k < 8; ++k) {
        gp[k] = -gp[k];
        gq[k] = -gq[k];
        g[p0 + k] -= gp[k];
        g[q0 + k] -= gq[k];
    }
    addRestraintDiag(mpp, n, g + p0, gp, c, dp, ep);
    addRestraintDiag(mqq, n, g + q0, gq, c, dq, eq);
    // The cross block needs all 64 entries, as it has no symmetry of its own. No e appears because
    // R has no term that mixes two images.
    for (int k = 0; k < 8; ++k) {
        for (int l = 0; l < 8; ++l) mpq[k * n + l] += gp[k] * dq[l] + dp[k] * gq[l] + c * dp[k] * dq[l];
    }
    m8::addPairCross(moments, hp, hq, mpq, n);
    return r::kOk;
}

}  // extern "C"
