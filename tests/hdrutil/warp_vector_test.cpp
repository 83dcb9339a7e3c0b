// The frame warp's vector paths against its portable body, byte for byte:
// random and extreme frames, odd and even sizes (widths around the
// eight-block group), every layout, motions that keep cells inside the frame
// and ones whose edge cells clamp, zooms, mirrors and wrapping positions,
// out of place and in place, inline and in an executor's slices, and the
// image model's own odd-width layout. The vector body itself is checked
// against the sampling rule on a hand-made run.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "hdrutil/warp.h"
#include "hdrutil/warp_simd.h"
#include "support/simd_paths.h"
#include "support/test_random.h"
#include "yuv_test_frame.h"

namespace {

using zul_plix::HDRUtilMvec;
using zul_plix::simd::kPortable;

const int32_t kFormats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28};

// An affine model in the record's coefficients, in 1/4096 of the unit:
// source = (m0·x + m1·y) / 4096 + m2, (m3·x + m4·y) / 4096 + m5, with x and y
// in half pixels and the result in 1/32768 pixel, wrapping in 32 bits.
void affineMapper(const HDRUtilMvec* rec, int32_t* ox, int32_t* oy, int32_t x, int32_t y) {
    const int32_t* m = rec->model.affine.m;
    const int64_t sx = (int64_t{m[0]} * x + int64_t{m[1]} * y) * 4 + m[2];
    const int64_t sy = (int64_t{m[3]} * x + int64_t{m[4]} * y) * 4 + m[5];
    *ox = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sx)));
    *oy = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sy)));
}

HDRUtilMvec affine(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    HDRUtilMvec r{};
    int32_t* m = r.model.affine.m;
    m[0] = a;
    m[1] = b;
    m[2] = c;
    m[3] = d;
    m[4] = e;
    m[5] = f;
    r.mapper = affineMapper;
    return r;
}

// Motions: near identity with sub-pixel offsets, a small rotation, zooms in
// and out, a mirror, one far outside, one whose positions wrap around, and
// random ones near identity.
std::vector<HDRUtilMvec> motions(TestLcg& g, int32_t w, int32_t h) {
    std::vector<HDRUtilMvec> v = {
        affine(4096, 0, 5000, 0, 4096, -7000),
        affine(4092, -61, 30000, 61, 4092, 12345),
        affine(5300, 200, -h * 9000, -150, 5400, 4000),
        affine(2900, 0, w * 8000, 0, 3000, h * 9000),
        affine(-4096, 0, w * 32768, 30, 4096, 999),
        affine(4096, 0, 80 * 32768, 0, 4096, -90 * 32768),
        affine(4096 * 2000, 0, 0, 0, 4096, 0),
    };
    for (int32_t k = 0; k < 3; ++k)
        v.push_back(affine(4096 + g.next(-40, 40), g.next(-40, 40), g.next(-3 * 32768, 3 * 32768),
                           g.next(-40, 40), 4096 + g.next(-40, 40), g.next(-3 * 32768, 3 * 32768)));
    return v;
}

void fillRandom(YuvFrame& f, TestLcg& g, bool extreme) {
    f.fill([&](int, int, int) { return extreme ? (g.next(0, 1) != 0 ? 255 : 0) : g.next(0, 255); });
}

int32_t warp(zul_plix::ParallelExecutor* ex, YuvFrame& dst, YuvFrame& src, const HDRUtilMvec& m, int32_t shift,
             TestArena& arena) {
    return zul_plix_HDRUtil_transformImage(ex, dst.get(), src.get(), m.mapper, &m, shift, arena.heap());
}

TEST(WarpVectorPaths, OutOfPlaceGivesThePortableBytes) {
    const int32_t sizes[][2] = {{2, 2}, {17, 3}, {16, 9}, {33, 12}, {40, 17}, {47, 21}, {64, 30}, {71, 19}, {130, 36}};
    TestArena arena(1 << 21);
    TestLcg g{2026};
    for (int32_t f : kFormats)
        for (const auto& sz : sizes)
            for (const HDRUtilMvec& m : motions(g, sz[0], sz[1]))
                for (int32_t shift : {1, 3, 5}) {
                    const bool extreme = (g.next(0, 3) == 0);
                    SCOPED_TRACE(testing::Message() << "format " << f << " size " << sz[0] << "x" << sz[1] << " shift "
                                                    << shift << " model " << m.model.affine.m[0] << ","
                                                    << m.model.affine.m[2]);
                    YuvFrame src(arena.heap(), sz[0], sz[1], f), want(arena.heap(), sz[0], sz[1], f);
                    fillRandom(src, g, extreme);
                    {
                        SimdPathScope portable(kPortable);
                        ASSERT_EQ(warp(nullptr, want, src, m, shift, arena), 0);
                    }
                    for (auto path : vectorPaths()) {
                        SimdPathScope scope(path);
                        YuvFrame got(arena.heap(), sz[0], sz[1], f);
                        ASSERT_EQ(warp(nullptr, got, src, m, shift, arena), 0);
                        EXPECT_EQ(got.bytes(), want.bytes()) << "path " << path;
                        EXPECT_TRUE(got.guardsIntact());
                    }
                }
    EXPECT_TRUE(arena.allReturned());
}

// In place on the stripe schedule, and in an executor's slices (which start
// cells at other rows); at 300 rows the stripe steps themselves are sliced.
TEST(WarpVectorPaths, InPlaceAndSlicedGiveThePortableBytes) {
    TestExecutor ex(3);
    TestLcg g{77};
    const int32_t sizes[][2] = {{69, 130}, {96, 121}, {45, 300}};
    for (int32_t f : kFormats)
        for (const auto& sz : sizes) {
            const HDRUtilMvec models[] = {affine(4092, -61, 30000, 61, 4092, 12345),
                                          affine(4100, 3, -20000, -5, 4090, 70000)};
            for (const HDRUtilMvec& m : models) {
                SCOPED_TRACE(testing::Message() << "format " << f << " size " << sz[0] << "x" << sz[1]);
                TestArena arena(1 << 21);
                YuvFrame src(arena.heap(), sz[0], sz[1], f), want(arena.heap(), sz[0], sz[1], f);
                fillRandom(src, g, false);
                {
                    SimdPathScope portable(kPortable);
                    ASSERT_EQ(warp(nullptr, want, src, m, 4, arena), 0);
                }
                for (auto path : vectorPaths()) {
                    SimdPathScope scope(path);
                    YuvFrame self(arena.heap(), sz[0], sz[1], f), sliced(arena.heap(), sz[0], sz[1], f);
                    self.copyFrom(src);
                    ASSERT_EQ(warp(ex.get(), self, self, m, 4, arena), 0);
                    EXPECT_EQ(self.bytes(), want.bytes()) << "path " << path << " in place";
                    ASSERT_EQ(warp(ex.get(), sliced, src, m, 4, arena), 0);
                    EXPECT_EQ(sliced.bytes(), want.bytes()) << "path " << path << " sliced";
                    EXPECT_TRUE(self.guardsIntact());
                    EXPECT_TRUE(sliced.guardsIntact());
                }
                EXPECT_TRUE(arena.allReturned());
            }
        }
}

// The image model's own layout at odd widths, whose 4:2:0 chroma rows are
// one byte shorter than the layout's row: the last blocks of those rows
// stay with the portable body, and no write reaches the next row.
TEST(WarpVectorPaths, OwnedOddWidthFramesGiveThePortableBytes) {
    for (int32_t f : kFormats)
        for (int32_t w : {31, 49, 63}) {
            const int32_t h = 23;
            TestArena arena(1 << 21);
            const int32_t total = zul_plix_Image_getSize(w, h, f, 0);
            zul_plix::Image src, want, got;
            for (zul_plix::Image* i : {&src, &want, &got}) {
                zul_plix_construct_Image(i, arena.heap());
                ASSERT_EQ(zul_plix_Image_init(i, w, h, nullptr, f), 0);
            }
            TestLcg g{static_cast<uint32_t>(f * 100 + w)};
            for (int32_t i = 0; i < total; ++i) {
                src.plane0[i] = static_cast<uint8_t>(g.next(0, 255));
                want.plane0[i] = got.plane0[i] = 0xEE;
            }
            const HDRUtilMvec m = affine(3480, 20, 2 * 32768, -20, 3480, 2 * 32768);
            {
                SimdPathScope portable(kPortable);
                ASSERT_EQ(zul_plix_HDRUtil_transformImage(nullptr, &want, &src, m.mapper, &m, 5, arena.heap()), 0);
            }
            for (auto path : vectorPaths()) {
                SimdPathScope scope(path);
                ASSERT_EQ(zul_plix_HDRUtil_transformImage(nullptr, &got, &src, m.mapper, &m, 5, arena.heap()), 0);
                EXPECT_EQ(std::vector<uint8_t>(got.plane0, got.plane0 + total),
                          std::vector<uint8_t>(want.plane0, want.plane0 + total))
                    << "format " << f << " width " << w << " path " << path;
            }
            for (zul_plix::Image* i : {&src, &want, &got}) zul_plix_Image_init(i, 0, 0, nullptr, 255);
        }
}

// The body of the active vector path on one run of 16 blocks of a
// semi-planar 4:2:0 frame, against the sampling rule written out: luma
// (128 + Σ weight · tap) >> 8 over the block's 3 x 3 patch, chroma over the
// 2 x 2 patch of each channel.
TEST(WarpVectorPaths, BodySamplesTheBlocksOfARun) {
    using zul_plix::hdrutil::WarpBlockRun;
    int32_t (*body)(const WarpBlockRun&) = nullptr;
    if (zul_plix::simd::useSse2()) body = zul_plix::hdrutil::warpBlocksSse2;
    if (zul_plix::simd::useAvx2()) body = zul_plix::hdrutil::warpBlocksAvx2;
    if (zul_plix::simd::useNeon()) body = zul_plix::hdrutil::warpBlocksNeon;
    if (body == nullptr) GTEST_SKIP() << "no vector path on this build";
    const int32_t w = 48, h = 8, pitch = 51, cpitch = 53;
    TestLcg g{9};
    std::vector<uint8_t> luma(pitch * h), chroma(cpitch * h / 2), outL(2 * 40, 0), outC(40, 0);
    for (uint8_t& b : luma) b = static_cast<uint8_t>(g.next(0, 255));
    for (uint8_t& b : chroma) b = static_cast<uint8_t>(g.next(0, 255));
    WarpBlockRun run{};
    run.luma = luma.data();
    run.lumaPitch = pitch;
    run.lumaStride = 1;
    run.chroma[0] = chroma.data();
    run.chroma[1] = chroma.data() + 1;
    run.chromaPitch[0] = run.chromaPitch[1] = cpitch;
    run.chromaStride = 2;
    run.lumaCols = w;
    run.chromaCols = w / 2;
    run.half = true;
    run.px = 3 * 32768 + 5 * 2048 + 1000;
    run.py = 2 * 32768 + 11 * 2048 + 77;
    run.stepX = 2 * 32768 + 1500;
    run.stepY = 2100;
    run.blocks = 17;
    run.lumaOut[0] = outL.data();
    run.lumaOut[1] = outL.data() + 40;
    run.lumaOutStride = 1;
    run.chromaOut[0][0] = outC.data();
    run.chromaOut[0][1] = outC.data() + 1;
    run.chromaOutStride = 2;
    ASSERT_EQ(body(run), 16);
    auto lin = [](const uint8_t* p, int32_t pt, int32_t s, uint32_t fx, uint32_t fy) {
        return static_cast<int32_t>(((16 - fx) * (16 - fy) * p[0] + fx * (16 - fy) * p[s] + (16 - fx) * fy * p[pt] +
                                     fx * fy * p[pt + s] + 128) >> 8);
    };
    int32_t px = run.px, py = run.py;
    for (int32_t j = 0; j < 16; ++j) {
        const int32_t ix = px >> 15, iy = py >> 15;
        const uint32_t fx = (px >> 11) & 15, fy = (py >> 11) & 15, fxc = (px >> 12) & 15, fyc = (py >> 12) & 15;
        ASSERT_LT(ix + 3, w);
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t c = 0; c < 2; ++c)
                EXPECT_EQ(outL[40 * r + 2 * j + c], lin(&luma[(iy + r) * pitch + ix + c], pitch, 1, fx, fy))
                    << "block " << j << " pixel " << c << "," << r;
        for (int32_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ(outC[2 * j + ch], lin(&chroma[(iy >> 1) * cpitch + 2 * (ix >> 1) + ch], cpitch, 2, fxc, fyc))
                << "block " << j << " channel " << ch;
        px += run.stepX;
        py += run.stepY;
    }
    // The 17th block is left to the portable body.
    EXPECT_EQ(outL[32], 0);
    EXPECT_EQ(outC[32], 0);
}

}  // namespace
