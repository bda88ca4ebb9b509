// su0rbtr: red-black trees (both delete modes; the su_rbt2 entry points of
// services/su0rbtr2.cpp make trees in the node-moving mode).
//
// Textbook red-black tree with a per-tree nil node: every missing child and
// the root's parent is the nil node, whose parent link the delete fix-up uses
// as scratch.  The nil node never leaves this file: results turn it into null.
#include "services/su0rbtr.h"

#include "services/ssdebug.h"
#include "services/ssmem.h"

namespace {

// Keeps a set of untyped elements in order and finds, adds, removes and walks them in time that
// grows with the logarithm of their number. The public functions check the tree, call the helpers
// in the unnamed namespace and pass node results through a nil test. Insert links a red leaf and
// then repairs colours upwards; delete unlinks a node by the tree's mode and repairs only if a
// black one left its place. The repairs rest on two rules: a red node has no red child, and all
// paths from a node down to nil cross equally many black nodes.
inline bool is_nil(const su_rbt_t* t, const su_rbt_node_t* n) { return n == t->rbt_nil; }

inline su_rbt_node_t* to_result(const su_rbt_t* t, su_rbt_node_t* n) {
    return is_nil(t, n) ? nullptr : n;
}

// Tests the tag set by su_rbt_initbody and cleared by su_rbt_done, so a record that was not
// initialised is caught before its links are followed.
inline void check_tree(const su_rbt_t* t) {
    ss_assert(t != nullptr && t->rbt_check == SU_RBT_CHK);
}

// The node starts red because a red leaf leaves the black counts unchanged; the one rule it can
// break is a red node under a red parent, which su_rbt_insertfixup repairs.
su_rbt_node_t* su_rbt_newnode(su_rbt_t* t, void* e) {
    su_rbt_node_t* n = static_cast<su_rbt_node_t*>(SsMemAlloc(sizeof(su_rbt_node_t)));
    n->rn_left = t->rbt_nil;
    n->rn_right = t->rbt_nil;
    n->rn_parent = t->rbt_nil;
    n->rn_color = SU_RBT_RED;
    n->rn_key = e;
    return n;
}

// Releases the node, not its element. The links are cleared first, so a caller that still needs
// the parent must read it beforehand, as su_rbt_done does.
void su_rbt_freenode(su_rbt_node_t* n) {
    n->rn_key = nullptr;
    n->rn_left = n->rn_right = n->rn_parent = nullptr;
    SsMemFree(n);
}

su_rbt_node_t* su_rbt_subtreemin(su_rbt_t* t, su_rbt_node_t* n) {
    while (!is_nil(t, n->rn_left)) n = n->rn_left;
    return n;
}

su_rbt_node_t* su_rbt_subtreemax(su_rbt_t* t, su_rbt_node_t* n) {
    while (!is_nil(t, n->rn_right)) n = n->rn_right;
    return n;
}

// In-order successor; nil after the largest.
su_rbt_node_t* su_rbt_nextnode(su_rbt_t* t, su_rbt_node_t* n) {
    if (!is_nil(t, n->rn_right)) return su_rbt_subtreemin(t, n->rn_right);
    su_rbt_node_t* p = n->rn_parent;
    // Without a right subtree, the successor is the first ancestor reached from its left side.
    // With 20 over 10 and 30, node 10 yields 20 at once, while 30 climbs past 20 and ends at nil.
    while (!is_nil(t, p) && n == p->rn_right) {
        n = p;
        p = p->rn_parent;
    }
    return p;
}

// In-order predecessor; nil before the smallest.
su_rbt_node_t* su_rbt_prevnode(su_rbt_t* t, su_rbt_node_t* n) {
    if (!is_nil(t, n->rn_left)) return su_rbt_subtreemax(t, n->rn_left);
    su_rbt_node_t* p = n->rn_parent;
    while (!is_nil(t, p) && n == p->rn_left) {
        n = p;
        p = p->rn_parent;
    }
    return p;
}

// Lifts x's right child y above x and hands y's left subtree to x, which keeps the in-order
// sequence. The right child must be a real node, or nil would become a parent in the tree.
void su_rbt_rotateleft(su_rbt_t* t, su_rbt_node_t* x) {
    su_rbt_node_t* y = x->rn_right;
    x->rn_right = y->rn_left;
    if (!is_nil(t, y->rn_left)) y->rn_left->rn_parent = x;
    y->rn_parent = x->rn_parent;
    if (is_nil(t, x->rn_parent)) {
        t->rbt_root = y;
    } else if (x == x->rn_parent->rn_left) {
        x->rn_parent->rn_left = y;
    } else {
        x->rn_parent->rn_right = y;
    }
    y->rn_left = x;
    x->rn_parent = y;
}

void su_rbt_rotateright(su_rbt_t* t, su_rbt_node_t* x) {
    su_rbt_node_t* y = x->rn_left;
    x->rn_left = y->rn_right;
    if (!is_nil(t, y->rn_right)) y->rn_right->rn_parent = x;
    y->rn_parent = x->rn_parent;
    if (is_nil(t, x->rn_parent)) {
        t->rbt_root = y;
    } else if (x == x->rn_parent->rn_right) {
        x->rn_parent->rn_right = y;
    } else {
        x->rn_parent->rn_left = y;
    }
    y->rn_right = x;
    x->rn_parent = y;
}

// Exact match by the search compare; nil when absent.
su_rbt_node_t* su_rbt_find(su_rbt_t* t, void* key) {
    su_rbt_node_t* n = t->rbt_root;
    while (!is_nil(t, n)) {
        int c = t->rbt_searchcmp(key, n->rn_key);
        if (c == 0) return n;
        n = c < 0 ? n->rn_left : n->rn_right;
    }
    return n;
}

// Descends as in an exact search; where the path ends, the answer is the last node or its
// successor. With 20 over 10 and 30, key 15 ends right of 10 and gives 20, key 25 ends left of 30
// and gives 30, and key 35 gives nil.
su_rbt_node_t* su_rbt_findatleast(su_rbt_t* t, void* key) {
    su_rbt_node_t* n = t->rbt_root;
    while (!is_nil(t, n)) {
        int c = t->rbt_searchcmp(key, n->rn_key);
        if (c == 0) return n;
        su_rbt_node_t* next = c < 0 ? n->rn_left : n->rn_right;
        if (is_nil(t, next)) return c < 0 ? n : su_rbt_nextnode(t, n);
        n = next;
    }
    return n;
}

// Mirror of su_rbt_findatleast: with 20 over 10 and 30, key 25 ends left of 30 and its predecessor
// 20 is the answer, while key 5 ends left of 10 and gives nil.
su_rbt_node_t* su_rbt_findatmost(su_rbt_t* t, void* key) {
    su_rbt_node_t* n = t->rbt_root;
    while (!is_nil(t, n)) {
        int c = t->rbt_searchcmp(key, n->rn_key);
        if (c == 0) return n;
        su_rbt_node_t* next = c < 0 ? n->rn_left : n->rn_right;
        if (is_nil(t, next)) return c > 0 ? n : su_rbt_prevnode(t, n);
        n = next;
    }
    return n;
}

// Links z as a red leaf; false (nothing linked) when an equal element exists.
bool su_rbt_insertleaf(su_rbt_t* t, su_rbt_node_t* z) {
    su_rbt_node_t* parent = t->rbt_nil;
    su_rbt_node_t* n = t->rbt_root;
    // Keeps the last comparison after the loop, where its sign picks the side of parent that z is
    // linked to.
    int c = 0;
    while (!is_nil(t, n)) {
        c = t->rbt_insertcmp(z->rn_key, n->rn_key);
        if (c == 0) return false;
        parent = n;
        n = c < 0 ? n->rn_left : n->rn_right;
    }
    z->rn_parent = parent;
    if (is_nil(t, parent)) {
        t->rbt_root = z;
    } else if (c < 0) {
        parent->rn_left = z;
    } else {
        parent->rn_right = z;
    }
    return true;
}

// Moves a red-red clash upwards or ends it by rotation. Inserting 10, 20, 30 puts 30 under red 20
// with a nil uncle, so 10 is rotated left and black 20 ends up over red 10 and 30. Adding 40 finds
// the uncle 10 red, so 10 and 30 turn black.
void su_rbt_insertfixup(su_rbt_t* t, su_rbt_node_t* z) {
    // The loop stops at the root because its parent, nil, is black. A red p is therefore not the
    // root, and g is a real node.
    while (z->rn_parent->rn_color == SU_RBT_RED) {
        su_rbt_node_t* p = z->rn_parent;
        su_rbt_node_t* g = p->rn_parent;
        if (p == g->rn_left) {
            su_rbt_node_t* u = g->rn_right;
            if (u->rn_color == SU_RBT_RED) {
                p->rn_color = SU_RBT_BLACK;
                u->rn_color = SU_RBT_BLACK;
                g->rn_color = SU_RBT_RED;
                // Blackening p and u while reddening g leaves the black counts as they were, but g
                // may now clash with its own parent, so the check resumes there.
                z = g;
            } else {
                // An inner grandchild is first rotated to the outside; p must then be read again,
                // since z and its parent have swapped levels.
                if (z == p->rn_right) {
                    z = p;
                    su_rbt_rotateleft(t, z);
                    p = z->rn_parent;
                }
                p->rn_color = SU_RBT_BLACK;
                g->rn_color = SU_RBT_RED;
                su_rbt_rotateright(t, g);
            }
        } else {
            su_rbt_node_t* u = g->rn_left;
            if (u->rn_color == SU_RBT_RED) {
                p->rn_color = SU_RBT_BLACK;
                u->rn_color = SU_RBT_BLACK;
                g->rn_color = SU_RBT_RED;
                z = g;
            } else {
                if (z == p->rn_left) {
                    z = p;
                    su_rbt_rotateright(t, z);
                    p = z->rn_parent;
                }
                p->rn_color = SU_RBT_BLACK;
                g->rn_color = SU_RBT_RED;
                su_rbt_rotateleft(t, g);
            }
        }
    }
    // Recolouring may have left the root red. Blackening it adds one black node to all paths
    // alike, so the counts stay equal.
    t->rbt_root->rn_color = SU_RBT_BLACK;
}

// Restores the colour rules after a black node was spliced out; x took its
// place (possibly the nil node, whose parent link was set by the splice).
void su_rbt_deletefixup(su_rbt_t* t, su_rbt_node_t* x) {
    while (x != t->rbt_root && x->rn_color == SU_RBT_BLACK) {
        su_rbt_node_t* p = x->rn_parent;
        if (x == p->rn_left) {
            // Paths through x are one black node short, so the sibling w has at least one black
            // node on its side and cannot be nil.
            su_rbt_node_t* w = p->rn_right;
            // A red sibling is rotated above p, which gives x a black sibling and lets the cases
            // below apply.
            if (w->rn_color == SU_RBT_RED) {
                w->rn_color = SU_RBT_BLACK;
                p->rn_color = SU_RBT_RED;
                su_rbt_rotateleft(t, p);
                w = p->rn_right;
            }
            if (w->rn_left->rn_color == SU_RBT_BLACK && w->rn_right->rn_color == SU_RBT_BLACK) {
                // Reddening w makes both sides of p equally short, so the shortage moves up to p.
                // If p is red, the loop ends and the last line blackens it. Deleting 10 from an
                // all-black 20 over 10 and 30 reddens 30 and ends at the root.
                w->rn_color = SU_RBT_RED;
                x = p;
            } else {
                // The last rotation needs a red child on w's far side; when only the near one is
                // red, rotating w brings a red node there.
                if (w->rn_right->rn_color == SU_RBT_BLACK) {
                    w->rn_left->rn_color = SU_RBT_BLACK;
                    w->rn_color = SU_RBT_RED;
                    su_rbt_rotateright(t, w);
                    w = p->rn_right;
                }
                // w takes over p's colour and place while p and the far child turn black. This
                // gives x's side its missing black node and leaves the other side's count alone,
                // so setting x to the root ends the loop.
                w->rn_color = p->rn_color;
                p->rn_color = SU_RBT_BLACK;
                w->rn_right->rn_color = SU_RBT_BLACK;
                su_rbt_rotateleft(t, p);
                x = t->rbt_root;
            }
        } else {
            su_rbt_node_t* w = p->rn_left;
            if (w->rn_color == SU_RBT_RED) {
                w->rn_color = SU_RBT_BLACK;
                p->rn_color = SU_RBT_RED;
                su_rbt_rotateright(t, p);
                w = p->rn_left;
            }
            if (w->rn_right->rn_color == SU_RBT_BLACK && w->rn_left->rn_color == SU_RBT_BLACK) {
                w->rn_color = SU_RBT_RED;
                x = p;
            } else {
                if (w->rn_left->rn_color == SU_RBT_BLACK) {
                    w->rn_right->rn_color = SU_RBT_BLACK;
                    w->rn_color = SU_RBT_RED;
                    su_rbt_rotateleft(t, w);
                    w = p->rn_left;
                }
                w->rn_color = p->rn_color;
                p->rn_color = SU_RBT_BLACK;
                w->rn_left->rn_color = SU_RBT_BLACK;
                su_rbt_rotateright(t, p);
                x = t->rbt_root;
            }
        }
    }
    x->rn_color = SU_RBT_BLACK;
}

// Puts v (possibly nil) where u stood under u's parent.
void su_rbt_transplant(su_rbt_t* t, su_rbt_node_t* u, su_rbt_node_t* v) {
    if (is_nil(t, u->rn_parent)) {
        t->rbt_root = v;
    } else if (u == u->rn_parent->rn_left) {
        u->rn_parent->rn_left = v;
    } else {
        u->rn_parent->rn_right = v;
    }
    // Written even when v is nil, because su_rbt_deletefixup finds its starting parent through
    // this link.
    v->rn_parent = u->rn_parent;
}

// Takes z's element out of the tree and returns the node to free.
su_rbt_node_t* su_rbt_unlinknode(su_rbt_t* t, su_rbt_node_t* z) {
    su_rbt_node_t* x;
    int spliced_color;
    su_rbt_node_t* freed;
    if (t->rbt_delmode == SU_RBT_DEL_MOVEKEY) {
        // The node spliced out has at most one child: z itself, or its
        // successor whose element then moves into z.
        su_rbt_node_t* y =
            (is_nil(t, z->rn_left) || is_nil(t, z->rn_right)) ? z : su_rbt_subtreemin(t, z->rn_right);
        x = !is_nil(t, y->rn_left) ? y->rn_left : y->rn_right;
        spliced_color = y->rn_color;
        su_rbt_transplant(t, y, x);
        // Only the element moves; z keeps its colour and links. Deleting 20 from 20 over 10 and 30
        // puts 30 in the old root node and frees the node that held 30.
        if (y != z) z->rn_key = y->rn_key;
        freed = y;
    } else {
        // The successor node itself takes z's place, parent, children and
        // colour, so every remaining element stays in its node.
        spliced_color = z->rn_color;
        if (is_nil(t, z->rn_left)) {
            x = z->rn_right;
            su_rbt_transplant(t, z, z->rn_right);
        } else if (is_nil(t, z->rn_right)) {
            x = z->rn_left;
            su_rbt_transplant(t, z, z->rn_left);
        } else {
            su_rbt_node_t* y = su_rbt_subtreemin(t, z->rn_right);
            // The black count changes where y used to stand, since y takes on z's colour at its
            // new place; y's old colour thus decides whether a repair is needed.
            spliced_color = y->rn_color;
            x = y->rn_right;
            if (y->rn_parent == z) {
                x->rn_parent = y;  // x may be nil: the fix-up climbs from y
            } else {
                su_rbt_transplant(t, y, y->rn_right);
                y->rn_right = z->rn_right;
                y->rn_right->rn_parent = y;
            }
            su_rbt_transplant(t, z, y);
            y->rn_left = z->rn_left;
            y->rn_left->rn_parent = y;
            y->rn_color = z->rn_color;
        }
        freed = z;
    }
    if (spliced_color == SU_RBT_BLACK) su_rbt_deletefixup(t, x);
    // The nil node is shared: leave it black with no links of substance.
    t->rbt_nil->rn_parent = t->rbt_nil;
    t->rbt_nil->rn_color = SU_RBT_BLACK;
    return freed;
}

}  // namespace

// The nil pointer refers to a node inside the record itself, and tree nodes link to it as well, so
// an initialised record must stay at its address.
void su_rbt_initbody(su_rbt_t* tree, su_rbt_cmpfn_t insertcmp, su_rbt_cmpfn_t searchcmp,
                     su_rbt_delfn_t deletefn, su_rbt_delmode_t mode) {
    ss_assert(tree != nullptr && insertcmp != nullptr && searchcmp != nullptr);
    tree->rbt_check = SU_RBT_CHK;
    tree->rbt_nil = &tree->rbt_nilnode;
    tree->rbt_nilnode.rn_left = tree->rbt_nil;
    tree->rbt_nilnode.rn_right = tree->rbt_nil;
    tree->rbt_nilnode.rn_parent = tree->rbt_nil;
    tree->rbt_nilnode.rn_color = SU_RBT_BLACK;
    tree->rbt_nilnode.rn_key = nullptr;
    tree->rbt_root = tree->rbt_nil;
    tree->rbt_nelems = 0;
    tree->rbt_insertcmp = insertcmp;
    tree->rbt_searchcmp = searchcmp;
    tree->rbt_deletefn = deletefn;
    tree->rbt_delmode = mode;
}

su_rbt_t* su_rbt_inittwocmp(su_rbt_cmpfn_t insertcmp, su_rbt_cmpfn_t searchcmp,
                            su_rbt_delfn_t deletefn) {
    su_rbt_t* t = static_cast<su_rbt_t*>(SsMemAlloc(sizeof(su_rbt_t)));
    su_rbt_initbody(t, insertcmp, searchcmp, deletefn, SU_RBT_DEL_MOVEKEY);
    return t;
}

su_rbt_t* su_rbt_init(su_rbt_cmpfn_t cmp, su_rbt_delfn_t deletefn) {
    return su_rbt_inittwocmp(cmp, cmp, deletefn);
}

void su_rbt_done(su_rbt_t* tree) {
    check_tree(tree);
    // Elements leave smallest first, as repeated removal of the minimum
    // would give them; the nodes are then freed bottom-up.
    if (tree->rbt_deletefn != nullptr && !is_nil(tree, tree->rbt_root)) {
        // Nodes are still intact during this walk, because finding the successor needs their
        // links.
        for (su_rbt_node_t* n = su_rbt_subtreemin(tree, tree->rbt_root); !is_nil(tree, n);
             n = su_rbt_nextnode(tree, n)) {
            tree->rbt_deletefn(n->rn_key);
        }
    }
    // Frees without recursion or extra storage: go down to a leaf, cut it from its parent, free it
    // and continue at the parent. For 20 over 10 and 30 the order is 10, 30, 20.
    su_rbt_node_t* n = tree->rbt_root;
    while (!is_nil(tree, n)) {
        if (!is_nil(tree, n->rn_left)) {
            n = n->rn_left;
        } else if (!is_nil(tree, n->rn_right)) {
            n = n->rn_right;
        } else {
            su_rbt_node_t* p = n->rn_parent;
            if (!is_nil(tree, p)) {
                if (p->rn_left == n) {
                    p->rn_left = tree->rbt_nil;
                } else {
                    p->rn_right = tree->rbt_nil;
                }
            }
            su_rbt_freenode(n);
            n = p;
        }
    }
    tree->rbt_check = 0;
    tree->rbt_root = nullptr;
    SsMemFree(tree);
}

// A refused duplicate leaves the existing element in place; with no delete callback, e stays with
// the caller despite the null result.
su_rbt_node_t* su_rbt_insert(su_rbt_t* tree, void* e) {
    check_tree(tree);
    su_rbt_node_t* z = su_rbt_newnode(tree, e);
    if (!su_rbt_insertleaf(tree, z)) {
        su_rbt_freenode(z);
        if (tree->rbt_deletefn != nullptr) tree->rbt_deletefn(e);
        return nullptr;
    }
    su_rbt_insertfixup(tree, z);
    tree->rbt_nelems++;
    return z;
}

void* su_rbt_delete(su_rbt_t* tree, su_rbt_node_t* node) {
    check_tree(tree);
    ss_assert(node != nullptr && !is_nil(tree, node) && tree->rbt_nelems > 0);
    // Read before unlinking, because in the element-moving mode this node may afterwards hold its
    // successor's element.
    void* e = node->rn_key;
    su_rbt_node_t* freed = su_rbt_unlinknode(tree, node);
    su_rbt_freenode(freed);
    tree->rbt_nelems--;
    if (tree->rbt_deletefn != nullptr) {
        tree->rbt_deletefn(e);
        return nullptr;
    }
    return e;
}

// The search compare must order elements consistently with the insert compare, or the descent can
// turn away from a match.
su_rbt_node_t* su_rbt_search(su_rbt_t* tree, void* key) {
    check_tree(tree);
    return to_result(tree, su_rbt_find(tree, key));
}

su_rbt_node_t* su_rbt_search_atleast(su_rbt_t* tree, void* key) {
    check_tree(tree);
    return to_result(tree, su_rbt_findatleast(tree, key));
}

su_rbt_node_t* su_rbt_search_atmost(su_rbt_t* tree, void* key) {
    check_tree(tree);
    return to_result(tree, su_rbt_findatmost(tree, key));
}

su_rbt_node_t* su_rbt_min(su_rbt_t* tree, su_rbt_node_t* node) {
    check_tree(tree);
    if (node == nullptr) node = tree->rbt_root;
    if (is_nil(tree, node)) return nullptr;
    return su_rbt_subtreemin(tree, node);
}

su_rbt_node_t* su_rbt_max(su_rbt_t* tree, su_rbt_node_t* node) {
    check_tree(tree);
    if (node == nullptr) node = tree->rbt_root;
    if (is_nil(tree, node)) return nullptr;
    return su_rbt_subtreemax(tree, node);
}

su_rbt_node_t* su_rbt_succ(su_rbt_t* tree, su_rbt_node_t* node) {
    check_tree(tree);
    ss_assert(node != nullptr && !is_nil(tree, node));
    return to_result(tree, su_rbt_nextnode(tree, node));
}

su_rbt_node_t* su_rbt_pred(su_rbt_t* tree, su_rbt_node_t* node) {
    check_tree(tree);
    ss_assert(node != nullptr && !is_nil(tree, node));
    return to_result(tree, su_rbt_prevnode(tree, node));
}

std::size_t su_rbt_nelems(su_rbt_t* tree) {
    check_tree(tree);
    return tree->rbt_nelems;
}

// In an element-moving tree, a node kept across a delete may return a different element than
// before.
void* su_rbtnode_getkey(su_rbt_node_t* node) {
    ss_dassert(node != nullptr);
    return node->rn_key;
}
