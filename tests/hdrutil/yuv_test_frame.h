// A frame of any layout of the pixel operations over buffers owned by the
// test: each plane has `spare` guard bytes after every row (pitch = row bytes
// of the layout + spare) and one guard byte after its last row.
//
//   YuvFrame f(heap, 7, 5, 28);            // YVU 4:2:0 semi-planar, 7 x 5
//   f.fill([](int p, int x, int y) { return x + 3 * y + 50 * p; });
//   f.at(1, x, y);  f.bytes();  f.guardsIntact();
#ifndef QUENDRA_TESTS_HDRUTIL_YUV_TEST_FRAME_H
#define QUENDRA_TESTS_HDRUTIL_YUV_TEST_FRAME_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/image.h"

// Lays an image of a given format code over vectors it owns, so that a test can compare every
// layout byte and notice writes past the rows. The constructor derives the plane sizes, fills the
// buffers with the guard value and hands their addresses and pitches to the library image, which
// get() passes on. The other methods reach the same bytes through at(), without the library. The
// function after the class maps a plane byte to its mask position.
class YuvFrame {
public:
    static constexpr uint8_t kGuard = 0x5A;

    YuvFrame(zul_plix::Heap2* heap, int32_t width, int32_t height, int32_t format, int32_t spare = 3)
        : width_(width), height_(height), format_(format) {
        // Chroma pairs stay whole at odd sizes: width 7 gives ew = 8 and so a packed row of 7 + 8
        // = 15 bytes, and height 5 gives ch = 3 chroma rows.
        const int32_t ew = width + (width & 1);
        const int32_t ch = (height + 1) / 2;
        switch (format) {
            case 15: case 16: case 19: case 20: planes_ = 1; rowBytes_[0] = width + ew; rows_[0] = height; break;
            case 24: case 27: planes_ = 2; rowBytes_[0] = width; rows_[0] = height; rowBytes_[1] = ew; rows_[1] = height; break;
            case 26: case 28: planes_ = 2; rowBytes_[0] = width; rows_[0] = height; rowBytes_[1] = ew; rows_[1] = ch; break;
            case 25:
                planes_ = 3;
                rowBytes_[0] = width; rows_[0] = height;
                rowBytes_[1] = rowBytes_[2] = (width + 1) / 2; rows_[1] = rows_[2] = ch;
                break;
            case 57: planes_ = 1; rowBytes_[0] = 4 * width; rows_[0] = height; break;
            default: planes_ = 1; rowBytes_[0] = width; rows_[0] = height; break;
        }
        // Plane addresses come first and the pitches follow directly, so their place depends on
        // the plane count: two planes fill arg[0..1] and arg[2..3], three planes use all six
        // entries.
        intptr_t arg[6] = {0, 0, 0, 0, 0, 0};
        for (int p = 0; p < planes_; ++p) {
            pitch_[p] = rowBytes_[p] + spare;
            buf_[p].assign(static_cast<size_t>(pitch_[p]) * rows_[p] + 1, kGuard);
            arg[p] = reinterpret_cast<intptr_t>(buf_[p].data());
            arg[planes_ + p] = pitch_[p];
        }
        zul_plix_construct_Image(&image_, heap);
        // A fatal gtest assertion cannot stand in a constructor, so a failed init is reported here
        // and the test goes on.
        EXPECT_EQ(zul_plix_Image_initWithPitch(&image_, width, height, arg, format), 0);
    }
    // The image was set up with raw addresses of buf_, and a copied frame would have buffers at
    // other addresses.
    YuvFrame(const YuvFrame&) = delete;
    YuvFrame& operator=(const YuvFrame&) = delete;

    zul_plix::Image* get() { return &image_; }
    int planes() const { return planes_; }
    int32_t rowBytes(int p) const { return rowBytes_[p]; }
    int32_t rows(int p) const { return rows_[p]; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // Unchecked: x may run on into the spare bytes up to pitch - 1, which guardsIntact() relies
    // on.
    uint8_t& at(int p, int32_t x, int32_t y) { return buf_[p][static_cast<size_t>(y) * pitch_[p] + x]; }

    template <class F>
    void fill(F f) {
        for (int p = 0; p < planes_; ++p)
            for (int32_t y = 0; y < rows_[p]; ++y)
                for (int32_t x = 0; x < rowBytes_[p]; ++x) at(p, x, y) = static_cast<uint8_t>(f(p, x, y));
    }
    // This frame's layout sets the extents, so o needs at least the same planes and rows; the
    // pitches may differ.
    void copyFrom(YuvFrame& o) {
        fill([&o](int p, int x, int y) { return o.at(p, x, y); });
    }
    // Every byte of the layout, plane after plane, row after row.
    std::vector<uint8_t> bytes() {
        std::vector<uint8_t> v;
        for (int p = 0; p < planes_; ++p)
            for (int32_t y = 0; y < rows_[p]; ++y)
                for (int32_t x = 0; x < rowBytes_[p]; ++x) v.push_back(at(p, x, y));
        return v;
    }
    bool guardsIntact() {
        for (int p = 0; p < planes_; ++p) {
            for (int32_t y = 0; y < rows_[p]; ++y)
                for (int32_t x = rowBytes_[p]; x < pitch_[p]; ++x)
                    if (at(p, x, y) != kGuard) return false;
            if (buf_[p].back() != kGuard) return false;
        }
        return true;
    }

private:
    int32_t width_;
    int32_t height_;
    int32_t format_;
    int planes_ = 1;
    int32_t rowBytes_[3] = {0, 0, 0};
    int32_t rows_[3] = {0, 0, 0};
    int32_t pitch_[3] = {0, 0, 0};
    std::vector<uint8_t> buf_[3];
    zul_plix::Image image_{};
};

// Blends: mask position and luma/chroma kind of byte (j, r) of plane p.
struct BlendMaskRef {
    int32_t x;
    int32_t y;
    bool chroma;
};
inline BlendMaskRef blendMaskOf(int32_t format, int32_t width, int p, int32_t j, int32_t r) {
    if (p == 0) {
        if (format == 15 || format == 16 || format == 19 || format == 20) {
            const bool lumaFirst = format == 15 || format == 16;
            const int32_t q = j & 3;
            const int32_t x = (j >> 2) * 2;
            const bool luma = lumaFirst ? (q == 0 || q == 2) : (q == 1 || q == 3);
            const bool odd = luma && q >= 2;
            // The second luma of a pair takes the next column unless that lies outside the mask:
            // with format 15 and width 7, byte 14 has x = 6 and q = 2, and stays at column 6.
            return {odd && x + 1 < width ? x + 1 : x, r, !luma};
        }
        return {j, r, false};
    }
    if (format == 25) return {2 * j, 2 * r, true};
    if (format == 24 || format == 27) return {j & ~1, r, true};
    // Both bytes of a pair use the even column on its left, and a chroma row the upper of its two
    // luma rows: byte 5 of row 2 gives (4, 4).
    return {j & ~1, 2 * r, true};  // 26, 28
}

#endif
