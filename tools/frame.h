// Raw frames as the command-line tools read and write them: the pixel formats
// the merger takes, with the names camera engineers use for dumps, and one
// frame's planes laid out back to back in one buffer.
#ifndef QUENDRA_TOOLS_FRAME_H
#define QUENDRA_TOOLS_FRAME_H

#include <cstdint>
#include <string>
#include <vector>

#include "kivane_imagedata.h"

namespace quendra_tools {

enum class Family { kInterleaved422, kSemiPlanar422, kSemiPlanar420, kPlanar420 };

struct FormatInfo {
    const char* name;   // the library's name
    const char* alias;  // the ffmpeg raw-video name with the same layout (nv61: V4L2's), or nullptr
    int32_t code;       // the library's format code
    Family family;
    // Interleaved: byte positions of Y0, U, Y1, V in a pair of pixels.
    // Semi-planar: uIndex 0 when U comes first in a chroma pair, else 1.
    int32_t y0Index, uIndex, y1Index, vIndex;
};

// Every format the merger takes, in the library's order.
const std::vector<FormatInfo>& formats();

// A library name or an alias, ignoring case; nullptr when unknown.
const FormatInfo* findFormat(const std::string& name);

// "YUV422_YUYV (yuyv422), ..." for messages.
std::string formatList();

// One frame: the planes back to back, each row as long as one row of its
// plane takes at that width (the whole last pair at odd widths). The buffer
// holds exactly zul_plix_IF_getImageSize bytes.
class Frame {
public:
    Frame() = default;
    Frame(int32_t width, int32_t height, const FormatInfo* format);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    const FormatInfo* format() const { return format_; }
    int32_t chromaWidth() const { return (width_ + 1) / 2; }
    int32_t chromaHeight() const;

    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    uint8_t y(int32_t x, int32_t row) const;
    uint8_t u(int32_t cx, int32_t crow) const;
    uint8_t v(int32_t cx, int32_t crow) const;
    void setY(int32_t x, int32_t row, uint8_t value);
    void setUV(int32_t cx, int32_t crow, uint8_t u, uint8_t v);

    // Descriptors over this frame's buffer.
    kivane_ImageData descriptor();
    kivane_ImageDataEx descriptorEx();

    // Bytes a file of this frame's size and format holds.
    static int64_t byteCount(int32_t width, int32_t height, const FormatInfo* format);

private:
    int64_t lumaOffset(int32_t x, int32_t row) const;
    int64_t chromaOffset(int32_t cx, int32_t crow, bool isV) const;

    int32_t width_ = 0;
    int32_t height_ = 0;
    const FormatInfo* format_ = nullptr;
    int32_t pitch_[3] = {0, 0, 0};
    int64_t offset_[3] = {0, 0, 0};
    std::vector<uint8_t> bytes_;
};

// Reads a whole file that must hold exactly `expected` bytes. On failure
// returns false with one line in *error.
bool readFile(const std::string& path, int64_t expected, std::vector<uint8_t>* data, std::string* error);

// Writes to a new file beside `path` and renames it over `path`, so that an
// existing file is replaced whole or not at all.
bool writeFileReplacing(const std::string& path, const uint8_t* data, size_t size, std::string* error);

}  // namespace quendra_tools

#endif
