// A counter that threads wait on until it reaches zero.
#ifndef ZUL_PLIX_CONCURRENT_COUNT_DOWN_LATCH_H
#define ZUL_PLIX_CONCURRENT_COUNT_DOWN_LATCH_H

#include <cstdint>

#include "concurrent/condition.h"
#include "concurrent/lock.h"
#include "core/environment.h"

namespace zul_plix {

struct CountDownLatch {
    Environment* env;
    volatile int32_t count;  // atomic
    Lock lock;               // reentrant
    Condition cond;          // bound to lock
};

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_CountDownLatch_getBufferSize(void);
ZUL_PLIX_EXPORT int32_t zul_plix_construct_CountDownLatch(zul_plix::CountDownLatch* latch, zul_plix::Environment* env);
// A negative count gives 0x80000001.
ZUL_PLIX_EXPORT int32_t zul_plix_CountDownLatch_init(zul_plix::CountDownLatch* latch, int32_t count);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_CountDownLatch(zul_plix::CountDownLatch* latch);
// A count of 0 or below stays; reaching 0 wakes every waiter.
ZUL_PLIX_EXPORT int32_t zul_plix_CountDownLatch_countDown(zul_plix::CountDownLatch* latch);
// 0 once the count is 0 or below.
ZUL_PLIX_EXPORT int32_t zul_plix_CountDownLatch_await(zul_plix::CountDownLatch* latch);
// The same, each wait at most ms milliseconds; a time-out gives 4.
ZUL_PLIX_EXPORT int32_t zul_plix_CountDownLatch_awaitMillis(zul_plix::CountDownLatch* latch, int32_t ms);
ZUL_PLIX_EXPORT int32_t zul_plix_CountDownLatch_getCount(zul_plix::CountDownLatch* latch, int32_t* countOut);
}

#endif
