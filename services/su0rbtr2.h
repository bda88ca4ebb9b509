// su0rbtr2: the second red-black tree copy, whose delete keeps every other
// node's identity.
//
// Same interface as services/su0rbtr.h under the su_rbt2 names.  Deleting a
// node with two children moves its in-order successor node into the deleted
// node's place (parent, children and colour), so a handle to any remaining
// element's node stays valid after any delete; only the deleted node is
// freed.  Callers that hold on to tree nodes (the main-memory index) use
// this copy.
#pragma once

#include <cstddef>

#include "services/su0rbtr.h"

// A tree of the second copy.  It is a red-black tree of services/su0rbtr.h
// made in the node-moving delete mode; the distinct type keeps the two kinds
// from being mixed up at creation.
struct su_rbt2_t : su_rbt_t {};
typedef su_rbt_node_t su_rbt2_node_t;

su_rbt2_t* su_rbt2_inittwocmp(su_rbt_cmpfn_t insertcmp, su_rbt_cmpfn_t searchcmp,
                              su_rbt_delfn_t deletefn);
su_rbt2_t* su_rbt2_init(su_rbt_cmpfn_t cmp, su_rbt_delfn_t deletefn);
void su_rbt2_done(su_rbt2_t* tree);
su_rbt2_node_t* su_rbt2_insert(su_rbt2_t* tree, void* e);
// As su_rbt_delete; every node but the deleted one keeps its element.
void* su_rbt2_delete(su_rbt2_t* tree, su_rbt2_node_t* node);
su_rbt2_node_t* su_rbt2_search(su_rbt2_t* tree, void* key);
su_rbt2_node_t* su_rbt2_search_atleast(su_rbt2_t* tree, void* key);
su_rbt2_node_t* su_rbt2_search_atmost(su_rbt2_t* tree, void* key);
su_rbt2_node_t* su_rbt2_min(su_rbt2_t* tree, su_rbt2_node_t* node);
su_rbt2_node_t* su_rbt2_max(su_rbt2_t* tree, su_rbt2_node_t* node);
su_rbt2_node_t* su_rbt2_succ(su_rbt2_t* tree, su_rbt2_node_t* node);
su_rbt2_node_t* su_rbt2_pred(su_rbt2_t* tree, su_rbt2_node_t* node);
std::size_t su_rbt2_nelems(su_rbt2_t* tree);
void* su_rbt2node_getkey(su_rbt2_node_t* node);
