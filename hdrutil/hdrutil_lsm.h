// Gauss-Newton fit of the parameters of a caller's scalar model
// y ≈ f(inputs; p) to a table of records. A record is nInputs doubles of
// input, the target value and, when weighted, a weight; records follow each
// other without gaps. Derivatives are forward differences with a caller-given
// step, and each step solves the normal equations with a Matrix of binary64.
#ifndef ZUL_PLIX_HDRUTIL_HDRUTIL_LSM_H
#define ZUL_PLIX_HDRUTIL_HDRUTIL_LSM_H

#include <cstdint>

#include "core/heap2.h"
#include "core/prefix.h"

extern "C" {
// The model value for a record's inputs under the parameters; it changes
// neither.
typedef double (*zul_plix_HDRUtilLsmModel)(const double* record, const double* params);

// Bytes of the fit's working block besides its matrix: (n + (n + 1)²)·8;
// -1 when that does not fit in 32 bits.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_lsm_getBufferSize(int32_t nParams);

// Fits params in place (at most maxIterations steps). 0 when the iteration
// ended (converged, a step that raised the cost undone, or a singular normal
// matrix); the matrix's or arena's codes otherwise, ORed with those of the
// clean-up. A null params, model or records, or nParams below 1, is refused
// with 0x80000001.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_lsm(double* params, zul_plix_HDRUtilLsmModel model, int32_t nInputs,
                                             int32_t nParams, const double* records, int32_t nRecords,
                                             int32_t weighted, double tolerance, double step, int32_t maxIterations,
                                             zul_plix::Heap2* arena);
}

#endif
