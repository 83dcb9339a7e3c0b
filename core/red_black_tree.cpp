// quendra: merger-only
#include "core/red_black_tree.h"

#include <cstring>

#include "core/result.h"
#include "core/tree_links.h"

using namespace zul_plix_result;
using zul_plix::kRedBlackBlack;
using zul_plix::kRedBlackRed;
using zul_plix::RedBlackTree;
using zul_plix::RedBlackTreeIterator;
using zul_plix::RedBlackTreeNode;
using zul_plix::redBlackElement;

namespace {

// Keeps elements in sorted order inside arena-allocated nodes, balanced by node colours, with a
// missing child counted as black. Insert and delete first do a plain search-tree change and then
// hand over to a fix-up, which restores two rules: no red node has a red child, and every path
// down from a node meets the same number of black nodes. Element work goes through the tree's
// optional callbacks, so these must be set before the first insert. Copy clones the shape node by
// node without comparing, and iteration follows parent links, so it needs no stack.
bool isRed(const RedBlackTreeNode* n) { return n != nullptr && n->colour == kRedBlackRed; }

// The key comes first, so a negative result sends a search to the left. Without a callback both
// sides must have four readable bytes, whatever the element size.
int32_t compareWith(const RedBlackTree* tree, const void* key, const void* element) {
    if (tree->compare != nullptr) {
        return tree->compare(key, element);
    }
    int32_t a;
    int32_t b;
    std::memcpy(&a, key, sizeof a);
    std::memcpy(&b, element, sizeof b);
    // Comparing instead of subtracting keeps the sign right at the extremes: INT32_MIN against 1
    // gives -1, where a difference would overflow.
    return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t copyElement(const RedBlackTree* tree, void* destination, const void* source) {
    if (tree->copy != nullptr) {
        return tree->copy(destination, source);
    }
    std::memmove(destination, source, static_cast<size_t>(tree->elementSize));
    return kOk;
}

int32_t freeElement(const RedBlackTree* tree, void* element) {
    return tree->free != nullptr ? tree->free(element) : kOk;
}

// A node with its element initialised; null when the arena is exhausted.
RedBlackTreeNode* newNode(RedBlackTree* tree, int32_t* result) {
    // At least four bytes are reserved, because the default comparison reads a 32-bit word from
    // the element. With 8-byte pointers the header takes 32 bytes, so a 2-byte element gives a
    // 36-byte node.
    size_t elementBytes = static_cast<size_t>(tree->elementSize > 4 ? tree->elementSize : 4);
    size_t bytes = zul_plix::kRedBlackElementOffset + elementBytes;
    // The allocator takes a signed 32-bit size, so a larger sum has to be refused before the cast
    // below.
    if (bytes > static_cast<size_t>(INT32_MAX)) {
        *result = kOutOfMemory;
        return nullptr;
    }
    auto* node = static_cast<RedBlackTreeNode*>(zul_plix::envMalloc(tree->env, static_cast<int32_t>(bytes)));
    if (node == nullptr) {
        *result = kOutOfMemory;
        return nullptr;
    }
    // Zeroing makes all three links null and the colour black, and gives the init callback a
    // cleared element.
    std::memset(node, 0, bytes);
    if (tree->init != nullptr) {
        *result = orResult(*result, tree->init(redBlackElement(node), tree->context));
    }
    return node;
}

// Repairs a red node that may sit under a red parent. The loop moves up two levels after a
// recolouring and ends after the first rotation case.
void insertFixup(RedBlackTree* tree, RedBlackTreeNode* node) {
    for (;;) {
        RedBlackTreeNode* parent = node->parent;
        if (parent == nullptr) {
            // The root is always painted black, which adds one black to every path alike and so
            // keeps them equal.
            node->colour = kRedBlackBlack;
            return;
        }
        if (parent->colour == kRedBlackBlack) {
            return;
        }
        RedBlackTreeNode* grand = parent->parent;  // a red parent is never the root
        RedBlackTreeNode* uncle = grand->left == parent ? grand->right : grand->left;
        // With a red uncle, the grandparent's black moves down to both its children. Path counts
        // stay equal, but the grandparent is now red and may clash with its own parent.
        if (isRed(uncle)) {
            grand->colour = kRedBlackRed;
            parent->colour = kRedBlackBlack;
            uncle->colour = kRedBlackBlack;
            node = grand;
            continue;
        }
        if (grand->left == parent) {
            // An inner grandchild is first turned to the outside, so that one rotation of the
            // grandparent finishes. Inserting 10, 20, 15 turns 20 right and then 10 left, leaving
            // 15 black above red 10 and 20.
            if (parent->right == node) {
                zul_plix_RedBlackTree_rotateLeft(tree, parent);
            }
            // The colour exchange in the rotation leaves the new top black and the old grandparent
            // red, so nothing is recoloured here.
            zul_plix_RedBlackTree_rotateRight(tree, grand);
        } else {
            if (parent->left == node) {
                zul_plix_RedBlackTree_rotateRight(tree, parent);
            }
            zul_plix_RedBlackTree_rotateLeft(tree, grand);
        }
        return;
    }
}

// x (possibly null) carries an extra black below parent.
void deleteFixup(RedBlackTree* tree, RedBlackTreeNode* x, RedBlackTreeNode* parent) {
    while (x != tree->root && !isRed(x)) {
        if (x == parent->left) {
            RedBlackTreeNode* w = parent->right;
            if (isRed(w)) {
                zul_plix_RedBlackTree_rotateLeft(tree, parent);  // w black, parent red
                w = parent->right;
            }
            // Taking a black from the sibling's side evens out the two halves, and the shortage
            // moves up to the parent. If that parent is red, the loop ends and the last step
            // paints it black.
            if (!isRed(w->left) && !isRed(w->right)) {
                w->colour = kRedBlackRed;
                x = parent;
                parent = x->parent;
                continue;
            }
            // The final rotation needs a red child on the sibling's far side, so a red near child
            // is turned into that place first.
            if (!isRed(w->right)) {
                zul_plix_RedBlackTree_rotateRight(tree, w);  // near child black, w red
                w = parent->right;
            }
            zul_plix_RedBlackTree_rotateLeft(tree, parent);  // w takes the parent's colour
            // The parent came down black and supplies the missing black on x's side. The far child
            // lost w's black above it and is painted black to make up for it.
            w->right->colour = kRedBlackBlack;
        } else {
            RedBlackTreeNode* w = parent->left;
            if (isRed(w)) {
                zul_plix_RedBlackTree_rotateRight(tree, parent);
                w = parent->left;
            }
            if (!isRed(w->left) && !isRed(w->right)) {
                w->colour = kRedBlackRed;
                x = parent;
                parent = x->parent;
                continue;
            }
            if (!isRed(w->left)) {
                zul_plix_RedBlackTree_rotateLeft(tree, w);
                w = parent->left;
            }
            zul_plix_RedBlackTree_rotateRight(tree, parent);
            w->left->colour = kRedBlackBlack;
        }
        // The shortage is settled, so x is set to the root and the closing step just keeps the
        // root black.
        x = tree->root;
        break;
    }
    if (x != nullptr) {
        x->colour = kRedBlackBlack;
    }
}

// Recurses to the left and loops to the right, so the stack depth stays within the tree's height.
// Errors are collected and do not stop the release.
int32_t freeSubtree(RedBlackTree* tree, RedBlackTreeNode* node) {
    int32_t r = kOk;
    while (node != nullptr) {
        r = orResult(r, freeSubtree(tree, node->left));
        // Read before the node is freed, since the loop continues from it.
        RedBlackTreeNode* right = node->right;
        r = orResult(r, freeElement(tree, redBlackElement(node)));
        r = orResult(r, zul_plix::envFree(tree->env, node));
        node = right;
    }
    return r;
}

// Copies source's subtree under parent; the new subtree root, null when the
// arena ran out (*result then holds the code).
RedBlackTreeNode* cloneSubtree(RedBlackTree* tree, const RedBlackTree* source, const RedBlackTreeNode* from,
                               RedBlackTreeNode* parent, int32_t* result) {
    // Once an error is recorded no more nodes are made. The nodes built so far have valid or null
    // links, so the caller can still clear them.
    if (from == nullptr || *result < 0) {
        return nullptr;
    }
    RedBlackTreeNode* node = newNode(tree, result);
    if (node == nullptr) {
        return nullptr;
    }
    ++tree->count;
    node->parent = parent;
    node->colour = from->colour;
    *result = orResult(*result, copyElement(source, redBlackElement(node),
                                            redBlackElement(const_cast<RedBlackTreeNode*>(from))));
    node->left = cloneSubtree(tree, source, from->left, node, result);
    node->right = cloneSubtree(tree, source, from->right, node, result);
    return node;
}

RedBlackTreeNode* findNode(const RedBlackTree* tree, const void* key) {
    RedBlackTreeNode* n = tree->root;
    while (n != nullptr) {
        int32_t c = compareWith(tree, key, redBlackElement(n));
        if (c == 0) {
            return n;
        }
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

RedBlackTreeNode* leftmost(RedBlackTreeNode* n) {
    while (n != nullptr && n->left != nullptr) {
        n = n->left;
    }
    return n;
}

}  // namespace

extern "C" {

int32_t zul_plix_construct_RedBlackTree(RedBlackTree* tree, zul_plix::Environment* env, int32_t elementSize) {
    if (tree == nullptr || elementSize < 0) {
        return kInvalidArgument;
    }
    std::memset(static_cast<void*>(tree), 0, sizeof *tree);
    tree->env = env;
    tree->elementSize = elementSize;
    tree->context = env;
    return kOk;
}

// Releases the nodes and elements but not the tree structure itself.
int32_t zul_plix_destruct_RedBlackTree(RedBlackTree* tree) { return zul_plix_RedBlackTree_clear(tree); }

int32_t zul_plix_RedBlackTree_setElementFunc(RedBlackTree* tree, void* context, zul_plix_ElementInitFunc init,
                                             zul_plix_ElementFreeFunc free, zul_plix_ElementCopyFunc copy,
                                             zul_plix_ElementCompareFunc compare) {
    if (tree == nullptr) {
        return kInvalidArgument;
    }
    // A null context keeps the current one, whereas null callbacks do replace the earlier ones and
    // select the default behaviour.
    if (context != nullptr) {
        tree->context = context;
    }
    tree->init = init;
    tree->free = free;
    tree->copy = copy;
    tree->compare = compare;
    return kOk;
}

int32_t zul_plix_RedBlackTree_insert(RedBlackTree* tree, const void* key, int32_t replace) {
    if (tree == nullptr || key == nullptr) {
        return kInvalidArgument;
    }
    RedBlackTreeNode* parent = nullptr;
    // Points at the link that led to the current position, so an empty tree and a left or right
    // slot are all filled by the same assignment.
    RedBlackTreeNode** link = &tree->root;
    while (*link != nullptr) {
        parent = *link;
        int32_t c = compareWith(tree, key, redBlackElement(parent));
        // Keys stay unique. Without replace the stored element is kept and the result is still
        // kOk, so the caller cannot tell this from a new insertion.
        if (c == 0) {
            return replace != 0 ? copyElement(tree, redBlackElement(parent), key) : kOk;
        }
        link = c < 0 ? &parent->left : &parent->right;
    }
    int32_t r = kOk;
    RedBlackTreeNode* node = newNode(tree, &r);
    if (node == nullptr) {
        return r;
    }
    r = orResult(r, copyElement(tree, redBlackElement(node), key));
    node->parent = parent;
    // A red node leaves the black counts unchanged, so the fix-up has only a red parent to deal
    // with.
    node->colour = kRedBlackRed;
    *link = node;
    ++tree->count;
    insertFixup(tree, node);
    return r;
}

void* zul_plix_RedBlackTree_get(RedBlackTree* tree, const void* key) {
    if (tree == nullptr || key == nullptr) {
        return nullptr;
    }
    // The pointer leads into the node itself. Deleting another key can invalidate it, because a
    // delete may move this element into a different node.
    return redBlackElement(findNode(tree, key));
}

int32_t zul_plix_RedBlackTree_delete(RedBlackTree* tree, const void* key) {
    if (tree == nullptr || key == nullptr) {
        return kInvalidArgument;
    }
    RedBlackTreeNode* node = findNode(tree, key);
    if (node == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = kOk;
    if (node->left != nullptr && node->right != nullptr) {
        // The in-order predecessor's element moves into the node, and the
        // predecessor is removed instead. The node's own element is released
        // first; a byte copy moves the predecessor's element, so only a copy
        // made by the copy function leaves one to release.
        RedBlackTreeNode* pred = node->left;
        // The rightmost node of the left subtree has no right child, so the node finally unlinked
        // has at most one child.
        while (pred->right != nullptr) {
            pred = pred->right;
        }
        r = orResult(r, freeElement(tree, redBlackElement(node)));
        r = orResult(r, copyElement(tree, redBlackElement(node), redBlackElement(pred)));
        if (tree->copy != nullptr) {
            r = orResult(r, freeElement(tree, redBlackElement(pred)));
        }
        node = pred;
    } else {
        r = orResult(r, freeElement(tree, redBlackElement(node)));
    }
    RedBlackTreeNode* child = node->left != nullptr ? node->left : node->right;
    RedBlackTreeNode* parent = node->parent;
    zul_plix::replaceChild(&tree->root, node, child);
    if (node->colour == kRedBlackBlack) {
        // A red child takes over the removed node's black by changing colour. Removing a red node
        // needs no repair at all.
        if (isRed(child)) {
            child->colour = kRedBlackBlack;
        } else {
            deleteFixup(tree, child, parent);
        }
    }
    --tree->count;
    return orResult(r, zul_plix::envFree(tree->env, node));
}

int32_t zul_plix_RedBlackTree_clear(RedBlackTree* tree) {
    if (tree == nullptr) {
        return kInvalidArgument;
    }
    int32_t r = freeSubtree(tree, tree->root);
    tree->root = nullptr;
    tree->count = 0;
    return r;
}

int32_t zul_plix_RedBlackTree_copy(RedBlackTree* tree, const RedBlackTree* source) {
    if (tree == nullptr || source == nullptr) {
        return kInvalidArgument;
    }
    if (tree == source) {
        return kOk;
    }
    // The old elements must be released while the tree still has its own free callback. The
    // environment is not taken over, so the new nodes come from this tree's arena.
    int32_t r = zul_plix_RedBlackTree_clear(tree);
    tree->elementSize = source->elementSize;
    tree->context = source->context;
    tree->init = source->init;
    tree->free = source->free;
    tree->copy = source->copy;
    tree->compare = source->compare;
    // Kept apart from the clearing result, since an error already in it would stop the cloning at
    // the root.
    int32_t c = kOk;
    tree->root = cloneSubtree(tree, source, source->root, nullptr, &c);
    if (c < 0) {
        zul_plix_RedBlackTree_clear(tree);  // a partial copy is not a tree
    }
    return orResult(r, c);
}

int32_t zul_plix_RedBlackTree_iterator(RedBlackTree* tree, RedBlackTreeIterator* iteratorOut) {
    if (tree == nullptr || iteratorOut == nullptr) {
        return kInvalidArgument;
    }
    iteratorOut->tree = tree;
    iteratorOut->node = leftmost(tree->root);
    return kOk;
}

int32_t zul_plix_RedBlackTreeIterator_hasNext(RedBlackTreeIterator* iterator) {
    return iterator != nullptr && iterator->node != nullptr ? 1 : 0;
}

RedBlackTreeNode* zul_plix_RedBlackTreeIterator_next(RedBlackTreeIterator* iterator) {
    if (iterator == nullptr || iterator->node == nullptr) {
        return nullptr;
    }
    RedBlackTreeNode* current = iterator->node;
    RedBlackTreeNode* n = current;
    // The successor is the leftmost node of the right subtree or, without one, the first ancestor
    // reached from its left side. From the largest key the climb passes the root and leaves null,
    // which ends the iteration.
    if (n->right != nullptr) {
        n = leftmost(n->right);
    } else {
        while (n->parent != nullptr && n->parent->right == n) {
            n = n->parent;
        }
        n = n->parent;
    }
    // The iterator already holds the following node, so the element just returned may be deleted:
    // that frees its own node or its predecessor's, not the saved one.
    iterator->node = n;
    return current;
}

void zul_plix_RedBlackTree_rotateLeft(RedBlackTree* tree, RedBlackTreeNode* node) {
    RedBlackTreeNode* child = node->right;
    if (child == nullptr) {
        return;
    }
    // This must come before node's parent link is overwritten, as it attaches the child where node
    // was.
    zul_plix::replaceChild(&tree->root, node, child);
    node->right = child->left;
    if (node->right != nullptr) node->right->parent = node;
    child->left = node;
    node->parent = child;
    // Exchanging colours keeps the top position's colour unchanged for the nodes above, and both
    // fix-ups count on it.
    int32_t colour = node->colour;
    node->colour = child->colour;
    child->colour = colour;
}

// Mirror image of rotateLeft; without a left child it changes nothing.
void zul_plix_RedBlackTree_rotateRight(RedBlackTree* tree, RedBlackTreeNode* node) {
    RedBlackTreeNode* child = node->left;
    if (child == nullptr) {
        return;
    }
    zul_plix::replaceChild(&tree->root, node, child);
    node->left = child->right;
    if (node->left != nullptr) node->left->parent = node;
    child->right = node;
    node->parent = child;
    int32_t colour = node->colour;
    node->colour = child->colour;
    child->colour = colour;
}

int32_t zul_plix_RedBlackTree_print(RedBlackTree*) { return kOk; }

}  // extern "C"
