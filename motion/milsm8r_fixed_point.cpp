/*
 * Sums weighted point correspondences between images of a rotating camera and turns those sums
 * into angle updates, one linear solve per call. The add functions end in addInteger or addDouble,
 * which fill one block per non-reference image and one per pair of such images. solve then builds
 * rotations from the current angles, forms the normal equations from rotations and sums, and adds
 * the solution to the angles. integerAccumulation is the state shared by these paths: it tells
 * which member of the block unions is live. Arrays must exist before adding or solving, and
 * setCameraParam must precede integer adds, because focal5, cx5 and cy5 are zero until it runs.
 */
#include "motion/milsm8r_fixed_point.h"

#include <cstring>

#include "core/result.h"
#include "motion/mi_lsm.h"
#include "motion/milsm8.h"
#include "motion/motion_round.h"
#include "motion/mvec8real_ops.h"

namespace {

using zul_plix::Heap2;
using zul_plix::MILsm8RFixedPoint;
using zul_plix::MILsm8RFixedPointBlock;
using zul_plix::MILsm8RFixedPointPair;
using zul_plix::Mvec8F32;
using zul_plix::Mvec8Real;
using zul_plix::motion::addHalfAwayTrunc;
namespace r = zul_plix_result;
namespace m8r = zul_plix::milsm8r;

constexpr int32_t kImageSums = zul_plix::kMILsm8RImageSums;
constexpr double kF32Unit = 3.0517578125e-05;  // 2^-15
// Inclusive limit: an 80x80 camera stays on the integer path, and a side of 81 makes
// setCameraParam leave it.
constexpr int32_t kMaxIntegerSide = 80;

inline double absd(double v) { return v < 0 ? -v : v; }

bool hasArrays(const MILsm8RFixedPoint* o) {
    return o->angles != nullptr && o->imageBlocks != nullptr && o->pairs != nullptr;
}

using Sizes = m8r::ArrayBytes;
using Arrays = m8r::SolverArrays<MILsm8RFixedPointBlock, MILsm8RFixedPointPair>;

bool sizes(int32_t n, Sizes* s) { return m8r::arrayBytes(n, s); }
bool allocate(Heap2* arena, const Sizes& s, Arrays* a) { return m8r::allocateArrays(arena, s, a); }

// All-zero bytes are 0 as a 64-bit integer and 0.0 as binary64, so one memset suits both
// accumulation formats.
void zeroArrays(const Sizes& s, const Arrays& a) {
    std::memset(a.angles, 0, s.angleBytes);
    std::memset(a.blocks, 0, s.blockBytes);
    std::memset(a.pairs, 0, s.pairBytes);
}

// ---- integer accumulation -------------------------------------------------

// A ray in 1/32 pixel: (x - cx, y - cy, f).
struct IntRay {
    int32_t v[3];
};

// F32 has 15 fraction bits and the ray 5, hence the shift by 10, which rounds toward minus
// infinity. With x = 10.5 (344064) and cx = 40 (cx5 = 1280): 344064 >> 10 = 336, and 336 - 1280 =
// -944, which is -29.5 pixels in 1/32 units.
IntRay intRay(const MILsm8RFixedPoint* o, int32_t x, int32_t y) {
    return {{(x >> 10) - o->cx5, (y >> 10) - o->cy5, o->focal5}};
}

// The product of three values in 1/32 units, shifted right by 8: 1/128 of
// pixel²·weight. The product wraps at 64 bits, far beyond the 80-pixel
// images of the integer path.
inline int64_t term(int32_t a, int32_t b, int32_t c) {
    // Multiplying as unsigned makes the wrap defined, where signed overflow would not be. One
    // pixel times one pixel at weight 1 is 32·32·32 = 32768, and the shift by 8 leaves 128, that
    // is 1.0 in 1/128 units.
    const uint64_t p = static_cast<uint64_t>(static_cast<int64_t>(a)) * static_cast<uint64_t>(static_cast<int64_t>(b)) *
                       static_cast<uint64_t>(static_cast<int64_t>(c));
    return static_cast<int64_t>(p) >> 8;
}

// Adds modulo 2^64 through unsigned arithmetic, so a sum that overflows wraps instead of being
// undefined.
inline void add64(int64_t* sum, int64_t t) {
    *sum = static_cast<int64_t>(static_cast<uint64_t>(*sum) + static_cast<uint64_t>(t));
}

// The six scatter terms of a ray, in the order xx, xy, xz, yy, yz, zz.
void scatterTerms(const IntRay& r, int32_t w5, int64_t* t) {
    t[0] = term(r.v[0], r.v[0], w5);
    t[1] = term(r.v[0], w5, r.v[1]);
    t[2] = term(r.v[0], w5, r.v[2]);
    t[3] = term(r.v[1], r.v[1], w5);
    t[4] = term(r.v[1], w5, r.v[2]);
    t[5] = term(r.v[2], r.v[2], w5);
}

void addScatter(int64_t* sums, const IntRay& r, int32_t w5) {
    int64_t t[6];
    scatterTerms(r, w5, t);
    for (int e = 0; e < 6; ++e) add64(sums + e, t[e]);
}

// Rows follow a and columns follow b, so sums[3p + q] gathers a[p]·b[q]·w. accumOuter uses the
// same layout; swapping the rays would transpose C against the coefficients that buildSystem
// multiplies it with.
void addCross(int64_t* sums, const IntRay& a, const IntRay& b, int32_t w5) {
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) add64(sums + 3 * p + q, term(a.v[p], w5, b.v[q]));
}

// One correspondence, coordinates and weight in F32, images a < b.
void addInteger(MILsm8RFixedPoint* o, int32_t a, int32_t xa, int32_t ya, int32_t b, int32_t xb, int32_t yb,
                int32_t w) {
    const IntRay ra = intRay(o, xa, ya), rb = intRay(o, xb, yb);
    const int32_t w5 = w >> 10;
    MILsm8RFixedPointBlock& blockB = o->imageBlocks[b - 1];
    // Image 0 is the reference: its rotation stays the identity and it has no unknowns. Its
    // correspondences therefore need no pair entry; the cross sums go into block b behind the six
    // scatter sums.
    if (a == 0) {
        addScatter(blockB.sums, rb, w5);
        addCross(blockB.sums + 6, ra, rb, w5);
        return;
    }
    addScatter(o->imageBlocks[a - 1].sums, ra, w5);
    addScatter(blockB.sums, rb, w5);
    MILsm8RFixedPointPair& pair = o->pairs[m8r::pairIndex(o->imageNum, a, b)];
    // A nonzero count is what buildProfile and buildSystem take as the sign that two images are
    // coupled, so it must change together with the pair's sums.
    pair.count = static_cast<int32_t>(static_cast<uint32_t>(pair.count) + 1u);
    addCross(pair.sums, ra, rb, w5);
}

// The binary64 counterpart of addInteger, with the same block layout and the same need for a < b,
// but with rays from unitRay. It writes the real members, so it may run only while
// integerAccumulation is 0.
void addDouble(MILsm8RFixedPoint* o, int32_t a, double xa, double ya, int32_t b, double xb, double yb, double w) {
    double ua[3], ub[3];
    m8r::unitRay(o->cx, o->cy, o->focal, xa, ya, ua);
    m8r::unitRay(o->cx, o->cy, o->focal, xb, yb, ub);
    double* blockB = o->imageBlocks[b - 1].real;
    if (a == 0) {
        m8r::addOuterSym(blockB, ub, w);
        m8r::addOuter(blockB + 6, ua, ub, w);
        return;
    }
    m8r::addOuterSym(o->imageBlocks[a - 1].real, ua, w);
    m8r::addOuterSym(blockB, ub, w);
    MILsm8RFixedPointPair& pair = o->pairs[m8r::pairIndex(o->imageNum, a, b)];
    pair.count = static_cast<int32_t>(static_cast<uint32_t>(pair.count) + 1u);
    m8r::addOuter(pair.real, ua, ub, w);
}

// Checks shared by the three adds; 0 when the correspondence may be added.
int32_t checkAdd(const MILsm8RFixedPoint* o, int32_t i, int32_t j) {
    if (o == nullptr) return r::kInvalidArgument;
    if (o->imageBlocks == nullptr || o->pairs == nullptr) return r::kInvalidState;
    const int32_t n = o->imageNum;
    if (i < 0 || j < 0 || i >= n || j >= n || i == j) return r::kInvalidArgument;
    return r::kOk;
}

// The integer sums read as binary64 values, in place.
void convertSums(MILsm8RFixedPoint* o) {
    // The camera may be set before init, when there are no arrays and so nothing to convert.
    if (o->imageBlocks == nullptr || o->pairs == nullptr || o->imageNum < 2) return;
    const int32_t k = o->imageNum - 1;
    for (int32_t i = 0; i < k; ++i) {
        int64_t s[kImageSums];
        // real and sums share storage, so the integers are copied out before the first write to
        // real makes that the live member. Values beyond 2^53 in magnitude are rounded by the
        // conversion; the scale is unchanged.
        std::memcpy(s, o->imageBlocks[i].sums, sizeof(s));
        for (int e = 0; e < kImageSums; ++e) o->imageBlocks[i].real[e] = static_cast<double>(s[e]);
    }
    // The number of pairs among the k non-reference images: for 4 images k = 3, giving 3·2/2 = 3
    // pairs.
    const int64_t pairs = static_cast<int64_t>(k) * (k - 1) / 2;
    for (int64_t i = 0; i < pairs; ++i) {
        int64_t s[9];
        std::memcpy(s, o->pairs[i].sums, sizeof(s));
        for (int e = 0; e < 9; ++e) o->pairs[i].real[e] = static_cast<double>(s[e]);
    }
}

// ---- the step ----------------------------------------------------------------

// [p·q]: a Q15 product back to Q15, rounding toward minus infinity.
inline int32_t qm(int32_t p, int32_t q) { return static_cast<int32_t>((static_cast<int64_t>(p) * q) >> 15); }

// R = Rz(a2)·Rx(a1)·Ry(a0) and its derivatives by a0, a1, a2 in Q15 from the
// table sine; 36 values: R, D0, D1, D2, each 3x3 row-major.
void fixedRotation(const double* ang, int32_t* m) {
    int32_t s[3], c[3];
    for (int i = 0; i < 3; ++i) {
        // The angle in radians becomes Q15, so a change smaller than about 1/32768 rad may leave
        // the matrices unchanged.
        const int32_t q = addHalfAwayTrunc(ang[i] * 32768.0);
        s[i] = zul_plix_mi_lsm_sin(q);
        // Cosine is taken as the sine a quarter turn ahead: pi/2 · 32768 = 51471.85, rounded to
        // 51472. The unsigned addition keeps a very large angle from overflowing a signed integer.
        c[i] = zul_plix_mi_lsm_sin(static_cast<int32_t>(static_cast<uint32_t>(q) + 51472u));
    }
    const int32_t s0 = s[0], s1 = s[1], s2 = s[2], c0 = c[0], c1 = c[1], c2 = c[2];
    const int32_t s1s2 = qm(s1, s2), s1c2 = qm(s1, c2), c1s2 = qm(c1, s2), c1c2 = qm(c1, c2);
    const int32_t c0c2 = qm(c0, c2), s0c2 = qm(s0, c2), c0s2 = qm(c0, s2), s0s2 = qm(s0, s2);
    int32_t* rr = m;
    int32_t* d0 = m + 9;
    int32_t* d1 = m + 18;
    int32_t* d2 = m + 27;
    rr[0] = c0c2 - qm(s1s2, s0);
    rr[1] = -c1s2;
    rr[2] = s0c2 + qm(s1s2, c0);
    rr[3] = c0s2 + qm(s1c2, s0);
    rr[4] = c1c2;
    rr[5] = s0s2 - qm(s1c2, c0);
    // The 64-bit product is negated before the shift, which is not the same as -qm(s0, c1), since
    // the shift rounds down: a product of 1 gives -1 here but 0 the other way. The other entries
    // written like this follow the same rounding.
    rr[6] = static_cast<int32_t>((-(static_cast<int64_t>(s0) * c1)) >> 15);
    rr[7] = s1;
    rr[8] = qm(c0, c1);

    // a0 mixes columns 0 and 2 only. Column 2 of D0 is therefore column 0 of R, column 0 is the
    // negated column 2 of R up to rounding, and the middle column is zero.
    d0[0] = -s0c2 - qm(s1s2, c0);
    d0[1] = 0;
    d0[2] = rr[0];
    d0[3] = qm(s1c2, c0) - s0s2;
    d0[4] = 0;
    d0[5] = rr[3];
    d0[6] = static_cast<int32_t>((-(static_cast<int64_t>(c0) * c1)) >> 15);
    d0[7] = 0;
    d0[8] = rr[6];

    // Differentiating by a1 replaces s1 with c1 and c1 with -s1, which is why the products already
    // formed with s2, c2 can be reused.
    d1[0] = static_cast<int32_t>((-(static_cast<int64_t>(c1s2) * s0)) >> 15);
    d1[1] = s1s2;
    d1[2] = qm(c1s2, c0);
    d1[3] = qm(c1c2, s0);
    d1[4] = -s1c2;
    d1[5] = static_cast<int32_t>((-(static_cast<int64_t>(c1c2) * c0)) >> 15);
    d1[6] = qm(s0, s1);
    d1[7] = c1;
    d1[8] = static_cast<int32_t>((-(static_cast<int64_t>(c0) * s1)) >> 15);

    // a2 is the outermost rotation and mixes rows: row 0 of D2 is the negated row 1 of R, row 1 is
    // row 0 of R, and row 2 is zero.
    d2[0] = -qm(s1c2, s0) - c0s2;
    d2[1] = -c1c2;
    d2[2] = qm(s1c2, c0) - s0s2;
    d2[3] = rr[0];
    d2[4] = -c1s2;
    d2[5] = rr[2];
    d2[6] = 0;
    d2[7] = 0;
    d2[8] = 0;
}

// (p·q + round) >> shift, the product in 64 bits, the sum wrapping at 32.
inline void accum(int32_t* sum, int32_t p, int32_t q, int32_t round, int shift) {
    // Two Q15 factors give Q30, and a shift of 3 brings that to Q27, where 32 bits hold magnitudes
    // below 16. round is half of the last bit kept: 4 for a shift of 3, 2 for a shift of 2.
    const int32_t t = static_cast<int32_t>((static_cast<int64_t>(p) * q + round) >> shift);
    *sum = static_cast<int32_t>(static_cast<uint32_t>(*sum) + static_cast<uint32_t>(t));
}

// Adds up the three rows of x to get the upper triangle of XᵀX with off-diagonals doubled. A dot
// product with the six stored scatter sums S then equals the sum over all nine entries of S times
// XᵀX.
void quad(int32_t* q6, const int32_t* x) {
    std::memset(q6, 0, 6 * sizeof(int32_t));
    for (int rr = 0; rr < 3; ++rr) zul_plix_MILsm8RFixedPoint_accumQuad(q6, x + 3 * rr);
}

// The same for XᵀY, where entries (i, j) and (j, i) are added together because S is symmetric and
// stores just one of them.
void quadPair(int32_t* q6, const int32_t* x, const int32_t* y) {
    std::memset(q6, 0, 6 * sizeof(int32_t));
    for (int rr = 0; rr < 3; ++rr) zul_plix_MILsm8RFixedPoint_accumQuadPair(q6, x + 3 * rr, y + 3 * rr);
}

// The full XᵀY, row-major; the cross sums C are not symmetric, so no entries can be merged.
void outer(int32_t* m9, const int32_t* x, const int32_t* y) {
    std::memset(m9, 0, 9 * sizeof(int32_t));
    for (int rr = 0; rr < 3; ++rr) zul_plix_MILsm8RFixedPoint_accumOuter(m9, x + 3 * rr, y + 3 * rr);
}

// N is 6 for scatter sums against quad or quadPair, and 9 for cross sums against a full 3x3
// matrix.
template <int N>
double dotInt(const double* s, const int32_t* q) {
    double t = 0;
    for (int e = 0; e < N; ++e) t += s[e] * q[e];
    return t;
}

// The block's sums as binary64 values.
void blockValues(const MILsm8RFixedPoint* o, const MILsm8RFixedPointBlock& blk, double* v) {
    for (int e = 0; e < kImageSums; ++e) {
        v[e] = o->integerAccumulation != 0 ? static_cast<double>(blk.sums[e]) : blk.real[e];
    }
}

void pairValues(const MILsm8RFixedPoint* o, const MILsm8RFixedPointPair& pair, double* v) {
    for (int e = 0; e < 9; ++e) v[e] = o->integerAccumulation != 0 ? static_cast<double>(pair.sums[e]) : pair.real[e];
}

// Gauss-Newton equations for the sum of w·|Ra·ua - Rb·ub|², with the identity for image 0. a
// receives JᵀJ, upper triangle only, and b receives -Jᵀr. Both are linear in the sums and carry
// the same Q27 factor, so the common scale cancels in the solution and is not divided out.
void buildSystem(const MILsm8RFixedPoint* o, const int32_t* rot, double* a, double* b) {
    const int32_t n = o->imageNum;
    const size_t nv = static_cast<size_t>(3) * (n - 1);
    for (int32_t k = 1; k < n; ++k) {
        const int32_t* rk = rot + 36 * (k - 1);
        double v[kImageSums];
        blockValues(o, o->imageBlocks[k - 1], v);
        const size_t kv = static_cast<size_t>(3) * (k - 1);
        for (int p = 0; p < 3; ++p) {
            // Each image owns 36 values: R at offset 0, then D0, D1, D2 at 9, 18, 27, hence p + 1.
            const int32_t* dp = rk + 9 * (p + 1);
            int32_t q6[6];
            quad(q6, dp);
            a[(kv + p) * nv + kv + p] = dotInt<6>(v, q6);
            for (int q = p + 1; q < 3; ++q) {
                quadPair(q6, dp, rk + 9 * (q + 1));
                a[(kv + p) * nv + kv + q] = dotInt<6>(v, q6);
            }
            quadPair(q6, rk, dp);
            // Image 0 has the identity rotation, 32768 in Q15. The Q27 coefficient (32768·d + 4)
            // >> 3 is exactly 4096·d, so the product with the identity reduces to this factor.
            // This assignment starts b, and the pair loop below adds to it, so the order of the
            // two loops matters.
            b[kv + p] = 4096.0 * dotInt<9>(v + 6, dp) - dotInt<6>(v, q6);
        }
    }
    if (n < 3) return;
    for (int32_t ia = 1; ia < n; ++ia) {
        for (int32_t ib = ia + 1; ib < n; ++ib) {
            const MILsm8RFixedPointPair& pair = o->pairs[m8r::pairIndex(n, ia, ib)];
            const int32_t* ra = rot + 36 * (ia - 1);
            const int32_t* rb = rot + 36 * (ib - 1);
            const size_t av = static_cast<size_t>(3) * (ia - 1), bv = static_cast<size_t>(3) * (ib - 1);
            // An uncoupled pair has no data: its 3x3 block is zero and it adds nothing to b, so
            // the 15 outer products are skipped.
            if (pair.count == 0) {
                for (int p = 0; p < 3; ++p)
                    for (int q = 0; q < 3; ++q) a[(av + p) * nv + bv + q] = 0;
                continue;
            }
            double c[9];
            pairValues(o, pair, c);
            int32_t m9[9];
            for (int p = 0; p < 3; ++p) {
                for (int q = 0; q < 3; ++q) {
                    outer(m9, ra + 9 * (p + 1), rb + 9 * (q + 1));
                    // The minus sign comes from the residual being a difference: the derivatives
                    // by the angles of a and of b enter it with opposite signs.
                    a[(av + p) * nv + bv + q] = -dotInt<9>(c, m9);
                }
            }
            for (int p = 0; p < 3; ++p) {
                outer(m9, ra + 9 * (p + 1), rb);
                b[av + p] += dotInt<9>(c, m9);
            }
            // The same term seen from image b: here Rb is differentiated and Ra held, so the index
            // q runs over the unknowns of b.
            for (int q = 0; q < 3; ++q) {
                outer(m9, ra, rb + 9 * (q + 1));
                b[bv + q] += dotInt<9>(c, m9);
            }
        }
    }
}

// L·D·Lᵀ in place limited to the profile: row i holds nonzeros from column
// start[i]; mask[i·n + j] marks the structurally nonzero entries. False at a
// pivot below 1e-16 in magnitude.
bool factorProfile(double* a, int32_t n, const uint8_t* mask, const int32_t* start) {
    const size_t un = static_cast<size_t>(n);
    for (int32_t j = 0; j < n; ++j) {
        double* lj = a + j * un;
        double s = 0;
        for (int32_t k = start[j]; k < j; ++k) s += lj[k] * lj[k] * a[k * un + k];
        const double dj = lj[j] - s;
        lj[j] = dj;
        if (absd(dj) < 1e-16) return false;
        const double inv = 1.0 / dj;
        for (int32_t i = j + 1; i < n; ++i) {
            double* li = a + i * un;
            // Elimination creates no nonzeros left of a row's first column, so an entry outside
            // the profile is zero without computing it.
            if (mask[i * un + j] == 0) {
                li[j] = 0;
                continue;
            }
            double t = 0;
            // Both rows must be inside their profile for a product to count, so the sum starts at
            // the later of the two starts.
            for (int32_t k = start[i] > start[j] ? start[i] : start[j]; k < j; ++k) t += li[k] * a[k * un + k] * lj[k];
            // lj[i] is the untouched entry above the diagonal, read in place of its mirror image,
            // which the system builder does not fill.
            li[j] = (lj[i] - t) * inv;
        }
    }
    return true;
}

// Solves L·y = b forward, divides by D, then solves Lᵀ·x = y backward, with x holding each stage.
// Continuing the 2x2 example with b = (2, 3): y = (2, 2), after D (0.5, 1), and x = (0.5 - 0.5·1,
// 1) = (0, 1).
void solveProfile(const double* a, int32_t n, const uint8_t* mask, const int32_t* start, const double* b,
                  double* x) {
    const size_t un = static_cast<size_t>(n);
    for (int32_t i = 0; i < n; ++i) {
        double s = 0;
        for (int32_t k = start[i]; k < i; ++k) s += a[i * un + k] * x[k];
        x[i] = b[i] - s;
    }
    for (int32_t i = 0; i < n; ++i) x[i] = x[i] / a[i * un + i];
    for (int32_t i = n - 2; i >= 0; --i) {
        double s = 0;
        for (int32_t k = n - 1; k > i; --k) {
            // The backward pass walks down column i of L, where the row starts give no single
            // range, so each entry is checked against the mask.
            if (mask[k * un + i] != 0) s += a[k * un + i] * x[k];
        }
        x[i] = x[i] - s;
    }
}

// Work storage of one step, every block from the arena.
struct Work {
    double* a = nullptr;
    double* b = nullptr;
    double* x = nullptr;
    int32_t* rot = nullptr;
    uint8_t* mask = nullptr;
    int32_t* start = nullptr;
    int32_t* coupling = nullptr;
};

// Sizes are checked before the first allocation. For 4 images nv = 9: the matrix takes 81 doubles
// (648 bytes), the mask 81 bytes and the rotations 3·144 = 432 bytes. A false return may leave
// some blocks taken, so the caller must still call releaseWork.
bool takeWork(Heap2* arena, int32_t n, Work* w) {
    const uint64_t nv = static_cast<uint64_t>(3) * static_cast<uint64_t>(n - 1);
    int32_t matrixBytes = 0, vectorBytes = 0, rotBytes = 0, maskBytes = 0, startBytes = 0, couplingBytes = 0;
    if (!zul_plix::milsm8::byteCount(nv * nv, sizeof(double), &matrixBytes) ||
        !zul_plix::milsm8::byteCount(nv, sizeof(double), &vectorBytes) ||
        !zul_plix::milsm8::byteCount(static_cast<uint64_t>(n - 1), 36 * sizeof(int32_t), &rotBytes) ||
        !zul_plix::milsm8::byteCount(nv * nv, 1, &maskBytes) ||
        !zul_plix::milsm8::byteCount(nv, sizeof(int32_t), &startBytes) ||
        !zul_plix::milsm8::byteCount(static_cast<uint64_t>(n - 1), sizeof(int32_t), &couplingBytes)) {
        return false;
    }
    w->a = static_cast<double*>(zul_plix_Heap2_malloc(arena, matrixBytes));
    if (w->a == nullptr) return false;
    w->b = static_cast<double*>(zul_plix_Heap2_malloc(arena, vectorBytes));
    if (w->b == nullptr) return false;
    w->x = static_cast<double*>(zul_plix_Heap2_malloc(arena, vectorBytes));
    if (w->x == nullptr) return false;
    w->rot = static_cast<int32_t*>(zul_plix_Heap2_malloc(arena, rotBytes));
    if (w->rot == nullptr) return false;
    w->mask = static_cast<uint8_t*>(zul_plix_Heap2_malloc(arena, maskBytes));
    if (w->mask == nullptr) return false;
    w->start = static_cast<int32_t*>(zul_plix_Heap2_malloc(arena, startBytes));
    if (w->start == nullptr) return false;
    w->coupling = static_cast<int32_t*>(zul_plix_Heap2_malloc(arena, couplingBytes));
    if (w->coupling == nullptr) return false;
    // The matrix, right side and mask are only partly written later and need zeros. x, rot, start
    // and coupling are filled before they are read.
    std::memset(w->a, 0, matrixBytes);
    std::memset(w->b, 0, vectorBytes);
    std::memset(w->mask, 0, maskBytes);
    return true;
}

void releaseWork(Heap2* arena, Work* w) {
    zul_plix_Heap2_free(arena, w->a);
    zul_plix_Heap2_free(arena, w->b);
    zul_plix_Heap2_free(arena, w->x);
    zul_plix_Heap2_free(arena, w->rot);
    zul_plix_Heap2_free(arena, w->mask);
    zul_plix_Heap2_free(arena, w->start);
    zul_plix_Heap2_free(arena, w->coupling);
}

// Row starts and the mask of the profile: block row k (image k+1) starts at
// the first image it is coupled with by a pair of nonzero count.
void buildProfile(const MILsm8RFixedPoint* o, Work* w) {
    const int32_t n = o->imageNum;
    const size_t nv = static_cast<size_t>(3) * (n - 1);
    int32_t* c = w->coupling;
    // An image coupled with no earlier one starts at its own diagonal block.
    for (int32_t k = 0; k < n - 1; ++k) c[k] = k;
    for (int32_t ia = 1; ia < n; ++ia) {
        for (int32_t ib = ia + 1; ib < n; ++ib) {
            if (o->pairs[m8r::pairIndex(n, ia, ib)].count != 0 && ia - 1 < c[ib - 1]) c[ib - 1] = ia - 1;
        }
    }
    for (int32_t k = 0; k < n - 1; ++k) {
        for (int p = 0; p < 3; ++p) {
            const size_t i = static_cast<size_t>(3) * k + p;
            w->start[i] = 3 * c[k];
            // The whole span from the first coupled image to the diagonal is marked, gaps
            // included, since elimination can fill them. With 4 images and only pair (1,3)
            // coupled, c = {0, 1, 0}: rows 6 to 8 start at column 0 and also cover columns 3 to 5
            // of image 2.
            for (size_t j = static_cast<size_t>(3) * c[k]; j <= static_cast<size_t>(3) * k + 2; ++j) {
                w->mask[i * nv + j] = 1;
            }
        }
    }
}

}  // namespace

extern "C" {

int32_t zul_plix_construct_MILsm8RFixedPoint(MILsm8RFixedPoint* o, Heap2* arena) {
    if (o == nullptr || arena == nullptr) return r::kInvalidArgument;
    // Null array pointers are what let memClear and init run on a new object and let the other
    // calls detect that init has not happened.
    std::memset(o, 0, sizeof(*o));
    o->arena = arena;
    o->focal = 250.0;
    o->cx = 160.0;
    o->cy = 160.0;
    o->integerAccumulation = 1;
    o->failureCode = 4;
    return r::kOk;
}

int32_t zul_plix_destruct_MILsm8RFixedPoint(MILsm8RFixedPoint* o) { return zul_plix_MILsm8RFixedPoint_memClear(o); }

// Frees the arrays but not the object. imageNum keeps its value, so it is the null pointers that
// mark the object as empty.
int32_t zul_plix_MILsm8RFixedPoint_memClear(MILsm8RFixedPoint* o) {
    if (o == nullptr) return r::kInvalidArgument;
    zul_plix_Heap2_free(o->arena, o->angles);
    zul_plix_Heap2_free(o->arena, o->imageBlocks);
    zul_plix_Heap2_free(o->arena, o->pairs);
    o->angles = nullptr;
    o->imageBlocks = nullptr;
    o->pairs = nullptr;
    return r::kOk;
}

int32_t zul_plix_MILsm8RFixedPoint_init(MILsm8RFixedPoint* o, int32_t n) {
    if (o == nullptr) return r::kInvalidArgument;
    // The old arrays go before n is checked, so a refused count also leaves the object without
    // arrays.
    zul_plix_MILsm8RFixedPoint_memClear(o);
    if (n < 2) return r::kInvalidArgument;
    o->imageNum = n;
    Sizes s;
    Arrays a;
    if (!sizes(n, &s) || !allocate(o->arena, s, &a)) return r::kOutOfMemory;
    o->angles = a.angles;
    o->imageBlocks = a.blocks;
    o->pairs = a.pairs;
    return zul_plix_MILsm8RFixedPoint_clear(o);
}

// Leaves the camera and accumulation format as they are. The result of sizes needs no check, since
// the same count already passed it when the arrays were allocated.
int32_t zul_plix_MILsm8RFixedPoint_clear(MILsm8RFixedPoint* o) {
    if (o == nullptr) return r::kInvalidArgument;
    if (o->imageNum < 2 || !hasArrays(o)) return r::kInvalidState;
    Sizes s;
    sizes(o->imageNum, &s);
    zeroArrays(s, {o->angles, o->imageBlocks, o->pairs});
    return r::kOk;
}

int32_t zul_plix_MILsm8RFixedPoint_changeImageNum(MILsm8RFixedPoint* o, int32_t m) {
    if (o == nullptr || m < 2) return r::kInvalidArgument;
    if (o->imageNum < 2 || !hasArrays(o)) return r::kInvalidState;
    Sizes s;
    Arrays a;
    // The new arrays are obtained while the old ones are still in place, so running out of memory
    // leaves the object unchanged.
    if (!sizes(m, &s) || !allocate(o->arena, s, &a)) return r::kOutOfMemory;
    zeroArrays(s, a);
    const int32_t k = o->imageNum < m ? o->imageNum : m;
    std::memcpy(a.angles, o->angles, static_cast<size_t>(k - 1) * 3 * sizeof(double));
    std::memcpy(a.blocks, o->imageBlocks, static_cast<size_t>(k - 1) * sizeof(MILsm8RFixedPointBlock));
    for (int32_t ia = 1; ia < k; ++ia) {
        for (int32_t ib = ia + 1; ib < k; ++ib) {
            // A pair's position depends on the image count, so pairs move one by one: (2,3) is at
            // index 2 with 4 images but at index 3 with 5, after (1,2), (1,3), (1,4).
            a.pairs[m8r::pairIndex(m, ia, ib)] = o->pairs[m8r::pairIndex(o->imageNum, ia, ib)];
        }
    }
    // Must follow the copying, because it frees the source arrays and clears their pointers.
    zul_plix_MILsm8RFixedPoint_memClear(o);
    o->angles = a.angles;
    o->imageBlocks = a.blocks;
    o->pairs = a.pairs;
    o->imageNum = m;
    return r::kOk;
}

int32_t zul_plix_MILsm8RFixedPoint_copy(MILsm8RFixedPoint* o, const MILsm8RFixedPoint* src) {
    if (o == nullptr || src == nullptr) return r::kInvalidArgument;
    if (!hasArrays(o) || !hasArrays(src) || o->imageNum != src->imageNum) return r::kInvalidState;
    // Copying an object onto itself would give memcpy overlapping ranges.
    if (o == src) return r::kOk;
    o->width = src->width;
    o->height = src->height;
    o->angleOfView = src->angleOfView;
    o->focal = src->focal;
    o->cx = src->cx;
    o->cy = src->cy;
    // The flag has to travel with the sums, since the unions themselves do not record which format
    // they hold.
    o->integerAccumulation = src->integerAccumulation;
    o->focal5 = src->focal5;
    o->cx5 = src->cx5;
    o->cy5 = src->cy5;
    Sizes s;
    sizes(src->imageNum, &s);
    std::memcpy(o->angles, src->angles, s.angleBytes);
    std::memcpy(o->imageBlocks, src->imageBlocks, s.blockBytes);
    std::memcpy(o->pairs, src->pairs, s.pairBytes);
    return r::kOk;
}

// Takes whole pixels and whole weights; addReal then decides which accumulation path they follow.
int32_t zul_plix_MILsm8RFixedPoint_add(MILsm8RFixedPoint* o, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj,
                                       int32_t yj, int32_t w) {
    return zul_plix_MILsm8RFixedPoint_addReal(o, i, static_cast<double>(xi), static_cast<double>(yi), j,
                                              static_cast<double>(xj), static_cast<double>(yj),
                                              static_cast<double>(w));
}

// addF32 and addReal hand over to each other, but on opposite values of integerAccumulation, so a
// call changes sides at most once.
int32_t zul_plix_MILsm8RFixedPoint_addF32(MILsm8RFixedPoint* o, int32_t i, int32_t xi, int32_t yi, int32_t j,
                                          int32_t xj, int32_t yj, int32_t w) {
    const int32_t check = checkAdd(o, i, j);
    if (check != r::kOk) return check;
    if (o->integerAccumulation == 0) {
        return zul_plix_MILsm8RFixedPoint_addReal(o, i, xi * kF32Unit, yi * kF32Unit, j, xj * kF32Unit,
                                                  yj * kF32Unit, w * kF32Unit);
    }
    // The lower image goes first, as pairIndex and the row and column order of the cross sums
    // require.
    if (i < j) {
        addInteger(o, i, xi, yi, j, xj, yj, w);
    } else {
        addInteger(o, j, xj, yj, i, xi, yi, w);
    }
    return r::kOk;
}

int32_t zul_plix_MILsm8RFixedPoint_addReal(MILsm8RFixedPoint* o, int32_t i, double xi, double yi, int32_t j,
                                           double xj, double yj, double w) {
    const int32_t check = checkAdd(o, i, j);
    if (check != r::kOk) return check;
    if (o->integerAccumulation != 0) {
        // The blocks hold integer sums: the values go the integer way, in F32.
        return zul_plix_MILsm8RFixedPoint_addF32(o, i, addHalfAwayTrunc(xi * 32768.0), addHalfAwayTrunc(yi * 32768.0),
                                                 j, addHalfAwayTrunc(xj * 32768.0), addHalfAwayTrunc(yj * 32768.0),
                                                 addHalfAwayTrunc(w * 32768.0));
    }
    if (i < j) {
        addDouble(o, i, xi, yi, j, xj, yj, w);
    } else {
        addDouble(o, j, xj, yj, i, xi, yi, w);
    }
    return r::kOk;
}

// A singular system still returns kOk, so callers must read the failure code to learn whether the
// angles moved. The sums are not consumed: calling again takes the next step from the updated
// angles.
int32_t zul_plix_MILsm8RFixedPoint_solve(MILsm8RFixedPoint* o) {
    if (o == nullptr) return r::kInvalidArgument;
    if (o->imageNum < 2 || !hasArrays(o)) return r::kInvalidState;
    const int32_t n = o->imageNum;
    const int32_t nv = 3 * (n - 1);
    Work w;
    if (!takeWork(o->arena, n, &w)) {
        releaseWork(o->arena, &w);
        o->failureCode = 5;
        return r::kOutOfMemory;
    }
    o->failureCode = 0;
    buildProfile(o, &w);
    zul_plix_Heap2_free(o->arena, w.coupling);
    // Cleared so that releaseWork does not free the block a second time.
    w.coupling = nullptr;
    for (int32_t k = 1; k < n; ++k) fixedRotation(o->angles + 3 * (k - 1), w.rot + 36 * (k - 1));
    buildSystem(o, w.rot, w.a, w.b);
    bool solved;
    // Two images leave one 3x3 block with no coupling, so a direct solve replaces the profile
    // factorisation.
    if (nv == 3) {
        solved = m8r::solve3(w.a, w.b, w.x);
        if (!solved) o->failureCode = 2;
    } else {
        solved = factorProfile(w.a, nv, w.mask, w.start);
        if (solved) {
            solveProfile(w.a, nv, w.mask, w.start, w.b, w.x);
        } else {
            o->failureCode = 1;
        }
    }
    // On failure x holds no usable step, and the angles stay as they were.
    if (solved) {
        for (int32_t i = 0; i < nv; ++i) o->angles[i] += w.x[i];
    }
    releaseWork(o->arena, &w);
    return r::kOk;
}

int32_t zul_plix_MILsm8RFixedPoint_outputMvec(MILsm8RFixedPoint* o, Mvec8F32* out, int32_t k) {
    if (o == nullptr || out == nullptr) return r::kInvalidArgument;
    Mvec8Real m;
    const int32_t res = zul_plix_MILsm8RFixedPoint_outputMvecReal(o, &m, k);
    if (res != r::kOk) return res;
    // Only the nine matrix entries are written; other fields of out keep their contents.
    for (int i = 0; i < 9; ++i) out->h[i] = addHalfAwayTrunc(m.h[i] * 32768.0);
    return r::kOk;
}

int32_t zul_plix_MILsm8RFixedPoint_outputMvecReal(MILsm8RFixedPoint* o, Mvec8Real* out, int32_t k) {
    if (o == nullptr || out == nullptr) return r::kInvalidArgument;
    if (o->angles == nullptr) return r::kInvalidState;
    if (k == 0) {
        zul_plix::mvec8real::setIdentity(out);
        return r::kOk;
    }
    if (k < 0 || k >= o->imageNum) return r::kInvalidArgument;
    const double* ang = o->angles + 3 * (k - 1);
    const int32_t res =
        zul_plix_Mvec8Real_setRotationAngle(out, ang[0], ang[1], ang[2], o->width, o->height, o->angleOfView, 1);
    // Set after the call, and whatever its result, so the negated solver angles are what out
    // carries.
    out->angle[0] = -ang[0];
    out->angle[1] = -ang[1];
    out->angle[2] = -ang[2];
    return res;
}

int32_t zul_plix_MILsm8RFixedPoint_setInitialMvec(MILsm8RFixedPoint*, const Mvec8F32*, int32_t) { return r::kOk; }

int32_t zul_plix_MILsm8RFixedPoint_setInitialMvecReal(MILsm8RFixedPoint* o, const Mvec8Real* model, int32_t k) {
    if (o == nullptr || model == nullptr) return r::kInvalidArgument;
    if (o->angles == nullptr) return r::kInvalidState;
    if (k == 0) return r::kOk;
    if (k < 0 || k >= o->imageNum) return r::kInvalidArgument;
    // Zero start values keep the following call defined even if the estimate fails without writing
    // them.
    double e0 = 0, e1 = 0, e2 = 0;
    int32_t res = zul_plix_Mvec8Real_estimateRotationAngle(&e0, &e1, &e2, model, o->width, o->height, o->angleOfView);
    Mvec8Real turned;
    zul_plix::mvec8real::setIdentity(&turned);
    res = r::orResult(res, zul_plix_Mvec8Real_setRotationAngle(&turned, e0, e1, e2, o->width, o->height,
                                                               o->angleOfView, 1));
    double* ang = o->angles + 3 * (k - 1);
    // The first estimate is turned into a pure-rotation model and estimated again, so the stored
    // angles come from that model and not directly from the caller's. All three calls run even
    // after an error, and orResult merges their results.
    res = r::orResult(res, zul_plix_Mvec8Real_estimateRotationAngle(ang, ang + 1, ang + 2, &turned, o->width,
                                                                    o->height, o->angleOfView));
    return res;
}

int32_t zul_plix_MILsm8RFixedPoint_setCameraParam(MILsm8RFixedPoint* o, int32_t width, int32_t height,
                                                  double angleOfView) {
    if (o == nullptr) return r::kInvalidArgument;
    o->width = width;
    o->height = height;
    o->angleOfView = angleOfView;
    o->focal = m8r::focalLength(width, height, angleOfView);
    o->cx = width * 0.5;
    o->cy = height * 0.5;
    // The integer path needs the camera in 1/32 pixel: width 65 gives cx = 32.5 and cx5 = 1040.
    // Sums already gathered are not recomputed, so points added earlier keep the camera they were
    // added with.
    o->focal5 = addHalfAwayTrunc(o->focal * 32.0);
    o->cx5 = addHalfAwayTrunc(o->cx * 32.0);
    o->cy5 = addHalfAwayTrunc(o->cy * 32.0);
    if ((width > kMaxIntegerSide || height > kMaxIntegerSide) && o->integerAccumulation != 0) {
        // Conversion comes before the flag is cleared, and the flag test keeps it from running
        // twice, which would read binary64 bits as integers.
        convertSums(o);
        o->integerAccumulation = 0;
    }
    return r::kOk;
}

int32_t zul_plix_MILsm8RFixedPoint_getFailureCode(MILsm8RFixedPoint* o, int32_t* out) {
    if (o == nullptr || out == nullptr) return r::kInvalidArgument;
    *out = o->failureCode;
    return r::kOk;
}

int32_t zul_plix_MILsm8RFixedPoint_clearBlock(MILsm8RFixedPoint*, int32_t, int32_t) { return r::kUnsupported; }

int32_t zul_plix_MILsm8RFixedPoint_calcRotMat(MILsm8RFixedPoint* o, double* out, const double* h) {
    if (o == nullptr || out == nullptr || h == nullptr) return r::kInvalidArgument;
    m8r::rotationOfHomography(o->focal, o->cx, o->cy, out, h);
    return r::kOk;
}

int32_t zul_plix_MILsm8RFixedPoint_accumDiagF32(MILsm8RFixedPoint* o, int32_t* block, int32_t x, int32_t y,
                                                int32_t w) {
    if (o == nullptr || block == nullptr) return r::kInvalidArgument;
    int64_t t[6];
    scatterTerms(intRay(o, x, y), w >> 10, t);
    for (int e = 0; e < 6; ++e) {
        // Keeps the low 32 bits of each 64-bit term, so the result is exact modulo 2^32. Only the
        // camera fields are used; no arrays are needed.
        block[e] = static_cast<int32_t>(static_cast<uint32_t>(block[e]) + static_cast<uint32_t>(t[e]));
    }
    return r::kOk;
}

// Off-diagonals shift by 2 instead of 3, which doubles them: with z[0] = z[1] = 32768, q[0] gains
// 2^27 (1.0) and q[1] gains 2^28 (2.0).
void zul_plix_MILsm8RFixedPoint_accumQuad(int32_t* q, const int32_t* z) {
    accum(q + 0, z[0], z[0], 4, 3);
    accum(q + 1, z[1], z[0], 2, 2);
    accum(q + 2, z[2], z[0], 2, 2);
    accum(q + 3, z[1], z[1], 4, 3);
    accum(q + 4, z[2], z[1], 2, 2);
    accum(q + 5, z[2], z[2], 4, 3);
}

// The two halves of an off-diagonal are rounded separately, so with a equal to b the result can
// differ from accumQuad in the last bits: a product of 4 gives 1 + 1 = 2 here but (4 + 2) >> 2 = 1
// there.
void zul_plix_MILsm8RFixedPoint_accumQuadPair(int32_t* q, const int32_t* a, const int32_t* b) {
    accum(q + 0, b[0], a[0], 4, 3);
    accum(q + 1, b[0], a[1], 4, 3);
    accum(q + 1, b[1], a[0], 4, 3);
    accum(q + 2, b[0], a[2], 4, 3);
    accum(q + 2, b[2], a[0], 4, 3);
    accum(q + 3, b[1], a[1], 4, 3);
    accum(q + 4, b[1], a[2], 4, 3);
    accum(q + 4, b[2], a[1], 4, 3);
    accum(q + 5, b[2], a[2], 4, 3);
}

void zul_plix_MILsm8RFixedPoint_accumOuter(int32_t* m, const int32_t* a, const int32_t* b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) accum(m + 3 * i + j, a[i], b[j], 4, 3);
}

}  // extern "C"
