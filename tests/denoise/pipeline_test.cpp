/*
 * Tests the whole filter through zul_plix_DeNoise_reduceNoise: which calls it refuses, what it
 * leaves behind on failure, and which bytes it produces. Frames are filled from a seed, so
 * runPipeline can repeat a run with another executor or pitch and compare both the image and the
 * residuals in the scratch image. A DeNoise from params has no heap, scratch image or executor
 * yet; these must be set before the call. One test rebuilds the pipeline from its single passes,
 * with bothHalves imitating the two row slices. The last one pins the output to fixed hashes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "concurrent/parallel_executor.h"
#include "contexts.h"
#include "denoise/passes.h"
#include "executor.h"
#include "support/test_arena.h"

using namespace zul_plix;

namespace {

// kInvalid is expected for missing arguments, settings out of range, an unusable scratch image and
// frames that are too small; kUnsupported for a destination that differs from the source and for
// formats outside kFormats; kNoMemory when the arena cannot serve a request.
constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);
constexpr int32_t kNoMemory = static_cast<int32_t>(0x80000004u);

// The same seed gives the same picture, and padding bytes are neither filled nor drawn from the
// sequence, so frames with different pitches hold equal pixels. The largest value is 150 + 7 + 60
// = 217, which fits a byte.
void noise(TestFrame& f, uint32_t seed) {
    for (TestPlane& p : f.plane)
        for (int32_t r = 0; r < p.rows; ++r)
            for (int32_t b = 0; b < p.rowBytes; ++b) {
                seed = seed * 1664525u + 1013904223u;
                // Mostly small steps around a few levels, with some edges.
                p.at(r, b) = static_cast<uint8_t>(((b / 17) % 2 ? 150 : 90) + (seed >> 29) + ((seed >> 20) % 23 == 0 ? 60 : 0));
            }
}


struct PipelineRun {
    int32_t result;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> residuals;
};

// Filters a seeded frame in place and returns the image and residual bytes without padding. The
// scratch frame gets three more padding bytes than the image, so a pass that used one pitch for
// both would produce wrong bytes or leave its plane.
PipelineRun runPipeline(int32_t w, int32_t h, int32_t format, const DeNoise& params, ParallelExecutor* pe, uint32_t seed,
                int32_t pad = 0) {
    TestFrame f(w, h, format, pad), r(w, h, format, pad + 3);
    noise(f, seed);
    TestArena arena(1 << 20);
    // Works on a copy, so one settings object can serve many runs, each with its own arena,
    // scratch image and executor.
    DeNoise dn = params;
    dn.heap = arena.heap();
    dn.scratchImage = &r.img;
    dn.executor = pe;
    PipelineRun out;
    out.result = zul_plix_DeNoise_reduceNoise(&dn, &f.img, &f.img);
    EXPECT_TRUE(arena.allReturned());
    out.frame = f.bytes();
    out.residuals = r.bytes();
    return out;
}

// Built with a null heap; the caller has to fill in heap and scratchImage before running the
// filter.
DeNoise params(int32_t spike, int32_t level, int32_t chroma) {
    DeNoise dn;
    zul_plix_construct_DeNoise(&dn, nullptr);
    dn.removeSpike = spike;
    dn.lumaLevel = level;
    dn.chromaPasses = chroma;
    return dn;
}

// The order matters: the hashes in KnownBytesForAFixedFrame are matched to these formats by
// position.
const int32_t kFormats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28};

TEST(DeNoisePipeline, RefusesBadCalls) {
    TestArena arena(1 << 16);
    TestFrame f(100, 100, 28), r(100, 100, 28);
    DeNoise dn = params(0, 1, 1);
    dn.heap = arena.heap();
    dn.scratchImage = &r.img;
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(nullptr, &f.img, &f.img), kInvalid);
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, nullptr, &f.img), kInvalid);
    // Copying an Image copies its plane pointers, so other describes the same memory until one
    // field is altered; each refusal below comes from a single difference.
    Image other = f.img;
    other.plane0 = r.img.plane0;
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &f.img, &other), kUnsupported);
    other = f.img;
    other.width = 98;
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &f.img, &other), kUnsupported);
    other = f.img;
    other.format = 26;
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &f.img, &other), kUnsupported);
    other = f.img;  // same plane, same size: accepted
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &f.img, &other), 0);
    for (int32_t format : {17, 18, 21, 22, 23, 0, 35, 56, 57, 255, -1}) {
        Image g = f.img;
        // The scratch image still has format 28, so the expected kUnsupported also means that the
        // format is judged before the scratch image is compared.
        g.format = format;
        EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &g, &g), kUnsupported) << format;
    }
    dn.chromaPasses = 4;
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &f.img, &f.img), kInvalid);
    dn.chromaPasses = 1;
    // The shift is tested together with a nonzero threshold, once above the range and once below
    // it.
    dn.lumaThreshold = 20;
    dn.lumaShift = 8;
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &f.img, &f.img), kInvalid);
    dn.lumaShift = -1;
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &f.img, &f.img), kInvalid);
    // lumaShift stays at -1 from here on, yet a later call expects 0: with a zero threshold the
    // shift in the structure does not count.
    dn.lumaThreshold = 0;
    // Scratch image of another size or format, or none.
    TestFrame small(98, 100, 28), wrong(100, 100, 26);
    // The cast gives the null the type Image*, since all elements of the braced list must have one
    // type for the loop to compile.
    for (Image* s : {&small.img, &wrong.img, static_cast<Image*>(nullptr)}) {
        dn.scratchImage = s;
        EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &f.img, &f.img), kInvalid);
    }
    dn.scratchImage = &r.img;
    // Frames under twice the margin.
    TestFrame narrow(39, 100, 28), narrowScratch(39, 100, 28);
    dn.scratchImage = &narrowScratch.img;
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &narrow.img, &narrow.img), kInvalid);
    // Without chroma passes the margin falls from 20 to 5, so the smallest side falls from 40 to
    // 10: the width of 39 is now accepted, and the width of 9 below is not.
    dn.chromaPasses = 0;  // margin 5
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &narrow.img, &narrow.img), 0);
    TestFrame tiny(9, 40, 28), tinyScratch(9, 40, 28);
    dn.scratchImage = &tinyScratch.img;
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &tiny.img, &tiny.img), kInvalid);
    EXPECT_TRUE(arena.allReturned());
}

TEST(DeNoisePipeline, ArenaExhaustionLeavesTheFrame) {
    TestFrame f(100, 100, 28), r(100, 100, 28);
    noise(f, 5);
    const std::vector<uint8_t> before = f.bytes();
    TestArena arena(1 << 16);
    DeNoise dn = params(1, 1, 2);
    dn.heap = arena.heap();
    dn.scratchImage = &r.img;
    // Each of the first three requests fails in turn. The frame must be untouched each time, so
    // all memory has to be obtained before the first pass writes, and what was already taken must
    // be given back.
    for (uint32_t k = 1; k <= 3; ++k) {
        arena.failAt(k);
        EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &f.img, &f.img), kNoMemory) << k;
        EXPECT_EQ(f.bytes(), before);
        EXPECT_TRUE(arena.allReturned());
    }
    arena.failAt(0);
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &f.img, &f.img), 0);
    EXPECT_NE(f.bytes(), before);
    // Nothing to do: only the reciprocal table is taken.
    DeNoise idle = params(0, 0, 0);
    idle.heap = arena.heap();
    idle.scratchImage = &r.img;
    const std::vector<uint8_t> now = f.bytes();
    // The second request would fail, but the idle filter makes only one, so the call still
    // succeeds.
    arena.failAt(2);
    EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&idle, &f.img, &f.img), 0);
    EXPECT_EQ(f.bytes(), now);
    arena.failAt(0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(DeNoisePipeline, NoChromaPassLeavesChroma) {
    for (int32_t format : {15, 20, 25, 28}) {
        TestFrame f(100, 100, format), r(100, 100, format), g(100, 100, format);
        noise(f, 9);
        g.copyFrom(f);
        TestArena arena(1 << 16);
        DeNoise dn = params(1, 1, 0);
        dn.heap = arena.heap();
        dn.scratchImage = &r.img;
        ASSERT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &f.img, &f.img), 0);
        if (format >= 24) {
            EXPECT_EQ(std::vector<uint8_t>(f.plane[1].bytes.get(), f.plane[1].bytes.get() + f.plane[1].size),
                      std::vector<uint8_t>(g.plane[1].bytes.get(), g.plane[1].bytes.get() + g.plane[1].size));
        } else {
            // Chroma sits on the odd bytes for format 15 and on the even bytes for format 20; only
            // those are compared, since luma is meant to change here.
            const int32_t u = format == 15 ? 1 : 0, v = format == 15 ? 3 : 2;
            for (int32_t y = 0; y < 100; ++y)
                for (int32_t q = 0; q < 50; ++q) {
                    ASSERT_EQ(f.plane[0].at(y, 4 * q + u), g.plane[0].at(y, 4 * q + u));
                    ASSERT_EQ(f.plane[0].at(y, 4 * q + v), g.plane[0].at(y, 4 * q + v));
                }
        }
    }
}

// The same bytes without an executor and with 1, 2 and 4 workers, for every
// layout, odd and even sizes, with every kind of pass.
TEST(DeNoisePipeline, SameBytesForEveryWorkerCount) {
    Executor e1(0), e2(1), e4(3);
    ParallelExecutor* executors[] = {&e1.pe, &e2.pe, &e4.pe};
    const DeNoise settings[] = {params(1, 1, 3), params(0, 3, 1), params(1, 2, 2), params(0, 4, 0)};
    const int32_t sizes[][2] = {{100, 100}, {101, 103}};
    for (const DeNoise& p : settings)
        for (const auto& s : sizes)
            for (int32_t format : kFormats) {
                // The run without an executor is the reference. Residuals are compared as well as
                // pixels, because each pass feeds them to the next and a difference there could
                // stay hidden in the image.
                const PipelineRun ref = runPipeline(s[0], s[1], format, p, nullptr, 21);
                ASSERT_EQ(ref.result, 0);
                for (ParallelExecutor* pe : executors) {
                    const PipelineRun run = runPipeline(s[0], s[1], format, p, pe, 21);
                    ASSERT_EQ(run.result, 0);
                    ASSERT_EQ(run.frame, ref.frame) << format << " " << s[0] << "x" << s[1];
                    ASSERT_EQ(run.residuals, ref.residuals) << format;
                }
            }
}

// Caller pitches are honoured: padded rows give the same pixels.
TEST(DeNoisePipeline, PitchesAreHonoured) {
    for (int32_t format : kFormats) {
        // The padding is 0 against 13 for the image and 3 against 16 for the scratch image. Only
        // pixels are returned, so equal vectors mean that the pitch had no influence.
        const PipelineRun plain = runPipeline(104, 100, format, params(1, 1, 2), nullptr, 4, 0);
        const PipelineRun padded = runPipeline(104, 100, format, params(1, 1, 2), nullptr, 4, 13);
        EXPECT_EQ(plain.frame, padded.frame) << format;
    }
}

// Every accepted size down to the smallest, odd and even: under
// AddressSanitizer no pass leaves its planes.
TEST(DeNoisePipeline, StaysInsideThePlanesAtSmallAndOddSizes) {
    // 40 is the smallest side with chroma passes, twice the margin of 20. Odd sizes exercise the
    // rounded-up chroma rows and the interleaved rows with an odd number of pixels.
    const int32_t sizes[][2] = {{100, 100}, {101, 101}, {100, 101}, {101, 100}, {40, 40}, {41, 43}, {43, 41}};
    for (const auto& s : sizes)
        for (int32_t format : kFormats)
            for (const DeNoise& p : {params(1, 1, 3), params(1, 4, 1)})
                EXPECT_EQ(runPipeline(s[0], s[1], format, p, nullptr, 2).result, 0) << format << " " << s[0];
    // Without chroma passes the margin is 5, so a width of 10 is the limit and leaves no interior
    // columns.
    for (int32_t format : kFormats)
        EXPECT_EQ(runPipeline(10, 11, format, params(1, 3, 0), nullptr, 2).result, 0) << format;
}

TEST(DeNoisePipeline, FailedForkIsReportedAfterTheJoin) {
    // One queue slot: the second half of a pass cannot be queued.
    Executor e(0, 1);
    const PipelineRun run = runPipeline(100, 100, 28, params(0, 1, 1), &e.pe, 3);
    EXPECT_EQ(run.result, static_cast<int32_t>(0x80000002u));
}

// Slice split: slice 0 an even number of rows, slice 1 the rest.
std::vector<std::vector<int32_t>> gSliceCalls;
// Stands in for a pass: it has the same signature, records the tag behind arg and the rectangle it
// was given, and reports success.
int32_t logSlice(const void* arg, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    gSliceCalls.push_back({*static_cast<const int32_t*>(arg), x0, y0, x1, y1});
    return 0;
}

TEST(DeNoisePipeline, SliceSplit) {
    struct Case {
        int32_t rect[4];
        int32_t slice0[2], slice1[2];  // first row, end row; end == first: no call
    };
    // The split is the first row plus half the rows rounded down to an even number. For 62 rows
    // half is 31, made 30, so slice 1 starts at 20 + 30 = 50; for a single row the half is 0 and
    // slice 0 has nothing to do.
    const Case cases[] = {
        {{20, 20, 80, 80}, {20, 50}, {50, 80}},  // the 100 x 100 frame's inner rectangle
        {{20, 20, 80, 81}, {20, 50}, {50, 81}},  // 61 rows: 30 and 31
        {{20, 20, 80, 82}, {20, 50}, {50, 82}},  // 62 rows: half 31, made even
        {{5, 5, 9, 6}, {5, 5}, {5, 6}},          // one row: all of it in slice 1
    };
    for (const Case& k : cases)
        for (auto worker : {zul_plix_DeNoise_processSlice, zul_plix_DeNoise_processSlice2})
            for (int32_t i = 0; i < 2; ++i) {
                // The log is global, so it is emptied before each call; otherwise calls from the
                // previous case would be counted.
                gSliceCalls.clear();
                // The tag differs between the slices, which shows that each task hands on its own
                // argument.
                const int32_t tag = 40 + i;
                DeNoiseSliceTask task{i, &tag, k.rect, logSlice};
                EXPECT_EQ(worker(&task), 0);
                const int32_t* want = i == 0 ? k.slice0 : k.slice1;
                if (want[0] == want[1]) {
                    EXPECT_TRUE(gSliceCalls.empty());
                    continue;
                }
                ASSERT_EQ(gSliceCalls.size(), 1u);
                EXPECT_EQ(gSliceCalls[0], (std::vector<int32_t>{tag, k.rect[0], want[0], k.rect[2], want[1]}));
            }
}

// The pipeline is its passes in order, the residuals carried from each to the
// next: the border passes (spike removal, luma smoothing, chroma once and then
// chromaPasses more times), then the interior passes on the two row halves,
// each half seeing the other half's rows as they stood before the pass.
struct Planes {
    // Image and residuals travel together because a pass reads and writes both. TestFrame cannot
    // be copied, so a duplicate is made by building Planes of the same size and format and calling
    // copyFrom.
    TestFrame f, r;
    Planes(int32_t w, int32_t h, int32_t format) : f(w, h, format), r(w, h, format) {}
    void copyFrom(const Planes& o) {
        f.copyFrom(o.f);
        r.copyFrom(o.r);
    }
};

// Runs pass(frame, row0, row1) on both halves of rows [y0, y1) of p.
template <class Pass>
void bothHalves(Planes& p, int32_t y0, int32_t y1, Pass pass) {
    // The same split as the slices use: rows 20 to 82 are 62, half is 31, made 30, so mid is 50.
    const int32_t mid = y0 + (((y1 - y0) / 2) & ~1);
    const int32_t w = p.f.img.width, h = p.f.img.height, format = p.f.img.format;
    Planes before(w, h, format), other(w, h, format);
    before.copyFrom(p);
    other.copyFrom(p);
    // The second half runs on a copy taken before the pass, so near the seam it reads the first
    // half's rows unfiltered. The first half then runs on p, whose lower rows are still old
    // because slice 1 wrote only to the copy. Running both on p would let one half see the other's
    // results.
    pass(other, mid, y1);
    pass(p, y0, mid);
    // Take the bytes slice 1 wrote.
    for (auto [mine, theirs, old] : {std::make_tuple(&p.f, &other.f, &before.f), std::make_tuple(&p.r, &other.r, &before.r)})
        for (int32_t k = 0; k < 3; ++k)
            for (size_t b = 0; b < mine->plane[k].size; ++b)
                if (theirs->plane[k].bytes[b] != old->plane[k].bytes[b]) mine->plane[k].bytes[b] = theirs->plane[k].bytes[b];
}

TEST(DeNoisePipeline, RunsItsPassesInOrder) {
    const int32_t W = 100, H = 102, m = 20;
    for (int32_t format : {28, 25, 24, 15})
        for (int32_t level : {1, 3}) {
            const bool il = format == 15;
            Planes ref(W, H, format);
            noise(ref.f, 31);
            // The pipeline.
            const PipelineRun run = runPipeline(W, H, format, params(1, level, 3), nullptr, 31);
            ASSERT_EQ(run.result, 0);
            // The passes one by one.
            PassTables t;
            // Level 1 means threshold 4 and shift 1 with K3, level 3 means threshold 12 and shift
            // 2 with K5. The context is built for the planes passed in, since bothHalves calls
            // once with the copy and once with p.
            auto luma = [&](Planes& p) { return lumaContext(t, p.f, &p.r, level == 1 ? 4 : 12, level == 1 ? 1 : 2, m); };
            auto chroma = [&](Planes& p, const int32_t(*pattern)[2]) {
                return chromaContext(t, p.f, &p.r, 12, pattern, m);
            };
            // One border and one interior function exists per layout; the rectangle is given in
            // image pixels and rows for all of them, also where chroma has fewer rows.
            auto chromaBorder = [&](const DeNoiseChromaContext* c) {
                switch (format) {
                    case 28: return zul_plix_DeNoiseYcc420Sp_processPadding(c);
                    case 25: return zul_plix_DeNoiseYcc420P_processPadding(c);
                    case 24: return zul_plix_DeNoiseYcc422Sp_processPadding(c);
                    default: return zul_plix_DeNoiseYuv422I_processPadding(c);
                }
            };
            auto chromaPass = [&](const DeNoiseChromaContext* c, int32_t y0, int32_t y1) {
                switch (format) {
                    case 28: return zul_plix_DeNoiseYcc420Sp_process(c, m, y0, W - m, y1);
                    case 25: return zul_plix_DeNoiseYcc420P_process(c, m, y0, W - m, y1);
                    case 24: return zul_plix_DeNoiseYcc422Sp_process(c, m, y0, W - m, y1);
                    default: return zul_plix_DeNoiseYuv422I_process(c, m, y0, W - m, y1);
                }
            };
            {
                DeNoiseLumaContext lc = luma(ref);
                il ? zul_plix_DeNoiseYuv422I_processPaddingRemoveSpikeNoise(&lc)
                   : zul_plix_DeNoiseYPacked_processPaddingRemoveSpikeNoise(&lc);
                if (level == 1)
                    il ? zul_plix_DeNoiseYuv422I_processPaddingK3(&lc) : zul_plix_DeNoiseYPacked_processPaddingK3(&lc);
                else
                    il ? zul_plix_DeNoiseYuv422I_processPaddingK5(&lc) : zul_plix_DeNoiseYPacked_processPaddingK5(&lc);
                DeNoiseChromaContext cc = chroma(ref, ChromaPattern1);
                // Three chroma passes mean 1 + 3 = 4 border rounds, all with the first pattern.
                // They come before any interior pass, so the interior reads border pixels that are
                // already filtered.
                for (int32_t n = 0; n < 4; ++n) chromaBorder(&cc);
            }
            bothHalves(ref, m, H - m, [&](Planes& p, int32_t y0, int32_t y1) {
                DeNoiseLumaContext lc = luma(p);
                il ? zul_plix_DeNoiseYuv422I_processRemoveSpikeNoise(&lc, m, y0, W - m, y1)
                   : zul_plix_DeNoiseYPacked_processRemoveSpikeNoise(&lc, m, y0, W - m, y1);
            });
            bothHalves(ref, m, H - m, [&](Planes& p, int32_t y0, int32_t y1) {
                DeNoiseLumaContext lc = luma(p);
                if (level == 1)
                    il ? zul_plix_DeNoiseYuv422I_processK3(&lc, m, y0, W - m, y1)
                       : zul_plix_DeNoiseYPacked_processK3(&lc, m, y0, W - m, y1);
                else
                    il ? zul_plix_DeNoiseYuv422I_processK5(&lc, m, y0, W - m, y1)
                       : zul_plix_DeNoiseYPacked_processK5(&lc, m, y0, W - m, y1);
            });
            // The interior also takes four chroma passes for chromaPasses = 3, but each with its
            // own pattern, and each one is split and merged again before the next begins.
            for (const int32_t(*pattern)[2] : {ChromaPattern1, ChromaPattern2, ChromaPattern3, ChromaPattern4})
                bothHalves(ref, m, H - m, [&](Planes& p, int32_t y0, int32_t y1) {
                    DeNoiseChromaContext cc = chroma(p, pattern);
                    chromaPass(&cc, y0, y1);
                });
            EXPECT_EQ(run.frame, ref.f.bytes()) << format << " level " << level;
            EXPECT_EQ(run.residuals, ref.r.bytes()) << format << " level " << level;
        }
}

// The seam copies fit the arena the engine reserves, at the widest frame.
TEST(DeNoisePipeline, RunsInTheReservedArenaAtTheWidestFrame) {
    for (int32_t format : {15, 27}) {
        // Both formats hold 16384 bytes per image row at this width: 15 in one interleaved row, 27
        // in two planes of 8192. The 48 rows are just enough for two margins of 20 and 8 interior
        // rows.
        TestFrame f(8192, 48, format), r(8192, 48, format);
        noise(f, 1);
        const int32_t bytes = zul_plix_DeNoise_getBufferSize(8192, 8192);
        // The arena has exactly the size that getBufferSize reports for an 8192 x 8192 image, so a
        // request beyond the reserve makes the call fail.
        TestArena arena(static_cast<size_t>(bytes));
        DeNoise dn = params(1, 1, 3);
        dn.heap = arena.heap();
        dn.scratchImage = &r.img;
        EXPECT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &f.img, &f.img), 0);
        EXPECT_TRUE(arena.allReturned());
    }
}

// Flat areas with noise of known strength and one vertical edge: the noise
// falls, the step keeps its height.
TEST(DeNoisePipeline, LowersNoiseAndKeepsTheEdge) {
    for (int32_t level : {1, 2}) {
        const int32_t W = 160, H = 120, amp = level == 1 ? 2 : 4;
        TestFrame f(W, H, 28), r(W, H, 28);
        uint32_t seed = 77;
        auto rnd = [&]() {
            seed = seed * 1664525u + 1013904223u;
            // Gives whole numbers from -amp to amp; for amp = 2 the remainder is 0 to 4, shifted
            // to -2 to 2.
            return static_cast<int32_t>((seed >> 16) % (2 * amp + 1)) - amp;
        };
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) f.plane[0].at(y, x) = static_cast<uint8_t>((x < W / 2 ? 60 : 180) + rnd());
        // Halving cuts toward zero, so chroma noise is only -1 to 1 at level 1 and -2 to 2 at
        // level 2.
        for (int32_t y = 0; y < H / 2; ++y)
            for (int32_t b = 0; b < W; ++b) f.plane[1].at(y, b) = static_cast<uint8_t>(128 + rnd() / 2);
        // Returns the standard deviation over columns x0 to x1 and stores the mean. It reads f as
        // it stands, so calls before and after the filter measure the noisy and the filtered
        // picture. The rows keep clear of the top and bottom margins.
        auto stats = [&](int32_t x0, int32_t x1, bool chroma, double* mean) {
            double s = 0, s2 = 0;
            int32_t n = 0;
            for (int32_t y = 24; y < (chroma ? H / 2 - 12 : H - 24); ++y)
                for (int32_t x = x0; x < x1; ++x) {
                    const double v = chroma ? f.plane[1].at(y, x) : f.plane[0].at(y, x);
                    s += v;
                    s2 += v * v;
                    ++n;
                }
            *mean = s / n;
            return std::sqrt(s2 / n - *mean * *mean);
        };
        double m0, m1, mc;
        // Each window ends 16 columns short of the edge at column 80, so the step of 120 does not
        // enter the deviation.
        const double sdLeft = stats(24, 64, false, &m0), sdRight = stats(96, 136, false, &m1);
        const double sdChroma = stats(24, 136, true, &mc);
        TestArena arena(1 << 16);
        DeNoise dn = params(0, level, 1);
        dn.heap = arena.heap();
        dn.scratchImage = &r.img;
        ASSERT_EQ(zul_plix_DeNoise_reduceNoise(&dn, &f.img, &f.img), 0);
        double n0, n1, nc;
        // The noise must drop by more than a quarter on both sides and in chroma.
        EXPECT_LT(stats(24, 64, false, &n0), 0.75 * sdLeft) << level;
        EXPECT_LT(stats(96, 136, false, &n1), 0.75 * sdRight) << level;
        EXPECT_LT(stats(24, 136, true, &nc), 0.75 * sdChroma) << level;
        // The step between the two sides, next to the edge.
        double l = 0, rr = 0;
        for (int32_t y = 20; y < H - 20; ++y) {
            // The edge lies between columns 79 and 80; columns 78 and 81 are one step away on each
            // side, where averaging across the edge would show. The means over 80 rows must still
            // differ by 120, give or take 3.
            l += f.plane[0].at(y, W / 2 - 2);
            rr += f.plane[0].at(y, W / 2 + 1);
        }
        const double step = (rr - l) / (H - 40);
        EXPECT_NEAR(step, 120.0, 3.0) << level;
        EXPECT_NEAR(n1 - n0, m1 - m0, 2.0);
    }
}

}  // namespace

namespace {

// The 32-bit FNV-1a hash. The second parameter lets a hash continue from an earlier one, so
// several byte vectors can be folded into one number.
uint32_t fnv(const std::vector<uint8_t>& a, uint32_t h = 2166136261u) {
    for (uint8_t b : a) h = (h ^ b) * 16777619u;
    return h;
}

// Fixed bytes out for a fixed frame, the same on every architecture.
TEST(DeNoisePipeline, KnownBytesForAFixedFrame) {
    // Listed in the order of kFormats. Equal entries belong to 15 and 16, 19 and 20, 24 and 27,
    // and 26 and 28: noise fills bytes by position, and the two formats of each pair keep luma and
    // chroma bytes in the same places.
    const uint32_t expected[] = {0x9c067b15u, 0x9c067b15u, 0x9dd7f7f3u, 0x9dd7f7f3u, 0xde39da74u, 0xf3e18a71u, 0x6b78ed60u,
                                 0xde39da74u, 0x6b78ed60u};
    int32_t i = 0;
    for (int32_t format : kFormats) {
        const PipelineRun run = runPipeline(101, 100, format, params(1, 1, 3), nullptr, 99);
        ASSERT_EQ(run.result, 0);
        // The frame is hashed first and the residuals continue from its hash, so a change in
        // either one shows.
        const uint32_t h = fnv(run.residuals, fnv(run.frame));
        EXPECT_EQ(h, expected[i]) << format << " 0x" << std::hex << h;
        ++i;
    }
}

}  // namespace
