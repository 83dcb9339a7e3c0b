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

// The same for a line written soon, asked for with the right to write it
// (where the processor has such a hint): a line another processor has read
// or written is then taken over before the store needs it.
inline void prefetchLineForWrite(const uint8_t* p) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ __volatile__("prefetchw %0" : : "m"(*p));
#else
    prefetchLine(p);
#endif
}

// A point of a sample walk.
struct SamplePoint {
    int32_t x, y;
};

// Hands count points to visit(point, k) in order, k = 0 .. count - 1. Each
// point comes from next(), which also asks for the lines the visit reads,
// kAhead points before its visit.
template <class Point, class Next, class Visit>
inline void visitAhead(int32_t count, Next next, Visit visit) {
    constexpr int32_t kAhead = 16;
    Point ring[kAhead];
    const int32_t lead = count < kAhead ? count : kAhead;
    for (int32_t k = 0; k < lead; ++k) ring[k] = next();
    for (int32_t k = 0, slot = 0; k < count; ++k, slot = slot + 1 == kAhead ? 0 : slot + 1) {
        const Point point = ring[slot];
        if (k + kAhead < count) ring[slot] = next();
        visit(point, k);
    }
}

}  // namespace hdrutil
}  // namespace zul_plix

#endif
