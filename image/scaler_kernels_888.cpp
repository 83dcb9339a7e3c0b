// Scaler kernels for one-plane images of three bytes per pixel: nearest and
// bilinear bodies that write the three bytes, and (merger only) the same two
// writing 16-bit 5-6-5 pixels with a random-noise dither.
#include <cstdint>

#include "core/result.h"
#include "image/image.h"
#include "image/scaler.h"
#include "image/scaler_kernels.h"

namespace {

using ZUL_PLIX_NS::Image;
using namespace ZUL_PLIX_NS::scaler_detail;
namespace res = zul_plix_result;

// Dither generator: each produced pixel draws d = A x (state >> 24), A being
// the amplitude read as a signed 15-bit number times 512, then advances the
// linear congruential state.
struct Dither {
    // Held unsigned so that the product in draw() wraps modulo 2^32 instead of overflowing a
    // signed type.
    uint32_t amplitude;  // A, as the bits of a signed value
    uint32_t state;
    // The noise comes from the state before it advances, so a state of 0 yields d = 0 for the
    // first pixel and leaves 1 behind. The top byte is used because the low bits of a generator
    // modulo 2^32 repeat after short periods.
    uint32_t draw() {
        uint32_t d = amplitude * (state >> 24);
        state = state * 69069u + 1u;
        return d;
    }
};

// Called by the dithering entries only, which the checker's instance does not compile, hence
// maybe_unused.
[[maybe_unused]] uint32_t ditherScale(int32_t ditherAmplitude) {
    // The left shift brings bit 14 to the sign bit and drops everything above it; the arithmetic
    // right shift leaves the value times 2^9. An amplitude of 1 becomes 512, one of 256 becomes
    // 131072, and 32768 becomes 0 because its only set bit falls out.
    int32_t a = static_cast<int32_t>(static_cast<uint32_t>(ditherAmplitude) << 17) >> 8;
    return static_cast<uint32_t>(a);
}

// Has to run before pack565: noise can lift 255 to 262, whose top five bits under the mask 248 are
// 0, so a full channel would turn dark. In the third channel 262 >> 3 is 32, which would spill
// into the bits of the second.
inline uint32_t limit255(uint32_t v) { return v > 255u ? 255u : v; }

// 5-6-5 pixel of three channel values in source byte order.
inline uint32_t pack565(uint32_t b0, uint32_t b1, uint32_t b2) {
    // The first channel fills bits 15 to 11, the second bits 10 to 5, the third bits 4 to 0: (255,
    // 0, 0) packs to 0xF800.
    return ((b0 & 248u) << 8) | ((b1 & 252u) << 3) | (b2 >> 3);
}

// What one body writes: three bytes, or a dithered 5-6-5 pixel low byte first.
enum class Output { k888, k565Dither };

// Destination placement with pixel steps and the mode word's offsets.
struct Placement {
    // Steps and shifts belong to the destination's axes, not the frame's, so under rotation 1 and
    // 3 stepX multiplies the frame's y.
    int64_t stepX;
    int64_t stepY;
    int64_t offX;
    int64_t offY;
    int64_t width;
    int64_t height;
    uint32_t rotation;
    // With steps of 1 and no shift this equals placeInDestination. The mirrored axes subtract step
    // x (x + 1) so that a shift of 1 still lands in the same group of pixels: for width 8, stepX 2
    // and rotation 2, x = 0 gives column 6, or 7 with offX 1.
    FramePoint at(int64_t x, int64_t y) const {
        switch (rotation) {
            case 1:
                return {offX + stepX * y, height - stepY * (x + 1) + offY};
            case 2:
                return {width - stepX * (x + 1) + offX, height - stepY * (y + 1) + offY};
            case 3:
                return {width - stepX * (y + 1) + offX, offY + stepY * x};
            default:
                return {offX + stepX * x, offY + stepY * y};
        }
    }
};

Placement placement(int32_t dstWidth, int32_t dstHeight, uint32_t mode, int32_t stepX, int32_t stepY,
                    uint32_t rotation) {
    // Mode 0 draws densely whatever steps the caller passed. Other modes keep the steps.
    if (mode == 0) {
        stepX = 1;
        stepY = 1;
    }
    Placement p{stepX, stepY, 0, 0, dstWidth, dstHeight, rotation};
    // Mode 2 moves the picture to the second pixel of each step, along one axis only; when both
    // steps are 2 or more, the x axis wins. With steps of 1 it changes nothing.
    if (mode == 2) {
        if (stepX >= 2) {
            p.offX = 1;
        } else if (stepY >= 2) {
            p.offY = 1;
        }
    }
    return p;
}

template <Output O>
struct Writer {
    PlaneOut plane;
    // A copy of the caller's generator: each body must store it back after its last row, or the
    // advanced state is lost.
    Dither dither;
    // For three-byte output the sums must already be reduced to bytes, since put() keeps only the
    // low eight bits. For 5-6-5 output, weighted tells whether they still carry their 22 fraction
    // bits.
    void pixel(const FramePoint& p, const uint32_t* sums, bool weighted) {
        if constexpr (O == Output::k888) {
            (void)weighted;
            int64_t byte = p.col * 3;
            plane.put(p.row, byte, sums[0]);
            plane.put(p.row, byte + 1, sums[1]);
            plane.put(p.row, byte + 2, sums[2]);
        } else {
            // Drawn before the plane bounds are tested, so the generator advances once per pixel
            // of the rectangle even when the write is dropped.
            uint32_t d = dither.draw();
            uint32_t b0;
            uint32_t b1;
            uint32_t b2;
            if (weighted) {  // sums of weighted taps, 22 fraction bits
                // The noise is added ahead of the shift so that it acts on the fraction too. With
                // amplitude 256, d is at most 131072 x 255, just under 8 levels, which is one step
                // of a five-bit channel.
                b0 = limit255((sums[0] + d) >> 22);
                // The middle channel keeps six bits, so its step is 4 levels instead of 8 and it
                // takes half the noise.
                b1 = limit255((sums[1] + (d >> 1)) >> 22);
                b2 = limit255((sums[2] + d) >> 22);
            } else {  // plain bytes
                // Bytes have no fraction, so only the whole levels of the noise count: at most 7
                // here and 3 for the middle channel with amplitude 256.
                b0 = limit255(sums[0] + (d >> 22));
                b1 = limit255(sums[1] + (d >> 23));
                b2 = limit255(sums[2] + (d >> 22));
            }
            uint32_t v = pack565(b0, b1, b2);
            int64_t byte = p.col * 2;
            plane.put(p.row, byte, v & 0xFFu);
            plane.put(p.row, byte + 1, v >> 8);
        }
    }
};

template <Output O>
PlaneOut destinationPlane(Image* dst) {
    int64_t bytesPerPixel = O == Output::k888 ? 3 : 2;
    // The bounds come from the image record itself, not from the dstWidth and dstHeight a caller
    // hands to a body. A null plane gives an empty range, and every write is then dropped.
    return planeOut(dst->plane0, dst->pitch0, dst->height, bytesPerPixel * dst->width,
                    ZUL_PLIX_NS::imageSize64(dst->width, dst->height, dst->format, ZUL_PLIX_NS::ImageQuantity::kTotalBytes));
}

// Source rows are width x 3 bytes of the source record (its pitch is not
// read); columns and rows are limited to srcWidth and srcHeight.
struct Source888 {
    const uint8_t* base;
    int64_t stride;
    // Does no bounds test of its own: callers clamp row and col first, and srcWidth and srcHeight
    // must lie within the source's real size for that to hold.
    uint32_t at(int64_t row, int64_t col, int ch) const { return base[row * stride + col * 3 + ch]; }
};

template <Output O>
int32_t nearestBody(Image* dst, const Image* src, const int32_t* rect, int32_t scaleX, int32_t scaleY,
                    int32_t srcWidth, int32_t srcHeight, uint32_t rotation, Dither* dither, int64_t offsetX,
                    int64_t offsetY, int32_t dstWidth, int32_t dstHeight, uint32_t mode, int32_t stepX,
                    int32_t stepY) {
    Writer<O> out{destinationPlane<O>(dst), *dither};
    const Placement place = placement(dstWidth, dstHeight, mode, stepX, stepY, rotation);
    const Source888 in{static_cast<const uint8_t*>(src->plane0), static_cast<int64_t>(src->width) * 3};
    const int64_t x0 = rect[0];
    const int64_t w = static_cast<int64_t>(rect[2]) - x0;
    // The step is truncated, so columns can fall slightly behind over a long row: scale 98304
    // (3.0) gives 10922 instead of 10922.67. Rows do not drift, because each one's position is
    // computed afresh from y.
    const int32_t step = sourceStep(scaleX);
    // Shared by all rows. With scaleX 65536 (2.0), offsetX 327680 (10.0) and rect[0] = 13, the
    // frame position is 3.0 and s is 49152, source column 1.5.
    const int64_t s = topLeftPosition(framePosition(rect[0], offsetX), scaleX);
    // An extent of zero or less falls back to index 0, which keeps the clamp range from turning
    // inside out.
    const int64_t lastCol = srcWidth > 0 ? static_cast<int64_t>(srcWidth) - 1 : 0;
    const int64_t lastRow = srcHeight > 0 ? static_cast<int64_t>(srcHeight) - 1 : 0;
    // Without a valid rotation there is no placement: every row is skipped.
    const int64_t yEnd = rotation > 3 ? rect[1] : rect[3];
    for (int64_t y = rect[1]; y < yEnd; ++y) {
        int64_t pos = topLeftPosition(framePosition(static_cast<int32_t>(y), offsetY), scaleY);
        const int64_t row = clampIndex(pos >> 15, 0, lastRow);
        // The walk restarts in every row. At scale 2.0 from a whole column, the phase goes 32768,
        // 16384, 32768 and the columns read are 0, 0, 1, 1.
        PhaseWalk walk{startPhase(s), step};
        int64_t col = s >> 15;  // the true position; reads are held inside the source
        for (int64_t k = 0; k < w; ++k) {
            // Only the read index is clamped while col runs on freely, so pixels left of the
            // placed source repeat column 0 until the walk really enters it.
            const int64_t c = clampIndex(col, 0, lastCol);
            uint32_t px[3] = {in.at(row, c, 0), in.at(row, c, 1), in.at(row, c, 2)};
            out.pixel(place.at(x0 + k, y), px, false);
            col += walk.next();
        }
    }
    *dither = out.dither;
    return res::kOk;
}

template <Output O>
int32_t bilinearBody(Image* dst, const Image* src, const int32_t* rect, int32_t scaleX, int32_t scaleY, int32_t srcWidth,
                     int32_t srcHeight, int32_t w2, int32_t h2, uint32_t rotation, Dither* dither, int64_t offsetX,
                     int64_t offsetY, int32_t dstWidth, int32_t dstHeight, uint32_t mode, int32_t stepX,
                     int32_t stepY) {
    // Unlike the nearest body, which draws nothing and reports success, this one refuses an
    // unknown rotation.
    if (rotation > 3) return res::kInvalidArgument;
    if (dstWidth < 1 || dstHeight < 1) return res::kInvalidArgument;  // the start positions divide by them
    Writer<O> out{destinationPlane<O>(dst), *dither};
    const Placement place = placement(dstWidth, dstHeight, mode, stepX, stepY, rotation);
    const Source888 in{static_cast<const uint8_t*>(src->plane0), static_cast<int64_t>(src->width) * 3};
    const BilinearGrid grid{w2, h2, dstWidth, dstHeight, rotation, offsetX, offsetY, scaleX, scaleY};
    const int64_t x0 = rect[0];
    const int64_t w = static_cast<int64_t>(rect[2]) - x0;
    const int32_t step = sourceStep(scaleX);
    const int64_t s = grid.columnStart(rect[0]);
    const int64_t lastCol = srcWidth > 0 ? static_cast<int64_t>(srcWidth) - 1 : 0;
    const int64_t lastRow = srcHeight > 0 ? static_cast<int64_t>(srcHeight) - 1 : 0;
    for (int64_t y = rect[1]; y < rect[3]; ++y) {
        // For a source height of 100 drawn to 200, y = 1 lies at source row 0.25, so t is 40960: r
        // = 1 and f = 8192, which blends rows 0 and 1 with a quarter of the lower one.
        const int32_t t = grid.rowPosition(static_cast<int32_t>(y));
        const int64_t r = t >> 15;
        int64_t upper = 0;
        int64_t lower = 0;
        // Below 1 the sample lies above the centre of the first row, so both taps stay on row 0
        // and f has no visible effect. Past the end both taps meet on lastRow in the same way.
        if (r >= 1) {
            upper = r - 1 > lastRow ? lastRow : r - 1;
            lower = r > lastRow ? lastRow : r;
        }
        const int32_t f = t & 32767;
        PhaseWalk walk{startPhase(s), step};
        int64_t left = clampIndex(s >> 15, 0, lastCol);
        int64_t right = clampIndex((s >> 15) + 1, 0, lastCol);
        for (int64_t k = 0; k < w; ++k) {
            // The phase is the distance to the next column and thus the weight of the left tap:
            // 32768 puts all the weight on the left. Products reach 2^30 at most, which fits 32
            // bits, and the shift by 8 leaves 22 fraction bits.
            const int32_t p = walk.phase;
            // Each weight computed directly: their sum can fall short of 2^22.
            const uint32_t tl = static_cast<uint32_t>(p * (32768 - f)) >> 8;
            const uint32_t tr = static_cast<uint32_t>((32768 - p) * (32768 - f)) >> 8;
            const uint32_t bl = static_cast<uint32_t>(f * p) >> 8;
            const uint32_t br = static_cast<uint32_t>((32768 - p) * f) >> 8;
            uint32_t sums[3];
            for (int ch = 0; ch < 3; ++ch) {
                sums[ch] = tl * in.at(upper, left, ch) + tr * in.at(upper, right, ch) + bl * in.at(lower, left, ch) +
                           br * in.at(lower, right, ch);
            }
            if constexpr (O == Output::k888) {
                // With p = 32767 and f = 1 the weights add up to 4194302, two short of 2^22, so a
                // flat area of 200 comes out as 199 there.
                for (uint32_t& v : sums) v >>= 22;  // truncated, no rounding term
            }
            out.pixel(place.at(x0 + k, y), sums, true);
            int64_t n = walk.next();
            // Both taps advance by the same count and are held separately, so at the right edge
            // they meet on lastCol and the last column is repeated.
            if (n != 0) {
                left = clampIndex(left + n, 0, lastCol);
                right = clampIndex(right + n, 0, lastCol);
            }
        }
    }
    *dither = out.dither;
    return res::kOk;
}

// Covers pointers, scales and image sizes; the rotation is left to the bodies, which differ in how
// they treat a bad one.
int32_t checkBody(const Image* dst, const Image* src, const int32_t* rect, int32_t scaleX, int32_t scaleY) {
    return checkKernelArguments(dst, src, rect, scaleX, scaleY);
}

}  // namespace

extern "C" {

int32_t ZUL_PLIX_FN(ImageSizeExpander_expandUint888_sub)(Image* dst, const Image* src, const int32_t* rect,
                                                         int32_t scaleX, int32_t scaleY, int32_t srcWidth,
                                                         int32_t srcHeight, int32_t srcWidth2, int32_t srcHeight2,
                                                         uint32_t rotation, int64_t offsetX, int64_t offsetY,
                                                         int32_t dstWidth, int32_t dstHeight, uint32_t mode,
                                                         int32_t stepX, int32_t stepY) {
    (void)srcWidth2;
    (void)srcHeight2;
    int32_t rc = checkBody(dst, src, rect, scaleX, scaleY);
    if (rc != res::kOk) return rc;
    // A placeholder the shared body requires; three-byte output never draws from it.
    Dither none{0, 0};
    return nearestBody<Output::k888>(dst, src, rect, scaleX, scaleY, srcWidth, srcHeight, rotation, &none, offsetX,
                                     offsetY, dstWidth, dstHeight, mode, stepX, stepY);
}

int32_t ZUL_PLIX_FN(ImageSizeExpander_expandUint888_Bilinear_sub)(
    Image* dst, const Image* src, const int32_t* rect, int32_t scaleX, int32_t scaleY, int32_t srcWidth,
    int32_t srcHeight, int32_t srcWidth2, int32_t srcHeight2, uint32_t rotation, int64_t offsetX, int64_t offsetY,
    int32_t dstWidth, int32_t dstHeight, uint32_t mode, int32_t stepX, int32_t stepY) {
    int32_t rc = checkBody(dst, src, rect, scaleX, scaleY);
    if (rc != res::kOk) return rc;
    Dither none{0, 0};
    return bilinearBody<Output::k888>(dst, src, rect, scaleX, scaleY, srcWidth, srcHeight, srcWidth2, srcHeight2, rotation,
                                      &none, offsetX, offsetY, dstWidth, dstHeight, mode, stepX, stepY);
}

ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandUint888) {
    (void)ditherAmplitude;
    (void)ditherState;
    // Tested here because dst->width is read for the call below, before the body's own checks run.
    if (dst == nullptr) return res::kInvalidArgument;
    // Steps of 1 make every mode draw alike through this entry; only direct callers of the _sub
    // function can space the pixels out.
    return ZUL_PLIX_FN(ImageSizeExpander_expandUint888_sub)(dst, src, rect, scaleX, scaleY, srcWidth, srcHeight,
                                                            srcWidth2, srcHeight2, rotation, offsetX, offsetY,
                                                            dst->width, dst->height, mode, 1, 1);
}

ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandUint888_Bilinear) {
    (void)ditherAmplitude;
    (void)ditherState;
    if (dst == nullptr) return res::kInvalidArgument;
    return ZUL_PLIX_FN(ImageSizeExpander_expandUint888_Bilinear_sub)(dst, src, rect, scaleX, scaleY, srcWidth,
                                                                     srcHeight, srcWidth2, srcHeight2, rotation,
                                                                     offsetX, offsetY, dst->width, dst->height, mode,
                                                                     1, 1);
}

#if !ZUL_PLIX_IS_CHECKER
// The dithering bodies read the generator state once and write the advanced
// state back when they finish, also for an empty rectangle.
int32_t zul_plix_ImageSizeExpander_expandUint888WithDither_sub(
    Image* dst, const Image* src, const int32_t* rect, int32_t scaleX, int32_t scaleY, int32_t srcWidth,
    int32_t srcHeight, int32_t srcWidth2, int32_t srcHeight2, uint32_t rotation, int32_t ditherAmplitude,
    uint32_t* ditherState, int64_t offsetX, int64_t offsetY, int32_t dstWidth, int32_t dstHeight, uint32_t mode,
    int32_t stepX, int32_t stepY) {
    (void)srcWidth2;
    (void)srcHeight2;
    int32_t rc = checkBody(dst, src, rect, scaleX, scaleY);
    if (rc != res::kOk) return rc;
    // Must precede the line below, which reads the state.
    if (ditherState == nullptr) return res::kInvalidArgument;
    Dither dither{ditherScale(ditherAmplitude), *ditherState};
    rc = nearestBody<Output::k565Dither>(dst, src, rect, scaleX, scaleY, srcWidth, srcHeight, rotation, &dither,
                                         offsetX, offsetY, dstWidth, dstHeight, mode, stepX, stepY);
    *ditherState = dither.state;
    return rc;
}

int32_t zul_plix_ImageSizeExpander_expandUint888_BilinearWithDither_sub(
    Image* dst, const Image* src, const int32_t* rect, int32_t scaleX, int32_t scaleY, int32_t srcWidth,
    int32_t srcHeight, int32_t srcWidth2, int32_t srcHeight2, uint32_t rotation, int32_t ditherAmplitude,
    uint32_t* ditherState, int64_t offsetX, int64_t offsetY, int32_t dstWidth, int32_t dstHeight, uint32_t mode,
    int32_t stepX, int32_t stepY) {
    int32_t rc = checkBody(dst, src, rect, scaleX, scaleY);
    if (rc != res::kOk) return rc;
    if (ditherState == nullptr) return res::kInvalidArgument;
    Dither dither{ditherScale(ditherAmplitude), *ditherState};
    rc = bilinearBody<Output::k565Dither>(dst, src, rect, scaleX, scaleY, srcWidth, srcHeight, srcWidth2, srcHeight2,
                                          rotation, &dither, offsetX, offsetY, dstWidth, dstHeight, mode, stepX,
                                          stepY);
    // The bilinear body can still refuse the rotation or the destination size; the owner's state
    // then stays as it was.
    if (rc == res::kOk) *ditherState = dither.state;
    return rc;
}

ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandUint888WithDither) {
    if (dst == nullptr) return res::kInvalidArgument;
    return zul_plix_ImageSizeExpander_expandUint888WithDither_sub(
        dst, src, rect, scaleX, scaleY, srcWidth, srcHeight, srcWidth2, srcHeight2, rotation, ditherAmplitude,
        ditherState, offsetX, offsetY, dst->width, dst->height, mode, 1, 1);
}

ZUL_PLIX_DECLARE_EXPAND_KERNEL(ImageSizeExpander_expandUint888_BilinearWithDither) {
    if (dst == nullptr) return res::kInvalidArgument;
    return zul_plix_ImageSizeExpander_expandUint888_BilinearWithDither_sub(
        dst, src, rect, scaleX, scaleY, srcWidth, srcHeight, srcWidth2, srcHeight2, rotation, ditherAmplitude,
        ditherState, offsetX, offsetY, dst->width, dst->height, mode, 1, 1);
}
#endif

}  // extern "C"
