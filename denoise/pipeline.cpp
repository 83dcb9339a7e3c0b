// The noise filter pipeline: checks the frame, takes the shared tables,
// resolves thresholds and margin, runs the border passes and then the
// interior passes, each interior pass as two row halves on the executor.
//
// Near the seam the two halves read each other's rows. Before the halves of a
// pass start, the rows around the seam are copied from the planes into a
// block of the arena; each half then reads the other half's rows from that
// copy. The copy travels beside the pass's context (in the slice task's
// argument), never inside it: the contexts are laid out as callers of the
// exported passes build them. The result is the same whether the halves run
// one after the other in the caller's thread or at once on two workers. With
// three threads or more every half of every pass has a thread of its own and
// the passes run at once, each a few rows behind the one before, each with its
// own seam copy (the streams below), with the same result. Where those copies
// find no room, four threads or more (one per processor at most) share the
// rows of both halves of a pass as a wavefront (row_wave.h) over the pass's
// seam copy; a wave that stalls (a busy machine) goes back to the two halves.
#include "denoise/pipeline.h"

#include <sched.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <new>

#include "concurrent/parallel_executor.h"
#include "core/result.h"
#include "denoise/passes.h"
#include "image/image.h"

namespace zul_plix {
namespace denoise {
namespace {

using zul_plix_result::kInvalidArgument;
using zul_plix_result::kOutOfMemory;
using zul_plix_result::kUnsupported;
using zul_plix_result::orResult;

enum class ChromaKind { k420SemiPlanar, k420Planar, k422SemiPlanar, kInterleaved };

bool isInterleaved(int32_t f) {
    return f == kImageFormat_YUV422_YUYV || f == kImageFormat_YUV422_YVYU || f == kImageFormat_YUV422_VYUY ||
           f == kImageFormat_YUV422_UYVY;
}
bool isLumaPlane(int32_t f) { return f >= kImageFormat_YUV422_SEMIPLANAR && f <= kImageFormat_YVU420_SEMIPLANAR; }

ChromaKind chromaKind(int32_t f) {
    switch (f) {
        case kImageFormat_YUV422_SEMIPLANAR:
        case kImageFormat_YVU422_SEMIPLANAR: return ChromaKind::k422SemiPlanar;
        case kImageFormat_YUV420_PLANAR: return ChromaKind::k420Planar;
        case kImageFormat_YUV420_SEMIPLANAR:
        case kImageFormat_YVU420_SEMIPLANAR: return ChromaKind::k420SemiPlanar;
        default: return ChromaKind::kInterleaved;
    }
}

// Bytes of one row of the interleaved plane (two pixels in four bytes; an odd
// width ends with a partial pair of three bytes).
int32_t interleavedRowBytes(int32_t width) { return width + ((width + 1) & ~1); }

// Rows around the seam that a pass's halves read from each other, in the
// rows of the planes the pass writes, and the planes copied.
struct SeamPlan {
    int32_t begin;
    int32_t end;
    int32_t slots;
    uint8_t* base[4];
    int32_t pitch[4];
    int32_t rowBytes[4];

    int64_t bytes() const {
        int64_t sum = 0;
        for (int32_t k = 0; k < slots; ++k) sum += rowBytes[k];
        return end > begin ? sum * (end - begin) : 0;
    }
    void add(uint8_t* b, int32_t p, int32_t rb) {
        base[slots] = b;
        pitch[slots] = p;
        rowBytes[slots] = rb;
        ++slots;
    }
};

SeamPlan window(int32_t from, int32_t to, int32_t rows) {
    SeamPlan p{};
    p.begin = from < 0 ? 0 : from;
    p.end = to > rows ? rows : to;
    return p;
}

// Luma passes read 5 rows above and 4 below the row they write.
SeamPlan lumaSeam(const Image* src, const Image* scratch, bool residuals, int32_t seamRow) {
    SeamPlan p = window(seamRow - 5, seamRow + 4, src->height);
    if (isInterleaved(src->format)) {
        p.add(src->plane0, src->pitch0, interleavedRowBytes(src->width));
    } else {
        p.add(src->plane0, src->pitch0, src->width);
        if (residuals) p.add(scratch->plane0, scratch->pitch0, src->width);
    }
    return p;
}

// Chroma passes read the chroma of luma rows up to 20 away (and one chroma
// row of adjacent samples, which lies inside that reach). The slots follow
// the chroma pass's own numbering.
SeamPlan chromaSeam(const Image* src, const Image* scratch, int32_t seamRow) {
    const int32_t W = src->width, H = src->height;
    switch (chromaKind(src->format)) {
        case ChromaKind::k420SemiPlanar: {
            SeamPlan p = window((seamRow >> 1) - 10, (seamRow >> 1) + 10, (H + 1) / 2);
            p.add(src->plane1, src->pitch1, W);
            p.add(scratch->plane1, scratch->pitch1, W);
            return p;
        }
        case ChromaKind::k420Planar: {
            SeamPlan p = window((seamRow >> 1) - 10, (seamRow >> 1) + 10, (H + 1) / 2);
            p.add(src->plane1, src->pitch1, W >> 1);
            p.add(scratch->plane1, scratch->pitch1, W >> 1);
            p.add(src->plane2, src->pitch2, W >> 1);
            p.add(scratch->plane2, scratch->pitch2, W >> 1);
            return p;
        }
        case ChromaKind::k422SemiPlanar: {
            SeamPlan p = window(seamRow - 20, seamRow + 20, H);
            p.add(src->plane1, src->pitch1, W);
            p.add(scratch->plane1, scratch->pitch1, W);
            return p;
        }
        case ChromaKind::kInterleaved:
        default: {
            SeamPlan p = window(seamRow - 20, seamRow + 20, H);
            p.add(src->plane0, src->pitch0, interleavedRowBytes(W));
            return p;
        }
    }
}

// Slice split: an even number of rows for slice 0, the rest for slice 1.
int32_t sliceHalf(const int32_t* rect) { return ((rect[3] - rect[1]) / 2) & ~1; }

// Resolved parameters of one call.
struct Plan {
    int32_t margin;
    int32_t threshold;
    int32_t shift;
    int32_t chromaThreshold;
    bool k3;
    bool k5;
    bool spike;
    int32_t chromaPasses;  // 0 to 3
};

Plan resolve(const DeNoise* dn) {
    Plan p{};
    switch (dn->lumaLevel) {
        case 1: p.threshold = 4, p.shift = 1; break;
        case 2:
        case 3: p.threshold = 12, p.shift = 2; break;
        default: p.threshold = 16, p.shift = 2; break;
    }
    const bool chroma = dn->chromaPasses >= 1 && dn->chromaPasses <= 3;
    p.margin = chroma ? kMarginChroma : kMarginLuma;
    p.chromaThreshold = kDefaultChromaThreshold;
    if (dn->lumaThreshold != 0) {
        p.threshold = dn->lumaThreshold;
        p.shift = dn->lumaShift;
    }
    if (dn->chromaThreshold != 0) p.chromaThreshold = dn->chromaThreshold;
    p.k3 = dn->lumaLevel == 1 || dn->lumaLevel == 2;
    p.k5 = dn->lumaLevel == 3 || dn->lumaLevel == 4;
    p.spike = dn->removeSpike != 0;
    p.chromaPasses = chroma ? dn->chromaPasses : 0;
    return p;
}

// Largest seam copy of the passes that run.
int64_t seamBytesFor(const Plan& plan, const Image* src, const Image* scratch, int32_t seamRow) {
    int64_t bytes = 0;
    if (plan.spike || plan.k3 || plan.k5) {
        int64_t b = lumaSeam(src, scratch, plan.k3, seamRow).bytes();
        if (b > bytes) bytes = b;
    }
    if (plan.chromaPasses > 0) {
        int64_t b = chromaSeam(src, scratch, seamRow).bytes();
        if (b > bytes) bytes = b;
    }
    return bytes;
}

// Describes the copy of the window's rows of every slot in the block.
void describeSeam(const SeamPlan& p, uint8_t* block, DeNoiseSeam* seam) {
    std::memset(seam, 0, sizeof(*seam));
    seam->begin = p.begin;
    seam->end = p.end;
    uint8_t* at = block;
    for (int32_t k = 0; k < p.slots; ++k) {
        seam->rows[k] = at;
        seam->pitch[k] = p.rowBytes[k];
        at += static_cast<ptrdiff_t>(p.rowBytes[k]) * (p.end > p.begin ? p.end - p.begin : 0);
    }
}

// Copies the window's rows of every slot into the copy described.
void fillSeam(const SeamPlan& p, const DeNoiseSeam* seam) {
    for (int32_t k = 0; k < p.slots; ++k) {
        uint8_t* at = seam->rows[k];
        for (int32_t r = p.begin; r < p.end; ++r) {
            std::memcpy(at, p.base[k] + static_cast<ptrdiff_t>(r) * p.pitch[k], static_cast<size_t>(p.rowBytes[k]));
            at += p.rowBytes[k];
        }
    }
}

// Copies the window's rows of every slot into the block and describes them.
void takeSeam(const SeamPlan& p, uint8_t* block, DeNoiseSeam* seam) {
    describeSeam(p, block, seam);
    fillSeam(p, seam);
}

// The argument of the two halves of an interior pass: the pass's context, as
// a caller of the exported pass lays it out, and the seam copy taken for the
// pass. The slice task points at the whole; the pass body gets both.
template <class Ctx>
struct SeamedContext {
    Ctx ctx;
    const DeNoiseSeam* seam;
};

// An interior pass as the two halves run it, and as the wavefront runs it
// (one row of a half per call).
typedef int32_t (*WavePassFn)(const void* arg, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const RowTurn* turn);
struct InteriorPass {
    DeNoisePassFn halves;
    WavePassFn wave;
};

template <class Ctx, int32_t (*Body)(const Ctx*, const DeNoiseSeam*, int32_t, int32_t, int32_t, int32_t, const RowTurn*)>
int32_t seamedPass(const void* arg, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const SeamedContext<Ctx>* a = static_cast<const SeamedContext<Ctx>*>(arg);
    return Body(&a->ctx, a->seam, x0, y0, x1, y1, nullptr);
}

template <class Ctx, int32_t (*Body)(const Ctx*, const DeNoiseSeam*, int32_t, int32_t, int32_t, int32_t, const RowTurn*)>
int32_t seamedWavePass(const void* arg, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const RowTurn* turn) {
    const SeamedContext<Ctx>* a = static_cast<const SeamedContext<Ctx>*>(arg);
    return Body(&a->ctx, a->seam, x0, y0, x1, y1, turn);
}

template <class Ctx, int32_t (*Body)(const Ctx*, const DeNoiseSeam*, int32_t, int32_t, int32_t, int32_t, const RowTurn*)>
constexpr InteriorPass interiorPass() {
    return InteriorPass{seamedPass<Ctx, Body>, seamedWavePass<Ctx, Body>};
}

// The forked block of a slice: the slice task, the worker and the executor
// the copy runs on.
struct SliceJob {
    DeNoiseSliceTask task;
    int32_t (*worker)(DeNoiseSliceTask*);
    ParallelExecutor* executor;
};

int32_t runSliceJob(void* data) {
    SliceJob* job = static_cast<SliceJob*>(data);
    RunningTaskScope scope(job->executor);
    return job->worker(&job->task);
}

// The forked block of a border pass, with its own copy of its context.
struct BorderJob {
    int32_t (*lumaPass)(const DeNoiseLumaContext*);
    int32_t (*chromaPass)(const DeNoiseChromaContext*);
    DeNoiseLumaContext luma;
    DeNoiseChromaContext chroma;
    ParallelExecutor* executor;
    // A piece of a staged border instead: of the band border of the
    // luma-plane layouts (K5 with `k5`), or of the chroma border of the
    // planar and semi-planar layouts (4:2:0 with `halfRows`, planar with
    // `planar`).
    enum class Piece { kNone, kBand, kChroma } kind;
    bool k5;
    bool halfRows;
    bool planar;
    int32_t stage;
    int32_t piece;
};

int32_t runBorderJob(void* data) {
    BorderJob* job = static_cast<BorderJob*>(data);
    RunningTaskScope scope(job->executor);
    if (job->kind == BorderJob::Piece::kBand) planeBandBorderPiece(&job->luma, job->k5, job->stage, job->piece);
    if (job->kind == BorderJob::Piece::kChroma)
        planarChromaBorderPiece(&job->chroma, job->halfRows, job->planar, job->stage, job->piece);
    if (job->lumaPass != nullptr) job->lumaPass(&job->luma);
    if (job->chromaPass != nullptr) job->chromaPass(&job->chroma);
    return 0;
}

// Piece i of the job's stage, on the thread that claimed it.
int32_t runBorderPiece(void* arg, int32_t i, int32_t) {
    BorderJob piece = *static_cast<const BorderJob*>(arg);
    piece.piece = i;
    return runBorderJob(&piece);
}

// A staged border (the job's kind) stage by stage, the two pieces of a stage
// at once: handed to a worker that is looking for work when there is one
// (a stage lasts a fraction of a millisecond, less than it takes to wake a
// sleeping worker; the caller then does both), forked otherwise; a failed
// fork is reported after the join.
int32_t forkStages(ParallelExecutor* pe, BorderJob* job, int32_t stages) {
    job->lumaPass = nullptr;
    job->chromaPass = nullptr;
    int32_t result = 0;
    for (int32_t stage = 0; stage < stages && result == 0; ++stage) {
        job->stage = stage;
        if (pe != nullptr && executeOnSpinningWorkers(pe, runBorderPiece, job, 2, &result)) continue;
        for (int32_t piece = 0; piece < 2 && result == 0; ++piece) {
            job->piece = piece;
            result = zul_plix_ParallelExecutor_fork(pe, runBorderJob, job, static_cast<int32_t>(sizeof(*job)));
        }
        result = orResult(result, zul_plix_ParallelExecutor_join(pe));
    }
    job->kind = BorderJob::Piece::kNone;
    return result;
}

// Forks the job and joins it; a failed fork is reported after the join.
int32_t forkOne(ParallelExecutor* pe, BorderJob* job) {
    int32_t r = zul_plix_ParallelExecutor_fork(pe, runBorderJob, job, static_cast<int32_t>(sizeof(*job)));
    return orResult(r, zul_plix_ParallelExecutor_join(pe));
}

// Forks the two halves and joins them; when the second fork fails, the first
// half is still waited for.
int32_t forkHalves(ParallelExecutor* pe, SliceJob* job) {
    for (int32_t i = 0; i < 2; ++i) {
        job->task.slice = i;
        int32_t r = zul_plix_ParallelExecutor_fork(pe, runSliceJob, job, static_cast<int32_t>(sizeof(*job)));
        if (r != 0) return orResult(r, zul_plix_ParallelExecutor_join(pe));
    }
    return zul_plix_ParallelExecutor_join(pe);
}

int32_t runSlice(DeNoiseSliceTask* task) {
    const int32_t* rc = task->rect;
    const int32_t i = task->slice;
    if (i < 0 || rc[3] <= rc[1]) return 0;
    const int32_t half = sliceHalf(rc);
    const int32_t first = rc[1] + i * half;
    int32_t end = i == 1 ? rc[3] : first + half;
    if (end > rc[3]) end = rc[3];
    if (first < end) task->pass(task->argument, rc[0], first, rc[2], end);
    return 0;
}

// The rows each half of a pass walks one at a time.
struct HalfRows {
    int32_t x0, x1;
    int32_t begin[2], end[2];  // each half's rows, as its call gets them
    int32_t first[2];          // first row walked in each half
    int32_t count[2];          // rows walked in each half
    int32_t step;              // rows from one walked row to the next

    // Row geometry of a pass over rectangle rc: each half's rows as its call
    // gets them, and the rows its walk visits: every step-th from the first,
    // the ends rounded down to even rows when `even` (the chroma walks).
    void planRows(const int32_t* rc, bool even, int32_t walkStep) {
        const int32_t half = sliceHalf(rc);
        begin[0] = rc[1];
        end[0] = rc[1] + half;
        begin[1] = end[0];
        end[1] = rc[3];
        x0 = rc[0];
        x1 = rc[2];
        step = walkStep;
        for (int32_t h = 0; h < 2; ++h) {
            const int32_t a = even ? (begin[h] & ~1) : begin[h], b = even ? (end[h] & ~1) : end[h];
            first[h] = a;
            count[h] = b > a ? (b - a + step - 1) / step : 0;
        }
    }
};

// The wavefront over both halves of a pass: the rows each half walks, and
// their progress. Each half's rows are claimed in order, so every row is
// claimed after the row before it in its half.
struct WaveWork : HalfRows {
    WavePassFn pass;
    const void* argument;
    int32_t lead;              // columns a row stays behind the one before it
    RowProgress* progress;           // count[0] rows of half 0, then half 1's
    std::atomic<int32_t> next[2];    // next row of each half to claim
    std::atomic<int32_t> claims;     // rows claimed so far (counted for stallAfter only)
    std::atomic<int32_t> jobs;       // jobs started (every other one starts in half 1)
    std::atomic<int32_t> owned;      // halves taken whole after a stall (bits)
    WaveStall stall;                 // a long wait, in this pass or an earlier one
    int32_t stallAfter;              // claims after which to mark the stall (tests), or -1

    // The rows of a pass over rectangle rc (HalfRows::planRows), every row
    // `columnsAhead` columns behind the one before it.
    void plan(const int32_t* rc, bool even, int32_t walkStep, int32_t columnsAhead) {
        planRows(rc, even, walkStep);
        lead = columnsAhead;
        for (int32_t i = 0; i < count[0] + count[1]; ++i) {
            progress[i].columns.store(0, std::memory_order_relaxed);
            progress[i].sleepers.store(0, std::memory_order_relaxed);
        }
        next[0].store(0, std::memory_order_relaxed);
        next[1].store(0, std::memory_order_relaxed);
        claims.store(0, std::memory_order_relaxed);
        jobs.store(0, std::memory_order_relaxed);
        owned.store(0, std::memory_order_relaxed);
        // (A stall stays marked for the later passes of the call.)
    }

    // Row i of half h, in step with row i - 1 of the half.
    void walk(int32_t h, int32_t i) {
        RowProgress* rows = progress + (h == 0 ? 0 : count[0]);
        const RowTurn turn{first[h] + i * step, lead, rows + i, i > 0 ? rows + i - 1 : nullptr, &stall};
        pass(argument, x0, begin[h], x1, end[h], &turn);
        // A body that finds nothing to do in the row still lets the next go.
        turn.publish(kRowDone);
    }
};

struct WaveJob {
    WaveWork* work;
    ParallelExecutor* executor;
};

// Rows are claimed in order within each half, so that a row waits only for a
// row some thread of the wave has claimed and walks to its end. Every other
// job claims in half 0, the others in half 1, each in the other half once
// its own is all claimed: a row then reads more rows above that its own
// processor wrote (every other one with four threads) than when the halves
// take turns at every claim. Once a wait has lasted long, or the waits past
// their spin add up (a thread of the wave lost its processor, the machine is
// busy), handing rows from thread to thread costs a wake-up at every row:
// the walk falls back to the two independent halves. The first thread to see
// the stall after its row takes a half whole, the next one the other half
// (or the first, once done with its own), and the others leave; the rows
// already claimed are walked by their threads, and the owner of the half
// waits for them as for any row.
int32_t runWaveJob(void* data) {
    WaveJob* job = static_cast<WaveJob*>(data);
    RunningTaskScope scope(job->executor);
    WaveWork* w = job->work;
    const int32_t own = w->jobs.fetch_add(1, std::memory_order_relaxed) & 1;
    for (;;) {
        if (w->stall.seen.load(std::memory_order_relaxed) != 0) {
            for (int32_t h = 0; h < 2; ++h) {
                if ((w->owned.fetch_or(1 << h, std::memory_order_relaxed) & (1 << h)) != 0) continue;
                for (int32_t i; (i = w->next[h].fetch_add(1, std::memory_order_relaxed)) < w->count[h];)
                    w->walk(h, i);
            }
            return 0;
        }
        if (w->stallAfter >= 0 && w->claims.fetch_add(1, std::memory_order_relaxed) >= w->stallAfter)
            w->stall.seen.store(1, std::memory_order_relaxed);
        int32_t h = own;
        int32_t i = w->next[h].fetch_add(1, std::memory_order_relaxed);
        if (i >= w->count[h]) {
            h ^= 1;
            i = w->next[h].fetch_add(1, std::memory_order_relaxed);
            if (i >= w->count[h]) break;
        }
        w->walk(h, i);
    }
    return 0;
}

// Forks one wavefront job per thread and joins them; a failed fork is
// reported after the jobs already forked have done every row.
int32_t forkWave(ParallelExecutor* pe, WaveWork* work, int32_t threads) {
    WaveJob job{work, pe};
    for (int32_t i = 0; i < threads; ++i) {
        int32_t r = zul_plix_ParallelExecutor_fork(pe, runWaveJob, &job, static_cast<int32_t>(sizeof(job)));
        if (r != 0) return orResult(r, zul_plix_ParallelExecutor_join(pe));
    }
    return zul_plix_ParallelExecutor_join(pe);
}

// Columns a row of a wavefront stays behind the row before it: one group of
// 8 and the group's reach on either side, and 128 more so that two threads
// seldom work in the same cache lines of a row.
int32_t waveLead(int32_t reach) { return 8 + reach + 8 + 128; }

// The interior passes at once, with three threads or more: each half of
// each pass is walked in order by one thread (a stream), as in the two-half
// walk, so every row a stream reads of its own pass was written by its own
// thread. A row of a pass starts once the pass before has finished every row
// above kStreamRows rows below it: those cover every row the pass reads of the
// one before, and the pass before reads no row above them that the pass
// writes (the farthest reach of any pass is 20 rows down and 18 up). A pass's
// seam copy is taken, once the pass before has finished the rows copied, by
// whichever half needs it first: the second half before its first row, the
// first half before its rows near the seam (the first pass's copy is taken
// before the streams start). Streams are claimed in one of the orders below.
// The bytes are those of the passes one after the other.
constexpr int32_t kMaxStreamPasses = 6;
constexpr int32_t kStreamRows = 24;

struct StreamPass : HalfRows {
    InteriorPass pass;
    bool chromaRows;  // walks the chroma rows (even rows of 4:2:0)
    const void* argument;
    SeamPlan seamPlan;
    const DeNoiseSeam* seam;
    RowProgress done[2];       // each half: every row above `columns` finished (kRowDone: all)
    RowProgress copy;          // 0 not taken, 1 being taken, 2 taken
};

struct StreamWork {
    StreamPass passes[kMaxStreamPasses];
    int32_t count;
    int32_t seamRow;
    std::atomic<int32_t> next;   // next stream to claim
    std::atomic<int32_t> order;  // -1 until the jobs are forked, then kPassByPass or kFirstHalvesFirst
};

// Orders of the claims. Pass by pass (both halves of a pass, then the next
// pass's) any number of threads finishes. First halves first (both halves of
// the first pass, then the first halves of the others, then their second
// halves) keeps more threads busy from the start: a pass's second half waits
// for the whole first half of the pass before, while its first half trails
// that first half. There, the first half of a pass may wait for the second
// half of the pass before, not yet claimed; with n passes, n - 2 threads can
// wait so at once, so the order needs n - 1 threads.
constexpr int32_t kPassByPass = 0;
constexpr int32_t kFirstHalvesFirst = 1;

// Pass and half of claim s.
void streamOf(int32_t order, int32_t passes, int32_t s, int32_t* k, int32_t* h) {
    if (order == kPassByPass || s < 2) {
        *k = s / 2;
        *h = s % 2;
    } else if (s <= passes) {
        *k = s - 1;
        *h = 0;
    } else {
        *k = s - passes;
        *h = 1;
    }
}

// Waits until `progress` has reached `want`, a wait of many rows: the thread
// sleeps in short turns without asking the publisher to wake it, so that the
// thread it waits for never enters the kernel for it.
void waitRows(const RowProgress* progress, int32_t want) {
    constexpr int32_t kTurnMicros = 30;
    int32_t seen = progress->columns.load(std::memory_order_acquire);
    for (int32_t spins = 0; seen < want && spins < 256; ++spins) {
        spinPause();
        seen = progress->columns.load(std::memory_order_acquire);
    }
    while (seen < want) {
        sleepWhile(&progress->columns, seen, kTurnMicros);
        seen = progress->columns.load(std::memory_order_acquire);
    }
}

struct StreamJob {
    StreamWork* work;
    ParallelExecutor* executor;
};

// Waits until pass p has finished every row above row t.
void waitRowsDone(const StreamPass& p, int32_t t) {
    for (int32_t h = 0; h < 2; ++h) {
        if (t <= p.begin[h]) continue;
        waitRows(&p.done[h], t >= p.end[h] ? kRowDone : t);
    }
}

// Takes pass k's seam copy, or waits until it is taken.
void needSeam(StreamWork* w, int32_t k) {
    StreamPass& p = w->passes[k];
    int32_t state = p.copy.columns.load(std::memory_order_acquire);
    if (state == 2) return;
    if (state == 0 && p.copy.columns.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
        if (k > 0) waitRowsDone(w->passes[k - 1], w->seamRow + kStreamRows);
        fillSeam(p.seamPlan, p.seam);
        publishProgress(&p.copy, 2);
        return;
    }
    waitRows(&p.copy, 2);
}

void runStream(StreamWork* w, int32_t k, int32_t h) {
    StreamPass& p = w->passes[k];
    const StreamPass* prev = k > 0 ? &w->passes[k - 1] : nullptr;
    RowProgress own{};  // the turn's progress, which no other row waits for
    bool seamTaken = false;
    for (int32_t i = 0; i < p.count[h]; ++i) {
        const int32_t row = p.first[h] + i * p.step;
        if (prev != nullptr) waitRowsDone(*prev, row + kStreamRows);
        if (!seamTaken && (h == 1 || row + kStreamRows >= w->seamRow)) {
            needSeam(w, k);
            seamTaken = true;
        }
        const RowTurn turn{row, 0, &own, nullptr, nullptr};
        p.pass.wave(p.argument, p.x0, p.begin[h], p.x1, p.end[h], &turn);
        publishProgress(&p.done[h], row + p.step);
    }
    publishProgress(&p.done[h], kRowDone);
}

int32_t runStreamJob(void* data) {
    StreamJob* job = static_cast<StreamJob*>(data);
    RunningTaskScope scope(job->executor);
    StreamWork* w = job->work;
    int32_t order;
    while ((order = w->order.load(std::memory_order_acquire)) < 0) spinPause();
    for (int32_t s; (s = w->next.fetch_add(1, std::memory_order_relaxed)) < 2 * w->count;) {
        int32_t k, h;
        streamOf(order, w->count, s, &k, &h);
        runStream(w, k, h);
    }
    return 0;
}

// Pass k's rows over rectangle rc, nothing of them done yet.
void planStreams(StreamPass& p, const int32_t* rc, bool even, int32_t walkStep) {
    p.planRows(rc, even, walkStep);
    for (RowProgress* r : {&p.done[0], &p.done[1], &p.copy}) {
        r->columns.store(0, std::memory_order_relaxed);
        r->sleepers.store(0, std::memory_order_relaxed);
    }
}

// Forks one stream job per thread (at most one per stream) and joins them; a
// failed fork is reported after the jobs already forked have done every
// stream.
int32_t forkStreams(ParallelExecutor* pe, StreamWork* work, int32_t threads) {
    StreamJob job{work, pe};
    const int32_t jobs = minInt(threads, 2 * work->count);
    work->order.store(-1, std::memory_order_relaxed);
    int32_t forked = 0, result = 0;
    for (; forked < jobs; ++forked) {
        result = zul_plix_ParallelExecutor_fork(pe, runStreamJob, &job, static_cast<int32_t>(sizeof(job)));
        if (result != 0) break;
    }
    // The forked jobs wait for the order, chosen by how many there are.
    work->order.store(forked >= work->count - 1 && forked >= 2 ? kFirstHalvesFirst : kPassByPass,
                      std::memory_order_release);
    return orResult(result, zul_plix_ParallelExecutor_join(pe));
}

// Reach in pairs of the chroma patterns: the farthest distant sample and
// the adjacent pair.
int32_t chromaReach(const int32_t (*const patterns[4])[2]) {
    int32_t reach = 0;
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t i = 0; i < 8; ++i) reach = maxInt(reach, absDiff(patterns[k][i][0], 0) / 2 + 1);
    return reach + 1;
}

// Processors the calling thread may run on (a large number where that is
// not known).
int32_t processorsAvailable() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int32_t n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    return INT32_MAX;
}

bool planesSet(const Image* img) {
    if (img->plane0 == nullptr) return false;
    if (isLumaPlane(img->format) && img->plane1 == nullptr) return false;
    if (img->format == kImageFormat_YUV420_PLANAR && img->plane2 == nullptr) return false;
    return true;
}

struct Tables {
    Heap2* heap = nullptr;
    int32_t* weights = nullptr;
    int32_t* reciprocals = nullptr;
    uint8_t* seam = nullptr;
    void* progress = nullptr;
    void release() {
        if (weights != nullptr) zul_plix_Heap2_free(heap, weights);
        if (reciprocals != nullptr) zul_plix_Heap2_free(heap, reciprocals);
        if (seam != nullptr) zul_plix_Heap2_free(heap, seam);
        if (progress != nullptr) zul_plix_Heap2_free(heap, progress);
        weights = nullptr;
        reciprocals = nullptr;
        seam = nullptr;
        progress = nullptr;
    }
};

int32_t reduceNoise(DeNoise* dn, Image* src, Image* dst, int32_t stallAfter) {
    if (dn == nullptr || src == nullptr || dst == nullptr) return kInvalidArgument;
    if (dst != src) {
        if (dst->plane0 != src->plane0) return kUnsupported;
        if (dst->width != src->width || dst->height != src->height || dst->format != src->format)
            return kUnsupported;
    }
    const int32_t format = src->format;
    const bool interleaved = isInterleaved(format);
    if (!interleaved && !isLumaPlane(format)) return kUnsupported;
    if (dn->chromaPasses > 3) return kInvalidArgument;
    if (dn->lumaThreshold != 0 && (dn->lumaShift < 0 || dn->lumaShift > 7)) return kInvalidArgument;
    if (!planesSet(src)) return kInvalidArgument;

    const Plan plan = resolve(dn);
    const int32_t W = dst->width, H = dst->height;
    if (W < 2 * plan.margin || H < 2 * plan.margin) return kInvalidArgument;
    Image* scratch = dn->scratchImage;
    const bool residuals = !interleaved && (plan.k3 || plan.chromaPasses > 0);
    if (residuals) {
        if (scratch == nullptr || scratch->width != W || scratch->height != H || scratch->format != format ||
            !planesSet(scratch))
            return kInvalidArgument;
    }

    const int32_t rect[4] = {plan.margin, plan.margin, W - plan.margin, H - plan.margin};
    const int32_t seamRow = rect[1] + sliceHalf(rect);
    const int64_t seamBytes = seamBytesFor(plan, src, scratch, seamRow);
    if (seamBytes > INT32_MAX) return kOutOfMemory;

    Tables t;
    t.heap = dn->heap;
    if (dn->lumaLevel != 0) t.weights = static_cast<int32_t*>(zul_plix_Heap2_malloc(t.heap, 256 * sizeof(int32_t)));
    t.reciprocals = static_cast<int32_t*>(zul_plix_Heap2_malloc(t.heap, 256 * sizeof(int32_t)));
    if (seamBytes > 0) t.seam = static_cast<uint8_t*>(zul_plix_Heap2_malloc(t.heap, static_cast<int32_t>(seamBytes)));
    if ((dn->lumaLevel != 0 && t.weights == nullptr) || t.reciprocals == nullptr ||
        (seamBytes > 0 && t.seam == nullptr)) {
        t.release();
        return kOutOfMemory;
    }
    if (t.weights != nullptr) fillWeights(t.weights, plan.threshold, plan.shift);
    fillReciprocals(t.reciprocals);

    DeNoiseLumaContext luma;
    std::memset(&luma, 0, sizeof(luma));
    luma.image = src;
    std::memcpy(luma.rect, rect, sizeof(rect));
    luma.threshold = plan.threshold;
    luma.shift = plan.shift;
    luma.weights = t.weights;
    luma.reciprocals = t.reciprocals;
    luma.scratchImage = scratch;
    fillLumaReciprocalBytes(&luma, t.reciprocals);

    DeNoiseChromaContext chroma;
    std::memset(&chroma, 0, sizeof(chroma));
    chroma.image = src;
    std::memcpy(chroma.rect, rect, sizeof(rect));
    chroma.threshold = plan.chromaThreshold;
    chroma.pattern = ChromaPattern1;
    chroma.leftPattern = ChromaPatternLeft;
    chroma.topPattern = ChromaPatternTop;
    chroma.rightPattern = ChromaPatternRight;
    chroma.bottomPattern = ChromaPatternBottom;
    chroma.reciprocals = t.reciprocals;
    chroma.scratchImage = scratch;
    fillChromaReciprocalBytes(&chroma, t.reciprocals);

    // Passes of the layout family.
    int32_t (*spikeBorder)(const DeNoiseLumaContext*) = zul_plix_DeNoiseYPacked_processPaddingRemoveSpikeNoise;
    int32_t (*k3Border)(const DeNoiseLumaContext*) = zul_plix_DeNoiseYPacked_processPaddingK3;
    int32_t (*k5Border)(const DeNoiseLumaContext*) = zul_plix_DeNoiseYPacked_processPaddingK5;
    InteriorPass spikePass = interiorPass<DeNoiseLumaContext, planeSpikePass>();
    InteriorPass k3Pass = interiorPass<DeNoiseLumaContext, planeK3Pass>();
    InteriorPass k5Pass = interiorPass<DeNoiseLumaContext, planeK5Pass>();
    int32_t (*chromaBorder)(const DeNoiseChromaContext*) = nullptr;
    InteriorPass chromaPass{nullptr, nullptr};
    if (interleaved) {
        spikeBorder = zul_plix_DeNoiseYuv422I_processPaddingRemoveSpikeNoise;
        k3Border = zul_plix_DeNoiseYuv422I_processPaddingK3;
        k5Border = zul_plix_DeNoiseYuv422I_processPaddingK5;
        spikePass = interiorPass<DeNoiseLumaContext, interleavedSpikePass>();
        k3Pass = interiorPass<DeNoiseLumaContext, interleavedK3Pass>();
        k5Pass = interiorPass<DeNoiseLumaContext, interleavedK5Pass>();
    }
    switch (chromaKind(format)) {
        case ChromaKind::k420SemiPlanar:
            chromaBorder = zul_plix_DeNoiseYcc420Sp_processPadding;
            chromaPass = interiorPass<DeNoiseChromaContext, chroma420SpPass>();
            break;
        case ChromaKind::k420Planar:
            chromaBorder = zul_plix_DeNoiseYcc420P_processPadding;
            chromaPass = interiorPass<DeNoiseChromaContext, chroma420PPass>();
            break;
        case ChromaKind::k422SemiPlanar:
            chromaBorder = zul_plix_DeNoiseYcc422Sp_processPadding;
            chromaPass = interiorPass<DeNoiseChromaContext, chroma422SpPass>();
            break;
        case ChromaKind::kInterleaved:
            chromaBorder = zul_plix_DeNoiseYuv422I_processPadding;
            chromaPass = interiorPass<DeNoiseChromaContext, interleavedChromaPass>();
            break;
    }

    // Work that would fork on the executor whose task this thread runs is
    // done inline.
    ParallelExecutor* pe = dn->executor;
    if (runsTaskOf(pe)) pe = nullptr;

    int32_t result = 0;
    // Border passes, one after the other: each rewrites or reads what the
    // previous one wrote.
    {
        BorderJob job;
        std::memset(&job, 0, sizeof(job));
        job.luma = luma;
        job.chroma = chroma;
        job.executor = pe;
        // The band border of the luma-plane layouts goes in stages of two pieces.
        const bool staged = !interleaved && (plan.k3 || plan.k5);
        int32_t (*bandBorder)(const DeNoiseLumaContext*) = plan.k3 ? k3Border : (plan.k5 ? k5Border : nullptr);
        int32_t (*lumaBorders[2])(const DeNoiseLumaContext*) = {plan.spike ? spikeBorder : nullptr,
                                                                staged ? nullptr : bandBorder};
        for (auto fn : lumaBorders) {
            if (fn == nullptr || result != 0) continue;
            job.lumaPass = fn;
            job.chromaPass = nullptr;
            result = forkOne(pe, &job);
        }
        if (staged && result == 0) {
            job.kind = BorderJob::Piece::kBand;
            job.k5 = plan.k5;
            result = forkStages(pe, &job, kBandStages);
        }
        if (plan.chromaPasses > 0 && result == 0 && interleaved) {
            job.lumaPass = nullptr;
            job.chromaPass = chromaBorder;
            result = forkOne(pe, &job);
        }
        if (plan.chromaPasses > 0 && result == 0 && !interleaved) {
            job.kind = BorderJob::Piece::kChroma;
            job.halfRows = chromaKind(format) != ChromaKind::k422SemiPlanar;
            job.planar = chromaKind(format) == ChromaKind::k420Planar;
            result = forkStages(pe, &job, kChromaBorderStages);
        }
    }
    if (result == 0 && plan.chromaPasses >= 2) {
        for (int32_t i = 0; i < plan.chromaPasses; ++i) chromaBorder(&chroma);
    }

    // The interior passes in order, each with its context, a seam copy of its
    // own (described once its block is known) and the plan of that copy.
    StreamWork streams;
    streams.count = 0;
    streams.seamRow = seamRow;
    streams.next.store(0, std::memory_order_relaxed);
    SeamedContext<DeNoiseLumaContext> lumaArgs[kMaxStreamPasses];
    SeamedContext<DeNoiseChromaContext> chromaArgs[kMaxStreamPasses];
    DeNoiseSeam seams[kMaxStreamPasses];
    std::memset(seams, 0, sizeof(seams));
    const bool halfRows =
        chromaKind(format) != ChromaKind::k422SemiPlanar && chromaKind(format) != ChromaKind::kInterleaved;
    auto add = [&](const InteriorPass& pass, const SeamPlan& seamPlan, bool chromaRows) -> StreamPass& {
        StreamPass& p = streams.passes[streams.count++];
        p.pass = pass;
        p.chromaRows = chromaRows;
        p.seamPlan = seamPlan;
        p.seam = &seams[streams.count - 1];
        planStreams(p, rect, chromaRows, chromaRows && halfRows ? 2 : 1);
        return p;
    };
    auto addLuma = [&](const InteriorPass& pass, bool withResiduals) {
        const int32_t k = streams.count;
        lumaArgs[k] = SeamedContext<DeNoiseLumaContext>{luma, &seams[k]};
        add(pass, lumaSeam(src, scratch, withResiduals, seamRow), false).argument = &lumaArgs[k];
    };
    if (plan.spike) addLuma(spikePass, false);
    if (plan.k3) addLuma(k3Pass, !interleaved);
    if (plan.k5) addLuma(k5Pass, false);
    const int32_t (*const patterns[4])[2] = {ChromaPattern1, ChromaPattern2, ChromaPattern3, ChromaPattern4};
    for (int32_t i = 0; i < (plan.chromaPasses > 0 ? 1 + plan.chromaPasses : 0); ++i) {
        const int32_t k = streams.count;
        chromaArgs[k] = SeamedContext<DeNoiseChromaContext>{chroma, &seams[k]};
        chromaArgs[k].ctx.pattern = patterns[i];
        add(chromaPass, chromaSeam(src, scratch, seamRow), true).argument = &chromaArgs[k];
    }

    // Interior passes: with three threads or more as streams; else each as
    // two halves over a fresh seam copy, or the rows of both halves as a
    // wavefront, whichever threads are free sharing the rows.
    // (A fork starts the executor's workers; they are counted once started.)
    if (pe != nullptr) zul_plix_ParallelExecutor_startWorkers(pe);
    const int32_t threads = pe != nullptr ? zul_plix_ParallelExecutor_getNumberOfWorkers(pe) : 1;
    // The streams need room for a seam copy per pass (and run unless a test
    // asks for the wavefront's fallback).
    if (result == 0 && pe != nullptr && threads >= 3 && stallAfter < 0 && streams.count >= 2) {
        int64_t bytes = 0;
        for (int32_t k = 0; k < streams.count; ++k) bytes += streams.passes[k].seamPlan.bytes();
        uint8_t* block = nullptr;
        if (bytes > 0 && bytes <= INT32_MAX)
            block = static_cast<uint8_t*>(zul_plix_Heap2_malloc(t.heap, static_cast<int32_t>(bytes)));
        if (block != nullptr) {
            uint8_t* at = block;
            for (int32_t k = 0; k < streams.count; ++k) {
                describeSeam(streams.passes[k].seamPlan, at, &seams[k]);
                at += streams.passes[k].seamPlan.bytes();
            }
            // The first pass's copy: the border passes have done its rows.
            fillSeam(streams.passes[0].seamPlan, &seams[0]);
            streams.passes[0].copy.columns.store(2, std::memory_order_relaxed);
            result = forkStreams(pe, &streams, threads);
            zul_plix_Heap2_free(t.heap, block);
            t.release();
            return result;
        }
        // Without the room, as below.
    }
    WaveWork wave;
    wave.progress = nullptr;
    wave.stall.seen.store(0, std::memory_order_relaxed);
    wave.stall.waitedMicros.store(0, std::memory_order_relaxed);
    wave.stallAfter = stallAfter;
    // The wavefront for four threads or more where the streams cannot run, at
    // most one per processor the calling thread may run on: a row handed to a
    // thread that has to wait for a processor holds up every row after it.
    // Two or three threads take the two halves, which wait for nothing (with
    // three, the wave's rows, which read rows other processors have just
    // written, cost more than the third thread gives).
    const int32_t waveThreads = minInt(threads, processorsAvailable());
    if (waveThreads >= 4) {
        const int64_t bytes = static_cast<int64_t>(sizeof(RowProgress)) * H;
        if (bytes <= INT32_MAX) t.progress = zul_plix_Heap2_malloc(t.heap, static_cast<int32_t>(bytes));
        if (t.progress != nullptr) {
            wave.progress = static_cast<RowProgress*>(t.progress);
            for (int32_t i = 0; i < H; ++i) new (&wave.progress[i]) RowProgress{};
        }
        // Without room for the progress rows the two halves do the pass.
    }
    SliceJob job;
    std::memset(&job, 0, sizeof(job));
    job.executor = pe;
    // Each pass over the one seam block, copied afresh.
    for (int32_t k = 0; k < streams.count && result == 0; ++k) {
        const StreamPass& p = streams.passes[k];
        takeSeam(p.seamPlan, t.seam, &seams[k]);
        if (wave.progress != nullptr) {
            wave.pass = p.pass.wave;
            wave.argument = p.argument;
            wave.plan(rect, p.chromaRows, p.step, waveLead(p.chromaRows ? chromaReach(patterns) : kMarginLuma));
            result = forkWave(pe, &wave, waveThreads);
            continue;
        }
        job.task.argument = p.argument;
        job.task.rect = rect;
        job.task.pass = p.pass.halves;
        job.worker = p.chromaRows ? zul_plix_DeNoise_processSlice2 : zul_plix_DeNoise_processSlice;
        result = forkHalves(pe, &job);
    }
    t.release();
    return result;
}

}  // namespace

int32_t reduceNoiseStallingAfter(DeNoise* dn, Image* src, Image* dst, int32_t claims) {
    return reduceNoise(dn, src, dst, claims);
}

int64_t seamCopyBytes(const DeNoise* dn, int32_t width, int32_t height, int32_t format) {
    Image img{};
    img.width = width;
    img.height = height;
    img.format = format;
    const Plan plan = resolve(dn);
    const int32_t rect[4] = {plan.margin, plan.margin, width - plan.margin, height - plan.margin};
    return seamBytesFor(plan, &img, &img, rect[1] + sliceHalf(rect));
}

}  // namespace denoise
}  // namespace zul_plix

extern "C" {

int32_t zul_plix_DeNoise_reduceNoise(zul_plix::DeNoise* dn, zul_plix::Image* src, zul_plix::Image* dst) {
    return zul_plix::denoise::reduceNoise(dn, src, dst, -1);
}

int32_t zul_plix_DeNoise_processSlice(zul_plix::DeNoiseSliceTask* task) {
    return zul_plix::denoise::runSlice(task);
}

int32_t zul_plix_DeNoise_processSlice2(zul_plix::DeNoiseSliceTask* task) {
    return zul_plix::denoise::runSlice(task);
}

}  // extern "C"
