// Block kernels of the block motion-vector detector and its luma
// preparation.
#include <cstddef>
#include <cstdint>

#include "core/isqrt.h"
#include "core/result.h"
#include "motion/drevanta_common.h"
#include "motion/drevanta_pyramid.h"
#include "motion/mvec_detect.h"

namespace {

using zul_plix::Image;
using zul_plix::drevanta::row;
namespace r = zul_plix_result;

// Exceeds any real block sum: a 15 x 15 block has 225 differences of at most about 510 each, under
// 115000. As the starting best it therefore loses to the first candidate.
inline constexpr int32_t kNoMatch = 0x40000000;

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// A block sum scaled to a per-pixel value; the multipliers truncate.
inline int32_t perPixel(int64_t s, int32_t n) {
    // Only size 4 rounds to nearest. A uniform 5 x 5 block of value 100 sums to 2500, and 2500 *
    // 2621 >> 16 gives 99, not 100.
    switch (n) {
        case 4: return static_cast<int32_t>((s + 8) >> 4);
        case 5: return static_cast<int32_t>((s * 2621) >> 16);
        case 7: return static_cast<int32_t>((s * 1337) >> 16);
        case 15: return static_cast<int32_t>((s * 291) >> 16);
        default: return static_cast<int32_t>(s);
    }
}

// Must list the same sizes as the cases of perPixel, whose default returns the sum unscaled.
inline bool supportedBlock(int32_t n) { return n == 4 || n == 5 || n == 7 || n == 15; }

}  // namespace

extern "C" {

// Even sizes sit off centre: n = 4 covers x - 2 to x + 1, while n = 5 covers x - 2 to x + 2.
int32_t zul_plix_MvecDetect_blockMean(const Image* image, int32_t x, int32_t y, int32_t n) {
    if (!supportedBlock(n)) return 0;
    const int32_t x0 = x - n / 2, y0 = y - n / 2;
    int64_t s = 0;
    for (int32_t j = 0; j < n; ++j) {
        const uint8_t* p = row(image, y0 + j) + x0;
        for (int32_t i = 0; i < n; ++i) s += p[i];
    }
    return perPixel(s, n);
}

int32_t zul_plix_MvecDetect_blockSadMeanRemoved(const Image* a, int32_t xA, int32_t yA, int32_t meanA, const Image* b,
                                                int32_t xB, int32_t yB, int32_t limit, int32_t n) {
    if (!supportedBlock(n)) return 0;
    // Subtracting d from pa - pb equals comparing each pixel minus its own block's mean, so a
    // constant brightness offset costs nothing. With means 110 and 90, d is 20, and pixels 120 and
    // 100 differ by 0. meanA must come from the same block position and size in a.
    const int32_t d = meanA - zul_plix_MvecDetect_blockMean(b, xB, yB, n);
    const int32_t h = n / 2;
    int32_t sum = 0;
    for (int32_t j = 0; j < n; ++j) {
        const uint8_t* pa = row(a, yA - h + j) + (xA - h);
        const uint8_t* pb = row(b, yB - h + j) + (xB - h);
        for (int32_t i = 0; i < n; ++i) sum += absDiff(pa[i] - pb[i], d);
        // Only the largest block gives up early.
        if (n == 15 && sum > limit) return kNoMatch;
    }
    return sum;
}

int32_t zul_plix_MvecDetect_searchBlock(int32_t* x, int32_t* y, int32_t* cost, const Image* a, const Image* b,
                                        int32_t xA, int32_t yA, int32_t meanA, int32_t range, int32_t n) {
    *cost = kNoMatch;
    if (range < 0) return r::kInvalidArgument;
    const int32_t x0 = *x, y0 = *y, h = n >> 1;
    // x and y stay unchanged on this return. For n = 15, range 3 and width 100, h is 7, so x0 must
    // lie in 10 to 89.
    if (x0 - range < h || x0 + range >= a->width - h || y0 - range < h || y0 + range >= a->height - h) return -1;
    const int32_t xBegin = x0 - range > h ? x0 - range : h;
    const int32_t xEnd = b->width - h < x0 + range + 1 ? b->width - h : x0 + range + 1;
    const int32_t yBegin = y0 - range > h ? y0 - range : h;
    const int32_t yEnd = b->height - h < y0 + range + 1 ? b->height - h : y0 + range + 1;
    int32_t best = kNoMatch, bestDistance = kNoMatch, bestX = x0, bestY = y0;
    for (int32_t cy = yBegin; cy < yEnd; ++cy) {
        for (int32_t cx = xBegin; cx < xEnd; ++cx) {
            // Passing the best sum so far as the limit lets 15 x 15 blocks stop early. The limit
            // test is strict, so an equal sum is still returned in full and reaches the tie rule
            // below.
            const int32_t sad = zul_plix_MvecDetect_blockSadMeanRemoved(a, xA, yA, meanA, b, cx, cy, best, n);
            const int32_t distance = absDiff(cx, x0) + absDiff(cy, y0);
            // Equal sums go to the candidate nearer the start in city-block distance, so a flat
            // area keeps the predicted place. If distance ties too, the first in row order stays.
            if (sad < best || (sad == best && distance < bestDistance)) {
                best = sad;
                bestDistance = distance;
                bestX = cx;
                bestY = cy;
            }
        }
    }
    *x = bestX;
    *y = bestY;
    *cost = perPixel(best, n);
    return 0;
}

int32_t zul_plix_ImageUint8_normForMvecDetect(Image* dst, const Image* src) {
    if (dst == nullptr || src == nullptr || src->format != zul_plix::kImageFormat_UINT8) return r::kInvalidArgument;
    const int32_t w = src->width, h = src->height;
    int32_t* table = static_cast<int32_t*>(zul_plix_Heap2_malloc(src->heap, 256 * sizeof(int32_t)));
    if (table == nullptr) return r::kOutOfMemory;
    if (dst != src) {
        const int32_t code = zul_plix_Image_init(dst, w, h, nullptr, zul_plix::kImageFormat_UINT8);
        if (code != 0) {
            zul_plix_Heap2_free(src->heap, table);
            return code;
        }
    }
    // Mean and variance: row means, then their mean (truncating divisions).
    auto meanOf = [&](auto value) {
        // An empty image yields 0 here instead of dividing by zero.
        if (w < 1 || h < 1) return int32_t{0};
        int64_t total = 0;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* p = row(src, y);
            int64_t s = 0;
            for (int32_t x = 0; x < w; ++x) s += value(p[x]);
            total += s / w;
        }
        return static_cast<int32_t>(total / h);
    };
    const int32_t m = meanOf([](uint8_t v) { return static_cast<int32_t>(v); });
    // The table serves twice: first as squared deviations from the mean, read by the second meanOf
    // call, then as the pixel map that buildNormalizeTable writes over it. The variance must be
    // taken before that refill.
    for (int32_t j = 0; j < 256; ++j) table[j] = (j - m) * (j - m);
    const int32_t variance = meanOf([table](uint8_t v) { return table[v]; });
    zul_plix::drevanta::buildNormalizeTable(table, m, zul_plix_isqrt(variance));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = row(src, y);
        uint8_t* out = row(dst, y);
        // Both statistics are complete before the first pixel is written, which is what allows dst
        // to be src.
        for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(table[in[x]]);
    }
    zul_plix_Heap2_free(src->heap, table);
    return 0;
}

int32_t zul_plix_ImageUint8_shrink2ForMvecDetect(Image* dst, const Image* src) {
    return zul_plix_DrevantaUtil_shrink2ForMvecDetect(dst, src, nullptr);
}

}  // extern "C"
