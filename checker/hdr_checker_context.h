// The record behind a checker handle. It is the first block of the checker's
// arena, inside the caller's work buffer, and carries no magic number and no
// check word: a handle is valid when the slot and the record pointer in it
// are non-null and bit 0 of flags is set.
#ifndef ZUL_PLIX_CHECKER_HDR_CHECKER_CONTEXT_H
#define ZUL_PLIX_CHECKER_HDR_CHECKER_CONTEXT_H

#include <cstddef>
#include <cstdint>

#include "checker/hdr_checker.h"
#include "core/environment.h"
#include "image/image.h"

namespace zul_plix_ck_quendra {

// Bit 0 of HDRCheckerContext::flags.
inline constexpr uint32_t kHDRCheckerInitialised = 1u;

struct HDRCheckerContext {
    Environment env;      // the checker's arena over the work buffer
    uint32_t flags;       // bit 0: initialised
    Image image;          // the caller's frame during evaluate (planes wrapped)
    int32_t format;       // format code of the name given to initialize, 255 for none
    int32_t width;        // frame size fixed at initialisation
    int32_t height;
    HDRChecker checker;   // the core, set up for width x height
    int32_t sensitivity;  // 0, 1 or 2
    int32_t threshold;    // the sensitivity's entry of the threshold table
};

static_assert(offsetof(HDRCheckerContext, env) == 0, "the arena comes first");
static_assert(offsetof(HDRCheckerContext, flags) < offsetof(HDRCheckerContext, image) &&
                  offsetof(HDRCheckerContext, image) < offsetof(HDRCheckerContext, format) &&
                  offsetof(HDRCheckerContext, format) < offsetof(HDRCheckerContext, width) &&
                  offsetof(HDRCheckerContext, width) < offsetof(HDRCheckerContext, height) &&
                  offsetof(HDRCheckerContext, height) < offsetof(HDRCheckerContext, checker) &&
                  offsetof(HDRCheckerContext, checker) < offsetof(HDRCheckerContext, sensitivity) &&
                  offsetof(HDRCheckerContext, sensitivity) < offsetof(HDRCheckerContext, threshold),
              "fields in their documented order");

// The four answers from the levels L0..L3 (see HDRChecker) and a threshold,
// every comparison signed. Each side's narrow level decides first, so at most
// one answer of a side is 1: result[0] = L0 >= T, result[1] = L0 < T <= L1,
// result[2] = L3 < T <= L2, result[3] = L3 >= T.
inline void hdrCheckerDecide(const int32_t* levels, int32_t threshold, int32_t* result) {
    result[0] = levels[0] >= threshold ? 1 : 0;
    result[1] = (levels[0] < threshold && levels[1] >= threshold) ? 1 : 0;
    result[2] = (levels[3] < threshold && levels[2] >= threshold) ? 1 : 0;
    result[3] = levels[3] >= threshold ? 1 : 0;
}

}  // namespace zul_plix_ck_quendra

#endif
