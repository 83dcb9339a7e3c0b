/*
 * Converts YUV frames to RGB pictures and writes them as PNG files. writePreview draws one frame
 * at full size; writeStrip draws several side by side, shrunk by a common factor. Both fill a
 * Picture through draw and pass it to writePng, which encodes in memory before any file is
 * touched. Without libpng the same functions exist, but writePng only reports an error.
 */
#include "preview.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if QUENDRA_TOOLS_PNG
#include <png.h>
#endif

namespace quendra_tools {

namespace {

// An upper limit for a tile, not its exact width; see writeStrip.
constexpr int32_t kStripTileWidth = 480;
constexpr int32_t kStripGap = 8;

// Adds 0.5 to round to nearest after the limits are handled: 170.1 gives 170 and 254.5 gives 255.
uint8_t clampByte(double v) {
    return static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int32_t>(v + 0.5));
}

// The RGB colour of pixel (x, row).
void rgbAt(const Frame& f, int32_t x, int32_t row, uint8_t* out) {
    // Chroma is always halved across, but down only in formats whose chroma planes are shorter
    // than the luma plane.
    const int32_t crow = f.chromaHeight() == f.height() ? row : row / 2;
    const double y = f.y(x, row), u = f.u(x / 2, crow) - 128.0, v = f.v(x / 2, crow) - 128.0;
    out[0] = clampByte(y + 1.402 * v);
    out[1] = clampByte(y - 0.344136 * u - 0.714136 * v);
    out[2] = clampByte(y + 1.772 * u);
}

// Rows are packed with three bytes per pixel and no padding; draw and writePng both depend on
// that.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Draws the frame shrunk by `factor` (nearest pixel) at column `left`.
void draw(Picture* p, const Frame& f, int32_t factor, int32_t left) {
    for (int32_t row = 0; row < f.height() / factor; ++row) {
        for (int32_t x = 0; x < f.width() / factor; ++x) {
            // Takes the pixel near the middle of each factor-by-factor block. The divisions in the
            // loops drop incomplete blocks, so the sample stays inside the frame.
            rgbAt(f, x * factor + factor / 2, row * factor + factor / 2,
                  &p->rgb[(static_cast<size_t>(row) * p->width + left + x) * 3]);
        }
    }
}

#if QUENDRA_TOOLS_PNG
bool writePng(const std::string& path, const Picture& p, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(p.width);
    image.height = static_cast<png_uint_32>(p.height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With no memory given, this call only works out the size needed. The 0 for the row stride
    // means packed rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, p.rgb.data(), 0, nullptr)) {
        *error = "cannot encode " + path + ": " + image.message;
        return false;
    }
    std::vector<uint8_t> encoded(size);
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, p.rgb.data(), 0, nullptr)) {
        *error = "cannot encode " + path + ": " + image.message;
        return false;
    }
    // Uses `size` as updated by the second call, not the length of the vector.
    return writeFileReplacing(path, encoded.data(), size, error);
}
#else
bool writePng(const std::string& path, const Picture&, std::string* error) {
    *error = "cannot write " + path + ": built without PNG previews (libpng)";
    return false;
}
#endif

}  // namespace

bool previewsAvailable() { return QUENDRA_TOOLS_PNG != 0; }

bool writePreview(const std::string& path, const Frame& frame, std::string* error) {
    Picture p;
    p.width = frame.width();
    p.height = frame.height();
    p.rgb.assign(static_cast<size_t>(p.width) * p.height * 3, 0);
    draw(&p, frame, 1, 0);
    return writePng(path, p, error);
}

bool writeStrip(const std::string& path, const std::vector<const Frame*>& frames, std::string* error) {
    // Nothing to draw counts as success, and no file is made.
    if (frames.empty()) return true;
    const Frame& first = *frames[0];
    // Rounds up, so a tile never exceeds 480 pixels: a width of 640 gives 1119 / 480 = 2 and tiles
    // of 320. The first frame sets factor and height for all, so the frames should share one size.
    const int32_t factor = (first.width() + kStripTileWidth - 1) / kStripTileWidth;
    const int32_t tile = first.width() / factor;
    Picture p;
    // No gap follows the last tile: four tiles of 320 make 4 * 328 - 8 = 1304 pixels.
    p.width = static_cast<int32_t>(frames.size()) * (tile + kStripGap) - kStripGap;
    p.height = first.height() / factor;
    // Filled with white, which remains visible in the gaps.
    p.rgb.assign(static_cast<size_t>(p.width) * p.height * 3, 255);
    for (size_t i = 0; i < frames.size(); ++i) draw(&p, *frames[i], factor, static_cast<int32_t>(i) * (tile + kStripGap));
    return writePng(path, p, error);
}

}  // namespace quendra_tools
