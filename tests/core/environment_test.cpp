#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/result.h"
#include "support/test_arena.h"

namespace {

using zul_plix::Environment;
namespace r = zul_plix_result;

struct CallLog {
    int32_t count = 0;
    int32_t calls = 0;
    uint32_t lastMask = 0;
    int32_t affinityResult = 0;
};

int32_t processors(void* data) {
    CallLog* log = static_cast<CallLog*>(data);
    ++log->calls;
    return log->count;
}

int32_t affinity(void* data, uint32_t mask) {
    CallLog* log = static_cast<CallLog*>(data);
    ++log->calls;
    log->lastMask = mask;
    return log->affinityResult;
}

TEST(Environment, ConstructClearsTheCallbacksAndBuildsTheArena) {
    std::vector<uint8_t> buffer(1024);
    Environment env;
    std::memset(&env, 0x5A, sizeof env);
    ASSERT_EQ(zul_plix_construct_Environment(&env, buffer.data(), 1024), 0);
    EXPECT_EQ(static_cast<void*>(&env), static_cast<void*>(&env.heap));
    EXPECT_EQ(env.getNumberOfProcessors, nullptr);
    EXPECT_EQ(env.getNumberOfProcessorsData, nullptr);
    EXPECT_EQ(env.setThreadAffinityMask, nullptr);
    EXPECT_EQ(env.setThreadAffinityMaskData, nullptr);
    EXPECT_EQ(env.heap.failCountdown, 0u);
    EXPECT_EQ(env.heap.numBlocks, 1u);
    EXPECT_GE(env.heap.size, 1024u - 16u);
    void* p = zul_plix::envMalloc(&env, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(zul_plix_destruct_Environment(&env), r::kInvalidState);
    EXPECT_EQ(zul_plix::envFree(&env, p), 0);
    EXPECT_EQ(zul_plix_destruct_Environment(&env), 0);
}

TEST(Environment, ConstructPassesOnTheArenaRefusal) {
    std::vector<uint8_t> buffer(64);
    Environment env;
    EXPECT_EQ(zul_plix_construct_Environment(&env, nullptr, 64), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_construct_Environment(&env, buffer.data(), 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_construct_Environment(nullptr, buffer.data(), 64), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_destruct_Environment(nullptr), r::kInvalidArgument);
}

TEST(Environment, ProcessorCountIsAtLeastOne) {
    TestArena arena(256);
    Environment* env = arena.env();
    EXPECT_EQ(zul_plix_Syscall_getNumberOfProcessors(env), 1);
    CallLog log;
    ASSERT_EQ(zul_plix_IF_SyscallCallback_register_getNumberOfProcessors(env, processors, &log), 0);
    const int32_t counts[][2] = {{6, 6}, {1, 1}, {0, 1}, {-3, 1}, {INT32_MIN, 1}};
    for (const auto& c : counts) {
        log.count = c[0];
        EXPECT_EQ(zul_plix_Syscall_getNumberOfProcessors(env), c[1]) << c[0];
    }
    EXPECT_EQ(log.calls, 5);
    // A null function unregisters.
    ASSERT_EQ(zul_plix_IF_SyscallCallback_register_getNumberOfProcessors(env, nullptr, nullptr), 0);
    log.count = 8;
    EXPECT_EQ(zul_plix_Syscall_getNumberOfProcessors(env), 1);
    EXPECT_EQ(log.calls, 5);
    EXPECT_EQ(zul_plix_IF_SyscallCallback_register_getNumberOfProcessors(nullptr, processors, &log),
              r::kInvalidArgument);
}

TEST(Environment, AffinityFailureIsASystemFailure) {
    TestArena arena(256);
    Environment* env = arena.env();
    EXPECT_EQ(zul_plix_Syscall_setThreadAffinityMask(env, 1u), 0);
    CallLog log;
    ASSERT_EQ(zul_plix_IF_SyscallCallback_register_setThreadAffinityMask(env, affinity, &log), 0);
    EXPECT_EQ(zul_plix_Syscall_setThreadAffinityMask(env, 1u << 3), 0);
    EXPECT_EQ(log.lastMask, 8u);
    log.affinityResult = -1;
    EXPECT_EQ(zul_plix_Syscall_setThreadAffinityMask(env, 0x80000000u), r::kSystemFailure);
    EXPECT_EQ(log.lastMask, 0x80000000u);
    log.affinityResult = 22;
    EXPECT_EQ(zul_plix_Syscall_setThreadAffinityMask(env, 2u), r::kSystemFailure);
    EXPECT_EQ(log.calls, 3);
    ASSERT_EQ(zul_plix_IF_SyscallCallback_register_setThreadAffinityMask(env, nullptr, &log), 0);
    EXPECT_EQ(zul_plix_Syscall_setThreadAffinityMask(env, 2u), 0);
    EXPECT_EQ(log.calls, 3);
    EXPECT_EQ(zul_plix_IF_SyscallCallback_register_setThreadAffinityMask(nullptr, affinity, &log),
              r::kInvalidArgument);
}

TEST(Environment, SwapMovesAnEnvironmentIntoItsOwnArena) {
    std::vector<uint8_t> buffer(2048);
    Environment temporary;
    ASSERT_EQ(zul_plix_construct_Environment(&temporary, buffer.data(), 2048), 0);
    CallLog log;
    log.count = 3;
    zul_plix_IF_SyscallCallback_register_getNumberOfProcessors(&temporary, processors, &log);
    void* early = zul_plix::envMalloc(&temporary, 40);
    Environment* home = static_cast<Environment*>(zul_plix::envMalloc(&temporary, sizeof(Environment)));
    ASSERT_NE(home, nullptr);
    std::memset(home, 0, sizeof *home);
    zul_plix_swap_Environment(&temporary, home);
    EXPECT_EQ(temporary.heap.base, nullptr);
    EXPECT_EQ(temporary.getNumberOfProcessors, nullptr);
    EXPECT_EQ(zul_plix_Syscall_getNumberOfProcessors(home), 3);
    EXPECT_EQ(home->heap.numBlocks, 3u);
    // The moved arena keeps working and still owns its earlier blocks.
    void* late = zul_plix::envMalloc(home, 8);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(zul_plix::envFree(home, early), 0);
    EXPECT_EQ(zul_plix::envFree(home, late), 0);
    EXPECT_EQ(home->heap.bytesInUse, static_cast<uint32_t>((sizeof(Environment) + 23u) & ~size_t{15}));
    // Swapping back, the record can return itself to the arena.
    zul_plix_swap_Environment(&temporary, home);
    EXPECT_EQ(zul_plix::envFree(&temporary, home), 0);
    EXPECT_EQ(zul_plix_destruct_Environment(&temporary), 0);
    EXPECT_EQ(temporary.heap.numBlocks, 1u);
    zul_plix_swap_Environment(&temporary, nullptr);  // ignored
}

TEST(Environment, TestArenaReportsWhetherEverythingWasReturned) {
    TestArena arena(512);
    EXPECT_TRUE(arena.allReturned());
    void* p = zul_plix::envMalloc(arena.env(), 1);
    EXPECT_FALSE(arena.allReturned());
    EXPECT_EQ(arena.bytesInUse(), 16u);
    zul_plix::envFree(arena.env(), p);
    EXPECT_TRUE(arena.allReturned());
}

}  // namespace
