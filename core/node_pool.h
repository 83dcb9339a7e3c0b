// A pool of fixed-size nodes carved from arena chunks (Factory), the head that
// binds a container to a pool, owned or shared (Container), and the two
// containers that keep their nodes in a pool: a doubly linked list of 32-bit
// values (List) and an AVL-balanced ordered set of element pointers (Set).
#ifndef ZUL_PLIX_CORE_NODE_POOL_H
#define ZUL_PLIX_CORE_NODE_POOL_H

#include <cstdint>

#include "core/environment.h"
#include "core/prefix.h"

#if ZUL_PLIX_IS_CHECKER
#error "the node pool containers belong to the merger only"
#endif

namespace zul_plix {

// Every chunk begins with this header, followed by its nodes.
struct FactoryChunk {
    void* firstNode;
    FactoryChunk* next;
};

struct Factory {
    int32_t growable;    // non-zero: add chunks when the pool runs empty
    int32_t nodeSize;    // bytes, a multiple of 4
    FactoryChunk* chunks;
    int32_t inUse;
    int32_t total;
    void* freeList;      // a free node's first word points to the next free node
    int32_t users;       // containers bound to this pool
    Environment* env;
};

struct Container {
    Factory* pool;
    int32_t ownsPool;
    Environment* env;
};

struct ListNode {
    int32_t value;
    ListNode* prev;
    ListNode* next;
};

struct List {
    Container head;
    ListNode* first;
    ListNode* last;
    int32_t count;
};

struct SetNode {
    void* element;
    int32_t height;  // a leaf has height 1
    SetNode* parent;
    SetNode* left;
    SetNode* right;
};

}  // namespace zul_plix

extern "C" {
typedef int32_t (*zul_plix_SetCompareFunc)(const void* a, const void* b);
}

namespace zul_plix {

struct Set {
    Container head;
    zul_plix_SetCompareFunc compare;
    SetNode* root;
    int32_t count;
};

}  // namespace zul_plix

extern "C" {
ZUL_PLIX_EXPORT int32_t zul_plix_construct_Factory(zul_plix::Factory* f, zul_plix::Environment* env);
ZUL_PLIX_EXPORT int32_t zul_plix_construct_ListFactory(zul_plix::Factory* f, zul_plix::Environment* env);
ZUL_PLIX_EXPORT int32_t zul_plix_construct_SetFactory(zul_plix::Factory* f, zul_plix::Environment* env);
// 0x80000002 while nodes are in use.
ZUL_PLIX_EXPORT int32_t zul_plix_Factory_init(zul_plix::Factory* f, int32_t growable, int32_t nodeSize,
                                             int32_t initialCount);
// Null when the pool is empty and may not grow, or the arena is exhausted.
ZUL_PLIX_EXPORT void* zul_plix_Factory_alloc(zul_plix::Factory* f);
ZUL_PLIX_EXPORT int32_t zul_plix_Factory_free(zul_plix::Factory* f, void* node);
ZUL_PLIX_EXPORT int32_t zul_plix_Factory_addChunk(zul_plix::Factory* f, int32_t n);
// 0x80000002 while a container is bound to the pool.
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_Factory(zul_plix::Factory* f);

ZUL_PLIX_EXPORT int32_t zul_plix_construct_Container(zul_plix::Container* c, zul_plix::Environment* env);
ZUL_PLIX_EXPORT int32_t zul_plix_Container_setFactory(zul_plix::Container* c, zul_plix::Factory* f);
ZUL_PLIX_EXPORT int32_t zul_plix_Container_init(zul_plix::Container* c, int32_t growable, int32_t nodeSize,
                                               int32_t initialCount);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_Container(zul_plix::Container* c);

ZUL_PLIX_EXPORT int32_t zul_plix_construct_List(zul_plix::List* list, zul_plix::Environment* env);
// Inserts before `before` (at the tail for null); null when the pool has no node.
ZUL_PLIX_EXPORT zul_plix::ListNode* zul_plix_List_insert(zul_plix::List* list, int32_t value,
                                                        zul_plix::ListNode* before);
ZUL_PLIX_EXPORT int32_t zul_plix_List_erase(zul_plix::List* list, zul_plix::ListNode* node);
ZUL_PLIX_EXPORT int32_t zul_plix_List_clear(zul_plix::List* list);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_List(zul_plix::List* list);
ZUL_PLIX_EXPORT int32_t zul_plix_List_swap(zul_plix::List* a, zul_plix::List* b);
ZUL_PLIX_EXPORT zul_plix::ListNode* zul_plix_List_find(zul_plix::List* list, int32_t value);

ZUL_PLIX_EXPORT int32_t zul_plix_construct_Set(zul_plix::Set* set, zul_plix::Environment* env);
// The new node; 0 (null) both when an equal element was replaced and when the
// pool has no node left: the count tells the two apart.
ZUL_PLIX_EXPORT zul_plix::SetNode* zul_plix_Set_insert(zul_plix::Set* set, void* element);
// The comparison must return exactly -1, 0 or 1 for find.
ZUL_PLIX_EXPORT zul_plix::SetNode* zul_plix_Set_find(zul_plix::Set* set, const void* element);
ZUL_PLIX_EXPORT int32_t zul_plix_Set_erase(zul_plix::Set* set, zul_plix::SetNode* node);
ZUL_PLIX_EXPORT zul_plix::SetNode* zul_plix_Set_getFront(zul_plix::Set* set);
ZUL_PLIX_EXPORT zul_plix::SetNode* zul_plix_SetIterator_getNext(zul_plix::SetNode* node);
ZUL_PLIX_EXPORT int32_t zul_plix_Set_clear(zul_plix::Set* set);
ZUL_PLIX_EXPORT int32_t zul_plix_destruct_Set(zul_plix::Set* set);
ZUL_PLIX_EXPORT void zul_plix_Set_rebalance(zul_plix::Set* set, zul_plix::SetNode* node);
// direction 0: the left child rises; 1: the right child rises.
ZUL_PLIX_EXPORT void zul_plix_Set_rotate(zul_plix::Set* set, zul_plix::SetNode* node, int32_t direction);
}

#endif
