/*
 * Turns a command line into frame options and loaded frames, and result codes into text.
 * readArguments walks the words with an ArgReader, tries the shared size and format options first
 * and passes other options to the tool's callback, which reads its value from the same reader.
 * resolveFrames then fills in defaults, and loadFrames relies on the size and format it leaves
 * behind, so the three run in that order. Errors travel up as one line of text, and an exit code
 * says how to end.
 */
#include "options.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "burst.h"

namespace quendra_tools {

// Call only while done() is false, since the index is not checked. "--size=640x480" returns "size"
// and holds back "640x480" for value().
std::string ArgReader::take(bool* isOption) {
    const std::string& a = args_[next_++];
    // Drops an inline value that nobody read, so it cannot be taken for the value of a later
    // option.
    hasInline_ = false;
    // An empty argument and a lone "-" count as file names; "-5" in this position counts as an
    // option.
    if (a.size() < 2 || a[0] != '-') {
        *isOption = false;
        return a;
    }
    *isOption = true;
    // One dash or two makes no difference: "-size" and "--size" give the same word.
    std::string word = a.substr(a[1] == '-' ? 2 : 1);
    // Splits at the first "=", so the value itself may contain more of them.
    const size_t eq = word.find('=');
    if (eq != std::string::npos) {
        hasInline_ = true;
        inline_ = word.substr(eq + 1);
        word.resize(eq);
    }
    return word;
}

// An inline value wins and may be empty, as in "--output=". Otherwise the next argument is
// consumed even if it starts with a dash, which lets "--FMSigma -5" pass a negative number.
bool ArgReader::value(std::string* v) {
    if (hasInline_) {
        hasInline_ = false;
        *v = inline_;
        return true;
    }
    if (next_ >= args_.size()) return false;
    *v = args_[next_++];
    return true;
}

// Base 0 accepts C notation: "0x10" is 16 and "010" is 8. *v is written only on success.
bool parseInt(const std::string& text, int32_t* v) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 0);
    // The end check refuses trailing text such as "12a"; the range check refuses numbers like
    // 3000000000, which fit a long long but not an int32_t.
    if (errno != 0 || end == nullptr || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return false;
    *v = static_cast<int32_t>(n);
    return true;
}

bool parseDouble(const std::string& text, double* v) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    *v = d;
    return true;
}

// Values before a bad one may already have been stored when this returns false.
bool parseInts(const std::string& text, int32_t count, int32_t* v) {
    size_t start = 0;
    for (int32_t i = 0; i < count; ++i) {
        const size_t comma = text.find(',', start);
        const bool last = i == count - 1;
        // The last number must have no comma after it and the others must have one. With count 2,
        // "1,2,3" fails at the second number because a comma follows; with count 4 it fails at the
        // third because none does.
        if (last != (comma == std::string::npos)) return false;
        if (!parseInt(text.substr(start, last ? std::string::npos : comma - start), &v[i])) return false;
        start = comma + 1;
    }
    return true;
}

// Splits at the first x, so a hexadecimal width cannot be used: "0x280x480" splits into "0" and
// "280x480", and the second part is refused.
bool parseSize(const std::string& text, int32_t* width, int32_t* height) {
    const size_t x = text.find_first_of("xX");
    return x != std::string::npos && parseInt(text.substr(0, x), width) && parseInt(text.substr(x + 1), height);
}

int usageError(const char* tool, const std::string& message, std::ostream& err) {
    err << tool << ": " << message << " (see --help)\n";
    return kExitUsage;
}

namespace {

// The size and format options: 1 when `word` is one of them, 0 when not,
// -1 with *error set when its value is bad.
int takeFrameOption(const std::string& word, ArgReader* reader, FrameOptions* options, std::string* error) {
    const bool size = word == "s" || word == "size";
    const bool width = word == "width", height = word == "height";
    const bool format = word == "f" || word == "format";
    // Returns before touching the reader, so the value is still there for the tool's own callback.
    if (!size && !width && !height && !format) return 0;
    std::string v;
    if (!reader->value(&v)) {
        *error = "option --" + word + " needs a value";
        return -1;
    }
    if (format) {
        options->format = findFormat(v);
        if (options->format == nullptr) {
            *error = "unknown format " + v + "; formats: " + formatList();
            return -1;
        }
        return 1;
    }
    const bool ok = size ? parseSize(v, &options->width, &options->height)
                         : parseInt(v, width ? &options->width : &options->height);
    // Zero passes here because it stands for "not given"; resolveFrames deals with it.
    if (!ok || options->width < 0 || options->height < 0) {
        *error = "bad value for --" + word + ": " + v;
        return -1;
    }
    return 1;
}

}  // namespace

int readArguments(const std::vector<std::string>& args, const char* tool, const char* usage, FrameOptions* options,
                  const OwnOption& own, std::ostream& out, std::ostream& err) {
    ArgReader reader(args);
    while (!reader.done()) {
        bool isOption = false;
        const std::string word = reader.take(&isOption);
        if (!isOption) {
            options->files.push_back(word);
            continue;
        }
        // Ends at once: arguments after this one are not looked at, but a bad one before it has
        // already been reported.
        if (word == "help" || word == "h") {
            out << usage;
            return kExitOk;
        }
        if (word == "formats") {
            for (const FormatInfo& f : formats()) out << f.name << (f.alias != nullptr ? std::string("  ") + f.alias : "") << "\n";
            return kExitOk;
        }
        std::string error;
        const int taken = takeFrameOption(word, &reader, options, &error);
        // The tool is asked only about words that are not shared options, so a shared name cannot
        // be redefined by a tool.
        if (taken == 0) error = own(word, &reader);
        if (!error.empty()) return usageError(tool, error, err);
    }
    return -1;
}

int resolveFrames(FrameOptions* options, std::string* error) {
    if (options->format == nullptr) options->format = findFormat("YVU420_SEMIPLANAR");
    if (options->files.empty()) {
        // The burst's size is used only when both sides are missing. With --width 800 alone the
        // height stays 0 and the check below refuses it.
        if (options->width == 0 && options->height == 0) {
            options->width = kBurstWidth;
            options->height = kBurstHeight;
        }
    }
    if (options->width <= 0 || options->height <= 0) {
        *error = "the frame size is needed: --size WIDTHxHEIGHT (or --width and --height)";
        return kExitUsage;
    }
    return kExitOk;
}

int loadFrames(const FrameOptions* options, std::vector<Frame>* frames, std::string* error) {
    if (options->files.empty()) {
        *frames = makeBurst(options->width, options->height, options->format);
        return kExitOk;
    }
    // One size for all files, as they share dimensions and format. The format must be set by now,
    // which resolveFrames sees to.
    const int64_t bytes = Frame::byteCount(options->width, options->height, options->format);
    frames->clear();
    for (const std::string& path : options->files) {
        Frame f(options->width, options->height, options->format);
        if (!readFile(path, bytes, &f.bytes(), error)) return kExitInput;
        // Moved, so the pixels are not copied a second time.
        frames->push_back(std::move(f));
    }
    return kExitOk;
}

std::string resultText(int32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08" PRIX32, static_cast<uint32_t>(code));
    const uint32_t c = static_cast<uint32_t>(code);
    std::string meaning;
    auto add = [&](const char* m) { meaning += meaning.empty() ? m : std::string(", ") + m; };
    // Codes with the top bit clear are compared as whole numbers, while failures are read bit by
    // bit and may combine: 0x80000011 gives "failure, invalid argument, unsupported format".
    if (c == 0) {
        add("success");
    } else if ((c & 0x80000000u) == 0) {
        if (c == 1) add("work remains");
        else if (c == 8) add("suspended");
        else add("unknown");
    } else {
        add("failure");
        if ((c & 0x1u) != 0) add("invalid argument");
        if ((c & 0x2u) != 0) add("invalid handle or call out of order");
        if ((c & 0x4u) != 0) add("out of memory in the work buffer");
        if ((c & 0x8u) != 0) add("a started thread was stopped");
        if ((c & 0x10u) != 0) add("unsupported format");
        if ((c & 0x40000000u) != 0) add("system call failed");
    }
    return std::string(hex) + " (" + meaning + ")";
}

}  // namespace quendra_tools
