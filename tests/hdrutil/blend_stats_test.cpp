// Statistics before blend: block positions, histograms of every layout
// against a reference, counts, odd sizes and refusals.
#include "hdrutil/blend_stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "executor_fixture.h"
#include "radical_inverse.h"
#include "yuv_test_frame.h"

namespace {

constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

// Block k (from 1) of a w x h frame.
void blockAt(int32_t w, int32_t h, uint32_t k, int32_t* x, int32_t* y) {
    // u reverses 16 binary digits and v 10 ternary ones, so they are numerators over 2^16 = 65536
    // and 3^10 = 59049. The modulo restarts each sequence after its own period, so the two wrap at
    // different k.
    const uint32_t u = radicalInverse(k % 65536, 2, 16), v = radicalInverse(k % 59049, 3, 10);
    // The ternary value goes to the longer axis, and to x when the sides are equal.
    if (h > w) {
        *x = 2 * static_cast<int32_t>(uint64_t(w / 2) * u / 65536);
        *y = 2 * static_cast<int32_t>(uint64_t(h / 2) * v / 59049);
    } else {
        *x = 2 * static_cast<int32_t>(uint64_t(w / 2) * v / 59049);
        *y = 2 * static_cast<int32_t>(uint64_t(h / 2) * u / 65536);
    }
}
// Divides the mix by 255 with a multiply and a shift. Multiples of 255 come out exactly, so a
// equal to b lands in bin a under any mask. Other sums lean upward: 200 and 100 at 128 mix to
// 38200, and (9817400 + 65407) >> 16 = 150; a sum of 1 already lands in bin 1.
uint32_t bin(uint32_t a, uint32_t b, uint32_t m) { return ((b * m + a * (255 - m)) * 257 + 65407) >> 16; }

// Histograms from the layouts' byte positions.
std::vector<uint32_t> reference(YuvFrame& A, YuvFrame& B, TestImage& M, int32_t f, int32_t n) {
    // Word 0 is the sample count, words 1 to 256 the luma histogram, 257 to 512 and 513 to 768 the
    // two chroma histograms; the rest stay 0.
    std::vector<uint32_t> s(1025, 0);
    // A negative n is stored as 0, and the loop below does not run for it either.
    s[0] = n > 0 ? n : 0;
    const int32_t w = A.width(), h = A.height();
    const bool packed = f == 15 || f == 16 || f == 19 || f == 20;
    for (int32_t k = 1; k <= n; ++k) {
        int32_t x, y;
        blockAt(w, h, k, &x, &y);
        for (int32_t r = y; r < y + 2; ++r)
            for (int32_t c = x; c < x + 2; ++c) {
                // In packed layouts pixel c takes two bytes, with luma second in formats 19 and
                // 20: pixel 5 is at byte 11 there and at byte 10 in 15 and 16.
                const int32_t o = packed ? 2 * c + ((f == 19 || f == 20) ? 1 : 0) : c;
                ++s[1 + bin(A.at(0, o, r), B.at(0, o, r), M.at(c, r))];
            }
        // The mask pixel at the block's top left weights the chroma of the whole block, whereas
        // luma above uses the mask at its own position.
        const uint32_t m = M.at(x, y);
        auto add = [&](int p, int32_t bx, int32_t r, int32_t word) { ++s[word + bin(A.at(p, bx, r), B.at(p, bx, r), m)]; };
        switch (f) {
            case 15: case 16: case 19: case 20: {
                // Offsets inside the four bytes that hold two pixels. Because x is even, 2 * x is
                // the start of such a group: for format 15 at x = 132 the chroma bytes are 265 and
                // 267.
                const int uo = f == 15 ? 1 : f == 16 ? 3 : f == 19 ? 2 : 0;
                const int vo = f == 15 ? 3 : f == 16 ? 1 : f == 19 ? 0 : 2;
                for (int32_t r = y; r < y + 2; ++r) {
                    add(0, 2 * x + uo, r, 257);
                    add(0, 2 * x + vo, r, 513);
                }
                break;
            }
            case 24: case 27:
                // These formats have a chroma row for each luma row, so a block adds two counts to
                // either chroma histogram. The comparison with f swaps the order of the two bytes
                // in a pair.
                for (int32_t r = y; r < y + 2; ++r) {
                    add(1, x + (f == 27), r, 257);
                    add(1, x + (f == 24), r, 513);
                }
                break;
            // With separate planes both chroma coordinates are halved, and the even x and y make
            // that division exact.
            case 25: add(1, x / 2, y / 2, 257); add(2, x / 2, y / 2, 513); break;
            default: add(1, x + (f == 28), y / 2, 257); add(1, x + (f == 26), y / 2, 513); break;
        }
    }
    return s;
}

TEST(HDRUtilStatBeforeBlend, BlockPositionsAndBins) {
    // Block 2 by hand: v / 59049 = 2 / 3 gives x = 2 * floor(133.3) = 266, and u / 65536 = 1 / 4
    // gives y = 2 * floor(37.5) = 74.
    const int32_t want[][2] = {{132, 150}, {266, 74}, {44, 224}, {176, 36}};
    for (int k = 0; k < 4; ++k) {
        int32_t x, y;
        blockAt(400, 300, k + 1, &x, &y);
        EXPECT_EQ(x, want[k][0]);
        EXPECT_EQ(y, want[k][1]);
    }
    int32_t x, y;
    // Exchanging the sides exchanges the axes as well, so block 1 moves from (132, 150) to (150,
    // 132).
    blockAt(300, 400, 1, &x, &y);
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 132);
    EXPECT_EQ(bin(200, 100, 128), 150u);
    EXPECT_EQ(bin(77, 77, 201), 77u);
    // One block of a 400 x 300 frame: its four luma pixels mixed 200/100 at 128.
    TestArena arena(1 << 20);
    YuvFrame A(arena.heap(), 400, 300, 28), B(arena.heap(), 400, 300, 28);
    TestImage M(arena.heap(), 400, 300);
    A.fill([](int p, int, int) { return p == 0 ? 200 : 60; });
    B.fill([](int p, int, int) { return p == 0 ? 100 : 60; });
    M.fill([](int, int) { return 128; });
    // The filler shows that the function sets the words itself and does not add to what it finds.
    std::vector<uint32_t> stat(1025, 0xDEAD);
    ASSERT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(stat.data(), A.get(), B.get(), M.get(), 1), 0);
    EXPECT_EQ(stat[0], 1u);
    EXPECT_EQ(stat[1 + 150], 4u);
    EXPECT_EQ(stat[257 + 60], 1u);
    EXPECT_EQ(stat[513 + 60], 1u);
}

TEST(HDRUtilStatBeforeBlend, EveryLayoutAgainstReference) {
    TestArena arena(1 << 20);
    for (int32_t f : {15, 16, 19, 20, 24, 25, 26, 27, 28})
        for (auto wh : {std::pair<int, int>{60, 40}, std::pair<int, int>{37, 51}, std::pair<int, int>{2, 2}}) {
            SCOPED_TRACE(testing::Message() << "format " << f << " size " << wh.first << "x" << wh.second);
            // 37 x 51 takes the h > w branch and leaves its last column and row unsampled. 2 x 2
            // has a single block position, which then collects the 2500 samples.
            YuvFrame A(arena.heap(), wh.first, wh.second, f), B(arena.heap(), wh.first, wh.second, f);
            TestImage M(arena.heap(), wh.first, wh.second);
            A.fill([](int p, int x, int y) { return patternByte(x, y + 9 * p, 7); });
            B.fill([](int p, int x, int y) { return patternByte(x, y + 9 * p, 8); });
            M.fill([](int x, int y) { return patternByte(x, y, 9); });
            std::vector<uint32_t> stat(1025, 0xDEAD);
            ASSERT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(stat.data(), A.get(), B.get(), M.get(), 2500), 0);
            EXPECT_EQ(stat, reference(A, B, M, f, 2500));
            // Counts per histogram, and the unused words.
            uint64_t sums[3] = {0, 0, 0};
            for (int hh = 0; hh < 3; ++hh)
                for (int b = 0; b < 256; ++b) sums[hh] += stat[1 + 256 * hh + b];
            // The totals are checked without the reference: a block gives four luma counts, and
            // one or two per chroma histogram depending on whether chroma rows are halved.
            const bool half = f == 25 || f == 26 || f == 28;
            EXPECT_EQ(sums[0], 4u * 2500);
            EXPECT_EQ(sums[1], (half ? 1u : 2u) * 2500);
            EXPECT_EQ(sums[2], sums[1]);
            for (int i = 769; i < 1025; ++i) EXPECT_EQ(stat[i], 0u);
        }
}

// Walks shorter than, equal to and just longer than the stretch the walk
// asks for ahead of its reads count the same blocks as the reference.
TEST(HDRUtilStatBeforeBlend, ShortWalksAgainstReference) {
    TestArena arena(1 << 20);
    for (int32_t f : {15, 24, 25, 28})
        for (int32_t n : {0, 1, 2, 15, 16, 17, 31, 33}) {
            SCOPED_TRACE(testing::Message() << "format " << f << " samples " << n);
            YuvFrame A(arena.heap(), 38, 26, f), B(arena.heap(), 38, 26, f);
            TestImage M(arena.heap(), 38, 26);
            A.fill([](int p, int x, int y) { return patternByte(x, y + 9 * p, 17); });
            B.fill([](int p, int x, int y) { return patternByte(x, y + 9 * p, 18); });
            M.fill([](int x, int y) { return patternByte(x, y, 19); });
            std::vector<uint32_t> stat(1025, 0xDEAD);
            // For n = 0 the expected result is 1025 zeros, so the filler has to be cleared even
            // when no block is visited.
            ASSERT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(stat.data(), A.get(), B.get(), M.get(), n), 0);
            EXPECT_EQ(stat, reference(A, B, M, f, n));
        }
}

// Split over the executor's workers, every run counting its own stretch of
// the sequence: the same words as one walk, for every layout and worker
// count, sample counts below and above the split threshold, and a count that
// does not divide evenly; a fork that fails is reported after the join.
TEST(HDRUtilStatBeforeBlend, SplitRunsGiveTheCountsOfOneWalk) {
    TestArena arena(1 << 20);
    for (int32_t f : {15, 20, 24, 25, 27, 28}) {
        SCOPED_TRACE(testing::Message() << "format " << f);
        YuvFrame A(arena.heap(), 61, 47, f), B(arena.heap(), 61, 47, f);
        TestImage M(arena.heap(), 61, 47);
        A.fill([](int p, int x, int y) { return patternByte(x, y + 5 * p, 11); });
        B.fill([](int p, int x, int y) { return patternByte(x, y + 5 * p, 12); });
        M.fill([](int x, int y) { return patternByte(x, y, 13); });
        // 70001 lies past both periods, 65536 and 59049, so a run that starts late in the sequence
        // has to wrap exactly as one long walk does. 4099 is prime and leaves a remainder for two
        // or more workers.
        for (int32_t n : {7, 99, 100, 4099, 70001}) {
            std::vector<uint32_t> one(1025, 0);
            ASSERT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(one.data(), A.get(), B.get(), M.get(), n), 0);
            for (int32_t workers : workerCounts()) {
                TestExecutor ex(workers);
                std::vector<uint32_t> split(1025, 0xDEAD);
                ASSERT_EQ(zul_plix::hdrutil::getStatBeforeBlendOn(ex.get(), split.data(), A.get(), B.get(), M.get(),
                                                                  n),
                          0);
                // Word 0 is part of the comparison: it must be the full n and not the share of one
                // run.
                EXPECT_EQ(split, one) << n << " samples, " << workers << " workers";
            }
        }
    }
    YuvFrame A(arena.heap(), 64, 48, 28), B(arena.heap(), 64, 48, 28);
    TestImage M(arena.heap(), 64, 48);
    TestExecutor ex(3);
    // The second of the forks fails, and the count of 2 shows that none is tried after it.
    ForkFailure fail(2, 0x80000004);
    std::vector<uint32_t> s(1025, 0);
    EXPECT_EQ(zul_plix::hdrutil::getStatBeforeBlendOn(ex.get(), s.data(), A.get(), B.get(), M.get(), 1000),
              static_cast<int32_t>(0x80000004u));
    EXPECT_EQ(fail.forks(), 2);
}

TEST(HDRUtilStatBeforeBlend, MasksAndCounts) {
    TestArena arena(1 << 20);
    YuvFrame A(arena.heap(), 64, 48, 26), B(arena.heap(), 64, 48, 26);
    TestImage zero(arena.heap(), 64, 48), full(arena.heap(), 64, 48), any(arena.heap(), 64, 48);
    A.fill([](int p, int x, int y) { return patternByte(x, y + 3 * p, 1); });
    B.fill([](int p, int x, int y) { return patternByte(x, y + 3 * p, 2); });
    zero.fill([](int, int) { return 0; });
    full.fill([](int, int) { return 255; });
    any.fill([](int x, int y) { return patternByte(x, y, 3); });
    std::vector<uint32_t> s1(1025), s2(1025), s3(1025);
    // With mask 0 the mix is 255 * a and with mask 255 it is 255 * b, both exact in the bins. That
    // is why B cannot influence this result, nor A the one for the full mask below.
    ASSERT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s1.data(), A.get(), B.get(), zero.get(), 999), 0);
    ASSERT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s2.data(), A.get(), A.get(), any.get(), 999), 0);
    EXPECT_EQ(s1, s2);  // mask 0 gives A's histograms, as does A with itself under any mask
    ASSERT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s1.data(), A.get(), B.get(), full.get(), 999), 0);
    ASSERT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s3.data(), B.get(), B.get(), zero.get(), 999), 0);
    EXPECT_EQ(s1, s3);
    // 100000 samples: both axes wrap once.
    ASSERT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s1.data(), A.get(), B.get(), any.get(), 100000), 0);
    // Wrapping does not simply replay the blocks: sample 65537 has the u of sample 1, but its v is
    // that of 65537 - 59049 = 6488.
    EXPECT_EQ(s1, reference(A, B, any, 26, 100000));
    for (int32_t n : {0, -5}) {
        std::vector<uint32_t> s(1025, 7);
        // A count of 0 or less is no error; the call succeeds and clears the words, the count
        // included.
        ASSERT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s.data(), A.get(), B.get(), any.get(), n), 0);
        EXPECT_EQ(s, std::vector<uint32_t>(1025, 0));
    }
}

TEST(HDRUtilStatBeforeBlend, Refusals) {
    TestArena arena(1 << 18);
    YuvFrame A(arena.heap(), 8, 6, 28), B(arena.heap(), 8, 6, 28), C(arena.heap(), 8, 6, 26);
    YuvFrame tall(arena.heap(), 8, 8, 28), f17(arena.heap(), 8, 6, 17), u8(arena.heap(), 8, 6, 56);
    YuvFrame thinA(arena.heap(), 1, 6, 28), thinB(arena.heap(), 1, 6, 28);
    TestImage M(arena.heap(), 8, 6), wide(arena.heap(), 9, 6), thinM(arena.heap(), 1, 6);
    // A copy of the descriptor, so B keeps its chroma plane for the other calls.
    zul_plix::Image noChroma = *B.get();
    noChroma.plane1 = nullptr;
    // The value 7 must survive the refusals. This differs from a count of 0, which succeeds and
    // clears the buffer.
    std::vector<uint32_t> s(1025, 7);
    EXPECT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(nullptr, A.get(), B.get(), M.get(), 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s.data(), nullptr, B.get(), M.get(), 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s.data(), A.get(), nullptr, M.get(), 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s.data(), A.get(), B.get(), nullptr, 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s.data(), A.get(), C.get(), M.get(), 10), kInvalid);
    // B has the mask's size but format 28, so it is refused in the role of the mask.
    EXPECT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s.data(), A.get(), B.get(), B.get(), 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s.data(), f17.get(), f17.get(), M.get(), 10), kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s.data(), u8.get(), u8.get(), M.get(), 10), kUnsupported);
    EXPECT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s.data(), A.get(), tall.get(), M.get(), 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s.data(), A.get(), B.get(), wide.get(), 10), kInvalid);
    // The three images agree in size, so the refusal is due to the width of 1, in which no 2 x 2
    // block fits.
    EXPECT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s.data(), thinA.get(), thinB.get(), thinM.get(), 10), kInvalid);
    EXPECT_EQ(zul_plix_HDRUtil_getStatBeforeBlend(s.data(), A.get(), &noChroma, M.get(), 10), kInvalid);
    EXPECT_EQ(s, std::vector<uint32_t>(1025, 7));
}

}  // namespace
