// quendra: merger-only
#include "core/red_black_tree.h"
#include "core/result.h"

using namespace zul_plix_result;
using zul_plix::TreeSet;
using zul_plix::TreeSetIterator;

extern "C" {

int32_t zul_plix_construct_TreeSet(TreeSet* set, zul_plix::Environment* env, int32_t elementSize) {
    if (set == nullptr) {
        return kInvalidArgument;
    }
    set->reserved = 0;
    // Elements are stored just as the caller lays them out, with no header in front, so the user's
    // callbacks work on them directly.
    return zul_plix_construct_RedBlackTree(&set->tree, env, elementSize);
}

int32_t zul_plix_destruct_TreeSet(TreeSet* set) {
    return set == nullptr ? kInvalidArgument : zul_plix_destruct_RedBlackTree(&set->tree);
}

int32_t zul_plix_TreeSet_setElementFunc(TreeSet* set, void* context, zul_plix_ElementInitFunc init,
                                        zul_plix_ElementFreeFunc free, zul_plix_ElementCopyFunc copy,
                                        zul_plix_ElementCompareFunc compare) {
    if (set == nullptr) {
        return kInvalidArgument;
    }
    // The context is handed on even when null, unlike in the TreeMap setters, where null keeps the
    // former one.
    return zul_plix_RedBlackTree_setElementFunc(&set->tree, context, init, free, copy, compare);
}

int32_t zul_plix_TreeSet_add(TreeSet* set, const void* element) {
    // Needs no scratch element as the map's put does, because the caller's element already has the
    // tree's layout.
    return set == nullptr ? kInvalidArgument : zul_plix_RedBlackTree_insert(&set->tree, element, 0);
}

int32_t zul_plix_TreeSet_contains(TreeSet* set, const void* element) {
    // The null test comes first and guards the access to set->tree; a null set counts as
    // containing nothing.
    return set != nullptr && zul_plix_RedBlackTree_get(&set->tree, element) != nullptr ? 1 : 0;
}

int32_t zul_plix_TreeSet_remove(TreeSet* set, const void* element) {
    return set == nullptr ? kInvalidArgument : zul_plix_RedBlackTree_delete(&set->tree, element);
}

int32_t zul_plix_TreeSet_clear(TreeSet* set) {
    return set == nullptr ? kInvalidArgument : zul_plix_RedBlackTree_clear(&set->tree);
}

int32_t zul_plix_TreeSet_copy(TreeSet* set, const TreeSet* source) {
    if (set == nullptr || source == nullptr) {
        return kInvalidArgument;
    }
    // Only null pointers are checked here; the map's copy has to do more because its elements
    // point back to their owner.
    return zul_plix_RedBlackTree_copy(&set->tree, &source->tree);
}

int32_t zul_plix_TreeSet_iterator(TreeSet* set, TreeSetIterator* iteratorOut) {
    if (set == nullptr || iteratorOut == nullptr) {
        return kInvalidArgument;
    }
    return zul_plix_RedBlackTree_iterator(&set->tree, &iteratorOut->inner);
}

int32_t zul_plix_TreeSetIterator_hasNext(TreeSetIterator* iterator) {
    return iterator == nullptr ? 0 : zul_plix_RedBlackTreeIterator_hasNext(&iterator->inner);
}

void* zul_plix_TreeSetIterator_next(TreeSetIterator* iterator) {
    if (iterator == nullptr) {
        return nullptr;
    }
    // Returns the stored element, or null at the end. Changing the parts that the comparison reads
    // would break the order of the tree.
    return zul_plix::redBlackElement(zul_plix_RedBlackTreeIterator_next(&iterator->inner));
}

}  // extern "C"
