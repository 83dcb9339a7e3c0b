// Van der Corput generator of one base in Q15 integer steps (VDC), the
// two-dimensional sample points of a pair of them, and the mean luma of an
// image (or of each image of an array) estimated over those points.
//
// Sample points of the VDC pair on a W x H image: A = (base 2, 16 digits),
// B = (base 3, 10 digits); x follows B and y follows A unless W < H, when x
// follows A and y B (the longer side gets base 3). Per sample the x sequence
// advances, then the y sequence; x = current·W / period, y = current·H /
// period (truncating), so 0 <= x < W and 0 <= y < H.
#ifndef ZUL_PLIX_HDRUTIL_VDC_H
#define ZUL_PLIX_HDRUTIL_VDC_H

#include <cstdint>

#include "hdrutil/pixel_op.h"
#include "hdrutil/prefetch.h"

namespace zul_plix {

struct VDC {
    uint32_t current;               // the last value; 0 after init and reset
    uint32_t period;                // base^digits
    uint32_t topStep;               // (base - 1)·base^(digits - 1)
    uint32_t baseReciprocal;        // 32767 / base + 1
    uint32_t baseMinus1Reciprocal;  // 32767 / (base - 1) + 1
};

namespace hdrutil {

// The sample points of a VDC pair on a width x height image.
struct VdcPoints {
    VDC base2;
    VDC base3;
    VDC* xs;
    VDC* ys;
    uint32_t width;
    uint32_t height;
};
void vdcPointsInit(VdcPoints* p, int32_t width, int32_t height);
// Advances both sequences (x first) and gives the next point.
void vdcPointsNext(VdcPoints* p, int32_t* x, int32_t* y);

// Column of the green sample read for (x, y) of an 8-bit Bayer mosaic whose
// greens lie where ((x XOR y) & 1) == parity: the point itself, else its
// neighbour in the same row (the one inside the row at an odd last column).
inline int32_t bayerGreenColumn(int32_t x, int32_t y, int32_t parity, int32_t width) {
    if (((x ^ y) & 1) == parity) return x;
    const int32_t c = ((y & 1) == parity) ? x - 1 : x + 1;
    if (c >= width) return x - 1;
    return c < 0 ? x + 1 : c;
}

// Largest sample count whose sum of 8-bit values fits in 32 bits:
// count·255 <= 2^32 - 1 (the rounding half of a mean is added in 64 bits).
inline constexpr int32_t kMaxByteSumCount = 16843009;

// (sum + n/2) / n for n >= 1: the mean of n samples rounded half up. The half
// is added in 64 bits: the sum of the largest count of 255s is 2^32 - 1 and
// has no room left for it.
inline uint32_t roundedByteMean(uint32_t sum, int32_t n) {
    const uint64_t count = static_cast<uint32_t>(n);
    return static_cast<uint32_t>((static_cast<uint64_t>(sum) + (count >> 1)) / count);
}

// The VDC sample points in the form visitSamples walks.
struct VdcWalk {
    VdcPoints points;
    VdcWalk(int32_t width, int32_t height) { vdcPointsInit(&points, width, height); }
    void next(int32_t* x, int32_t* y) { vdcPointsNext(&points, x, y); }
};

// The luma byte of a sample point: byte x·stride + offset of row y.
struct StridedLuma {
    int32_t stride;
    int32_t offset;
    const uint8_t* address(const Image* image, int32_t x, int32_t y) const {
        return image->plane0 + (static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(image->pitch0) +
                                static_cast<ptrdiff_t>(x) * stride + offset);
    }
    uint8_t at(const Image* image, int32_t x, int32_t y) const { return *address(image, x, y); }
};
// The luma byte of a sample point of an 8-bit Bayer mosaic: its green sample.
struct BayerGreen {
    int32_t parity;
    const uint8_t* address(const Image* image, int32_t x, int32_t y) const {
        return image->plane0 + (static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(image->pitch0) +
                                bayerGreenColumn(x, y, parity, image->width));
    }
    uint8_t at(const Image* image, int32_t x, int32_t y) const { return *address(image, x, y); }
};

// Hands the luma byte of each of the first count points of Points (built on
// the image's width and height, advanced by next(&x, &y)) to visit.
// The points are taken in order; each byte is read some points after its
// line was asked for, so that the reads of points far apart in a large frame
// wait for memory together.
template <class Points, class Luma, class Visit>
void visitSamples(const Image* image, const Luma& luma, int32_t count, Visit visit) {
    Points pts(image->width, image->height);
    visitAhead<const uint8_t*>(
        count,
        [&] {
            int32_t x, y;
            pts.next(&x, &y);
            const uint8_t* p = luma.address(image, x, y);
            prefetchLine(p);
            return p;
        },
        [&](const uint8_t* p, int32_t) { visit(static_cast<uint32_t>(*p)); });
}

// How the luma byte of a format is found: kind 0 a StridedLuma {stride,
// offset}, 1 a BayerGreen {parity}, -1 no luma.
struct LumaAccess {
    int32_t kind;
    int32_t stride;
    int32_t offset;
    int32_t parity;
};
LumaAccess lumaAccessOf(int32_t format);

// An image the luma samplers can read: not empty, of a format, with plane 0.
inline bool lumaImageUsable(const Image* image) {
    return image->width > 0 && image->height > 0 && image->format != kFormatNone && image->plane0 != nullptr;
}

// The array forms of the luma statistics: one(i) computes image i. Without
// an executor the images go in order and the first failure ends the loop;
// called from a task of the executor they go in order with the results ORed;
// else image i is a forked task over blockOf(i), and every task is waited for
// (they write into the caller's arrays) before the ORed codes return.
template <class Block, class One, class BlockOf>
int32_t runPerImage(ParallelExecutor* executor, int32_t nimages, TaskFunction task, One one, BlockOf blockOf) {
    if (executor == nullptr) {
        for (int32_t i = 0; i < nimages; ++i) {
            const int32_t r = one(i);
            if (r != 0) return r;
        }
        return 0;
    }
    if (runsInline(executor, kParallelThresholdHeight)) {
        int32_t r = 0;
        for (int32_t i = 0; i < nimages; ++i) r = zul_plix_result::orResult(r, one(i));
        return r;
    }
    const ExecutorCalls* calls = executorCalls();
    for (int32_t i = 0; i < nimages; ++i) {
        Block blk = blockOf(i);
        const int32_t r = calls->fork(executor, task, &blk, static_cast<int32_t>(sizeof(blk)));
        if (r != 0) return zul_plix_result::orResult(r, calls->join(executor));
    }
    return calls->join(executor);
}

}  // namespace hdrutil
}  // namespace zul_plix

extern "C" {
// base >= 2 and digits >= 2; the two configurations in use (2, 16) and (3, 10)
// give exactly the radical inverses of 1, 2, 3, ... scaled by the period.
ZUL_PLIX_EXPORT void zul_plix_VDC_init(zul_plix::VDC* vdc, uint32_t base, uint32_t digits);
ZUL_PLIX_EXPORT void zul_plix_VDC_reset(zul_plix::VDC* vdc);
ZUL_PLIX_EXPORT void zul_plix_VDC_next(zul_plix::VDC* vdc);

// Mean luma over nsamples points, rounded half up. 0x80000001 for a null
// pointer, nsamples below 1 or above 16843009, an empty image, format 255 or
// no plane 0 (*avg untouched); 0x80000010 with *avg = -1 for a format
// without luma (formats 15, 16, 19, 20, 24 to 28, 36 to 39 and 56 have it).
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getAvgY(int32_t* avg, const zul_plix::Image* image, int32_t nsamples);
// The mean of each image, one executor task per image (in order without an
// executor, stopping at the first failure). 0x80000001 for null arrays,
// count < 0 or nsamples < 1; else the OR of the images' results and the
// executor's codes.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getAvgYs(zul_plix::ParallelExecutor* executor, int32_t* avgs,
                                                  const zul_plix::Image* const* images, int32_t count,
                                                  int32_t nsamples);

// Workers (checked arguments) and the fork task {result, image, nsamples}.
uint32_t zul_plix_HDRUtil_getAvgYLuma(const zul_plix::Image* image, int32_t step, int32_t offset, int32_t nsamples);
uint32_t zul_plix_HDRUtil_getAvgYBayer(const zul_plix::Image* image, int32_t parity, int32_t nsamples);
int32_t zul_plix_HDRUtil_getAvgYsTask(void* block);
}

#endif
