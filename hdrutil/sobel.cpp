#include "hdrutil/sobel.h"

#include "core/simd.h"

using zul_plix::Image;
using zul_plix::ParallelExecutor;
using namespace zul_plix::hdrutil;
namespace R = zul_plix_result;

namespace {

// Strength of one pixel from the gradients: quarter magnitudes rounded,
// then 0.9343 x the larger plus 0.4269 x the smaller in 15-bit fixed point.
inline int32_t strength(int32_t gx, int32_t gy) {
    const int32_t a = ((gx < 0 ? -gx : gx) + 2) >> 2;
    const int32_t b = ((gy < 0 ? -gy : gy) + 2) >> 2;
    const int32_t m = a > b ? a : b;
    const int32_t s = (m * 16626 + (a + b) * 13990 + 16384) >> 15;
    // No neighbourhood of bytes goes beyond the largest table entry; the
    // bound keeps the read inside the table whatever the arithmetic gives.
    return s < kEdgeMapMaxStrength ? s : kEdgeMapMaxStrength;
}

typedef int32_t (*SobelColumns)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, const uint8_t*);

// The vector body of the active path; none for the portable one.
SobelColumns vectorColumns() {
    if (zul_plix::simd::useSse2()) return sobelColumnsSse2;
    if (zul_plix::simd::useNeon()) return sobelColumnsNeon;
    return nullptr;
}

struct SobelBlock {
    SliceHeader header;
    Image* dst;
    const Image* src;
    const uint8_t* table;
};

int32_t sobelTask(void* p) {
    SobelBlock* blk = static_cast<SobelBlock*>(p);
    TaskScope scope(blk->header.executor);
    return zul_plix_HDRUtil_edgemap_sobelStripe(blk->dst, blk->src, blk->table, blk->header.i, blk->header.n);
}

// Checks shared by the driver and the slice entry after their own: the
// neighbourhood needs two columns, the source must cover the destination,
// both images need pixels and they must not share them.
int32_t checkGeometry(const Image* dst, const Image* src) {
    if (dst->width < 2) return R::kInvalidArgument;
    if (src->width < dst->width || src->height < dst->height) return R::kInvalidArgument;
    if (dst->plane0 == nullptr || src->plane0 == nullptr) return R::kInvalidArgument;
    // Each row reads the source rows above and below it.
    if (dst->plane0 == src->plane0) return R::kInvalidArgument;
    return 0;
}

}  // namespace

extern "C" {

int32_t zul_plix_HDRUtil_edgemap_sobelStripe(Image* dst, const Image* src, const uint8_t* table, int32_t i,
                                             int32_t n) {
    if (n < 1) n = 1;
    const int32_t w = dst->width;
    const int32_t h = dst->height;
    const RowRange rows = nearestSlice(h, i, n);
    const SobelColumns columns = vectorColumns();
    // The AVX2 body takes the slice's interior columns at once.
    const int32_t covered =
        zul_plix::simd::useAvx2() ? sobelRowsAvx2(dst, src, rows.begin, rows.end, table) : 1;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        const uint8_t* u = rowOf(src, y > 0 ? y - 1 : 0);
        const uint8_t* m = rowOf(src, y);
        const uint8_t* d = rowOf(src, y + 1 < h ? y + 1 : h - 1);
        uint8_t* out = rowOf(dst, y);
        // First column: the left neighbour is the column itself.
        {
            const int32_t gx = (u[1] + 2 * m[1] + d[1]) - (u[0] + 2 * m[0] + d[0]);
            const int32_t gy = (3 * d[0] + d[1]) - (3 * u[0] + u[1]);
            out[0] = table[strength(gx, gy)];
        }
        const int32_t first = covered > 1 ? covered : columns != nullptr ? columns(u, m, d, out, w, table) : 1;
        for (int32_t x = first; x < w - 1; ++x) {
            const int32_t gx = (u[x + 1] + 2 * m[x + 1] + d[x + 1]) - (u[x - 1] + 2 * m[x - 1] + d[x - 1]);
            const int32_t gy = (d[x - 1] + 2 * d[x] + d[x + 1]) - (u[x - 1] + 2 * u[x] + u[x + 1]);
            out[x] = table[strength(gx, gy)];
        }
        // Last column: the right neighbour is the column itself.
        {
            const int32_t l = w - 2;
            const int32_t r = w - 1;
            const int32_t gx = (u[r] + 2 * m[r] + d[r]) - (u[l] + 2 * m[l] + d[l]);
            const int32_t gy = (d[l] + 3 * d[r]) - (u[l] + 3 * u[r]);
            out[r] = table[strength(gx, gy)];
        }
    }
    return 0;
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_edgemap_sobel(ParallelExecutor* executor, Image* dst, const Image* src,
                                                       const uint8_t* table) {
    if (dst == nullptr) return R::kInvalidArgument;
    if (src == nullptr || table == nullptr || dst->format != kFormatUint8) return R::kInvalidArgument;
    int32_t r = checkGeometry(dst, src);
    if (r != 0) return r;
    SobelBlock blk{};
    blk.dst = dst;
    blk.src = src;
    blk.table = table;
    return runSlices(executor, dst->height, sobelTask, &blk);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_edgemap_sobel_partial(Image* dst, const Image* src, const uint8_t* table,
                                                               int32_t i, int32_t n) {
    if (dst == nullptr) return R::kInvalidArgument;
    if (src == nullptr || table == nullptr) return R::kInvalidArgument;
    if (n < 1 || i < 0 || i >= n) return R::kInvalidArgument;
    if (dst->format != kFormatUint8) return R::kInvalidArgument;
    int32_t r = checkGeometry(dst, src);
    if (r != 0) return r;
    return zul_plix_HDRUtil_edgemap_sobelStripe(dst, src, table, i, n);
}

}  // extern "C"
