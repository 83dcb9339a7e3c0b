#include "core/node_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "core/result.h"
#include "support/test_arena.h"

using zul_plix::Factory;
using zul_plix::List;
using zul_plix::ListNode;
using zul_plix::Set;
using zul_plix::SetNode;

namespace {

constexpr int32_t kInvalidState = zul_plix_result::kInvalidState;

int32_t compareInts(const void* a, const void* b) {
    int32_t x = *static_cast<const int32_t*>(a);
    int32_t y = *static_cast<const int32_t*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(Factory, FixedPoolRunsOutAndGrowingPoolDoubles) {
    TestArena arena(1 << 16);
    Factory f;
    zul_plix_construct_Factory(&f, arena.env());
    ASSERT_EQ(zul_plix_Factory_init(&f, 0, 10, 4), 0);
    EXPECT_EQ(f.nodeSize % 4, 0);
    EXPECT_GE(f.nodeSize, 10);
    std::vector<void*> nodes;
    for (int i = 0; i < 4; ++i) {
        nodes.push_back(zul_plix_Factory_alloc(&f));
        ASSERT_NE(nodes.back(), nullptr);
    }
    // The last node of the chunk is handed out first.
    EXPECT_GT(nodes[0], nodes[1]);
    EXPECT_EQ(zul_plix_Factory_alloc(&f), nullptr);
    EXPECT_EQ(zul_plix_Factory_init(&f, 1, 10, 4), kInvalidState);  // nodes in use
    for (void* n : nodes) EXPECT_EQ(zul_plix_Factory_free(&f, n), 0);
    EXPECT_EQ(zul_plix_Factory_free(&f, nullptr), 0);
    ASSERT_EQ(zul_plix_Factory_init(&f, 1, 10, 4), 0);
    for (int i = 0; i < 4; ++i) ASSERT_NE(zul_plix_Factory_alloc(&f), nullptr);
    EXPECT_EQ(f.total, 4);
    ASSERT_NE(zul_plix_Factory_alloc(&f), nullptr);
    EXPECT_EQ(f.total, 12);  // a chunk of max(4, 8) nodes
    EXPECT_EQ(f.inUse, 5);
    EXPECT_EQ(zul_plix_destruct_Factory(&f), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(Factory, SharedPoolCannotBeDestructedWhileBound) {
    TestArena arena(1 << 16);
    Factory f;
    zul_plix_construct_ListFactory(&f, arena.env());
    ASSERT_EQ(zul_plix_Factory_init(&f, 1, sizeof(ListNode), 2), 0);
    List list;
    zul_plix_construct_List(&list, arena.env());
    ASSERT_EQ(zul_plix_Container_setFactory(&list.head, &f), 0);
    EXPECT_EQ(f.users, 1);
    EXPECT_EQ(zul_plix_destruct_Factory(&f), kInvalidState);
    ASSERT_NE(zul_plix_List_insert(&list, 5, nullptr), nullptr);
    EXPECT_EQ(zul_plix_destruct_List(&list), 0);
    EXPECT_EQ(f.users, 0);
    EXPECT_EQ(zul_plix_destruct_Factory(&f), 0);
    EXPECT_TRUE(arena.allReturned());
}

std::vector<int32_t> values(const List& list) {
    std::vector<int32_t> v;
    for (ListNode* n = list.first; n != nullptr; n = n->next) v.push_back(n->value);
    return v;
}

TEST(List, InsertEraseFindSwap) {
    TestArena arena(1 << 16);
    List a;
    List b;
    zul_plix_construct_List(&a, arena.env());
    zul_plix_construct_List(&b, arena.env());
    EXPECT_EQ(zul_plix_List_insert(&a, 1, nullptr), nullptr);  // no pool yet
    ASSERT_EQ(zul_plix_Container_init(&a.head, 1, sizeof(ListNode), 0), 0);
    ASSERT_EQ(zul_plix_Container_init(&b.head, 0, sizeof(ListNode), 1), 0);
    ListNode* three = zul_plix_List_insert(&a, 3, nullptr);
    zul_plix_List_insert(&a, 1, three);
    zul_plix_List_insert(&a, 2, three);
    zul_plix_List_insert(&a, 4, nullptr);
    EXPECT_EQ(values(a), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(zul_plix_List_find(&a, 3), three);
    EXPECT_EQ(zul_plix_List_find(&a, 9), nullptr);
    EXPECT_EQ(zul_plix_List_erase(&a, three), 0);
    EXPECT_EQ(zul_plix_List_erase(&a, a.first), 0);
    EXPECT_EQ(values(a), (std::vector<int32_t>{2, 4}));
    ASSERT_NE(zul_plix_List_insert(&b, 7, nullptr), nullptr);
    EXPECT_EQ(zul_plix_List_insert(&b, 8, nullptr), nullptr);  // a fixed pool of one
    EXPECT_EQ(zul_plix_List_swap(&a, &b), 0);
    EXPECT_EQ(values(a), (std::vector<int32_t>{7}));
    EXPECT_EQ(values(b), (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(b.count, 2);
    // Nodes go back to the pool they came from.
    zul_plix_List_swap(&a, &b);
    EXPECT_EQ(zul_plix_destruct_List(&a), 0);
    EXPECT_EQ(zul_plix_destruct_List(&b), 0);
    EXPECT_TRUE(arena.allReturned());
}

struct SetFixture {
    explicit SetFixture(TestArena& arena) {
        zul_plix_construct_Set(&set, arena.env());
        set.compare = compareInts;
        EXPECT_EQ(zul_plix_Container_init(&set.head, 1, sizeof(SetNode), 0), 0);
    }
    Set set;
};

// Checks links, heights and order; returns the in-order elements.
int32_t checkNode(const SetNode* n, const SetNode* parent, std::vector<int32_t>* out, bool* linksOk) {
    if (n == nullptr) return 0;
    if (n->parent != parent) *linksOk = false;
    int32_t l = checkNode(n->left, n, out, linksOk);
    out->push_back(*static_cast<const int32_t*>(n->element));
    int32_t r = checkNode(n->right, n, out, linksOk);
    int32_t h = 1 + (l > r ? l : r);
    if (h != n->height) *linksOk = false;
    return h;
}

TEST(Set, AscendingInsertsBalanceAndEqualReplaces) {
    TestArena arena(1 << 16);
    SetFixture f(arena);
    int32_t keys[7] = {1, 2, 3, 4, 5, 6, 7};
    for (int32_t& k : keys) ASSERT_NE(zul_plix_Set_insert(&f.set, &k), nullptr);
    EXPECT_EQ(f.set.root->height, 3);
    EXPECT_EQ(*static_cast<int32_t*>(f.set.root->element), 4);
    int32_t again = 4;
    EXPECT_EQ(zul_plix_Set_insert(&f.set, &again), nullptr);
    EXPECT_EQ(f.set.count, 7);
    EXPECT_EQ(f.set.root->element, &again);
    EXPECT_EQ(zul_plix_Set_find(&f.set, &keys[5])->element, &keys[5]);
    int32_t missing = 9;
    EXPECT_EQ(zul_plix_Set_find(&f.set, &missing), nullptr);
    std::vector<int32_t> seen;
    for (SetNode* n = zul_plix_Set_getFront(&f.set); n != nullptr; n = zul_plix_SetIterator_getNext(n)) {
        seen.push_back(*static_cast<int32_t*>(n->element));
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(zul_plix_destruct_Set(&f.set), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(Set, RandomInsertsAndErasesKeepOrderLinksAndHeights) {
    TestArena arena(1 << 20);
    SetFixture f(arena);
    std::mt19937 rng(7);
    std::vector<int32_t> storage(4000);
    std::set<int32_t> ref;
    for (int step = 0; step < 4000; ++step) {
        int32_t k = static_cast<int32_t>(rng() % 500);
        if (rng() % 3 != 0) {
            storage[step] = k;
            zul_plix_Set_insert(&f.set, &storage[step]);
            ref.insert(k);
        } else {
            SetNode* n = zul_plix_Set_find(&f.set, &k);
            ASSERT_EQ(n != nullptr, ref.count(k) == 1);
            if (n != nullptr) {
                ASSERT_EQ(zul_plix_Set_erase(&f.set, n), 0);
                ref.erase(k);
            }
        }
        if (step % 97 == 0) {
            std::vector<int32_t> inOrder;
            bool ok = true;
            checkNode(f.set.root, nullptr, &inOrder, &ok);
            ASSERT_TRUE(ok);
            ASSERT_EQ(inOrder, std::vector<int32_t>(ref.begin(), ref.end()));
            ASSERT_EQ(f.set.count, static_cast<int32_t>(ref.size()));
        }
    }
    EXPECT_EQ(zul_plix_destruct_Set(&f.set), 0);
    EXPECT_TRUE(arena.allReturned());
}

}  // namespace
