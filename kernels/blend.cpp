// The blend steps: one resumable body over a layout type, nine thin exported
// kernels and the dispatch by format code.
#include "kernels/blend.h"
#include "kernels/blend_simd.h"

#include <cstddef>

#include "core/heap2.h"
#include "core/result.h"
#include "core/simd.h"
#include "engine/vm.h"
#include "kernels/cell_walk.h"
#include "kernels/kernel_step.h"
#include "kernels/layouts.h"

using namespace zul_plix;
using namespace zul_plix_result;

namespace {

// Saved states of a blend step.
enum : uint32_t {
    kPlainTop = 10,
    kPlainStrips = 11,
    kPlainBottom = 12,
    kPlainFinish = 20,
    kTonedTop = 40,
    kTonedStrips = 41,
    kTonedBottom = 42,
    kTonedFinish = 60,
};

// The sizes at the head of the local frame; the interleaved layouts keep
// their row length (2 x width) after the height.
template <bool kPacked>
struct BlendSizes {
    int32_t shrink;
    int32_t width;
    int32_t height;
};
template <>
struct BlendSizes<true> {
    int32_t shrink;
    int32_t width;
    int32_t height;
    int32_t rowLength;
};

// The local frame of a blend step, loaded at state 0.
template <int32_t kPlanes, bool kPacked>
struct BlendLocal {
    BlendSizes<kPacked> sizes;
    int32_t maskWidth;
    int32_t maskHeight;
    int32_t halfShrink;
    int32_t cellSize;
    int32_t cellArea;
    uint32_t cellAreaReciprocal;
    const uint8_t* maskPixels;
    uint8_t* planes[3][kPlanes];  // output, first, second: each image's planes in order
    const int32_t* lumaTable;
    const int32_t* chromaTable;
};

// The local frame of the YVU 4:2:0 semi-planar kernel, field by field.
struct BlendLocalView {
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
    uint8_t* outputY;
    uint8_t* outputVU;
    uint8_t* firstY;
    uint8_t* firstVU;
    uint8_t* secondY;
    uint8_t* secondVU;
    const int32_t* lumaTable;
    const int32_t* chromaTable;
};
using BlendLocal28 = BlendLocal<2, false>;
static_assert(sizeof(BlendLocal28) == sizeof(BlendLocalView), "local frame size");
static_assert(offsetof(BlendLocal28, maskWidth) == offsetof(BlendLocalView, maskWidth), "local frame layout");
static_assert(offsetof(BlendLocal28, cellAreaReciprocal) == offsetof(BlendLocalView, cellAreaReciprocal),
              "local frame layout");
static_assert(offsetof(BlendLocal28, maskPixels) == offsetof(BlendLocalView, maskPixels), "local frame layout");
static_assert(offsetof(BlendLocal28, planes) == offsetof(BlendLocalView, outputY), "local frame layout");
static_assert(offsetof(BlendLocal28, planes) + 3 * sizeof(uint8_t*) == offsetof(BlendLocalView, firstVU),
              "local frame layout");
static_assert(offsetof(BlendLocal28, lumaTable) == offsetof(BlendLocalView, lumaTable), "local frame layout");

// The argument block, word by word.
struct BlendArgsView {
    Image* output;
    Image* first;
    Image* second;
    Image* mask;
    int32_t shrink;
};
static_assert(sizeof(QuendraBlendArgs) == sizeof(BlendArgsView), "argument block size");
static_assert(offsetof(QuendraBlendArgs, mask) == offsetof(BlendArgsView, mask), "argument block layout");
static_assert(offsetof(QuendraBlendArgs, shrink) == offsetof(BlendArgsView, shrink), "argument block layout");

// What the step keeps between calls: the local frame, and the pitches the
// walk addresses the planes by.
template <class L>
struct BlendFrame {
    BlendLocal<L::kPlanes, L::kPacked> local;
    LayoutImage images[3];  // output, first, second
    int32_t maskPitch;
};

template <bool kPacked>
void loadSizes(BlendSizes<kPacked>& s, const QuendraBlendArgs* args) {
    s.shrink = args->shrink;
    s.width = args->output->width;
    s.height = args->output->height;
    if constexpr (kPacked) s.rowLength = 2 * args->output->width;
}

template <class L>
void loadFrame(BlendFrame<L>* fr, const QuendraBlendArgs* args, const Quendra* e) {
    auto& lf = fr->local;
    loadSizes(lf.sizes, args);
    loadCellFields(lf, args->mask, args->shrink);
    fr->maskPitch = args->mask->pitch0;
    const Image* images[3] = {args->output, args->first, args->second};
    for (int32_t i = 0; i < 3; ++i) {
        fr->images[i] = layoutImageOf<L::kPlanes>(images[i]);
        for (int32_t p = 0; p < L::kPlanes; ++p) lf.planes[i][p] = fr->images[i].plane[p];
    }
    lf.lumaTable = e->ccTables;
    lf.chromaTable = e->ccTables != nullptr ? e->ccTables + 256 : nullptr;
}

inline uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// floor(v / 256), also for negative v.
inline int32_t floorShift8(int32_t v) { return v >= 0 ? (v >> 8) : -((255 - v) >> 8); }

// One output byte from the input bytes at its offset.
template <bool kToned, int32_t kKind>
inline void blendByte(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t w, const int32_t* table) {
    const int32_t av = *a, bv = *b;
    if constexpr (!kToned) {
        if constexpr (kKind == kCellFirst) {
            *out = static_cast<uint8_t>(av);
        } else if constexpr (kKind == kCellSecond) {
            *out = static_cast<uint8_t>(bv);
        } else {
            *out = static_cast<uint8_t>((w * (bv - av) + av * 256 + 128) >> 8);
        }
    } else {
        const int32_t ta = table[av], tb = table[bv];
        if constexpr (kKind == kCellFirst) {
            *out = clampByte(ta);
        } else if constexpr (kKind == kCellSecond) {
            *out = clampByte(tb);
        } else {
            *out = clampByte(floorShift8(w * (tb - ta) + ta * 256 + 128));
        }
    }
}

// The bytes of one block, all with one weight.
template <bool kToned, int32_t kKind>
struct BlendOp {
    const LayoutRows<3>* rows;
    int32_t weight;
    const int32_t* lumaTable;
    const int32_t* chromaTable;
    void luma(int32_t slot, int32_t off) const {
        blendByte<kToned, kKind>(rows->row[0][slot] + off, rows->row[1][slot] + off, rows->row[2][slot] + off, weight,
                                 lumaTable);
    }
    void chroma(int32_t slot, int32_t off) const {
        blendByte<kToned, kKind>(rows->row[0][slot] + off, rows->row[1][slot] + off, rows->row[2][slot] + off, weight,
                                 chromaTable);
    }
};

typedef int32_t (*BlendRowBody)(const kernels::BlendRow&);

// The vector body of the blend on the active path; none for the portable
// one, nor for the toned blend below AVX2 or with tables whose entries do
// not fit 16 bits (no lookup then).
BlendRowBody vectorBlendRow(bool toned, const kernels::BlendToneLut* lut) {
    if (toned) return lut != nullptr && simd::useAvx2() ? kernels::blendTonedRowAvx2 : nullptr;
    if (simd::useAvx2()) return kernels::blendRowAvx2;
    if (simd::useSse2()) return kernels::blendRowSse2;
    if (simd::useNeon()) return kernels::blendRowNeon;
    return nullptr;
}

// What the cell walk calls for a blend.
template <class L, bool kToned>
struct BlendBody : LayoutWalkRows<L, 3> {
    using LayoutWalkRows<L, 3>::rows;
    const int32_t* lumaTable;
    const int32_t* chromaTable;
    BlendRowBody vector;  // the vector body, or null
    const kernels::BlendToneLut* lut;

    // With a vector body, the inner cells' blocks come as weight rows: a
    // mix with weight 0 or 256 gives the first or the second input's bytes
    // (through their tables and clamped), as a cell of that input does.
    static constexpr bool kWeightRows = true;
    bool weightRows() const { return vector != nullptr; }
    void weightRun(int32_t x, int32_t blocks, const uint16_t* weights) {
        kernels::BlendRow run;
        for (int32_t slot = 0; slot < L::kRunSlots; ++slot) {
            const int32_t at = (x >> 1) * L::runBytes(slot);
            run.out[slot] = rows.row[0][slot] + at;
            run.first[slot] = rows.row[1][slot] + at;
            run.second[slot] = rows.row[2][slot] + at;
            run.bytesPerBlock[slot] = L::runBytes(slot);
            for (int32_t parity = 0; parity < 2; ++parity) run.tableOf[slot][parity] = L::runTable(slot, parity);
        }
        run.slots = L::kRunSlots;
        run.blocks = blocks;
        run.weights = weights;
        run.lut = lut;
        for (int32_t k = vector(run); k < blocks; ++k) block<false, kCellMix>(x + 2 * k, weights[k]);
    }

    template <bool kTested, int32_t kKind>
    void block(int32_t x, int32_t weight) {
        BlendOp<kToned, kKind> op{&rows, weight, lumaTable, chromaTable};
        L::template block<kTested>(op, rows.limit, x, x + 1 < this->width, this->below);
    }
};

template <class L>
CellGrid gridOf(const BlendFrame<L>& fr) {
    const auto& lf = fr.local;
    return makeCellGrid(lf.sizes.shrink, lf.sizes.width, lf.sizes.height, lf.maskWidth, lf.maskHeight, lf.maskPixels,
                        fr.maskPitch);
}

// Blends cell rows [begin, end) with a cursor of the calling thread.
template <class L, bool kToned>
void blendCellRows(const BlendFrame<L>& fr, int32_t begin, int32_t end) {
    const CellGrid g = gridOf(fr);
    QuendraCellCursor cursor{};
    // The toned vector body looks the tables up as this walk finds them.
    kernels::BlendToneLut lut;
    const bool looked =
        kToned && simd::useAvx2() && kernels::makeBlendToneLut(&lut, fr.local.lumaTable, fr.local.chromaTable);
    BlendBody<L, kToned> body{{fr.images, g.width, g.height, {}, false},
                              fr.local.lumaTable,
                              fr.local.chromaTable,
                              vectorBlendRow(kToned, looked ? &lut : nullptr),
                              &lut};
    walkCellRows(g, cursor, begin, end, body);
}

template <class L>
void blendPass(const BlendFrame<L>& fr, bool toned, int32_t begin, int32_t end) {
    if (toned) {
        blendCellRows<L, true>(fr, begin, end);
    } else {
        blendCellRows<L, false>(fr, begin, end);
    }
}

template <class L>
struct StripContext {
    const BlendFrame<L>* frame;
    bool toned;
};

template <class L>
int32_t blendStrip(Quendra*, void* context, int32_t part, int32_t parts) {
    const auto* ctx = static_cast<const StripContext<L>*>(context);
    const CellGrid g = gridOf(*ctx->frame);
    blendPass(*ctx->frame, ctx->toned, stripBegin(g, part, parts), stripBegin(g, part + 1, parts));
    return 0;
}

// The step: one body for every layout.
template <class L>
int32_t blendStep(Quendra* e, void* argsPointer) {
    QuendraVMFrame* f = e->top;
    auto* fr = stepLocal<BlendFrame<L>>(e);
    const auto* args = static_cast<const QuendraBlendArgs*>(argsPointer);
    if (args == nullptr) return kInvalidArgument;
    if (fr == nullptr) return kOutOfMemory;
    if (f->state == kStateFirst) loadFrame(fr, args, e);
    uint32_t state = f->state;
    if (state == kStateRestart) state = kStateFirst;
    if (state == kStateFirst) state = e->ccFlag != 0 ? kTonedTop : kPlainTop;
    f->state = state;
    switch (state) {
        case kPlainTop:
        case kPlainStrips:
        case kPlainBottom:
        case kTonedTop:
        case kTonedStrips:
        case kTonedBottom: {
            const bool toned = state >= kTonedTop;
            StripContext<L> ctx{fr, toned};
            auto pass = [fr, toned](int32_t begin, int32_t end) { blendPass(*fr, toned, begin, end); };
            return runCellSchedule(e, toned ? kTonedTop : kPlainTop, pass, blendStrip<L>, &ctx, fr->local.maskHeight);
        }
        case kPlainFinish:
        case kTonedFinish:
        case kStateFinished:
            return zul_plix_Quendra_finishStep(e);
        default:
            return 0;
    }
}

// The blend kernels by the output's format.
#define ZUL_PLIX_KERNEL_ENTRY(name, L) {L::kFormat, zul_plix_Quendra_VM_blend_##name},
const KernelEntry kBlendKernels[] = {ZUL_PLIX_KERNEL_LAYOUTS(ZUL_PLIX_KERNEL_ENTRY)};
#undef ZUL_PLIX_KERNEL_ENTRY

}  // namespace

extern "C" {

ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_blend(Quendra* e, Image* output, Image* first, Image* second, Image* mask,
                                                 int32_t shrink) {
    const QuendraBlendArgs args{output, first, second, mask, shrink};
    return pushKernel(e, args, output->format, kBlendKernels);
}

// One exported kernel per layout.
#define ZUL_PLIX_KERNEL(name, L)                                                          \
    ZUL_PLIX_EXPORT int32_t zul_plix_Quendra_VM_blend_##name(Quendra* e, void* args) { \
        return blendStep<L>(e, args);                                                     \
    }
ZUL_PLIX_KERNEL_LAYOUTS(ZUL_PLIX_KERNEL)
#undef ZUL_PLIX_KERNEL

}  // extern "C"
