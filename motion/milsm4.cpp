/*
 * Accumulates weighted point correspondences between images as moment sums and solves one linear
 * system for a similarity map per non-reference image. An object is constructed, sized by init,
 * fed through the add calls, solved, and then read through the output calls. Each correspondence
 * goes straight into blocks and rhs, so no points are stored and the cost of solving depends on
 * the image count alone. Solving leaves those sums intact, so more points can be added and the
 * solve repeated. The solved maps lead into the reference image, while the output calls deliver
 * their inverses.
 */
#include "motion/milsm4.h"

#include <cstring>

#include "core/convert.h"
#include "core/result.h"
#include "motion/milsm3r.h"
#include "motion/milsm8.h"

namespace {

using zul_plix::Heap2;
using zul_plix::MILsm4;
using zul_plix::Mvec6F32;
using zul_plix::Mvec8F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

constexpr int32_t kSums = zul_plix::kMILsm4Sums;
// One record is four doubles, the stride shared by rhs and params, so both arrays have the same
// byte size.
constexpr size_t kRecordBytes = 4 * sizeof(double);

// Goes through unsigned because signed overflow is undefined in C++. The product is kept modulo
// 2^32: 50000 · 50000 = 2500000000 becomes -1794967296.
inline int32_t mulWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t addWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t subWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Half away from zero by adding ±0.5 and truncating toward zero.
inline int32_t addHalfAwayTrunc(double v) {
    // The sign decides the direction of the half step: 2.5 becomes 3.0 and gives 3, -2.5 becomes
    // -3.0 and gives -3.
    return zul_plix_convert::truncToInt32(v >= 0 ? v + 0.5 : v - 0.5);
}

// The three arrays are obtained and released together, so one missing array counts as an object
// without storage.
bool hasArrays(const MILsm4* o) { return o->blocks != nullptr && o->rhs != nullptr && o->params != nullptr; }

// Needs n >= 1, which both callers check first: with n = 0, k would wrap to 2^64 - 1 and k * k to
// 1, a plausible but meaningless count. For valid n the square stays below 2^62.
bool sizes(int32_t n, int32_t* blockBytes, int32_t* recordBytes) {
    uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(n) - 1);
    return zul_plix::milsm8::byteCount(k * k, kSums * sizeof(double), blockBytes) &&
           zul_plix::milsm8::byteCount(k, kRecordBytes, recordBytes);
}

double* blockAt(const MILsm4* o, int32_t k, int32_t l) {
    // Row-major with otherNum blocks per row. With four images otherNum is 3, so block (1, 2), for
    // images 2 and 3, starts at double (1 · 3 + 2) · 7 = 35.
    return o->blocks + (static_cast<size_t>(k) * static_cast<size_t>(o->otherNum) + l) * kSums;
}

// Orders the images (points travelling with them) and checks them.
template <typename T>
int32_t order(const MILsm4* o, int32_t* a, T* xa, T* ya, int32_t* b, T* xb, T* yb) {
    if (!hasArrays(o)) return r::kInvalidState;
    if (*a < 0 || *b < 0 || *a >= o->imageNum || *b >= o->imageNum) return r::kInvalidArgument;
    // Blocks are filled only with row <= column, the half that solve reads, so the lower image
    // index has to come first. The points must be swapped along with the indexes, since the sums
    // are not symmetric in them.
    if (*a > *b) {
        int32_t t = *a;
        *a = *b;
        *b = t;
        T u = *xa;
        *xa = *xb;
        *xb = u;
        u = *ya;
        *ya = *yb;
        *yb = u;
    }
    // After ordering, b is the larger index, so b == 0 means both points lie in the reference and
    // constrain no parameter.
    if (*b == 0) return r::kInvalidArgument;
    return r::kOk;
}

// The pair sums of one correspondence: w·(x2·x1 + y2·y1), w·(x2·y1 - y2·x1),
// w·x1, w·y1, w·x2, w·y2, w; in the integer form each is formed in wrapping
// 32-bit arithmetic and then converted.
void pairSums(double* s, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t w) {
    s[0] = mulWrap(addWrap(mulWrap(x2, x1), mulWrap(y2, y1)), w);
    s[1] = mulWrap(subWrap(mulWrap(x2, y1), mulWrap(y2, x1)), w);
    s[2] = mulWrap(x1, w);
    s[3] = mulWrap(y1, w);
    s[4] = mulWrap(x2, w);
    s[5] = mulWrap(y2, w);
    s[6] = w;
}

// Nothing wraps here, unlike in the integer overload, so the two can give different sums for large
// coordinates.
void pairSums(double* s, double x1, double y1, double x2, double y2, double w) {
    s[0] = (x2 * x1 + y2 * y1) * w;
    s[1] = (x2 * y1 - y2 * x1) * w;
    s[2] = x1 * w;
    s[3] = y1 * w;
    s[4] = x2 * w;
    s[5] = y2 * w;
    s[6] = w;
}

// This overload pair lets the addImpl template reach the integer or the real diagonal update
// through the type of its arguments.
int32_t addDiagOf(MILsm4* o, int32_t k, int32_t x, int32_t y, int32_t w) {
    return zul_plix_MILsm4_addDiag(o, k, x, y, w);
}
int32_t addDiagOf(MILsm4* o, int32_t k, double x, double y, double w) {
    return zul_plix_MILsm4_addDiagReal(o, k, x, y, w);
}

// Folds in the squared error w·|Sa(pa) - Sb(pb)|², where the map of image 0 is the identity.
// Images and points arrive by value, so the reordering stays local.
template <typename T>
int32_t addImpl(MILsm4* o, int32_t a, T xa, T ya, int32_t b, T xb, T yb, T w) {
    int32_t res = order(o, &a, &xa, &ya, &b, &xb, &yb);
    if (res != r::kOk) return res;
    double s[7];
    pairSums(s, xa, ya, xb, yb, w);
    // The reference point is a known target, not an unknown, so its products with the image point
    // go to the right-hand side. Only the first four sums are needed there, one per parameter.
    if (a == 0) {
        const int32_t k = b - 1;
        addDiagOf(o, k, xb, yb, w);
        double* rh = o->rhs + 4 * static_cast<size_t>(k);
        for (int i = 0; i < 4; ++i) rh[i] += s[i];
    } else {
        const int32_t k1 = a - 1, k2 = b - 1;
        addDiagOf(o, k1, xa, ya, w);
        addDiagOf(o, k2, xb, yb, w);
        double* blk = blockAt(o, k1, k2);
        // The two maps enter the error with opposite signs, hence the subtraction, while both
        // diagonal updates above add.
        for (int i = 0; i < kSums; ++i) blk[i] -= s[i];
    }
    return r::kOk;
}

// Inverts the stored map of image k into a row-major 2x3 matrix. For a = 2, b = 0, tx = 4, ty = 6,
// d is 4 and the result is x/2 - 2, y/2 - 3, which takes (4, 6) back to (0, 0). On failure m is
// left untouched and res tells why.
bool similarityInverse(const MILsm4* o, int32_t k, double* m, int32_t* res) {
    if (!hasArrays(o)) {
        *res = r::kInvalidState;
        return false;
    }
    if (k < 1 || k >= o->imageNum) {
        *res = r::kInvalidArgument;
        return false;
    }
    const double* p = o->params + 4 * static_cast<size_t>(k - 1);
    const double a = p[0], b = p[1], tx = p[2], ty = p[3];
    const double d = a * a + b * b;
    // d is the squared scale of the map, so scales below 1e-4 are refused before the divisions by
    // d.
    if (d < 1e-8) {
        *res = r::kFailure;
        return false;
    }
    m[0] = a / d;
    m[1] = b / d;
    m[2] = -(a * tx + b * ty) / d;
    m[3] = -b / d;
    m[4] = a / d;
    m[5] = (b * tx - a * ty) / d;
    *res = r::kOk;
    return true;
}

}  // namespace

extern "C" {

// Expects raw memory: existing pointers are overwritten without being freed. The null arrays are
// what allow init to begin with memClear.
int32_t zul_plix_construct_MILsm4(MILsm4* o, Heap2* arena) {
    std::memset(o, 0, sizeof(*o));
    o->arena = arena;
    o->failureCode = 4;
    return r::kOk;
}

int32_t zul_plix_destruct_MILsm4(MILsm4* o) { return zul_plix_MILsm4_memClear(o); }

// Nulling each pointer makes repeated calls harmless and lets hasArrays report the missing
// storage. The image counts and the failure code stay as they were.
int32_t zul_plix_MILsm4_memClear(MILsm4* o) {
    double** arrays[3] = {&o->blocks, &o->rhs, &o->params};
    for (double** p : arrays) {
        if (*p != nullptr) zul_plix_Heap2_free(o->arena, *p);
        *p = nullptr;
    }
    return r::kOk;
}

int32_t zul_plix_MILsm4_init(MILsm4* o, int32_t n) {
    int32_t res = zul_plix_MILsm4_memClear(o);
    o->imageNum = n;
    o->otherNum = n - 1;
    if (n < 1) return r::orResult(res, r::kInvalidArgument);
    int32_t blockBytes = 0, recordBytes = 0;
    if (!sizes(n, &blockBytes, &recordBytes)) return r::orResult(res, r::kOutOfMemory);
    o->blocks = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, blockBytes));
    o->rhs = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, recordBytes));
    o->params = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, recordBytes));
    if (!hasArrays(o)) {
        // Some of the three allocations may have succeeded, so they are given back and the object
        // is left with no arrays.
        zul_plix_MILsm4_memClear(o);
        return r::orResult(res, r::kOutOfMemory);
    }
    // No model until a solve: zero parameters read out as a failure.
    std::memset(o->params, 0, recordBytes);
    return r::orResult(res, zul_plix_MILsm4_clear(o));
}

int32_t zul_plix_MILsm4_clear(MILsm4* o) {
    if (!hasArrays(o)) return r::kInvalidState;
    size_t m = static_cast<size_t>(o->otherNum);
    std::memset(o->blocks, 0, m * m * kSums * sizeof(double));
    std::memset(o->rhs, 0, m * kRecordBytes);
    return r::kOk;
}

int32_t zul_plix_MILsm4_changeImageNum(MILsm4* o, int32_t n) {
    if (n < 1) return r::kInvalidArgument;
    int32_t blockBytes = 0, recordBytes = 0;
    if (!sizes(n, &blockBytes, &recordBytes)) return r::kOutOfMemory;
    // The new arrays are obtained before the old ones are touched, which is what makes a failed
    // resize leave the object unchanged.
    double* fresh[3] = {static_cast<double*>(zul_plix_Heap2_malloc(o->arena, blockBytes)),
                        static_cast<double*>(zul_plix_Heap2_malloc(o->arena, recordBytes)),
                        static_cast<double*>(zul_plix_Heap2_malloc(o->arena, recordBytes))};
    if (fresh[0] == nullptr || fresh[1] == nullptr || fresh[2] == nullptr) {
        // The object keeps its arrays and stays usable.
        for (double* p : fresh) zul_plix_Heap2_free(o->arena, p);
        return r::kOutOfMemory;
    }
    const int32_t m = n - 1;
    const size_t nm = static_cast<size_t>(m);
    std::memset(fresh[0], 0, nm * nm * kSums * sizeof(double));
    std::memset(fresh[1], 0, nm * kRecordBytes);
    std::memset(fresh[2], 0, nm * kRecordBytes);
    int32_t k = o->otherNum < m ? o->otherNum : m;
    if (!hasArrays(o)) k = 0;
    if (k > 0) {
        std::memcpy(fresh[1], o->rhs, static_cast<size_t>(k) * kRecordBytes);
        const size_t om = static_cast<size_t>(o->otherNum);
        // The row stride changes with the image count, so blocks move row by row. Growing from 3
        // to 5 images changes otherNum from 2 to 4, and block (1, 0) moves from double 14 to
        // double 28.
        for (int32_t i = 0; i < k; ++i) {
            std::memcpy(fresh[0] + i * nm * kSums, o->blocks + i * om * kSums,
                        static_cast<size_t>(k) * kSums * sizeof(double));
        }
    }
    // Must follow the copying above, because it frees the arrays being read.
    zul_plix_MILsm4_memClear(o);
    o->blocks = fresh[0];
    o->rhs = fresh[1];
    o->params = fresh[2];
    o->imageNum = n;
    o->otherNum = m;
    return r::kOk;
}

int32_t zul_plix_MILsm4_copy(MILsm4* o, const MILsm4* src) {
    if (!hasArrays(src)) return r::kInvalidState;
    int32_t res = r::kOk;
    // Arrays of the right size are reused; otherwise init reallocates them, and its failure ends
    // the copy.
    if (o->imageNum != src->imageNum || !hasArrays(o)) {
        res = zul_plix_MILsm4_init(o, src->imageNum);
        if (res != r::kOk) return res;
    }
    size_t m = static_cast<size_t>(src->otherNum);
    std::memcpy(o->blocks, src->blocks, m * m * kSums * sizeof(double));
    std::memcpy(o->rhs, src->rhs, m * kRecordBytes);
    std::memcpy(o->params, src->params, m * kRecordBytes);
    return res;
}

int32_t zul_plix_MILsm4_add(MILsm4* o, int32_t a, int32_t xa, int32_t ya, int32_t b, int32_t xb, int32_t yb,
                            int32_t w) {
    return addImpl<int32_t>(o, a, xa, ya, b, xb, yb, w);
}

int32_t zul_plix_MILsm4_addF32(MILsm4* o, int32_t a, int32_t xa, int32_t ya, int32_t b, int32_t xb, int32_t yb,
                               int32_t w) {
    // Coordinates and weight all carry 15 fractional bits: 49152 stands for 1.5 and a weight of
    // 32768 for 1.0. Dividing by a power of two is exact here, and the real path avoids 32-bit
    // wrapping.
    return zul_plix_MILsm4_addReal(o, a, xa / 32768.0, ya / 32768.0, b, xb / 32768.0, yb / 32768.0, w / 32768.0);
}

int32_t zul_plix_MILsm4_addReal(MILsm4* o, int32_t a, double xa, double ya, int32_t b, double xb, double yb,
                                double w) {
    return addImpl<double>(o, a, xa, ya, b, xb, yb, w);
}

// k must lie in 0..otherNum-1 and the arrays must exist; addImpl has this established by order.
// Entry 1 is skipped because x·y - y·x cancels for a point paired with itself.
int32_t zul_plix_MILsm4_addDiag(MILsm4* o, int32_t k, int32_t x, int32_t y, int32_t w) {
    double* blk = blockAt(o, k, k);
    blk[0] += static_cast<double>(mulWrap(addWrap(mulWrap(x, x), mulWrap(y, y)), w));
    blk[2] += static_cast<double>(mulWrap(x, w));
    blk[3] += static_cast<double>(mulWrap(y, w));
    blk[6] += static_cast<double>(w);
    return r::kOk;
}

int32_t zul_plix_MILsm4_addDiagReal(MILsm4* o, int32_t k, double x, double y, double w) {
    double* blk = blockAt(o, k, k);
    blk[0] += (x * x + y * y) * w;
    blk[2] += x * w;
    blk[3] += y * w;
    blk[6] += w;
    return r::kOk;
}

int32_t zul_plix_MILsm4_solve(MILsm4* o) {
    if (!hasArrays(o)) return r::kInvalidState;
    const int32_t m = o->otherNum;
    const int32_t nv = 4 * m;
    int32_t matrixBytes = 0, vectorBytes = 0;
    double* a = nullptr;
    double* rv = nullptr;
    if (zul_plix::milsm8::byteCount(static_cast<uint64_t>(nv) * static_cast<uint64_t>(nv), sizeof(double),
                                    &matrixBytes) &&
        zul_plix::milsm8::byteCount(static_cast<uint64_t>(nv), sizeof(double), &vectorBytes)) {
        a = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, matrixBytes));
        rv = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, vectorBytes));
    }
    // Provisional: the failure paths below replace it with 5 or 2.
    o->failureCode = 0;
    if (a == nullptr || rv == nullptr) {
        o->failureCode = 5;
        zul_plix_Heap2_free(o->arena, a);
        zul_plix_Heap2_free(o->arena, rv);
        return r::kOutOfMemory;
    }
    std::memset(a, 0, matrixBytes);
    for (int32_t k = 0; k < m; ++k) {
        // Starts at l = k because factorLDL works from the upper triangle, so blocks below the
        // diagonal can stay zero.
        for (int32_t l = k; l < m; ++l) {
            const double* B = blockAt(o, k, l);
            // Expands seven sums into the 4x4 coupling of (a, b, tx, ty) of one image with those
            // of the other. The repeated and negated entries follow from a and b each appearing in
            // both coordinates of the map.
            const double rows[4][4] = {{B[0], B[1], B[2], B[3]},
                                       {-B[1], B[0], -B[3], B[2]},
                                       {B[4], -B[5], B[6], 0},
                                       {B[5], B[4], 0, B[6]}};
            for (int i = 0; i < 4; ++i) {
                // With three images nv is 8, and block (0, 1) fills rows 0 to 3, columns 4 to 7.
                for (int j = 0; j < 4; ++j) a[static_cast<size_t>(4 * k + i) * nv + 4 * l + j] = rows[i][j];
            }
        }
    }
    // solveLDL overwrites its vector, so it works on a copy and the accumulated rhs survives.
    std::memcpy(rv, o->rhs, vectorBytes);
    // One image without correspondences leaves zero rows and a zero pivot, which fails the solve
    // for all images. The parameters then keep their previous values and the result is still kOk,
    // so callers have to read the failure code.
    if (zul_plix::milsm3r::factorLDL(a, nv)) {
        zul_plix::milsm3r::solveLDL(a, nv, rv);
        std::memcpy(o->params, rv, vectorBytes);
    } else {
        // Singular: the division by the vanishing pivot ends the solve.
        o->failureCode = 2;
    }
    zul_plix_Heap2_free(o->arena, a);
    zul_plix_Heap2_free(o->arena, rv);
    return r::kOk;
}

int32_t zul_plix_MILsm4_outputMvec(MILsm4* o, Mvec6F32* out, int32_t k) {
    if (out == nullptr) return r::kInvalidArgument;
    if (k == 0) {
        zul_plix_Mvec6F32_setIdentity(out);
        return r::kOk;
    }
    double m[6];
    int32_t res = r::kOk;
    if (!similarityInverse(o, k, m, &res)) return res;
    // Output has 15 fractional bits, translations included: 0.5 becomes 16384.
    for (int i = 0; i < 6; ++i) out->m[i] = addHalfAwayTrunc(m[i] * 32768.0);
    return r::kOk;
}

int32_t zul_plix_MILsm4_outputMvec8(MILsm4* o, Mvec8F32* out, int32_t k) {
    if (out == nullptr) return r::kInvalidArgument;
    // If the model cannot be read, the caller is left with this identity along with the error. On
    // success it supplies the elements after the first six.
    zul_plix_Mvec8F32_setIdentity(out);
    Mvec6F32 m;
    int32_t res = zul_plix_MILsm4_outputMvec(o, &m, k);
    if (res != r::kOk) return res;
    for (int i = 0; i < 6; ++i) out->h[i] = m.m[i];
    return r::kOk;
}

int32_t zul_plix_MILsm4_outputMvec8Real(MILsm4* o, Mvec8Real* out, int32_t k) {
    if (out == nullptr) return r::kInvalidArgument;
    // Starts as the identity, which serves image 0 without needing arrays or a solve. Unlike
    // outputMvec8, a failure leaves out untouched.
    double m[6] = {1, 0, 0, 0, 1, 0};
    int32_t res = r::kOk;
    if (k != 0 && !similarityInverse(o, k, m, &res)) return res;
    for (int i = 0; i < 6; ++i) out->h[i] = m[i];
    out->h[6] = 0;
    out->h[7] = 0;
    out->h[8] = 1;
    return r::kOk;
}

int32_t zul_plix_MILsm4_getFailureCode(MILsm4* o, int32_t* out) {
    *out = o->failureCode;
    return r::kOk;
}

int32_t zul_plix_MILsm4_clearBlock(MILsm4*, int32_t, int32_t) { return r::kUnsupported; }

}  // extern "C"
