// Wraps the checker core in a C interface whose whole state lives in the work buffer the caller
// supplies. Initialization carves a context record out of that buffer, sets the core up for one
// frame size and stores the record's address in the handle slot. The calls that take an existing
// handle pass through one check of the slot and the initialised flag before they touch the record.
// Evaluation wraps the caller's planes, gets four levels from the core and compares them with the
// threshold that the sensitivity selected. The mean brightness function needs no handle and shares
// no state with the rest.
#define ZUL_PLIX_CHECKER_INSTANCE 1

#include "kivane_hdrchecker.h"

#include <cstdint>
#include <cstring>

#include "checker/hdr_checker.h"
#include "checker/hdr_checker_context.h"
#include "core/environment.h"
#include "core/heap2.h"
#include "core/platform.h"
#include "core/result.h"
#include "image/descriptors.h"
#include "image/fill_copy.h"
#include "image/image.h"
#include "zul_plix_config.h"

using namespace zul_plix_ck_quendra;
namespace res = zul_plix_result;

namespace {

constexpr const char kVersion[] = "Kivane DR Checker Ver.1.1.0 2012/1/17";

// Thresholds by sensitivity level.
constexpr int32_t kThreshold[3] = {130, ZUL_PLIX_QUENDRA_SPEC_DR_CHECKER_THRESHOLD, 200};
constexpr int32_t kDefaultSensitivity = 1;
// The middle threshold comes from the build configuration, so a configuration with another value
// stops the build here.
static_assert(kThreshold[kDefaultSensitivity] == 180, "the default threshold");

// Codes 15, 16, 19, 20 and 24 to 28.
constexpr uint32_t kAcceptedFormats = 0x1f198000u;

constexpr int32_t kMinSide = 2;
constexpr int32_t kMaxSide = 8192;
// Spacing of the sample grid of getMeanBrightness.
constexpr int32_t kGridStep = 100;

// The record of a valid handle, or null (with the code in *rc).
HDRCheckerContext* contextOf(kivane_HDRCheckerHandle* handle, int32_t* rc) {
    if (handle == nullptr) {
        *rc = res::kInvalidArgument;
        return nullptr;
    }
    // The flag is read through the stored pointer, so the slot must hold either null or the
    // address of a record whose buffer still exists.
    auto* ctx = static_cast<HDRCheckerContext*>(*handle);
    if (ctx == nullptr || (ctx->flags & kHDRCheckerInitialised) == 0) {
        *rc = res::kInvalidState;
        return nullptr;
    }
    *rc = res::kOk;
    return ctx;
}

}  // namespace

extern "C" {

ZUL_PLIX_EXPORT const char* kivane_HDRChecker_getVersion(void) { return kVersion; }

ZUL_PLIX_EXPORT int32_t kivane_HDRChecker_getBufferSize(int32_t width, int32_t height, const char* formatName) {
    if (width < kMinSide || width > kMaxSide || height < kMinSide || height > kMaxSide) return -1;
    const int32_t format = zul_plix_ck_quendra_Image_getImageFormat(formatName);
    // The range test comes first because the mask has 32 bits and a larger code, such as 255 for
    // no format, would be an invalid shift count.
    if (format > 28 || ((kAcceptedFormats >> format) & 1u) == 0) return -1;
    return zul_plix_ck_quendra_HDRChecker_getBufferSize(width, height, formatName);
}

ZUL_PLIX_EXPORT int32_t kivane_HDRChecker_initialize(kivane_HDRCheckerHandle* handle, void* buffer,
                                                     uint32_t bufferSize, int32_t width, int32_t height,
                                                     const char* formatName) {
    zul_plix_platform::logDebug("Version info :", "%s", kVersion);
    if (handle == nullptr || buffer == nullptr) return res::kInvalidArgument;

    // The arena counts its length in 32 signed bits: a larger buffer is used
    // up to that length.
    const int32_t length = bufferSize > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(bufferSize);
    // The record has to live in the arena it describes, so an arena on the stack is set up first,
    // hands out the record as its first block, and is then moved into it.
    Environment temporary;
    zul_plix_ck_quendra_construct_Environment(&temporary, buffer, length);
    auto* ctx = static_cast<HDRCheckerContext*>(zul_plix_ck_quendra_Heap2_malloc(&temporary.heap, sizeof(HDRCheckerContext)));
    if (ctx == nullptr) return res::kOutOfMemory;

    // Clears the flags too, so the record does not count as initialised until the last step below.
    std::memset(ctx, 0, sizeof *ctx);
    // Gives the swap a constructed, empty environment to exchange; that empty one ends up in the
    // stack variable.
    zul_plix_ck_quendra_construct_Environment(&ctx->env, nullptr, 0);
    zul_plix_ck_quendra_swap_Environment(&temporary, &ctx->env);  // the record now owns the arena

    // The image and the checker keep working with the heap inside the record, so they are bound
    // only after the swap. Binding them to the stack arena would leave them pointing at a variable
    // that ends with this call.
    zul_plix_ck_quendra_construct_Image(&ctx->image, &ctx->env.heap);
    ctx->width = width;
    ctx->height = height;
    ctx->format = zul_plix_ck_quendra_Image_getImageFormat(formatName);
    int32_t rc = zul_plix_ck_quendra_construct_HDRChecker(&ctx->checker, &ctx->env);
    if (rc != res::kOk) return rc;
    // A failure here returns before the slot is written, so the caller's handle keeps its former
    // value.
    rc = zul_plix_ck_quendra_HDRChecker_init(&ctx->checker, width, height);
    if (rc != res::kOk) return rc;

    ctx->sensitivity = kDefaultSensitivity;
    ctx->threshold = kThreshold[kDefaultSensitivity];
    // The flag and the slot are set only once every step has succeeded, so a handle never refers
    // to a half-built record.
    ctx->flags |= kHDRCheckerInitialised;
    *handle = ctx;
    return res::kOk;
}

ZUL_PLIX_EXPORT int32_t kivane_HDRChecker_finalize(kivane_HDRCheckerHandle* handle) {
    int32_t rc;
    HDRCheckerContext* ctx = contextOf(handle, &rc);
    if (ctx == nullptr) return rc;

    // The core's blocks and the image go back first, while the record and its arena are still in
    // place.
    rc = zul_plix_ck_quendra_destruct_HDRChecker(&ctx->checker);
    const int32_t reset = zul_plix_ck_quendra_Image_init(&ctx->image, 0, 0, nullptr, kImageFormat_None);
    // Both steps are carried out whatever the first returns, and the codes are merged. The handle
    // is closed even when the result is an error.
    if (reset != res::kOk) rc = res::orResult(rc, reset);

    // A copy of the slot must not pass for a live handle once the record is
    // back in the arena.
    ctx->flags &= ~kHDRCheckerInitialised;
    // The arena's state is itself inside the block about to be freed, so the free and the
    // destruction work on a stack copy.
    Environment env = ctx->env;
    zul_plix_ck_quendra_Heap2_free(&env.heap, ctx);
    zul_plix_ck_quendra_destruct_Environment(&env);
    *handle = nullptr;
    return rc;
}

ZUL_PLIX_EXPORT int32_t kivane_HDRChecker_setSensitivity(kivane_HDRCheckerHandle* handle, int32_t level) {
    int32_t rc;
    HDRCheckerContext* ctx = contextOf(handle, &rc);
    if (ctx == nullptr) return rc;
    // As unsigned, a negative level becomes a huge number (-1 is 4294967295), so one comparison
    // rejects both ends of the range.
    const uint32_t l = static_cast<uint32_t>(level);
    if (l > 2u) return res::kInvalidArgument;
    ctx->sensitivity = static_cast<int32_t>(l);
    // Kept in step with the sensitivity here so that evaluation reads it directly. Levels 0, 1 and
    // 2 give 130, 180 and 200; a lower threshold is reached by more frames.
    ctx->threshold = kThreshold[l];
    return res::kOk;
}

ZUL_PLIX_EXPORT int32_t kivane_HDRChecker_getSensitivity(kivane_HDRCheckerHandle* handle, int32_t* level) {
    // Arguments are tested before the state, so a null level gives the argument error even on an
    // unopened handle. Evaluation tests them the other way round.
    if (handle == nullptr || level == nullptr) return res::kInvalidArgument;
    int32_t rc;
    HDRCheckerContext* ctx = contextOf(handle, &rc);
    if (ctx == nullptr) return rc;
    *level = ctx->sensitivity;
    return res::kOk;
}

ZUL_PLIX_EXPORT int32_t kivane_HDRChecker_evaluate(kivane_HDRCheckerHandle* handle, int32_t* result,
                                                   const kivane_ImageData* image) {
    zul_plix_platform::logDebug("kivane_HDRChecker_evaluate Start__", " ");
    int32_t rc;
    HDRCheckerContext* ctx = contextOf(handle, &rc);
    if (ctx == nullptr) return rc;
    if (result == nullptr || image == nullptr) return res::kInvalidArgument;
    // The frame must match the initialised size exactly, although the core itself would accept
    // another size that shrinks to the same luma image.
    if (image->width != ctx->width || image->height != ctx->height) return res::kInvalidArgument;
    // Without a first plane the image model would allocate a frame of its
    // own in the checker's arena and evaluate whatever it holds.
    if (image->plane0 == nullptr) return res::kInvalidArgument;

    // Uses the format fixed at initialization; the call takes none of its own.
    rc = zul_plix_ck_quendra_IF_initImage(&ctx->image, image, ctx->format);
    if (rc != res::kOk) return rc;
    int32_t levels[4];
    rc = zul_plix_ck_quendra_HDRChecker_evaluateDynamicRange(&ctx->checker, levels, &ctx->image);
    if (rc != res::kOk) return rc;

    int32_t answer[4];
    // With levels 120, 190, 220, 210 and threshold 180 the answers are 0, 1, 0, 1: the dark side
    // passes only on its wide level, while the bright side already passes on its narrow one.
    hdrCheckerDecide(levels, ctx->threshold, answer);
    // The result array is written only here, so on any error the caller's values stay as they
    // were.
    std::memcpy(result, answer, sizeof answer);
    zul_plix_platform::logDebug("kivane_HDRChecker_evaluate End__", "result[]=%d,%d,%d,%d", result[0], result[1],
                                result[2], result[3]);
    return res::kOk;
}

ZUL_PLIX_EXPORT int32_t kivane_HDRChecker_getMeanBrightness(const kivane_ImageData* image, const char* formatName) {
    const int32_t format = zul_plix_ck_quendra_Image_getImageFormat(formatName);
    const bool interleaved = zul_plix_ck_quendra_Image_isYuv422Interleaved(format) != 0;
    const bool lumaPlane = zul_plix_ck_quendra_Image_isYuvPlanar(format) != 0 ||
                           zul_plix_ck_quendra_Image_isYuvSemiplanar(format) != 0 ||
                           zul_plix_ck_quendra_Image_isYvuSemiplanar(format) != 0;
    if (!interleaved && !lumaPlane) return -1;
    // A size of at least 1 x 1 also guarantees that the grid samples the pixel at 0, 0, so the
    // count below cannot be zero.
    if (image == nullptr || image->plane0 == nullptr || image->width < 1 || image->height < 1) return -1;

    const int64_t width = image->width;
    const uint8_t* p0 = image->plane0;
    int32_t first = 0;
    int32_t second = 0;
    if (interleaved) {
        int32_t u = 0;
        int32_t v = 0;
        // Gives the byte offsets of the two luma samples inside a 4-byte group, which depend on
        // the format's byte order. The chroma offsets are not used.
        zul_plix_ck_quendra_ImageYuv422Interleaved_getYuvIndex(&first, &second, &u, &v, format);
    }
    int32_t sum = 0;
    int32_t count = 0;
    for (int64_t y = 0; y < image->height; y += kGridStep) {
        for (int64_t x = 0; x < width; x += kGridStep) {
            // Rows are taken as tightly packed, width bytes each in a luma plane and 2 x width
            // when interleaved; no pitch is read.
            const int64_t pixel = y * width + x;
            if (!interleaved) {
                sum += p0[pixel];
                count += 1;
                continue;
            }
            // Both x and y are multiples of 100, so pixel is even and 2 x pixel falls on the start
            // of a 4-byte group, even at an odd width.
            const uint8_t* group = p0 + 2 * pixel;
            sum += group[first];
            count += 1;
            // The group's second pixel exists only inside the row: at an odd
            // width the last group of a 2 x width row is cut short.
            if (x + 1 < width) {
                sum += group[second];
                count += 1;
            }
        }
    }
    // The mean is rounded down. An interleaved 8192 x 8192 frame has 82 x 82 grid points with two
    // samples each, so its sum is at most 13448 x 255 = 3429240.
    return sum / count;
}

}  // extern "C"
