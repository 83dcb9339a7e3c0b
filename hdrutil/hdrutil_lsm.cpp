/*
 * Fits model parameters to a table of records by repeated linearised least squares. Each pass
 * evaluates the model at the current parameters and at one shifted copy per parameter, accumulates
 * the normal equations, solves them by elimination and adds the solution to the caller's
 * parameters. The cost of a step is known only when the next pass begins, so the parameters before
 * it are kept for undoing it. One arena block holds the shifted copies, the residual row and that
 * backup.
 */
#include "hdrutil/hdrutil_lsm.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/rawdouble.h"
#include "core/result.h"
#include "hdrutil/matrix.h"

namespace {

using zul_plix::Heap2;
using zul_plix::Matrix;
namespace r = zul_plix_result;

// (n + (n + 1)²)·8 in 64 bits; beyond 2^16 parameters it cannot fit 32 bits.
int64_t workingBytes(int64_t n) {
    // The bound keeps the square inside 64 bits. The largest count whose block fits in 32 bits is
    // 16382, with 2147352568 bytes.
    if (n > 65535 || n < -65535) return INT64_MAX;
    return (n + (n + 1) * (n + 1)) * 8;
}

// Elements are reached through the row pointers; a row need not start on an
// 8-byte boundary on 32-bit targets, so they are copied bytewise.
double* rowOf(const Matrix& m, int32_t i) { return static_cast<double**>(m.buffer)[i]; }
double get(const Matrix& m, int32_t i, int32_t k) {
    double v;
    std::memcpy(&v, rowOf(m, i) + k, sizeof v);
    return v;
}
void put(const Matrix& m, int32_t i, int32_t k, double v) { std::memcpy(rowOf(m, i) + k, &v, sizeof v); }

// Borrows everything it points to. params is the caller's own array and changes during the fit;
// probes, e and previous are parts of one block.
struct Fit {
    double* params;
    zul_plix_HDRUtilLsmModel model;
    int32_t nParams;
    const double* records;
    int32_t nRecords;
    ptrdiff_t stride;
    ptrdiff_t targetAt;
    bool weighted;
    double step;
    double* probes;    // (nParams + 1) vectors of nParams
    double* e;         // residual, then the nParams derivatives
    double* previous;  // the parameters before the last step
};

// Fills the normal equations at the current parameters; returns the cost.
double normalEquations(const Fit& f, const Matrix& m) {
    const int32_t n = f.nParams;
    for (int32_t j = 0; j <= n; ++j) {
        std::memcpy(f.probes + static_cast<ptrdiff_t>(j) * n, f.params, sizeof(double) * static_cast<size_t>(n));
        // Vector 0 stays unshifted and vector j has only parameter j - 1 moved by step, so one set
        // of probes serves all records of the pass.
        if (j > 0) f.probes[static_cast<ptrdiff_t>(j) * n + (j - 1)] += f.step;
    }
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = 0; k <= n; ++k) put(m, i, k, 0.0);
    double cost = 0.0;
    for (int32_t rec = 0; rec < f.nRecords; ++rec) {
        const double* record = f.records + static_cast<ptrdiff_t>(rec) * f.stride;
        const double target = record[f.targetAt];
        const double g = f.weighted ? record[f.targetAt + 1] : 1.0;
        const double e0 = f.model(record, f.probes) - target;
        f.e[0] = e0;
        for (int32_t j = 1; j <= n; ++j) {
            // The target cancels out, leaving a forward difference. With target 5, model values 7
            // and 7.5 and step 0.5, e0 is 2 and the derivative is (7.5 - 5 - 2) / 0.5 = 1.
            f.e[j] = (f.model(record, f.probes + static_cast<ptrdiff_t>(j) * n) - target - e0) / f.step;
        }
        cost += e0 * e0;
        for (int32_t i = 0; i < n; ++i) {
            const double ge = g * f.e[i + 1];
            // Only the diagonal and the part above it are summed; the caller mirrors them. Column
            // n takes the negated residual products, so the solution can be added to the
            // parameters directly.
            for (int32_t k = i; k < n; ++k) put(m, i, k, get(m, i, k) + ge * f.e[k + 1]);
            put(m, i, n, get(m, i, n) - ge * e0);
        }
    }
    return cost;
}

// The Gauss-Newton passes; the result of the iteration.
int32_t iterate(const Fit& f, Matrix* m, double tolerance, int32_t maxIterations) {
    const int32_t n = f.nParams;
    // Infinity keeps the first pass from counting as a worse step, which would copy back a backup
    // not yet written.
    double previousCost = zul_plix_RawDouble_const_POSITIVE_INFINITY;
    for (int32_t pass = 0; pass < maxIterations; ++pass) {
        const double cost = normalEquations(f, *m);
        if ((cost < 0.0 ? -cost : cost) < tolerance) return 0;
        // The last step raised the cost, so the parameters before it return and the fit ends with
        // success.
        if (cost > previousCost) {
            std::memcpy(f.params, f.previous, sizeof(double) * static_cast<size_t>(n));
            return 0;
        }
        // Stops on a small relative gain but keeps the step: from 100 to 99 the gain is 1 / 99,
        // about 0.0101, which ends the fit at a tolerance of 0.02.
        if ((previousCost - cost) / cost <= tolerance) return 0;
        // Elimination needs the full square, so the upper half is copied below the diagonal first.
        // The solve overwrites the matrix, which is why each pass refills it.
        for (int32_t i = 1; i < n; ++i)
            for (int32_t k = 0; k < i; ++k) put(*m, i, k, get(*m, k, i));
        int32_t deficiency = 0;
        const int32_t result = zul_plix_Matrix_gaussian_elimination(m, &deficiency);
        if (result != 0) return result;
        // A singular system gives no usable step; the parameters stay as they were at the start of
        // this pass.
        if (deficiency != 0) return 0;
        std::memcpy(f.previous, f.params, sizeof(double) * static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) f.params[i] += get(*m, i, n);
        previousCost = cost;
    }
    // At the pass limit the last step remains in params without its cost having been computed.
    return 0;
}

}  // namespace

extern "C" {

// For 3 parameters the size is (3 + 16) * 8 = 152 bytes: 12 doubles of probes, 4 for the residual
// row and 3 for the backup.
int32_t zul_plix_HDRUtil_lsm_getBufferSize(int32_t nParams) {
    const int64_t bytes = workingBytes(nParams);
    return bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

int32_t zul_plix_HDRUtil_lsm(double* params, zul_plix_HDRUtilLsmModel model, int32_t nInputs, int32_t nParams,
                             const double* records, int32_t nRecords, int32_t weighted, double tolerance, double step,
                             int32_t maxIterations, Heap2* arena) {
    if (params == nullptr || model == nullptr || records == nullptr || nParams < 1) return r::kInvalidArgument;
    // A block beyond 32 bits is more than any arena holds.
    const int64_t bytes = workingBytes(nParams);
    if (bytes > INT32_MAX) return r::kOutOfMemory;
    Matrix m;
    zul_plix_construct_Matrix(&m, arena);
    // One row per parameter, with an extra column for the right-hand side.
    int32_t result = zul_plix_Matrix_init(&m, nParams + 1, nParams, zul_plix::kMatrixF64);
    if (result != 0) return r::orResult(result, zul_plix_destruct_Matrix(&m));
    double* block = static_cast<double*>(zul_plix_Heap2_malloc(arena, static_cast<int32_t>(bytes)));
    if (block == nullptr) return r::orResult(r::kOutOfMemory, zul_plix_destruct_Matrix(&m));
    Fit f;
    f.params = params;
    f.model = model;
    f.nParams = nParams;
    f.records = records;
    f.nRecords = nRecords;
    f.targetAt = nInputs;
    f.weighted = weighted != 0;
    // With 2 inputs and weights, a record spans 4 doubles: inputs at 0 and 1, target at 2, weight
    // at 3.
    f.stride = static_cast<ptrdiff_t>(nInputs) + (f.weighted ? 2 : 1);
    f.step = step;
    f.probes = block;
    f.e = block + static_cast<ptrdiff_t>(nParams + 1) * nParams;
    f.previous = f.e + (nParams + 1);
    result = iterate(f, &m, tolerance, maxIterations);
    // The block and the matrix are released whatever the fit returned, and their codes are merged
    // into its result.
    result = r::orResult(result, zul_plix_Heap2_free(arena, block));
    return r::orResult(result, zul_plix_destruct_Matrix(&m));
}

}  // extern "C"
