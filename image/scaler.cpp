/*
 * Checks the arguments, clips a drawing rectangle and hands the scaling itself to a kernel chosen
 * by pixel format and method. A scaler record is constructed first; init then stores the kernel
 * pointer, and the source size and rotation must be in the record before an expand call reads
 * them. Both expand entries meet in expandWith, which works in a frame whose axes are the
 * source's, so quarter turns swap the destination's width and height. Scales and offsets are
 * fixed-point with 15 fractional bits: 32768 means 1.0.
 */
#include "image/scaler.h"

#include <cstdint>

#include "core/result.h"
#include "image/image.h"
#include "image/scaler_kernels.h"

namespace {

using ZUL_PLIX_NS::Environment;
using ZUL_PLIX_NS::Image;
using ZUL_PLIX_NS::ImageSizeExpander;
using namespace ZUL_PLIX_NS::scaler_detail;
namespace res = zul_plix_result;

constexpr int32_t kNoFormat = 255;

// Minimum extent (along the frame's x and y axes) of the drawing rectangle
// for alignment modes 1 to 4 under rotations 1 to 3; modes 1 and 3 ask for
// two pixels along the destination's horizontal axis, 2 and 4 along its
// vertical axis.
constexpr int32_t kMinExtentRotated[2][3][2] = {
    {{1, 2}, {2, 1}, {1, 2}},  // modes 1 and 3
    {{2, 1}, {1, 2}, {2, 1}},  // modes 2 and 4
};

// Gives the smallest rectangle that adjustDrawRect lets through, in frame coordinates. Mode 1
// needs 2 x 1 pixels unrotated, but 1 x 2 under rotation 1, because the destination's horizontal
// axis is then the frame's y axis.
void minimumExtent(uint32_t rotation, int32_t alignMode, int32_t* minX, int32_t* minY) {
    *minX = 1;
    *minY = 1;
    // Other modes keep the 1 x 1 minimum. Refusing rotations above 3 here also keeps the table
    // index in range.
    if (alignMode < 1 || alignMode > 4 || rotation > 3) return;
    int32_t group = (alignMode == 1 || alignMode == 3) ? 0 : 1;
    // Handled apart because the table starts at rotation 1; rotation - 1 would wrap around for 0.
    if (rotation == 0) {
        *minX = group == 0 ? 2 : 1;
        *minY = group == 0 ? 1 : 2;
        return;
    }
    *minX = kMinExtentRotated[group][rotation - 1][0];
    *minY = kMinExtentRotated[group][rotation - 1][1];
}

// Compares in 64 bits; expandWith passes 32-bit values, so the narrowing cast loses nothing.
int32_t min3(int64_t a, int64_t b, int64_t c) {
    int64_t m = a < b ? a : b;
    return static_cast<int32_t>(m < c ? m : c);
}
int32_t max3(int64_t a, int64_t b, int64_t c) {
    int64_t m = a > b ? a : b;
    return static_cast<int32_t>(m > c ? m : c);
}

// Both expand entries, with the scales of the source's x and y axes.
int32_t expandWith(ImageSizeExpander* scaler, Image* dst, const Image* src, const int32_t* rect, int32_t scaleX,
                   int32_t scaleY, int64_t offsetX, int64_t offsetY, uint32_t mode) {
    // The scaler must be known to be non-null before its rotation is read below.
    if (scaler == nullptr || dst == nullptr || src == nullptr || rect == nullptr) return res::kInvalidArgument;
    const uint32_t rotation = scaler->rotation;
    if (rotation > 3) return res::kInvalidArgument;
    // The kernels divide by the scales and by the destination's size, and
    // read at least one source pixel.
    if (scaleX < 1 || scaleY < 1) return res::kInvalidArgument;
    if (dst->width < 1 || dst->height < 1 || src->width < 1 || src->height < 1) return res::kInvalidArgument;
    // The pointer is null after construction and after an init with a format that has no kernel.
    if (scaler->expandFunc == nullptr) return res::kUnsupported;

    const bool odd = (rotation & 1u) != 0;
    // A 640 x 480 destination under rotation 1 or 3 gives a frame of 480 x 640.
    const int32_t frameWidth = odd ? dst->height : dst->width;
    const int32_t frameHeight = odd ? dst->width : dst->height;
    // Extent of the scaled source in the frame (low 32 bits of the 64-bit
    // values), and the rectangle clipped to it and to the frame.
    const int32_t right = low32(wrapAdd(wrapAdd(offsetX, wrapMul(scaleX, src->width)), 32767) >> 15);
    // Adding 32767 before the shift rounds up, so a partly covered last row still counts: scale
    // 49152 (1.5), height 3 and offset 0 give 147456 + 32767 = 180223, which shifts to 5, not 4.
    const int32_t bottom = low32(wrapAdd(wrapAdd(offsetY, wrapMul(scaleY, src->height)), 32767) >> 15);
    // A local copy {x0, y0, x1, y1} with exclusive far edges; the caller's rectangle stays
    // unchanged.
    int32_t clipped[4];
    // Near edges round down, the opposite of the far ones: offset 49152 (1.5) starts at pixel 1.
    // The 0 keeps the start inside the frame.
    clipped[0] = max3(rect[0], 0, low32(offsetX >> 15));
    clipped[1] = max3(rect[1], 0, low32(offsetY >> 15));
    clipped[2] = min3(rect[2], right, frameWidth);
    clipped[3] = min3(rect[3], bottom, frameHeight);
    // Must follow the clipping, which can shrink the rectangle below the alignment minimum. The
    // result can be ignored, since both pointers are non-null here.
    ZUL_PLIX_FN(ImageSizeExpander_adjustDrawRect)(clipped, dst, rotation, scaler->alignMode);

#if ZUL_PLIX_IS_CHECKER
    return scaler->expandFunc(dst, src, clipped, scaleX, scaleY, scaler->srcWidth, scaler->srcHeight, rotation,
                              offsetX, offsetY, mode);
#else
    // An override of 0 or less falls back to the plain source size. The kernel receives both
    // pairs.
    const int32_t w2 = scaler->srcWidthOverride > 0 ? scaler->srcWidthOverride : scaler->srcWidth;
    const int32_t h2 = scaler->srcHeightOverride > 0 ? scaler->srcHeightOverride : scaler->srcHeight;
    return scaler->expandFunc(dst, src, clipped, scaleX, scaleY, scaler->srcWidth, scaler->srcHeight, w2, h2,
                              rotation, scaler->ditherAmplitude, scaler->ditherState, offsetX, offsetY, mode);
#endif
}

}  // namespace

extern "C" {

// Leaves the record without a kernel, so expand calls return kUnsupported until init succeeds.
int32_t ZUL_PLIX_FN(construct_ImageSizeExpander)(ImageSizeExpander* scaler, Environment* env) {
    if (scaler == nullptr) return res::kInvalidArgument;
    // srcWidth and srcHeight belong to the owner, who writes them before use.
    scaler->format = kNoFormat;
    scaler->alignMode = 0;
    scaler->expandFunc = nullptr;
    scaler->rotation = 0;
    scaler->env = env;
#if !ZUL_PLIX_IS_CHECKER
    scaler->ditherAmplitude = 0;
    scaler->ditherState = nullptr;
    scaler->srcWidthOverride = 0;
    scaler->srcHeightOverride = 0;
#endif
    return res::kOk;
}

// Neither env nor ditherState is released, so both remain the owner's to manage. Null is accepted
// too.
int32_t ZUL_PLIX_FN(destruct_ImageSizeExpander)(ImageSizeExpander* scaler) {
    (void)scaler;  // the record holds nothing
    return res::kOk;
}

// Leaves rotation, source size, overrides and dither fields as they are, so it can be called again
// to change format or method.
int32_t ZUL_PLIX_FN(ImageSizeExpander_init)(ImageSizeExpander* scaler, int32_t format, int32_t method,
                                            int32_t alignMode) {
    if (scaler == nullptr) return res::kInvalidArgument;
    scaler->format = format;
    scaler->alignMode = alignMode;
    // Cleared before the switch so that a failed init cannot leave the previous format's kernel in
    // place.
    scaler->expandFunc = nullptr;
    // Every method value other than 1 selects the plain kernel.
    const bool bilinear = method == 1;
    switch (format) {
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
        case 22:
            // 17, 18, 21 and 22 have no byte positions: their kernel refuses
            // them when asked to expand.
            scaler->expandFunc = bilinear ? ZUL_PLIX_FN(ImageSizeExpander_expandYuv422Interleaved_Bilinear)
                                          : ZUL_PLIX_FN(ImageSizeExpander_expandYuv422Interleaved);
            return res::kOk;
        // The two chroma orders share a kernel. The scaler's format is not passed on, so the
        // kernel can tell them apart only through the image records.
        case 24:
        case 27:
            scaler->expandFunc = bilinear ? ZUL_PLIX_FN(ImageSizeExpander_expandYuv422Semiplanar_Bilinear)
                                          : ZUL_PLIX_FN(ImageSizeExpander_expandYuv422Semiplanar);
            return res::kOk;
        case 25:
            scaler->expandFunc = bilinear ? ZUL_PLIX_FN(ImageSizeExpander_expandYuv420Planar_Bilinear)
                                          : ZUL_PLIX_FN(ImageSizeExpander_expandYuv420Planar);
            return res::kOk;
        case 26:
        case 28:
            scaler->expandFunc = bilinear ? ZUL_PLIX_FN(ImageSizeExpander_expandYuv420Semiplanar_Bilinear)
                                          : ZUL_PLIX_FN(ImageSizeExpander_expandYuv420Semiplanar);
            return res::kOk;
        // The new format and alignment mode stay stored even though the call fails.
        default:
            return res::kUnsupported;
    }
}

// Widens a too small rectangle in place by moving only its far edges, never past the frame.
int32_t ZUL_PLIX_FN(ImageSizeExpander_adjustDrawRect)(int32_t* rect, const Image* destination, uint32_t rotation,
                                                      int32_t alignMode) {
    if (rect == nullptr || destination == nullptr) return res::kInvalidArgument;
    int32_t minX = 1;
    int32_t minY = 1;
    minimumExtent(rotation, alignMode, &minX, &minY);
    const bool odd = (rotation & 1u) != 0;
    const int64_t frameWidth = odd ? destination->height : destination->width;
    const int64_t frameHeight = odd ? destination->width : destination->height;
    // Subtracts in 64 bits so extreme coordinates cannot overflow. With minX 2, a span 10..10
    // becomes 10..12, while 639..639 in a 640 wide frame stops at 640 and stays one pixel wide.
    // Inverted spans take the same path.
    if (static_cast<int64_t>(rect[2]) - rect[0] < minX) {
        int64_t x1 = static_cast<int64_t>(rect[0]) + minX;
        rect[2] = static_cast<int32_t>(x1 < frameWidth ? x1 : frameWidth);
    }
    if (static_cast<int64_t>(rect[3]) - rect[1] < minY) {
        int64_t y1 = static_cast<int64_t>(rect[1]) + minY;
        rect[3] = static_cast<int32_t>(y1 < frameHeight ? y1 : frameHeight);
    }
    return res::kOk;
}

int32_t ZUL_PLIX_FN(ImageSizeExpander_expand)(ImageSizeExpander* scaler, Image* destination, const Image* source,
                                              const int32_t* rect, int32_t scale, int64_t offsetX, int64_t offsetY,
                                              uint32_t mode) {
    // One scale serves both axes, so rotation needs no swap here.
    return expandWith(scaler, destination, source, rect, scale, scale, offsetX, offsetY, mode);
}

int32_t ZUL_PLIX_FN(ImageSizeExpander_expand2)(ImageSizeExpander* scaler, Image* destination, const Image* source,
                                               const int32_t* rect, int32_t scaleX, int32_t scaleY, int64_t offsetX,
                                               int64_t offsetY, uint32_t mode) {
    // Checked here as well as in expandWith, because the rotation is read first.
    if (scaler == nullptr) return res::kInvalidArgument;
    // The scales follow the destination's axes; under a quarter turn the
    // source's x axis runs along the destination's vertical one.
    const bool odd = (scaler->rotation & 1u) != 0;
    // Under rotation 1, scaleX 65536 and scaleY 32768 reach expandWith as 32768 for the source's x
    // axis and 65536 for its y axis. The offsets are not swapped: they are already in frame axes.
    return expandWith(scaler, destination, source, rect, odd ? scaleY : scaleX, odd ? scaleX : scaleY, offsetX,
                      offsetY, mode);
}

#if !ZUL_PLIX_IS_CHECKER
// Needs no scaler record. On failure *out is left unwritten.
int32_t zul_plix_ImageSizeExpander_calcSrcXBeg(int32_t* out, int32_t ignored, int64_t position, int32_t srcWidth2,
                                               int32_t srcHeight2, int32_t dstWidth, int32_t dstHeight,
                                               uint32_t rotation) {
    (void)ignored;
    if (out == nullptr || rotation > 3) return res::kInvalidArgument;
    // Only the destination extent along the source's x axis is checked: the height for rotations 1
    // and 3, otherwise the width.
    if (((rotation & 1u) != 0 ? dstHeight : dstWidth) < 1) return res::kInvalidArgument;
    *out = srcXBegin(position, srcWidth2, srcHeight2, dstWidth, dstHeight, rotation);
    return res::kOk;
}

int32_t zul_plix_ImageSizeExpander_calcSrcYBeg(int32_t* out, int32_t ignored, int64_t position, int32_t srcWidth2,
                                               int32_t srcHeight2, int32_t dstWidth, int32_t dstHeight,
                                               uint32_t rotation) {
    (void)ignored;
    if (out == nullptr || rotation > 3) return res::kInvalidArgument;
    // The mirror of the x case: rotations 1 and 3 check the width, 0 and 2 the height.
    if (((rotation & 1u) != 0 ? dstWidth : dstHeight) < 1) return res::kInvalidArgument;
    *out = srcYBegin(position, srcWidth2, srcHeight2, dstWidth, dstHeight, rotation);
    return res::kOk;
}
#endif

}  // extern "C"
