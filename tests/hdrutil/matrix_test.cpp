/*
 * Exercises the matrix and its Gaussian elimination for two 8-byte element types and one 4-byte
 * Q15 type. The fixture constructs an empty matrix on a test arena, and after the test destroys it
 * and checks that the arena got everything back. Its tests mostly load numbers with fill, run
 * solve for the deficiency count and read the answer through get from the same matrix, because
 * elimination works in place. Elements are reached through the row pointers at the head of the
 * buffer, so a pivot exchange shows up as two swapped pointers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/double.h"
#include "core/result.h"
#include "hdrutil/matrix.h"
#include "support/test_arena.h"

namespace {

using zul_plix::Matrix;
namespace r = zul_plix_result;

// Each row costs one pointer on top of its elements, so the expected buffer sizes depend on the
// pointer width of the target.
constexpr int32_t kP = static_cast<int32_t>(sizeof(void*));

// The pointer table sits at the very start of the buffer, so the buffer address is also the table
// address. The result is stale once an init replaces the buffer.
uint8_t** rowsOf(const Matrix& m) { return static_cast<uint8_t**>(m.buffer); }

// Element access through the row pointers, by value (rows of 8-byte elements
// need not be 8-byte aligned on 32-bit targets); values as real numbers.
double get(const Matrix& m, int32_t i, int32_t j) {
    uint8_t* p = rowsOf(m)[i];
    if (m.type == zul_plix::kMatrixFixed) {
        int32_t v;
        std::memcpy(&v, p + 4 * j, 4);
        return v / 32768.0;
    }
    double v;
    std::memcpy(&v, p + 8 * j, 8);  // a software Double holds the same bits
    return v;
}
void set(Matrix& m, int32_t i, int32_t j, double v) {
    uint8_t* p = rowsOf(m)[i];
    if (m.type == zul_plix::kMatrixFixed) {
        // The cast drops the fraction toward zero: 0.7 gives 22937.6 and is stored as 22937, while
        // 0.5 is stored exactly as 16384.
        int32_t q = static_cast<int32_t>(v * 32768.0);
        std::memcpy(p + 4 * j, &q, 4);
    } else {
        std::memcpy(p + 8 * j, &v, 8);
    }
}

struct MatrixFixture : ::testing::Test {
    TestArena arena{1 << 16};
    Matrix m{};
    void SetUp() override { ASSERT_EQ(zul_plix_construct_Matrix(&m, arena.heap()), 0); }
    void TearDown() override {
        // The matrix must be destroyed before the arena is asked, since a live buffer would still
        // count as not returned.
        EXPECT_EQ(zul_plix_destruct_Matrix(&m), 0);
        EXPECT_TRUE(arena.allReturned());
    }
    // Initialises rows x columns of the type and fills it row by row.
    void fill(int32_t type, int32_t rows, int32_t columns, const std::vector<double>& v) {
        // Matrix_init takes columns before rows, the reverse of this helper's own parameters. The
        // vector must hold at least rows x columns values, as the loop below does not check its
        // length.
        ASSERT_EQ(zul_plix_Matrix_init(&m, columns, rows, type), 0);
        for (int32_t i = 0; i < rows; ++i) {
            for (int32_t j = 0; j < columns; ++j) set(m, i, j, v[static_cast<size_t>(i * columns + j)]);
        }
    }
    int32_t solve() {
        // No test expects -99, so an elimination that reports success without writing the
        // deficiency is noticed. The status is tested with EXPECT because the ASSERT macros cannot
        // be used in a function that returns a value.
        int32_t d = -99;
        EXPECT_EQ(zul_plix_Matrix_gaussian_elimination(&m, &d), 0);
        return d;
    }
};

const int32_t kTypes[] = {zul_plix::kMatrixF64, zul_plix::kMatrixDouble, zul_plix::kMatrixFixed};

// The arguments are columns, rows, type. Type 0 needs no memory and gives 0 for a shape without
// negative sides; the other types give -1 when a side is 0. A negative side or an unknown type
// gives -1 too.
TEST(MatrixTest, BufferSize) {
    EXPECT_EQ(zul_plix_Matrix_getBufferSize(4, 3, 1), 3 * (4 * 8 + kP));  // 108 on 32-bit targets
    EXPECT_EQ(zul_plix_Matrix_getBufferSize(4, 3, 2), 3 * (4 * 8 + kP));
    EXPECT_EQ(zul_plix_Matrix_getBufferSize(4, 3, 3), 3 * (4 * 4 + kP));  // 60 on 32-bit targets
    EXPECT_EQ(zul_plix_Matrix_getBufferSize(3, 4, 1), 4 * (3 * 8 + kP));  // 112 on 32-bit targets
    EXPECT_EQ(zul_plix_Matrix_getBufferSize(0, 3, 1), -1);
    EXPECT_EQ(zul_plix_Matrix_getBufferSize(3, 0, 3), -1);
    EXPECT_EQ(zul_plix_Matrix_getBufferSize(0, 0, 0), 0);
    EXPECT_EQ(zul_plix_Matrix_getBufferSize(5, 7, 0), 0);
    EXPECT_EQ(zul_plix_Matrix_getBufferSize(4, 3, 4), -1);
    EXPECT_EQ(zul_plix_Matrix_getBufferSize(4, 3, -1), -1);
    EXPECT_EQ(zul_plix_Matrix_getBufferSize(-1, 3, 0), -1);
    EXPECT_EQ(zul_plix_Matrix_getBufferSize(3, -1, 1), -1);
    // 100000 rows of 800000 bytes are 80000000000 bytes before the pointers are added, which an
    // int32_t cannot hold.
    EXPECT_EQ(zul_plix_Matrix_getBufferSize(100000, 100000, 1), -1);  // beyond 32 bits
}

TEST(MatrixTest, ArgumentChecks) {
    TestArena arena(4096);
    EXPECT_EQ(zul_plix_construct_Matrix(nullptr, arena.heap()), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Matrix_init(nullptr, 2, 1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_destruct_Matrix(nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Matrix_gaussian_elimination(nullptr, nullptr), r::kInvalidArgument);
    Matrix m;
    // Filling the struct with a non-zero pattern shows that construct sets the fields itself and
    // does not rely on zeroed memory.
    std::memset(&m, 0x5A, sizeof m);
    ASSERT_EQ(zul_plix_construct_Matrix(&m, arena.heap()), 0);
    EXPECT_EQ(m.arena, arena.heap());
    EXPECT_EQ(m.type, 0);
    EXPECT_EQ(m.buffer, nullptr);
    EXPECT_EQ(m.bufferSize, 0);
    // The refused elimination must leave the caller's word alone, so it starts from a value that
    // would not come out by chance.
    int32_t d = 7;
    EXPECT_EQ(zul_plix_Matrix_gaussian_elimination(&m, &d), r::kUnsupported);  // type 0
    EXPECT_EQ(d, 7);
    ASSERT_EQ(zul_plix_Matrix_init(&m, 3, 2, 1), 0);
    EXPECT_EQ(zul_plix_Matrix_init(&m, -1, 2, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Matrix_init(&m, 2, -1, 1), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Matrix_init(&m, 5, 5, 4), r::kUnsupported);
    EXPECT_EQ(m.columns, 3);  // nothing changed
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.type, 1);
    // Fewer columns than rows: refused.
    ASSERT_EQ(zul_plix_Matrix_init(&m, 2, 3, 1), 0);
    EXPECT_EQ(zul_plix_Matrix_gaussian_elimination(&m, &d), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_destruct_Matrix(&m), 0);
    EXPECT_EQ(m.buffer, nullptr);
    EXPECT_TRUE(arena.allReturned());
}

TEST_F(MatrixFixture, InitKeepsOrRenewsTheBuffer) {
    fill(1, 3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(m.bufferSize, 3 * (4 * 8 + kP));
    uint8_t** rows = rowsOf(m);
    // The three row pointers come first and the elements follow directly, row after row without
    // gaps. Row 2 therefore begins 2 x 4 x 8 = 64 bytes after row 0.
    EXPECT_EQ(rows[0], reinterpret_cast<uint8_t*>(m.buffer) + 3 * kP);
    EXPECT_EQ(rows[2], rows[0] + 2 * 4 * 8);
    // Same shape: elements kept.
    void* before = m.buffer;
    ASSERT_EQ(zul_plix_Matrix_init(&m, 4, 3, 1), 0);
    EXPECT_EQ(m.buffer, before);
    EXPECT_EQ(get(m, 2, 3), 12.0);
    // Another size: a new zero-filled buffer.
    ASSERT_EQ(zul_plix_Matrix_init(&m, 3, 4, 1), 0);
    // Both shapes have 12 elements, but the fourth row needs one more pointer: with 8-byte
    // pointers the size goes from 120 to 128 bytes, so the old buffer does not fit.
    EXPECT_EQ(m.bufferSize, 4 * (3 * 8 + kP));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_EQ(get(m, i, j), 0.0);
    }
    // Type 0 and an empty shape hold no buffer.
    ASSERT_EQ(zul_plix_Matrix_init(&m, 3, 4, 0), 0);
    EXPECT_EQ(m.buffer, nullptr);
    // getBufferSize answers -1 for a zero side with this type, yet init accepts the shape and just
    // holds no buffer.
    ASSERT_EQ(zul_plix_Matrix_init(&m, 0, 4, 3), 0);
    EXPECT_EQ(m.buffer, nullptr);
    EXPECT_EQ(m.bufferSize, 0);
    int32_t d = -1;
    EXPECT_EQ(zul_plix_Matrix_gaussian_elimination(&m, &d), r::kInvalidArgument);  // 0 columns, 4 rows
    ASSERT_EQ(zul_plix_Matrix_init(&m, 0, 0, 3), 0);
    EXPECT_EQ(zul_plix_Matrix_gaussian_elimination(&m, &d), 0);
    EXPECT_EQ(d, 0);
}

TEST_F(MatrixFixture, ArenaExhaustion) {
    // The next allocation fails, and only that one: the same init succeeds further down. The
    // failed init still records the requested shape and type, so the repeat has to notice the null
    // buffer and not treat the equal shape as already done.
    arena.failAt(1);
    EXPECT_EQ(zul_plix_Matrix_init(&m, 3, 2, 2), r::kOutOfMemory);
    EXPECT_EQ(m.columns, 3);
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.type, 2);
    EXPECT_EQ(m.buffer, nullptr);
    EXPECT_EQ(m.bufferSize, 0);
    int32_t d = -1;
    // Shape and type are valid here, so the missing buffer alone causes this result, which differs
    // from the one for a bad shape.
    EXPECT_EQ(zul_plix_Matrix_gaussian_elimination(&m, &d), r::kInvalidState);
    EXPECT_EQ(zul_plix_Matrix_init(&m, 3, 2, 2), 0);
    EXPECT_NE(m.buffer, nullptr);
}

TEST_F(MatrixFixture, OneEquation) {
    for (int32_t type : kTypes) {
        fill(type, 1, 2, {2, 6});
        EXPECT_EQ(solve(), 0);
        // 2x = 6 is scaled by 1/2, which all three types represent exactly, so the results can be
        // compared without a tolerance.
        EXPECT_EQ(get(m, 0, 0), 1.0) << type;
        EXPECT_EQ(get(m, 0, 1), 3.0) << type;
    }
    // Exact Double bits.
    fill(2, 1, 2, {2, 6});
    solve();
    uint64_t bits;
    // Offset 8 is column 1 here because elements take 8 bytes; in the Q15 rows further down the
    // same offset is column 2.
    std::memcpy(&bits, rowsOf(m)[0] + 8, 8);
    EXPECT_EQ(bits, zul_plix_Int32ToDouble(3).bits);
    // The identity with a right-hand side of 0.5 in Q15.
    fill(3, 2, 3, {1, 0, 0.5, 0, 1, -0.5});
    EXPECT_EQ(solve(), 0);
    int32_t q0, q1;
    std::memcpy(&q0, rowsOf(m)[0] + 8, 4);
    std::memcpy(&q1, rowsOf(m)[1] + 8, 4);
    EXPECT_EQ(q0, 16384);
    EXPECT_EQ(q1, -16384);
}

TEST_F(MatrixFixture, ScaledPivotChoice) {
    for (int32_t type : kTypes) {
        // Rows (3, 1000) and (2, 1): the second has the larger scaled pivot.
        fill(type, 2, 3, {3, 1000, 1003, 2, 1, 3});
        // The row addresses are noted before solving. Exchanging rows swaps table entries and
        // moves no elements, so the addresses tell which row became the pivot row.
        uint8_t* first = rowsOf(m)[0];
        uint8_t* second = rowsOf(m)[1];
        EXPECT_EQ(solve(), 0);
        EXPECT_EQ(rowsOf(m)[0], second) << type;
        EXPECT_EQ(rowsOf(m)[1], first) << type;
        // The Q15 reciprocal of the pivot 998.5 is 32/32768; Double products
        // carry about 32 significant bits.
        const double tol = (type == zul_plix::kMatrixFixed) ? 0.03 : (type == zul_plix::kMatrixDouble) ? 1e-8 : 1e-12;
        // Scaling (2, 1, 3) gives (1, 0.5, 1.5), and taking it three times from the other row
        // leaves 998.5 y = 998.5. In Q15 that becomes 998.5 x 32/32768, about 0.975, which the
        // tolerance of 0.03 just admits.
        EXPECT_NEAR(get(m, 0, 2), 1.0, tol) << type;
        EXPECT_NEAR(get(m, 1, 2), 1.0, tol) << type;
        // Equal ratios (1/2 and 2/4): the earlier row stays; exact solution.
        fill(type, 2, 3, {1, 2, 5, 2, -4, -6});
        // Read again because the solve above exchanged the row pointers.
        first = rowsOf(m)[0];
        EXPECT_EQ(solve(), 0);
        EXPECT_EQ(rowsOf(m)[0], first) << type;
        // Twice the first row taken from the second leaves -8y = -16, so y = 2 and x = 5 - 2 x 2 =
        // 1. The reciprocals of 1 and -8 are exact in Q15 as well, hence the exact comparisons.
        EXPECT_EQ(get(m, 0, 2), 1.0) << type;
        EXPECT_EQ(get(m, 1, 2), 2.0) << type;
        EXPECT_EQ(get(m, 0, 0), 1.0) << type;
        EXPECT_EQ(get(m, 0, 1), 0.0) << type;
        EXPECT_EQ(get(m, 1, 0), 0.0) << type;
        EXPECT_EQ(get(m, 1, 1), 1.0) << type;
    }
}

TEST_F(MatrixFixture, FixedPivotTestComparesShiftedProducts) {
    // Raw Q15 rows (1, 16384) and (3, 32768): the second has the larger
    // ratio (3/32768 against 1/16384), but (3 x 16384) >> 15 and
    // (1 x 32768) >> 15 are both 1, so the first row keeps the pivot.
    ASSERT_EQ(zul_plix_Matrix_init(&m, 3, 2, zul_plix::kMatrixFixed), 0);
    const int32_t raw[2][3] = {{1, 16384, 0}, {3, 32768, 0}};
    // The raw words are copied in directly, since set takes real numbers and would multiply them
    // by 32768.
    for (int i = 0; i < 2; ++i) std::memcpy(rowsOf(m)[i], raw[i], sizeof raw[i]);
    uint8_t* first = rowsOf(m)[0];
    // Three times the first row taken from the second leaves 32768 - 49152 = -16384 in column 1.
    // That is a usable pivot, so the deficiency is 0.
    EXPECT_EQ(solve(), 0);
    EXPECT_EQ(rowsOf(m)[0], first);
    int32_t a10;
    std::memcpy(&a10, rowsOf(m)[1], 4);
    EXPECT_EQ(a10, 0);
}

TEST_F(MatrixFixture, ThreeUnknownsTwoRightHandSides) {
    // Solutions (2, 3, -1) and (1, 0, 0).
    const std::vector<double> sys{2, 1, -1, 8, 2, -3, -1, 2, -11, -3, -2, 1, 2, -3, -2};
    // Indexed by right-hand side first, then by unknown. The second right-hand side repeats the
    // first coefficient column, which is why its solution is (1, 0, 0).
    const double want[2][3] = {{2, 3, -1}, {1, 0, 0}};
    for (int32_t type : kTypes) {
        fill(type, 3, 5, sys);
        EXPECT_EQ(solve(), 0);
        const double tol = (type == zul_plix::kMatrixFixed) ? 1e-3 : 1e-9;
        for (int i = 0; i < 3; ++i) {
            for (int rhs = 0; rhs < 2; ++rhs) EXPECT_NEAR(get(m, i, 3 + rhs), want[rhs][i], tol) << type;
            // The coefficient part has to be the exact identity even where the solutions carry
            // rounding errors.
            for (int j = 0; j < 3; ++j) EXPECT_EQ(get(m, i, j), i == j ? 1.0 : 0.0) << type << " " << i << j;
        }
    }
}

TEST_F(MatrixFixture, SingularSystems) {
    for (int32_t type : kTypes) {
        // A first column of zeros: nothing changes.
        fill(type, 2, 3, {0, 1, 1, 0, 2, 3});
        uint8_t* first = rowsOf(m)[0];
        // The count is the number of columns left when the first one without a pivot is met, not
        // the rank defect: column 1 holds 1 and 2, yet the result is 2 because the work stops at
        // column 0. A singular system still returns status 0, as solve checks.
        EXPECT_EQ(solve(), 2) << type;
        EXPECT_EQ(rowsOf(m)[0], first);
        const double keep[] = {0, 1, 1, 0, 2, 3};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(get(m, i / 3, i % 3), keep[i]) << type;
        // The third column has no pivot.
        fill(type, 3, 4, {1, 0, 0, 4, 0, 1, 0, 5, 1, 1, 0, 6});
        // The third row's coefficients are the sum of the first two, so elimination leaves it (0,
        // 0, 0, -3). Two columns are done and one remains.
        EXPECT_EQ(solve(), 1) << type;
        // A zero that the elimination leaves negative is no pivot either.
        fill(type, 2, 3, {1, 1, 2, 0, 0, 1});
        EXPECT_EQ(solve(), 1) << type;
        EXPECT_EQ(get(m, 0, 2), 2.0) << type;
        // The deficiency word is optional.
        fill(type, 2, 3, {1, 1, 2, 1, 1, 2});
        EXPECT_EQ(zul_plix_Matrix_gaussian_elimination(&m, nullptr), 0);
    }
}

}  // namespace

namespace {

// Solutions come out with the same bits on every target, in every type.
TEST_F(MatrixFixture, BitsArePortable) {
    const std::vector<double> sys{0.7, 1.3, -2.1, 0.4, 5, 1.9, -0.3, 0.8, 2.2, -1, -1.1, 0.6, 3.3, -0.9, 2};
    uint64_t h = 1469598103934665603ull;
    // One hash runs through all types in turn, so adding a type to kTypes or reordering it changes
    // the expected value.
    for (int32_t type : kTypes) {
        fill(type, 3, 5, sys);
        EXPECT_EQ(solve(), 0);
        const size_t bytes = (type == zul_plix::kMatrixFixed) ? 4 : 8;
        for (int i = 0; i < 3; ++i) {
            const uint8_t* row = rowsOf(m)[i];
            // Only the five elements of each row are hashed. The row pointers stay out, as they
            // differ from run to run.
            for (size_t k = 0; k < 5 * bytes; ++k) {
                h ^= row[k];
                h *= 1099511628211ull;
            }
        }
    }
    // Pins the results to the last bit: a change in the order of operations or in rounding, in any
    // one type, shows up here even if the solutions stay within a tolerance.
    EXPECT_EQ(h, 15853446970836845957ull);
}

}  // namespace
