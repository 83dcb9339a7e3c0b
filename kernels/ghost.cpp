// The ghost-removal steps: the exposure tables, one resumable body over a
// layout type, nine thin exported kernels and the dispatch by format code.
#include "kernels/ghost.h"

#include <cstddef>

#include "core/convert.h"
#include "core/heap2.h"
#include "core/rawdouble.h"
#include "core/result.h"
#include "engine/vm.h"
#include "kernels/cell_walk.h"
#include "kernels/ghost_simd.h"
#include "kernels/kernel_step.h"
#include "kernels/layouts.h"
#include "zul_plix_config.h"

#include "hdrutil/table_values.inc"

extern "C" {
const double zul_plix_Quendra_tab_log2[256] = ZUL_PLIX_TABLE_LOG2_OF_LEVEL;
const double zul_plix_Quendra_tab_div_255[256] = ZUL_PLIX_TABLE_LEVEL_DIV_255;
}

using namespace zul_plix;
using namespace zul_plix_result;

namespace zul_plix {

void buildGhostTables(double k, double g, int32_t* tone, int32_t* ratio) {
    constexpr int32_t kT1 = ZUL_PLIX_QUENDRA_SPEC_GAIN_DOWN_LIMIT_T1;
    constexpr int32_t kT2 = ZUL_PLIX_QUENDRA_SPEC_GAIN_DOWN_LIMIT_T2;
    constexpr int32_t kRatioLimit = 0x7F8000;
    tone[0] = 0;
    ratio[0] = 0;
    for (int32_t i = 1; i < 256; ++i) {
        const double e = zul_plix_RawDouble_exp2(zul_plix_Quendra_tab_log2[i] * g);
        const double m = (k * e) * 255.0;
        // Below a gain of 1 (or for a gain that is not a number) the levels
        // from kT1 up are drawn linearly toward the identity, which level kT2
        // would reach.
        double w = 0.0, c = 1.0;
        if (!(k >= 1.0) && i >= kT1) {
            w = static_cast<double>(i - kT1) / static_cast<double>(kT2 - kT1);
            c = 1.0 - w;
        }
        const int32_t t = zul_plix_convert::truncToInt32((w * i + m * c) + 0.5);
        tone[i] = t < 0 ? 0 : (t > 255 ? 255 : t);
        const double r = m / i;
        const double h = r >= 0 ? 0.5 : -0.5;
        const int32_t q = zul_plix_convert::truncToInt32(h + r * 32768.0);
        // Bounded on both sides, so that a chroma deviation times the ratio
        // stays within 32 bits.
        ratio[i] = q > kRatioLimit ? kRatioLimit : (q < -kRatioLimit ? -kRatioLimit : q);
    }
}

}  // namespace zul_plix

namespace {

// Saved states of a ghost-removal step.
enum : uint32_t {
    kTopPass = 10,
    kStrips = 11,
    kBottomPass = 12,
};

// The local frame of a ghost-removal step: the tables, built at state 0 and
// on a restart, then the sizes and planes, loaded at state 0.
template <int32_t kPlanes>
struct RemoveGhostLocal {
    int32_t tone[256];
    int32_t ratio[256];
    int32_t shrink;
    int32_t width;
    int32_t height;
    int32_t maskWidth;
    int32_t maskHeight;
    int32_t halfShrink;
    int32_t cellSize;
    int32_t cellArea;
    uint32_t cellAreaReciprocal;
    const uint8_t* maskPixels;
    uint8_t* targetPlanes[kPlanes];
    uint8_t* sourcePlanes[kPlanes];
    int32_t targetPitches[kPlanes];
    int32_t sourcePitches[kPlanes];
};

}  // namespace

namespace zul_plix {

// The local frame of the YVU 4:2:0 semi-planar kernel, field by field.
struct QuendraRemoveGhostLocal {
    int32_t tone[256];
    int32_t ratio[256];
    int32_t shrink;
    int32_t width;
    int32_t height;
    int32_t maskWidth;
    int32_t maskHeight;
    int32_t halfShrink;
    int32_t cellSize;
    int32_t cellArea;
    uint32_t cellAreaReciprocal;
    const uint8_t* maskPixels;
    uint8_t* targetY;
    uint8_t* targetVU;
    uint8_t* sourceY;
    uint8_t* sourceVU;
    int32_t targetYPitch;
    int32_t targetVUPitch;
    int32_t sourceYPitch;
    int32_t sourceVUPitch;
};

}  // namespace zul_plix

namespace {

using GhostLocal28 = RemoveGhostLocal<2>;
static_assert(sizeof(GhostLocal28) == sizeof(QuendraRemoveGhostLocal), "local frame size");
static_assert(offsetof(GhostLocal28, shrink) == offsetof(QuendraRemoveGhostLocal, shrink), "local frame layout");
static_assert(offsetof(GhostLocal28, maskPixels) == offsetof(QuendraRemoveGhostLocal, maskPixels),
              "local frame layout");
static_assert(offsetof(GhostLocal28, sourcePlanes) == offsetof(QuendraRemoveGhostLocal, sourceY),
              "local frame layout");
static_assert(offsetof(GhostLocal28, targetPitches) == offsetof(QuendraRemoveGhostLocal, targetYPitch),
              "local frame layout");
static_assert(offsetof(GhostLocal28, sourcePitches) == offsetof(QuendraRemoveGhostLocal, sourceYPitch),
              "local frame layout");

// The argument block, word by word.
struct RemoveGhostArgsView {
    Image* target;
    Image* source;
    Image* mask;
    int32_t shrink;
    const double* gains;
    const double* exponents;
};
static_assert(sizeof(QuendraRemoveGhostArgs) == sizeof(RemoveGhostArgsView), "argument block size");
static_assert(offsetof(QuendraRemoveGhostArgs, shrink) == offsetof(RemoveGhostArgsView, shrink),
              "argument block layout");
static_assert(offsetof(QuendraRemoveGhostArgs, exponents) == offsetof(RemoveGhostArgsView, exponents),
              "argument block layout");

// What the step keeps between calls: the local frame, and the planes and the
// mask pitch the walk addresses.
template <class L>
struct GhostFrame {
    RemoveGhostLocal<L::kPlanes> local;
    LayoutImage images[2];  // target, source
    int32_t maskPitch;
};

template <class L>
void loadFrame(GhostFrame<L>* fr, const QuendraRemoveGhostArgs* args) {
    auto& lf = fr->local;
    lf.shrink = args->shrink;
    lf.width = args->target->width;
    lf.height = args->target->height;
    loadCellFields(lf, args->mask, args->shrink);
    fr->maskPitch = args->mask->pitch0;
    fr->images[0] = layoutImageOf<L::kPlanes>(args->target);
    fr->images[1] = layoutImageOf<L::kPlanes>(args->source);
    for (int32_t p = 0; p < L::kPlanes; ++p) {
        lf.targetPlanes[p] = fr->images[0].plane[p];
        lf.sourcePlanes[p] = fr->images[1].plane[p];
        lf.targetPitches[p] = fr->images[0].pitch[p];
        lf.sourcePitches[p] = fr->images[1].pitch[p];
    }
}

// First pass over a block: the mapped lumas of its pixels, by block row, in
// the order the layout names them (left pixel first).
struct GatherLumas {
    const LayoutRows<2>* rows;
    const int32_t* tone;
    int32_t mapped[2][2];
    int32_t count[2];
    void luma(int32_t slot, int32_t off) { mapped[slot][count[slot]++] = tone[rows->row[1][slot][off]]; }
    void chroma(int32_t, int32_t) {}
};

// Second pass: every byte of the block written from its mapped value, whole
// (kCellSecond) or moved by weight / 256 (kCellMix).
template <int32_t kKind>
struct WriteBlock {
    const LayoutRows<2>* rows;
    const GatherLumas* lumas;
    int32_t ratio;
    int32_t weight;
    int32_t count[2];
    void put(uint8_t* out, int32_t mapped) const {
        if constexpr (kKind == kCellSecond) {
            *out = static_cast<uint8_t>(mapped);
        } else {
            const int32_t t = *out;
            *out = static_cast<uint8_t>((weight * (mapped - t) + 256 * t + 128) >> 8);
        }
    }
    void luma(int32_t slot, int32_t off) { put(rows->row[0][slot] + off, lumas->mapped[slot][count[slot]++]); }
    void chroma(int32_t slot, int32_t off) const {
        put(rows->row[0][slot] + off, mapGhostChroma(rows->row[1][slot][off], ratio));
    }
};

// What the cell walk calls for ghost removal.
template <class L>
struct GhostBody : LayoutWalkRows<L, 2> {
    using LayoutWalkRows<L, 2>::rows;
    using LayoutWalkRows<L, 2>::below;
    const int32_t* tone;
    const int32_t* ratio;
    const kernels::GhostVectorBody* vector;  // or null

    // With a vector body for the layout, the blocks inside the frame come as
    // weight rows: a mix with weight 0 leaves the target as it is and one
    // with 256 writes the mapped source, as a cell of either kind does.
    static constexpr bool kWeightRows = true;
    bool weightRows() const { return vector != nullptr && (!L::kPacked || vector->packedBlocks); }
    void weightRun(int32_t x, int32_t blocks, const uint16_t* weights);

    template <bool kTested, int32_t kKind>
    void block(int32_t x, int32_t weight) {
        if constexpr (kKind != kCellFirst) {
            const bool right = x + 1 < this->width;
            GatherLumas g{&rows, tone, {{0, 0}, {0, 0}}, {0, 0}};
            L::template block<kTested>(g, rows.limit, x, right, below);
            // The upper-left luma stands in for pixels outside the frame.
            const int32_t t00 = g.mapped[0][0];
            if (g.count[0] < 2) g.mapped[0][1] = t00;
            if (g.count[1] < 1) g.mapped[1][0] = t00;
            if (g.count[1] < 2) g.mapped[1][1] = t00;
            const int32_t index = (t00 + g.mapped[0][1] + g.mapped[1][0] + g.mapped[1][1] + 2) >> 2;
            WriteBlock<kKind> op{&rows, &g, ratio[index], weight, {0, 0}};
            L::template block<kTested>(op, rows.limit, x, right, below);
        }
    }
};

// The blocks of a block row whose every byte lies in the rows: the vector
// body takes them without the edge tests.
template <class L>
int32_t fullBlocks(const LayoutRows<2>& rows, int32_t width) {
    int32_t n = width >> 1;
    for (int32_t slot = 0; slot < L::kRunSlots; ++slot) {
        const int32_t held = rows.limit[slot] / L::runBytes(slot);
        if (held < n) n = held;
    }
    return n;
}

// The leading blocks whose bytes all lie in the rows go to the vector body,
// the others to the tested block.
template <class L>
void GhostBody<L>::weightRun(int32_t x, int32_t blocks, const uint16_t* weights) {
    const int32_t kb = x >> 1;
    const int32_t full = below ? fullBlocks<L>(rows, this->width) - kb : 0;
    int32_t k = 0;
    if (full > 0) {
        kernels::GhostBlockRow run;
        for (int32_t slot = 0; slot < L::kRunSlots; ++slot) {
            const int32_t at = kb * L::runBytes(slot);
            run.out[slot] = rows.row[0][slot] + at;
            run.in[slot] = rows.row[1][slot] + at;
        }
        run.chromaSlots = L::kPacked ? 0 : L::kRunSlots - 2;
        run.chromaBytes = L::kPacked ? 0 : L::runBytes(L::kRunSlots - 1);
        run.packedLuma = L::kPacked ? (L::runTable(0, 0) == 0 ? 0 : 1) : -1;
        run.blocks = full < blocks ? full : blocks;
        run.weights = weights;
        run.tone = tone;
        run.ratio = ratio;
        k = vector->blocks(run);
    }
    for (; k < blocks; ++k) {
        const int32_t w = weights[k];
        if (w == 256) {
            block<true, kCellSecond>(x + 2 * k, w);
        } else if (w != 0) {
            block<true, kCellMix>(x + 2 * k, w);
        }
    }
}

template <class L>
CellGrid gridOf(const GhostFrame<L>& fr) {
    const auto& lf = fr.local;
    return makeCellGrid(lf.shrink, lf.width, lf.height, lf.maskWidth, lf.maskHeight, lf.maskPixels, fr.maskPitch);
}

// Treats cell rows [begin, end) with a cursor of the calling thread.
template <class L>
void ghostCellRows(const GhostFrame<L>& fr, int32_t begin, int32_t end) {
    const CellGrid g = gridOf(fr);
    QuendraCellCursor cursor{};
    GhostBody<L> body{{fr.images, g.width, g.height, {}, false}, fr.local.tone, fr.local.ratio,
                      kernels::ghostVectorBody()};
    walkCellRows(g, cursor, begin, end, body);
}

template <class L>
int32_t ghostStrip(Quendra*, void* context, int32_t part, int32_t parts) {
    const auto* fr = static_cast<const GhostFrame<L>*>(context);
    const CellGrid g = gridOf(*fr);
    ghostCellRows(*fr, stripBegin(g, part, parts), stripBegin(g, part + 1, parts));
    return 0;
}

// The step: one body for every layout.
template <class L>
int32_t ghostStep(Quendra* e, void* argsPointer) {
    QuendraVMFrame* f = e->top;
    auto* fr = stepLocal<GhostFrame<L>>(e);
    const auto* args = static_cast<const QuendraRemoveGhostArgs*>(argsPointer);
    if (args == nullptr) return kInvalidArgument;
    if (fr == nullptr) return kOutOfMemory;
    if (f->state == kStateFirst) loadFrame(fr, args);
    uint32_t state = f->state;
    if (state == kStateRestart) state = kStateFirst;
    if (state == kStateFirst) {
        buildGhostTables(args->gains[0], args->exponents[0], fr->local.tone, fr->local.ratio);
        f->state = state = kTopPass;
    }
    switch (state) {
        case kTopPass:
        case kStrips:
        case kBottomPass: {
            auto pass = [fr](int32_t begin, int32_t end) { ghostCellRows(*fr, begin, end); };
            return runCellSchedule(e, kTopPass, pass, ghostStrip<L>, fr, fr->local.maskHeight);
        }
        case kStateFinished:
            return zul_plix_Quendra_finishStep(e);
        default:
            return 0;
    }
}

// The ghost-removal kernels by the target's format.
#define ZUL_PLIX_KERNEL_ENTRY(name, L) {L::kFormat, zul_plix_Quendra_VM_remove_ghost_##name},
const KernelEntry kGhostKernels[] = {ZUL_PLIX_KERNEL_LAYOUTS(ZUL_PLIX_KERNEL_ENTRY)};
#undef ZUL_PLIX_KERNEL_ENTRY

}  // namespace

extern "C" {

ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_remove_ghost(Quendra* e, Image* target, Image* source, Image* mask,
                                                        int32_t shrink, const double* gains,
                                                        const double* exponents) {
    const QuendraRemoveGhostArgs args{target, source, mask, shrink, gains, exponents};
    return pushKernel(e, args, target->format, kGhostKernels);
}

// One exported kernel per layout.
#define ZUL_PLIX_KERNEL(name, L)                                                          \
    ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_remove_ghost_##name(Quendra* e, void* args) { \
        return ghostStep<L>(e, args);                                                     \
    }
ZUL_PLIX_KERNEL_LAYOUTS(ZUL_PLIX_KERNEL)
#undef ZUL_PLIX_KERNEL

}  // extern "C"
