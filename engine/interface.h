// The private record behind a merge handle, and the checks every public call
// makes on it.
#ifndef ZUL_PLIX_ENGINE_INTERFACE_H
#define ZUL_PLIX_ENGINE_INTERFACE_H

#include <cstdint>

#include "concurrent/parallel_executor.h"
#include "core/environment.h"
#include "engine/engine.h"
#include "image/image.h"
#include "image/scaler.h"
#include "kivane_quendra.h"

namespace zul_plix {

// State flags of the interface record.
inline constexpr uint32_t kFlagInitialised = 1u;
inline constexpr uint32_t kFlagPending = 2u;
inline constexpr uint32_t kFlagSuspended = 4u;
inline constexpr uint32_t kFlagStepping = 8u;

inline constexpr int32_t kParamCount = 30;

// Indices into the parameter block.
enum ParamIndex : int32_t {
    kParamAlignment = 0,
    kParamGhostRemoval,
    kParamAutoScaling,
    kParamSensitivity,
    kParamStrength,
    kParamFailSoft,
    kParamSmoothness,
    kParamMerge0,  // 4 values
    kParamReliableRate = kParamMerge0 + 4,
    kParamGhostRate,
    kParamFineMerging,
    kParamFm0,  // 4 values
    kParamFmSigma = kParamFm0 + 4,
    kParamFmSizePermil,
    kParamColorCorrection0,  // 6 values
    kParamFmLevels0 = kParamColorCorrection0 + 6,  // 2 values
    kParamSingleLevels0 = kParamFmLevels0 + 2,     // 2 values
};
static_assert(kParamSingleLevels0 + 2 == kParamCount, "parameter block layout");

struct QuendraParameterBlock {
    int32_t values[kParamCount];
    double zoom;
};

struct QuendraContext {
    uint32_t magic;
    Environment env;
    uint32_t flags;
    int32_t mergeStatus;
    int32_t format;
    Image output;
    Image inputs[kMaxImages];
    Image* inputPointers[kMaxImages];
    ParallelExecutor executor;
    Quendra engine;
    ImageSizeExpander scaler;
    Image thumbDestination;
    Image thumbSource;
    QuendraParameterBlock params;
    uintptr_t check;  // address of the handle slot XOR a fixed constant
};

// The record behind a valid handle, or null (with *error set to 0x80000001
// for a null slot, 0x80000002 for an invalid handle or one not initialised).
QuendraContext* contextOf(kivane_QuendraHandle* handle, int32_t* error);

void writeDefaultParameters(QuendraParameterBlock* block);

// The formats a merge handle accepts, by code: the four interleaved 4:2:2
// orders, the semi-planar and planar YUV layouts and the four 8-bit Bayer
// mosaics. getBufferSize and setImageFormat accept the same set.
inline bool isMergeFormat(int32_t code) {
    return code == 15 || code == 16 || code == 19 || code == 20 || (code >= 24 && code <= 28) ||
           (code >= 36 && code <= 39);
}

// The descriptor has every plane the format needs: the first always, the
// second for the semi-planar and planar layouts, the third for the planar one.
bool descriptorHasPlanes(const kivane_ImageData* data, int32_t format);

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t kivane_Quendra_copyParameters(zul_plix::QuendraContext* context);
ZUL_PLIX_EXPORT int32_t kivane_Quendra_updateMergeStatus(zul_plix::QuendraContext* context);
ZUL_PLIX_EXPORT int32_t kivane_Quendra_checkImageData(const kivane_ImageData* data, int32_t format);
ZUL_PLIX_EXPORT int32_t kivane_Quendra_checkImageDataEx(const kivane_ImageDataEx* data, int32_t format);
}

#endif
