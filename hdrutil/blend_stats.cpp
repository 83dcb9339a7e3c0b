/*
 * Samples blocks of two frames and a mask and builds histograms of their mixed values.
 * getStatBeforeBlendOn checks the images, clears the buffer and either counts the whole sequence
 * inline or forks it into runs. Each run seeks both position sequences to its first sample, so the
 * runs together visit the same blocks as one pass. Within a run a block is prefetched when its
 * position is drawn and counted some samples later. Forked runs share the output buffer and add to
 * it atomically, while the inline run writes it directly. The exported block samplers call the
 * counting step with a fixed layout and check nothing.
 */
#include "hdrutil/blend_stats.h"

#include <cstddef>
#include <cstring>

#include "core/result.h"
#include "hdrutil/pixel_op.h"
#include "hdrutil/prefetch.h"
#include "hdrutil/vdc_seq.h"
#include "image/image.h"

namespace {

namespace R = zul_plix_result;
using zul_plix::Image;
using namespace zul_plix::hdrutil;

// Word 0 is the sample count, so the histograms start at word 1 and follow one another 256 words
// apart.
constexpr int32_t kLumaBins = 1;
constexpr int32_t kUBins = 257;
constexpr int32_t kVBins = 513;

inline const uint8_t* row(const uint8_t* plane, int32_t pitch, int32_t y) {
    // Both operands are widened before the multiplication: row 40000 at a pitch of 61440 lies
    // 2457600000 bytes in, beyond a 32-bit int.
    return plane + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(pitch);
}

inline uint32_t binOf(uint32_t a, uint32_t b, uint32_t m) {
    // With m = 0 the mix is 255 * a and falls into bin a; with m = 255 it falls into bin b.
    const uint32_t v = b * m + a * (255u - m);
    // Divides by 255 without a division, leaning upwards: v = 0 gives 0, 1 and 255 give 1, and 256
    // gives 2. The largest mix, 65025, gives 255, so the index stays inside its histogram.
    return (v * 257u + 65407u) >> 16;
}

// Where a layout keeps the bytes of a 2 x 2 block.
enum class Kind { kPacked, kSemi422, kPlanar420, kSemi420 };
// Byte offsets that let one routine serve several byte orders of a layout. kPlanar420 uses none of
// them, since its U and V are told apart by plane.
struct BlockLayout {
    Kind kind;
    int32_t luma;  // packed: luma byte of the even pixel in its group
    int32_t u;     // packed: in the group; semi-planar: in the pair
    int32_t v;
};

// Counts the block at (x, y), x and y even.
void countBlock(const BlockLayout& l, uint32_t* stat, const Image* A, const Image* B, const Image* M, int32_t x,
                int32_t y) {
    // Nothing is checked here: columns x and x + 1 and rows y and y + 1 must lie inside all three
    // images.
    for (int32_t r = y; r < y + 2; ++r) {
        const uint8_t* m = row(M->plane0, M->pitch0, r);
        const uint8_t* a = row(A->plane0, A->pitch0, r);
        const uint8_t* b = row(B->plane0, B->pitch0, r);
        // A packed group of 4 bytes covers two pixels. At x = 6 with kUyvy the group starts at
        // byte 12, so the two luma bytes are 13 and 15.
        const int32_t o = l.kind == Kind::kPacked ? 4 * (x >> 1) + l.luma : x;
        const int32_t step = l.kind == Kind::kPacked ? 2 : 1;
        ++stat[kLumaBins + binOf(a[o], b[o], m[x])];
        ++stat[kLumaBins + binOf(a[o + step], b[o + step], m[x + 1])];
    }
    // The chroma samples of the block all take the weight of its top-left pixel, also those of the
    // second row in 4:2:2.
    const uint32_t m0 = row(M->plane0, M->pitch0, y)[x];
    switch (l.kind) {
        case Kind::kPacked:
        case Kind::kSemi422:
            // 4:2:2 has chroma in every row, so the block adds two counts to each chroma
            // histogram.
            for (int32_t r = y; r < y + 2; ++r) {
                const bool packed = l.kind == Kind::kPacked;
                const uint8_t* a = packed ? row(A->plane0, A->pitch0, r) : row(A->plane1, A->pitch1, r);
                const uint8_t* b = packed ? row(B->plane0, B->pitch0, r) : row(B->plane1, B->pitch1, r);
                const int32_t o = packed ? 4 * (x >> 1) : (x & ~1);
                ++stat[kUBins + binOf(a[o + l.u], b[o + l.u], m0)];
                ++stat[kVBins + binOf(a[o + l.v], b[o + l.v], m0)];
            }
            break;
        case Kind::kPlanar420: {
            // Chroma is halved both ways: the block at x = 6, y = 10 reads byte 3 of row 5 in
            // planes 1 and 2.
            const int32_t cy = y >> 1, cx = x >> 1;
            ++stat[kUBins + binOf(row(A->plane1, A->pitch1, cy)[cx], row(B->plane1, B->pitch1, cy)[cx], m0)];
            ++stat[kVBins + binOf(row(A->plane2, A->pitch2, cy)[cx], row(B->plane2, B->pitch2, cy)[cx], m0)];
            break;
        }
        case Kind::kSemi420: {
            // The U and V bytes alternate in plane 1, so the pair for x = 6 starts at byte 6, not
            // 3.
            const int32_t cy = y >> 1, o = x & ~1;
            const uint8_t* a = row(A->plane1, A->pitch1, cy);
            const uint8_t* b = row(B->plane1, B->pitch1, cy);
            ++stat[kUBins + binOf(a[o + l.u], b[o + l.u], m0)];
            ++stat[kVBins + binOf(a[o + l.v], b[o + l.v], m0)];
            break;
        }
    }
}

// Asks for the cache lines countBlock reads at (x, y): the samples lie far
// apart in frames much larger than the caches, so that each read would
// otherwise wait for memory on its own.
inline void prefetchBlock(const BlockLayout& l, const Image* A, const Image* B, const Image* M, int32_t x, int32_t y) {
    // These offsets follow those of countBlock. A mismatch would leave the counts right and only
    // waste the prefetch.
    const int32_t o = l.kind == Kind::kPacked ? 4 * (x >> 1) : x;
    for (int32_t r = y; r < y + 2; ++r) {
        prefetchLine(row(M->plane0, M->pitch0, r) + x);
        prefetchLine(row(A->plane0, A->pitch0, r) + o);
        prefetchLine(row(B->plane0, B->pitch0, r) + o);
    }
    switch (l.kind) {
        case Kind::kPacked:
            // Packed chroma lies in the same 4-byte group as the luma, which was asked for above.
            break;
        case Kind::kSemi422:
            for (int32_t r = y; r < y + 2; ++r) {
                prefetchLine(row(A->plane1, A->pitch1, r) + (x & ~1));
                prefetchLine(row(B->plane1, B->pitch1, r) + (x & ~1));
            }
            break;
        case Kind::kPlanar420: {
            const int32_t cy = y >> 1, cx = x >> 1;
            prefetchLine(row(A->plane1, A->pitch1, cy) + cx);
            prefetchLine(row(B->plane1, B->pitch1, cy) + cx);
            prefetchLine(row(A->plane2, A->pitch2, cy) + cx);
            prefetchLine(row(B->plane2, B->pitch2, cy) + cx);
            break;
        }
        case Kind::kSemi420: {
            const int32_t cy = y >> 1;
            prefetchLine(row(A->plane1, A->pitch1, cy) + (x & ~1));
            prefetchLine(row(B->plane1, B->pitch1, cy) + (x & ~1));
            break;
        }
    }
}

constexpr BlockLayout kYuyv{Kind::kPacked, 0, 1, 3};
constexpr BlockLayout kYvyu{Kind::kPacked, 0, 3, 1};
// In memory order a group is V, Y, U, Y, hence luma 1, u 2 and v 0.
constexpr BlockLayout kVyuy{Kind::kPacked, 1, 2, 0};
constexpr BlockLayout kUyvy{Kind::kPacked, 1, 0, 2};
constexpr BlockLayout kYuv422s{Kind::kSemi422, 0, 0, 1};
constexpr BlockLayout kYvu422s{Kind::kSemi422, 0, 1, 0};
constexpr BlockLayout kYuv420p{Kind::kPlanar420, 0, 0, 0};
constexpr BlockLayout kYuv420s{Kind::kSemi420, 0, 0, 1};
constexpr BlockLayout kYvu420s{Kind::kSemi420, 0, 1, 0};

// Returns a pointer to a constant with static lifetime, so a run can keep it; null marks a format
// that cannot be sampled.
const BlockLayout* layoutOf(int32_t format) {
    switch (format) {
        case 15: return &kYuyv;
        case 16: return &kYvyu;
        case 19: return &kVyuy;
        case 20: return &kUyvy;
        case 24: return &kYuv422s;
        case 25: return &kYuv420p;
        case 26: return &kYuv420s;
        case 27: return &kYvu422s;
        case 28: return &kYvu420s;
        default: return nullptr;
    }
}

// Histogram words a run of samples counts into (the sample-count word and
// the zero words after the histograms are not touched).
constexpr int32_t kCountedWords = kVBins + 256;

// Samples [begin, end) of the sequence counted into stat.
struct SampleRun {
    // Must stay the first member: forkSlices is given its address with the size of the whole
    // struct, and countRunTask casts the block back to SampleRun.
    SliceHeader header;
    const BlockLayout* layout;
    // The images and the buffer are borrowed from the caller and stay the caller's to free.
    const Image* first;
    const Image* second;
    const Image* mask;
    uint32_t* stat;
    int32_t nsamples;
    bool shared;  // stat is shared by the runs: add to it atomically
};

constexpr int32_t kRunsPerWorker = 4;

// Counts blocks [begin, end) of the sequence.
void countRun(const SampleRun& run, int32_t begin, int32_t end, uint32_t* stat) {
    const Image* A = run.first;
    const int32_t w = A->width, h = A->height;
    zul_plix::VdcSeq base2, base3;
    zul_plix_VdcSeq_init(&base2, 2, 65536);
    zul_plix_VdcSeq_init(&base3, 3, 65536);
    zul_plix::VdcSeq* xs = h > w ? &base2 : &base3;
    zul_plix::VdcSeq* ys = h > w ? &base3 : &base2;
    // Both sequences must be moved to the same index, or x and y would pair up differently from a
    // single pass and the counts would depend on the split.
    zul_plix::vdcSeqSeek(xs, static_cast<uint32_t>(begin));
    zul_plix::vdcSeqSeek(ys, static_cast<uint32_t>(begin));
    // Halving first and doubling after keeps x even and the block inside: a width of 5 gives 2, so
    // x is 0 or 2 and column 4 is not sampled. The 64-bit type keeps the product with u exact.
    const uint64_t halfW = static_cast<uint32_t>(w >> 1);
    const uint64_t halfH = static_cast<uint32_t>(h >> 1);
    // The blocks are taken some samples after their lines were asked for.
    visitAhead<SamplePoint>(
        end - begin,
        [&] {
            const uint32_t u = zul_plix_VdcSeq_nextUint32(xs);
            const uint32_t v = zul_plix_VdcSeq_nextUint32(ys);
            // At width 1920 a u of half the period gives 2 * (960 / 2) = 960.
            const SamplePoint p{static_cast<int32_t>(2 * (halfW * u / xs->period)),
                                static_cast<int32_t>(2 * (halfH * v / ys->period))};
            prefetchBlock(*run.layout, A, run.second, run.mask, p.x, p.y);
            return p;
        },
        [&](SamplePoint p, int32_t) { countBlock(*run.layout, stat, A, run.second, run.mask, p.x, p.y); });
}

int32_t countRunTask(void* block) {
    const auto* run = static_cast<const SampleRun*>(block);
    const RowRange range = nearestSlice(run->nsamples, run->header.i, run->header.n);
    // A single run has the buffer to itself and needs neither private histograms nor atomics.
    if (!run->shared) {
        countRun(*run, range.begin, range.end, run->stat);
        return 0;
    }
    TaskScope scope(run->header.executor);
    // Counting into a private array on the stack costs one atomic addition per non-empty bin at
    // the end, instead of one per sample.
    uint32_t own[kCountedWords] = {};
    countRun(*run, range.begin, range.end, own);
    // Starts past word 0, which already holds the sample count. Relaxed order is enough because
    // the additions commute and no run reads the shared totals.
    for (int32_t i = kLumaBins; i < kCountedWords; ++i)
        if (own[i] != 0) __atomic_fetch_add(&run->stat[i], own[i], __ATOMIC_RELAXED);
    return 0;
}

}  // namespace

namespace zul_plix {
namespace hdrutil {

int32_t getStatBeforeBlendOn(ParallelExecutor* executor, uint32_t* stat, const Image* first, const Image* second,
                             const Image* mask, int32_t nsamples) {
    if (stat == nullptr || first == nullptr || second == nullptr || mask == nullptr) return R::kInvalidArgument;
    // These checks come before the format lookup, so two frames of different formats are an
    // invalid argument even if neither format is supported.
    if (first->format != second->format || mask->format != kFormatUint8) return R::kInvalidArgument;
    const BlockLayout* layout = layoutOf(first->format);
    if (layout == nullptr) return R::kUnsupported;
    // Every block is read at the same place in the three images.
    const int32_t w = first->width;
    const int32_t h = first->height;
    // A side of 1 would halve to 0 and put the block at 0, with its second row or column outside
    // the image.
    if (w < 2 || h < 2 || second->width != w || second->height != h || mask->width != w || mask->height != h) {
        return R::kInvalidArgument;
    }
    // The mask is read through plane 0 alone, so that is the one plane it must have.
    if (!zul_plix_HDRUtil_isValidImage(first) || !zul_plix_HDRUtil_isValidImage(second) || mask->plane0 == nullptr) {
        return R::kInvalidArgument;
    }

    // The whole buffer of kBlendStatWords words is cleared because counting only adds; the words
    // past the V histogram stay 0.
    std::memset(stat, 0, sizeof(uint32_t) * kBlendStatWords);
    stat[0] = static_cast<uint32_t>(nsamples > 0 ? nsamples : 0);
    SampleRun run{};
    run.layout = layout;
    run.first = first;
    run.second = second;
    run.mask = mask;
    run.stat = stat;
    run.nsamples = nsamples > 0 ? nsamples : 0;
    if (runsInline(executor, run.nsamples)) {
        // Slice 0 of 1 covers the whole sequence, and shared is still false, so the task counts
        // straight into stat.
        run.header = SliceHeader{nullptr, 0, 1};
        return countRunTask(&run);
    }
    run.shared = true;
    // Several runs per worker: the reads wait on memory, and a worker that
    // is held up leaves its later runs to the others.
    int32_t runs = kRunsPerWorker * sliceCount(executor);
    // Keeps at least kParallelThresholdHeight samples in each run: a slice count of 3 asks for 12
    // runs, but five times the threshold in samples allows 5. The inline path must have taken
    // smaller sample counts, or this would give 0 runs.
    if (runs > run.nsamples / kParallelThresholdHeight) runs = run.nsamples / kParallelThresholdHeight;
    return forkSlices(executor, countRunTask, &run.header, static_cast<int32_t>(sizeof run), runs);
}

}  // namespace hdrutil
}  // namespace zul_plix

extern "C" {

// Each sampler adds one block to what stat already holds and leaves word 0 alone, so the caller
// clears the buffer, passes even coordinates and picks the function that matches the images'
// format.
#define ZUL_PLIX_HDRUTIL_STAT_BLOCK_BODY(name, layout)                                                   \
    int32_t name(uint32_t* stat, const Image* first, const Image* second, const Image* mask, int32_t x,   \
                 int32_t y) {                                                                             \
        countBlock(layout, stat, first, second, mask, x, y);                                              \
        return 0;                                                                                         \
    }
ZUL_PLIX_HDRUTIL_STAT_BLOCK_BODY(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv422i_yuyv, kYuyv)
ZUL_PLIX_HDRUTIL_STAT_BLOCK_BODY(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv422i_yvyu, kYvyu)
ZUL_PLIX_HDRUTIL_STAT_BLOCK_BODY(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv422i_vyuy, kVyuy)
ZUL_PLIX_HDRUTIL_STAT_BLOCK_BODY(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv422i_uyvy, kUyvy)
ZUL_PLIX_HDRUTIL_STAT_BLOCK_BODY(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv422s_yuv, kYuv422s)
ZUL_PLIX_HDRUTIL_STAT_BLOCK_BODY(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv420p, kYuv420p)
ZUL_PLIX_HDRUTIL_STAT_BLOCK_BODY(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv420s_yuv, kYuv420s)
ZUL_PLIX_HDRUTIL_STAT_BLOCK_BODY(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv422s_yvu, kYvu422s)
ZUL_PLIX_HDRUTIL_STAT_BLOCK_BODY(zul_plix_HDRUtil_getStatBeforeBlendBlock_yuv420s_yvu, kYvu420s)
#undef ZUL_PLIX_HDRUTIL_STAT_BLOCK_BODY

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_getStatBeforeBlend(uint32_t* stat, const Image* first, const Image* second,
                                                            const Image* mask, int32_t nsamples) {
    // The null executor makes the whole count run on the calling thread.
    return getStatBeforeBlendOn(nullptr, stat, first, second, mask, nsamples);
}

}  // extern "C"
