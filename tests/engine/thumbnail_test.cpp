// The thumbnail, reliable-rectangle and zoom calls of the merge interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "engine/interface.h"
#include "engine_fixture.h"
#include "image/fill_copy.h"
#include "image/image.h"
#include "kivane_quendra.h"

namespace {

using namespace zul_plix;

constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kState = static_cast<int32_t>(0x80000002u);
constexpr int32_t kFailure = static_cast<int32_t>(0x80000000u);

struct FormatName {
    int32_t code;
    const char* name;
};
const FormatName kFormats[] = {
    {15, "YUV422_YUYV"},       {16, "YUV422_YVYU"},        {19, "YUV422_VYUY"},
    {20, "YUV422_UYVY"},       {24, "YUV422_SEMIPLANAR"},  {25, "YUV420_PLANAR"},
    {26, "YUV420_SEMIPLANAR"}, {27, "YVU422_SEMIPLANAR"}, {28, "YVU420_SEMIPLANAR"},
};

// A frame of one format over planes of exactly the image model's sizes, and
// its descriptor.
struct Planes {
    Planes(int32_t w, int32_t h, int32_t format) : width(w), height(h), fmt(format) {
        using Q = ImageQuantity;
        const int32_t count = imagePlaneCount(format);
        if (count == 1) {
            bytes[0].assign(static_cast<size_t>(imageSize64(w, h, format, Q::kTotalBytes)), 0);
        } else {
            bytes[0].assign(static_cast<size_t>(imageSize64(w, h, format, Q::kYBytes)), 0);
            if (count == 2) {
                bytes[1].assign(static_cast<size_t>(imageSize64(w, h, format, Q::kUVBytes)), 0);
            } else {
                bytes[1].assign(static_cast<size_t>(imageSize64(w, h, format, Q::kUBytes)), 0);
                bytes[2].assign(static_cast<size_t>(imageSize64(w, h, format, Q::kVBytes)), 0);
            }
        }
        desc.width = w;
        desc.height = h;
        desc.plane0 = bytes[0].data();
        desc.plane1 = bytes[1].empty() ? nullptr : bytes[1].data();
        desc.plane2 = bytes[2].empty() ? nullptr : bytes[2].data();
        if (format >= 15 && format <= 20)
            zul_plix_ImageYuv422Interleaved_getYuvIndex(&yIndex[0], &yIndex[1], &cIndex[0], &cIndex[1], format);
    }
    bool interleaved() const { return fmt >= 15 && fmt <= 20; }
    bool halfRows() const { return fmt == 25 || fmt == 26 || fmt == 28; }
    uint8_t* luma(int32_t x, int32_t y) {
        if (interleaved()) return &bytes[0][static_cast<size_t>(y) * ((width + 1) / 2 * 4) + (x >> 1) * 4 + yIndex[x & 1]];
        return &bytes[0][static_cast<size_t>(y) * width + x];
    }
    // Component c (0 or 1, in the layout's order) of the chroma unit holding pixel (x, y).
    uint8_t* chroma(int32_t x, int32_t y, int32_t c) {
        const size_t row = static_cast<size_t>(halfRows() ? y >> 1 : y);
        if (interleaved()) return &bytes[0][row * ((width + 1) / 2 * 4) + (x >> 1) * 4 + cIndex[c]];
        if (fmt == 25) return &bytes[1 + c][row * ((width + 1) / 2) + (x >> 1)];
        return &bytes[1][row * ((width + 1) / 2 * 2) + (x >> 1) * 2 + c];
    }
    std::vector<uint8_t> all() const {
        std::vector<uint8_t> v;
        for (const auto& b : bytes) v.insert(v.end(), b.begin(), b.end());
        return v;
    }
    int32_t width, height, fmt;
    int32_t yIndex[2] = {0, 1};
    int32_t cIndex[2] = {0, 1};
    std::vector<uint8_t> bytes[3];
    kivane_ImageData desc{};
};

struct Handle {
    explicit Handle(const char* format) {
        size = kivane_Quendra_getBufferSize(640, 480, "YVU420_SEMIPLANAR");
        buffer.assign(static_cast<size_t>(size), 0);
        result = kivane_Quendra_initialize(&handle, buffer.data(), size, 0, nullptr);
        if (result == 0 && format != nullptr) result = kivane_Quendra_setImageFormat(&handle, format);
    }
    ~Handle() { kivane_Quendra_finalize(&handle); }
    int32_t size = 0;
    std::vector<uint8_t> buffer;
    kivane_QuendraHandle handle = nullptr;
    int32_t result = 0;
};

// Ramps of 16 to 216 across a source side: the thumbnail of a ramp shows,
// at each sample, the source position it was taken from.
double ramp(double position, int32_t length) { return 16.0 + 200.0 * position / length; }
uint8_t rampByte(int32_t position, int32_t length) { return static_cast<uint8_t>(16 + 200 * position / length); }

// Where a thumbnail sample lies in the source: ((t + 0.5) x 32768 - offset)
// / scale - 0.5, held inside the source.
double sourcePosition(int32_t t, double offset, double scale, int32_t length) {
    double p = ((t + 0.5) * 32768.0 - offset) / scale - 0.5;
    return p < 0 ? 0 : (p > length - 1 ? length - 1 : p);
}

// A tent along the cut axis: one level per source pixel from 400 pixels
// inside either edge, held at 255 in the middle, so that the samples near
// the ends of the cut axis show their source positions to about a pixel.
double tent(double position, int32_t length) {
    const double v = std::min(position - 400.0, length - 400.0 - position);
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

struct CropCase {
    int32_t sw, sh;
    int32_t scale;
    double offsetX, offsetY;
    double first, last;  // source positions of the first and last sample on the cut axis
};

// 400 x 400 from a landscape and from a portrait source: luma ramps along
// the cut axis, chroma along the other.
void expectCentredCrop(const FormatName& f, const CropCase& cc) {
    const bool cutX = cc.sw > cc.sh;
    Handle h(f.name);
    ASSERT_EQ(h.result, 0);
    Planes src(cc.sw, cc.sh, f.code), dst(400, 400, f.code);
    const int32_t cutLength = cutX ? cc.sw : cc.sh, otherLength = cutX ? cc.sh : cc.sw;
    for (int32_t y = 0; y < cc.sh; ++y)
        for (int32_t x = 0; x < cc.sw; ++x) {
            *src.luma(x, y) = static_cast<uint8_t>(tent(cutX ? x : y, cutLength));
            const int32_t cy = src.halfRows() ? y & ~1 : y;
            for (int32_t c = 0; c < 2; ++c) *src.chroma(x, y, c) = rampByte(cutX ? cy : (x & ~1), otherLength);
        }
    ASSERT_EQ(kivane_Quendra_makeThumbnail(&h.handle, &dst.desc, &src.desc), 0) << f.name;
    double worstLuma = 0, worstChroma = 0;
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 400; ++x) {
            const double sx = sourcePosition(x, cc.offsetX, cc.scale, cc.sw);
            const double sy = sourcePosition(y, cc.offsetY, cc.scale, cc.sh);
            const double wantLuma = tent(cutX ? sx : sy, cutLength);
            worstLuma = std::max(worstLuma, std::fabs(*dst.luma(x, y) - wantLuma));
            const double wantChroma = ramp(cutX ? sy : sx, otherLength);
            for (int32_t c = 0; c < 2; ++c)
                worstChroma = std::max(worstChroma, std::fabs(*dst.chroma(x, y, c) - wantChroma));
        }
    // Luma: within a level (a source pixel) of the tent at the sample's
    // position, the bilinear rounding included. Chroma: the ramp steps by one
    // level every 20 source pixels, so within a level and a half.
    EXPECT_LE(worstLuma, 1.0) << f.name << " " << cc.sw << "x" << cc.sh;
    EXPECT_LE(worstChroma, 1.5) << f.name << " " << cc.sw << "x" << cc.sh;
    // The first and last samples on the cut axis lie about 500 pixels inside
    // the source's edges.
    for (int32_t k = 0; k < 400; k += 57) {
        const double first = cutX ? *dst.luma(0, k) : *dst.luma(k, 0);
        const double last = cutX ? *dst.luma(399, k) : *dst.luma(k, 399);
        EXPECT_NEAR(first, tent(cc.first, cutLength), 1.0) << f.name;
        EXPECT_NEAR(last, tent(cc.last, cutLength), 1.0) << f.name;
    }
}

TEST(Thumbnail, CentredCropOfTheCutAxisOnEveryFormat) {
    // Scale 4370 from the heights, offsetX -2186400, offsetY -1400: source
    // columns from about 503.6 to 3495.4.
    const CropCase landscape{4000, 3000, 4370, -2186400.0, -1400.0, 503.6, 3495.4};
    for (const FormatName& f : kFormats) expectCentredCrop(f, landscape);
    // The same on the rows of a portrait source: the lowest rows show the
    // scene about 500 rows above the bottom edge.
    const CropCase portrait{3000, 4000, 4370, -1400.0, -2186400.0, 503.6, 3495.4};
    for (const FormatName& f : {kFormats[0], kFormats[8]}) expectCentredCrop(f, portrait);
}

TEST(Thumbnail, NothingCutWhenTheAspectRatiosAgree) {
    // 400 x 300 from 4000 x 3000: scale 3277, offsets -400 and -300.
    Handle h("YVU420_SEMIPLANAR");
    ASSERT_EQ(h.result, 0);
    Planes src(4000, 3000, 28), dst(400, 300, 28);
    // One level per source pixel from every edge inwards, held at 255.
    auto edge = [](double p, int32_t length) {
        const double v = std::min(p, length - 1 - p);
        return v < 0 ? 0.0 : (v > 255 ? 255.0 : v);
    };
    for (int32_t y = 0; y < 3000; ++y)
        for (int32_t x = 0; x < 4000; ++x)
            *src.luma(x, y) = static_cast<uint8_t>(std::min(edge(x, 4000), edge(y, 3000)));
    ASSERT_EQ(kivane_Quendra_makeThumbnail(&h.handle, &dst.desc, &src.desc), 0);
    double worst = 0;
    for (int32_t y = 0; y < 300; ++y)
        for (int32_t x = 0; x < 400; ++x) {
            const double sx = sourcePosition(x, -400.0, 3277.0, 4000);
            const double sy = sourcePosition(y, -300.0, 3277.0, 3000);
            worst = std::max(worst, std::fabs(*dst.luma(x, y) - std::min(edge(sx, 4000), edge(sy, 3000))));
        }
    // The samples lie within a source pixel of the closed form: the first
    // column at about 4.6, the last at about 3994.4.
    EXPECT_LE(worst, 1.0);
}

TEST(Thumbnail, TheSameSizeIsAnExactCopy) {
    for (const FormatName& f : kFormats) {
        Handle h(f.name);
        ASSERT_EQ(h.result, 0);
        Planes src(120, 90, f.code), dst(120, 90, f.code);
        uint32_t v = 7;
        for (auto& b : src.bytes)
            for (auto& byte : b) byte = static_cast<uint8_t>((v = v * 1103515245u + 12345u) >> 24);
        ASSERT_EQ(kivane_Quendra_makeThumbnail(&h.handle, &dst.desc, &src.desc), 0) << f.name;
        EXPECT_TRUE(dst.all() == src.all()) << f.name;
    }
}

TEST(Thumbnail, Codes) {
    Planes src(200, 150, 28), dst(100, 100, 28);
    {
        Handle h(nullptr);  // no format set
        ASSERT_EQ(h.result, 0);
        EXPECT_EQ(kivane_Quendra_makeThumbnail(&h.handle, &dst.desc, &src.desc), kState);
    }
    {
        Handle h("BAYER8_RGGB");
        ASSERT_EQ(h.result, 0);
        EXPECT_EQ(kivane_Quendra_makeThumbnail(&h.handle, &dst.desc, &src.desc), kFailure);
    }
    EXPECT_EQ(kivane_Quendra_makeThumbnail(nullptr, &dst.desc, &src.desc), kInvalid);
    kivane_QuendraHandle empty = nullptr;
    EXPECT_EQ(kivane_Quendra_makeThumbnail(&empty, &dst.desc, &src.desc), kState);
    Handle h("YVU420_SEMIPLANAR");
    ASSERT_EQ(h.result, 0);
    const std::vector<uint8_t> before = dst.all();
    EXPECT_EQ(kivane_Quendra_makeThumbnail(&h.handle, nullptr, &src.desc), kInvalid);
    EXPECT_EQ(kivane_Quendra_makeThumbnail(&h.handle, &dst.desc, nullptr), kInvalid);
    struct Sizes {
        int32_t dw, dh, sw, sh;
    };
    const Sizes refused[] = {
        {201, 100, 200, 150},   // one pixel wider than the source
        {100, 151, 200, 150},   // one pixel higher
        {0, 100, 200, 150},     {100, -1, 200, 150}, {100, 100, 0, 150},
        {100, 100, 8193, 150},  // beyond the sizes the scale arithmetic holds
    };
    for (const Sizes& s : refused) {
        kivane_ImageData d = dst.desc, sd = src.desc;
        d.width = s.dw;
        d.height = s.dh;
        sd.width = s.sw;
        sd.height = s.sh;
        EXPECT_EQ(kivane_Quendra_makeThumbnail(&h.handle, &d, &sd), kInvalid) << s.dw << " " << s.dh << " " << s.sw;
    }
    kivane_ImageData noChroma = src.desc;
    noChroma.plane1 = nullptr;
    EXPECT_EQ(kivane_Quendra_makeThumbnail(&h.handle, &dst.desc, &noChroma), kInvalid);
    kivane_ImageData noLuma = dst.desc;
    noLuma.plane0 = nullptr;
    EXPECT_EQ(kivane_Quendra_makeThumbnail(&h.handle, &noLuma, &src.desc), kInvalid);
    EXPECT_TRUE(dst.all() == before);
    {
        Handle planar("YUV420_PLANAR");
        ASSERT_EQ(planar.result, 0);
        Planes ps(200, 150, 25), pd(100, 100, 25);
        kivane_ImageData noV = ps.desc;
        noV.plane2 = nullptr;
        EXPECT_EQ(kivane_Quendra_makeThumbnail(&planar.handle, &pd.desc, &noV), kInvalid);
        EXPECT_EQ(kivane_Quendra_makeThumbnail(&planar.handle, &pd.desc, &ps.desc), 0);
    }
    // Sizes of 1 and of 8192 are accepted.
    Planes one(1, 1, 28), tall(2, 8192, 28);
    EXPECT_EQ(kivane_Quendra_makeThumbnail(&h.handle, &one.desc, &tall.desc), 0);
}

TEST(Zoom, SetAndGetAndTheValueTheNextMergeUses) {
    Merger m(0, 160, 120);
    ASSERT_EQ(m.result, 0);
    double z = 0;
    ASSERT_EQ(kivane_Quendra_getZoom(&m.handle, &z), 0);
    EXPECT_EQ(z, 1.0);
    EXPECT_EQ(kivane_Quendra_getZoom(&m.handle, nullptr), kInvalid);
    EXPECT_EQ(kivane_Quendra_getZoom(nullptr, &z), kInvalid);
    EXPECT_EQ(kivane_Quendra_setZoom(nullptr, 2.0), kInvalid);
    ASSERT_EQ(kivane_Quendra_setZoom(&m.handle, 2.0), 0);
    ASSERT_EQ(kivane_Quendra_getZoom(&m.handle, &z), 0);
    EXPECT_EQ(z, 2.0);
    Frame420 out(160, 120, 0), in(160, 120, 9);
    const kivane_ImageData* inputs[1] = {&in.desc};
    int32_t r = kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1);
    EXPECT_EQ(r, 1);
    // A change while the merge is pending waits for the next merge.
    ASSERT_EQ(kivane_Quendra_setZoom(&m.handle, 4.0), 0);
    while (r == 1) r = kivane_Quendra_process(&m.handle);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(m.engine()->params.zoom, 16384);
    r = kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1);
    while (r == 1) r = kivane_Quendra_process(&m.handle);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(m.engine()->params.zoom, 8192);
}

TEST(Zoom, FactorsWhoseQuotientLeavesTheRangeAreRefused) {
    Merger m(0, 160, 120);
    ASSERT_EQ(m.result, 0);
    const double inf = std::numeric_limits<double>::infinity();
    const double refused[] = {0.0,   -0.0,    -1.0,    -inf,  inf, std::numeric_limits<double>::quiet_NaN(),
                              1e-6,  1.0 / 65536.0,  65536.0, 65537.0, 1e300};
    ASSERT_EQ(kivane_Quendra_setZoom(&m.handle, 3.0), 0);
    for (double f : refused) {
        EXPECT_EQ(kivane_Quendra_setZoom(&m.handle, f), kInvalid) << f;
        double z = 0;
        ASSERT_EQ(kivane_Quendra_getZoom(&m.handle, &z), 0);
        EXPECT_EQ(z, 3.0) << f;
    }
    // Near the ends: q rounds to 1, and to just below 2^31 (1 / 65536 gives
    // 2^31 itself and is refused above).
    const struct {
        double factor;
        int32_t q;
    } accepted[] = {{65535.0, 1}, {32768.0 / 2147483000.0, 2147483000}, {0.75, 43691}};
    for (const auto& a : accepted) {
        ASSERT_EQ(kivane_Quendra_setZoom(&m.handle, a.factor), 0) << a.factor;
        double z = 0;
        ASSERT_EQ(kivane_Quendra_getZoom(&m.handle, &z), 0);
        EXPECT_EQ(z, a.factor);
        ASSERT_EQ(kivane_Quendra_copyParameters(m.context()), 0);
        EXPECT_EQ(m.engine()->params.zoom, a.q) << a.factor;
    }
}

}  // namespace
