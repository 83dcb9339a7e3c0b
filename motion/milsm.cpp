/*
 * Routes calls on one solver front to whichever of six solvers was chosen at init. Init allocates
 * the solver object from the arena, lets that type's fill function write the operation table, then
 * runs the solver's own construct and init. The forwarding calls check that a solver exists and
 * look at the slot before passing the stored object on. Construct must come first, and memClear or
 * another init ends the solver's life.
 */
#include "motion/milsm.h"

#include <cstring>

#include "core/result.h"
#include "motion/milsm3r.h"
#include "motion/milsm4.h"
#include "motion/milsm8.h"
#include "motion/milsm8r.h"
#include "motion/milsm8r_fixed_point.h"
#include "motion/milsm8st.h"

namespace {

using zul_plix::Heap2;
using zul_plix::MILsm;
using zul_plix::MILsmOps;
using zul_plix::Mvec8F32;
using zul_plix::Mvec8Real;
namespace r = zul_plix_result;

// Adapts a solver's typed operation to its slot, which takes the object as
// an untyped pointer.
template <auto F>
struct Slot;
// Deduces the solver type and argument list from the function itself. A slot assignment then
// compiles only when these arguments match the table's signature, so a changed solver function is
// caught at build time.
template <typename T, typename... A, int32_t (*F)(T*, A...)>
struct Slot<F> {
    // The table holds this wrapper rather than a cast function pointer, since calling through a
    // mismatched pointer type is undefined in C++.
    static int32_t call(void* object, A... args) { return F(static_cast<T*>(object), args...); }
};
template <auto F>
struct CopySlot;
// Copy needs its own adapter because the source is untyped as well; Slot would leave const T* in
// the signature, which the copy slot does not accept.
template <typename T, int32_t (*F)(T*, const T*)>
struct CopySlot<F> {
    static int32_t call(void* object, const void* source) {
        return F(static_cast<T*>(object), static_cast<const T*>(source));
    }
};

// One solver type: the size of its object and the slots it fills.
struct Variant {
    size_t size;
    void (*fill)(MILsmOps* ops);
};

// Pastes the type name into twelve function names, so each solver must provide all of them under
// this pattern. Output, starting model and camera slots vary between solvers and are set by the
// fill functions.
#define QUENDRA_MILSM_COMMON(T, ops)                                          \
    (ops)->construct = Slot<zul_plix_construct_##T>::call;                   \
    (ops)->destruct = Slot<zul_plix_destruct_##T>::call;                     \
    (ops)->init = Slot<zul_plix_##T##_init>::call;                           \
    (ops)->clear = Slot<zul_plix_##T##_clear>::call;                         \
    (ops)->changeImageNum = Slot<zul_plix_##T##_changeImageNum>::call;       \
    (ops)->copy = CopySlot<zul_plix_##T##_copy>::call;                       \
    (ops)->add = Slot<zul_plix_##T##_add>::call;                             \
    (ops)->addF32 = Slot<zul_plix_##T##_addF32>::call;                       \
    (ops)->addReal = Slot<zul_plix_##T##_addReal>::call;                     \
    (ops)->solve = Slot<zul_plix_##T##_solve>::call;                         \
    (ops)->getFailureCode = Slot<zul_plix_##T##_getFailureCode>::call;       \
    (ops)->clearBlock = Slot<zul_plix_##T##_clearBlock>::call

// This solver's plain outputMvec writes a six-value model, so the slots take its two Mvec8
// variants. The camera slot stays null.
void fillRigid(MILsmOps* ops) {
    QUENDRA_MILSM_COMMON(MILsm3R, ops);
    ops->outputMvec = Slot<zul_plix_MILsm3R_outputMvec8>::call;
    ops->outputMvecReal = Slot<zul_plix_MILsm3R_outputMvec8Real>::call;
    ops->setInitialMvec = Slot<zul_plix_MILsm3R_setInitialMvec>::call;
    ops->setInitialMvecReal = Slot<zul_plix_MILsm3R_setInitialMvecReal>::call;
}

// The starting model and camera slots stay null, which the front answers with 0.
void fillSimilarity(MILsmOps* ops) {
    QUENDRA_MILSM_COMMON(MILsm4, ops);
    ops->outputMvec = Slot<zul_plix_MILsm4_outputMvec8>::call;
    ops->outputMvecReal = Slot<zul_plix_MILsm4_outputMvec8Real>::call;
}

void fillPerspective(MILsmOps* ops) {
    QUENDRA_MILSM_COMMON(MILsm8, ops);
    ops->outputMvec = Slot<zul_plix_MILsm8_outputMvec>::call;
    ops->outputMvecReal = Slot<zul_plix_MILsm8_outputMvecReal>::call;
    ops->setInitialMvec = Slot<zul_plix_MILsm8_setInitialMvec>::call;
    ops->setInitialMvecReal = Slot<zul_plix_MILsm8_setInitialMvecReal>::call;
}

void fillRestrained(MILsmOps* ops) {
    QUENDRA_MILSM_COMMON(MILsm8St, ops);
    ops->outputMvec = Slot<zul_plix_MILsm8St_outputMvec>::call;
    ops->outputMvecReal = Slot<zul_plix_MILsm8St_outputMvecReal>::call;
    ops->setInitialMvec = Slot<zul_plix_MILsm8St_setInitialMvec>::call;
    ops->setInitialMvecReal = Slot<zul_plix_MILsm8St_setInitialMvecReal>::call;
}

void fillRotation(MILsmOps* ops) {
    QUENDRA_MILSM_COMMON(MILsm8R, ops);
    ops->outputMvec = Slot<zul_plix_MILsm8R_outputMvec>::call;
    ops->outputMvecReal = Slot<zul_plix_MILsm8R_outputMvecReal>::call;
    ops->setInitialMvec = Slot<zul_plix_MILsm8R_setInitialMvec>::call;
    ops->setInitialMvecReal = Slot<zul_plix_MILsm8R_setInitialMvecReal>::call;
    ops->setCameraParam = Slot<zul_plix_MILsm8R_setCameraParam>::call;
}

void fillRotationFixedPoint(MILsmOps* ops) {
    QUENDRA_MILSM_COMMON(MILsm8RFixedPoint, ops);
    ops->outputMvec = Slot<zul_plix_MILsm8RFixedPoint_outputMvec>::call;
    ops->outputMvecReal = Slot<zul_plix_MILsm8RFixedPoint_outputMvecReal>::call;
    ops->setInitialMvec = Slot<zul_plix_MILsm8RFixedPoint_setInitialMvec>::call;
    ops->setInitialMvecReal = Slot<zul_plix_MILsm8RFixedPoint_setInitialMvecReal>::call;
    ops->setCameraParam = Slot<zul_plix_MILsm8RFixedPoint_setCameraParam>::call;
}

#undef QUENDRA_MILSM_COMMON

// Indexed directly by the type code, so the order must follow the kMILsm constants and a new
// solver goes at the end.
const Variant kVariants[] = {
    {sizeof(zul_plix::MILsm3R), fillRigid},         {sizeof(zul_plix::MILsm4), fillSimilarity},
    {sizeof(zul_plix::MILsm8), fillPerspective},    {sizeof(zul_plix::MILsm8St), fillRestrained},
    {sizeof(zul_plix::MILsm8R), fillRotation},      {sizeof(zul_plix::MILsm8RFixedPoint), fillRotationFixedPoint},
};
constexpr uint32_t kTypeCount = sizeof(kVariants) / sizeof(kVariants[0]);  // codes 0..5

// The pointer alone decides: memClear leaves the table filled, so a filled slot does not prove
// that a solver exists.
bool ready(const MILsm* f) { return f->variant != nullptr; }

}  // namespace

extern "C" {

int32_t zul_plix_construct_MILsm(MILsm* f, Heap2* arena) {
    // Nulls the solver pointer that init's memClear tests. On a front that still holds a solver
    // this would lose the object without freeing it.
    std::memset(f, 0, sizeof(*f));
    f->arena = arena;
    return r::kOk;
}

int32_t zul_plix_destruct_MILsm(MILsm* f) { return zul_plix_MILsm_memClear(f); }

int32_t zul_plix_MILsm_memClear(MILsm* f) {
    if (f->variant != nullptr) {
        // Destruct runs before the free because a solver such as MILsm3R releases its own arrays
        // through pointers kept in the object.
        if (f->ops.destruct != nullptr) f->ops.destruct(f->variant);
        zul_plix_Heap2_free(f->arena, f->variant);
        f->variant = nullptr;
        f->variantCopy = nullptr;
    }
    return r::kOk;
}

int32_t zul_plix_MILsm_init(MILsm* f, int32_t type, int32_t imageNum) {
    int32_t res = zul_plix_MILsm_memClear(f);
    f->type = type;
    f->imageNum = imageNum;
    // Cleared before the type check, so an init that ends without a solver leaves no stale slots
    // either, though type and imageNum already show the new request.
    std::memset(&f->ops, 0, sizeof(f->ops));
    // The cast turns a negative type into a large number: -1 becomes 4294967295 and is rejected by
    // the same test.
    if (static_cast<uint32_t>(type) >= kTypeCount) return r::orResult(res, r::kInvalidArgument);
    const Variant& v = kVariants[type];
    void* object = zul_plix_Heap2_malloc(f->arena, static_cast<zul_plix::Heap2Size>(v.size));
    if (object == nullptr) return r::orResult(res, r::kOutOfMemory);
    f->variant = object;
    f->variantCopy = object;
    v.fill(&f->ops);
    // Construct has to precede init: MILsm3R's init first frees whatever its pointers hold, and it
    // is construct that sets them to null. If either reports an error, the object stays attached
    // until the next memClear.
    int32_t c = f->ops.construct(object, f->arena);
    int32_t i = f->ops.init(object, imageNum);
    return r::orResult(r::orResult(i, c), res);
}

int32_t zul_plix_MILsm_changeImageNum(MILsm* f, int32_t imageNum) {
    if (!ready(f) || f->ops.changeImageNum == nullptr) return r::kInvalidState;
    int32_t res = f->ops.changeImageNum(f->variant, imageNum);
    f->imageNum = imageNum;
    return res;
}

int32_t zul_plix_MILsm_clear(MILsm* f) {
    if (!ready(f) || f->ops.clear == nullptr) return r::kInvalidState;
    return f->ops.clear(f->variant);
}

int32_t zul_plix_MILsm_copy(MILsm* f, const MILsm* src) {
    // Without this test, init below would destroy the solver that is about to be copied.
    if (f == src) return r::kOk;
    // Nothing to copy from: the destination is left as it is.
    if (src->variant == nullptr) return r::kInvalidState;
    // Init with the source's type gives both objects the same class, which the casts in the copy
    // slot rely on. If no object results, c keeps its invalid-state code and is combined with
    // init's own.
    int32_t res = zul_plix_MILsm_init(f, src->type, src->imageNum);
    int32_t c = r::kInvalidState;
    if (ready(f) && f->ops.copy != nullptr) c = f->ops.copy(f->variant, src->variant);
    return r::orResult(res, c);
}

int32_t zul_plix_MILsm_add(MILsm* f, int32_t a, int32_t xa, int32_t ya, int32_t b, int32_t xb, int32_t yb,
                           int32_t w) {
    if (!ready(f) || f->ops.add == nullptr) return r::kInvalidState;
    return f->ops.add(f->variant, a, xa, ya, b, xb, yb, w);
}

int32_t zul_plix_MILsm_addF32(MILsm* f, int32_t a, int32_t xa, int32_t ya, int32_t b, int32_t xb, int32_t yb,
                              int32_t w) {
    if (!ready(f) || f->ops.addF32 == nullptr) return r::kInvalidState;
    return f->ops.addF32(f->variant, a, xa, ya, b, xb, yb, w);
}

int32_t zul_plix_MILsm_addReal(MILsm* f, int32_t a, double xa, double ya, int32_t b, double xb, double yb,
                               double w) {
    if (!ready(f)) return r::kInvalidState;
    // Reported as an error, since silently dropping a correspondence would change the solution.
    if (f->ops.addReal == nullptr) return r::kUnsupported;
    return f->ops.addReal(f->variant, a, xa, ya, b, xb, yb, w);
}

int32_t zul_plix_MILsm_solve(MILsm* f) {
    if (!ready(f) || f->ops.solve == nullptr) return r::kInvalidState;
    return f->ops.solve(f->variant);
}

int32_t zul_plix_MILsm_outputMvec(MILsm* f, Mvec8F32* out, int32_t k) {
    if (!ready(f) || f->ops.outputMvec == nullptr) return r::kInvalidState;
    return f->ops.outputMvec(f->variant, out, k);
}

int32_t zul_plix_MILsm_outputMvecReal(MILsm* f, Mvec8Real* out, int32_t k) {
    if (!ready(f) || f->ops.outputMvecReal == nullptr) return r::kInvalidState;
    return f->ops.outputMvecReal(f->variant, out, k);
}

int32_t zul_plix_MILsm_setInitialMvec(MILsm* f, const Mvec8F32* model, int32_t k) {
    if (!ready(f)) return r::kInvalidState;
    // Success, because a solver without this slot can still run and the caller need not know the
    // type. A front without a solver is still an error.
    if (f->ops.setInitialMvec == nullptr) return r::kOk;
    return f->ops.setInitialMvec(f->variant, model, k);
}

int32_t zul_plix_MILsm_setInitialMvecReal(MILsm* f, const Mvec8Real* model, int32_t k) {
    if (!ready(f)) return r::kInvalidState;
    if (f->ops.setInitialMvecReal == nullptr) return r::kOk;
    return f->ops.setInitialMvecReal(f->variant, model, k);
}

int32_t zul_plix_MILsm_setCameraParam(MILsm* f, int32_t width, int32_t height, double angleOfView) {
    if (!ready(f)) return r::kInvalidState;
    // A caller can set the camera for any type; only the two rotation fills provide the slot.
    if (f->ops.setCameraParam == nullptr) return r::kOk;
    return f->ops.setCameraParam(f->variant, width, height, angleOfView);
}

int32_t zul_plix_MILsm_getFailureCode(MILsm* f, int32_t* out) {
    if (!ready(f) || f->ops.getFailureCode == nullptr) return r::kInvalidState;
    return f->ops.getFailureCode(f->variant, out);
}

int32_t zul_plix_MILsm_clearBlock(MILsm* f, int32_t i, int32_t j) {
    if (!ready(f) || f->ops.clearBlock == nullptr) return r::kInvalidState;
    return f->ops.clearBlock(f->variant, i, j);
}

}  // extern "C"
