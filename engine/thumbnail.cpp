// Services beside the merge: the thumbnail of a frame through the interface's
// scaler, the reliable rectangle of the last merge, and the zoom factor.
#include <cstdint>

#include "core/result.h"
#include "engine/interface.h"
#include "image/descriptors.h"
#include "image/image.h"
#include "image/scaler.h"

using namespace zul_plix;
using namespace zul_plix_result;

namespace {

// Sides a thumbnail's 32-bit scale and offsets stay exact for.
constexpr int32_t kMaxThumbnailSide = 8192;

bool sideInRange(int32_t v) { return v >= 1 && v <= kMaxThumbnailSide; }

}  // namespace

extern "C" {

ZUL_PLIX_EXPORT int32_t kivane_Quendra_makeThumbnail(kivane_QuendraHandle* handle, const kivane_ImageData* dst,
                                                     const kivane_ImageData* src) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    const int32_t f = c->format;
    if (f == kImageFormat_None) return kInvalidState;
    if (dst == nullptr || src == nullptr) return kInvalidArgument;
    const int32_t dw = dst->width, dh = dst->height, sw = src->width, sh = src->height;
    if (!sideInRange(dw) || !sideInRange(dh) || !sideInRange(sw) || !sideInRange(sh)) return kInvalidArgument;
    if (dw > sw || dh > sh) return kInvalidArgument;
    if (!descriptorHasPlanes(dst, f) || !descriptorHasPlanes(src, f)) return kInvalidArgument;
    if (zul_plix_IF_initImage(&c->thumbDestination, dst, f) != 0) return kFailure;
    if (zul_plix_IF_initImage(&c->thumbSource, src, f) != 0) return kFailure;
    // The larger of the two ratios, rounded up, so that the scaled source
    // covers the destination; on a tie the width ratio.
    int32_t scale;
    if (static_cast<int64_t>(dw) * sh < static_cast<int64_t>(sw) * dh) {
        scale = (dh * 32768 + sh - 1) / sh;
    } else {
        scale = (dw * 32768 + sw - 1) / sw;
    }
    if (zul_plix_ImageSizeExpander_init(&c->scaler, f, 1, 0) != 0) return kFailure;
    c->scaler.srcWidth = sw;
    c->scaler.srcHeight = sh;
    // Half the overhang of the scaled source on each axis: centred.
    const int64_t offsetX = (dw * 32768 - sw * scale + 1) >> 1;
    const int64_t offsetY = (dh * 32768 - sh * scale + 1) >> 1;
    const int32_t rect[4] = {0, 0, dw, dh};
    if (zul_plix_ImageSizeExpander_expand(&c->scaler, &c->thumbDestination, &c->thumbSource, rect, scale, offsetX,
                                          offsetY, 1) != 0)
        return kFailure;
    return 0;
}

ZUL_PLIX_EXPORT int32_t kivane_Quendra_getReliableRect(kivane_QuendraHandle* handle, int32_t* rect) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    if (rect == nullptr) return kInvalidArgument;
    for (int32_t k = 0; k < 4; ++k) rect[k] = c->engine.reliableRect[k];
    return 0;
}

ZUL_PLIX_EXPORT int32_t kivane_Quendra_setZoom(kivane_QuendraHandle* handle, double zoom) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    // The merge turns the factor into q = 32768 / zoom, rounded half to even:
    // q must come out between 1 and 2^31 - 1 (so no zero, negative or
    // non-finite factor, none that overflows q and none above 65536).
    const double q = 32768.0 / zoom;
    if (!(q > 0.5 && q < 2147483647.5)) return kInvalidArgument;
    c->params.zoom = zoom;
    return 0;
}

ZUL_PLIX_EXPORT int32_t kivane_Quendra_getZoom(kivane_QuendraHandle* handle, double* zoom) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    if (zoom == nullptr) return kInvalidArgument;
    *zoom = c->params.zoom;
    return 0;
}

}  // extern "C"
