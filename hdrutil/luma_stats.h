// Luma statistics of a frame from a fixed, evenly spread set of sample
// pixels: the rounded mean and sample standard deviation, and sigma, the
// root-mean-square deviation from a given level; each also for an array of
// images, one executor task per image.
//
// Sample k combines the k-th values u of a base-2 sequence (period 65536) and
// v of a base-3 one (period 3^10): x = width·u / 65536 and y = height·v / 3^10
// when width < height, else x = width·v / 3^10 and y = height·u / 65536. The
// mean and deviation draw u and v from VdcSeq records, sigma from VDC records;
// both give the same values, so both statistics visit the same pixels.
#ifndef ZUL_PLIX_HDRUTIL_LUMA_STATS_H
#define ZUL_PLIX_HDRUTIL_LUMA_STATS_H

#include <cstdint>

#include "hdrutil/pixel_op.h"

extern "C" {
// Mean (rounded half up) and the floor of the square root of the rounded
// unbiased variance. 0x80000001 for a null pointer, count below 2 or above
// 16843009, an empty image, format 255 or no plane 0 (nothing written);
// 0x80000010 with both outputs -1 for a format without luma.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getAvgStdevY(int32_t* mean, int32_t* stdev, const zul_plix::Image* image,
                                                      int32_t count);
// Floor of the square root of the rounded mean squared deviation from level.
// 0x80000001 for a null pointer, level above 255, count outside 1 to 65000,
// an empty image, format 255 or no plane 0; 0x80000004 when the table cannot
// be allocated from the image's arena; 0x80000010 with sigma -1 for a format
// without luma.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getSigmaY(int32_t* sigma, const zul_plix::Image* image, uint32_t level,
                                                   int32_t count);
// Array forms: without an executor the images are done in order and the first
// failure ends the loop; with one every image is a task and the results are
// ORed. 0x80000001 for null arrays, nimages < 0, or count < 2 (mean) or < 1
// (sigma).
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getAvgStdevYs(zul_plix::ParallelExecutor* executor, int32_t* means,
                                                       int32_t* stdevs, const zul_plix::Image* const* images,
                                                       int32_t nimages, int32_t count);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getSigmaYs(zul_plix::ParallelExecutor* executor, int32_t* sigmas,
                                                    const zul_plix::Image* const* images, const uint32_t* levels,
                                                    int32_t nimages, int32_t count);

// Sampling loops (checked arguments) and the fork tasks.
void zul_plix_HDRUtil_getAvgStdevYSample_luma(const zul_plix::Image* image, int32_t stride, int32_t offset,
                                              int32_t count, uint32_t* sum, uint64_t* sumOfSquares);
void zul_plix_HDRUtil_getAvgStdevYSample_bayer(const zul_plix::Image* image, int32_t parity, int32_t count,
                                               uint32_t* sum, uint64_t* sumOfSquares);
uint32_t zul_plix_HDRUtil_getSigmaYSample_luma(const zul_plix::Image* image, int32_t stride, int32_t offset,
                                               const uint32_t* table, int32_t count);
uint32_t zul_plix_HDRUtil_getSigmaYSample_bayer(const zul_plix::Image* image, int32_t parity, const uint32_t* table,
                                                int32_t count);
int32_t zul_plix_HDRUtil_getAvgStdevYTask(void* block);
int32_t zul_plix_HDRUtil_getSigmaYTask(void* block);
}

#endif
