/*
 * Manages the storage of a matrix and solves linear systems in it, with one elimination template
 * used for three kinds of number. The exported functions check their arguments, then go through a
 * table indexed by the type to the matching size, init and elimination functions. A matrix is
 * constructed with its arena, shaped by init, filled through its row pointers, eliminated and at
 * last destructed. The buffer and its recorded size change together, since init compares that size
 * to decide on reuse.
 */
#include "hdrutil/matrix.h"

#include <cstring>

#include "core/double.h"
#include "core/result.h"

namespace {

using zul_plix::Double;
using zul_plix::Matrix;
namespace r = zul_plix_result;

// ---------------------------------------------------------------------------
// Element arithmetic of each type. Elements are loaded and stored by memcpy:
// on 32-bit targets the rows of 8-byte elements start 4 bytes off an 8-byte
// boundary when the row count is odd.

struct F64Ops {
    using T = double;
    static constexpr int32_t kSize = 8;
    static T one() { return 1.0; }
    static T zero() { return 0.0; }
    static T startP() { return -1.0; }
    static T startS() { return 1.0; }
    static T abs(T x) { return x < 0 ? -x : x; }
    static bool less(T a, T b) { return a < b; }
    static T mul(T a, T b) { return a * b; }
    // Candidate (p, s) against the best (pb, sb): p·sb > pb·s.
    static bool better(T p, T s, T pb, T sb) { return p * sb > pb * s; }
    static bool isZeroPivot(T x) { return x == 0.0; }
    static T reciprocal(T x) { return 1.0 / x; }
    static T factor(T a, T rec) { return rec * a; }
    static T update(T a, T f, T pivotRowElem) { return a - f * pivotRowElem; }
    static T scale(T a, T rec) { return a * rec; }
};

struct DoubleOps {
    using T = Double;
    static constexpr int32_t kSize = 8;
    static T one() { return zul_plix_Int32ToDouble(1); }
    static T zero() { return zul_plix_Int32ToDouble(0); }
    static T startP() { return zul_plix_Int32ToDouble(-1); }
    static T startS() { return zul_plix_Int32ToDouble(1); }
    static T abs(T x) {
        return zul_plix_Double_isLessThan(x, zero()) ? Double{x.bits & 0x7FFFFFFFFFFFFFFFull} : x;
    }
    static bool less(T a, T b) { return zul_plix_Double_isLessThan(a, b) != 0; }
    static T mul(T a, T b) { return zul_plix_Double_mul(a, b); }
    static bool better(T p, T s, T pb, T sb) {
        // Greater-than is put together as different bits and not less; not less alone would let a
        // later row of equal ratio displace an earlier one.
        T lhs = zul_plix_Double_mul(p, sb);
        T rhs = zul_plix_Double_mul(pb, s);
        return lhs.bits != rhs.bits && !zul_plix_Double_isLessThan(lhs, rhs);
    }
    // Both zeros: the subtraction gives -0 when its first operand is zero, and
    // dividing by it would turn a singular system into infinities reported as
    // solved.
    static bool isZeroPivot(T x) { return (x.bits << 1) == 0; }
    static T reciprocal(T x) { return zul_plix_Double_div(one(), x); }
    static T factor(T a, T rec) { return zul_plix_Double_mul(a, rec); }
    static T update(T a, T f, T pivotRowElem) { return zul_plix_Double_sub(a, zul_plix_Double_mul(pivotRowElem, f)); }
    static T scale(T a, T rec) { return zul_plix_Double_mul(a, rec); }
};

struct FixedOps {
    using T = int32_t;
    static constexpr int32_t kSize = 4;
    static T one() { return 32768; }
    static T zero() { return 0; }
    static T startP() { return -32768; }
    static T startS() { return 32768; }
    static T abs(T x) { return x < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(x)) : x; }
    static bool less(T a, T b) { return a < b; }
    // (64-bit product) >> 15, kept to 32 bits.
    static T mul(T a, T b) {
        // 1.5 times 2.0 is 49152 * 65536 = 3221225472, which shifted by 15 gives 98304, or 3.0.
        // The shift rounds down, so -1 times 1 gives -1, not 0.
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(a) * b) >> 15)));
    }
    static bool better(T p, T s, T pb, T sb) { return mul(p, sb) > mul(pb, s); }
    static bool isZeroPivot(T x) { return x == 0; }
    // 2^30 is 1.0 times 1.0 before the shift, so the quotient is in Q15 again: 98304 (3.0) gives
    // 10922, about 0.3333. The zero-pivot test has to come first, as x = 0 would divide by zero.
    static T reciprocal(T x) { return static_cast<int32_t>((int64_t{1} << 30) / x); }
    static T factor(T a, T rec) { return mul(a, rec); }
    static T update(T a, T f, T pivotRowElem) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(mul(f, pivotRowElem)));
    }
    static T scale(T a, T rec) { return mul(a, rec); }
};

template <class Ops>
struct Rows {
    using T = typename Ops::T;
    uint8_t** row;
    T get(int32_t i, int32_t j) const {
        T v;
        std::memcpy(&v, row[i] + static_cast<size_t>(j) * Ops::kSize, sizeof v);
        return v;
    }
    void set(int32_t i, int32_t j, T v) { std::memcpy(row[i] + static_cast<size_t>(j) * Ops::kSize, &v, sizeof v); }
};

// Gauss-Jordan elimination with scaled partial pivoting; returns the number
// of pivots found.
template <class Ops>
int32_t eliminate(Matrix* m) {
    using T = typename Ops::T;
    const int32_t R = m->rows;
    const int32_t C = m->columns;
    Rows<Ops> a{static_cast<uint8_t**>(m->buffer)};

    // K stays R unless a pivot is zero. For the rows (2, 1 | 5) and (1, 3 | 10) the forward pass
    // turns the second into (0, 2.5 | 7.5); the backward pass scales 7.5 to 3, takes 3 from 5 and
    // halves the remaining 2, leaving the solution 1, 3.
    int32_t K = R;
    for (int32_t k = 0; k < R; ++k) {
        int32_t best = k;
        T pb = Ops::startP();
        T sb = Ops::startS();
        for (int32_t i = k; i < R; ++i) {
            T p = Ops::abs(a.get(i, k));
            // The scale covers columns k to R-1 only, so the size of the right-hand sides has no
            // say in the choice of pivot.
            T s = Ops::zero();
            for (int32_t j = k; j < R; ++j) {
                T v = Ops::abs(a.get(i, j));
                if (Ops::less(s, v)) s = v;
            }
            // Compares p/s with pb/sb by cross products, which avoids dividing by a zero scale.
            // Rows (1, 100) and (1, 1) have ratios 0.01 and 1, so the second wins with 1 * 100 > 1
            // * 1.
            if (Ops::better(p, s, pb, sb)) {
                best = i;
                pb = p;
                sb = s;
            }
        }
        if (best != k) {
            uint8_t* t = a.row[k];
            a.row[k] = a.row[best];
            a.row[best] = t;
        }
        T pivot = a.get(k, k);
        if (Ops::isZeroPivot(pivot)) {
            // Elimination ends at the first column without a usable pivot; later columns are not
            // tried. For the square part (0, 1), (0, 0) that gives K = 0, although its rank is 1.
            K = k;
            break;
        }
        T rec = Ops::reciprocal(pivot);
        for (int32_t i = k + 1; i < R; ++i) {
            T f = Ops::factor(a.get(i, k), rec);
            a.set(i, k, Ops::zero());
            for (int32_t j = k + 1; j < C; ++j) a.set(i, j, Ops::update(a.get(i, j), f, a.get(k, j)));
        }
    }
    // Goes upwards over the rows that got a pivot, so a row is finished before it is subtracted
    // from those above. The forward pass leaves pivots unscaled, hence the reciprocal, which has
    // to be read before the diagonal is set to one.
    for (int32_t rr = K - 1; rr >= 0; --rr) {
        if (C > R) {
            T q = Ops::reciprocal(a.get(rr, rr));
            for (int32_t j = R; j < C; ++j) a.set(rr, j, Ops::scale(a.get(rr, j), q));
        }
        a.set(rr, rr, Ops::one());
        for (int32_t i = rr - 1; i >= 0; --i) {
            T f = a.get(i, rr);
            for (int32_t j = R; j < C; ++j) a.set(i, j, Ops::update(a.get(i, j), f, a.get(rr, j)));
            a.set(i, rr, Ops::zero());
        }
    }
    return K;
}

// ---------------------------------------------------------------------------
// The per-type operations: buffer size, initialisation, elimination.

int64_t bufferBytes(int32_t columns, int32_t rows, int32_t elementSize) {
    return static_cast<int64_t>(rows) *
           (static_cast<int64_t>(columns) * elementSize + static_cast<int64_t>(sizeof(void*)));
}

int32_t sizeOf(int32_t columns, int32_t rows, int32_t elementSize) {
    if (static_cast<int64_t>(rows) * columns < 1) return -1;
    int64_t n = bufferBytes(columns, rows, elementSize);
    return (n > INT32_MAX) ? -1 : static_cast<int32_t>(n);
}

int32_t zul_plix_Matrix_getBufferSize_none(int32_t, int32_t) { return 0; }
int32_t zul_plix_Matrix_getBufferSize_f64(int32_t c, int32_t r) { return sizeOf(c, r, F64Ops::kSize); }
int32_t zul_plix_Matrix_getBufferSize_double(int32_t c, int32_t r) { return sizeOf(c, r, DoubleOps::kSize); }
int32_t zul_plix_Matrix_getBufferSize_fixed(int32_t c, int32_t r) { return sizeOf(c, r, FixedOps::kSize); }

// Clears pointer and size together, so a second call does nothing. The arena field still has to be
// the one the buffer came from.
void releaseBuffer(Matrix* m) {
    if (m->buffer != nullptr) zul_plix_Heap2_free(m->arena, m->buffer);
    m->buffer = nullptr;
    m->bufferSize = 0;
}

int32_t zul_plix_Matrix_init_none(Matrix* m) {
    releaseBuffer(m);
    return r::kOk;
}

int32_t initWithElements(Matrix* m, int32_t elementSize) {
    const int32_t R = m->rows, C = m->columns;
    int64_t need = (static_cast<int64_t>(R) * C >= 1) ? bufferBytes(C, R, elementSize) : 0;
    // Equal size is enough for reuse, even with another shape: with 8-byte pointers, binary64
    // matrices of 2 rows by 5 columns and of 3 by 3 both take 96 bytes. The old bytes then stay
    // while the elements start elsewhere, so a caller has to fill every element again.
    if (need != m->bufferSize) releaseBuffer(m);
    if (need == 0) return r::kOk;
    if (m->buffer == nullptr) {
        // A size beyond 32 bits cannot come from the arena.
        if (need > INT32_MAX) return r::kOutOfMemory;
        void* b = zul_plix_Heap2_malloc(m->arena, static_cast<int32_t>(need));
        if (b == nullptr) return r::kOutOfMemory;
        std::memset(b, 0, static_cast<size_t>(need));
        m->buffer = b;
        m->bufferSize = static_cast<int32_t>(need);
    }
    uint8_t** rows = static_cast<uint8_t**>(m->buffer);
    uint8_t* elements = static_cast<uint8_t*>(m->buffer) + static_cast<size_t>(R) * sizeof(void*);
    // Rewritten for a reused buffer too, which puts rows exchanged by an earlier elimination back
    // in storage order.
    for (int32_t i = 0; i < R; ++i) rows[i] = elements + static_cast<size_t>(i) * C * elementSize;
    return r::kOk;
}

int32_t zul_plix_Matrix_init_f64(Matrix* m) { return initWithElements(m, F64Ops::kSize); }
int32_t zul_plix_Matrix_init_double(Matrix* m) { return initWithElements(m, DoubleOps::kSize); }
int32_t zul_plix_Matrix_init_fixed(Matrix* m) { return initWithElements(m, FixedOps::kSize); }

int32_t zul_plix_Matrix_gaussian_elimination_f64(Matrix* m) { return eliminate<F64Ops>(m); }
int32_t zul_plix_Matrix_gaussian_elimination_double(Matrix* m) { return eliminate<DoubleOps>(m); }
int32_t zul_plix_Matrix_gaussian_elimination_fixed(Matrix* m) { return eliminate<FixedOps>(m); }

struct TypeOps {
    int32_t (*getBufferSize)(int32_t columns, int32_t rows);
    int32_t (*init)(Matrix* m);
    int32_t (*eliminate)(Matrix* m);  // number of pivots found
};

// Indexed by the matrix type, so the order has to follow the kMatrix constants, and knownType has
// to accept exactly these indices.
const TypeOps kTypeOps[4] = {
    {zul_plix_Matrix_getBufferSize_none, zul_plix_Matrix_init_none, nullptr},
    {zul_plix_Matrix_getBufferSize_f64, zul_plix_Matrix_init_f64, zul_plix_Matrix_gaussian_elimination_f64},
    {zul_plix_Matrix_getBufferSize_double, zul_plix_Matrix_init_double, zul_plix_Matrix_gaussian_elimination_double},
    {zul_plix_Matrix_getBufferSize_fixed, zul_plix_Matrix_init_fixed, zul_plix_Matrix_gaussian_elimination_fixed},
};

inline bool knownType(int32_t type) { return type >= 0 && type <= 3; }

}  // namespace

extern "C" {

int32_t zul_plix_Matrix_getBufferSize(int32_t columns, int32_t rows, int32_t type) {
    if (columns < 0 || rows < 0 || !knownType(type)) return -1;
    return kTypeOps[type].getBufferSize(columns, rows);
}

int32_t zul_plix_construct_Matrix(Matrix* matrix, zul_plix::Heap2* arena) {
    if (matrix == nullptr) return r::kInvalidArgument;
    *matrix = Matrix{};
    // The record was cleared without returning a buffer, so a matrix that still holds one has to
    // be destructed first.
    matrix->arena = arena;
    return r::kOk;
}

int32_t zul_plix_Matrix_init(Matrix* matrix, int32_t columns, int32_t rows, int32_t type) {
    if (matrix == nullptr || columns < 0 || rows < 0) return r::kInvalidArgument;
    if (!knownType(type)) return r::kUnsupported;
    // The shape is stored first because the init function reads it from the record.
    matrix->type = type;
    matrix->columns = columns;
    matrix->rows = rows;
    return kTypeOps[type].init(matrix);
}

int32_t zul_plix_destruct_Matrix(Matrix* matrix) {
    if (matrix == nullptr) return r::kInvalidArgument;
    // The arena field is kept, so the matrix can be shaped again with init afterwards.
    return zul_plix_Matrix_init(matrix, 0, 0, zul_plix::kMatrixNone);
}

int32_t zul_plix_Matrix_gaussian_elimination(Matrix* matrix, int32_t* deficiency) {
    if (matrix == nullptr) return r::kInvalidArgument;
    if (!knownType(matrix->type) || kTypeOps[matrix->type].eliminate == nullptr) return r::kUnsupported;
    // The pivot search reads the whole square part.
    if (matrix->columns < matrix->rows) return r::kInvalidArgument;
    // With no rows a missing buffer is fine: the loops do not run and the deficiency is 0. With
    // rows, a null buffer is what a failed allocation in init leaves behind.
    if (matrix->rows > 0 && matrix->buffer == nullptr) return r::kInvalidState;
    int32_t pivots = kTypeOps[matrix->type].eliminate(matrix);
    if (deficiency != nullptr) *deficiency = matrix->rows - pivots;
    return r::kOk;
}

}  // extern "C"
