// The merge engine: the images of one merge, the parameters copied from the
// interface, the stack of resumable steps, and the lock and condition through
// which the engine threads share the steps.
#ifndef ZUL_PLIX_ENGINE_ENGINE_H
#define ZUL_PLIX_ENGINE_ENGINE_H

#include <cstdint>

#include "concurrent/condition.h"
#include "concurrent/lock.h"
#include "concurrent/parallel_executor.h"
#include "core/environment.h"
#include "image/image.h"
#include "zul_plix_config.h"

namespace zul_plix {

struct Quendra;

}  // namespace zul_plix

extern "C" {
// A step: continues from the saved state of the top frame.
typedef int32_t (*zul_plix_Quendra_StepFunc)(zul_plix::Quendra* engine, void* args);
// Pushes the top-level merge step.
typedef int32_t (*zul_plix_Quendra_PushFunc)(zul_plix::Quendra* engine);
}

namespace zul_plix {

inline constexpr int32_t kMaxImages = ZUL_PLIX_QUENDRA_SPEC_MAX_NIMAGES;
inline constexpr int32_t kMinImages = ZUL_PLIX_QUENDRA_SPEC_MIN_NIMAGES;
inline constexpr int32_t kMinWidth = ZUL_PLIX_QUENDRA_SPEC_MIN_IMAGE_WIDTH;
inline constexpr int32_t kMaxWidth = ZUL_PLIX_QUENDRA_SPEC_MAX_IMAGE_WIDTH;
inline constexpr int32_t kMinHeight = ZUL_PLIX_QUENDRA_SPEC_MIN_IMAGE_HEIGHT;
inline constexpr int32_t kMaxHeight = ZUL_PLIX_QUENDRA_SPEC_MAX_IMAGE_HEIGHT;

// Saved-state numbers every step shares.
inline constexpr uint32_t kStateFirst = 0;
inline constexpr uint32_t kStateRestart = 0x80000000u;
inline constexpr uint32_t kStateFinished = 0x7FFFFFFFu;

// Largest working (shrunken) frame, in pixels.
inline constexpr int32_t kMaxWorkingPixels = 1079999;

struct QuendraVMFrame {
    zul_plix_Quendra_StepFunc step;
    void* args;          // allocated by the push function, freed when the step ends
    void* local;         // allocated by the step on its first call
    uint32_t state;      // saved state number
    uint32_t cleanupState;  // state that releases what the step holds; 0 = none
    QuendraVMFrame* below;
};

// The 31 values the steps read, copied from the interface at merge start.
struct QuendraParams {
    int32_t alignment;           // 1 switch
    int32_t ghostRemoval;        // 2 switch
    int32_t ghostThreshold;      // 3 t
    int32_t ghostGain;           // 4 g, Q15
    int32_t smoothness;          // 5 per mille
    int32_t merge[4];            // 6-9 m0..m3
    int32_t fineMerging;         // 10 switch
    int32_t fm[4];               // 11-14 f0..f3
    int32_t fmSigma;             // 15
    int32_t fmSizePermil;        // 16
    int32_t colorCorrection[6];  // 17-22 oY gY eY oC gC eC
    int32_t fmLevels[2];         // 23-24 luma, chroma
    int32_t singleLevels[2];     // 25-26 luma, chroma
    int32_t autoScaling;         // 27 switch
    int32_t failSoft;            // 28 switch
    int32_t reliableRate;        // 29 R, percent
    int32_t ghostRate;           // 30 percent
    int32_t zoom;                // 31 q, Q15
};

struct Quendra {
    Environment* env;
    volatile int32_t suspended;  // 1: stop at the next safe point (atomic access only)
    int32_t reliableRect[4];     // left, top, right, bottom
    uint32_t mergeStatus;
    int32_t threadCount;
    // Parallel state shared by the engine threads (under the engine lock).
    int32_t partCount;
    int32_t nextPart;
    int32_t partsDone;
    int32_t safePoint;
    int32_t partsRunning;        // threads inside a part, lock released
    int32_t stripError;          // ORed error of a failed part, 0 when none
    Lock lock;                   // recursive
    Condition cond;              // bound to lock
    volatile int32_t workerIndex;
    int32_t inPlace;
    // The four work images, released by clean-up: the blend mask of a
    // two-frame merge at the blend block resolution (read by the blend kernel
    // that the merge pushes) and three more, which a fine merge releases
    // before it builds its own mask.
    Image blendMask;
    Image work[3];
    QuendraVMFrame* top;
    int32_t shrink;
    int32_t blockSize;
    ParallelExecutor* executor;
    int32_t n;
    Image* images[kMaxImages + 1];  // inputs in order, then the output
    Image nrImage;                 // noise-reduction residual image
    Image perInput[kMaxImages];    // input views: view i shows the whole of caller input i
    Image extra;                   // spare copy of the brightest of three frames
    QuendraParams params;
    int32_t ccFlag;
    int32_t* ccTables;  // 2 x 256 entries: luma table, then chroma table
    zul_plix_Quendra_PushFunc pushTop;  // the top-level merge step
    // Exposure measures of the frames, set by the top-level merge step.
    int32_t mean[kMaxImages];       // mean luma (0 to 255) of the frame at each list position
    int32_t deviation[kMaxImages];  // standard deviation of its luma
    int32_t order[kMaxImages];      // order[j]: list position of the j-th darkest frame
    int32_t rank[kMaxImages];       // inverse of order: rank[order[j]] = j
    int32_t refMean;                // mean of position 0, set before each two-frame merge
    int32_t curMean;                // mean of the position being merged
    // Ghost removal: the difference table built from t and g, the colour
    // relation of the frame pair being replaced (gains and exponents, channel
    // 0 luma) that the ghost kernels read through pointers, and the flag that
    // tells the mask split whether its source frame is list position 0.
    uint8_t ghostDiff[256];
    double ghostGain[4];
    double ghostExponent[4];
    int32_t firstFrame;
};

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_getBufferSize(int32_t width, int32_t height, int32_t format);
ZUL_PLIX_EXPORT int32_t zul_plix_construct_Quendra(zul_plix::Quendra* engine, zul_plix::Environment* env,
                                                  int32_t threadCount);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_Quendra(zul_plix::Quendra* engine);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_init(zul_plix::Quendra* engine);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_cleanup(zul_plix::Quendra* engine);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_runStep(zul_plix::Quendra* engine);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_workerMain(void* engine);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_runThreads(zul_plix::Quendra* engine);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_merge(zul_plix::Quendra* engine, zul_plix::Image* output,
                                              zul_plix::Image* const* inputs, int32_t n);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_process(zul_plix::Quendra* engine);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_suspend(zul_plix::Quendra* engine);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_resume(zul_plix::Quendra* engine);
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_hasPlanes(const zul_plix::Image* image);
// The shrink factor of the working frame: the smallest even factor of at
// least 2 whose shrunken frame has at most 1,079,999 pixels.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_shrinkFactor(int32_t width, int32_t height);
// The blend block size of a merge of width x height frames at a smoothness
// value (per mille).
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_blendBlockSize(int32_t smoothness, int32_t width, int32_t height);
}

#endif
