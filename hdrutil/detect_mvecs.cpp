/*
 * Estimates the motion of each frame of a burst relative to frame 0, then derives and applies a
 * crop that the frames share. Frames are sorted by mean brightness, shrunk with a contrast table
 * that evens out their levels, and matched only against their neighbour in that order; the
 * pairwise models are then multiplied along the order to reach frame 0. The other two entry points
 * work on the finished models: one intersects the frames' outlines in reference coordinates, the
 * other folds a crop and zoom into each model. Model entries are fixed point with 32768 as 1.0,
 * laid out as two rows of x factor, y factor and shift.
 */
#include "hdrutil/detect_mvecs.h"

#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "hdrutil/aligned_shrink_y.h"
#include "hdrutil/hdrutil_mvec.h"

namespace {

using namespace zul_plix;
namespace r = zul_plix_result;

// Everything the driver takes from the arena.
struct Buffers {
    Heap2* arena;
    int32_t* order = nullptr;
    int32_t* position = nullptr;
    Mvec6F32* pair = nullptr;
    uint8_t* table = nullptr;
    Image scratch[2];
    // The scratch images are constructed at once, so release() can reset them even when a later
    // allocation fails.
    explicit Buffers(Heap2* heap) : arena(heap) {
        zul_plix_construct_Image(&scratch[0], heap);
        zul_plix_construct_Image(&scratch[1], heap);
    }
    // The codes of the releases, ORed.
    int32_t release() {
        // There is no destructor, so each way out after construction has to call this. Null blocks
        // are skipped and the pointers are cleared afterwards, so a second call frees nothing
        // twice.
        int32_t result = 0;
        result = r::orResult(result, zul_plix_Image_init(&scratch[0], 0, 0, nullptr, kImageFormat_None));
        result = r::orResult(result, zul_plix_Image_init(&scratch[1], 0, 0, nullptr, kImageFormat_None));
        void* blocks[] = {order, position, pair, table};
        for (void* b : blocks) {
            if (b != nullptr) result = r::orResult(result, zul_plix_Heap2_free(arena, b));
        }
        order = position = nullptr;
        pair = nullptr;
        table = nullptr;
        return result;
    }
};

void* take(Heap2* arena, int64_t count, int64_t size) {
    // The product is formed in 64 bits because the arena takes a 32-bit size; a larger request is
    // reported like a failed allocation.
    const int64_t bytes = count * size;
    if (bytes > INT32_MAX) return nullptr;
    return zul_plix_Heap2_malloc(arena, static_cast<int32_t>(bytes));
}


// Level 0 of the work pyramid as a view of an image's pixels.
int32_t viewAsWork(MvecDetect* d, Image* image) {
    return zul_plix_Image_init(&d->workPyramid[0], image->width, image->height, image->plane0, kImageFormat_UINT8);
}

// The model mapping `base` (frame order[i]) to `other` (frame order[i - 1]):
// base becomes the detector's base and other is matched against it.
int32_t detectPair(MvecDetect* d, Image* base, Image* other, Mvec6F32* out) {
    // Order matters: begin, base, other, then read the result before end. A failed begin is still
    // followed by end, and the code of begin is the one returned.
    int32_t result = zul_plix_MvecDetect_begin(d);
    if (result != 0) {
        zul_plix_MvecDetect_end(d);
        return result;
    }
    result = viewAsWork(d, base);
    if (result == 0) result = zul_plix_MvecDetect_detectMvec(d, nullptr, nullptr);
    if (result == 0) result = viewAsWork(d, other);
    if (result == 0) result = zul_plix_MvecDetect_detectMvec(d, nullptr, nullptr);
    if (result == 0) *out = d->result;
    return r::orResult(result, zul_plix_MvecDetect_end(d));
}

// tx and ty are already scaled by 32768, so a shift has to stay below 65536 pixels to fit the
// 32-bit entries.
Mvec6F32 translation(int64_t tx, int64_t ty) {
    return Mvec6F32{{32768, 0, static_cast<int32_t>(tx), 0, 32768, static_cast<int32_t>(ty)}};
}

}  // namespace

namespace zul_plix {
namespace hdrutil {
// Maps a frame's mean to 128 and one deviation to about ±128.
void detectContrastTable(uint8_t* table, int32_t mean, int32_t deviation) {
    // f is 32768 / deviation, rounded, and the shift by 8 below leaves 128 / deviation per level.
    // For a deviation of 64, f is 512, so each level counts double and mean + 64 reaches 256,
    // clamped to 255.
    const int32_t f = deviation <= 1 ? 32768 : ((deviation >> 1) + 32768) / deviation;
    for (int32_t j = 0; j < 256; ++j) {
        const int32_t v = ((f * (j - mean)) >> 8) + 128;
        table[j] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}
}  // namespace hdrutil
}  // namespace zul_plix

extern "C" {

int32_t zul_plix_HDRUtil_detectMvecs(ParallelExecutor* executor, Mvec6F32* models, MvecDetect* d, int32_t ratio,
                                     const Image* const* images, const int32_t* means, const int32_t* deviations,
                                     int32_t n, Heap2* arena) {
    if (models == nullptr || d == nullptr || images == nullptr || means == nullptr || deviations == nullptr ||
        ratio < 1 || n < 1 || d->normalizeLevel0 != 0) {
        return r::kInvalidArgument;
    }
    Buffers buf(arena);
    buf.order = static_cast<int32_t*>(take(arena, n, sizeof(int32_t)));
    buf.position = static_cast<int32_t*>(take(arena, n, sizeof(int32_t)));
    buf.pair = static_cast<Mvec6F32*>(take(arena, n, sizeof(Mvec6F32)));
    buf.table = static_cast<uint8_t*>(zul_plix_Heap2_malloc(arena, 256));
    // A remainder of the division is dropped: a detector rectangle 1023 wide at ratio 4 gives 255
    // columns.
    const int32_t sw = (d->rectX1 - d->rectX0) / ratio, sh = (d->rectY1 - d->rectY0) / ratio;
    int32_t result = 0;
    // The tests short-circuit, so the images are allocated only once all four blocks exist. Any
    // failure here is reported as out of memory, with the release codes ORed in.
    if (buf.order == nullptr || buf.position == nullptr || buf.pair == nullptr || buf.table == nullptr ||
        zul_plix_Image_init(&buf.scratch[0], sw, sh, nullptr, kImageFormat_UINT8) != 0 ||
        zul_plix_Image_init(&buf.scratch[1], sw, sh, nullptr, kImageFormat_UINT8) != 0) {
        return r::orResult(r::kOutOfMemory, buf.release());
    }
    // Stable insertion sort by mean, darkest first.
    for (int32_t i = 0; i < n; ++i) {
        int32_t j = i;
        // Only a strictly greater mean moves, so equal means keep their input order. Means 100,
        // 50, 200, 150 give the order 1, 0, 3, 2.
        while (j > 0 && means[buf.order[j - 1]] > means[i]) {
            buf.order[j] = buf.order[j - 1];
            --j;
        }
        buf.order[j] = i;
    }
    const int32_t rect[4] = {d->rectX0, d->rectY0, d->rectX1, d->rectY1};
    for (int32_t i = 0; i < n && result == 0; ++i) {
        const int32_t k = buf.order[i];
        // Two images are enough because a frame is matched only with its predecessor: the current
        // one goes into slot i % 2 and the previous one is still in the other slot.
        Image* s = &buf.scratch[i % 2];
        hdrutil::detectContrastTable(buf.table, means[k], deviations[k]);
        result = zul_plix_HDRUtil_alignedShrinkY(executor, s, images[k], rect, ratio, nullptr, buf.table);
        if (result != 0) break;
        if (i == 0) {
            zul_plix_Mvec6F32_setIdentity(&buf.pair[0]);
        } else {
            result = detectPair(d, s, &buf.scratch[(i + 1) % 2], &buf.pair[i]);
        }
        // The inverse of order; only the entry of frame 0 is read later, as the starting point of
        // both chains.
        buf.position[k] = i;
    }
    if (result != 0) return r::orResult(result, buf.release());
    // The pixels are finished with once all pairs are matched. A failure here leaves result
    // non-zero, which skips the chaining loops below.
    result = r::orResult(result, zul_plix_Image_init(&buf.scratch[0], 0, 0, nullptr, kImageFormat_None));
    result = r::orResult(result, zul_plix_Image_init(&buf.scratch[1], 0, 0, nullptr, kImageFormat_None));
    zul_plix_Mvec6F32_setIdentity(&models[0]);
    // With the order 1, 0, 3, 2, p is 1: frames 3 and 2 are chained upwards from it and frame 1
    // downwards.
    const int32_t p = buf.position[0];
    const int32_t* order = buf.order;
    // Brighter frames: chain towards the reference, then invert.
    for (int32_t j = p + 1; j < n && result == 0; ++j) {
        // pair[j] leads from frame order[j] to order[j - 1], so this product maps a frame to the
        // reference, the reverse of what is wanted.
        result = zul_plix_HDRUtil_Mvec6F32_mul(&models[order[j]], &models[order[j - 1]], &buf.pair[j]);
    }
    // The inversion needs its own loop, because each product above uses its predecessor's model
    // before it is inverted.
    for (int32_t j = p + 1; j < n && result == 0; ++j) {
        result = zul_plix_HDRUtil_Mvec6F32_inv(&models[order[j]], &models[order[j]]);
    }
    // Darker frames.
    for (int32_t j = p; j >= 1 && result == 0; --j) {
        // Going down, pair[j] already points away from the reference, so it is applied after the
        // neighbour's finished model and nothing has to be inverted.
        result = zul_plix_HDRUtil_Mvec6F32_mul(&models[order[j - 1]], &buf.pair[j], &models[order[j]]);
    }
    return r::orResult(result, buf.release());
}

int32_t zul_plix_HDRUtil_calcReliableRect(int32_t* rect, const Mvec6F32* models, int32_t w, int32_t h, int32_t n) {
    if (rect == nullptr || (models == nullptr && n > 0)) return r::kInvalidArgument;
    rect[0] = 0;
    rect[1] = 0;
    rect[2] = w;
    rect[3] = h;
    // Lower bounds round up and upper bounds round down, so a partly covered pixel is left out. A
    // left edge at 3.5 pixels (114688) becomes 4, and a right edge at 96.5 becomes 96.
    auto ceilPx = [](int64_t v) { return static_cast<int32_t>((v + 32767) >> 15); };
    auto floorPx = [](int64_t v) { return static_cast<int32_t>(v >> 15); };
    auto atLeast = [](int32_t* v, int32_t a, int32_t b) {
        if (a > *v) *v = a;
        if (b > *v) *v = b;
    };
    auto atMost = [](int32_t* v, int32_t a, int32_t b) {
        if (a < *v) *v = a;
        if (b < *v) *v = b;
    };
    for (int32_t k = 0; k < n; ++k) {
        Mvec6F32 inv;
        // The inverse carries frame k's corners into reference coordinates. If it fails, rect
        // stays as narrowed by the frames before it.
        const int32_t code = zul_plix_HDRUtil_Mvec6F32_inv(&inv, &models[k]);
        if (code != 0) return code;
        const int64_t m0 = inv.m[0], m1 = inv.m[1], m2 = inv.m[2], m3 = inv.m[3], m4 = inv.m[4], m5 = inv.m[5];
        // Under rotation or shear an edge is slanted, so the inner one of its two corners decides.
        // The left edge, for example, runs from (0, 0) to (0, h).
        atLeast(&rect[0], ceilPx(m2), ceilPx(m2 + m1 * h));
        atLeast(&rect[1], ceilPx(m5), ceilPx(m5 + m3 * w));
        atMost(&rect[2], floorPx(m2 + m0 * w), floorPx(m2 + m0 * w + m1 * h));
        atMost(&rect[3], floorPx(m5 + m4 * h), floorPx(m5 + m3 * w + m4 * h));
    }
    // Evening out also goes inwards: a left edge of 3 becomes 4 and a right edge of 101 becomes
    // 100.
    rect[0] = ((rect[0] + 1) / 2) * 2;
    rect[1] = ((rect[1] + 1) / 2) * 2;
    rect[2] = (rect[2] / 2) * 2;
    rect[3] = (rect[3] / 2) * 2;
    return 0;
}

int32_t zul_plix_HDRUtil_clipMvecs(int32_t* rect, Mvec6F32* models, int32_t w, int32_t h, int32_t n) {
    if (rect == nullptr || (models == nullptr && n > 0) || w < 1 || h < 1) return r::kInvalidArgument;
    const int64_t x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
    const int64_t rw = x1 - x0, rh = y1 - y0;
    // The smaller of rw / w and rh / h, rounded, so a w by h output keeps its proportions and fits
    // into the rectangle. For 4000 by 3000 and a rectangle of 3800 by 2880 the width decides:
    // 0.95, or 31130.
    const int64_t s = static_cast<int64_t>(h) * rw > static_cast<int64_t>(w) * rh ? ((h >> 1) + rh * 32768) / h
                                                                                   : ((w >> 1) + rw * 32768) / w;
    const Mvec6F32 toRect = translation(((x0 + x1 + 1) >> 1) * 32768, ((y0 + y1 + 1) >> 1) * 32768);
    const Mvec6F32 scale{{static_cast<int32_t>(s), 0, 0, 0, static_cast<int32_t>(s), 0}};
    const Mvec6F32 fromCentre = translation(-static_cast<int64_t>((w + 1) >> 1) * 32768,
                                            -static_cast<int64_t>((h + 1) >> 1) * 32768);
    Mvec6F32 c;
    // c is built from right to left: move the output centre to the origin, scale, then move to the
    // centre of the rectangle.
    int32_t result = zul_plix_HDRUtil_Mvec6F32_mul(&c, &scale, &fromCentre);
    if (result != 0) return result;
    result = zul_plix_HDRUtil_Mvec6F32_mul(&c, &toRect, &c);
    if (result != 0) return result;
    for (int32_t k = 0; k < n; ++k) {
        // c is applied first, so each model now takes output coordinates straight to its frame. On
        // a failure the models before k are already changed while rect is not.
        result = zul_plix_HDRUtil_Mvec6F32_mul(&models[k], &models[k], &c);
        if (result != 0) return result;
    }
    // The crop now lives in the models, so the rectangle becomes the full output, even for n = 0.
    rect[0] = 0;
    rect[1] = 0;
    rect[2] = w;
    rect[3] = h;
    return 0;
}

}  // extern "C"
