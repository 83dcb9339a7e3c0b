#include "core/environment.h"

#include "core/result.h"

extern "C" {

int32_t ZUL_PLIX_FN(construct_Environment)(ZUL_PLIX_NS::Environment* env, void* buffer, int32_t length) {
    if (env == nullptr) return zul_plix_result::kInvalidArgument;
    *env = ZUL_PLIX_NS::Environment{};
    return ZUL_PLIX_FN(construct_Heap2)(&env->heap, buffer, length);
}

int32_t ZUL_PLIX_FN(destruct_Environment)(ZUL_PLIX_NS::Environment* env) {
    if (env == nullptr) return zul_plix_result::kInvalidArgument;
    return ZUL_PLIX_FN(destruct_Heap2)(&env->heap);
}

void ZUL_PLIX_FN(swap_Environment)(ZUL_PLIX_NS::Environment* a, ZUL_PLIX_NS::Environment* b) {
    if (a == nullptr || b == nullptr || a == b) return;
    // The checker's record holds the arena only, so this exchanges just that.
    ZUL_PLIX_NS::Environment held = *a;
    *a = *b;
    *b = held;
}

#if !ZUL_PLIX_IS_CHECKER
int32_t zul_plix_IF_SyscallCallback_register_getNumberOfProcessors(zul_plix::Environment* env,
                                                                  zul_plix_GetNumberOfProcessorsFunc function,
                                                                  void* userData) {
    if (env == nullptr) return zul_plix_result::kInvalidArgument;
    env->getNumberOfProcessors = function;
    env->getNumberOfProcessorsData = userData;
    return 0;
}

int32_t zul_plix_IF_SyscallCallback_register_setThreadAffinityMask(zul_plix::Environment* env,
                                                                  zul_plix_SetThreadAffinityMaskFunc function,
                                                                  void* userData) {
    if (env == nullptr) return zul_plix_result::kInvalidArgument;
    env->setThreadAffinityMask = function;
    env->setThreadAffinityMaskData = userData;
    return 0;
}

int32_t zul_plix_Syscall_getNumberOfProcessors(zul_plix::Environment* env) {
    if (env == nullptr || env->getNumberOfProcessors == nullptr) return 1;
    int32_t count = env->getNumberOfProcessors(env->getNumberOfProcessorsData);
    return count < 1 ? 1 : count;
}

int32_t zul_plix_Syscall_setThreadAffinityMask(zul_plix::Environment* env, uint32_t mask) {
    if (env == nullptr || env->setThreadAffinityMask == nullptr) return 0;
    return env->setThreadAffinityMask(env->setThreadAffinityMaskData, mask) != 0 ? zul_plix_result::kSystemFailure : 0;
}
#endif

}  // extern "C"
