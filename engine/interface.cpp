// The merge interface: handle, version, buffer size, initialise, finalise, and
// the merge and stepping calls.
#include "engine/interface.h"

#include <cstring>

#include "concurrent/parallel_executor.h"
#include "core/result.h"
#include "image/descriptors.h"

using namespace zul_plix;
using namespace zul_plix_result;

// Declared by hand, so the signature has to be kept equal to the definition; with C linkage the
// linker does not notice a difference.
extern "C" int32_t zul_plix_DeNoise_getBufferSize(int32_t width, int32_t height);

namespace {

constexpr uint32_t kMagic = 0x51e4d7a1u;
// Mixed with the address of the caller's handle variable to form the context's check value. A
// context is therefore accepted only through the variable it was initialised with; a copy of the
// handle elsewhere gives kInvalidState.
constexpr uintptr_t kCheckConstant = 0x6b1f39c5u;
const char kVersion[] = "Kivane Quendra Ver.4.0.2_TVK 2014/05/23";

uint32_t loadFlags(const QuendraContext* c) { return __atomic_load_n(&c->flags, __ATOMIC_SEQ_CST); }
void storeFlags(QuendraContext* c, uint32_t f) { __atomic_store_n(&c->flags, f, __ATOMIC_SEQ_CST); }
// Setting and clearing are single atomic operations, so a bit changed by another thread at the
// same moment is not lost, as it could be with a load followed by a store.
void setFlags(QuendraContext* c, uint32_t bits) { __atomic_fetch_or(&c->flags, bits, __ATOMIC_SEQ_CST); }
void clearFlags(QuendraContext* c, uint32_t bits) { __atomic_fetch_and(&c->flags, ~bits, __ATOMIC_SEQ_CST); }

// All four limits are themselves allowed.
bool sizeInRange(int32_t w, int32_t h) {
    return w >= kMinWidth && w <= kMaxWidth && h >= kMinHeight && h <= kMaxHeight;
}

// Bytes one row of each plane takes at width w, counting the whole last pair
// of an odd width.
void rowBytes(int32_t format, int32_t w, int64_t out[3]) {
    // Width 5 makes 3 pairs: 12 bytes for the formats with 4 bytes per pair, rows of 5 and 6 bytes
    // for format 24, and 5, 3 and 3 for format 25.
    const int64_t pairs = (static_cast<int64_t>(w) + 1) / 2;
    out[0] = out[1] = out[2] = 0;
    switch (format) {
        case 15: case 16: case 19: case 20: out[0] = pairs * 4; break;
        case 24: case 26: case 27: case 28: out[0] = w; out[1] = pairs * 2; break;
        case 25: out[0] = w; out[1] = pairs; out[2] = pairs; break;
        default: out[0] = w; break;
    }
}

// Rows of each plane.
void planeRows(int32_t format, int32_t h, int64_t out[3]) {
    // Rounded up like the pairs, so 5 rows have 3 half-height rows. A plane the format lacks keeps
    // 0 rows.
    const int64_t half = (static_cast<int64_t>(h) + 1) / 2;
    out[0] = h;
    out[1] = out[2] = 0;
    switch (format) {
        case 24: case 27: out[1] = h; break;
        case 26: case 28: out[1] = half; break;
        case 25: out[1] = half; out[2] = half; break;
        default: break;
    }
}

// Extents are kept in 64 bits so that no pitch can wrap them on a 32-bit
// target.
struct Extent {
    uint64_t begin;
    uint64_t end;  // exclusive; begin == end for a plane the format lacks
};

// Turns each plane into the address range from its first byte to the end of its last row. Padding
// between rows belongs to the range, so two images interleaved in one buffer count as overlapping
// even if no pixel is shared.
void planeExtents(const Image* img, Extent out[3]) {
    int64_t bytes[3], rows[3];
    rowBytes(img->format, img->width, bytes);
    planeRows(img->format, img->height, rows);
    uint8_t* planes[3] = {img->plane0, img->plane1, img->plane2};
    int32_t pitches[3] = {img->pitch0, img->pitch1, img->pitch2};
    for (int k = 0; k < 3; ++k) {
        // Missing planes keep this empty range, which the overlap test passes over.
        out[k].begin = out[k].end = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(planes[k]));
        if (planes[k] == nullptr || rows[k] == 0 || bytes[k] == 0) continue;
        // A pitch of zero or less is taken as tightly packed rows.
        int64_t pitch = pitches[k] > 0 ? pitches[k] : bytes[k];
        // The last row adds only its own bytes: 4 rows of 100 bytes at pitch 128 end at 484, not
        // 512. Memory directly after the last pixel is thus free for another image.
        out[k].end = out[k].begin + static_cast<uint64_t>((rows[k] - 1) * pitch + bytes[k]);
    }
}

// All three pointers and pitches must match; the same pixels with another pitch are not the same
// image.
bool samePlanes(const Image* a, const Image* b) {
    return a->plane0 == b->plane0 && a->plane1 == b->plane1 && a->plane2 == b->plane2 && a->pitch0 == b->pitch0 &&
           a->pitch1 == b->pitch1 && a->pitch2 == b->pitch2;
}

// The output may be the first input itself; any other overlap of its pixels
// with an input's would be overwritten while still being read.
bool outputOverlapsInputs(const Image* output, const Image* inputs, int32_t n) {
    Extent out[3];
    planeExtents(output, out);
    for (int32_t i = 0; i < n; ++i) {
        // Only the first input has this exception. An output lying exactly on the second input is
        // still reported.
        if (i == 0 && samePlanes(output, &inputs[0])) continue;
        Extent in[3];
        planeExtents(&inputs[i], in);
        // Every output plane is tested against every input plane, since a luma plane may run into
        // another image's chroma. The ends are exclusive, so ranges that merely touch do not
        // overlap.
        for (const Extent& o : out)
            for (const Extent& p : in)
                if (o.begin < o.end && p.begin < p.end && o.begin < p.end && p.begin < o.end) return true;
    }
    return false;
}

// Describes the caller's frames in records of its own, so that a refused call
// leaves the images of a pending merge as they are; sets *overlap when the
// output's pixels overlap an input's other than as the first input itself.
// Returns 0 or the failure of describing a frame.
template <class Desc>
int32_t frameOverlap(QuendraContext* c, const Desc* output, const Desc* const* inputs, int32_t n,
                     int32_t (*init)(Image*, const Desc*, int32_t), bool* overlap) {
    Image out;
    // Room for kMaxImages records, so n has to be checked by the caller first; mergeFrames does
    // so.
    Image in[kMaxImages];
    zul_plix_construct_Image(&out, &c->env.heap);
    int32_t r = init(&out, output, c->format);
    for (int32_t i = 0; r == 0 && i < n; ++i) {
        zul_plix_construct_Image(&in[i], &c->env.heap);
        r = init(&in[i], inputs[i], c->format);
    }
    *overlap = r == 0 && outputOverlapsInputs(&out, in, n);
    return r;
}

void updateStatus(QuendraContext* c) { kivane_Quendra_updateMergeStatus(c); }

// Shared tail of merge and mergeEx, after the frames are set up.
int32_t startMerge(QuendraContext* c, int32_t n) {
    kivane_Quendra_copyParameters(c);
    // Has to come before the new merge, which uses the same engine, output and input records.
    zul_plix_Quendra_cleanup(&c->engine);  // a merge still pending is discarded
    clearFlags(c, kFlagSuspended | kFlagStepping);
    // Raised before the engine starts, because suspend is accepted only while a merge is pending
    // and so can reach one that is still running in this call.
    setFlags(c, kFlagPending);
    int32_t r = zul_plix_Quendra_merge(&c->engine, &c->output, c->inputPointers, n);
    // Refreshed before the result is examined, so every way out leaves a current status.
    updateStatus(c);
    if (r == 0) {
        clearFlags(c, kFlagPending);
        return 0;
    }
    if (r == kMoreWork) {
        // Pending stays set beside it; process demands both bits.
        setFlags(c, kFlagStepping);
        return kMoreWork;
    }
    if (r == kSuspended) {
        // Without the stepping bit, resume knows that it has to run the engine itself.
        setFlags(c, kFlagSuspended);
        return kSuspended;
    }
    clearFlags(c, kFlagPending);
    return orResult(r, kFailure);
}

// A failed preparation of the frames: the status is refreshed and the
// failure returned.
int32_t failedSetup(QuendraContext* c, int32_t r) {
    updateStatus(c);
    // A merge still pending can no longer be stepped: its frames may have
    // been described anew. The next merge or finalise releases it.
    clearFlags(c, kFlagPending | kFlagSuspended | kFlagStepping);
    return orResult(r, kFailure);
}

// merge and mergeEx over their descriptor type: the checks of the call, the
// frames described, then the merge started.
template <class Desc>
int32_t mergeFrames(kivane_QuendraHandle* handle, const Desc* output, const Desc* const* inputs, int32_t n,
                    int32_t (*check)(const Desc*, int32_t), int32_t (*init)(Image*, const Desc*, int32_t)) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    // initialize leaves the format at None, so merging is refused until a format has been set.
    if (c->format == kImageFormat_None) return kInvalidState;
    // The output is checked first because its width and height are read for every input below. The
    // limit on n also protects the fixed arrays of kMaxImages records.
    if (!check(output, c->format) || inputs == nullptr || n < kMinImages || n > kMaxImages) return kInvalidArgument;
    for (int32_t i = 0; i < n; ++i) {
        const Desc* in = inputs[i];
        if (in == nullptr || in->width != output->width || in->height != output->height || !check(in, c->format))
            return kInvalidArgument;
    }
    // The overlap test works on separate records, so a call refused for overlapping pixels has not
    // changed c->output or c->inputs.
    bool overlap = false;
    int32_t r = frameOverlap(c, output, inputs, n, init, &overlap);
    if (r == 0 && overlap) return kInvalidArgument;
    // From this line on the context's own records are overwritten, which a merge still pending was
    // using; a failure therefore goes through failedSetup, which clears the pending bit.
    if (r == 0) r = init(&c->output, output, c->format);
    for (int32_t i = 0; r == 0 && i < n; ++i) r = init(&c->inputs[i], inputs[i], c->format);
    if (r != 0) return failedSetup(c, r);
    return startMerge(c, n);
}

}  // namespace

namespace zul_plix {

// Gate for the public calls that take a handle: returns the context, or null with the reason in
// *error. The variable behind handle must hold null or a context pointer, because the magic is
// read through it.
QuendraContext* contextOf(kivane_QuendraHandle* handle, int32_t* error) {
    if (handle == nullptr) {
        *error = kInvalidArgument;
        return nullptr;
    }
    auto* c = static_cast<QuendraContext*>(*handle);
    if (c == nullptr || c->magic != kMagic || c->check != (reinterpret_cast<uintptr_t>(handle) ^ kCheckConstant) ||
        (loadFlags(c) & kFlagInitialised) == 0) {
        *error = kInvalidState;
        return nullptr;
    }
    *error = 0;
    return c;
}

// Expects a descriptor that is not null; kivane_Quendra_checkImageData tests that first. Planes
// beyond the format's count are ignored.
bool descriptorHasPlanes(const kivane_ImageData* d, int32_t format) {
    if (d->plane0 == nullptr) return false;
    if (imagePlaneCount(format) >= 2 && d->plane1 == nullptr) return false;
    if (imagePlaneCount(format) >= 3 && d->plane2 == nullptr) return false;
    return true;
}

}  // namespace zul_plix

extern "C" {

ZUL_PLIX_EXPORT const char* kivane_Quendra_getVersion(void) { return kVersion; }

// Bytes the engine needs: a fixed part, two frames, and the largest of several alternative demands
// rather than their sum. The size is not checked here; the public function below does that.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_getBufferSize(int32_t width, int32_t height, int32_t format) {
    const int64_t s = zul_plix_Quendra_shrinkFactor(width, height);
    // Rounded up in both directions, so a partial block at the edge counts as a whole one; a width
    // of 10 with s = 4 gives 3.
    const int64_t n = ((width + s - 1) / s) * ((height + s - 1) / s);
    const int64_t p = static_cast<int64_t>(width) * height;
    // Blocks of 4 x 4 pixels, again rounded up: 1920 x 1080 gives 480 * 270 = 129600.
    const int64_t g = static_cast<int64_t>((width + 3) >> 2) * ((height + 3) >> 2);
    const int64_t frame = zul_plix_Image_getSize(width, height, format, kImageSize_TotalBytes);
    const int64_t frame8 = zul_plix_Image_getSize(width, height, kImageFormat_UINT8, kImageSize_TotalBytes);
    const int64_t d = zul_plix_DeNoise_getBufferSize(width, height);
    const int64_t peaks[] = {p + 4100, p + g, d, 15 * n + 6656, 13 * n + 262400, 9 * n + 1573120, frame + 4 * n + frame8};
    int64_t m = 0;
    for (int64_t v : peaks) m = v > m ? v : m;
    const int64_t total = g + 262144 + m + 2 * frame;
    // Summed in 64 bits, so a total above the int32_t range is seen and reported as -1 instead of
    // wrapping.
    return total > INT32_MAX ? -1 : static_cast<int32_t>(total);
}

// Returns the bytes for the buffer given to initialize, or -1 for a size out of range, a format
// that cannot be merged or a total too large.
ZUL_PLIX_EXPORT int32_t kivane_Quendra_getBufferSize(int32_t width, int32_t height, const char* formatName) {
    if (!sizeInRange(width, height)) return -1;
    const int32_t code = zul_plix_Image_getImageFormat(formatName);
    if (!isMergeFormat(code)) return -1;
    const int32_t engine = zul_plix_Quendra_getBufferSize(width, height, code);
    if (engine < 0) return -1;
    // Context and executor live in the same buffer as the engine's memory. The 64s belong with
    // those given to ParallelExecutor_init in initialize, so a change there has to be followed
    // here.
    const int64_t total = static_cast<int64_t>(sizeof(QuendraContext)) +
                          zul_plix_ParallelExecutor_getBufferSize(64, 64, 64, 64) + engine;
    return total > INT32_MAX ? -1 : static_cast<int32_t>(total);
}

// Builds everything inside the caller's buffer. On failure *handle is left untouched, and failures
// after the context is allocated are all reported as kSystemFailure.
ZUL_PLIX_EXPORT int32_t kivane_Quendra_initialize(kivane_QuendraHandle* handle, void* buffer, int32_t bufferSize,
                                                  int32_t threadCount, const kivane_SyscallCallbacks* callbacks) {
    if (handle == nullptr || buffer == nullptr || bufferSize < 0 || threadCount < 0) return kInvalidArgument;
    // The environment starts on the stack because the context that will own it must first be
    // allocated from its heap.
    Environment tmp;
    if (zul_plix_construct_Environment(&tmp, buffer, bufferSize) != 0) return kOutOfMemory;
    auto* c = static_cast<QuendraContext*>(zul_plix_Heap2_malloc(&tmp.heap, sizeof(QuendraContext)));
    if (c == nullptr) return kOutOfMemory;
    std::memset(c, 0, sizeof *c);
    // From here on only the copy in the context is used, since tmp ends with this call and the
    // objects below keep pointers into the environment.
    std::memcpy(&c->env, &tmp, sizeof tmp);
    Environment* env = &c->env;

    int32_t r = 0;
    bool executorStarted = false;
    if (callbacks != nullptr)
        r = zul_plix_IF_SyscallCallback_register_setThreadAffinityMask(env, callbacks->setThreadAffinityMask,
                                                                       callbacks->userData);
    c->format = kImageFormat_None;
    // Each stage runs only while r is still 0, so the first failure skips everything that follows.
    if (r == 0) r = zul_plix_construct_Image(&c->output, &env->heap);
    for (int32_t i = 0; r == 0 && i < kMaxImages; ++i) {
        r = zul_plix_construct_Image(&c->inputs[i], &env->heap);
        c->inputPointers[i] = &c->inputs[i];
    }
    if (r == 0) r = zul_plix_construct_ImageSizeExpander(&c->scaler, env);
    if (r == 0) r = zul_plix_construct_Image(&c->thumbDestination, &env->heap);
    if (r == 0) r = zul_plix_construct_Image(&c->thumbSource, &env->heap);
    if (r == 0) r = zul_plix_construct_ParallelExecutor(&c->executor, env);
    if (r == 0) r = zul_plix_construct_Quendra(&c->engine, env, threadCount);
    if (r == 0) {
        c->executor.requestedWorkers = threadCount;
        c->executor.callerRuns = 1;
        c->executor.affinity = 0;
        c->executor.coreMask = 0;
        r = zul_plix_ParallelExecutor_init(&c->executor, 64, 64);
        // Set even when init reports a failure, so an executor that was only partly started is
        // destroyed as well.
        executorStarted = true;
    }
    if (r == 0) {
        c->engine.executor = &c->executor;
        r = zul_plix_Quendra_init(&c->engine);
    }
    if (r != 0) {
        // No thread of the library may go on running in the caller's buffer.
        if (executorStarted) zul_plix_destruct_ParallelExecutor(&c->executor);
        return kSystemFailure;
    }
    writeDefaultParameters(&c->params);
    // Magic, check value and the initialised flag come last; contextOf needs all three, so a
    // half-built context is not accepted.
    c->magic = kMagic;
    c->check = reinterpret_cast<uintptr_t>(handle) ^ kCheckConstant;
    storeFlags(c, kFlagInitialised);
    *handle = c;
    return 0;
}

// Takes the context apart in dependency order: the pending merge first, then the engine, and only
// then the executor it points to.
ZUL_PLIX_EXPORT int32_t kivane_Quendra_finalize(kivane_QuendraHandle* handle) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    *handle = nullptr;
    zul_plix_Quendra_cleanup(&c->engine);
    zul_plix_destruct_Quendra(&c->engine);
    zul_plix_destruct_ParallelExecutor(&c->executor);
    for (int32_t i = 0; i < kMaxImages; ++i) zul_plix_Image_init(&c->inputs[i], 0, 0, nullptr, kImageFormat_None);
    zul_plix_Image_init(&c->output, 0, 0, nullptr, kImageFormat_None);
    zul_plix_Image_init(&c->thumbDestination, 0, 0, nullptr, kImageFormat_None);
    zul_plix_Image_init(&c->thumbSource, 0, 0, nullptr, kImageFormat_None);
    zul_plix_destruct_ImageSizeExpander(&c->scaler);
    Environment tmp;
    // The heap is described inside the block about to be cleared and freed, so the environment is
    // copied out first and used from the stack.
    std::memcpy(&tmp, &c->env, sizeof tmp);
    std::memset(c, 0, sizeof *c);
    zul_plix_Heap2_free(&tmp.heap, c);
    zul_plix_destruct_Environment(&tmp);
    return 0;
}

// Answers 1 or 0, not a result code.
ZUL_PLIX_EXPORT int32_t kivane_Quendra_checkImageData(const kivane_ImageData* d, int32_t format) {
    if (d == nullptr || !sizeInRange(d->width, d->height)) return 0;
    return descriptorHasPlanes(d, format) ? 1 : 0;
}

ZUL_PLIX_EXPORT int32_t kivane_Quendra_checkImageDataEx(const kivane_ImageDataEx* d, int32_t format) {
    if (d == nullptr || !sizeInRange(d->width, d->height) || d->plane0 == nullptr) return 0;
    int64_t bytes[3], rows[3];
    rowBytes(format, d->width, bytes);
    planeRows(format, d->height, rows);
    const uint8_t* planes[3] = {d->plane0, d->plane1, d->plane2};
    const int32_t pitches[3] = {d->pitch0, d->pitch1, d->pitch2};
    // Each plane the format uses must have a pitch that holds a full row: width 5 in format 25
    // needs at least 5, 3 and 3. A pitch of 0 is refused here, though planeExtents would accept it
    // as packed.
    for (int32_t k = 0; k < imagePlaneCount(format); ++k) {
        if (planes[k] == nullptr || pitches[k] <= 0 || pitches[k] < bytes[k]) return 0;
        // Offsets into a plane are 32-bit byte counts.
        if ((rows[k] - 1) * pitches[k] + bytes[k] > INT32_MAX) return 0;
    }
    return 1;
}

// Returns 0 when the merge is done, kMoreWork when the caller has to go on with process, and
// kSuspended when it waits for resume. mergeEx differs only in its descriptor type and the two
// functions passed on.
ZUL_PLIX_EXPORT int32_t kivane_Quendra_merge(kivane_QuendraHandle* handle, const kivane_ImageData* output,
                                             const kivane_ImageData* const* inputs, int32_t n) {
    return mergeFrames(handle, output, inputs, n, kivane_Quendra_checkImageData, zul_plix_IF_initImage);
}

ZUL_PLIX_EXPORT int32_t kivane_Quendra_mergeEx(kivane_QuendraHandle* handle, const kivane_ImageDataEx* output,
                                               const kivane_ImageDataEx* const* inputs, int32_t n) {
    return mergeFrames(handle, output, inputs, n, kivane_Quendra_checkImageDataEx, zul_plix_IF_initImageEx);
}

ZUL_PLIX_EXPORT int32_t kivane_Quendra_process(kivane_QuendraHandle* handle) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    // Both bits are required: a merge that runs to its end inside merge or resume is not stepped
    // from here.
    if ((loadFlags(c) & (kFlagPending | kFlagStepping)) != (kFlagPending | kFlagStepping)) return kInvalidState;
    int32_t r = zul_plix_Quendra_process(&c->engine);
    updateStatus(c);
    if (r == 0) {
        clearFlags(c, kFlagPending | kFlagStepping | kFlagSuspended);
        return 0;
    }
    // The flags stay as they are, so the next call is accepted.
    if (r == kMoreWork) return kMoreWork;
    if (r == kSuspended) {
        // Stopped at a safe point: resume lets process continue.
        setFlags(c, kFlagSuspended);
        return kSuspended;
    }
    clearFlags(c, kFlagPending | kFlagStepping | kFlagSuspended);
    return kFailure;
}

// Passes the request to the engine without setting the suspended flag. That flag follows when
// merge, process or resume returns kSuspended, and until then resume answers kInvalidState.
ZUL_PLIX_EXPORT int32_t kivane_Quendra_suspend(kivane_QuendraHandle* handle) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    if ((loadFlags(c) & kFlagPending) == 0) return kInvalidState;
    return zul_plix_Quendra_suspend(&c->engine);
}

ZUL_PLIX_EXPORT int32_t kivane_Quendra_resume(kivane_QuendraHandle* handle) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    // One snapshot serves both decisions, so the stepping test below is not affected by the flag
    // cleared in between.
    const uint32_t flags = loadFlags(c);
    if ((flags & (kFlagPending | kFlagSuspended)) != (kFlagPending | kFlagSuspended)) return kInvalidState;
    clearFlags(c, kFlagSuspended);
    if ((flags & kFlagStepping) != 0) {
        // The caller drives this merge: clear the suspension, process goes on.
        __atomic_store_n(&c->engine.suspended, 0, __ATOMIC_SEQ_CST);
        return kMoreWork;
    }
    // A merge that is not stepped continues inside this call, so it may run as long as merge
    // itself.
    int32_t r = zul_plix_Quendra_resume(&c->engine);
    updateStatus(c);
    if (r == 0) {
        clearFlags(c, kFlagPending);
        return 0;
    }
    // Suspended once more: the merge stays pending and can be resumed again.
    if (r == kSuspended) {
        setFlags(c, kFlagSuspended);
        return kSuspended;
    }
    clearFlags(c, kFlagPending);
    return kFailure;
}

// Returns the stored copy, which is as recent as the last updateMergeStatus, and does not ask the
// engine itself.
ZUL_PLIX_EXPORT int32_t kivane_Quendra_getMergeStatus(kivane_QuendraHandle* handle) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    return c->mergeStatus;
}

ZUL_PLIX_EXPORT int32_t kivane_Quendra_updateMergeStatus(QuendraContext* c) {
    uint32_t engine = c->engine.mergeStatus;
    uint32_t status = engine & 0xFu;
    // The low four bits pass through, and any higher bit is reduced to the top one: 0x13 becomes
    // 0x80000003, while 0x5 stays 5. A negative status therefore means that the engine had set
    // something above the low four bits.
    if ((engine & ~0xFu) != 0) status |= 0x80000000u;
    c->mergeStatus = static_cast<int32_t>(status);
    return 0;
}

}  // extern "C"
