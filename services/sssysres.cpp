// sssysres: system-resource cleanup list: circular, doubly linked, with a
// static sentinel.
#include "services/sssysres.h"

#include "services/ssdebug.h"
#include "services/ssmem.h"

// Keeps the cleanups in a ring closed by one static sentinel, so linking and unlinking need no
// empty-list case. The ring runs from sentinel.next, the first cleanup to run, to sentinel.prev,
// the last. Adding allocates a node; removal frees it, and the cleanup run frees it just before
// calling its function. The ring is shared state with no lock.
struct SsSysResNodeT {
    SsSysResFuncT fn;
    void* data;
    SsSysResNodeT* next;
    SsSysResNodeT* prev;
};

namespace {

SsSysResNodeT sentinel = {nullptr, nullptr, &sentinel, &sentinel};

SsSysResNodeT* new_node(SsSysResFuncT fn, void* data) {
    SsSysResNodeT* n = static_cast<SsSysResNodeT*>(SsMemAlloc(sizeof(SsSysResNodeT)));
    n->fn = fn;
    n->data = data;
    return n;
}

void link_after(SsSysResNodeT* pos, SsSysResNodeT* n) {
    n->prev = pos;
    n->next = pos->next;
    // The old successor must be reached before pos->next is overwritten. In an empty ring it is
    // the sentinel itself.
    pos->next->prev = n;
    pos->next = n;
}

void unlink(SsSysResNodeT* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
}

}  // namespace

void SsSysResInit() {
    sentinel.next = &sentinel;
    sentinel.prev = &sentinel;
}

SsSysResNodeT* SsSysResAdd(SsSysResFuncT fn, void* data) {
    SsSysResNodeT* n = new_node(fn, data);
    link_after(sentinel.prev, n);
    return n;
}

SsSysResNodeT* SsSysResAddFirst(SsSysResFuncT fn, void* data) {
    SsSysResNodeT* n = new_node(fn, data);
    link_after(&sentinel, n);
    return n;
}

void SsSysResRemoveNode(SsSysResNodeT* node) {
    ss_assert(node != nullptr && node != &sentinel);
    unlink(node);
    SsMemFree(node);
}

void SsSysResRemove(void* data) {
    for (SsSysResNodeT* n = sentinel.next; n != &sentinel; n = n->next) {
        if (n->data == data) {
            SsSysResRemoveNode(n);
            return;
        }
    }
}

void SsSysResCleanup() {
    // Each node leaves the list before its cleanup runs, so a cleanup that
    // exits or cleans up again never sees it twice.
    while (sentinel.next != &sentinel) {
        SsSysResNodeT* n = sentinel.next;
        unlink(n);
        // Copied out because the node is freed before the call. A cleanup may add nodes: the loop
        // rereads sentinel.next and runs them too.
        SsSysResFuncT fn = n->fn;
        void* data = n->data;
        SsMemFree(n);
        if (fn != nullptr) fn(data);
    }
}
