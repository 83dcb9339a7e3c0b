/*
 * Checks the chroma denoise passes on small synthetic frames whose results can be worked out by
 * hand. Most tests fill a frame, pair it with a residual frame, build a context over both, run a
 * pass and read back bytes and signed residuals, which together hold the filtered value as 256 *
 * byte + residual. The passes filter in place, so many expected values depend on which neighbours
 * were done first. A context only points at its frames and tables, so these must stay alive
 * through the call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "contexts.h"
#include "denoise/chroma_border.h"
#include "denoise/passes.h"

using namespace zul_plix;

namespace {

// The numbers choose the layout of a TestFrame and, in runInterior, the pass: 26 and 28 share the
// semi-planar 4:2:0 one.
constexpr int32_t kYuv420Sp = 26, kYvu420Sp = 28, kYuv420P = 25, kYuv422Sp = 24;

// Chroma byte and residual of pair j of chroma row cr, component k (0 or 1).
struct ChromaAt {
    // These are references, so reads made after a pass see its output, and both frames must
    // outlive this view.
    TestFrame& f;
    TestFrame& r;
    bool planar;
    uint8_t byte(int32_t cr, int32_t j, int32_t k) const {
        // k counts components in storage order. Component 1 of pair 10 is byte 21 of plane 1 in a
        // semi-planar frame and column 10 of plane 2 in a planar one.
        return planar ? f.plane[1 + k].at(cr, j) : f.plane[1].at(cr, 2 * j + k);
    }
    int8_t res(int32_t cr, int32_t j, int32_t k) const {
        // Residuals sit in unsigned bytes as two's complement, so a stored 248 reads as -8.
        return static_cast<int8_t>(planar ? r.plane[1 + k].at(cr, j) : r.plane[1].at(cr, 2 * j + k));
    }
};

void flat(TestFrame& f, uint8_t luma, uint8_t chroma) {
    fillPlane(f.plane[0], luma);
    fillPlane(f.plane[1], chroma);
    // Semi-planar layouts keep both components in plane 1, which leaves nothing to fill in plane
    // 2.
    if (f.plane[2].size > 0) fillPlane(f.plane[2], chroma);
}

int32_t runInterior(int32_t format, const DeNoiseChromaContext* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    switch (format) {
        case kYuv420P: return zul_plix_DeNoiseYcc420P_process(c, x0, y0, x1, y1);
        case kYuv422Sp:
        case 27: return zul_plix_DeNoiseYcc422Sp_process(c, x0, y0, x1, y1);
        // Takes 26 and 28, but also any number not listed above, so a layout with another pass
        // needs a case of its own.
        default: return zul_plix_DeNoiseYcc420Sp_process(c, x0, y0, x1, y1);
    }
}

// The flat frame: every distant sample is accepted (n = 12); in the first row
// the residual is -8, and -9 where the left neighbour is already filtered
// (the first pairs of the second and third group and the four single pairs).
TEST(DeNoiseChroma, FlatFrameResidualPattern) {
    struct Case {
        int32_t format;
        uint8_t chroma;
        int32_t threshold;
        int8_t plain, afterFiltered;
    };
    // At T = 12 the loss grows with the value: 255 loses 255 * 256 * 8 / 32768 = 15.9, hence -16,
    // and 0 loses nothing. For T from 1 to 3, T >> 2 is 0, so no distant sample is accepted and
    // five samples remain: 5 * 6553 = 32765, which is 3 below 32768.
    const Case cases[] = {
        {kYvu420Sp, 128, 12, -8, -9}, {kYuv420P, 128, 12, -8, -9}, {kYuv422Sp, 128, 12, -8, -9},
        {kYvu420Sp, 255, 12, -16, -17}, {kYvu420Sp, 0, 12, 0, 0},  {kYuv420P, 128, 3, -3, -4},
        {kYvu420Sp, 128, 1, -3, -4},    {kYuv422Sp, 128, 2, -3, -4},
    };
    for (const Case& k : cases) {
        TestFrame f(100, 100, k.format), r(100, 100, k.format);
        flat(f, 90, k.chroma);
        PassTables t;
        DeNoiseChromaContext ctx = chromaContext(t, f, &r, k.threshold, ChromaPattern1);
        EXPECT_EQ(runInterior(k.format, &ctx, 20, 20, 76, 80), 0);  // 28 pairs
        const bool planar = k.format == kYuv420P;
        ChromaAt at{f, r, planar};
        const int32_t firstRow = k.format == kYuv422Sp ? 20 : 10;
        const int32_t lastRow = k.format == kYuv422Sp ? 79 : 39;
        for (int32_t j = 10; j < 38; ++j) {
            const int32_t p = j - 10;
            // A group reads its samples before any of its eight pairs is written, so only its
            // first pair sees a filtered left neighbour. Single pairs are written one at a time,
            // so each from 24 on sees the one before it.
            const bool seesFiltered = p == 8 || p == 16 || p >= 24;
            for (int32_t c = 0; c < 2; ++c) {
                EXPECT_EQ(at.byte(firstRow, j, c), k.chroma) << k.format << " pair " << p;
                EXPECT_EQ(at.res(firstRow, j, c), seesFiltered ? k.afterFiltered : k.plain)
                    << k.format << " " << int(k.chroma) << " T" << k.threshold << " pair " << p;
            }
        }
        if (k.chroma == 128 && k.threshold == 12) {
            // Rows further down accumulate more filtered neighbours; the first
            // twenty luma rows of the pass stay within -12 to -8.
            for (int32_t cr = firstRow; cr <= lastRow; ++cr)
                for (int32_t j = 10; j < 38; ++j)
                    for (int32_t c = 0; c < 2; ++c) {
                        ASSERT_EQ(at.byte(cr, j, c), 128);
                        // Beyond twenty luma rows only the byte is held to 128, since the residual
                        // may drift further as filtered neighbours add up.
                        if ((cr - firstRow) * (k.format == kYuv422Sp ? 1 : 2) >= 20) continue;
                        ASSERT_GE(at.res(cr, j, c), -12) << k.format << " row " << cr << " pair " << j << " c" << c;
                        ASSERT_LE(at.res(cr, j, c), -8) << cr << " " << j;
                    }
        }
        // Outside the range nothing changes; luma and its residuals never do.
        EXPECT_EQ(at.res(firstRow, 9, 0), 0);
        // The end column 76 is exclusive, so the range covers pairs 10 to 37. The pairs and rows
        // tested here lie directly next to it, where a bound wrong by one would show.
        EXPECT_EQ(at.res(firstRow, 38, 1), 0);
        EXPECT_EQ(at.res(firstRow - 1, 20, 0), 0);
        EXPECT_EQ(at.res(lastRow + 1, 20, 0), 0);
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 100; ++x) {
                ASSERT_EQ(f.plane[0].at(y, x), 90);
                ASSERT_EQ(r.plane[0].at(y, x), 0);
            }
    }
}

// Tolerances at T = 12: chroma within 2 (T >> 2 = 3 exclusive), luma within 11.
TEST(DeNoiseChroma, AcceptanceTolerances) {
    struct Case {
        int32_t dChroma, dLuma;
        bool accepted;
    };
    // The cases sit on both sides of each limit. The last one has two negative differences, so it
    // also checks that magnitudes are compared.
    const Case cases[] = {{2, 0, true}, {3, 0, false}, {0, 11, true}, {0, 12, false}, {-2, -11, true}};
    for (const Case& k : cases) {
        TestFrame f(100, 100, kYvu420Sp), r(100, 100, kYvu420Sp);
        flat(f, 90, 128);
        // Centre pair at luma (40, 40); its seven distant samples.
        for (int32_t i = 1; i < 8; ++i) {
            // The offsets are in luma pixels. Below, lx also serves as the byte column in plane 1,
            // where pair lx / 2 starts at byte 2 * (lx / 2); the two agree only for even lx.
            const int32_t lx = 40 + ChromaPattern1[i][0], ly = 40 + ChromaPattern1[i][1];
            f.plane[0].at(ly, lx) = static_cast<uint8_t>(90 + k.dLuma);
            f.plane[1].at(ly >> 1, lx) = static_cast<uint8_t>(128 + k.dChroma + 40 * (k.dChroma == 0 ? 0 : 0));
            f.plane[1].at(ly >> 1, lx + 1) = static_cast<uint8_t>(128 + k.dChroma);
        }
        if (k.dChroma == 0) {  // make an accepted sample visible through its residual sum
            for (int32_t i = 1; i < 8; ++i) {
                const int32_t lx = 40 + ChromaPattern1[i][0], ly = 40 + ChromaPattern1[i][1];
                // Seven accepted samples with residual 100 add 700 to the sum and lift the result
                // from 32760 to 32818, well away from the 32765 of a rejection.
                r.plane[1].at(ly >> 1, lx) = 100;
            }
        }
        PassTables t;
        DeNoiseChromaContext ctx = chromaContext(t, f, &r, 12, ChromaPattern1);
        zul_plix_DeNoiseYcc420Sp_process(&ctx, 40, 40, 42, 42);  // one pair, single form
        // Joins byte and residual into one value, so a change too small to move the byte still
        // counts.
        const int32_t v = 256 * f.plane[1].at(20, 40) + static_cast<int8_t>(r.plane[1].at(20, 40));
        // Only the five near samples are left, all of them 128, with the factor 6553 for a count
        // of 5. The result is 32765, that is byte 128 with residual -3.
        const int32_t rejectedValue = (5 * 32768 * 6553 + 16384) >> 15;
        if (k.accepted)
            EXPECT_NE(v, rejectedValue) << k.dChroma << " " << k.dLuma;
        else
            EXPECT_EQ(v, rejectedValue) << k.dChroma << " " << k.dLuma;
    }
}

// Eleven contributing samples (six distant ones accepted, one rejected by its
// luma) with byte sum 1195 and residual sum 180: the single form gives
// v = 27819, the group form 27818. A range of 1 or 7 pairs does the first pair
// on its own; a range of 8 or 18 pairs puts it in a group.
TEST(DeNoiseChroma, SingleAndGroupFormsOfOnePair) {
    struct Case {
        int32_t pairs;
        int8_t residual;
    };
    // 27819 = 109 * 256 - 85, 27818 = 109 * 256 - 86.
    const Case cases[] = {{1, -85}, {7, -85}, {8, -86}, {18, -86}};
    // The sum is 1195 * 256 + 180 = 306100 and the factor for 11 samples is 2978. Their product
    // over 32768 is 27818.78, so the single form matches rounding to nearest and the group form
    // matches dropping the fraction.
    for (const Case& k : cases) {
        TestFrame f(100, 100, kYvu420Sp), r(100, 100, kYvu420Sp);
        flat(f, 90, 128);
        for (int32_t cr = 0; cr < 50; ++cr)
            for (int32_t j = 0; j < 50; ++j) {
                // Changes only the first component; the second stays at 128 and is not checked.
                f.plane[1].at(cr, 2 * j) = 109;
                r.plane[1].at(cr, 2 * j) = 16;
            }
        // Centre pair 20 of chroma row 20 (luma (40, 40)); its left and right
        // neighbours 107 with residual 18.
        for (int32_t j : {19, 21}) {
            f.plane[1].at(20, 2 * j) = 107;
            r.plane[1].at(20, 2 * j) = 18;
        }
        // A luma difference of 50 is far above T = 12, which drops this one distant sample and
        // leaves 11 of 12.
        f.plane[0].at(40 + ChromaPattern1[1][1], 40 + ChromaPattern1[1][0]) = 140;
        PassTables t;
        DeNoiseChromaContext ctx = chromaContext(t, f, &r, 12, ChromaPattern1);
        EXPECT_EQ(zul_plix_DeNoiseYcc420Sp_process(&ctx, 40, 40, 40 + 2 * k.pairs, 42), 0);
        // Both forms give the same byte, so only the residual can tell them apart.
        EXPECT_EQ(f.plane[1].at(20, 40), 109) << k.pairs;
        EXPECT_EQ(static_cast<int8_t>(r.plane[1].at(20, 40)), k.residual) << k.pairs;
    }
}

TEST(DeNoiseChroma, RangeIsTakenOnEvenBounds) {
    TestFrame a(100, 100, kYvu420Sp), ra(100, 100, kYvu420Sp), b(100, 100, kYvu420Sp), rb(100, 100, kYvu420Sp);
    uint32_t seed = 3;
    for (TestFrame* f : {&a})
        for (int32_t k = 0; k < 2; ++k)
            for (int32_t rr = 0; rr < f->plane[k].rows; ++rr)
                for (int32_t x = 0; x < f->plane[k].rowBytes; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    // Values from 120 to 127 can differ by more than the chroma tolerance of 2, so
                    // distant samples may be accepted or rejected.
                    f->plane[k].at(rr, x) = static_cast<uint8_t>(120 + (seed >> 29));
                }
    b.copyFrom(a);
    PassTables t;
    DeNoiseChromaContext ca = chromaContext(t, a, &ra, 12, ChromaPattern2);
    DeNoiseChromaContext cb = chromaContext(t, b, &rb, 12, ChromaPattern2);
    zul_plix_DeNoiseYcc420Sp_process(&ca, 21, 21, 75, 43);
    zul_plix_DeNoiseYcc420Sp_process(&cb, 20, 20, 74, 42);
    EXPECT_EQ(a.bytes(), b.bytes());
    EXPECT_EQ(ra.bytes(), rb.bytes());
    // Rows 20 to 41 (chroma rows 10 to 20), pairs 10 to 36.
    TestFrame c(100, 100, kYvu420Sp);
    c.copyFrom(b);
    // A nonzero residual marks a pair as filtered. A filtered pair may also end up with residual
    // 0, so these two checks rest on the fixed seed and can fail if the noise or the tables
    // change.
    EXPECT_NE(rb.plane[1].at(10, 20), 0);
    EXPECT_NE(rb.plane[1].at(20, 73), 0);
    // The end row 42 makes chroma row 20 the last one, and the end column 74 makes bytes 72 and 73
    // the last pair. Row 21 and byte 74 are the first outside.
    EXPECT_EQ(rb.plane[1].at(21, 20), 0);
    EXPECT_EQ(rb.plane[1].at(10, 74), 0);
    EXPECT_EQ(rb.plane[1].at(9, 20), 0);
}

TEST(DeNoiseChroma, BothComponentOrdersGiveTheSameBytes) {
    TestFrame a(100, 100, kYuv420Sp), ra(100, 100, kYuv420Sp), b(100, 100, kYvu420Sp), rb(100, 100, kYvu420Sp);
    uint32_t seed = 11;
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t rr = 0; rr < a.plane[k].rows; ++rr)
            for (int32_t x = 0; x < a.plane[k].rowBytes; ++x) {
                seed = seed * 1664525u + 1013904223u;
                a.plane[k].at(rr, x) = static_cast<uint8_t>(100 + (seed >> 28));
            }
    b.copyFrom(a);
    PassTables t;
    DeNoiseChromaContext ca = chromaContext(t, a, &ra, 12, ChromaPattern1);
    DeNoiseChromaContext cb = chromaContext(t, b, &rb, 12, ChromaPattern1);
    zul_plix_DeNoiseYcc420Sp_process(&ca, 20, 20, 80, 80);
    zul_plix_DeNoiseYcc420Sp_process(&cb, 20, 20, 80, 80);
    // Equal output from equal input bytes shows that the pass treats both bytes of a pair alike
    // and does not depend on which component comes first.
    EXPECT_EQ(a.bytes(), b.bytes());
    EXPECT_EQ(ra.bytes(), rb.bytes());
}

// The border pass: strips and corners tile the frame less its outer ring,
// whose bytes are smoothed and whose residuals stay 0.
TEST(DeNoiseChromaBorder, CoversTheBorderAndKeepsRingResiduals) {
    for (int32_t format : {kYvu420Sp, kYuv420P, kYuv422Sp}) {
        TestFrame f(100, 80, format), r(100, 80, format);
        flat(f, 90, 128);
        PassTables t;
        DeNoiseChromaContext ctx = chromaContext(t, f, &r, 12, ChromaPattern1);
        EXPECT_EQ(format == kYuv420P   ? zul_plix_DeNoiseYcc420P_processPadding(&ctx)
                  : format == kYuv422Sp ? zul_plix_DeNoiseYcc422Sp_processPadding(&ctx)
                                        : zul_plix_DeNoiseYcc420Sp_processPadding(&ctx),
                  0);
        // The areas run with patterns of their own, so this checks that the caller's pattern is in
        // the context again afterwards.
        EXPECT_EQ(ctx.pattern, ChromaPattern1);
        ChromaAt at{f, r, format == kYuv420P};
        const bool half = format != kYuv422Sp;
        // L is the last chroma row and P the number of pairs in a row. For 80 luma rows, 4:2:0 has
        // 40 chroma rows and 4:2:2 has 80.
        const int32_t rows = half ? 40 : 80, L = rows - 1, P = 50;
        for (int32_t cr = 0; cr < rows; ++cr)
            for (int32_t j = 0; j < P; ++j)
                for (int32_t c = 0; c < 2; ++c) {
                    const int32_t ly = half ? 2 * cr : cr;
                    const bool ring = cr == 0 || cr == L || j == 0 || j == P - 1;
                    // The inner rectangle belongs to the interior pass, so the border pass must
                    // leave its residuals at 0.
                    const bool inner = ly >= 20 && ly < 60 && 2 * j >= 20 && 2 * j < 80;
                    // The areas start at luma row 2 and stop before row 78. In 4:2:0 luma row 2 is
                    // chroma row 1, right next to the ring. In 4:2:2, rows 1 and 78 fall between
                    // the ring and the areas and get no residual.
                    const bool skipped422 = !half && (cr == 1 || cr == L - 1);
                    ASSERT_EQ(at.byte(cr, j, c), 128) << format << " " << cr << "," << j;
                    if (ring || inner || skipped422)
                        ASSERT_EQ(at.res(cr, j, c), 0) << format << " " << cr << "," << j;
                    else
                        ASSERT_LT(at.res(cr, j, c), 0) << format << " " << cr << "," << j;
                }
    }
}

TEST(DeNoiseChromaBorder, RingUsesTheSmoothedSamplesBeforeIt) {
    TestFrame f(100, 80, kYvu420Sp), r(100, 80, kYvu420Sp);
    flat(f, 90, 128);
    f.plane[1].at(0, 0) = 200;  // c(0,0), first component
    f.plane[1].at(0, 2) = 100;  // c(0,1)
    f.plane[1].at(1, 0) = 60;   // c(1,0)
    f.plane[1].at(0, 4) = 40;   // c(0,2)
    PassTables t;
    DeNoiseChromaContext ctx = chromaContext(t, f, &r, 12, ChromaPattern1);
    zul_plix_DeNoiseYcc420Sp_processPadding(&ctx);
    // A corner counts itself twice and adds its two neighbours as they were before smoothing: (400
    // + 100 + 60 + 2) >> 2 = 140.
    const int32_t c00 = (2 * 200 + 100 + 60 + 2) >> 2;
    EXPECT_EQ(f.plane[1].at(0, 0), c00);
    // The left neighbour enters as the smoothed 140, the right one still as 40. The sample below
    // is read back from the frame because the top-left corner area filters it too, so 128 cannot
    // be assumed.
    EXPECT_EQ(f.plane[1].at(0, 2), (c00 + 100 + 40 + f.plane[1].at(1, 2) + 2) >> 2);
    EXPECT_EQ(f.plane[1].at(0, 1), 128);  // the second component of a flat ring stays
    EXPECT_EQ(r.plane[1].at(0, 0), 0);
}

// The border areas: four strips that follow the inner rectangle and four
// corners at fixed columns, in order, with the one-sided patterns and the
// corner patterns derived from the top and bottom ones.
struct AreaCall {
    // Holds the eight offsets by value. The context's pattern changes from area to area, so a
    // saved pointer might not lead to the same offsets later.
    int32_t r[4];
    int32_t pattern[8][2];
};
std::vector<AreaCall> gAreaCalls;

// Has the signature of a pass but filters nothing. That signature leaves no room for a collector,
// hence the global list. It returns 0 as the passes do on success.
int32_t logArea(const DeNoiseChromaContext* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    AreaCall a{{x0, y0, x1, y1}, {}};
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t k = 0; k < 2; ++k) a.pattern[i][k] = c->pattern[i][k];
    gAreaCalls.push_back(a);
    return 0;
}

TEST(DeNoiseChromaBorder, AreasAndTheirPatterns) {
    struct Case {
        int32_t rect[4];
        int32_t areas[8][4];
    };
    // In the first case the rectangle's sides coincide with the fixed columns 20 and 80, so fixed
    // and following edges look the same. The second moves all four: the top strip now ends at row
    // 26 but still spans 20 to 80, while the left strip reaches column 24.
    const Case cases[] = {
        {{20, 20, 80, 60},
         {{20, 2, 80, 20}, {20, 60, 80, 78}, {2, 20, 20, 60}, {80, 20, 98, 60},
          {2, 2, 20, 20}, {80, 2, 98, 20}, {2, 60, 20, 78}, {80, 60, 98, 78}}},
        {{24, 26, 72, 50},
         {{20, 2, 80, 26}, {20, 50, 80, 78}, {2, 26, 24, 50}, {72, 26, 98, 50},
          {2, 2, 20, 26}, {80, 2, 98, 26}, {2, 50, 20, 78}, {80, 50, 98, 78}}},
    };
    for (const Case& k : cases) {
        TestFrame f(100, 80, kYvu420Sp), r(100, 80, kYvu420Sp);
        PassTables t;
        DeNoiseChromaContext ctx = chromaContext(t, f, &r, 12, ChromaPattern2);
        for (int32_t i = 0; i < 4; ++i) ctx.rect[i] = k.rect[i];
        // The list outlives a case, so without this the second case would start with eight old
        // entries.
        gAreaCalls.clear();
        denoise::chromaBorderAreas(&ctx, logArea);
        // Fatal on purpose, because the loop below indexes eight entries.
        ASSERT_EQ(gAreaCalls.size(), 8u);
        EXPECT_EQ(ctx.pattern, ChromaPattern2);
        // Listed in the order of the strip calls, so that the area number can serve as index.
        const int32_t(*sides[4])[2] = {ChromaPatternTop, ChromaPatternBottom, ChromaPatternLeft, ChromaPatternRight};
        for (int32_t a = 0; a < 8; ++a) {
            const AreaCall& c = gAreaCalls[a];
            for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(c.r[i], k.areas[a][i]) << "area " << a;
            for (int32_t i = 0; i < 8; ++i) {
                // Corners 4..7: top-left, top-right, bottom-left, bottom-right.
                const int32_t(*from)[2] = a < 4 ? sides[a] : (a < 6 ? ChromaPatternTop : ChromaPatternBottom);
                const int32_t dx = from[i][0], mag = dx < 0 ? -dx : dx;
                // Left corners, with even a, take the magnitude of the offset and right corners
                // its negative, so the samples lie towards the middle of the frame. An offset of
                // -6 becomes 6 at the top left and stays -6 at the top right.
                const int32_t want = a < 4 ? dx : (a % 2 == 0 ? mag : -mag);
                EXPECT_EQ(c.pattern[i][0], want) << "area " << a << " pair " << i;
                EXPECT_EQ(c.pattern[i][1], from[i][1]) << "area " << a << " pair " << i;
            }
        }
    }
}

}  // namespace
