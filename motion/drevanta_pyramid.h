// Pyramid and model utilities of the feature tracker: the size of level 0 and
// the number of levels, shrinking a camera frame to the 8-bit luma of level 0,
// halving a level into the next, luma normalisation, the local-mean luma, and
// the conversions of a perspective model between the full frame, level 0 and
// the other levels (including rotation models of a pinhole camera).
//
// Level sizes: each side s of a level becomes (s - 2) >> 1 on the next one.
#ifndef ZUL_PLIX_MOTION_DREVANTA_PYRAMID_H
#define ZUL_PLIX_MOTION_DREVANTA_PYRAMID_H

#include <cstdint>

#include "core/prefix.h"
#include "image/image.h"
#include "motion/mvec8real.h"

namespace zul_plix {
struct ParallelExecutor;
}  // namespace zul_plix

extern "C" {
// Level-0 ratio: 1 when (w/2)·(h/2) < maxPixels, else k - 1 for the smallest
// k >= 3 with (w/k)·(h/k) < maxPixels. 0x80000001 for a null ratio, and (ratio
// 1) for a negative maxPixels.
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaUtil_calcShrinkRatio(int32_t* ratio, int32_t maxPixels, int32_t width,
                                                              int32_t height);
// Smallest n in 0..99 with (h >> n)·(w >> n) < minPixels; 0x80000001 (count
// unchanged) for a null pointer or when there is none.
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaUtil_calcResoNum(int32_t* levelCount, int32_t minPixels, int32_t width,
                                                          int32_t height);
// Luma of the region rect {left, top, right, bottom} of src into the sized
// 8-bit image dst, one destination pixel per scaleQ15/32768 source pixels.
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaUtil_shrinkImage(zul_plix::Image* dst, const zul_plix::Image* src,
                                                          const int32_t* rect, int32_t scaleQ15,
                                                          zul_plix::ParallelExecutor* executor);
// Halves an 8-bit image with the 6-tap sparse kernel; dst is (re)initialised
// to ((w - 2) >> 1) x ((h - 2) >> 1).
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaUtil_shrink2ForMvecDetect(zul_plix::Image* dst, const zul_plix::Image* src,
                                                                   zul_plix::ParallelExecutor* executor);
// Maps src's luma to mean 128 and deviation 64 (deviation at least
// minDeviation); mean and deviation (optional) receive the statistics used.
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaUtil_normalizeImage(zul_plix::Image* dst, const zul_plix::Image* src,
                                                             int32_t* mean, int32_t* deviation,
                                                             int32_t minDeviation,
                                                             zul_plix::ParallelExecutor* executor);
// Pixel minus its 5x5 local mean, plus 128, clamped; dst of src's size (in
// place when both are the same image).
ZUL_PLIX_EXPORT int32_t zul_plix_ImageUint8_calcLocalY(zul_plix::Image* dst, const zul_plix::Image* src);
// Direction 0: a level-0 model in frame coordinates (B·src·A); otherwise the
// frame model in level-0 coordinates (A·src·B); then normalised. origin may
// be null (0, 0).
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaUtil_similarTransform(zul_plix::Mvec8Real* dst,
                                                               const zul_plix::Mvec8Real* src,
                                                               const int32_t* origin, int32_t scale,
                                                               int32_t direction);
// Converts a model between two pyramid levels (non-negative levels) or two
// image sizes (a negative level); solverType 4 or 5 rebuilds a rotation model.
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaUtil_scaleMvec(zul_plix::Mvec8Real* dst, const zul_plix::Mvec8Real* src,
                                                        int32_t srcWidth, int32_t srcHeight, int32_t srcLevel,
                                                        int32_t dstWidth, int32_t dstHeight, int32_t dstLevel,
                                                        double fieldOfView, int32_t solverType);
// Applies an image-plane shift (dx, dy) to a rotation model.
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaUtil_shift8R(zul_plix::Mvec8Real* dst, const zul_plix::Mvec8Real* src,
                                                      double dx, double dy, int32_t width, int32_t height,
                                                      double fieldOfView);
// R = Rz(a3)·Rx(a2)·Ry(a1), row-major.
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaUtil_rotationFromAngles(double* r, double a1, double a2, double a3);
// out = A·B, row-major 3x3; out may be A or B.
ZUL_PLIX_EXPORT int32_t zul_plix_DrevantaUtil_mul3x3(double* out, const double* a, const double* b);
}

namespace zul_plix {
namespace drevanta {
// Side of the next level.
inline int32_t nextLevelSide(int32_t side) { return (side - 2) >> 1; }
// Focal length in pixels of a w x h image with a diagonal angle of view of
// fieldOfView degrees.
double focalLength(int32_t width, int32_t height, double fieldOfView);
// Mean and deviation (isqrt of the variance, at least 1) of an 8-bit image:
// direct sums below 32768 pixels, per-row means from 32768 on.
void lumaStatistics(const Image* img, int32_t* mean, int32_t* deviation);
// table[v] = clamp(((128·step·(v - mean)) >> 15) + 128) with step = 32768 /
// (2·deviation), or 16384 for a deviation below 1.
void buildNormalizeTable(int32_t* table, int32_t mean, int32_t deviation);
}  // namespace drevanta
}  // namespace zul_plix

#endif
