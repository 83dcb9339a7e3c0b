#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/priority_queue_int32.h"
#include "core/result.h"
#include "support/test_arena.h"

namespace {

using zul_plix::PriorityQueueInt32;
namespace r = zul_plix_result;

std::vector<int32_t> contents(const PriorityQueueInt32& pq) {
    return std::vector<int32_t>(pq.array, pq.array + pq.count);
}

// Lays out a queue exactly as given (a valid heap), to test one operation.
void load(PriorityQueueInt32* pq, const std::vector<int32_t>& heap) {
    ASSERT_EQ(zul_plix_PriorityQueueInt32_setCapacity(pq, 16), 0);
    std::copy(heap.begin(), heap.end(), pq->array);
    pq->count = static_cast<int32_t>(heap.size());
}

TEST(PriorityQueueInt32, RemovesLargestFirstThenReportsEmpty) {
    TestArena arena(1 << 16);
    PriorityQueueInt32 pq;
    ASSERT_EQ(zul_plix_construct_PriorityQueueInt32(&pq, arena.env()), 0);
    EXPECT_EQ(pq.array, nullptr);
    for (int32_t v : {5, 9, 7}) ASSERT_EQ(zul_plix_PriorityQueueInt32_add(&pq, v), 0);
    EXPECT_EQ(contents(pq), (std::vector<int32_t>{9, 5, 7}));
    EXPECT_EQ(zul_plix_PriorityQueueInt32_remove(&pq), 9);
    EXPECT_EQ(zul_plix_PriorityQueueInt32_remove(&pq), 7);
    EXPECT_EQ(zul_plix_PriorityQueueInt32_remove(&pq), 5);
    EXPECT_EQ(zul_plix_PriorityQueueInt32_remove(&pq), -1);
    EXPECT_EQ(pq.count, 0);
    EXPECT_EQ(zul_plix_PriorityQueueInt32_remove(nullptr), -1);
    EXPECT_EQ(zul_plix_destruct_PriorityQueueInt32(&pq), 0);
    EXPECT_EQ(pq.env, nullptr);
    EXPECT_EQ(pq.array, nullptr);
    EXPECT_EQ(pq.capacity, 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(PriorityQueueInt32, OperationsLeaveTheDocumentedLayout) {
    enum Op { kAdd, kRemove, kRemoveX };
    struct Case {
        const char* what;
        std::vector<int32_t> before;
        Op op;
        int32_t value;
        int32_t result;
        std::vector<int32_t> after;
    };
    const Case cases[] = {
        {"add stops below a greater parent", {9, 5, 7}, kAdd, 5, 0, {9, 5, 7, 5}},
        {"add rises to the top", {9, 5, 7}, kAdd, 12, 0, {12, 9, 7, 5}},
        {"add rises above equal keys", {9, 5, 7, 5}, kAdd, 9, 0, {9, 9, 7, 5, 5}},
        {"remove follows the strictly greater right child", {9, 5, 7, 5}, kRemove, 0, 9, {7, 5, 5}},
        {"remove follows the left of equal children", {9, 5, 5, 1, 2, 3, 4}, kRemove, 0, 9, {5, 4, 5, 1, 2, 3}},
        {"remove of the only entry", {3}, kRemove, 0, 3, {}},
        {"removeX of the last slot", {9, 5, 7}, kRemoveX, 7, 0, {9, 5}},
        {"removeX sinks the last entry", {10, 3, 9, 1, 2, 8, 7}, kRemoveX, 10, 0, {9, 3, 8, 1, 2, 7}},
        {"removeX lifts the last entry", {10, 3, 9, 1, 2, 8, 7}, kRemoveX, 1, 0, {10, 7, 9, 3, 2, 8}},
        {"removeX takes the first equal entry", {9, 4, 8, 1, 4}, kRemoveX, 4, 0, {9, 4, 8, 1}},
        {"removeX of an absent key", {9, 5, 7}, kRemoveX, 6, zul_plix::kPriorityQueueNoSuchEntry, {9, 5, 7}},
        {"removeX on an empty queue", {}, kRemoveX, 0, zul_plix::kPriorityQueueNoSuchEntry, {}},
    };
    for (const Case& c : cases) {
        TestArena arena(1 << 16);
        PriorityQueueInt32 pq;
        ASSERT_EQ(zul_plix_construct_PriorityQueueInt32(&pq, arena.env()), 0);
        load(&pq, c.before);
        int32_t got = 0;
        switch (c.op) {
            case kAdd: got = zul_plix_PriorityQueueInt32_add(&pq, c.value); break;
            case kRemove: got = zul_plix_PriorityQueueInt32_remove(&pq); break;
            case kRemoveX: got = zul_plix_PriorityQueueInt32_removeX(&pq, c.value); break;
        }
        EXPECT_EQ(got, c.result) << c.what;
        EXPECT_EQ(contents(pq), c.after) << c.what;
        zul_plix_destruct_PriorityQueueInt32(&pq);
        EXPECT_TRUE(arena.allReturned()) << c.what;
    }
    EXPECT_EQ(zul_plix_PriorityQueueInt32_removeX(nullptr, 1), r::kInvalidArgument);
}

TEST(PriorityQueueInt32, GrowsInStepsOf4096AndKeepsItsEntries) {
    TestArena arena(1 << 17);
    PriorityQueueInt32 pq;
    ASSERT_EQ(zul_plix_construct_PriorityQueueInt32(&pq, arena.env()), 0);
    ASSERT_EQ(zul_plix_PriorityQueueInt32_add(&pq, 0), 0);
    EXPECT_EQ(pq.capacity, 4096);
    EXPECT_EQ(arena.bytesInUse(), (4096u * 4u + 23u) & ~15u);
    for (int32_t i = 1; i < 4096; ++i) ASSERT_EQ(zul_plix_PriorityQueueInt32_add(&pq, i), 0);
    EXPECT_EQ(pq.capacity, 4096);
    ASSERT_EQ(zul_plix_PriorityQueueInt32_add(&pq, 4096), 0);
    EXPECT_EQ(pq.capacity, 8192);
    EXPECT_EQ(arena.bytesInUse(), (8192u * 4u + 23u) & ~15u);  // the old array went back
    for (int32_t i = 4096; i >= 0; --i) ASSERT_EQ(zul_plix_PriorityQueueInt32_remove(&pq), i);
    zul_plix_destruct_PriorityQueueInt32(&pq);
    EXPECT_TRUE(arena.allReturned());
}

TEST(PriorityQueueInt32, SetCapacityGrowsToExactlyTheRequestOnly) {
    TestArena arena(1 << 16);
    PriorityQueueInt32 pq;
    ASSERT_EQ(zul_plix_construct_PriorityQueueInt32(&pq, arena.env()), 0);
    EXPECT_EQ(zul_plix_PriorityQueueInt32_setCapacity(&pq, 0), 0);
    EXPECT_EQ(pq.array, nullptr);
    ASSERT_EQ(zul_plix_PriorityQueueInt32_setCapacity(&pq, 100), 0);
    EXPECT_EQ(pq.capacity, 100);
    for (int32_t v : {4, 8, 6}) ASSERT_EQ(zul_plix_PriorityQueueInt32_add(&pq, v), 0);
    int32_t* array = pq.array;
    EXPECT_EQ(zul_plix_PriorityQueueInt32_setCapacity(&pq, 100), 0);
    EXPECT_EQ(zul_plix_PriorityQueueInt32_setCapacity(&pq, -5), 0);
    EXPECT_EQ(pq.array, array);
    EXPECT_EQ(pq.capacity, 100);
    ASSERT_EQ(zul_plix_PriorityQueueInt32_setCapacity(&pq, 101), 0);
    EXPECT_EQ(pq.capacity, 101);
    EXPECT_EQ(contents(pq), (std::vector<int32_t>{8, 4, 6}));
    zul_plix_destruct_PriorityQueueInt32(&pq);
    EXPECT_TRUE(arena.allReturned());
}

TEST(PriorityQueueInt32, ExhaustedArenaLeavesTheQueueUnchanged) {
    TestArena arena(1 << 16);
    PriorityQueueInt32 pq;
    ASSERT_EQ(zul_plix_construct_PriorityQueueInt32(&pq, arena.env()), 0);
    arena.failAt(1);
    EXPECT_EQ(zul_plix_PriorityQueueInt32_add(&pq, 3), r::kOutOfMemory);
    EXPECT_EQ(pq.array, nullptr);
    EXPECT_EQ(pq.count, 0);
    EXPECT_EQ(pq.capacity, 0);
    ASSERT_EQ(zul_plix_PriorityQueueInt32_setCapacity(&pq, 10), 0);
    ASSERT_EQ(zul_plix_PriorityQueueInt32_add(&pq, 3), 0);
    int32_t* array = pq.array;
    arena.failAt(1);
    EXPECT_EQ(zul_plix_PriorityQueueInt32_setCapacity(&pq, 20), r::kOutOfMemory);
    // More than the arena holds, and more than a byte count can express.
    EXPECT_EQ(zul_plix_PriorityQueueInt32_setCapacity(&pq, 1 << 20), r::kOutOfMemory);
    EXPECT_EQ(zul_plix_PriorityQueueInt32_setCapacity(&pq, INT32_MAX), r::kOutOfMemory);
    EXPECT_EQ(pq.array, array);
    EXPECT_EQ(pq.capacity, 10);
    EXPECT_EQ(contents(pq), (std::vector<int32_t>{3}));
    zul_plix_destruct_PriorityQueueInt32(&pq);
    EXPECT_TRUE(arena.allReturned());
}

TEST(PriorityQueueInt32, MatchesASortedModelUnderMixedOperations) {
    TestArena arena(1 << 16);
    PriorityQueueInt32 pq;
    ASSERT_EQ(zul_plix_construct_PriorityQueueInt32(&pq, arena.env()), 0);
    std::vector<int32_t> model;
    uint32_t seed = 12345u;
    for (int i = 0; i < 600; ++i) {
        seed = seed * 1664525u + 1013904223u;
        int32_t key = static_cast<int32_t>((seed >> 16) % 41u) - 20;
        uint32_t op = (seed >> 8) % 4u;
        if (op < 2) {
            ASSERT_EQ(zul_plix_PriorityQueueInt32_add(&pq, key), 0);
            model.push_back(key);
        } else if (op == 2 && !model.empty()) {
            std::sort(model.begin(), model.end(), std::greater<int32_t>());
            ASSERT_EQ(zul_plix_PriorityQueueInt32_remove(&pq), model.front());
            model.erase(model.begin());
        } else {
            auto it = std::find(model.begin(), model.end(), key);
            int32_t want = it == model.end() ? zul_plix::kPriorityQueueNoSuchEntry : 0;
            ASSERT_EQ(zul_plix_PriorityQueueInt32_removeX(&pq, key), want);
            if (it != model.end()) model.erase(it);
        }
        ASSERT_EQ(pq.count, static_cast<int32_t>(model.size()));
        for (int32_t s = 1; s < pq.count; ++s) ASSERT_LE(pq.array[s], pq.array[(s - 1) / 2]) << "heap order";
    }
    zul_plix_destruct_PriorityQueueInt32(&pq);
    EXPECT_TRUE(arena.allReturned());
}

}  // namespace
