// The processor's hint that a thread is spinning on a word another thread
// will change: it lets a sibling hardware thread run and saves power while
// the spinner waits.
#ifndef ZUL_PLIX_CONCURRENT_SPIN_H
#define ZUL_PLIX_CONCURRENT_SPIN_H

namespace zul_plix {

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#endif
}

}  // namespace zul_plix

#endif
