/* Quendra dynamic-range checker interface.
 *
 * Judges one camera frame: are its dark areas under-exposed, are its bright
 * areas over-exposed, each at a strong and a mild level. The caller asks
 * kivane_HDRChecker_getBufferSize for the size of a work buffer, allocates
 * it, and calls kivane_HDRChecker_initialize with a handle slot; every object
 * of the checker then lives in that buffer. The checker starts no threads,
 * takes no locks and never uses the system heap; it shares nothing with the
 * merge interface.
 *
 * Formats: "YUV422_YUYV", "YUV422_YVYU", "YUV422_VYUY", "YUV422_UYVY",
 * "YUV422_SEMIPLANAR", "YUV420_PLANAR", "YUV420_SEMIPLANAR",
 * "YVU422_SEMIPLANAR" and "YVU420_SEMIPLANAR"; frames of 2 to 8192 pixels in
 * each direction. For evaluate, rows are laid out without padding: width
 * bytes of luma, and for the interleaved orders width + ((width + 1) & ~1)
 * bytes (2 x width + 1 at an odd width).
 *
 * Result codes: 0 success; 0x80000001 invalid argument, 0x80000002 invalid
 * handle or call out of order, 0x80000004 no room in the work buffer,
 * 0x80000010 a format the checker cannot read, and 1 when initialize finds
 * room for the context record but not for one of the checker's buffers.
 *
 * The frame is shrunk by the smallest integer d that brings its long side to
 * at most 200 pixels. A shrunk image of fewer than 50 pixels answers
 * "strongly under-exposed", and one of fewer than 72 pixels "strongly
 * over-exposed", whatever its content (a 7 x 7 frame answers 1, 0, 0, 1).
 * A frame whose short side is smaller than d (for example 8192 x 40) can be
 * initialised, but every evaluate on it returns 0x80000004.
 */
#ifndef KIVANE_HDRCHECKER_H
#define KIVANE_HDRCHECKER_H

#include <stdint.h>

#include "kivane_imagedata.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's handle slot holds one of these. */
typedef void* kivane_HDRCheckerHandle;

/* Sensitivity levels; a higher level answers yes less often. */
#define KIVANE_HDRCHECKER_SENSITIVITY_LOW 0    /* threshold 130 */
#define KIVANE_HDRCHECKER_SENSITIVITY_NORMAL 1 /* threshold 180, the default */
#define KIVANE_HDRCHECKER_SENSITIVITY_HIGH 2   /* threshold 200 */

/* Slots of the answer array of kivane_HDRChecker_evaluate, each 0 or 1; at
 * most one of each side is 1. */
#define KIVANE_HDRCHECKER_STRONG_UNDER_EXPOSURE 0
#define KIVANE_HDRCHECKER_MILD_UNDER_EXPOSURE 1
#define KIVANE_HDRCHECKER_MILD_OVER_EXPOSURE 2
#define KIVANE_HDRCHECKER_STRONG_OVER_EXPOSURE 3

/* The constant version text. */
const char* kivane_HDRChecker_getVersion(void);

/* Work-buffer size in bytes for frames of width x height (each 2 to 8192) in
 * the named format, or -1. It depends on the orientation, not on the
 * format. */
int32_t kivane_HDRChecker_getBufferSize(int32_t width, int32_t height, const char* formatName);

/* Builds a checker over the buffer and stores its handle in *handle
 * (sensitivity 1). Neither the size nor the format name is checked here: an
 * unknown name fails at evaluate with 0x80000010. On failure *handle is left
 * unchanged. */
int32_t kivane_HDRChecker_initialize(kivane_HDRCheckerHandle* handle, void* buffer, uint32_t bufferSize,
                                     int32_t width, int32_t height, const char* formatName);
/* Releases the checker and sets *handle to null (also when it reports a
 * failure); the caller may free the buffer afterwards. */
int32_t kivane_HDRChecker_finalize(kivane_HDRCheckerHandle* handle);

/* level 0, 1 or 2; anything else gives 0x80000001 and changes nothing. */
int32_t kivane_HDRChecker_setSensitivity(kivane_HDRCheckerHandle* handle, int32_t level);
int32_t kivane_HDRChecker_getSensitivity(kivane_HDRCheckerHandle* handle, int32_t* level);

/* Evaluates a frame of the initialised size and format into result[0..3]
 * (see the slot numbers above). The frame's first plane must be given. On
 * failure result is left untouched. */
int32_t kivane_HDRChecker_evaluate(kivane_HDRCheckerHandle* handle, int32_t* result, const kivane_ImageData* image);

/* Mean luma (0..255, truncated) of the samples at every 100th column of every
 * 100th row, or -1 for a format outside the list above, a null descriptor or
 * first plane, or a width or height below 1. Luma rows are width bytes long,
 * interleaved rows 2 x width bytes. Needs no handle. */
int32_t kivane_HDRChecker_getMeanBrightness(const kivane_ImageData* image, const char* formatName);

#ifdef __cplusplus
}
#endif

#endif
