// quendra-check: the dynamic-range checker from the command line.
#include <cstdlib>
#include <memory>

#include "frame.h"
#include "kivane_hdrchecker.h"
#include "options.h"
#include "tools.h"

namespace quendra_tools {

namespace {

const char kUsage[] =
    "usage: quendra-check [options] [frame ...]\n"
    "Asks the dynamic-range checker about each raw frame: are its darks under-exposed and\n"
    "its brights over-exposed, strongly or mildly. With no frame it checks the three\n"
    "frames of the built-in burst.\n"
    "\n"
    "  -s, --size WxH         frame size (or --width W --height H); the built-in burst: 640x480\n"
    "  -f, --format NAME      pixel format, default YVU420_SEMIPLANAR (nv21)\n"
    "      --sensitivity N    0 low, 1 normal (default), 2 high: a higher level answers yes less often\n"
    "\n"
    "Exit codes: 0 checked, 2 bad arguments, 3 an input file unreadable or of the wrong\n"
    "size, 4 a size or format the checker refuses, 5 the checker failed.\n";

// Indexed by the same k as the answers array that the evaluate call fills, so the order of these
// texts must follow the order of the checker's answers.
const char* const kAnswers[4] = {"strongly under-exposed", "mildly under-exposed", "mildly over-exposed",
                                 "strongly over-exposed"};

}  // namespace

// Arguments are settled first, then the checker is asked for its buffer size, then frames are
// loaded, and only then is the checker set up. Bad arguments or a refused size therefore end the
// run before a frame is loaded. Results go to out and error lines to err.
int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    FrameOptions frameOptions;
    int32_t sensitivity = KIVANE_HDRCHECKER_SENSITIVITY_NORMAL;
    auto usageError = [&](const std::string& message) { return quendra_tools::usageError("quendra-check", message, err); };
    // An empty string means the option was accepted; any other text is the error message. The word
    // is compared without its leading dashes.
    const OwnOption own = [&](const std::string& word, ArgReader* reader) -> std::string {
        if (word != "sensitivity") return "unknown option --" + word;
        std::string v;
        if (!reader->value(&v)) return "option --sensitivity needs a value";
        // Only the number's syntax is checked here. Whether the level exists is left to the
        // checker, which gets it after initialization.
        if (!parseInt(v, &sensitivity)) return "bad value for --sensitivity: " + v;
        return "";
    };
    const int ended = readArguments(args, "quendra-check", kUsage, &frameOptions, own, out, err);
    // A negative value means carry on; zero or above is already the exit code.
    if (ended >= 0) return ended;
    std::string error;
    int code = resolveFrames(&frameOptions, &error);
    if (code != kExitOk) return usageError(error);
    const FormatInfo* format = frameOptions.format;
    const int32_t width = frameOptions.width, height = frameOptions.height;
    // The size query doubles as the test of whether the checker takes this size and format: zero
    // or less is a refusal.
    const int32_t bytes = kivane_HDRChecker_getBufferSize(width, height, format->name);
    if (bytes <= 0) {
        err << "quendra-check: the checker refuses " << width << "x" << height << " frames in " << format->name
            << " (each side 2 to 8192)\n";
        return kExitRefused;
    }
    std::vector<Frame> frames;
    code = loadFrames(&frameOptions, &frames, &error);
    if (code != kExitOk) {
        err << "quendra-check: " << error << "\n";
        return code;
    }
    // This memory is handed to the checker, so it must outlive the handle. Each path after a
    // successful initialization calls finalize before the return that frees it.
    std::unique_ptr<void, void (*)(void*)> buffer(std::malloc(static_cast<size_t>(bytes)), std::free);
    kivane_HDRCheckerHandle handle = nullptr;
    // A failed allocation becomes a result code without calling the checker, so one branch below
    // handles both failures.
    int32_t r = buffer == nullptr ? static_cast<int32_t>(0x80000004u)
                                  : kivane_HDRChecker_initialize(&handle, buffer.get(), static_cast<uint32_t>(bytes),
                                                                 width, height, format->name);
    if (r != 0) {
        err << "quendra-check: kivane_HDRChecker_initialize: " << resultText(r) << "\n";
        return kExitFailed;
    }
    r = kivane_HDRChecker_setSensitivity(&handle, sensitivity);
    if (r != 0) {
        // The handle is already initialized here, so it has to be finalized before returning. That
        // result is dropped, and r still holds the reason for the refusal.
        kivane_HDRChecker_finalize(&handle);
        err << "quendra-check: the checker refuses sensitivity " << sensitivity << ": " << resultText(r) << "\n";
        return kExitRefused;
    }
    static const char* const kBuiltIn[3] = {"built-in frame 1 (middle exposure)", "built-in frame 2 (dark)",
                                            "built-in frame 3 (bright)"};
    int result = kExitOk;
    for (size_t i = 0; i < frames.size(); ++i) {
        const kivane_ImageData image = frames[i].descriptor();
        int32_t answers[4] = {0, 0, 0, 0};
        r = kivane_HDRChecker_evaluate(&handle, answers, &image);
        // With no files named, the labels follow makeBurst's order: middle, dark, bright.
        // Otherwise frame i is taken to come from file i.
        const std::string name = frameOptions.files.empty() ? kBuiltIn[i % 3] : frameOptions.files[i];
        if (r != 0) {
            err << "quendra-check: " << name << ": kivane_HDRChecker_evaluate: " << resultText(r) << "\n";
            result = kExitFailed;
            // Leaves the loop rather than the function, so that finalize still runs. Answers
            // already printed for earlier frames stay.
            break;
        }
        out << name << " (" << width << "x" << height << " " << format->name << "): mean brightness "
            << kivane_HDRChecker_getMeanBrightness(&image, format->name) << "\n";
        for (int k = 0; k < 4; ++k) out << "  " << kAnswers[k] << ": " << (answers[k] != 0 ? "yes" : "no") << "\n";
    }
    r = kivane_HDRChecker_finalize(&handle);
    // A finalize failure is reported only if nothing failed before it, so the first error stays
    // the one shown.
    if (r != 0 && result == kExitOk) {
        err << "quendra-check: kivane_HDRChecker_finalize: " << resultText(r) << "\n";
        result = kExitFailed;
    }
    return result;
}

}  // namespace quendra_tools
