/*
 * Tests the frame that image operations share: splitting rows into slices, checking and allocating
 * images, and running a task per slice inline or on an executor. The slice rules are tested as
 * plain arithmetic and the image functions against an arena that can be told to fail. The running
 * functions get small tasks that count their calls or mark their rows, so lost, repeated or nested
 * work becomes visible. ForkFailure makes a chosen fork fail, to show which slices still run and
 * which code comes back.
 */
#include "hdrutil/pixel_op.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "executor_fixture.h"

using namespace zul_plix::hdrutil;
using zul_plix::Image;

namespace {

// Flattens the half-open ranges of all n slices into begin, end, begin, end, so that a whole split
// compares as one list.
std::vector<int32_t> bounds(RowRange (*rule)(int32_t, int32_t, int32_t), int32_t rows, int32_t n) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < n; ++i) {
        RowRange r = rule(rows, i, n);
        v.push_back(r.begin);
        v.push_back(r.end);
    }
    return v;
}

TEST(PixelOpFrame, NearestRuleSplitsTenRowsIntoFour) {
    // The ideal borders 2.5, 5, 7.5 and 10 are rounded to the nearest row with halves going up,
    // which gives 3, 5, 8 and 10.
    EXPECT_EQ(bounds(nearestSlice, 10, 4), (std::vector<int32_t>{0, 3, 3, 5, 5, 8, 8, 10}));
}

TEST(PixelOpFrame, EvenRuleLeavesTheOddLastRow) {
    // 11 rows hold 5 whole pairs. Half of them, 2.5, rounds up to 3 pairs, so the border is row 6
    // and the last slice ends at row 10.
    EXPECT_EQ(bounds(evenSlice, 11, 2), (std::vector<int32_t>{0, 6, 6, 10}));
    EXPECT_EQ(bounds(evenSlice, 11, 1), (std::vector<int32_t>{0, 10}));
}

TEST(PixelOpFrame, SlicesCoverEveryRowOnceInOrder) {
    for (int32_t rows : {1, 2, 3, 7, 99, 100, 101, 1000}) {
        for (int32_t n : {1, 2, 3, 5, 8, 64, 150}) {
            // Each slice must begin where the previous one ended, which rules out gaps and
            // overlaps together.
            int32_t next = 0;
            int32_t nextEven = 0;
            for (int32_t i = 0; i < n; ++i) {
                RowRange r = nearestSlice(rows, i, n);
                EXPECT_EQ(r.begin, next) << rows << " " << n;
                // Empty slices are allowed and unavoidable when there are more slices than rows,
                // such as 150 slices of 1 row.
                EXPECT_LE(r.begin, r.end);
                next = r.end;
                RowRange e = evenSlice(rows, i, n);
                EXPECT_EQ(e.begin, nextEven);
                EXPECT_EQ(e.begin % 2, 0);
                EXPECT_EQ((e.end - e.begin) % 2, 0);
                nextEven = e.end;
            }
            EXPECT_EQ(next, rows);
            // An odd last row belongs to no even slice: 101 rows end at 100, and a single row
            // gives only empty slices.
            EXPECT_EQ(nextEven, rows & ~1);
        }
    }
    // Slice count below 1 is one slice; an index outside the count is empty.
    EXPECT_EQ(nearestSlice(9, 0, 0).end, 9);
    EXPECT_EQ(nearestSlice(9, 3, 3).end - nearestSlice(9, 3, 3).begin, 0);
}

TEST(PixelOpFrame, ValidityLooksAtFormatAndPlanesOnly) {
    TestArena arena(1 << 16);
    // Serves only as a source of non-null plane addresses. The planes point into this local array
    // and not into the arena, so this image must not be passed to freeImage.
    uint8_t bytes[64] = {};
    Image img{};
    zul_plix_construct_Image(&img, arena.heap());
    EXPECT_EQ(zul_plix_HDRUtil_isValidImage(nullptr), 0);
    EXPECT_EQ(zul_plix_HDRUtil_isValidImage(&img), 0);  // format 255
    img.plane0 = bytes;
    img.format = kFormatUint8;
    img.width = 0;
    EXPECT_EQ(zul_plix_HDRUtil_isValidImage(&img), 1);  // width is not looked at
    img.format = 1;                                     // RGB888: no size in the model
    EXPECT_EQ(zul_plix_HDRUtil_isValidImage(&img), 0);
    img.format = kFormatYuv420SemiPlanar;
    EXPECT_EQ(zul_plix_HDRUtil_isValidImage(&img), 0);  // plane 1 missing
    img.plane1 = bytes + 16;
    EXPECT_EQ(zul_plix_HDRUtil_isValidImage(&img), 1);
    img.format = kFormatYuv420Planar;
    EXPECT_EQ(zul_plix_HDRUtil_isValidImage(&img), 0);  // plane 2 missing
    img.plane2 = bytes + 32;
    EXPECT_EQ(zul_plix_HDRUtil_isValidImage(&img), 1);
    img.plane0 = nullptr;
    EXPECT_EQ(zul_plix_HDRUtil_isValidImage(&img), 0);
}

TEST(PixelOpFrame, AssignKeepsTheBlockOnlyForTheSameLayout) {
    TestArena arena(1 << 16);
    Image img{};
    zul_plix_construct_Image(&img, arena.heap());
    ASSERT_EQ(zul_plix_HDRUtil_assignImage(&img, 100, 50, kFormatUint8), 0);
    uint8_t* block = img.plane0;
    const uint32_t used = arena.bytesInUse();
    // A marker pixel: if it survives the next call, the block was neither replaced nor cleared.
    block[0] = 77;
    // Same size and format: kept, no arena traffic, pixels unchanged.
    arena.failAt(1);
    EXPECT_EQ(zul_plix_HDRUtil_assignImage(&img, 100, 50, kFormatUint8), 0);
    EXPECT_EQ(img.plane0, block);
    EXPECT_EQ(block[0], 77);
    // The armed failure was not used up because nothing was allocated. It has to be cleared here,
    // or the reallocation for 51 rows would fail.
    arena.failAt(0);
    // Same pixel count, other sides: kept with the pitch of the new width.
    EXPECT_EQ(zul_plix_HDRUtil_assignImage(&img, 50, 100, kFormatUint8), 0);
    EXPECT_EQ(img.plane0, block);
    // 50 x 100 and 100 x 50 are both 5000 one-byte pixels, so the block fits and only the sides
    // and the pitch are rewritten.
    EXPECT_EQ(img.pitch0, 50);
    EXPECT_EQ(img.width, 50);
    EXPECT_EQ(arena.bytesInUse(), used);
    // Another row count or another format: released and allocated again.
    EXPECT_EQ(zul_plix_HDRUtil_assignImage(&img, 100, 51, kFormatUint8), 0);
    EXPECT_EQ(img.height, 51);
    EXPECT_EQ(zul_plix_HDRUtil_assignImage(&img, 100, 51, kFormatInt32), 0);
    // Four bytes per pixel make the pitch 100 x 4. The 51 rows then take 20400 bytes, well above
    // the 5000 in use before.
    EXPECT_EQ(img.pitch0, 400);
    EXPECT_EQ(arena.bytesInUse() > used, true);
    EXPECT_EQ(zul_plix_HDRUtil_freeImage(&img), 0);
    EXPECT_EQ(img.format, kFormatNone);
    EXPECT_EQ(img.plane0, nullptr);
    EXPECT_TRUE(arena.allReturned());
    EXPECT_EQ(zul_plix_HDRUtil_freeImage(&img), 0);  // already empty
}

TEST(PixelOpFrame, AssignReallocatesWhenTheSamePixelCountNeedsMoreBytes) {
    TestArena arena(1 << 16);
    Image img{};
    zul_plix_construct_Image(&img, arena.heap());
    // YUV420 semi-planar 5x6 holds 48 bytes, 3x10 needs 50 (chroma sides even).
    ASSERT_EQ(zul_plix_HDRUtil_assignImage(&img, 5, 6, kFormatYuv420SemiPlanar), 0);
    // Luma takes 5 x 6 = 30 bytes and the chroma rows are rounded up to 6 bytes, 3 of them, for 18
    // more. At 3 x 10 the chroma is 5 rows of 4 bytes, so 30 + 20 = 50.
    ASSERT_EQ(zul_plix_Image_getSize(5, 6, kFormatYuv420SemiPlanar, 0), 48);
    ASSERT_EQ(zul_plix_Image_getSize(3, 10, kFormatYuv420SemiPlanar, 0), 50);
    // The next allocation fails: a kept block would not notice.
    arena.failAt(1);
    // Both shapes have 30 pixels, so comparing pixel counts is not enough. The out-of-memory
    // result proves that an allocation was attempted.
    EXPECT_EQ(zul_plix_HDRUtil_assignImage(&img, 3, 10, kFormatYuv420SemiPlanar), zul_plix_result::kOutOfMemory);
    EXPECT_EQ(zul_plix_HDRUtil_assignImage(&img, 3, 10, kFormatYuv420SemiPlanar), 0);
    // 6x5 holds the same 48 bytes as 5x6: the block is kept.
    ASSERT_EQ(zul_plix_HDRUtil_assignImage(&img, 5, 6, kFormatYuv420SemiPlanar), 0);
    uint8_t* block = img.plane0;
    EXPECT_EQ(zul_plix_HDRUtil_assignImage(&img, 6, 5, kFormatYuv420SemiPlanar), 0);
    EXPECT_EQ(img.plane0, block);
    // The chroma plane follows the 6 x 5 = 30 luma bytes, so its address must be recomputed even
    // when the block is kept.
    EXPECT_EQ(img.plane1, block + 30);
    EXPECT_EQ(zul_plix_HDRUtil_freeImage(&img), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(PixelOpFrame, AssignReportsExhaustionAndLeavesTheImageEmpty) {
    TestArena arena(1 << 16);
    Image img{};
    zul_plix_construct_Image(&img, arena.heap());
    ASSERT_EQ(zul_plix_HDRUtil_assignImage(&img, 10, 10, kFormatUint8), 0);
    arena.failAt(1);
    EXPECT_EQ(zul_plix_HDRUtil_assignImage(&img, 10, 11, kFormatUint8), zul_plix_result::kOutOfMemory);
    // The old block is given back before the new one is requested, so a failure leaves neither.
    // That is why this test needs no freeImage at its end.
    EXPECT_EQ(img.plane0, nullptr);
    EXPECT_TRUE(arena.allReturned());
    EXPECT_EQ(zul_plix_HDRUtil_assignImage(&img, -1, 11, kFormatUint8), zul_plix_result::kInvalidArgument);
}

// A task that counts the rows of its slice and records whether an operation
// started inside it on the same executor would fork.
struct CountBlock {
    SliceHeader header;
    // The counters are atomic and held by pointer, so slices on different threads add to the same
    // ones.
    std::atomic<int32_t>* calls;
    std::atomic<int32_t>* nestedForks;
    zul_plix::ParallelExecutor* other;
};

int32_t countTask(void* p) {
    CountBlock* blk = static_cast<CountBlock*>(p);
    // The scope marks this thread as being inside a task of the executor. Without it the check for
    // 1000 rows below would report a fork.
    TaskScope scope(blk->header.executor);
    blk->calls->fetch_add(1);
    if (blk->header.executor != nullptr) {
        // 1000 rows lie far above the fork threshold of 100, so only the mark can make this run
        // inline.
        if (!runsInline(blk->header.executor, 1000)) blk->nestedForks->fetch_add(1);
        // Another executor, or none, is unaffected by the mark.
        if (runsInline(blk->other, 1000) != (blk->other == nullptr)) blk->nestedForks->fetch_add(100);
    }
    return 0;
}

TEST(PixelOpFrame, InlineBelowTheThresholdForksAtIt) {
    for (int32_t workers : {0, 1, 2, 4}) {
        TestExecutor ex(workers);
        TestExecutor other(0);
        const int32_t n = zul_plix_ParallelExecutor_getNumberOfWorkers(ex.get());
        // The count includes one thread beyond the requested workers, so an executor made with 0
        // workers still reports 1.
        EXPECT_EQ(n, workers + 1);
        std::atomic<int32_t> calls{0}, nested{0};
        CountBlock blk{};
        blk.calls = &calls;
        blk.nestedForks = &nested;
        blk.other = other.get();
        EXPECT_EQ(runSlices(ex.get(), 99, countTask, &blk), 0);
        EXPECT_EQ(calls.load(), 1);
        // An inline run fills in the caller's own block, so the slice count can be read back here.
        EXPECT_EQ(blk.header.n, 1);
        calls = 0;
        EXPECT_EQ(runSlices(ex.get(), 100, countTask, &blk), 0);
        // At 100 rows the task is called once per thread. With 0 workers that is a single call
        // again.
        EXPECT_EQ(calls.load(), n);
        EXPECT_EQ(nested.load(), 0);
        EXPECT_EQ(runSlices(nullptr, 5000, countTask, &blk), 0);
        // Without an executor even 5000 rows are one call, added to the n calls counted above.
        EXPECT_EQ(calls.load(), n + 1);
    }
}

TEST(PixelOpFrame, FailedForkStopsForkingJoinsAndReportsItsCode) {
    for (int32_t code : {zul_plix_result::kOutOfMemory, zul_plix_result::kInvalidState, kExecutorShutDown}) {
        TestExecutor ex(4);
        std::atomic<int32_t> calls{0}, nested{0};
        CountBlock blk{};
        blk.calls = &calls;
        blk.nestedForks = &nested;
        {
            // The third fork reports the given code. The scope ends before the checks below, so
            // the failure is in force for this one run only.
            ForkFailure fail(3, code);
            EXPECT_EQ(runSlices(ex.get(), 500, countTask, &blk), code);
            // Three attempts and no more: after the failure the remaining slices are neither
            // forked nor run inline, so 2 of the 5 slices are executed.
            EXPECT_EQ(fail.forks(), 3);
        }
        // The two forked before the failure have run and been collected.
        EXPECT_EQ(calls.load(), 2);
        // No task may stay queued after the failure, since a task left behind could still use the
        // block after this function returns.
        EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(ex.get()), 0);
    }
}

// A task that marks the rows of its slice (nearest rule over the block's row
// count), counts its calls, and returns its slice's bit when asked to fail.
struct MarkBlock {
    SliceHeader header;
    int32_t rows;
    // The chosen slice returns a non-zero bit but still marks its rows, so a failure does not
    // disturb the coverage check.
    int32_t failingSlice;  // -1: none
    std::atomic<int32_t>* marks;  // one per row
    std::atomic<int32_t>* calls;
    std::atomic<int32_t>* nestedForks;
};

int32_t markTask(void* p) {
    MarkBlock* blk = static_cast<MarkBlock*>(p);
    TaskScope scope(blk->header.executor);
    blk->calls->fetch_add(1);
    if (blk->header.executor != nullptr && !runsInline(blk->header.executor, 1000)) blk->nestedForks->fetch_add(1);
    const RowRange r = nearestSlice(blk->rows, blk->header.i, blk->header.n);
    // Marks are added and not set, so a row handled twice shows as 2.
    for (int32_t y = r.begin; y < r.end; ++y) blk->marks[y].fetch_add(1);
    return blk->header.i == blk->failingSlice ? 0x40 : 0;
}

struct MarkRun {
    std::vector<std::atomic<int32_t>> marks;
    std::atomic<int32_t> calls{0}, nested{0};
    MarkBlock blk{};
    // The vector gets its full size at once because atomics cannot be moved. It is not resized
    // later, so the pointer stored in the block stays valid.
    explicit MarkRun(int32_t rows) : marks(static_cast<size_t>(rows)) {
        blk.rows = rows;
        blk.failingSlice = -1;
        blk.marks = marks.data();
        blk.calls = &calls;
        blk.nestedForks = &nested;
    }
    // Counts the rows marked exactly the given number of times. A result for 1 equal to the row
    // count means that no row was missed or repeated.
    int32_t rowsMarked(int32_t times) const {
        int32_t c = 0;
        for (const auto& m : marks) c += m.load() == times ? 1 : 0;
        return c;
    }
};

TEST(PixelOpFrame, ClaimedSlicesCoverEveryRowOnceOnEveryThreadCount) {
    struct Case {
        // Workers of -1 means no executor. The slice count is four per thread, limited by rows /
        // 32: 5 threads give 20 slices for 5000 rows but 10 for 320. For 100 rows the limit of 3
        // is below the thread count, so the run falls back to one slice per thread, 5 in all. 99
        // rows stay inline.
        int32_t workers, rows, slices;  // slices: calls of the task
    };
    // 5 threads: 20 slices of at least 32 rows; fewer rows make fewer
    // slices, and no more than the threads a run as runSlices.
    for (const Case& c : {Case{-1, 5000, 1}, Case{0, 5000, 4}, Case{1, 5000, 8}, Case{4, 5000, 20},
                          Case{4, 99, 1}, Case{4, 100, 5}, Case{4, 320, 10}, Case{4, 160, 5}, Case{8, 3001, 36}}) {
        TestExecutor ex(c.workers);
        MarkRun run(c.rows);
        EXPECT_EQ(runClaimedSlices(ex.get(), c.rows, markTask, &run.blk), 0) << c.workers << " " << c.rows;
        EXPECT_EQ(run.calls.load(), c.slices) << c.workers << " " << c.rows;
        EXPECT_EQ(run.rowsMarked(1), c.rows);
        EXPECT_EQ(run.nested.load(), 0);
        // The task count can only be asked where an executor exists, which is not so for the case
        // with -1 workers.
        if (ex.get() != nullptr) {
            EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(ex.get()), 0);
        }
    }
}

TEST(PixelOpFrame, ClaimedSlicesOrTheSliceResults) {
    TestExecutor ex(4);
    MarkRun run(5000);
    // One of the 20 slices fails. Its bit must reach the caller, and the others must still run, as
    // the full row count below shows.
    run.blk.failingSlice = 13;
    EXPECT_EQ(runClaimedSlices(ex.get(), 5000, markTask, &run.blk), 0x40);
    EXPECT_EQ(run.rowsMarked(1), 5000);
}

TEST(PixelOpFrame, ClaimedSlicesAfterAFailedForkWriteOnlyTheForkedShares) {
    for (int32_t code : {zul_plix_result::kOutOfMemory, kExecutorShutDown}) {
        TestExecutor ex(4);
        MarkRun run(500);
        {
            ForkFailure fail(3, code);
            // Without the failure, 500 rows on 5 threads would make 15 claimed slices. After a
            // failed fork the rows written follow the plain split into 5 slices of 100 instead, so
            // the outcome does not depend on which thread claimed what.
            EXPECT_EQ(runClaimedSlices(ex.get(), 500, markTask, &run.blk), code);
            EXPECT_EQ(fail.forks(), 3);
        }
        // Slices 0 and 1 of 5 (rows 0..199), as runSlices leaves them.
        EXPECT_EQ(run.calls.load(), 2);
        // ASSERT stops at the first wrong row, which avoids hundreds of messages for one misplaced
        // border.
        for (int32_t y = 0; y < 500; ++y) ASSERT_EQ(run.marks[y].load(), y < 200 ? 1 : 0) << y;
        EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(ex.get()), 0);
    }
}

}  // namespace
