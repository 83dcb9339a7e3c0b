// The colour-relation estimation step (see exposure_fit.h).
#include "engine/exposure_fit.h"

#include <cstddef>
#include <cstring>

#include "core/convert.h"
#include "core/rawdouble.h"
#include "core/result.h"
#include "engine/vm.h"
#include "hdrutil/pixel_op.h"
#include "hdrutil/prefetch.h"
#include "hdrutil/tables.h"
#include "kernels/ghost.h"

using namespace zul_plix;
using namespace zul_plix_result;

extern "C" ZUL_PLIX_EXPORT const int32_t c_param_thresholds[4] = {256, 64, 16, 4};

namespace {

// Where the luma and the chroma pair of a 2x2 block lie, by layout.
enum class BlockLayout { kPacked422, kSemi422, kPlanar420, kSemi420 };

struct BlockTraits {
    BlockLayout layout;
    int32_t lumaOffset;  // packed: byte of the first luma of a group (0 or 1)
    int32_t uOffset;     // packed: byte in the group; semi-planar: byte of the pair
    int32_t vOffset;
};

bool blockTraits(int32_t format, BlockTraits* t) {
    switch (format) {
        case 15: *t = {BlockLayout::kPacked422, 0, 1, 3}; return true;
        case 16: *t = {BlockLayout::kPacked422, 0, 3, 1}; return true;
        case 19: *t = {BlockLayout::kPacked422, 1, 2, 0}; return true;
        case 20: *t = {BlockLayout::kPacked422, 1, 0, 2}; return true;
        case 24: *t = {BlockLayout::kSemi422, 0, 0, 1}; return true;
        case 27: *t = {BlockLayout::kSemi422, 0, 1, 0}; return true;
        case 25: *t = {BlockLayout::kPlanar420, 0, 0, 0}; return true;
        case 26: *t = {BlockLayout::kSemi420, 0, 0, 1}; return true;
        case 28: *t = {BlockLayout::kSemi420, 0, 1, 0}; return true;
        default: return false;
    }
}

const uint8_t* rowAt(const uint8_t* plane, int32_t pitch, int32_t y) {
    return plane + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(pitch);
}

// v / 32768 to the nearest integer, ties to even: the half is not added when
// the bits under the mask 0xBFFF are all zero (an exact even half, or exact).
int32_t q15Nearest(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const uint32_t add = (u & 0xBFFFu) == 0 ? 0u : 16384u;
    // Arithmetic shift of the two's-complement sum.
    const uint32_t s = u + add;
    const uint32_t shifted = s >> 15;
    return static_cast<int32_t>((s & 0x80000000u) != 0 ? (shifted | 0xFFFE0000u) : shifted);
}

void sampleOne(const Image* img, const BlockTraits& t, int32_t x, int32_t y, int32_t* out) {
    int32_t l0, l1, l2, l3, u, v;
    if (t.layout == BlockLayout::kPacked422) {
        const uint8_t* r0 = rowAt(img->plane0, img->pitch0, y) + 2 * x;
        const uint8_t* r1 = rowAt(img->plane0, img->pitch0, y + 1) + 2 * x;
        l0 = r0[t.lumaOffset];
        l1 = r0[t.lumaOffset + 2];
        l2 = r1[t.lumaOffset];
        l3 = r1[t.lumaOffset + 2];
        u = r0[t.uOffset];
        v = r0[t.vOffset];
    } else {
        const uint8_t* r0 = rowAt(img->plane0, img->pitch0, y) + x;
        const uint8_t* r1 = rowAt(img->plane0, img->pitch0, y + 1) + x;
        l0 = r0[0];
        l1 = r0[1];
        l2 = r1[0];
        l3 = r1[1];
        if (t.layout == BlockLayout::kPlanar420) {
            u = rowAt(img->plane1, img->pitch1, y / 2)[x / 2];
            v = rowAt(img->plane2, img->pitch2, y / 2)[x / 2];
        } else {
            const int32_t cy = t.layout == BlockLayout::kSemi420 ? y / 2 : y;
            const uint8_t* c = rowAt(img->plane1, img->pitch1, cy) + x;
            u = c[t.uOffset];
            v = c[t.vOffset];
        }
    }
    const int32_t yy = (l0 + l1 + l2 + l3 + 2) >> 2;
    out[0] = yy;
    out[1] = yy + q15Nearest(45941 * v - 5880448);
    out[2] = yy - q15Nearest(11277 * u + 23401 * v - 4438784);
    out[3] = yy + q15Nearest(58065 * u - 7432320);
    out[4] = u;
    out[5] = v;
}

// Asks for the lines sampleOne reads at (x, y).
void prefetchSample(const Image* img, const BlockTraits& t, int32_t x, int32_t y) {
    if (t.layout == BlockLayout::kPacked422) {
        hdrutil::prefetchLine(rowAt(img->plane0, img->pitch0, y) + 2 * x);
        hdrutil::prefetchLine(rowAt(img->plane0, img->pitch0, y + 1) + 2 * x);
        return;
    }
    hdrutil::prefetchLine(rowAt(img->plane0, img->pitch0, y) + x);
    hdrutil::prefetchLine(rowAt(img->plane0, img->pitch0, y + 1) + x);
    if (t.layout == BlockLayout::kPlanar420) {
        hdrutil::prefetchLine(rowAt(img->plane1, img->pitch1, y / 2) + x / 2);
        hdrutil::prefetchLine(rowAt(img->plane2, img->pitch2, y / 2) + x / 2);
    } else {
        const int32_t cy = t.layout == BlockLayout::kSemi420 ? y / 2 : y;
        hdrutil::prefetchLine(rowAt(img->plane1, img->pitch1, cy) + x);
    }
}

bool inRange(const int32_t* s) {
    for (int32_t c = 0; c < 4; ++c)
        if (s[c] < 7 || s[c] > 237) return false;
    return true;
}

int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Gauss-Newton refinement of one channel's pair over the kept samples.
constexpr int32_t kRefineLo = 7, kRefineCount = 231;
constexpr int32_t kRefineScratchBytes = static_cast<int32_t>(3 * kRefineCount * sizeof(double));

// f: 3 x 231 doubles of scratch.
void refine(double* f, const EstimateCParamLocal* l, int32_t c, HDRUtilCParamChannel* ch) {
    constexpr int32_t kLo = kRefineLo, kCount = kRefineCount;
    double* f0 = f;
    double* fa = f + kCount;
    double* fb = f + 2 * kCount;
    const double step = 1.0 / 65536.0;
    double a = ch->a, b = ch->b;
    double prevSrr = 0.0;
    for (int32_t it = 0; it < 10; ++it) {
        for (int32_t i = 0; i < kCount; ++i) {
            const double li = zul_plix_Quendra_tab_log2[kLo + i];
            const double e = zul_plix_RawDouble_exp2(b * li);
            f0[i] = a * e;
            fa[i] = (a + step) * e;
            fb[i] = a * zul_plix_RawDouble_exp2((b + step) * li);
        }
        double srr = 0, sra = 0, srb = 0, saa = 0, sab = 0, sbb = 0;
        for (int32_t k = 0; k < l->kept; ++k) {
            const int32_t x1 = l->samples[c][k][0] - kLo;
            const double t = zul_plix_HDRUtil_tab_div_255[l->samples[c][k][1]];
            const double r = f0[x1] - t;
            const double ja = ((fa[x1] - t) - r) * 65536.0;
            const double jb = ((fb[x1] - t) - r) * 65536.0;
            srr += r * r;
            sra += r * ja;
            srb += r * jb;
            saa += ja * ja;
            sab += ja * jb;
            sbb += jb * jb;
        }
        const double limit = 1.0 / 256.0;
        if (srr < limit && srr > -limit) break;
        const double rel = (srr - prevSrr) / srr;
        if (rel < limit && rel > -limit) break;
        const double det = saa * sbb - sab * sab;
        if (det < limit && det > -limit) break;
        a = a + (srb * sab - sra * sbb) / det;
        b = b + (sra * sab - srb * saa) / det;
        prevSrr = srr;
    }
    ch->a = a;
    ch->b = b;
}

// The four channels refine independently of each other (each reads only its
// own samples and writes only its own pair): one task each on the executor.
struct RefineRun {
    hdrutil::SliceHeader header;
    const EstimateCParamLocal* l;
    HDRUtilCParam* param;
    double* scratch[4];
};

int32_t refineTask(void* block) {
    const auto* run = static_cast<const RefineRun*>(block);
    hdrutil::TaskScope scope(run->header.executor);
    const int32_t c = run->header.i;
    refine(run->scratch[c], run->l, c, &run->param->channel[c]);
    return 0;
}

// Refines channels 0 to 3 with a scratch block each from the arena (taken
// one after another, all before the first channel starts).
int32_t refineChannels(Quendra* e, const EstimateCParamLocal* l, HDRUtilCParam* param) {
    Heap2* heap = &e->env->heap;
    RefineRun run{};
    run.l = l;
    run.param = param;
    int32_t r = 0;
    for (int32_t c = 0; c < 4 && r == 0; ++c) {
        run.scratch[c] = static_cast<double*>(zul_plix_Heap2_malloc(heap, kRefineScratchBytes));
        if (run.scratch[c] == nullptr) r = kOutOfMemory;
    }
    if (r == 0) {
        ParallelExecutor* ex = e->executor;
        if (hdrutil::runsInline(ex, INT32_MAX)) {
            for (int32_t c = 0; c < 4; ++c) {
                run.header = hdrutil::SliceHeader{nullptr, c, 4};
                refineTask(&run);
            }
        } else {
            r = hdrutil::forkSlices(ex, refineTask, &run.header, static_cast<int32_t>(sizeof run), 4);
        }
    }
    for (int32_t c = 3; c >= 0; --c)
        if (run.scratch[c] != nullptr) r = orResult(r, zul_plix_Heap2_free(heap, run.scratch[c]));
    return r;
}

void writeTables(const EstimateCParamArgs* args) {
    const double a0 = args->param->channel[0].a;
    int32_t cap = zul_plix_convert::truncToInt32(238.0 * a0 + 0.5);
    // The tables hold bytes: a cap above 255 would wrap.
    if (cap > 255) cap = 255;
    if (cap < 0) cap = 0;
    for (int32_t i = 0; i < 256; ++i) {
        int32_t v = zul_plix_HDRUtilCParam_apply(i, args->param, 0);
        if (v > cap) v = cap;
        if (v < 0) v = 0;
        args->tableA[i] = static_cast<uint8_t>(v);
        args->tableB[i] = static_cast<uint8_t>(i < cap ? i : cap);
    }
}

// One try of the sampling: both frames' six values and whether it is kept.
// Kept values fit bytes: Y, R, G and B lie in 7 to 237, U and V are bytes.
struct TryResult {
    uint8_t value[2][kCParamChannels];
    uint8_t kept;
};

// Tries evaluated at a time, ahead of taking them in order (13 KiB of the
// calling thread's stack).
constexpr int32_t kTriesPerRound = 1024;

// A run of tries [first + i) of the sequences, evaluated into out[i]: the
// tries are independent of each other within a pass (the tables A and B
// stay as the previous pass left them), so they are evaluated in parts over
// the executor, each part on its own copy of the sequences.
struct TryRound {
    hdrutil::SliceHeader header;
    const EstimateCParamArgs* args;
    BlockTraits traits;
    VdcSeq xs, ys;   // the step's sequences at some advance (the parts seek)
    uint32_t first;  // advances before the round's first try
    int32_t w, h, pass, threshold, count;
    TryResult* out;
};

int32_t evaluateTries(void* block) {
    const auto* round = static_cast<const TryRound*>(block);
    hdrutil::TaskScope scope(round->header.executor);
    const hdrutil::RowRange part = hdrutil::nearestSlice(round->count, round->header.i, round->header.n);
    const EstimateCParamArgs* args = round->args;
    const BlockTraits& traits = round->traits;
    VdcSeq xs = round->xs, ys = round->ys;
    vdcSeqSeek(&xs, round->first + static_cast<uint32_t>(part.begin));
    vdcSeqSeek(&ys, round->first + static_cast<uint32_t>(part.begin));
    int32_t s0[kCParamChannels], s1[kCParamChannels];
    // Each try is sampled some tries after its lines were asked for.
    hdrutil::visitAhead<hdrutil::SamplePoint>(
        part.end - part.begin,
        [&] {
            const uint32_t nx = zul_plix_VdcSeq_nextUint32(&xs);
            const uint32_t ny = zul_plix_VdcSeq_nextUint32(&ys);
            const hdrutil::SamplePoint p{static_cast<int32_t>(static_cast<uint64_t>(round->w) * nx / xs.period),
                                         static_cast<int32_t>(static_cast<uint64_t>(round->h) * ny / ys.period)};
            prefetchSample(args->first, traits, 2 * p.x, 2 * p.y);
            prefetchSample(args->second, traits, 2 * p.x, 2 * p.y);
            return p;
        },
        [&](hdrutil::SamplePoint p, int32_t k) {
            sampleOne(args->first, traits, 2 * p.x, 2 * p.y, s0);
            sampleOne(args->second, traits, 2 * p.x, 2 * p.y, s1);
            TryResult& t = round->out[part.begin + k];
            t.kept = inRange(s0) && inRange(s1) &&
                     (round->pass < 1 || absDiff(args->tableA[s0[0]], args->tableB[s1[0]]) <= round->threshold);
            if (t.kept == 0) return;
            for (int32_t c = 0; c < kCParamChannels; ++c) {
                t.value[0][c] = static_cast<uint8_t>(s0[c]);
                t.value[1][c] = static_cast<uint8_t>(s1[c]);
            }
        });
    return 0;
}

// The sampling of one pass: tries from the sequences' current advance until
// the samples are full or the pass's tries are spent, each kept try appended
// in sequence order; the sequences end where the one-by-one walk leaves them.
int32_t sampleTries(Quendra* e, const EstimateCParamArgs* args, EstimateCParamLocal* l, const BlockTraits& traits,
                    int32_t w, int32_t h, int32_t pass, int32_t threshold, int64_t tries, TryResult* results,
                    uint32_t* consumed) {
    TryRound round{};
    round.args = args;
    round.traits = traits;
    round.xs = *l->seqX;
    round.ys = *l->seqY;
    round.w = w;
    round.h = h;
    round.pass = pass;
    round.threshold = threshold;
    round.out = results;
    for (int64_t t = 0; l->kept < kCParamMaxSamples && t < tries;) {
        // Somewhat more tries than samples still missing, within the buffer.
        const int64_t need = kCParamMaxSamples - l->kept;
        int64_t count = need + need / 4 + 64;
        if (count > kTriesPerRound) count = kTriesPerRound;
        if (count > tries - t) count = tries - t;
        round.first = *consumed;
        round.count = static_cast<int32_t>(count);
        const int32_t r = hdrutil::runClaimedSlices(e->executor, round.count, evaluateTries, &round);
        if (r != 0) return r;
        int32_t used = round.count;
        for (int32_t j = 0; j < round.count; ++j) {
            const TryResult& tr = results[j];
            if (tr.kept == 0) continue;
            const int32_t k = l->kept++;
            for (int32_t c = 0; c < kCParamChannels; ++c) {
                l->samples[c][k][0] = tr.value[0][c];
                l->samples[c][k][1] = tr.value[1][c];
                l->sums[0][c] += tr.value[0][c];
                l->sums[1][c] += tr.value[1][c];
            }
            if (l->kept == kCParamMaxSamples) {
                used = j + 1;
                break;
            }
        }
        t += used;
        *consumed += static_cast<uint32_t>(used);
    }
    vdcSeqSeek(l->seqX, *consumed);
    vdcSeqSeek(l->seqY, *consumed);
    return 0;
}

int32_t estimatePasses(Quendra* e, EstimateCParamArgs* args, EstimateCParamLocal* l, const BlockTraits& traits,
                       TryResult* results);

int32_t estimate(Quendra* e, EstimateCParamArgs* args, EstimateCParamLocal* l) {
    BlockTraits traits;
    if (!blockTraits(args->first->format, &traits)) return kUnsupported;
    TryResult results[kTriesPerRound];
    return estimatePasses(e, args, l, traits, results);
}

int32_t estimatePasses(Quendra* e, EstimateCParamArgs* args, EstimateCParamLocal* l, const BlockTraits& traits,
                       TryResult* results) {
    const int32_t w = args->first->width / 2, h = args->first->height / 2;
    zul_plix_VdcSeq_init(&l->seq2, 2, 65536);
    zul_plix_VdcSeq_init(&l->seq3, 3, 65536);
    l->seqX = w < h ? &l->seq2 : &l->seq3;
    l->seqY = w < h ? &l->seq3 : &l->seq2;
    l->kept = 0;
    const int64_t area = static_cast<int64_t>(w) * h;
    const int64_t tries = area < kCParamMaxTries ? area : kCParamMaxTries;
    const uint8_t* A = args->tableA;
    const uint8_t* B = args->tableB;
    uint32_t consumed = 0;  // advances of the sequences so far
    for (l->pass = 0; l->pass < kCParamPasses; ++l->pass) {
        const int32_t p = l->pass;
        const int32_t T = c_param_thresholds[p];
        std::memset(l->sums, 0, sizeof l->sums);
        int32_t kept = 0;
        for (int32_t k = 0; k < l->kept; ++k) {
            if (absDiff(A[l->samples[0][k][0]], B[l->samples[0][k][1]]) > T) continue;
            for (int32_t c = 0; c < kCParamChannels; ++c) {
                l->samples[c][kept][0] = l->samples[c][k][0];
                l->samples[c][kept][1] = l->samples[c][k][1];
                l->sums[0][c] += l->samples[c][kept][0];
                l->sums[1][c] += l->samples[c][kept][1];
            }
            ++kept;
        }
        l->kept = kept;
        const int32_t r = sampleTries(e, args, l, traits, w, h, p, T, tries, results, &consumed);
        if (r != 0) return r;
        if (l->kept < kCParamMinSamples) {
            args->param->channel[0].a = 1e99;
            args->param->channel[0].b = -1e99;
            return 0;
        }
        for (int32_t c = 0; c < 4; ++c) {
            HDRUtilCParamChannel* ch = &args->param->channel[c];
            const int32_t s1 = l->sums[0][c], s2 = l->sums[1][c];
            ch->a = s1 == 0 ? 0.0 : static_cast<double>(s2) / static_cast<double>(s1);
            ch->b = 1.0;
        }
        if (p >= 1) {
            const int32_t rr = refineChannels(e, l, args->param);
            if (rr != 0) return rr;
        }
        writeTables(args);
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t zul_plix_Quendrama2_sampleBlocks(const Image* first, const Image* second, int32_t x, int32_t y,
                                         int32_t* out) {
    BlockTraits traits;
    if (!blockTraits(first->format, &traits)) return kUnsupported;
    sampleOne(first, traits, x, y, out);
    sampleOne(second, traits, x, y, out + kCParamChannels);
    return 0;
}

ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_estimateCParam_run(Quendra* e, void* argp) {
    auto* args = static_cast<EstimateCParamArgs*>(argp);
    if (args == nullptr) return kInvalidArgument;
    auto* local = stepLocal<EstimateCParamLocal>(e);
    if (local == nullptr) return kOutOfMemory;
    QuendraVMFrame* f = e->top;
    if (f->state == kStateRestart) f->state = kStateFirst;
    if (f->state != kStateFirst) return 0;
    int32_t r = estimate(e, args, local);
    if (r != 0) return r;
    return zul_plix_Quendra_finishStep(e);
}

ZUL_PLIX_EXPORT int32_t zul_plix_Quendrama2_VM_estimateCParam(Quendra* e, HDRUtilCParam* param, uint8_t* tableA,
                                                              uint8_t* tableB, Image* first, Image* second) {
    EstimateCParamArgs args{param, tableA, tableB, first, second};
    return zul_plix_Quendra_pushStep(e, zul_plix_Quendrama2_estimateCParam_run, &args, sizeof args);
}

}  // extern "C"
