// This file is compiled as the checker's instance of the core runtime: the
// byte tables run against both instances, and the checker's own arena and
// environment behaviour is covered here.
#define ZUL_PLIX_CHECKER_INSTANCE 1

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/environment.h"
#include "core/heap2.h"
#include "core/result.h"

static_assert(ZUL_PLIX_IS_CHECKER == 1, "this file tests the checker's instance");

// The merger's byte operations (plain C signatures, no records involved).
extern "C" int32_t zul_plix_8bit_memcpy(void* destination, const void* source, int32_t count);
extern "C" int32_t zul_plix_8bit_memset(void* destination, int32_t value, int32_t count);

namespace {

namespace ck = zul_plix_ck_quendra;
namespace r = zul_plix_result;

using CopyFn = int32_t (*)(void*, const void*, int32_t);
using FillFn = int32_t (*)(void*, int32_t, int32_t);

struct Instance {
    const char* name;
    CopyFn copy;
    FillFn fill;
};
const Instance kInstances[] = {
    {"merger", zul_plix_8bit_memcpy, zul_plix_8bit_memset},
    {"checker", zul_plix_ck_quendra_8bit_memcpy, zul_plix_ck_quendra_8bit_memset},
};

uint8_t pattern(size_t i) { return static_cast<uint8_t>(i * 37u + 11u); }

TEST(Bytes, CopyMovesExactlyCountBytesAtEveryAlignment) {
    for (const Instance& in : kInstances) {
        for (int32_t count : {0, 1, 7, 8, 9, 15, 16, 17, 31, 64}) {
            for (uint32_t dOff = 0; dOff < 8; ++dOff) {
                for (uint32_t sOff = 0; sOff < 8; sOff += 3) {
                    std::vector<uint8_t> src(96), dst(96, 0xEE);
                    for (size_t i = 0; i < src.size(); ++i) src[i] = pattern(i);
                    ASSERT_EQ(in.copy(dst.data() + dOff, src.data() + sOff, count), 0);
                    for (size_t i = 0; i < dst.size(); ++i) {
                        bool inside = i >= dOff && i < dOff + static_cast<size_t>(count);
                        uint8_t want = inside ? src[i - dOff + sOff] : 0xEE;
                        ASSERT_EQ(dst[i], want) << in.name << " count " << count << " at " << i;
                    }
                }
            }
        }
        uint8_t one = 5;
        EXPECT_EQ(in.copy(&one, &one, -4), 0);
        EXPECT_EQ(one, 5);
    }
}

TEST(Bytes, CopyRunsForwardFromTheLowestAddress) {
    // Overlapping forward copies show the direction: each byte is read after
    // the bytes below it were written, whether words or single bytes move.
    for (const Instance& in : kInstances) {
        for (uint32_t distance : {1u, 4u, 8u, 9u, 16u}) {
            std::vector<uint8_t> got(80), want(80);
            for (size_t i = 0; i < got.size(); ++i) got[i] = want[i] = pattern(i);
            const int32_t count = 48;
            for (int32_t i = 0; i < count; ++i) want[distance + i] = want[i];
            ASSERT_EQ(in.copy(got.data() + distance, got.data(), count), 0);
            EXPECT_EQ(got, want) << in.name << " distance " << distance;
        }
    }
}

TEST(Bytes, FillWritesTheLowByteOnlyInsideTheRange) {
    for (const Instance& in : kInstances) {
        for (int32_t count : {0, 1, 3, 8, 9, 16, 23, 40}) {
            for (uint32_t off = 0; off < 8; ++off) {
                alignas(8) uint8_t buf[64];
                std::memset(buf, 0x33, sizeof buf);
                ASSERT_EQ(in.fill(buf + off, 0x7A5, count), 0);
                for (uint32_t i = 0; i < sizeof buf; ++i) {
                    bool inside = i >= off && i < off + static_cast<uint32_t>(count);
                    ASSERT_EQ(buf[i], inside ? 0xA5 : 0x33) << in.name << " count " << count << " at " << i;
                }
            }
        }
        uint8_t one = 5;
        EXPECT_EQ(in.fill(&one, -1, 1), 0);
        EXPECT_EQ(one, 0xFF);
        EXPECT_EQ(in.fill(&one, 0, -1), 0);
        EXPECT_EQ(one, 0xFF);
    }
}

TEST(CheckerInstance, NullOrShortBufferGivesAnEmptyArena) {
    std::vector<uint8_t> buffer(64);
    struct Case {
        void* buffer;
        int32_t length;
    };
    const Case cases[] = {{nullptr, 4096}, {buffer.data(), 0}, {buffer.data(), -64}, {buffer.data(), 8}};
    for (const Case& c : cases) {
        ck::Heap2 heap;
        std::memset(&heap, 0xA5, sizeof heap);
        ASSERT_EQ(zul_plix_ck_quendra_construct_Heap2(&heap, c.buffer, c.length), 0) << c.length;
        EXPECT_EQ(heap.size, 0u);
        EXPECT_EQ(heap.sentinel.next, nullptr);
        EXPECT_EQ(heap.numBlocks, 1u);
        EXPECT_EQ(heap.failCountdown, 0u);
        EXPECT_EQ(zul_plix_ck_quendra_Heap2_malloc(&heap, 1u), nullptr);
        EXPECT_EQ(zul_plix_ck_quendra_Heap2_checks(&heap), 1);
        EXPECT_EQ(zul_plix_ck_quendra_destruct_Heap2(&heap), 0);
        int local = 0;
        EXPECT_EQ(zul_plix_ck_quendra_Heap2_free(&heap, &local), r::kInvalidArgument);
    }
    EXPECT_EQ(zul_plix_ck_quendra_construct_Heap2(nullptr, buffer.data(), 64), r::kInvalidArgument);
}

TEST(CheckerInstance, SizeIsUnsignedAndOnlyZeroGivesTheZeroSizeBlock) {
    std::vector<uint8_t> buffer(1024);
    ck::Environment env;
    ASSERT_EQ(zul_plix_ck_quendra_construct_Environment(&env, buffer.data(), 1024), 0);
    void* z = zul_plix_ck_quendra_Heap2_malloc(&env.heap, 0u);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(zul_plix_ck_quendra_Heap2_malloc(nullptr, 0u), z);
    // What would be negative for the merger is a huge request here; sizes at
    // the top of the type must not wrap into small blocks.
    const uint32_t huge[] = {0xFFFFFFFFu, 0xFFFFFFF0u, 0xFFFFFFE9u, 0x80000000u, 1024u};
    for (uint32_t size : huge) EXPECT_EQ(zul_plix_ck_quendra_Heap2_malloc(&env.heap, size), nullptr) << size;
    EXPECT_EQ(env.heap.bytesInUse, 0u);
    void* p = ck::envMalloc(&env, 9u);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16u, 0u);
    EXPECT_EQ(env.heap.bytesInUse, 32u);
    EXPECT_EQ(zul_plix_ck_quendra_Heap2_free(&env.heap, z), 0);
    EXPECT_EQ(zul_plix_ck_quendra_Heap2_free(&env.heap, p), r::kOk);
    EXPECT_EQ(zul_plix_ck_quendra_Heap2_free(&env.heap, p), r::kInvalidState);
    EXPECT_EQ(zul_plix_ck_quendra_destruct_Environment(&env), 0);
    EXPECT_EQ(zul_plix_ck_quendra_Heap2_dump(&env.heap), 0);
}

TEST(CheckerInstance, EnvironmentHoldsTheArenaOnlyAndSwapExchangesIt) {
    static_assert(sizeof(ck::Environment) == sizeof(ck::Heap2), "the checker's environment is its arena");
    std::vector<uint8_t> one(512), two(1024);
    ck::Environment a, b;
    ASSERT_EQ(zul_plix_ck_quendra_construct_Environment(&a, one.data(), 512), 0);
    ASSERT_EQ(zul_plix_ck_quendra_construct_Environment(&b, two.data(), 1024), 0);
    void* p = ck::envMalloc(&a, 100u);
    ASSERT_NE(p, nullptr);
    uint8_t* baseA = a.heap.base;
    zul_plix_ck_quendra_swap_Environment(&a, &b);
    EXPECT_EQ(b.heap.base, baseA);
    EXPECT_EQ(b.heap.bytesInUse, 112u);
    EXPECT_EQ(a.heap.bytesInUse, 0u);
    EXPECT_EQ(ck::envFree(&b, p), 0);
    EXPECT_EQ(zul_plix_ck_quendra_destruct_Environment(&a), 0);
    EXPECT_EQ(zul_plix_ck_quendra_destruct_Environment(&b), 0);
    EXPECT_EQ(zul_plix_ck_quendra_construct_Environment(nullptr, one.data(), 512), r::kInvalidArgument);
    ck::Environment empty;
    EXPECT_EQ(zul_plix_ck_quendra_construct_Environment(&empty, nullptr, 512), 0);
    EXPECT_EQ(ck::envMalloc(&empty, 1u), nullptr);
}

}  // namespace
