// Links shared by the arena's binary search trees, the ordered set and the
// red-black tree: nodes that hold parent, left and right pointers.
#ifndef ZUL_PLIX_CORE_TREE_LINKS_H
#define ZUL_PLIX_CORE_TREE_LINKS_H

namespace zul_plix {

// Puts `with` where `node` hangs: under node's parent, or as the root.
template <class Node>
void replaceChild(Node** root, Node* node, Node* with) {
    Node* parent = node->parent;
    if (parent == nullptr) {
        *root = with;
    } else if (parent->left == node) {
        parent->left = with;
    } else {
        parent->right = with;
    }
    if (with != nullptr) {
        with->parent = parent;
    }
}

}  // namespace zul_plix

#endif
