/*
 * Copies a frame in bands of rows, each slice working out its own rows from its index and count,
 * or in one plain call when the frames don't suit banding.
 */
#include "engine/frame_copy.h"

#include "core/result.h"
#include "hdrutil/pixel_op.h"
#include "image/fill_copy.h"

namespace zul_plix {

namespace {

struct BandCopy {
    hdrutil::SliceHeader header;
    Image* dst;
    const Image* src;
};

int32_t copyBand(void* block) {
    const auto* b = static_cast<const BandCopy*>(block);
    const int32_t h = b->src->height;
    const hdrutil::RowRange pairs = hdrutil::nearestSlice((h + 1) / 2, b->header.i, b->header.n);
    const int32_t y0 = 2 * pairs.begin;
    // With an odd height the last pair holds one row: height 5 gives 3 pairs, and the end 6 is cut
    // to 5.
    const int32_t y1 = 2 * pairs.end < h ? 2 * pairs.end : h;
    if (y0 >= y1) return 0;
    const int32_t rect[4] = {0, y0, b->src->width, y1};
    return zul_plix_Image_partialCopy(b->dst, b->src, 0, y0, rect);
}

}  // namespace

int32_t copyFrameOn(ParallelExecutor* executor, Image* dst, const Image* src) {
    // Null pointers and a copy onto itself also go to the plain call, whose result is returned as
    // it is.
    if (dst == nullptr || src == nullptr || dst == src || dst->width != src->width || dst->height != src->height ||
        (src->width & 1) != 0) {
        return zul_plix_Image_copy(dst, src);
    }
    BandCopy block{};
    block.dst = dst;
    block.src = src;
    return hdrutil::runClaimedSlices(executor, src->height, copyBand, &block);
}

}  // namespace zul_plix
