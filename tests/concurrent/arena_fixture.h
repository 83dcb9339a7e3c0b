// An environment over a buffer of the test's choosing, and a bounded wait.
#ifndef QUENDRA_TESTS_CONCURRENT_ARENA_FIXTURE_H
#define QUENDRA_TESTS_CONCURRENT_ARENA_FIXTURE_H

#include <time.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/result.h"

namespace quendra_test {

struct Arena {
    explicit Arena(int32_t bytes) : storage(static_cast<size_t>(bytes) + 64) {
        std::memset(&env, 0, sizeof(env));
        zul_plix_construct_Environment(&env, storage.data(), bytes);
    }
    uint32_t inUse() const { return env.heap.bytesInUse; }
    std::vector<uint8_t> storage;
    zul_plix::Environment env;
};

// Takes every block the arena has left.
inline void exhaust(Arena& arena) {
    while (zul_plix_Heap2_malloc(&arena.env.heap, 1) != nullptr) {
    }
}

inline void sleepMillis(int ms) {
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&t, nullptr);
}

// Polls pred every millisecond for at most limitMs; true once it holds.
template <typename Pred>
bool waitFor(Pred pred, int limitMs = 5000) {
    for (int i = 0; i < limitMs; ++i) {
        if (pred()) {
            return true;
        }
        sleepMillis(1);
    }
    return pred();
}

inline constexpr int32_t kInvalidArgument = zul_plix_result::kInvalidArgument;
inline constexpr int32_t kInvalidState = zul_plix_result::kInvalidState;
inline constexpr int32_t kOutOfMemory = zul_plix_result::kOutOfMemory;
inline constexpr int32_t kUnsupported = zul_plix_result::kUnsupported;
inline constexpr int32_t kSystemFailure = zul_plix_result::kSystemFailure;

}  // namespace quendra_test

#endif
