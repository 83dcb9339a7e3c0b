// quendra-merge: the merge interface from the command line.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "burst.h"
#include "frame.h"
#include "kivane_quendra.h"
#include "options.h"
#include "preview.h"
#include "tools.h"

namespace quendra_tools {

namespace {

// The upper limit of --threads. kUsage states this limit and the next one in plain text, so a
// change here needs the same change there.
constexpr int32_t kMaxThreads = 16;
constexpr int32_t kMaxFrames = 10;

// One merge parameter by its public name: how many values it takes and
// how it is set.
struct Parameter {
    // Matched without regard to case, and appended to "kivane_Quendra_set" when a failure is
    // described, so it has to be spelled like the setter's own suffix.
    const char* name;
    // At most 6, the room in Setting::values.
    int32_t count;
    // A plain function pointer: the lambdas in the table capture nothing, so they convert to it.
    // Each reads exactly `count` values from the array.
    int32_t (*set)(kivane_QuendraHandle*, const int32_t*);
};

// A new row is enough for the option to be parsed, applied and named in errors; only the help text
// is kept separately. The longest row takes six values.
const Parameter kParameters[] = {
    {"ImageAlignmentStatus", 1, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setImageAlignmentStatus(h, v[0]); }},
    {"GhostRemovalStatus", 1, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setGhostRemovalStatus(h, v[0]); }},
    {"AutoScalingStatus", 1, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setAutoScalingStatus(h, v[0]); }},
    {"GhostDetectionSensitivityLevel", 1, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setGhostDetectionSensitivityLevel(h, v[0]); }},
    {"GhostRemovalStrengthLevel", 1, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setGhostRemovalStrengthLevel(h, v[0]); }},
    {"FailSoftMergingStatus", 1, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setFailSoftMergingStatus(h, v[0]); }},
    {"MergeSmoothnessLevel", 1, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setMergeSmoothnessLevel(h, v[0]); }},
    {"MergeParameters", 4, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setMergeParameters(h, v[0], v[1], v[2], v[3]); }},
    {"ReliableRectRateThreshold", 1, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setReliableRectRateThreshold(h, v[0]); }},
    {"GhostRateThreshold", 1, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setGhostRateThreshold(h, v[0]); }},
    {"FineMergingStatus", 1, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setFineMergingStatus(h, v[0]); }},
    {"FMParameters", 4, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setFMParameters(h, v[0], v[1], v[2], v[3]); }},
    {"FMSigma", 1, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setFMSigma(h, v[0]); }},
    {"FMXSizePermil", 1, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setFMXSizePermil(h, v[0]); }},
    {"ColorCorrectionParameters", 6, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setColorCorrectionParameters(h, v[0], v[1], v[2], v[3], v[4], v[5]); }},
    {"FMColorCorrectionLevels", 2, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setFMColorCorrectionLevels(h, v[0], v[1]); }},
    {"SingleColorCorrectionLevels", 2, [](kivane_QuendraHandle* h, const int32_t* v) { return kivane_Quendra_setSingleColorCorrectionLevels(h, v[0], v[1]); }},
};

// A parameter option that has been parsed but not yet applied, because no handle exists while the
// arguments are being read. `parameter` points into kParameters, and `text` keeps the value as
// typed for the failure message.
struct Setting {
    const Parameter* parameter;
    int32_t values[6];
    std::string text;
};

// Returns null for a word that is not in the table. Case is ignored, so --fmsigma and --FMSigma
// find the same row.
const Parameter* findParameter(const std::string& word) {
    for (const Parameter& p : kParameters) {
        if (strcasecmp(p.name, word.c_str()) == 0) return &p;
    }
    return nullptr;
}

const char kUsage[] =
    "usage: quendra-merge [options] [frame ...]\n"
    "Merges 1 to 10 raw frames of one scene into one raw frame. With no frame it\n"
    "merges a built-in burst (three exposures, a moving hand and a moving object).\n"
    "\n"
    "  -s, --size WxH         frame size (or --width W --height H); the built-in burst: 640x480\n"
    "  -f, --format NAME      pixel format, default YVU420_SEMIPLANAR (nv21); see --formats\n"
    "  -t, --threads N        0: the caller drives the merge step by step; 1: on the caller's\n"
    "                         thread; 2 to 16: engine threads (default 4)\n"
    "  -o, --output FILE      the merged frame (replaced whole, never partly written)\n"
    "  -p, --preview DIR      PNG pictures of each input, the output and a strip of all\n"
    "      --buffer-bytes N   work buffer size instead of the one the library asks for\n"
    "      --formats          list the formats\n"
    "      --Zoom F           zoom about the frame centre (1.0: none)\n"
    "  Merge parameters by their public names, values separated by commas:\n"
    "      --ImageAlignmentStatus 0|1, --GhostRemovalStatus 0|1, --AutoScalingStatus 0|1,\n"
    "      --GhostDetectionSensitivityLevel 0..10, --GhostRemovalStrengthLevel 0..10,\n"
    "      --FailSoftMergingStatus 0|1, --MergeSmoothnessLevel 0..10, --MergeParameters a,b,c,d,\n"
    "      --ReliableRectRateThreshold %, --GhostRateThreshold %, --FineMergingStatus 0|1,\n"
    "      --FMParameters a,b,c,d, --FMSigma N, --FMXSizePermil N,\n"
    "      --ColorCorrectionParameters oY,gY,eY,oC,gC,eC, --FMColorCorrectionLevels l,c,\n"
    "      --SingleColorCorrectionLevels l,c\n"
    "\n"
    "A frame file holds the planes back to back, rows without padding (the layout of\n"
    "ffmpeg's rawvideo for the alias names). Exit codes: 0 merged, 2 bad arguments,\n"
    "3 an input file unreadable or of the wrong size, 4 a size, format or setting the\n"
    "library refuses, 5 the merge failed, 6 an output file could not be written.\n";

// Spells out the status bits after the hex value. Zero gives "0x0 (every frame merged)"; with the
// alignment and ghost bits both set the text reads "alignment failed, too many ghosts; the output
// is the reference frame".
std::string statusText(int32_t status) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%" PRIX32, static_cast<uint32_t>(status));
    std::string meaning;
    auto add = [&](const char* m) { meaning += meaning.empty() ? m : std::string(", ") + m; };
    if (status == 0) add("every frame merged");
    if ((status & KIVANE_QUENDRA_STATUS_ALIGNMENT_FAILED) != 0) add("alignment failed");
    if ((status & KIVANE_QUENDRA_STATUS_EXPOSURE_OUT_OF_RANGE) != 0) add("exposure relation out of range");
    if ((status & KIVANE_QUENDRA_STATUS_TOO_MANY_GHOSTS) != 0) add("too many ghosts");
    if (status != 0) meaning += "; the output is the reference frame";
    return std::string(hex) + " (" + meaning + ")";
}

// Creates one level only: the parent folder has to exist already.
bool makeDirectory(const std::string& dir, std::string* error) {
    if (::mkdir(dir.c_str(), 0755) == 0) return true;
    struct stat st;
    // A folder that is already there counts as success. stat follows symbolic links, so a link to
    // a folder passes, while a plain file of that name does not.
    if (errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    *error = "cannot make the preview folder " + dir + ": " + std::strerror(errno);
    return false;
}

// Memory from aligned_alloc has to go back through free, not delete, which unique_ptr would use by
// default.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The work buffer: 64-byte aligned, its size rounded up to that.
std::unique_ptr<void, FreeDeleter> allocateBuffer(int32_t bytes) {
    // aligned_alloc wants a size that is a multiple of the alignment. Adding 63 and clearing the
    // low six bits gives it: 100 becomes 163, then 128, while 128 stays 128.
    const size_t size = (static_cast<size_t>(bytes) + 63) & ~static_cast<size_t>(63);
    return std::unique_ptr<void, FreeDeleter>(std::aligned_alloc(64, size == 0 ? 64 : size));
}

// The library's side: initialise, set up, merge, read the results, finalise.
struct MergeRun {
    // 0 as long as every call has succeeded, else the code of the first one that failed. The
    // fields below the failure text are filled in only after a successful merge.
    int32_t result = 0;
    std::string failure;  // the call that failed
    int32_t status = 0;
    int32_t rect[4] = {0, 0, 0, 0};
    double milliseconds = 0;
};

// Runs one merge from initialise to finalise. Each step after the format is skipped once
// run.result is nonzero, but finalise still runs whenever initialise succeeded. The frames are not
// const because the merge works inside them.
MergeRun runLibrary(std::vector<Frame>* frames, Frame* output, const FormatInfo* format, int32_t threads,
                    int32_t bufferBytes, const std::vector<Setting>& settings, bool zoomGiven, double zoom) {
    MergeRun run;
    // Owned by this function, so the memory outlives the handle: it is released on return, after
    // kivane_Quendra_finalize.
    auto buffer = allocateBuffer(bufferBytes);
    if (buffer == nullptr) {
        // The code that resultText describes as a failure with the work buffer out of memory, so
        // this case prints like one reported by the library.
        run.result = static_cast<int32_t>(0x80000004u);
        run.failure = "allocating the work buffer";
        return run;
    }
    kivane_QuendraHandle handle = nullptr;
    // The library is told the size that was asked for, not the rounded size of the allocation.
    // When this call fails there is no handle to finalise, hence the early return.
    run.result = kivane_Quendra_initialize(&handle, buffer.get(), bufferBytes, threads, nullptr);
    if (run.result != 0) {
        run.failure = "kivane_Quendra_initialize";
        return run;
    }
    // Keeps the first failure, so a later one cannot hide the cause. The library call is an
    // argument and runs before this body does, which is why callers test run.result themselves
    // when a call must be skipped.
    auto fail = [&](int32_t r, const std::string& call) {
        if (run.result == 0 && r != 0) {
            run.result = r;
            run.failure = call;
        }
    };
    fail(kivane_Quendra_setImageFormat(&handle, format->name), std::string("kivane_Quendra_setImageFormat ") + format->name);
    for (const Setting& s : settings) {
        // Settings go in by command line order, so a repeated option is set again with its later
        // value. The text has to start with "kivane_Quendra_set", because runMerge recognises a
        // refused setting by that prefix.
        if (run.result == 0) fail(s.parameter->set(&handle, s.values), std::string("kivane_Quendra_set") + s.parameter->name + " " + s.text);
    }
    // Without --Zoom the setter is not called at all, so the library's own default stays in force.
    if (run.result == 0 && zoomGiven) fail(kivane_Quendra_setZoom(&handle, zoom), "kivane_Quendra_setZoom " + std::to_string(zoom));
    if (run.result == 0) {
        std::vector<kivane_ImageDataEx> in;
        // All descriptors are collected before any address is taken: push_back may move the
        // elements, which would leave earlier pointers dangling.
        for (Frame& f : *frames) in.push_back(f.descriptorEx());
        std::vector<const kivane_ImageDataEx*> list;
        for (const kivane_ImageDataEx& d : in) list.push_back(&d);
        const kivane_ImageDataEx out = output->descriptorEx();
        const auto start = std::chrono::steady_clock::now();
        // A result of 1 means that work remains, so process is called until it returns something
        // else. That last value, 0 or an error, is the outcome of the whole merge.
        int32_t r = kivane_Quendra_mergeEx(&handle, &out, list.data(), static_cast<int32_t>(list.size()));
        while (r == 1) r = kivane_Quendra_process(&handle);
        // Covers the merge and its process calls only, not initialisation, settings or file
        // access.
        run.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        fail(r, "kivane_Quendra_merge");
        if (run.result == 0) {
            // Both results are asked for through the handle, so they have to be read before it is
            // finalised.
            run.status = kivane_Quendra_getMergeStatus(&handle);
            fail(kivane_Quendra_getReliableRect(&handle, run.rect), "kivane_Quendra_getReliableRect");
        }
    }
    // Runs after failures as well. If it is the only call to fail, the run still counts as failed
    // and runMerge writes no output.
    const int32_t f = kivane_Quendra_finalize(&handle);
    fail(f, "kivane_Quendra_finalize");
    return run;
}

std::string fixed1(double v) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f", v);
    return s;
}

// What the merge did to the built-in burst's marked regions.
void reportBurst(const std::vector<Frame>& inputs, const Frame& output, std::ostream& out) {
    // The marks are worked out once from the output's size and then used on the inputs too, so all
    // frames need the same dimensions.
    const BurstMarks marks = burstMarks(output.width(), output.height());
    std::vector<RegionMeasures> in;
    for (const Frame& f : inputs) in.push_back(measureRegions(f, marks));
    const RegionMeasures merged = measureRegions(output, marks);
    // One line per measure: each frame's value, then the merged one.
    auto line = [&](const char* what, double RegionMeasures::*measure, double scale, const char* unit) {
        // `measure` is a pointer to member, so one lambda prints any double field of
        // RegionMeasures. The scale turns a fraction into a percentage: 0.125 with scale 100 and
        // unit "%" prints as 12.5%.
        out << "built-in burst, " << what << ": frames ";
        for (size_t k = 0; k < in.size(); ++k) out << (k > 0 ? ", " : "") << fixed1(scale * (in[k].*measure)) << unit;
        out << "; merged " << fixed1(scale * (merged.*measure)) << unit << "\n";
    };
    line("shadow mean luma", &RegionMeasures::shadowMean, 1, "");
    line("shadow detail (luma standard deviation)", &RegionMeasures::shadowDetail, 1, "");
    line("highlight mean luma", &RegionMeasures::highlightMean, 1, "");
    line("highlight detail (luma standard deviation)", &RegionMeasures::highlightDetail, 1, "");
    line("highlight clipped", &RegionMeasures::highlightClipped, 100, "%");
    // One value for each of the three places the object had in the burst, all measured in the
    // merged frame.
    out << "built-in burst, moving object's colour (mean |V-128|) merged at its place in each frame: "
        << fixed1(merged.objectChroma[0]) << ", " << fixed1(merged.objectChroma[1]) << ", "
        << fixed1(merged.objectChroma[2]) << "\n";
}

}  // namespace

// Checks everything that can be checked cheaply before the merge starts: arguments, then size and
// format, then the input files, then the preview folder. Files are written only after a successful
// merge, the output before the previews.
int runMerge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    FrameOptions frameOptions;
    int32_t threads = 4;
    // Negative means not given. The option accepts only 1 and above, so the marker cannot be typed
    // by a user.
    int32_t bufferBytes = -1;
    std::string outputPath, previewDir;
    std::vector<Setting> settings;
    bool zoomGiven = false;
    double zoom = 1.0;
    // Fills in the tool name. The lambda hides the function of the same name from here on, so the
    // call inside it has to be qualified.
    auto usageError = [&](const std::string& message) { return quendra_tools::usageError("quendra-merge", message, err); };
    // Called by readArguments for each option that is not one of the shared ones; an empty string
    // means the option was taken.
    const OwnOption own = [&](const std::string& word, ArgReader* reader) -> std::string {
        const Parameter* parameter = findParameter(word);
        // Decided before a value is read, so an unknown option at the end of the line is reported
        // as unknown and not as lacking a value. A new option has to be listed here and also given
        // a branch below.
        const bool known = parameter != nullptr || word == "t" || word == "threads" || word == "o" ||
                           word == "output" || word == "p" || word == "preview" || word == "buffer-bytes" ||
                           strcasecmp(word.c_str(), "Zoom") == 0;
        if (!known) return "unknown option --" + word;
        std::string v;
        if (!reader->value(&v)) return "option --" + word + " needs a value";
        if (parameter != nullptr) {
            Setting s{parameter, {0, 0, 0, 0, 0, 0}, v};
            // Wrong counts and bad numbers both end here; for example --MergeParameters 1,2,3 is
            // refused because four values are wanted.
            if (!parseInts(v, parameter->count, s.values)) {
                return "--" + std::string(parameter->name) + " takes " + std::to_string(parameter->count) +
                       (parameter->count == 1 ? " integer" : " integers separated by commas") + ", not " + v;
            }
            settings.push_back(s);
        } else if (word == "t" || word == "threads") {
            if (!parseInt(v, &threads) || threads < 0 || threads > kMaxThreads) {
                return "--threads takes 0 to " + std::to_string(kMaxThreads) + ", not " + v;
            }
        } else if (word == "o" || word == "output") {
            outputPath = v;
        } else if (word == "p" || word == "preview") {
            previewDir = v;
        } else if (word == "buffer-bytes") {
            // Only the lower limit is checked here; whether the size is enough is left to the
            // library.
            if (!parseInt(v, &bufferBytes) || bufferBytes < 1) return "bad value for --buffer-bytes: " + v;
        } else {
            // Only Zoom can reach this branch, since every other known word is handled above. A
            // new option needs its branch before this one.
            if (!parseDouble(v, &zoom)) return "bad value for --Zoom: " + v;
            zoomGiven = true;
        }
        return "";
    };
    const int ended = readArguments(args, "quendra-merge", kUsage, &frameOptions, own, out, err);
    // -1 means carry on. Help and the format list end here with exit code 0, bad arguments with 2.
    if (ended >= 0) return ended;

    const bool builtIn = frameOptions.files.empty();
    if (frameOptions.files.size() > static_cast<size_t>(kMaxFrames)) {
        return usageError("at most " + std::to_string(kMaxFrames) + " frames, not " +
                          std::to_string(frameOptions.files.size()));
    }
    // The built-in burst may run without an output file, because its result is also reported as
    // text.
    if (!builtIn && outputPath.empty()) return usageError("an output file is needed: --output FILE");
    if (!previewDir.empty() && !previewsAvailable()) return usageError("this build has no PNG previews (libpng)");
    std::string error;
    int code = resolveFrames(&frameOptions, &error);
    // resolveFrames fails only with kExitUsage, the same code that usageError returns.
    if (code != kExitOk) return usageError(error);
    const FormatInfo* format = frameOptions.format;
    const int32_t width = frameOptions.width, height = frameOptions.height;
    // Zero or less means the library does not take this size and format. The result also serves as
    // the buffer size when --buffer-bytes is absent.
    const int32_t needed = kivane_Quendra_getBufferSize(width, height, format->name);
    if (needed <= 0) {
        err << "quendra-merge: the library refuses " << width << "x" << height << " frames in " << format->name
            << " (each side 100 to 8192)\n";
        return kExitRefused;
    }
    if (bufferBytes < 0) bufferBytes = needed;

    std::vector<Frame> frames;
    code = loadFrames(&frameOptions, &frames, &error);
    if (code != kExitOk) {
        err << "quendra-merge: " << error << "\n";
        return code;
    }
    // The merge works in its input frames: keep them as given for the
    // pictures and the report.
    const std::vector<Frame> inputs = frames;
    // Done before the merge, so a folder that cannot be made costs no merging time.
    if (!previewDir.empty() && !makeDirectory(previewDir, &error)) {
        err << "quendra-merge: " << error << "\n";
        return kExitOutput;
    }

    out << "merging " << frames.size() << (frames.size() == 1 ? " frame" : " frames") << " of " << width << "x"
        << height << " " << format->name << (builtIn ? " (the built-in burst: middle, dark and bright exposure)" : "")
        << " on " << threads << (threads == 1 ? " thread" : " threads") << "\n";
    Frame output(width, height, format);
    const MergeRun run = runLibrary(&frames, &output, format, threads, bufferBytes, settings, zoomGiven, zoom);
    if (run.result != 0) {
        // rfind with position 0 is a test for a prefix. A failed "kivane_Quendra_setFMSigma 7"
        // therefore exits with 4, while "kivane_Quendra_merge", a failed initialisation or a
        // failed allocation exits with 5.
        const bool refused = run.failure.rfind("kivane_Quendra_set", 0) == 0;
        err << "quendra-merge: " << (refused ? "the library refuses " : "") << run.failure << ": "
            << resultText(run.result) << "\n";
        return refused ? kExitRefused : kExitFailed;
    }
    // A nonzero merge status is not an error: the call succeeded and the output holds the
    // reference frame, so the files are still written and the exit code is 0.
    out << "merge status: " << statusText(run.status) << "\n"
        << "result: " << resultText(run.result) << "\n"
        << "reliable rectangle: left " << run.rect[0] << ", top " << run.rect[1] << ", right " << run.rect[2]
        << ", bottom " << run.rect[3] << "\n"
        << "time: " << fixed1(run.milliseconds) << " ms\n";
    if (builtIn && frames.size() == static_cast<size_t>(kBurstFrames)) reportBurst(inputs, output, out);

    if (!outputPath.empty()) {
        if (!writeFileReplacing(outputPath, output.bytes().data(), output.bytes().size(), &error)) {
            err << "quendra-merge: " << error << "\n";
            return kExitOutput;
        }
        out << "wrote " << outputPath << " (" << output.bytes().size() << " bytes)\n";
    }
    if (!previewDir.empty()) {
        std::vector<const Frame*> strip;
        bool ok = true;
        // Stops at the first failure, so `error` still describes that one. File numbers start at
        // 1, the index at 0.
        for (size_t i = 0; i < inputs.size() && ok; ++i) {
            ok = writePreview(previewDir + "/input-" + std::to_string(i + 1) + ".png", inputs[i], &error);
            // The pointers stay valid because `inputs` is const and is never resized.
            strip.push_back(&inputs[i]);
        }
        strip.push_back(&output);
        if (ok) ok = writePreview(previewDir + "/output.png", output, &error);
        if (ok) ok = writeStrip(previewDir + "/strip.png", strip, &error);
        // An output file written above stays in place even when the previews fail and the exit
        // code is 6.
        if (!ok) {
            err << "quendra-merge: " << error << "\n";
            return kExitOutput;
        }
        out << "wrote previews in " << previewDir << ": input-1.png to input-" << inputs.size()
            << ".png, output.png and strip.png (inputs, then the output)\n";
    }
    return kExitOk;
}

}  // namespace quendra_tools
