// A red-black tree that stores fixed-size elements by value in its nodes, with
// optional element callbacks, and the key-to-value map and the ordered set
// built on it. Rotations exchange the colours of the two nodes they turn; both
// fix-ups rely on that.
#ifndef ZUL_PLIX_CORE_RED_BLACK_TREE_H
#define ZUL_PLIX_CORE_RED_BLACK_TREE_H

#include <cstddef>
#include <cstdint>

#include "core/environment.h"
#include "core/prefix.h"

#if ZUL_PLIX_IS_CHECKER
#error "the tree containers belong to the merger only"
#endif

extern "C" {
typedef int32_t (*zul_plix_ElementInitFunc)(void* element, void* context);
typedef int32_t (*zul_plix_ElementFreeFunc)(void* element);
typedef int32_t (*zul_plix_ElementCopyFunc)(void* destination, const void* source);
// Negative, 0 or positive as the key orders before, with or after the element.
typedef int32_t (*zul_plix_ElementCompareFunc)(const void* key, const void* element);
}

namespace zul_plix {

inline constexpr int32_t kRedBlackRed = 1;
inline constexpr int32_t kRedBlackBlack = 0;

struct RedBlackTreeNode {
    RedBlackTreeNode* parent;
    RedBlackTreeNode* left;
    RedBlackTreeNode* right;
    int32_t colour;  // kRedBlackRed or kRedBlackBlack
};

// The element follows the node header at this offset.
inline constexpr size_t kRedBlackElementOffset = (sizeof(RedBlackTreeNode) + 7) & ~static_cast<size_t>(7);

inline void* redBlackElement(RedBlackTreeNode* node) {
    return node == nullptr ? nullptr : reinterpret_cast<uint8_t*>(node) + kRedBlackElementOffset;
}

struct RedBlackTree {
    Environment* env;
    int32_t count;
    RedBlackTreeNode* root;
    int32_t elementSize;
    void* context;  // the environment unless set
    zul_plix_ElementInitFunc init;
    zul_plix_ElementFreeFunc free;
    zul_plix_ElementCopyFunc copy;        // null: byte copy
    zul_plix_ElementCompareFunc compare;  // null: the first signed 32-bit words
};

struct RedBlackTreeIterator {
    RedBlackTree* tree;
    RedBlackTreeNode* node;
};

struct TreeMap {
    RedBlackTree tree;
    int32_t keySize;
    void* keyContext;
    zul_plix_ElementInitFunc keyInit;
    zul_plix_ElementFreeFunc keyFree;
    zul_plix_ElementCopyFunc keyCopy;
    zul_plix_ElementCompareFunc keyCompare;
    int32_t valueSize;
    void* valueContext;
    zul_plix_ElementInitFunc valueInit;
    zul_plix_ElementFreeFunc valueFree;
    zul_plix_ElementCopyFunc valueCopy;
    void* lookupElement;  // map element of the key alone
    void* putElement;     // map element of key and value
};

// A map element: the map, then the key at this offset, then the value,
// which starts at the next multiple of 8 after the key.
inline constexpr size_t kTreeMapKeyOffset = 8;
static_assert(sizeof(void*) <= kTreeMapKeyOffset, "a map element's first word holds the map");

struct TreeMapIterator {
    RedBlackTreeIterator inner;
};

struct TreeSet {
    int32_t reserved;
    RedBlackTree tree;
};

struct TreeSetIterator {
    RedBlackTreeIterator inner;
};

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_construct_RedBlackTree(zul_plix::RedBlackTree* tree, zul_plix::Environment* env,
                                                       int32_t elementSize);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_RedBlackTree(zul_plix::RedBlackTree* tree);
ZUL_PLIX_EXPORT int32_t zul_plix_RedBlackTree_setElementFunc(zul_plix::RedBlackTree* tree, void* context,
                                                            zul_plix_ElementInitFunc init,
                                                            zul_plix_ElementFreeFunc free,
                                                            zul_plix_ElementCopyFunc copy,
                                                            zul_plix_ElementCompareFunc compare);
ZUL_PLIX_EXPORT int32_t zul_plix_RedBlackTree_insert(zul_plix::RedBlackTree* tree, const void* key, int32_t replace);
ZUL_PLIX_EXPORT void* zul_plix_RedBlackTree_get(zul_plix::RedBlackTree* tree, const void* key);
// 0x80000001 for an absent key.
ZUL_PLIX_EXPORT int32_t zul_plix_RedBlackTree_delete(zul_plix::RedBlackTree* tree, const void* key);
ZUL_PLIX_EXPORT int32_t zul_plix_RedBlackTree_clear(zul_plix::RedBlackTree* tree);
ZUL_PLIX_EXPORT int32_t zul_plix_RedBlackTree_copy(zul_plix::RedBlackTree* tree, const zul_plix::RedBlackTree* source);
ZUL_PLIX_EXPORT int32_t zul_plix_RedBlackTree_iterator(zul_plix::RedBlackTree* tree,
                                                      zul_plix::RedBlackTreeIterator* iteratorOut);
ZUL_PLIX_EXPORT int32_t zul_plix_RedBlackTreeIterator_hasNext(zul_plix::RedBlackTreeIterator* iterator);
ZUL_PLIX_EXPORT zul_plix::RedBlackTreeNode* zul_plix_RedBlackTreeIterator_next(zul_plix::RedBlackTreeIterator* iterator);
ZUL_PLIX_EXPORT void zul_plix_RedBlackTree_rotateLeft(zul_plix::RedBlackTree* tree, zul_plix::RedBlackTreeNode* node);
ZUL_PLIX_EXPORT void zul_plix_RedBlackTree_rotateRight(zul_plix::RedBlackTree* tree, zul_plix::RedBlackTreeNode* node);
ZUL_PLIX_EXPORT int32_t zul_plix_RedBlackTree_print(zul_plix::RedBlackTree* tree);

ZUL_PLIX_EXPORT int32_t zul_plix_construct_TreeMapElement(void* element, void* map);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_TreeMapElement(void* element);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeMapElement_copy(void* destination, const void* source);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeMapElement_compare(const void* key, const void* element);

ZUL_PLIX_EXPORT int32_t zul_plix_construct_TreeMap(zul_plix::TreeMap* map, zul_plix::Environment* env, int32_t keySize,
                                                  int32_t valueSize);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_TreeMap(zul_plix::TreeMap* map);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeMap_setKeyFunc(zul_plix::TreeMap* map, void* context, zul_plix_ElementInitFunc init,
                                                   zul_plix_ElementFreeFunc free, zul_plix_ElementCopyFunc copy,
                                                   zul_plix_ElementCompareFunc compare);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeMap_setValueFunc(zul_plix::TreeMap* map, void* context,
                                                     zul_plix_ElementInitFunc init, zul_plix_ElementFreeFunc free,
                                                     zul_plix_ElementCopyFunc copy);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeMap_put(zul_plix::TreeMap* map, const void* key, const void* value);
ZUL_PLIX_EXPORT void* zul_plix_TreeMap_get(zul_plix::TreeMap* map, const void* key);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeMap_remove(zul_plix::TreeMap* map, const void* key);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeMap_clear(zul_plix::TreeMap* map);
// The two maps must have the same key and value sizes (else 0x80000001).
ZUL_PLIX_EXPORT int32_t zul_plix_TreeMap_copy(zul_plix::TreeMap* map, const zul_plix::TreeMap* source);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeMap_iterator(zul_plix::TreeMap* map, zul_plix::TreeMapIterator* iteratorOut);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeMapIterator_hasNext(zul_plix::TreeMapIterator* iterator);
// At the end both outputs are null and the result is 0x80000002.
ZUL_PLIX_EXPORT int32_t zul_plix_TreeMapIterator_next(zul_plix::TreeMapIterator* iterator, void** keyOut,
                                                     void** valueOut);

ZUL_PLIX_EXPORT int32_t zul_plix_construct_TreeSet(zul_plix::TreeSet* set, zul_plix::Environment* env,
                                                  int32_t elementSize);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_TreeSet(zul_plix::TreeSet* set);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeSet_setElementFunc(zul_plix::TreeSet* set, void* context,
                                                       zul_plix_ElementInitFunc init, zul_plix_ElementFreeFunc free,
                                                       zul_plix_ElementCopyFunc copy,
                                                       zul_plix_ElementCompareFunc compare);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeSet_add(zul_plix::TreeSet* set, const void* element);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeSet_contains(zul_plix::TreeSet* set, const void* element);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeSet_remove(zul_plix::TreeSet* set, const void* element);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeSet_clear(zul_plix::TreeSet* set);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeSet_copy(zul_plix::TreeSet* set, const zul_plix::TreeSet* source);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeSet_iterator(zul_plix::TreeSet* set, zul_plix::TreeSetIterator* iteratorOut);
ZUL_PLIX_EXPORT int32_t zul_plix_TreeSetIterator_hasNext(zul_plix::TreeSetIterator* iterator);
// The current element, null at the end.
ZUL_PLIX_EXPORT void* zul_plix_TreeSetIterator_next(zul_plix::TreeSetIterator* iterator);
}

#endif
