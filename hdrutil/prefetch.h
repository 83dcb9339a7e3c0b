// A hint that a cache line is read soon, for walks that read samples far
// apart in frames much larger than the caches: the line is asked for a few
// samples ahead, so that the reads of several samples wait for memory
// together instead of one after another. The instruction is written out:
// the compiler's own builtin is dropped as dead code in some of these loops.
// Changes no value anywhere.
#ifndef ZUL_PLIX_HDRUTIL_PREFETCH_H
#define ZUL_PLIX_HDRUTIL_PREFETCH_H

#include <cstdint>

namespace zul_plix {
namespace hdrutil {

inline void prefetchLine(const uint8_t* p) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ __volatile__("prefetcht0 %0" : : "m"(*p));
#elif defined(__arm__)
    __asm__ __volatile__("pld %0" : : "m"(*p));
#elif defined(__aarch64__)
    __asm__ __volatile__("prfm pldl1keep, %0" : : "Q"(*p));
#else
    (void)p;
#endif
}

}  // namespace hdrutil
}  // namespace zul_plix

#endif
