// The per-instance record every constructor receives: the arena first (so the
// environment's address is also its arena's), then the operating-system
// callbacks through which the runtime reaches the platform. The checker's
// instance holds the arena only.
#ifndef ZUL_PLIX_CORE_ENVIRONMENT_H
#define ZUL_PLIX_CORE_ENVIRONMENT_H

#include <cstdint>

#include "core/heap2.h"
#include "core/prefix.h"

extern "C" {
typedef int32_t (*zul_plix_GetNumberOfProcessorsFunc)(void* userData);
typedef int32_t (*zul_plix_SetThreadAffinityMaskFunc)(void* userData, uint32_t mask);
}

namespace ZUL_PLIX_NS {

struct Environment {
    Heap2 heap;
#if !ZUL_PLIX_IS_CHECKER
    zul_plix_GetNumberOfProcessorsFunc getNumberOfProcessors;
    void* getNumberOfProcessorsData;
    zul_plix_SetThreadAffinityMaskFunc setThreadAffinityMask;
    void* setThreadAffinityMaskData;
#endif
};

}  // namespace ZUL_PLIX_NS

extern "C" {
// Clears the whole record and constructs the arena over the buffer; returns
// the arena's result (0x80000001 also for a null record).
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(construct_Environment)(ZUL_PLIX_NS::Environment* env, void* buffer, int32_t length);
// The arena's destruct result: 0x80000002 while a block is in use or damaged.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(destruct_Environment)(ZUL_PLIX_NS::Environment* env);
// Exchanges the entire contents of two records (arena state and callbacks);
// moves an environment built in a temporary into a record of its own arena.
ZUL_PLIX_EXPORT void ZUL_PLIX_FN(swap_Environment)(ZUL_PLIX_NS::Environment* a, ZUL_PLIX_NS::Environment* b);
#if !ZUL_PLIX_IS_CHECKER
// Store (or, with a null function, remove) a callback and its user data; 0,
// or 0x80000001 for a null environment.
ZUL_PLIX_EXPORT int32_t zul_plix_IF_SyscallCallback_register_getNumberOfProcessors(
    zul_plix::Environment* env, zul_plix_GetNumberOfProcessorsFunc function, void* userData);
ZUL_PLIX_EXPORT int32_t zul_plix_IF_SyscallCallback_register_setThreadAffinityMask(
    zul_plix::Environment* env, zul_plix_SetThreadAffinityMaskFunc function, void* userData);
// The callback's count raised to at least 1; 1 without a callback.
ZUL_PLIX_EXPORT int32_t zul_plix_Syscall_getNumberOfProcessors(zul_plix::Environment* env);
// Bit i of `mask` selects core i. 0 without a callback or when it succeeds,
// 0xC0000000 when it reports failure.
ZUL_PLIX_EXPORT int32_t zul_plix_Syscall_setThreadAffinityMask(zul_plix::Environment* env, uint32_t mask);
#endif
}

// Allocation helpers for records placed in the arena.
namespace ZUL_PLIX_NS {
inline void* envMalloc(Environment* env, Heap2Size size) { return ZUL_PLIX_FN(Heap2_malloc)(&env->heap, size); }
inline int32_t envFree(Environment* env, void* p) { return ZUL_PLIX_FN(Heap2_free)(&env->heap, p); }
}  // namespace ZUL_PLIX_NS

#endif
