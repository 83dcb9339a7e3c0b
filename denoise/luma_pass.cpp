// Luma passes on a luma plane (YUV 4:2:0 planar and semi-planar, YUV and YVU
// 4:2:2 semi-planar): spike removal, the three-row pass with 8 fractional bits
// kept in the residual bytes, and the wide pass, each with its border form.
#include "denoise/passes.h"

#include "denoise/luma_kernels.h"
#include "denoise/vector16.h"
#include "denoise/wide_bodies.h"
#include "image/image.h"

namespace zul_plix {
namespace denoise {

// Runs spike, K3 and K5 filtering on a plane with one byte per pixel, and defines the K3 kernel
// itself. Control goes from an extern "C" entry or a plane pass into runK3, which fills a kernel,
// picks the bodies that the processor and the weight table allow, and hands it to walkRows. The
// kernel reads frame and residual rows through a reader and writes both bytes back to the same two
// planes. The K3 and K5 borders use the neighbour tables below instead. The row pointers are
// kernel state, so beginRow has to run before a pixel of that row is computed.
const BandRegion kK3Band[9] = {
    // first rows: first columns, middle columns, last columns
    {0, {}, 5, {{0, 1}, {0, 3}, {2, 0}, {2, 1}, {2, 2}}},
    {0, {}, 5, {{0, -3}, {0, 3}, {2, -3}, {2, 0}, {2, 3}}},
    {0, {}, 5, {{0, -1}, {0, -3}, {2, -2}, {2, 0}, {2, -1}}},
    // middle rows
    {0, {}, 8, {{-3, 0}, {-3, 1}, {-3, 3}, {0, 1}, {0, 2}, {2, 0}, {2, 2}, {2, 4}}},
    {0, {}, 0, {}},
    {0, {}, 8, {{-3, -3}, {-3, -1}, {-3, 0}, {0, -2}, {0, -1}, {2, -4}, {2, -2}, {2, 0}}},
    // last rows
    {0, {}, 5, {{0, 1}, {0, 2}, {-3, 1}, {-3, 2}, {-3, 3}}},
    {0, {}, 5, {{0, -3}, {0, 3}, {-3, -3}, {-3, 0}, {-3, 3}}},
    {0, {}, 5, {{0, -2}, {0, -1}, {-3, -3}, {-3, -1}, {-3, 0}}},
};

// Each pair is a row offset, then a column offset, and the number before a list must equal its
// length. Regions follow the order of kK3Band. Offsets point away from the edge that a region
// touches: none is negative in the first region, none is positive in the last one. The centre
// region stays empty.
const BandRegion kK5Band[9] = {
    {6, {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {2, 0}}, 5, {{0, 1}, {0, 3}, {4, 1}, {4, 2}, {4, 4}}},
    {6, {{0, -2}, {0, 2}, {0, -1}, {0, 1}, {1, -1}, {1, 1}}, 5, {{0, -2}, {0, 3}, {4, -3}, {4, 1}, {4, 4}}},
    {6, {{0, -1}, {0, -2}, {1, -2}, {1, -1}, {1, 0}, {2, 0}}, 5, {{0, -2}, {0, -1}, {4, -4}, {4, -3}, {4, -1}}},
    {6,
     {{0, 1}, {0, 2}, {-1, 0}, {-1, 1}, {1, 0}, {1, 1}},
     8,
     {{-5, 0}, {-5, 1}, {-5, 3}, {0, 1}, {0, 3}, {4, 0}, {4, 2}, {4, 4}}},
    {0, {}, 0, {}},
    {6,
     {{0, -1}, {0, -2}, {-1, -1}, {-1, 0}, {1, -1}, {1, 0}},
     8,
     {{-5, -3}, {-5, -1}, {-5, 0}, {0, -3}, {0, -1}, {4, -4}, {4, -2}, {4, 0}}},
    {6, {{0, 1}, {0, 2}, {0, 3}, {-1, 0}, {-1, 1}, {-2, 0}}, 5, {{0, 1}, {0, 3}, {-5, 1}, {-5, 2}, {-5, 4}}},
    {6, {{0, -2}, {0, 2}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}}, 5, {{0, -2}, {0, 3}, {-5, -3}, {-5, 1}, {-5, 4}}},
    {6,
     {{0, -1}, {0, -2}, {-1, -2}, {-1, -1}, {-1, 0}, {-2, 0}},
     5,
     {{0, -2}, {0, -1}, {-5, -4}, {-5, -3}, {-5, -1}}},
};

namespace {

// The luma plane: one byte per pixel; a group is used while a whole group of
// 8 fits before the end of the range.
struct PlaneLuma {
    ptrdiff_t at(int32_t x) const { return x; }
    // x1 is exclusive: with x1 = 16 a group may start at 8, but at 9 only seven pixels remain.
    bool groupFits(int32_t x, int32_t x1) const { return x1 - x >= 8; }
#if ZUL_PLIX_DENOISE_VECTOR
    // Pixels x to x + 7 in lanes.
    static constexpr bool kVector = true;
    bool vectorReaches(int32_t) const { return true; }
    vec::V16 load(const uint8_t* row, int32_t x) const { return vec::loadU8(row + x); }
    void store(uint8_t* row, int32_t x, vec::V16 v) const { vec::storeU8(row + x, v); }
#endif
};

// The K3 and K5 border tables step at most 5 rows and 4 columns from a pixel, and K3Kernel at most
// 3 rows and 4 columns, so a band of 5 covers these reaches.
constexpr BandSize kPlaneBand = {5, 5, 5, 5};

// A filtered sample: the frame byte and the residual byte.
struct Sample16 {
    uint8_t byte;
    uint8_t residual;
};

// Three-row pass with residuals. V = 256 * Y + R, R the signed residual byte
// of the scratch image (slot 1 of the seam copy).
struct K3Kernel {
    using Value = Sample16;
    const DeNoiseLumaContext* ctx = nullptr;
    uint8_t* yBase = nullptr;
    int32_t yPitch = 0;
    uint8_t* rBase = nullptr;
    int32_t rPitch = 0;
    RowReader reader{};
    const uint8_t* yr[6] = {};  // rows y - 3 .. y + 2
    const uint8_t* rr[6] = {};
    uint8_t* yOut = nullptr;
    uint8_t* rOut = nullptr;

    // Row and column offsets of the eight neighbours. They are not symmetric: a pixel needs 3 rows
    // above, 2 below, 3 columns to the left and 4 to the right. A change here must stay within the
    // six rows that beginRow fetches and within the border band.
    static constexpr int32_t kN[8][2] = {{-3, -3}, {-3, 0}, {-3, 1}, {0, -3}, {0, 2}, {2, -3}, {2, 0}, {2, 4}};

    void beginRow(int32_t y) {
        for (int32_t d = -3; d <= 2; ++d) {
            yr[d + 3] = reader.row(yBase, yPitch, 0, y + d);
            rr[d + 3] = reader.row(rBase, rPitch, 1, y + d);
        }
        // Output goes straight to the planes, while input comes through the reader, so yOut and
        // yr[3] need not be the same memory.
        yOut = planeRow(yBase, yPitch, y);
        rOut = planeRow(rBase, rPitch, y);
    }
    int32_t Y(int32_t dy, int32_t x) const { return yr[dy + 3][x]; }
    // The stored byte is read as signed: 240 means -16. Without the cast, a pixel rounded up would
    // count as 256 units too bright.
    int32_t R(int32_t dy, int32_t x) const { return static_cast<int8_t>(rr[dy + 3][x]); }

    // Splits v so that 256 * byte + signed residual gives it back while the byte is not clamped.
    // For v = 25800 the byte is 25928 >> 8 = 101 and the residual byte is 200, read as -56; 101 *
    // 256 - 56 = 25800.
    static Value fromValue(int64_t v) {
        // The byte is the rounded value; the residual is what rounding left.
        int64_t byte = (v + 128) >> 8;
        return Sample16{static_cast<uint8_t>(byte < 0 ? 0 : (byte > 255 ? 255 : byte)),
                        static_cast<uint8_t>(static_cast<uint64_t>(v) & 255u)};
    }

    // Computes without writing, so that a caller can finish several pixels before storing the
    // first. The group and single forms weight differently and can give different results for the
    // same pixel, so the flag is part of the output's definition.
    Value value(int32_t x, bool group) const {
        if (group) {
            // The two bytes are weighted separately; the weight sum is the
            // frame bytes'. Computed in full width so that bright samples keep
            // their value.
            int32_t y0 = Y(0, x), r0 = R(0, x);
            int32_t ay = 3 * y0, ar = 3 * r0, w = 3;
            for (const auto& n : kN) {
                int32_t yi = Y(n[0], x + n[1]), ri = R(n[0], x + n[1]);
                int32_t wy = ctx->weights[absDiff(y0, yi)];
                int32_t wr = ctx->weights[absDiff(r0, ri)];
                ay += wy * yi;
                ar += wr * ri;
                w += wy;
            }
            // The reciprocal is held as two parts, the high one counting 128s. With a reciprocal
            // of 32768 / w, the scaling by 15 bits below divides by w, and 16384 is the half that
            // rounds it.
            int32_t reciprocal = 128 * ctx->reciprocalHigh[w] + ctx->reciprocalLow[w];
            int64_t a = 256 * static_cast<int64_t>(ay) + ar;
            return fromValue((a * reciprocal + 16384) >> 15);
        }
        int32_t c = 256 * Y(0, x) + R(0, x);
        int32_t a = 3 * c, w = 3;
        for (const auto& n : kN) {
            int32_t v = 256 * Y(n[0], x + n[1]) + R(n[0], x + n[1]);
            // Here frame byte and residual form one value before the difference is taken, so the
            // residual can move the table index. With a centre of 100 and 0 and a neighbour of 104
            // and -1, the difference is 1023 and the index 3; the group form would use 4.
            int32_t wi = ctx->weights[absDiff(v, c) >> 8];
            a += wi * v;
            w += wi;
        }
        return fromValue((static_cast<int64_t>(a) * ctx->reciprocals[w] + 16384) >> 15);
    }
    void store(int32_t x, Value v) {
        yOut[x] = v.byte;
        rOut[x] = v.residual;
    }

#if ZUL_PLIX_DENOISE_VECTOR
    // The group body in lanes: the weights by the steps of the table, the
    // wide product split at bit 7 of the byte part so that it stays exact in
    // 32 bits: (256 P + Q + 2^14) >> 15 = (P >> 7) + ((256 (P & 127) + Q + 2^14) >> 15).
    bool vector = false;
    vec::V16 step[3];

    // Must give what value gives for a group. On false nothing has been written, and the group is
    // still to be done.
    bool vectorGroup(int32_t x) {
        if (!vector) return false;
        using namespace vec;
        const V16 y0 = loadU8(yr[3] + x), r0 = loadS8(rr[3] + x);
        V16 ay = y0 + y0 + y0, ar = r0 + r0 + r0, w = splat(3);
        for (const auto& n : kN) {
            const V16 yi = loadU8(yr[n[0] + 3] + x + n[1]), ri = loadS8(rr[n[0] + 3] + x + n[1]);
            const V16 dy = absDiff(y0, yi), dr = absDiff(r0, ri);
            const V16 my[3] = {lessThan(dy, step[0]), lessThan(dy, step[1]), lessThan(dy, step[2])};
            const V16 mr[3] = {lessThan(dr, step[0]), lessThan(dr, step[1]), lessThan(dr, step[2])};
            // A passed step yields a mask of all ones, which adds the neighbour once and,
            // subtracted as -1, raises the weight sum by one. With steps 20, 10 and 5 a difference
            // of 7 passes two, so the weight is 2. Sums stay within 16 bits: 27 * 255 is 6885.
            ay = ay + (yi & my[0]) + (yi & my[1]) + (yi & my[2]);
            ar = ar + (ri & mr[0]) + (ri & mr[1]) + (ri & mr[2]);
            w = w - my[0] - my[1] - my[2];
        }
        int16_t ws[8];
        uint16_t rs[8];
        vec::store(ws, w);
        // The weight sum lies between 3 and 27, and each lane's reciprocal is looked up one by one
        // from the two byte tables.
        for (int32_t g = 0; g < 8; ++g) rs[g] = static_cast<uint16_t>(128 * ctx->reciprocalHigh[ws[g]] + ctx->reciprocalLow[ws[g]]);
        const V16 rec = load(rs);
        const Wide p = mulUU(ay, rec), q = mulSU(ar, rec);
        const V32 low = splat32(127), half = splat32(16384), round = splat32(128), byteMask = splat32(255);
        // Worked through for P = 1000 and Q = 0: 1000 >> 7 is 7, the low part is 104, and (26624 +
        // 16384) >> 15 is 1, together 8. The direct form, (256000 + 16384) >> 15, gives 8 as well.
        const V32 v[2] = {shiftRight<7>(p.lo) + shiftRight<15>(shiftLeft<8>(p.lo & low) + q.lo + half),
                          shiftRight<7>(p.hi) + shiftRight<15>(shiftLeft<8>(p.hi & low) + q.hi + half)};
        // All loads are done by now. The neighbours 3 to the left and 2 to the right lie partly
        // inside this group, so storing any earlier could feed filtered pixels into its own sums.
        storeU8(yOut + x, narrow(shiftRight<8>(v[0] + round), shiftRight<8>(v[1] + round)));
        storeU8(rOut + x, narrow(v[0] & byteMask, v[1] & byteMask));
        return true;
    }
#endif

#if ZUL_PLIX_SIMD_X86
    // The wide body, where the processor has it and the tables fit it.
    bool wide = false;
    // Filled by k3WideTables in runK3, and read only when wide is set.
    K3WideTables wideTables;

    // Needs the row pointers from beginRow. Without the wide body it returns x unchanged, as no
    // pixel was handled.
    int32_t wideRun(int32_t x, int32_t x1, const RowTurn* turn) {
        if (!wide) return x;
        K3WideRow row;
        for (int32_t i = 0; i < 6; ++i) {
            row.y[i] = yr[i];
            row.r[i] = rr[i];
        }
        row.yOut = yOut;
        row.rOut = rOut;
        // Both planes are read at the same columns, so the narrower one sets the limit.
        row.width = minInt(ctx->image->width, ctx->scratchImage->width);
        return k3WideRow(row, wideTables, x, x1, turn);
    }
#endif
};

// The range-for loops bind a reference to kN, and before C++17 that needs this definition outside
// the class.
constexpr int32_t K3Kernel::kN[8][2];

void runK3(const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
           const RowTurn* turn = nullptr) {
    K3Kernel k;
    k.ctx = ctx;
    k.yBase = ctx->image->plane0;
    k.yPitch = ctx->image->pitch0;
    k.rBase = ctx->scratchImage->plane0;
    k.rPitch = ctx->scratchImage->pitch0;
    k.reader = lumaReader(seam, y0, y1);
    bool flatTail = false;  // the weights are the same from 15 on
#if ZUL_PLIX_SIMD_X86
    // The tables are built only after the processor test, and both must succeed. This comes before
    // the step setup below, which depends on the outcome.
    k.wide = simd::useAvx2() && k3WideTables(ctx, &k.wideTables);
    flatTail = k.wide;
#endif
#if ZUL_PLIX_DENOISE_VECTOR
    int32_t steps[3];
    // A weight table that cannot be expressed as three steps leaves vector false. The steps are
    // then not read.
    k.vector = vectorBodies() &&
               (flatTail ? weightStepsFlatTail(ctx->weights, steps) : weightSteps(ctx->weights, steps));
    if (k.vector) vec::steps(steps, k.step);
#endif
    (void)flatTail;
    walkRows(PlaneLuma{}, k, x0, y0, x1, y1, turn);
}

}  // namespace

int32_t planeSpikePass(const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                       int32_t y1, const RowTurn* turn) {
    runSpike(PlaneLuma{}, ctx, seam, x0, y0, x1, y1, turn);
    // The result is a constant 0, as in the other passes; it carries no information about the work
    // done.
    return 0;
}

int32_t planeK3Pass(const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                    int32_t y1, const RowTurn* turn) {
    runK3(ctx, seam, x0, y0, x1, y1, turn);
    return 0;
}

int32_t planeK5Pass(const DeNoiseLumaContext* ctx, const DeNoiseSeam* seam, int32_t x0, int32_t y0, int32_t x1,
                    int32_t y1, const RowTurn* turn) {
    runK5(PlaneLuma{}, ctx, seam, x0, y0, x1, y1, turn);
    return 0;
}

// Runs one piece of one stage, so the pieces can be handed out separately. The callers below use
// stages 0 to kBandStages - 1 and pieces 0 and 1, and finish both pieces of a stage before the
// next.
void planeBandBorderPiece(const DeNoiseLumaContext* ctx, bool k5, int32_t stage, int32_t piece) {
    if (k5) {
        runBandBorderPiece(PlaneLuma{}, ctx, kK5Band, kPlaneBand,
                           [](const DeNoiseLumaContext* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
                               // The context arrives as a parameter because the lambda captures
                               // nothing. No seam and no turn are passed for this part.
                               runK5(PlaneLuma{}, c, nullptr, x0, y0, x1, y1);
                           },
                           stage, piece);
    } else {
        runBandBorderPiece(PlaneLuma{}, ctx, kK3Band, kPlaneBand,
                           [](const DeNoiseLumaContext* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
                               runK3(c, nullptr, x0, y0, x1, y1);
                           },
                           stage, piece);
    }
}

}  // namespace denoise
}  // namespace zul_plix

using namespace zul_plix;
using namespace zul_plix::denoise;

extern "C" {

// The plain C entries cover the given rectangle in one call, without a seam copy or a row turn.
int32_t zul_plix_DeNoiseYPacked_processRemoveSpikeNoise(const DeNoiseLumaContext* ctx, int32_t x0, int32_t y0,
                                                        int32_t x1, int32_t y1) {
    return planeSpikePass(ctx, nullptr, x0, y0, x1, y1);
}

int32_t zul_plix_DeNoiseYPacked_processK3(const DeNoiseLumaContext* ctx, int32_t x0, int32_t y0, int32_t x1,
                                          int32_t y1) {
    return planeK3Pass(ctx, nullptr, x0, y0, x1, y1);
}

int32_t zul_plix_DeNoiseYPacked_processK5(const DeNoiseLumaContext* ctx, int32_t x0, int32_t y0, int32_t x1,
                                          int32_t y1) {
    return planeK5Pass(ctx, nullptr, x0, y0, x1, y1);
}

int32_t zul_plix_DeNoiseYPacked_processPaddingRemoveSpikeNoise(const DeNoiseLumaContext* ctx) {
    // Spike removal has no stages to loop over here: one call does its whole border.
    runSpikeBorder(PlaneLuma{}, ctx);
    return 0;
}

int32_t zul_plix_DeNoiseYPacked_processPaddingK3(const DeNoiseLumaContext* ctx) {
    // The stage loop is the outer one, so both pieces of a stage are complete before the next
    // stage starts. Swapping the loops would change that order.
    for (int32_t stage = 0; stage < kBandStages; ++stage)
        for (int32_t piece = 0; piece < 2; ++piece) planeBandBorderPiece(ctx, false, stage, piece);
    return 0;
}

int32_t zul_plix_DeNoiseYPacked_processPaddingK5(const DeNoiseLumaContext* ctx) {
    for (int32_t stage = 0; stage < kBandStages; ++stage)
        for (int32_t piece = 0; piece < 2; ++piece) planeBandBorderPiece(ctx, true, stage, piece);
    return 0;
}

}  // extern "C"
