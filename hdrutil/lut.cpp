/*
 * Maps an image's bytes through a table in horizontal stripes that may run in parallel. The entry
 * point checks the arguments once and puts the pointers in a block; runClaimedSlices hands the
 * task that block or copies of it, and the task runs the stripe worker on its slice. Stripes share
 * the table and images but write disjoint rows, so they need no lock.
 */
#include "hdrutil/lut.h"

#include "core/result.h"
#include "image/image.h"

namespace {

using zul_plix::Image;
using zul_plix::hdrutil::SliceHeader;

struct LutBlock {
    // Has to stay first: the slice runner copies the block as bytes and writes i and n through a
    // SliceHeader pointer to its start.
    SliceHeader header;
    Image* dst;
    const Image* src;
    const uint8_t* table;
};

// One row of w bytes; d may equal s (in place).
inline void mapRow(uint8_t* d, const uint8_t* s, const uint8_t* table, int32_t w) {
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        for (int32_t k = 0; k < 32; ++k) d[x + k] = table[s[x + k]];
    }
    for (; x < w; ++x) d[x] = table[s[x]];
}

}  // namespace

using namespace zul_plix::hdrutil;

extern "C" {

int32_t zul_plix_HDRUtil_applyLutYStripe(Image* dst, const Image* src, const uint8_t* table, int32_t i, int32_t n) {
    // With 10 rows and n = 4 the bounds are 0, 3, 5, 8 and 10, so the slices meet without gap or
    // overlap.
    const RowRange rows = nearestSlice(dst->height, i, n);
    const bool inPlace = dst == src || dst->plane0 == src->plane0;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        uint8_t* d = rowOf(dst, y);
        mapRow(d, inPlace ? d : rowOf(src, y), table, dst->width);
    }
    return 0;
}

int32_t zul_plix_HDRUtil_applyLutYTask(void* p) {
    LutBlock* blk = static_cast<LutBlock*>(p);
    TaskScope scope(blk->header.executor);
    return zul_plix_HDRUtil_applyLutYStripe(blk->dst, blk->src, blk->table, blk->header.i, blk->header.n);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_applyLutY(zul_plix::ParallelExecutor* executor, Image* dst,
                                                   const Image* src, const uint8_t* table) {
    namespace R = zul_plix_result;
    if (dst == nullptr || src == nullptr || table == nullptr) return R::kInvalidArgument;
    if (dst->width < 1 || dst->height < 1) return R::kInvalidArgument;
    if (dst->format != kFormatUint8 || dst->plane0 == nullptr) return R::kInvalidArgument;
    if (src->width != dst->width || src->height != dst->height) return R::kInvalidArgument;
    if (src->format != kFormatUint8 || src->plane0 == nullptr) return R::kInvalidArgument;
    LutBlock blk{};
    blk.dst = dst;
    blk.src = src;
    blk.table = table;
    return runClaimedSlices(executor, dst->height, zul_plix_HDRUtil_applyLutYTask, &blk);
}

}  // extern "C"
