/*
 * Blends two frames under a mask and stretches the levels of the result in the same pass, with
 * separate level pairs for luma and chroma. The entry point hands the full range to the plain
 * blend; otherwise it checks formats, levels and images, packs the four levels into one word and
 * starts the slices. The task unpacks that word for the stripe worker, and runLayout turns the
 * levels into reciprocals and calls the shared blendSlice.
 */
#include "hdrutil/blend_cc.h"

#include "core/result.h"
#include "hdrutil/blend.h"
#include "image/image.h"

using zul_plix::Image;
using zul_plix::ParallelExecutor;
using namespace zul_plix::hdrutil;

namespace {

typedef int32_t (*BlendCcWorker)(Image*, const Image*, const Image*, const Image*, uint8_t, uint8_t, uint8_t,
                                 uint8_t, int32_t, int32_t);

struct BlendCcBlock {
    SliceHeader header;
    BlendCcWorker worker;
    Image* dst;
    const Image* a;
    const Image* b;
    const Image* mask;
    uint32_t levels;  // lowY, highY, lowC, highC from the low byte up
};

int32_t runLayout(BlendLayout layout, Image* dst, const Image* a, const Image* b, const Image* mask, uint8_t lowY,
                  uint8_t highY, uint8_t lowC, uint8_t highC, int32_t i, int32_t n) {
    // UINT8 has no chroma: its chroma pair is never used and may be anything.
    if (layout == kBlendBytes) {
        // blendLevels forms both stretches whatever the layout, and an equal chroma pair would
        // divide by zero there. The entry point lets such a pair through for UINT8, so it is
        // replaced here.
        lowC = 0;
        highC = 255;
    }
    // The reciprocals are formed once per worker call.
    const BlendLevels levels = blendLevels(lowY, highY, lowC, highC);
    blendSlice(layout, levels, dst, a, b, mask, i, n);
    return 0;
}

// Bayer formats have no case here, so they are refused for a real stretch, although the full range
// still reaches them through the plain blend.
BlendCcWorker workerOf(int32_t format) {
    switch (format) {
        case kFormatYuv422Yuyv: case kFormatYuv422Yvyu: return zul_plix_HDRUtil_blend_ccStripe_yuv422i_yuyv;
        case kFormatYuv422Vyuy: case kFormatYuv422Uyvy: return zul_plix_HDRUtil_blend_ccStripe_yuv422i_uyvy;
        case kFormatYuv422SemiPlanar: case kFormatYvu422SemiPlanar: return zul_plix_HDRUtil_blend_ccStripe_yuv422s;
        case kFormatYuv420Planar: return zul_plix_HDRUtil_blend_ccStripe_yuv420p;
        case kFormatYuv420SemiPlanar: case kFormatYvu420SemiPlanar: return zul_plix_HDRUtil_blend_ccStripe_yuv420s;
        case kFormatUint8: return zul_plix_HDRUtil_blend_ccStripe_uint8;
        default: return nullptr;
    }
}

}  // namespace

extern "C" {

#define ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER_BODY(name, layout)                                                   \
    int32_t name(Image* dst, const Image* a, const Image* b, const Image* mask, uint8_t lowY, uint8_t highY,  \
                 uint8_t lowC, uint8_t highC, int32_t i, int32_t n) {                                         \
        return runLayout(layout, dst, a, b, mask, lowY, highY, lowC, highC, i, n);                            \
    }
ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER_BODY(zul_plix_HDRUtil_blend_ccStripe_yuv422i_yuyv, kBlendYuv422Yuyv)
ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER_BODY(zul_plix_HDRUtil_blend_ccStripe_yuv422i_uyvy, kBlendYuv422Uyvy)
ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER_BODY(zul_plix_HDRUtil_blend_ccStripe_yuv422s, kBlendYuv422s)
ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER_BODY(zul_plix_HDRUtil_blend_ccStripe_yuv420p, kBlendYuv420p)
ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER_BODY(zul_plix_HDRUtil_blend_ccStripe_yuv420s, kBlendYuv420s)
ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER_BODY(zul_plix_HDRUtil_blend_ccStripe_uint8, kBlendBytes)
#undef ZUL_PLIX_HDRUTIL_BLEND_CC_WORKER_BODY

int32_t zul_plix_HDRUtil_blend_ccTask(void* p) {
    BlendCcBlock* blk = static_cast<BlendCcBlock*>(p);
    TaskScope scope(blk->header.executor);
    // The casts below keep the low byte of each shift, so the order must match the packing in
    // zul_plix_HDRUtil_blend_cc.
    const uint32_t lv = blk->levels;
    return blk->worker(blk->dst, blk->a, blk->b, blk->mask, static_cast<uint8_t>(lv), static_cast<uint8_t>(lv >> 8),
                       static_cast<uint8_t>(lv >> 16), static_cast<uint8_t>(lv >> 24), blk->header.i,
                       blk->header.n);
}

ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_blend_cc(ParallelExecutor* executor, Image* dst, const Image* a,
                                                  const Image* b, const Image* mask, uint8_t lowY, uint8_t highY,
                                                  uint8_t lowC, uint8_t highC) {
    namespace R = zul_plix_result;
    // The plain blend then makes its own checks, and its wider format list applies. All four
    // levels must match, even for UINT8, which ignores the chroma pair; otherwise the call goes on
    // below with the same luma result.
    if (lowY == 0 && highY == 255 && lowC == 0 && highC == 255) return zul_plix_HDRUtil_blend(executor, dst, a, b, mask);
    if (!blendOperandsAgree(dst, a, b, mask)) return R::kInvalidArgument;
    // A first cut by range only. Format 36 passes it, for example, and is then refused by the null
    // worker with the same code.
    if (dst->format < 15 || dst->format > 56) return R::kUnsupported;
    BlendCcWorker worker = workerOf(dst->format);
    if (worker == nullptr) return R::kUnsupported;
    // Each pair the format uses divides by its width.
    if (highY <= lowY) return R::kInvalidArgument;
    // UINT8 is exempt because its chroma pair is unused. For other formats an equal pair must stop
    // here, before stretchOf divides by the difference.
    if (dst->format != kFormatUint8 && highC <= lowC) return R::kInvalidArgument;
    if (!blendImagesUsable(dst, a, b, mask)) return R::kInvalidArgument;
    BlendCcBlock blk{};
    blk.worker = worker;
    blk.dst = dst;
    blk.a = a;
    blk.b = b;
    blk.mask = mask;
    // Levels 16, 235, 16, 240 pack to 0xF010EB10. Each byte is widened to unsigned first, so
    // shifting highC by 24 cannot run into a sign bit.
    blk.levels = static_cast<uint32_t>(lowY) | (static_cast<uint32_t>(highY) << 8) |
                 (static_cast<uint32_t>(lowC) << 16) | (static_cast<uint32_t>(highC) << 24);
    return runClaimedSlices(executor, dst->height, zul_plix_HDRUtil_blend_ccTask, &blk);
}

}  // extern "C"
