/*
 * Picks corner points from an 8-bit image and follows them into later images. Corner strength is
 * computed on a coarse grid of pixels, the strongest response of a grid cell becomes a point, and
 * a counting sort trims the list to the wanted number. DrevantaFPList_set turns such points into
 * reference blocks, updatePos or updatePos2 then predicts a position through the motion vector and
 * refines it with the aligner, and updateSt adds the remaining error to a history. Tracked
 * positions are fixed point with 15 fractional bits, while base positions are whole pixels. Work
 * over rows or points may be cut into slices, since a slice writes only its own rows or indices.
 */
#include "motion/drevanta_points.h"

#include <cstddef>
#include <cstring>

#include "core/isqrt.h"
#include "core/result.h"
#include "motion/drevanta_common.h"
#include "motion/drevanta_parallel.h"

namespace zul_plix {
namespace drevanta {
namespace {

namespace r = zul_plix_result;

// ---- corner responses ----

struct ResponseRange {
    int32_t colFirst, colLast;  // inclusive
    int32_t rowFirst, rowLast;
};

// Gives the grid columns and rows whose centre (index times step) has room for the window. With
// width 64, step 2 and window 8, half is 4, so the columns run from 3 / 2 + 1 = 2 to 60 / 2 - 1 =
// 29. An image that is too small yields a last index below the first, which callers must treat as
// empty.
ResponseRange responseRange(const Image* image, int32_t step, int32_t window) {
    const int32_t half = window >> 1;
    const int32_t first = (half - 1) / step + 1;
    ResponseRange rr;
    rr.colFirst = first;
    rr.colLast = (image->width - half) / step - 1;
    rr.rowFirst = first;
    rr.rowLast = (image->height - half) / step - 1;
    // The 4x4 gradient window reads two pixels before and three after the
    // centre; small windows would otherwise reach outside the image.
    const int32_t minCell = (2 + step - 1) / step;
    if (rr.colFirst < minCell) rr.colFirst = minCell;
    if (rr.rowFirst < minCell) rr.rowFirst = minCell;
    // The gradients read up to centre + 3, so the last usable centre is width - 4. Below 4 pixels
    // the -1 makes the range empty.
    const int32_t maxCol = image->width >= 4 ? (image->width - 4) / step : -1;
    const int32_t maxRow = image->height >= 4 ? (image->height - 4) / step : -1;
    if (rr.colLast > maxCol) rr.colLast = maxCol;
    if (rr.rowLast > maxRow) rr.rowLast = maxRow;
    return rr;
}

// Writes rows rowBegin to rowEnd - 1 of the response image, and in them just the columns of rr.
// Cells outside keep what they held, so the image must have been cleared before.
void responseRows(const Image* image, const Image* feat, int32_t step, const ResponseRange& rr, int32_t rowBegin,
                  int32_t rowEnd) {
    for (int32_t j = rowBegin; j < rowEnd; ++j) {
        int32_t* out = row32(feat, j);
        const int32_t cy = j * step;
        for (int32_t i = rr.colFirst; i <= rr.colLast; ++i) {
            const int32_t cx = i * step;
            int64_t sxx = 0, syy = 0, sxy = 0;
            for (int32_t y = cy - 1; y <= cy + 2; ++y) {
                const uint8_t* up = row(image, y - 1);
                const uint8_t* mid = row(image, y);
                const uint8_t* down = row(image, y + 1);
                for (int32_t x = cx - 1; x <= cx + 2; ++x) {
                    const int32_t gx = mid[x + 1] - mid[x - 1];
                    const int32_t gy = down[x] - up[x];
                    sxx += gx * gx;
                    syy += gy * gy;
                    sxy += gx * gy;
                }
            }
            // Corner measure from the summed gradient products: determinant minus a sixteenth of
            // the squared trace. Equal gradients both ways, a = b = 100 and c = 0, give 10000 -
            // 2500 = 7500. A straight edge, a = 200 and b = c = 0, gives -2500 and is stored as 0,
            // so edges never become points.
            const int64_t a = sxx >> 2, b = syy >> 2, c = sxy >> 2;
            // Formed in 64 bits: strong gradients exceed 32-bit products.
            int64_t response = a * b - c * c - (((a + b) * (a + b)) >> 4);
            if (response < 0) response = 0;
            if (response > INT32_MAX) response = INT32_MAX;
            out[i] = static_cast<int32_t>(response);
        }
    }
}

// Slices per thread of the tracker's runs over rows or points: each row and
// each point is computed on its own, so that any cut gives the same values,
// and the threads take the slices as they come free.
constexpr int32_t kSlicesPerThread = 2;

// Slice count of a run over `items` rows or points on the executor.
int32_t runSlices(ParallelExecutor* executor, int32_t items) {
    // More slices than items would leave some without work, hence the cap: a sliceCount of 4 asks
    // for 8 slices, but 5 rows get 5. Callers come here with at least one item.
    int32_t n = kSlicesPerThread * hdrutil::sliceCount(executor);
    return n > items ? items : n;
}

// The header must stay the first member: forkSlices is handed its address with the size of the
// whole block, and responseSlice casts the pointer it gets back to ResponseSlice.
struct ResponseSlice {
    hdrutil::SliceHeader header;
    const Image* image;
    const Image* feat;
    int32_t step;
    ResponseRange range;
};

// Also serves as the serial path: with i = 0 and n = 1 in the header, the single slice stands for
// all rows. The slice is counted from 0, so rowFirst is added to reach real grid rows.
int32_t responseSlice(void* block) {
    const ResponseSlice* p = static_cast<const ResponseSlice*>(block);
    hdrutil::TaskScope scope(p->header.executor);
    const int32_t rows = p->range.rowLast - p->range.rowFirst + 1;
    const hdrutil::RowRange part = hdrutil::nearestSlice(rows, p->header.i, p->header.n);
    responseRows(p->image, p->feat, p->step, p->range, p->range.rowFirst + part.begin, p->range.rowFirst + part.end);
    return 0;
}

// Response image sized and cleared; 0 or the image model's code.
int32_t prepareFeatImage(Image* feat, const Image* image, int32_t step) {
    // Rounds up so that a partly covered last step still has a cell: width 640 with step 8 gives
    // 80 columns, width 641 gives 81.
    const int32_t fw = (image->width - 1) / step + 1;
    const int32_t fh = (image->height - 1) / step + 1;
    const int32_t code = zul_plix_Image_init(feat, fw, fh, nullptr, kImageFormat_INT32);
    if (code != 0) return code;
    // Clearing matters because the response pass skips the border cells. Left unset, they could
    // win the search for the strongest response in a cell.
    for (int32_t y = 0; y < fh; ++y) std::memset(row32(feat, y), 0, static_cast<size_t>(fw) * sizeof(int32_t));
    return 0;
}

// The null test comes first so that the fields can be read after it. step >= 1 protects the
// divisions by step, window >= 2 keeps half at 1 or more, and 4 is the one gradient size that
// responseRows implements.
bool featArgumentsOk(const Image* image, int32_t step, int32_t window, int32_t gradientSize) {
    return image != nullptr && gradientSize == 4 && image->format == kImageFormat_UINT8 && image->plane0 != nullptr &&
           step >= 1 && window >= 2;
}

// The response image is sized and cleared before the fork because the tasks write straight into
// its rows. An empty range still succeeds and leaves an all-zero image, from which no point can be
// taken.
int32_t responsesParallel(Image* feat, const Image* image, int32_t step, int32_t window, ParallelExecutor* executor) {
    const int32_t code = prepareFeatImage(feat, image, step);
    if (code != 0) return code;
    const ResponseRange rr = responseRange(image, step, window);
    const int32_t rows = rr.rowLast >= rr.rowFirst ? rr.rowLast - rr.rowFirst + 1 : 0;
    if (rr.colLast < rr.colFirst || rows == 0) return 0;
    ResponseSlice block{hdrutil::SliceHeader{nullptr, 0, 1}, image, feat, step, rr};
    if (mustRunInline(executor)) return responseSlice(&block);
    return hdrutil::forkSlices(executor, responseSlice, &block.header, static_cast<int32_t>(sizeof block),
                               runSlices(executor, rows));
}

// Shared body of the serial and the parallel point selection. The list is emptied first, so a bad
// image format or a failed response pass leaves no old points behind. Images under 24 pixels on a
// side, or maxCount <= 0, succeed with an empty list.
int32_t selectPoints(FeatPntList* list, const Image* image, int32_t maxCount, int32_t window, int32_t requireMin,
                     int32_t gain, int32_t gradientSize, ParallelExecutor* executor, bool parallel) {
    if (list == nullptr || image == nullptr) return r::kInvalidArgument;
    list->count = 0;
    if (maxCount <= 0 || image->width < 24 || image->height < 24) return 0;
    int32_t step = 0;
    const int32_t cell = featCellSide(image->width, image->height, maxCount, &step);
    Image feat;
    zul_plix_construct_Image(&feat, list->heap);
    int32_t code;
    // A gradient size other than 4 drops to the serial call, which rejects it, so both entry
    // points answer with the same code.
    if (parallel && executor != nullptr && gradientSize == 4) {
        code = featArgumentsOk(image, step, window, gradientSize) ? responsesParallel(&feat, image, step, window, executor)
                                                                   : r::kInvalidArgument;
    } else {
        code = zul_plix_calcFeatImage(&feat, image, step, window, gradientSize);
    }
    if (code != 0) {
        zul_plix_Image_init(&feat, 0, 0, nullptr, kImageFormat_None);
        return code;
    }
    // Takes at most one point per cell, with the cells at the right and bottom edges clipped to
    // the image. The result is not looked at, since a cell may rightly add nothing: it can be
    // flat, too weak, or, once clipped, narrower than one step.
    for (int32_t top = 0; top < image->height; top += cell) {
        for (int32_t left = 0; left < image->width; left += cell) {
            const int32_t c[4] = {left, top, left + cell < image->width ? left + cell : image->width,
                                  top + cell < image->height ? top + cell : image->height};
            zul_plix_FeatPntList_addFeatPnt(list, c, &feat, step, requireMin, gain);
        }
    }
    int32_t result = zul_plix_FeatPntList_strip(list, maxCount);
    // With requireMin set, a list that is still short is filled by splitting cells into quarters.
    // strip has just sorted it, so a pass starts with the strongest points. A pass covers the
    // entries present at its start and stops early once maxCount is reached; the loop ends when a
    // pass leaves the count unchanged, for example because the cells are too small to split.
    if (result == 0 && requireMin != 0) {
        while (list->count < maxCount) {
            const int32_t before = list->count;
            for (int32_t i = 0; i < before && list->count < maxCount; ++i) {
                zul_plix_FeatPntList_div(list, i, &feat, step, gain);
            }
            result = zul_plix_FeatPntList_strip(list, maxCount);
            if (result != 0 || list->count == before) break;
        }
    }
    zul_plix_Image_init(&feat, 0, 0, nullptr, kImageFormat_None);
    return result;
}

// ---- point tracking ----

struct Tracking {
    // Borrowed pointers shared by the slices of one run. The list is written through this struct,
    // so the ranges given to trackPoints at the same time must not overlap.
    DrevantaFPList* list;
    const Image* image;
    const Mvec8Real* mvec;
    const int32_t* range;
};

// Predicts and refines points begin to end - 1. A failing point does not stop the run; its code is
// ORed into the result and the remaining points are still handled.
int32_t trackPoints(const Tracking& t, int32_t begin, int32_t end) {
    DrevantaFPList* list = t.list;
    // The limits are in 1/32768 pixel and formed in 64 bits, so a large width cannot overflow. For
    // width 640 a predicted x must lie from 3 up to but not including 637.
    const int64_t maxX = (static_cast<int64_t>(t.image->width) - 3) * 32768;
    const int64_t maxY = (static_cast<int64_t>(t.image->height) - 3) * 32768;
    int32_t result = 0;
    for (int32_t i = begin; i < end; ++i) {
        // Should the transform fail without writing, the zeros lie below the lower limit of 3
        // pixels and the point is marked outside. The base position is shifted as unsigned because
        // shifting a negative int left is not defined in older C++.
        int32_t px = 0, py = 0;
        result = r::orResult(result, zul_plix_Mvec8Real_trans2DF32(t.mvec, &px, &py,
                                                                   static_cast<int32_t>(static_cast<uint32_t>(list->baseX[i]) << 15),
                                                                   static_cast<int32_t>(static_cast<uint32_t>(list->baseY[i]) << 15)));
        if (px >= 3 * 32768 && px < maxX && py >= 3 * 32768 && py < maxY) {
            result = r::orResult(result, list->aligner.alignment(blockOf(list, i), t.image, &px, &py, t.range,
                                                                 &list->score[i]));
        } else {
            px = py = kDrevantaOutside;
        }
        list->trackedX[i] = px;
        list->trackedY[i] = py;
        // The inlier flag belongs to the previous position, so it is dropped whenever a new one is
        // stored.
        list->inlier[i] = 0;
    }
    return result;
}

struct TrackSlice {
    hdrutil::SliceHeader header;
    Tracking tracking;
};

// Cuts the point range from list->count, which must therefore stay unchanged until the slices are
// joined.
int32_t trackSlice(void* block) {
    const TrackSlice* p = static_cast<const TrackSlice*>(block);
    hdrutil::TaskScope scope(p->header.executor);
    const hdrutil::RowRange part = hdrutil::nearestSlice(p->tracking.list->count, p->header.i, p->header.n);
    return trackPoints(p->tracking, part.begin, part.end);
}

// An empty list passes without an aligner, because the tracking loops then never call it.
bool listUsable(const DrevantaFPList* list) { return list->count == 0 || list->aligner.alignment != nullptr; }

}  // namespace

// Returns the side of a square cell such that about maxCount cells cover the image, and the
// sampling step that goes with it. 640 x 480 with 300 points gives an area of 1024, side 32 and
// step 8. A side of 20 gives step 5 and a side of 6 gives step 2. The step stays within 2 to 8 and
// the side is at least 4.
int32_t featCellSide(int32_t width, int32_t height, int32_t maxCount, int32_t* step) {
    const int64_t area = static_cast<int64_t>(width) * height / (maxCount > 0 ? maxCount : 1);
    int32_t cell = zul_plix_isqrt(area > INT32_MAX ? INT32_MAX : static_cast<int32_t>(area));
    if (cell < 4) {
        cell = 4;
        *step = 2;
    } else if (cell < 9) {
        *step = 2;
    } else {
        *step = (cell >> 2) < 8 ? (cell >> 2) : 8;
    }
    return cell;
}

// Number of cells the first pass of selectPoints visits, and so the most points it can add. The
// early exit mirrors the one there. Rounding up can take it past maxCount: 650 x 480 with 300
// points has side 32 and 21 x 15 = 315 cells, so a list sized by maxCount alone may fill before
// the last cells are seen.
int64_t featCellCount(int32_t width, int32_t height, int32_t maxCount) {
    if (maxCount <= 0 || width < 24 || height < 24) return 0;
    int32_t step = 0;
    const int64_t cell = featCellSide(width, height, maxCount, &step);
    return ((width + cell - 1) / cell) * ((height + cell - 1) / cell);
}

// Allocates the arrays for n points, all or none: if one fails, the whole list is cleared. The old
// pointers are overwritten, so the list must have been cleared before the call. Apart from inlier
// the contents are unset, and count is left for the caller to set.
bool allocatePoints(DrevantaFPList* list, int32_t n) {
    Heap2* h = list->heap;
    list->baseX = static_cast<int32_t*>(allocArray(h, n, sizeof(int32_t)));
    list->baseY = static_cast<int32_t*>(allocArray(h, n, sizeof(int32_t)));
    list->trackedX = static_cast<int32_t*>(allocArray(h, n, sizeof(int32_t)));
    list->trackedY = static_cast<int32_t*>(allocArray(h, n, sizeof(int32_t)));
    list->score = static_cast<int32_t*>(allocArray(h, n, sizeof(int32_t)));
    list->inlier = static_cast<int32_t*>(allocArray(h, n, sizeof(int32_t)));
    list->blockData = static_cast<uint8_t*>(allocArray(h, n, kDrevantaBlockSize));
    if (list->baseX == nullptr || list->baseY == nullptr || list->trackedX == nullptr || list->trackedY == nullptr ||
        list->score == nullptr || list->inlier == nullptr || list->blockData == nullptr) {
        zul_plix_DrevantaFPList_clear(list);
        return false;
    }
    std::memset(list->inlier, 0, static_cast<size_t>(n) * sizeof(int32_t));
    return true;
}

// History holds two numbers per point: at 2 * i the summed squared error, at 2 * i + 1 how many
// updates went into it. Both start at zero. On failure the points already allocated are cleared
// too.
bool allocateHistory(DrevantaFPList* list, int32_t n) {
    list->history = static_cast<int32_t*>(allocArray(list->heap, 2 * static_cast<int64_t>(n), sizeof(int32_t)));
    if (list->history == nullptr) {
        zul_plix_DrevantaFPList_clear(list);
        return false;
    }
    std::memset(list->history, 0, static_cast<size_t>(n) * 2 * sizeof(int32_t));
    return true;
}

}  // namespace drevanta
}  // namespace zul_plix

using namespace zul_plix;
using namespace zul_plix::drevanta;
namespace r = zul_plix_result;

extern "C" {

// ---- FeatPntList ----

int32_t zul_plix_construct_FeatPntList(FeatPntList* list, int32_t capacity, Heap2* heap) {
    if (list == nullptr || capacity < 0) return r::kInvalidArgument;
    // The fields are set before the allocation, so that a failure leaves an empty list with
    // capacity 0, to which add refuses any point.
    list->points = nullptr;
    list->count = 0;
    list->capacity = 0;
    list->heap = heap;
    if (capacity == 0) return 0;
    list->points = static_cast<FeatPnt*>(allocArray(heap, capacity, sizeof(FeatPnt)));
    if (list->points == nullptr) return r::kOutOfMemory;
    list->capacity = capacity;
    return 0;
}

int32_t zul_plix_destruct_FeatPntList(FeatPntList* list) {
    if (list == nullptr) return r::kInvalidArgument;
    void* p = list->points;
    release(list->heap, &p);
    list->points = nullptr;
    list->count = 0;
    list->capacity = 0;
    return 0;
}

// Forgets the points but keeps the storage and capacity for reuse.
int32_t zul_plix_FeatPntList_init(FeatPntList* list) {
    if (list == nullptr) return r::kInvalidArgument;
    list->count = 0;
    return 0;
}

// Never grows the storage. Success returns the new count, which is at least 1, so callers must not
// test for 0; addFeatPnt passes the same value on.
int32_t zul_plix_FeatPntList_add(FeatPntList* list, const FeatPnt* point) {
    if (list == nullptr || point == nullptr) return r::kInvalidArgument;
    if (list->count >= list->capacity) return r::kInvalidState;
    list->points[list->count] = *point;
    list->count += 1;
    return list->count;
}

// Adds the strongest response of one cell as a point. The cell is left, top, right, bottom in
// pixels, with right and bottom exclusive, and is divided by step to reach response cells: 32 to
// 64 with step 8 searches columns 4 to 7. The stored position is scaled back to pixels, so it is a
// multiple of step.
int32_t zul_plix_FeatPntList_addFeatPnt(FeatPntList* list, const int32_t* cell, const Image* featureImage,
                                        int32_t step, int32_t requireMin, int32_t gain) {
    if (list == nullptr || cell == nullptr || step < 1 || featureImage == nullptr ||
        featureImage->format != kImageFormat_INT32 || featureImage->plane0 == nullptr) {
        return r::kInvalidArgument;
    }
    const int32_t c0 = cell[0] / step;
    const int32_t r0 = cell[1] / step;
    int32_t c1 = cell[2] / step;
    int32_t r1 = cell[3] / step;
    if (c0 >= c1 || r0 >= r1 || c0 < 0 || r0 < 0) return r::kInvalidArgument;
    // Only responses inside the response image are looked at.
    if (c1 > featureImage->width) c1 = featureImage->width;
    if (r1 > featureImage->height) r1 = featureImage->height;
    // Starting at -1 lets a zero response be taken first. An area with no positive response, or
    // one that clipping has emptied, is then turned away by the m <= 0 test.
    int32_t m = -1, mx = 0, my = 0;
    for (int32_t y = r0; y < r1; ++y) {
        const int32_t* p = row32(featureImage, y);
        for (int32_t x = c0; x < c1; ++x) {
            if (p[x] >= m) {  // the later pixel wins equal responses
                m = p[x];
                mx = x;
                my = y;
            }
        }
    }
    if (m <= 0) return r::kInvalidState;
    // The score is the fourth root of the response times gain, where a gain of 32768 means 1. A
    // response of 160000 has the roots 400 and 20, so it scores 20, or 30 with gain 49152. The
    // product needs 64 bits, and the stored score is capped at 255 to fit the sort in strip.
    const int32_t score = static_cast<int32_t>((static_cast<int64_t>(gain) * zul_plix_isqrt(zul_plix_isqrt(m))) >> 15);
    if (requireMin != 0 && score < 6) return r::kInvalidState;
    FeatPnt point = {cell[0], cell[1], cell[2], cell[3], mx * step, my * step, 0, 0, score < 255 ? score : 255, 0, 0};
    return zul_plix_FeatPntList_add(list, &point);
}

// Sorts by falling score with a counting sort and cuts the list to maxCount. Equal scores keep
// their order, so the result is repeatable. If memory runs out, the list stays as it was, neither
// sorted nor cut.
int32_t zul_plix_FeatPntList_strip(FeatPntList* list, int32_t maxCount) {
    if (list == nullptr || maxCount < 1) return r::kInvalidArgument;
    if (list->count == 0) return 0;
    FeatPnt* copy = static_cast<FeatPnt*>(allocArray(list->heap, list->count, sizeof(FeatPnt)));
    int32_t* counters = static_cast<int32_t*>(allocArray(list->heap, 256, sizeof(int32_t)));
    if (copy == nullptr || counters == nullptr) {
        if (copy != nullptr) zul_plix_Heap2_free(list->heap, copy);
        if (counters != nullptr) zul_plix_Heap2_free(list->heap, counters);
        return r::kOutOfMemory;
    }
    // Points given to add can carry any score; clamping keeps the index inside the 256 counters.
    auto key = [](int32_t score) { return score < 0 ? 0 : score > 255 ? 255 : score; };
    std::memcpy(copy, list->points, static_cast<size_t>(list->count) * sizeof(FeatPnt));
    std::memset(counters, 0, 256 * sizeof(int32_t));
    for (int32_t i = 0; i < list->count; ++i) counters[key(copy[i].score)] += 1;
    // Start of each score's run, highest score first.
    int32_t position = 0;
    for (int32_t s = 255; s >= 0; --s) {
        const int32_t n = counters[s];
        counters[s] = position;
        position += n;
    }
    // Reads from the copy because the writes land on entries not yet read. Scores 9, 7, 9 give
    // starts of 0 for 9 and 2 for 7; the first 9 goes to slot 0, the 7 to slot 2 and the second 9
    // to slot 1.
    for (int32_t i = 0; i < list->count; ++i) list->points[counters[key(copy[i].score)]++] = copy[i];
    zul_plix_Heap2_free(list->heap, copy);
    zul_plix_Heap2_free(list->heap, counters);
    if (list->count > maxCount) list->count = maxCount;
    return 0;
}

// Replaces one point by up to four, one per quarter of its cell. A point whose cell is under two
// steps on a side is left untouched.
int32_t zul_plix_FeatPntList_div(FeatPntList* list, int32_t index, const Image* featureImage, int32_t step,
                                 int32_t gain) {
    if (list == nullptr || featureImage == nullptr || featureImage->format != kImageFormat_INT32 || index < 0 ||
        index >= list->count || step < 1) {
        return r::kInvalidArgument;
    }
    const FeatPnt p = list->points[index];
    // Two steps per side make every quarter at least one step wide, so it covers a response cell.
    // With step 8 a cell of 32 splits into quarters of 16 and those into 8, which are refused.
    if (p.cellRight - p.cellLeft < 2 * step || p.cellBottom - p.cellTop < 2 * step) return r::kInvalidState;
    const int32_t mx = (p.cellLeft + p.cellRight) >> 1;
    const int32_t my = (p.cellTop + p.cellBottom) >> 1;
    const int32_t quarters[4][4] = {{p.cellLeft, p.cellTop, mx, my},
                                    {mx, p.cellTop, p.cellRight, my},
                                    {p.cellLeft, my, mx, p.cellBottom},
                                    {mx, my, p.cellRight, p.cellBottom}};
    // The quarters are appended while the parent still holds its slot, so up to four free entries
    // are used. They must reach the minimum score whatever the caller's setting was.
    for (const auto& q : quarters) zul_plix_FeatPntList_addFeatPnt(list, q, featureImage, step, 1, gain);
    // The last entry fills the gap, which breaks the score order until the next strip.
    list->points[index] = list->points[list->count - 1];
    list->count -= 1;
    return 0;
}

int32_t zul_plix_calcFeatImage(Image* featureImage, const Image* image, int32_t step, int32_t window,
                               int32_t gradientSize) {
    if (featureImage == nullptr || !featArgumentsOk(image, step, window, gradientSize)) return r::kInvalidArgument;
    const int32_t code = prepareFeatImage(featureImage, image, step);
    if (code != 0) return code;
    const ResponseRange rr = responseRange(image, step, window);
    if (rr.colLast >= rr.colFirst && rr.rowLast >= rr.rowFirst) {
        // The end row is exclusive, hence the + 1.
        responseRows(image, featureImage, step, rr, rr.rowFirst, rr.rowLast + 1);
    }
    return 0;
}

int32_t zul_plix_calcFeatPntList(FeatPntList* list, const Image* image, int32_t maxCount, int32_t window,
                                 int32_t requireMin, int32_t gain, int32_t gradientSize) {
    return selectPoints(list, image, maxCount, window, requireMin, gain, gradientSize, nullptr, false);
}

int32_t zul_plix_DrevantaFeatPntList_calc(FeatPntList* list, const Image* image, int32_t maxCount, int32_t window,
                                          int32_t requireMin, int32_t gain, int32_t gradientSize,
                                          ParallelExecutor* executor) {
    return selectPoints(list, image, maxCount, window, requireMin, gain, gradientSize, executor, true);
}

// ---- DrevantaFPList ----

int32_t zul_plix_construct_DrevantaFPList(DrevantaFPList* list, Heap2* heap) {
    if (list == nullptr || heap == nullptr) return r::kInvalidArgument;
    // Zeroing first gives null array pointers, which the clear at the start of set and copy then
    // works on.
    std::memset(list, 0, sizeof(*list));
    list->heap = heap;
    list->alignerType = 2;
    return zul_plix_DrevantaBlock_getFuncTbl(&list->aligner, 2);
}

// Releases the point arrays and sets the count to 0, but keeps the heap, the aligner, its type and
// updateCount, so the list can be filled again. It is also the cleanup for a half-finished
// allocation.
int32_t zul_plix_DrevantaFPList_clear(DrevantaFPList* list) {
    if (list == nullptr) return r::kInvalidArgument;
    void** arrays[] = {reinterpret_cast<void**>(&list->baseX),    reinterpret_cast<void**>(&list->baseY),
                       reinterpret_cast<void**>(&list->trackedX), reinterpret_cast<void**>(&list->trackedY),
                       reinterpret_cast<void**>(&list->score),    reinterpret_cast<void**>(&list->inlier),
                       reinterpret_cast<void**>(&list->history),  reinterpret_cast<void**>(&list->blockData)};
    for (void** a : arrays) release(list->heap, a);
    list->count = 0;
    return 0;
}

int32_t zul_plix_destruct_DrevantaFPList(DrevantaFPList* list) { return zul_plix_DrevantaFPList_clear(list); }

// Rebuilds the list from selected points and cuts a reference block for each from the image. The
// old points are gone even when alignerType is then rejected.
int32_t zul_plix_DrevantaFPList_set(DrevantaFPList* list, const FeatPntList* points, const Image* image,
                                    int32_t alignerType) {
    if (list == nullptr || points == nullptr || image == nullptr) return r::kInvalidArgument;
    zul_plix_DrevantaFPList_clear(list);
    if (zul_plix_DrevantaBlock_getFuncTbl(&list->aligner, alignerType) != 0) return r::kInvalidArgument;
    list->alignerType = alignerType;
    const int32_t n = points->count;
    if (n <= 0) return 0;
    if (!allocatePoints(list, n)) return r::kOutOfMemory;
    int32_t kept = 0;
    // Entries are written at kept, which moves on only when the point is accepted, so the next one
    // overwrites a rejected point. If the middle one of three fails, the others end up at 0 and 1.
    // A point needs 4 pixels of room at the borders, and the tracked position reads as lost until
    // the first update.
    for (int32_t i = 0; i < n; ++i) {
        const FeatPnt& p = points->points[i];
        list->baseX[kept] = p.x;
        list->baseY[kept] = p.y;
        list->trackedX[kept] = kDrevantaLost;
        list->trackedY[kept] = kDrevantaLost;
        list->score[kept] = p.score;
        if (p.x >= 4 && p.x < image->width - 4 && p.y >= 4 && p.y < image->height - 4 &&
            list->aligner.init(blockOf(list, kept), image, p.x, p.y, p.score) == 0) {
            ++kept;
        }
    }
    list->count = kept;
    if (!allocateHistory(list, n)) return r::kOutOfMemory;
    return 0;
}

int32_t zul_plix_DrevantaFPList_updatePos(DrevantaFPList* list, const Image* image, const Mvec8Real* mvec,
                                          const int32_t* range, ParallelExecutor* executor) {
    if (list == nullptr || mvec == nullptr) return r::kInvalidArgument;
    if (image == nullptr || range == nullptr || !listUsable(list)) return r::kInvalidArgument;
    const Tracking t = {list, image, mvec, range};
    // Up to 64 points are tracked in the calling thread, without asking the executor for slices.
    if (executor == nullptr || list->count <= 64) return trackPoints(t, 0, list->count);
    if (mustRunInline(executor)) return trackPoints(t, 0, list->count);
    TrackSlice block{hdrutil::SliceHeader{nullptr, 0, 1}, t};
    return hdrutil::forkSlices(executor, trackSlice, &block.header, static_cast<int32_t>(sizeof block),
                               runSlices(executor, list->count));
}

// Like updatePos, but the aligner sees a small patch whose pixels have been mapped through table.
// The table is indexed by pixel value and needs 256 entries. Points are handled one after another
// because they share the patch.
int32_t zul_plix_DrevantaFPList_updatePos2(DrevantaFPList* list, const Image* image, const Mvec8Real* mvec,
                                           const int32_t* range, int32_t mean, int32_t deviation,
                                           const int32_t* table) {
    (void)mean;
    (void)deviation;
    if (list == nullptr || mvec == nullptr || image == nullptr || range == nullptr || table == nullptr ||
        !listUsable(list) || image->format != kImageFormat_UINT8 || image->plane0 == nullptr) {
        return r::kInvalidArgument;
    }
    const int32_t type = list->alignerType;
    // The patch must hold the search radius plus 3 pixels on every side. For type 2 and range {4,
    // 8} the radius is 8, reach 11 and side 23, which is 2 * reach + 1. Clamping the radius to 0
    // to 1024 bounds the side at 2055.
    int32_t radius = (type == 2 || type == 4) && range[1] > range[0] ? range[1] : range[0];
    if (radius < 0) radius = 0;
    if (radius > 1024) radius = 1024;
    const int32_t side = 2 * radius + 7;
    const int32_t reach = radius + 3;
    Image patch;
    zul_plix_construct_Image(&patch, list->heap);
    if (zul_plix_Image_init(&patch, side, side, nullptr, kImageFormat_UINT8) != 0) return r::kOutOfMemory;
    const int64_t maxX = (static_cast<int64_t>(image->width) - 3) * 32768;
    const int64_t maxY = (static_cast<int64_t>(image->height) - 3) * 32768;
    int32_t result = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        int32_t px = 0, py = 0;
        result = r::orResult(result, zul_plix_Mvec8Real_trans2DF32(mvec, &px, &py,
                                                                   static_cast<int32_t>(static_cast<uint32_t>(list->baseX[i]) << 15),
                                                                   static_cast<int32_t>(static_cast<uint32_t>(list->baseY[i]) << 15)));
        bool inside = px >= 3 * 32768 && px < maxX && py >= 3 * 32768 && py < maxY;
        const int32_t ix = px >> 15;
        const int32_t iy = py >> 15;
        // The whole patch has to lie in the image, or the copy below would read past its edges.
        // Points near the border that updatePos still tracks are therefore marked outside here.
        if (inside && (ix - reach < 0 || iy - reach < 0 || ix + reach >= image->width || iy + reach >= image->height)) {
            inside = false;
        }
        if (inside) {
            for (int32_t d = -reach; d <= reach; ++d) {
                const uint8_t* in = row(image, iy + d);
                uint8_t* out = patch.plane0 + static_cast<ptrdiff_t>(d + reach) * patch.pitch0;
                for (int32_t c = -reach; c <= reach; ++c) out[c + reach] = static_cast<uint8_t>(table[in[ix + c]]);
            }
            // Moves the position into patch coordinates and keeps its fraction. With x = 100.5 and
            // reach 11 the patch starts at 89, so the aligner starts from 11.5, and adding the
            // offset afterwards brings the result back to image coordinates.
            const int32_t offX = static_cast<int32_t>(static_cast<uint32_t>(ix - reach) << 15);
            const int32_t offY = static_cast<int32_t>(static_cast<uint32_t>(iy - reach) << 15);
            int32_t qx = px - offX, qy = py - offY;
            result = r::orResult(result, list->aligner.alignment(blockOf(list, i), &patch, &qx, &qy, range,
                                                                 &list->score[i]));
            // A lost point keeps its marker.
            if (qx != kDrevantaLost) {
                px = qx + offX;
                py = qy + offY;
            } else {
                px = py = kDrevantaLost;
            }
        } else {
            px = py = kDrevantaOutside;
        }
        list->trackedX[i] = px;
        list->trackedY[i] = py;
        list->inlier[i] = 0;
    }
    zul_plix_Image_init(&patch, 0, 0, nullptr, kImageFormat_None);
    return result;
}

// Adds the distance between tracked and predicted position to each point's history. It should
// follow an update of the positions, since it reads trackedX and trackedY as they stand.
// updateCount rises even when there is no history, as after set with no points.
int32_t zul_plix_DrevantaFPList_updateSt(DrevantaFPList* list, const Mvec8Real* mvec) {
    if (list == nullptr || mvec == nullptr) return r::kInvalidArgument;
    list->updateCount += 1;
    int32_t result = 0;
    if (list->history == nullptr) return result;
    for (int32_t i = 0; i < list->count; ++i) {
        // Negative positions carry no measurement, so they add neither error nor count.
        if (list->trackedX[i] < 0) continue;
        int32_t px = 0, py = 0;
        result = r::orResult(result, zul_plix_Mvec8Real_trans2DF32(mvec, &px, &py,
                                                                   static_cast<int32_t>(static_cast<uint32_t>(list->baseX[i]) << 15),
                                                                   static_cast<int32_t>(static_cast<uint32_t>(list->baseY[i]) << 15)));
        // The shift by 10 leaves 5 fractional bits, and after squaring the shift by 5 brings the
        // sum back to 1/32 square pixel. An error of 2 pixels in x is 65536, which becomes 64,
        // then 4096, then 128, that is 4 * 32. Sum and count stop at INT32_MAX instead of
        // wrapping.
        const int64_t dx = (static_cast<int64_t>(list->trackedX[i]) - px) >> 10;
        const int64_t dy = (static_cast<int64_t>(list->trackedY[i]) - py) >> 10;
        int64_t sum = list->history[2 * i] + ((dx * dx + dy * dy) >> 5);
        if (sum > INT32_MAX) sum = INT32_MAX;
        list->history[2 * i] = static_cast<int32_t>(sum);
        if (list->history[2 * i + 1] < INT32_MAX) list->history[2 * i + 1] += 1;
    }
    return result;
}

int32_t zul_plix_DrevantaFPList_copy(DrevantaFPList* dst, const DrevantaFPList* src) {
    if (dst == nullptr || src == nullptr) return r::kInvalidArgument;
    // Clearing dst would release the source arrays if both were the same list.
    if (dst == src) return 0;
    zul_plix_DrevantaFPList_clear(dst);
    // At least one entry is allocated, so an empty source still gives dst real arrays. Just the
    // count and the per-point arrays are copied; dst keeps its own heap, aligner and aligner type.
    const int32_t n = src->count > 1 ? src->count : 1;
    if (!allocatePoints(dst, n) || !allocateHistory(dst, n)) return r::kOutOfMemory;
    const int32_t c = src->count;
    dst->count = c;
    if (c > 0) {
        const size_t words = static_cast<size_t>(c) * sizeof(int32_t);
        std::memcpy(dst->baseX, src->baseX, words);
        std::memcpy(dst->baseY, src->baseY, words);
        std::memcpy(dst->trackedX, src->trackedX, words);
        std::memcpy(dst->trackedY, src->trackedY, words);
        std::memcpy(dst->score, src->score, words);
        std::memcpy(dst->inlier, src->inlier, words);
        std::memcpy(dst->blockData, src->blockData, static_cast<size_t>(c) * kDrevantaBlockSize);
        // Without a source history the zeros from allocateHistory stand, as if no update had been
        // counted.
        if (src->history != nullptr) std::memcpy(dst->history, src->history, 2 * words);
    }
    return 0;
}

}  // extern "C"
