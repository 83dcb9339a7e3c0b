// Sequentially consistent read-modify-write operations on aligned 32-bit
// words and pointer words that live inside other records. Each is a
// compare-and-swap loop between full barriers; arithmetic wraps.
#ifndef ZUL_PLIX_CONCURRENT_ATOMIC_H
#define ZUL_PLIX_CONCURRENT_ATOMIC_H

#include <cstdint>

#include "core/prefix.h"

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_AtomicInt32_getAndSet(volatile int32_t* word, int32_t value);
ZUL_PLIX_EXPORT int32_t zul_plix_AtomicInt32_getAndIncrement(volatile int32_t* word);
ZUL_PLIX_EXPORT int32_t zul_plix_AtomicInt32_getAndDecrement(volatile int32_t* word);
ZUL_PLIX_EXPORT int32_t zul_plix_AtomicInt32_getAndAdd(volatile int32_t* word, int32_t delta);
ZUL_PLIX_EXPORT int32_t zul_plix_AtomicInt32_incrementAndGet(volatile int32_t* word);
ZUL_PLIX_EXPORT int32_t zul_plix_AtomicInt32_decrementAndGet(volatile int32_t* word);
ZUL_PLIX_EXPORT int32_t zul_plix_AtomicInt32_addAndGet(volatile int32_t* word, int32_t delta);
ZUL_PLIX_EXPORT void* zul_plix_AtomicPtr_getAndSet(void* volatile* word, void* value);
}

#endif
