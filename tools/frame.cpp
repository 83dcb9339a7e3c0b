/*
 * Maps pixel coordinates to bytes for nine raw 4:2:2 and 4:2:0 layouts, and moves such buffers to
 * and from disk. A format table row gives the family and byte positions; the Frame constructor
 * turns these into pitches and plane offsets, and the sample accessors go through two offset
 * functions built on them. The byte count and the constructor's layout must agree, since the
 * buffer is sized by one and addressed by the other. The file functions know nothing of formats:
 * they work on plain bytes and report failure through an error string.
 */
#include "frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quendra_tools {

namespace {

// Rounds up to an even number: 5 gives 6, 6 stays 6. Chroma comes in pairs of bytes, so an odd
// width still needs a whole last pair.
int32_t evenUp(int32_t v) { return (v + 1) & ~1; }

// Folds ASCII letters only, so the result does not depend on the locale. The final length test
// rejects a b that merely starts with a.
bool sameIgnoringCase(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] != '\0'; ++i) {
        if (i >= b.size()) return false;
        char ca = a[i], cb = b[i];
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) return false;
    }
    return i == b.size();
}

// Reads errno, so call it straight after the failing call, before another call can change it.
std::string systemError(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// The last four numbers are the positions of Y0, U, Y1 and V. YVYU has 0, 3, 2, 1: U is byte 3 of
// a pair and V byte 1. Semi-planar rows use just the U position, and the planar row uses none. The
// table is built once and never changes, so pointers to its rows stay valid while the program
// runs.
const std::vector<FormatInfo>& formats() {
    static const std::vector<FormatInfo> table = {
        {"YUV422_YUYV", "yuyv422", 15, Family::kInterleaved422, 0, 1, 2, 3},
        {"YUV422_YVYU", "yvyu422", 16, Family::kInterleaved422, 0, 3, 2, 1},
        {"YUV422_VYUY", nullptr, 19, Family::kInterleaved422, 1, 2, 3, 0},
        {"YUV422_UYVY", "uyvy422", 20, Family::kInterleaved422, 1, 0, 3, 2},
        {"YUV422_SEMIPLANAR", "nv16", 24, Family::kSemiPlanar422, 0, 0, 0, 1},
        {"YUV420_PLANAR", "yuv420p", 25, Family::kPlanar420, 0, 0, 0, 0},
        {"YUV420_SEMIPLANAR", "nv12", 26, Family::kSemiPlanar420, 0, 0, 0, 1},
        {"YVU422_SEMIPLANAR", "nv61", 27, Family::kSemiPlanar422, 0, 1, 0, 0},
        {"YVU420_SEMIPLANAR", "nv21", 28, Family::kSemiPlanar420, 0, 1, 0, 0},
    };
    return table;
}

const FormatInfo* findFormat(const std::string& name) {
    for (const FormatInfo& f : formats()) {
        if (sameIgnoringCase(f.name, name) || (f.alias != nullptr && sameIgnoringCase(f.alias, name))) return &f;
    }
    return nullptr;
}

std::string formatList() {
    std::string s;
    for (const FormatInfo& f : formats()) {
        if (!s.empty()) s += ", ";
        s += f.name;
        if (f.alias != nullptr) s += std::string(" (") + f.alias + ")";
    }
    return s;
}

// Computed in 64 bits so that large sizes do not overflow. A 5x3 frame takes 3 * (5 + 6) = 33
// bytes in 4:2:2 and 15 + 2 * 6 = 27 in 4:2:0.
int64_t Frame::byteCount(int32_t width, int32_t height, const FormatInfo* format) {
    const int64_t w = width, h = height, cw = evenUp(width);
    switch (format->family) {
        case Family::kInterleaved422:
        case Family::kSemiPlanar422:
            return h * (w + cw);
        case Family::kSemiPlanar420:
        case Family::kPlanar420:
            return w * h + ((h + 1) / 2) * cw;
    }
    return 0;
}

// Needs a non-null format, which the frame keeps as a pointer. For 5x3 planar 4:2:0, Y fills bytes
// 0 to 14, U starts at 15 and V at 15 + 2 * 3 = 21, ending at 27 as byteCount says.
Frame::Frame(int32_t width, int32_t height, const FormatInfo* format)
    : width_(width), height_(height), format_(format) {
    const int64_t w = width, h = height;
    switch (format->family) {
        case Family::kInterleaved422:
            pitch_[0] = width + evenUp(width);
            break;
        case Family::kSemiPlanar422:
        case Family::kSemiPlanar420:
            pitch_[0] = width;
            pitch_[1] = evenUp(width);
            offset_[1] = w * h;
            break;
        case Family::kPlanar420:
            pitch_[0] = width;
            pitch_[1] = pitch_[2] = chromaWidth();
            offset_[1] = w * h;
            offset_[2] = offset_[1] + static_cast<int64_t>(chromaHeight()) * chromaWidth();
            break;
    }
    // A new frame is all zeros, chroma included, which is not the neutral 128.
    bytes_.assign(static_cast<size_t>(byteCount(width, height, format)), 0);
}

// Rounds up, so the last row of an odd height still has chroma: 3 rows give 2 chroma rows in
// 4:2:0.
int32_t Frame::chromaHeight() const {
    return (format_->family == Family::kSemiPlanar420 || format_->family == Family::kPlanar420) ? (height_ + 1) / 2
                                                                                                : height_;
}

// Does no bounds check: x and row must lie inside the frame. In UYVY, x = 3 is the second pixel of
// pair 1, at byte 4 + 3 = 7 of its row.
int64_t Frame::lumaOffset(int32_t x, int32_t row) const {
    if (format_->family == Family::kInterleaved422) {
        // Every pixel's luma lies inside its row, odd widths included.
        return static_cast<int64_t>(row) * pitch_[0] + (x >> 1) * 4 +
               ((x & 1) != 0 ? format_->y1Index : format_->y0Index);
    }
    return static_cast<int64_t>(row) * pitch_[0] + x;
}

// -1 where a sample has no byte of its own (the last pair of an odd-width
// interleaved row).
int64_t Frame::chromaOffset(int32_t cx, int32_t crow, bool isV) const {
    // Interleaved chroma shares plane 0 with luma; the other families step by the chroma plane's
    // pitch.
    const int64_t rowStart = static_cast<int64_t>(crow) * pitch_[format_->family == Family::kInterleaved422 ? 0 : 1];
    switch (format_->family) {
        case Family::kInterleaved422: {
            // At width 5 the row is 11 bytes and the last pair starts at 8. In YUYV its U is byte
            // 9, but its V would be byte 11, the start of the next row, hence -1.
            const int32_t inRow = cx * 4 + (isV ? format_->vIndex : format_->uIndex);
            return inRow < pitch_[0] ? rowStart + inRow : -1;
        }
        case Family::kSemiPlanar422:
        case Family::kSemiPlanar420:
            // U and V take the two bytes of a pair, so V is wherever U is not.
            return offset_[1] + rowStart + cx * 2 + (isV ? 1 - format_->uIndex : format_->uIndex);
        case Family::kPlanar420:
            return offset_[isV ? 2 : 1] + static_cast<int64_t>(crow) * pitch_[1] + cx;
    }
    return -1;
}

uint8_t Frame::y(int32_t x, int32_t row) const { return bytes_[static_cast<size_t>(lumaOffset(x, row))]; }

uint8_t Frame::u(int32_t cx, int32_t crow) const {
    const int64_t at = chromaOffset(cx, crow, false);
    // 128 is neutral chroma, so a sample without a byte reads as no colour shift.
    return at < 0 ? 128 : bytes_[static_cast<size_t>(at)];
}

uint8_t Frame::v(int32_t cx, int32_t crow) const {
    const int64_t at = chromaOffset(cx, crow, true);
    return at < 0 ? 128 : bytes_[static_cast<size_t>(at)];
}

void Frame::setY(int32_t x, int32_t row, uint8_t value) { bytes_[static_cast<size_t>(lumaOffset(x, row))] = value; }

// A sample without a byte is dropped silently; its partner is still written.
void Frame::setUV(int32_t cx, int32_t crow, uint8_t u, uint8_t v) {
    const int64_t atU = chromaOffset(cx, crow, false);
    const int64_t atV = chromaOffset(cx, crow, true);
    if (atU >= 0) bytes_[static_cast<size_t>(atU)] = u;
    if (atV >= 0) bytes_[static_cast<size_t>(atV)] = v;
}

// The planes point into this frame's own buffer, so the frame must outlive the descriptor and its
// buffer must not be resized meanwhile. Planes the family lacks are null.
kivane_ImageData Frame::descriptor() {
    kivane_ImageData d;
    d.width = width_;
    d.height = height_;
    d.plane0 = bytes_.data();
    d.plane1 = format_->family == Family::kInterleaved422 ? nullptr : bytes_.data() + offset_[1];
    d.plane2 = format_->family == Family::kPlanar420 ? bytes_.data() + offset_[2] : nullptr;
    return d;
}

kivane_ImageDataEx Frame::descriptorEx() {
    const kivane_ImageData d = descriptor();
    kivane_ImageDataEx e;
    e.width = d.width;
    e.height = d.height;
    e.plane0 = d.plane0;
    e.plane1 = d.plane1;
    e.plane2 = d.plane2;
    // A pitch stays 0 for a plane the family does not have.
    e.pitch0 = pitch_[0];
    e.pitch1 = pitch_[1];
    e.pitch2 = pitch_[2];
    return e;
}

bool readFile(const std::string& path, int64_t expected, std::vector<uint8_t>* data, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError("cannot read", path);
        return false;
    }
    struct stat st;
    // The size test below means something only for a regular file; a pipe or device has no such
    // fixed length.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "cannot read " + path + ": not a regular file";
        ::close(fd);
        return false;
    }
    // Checked before allocating, so a file of the wrong size costs no memory. Passing it also
    // shows that expected is not negative.
    if (static_cast<int64_t>(st.st_size) != expected) {
        *error = path + ": expected " + std::to_string(expected) + " bytes, found " +
                 std::to_string(static_cast<int64_t>(st.st_size));
        ::close(fd);
        return false;
    }
    data->assign(static_cast<size_t>(expected), 0);
    size_t done = 0;
    while (done < data->size()) {
        const ssize_t got = ::read(fd, data->data() + done, data->size() - done);
        // A signal interrupted the read before any data came; try again.
        if (got < 0 && errno == EINTR) continue;
        // Zero is end of file: the file shrank after its size was taken. The message is built
        // before close, which may change errno. The data vector is left partly filled.
        if (got <= 0) {
            *error = got < 0 ? systemError("cannot read", path)
                             : path + ": expected " + std::to_string(expected) + " bytes, found " +
                                   std::to_string(done);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    return true;
}

bool writeFileReplacing(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
    // The temporary file sits in the same directory because rename cannot cross file systems.
    // mkstemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::string temp = path + ".newXXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        *error = systemError("cannot write", path);
        return false;
    }
    temp = name.data();
    // mkstemp creates the file for its owner alone; this lets others read it, whatever the umask.
    bool ok = ::fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (ok && done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(put);
    }
    // The data must reach storage before the rename, or a crash could leave an incomplete file
    // under the final name.
    if (ok) ok = ::fsync(fd) == 0;
    if (!ok) *error = systemError("cannot write", path);
    // close runs even after a failure, so the descriptor is not leaked. It can report a late write
    // error, but does not replace an earlier message.
    if (::close(fd) != 0 && ok) {
        *error = systemError("cannot write", path);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        *error = systemError("cannot write", path);
        ok = false;
    }
    // Removes the temporary file after a failure at any step, leaving the old file at path as it
    // was.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace quendra_tools
