// The exported passes called with contexts that a C caller builds: exactly the
// record's fields in order, in memory that ends where a page nobody may read
// begins. A pass that reads past the record stops the test.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "denoise/passes.h"
#include "frame.h"

using namespace zul_plix;

namespace {

// Guarded::as casts this to the library's own luma type, so the type and position of every field
// must agree with that one. With 8-byte pointers the fields add up to 120 bytes without padding,
// which puts the last byte of reciprocalLow right against the closed page.
struct CallerLumaContext {
    Image* image;
    int32_t rect[4];
    int32_t threshold;
    int32_t shift;
    const int32_t* weights;
    const int32_t* reciprocals;
    Image* scratchImage;
    uint8_t reciprocalHigh[32];
    uint8_t reciprocalLow[32];
};

// With 8-byte pointers there are 4 padding bytes after threshold and none at the end, so this
// 104-byte record also ends on its last field.
struct CallerChromaContext {
    Image* image;
    int32_t rect[4];
    int32_t threshold;
    const int32_t (*pattern)[2];
    const int32_t (*leftPattern)[2];
    const int32_t (*topPattern)[2];
    const int32_t (*rightPattern)[2];
    const int32_t (*bottomPattern)[2];
    const int32_t* reciprocals;
    Image* scratchImage;
    uint8_t reciprocalHigh[8];
    uint8_t reciprocalLow[8];
};

// One record of type T whose last byte is the last readable byte before a
// page without access.
template <class T>
class Guarded {
public:
    Guarded() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(m, MAP_FAILED);
        base_ = static_cast<uint8_t*>(m);
        EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
        // Counts back from the page boundary, so that the end of the record and not its start
        // touches the closed page. The address stays aligned for T, because the page size and
        // sizeof(T) are both multiples of its alignment.
        record_ = reinterpret_cast<T*>(base_ + page_ - sizeof(T));
        // The fill functions never write the padding, so it gets its defined value here, before
        // bytes() copies it.
        std::memset(record_, 0, sizeof(T));
    }
    // Releases both pages at once. Copying is deleted because a second owner would unmap the same
    // range again.
    ~Guarded() { munmap(base_, 2 * page_); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T* operator->() { return record_; }
    T& operator*() { return *record_; }
    // Copies the whole record, padding included, so a snapshot stays usable after the mapping is
    // gone.
    std::vector<uint8_t> bytes() const {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(record_);
        return std::vector<uint8_t>(b, b + sizeof(T));
    }
    // Hands out the guarded memory itself under the library's type. Copying into a library record
    // first would move the reads away from the closed page.
    template <class Ctx>
    const Ctx* as() const {
        return reinterpret_cast<const Ctx*>(record_);
    }

private:
    size_t page_ = 0;
    uint8_t* base_ = nullptr;
    T* record_ = nullptr;
};

// The tables as a caller fills them from their definitions.
struct CallerTables {
    int32_t weights[256];
    int32_t reciprocals[256];
    CallerTables(int32_t T, int32_t s) {
        for (int32_t d = 0; d < 256; ++d) {
            // For T = 12 and s = 2, d = 0 gives 12 >> 2 = 3, d = 4 gives 2, d = 8 gives 1, and
            // from d = 9 on the weight is 0. Beyond T the difference is negative and the lower
            // clamp holds it at 0.
            const int32_t w = (T - d) >> s;
            weights[d] = w < 0 ? 0 : (w > 3 ? 3 : w);
            // Entry n is the factor for dividing a sum by n in 15-bit fixed point, rounded down:
            // 32768 / 12 = 2730. Entry 0 shares 32768 with entry 1, which avoids a division by
            // zero.
            reciprocals[d] = 32768 / (d > 1 ? d : 1);
        }
    }
};

// Stores pointers into t, f and scratch, so all of them must outlive the pass call. A null scratch
// leaves the context without a residual frame.
void fillLuma(CallerLumaContext& c, const CallerTables& t, TestFrame& f, TestFrame* scratch, int32_t T, int32_t s) {
    c.image = &f.img;
    // A 100 by 80 frame gives {20, 20, 80, 60}, which leaves 20 pixels on every side to the border
    // pass.
    const int32_t rect[4] = {20, 20, f.img.width - 20, f.img.height - 20};
    std::memcpy(c.rect, rect, sizeof(rect));
    c.threshold = T;
    c.shift = s;
    c.weights = t.weights;
    c.reciprocals = t.reciprocals;
    c.scratchImage = scratch != nullptr ? &scratch->img : nullptr;
    // Splits each factor into its low 7 bits and the bits above them: for n = 3, 10922 becomes 85
    // and 42. For n = 0 and 1 the upper part is 256, which the cast stores as 0.
    for (int32_t n = 0; n < 32; ++n) {
        c.reciprocalHigh[n] = static_cast<uint8_t>(t.reciprocals[n] >> 7);
        c.reciprocalLow[n] = static_cast<uint8_t>(t.reciprocals[n] & 127);
    }
}

void fillChroma(CallerChromaContext& c, const CallerTables& t, TestFrame& f, TestFrame* scratch, int32_t T) {
    c.image = &f.img;
    const int32_t rect[4] = {20, 20, f.img.width - 20, f.img.height - 20};
    std::memcpy(c.rect, rect, sizeof(rect));
    c.threshold = T;
    c.pattern = ChromaPattern1;
    c.leftPattern = ChromaPatternLeft;
    c.topPattern = ChromaPatternTop;
    c.rightPattern = ChromaPatternRight;
    c.bottomPattern = ChromaPatternBottom;
    c.reciprocals = t.reciprocals;
    c.scratchImage = scratch != nullptr ? &scratch->img : nullptr;
    // Covers the sample counts 5 to 12, since a chroma pair averages five near samples and up to
    // seven distant ones. The split is at 8 bits here, not 7: for a count of 5, 6553 becomes 25
    // and 153.
    for (int32_t i = 0; i < 8; ++i) {
        c.reciprocalHigh[i] = static_cast<uint8_t>(t.reciprocals[5 + i] >> 8);
        c.reciprocalLow[i] = static_cast<uint8_t>(t.reciprocals[5 + i] & 255);
    }
}

// Bands of 13 bytes alternate between 100 and 140, with 0 to 7 added from the top three bits of
// seed. Differences inside a band stay below a threshold of 12, those between bands are at least
// 33. The seed comes in by value and wraps as unsigned, so equal seeds and layouts give equal
// frames.
void noise(TestFrame& f, uint32_t seed) {
    for (TestPlane& p : f.plane)
        for (int32_t r = 0; r < p.rows; ++r)
            for (int32_t b = 0; b < p.rowBytes; ++b) {
                seed = seed * 1664525u + 1013904223u;
                p.at(r, b) = static_cast<uint8_t>(((b / 13) % 2 ? 140 : 100) + (seed >> 29));
            }
}

// Leaves out the bytes between rowBytes and pitch, so row padding does not enter a comparison.
std::vector<uint8_t> planeBytes(const TestPlane& p) {
    std::vector<uint8_t> out;
    for (int32_t r = 0; r < p.rows; ++r) out.insert(out.end(), &p.bytes[static_cast<size_t>(r) * p.pitch],
                                                   &p.bytes[static_cast<size_t>(r) * p.pitch] + p.rowBytes);
    return out;
}

// Which part of the frame a pass may change: luma (plane 0 of the planar and
// semi-planar layouts, the luma bytes of the interleaved ones) or chroma.
enum class Writes { kLuma, kChroma };

// The void pointers let luma and chroma passes share one table. The writes field then decides
// which record type the test builds and which bytes it expects to change.
struct PassCase {
    const char* name;
    int32_t format;
    Writes writes;
    int32_t (*interior)(const void* ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    int32_t (*border)(const void* ctx);
};

// The pass is a template argument, so each instantiation is a real function with the table's
// signature. It casts the context pointer and not the function pointer, because calling through a
// mismatched function type is undefined.
template <class Ctx, int32_t (*Fn)(const Ctx*, int32_t, int32_t, int32_t, int32_t)>
int32_t interiorOf(const void* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return Fn(static_cast<const Ctx*>(c), x0, y0, x1, y1);
}
template <class Ctx, int32_t (*Fn)(const Ctx*)>
int32_t borderOf(const void* c) {
    return Fn(static_cast<const Ctx*>(c));
}

using L = DeNoiseLumaContext;
using C = DeNoiseChromaContext;

// The order matters: OddRectangleCoversTheEvenOne picks entries 3, 4 and 5 by index for formats
// 28, 25 and 24.
const PassCase kPasses[] = {
    {"YPacked spike", 28, Writes::kLuma, interiorOf<L, zul_plix_DeNoiseYPacked_processRemoveSpikeNoise>,
     borderOf<L, zul_plix_DeNoiseYPacked_processPaddingRemoveSpikeNoise>},
    {"YPacked K3", 25, Writes::kLuma, interiorOf<L, zul_plix_DeNoiseYPacked_processK3>,
     borderOf<L, zul_plix_DeNoiseYPacked_processPaddingK3>},
    {"YPacked K5", 24, Writes::kLuma, interiorOf<L, zul_plix_DeNoiseYPacked_processK5>,
     borderOf<L, zul_plix_DeNoiseYPacked_processPaddingK5>},
    {"Ycc420Sp", 28, Writes::kChroma, interiorOf<C, zul_plix_DeNoiseYcc420Sp_process>,
     borderOf<C, zul_plix_DeNoiseYcc420Sp_processPadding>},
    {"Ycc420P", 25, Writes::kChroma, interiorOf<C, zul_plix_DeNoiseYcc420P_process>,
     borderOf<C, zul_plix_DeNoiseYcc420P_processPadding>},
    {"Ycc422Sp", 27, Writes::kChroma, interiorOf<C, zul_plix_DeNoiseYcc422Sp_process>,
     borderOf<C, zul_plix_DeNoiseYcc422Sp_processPadding>},
    {"Yuv422I spike", 15, Writes::kLuma, interiorOf<L, zul_plix_DeNoiseYuv422I_processRemoveSpikeNoise>,
     borderOf<L, zul_plix_DeNoiseYuv422I_processPaddingRemoveSpikeNoise>},
    {"Yuv422I K3", 20, Writes::kLuma, interiorOf<L, zul_plix_DeNoiseYuv422I_processK3>,
     borderOf<L, zul_plix_DeNoiseYuv422I_processPaddingK3>},
    {"Yuv422I K5", 16, Writes::kLuma, interiorOf<L, zul_plix_DeNoiseYuv422I_processK5>,
     borderOf<L, zul_plix_DeNoiseYuv422I_processPaddingK5>},
    {"Yuv422I chroma", 19, Writes::kChroma, interiorOf<C, zul_plix_DeNoiseYuv422I_process>,
     borderOf<C, zul_plix_DeNoiseYuv422I_processPadding>},
};

bool interleavedFormat(int32_t f) { return f == 15 || f == 16 || f == 19 || f == 20; }

// Luma and chroma bytes of a frame, the interleaved layouts split by byte.
void splitBytes(const TestFrame& f, std::vector<uint8_t>* luma, std::vector<uint8_t>* chroma) {
    luma->clear();
    chroma->clear();
    if (!interleavedFormat(f.img.format)) {
        *luma = planeBytes(f.plane[0]);
        for (int32_t k = 1; k < 3; ++k) {
            const std::vector<uint8_t> b = planeBytes(f.plane[k]);
            chroma->insert(chroma->end(), b.begin(), b.end());
        }
        return;
    }
    // Luma at offsets 0 and 2 of a pair for YUYV and YVYU, 1 and 3 otherwise.
    const int32_t lumaParity = f.img.format == 15 || f.img.format == 16 ? 0 : 1;
    const std::vector<uint8_t> b = planeBytes(f.plane[0]);
    for (size_t i = 0; i < b.size(); ++i) {
        // The index runs over all rows joined together. Its parity matches the byte's place in its
        // row only while every row has an even number of bytes.
        std::vector<uint8_t>* to = (static_cast<int32_t>(i) & 1) == lumaParity ? luma : chroma;
        to->push_back(b[i]);
    }
}

// Every exported pass, interior and border, on a caller's record: it runs, it
// leaves the record as it was, it changes only the part of the frame it owns,
// and it changes something there.
TEST(DeNoiseCallerContext, EveryPassRunsOnTheCallersRecord) {
    for (const PassCase& k : kPasses) {
        for (int32_t border = 0; border < 2; ++border) {
            // Each run needs new frames: the passes filter in place, so a border run after an
            // interior run would start from other bytes. The residual check below also counts on r
            // starting at zero.
            TestFrame f(100, 80, k.format), r(100, 80, k.format);
            noise(f, 5u + static_cast<uint32_t>(k.format));
            std::vector<uint8_t> luma0, chroma0, luma1, chroma1;
            splitBytes(f, &luma0, &chroma0);
            CallerTables t(12, 2);
            int32_t result;
            std::vector<uint8_t> before, after;
            if (k.writes == Writes::kLuma) {
                // The record is unmapped at the end of this block, so the result and both
                // snapshots are kept outside it.
                Guarded<CallerLumaContext> c;
                fillLuma(*c, t, f, &r, 12, 2);
                before = c.bytes();
                // The interior call gets the same rectangle as the context's rect. The border call
                // has no range argument and only the record to go by.
                result = border ? k.border(c.as<L>()) : k.interior(c.as<L>(), 20, 20, 80, 60);
                after = c.bytes();
            } else {
                Guarded<CallerChromaContext> c;
                fillChroma(*c, t, f, &r, 12);
                before = c.bytes();
                result = border ? k.border(c.as<C>()) : k.interior(c.as<C>(), 20, 20, 80, 60);
                after = c.bytes();
            }
            EXPECT_EQ(result, 0) << k.name << " border " << border;
            // Covers pointers as well as values, so a pass that needs other patterns for some
            // areas must not leave them in the caller's record.
            EXPECT_EQ(after, before) << k.name;
            splitBytes(f, &luma1, &chroma1);
            if (k.writes == Writes::kLuma) {
                EXPECT_EQ(chroma1, chroma0) << k.name << " border " << border;
                EXPECT_NE(luma1, luma0) << k.name << " border " << border;
            } else {
                EXPECT_EQ(luma1, luma0) << k.name << " border " << border;
                EXPECT_NE(chroma1, chroma0) << k.name << " border " << border;
            }
            if (!interleavedFormat(k.format)) {
                // Residuals only in the planes the pass writes.
                std::vector<uint8_t> lumaRes, chromaRes;
                splitBytes(r, &lumaRes, &chromaRes);
                // The check is one-sided: it looks at the planes the pass does not own and asks
                // for nothing in those it does.
                const std::vector<uint8_t>& untouched = k.writes == Writes::kLuma ? chromaRes : lumaRes;
                EXPECT_EQ(untouched, std::vector<uint8_t>(untouched.size(), 0)) << k.name;
            }
        }
    }
}

// A flat YVU 4:2:0 semi-planar frame, chroma 128, T = 12, 28 pairs of the
// first row of a pass: every byte stays 128, the residuals are -8, and -9 at
// pairs 8 and 16 and the four single pairs 24 to 27.
TEST(DeNoiseCallerContext, FlatChromaResiduals) {
    for (int32_t format : {28, 25, 24}) {
        TestFrame f(100, 80, format), r(100, 80, format);
        for (TestPlane& p : f.plane)
            for (int32_t y = 0; y < p.rows; ++y)
                for (int32_t b = 0; b < p.rowBytes; ++b) p.at(y, b) = &p == &f.plane[0] ? 90 : 128;
        CallerTables t(12, 2);
        Guarded<CallerChromaContext> c;
        fillChroma(*c, t, f, &r, 12);
        const DeNoiseChromaContext* ctx = c.as<C>();
        // Columns 20 to 76 hold 28 pairs, which is three groups of eight and four single pairs.
        // The two luma rows make one chroma row in 4:2:0 and two in 4:2:2, where only the first is
        // checked.
        const int32_t result = format == 28   ? zul_plix_DeNoiseYcc420Sp_process(ctx, 20, 20, 76, 22)
                               : format == 25 ? zul_plix_DeNoiseYcc420P_process(ctx, 20, 20, 76, 22)
                                              : zul_plix_DeNoiseYcc422Sp_process(ctx, 20, 20, 76, 22);
        EXPECT_EQ(result, 0);
        const int32_t row = format == 24 ? 20 : 10;
        for (int32_t p = 0; p < 28; ++p) {
            // All twelve samples are 128, so the result in steps of 1/256 is 12 * 2730 = 32760,
            // which is 8 short of 128 * 256. A left neighbour that already holds -8 takes off
            // another 8 * 2730 / 32768 = 0.67, which rounds to -9.
            const int8_t want = (p == 8 || p == 16 || p >= 24) ? -9 : -8;
            for (int32_t k = 0; k < 2; ++k) {
                // Format 25 keeps each component in its own plane with one byte per pair; the
                // others store both side by side in plane 1. The first pair is 10, from x = 20.
                const int32_t plane = format == 25 ? 1 + k : 1;
                const int32_t at = format == 25 ? 10 + p : 2 * (10 + p) + k;
                EXPECT_EQ(f.plane[plane].at(row, at), 128) << format << " pair " << p;
                EXPECT_EQ(static_cast<int8_t>(r.plane[plane].at(row, at)), want) << format << " pair " << p;
            }
        }
    }
}

// A rectangle is taken on even bounds: (21, 21, 75, 43) covers the same
// samples as (20, 20, 74, 42).
TEST(DeNoiseCallerContext, OddRectangleCoversTheEvenOne) {
    for (int32_t format : {28, 25, 24}) {
        std::vector<uint8_t> out[2];
        // Every bound is rounded down, so the odd rectangle gains column 20 at its start and loses
        // column 74 at its end.
        const int32_t rects[2][4] = {{21, 21, 75, 43}, {20, 20, 74, 42}};
        for (int32_t i = 0; i < 2; ++i) {
            TestFrame f(100, 80, format), r(100, 80, format);
            noise(f, 9);
            CallerTables t(12, 2);
            Guarded<CallerChromaContext> c;
            fillChroma(*c, t, f, &r, 12);
            const int32_t* q = rects[i];
            const PassCase& k = format == 28 ? kPasses[3] : (format == 25 ? kPasses[4] : kPasses[5]);
            EXPECT_EQ(k.interior(c.as<C>(), q[0], q[1], q[2], q[3]), 0);
            // Joins the frame bytes and the residual bytes, so the one comparison below covers
            // both outputs.
            out[i] = f.bytes();
            const std::vector<uint8_t> res = r.bytes();
            out[i].insert(out[i].end(), res.begin(), res.end());
        }
        EXPECT_EQ(out[0], out[1]) << format;
    }
}

// The interleaved chroma pass tests a pair done on its own against the whole
// threshold: one distant U of +11 is taken in (129), +12 is not (128).
TEST(DeNoiseCallerContext, InterleavedChromaTolerance) {
    for (int32_t dU : {11, 12}) {
        TestFrame f(100, 60, 15);
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t q = 0; q < 50; ++q) {
                // Four bytes carry two luma samples, at 0 and 2, and one chroma pair, at 1 and 3.
                f.plane[0].at(y, 4 * q + 0) = f.plane[0].at(y, 4 * q + 2) = 90;
                f.plane[0].at(y, 4 * q + 1) = f.plane[0].at(y, 4 * q + 3) = 128;
            }
        // Pattern entries are offsets in luma pixels, so x >> 1 is the pair and 4 times that its
        // first byte.
        const int32_t x = 40 + ChromaPattern1[1][0], y = 30 + ChromaPattern1[1][1];
        f.plane[0].at(y, 4 * (x >> 1) + 1) = static_cast<uint8_t>(128 + dU);
        CallerTables t(12, 2);
        Guarded<CallerChromaContext> c;
        fillChroma(*c, t, f, nullptr, 12);
        EXPECT_EQ(zul_plix_DeNoiseYuv422I_process(c.as<C>(), 40, 30, 42, 32), 0);
        // With the sample taken in, the mean of twelve is 128 + 11 / 12 = 128.92, which rounds to
        // 129. Taking in +12 would give 129 as well, so a result of 128 shows that it was left
        // out.
        EXPECT_EQ(f.plane[0].at(30, 4 * 20 + 1), dU == 11 ? 129 : 128);
        EXPECT_EQ(f.plane[0].at(30, 4 * 20 + 3), 128);
    }
}

}  // namespace
