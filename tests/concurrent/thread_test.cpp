/*
 * Starts real threads through the thread record and checks what start, join and destruct return
 * and leave in its fields. The body's return value is the thread's result: it is stored in the
 * record and handed out by join, join2 or destruct. The join field doubles as the started mark,
 * set by start and cleared by a join through the Thread functions, and it decides whether a new
 * start is accepted.
 */
#include "concurrent/thread.h"

#include <gtest/gtest.h>

#include "arena_fixture.h"

using namespace quendra_test;

namespace {

// Reads the value when the thread runs, not when it is started, so the caller's variable must stay
// alive and unchanged until the join.
int32_t returnArg(void* arg) { return *static_cast<int32_t*>(arg); }

int32_t recordId(void* arg) {
    *static_cast<uintptr_t*>(arg) = zul_plix_Thread_getId();
    return 0;
}

// Looks at the raw bytes, padding included, so it holds only if destruct clears the whole record
// rather than field by field.
bool allZero(const zul_plix::Thread& t) {
    const auto* p = reinterpret_cast<const uint8_t*>(&t);
    for (size_t i = 0; i < sizeof(t); ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(ThreadTest, TakesNoArenaMemory) {
    EXPECT_EQ(zul_plix_Thread_getBufferSize(), 0);
    EXPECT_EQ(zul_plix_ThreadImpl_getBufferSize(), 0);
}

TEST(ThreadTest, NullArguments) {
    zul_plix::Thread t;
    int32_t v = 0;
    EXPECT_EQ(zul_plix_construct_Thread(nullptr, nullptr), kInvalidArgument);
    // A null environment is accepted, unlike a null record.
    ASSERT_EQ(zul_plix_construct_Thread(&t, nullptr), 0);
    EXPECT_EQ(zul_plix_Thread_start(nullptr, returnArg, &v), kInvalidArgument);
    EXPECT_EQ(zul_plix_Thread_start(&t, nullptr, &v), kInvalidArgument);
    EXPECT_EQ(zul_plix_Thread_join(nullptr), kInvalidArgument);
    EXPECT_EQ(zul_plix_Thread_join2(nullptr, &v), kInvalidArgument);
    EXPECT_EQ(zul_plix_destruct_Thread(nullptr), kInvalidArgument);
}

TEST(ThreadTest, ConstructStoresEnvironmentAndClears) {
    Arena arena(1024);
    zul_plix::Thread t;
    // Fills the record with a nonzero pattern first, so that a field construct forgot to clear
    // can't pass by happening to be zero.
    std::memset(&t, 0xA5, sizeof(t));
    ASSERT_EQ(zul_plix_construct_Thread(&t, &arena.env), 0);
    EXPECT_EQ(t.env, &arena.env);
    EXPECT_EQ(t.join, nullptr);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.body, nullptr);
    EXPECT_EQ(t.arg, nullptr);
}

TEST(ThreadTest, JoinOfThreadNeverStartedLeavesResultUntouched) {
    zul_plix::Thread t;
    ASSERT_EQ(zul_plix_construct_Thread(&t, nullptr), 0);
    int32_t result = 77;
    EXPECT_EQ(zul_plix_Thread_join2(&t, &result), 0);
    EXPECT_EQ(result, 77);
    EXPECT_EQ(zul_plix_Thread_join(&t), 0);
}

TEST(ThreadTest, StartWhileStartedIsRefusedAndRestartAfterJoinWorks) {
    zul_plix::Thread t;
    ASSERT_EQ(zul_plix_construct_Thread(&t, nullptr), 0);
    int32_t value = 5;
    ASSERT_EQ(zul_plix_Thread_start(&t, returnArg, &value), 0);
    EXPECT_EQ(t.join, &zul_plix_ThreadImpl_join);
    // Refused even if the body has already returned, because the record counts as started until it
    // is joined.
    EXPECT_EQ(zul_plix_Thread_start(&t, returnArg, &value), kInvalidState);
    int32_t result = 0;
    EXPECT_EQ(zul_plix_Thread_join2(&t, &result), 0);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(t.join, nullptr);
    EXPECT_EQ(t.result, 5);  // the last result stays in the record

    // Changed only after the join, when the first thread can no longer read it.
    value = 9;
    ASSERT_EQ(zul_plix_Thread_start(&t, returnArg, &value), 0);
    // join returns the body's result directly, while join2 above returned 0 and wrote the 5
    // through its pointer.
    EXPECT_EQ(zul_plix_Thread_join(&t), 9);
    EXPECT_EQ(zul_plix_destruct_Thread(&t), 0);
    EXPECT_TRUE(allZero(t));
}

TEST(ThreadTest, FailedBodyIsReportedByJoinAndKeepsRecordOnFirstDestruct) {
    zul_plix::Thread t;
    ASSERT_EQ(zul_plix_construct_Thread(&t, nullptr), 0);
    int32_t value = kOutOfMemory;
    ASSERT_EQ(zul_plix_Thread_start(&t, returnArg, &value), 0);
    // Destruct joins the running thread first and passes its nonzero result on instead of clearing
    // the record. The second call finds nothing to join, returns 0 and clears.
    EXPECT_EQ(zul_plix_destruct_Thread(&t), kOutOfMemory);
    EXPECT_EQ(t.body, &returnArg);  // not cleared
    EXPECT_EQ(t.join, nullptr);     // but the join itself went through
    EXPECT_EQ(zul_plix_destruct_Thread(&t), 0);
    EXPECT_TRUE(allZero(t));
}

TEST(ThreadTest, ImplJoinWithoutHandleOrWithoutResultSlot) {
    zul_plix::Thread t;
    ASSERT_EQ(zul_plix_construct_Thread(&t, nullptr), 0);
    int32_t result = 3;
    EXPECT_EQ(zul_plix_ThreadImpl_join(&t, &result), 0);
    // Without a handle the implementation writes 0 over the 3, whereas join2 on a thread never
    // started leaves the variable alone.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(zul_plix_ThreadImpl_join(&t, nullptr), 0);

    int32_t value = 0x40;
    ASSERT_EQ(zul_plix_Thread_start(&t, returnArg, &value), 0);
    EXPECT_EQ(zul_plix_ThreadImpl_join(&t, nullptr), 0x40);  // the result itself
    EXPECT_EQ(t.handle, static_cast<pthread_t>(0));
    // The join operation is still set; the next join finds no handle.
    EXPECT_EQ(zul_plix_Thread_join(&t), 0);
    EXPECT_EQ(t.join, nullptr);
}

TEST(ThreadTest, IdentityIsPerThread) {
    zul_plix::Thread t;
    ASSERT_EQ(zul_plix_construct_Thread(&t, nullptr), 0);
    uintptr_t other = 0;
    ASSERT_EQ(zul_plix_Thread_start(&t, recordId, &other), 0);
    ASSERT_EQ(zul_plix_Thread_join(&t), 0);
    EXPECT_EQ(zul_plix_Thread_getId(), zul_plix_ThreadImpl_getId());
    // The ids must differ because the calling thread lives through the whole test, so its id can't
    // have been reused.
    EXPECT_NE(other, zul_plix_Thread_getId());
}

}  // namespace
