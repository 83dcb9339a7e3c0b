#include "image/shrink.h"

#include <cstddef>

#include "core/result.h"
#include "image/fill_copy.h"
#include "image/image.h"

namespace {

using ZUL_PLIX_NS::Image;
namespace res = zul_plix_result;

constexpr int32_t kFormatUint8 = 56;

inline const uint8_t* bytesOf(const void* p) { return static_cast<const uint8_t*>(p); }
inline uint8_t* bytesOf(void* p) { return static_cast<uint8_t*>(p); }

// Luma of the planar and semi-planar layouts, of 8-bit images and of Bayer
// mosaics: one byte per pixel in plane 0.
struct PlaneSamples {
    const uint8_t* base;
    int32_t pitch;
    uint32_t at(int32_t x, int32_t y) const {
        return base[static_cast<ptrdiff_t>(static_cast<int64_t>(y) * pitch + x)];
    }
};

// Luma of the interleaved 4:2:2 layouts: pixel x sits in group x >> 1 at the
// first or second luma byte of the group.
struct InterleavedSamples {
    const uint8_t* base;
    int32_t pitch;
    int32_t y0Index;
    int32_t y1Index;
    uint32_t at(int32_t x, int32_t y) const {
        int64_t off = static_cast<int64_t>(y) * pitch + static_cast<int64_t>(x >> 1) * 4 +
                      ((x & 1) != 0 ? y1Index : y0Index);
        return base[static_cast<ptrdiff_t>(off)];
    }
};

// Output size of a shrink, or an error for a factor or rectangle that would
// sample outside the rectangle (inverted rectangles, non-positive factors).
int32_t outputSize(const Image* dst, const Image* src, const int32_t* rect, int32_t factor, int32_t* w,
                   int32_t* h) {
    if (dst == nullptr || src == nullptr || rect == nullptr || factor < 1) return res::kInvalidArgument;
    int64_t ww = (static_cast<int64_t>(rect[2]) - rect[0]) / factor;
    int64_t hh = (static_cast<int64_t>(rect[3]) - rect[1]) / factor;
    if (ww < 0 || hh < 0 || ww > INT32_MAX || hh > INT32_MAX) return res::kInvalidArgument;
    *w = static_cast<int32_t>(ww);
    *h = static_cast<int32_t>(hh);
    return res::kOk;
}

// Re-initialises dst as an owned 8-bit image of the output size. Its own
// result does not matter: a destination without a plane afterwards is an
// arena failure or an empty output.
int32_t prepareDestination(Image* dst, int32_t w, int32_t h) {
    ZUL_PLIX_FN(Image_init)(dst, w, h, nullptr, kFormatUint8);
    return dst->plane0 == nullptr ? res::kOutOfMemory : res::kOk;
}

// The start every shrink shares: the output size, then the destination
// re-initialised to it.
int32_t startShrink(Image* dst, const Image* src, const int32_t* rect, int32_t factor, int32_t* w, int32_t* h) {
    int32_t rc = outputSize(dst, src, rect, factor, w, h);
    if (rc != res::kOk) return rc;
    return prepareDestination(dst, *w, *h);
}

// The luma patterns, shared by every layout with one luma sample per pixel.
template <typename Samples>
void shrinkLuma(Image* dst, const Samples& s, int32_t l, int32_t t, int32_t w, int32_t h, int32_t f) {
    uint8_t* out = bytesOf(dst->plane0);
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* row = out + static_cast<ptrdiff_t>(static_cast<int64_t>(r) * dst->pitch0);
        int32_t y = t + f * r;
        for (int32_t i = 0; i < w; ++i) {
            int32_t x = l + f * i;
            uint32_t v;
            switch (f) {
                case 1:
                    v = s.at(x, y);
                    break;
                case 2:  // the two diagonal samples of the 2 x 2 block
                    v = (s.at(x, y) + s.at(x + 1, y + 1)) >> 1;
                    break;
                case 3:  // the four corners of the 3 x 3 block
                case 4:  // four samples two apart from the block's corner
                    v = (s.at(x, y) + s.at(x + 2, y) + s.at(x, y + 2) + s.at(x + 2, y + 2)) >> 2;
                    break;
                default:
                    v = s.at(x, y);
                    break;
            }
            row[i] = static_cast<uint8_t>(v);
        }
    }
}

// Green of a Bayer mosaic: pixel (x, y) is green when bit 0 of x XOR y is v.
void shrinkBayer(Image* dst, const PlaneSamples& s, int32_t srcWidth, int32_t l, int32_t t, int32_t w,
                 int32_t h, int32_t f, uint32_t v) {
    uint8_t* out = bytesOf(dst->plane0);
    auto green = [v](int32_t x, int32_t y) {
        return ((static_cast<uint32_t>(x) ^ static_cast<uint32_t>(y)) & 1u) == v;
    };
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* row = out + static_cast<ptrdiff_t>(static_cast<int64_t>(r) * dst->pitch0);
        switch (f) {
            case 1: {
                int32_t y = t + r;
                int32_t g = l + static_cast<int32_t>((static_cast<uint32_t>(y) ^ static_cast<uint32_t>(l) ^ v) & 1u);
                for (int32_t i = 0; i < w; ++i) {
                    // Outputs 2k and 2k + 1 share the green at g + 2k. At an odd
                    // width that green can lie right of the source's last
                    // column: the column is then held at the last one.
                    int32_t x = g + (i & ~1);
                    if (x > srcWidth - 1) x = srcWidth - 1;
                    row[i] = static_cast<uint8_t>(s.at(x, y));
                }
                break;
            }
            case 2: {
                int32_t y = t + 2 * r;
                int32_t b = static_cast<int32_t>((static_cast<uint32_t>(y) ^ static_cast<uint32_t>(l) ^ v) & 1u);
                for (int32_t i = 0; i < w; ++i) {
                    int32_t x = l + 2 * i;
                    row[i] = static_cast<uint8_t>((s.at(x + b, y) + s.at(x + 1 - b, y + 1)) >> 1);
                }
                break;
            }
            case 3: {
                int32_t y = t + 3 * r;
                for (int32_t i = 0; i < w; ++i) {
                    int32_t c = l + 3 * i;
                    uint32_t sum = green(c, y)
                                       ? s.at(c, y) + s.at(c + 2, y) + s.at(c, y + 2) + s.at(c + 2, y + 2)
                                       : s.at(c + 1, y) + s.at(c, y + 1) + s.at(c + 2, y + 1) + s.at(c + 1, y + 2);
                    row[i] = static_cast<uint8_t>(sum >> 2);
                }
                break;
            }
            case 4: {
                int32_t y = t + 4 * r;
                int32_t b = static_cast<int32_t>((static_cast<uint32_t>(t) ^ static_cast<uint32_t>(l) ^ v) & 1u);
                for (int32_t i = 0; i < w; ++i) {
                    int32_t c = l + 4 * i + b;
                    row[i] = static_cast<uint8_t>(
                        (s.at(c, y) + s.at(c + 2, y) + s.at(c, y + 2) + s.at(c + 2, y + 2)) >> 2);
                }
                break;
            }
            case 5: {
                int32_t y = t + 5 * r + 1;  // rows 1 and 3 of the block
                for (int32_t i = 0; i < w; ++i) {
                    int32_t c = l + 5 * i;
                    uint32_t sum = green(c, y)
                                       ? s.at(c, y) + s.at(c + 2, y) + s.at(c + 2, y + 2) + s.at(c + 4, y + 2)
                                       : s.at(c + 1, y) + s.at(c + 3, y) + s.at(c + 1, y + 2) + s.at(c + 3, y + 2);
                    row[i] = static_cast<uint8_t>(sum >> 2);
                }
                break;
            }
            default: {
                // The mean of every green of the f x f block, truncated.
                int32_t y = t + f * r;
                for (int32_t i = 0; i < w; ++i) {
                    int32_t c = l + f * i;
                    uint64_t sum = 0;
                    uint64_t count = 0;
                    for (int32_t dy = 0; dy < f; ++dy) {
                        for (int32_t dx = (green(c, y + dy) ? 0 : 1); dx < f; dx += 2) {
                            sum += s.at(c + dx, y + dy);
                            ++count;
                        }
                    }
                    row[i] = static_cast<uint8_t>(count == 0 ? 0 : sum / count);
                }
                break;
            }
        }
    }
}

// The layouts whose luma is plane 0, one byte per pixel.
int32_t shrinkPlaneLuma(Image* dst, const Image* src, const int32_t* rect, int32_t factor) {
    int32_t w = 0;
    int32_t h = 0;
    int32_t rc = startShrink(dst, src, rect, factor, &w, &h);
    if (rc != res::kOk) return rc;
    PlaneSamples s{bytesOf(src->plane0), src->pitch0};
    shrinkLuma(dst, s, rect[0], rect[1], w, h, factor);
    return res::kOk;
}

}  // namespace

extern "C" {

int32_t ZUL_PLIX_FN(ImageYuvPlanarSemiplanar_toYUint8Shrink)(Image* dst, const Image* src, const int32_t* rect,
                                                             int32_t factor) {
    return shrinkPlaneLuma(dst, src, rect, factor);
}

int32_t ZUL_PLIX_FN(ImageUint8_toYUint8Shrink)(Image* dst, const Image* src, const int32_t* rect,
                                               int32_t factor) {
    return shrinkPlaneLuma(dst, src, rect, factor);
}

int32_t ZUL_PLIX_FN(ImageYuv422Interleaved_toYUint8Shrink)(Image* dst, const Image* src, const int32_t* rect,
                                                           int32_t factor) {
    int32_t w = 0;
    int32_t h = 0;
    int32_t rc = startShrink(dst, src, rect, factor, &w, &h);
    if (rc != res::kOk) return rc;
    // A format without byte positions leaves them unset (the same test in
    // both instances, whatever their lookups answer).
    int32_t y0Index = -1;
    int32_t y1Index = -1;
    int32_t uIndex = -1;
    int32_t vIndex = -1;
    ZUL_PLIX_FN(ImageYuv422Interleaved_getYuvIndex)(&y0Index, &y1Index, &uIndex, &vIndex, src->format);
    if (y0Index < 0 || y0Index > 3 || y1Index < 0 || y1Index > 3) return res::kInvalidArgument;
    InterleavedSamples s{bytesOf(src->plane0), src->pitch0, y0Index, y1Index};
    // The rectangle starts at the pixel pair that holds its left column.
    shrinkLuma(dst, s, rect[0] & ~1, rect[1], w, h, factor);
    return res::kOk;
}

int32_t ZUL_PLIX_FN(ImageBayer8_toYUint8Shrink)(Image* dst, const Image* src, const int32_t* rect,
                                                int32_t factor) {
    int32_t w = 0;
    int32_t h = 0;
    int32_t rc = startShrink(dst, src, rect, factor, &w, &h);
    if (rc != res::kOk) return rc;
    uint32_t v;
    switch (src->format) {
        case 36:  // BAYER8_RGGB
        case 39:  // BAYER8_BGGR
            v = 1;
            break;
        case 37:  // BAYER8_GRBG
        case 38:  // BAYER8_GBRG
            v = 0;
            break;
        default:
            return res::kInvalidArgument;
    }
    PlaneSamples s{bytesOf(src->plane0), src->pitch0};
    shrinkBayer(dst, s, src->width, rect[0], rect[1], w, h, factor, v);
    return res::kOk;
}

int32_t ZUL_PLIX_FN(Image_toYUint8Shrink)(Image* dst, const Image* src, const int32_t* rect, int32_t factor) {
    if (factor == 0 || src == nullptr) return res::kInvalidArgument;
    switch (src->format) {
        case 15:
        case 16:
        case 19:
        case 20:
            return ZUL_PLIX_FN(ImageYuv422Interleaved_toYUint8Shrink)(dst, src, rect, factor);
        case 24:
        case 25:
        case 26:
        case 27:
        case 28:
            return ZUL_PLIX_FN(ImageYuvPlanarSemiplanar_toYUint8Shrink)(dst, src, rect, factor);
        case 36:
        case 37:
        case 38:
        case 39:
            return ZUL_PLIX_FN(ImageBayer8_toYUint8Shrink)(dst, src, rect, factor);
        case kFormatUint8:
            return ZUL_PLIX_FN(ImageUint8_toYUint8Shrink)(dst, src, rect, factor);
        default:
            return res::kUnsupported;
    }
}

}  // extern "C"
