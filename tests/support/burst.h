// Synthetic bursts for whole merges: a procedural scene seen at several
// exposures and camera positions, kept as logical planes (luma, and U and V
// at the chroma resolution of the layout) and packed into any YUV layout the
// merge accepts, or unpacked from it.
//
//   Scene s;                                   // texture, shadows, highlights
//   Logical f = render(s, 160, 120, 26, {1.0, 3, 2});   // gain 1, moved (3, 2)
//   Packed p = pack(f, 26);  ... merge p.desc ...  Logical m = unpack(p);
#ifndef QUENDRA_TESTS_SUPPORT_BURST_H
#define QUENDRA_TESTS_SUPPORT_BURST_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kivane_quendra.h"

namespace quendra_test {

// A smooth texture of levels 64 to 191: hashed lattice values interpolated
// over 12 pixels.
inline int32_t sceneTexture(int32_t x, int32_t y) {
    auto lattice = [](int32_t i, int32_t j) {
        uint32_t v = static_cast<uint32_t>(i) * 2654435761u ^ static_cast<uint32_t>(j) * 40503u;
        v ^= v >> 13;
        return static_cast<int32_t>((v * 0x5bd1e995u) >> 25) + 64;
    };
    const int32_t i = (x + 1200) / 12, j = (y + 1200) / 12, fx = (x + 1200) % 12, fy = (y + 1200) % 12;
    const int32_t top = lattice(i, j) * (12 - fx) + lattice(i + 1, j) * fx;
    const int32_t bottom = lattice(i, j + 1) * (12 - fx) + lattice(i + 1, j + 1) * fx;
    return (top * (12 - fy) + bottom * fy) / 144;
}

struct Rect {
    int32_t x0, y0, x1, y1;  // x1, y1 exclusive
    bool contains(int32_t x, int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The scene in scene coordinates: radiance (per mille of level 1 at gain 1)
// of 0.7 times the texture, darkened 8 times in the shadow rectangle and brightened 3
// times in the highlight rectangle; optionally a sharp vertical edge and a
// dark moving square.
struct Scene {
    Rect shadow{-1, -1, -1, -1};
    Rect highlight{-1, -1, -1, -1};
    int32_t edgeX = -100000;  // from here on the radiance doubles
    bool colour = true;       // chroma varies with the texture
    int32_t radiance(int32_t x, int32_t y) const {
        int32_t r = sceneTexture(x, y) * 700;
        if (x >= edgeX) r = r * 3 / 2;
        if (shadow.contains(x, y)) r /= 8;
        if (highlight.contains(x, y)) r *= 3;
        return r;
    }
};

// One frame of a burst: the exposure gain (per mille), the camera offset
// (frame pixel (x, y) sees scene point (x + dx, y + dy)) and the moving
// square of this frame (size 0 for none).
struct Shot {
    int32_t gain;
    int32_t dx = 0, dy = 0;
    Rect object{-1, -1, -1, -1};  // in frame pixels
    int32_t objectLevel = 20;
    bool neutral = false;  // chroma 128 everywhere
};

struct Logical {
    int32_t width = 0, height = 0, format = 0;
    int32_t chromaWidth = 0, chromaHeight = 0;
    std::vector<uint8_t> y, u, v;
};

inline bool isSubsampledRows(int32_t format) { return format == 25 || format == 26 || format == 28; }

inline Logical blankLogical(int32_t w, int32_t h, int32_t format) {
    Logical f;
    f.width = w;
    f.height = h;
    f.format = format;
    f.chromaWidth = (w + 1) / 2;
    f.chromaHeight = isSubsampledRows(format) ? (h + 1) / 2 : h;
    f.y.assign(static_cast<size_t>(w) * h, 0);
    f.u.assign(static_cast<size_t>(f.chromaWidth) * f.chromaHeight, 128);
    f.v = f.u;
    return f;
}

inline Logical render(const Scene& s, int32_t w, int32_t h, int32_t format, const Shot& shot) {
    Logical f = blankLogical(w, h, format);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int64_t v = (static_cast<int64_t>(s.radiance(x + shot.dx, y + shot.dy)) * shot.gain + 500000) / 1000000;
            if (shot.object.contains(x, y)) v = shot.objectLevel;
            f.y[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::min<int64_t>(v, 255));
        }
    const int32_t rowStep = isSubsampledRows(format) ? 2 : 1;
    for (int32_t cy = 0; cy < f.chromaHeight; ++cy)
        for (int32_t cx = 0; cx < f.chromaWidth; ++cx) {
            if (shot.neutral || !s.colour) continue;
            const int32_t t = sceneTexture(2 * cx + shot.dx + 40, cy * rowStep + shot.dy + 40) - 128;
            f.u[static_cast<size_t>(cy) * f.chromaWidth + cx] = static_cast<uint8_t>(128 + t / 4);
            f.v[static_cast<size_t>(cy) * f.chromaWidth + cx] = static_cast<uint8_t>(128 - t / 5);
        }
    return f;
}

// A frame packed into its layout, planes back to back, with the descriptor.
struct Packed {
    int32_t width = 0, height = 0, format = 0;
    std::vector<uint8_t> bytes;
    kivane_ImageData desc{};
    Packed() = default;
    Packed(const Packed& o) : width(o.width), height(o.height), format(o.format), bytes(o.bytes) { describe(); }
    Packed& operator=(const Packed& o) {
        width = o.width;
        height = o.height;
        format = o.format;
        bytes = o.bytes;
        describe();
        return *this;
    }
    int64_t lumaBytes() const { return isInterleaved() ? 0 : static_cast<int64_t>(width) * height; }
    bool isInterleaved() const { return format == 15 || format == 16 || format == 19 || format == 20; }
    void describe() {
        desc = kivane_ImageData{};
        desc.width = width;
        desc.height = height;
        uint8_t* base = bytes.data();
        desc.plane0 = base;
        if (isInterleaved()) return;
        desc.plane1 = base + lumaBytes();
        if (format == 25) {
            const int64_t cw = (width + 1) / 2, ch = (height + 1) / 2;
            desc.plane2 = base + lumaBytes() + cw * ch;
        }
    }
};

// Byte positions of Y0, U, Y1, V in the four-byte group of an interleaved layout.
inline void interleavedOrder(int32_t format, int32_t* y0, int32_t* u, int32_t* y1, int32_t* v) {
    switch (format) {
        case 15: *y0 = 0; *u = 1; *y1 = 2; *v = 3; break;  // YUYV
        case 16: *y0 = 0; *v = 1; *y1 = 2; *u = 3; break;  // YVYU
        case 19: *v = 0; *y0 = 1; *u = 2; *y1 = 3; break;  // VYUY
        default: *u = 0; *y0 = 1; *v = 2; *y1 = 3; break;  // UYVY
    }
}

// Walks every sample of a packed frame: fn(byte in the packed frame, byte in
// the logical planes).
template <class Fn>
void forEachSample(Packed& p, Logical& f, Fn fn) {
    const int32_t w = p.width, h = p.height, cw = f.chromaWidth;
    uint8_t* b = p.bytes.data();
    if (p.isInterleaved()) {
        int32_t y0, u, y1, v;
        interleavedOrder(p.format, &y0, &u, &y1, &v);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t c = 0; c < cw; ++c) {
                uint8_t* g = b + (static_cast<size_t>(y) * cw + c) * 4;
                fn(g[y0], f.y[static_cast<size_t>(y) * w + 2 * c]);
                if (2 * c + 1 < w) fn(g[y1], f.y[static_cast<size_t>(y) * w + 2 * c + 1]);
                fn(g[u], f.u[static_cast<size_t>(y) * cw + c]);
                fn(g[v], f.v[static_cast<size_t>(y) * cw + c]);
            }
        return;
    }
    for (size_t i = 0; i < f.y.size(); ++i) fn(b[i], f.y[i]);
    uint8_t* c = b + p.lumaBytes();
    const size_t chroma = f.u.size();
    if (p.format == 25) {
        for (size_t i = 0; i < chroma; ++i) fn(c[i], f.u[i]);
        for (size_t i = 0; i < chroma; ++i) fn(c[chroma + i], f.v[i]);
        return;
    }
    const bool vFirst = p.format == 27 || p.format == 28;
    for (size_t i = 0; i < chroma; ++i) {
        fn(c[2 * i + (vFirst ? 1 : 0)], f.u[i]);
        fn(c[2 * i + (vFirst ? 0 : 1)], f.v[i]);
    }
}

// The logical frame in a layout of the same chroma resolution.
inline Packed pack(Logical f, int32_t format) {
    Packed p;
    p.width = f.width;
    p.height = f.height;
    p.format = format;
    const int64_t chroma = static_cast<int64_t>(f.chromaWidth) * f.chromaHeight;
    p.bytes.assign(static_cast<size_t>(static_cast<int64_t>(f.width) * f.height + 2 * chroma +
                                       (p.isInterleaved() ? chroma * 2 - static_cast<int64_t>(f.width) * f.height
                                                          : 0)),
                   0);
    p.describe();
    forEachSample(p, f, [](uint8_t& packed, uint8_t& logical) { packed = logical; });
    if (p.isInterleaved() && (f.width & 1) != 0) {
        // The unused luma of each row's last pair repeats its neighbour.
        int32_t y0, u, y1, v;
        interleavedOrder(format, &y0, &u, &y1, &v);
        for (int32_t y = 0; y < f.height; ++y) {
            uint8_t* g = p.bytes.data() + (static_cast<size_t>(y) * f.chromaWidth + f.chromaWidth - 1) * 4;
            g[y1] = g[y0];
        }
    }
    return p;
}

inline Logical unpack(Packed p) {
    Logical f = blankLogical(p.width, p.height, p.format);
    forEachSample(p, f, [](uint8_t& packed, uint8_t& logical) { logical = packed; });
    return f;
}

inline const char* formatName(int32_t format) {
    switch (format) {
        case 15: return "YUV422_YUYV";
        case 16: return "YUV422_YVYU";
        case 19: return "YUV422_VYUY";
        case 20: return "YUV422_UYVY";
        case 24: return "YUV422_SEMIPLANAR";
        case 25: return "YUV420_PLANAR";
        case 26: return "YUV420_SEMIPLANAR";
        case 27: return "YVU422_SEMIPLANAR";
        default: return "YVU420_SEMIPLANAR";
    }
}

}  // namespace quendra_test

#endif
