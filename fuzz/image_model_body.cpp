// The image model of one instance (built once for the merger and once under
// the checker's prefix): the size calculator and the size queries at any
// arguments, and the descriptors, fills, copies and the shrink on small
// frames whose planes are separate caller allocations of the queried sizes
// (or, with pitches, (rows - 1) x pitch + the larger of the pitch and the
// row's bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/environment.h"
#include "fuzz_input.h"
#include "image/descriptors.h"
#include "image/fill_copy.h"
#include "image/image.h"
#include "image/shrink.h"

using quendra_fuzz::Block;
using quendra_fuzz::Input;
using quendra_fuzz::require;
using ZUL_PLIX_NS::Image;

namespace {

constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80000001u);
constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

bool documented(int32_t r) { return r == 0 || r == kInvalidArgument || r == kOutOfMemory || r == kUnsupported; }

const int32_t kFrameFormats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28, 56, 57};

int32_t planeCount(int32_t f) { return f == 25 ? 3 : (f >= 24 && f <= 28 ? 2 : 1); }

struct Frame {
    int32_t width, height, format;
    std::unique_ptr<Block> plane[3];
    kivane_ImageData desc{};
    kivane_ImageDataEx descEx{};

    Frame(Input& in, int32_t w, int32_t h, int32_t f, bool pitched) : width(w), height(h), format(f) {
        const char* name = ZUL_PLIX_FN(Image_getImageFormatStr)(f);
        const int32_t n = planeCount(f);
        const int64_t ew = (static_cast<int64_t>(w) + 1) & ~int64_t{1};
        const int64_t chromaRows = (f == 24 || f == 27) ? h : (h + 1) / 2;
        int64_t rows[3] = {h, chromaRows, chromaRows};
        int64_t rowBytes[3] = {w, n == 2 ? ew : (w + 1) / 2, (w + 1) / 2};
        int64_t sizes[3] = {0, 0, 0};
        if (n == 1) {
            rowBytes[0] = f == 56 ? w : (f == 57 ? 4 * static_cast<int64_t>(w) : w + ew);
            sizes[0] = ZUL_PLIX_FN(IF_getImageSize)(w, h, name);
        } else {
            sizes[0] = ZUL_PLIX_FN(IF_getImageSizeY)(w, h, name);
            sizes[1] = n == 2 ? ZUL_PLIX_FN(IF_getImageSizeUV)(w, h, name) : ZUL_PLIX_FN(IF_getImageSizeU)(w, h, name);
            if (n == 3) sizes[2] = ZUL_PLIX_FN(IF_getImageSizeV)(w, h, name);
        }
        int32_t pitch[3] = {0, 0, 0};
        for (int32_t i = 0; i < n; ++i) {
            pitch[i] = static_cast<int32_t>(rowBytes[i]);
            if (pitched) {
                // Any pitch from 0 up: rows may overlap their neighbours.
                pitch[i] = static_cast<int32_t>(in.below(static_cast<uint32_t>(rowBytes[i] + 9)));
                const int64_t last = pitch[i] > rowBytes[i] ? pitch[i] : rowBytes[i];
                sizes[i] = rows[i] > 0 ? (rows[i] - 1) * pitch[i] + last : 0;
            }
            plane[i] = std::make_unique<Block>(sizes[i]);
            plane[i]->fill(in);
        }
        uint8_t* p[3] = {plane[0]->data(), n >= 2 ? plane[1]->data() : nullptr, n == 3 ? plane[2]->data() : nullptr};
        desc = kivane_ImageData{w, h, p[0], p[1], p[2]};
        descEx = kivane_ImageDataEx{w, h, p[0], p[1], p[2], pitch[0], pitch[1], pitch[2]};
    }
    void checkGuards() const {
        for (const auto& b : plane)
            if (b) b->checkGuard();
    }
};

void clearLayout(Image* img, Input& in) {
    const uint8_t a = in.u8(), b = in.u8(), c = in.u8(), d = in.u8();
    int32_t r = 0;
    switch (img->format) {
        case 24:
        case 27:
            r = ZUL_PLIX_FN(ImageYuv422Semiplanar_clear)(img, a, b, c);
            break;
        case 26:
        case 28:
            r = ZUL_PLIX_FN(ImageYuv420Semiplanar_clear)(img, a, b, c);
            break;
        case 25:
            r = ZUL_PLIX_FN(ImageYuv420Planar_clear)(img, a, b, c);
            break;
        case 56:
            r = ZUL_PLIX_FN(ImageUint8_clear)(img, a);
            break;
        case 57:
            r = ZUL_PLIX_FN(ImageInt32_clear)(img, static_cast<int32_t>(a | (b << 8) | (c << 16) | (d << 24)));
            break;
        default:
            r = ZUL_PLIX_FN(ImageYuv422Interleaved_clear_sub)(img, a, b, c, d);
            break;
    }
    require(r == 0, "a fill failed");
}

void sizes(Input& in) {
    const int32_t w = in.edgy(), h = in.edgy();
    const int32_t format = in.flag() ? in.range(0, 62) : in.edgy();
    const int32_t kind = in.flag() ? in.range(0, 15) : in.edgy();
    (void)ZUL_PLIX_FN(Image_getSize)(w, h, format, kind);

    // A name from the table, or any bytes.
    std::vector<char> raw;
    const char* name;
    if (in.u8() < 200) {
        name = ZUL_PLIX_FN(ImageFormatStrings)[in.below(ZUL_PLIX_NS::kImageFormatCount)];
    } else {
        const uint32_t len = in.below(24);
        for (uint32_t i = 0; i < len; ++i) raw.push_back(static_cast<char>(in.u8()));
        raw.push_back('\0');
        name = raw.data();
    }
    const int32_t total = ZUL_PLIX_FN(IF_getImageSize)(w, h, name);
    const int32_t y = ZUL_PLIX_FN(IF_getImageSizeY)(w, h, name);
    const int32_t u = ZUL_PLIX_FN(IF_getImageSizeU)(w, h, name);
    const int32_t v = ZUL_PLIX_FN(IF_getImageSizeV)(w, h, name);
    const int32_t uv = ZUL_PLIX_FN(IF_getImageSizeUV)(w, h, name);
    if (w > 0 && h > 0 && total > 0) {
        // One buffer of the total holds every plane back to back.
        require(static_cast<int64_t>(y) + u + v + uv <= total, "the planes do not fit in the total");
        require(y >= 0 && u >= 0 && v >= 0 && uv >= 0, "a negative plane size for a real frame");
    }
}

void frames(Input& in, ZUL_PLIX_NS::Environment* env) {
    const int32_t w = in.range(0, 40), h = in.range(0, 40);
    const int32_t f = kFrameFormats[in.below(sizeof(kFrameFormats) / sizeof(kFrameFormats[0]))];
    const bool pitched = in.flag();
    Frame a(in, w, h, f, pitched), b(in, w, h, f, pitched);
    Image ia, ib, luma;
    for (Image* img : {&ia, &ib, &luma}) ZUL_PLIX_FN(construct_Image)(img, &env->heap);
    int32_t r = pitched ? ZUL_PLIX_FN(IF_initImageEx)(&ia, &a.descEx, f) : ZUL_PLIX_FN(IF_initImage)(&ia, &a.desc, f);
    require(documented(r), "an undocumented code from a descriptor");
    if (r == 0) {
        r = pitched ? ZUL_PLIX_FN(IF_initImageEx)(&ib, &b.descEx, f) : ZUL_PLIX_FN(IF_initImage)(&ib, &b.desc, f);
        require(r == 0, "the second of two like descriptors failed");
        kivane_ImageData back{};
        require(ZUL_PLIX_FN(IF_initImageData)(&back, &ia) == 0, "no descriptor back");
        require(back.width == w && back.height == h && back.plane0 == a.desc.plane0, "another descriptor back");
        clearLayout(&ia, in);
        require(documented(ZUL_PLIX_FN(Image_copy)(&ib, &ia)), "an undocumented code from copy");
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t rect[4] = {in.range(-2, w + 2), in.range(-2, h + 2), in.range(-2, w + 2), in.range(-2, h + 2)};
            const int32_t dx = in.range(-2, w + 2), dy = in.range(-2, h + 2);
            require(documented(ZUL_PLIX_FN(Image_partialCopy)(&ib, &ia, dx, dy, rect)),
                    "an undocumented code from partialCopy");
        }
        // The shrink samples the rectangle it is given: one inside the frame.
        int32_t rect[4];
        rect[0] = in.range(0, w);
        rect[1] = in.range(0, h);
        rect[2] = in.range(rect[0], w);
        rect[3] = in.range(rect[1], h);
        r = ZUL_PLIX_FN(Image_toYUint8Shrink)(&luma, &ia, rect, in.range(-1, 7));
        require(documented(r), "an undocumented code from the shrink");
    }
    for (Image* img : {&ia, &ib, &luma}) ZUL_PLIX_FN(Image_init)(img, 0, 0, nullptr, 255);
    a.checkGuards();
    b.checkGuards();
    require(env->heap.bytesInUse == 0, "an image kept an arena block");
}

}  // namespace

#if ZUL_PLIX_IS_CHECKER
void quendraFuzzImageModelChecker(const uint8_t* data, size_t size) {
#else
void quendraFuzzImageModelMerger(const uint8_t* data, size_t size) {
#endif
    static std::vector<uint8_t> arena(size_t{1} << 20);
    ZUL_PLIX_NS::Environment env{};
    require(ZUL_PLIX_FN(construct_Environment)(&env, arena.data(), static_cast<int32_t>(arena.size())) == 0,
            "no environment");
    Input in(data, size);
    sizes(in);
    frames(in, &env);
}
