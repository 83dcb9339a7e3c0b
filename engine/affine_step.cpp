/*
 * Warps a YUV image through an affine matrix as a resumable step of the engine, with the work of
 * each pass split into parallel parts. The entry point checks its arguments and pushes the step,
 * which turns the matrix into a grid of source positions at the cell corners and then runs passes
 * over block rows. A separate destination is written directly in one pass. In place, slices go
 * through two alternating temporaries, or the whole frame goes through one when the motion reaches
 * back too far. The grid, the temporaries and the pass number live in the step's local record,
 * because the step returns between passes.
 */
#include "engine/affine_step.h"

#include <cstddef>
#include <cstring>

#include "core/result.h"
#include "engine/vm.h"
#include "hdrutil/affine_bayer.h"
#include "hdrutil/pixel_op.h"

using namespace zul_plix;
using namespace zul_plix_result;

namespace {

constexpr int32_t kCellBits = ZUL_PLIX_QUENDRA_SPEC_AFFINE_BLOCK_SIZE_BITS;
// Cell::x and Cell::y have a cell of 32 pixels built into their factors (16 pairs times 64 is
// 1024), so the size cannot change without them.
constexpr int32_t kCell = 1 << kCellBits;
constexpr int32_t kSlices = ZUL_PLIX_QUENDRA_SPEC_AFFINE_NSLICES;
// A slice is written back two passes after it was warped, so the last two passes only copy.
constexpr int32_t kSlicePasses = kSlices + 2;

enum : uint32_t {
    kPassStart = 3,
    kParallel = 4,
    kPassEnd = 6,
    kReleaseGrid = 8,
    kReleaseImages = 10,
};

// The local frame callers see, and what the step keeps beyond it.
struct AffineStepLocal {
    zul_plix_Quendra_AffineLocal record;
    int32_t wholeFrame;  // in place through one temporary of the frame (sliceImage0)
};
static_assert(offsetof(AffineStepLocal, record) == 0, "the local frame begins with its public record");

struct Geometry {
    int32_t w, h;    // source size
    int32_t cw, ch;  // cell columns and block rows
    int32_t s;       // block rows per slice
};

Geometry geometryOf(const Image* src) {
    Geometry g;
    g.w = src->width;
    g.h = src->height;
    g.cw = (g.w + kCell - 1) >> kCellBits;
    g.ch = (g.h + kCell - 1) >> kCellBits;
    // Rounded up, so the last slices can be shorter or empty: 34 block rows in 4 slices would give
    // 9, 9, 9 and 7.
    g.s = (g.ch + kSlices - 1) / kSlices;
    return g;
}

inline uint8_t* planeOf(const Image* img, int32_t p) {
    return p == 0 ? img->plane0 : (p == 1 ? img->plane1 : img->plane2);
}
inline int32_t pitchOf(const Image* img, int32_t p) {
    return p == 0 ? img->pitch0 : (p == 1 ? img->pitch1 : img->pitch2);
}
inline uint8_t* rowOf(const Image* img, int32_t p, int32_t y) {
    return planeOf(img, p) + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(pitchOf(img, p));
}

// Where luma and chroma bytes lie. Luma of pixel x is byte x·lumaStep +
// lumaOffset of a plane-0 row. Planar and semi-planar layouts keep chroma in
// planes 1 .. chromaPlanes, one row per row pair (chromaRows 1) or per pixel
// row (2), as interleaved pairs or, halfWidth, one sample per pixel pair.
// The interleaved layouts keep chroma in plane 0 at bytes chromaOffset and
// chromaOffset + 2 of each 4-byte group.
template <int32_t step, int32_t offset, int32_t planes, int32_t rows, bool half, int32_t cOffset>
struct Layout {
    static constexpr int32_t lumaStep = step;
    static constexpr int32_t lumaOffset = offset;
    static constexpr int32_t chromaPlanes = planes;
    static constexpr int32_t chromaRows = rows;
    static constexpr bool halfWidth = half;
    static constexpr int32_t chromaOffset = cOffset;
};
using Semi420 = Layout<1, 0, 1, 1, false, 0>;
using Planar420 = Layout<1, 0, 2, 1, true, 0>;
using Semi422 = Layout<1, 0, 1, 2, false, 0>;
using Packed422 = Layout<2, 0, 0, 2, false, 1>;   // Y C Y C
using Packed422C = Layout<2, 1, 0, 2, false, 0>;  // C Y C Y

struct Corner {
    int32_t x, y;
};

inline Corner pointOf(const uint16_t* grid, int32_t cw, int32_t i, int32_t j) {
    // A row of the grid holds one point more than there are cells, and a point is two values, x
    // then y. With cw = 60, point (1, 2) starts at index 2 * (2 * 61 + 1) = 246.
    const uint16_t* p = grid + 2 * (static_cast<ptrdiff_t>(j) * (cw + 1) + i);
    return Corner{p[0], p[1]};
}

// The four corners of cell (i, j) and the bilinear position of its blocks.
struct Cell {
    Corner c00, c01, c10, c11;
    // Position of block (q, p) (column pair q, row pair p) in 1/1024 pixel.
    int32_t x(int32_t q, int32_t p) const {
        // Bilinear between the corners with 16 pairs to a side: 64 * 16 = 1024 for the edge terms
        // and 4 * 16 * 16 = 1024 for the cross term. With c00.x = 100, c01.x = 140 and q = 4, p =
        // 0 the result is 102400 + 10240 = 112640, which is pixel 110. No corner is negative and q
        // and p stay below 16, so the result is never negative either.
        return 1024 * c00.x + 64 * q * (c01.x - c00.x) + 64 * p * (c10.x - c00.x) +
               4 * p * q * (c11.x - c10.x - c01.x + c00.x);
    }
    int32_t y(int32_t q, int32_t p) const {
        return 1024 * c00.y + 64 * q * (c01.y - c00.y) + 64 * p * (c10.y - c00.y) +
               4 * p * q * (c11.y - c10.y - c01.y + c00.y);
    }
    bool translation(int32_t w, int32_t h) const {
        // True when the corners lie exactly one cell apart, so every block position has a zero
        // fraction and a plain copy gives the same bytes as the interpolation. The last two tests
        // keep the copied area clear of the columns and rows where wholeOf would clamp.
        return c01.x == c00.x + kCell && c01.y == c00.y && c10.x == c00.x && c10.y == c00.y + kCell &&
               c11.x == c01.x && c11.y == c10.y && c01.x < w - 3 && c10.y < h - 3;
    }
};

inline Cell cellOf(const uint16_t* grid, int32_t cw, int32_t i, int32_t j) {
    return Cell{pointOf(grid, cw, i, j), pointOf(grid, cw, i + 1, j), pointOf(grid, cw, i, j + 1),
                pointOf(grid, cw, i + 1, j + 1)};
}

// Whole part of a position, kept at most size - 3 so that the 2 x 2 block and
// its right and lower neighbours stay inside.
inline int32_t wholeOf(int32_t v, int64_t size) {
    // The 64-bit size keeps the product from overflowing. For size 1080, positions from 1078 *
    // 1024 up give 1077, so the block covers 1077 and 1078 and its neighbours reach 1079, the last
    // row.
    return static_cast<int64_t>(v) < (size - 2) * 1024 ? (v >> 10) : static_cast<int32_t>(size - 3);
}

// Row pairs of block row j when its first target row is r (none when <= 0).
inline int32_t pairsOf(int32_t h, int32_t r) { return (h - r < kCell ? h - r : kCell) >> 1; }
// Counts pixels, not pairs; callers halve it where they walk blocks.
inline int32_t columnsOf(int32_t w, int32_t c) { return w - c < kCell ? w - c : kCell; }

// Copies the chroma that belongs to one row pair. Columns and the byte count are in chroma bytes,
// so half-width callers halve them first. With one chroma row per pair, tRow and sRow must be even
// or the halving would pick the wrong row; grid values and block rows both are. maxRows cuts the
// second row when only one luma row is left. Layouts with chroma in plane 0 do nothing here, as
// their luma copy carries it.
template <class L>
void copyChroma(Image* t, const Image* s, int32_t tRow, int32_t sRow, int32_t tCol, int32_t sCol, int32_t bytes,
                int32_t pair, int32_t maxRows) {
    for (int32_t k = 0; k < L::chromaPlanes; ++k)
        for (int32_t v = 0; v < L::chromaRows && v < maxRows; ++v) {
            const int32_t tr = L::chromaRows == 1 ? (tRow >> 1) + pair : tRow + 2 * pair + v;
            const int32_t sr = L::chromaRows == 1 ? (sRow >> 1) + pair : sRow + 2 * pair + v;
            std::memcpy(rowOf(t, 1 + k, tr) + tCol, rowOf(s, 1 + k, sr) + sCol, static_cast<size_t>(bytes));
        }
}

// Block row j of the warp at target rows from r.
template <class L>
void warpBlockRow(Image* t, const Image* s, const uint16_t* grid, int32_t j, int32_t r) {
    const int32_t w = s->width, h = s->height;
    const int32_t cws = (w + kCell - 1) >> kCellBits;
    // The height is the source's but r is a row of the target. In a slice temporary the frame's
    // last block row can therefore be warped beyond the frame's end, and copyRows cuts the surplus
    // when it writes back.
    const int32_t pairs = pairsOf(h, r);
    if (pairs <= 0) return;
    const uint8_t* sl = s->plane0 + L::lumaOffset;
    const ptrdiff_t sp = s->pitch0;
    for (int32_t i = 0; i < cws; ++i) {
        const int32_t c = kCell * i;
        const int32_t cw = columnsOf(w, c);
        const Cell cell = cellOf(grid, cws, i, j);
        if (cell.translation(w, h)) {
            const int32_t x00 = cell.c00.x, y00 = cell.c00.y;
            for (int32_t p = 0; p < pairs; ++p) {
                for (int32_t v = 0; v < 2; ++v) {
                    // Whole groups are copied from the start of the pixel, without lumaOffset, so
                    // interleaved layouts move their chroma along. That needs an even x00, which
                    // gridValue ensures. Source and target must not overlap for memcpy, which is
                    // why the step never warps an image straight onto itself.
                    std::memcpy(rowOf(t, 0, r + 2 * p + v) + c * L::lumaStep,
                                rowOf(s, 0, y00 + 2 * p + v) + x00 * L::lumaStep,
                                static_cast<size_t>(cw * L::lumaStep));
                }
                if (L::halfWidth) {
                    copyChroma<L>(t, s, r, y00, c >> 1, x00 >> 1, cw >> 1, p, 2);
                } else {
                    copyChroma<L>(t, s, r, y00, c, x00, cw, p, 2);
                }
            }
            continue;
        }
        for (int32_t p = 0; p < pairs; ++p) {
            const int32_t ty = r + 2 * p;
            uint8_t* t0 = rowOf(t, 0, ty) + L::lumaOffset;
            uint8_t* t1 = rowOf(t, 0, ty + 1) + L::lumaOffset;
            for (int32_t q = 0; q < (cw >> 1); ++q) {
                const int32_t tx = c + 2 * q;
                const int32_t px = cell.x(q, p), py = cell.y(q, p);
                const int32_t xi = wholeOf(px, w), yi = wholeOf(py, h);
                // The four pixels of a block share one position, so they also share these
                // fractions; only the whole coordinates move by u and v.
                const uint32_t fx = static_cast<uint32_t>(px) & 1023u, fy = static_cast<uint32_t>(py) & 1023u;
                for (int32_t v = 0; v < 2; ++v) {
                    const uint8_t* a = sl + static_cast<ptrdiff_t>(yi + v) * sp;
                    const uint8_t* b = a + sp;
                    uint8_t* d = v == 0 ? t0 : t1;
                    for (int32_t u = 0; u < 2; ++u) {
                        const int32_t x0 = (xi + u) * L::lumaStep, x1 = (xi + u + 1) * L::lumaStep;
                        // Weights are in 1/1024 in both directions, so the sum is scaled by 2^20
                        // and 524288 is one half. The largest value, 255 * 2^20 + 524288, fits in
                        // 32 bits and still shifts down to 255. With fy = 0, fx = 512 and samples
                        // 10 and 21, upper is 15872 and the result is 16.
                        const uint32_t lower = fx * b[x1] + (1024u - fx) * b[x0];
                        const uint32_t upper = fx * a[x1] + (1024u - fx) * a[x0];
                        d[(tx + u) * L::lumaStep] = static_cast<uint8_t>((fy * lower + (1024u - fy) * upper + 524288u) >> 20);
                    }
                }
                if (L::chromaPlanes == 0) {
                    // Interleaved: the chroma bytes of the source group holding xi, row by row.
                    const int32_t sg = 2 * (xi & ~1) + L::chromaOffset, tg = 2 * tx + L::chromaOffset;
                    for (int32_t v = 0; v < 2; ++v) {
                        const uint8_t* sr = rowOf(s, 0, yi + v);
                        uint8_t* tr = rowOf(t, 0, ty + v);
                        // Chroma is taken from the group that holds the block's position, not
                        // interpolated. For xi = 7 the group is that of pixels 6 and 7, bytes 12
                        // to 15.
                        tr[tg] = sr[sg];
                        tr[tg + 2] = sr[sg + 2];
                    }
                } else {
                    for (int32_t k = 0; k < L::chromaPlanes; ++k)
                        for (int32_t v = 0; v < L::chromaRows; ++v) {
                            const int32_t sr = L::chromaRows == 1 ? yi >> 1 : yi + v;
                            const int32_t tr = L::chromaRows == 1 ? ty >> 1 : ty + v;
                            const uint8_t* sc = rowOf(s, 1 + k, sr);
                            uint8_t* tc = rowOf(t, 1 + k, tr);
                            if (L::halfWidth) {
                                tc[tx >> 1] = sc[xi >> 1];
                            } else {
                                // Interleaved pairs start at even bytes, so clearing the low bit
                                // of xi keeps the two components in their order; an odd start
                                // would swap them.
                                tc[tx] = sc[xi & ~1];
                                tc[tx + 1] = sc[(xi & ~1) + 1];
                            }
                        }
                }
            }
        }
    }
}

// Warps grid rows first to end - 1 and places them from targetBlockRow on. The two are separate
// because a slice temporary starts at its own row 0 while the grid covers the whole frame.
template <class L>
void warpRows(Image* t, const Image* s, const uint16_t* grid, int32_t targetBlockRow, int32_t first, int32_t end) {
    for (int32_t j = first; j < end; ++j) warpBlockRow<L>(t, s, grid, j, kCell * (targetBlockRow + j - first));
}

// Copies slice rows first to end - 1 to the image from imageRow on, clipped to the image's height.
// A range that starts at or below the bottom edge gives n <= 0 and copies nothing, so callers may
// pass whole block rows without checking.
template <class L>
void copyRows(Image* image, const Image* slice, int32_t imageRow, int32_t first, int32_t end) {
    const int32_t w = image->width, hi = image->height;
    int64_t last = static_cast<int64_t>(imageRow) + end - first;
    if (last < 0) last = 0;
    if (last > hi) last = hi;
    const int64_t n = last - imageRow;
    const int32_t chromaBytes = L::halfWidth ? w >> 1 : w;
    for (int32_t t = 0; 2 * static_cast<int64_t>(t) < n; ++t) {
        // Rows go in pairs so that each 4:2:0 chroma row is copied once; a single row left over
        // still brings its chroma row.
        const int32_t rows = n - 2 * t >= 2 ? 2 : 1;
        for (int32_t v = 0; v < rows; ++v) {
            std::memcpy(rowOf(image, 0, imageRow + 2 * t + v), rowOf(slice, 0, first + 2 * t + v),
                        static_cast<size_t>(w * L::lumaStep));
        }
        copyChroma<L>(image, slice, imageRow, first, 0, 0, chromaBytes, t, rows);
    }
}

// Lowest source row that the warp of block rows [first, end) into a slice
// image (block row j at slice rows from 32·(j - first)) reads: bilinear
// positions take their extremes at the corners of a cell's blocks.
int32_t lowestRowRead(const uint16_t* grid, const Geometry& g, int32_t first, int32_t end) {
    int32_t lowest = g.h;
    for (int32_t j = first; j < end; ++j) {
        // Uses the row inside the slice, as warpBlockRow does for a slice temporary, so rows that
        // are warped but later cut off count as read too.
        const int32_t pairs = pairsOf(g.h, kCell * (j - first));
        if (pairs <= 0) continue;
        for (int32_t i = 0; i < g.cw; ++i) {
            const int32_t cols = columnsOf(g.w, kCell * i) >> 1;
            if (cols <= 0) continue;
            const Cell cell = cellOf(grid, g.cw, i, j);
            const int32_t ps[2] = {0, pairs - 1}, qs[2] = {0, cols - 1};
            for (int32_t p : ps)
                for (int32_t q : qs) {
                    const int32_t yi = wholeOf(cell.y(q, p), g.h);
                    if (yi < lowest) lowest = yi;
                }
        }
    }
    return lowest;
}

// While slice k is warped, slice k - 2 is being written back and the slices
// before it are back: slice k may read source rows from slice k - 1 on only.
bool slicesReadUnwrittenRows(const uint16_t* grid, const Geometry& g) {
    // Starts at slice 2 because passes 0 and 1 write nothing back, so the first two slices may
    // read any source row.
    for (int32_t k = 2; k < kSlices; ++k) {
        const int32_t first = k * g.s < g.ch ? k * g.s : g.ch;
        const int32_t end = (k + 1) * g.s < g.ch ? (k + 1) * g.s : g.ch;
        if (first >= end) break;
        // The bound is the first row of slice k - 1. With 9 block rows of 32 pixels per slice,
        // slice 2 must read nothing above row 288, since rows 0 to 287 are being overwritten in
        // the same pass. Chroma follows, as the bound is even.
        if (static_cast<int64_t>(lowestRowRead(grid, g, first, end)) < static_cast<int64_t>(kCell) * (k - 1) * g.s) {
            return false;
        }
    }
    return true;
}

// Stores the pair of row functions that fits the format's byte layout. Formats that differ only in
// the order of the two chroma components share a pair, since those bytes are moved without being
// told apart. Returns false for a format without one.
bool selectRows(int32_t format, zul_plix_Quendra_AffineLocal* l) {
    switch (format) {
        case kImageFormat_YUV420_SEMIPLANAR:
        case kImageFormat_YVU420_SEMIPLANAR:
            l->warpRows = zul_plix_Quendra_affineRowsYuv420s;
            l->copyRows = zul_plix_Quendra_copyRowsYuv420s;
            return true;
        case kImageFormat_YUV420_PLANAR:
            l->warpRows = zul_plix_Quendra_affineRowsYuv420p;
            l->copyRows = zul_plix_Quendra_copyRowsYuv420p;
            return true;
        case kImageFormat_YUV422_SEMIPLANAR:
        case kImageFormat_YVU422_SEMIPLANAR:
            l->warpRows = zul_plix_Quendra_affineRowsYuv422s;
            l->copyRows = zul_plix_Quendra_copyRowsYuv422s;
            return true;
        case kImageFormat_YUV422_YUYV:
        case kImageFormat_YUV422_YVYU:
            l->warpRows = zul_plix_Quendra_affineRowsYuv422i;
            l->copyRows = zul_plix_Quendra_copyRowsYuv422i;
            return true;
        case kImageFormat_YUV422_VYUY:
        case kImageFormat_YUV422_UYVY:
            l->warpRows = zul_plix_Quendra_affineRowsYuv422iC;
            l->copyRows = zul_plix_Quendra_copyRowsYuv422iC;
            return true;
        default:
            return false;
    }
}

struct PartContext {
    zul_plix_Quendra_AffineArgs* args;
    AffineStepLocal* local;
    Geometry g;
};

// Part i of n of the current pass. The parts take separate ranges of block rows, so they write
// separate target rows and need no locking among themselves. What a pass does depends on
// passCount, wholeFrame and the pass number, none of which changes while the parts run.
int32_t affinePart(Quendra*, void* context, int32_t i, int32_t n) {
    const PartContext* ctx = static_cast<const PartContext*>(context);
    zul_plix_Quendra_AffineLocal& l = ctx->local->record;
    const Geometry& g = ctx->g;
    Image* dst = ctx->args->destination;
    const Image* src = ctx->args->source;
    if (l.passCount == 1) {
        const int32_t a = partBegin(i, n, g.ch), b = partBegin(i + 1, n, g.ch);
        l.warpRows(dst, src, l.grid, a, a, b);
    } else if (ctx->local->wholeFrame != 0) {
        const int32_t a = partBegin(i, n, g.ch), b = partBegin(i + 1, n, g.ch);
        if (l.pass == 0) {
            l.warpRows(&l.sliceImage0, src, l.grid, a, a, b);
        } else {
            l.copyRows(dst, &l.sliceImage0, kCell * a, kCell * a, kCell * b);
        }
    } else {
        const int32_t k = l.pass;
        const int32_t a = partBegin(i, n, g.s), b = partBegin(i + 1, n, g.s);
        Image* slice = (k % 2) == 0 ? &l.sliceImage0 : &l.sliceImage1;
        // Slices k and k - 2 share a temporary, so this copy must come before the warp below
        // overwrites it. Both use the same range a to b, so a part overwrites only rows it has
        // itself just copied out.
        if (k >= 2) l.copyRows(dst, slice, kCell * ((k - 2) * g.s + a), kCell * a, kCell * b);
        if (k <= kSlices - 1) {
            // Clamped to the grid's block rows: a short last slice warps fewer rows, and an empty
            // one gets first equal to end and warps none.
            const int32_t first = k * g.s + a < g.ch ? k * g.s + a : g.ch;
            const int32_t end = k * g.s + b < g.ch ? k * g.s + b : g.ch;
            l.warpRows(slice, src, l.grid, a, first, end);
        }
    }
    return 0;
}

// A destination that already has pixels of the source's size and format is
// written as it is, through its own pitches.
inline bool isFrameOf(const Image* img, const Geometry& g, int32_t format) {
    return img->plane0 != nullptr && img->format == format && img->width == g.w && img->height == g.h;
}

inline bool isIdentity(const Mvec6F32* m) {
    return m->m[0] == kF32One && m->m[1] == 0 && m->m[2] == 0 && m->m[3] == 0 && m->m[4] == kF32One && m->m[5] == 0;
}

inline bool isBayer(int32_t format) {
    return (format >= kImageFormat_BAYER8_RGGB && format <= kImageFormat_BAYER8_BGGR) ||
           (format >= kImageFormat_BAYER16_RGGB && format <= kImageFormat_BAYER16_BGGR);
}

// Grid coordinate: nearest whole pixel (halves up), 0 .. 65535, made even.
inline uint16_t gridValue(int64_t v) {
    // The input has 15 fraction bits: 98304 stands for 3, which becomes 2. Even corners keep a
    // shifted cell aligned to chroma pairs, so it can be copied bytewise. The upper clamp ends up
    // as 65534.
    int64_t q = (v + 16384) >> 15;
    if (q < 0) q = 0;
    if (q > 65535) q = 65535;
    return static_cast<uint16_t>(q & ~int64_t{1});
}

}  // namespace

namespace zul_plix {

// Writes (cw + 1) * (ch + 1) points of two values, row by row, and the caller must provide that
// room. Positions are summed in 64 bits and rounded only when stored, so no error builds up along
// a row. Points may lie outside the image; wholeOf bounds them when they are used.
void fillAffineGrid(uint16_t* grid, const Mvec6F32* matrix, int32_t w, int32_t h) {
    const int32_t cw = (w + kCell - 1) >> kCellBits, ch = (h + kCell - 1) >> kCellBits;
    const int64_t m0 = matrix->m[0], m1 = matrix->m[1], m2 = matrix->m[2];
    const int64_t m3 = matrix->m[3], m4 = matrix->m[4], m5 = matrix->m[5];
    int64_t rowX = m2, rowY = m5;
    uint16_t* out = grid;
    for (int32_t j = 0; j <= ch; ++j) {
        int64_t x = rowX, y = rowY;
        for (int32_t i = 0; i <= cw; ++i) {
            *out++ = gridValue(x);
            *out++ = gridValue(y);
            x += kCell * m0;
            y += kCell * m3;
        }
        rowX += kCell * m1;
        rowY += kCell * m4;
    }
}

}  // namespace zul_plix

extern "C" {

#define ZUL_PLIX_QUENDRA_AFFINE_ROWS(suffix, layout)                                                          \
    ZUL_PLIX_EXPORT void zul_plix_Quendra_affineRows##suffix(Image* target, const Image* source,               \
                                                             const uint16_t* grid, int32_t targetBlockRow,     \
                                                             int32_t firstGridRow, int32_t endGridRow) {       \
        warpRows<layout>(target, source, grid, targetBlockRow, firstGridRow, endGridRow);                      \
    }                                                                                                          \
    ZUL_PLIX_EXPORT void zul_plix_Quendra_copyRows##suffix(Image* image, const Image* slice, int32_t imageRow, \
                                                           int32_t firstSliceRow, int32_t endSliceRow) {       \
        copyRows<layout>(image, slice, imageRow, firstSliceRow, endSliceRow);                                  \
    }
// Exports the warp and copy functions of each layout under the names that selectRows stores.
ZUL_PLIX_QUENDRA_AFFINE_ROWS(Yuv420s, Semi420)
ZUL_PLIX_QUENDRA_AFFINE_ROWS(Yuv420p, Planar420)
ZUL_PLIX_QUENDRA_AFFINE_ROWS(Yuv422s, Semi422)
ZUL_PLIX_QUENDRA_AFFINE_ROWS(Yuv422i, Packed422)
ZUL_PLIX_QUENDRA_AFFINE_ROWS(Yuv422iC, Packed422C)
#undef ZUL_PLIX_QUENDRA_AFFINE_ROWS

ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_affineTransform(Quendra* engine, Image* destination, Image* source,
                                                            const Mvec6F32* matrix) {
    if (engine == nullptr || destination == nullptr || source == nullptr || matrix == nullptr) {
        return kInvalidArgument;
    }
    if (isIdentity(matrix)) return 0;
    // Bayer images leave here, before the tests on even and minimum size that hold for the YUV
    // path only.
    if (isBayer(destination->format)) {
        return zul_plix_HDRUtil_affineTransform(engine->executor, destination, source, matrix, &engine->env->heap);
    }
    // Blocks are 2 x 2 pixels and read a 2 x 2 neighbourhood up to 3 pixels
    // inside the far edges.
    if ((source->width & 1) != 0 || (source->height & 1) != 0) return kUnsupported;
    if (source->width < 4 || source->height < 4) return kInvalidArgument;
    if (!zul_plix_Quendra_hasPlanes(source)) return kInvalidArgument;
    zul_plix_Quendra_AffineArgs args{destination, source, matrix};
    return zul_plix_Quendra_pushStep(engine, zul_plix_Quendra_affineStep, &args, static_cast<int32_t>(sizeof args));
}

// Runs the frame's state machine until the work is done, a call fails or the step has to wait. It
// can be entered many times, so locals such as g are rebuilt on each entry from the arguments, and
// progress is kept only in the frame and the local record.
ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_affineStep(Quendra* e, void* argp) {
    AffineStepLocal* local = stepLocal<AffineStepLocal>(e);
    auto* args = static_cast<zul_plix_Quendra_AffineArgs*>(argp);
    if (args == nullptr) return kInvalidArgument;
    if (local == nullptr) return kOutOfMemory;
    QuendraVMFrame* f = e->top;
    zul_plix_Quendra_AffineLocal& l = local->record;
    Heap2* heap = &e->env->heap;
    const Geometry g = geometryOf(args->source);
    for (;;) {
        switch (f->state) {
            case kStateFirst:
            case kStateRestart: {
                int32_t r = zul_plix_construct_Image(&l.sliceImage0, heap);
                if (r == 0) r = zul_plix_construct_Image(&l.sliceImage1, heap);
                if (r != 0) return r;
                // From here both temporaries are constructed, so the release states may work on
                // them. The cleanup state moves on to kReleaseGrid once the grid exists.
                f->cleanupState = kReleaseImages;
                if (!selectRows(args->source->format, &l)) return kUnsupported;
                // Computed in 64 bits because the heap takes a 32-bit size. A 1920 x 1080 image
                // with cells of 32 pixels has 61 x 35 points, 8540 bytes.
                const int64_t bytes = static_cast<int64_t>(g.ch + 1) * (g.cw + 1) * 2 * sizeof(uint16_t);
                if (bytes > INT32_MAX) return kOutOfMemory;
                l.grid = static_cast<uint16_t*>(zul_plix_Heap2_malloc(heap, static_cast<int32_t>(bytes)));
                if (l.grid == nullptr) return kOutOfMemory;
                f->cleanupState = kReleaseGrid;
                fillAffineGrid(l.grid, args->matrix, g.w, g.h);
                const bool inPlace = args->destination == args->source;
                if (inPlace) {
                    // Needs the filled grid: whether slices suffice depends on how far up the warp
                    // reads.
                    local->wholeFrame = slicesReadUnwrittenRows(l.grid, g) ? 0 : 1;
                    if (local->wholeFrame != 0) {
                        r = zul_plix_HDRUtil_assignImage(&l.sliceImage0, g.w, g.h, args->source->format);
                    } else {
                        // Two temporaries of one slice each are enough, because a slice is copied
                        // out before its temporary is used again.
                        r = zul_plix_HDRUtil_assignImage(&l.sliceImage0, g.w, kCell * g.s, args->destination->format);
                        if (r == 0) {
                            r = zul_plix_HDRUtil_assignImage(&l.sliceImage1, g.w, kCell * g.s, args->source->format);
                        }
                    }
                } else if (!isFrameOf(args->destination, g, args->source->format)) {
                    r = zul_plix_HDRUtil_assignImage(args->destination, g.w, g.h, args->source->format);
                }
                if (r == 0 && !inPlace && !zul_plix_Quendra_hasPlanes(args->destination)) r = kInvalidArgument;
                if (r != 0) return r;
                l.pass = 0;
                l.passCount = !inPlace ? 1 : (local->wholeFrame != 0 ? 2 : kSlicePasses);
                f->state = kPassStart;
                continue;
            }
            case kPassStart:
                if (l.pass >= l.passCount) {
                    f->state = kReleaseGrid;
                    continue;
                }
                enterParallel(e, kParallel);
                continue;
            case kParallel: {
                // The context lives on this call's stack and is built again whenever the step
                // comes back to this state.
                PartContext ctx{args, local, g};
                bool finished = false;
                const int32_t r = runParallel(e, affinePart, &ctx, &finished);
                if (r != 0) return r;
                // Parts are still outstanding: the state stays as it is and the step is to be
                // entered again.
                if (!finished) return 0;
                f->state = kPassEnd;
                continue;
            }
            case kPassEnd:
                ++l.pass;
                if (l.pass < l.passCount) {
                    f->state = kPassStart;
                    return 0;  // a safe point between passes
                }
                f->state = kReleaseGrid;
                continue;
            case kReleaseGrid: {
                if (l.grid != nullptr) {
                    zul_plix_Heap2_free(heap, l.grid);
                    // Cleared so that entering this state again, after a failure in freeing an
                    // image below, does not free the grid twice.
                    l.grid = nullptr;
                }
                int32_t r = zul_plix_HDRUtil_freeImage(&l.sliceImage0);
                if (r != 0) return r;
                r = zul_plix_HDRUtil_freeImage(&l.sliceImage1);
                if (r != 0) return r;
                f->state = kReleaseImages;
                continue;
            }
            case kReleaseImages: {
                // Leaves both temporaries as empty images without planes. This is a state of its
                // own so that a failure before the grid was allocated can start its cleanup here.
                int32_t r = zul_plix_Image_init(&l.sliceImage0, 0, 0, nullptr, kImageFormat_None);
                if (r != 0) return r;
                r = zul_plix_Image_init(&l.sliceImage1, 0, 0, nullptr, kImageFormat_None);
                if (r != 0) return r;
                f->state = kStateFinished;
                continue;
            }
            case kStateFinished:
                return zul_plix_Quendra_finishStep(e);
            default:
                return 0;
        }
    }
}

}  // extern "C"
