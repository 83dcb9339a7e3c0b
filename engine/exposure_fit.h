// The colour-relation estimation step: fits, for luma and the red, green and
// blue values derived from the YUV samples, the curve y = a·255·(x/255)^b
// that maps co-located 2x2 blocks of a first frame onto a second frame of
// another exposure, from up to 5000 sampled blocks. Four passes with falling
// luma-difference thresholds drop the samples that disagree with the
// relation found so far (moving objects, residual misalignment); passes 1 to
// 3 refine each channel by Gauss-Newton. Writes two 256-entry level tables
// from the luma relation: A maps a level of the first frame onto the second
// frame's scale, B leaves levels as they are; both saturate at the level where
// the first frame's 238 lands.
//
// Fewer than 800 usable samples in a pass is not an error: channel 0 then
// receives the mark a = 1e99, b = -1e99 and the step ends.
//
// All arithmetic is binary64 (the relation's own type), with the library's
// exp2 and log2 tables; no software Double is involved.
#ifndef ZUL_PLIX_ENGINE_EXPOSURE_FIT_H
#define ZUL_PLIX_ENGINE_EXPOSURE_FIT_H

#include <cstdint>

#include "engine/engine.h"
#include "hdrutil/cparam.h"
#include "hdrutil/vdc_seq.h"
#include "image/image.h"

namespace zul_plix {

// Argument block of the step, in order.
struct EstimateCParamArgs {
    HDRUtilCParam* param;
    uint8_t* tableA;  // 256 entries
    uint8_t* tableB;  // 256 entries
    Image* first;
    Image* second;  // same size and format as first
};

inline constexpr int32_t kCParamMaxSamples = 5000;
inline constexpr int32_t kCParamMinSamples = 800;
inline constexpr int32_t kCParamMaxTries = 320000;
inline constexpr int32_t kCParamPasses = 4;
inline constexpr int32_t kCParamChannels = 6;  // Y, R, G, B, U, V

// Local block of the step, in order.
struct EstimateCParamLocal {
    VdcSeq seq2;
    VdcSeq seq3;
    VdcSeq* seqX;
    VdcSeq* seqY;
    // [channel][sample][frame]: the first frame's value, then the second's.
    uint8_t samples[kCParamChannels][kCParamMaxSamples][2];
    int32_t sampled[2][kCParamChannels];  // sampler output of both frames
    int32_t sums[2][kCParamChannels];     // channel sums over the kept samples
    int32_t kept;
    int32_t pass;
};

}  // namespace zul_plix

extern "C" {
// Luma-difference threshold of each pass: {256, 64, 16, 4}.
ZUL_PLIX_EXPORT extern const int32_t c_param_thresholds[4];

// Pushes the step. 0, or 0x80000004 when the arena is exhausted.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_VM_estimateCParam(zul_plix::Quendra* engine,
                                                              zul_plix::HDRUtilCParam* param, uint8_t* tableA,
                                                              uint8_t* tableB, zul_plix::Image* first,
                                                              zul_plix::Image* second);
// The step function: runs the whole estimation in one call and pops itself.
// 0; 0x80000001 without an argument block; 0x80000004 when the arena is
// exhausted; 0x80000010 when the first frame's format has no sampler.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_estimateCParam_run(zul_plix::Quendra* engine, void* args);

// The sampler: Y, R, G, B, U, V of the 2x2 block at (x, y) (both even) of each
// frame, six values per frame into out[12]. 0, or 0x80000010 when the first
// frame's format has no sampler.
int32_t zul_plix_Quendrama2_sampleBlocks(const zul_plix::Image* first,
                                                         const zul_plix::Image* second, int32_t x, int32_t y,
                                                         int32_t* out);
}

#endif
