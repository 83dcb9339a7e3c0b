// Rows of one half of an interior pass done by several threads at once, as a
// wavefront. A pass walks the rows of a half in order, in place: a row reads
// the final values of the rows above it and the unfiltered values of the rows
// below. With many threads each row goes to whichever thread claims it next,
// and before each group the row waits until the row before it in the walk has
// finished `lead` columns more than the group's end. The lead covers a
// group's reach to either side plus one group, so a row reads rows above only
// where they are final, and writes only where every row above has read what
// it needed. The rows of the other half come from the seam copy as in the
// two-half walk; the bytes are those of the walk in one thread.
#ifndef ZUL_PLIX_DENOISE_ROW_WAVE_H
#define ZUL_PLIX_DENOISE_ROW_WAVE_H

#include <time.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <climits>
#include <cstdint>

#include "concurrent/spin.h"

namespace zul_plix {
namespace denoise {

// Progress of a finished row (columns done).
inline constexpr int32_t kRowDone = INT32_MAX;

// The progress of one row, alone in its cache line: the rows next to each
// other are written by different threads. `sleepers` counts the threads
// asleep on `columns` (or about to be), so that the row's thread enters the
// kernel only when someone waits.
struct RowProgress {
    std::atomic<int32_t> columns;
    std::atomic<int32_t> sleepers;
    char pad[64 - 2 * sizeof(std::atomic<int32_t>)];
};

// Set by a wait that lasted longer than a processor's normal delay, or by
// waits past their spin adding up to more than a few such delays: some
// thread of the wave lost its processor, and the walk had better stop
// handing rows from thread to thread.
struct WaveStall {
    std::atomic<int32_t> seen;
    std::atomic<int32_t> waitedMicros;  // the waits past their spin, together
};

inline int64_t monotonicMicros() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Sleeps while *word is `seen`, at most `micros`; wakes on wakeAll(word).
// Without futexes, a short sleep.
inline void sleepWhile(const std::atomic<int32_t>* word, int32_t seen, int32_t micros) {
#if defined(__linux__)
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "a futex is a plain 32-bit word");
    const timespec limit{0, static_cast<long>(micros) * 1000};
    ::syscall(SYS_futex, const_cast<std::atomic<int32_t>*>(word), FUTEX_WAIT_PRIVATE, seen, &limit, nullptr, 0);
#else
    (void)word;
    (void)seen;
    const timespec pause{0, static_cast<long>(micros < 20 ? micros : 20) * 1000};
    nanosleep(&pause, nullptr);
#endif
}
inline void wakeAll(std::atomic<int32_t>* word) {
#if defined(__linux__)
    ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
    (void)word;
#endif
}

// Waits until `progress` has reached `want`, with `seen` its last value read.
// A short spin serves the usual wait of a few groups; past it the thread
// sleeps in the kernel until the row's thread publishes, so that a thread
// ahead that lost its processor gets one back instead of sharing it with
// waiters. A wait longer than kStallMicros marks the stall, as do the waits
// past their spin of the call once they add up to kStallTotalMicros (many
// short sleeps: the threads of the wave take turns on too few processors).
inline void waitFor(const RowProgress* progress, int32_t want, int32_t& seen, WaveStall* stall) {
    constexpr int32_t kSpinMicros = 50;
    constexpr int32_t kStallMicros = 500;
    constexpr int32_t kStallTotalMicros = 2000;
    constexpr int32_t kSleepMicros = 2000;  // a bound only: a publication wakes the sleeper
    seen = progress->columns.load(std::memory_order_acquire);
    for (int32_t spins = 0; seen < want && spins < 64; ++spins) {
        spinPause();
        seen = progress->columns.load(std::memory_order_acquire);
    }
    if (seen >= want) return;
    const int64_t start = monotonicMicros();
    for (int32_t spins = 0; seen < want; ++spins) {
        if ((spins & 63) == 63 && monotonicMicros() - start > kSpinMicros) break;
        spinPause();
        seen = progress->columns.load(std::memory_order_acquire);
    }
    if (seen >= want) return;
    RowProgress* p = const_cast<RowProgress*>(progress);
    while (seen < want) {
        // The sleeper's mark, then the progress, against the publisher's
        // progress, then the mark (both in one total order): either this
        // thread reads the new progress or the publisher sees the mark; the
        // kernel sleeps only while the word still holds what was read.
        p->sleepers.fetch_add(1, std::memory_order_seq_cst);
        seen = p->columns.load(std::memory_order_seq_cst);
        if (seen < want) sleepWhile(&p->columns, seen, kSleepMicros);
        p->sleepers.fetch_sub(1, std::memory_order_relaxed);
        seen = p->columns.load(std::memory_order_acquire);
        if (stall != nullptr && seen < want && monotonicMicros() - start > kStallMicros)
            stall->seen.store(1, std::memory_order_relaxed);
    }
    if (stall != nullptr) {
        const int32_t waited = static_cast<int32_t>(monotonicMicros() - start);
        const int32_t total = stall->waitedMicros.fetch_add(waited, std::memory_order_relaxed) + waited;
        if (waited > kStallMicros || total > kStallTotalMicros) stall->seen.store(1, std::memory_order_relaxed);
    }
}

// Publishes a row's progress and wakes its sleepers.
inline void publishProgress(RowProgress* progress, int32_t columns) {
    progress->columns.store(columns, std::memory_order_seq_cst);
    if (progress->sleepers.load(std::memory_order_seq_cst) != 0) wakeAll(&progress->columns);
}

// One row of a wavefront walk: its own progress and the previous row's (null
// for the first row of a half, which waits for nothing). The turn keeps the
// previous row's progress it last saw, so that it reads the shared word only
// when that is not enough, and publishes its own every few groups.
struct RowTurn {
    int32_t row;  // the plane row to walk (luma rows for every pass)
    int32_t lead;
    RowProgress* own;
    const RowProgress* previous;
    WaveStall* stall = nullptr;     // marked by a long wait, when set
    mutable int32_t seen = 0;       // previous row's progress as last read
    mutable int32_t published = 0;  // own progress as last published

    // Waits until the previous row has finished end + lead columns.
    void wait(int32_t end) const {
        if (previous == nullptr) return;
        const int32_t want = end > kRowDone - lead ? kRowDone : end + lead;
        if (seen < want) waitFor(previous, want, seen, stall);
    }
    void waitDone() const { wait(kRowDone); }
    void publish(int32_t end) const {
        // (A difference, not a sum: published may already be kRowDone.)
        if (end != kRowDone && end - published < kPublishStep) return;
        if (end == published) return;
        published = end;
        publishProgress(own, end);
    }

    // Columns between publications: every store is read by the thread of
    // the next row from another processor, so fewer stores cost less than
    // the later start they give the next row (32 groups of 8).
    static constexpr int32_t kPublishStep = 256;
};

// The rows a walk over [y0, y1) does: every row, or the turn's one row.
inline int32_t firstRow(const RowTurn* turn, int32_t y0) { return turn != nullptr ? turn->row : y0; }
inline int32_t endRow(const RowTurn* turn, int32_t y1, int32_t step) {
    return turn != nullptr ? turn->row + step : y1;
}

// Hooks of a walk around its groups: nothing without a turn.
inline void beforeGroup(const RowTurn* turn, int32_t end) {
    if (turn != nullptr) turn->wait(end);
}
inline void afterGroup(const RowTurn* turn, int32_t end) {
    if (turn != nullptr) turn->publish(end);
}
inline void beforeTail(const RowTurn* turn) {
    if (turn != nullptr) turn->waitDone();
}
inline void afterRow(const RowTurn* turn) {
    if (turn != nullptr) turn->publish(kRowDone);
}

}  // namespace denoise
}  // namespace zul_plix

#endif
