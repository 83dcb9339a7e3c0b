// Command-line helpers shared by the tools: option words, numbers, sizes and
// the meaning of the library's result codes.
#ifndef QUENDRA_TOOLS_OPTIONS_H
#define QUENDRA_TOOLS_OPTIONS_H

#include <cstdint>
#include <string>
#include <functional>
#include <ostream>
#include <vector>

#include "frame.h"

namespace quendra_tools {

// Exit codes of the tools.
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 2,        // bad arguments
    kExitInput = 3,        // an input file that cannot be read or has the wrong size
    kExitRefused = 4,      // a size, format or setting the library refuses
    kExitFailed = 5,       // the library failed (initialisation, merge, evaluation)
    kExitOutput = 6,       // an output or preview file that cannot be written
};

// Walks the arguments: options "--name value" or "--name=value" (and one
// letter forms "-x value"), everything else is a file name.
class ArgReader {
public:
    explicit ArgReader(const std::vector<std::string>& args) : args_(args) {}
    bool done() const { return next_ >= args_.size(); }
    // Takes the next argument; *isOption tells whether it names an option
    // (then *word is the name without dashes and any "=value" is held back).
    std::string take(bool* isOption);
    // The value of the option just taken; false when there is none.
    bool value(std::string* v);

private:
    const std::vector<std::string>& args_;
    size_t next_ = 0;
    bool hasInline_ = false;
    std::string inline_;
};

bool parseInt(const std::string& text, int32_t* v);
bool parseDouble(const std::string& text, double* v);
// "a,b,c" of exactly `count` integers.
bool parseInts(const std::string& text, int32_t count, int32_t* v);
// "WIDTHxHEIGHT".
bool parseSize(const std::string& text, int32_t* width, int32_t* height);

// The frames a tool works on: files of one size and format, or the
// built-in burst when no file is named.
struct FrameOptions {
    int32_t width = 0, height = 0;  // 0: not given
    const FormatInfo* format = nullptr;
    std::vector<std::string> files;
};

// Reports a bad argument as "<tool>: <message> (see --help)"; returns
// kExitUsage.
int usageError(const char* tool, const std::string& message, std::ostream& err);

// Takes an option of a tool's own (its name without dashes, its value still
// to be read from the reader): returns "" when taken, else the message of a
// usage error.
using OwnOption = std::function<std::string(const std::string& word, ArgReader* reader)>;

// Reads the arguments as every tool does: file names, --help (prints
// `usage`), --formats, the size and format options (--size WxH, --width,
// --height, --format NAME) and the tool's own options. Returns -1 when all
// were read, else the exit code to end with.
int readArguments(const std::vector<std::string>& args, const char* tool, const char* usage, FrameOptions* options,
                  const OwnOption& own, std::ostream& out, std::ostream& err);

// Fills in what was not given (the built-in burst's size; the format
// YVU420_SEMIPLANAR) and checks that a size is known. Returns an exit code,
// with one line in *error.
int resolveFrames(FrameOptions* options, std::string* error);

// Reads the named files (or makes the built-in burst); each file must hold
// exactly one frame. Returns an exit code, with one line in *error.
int loadFrames(const FrameOptions* options, std::vector<Frame>* frames, std::string* error);

// "0x80000004 (failure, out of memory in the work buffer)".
std::string resultText(int32_t code);

}  // namespace quendra_tools

#endif
