/*
 * Drives the executor through its C-style interface with small task and part functions that leave
 * a countable trace. The path is construct, adjust the settings fields, init, then fork and join
 * for single tasks or execute for an indexed run of parts, then destruct. Results come back as the
 * bitwise OR of what the functions returned, so the helpers return chosen bits and the tests
 * compare the combined word. Tasks and tests share counters that several threads may touch at
 * once, hence the atomic calls. Arena usage is compared before and after to show that task blocks,
 * queues and threads were given back. The last group calls executeOnSpinningWorkers, which
 * bypasses the queues.
 */
#include "concurrent/parallel_executor.h"

#include <gtest/gtest.h>

#include <vector>

#include "arena_fixture.h"
#include "concurrent/atomic.h"
#include "support/test_arena.h"

using namespace quendra_test;
using zul_plix::ParallelExecutor;
using zul_plix::ParallelExecutorTask;

namespace {

// --- task and part functions ---

struct Slot {
    // Fork copies this block, so input may change as soon as the fork returns. The storage behind
    // output is not copied and must live until the task has been joined.
    int32_t input;
    int32_t* output;
};

// Leaves its trace through the output pointer and returns 0, so it adds no bits to the result of a
// join.
int32_t writeDouble(void* data) {
    auto* s = static_cast<Slot*>(data);
    *s->output = 2 * s->input;
    return 0;
}

// Lets a test choose a task's result: the first four bytes of the data block become the return
// value. The block must hold at least four bytes.
int32_t returnWord(void* data) { return *static_cast<int32_t*>(data); }

// Ignores its argument, so it can run with null data. The nonzero result shows that it did run.
int32_t noData(void*) { return 0x40; }

// Trace of one run of parts. The counters only grow, so a tally must start zeroed, as in Tally
// tally{}, and a fresh one is needed wherever counts are compared exactly.
struct Tally {
    volatile int32_t runs;
    volatile int32_t seen[64];
    // Written with a plain store by each part. Parts of the same run store the same total, so it
    // does not matter which of them writes last.
    volatile int32_t partsSeen;
    // Not atomic: an entry belongs to the part with that index, and the tests read it after the
    // run has returned.
    uintptr_t threadOf[64];
};

// Records which part ran, on which thread, and returns one bit per index. Three parts return 1, 2
// and 4, which OR to 7, so a missing part shows as a missing bit. Index 32 would reuse bit 0, so
// the result identifies parts only for runs of up to 32.
int32_t markPart(void* arg, int32_t index, int32_t parts) {
    auto* t = static_cast<Tally*>(arg);
    zul_plix_AtomicInt32_incrementAndGet(&t->runs);
    // Keeps a wrong index from writing outside the arrays. Such a call has already been counted in
    // runs, so it still makes the totals disagree.
    if (index >= 0 && index < 64) {
        zul_plix_AtomicInt32_incrementAndGet(&t->seen[index]);
        t->threadOf[index] = zul_plix_Thread_getId();
    }
    t->partsSeen = parts;
    return static_cast<int32_t>(1u << (index & 31));
}

// Log of the affinity masks passed to the callback, in order of arrival. It must start zeroed
// because calls doubles as the next free index.
struct Recorder {
    volatile int32_t calls;
    uint32_t masks[64];
};

int32_t recordMask(void* user, uint32_t mask) {
    auto* r = static_cast<Recorder*>(user);
    // The atomic increment hands each caller its own index, so workers that pin themselves at the
    // same time cannot write the same entry.
    int32_t i = zul_plix_AtomicInt32_getAndIncrement(&r->calls);
    if (i < 64) {
        // Calls after the 64th are still counted but their masks are dropped.
        r->masks[i] = mask;
    }
    return 0;
}

// A fixed answer makes the automatic worker count independent of the machine that runs the tests.
int32_t eightProcessors(void*) { return 8; }

// Owns an arena and an executor built on it. The constructor stops before init, so a test can
// still change settings such as coreMask or workerSpins and choose the worker slots and queue
// capacity itself.
struct Executor {
    explicit Executor(int32_t requested, int32_t callerRuns, int32_t arenaBytes = 1 << 16) : arena(arenaBytes) {
        zul_plix_construct_ParallelExecutor(&pe, &arena.env);
        // These settings must follow the construct call, which writes its own defaults, and
        // precede init, which starts workers according to them.
        pe.requestedWorkers = requested;
        pe.callerRuns = callerRuns;
        // Construct switches affinity on. Here it is off, so that ordinary tests do not tie
        // threads to cores.
        pe.affinity = 0;
    }
    // Runs before the arena member is destroyed, so the executor can still return its memory. A
    // test may destruct earlier to check the code: a second destruct finds nothing left and
    // returns 0.
    ~Executor() { zul_plix_destruct_ParallelExecutor(&pe); }
    Arena arena;
    ParallelExecutor pe;
};

// --- null executor ---

TEST(ParallelExecutorTest, NullExecutorRunsOnTheCallingThread) {
    int32_t out = 0;
    Slot s{21, &out};
    // Without an executor the function runs inside fork, and fork returns the function's own
    // result instead of a queueing status. Nothing is left over for the later joins.
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(nullptr, writeDouble, &s, sizeof(s)), 0);
    EXPECT_EQ(out, 42);
    int32_t word = kOutOfMemory;
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(nullptr, returnWord, &word, sizeof(word)), kOutOfMemory);
    EXPECT_EQ(zul_plix_ParallelExecutor_join(nullptr), 0);
    int32_t result = 5;
    // join2 returns its own status and writes the combined task result through the pointer. The 5
    // put there beforehand shows that 0 is really written.
    EXPECT_EQ(zul_plix_ParallelExecutor_join2(nullptr, &result), 0);
    EXPECT_EQ(result, 0);

    Tally tally{};
    result = 0;
    // Zero parts asks for one part per worker. A null executor counts as one worker, the caller,
    // so a single part runs and returns bit 0, which is 1.
    EXPECT_EQ(zul_plix_ParallelExecutor_execute(nullptr, markPart, &tally, 0, &result), 0);
    EXPECT_EQ(tally.runs, 1);
    EXPECT_EQ(tally.seen[0], 1);
    EXPECT_EQ(tally.partsSeen, 1);
    EXPECT_EQ(result, 1);
    Tally three{};
    EXPECT_EQ(zul_plix_ParallelExecutor_execute(nullptr, markPart, &three, 3, &result), 0);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(three.threadOf[2], zul_plix_Thread_getId());

    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfWorkers(nullptr), 1);
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfActualWorkers(nullptr), 1);
    // With no executor there are no queues to count, and -1 keeps that apart from an empty queue,
    // which reports 0.
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(nullptr), -1);
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfWaitingTasks(nullptr), -1);
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfFinishedTasks(nullptr), -1);
    EXPECT_EQ(zul_plix_ParallelExecutor_shutdown(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_destruct_ParallelExecutor(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_construct_ParallelExecutor(nullptr, nullptr), kInvalidArgument);
}

TEST(ParallelExecutorTest, ArgumentChecks) {
    // No worker is started, so a fork accepted by mistake would stay queued and show in the task
    // count below.
    Executor e(0, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 4, 8), 0);
    int32_t word = 0;
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, nullptr, &word, 4), kInvalidArgument);
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, nullptr, 4), kInvalidArgument);
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &word, -1), kInvalidArgument);
    // A null executor normally means running the function directly, but the function itself is
    // checked first.
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(nullptr, nullptr, &word, 4), kInvalidArgument);
    EXPECT_EQ(zul_plix_ParallelExecutor_execute(&e.pe, nullptr, nullptr, 1, nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_ParallelExecutor_execute(nullptr, nullptr, nullptr, 1, nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(&e.pe), 0);
    // Null data with size 0 is a task without data.
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, noData, nullptr, 0), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0x40);
}

TEST(ParallelExecutorTest, ConstructDefaultsAndInitRefusals) {
    Arena arena(1 << 14);
    ParallelExecutor pe;
    // Fills the object with nonzero bytes, so the values checked below must have been written by
    // construct and cannot be left over from zeroed memory.
    std::memset(&pe, 0x5A, sizeof(pe));
    ASSERT_EQ(zul_plix_construct_ParallelExecutor(&pe, &arena.env), 0);
    EXPECT_EQ(pe.env, &arena.env);
    EXPECT_EQ(pe.requestedWorkers, -1);
    EXPECT_EQ(pe.callerRuns, 0);
    EXPECT_EQ(pe.affinity, 1);
    EXPECT_EQ(pe.coreMask, 0u);
    EXPECT_EQ(pe.threads, nullptr);
    EXPECT_EQ(zul_plix_ParallelExecutor_init(nullptr, 1, 1), kInvalidArgument);
    EXPECT_EQ(zul_plix_ParallelExecutor_init(&pe, 0, 1), kInvalidArgument);
    EXPECT_EQ(zul_plix_ParallelExecutor_init(&pe, 1, 0), kInvalidArgument);
    // With no worker threads and callerRuns still 0, no thread is left to take tasks from the
    // queue.
    pe.requestedWorkers = 0;
    EXPECT_EQ(zul_plix_ParallelExecutor_init(&pe, 4, 4), kInvalidArgument);  // nobody would run tasks
    EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&pe), 0);                   // never initialised
    // The refused init calls leave no allocation behind.
    EXPECT_EQ(arena.inUse(), 0u);
}

// The size is the sum of the thread slots, two queues (tasks and finished tasks) and one block per
// task. With 4 workers, capacity 64 and 8 tasks of 20 data bytes, the last term is 8 * (20 + the
// task header).
TEST(ParallelExecutorTest, BufferSize) {
    const int32_t q = zul_plix_LinkedBlockingQueue_getBufferSize(64);
    const int32_t thread = static_cast<int32_t>(sizeof(zul_plix::Thread));
    const int32_t task = static_cast<int32_t>(sizeof(ParallelExecutorTask));
    EXPECT_EQ(zul_plix_ParallelExecutor_getBufferSize(64, 64, 0, 0), 64 * thread + 2 * q);
    EXPECT_EQ(zul_plix_ParallelExecutor_getBufferSize(4, 64, 20, 8), 4 * thread + 2 * q + 8 * (20 + task));
    EXPECT_EQ(zul_plix_ParallelExecutor_getBufferSize(0, 64, 0, 0), -1);
    EXPECT_EQ(zul_plix_ParallelExecutor_getBufferSize(1, 0, 0, 0), -1);
    EXPECT_EQ(zul_plix_ParallelExecutor_getBufferSize(1, 1, -1, 0), -1);
    EXPECT_EQ(zul_plix_ParallelExecutor_getBufferSize(1, 1, 0, -1), -1);
    // Two tasks of INT32_MAX bytes do not fit the int32_t result, so the size is refused instead
    // of wrapping to a small number.
    EXPECT_EQ(zul_plix_ParallelExecutor_getBufferSize(1, 1, INT32_MAX, 2), -1);
}

// --- worker count rule ---

TEST(ParallelExecutorTest, WorkerCountRule) {
    struct Case {
        // A request of -1 derives the count from the processors and applies the caps. A request of
        // zero or more is taken as given in these rows: the last one starts six workers with a
        // capacity of six, where the cap of capacity - 1 would give five.
        int32_t requested, callerRuns, maxWorkers, capacity, processors;
        // The second number is the first plus callerRuns. With 8 processors, the caller running
        // and two slots, 7 is capped to 2 started, and the caller makes 3.
        int32_t started, workers;
    };
    const Case cases[] = {
        {4, 1, 64, 64, 0, 4, 5},   // the merge interface's shape
        {0, 1, 64, 64, 0, 0, 1},   // the caller alone
        {-1, 1, 64, 64, 8, 7, 8},  // processors minus the caller
        {-1, 0, 64, 64, 8, 8, 8},
        {-1, 1, 64, 4, 8, 3, 4},   // capped by capacity - 1
        {-1, 1, 2, 64, 8, 2, 3},   // capped by the slots
        {-1, 0, 64, 64, 0, 1, 1},  // no processor callback: one processor
        {6, 0, 64, 6, 0, 6, 6},
    };
    for (const Case& c : cases) {
        Executor e(c.requested, c.callerRuns);
        if (c.processors > 0) {
            // Must be registered before init, which asks for the processor count while it decides
            // how many workers to start. A 0 in the table leaves the callback out.
            zul_plix_IF_SyscallCallback_register_getNumberOfProcessors(&e.arena.env, eightProcessors, nullptr);
        }
        ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, c.maxWorkers, c.capacity), 0) << c.requested;
        EXPECT_EQ(e.pe.started, c.started) << c.requested << " " << c.capacity << " " << c.maxWorkers;
        EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfWorkers(&e.pe), c.workers) << c.requested;
        // Every worker reports itself active (the caller counts as one).
        EXPECT_TRUE(waitFor([&] {
            // A started thread reports itself a little later than init returns, so the count is
            // waited for and not read once.
            return zul_plix_ParallelExecutor_getNumberOfActualWorkers(&e.pe) == c.started + c.callerRuns;
        }));
        EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&e.pe), 0);
        EXPECT_EQ(e.arena.inUse(), 0u);
    }
}

TEST(ParallelExecutorTest, MoreWorkersStartWhenTheRequestGrows) {
    Executor e(1, 0);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 8, 16), 0);
    EXPECT_EQ(e.pe.started, 1);
    // Init reserved eight slots but started one worker. The next fork looks at the request again
    // and starts the two that are missing.
    e.pe.requestedWorkers = 3;
    int32_t word = 0;
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &word, 4), 0);
    EXPECT_EQ(e.pe.started, 3);
    e.pe.requestedWorkers = 1;  // workers are never stopped before destruct
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &word, 4), 0);
    EXPECT_EQ(e.pe.started, 3);
    EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0);
}

// --- affinity ---

TEST(ParallelExecutorTest, CoreTableFromTheMask) {
    Executor e(0, 1);
    // 0xA is binary 1010, so bits 1 and 3 are set and the table becomes {1, 3}. The mask has to be
    // in place before init, which builds the table.
    e.pe.coreMask = 0xAu;
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 4, 4), 0);
    ASSERT_EQ(e.pe.coreCount, 2);
    EXPECT_EQ(e.pe.coreTable[0], 1);
    EXPECT_EQ(e.pe.coreTable[1], 3);
    Recorder rec{};
    // Registered after init, so the three calls counted below are the ones made by the loop.
    zul_plix_IF_SyscallCallback_register_setThreadAffinityMask(&e.arena.env, recordMask, &rec);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(zul_plix_ParallelExecutor_setWorkerAffinity(&e.pe, i), 0);
    }
    ASSERT_EQ(rec.calls, 3);
    EXPECT_EQ(rec.masks[0], 0x2u);  // worker 0 on core 1
    EXPECT_EQ(rec.masks[1], 0x8u);  // worker 1 on core 3
    // The worker index wraps around the table: 2 % 2 = 0 selects core 1, which is mask 0x2.
    EXPECT_EQ(rec.masks[2], 0x2u);  // worker 2 on core 1 again

    e.pe.coreCount = 0;  // no table: worker i on core i, none past 31
    EXPECT_EQ(zul_plix_ParallelExecutor_setWorkerAffinity(&e.pe, 5), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_setWorkerAffinity(&e.pe, 32), 0);
    // Worker 5 gives 1 << 5 = 0x20. Index 32 has no bit in a 32-bit mask and passes 0.
    EXPECT_EQ(rec.masks[3], 0x20u);
    EXPECT_EQ(rec.masks[4], 0u);
}

TEST(ParallelExecutorTest, WorkersPinThemselvesAndTheCallerIsReleasedOnDestruct) {
    // Built by hand instead of with the Executor fixture, because that one turns affinity off and
    // this test needs the default of 1.
    Arena arena(1 << 16);
    Recorder rec{};
    // Registered before init, so that the mask set by init itself is the first one recorded.
    zul_plix_IF_SyscallCallback_register_setThreadAffinityMask(&arena.env, recordMask, &rec);
    ParallelExecutor pe;
    ASSERT_EQ(zul_plix_construct_ParallelExecutor(&pe, &arena.env), 0);
    pe.requestedWorkers = 2;
    pe.callerRuns = 1;
    pe.coreMask = 0x30u;  // cores 4 and 5
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&pe, 4, 8), 0);
    // init's own destruct gives the caller every core first; then the two
    // workers (indices 1 and 2) and the caller (index 0) pin themselves.
    ASSERT_TRUE(waitFor([&] { return rec.calls >= 4; }));
    EXPECT_EQ(rec.masks[0], 0xFFFFFFFFu);
    int n4 = 0;
    int n5 = 0;
    for (int i = 1; i < 4; ++i) {
        // The caller and the workers pin themselves in an order the scheduler decides, so the
        // masks are counted and not checked by position. With the table {4, 5}, indices 0 and 2
        // give 1 << 4 = 0x10 and index 1 gives 1 << 5 = 0x20.
        n4 += rec.masks[i] == 0x10u;
        n5 += rec.masks[i] == 0x20u;
    }
    EXPECT_EQ(n4, 2);  // caller (0) and worker 2
    EXPECT_EQ(n5, 1);  // worker 1
    EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&pe), 0);
    // Destruct makes the last call and allows the calling thread all cores again, so the pinning
    // does not outlive the executor.
    EXPECT_EQ(rec.masks[rec.calls - 1], 0xFFFFFFFFu);
}

// --- fork and join ---

TEST(ParallelExecutorTest, ForkCopiesTheArgumentBlock) {
    // With 0 workers the tasks wait until join and the caller runs them then, long after s was
    // changed. With 2 workers they may run while the loop is still forking.
    for (int32_t workers : {0, 2}) {
        Executor e(workers, 1);
        ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 4, 16), 0);
        int32_t out[8] = {};
        // One slot is reused for all eight forks. If a task kept a pointer to it, several outputs
        // would be lost or wrong.
        Slot s{0, nullptr};
        for (int32_t i = 0; i < 8; ++i) {
            s.input = i + 1;
            s.output = &out[i];
            ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, writeDouble, &s, sizeof(s)), 0);
        }
        s.input = 1000;  // the tasks hold their own copies
        EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0);
        for (int32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(out[i], 2 * (i + 1)) << workers;
        }
        EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(&e.pe), 0);
    }
}

TEST(ParallelExecutorTest, JoinReportsEveryTaskResult) {
    Executor e(2, 0);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 4, 16), 0);
    // Taken after init, because the threads and queues hold arena memory until destruct. The
    // comparison is therefore against this level and not against 0.
    uint32_t before = e.arena.inUse();
    int32_t words[] = {0, kOutOfMemory, 0x10, 0};
    for (int32_t w : words) {
        // The address of the loop variable is good enough here, since fork copies the four bytes
        // before the next turn overwrites them.
        ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &w, 4), 0);
    }
    // The four results are ORed together: 0x10 comes from the third task, the sign bit from
    // kOutOfMemory, and the zeros add nothing. One failing task cannot be hidden by a later
    // success.
    EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), static_cast<int32_t>(0x80000014u));
    EXPECT_EQ(e.arena.inUse(), before);  // every task block returned

    ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &words[1], 4), 0);
    int32_t result = 0;
    // The join itself succeeds and returns 0, even though the task it collected reports an error.
    // Plain join, which has a single return value, gives the task result instead.
    EXPECT_EQ(zul_plix_ParallelExecutor_join2(&e.pe, &result), 0);
    EXPECT_EQ(result, kOutOfMemory);
    EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0);  // nothing outstanding
}

TEST(ParallelExecutorTest, CallerAloneRunsEveryTaskInJoin) {
    Executor e(0, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 4, 8), 0);
    EXPECT_EQ(e.pe.started, 0);
    Tally tally{};
    // Through execute the caller also runs every part itself.
    int32_t result = 0;
    // Parts 0 to 3 return 1, 2, 4 and 8, which OR to 0xF.
    EXPECT_EQ(zul_plix_ParallelExecutor_execute(&e.pe, markPart, &tally, 4, &result), 0);
    EXPECT_EQ(result, 0xF);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tally.threadOf[i], zul_plix_Thread_getId());
    }
    int32_t out = 0;
    Slot s{4, &out};
    ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, writeDouble, &s, sizeof(s)), 0);
    // Fork only queues when there are no workers. The task waits until the caller starts working
    // in join.
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfWaitingTasks(&e.pe), 1);
    EXPECT_EQ(out, 0);  // nobody ran it yet
    EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0);
    EXPECT_EQ(out, 8);
}

TEST(ParallelExecutorTest, ForkRefusedWhenTheTaskQueueIsFull) {
    Executor e(0, 1);
    // Two places and no workers: nothing leaves the queue before the join, so the third fork is
    // refused every time and not just on some schedules.
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 4, 2), 0);
    int32_t word = 0x20;
    ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &word, 4), 0);
    ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &word, 4), 0);
    uint32_t held = e.arena.inUse();
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &word, 4), kInvalidState);
    EXPECT_EQ(e.arena.inUse(), held);  // the refused task was not kept
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(&e.pe), 2);
    // The two accepted tasks return the same bit, so the result cannot tell how many ran. The task
    // count above and the arena level do that.
    EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0x20);
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(&e.pe), 0);
}

TEST(ParallelExecutorTest, ForkRefusedWhenTheFinishedQueueCouldNotHoldEveryTask) {
    Executor e(1, 0);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 4, 2), 0);
    int32_t word = 0;
    ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &word, 4), 0);
    ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &word, 4), 0);
    // Waits until the worker has moved both tasks from the task queue to the finished queue, so
    // that the refusal below cannot come from a full task queue.
    ASSERT_TRUE(waitFor([&] { return zul_plix_ParallelExecutor_getNumberOfFinishedTasks(&e.pe) == 2; }));
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfWaitingTasks(&e.pe), 0);
    // The task queue has room, but a third task could never be collected.
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &word, 4), kInvalidState);
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(&e.pe), 2);
    EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0);
    // The join collected both tasks and freed their places, so forking works again without another
    // init.
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &word, 4), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0);
}

TEST(ParallelExecutorTest, ForkWithExhaustedArena) {
    Executor e(0, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 2, 4), 0);
    // Used up after init, so the allocation that fails is the one for the task block. The task
    // count must then stay 0, or a later join would wait for a task that does not exist.
    exhaust(e.arena);
    int32_t word = 0;
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &word, 4), kOutOfMemory);
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(&e.pe), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0);
}

TEST(ParallelExecutorTest, ShutdownCancelsQueuedTasks) {
    Executor e(0, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 2, 4), 0);
    int32_t out = 0;
    Slot s{3, &out};
    ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, writeDouble, &s, sizeof(s)), 0);
    ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, writeDouble, &s, sizeof(s)), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_shutdown(&e.pe), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfWaitingTasks(&e.pe), 0);
    // Cancelled tasks are moved to the finished queue with state 2, so join can collect and free
    // them like tasks that ran.
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfFinishedTasks(&e.pe), 2);
    // After shutdown fork returns the cancelled state 2 and queues nothing, so the join below
    // finds just the two earlier tasks and gives 2 | 2 = 2.
    EXPECT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, writeDouble, &s, sizeof(s)), 2);
    EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 2);
    EXPECT_EQ(out, 0);  // neither task ran
    // An execute after shutdown runs no part and says so.
    Tally tally{};
    int32_t result = 0;
    // The return code is 0 although no part ran. A caller has to look at the result, where 2 means
    // cancelled.
    EXPECT_EQ(zul_plix_ParallelExecutor_execute(&e.pe, markPart, &tally, 2, &result), 0);
    EXPECT_EQ(tally.runs, 0);
    EXPECT_EQ(result, 2);
}

TEST(ParallelExecutorTest, DestructCancelsAndCollectsLeftTasks) {
    Executor e(0, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 2, 4), 0);
    int32_t word = 0;
    ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &word, 4), 0);
    // Destruct collects what join would have collected and returns the combined states, so a
    // nonzero value here need not mean that the release failed.
    EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&e.pe), 2);  // the cancelled task's state
    EXPECT_EQ(e.arena.inUse(), 0u);
    EXPECT_EQ(e.pe.env, nullptr);
}

// --- execute ---

TEST(ParallelExecutorTest, ExecuteRunsEveryIndexOnce) {
    struct Case {
        // An nParts of zero or less asks for one part per worker, with the caller counted when it
        // runs tasks: 3 workers and the caller give 4 parts, and -2 with 2 workers gives 2.
        int32_t workers, callerRuns, nParts, wantParts;
    };
    const Case cases[] = {
        {1, 0, 8, 8}, {2, 0, 8, 8}, {4, 1, 16, 16}, {3, 1, 0, 4}, {2, 0, -2, 2}, {0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        Executor e(c.workers, c.callerRuns);
        ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 8, 32), 0);
        // Repeated on the same executor, to show that a run leaves both queues empty and ready for
        // the next one.
        for (int round = 0; round < 3; ++round) {
            Tally tally{};
            int32_t result = -1;
            ASSERT_EQ(zul_plix_ParallelExecutor_execute(&e.pe, markPart, &tally, c.nParts, &result), 0);
            EXPECT_EQ(tally.runs, c.wantParts) << c.workers;
            EXPECT_EQ(tally.partsSeen, c.wantParts);
            for (int32_t i = 0; i < c.wantParts; ++i) {
                EXPECT_EQ(tally.seen[i], 1) << i;
            }
            // Parts 0 to n-1 set the n lowest bits: 4 parts give 1 + 2 + 4 + 8 = 15 = (1 << 4) -
            // 1. The table stays below 32 parts, where the shift would no longer be defined.
            EXPECT_EQ(static_cast<uint32_t>(result), (1u << c.wantParts) - 1u);
            EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfWaitingTasks(&e.pe), 0);
            EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfFinishedTasks(&e.pe), 0);
        }
    }
}

// Holds tasks on their workers until a test lets them go. The holding count tells the test how
// many tasks have arrived, and open releases them all together.
struct Gate {
    volatile int32_t open;
    volatile int32_t holding;
};

// Holds a worker until the gate opens (at most a few seconds).
int32_t waitAtGate(void* data) {
    // Fork copies the data block, so the block holds a pointer to the gate. Copying the gate
    // itself would leave each task waiting on a private one that nobody opens.
    Gate* g = *static_cast<Gate**>(data);
    zul_plix_AtomicInt32_incrementAndGet(&g->holding);
    // Adding 0 is used as an atomic read of the flag.
    waitFor([g] { return zul_plix_AtomicInt32_addAndGet(&g->open, 0) != 0; });
    return 0;
}

// Runs on a plain thread, which passes the gate's address straight through, so there is one
// pointer level less than in waitAtGate.
int32_t openGateLater(void* data) {
    auto* g = static_cast<Gate*>(data);
    // Gives the caller time to queue its parts and start waiting before the workers become free.
    sleepMillis(20);
    zul_plix_AtomicInt32_getAndSet(&g->open, 1);
    return 0;
}

TEST(ParallelExecutorTest, ExecuteWithARefusedPartWaitsForThePartsItQueued) {
    for (int32_t callerRuns : {0, 1}) {
        Executor e(2, callerRuns);
        ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 4, 3), 0);
        // Both workers are held by forked tasks, so exactly three of the five
        // part markers fit into the task queue.
        Gate gate{0, 0};
        Gate* gp = &gate;
        ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, waitAtGate, &gp, sizeof(gp)), 0);
        ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, waitAtGate, &gp, sizeof(gp)), 0);
        // Both tasks must have left the task queue first. One still waiting there would take a
        // place, and fewer than three parts would fit.
        ASSERT_TRUE(waitFor([&] { return gate.holding == 2; }));
        // The test thread is about to block in execute, so another thread has to open the gate.
        zul_plix::Thread opener;
        zul_plix_construct_Thread(&opener, &e.arena.env);
        ASSERT_EQ(zul_plix_Thread_start(&opener, openGateLater, &gate), 0);

        Tally tally{};
        int32_t result = 0;
        EXPECT_EQ(zul_plix_ParallelExecutor_execute(&e.pe, markPart, &tally, 5, &result), kInvalidState);
        // Exactly the three queued parts ran, and none runs after the return.
        EXPECT_EQ(tally.runs, 3);
        // Parts 0, 1 and 2 were accepted, giving 1 | 2 | 4 = 7. Parts 3 and 4 were refused and
        // leave no bits.
        EXPECT_EQ(result, 7);
        ASSERT_EQ(zul_plix_Thread_join(&opener), 0);
        EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0);  // the held tasks are still collected
        // Counted again after the workers are free. A part that ran after execute returned would
        // write to a tally the caller may already have given up.
        EXPECT_EQ(tally.runs, 3);
        EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfWaitingTasks(&e.pe), 0);
        EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfFinishedTasks(&e.pe), 0);
        // The executor is sound afterwards.
        Tally again{};
        EXPECT_EQ(zul_plix_ParallelExecutor_execute(&e.pe, markPart, &again, 3, &result), 0);
        EXPECT_EQ(again.runs, 3);
        EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&e.pe), 0);
        EXPECT_EQ(e.arena.inUse(), 0u);
    }
}

TEST(ParallelExecutorTest, ExecuteKeepsTasksForkedBeforeItForTheNextJoin) {
    struct Case {
        int32_t workers, callerRuns;
        bool surelySeen;  // the task comes back while execute waits
    };
    for (const Case& c : {Case{0, 1, true}, Case{1, 0, false}}) {
        Executor e(c.workers, c.callerRuns);
        ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 2, 8), 0);
        int32_t word = 0x100;
        ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &word, 4), 0);
        Tally tally{};
        int32_t result = 0;
        int32_t code = zul_plix_ParallelExecutor_execute(&e.pe, markPart, &tally, 2, &result);
        if (c.surelySeen) {
            // The caller works through the queue in order and meets the older task before its own
            // two parts. It reports this with kInvalidState, although both parts ran.
            EXPECT_EQ(code, kInvalidState);
        } else {
            // With a worker the older task may or may not come back while execute is waiting, so
            // both codes are accepted.
            EXPECT_TRUE(code == 0 || code == kInvalidState) << code;
        }
        EXPECT_EQ(tally.runs, 2);
        // The bits of the two parts, 1 | 2. The older task's 0x100 is kept out of this result and
        // appears in the join below.
        EXPECT_EQ(result, 3);
        // The task is handed back, and join still collects it.
        EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0x100);
        EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(&e.pe), 0);
        EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&e.pe), 0);
        EXPECT_EQ(e.arena.inUse(), 0u);
    }
}

TEST(ParallelExecutorTest, ExecuteCallerRunsEveryQueuedPartWhenTheFinishedQueueIsFull) {
    // The caller alone, a queue of two. An execute with two tasks outstanding
    // leaves them finished on the finished queue, which is then full.
    Executor e(0, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 2, 2), 0);
    int32_t words[] = {0x100, 0x200};
    for (int32_t& w : words) ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, returnWord, &w, 4), 0);
    Tally first{};
    int32_t result = 0;
    EXPECT_EQ(zul_plix_ParallelExecutor_execute(&e.pe, markPart, &first, 2, &result), kInvalidState);
    EXPECT_EQ(first.runs, 0);  // the task queue was full: no part queued
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfFinishedTasks(&e.pe), 2);
    // Both parts are queued now, but neither fits on the finished queue: the
    // caller still runs both (nobody else would) instead of waiting for ever.
    Tally second{};
    EXPECT_EQ(zul_plix_ParallelExecutor_execute(&e.pe, markPart, &second, 2, &result), kInvalidState);
    EXPECT_EQ(second.runs, 2);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfWaitingTasks(&e.pe), 0);
    // Both forked tasks survived the two runs, and their results combine to 0x100 | 0x200 = 0x300
    // with no bits from the parts.
    EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0x300);
    EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&e.pe), 0);
    EXPECT_EQ(e.arena.inUse(), 0u);
}

// --- tasks by hand ---

TEST(ParallelExecutorTest, TasksByHand) {
    Executor e(0, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 2, 2), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_newTask_v1(nullptr, returnWord, 4), nullptr);
    EXPECT_EQ(zul_plix_ParallelExecutor_newTask_v1(&e.pe, nullptr, 4), nullptr);
    // newTask copies the data and therefore refuses a null pointer with a nonzero size. newTask_v1
    // takes just a size and leaves the block zeroed for the caller to fill.
    EXPECT_EQ(zul_plix_ParallelExecutor_newTask(&e.pe, returnWord, nullptr, 4), nullptr);
    EXPECT_EQ(zul_plix_ParallelExecutor_deleteTask(nullptr, nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_ParallelExecutor_deleteTask(&e.pe, nullptr), kInvalidArgument);

    ParallelExecutorTask* blank = zul_plix_ParallelExecutor_newTask_v1(&e.pe, returnWord, 12);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->state, 0);
    EXPECT_EQ(blank->function, &returnWord);
    // The data block starts directly behind the task header, in the same allocation.
    const auto* bytes = reinterpret_cast<const uint8_t*>(blank) + sizeof(ParallelExecutorTask);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(bytes[i], 0);
    }
    EXPECT_EQ(zul_plix_ParallelExecutor_deleteTask(&e.pe, blank), 0);

    int32_t word = 0x33;
    ParallelExecutorTask* a = zul_plix_ParallelExecutor_newTask(&e.pe, returnWord, &word, 4);
    ParallelExecutorTask* b = zul_plix_ParallelExecutor_newTask(&e.pe, returnWord, &word, 4);
    ParallelExecutorTask* c = zul_plix_ParallelExecutor_newTask(&e.pe, returnWord, &word, 4);
    ASSERT_TRUE(a && b && c);
    // put and offer answer 1 when the task was accepted and 0 when it was not, unlike the
    // functions that return an error code.
    EXPECT_EQ(zul_plix_ParallelExecutor_put(nullptr, a), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_offer(&e.pe, nullptr), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_put(&e.pe, a), 1);
    EXPECT_EQ(zul_plix_ParallelExecutor_offerMillis(&e.pe, b, 5), 1);
    // A refused task stays with the caller. That is why c is deleted by hand at the end, while a
    // and b are collected and freed by the join.
    EXPECT_EQ(zul_plix_ParallelExecutor_offer(&e.pe, c), 0);  // full
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(&e.pe), 2);
    EXPECT_EQ(zul_plix_ParallelExecutor_poll(&e.pe), nullptr);  // nothing finished yet
    EXPECT_EQ(zul_plix_ParallelExecutor_pollMillis(&e.pe, 5), nullptr);
    EXPECT_EQ(zul_plix_ParallelExecutor_take(nullptr), nullptr);

    EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0x33);  // the caller ran both
    EXPECT_EQ(zul_plix_ParallelExecutor_deleteTask(&e.pe, c), 0);
}

TEST(ParallelExecutorTest, TakeCollectsByHand) {
    Executor e(1, 0);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 2, 2), 0);
    int32_t word = 0x11;
    ParallelExecutorTask* a = zul_plix_ParallelExecutor_newTask(&e.pe, returnWord, &word, 4);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(zul_plix_ParallelExecutor_offer(&e.pe, a), 1);
    // Waits until the worker has finished the task, then hands the block over. It no longer counts
    // as a task of the executor, and the taker reads its state and deletes it.
    ParallelExecutorTask* back = zul_plix_ParallelExecutor_take(&e.pe);
    EXPECT_EQ(back, a);
    EXPECT_EQ(back->state, 0x11);
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(&e.pe), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_deleteTask(&e.pe, back), 0);
}

// --- threads running a task ---

struct TaskMarkProbe {
    ParallelExecutor* pe;
    // Both fields start at -1, so a task that never ran cannot be mistaken for one that saw 0.
    volatile int32_t insideSeen;
    volatile int32_t afterSeen;
};

// Looks at the mark once between enterTask and exitTask and once after, on the same thread. The
// second look still happens inside a running task, so the expected 0 shows that the mark comes
// from these calls and not from running a task as such.
int32_t probeTaskMark(void* data) {
    auto* p = *static_cast<TaskMarkProbe**>(data);
    int32_t slot = zul_plix_ParallelExecutor_enterTask(p->pe);
    zul_plix_AtomicInt32_getAndSet(&p->insideSeen, zul_plix_ParallelExecutor_isInTask(p->pe));
    zul_plix_ParallelExecutor_exitTask(p->pe, slot);
    zul_plix_AtomicInt32_getAndSet(&p->afterSeen, zul_plix_ParallelExecutor_isInTask(p->pe));
    // Turns a failed enterTask into a task error, which the join then reports.
    return slot < 0 ? kInvalidState : 0;
}

// Leaves its mark in place when the thread ends and returns the slot number, which the test reads
// as the thread's result.
int32_t enterFromOtherThread(void* data) {
    auto* pe = static_cast<ParallelExecutor*>(data);
    return zul_plix_ParallelExecutor_enterTask(pe);
}

TEST(ParallelExecutorTest, TaskMarksBelongToTheThreadThatEnters) {
    EXPECT_EQ(zul_plix_ParallelExecutor_enterTask(nullptr), -1);
    EXPECT_EQ(zul_plix_ParallelExecutor_isInTask(nullptr), 0);
    zul_plix_ParallelExecutor_exitTask(nullptr, 0);  // nothing to do

    Executor e(1, 0);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 2, 4), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_isInTask(&e.pe), 0);
    // A worker running a task sees itself marked; the forking thread does not.
    TaskMarkProbe probe{&e.pe, -1, -1};
    TaskMarkProbe* pp = &probe;
    ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, probeTaskMark, &pp, sizeof(pp)), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0);
    EXPECT_EQ(probe.insideSeen, 1);
    EXPECT_EQ(probe.afterSeen, 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_isInTask(&e.pe), 0);

    // Another thread's mark does not mark this one; nested marks stack.
    zul_plix::Thread other;
    zul_plix_construct_Thread(&other, &e.arena.env);
    ASSERT_EQ(zul_plix_Thread_start(&other, enterFromOtherThread, &e.pe), 0);
    int32_t otherSlot = -1;
    ASSERT_EQ(zul_plix_Thread_join2(&other, &otherSlot), 0);
    // The worker gave its slot back, so slot 0 is free again for the new thread. The two marks set
    // next get 1 and 2.
    EXPECT_EQ(otherSlot, 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_isInTask(&e.pe), 0);
    int32_t outer = zul_plix_ParallelExecutor_enterTask(&e.pe);
    int32_t inner = zul_plix_ParallelExecutor_enterTask(&e.pe);
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 2);
    EXPECT_EQ(zul_plix_ParallelExecutor_isInTask(&e.pe), 1);
    zul_plix_ParallelExecutor_exitTask(&e.pe, inner);
    // The outer mark is still set, so leaving the inner level does not end the marked state.
    EXPECT_EQ(zul_plix_ParallelExecutor_isInTask(&e.pe), 1);
    zul_plix_ParallelExecutor_exitTask(&e.pe, outer);
    EXPECT_EQ(zul_plix_ParallelExecutor_isInTask(&e.pe), 0);

    // Every slot taken: -1, and exitTask ignores slots it never gave.
    int32_t taken = 1;  // the other thread's mark is still there
    while (zul_plix_ParallelExecutor_enterTask(&e.pe) >= 0) ++taken;
    EXPECT_EQ(taken, zul_plix::kParallelExecutorTaskThreadSlots);
    zul_plix_ParallelExecutor_exitTask(&e.pe, -1);
    zul_plix_ParallelExecutor_exitTask(&e.pe, zul_plix::kParallelExecutorTaskThreadSlots);
    EXPECT_EQ(zul_plix_ParallelExecutor_enterTask(&e.pe), -1);
    // Slot 5 is now the only free one, so the next enterTask has to return exactly that number.
    zul_plix_ParallelExecutor_exitTask(&e.pe, 5);
    EXPECT_EQ(zul_plix_ParallelExecutor_enterTask(&e.pe), 5);
    // init starts from no marks.
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 2, 4), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_isInTask(&e.pe), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_enterTask(&e.pe), 0);
}

// --- shutdown and destruct checks ---

TEST(ParallelExecutorTest, ShutdownReportsATaskTheFinishedQueueRefuses) {
    Executor e(0, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 2, 1), 0);
    int32_t word = 0x44;
    ParallelExecutorTask* waiting = zul_plix_ParallelExecutor_newTask(&e.pe, returnWord, &word, 4);
    ParallelExecutorTask* done = zul_plix_ParallelExecutor_newTask(&e.pe, returnWord, &word, 4);
    ASSERT_TRUE(waiting && done);
    // Placed straight on the finished queue, whose capacity is one, so the cancelled task finds no
    // room there.
    ASSERT_EQ(zul_plix_LinkedBlockingQueue_offer(&e.pe.finishedQueue, done), 1);  // finished queue full
    ASSERT_EQ(zul_plix_ParallelExecutor_offer(&e.pe, waiting), 1);
    EXPECT_EQ(zul_plix_ParallelExecutor_shutdown(&e.pe), kInvalidState);
    EXPECT_EQ(waiting->state, 2);  // cancelled, not run
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfWaitingTasks(&e.pe), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_poll(&e.pe), done);
    EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(&e.pe), 0);
    // The refused task sits in neither queue any more, so the executor cannot free it. The pointer
    // kept by the test is the way left to release it.
    EXPECT_EQ(zul_plix_ParallelExecutor_deleteTask(&e.pe, waiting), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_deleteTask(&e.pe, done), 0);
    EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&e.pe), 0);
    EXPECT_EQ(e.arena.inUse(), 0u);
}

TEST(ParallelExecutorTest, JoinReportsATaskTheFinishedQueueRefuses) {
    Executor e(0, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 2, 1), 0);
    int32_t word = 0x44;
    ParallelExecutorTask* waiting = zul_plix_ParallelExecutor_newTask(&e.pe, returnWord, &word, 4);
    ParallelExecutorTask* done = zul_plix_ParallelExecutor_newTask(&e.pe, returnWord, &word, 4);
    ASSERT_TRUE(waiting && done);
    ASSERT_EQ(zul_plix_LinkedBlockingQueue_offer(&e.pe.finishedQueue, done), 1);  // finished queue full
    ASSERT_EQ(zul_plix_ParallelExecutor_offer(&e.pe, waiting), 1);
    int32_t result = 7;
    EXPECT_EQ(zul_plix_ParallelExecutor_join2(&e.pe, &result), kInvalidState);
    // The 7 is replaced by 0: the refused task's 0x44 is not part of the result and has to be read
    // from the task itself.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(waiting->state, 0x44);  // the caller ran it before the refusal
    // The task that blocked the finished queue was not collected by the failed join. Once it is
    // polled, both blocks are deleted by hand.
    EXPECT_EQ(zul_plix_ParallelExecutor_poll(&e.pe), done);
    EXPECT_EQ(zul_plix_ParallelExecutor_deleteTask(&e.pe, waiting), 0);
    EXPECT_EQ(zul_plix_ParallelExecutor_deleteTask(&e.pe, done), 0);
    EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&e.pe), 0);
    EXPECT_EQ(e.arena.inUse(), 0u);
}

TEST(ParallelExecutorTest, DestructReportsAWorkerCountThatDidNotReturnToZero) {
    Executor e(1, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 2, 4), 0);
    // Waits for the worker to report itself, so that the count is exactly 2 before the extra one
    // is added.
    ASSERT_TRUE(waitFor([&] { return zul_plix_ParallelExecutor_getNumberOfActualWorkers(&e.pe) == 2; }));
    // As if a worker had not ended: the count stays above the caller's one.
    zul_plix_AtomicInt32_incrementAndGet(&e.pe.activeWorkers);
    EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&e.pe), kInvalidState);
    EXPECT_EQ(e.pe.env, nullptr);  // the rest is still released
    EXPECT_EQ(e.arena.inUse(), 0u);
}

// --- life cycle ---

TEST(ParallelExecutorTest, InitAgainAndDestructReturnEverything) {
    Executor e(2, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 4, 8), 0);
    uint32_t once = e.arena.inUse();
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 4, 8), 0);
    // A second init releases the first set of threads and queues before it builds new ones.
    // Otherwise usage would rise above the first level.
    EXPECT_EQ(e.arena.inUse(), once);
    EXPECT_EQ(e.pe.started, 2);
    EXPECT_EQ(e.pe.requestedWorkers, 2);  // the settings survive init
    EXPECT_EQ(e.pe.callerRuns, 1);
    EXPECT_EQ(e.pe.affinity, 0);
    EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&e.pe), 0);
    EXPECT_EQ(e.arena.inUse(), 0u);
    EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&e.pe), 0);  // cleared: nothing left
}

TEST(ParallelExecutorTest, InitFailsCleanlyAtEachAllocation) {
    for (int32_t workers : {0, 2}) {
        bool succeeded = false;
        // Makes the k-th allocation fail, one further each time, until init needs fewer than k and
        // succeeds. Failures are thus tried at each step of the setup.
        for (uint32_t k = 1; k <= 32 && !succeeded; ++k) {
            TestArena arena(1 << 16);
            ParallelExecutor pe;
            ASSERT_EQ(zul_plix_construct_ParallelExecutor(&pe, arena.env()), 0);
            pe.requestedWorkers = workers;
            pe.callerRuns = 1;
            pe.affinity = 0;
            // Set after construct, so that the count starts with the allocations made by init.
            arena.failAt(k);
            int32_t r = zul_plix_ParallelExecutor_init(&pe, 4, 4);
            if (r == 0) {
                succeeded = true;
            } else {
                EXPECT_EQ(r, kOutOfMemory) << k;
                EXPECT_EQ(pe.started, 0);
            }
            // Ends the forced failures, so the release that follows runs under normal conditions.
            arena.failAt(0);
            EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&pe), 0) << k;
            EXPECT_TRUE(arena.allReturned()) << k;
        }
        // Shows that the loop ended because init succeeded and not because k reached its limit of
        // 32.
        EXPECT_TRUE(succeeded);
    }
}

// --- stress ---

struct Add {
    // Each task has its own copy of this block, but the pointer leads to one sum shared by all
    // tasks of the round, hence the atomic add.
    volatile int32_t* sum;
    int32_t value;
    int32_t bit;
};

int32_t addTask(void* data) {
    auto* a = static_cast<Add*>(data);
    zul_plix_AtomicInt32_addAndGet(a->sum, a->value);
    return a->bit;
}

struct Rows {
    volatile int32_t* sum;
    int32_t base;
};

// The parts count enters the amount added, so a wrong index or a wrong total changes the sum as
// well as a missing part would.
int32_t addPart(void* arg, int32_t index, int32_t parts) {
    auto* r = static_cast<Rows*>(arg);
    zul_plix_AtomicInt32_addAndGet(r->sum, r->base + index * parts);
    return 0;
}

TEST(ParallelExecutorTest, ManyForkJoinAndExecuteRounds) {
    const int32_t rounds = 150;
    const int32_t tasks = 12;
    for (int32_t workers : {1, 2, 4}) {
        for (int32_t callerRuns : {0, 1}) {
            Executor e(workers, callerRuns, 1 << 17);
            // Sixteen places for twelve tasks, so no fork is refused even if the workers have not
            // taken anything yet.
            ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 8, 16), 0);
            uint32_t base = e.arena.inUse();
            for (int32_t round = 0; round < rounds; ++round) {
                volatile int32_t sum = 0;
                int32_t want = 0;
                uint32_t wantBits = 0;
                for (int32_t i = 0; i < tasks; ++i) {
                    // Mixes zero results with single bits. In round 0 tasks 0, 5 and 10 return 0,
                    // and the others cover all of the low eight bits except bit 5, so the join
                    // must give 0xDF.
                    Add a{&sum, round * tasks + i, (round + i) % 5 == 0 ? 0 : (1 << (i % 8))};
                    want += a.value;
                    wantBits |= static_cast<uint32_t>(a.bit);
                    ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, addTask, &a, sizeof(a)), 0);
                }
                int32_t result = -1;
                ASSERT_EQ(zul_plix_ParallelExecutor_join2(&e.pe, &result), 0);
                ASSERT_EQ(sum, want) << workers << "/" << callerRuns << " round " << round;
                ASSERT_EQ(static_cast<uint32_t>(result), wantBits);

                volatile int32_t rowSum = 0;
                Rows rows{&rowSum, round};
                const int32_t parts = 1 + round % 7;
                ASSERT_EQ(zul_plix_ParallelExecutor_execute(&e.pe, addPart, &rows, parts, &result), 0);
                // The sum of round + i * parts over all i. In round 2 there are 3 parts, which add
                // 2, 5 and 8: 15 in total, and the formula gives 3 * 2 + 9 * 2 / 2 = 15.
                ASSERT_EQ(rowSum, parts * round + parts * parts * (parts - 1) / 2);
            }
            // Compared after 150 rounds, so even one block lost per round would show.
            EXPECT_EQ(e.arena.inUse(), base);
            EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&e.pe), 0);
            EXPECT_EQ(e.arena.inUse(), 0u);
        }
    }
}

// --- runs of parts on the spinning workers ---

// An executor whose workers never sleep between tasks: every run of parts
// finds them spinning, however the system schedules the threads.
struct SpinningExecutor : Executor {
    SpinningExecutor(int32_t requested, int32_t callerRuns) : Executor(requested, callerRuns) {
        // Replaces the default of 4096 and has to be set before init starts the workers.
        pe.workerSpins = 0x7fffffff;
    }
};

// Workers spin for a short while after their last task, then sleep on the
// queue until they take a task. Every worker is given a task that holds it
// until all hold one (the caller does not join before that, so it takes
// none itself); released together, they all spin for work again.
bool wakeEveryWorker(ParallelExecutor* pe) {
    Gate b{0, 0};
    Gate* pb = &b;
    for (int32_t i = 0; i < pe->started; ++i)
        if (zul_plix_ParallelExecutor_fork(pe, waitAtGate, &pb, sizeof pb) != 0) return false;
    const bool all = waitFor([&b, pe] { return zul_plix_AtomicInt32_addAndGet(&b.holding, 0) == pe->started; });
    // Opened even when the wait failed, because the held tasks must end before the join can
    // return. The tasks also use b, which lives on this stack frame.
    zul_plix_AtomicInt32_getAndSet(&b.open, 1);
    // The join stands first so that it runs whatever the value of all is.
    return zul_plix_ParallelExecutor_join(pe) == 0 && all;
}

// The run once the workers spin; tried again after a new wake-up when one
// of them was held up by the system in between.
bool runWhileSpinning(ParallelExecutor* pe, zul_plix_ParallelExecutorExecuteFunc fn, void* arg, int32_t parts,
                      int32_t* result, int32_t attempts = 200) {
    for (int32_t attempt = 0; attempt < attempts; ++attempt) {
        if (!wakeEveryWorker(pe)) return false;
        // Trying again with the same argument does not count parts twice, since a refused run
        // calls none of them.
        if (zul_plix::executeOnSpinningWorkers(pe, fn, arg, parts, result)) return true;
    }
    return false;
}

TEST(ParallelExecutorTest, SpinningRunsRunEveryIndexOnceAndOrTheResults) {
    for (int32_t workers : {1, 2, 4}) {
        SpinningExecutor e(workers, 1);
        ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 8, 32), 0);
        // Covers fewer parts than threads, as many, and far more, while staying small enough for
        // each part to have its own result bit.
        for (int32_t parts : {1, 2, 3, 5, 8, 13, 31}) {
            Tally tally{};
            int32_t result = -1;
            ASSERT_TRUE(runWhileSpinning(&e.pe, markPart, &tally, parts, &result)) << parts;
            EXPECT_EQ(tally.runs, parts);
            EXPECT_EQ(tally.partsSeen, parts);
            uint32_t want = 0;
            for (int32_t i = 0; i < parts; ++i) {
                EXPECT_EQ(tally.seen[i], 1) << i;
                want |= 1u << (i & 31);
            }
            EXPECT_EQ(static_cast<uint32_t>(result), want);
            // Nothing went through the queues.
            EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfTasks(&e.pe), 0);
            EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfWaitingTasks(&e.pe), 0);
            EXPECT_EQ(zul_plix_ParallelExecutor_getNumberOfFinishedTasks(&e.pe), 0);
        }
        EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&e.pe), 0);
    }
}

TEST(ParallelExecutorTest, SpinningRunsRefusedRunNothing) {
    // Shared by all the blocks below, so the single check at the end covers each refusal.
    Tally tally{};
    int32_t result = -1;
    EXPECT_FALSE(zul_plix::executeOnSpinningWorkers(nullptr, markPart, &tally, 4, &result));
    {
        Executor e(2, 1);
        e.pe.spinningRuns = 0;
        ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 8, 32), 0);
        EXPECT_EQ(e.pe.spinningRuns, 0);  // kept by init
        // The run is expected to be refused each time, so five attempts are used in place of the
        // default 200.
        EXPECT_FALSE(runWhileSpinning(&e.pe, markPart, &tally, 4, &result, 5));
    }
    {
        Executor e(2, 1);
        EXPECT_EQ(e.pe.spinningRuns, 1);
        EXPECT_EQ(e.pe.workerSpins, 4096);
        ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 8, 32), 0);
        // Zero parts is refused here, while execute takes it as one part per worker.
        EXPECT_FALSE(zul_plix::executeOnSpinningWorkers(&e.pe, markPart, &tally, 0, &result));
        EXPECT_FALSE(zul_plix::executeOnSpinningWorkers(&e.pe, nullptr, &tally, 4, &result));
        ASSERT_EQ(zul_plix_ParallelExecutor_shutdown(&e.pe), 0);
        EXPECT_FALSE(zul_plix::executeOnSpinningWorkers(&e.pe, markPart, &tally, 4, &result));
    }
    {
        // Without workers (the caller alone runs the tasks) there is nobody to spin.
        Executor e(0, 1);
        ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 8, 32), 0);
        EXPECT_FALSE(zul_plix::executeOnSpinningWorkers(&e.pe, markPart, &tally, 4, &result));
    }
    EXPECT_EQ(tally.runs, 0);
}

// A worker held by a forked task takes no part: the caller and the other
// worker run every part, and the held worker is left alone.
TEST(ParallelExecutorTest, SpinningRunsGoOnWhileAWorkerIsBusy) {
    SpinningExecutor e(2, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 8, 32), 0);
    Gate gate{};
    Gate* g = &gate;
    ASSERT_EQ(zul_plix_ParallelExecutor_fork(&e.pe, waitAtGate, &g, sizeof g), 0);
    // The run must start with this worker already held. Otherwise the worker could join the run
    // first and the busy case would not be tested.
    ASSERT_TRUE(waitFor([&gate] { return zul_plix_AtomicInt32_addAndGet(&gate.holding, 0) == 1; }));
    Tally tally{};
    int32_t result = -1;
    // Called directly, because wakeEveryWorker waits until all workers hold a new task, and one of
    // them is stuck at the gate.
    EXPECT_TRUE(zul_plix::executeOnSpinningWorkers(&e.pe, markPart, &tally, 9, &result));
    EXPECT_EQ(tally.runs, 9);
    for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(tally.seen[i], 1) << i;
    EXPECT_EQ(static_cast<uint32_t>(result), (1u << 9) - 1u);
    // Has to come before the join, which waits for the held task to finish.
    zul_plix_AtomicInt32_getAndSet(&gate.open, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_join(&e.pe), 0);
}

// Workers asleep on the queue (a spin count of one round) are woken by a run
// and take part; the run completes either way.
TEST(ParallelExecutorTest, SpinningRunsWakeSleepingWorkers) {
    Executor e(3, 1);
    e.pe.workerSpins = 1;
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 8, 32), 0);
    ParallelExecutor* pe = &e.pe;
    // Starts the rounds once no worker is counted as spinning. The field is changed by the
    // workers, so it is read atomically.
    ASSERT_TRUE(waitFor([pe] { return __atomic_load_n(&pe->spinningWorkers, __ATOMIC_SEQ_CST) == 0; }));
    for (int32_t round = 0; round < 50; ++round) {
        Tally tally{};
        int32_t result = -1;
        ASSERT_TRUE(zul_plix::executeOnSpinningWorkers(pe, markPart, &tally, 12, &result));
        ASSERT_EQ(tally.runs, 12);
        for (int32_t i = 0; i < 12; ++i) ASSERT_EQ(tally.seen[i], 1) << i;
        // Forked tasks still reach the sleeping workers.
        Tally forked{};
        // Goes through the task queue, alternating both ways of waking a worker on the same
        // executor.
        ASSERT_EQ(zul_plix_ParallelExecutor_execute(pe, markPart, &forked, 6, &result), 0);
        ASSERT_EQ(forked.runs, 6);
    }
    EXPECT_EQ(zul_plix_destruct_ParallelExecutor(pe), 0);
}

struct Nested {
    ParallelExecutor* pe;
    volatile int32_t refused;
    volatile int32_t runs;
};

// A part that asks for a run of parts of its own while the run it belongs to is open.
int32_t nestedRun(void* arg, int32_t, int32_t) {
    auto* n = static_cast<Nested*>(arg);
    Tally inner{};
    int32_t result = 0;
    // The outer run is still open while its parts execute, so the inner request is refused
    // whichever thread makes it. The refusal comes back as false at once, where waiting for the
    // outer run would never end.
    if (!zul_plix::executeOnSpinningWorkers(n->pe, markPart, &inner, 3, &result))
        zul_plix_AtomicInt32_incrementAndGet(&n->refused);
    zul_plix_AtomicInt32_incrementAndGet(&n->runs);
    return 0;
}

TEST(ParallelExecutorTest, SpinningRunsOneRunAtATime) {
    SpinningExecutor e(3, 1);
    ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 8, 32), 0);
    Nested n{&e.pe, 0, 0};
    int32_t result = -1;
    ASSERT_TRUE(runWhileSpinning(&e.pe, nestedRun, &n, 6, &result));
    EXPECT_EQ(n.runs, 6);
    // One refusal for each of the six outer parts.
    EXPECT_EQ(n.refused, 6);
    EXPECT_EQ(result, 0);
}

struct Cells {
    int32_t* cells;
    int32_t count;
    int32_t round;
};

// Share i of n writes its share of the cells with the round number.
int32_t writeCells(void* arg, int32_t i, int32_t n) {
    const auto* c = static_cast<const Cells*>(arg);
    // Share i ends where share i + 1 begins, so the cells are covered without gaps or overlaps
    // even when the division leaves a remainder. For 997 cells and 9 parts, share 0 covers 0 to
    // 109, share 1 covers 110 to 220, and share 8 ends at 996.
    for (int32_t k = i * c->count / n; k < (i + 1) * c->count / n; ++k) c->cells[k] = c->round;
    return 0;
}

// Runs back to back: each sees only its own argument, and every cell it
// writes is visible to the caller when the run returns.
TEST(ParallelExecutorTest, ManySpinningRunsBackToBack) {
    for (int32_t workers : {1, 3, 6}) {
        SpinningExecutor e(workers, 1);
        ASSERT_EQ(zul_plix_ParallelExecutor_init(&e.pe, 8, 32), 0);
        ParallelExecutor* pe = &e.pe;
        // Waits until all workers have reached their spinning loop, so the first run already finds
        // them there.
        ASSERT_TRUE(waitFor([pe] { return __atomic_load_n(&pe->spinningWorkers, __ATOMIC_SEQ_CST) == pe->started; }));
        // Filled with -1, which is no round number, so a cell skipped in round 0 is noticed too.
        std::vector<int32_t> cells(997, -1);
        int32_t taken = 0;
        for (int32_t round = 0; round < 3000; ++round) {
            Cells c{cells.data(), static_cast<int32_t>(cells.size()), round};
            int32_t result = -1;
            const int32_t parts = 1 + round % 9;
            if (zul_plix::executeOnSpinningWorkers(&e.pe, writeCells, &c, parts, &result)) {
                ++taken;
            } else {
                // Keeps the cells up to date when a run is refused. The refusal is then reported
                // by the count at the end and does not upset the cell check of this round.
                ASSERT_EQ(zul_plix_ParallelExecutor_execute(&e.pe, writeCells, &c, parts, &result), 0);
            }
            ASSERT_EQ(result, 0);
            for (size_t k = 0; k < cells.size(); ++k) ASSERT_EQ(cells[k], round) << k;
        }
        EXPECT_EQ(taken, 3000);  // nobody sleeps, nobody is busy
        EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&e.pe), 0);
    }
}

}  // namespace
