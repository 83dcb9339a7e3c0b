// The whole public merge interface driven by a byte stream: buffer size,
// initialisation (buffers below the size asked for, thread counts,
// callbacks), formats by name, every parameter setter and getter, merge and
// mergeEx over frames whose planes are separate caller allocations (sizes,
// pitches, null planes, in-place and overlapping outputs, frame counts), the
// stepping calls with suspend and resume, and finalisation. Every result must
// be a documented code, a merge refused before it starts leaves its inputs as
// they were (one that runs uses them as its work space), nothing is touched
// outside the caller's buffers, and every merge ends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "kivane_quendra.h"

extern "C" int32_t zul_plix_IF_getImageSize(int32_t, int32_t, const char*);
extern "C" int32_t zul_plix_IF_getImageSizeY(int32_t, int32_t, const char*);
extern "C" int32_t zul_plix_IF_getImageSizeU(int32_t, int32_t, const char*);
extern "C" int32_t zul_plix_IF_getImageSizeV(int32_t, int32_t, const char*);
extern "C" int32_t zul_plix_IF_getImageSizeUV(int32_t, int32_t, const char*);

using quendra_fuzz::Block;
using quendra_fuzz::documentedFailure;
using quendra_fuzz::Input;
using quendra_fuzz::require;

namespace {

constexpr int32_t kMaxSide = 168;       // frames stay small
constexpr int64_t kMaxPlane = 1 << 20;  // bytes of one fuzzed plane

struct Layout {
    int32_t code;
    const char* name;
};
const Layout kLayouts[] = {
    {15, "YUV422_YUYV"},       {16, "YUV422_YVYU"},       {19, "YUV422_VYUY"},
    {20, "YUV422_UYVY"},       {24, "YUV422_SEMIPLANAR"}, {25, "YUV420_PLANAR"},
    {26, "YUV420_SEMIPLANAR"}, {27, "YVU422_SEMIPLANAR"}, {28, "YVU420_SEMIPLANAR"},
    {36, "BAYER8_RGGB"},       {37, "BAYER8_GRBG"},       {38, "BAYER8_GBRG"},
    {39, "BAYER8_BGGR"},
};
constexpr uint32_t kLayoutCount = sizeof(kLayouts) / sizeof(kLayouts[0]);
const char* const kOtherNames[] = {"RGB565", "UINT8", "INT32", "BAYER8", "", "yvu420_semiplanar",
                                   "YVU420_SEMIPLANARX", "YVU420"};

const char* pickName(Input& in) {
    const uint8_t k = in.u8();
    if (k < 200) return kLayouts[k % kLayoutCount].name;
    return kOtherNames[k % (sizeof(kOtherNames) / sizeof(kOtherNames[0]))];
}

int32_t codeOfName(const char* name) {
    for (const Layout& l : kLayouts)
        if (std::strcmp(l.name, name) == 0) return l.code;
    return -1;
}
const char* nameOfCode(int32_t code) {
    for (const Layout& l : kLayouts)
        if (l.code == code) return l.name;
    return kLayouts[8].name;
}

bool okStep(int32_t r) { return r == 0 || r == 1 || r == 8 || documentedFailure(r); }
bool okCall(int32_t r) { return r == 0 || documentedFailure(r); }

// A frame of one layout with separately allocated planes. Plain frames take
// the plane queries' sizes; pitched ones (rows - 1) x pitch + the row's
// bytes. `valid` is false where the interface must refuse the frame.
struct Frame {
    int32_t width = 0, height = 0;
    int32_t planes = 1;
    std::unique_ptr<Block> plane[3];
    kivane_ImageData desc{};
    kivane_ImageDataEx descEx{};
    bool pitchRefused = false;

    Frame(Input& in, int32_t w, int32_t h, int32_t code, bool pitched) {
        const char* name = nameOfCode(code);
        const bool small = w >= 0 && h >= 0 && w <= kMaxSide && h <= kMaxSide;
        width = w;
        height = h;
        planes = code == 25 ? 3 : (code >= 24 && code <= 28 ? 2 : 1);
        const int64_t ew = (static_cast<int64_t>(w) + 1) & ~int64_t{1};
        int64_t rows[3] = {h, 0, 0}, rowBytes[3] = {w, 0, 0}, sizes[3] = {1, 1, 1};
        const int64_t chromaRows = (code == 24 || code == 27) ? h : (static_cast<int64_t>(h) + 1) / 2;
        if (planes == 1) {
            rowBytes[0] = code >= 36 ? w : 2 * ew;  // a Bayer mosaic, or interleaved 4:2:2 groups
        } else if (planes == 2) {
            rows[1] = chromaRows;
            rowBytes[1] = ew;
        } else {
            rows[1] = rows[2] = chromaRows;
            rowBytes[1] = rowBytes[2] = (static_cast<int64_t>(w) + 1) / 2;
        }
        if (small) {
            if (planes == 1) {
                sizes[0] = zul_plix_IF_getImageSize(w, h, name);
            } else {
                sizes[0] = zul_plix_IF_getImageSizeY(w, h, name);
                if (planes == 2) {
                    sizes[1] = zul_plix_IF_getImageSizeUV(w, h, name);
                } else {
                    sizes[1] = zul_plix_IF_getImageSizeU(w, h, name);
                    sizes[2] = zul_plix_IF_getImageSizeV(w, h, name);
                }
            }
            for (int32_t i = 0; i < planes; ++i) require(sizes[i] >= 0, "a plane query below 0 for a real frame");
        }
        int32_t pitch[3] = {0, 0, 0};
        for (int32_t i = 0; i < planes; ++i) {
            int64_t p = rowBytes[i];
            if (pitched) {
                const uint8_t k = in.u8();
                if (k < 160) {
                    p += k % 24;
                } else if (k < 176) {
                    p -= 1 + k % 3;
                } else if (k < 184) {
                    p = -p;
                } else if (k < 192) {
                    p = 0x7FFFFFFF;
                } else if (k < 200 && rows[i] > 1) {
                    p = 0x80000000LL / (rows[i] - 1) + 1;
                } else {
                    p += 64 * (k % 5);
                }
            }
            pitch[i] = static_cast<int32_t>(p > 0x7FFFFFFF ? 0x7FFFFFFF : (p < -0x7FFFFFFF - 1 ? -0x7FFFFFFF - 1 : p));
            if (pitched) {
                const bool below = pitch[i] < rowBytes[i] || pitch[i] <= 0;
                const int64_t extent = rows[i] > 0 ? (rows[i] - 1) * static_cast<int64_t>(pitch[i]) + rowBytes[i] : 0;
                if (below || extent >= 0x80000000LL) pitchRefused = true;
                if (small && !pitchRefused) sizes[i] = extent <= kMaxPlane ? extent : 1;
                if (extent > kMaxPlane) pitchRefused = true;  // not a frame this target builds
            }
            plane[i] = std::make_unique<Block>(small ? sizes[i] : 1);
            plane[i]->fill(in);
        }
        uint8_t* p[3] = {plane[0]->data(), planes >= 2 ? plane[1]->data() : nullptr,
                         planes == 3 ? plane[2]->data() : nullptr};
        // Now and then a missing plane.
        if (in.u8() >= 250) p[in.u8() % planes] = nullptr;
        desc = kivane_ImageData{w, h, p[0], p[1], p[2]};
        descEx = kivane_ImageDataEx{w, h, p[0], p[1], p[2], pitch[0], pitch[1], pitch[2]};
    }
    void checkGuards() const {
        for (const auto& b : plane)
            if (b) b->checkGuard();
    }
    std::vector<uint8_t> snapshot() const {
        std::vector<uint8_t> all;
        for (const auto& b : plane)
            if (b) {
                const std::vector<uint8_t> v = b->bytes();
                all.insert(all.end(), v.begin(), v.end());
            }
        return all;
    }
};

int32_t weirdProcessors(void* user) { return *static_cast<int32_t*>(user); }
int32_t failingAffinity(void*, uint32_t) { return -1; }

typedef int32_t (*SetInt)(kivane_QuendraHandle*, int32_t);
typedef int32_t (*GetInt)(kivane_QuendraHandle*, int32_t*);
const SetInt kSetters[] = {
    kivane_Quendra_setImageAlignmentStatus,      kivane_Quendra_setGhostRemovalStatus,
    kivane_Quendra_setAutoScalingStatus,         kivane_Quendra_setGhostDetectionSensitivityLevel,
    kivane_Quendra_setGhostRemovalStrengthLevel, kivane_Quendra_setFailSoftMergingStatus,
    kivane_Quendra_setMergeSmoothnessLevel,      kivane_Quendra_setReliableRectRateThreshold,
    kivane_Quendra_setGhostRateThreshold,        kivane_Quendra_setFineMergingStatus,
    kivane_Quendra_setFMSigma,                   kivane_Quendra_setFMXSizePermil,
};
const GetInt kGetters[] = {
    kivane_Quendra_getImageAlignmentStatus,      kivane_Quendra_getGhostRemovalStatus,
    kivane_Quendra_getAutoScalingStatus,         kivane_Quendra_getGhostDetectionSensitivityLevel,
    kivane_Quendra_getGhostRemovalStrengthLevel, kivane_Quendra_getFailSoftMergingStatus,
    kivane_Quendra_getMergeSmoothnessLevel,      kivane_Quendra_getReliableRectRateThreshold,
    kivane_Quendra_getGhostRateThreshold,        kivane_Quendra_getFineMergingStatus,
    kivane_Quendra_getFMSigma,                   kivane_Quendra_getFMXSizePermil,
};
constexpr uint32_t kSetterCount = sizeof(kSetters) / sizeof(kSetters[0]);

int32_t value(Input& in) { return in.flag() ? in.range(-2, 120) : in.edgy(); }

// A side of a merge frame: mostly inside the accepted range and small,
// sometimes just outside it or far away (such frames get no real planes).
int32_t side(Input& in) {
    const uint8_t k = in.u8();
    if (k < 224) return 100 + k % (kMaxSide - 99);
    static const int32_t kOut[] = {99, 0, -1, 8193, 0x7FFFFFFF, -0x7FFFFFFF - 1, 1, 50};
    return kOut[k % 8];
}

// Runs the stepping calls until the merge is over; 0 or the failure code.
int32_t drive(Input& in, kivane_QuendraHandle* handle, int32_t r) {
    for (int32_t steps = 0; r == 1 || r == 8; ++steps) {
        require(steps < 1000000, "a merge that never ends");
        const uint8_t k = in.empty() ? 255 : in.u8();
        if (r == 8) {
            r = k < 32 ? kivane_Quendra_process(handle) : kivane_Quendra_resume(handle);
            require(okStep(r), "an undocumented code from process or resume while suspended");
            continue;
        }
        if (k < 8) {
            require(okCall(kivane_Quendra_suspend(handle)), "an undocumented code from suspend");
        } else if (k < 12) {
            require(okCall(kivane_Quendra_getMergeStatus(handle)) || kivane_Quendra_getMergeStatus(handle) > 0,
                    "an undocumented code from getMergeStatus");
        }
        r = kivane_Quendra_process(handle);
        require(okStep(r), "an undocumented code from process");
    }
    return r;
}

// formatSet: the handle has a format, so that a merge refused for want of
// one cannot be the cause of an invalid-state code.
void mergeOnce(Input& in, kivane_QuendraHandle* handle, int32_t w, int32_t h, int32_t code, bool formatSet,
               int32_t threads) {
    const bool pitched = in.flag();
    int32_t n = static_cast<int32_t>(in.below(12));
    const int32_t distinct = 1 + static_cast<int32_t>(in.below(4));
    const uint8_t sizeMode = in.u8();
    int32_t fw = w, fh = h;
    if (sizeMode >= 224) fw = side(in);
    if (sizeMode >= 240) fh = side(in);
    // The planes are those of the handle's format: a descriptor carries none.
    const int32_t frameCode = code;

    std::vector<std::unique_ptr<Frame>> frames;
    for (int32_t i = 0; i < distinct; ++i) frames.push_back(std::make_unique<Frame>(in, fw, fh, frameCode, pitched));
    // Output: its own frame, the first input, or a view overlapping an input.
    const uint8_t outMode = in.u8();
    std::unique_ptr<Frame> own;
    if (outMode < 200) own = std::make_unique<Frame>(in, fw, fh, frameCode, pitched);

    std::vector<const kivane_ImageData*> inputs;
    std::vector<const kivane_ImageDataEx*> inputsEx;
    std::vector<int32_t> which;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t k = in.u8();
        const int32_t f = k < 250 ? static_cast<int32_t>(k % distinct) : -1;
        which.push_back(f);
        inputs.push_back(f < 0 ? nullptr : &frames[f]->desc);
        inputsEx.push_back(f < 0 ? nullptr : &frames[f]->descEx);
    }
    kivane_ImageData outDesc{};
    kivane_ImageDataEx outDescEx{};
    int32_t outFrame = -1;  // index of an input frame the output writes into
    bool overlapping = false;
    if (own) {
        outDesc = own->desc;
        outDescEx = own->descEx;
    } else {
        outFrame = n > 0 && which[0] >= 0 ? which[0] : 0;
        outDesc = frames[outFrame]->desc;
        outDescEx = frames[outFrame]->descEx;
        if (outMode >= 230 && outDesc.plane0 != nullptr) {
            // One byte into the frame: overlaps it without being it.
            outDesc.plane0 += 1;
            outDescEx.plane0 += 1;
            overlapping = true;
        }
    }
    std::vector<std::vector<uint8_t>> before;
    for (const auto& f : frames) before.push_back(f->snapshot());

    // A count the interface refuses before it reads the array, or one that
    // the array holds.
    if (in.u8() >= 252) {
        const int32_t count = in.edgy();
        if (count < 1 || count > 10 || count <= n) n = count;
    }
    const bool nullArray = in.u8() >= 252;
    int32_t r;
    if (pitched) {
        r = kivane_Quendra_mergeEx(handle, &outDescEx, nullArray ? nullptr : inputsEx.data(), n);
    } else {
        r = kivane_Quendra_merge(handle, &outDesc, nullArray ? nullptr : inputs.data(), n);
    }
    require(okStep(r), "an undocumented code from merge");
    const bool accepted = r == 0 || r == 1 || r == 8;
    // Codes of a merge refused before it starts (one that fails while it runs
    // may already have used its inputs as work space). The invalid state is
    // also what a running merge gives for a ghost gain above its range, so it
    // counts as a refusal only on a handle without a format.
    const bool refused = r == static_cast<int32_t>(0x80000001u) ||
                         (r == static_cast<int32_t>(0x80000002u) && !formatSet) ||
                         r == static_cast<int32_t>(0x80000010u);
    if (accepted) {
        require(!overlapping, "an output overlapping an input was accepted");
        if (pitched) {
            bool refusedPitch = own && own->pitchRefused;
            for (int32_t f : which)
                if (f >= 0 && frames[f]->pitchRefused) refusedPitch = true;
            require(!refusedPitch, "a pitch the header refuses was accepted");
        }
        require(fw >= 100 && fw <= 8192 && fh >= 100 && fh <= 8192, "a frame size outside 100 to 8192 was accepted");
    }
    r = drive(in, handle, r);
    (void)threads;
    for (size_t i = 0; i < frames.size(); ++i) {
        frames[i]->checkGuards();
        if (static_cast<int32_t>(i) != outFrame && refused)
            require(frames[i]->snapshot() == before[i], "a refused merge wrote an input frame");
    }
    if (own) own->checkGuards();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const int32_t w = side(in), h = side(in);
    const char* name = pickName(in);
    const int32_t need = kivane_Quendra_getBufferSize(w, h, name);
    const bool inRange = w >= 100 && w <= 8192 && h >= 100 && h <= 8192 && codeOfName(name) >= 0;
    require(inRange ? need > 0 : need == -1, "getBufferSize disagrees with the frame limits");
    if (!inRange) {
        // Still the stepping calls without a handle.
        kivane_QuendraHandle none = nullptr;
        require(documentedFailure(kivane_Quendra_process(&none)), "process without a handle");
        require(documentedFailure(kivane_Quendra_finalize(nullptr)), "finalize of a null slot");
        return 0;
    }

    // The work buffer: as asked, smaller, or with a size that is no size.
    int32_t given = need;
    const uint8_t bufMode = in.u8();
    if (bufMode >= 160 && bufMode < 224) given = static_cast<int32_t>(in.below(static_cast<uint32_t>(need)));
    else if (bufMode >= 224 && bufMode < 232) given = -1;
    else if (bufMode >= 232 && bufMode < 240) given = 0;
    else if (bufMode >= 240) given = need + static_cast<int32_t>(in.below(4096));
    Block buffer(given > 0 ? given : 16);
    const bool nullBuffer = in.u8() >= 252;

    static const int32_t kThreads[] = {0, 1, 2, 3, 4, 0, 1, 2, -1, 17};
    const int32_t threads = kThreads[in.u8() % 10];
    int32_t processors = 0;
    kivane_SyscallCallbacks callbacks{&processors, kivane_getNumberOfProcessors, kivane_setThreadAffinityMask};
    const uint8_t cbMode = in.u8();
    if (cbMode >= 128) {
        static const int32_t kProcessors[] = {0, -5, 1, 2, 64, 1000};
        processors = kProcessors[cbMode % 6];
        callbacks.getNumberOfProcessors = weirdProcessors;
        if (cbMode >= 200) callbacks.setThreadAffinityMask = failingAffinity;
    }
    const kivane_SyscallCallbacks* cb = cbMode < 64 ? nullptr : &callbacks;

    kivane_QuendraHandle handle = nullptr;
    int32_t r = kivane_Quendra_initialize(&handle, nullBuffer ? nullptr : buffer.data(), given, threads, cb);
    require(okCall(r), "an undocumented code from initialize");
    if (r != 0) {
        require(documentedFailure(kivane_Quendra_finalize(&handle)), "finalize after a failed initialize");
        buffer.checkGuard();
        return 0;
    }
    int32_t code = -1;
    for (int32_t op = 0; op < 24 && !in.empty(); ++op) {
        const uint8_t k = in.u8();
        if (k < 24) {
            const char* f = pickName(in);
            r = kivane_Quendra_setImageFormat(&handle, f);
            require(okCall(r), "an undocumented code from setImageFormat");
            require(r != 0 || codeOfName(f) >= 0, "setImageFormat accepted an unknown name");
            if (r == 0) code = codeOfName(f);
        } else if (k < 32) {
            const int32_t len = static_cast<int32_t>(in.below(40));
            Block out(len);
            r = kivane_Quendra_getImageFormat(&handle, len > 0 || in.flag() ? reinterpret_cast<char*>(out.data()) : nullptr, len);
            require(okCall(r), "an undocumented code from getImageFormat");
            if (r == 0) require(std::memchr(out.data(), 0, out.size()) != nullptr, "an unterminated format name");
            out.checkGuard();
        } else if (k < 96) {
            const uint32_t i = in.below(kSetterCount);
            require(okCall(kSetters[i](&handle, value(in))), "an undocumented code from a setter");
            int32_t v = 0;
            require(okCall(kGetters[i](&handle, in.u8() < 250 ? &v : nullptr)), "an undocumented code from a getter");
        } else if (k < 112) {
            int32_t a = value(in), b = value(in), c = value(in), d = value(in), e = value(in), f = value(in);
            switch (in.below(4)) {
                case 0:
                    r = kivane_Quendra_setMergeParameters(&handle, a, b, c, d);
                    if (r == 0) r = kivane_Quendra_getMergeParameters(&handle, &a, &b, &c, &d);
                    break;
                case 1:
                    r = kivane_Quendra_setFMParameters(&handle, a, b, c, d);
                    if (r == 0) r = kivane_Quendra_getFMParameters(&handle, &a, &b, &c, &d);
                    break;
                case 2:
                    r = kivane_Quendra_setColorCorrectionParameters(&handle, a, b, c, d, e, f);
                    if (r == 0) r = kivane_Quendra_getColorCorrectionParameters(&handle, &a, &b, &c, &d, &e, &f);
                    break;
                default:
                    r = in.flag() ? kivane_Quendra_setFMColorCorrectionLevels(&handle, a, b)
                                  : kivane_Quendra_setSingleColorCorrectionLevels(&handle, a, b);
                    break;
            }
            require(okCall(r), "an undocumented code from a parameter call");
        } else if (k < 120) {
            // The stepping calls out of order.
            const uint8_t s = in.u8() % 4;
            r = s == 0 ? kivane_Quendra_process(&handle)
                : s == 1 ? kivane_Quendra_suspend(&handle)
                : s == 2 ? kivane_Quendra_resume(&handle)
                         : kivane_Quendra_getMergeStatus(&handle);
            require(okStep(r) || (s == 3 && r > 0), "an undocumented code from a stepping call");
            r = drive(in, &handle, r);
        } else if (k < 124) {
            // A copy of the handle in another slot is refused.
            kivane_QuendraHandle copy = handle;
            require(documentedFailure(kivane_Quendra_process(&copy)), "a copied handle was accepted");
        } else {
            mergeOnce(in, &handle, w, h, code >= 0 ? code : codeOfName(name), code >= 0, threads);
        }
        buffer.checkGuard();
    }
    require(kivane_Quendra_finalize(&handle) == 0, "finalize of a live handle failed");
    require(handle == nullptr, "finalize left the slot set");
    require(documentedFailure(kivane_Quendra_finalize(&handle)), "a second finalize was accepted");
    buffer.checkGuard();
    return 0;
}
