/*
 * Filters an 8-bit plane with a 3x3 minimum, maximum, average or Sobel operation, split into a
 * horizontal pass per source row and a vertical combination of three row results. The entry point
 * checks the images, prepares a job on its stack and runs one kernel per band, inline or through
 * the executor. The kernels share that job and claim their bands through its atomic counter. Rows
 * at band edges go to a scratch image and reach the destination only after the kernels have
 * finished, because neighbouring bands still read those source rows. This also lets source and
 * destination be the same image.
 */
#include "hdrutil/filter3x3.h"

#include <cstring>

#include "concurrent/atomic.h"

using zul_plix::Filter3x3Job;
using zul_plix::Heap2;
using zul_plix::Image;
using zul_plix::ParallelExecutor;
using namespace zul_plix::hdrutil;
namespace R = zul_plix_result;

namespace {

// Row pass R(y) (three clamped neighbours of one row) and the combination of
// the row results above, at and below a pixel, per operation.
struct MinOp {
    // kCode selects the vector routines that belong to this operation; they have to produce the
    // same Row type and values as row and combine.
    static constexpr int32_t kCode = kFilter3x3Min;
    typedef uint8_t Row;
    static Row row(uint8_t l, uint8_t c, uint8_t r) {
        uint8_t m = l < c ? l : c;
        return m < r ? m : r;
    }
    static uint8_t combine(Row a, Row b, Row c) { return row(a, b, c); }
};
struct MaxOp {
    static constexpr int32_t kCode = kFilter3x3Max;
    typedef uint8_t Row;
    static Row row(uint8_t l, uint8_t c, uint8_t r) {
        uint8_t m = l > c ? l : c;
        return m > r ? m : r;
    }
    static uint8_t combine(Row a, Row b, Row c) { return row(a, b, c); }
};
struct AvgOp {
    static constexpr int32_t kCode = kFilter3x3Avg;
    // A sum of three bytes reaches 765, too much for a byte.
    typedef int16_t Row;
    static Row row(uint8_t l, uint8_t c, uint8_t r) { return static_cast<Row>(l + c + r); }
    // (S·7282 + 32768) >> 16 is S/9 rounded for every sum S of nine bytes.
    static uint8_t combine(Row a, Row b, Row c) {
        // For S = 14, 14·7282 + 32768 = 134716, which shifts down to 2 (14/9 is about 1.56); S =
        // 13 gives 1.
        return static_cast<uint8_t>((static_cast<uint32_t>(a + b + c) * 7282u + 32768u) >> 16);
    }
};
struct VSobelOp {
    static constexpr int32_t kCode = kFilter3x3VSobel;
    typedef int16_t Row;
    // The centre column has weight 0. The sign of the difference does not matter, since combine
    // takes the magnitude.
    static Row row(uint8_t l, uint8_t, uint8_t r) { return static_cast<Row>(l - r); }
    static uint8_t combine(Row a, Row b, Row c) {
        int32_t g = a + 2 * b + c;
        // The magnitude is at most 4·255 = 1020, and (1020 + 2) >> 2 is 255, so the cast cannot
        // wrap.
        return static_cast<uint8_t>(((g < 0 ? -g : g) + 2) >> 2);
    }
};
struct HSobelOp {
    static constexpr int32_t kCode = kFilter3x3HSobel;
    typedef int16_t Row;
    static Row row(uint8_t l, uint8_t c, uint8_t r) { return static_cast<Row>(l + 2 * c + r); }
    // The middle row has weight 0 here; the 1-2-1 weights were already applied along the row,
    // where the sum of at most 1020 fits 16 bits.
    static uint8_t combine(Row a, Row, Row c) {
        int32_t g = a - c;
        return static_cast<uint8_t>(((g < 0 ? -g : g) + 2) >> 2);
    }
};

template <class Op>
void rowPass(const Filter3x3Vector& vec, const uint8_t* s, int32_t w, typename Op::Row* out) {
    // The border pixel stands in for its missing neighbour. Reading s[1] and s[w - 2] requires a
    // width of at least 2, which the entry point enforces.
    out[0] = Op::row(s[0], s[0], s[1]);
    // A vector routine returns the first column it left undone, and the scalar loops go on from
    // there. Without one, a width of 20 runs 1 to 8 and 9 to 16 in blocks, then 17 and 18 singly,
    // and the last column on its own.
    int32_t x = vec.row != nullptr ? vec.row(s, w, out) : 1;
    for (; x + 8 <= w - 1; x += 8) {
        for (int32_t k = 0; k < 8; ++k) out[x + k] = Op::row(s[x + k - 1], s[x + k], s[x + k + 1]);
    }
    for (; x < w - 1; ++x) out[x] = Op::row(s[x - 1], s[x], s[x + 1]);
    out[w - 1] = Op::row(s[w - 2], s[w - 1], s[w - 1]);
}

template <class Op>
void combineRow(const Filter3x3Vector& vec, const typename Op::Row* a, const typename Op::Row* b,
                const typename Op::Row* c, int32_t w, uint8_t* out) {
    // Starts at 0 rather than 1, because this step reads only its own column and so has no border
    // case.
    const int32_t from = vec.combine != nullptr ? vec.combine(a, b, c, w, out) : 0;
    for (int32_t x = from; x < w; ++x) out[x] = Op::combine(a[x], b[x], c[x]);
}

// One band: claims its index, runs the row pass once per source row through a
// ring of three buffers, writes its inner rows straight into the destination
// and its first and last row into the scratch image.
template <class Op>
int32_t bandKernel(void* block) {
    typedef typename Op::Row Row;
    // The block holds a pointer to the job, not the job itself, so all kernels reach the same
    // counter and scratch image.
    Filter3x3Job* job = *static_cast<Filter3x3Job**>(block);
    TaskScope scope(job->executor);
    const int32_t i = zul_plix_AtomicInt32_getAndIncrement(&job->bandCounter);
    const int32_t n = job->bandCount;
    // An index outside the band count means there is nothing left to claim, which is not an error.
    if (i < 0 || i >= n) return 0;
    const Image* src = job->source;
    Image* dst = job->destination;
    const int32_t w = dst->width;
    const int32_t h = dst->height;
    const RowRange band = nearestSlice(h, i, n);
    if (band.begin >= band.end) return 0;

    // The size fits 32 bits because the entry point has checked 6 bytes a column, the widest Row
    // being 2 bytes.
    Row* ring = static_cast<Row*>(zul_plix_Heap2_malloc(job->arena, 3 * w * static_cast<int32_t>(sizeof(Row))));
    if (ring == nullptr) return R::kOutOfMemory;
    // Three consecutive rows fall into different slots, and row y + 1 replaces row y - 2, which is
    // no longer needed.
    auto buffer = [&](int32_t y) { return ring + (y % 3) * w; };
    const Filter3x3Vector vec = filter3x3VectorOf(Op::kCode);

    int32_t next = band.begin > 0 ? band.begin - 1 : 0;  // next source row for the row pass
    for (int32_t y = band.begin; y < band.end; ++y) {
        const int32_t below = y + 1 < h ? y + 1 : h - 1;
        // The first turn fills up to three rows and later ones at most one. For a band from 4 to
        // 8, y = 4 loads rows 3, 4 and 5, then y = 5 loads row 6 over row 3. Row y + 1 is thus
        // read before row y is written, as in-place filtering requires.
        for (; next <= below; ++next) rowPass<Op>(vec, rowOf(src, next), w, buffer(next));
        uint8_t* out;
        // Rows 2i and 2i + 1 of the scratch image belong to band i alone, so the kernels need no
        // lock for them.
        if (y == band.begin) {
            out = rowOf(&job->scratch, 2 * i);
        } else if (y == band.end - 1) {
            out = rowOf(&job->scratch, 2 * i + 1);
        } else {
            out = rowOf(dst, y);
        }
        // Above row 0 and below the last row the border row itself is used again.
        combineRow<Op>(vec, buffer(y > 0 ? y - 1 : 0), buffer(y), buffer(below), w, out);
        // A band of one row is both first and last but takes only the first branch above. The copy
        // fills the second scratch row too, since the entry point copies both back.
        if (band.end - band.begin == 1) std::memcpy(rowOf(&job->scratch, 2 * i + 1), out, static_cast<size_t>(w));
    }
    return zul_plix_Heap2_free(job->arena, ring);
}

typedef int32_t (*BandKernel)(void*);

// ORs the code of the release into the result, so a failure while freeing is reported even after a
// good run.
int32_t releaseScratch(Image* scratch, int32_t result) {
    return R::orResult(result, zul_plix_Image_init(scratch, 0, 0, nullptr, kFormatNone));
}

}  // namespace

extern "C" {

int32_t zul_plix_HDRUtil_filter3x3Band_min(void* block) { return bandKernel<MinOp>(block); }
int32_t zul_plix_HDRUtil_filter3x3Band_max(void* block) { return bandKernel<MaxOp>(block); }
int32_t zul_plix_HDRUtil_filter3x3Band_avg(void* block) { return bandKernel<AvgOp>(block); }
int32_t zul_plix_HDRUtil_filter3x3Band_vsobel(void* block) { return bandKernel<VSobelOp>(block); }
int32_t zul_plix_HDRUtil_filter3x3Band_hsobel(void* block) { return bandKernel<HSobelOp>(block); }

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter3x3(int32_t form, int32_t operation, Heap2* arena,
                                                   ParallelExecutor* executor, Image* dst, const Image* src) {
    if (form == 0) form = 1;
    (void)form;  // both forms run the same kernels
    if (dst == nullptr || src == nullptr) return R::kInvalidArgument;
    if (dst->width < 1 || dst->height < 1) return R::kInvalidArgument;
    // The kernels take width and height from the destination alone, so the source has to match
    // exactly.
    if (src->width != dst->width || src->height != dst->height || src->format != dst->format) {
        return R::kInvalidArgument;
    }
    BandKernel kernel;
    switch (operation) {
        case kFilter3x3Min: kernel = zul_plix_HDRUtil_filter3x3Band_min; break;
        case kFilter3x3Max: kernel = zul_plix_HDRUtil_filter3x3Band_max; break;
        case kFilter3x3Avg: kernel = zul_plix_HDRUtil_filter3x3Band_avg; break;
        case kFilter3x3VSobel: kernel = zul_plix_HDRUtil_filter3x3Band_vsobel; break;
        case kFilter3x3HSobel: kernel = zul_plix_HDRUtil_filter3x3Band_hsobel; break;
        default: return R::kUnsupported;
    }
    if (dst->format != kFormatUint8) return R::kUnsupported;
    // Every pixel reads its left, right, upper and lower neighbour.
    if (dst->width < 2 || dst->height < 2) return R::kInvalidArgument;
    if (dst->plane0 == nullptr || src->plane0 == nullptr) return R::kInvalidArgument;
    const int32_t w = dst->width;
    const int32_t h = dst->height;

    const bool inlineRun = runsInline(executor, h);
    const int32_t n = inlineRun ? 1 : sliceCount(executor);
    // Ring buffers (6 bytes a column) and the scratch image (2n rows) must fit.
    if (static_cast<int64_t>(w) * 6 > INT32_MAX || static_cast<int64_t>(w) * 2 * n > INT32_MAX) {
        return R::kInvalidArgument;
    }

    Filter3x3Job job;
    job.arena = arena;
    job.destination = dst;
    job.source = src;
    zul_plix_construct_Image(&job.scratch, arena);
    job.bandCount = n;
    // A null executor tells the kernel's task scope that it runs inline.
    job.executor = inlineRun ? nullptr : executor;
    // The counter has to be 0 before the first kernel starts, or bands would be skipped.
    zul_plix_AtomicInt32_getAndSet(&job.bandCounter, 0);

    int32_t r = zul_plix_Image_init(&job.scratch, w, 2 * n, nullptr, kFormatUint8);
    if (r != 0) return releaseScratch(&job.scratch, r);
    Filter3x3Job* jobAddress = &job;
    if (inlineRun) {
        r = kernel(&jobAddress);
    } else {
        r = forkCopies(executor, kernel, &jobAddress, static_cast<int32_t>(sizeof(jobAddress)), n);
    }
    // On a failure the destination may already hold inner rows of some bands, while the edge rows
    // are not copied.
    if (r != 0) return releaseScratch(&job.scratch, r);

    for (int32_t i = 0; i < n; ++i) {
        const RowRange band = nearestSlice(h, i, n);
        // An empty band wrote no scratch rows, and its end - 1 would address a row outside it.
        if (band.begin >= band.end) continue;
        std::memcpy(rowOf(dst, band.begin), rowOf(&job.scratch, 2 * i), static_cast<size_t>(w));
        std::memcpy(rowOf(dst, band.end - 1), rowOf(&job.scratch, 2 * i + 1), static_cast<size_t>(w));
    }
    return releaseScratch(&job.scratch, 0);
}

// Each use defines an exported function whose suffix is the first argument, so renaming one
// changes the binary interface.
#define QUENDRA_FILTER3X3_ENTRY(name, form, op)                                                             \
    ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter3x3_##name(Heap2* arena, ParallelExecutor* executor,     \
                                                              Image* dst, const Image* src) {               \
        return zul_plix_HDRUtil_filter3x3(form, op, arena, executor, dst, src);                             \
    }
QUENDRA_FILTER3X3_ENTRY(min, 0, kFilter3x3Min)
QUENDRA_FILTER3X3_ENTRY(min_neon, 1, kFilter3x3Min)
QUENDRA_FILTER3X3_ENTRY(max, 0, kFilter3x3Max)
QUENDRA_FILTER3X3_ENTRY(max_neon, 1, kFilter3x3Max)
QUENDRA_FILTER3X3_ENTRY(avg, 0, kFilter3x3Avg)
QUENDRA_FILTER3X3_ENTRY(avg_neon, 1, kFilter3x3Avg)
QUENDRA_FILTER3X3_ENTRY(vsobel, 0, kFilter3x3VSobel)
QUENDRA_FILTER3X3_ENTRY(vsobel_neon, 1, kFilter3x3VSobel)
QUENDRA_FILTER3X3_ENTRY(hsobel, 0, kFilter3x3HSobel)
QUENDRA_FILTER3X3_ENTRY(hsobel_neon, 1, kFilter3x3HSobel)
#undef QUENDRA_FILTER3X3_ENTRY

}  // extern "C"
