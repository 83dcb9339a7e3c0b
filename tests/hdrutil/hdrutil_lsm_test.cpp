#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/result.h"
#include "hdrutil/hdrutil_lsm.h"
#include "support/test_arena.h"

namespace {

namespace r = zul_plix_result;

int gCalls = 0;

// f = p0 + p1·x.
double line(const double* rec, const double* p) {
    ++gCalls;
    return p[0] + p[1] * rec[0];
}
// f = p0 / (1 + p1·x).
double rational(const double* rec, const double* p) {
    ++gCalls;
    return p[0] / (1.0 + p[1] * rec[0]);
}
// Ignores p1.
double onlyFirst(const double* rec, const double* p) {
    ++gCalls;
    return p[0] * rec[0];
}
// No inputs: the record is just the target.
double constant(const double*, const double* p) {
    ++gCalls;
    return p[0];
}
// atan(p0): from p0 = 2 a Gauss-Newton step overshoots to about -3.54,
// where the residual is larger.
double arctan(const double*, const double* p) {
    ++gCalls;
    return std::atan(p[0]);
}

struct Fit {
    TestArena arena{1 << 16};
    int32_t run(double* p, zul_plix_HDRUtilLsmModel model, int32_t nInputs, int32_t nParams,
                const std::vector<double>& records, int32_t weighted, int32_t maxIterations = 20,
                double tolerance = 1e-24, double step = 1e-6) {
        gCalls = 0;
        const int32_t stride = nInputs + (weighted ? 2 : 1);
        const int32_t n = static_cast<int32_t>(records.size()) / stride;
        return zul_plix_HDRUtil_lsm(p, model, nInputs, nParams, records.data(), n, weighted, tolerance, step,
                                    maxIterations, arena.heap());
    }
};

std::vector<double> lineRecords() {
    std::vector<double> recs;
    for (int i = 0; i < 6; ++i) {
        recs.push_back(i);
        recs.push_back(2.0 + 3.0 * i);
    }
    return recs;
}

TEST(HDRUtilLsm, BufferSize) {
    EXPECT_EQ(zul_plix_HDRUtil_lsm_getBufferSize(2), 88);
    EXPECT_EQ(zul_plix_HDRUtil_lsm_getBufferSize(1), 40);
    EXPECT_EQ(zul_plix_HDRUtil_lsm_getBufferSize(10), (10 + 121) * 8);
    EXPECT_EQ(zul_plix_HDRUtil_lsm_getBufferSize(100000), -1);
}

TEST(HDRUtilLsm, RefusedArguments) {
    Fit f;
    double p[2] = {1, 1};
    const std::vector<double> recs = lineRecords();
    EXPECT_EQ(f.run(nullptr, line, 1, 2, recs, 0), r::kInvalidArgument);
    EXPECT_EQ(f.run(p, nullptr, 1, 2, recs, 0), r::kInvalidArgument);
    EXPECT_EQ(f.run(p, line, 1, 0, recs, 0), r::kInvalidArgument);
    EXPECT_EQ(f.run(p, line, 1, -3, recs, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_HDRUtil_lsm(p, line, 1, 2, nullptr, 0, 0, 1e-9, 1e-6, 5, f.arena.heap()), r::kInvalidArgument);
    EXPECT_EQ(gCalls, 0);
    EXPECT_EQ(p[0], 1.0);
    EXPECT_TRUE(f.arena.allReturned());
}

TEST(HDRUtilLsm, NoIterationCallsNoModel) {
    Fit f;
    double p[2] = {1, 1};
    EXPECT_EQ(f.run(p, line, 1, 2, lineRecords(), 0, 0), 0);
    EXPECT_EQ(gCalls, 0);
    EXPECT_EQ(p[0], 1.0);
    EXPECT_EQ(p[1], 1.0);
    EXPECT_TRUE(f.arena.allReturned());
}

TEST(HDRUtilLsm, ExactStartTakesNoStep) {
    Fit f;
    double p[2] = {2, 3};
    EXPECT_EQ(f.run(p, line, 1, 2, lineRecords(), 0), 0);
    EXPECT_EQ(gCalls, 6 * 3);  // one pass: three calls per record
    EXPECT_EQ(p[0], 2.0);
    EXPECT_EQ(p[1], 3.0);
}

TEST(HDRUtilLsm, LineInOneStep) {
    Fit f;
    double p[2] = {0, 0};
    EXPECT_EQ(f.run(p, line, 1, 2, lineRecords(), 0), 0);
    EXPECT_NEAR(p[0], 2.0, 1e-7);
    EXPECT_NEAR(p[1], 3.0, 1e-7);
    // A single pass only builds the equations of the start and solves them.
    double q[2] = {0, 0};
    EXPECT_EQ(f.run(q, line, 1, 2, lineRecords(), 0, 1), 0);
    EXPECT_NEAR(q[0], 2.0, 1e-7);
    EXPECT_NEAR(q[1], 3.0, 1e-7);
    EXPECT_TRUE(f.arena.allReturned());
}

// A record of weight 0 leaves the step alone.
TEST(HDRUtilLsm, ZeroWeightDoesNotPull) {
    Fit f;
    std::vector<double> recs;
    const std::vector<double> plain = lineRecords();
    for (size_t i = 0; i < plain.size(); i += 2) {
        recs.push_back(plain[i]);
        recs.push_back(plain[i + 1]);
        recs.push_back(i == 0 ? 4.0 : 1.0);
    }
    recs.insert(recs.end(), {2.5, 1000.0, 0.0});  // far off, weight 0
    double p[2] = {0, 0};
    EXPECT_EQ(f.run(p, line, 1, 2, recs, 1, 1), 0);
    EXPECT_NEAR(p[0], 2.0, 1e-7);
    EXPECT_NEAR(p[1], 3.0, 1e-7);
}

TEST(HDRUtilLsm, SingularSystemKeepsTheParameters) {
    Fit f;
    double p[2] = {0.5, 7};
    EXPECT_EQ(f.run(p, onlyFirst, 1, 2, lineRecords(), 0), 0);
    EXPECT_EQ(p[0], 0.5);
    EXPECT_EQ(p[1], 7.0);
    EXPECT_TRUE(f.arena.allReturned());
}

TEST(HDRUtilLsm, CostRiseUndoesTheStep) {
    Fit f;
    double p[1] = {2};
    EXPECT_EQ(f.run(p, arctan, 0, 1, {0.0}, 0), 0);
    EXPECT_EQ(gCalls, 4);  // two passes of two calls
    EXPECT_EQ(p[0], 2.0);
}

// No inputs and no records are valid: a constant fitted to targets is their
// mean; with no records the cost is 0 at once.
TEST(HDRUtilLsm, ZeroInputsAndZeroRecords) {
    Fit f;
    double p[1] = {0};
    EXPECT_EQ(f.run(p, constant, 0, 1, {1.0, 2.0, 6.0}, 0), 0);
    EXPECT_NEAR(p[0], 3.0, 1e-7);
    double q[1] = {5};
    const double none[1] = {99.0};
    gCalls = 0;
    EXPECT_EQ(zul_plix_HDRUtil_lsm(q, constant, 0, 1, none, 0, 0, 1e-9, 1e-6, 5, f.arena.heap()), 0);
    EXPECT_EQ(gCalls, 0);
    EXPECT_EQ(q[0], 5.0);
}

TEST(HDRUtilLsm, RecoversATwoParameterModel) {
    Fit f;
    std::vector<double> recs;
    for (int i = 0; i < 10; ++i) {
        recs.push_back(i);
        recs.push_back(3.0 / (1.0 + 0.5 * i));
    }
    double p[2] = {2.0, 0.3};
    EXPECT_EQ(f.run(p, rational, 1, 2, recs, 0, 50, 1e-24, 1e-8), 0);
    EXPECT_NEAR(p[0], 3.0, 1e-5);
    EXPECT_NEAR(p[1], 0.5, 1e-5);
}

TEST(HDRUtilLsm, ArenaExhaustion) {
    for (uint32_t k = 1; k <= 2; ++k) {
        Fit f;
        double p[2] = {0, 0};
        f.arena.failAt(k);
        EXPECT_EQ(f.run(p, line, 1, 2, lineRecords(), 0), r::kOutOfMemory) << k;
        EXPECT_EQ(gCalls, 0);
        EXPECT_EQ(p[0], 0.0);
        EXPECT_TRUE(f.arena.allReturned());
    }
}

}  // namespace
