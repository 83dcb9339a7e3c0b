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

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace zul_plix {
namespace denoise {

// Progress of a finished row (columns done).
inline constexpr int32_t kRowDone = INT32_MAX;

// The progress of one row, alone in its cache line: the rows next to each
// other are written by different threads.
struct RowProgress {
    std::atomic<int32_t> columns;
    char pad[64 - sizeof(std::atomic<int32_t>)];
};

// One row of a wavefront walk: its own progress and the previous row's (null
// for the first row of a half, which waits for nothing). The turn keeps the
// previous row's progress it last saw, so that it reads the shared word only
// when that is not enough, and publishes its own every few groups.
struct RowTurn {
    int32_t row;  // the plane row to walk (luma rows for every pass)
    int32_t lead;
    RowProgress* own;
    const RowProgress* previous;
    mutable int32_t seen = 0;       // previous row's progress as last read
    mutable int32_t published = 0;  // own progress as last published

    // Waits until the previous row has finished end + lead columns.
    void wait(int32_t end) const {
        if (previous == nullptr) return;
        const int32_t want = end > kRowDone - lead ? kRowDone : end + lead;
        // A short spin, then yielding, then short sleeps: a row ahead whose
        // thread lost its processor gets it back sooner.
        for (int32_t spins = 0; seen < want; ++spins) {
            if (spins >= 4096) {
                const timespec pause{0, 20000};
                nanosleep(&pause, nullptr);
            } else if (spins >= 64) {
                sched_yield();
            }
            seen = previous->columns.load(std::memory_order_acquire);
        }
    }
    void waitDone() const { wait(kRowDone); }
    void publish(int32_t end) const {
        // (A difference, not a sum: published may already be kRowDone.)
        if (end != kRowDone && end - published < kPublishStep) return;
        published = end;
        own->columns.store(end, std::memory_order_release);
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
