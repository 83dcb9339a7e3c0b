#include "hdrutil/filter_image.h"

#include <cstddef>
#include <cstring>

#include "concurrent/parallel_executor.h"
#include "core/result.h"
#include "hdrutil/filter3x3.h"

namespace {

using zul_plix::BoxblurPass;
using zul_plix::Heap2;
using zul_plix::Image;
using zul_plix::ParallelExecutor;
using zul_plix::hdrutil::kFormatInt32;
using zul_plix::hdrutil::kFormatNone;
using zul_plix::hdrutil::kFormatUint8;
namespace res = zul_plix_result;

// ---------------------------------------------------------------------------
// INT32 3x3 filters

inline int32_t load32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store32(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

inline uint8_t* rowOf(const Image* img, int32_t y) {
    return img->plane0 + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(img->pitch0);
}

// Arithmetic shift right of a signed value, without relying on how the
// compiler shifts negative numbers.
inline int32_t shiftRightArithmetic(int32_t v, int32_t s) {
    return v >= 0 ? (v >> s) : ~((~v) >> s);
}

inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Mean: sums along the row and down the column (wrapping), then the scaled
// rounding shift.
struct MeanFilter {
    int32_t multiplier;
    int32_t rounding;
    int32_t shift;
    int32_t horizontal(int32_t l, int32_t m, int32_t r) const { return wrapAdd(wrapAdd(l, m), r); }
    int32_t output(int32_t up, int32_t mid, int32_t down) const {
        const uint32_t sum = static_cast<uint32_t>(wrapAdd(wrapAdd(up, mid), down));
        const uint32_t scaled = static_cast<uint32_t>(multiplier) * sum + static_cast<uint32_t>(rounding);
        return shiftRightArithmetic(static_cast<int32_t>(scaled), shift);
    }
};

struct MinFilter {
    static int32_t min2(int32_t a, int32_t b) { return a < b ? a : b; }
    int32_t horizontal(int32_t l, int32_t m, int32_t r) const { return min2(min2(l, m), r); }
    int32_t output(int32_t up, int32_t mid, int32_t down) const { return min2(min2(up, mid), down); }
};

struct MaxFilter {
    static int32_t max2(int32_t a, int32_t b) { return a > b ? a : b; }
    int32_t horizontal(int32_t l, int32_t m, int32_t r) const { return max2(max2(l, m), r); }
    int32_t output(int32_t up, int32_t mid, int32_t down) const { return max2(max2(up, mid), down); }
};

// Horizontal result of column x of a source row, columns clamped to 0..w-1.
template <class Filter>
inline int32_t horizontalAt(const Filter& f, const uint8_t* row, int32_t x, int32_t w) {
    const int32_t l = x > 0 ? x - 1 : 0;
    const int32_t r = x < w - 1 ? x + 1 : w - 1;
    return f.horizontal(load32(row + 4 * static_cast<ptrdiff_t>(l)), load32(row + 4 * static_cast<ptrdiff_t>(x)),
                        load32(row + 4 * static_cast<ptrdiff_t>(r)));
}

// Ring entry of column x for source rows congruent to slot modulo 3.
inline int32_t& ringAt(int32_t* ring, int32_t x, int32_t slot) { return ring[3 * static_cast<ptrdiff_t>(x) + slot]; }

// Output row y is written in the same sweep that takes source row y + 1 into
// the ring, column by column, so source row y is never read after output row
// y has begun: dst may be src. w and h are at least 2.
template <class Filter>
void filterRing(const Filter& f, Image* dst, const Image* src, int32_t* ring) {
    const int32_t w = dst->width;
    const int32_t h = dst->height;
    {
        const uint8_t* row = rowOf(src, 0);
        for (int32_t x = 0; x < w; ++x) ringAt(ring, x, 0) = horizontalAt(f, row, x, w);
    }
    for (int32_t y = 0; y + 1 < h; ++y) {
        const int32_t up = y > 0 ? (y - 1) % 3 : 0;
        const int32_t mid = y % 3;
        const int32_t down = (y + 1) % 3;
        const uint8_t* next = rowOf(src, y + 1);
        uint8_t* out = rowOf(dst, y);
        for (int32_t x = 0; x < w; ++x) {
            ringAt(ring, x, down) = horizontalAt(f, next, x, w);
            store32(out + 4 * static_cast<ptrdiff_t>(x),
                    f.output(ringAt(ring, x, up), ringAt(ring, x, mid), ringAt(ring, x, down)));
        }
    }
    const int32_t last = h - 1;
    const int32_t up = (last - 1) % 3;
    const int32_t mid = last % 3;
    uint8_t* out = rowOf(dst, last);
    for (int32_t x = 0; x < w; ++x)
        store32(out + 4 * static_cast<ptrdiff_t>(x), f.output(ringAt(ring, x, up), ringAt(ring, x, mid),
                                                              ringAt(ring, x, mid)));
}

enum class Int32Op { kMean, kMin, kMax };

// Checks, ring and run of the INT32 filters (dst already known not UINT8).
int32_t filterInt32(Int32Op op, Image* dst, const Image* src, int32_t shift, Heap2* heap) {
    if (src == nullptr) return res::kInvalidArgument;
    if (dst->width != src->width || dst->height != src->height || dst->format != src->format)
        return res::kUnsupported;
    if (dst->plane0 == nullptr || src->plane0 == nullptr) return res::kInvalidState;
    const int64_t ringBytes = 12 * static_cast<int64_t>(dst->width > 0 ? dst->width : 0);
    if (ringBytes > INT32_MAX) return res::kOutOfMemory;
    int32_t* ring = static_cast<int32_t*>(zul_plix_Heap2_malloc(heap, static_cast<int32_t>(ringBytes)));
    if (ring == nullptr) return res::kOutOfMemory;
    int32_t result = res::kOk;
    if (dst->format != kFormatInt32) {
        result = res::kUnsupported;
    } else if (dst->width < 2 || dst->height < 2) {
        // The 3x3 window reads column 1 and row 1.
        result = res::kInvalidArgument;
    } else if (op == Int32Op::kMean && (shift < 1 || shift > 30)) {
        result = res::kInvalidArgument;
    } else if (op == Int32Op::kMean) {
        MeanFilter f;
        f.rounding = static_cast<int32_t>(1) << (shift - 1);
        f.multiplier = 2 * ((f.rounding + 8) / 9);
        f.shift = shift;
        filterRing(f, dst, src, ring);
    } else if (op == Int32Op::kMin) {
        filterRing(MinFilter{}, dst, src, ring);
    } else {
        filterRing(MaxFilter{}, dst, src, ring);
    }
    return res::orResult(result, zul_plix_Heap2_free(heap, ring));
}

// ---------------------------------------------------------------------------
// Box blur

constexpr uint32_t kBoxHalf = uint32_t{1} << 23;

inline uint8_t boxValue(uint32_t k, uint32_t sum) { return static_cast<uint8_t>((k * sum + kBoxHalf) >> 24); }

void boxblurLine(uint8_t* out, int32_t outStep, const uint8_t* in, int32_t inStep, int32_t n, int32_t r, uint32_t k) {
    auto a = [&](int32_t j) -> uint32_t { return in[static_cast<ptrdiff_t>(j) * inStep]; };
    uint8_t* o = out;
    const ptrdiff_t os = outStep;
    const uint32_t first = a(0);
    const uint32_t lastValue = a(n - 1);
    uint32_t sum = static_cast<uint32_t>(r) * first;
    for (int32_t j = 0; j <= r; ++j) sum += a(j < n ? j : n - 1);
    // Left border: the window reaches below 0 (replicated first element).
    const int32_t leftEnd = r < n ? r : n;
    int32_t j = 0;
    for (; j < leftEnd && j + r + 1 < n; ++j) {
        *o = boxValue(k, sum);
        o += os;
        sum += a(j + r + 1);
        sum -= first;
    }
    // Middle: the whole window lies inside the line.
    for (; j + r + 1 < n; ++j) {
        *o = boxValue(k, sum);
        o += os;
        sum += a(j + r + 1);
        sum -= a(j - r);
    }
    // Right border: the window reaches past n - 1 (replicated last element).
    for (; j < n; ++j) {
        *o = boxValue(k, sum);
        o += os;
        sum += lastValue;
        sum -= a(j - r > 0 ? j - r : 0);
    }
}

// Lines of a pass before part `part` of `parts`: the nearest rule, each bound
// taken to the nearest multiple of `group` lines.
int32_t partBound(uint64_t lines, int32_t part, int32_t parts, uint64_t group) {
    if (part >= parts) return static_cast<int32_t>(lines);
    const uint64_t nearest = (lines * static_cast<uint64_t>(part) + static_cast<uint64_t>(parts) / 2) /
                             static_cast<uint64_t>(parts);
    const uint64_t grouped = (nearest + group / 2) / group * group;
    return static_cast<int32_t>(grouped < lines ? grouped : lines);
}

int32_t runPart(void* pass, int32_t part, int32_t parts, uint64_t group) {
    const BoxblurPass* p = static_cast<const BoxblurPass*>(pass);
    if (parts < 1) parts = 1;
    const uint64_t lines = static_cast<uint64_t>(p->lineCount > 0 ? p->lineCount : 0);
    const int32_t first = partBound(lines, part, parts, group);
    const int32_t end = partBound(lines, part + 1, parts, group);
    return zul_plix_HDRUtil_boxblurStripe(p->out, p->outLineStep, p->outStep, p->in, p->inStep, p->inLineStep, p->n,
                                          p->radius, first, end);
}

// The driver's parts: bounds at whole groups of the vector bodies' 16 lines,
// so that no part leaves lines to the portable body (each line is blurred on
// its own, so the split changes no byte).
int32_t groupedPartTask(void* pass, int32_t part, int32_t parts) { return runPart(pass, part, parts, 16); }

int32_t runPassInline(const BoxblurPass& p) {
    return zul_plix_HDRUtil_boxblurStripe(p.out, p.outLineStep, p.outStep, p.in, p.inStep, p.inLineStep, p.n,
                                          p.radius, 0, p.lineCount);
}

// Parts of a pass taken by the free workers from one counter: two per thread,
// so that a thread held up leaves its second part to the others.
constexpr int32_t kPassPartsPerThread = 2;

int32_t runPassParallel(ParallelExecutor* executor, BoxblurPass* p) {
    int32_t status = 0;
    const int32_t parts = kPassPartsPerThread * zul_plix_ParallelExecutor_getNumberOfWorkers(executor);
    if (zul_plix::executeOnSpinningWorkers(executor, groupedPartTask, p, parts, &status)) return status;
    const int32_t r = zul_plix_ParallelExecutor_execute(executor, groupedPartTask, p, 0, &status);
    return r != 0 ? r : status;
}

}  // namespace

extern "C" {

int32_t zul_plix_HDRUtil_filter_avg3x3(Image* dst, const Image* src, int32_t shift, Heap2* heap) {
    if (dst == nullptr) return res::kInvalidArgument;
    if (dst->format == kFormatUint8) return zul_plix_HDRUtil_filter3x3_avg(heap, nullptr, dst, src);
    return filterInt32(Int32Op::kMean, dst, src, shift, heap);
}

int32_t zul_plix_HDRUtil_filter_min3x3(Image* dst, const Image* src, Heap2* heap) {
    if (dst == nullptr) return res::kInvalidArgument;
    if (dst->format == kFormatUint8) return zul_plix_HDRUtil_filter3x3_min(heap, nullptr, dst, src);
    return filterInt32(Int32Op::kMin, dst, src, 0, heap);
}

int32_t zul_plix_HDRUtil_filter_max3x3(Image* dst, const Image* src, Heap2* heap) {
    if (dst == nullptr) return res::kInvalidArgument;
    if (dst->format == kFormatUint8) return zul_plix_HDRUtil_filter3x3_max(heap, nullptr, dst, src);
    return filterInt32(Int32Op::kMax, dst, src, 0, heap);
}

int32_t zul_plix_HDRUtil_boxblurStripe(uint8_t* out, int32_t outLineStep, int32_t outStep, const uint8_t* in,
                                       int32_t inStep, int32_t inLineStep, int32_t n, int32_t r,
                                       int32_t firstLine, int32_t endLine) {
    if (firstLine >= endLine || n < 1) return res::kOk;
    const uint32_t k = ((uint32_t{1} << 24) + static_cast<uint32_t>(r)) / (2u * static_cast<uint32_t>(r) + 1u);
    const int32_t vectorEnd = zul_plix::hdrutil::boxblurLinesVector(out, outLineStep, outStep, in, inStep,
                                                                     inLineStep, n, r, k, firstLine, endLine);
    for (int32_t line = vectorEnd; line < endLine; ++line) {
        boxblurLine(out + static_cast<ptrdiff_t>(line) * outLineStep, outStep,
                    in + static_cast<ptrdiff_t>(line) * inLineStep, inStep, n, r, k);
    }
    return res::kOk;
}

int32_t zul_plix_HDRUtil_boxblurTask(void* pass, int32_t part, int32_t parts) {
    return runPart(pass, part, parts, 1);
}

int32_t zul_plix_HDRUtil_boxblur(ParallelExecutor* executor, Image* dst, const Image* src, Image* tmp,
                                 int32_t radius, Heap2* heap) {
    auto usable = [](const Image* img) {
        return img != nullptr && img->width >= 1 && img->height >= 1 && img->plane0 != nullptr;
    };
    if (!usable(dst) || !usable(src) || !usable(tmp)) return res::kInvalidArgument;
    if (dst->width != src->width || dst->height != src->height || dst->format != src->format)
        return res::kInvalidArgument;
    const int64_t area = static_cast<int64_t>(dst->width) * dst->height;
    if (area > static_cast<int64_t>(tmp->width) * tmp->height) return res::kInvalidArgument;
    if (tmp->format == kFormatNone) return res::kInvalidArgument;

    if (radius <= 0) {
        if (dst != src && dst->plane0 != src->plane0) return zul_plix_Image_copy(dst, src);
        return res::kOk;
    }
    const int32_t w = dst->width;
    const int32_t h = dst->height;
    const int32_t m = w < h ? w : h;
    if (2 * static_cast<int64_t>(radius) + 1 > m) radius = (m - 1) / 2;
    if (dst->format != kFormatUint8) return res::kUnsupported;
    if (radius == 1) return zul_plix_HDRUtil_filter3x3_avg(heap, executor, dst, src);

    // The intermediate must not overwrite the pixels it is made from.
    if (tmp == dst || tmp == src || tmp->plane0 == dst->plane0 || tmp->plane0 == src->plane0)
        return res::kInvalidArgument;

    // Pass 1 along the rows of src into tmp (transposed: x * h + y); pass 2
    // along the rows of tmp, which are the columns of the image, into dst.
    BoxblurPass rows{};
    rows.out = tmp->plane0;
    rows.outLineStep = 1;
    rows.outStep = h;
    rows.in = src->plane0;
    rows.inStep = 1;
    rows.inLineStep = src->pitch0;
    rows.n = w;
    rows.lineCount = h;
    rows.radius = radius;
    BoxblurPass columns{};
    columns.out = dst->plane0;
    columns.outLineStep = 1;
    columns.outStep = dst->pitch0;
    columns.in = tmp->plane0;
    columns.inStep = 1;
    columns.inLineStep = h;
    columns.n = h;
    columns.lineCount = w;
    columns.radius = radius;

    if (zul_plix::hdrutil::runsInline(executor, h)) {
        const int32_t r = runPassInline(rows);
        if (r != res::kOk) return r;
        return runPassInline(columns);
    }
    const int32_t r = runPassParallel(executor, &rows);
    if (r != res::kOk) return r;
    return runPassParallel(executor, &columns);
}

}  // extern "C"
