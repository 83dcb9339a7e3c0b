// Finds how much of a frame is near black and near white by averaging Gaussian weights over
// windows of a small luma copy. The divisor chosen at set-up fixes the luma size, and with it the
// length of the ring rows, so evaluation accepts only frames that shrink to that same size.
// Evaluation shrinks the frame, turns each luma value into four weights, updates four running sums
// and counts the window means, then reads one level from each histogram. The calls go construct,
// init, any number of evaluations, destruct; rings and histograms are cleared on each evaluation,
// so nothing carries over between frames.
#define ZUL_PLIX_CHECKER_INSTANCE 1

#include "checker/hdr_checker.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/convert.h"
#include "core/double.h"
#include "core/heap2.h"
#include "core/result.h"
#include "image/image.h"
#include "image/shrink.h"

using namespace zul_plix_ck_quendra;
namespace res = zul_plix_result;

namespace {

// Table widths by channel.
constexpr int32_t kTableWidth[kHDRCheckerChannels] = {80, 10, 80, 13};
// Channel whose histogram gives each level slot.
constexpr int32_t kChannelOfSlot[kHDRCheckerChannels] = {1, 0, 2, 3};

constexpr int32_t kBins = 256;
// floor(B / 225) for every B below 2^17 as ((B << 15) x kDiv225) >> 54.
constexpr uint64_t kDiv225 = 0x91A2B3C5u;

// Each row has 15 extra entries on the left that stay zero. For a luma width of 192 that is 16 x
// (192 + 15) = 3312 entries.
inline int64_t ringEntries(int32_t lumaWidth) {
    return static_cast<int64_t>(kHDRCheckerRingRows) * (static_cast<int64_t>(lumaWidth) + kHDRCheckerWindow);
}

template <typename T>
T* take(HDRChecker* checker, int64_t bytes) {
    return static_cast<T*>(zul_plix_ck_quendra_Heap2_malloc(&checker->env->heap, static_cast<Heap2Size>(bytes)));
}

// Nulls the caller's pointer as well, so a second release does nothing. With no environment the
// pointer is dropped without a free.
template <typename T>
void release(HDRChecker* checker, T*& block) {
    if (block == nullptr) return;
    if (checker->env != nullptr) zul_plix_ck_quendra_Heap2_free(&checker->env->heap, block);
    block = nullptr;
}

// The first bin, walking down from 255, at which at least `need` counts have
// been passed; 255 for need 0.
int32_t percentile(const uint16_t* histogram, uint32_t need) {
    // With 10 counts in bin 255, 5 in bin 200 and a need of 12, the walk passes 10, then 15, and
    // returns 200.
    uint32_t count = 0;
    for (int32_t b = kBins - 1; b >= 0; --b) {
        count += histogram[b];
        if (count >= need) return b;
    }
    // Reached only when the whole histogram holds fewer than need counts.
    return 0;
}

}  // namespace

namespace zul_plix_ck_quendra {

// Dividing by 201 rather than 200 keeps a side of exactly 200 at divisor 1. A side of 201 gives 2,
// and 1920 gives 9 + 1 = 10, which shrinks it to 192. The short side uses the same divisor and can
// reach 0: 8192 x 2 is divided by 41 to 199 x 0.
int32_t hdrCheckerDivisor(int32_t width, int32_t height) {
    const int32_t longSide = width > height ? width : height;
    return longSide > 0 ? longSide / (kHDRCheckerMaxSide + 1) + 1 : 1;
}

}  // namespace zul_plix_ck_quendra

extern "C" {

int32_t zul_plix_ck_quendra_HDRChecker_getBufferSize(int32_t width, int32_t height, const char* formatName) {
    (void)formatName;
    const int32_t d = hdrCheckerDivisor(width, height);
    const int64_t w = width / d;
    const int64_t h = height / d;
    // The 256 is the ring cost of one luma column: 4 channels x 16 rows x 4 bytes. A 1920 x 1080
    // frame becomes 192 x 108 and needs 192 x 364 + 7936 = 77824 bytes.
    const int64_t bytes = w * (h + 256) + kHDRCheckerFixedBytes;
    return (bytes < INT32_MIN || bytes > INT32_MAX) ? -1 : static_cast<int32_t>(bytes);
}

int32_t zul_plix_ck_quendra_construct_HDRChecker(HDRChecker* checker, Environment* environment) {
    if (checker == nullptr) return res::kInvalidArgument;
    // Zeroing gives later calls their markers: divisor 0 means not set up, and a null block
    // pointer means there is nothing to release, so destruction also works after a set-up that
    // stopped halfway.
    std::memset(checker, 0, sizeof *checker);
    checker->env = environment;
    zul_plix_ck_quendra_construct_Image(&checker->luma, environment != nullptr ? &environment->heap : nullptr);
    return res::kOk;
}

int32_t zul_plix_ck_quendra_HDRChecker_init(HDRChecker* checker, int32_t width, int32_t height) {
    if (checker == nullptr) return res::kInvalidArgument;
    const int32_t d = hdrCheckerDivisor(width, height);
    checker->divisor = d;
    const int32_t w = width / d;
    const int32_t h = height / d;
    const int32_t rc = zul_plix_ck_quendra_Image_init(&checker->luma, w, h, nullptr, kImageFormat_UINT8);
    if (rc != res::kOk) return rc;
    // Must come before the first take, which reaches the heap through env.
    if (checker->env == nullptr) return 1;

    // Set-up reports a missing ring, table or histogram as 1.
    for (int32_t k = 0; k < kHDRCheckerChannels; ++k) {
        checker->integral[k] = take<uint32_t>(checker, ringEntries(w) * static_cast<int64_t>(sizeof(uint32_t)));
        if (checker->integral[k] == nullptr) return 1;
    }
    for (int32_t k = 0; k < kHDRCheckerChannels; ++k) {
        checker->weightTable[k] = take<uint8_t>(checker, kBins * static_cast<int64_t>(sizeof(uint8_t)));
        if (checker->weightTable[k] == nullptr) return 1;
    }
    for (int32_t k = 0; k < kHDRCheckerChannels; ++k) {
        checker->histogram[k] = take<uint16_t>(checker, kBins * static_cast<int64_t>(sizeof(uint16_t)));
        if (checker->histogram[k] == nullptr) return 1;
    }
    for (int32_t k = 0; k < kHDRCheckerChannels; ++k) {
        zul_plix_ck_quendra_HDRChecker_makeWeightTable(checker->weightTable[k], kTableWidth[k]);
    }
    return res::kOk;
}

void zul_plix_ck_quendra_HDRChecker_makeWeightTable(uint8_t* table, int32_t s) {
    if (table == nullptr) return;
    const uint32_t s2 = static_cast<uint32_t>(s) * static_cast<uint32_t>(s);
    const Double denominator = zul_plix_ck_quendra_Int32ToDouble(static_cast<int32_t>(s2));
    const Double scale = zul_plix_ck_quendra_Int32ToDouble(255);
    const Double half = doubleFromBits(0x3FE0000000000000ull);  // 0.5
    for (int32_t i = 0; i < kBins; ++i) {
        // The quotient is -(i / s)^2, so s is the distance at which the weight falls to 255 / e.
        // For s = 10, i = 0 gives 255, i = 10 gives 93.8 and is stored as 94, and from i = 25 on
        // the entries are 0.
        const Double q = zul_plix_ck_quendra_Double_div(zul_plix_ck_quendra_Int32ToDouble(-(i * i)), denominator);
        const Double e = zul_plix_ck_quendra_Double_exp(q);
        const int32_t v =
            zul_plix_ck_quendra_DoubleToInt32(zul_plix_ck_quendra_Double_add(zul_plix_ck_quendra_Double_mul(e, scale), half));
        table[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

int32_t zul_plix_ck_quendra_HDRChecker_evaluateDynamicRange(HDRChecker* checker, int32_t* levels,
                                                            const Image* image) {
    if (checker == nullptr || image == nullptr || levels == nullptr) return res::kInvalidArgument;
    const int32_t d = checker->divisor;
    if (d < 1) return res::kInvalidArgument;  // never set up
    for (int32_t k = 0; k < kHDRCheckerChannels; ++k) {
        if (checker->integral[k] == nullptr || checker->weightTable[k] == nullptr ||
            checker->histogram[k] == nullptr) {
            return res::kInvalidArgument;  // set-up did not finish
        }
    }
    // The rings are sized for the set-up width: a frame that shrinks to
    // another size is refused before the luma image is re-sized.
    if (image->width / d != checker->luma.width || image->height / d != checker->luma.height) {
        return res::kInvalidArgument;
    }

    const int32_t rect[4] = {0, 0, image->width, image->height};
    const int32_t rc = zul_plix_ck_quendra_Image_toYUint8Shrink(&checker->luma, image, rect, d);
    if (rc != res::kOk) return rc;

    const int32_t w = checker->luma.width;
    const int32_t h = checker->luma.height;
    const int64_t stride = static_cast<int64_t>(w) + kHDRCheckerWindow;  // entries per ring row
    for (int32_t k = 0; k < kHDRCheckerChannels; ++k) {
        // The zeros stand for the rows above the image and the columns left of it. Sums left from
        // an earlier frame would otherwise be subtracted in the first 15 rows.
        std::memset(checker->integral[k], 0, static_cast<size_t>(ringEntries(w)) * sizeof(uint32_t));
        std::memset(checker->histogram[k], 0, kBins * sizeof(uint16_t));
    }

    for (int32_t y = 0; y < h; ++y) {
        // Adding 15 steps back one slot modulo 16, and adding 1 reaches the oldest row still held.
        // For y = 20 the slots are 4, 3 and 5, holding rows 20, 19 and 5. That is why the ring has
        // one row more than the window.
        const int64_t r = (y % kHDRCheckerRingRows) * stride;        // row y
        const int64_t p = ((y + 15) % kHDRCheckerRingRows) * stride;  // row y - 1
        const int64_t q = ((y + 1) % kHDRCheckerRingRows) * stride;   // row y - 15
        const uint8_t* row =
            checker->luma.plane0 + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * checker->luma.pitch0);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t luma = row[x];
            // Pixel x sits at entry x + 15, so at x = 0 the left neighbour falls in the zero pad
            // and needs no special case.
            const int64_t at = kHDRCheckerWindow + x;
            for (int32_t k = 0; k < kHDRCheckerChannels; ++k) {
                uint32_t* ring = checker->integral[k];
                // The bright channels index by distance from 255, so a table's largest weight lies
                // at white for them and at black for the dark ones.
                const uint32_t weight = checker->weightTable[k][k < 2 ? luma : 255 - luma];
                ring[r + at] = ring[p + at] + ring[r + at - 1] - ring[p + at - 1] + weight;
                // Entry r + x is column x - 15, so the four corners leave columns x - 14 to x of
                // rows y - 14 to y. Windows cut by the top or left edge hold fewer weights.
                const uint32_t box = ring[r + at] - ring[r + x] - ring[q + at] + ring[q + x];
                // The divisor is 225 for cut windows too: at the first pixel a single weight of
                // 255 gives a mean of 1. A full window is at most 225 x 255 = 57375, so the shift
                // by 15 fits 32 bits and the bin never exceeds 255.
                const uint32_t mean = static_cast<uint32_t>((static_cast<uint64_t>(box << 15) * kDiv225) >> 54);
                // A 16-bit bin is enough, since at most 200 x 200 = 40000 windows are counted.
                ++checker->histogram[k][mean];
            }
        }
    }

    const uint32_t n = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    // For 192 x 108 = 20736 windows the needs are 414 and 290. Below 50 windows needDark is 0, and
    // below 72 needBright is 0, which makes the level 255.
    const uint32_t needDark = n / 50u;
    const uint32_t needBright =
        static_cast<uint32_t>(zul_plix_convert::truncToInt64(static_cast<double>(n) * 14.0 / 1000.0));
    for (int32_t slot = 0; slot < kHDRCheckerChannels; ++slot) {
        levels[slot] = percentile(checker->histogram[kChannelOfSlot[slot]], slot < 2 ? needDark : needBright);
    }
    return res::kOk;
}

int32_t zul_plix_ck_quendra_destruct_HDRChecker(HDRChecker* checker) {
    if (checker == nullptr) return res::kInvalidArgument;
    for (int32_t k = 0; k < kHDRCheckerChannels; ++k) release(checker, checker->histogram[k]);
    for (int32_t k = 0; k < kHDRCheckerChannels; ++k) release(checker, checker->weightTable[k]);
    for (int32_t k = 0; k < kHDRCheckerChannels; ++k) release(checker, checker->integral[k]);
    const int32_t rc = zul_plix_ck_quendra_Image_init(&checker->luma, 0, 0, nullptr, kImageFormat_None);
    // Cleared last, because release needs the environment to reach the heap.
    checker->env = nullptr;
    return rc;
}

}  // extern "C"
