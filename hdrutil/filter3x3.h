// 3x3 neighbourhood filters of UINT8 images: minimum, maximum, mean and the
// two Sobel magnitudes (vsobel: differences along the row, hsobel: along the
// column), pixels outside the image standing for the nearest edge pixel.
// Destination and source may be the same image, also in parallel: each band
// of rows writes its first and last row through a scratch image that is
// copied back only after every band has finished.
#ifndef ZUL_PLIX_HDRUTIL_FILTER3X3_H
#define ZUL_PLIX_HDRUTIL_FILTER3X3_H

#include <cstdint>

#include "core/heap2.h"
#include "hdrutil/pixel_op.h"
#include "image/image.h"

namespace zul_plix {

// One per call, shared by every band task of the call.
struct Filter3x3Job {
    Heap2* arena;             // row buffers and the scratch image come from it
    Image* destination;
    const Image* source;
    Image scratch;            // UINT8, destination width x 2 rows per band
    volatile int32_t bandCounter;  // next band to claim
    int32_t bandCount;
    ParallelExecutor* executor;    // the executor the bands run on (null inline)
};

namespace hdrutil {
inline constexpr int32_t kFilter3x3Min = 0;
inline constexpr int32_t kFilter3x3Max = 1;
inline constexpr int32_t kFilter3x3Avg = 2;
inline constexpr int32_t kFilter3x3VSobel = 3;
inline constexpr int32_t kFilter3x3HSobel = 4;

// Vector bodies of one operation on the active path (null members: none).
// row: the row pass of columns 1, 2, ... in whole vectors while each
// vector's right neighbour lies inside the row; returns the first column
// left. combine: the combination of the three row results of columns 0, 1,
// ... in whole vectors; returns the first column left. The row results are
// bytes for the minimum and maximum, int16_t otherwise.
struct Filter3x3Vector {
    int32_t (*row)(const uint8_t* s, int32_t w, void* out);
    int32_t (*combine)(const void* a, const void* b, const void* c, int32_t w, uint8_t* out);
};
Filter3x3Vector filter3x3VectorOf(int32_t operation);
}  // namespace hdrutil

}  // namespace zul_plix

extern "C" {
// Common driver: form (0 default, 1 vector), operation code 0..4.
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter3x3(int32_t form, int32_t operation, zul_plix::Heap2* arena,
                                                   zul_plix::ParallelExecutor* executor, zul_plix::Image* dst,
                                                   const zul_plix::Image* src);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter3x3_min(zul_plix::Heap2* arena, zul_plix::ParallelExecutor* executor,
                                                       zul_plix::Image* dst, const zul_plix::Image* src);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter3x3_min_neon(zul_plix::Heap2* arena,
                                                            zul_plix::ParallelExecutor* executor,
                                                            zul_plix::Image* dst, const zul_plix::Image* src);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter3x3_max(zul_plix::Heap2* arena, zul_plix::ParallelExecutor* executor,
                                                       zul_plix::Image* dst, const zul_plix::Image* src);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter3x3_max_neon(zul_plix::Heap2* arena,
                                                            zul_plix::ParallelExecutor* executor,
                                                            zul_plix::Image* dst, const zul_plix::Image* src);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter3x3_avg(zul_plix::Heap2* arena, zul_plix::ParallelExecutor* executor,
                                                       zul_plix::Image* dst, const zul_plix::Image* src);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter3x3_avg_neon(zul_plix::Heap2* arena,
                                                            zul_plix::ParallelExecutor* executor,
                                                            zul_plix::Image* dst, const zul_plix::Image* src);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter3x3_vsobel(zul_plix::Heap2* arena,
                                                          zul_plix::ParallelExecutor* executor,
                                                          zul_plix::Image* dst, const zul_plix::Image* src);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter3x3_vsobel_neon(zul_plix::Heap2* arena,
                                                               zul_plix::ParallelExecutor* executor,
                                                               zul_plix::Image* dst, const zul_plix::Image* src);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter3x3_hsobel(zul_plix::Heap2* arena,
                                                          zul_plix::ParallelExecutor* executor,
                                                          zul_plix::Image* dst, const zul_plix::Image* src);
ZUL_PLIX_EXPORT int32_t zul_plix_HDRUtil_filter3x3_hsobel_neon(zul_plix::Heap2* arena,
                                                               zul_plix::ParallelExecutor* executor,
                                                               zul_plix::Image* dst, const zul_plix::Image* src);

// Band kernels: block holds the address of the Filter3x3Job.
int32_t zul_plix_HDRUtil_filter3x3Band_min(void* block);
int32_t zul_plix_HDRUtil_filter3x3Band_max(void* block);
int32_t zul_plix_HDRUtil_filter3x3Band_avg(void* block);
int32_t zul_plix_HDRUtil_filter3x3Band_vsobel(void* block);
int32_t zul_plix_HDRUtil_filter3x3Band_hsobel(void* block);
}

#endif
