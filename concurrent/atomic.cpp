/*
 * Changes a 32-bit word or a pointer word in one atomic step and hands back a value from that
 * step. The 32-bit operations give casLoop a function from old to new value and a flag that picks
 * which of the two is returned; the pointer exchange runs the same loop on its own. No call takes
 * a lock, but each repeats until its own swap succeeds. The word is read without a null check, so
 * callers pass a valid, aligned address.
 */
#include "concurrent/atomic.h"

namespace {

// Compare-and-swap loop between full barriers; `next` computes the new value
// from the old one in unsigned arithmetic so that it wraps.
template <typename Next>
int32_t casLoop(volatile int32_t* word, Next next, bool returnNew) {
    for (;;) {
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        int32_t old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
        // An increment of 2147483647 gives 2147483648 unsigned, stored as -2147483648; the same
        // signed addition would be undefined.
        int32_t value = static_cast<int32_t>(next(static_cast<uint32_t>(old)));
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        int32_t expected = old;
        bool swapped = __atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        if (swapped) {
            return returnNew ? value : old;
        }
    }
}

}  // namespace

extern "C" {

int32_t zul_plix_AtomicInt32_getAndSet(volatile int32_t* word, int32_t value) {
    return casLoop(word, [value](uint32_t) { return static_cast<uint32_t>(value); }, false);
}

int32_t zul_plix_AtomicInt32_getAndIncrement(volatile int32_t* word) {
    return casLoop(word, [](uint32_t v) { return v + 1u; }, false);
}

int32_t zul_plix_AtomicInt32_getAndDecrement(volatile int32_t* word) {
    return casLoop(word, [](uint32_t v) { return v - 1u; }, false);
}

int32_t zul_plix_AtomicInt32_getAndAdd(volatile int32_t* word, int32_t delta) {
    // A negative delta works through the same wrap: -3 becomes 4294967293, and 10 plus that is 7.
    return casLoop(word, [delta](uint32_t v) { return v + static_cast<uint32_t>(delta); }, false);
}

int32_t zul_plix_AtomicInt32_incrementAndGet(volatile int32_t* word) {
    return casLoop(word, [](uint32_t v) { return v + 1u; }, true);
}

int32_t zul_plix_AtomicInt32_decrementAndGet(volatile int32_t* word) {
    return casLoop(word, [](uint32_t v) { return v - 1u; }, true);
}

int32_t zul_plix_AtomicInt32_addAndGet(volatile int32_t* word, int32_t delta) {
    return casLoop(word, [delta](uint32_t v) { return v + static_cast<uint32_t>(delta); }, true);
}

void* zul_plix_AtomicPtr_getAndSet(void* volatile* word, void* value) {
    for (;;) {
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        void* old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        void* expected = old;
        bool swapped = __atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        if (swapped) {
            return old;
        }
    }
}

}  // extern "C"
