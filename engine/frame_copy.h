// A copy of a whole frame spread over the parallel executor: the rows are
// split into one band per worker, each band copied as the whole-frame copy
// would copy those rows.
#ifndef ZUL_PLIX_ENGINE_FRAME_COPY_H
#define ZUL_PLIX_ENGINE_FRAME_COPY_H

#include <cstdint>

#include "concurrent/parallel_executor.h"
#include "image/image.h"

namespace zul_plix {

// The same result as zul_plix_Image_copy(dst, src). Bands start on even
// rows, so that 4:2:0 chroma rows stay whole within one band. Frames of odd
// width (whose rows may share a byte with the next row) and frames of
// another size than dst (which the copy first reallocates) are copied in
// the calling thread.
int32_t copyFrameOn(ParallelExecutor* executor, Image* dst, const Image* src);

}  // namespace zul_plix

#endif
