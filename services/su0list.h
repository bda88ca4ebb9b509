// su0list: circular doubly-linked lists with a sentinel node.
//
// A list holds untyped elements (caller's pointers).  An optional delete
// callback receives each element the list drops (remove, removeall, setdata
// replacing an element, done); without one, removed elements are returned to
// the caller.  The list runs in a circle through its sentinel, whose element
// is null, so an empty list's sentinel points at itself both ways.  Results
// documented as "none" are null pointers.
#pragma once

#include <cstddef>

typedef void (*su_list_delfn_t)(void* e);

// A list node.  Its element is the first field; callers may read it directly.
struct su_list_node_t {
    void*           ln_data;
    su_list_node_t* ln_next;
    su_list_node_t* ln_prev;
};

struct su_list_t {
    su_list_node_t  list_sentinel;
    std::size_t     list_length;
    su_list_delfn_t list_deletefn;   // or null
};

// Make an empty list; deletefn may be null.
su_list_t* su_list_init(su_list_delfn_t deletefn);
// Hand every element to the callback (when set) and free nodes and list.
void su_list_done(su_list_t* list);

su_list_node_t* su_list_insertfirst(su_list_t* list, void* e);
su_list_node_t* su_list_insertlast(su_list_t* list, void* e);
// Insert e right after / right before node; return the new node.
su_list_node_t* su_list_insertafter(su_list_t* list, su_list_node_t* node, void* e);
su_list_node_t* su_list_insertbefore(su_list_t* list, su_list_node_t* node, void* e);

// Node making and linking steps under the inserts.
su_list_node_t* su_list_newnode(su_list_t* list, void* e);
void su_list_freenode(su_list_t* list, su_list_node_t* node);
// Links newnode after node (the sentinel for the front) and counts it.
void su_list_linkafter(su_list_t* list, su_list_node_t* node, su_list_node_t* newnode);

// A node the caller owns (embedded in its element, say) moves between lists
// without allocating: su_list_detach unlinks and uncounts node without freeing
// it and returns its element; su_list_linkfirst links a detached node (its
// element already set) at the front.  A list must hold no caller-owned node
// when it is removed from or done.
void* su_list_detach(su_list_t* list, su_list_node_t* node);
void su_list_linkfirst(su_list_t* list, su_list_node_t* node);

// Unlink and free node.  With a callback the element goes to it and the
// result is null; without one the element is returned.
void* su_list_remove(su_list_t* list, su_list_node_t* node);
// Unlink and free node; the element is always returned, never passed to the
// callback.
void* su_list_unlink(su_list_t* list, su_list_node_t* node);
// su_list_remove of the first / last node; null when the list is empty.
void* su_list_removefirst(su_list_t* list);
void* su_list_removelast(su_list_t* list);
// su_list_remove of every node.
void su_list_removeall(su_list_t* list);

su_list_node_t* su_list_first(su_list_t* list);
su_list_node_t* su_list_last(su_list_t* list);
su_list_node_t* su_list_next(su_list_t* list, su_list_node_t* node);
su_list_node_t* su_list_prev(su_list_t* list, su_list_node_t* node);
std::size_t su_list_length(su_list_t* list);
// Element of the first node, or null when the list is empty.
void* su_list_firstdata(su_list_t* list);

// Give node the element e.  With a callback, an old element that is not null
// and differs from e goes to it and the result is null; otherwise the old
// element is returned.
void* su_list_setdata(su_list_t* list, su_list_node_t* node, void* e);

// Element of a node.
inline void* su_listnode_getdata(su_list_node_t* node) { return node->ln_data; }

// Loop over the nodes of a list: su_list_do(list, n) { ... su_listnode_getdata(n) ... }
#define su_list_do(list, n) \
    for (su_list_node_t* n = su_list_first(list); n != nullptr; n = su_list_next(list, n))
