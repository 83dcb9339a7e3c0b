// The alignment step run through the engine on synthetic bursts: one
// textured scene rendered at several exposures through known motions, noise
// added. The test's own top-level step sets the exposure measures, order and
// rank as the merge's ordering does and pushes the alignment step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/convert.h"
#include "engine/align_step.h"
#include "engine/engine.h"
#include "engine/interface.h"
#include "image/image.h"
#include "engine_fixture.h"
#include "motion/drevanta_fixture.h"

namespace {

using namespace zul_plix;

constexpr int32_t kFailure = static_cast<int32_t>(0x80000000u);
constexpr int32_t kMemory = static_cast<int32_t>(0x80000004u);

// A burst: per position, the exposure gain and the motion H that maps a
// frame pixel to the scene point it shows (position 0, the reference, shows
// the scene as it is).
struct Motion {
    double h[9];
};
constexpr Motion kIdentity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};

Motion shift(double dx, double dy) { return Motion{{1, 0, dx, 0, 1, dy, 0, 0, 1}}; }

// A rotation by the angle whose sine is s (cosine from it), about (cx, cy), then a shift.
Motion rotation(double s, double cx, double cy, double dx, double dy) {
    const double c = 1.0 - s * s / 2.0;  // cos to well below a thousandth of a pixel here
    return Motion{{c, -s, cx - c * cx + s * cy + dx, s, c, cy - s * cx - c * cy + dy, 0, 0, 1}};
}

Motion perspective(double px, double py, double dx, double dy) {
    return Motion{{1, 0, dx, 0, 1, dy, px, py, 1}};
}

constexpr int32_t kNoise = 2;  // uniform noise of -2 to 2 levels on every luma sample

uint32_t hash(uint32_t x, uint32_t y, uint32_t salt) {
    uint32_t v = x * 2654435761u ^ (y + salt * 977u) * 40503u;
    v ^= v >> 15;
    v *= 0x2c1b3c6du;
    v ^= v >> 12;
    return v;
}

// The scene is spread by this factor over the frame: its bumps then have radii
// of 9 to 36 pixels, smooth enough for the warp's bilinear sampling.
constexpr int32_t kSpread = 3;

double sceneAt(const Scene& scene, double x, double y) { return scene.value(x / kSpread, y / kSpread); }

struct Burst {
    int32_t w, h, n;
    std::vector<double> gains;
    std::vector<Motion> motions;
    Scene scene;
    std::vector<Frame420> frames;
    std::vector<std::vector<uint8_t>> clean;  // noise-free luma per position
    int32_t clipped = 0;                      // samples the noise could push out of range

    Burst(int32_t width, int32_t height, const std::vector<double>& g, const std::vector<Motion>& m)
        : w(width), h(height), n(static_cast<int32_t>(g.size())), gains(g), motions(m),
          scene(width / kSpread + 8, height / kSpread + 8, width * height / (40 * kSpread * kSpread), 12345u, 75.0,
                25.0) {
        for (int32_t p = 0; p < n; ++p) {
            frames.emplace_back(w, h, 128);
            clean.emplace_back(static_cast<size_t>(w) * h);
            render(p);
        }
    }
    void render(int32_t p) {
        const double* H = motions[static_cast<size_t>(p)].h;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const double s = H[6] * x + H[7] * y + H[8];
                const double sx = (H[0] * x + H[1] * y + H[2]) / s;
                const double sy = (H[3] * x + H[4] * y + H[5]) / s;
                const double v = gains[static_cast<size_t>(p)] * sceneAt(scene, sx, sy);
                int32_t c = zul_plix_convert::roundHalfUpToInt32(v);
                if (c <= kNoise || c >= 255 - kNoise) ++clipped;
                c = c < 0 ? 0 : (c > 255 ? 255 : c);
                clean[static_cast<size_t>(p)][static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(c);
                int32_t noisy = c + static_cast<int32_t>(hash(x, y, p) % (2 * kNoise + 1)) - kNoise;
                noisy = noisy < 0 ? 0 : (noisy > 255 ? 255 : noisy);
                frames[static_cast<size_t>(p)].data[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(noisy);
            }
    }
};

// What the test's top-level step writes into the engine.
struct Exposure {
    int32_t n = 0;
    int32_t mean[kMaxImages] = {};
    int32_t deviation[kMaxImages] = {};
    int32_t order[kMaxImages] = {};
    int32_t rank[kMaxImages] = {};
};
Exposure gExposure;

// Mean and deviation of each position's luma; the order by ascending mean
// (stable), and its inverse.
Exposure measure(const std::vector<Frame420>& frames) {
    Exposure e;
    e.n = static_cast<int32_t>(frames.size());
    for (int32_t p = 0; p < e.n; ++p) {
        const Frame420& f = frames[static_cast<size_t>(p)];
        const int64_t count = static_cast<int64_t>(f.width) * f.height;
        int64_t sum = 0, squares = 0;
        for (int64_t i = 0; i < count; ++i) {
            sum += f.data[static_cast<size_t>(i)];
            squares += static_cast<int64_t>(f.data[static_cast<size_t>(i)]) * f.data[static_cast<size_t>(i)];
        }
        const int64_t m = sum / count;
        e.mean[p] = static_cast<int32_t>(m);
        int64_t var = squares / count - m * m, d = 0;
        while ((d + 1) * (d + 1) <= var) ++d;
        e.deviation[p] = static_cast<int32_t>(d);
        e.order[p] = p;
    }
    std::stable_sort(e.order, e.order + e.n, [&e](int32_t a, int32_t b) { return e.mean[a] < e.mean[b]; });
    for (int32_t j = 0; j < e.n; ++j) e.rank[e.order[j]] = j;
    return e;
}

int32_t pushAlignment(Quendra* e) {
    for (int32_t i = 0; i < kMaxImages; ++i) {
        e->mean[i] = gExposure.mean[i];
        e->deviation[i] = gExposure.deviation[i];
        e->order[i] = gExposure.order[i];
        e->rank[i] = gExposure.rank[i];
    }
    return zul_plix_Quendrama2_VM_alignImages(e);
}

// A handle whose merge runs the alignment step alone.
struct AlignMerger : Merger {
    AlignMerger(int32_t threads, int32_t w, int32_t h) : Merger(threads, w, h) {
        if (result == 0) engine()->pushTop = pushAlignment;
    }
    int32_t run(Burst& b, Frame420& out) {
        gExposure = measure(b.frames);
        std::vector<const kivane_ImageData*> inputs;
        for (Frame420& f : b.frames) inputs.push_back(&f.desc);
        int32_t r = kivane_Quendra_merge(&handle, &out.desc, inputs.data(), b.n);
        while (r == 1) r = kivane_Quendra_process(&handle);
        return r;
    }
    // The same, suspended and resumed before every call of process.
    int32_t runSuspending(Burst& b, Frame420& out, int32_t* suspensions) {
        gExposure = measure(b.frames);
        std::vector<const kivane_ImageData*> inputs;
        for (Frame420& f : b.frames) inputs.push_back(&f.desc);
        int32_t r = kivane_Quendra_merge(&handle, &out.desc, inputs.data(), b.n);
        while (r == 1) {
            if (kivane_Quendra_suspend(&handle) != 0) return -1;
            if (kivane_Quendra_process(&handle) != 8) return -2;
            ++*suspensions;
            if (kivane_Quendra_resume(&handle) != 1) return -3;
            r = kivane_Quendra_process(&handle);
        }
        return r;
    }
    // The same stepped through the engine itself (thread count 0), which
    // reports the step's own code rather than the interface's.
    int32_t runEngine(Burst& b, Frame420& out) {
        gExposure = measure(b.frames);
        std::vector<const kivane_ImageData*> inputs;
        for (Frame420& f : b.frames) inputs.push_back(&f.desc);
        int32_t r = kivane_Quendra_merge(&handle, &out.desc, inputs.data(), b.n);
        while (r == 1) r = zul_plix_Quendra_process(engine());
        return r;
    }
};

// Every luma sample of the warped frame at position p inside the rectangle,
// mapped by the exposure ratio onto the reference's, against the reference's
// noise-free luma: the largest and the mean absolute difference.
struct Difference {
    double largest = 0, mean = 0;
};
Difference compare(const Burst& b, const uint8_t* warped, int32_t p, const int32_t* rect) {
    Difference d;
    const double ratio = b.gains[0] / b.gains[static_cast<size_t>(p)];
    int64_t count = 0;
    double sum = 0;
    for (int32_t y = rect[1]; y < rect[3]; ++y)
        for (int32_t x = rect[0]; x < rect[2]; ++x) {
            const double v = warped[static_cast<size_t>(y) * b.w + x] * ratio;
            const double want = b.clean[0][static_cast<size_t>(y) * b.w + x];
            const double diff = v > want ? v - want : want - v;
            d.largest = std::max(d.largest, diff);
            sum += diff;
            ++count;
        }
    d.mean = count > 0 ? sum / static_cast<double>(count) : 0;
    return d;
}

// Where frame p's corners land in the reference: the reliable rectangle of the
// true motions (frame pixel u shows the scene at H·u, so frame p's corner c
// covers the output point H·c).
void trueRectangle(const Burst& b, int32_t* rect) {
    rect[0] = 0;
    rect[1] = 0;
    rect[2] = b.w;
    rect[3] = b.h;
    for (const Motion& m : b.motions) {
        auto map = [&m](double x, double y, double* ox, double* oy) {
            const double s = m.h[6] * x + m.h[7] * y + m.h[8];
            *ox = (m.h[0] * x + m.h[1] * y + m.h[2]) / s;
            *oy = (m.h[3] * x + m.h[4] * y + m.h[5]) / s;
        };
        double x[4], y[4];
        map(0, 0, &x[0], &y[0]);
        map(b.w - 1, 0, &x[1], &y[1]);
        map(0, b.h - 1, &x[2], &y[2]);
        map(b.w - 1, b.h - 1, &x[3], &y[3]);
        rect[0] = std::max(rect[0], zul_plix_convert::floorToInt32(std::max(x[0], x[2])) + 1);
        rect[1] = std::max(rect[1], zul_plix_convert::floorToInt32(std::max(y[0], y[1])) + 1);
        rect[2] = std::min(rect[2], zul_plix_convert::floorToInt32(std::min(x[1], x[3])) + 1);
        rect[3] = std::min(rect[3], zul_plix_convert::floorToInt32(std::min(y[2], y[3])) + 1);
    }
}

constexpr int32_t kW = 256;
constexpr int32_t kH = 192;

struct BurstCase {
    const char* what;
    std::vector<double> gains;
    std::vector<Motion> motions;
};

// Three frames with the reference in the middle, at either end of the
// exposures (so that two relative motions are chained on one side, where the
// order of the products matters), and five frames.
std::vector<BurstCase> burstCases() {
    return {
        {"three, shift", {1.0, 0.6, 1.6}, {kIdentity, shift(3.25, -2.5), shift(-4.0, 1.75)}},
        {"three, reference darkest",
         {0.7, 1.1, 1.6},
         {kIdentity, rotation(0.012, 128, 96, 2.5, -1.0), rotation(-0.01, 100, 80, -3.0, 2.0)}},
        {"three, reference brightest",
         {1.6, 1.0, 0.6},
         {kIdentity, rotation(0.01, 90, 70, 1.5, 2.5), perspective(0.00004, -0.00003, -2.0, -1.5)}},
        {"five",
         {1.0, 0.75, 0.55, 1.35, 1.8},
         {kIdentity, shift(2.0, 1.0), rotation(0.008, 128, 96, -2.5, 1.5), perspective(-0.00003, 0.00002, 1.0, -2.0),
          rotation(-0.008, 150, 110, 3.0, 2.5)}},
    };
}

// The reliable rectangle lies within a pixel of the true motions' and keeps
// most of the frame; every warped frame matches the reference inside it.
void expectAligned(const Burst& b, AlignMerger& m, const Frame420& out, const char* what) {
    const Quendra* e = m.engine();
    int32_t rect[4] = {};
    ASSERT_EQ(kivane_Quendra_getReliableRect(&m.handle, rect), 0);
    int32_t want[4];
    trueRectangle(b, want);
    for (int32_t k = 0; k < 4; ++k) EXPECT_NEAR(rect[k], want[k], 1) << what << " side " << k;
    // The list is shifted: position p names the buffer that held position
    // p + 1, and the last two positions name the output.
    QuendraContext* c = const_cast<AlignMerger&>(m).context();
    for (int32_t p = 0; p + 1 < b.n; ++p) EXPECT_EQ(e->images[p], &c->inputs[p + 1]) << what;
    EXPECT_EQ(e->images[b.n - 1], &c->output) << what;
    EXPECT_EQ(e->images[b.n], &c->output) << what;
    for (int32_t p = 0; p < b.n; ++p) {
        const uint8_t* warped = p + 1 < b.n ? b.frames[static_cast<size_t>(p + 1)].data.data() : out.data.data();
        const Difference d = compare(b, warped, p, rect);
        const double ratio = b.gains[0] / b.gains[static_cast<size_t>(p)];
        // The noise and the frame's rounding, both scaled by the exposure
        // ratio; the warp's resampling and the tracking error add up to five
        // reference levels more at the steepest slopes of the scene (the mean
        // stays within half the scaled noise).
        EXPECT_LE(d.largest, (kNoise + 1) * ratio + 5.0) << what << " position " << p;
        EXPECT_LE(d.mean, 0.5 * kNoise * ratio + 0.5) << what << " position " << p;
    }
    EXPECT_TRUE(out.guardIntact());
    for (const Frame420& f : b.frames) EXPECT_TRUE(f.guardIntact());
}

// 3 x 3 products in row order, for the chaining's reference.
Motion product(const Motion& a, const Motion& b) {
    Motion m{};
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t k = 0; k < 3; ++k) m.h[r * 3 + c] += a.h[r * 3 + k] * b.h[k * 3 + c];
    return m;
}

// Relative motions that are far from commuting, so that a product taken in
// the wrong order or an inverse left out shows in every entry.
const Motion kRelative[] = {
    {{1.1, 0.2, 5, -0.1, 0.9, -3, 0.001, 0.002, 1}},
    {{0.95, -0.15, -7, 0.12, 1.05, 4, -0.002, 0.001, 1}},
    {{1.02, 0.05, 9, -0.04, 0.97, 2, 0.0005, -0.001, 1}},
    {{0.9, 0.1, -2, 0.08, 1.1, -6, 0.0015, 0.0005, 1}},
};

// The brighter frames' chains map the frame onto the reference and are
// inverted: motion[order[j]] = (rel[r+1] ... rel[j])^-1; the darker ones map
// the reference onto the frame: motion[order[j-1]] = rel[j] ... rel[r].
TEST(AlignStep, ChainedMotionsMultiplyInTheirOwnOrder) {
    struct ChainCase {
        int32_t n;
        int32_t order[5];
    };
    const ChainCase cases[] = {
        {3, {0, 1, 2}},        // reference darkest: two brighter frames
        {3, {2, 1, 0}},        // reference brightest: two darker frames
        {5, {2, 4, 0, 3, 1}},  // reference in the middle: two on each side
    };
    for (const ChainCase& cc : cases) {
        int32_t ref = 0;
        for (int32_t j = 0; j < cc.n; ++j)
            if (cc.order[j] == 0) ref = j;
        HDRUtilMvec relative[kMaxImages], motion[kMaxImages];
        Motion rel[kMaxImages];
        rel[0] = kIdentity;
        ASSERT_EQ(zul_plix_HDRUtilMvec_setIdentity(&relative[0], kHDRUtilMvecPerspective), 0);
        for (int32_t j = 1; j < cc.n; ++j) {
            rel[j] = kRelative[j - 1];
            const double* v = rel[j].h;
            ASSERT_EQ(zul_plix_HDRUtilMvec8Real_set(&relative[j], v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]),
                      0);
        }
        ASSERT_EQ(alignChainMotions(motion, relative, cc.order, ref, cc.n), 0);
        // want[p]: the motion of position p, brighter ones before inversion.
        Motion want[kMaxImages];
        want[0] = kIdentity;
        for (int32_t j = ref + 1; j < cc.n; ++j) want[cc.order[j]] = product(want[cc.order[j - 1]], rel[j]);
        for (int32_t j = ref; j >= 1; --j) want[cc.order[j - 1]] = product(rel[j], want[cc.order[j]]);
        for (int32_t j = 0; j < cc.n; ++j) {
            const int32_t p = cc.order[j];
            ASSERT_EQ(motion[p].kind, kHDRUtilMvecPerspective);
            const double* got = motion[p].model.perspective.h;
            Motion check = want[p];
            if (j > ref) {
                // An inverse: its product with the chain is the identity (up to scale).
                Motion g;
                for (int32_t k = 0; k < 9; ++k) g.h[k] = got[k];
                check = product(g, want[p]);
                for (int32_t k = 0; k < 9; ++k) check.h[k] /= check.h[8];
                for (int32_t k = 0; k < 9; ++k) EXPECT_NEAR(check.h[k], kIdentity.h[k], 1e-9) << j << " " << k;
                continue;
            }
            for (int32_t k = 0; k < 9; ++k) EXPECT_NEAR(got[k] / got[8], check.h[k] / check.h[8], 1e-9) << j << " " << k;
        }
    }
}

TEST(AlignStep, WarpsEveryFrameOfABurstOntoTheReference) {
    for (const BurstCase& bc : burstCases()) {
        Burst b(kW, kH, bc.gains, bc.motions);
        ASSERT_EQ(b.clipped, 0) << bc.what;
        AlignMerger m(0, kW, kH);
        ASSERT_EQ(m.result, 0);
        ASSERT_EQ(kivane_Quendra_setAutoScalingStatus(&m.handle, 0), 0);
        Frame420 out(kW, kH, 0);
        ASSERT_EQ(m.run(b, out), 0) << bc.what;
        EXPECT_EQ(kivane_Quendra_getMergeStatus(&m.handle), 0) << bc.what;
        expectAligned(b, m, out, bc.what);
    }
}

TEST(AlignStep, SameBytesOnEveryThreadCountAndAcrossSuspensions) {
    const BurstCase bc = burstCases()[3];
    std::vector<uint8_t> first;
    // Thread counts 0, 1 and 4, then 0 again suspended before every call.
    for (int32_t threads : {0, 1, 4, -1}) {
        Burst b(kW, kH, bc.gains, bc.motions);
        AlignMerger m(threads < 0 ? 0 : threads, kW, kH);
        ASSERT_EQ(m.result, 0);
        Frame420 out(kW, kH, 0);
        if (threads < 0) {
            int32_t suspensions = 0;
            ASSERT_EQ(m.runSuspending(b, out, &suspensions), 0);
            EXPECT_GE(suspensions, 3);  // after the set-up, the tracking and the motions, and the warps
        } else {
            ASSERT_EQ(m.run(b, out), 0) << threads;
        }
        std::vector<uint8_t> bytes = out.data;
        for (const Frame420& f : b.frames) bytes.insert(bytes.end(), f.data.begin(), f.data.end());
        int32_t rect[4];
        ASSERT_EQ(kivane_Quendra_getReliableRect(&m.handle, rect), 0);
        EXPECT_EQ(rect[0], 0);
        EXPECT_EQ(rect[1], 0);
        EXPECT_EQ(rect[2], kW);  // auto scaling is on by default
        EXPECT_EQ(rect[3], kH);
        if (first.empty()) {
            first = bytes;
            // The same bytes on every target.
            uint32_t fnv = 2166136261u;
            for (uint8_t v : bytes) fnv = (fnv ^ v) * 16777619u;
            EXPECT_EQ(fnv, 0x6b916cdau) << std::hex << fnv;
        } else {
            EXPECT_TRUE(bytes == first) << threads << " threads";
        }
    }
}

TEST(AlignStep, MotionBeyondTheRateThresholdFailsAndWarpsNothing) {
    const BurstCase bc = burstCases()[0];
    for (int32_t failSoft : {1, 0}) {
        Burst b(kW, kH, bc.gains, bc.motions);
        std::vector<std::vector<uint8_t>> before;
        for (const Frame420& f : b.frames) before.push_back(f.data);
        AlignMerger m(0, kW, kH);
        ASSERT_EQ(m.result, 0);
        ASSERT_EQ(kivane_Quendra_setReliableRectRateThreshold(&m.handle, 100), 0);  // no movement allowed
        ASSERT_EQ(kivane_Quendra_setFailSoftMergingStatus(&m.handle, failSoft), 0);
        Frame420 out(kW, kH, 7);
        const std::vector<uint8_t> outBefore = out.data;
        const uint32_t inUse = m.context()->env.heap.bytesInUse;
        EXPECT_EQ(m.run(b, out), failSoft != 0 ? 0 : kFailure);
        EXPECT_EQ(kivane_Quendra_getMergeStatus(&m.handle), 1);
        EXPECT_EQ(m.engine()->mergeStatus, 1u);
        for (int32_t p = 0; p < b.n; ++p) EXPECT_TRUE(b.frames[static_cast<size_t>(p)].data == before[static_cast<size_t>(p)]);
        EXPECT_TRUE(out.data == outBefore);
        EXPECT_EQ(m.engine()->top, nullptr);
        EXPECT_EQ(m.context()->env.heap.bytesInUse, inUse);
        int32_t rect[4];
        ASSERT_EQ(kivane_Quendra_getReliableRect(&m.handle, rect), 0);
        EXPECT_EQ(rect[2], kW);
        EXPECT_EQ(rect[3], kH);
    }
}

// The limit is (100 - R) x min(W, H) x 0.005 pixels: 4.8 at R = 95 and 3.84
// at R = 96 for 256 x 192 (5.12 by the longer side). The brighter frame moved
// by 4.34 pixels.
TEST(AlignStep, TheRateThresholdLimitsTheLargestCornerMovement) {
    const struct {
        int32_t rate;
        int32_t status;
    } cases[] = {{95, 0}, {96, 1}};
    for (const auto& c : cases) {
        Burst b(kW, kH, {1.0, 1.6}, {kIdentity, shift(3.9, -1.9)});
        AlignMerger m(0, kW, kH);
        ASSERT_EQ(m.result, 0);
        ASSERT_EQ(kivane_Quendra_setReliableRectRateThreshold(&m.handle, c.rate), 0);
        Frame420 out(kW, kH, 0);
        ASSERT_EQ(m.run(b, out), 0) << c.rate;  // fail-soft merging is on by default
        EXPECT_EQ(kivane_Quendra_getMergeStatus(&m.handle), c.status) << c.rate;
    }
}

TEST(AlignStep, AFlatBurstFailsInTheTracker) {
    std::vector<Frame420> frames;
    Burst b(kW, kH, {1.0, 0.5}, {kIdentity, kIdentity});
    for (Frame420& f : b.frames) std::fill(f.data.begin(), f.data.begin() + static_cast<ptrdiff_t>(f.bytes), 90);
    AlignMerger m(0, kW, kH);
    ASSERT_EQ(m.result, 0);
    Frame420 out(kW, kH, 7);
    EXPECT_EQ(m.run(b, out), 0);  // fail-soft merging is on by default
    EXPECT_EQ(kivane_Quendra_getMergeStatus(&m.handle), 1);
    EXPECT_EQ(out.data[0], 7);
}

// Alignment off: every frame motion is the zoom (or the identity), warped
// frames still move one position up.
struct ZoomCase {
    double zoom;
    int32_t autoScaling;
    int32_t rect[4];
};

TEST(AlignStep, ZoomAndAutoScalingWithAlignmentOff) {
    const ZoomCase cases[] = {
        {1.0, 0, {0, 0, kW, kH}},
        {2.0, 0, {0, 0, kW, kH}},      // magnified: every frame covers the output
        {0.5, 0, {64, 48, 192, 144}},  // reduced to the middle half of each axis
        {0.5, 1, {0, 0, kW, kH}},      // auto scaling brings it back to the whole frame
    };
    for (const ZoomCase& zc : cases) {
        Burst b(kW, kH, {1.0, 0.5}, {kIdentity, kIdentity});
        const std::vector<uint8_t> ref = b.frames[0].data;
        AlignMerger m(0, kW, kH);
        ASSERT_EQ(m.result, 0);
        ASSERT_EQ(kivane_Quendra_setImageAlignmentStatus(&m.handle, 0), 0);
        ASSERT_EQ(kivane_Quendra_setAutoScalingStatus(&m.handle, zc.autoScaling), 0);
        ASSERT_EQ(kivane_Quendra_setZoom(&m.handle, zc.zoom), 0);
        Frame420 out(kW, kH, 0);
        ASSERT_EQ(m.run(b, out), 0);
        EXPECT_EQ(m.engine()->params.zoom, zul_plix_convert::roundHalfEvenToInt32(32768.0 / zc.zoom));
        int32_t rect[4];
        ASSERT_EQ(kivane_Quendra_getReliableRect(&m.handle, rect), 0);
        for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(rect[k], zc.rect[k]) << zc.zoom << " " << k;
        // Position 0 (the reference) now lives in the buffer of input 1.
        const uint8_t* warped = b.frames[1].data.data();
        if (zc.zoom == 1.0 || zc.autoScaling != 0) {
            EXPECT_EQ(std::memcmp(warped, ref.data(), static_cast<size_t>(kW) * kH * 3 / 2), 0) << zc.zoom;
            continue;
        }
        // Output pixel (x, y) shows the reference at c + (x - c) / zoom.
        const double k = 1.0 / zc.zoom;
        int32_t worst = 0;
        for (int32_t y = 8; y < kH - 8; ++y)
            for (int32_t x = 8; x < kW - 8; ++x) {
                const double sx = kW / 2 + (x - kW / 2) * k, sy = kH / 2 + (y - kH / 2) * k;
                if (sx < 1 || sy < 1 || sx > kW - 2 || sy > kH - 2) continue;
                const int32_t want = zul_plix_convert::roundHalfUpToInt32(sceneAt(b.scene, sx, sy));
                const int32_t got = warped[static_cast<size_t>(y) * kW + x];
                worst = std::max(worst, got > want ? got - want : want - got);
            }
        EXPECT_LE(worst, kNoise + 3) << zc.zoom;
    }
}

// Auto scaling over the whole frame of odd sides scales by 1 about the
// frame's centre: the frames are moved up unchanged.
TEST(AlignStep, AutoScalingOfAnOddFrameKeepsItsPixels) {
    const int32_t w = 255, h = 191;
    const size_t lumaBytes = static_cast<size_t>(imageSize64(w, h, 28, ImageQuantity::kYBytes));
    const size_t total = static_cast<size_t>(imageSize64(w, h, 28, ImageQuantity::kTotalBytes));
    std::vector<std::vector<uint8_t>> planes(3);
    kivane_ImageData desc[3] = {};
    for (int32_t p = 0; p < 3; ++p) {
        planes[static_cast<size_t>(p)].resize(total);
        for (size_t i = 0; i < total; ++i)
            planes[static_cast<size_t>(p)][i] = static_cast<uint8_t>(hash(static_cast<uint32_t>(i), 0, p) >> 24);
        desc[p] = {w, h, planes[static_cast<size_t>(p)].data(), planes[static_cast<size_t>(p)].data() + lumaBytes,
                   nullptr};
    }
    // The bytes of the two planes, within the buffer's total.
    const size_t used = lumaBytes + static_cast<size_t>(imageSize64(w, h, 28, ImageQuantity::kUVBytes));
    const std::vector<uint8_t> reference(planes[0].begin(), planes[0].begin() + static_cast<ptrdiff_t>(used));
    const std::vector<uint8_t> second(planes[1].begin(), planes[1].begin() + static_cast<ptrdiff_t>(used));
    AlignMerger m(0, w, h);
    ASSERT_EQ(m.result, 0);
    ASSERT_EQ(kivane_Quendra_setImageAlignmentStatus(&m.handle, 0), 0);
    ASSERT_EQ(kivane_Quendra_setAutoScalingStatus(&m.handle, 1), 0);
    gExposure = Exposure{};
    gExposure.n = 2;
    gExposure.order[0] = 1;  // position 1 darker
    gExposure.rank[1] = 0;
    gExposure.rank[0] = 1;
    const kivane_ImageData* inputs[2] = {&desc[0], &desc[1]};
    int32_t r = kivane_Quendra_merge(&m.handle, &desc[2], inputs, 2);
    while (r == 1) r = kivane_Quendra_process(&m.handle);
    ASSERT_EQ(r, 0);
    int32_t rect[4];
    ASSERT_EQ(kivane_Quendra_getReliableRect(&m.handle, rect), 0);
    EXPECT_EQ(rect[2], w);
    EXPECT_EQ(rect[3], h);
    // Position 0 now in input 1's buffer, position 1 in the output.
    EXPECT_EQ(std::memcmp(planes[1].data(), reference.data(), used), 0);
    EXPECT_EQ(std::memcmp(planes[2].data(), second.data(), used), 0);
}

TEST(AlignStep, InPlaceWarpsEveryFrameOntoItself) {
    const BurstCase bc = burstCases()[0];
    Burst b(kW, kH, bc.gains, bc.motions);
    AlignMerger m(0, kW, kH);
    ASSERT_EQ(m.result, 0);
    ASSERT_EQ(kivane_Quendra_setAutoScalingStatus(&m.handle, 0), 0);
    gExposure = measure(b.frames);
    std::vector<const kivane_ImageData*> inputs;
    for (Frame420& f : b.frames) inputs.push_back(&f.desc);
    int32_t r = kivane_Quendra_merge(&m.handle, &b.frames[0].desc, inputs.data(), b.n);
    while (r == 1) r = kivane_Quendra_process(&m.handle);
    ASSERT_EQ(r, 0);
    QuendraContext* c = m.context();
    for (int32_t p = 0; p < b.n; ++p) EXPECT_EQ(m.engine()->images[p], &c->inputs[p]);  // not shifted
    int32_t rect[4];
    ASSERT_EQ(kivane_Quendra_getReliableRect(&m.handle, rect), 0);
    for (int32_t p = 0; p < b.n; ++p) {
        const Difference d = compare(b, b.frames[static_cast<size_t>(p)].data.data(), p, rect);
        EXPECT_LE(d.largest, (kNoise + 1) * b.gains[0] / b.gains[static_cast<size_t>(p)] + 3.0) << p;
    }
}

TEST(AlignStep, ReliableRectangleBeforeAndAfterAOneFrameMerge) {
    Merger m(0, 160, 120);
    ASSERT_EQ(m.result, 0);
    int32_t rect[4] = {9, 9, 9, 9};
    ASSERT_EQ(kivane_Quendra_getReliableRect(&m.handle, rect), 0);
    for (int32_t v : rect) EXPECT_EQ(v, 0);
    EXPECT_EQ(kivane_Quendra_getReliableRect(&m.handle, nullptr), static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(kivane_Quendra_getReliableRect(nullptr, rect), static_cast<int32_t>(0x80000001u));
    Frame420 out(160, 120, 0), in(160, 120, 9);
    const kivane_ImageData* inputs[1] = {&in.desc};
    int32_t r = kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1);
    while (r == 1) r = kivane_Quendra_process(&m.handle);
    ASSERT_EQ(r, 0);
    ASSERT_EQ(kivane_Quendra_getReliableRect(&m.handle, rect), 0);
    EXPECT_EQ(rect[0], 0);
    EXPECT_EQ(rect[1], 0);
    EXPECT_EQ(rect[2], 160);
    EXPECT_EQ(rect[3], 120);
}

// Driven by the caller (the engine's own codes) and by four engine threads
// (the interface's codes, after every thread has been joined).
class AlignFailure : public ::testing::TestWithParam<int32_t> {};

TEST_P(AlignFailure, AFailingAllocationAnywhereGivesItsCodeAndACleanNextMerge) {
    const int32_t threads = GetParam();
    const BurstCase bc = burstCases()[0];
    AlignMerger m(threads, kW, kH);
    ASSERT_EQ(m.result, 0);
    Heap2& heap = m.context()->env.heap;
    const uint32_t before = heap.bytesInUse;
    // The reference run, and the number of allocations it makes.
    Burst ref(kW, kH, bc.gains, bc.motions);
    Frame420 refOut(kW, kH, 0);
    ASSERT_EQ(m.run(ref, refOut), 0);
    bool reachedEnd = false;
    for (uint32_t k = 1; !reachedEnd && k < 2000; ++k) {
        Burst b(kW, kH, bc.gains, bc.motions);
        Frame420 out(kW, kH, 0);
        heap.failCountdown = k;
        const int32_t r = threads == 0 ? m.runEngine(b, out) : m.run(b, out);
        if (heap.failCountdown != 0) {
            reachedEnd = true;
            heap.failCountdown = 0;
            EXPECT_EQ(r, 0);
        } else {
            EXPECT_EQ(static_cast<uint32_t>(r) & static_cast<uint32_t>(kMemory), static_cast<uint32_t>(kMemory))
                << "k=" << k;
        }
        EXPECT_EQ(m.engine()->top, nullptr) << "k=" << k;
        EXPECT_EQ(heap.bytesInUse, before) << "k=" << k;
        EXPECT_EQ(zul_plix_Heap2_checks(&heap), 1);
    }
    EXPECT_TRUE(reachedEnd);
    // A clean merge afterwards gives the reference run's bytes.
    Burst again(kW, kH, bc.gains, bc.motions);
    Frame420 out(kW, kH, 0);
    ASSERT_EQ(m.run(again, out), 0);
    EXPECT_TRUE(out.data == refOut.data);
    EXPECT_EQ(heap.bytesInUse, before);
}

INSTANTIATE_TEST_SUITE_P(AlignStep, AlignFailure, ::testing::Values(0, 4));

}  // namespace
