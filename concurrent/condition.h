// A condition variable bound to a reentrant Lock, with a timed wait against an
// absolute real-time deadline. The caller holds the bound lock exactly once
// around every wait: a recursive mutex held twice stays held during the wait
// and the waker can never take it.
#ifndef ZUL_PLIX_CONCURRENT_CONDITION_H
#define ZUL_PLIX_CONCURRENT_CONDITION_H

#include <cstdint>

#include "concurrent/lock.h"
#include "core/environment.h"

namespace zul_plix {
struct Condition;
}

extern "C" {
typedef int32_t (*zul_plix_ConditionFunc)(zul_plix::Condition* cond);
typedef int32_t (*zul_plix_ConditionAwaitMillisFunc)(zul_plix::Condition* cond, uint32_t ms);
}

namespace zul_plix {

// Result of a timed wait whose deadline passed.
inline constexpr int32_t kConditionTimedOut = 4;

struct Condition {
    Environment* env;  // its arena provides the platform condition object
    void* impl;        // platform condition object in the arena
    Lock* lock;        // bound reentrant lock
    zul_plix_ConditionFunc await;
    zul_plix_ConditionAwaitMillisFunc awaitMillis;
    zul_plix_ConditionFunc signal;
    zul_plix_ConditionFunc signalAll;
    zul_plix_ConditionFunc recycle;
};

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_Condition_getBufferSize(void);
ZUL_PLIX_EXPORT int32_t zul_plix_ConditionImpl_getBufferSize(void);
ZUL_PLIX_EXPORT int32_t zul_plix_construct_Condition(zul_plix::Condition* cond, zul_plix::Environment* env);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_Condition(zul_plix::Condition* cond);
// Binds to a reentrant lock that is initialised; any other lock (a spin lock
// in particular) gives 0x80000001.
ZUL_PLIX_EXPORT int32_t zul_plix_Condition_init(zul_plix::Condition* cond, zul_plix::Lock* lock);
ZUL_PLIX_EXPORT int32_t zul_plix_Condition_recycle(zul_plix::Condition* cond);
ZUL_PLIX_EXPORT int32_t zul_plix_Condition_await(zul_plix::Condition* cond);
// 0 when woken, 4 when the time ran out, 0xC0000000 on another failure; a
// negative ms counts as 0.
ZUL_PLIX_EXPORT int32_t zul_plix_Condition_awaitMillis(zul_plix::Condition* cond, int32_t ms);
ZUL_PLIX_EXPORT int32_t zul_plix_Condition_signal(zul_plix::Condition* cond);
// An uninitialised condition has nobody to wake: 0.
ZUL_PLIX_EXPORT int32_t zul_plix_Condition_signalAll(zul_plix::Condition* cond);

ZUL_PLIX_EXPORT int32_t zul_plix_ConditionImpl_init(zul_plix::Condition* cond, zul_plix::Lock* lock);
ZUL_PLIX_EXPORT int32_t zul_plix_ConditionImpl_await(zul_plix::Condition* cond);
ZUL_PLIX_EXPORT int32_t zul_plix_ConditionImpl_awaitMillis(zul_plix::Condition* cond, uint32_t ms);
ZUL_PLIX_EXPORT int32_t zul_plix_ConditionImpl_signal(zul_plix::Condition* cond);
ZUL_PLIX_EXPORT int32_t zul_plix_ConditionImpl_signalAll(zul_plix::Condition* cond);
ZUL_PLIX_EXPORT int32_t zul_plix_ConditionImpl_recycle(zul_plix::Condition* cond);
// The absolute deadline ms milliseconds after (sec, nsec), whole seconds
// carried out of the nanoseconds.
ZUL_PLIX_EXPORT void zul_plix_ConditionImpl_deadline(int64_t nowSec, int64_t nowNsec, uint32_t ms, int64_t* secOut,
                                                     int64_t* nsecOut);
}

#endif
