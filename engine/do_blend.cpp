// The final blend with level correction.
#include "engine/do_blend.h"

#include "core/heap2.h"
#include "core/result.h"
#include "hdrutil/blend_cc.h"
#include "hdrutil/blend_stats.h"

using namespace zul_plix;
using namespace zul_plix_result;

namespace {

// Chooses the input ranges of the last masked blend and then runs that blend. The entry point
// takes one block of counters from the engine's heap, has it filled from the two frames and the
// mask, reads a low and a high percentile per channel, and turns them into ranges before the block
// is freed. With correction off, or a destination outside formats 15 to 35, the same blend call
// gets the full 0 to 255 ranges instead. The engine object is only read here.
constexpr int32_t kBins = 256;
// Statistics block: the sample count, then the luma, U and V histograms.
constexpr int32_t kStatLuma = 1;
constexpr int32_t kStatU = kStatLuma + kBins;
constexpr int32_t kStatV = kStatU + kBins;
constexpr int32_t kStatSamples = 100000;

// The lowest percentile, in per mille, and the full strength, in tenths.
constexpr int32_t kMinPermil = 10;
constexpr int32_t kFullStrength = 10;

// Lowest accepted upper and highest accepted lower bounds of the ranges.
constexpr int32_t kMaxLumaLow = 124;
constexpr int32_t kMinLumaHigh = 132;
constexpr int32_t kMaxChromaLow = 112;
constexpr int32_t kMinChromaHigh = 144;

int32_t maxOf(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t minOf(int32_t a, int32_t b) { return a < b ? a : b; }

// 127 less the part of the upper chroma margin kept at strength k, or 0 when
// that part exceeds 127.
int32_t upperChromaReach(int32_t high, int32_t k) {
    const int32_t x = ((255 - high) * k + 5) / 10;
    return x <= 127 ? 127 - x : 0;
}

bool isYuvFormat(int32_t format) { return format >= 15 && format <= 35; }

}  // namespace

namespace zul_plix {

// Each level does two jobs: above 10 it moves the percentile inwards, below 10 it weakens the
// correction. Level 8 means percentiles 10 and 990 at 8 tenths strength, so a low luma of 20 gives
// ylo (8 * 20 + 5) / 10 = 16. Level 0 gives the full range.
BlendRanges blendRangesFromHistograms(const int32_t* histY, const int32_t* histU, const int32_t* histV,
                                      int32_t lumaLevel, int32_t chromaLevel) {
    const int32_t qy = maxOf(lumaLevel, kMinPermil), ky = minOf(lumaLevel, kFullStrength);
    const int32_t qc = maxOf(chromaLevel, kMinPermil), kc = minOf(chromaLevel, kFullStrength);

    const int32_t yL = zul_plix_Quendra_histPercentile(histY, qy);
    const int32_t yH = zul_plix_Quendra_histPercentile(histY, 1000 - qy);
    BlendRanges r{};
    r.ylo = (ky * yL + 5) / 10;
    r.yhi = 255 - ((255 - yH) * ky + 5) / 10;

    const int32_t uL = zul_plix_Quendra_histPercentile(histU, qc);
    const int32_t uH = zul_plix_Quendra_histPercentile(histU, 1000 - qc);
    const int32_t vL = zul_plix_Quendra_histPercentile(histV, qc);
    const int32_t vH = zul_plix_Quendra_histPercentile(histV, 1000 - qc);
    const int32_t a = 128 - (kc * uL + 5) / 10;
    const int32_t b = 128 - (kc * vL + 5) / 10;
    const int32_t c = upperChromaReach(uH, kc);
    const int32_t e = upperChromaReach(vH, kc);
    // One reach around 128 serves both ends of U and V, so the chroma range stays centred and
    // colours are not shifted. At full strength, U 100 to 170 and V 110 to 150 give reaches 28,
    // 18, 42 and 22; the largest, 42, yields 86 to 170.
    const int32_t m = maxOf(maxOf(maxOf(a, b), maxOf(0, c)), e);
    r.clo = maxOf(128 - m, 0);
    r.chi = m > 127 ? 255 : maxOf(m + 128, kMinChromaHigh);

    // These limits keep a nearly flat histogram from being stretched without bound: luma spans at
    // least 8 levels, chroma at least 32.
    r.clo = minOf(r.clo, kMaxChromaLow);
    r.ylo = minOf(r.ylo, kMaxLumaLow);
    r.yhi = maxOf(r.yhi, kMinLumaHigh);
    return r;
}

}  // namespace zul_plix

extern "C" {

// Walks the bins until the running count passes the wanted rank. One sample each in bins 10 and 20
// at p 500 gives rank 0 and fraction 500, hence (10 * 500 + 20 * 500 + 500) / 1000 = 15.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_histPercentile(const int32_t* h, int32_t p) {
    if (h == nullptr) return 0;
    int64_t n = 0;
    for (int32_t i = 0; i < kBins; ++i) n += h[i];
    // The target rank times 1000, split into its whole rank and fraction.
    const int64_t t = (n - 1) * p;
    const int64_t rank = t / 1000, f = t % 1000;
    int64_t cumulative = 0;
    int32_t prev = 0, last = 0;
    for (int32_t i = 0; i < kBins; ++i) {
        if (h[i] == 0) continue;
        cumulative += h[i];
        if (rank < cumulative - 1) {
            // A rank strictly inside a bin has its next sample in that bin too, so no
            // interpolation is needed. Otherwise the rank is the last sample of the previous
            // non-empty bin, and the fraction leads from there to this one.
            if (rank > (cumulative - 1) - h[i]) return i;
            return static_cast<int32_t>((prev * (1000 - f) + i * f + 500) / 1000);
        }
        prev = i;
        last = i;
    }
    // Reached when the rank is the very last sample, as at p 1000, or when no bin has a count.
    return last;
}

ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_doBlend(Quendra* e, Image* dst, Image* first, Image* second, Image* mask,
                                                int32_t correct) {
    if (e == nullptr || dst == nullptr) return kInvalidArgument;
    ParallelExecutor* executor = e->executor;
    if (correct == 0 || !isYuvFormat(dst->format))
        return zul_plix_HDRUtil_blend_cc(executor, dst, first, second, mask, 0, 255, 0, 255);

    // The test compares image objects, not their pixels.
    const int32_t* levels = first != second ? e->params.fmLevels : e->params.singleLevels;
    Heap2* heap = &e->env->heap;
    auto* stat = static_cast<uint32_t*>(zul_plix_Heap2_malloc(heap, sizeof(uint32_t) * hdrutil::kBlendStatWords));
    if (stat == nullptr) return kOutOfMemory;
    int32_t r = hdrutil::getStatBeforeBlendOn(executor, stat, first, second, mask, kStatSamples);
    if (r != 0) {
        zul_plix_Heap2_free(heap, stat);
        return r;
    }
    // The counts are read as the signed 32-bit values they are.
    const auto* counts = reinterpret_cast<const int32_t*>(stat);
    const BlendRanges ranges =
        blendRangesFromHistograms(counts + kStatLuma, counts + kStatU, counts + kStatV, levels[0], levels[1]);
    zul_plix_Heap2_free(heap, stat);
    return zul_plix_HDRUtil_blend_cc(executor, dst, first, second, mask, static_cast<uint8_t>(ranges.ylo),
                                     static_cast<uint8_t>(ranges.yhi), static_cast<uint8_t>(ranges.clo),
                                     static_cast<uint8_t>(ranges.chi));
}

}  // extern "C"
