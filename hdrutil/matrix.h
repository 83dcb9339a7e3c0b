// Dense matrix with arena storage and Gauss-Jordan elimination with scaled
// partial pivoting, for three element types:
//   1  hardware binary64
//   2  software Double (every operation through zul_plix_Double_*)
//   3  Q15 fixed point (32768 = 1.0) with 64-bit products
// Type 0 has no storage and no elimination.
//
// The buffer holds R row pointers followed by the R x C elements row after
// row; callers fill and read elements through the row pointers (for types 1
// and 2 a row starts at a multiple of 4 bytes only on 32-bit targets, so a
// caller that cannot rely on unaligned binary64 access copies elements with
// memcpy). Elimination exchanges row pointers, never elements.
#ifndef ZUL_PLIX_HDRUTIL_MATRIX_H
#define ZUL_PLIX_HDRUTIL_MATRIX_H

#include <cstdint>

#include "core/heap2.h"
#include "core/prefix.h"

namespace zul_plix {

inline constexpr int32_t kMatrixNone = 0;
inline constexpr int32_t kMatrixF64 = 1;
inline constexpr int32_t kMatrixDouble = 2;
inline constexpr int32_t kMatrixFixed = 3;

struct Matrix {
    Heap2* arena;
    int32_t type;
    int32_t columns;
    int32_t rows;
    int32_t bufferSize;  // bytes, 0 without a buffer
    void* buffer;        // row pointers, then the elements
};

}  // namespace zul_plix

extern "C" {
// Bytes a matrix of that shape and type needs: 0 for type 0, R x (C x element
// size + pointer size) otherwise; -1 for a negative count, a type outside
// 0..3, R x C below 1 (types 1 to 3) or a size beyond 32 bits.
ZUL_PLIX_EXPORT int32_t zul_plix_Matrix_getBufferSize(int32_t columns, int32_t rows, int32_t type);
// Clears the record and stores the arena; 0x80000001 for a null matrix.
ZUL_PLIX_EXPORT int32_t zul_plix_construct_Matrix(zul_plix::Matrix* matrix, zul_plix::Heap2* arena);
// Sets the shape and type. A buffer of unchanged size is kept with its
// contents; otherwise the old one is returned and a new zero-filled one taken.
// 0x80000001 for a null matrix or negative counts, 0x80000010 for a type
// outside 0..3 (nothing changed), 0x80000004 when the arena cannot lend the
// buffer (shape and type kept, no buffer).
ZUL_PLIX_EXPORT int32_t zul_plix_Matrix_init(zul_plix::Matrix* matrix, int32_t columns, int32_t rows, int32_t type);
// Returns the buffer (an init to 0 x 0 of type 0); 0x80000001 for null.
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_Matrix(zul_plix::Matrix* matrix);
// Solves in place the system of the R x R square part and the right-hand
// sides in columns R..C-1; afterwards column R + m of row i (through row
// pointer i) holds component i of solution m. deficiency (may be null)
// receives R minus the number of pivots found; a singular system is no error.
// 0x80000001 for a null matrix or fewer columns than rows, 0x80000002 for a
// matrix without its buffer, 0x80000010 for type 0.
ZUL_PLIX_EXPORT int32_t zul_plix_Matrix_gaussian_elimination(zul_plix::Matrix* matrix, int32_t* deficiency);
}

#endif
