// quendra: merger-only
#include "core/node_pool.h"

#include <cstring>

#include "core/result.h"
#include "core/tree_links.h"

using namespace zul_plix_result;
using zul_plix::Container;
using zul_plix::Factory;
using zul_plix::FactoryChunk;
using zul_plix::List;
using zul_plix::ListNode;
using zul_plix::Set;
using zul_plix::SetNode;

namespace {

// Node sizes are multiples of 4; nodes that hold pointers are also aligned
// for them (the same rounding on a 32-bit target).
constexpr int32_t kNodeAlign = alignof(void*) > 4 ? static_cast<int32_t>(alignof(void*)) : 4;

int32_t roundNodeSize(int32_t size) {
    if (size < static_cast<int32_t>(sizeof(void*))) {
        size = static_cast<int32_t>(sizeof(void*));  // a free node holds the free-list link
    }
    return ((size - 1) & ~(kNodeAlign - 1)) + kNodeAlign;
}

int32_t freeChunks(Factory* f) {
    int32_t r = kOk;
    FactoryChunk* c = f->chunks;
    while (c != nullptr) {
        FactoryChunk* next = c->next;
        r = orResult(r, zul_plix::envFree(f->env, c));
        c = next;
    }
    f->chunks = nullptr;
    f->total = 0;
    f->inUse = 0;
    f->freeList = nullptr;
    return r;
}

// Unbinds the container's pool; an owned pool is destructed and returned.
int32_t releasePool(Container* c) {
    Factory* f = c->pool;
    if (f == nullptr) {
        return kOk;
    }
    c->pool = nullptr;
    --f->users;
    int32_t r = kOk;
    if (c->ownsPool != 0) {
        r = zul_plix_destruct_Factory(f);
        r = orResult(r, zul_plix::envFree(c->env, f));
    }
    c->ownsPool = 0;
    return r;
}

// A node from the container's pool when its nodes are large enough.
void* takeNode(Container* c, size_t bytes) {
    if (c->pool == nullptr || static_cast<size_t>(c->pool->nodeSize) < bytes) {
        return nullptr;
    }
    return zul_plix_Factory_alloc(c->pool);
}

int32_t heightOf(const SetNode* n) { return n == nullptr ? 0 : n->height; }

void updateHeight(SetNode* n) {
    int32_t l = heightOf(n->left);
    int32_t r = heightOf(n->right);
    n->height = 1 + (l > r ? l : r);
}

constexpr int32_t kLeftRises = 0;
constexpr int32_t kRightRises = 1;

}  // namespace

extern "C" {

int32_t zul_plix_construct_Factory(Factory* f, zul_plix::Environment* env) {
    if (f == nullptr) {
        return kInvalidArgument;
    }
    std::memset(static_cast<void*>(f), 0, sizeof *f);
    f->env = env;
    return kOk;
}

int32_t zul_plix_construct_ListFactory(Factory* f, zul_plix::Environment* env) {
    return zul_plix_construct_Factory(f, env);
}

int32_t zul_plix_construct_SetFactory(Factory* f, zul_plix::Environment* env) {
    return zul_plix_construct_Factory(f, env);
}

int32_t zul_plix_Factory_init(Factory* f, int32_t growable, int32_t nodeSize, int32_t initialCount) {
    if (f == nullptr || nodeSize < 0 || initialCount < 0) {
        return kInvalidArgument;
    }
    if (f->inUse != 0) {
        return kInvalidState;
    }
    f->growable = growable;
    f->nodeSize = roundNodeSize(nodeSize);
    int32_t r = freeChunks(f);
    if (r == 0 && initialCount != 0) {
        r = zul_plix_Factory_addChunk(f, initialCount);
    }
    return r;
}

int32_t zul_plix_Factory_addChunk(Factory* f, int32_t n) {
    if (f == nullptr || n < 1 || f->nodeSize < 1) {
        return kInvalidArgument;
    }
    int64_t bytes = static_cast<int64_t>(n) * f->nodeSize + static_cast<int64_t>(sizeof(FactoryChunk));
    if (bytes > INT32_MAX || static_cast<int64_t>(f->total) + n > INT32_MAX) {
        return kOutOfMemory;
    }
    auto* chunk = static_cast<FactoryChunk*>(zul_plix::envMalloc(f->env, static_cast<int32_t>(bytes)));
    if (chunk == nullptr) {
        return kOutOfMemory;
    }
    uint8_t* nodes = reinterpret_cast<uint8_t*>(chunk) + sizeof(FactoryChunk);
    chunk->firstNode = nodes;
    chunk->next = f->chunks;
    f->chunks = chunk;
    f->total += n;
    // In address order, so the chunk's last node is handed out first.
    for (int32_t i = 0; i < n; ++i) {
        void* node = nodes + static_cast<size_t>(i) * static_cast<size_t>(f->nodeSize);
        *static_cast<void**>(node) = f->freeList;
        f->freeList = node;
    }
    return kOk;
}

void* zul_plix_Factory_alloc(Factory* f) {
    if (f == nullptr) {
        return nullptr;
    }
    if (f->freeList == nullptr) {
        if (f->growable == 0) {
            return nullptr;
        }
        if (zul_plix_Factory_addChunk(f, f->total > 8 ? f->total : 8) != 0) {
            return nullptr;
        }
    }
    void* node = f->freeList;
    f->freeList = *static_cast<void**>(node);
    ++f->inUse;
    return node;
}

int32_t zul_plix_Factory_free(Factory* f, void* node) {
    if (node == nullptr) {
        return kOk;
    }
    if (f == nullptr) {
        return kInvalidArgument;
    }
    *static_cast<void**>(node) = f->freeList;
    f->freeList = node;
    --f->inUse;
    return kOk;
}

int32_t zul_plix_destruct_Factory(Factory* f) {
    if (f == nullptr) {
        return kInvalidArgument;
    }
    if (f->users != 0) {
        return kInvalidState;
    }
    return freeChunks(f);
}

int32_t zul_plix_construct_Container(Container* c, zul_plix::Environment* env) {
    if (c == nullptr) {
        return kInvalidArgument;
    }
    c->pool = nullptr;
    c->ownsPool = 0;
    c->env = env;
    return kOk;
}

int32_t zul_plix_Container_setFactory(Container* c, Factory* f) {
    if (c == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = releasePool(c);
    if (f != nullptr) {
        c->pool = f;
        ++f->users;
    }
    return r;
}

int32_t zul_plix_Container_init(Container* c, int32_t growable, int32_t nodeSize, int32_t initialCount) {
    if (c == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = releasePool(c);
    if (r != 0) {
        return r;
    }
    if (growable == 0 && (initialCount == 0 || nodeSize == 0)) {
        return kOk;
    }
    auto* f = static_cast<Factory*>(zul_plix::envMalloc(c->env, static_cast<int32_t>(sizeof(Factory))));
    if (f == nullptr) {
        return kOutOfMemory;
    }
    zul_plix_construct_Factory(f, c->env);
    r = zul_plix_Factory_init(f, growable, nodeSize, initialCount);
    if (r != 0) {
        zul_plix::envFree(c->env, f);
        return r;
    }
    c->pool = f;
    c->ownsPool = 1;
    f->users = 1;
    return kOk;
}

int32_t zul_plix_destruct_Container(Container* c) {
    if (c == nullptr) {
        return kInvalidArgument;
    }
    return releasePool(c);
}

int32_t zul_plix_construct_List(List* list, zul_plix::Environment* env) {
    if (list == nullptr) {
        return kInvalidArgument;
    }
    list->first = nullptr;
    list->last = nullptr;
    list->count = 0;
    return zul_plix_construct_Container(&list->head, env);
}

ListNode* zul_plix_List_insert(List* list, int32_t value, ListNode* before) {
    if (list == nullptr) {
        return nullptr;
    }
    auto* node = static_cast<ListNode*>(takeNode(&list->head, sizeof(ListNode)));
    if (node == nullptr) {
        return nullptr;
    }
    node->value = value;
    node->next = before;
    node->prev = before == nullptr ? list->last : before->prev;
    if (node->prev == nullptr) {
        list->first = node;
    } else {
        node->prev->next = node;
    }
    if (before == nullptr) {
        list->last = node;
    } else {
        before->prev = node;
    }
    ++list->count;
    return node;
}

int32_t zul_plix_List_erase(List* list, ListNode* node) {
    if (list == nullptr || node == nullptr) {
        return kInvalidArgument;
    }
    if (node->prev == nullptr) {
        list->first = node->next;
    } else {
        node->prev->next = node->next;
    }
    if (node->next == nullptr) {
        list->last = node->prev;
    } else {
        node->next->prev = node->prev;
    }
    --list->count;
    return zul_plix_Factory_free(list->head.pool, node);
}

int32_t zul_plix_List_clear(List* list) {
    if (list == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = kOk;
    while (list->first != nullptr) {
        r = orResult(r, zul_plix_List_erase(list, list->first));
    }
    return r;
}

int32_t zul_plix_destruct_List(List* list) {
    if (list == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = zul_plix_List_clear(list);
    return orResult(r, zul_plix_destruct_Container(&list->head));
}

int32_t zul_plix_List_swap(List* a, List* b) {
    if (a == nullptr || b == nullptr) {
        return kInvalidArgument;
    }
    ListNode* first = a->first;
    ListNode* last = a->last;
    int32_t count = a->count;
    a->first = b->first;
    a->last = b->last;
    a->count = b->count;
    b->first = first;
    b->last = last;
    b->count = count;
    return kOk;
}

ListNode* zul_plix_List_find(List* list, int32_t value) {
    if (list == nullptr) {
        return nullptr;
    }
    for (ListNode* n = list->first; n != nullptr; n = n->next) {
        if (n->value == value) {
            return n;
        }
    }
    return nullptr;
}

int32_t zul_plix_construct_Set(Set* set, zul_plix::Environment* env) {
    if (set == nullptr) {
        return kInvalidArgument;
    }
    set->compare = nullptr;
    set->root = nullptr;
    set->count = 0;
    return zul_plix_construct_Container(&set->head, env);
}

void zul_plix_Set_rotate(Set* set, SetNode* node, int32_t direction) {
    SetNode* child = direction == kRightRises ? node->right : node->left;
    if (child == nullptr) {
        return;
    }
    zul_plix::replaceChild(&set->root, node, child);
    if (direction == kRightRises) {
        node->right = child->left;
        if (node->right != nullptr) node->right->parent = node;
        child->left = node;
    } else {
        node->left = child->right;
        if (node->left != nullptr) node->left->parent = node;
        child->right = node;
    }
    node->parent = child;
}

void zul_plix_Set_rebalance(Set* set, SetNode* node) {
    while (node != nullptr) {
        int32_t before = node->height;
        updateHeight(node);
        SetNode* top = node;
        int32_t lh = heightOf(node->left);
        int32_t rh = heightOf(node->right);
        if (rh > lh + 1) {
            SetNode* r = node->right;
            if (r->right != nullptr && heightOf(r->right) > heightOf(r->left)) {
                zul_plix_Set_rotate(set, node, kRightRises);
            } else {
                zul_plix_Set_rotate(set, r, kLeftRises);
                zul_plix_Set_rotate(set, node, kRightRises);
            }
            top = node->parent;
        } else if (lh > rh + 1) {
            SetNode* l = node->left;
            if (l->right != nullptr && heightOf(l->right) > heightOf(l->left)) {
                zul_plix_Set_rotate(set, l, kRightRises);
                zul_plix_Set_rotate(set, node, kLeftRises);
            } else {
                zul_plix_Set_rotate(set, node, kLeftRises);
            }
            top = node->parent;
        }
        if (top != node) {
            if (top->left != nullptr) updateHeight(top->left);
            if (top->right != nullptr) updateHeight(top->right);
            updateHeight(top);
        }
        if (top->height == before) {
            return;
        }
        node = top->parent;
    }
}

SetNode* zul_plix_Set_insert(Set* set, void* element) {
    if (set == nullptr || set->compare == nullptr) {
        return nullptr;
    }
    SetNode* parent = nullptr;
    SetNode** link = &set->root;
    while (*link != nullptr) {
        parent = *link;
        int32_t c = set->compare(element, parent->element);
        if (c == 0) {
            parent->element = element;
            return nullptr;
        }
        link = c < 0 ? &parent->left : &parent->right;
    }
    auto* node = static_cast<SetNode*>(takeNode(&set->head, sizeof(SetNode)));
    if (node == nullptr) {
        return nullptr;
    }
    node->element = element;
    node->height = 0;
    node->parent = parent;
    node->left = nullptr;
    node->right = nullptr;
    *link = node;
    zul_plix_Set_rebalance(set, node);
    ++set->count;
    return node;
}

SetNode* zul_plix_Set_find(Set* set, const void* element) {
    if (set == nullptr || set->compare == nullptr) {
        return nullptr;
    }
    SetNode* n = set->root;
    while (n != nullptr) {
        int32_t c = set->compare(element, n->element);
        if (c == 0) {
            return n;
        }
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

int32_t zul_plix_Set_erase(Set* set, SetNode* node) {
    if (set == nullptr || node == nullptr) {
        return kInvalidArgument;
    }
    SetNode* start;
    if (node->left == nullptr || node->right == nullptr) {
        start = node->parent;
        zul_plix::replaceChild(&set->root, node, node->left != nullptr ? node->left : node->right);
    } else {
        SetNode* succ = node->right;
        while (succ->left != nullptr) {
            succ = succ->left;
        }
        if (succ->parent == node) {
            start = succ;
        } else {
            start = succ->parent;
            start->left = succ->right;
            if (succ->right != nullptr) succ->right->parent = start;
            succ->right = node->right;
            succ->right->parent = succ;
        }
        succ->left = node->left;
        succ->left->parent = succ;
        zul_plix::replaceChild(&set->root, node, succ);
        succ->height = node->height;
    }
    --set->count;
    int32_t r = zul_plix_Factory_free(set->head.pool, node);
    zul_plix_Set_rebalance(set, start);
    return r;
}

SetNode* zul_plix_Set_getFront(Set* set) {
    if (set == nullptr || set->root == nullptr) {
        return nullptr;
    }
    SetNode* n = set->root;
    while (n->left != nullptr) {
        n = n->left;
    }
    return n;
}

SetNode* zul_plix_SetIterator_getNext(SetNode* node) {
    if (node == nullptr) {
        return nullptr;
    }
    if (node->right != nullptr) {
        node = node->right;
        while (node->left != nullptr) {
            node = node->left;
        }
        return node;
    }
    while (node->parent != nullptr && node->parent->right == node) {
        node = node->parent;
    }
    return node->parent;
}

int32_t zul_plix_Set_clear(Set* set) {
    if (set == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = kOk;
    while (set->root != nullptr) {
        r = orResult(r, zul_plix_Set_erase(set, zul_plix_Set_getFront(set)));
    }
    return r;
}

int32_t zul_plix_destruct_Set(Set* set) {
    if (set == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = zul_plix_Set_clear(set);
    return orResult(r, zul_plix_destruct_Container(&set->head));
}

}  // extern "C"
