// The waits of the wavefront when the row ahead is slow: a thread that
// waits past its short spin sleeps until the row's thread publishes, wakes on
// the publication (whatever the order of mark and store), and marks the
// stall of the wave; a wait served by the spin marks nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "denoise/row_wave.h"

using namespace zul_plix::denoise;

namespace {

TEST(DeNoiseWaveStall, ASlowRowWakesItsWaiterAndMarksTheStall) {
    RowProgress previous{}, own{};
    WaveStall stall{};
    const RowTurn turn{1, 16, &own, &previous, &stall};
    std::atomic<int32_t> passed{0};
    std::thread waiter([&] {
        turn.wait(100);
        passed.store(previous.columns.load());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    publishProgress(&previous, 64);  // not enough: 100 + 16 wanted
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(passed.load(), 0);
    publishProgress(&previous, kRowDone);
    waiter.join();
    EXPECT_EQ(passed.load(), kRowDone);
    EXPECT_EQ(stall.seen.load(), 1);
    EXPECT_EQ(previous.sleepers.load(), 0);
}

TEST(DeNoiseWaveStall, AReadyRowMarksNothing) {
    RowProgress previous{}, own{};
    WaveStall stall{};
    previous.columns.store(200);
    const RowTurn turn{1, 16, &own, &previous, &stall};
    turn.wait(100);
    turn.publish(kRowDone);
    EXPECT_EQ(stall.seen.load(), 0);
    EXPECT_EQ(own.columns.load(), kRowDone);
}

// A chain of rows, one thread each, every row published a few columns at a
// time: each row sees the row before it at least `lead` columns ahead of
// every column it reports, and every thread gets to the end.
TEST(DeNoiseWaveStall, AChainOfRowsEndsInOrder) {
    constexpr int32_t kRows = 8, kColumns = 4096, kLead = 40;
    std::vector<RowProgress> rows(kRows);
    for (RowProgress& r : rows) {
        r.columns.store(0);
        r.sleepers.store(0);
    }
    WaveStall stall{};
    std::atomic<int32_t> faults{0};
    std::vector<std::thread> threads;
    for (int32_t r = 0; r < kRows; ++r)
        threads.emplace_back([&, r] {
            const RowTurn turn{r, kLead, &rows[r], r > 0 ? &rows[r - 1] : nullptr, &stall};
            for (int32_t x = 8; x <= kColumns; x += 8) {
                turn.wait(x);
                if (r > 0 && rows[r - 1].columns.load() < x + kLead) faults.fetch_add(1);
                if ((x & 1023) == 0 && r % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(700));
                turn.publish(x);
            }
            turn.publish(kRowDone);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(faults.load(), 0);
    for (const RowProgress& r : rows) EXPECT_EQ(r.columns.load(), kRowDone);
}

}  // namespace
