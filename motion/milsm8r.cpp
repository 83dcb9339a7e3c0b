/*
 * Estimates the rotation of each image against image 0 by minimising Σ w·|R_a·u_a - R_b·u_b|² over
 * pairs of unit rays. addReal folds a correspondence straight into weighted 3x3 sums, so the cost
 * of a solver step depends on the number of images and not of points. solve then repeats rotation,
 * buildSystem and a linear solve, adding each step to the shared angles that outputMvecReal later
 * reads. The camera has to be set before the first add, because rays are formed there. Starting
 * angles go in after init, which zeroes them.
 */
#include "motion/milsm8r.h"

#include <cstring>

#include "core/rawdouble.h"
#include "core/result.h"
#include "motion/milsm8.h"
#include "motion/motion_round.h"
#include "motion/mvec8real_ops.h"

namespace {

using zul_plix::Heap2;
using zul_plix::MILsm8R;
using zul_plix::MILsm8RPair;
using zul_plix::Mvec8F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

constexpr int32_t kImageSums = zul_plix::kMILsm8RImageSums;
constexpr double kPi = 3.141592653589793;
constexpr double kF32Unit = 3.0517578125e-05;  // 2^-15

inline double absd(double v) { return v < 0 ? -v : v; }

using zul_plix::motion::addHalfAwayTrunc;

// The three arrays are allocated and released together, so this doubles as the test that init or
// changeImageNum has succeeded.
bool hasArrays(const MILsm8R* o) {
    return o->angles != nullptr && o->imageBlocks != nullptr && o->pairs != nullptr;
}

using Sizes = zul_plix::milsm8r::ArrayBytes;
using Arrays = zul_plix::milsm8r::SolverArrays<double, MILsm8RPair>;

bool sizes(int32_t n, Sizes* s) { return zul_plix::milsm8r::arrayBytes(n, s); }
bool allocate(Heap2* arena, const Sizes& s, Arrays* a) { return zul_plix::milsm8r::allocateArrays(arena, s, a); }

void mul3(double* out, const double* a, const double* b) { zul_plix::mvec8real::mul3x3(out, a, b); }

// out must not be a: out[1] is written from a[3] before out[3] is read from a[1].
void transpose3(double* out, const double* a) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i * 3 + j] = a[j * 3 + i];
}

// Σ_rc m[r][c]·s[r][c] for a 3x3 matrix and the full symmetric matrix of
// the six stored sums.
double traceSym(const double* m, const double* s6) {
    const double s[9] = {s6[0], s6[1], s6[2], s6[1], s6[3], s6[4], s6[2], s6[4], s6[5]};
    double t = 0;
    for (int i = 0; i < 9; ++i) t += m[i] * s[i];
    return t;
}

// Sum of elementwise products. With c = Σ w·u_a·u_bᵀ it gives Σ w·u_aᵀ·M·u_b for a matrix M, which
// is how buildSystem evaluates its terms without the single points.
double dot9(const double* a, const double* b) {
    double t = 0;
    for (int i = 0; i < 9; ++i) t += a[i] * b[i];
    return t;
}

// out = aᵀ·b.
void mulTransA(double* out, const double* a, const double* b) {
    double at[9];
    transpose3(at, a);
    mul3(out, at, b);
}

void unitRay(const MILsm8R* o, double x, double y, double* u) {
    zul_plix::milsm8r::unitRay(o->cx, o->cy, o->focal, x, y, u);
}

using zul_plix::milsm8r::addOuter;
using zul_plix::milsm8r::addOuterSym;

// L·D·Lᵀ with 1e-16 added to the diagonal first, column by column, in place;
// false at a pivot below 1e-16 in magnitude.
bool factorLDL(double* a, int32_t n) {
    // Lets an image without correspondences through: its rows are zero, the pivot becomes exactly
    // 1e-16 and passes the test below. Its right side is zero too, so its angles stay as they
    // were.
    for (int32_t j = 0; j < n; ++j) a[static_cast<size_t>(j) * n + j] += 1e-16;
    for (int32_t j = 0; j < n; ++j) {
        double* lj = a + static_cast<size_t>(j) * n;
        double s = 0;
        for (int32_t k = 0; k < j; ++k) s += lj[k] * lj[k] * a[static_cast<size_t>(k) * n + k];
        const double dj = lj[j] - s;
        lj[j] = dj;
        if (absd(dj) < 1e-16) return false;
        for (int32_t i = j + 1; i < n; ++i) {
            double* li = a + static_cast<size_t>(i) * n;
            double t = 0;
            for (int32_t k = 0; k < j; ++k) t += li[k] * a[static_cast<size_t>(k) * n + k] * lj[k];
            // lj[i] is the untouched upper entry (j, i), standing in for (i, j) by symmetry.
            li[j] = (lj[i] - t) / dj;
        }
    }
    return true;
}

// Takes the output of factorLDL and solves L·y = b, then D·z = y, then Lᵀ·x = z, all in x. With D
// = (4, 2), L10 = 0.5 and b = (8, 8): y = (8, 4), z = (2, 2), x = (1, 2).
void solveLDL(const double* a, int32_t n, const double* b, double* x) {
    for (int32_t i = 0; i < n; ++i) {
        double s = 0;
        for (int32_t k = 0; k < i; ++k) s += a[static_cast<size_t>(i) * n + k] * x[k];
        x[i] = b[i] - s;
    }
    for (int32_t i = 0; i < n; ++i) x[i] = x[i] / a[static_cast<size_t>(i) * n + i];
    // Lᵀ is read by columns of the lower triangle, bottom row first. The last unknown needs no
    // correction, hence the start at n - 2.
    for (int32_t i = n - 2; i >= 0; --i) {
        double s = 0;
        for (int32_t k = n - 1; k > i; --k) s += a[static_cast<size_t>(k) * n + i] * x[k];
        x[i] = x[i] - s;
    }
}

}  // namespace

namespace zul_plix {
namespace milsm8r {

// Position in the upper triangle stored row by row, without the diagonal. For n = 4 the pairs
// (1,2), (1,3), (2,3) give 0, 1, 2. The index depends on n, so a stored position is not valid for
// another image count.
int32_t pairIndex(int32_t n, int32_t a, int32_t b) { return (b - 1) + (a - 1) * (n - 1) - a * (a + 1) / 2; }

bool arraySizes(int32_t n, int32_t* angleBytes, int32_t* blockBytes, int32_t* pairBytes) {
    // Widened before the subtraction and kept in 64 bits, so the pair count cannot overflow for a
    // 32-bit n. Two images give k = 1 and no pairs, though hasArrays still requires a non-null
    // pair pointer.
    const uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(n) - 1);
    const uint64_t pairs = k * (k - 1) / 2;
    return milsm8::byteCount(k, 3 * sizeof(double), angleBytes) &&
           milsm8::byteCount(k, kImageSums * sizeof(double), blockBytes) &&
           milsm8::byteCount(pairs, sizeof(MILsm8RPair), pairBytes);
}

// Half the image diagonal over the tangent of half the angle. 640x480 at 90 degrees: diagonal 800,
// so 400 / tan(45°) = 400.
double focalLength(int32_t width, int32_t height, double angleOfView) {
    // Squares in 64 bits: the same as 32 bits for every frame size accepted.
    const int64_t sq = static_cast<int64_t>(width) * width + static_cast<int64_t>(height) * height;
    const double diag = zul_plix_RawDouble_sqrt(static_cast<double>(sq));
    return (diag * 0.5) / zul_plix_RawDouble_tan(angleOfView * kPi / 180.0 * 0.5);
}

// A non-zero f keeps the length above zero, even for the pixel at the centre. An offset of (300,
// 0) with f = 400 has length 500 and gives (0.6, 0, 0.8).
void unitRay(double cx, double cy, double f, double x, double y, double* u) {
    const double rx = x - cx, ry = y - cy, rz = f;
    const double len = zul_plix_RawDouble_sqrt(rx * rx + ry * ry + rz * rz);
    u[0] = rx / len;
    u[1] = ry / len;
    u[2] = rz / len;
}

void addOuterSym(double* s6, const double* u, double w) {
    s6[0] += w * u[0] * u[0];
    s6[1] += w * u[0] * u[1];
    s6[2] += w * u[0] * u[2];
    s6[3] += w * u[1] * u[1];
    s6[4] += w * u[1] * u[2];
    s6[5] += w * u[2] * u[2];
}

void addOuter(double* c9, const double* a, const double* b, double w) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c9[i * 3 + j] += w * a[i] * b[j];
}

// Cofactor solution for a symmetric matrix. The determinant limit is absolute, so the scale of the
// weights matters: multiplying all of them by 0.1 multiplies the determinant by 0.001.
bool solve3(const double* a, const double* b, double* x) {
    const double a00 = a[0], a01 = a[1], a02 = a[2], a11 = a[4], a12 = a[5], a22 = a[8];
    const double det =
        2 * a01 * a02 * a12 + a00 * a11 * a22 - a00 * a12 * a12 - a11 * a02 * a02 - a22 * a01 * a01;
    if (absd(det) < 1e-8) return false;
    const double adj[9] = {a11 * a22 - a12 * a12, a02 * a12 - a01 * a22, a01 * a12 - a02 * a11,
                           a02 * a12 - a01 * a22, a00 * a22 - a02 * a02, a01 * a02 - a00 * a12,
                           a01 * a12 - a02 * a11, a01 * a02 - a00 * a12, a00 * a11 - a01 * a01};
    for (int i = 0; i < 3; ++i) x[i] = (adj[i * 3] * b[0] + adj[i * 3 + 1] * b[1] + adj[i * 3 + 2] * b[2]) / det;
    return true;
}

// Each derivative is the same product Ry·Rx·Rz with one factor replaced by its derivative, whose
// constant entries become 0. Rx·Rz is shared by the rotation and the first derivative.
void rotation(const double* ang, double* rot, double* d0, double* d1, double* d2) {
    const double c0 = zul_plix_RawDouble_cos(ang[0]), s0 = zul_plix_RawDouble_sin(ang[0]);
    const double c1 = zul_plix_RawDouble_cos(ang[1]), s1 = zul_plix_RawDouble_sin(ang[1]);
    const double c2 = zul_plix_RawDouble_cos(ang[2]), s2 = zul_plix_RawDouble_sin(ang[2]);
    const double ry[9] = {c0, 0, s0, 0, 1, 0, -s0, 0, c0};
    const double rx[9] = {1, 0, 0, 0, c1, -s1, 0, s1, c1};
    const double rz[9] = {c2, -s2, 0, s2, c2, 0, 0, 0, 1};
    const double dry[9] = {-s0, 0, c0, 0, 0, 0, -c0, 0, -s0};
    const double drx[9] = {0, 0, 0, 0, -s1, -c1, 0, c1, -s1};
    const double drz[9] = {-s2, -c2, 0, c2, -s2, 0, 0, 0, 0};
    double xz[9], t[9];
    mul3(xz, rx, rz);
    mul3(rot, ry, xz);
    mul3(d0, dry, xz);
    mul3(t, drx, rz);
    mul3(d1, ry, t);
    mul3(t, rx, drz);
    mul3(d2, ry, t);
}

// Gauss-Newton normal equations: a is JᵀJ and b is -Jᵀr for the residuals R_a·u_a - R_b·u_b.
// Entries are assigned rather than accumulated, apart from the pair terms of b, which are added
// after the first loop has set b. The two loops must keep this order.
void buildSystem(const MILsm8R* o, const double* rot, double* a, double* b) {
    const int32_t n = o->imageNum;
    const int32_t nv = 3 * (n - 1);
    for (int32_t k = 1; k < n; ++k) {
        const double* rk = rot + 36 * (k - 1);
        const double* blk = o->imageBlocks + static_cast<size_t>(kImageSums) * (k - 1);
        const int32_t kv = 3 * (k - 1);
        for (int p = 0; p < 3; ++p) {
            // Matrix 0 of the group of four is R itself, so the derivative by angle p starts at
            // 9·(p + 1).
            const double* dp = rk + 9 * (p + 1);
            for (int q = p; q < 3; ++q) {
                double m[9];
                mulTransA(m, dp, rk + 9 * (q + 1));
                // Σ w·(D_p·u)·(D_q·u), written as a trace over S. S holds an image's rays from all
                // its correspondences, so this one term covers both the reference and the other
                // images.
                a[static_cast<size_t>(kv + p) * nv + kv + q] = traceSym(m, blk);
            }
            double m[9];
            mulTransA(m, rk, dp);
            // The first part pulls R_k·u_k towards the reference ray, through the C sums whose
            // rows belong to u_0. The second part is the image's own ray against its derivative.
            b[kv + p] = dot9(blk + 6, dp) - traceSym(m, blk);
        }
    }
    // With two images the system is a single 3x3 block and there are no pair entries to read.
    if (n < 3) return;
    for (int32_t ia = 1; ia < n; ++ia) {
        for (int32_t ib = ia + 1; ib < n; ++ib) {
            const MILsm8RPair& pair = o->pairs[pairIndex(n, ia, ib)];
            const double* ra = rot + 36 * (ia - 1);
            const double* rb = rot + 36 * (ib - 1);
            const int32_t av = 3 * (ia - 1), bv = 3 * (ib - 1);
            for (int p = 0; p < 3; ++p) {
                for (int q = 0; q < 3; ++q) {
                    // Since ia < ib, the whole 3x3 block lies above the diagonal. Images 1 and 3
                    // fill rows 0 to 2, columns 6 to 8. The mirrored block is left out because
                    // both solvers read the upper triangle.
                    double& e = a[static_cast<size_t>(av + p) * nv + bv + q];
                    if (pair.count == 0) {
                        e = 0;
                        continue;
                    }
                    double m[9];
                    mulTransA(m, ra + 9 * (p + 1), rb + 9 * (q + 1));
                    // Negative because the two images enter the residual with opposite signs.
                    e = -dot9(pair.c, m);
                }
            }
            if (pair.count == 0) continue;
            // Each image of the pair is pulled towards the other's rotated ray: here image a
            // towards R_b·u_b, below image b towards R_a·u_a.
            for (int p = 0; p < 3; ++p) {
                double m[9];
                mulTransA(m, ra + 9 * (p + 1), rb);
                b[av + p] += dot9(pair.c, m);
            }
            for (int q = 0; q < 3; ++q) {
                double m[9];
                mulTransA(m, ra, rb + 9 * (q + 1));
                b[bv + q] += dot9(pair.c, m);
            }
        }
    }
}

}  // namespace milsm8r
}  // namespace zul_plix

extern "C" {

int32_t zul_plix_construct_MILsm8R(MILsm8R* o, Heap2* arena) {
    // Null array pointers matter here: init starts with memClear, which would otherwise hand
    // garbage pointers to the arena. The constructor must therefore run before any other call on
    // the object.
    std::memset(o, 0, sizeof(*o));
    o->arena = arena;
    o->focal = 250.0;
    o->cx = 160.0;
    o->cy = 160.0;
    o->threshold = 1e-12;
    o->failureCode = 4;
    return r::kOk;
}

int32_t zul_plix_destruct_MILsm8R(MILsm8R* o) { return zul_plix_MILsm8R_memClear(o); }

// Clearing the pointers makes a repeated call harmless and lets hasArrays refuse later work.
// imageNum keeps its old value, so it means nothing without the arrays.
int32_t zul_plix_MILsm8R_memClear(MILsm8R* o) {
    if (o->angles != nullptr) zul_plix_Heap2_free(o->arena, o->angles);
    if (o->imageBlocks != nullptr) zul_plix_Heap2_free(o->arena, o->imageBlocks);
    if (o->pairs != nullptr) zul_plix_Heap2_free(o->arena, o->pairs);
    o->angles = nullptr;
    o->imageBlocks = nullptr;
    o->pairs = nullptr;
    return r::kOk;
}

int32_t zul_plix_MILsm8R_init(MILsm8R* o, int32_t n) {
    // The old arrays go before the count is checked, so a refused count also leaves the object
    // without arrays.
    zul_plix_MILsm8R_memClear(o);
    if (n < 2) return r::kInvalidArgument;
    o->imageNum = n;
    Sizes s;
    Arrays a;
    if (!sizes(n, &s) || !allocate(o->arena, s, &a)) return r::kOutOfMemory;
    o->angles = a.angles;
    o->imageBlocks = a.blocks;
    o->pairs = a.pairs;
    return zul_plix_MILsm8R_clear(o);
}

int32_t zul_plix_MILsm8R_clear(MILsm8R* o) {
    if (!hasArrays(o)) return r::kInvalidState;
    Sizes s;
    // The result can be ignored: the same count already passed when the arrays were allocated.
    // This relies on imageNum matching the arrays.
    sizes(o->imageNum, &s);
    std::memset(o->angles, 0, s.angleBytes);
    std::memset(o->imageBlocks, 0, s.blockBytes);
    std::memset(o->pairs, 0, s.pairBytes);
    zul_plix::mvec8real::setIdentity(&o->reference);
    return r::kOk;
}

int32_t zul_plix_MILsm8R_changeImageNum(MILsm8R* o, int32_t m) {
    if (m < 2) return r::kInvalidArgument;
    Sizes s;
    Arrays a;
    // The new arrays are allocated while the old ones are still held, so the arena needs room for
    // both sets for a moment.
    if (!sizes(m, &s) || !allocate(o->arena, s, &a)) return r::kOutOfMemory;
    std::memset(a.angles, 0, s.angleBytes);
    std::memset(a.blocks, 0, s.blockBytes);
    std::memset(a.pairs, 0, s.pairBytes);
    // k counts image 0, which has no storage, so k - 1 blocks are carried over. Images added by
    // growing start with zero angles and sums.
    int32_t k = o->imageNum < m ? o->imageNum : m;
    if (!hasArrays(o)) k = 0;
    if (k > 1) {
        std::memcpy(a.angles, o->angles, static_cast<size_t>(k - 1) * 3 * sizeof(double));
        std::memcpy(a.blocks, o->imageBlocks, static_cast<size_t>(k - 1) * kImageSums * sizeof(double));
        for (int32_t ia = 1; ia < k; ++ia) {
            for (int32_t ib = ia + 1; ib < k; ++ib) {
                // Pairs move one by one because their index changes with the count: (2,3) is entry
                // 2 among four images but entry 3 among five.
                a.pairs[zul_plix::milsm8r::pairIndex(m, ia, ib)] =
                    o->pairs[zul_plix::milsm8r::pairIndex(o->imageNum, ia, ib)];
            }
        }
    }
    zul_plix_MILsm8R_memClear(o);
    o->angles = a.angles;
    o->imageBlocks = a.blocks;
    o->pairs = a.pairs;
    o->imageNum = m;
    return r::kOk;
}

int32_t zul_plix_MILsm8R_copy(MILsm8R* o, const MILsm8R* src) {
    if (o->imageNum != src->imageNum) return r::kInvalidState;
    // Contents are copied into the target's own arrays, so both objects must have been
    // initialised; each keeps its arena and its pointers.
    if (!hasArrays(o) || !hasArrays(src)) return r::kInvalidState;
    o->width = src->width;
    o->height = src->height;
    o->angleOfView = src->angleOfView;
    o->focal = src->focal;
    o->cx = src->cx;
    o->cy = src->cy;
    Sizes s;
    sizes(src->imageNum, &s);
    std::memcpy(o->angles, src->angles, s.angleBytes);
    std::memcpy(o->imageBlocks, src->imageBlocks, s.blockBytes);
    std::memcpy(o->pairs, src->pairs, s.pairBytes);
    o->reference = src->reference;
    return r::kOk;
}

int32_t zul_plix_MILsm8R_add(MILsm8R* o, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj, int32_t yj,
                             int32_t w) {
    return zul_plix_MILsm8R_addReal(o, i, static_cast<double>(xi), static_cast<double>(yi), j,
                                    static_cast<double>(xj), static_cast<double>(yj), static_cast<double>(w));
}

// Coordinates and weight are fixed point with 15 fraction bits: 5242880 stands for pixel 160.0 and
// a weight of 32768 for 1.0.
int32_t zul_plix_MILsm8R_addF32(MILsm8R* o, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj, int32_t yj,
                                int32_t w) {
    return zul_plix_MILsm8R_addReal(o, i, xi * kF32Unit, yi * kF32Unit, j, xj * kF32Unit, yj * kF32Unit,
                                    w * kF32Unit);
}

// Uses the camera as it is at this moment. Sums already gathered are not converted when the camera
// changes later. The weight multiplies the squared distance and enters linearly.
int32_t zul_plix_MILsm8R_addReal(MILsm8R* o, int32_t i, double xi, double yi, int32_t j, double xj, double yj,
                                 double w) {
    if (!hasArrays(o)) return r::kInvalidState;
    const int32_t n = o->imageNum;
    if (i < 0 || j < 0 || i >= n || j >= n || i == j) return r::kInvalidArgument;
    int32_t a = i, b = j;
    double ua[3], ub[3];
    // Orders the images so that a < b, as pairIndex requires, and swaps the rays along with them.
    // Because the indexes differ, b is at least 1 and always has a block.
    if (i < j) {
        unitRay(o, xi, yi, ua);
        unitRay(o, xj, yj, ub);
    } else {
        a = j;
        b = i;
        unitRay(o, xj, yj, ua);
        unitRay(o, xi, yi, ub);
    }
    double* blockB = o->imageBlocks + static_cast<size_t>(kImageSums) * (b - 1);
    if (a != 0) {
        double* blockA = o->imageBlocks + static_cast<size_t>(kImageSums) * (a - 1);
        addOuterSym(blockA, ua, w);
        addOuterSym(blockB, ub, w);
        MILsm8RPair& pair = o->pairs[zul_plix::milsm8r::pairIndex(n, a, b)];
        // Counted in unsigned arithmetic, where wrapping is defined. buildSystem uses the count
        // just to tell empty pairs from used ones.
        pair.count = static_cast<int32_t>(static_cast<uint32_t>(pair.count) + 1u);
        addOuter(pair.c, ua, ub, w);
    } else {
        addOuterSym(blockB, ub, w);
        // The reference rotation is fixed, so u_0 needs no S sums; it appears only as the rows of
        // image b's C.
        addOuter(blockB + 6, ua, ub, w);
    }
    return r::kOk;
}

// Starts from the current angles, so initial models or an earlier solve serve as the starting
// point. A stop with code 1, 2 or 3 still returns kOk, and the steps added before it remain in the
// angles.
int32_t zul_plix_MILsm8R_solve(MILsm8R* o) {
    if (!hasArrays(o)) return r::kInvalidState;
    const int32_t n = o->imageNum;
    const int32_t nv = 3 * (n - 1);
    const uint64_t unv = static_cast<uint64_t>(nv);
    int32_t matrixBytes = 0, vectorBytes = 0, rotBytes = 0;
    double* a = nullptr;
    double* b = nullptr;
    double* x = nullptr;
    double* rot = nullptr;
    // All sizes are checked before anything is allocated; if one does not fit, the pointers stay
    // null and the path below reports lack of memory.
    if (zul_plix::milsm8::byteCount(unv * unv, sizeof(double), &matrixBytes) &&
        zul_plix::milsm8::byteCount(unv, sizeof(double), &vectorBytes) &&
        zul_plix::milsm8::byteCount(static_cast<uint64_t>(n - 1), 36 * sizeof(double), &rotBytes)) {
        a = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, matrixBytes));
        b = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, vectorBytes));
        x = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, vectorBytes));
        rot = static_cast<double*>(zul_plix_Heap2_malloc(o->arena, rotBytes));
    }
    int32_t result = r::kOk;
    if (a == nullptr || b == nullptr || x == nullptr || rot == nullptr) {
        o->failureCode = 5;
        result = r::kOutOfMemory;
    } else {
        o->failureCode = 0;
        std::memset(a, 0, matrixBytes);
        std::memset(b, 0, vectorBytes);
        for (int32_t iter = 0;;) {
            for (int32_t k = 1; k < n; ++k) {
                double* rk = rot + 36 * (k - 1);
                zul_plix::milsm8r::rotation(o->angles + 3 * (k - 1), rk, rk + 9, rk + 18, rk + 27);
            }
            // Must be rebuilt on every pass: the angles have moved, and factorLDL has overwritten
            // the diagonal with its pivots.
            zul_plix::milsm8r::buildSystem(o, rot, a, b);
            if (nv == 3) {
                if (!zul_plix::milsm8r::solve3(a, b, x)) {
                    o->failureCode = 2;
                    break;
                }
            } else {
                if (!factorLDL(a, nv)) {
                    o->failureCode = 1;
                    break;
                }
                solveLDL(a, nv, b, x);
            }
            double largest = 0;
            for (int32_t i = 0; i < nv; ++i) {
                // The step is applied before the convergence test, so the final small step is part
                // of the result.
                o->angles[i] += x[i];
                const double ai = o->angles[i];
                // The divisor is at least 1, so small angles are judged by the absolute step. An
                // angle of 2 with a step of 1e-12 counts as 5e-13.
                const double rel = absd(x[i]) / (ai > 1.0 ? ai : 1.0);
                if (rel > largest) largest = rel;
            }
            if (largest < o->threshold) break;
            // Counts finished steps. If the hundredth one meets the threshold, the break above
            // comes first and the code stays 0.
            if (++iter == 100) {
                o->failureCode = 3;
                break;
            }
        }
    }
    zul_plix_Heap2_free(o->arena, a);
    zul_plix_Heap2_free(o->arena, b);
    zul_plix_Heap2_free(o->arena, x);
    zul_plix_Heap2_free(o->arena, rot);
    return result;
}

int32_t zul_plix_MILsm8R_outputMvec(MILsm8R* o, Mvec8F32* out, int32_t k) {
    if (out == nullptr) return r::kInvalidArgument;
    Mvec8Real m;
    int32_t res = zul_plix_MILsm8R_outputMvecReal(o, &m, k);
    if (res != r::kOk) return res;
    // Writes just the nine matrix entries, and only after the real-valued output has succeeded, so
    // a failure leaves out unchanged. An entry of 1.0 becomes 32768.
    for (int i = 0; i < 9; ++i) out->h[i] = addHalfAwayTrunc(m.h[i] * 32768.0);
    return r::kOk;
}

// Reads the angles as they stand without looking at the failure code. The stored reference model
// is not multiplied in, so the result is relative to image 0.
int32_t zul_plix_MILsm8R_outputMvecReal(MILsm8R* o, Mvec8Real* out, int32_t k) {
    if (out == nullptr) return r::kInvalidArgument;
    if (k == 0) {
        zul_plix::mvec8real::setIdentity(out);
        return r::kOk;
    }
    if (!hasArrays(o)) return r::kInvalidState;
    if (k < 0 || k >= o->imageNum) return r::kInvalidArgument;
    const double* ang = o->angles + 3 * (k - 1);
    // R turns an image ray into the reference frame, while the output maps reference pixels into
    // the image, hence the opposite signs. setInitialMvecReal negates in the same way, so the two
    // agree.
    const double t0 = -ang[0], t1 = -ang[1], t2 = -ang[2];
    // Takes width, height and angle of view rather than focal, cx and cy. The constructor leaves
    // those at zero, so setCameraParam or copy must come before this call.
    int32_t res = zul_plix_Mvec8Real_setRotationAngle(out, t0, t1, t2, o->width, o->height, o->angleOfView, 0);
    out->angle[0] = t0;
    out->angle[1] = t1;
    out->angle[2] = t2;
    return res;
}

int32_t zul_plix_MILsm8R_setInitialMvec(MILsm8R*, const Mvec8F32*, int32_t) { return r::kOk; }

int32_t zul_plix_MILsm8R_setInitialMvecReal(MILsm8R* o, const Mvec8Real* model, int32_t k) {
    if (model == nullptr) return r::kInvalidArgument;
    // Needs no arrays, but a reference stored before init is replaced by the identity there.
    if (k == 0) {
        o->reference = *model;
        return r::kOk;
    }
    if (!hasArrays(o)) return r::kInvalidState;
    if (k < 0 || k >= o->imageNum) return r::kInvalidArgument;
    Mvec8Real inv, rel;
    zul_plix::mvec8real::setIdentity(&rel);
    // The reference is used as it stands now, so image 0's model has to be set before those of the
    // other images; changing it later does not update their angles.
    zul_plix_Mvec8Real_inv(&inv, &o->reference);
    zul_plix_Mvec8Real_mult(&rel, model, &inv);
    double e0 = 0, e1 = 0, e2 = 0;
    zul_plix_Mvec8Real_estimateRotationAngle(&e0, &e1, &e2, &rel, o->width, o->height, o->angleOfView);
    double* ang = o->angles + 3 * (k - 1);
    ang[0] = -e0;
    ang[1] = -e1;
    ang[2] = -e2;
    return r::kOk;
}

// Keeps both descriptions of the camera in step: focal and centre for the rays, size and angle of
// view for models in and out.
int32_t zul_plix_MILsm8R_setCameraParam(MILsm8R* o, int32_t width, int32_t height, double angleOfView) {
    o->width = width;
    o->height = height;
    o->angleOfView = angleOfView;
    o->focal = zul_plix::milsm8r::focalLength(width, height, angleOfView);
    o->cx = width * 0.5;
    o->cy = height * 0.5;
    return r::kOk;
}

// The way to tell whether solve converged, since its return value reports only missing arrays or
// memory.
int32_t zul_plix_MILsm8R_getFailureCode(MILsm8R* o, int32_t* out) {
    *out = o->failureCode;
    return r::kOk;
}

int32_t zul_plix_MILsm8R_clearBlock(MILsm8R*, int32_t, int32_t) { return r::kUnsupported; }

int32_t zul_plix_MILsm8R_calcRotMat(MILsm8R* o, double* out, const double* h) {
    zul_plix::milsm8r::rotationOfHomography(o->focal, o->cx, o->cy, out, h);
    return r::kOk;
}

}  // extern "C"

namespace zul_plix {
namespace milsm8r {

// The division by f stays in the result: an identity h with f = 250 gives 0.004 on the diagonal,
// not 1.
void rotationOfHomography(double f, double cx, double cy, double* out, const double* h) {
    double m[9];
    m[0] = (h[0] - cx * h[6]) / f;
    m[1] = (h[1] - cx * h[7]) / f;
    m[3] = (h[3] - cy * h[6]) / f;
    m[4] = (h[4] - cy * h[7]) / f;
    m[6] = h[6];
    m[7] = h[7];
    m[8] = (h[8] + cx * h[6] + cy * h[7]) / f;
    // Recovers h[8] from m[8], up to rounding, for the last column, so m[8] must be computed
    // first. m[2] and m[5] likewise need the first two entries of their rows.
    const double t = f * m[8] - cx * h[6] - cy * h[7];
    m[2] = ((h[2] - cx * t) / f + cx * m[0] + cy * m[1]) / f;
    m[5] = ((h[5] - cy * t) / f + cx * m[3] + cy * m[4]) / f;
    std::memcpy(out, m, sizeof(m));
}

}  // namespace milsm8r
}  // namespace zul_plix
