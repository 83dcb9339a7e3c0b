// Builds test frames from a luma function and works out, slowly and directly, the results the
// checker should reach. A test either wraps a Frame in a descriptor through data, or passes luma
// through modelShrink and then modelLevels and compares the outcome with the checker's. Nothing is
// kept between calls. The define has to stand before the include, because the fixture header
// refuses to compile outside the checker's instance.
#define ZUL_PLIX_CHECKER_INSTANCE 1

#include "checker/checker_fixture.h"

namespace checker_test {

Frame::Frame(int32_t w, int32_t h, int32_t f, const LumaFn& luma) : width(w), height(h), format(f) {
    const size_t ww = static_cast<size_t>(w);
    const size_t hh = static_cast<size_t>(h);
    const bool interleaved = f == 15 || f == 16 || f == 19 || f == 20;
    if (interleaved) {
        // One luma byte a pixel plus chroma rounded up to an even count: 8 bytes for width 4, 11
        // for width 5.
        const size_t rowBytes = ww + ((ww + 1) & ~static_cast<size_t>(1));
        plane0.assign(rowBytes * hh, 0x80);
        const int32_t first = (f == 15 || f == 16) ? 0 : 1;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                // Two pixels share four bytes: pixel 3 lies in the second group, at byte 6 for
                // format 15 and byte 7 for format 19.
                plane0[y * rowBytes + static_cast<size_t>(x / 2) * 4 + first + 2 * (x & 1)] = luma(x, y);
            }
        }
        return;
    }
    plane0.resize(ww * hh);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) plane0[y * ww + x] = luma(x, y);
    }
    const size_t evenW = (ww + 1) & ~static_cast<size_t>(1);
    const size_t evenH = (hh + 1) & ~static_cast<size_t>(1);
    if (f == 25) {
        // A quarter of the area after rounding both sides up: 5 x 3 becomes 6 x 4 and gives 6
        // bytes a plane.
        plane1.assign(evenW * evenH / 4, 0x10);
        plane2.assign(evenW * evenH / 4, 0xF0);
    } else if (f == 26 || f == 28) {
        plane1.assign(evenW * evenH / 2, 0x20);
    } else if (f == 24 || f == 27) {
        plane1.assign(evenW * hh, 0xE0);
    }
}

kivane_ImageData Frame::data() const {
    kivane_ImageData d{};
    d.width = width;
    d.height = height;
    // The descriptor takes mutable pointers into this frame's vectors, so it must not outlive the
    // frame.
    d.plane0 = const_cast<uint8_t*>(plane0.data());
    d.plane1 = plane1.empty() ? nullptr : const_cast<uint8_t*>(plane1.data());
    d.plane2 = plane2.empty() ? nullptr : const_cast<uint8_t*>(plane2.data());
    return d;
}

void modelLevels(const std::vector<uint8_t>& luma, int32_t w, int32_t h, const uint8_t tables[4][256],
                 int32_t levels[4]) {
    uint32_t hist[4][256] = {};
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            for (int k = 0; k < 4; ++k) {
                uint32_t box = 0;
                for (int32_t j = y - 14; j <= y; ++j) {
                    for (int32_t i = x - 14; i <= x; ++i) {
                        if (i < 0 || j < 0) continue;
                        const uint8_t v = luma[static_cast<size_t>(j) * w + i];
                        // Channels 0 and 1 weigh the distance from black, channels 2 and 3 the
                        // distance from white.
                        box += tables[k][k < 2 ? v : 255 - v];
                    }
                }
                // The divisor stays 225 at the borders too, so positions outside the image count
                // as zero and lower the mean there.
                ++hist[k][box / 225];
            }
        }
    }
    const uint32_t n = static_cast<uint32_t>(w * h);
    const uint32_t need[4] = {n / 50, n / 50, n * 14 / 1000, n * 14 / 1000};
    // The first two levels swap channels: level 0 reads channel 1 and level 1 reads channel 0.
    const int channel[4] = {1, 0, 2, 3};
    for (int s = 0; s < 4; ++s) {
        uint32_t count = 0;
        levels[s] = 0;
        for (int b = 255; b >= 0; --b) {
            count += hist[channel[s]][b];
            // Counts down from the brightest bin until enough windows are found. With a need of 0,
            // as for n = 49, bin 255 satisfies it at once and the level is 255.
            if (count >= need[s]) {
                levels[s] = b;
                break;
            }
        }
    }
}

std::vector<uint8_t> modelShrink(const LumaFn& luma, int32_t w, int32_t h, int32_t d) {
    const int32_t sw = w / d;
    const int32_t sh = h / d;
    std::vector<uint8_t> out(static_cast<size_t>(sw) * sh);
    for (int32_t y = 0; y < sh; ++y) {
        for (int32_t x = 0; x < sw; ++x) {
            const int32_t px = d * x;
            const int32_t py = d * y;
            uint32_t v;
            if (d == 1) {
                v = luma(px, py);
            } else if (d == 2) {
                // The bytes are summed as int, so two values of 255 don't wrap before the shift.
                v = (luma(px, py) + luma(px + 1, py + 1)) >> 1;
            } else if (d == 3 || d == 4) {
                v = (luma(px, py) + luma(px + 2, py) + luma(px, py + 2) + luma(px + 2, py + 2)) >> 2;
            } else {
                v = luma(px, py);
            }
            out[static_cast<size_t>(y) * sw + x] = static_cast<uint8_t>(v);
        }
    }
    return out;
}

}  // namespace checker_test
