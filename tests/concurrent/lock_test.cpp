/*
 * Tests one Lock record that works as a recursive mutex (type 0) or as a spin lock (type 1). A
 * lock is constructed with an environment, initialised with a type, used, and then recycled or
 * destructed. The tests cover refused calls, arena use and the state of the record after each
 * step. Others start threads that try a held lock, or that raise a plain counter under it.
 */
#include "concurrent/lock.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "arena_fixture.h"
#include "concurrent/thread.h"

using namespace quendra_test;

namespace {

TEST(LockTest, BufferSizePerType) {
    EXPECT_EQ(zul_plix_Lock_getBufferSize(0), static_cast<int32_t>(sizeof(pthread_mutex_t)));
    EXPECT_EQ(zul_plix_ReentrantLockImpl_getBufferSize(), static_cast<int32_t>(sizeof(pthread_mutex_t)));
    // The spin lock needs no buffer because its state fits in the record itself. That makes 0 a
    // valid size, so an unknown type is reported as -1.
    EXPECT_EQ(zul_plix_Lock_getBufferSize(1), 0);
    EXPECT_EQ(zul_plix_SpinLockImpl_getBufferSize(), 0);
    EXPECT_EQ(zul_plix_Lock_getBufferSize(2), -1);
    EXPECT_EQ(zul_plix_Lock_getBufferSize(-1), -1);
}

TEST(LockTest, NullAndUninitialisedRecords) {
    Arena arena(1024);
    zul_plix::Lock lock;
    int32_t flag = 5;
    EXPECT_EQ(zul_plix_construct_Lock(nullptr, &arena.env), kInvalidArgument);
    EXPECT_EQ(zul_plix_Lock_init(nullptr, 0), kInvalidArgument);
    EXPECT_EQ(zul_plix_Lock_recycle(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_destruct_Lock(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_Lock_lock(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_Lock_unlock(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_Lock_tryLock(nullptr, &flag), kInvalidArgument);

    ASSERT_EQ(zul_plix_construct_Lock(&lock, &arena.env), 0);
    EXPECT_EQ(lock.env, &arena.env);
    EXPECT_EQ(zul_plix_Lock_tryLock(&lock, nullptr), kInvalidArgument);
    // The arguments are valid here but the lock has no type yet, so the code is a different one
    // from that for a null flag. The flag keeps its 5, so a caller must look at the code before
    // the flag.
    EXPECT_EQ(zul_plix_Lock_tryLock(&lock, &flag), kInvalidState);
    EXPECT_EQ(flag, 5);
    EXPECT_EQ(zul_plix_Lock_lock(&lock), kInvalidState);
    EXPECT_EQ(zul_plix_Lock_unlock(&lock), kInvalidState);
    EXPECT_EQ(zul_plix_Lock_recycle(&lock), 0);
    EXPECT_EQ(zul_plix_Lock_init(&lock, 2), kUnsupported);
    EXPECT_EQ(zul_plix_Lock_init(&lock, -1), kUnsupported);
}

// Follows the arena use through init, a second init, recycle and destruct. recycle() keeps env, so
// the lock can be initialised again; destruct() clears it.
TEST(LockTest, ReentrantLockIsRecursiveAndReturnsItsMutexToTheArena) {
    Arena arena(1024);
    zul_plix::Lock lock;
    ASSERT_EQ(zul_plix_construct_Lock(&lock, &arena.env), 0);
    uint32_t before = arena.inUse();
    ASSERT_EQ(zul_plix_Lock_init(&lock, 0), 0);
    EXPECT_GT(arena.inUse(), before);
    EXPECT_NE(lock.impl, 0u);
    EXPECT_EQ(lock.recycle, &zul_plix_ReentrantLockImpl_recycle);

    uint32_t once = arena.inUse();
    ASSERT_EQ(zul_plix_Lock_init(&lock, 0), 0);  // recycles first: no leak
    EXPECT_EQ(arena.inUse(), once);

    EXPECT_EQ(zul_plix_Lock_lock(&lock), 0);
    EXPECT_EQ(zul_plix_Lock_lock(&lock), 0);
    int32_t flag = 0;
    // The third level held by this thread, after two lock() calls, so exactly three unlocks
    // succeed below and the fourth fails.
    EXPECT_EQ(zul_plix_Lock_tryLock(&lock, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(zul_plix_Lock_unlock(&lock), 0);
    EXPECT_EQ(zul_plix_Lock_unlock(&lock), 0);
    EXPECT_EQ(zul_plix_Lock_unlock(&lock), 0);
    EXPECT_EQ(zul_plix_Lock_unlock(&lock), kSystemFailure);  // not held any more

    EXPECT_EQ(zul_plix_Lock_recycle(&lock), 0);
    EXPECT_EQ(arena.inUse(), before);
    EXPECT_EQ(lock.env, &arena.env);
    EXPECT_EQ(lock.impl, 0u);
    EXPECT_EQ(zul_plix_Lock_lock(&lock), kInvalidState);

    ASSERT_EQ(zul_plix_Lock_init(&lock, 0), 0);
    EXPECT_EQ(zul_plix_destruct_Lock(&lock), 0);
    EXPECT_EQ(arena.inUse(), before);
    EXPECT_EQ(lock.env, nullptr);
}

TEST(LockTest, ReentrantInitWithExhaustedArena) {
    Arena arena(1024);
    exhaust(arena);
    zul_plix::Lock lock;
    ASSERT_EQ(zul_plix_construct_Lock(&lock, &arena.env), 0);
    EXPECT_EQ(zul_plix_Lock_init(&lock, 0), kOutOfMemory);
    // A failed init leaves the lock as unusable as before, but not spoilt: init with another type
    // still works on the same record.
    EXPECT_EQ(zul_plix_Lock_lock(&lock), kInvalidState);
    EXPECT_EQ(zul_plix_Lock_init(&lock, 1), 0);  // the spin lock needs no memory
}

struct TryArgs {
    zul_plix::Lock* lock;
    int32_t flag;
    int32_t code;
};

// Runs on a second thread because the owner of a recursive lock would be let in again. It unlocks
// only when flag is 1, since otherwise the lock belongs to the main thread.
int32_t tryFromOtherThread(void* arg) {
    auto* a = static_cast<TryArgs*>(arg);
    a->code = zul_plix_Lock_tryLock(a->lock, &a->flag);
    if (a->flag == 1) {
        zul_plix_Lock_unlock(a->lock);
    }
    return 0;
}

TEST(LockTest, TryLockFromAnotherThreadSeesBusy) {
    for (int32_t type : {0, 1}) {
        Arena arena(1024);
        zul_plix::Lock lock;
        ASSERT_EQ(zul_plix_construct_Lock(&lock, &arena.env), 0);
        ASSERT_EQ(zul_plix_Lock_init(&lock, type), 0);
        ASSERT_EQ(zul_plix_Lock_lock(&lock), 0);
        // Both fields start at 9, which is neither a flag nor the code expected, so a value that
        // was not written fails the checks. A busy lock is no error: code is 0 and just flag is 0.
        TryArgs args{&lock, 9, 9};
        zul_plix::Thread t;
        zul_plix_construct_Thread(&t, &arena.env);
        ASSERT_EQ(zul_plix_Thread_start(&t, tryFromOtherThread, &args), 0);
        ASSERT_EQ(zul_plix_Thread_join(&t), 0);
        EXPECT_EQ(args.code, 0) << type;
        EXPECT_EQ(args.flag, 0) << type;
        ASSERT_EQ(zul_plix_Lock_unlock(&lock), 0);

        // The second run comes after the unlock and must get the lock. The joined Thread record is
        // started again without a new construct.
        args = TryArgs{&lock, 9, 9};
        ASSERT_EQ(zul_plix_Thread_start(&t, tryFromOtherThread, &args), 0);
        ASSERT_EQ(zul_plix_Thread_join(&t), 0);
        EXPECT_EQ(args.code, 0) << type;
        EXPECT_EQ(args.flag, 1) << type;
        EXPECT_EQ(zul_plix_destruct_Lock(&lock), 0);
    }
}

// For this type impl is the lock word itself, 0 when free and 1 when held. With no memory to give
// back, recycle stays null and the arena use stays 0.
TEST(LockTest, SpinLockWordAndOperations) {
    Arena arena(64);
    zul_plix::Lock lock;
    ASSERT_EQ(zul_plix_construct_Lock(&lock, &arena.env), 0);
    ASSERT_EQ(zul_plix_Lock_init(&lock, 1), 0);
    EXPECT_EQ(arena.inUse(), 0u);
    EXPECT_EQ(lock.recycle, nullptr);
    int32_t flag = 7;
    EXPECT_EQ(zul_plix_Lock_tryLock(&lock, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(lock.impl, 1u);
    // The same thread tries again and is told busy. A lock() call here instead would spin for
    // ever, as nobody else could release the word.
    EXPECT_EQ(zul_plix_Lock_tryLock(&lock, &flag), 0);
    EXPECT_EQ(flag, 0);  // not reentrant
    EXPECT_EQ(zul_plix_Lock_unlock(&lock), 0);
    EXPECT_EQ(lock.impl, 0u);
    EXPECT_EQ(zul_plix_Lock_lock(&lock), 0);
    EXPECT_EQ(lock.impl, 1u);
    EXPECT_EQ(zul_plix_Lock_unlock(&lock), 0);
    EXPECT_EQ(zul_plix_destruct_Lock(&lock), 0);
    EXPECT_EQ(lock.lock, nullptr);
}

struct Shared {
    zul_plix::Lock* lock;
    int32_t counter;  // plain: only the lock protects it
    int32_t rounds;
};

int32_t addUnderLock(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    for (int32_t i = 0; i < s->rounds; ++i) {
        zul_plix_Lock_lock(s->lock);
        // A separate read and write on a plain int. Two threads in here at once could both read 7
        // and both write 8, losing one step.
        s->counter = s->counter + 1;
        zul_plix_Lock_unlock(s->lock);
    }
    return 0;
}

TEST(LockTest, MutualExclusionOfBothTypes) {
    for (int32_t type : {0, 1}) {
        Arena arena(1024);
        zul_plix::Lock lock;
        ASSERT_EQ(zul_plix_construct_Lock(&lock, &arena.env), 0);
        ASSERT_EQ(zul_plix_Lock_init(&lock, type), 0);
        Shared shared{&lock, 0, 5000};
        zul_plix::Thread threads[3];
        for (auto& t : threads) {
            zul_plix_construct_Thread(&t, &arena.env);
            ASSERT_EQ(zul_plix_Thread_start(&t, addUnderLock, &shared), 0);
        }
        for (auto& t : threads) {
            EXPECT_EQ(zul_plix_Thread_join(&t), 0);
        }
        // 3 threads * 5000 rounds. The read needs no lock because all the threads have been
        // joined.
        EXPECT_EQ(shared.counter, 15000) << type;
        EXPECT_EQ(zul_plix_destruct_Lock(&lock), 0);
    }
}

}  // namespace
