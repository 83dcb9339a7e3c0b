/*
 * Combines two 8-bit images pixel by pixel into a third, in two families: minimum, maximum and
 * absolute difference with an optional shift of the second image, and an AND and OR built on
 * products. The exported functions check the images, pack the arguments into a block on the stack
 * and pass it with a task function to runClaimedSlices. The task takes the slice number and count
 * from the block's header and calls the stored worker, whose row loop is a template over a small
 * struct with a static apply. The workers check nothing themselves, so a direct caller of a stripe
 * function must meet the drivers' conditions first.
 */
#include "hdrutil/yimage_op.h"

#include "image/image.h"

using zul_plix::Image;
using zul_plix::ParallelExecutor;
using namespace zul_plix::hdrutil;
namespace R = zul_plix_result;

namespace {

struct OpMin {
    static uint8_t apply(uint8_t p, uint8_t q) { return p < q ? p : q; }
};
struct OpMax {
    static uint8_t apply(uint8_t p, uint8_t q) { return p > q ? p : q; }
};
// The larger value is the one subtracted from, so the result stays in 0 to 255 and the cast loses
// nothing: 10 and 250 give 240 in either order.
struct OpDiff {
    static uint8_t apply(uint8_t p, uint8_t q) { return static_cast<uint8_t>(p > q ? p - q : q - p); }
};

// Limits v to 0 .. last, where last must be at least 0. The parameter is 64 bits wide so that
// callers can add a displacement without overflow, and the final cast is exact because v is then
// no larger than last.
int32_t clampIndex(int64_t v, int32_t last) {
    if (v < 0) return 0;
    if (v > last) return last;
    return static_cast<int32_t>(v);
}

// Block form: the columns whose displaced column lies inside the image in
// runs of 32 and 8, the |dx| edge columns one by one with the clamped column.
template <class Op>
int32_t yImageOpRows(Image* dst, const Image* a, const Image* b, int32_t dx, int32_t dy, int32_t i, int32_t n) {
    const int32_t w = dst->width;
    const int32_t h = dst->height;
    RowRange rows = nearestSlice(h, i, n);
    // Columns [inBegin, inEnd) read b inside the image.
    const int32_t inBegin = dx < 0 ? -dx : 0;
    // Needs |dx| < w, which the driver checks. For w = 100, dx = 5 gives the inner columns 0 to 94
    // and dx = -3 gives 3 to 99; a larger shift would put these bounds outside the row.
    const int32_t inEnd = dx > 0 ? w - dx : w;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        // The driver sets no limit on dy, so the sum is formed in 64 bits. With h = 10 and dy = 3,
        // row 8 reads row 9 of b; a dy beyond the height makes every row read the first or last
        // row of b.
        const int32_t yb = clampIndex(static_cast<int64_t>(y) + dy, h - 1);
        uint8_t* d = rowOf(dst, y);
        const uint8_t* pa = rowOf(a, y);
        const uint8_t* pb = rowOf(b, yb);
        // Here x + dx is negative, so the first sample of b's row stands in. The loop is empty
        // when dx >= 0.
        for (int32_t x = 0; x < inBegin; ++x) d[x] = Op::apply(pa[x], pb[0]);
        int32_t x = inBegin;
        // With w = 100 and dx = 5 the inner range ends at 95: two runs of 32 reach column 64,
        // three runs of 8 reach 88, the single steps finish 88 to 94, and the edge loop below
        // writes 95 to 99.
        for (; x + 32 <= inEnd; x += 32) {
            for (int32_t k = 0; k < 32; ++k) d[x + k] = Op::apply(pa[x + k], pb[x + k + dx]);
        }
        for (; x + 8 <= inEnd; x += 8) {
            for (int32_t k = 0; k < 8; ++k) d[x + k] = Op::apply(pa[x + k], pb[x + k + dx]);
        }
        for (; x < inEnd; ++x) d[x] = Op::apply(pa[x], pb[x + dx]);
        // Here x + dx is past the row, so b's last sample is repeated. The loop is empty when dx
        // <= 0, because inEnd is then w.
        for (x = inEnd; x < w; ++x) d[x] = Op::apply(pa[x], pb[w - 1]);
    }
    return 0;
}

// Portable per-pixel form of the same rule.
template <class Op>
int32_t yImageOpRowsNaive(Image* dst, const Image* a, const Image* b, int32_t dx, int32_t dy, int32_t i,
                          int32_t n) {
    const int32_t w = dst->width;
    const int32_t h = dst->height;
    RowRange rows = nearestSlice(h, i, n);
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        const uint8_t* pb = rowOf(b, clampIndex(static_cast<int64_t>(y) + dy, h - 1));
        const uint8_t* pa = rowOf(a, y);
        uint8_t* d = rowOf(dst, y);
        // Clamping each column gives the same bytes as the block form wherever |dx| < w, and also
        // stays inside the row for larger shifts, which the block form does not.
        for (int32_t x = 0; x < w; ++x) d[x] = Op::apply(pa[x], pb[clampIndex(static_cast<int64_t>(x) + dx, w - 1)]);
    }
    return 0;
}

// The block and the naive stripes share this signature, but the driver's switch picks from the
// block stripes.
typedef int32_t (*YImageOpWorker)(Image*, const Image*, const Image*, int32_t, int32_t, int32_t, int32_t);

// The driver fills in the fields after header and leaves header zeroed; the task reads executor, i
// and n from it.
struct YImageOpBlock {
    SliceHeader header;
    YImageOpWorker worker;
    Image* dst;
    const Image* a;
    const Image* b;
    int32_t dx;
    int32_t dy;
};

// The scope object is created before the worker runs and destroyed after its result is taken, so
// it spans the whole slice.
int32_t yImageOpTask(void* p) {
    YImageOpBlock* blk = static_cast<YImageOpBlock*>(p);
    TaskScope scope(blk->header.executor);
    return blk->worker(blk->dst, blk->a, blk->b, blk->dx, blk->dy, blk->header.i, blk->header.n);
}

// Compares size and format but not the pixel pointer. It dereferences img, so the null test has to
// come first, and the caller tests plane0 itself.
bool isUsableUint8(const Image* img, int32_t w, int32_t h) {
    return img->width == w && img->height == h && img->format == kFormatUint8;
}

// (255·255·257 + 32768) >> 16 stays in 32 bits; this is the division by 255
// used for mask values, which is not t/255 rounded to nearest for every t.
inline uint8_t div255(uint32_t t) { return static_cast<uint8_t>((t * 257u + 32768u) >> 16); }

// Inverts both values, multiplies and inverts back. 128 with 128 gives 127 · 127 = 16129, which
// div255 turns into 63, so the result is 192. A 0 on one side returns the other value unchanged,
// and a 255 on either side gives 255.
struct MvlOr {
    static uint8_t apply(uint8_t p, uint8_t q) {
        return static_cast<uint8_t>(255u - div255((255u - p) * (255u - q)));
    }
};
// 128 with 128 gives 16384, which div255 turns into 64. A 255 on one side returns the other value
// unchanged, and a 0 gives 0. The cast keeps the arithmetic unsigned up to 255 · 255.
struct MvlAnd {
    static uint8_t apply(uint8_t p, uint8_t q) { return div255(static_cast<uint32_t>(p) * q); }
};

template <class Op>
int32_t mvl8Rows(Image* dst, const Image* a, const Image* b, int32_t i, int32_t n) {
    const int32_t w = dst->width;
    // Slices are cut on row pairs here, unlike nearestSlice above: with 5 rows, row 4 of dst keeps
    // its old content.
    RowRange rows = evenSlice(dst->height, i, n);
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        uint8_t* d = rowOf(dst, y);
        const uint8_t* pa = rowOf(a, y);
        const uint8_t* pb = rowOf(b, y);
        int32_t x = 0;
        for (; x + 32 <= w; x += 32) {
            // Each output pixel depends on the same position of a and b alone, which is why dst
            // may be either input.
            for (int32_t k = 0; k < 32; ++k) d[x + k] = Op::apply(pa[x + k], pb[x + k]);
        }
        for (; x + 8 <= w; x += 8) {
            for (int32_t k = 0; k < 8; ++k) d[x + k] = Op::apply(pa[x + k], pb[x + k]);
        }
        for (; x < w; ++x) d[x] = Op::apply(pa[x], pb[x]);
    }
    return 0;
}

typedef int32_t (*Mvl8Worker)(Image*, const Image*, const Image*, int32_t, int32_t);

struct Mvl8Block {
    SliceHeader header;
    Mvl8Worker worker;
    Image* dst;
    const Image* a;
    const Image* b;
};

int32_t mvl8Task(void* p) {
    Mvl8Block* blk = static_cast<Mvl8Block*>(p);
    TaskScope scope(blk->header.executor);
    return blk->worker(blk->dst, blk->a, blk->b, blk->header.i, blk->header.n);
}

// The null tests must stay ahead of the size tests, which dereference the images.
int32_t mvl8Run(Mvl8Worker worker, ParallelExecutor* executor, Image* dst, const Image* a, const Image* b) {
    if (dst == nullptr) return R::kInvalidArgument;
    if (a == nullptr || b == nullptr) return R::kInvalidArgument;
    if (dst->width < 1 || dst->height < 1) return R::kInvalidArgument;
    if (a->width != dst->width || a->height != dst->height) return R::kInvalidArgument;
    if (b->width != dst->width || b->height != dst->height) return R::kInvalidArgument;
    // Formats are compared with each other before the type is tested, so mixed formats return
    // kInvalidArgument, while three images of one equal but non-UINT8 format return kUnsupported.
    if (a->format != dst->format || b->format != dst->format) return R::kInvalidArgument;
    if (dst->format != kFormatUint8) return R::kUnsupported;
    // Images without pixels never reach the workers.
    if (dst->plane0 == nullptr || a->plane0 == nullptr || b->plane0 == nullptr) return R::kInvalidArgument;
    Mvl8Block blk{};
    blk.worker = worker;
    blk.dst = dst;
    blk.a = a;
    blk.b = b;
    // The block is a local variable, so no slice may still be using it once this call returns.
    return runClaimedSlices(executor, dst->height, mvl8Task, &blk);
}

}  // namespace

extern "C" {

int32_t zul_plix_HDRUtil_yImageOpStripe_min(Image* dst, const Image* a, const Image* b, int32_t dx, int32_t dy,
                                            int32_t i, int32_t n) {
    return yImageOpRows<OpMin>(dst, a, b, dx, dy, i, n);
}
int32_t zul_plix_HDRUtil_yImageOpStripe_max(Image* dst, const Image* a, const Image* b, int32_t dx, int32_t dy,
                                            int32_t i, int32_t n) {
    return yImageOpRows<OpMax>(dst, a, b, dx, dy, i, n);
}
int32_t zul_plix_HDRUtil_yImageOpStripe_diff(Image* dst, const Image* a, const Image* b, int32_t dx, int32_t dy,
                                             int32_t i, int32_t n) {
    return yImageOpRows<OpDiff>(dst, a, b, dx, dy, i, n);
}
// The driver does not reach the naive stripes; they have to be called by name with a slice number
// and count.
int32_t zul_plix_HDRUtil_yImageOpStripe_min_naive(Image* dst, const Image* a, const Image* b, int32_t dx,
                                                  int32_t dy, int32_t i, int32_t n) {
    return yImageOpRowsNaive<OpMin>(dst, a, b, dx, dy, i, n);
}
int32_t zul_plix_HDRUtil_yImageOpStripe_max_naive(Image* dst, const Image* a, const Image* b, int32_t dx,
                                                  int32_t dy, int32_t i, int32_t n) {
    return yImageOpRowsNaive<OpMax>(dst, a, b, dx, dy, i, n);
}
int32_t zul_plix_HDRUtil_yImageOpStripe_diff_naive(Image* dst, const Image* a, const Image* b, int32_t dx,
                                                   int32_t dy, int32_t i, int32_t n) {
    return yImageOpRowsNaive<OpDiff>(dst, a, b, dx, dy, i, n);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp(int32_t form, int32_t operation, ParallelExecutor* executor,
                                                  Image* dst, const Image* a, const Image* b, int32_t dx,
                                                  int32_t dy) {
    // Forms 0 and 1 take the same path from here, so the plain and the _neon entry points below
    // run the same workers.
    if (form == 0) form = 1;
    if (form != 1) return R::kUnsupported;
    YImageOpWorker worker;
    switch (operation) {
        case kYImageOpMin: worker = zul_plix_HDRUtil_yImageOpStripe_min; break;
        case kYImageOpMax: worker = zul_plix_HDRUtil_yImageOpStripe_max; break;
        case kYImageOpDiff: worker = zul_plix_HDRUtil_yImageOpStripe_diff; break;
        // The operation is checked before the images, so an unknown code returns kUnsupported even
        // with null images.
        default: return R::kUnsupported;
    }
    if (dst == nullptr || a == nullptr || b == nullptr) return R::kInvalidArgument;
    if (dst->width < 1 || dst->height < 1) return R::kInvalidArgument;
    // A format other than UINT8 counts as kInvalidArgument here, whereas mvl8Run can answer
    // kUnsupported.
    if (dst->format != kFormatUint8 || dst->plane0 == nullptr) return R::kInvalidArgument;
    if (!isUsableUint8(a, dst->width, dst->height) || a->plane0 == nullptr) return R::kInvalidArgument;
    if (!isUsableUint8(b, dst->width, dst->height) || b->plane0 == nullptr) return R::kInvalidArgument;
    // The columns read inside b must not be a negative count.
    if (dx <= -dst->width || dx >= dst->width) return R::kInvalidArgument;
    // A displaced b is read at rows and columns that would already be written.
    if ((dx != 0 || dy != 0) && dst->plane0 == b->plane0) return R::kInvalidArgument;
    YImageOpBlock blk{};
    blk.worker = worker;
    blk.dst = dst;
    blk.a = a;
    blk.b = b;
    blk.dx = dx;
    blk.dy = dy;
    return runClaimedSlices(executor, dst->height, yImageOpTask, &blk);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_min(ParallelExecutor* executor, Image* dst, const Image* a,
                                                      const Image* b) {
    return zul_plix_HDRUtil_yImageOp(0, kYImageOpMin, executor, dst, a, b, 0, 0);
}
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_min_neon(ParallelExecutor* executor, Image* dst, const Image* a,
                                                           const Image* b) {
    return zul_plix_HDRUtil_yImageOp(1, kYImageOpMin, executor, dst, a, b, 0, 0);
}
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_max(ParallelExecutor* executor, Image* dst, const Image* a,
                                                      const Image* b) {
    return zul_plix_HDRUtil_yImageOp(0, kYImageOpMax, executor, dst, a, b, 0, 0);
}
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_max_neon(ParallelExecutor* executor, Image* dst, const Image* a,
                                                           const Image* b) {
    return zul_plix_HDRUtil_yImageOp(1, kYImageOpMax, executor, dst, a, b, 0, 0);
}
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_diff(ParallelExecutor* executor, Image* dst, const Image* a,
                                                       const Image* b) {
    return zul_plix_HDRUtil_yImageOp(0, kYImageOpDiff, executor, dst, a, b, 0, 0);
}
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_diff_neon(ParallelExecutor* executor, Image* dst,
                                                            const Image* a, const Image* b) {
    return zul_plix_HDRUtil_yImageOp(1, kYImageOpDiff, executor, dst, a, b, 0, 0);
}
// Pixel x, y of a is compared with x + dx, y + dy of b, so a positive dx reads b further right:
// with dx = 2, column 0 of dst uses column 2 of b. Because b is shifted, dst must not share its
// pixels unless both displacements are 0.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_diffEx(ParallelExecutor* executor, Image* dst, const Image* a,
                                                         const Image* b, int32_t dx, int32_t dy) {
    return zul_plix_HDRUtil_yImageOp(0, kYImageOpDiff, executor, dst, a, b, dx, dy);
}
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_yImageOp_diffEx_neon(ParallelExecutor* executor, Image* dst,
                                                              const Image* a, const Image* b, int32_t dx,
                                                              int32_t dy) {
    return zul_plix_HDRUtil_yImageOp(1, kYImageOpDiff, executor, dst, a, b, dx, dy);
}

int32_t zul_plix_HDRUtil_mvl8_orStripe(Image* dst, const Image* a, const Image* b, int32_t i, int32_t n) {
    return mvl8Rows<MvlOr>(dst, a, b, i, n);
}
int32_t zul_plix_HDRUtil_mvl8_andStripe(Image* dst, const Image* a, const Image* b, int32_t i, int32_t n) {
    return mvl8Rows<MvlAnd>(dst, a, b, i, n);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_mvl8_or(ParallelExecutor* executor, Image* dst, const Image* a,
                                                 const Image* b) {
    return mvl8Run(zul_plix_HDRUtil_mvl8_orStripe, executor, dst, a, b);
}
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_mvl8_and(ParallelExecutor* executor, Image* dst, const Image* a,
                                                  const Image* b) {
    return mvl8Run(zul_plix_HDRUtil_mvl8_andStripe, executor, dst, a, b);
}

}  // extern "C"
