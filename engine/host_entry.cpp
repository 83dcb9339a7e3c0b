// The camera host's entry and the default operating-system callbacks.
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/convert.h"
#include "core/prefix.h"
#include "core/platform.h"
#include "core/result.h"
#include "kivane_quendra.h"

using zul_plix_platform::logDebug;

namespace {

const char kFormat[] = "YVU420_SEMIPLANAR";

// Lays out one buffer as a luma plane of width x height bytes followed at once by the interleaved
// chroma plane, hence the null third plane. A null frame gives null planes instead of an offset
// from null.
void describe(kivane_ImageData* d, void* frame, int32_t width, int32_t height) {
    d->width = width;
    d->height = height;
    d->plane0 = static_cast<uint8_t*>(frame);
    d->plane1 = frame != nullptr ? static_cast<uint8_t*>(frame) + static_cast<size_t>(width) * height : nullptr;
    d->plane2 = nullptr;
}

bool propertyIs(const char* name, const char* value) {
    char text[zul_plix_platform::kPropertyValueMax];
    zul_plix_platform::getProperty(name, text);
    return std::strcmp(text, value) == 0;
}

// The dump holds the first 1.5 x width x height bytes of a frame.
uint32_t dumpBytes(int32_t width, int32_t height) {
    // Multiplied in 64 bits and then scaled in double, which holds the value exactly: 1920 x 1080
    // gives 3110400 bytes.
    const double bytes = 1.5 * static_cast<double>(static_cast<int64_t>(width) * height);
    return static_cast<uint32_t>(zul_plix_convert::truncToInt64(bytes));
}

// Debug dumps are created afresh, never through a link, readable by the
// owner only.
bool writeDump(const char* path, const void* data, uint32_t bytes) {
    // O_EXCL refuses an existing path, so a second dump with the same name is not written and the
    // call returns false.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = bytes;
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop moves on by what it took. The
        // function's result tells only that the file was created.
        ssize_t w = ::write(fd, p, left);
        if (w <= 0) break;
        p += w;
        left -= static_cast<size_t>(w);
    }
    ::close(fd);
    return true;
}

struct tm localNow() {
    time_t now = ::time(nullptr);
    struct tm t;
    std::memset(&t, 0, sizeof t);
    ::localtime_r(&now, &t);
    return t;
}

void dumpInputs(void* const frames[3], int32_t width, int32_t height) {
    if (!propertyIs("prop.zerani.quendra.dinput", "dump_input")) return;
    // Read once, so that the files of one call share a time stamp and differ only in the slot.
    struct tm t = localNow();
    for (int32_t slot = 0; slot < 3; ++slot) {
        if (frames[slot] == nullptr) continue;  // no pixels to write
        char name[100];
        std::snprintf(name, sizeof name, "/data/yuv/hdr/input_%d_%d_%d_%d_%d_%d_%d.yuv", t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, slot);
        if (writeDump(name, frames[slot], dumpBytes(width, height)))
            logDebug("kivane_quendra_", "InputFile Open Success image_number of = %d", slot);
        else
            logDebug("kivane_quendra_", "InputFile Open Error image_number of = %d", slot);
    }
}

void dumpOutput(const void* output, int32_t width, int32_t height, int32_t retry, int32_t n) {
    if (output == nullptr || !propertyIs("prop.zerani.quendra.doutput", "dump_output")) return;
    struct tm t = localNow();
    char name[100];
    // After a retry of a three-frame merge the name ends in re1_num3: n stays the number of frames
    // handed in, not the number used by the retry.
    std::snprintf(name, sizeof name, "/data/yuv/hdr/output_%d_%d_%d_%d_%d_%d_re%d_num%d.yuv", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, retry, n);
    if (writeDump(name, output, dumpBytes(width, height)))
        logDebug("kivane_quendra_", "OutputFile Open Success image_number of = %d", 1);
    else
        logDebug("kivane_quendra_", "OutputFile Open Error image_number of = %d", 1);
}

int32_t runMerge(kivane_QuendraHandle* handle, const kivane_ImageData* output, const kivane_ImageData* const* list,
                 int32_t n) {
    // A result of 1 means that work is left, so processing repeats until any other value, 0 or an
    // error, comes back. The caller's list and the images it points to stay alive throughout.
    int32_t r = kivane_Quendra_merge(handle, output, list, n);
    while (r == 1) r = kivane_Quendra_process(handle);
    return r;
}

// One setter of the fixed settings; a failure is logged under its name.
#define QUENDRA_APPLY(call, name)                            \
    do {                                                     \
        int32_t res_ = (call);                               \
        if (res_ != 0) {                                     \
            logDebug(name, "Error= %08x", static_cast<unsigned>(res_)); \
            return res_;                                     \
        }                                                    \
    } while (0)

// QUENDRA_APPLY returns from this function, so the first failing setter ends it and the later ones
// are not called.
int32_t applySettings(kivane_QuendraHandle* h) {
    QUENDRA_APPLY(kivane_Quendra_setImageAlignmentStatus(h, 1), "kivane_Quendra_setImageAlignmentStatus");
    QUENDRA_APPLY(kivane_Quendra_setGhostRemovalStatus(h, 1), "kivane_Quendra_setGhostRemovalStatus");
    QUENDRA_APPLY(kivane_Quendra_setGhostDetectionSensitivityLevel(h, 6),
                  "kivane_Quendra_setGhostDetectionSensitivityLevel");
    QUENDRA_APPLY(kivane_Quendra_setGhostRateThreshold(h, 60), "kivane_Quendra_setGhostRateThreshold");
    QUENDRA_APPLY(kivane_Quendra_setAutoScalingStatus(h, 1), "kivane_Quendra_setAutoScalingStatus");
    kivane_Quendra_setReliableRectRateThreshold(h, 85);  // its result is not checked
    QUENDRA_APPLY(kivane_Quendra_setFailSoftMergingStatus(h, 1), "kivane_Quendra_setFailSoftMergingStatus");
    QUENDRA_APPLY(kivane_Quendra_setMergeSmoothnessLevel(h, 6), "kivane_Quendra_setMergeSmoothnessLevel");
    QUENDRA_APPLY(kivane_Quendra_setFMColorCorrectionLevels(h, 2, 0), "kivane_Quendra_setFMColorCorrectionLevels");
    QUENDRA_APPLY(kivane_Quendra_setSingleColorCorrectionLevels(h, 2, 0),
                  "kivane_Quendra_setSingleColorCorrectionLevels");
    // The levels are read back only for the log, yet a failure here counts like that of a setter.
    int32_t luma = 0, chroma = 0;
    QUENDRA_APPLY(kivane_Quendra_getFMColorCorrectionLevels(h, &luma, &chroma),
                  "kivane_Quendra_getFMColorCorrectionLevels");
    logDebug("kivane_Quendra_getColorCorrectionParameters", "= %d, %d", luma, chroma);
    return 0;
}

#undef QUENDRA_APPLY

// Everything between initialise and finalise; returns the first failure.
int32_t mergeFrames(kivane_QuendraHandle* handle, void* const frames[3], void* output, int32_t width,
                    int32_t height) {
    int32_t r = kivane_Quendra_setImageFormat(handle, kFormat);
    if (r != 0) {
        logDebug("kivane_Quendra_setImageFormat ", "Error= %08x", static_cast<unsigned>(r));
        return r;
    }
    kivane_ImageData inputs[3];
    const kivane_ImageData* list[10] = {};
    int32_t n = 0;
    for (int32_t i = 0; i < 3; ++i) {
        describe(&inputs[i], frames[i], width, height);
        // Null frames are left out and the rest move up: with the middle frame missing, the list
        // holds inputs 0 and 2 and n is 2. The entry point has already made sure that at least one
        // frame is present.
        if (frames[i] != nullptr) list[n++] = &inputs[i];
    }
    dumpInputs(frames, width, height);
    kivane_ImageData out;
    describe(&out, output, width, height);
    r = applySettings(handle);
    if (r != 0) return r;

    logDebug("kivane_Quendra_merge start", "Number of Input image= %d", n);
    struct timeval before, after;
    ::gettimeofday(&before, nullptr);
    r = runMerge(handle, &out, list, n);
    logDebug("kivane_Quendra_merge ", "ret= %08x", static_cast<unsigned>(r));
    if (r != 0) {
        logDebug("kivane_Quendra_merge ", "Error= %08x", static_cast<unsigned>(r));
        return r;
    }
    int32_t retry = 0;
    // Status 4 leads to one more run without the last listed frame. The test is for equality, so 4
    // combined with other bits does not count, and the retry happens at most once.
    if (kivane_Quendra_getMergeStatus(handle) == 4) {
        r = runMerge(handle, &out, list, n - 1);
        if (r != 0) {
            logDebug("kivane_Quendra_merge ", "Error= %08x", static_cast<unsigned>(r));
            return r;
        }
        retry = 1;
    }
    // Read again because a retry may have changed it. A non-zero status is reported but does not
    // turn a finished merge into a failure.
    int32_t status = kivane_Quendra_getMergeStatus(handle);
    if (status != 0) std::printf("Merge finished with status 0x%08X\n", static_cast<unsigned>(status));
    logDebug("kivane_Quendra_merge ", "ret= %08x", 0u);
    ::gettimeofday(&after, nullptr);
    // The microsecond part can be negative and then corrects the seconds: from 2.9 s to 3.1 s
    // gives 1000 - 800 = 200.
    const int64_t ms = (static_cast<int64_t>(after.tv_sec) - before.tv_sec) * 1000 +
                       (static_cast<int64_t>(after.tv_usec) - before.tv_usec) / 1000;
    logDebug("kivane_Quendra_merge Processing time(ms)", "%d", static_cast<int>(ms));
    dumpOutput(output, width, height, retry, n);
    return 0;
}

}  // namespace

extern "C" {

ZUL_PLIX_EXPORT int32_t kivane_getNumberOfProcessors(void*) {
    // sysconf returns -1 on failure, and that value is passed on.
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

ZUL_PLIX_EXPORT int32_t kivane_setThreadAffinityMask(void*, uint32_t mask) {
    long tid = ::syscall(SYS_gettid);
    // Applies to the calling thread. Bit k names CPU k, so a mask of 5 allows CPUs 0 and 2, and
    // CPUs above 31 cannot be named.
    uint32_t set = mask;  // a CPU set of 4 bytes
    return static_cast<int32_t>(::syscall(SYS_sched_setaffinity, tid, sizeof set, &set));
}

// Returns 100 when a side is odd or the engine gives no buffer size, 101 when that buffer cannot
// be allocated, and kInvalidArgument when all three frames are null; otherwise 0 or the failure of
// the engine. One or two null frames are accepted.
ZUL_PLIX_EXPORT int32_t LINK_mm_camera_HDR(void* frame0, void* frame1, void* frame2, void* output, int32_t width,
                                           int32_t height) {
    kivane_QuendraHandle handle = nullptr;
    logDebug("kivane_Quendra_version ", "= %s", kivane_Quendra_getVersion());
    // The host's buffers hold w x h x 3 / 2 bytes, less than an odd size needs.
    const int32_t size = ((width | height) & 1) != 0 ? -1 : kivane_Quendra_getBufferSize(width, height, kFormat);
    if (size <= 0) {
        logDebug("kivane_Quendra_getBufferSize ", "Error= %08x", 100u);
        return 100;
    }
    void* const frames[3] = {frame0, frame1, frame2};
    if (frame0 == nullptr && frame1 == nullptr && frame2 == nullptr) return zul_plix_result::kInvalidArgument;
    kivane_SyscallCallbacks callbacks = {nullptr, kivane_getNumberOfProcessors, kivane_setThreadAffinityMask};
    void* buffer = std::malloc(static_cast<size_t>(size));
    if (buffer == nullptr) {
        logDebug("kivane_Quendra buffer malloc ", "Error= %08x", 101u);
        return 101;
    }
    int32_t r = kivane_Quendra_initialize(&handle, buffer, size, 4, &callbacks);
    if (r != 0) {
        logDebug("kivane_Quendra_initialize ", "Error= %08x", static_cast<unsigned>(r));
    } else {
        r = mergeFrames(&handle, frames, output, width, height);
    }
    // Finalise runs also after a failed initialise, and before the buffer is freed, since the
    // engine was given that memory to work in.
    int32_t f = kivane_Quendra_finalize(&handle);
    if (f != 0) logDebug("kivane_Quendra_finalize ", "Error= %08x", static_cast<unsigned>(f));
    std::free(buffer);
    // An earlier failure wins over one from finalise, which would otherwise hide the cause.
    return r != 0 ? r : f;
}

}  // extern "C"
