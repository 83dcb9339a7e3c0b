/*
 * Checks the red-black tree directly and through its map and set wrappers, against std::set,
 * std::map or known elements. The tree test applies random inserts and deletes to both sides and
 * regularly walks the nodes with blackHeight, which verifies links, colours and order and collects
 * the keys for comparison. The map test stores values that own arena blocks, so its callbacks
 * allocate and release through the shared gEnv. Each test destroys its containers before asking
 * the arena whether every block came back.
 */
#include "core/red_black_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "core/result.h"
#include "support/test_arena.h"

using zul_plix::kRedBlackRed;
using zul_plix::RedBlackTree;
using zul_plix::RedBlackTreeNode;
using zul_plix::TreeMap;
using zul_plix::TreeMapIterator;
using zul_plix::TreeSet;
using zul_plix::TreeSetIterator;

namespace {

constexpr int32_t kInvalidArgument = zul_plix_result::kInvalidArgument;
constexpr int32_t kInvalidState = zul_plix_result::kInvalidState;

// Black height of the subtree; -1 when a rule is broken (red-red, unequal
// black heights, order, links).
int32_t blackHeight(const RedBlackTreeNode* n, const RedBlackTreeNode* parent, std::vector<int32_t>* keys) {
    // An empty subtree counts as one black level, so an empty tree also passes the > 0 check. A
    // lone black root gives 1 + 1 = 2.
    if (n == nullptr) return 1;
    if (n->parent != parent) return -1;
    // A red root is not reported here, as it has no parent; the random test checks the root's
    // colour itself.
    if (n->colour == kRedBlackRed && parent != nullptr && parent->colour == kRedBlackRed) return -1;
    // Going left, node, right visits the keys in ascending order, which the comparison with the
    // last key relies on.
    int32_t l = blackHeight(n->left, n, keys);
    int32_t key;
    std::memcpy(&key, zul_plix::redBlackElement(const_cast<RedBlackTreeNode*>(n)), sizeof key);
    // Using >= rejects duplicates as well as misplaced keys.
    if (!keys->empty() && keys->back() >= key) return -1;
    keys->push_back(key);
    int32_t r = blackHeight(n->right, n, keys);
    if (l < 0 || r < 0 || l != r) return -1;
    return l + (n->colour == kRedBlackRed ? 0 : 1);
}

TEST(RedBlackTree, RandomInsertsAndDeletesKeepTheInvariants) {
    TestArena arena(4 << 20);
    RedBlackTree tree;
    ASSERT_EQ(zul_plix_construct_RedBlackTree(&tree, arena.env(), 4), 0);
    // The fixed seed repeats the same sequence of operations on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(11);
    std::set<int32_t> ref;
    // Keys 2^31 and more apart, which a subtracting comparison would misorder.
    std::vector<int32_t> pool = {INT32_MIN, INT32_MAX, -1, 0, 1, INT32_MIN + 1, INT32_MAX - 1};
    for (int i = 0; i < 300; ++i) pool.push_back(static_cast<int32_t>(rng()));
    for (int step = 0; step < 6000; ++step) {
        // About 307 keys over 6000 steps means each is drawn some 20 times, so inserting a present
        // key and deleting an absent one both occur often.
        int32_t k = pool[rng() % pool.size()];
        if (rng() % 5 < 3) {
            // Inserting a key that is already there still returns 0 and must not raise the count,
            // which is compared with the set below.
            ASSERT_EQ(zul_plix_RedBlackTree_insert(&tree, &k, 0), 0);
            ref.insert(k);
        } else {
            int32_t r = zul_plix_RedBlackTree_delete(&tree, &k);
            // erase returns the number of keys removed, so 0 from it means the tree must have
            // refused the delete.
            ASSERT_EQ(r, ref.erase(k) == 1 ? 0 : kInvalidArgument);
        }
        // The full walk visits every node, so it runs on one step in 101, 60 times in all.
        if (step % 101 == 0) {
            std::vector<int32_t> keys;
            ASSERT_GT(blackHeight(tree.root, nullptr, &keys), 0);
            ASSERT_EQ(keys, std::vector<int32_t>(ref.begin(), ref.end()));
            ASSERT_EQ(tree.count, static_cast<int32_t>(ref.size()));
            ASSERT_TRUE(tree.root == nullptr || tree.root->colour != kRedBlackRed);
        }
    }
    for (int32_t k : ref) EXPECT_NE(zul_plix_RedBlackTree_get(&tree, &k), nullptr);
    EXPECT_EQ(zul_plix_destruct_RedBlackTree(&tree), 0);
    EXPECT_TRUE(arena.allReturned());
}

// Values that own an arena block: every block must come back.
struct Owned {
    int32_t* block;
};
// The callbacks get no environment argument, so the test must set this before the map first calls
// them.
zul_plix::Environment* gEnv = nullptr;
int32_t ownedInit(void* e, void*) {
    // ownedCopy releases whatever the destination holds, so a new value must start at null or a
    // garbage pointer would be freed.
    static_cast<Owned*>(e)->block = nullptr;
    return 0;
}
int32_t ownedFree(void* e) {
    auto* o = static_cast<Owned*>(e);
    int32_t r = o->block != nullptr ? zul_plix::envFree(gEnv, o->block) : 0;
    // Clearing the pointer makes a second call do nothing.
    o->block = nullptr;
    return r;
}
int32_t ownedCopy(void* d, const void* s) {
    auto* to = static_cast<Owned*>(d);
    const auto* from = static_cast<const Owned*>(s);
    // The old block goes first and the pointer is cleared, so a failed allocation leaves the
    // destination empty, not dangling. Source and destination must be different objects.
    if (to->block != nullptr) zul_plix::envFree(gEnv, to->block);
    to->block = nullptr;
    if (from->block != nullptr) {
        to->block = static_cast<int32_t*>(zul_plix::envMalloc(gEnv, 4));
        if (to->block == nullptr) return zul_plix_result::kOutOfMemory;
        *to->block = *from->block;
    }
    return 0;
}

TEST(TreeMap, PutGetRemoveIterateAndCopyReleaseEverything) {
    TestArena arena(1 << 20);
    gEnv = arena.env();
    TreeMap map;
    ASSERT_EQ(zul_plix_construct_TreeMap(&map, arena.env(), 4, sizeof(Owned)), 0);
    // Set before the first put, so that every stored value is created and released by these
    // functions.
    zul_plix_TreeMap_setValueFunc(&map, nullptr, ownedInit, ownedFree, ownedCopy);
    std::map<int32_t, int32_t> ref;
    for (int32_t i = 0; i < 200; ++i) {
        // 7919 and 301 share no factor, so the 200 keys are distinct and lie between -150 and 150:
        // i = 0 gives -150, i = 1 gives 93 - 150 = -57.
        int32_t key = (i * 7919) % 301 - 150;
        int32_t payload = i;
        // v points at a local that is gone after this pass, so the map must take a copy of the
        // number.
        Owned v{&payload};
        ASSERT_EQ(zul_plix_TreeMap_put(&map, &key, &v), 0);
        ref[key] = i;
    }
    int32_t k = ref.begin()->first;
    auto* got = static_cast<Owned*>(zul_plix_TreeMap_get(&map, &k));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got->block, ref.begin()->second);
    int32_t absent = 1000;
    EXPECT_EQ(zul_plix_TreeMap_get(&map, &absent), nullptr);
    EXPECT_EQ(zul_plix_TreeMap_remove(&map, &absent), kInvalidArgument);
    EXPECT_EQ(zul_plix_TreeMap_remove(&map, &k), 0);
    ref.erase(k);

    TreeMap copy;
    // No value functions are set on this map; the copy has to bring them along for its blocks to
    // be separate.
    ASSERT_EQ(zul_plix_construct_TreeMap(&copy, arena.env(), 4, sizeof(Owned)), 0);
    ASSERT_EQ(zul_plix_TreeMap_copy(&copy, &map), 0);
    EXPECT_EQ(zul_plix_destruct_TreeMap(&map), 0);  // the copy owns blocks of its own

    TreeMapIterator it;
    ASSERT_EQ(zul_plix_TreeMap_iterator(&copy, &it), 0);
    auto expect = ref.begin();
    while (zul_plix_TreeMapIterator_hasNext(&it)) {
        void* key = nullptr;
        void* value = nullptr;
        ASSERT_EQ(zul_plix_TreeMapIterator_next(&it, &key, &value), 0);
        // Stops before expect is dereferenced past the end if the map yields too many entries; the
        // check after the loop catches too few.
        ASSERT_NE(expect, ref.end());
        EXPECT_EQ(*static_cast<int32_t*>(key), expect->first);
        EXPECT_EQ(*static_cast<Owned*>(value)->block, expect->second);
        ++expect;
    }
    EXPECT_EQ(expect, ref.end());
    // Both start non-null, so the null checks prove that the failed call cleared them.
    void* key = &k;
    void* value = &k;
    EXPECT_EQ(zul_plix_TreeMapIterator_next(&it, &key, &value), kInvalidState);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(value, nullptr);
    // Deleting nodes with two children releases what their values own.
    for (auto& e : ref) ASSERT_EQ(zul_plix_TreeMap_remove(&copy, &e.first), 0);
    EXPECT_EQ(copy.tree.count, 0);
    EXPECT_EQ(zul_plix_destruct_TreeMap(&copy), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(TreeSet, AddKeepsTheStoredElementContainsAndRemove) {
    TestArena arena(1 << 16);
    TreeSet set;
    // Elements are two int32 words, but only the first takes part in the order.
    ASSERT_EQ(zul_plix_construct_TreeSet(&set, arena.env(), 8), 0);
    int32_t a[2] = {5, 1};
    int32_t b[2] = {5, 2};  // compares equal to a (first word)
    int32_t c[2] = {-3, 0};
    EXPECT_EQ(zul_plix_TreeSet_add(&set, a), 0);
    EXPECT_EQ(zul_plix_TreeSet_add(&set, b), 0);
    EXPECT_EQ(zul_plix_TreeSet_add(&set, c), 0);
    EXPECT_EQ(zul_plix_TreeSet_contains(&set, b), 1);
    TreeSetIterator it;
    zul_plix_TreeSet_iterator(&set, &it);
    auto* first = static_cast<int32_t*>(zul_plix_TreeSetIterator_next(&it));
    auto* second = static_cast<int32_t*>(zul_plix_TreeSetIterator_next(&it));
    EXPECT_EQ(first[0], -3);
    EXPECT_EQ(second[1], 1);  // the element stored first stays
    EXPECT_EQ(zul_plix_TreeSetIterator_hasNext(&it), 0);
    EXPECT_EQ(zul_plix_TreeSetIterator_next(&it), nullptr);
    EXPECT_EQ(zul_plix_TreeSet_remove(&set, c), 0);
    // A second removal must report the missing element, not succeed silently.
    EXPECT_EQ(zul_plix_TreeSet_remove(&set, c), kInvalidArgument);
    EXPECT_EQ(zul_plix_TreeSet_contains(&set, c), 0);
    EXPECT_EQ(zul_plix_destruct_TreeSet(&set), 0);
    EXPECT_TRUE(arena.allReturned());
}

}  // namespace
