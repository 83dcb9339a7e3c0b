// Merge parameters: setters that check and store, getters that read back, the
// image format, and the copy into the engine at merge start.
#include <cstring>

#include "core/convert.h"
#include "core/result.h"
#include "engine/interface.h"

using namespace zul_plix;
using namespace zul_plix_result;

namespace {

// Levels 0 to 10 turned into the values the steps use.
constexpr int32_t kSensitivityTable[11] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
// The entries grow by a constant factor, the fifth root of 2 (about 1.1487), so the value doubles
// every five levels: 16384 at level 0, 32768 at level 5, 65536 at level 10. A changed entry breaks
// that even spacing.
constexpr int32_t kStrengthTable[11] = {16384, 18820, 21619, 24834, 28526, 32768,
                                        37641, 43238, 49667, 57052, 65536};
// Like the two tables above, this one has exactly eleven entries, one for each level that the
// level check lets through.
constexpr int32_t kSmoothnessTable[11] = {0, 4, 7, 15, 30, 60, 120, 250, 500, 1000, 2000};

// Entries are positional: the kParam indexes pick them out, so this order and those indexes must
// change together. Levels are held here as levels, not as table values, because copyParameters
// does the lookup. The defaults bypass the setters' checks, so an entry used as a table index must
// itself lie in 0 to 10.
constexpr int32_t kDefaults[kParamCount] = {
    1, 1, 1, 4, 6, 1, 6,          // switches and levels
    0, 128, 0, 255,               // merge ramp points
    85, 50,                       // reliable-rectangle and ghost rate thresholds
    1,                            // fine merging
    144, 224, 32, 112,            // FM ramp points
    100, 0,                       // FM sigma, FM X size per mille
    0, 1000, 1000, 0, 1000, 1000, // colour-correction parameters
    8, 2,                         // FM colour-correction levels
    8, 2,                         // single colour-correction levels
};

// The range checks compare as unsigned numbers, so negative values fail.
inline bool within(int32_t v, uint32_t lo, uint32_t hi) {
    uint32_t u = static_cast<uint32_t>(v);
    return u >= lo && u <= hi;
}
// Used for the on/off switches. The raw number is stored and read back unchanged, so 5 reads back
// as 5; only copyParameters reduces it to 0 or 1.
inline bool anyValue(int32_t) { return true; }
// The upper bound is the last index of the three level tables. copyParameters indexes them with no
// check of its own, so widening this range means extending the tables too.
inline bool level(int32_t v) { return within(v, 0, 10); }
inline bool percent(int32_t v) { return within(v, 0, 100); }
inline bool byte(int32_t v) { return within(v, 0, 255); }
// Accepts -255 to 511 with a single comparison. The cast comes before the addition, so large
// inputs cannot overflow a signed int: -255 becomes 0 and passes, 511 becomes 766 and passes,
// while -256 wraps to 4294967295 and fails.
inline bool fmPoint(int32_t v) { return static_cast<uint32_t>(v) + 255u <= 766u; }
inline bool ccGain(int32_t v) { return within(v, 100, 2000); }
inline bool ccLevel(int32_t v) { return within(v, 0, 500); }

// Stores N consecutive parameters starting at index first, or none of them. N is deduced from both
// arrays, so a value without a matching check does not compile. The caller must make sure that
// first + N stays inside the parameter block.
template <size_t N>
int32_t setValues(kivane_QuendraHandle* handle, int32_t first, const int32_t (&values)[N],
                  bool (*const (&checks)[N])(int32_t)) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    // Checking is a loop of its own so that a rejected group leaves the old values whole: for
    // merge points 0, 128, 300, 255 the third fails and not even the first two are stored.
    for (size_t i = 0; i < N; ++i)
        if (!checks[i](values[i])) return kInvalidArgument;
    for (size_t i = 0; i < N; ++i) c->params.values[first + static_cast<int32_t>(i)] = values[i];
    return 0;
}

// The counterpart of setValues: it tests the whole group of pointers before the first write, so
// one null pointer means that no output is touched.
template <size_t N>
int32_t getValues(kivane_QuendraHandle* handle, int32_t first, int32_t* const (&out)[N]) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    for (int32_t* p : out)
        if (p == nullptr) return kInvalidArgument;
    for (size_t i = 0; i < N; ++i) *out[i] = c->params.values[first + static_cast<int32_t>(i)];
    return 0;
}

int32_t setOne(kivane_QuendraHandle* handle, int32_t index, int32_t value, bool (*check)(int32_t)) {
    // One-element arrays let a single value take the same all-or-nothing path as the groups, with
    // N deduced as 1.
    const int32_t values[1] = {value};
    bool (*const checks[1])(int32_t) = {check};
    return setValues(handle, index, values, checks);
}

int32_t getOne(kivane_QuendraHandle* handle, int32_t index, int32_t* value) {
    int32_t* const out[1] = {value};
    return getValues(handle, index, out);
}

}  // namespace

namespace zul_plix {

// The zoom factor is set separately because it is a double kept outside the integer array. The
// array in the block must hold at least kParamCount entries.
void writeDefaultParameters(QuendraParameterBlock* block) {
    std::memcpy(block->values, kDefaults, sizeof kDefaults);
    block->zoom = 1.0;
}

}  // namespace zul_plix

extern "C" {

// Generates a setter and getter that share one index, so the two cannot drift apart. The check may
// be a captureless lambda, which converts to the plain function pointer setOne expects; its commas
// must stay inside parentheses or the preprocessor would split the argument.
#define QUENDRA_SINGLE_PARAMETER(Name, index, check)                                              \
    ZUL_PLIX_EXPORT int32_t kivane_Quendra_set##Name(kivane_QuendraHandle* handle, int32_t v) {   \
        return setOne(handle, index, v, check);                                                   \
    }                                                                                             \
    ZUL_PLIX_EXPORT int32_t kivane_Quendra_get##Name(kivane_QuendraHandle* handle, int32_t* v) {  \
        return getOne(handle, index, v);                                                          \
    }

QUENDRA_SINGLE_PARAMETER(ImageAlignmentStatus, kParamAlignment, anyValue)
QUENDRA_SINGLE_PARAMETER(GhostRemovalStatus, kParamGhostRemoval, anyValue)
QUENDRA_SINGLE_PARAMETER(AutoScalingStatus, kParamAutoScaling, anyValue)
QUENDRA_SINGLE_PARAMETER(GhostDetectionSensitivityLevel, kParamSensitivity, level)
QUENDRA_SINGLE_PARAMETER(GhostRemovalStrengthLevel, kParamStrength, level)
QUENDRA_SINGLE_PARAMETER(FailSoftMergingStatus, kParamFailSoft, anyValue)
QUENDRA_SINGLE_PARAMETER(MergeSmoothnessLevel, kParamSmoothness, level)
QUENDRA_SINGLE_PARAMETER(ReliableRectRateThreshold, kParamReliableRate, percent)
QUENDRA_SINGLE_PARAMETER(GhostRateThreshold, kParamGhostRate, percent)
QUENDRA_SINGLE_PARAMETER(FineMergingStatus, kParamFineMerging, anyValue)
QUENDRA_SINGLE_PARAMETER(FMSigma, kParamFmSigma, [](int32_t v) { return within(v, 1, 300); })
QUENDRA_SINGLE_PARAMETER(FMXSizePermil, kParamFmSizePermil, [](int32_t v) { return within(v, 0, 1000); })

#undef QUENDRA_SINGLE_PARAMETER

ZUL_PLIX_EXPORT int32_t kivane_Quendra_setMergeParameters(kivane_QuendraHandle* h, int32_t m0, int32_t m1,
                                                          int32_t m2, int32_t m3) {
    // Each point is checked on its own, not against the other three.
    const int32_t v[4] = {m0, m1, m2, m3};
    bool (*const checks[4])(int32_t) = {byte, byte, byte, byte};
    return setValues(h, kParamMerge0, v, checks);
}
ZUL_PLIX_EXPORT int32_t kivane_Quendra_getMergeParameters(kivane_QuendraHandle* h, int32_t* m0, int32_t* m1,
                                                          int32_t* m2, int32_t* m3) {
    int32_t* const out[4] = {m0, m1, m2, m3};
    return getValues(h, kParamMerge0, out);
}

ZUL_PLIX_EXPORT int32_t kivane_Quendra_setFMParameters(kivane_QuendraHandle* h, int32_t f0, int32_t f1, int32_t f2,
                                                       int32_t f3) {
    const int32_t v[4] = {f0, f1, f2, f3};
    bool (*const checks[4])(int32_t) = {fmPoint, fmPoint, fmPoint, fmPoint};
    return setValues(h, kParamFm0, v, checks);
}
ZUL_PLIX_EXPORT int32_t kivane_Quendra_getFMParameters(kivane_QuendraHandle* h, int32_t* f0, int32_t* f1,
                                                       int32_t* f2, int32_t* f3) {
    int32_t* const out[4] = {f0, f1, f2, f3};
    return getValues(h, kParamFm0, out);
}

ZUL_PLIX_EXPORT int32_t kivane_Quendra_setColorCorrectionParameters(kivane_QuendraHandle* h, int32_t oY,
                                                                    int32_t gY, int32_t eY, int32_t oC,
                                                                    int32_t gC, int32_t eC) {
    // Values and checks pair up by position: the two offsets take 0 to 255, the other four 100 to
    // 2000.
    const int32_t v[6] = {oY, gY, eY, oC, gC, eC};
    bool (*const checks[6])(int32_t) = {byte, ccGain, ccGain, byte, ccGain, ccGain};
    return setValues(h, kParamColorCorrection0, v, checks);
}
ZUL_PLIX_EXPORT int32_t kivane_Quendra_getColorCorrectionParameters(kivane_QuendraHandle* h, int32_t* oY,
                                                                    int32_t* gY, int32_t* eY, int32_t* oC,
                                                                    int32_t* gC, int32_t* eC) {
    int32_t* const out[6] = {oY, gY, eY, oC, gC, eC};
    return getValues(h, kParamColorCorrection0, out);
}

ZUL_PLIX_EXPORT int32_t kivane_Quendra_setFMColorCorrectionLevels(kivane_QuendraHandle* h, int32_t luma,
                                                                  int32_t chroma) {
    const int32_t v[2] = {luma, chroma};
    bool (*const checks[2])(int32_t) = {ccLevel, ccLevel};
    return setValues(h, kParamFmLevels0, v, checks);
}
ZUL_PLIX_EXPORT int32_t kivane_Quendra_getFMColorCorrectionLevels(kivane_QuendraHandle* h, int32_t* luma,
                                                                  int32_t* chroma) {
    int32_t* const out[2] = {luma, chroma};
    return getValues(h, kParamFmLevels0, out);
}

ZUL_PLIX_EXPORT int32_t kivane_Quendra_setSingleColorCorrectionLevels(kivane_QuendraHandle* h, int32_t luma,
                                                                      int32_t chroma) {
    const int32_t v[2] = {luma, chroma};
    bool (*const checks[2])(int32_t) = {ccLevel, ccLevel};
    return setValues(h, kParamSingleLevels0, v, checks);
}
ZUL_PLIX_EXPORT int32_t kivane_Quendra_getSingleColorCorrectionLevels(kivane_QuendraHandle* h, int32_t* luma,
                                                                      int32_t* chroma) {
    int32_t* const out[2] = {luma, chroma};
    return getValues(h, kParamSingleLevels0, out);
}

// A name whose code isMergeFormat rejects leaves the earlier format in place. While the format is
// still kImageFormat_None, getImageFormat and the thumbnail call return kInvalidState.
ZUL_PLIX_EXPORT int32_t kivane_Quendra_setImageFormat(kivane_QuendraHandle* handle, const char* name) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    if (name == nullptr) return kInvalidArgument;
    const int32_t code = zul_plix_Image_getImageFormat(name);
    if (!isMergeFormat(code)) return kUnsupported;
    c->format = code;
    return 0;
}

ZUL_PLIX_EXPORT int32_t kivane_Quendra_getImageFormat(kivane_QuendraHandle* handle, char* buffer, int32_t size) {
    int32_t error;
    QuendraContext* c = contextOf(handle, &error);
    if (c == nullptr) return error;
    if (c->format == kImageFormat_None) return kInvalidState;
    if (buffer == nullptr || size < 1) return kInvalidArgument;
    const char* name = zul_plix_Image_getImageFormatStr(c->format);
    if (name == nullptr) return kSystemFailure;
    size_t len = std::strlen(name);
    // A long name is cut to fit and the call still returns 0: with size 4, three characters and
    // the terminator are written, with size 1 only the terminator. The earlier size check keeps
    // size - 1 from wrapping.
    if (len > static_cast<size_t>(size) - 1) len = static_cast<size_t>(size) - 1;
    std::memcpy(buffer, name, len);
    buffer[len] = '\0';
    return 0;
}

// Turns the stored parameters into the engine's own copy. The setters here change only c->params,
// so a new value reaches the engine at the next call of this function. The context must not be
// null.
ZUL_PLIX_EXPORT int32_t kivane_Quendra_copyParameters(QuendraContext* c) {
    const int32_t* v = c->params.values;
    QuendraParams& p = c->engine.params;
    p.alignment = v[kParamAlignment] != 0;
    p.ghostRemoval = v[kParamGhostRemoval] != 0;
    // The table runs downwards, so a higher sensitivity gives a lower threshold: level 4 gives 6,
    // level 10 gives 0.
    p.ghostThreshold = kSensitivityTable[v[kParamSensitivity]];
    p.ghostGain = kStrengthTable[v[kParamStrength]];
    p.smoothness = kSmoothnessTable[v[kParamSmoothness]];
    // This and the loops below rely on each group's indexes being consecutive, as the group
    // setters do.
    for (int i = 0; i < 4; ++i) p.merge[i] = v[kParamMerge0 + i];
    p.fineMerging = v[kParamFineMerging] != 0;
    for (int i = 0; i < 4; ++i) p.fm[i] = v[kParamFm0 + i];
    p.fmSigma = v[kParamFmSigma];
    p.fmSizePermil = v[kParamFmSizePermil];
    for (int i = 0; i < 6; ++i) p.colorCorrection[i] = v[kParamColorCorrection0 + i];
    for (int i = 0; i < 2; ++i) p.fmLevels[i] = v[kParamFmLevels0 + i];
    for (int i = 0; i < 2; ++i) p.singleLevels[i] = v[kParamSingleLevels0 + i];
    p.autoScaling = v[kParamAutoScaling] != 0;
    p.failSoft = v[kParamFailSoft] != 0;
    p.reliableRate = v[kParamReliableRate];
    p.ghostRate = v[kParamGhostRate];
    // The engine holds the reciprocal of the zoom scaled by 32768: 1.0 gives 32768, 2.0 gives
    // 16384, 3.0 gives 10923. The bounds in setZoom keep the result between 1 and 2^31 - 1.
    p.zoom = zul_plix_convert::roundHalfEvenToInt32(32768.0 / c->params.zoom);
    return 0;
}

}  // extern "C"
