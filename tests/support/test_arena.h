// An environment over a buffer owned by the fixture, in one line:
//   TestArena arena(1 << 20);  zul_plix_construct_Foo(&foo, arena.env());
// failAt(k) makes the k-th following positive-size allocation fail (and only
// that one). The destructor checks nothing: tests assert what they mean, for
// example EXPECT_TRUE(arena.allReturned()).
#ifndef QUENDRA_TESTS_SUPPORT_TEST_ARENA_H
#define QUENDRA_TESTS_SUPPORT_TEST_ARENA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/environment.h"

#if ZUL_PLIX_IS_CHECKER
#error "TestArena builds the merger's environment"
#endif

struct TestArena {
    explicit TestArena(size_t bytes) : buffer(bytes) {
        zul_plix_construct_Environment(&environment, buffer.data(), static_cast<int32_t>(bytes));
    }
    TestArena(const TestArena&) = delete;
    TestArena& operator=(const TestArena&) = delete;

    zul_plix::Environment* env() { return &environment; }
    zul_plix::Heap2* heap() { return &environment.heap; }
    void failAt(uint32_t k) { environment.heap.failCountdown = k; }
    uint32_t bytesInUse() const { return environment.heap.bytesInUse; }
    // Every block returned: nothing in use, one free block over the arena,
    // and every header sound.
    bool allReturned() {
        return environment.heap.bytesInUse == 0 && environment.heap.numBlocks == 1 &&
               zul_plix_Heap2_checks(&environment.heap) == 1;
    }

    std::vector<uint8_t> buffer;
    zul_plix::Environment environment{};
};

#endif
