// Pieces shared by the scaler and its kernels: wrapping 64-bit arithmetic,
// bounded plane access, the phase walk, the start positions of the bilinear
// kernels and the argument checks every kernel makes before it writes.
#ifndef ZUL_PLIX_IMAGE_SCALER_KERNELS_H
#define ZUL_PLIX_IMAGE_SCALER_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "core/prefix.h"
#include "core/result.h"
#include "image/image.h"

namespace ZUL_PLIX_NS {
namespace scaler_detail {

// Arithmetic on Q15 positions wraps like the 64-bit machine words it models;
// done in unsigned types so that no signed overflow can happen.
inline int64_t wrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t wrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
inline int64_t q15(int64_t v) { return wrapMul(v, 32768); }

// Frame position of column or row v: (v << 15) - offset.
inline int64_t framePosition(int32_t v, int64_t offset) { return wrapSub(q15(v), offset); }

// Top-left aligned source position of a frame position: position x 32768 /
// scale, truncated toward zero (scale >= 1).
inline int64_t topLeftPosition(int64_t position, int32_t scale) { return q15(position) / scale; }

// Centre-aligned source position along one axis, from the ratio of the source
// extent to the destination extent: (2 x extent x position + (extent - D) x
// 32768) / (2 x D), truncated toward zero (D >= 1).
inline int64_t centredPosition(int64_t position, int32_t extent, int32_t d) {
    int64_t num = wrapAdd(wrapMul(wrapMul(2, extent), position), q15(static_cast<int64_t>(extent) - d));
    return num / (2 * static_cast<int64_t>(d));
}

// The start-position functions without their argument checks: the column
// start (never negative) and the row position (plus 1.0, the bilinear
// kernels blend the rows floor(t) - 1 and floor(t)).
inline int32_t srcXBegin(int64_t position, int32_t w2, int32_t h2, int32_t dstWidth, int32_t dstHeight,
                         uint32_t rotation) {
    (void)h2;
    int32_t d = (rotation & 1u) != 0 ? dstHeight : dstWidth;
    int32_t q = low32(centredPosition(position, w2, d));
    return q < 0 ? 0 : q;
}
inline int32_t srcYBegin(int64_t position, int32_t w2, int32_t h2, int32_t dstWidth, int32_t dstHeight,
                         uint32_t rotation) {
    (void)w2;
    int32_t d = (rotation & 1u) != 0 ? dstWidth : dstHeight;
    int32_t q = static_cast<int32_t>(static_cast<uint32_t>(low32(centredPosition(position, h2, d))) + 32768u);
    return q < 0 ? 0 : q;
}

// Whether an axis's extent ratio agrees with its scale: the source extent,
// scaled, lies within one destination pixel of the destination's extent d.
// Where it does not (a source cut to fill the destination, as a thumbnail of
// another aspect ratio does, or one that fills only part of it), samples are
// placed by the scale and the offset instead.
inline bool extentMatchesScale(int32_t extent, int32_t d, int32_t scale) {
    const int64_t over = static_cast<int64_t>(scale) * extent - static_cast<int64_t>(d) * 32768;
    return over > -32768 && over < 32768;
}

// Centre-aligned source position by the scale: ((position / 32768 + 0.5) x
// 32768 / scale - 0.5) in Q15, the extent ratio's rule with 32768 / scale as
// the ratio; the column start held at 0, the row plus 1.0 and held at 0.
inline int32_t scaledColumnStart(int64_t position, int32_t scale) {
    int32_t q = low32(centredPosition(position, 32768, scale));
    return q < 0 ? 0 : q;
}
inline int32_t scaledRowPosition(int64_t position, int32_t scale) {
    int32_t q = static_cast<int32_t>(static_cast<uint32_t>(low32(centredPosition(position, 32768, scale))) + 32768u);
    return q < 0 ? 0 : q;
}

// Column start and row positions of the bilinear kernels (the row position
// is one row ahead: the kernels blend rows floor(t) - 1 and floor(t)). The
// merger centres them by the source extents, or places them by the scales on
// an axis whose extent ratio disagrees with its scale; the checker's
// instance, which has no source extents, aligns them top-left like the
// nearest kernels, with the horizontal scale for columns and the vertical one
// for rows, and so blends the rows floor(p) and floor(p) + 1 of its position p.
struct BilinearGrid {
    int32_t w2;
    int32_t h2;
    int32_t dstWidth;
    int32_t dstHeight;
    uint32_t rotation;
    int64_t offsetX;
    int64_t offsetY;
    int32_t scaleX;  // scales of the source's x and y axes
    int32_t scaleY;
    // The destination extents along the source's x and y axes.
    int32_t columnExtent() const { return (rotation & 1u) != 0 ? dstHeight : dstWidth; }
    int32_t rowExtent() const { return (rotation & 1u) != 0 ? dstWidth : dstHeight; }
    bool columnsByScale() const { return !extentMatchesScale(w2, columnExtent(), scaleX); }
    bool rowsByScale() const { return !extentMatchesScale(h2, rowExtent(), scaleY); }
    int64_t columnStart(int32_t x0) const {
        if constexpr (kCheckerInstance) {
            return topLeftPosition(framePosition(x0, offsetX), scaleX);
        } else {
            if (columnsByScale()) return scaledColumnStart(framePosition(x0, offsetX), scaleX);
            return srcXBegin(framePosition(x0, offsetX), w2, h2, dstWidth, dstHeight, rotation);
        }
    }
    int64_t rowPosition(int32_t y) const {
        if constexpr (kCheckerInstance) {
            return wrapAdd(topLeftPosition(framePosition(y, offsetY), scaleY), 32768);
        } else {
            if (rowsByScale()) return scaledRowPosition(framePosition(y, offsetY), scaleY);
            return srcYBegin(framePosition(y, offsetY), w2, h2, dstWidth, dstHeight, rotation);
        }
    }
};

// Phase walk along a row: the phase (1 to 32768) is the Q15 distance from the
// sample position to the next source column. Returns how many source units
// the taps advance after this sample (0 when they stay).
struct PhaseWalk {
    int32_t phase;
    int32_t step;
    int64_t next() {
        phase -= step;
        if (phase > 0) return 0;
        int32_t n = (-phase) >> 15;
        phase += 32768 * (n + 1);
        return static_cast<int64_t>(n) + 1;
    }
};

inline int32_t startPhase(int64_t s) { return 32768 - static_cast<int32_t>(s & 32767); }

// Source step between two destination samples: 2^30 / scale (scale >= 1).
inline int32_t sourceStep(int32_t scale) { return static_cast<int32_t>((int64_t{1} << 30) / scale); }

inline int64_t clampIndex(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Read access to one plane. A read at or past `end` (bytes from the plane's
// start) takes the plane's last byte instead: the last four-byte group of an
// interleaved 4:2:2 row of odd width reaches one byte past the row, which on
// the last row lies outside the plane.
struct PlaneIn {
    const uint8_t* base;
    int64_t pitch;
    int64_t end = INT64_MAX;
    uint32_t at(int64_t row, int64_t byte) const {
        const int64_t off = row * pitch + byte;
        return base[static_cast<ptrdiff_t>(off < end ? off : end - 1)];
    }
};

// Write access to one plane that drops every byte outside the plane as the
// image model sizes it (the larger of its plane-byte count and rows x pitch).
// Inside the plane the layouts' byte patterns stand, including the byte by
// which rows of odd width overlap their neighbour.
struct PlaneOut {
    uint8_t* base;
    int64_t pitch;
    int64_t lo;
    int64_t hi;
    void put(int64_t row, int64_t byte, uint32_t v) const {
        int64_t off = row * pitch + byte;
        if (off >= lo && off < hi) base[static_cast<ptrdiff_t>(off)] = static_cast<uint8_t>(v);
    }
};

inline PlaneOut planeOut(void* base, int32_t pitch, int64_t rows, int64_t rowBytes, int64_t modelBytes) {
    PlaneOut p{static_cast<uint8_t*>(base), pitch, 0, 0};
    if (base == nullptr || rows < 1) return p;
    if (pitch >= 0) {
        int64_t span = rows * pitch;
        p.hi = span > modelBytes ? span : modelBytes;
    } else {
        p.lo = (rows - 1) * pitch;
        p.hi = rowBytes;
    }
    return p;
}

// Destination column and row of frame point (x, y).
struct FramePoint {
    int64_t col;
    int64_t row;
};
inline FramePoint placeInDestination(int64_t x, int64_t y, uint32_t rotation, int64_t dstWidth,
                                     int64_t dstHeight) {
    switch (rotation) {
        case 1:
            return {y, dstHeight - 1 - x};
        case 2:
            return {dstWidth - 1 - x, dstHeight - 1 - y};
        case 3:
            return {dstWidth - 1 - y, x};
        default:
            return {x, y};
    }
}

// Checks every kernel makes before it writes: images present and not empty,
// a rectangle, positive scales. A failure is an invalid argument.
inline int32_t checkKernelArguments(const Image* dst, const Image* src, const int32_t* rect, int32_t scaleX,
                                    int32_t scaleY) {
    if (dst == nullptr || src == nullptr || rect == nullptr) return zul_plix_result::kInvalidArgument;
    if (scaleX < 1 || scaleY < 1) return zul_plix_result::kInvalidArgument;
    if (dst->width < 1 || dst->height < 1 || src->width < 1 || src->height < 1) {
        return zul_plix_result::kInvalidArgument;
    }
    return zul_plix_result::kOk;
}

// Weights of the YUV kernels: the fourth is derived so that the four always
// sum to 2^22, and the sample rounds half up.
struct Weights {
    int32_t tl;
    int32_t tr;
    int32_t bl;
    int32_t br;
};
inline Weights yuvWeights(int32_t p, int32_t f) {
    Weights w;
    w.tl = (p * (32768 - f)) >> 8;
    w.tr = ((32768 - p) * (32768 - f)) >> 8;
    w.bl = (f * p) >> 8;
    w.br = 4194304 - w.tl - w.tr - w.bl;
    return w;
}
inline uint32_t yuvBlend(const Weights& w, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    int32_t sum = w.tl * static_cast<int32_t>(a) + w.tr * static_cast<int32_t>(b) + w.bl * static_cast<int32_t>(c) +
                  w.br * static_cast<int32_t>(d) + 2097152;
    return static_cast<uint32_t>(sum) >> 22;
}

}  // namespace scaler_detail
}  // namespace ZUL_PLIX_NS

#endif
