/*
 * Serves two kinds of lock through function pointers kept in the record. Construct zeroes the
 * record, init releases any earlier implementation and then fills the pointers for the requested
 * type, and the public calls check them and jump through them. Null pointers mark a record that is
 * not initialised, which the calls report as kInvalidState. Construct has to come before init,
 * since init first recycles what the record holds.
 */
#include "concurrent/lock.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "core/result.h"

using namespace zul_plix_result;
using zul_plix::Lock;

namespace {

pthread_mutex_t* mutexOf(Lock* lock) { return reinterpret_cast<pthread_mutex_t*>(lock->impl); }

// The strong form of the exchange fails only when the word differs from the expected value; the
// value found is dropped with the local.
bool spinCas(Lock* lock, uintptr_t from, uintptr_t to) {
    uintptr_t expected = from;
    return __atomic_compare_exchange_n(&lock->impl, &expected, to, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

}  // namespace

extern "C" {

int32_t zul_plix_ReentrantLockImpl_getBufferSize(void) { return static_cast<int32_t>(sizeof(pthread_mutex_t)); }

int32_t zul_plix_SpinLockImpl_getBufferSize(void) { return 0; }

int32_t zul_plix_Lock_getBufferSize(int32_t type) {
    switch (type) {
        case zul_plix::kLockTypeReentrant:
            return zul_plix_ReentrantLockImpl_getBufferSize();
        case zul_plix::kLockTypeSpin:
            return zul_plix_SpinLockImpl_getBufferSize();
        default:
            return -1;
    }
}

int32_t zul_plix_construct_Lock(Lock* lock, zul_plix::Environment* env) {
    if (lock == nullptr) {
        return kInvalidArgument;
    }
    // A null recycle pointer is what lets the first init pass through zul_plix_Lock_recycle
    // without touching a mutex.
    std::memset(static_cast<void*>(lock), 0, sizeof(Lock));
    lock->env = env;
    return kOk;
}

// --- reentrant lock: a recursive platform mutex in the arena ---

int32_t zul_plix_ReentrantLockImpl_init(Lock* lock) {
    auto* mutex = static_cast<pthread_mutex_t*>(
        zul_plix::envMalloc(lock->env, static_cast<int32_t>(sizeof(pthread_mutex_t))));
    if (mutex == nullptr) {
        return kOutOfMemory;
    }
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    if (ok) {
        ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0;
        if (ok) {
            ok = pthread_mutex_init(mutex, &attr) == 0;
        }
        // The attributes are destroyed whether or not the mutex was made. If only this step fails,
        // the finished mutex is undone, so the failure path below has just the block to free.
        if (pthread_mutexattr_destroy(&attr) != 0 && ok) {
            pthread_mutex_destroy(mutex);
            ok = false;
        }
    }
    if (!ok) {
        return orResult(kSystemFailure, zul_plix::envFree(lock->env, mutex));
    }
    // The record is filled only after every step succeeded; a failed init leaves the pointers
    // null, as recycle set them.
    lock->impl = reinterpret_cast<uintptr_t>(mutex);
    lock->tryLock = zul_plix_ReentrantLockImpl_tryLock;
    lock->lock = zul_plix_ReentrantLockImpl_lock;
    lock->unlock = zul_plix_ReentrantLockImpl_unlock;
    lock->recycle = zul_plix_ReentrantLockImpl_recycle;
    return kOk;
}

int32_t zul_plix_ReentrantLockImpl_tryLock(Lock* lock, int32_t* acquiredOut) {
    // On a recursive mutex the owner's own attempt succeeds and adds a hold, which needs its own
    // unlock.
    int rc = pthread_mutex_trylock(mutexOf(lock));
    if (rc == 0) {
        *acquiredOut = 1;
        return kOk;
    }
    // A mutex held by another thread is a normal answer, told through acquiredOut and not as an
    // error.
    if (rc == EBUSY) {
        *acquiredOut = 0;
        return kOk;
    }
    return kSystemFailure;
}

int32_t zul_plix_ReentrantLockImpl_lock(Lock* lock) {
    return pthread_mutex_lock(mutexOf(lock)) == 0 ? kOk : kSystemFailure;
}

int32_t zul_plix_ReentrantLockImpl_unlock(Lock* lock) {
    return pthread_mutex_unlock(mutexOf(lock)) == 0 ? kOk : kSystemFailure;
}

int32_t zul_plix_ReentrantLockImpl_recycle(Lock* lock) {
    pthread_mutex_t* mutex = mutexOf(lock);
    if (mutex == nullptr) {
        return kOk;
    }
    // The mutex must be destroyed before its memory goes back to the arena; if that fails, the
    // block stays allocated and the record unchanged.
    if (pthread_mutex_destroy(mutex) != 0) {
        return kSystemFailure;
    }
    int32_t r = zul_plix::envFree(lock->env, mutex);
    if (r != 0) {
        // The mutex is destroyed but its block could not be returned: keep
        // the pointer so that the caller sees the record unchanged.
        return r;
    }
    lock->impl = 0;
    return kOk;
}

// --- spin lock: the implementation word itself ---

int32_t zul_plix_SpinLockImpl_init(Lock* lock) {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    __atomic_store_n(&lock->impl, static_cast<uintptr_t>(0), __ATOMIC_SEQ_CST);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    // recycle stays null, because a spin lock owns no memory to give back.
    lock->tryLock = zul_plix_SpinLockImpl_tryLock;
    lock->lock = zul_plix_SpinLockImpl_lock;
    lock->unlock = zul_plix_SpinLockImpl_unlock;
    return kOk;
}

// Never waits, and gives 0 even when the caller itself holds the lock.
int32_t zul_plix_SpinLockImpl_tryLock(Lock* lock, int32_t* acquiredOut) {
    *acquiredOut = spinCas(lock, 0, 1) ? 1 : 0;
    return kOk;
}

int32_t zul_plix_SpinLockImpl_lock(Lock* lock) {
    // Retries without sleeping or yielding, so a holder that locks again spins for ever.
    while (!spinCas(lock, 0, 1)) {
    }
    return kOk;
}

int32_t zul_plix_SpinLockImpl_unlock(Lock* lock) {
    spinCas(lock, 1, 0);
    return kOk;
}

// --- the record ---

int32_t zul_plix_Lock_recycle(Lock* lock) {
    if (lock == nullptr) {
        return kInvalidArgument;
    }
    // Null for a spin lock and for a record that was only constructed. When the call fails, the
    // pointers below stay as they are.
    if (lock->recycle != nullptr) {
        int32_t r = lock->recycle(lock);
        if (r != 0) {
            return r;
        }
    }
    lock->impl = 0;
    lock->tryLock = nullptr;
    lock->lock = nullptr;
    lock->unlock = nullptr;
    lock->recycle = nullptr;
    return kOk;
}

int32_t zul_plix_Lock_init(Lock* lock, int32_t type) {
    if (lock == nullptr) {
        return kInvalidArgument;
    }
    // Makes a repeated init possible, even with another type: the earlier mutex is released before
    // the pointers are replaced.
    int32_t r = zul_plix_Lock_recycle(lock);
    if (r != 0) {
        return r;
    }
    switch (type) {
        case zul_plix::kLockTypeReentrant:
            return zul_plix_ReentrantLockImpl_init(lock);
        case zul_plix::kLockTypeSpin:
            return zul_plix_SpinLockImpl_init(lock);
        default:
            // The recycle above has already run, so an unknown type leaves the lock uninitialised.
            return kUnsupported;
    }
}

int32_t zul_plix_destruct_Lock(Lock* lock) {
    if (lock == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = zul_plix_Lock_recycle(lock);
    if (r != 0) {
        return r;
    }
    // This clears env too, so the record needs a new construct to get its environment back.
    std::memset(static_cast<void*>(lock), 0, sizeof(Lock));
    return kOk;
}

int32_t zul_plix_Lock_tryLock(Lock* lock, int32_t* acquiredOut) {
    if (lock == nullptr || acquiredOut == nullptr) {
        return kInvalidArgument;
    }
    if (lock->tryLock == nullptr) {
        return kInvalidState;
    }
    return lock->tryLock(lock, acquiredOut);
}

int32_t zul_plix_Lock_lock(Lock* lock) {
    if (lock == nullptr) {
        return kInvalidArgument;
    }
    if (lock->lock == nullptr) {
        return kInvalidState;
    }
    return lock->lock(lock);
}

int32_t zul_plix_Lock_unlock(Lock* lock) {
    if (lock == nullptr) {
        return kInvalidArgument;
    }
    if (lock->unlock == nullptr) {
        return kInvalidState;
    }
    return lock->unlock(lock);
}

}  // extern "C"
