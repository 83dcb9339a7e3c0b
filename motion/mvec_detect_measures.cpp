// Reliability measures of the block motion-vector detector, read after a
// detection: they use the pyramids, the base points and the level-0 estimate
// that the last detection left.
#include <cstddef>
#include <cstdint>

#include "core/isqrt.h"
#include "core/result.h"
#include "motion/drevanta_common.h"
#include "motion/mvec_detect.h"

namespace {

using namespace zul_plix;
using zul_plix::drevanta::row;
namespace r = zul_plix_result;

// Stands in for a sum in calcFeatSum and calcFeatRelSum when their input is not there; calcDiff
// answers 0 in that case, and the other two measures return an error code.
inline constexpr int32_t kNotBegun = 65535;

// Tests pointers only, so level 0 may still be empty afterwards; code that reads pixels needs
// present() or checks of its own.
bool begun(const MvecDetect* d) {
    return d != nullptr && d->workPyramid != nullptr && d->basePyramid != nullptr && d->estimate != nullptr;
}

// Base and work level 0 both hold pixels.
bool present(const MvecDetect* d) {
    if (!begun(d)) return false;
    const Image& b = d->basePyramid[0];
    const Image& a = d->workPyramid[0];
    return b.format != kImageFormat_None && b.plane0 != nullptr && b.width > 0 && b.height > 0 &&
           a.plane0 != nullptr && a.width > 0 && a.height > 0;
}

// ... and with the same size.
bool comparable(const MvecDetect* d) {
    return present(d) && d->workPyramid[0].width == d->basePyramid[0].width &&
           d->workPyramid[0].height == d->basePyramid[0].height;
}

// No bounds check: callers must keep x and y inside the image.
inline int32_t px(const Image& img, int32_t x, int32_t y) { return row(&img, y)[x]; }
inline int32_t absOf(int32_t v) { return v < 0 ? -v : v; }

// (m0·x + m1·y + m2 + bias) >> 15 and the same for y, in 64 bits.
void mapPoint(const Mvec6F32& m, int32_t x, int32_t y, int32_t bias, int32_t* outX, int32_t* outY) {
    *outX = static_cast<int32_t>((static_cast<int64_t>(m.m[0]) * x + static_cast<int64_t>(m.m[1]) * y + m.m[2] + bias) >> 15);
    *outY = static_cast<int32_t>((static_cast<int64_t>(m.m[3]) * x + static_cast<int64_t>(m.m[4]) * y + m.m[5] + bias) >> 15);
}

}  // namespace

extern "C" {

int32_t zul_plix_MvecDetect_calcFeatSum(MvecDetect* d) { return comparable(d) ? d->spread : kNotBegun; }

// Needs only the level-0 feature list, not the pixels, so an image of no size does not stop it. An
// empty list gives 0, which differs from kNotBegun.
int32_t zul_plix_MvecDetect_calcFeatRelSum(MvecDetect* d) {
    if (!begun(d) || d->baseFeatures == nullptr) return kNotBegun;
    const FeatPntList& list = d->baseFeatures[0];
    int64_t sum = 0;
    for (int32_t i = 0; i < list.count; ++i) sum += list.points[i].weight;
    return static_cast<int32_t>(sum);
}

// Returns the largest block difference, not an average. The rectangle is in base coordinates; each
// grid point, 4 apart, is the centre of a 4 x 4 block that starts 2 pixels up and left of it.
int32_t zul_plix_MvecDetect_calcDiff(MvecDetect* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (!present(d)) return 0;
    const Image& b = d->basePyramid[0];
    const Image& a = d->workPyramid[0];
    const Mvec6F32& m = *d->estimate;
    int32_t largest = 0;
    // The 64-bit counters let a bound near INT32_MAX be stepped past without overflow.
    for (int64_t y = y0; y < y1; y += 4) {
        for (int64_t x = x0; x + 4 < x1; x += 4) {
            const int32_t bx = static_cast<int32_t>(x) - 2, by = static_cast<int32_t>(y) - 2;
            // The block covers bx to bx + 3, so this test keeps the reads in px inside the base
            // image; a point at x = 0 gives bx = -2 and is skipped.
            if (bx < 0 || bx >= b.width - 4 || by < 0 || by >= b.height - 4) continue;
            int32_t X = 0, Y = 0;
            // The estimate has 15 fraction bits and 16384 is one half, so the point rounds to the
            // nearest pixel: with m0 = 32768, the other terms 0 and x = 10, X is (327680 + 16384)
            // >> 15 = 10. Only the centre is mapped; the work block stays upright.
            mapPoint(m, static_cast<int32_t>(x), static_cast<int32_t>(y), 16384, &X, &Y);
            const int32_t ax = X - 2, ay = Y - 2;
            if (ax < 0 || ax >= a.width - 4 || ay < 0 || ay >= a.height - 4) continue;
            int32_t value = 0;
            for (int32_t sy = 0; sy < 4; sy += 2)
                for (int32_t sx = 0; sx < 4; sx += 2) {
                    // Each 2 x 2 cell is summed before the difference is taken, so errors of +5
                    // and -5 within a cell cancel out.
                    int32_t sb = 0, sa = 0;
                    for (int32_t j = 0; j < 2; ++j)
                        for (int32_t i = 0; i < 2; ++i) {
                            sb += px(b, bx + sx + i, by + sy + j);
                            sa += px(a, ax + sx + i, ay + sy + j);
                        }
                    value += absOf(sb - sa);
                }
            // Sixteen pixels went in, so this is a mean per pixel: a uniform difference of 10
            // gives four cells of 40, and 160 >> 4 = 10.
            value >>= 4;
            if (value > largest) largest = value;
        }
    }
    // The two shifts take off 15 bits together, so a featureGain of 32768 leaves the value as it
    // is; the low seven bits of the gain are dropped first.
    return static_cast<int32_t>((static_cast<int64_t>(largest) * (d->featureGain >> 7)) >> 8);
}

int32_t zul_plix_MvecDetect_calcHighFreq(MvecDetect* d) {
    if (!begun(d)) return r::kInvalidState;
    const Image& b = d->basePyramid[0];
    if (b.format == kImageFormat_None || b.plane0 == nullptr || b.width < 1 || b.height < 1) return r::kInvalidState;
    const int32_t w = b.width, h = b.height;
    // The step is the root of the area over 128, which keeps the sample count near 128 for large
    // images: 577 x 513 gives 2304, a step of 48 and 12 x 11 = 132 samples.
    const int64_t area = (static_cast<int64_t>(w - 1) * (h - 1)) >> 7;
    int32_t t = zul_plix_isqrt(area > INT32_MAX ? INT32_MAX : static_cast<int32_t>(area));
    // A small image gives a step of 0 (10 x 10: 81 >> 7 = 0), with which the loops below would not
    // advance.
    if (t < 1) t = 1;
    int64_t sums[4] = {0, 0, 0, 0};
    for (int32_t y = 1; y < h - 1; y += t) {
        for (int32_t x = 1; x < w - 1; x += t) {
            const int32_t a0 = px(b, x - 1, y - 1), b0 = px(b, x, y - 1), c0 = px(b, x + 1, y - 1);
            const int32_t d0 = px(b, x - 1, y), e0 = px(b, x, y), f0 = px(b, x + 1, y);
            const int32_t g0 = px(b, x - 1, y + 1), h0 = px(b, x, y + 1), i0 = px(b, x + 1, y + 1);
            // Second differences across a horizontal, a vertical and the two diagonal lines
            // through the centre. The weights of each add up to 0, so a flat area answers 0.
            const int32_t responses[4] = {
                (a0 + b0 + c0) - 2 * (d0 + e0 + f0) + (g0 + h0 + i0),
                (a0 + d0 + g0) - 2 * (b0 + e0 + h0) + (c0 + f0 + i0),
                (b0 + c0 + d0 + f0 + g0 + h0) - 2 * (a0 + e0 + i0),
                (a0 + b0 + d0 + f0 + h0 + i0) - 2 * (c0 + e0 + g0),
            };
            // The 1 added per sample keeps flat images balanced: 132 flat samples make all four
            // sums 132 and the ratio 33792 / 133 = 254, close to the 256 of equal directions.
            for (int k = 0; k < 4; ++k) sums[k] += absOf(responses[k]) + 1;
        }
    }
    int64_t largest = sums[0], smallest = sums[0];
    for (int k = 1; k < 4; ++k) {
        if (sums[k] > largest) largest = sums[k];
        if (sums[k] < smallest) smallest = sums[k];
    }
    // The 1 in the divisor covers an image under 3 pixels wide or high, where no sample is taken
    // and the ratio is 0.
    const int64_t ratio = (largest * 256) / (smallest + 1);
    return ratio > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ratio);
}

int32_t zul_plix_MvecDetect_calcYDiff(MvecDetect* d, int32_t* out) {
    if (out == nullptr) return r::kInvalidArgument;
    // Cleared before the state checks, so a caller that gets an error code finds zeros here.
    out[0] = out[1] = out[2] = 0;
    if (!comparable(d)) return r::kInvalidState;
    const Image& b = d->basePyramid[0];
    const Image& a = d->workPyramid[0];
    const int32_t w = b.width, h = b.height;
    // A level 0 of one column or row leaves no 2 x 2 block.
    if (w < 2 || h < 2) return r::kInvalidState;
    Image diff;
    zul_plix_construct_Image(&diff, d->heap);
    // One byte per 2 x 2 block; the halving drops an odd last column or row, just as the loop
    // conditions below do.
    const int32_t code = zul_plix_Image_init(&diff, w >> 1, h >> 1, nullptr, kImageFormat_UINT8);
    if (code != 0) return code;
    const Mvec6F32& m = *d->estimate;
    int64_t total = 0;
    for (int32_t y = 0; y + 1 < h; y += 2) {
        uint8_t* out8 = row(&diff, y >> 1);
        for (int32_t x = 0; x + 1 < w; x += 2) {
            int32_t X = 0, Y = 0;
            mapPoint(m, x, y, 16386, &X, &Y);
            int32_t v = 0;
            // The block reads X + 1 and Y + 1, hence the limits. A block mapped outside the work
            // image counts as 0 but stays in the average.
            if (X >= 0 && X < w - 1 && Y >= 0 && Y < h - 1) {
                // Four differences shifted by 3 give half their mean, at most 1020 >> 3 = 127,
                // which fits the byte.
                v = (absOf(px(b, x, y) - px(a, X, Y)) + absOf(px(b, x + 1, y) - px(a, X + 1, Y)) +
                     absOf(px(b, x, y + 1) - px(a, X, Y + 1)) + absOf(px(b, x + 1, y + 1) - px(a, X + 1, Y + 1))) >>
                    3;
            }
            out8[x >> 1] = static_cast<uint8_t>(v);
            total += v;
        }
    }
    const int32_t dw = diff.width, dh = diff.height;
    // The mean with 8 fraction bits. For 320 x 240 blocks of value 10, 768000 / 320 = 2400, times
    // 256 is 614400, and over 240 that is 2560, or 10 * 256.
    out[0] = static_cast<int32_t>(((total / dw) * 256) / dh);
    if (dh > 5) {
        int32_t largest = 0;
        // Whole 6 x 6 tiles without overlap; a remainder at the right or bottom is left out, and a
        // width under 6 leaves out[1] at 0.
        for (int32_t by = 0; by < dh - 5; by += 6)
            for (int32_t bx = 0; bx < dw - 5; bx += 6) {
                int32_t s = 0;
                for (int32_t j = 0; j < 6; ++j)
                    for (int32_t i = 0; i < 6; ++i) s += px(diff, bx + i, by + j);
                if (s > largest) largest = s;
            }
        // Same scale as out[0]. A tile sums to at most 36 * 127 = 4572, so the product stays
        // within 32 bits.
        out[1] = 256 * largest / 36;
    }
    out[2] = 0;
    zul_plix_Image_init(&diff, 0, 0, nullptr, kImageFormat_None);
    return 0;
}

}  // extern "C"
