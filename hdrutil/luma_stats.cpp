/*
 * Estimates luma statistics of an image from a chosen number of sample points: mean and standard
 * deviation, or the deviation from a level given by the caller. lumaAccessOf reduces the format to
 * strided bytes or Bayer greens, and the matching sampler adds up what visitSamples hands it. The
 * single-image functions check their arguments, then turn the integer sums into rounded results.
 * The plural functions apply them to each image through runPerImage, with task functions that
 * unpack a block of arguments.
 */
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

// Keeps the 32-bit table sum from overflowing: 65000 samples of at most 255 squared add up to
// 4226625000, just below 2^32.
constexpr int32_t kMaxSigmaCount = 65000;

// The sample points of the VdcSeq pair (the same points as VdcPoints).
struct SeqPoints {
    VdcSeq base2;
    VdcSeq base3;
    // These point into the same object, so a copied SeqPoints would go on stepping the sequences
    // of the original.
    VdcSeq* xs;
    VdcSeq* ys;
    uint32_t width;
    uint32_t height;
    SeqPoints(int32_t w, int32_t h) {
        zul_plix_VdcSeq_init(&base2, 2, 65536);
        zul_plix_VdcSeq_init(&base3, 3, 65536);
        // The shorter side takes base 2 and the longer one base 3; a square image takes base 3 for
        // x. The two bases must differ, or x and y would advance in step and the points would fall
        // on a diagonal.
        xs = w < h ? &base2 : &base3;
        ys = w < h ? &base3 : &base2;
        width = static_cast<uint32_t>(w);
        height = static_cast<uint32_t>(h);
    }
    void next(int32_t* x, int32_t* y) {
        // Each call advances both sequences by one. A value below the period is scaled to a
        // coordinate below the side, with a 64-bit product: 32768 of a period of 65536 on a width
        // of 1920 gives x = 960.
        const uint32_t u = zul_plix_VdcSeq_nextUint32(xs);
        const uint32_t v = zul_plix_VdcSeq_nextUint32(ys);
        *x = static_cast<int32_t>(static_cast<uint64_t>(u) * width / xs->period);
        *y = static_cast<int32_t>(static_cast<uint64_t>(v) * height / ys->period);
    }
};

// The sum and the sum of squares of the first count samples.
template <class Luma>
void sumsOf(const Image* image, const Luma& luma, int32_t count, uint32_t* sum, uint64_t* sumOfSquares) {
    // The plain sum fits 32 bits only under the caller's limit on count. The squares reach 65025
    // each and could pass 2^32 after some 66000 samples, hence the 64-bit sum.
    uint32_t s = 0;
    uint64_t q = 0;
    visitSamples<SeqPoints>(image, luma, count, [&](uint32_t p) {
        s += p;
        q += p * p;
    });
    *sum = s;
    *sumOfSquares = q;
}

// The sum of the table entries of the first count samples' bytes.
template <class Luma>
uint32_t tableSumOf(const Image* image, const Luma& luma, const uint32_t* table, int32_t count) {
    uint32_t t = 0;
    // The sample indexes the table directly, so the table needs an entry for each of the 256 byte
    // values.
    visitSamples<VdcWalk>(image, luma, count, [&](uint32_t p) { t += table[p]; });
    return t;
}

// Arguments of one forked task. The pointers refer to the caller's arrays and image, which must
// outlive the task.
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

}  // namespace

extern "C" {

void zul_plix_HDRUtil_getAvgStdevYSample_luma(const Image* image, int32_t stride, int32_t offset, int32_t count,
                                              uint32_t* sum, uint64_t* sumOfSquares) {
    // The access is a template argument, so the layout is chosen once per image and not for each
    // sample.
    sumsOf(image, StridedLuma{stride, offset}, count, sum, sumOfSquares);
}

void zul_plix_HDRUtil_getAvgStdevYSample_bayer(const Image* image, int32_t parity, int32_t count, uint32_t* sum,
                                               uint64_t* sumOfSquares) {
    sumsOf(image, BayerGreen{parity}, count, sum, sumOfSquares);
}

uint32_t zul_plix_HDRUtil_getSigmaYSample_luma(const Image* image, int32_t stride, int32_t offset,
                                               const uint32_t* table, int32_t count) {
    return tableSumOf(image, StridedLuma{stride, offset}, table, count);
}

uint32_t zul_plix_HDRUtil_getSigmaYSample_bayer(const Image* image, int32_t parity, const uint32_t* table,
                                                int32_t count) {
    return tableSumOf(image, BayerGreen{parity}, table, count);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getAvgStdevY(int32_t* mean, int32_t* stdev, const Image* image,
                                                      int32_t count) {
    if (mean == nullptr || stdev == nullptr || image == nullptr) return R::kInvalidArgument;
    // The 32-bit sum of the samples bounds the count.
    if (count < 2 || count > kMaxByteSumCount) return R::kInvalidArgument;
    if (!lumaImageUsable(image)) return R::kInvalidArgument;
    const LumaAccess acc = lumaAccessOf(image->format);
    // An unsupported format is the one failure that writes the outputs, setting both to -1; the
    // argument errors above leave them untouched.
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
    // The divisor n(n - 1) gives the sample variance, and count >= 2 keeps it from being zero.
    const uint64_t d = static_cast<uint64_t>(n) * (n - 1u);
    // n·q is never below s·s for real samples, so the unsigned difference cannot wrap. Samples 10
    // and 20 give s = 30 and q = 500, so (1000 - 900 + 1) / 2 = 50. The largest value, 32513 for
    // samples 0 and 255, fits the narrowing below.
    const uint64_t variance = (static_cast<uint64_t>(n) * q - static_cast<uint64_t>(s) * s + (d >> 1)) / d;
    *stdev = zul_plix_isqrt(static_cast<int32_t>(static_cast<uint32_t>(variance)));
    return 0;
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getSigmaY(int32_t* sigma, const Image* image, uint32_t level,
                                                   int32_t count) {
    if (sigma == nullptr || image == nullptr) return R::kInvalidArgument;
    if (level > 255) return R::kInvalidArgument;
    if (count < 1 || count > kMaxSigmaCount) return R::kInvalidArgument;
    if (!lumaImageUsable(image)) return R::kInvalidArgument;
    // Allocated after the argument checks, so the returns above have nothing to free; each later
    // return must give the table back to this same heap.
    uint32_t* table = static_cast<uint32_t*>(zul_plix_Heap2_malloc(image->heap, 256 * static_cast<int32_t>(sizeof(uint32_t))));
    if (table == nullptr) return R::kOutOfMemory;
    for (uint32_t j = 0; j < 256; ++j) {
        const int32_t d = static_cast<int32_t>(j) - static_cast<int32_t>(level);
        // Squared distance of each byte value from the level, so the sampler does one lookup per
        // sample.
        table[j] = static_cast<uint32_t>(d * d);
    }
    const LumaAccess acc = lumaAccessOf(image->format);
    if (acc.kind < 0) {
        *sigma = -1;
        return R::orResult(R::kUnsupported, zul_plix_Heap2_free(image->heap, table));
    }
    const uint32_t t = acc.kind == 0 ? zul_plix_HDRUtil_getSigmaYSample_luma(image, acc.stride, acc.offset, table, count)
                                     : zul_plix_HDRUtil_getSigmaYSample_bayer(image, acc.parity, table, count);
    // Divides by n and not n - 1, since the level is given and not estimated from the samples.
    // With level 12, samples 10 and 20 add 4 + 64 = 68, and the root is taken of 34.
    const uint32_t n = static_cast<uint32_t>(count);
    *sigma = zul_plix_isqrt(static_cast<int32_t>((static_cast<uint64_t>(t) + (n >> 1)) / n));
    // The code of the free is the result, so the caller can see an error here although sigma is
    // already written.
    return zul_plix_Heap2_free(image->heap, table);
}

int32_t zul_plix_HDRUtil_getAvgStdevYTask(void* p) {
    AvgStdevBlock* blk = static_cast<AvgStdevBlock*>(p);
    // The scope object lives until the call in the return statement has finished.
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
    // Only the arrays and the lower bounds are tested here; null images, the upper limit of count
    // and the formats are judged image by image in the single-image function.
    if (means == nullptr || stdevs == nullptr || images == nullptr || nimages < 0 || count < 2) {
        return R::kInvalidArgument;
    }
    // The first lambda computes an image directly, the second packs the same arguments for a task.
    // Image i writes only means[i] and stdevs[i], so tasks share no output.
    return runPerImage<AvgStdevBlock>(
        executor, nimages, zul_plix_HDRUtil_getAvgStdevYTask,
        [&](int32_t i) { return zul_plix_HDRUtil_getAvgStdevY(&means[i], &stdevs[i], images[i], count); },
        [&](int32_t i) { return AvgStdevBlock{executor, &means[i], &stdevs[i], images[i], count}; });
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getSigmaYs(ParallelExecutor* executor, int32_t* sigmas,
                                                    const Image* const* images, const uint32_t* levels,
                                                    int32_t nimages, int32_t count) {
    if (sigmas == nullptr || images == nullptr || levels == nullptr || nimages < 0 || count < 1) {
        return R::kInvalidArgument;
    }
    return runPerImage<SigmaBlock>(
        executor, nimages, zul_plix_HDRUtil_getSigmaYTask,
        [&](int32_t i) { return zul_plix_HDRUtil_getSigmaY(&sigmas[i], images[i], levels[i], count); },
        [&](int32_t i) { return SigmaBlock{executor, &sigmas[i], images[i], levels[i], count}; });
}

}  // extern "C"
