/*
 * Lets threads sleep until another thread signals them, using a pthread condition variable tied to
 * the mutex of a reentrant lock. The general functions check their arguments and call through
 * function pointers that init fills in and recycle clears, so a null pointer marks a condition
 * that is not initialised. The platform object lives in memory from the environment, from init
 * until recycle. A condition is constructed first, then initialised with a lock that is itself
 * initialised, and the waits require the caller to hold that lock.
 */
#include "concurrent/condition.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "core/result.h"

using namespace zul_plix_result;
using zul_plix::Condition;
using zul_plix::Lock;

namespace {

// Null before init and after recycle. The wait and signal implementations pass it on unchecked, so
// they rely on being reached through the function pointers.
pthread_cond_t* condOf(Condition* cond) { return static_cast<pthread_cond_t*>(cond->impl); }

// The mutex of the bound lock, or null when that lock no longer is an
// initialised reentrant lock (a wait on it could only crash).
pthread_mutex_t* boundMutex(Condition* cond) {
    Lock* lock = cond->lock;
    if (lock == nullptr || lock->lock != zul_plix_ReentrantLockImpl_lock) {
        return nullptr;
    }
    return reinterpret_cast<pthread_mutex_t*>(lock->impl);
}

// Leaves env in place, so that a following init can allocate again.
void clearOperations(Condition* cond) {
    cond->impl = nullptr;
    cond->lock = nullptr;
    cond->await = nullptr;
    cond->awaitMillis = nullptr;
    cond->signal = nullptr;
    cond->signalAll = nullptr;
    cond->recycle = nullptr;
}

}  // namespace

extern "C" {

int32_t zul_plix_ConditionImpl_getBufferSize(void) { return static_cast<int32_t>(sizeof(pthread_cond_t)); }

int32_t zul_plix_Condition_getBufferSize(void) { return zul_plix_ConditionImpl_getBufferSize(); }

int32_t zul_plix_construct_Condition(Condition* cond, zul_plix::Environment* env) {
    if (cond == nullptr) {
        return kInvalidArgument;
    }
    // Init reads the recycle pointer, which must be null or valid, so construct has to run before
    // it. Nothing is freed here: on an initialised condition the platform object would be lost.
    std::memset(static_cast<void*>(cond), 0, sizeof(Condition));
    cond->env = env;
    return kOk;
}

int32_t zul_plix_ConditionImpl_init(Condition* cond, Lock* lock) {
    auto* object = static_cast<pthread_cond_t*>(
        zul_plix::envMalloc(cond->env, static_cast<int32_t>(sizeof(pthread_cond_t))));
    if (object == nullptr) {
        return kOutOfMemory;
    }
    // Null attributes select the default clock, CLOCK_REALTIME, the one awaitMillis computes its
    // deadline from. The two must stay the same.
    if (pthread_cond_init(object, nullptr) != 0) {
        return orResult(kSystemFailure, zul_plix::envFree(cond->env, object));
    }
    cond->impl = object;
    cond->lock = lock;
    cond->await = zul_plix_ConditionImpl_await;
    cond->awaitMillis = zul_plix_ConditionImpl_awaitMillis;
    cond->signal = zul_plix_ConditionImpl_signal;
    cond->signalAll = zul_plix_ConditionImpl_signalAll;
    cond->recycle = zul_plix_ConditionImpl_recycle;
    return kOk;
}

int32_t zul_plix_ConditionImpl_await(Condition* cond) {
    pthread_mutex_t* mutex = boundMutex(cond);
    if (mutex == nullptr) {
        return kInvalidState;
    }
    // Releases the mutex while asleep and holds it again on return. Wake-ups can come without a
    // signal, so callers test their own state in a loop.
    return pthread_cond_wait(condOf(cond), mutex) == 0 ? kOk : kSystemFailure;
}

void zul_plix_ConditionImpl_deadline(int64_t nowSec, int64_t nowNsec, uint32_t ms, int64_t* secOut,
                                     int64_t* nsecOut) {
    int64_t sec = nowSec + static_cast<int64_t>(ms / 1000u);
    int64_t nsec = nowNsec + static_cast<int64_t>(ms % 1000u) * 1000000;
    // Carries whole seconds over, since the platform rejects nanoseconds of 1000000000 or more.
    // From 10 s 900000000 ns, 2300 ms gives 12 s 1200000000 ns, which becomes 13 s 200000000 ns.
    sec += nsec / 1000000000;
    nsec %= 1000000000;
    *secOut = sec;
    *nsecOut = nsec;
}

int32_t zul_plix_ConditionImpl_awaitMillis(Condition* cond, uint32_t ms) {
    pthread_mutex_t* mutex = boundMutex(cond);
    if (mutex == nullptr) {
        return kInvalidState;
    }
    struct timespec now;
    // The platform wants an absolute time. It is taken anew on each call, so a caller that waits
    // again after a wake-up starts the full time over.
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return kSystemFailure;
    }
    int64_t sec = 0;
    int64_t nsec = 0;
    zul_plix_ConditionImpl_deadline(static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_nsec), ms, &sec,
                                    &nsec);
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(sec);
    deadline.tv_nsec = static_cast<long>(nsec);
    int rc = pthread_cond_timedwait(condOf(cond), mutex, &deadline);
    if (rc == 0) {
        return kOk;
    }
    if (rc == ETIMEDOUT) {
        return zul_plix::kConditionTimedOut;
    }
    return kSystemFailure;
}

int32_t zul_plix_ConditionImpl_signal(Condition* cond) {
    // A signal is not remembered: with no thread waiting it has no effect.
    return pthread_cond_signal(condOf(cond)) == 0 ? kOk : kSystemFailure;
}

int32_t zul_plix_ConditionImpl_signalAll(Condition* cond) {
    return pthread_cond_broadcast(condOf(cond)) == 0 ? kOk : kSystemFailure;
}

int32_t zul_plix_ConditionImpl_recycle(Condition* cond) {
    pthread_cond_t* object = condOf(cond);
    if (object == nullptr) {
        return kOk;
    }
    if (pthread_cond_destroy(object) != 0) {
        // impl stays set, so the condition remains initialised and recycle can be tried again.
        return kSystemFailure;
    }
    int32_t r = zul_plix::envFree(cond->env, object);
    if (r != 0) {
        return r;
    }
    cond->impl = nullptr;
    return kOk;
}

int32_t zul_plix_Condition_recycle(Condition* cond) {
    if (cond == nullptr) {
        return kInvalidArgument;
    }
    // Never initialised or already recycled: nothing to release, so destruct also succeeds on a
    // condition that was only constructed.
    if (cond->recycle == nullptr) {
        return kOk;
    }
    int32_t r = cond->recycle(cond);
    if (r != 0) {
        return r;
    }
    clearOperations(cond);
    return kOk;
}

int32_t zul_plix_Condition_init(Condition* cond, Lock* lock) {
    if (cond == nullptr || lock == nullptr) {
        return kInvalidArgument;
    }
    // The waits hand the lock's platform mutex to the platform: only an
    // initialised reentrant lock has one.
    if (lock->lock != zul_plix_ReentrantLockImpl_lock || lock->impl == 0) {
        return kInvalidArgument;
    }
    // Releases the platform object of an earlier init. It comes after the lock checks, so a
    // refused lock leaves the condition as it was.
    int32_t r = zul_plix_Condition_recycle(cond);
    if (r != 0) {
        return r;
    }
    return zul_plix_ConditionImpl_init(cond, lock);
}

int32_t zul_plix_destruct_Condition(Condition* cond) {
    if (cond == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = zul_plix_Condition_recycle(cond);
    if (r != 0) {
        return r;
    }
    // Clears env too, so the condition must be constructed again before another init.
    std::memset(static_cast<void*>(cond), 0, sizeof(Condition));
    return kOk;
}

int32_t zul_plix_Condition_await(Condition* cond) {
    if (cond == nullptr) {
        return kInvalidArgument;
    }
    if (cond->await == nullptr) {
        return kInvalidState;
    }
    return cond->await(cond);
}

int32_t zul_plix_Condition_awaitMillis(Condition* cond, int32_t ms) {
    if (cond == nullptr) {
        return kInvalidArgument;
    }
    if (cond->awaitMillis == nullptr) {
        return kInvalidState;
    }
    // Without the clamp, -1 would turn into 4294967295 ms, a wait of about 49 days.
    return cond->awaitMillis(cond, ms < 0 ? 0u : static_cast<uint32_t>(ms));
}

int32_t zul_plix_Condition_signal(Condition* cond) {
    if (cond == nullptr) {
        return kInvalidArgument;
    }
    if (cond->signal == nullptr) {
        return kInvalidState;
    }
    return cond->signal(cond);
}

int32_t zul_plix_Condition_signalAll(Condition* cond) {
    if (cond == nullptr) {
        return kInvalidArgument;
    }
    // Unlike signal this reports success: await refuses such a condition, so there is nobody to
    // wake.
    if (cond->signalAll == nullptr) {
        return kOk;
    }
    return cond->signalAll(cond);
}

}  // extern "C"
