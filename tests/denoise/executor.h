// A real parallel executor for the noise filter tests, over its own arena.
#ifndef QUENDRA_TESTS_DENOISE_EXECUTOR_H
#define QUENDRA_TESTS_DENOISE_EXECUTOR_H

#include <gtest/gtest.h>

#include <cstdint>

#include "concurrent/parallel_executor.h"
#include "support/test_arena.h"

struct Executor {
    TestArena arena{1 << 20};
    zul_plix::ParallelExecutor pe{};
    explicit Executor(int32_t workers, int32_t capacity = 64) {
        zul_plix_construct_ParallelExecutor(&pe, arena.env());
        pe.requestedWorkers = workers;
        pe.callerRuns = 1;
        pe.affinity = 0;
        EXPECT_EQ(zul_plix_ParallelExecutor_init(&pe, 8, capacity), 0);
    }
    ~Executor() { zul_plix_destruct_ParallelExecutor(&pe); }
};

#endif
