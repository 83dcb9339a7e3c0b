// Ghost replacement from the first frame in exposure order (see ghost_inline.h).
#include "engine/ghost_inline.h"

#include <algorithm>
#include <cstddef>

#include "core/convert.h"
#include "core/rawdouble.h"
#include "core/simd.h"
#include "core/result.h"
#include "engine/frame_copy.h"
#include "hdrutil/blend.h"
#include "hdrutil/pixel_op.h"
#include "hdrutil/stretch.h"
#include "image/fill_copy.h"

using namespace zul_plix_result;

namespace zul_plix {

namespace {

// How the samples of one chroma group lie, by layout.
enum class GroupLayout { kPacked422, kSemi422, kPlanar420, kSemi420, kNone };

struct GroupTraits {
    GroupLayout layout;
    int32_t y0, y1, u, v;  // packed: byte offsets inside the four-byte group
};

GroupTraits groupTraits(int32_t format) {
    GroupTraits t{GroupLayout::kNone, 0, 0, 0, 0};
    if (format >= 15 && format <= 22) {
        if (zul_plix_ImageYuv422Interleaved_getYuvIndex(&t.y0, &t.y1, &t.u, &t.v, format) == 0)
            t.layout = GroupLayout::kPacked422;
        return t;
    }
    switch (format) {
        case 24:
        case 27: t.layout = GroupLayout::kSemi422; break;
        case 25: t.layout = GroupLayout::kPlanar420; break;
        case 26:
        case 28: t.layout = GroupLayout::kSemi420; break;
        default: break;
    }
    return t;
}

// One plane of S and the same plane of the residual image (or none).
struct PlanePair {
    uint8_t* s;
    int32_t sPitch;
    const uint8_t* r;
    int32_t rPitch;
    int32_t rowBytes;  // bytes of a row in the frame layout that the image model's rows hold

    uint8_t* sRow(int32_t y) const { return s + static_cast<ptrdiff_t>(y) * sPitch; }
    const uint8_t* rRow(int32_t y) const { return r == nullptr ? nullptr : r + static_cast<ptrdiff_t>(y) * rPitch; }
    // Bytes of every row that belong to this plane: at odd widths the model's
    // rows end a byte before the layout's groups or pairs do, and a row never
    // reaches past its pitch into the next row or past the plane's end.
    int32_t limit() const {
        int32_t l = rowBytes;
        if (sPitch > 0 && sPitch < l) l = sPitch;
        if (r != nullptr && rPitch > 0 && rPitch < l) l = rPitch;
        return l;
    }
};

// The layout's row of bytes cut to the image model's row of that plane.
int32_t modelRow(int32_t layoutBytes, int32_t modelBytes) { return modelBytes < layoutBytes ? modelBytes : layoutBytes; }

int32_t residualAt(const uint8_t* row, int32_t i) { return row == nullptr ? 0 : static_cast<int8_t>(row[i]); }

struct Tables {
    const uint8_t* y16;
    const float* g;

    uint8_t luma(int32_t y, int32_t r) const {
        int32_t i = 256 * y + r;
        if (i < 0) i = 0;
        if (i > 65535) i = 65535;
        return y16[i];
    }
    // The product rounded half to even and clamped to 0..255 (a value at
    // most 0 gives 0 and one from 255.5 gives 255 before any rounding).
    uint8_t chroma(int32_t m, int32_t c, int32_t rc) const {
        const float prod = g[m] * static_cast<float>(256 * c + rc - 32768);
        const double v = static_cast<double>(prod) + 128.0;
        if (!(v > 0.0)) return 0;
        if (v >= 255.5) return 255;
        const int32_t i = static_cast<int32_t>(v);
        const double d = v - static_cast<double>(i);
        return static_cast<uint8_t>(i + static_cast<int32_t>(d > 0.5 || (d == 0.5 && (i & 1) != 0)));
    }
};

// A luma sample of a group: its place, and whether the pixel exists.
struct LumaRef {
    uint8_t* s;
    const uint8_t* rRow;
    int32_t index;
    bool exists;
};

// Corrects the group's lumas and its chroma samples (cs[i] with residual rows
// rr[i] at index ci[i], written when present[i]).
void correctGroup(const Tables& t, LumaRef* lumas, int32_t lumaCount, uint8_t* const* cs, const uint8_t* const* rr,
                  const int32_t* ci, const bool* present) {
    int32_t y[4];
    for (int32_t k = 0; k < lumaCount; ++k)
        y[k] = lumas[k].exists ? t.luma(lumas[k].s[lumas[k].index], residualAt(lumas[k].rRow, lumas[k].index))
                               : -1;
    // A missing pixel stands in with the group's first.
    for (int32_t k = 1; k < lumaCount; ++k)
        if (y[k] < 0) y[k] = y[0];
    const int32_t m = lumaCount == 2 ? (y[0] + y[1] + 1) >> 1 : (y[0] + y[1] + y[2] + y[3] + 2) >> 2;
    for (int32_t k = 0; k < 2; ++k)
        if (present[k]) cs[k][ci[k]] = t.chroma(m, cs[k][ci[k]], residualAt(rr[k], ci[k]));
    for (int32_t k = 0; k < lumaCount; ++k)
        if (lumas[k].exists) lumas[k].s[lumas[k].index] = static_cast<uint8_t>(y[k]);
}

#if ZUL_PLIX_SIMD_X86
// The rows of a chroma row's whole groups: both luma rows, the chroma rows
// (semi-planar: both components in s1; planar: s1 and s2), each with its
// residual row or null.
struct WholeRows {
    uint8_t* l0;
    const uint8_t* r0;
    uint8_t* l1;
    const uint8_t* r1;
    uint8_t* s1;
    const uint8_t* q1;
    uint8_t* s2;
    const uint8_t* q2;
    bool planar;
};

// Table entries of the lumas of 8 pixels from p (residuals from q, or 0): the
// table is read 4 bytes at a time at indices up to 256 * 255 + 127, inside
// its 65536 bytes.
ZUL_PLIX_TARGET_AVX2 inline __m256i lumas8(const uint8_t* y16, const uint8_t* p, const uint8_t* q) {
    const __m256i y = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    __m256i index = _mm256_slli_epi32(y, 8);
    if (q != nullptr)
        index = _mm256_add_epi32(index, _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q))));
    index = _mm256_max_epi32(index, _mm256_setzero_si256());
    const __m256i entries = _mm256_i32gather_epi32(reinterpret_cast<const int*>(y16), index, 1);
    return _mm256_and_si256(entries, _mm256_set1_epi32(255));
}

// Tables::chroma of 8 samples (bytes from p, residuals from q or 0) with
// gains gm: the float product, widened, 128 added, rounded half to even and
// clamped, as 8 values 0..255 in 16-bit lanes.
ZUL_PLIX_TARGET_AVX2 inline __m128i chroma8(__m256 gm, const uint8_t* p, const uint8_t* q) {
    __m256i v = _mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))), 8);
    if (q != nullptr)
        v = _mm256_add_epi32(v, _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q))));
    const __m256 prod = _mm256_mul_ps(gm, _mm256_cvtepi32_ps(_mm256_sub_epi32(v, _mm256_set1_epi32(32768))));
    const __m256d offset = _mm256_set1_pd(128.0), low = _mm256_setzero_pd(), high = _mm256_set1_pd(255.0);
    __m128i out[2];
    for (int32_t h = 0; h < 2; ++h) {
        const __m256d d = _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(prod) : _mm256_extractf128_ps(prod, 1));
        const __m256d r = _mm256_round_pd(_mm256_add_pd(d, offset), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        out[h] = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(r, low), high));
    }
    return _mm_packs_epi32(out[0], out[1]);
}

// 16 values 0..255 in 32-bit lanes (a: the first 8) as bytes.
ZUL_PLIX_TARGET_AVX2 inline __m128i bytes16(__m256i a, __m256i b) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// The whole groups from 0 in runs of 8 while 8 remain before `whole`, with
// the bytes of the group body; returns the first group left.
ZUL_PLIX_TARGET_AVX2 int32_t wholeGroupsAvx2(const Tables& t, const WholeRows& w, int32_t whole) {
    int32_t g = 0;
    for (; g + 8 <= whole; g += 8) {
        const int32_t x = 2 * g;
        const uint8_t* r0 = w.r0 != nullptr ? w.r0 + x : nullptr;
        const uint8_t* r1 = w.r1 != nullptr ? w.r1 + x : nullptr;
        const __m256i a = lumas8(t.y16, w.l0 + x, r0), b = lumas8(t.y16, w.l0 + x + 8, r0 ? r0 + 8 : nullptr);
        const __m256i c = lumas8(t.y16, w.l1 + x, r1), d = lumas8(t.y16, w.l1 + x + 8, r1 ? r1 + 8 : nullptr);
        // Group sums in the order 0 1 4 5 | 2 3 6 7, put back in order.
        const __m256i pairs = _mm256_hadd_epi32(_mm256_add_epi32(a, c), _mm256_add_epi32(b, d));
        const __m256i sums = _mm256_permutevar8x32_epi32(pairs, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
        const __m256i m = _mm256_srli_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(2)), 2);
        const __m256 gm = _mm256_i32gather_ps(t.g, m, 4);
        if (w.planar) {
            const __m128i u = chroma8(gm, w.s1 + g, w.q1 != nullptr ? w.q1 + g : nullptr);
            const __m128i v = chroma8(gm, w.s2 + g, w.q2 != nullptr ? w.q2 + g : nullptr);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(w.s1 + g), _mm_packus_epi16(u, u));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(w.s2 + g), _mm_packus_epi16(v, v));
        } else {
            // Both samples of a group take its gain.
            const __m256 first = _mm256_permutevar8x32_ps(gm, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
            const __m256 second = _mm256_permutevar8x32_ps(gm, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
            const uint8_t* q = w.q1 != nullptr ? w.q1 + x : nullptr;
            const __m128i lo = chroma8(first, w.s1 + x, q), hi = chroma8(second, w.s1 + x + 8, q ? q + 8 : nullptr);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w.s1 + x), _mm_packus_epi16(lo, hi));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w.l0 + x), bytes16(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w.l1 + x), bytes16(c, d));
    }
    return g;
}
#endif

// Rows [begin, end) of a packed frame.
void correctPacked(Image* s, const Image* res, const GroupTraits& gt, const Tables& t, int32_t begin, int32_t end) {
    const int32_t W = s->width, H = s->height, groups = (W + 1) >> 1;
    const int32_t model = H > 0 ? zul_plix_Image_getSize(W, H, s->format, kImageSize_TotalBytes) / H : 0;
    const PlanePair p{s->plane0, s->pitch0, res ? res->plane0 : nullptr, res ? res->pitch0 : 0,
                      modelRow(4 * groups, model)};
    const int32_t lim = p.limit();
    for (int32_t y = begin; y < end; ++y) {
        uint8_t* row = p.sRow(y);
        const uint8_t* rr = p.rRow(y);
        for (int32_t g = 0; g < groups; ++g) {
            const int32_t b = 4 * g;
            LumaRef l[2] = {{row, rr, b + gt.y0, b + gt.y0 < lim},
                            {row, rr, b + gt.y1, 2 * g + 1 < W && b + gt.y1 < lim}};
            uint8_t* cs[2] = {row, row};
            const uint8_t* cr[2] = {rr, rr};
            const int32_t ci[2] = {b + gt.u, b + gt.v};
            const bool present[2] = {b + gt.u < lim, b + gt.v < lim};
            if (!l[0].exists) continue;
            correctGroup(t, l, 2, cs, cr, ci, present);
        }
    }
}

// The rows of a frame with planes whose chroma rows are [begin, end): each
// chroma row and the luma rows it goes with.
int32_t chromaRowsOf(const Image* s, const GroupTraits& gt) {
    return gt.layout != GroupLayout::kSemi422 ? (s->height + 1) >> 1 : s->height;
}

void correctPlanes(Image* s, const Image* res, const GroupTraits& gt, const Tables& t, int32_t begin, int32_t end) {
    const int32_t W = s->width, H = s->height, groups = (W + 1) >> 1;
    const bool is420 = gt.layout != GroupLayout::kSemi422;
    const PlanePair luma{s->plane0, s->pitch0, res ? res->plane0 : nullptr, res ? res->pitch0 : 0, W};
    PlanePair c1{s->plane1, s->pitch1, res ? res->plane1 : nullptr, res ? res->pitch1 : 0, 0};
    PlanePair c2 = c1;
    if (gt.layout == GroupLayout::kPlanar420) {
        c1.rowBytes = modelRow(groups, zul_plix_Image_getSize(W, H, s->format, kImageSize_URowBytes));
        c2 = {s->plane2, s->pitch2, res ? res->plane2 : nullptr, res ? res->pitch2 : 0,
              modelRow(groups, zul_plix_Image_getSize(W, H, s->format, kImageSize_VRowBytes))};
    } else {
        c1.rowBytes = modelRow(2 * groups, zul_plix_Image_getSize(W, H, s->format, kImageSize_UVRowBytes));
    }
    const int32_t lumaRows = is420 ? 2 : 1;
    const bool planar = gt.layout == GroupLayout::kPlanar420;
    // Groups whose four lumas and both chroma samples all exist (rows with
    // a second luma row): the group body without the checks.
    const int32_t whole =
        planar ? std::min(W / 2, std::min(c1.limit(), c2.limit())) : std::min(W / 2, c1.limit() / 2);
#if ZUL_PLIX_SIMD_X86
    const bool wide = simd::useAvx2();
#endif
    for (int32_t cy = begin; cy < end; ++cy) {
        const int32_t ly = is420 ? 2 * cy : cy;
        uint8_t* l0 = luma.sRow(ly);
        const uint8_t* r0 = luma.rRow(ly);
        const bool second = is420 && ly + 1 < H;
        uint8_t* l1 = second ? luma.sRow(ly + 1) : l0;
        const uint8_t* r1 = second ? luma.rRow(ly + 1) : r0;
        uint8_t* s1 = c1.sRow(cy);
        uint8_t* s2 = c2.sRow(cy);
        const uint8_t* q1 = c1.rRow(cy);
        const uint8_t* q2 = c2.rRow(cy);
        const int32_t lim1 = c1.limit(), lim2 = c2.limit();
        int32_t g = 0;
        if (second) {
#if ZUL_PLIX_SIMD_X86
            if (wide) g = wholeGroupsAvx2(t, WholeRows{l0, r0, l1, r1, s1, q1, s2, q2, planar}, whole);
#endif
            for (; g < whole; ++g) {
                const int32_t x = 2 * g;
                const int32_t y00 = t.luma(l0[x], residualAt(r0, x)), y01 = t.luma(l0[x + 1], residualAt(r0, x + 1));
                const int32_t y10 = t.luma(l1[x], residualAt(r1, x)), y11 = t.luma(l1[x + 1], residualAt(r1, x + 1));
                const int32_t m = (y00 + y01 + y10 + y11 + 2) >> 2;
                if (planar) {
                    s1[g] = t.chroma(m, s1[g], residualAt(q1, g));
                    s2[g] = t.chroma(m, s2[g], residualAt(q2, g));
                } else {
                    s1[x] = t.chroma(m, s1[x], residualAt(q1, x));
                    s1[x + 1] = t.chroma(m, s1[x + 1], residualAt(q1, x + 1));
                }
                l0[x] = static_cast<uint8_t>(y00);
                l0[x + 1] = static_cast<uint8_t>(y01);
                l1[x] = static_cast<uint8_t>(y10);
                l1[x + 1] = static_cast<uint8_t>(y11);
            }
        }
        for (; g < groups; ++g) {
            const int32_t x = 2 * g;
            const bool right = x + 1 < W;
            LumaRef l[4] = {{l0, r0, x, true}, {l0, r0, x + 1, right}, {l1, r1, x, second}, {l1, r1, x + 1, second && right}};
            uint8_t* cs[2];
            const uint8_t* cr[2];
            int32_t ci[2];
            bool present[2];
            if (gt.layout == GroupLayout::kPlanar420) {
                cs[0] = s1; cs[1] = s2; cr[0] = q1; cr[1] = q2; ci[0] = g; ci[1] = g;
                present[0] = g < lim1;
                present[1] = g < lim2;
            } else {
                cs[0] = s1; cs[1] = s1; cr[0] = q1; cr[1] = q1; ci[0] = x; ci[1] = x + 1;
                present[0] = x < lim1;
                present[1] = x + 1 < lim1;
            }
            correctGroup(t, l, lumaRows == 2 ? 4 : 2, cs, cr, ci, present);
        }
    }
}

int32_t releaseImage(Image* img) { return zul_plix_Image_init(img, 0, 0, nullptr, kImageFormat_None); }

// Row units of the correction: rows of a packed frame, chroma rows (with
// their luma rows) otherwise. Every unit writes only its own bytes.
int32_t correctionUnits(const Image* s, const GroupTraits& gt) {
    switch (gt.layout) {
        case GroupLayout::kPacked422: return s->height;
        case GroupLayout::kSemi422:
        case GroupLayout::kPlanar420:
        case GroupLayout::kSemi420: return chromaRowsOf(s, gt);
        case GroupLayout::kNone: break;
    }
    return 0;
}

struct CorrectBlock {
    hdrutil::SliceHeader header;
    Image* s;
    const Image* residual;
    GroupTraits gt;
    Tables t;
    int32_t units;
};

int32_t correctTask(void* block) {
    const auto* b = static_cast<const CorrectBlock*>(block);
    hdrutil::TaskScope scope(b->header.executor);
    const hdrutil::RowRange r = hdrutil::nearestSlice(b->units, b->header.i, b->header.n);
    if (b->gt.layout == GroupLayout::kPacked422) {
        correctPacked(b->s, b->residual, b->gt, b->t, r.begin, r.end);
    } else {
        correctPlanes(b->s, b->residual, b->gt, b->t, r.begin, r.end);
    }
    return 0;
}

struct ToneBlock {
    hdrutil::SliceHeader header;
    double a, b;
    uint8_t* y16;
};

// Entry v of the tone table, v >= 1.
uint8_t toneEntry(double a, double b, int32_t v) {
    const double x = static_cast<double>(v) * 1.5259021896696422e-05;
    const double curve = a * 255.0 * zul_plix_RawDouble_exp2(b * zul_plix_RawDouble_log2(x));
    const double identity = static_cast<double>(v) * 0.0038910505836575876;
    double w = 0.0;
    if (a < 1.0 && v >= 200) w = v <= 259 ? static_cast<double>(v - 200) / 60.0 : 1.0;
    int32_t y = zul_plix_convert::roundHalfEvenToInt32(w * identity + (1.0 - w) * curve);
    if (y < 0) y = 0;
    if (y > 255) y = 255;
    return static_cast<uint8_t>(y);
}

constexpr int32_t kToneEntries = 65536;

int32_t toneTask(void* block) {
    const auto* t = static_cast<const ToneBlock*>(block);
    const hdrutil::RowRange r = hdrutil::nearestSlice(kToneEntries - 1, t->header.i, t->header.n);
    for (int32_t v = r.begin + 1; v <= r.end; ++v) t->y16[v] = toneEntry(t->a, t->b, v);
    return 0;
}

}  // namespace

void ghostToneTable(double a, double b, uint8_t* y16) { ghostToneTableOn(nullptr, a, b, y16); }

int32_t ghostToneTableOn(ParallelExecutor* executor, double a, double b, uint8_t* y16) {
    y16[0] = 0;
    ToneBlock block{};
    block.a = a;
    block.b = b;
    block.y16 = y16;
    return hdrutil::runClaimedSlices(executor, kToneEntries - 1, toneTask, &block);
}

void ghostChromaGains(const uint8_t* y16, float* g) {
    g[0] = 0.0f;
    for (int32_t m = 1; m < 256; ++m)
        g[m] = static_cast<float>(y16[257 * m] * 128) / static_cast<float>(m * 32768);
}

void ghostCorrectFrame(Image* s, const Image* residual, const uint8_t* y16, const float* g) {
    ghostCorrectFrameOn(nullptr, s, residual, y16, g);
}

int32_t ghostCorrectFrameOn(ParallelExecutor* executor, Image* s, const Image* residual, const uint8_t* y16,
                            const float* g) {
    const int32_t format = residual != nullptr ? residual->format : s->format;
    CorrectBlock block{};
    block.gt = groupTraits(format);
    if (block.gt.layout == GroupLayout::kNone) return 0;  // left uncorrected
    block.s = s;
    block.residual = residual;
    block.t = Tables{y16, g};
    block.units = correctionUnits(s, block.gt);
    return hdrutil::runClaimedSlices(executor, block.units, correctTask, &block);
}

int32_t ghostReplaceInline(Quendra* e, Image* target, const Image* source, const Image* mask, double a, double b) {
    Heap2* heap = &e->env->heap;
    auto* y16 = static_cast<uint8_t*>(zul_plix_Heap2_malloc(heap, 65536));
    auto* g = static_cast<float*>(zul_plix_Heap2_malloc(heap, 256 * sizeof(float)));
    int32_t r = 0;
    if (y16 == nullptr || g == nullptr) {
        r = kOutOfMemory;
    } else {
        r = ghostToneTableOn(e->executor, a, b, y16);
        ghostChromaGains(y16, g);
        Image s, m;
        zul_plix_construct_Image(&s, heap);
        zul_plix_construct_Image(&m, heap);
        if (r == 0) r = zul_plix_Image_init(&s, source->width, source->height, nullptr, source->format);
        if (r == 0) r = copyFrameOn(e->executor, &s, source);
        if (r == 0) r = zul_plix_Image_init(&m, source->width, source->height, nullptr, kImageFormat_UINT8);
        if (r == 0) r = zul_plix_HDRUtil_stretch(e->executor, &m, mask, e->shrink);
        if (r == 0) {
            // The residual belongs to this frame only when it matches it.
            const Image* res = &e->nrImage;
            if (res->width != s.width || res->height != s.height || res->format != s.format ||
                !zul_plix_Quendra_hasPlanes(res))
                res = nullptr;
            r = ghostCorrectFrameOn(e->executor, &s, res, y16, g);
            if (r == 0) r = zul_plix_HDRUtil_blend(e->executor, target, target, &s, &m);
        }
        r = orResult(r, releaseImage(&s));
        r = orResult(r, releaseImage(&m));
    }
    if (g != nullptr) r = orResult(r, zul_plix_Heap2_free(heap, g));
    if (y16 != nullptr) r = orResult(r, zul_plix_Heap2_free(heap, y16));
    return r;
}

}  // namespace zul_plix
