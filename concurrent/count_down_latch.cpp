/*
 * Lets threads sleep until a counter has been lowered to 0. The count is lowered with atomics
 * alone; the lock and its condition serve the waiters and the one call that takes the count from 1
 * to 0 and wakes them. Construct has to run before init, because init reads env from the record
 * and tears down the lock and condition it finds there.
 */
#include "concurrent/count_down_latch.h"

#include <cstring>

#include "core/result.h"

using namespace zul_plix_result;
using zul_plix::CountDownLatch;

namespace {

// Waits under the latch's lock while the count is above 0; ms < 0 waits
// without a time limit.
int32_t awaitZero(CountDownLatch* latch, int32_t ms) {
    // The last countDown signals under this same lock, so its wake-up cannot fall between the test
    // of the count and the wait.
    int32_t r = zul_plix_Lock_lock(&latch->lock);
    if (r != 0) {
        return r;
    }
    while (__atomic_load_n(&latch->count, __ATOMIC_SEQ_CST) > 0) {
        // A wake-up with the count still above 0 waits again with the full ms: at 100, a wake
        // after 60 allows 100 more.
        r = ms < 0 ? zul_plix_Condition_await(&latch->cond) : zul_plix_Condition_awaitMillis(&latch->cond, ms);
        if (r != 0) {
            break;
        }
    }
    int32_t u = zul_plix_Lock_unlock(&latch->lock);
    if (r == zul_plix::kConditionTimedOut && u == 0) {
        return r;
    }
    return orResult(r, u);
}

}  // namespace

extern "C" {

int32_t zul_plix_CountDownLatch_getBufferSize(void) {
    return zul_plix_Lock_getBufferSize(zul_plix::kLockTypeReentrant) + zul_plix_Condition_getBufferSize();
}

int32_t zul_plix_construct_CountDownLatch(CountDownLatch* latch, zul_plix::Environment* env) {
    if (latch == nullptr) {
        return kInvalidArgument;
    }
    std::memset(static_cast<void*>(latch), 0, sizeof *latch);
    latch->env = env;
    int32_t r = zul_plix_construct_Lock(&latch->lock, env);
    return orResult(r, zul_plix_construct_Condition(&latch->cond, env));
}

int32_t zul_plix_CountDownLatch_init(CountDownLatch* latch, int32_t count) {
    if (latch == nullptr || count < 0) {
        return kInvalidArgument;
    }
    zul_plix::Environment* env = latch->env;
    int32_t r = zul_plix_destruct_CountDownLatch(latch);
    r = orResult(r, zul_plix_construct_CountDownLatch(latch, env));
    if (r != 0) {
        return r;
    }
    __atomic_store_n(&latch->count, count, __ATOMIC_SEQ_CST);
    r = zul_plix_Lock_init(&latch->lock, zul_plix::kLockTypeReentrant);
    if (r != 0) {
        return r;
    }
    // The condition accepts only an initialised reentrant lock, so the lock's init has to come
    // first.
    return zul_plix_Condition_init(&latch->cond, &latch->lock);
}

int32_t zul_plix_destruct_CountDownLatch(CountDownLatch* latch) {
    if (latch == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = zul_plix_destruct_Lock(&latch->lock);
    int32_t c = zul_plix_destruct_Condition(&latch->cond);
    return r != 0 ? r : c;
}

int32_t zul_plix_CountDownLatch_countDown(CountDownLatch* latch) {
    if (latch == nullptr) {
        return kInvalidArgument;
    }
    int32_t count = __atomic_load_n(&latch->count, __ATOMIC_SEQ_CST);
    for (;;) {
        if (count <= 0) {
            return kOk;
        }
        // A failed exchange reloads count, so the loop tests the fresh value and the count never
        // drops below 0.
        if (__atomic_compare_exchange_n(&latch->count, &count, count - 1, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
            break;
        }
    }
    // count still holds the value before the decrement: 3 means 2 remain and nobody is woken, 1
    // means this call reached 0.
    if (count != 1) {
        return kOk;
    }
    int32_t r = zul_plix_Lock_lock(&latch->lock);
    if (r != 0) {
        return r;
    }
    r = zul_plix_Condition_signalAll(&latch->cond);
    return orResult(r, zul_plix_Lock_unlock(&latch->lock));
}

int32_t zul_plix_CountDownLatch_await(CountDownLatch* latch) {
    if (latch == nullptr) {
        return kInvalidArgument;
    }
    return awaitZero(latch, -1);
}

int32_t zul_plix_CountDownLatch_awaitMillis(CountDownLatch* latch, int32_t ms) {
    if (latch == nullptr) {
        return kInvalidArgument;
    }
    // A negative ms becomes 0 because awaitZero takes a negative value as no time limit.
    return awaitZero(latch, ms < 0 ? 0 : ms);
}

int32_t zul_plix_CountDownLatch_getCount(CountDownLatch* latch, int32_t* countOut) {
    if (latch == nullptr || countOut == nullptr) {
        return kInvalidArgument;
    }
    *countOut = __atomic_load_n(&latch->count, __ATOMIC_SEQ_CST);
    return kOk;
}

}  // extern "C"
