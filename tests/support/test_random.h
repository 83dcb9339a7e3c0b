// A small linear congruential generator for test inputs:
//   TestLcg g{12345};  g.next(-10, 10);   // uniform enough in [-10, 10]
#ifndef QUENDRA_TESTS_SUPPORT_TEST_RANDOM_H
#define QUENDRA_TESTS_SUPPORT_TEST_RANDOM_H

#include <cstdint>

struct TestLcg {
    uint32_t s;
    // A value in [lo, hi] (hi - lo below 2^24).
    int32_t next(int32_t lo, int32_t hi) {
        s = s * 1664525u + 1013904223u;
        return lo + static_cast<int32_t>((s >> 8) % static_cast<uint32_t>(hi - lo + 1));
    }
};

#endif
