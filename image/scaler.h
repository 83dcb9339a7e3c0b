// The image scaler: resamples a source image into a rectangle of a
// destination image of the same pixel layout, with a Q15 scale (32768 is 1.0,
// destination pixels per source pixel), a Q15 placement of the scaled source
// in the destination, a rotation by quarter turns and nearest or bilinear
// sampling. It allocates nothing and works in integer arithmetic only.
//
// Drawing frame: the rectangle and the offsets are given in a frame whose x
// axis runs along the source's x axis; it is W' x H' = destination width x
// height for rotation 0 and 2, destination height x width for 1 and 3. Frame
// point (x, y) goes to destination (column, row):
//   rotation 0: (x, y)            rotation 1: (y, h - 1 - x)
//   rotation 2: (w - 1 - x, h - 1 - y)   rotation 3: (w - 1 - y, x)
#ifndef ZUL_PLIX_IMAGE_SCALER_H
#define ZUL_PLIX_IMAGE_SCALER_H

#include <cstdint>

#include "core/environment.h"
#include "core/prefix.h"
#include "image/image.h"

extern "C" {
#if ZUL_PLIX_IS_CHECKER
// Every kernel of the checker's instance: destination, source, clipped
// drawing rectangle {x0, y0, x1, y1}, horizontal and vertical scale (Q15),
// srcWidth, srcHeight, rotation, horizontal and vertical offset (Q15,
// destination pixels), mode word; no source extents and no dither. Returns 0
// or an error.
typedef int32_t (*zul_plix_ck_quendra_ImageSizeExpanderFunc)(zul_plix_ck_quendra::Image* dst,
                                                             const zul_plix_ck_quendra::Image* src,
                                                             const int32_t* rect, int32_t scaleX, int32_t scaleY,
                                                             int32_t srcWidth, int32_t srcHeight, uint32_t rotation,
                                                             int64_t offsetX, int64_t offsetY, uint32_t mode);
#else
// Every kernel: destination, source, clipped drawing rectangle {x0, y0, x1,
// y1}, horizontal and vertical scale (Q15), srcWidth, srcHeight, the source
// extents W2 and H2, rotation, dither amplitude and state, horizontal and
// vertical offset (Q15, destination pixels), mode word. Returns 0 or an error.
typedef int32_t (*zul_plix_ImageSizeExpanderFunc)(zul_plix::Image* dst, const zul_plix::Image* src,
                                                  const int32_t* rect, int32_t scaleX, int32_t scaleY,
                                                  int32_t srcWidth, int32_t srcHeight, int32_t srcWidth2,
                                                  int32_t srcHeight2, uint32_t rotation, int32_t ditherAmplitude,
                                                  uint32_t* ditherState, int64_t offsetX, int64_t offsetY,
                                                  uint32_t mode);
#endif
}

namespace ZUL_PLIX_NS {

// srcWidth, srcHeight, rotation, the dither fields and the extent overrides
// are written by the owner directly; no operation of the scaler writes them.
// The checker's instance has the first seven fields only (no dither, no
// source extents).
struct ImageSizeExpander {
    int32_t format;                          // format code of the images it works on, 255 for none
    int32_t alignMode;                       // minimum extent of the drawing rectangle, 0 to 4
    ZUL_PLIX_FN(ImageSizeExpanderFunc) expandFunc;  // kernel chosen by init, null before
    int32_t srcWidth;                        // source width the kernels clamp columns to
    int32_t srcHeight;                       // source height of the 8-8-8 and interleaved kernels
    uint32_t rotation;                       // quarter turns 0 to 3
#if ZUL_PLIX_IS_CHECKER
    Environment* env;                        // kept, not used by any operation
#else
    int32_t ditherAmplitude;                 // strength of the 5-6-5 dither
    uint32_t* ditherState;                   // the owner's dither generator state
    Environment* env;                        // kept, not used by any operation
    int32_t srcWidthOverride;                // > 0: replaces srcWidth as the source extent W2
    int32_t srcHeightOverride;               // > 0: replaces srcHeight as the source extent H2
#endif
};

}  // namespace ZUL_PLIX_NS

extern "C" {
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(construct_ImageSizeExpander)(ZUL_PLIX_NS::ImageSizeExpander* scaler,
                                                                 ZUL_PLIX_NS::Environment* env);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(destruct_ImageSizeExpander)(ZUL_PLIX_NS::ImageSizeExpander* scaler);
// method 1: bilinear, any other value: nearest.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageSizeExpander_init)(ZUL_PLIX_NS::ImageSizeExpander* scaler, int32_t format,
                                                            int32_t method, int32_t alignMode);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageSizeExpander_adjustDrawRect)(int32_t* rect,
                                                                      const ZUL_PLIX_NS::Image* destination,
                                                                      uint32_t rotation, int32_t alignMode);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageSizeExpander_expand)(ZUL_PLIX_NS::ImageSizeExpander* scaler,
                                                              ZUL_PLIX_NS::Image* destination,
                                                              const ZUL_PLIX_NS::Image* source, const int32_t* rect,
                                                              int32_t scale, int64_t offsetX, int64_t offsetY,
                                                              uint32_t mode);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageSizeExpander_expand2)(ZUL_PLIX_NS::ImageSizeExpander* scaler,
                                                               ZUL_PLIX_NS::Image* destination,
                                                               const ZUL_PLIX_NS::Image* source, const int32_t* rect,
                                                               int32_t scaleX, int32_t scaleY, int64_t offsetX,
                                                               int64_t offsetY, uint32_t mode);
#if !ZUL_PLIX_IS_CHECKER
// Q15 source position of a Q15 frame position; the second argument is not read.
ZUL_PLIX_EXPORT int32_t zul_plix_ImageSizeExpander_calcSrcXBeg(int32_t* out, int32_t ignored, int64_t position,
                                                               int32_t srcWidth2, int32_t srcHeight2,
                                                               int32_t dstWidth, int32_t dstHeight,
                                                               uint32_t rotation);
ZUL_PLIX_EXPORT int32_t zul_plix_ImageSizeExpander_calcSrcYBeg(int32_t* out, int32_t ignored, int64_t position,
                                                               int32_t srcWidth2, int32_t srcHeight2,
                                                               int32_t dstWidth, int32_t dstHeight,
                                                               uint32_t rotation);
#endif

#if ZUL_PLIX_IS_CHECKER
#define ZUL_PLIX_DECLARE_EXPAND_KERNEL(name)                                                                   \
    ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(name)(ZUL_PLIX_NS::Image * dst, const ZUL_PLIX_NS::Image* src,         \
                                              const int32_t* rect, int32_t scaleX, int32_t scaleY,             \
                                              int32_t srcWidth, int32_t srcHeight, uint32_t rotation,          \
                                              int64_t offsetX, int64_t offsetY, uint32_t mode)
// Inside a kernel of the checker's instance the source extents are the
// source size, and there is no dither.
#define ZUL_PLIX_EXPAND_KERNEL_LOCALS                                                                          \
    const int32_t srcWidth2 = srcWidth;                                                                        \
    const int32_t srcHeight2 = srcHeight;                                                                      \
    const int32_t ditherAmplitude = 0;                                                                         \
    uint32_t* const ditherState = nullptr;
#else
#define ZUL_PLIX_DECLARE_EXPAND_KERNEL(name)                                                                   \
    ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(name)(                                                                 \
        ZUL_PLIX_NS::Image * dst, const ZUL_PLIX_NS::Image* src, const int32_t* rect, int32_t scaleX,          \
        int32_t scaleY, int32_t srcWidth, int32_t srcHeight, int32_t srcWidth2, int32_t srcHeight2,            \
        uint32_t rotation, int32_t ditherAmplitude, uint32_t* ditherState, int64_t offsetX, int64_t offsetY,   \
        uint32_t mode)
#define ZUL_PLIX_EXPAND_KERNEL_LOCALS
#endif

// YUV layouts.
ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandYuv420Semiplanar_Bilinear);
ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandYuv420Semiplanar);
ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandYuv420Planar_Bilinear);
ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandYuv420Planar);
ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandYuv422Semiplanar_Bilinear);
ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandYuv422Semiplanar);
ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandYuv422Interleaved_Bilinear);
ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandYuv422Interleaved);

// 8-8-8 pixels (three bytes per pixel, plane 0). init selects none of them.
ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandUint888);
ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandUint888_Bilinear);
#if !ZUL_PLIX_IS_CHECKER
// 5-6-5 output with a random-noise dither (ditherAmplitude, *ditherState).
ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandUint888WithDither);
ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandUint888_BilinearWithDither);
#endif

// The bodies behind the 8-8-8 entries: the kernel arguments (without the
// dither fields for the plain ones), then the destination width and height,
// the mode word and the destination pixel steps along its x and y axes.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageSizeExpander_expandUint888_sub)(
    ZUL_PLIX_NS::Image* dst, const ZUL_PLIX_NS::Image* src, const int32_t* rect, int32_t scaleX, int32_t scaleY,
    int32_t srcWidth, int32_t srcHeight, int32_t srcWidth2, int32_t srcHeight2, uint32_t rotation, int64_t offsetX,
    int64_t offsetY, int32_t dstWidth, int32_t dstHeight, uint32_t mode, int32_t stepX, int32_t stepY);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageSizeExpander_expandUint888_Bilinear_sub)(
    ZUL_PLIX_NS::Image* dst, const ZUL_PLIX_NS::Image* src, const int32_t* rect, int32_t scaleX, int32_t scaleY,
    int32_t srcWidth, int32_t srcHeight, int32_t srcWidth2, int32_t srcHeight2, uint32_t rotation, int64_t offsetX,
    int64_t offsetY, int32_t dstWidth, int32_t dstHeight, uint32_t mode, int32_t stepX, int32_t stepY);
#if !ZUL_PLIX_IS_CHECKER
ZUL_PLIX_EXPORT int32_t zul_plix_ImageSizeExpander_expandUint888WithDither_sub(
    zul_plix::Image* dst, const zul_plix::Image* src, const int32_t* rect, int32_t scaleX, int32_t scaleY,
    int32_t srcWidth, int32_t srcHeight, int32_t srcWidth2, int32_t srcHeight2, uint32_t rotation,
    int32_t ditherAmplitude, uint32_t* ditherState, int64_t offsetX, int64_t offsetY, int32_t dstWidth,
    int32_t dstHeight, uint32_t mode, int32_t stepX, int32_t stepY);
ZUL_PLIX_EXPORT int32_t zul_plix_ImageSizeExpander_expandUint888_BilinearWithDither_sub(
    zul_plix::Image* dst, const zul_plix::Image* src, const int32_t* rect, int32_t scaleX, int32_t scaleY,
    int32_t srcWidth, int32_t srcHeight, int32_t srcWidth2, int32_t srcHeight2, uint32_t rotation,
    int32_t ditherAmplitude, uint32_t* ditherState, int64_t offsetX, int64_t offsetY, int32_t dstWidth,
    int32_t dstHeight, uint32_t mode, int32_t stepX, int32_t stepY);
#endif
}

#endif
