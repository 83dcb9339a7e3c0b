/*
 * Finds one rotation angle and translation per image so that matched points from different images
 * meet in the frame of image 0. Adding a pair only updates thirteen weighted sums for its two
 * images, so memory does not grow with the number of points. Solve mirrors the sums, then repeats
 * Gauss-Newton passes: build the normal equations, factor them and add the step to the parameters.
 * The output functions invert the fitted map of an image. Init must succeed before pairs are
 * added, and the outputs reflect new pairs only after another solve.
 */
#include "motion/milsm3r.h"

#include <cstring>

#include "core/convert.h"
#include "core/rawdouble.h"
#include "core/result.h"
#include "motion/milsm8.h"

namespace {

using zul_plix::Heap2;
using zul_plix::MILsm3R;
using zul_plix::Mvec6F32;
using zul_plix::Mvec8F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

constexpr int32_t kSums = zul_plix::kMILsm3RSums;
constexpr size_t kParamBytes = 3 * sizeof(double);

inline double absd(double v) { return v < 0 ? -v : v; }

// Products of the sums: wrapping in 32 bits for integer points.
inline int32_t prod(int32_t a, int32_t b) {
    // Unsigned arithmetic makes the wrap well defined. With w = 1 and x = 50000 the square comes
    // out as -1794967296, so weighted products must stay below 2^31 to be meaningful.
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline double prod(double a, double b) { return a * b; }

// Half away from zero by adding ±0.5 and truncating toward zero.
inline int32_t addHalfAwayTrunc(double v) {
    return zul_plix_convert::truncToInt32(v >= 0 ? v + 0.5 : v - 0.5);
}

bool hasArrays(const MILsm3R* o) { return o->blocks != nullptr && o->params != nullptr; }

bool sizes(int32_t n, int32_t* blockBytes, int32_t* paramBytes) {
    uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(n));
    return zul_plix::milsm8::byteCount(k * k, kSums * sizeof(double), blockBytes) &&
           zul_plix::milsm8::byteCount(k, kParamBytes, paramBytes);
}

double* blockAt(const MILsm3R* o, int32_t a, int32_t b) {
    // Row-major and without a range check, so indices from a caller must have passed validPair.
    // With 4 images, block (1, 2) starts 6 blocks in.
    return o->blocks + (static_cast<size_t>(a) * static_cast<size_t>(o->imageNum) + b) * kSums;
}

bool validPair(const MILsm3R* o, int32_t a, int32_t b) {
    return a >= 0 && b >= 0 && a < o->imageNum && b < o->imageNum;
}

// The index order is a contract with mirrorBlocks and buildSystem: weight, squares of point 1,
// squares of point 2, the linear sums of both points, then the products xx, xy, yx, yy. Conversion
// comes after the products, so integer terms are formed in 32 bits while the totals accumulate in
// binary64.
template <typename T>
void addSums(double* s, T w, T wx1x1, T wy1y1, T wx2x2, T wy2y2, T wx1, T wy1, T wx2, T wy2, T wx1x2, T wx1y2,
             T wy1x2, T wy1y2) {
    s[0] += static_cast<double>(w);
    s[1] += static_cast<double>(wx1x1);
    s[2] += static_cast<double>(wy1y1);
    s[3] += static_cast<double>(wx2x2);
    s[4] += static_cast<double>(wy2y2);
    s[5] += static_cast<double>(wx1);
    s[6] += static_cast<double>(wy1);
    s[7] += static_cast<double>(wx2);
    s[8] += static_cast<double>(wy2);
    s[9] += static_cast<double>(wx1x2);
    s[10] += static_cast<double>(wx1y2);
    s[11] += static_cast<double>(wy1x2);
    s[12] += static_cast<double>(wy1y2);
}

// One weighted pair of points, the point of the lower-numbered image first.
template <typename T>
int32_t addPair(MILsm3R* o, int32_t a, T xa, T ya, int32_t b, T xb, T yb, T w) {
    if (!hasArrays(o)) return r::kInvalidState;
    if (!validPair(o, a, b)) return r::kInvalidArgument;
    // Keeps pairs in the upper triangle; mirrorBlocks later derives the lower one from it. A pair
    // within one image lands on the diagonal, which buildSystem skips.
    if (a > b) {
        int32_t t = a;
        a = b;
        b = t;
        T u = xa;
        xa = xb;
        xb = u;
        u = ya;
        ya = yb;
        yb = u;
    }
    const T wx1 = prod(w, xa), wy1 = prod(w, ya), wx2 = prod(w, xb), wy2 = prod(w, yb);
    addSums<T>(blockAt(o, a, b), w, prod(wx1, xa), prod(wy1, ya), prod(wx2, xb), prod(wy2, yb), wx1, wy1, wx2, wy2,
               prod(wx1, xb), prod(wx1, yb), prod(wy1, xb), prod(wy1, yb));
    return r::kOk;
}

// Rigid map of image k as c, s, tx, ty; the model from the reference into
// image k is its inverse.
bool inverseRow(const MILsm3R* o, int32_t k, double* m) {
    if (!hasArrays(o) || k < 0 || k >= o->imageNum) return false;
    const double* p = o->params + 3 * static_cast<size_t>(k);
    double c = zul_plix_RawDouble_cos(p[0]);
    double s = zul_plix_RawDouble_sin(p[0]);
    double d = c * c + s * s;
    m[0] = c / d;
    m[1] = s / d;
    m[2] = -(c * p[1] + s * p[2]) / d;
    // For angle 0 and translation (10, 5) the offsets are -10 and -5: the reference point (10, 5)
    // is pixel (0, 0) of image k.
    m[3] = -s / d;
    m[4] = c / d;
    m[5] = (s * p[1] - c * p[2]) / d;
    return true;
}

}  // namespace

namespace zul_plix {
namespace milsm3r {

// L·D·Lᵀ of the upper triangle, column by column, in place (d on the
// diagonal, L below it); false at a pivot below 1e-16 in magnitude.
bool factorLDL(double* a, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        // This diagonal entry is already reduced: the end of the previous column's step subtracted
        // the earlier columns from it, and column 0 needs no reduction.
        double dk = a[static_cast<size_t>(k) * n + k];
        if (absd(dk) < 1e-16) return false;
        for (int32_t i = k + 1; i < n; ++i) {
            double s = 0;
            for (int32_t p = 0; p < k; ++p) {
                s += a[static_cast<size_t>(i) * n + p] * a[static_cast<size_t>(k) * n + p] *
                     a[static_cast<size_t>(p) * n + p];
            }
            // Reads the untouched upper triangle and writes L below the diagonal, so neither
            // overwrites the other. For rows (4, 2) and (2, 3), L is 0.5 and the second pivot is 3
            // - 0.5·0.5·4 = 2.
            a[static_cast<size_t>(i) * n + k] = (a[static_cast<size_t>(k) * n + i] - s) / dk;
        }
        if (k + 1 < n) {
            const double* l1 = a + static_cast<size_t>(k + 1) * n;
            double s = 0;
            for (int32_t p = 0; p <= k; ++p) s += l1[p] * l1[p] * a[static_cast<size_t>(p) * n + p];
            a[static_cast<size_t>(k + 1) * n + k + 1] = l1[k + 1] - s;
        }
    }
    return true;
}

// Forward substitution, division by d and back substitution, in place.
void solveLDL(const double* a, int32_t n, double* y) {
    // y holds the right-hand side on entry. L has an implied diagonal of ones, so only the middle
    // stage divides, by the pivots factorLDL has accepted. With L = 0.5, d = (4, 2) and y = (2, 3)
    // the stages give (2, 2), (0.5, 1) and (0, 1).
    for (int32_t i = 1; i < n; ++i) {
        double s = 0;
        for (int32_t p = 0; p < i; ++p) s += a[static_cast<size_t>(i) * n + p] * y[p];
        y[i] = y[i] - s;
    }
    for (int32_t i = 0; i < n; ++i) y[i] = y[i] / a[static_cast<size_t>(i) * n + i];
    for (int32_t i = n - 2; i >= 0; --i) {
        double s = 0;
        for (int32_t p = n - 1; p > i; --p) s += a[static_cast<size_t>(p) * n + i] * y[p];
        y[i] = y[i] - s;
    }
}

// Block (i, j) is block (j, i) with the two points exchanged, so square and linear sums swap
// places. Values are assigned, not added, so a second solve after more adds rebuilds the lower
// triangle from the current sums.
void mirrorBlocks(MILsm3R* o) {
    const int32_t n = o->imageNum;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < i; ++j) {
            const double* s = blockAt(o, j, i);
            double* t = blockAt(o, i, j);
            t[0] = s[0];
            t[1] = s[3];
            t[3] = s[1];
            t[2] = s[4];
            t[4] = s[2];
            t[5] = s[7];
            t[7] = s[5];
            t[6] = s[8];
            t[8] = s[6];
            t[9] = s[9];
            t[12] = s[12];
            // Only the difference of 10 and 11 enters, and it changes sign.
            t[10] = -s[10];
            t[11] = -s[11];
        }
    }
}

// Fills the normal equations for the images after the first. Image 0 stays fixed, since moving the
// whole set together would leave the residuals unchanged and the matrix singular. Both a and b are
// only added to, so the caller must zero them.
void buildSystem(const MILsm3R* o, double* a, double* b) {
    const int32_t n = o->imageNum;
    const int32_t nv = 3 * (n - 1);
    auto at = [a, nv](int32_t i, int32_t j) -> double& { return a[static_cast<size_t>(i) * nv + j]; };
    for (int32_t i = 1; i < n; ++i) {
        const double* pi = o->params + 3 * static_cast<size_t>(i);
        const double c = zul_plix_RawDouble_cos(pi[0]), s = zul_plix_RawDouble_sin(pi[0]);
        const int32_t iv = 3 * (i - 1);
        // A pair of images is met twice, once from either side, and each visit writes only the
        // rows of image i. That is why the lower blocks must be mirrored first.
        for (int32_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const double* B = blockAt(o, i, j);
            const double* pj = o->params + 3 * static_cast<size_t>(j);
            const double c2 = zul_plix_RawDouble_cos(pj[0]), s2 = zul_plix_RawDouble_sin(pj[0]);
            // Δ = θj - θi.
            const double sinD = s2 * c - c2 * s, cosD = c * c2 + s * s2;
            const double dotSum = B[9] + B[12], crossSum = B[10] - B[11];
            // Weighted sums of the rotated point's derivative by the angle: c·x - s·y changes by
            // -s·x - c·y, and s·x + c·y changes by c·x - s·y.
            const double thTx = -(c * B[6] + s * B[5]), thTy = c * B[5] - s * B[6];
            at(iv, iv) += B[1] + B[2];
            at(iv, iv + 1) += thTx;
            at(iv + 1, iv) += thTx;
            at(iv, iv + 2) += thTy;
            at(iv + 2, iv) += thTy;
            at(iv + 1, iv + 1) += B[0];
            at(iv + 2, iv + 2) += B[0];
            // Σ w·Jᵀr of image i's variables.
            const double rTh = (pi[1] - pj[1]) * thTx + (pi[2] - pj[2]) * thTy - (sinD * dotSum + cosD * crossSum);
            const double rTx = (c * B[5] - s * B[6] + pi[1] * B[0]) - (c2 * B[7] - s2 * B[8] + pj[1] * B[0]);
            const double rTy = (s * B[5] + c * B[6] + pi[2] * B[0]) - (s2 * B[7] + c2 * B[8] + pj[2] * B[0]);
            // The gradient enters negated, so the solution is the step to add to the parameters.
            b[iv] -= rTh;
            b[iv + 1] -= rTx;
            b[iv + 2] -= rTy;
            // Pairs with image 0 still shape the diagonal and the right-hand side, which ties the
            // set to the reference, but image 0 has no columns of its own.
            if (j >= 1) {
                const int32_t jv = 3 * (j - 1);
                at(iv, jv) += -cosD * dotSum + sinD * crossSum;
                at(iv, jv + 1) += s * B[5] + c * B[6];
                at(iv, jv + 2) += -c * B[5] + s * B[6];
                at(iv + 1, jv) += s2 * B[7] + c2 * B[8];
                at(iv + 1, jv + 1) += -B[0];
                at(iv + 2, jv) += -c2 * B[7] + s2 * B[8];
                at(iv + 2, jv + 2) += -B[0];
            }
        }
    }
}

}  // namespace milsm3r
}  // namespace zul_plix

extern "C" {

int32_t zul_plix_construct_MILsm3R(MILsm3R* o, Heap2* arena) {
    std::memset(o, 0, sizeof(*o));
    o->arena = arena;
    o->failureCode = 4;
    return r::kOk;
}

int32_t zul_plix_destruct_MILsm3R(MILsm3R* o) { return zul_plix_MILsm3R_memClear(o); }

int32_t zul_plix_MILsm3R_memClear(MILsm3R* o) {
    if (o->blocks != nullptr) zul_plix_Heap2_free(o->arena, o->blocks);
    if (o->params != nullptr) zul_plix_Heap2_free(o->arena, o->params);
    o->blocks = nullptr;
    o->params = nullptr;
    return r::kOk;
}

int32_t zul_plix_MILsm3R_init(MILsm3R* o, int32_t n) {
    int32_t res = zul_plix_MILsm3R_memClear(o);
    o->imageNum = n;
    o->allocatedNum = n;
    if (n < 1) return r::orResult(res, r::kInvalidArgument);
    int32_t blockBytes = 0, paramBytes = 0;
    if (!sizes(n, &blockBytes, &paramBytes)) return r::orResult(res, r::kOutOfMemory);
    o->blocks = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, blockBytes));
    o->params = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, paramBytes));
    // What was obtained stays for the next memClear.
    if (!hasArrays(o)) return r::orResult(res, r::kOutOfMemory);
    return zul_plix_MILsm3R_clear(o);
}

int32_t zul_plix_MILsm3R_clear(MILsm3R* o) {
    if (!hasArrays(o)) return r::kInvalidState;
    size_t n = static_cast<size_t>(o->imageNum);
    std::memset(o->blocks, 0, n * n * kSums * sizeof(double));
    std::memset(o->params, 0, n * kParamBytes);
    return r::kOk;
}

int32_t zul_plix_MILsm3R_changeImageNum(MILsm3R* o, int32_t m) {
    if (o->allocatedNum == m && hasArrays(o)) return r::kOk;
    if (m < 1) return r::kInvalidArgument;
    int32_t blockBytes = 0, paramBytes = 0;
    if (!sizes(m, &blockBytes, &paramBytes)) return r::kOutOfMemory;
    // The new arrays are obtained and filled before the old ones go, so running out of memory
    // leaves the object and its sums as they were.
    double* blocks = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, blockBytes));
    double* params = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, paramBytes));
    if (blocks == nullptr || params == nullptr) {
        zul_plix_Heap2_free(o->arena, blocks);
        zul_plix_Heap2_free(o->arena, params);
        return r::kOutOfMemory;
    }
    const size_t nm = static_cast<size_t>(m);
    std::memset(blocks, 0, nm * nm * kSums * sizeof(double));
    std::memset(params, 0, nm * kParamBytes);
    int32_t k = o->imageNum < m ? o->imageNum : m;
    // After a failed init imageNum may be set with no arrays behind it, so nothing is carried
    // over.
    if (!hasArrays(o)) k = 0;
    if (k > 0) {
        std::memcpy(params, o->params, static_cast<size_t>(k) * kParamBytes);
        const size_t on = static_cast<size_t>(o->imageNum);
        // Rows move one by one because the row length changes: going from 3 to 5 images, row 1
        // moves from block 3 to block 5. When the set shrinks, the sums of the removed images are
        // dropped.
        for (int32_t i = 0; i < k; ++i) {
            std::memcpy(blocks + i * nm * kSums, o->blocks + i * on * kSums,
                        static_cast<size_t>(k) * kSums * sizeof(double));
        }
    }
    // Must run before the new pointers are stored, or it would free them.
    zul_plix_MILsm3R_memClear(o);
    o->blocks = blocks;
    o->params = params;
    o->imageNum = m;
    o->allocatedNum = m;
    return r::kOk;
}

int32_t zul_plix_MILsm3R_copy(MILsm3R* o, const MILsm3R* src) {
    if (!hasArrays(src)) return r::kInvalidState;
    int32_t res = r::kOk;
    if (o->imageNum != src->imageNum || !hasArrays(o)) {
        res = zul_plix_MILsm3R_init(o, src->imageNum);
        if (res != r::kOk) return res;
    }
    size_t n = static_cast<size_t>(src->imageNum);
    std::memcpy(o->blocks, src->blocks, n * n * kSums * sizeof(double));
    std::memcpy(o->params, src->params, n * kParamBytes);
    return res;
}

int32_t zul_plix_MILsm3R_add(MILsm3R* o, int32_t a, int32_t xa, int32_t ya, int32_t b, int32_t xb, int32_t yb,
                             int32_t w) {
    return addPair<int32_t>(o, a, xa, ya, b, xb, yb, w);
}

int32_t zul_plix_MILsm3R_addF32(MILsm3R* o, int32_t a, int32_t xa, int32_t ya, int32_t b, int32_t xb, int32_t yb,
                                int32_t w) {
    // Converting first avoids the 32-bit wrap of integer products; 49152 becomes exactly 1.5.
    return zul_plix_MILsm3R_addReal(o, a, xa / 32768.0, ya / 32768.0, b, xb / 32768.0, yb / 32768.0, w / 32768.0);
}

int32_t zul_plix_MILsm3R_addReal(MILsm3R* o, int32_t a, double xa, double ya, int32_t b, double xb, double yb,
                                 double w) {
    return addPair<double>(o, a, xa, ya, b, xb, yb, w);
}

int32_t zul_plix_MILsm3R_solve(MILsm3R* o) {
    if (!hasArrays(o)) return r::kInvalidState;
    const int32_t n = o->imageNum;
    int32_t paramBytes = 0;
    zul_plix::milsm8::byteCount(static_cast<uint64_t>(n), kParamBytes, &paramBytes);
    double* copy = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, paramBytes));
    if (copy == nullptr) {
        o->failureCode = 5;
        return r::kOutOfMemory;
    }
    o->failureCode = 0;
    std::memset(o->params, 0, paramBytes);
    std::memset(copy, 0, paramBytes);
    zul_plix::milsm3r::mirrorBlocks(o);
    const int32_t nv = 3 * (n - 1);
    int32_t matrixBytes = 0, vectorBytes = 0;
    const bool fits = zul_plix::milsm8::byteCount(static_cast<uint64_t>(nv) * static_cast<uint64_t>(nv),
                                                  sizeof(double), &matrixBytes) &&
                      zul_plix::milsm8::byteCount(static_cast<uint64_t>(nv), sizeof(double), &vectorBytes);
    int32_t result = r::kOk;
    for (int32_t pass = 1;; ++pass) {
        std::memcpy(copy, o->params, paramBytes);
        double* a = fits ? static_cast<double*>(zul_plix_Heap2_malloc(o->arena, matrixBytes)) : nullptr;
        double* b = fits ? static_cast<double*>(zul_plix_Heap2_malloc(o->arena, vectorBytes)) : nullptr;
        double* y = fits ? static_cast<double*>(zul_plix_Heap2_malloc(o->arena, vectorBytes)) : nullptr;
        if (a == nullptr || b == nullptr || y == nullptr) {
            zul_plix_Heap2_free(o->arena, a);
            zul_plix_Heap2_free(o->arena, b);
            zul_plix_Heap2_free(o->arena, y);
            result = r::kOutOfMemory;
            break;
        }
        std::memset(a, 0, matrixBytes);
        std::memset(b, 0, vectorBytes);
        std::memset(y, 0, vectorBytes);
        zul_plix::milsm3r::buildSystem(o, a, b);
        bool factored = zul_plix::milsm3r::factorLDL(a, nv);
        if (factored) {
            std::memcpy(y, b, vectorBytes);
            zul_plix::milsm3r::solveLDL(a, nv, y);
            for (int32_t i = 0; i < nv; ++i) o->params[3 + i] += y[i];
        }
        zul_plix_Heap2_free(o->arena, a);
        zul_plix_Heap2_free(o->arena, b);
        zul_plix_Heap2_free(o->arena, y);
        // An image without correspondences has a zero row, hence a zero pivot, and ends the solve
        // here. The call still returns 0, and params keep the values of the previous pass.
        if (!factored) {
            o->failureCode = 1;
            break;
        }
        double largest = 0;
        for (int32_t i = 3; i < 3 * n; ++i) {
            double d = absd(o->params[i] - copy[i]);
            if (d > largest) largest = d;
        }
        // Angles in radians and translations in pixels share this limit. For exactly shifted
        // points pass 1 finds the shift, since it enters linearly, and pass 2 confirms it with a
        // change near 0.
        if (largest < 1e-8) break;
        if (pass == 100) {
            o->failureCode = 3;
            break;
        }
    }
    zul_plix_Heap2_free(o->arena, copy);
    return result;
}

int32_t zul_plix_MILsm3R_outputMvec(MILsm3R* o, Mvec6F32* out, int32_t k) {
    if (out == nullptr) return r::kInvalidArgument;
    // Answered before the arrays are checked, so the identity is available even without a
    // successful init.
    if (k == 0) {
        zul_plix_Mvec6F32_setIdentity(out);
        return r::kOk;
    }
    double m[6];
    // inverseRow fails for two reasons; the array test separates missing storage from a bad k.
    if (!inverseRow(o, k, m)) return hasArrays(o) ? r::kInvalidArgument : r::kInvalidState;
    for (int i = 0; i < 6; ++i) out->m[i] = addHalfAwayTrunc(m[i] * 32768.0);
    return r::kOk;
}

int32_t zul_plix_MILsm3R_outputMvec8(MILsm3R* o, Mvec8F32* out, int32_t k) {
    if (out == nullptr) return r::kInvalidArgument;
    Mvec6F32 m;
    int32_t res = zul_plix_MILsm3R_outputMvec(o, &m, k);
    if (res != r::kOk) return res;
    for (int i = 0; i < 6; ++i) out->h[i] = m.m[i];
    out->h[6] = 0;
    out->h[7] = 0;
    out->h[8] = 32768;
    return r::kOk;
}

int32_t zul_plix_MILsm3R_outputMvec8Real(MILsm3R* o, Mvec8Real* out, int32_t k) {
    if (out == nullptr) return r::kInvalidArgument;
    double m[6] = {1, 0, 0, 0, 1, 0};
    if (k != 0 && !inverseRow(o, k, m)) return hasArrays(o) ? r::kInvalidArgument : r::kInvalidState;
    for (int i = 0; i < 6; ++i) out->h[i] = m[i];
    out->h[6] = 0;
    out->h[7] = 0;
    out->h[8] = 1;
    return r::kOk;
}

// Solve zeroes the parameters before its first pass, so a starting model could not take effect;
// the call is accepted and fills the front's slot.
int32_t zul_plix_MILsm3R_setInitialMvec(MILsm3R*, const Mvec8F32*, int32_t) { return r::kOk; }

int32_t zul_plix_MILsm3R_setInitialMvecReal(MILsm3R*, const Mvec8Real*, int32_t) { return r::kOk; }

// Needs no arrays, so the code can be read even after a failed init. The out pointer must not be
// null.
int32_t zul_plix_MILsm3R_getFailureCode(MILsm3R* o, int32_t* out) {
    *out = o->failureCode;
    return r::kOk;
}

int32_t zul_plix_MILsm3R_clearBlock(MILsm3R* o, int32_t i, int32_t j) {
    if (!hasArrays(o)) return r::kInvalidState;
    if (!validPair(o, i, j)) return r::kInvalidArgument;
    // Adds go to the block with the smaller index first, so clearing both orders lets the caller
    // name i and j either way round. The fitted parameters change only at the next solve.
    std::memset(blockAt(o, i, j), 0, kSums * sizeof(double));
    std::memset(blockAt(o, j, i), 0, kSums * sizeof(double));
    return r::kOk;
}

}  // extern "C"
