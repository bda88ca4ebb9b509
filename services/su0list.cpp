// su0list: circular doubly-linked lists with a sentinel node and an optional
// element delete callback.
#include "services/su0list.h"

#include "services/ssdebug.h"
#include "services/ssmem.h"

namespace {

// The sentinel is embedded in the list struct, so the end nodes hold pointers into it; copying or
// moving an su_list_t by value would leave them pointing at the old place.
inline su_list_node_t* sentinel(su_list_t* list) { return &list->list_sentinel; }

// Turns arrival at the sentinel into null, which is what ends a walk around the circle in either
// direction.
inline su_list_node_t* to_result(su_list_t* list, su_list_node_t* n) {
    return n == sentinel(list) ? nullptr : n;
}

// Unlinks node from its neighbours and the count, frees it, returns its element.
void* unlink_free(su_list_t* list, su_list_node_t* node) {
    void* e = su_list_detach(list, node);
    su_list_freenode(list, node);
    return e;
}

}  // namespace

// The node must belong to this very list: membership is not checked, and a node of another list
// would lower the wrong count.
void* su_list_detach(su_list_t* list, su_list_node_t* node) {
    ss_assert(node != nullptr && node != sentinel(list) && list->list_length > 0);
    // No end cases are needed, because a first or last node has the sentinel as its neighbour.
    node->ln_prev->ln_next = node->ln_next;
    node->ln_next->ln_prev = node->ln_prev;
    // After this the node no longer leads anywhere, so a loop that removes its current node must
    // fetch the next one beforehand; su_list_do steps from the node only after the body has run.
    node->ln_next = nullptr;
    node->ln_prev = nullptr;
    list->list_length--;
    return node->ln_data;
}

void su_list_linkfirst(su_list_t* list, su_list_node_t* node) {
    su_list_linkafter(list, sentinel(list), node);
}

su_list_t* su_list_init(su_list_delfn_t deletefn) {
    su_list_t* list = static_cast<su_list_t*>(SsMemAlloc(sizeof(su_list_t)));
    list->list_sentinel.ln_data = nullptr;
    list->list_sentinel.ln_next = sentinel(list);
    list->list_sentinel.ln_prev = sentinel(list);
    list->list_length = 0;
    list->list_deletefn = deletefn;
    return list;
}

void su_list_done(su_list_t* list) {
    ss_assert(list != nullptr);
    // Must come before the free, since the sentinel and the callback pointer live inside the list
    // struct.
    su_list_removeall(list);
    SsMemFree(list);
}

su_list_node_t* su_list_newnode(su_list_t* list, void* e) {
    (void)list;
    su_list_node_t* n = static_cast<su_list_node_t*>(SsMemAlloc(sizeof(su_list_node_t)));
    n->ln_data = e;
    n->ln_next = nullptr;
    n->ln_prev = nullptr;
    return n;
}

void su_list_freenode(su_list_t* list, su_list_node_t* node) {
    (void)list;
    SsMemFree(node);
}

void su_list_linkafter(su_list_t* list, su_list_node_t* node, su_list_node_t* newnode) {
    ss_assert(list != nullptr && node != nullptr && newnode != nullptr);
    newnode->ln_prev = node;
    newnode->ln_next = node->ln_next;
    // The old successor is reached through node, so its back link must be set before node->ln_next
    // is overwritten. Putting B after A in A, C: B points to A and C, then C points back to B,
    // then A points on to B.
    node->ln_next->ln_prev = newnode;
    node->ln_next = newnode;
    list->list_length++;
}

su_list_node_t* su_list_insertfirst(su_list_t* list, void* e) {
    su_list_node_t* n = su_list_newnode(list, e);
    su_list_linkafter(list, sentinel(list), n);
    return n;
}

su_list_node_t* su_list_insertlast(su_list_t* list, void* e) {
    su_list_node_t* n = su_list_newnode(list, e);
    // The sentinel's ln_prev is the last node, or the sentinel itself when the list is empty, so
    // both cases append correctly.
    su_list_linkafter(list, list->list_sentinel.ln_prev, n);
    return n;
}

su_list_node_t* su_list_insertafter(su_list_t* list, su_list_node_t* node, void* e) {
    ss_assert(node != nullptr);
    su_list_node_t* n = su_list_newnode(list, e);
    su_list_linkafter(list, node, n);
    return n;
}

su_list_node_t* su_list_insertbefore(su_list_t* list, su_list_node_t* node, void* e) {
    ss_assert(node != nullptr);
    su_list_node_t* n = su_list_newnode(list, e);
    su_list_linkafter(list, node->ln_prev, n);
    return n;
}

void* su_list_remove(su_list_t* list, su_list_node_t* node) {
    void* e = unlink_free(list, node);
    // The node is already unlinked and freed when the callback runs. A null element is passed on
    // too, unlike in su_list_setdata.
    if (list->list_deletefn != nullptr) {
        list->list_deletefn(e);
        return nullptr;
    }
    return e;
}

void* su_list_unlink(su_list_t* list, su_list_node_t* node) { return unlink_free(list, node); }

void* su_list_removefirst(su_list_t* list) {
    // Without this check the sentinel itself would be passed on for removal.
    if (list->list_length == 0) return nullptr;
    return su_list_remove(list, list->list_sentinel.ln_next);
}

void* su_list_removelast(su_list_t* list) {
    if (list->list_length == 0) return nullptr;
    return su_list_remove(list, list->list_sentinel.ln_prev);
}

void su_list_removeall(su_list_t* list) {
    while (list->list_length > 0) su_list_removefirst(list);
}

su_list_node_t* su_list_first(su_list_t* list) { return to_result(list, list->list_sentinel.ln_next); }

su_list_node_t* su_list_last(su_list_t* list) { return to_result(list, list->list_sentinel.ln_prev); }

su_list_node_t* su_list_next(su_list_t* list, su_list_node_t* node) {
    ss_dassert(node != nullptr);
    return to_result(list, node->ln_next);
}

su_list_node_t* su_list_prev(su_list_t* list, su_list_node_t* node) {
    ss_dassert(node != nullptr);
    return to_result(list, node->ln_prev);
}

std::size_t su_list_length(su_list_t* list) { return list->list_length; }

void* su_list_firstdata(su_list_t* list) { return list->list_sentinel.ln_next->ln_data; }

void* su_list_setdata(su_list_t* list, su_list_node_t* node, void* e) {
    ss_assert(node != nullptr && node != sentinel(list));
    void* old = node->ln_data;
    node->ln_data = e;
    // The old != e test keeps the callback from receiving an element the node still holds.
    if (list->list_deletefn != nullptr && old != nullptr && old != e) {
        list->list_deletefn(old);
        return nullptr;
    }
    return old;
}
