// A lock behind one table of operations: type 0 is a recursive platform mutex
// taken from the arena, type 1 a spin lock held in the record itself (not
// reentrant; for very short critical sections only).
#ifndef ZUL_PLIX_CONCURRENT_LOCK_H
#define ZUL_PLIX_CONCURRENT_LOCK_H

#include <cstdint>

#include "core/environment.h"

namespace zul_plix {
struct Lock;
}

extern "C" {
typedef int32_t (*zul_plix_LockTryLockFunc)(zul_plix::Lock* lock, int32_t* acquiredOut);
typedef int32_t (*zul_plix_LockFunc)(zul_plix::Lock* lock);
}

namespace zul_plix {

inline constexpr int32_t kLockTypeReentrant = 0;
inline constexpr int32_t kLockTypeSpin = 1;

struct Lock {
    Environment* env;  // its arena provides the mutex object
    // Reentrant: address of the platform mutex in the arena. Spin: the spin
    // word itself (0 free, 1 held), touched only atomically.
    uintptr_t impl;
    zul_plix_LockTryLockFunc tryLock;
    zul_plix_LockFunc lock;
    zul_plix_LockFunc unlock;
    zul_plix_LockFunc recycle;  // null for a spin lock
};

}  // namespace zul_plix

extern "C" {
// Arena bytes init takes: the platform mutex for type 0, 0 for type 1, -1 otherwise.
ZUL_PLIX_EXPORT int32_t zul_plix_Lock_getBufferSize(int32_t type);
ZUL_PLIX_EXPORT int32_t zul_plix_ReentrantLockImpl_getBufferSize(void);
ZUL_PLIX_EXPORT int32_t zul_plix_SpinLockImpl_getBufferSize(void);
ZUL_PLIX_EXPORT int32_t zul_plix_construct_Lock(zul_plix::Lock* lock, zul_plix::Environment* env);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_Lock(zul_plix::Lock* lock);
ZUL_PLIX_EXPORT int32_t zul_plix_Lock_init(zul_plix::Lock* lock, int32_t type);
ZUL_PLIX_EXPORT int32_t zul_plix_Lock_recycle(zul_plix::Lock* lock);
// acquiredOut is 1 when the lock was taken, 0 when it is busy.
ZUL_PLIX_EXPORT int32_t zul_plix_Lock_tryLock(zul_plix::Lock* lock, int32_t* acquiredOut);
ZUL_PLIX_EXPORT int32_t zul_plix_Lock_lock(zul_plix::Lock* lock);
ZUL_PLIX_EXPORT int32_t zul_plix_Lock_unlock(zul_plix::Lock* lock);

ZUL_PLIX_EXPORT int32_t zul_plix_ReentrantLockImpl_init(zul_plix::Lock* lock);
ZUL_PLIX_EXPORT int32_t zul_plix_ReentrantLockImpl_tryLock(zul_plix::Lock* lock, int32_t* acquiredOut);
ZUL_PLIX_EXPORT int32_t zul_plix_ReentrantLockImpl_lock(zul_plix::Lock* lock);
ZUL_PLIX_EXPORT int32_t zul_plix_ReentrantLockImpl_unlock(zul_plix::Lock* lock);
ZUL_PLIX_EXPORT int32_t zul_plix_ReentrantLockImpl_recycle(zul_plix::Lock* lock);

ZUL_PLIX_EXPORT int32_t zul_plix_SpinLockImpl_init(zul_plix::Lock* lock);
ZUL_PLIX_EXPORT int32_t zul_plix_SpinLockImpl_tryLock(zul_plix::Lock* lock, int32_t* acquiredOut);
ZUL_PLIX_EXPORT int32_t zul_plix_SpinLockImpl_lock(zul_plix::Lock* lock);
ZUL_PLIX_EXPORT int32_t zul_plix_SpinLockImpl_unlock(zul_plix::Lock* lock);
}

#endif
