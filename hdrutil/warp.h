// Whole-frame warp of a YUV frame by a motion model. The model maps each
// destination point to a source point; every destination pixel takes the
// source sampled bilinearly at that point, its fraction cut to 1/16 pixel.
// The model is evaluated only on a grid of points every 2^shift pixels;
// inside a grid cell positions are interpolated from the four corners by
// fixed-point increments, and one position serves a 2 x 2 block of pixels.
// Positions beyond the source repeat the patch at the nearest position
// inside (no fill colour); no tap is ever read outside its plane.
//
// Out of place the frame is warped in one row split. In place (the same
// record, or records on the same pixels) it is warped stripe by stripe
// through a temporary of four stripes, taken alternately from the top and the
// bottom, each stripe written back once the rows it reads are no longer
// needed. A motion that would read rows the stripe schedule has already
// written back is warped through a temporary of the frame's whole size
// instead, so the in-place result always equals the out-of-place one.
//
// At odd widths the image model lays some chroma rows out one byte shorter
// than the layout's row; those rows are written up to their pitch only, so
// no write reaches into a neighbouring row.
#ifndef ZUL_PLIX_HDRUTIL_WARP_H
#define ZUL_PLIX_HDRUTIL_WARP_H

#include <cstdint>

#include "hdrutil/hdrutil_mvec.h"
#include "hdrutil/pixel_op.h"

namespace zul_plix {

// The arguments of one warp, shared read-only by all its slices.
struct TransformImageArgs {
    ParallelExecutor* executor;  // may be null
    Image* dst;                  // the destination, or the temporary in place
    const Image* src;            // the source frame
    HDRUtilMvecMapper mapper;    // destination point (half pixels) -> source point (1/32768 pixel)
    const HDRUtilMvec* model;    // handed to the mapper
    int32_t shift;               // grid step 2^shift
    Heap2* arena;                // scratch of the kernels and the warp
};

// A kernel warps `rows` rows: it writes rows dstRow.. of args->dst and
// evaluates the model for frame rows frameRow.. . 0, or 0x80000004 when its
// scratch cannot be allocated (nothing written then).
typedef int32_t (*TransformImageKernel)(const TransformImageArgs* args, int32_t dstRow, int32_t frameRow,
                                        int32_t rows);

}  // namespace zul_plix

extern "C" {
// Warps src into dst through the record's point mapping. 0x80000001 for a null
// record, 0x80000002 for a record without a mapping; otherwise the result of
// zul_plix_HDRUtil_transformImage.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_transformImageByMvec(zul_plix::ParallelExecutor* executor,
                                                              zul_plix::Image* dst, const zul_plix::Image* src,
                                                              const zul_plix::HDRUtilMvec* record, int32_t shift,
                                                              zul_plix::Heap2* arena);
// Formats 15, 16, 19, 20 and 24 to 28; dst and src of one width, height and
// format, possibly the same frame; shift 1 to 15. 0x80000001 for a null
// image or mapping, differing sizes or formats, an image without its planes,
// a side below 2 or a shift out of range; 0x80000010 for another format; 0x80000004 when the
// arena is exhausted; or the executor's codes. After a failure in place the
// frame holds the stripes already written back and the source elsewhere.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_transformImage(zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                        const zul_plix::Image* src, zul_plix::HDRUtilMvecMapper mapper,
                                                        const zul_plix::HDRUtilMvec* model, int32_t shift,
                                                        zul_plix::Heap2* arena);
// Runs the kernel over `rows` rows, inline (no executor, or a written image of
// fewer than 100 rows) or in slices of an even row count forked to the
// executor and joined.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_transformImageRows(zul_plix::TransformImageKernel kernel,
                                                            const zul_plix::TransformImageArgs* args, int32_t dstRow,
                                                            int32_t frameRow, int32_t rows);

// Fork task of the row split, and the kernels per layout group.
int32_t zul_plix_HDRUtil_transformImageTask(void* block);
int32_t zul_plix_HDRUtil_transformImageStripe_yuyv(const zul_plix::TransformImageArgs* args, int32_t dstRow,
                                                   int32_t frameRow, int32_t rows);
int32_t zul_plix_HDRUtil_transformImageStripe_uyvy(const zul_plix::TransformImageArgs* args, int32_t dstRow,
                                                   int32_t frameRow, int32_t rows);
int32_t zul_plix_HDRUtil_transformImageStripe_yuv422s(const zul_plix::TransformImageArgs* args, int32_t dstRow,
                                                      int32_t frameRow, int32_t rows);
int32_t zul_plix_HDRUtil_transformImageStripe_yuv420p(const zul_plix::TransformImageArgs* args, int32_t dstRow,
                                                      int32_t frameRow, int32_t rows);
int32_t zul_plix_HDRUtil_transformImageStripe_yuv420s(const zul_plix::TransformImageArgs* args, int32_t dstRow,
                                                      int32_t frameRow, int32_t rows);
}

#endif
