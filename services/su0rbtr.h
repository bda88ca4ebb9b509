// su0rbtr: red-black trees, the ordered container of the whole system.
//
// A tree holds untyped elements (pointers owned by the caller) ordered by an
// insert compare; searches compare a key with an element by a search compare
// (the same function for trees made with su_rbt_init).  No two elements of a
// tree compare equal.  An optional delete callback receives every element the
// tree drops: a refused duplicate on insert, a deleted element, and every
// element left at su_rbt_done.
//
// Two ways of deleting a node with two children exist.  Trees made here move
// the successor's element into the deleted node (the successor's node is the
// one freed, so a handle to it becomes invalid).  Trees made by the second
// copy (services/su0rbtr2.h) move the successor node itself into the deleted
// node's place, so every remaining element keeps the node it had.  The mode
// is fixed when the tree is made; the operations below follow it.
//
// Node results are null for "none"; the shared nil node never leaves the
// module.
#pragma once

#include <cstddef>

// Insert compare (e1, e2) or search compare (key, e): negative, 0, positive.
typedef int (*su_rbt_cmpfn_t)(void* a, void* b);
// Element delete callback.
typedef void (*su_rbt_delfn_t)(void* e);

enum {
    SU_RBT_RED = 0,
    SU_RBT_BLACK = 1
};

// A tree node.  Readable by callers that walk a tree (tests check invariants
// this way); only the tree changes it.
struct su_rbt_node_t {
    su_rbt_node_t* rn_left;
    su_rbt_node_t* rn_right;
    su_rbt_node_t* rn_parent;
    int            rn_color;   // SU_RBT_BLACK or SU_RBT_RED
    void*          rn_key;     // the element
};

// How a node with two children is deleted.
enum su_rbt_delmode_t {
    SU_RBT_DEL_MOVEKEY = 0,  // successor's element moves, its node is freed
    SU_RBT_DEL_MOVENODE = 1  // successor node moves, deleted node is freed
};

struct su_rbt_t {
    int              rbt_check;      // SU_RBT_CHK while alive
    su_rbt_node_t*   rbt_root;       // rbt_nil when empty
    su_rbt_node_t*   rbt_nil;        // points at rbt_nilnode
    su_rbt_node_t    rbt_nilnode;    // shared sentinel: black, no element
    std::size_t      rbt_nelems;
    su_rbt_cmpfn_t   rbt_insertcmp;
    su_rbt_cmpfn_t   rbt_searchcmp;
    su_rbt_delfn_t   rbt_deletefn;   // or null
    su_rbt_delmode_t rbt_delmode;
};

enum { SU_RBT_CHK = 0x5242 };

// Make an empty tree with separate insert and search compares.
su_rbt_t* su_rbt_inittwocmp(su_rbt_cmpfn_t insertcmp, su_rbt_cmpfn_t searchcmp,
                            su_rbt_delfn_t deletefn);
// Make an empty tree using cmp for both inserts and searches.
su_rbt_t* su_rbt_init(su_rbt_cmpfn_t cmp, su_rbt_delfn_t deletefn);

// Initialise a tree record in place with a given delete mode (used by the
// constructors of both copies; a record so made is freed by su_rbt_done).
void su_rbt_initbody(su_rbt_t* tree, su_rbt_cmpfn_t insertcmp, su_rbt_cmpfn_t searchcmp,
                     su_rbt_delfn_t deletefn, su_rbt_delmode_t mode);

// Hand every element in increasing order to the delete callback (when set),
// then free all nodes and the tree.
void su_rbt_done(su_rbt_t* tree);

// Insert e.  Returns the new node, or null when an equal element (insert
// compare) is already there; e then goes to the delete callback when set.
su_rbt_node_t* su_rbt_insert(su_rbt_t* tree, void* e);

// Remove the node's element.  With a delete callback the element goes to it
// and the result is null; without one the element is returned.  Node handles
// stay valid as the tree's delete mode promises (see the top of this file).
void* su_rbt_delete(su_rbt_t* tree, su_rbt_node_t* node);

// The node whose element equals key (search compare), or null.
su_rbt_node_t* su_rbt_search(su_rbt_t* tree, void* key);
// The node of the smallest element not less than key, or null.
su_rbt_node_t* su_rbt_search_atleast(su_rbt_t* tree, void* key);
// The node of the largest element not greater than key, or null.
su_rbt_node_t* su_rbt_search_atmost(su_rbt_t* tree, void* key);

// Smallest or largest node of the whole tree (node null) or of the subtree
// under node; null when empty.
su_rbt_node_t* su_rbt_min(su_rbt_t* tree, su_rbt_node_t* node);
su_rbt_node_t* su_rbt_max(su_rbt_t* tree, su_rbt_node_t* node);
// Next or previous node in order, or null.
su_rbt_node_t* su_rbt_succ(su_rbt_t* tree, su_rbt_node_t* node);
su_rbt_node_t* su_rbt_pred(su_rbt_t* tree, su_rbt_node_t* node);

std::size_t su_rbt_nelems(su_rbt_t* tree);
void* su_rbtnode_getkey(su_rbt_node_t* node);
