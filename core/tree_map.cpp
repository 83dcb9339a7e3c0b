// quendra: merger-only
#include <cstring>

#include "core/red_black_tree.h"
#include "core/result.h"

using namespace zul_plix_result;
using zul_plix::kTreeMapKeyOffset;
using zul_plix::RedBlackTreeNode;
using zul_plix::TreeMap;
using zul_plix::TreeMapIterator;

namespace {

// An element opens with a pointer to its map, followed by the key and the value. The destruct,
// copy and compare callbacks receive only elements and find the sizes and user functions through
// this pointer. memcpy reads it without asking for an aligned element.
TreeMap* mapOf(const void* element) {
    TreeMap* map;
    std::memcpy(&map, element, sizeof map);
    return map;
}

void setMap(void* element, TreeMap* map) { std::memcpy(element, &map, sizeof map); }

uint8_t* keyOf(const void* element) { return const_cast<uint8_t*>(static_cast<const uint8_t*>(element)) + kTreeMapKeyOffset; }

// The value follows the key, padded so that it is aligned for any type.
size_t valueOffset(const TreeMap* map) {
    // Rounds the key size up to a multiple of 8: a key of 5 bytes takes 8, one of 8 stays 8, and
    // one of 0 takes none.
    return kTreeMapKeyOffset + ((static_cast<size_t>(map->keySize) + 7) & ~static_cast<size_t>(7));
}

uint8_t* valueOf(const TreeMap* map, const void* element) {
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(element)) + valueOffset(map);
}

int32_t copyKey(const TreeMap* map, void* destination, const void* source) {
    if (map->keyCopy != nullptr) {
        return map->keyCopy(destination, source);
    }
    // Without a copy function the key is plain bytes; memmove also allows the two ranges to
    // overlap.
    std::memmove(destination, source, static_cast<size_t>(map->keySize));
    return kOk;
}

int32_t copyValue(const TreeMap* map, void* destination, const void* source) {
    if (map->valueCopy != nullptr) {
        return map->valueCopy(destination, source);
    }
    std::memmove(destination, source, static_cast<size_t>(map->valueSize));
    return kOk;
}

int32_t initKey(const TreeMap* map, void* key) { return map->keyInit != nullptr ? map->keyInit(key, map->keyContext) : kOk; }
int32_t freeKey(const TreeMap* map, void* key) { return map->keyFree != nullptr ? map->keyFree(key) : kOk; }

// Fills the lookup element with a copy of key.
int32_t buildLookup(TreeMap* map, const void* key) {
    // Only the header and key are built, because lookupElement is allocated without room for a
    // value. Callers must therefore release it with freeKey and not with the element destructor,
    // which would also reach for a value.
    setMap(map->lookupElement, map);
    int32_t r = initKey(map, keyOf(map->lookupElement));
    return orResult(r, copyKey(map, keyOf(map->lookupElement), key));
}

void bindElements(TreeMap* map) {
    // The context handed to the tree is the map itself, which the element constructor casts back.
    // It has to be set again whenever the tree's callbacks may name another map.
    map->tree.context = map;
    zul_plix_RedBlackTree_setElementFunc(&map->tree, map, zul_plix_construct_TreeMapElement,
                                         zul_plix_destruct_TreeMapElement, zul_plix_TreeMapElement_copy,
                                         zul_plix_TreeMapElement_compare);
}

}  // namespace

extern "C" {

int32_t zul_plix_construct_TreeMapElement(void* element, void* context) {
    auto* map = static_cast<TreeMap*>(context);
    // The header goes in first, since the other element callbacks rely on it. The value is
    // initialised even if the key's init reports an error, and both codes are combined.
    setMap(element, map);
    int32_t r = initKey(map, keyOf(element));
    if (map->valueInit != nullptr) {
        r = orResult(r, map->valueInit(valueOf(map, element), map->valueContext));
    }
    return r;
}

int32_t zul_plix_destruct_TreeMapElement(void* element) {
    // Releases what the key and value own, not the element's own storage. The header must still be
    // intact here.
    TreeMap* map = mapOf(element);
    int32_t r = freeKey(map, keyOf(element));
    if (map->valueFree != nullptr) {
        r = orResult(r, map->valueFree(valueOf(map, element)));
    }
    return r;
}

int32_t zul_plix_TreeMapElement_copy(void* destination, const void* source) {
    // Expects a constructed destination and leaves its header alone. The source's map supplies the
    // layout for both sides, so both maps must have equal key and value sizes.
    TreeMap* map = mapOf(source);
    int32_t r = copyKey(map, keyOf(destination), keyOf(source));
    return orResult(r, copyValue(map, valueOf(map, destination), valueOf(map, source)));
}

int32_t zul_plix_TreeMapElement_compare(const void* key, const void* element) {
    TreeMap* map = mapOf(element);
    if (map->keyCompare != nullptr) {
        return map->keyCompare(keyOf(key), keyOf(element));
    }
    int32_t a;
    int32_t b;
    std::memcpy(&a, keyOf(key), sizeof a);
    std::memcpy(&b, keyOf(element), sizeof b);
    // Compared as signed 32-bit numbers without subtracting, because a - b would overflow for a
    // pair such as -2147483648 and 1.
    return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t zul_plix_construct_TreeMap(TreeMap* map, zul_plix::Environment* env, int32_t keySize, int32_t valueSize) {
    // The limit of 16777216 bytes for each size keeps the element size and the buffer sizes below
    // well inside int32_t.
    if (map == nullptr || keySize < 0 || valueSize < 0 || keySize > (1 << 24) || valueSize > (1 << 24)) {
        return kInvalidArgument;
    }
    std::memset(static_cast<void*>(map), 0, sizeof *map);
    // Must be set before valueOffset is called, which derives the value's place from it.
    map->keySize = keySize;
    int32_t elementSize = static_cast<int32_t>(valueOffset(map)) + valueSize;
    int32_t r = zul_plix_construct_RedBlackTree(&map->tree, env, elementSize);
    bindElements(map);
    map->keyContext = env;
    map->valueSize = valueSize;
    map->valueContext = env;
    // At least a 32-bit key, which the default comparison reads.
    int32_t lookupBytes = (keySize > 4 ? keySize : 4) + static_cast<int32_t>(kTreeMapKeyOffset);
    map->lookupElement = zul_plix::envMalloc(env, lookupBytes);
    // The larger size matters for tiny elements: with keySize 0 and valueSize 0 an element is only
    // kTreeMapKeyOffset bytes, while lookupBytes is 4 more.
    map->putElement = zul_plix::envMalloc(env, elementSize > lookupBytes ? elementSize : lookupBytes);
    if (map->lookupElement == nullptr || map->putElement == nullptr) {
        r = orResult(r, kOutOfMemory);
    }
    return r;
}

int32_t zul_plix_destruct_TreeMap(TreeMap* map) {
    if (map == nullptr) {
        return kInvalidArgument;
    }
    // The elements go first, while the map's free functions and sizes are still there for the
    // element destructor to use.
    int32_t r = zul_plix_RedBlackTree_clear(&map->tree);
    zul_plix::Environment* env = map->tree.env;
    if (map->lookupElement != nullptr) r = orResult(r, zul_plix::envFree(env, map->lookupElement));
    if (map->putElement != nullptr) r = orResult(r, zul_plix::envFree(env, map->putElement));
    // With null buffers, put, get and remove refuse the map, and a repeated call skips both frees.
    map->lookupElement = nullptr;
    map->putElement = nullptr;
    return r;
}

int32_t zul_plix_TreeMap_setKeyFunc(TreeMap* map, void* context, zul_plix_ElementInitFunc init,
                                    zul_plix_ElementFreeFunc free, zul_plix_ElementCopyFunc copy,
                                    zul_plix_ElementCompareFunc compare) {
    if (map == nullptr) {
        return kInvalidArgument;
    }
    // A null context keeps the present one, at first the environment. The functions are replaced
    // in any case, and null selects the default: no init or free, byte copy, signed 32-bit
    // comparison. Call this while the map is empty, since stored elements were built and ordered
    // under the former functions.
    if (context != nullptr) map->keyContext = context;
    map->keyInit = init;
    map->keyFree = free;
    map->keyCopy = copy;
    map->keyCompare = compare;
    return kOk;
}

int32_t zul_plix_TreeMap_setValueFunc(TreeMap* map, void* context, zul_plix_ElementInitFunc init,
                                      zul_plix_ElementFreeFunc free, zul_plix_ElementCopyFunc copy) {
    if (map == nullptr) {
        return kInvalidArgument;
    }
    // Follows the same rule as the key context: null keeps what is there, while null functions
    // restore plain bytes.
    if (context != nullptr) map->valueContext = context;
    map->valueInit = init;
    map->valueFree = free;
    map->valueCopy = copy;
    return kOk;
}

int32_t zul_plix_TreeMap_put(TreeMap* map, const void* key, const void* value) {
    if (map == nullptr || key == nullptr || value == nullptr || map->putElement == nullptr) {
        return kInvalidArgument;
    }
    // The full element is assembled in the map's single scratch buffer, so two puts on one map
    // must not overlap, nor may a callback start another.
    void* e = map->putElement;
    int32_t r = zul_plix_construct_TreeMapElement(e, map);
    r = orResult(r, copyKey(map, keyOf(e), key));
    r = orResult(r, copyValue(map, valueOf(map, e), value));
    r = orResult(r, zul_plix_RedBlackTree_insert(&map->tree, e, 1));
    // The scratch element is destroyed whatever the insert returned, so the tree cannot rely on
    // anything the scratch key or value owns.
    return orResult(r, zul_plix_destruct_TreeMapElement(e));
}

void* zul_plix_TreeMap_get(TreeMap* map, const void* key) {
    if (map == nullptr || key == nullptr || map->lookupElement == nullptr) {
        return nullptr;
    }
    // Even a lookup writes to the shared lookupElement, so concurrent gets on one map need a lock
    // outside.
    buildLookup(map, key);
    void* element = zul_plix_RedBlackTree_get(&map->tree, map->lookupElement);
    freeKey(map, keyOf(map->lookupElement));
    // Points into the stored element, so writing through it changes the map's value without a put.
    // Null means the key is absent.
    return element == nullptr ? nullptr : valueOf(map, element);
}

int32_t zul_plix_TreeMap_remove(TreeMap* map, const void* key) {
    if (map == nullptr || key == nullptr || map->lookupElement == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = buildLookup(map, key);
    int32_t d = zul_plix_RedBlackTree_delete(&map->tree, map->lookupElement);
    // The lookup key is released whether or not the delete found a match; the delete's code and
    // the key's codes are returned together.
    r = orResult(r, freeKey(map, keyOf(map->lookupElement)));
    return orResult(d, r);
}

int32_t zul_plix_TreeMap_clear(TreeMap* map) {
    if (map == nullptr) {
        return kInvalidArgument;
    }
    return zul_plix_RedBlackTree_clear(&map->tree);
}

int32_t zul_plix_TreeMap_copy(TreeMap* map, const TreeMap* source) {
    if (map == nullptr || source == nullptr || map->keySize != source->keySize ||
        map->valueSize != source->valueSize) {
        return kInvalidArgument;
    }
    // Has to come before the clear below, which would empty the source as well.
    if (map == source) {
        return kOk;
    }
    // Clears while the old free functions are still in place; the elements being dropped were
    // built with their counterparts.
    int32_t r = zul_plix_RedBlackTree_clear(&map->tree);
    map->keyContext = source->keyContext;
    map->keyInit = source->keyInit;
    map->keyFree = source->keyFree;
    map->keyCopy = source->keyCopy;
    map->keyCompare = source->keyCompare;
    map->valueContext = source->valueContext;
    map->valueInit = source->valueInit;
    map->valueFree = source->valueFree;
    map->valueCopy = source->valueCopy;
    r = orResult(r, zul_plix_RedBlackTree_copy(&map->tree, &source->tree));
    // The copied elements and the tree's callbacks belong to this map.
    bindElements(map);
    zul_plix::RedBlackTreeIterator it;
    zul_plix_RedBlackTree_iterator(&map->tree, &it);
    while (RedBlackTreeNode* n = zul_plix_RedBlackTreeIterator_next(&it)) {
        // An element still naming the source would use its functions and sizes, even after the
        // source is gone. The header is no part of the key, so the order in the tree is
        // unaffected.
        setMap(zul_plix::redBlackElement(n), map);
    }
    return r;
}

int32_t zul_plix_TreeMap_iterator(TreeMap* map, TreeMapIterator* iteratorOut) {
    if (map == nullptr || iteratorOut == nullptr) {
        return kInvalidArgument;
    }
    return zul_plix_RedBlackTree_iterator(&map->tree, &iteratorOut->inner);
}

int32_t zul_plix_TreeMapIterator_hasNext(TreeMapIterator* iterator) {
    return iterator == nullptr ? 0 : zul_plix_RedBlackTreeIterator_hasNext(&iterator->inner);
}

int32_t zul_plix_TreeMapIterator_next(TreeMapIterator* iterator, void** keyOut, void** valueOut) {
    RedBlackTreeNode* n = iterator == nullptr ? nullptr : zul_plix_RedBlackTreeIterator_next(&iterator->inner);
    void* element = zul_plix::redBlackElement(n);
    // Either output may be null if the caller does not need it. At the end the requested outputs
    // become null and kInvalidState is returned. The key pointer leads into the tree, so changing
    // what the comparison reads would break the order.
    if (keyOut != nullptr) *keyOut = element == nullptr ? nullptr : keyOf(element);
    if (valueOut != nullptr) *valueOut = element == nullptr ? nullptr : valueOf(mapOf(element), element);
    return element == nullptr ? kInvalidState : kOk;
}

}  // extern "C"
