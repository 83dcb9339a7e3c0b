/*
 * Checks the growable list, the heap-based priority queue and the ring-buffer deque, all of which
 * take their element size at construction and their memory from a TestArena. The tests look at
 * capacities and positions as well as contents, since growth, shrinking and wrapping are part of
 * what is pinned down. Failures are injected through the arena to show that a refused allocation
 * leaves the old elements in place. Containers are destructed before allReturned is checked,
 * because the arena must have its memory back by then.
 */
#include "core/array_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "support/test_arena.h"

using zul_plix::ArrayDeque;
using zul_plix::ArrayList;
using zul_plix::PriorityQueue;

namespace {

constexpr int32_t kInvalidArgument = zul_plix_result::kInvalidArgument;
constexpr int32_t kInvalidState = zul_plix_result::kInvalidState;
constexpr int32_t kOutOfMemory = zul_plix_result::kOutOfMemory;

// Works for lists of 4-byte elements only, as each one is read as an int32_t.
std::vector<int32_t> contents(ArrayList* list) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < list->size; ++i) v.push_back(*static_cast<int32_t*>(zul_plix_ArrayList_get(list, i)));
    return v;
}

TEST(ArrayList, CapacityGrowsByPowersOfTwoAndShrinksWhenFourTimesTooLarge) {
    TestArena arena(1 << 16);
    ArrayList list;
    ASSERT_EQ(zul_plix_construct_ArrayList(&list, arena.env(), 4), 0);
    std::vector<int32_t> capacities;
    for (int32_t i = 1; i <= 9; ++i) {
        ASSERT_EQ(zul_plix_ArrayList_add(&list, &i), 0);
        capacities.push_back(list.capacity);
    }
    // The first add reserves 4 slots. A full array is kept until one more element is needed, so
    // the 5th add moves to 8 and the 9th to 16.
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 4, 4, 4, 8, 8, 8, 8, 16}));
    ASSERT_EQ(zul_plix_ArrayList_resize(&list, 64), 0);
    EXPECT_EQ(list.capacity, 128);  // the smallest power of two above 64
    // Shrinking needs a capacity of at least four times the size: 33 * 4 = 132 is more than 128,
    // so the array stays. For 10 it is 40, so the capacity drops to 16, the next power of two
    // above 10.
    ASSERT_EQ(zul_plix_ArrayList_resize(&list, 33), 0);
    EXPECT_EQ(list.capacity, 128);
    ASSERT_EQ(zul_plix_ArrayList_resize(&list, 10), 0);
    EXPECT_EQ(list.capacity, 16);
    EXPECT_EQ(contents(&list).size(), 10u);
    // The ninth added value has survived two growths and the shrink.
    EXPECT_EQ(contents(&list)[8], 9);
    EXPECT_EQ(zul_plix_ArrayList_resize(&list, -1), kInvalidArgument);
    EXPECT_EQ(zul_plix_destruct_ArrayList(&list), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(ArrayList, InsertEraseAndCopy) {
    TestArena arena(1 << 16);
    ArrayList list;
    zul_plix_construct_ArrayList(&list, arena.env(), 4);
    int32_t v[4] = {10, 20, 30, 40};
    zul_plix_ArrayList_add(&list, &v[1]);
    EXPECT_EQ(zul_plix_ArrayList_insert(&list, 0, &v[0]), 0);
    EXPECT_EQ(zul_plix_ArrayList_insert(&list, 2, &v[3]), 0);  // at size: appends
    // The list is 10, 20, 40 at this point, so inserting at 2 moves 40 up and puts 30 before it.
    EXPECT_EQ(zul_plix_ArrayList_insert(&list, 2, &v[2]), 0);
    EXPECT_EQ(zul_plix_ArrayList_insert(&list, 5, &v[2]), kInvalidArgument);
    EXPECT_EQ(contents(&list), (std::vector<int32_t>{10, 20, 30, 40}));
    EXPECT_EQ(zul_plix_ArrayList_erase(&list, 1), 0);
    // Index 3 equals the size, which insert takes as an append but erase refuses, since no element
    // is there.
    EXPECT_EQ(zul_plix_ArrayList_erase(&list, 3), kInvalidArgument);
    EXPECT_EQ(contents(&list), (std::vector<int32_t>{10, 30, 40}));
    ArrayList other;
    zul_plix_construct_ArrayList(&other, arena.env(), 4);
    EXPECT_EQ(zul_plix_ArrayList_copy(&other, &list), 0);
    EXPECT_EQ(contents(&other), (std::vector<int32_t>{10, 30, 40}));
    ArrayList wide;
    zul_plix_construct_ArrayList(&wide, arena.env(), 8);
    // The element sizes differ, 8 against 4 bytes, so the copy is refused.
    EXPECT_EQ(zul_plix_ArrayList_copy(&wide, &list), kInvalidArgument);
    zul_plix_destruct_ArrayList(&list);
    zul_plix_destruct_ArrayList(&other);
    zul_plix_destruct_ArrayList(&wide);
    EXPECT_TRUE(arena.allReturned());
}

TEST(ArrayList, FailedReallocationKeepsEveryElement) {
    TestArena arena(1 << 16);
    ArrayList list;
    zul_plix_construct_ArrayList(&list, arena.env(), 4);
    // Eight elements fill the capacity of 8 exactly, so the next add can't avoid an allocation.
    for (int32_t i = 1; i <= 8; ++i) zul_plix_ArrayList_add(&list, &i);
    uint8_t* array = list.array;
    arena.failAt(1);
    int32_t nine = 9;
    EXPECT_EQ(zul_plix_ArrayList_add(&list, &nine), kOutOfMemory);
    EXPECT_EQ(contents(&list), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The same pointer shows that the old array is given up only once its replacement has been
    // obtained.
    EXPECT_EQ(list.array, array);
    // Raises the capacity to 64, so the resize to 2 below is a shrink that needs a new array: 2 *
    // 4 = 8 is well under 64.
    ASSERT_EQ(zul_plix_ArrayList_resize(&list, 40), 0);
    arena.failAt(1);
    EXPECT_EQ(zul_plix_ArrayList_resize(&list, 2), kOutOfMemory);  // a shrink that reallocates
    EXPECT_EQ(list.size, 40);
    EXPECT_EQ(contents(&list)[7], 8);
    arena.failAt(1);
    // Element 41 fits in 64 slots, so the insert succeeds although an allocation failure is armed.
    EXPECT_EQ(zul_plix_ArrayList_insert(&list, 0, &nine), 0);  // room without a new array
    arena.failAt(0);
    zul_plix_destruct_ArrayList(&list);
    EXPECT_TRUE(arena.allReturned());
}

TEST(PriorityQueue, PopsHighestFirstWithoutCompareFunction) {
    TestArena arena(1 << 16);
    PriorityQueue pq;
    ASSERT_EQ(zul_plix_construct_PriorityQueue(&pq, arena.env(), 4), 0);
    EXPECT_EQ(zul_plix_PriorityQueue_pop(&pq), kInvalidState);
    EXPECT_EQ(zul_plix_PriorityQueue_front(&pq), nullptr);
    for (int32_t v : {5, 9, 7}) ASSERT_EQ(zul_plix_PriorityQueue_add(&pq, &v), 0);
    std::vector<int32_t> out;
    // An empty queue has a null front, which ends the loop. The value is copied out before pop, as
    // pop rearranges the elements.
    while (zul_plix_PriorityQueue_front(&pq) != nullptr) {
        out.push_back(*static_cast<int32_t*>(zul_plix_PriorityQueue_front(&pq)));
        ASSERT_EQ(zul_plix_PriorityQueue_pop(&pq), 0);
    }
    EXPECT_EQ(out, (std::vector<int32_t>{9, 7, 5}));
    // Extremes 2^31 apart order correctly; many values come out sorted.
    std::vector<int32_t> in = {INT32_MIN, INT32_MAX, 0, -5, 3, 3, INT32_MAX, 17};
    // A comparison by 32-bit subtraction would fail here: INT32_MAX - INT32_MIN wraps to -1 and
    // would rank the largest value below the smallest.
    for (int32_t v : in) zul_plix_PriorityQueue_add(&pq, &v);
    out.clear();
    while (zul_plix_PriorityQueue_front(&pq) != nullptr) {
        out.push_back(*static_cast<int32_t*>(zul_plix_PriorityQueue_front(&pq)));
        zul_plix_PriorityQueue_pop(&pq);
    }
    EXPECT_EQ(out, (std::vector<int32_t>{INT32_MAX, INT32_MAX, 17, 3, 3, 0, -5, INT32_MIN}));
    zul_plix_destruct_PriorityQueue(&pq);
    EXPECT_TRUE(arena.allReturned());
}

// Ties: a later equal element stays below its parent; of two equal children
// the right one rises.
struct Tagged {
    // Must stay the first member: with no compare function the queue ranks elements by their
    // leading int32_t. The tag plays no part in the order and just tells equal keys apart.
    int32_t key;
    int32_t tag;
};

TEST(PriorityQueue, TiesFollowTheHeapRules) {
    TestArena arena(1 << 16);
    PriorityQueue pq;
    zul_plix_construct_PriorityQueue(&pq, arena.env(), sizeof(Tagged));
    for (Tagged t : {Tagged{9, 0}, Tagged{5, 1}, Tagged{5, 2}}) zul_plix_PriorityQueue_add(&pq, &t);
    ASSERT_EQ(zul_plix_PriorityQueue_pop(&pq), 0);
    // The last element (5, 2) sinks from the root: children (5, 1) only, and
    // last ranks at or above it, so it stays on top.
    EXPECT_EQ(static_cast<Tagged*>(zul_plix_PriorityQueue_front(&pq))->tag, 2);
    // Four elements are needed for the second case. After the pop takes the last one to the root,
    // both elements with key 5 are still there as its children.
    zul_plix_PriorityQueue_clear(&pq);
    for (Tagged t : {Tagged{9, 0}, Tagged{5, 1}, Tagged{5, 2}, Tagged{1, 3}}) zul_plix_PriorityQueue_add(&pq, &t);
    ASSERT_EQ(zul_plix_PriorityQueue_pop(&pq), 0);
    // Last (1, 3) sinks below the equal children (5, 1) and (5, 2): the right one rises.
    EXPECT_EQ(static_cast<Tagged*>(zul_plix_PriorityQueue_front(&pq))->tag, 2);
    zul_plix_destruct_PriorityQueue(&pq);
    EXPECT_TRUE(arena.allReturned());
}

// The positions first to end - 1 run on past the capacity and are reduced by the modulo. With
// first 3, end 6 and capacity 4 the loop reads slots 3, 0 and 1. If first equals end, the loop and
// its modulo are not entered.
std::vector<int32_t> contents(ArrayDeque* d) {
    std::vector<int32_t> v;
    ArrayDeque copy = *d;
    for (int32_t i = copy.first; i < copy.end; ++i) {
        v.push_back(*reinterpret_cast<int32_t*>(copy.array + static_cast<size_t>(i % copy.capacity) * 4));
    }
    return v;
}

TEST(ArrayDeque, AddFirstWrapsGrowsKeepingOrderAndPops) {
    TestArena arena(1 << 16);
    ArrayDeque d;
    ASSERT_EQ(zul_plix_construct_ArrayDeque(&d, arena.env(), 4), 0);
    EXPECT_EQ(zul_plix_ArrayDeque_popFirst(&d), kInvalidState);
    EXPECT_EQ(zul_plix_ArrayDeque_popLast(&d), kInvalidState);
    EXPECT_EQ(zul_plix_ArrayDeque_getFirst(&d), nullptr);
    int32_t one = 1;
    ASSERT_EQ(zul_plix_ArrayDeque_addFirst(&d, &one), 0);
    EXPECT_EQ(d.capacity, 4);
    // Adding in front of position 0 wraps to the last slot, so the element sits in slot 3 and end
    // is one past it.
    EXPECT_EQ(d.first, 3);
    EXPECT_EQ(d.end, 4);
    for (int32_t v = 2; v <= 6; ++v) {
        // Even values go to the back and odd ones to the front. The deque is full with 3, 1, 2, 4
        // when 5 arrives, so the growth to 8 has to carry over a wrapped sequence in order.
        ASSERT_EQ(v % 2 == 0 ? zul_plix_ArrayDeque_addLast(&d, &v) : zul_plix_ArrayDeque_addFirst(&d, &v), 0);
    }
    EXPECT_EQ(d.capacity, 8);
    EXPECT_EQ(contents(&d), (std::vector<int32_t>{5, 3, 1, 2, 4, 6}));
    EXPECT_EQ(*static_cast<int32_t*>(zul_plix_ArrayDeque_getFirst(&d)), 5);
    EXPECT_EQ(*static_cast<int32_t*>(zul_plix_ArrayDeque_getLast(&d)), 6);
    // A failed growth keeps everything.
    for (int32_t v = 7; v <= 8; ++v) zul_plix_ArrayDeque_addLast(&d, &v);
    // The deque now holds 8 elements in 8 slots, so the next addFirst must allocate.
    arena.failAt(1);
    int32_t nine = 9;
    EXPECT_EQ(zul_plix_ArrayDeque_addFirst(&d, &nine), kOutOfMemory);
    EXPECT_EQ(contents(&d), (std::vector<int32_t>{5, 3, 1, 2, 4, 6, 7, 8}));
    ArrayDeque copy;
    zul_plix_construct_ArrayDeque(&copy, arena.env(), 4);
    ASSERT_EQ(zul_plix_ArrayDeque_copy(&copy, &d), 0);
    EXPECT_EQ(contents(&copy), contents(&d));
    EXPECT_EQ(zul_plix_ArrayDeque_popFirst(&d), 0);
    EXPECT_EQ(zul_plix_ArrayDeque_popLast(&d), 0);
    EXPECT_EQ(contents(&d), (std::vector<int32_t>{3, 1, 2, 4, 6, 7}));
    // Popping the front moves first forward, and it has to remain a valid slot index, while end
    // may lie beyond the capacity.
    EXPECT_LT(d.first, d.capacity);
    zul_plix_destruct_ArrayDeque(&d);
    zul_plix_destruct_ArrayDeque(&copy);
    EXPECT_TRUE(arena.allReturned());
}

}  // namespace
