// Splitting the ghost mask between exposures (see blend_mask.h).
#include "engine/blend_mask.h"

#include <cstddef>

#include "core/priority_queue_int32.h"
#include "core/result.h"
#include "hdrutil/pixel_op.h"
#include "image/fill_copy.h"

using namespace zul_plix;
using namespace zul_plix_result;

namespace {

constexpr int32_t kSeedAbove = 16;
constexpr int32_t kParentEntries = 65536;
constexpr int32_t kPeakKept = 251;

uint8_t* row8(const Image* img, int32_t y) {
    return img->plane0 + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(img->pitch0);
}
int32_t* row32(const Image* img, int32_t y) { return reinterpret_cast<int32_t*>(row8(img, y)); }

int32_t releaseImage(Image* img) { return zul_plix_Image_init(img, 0, 0, nullptr, kImageFormat_None); }

// Byte offset of the first of the two sampled lumas (pixels x and x + 2) in a
// row, and the plane's step per pixel; false for a format without a rule.
bool lumaAddressing(int32_t format, int32_t* offset, int32_t* perPixel) {
    switch (format) {
        case 15:
        case 16: *offset = 0; *perPixel = 2; return true;
        case 19:
        case 20: *offset = 1; *perPixel = 2; return true;
        case 24:
        case 25:
        case 26:
        case 27:
        case 28: *offset = 0; *perPixel = 1; return true;
        default: return false;
    }
}

int32_t findRoot(const int32_t* parent, int32_t x) {
    while (parent[x] != x) x = parent[x];
    return x;
}

// Labels the seed pixels into provisional sets; returns the label count.
int32_t labelSeeds(const Image* mask, Image* labels, int32_t* parent) {
    const int32_t w = mask->width, h = mask->height;
    int32_t count = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* m = row8(mask, y);
        int32_t* lab = row32(labels, y);
        const int32_t* up = y > 0 ? row32(labels, y - 1) : nullptr;
        for (int32_t x = 0; x < w; ++x) {
            if (count >= (x == 0 ? kParentEntries : kParentEntries - 1)) return count;
            if (m[x] <= kSeedAbove) continue;
            const int32_t left = x > 0 ? lab[x - 1] : -1;
            const int32_t upper = up != nullptr ? up[x] : -1;
            if (left < 0 && upper < 0) {
                lab[x] = count++;
            } else if (left < 0 || upper < 0) {
                lab[x] = left < 0 ? upper : left;
            } else {
                const int32_t a = findRoot(parent, left), b = findRoot(parent, upper);
                const int32_t root = a < b ? a : b;
                parent[a] = root;
                parent[b] = root;
                lab[x] = root;
            }
        }
    }
    return count;
}

struct RegionStats {
    int32_t* peak;
    int32_t* dark;
    int32_t* bright;
    int32_t* samples;
    int32_t* take;  // decision u
};

// Gives the unassigned 4-neighbours of (x, y) (left, up, right, down) the
// region of (x, y), and hands each to taken(value, x, y) until it returns
// false.
template <class Taken>
void takeNeighbours(const Image* mask, Image* regions, int32_t x, int32_t y, Taken taken) {
    const int32_t w = mask->width, h = mask->height;
    const int32_t region = row32(regions, y)[x];
    const int32_t nx[4] = {x - 1, x, x + 1, x};
    const int32_t ny[4] = {y, y - 1, y, y + 1};
    const bool exists[4] = {x >= 1, y >= 1, x < w - 1, y < h - 1};
    for (int32_t k = 0; k < 4; ++k) {
        if (!exists[k]) continue;
        int32_t* slot = &row32(regions, ny[k])[nx[k]];
        if (*slot >= 0) continue;
        *slot = region;
        if (!taken(row8(mask, ny[k])[nx[k]], nx[k], ny[k])) return;
    }
}

// The growth through the integer priority queue: every region pixel queued
// with its key, then the largest key out at a time, its unassigned
// neighbours (left, up, right, down) given its region and queued, until the
// largest key left has mask value 0.
int32_t growInQueue(Environment* env, const Image* mask, Image* regions) {
    const int32_t w = mask->width, h = mask->height;
    PriorityQueueInt32 queue;
    zul_plix_construct_PriorityQueueInt32(&queue, env);
    int32_t r = zul_plix_PriorityQueueInt32_setCapacity(&queue, w * h);
    for (int32_t y = 0; r == 0 && y < h; ++y) {
        const int32_t* reg = row32(regions, y);
        const uint8_t* m = row8(mask, y);
        for (int32_t x = 0; r == 0 && x < w; ++x)
            if (reg[x] >= 0) r = zul_plix_PriorityQueueInt32_add(&queue, blendMaskKey(m[x], x, y));
    }
    while (r == 0 && queue.count > 0) {
        const int32_t key = zul_plix_PriorityQueueInt32_remove(&queue);
        if (blendMaskKeyValue(key) == 0) break;
        const int32_t x = static_cast<int32_t>(blendMaskKeyX(key)), y = static_cast<int32_t>(blendMaskKeyY(key));
        takeNeighbours(mask, regions, x, y, [&](int32_t v, int32_t nx, int32_t ny) {
            r = zul_plix_PriorityQueueInt32_add(&queue, blendMaskKey(static_cast<uint32_t>(v), nx, ny));
            return r == 0;
        });
    }
    zul_plix_destruct_PriorityQueueInt32(&queue);
    return r;
}

// The same growth with a queue per mask value: the pixels waiting at value v
// in a max-heap of their place (y << 12 | x) in a segment of one array, as
// long as the mask has pixels of that value (a pixel is queued at most once).
// A pixel of value 0 is given its region and never grows, so it is not
// queued. The largest (value, row, column) comes out first, as from the one
// queue, from heaps a fraction of its size.
struct ValueQueues {
    int32_t* slots;
    int32_t begin[256];
    int32_t count[256];
    int32_t top;  // no value above it has pixels waiting

    void push(int32_t v, int32_t place) {
        int32_t* heap = slots + begin[v];
        int32_t i = count[v]++;
        while (i > 0) {
            const int32_t parent = (i - 1) >> 1;
            if (heap[parent] >= place) break;
            heap[i] = heap[parent];
            i = parent;
        }
        heap[i] = place;
        if (v > top) top = v;
    }
    // The largest place of value v (count[v] > 0).
    int32_t pop(int32_t v) {
        int32_t* heap = slots + begin[v];
        const int32_t first = heap[0], n = --count[v];
        const int32_t last = heap[n];
        int32_t i = 0;
        for (;;) {
            int32_t child = 2 * i + 1;
            if (child >= n) break;
            if (child + 1 < n && heap[child + 1] > heap[child]) ++child;
            if (heap[child] <= last) break;
            heap[i] = heap[child];
            i = child;
        }
        heap[i] = last;
        return first;
    }
};

// The pixels with a region whose value lies above that of every pixel
// without one (the split's seeds, where it labelled them all) come first,
// value by value and each value's in decreasing place, as the queues would
// give them: the growth only queues pixels without a region, which lie below
// them. Their segments are filled in that order and read straight through;
// the queues then take the rest.
int32_t growByValue(Environment* env, const Image* mask, Image* regions) {
    const int32_t w = mask->width, h = mask->height;
    ValueQueues q{};
    int64_t waiting = 0;
    // Four counts a value, so that runs of one value do not wait on one counter.
    int32_t counts[4][256] = {};
    int32_t highestFree = 0;  // the largest value of a pixel without a region
    for (int32_t y = 0; y < h; ++y) {
        const int32_t* reg = row32(regions, y);
        const uint8_t* m = row8(mask, y);
        int32_t x = 0;
        for (; x + 4 <= w; x += 4)
            for (int32_t k = 0; k < 4; ++k) ++counts[k][m[x + k]];
        for (; x < w; ++x) ++counts[0][m[x]];
        for (x = 0; x < w; ++x)
            if (reg[x] < 0 && m[x] > highestFree) highestFree = m[x];
    }
    for (int32_t v = 0; v < 256; ++v) q.count[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
    for (int32_t v = 1; v < 256; ++v) {
        q.begin[v] = static_cast<int32_t>(waiting);
        waiting += q.count[v];
    }
    for (int32_t& c : q.count) c = 0;
    const int64_t bytes = (waiting > 0 ? waiting : 1) * static_cast<int64_t>(sizeof(int32_t));
    q.slots = static_cast<int32_t*>(zul_plix_Heap2_malloc(&env->heap, static_cast<int32_t>(bytes)));
    if (q.slots == nullptr) return kOutOfMemory;
    for (int32_t y = h - 1; y >= 0; --y) {
        const int32_t* reg = row32(regions, y);
        const uint8_t* m = row8(mask, y);
        for (int32_t x = w - 1; x >= 0; --x) {
            const int32_t v = m[x];
            if (v > highestFree) {
                q.slots[q.begin[v] + q.count[v]++] = (y << 12) | x;
            } else if (reg[x] >= 0 && v > 0) {
                q.push(v, (y << 12) | x);
            }
        }
    }
    auto take = [&q](int32_t v, int32_t nx, int32_t ny) {
        if (v > 0) q.push(v, (ny << 12) | nx);
        return true;
    };
    for (int32_t v = 255; v > highestFree; --v)
        for (int32_t i = 0; i < q.count[v]; ++i) {
            const int32_t place = q.slots[q.begin[v] + i];
            takeNeighbours(mask, regions, place & 0xFFF, place >> 12, take);
        }
    for (;;) {
        while (q.top > 0 && q.count[q.top] == 0) --q.top;
        if (q.top == 0) break;
        const int32_t place = q.pop(q.top);
        takeNeighbours(mask, regions, place & 0xFFF, place >> 12, take);
    }
    return zul_plix_Heap2_free(&env->heap, q.slots);
}

// The statistics of rows 2 * pairs.begin .. 2 * pairs.end - 1 of the frames
// (every other row, pixels x and x + 2 of every fourth x) into s.
void gatherRows(const Image* mask, const Image* regions, const Image* frame, const Image* next, int32_t offset,
                int32_t perPixel, const RegionStats& s, hdrutil::RowRange pairs) {
    const int32_t W = frame->width, H = frame->height;
    const int32_t fx = static_cast<int32_t>((static_cast<int64_t>(mask->width) << 15) / W);
    const int32_t fy = static_cast<int32_t>((static_cast<int64_t>(mask->height) << 15) / H);
    for (int32_t y = 2 * pairs.begin; y < 2 * pairs.end; y += 2) {
        const int32_t my = static_cast<int32_t>((static_cast<int64_t>(y) * fy) >> 15);
        const int32_t* reg = row32(regions, my);
        const uint8_t* m = row8(mask, my);
        const uint8_t* a = row8(frame, y);
        const uint8_t* b = row8(next, y);
        for (int32_t x = 0; x + 4 <= W; x += 4) {
            const int32_t mx = static_cast<int32_t>((static_cast<int64_t>(x) * fx) >> 15);
            const int32_t r = reg[mx];
            if (r < 0) continue;
            if (m[mx] > s.peak[r]) s.peak[r] = m[mx];
            const int32_t i0 = x * perPixel + offset, i1 = (x + 2) * perPixel + offset;
            s.dark[r] += (a[i0] < 10 ? 1 : 0) + (a[i1] < 10 ? 1 : 0);
            s.bright[r] += (b[i0] >= 230 ? 1 : 0) + (b[i1] >= 230 ? 1 : 0);
            s.samples[r] += 2;
        }
    }
}

// Slices of the statistics: slice 0 counts into the region's own counters,
// slice i > 0 into its own set of four (peak, dark, bright, samples) in
// `extra`, added up after the join. Maxima and sums do not depend on how the
// rows are cut.
struct StatsSlices {
    hdrutil::SliceHeader header;
    const Image* mask;
    const Image* regions;
    const Image* frame;
    const Image* next;
    int32_t offset;
    int32_t perPixel;
    RegionStats stats;
    int32_t* extra;
    int32_t regionCount;
};

RegionStats sliceStats(const StatsSlices& b, int32_t i) {
    if (i == 0) return b.stats;
    int32_t* own = b.extra + static_cast<ptrdiff_t>(i - 1) * 4 * b.regionCount;
    return RegionStats{own, own + b.regionCount, own + 2 * b.regionCount, own + 3 * b.regionCount, nullptr};
}

int32_t statsSlice(void* block) {
    const auto* b = static_cast<const StatsSlices*>(block);
    gatherRows(b->mask, b->regions, b->frame, b->next, b->offset, b->perPixel, sliceStats(*b, b->header.i),
               hdrutil::nearestSlice(b->frame->height / 2, b->header.i, b->header.n));
    return 0;
}

// Extra counters the slices may take from the arena.
constexpr int64_t kStatsSliceBytes = int64_t{1} << 20;

// The statistics over the frames, in row slices on the engine's executor
// when its threads are free and the arena holds a set of counters per slice
// (else on this thread); the same counts either way. Returns what freeing
// the slices' counters returns.
int32_t gatherStats(Quendra* e, const Image* mask, const Image* regions, const Image* frame, const Image* next,
                    int32_t offset, int32_t perPixel, const RegionStats& s, int32_t regionCount) {
    StatsSlices b{{nullptr, 0, 1}, mask, regions, frame, next, offset, perPixel, s, nullptr, regionCount};
    const int64_t setBytes = static_cast<int64_t>(regionCount) * 4 * static_cast<int64_t>(sizeof(int32_t));
    int32_t n = hdrutil::runsInline(e->executor, frame->height / 2) ? 1 : hdrutil::sliceCount(e->executor);
    while (n > 1 && (n - 1) * setBytes > kStatsSliceBytes) --n;
    if (n > 1) {
        b.extra = static_cast<int32_t*>(zul_plix_Heap2_malloc(&e->env->heap, static_cast<int32_t>((n - 1) * setBytes)));
        if (b.extra == nullptr) n = 1;
    }
    int32_t freed = 0;
    if (n > 1) {
        for (int64_t i = 0; i < (n - 1) * 4 * static_cast<int64_t>(regionCount); ++i) b.extra[i] = 0;
        if (hdrutil::forkSlices(e->executor, statsSlice, &b.header, static_cast<int32_t>(sizeof(b)), n) != 0) {
            // A refused fork leaves slices uncounted (the join has waited for
            // the others): count every row here.
            freed = zul_plix_Heap2_free(&e->env->heap, b.extra);
            for (int32_t k = 0; k < regionCount; ++k) s.peak[k] = s.dark[k] = s.bright[k] = s.samples[k] = 0;
            n = 1;
        }
    }
    if (n == 1) {
        b.header.i = 0;
        b.header.n = 1;
        statsSlice(&b);
        return freed;
    }
    for (int32_t i = 1; i < n; ++i) {
        const RegionStats o = sliceStats(b, i);
        for (int32_t k = 0; k < regionCount; ++k) {
            if (o.peak[k] > s.peak[k]) s.peak[k] = o.peak[k];
            s.dark[k] += o.dark[k];
            s.bright[k] += o.bright[k];
            s.samples[k] += o.samples[k];
        }
    }
    return zul_plix_Heap2_free(&e->env->heap, b.extra);
}

void decide(const RegionStats& s, int32_t regionCount, int32_t firstFrame) {
    for (int32_t r = 0; r < regionCount; ++r) {
        const int64_t D = s.dark[r], B = s.bright[r], S = s.samples[r];
        if (firstFrame == 0) {
            s.take[r] = (S > 0 && (B * 100 >= S * 10 || (B * 100 >= S * 5 && B * 100 >= D * 300))) ? 1 : 0;
        } else {
            s.take[r] = (S > 0 && D * 100 >= S * 5 && D * 100 >= B * 300) ? 0 : 1;
        }
    }
}

}  // namespace

int32_t zul_plix::growBlendMaskRegions(Environment* env, const Image* mask, Image* regions, bool byValue) {
    return byValue ? growByValue(env, mask, regions) : growInQueue(env, mask, regions);
}

extern "C" ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_makeBlendMask(Quendra* e, Image* sourceMask,
                                                                  Image* remainingMask, Image* ghostMask,
                                                                  Image* frame, Image* nextFrame) {
    if (e == nullptr || sourceMask == nullptr || remainingMask == nullptr || ghostMask == nullptr ||
        frame == nullptr || nextFrame == nullptr)
        return kInvalidArgument;
    int32_t offset = 0, perPixel = 1;
    if (!lumaAddressing(frame->format, &offset, &perPixel)) return kUnsupported;
    const int32_t w = ghostMask->width, h = ghostMask->height;
    if (ghostMask->format != kImageFormat_UINT8 || ghostMask->plane0 == nullptr || w < 1 || h < 1 ||
        w > kBlendMaskMaxSide || h > kBlendMaskMaxSide || frame->plane0 == nullptr || nextFrame->plane0 == nullptr ||
        nextFrame->width != frame->width || nextFrame->height != frame->height)
        return kInvalidArgument;
    Heap2* heap = &e->env->heap;

    // 1 and 2: labelling and resolving.
    Image labels;
    zul_plix_construct_Image(&labels, heap);
    if (zul_plix_Image_init(&labels, w, h, nullptr, kImageFormat_INT32) != 0) return kFailure;
    auto* parent = static_cast<int32_t*>(zul_plix_Heap2_malloc(heap, kParentEntries * sizeof(int32_t)));
    if (parent == nullptr) {
        releaseImage(&labels);
        return kFailure;
    }
    zul_plix_ImageInt32_clear(&labels, -1);
    for (int32_t k = 0; k < kParentEntries; ++k) parent[k] = k;
    const int32_t count = labelSeeds(ghostMask, &labels, parent);
    int32_t regionCount = 0;
    for (int32_t k = 0; k < count; ++k) parent[k] = parent[k] == k ? regionCount++ : parent[parent[k]];

    int32_t r = 0;
    Image regions;
    zul_plix_construct_Image(&regions, heap);
    if (zul_plix_Image_init(&regions, w, h, nullptr, kImageFormat_INT32) != 0) {
        r = kOutOfMemory;
    } else {
        for (int32_t y = 0; y < h; ++y) {
            const int32_t* lab = row32(&labels, y);
            int32_t* reg = row32(&regions, y);
            for (int32_t x = 0; x < w; ++x) reg[x] = lab[x] < 0 ? -1 : parent[lab[x]];
        }
    }
    r = orResult(r, zul_plix_Heap2_free(heap, parent));
    r = orResult(r, releaseImage(&labels));
    if (r != 0) {
        releaseImage(&regions);
        return r;
    }

    // 3: growing.
    r = growBlendMaskRegions(e->env, ghostMask, &regions, true);

    // 4 to 6: statistics and decisions.
    int32_t* block = nullptr;
    if (r == 0) {
        const int64_t bytes = static_cast<int64_t>(regionCount > 0 ? regionCount : 1) * 5 * sizeof(int32_t);
        block = bytes <= INT32_MAX ? static_cast<int32_t*>(zul_plix_Heap2_malloc(heap, static_cast<int32_t>(bytes)))
                                   : nullptr;
        if (block == nullptr) r = kOutOfMemory;
    }
    if (r == 0) {
        for (int32_t i = 0; i < 5 * regionCount; ++i) block[i] = 0;
        RegionStats s{block, block + regionCount, block + 2 * regionCount, block + 3 * regionCount,
                      block + 4 * regionCount};
        const int32_t freed = gatherStats(e, ghostMask, &regions, frame, nextFrame, offset, perPixel, s, regionCount);
        decide(s, regionCount, e->firstFrame);
        int64_t sumS = 0, sumD = 0;
        for (int32_t i = 0; i < regionCount; ++i) {
            sumS += s.samples[i];
            sumD += s.dark[i];
        }
        // Three frames whose sampled ghost pixels are too often dark.
        if (e->n == 3 && sumS > 0 && 17 * sumS <= 100 * sumD) e->mergeStatus |= 4u;

        // 7: output.
        r = zul_plix_Image_init(sourceMask, w, h, nullptr, kImageFormat_UINT8);
        if (r == 0) r = zul_plix_Image_init(remainingMask, w, h, nullptr, kImageFormat_UINT8);
        for (int32_t y = 0; r == 0 && y < h; ++y) {
            const int32_t* reg = row32(&regions, y);
            const uint8_t* m = row8(ghostMask, y);
            uint8_t* src = row8(sourceMask, y);
            uint8_t* rem = row8(remainingMask, y);
            for (int32_t x = 0; x < w; ++x) {
                const int32_t g = reg[x];
                const bool kept = g >= 0 && s.peak[g] >= kPeakKept;
                src[x] = kept && s.take[g] == 1 ? m[x] : 0;
                rem[x] = kept && s.take[g] != 1 ? m[x] : 0;
            }
        }
        r = orResult(orResult(r, freed), zul_plix_Heap2_free(heap, block));
    }
    r = orResult(r, releaseImage(&regions));
    return r;
}
