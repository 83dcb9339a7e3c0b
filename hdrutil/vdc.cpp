/*
 * Estimates an image's mean luma over a repeatable set of sample points. The format code selects a
 * strided byte read or a Bayer green read, and meanOf sums those bytes at points made from a base
 * 2 and a base 3 digit sequence. Each estimate builds its own generators, so images share no
 * sequence state. The array entry point applies the single-image one to each image, directly or as
 * executor tasks.
 */
#include "hdrutil/vdc.h"

#include <cstddef>

#include "core/result.h"
#include "image/image.h"

namespace zul_plix {
namespace hdrutil {

// xs and ys point into *p itself, so a plain copy of the struct would still advance the original's
// sequences.
void vdcPointsInit(VdcPoints* p, int32_t width, int32_t height) {
    zul_plix_VDC_init(&p->base2, 2, 16);
    zul_plix_VDC_init(&p->base3, 3, 10);
    const bool portrait = width < height;
    p->xs = portrait ? &p->base2 : &p->base3;
    p->ys = portrait ? &p->base3 : &p->base2;
    p->width = static_cast<uint32_t>(width);
    p->height = static_cast<uint32_t>(height);
}

// Both sequences advance before they are read, so on 1920 x 1080 the first point is 19683 * 1920 /
// 59049 = 640 and 32768 * 1080 / 65536 = 540.
void vdcPointsNext(VdcPoints* p, int32_t* x, int32_t* y) {
    zul_plix_VDC_next(p->xs);
    zul_plix_VDC_next(p->ys);
    // current < period, so the quotients stay below the sides (the products
    // in 64 bits cannot wrap for any side).
    *x = static_cast<int32_t>(static_cast<uint64_t>(p->xs->current) * p->width / p->xs->period);
    *y = static_cast<int32_t>(static_cast<uint64_t>(p->ys->current) * p->height / p->ys->period);
}

// The initializers are kind, stride, offset, parity: {0, 2, 1, 0} reads x = 3 from byte 7 of the
// row.
LumaAccess lumaAccessOf(int32_t format) {
    switch (format) {
        case kFormatYuv422Yuyv: case kFormatYuv422Yvyu: return {0, 2, 0, 0};
        case kFormatYuv422Vyuy: case kFormatYuv422Uyvy: return {0, 2, 1, 0};
        case 24: case 25: case 26: case 27: case 28: case kFormatUint8: return {0, 1, 0, 0};
        case 36: case 39: return {1, 1, 0, 1};
        case 37: case 38: return {1, 1, 0, 0};
        default: return {-1, 0, 0, 0};
    }
}

}  // namespace hdrutil
}  // namespace zul_plix

namespace {

namespace R = zul_plix_result;
using zul_plix::Image;
using zul_plix::ParallelExecutor;
using namespace zul_plix::hdrutil;

template <class Luma>
uint32_t meanOf(const Image* image, const Luma& luma, int32_t nsamples) {
    // Cannot wrap while nsamples is at most kMaxByteSumCount, which getAvgY checks beforehand.
    uint32_t sum = 0;
    visitSamples<VdcWalk>(image, luma, nsamples, [&](uint32_t p) { sum += p; });
    return roundedByteMean(sum, nsamples);
}

struct AvgYBlock {
    ParallelExecutor* executor;
    int32_t* result;
    const Image* image;
    int32_t nsamples;
};

}  // namespace

extern "C" {

ZUL_PLIX_EXPORT void zul_plix_VDC_init(zul_plix::VDC* vdc, uint32_t base, uint32_t digits) {
    uint32_t p = base;
    for (uint32_t d = 2; d < digits; ++d) p *= base;  // base^(digits - 1), wrapping in unsigned
    vdc->period = base * p;
    vdc->topStep = vdc->period - p;
    vdc->current = 0;
    // The added 1 keeps the Q15 products exact: for base 3, (39366 * 10923) >> 15 is 13122, while
    // 10922 would give 13121.
    vdc->baseReciprocal = base != 0 ? 32767u / base + 1u : 0u;
    vdc->baseMinus1Reciprocal = base > 1 ? 32767u / (base - 1u) + 1u : 0u;
}

ZUL_PLIX_EXPORT void zul_plix_VDC_reset(zul_plix::VDC* vdc) { vdc->current = 0; }

// Adds one with the carry running from the top place down. Base 3 with 10 digits gives 19683,
// 39366, then 6561: at 39366 the top digit is full, so it is cleared, t drops to 13122 and half of
// that is added.
ZUL_PLIX_EXPORT void zul_plix_VDC_next(zul_plix::VDC* vdc) {
    uint32_t c = vdc->current;
    uint32_t t = vdc->topStep;
    // Clear the leading digits that are full (base - 1), from the top place down.
    while (c >= t && t != 0) {
        // Past the lowest place this truncates to 0, which ends the loop and lets the sequence
        // restart from 0.
        const uint32_t next = (vdc->baseReciprocal * t) >> 15;
        c -= t;
        t = next;
    }
    // One unit of the first place that was not full (0 when all were).
    vdc->current = c + ((vdc->baseMinus1Reciprocal * t) >> 15);
}

uint32_t zul_plix_HDRUtil_getAvgYLuma(const Image* image, int32_t step, int32_t offset, int32_t nsamples) {
    return meanOf(image, StridedLuma{step, offset}, nsamples);
}

uint32_t zul_plix_HDRUtil_getAvgYBayer(const Image* image, int32_t parity, int32_t nsamples) {
    return meanOf(image, BayerGreen{parity}, nsamples);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getAvgY(int32_t* avg, const Image* image, int32_t nsamples) {
    if (avg == nullptr || image == nullptr || nsamples <= 0 || nsamples > kMaxByteSumCount) {
        return R::kInvalidArgument;
    }
    if (!lumaImageUsable(image)) return R::kInvalidArgument;
    const LumaAccess acc = lumaAccessOf(image->format);
    if (acc.kind < 0) {
        *avg = -1;
        return R::kUnsupported;
    }
    const uint32_t mean = acc.kind == 0 ? zul_plix_HDRUtil_getAvgYLuma(image, acc.stride, acc.offset, nsamples)
                                        : zul_plix_HDRUtil_getAvgYBayer(image, acc.parity, nsamples);
    *avg = static_cast<int32_t>(mean);
    return 0;
}

int32_t zul_plix_HDRUtil_getAvgYsTask(void* p) {
    AvgYBlock* blk = static_cast<AvgYBlock*>(p);
    TaskScope scope(blk->executor);
    return zul_plix_HDRUtil_getAvgY(blk->result, blk->image, blk->nsamples);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getAvgYs(ParallelExecutor* executor, int32_t* avgs,
                                                  const Image* const* images, int32_t count, int32_t nsamples) {
    // The upper limit of nsamples is left to getAvgY, which refuses it per image.
    if (avgs == nullptr || images == nullptr || count < 0 || nsamples < 1) return R::kInvalidArgument;
    return runPerImage<AvgYBlock>(
        executor, count, zul_plix_HDRUtil_getAvgYsTask,
        [&](int32_t i) { return zul_plix_HDRUtil_getAvgY(&avgs[i], images[i], nsamples); },
        [&](int32_t i) { return AvgYBlock{executor, &avgs[i], images[i], nsamples}; });
}

}  // extern "C"
