// Image enhancement of the noise filter object: a frame is written into a
// second frame of the same size and format with
//   - a levels stretch of luma: the chosen percentiles of the luma histogram
//     (taken on a thumbnail for frames longer than 1440 pixels) are spread to
//     0..255 through the curve x^(100 / levelsGammaPercent), or, without a
//     stretch, a gain of luma about 0;
//   - a gain of chroma about 128;
//   - a detail filter of luma: a 5 x 5 Gaussian of standard deviation 0.5
//     that puts back a share of the local detail where it exceeds a threshold.
// Each pass runs on two row halves, forked to the object's executor.
#ifndef ZUL_PLIX_DENOISE_ENHANCE_H
#define ZUL_PLIX_DENOISE_ENHANCE_H

#include <cstdint>

#include "denoise/denoise.h"
#include "image/image.h"

extern "C" {
// A layout body: one mode on the rows y0 to y1 - 1 of the rectangle {x0, y0,
// x1, y1} (whole rows are treated; chroma rows of the 4:2:0 layouts are the
// halved rows, the last one included at an odd height):
//   1: dst luma = lumaTable[src luma], dst chroma = chromaTable[src chroma];
//   2: src luma = lumaTable[src luma] in place, dst chroma = chromaTable[src];
//   3: luma and chroma rows copied; 4: chroma rows copied;
//   0: detail filter of luma, src to dst, on rows y0 + 2 to y1 - 3 (columns 0,
//      1, W - 2 and W - 1 copied); rows 0, 1 (when y0 is 0) and H - 2, H - 1
//      (when y1 is H) copied.
// Both frames are stepped by dst's pitches. 0; 0x80000010 from the
// interleaved body for a format without a byte order.
typedef int32_t (*zul_plix_DenoiseEnhanceBody)(zul_plix::Image* dst, zul_plix::Image* src, const uint8_t* lumaTable,
                                               const uint8_t* chromaTable, int32_t detailThreshold,
                                               int32_t detailGain, const int32_t* rect, int32_t mode);
}

namespace zul_plix {

// The forked task of one row half.
struct DenoiseEnhanceTask {
    int32_t slice;  // 0 or 1
    Image* dst;
    Image* src;
    const uint8_t* lumaTable;
    const uint8_t* chromaTable;
    int32_t detailThreshold;
    int32_t detailGain;
    const int32_t* rect;
    int32_t mode;
    zul_plix_DenoiseEnhanceBody body;
};

}  // namespace zul_plix

extern "C" {
// Enhances src into dst with the object's enhancement parameters. dst and src
// must be different frames of one width, height and format (15, 16, 19, 20,
// 24 to 28) whose planes have their row lengths as pitches.
//
// With the default parameters the first pass is mode 2, which rewrites the
// LUMA OF SRC IN PLACE with the stretch table before the detail filter reads
// it; set detailGain to 256 (no detail filter) to leave src untouched.
//
// 0; 0x80000001 for a missing argument or plane, dst and src sharing a plane,
// differing sizes or formats, or pitches other than the row lengths (nothing
// written); 0x80000010 for any other format, the 4:2:2 orders without a byte
// position included; 0x80000004 when the arena is exhausted; the code of the
// thumbnail shrink; a failed fork or join, reported once the half already
// forked has finished.
ZUL_PLIX_EXPORT int32_t zul_plix_Denoise_enhanceImage(zul_plix::DeNoise* dn, zul_plix::Image* dst,
                                                     zul_plix::Image* src);
// A 256-byte table from the object's arena, table[j] = clamp(c + ((16384 +
// (j - c) g) >> 15), 0, 255) (g in Q15: 32768 is the identity); null when the
// arena is exhausted.
ZUL_PLIX_EXPORT uint8_t* zul_plix_Denoise_makeGainTable(zul_plix::DeNoise* dn, int32_t centre, int32_t gain);
// Runs the task's body on its half of the rectangle: with half = ((y1 - y0) >>
// 1) made even, slice 0 takes rows y0 to y0 + half and slice 1 the rest; in
// mode 0 slice 1 starts four rows earlier (and takes every row when half is 4
// or less, slice 0 then none), so that the filtered rows of the halves adjoin.
ZUL_PLIX_EXPORT int32_t zul_plix_Denoise_enhanceSlice(zul_plix::DenoiseEnhanceTask* task);
ZUL_PLIX_EXPORT int32_t zul_plix_Denoise_enhaceImage_Yuv420SP(zul_plix::Image* dst, zul_plix::Image* src,
                                                             const uint8_t* lumaTable, const uint8_t* chromaTable,
                                                             int32_t detailThreshold, int32_t detailGain,
                                                             const int32_t* rect, int32_t mode);
ZUL_PLIX_EXPORT int32_t zul_plix_Denoise_enhaceImage_Yuv420P(zul_plix::Image* dst, zul_plix::Image* src,
                                                            const uint8_t* lumaTable, const uint8_t* chromaTable,
                                                            int32_t detailThreshold, int32_t detailGain,
                                                            const int32_t* rect, int32_t mode);
ZUL_PLIX_EXPORT int32_t zul_plix_Denoise_enhaceImage_Yuv422SP(zul_plix::Image* dst, zul_plix::Image* src,
                                                             const uint8_t* lumaTable, const uint8_t* chromaTable,
                                                             int32_t detailThreshold, int32_t detailGain,
                                                             const int32_t* rect, int32_t mode);
ZUL_PLIX_EXPORT int32_t zul_plix_Denoise_enhaceImage_Yuv422I(zul_plix::Image* dst, zul_plix::Image* src,
                                                            const uint8_t* lumaTable, const uint8_t* chromaTable,
                                                            int32_t detailThreshold, int32_t detailGain,
                                                            const int32_t* rect, int32_t mode);
}

#endif
