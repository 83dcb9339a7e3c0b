/*
 * Folds weighted point matches into moment sums per image pair and fits the models from those sums
 * alone, without revisiting a point. An add call finds its block through addImpl and place, and
 * accumulate updates the 36 sums. The solve turns blocks into normal equations, by referenceSystem
 * for pairs with image 0 and by PairForms and sumProd for the others, then factorises and
 * substitutes. The slot order of the sums is shared by accumulate, kMoment, kMirror and
 * referenceSystem, so these must change together. Construct comes first, then init, then matches
 * and the solve. Stored models map an image into the reference, so setters and outputs invert.
 */
#include "motion/milsm8.h"

#include <cstring>

#include "core/convert.h"
#include "core/rawdouble.h"
#include "core/result.h"
#include "motion/mvec8real_ops.h"

namespace zul_plix {
namespace milsm8 {

// The ninth element is not stored: each record is eight doubles and the code takes the last
// element as 1.
const double kIdentity8[8] = {1, 0, 0, 0, 1, 0, 0, 0};

namespace {

// Wrapping 32-bit product.
inline int32_t mulWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Every residual and derivative of a pair is a bilinear form in the
// monomials (x1, y1, 1) of the first point and (x2, y2, 1) of the second:
// c[i][j] is the coefficient of a_i·b_j. The product of two forms summed over
// the block is a combination of its moments, since each product of two
// monomials of one point is one of x², x·y, x, y², y, 1.
struct Form {
    double c[3][3];
};

// Degree-two monomial of one point from two monomial indexes (0 x, 1 y, 2 1):
// 0 "1", 1 x, 2 y, 3 x², 4 x·y, 5 y².
constexpr int kSym[3][3] = {{3, 4, 1}, {4, 5, 2}, {1, 2, 0}};
// Moment index of (monomial of the first point, monomial of the second).
constexpr int kMoment[6][6] = {
    {0, 3, 4, 8, 10, 9},     // 1
    {1, 11, 12, 21, 23, 22}, // x1
    {2, 13, 14, 24, 26, 25}, // y1
    {5, 15, 16, 27, 29, 28}, // x1²
    {6, 17, 18, 30, 32, 31}, // x1·y1
    {7, 19, 20, 33, 35, 34}, // y1²
};

// Σ w·F·G over the block.
double sumProd(const double* mom, const Form& f, const Form& g) {
    double s = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double fc = f.c[i][j];
            // Derivative forms fill a single row or column, so skipping zeros avoids most of the
            // 81 products.
            if (fc == 0) continue;
            for (int k = 0; k < 3; ++k) {
                for (int l = 0; l < 3; ++l) {
                    double gc = g.c[k][l];
                    if (gc == 0) continue;
                    s += (fc * gc) * mom[kMoment[kSym[i][k]][kSym[j][l]]];
                }
            }
        }
    }
    return s;
}

// Linear forms of a model over the monomials (x, y, 1) of its point.
struct Lin {
    double u[3], v[3], s[3];
    // s ends in a constant 1 because the ninth model element is fixed; this is why there are eight
    // unknowns per image and not nine.
    explicit Lin(const double* h) : u{h[0], h[1], h[2]}, v{h[3], h[4], h[5]}, s{h[6], h[7], 1.0} {}
};

Form outer(const double* a, const double* b) {
    Form f;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) f.c[i][j] = a[i] * b[j];
    return f;
}

// Derivative of (linear form of the first point)·b by the form's coefficient i: what remains is
// monomial i times b, so only row i is filled.
Form unitTimes(int i, const double* b, double sign) {
    Form f{};
    for (int j = 0; j < 3; ++j) f.c[i][j] = sign * b[j];
    return f;
}

// The counterpart of unitTimes for a coefficient of the second point's form, so only column j is
// filled.
Form timesUnit(const double* a, int j, double sign) {
    Form f{};
    for (int i = 0; i < 3; ++i) f.c[i][j] = sign * a[i];
    return f;
}

// Residuals and derivatives of a pair with models hp (first point) and hq.
struct PairForms {
    Form rx, ry;
    Form jpx[8], jpy[8];  // by the elements of hp
    Form jqx[8], jqy[8];  // by the elements of hq
    PairForms(const double* hp, const double* hq) {
        // Both points are mapped into the reference and their difference is multiplied by both
        // denominators. That removes the divisions and leaves polynomials in the coordinates,
        // which is what lets 36 moments stand in for the points. The price is that the forms
        // depend on the current models and must be rebuilt when a model changes.
        Lin p(hp), q(hq);
        Form a = outer(p.u, q.s), b = outer(p.s, q.u);
        Form c = outer(p.v, q.s), d = outer(p.s, q.v);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                rx.c[i][j] = a.c[i][j] - b.c[i][j];
                ry.c[i][j] = c.c[i][j] - d.c[i][j];
            }
        }
        Form zero{};
        // Elements 0 to 2 do not occur in r_y, nor 3 to 5 in r_x, so those forms stay zero.
        for (int k = 0; k < 8; ++k) {
            jpx[k] = jpy[k] = jqx[k] = jqy[k] = zero;
        }
        // r_x = u_p·s_q - u_q·s_p, r_y = v_p·s_q - v_q·s_p.
        for (int i = 0; i < 3; ++i) {
            jpx[i] = unitTimes(i, q.s, 1.0);
            jpy[3 + i] = unitTimes(i, q.s, 1.0);
            jqx[i] = timesUnit(p.s, i, -1.0);
            jqy[3 + i] = timesUnit(p.s, i, -1.0);
        }
        // Elements 6 and 7 sit in the denominator s and so touch both residuals. The loop stops at
        // 2 because the third coefficient of s is the constant 1.
        for (int i = 0; i < 2; ++i) {
            jpx[6 + i] = unitTimes(i, q.u, -1.0);
            jpy[6 + i] = unitTimes(i, q.v, -1.0);
            jqx[6 + i] = timesUnit(p.u, i, 1.0);
            jqy[6 + i] = timesUnit(p.v, i, 1.0);
        }
    }
};

// Where each moment goes when the roles of the two points are exchanged.
constexpr int kMirror[36] = {0,  3,  4,  1,  2,  8,  10, 9,  5,  7,  6,  11, 13, 12, 14, 21, 24, 23,
                             26, 22, 25, 15, 19, 17, 16, 20, 18, 27, 33, 30, 29, 35, 32, 28, 34, 31};

// T is the type in which the caller formed the low-order products, each already carrying the
// weight once. Higher products multiply these by unweighted second-point coordinates, so the
// weight is never applied twice.
template <typename T>
void accumulate(double* m, T x2, T y2, T w, T wx1, T wy1, T wx2, T wy2, T wx1x1, T wx1y1, T wy1y1,
                T wx1x2, T wx1y2, T wy1x2, T wy1y2) {
    // Every product beyond the eleven low-order ones is formed in binary64.
    const double dx2 = static_cast<double>(x2), dy2 = static_cast<double>(y2);
    const double p11 = static_cast<double>(wx1x1), p12 = static_cast<double>(wx1y1),
                 p22 = static_cast<double>(wy1y1);
    const double q11 = static_cast<double>(wx1x2), q12 = static_cast<double>(wx1y2),
                 q21 = static_cast<double>(wy1x2), q22 = static_cast<double>(wy1y2);
    const double vx2 = static_cast<double>(wx2), vy2 = static_cast<double>(wy2);
    m[0] += static_cast<double>(w);
    m[1] += static_cast<double>(wx1);
    m[2] += static_cast<double>(wy1);
    m[3] += vx2;
    m[4] += vy2;
    m[5] += p11;
    m[6] += p12;
    m[7] += p22;
    m[8] += vx2 * dx2;
    m[9] += vy2 * dy2;
    m[10] += vx2 * dy2;
    m[11] += q11;
    m[12] += q12;
    m[13] += q21;
    m[14] += q22;
    m[15] += p11 * dx2;
    m[16] += p11 * dy2;
    m[17] += p12 * dx2;
    m[18] += p12 * dy2;
    m[19] += p22 * dx2;
    m[20] += p22 * dy2;
    m[21] += q11 * dx2;
    m[22] += q12 * dy2;
    m[23] += q11 * dy2;
    m[24] += q21 * dx2;
    m[25] += q22 * dy2;
    m[26] += q21 * dy2;
    m[27] += p11 * dx2 * dx2;
    m[28] += p11 * dy2 * dy2;
    m[29] += p11 * dx2 * dy2;
    m[30] += p12 * dx2 * dx2;
    m[31] += p12 * dy2 * dy2;
    m[32] += p12 * dx2 * dy2;
    m[33] += p22 * dx2 * dx2;
    m[34] += p22 * dy2 * dy2;
    m[35] += p22 * dx2 * dy2;
}

}  // namespace

// For accepted pairs row <= col, so only the diagonal and upper part of the grid ever receive
// sums. Diagonal blocks hold the pairs with image 0.
bool place(int32_t n, int32_t a, int32_t b, Placement* out) {
    if (a < 0 || b < 0 || a >= n || b >= n) return false;
    bool swapped = a > b;
    int32_t lo = swapped ? b : a, hi = swapped ? a : b;
    if (hi == 0) return false;
    // For n = 4, a = 0, b = 3 this gives block (2, 2) with swapPoints true, since image 3 was
    // given second but its point must come first. For a = 3, b = 0 the block is the same and the
    // points stay as given.
    if (lo == 0) {
        // The point of the other image comes first.
        *out = Placement{hi - 1, hi - 1, !swapped};
    } else {
        *out = Placement{lo - 1, hi - 1, swapped};
    }
    return true;
}

// The order of multiplication does not change a wrapped result, so the sums do not depend on how
// the factors are grouped.
void accumulateInt(double* block, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t w) {
    int32_t wx1 = mulWrap(w, x1), wy1 = mulWrap(w, y1);
    accumulate<int32_t>(block, x2, y2, w, wx1, wy1, mulWrap(w, x2), mulWrap(w, y2), mulWrap(wx1, x1),
                        mulWrap(wx1, y1), mulWrap(wy1, y1), mulWrap(wx1, x2), mulWrap(wx1, y2), mulWrap(wy1, x2),
                        mulWrap(wy1, y2));
}

void accumulateReal(double* block, double x1, double y1, double x2, double y2, double w) {
    double wx1 = w * x1, wy1 = w * y1;
    accumulate<double>(block, x2, y2, w, wx1, wy1, w * x2, w * y2, wx1 * x1, wx1 * y1, wy1 * y1, wx1 * x2,
                       wx1 * y2, wy1 * x2, wy1 * y2);
}

void mirrorMoments(double* out, const double* moments) {
    double t[36];
    // kMirror is a permutation, so every slot of t is written. Slot 16, the sum of w·x1²·y2, goes
    // to slot 24, the sum of w·y1·x2². Working in t lets out and moments be the same array.
    for (int i = 0; i < 36; ++i) t[kMirror[i]] = moments[i];
    std::memcpy(out, t, sizeof(t));
}

// Against image 0 the second denominator is 1, so the residuals are u - x2·s and v - y2·s, linear
// in h. Their rows are (x1, y1, 1, 0, 0, 0, -x1·x2, -y1·x2) with right side x2, and the like with
// y2. The entries are plain moments and no current model is needed.
void referenceSystem(const double* m, double* a, double* c) {
    for (int i = 0; i < 64; ++i) a[i] = 0;
    auto set = [a](int i, int j, double v) {
        a[i * 8 + j] = v;
        a[j * 8 + i] = v;
    };
    // The rows of u and of v: the same sums of the first point, against the x
    // or the y of the second.
    for (int k = 0; k < 2; ++k) {
        // k = 0 fills variables 0 to 2 from the x2 moments and k = 1 fills 3 to 5 from the y2
        // moments. This relies on each x2 slot being followed directly by its y2 partner, as 15
        // and 16 are.
        const int row = 3 * k;
        set(row, row, m[5]);
        set(row, row + 1, m[6]);
        set(row, row + 2, m[1]);
        set(row, 6, -m[15 + k]);
        set(row, 7, -m[17 + k]);
        set(row + 1, row + 1, m[7]);
        set(row + 1, row + 2, m[2]);
        set(row + 1, 6, -m[17 + k]);
        set(row + 1, 7, -m[19 + k]);
        set(row + 2, row + 2, m[0]);
        set(row + 2, 6, -m[11 + k]);
        set(row + 2, 7, -m[13 + k]);
        c[row] = m[11 + k];
        c[row + 1] = m[13 + k];
        c[row + 2] = m[3 + k];
    }
    set(6, 6, m[27] + m[28]);
    set(6, 7, m[30] + m[31]);
    set(7, 7, m[33] + m[34]);
    c[6] = -(m[21] + m[22]);
    c[7] = -(m[24] + m[25]);
}

// Reads the whole matrix, not just one triangle, and out must not overlap h, because later rows
// still need the old h.
void mul8(const double* a, const double* h, double* out) {
    for (int i = 0; i < 8; ++i) {
        double s = 0;
        for (int j = 0; j < 8; ++j) s += a[i * 8 + j] * h[j];
        out[i] = s;
    }
}

// This block couples two different images and is not symmetric, so all 64 entries are computed.
void addPairCross(const double* moments, const double* hp, const double* hq, double* out, int32_t stride) {
    PairForms f(hp, hq);
    for (int k = 0; k < 8; ++k) {
        for (int l = 0; l < 8; ++l) {
            out[k * stride + l] += sumProd(moments, f.jpx[k], f.jqx[l]) + sumProd(moments, f.jpy[k], f.jqy[l]);
        }
    }
}

void addPairDiagTerms(const double* moments, const double* hp, const double* hq, double* out, int32_t stride) {
    PairForms f(hp, hq);
    for (int k = 0; k < 8; ++k) {
        // Starts at l = k because the factorisation reads only the upper triangle.
        for (int l = k; l < 8; ++l) {
            out[k * stride + l] += sumProd(moments, f.jpx[k], f.jpx[l]) + sumProd(moments, f.jpy[k], f.jpy[l]);
        }
    }
}

void subPairGradTerms(const double* moments, const double* hp, const double* hq, double* g) {
    PairForms f(hp, hq);
    // Subtracting makes g the negative gradient, so the solved step can be added to the models
    // directly.
    for (int k = 0; k < 8; ++k) g[k] -= sumProd(moments, f.rx, f.jpx[k]) + sumProd(moments, f.ry, f.jpy[k]);
}

double pairCost(const double* moments, const double* hp, const double* hq) {
    // A squared residual is a form times itself, so the cost also comes from the moments alone.
    PairForms f(hp, hq);
    return sumProd(moments, f.rx, f.rx) + sumProd(moments, f.ry, f.ry);
}

// Dividing the limit instead of multiplying first means the test itself cannot overflow. On false,
// out is not written.
bool byteCount(uint64_t count, uint64_t size, int32_t* out) {
    // count is at most 2^62 here (a square of a 31-bit value); size is small.
    if (size != 0 && count > 0x7FFFFFFFull / size) return false;
    *out = static_cast<int32_t>(count * size);
    return true;
}

}  // namespace milsm8
}  // namespace zul_plix

namespace {

using zul_plix::Heap2;
using zul_plix::MILsm8;
using zul_plix::Mvec8F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;
namespace m8 = zul_plix::milsm8;

constexpr int32_t kStride = zul_plix::kMILsm8Moments;
constexpr double kF32Unit = 3.0517578125e-05;  // 2^-15

inline double absd(double v) { return v < 0 ? -v : v; }

// Half away from zero by adding ±0.5 and truncating toward zero.
inline int32_t addHalfAwayTrunc(double v) {
    // For example 2.5 becomes 3 and -2.5 becomes -3.
    return zul_plix_convert::truncToInt32(v >= 0 ? v + 0.5 : v - 0.5);
}

bool hasArrays(const MILsm8* o) { return o->blocks != nullptr && o->models != nullptr; }

// Byte counts of the two arrays for n images.
bool arraySizes(int32_t n, int32_t* blockBytes, int32_t* modelBytes) {
    // A block takes 36·8 = 288 bytes, so the grid fits a 31-bit count up to n - 1 = 2730, that is
    // 2731 images. For n = 1 both sizes are zero.
    uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(n) - 1);
    return m8::byteCount(k * k, kStride * sizeof(double), blockBytes) &&
           m8::byteCount(k, 8 * sizeof(double), modelBytes);
}

void setIdentityModels(double* models, int32_t count) {
    for (int32_t k = 0; k < count; ++k) std::memcpy(models + 8 * k, m8::kIdentity8, sizeof(m8::kIdentity8));
}

double* blockAt(const MILsm8* o, int32_t row, int32_t col) {
    // For 4 images, row 1, column 2 starts at double (1·3 + 2)·36 = 180. Widening to size_t comes
    // before the products so that they are not formed in 32 bits.
    return o->blocks + (static_cast<size_t>(row) * static_cast<size_t>(o->imageNum - 1) + col) * kStride;
}

int32_t addImpl(MILsm8* o, int32_t a, int32_t b, bool* swap, double** block) {
    // The arrays are checked before the indexes because imageNum can hold a count for which no
    // arrays exist, as after memClear or a failed init.
    if (!hasArrays(o)) return r::kInvalidState;
    m8::Placement p;
    if (!m8::place(o->imageNum, a, b, &p)) return r::kInvalidArgument;
    *swap = p.swapPoints;
    *block = blockAt(o, p.row, p.col);
    return r::kOk;
}

// One weighted pair of points into the block of images a and b, the point of
// the block's first image first.
template <typename T, void (*Accumulate)(double*, T, T, T, T, T)>
int32_t addPoints(MILsm8* o, int32_t a, T xa, T ya, int32_t b, T xb, T yb, T w) {
    bool swap = false;
    double* block = nullptr;
    int32_t res = addImpl(o, a, b, &swap, &block);
    if (res != r::kOk) return res;
    if (swap) {
        Accumulate(block, xb, yb, xa, ya, w);
    } else {
        Accumulate(block, xa, ya, xb, yb, w);
    }
    return r::kOk;
}

// The inverse of an image's stored model as nine numerators and the
// determinant t; false when |t| < 1e-16.
bool inverseParts(const double* e, double* num, double* t) {
    *t = e[0] * e[4] - e[1] * e[3];
    // t is the ninth element of the adjugate matrix, the upper-left 2x2 determinant. Dividing the
    // other eight by it yields an inverse with ninth element 1, so the full 3x3 determinant is not
    // needed. For a pure shift with e[2] = 5, t is 1 and num[2] is -5.
    if (absd(*t) < 1e-16) return false;
    num[0] = e[4] - e[5] * e[7];
    num[1] = e[2] * e[7] - e[1];
    num[2] = e[1] * e[5] - e[2] * e[4];
    num[3] = e[5] * e[6] - e[3];
    num[4] = e[0] - e[2] * e[6];
    num[5] = e[2] * e[3] - e[0] * e[5];
    num[6] = e[3] * e[7] - e[4] * e[6];
    num[7] = e[1] * e[6] - e[0] * e[7];
    return true;
}

// What outputMvec and outputMvecReal write for image k: *have is set when
// its stored model has an inverse to write in place of the identity.
int32_t outputParts(const MILsm8* o, int32_t k, double* num, double* t, bool* have) {
    *have = false;
    // Tested before the arrays, so image 0 gives the identity even on an object without storage.
    if (k == 0) return r::kOk;
    if (!hasArrays(o)) return r::kInvalidState;
    if (k < 0 || k >= o->imageNum) return r::kInvalidArgument;
    *have = inverseParts(o->models + 8 * (k - 1), num, t);
    return r::kOk;
}

}  // namespace

extern "C" {

int32_t zul_plix_construct_MILsm8(MILsm8* o, Heap2* arena) {
    // Must run before init, which starts with memClear and would take leftover non-null pointers
    // for arrays to free.
    std::memset(o, 0, sizeof(*o));
    o->arena = arena;
    o->failureCode = 4;
    return r::kOk;
}

int32_t zul_plix_destruct_MILsm8(MILsm8* o) { return zul_plix_MILsm8_memClear(o); }

int32_t zul_plix_MILsm8_memClear(MILsm8* o) {
    if (o->blocks != nullptr) zul_plix_Heap2_free(o->arena, o->blocks);
    if (o->models != nullptr) zul_plix_Heap2_free(o->arena, o->models);
    // Resetting the pointers makes a second call harmless and marks the object as without arrays.
    // imageNum keeps its old value.
    o->blocks = nullptr;
    o->models = nullptr;
    return r::kOk;
}

int32_t zul_plix_MILsm8_init(MILsm8* o, int32_t n) {
    zul_plix_MILsm8_memClear(o);
    o->imageNum = n;
    if (n < 1) return r::kInvalidArgument;
    int32_t blockBytes = 0, modelBytes = 0;
    if (!arraySizes(n, &blockBytes, &modelBytes)) return r::kOutOfMemory;
    o->blocks = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, blockBytes));
    o->models = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, modelBytes));
    if (!hasArrays(o)) {
        zul_plix_MILsm8_memClear(o);
        return r::kOutOfMemory;
    }
    return zul_plix_MILsm8_clear(o);
}

int32_t zul_plix_MILsm8_clear(MILsm8* o) {
    if (!hasArrays(o)) return r::kInvalidState;
    size_t k = static_cast<size_t>(o->imageNum - 1);
    // Zeroes the entire grid, including the blocks below the diagonal that no match is placed in.
    std::memset(o->blocks, 0, k * k * kStride * sizeof(double));
    setIdentityModels(o->models, o->imageNum - 1);
    return r::kOk;
}

int32_t zul_plix_MILsm8_changeImageNum(MILsm8* o, int32_t m) {
    if (m < 1) return r::kInvalidArgument;
    int32_t blockBytes = 0, modelBytes = 0;
    if (!arraySizes(m, &blockBytes, &modelBytes)) return r::kOutOfMemory;
    // The new arrays are obtained before the old ones are released, so a failed allocation leaves
    // the object as it was. Both sets exist together for a while, so the arena needs room for
    // both.
    double* blocks = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, blockBytes));
    double* models = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, modelBytes));
    if (blocks == nullptr || models == nullptr) {
        zul_plix_Heap2_free(o->arena, blocks);
        zul_plix_Heap2_free(o->arena, models);
        return r::kOutOfMemory;
    }
    size_t nm = static_cast<size_t>(m - 1);
    std::memset(blocks, 0, nm * nm * kStride * sizeof(double));
    setIdentityModels(models, m - 1);
    int32_t k = (o->imageNum < m ? o->imageNum : m) - 1;
    // Without arrays imageNum describes no stored data, so nothing is carried over.
    if (!hasArrays(o)) k = 0;
    if (k > 0) {
        std::memcpy(models, o->models, static_cast<size_t>(k) * 8 * sizeof(double));
        size_t on = static_cast<size_t>(o->imageNum - 1);
        for (int32_t row = 0; row < k; ++row) {
            // Rows are copied one at a time because the grid width changes. Going from 3 to 5
            // images, k is 2 and row 1 moves from block 2 to block 4.
            std::memcpy(blocks + (row * nm) * kStride, o->blocks + (row * on) * kStride,
                        static_cast<size_t>(k) * kStride * sizeof(double));
        }
    }
    zul_plix_MILsm8_memClear(o);
    o->blocks = blocks;
    o->models = models;
    o->imageNum = m;
    return r::kOk;
}

int32_t zul_plix_MILsm8_copy(MILsm8* o, const MILsm8* src) {
    if (!hasArrays(src)) return r::kInvalidState;
    if (o->imageNum != src->imageNum || !hasArrays(o)) {
        int32_t res = zul_plix_MILsm8_init(o, src->imageNum);
        if (res != r::kOk) return res;
    }
    size_t k = static_cast<size_t>(src->imageNum - 1);
    std::memcpy(o->blocks, src->blocks, k * k * kStride * sizeof(double));
    std::memcpy(o->models, src->models, k * 8 * sizeof(double));
    return r::kOk;
}

int32_t zul_plix_MILsm8_add(MILsm8* o, int32_t a, int32_t xa, int32_t ya, int32_t b, int32_t xb, int32_t yb,
                            int32_t w) {
    return addPoints<int32_t, m8::accumulateInt>(o, a, xa, ya, b, xb, yb, w);
}

int32_t zul_plix_MILsm8_addF32(MILsm8* o, int32_t a, int32_t xa, int32_t ya, int32_t b, int32_t xb, int32_t yb,
                               int32_t w) {
    // An F32 value of 32768 stands for 1.0. Scaling a 32-bit integer by 2^-15 is exact in
    // binary64, and the weight is scaled as well.
    return zul_plix_MILsm8_addReal(o, a, xa * kF32Unit, ya * kF32Unit, b, xb * kF32Unit, yb * kF32Unit,
                                   w * kF32Unit);
}

int32_t zul_plix_MILsm8_addReal(MILsm8* o, int32_t a, double xa, double ya, int32_t b, double xb, double yb,
                                double w) {
    return addPoints<double, m8::accumulateReal>(o, a, xa, ya, b, xb, yb, w);
}

// Codes 1 to 3 still return kOk, so a caller must read the failure code to learn whether the
// models were solved.
int32_t zul_plix_MILsm8_solve(MILsm8* o) {
    if (!hasArrays(o)) return r::kInvalidState;
    o->failureCode = 0;
    const int32_t n = o->imageNum;
    if (n == 1) return r::kOk;
    const int32_t nv = 8 * (n - 1);
    int32_t matrixBytes = 0, vectorBytes = 0;
    uint64_t unv = static_cast<uint64_t>(nv);
    double* mat = nullptr;
    double* g = nullptr;
    double* saved = nullptr;
    double* step = nullptr;
    // The matrix has (8·(n - 1))² doubles, which fits up to n = 2048. At 2049 images the count is
    // 16384² = 268435456, one more than allowed, and the null pointers lead to code 5.
    if (m8::byteCount(unv * unv, sizeof(double), &matrixBytes) && m8::byteCount(unv, sizeof(double), &vectorBytes)) {
        mat = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, matrixBytes));
        g = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, vectorBytes));
        saved = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, vectorBytes));
        step = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, vectorBytes));
    }
    int32_t result = r::kOk;
    if (mat == nullptr || g == nullptr || saved == nullptr || step == nullptr) {
        o->failureCode = 5;
        result = r::kOutOfMemory;
    } else if (n == 2) {
        // One closed-form fit: the residuals are linear in the model.
        double c[8];
        // This path does not read the stored model, so a starting model has no effect on the fit
        // and just remains in place if the solve fails.
        m8::referenceSystem(o->blocks, mat, c);
        std::memcpy(g, c, sizeof(c));
        if (zul_plix_MILsm8_cholesky(mat, 8) != r::kOk) {
            o->failureCode = 1;
        } else if (zul_plix_MILsm8_solveCholesky(mat, 8, g, step) != r::kOk) {
            o->failureCode = 2;
        } else {
            std::memcpy(o->models, step, 8 * sizeof(double));
        }
    } else {
        int32_t iter = 0;
        for (;;) {
            // The copy is compared with the models after the step, so the test measures the change
            // actually stored, after rounding.
            std::memcpy(saved, o->models, vectorBytes);
            std::memset(mat, 0, matrixBytes);
            std::memset(g, 0, vectorBytes);
            for (int32_t p = 1; p < n; ++p) {
                const int32_t p0 = 8 * (p - 1);
                const double* hp = o->models + p0;
                double a[64], c[8], ah[8];
                m8::referenceSystem(blockAt(o, p - 1, p - 1), a, c);
                m8::mul8(a, hp, ah);
                for (int k = 0; k < 8; ++k) {
                    // Pairs with image 0 are linear, so their residual sum is A·h - c; its
                    // negative goes into g just as subPairGradTerms does for the other pairs.
                    g[p0 + k] -= ah[k] - c[k];
                    for (int l = k; l < 8; ++l) mat[(p0 + k) * nv + p0 + l] += a[k * 8 + l];
                }
                for (int32_t q = p + 1; q < n; ++q) {
                    const int32_t q0 = 8 * (q - 1);
                    // q > p keeps q0 above p0, which puts the coupling block in the upper
                    // triangle. Models change only after all pairs are summed, so every term uses
                    // the same estimate.
                    zul_plix_MILsm8_addPair(blockAt(o, p - 1, q - 1), hp, o->models + q0, mat, nv, p0, q0, g);
                }
            }
            if (zul_plix_MILsm8_cholesky(mat, nv) != r::kOk) {
                o->failureCode = 1;
                break;
            }
            if (zul_plix_MILsm8_solveCholesky(mat, nv, g, step) != r::kOk) {
                o->failureCode = 2;
                break;
            }
            double largest = 0;
            for (int32_t i = 0; i < nv; ++i) {
                o->models[i] += step[i];
                double d = absd(o->models[i] - saved[i]);
                if (d > largest) largest = d;
            }
            // Convergence is tested before the count, so a 100th step that is small enough still
            // ends with code 0. With code 3 the models keep the result of the last step.
            if (largest < 1e-8) break;
            if (++iter == 100) {
                o->failureCode = 3;
                break;
            }
        }
    }
    zul_plix_Heap2_free(o->arena, mat);
    zul_plix_Heap2_free(o->arena, g);
    zul_plix_Heap2_free(o->arena, saved);
    zul_plix_Heap2_free(o->arena, step);
    return result;
}

int32_t zul_plix_MILsm8_outputMvec(MILsm8* o, Mvec8F32* out, int32_t k) {
    if (out == nullptr) return r::kInvalidArgument;
    // Writing the identity first means that every later early return, errors included, leaves a
    // usable model in out.
    zul_plix_Mvec8F32_setIdentity(out);
    double num[8], t = 0;
    bool have = false;
    int32_t res = outputParts(o, k, num, &t, &have);
    // A model without an inverse also ends here, with res still kOk.
    if (!have) return res;
    double rr = 1.0 / t;
    for (int i = 0; i < 8; ++i) out->h[i] = addHalfAwayTrunc(rr * (32768.0 * num[i]));
    out->h[8] = addHalfAwayTrunc(rr * (32768.0 * t));
    return r::kOk;
}

int32_t zul_plix_MILsm8_outputMvecReal(MILsm8* o, Mvec8Real* out, int32_t k) {
    if (out == nullptr) return r::kInvalidArgument;
    zul_plix::mvec8real::setIdentity(out);
    double num[8], t = 0;
    bool have = false;
    int32_t res = outputParts(o, k, num, &t, &have);
    if (!have) return res;
    double rr = 1.0 / t;
    for (int i = 0; i < 8; ++i) out->h[i] = num[i] * rr;
    out->h[8] = t * rr;
    return r::kOk;
}

int32_t zul_plix_MILsm8_setInitialMvec(MILsm8* o, const Mvec8F32* model, int32_t k) {
    if (!hasArrays(o)) return r::kInvalidState;
    if (k < 1 || k >= o->imageNum) return r::kInvalidArgument;
    double e[8];
    // Only eight elements are read, and the inverse takes the ninth as 1, so the given model must
    // be normalised that way.
    for (int i = 0; i < 8; ++i) e[i] = model->h[i] * kF32Unit;
    zul_plix_MILsm8_invParam(o->models + 8 * (k - 1), e);
    return r::kOk;
}

int32_t zul_plix_MILsm8_setInitialMvecReal(MILsm8* o, const Mvec8Real* model, int32_t k) {
    if (!hasArrays(o)) return r::kInvalidState;
    if (k < 1 || k >= o->imageNum) return r::kInvalidArgument;
    zul_plix_MILsm8_invParam(o->models + 8 * (k - 1), model->h);
    return r::kOk;
}

int32_t zul_plix_MILsm8_getFailureCode(MILsm8* o, int32_t* out) {
    *out = o->failureCode;
    return r::kOk;
}

int32_t zul_plix_MILsm8_clearBlock(MILsm8* o, int32_t a, int32_t b) {
    bool swap = false;
    double* block = nullptr;
    int32_t res = addImpl(o, a, b, &swap, &block);
    if (res != r::kOk) return res;
    std::memset(block, 0, kStride * sizeof(double));
    return r::kOk;
}

// The numerators are kept in a local array, so out may be the same array as e.
int32_t zul_plix_MILsm8_invParam(double* out, const double* e) {
    double num[8], t = 0;
    if (!inverseParts(e, num, &t)) return r::kFailure;
    double rr = 1.0 / t;
    for (int i = 0; i < 8; ++i) out[i] = num[i] * rr;
    return r::kOk;
}

int32_t zul_plix_MILsm8_cholesky(double* a, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        double* lk = a + static_cast<size_t>(k) * n;
        for (int32_t j = 0; j < k; ++j) {
            const double* lj = a + static_cast<size_t>(j) * n;
            double s = 0;
            for (int32_t i = 0; i < j; ++i) s += lk[i] * lj[i];
            // lj[k] lies in the upper triangle, which is read but never written, while the factor
            // goes below the diagonal. The diagonal itself is replaced, and a failure leaves the
            // matrix partly factorised.
            lk[j] = (lj[k] - s) / lj[j];
        }
        double s = 0;
        for (int32_t j = 0; j < k; ++j) s += lk[j] * lk[j];
        double pivot = lk[k] - s;
        // The negated comparison also rejects a NaN pivot, which a plain pivot < 1e-8 would let
        // through.
        if (!(pivot >= 1e-8)) return r::kFailure;
        lk[k] = zul_plix_RawDouble_sqrt(pivot);
    }
    return r::kOk;
}

int32_t zul_plix_MILsm8_solveCholesky(const double* l, int32_t n, const double* g, double* x) {
    for (int32_t i = 0; i < n; ++i) {
        const double* li = l + static_cast<size_t>(i) * n;
        double s = 0;
        for (int32_t m = 0; m < i; ++m) s += li[m] * x[m];
        // g[i] is read before x[i] is written and later rows need only finished x values, which is
        // why x may be g.
        x[i] = (g[i] - s) / li[i];
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        double d = l[static_cast<size_t>(i) * n + i];
        if (absd(d) < 1e-16) return r::kFailure;
        double s = 0;
        // Walks down column i of the factor, which is row i of its transpose. If the diagonal
        // check fails, x has already been overwritten by the forward pass.
        for (int32_t m = n - 1; m > i; --m) s += l[static_cast<size_t>(m) * n + i] * x[m];
        x[i] = (x[i] - s) / d;
    }
    return r::kOk;
}

int32_t zul_plix_MILsm8_addPairDiag(const double* moments, const double* hp, const double* hq, double* out,
                                    int32_t stride) {
    m8::addPairDiagTerms(moments, hp, hq, out, stride);
    return r::kOk;
}

int32_t zul_plix_MILsm8_subPairGrad(const double* moments, const double* hp, const double* hq, double* g) {
    m8::subPairGradTerms(moments, hp, hq, g);
    return r::kOk;
}

int32_t zul_plix_MILsm8_addPair(const double* moments, const double* hp, const double* hq, double* m, int32_t n,
                                int32_t p0, int32_t q0, double* g) {
    // The step functions produce terms only for the image in the first role, so the second image
    // is served by exchanging the moments and the models. The exchange flips the sign of both
    // residuals and their derivatives, which leaves every product of two of them unchanged.
    double mirrored[36];
    m8::mirrorMoments(mirrored, moments);
    zul_plix_MILsm8_addPairDiag(moments, hp, hq, m + static_cast<size_t>(p0) * n + p0, n);
    zul_plix_MILsm8_addPairDiag(mirrored, hq, hp, m + static_cast<size_t>(q0) * n + q0, n);
    zul_plix_MILsm8_subPairGrad(moments, hp, hq, g + p0);
    zul_plix_MILsm8_subPairGrad(mirrored, hq, hp, g + q0);
    // Only the block at row p0, column q0 is written; p0 must be below q0, or the factorisation
    // would not read it.
    m8::addPairCross(moments, hp, hq, m + static_cast<size_t>(p0) * n + q0, n);
    return r::kOk;
}

}  // extern "C"
