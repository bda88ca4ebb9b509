// su0rbtr2: entry points of the node-keeping red-black tree copy.  The tree
// itself is services/su0rbtr.cpp run in its node-moving delete mode.
#include "services/su0rbtr2.h"

#include "services/ssdebug.h"
#include "services/ssmem.h"

namespace {
// Forwards each tree operation to the shared red-black code after asserting that the tree is
// non-null and in the node-moving mode. The constructors set that mode once, and later deletes
// read it from the tree, so no separate delete code is needed here. The same node type serves both
// kinds of tree, and results pass through unchanged.
inline su_rbt_t* base(su_rbt2_t* t) {
    ss_assert(t != nullptr && t->rbt_delmode == SU_RBT_DEL_MOVENODE);
    return t;
}
}  // namespace

su_rbt2_t* su_rbt2_inittwocmp(su_rbt_cmpfn_t insertcmp, su_rbt_cmpfn_t searchcmp,
                              su_rbt_delfn_t deletefn) {
    // The derived type adds no fields, so the base initialiser fills the whole record, and
    // su_rbt_done can later free it through the base pointer.
    su_rbt2_t* t = static_cast<su_rbt2_t*>(SsMemAlloc(sizeof(su_rbt2_t)));
    su_rbt_initbody(t, insertcmp, searchcmp, deletefn, SU_RBT_DEL_MOVENODE);
    return t;
}

su_rbt2_t* su_rbt2_init(su_rbt_cmpfn_t cmp, su_rbt_delfn_t deletefn) {
    return su_rbt2_inittwocmp(cmp, cmp, deletefn);
}

void su_rbt2_done(su_rbt2_t* tree) { su_rbt_done(base(tree)); }
su_rbt2_node_t* su_rbt2_insert(su_rbt2_t* tree, void* e) { return su_rbt_insert(base(tree), e); }
void* su_rbt2_delete(su_rbt2_t* tree, su_rbt2_node_t* node) {
    return su_rbt_delete(base(tree), node);
}
su_rbt2_node_t* su_rbt2_search(su_rbt2_t* tree, void* key) {
    return su_rbt_search(base(tree), key);
}
su_rbt2_node_t* su_rbt2_search_atleast(su_rbt2_t* tree, void* key) {
    return su_rbt_search_atleast(base(tree), key);
}
su_rbt2_node_t* su_rbt2_search_atmost(su_rbt2_t* tree, void* key) {
    return su_rbt_search_atmost(base(tree), key);
}
su_rbt2_node_t* su_rbt2_min(su_rbt2_t* tree, su_rbt2_node_t* node) {
    return su_rbt_min(base(tree), node);
}
su_rbt2_node_t* su_rbt2_max(su_rbt2_t* tree, su_rbt2_node_t* node) {
    return su_rbt_max(base(tree), node);
}
su_rbt2_node_t* su_rbt2_succ(su_rbt2_t* tree, su_rbt2_node_t* node) {
    return su_rbt_succ(base(tree), node);
}
su_rbt2_node_t* su_rbt2_pred(su_rbt2_t* tree, su_rbt2_node_t* node) {
    return su_rbt_pred(base(tree), node);
}
std::size_t su_rbt2_nelems(su_rbt2_t* tree) { return su_rbt_nelems(base(tree)); }
// Takes no tree, so the mode check in base does not apply here.
void* su_rbt2node_getkey(su_rbt2_node_t* node) { return su_rbtnode_getkey(node); }
