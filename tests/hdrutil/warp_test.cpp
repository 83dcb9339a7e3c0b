// Whole-frame warp: identity, whole-pixel and half-pixel shifts and a small
// rotation against a per-pixel reference of the sampling rule (grid points,
// rounded cell increments, block positions in closed form, border clamps),
// in place against out of place on the stripe schedule and on its full-size
// fallback, slices on real executors, refusals, arena exhaustion and a
// failing fork.
#include "hdrutil/warp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/convert.h"
#include "core/heap2.h"
#include "executor_fixture.h"
#include "yuv_test_frame.h"

namespace {

using zul_plix::HDRUtilMvec;

constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kInvalidState = static_cast<int32_t>(0x80000002u);
constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

// Test models carried in the affine coefficients of the record.
//   m0 = 0: translation by (m2, m5) in 1/32768 pixel;
//   m0 = 1: rotation by m1 milliradians about (m2, m5) pixels, then a shift of m3/m4 1/32768 pixel.
void testMapper(const HDRUtilMvec* rec, int32_t* ox, int32_t* oy, int32_t x, int32_t y) {
    const int32_t* m = rec->model.affine.m;
    if (m[0] == 0) {
        *ox = x * 16384 + m[2];
        *oy = y * 16384 + m[5];
        return;
    }
    // cos and sin of small angles by their series (enough terms for 1e-17).
    const double a = m[1] / 1000.0;
    const double a2 = a * a;
    const double c = 1 - a2 / 2 + a2 * a2 / 24 - a2 * a2 * a2 / 720;
    const double s = a * (1 - a2 / 6 + a2 * a2 / 120 - a2 * a2 * a2 / 5040);
    const double px = x * 0.5 - m[2], py = y * 0.5 - m[5];
    *ox = zul_plix_convert::roundHalfEvenToInt32((c * px - s * py + m[2]) * 32768.0) + m[3];
    *oy = zul_plix_convert::roundHalfEvenToInt32((s * px + c * py + m[5]) * 32768.0) + m[4];
}

HDRUtilMvec shiftModel(int32_t dx, int32_t dy) {
    HDRUtilMvec r{};
    r.model.affine.m[0] = 0;
    r.model.affine.m[2] = dx;
    r.model.affine.m[5] = dy;
    r.mapper = testMapper;
    return r;
}
HDRUtilMvec rotationModel(int32_t milliradians, int32_t cx, int32_t cy, int32_t sx = 0, int32_t sy = 0) {
    HDRUtilMvec r{};
    r.model.affine.m[0] = 1;
    r.model.affine.m[1] = milliradians;
    r.model.affine.m[2] = cx;
    r.model.affine.m[5] = cy;
    r.model.affine.m[3] = sx;
    r.model.affine.m[4] = sy;
    r.mapper = testMapper;
    return r;
}

inline int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
inline int32_t clampI(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// v / 2^sh to nearest, ties to even.
int32_t roundDiv(int32_t v, int32_t sh) {
    int64_t q = static_cast<int64_t>(v) >> sh;
    int64_t rem = static_cast<int64_t>(v) - q * (int64_t{1} << sh);
    int64_t half = int64_t{1} << (sh - 1);
    return static_cast<int32_t>((rem > half || (rem == half && (q & 1))) ? q + 1 : q);
}

// The sampling rule, pixel by pixel.
class Reference {
public:
    Reference(YuvFrame& src, int32_t format, const HDRUtilMvec& model, int32_t shift)
        : src_(src), format_(format), model_(model), s_(shift), w_(src.width()), h_(src.height()) {}

    struct Pos {
        int32_t ix, iy;
        uint32_t fx, fy, fxc, fyc;
    };
    // Position of the 2 x 2 block at (c, r) (even), clamped as the cell requires.
    Pos block(int32_t c, int32_t r) {
        const int32_t g = 1 << s_;
        const int32_t k = c >> s_, gr = r >> s_;
        int32_t tl[2], tr[2], bl[2], br[2];
        point(k, gr, tl);
        point(k + 1, gr, tr);
        point(k, gr + 1, bl);
        point(k + 1, gr + 1, br);
        const int32_t dxr = roundDiv(wrap(int64_t{bl[0]} - tl[0]), s_), dyr = roundDiv(wrap(int64_t{bl[1]} - tl[1]), s_);
        const int32_t dxc = roundDiv(wrap(int64_t{tr[0]} - tl[0]), s_), dyc = roundDiv(wrap(int64_t{tr[1]} - tl[1]), s_);
        const int32_t crx = roundDiv(wrap(int64_t{br[0]} - bl[0] - tr[0] + tl[0]), 2 * s_);
        const int32_t cry = roundDiv(wrap(int64_t{br[1]} - bl[1] - tr[1] + tl[1]), 2 * s_);
        const int64_t q = r - (gr << s_), j = (c - (k << s_)) / 2;
        const int32_t px = wrap(int64_t{tl[0]} - 16384 + q * dxr + 2 * j * (dxc + q * crx));
        const int32_t py = wrap(int64_t{tl[1]} - 16384 + q * dyr + 2 * j * (dyc + q * cry));
        const int64_t xMax = int64_t{w_ - 2} * 32768 + 16384, yMax = int64_t{h_ - 2} * 32768 + 16384;
        const bool inside = tl[0] >= 16384 && bl[0] >= 16384 && tr[0] <= xMax && br[0] <= xMax && tl[1] >= 16384 &&
                            tr[1] >= 16384 && bl[1] <= yMax && br[1] <= yMax;
        (void)g;
        Pos p;
        p.ix = px >> 15;
        p.iy = py >> 15;
        if (!inside) {
            p.ix = clampI(p.ix, 0, w_ - 2);
            p.iy = clampI(p.iy, 0, h_ - 2);
        }
        p.fx = (px >> 11) & 15;
        p.fy = (py >> 11) & 15;
        p.fxc = (static_cast<uint32_t>(px) & 0xFFFF) >> 12;
        p.fyc = (static_cast<uint32_t>(py) & 0xFFFF) >> 12;
        return p;
    }

    // Expected bytes, plane by plane; bytes the warp does not write keep `before`.
    std::vector<uint8_t> bytes(YuvFrame& before) {
        std::vector<uint8_t> v;
        for (int p = 0; p < src_.planes(); ++p)
            for (int32_t y = 0; y < src_.rows(p); ++y)
                for (int32_t x = 0; x < src_.rowBytes(p); ++x) {
                    int value = byteAt(p, x, y);
                    v.push_back(static_cast<uint8_t>(value < 0 ? before.at(p, x, y) : value));
                }
        return v;
    }

private:
    void point(int32_t k, int32_t gr, int32_t out[2]) {
        const int32_t g = 1 << s_;
        model_.mapper(&model_, &out[0], &out[1], 1 + 2 * g * k, 2 * g * gr + 1);
    }
    bool packed() const { return format_ == 15 || format_ == 16 || format_ == 19 || format_ == 20; }
    bool half() const { return format_ == 25 || format_ == 26 || format_ == 28; }
    // Luma sample (x, y) of the source.
    int luma(int32_t x, int32_t y) {
        x = clampI(x, 0, w_ - 1);
        y = clampI(y, 0, h_ - 1);
        if (!packed()) return src_.at(0, x, y);
        return src_.at(0, 2 * x + ((format_ == 19 || format_ == 20) ? 1 : 0), y);
    }
    // Chroma component comp of sample (k, y).
    int chroma(int comp, int32_t k, int32_t y) {
        const int32_t rows = half() ? (h_ + 1) / 2 : h_;
        int32_t samples = (w_ + 1) / 2;
        if ((format_ == 15 || format_ == 16) && comp == 1 && (w_ & 1)) samples = (w_ - 1) / 2;
        k = clampI(k, 0, samples - 1);
        y = clampI(y, 0, rows - 1);
        if (format_ == 25) return src_.at(1 + comp, k, y);
        if (!packed()) return src_.at(1, 2 * k + comp, y);
        const int off = (format_ == 15 || format_ == 16) ? (comp == 0 ? 1 : 3) : (comp == 0 ? 0 : 2);
        return src_.at(0, 4 * k + off, y);
    }
    template <class F>
    static int bilinear(F tap, int32_t ix, int32_t iy, uint32_t fx, uint32_t fy) {
        return ((16 - fx) * (16 - fy) * tap(ix, iy) + fx * (16 - fy) * tap(ix + 1, iy) +
                (16 - fx) * fy * tap(ix, iy + 1) + fx * fy * tap(ix + 1, iy + 1) + 128) >> 8;
    }
    int lumaOut(int32_t c, int32_t r) {
        Pos p = block(c & ~1, r & ~1);
        return bilinear([this](int32_t x, int32_t y) { return luma(x, y); }, p.ix + (c & 1), p.iy + (r & 1), p.fx, p.fy);
    }
    int chromaOut(int comp, int32_t k, int32_t r) {  // r: chroma row of the plane
        const int32_t c = 2 * k;
        if (half()) {
            Pos p = block(c, 2 * r);
            return bilinear([this, comp](int32_t x, int32_t y) { return chroma(comp, x, y); }, p.ix >> 1, p.iy >> 1,
                            p.fxc, p.fyc);
        }
        Pos p = block(c, r & ~1);
        return bilinear([this, comp](int32_t x, int32_t y) { return chroma(comp, x, y); }, p.ix >> 1,
                        p.iy + (r & 1), p.fxc, p.fy);
    }
    // -1: not written.
    int byteAt(int p, int32_t x, int32_t y) {
        if (packed()) {
            const int32_t g = x >> 2, q = x & 3;
            const bool lumaFirst = format_ == 15 || format_ == 16;
            const bool isLuma = lumaFirst ? (q % 2 == 0) : (q % 2 == 1);
            if (isLuma) {
                const int32_t px = 2 * g + (q >= 2 ? 1 : 0);
                return lumaOut(px, y);  // an odd width's missing pixel is sampled too
            }
            return chromaOut(q >= 2 ? 1 : 0, g, y);
        }
        if (p == 0) return lumaOut(x, y);
        if (format_ == 25) return chromaOut(p - 1, x, y);
        return chromaOut(x & 1, x >> 1, y);
    }

    YuvFrame& src_;
    int32_t format_;
    HDRUtilMvec model_;
    int32_t s_, w_, h_;
};

const int32_t kFormats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28};

void fillSource(YuvFrame& f, uint32_t seed) {
    f.fill([seed](int p, int x, int y) { return patternByte(x, y + 17 * p, seed); });
}

TEST(HDRUtilTransformImage, IdentityCopiesTheFrame) {
    TestArena arena(1 << 20);
    for (int32_t f : kFormats) {
        SCOPED_TRACE(testing::Message() << "format " << f);
        YuvFrame src(arena.heap(), 20, 14, f), dst(arena.heap(), 20, 14, f);
        fillSource(src, 1);
        const HDRUtilMvec id = shiftModel(0, 0);
        ASSERT_EQ(zul_plix_HDRUtil_transformImageByMvec(nullptr, dst.get(), src.get(), &id, 2, arena.heap()), 0);
        EXPECT_EQ(dst.bytes(), src.bytes());
        EXPECT_TRUE(dst.guardsIntact());
    }
    EXPECT_TRUE(arena.allReturned());
}

// Whole-pixel shift: an exact shifted copy inside, two-pixel repeats outside.
TEST(HDRUtilTransformImage, WholePixelShift) {
    TestArena arena(1 << 20);
    YuvFrame src(arena.heap(), 16, 12, 28), dst(arena.heap(), 16, 12, 28);
    fillSource(src, 2);
    const HDRUtilMvec m = shiftModel(3 * 32768, -2 * 32768);
    ASSERT_EQ(zul_plix_HDRUtil_transformImageByMvec(nullptr, dst.get(), src.get(), &m, 2, arena.heap()), 0);
    for (int32_t y = 2; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x) EXPECT_EQ(dst.at(0, x, y), src.at(0, x + 3, y - 2)) << x << "," << y;
    // Rows above the source repeat its first two rows (rows 0 and 1 of the
    // destination take source rows 0 and 1); the last block of a row, whose
    // position lies at column 15, repeats the last two columns 14 and 15.
    for (int32_t y = 2; y < 12; ++y) {
        EXPECT_EQ(dst.at(0, 12, y), src.at(0, 14, y - 2));
        EXPECT_EQ(dst.at(0, 13, y), src.at(0, 15, y - 2));
        EXPECT_EQ(dst.at(0, 14, y), src.at(0, 14, y - 2));
        EXPECT_EQ(dst.at(0, 15, y), src.at(0, 15, y - 2));
    }
    for (int32_t x = 0; x < 12; ++x) {
        EXPECT_EQ(dst.at(0, x, 0), src.at(0, x + 3, 0));
        EXPECT_EQ(dst.at(0, x, 1), src.at(0, x + 3, 1));
    }
    Reference ref(src, 28, m, 2);
    YuvFrame blank(arena.heap(), 16, 12, 28);
    EXPECT_EQ(dst.bytes(), ref.bytes(blank));
}

// Half a pixel to the right: luma (a + b + 1) >> 1, chroma (12a + 4b + 8) >> 4.
TEST(HDRUtilTransformImage, HalfPixelShift) {
    TestArena arena(1 << 20);
    YuvFrame src(arena.heap(), 16, 8, 26), dst(arena.heap(), 16, 8, 26);
    fillSource(src, 3);
    const HDRUtilMvec m = shiftModel(16384, 0);
    ASSERT_EQ(zul_plix_HDRUtil_transformImageByMvec(nullptr, dst.get(), src.get(), &m, 2, arena.heap()), 0);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 14; ++x)
            EXPECT_EQ(dst.at(0, x, y), (src.at(0, x, y) + src.at(0, x + 1, y) + 1) >> 1) << x << "," << y;
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t k = 0; k < 6; ++k)
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(dst.at(1, 2 * k + c, y), (12 * src.at(1, 2 * k + c, y) + 4 * src.at(1, 2 * k + 2 + c, y) + 8) >> 4);
}

// Every layout, even and odd sizes, several models: the per-pixel reference.
TEST(HDRUtilTransformImage, EveryLayoutAgainstReference) {
    const int32_t sizes[][2] = {{24, 18}, {23, 17}, {9, 2}};
    TestArena arena(1 << 20);
    for (int32_t f : kFormats)
        for (auto& sz : sizes) {
            const HDRUtilMvec models[] = {
                shiftModel(3 * 32768 + 5000, -2 * 32768 - 777),
                rotationModel(35, sz[0] / 2, sz[1] / 2, 1234, -4321),
                rotationModel(-120, 0, 0),
                shiftModel(-40 * 32768, 70 * 32768),  // entirely outside
            };
            for (const HDRUtilMvec& m : models)
                for (int32_t shift : {1, 3}) {
                    SCOPED_TRACE(testing::Message() << "format " << f << " size " << sz[0] << "x" << sz[1]
                                                    << " shift " << shift << " model " << m.model.affine.m[1]);
                    YuvFrame src(arena.heap(), sz[0], sz[1], f), dst(arena.heap(), sz[0], sz[1], f);
                    fillSource(src, 4);
                    dst.fill([](int, int, int) { return 0xEE; });
                    YuvFrame before(arena.heap(), sz[0], sz[1], f);
                    before.copyFrom(dst);
                    ASSERT_EQ(zul_plix_HDRUtil_transformImage(nullptr, dst.get(), src.get(), m.mapper, &m, shift,
                                                              arena.heap()),
                              0);
                    Reference ref(src, f, m, shift);
                    EXPECT_EQ(dst.bytes(), ref.bytes(before));
                    EXPECT_TRUE(dst.guardsIntact());
                }
        }
    EXPECT_TRUE(arena.allReturned());
}

// In place equals out of place: small motions on the stripe schedule, large
// ones through the full-size temporary; the same record or two records on
// the same pixels.
TEST(HDRUtilTransformImage, InPlaceEqualsOutOfPlace) {
    const int32_t sizes[][2] = {{40, 64}, {37, 61}};
    for (int32_t f : kFormats)
        for (auto& sz : sizes) {
            const HDRUtilMvec models[] = {shiftModel(5000, 3 * 32768 + 999), rotationModel(20, 20, 30),
                                          shiftModel(0, -30 * 32768), rotationModel(900, 0, 0)};
            for (const HDRUtilMvec& m : models) {
                SCOPED_TRACE(testing::Message() << "format " << f << " size " << sz[0] << "x" << sz[1] << " model "
                                                << m.model.affine.m[1] << "/" << m.model.affine.m[5]);
                TestArena arena(1 << 20);
                YuvFrame src(arena.heap(), sz[0], sz[1], f), out(arena.heap(), sz[0], sz[1], f);
                YuvFrame self(arena.heap(), sz[0], sz[1], f);
                fillSource(src, 5);
                self.copyFrom(src);
                ASSERT_EQ(zul_plix_HDRUtil_transformImage(nullptr, out.get(), src.get(), testMapper, &m, 3, arena.heap()), 0);
                ASSERT_EQ(zul_plix_HDRUtil_transformImage(nullptr, self.get(), self.get(), testMapper, &m, 3, arena.heap()), 0);
                EXPECT_EQ(self.bytes(), out.bytes());
                self.copyFrom(src);
                zul_plix::Image alias = *self.get();
                ASSERT_EQ(zul_plix_HDRUtil_transformImage(nullptr, &alias, self.get(), testMapper, &m, 3, arena.heap()), 0);
                EXPECT_EQ(self.bytes(), out.bytes());
                EXPECT_TRUE(self.guardsIntact());
                EXPECT_TRUE(arena.allReturned());
            }
        }
}

// The stripe schedule needs only its four stripes; a motion too large for it
// needs the whole frame and, without room for that, fails before writing.
TEST(HDRUtilTransformImage, InPlaceMemoryOfStripesAndFallback) {
    // 64 x 64 in 4:2:0: stripes of 8 rows, a temporary of 32 rows (3072 bytes)
    // against 6144 bytes for the whole frame.
    TestArena arena(1 << 16);
    // Leave about 4800 bytes free: the largest block, less that, stays taken.
    int32_t largest = 1 << 16;
    void* probe = nullptr;
    while (largest > 0 && (probe = zul_plix_Heap2_malloc(arena.heap(), largest)) == nullptr) largest -= 16;
    ASSERT_NE(probe, nullptr);
    zul_plix_Heap2_free(arena.heap(), probe);
    void* filler = zul_plix_Heap2_malloc(arena.heap(), largest - 4800);
    ASSERT_NE(filler, nullptr);
    YuvFrame src(arena.heap(), 64, 64, 28), frame(arena.heap(), 64, 64, 28), out(arena.heap(), 64, 64, 28);
    fillSource(src, 6);
    frame.copyFrom(src);
    const HDRUtilMvec small = shiftModel(7000, 5 * 32768);
    ASSERT_EQ(zul_plix_HDRUtil_transformImage(nullptr, out.get(), src.get(), testMapper, &small, 6, arena.heap()), 0);
    ASSERT_EQ(zul_plix_HDRUtil_transformImage(nullptr, frame.get(), frame.get(), testMapper, &small, 6, arena.heap()), 0);
    EXPECT_EQ(frame.bytes(), out.bytes());
    frame.copyFrom(src);
    const HDRUtilMvec large = shiftModel(0, 20 * 32768);
    EXPECT_EQ(zul_plix_HDRUtil_transformImage(nullptr, frame.get(), frame.get(), testMapper, &large, 6, arena.heap()),
              kOutOfMemory);
    EXPECT_EQ(frame.bytes(), src.bytes());
    zul_plix_Heap2_free(arena.heap(), filler);
    EXPECT_TRUE(arena.allReturned());
}

// The same bytes without an executor and on 0, 1, 2 and 4 workers, out of
// place and in place (the 4:2:0 temporary of 4 stripes is then 100 rows or more).
TEST(HDRUtilTransformImage, SameBytesOnEveryWorkerCount) {
    for (int32_t f : {28, 20, 25}) {
        TestArena arena(1 << 21);
        YuvFrame src(arena.heap(), 40, 301, f), want(arena.heap(), 40, 301, f);
        fillSource(src, 7);
        const HDRUtilMvec m = rotationModel(15, 20, 150, 3000, -7000);
        ASSERT_EQ(zul_plix_HDRUtil_transformImage(nullptr, want.get(), src.get(), testMapper, &m, 4, arena.heap()), 0);
        Reference ref(src, f, m, 4);
        EXPECT_EQ(want.bytes(), ref.bytes(want));
        for (int32_t workers : workerCounts()) {
            SCOPED_TRACE(testing::Message() << "format " << f << " workers " << workers);
            TestExecutor ex(workers);
            YuvFrame out(arena.heap(), 40, 301, f), self(arena.heap(), 40, 301, f);
            self.copyFrom(src);
            ASSERT_EQ(zul_plix_HDRUtil_transformImage(ex.get(), out.get(), src.get(), testMapper, &m, 4, arena.heap()), 0);
            ASSERT_EQ(zul_plix_HDRUtil_transformImage(ex.get(), self.get(), self.get(), testMapper, &m, 4, arena.heap()), 0);
            EXPECT_EQ(out.bytes(), want.bytes());
            EXPECT_EQ(self.bytes(), want.bytes());
        }
        EXPECT_TRUE(arena.allReturned());
    }
}

TEST(HDRUtilTransformImage, Refusals) {
    TestArena arena(1 << 18);
    YuvFrame a(arena.heap(), 8, 6, 28), b(arena.heap(), 8, 6, 28), c(arena.heap(), 8, 6, 26);
    YuvFrame tall(arena.heap(), 8, 8, 28), f17a(arena.heap(), 8, 6, 17), f17b(arena.heap(), 8, 6, 17);
    YuvFrame u8a(arena.heap(), 8, 6, 56), u8b(arena.heap(), 8, 6, 56), thin(arena.heap(), 1, 6, 28);
    const HDRUtilMvec m = shiftModel(0, 0);
    HDRUtilMvec noMapper = m;
    noMapper.mapper = nullptr;
    b.fill([](int, int, int) { return 1; });
    const std::vector<uint8_t> before = b.bytes();
    zul_plix::Heap2* h = arena.heap();
    EXPECT_EQ(zul_plix_HDRUtil_transformImageByMvec(nullptr, b.get(), a.get(), nullptr, 6, h), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_transformImageByMvec(nullptr, b.get(), a.get(), &noMapper, 6, h), kInvalidState);
    EXPECT_EQ(zul_plix_HDRUtil_transformImage(nullptr, nullptr, a.get(), testMapper, &m, 6, h), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_transformImage(nullptr, b.get(), nullptr, testMapper, &m, 6, h), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_transformImage(nullptr, b.get(), c.get(), testMapper, &m, 6, h), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_transformImage(nullptr, b.get(), tall.get(), testMapper, &m, 6, h), kInvalid);
    // Code 17 has no size in the image model: the validity test refuses it first.
    EXPECT_EQ(zul_plix_HDRUtil_transformImage(nullptr, f17b.get(), f17a.get(), testMapper, &m, 6, h), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_transformImage(nullptr, u8b.get(), u8a.get(), testMapper, &m, 6, h), kUnsupported);
    zul_plix::Image noChroma = *a.get();
    noChroma.plane1 = nullptr;
    EXPECT_EQ(zul_plix_HDRUtil_transformImage(nullptr, b.get(), &noChroma, testMapper, &m, 6, h), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_transformImage(nullptr, b.get(), a.get(), nullptr, &m, 6, h), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_transformImage(nullptr, b.get(), a.get(), testMapper, &m, 0, h), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_transformImage(nullptr, b.get(), a.get(), testMapper, &m, 16, h), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_transformImage(nullptr, thin.get(), thin.get(), testMapper, &m, 6, h), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_transformImage(nullptr, b.get(), a.get(), testMapper, &m, 6, nullptr), kOutOfMemory);
    EXPECT_EQ(b.bytes(), before);
    EXPECT_TRUE(arena.allReturned());
}

// Each allocation of a warp fails in turn: 0x80000004, every block returned,
// and the next call succeeds; an out-of-place failure writes nothing.
TEST(HDRUtilTransformImage, ArenaExhaustionAtEveryAllocation) {
    for (bool inPlace : {false, true}) {
        TestArena arena(1 << 20);
        YuvFrame src(arena.heap(), 48, 64, 28), want(arena.heap(), 48, 64, 28), dst(arena.heap(), 48, 64, 28);
        fillSource(src, 8);
        const HDRUtilMvec m = rotationModel(25, 24, 32);
        ASSERT_EQ(zul_plix_HDRUtil_transformImage(nullptr, want.get(), src.get(), testMapper, &m, 3, arena.heap()), 0);
        for (uint32_t k = 1; k < 12; ++k) {
            SCOPED_TRACE(testing::Message() << "in place " << inPlace << " allocation " << k);
            dst.copyFrom(src);
            YuvFrame& target = inPlace ? dst : dst;
            arena.failAt(k);
            const int32_t r = zul_plix_HDRUtil_transformImage(nullptr, target.get(), inPlace ? dst.get() : src.get(),
                                                               testMapper, &m, 3, arena.heap());
            arena.failAt(0);
            EXPECT_TRUE(arena.allReturned());
            if (r == 0) {
                EXPECT_EQ(dst.bytes(), want.bytes());
                break;
            }
            EXPECT_EQ(r, kOutOfMemory);
            if (!inPlace) {
                EXPECT_EQ(dst.bytes(), src.bytes());
            }
        }
        dst.copyFrom(src);
        ASSERT_EQ(zul_plix_HDRUtil_transformImage(nullptr, dst.get(), dst.get(), testMapper, &m, 3, arena.heap()), 0);
        EXPECT_EQ(dst.bytes(), want.bytes());
    }
}

// A failing fork of the row split: the forked slices are joined first and
// everything is returned to the arena.
TEST(HDRUtilTransformImage, FailingForkIsReportedAfterTheJoin) {
    TestExecutor ex(2);
    TestArena arena(1 << 20);
    YuvFrame src(arena.heap(), 32, 200, 28), dst(arena.heap(), 32, 200, 28);
    fillSource(src, 9);
    const HDRUtilMvec m = shiftModel(100, 200);
    for (int32_t k : {1, 2, 3}) {
        ForkFailure fail(k, kOutOfMemory);
        const int32_t r = zul_plix_HDRUtil_transformImage(ex.get(), dst.get(), src.get(), testMapper, &m, 6, arena.heap());
        EXPECT_EQ(r & kOutOfMemory, kOutOfMemory);
        EXPECT_EQ(fail.forks(), k);
        EXPECT_TRUE(arena.allReturned());
    }
}

}  // namespace

namespace {

// The bytes of the rows of every plane, each row as long as the layout's
// (the model's 4:2:0 chroma rows at odd widths reach one byte into the next).
std::vector<uint8_t> layoutBytes(const zul_plix::Image* img) {
    const int32_t w = img->width, h = img->height, f = img->format;
    std::vector<uint8_t> v;
    auto rows = [&](const uint8_t* p, int32_t pitch, int32_t n, int32_t bytes) {
        for (int32_t y = 0; y < n; ++y) v.insert(v.end(), p + y * pitch, p + y * pitch + bytes);
    };
    if (f == 25) {
        rows(img->plane0, img->pitch0, h, w);
        rows(img->plane1, img->pitch1, (h + 1) / 2, (w + 1) / 2);
        rows(img->plane2, img->pitch2, (h + 1) / 2, (w + 1) / 2);
    } else if (f == 26 || f == 28) {
        rows(img->plane0, img->pitch0, h, w);
        rows(img->plane1, img->pitch1, (h + 1) / 2, w + (w & 1));
    } else {
        rows(img->plane0, img->pitch0, h, w + w + (w & 1));
    }
    return v;
}

// Odd widths in the image model's own layout (4:2:0 chroma rows one byte
// shorter than the layout's row): in place equals out of place, also on
// the stripe schedule with an executor.
TEST(HDRUtilTransformImage, OwnedOddWidthFramesInPlace) {
    for (int32_t f : {28, 25, 16}) {
        const int32_t w = 37, h = 203;
        TestArena arena(1 << 21);
        const int32_t total = zul_plix_Image_getSize(w, h, f, 0);
        zul_plix::Image src, out, self;
        for (zul_plix::Image* i : {&src, &out, &self}) {
            zul_plix_construct_Image(i, arena.heap());
            ASSERT_EQ(zul_plix_Image_init(i, w, h, nullptr, f), 0);
        }
        for (int32_t i = 0; i < total; ++i) src.plane0[i] = self.plane0[i] = patternByte(i % 41, i / 41, 3);
        const HDRUtilMvec m = rotationModel(12, 18, 100, 9000, 20000);
        for (int32_t workers : {-1, 2}) {
            SCOPED_TRACE(testing::Message() << "format " << f << " workers " << workers);
            TestExecutor ex(workers);
            for (int32_t i = 0; i < total; ++i) self.plane0[i] = src.plane0[i];
            ASSERT_EQ(zul_plix_HDRUtil_transformImage(ex.get(), &out, &src, testMapper, &m, 4, arena.heap()), 0);
            ASSERT_EQ(zul_plix_HDRUtil_transformImage(ex.get(), &self, &self, testMapper, &m, 4, arena.heap()), 0);
            EXPECT_EQ(layoutBytes(&self), layoutBytes(&out));
        }
    }
}

}  // namespace
