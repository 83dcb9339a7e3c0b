// Frames for the noise filter tests: every plane is its own heap block of
// exactly the bytes the image model gives it (rows x pitch, the last row only
// as long as its bytes), so AddressSanitizer reports any read or write past a
// plane. Optional padding makes the pitches larger than the rows.
#ifndef QUENDRA_TESTS_DENOISE_FRAME_H
#define QUENDRA_TESTS_DENOISE_FRAME_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "image/image.h"

struct TestPlane {
    int32_t rows = 0;
    int32_t rowBytes = 0;
    int32_t pitch = 0;
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;

    void make(int32_t r, int32_t rb, int32_t pad) {
        rows = r;
        rowBytes = rb;
        pitch = rb + pad;
        size = r > 0 ? static_cast<size_t>(r - 1) * pitch + rb : 0;
        bytes.reset(new uint8_t[size > 0 ? size : 1]);
        std::memset(bytes.get(), 0, size);
    }
    uint8_t& at(int32_t r, int32_t b) { return bytes[static_cast<size_t>(r) * pitch + b]; }
    uint8_t at(int32_t r, int32_t b) const { return bytes[static_cast<size_t>(r) * pitch + b]; }
};

struct TestFrame {
    zul_plix::Image img{};
    TestPlane plane[3];

    TestFrame(int32_t w, int32_t h, int32_t format, int32_t pad = 0) {
        img.width = w;
        img.height = h;
        img.format = format;
        img.external = 1;
        const int32_t evenH = (h + 1) & ~1;
        switch (format) {
            case 24:
            case 27:
                plane[0].make(h, w, pad);
                plane[1].make(h, w, pad);
                break;
            case 26:
            case 28:
                plane[0].make(h, w, pad);
                plane[1].make(evenH / 2, w, pad);
                break;
            case 25:
                plane[0].make(h, w, pad);
                plane[1].make(evenH / 2, w >> 1, pad);
                plane[2].make(evenH / 2, w >> 1, pad);
                break;
            default:  // interleaved 4:2:2 (and the names without a byte order)
                plane[0].make(h, w + ((w + 1) & ~1), pad);
                break;
        }
        uint8_t** planes[3] = {&img.plane0, &img.plane1, &img.plane2};
        int32_t* pitches[3] = {&img.pitch0, &img.pitch1, &img.pitch2};
        for (int k = 0; k < 3; ++k) {
            *planes[k] = plane[k].size > 0 ? plane[k].bytes.get() : nullptr;
            *pitches[k] = plane[k].pitch;
        }
    }
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;

    // The bytes of every row of every plane (padding excluded).
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        for (const TestPlane& p : plane)
            for (int32_t r = 0; r < p.rows; ++r)
                out.insert(out.end(), p.bytes.get() + static_cast<size_t>(r) * p.pitch,
                           p.bytes.get() + static_cast<size_t>(r) * p.pitch + p.rowBytes);
        return out;
    }
    void copyFrom(const TestFrame& o) {
        for (int k = 0; k < 3; ++k)
            if (plane[k].size > 0) std::memcpy(plane[k].bytes.get(), o.plane[k].bytes.get(), plane[k].size);
    }
};

#endif
