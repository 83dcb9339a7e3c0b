// The noise filter object, the two tables its passes share, the argument
// blocks handed to the passes, the chroma offset patterns and the slice task.
//
// The filter is edge preserving: every output sample is a weighted mean of a
// few samples around it, and a sample's weight falls to zero as its value
// moves away from a reference value. It runs up to three kinds of pass over a
// frame, in place: spike removal on luma, a luma smoothing pass, and one or
// more chroma smoothing passes. Each kind has an interior pass over the inner
// rectangle (split into two row halves) and a border pass for the frame
// outside it.
//
// Residual samples (planar and semi-planar layouts): the three-row luma pass
// and the chroma passes carry 8 fractional bits per sample. A sample's value
// is V = 256 * (frame byte) + (signed byte at the same place of the scratch
// image); the passes write the rounded byte into the frame and the signed
// remainder into the scratch image.
#ifndef ZUL_PLIX_DENOISE_DENOISE_H
#define ZUL_PLIX_DENOISE_DENOISE_H

#include <cstddef>
#include <cstdint>

#include "core/heap2.h"
#include "core/prefix.h"

namespace zul_plix {

struct Image;
struct ParallelExecutor;

struct DeNoise {
    Heap2* heap;              // arena of the per-call tables and seam snapshot
    int32_t removeSpike;      // nonzero: spike removal on luma before smoothing
    int32_t lumaLevel;        // 0 none; 1, 2 three-row pass; 3, 4 wide pass
    int32_t chromaPasses;     // 0 none; 1 to 3: 1 + chromaPasses interior passes
    int32_t lumaThreshold;    // nonzero: replaces the level's threshold (and lumaShift the shift)
    int32_t lumaShift;        // 0 to 7, used with a nonzero lumaThreshold
    int32_t chromaThreshold;  // nonzero: replaces the chroma threshold 12
    // Parameters of the image enhancement entry; not read by the noise filter.
    int32_t detailThreshold;
    int32_t detailGain;
    int32_t checkPercentA;
    int32_t checkPercentB;
    int32_t levelsGammaPercent;
    int32_t lumaGain;
    int32_t chromaGain;
    uint8_t lowPercentile;
    uint8_t highPercentile;
    Image* scratchImage;         // residual bytes; frame's size and format, cleared to 0 by the caller
    ParallelExecutor* executor;  // null: every pass runs in the caller's thread
};

// Copies of the rows around the seam of two row halves, taken before the
// halves start. Only the pipeline makes them; it hands them to the pass
// bodies beside the context (the contexts are the callers' records and carry
// nothing of it). A pass that writes rows [own begin, own end) of a plane reads
// every other row of the window [begin, end) from the copy, so neither half
// sees what the other half writes during the pass. Up to four planes share one
// window; the slot of each plane is fixed by the pass (see the passes).
struct DeNoiseSeam {
    int32_t begin;     // first plane row held in the copies
    int32_t end;       // one past the last
    uint8_t* rows[4];  // row `begin` of each slot's copy (null: slot unused)
    int32_t pitch[4];  // bytes from one copied row to the next
};

// Argument of every luma pass (spike removal, three-row and wide smoothing,
// and their border passes).
struct DeNoiseLumaContext {
    Image* image;                // the frame
    int32_t rect[4];             // inner rectangle x0, y0, x1, y1 (end exclusive)
    int32_t threshold;           // T
    int32_t shift;               // s
    const int32_t* weights;      // weights[d] = clamp((T - d) >> s, 0, 3); null without luma smoothing
    const int32_t* reciprocals;  // reciprocals[n] = 32768 / max(n, 1)
    Image* scratchImage;         // residual bytes
    uint8_t reciprocalHigh[32];  // reciprocals[n] >> 7 (as a byte)
    uint8_t reciprocalLow[32];   // reciprocals[n] & 127
};

// Argument of every chroma pass.
struct DeNoiseChromaContext {
    Image* image;
    int32_t rect[4];
    int32_t threshold;  // 12, or the object's chromaThreshold when nonzero
    const int32_t (*pattern)[2];  // eight (dx, dy) pairs of the interior pass, the first (0, 0)
    const int32_t (*leftPattern)[2];
    const int32_t (*topPattern)[2];
    const int32_t (*rightPattern)[2];
    const int32_t (*bottomPattern)[2];
    const int32_t* reciprocals;
    Image* scratchImage;
    uint8_t reciprocalHigh[8];  // reciprocals[5 + i] >> 8
    uint8_t reciprocalLow[8];   // reciprocals[5 + i] & 255
};

// Offset patterns: eight (dx, dy) pairs in luma pixels, the first (0, 0).
extern const int32_t ChromaPattern1[8][2];
extern const int32_t ChromaPattern2[8][2];
extern const int32_t ChromaPattern3[8][2];
extern const int32_t ChromaPattern4[8][2];
extern const int32_t ChromaPatternLeft[8][2];
extern const int32_t ChromaPatternTop[8][2];
extern const int32_t ChromaPatternRight[8][2];
extern const int32_t ChromaPatternBottom[8][2];

}  // namespace zul_plix

extern "C" {
// An interior pass: filters rows y0 to y1 - 1, columns x0 to x1 - 1.
typedef int32_t (*DeNoisePassFn)(const void* argument, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
}

namespace zul_plix {

// Task of the two slice workers.
struct DeNoiseSliceTask {
    int32_t slice;          // 0 or 1
    const void* argument;   // the pass's context
    const int32_t* rect;    // the inner rectangle
    DeNoisePassFn pass;
};

namespace denoise {

inline constexpr int32_t kReciprocalQ15 = 32768;
inline constexpr int32_t kDefaultChromaThreshold = 12;
inline constexpr int32_t kMarginChroma = 20;  // reach of the chroma patterns
inline constexpr int32_t kMarginLuma = 5;     // reach of the wide luma pass

// weights[d] = clamp((T - d) >> s, 0, 3) for d = 0 to 255 (s from 0 to 7).
void fillWeights(int32_t* weights, int32_t threshold, int32_t shift);
// reciprocals[n] = 32768 / max(n, 1) for n = 0 to 255.
void fillReciprocals(int32_t* reciprocals);
// The byte tables of the two contexts from the reciprocal table.
void fillLumaReciprocalBytes(DeNoiseLumaContext* ctx, const int32_t* reciprocals);
void fillChromaReciprocalBytes(DeNoiseChromaContext* ctx, const int32_t* reciprocals);

// Whether the calling thread is running a task of pe: work that would fork on
// that same executor runs inline instead. The mark lives in the executor.
bool runsTaskOf(ParallelExecutor* pe);
class RunningTaskScope {
public:
    explicit RunningTaskScope(ParallelExecutor* executor);
    ~RunningTaskScope();
    RunningTaskScope(const RunningTaskScope&) = delete;
    RunningTaskScope& operator=(const RunningTaskScope&) = delete;

private:
    ParallelExecutor* executor_;
    int32_t slot_;
};

// Row r of a plane for reading, by a pass that writes rows [ownBegin, ownEnd)
// of it: the seam copy for rows of the window outside the pass's own rows,
// the plane itself otherwise.
struct RowReader {
    const DeNoiseSeam* seam;
    int32_t ownBegin;
    int32_t ownEnd;

    const uint8_t* row(const uint8_t* base, int32_t pitch, int32_t slot, int32_t r) const {
        if (seam != nullptr && seam->rows[slot] != nullptr && r >= seam->begin && r < seam->end &&
            (r < ownBegin || r >= ownEnd)) {
            return seam->rows[slot] + static_cast<ptrdiff_t>(r - seam->begin) * seam->pitch[slot];
        }
        return base + static_cast<ptrdiff_t>(r) * pitch;
    }
};

inline uint8_t* planeRow(uint8_t* base, int32_t pitch, int32_t r) {
    return base + static_cast<ptrdiff_t>(r) * pitch;
}

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }
inline int32_t clampByte(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int32_t minInt(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxInt(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace denoise
}  // namespace zul_plix

extern "C" {
// Arena bytes the engine reserves for the noise filter of a frame:
// (width <= 2880 ? 1440 : width >> 1) * (height <= 2160 ? 1080 : height >> 1)
// + 7936 + zul_plix_NRBlockFilter_getBufferSize().
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoise_getBufferSize(int32_t width, int32_t height);
// Clears the record, binds it to the arena and sets the defaults: no spike
// removal, luma level 1, one chroma pass setting, enhancement defaults.
// 0, or 0x80000001 for a null record.
ZUL_PLIX_EXPORT int32_t zul_plix_construct_DeNoise(zul_plix::DeNoise* dn, zul_plix::Heap2* heap);
// Releases nothing (the tables live within one call); 0.
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_DeNoise(zul_plix::DeNoise* dn);

// Filters the frame src in place (dst is src or a record over the same
// planes, of the same size and format). 0; 0x80000001 for a null argument, a
// scratch image that does not match the frame, chromaPasses above 3, a
// lumaShift outside 0 to 7 with a nonzero lumaThreshold, or a frame smaller
// than twice the margin; 0x80000010 for differing records or a format without
// a filter (only 15, 16, 19, 20 and 24 to 28 are filtered); 0x80000004 when
// the arena cannot hold the tables or the seam copies; a failed fork's code
// (after the tasks already forked have finished).
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoise_reduceNoise(zul_plix::DeNoise* dn, zul_plix::Image* src,
                                                    zul_plix::Image* dst);
// The slice workers: run the task's pass on its half of the rectangle; 0.
// The first serves the luma passes, the second the chroma passes.
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoise_processSlice(zul_plix::DeNoiseSliceTask* task);
ZUL_PLIX_EXPORT int32_t zul_plix_DeNoise_processSlice2(zul_plix::DeNoiseSliceTask* task);
}

#endif
