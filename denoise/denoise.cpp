/*
 * Prepares what the noise filter's passes share: weight and reciprocal tables, chroma offset
 * patterns, the filter record and its arena size. The reciprocal table has to be filled first,
 * since the byte tables of both contexts are split from it. The weight table can be reduced to
 * three step positions, which describe it fully only when the reduction reports success.
 * Compile-time checks hold the context records to the layout a C caller declares.
 */
#include "denoise/denoise.h"

#include "concurrent/parallel_executor.h"

#include <cstddef>
#include <cstring>

#include "core/result.h"
#include "denoise/block_filter.h"
#include "denoise/vector16.h"

namespace zul_plix {
namespace {

// The pass contexts as a C caller declares them: the fields in order, pointers
// as plain pointers. The library's records must lay out the same.
struct DeNoiseLumaContextCView {
    void* image;
    int32_t rect[4];
    int32_t threshold;
    int32_t shift;
    const int32_t* weights;
    const int32_t* reciprocals;
    void* scratchImage;
    uint8_t reciprocalHigh[32];
    uint8_t reciprocalLow[32];
};
// The pattern members stand for pointers to pairs of int32_t. Only size and position matter here,
// as the view serves the layout checks alone.
struct DeNoiseChromaContextCView {
    void* image;
    int32_t rect[4];
    int32_t threshold;
    const void* pattern;
    const void* leftPattern;
    const void* topPattern;
    const void* rightPattern;
    const void* bottomPattern;
    const int32_t* reciprocals;
    void* scratchImage;
    uint8_t reciprocalHigh[8];
    uint8_t reciprocalLow[8];
};

}  // namespace

// The names are turned into text, so a failed build says which field moved.
#define ZUL_PLIX_SAME_FIELD(Record, View, field) \
    static_assert(offsetof(Record, field) == offsetof(View, field), #Record "::" #field " where a C caller puts it")
ZUL_PLIX_SAME_FIELD(DeNoiseLumaContext, DeNoiseLumaContextCView, image);
ZUL_PLIX_SAME_FIELD(DeNoiseLumaContext, DeNoiseLumaContextCView, rect);
ZUL_PLIX_SAME_FIELD(DeNoiseLumaContext, DeNoiseLumaContextCView, threshold);
ZUL_PLIX_SAME_FIELD(DeNoiseLumaContext, DeNoiseLumaContextCView, shift);
ZUL_PLIX_SAME_FIELD(DeNoiseLumaContext, DeNoiseLumaContextCView, weights);
ZUL_PLIX_SAME_FIELD(DeNoiseLumaContext, DeNoiseLumaContextCView, reciprocals);
ZUL_PLIX_SAME_FIELD(DeNoiseLumaContext, DeNoiseLumaContextCView, scratchImage);
ZUL_PLIX_SAME_FIELD(DeNoiseLumaContext, DeNoiseLumaContextCView, reciprocalHigh);
ZUL_PLIX_SAME_FIELD(DeNoiseLumaContext, DeNoiseLumaContextCView, reciprocalLow);
// Matching offsets would not reveal a field appended after the last one; the size does.
static_assert(sizeof(DeNoiseLumaContext) == sizeof(DeNoiseLumaContextCView), "DeNoiseLumaContext has no other field");
ZUL_PLIX_SAME_FIELD(DeNoiseChromaContext, DeNoiseChromaContextCView, image);
ZUL_PLIX_SAME_FIELD(DeNoiseChromaContext, DeNoiseChromaContextCView, rect);
ZUL_PLIX_SAME_FIELD(DeNoiseChromaContext, DeNoiseChromaContextCView, threshold);
ZUL_PLIX_SAME_FIELD(DeNoiseChromaContext, DeNoiseChromaContextCView, pattern);
ZUL_PLIX_SAME_FIELD(DeNoiseChromaContext, DeNoiseChromaContextCView, leftPattern);
ZUL_PLIX_SAME_FIELD(DeNoiseChromaContext, DeNoiseChromaContextCView, topPattern);
ZUL_PLIX_SAME_FIELD(DeNoiseChromaContext, DeNoiseChromaContextCView, rightPattern);
ZUL_PLIX_SAME_FIELD(DeNoiseChromaContext, DeNoiseChromaContextCView, bottomPattern);
ZUL_PLIX_SAME_FIELD(DeNoiseChromaContext, DeNoiseChromaContextCView, reciprocals);
ZUL_PLIX_SAME_FIELD(DeNoiseChromaContext, DeNoiseChromaContextCView, scratchImage);
ZUL_PLIX_SAME_FIELD(DeNoiseChromaContext, DeNoiseChromaContextCView, reciprocalHigh);
ZUL_PLIX_SAME_FIELD(DeNoiseChromaContext, DeNoiseChromaContextCView, reciprocalLow);
static_assert(sizeof(DeNoiseChromaContext) == sizeof(DeNoiseChromaContextCView),
              "DeNoiseChromaContext has no other field");
#undef ZUL_PLIX_SAME_FIELD

// Distant samples of the interior chroma passes and of the border strips,
// as (dx, dy) in luma pixels; every offset is even.
const int32_t ChromaPattern1[8][2] = {{0, 0},   {-20, -16}, {20, 20}, {-20, 8},
                                      {4, -16}, {12, 4},    {20, -16}, {0, 20}};
// ChromaPattern1 with each negative dx made positive, so no sample lies left of the pixel. Folding
// (-20, -16) over makes (20, -16) appear twice. The right pattern does the reverse and repeats
// (-20, -16).
const int32_t ChromaPatternLeft[8][2] = {{0, 0},   {20, -16}, {20, 20}, {20, 8},
                                         {4, -16}, {12, 4},   {20, -16}, {0, 20}};
// Here negative dy values are made positive, so no sample lies above; the bottom pattern makes
// positive ones negative. Neither folding creates a duplicate.
const int32_t ChromaPatternTop[8][2] = {{0, 0},  {-20, 16}, {20, 20}, {-20, 8},
                                        {4, 16}, {12, 4},   {20, 16}, {0, 20}};
const int32_t ChromaPatternRight[8][2] = {{0, 0},    {-20, -16}, {-20, 20},  {-20, 8},
                                          {-4, -16}, {-12, 4},   {-20, -16}, {0, 20}};
const int32_t ChromaPatternBottom[8][2] = {{0, 0},   {-20, -16}, {20, -20},  {-20, -8},
                                           {4, -16}, {12, -4},   {20, -16}, {0, -20}};
// The offsets of ChromaPattern1 mirrored through the centre; ChromaPattern4 mirrors ChromaPattern3
// likewise. No offset exceeds 20 either way, which kMarginChroma relies on.
const int32_t ChromaPattern2[8][2] = {{0, 0},   {-20, -20}, {20, 16}, {20, -8},
                                      {-4, 16}, {-12, -4},  {-20, 16}, {0, -20}};
const int32_t ChromaPattern3[8][2] = {{0, 0},  {20, 4},   {12, 20},   {12, 12},
                                      {-8, -8}, {-12, 8}, {-16, -20}, {-16, 20}};
const int32_t ChromaPattern4[8][2] = {{0, 0},  {-20, -4}, {-12, -20}, {-12, -12},
                                      {8, 8},  {12, -8},  {16, 20},   {16, -20}};

namespace denoise {

// With threshold 12 and shift 2, d = 0 gives 3, d = 4 gives 2, d = 5 to 8 give 1, and d = 9
// onwards gives 0.
void fillWeights(int32_t* weights, int32_t threshold, int32_t shift) {
    for (int32_t d = 0; d < 256; ++d) {
        // Both operands stay far from the int32 limits for any threshold a
        // caller can store (the difference is formed in 64 bits).
        int64_t diff = static_cast<int64_t>(threshold) - d;
        // The shift keeps the sign, so a d above the threshold stays negative and is clamped to 0.
        int64_t w = diff >> shift;
        weights[d] = static_cast<int32_t>(w < 0 ? 0 : (w > 3 ? 3 : w));
    }
}

// Division truncates: n = 5 gives 6553. Entry 0 takes the value of entry 1, which avoids dividing
// by zero.
void fillReciprocals(int32_t* reciprocals) {
    for (int32_t n = 0; n < 256; ++n) reciprocals[n] = kReciprocalQ15 / (n < 1 ? 1 : n);
}

// Splits at bit 7: for n = 3, 10922 becomes 85 and 42, and 85 * 128 + 42 restores it.
void fillLumaReciprocalBytes(DeNoiseLumaContext* ctx, const int32_t* reciprocals) {
    for (int32_t n = 0; n < 32; ++n) {
        // For n of 0 and 1 the high part (256) does not fit a byte; a weight
        // sum is never below 3.
        ctx->reciprocalHigh[n] = static_cast<uint8_t>(reciprocals[n] >> 7);
        ctx->reciprocalLow[n] = static_cast<uint8_t>(reciprocals[n] & 127);
    }
}

// Counts start at 5, the centre and its four neighbours, and end at 12 with all seven distant
// samples. For 5, 6553 is stored as 25 and 153.
void fillChromaReciprocalBytes(DeNoiseChromaContext* ctx, const int32_t* reciprocals) {
    for (int32_t i = 0; i < 8; ++i) {
        ctx->reciprocalHigh[i] = static_cast<uint8_t>(reciprocals[5 + i] >> 8);
        ctx->reciprocalLow[i] = static_cast<uint8_t>(reciprocals[5 + i] & 255);
    }
}

namespace {

// The steps of a table whose entries from n - 1 on are all the same.
bool stepsOver(const int32_t* weights, int32_t n, int32_t step[3]) {
    // Without branches, as the passes ask for it at every row they walk.
    int32_t bad = static_cast<int32_t>(weights[0] < 0) | static_cast<int32_t>(weights[0] > 3);
    int32_t count[3] = {0, 0, 0};
    for (int32_t d = 0; d < n; ++d) {
        const int32_t w = weights[d];
        // Checking the first entry's range and then that nothing rises or goes negative also keeps
        // every later entry read at 3 or below.
        if (d > 0) bad |= static_cast<int32_t>(w < 0) | static_cast<int32_t>(w > weights[d - 1]);
        // w[d] >= k for d below step[k - 1] exactly (the table never rises).
        for (int32_t k = 0; k < 3; ++k) count[k] += static_cast<int32_t>(w > k);
    }
    // Entries n to 255 are not read but credited with the last weight read; for n = 256 this adds
    // nothing. Threshold 12 and shift 2 give steps 9, 5 and 1. The steps are written even when the
    // result is false.
    for (int32_t k = 0; k < 3; ++k) step[k] = count[k] + (weights[n - 1] > k ? 256 - n : 0);
    return bad == 0;
}

}  // namespace

bool weightSteps(const int32_t* weights, int32_t step[3]) { return stepsOver(weights, 256, step); }

// Reads 16 entries and cannot detect a change after them, so the caller must know the tail is
// flat. A non-rising, non-negative table that has reached 0 by entry 15 qualifies.
bool weightStepsFlatTail(const int32_t* weights, int32_t step[3]) { return stepsOver(weights, 16, step); }

// The null test comes first, so without an executor the answer is false and no call is made.
bool runsTaskOf(ParallelExecutor* pe) { return pe != nullptr && zul_plix_ParallelExecutor_isInTask(pe) != 0; }

// The slot returned on entry must go back to the same executor on exit. Copying is disabled
// because a second object would give the slot back twice.
RunningTaskScope::RunningTaskScope(ParallelExecutor* executor)
    : executor_(executor), slot_(zul_plix_ParallelExecutor_enterTask(executor)) {}

RunningTaskScope::~RunningTaskScope() { zul_plix_ParallelExecutor_exitTask(executor_, slot_); }

}  // namespace denoise
}  // namespace zul_plix

extern "C" {

// Smaller frames still reserve 1440 * 1080 bytes for the first term; 3840 by 2160 needs 1920 *
// 1080. The product is formed in 64 bits so that it cannot overflow before the limit is applied.
int32_t zul_plix_DeNoise_getBufferSize(int32_t width, int32_t height) {
    int64_t w = width <= 2880 ? 1440 : (width >> 1);
    int64_t h = height <= 2160 ? 1080 : (height >> 1);
    int64_t bytes = w * h + 7936 + zul_plix_NRBlockFilter_getBufferSize();
    // Frames far beyond the engine's limits: the count saturates (no arena
    // of that size can be given).
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

// Overwrites the whole record, so constructing again drops any scratch image or executor set
// earlier. The heap pointer is stored unchecked, and a null one still returns 0.
int32_t zul_plix_construct_DeNoise(zul_plix::DeNoise* dn, zul_plix::Heap2* heap) {
    if (dn == nullptr) return zul_plix_result::kInvalidArgument;
    std::memset(dn, 0, sizeof(*dn));
    dn->heap = heap;
    dn->removeSpike = 0;
    dn->lumaLevel = 1;
    dn->chromaPasses = 1;
    dn->lumaThreshold = 0;
    dn->lumaShift = 0;
    dn->chromaThreshold = 0;
    dn->detailThreshold = 0;
    dn->detailGain = 0;
    dn->checkPercentA = 100;
    dn->checkPercentB = 100;
    dn->levelsGammaPercent = 100;
    dn->lumaGain = 32768;
    dn->chromaGain = 32768;
    dn->lowPercentile = 0;
    dn->highPercentile = 100;
    dn->scratchImage = nullptr;
    dn->executor = nullptr;
    return 0;
}

// The record owns neither arena, scratch image nor executor, so these stay with the caller. The
// argument is not read and may be null.
int32_t zul_plix_destruct_DeNoise(zul_plix::DeNoise* dn) {
    (void)dn;
    return 0;
}

}  // extern "C"
