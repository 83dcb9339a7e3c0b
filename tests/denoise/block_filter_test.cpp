/*
 * Tests a filter that divides a rectangle into square blocks with a border of cells around them
 * and runs up to eight stages over the blocks. The stage functions only append their block to a
 * shared Log, so a call's place in the log stands for its time. checkOrder turns that log into a
 * table and tests every dependency between blocks and stages. The order test runs with and without
 * a ParallelExecutor, and further tests cover refused sizes, failed allocation and failed forks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "concurrent/parallel_executor.h"
#include "denoise/block_filter.h"
#include "support/test_arena.h"

using namespace zul_plix;

namespace {

// Workers append concurrently, hence the mutex. A block that depends on another may start only
// after that one's function has returned, so its entry must come later.
struct Log {
    std::mutex m;
    std::vector<std::vector<int32_t>> order;  // (stage, x0, y0, x1, y1)
};

// Reaches the stage as an opaque pointer, so it and the Log must outlive the run.
struct StageArg {
    Log* log;
    int32_t stage;
};

template <int32_t Stage>
int32_t stageFn(const void* arg, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // The stage number logged comes from the argument, not from the template parameter.
    const StageArg* a = static_cast<const StageArg*>(arg);
    std::lock_guard<std::mutex> g(a->log->m);
    a->log->order.push_back({a->stage, x0, y0, x1, y1});
    return 0;
}

const DeNoisePassFn kStages[3] = {stageFn<0>, stageFn<1>, stageFn<2>};

TEST(DeNoiseBlockFilter, GridGeometry) {
    TestArena arena(1 << 12);
    NRBlockFilter bf;
    ASSERT_EQ(zul_plix_construct_NRBlockFilter(&bf, arena.heap()), 0);
    const int32_t r100x60[4] = {10, 20, 110, 80};
    // The size is 100 by 60 with blocks of 32: rounded up, 4 by 2 blocks, plus a border cell on
    // each side, makes 6 by 4.
    ASSERT_EQ(zul_plix_NRBlockFilter_init(&bf, nullptr, r100x60), 0);
    EXPECT_EQ(bf.blockSize, 32);
    EXPECT_EQ(bf.columns, 6);
    EXPECT_EQ(bf.rows, 4);
    int32_t out[4];
    // With an output rectangle only whole blocks count, 3 by 1, so the grid is 5 by 3 and out
    // spans 96 by 32 from the same corner.
    ASSERT_EQ(zul_plix_NRBlockFilter_init(&bf, out, r100x60), 0);
    EXPECT_EQ(bf.columns, 5);
    EXPECT_EQ(bf.rows, 3);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(out[2], 10 + 96);
    EXPECT_EQ(out[3], 20 + 32);
    const int32_t r1000[4] = {0, 0, 1000, 1000};
    ASSERT_EQ(zul_plix_NRBlockFilter_init(&bf, nullptr, r1000), 0);
    EXPECT_EQ(bf.blockSize, 128);
    // 1000 / 128 rounds up to 8, plus 2 for the border.
    EXPECT_EQ(bf.columns, 10);
    EXPECT_EQ(bf.rows, 10);
    // No block size, or no side: refused, the record keeps its grid.
    const int32_t small[4] = {0, 0, 7, 5}, negative[4] = {0, 0, 100, -4}, empty[4] = {0, 0, 100, 0};
    for (const int32_t* r : {small, negative, empty})
        EXPECT_EQ(zul_plix_NRBlockFilter_init(&bf, nullptr, r), static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(bf.blockSize, 128);
    // After a failed allocation the status map is null, and run must refuse to start without it.
    arena.failAt(1);
    EXPECT_EQ(zul_plix_NRBlockFilter_init(&bf, nullptr, r1000), static_cast<int32_t>(0x80000004u));
    EXPECT_EQ(bf.statusMap, nullptr);
    EXPECT_EQ(zul_plix_NRBlockFilter_run(&bf), static_cast<int32_t>(0x80000002u));
    EXPECT_EQ(zul_plix_destruct_NRBlockFilter(&bf), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(DeNoiseBlockFilter, AtMostEightStages) {
    NRBlockFilter bf;
    // No heap is passed, as adding stages needs none.
    zul_plix_construct_NRBlockFilter(&bf, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(zul_plix_NRBlockFilter_addFilter(&bf, kStages[0], nullptr), 0);
    EXPECT_EQ(zul_plix_NRBlockFilter_addFilter(&bf, kStages[0], nullptr), static_cast<int32_t>(0x80000010u));
    EXPECT_EQ(bf.stageCount, 8);
}

// Every cell runs every stage once, in stage order, after its left and
// upper-right neighbours finished that stage and its lower-right neighbour
// the stage before.
void checkOrder(const Log& log, const NRBlockFilter& bf, int32_t stages) {
    // The two border columns and rows never run a stage, so they are taken off.
    const int32_t nx = bf.columns - 2, ny = bf.rows - 2, B = bf.blockSize;
    // -1 marks a stage that has not run.
    std::vector<int32_t> when(static_cast<size_t>(stages * nx * ny), -1);
    for (size_t n = 0; n < log.order.size(); ++n) {
        const auto& e = log.order[n];
        const int32_t i = (e[1] - bf.rect[0]) / B, j = (e[2] - bf.rect[1]) / B;
        ASSERT_TRUE(i >= 0 && i < nx && j >= 0 && j < ny);
        // Index by stage, row, column: in a 4 by 2 grid, stage 1 at column 2, row 1 is (1 * 2 + 1)
        // * 4 + 2 = 14.
        int32_t& w = when[static_cast<size_t>((e[0] * ny + j) * nx + i)];
        ASSERT_EQ(w, -1) << "cell ran a stage twice";
        w = static_cast<int32_t>(n);
    }
    auto at = [&](int32_t k, int32_t i, int32_t j) {
        // -2 is earlier than any log position, so a neighbour outside the grid, or a stage before
        // the first, always satisfies the comparisons.
        if (k < 0 || i < 0 || j < 0 || i >= nx || j >= ny) return -2;  // border: done
        return when[static_cast<size_t>((k * ny + j) * nx + i)];
    };
    for (int32_t k = 0; k < stages; ++k)
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i < nx; ++i) {
                const int32_t t = at(k, i, j);
                // The loops visit each dependency before the cell that needs it, so a neighbour
                // that never ran is caught here and its -1 cannot pass as early.
                ASSERT_GE(t, 0) << "never ran " << k << " " << i << "," << j;
                EXPECT_LT(at(k, i - 1, j), t);
                EXPECT_LT(at(k, i + 1, j - 1), t);
                EXPECT_LT(at(k - 1, i + 1, j + 1), t);
                // On the last row and column the lower-right neighbour is border, so a cell's own
                // previous stage is checked directly.
                EXPECT_LT(at(k - 1, i, j), t);
            }
}

TEST(DeNoiseBlockFilter, WavefrontOrderWithAndWithoutExecutor) {
    TestArena execArena(1 << 20);
    ParallelExecutor pe;
    zul_plix_construct_ParallelExecutor(&pe, execArena.env());
    pe.requestedWorkers = 3;
    pe.callerRuns = 1;
    pe.affinity = 0;
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&pe, 8, 64), 0);
    const int32_t rects[][4] = {{0, 0, 96, 96}, {5, 3, 105, 63}, {0, 0, 100, 60}};
    // The cast gives both list elements one type. The null executor comes first, so the order is
    // tested without workers too.
    for (ParallelExecutor* exec : {static_cast<ParallelExecutor*>(nullptr), &pe})
        for (int32_t ri = 0; ri < 3; ++ri) {
            TestArena arena(1 << 12);
            NRBlockFilter bf;
            zul_plix_construct_NRBlockFilter(&bf, arena.heap());
            int32_t out[4];
            // The last rectangle with the outer blocks as border: a single row.
            ASSERT_EQ(zul_plix_NRBlockFilter_init(&bf, ri == 2 ? out : nullptr, rects[ri]), 0);
            bf.executor = exec;
            Log log;
            StageArg args[3] = {{&log, 0}, {&log, 1}, {&log, 2}};
            for (int k = 0; k < 3; ++k) zul_plix_NRBlockFilter_addFilter(&bf, kStages[k], &args[k]);
            // The second run shows that the filter resets its own progress. The log is cleared
            // because checkOrder rejects a cell that ran a stage twice.
            for (int rep = 0; rep < 2; ++rep) {
                log.order.clear();
                ASSERT_EQ(zul_plix_NRBlockFilter_run(&bf), 0);
                checkOrder(log, bf, 3);
                EXPECT_EQ(log.order.size(), static_cast<size_t>(3 * (bf.columns - 2) * (bf.rows - 2)));
            }
            zul_plix_destruct_NRBlockFilter(&bf);
            EXPECT_TRUE(arena.allReturned());
        }
    zul_plix_destruct_ParallelExecutor(&pe);
}

TEST(DeNoiseBlockFilter, FailedForkIsReported) {
    TestArena execArena(1 << 20);
    ParallelExecutor pe;
    zul_plix_construct_ParallelExecutor(&pe, execArena.env());
    pe.requestedWorkers = 0;
    pe.callerRuns = 1;
    pe.affinity = 0;
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&pe, 8, 1), 0);
    TestArena arena(1 << 12);
    NRBlockFilter bf;
    zul_plix_construct_NRBlockFilter(&bf, arena.heap());
    const int32_t r[4] = {0, 0, 96, 96};
    ASSERT_EQ(zul_plix_NRBlockFilter_init(&bf, nullptr, r), 0);
    bf.executor = &pe;
    Log log;
    StageArg a{&log, 0};
    zul_plix_NRBlockFilter_addFilter(&bf, kStages[0], &a);
    const int32_t result = zul_plix_NRBlockFilter_run(&bf);
    // Masked, not compared for equality, because the result may combine several status bits.
    EXPECT_NE(result & static_cast<int32_t>(0x80000002u), 0);
    // 96 by 96 gives 3 by 3 blocks and there is one stage, so a full run would log 9 entries;
    // fewer shows that the failure stopped work.
    EXPECT_LT(log.order.size(), 9u);
    zul_plix_destruct_NRBlockFilter(&bf);
    zul_plix_destruct_ParallelExecutor(&pe);
}

}  // namespace
