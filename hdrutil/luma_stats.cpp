#include "hdrutil/luma_stats.h"

#include <cstddef>

#include "core/heap2.h"
#include "core/isqrt.h"
#include "core/result.h"
#include "hdrutil/vdc.h"
#include "hdrutil/vdc_seq.h"
#include "image/image.h"

namespace {

namespace R = zul_plix_result;
using zul_plix::Image;
using zul_plix::ParallelExecutor;
using zul_plix::VdcSeq;
using namespace zul_plix::hdrutil;

constexpr int32_t kMaxSigmaCount = 65000;

inline const uint8_t* rowAt(const Image* img, int32_t y) {
    return img->plane0 + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(img->pitch0);
}

// The sample points of the VdcSeq pair (the same points as VdcPoints).
struct SeqPoints {
    VdcSeq base2;
    VdcSeq base3;
    VdcSeq* xs;
    VdcSeq* ys;
    uint32_t width;
    uint32_t height;
    SeqPoints(int32_t w, int32_t h) {
        zul_plix_VdcSeq_init(&base2, 2, 65536);
        zul_plix_VdcSeq_init(&base3, 3, 65536);
        xs = w < h ? &base2 : &base3;
        ys = w < h ? &base3 : &base2;
        width = static_cast<uint32_t>(w);
        height = static_cast<uint32_t>(h);
    }
    void next(int32_t* x, int32_t* y) {
        const uint32_t u = zul_plix_VdcSeq_nextUint32(xs);
        const uint32_t v = zul_plix_VdcSeq_nextUint32(ys);
        *x = static_cast<int32_t>(static_cast<uint64_t>(u) * width / xs->period);
        *y = static_cast<int32_t>(static_cast<uint64_t>(v) * height / ys->period);
    }
};

// How the luma byte of a pixel is found: kind 0 stride/offset, 1 Bayer green.
struct LumaAccess {
    int32_t kind;  // -1: no luma
    int32_t stride;
    int32_t offset;
    int32_t parity;
};
LumaAccess accessOf(int32_t format) {
    switch (format) {
        case kFormatYuv422Yuyv: case kFormatYuv422Yvyu: return {0, 2, 0, 0};
        case kFormatYuv422Vyuy: case kFormatYuv422Uyvy: return {0, 2, 1, 0};
        case 24: case 25: case 26: case 27: case 28: case kFormatUint8: return {0, 1, 0, 0};
        case 36: case 39: return {1, 1, 0, 1};
        case 37: case 38: return {1, 1, 0, 0};
        default: return {-1, 0, 0, 0};
    }
}

struct AvgStdevBlock {
    ParallelExecutor* executor;
    int32_t* mean;
    int32_t* stdev;
    const Image* image;
    int32_t count;
};
struct SigmaBlock {
    ParallelExecutor* executor;
    int32_t* sigma;
    const Image* image;
    uint32_t level;
    int32_t count;
};

template <class Block, class Run>
int32_t forkPerImage(ParallelExecutor* executor, int32_t nimages, TaskFunction task, Run blockOf) {
    const ExecutorCalls* calls = executorCalls();
    for (int32_t i = 0; i < nimages; ++i) {
        Block blk = blockOf(i);
        const int32_t r = calls->fork(executor, task, &blk, static_cast<int32_t>(sizeof(blk)));
        // The forked tasks write into the caller's arrays: wait for them.
        if (r != 0) return R::orResult(r, calls->join(executor));
    }
    return calls->join(executor);
}

}  // namespace

extern "C" {

void zul_plix_HDRUtil_getAvgStdevYSample_luma(const Image* image, int32_t stride, int32_t offset, int32_t count,
                                              uint32_t* sum, uint64_t* sumOfSquares) {
    SeqPoints pts(image->width, image->height);
    uint32_t s = 0;
    uint64_t q = 0;
    for (int32_t k = 0; k < count; ++k) {
        int32_t x, y;
        pts.next(&x, &y);
        const uint32_t p = rowAt(image, y)[static_cast<ptrdiff_t>(x) * stride + offset];
        s += p;
        q += p * p;
    }
    *sum = s;
    *sumOfSquares = q;
}

void zul_plix_HDRUtil_getAvgStdevYSample_bayer(const Image* image, int32_t parity, int32_t count, uint32_t* sum,
                                               uint64_t* sumOfSquares) {
    SeqPoints pts(image->width, image->height);
    uint32_t s = 0;
    uint64_t q = 0;
    for (int32_t k = 0; k < count; ++k) {
        int32_t x, y;
        pts.next(&x, &y);
        const uint32_t p = rowAt(image, y)[bayerGreenColumn(x, y, parity, image->width)];
        s += p;
        q += p * p;
    }
    *sum = s;
    *sumOfSquares = q;
}

uint32_t zul_plix_HDRUtil_getSigmaYSample_luma(const Image* image, int32_t stride, int32_t offset,
                                               const uint32_t* table, int32_t count) {
    VdcPoints pts;
    vdcPointsInit(&pts, image->width, image->height);
    uint32_t t = 0;
    for (int32_t k = 0; k < count; ++k) {
        int32_t x, y;
        vdcPointsNext(&pts, &x, &y);
        t += table[rowAt(image, y)[static_cast<ptrdiff_t>(x) * stride + offset]];
    }
    return t;
}

uint32_t zul_plix_HDRUtil_getSigmaYSample_bayer(const Image* image, int32_t parity, const uint32_t* table,
                                                int32_t count) {
    VdcPoints pts;
    vdcPointsInit(&pts, image->width, image->height);
    uint32_t t = 0;
    for (int32_t k = 0; k < count; ++k) {
        int32_t x, y;
        vdcPointsNext(&pts, &x, &y);
        t += table[rowAt(image, y)[bayerGreenColumn(x, y, parity, image->width)]];
    }
    return t;
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getAvgStdevY(int32_t* mean, int32_t* stdev, const Image* image,
                                                      int32_t count) {
    if (mean == nullptr || stdev == nullptr || image == nullptr) return R::kInvalidArgument;
    // The 32-bit sum of the samples bounds the count.
    if (count < 2 || count > kMaxByteSumCount) return R::kInvalidArgument;
    if (image->width <= 0 || image->height <= 0 || image->format == kFormatNone) return R::kInvalidArgument;
    if (image->plane0 == nullptr) return R::kInvalidArgument;
    const LumaAccess acc = accessOf(image->format);
    if (acc.kind < 0) {
        *mean = -1;
        *stdev = -1;
        return R::kUnsupported;
    }
    uint32_t s = 0;
    uint64_t q = 0;
    if (acc.kind == 0) {
        zul_plix_HDRUtil_getAvgStdevYSample_luma(image, acc.stride, acc.offset, count, &s, &q);
    } else {
        zul_plix_HDRUtil_getAvgStdevYSample_bayer(image, acc.parity, count, &s, &q);
    }
    const uint32_t n = static_cast<uint32_t>(count);
    *mean = static_cast<int32_t>((static_cast<uint64_t>(s) + (n >> 1)) / n);
    const uint64_t d = static_cast<uint64_t>(n) * (n - 1u);
    const uint64_t variance = (static_cast<uint64_t>(n) * q - static_cast<uint64_t>(s) * s + (d >> 1)) / d;
    *stdev = zul_plix_isqrt(static_cast<int32_t>(static_cast<uint32_t>(variance)));
    return 0;
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getSigmaY(int32_t* sigma, const Image* image, uint32_t level,
                                                   int32_t count) {
    if (sigma == nullptr || image == nullptr) return R::kInvalidArgument;
    if (level > 255) return R::kInvalidArgument;
    if (count < 1 || count > kMaxSigmaCount) return R::kInvalidArgument;
    if (image->width <= 0 || image->height <= 0 || image->format == kFormatNone) return R::kInvalidArgument;
    if (image->plane0 == nullptr) return R::kInvalidArgument;
    uint32_t* table = static_cast<uint32_t*>(zul_plix_Heap2_malloc(image->heap, 256 * static_cast<int32_t>(sizeof(uint32_t))));
    if (table == nullptr) return R::kOutOfMemory;
    for (uint32_t j = 0; j < 256; ++j) {
        const int32_t d = static_cast<int32_t>(j) - static_cast<int32_t>(level);
        table[j] = static_cast<uint32_t>(d * d);
    }
    const LumaAccess acc = accessOf(image->format);
    if (acc.kind < 0) {
        *sigma = -1;
        return R::orResult(R::kUnsupported, zul_plix_Heap2_free(image->heap, table));
    }
    const uint32_t t = acc.kind == 0 ? zul_plix_HDRUtil_getSigmaYSample_luma(image, acc.stride, acc.offset, table, count)
                                     : zul_plix_HDRUtil_getSigmaYSample_bayer(image, acc.parity, table, count);
    const uint32_t n = static_cast<uint32_t>(count);
    *sigma = zul_plix_isqrt(static_cast<int32_t>((static_cast<uint64_t>(t) + (n >> 1)) / n));
    return zul_plix_Heap2_free(image->heap, table);
}

int32_t zul_plix_HDRUtil_getAvgStdevYTask(void* p) {
    AvgStdevBlock* blk = static_cast<AvgStdevBlock*>(p);
    TaskScope scope(blk->executor);
    return zul_plix_HDRUtil_getAvgStdevY(blk->mean, blk->stdev, blk->image, blk->count);
}

int32_t zul_plix_HDRUtil_getSigmaYTask(void* p) {
    SigmaBlock* blk = static_cast<SigmaBlock*>(p);
    TaskScope scope(blk->executor);
    return zul_plix_HDRUtil_getSigmaY(blk->sigma, blk->image, blk->level, blk->count);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getAvgStdevYs(ParallelExecutor* executor, int32_t* means, int32_t* stdevs,
                                                       const Image* const* images, int32_t nimages, int32_t count) {
    if (means == nullptr || stdevs == nullptr || images == nullptr || nimages < 0 || count < 2) {
        return R::kInvalidArgument;
    }
    if (executor == nullptr) {
        for (int32_t i = 0; i < nimages; ++i) {
            const int32_t r = zul_plix_HDRUtil_getAvgStdevY(&means[i], &stdevs[i], images[i], count);
            if (r != 0) return r;
        }
        return 0;
    }
    if (runsInline(executor, kParallelThresholdHeight)) {
        // Called from a task of this executor: every image here, in order.
        int32_t r = 0;
        for (int32_t i = 0; i < nimages; ++i) {
            r = R::orResult(r, zul_plix_HDRUtil_getAvgStdevY(&means[i], &stdevs[i], images[i], count));
        }
        return r;
    }
    return forkPerImage<AvgStdevBlock>(executor, nimages, zul_plix_HDRUtil_getAvgStdevYTask, [&](int32_t i) {
        return AvgStdevBlock{executor, &means[i], &stdevs[i], images[i], count};
    });
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getSigmaYs(ParallelExecutor* executor, int32_t* sigmas,
                                                    const Image* const* images, const uint32_t* levels,
                                                    int32_t nimages, int32_t count) {
    if (sigmas == nullptr || images == nullptr || levels == nullptr || nimages < 0 || count < 1) {
        return R::kInvalidArgument;
    }
    if (executor == nullptr) {
        for (int32_t i = 0; i < nimages; ++i) {
            const int32_t r = zul_plix_HDRUtil_getSigmaY(&sigmas[i], images[i], levels[i], count);
            if (r != 0) return r;
        }
        return 0;
    }
    if (runsInline(executor, kParallelThresholdHeight)) {
        int32_t r = 0;
        for (int32_t i = 0; i < nimages; ++i) {
            r = R::orResult(r, zul_plix_HDRUtil_getSigmaY(&sigmas[i], images[i], levels[i], count));
        }
        return r;
    }
    return forkPerImage<SigmaBlock>(executor, nimages, zul_plix_HDRUtil_getSigmaYTask, [&](int32_t i) {
        return SigmaBlock{executor, &sigmas[i], images[i], levels[i], count};
    });
}

}  // extern "C"
