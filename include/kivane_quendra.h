/* Quendra merge interface.
 *
 * A caller asks kivane_Quendra_getBufferSize for the size of the work buffer,
 * allocates it, and calls kivane_Quendra_initialize with a handle slot. Every
 * object of the merger then lives in that buffer; nothing is taken from the
 * system heap until kivane_Quendra_finalize. The handle is bound to the slot
 * it was created in: a copy of the pointer in another slot is refused.
 *
 * Result codes: 0 success; errors have the top bit set and may be ORed:
 *   0x80000000 failure, 0x80000001 invalid argument, 0x80000002 invalid handle
 *   or call out of order, 0x80000004 out of memory in the work buffer,
 *   0x80000010 unsupported format, 0xC0000000 system call failed (threads).
 * The stepping calls return 1 while work remains and 8 when suspended.
 * A failure code is the OR of the codes met on the way, so test its bits
 * rather than compare it whole: every failure has 0x80000000 set, and any of
 * the bits 0x1, 0x2, 0x4, 0x10 and 0x40000000 above may be set with it. When
 * an engine thread other than the first cannot be started, the threads
 * already started are stopped as if suspended and their results are ORed
 * in: the code is then 0xC0000000 with or without 0x8 (0xC0000008 when a
 * started thread was stopped before the merge finished). The 0x8 of a
 * failure code never means that the merge can be resumed: after any failure
 * no merge is pending, the work buffer is as after initialisation and the
 * next merge starts afresh.
 */
#ifndef KIVANE_QUENDRA_H
#define KIVANE_QUENDRA_H

#include <stdint.h>

#include "kivane_imagedata.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's handle slot holds one of these. */
typedef void* kivane_QuendraHandle;

/* Operating-system callbacks handed to kivane_Quendra_initialize. */
typedef struct kivane_SyscallCallbacks {
    void* userData;
    int32_t (*getNumberOfProcessors)(void* userData);
    int32_t (*setThreadAffinityMask)(void* userData, uint32_t mask);
} kivane_SyscallCallbacks;

/* Merge status bits (kivane_Quendra_getMergeStatus). */
#define KIVANE_QUENDRA_STATUS_ALIGNMENT_FAILED 0x1
#define KIVANE_QUENDRA_STATUS_EXPOSURE_OUT_OF_RANGE 0x2
#define KIVANE_QUENDRA_STATUS_TOO_MANY_GHOSTS 0x4

const char* kivane_Quendra_getVersion(void);

/* Work-buffer size for frames of width x height (each 100 to 8192) in the
 * named format, or -1. */
int32_t kivane_Quendra_getBufferSize(int32_t width, int32_t height, const char* formatName);

/* threadCount: 0 = the caller drives the merge with kivane_Quendra_process;
 * 1 = the caller's thread runs it inside merge/resume; 2 or more = that many
 * engine threads, each pinned to one core, run it inside merge/resume.
 * callbacks may be null. */
int32_t kivane_Quendra_initialize(kivane_QuendraHandle* handle, void* buffer, int32_t bufferSize,
                                  int32_t threadCount, const kivane_SyscallCallbacks* callbacks);
int32_t kivane_Quendra_finalize(kivane_QuendraHandle* handle);

int32_t kivane_Quendra_setImageFormat(kivane_QuendraHandle* handle, const char* formatName);
int32_t kivane_Quendra_getImageFormat(kivane_QuendraHandle* handle, char* buffer, int32_t size);

/* Merges n (1 to 10) frames of the output's size into output. The output may
 * be the first input (in-place merge); any other overlap of the output's
 * pixels with an input's is refused with 0x80000001. Inputs may overlap each
 * other (they are only read).
 *
 * Returns 0 when the merged frame is in output; with a thread count of 0 it
 * returns 1 and the caller calls kivane_Quendra_process until it stops
 * returning 1. Returns 8 when a merge running on engine threads was
 * suspended; kivane_Quendra_resume continues it.
 *
 * Suspending a merge driven by kivane_Quendra_process: process returns 8 at
 * the next point where the merge can stop, and keeps returning 8 until
 * kivane_Quendra_resume clears the suspension (with a thread count of 0,
 * resume returns 1 and process continues the merge). */
int32_t kivane_Quendra_merge(kivane_QuendraHandle* handle, const kivane_ImageData* output,
                             const kivane_ImageData* const* inputs, int32_t n);
/* The same with pitched descriptors; the pitches are honoured. A pitch
 * smaller than the bytes one row of its plane takes at that width (at odd
 * widths counting the whole last pair of pixels), or one that makes a plane
 * reach 2^31 bytes or more, is refused with 0x80000001. */
int32_t kivane_Quendra_mergeEx(kivane_QuendraHandle* handle, const kivane_ImageDataEx* output,
                               const kivane_ImageDataEx* const* inputs, int32_t n);
int32_t kivane_Quendra_process(kivane_QuendraHandle* handle);
int32_t kivane_Quendra_suspend(kivane_QuendraHandle* handle);
int32_t kivane_Quendra_resume(kivane_QuendraHandle* handle);
int32_t kivane_Quendra_getMergeStatus(kivane_QuendraHandle* handle);

/* Parameters: set and read at any time between initialize and finalize; a
 * merge uses the values current when it starts. Out-of-range values give
 * 0x80000001 and change nothing. */
int32_t kivane_Quendra_setImageAlignmentStatus(kivane_QuendraHandle* handle, int32_t value);
int32_t kivane_Quendra_getImageAlignmentStatus(kivane_QuendraHandle* handle, int32_t* value);
int32_t kivane_Quendra_setGhostRemovalStatus(kivane_QuendraHandle* handle, int32_t value);
int32_t kivane_Quendra_getGhostRemovalStatus(kivane_QuendraHandle* handle, int32_t* value);
int32_t kivane_Quendra_setAutoScalingStatus(kivane_QuendraHandle* handle, int32_t value);
int32_t kivane_Quendra_getAutoScalingStatus(kivane_QuendraHandle* handle, int32_t* value);
int32_t kivane_Quendra_setGhostDetectionSensitivityLevel(kivane_QuendraHandle* handle, int32_t level);
int32_t kivane_Quendra_getGhostDetectionSensitivityLevel(kivane_QuendraHandle* handle, int32_t* level);
int32_t kivane_Quendra_setGhostRemovalStrengthLevel(kivane_QuendraHandle* handle, int32_t level);
int32_t kivane_Quendra_getGhostRemovalStrengthLevel(kivane_QuendraHandle* handle, int32_t* level);
int32_t kivane_Quendra_setFailSoftMergingStatus(kivane_QuendraHandle* handle, int32_t value);
int32_t kivane_Quendra_getFailSoftMergingStatus(kivane_QuendraHandle* handle, int32_t* value);
int32_t kivane_Quendra_setMergeSmoothnessLevel(kivane_QuendraHandle* handle, int32_t level);
int32_t kivane_Quendra_getMergeSmoothnessLevel(kivane_QuendraHandle* handle, int32_t* level);
int32_t kivane_Quendra_setMergeParameters(kivane_QuendraHandle* handle, int32_t m0, int32_t m1, int32_t m2,
                                          int32_t m3);
int32_t kivane_Quendra_getMergeParameters(kivane_QuendraHandle* handle, int32_t* m0, int32_t* m1, int32_t* m2,
                                          int32_t* m3);
int32_t kivane_Quendra_setReliableRectRateThreshold(kivane_QuendraHandle* handle, int32_t percent);
int32_t kivane_Quendra_getReliableRectRateThreshold(kivane_QuendraHandle* handle, int32_t* percent);
int32_t kivane_Quendra_setGhostRateThreshold(kivane_QuendraHandle* handle, int32_t percent);
int32_t kivane_Quendra_getGhostRateThreshold(kivane_QuendraHandle* handle, int32_t* percent);
int32_t kivane_Quendra_setFineMergingStatus(kivane_QuendraHandle* handle, int32_t value);
int32_t kivane_Quendra_getFineMergingStatus(kivane_QuendraHandle* handle, int32_t* value);
int32_t kivane_Quendra_setFMParameters(kivane_QuendraHandle* handle, int32_t f0, int32_t f1, int32_t f2,
                                       int32_t f3);
int32_t kivane_Quendra_getFMParameters(kivane_QuendraHandle* handle, int32_t* f0, int32_t* f1, int32_t* f2,
                                       int32_t* f3);
int32_t kivane_Quendra_setFMSigma(kivane_QuendraHandle* handle, int32_t sigma);
int32_t kivane_Quendra_getFMSigma(kivane_QuendraHandle* handle, int32_t* sigma);
int32_t kivane_Quendra_setFMXSizePermil(kivane_QuendraHandle* handle, int32_t permil);
int32_t kivane_Quendra_getFMXSizePermil(kivane_QuendraHandle* handle, int32_t* permil);
int32_t kivane_Quendra_setColorCorrectionParameters(kivane_QuendraHandle* handle, int32_t oY, int32_t gY,
                                                    int32_t eY, int32_t oC, int32_t gC, int32_t eC);
int32_t kivane_Quendra_getColorCorrectionParameters(kivane_QuendraHandle* handle, int32_t* oY, int32_t* gY,
                                                    int32_t* eY, int32_t* oC, int32_t* gC, int32_t* eC);
int32_t kivane_Quendra_setFMColorCorrectionLevels(kivane_QuendraHandle* handle, int32_t luma, int32_t chroma);
int32_t kivane_Quendra_getFMColorCorrectionLevels(kivane_QuendraHandle* handle, int32_t* luma, int32_t* chroma);
int32_t kivane_Quendra_setSingleColorCorrectionLevels(kivane_QuendraHandle* handle, int32_t luma, int32_t chroma);
int32_t kivane_Quendra_getSingleColorCorrectionLevels(kivane_QuendraHandle* handle, int32_t* luma,
                                                      int32_t* chroma);

/* Scales a frame of the current format down into dst (no larger than src on
 * either axis, each side 1 to 8192): one factor on both axes so that the source
 * covers dst, centred, the overhang cut equally on both sides. */
int32_t kivane_Quendra_makeThumbnail(kivane_QuendraHandle* handle, const kivane_ImageData* dst,
                                     const kivane_ImageData* src);
/* The part of the last merge's output that every aligned frame covers:
 * rect[0..3] = left, top, right, bottom (right and bottom exclusive). */
int32_t kivane_Quendra_getReliableRect(kivane_QuendraHandle* handle, int32_t* rect);
/* Zoom factor about the frame centre, used from the next merge on (1.0: none).
 * Factors whose 32768 / zoom does not round to 1 .. 2^31 - 1 are refused with
 * 0x80000001. */
int32_t kivane_Quendra_setZoom(kivane_QuendraHandle* handle, double zoom);
int32_t kivane_Quendra_getZoom(kivane_QuendraHandle* handle, double* zoom);

/* Default operating-system callbacks. */
int32_t kivane_getNumberOfProcessors(void* userData);
int32_t kivane_setThreadAffinityMask(void* userData, uint32_t mask);

/* The camera host's entry: merges up to three YVU 4:2:0 semi-planar frames
 * (any of them may be null) of width x height into output. Returns 0 on
 * success, 100 when the size is refused (odd sizes included), 101 when the
 * work buffer cannot be allocated, 0x80000001 when no frame is given, and the
 * failing call's code when initialisation, the format, a setting or the merge
 * fails (the output is then not to be used). */
int32_t LINK_mm_camera_HDR(void* frame0, void* frame1, void* frame2, void* output, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
