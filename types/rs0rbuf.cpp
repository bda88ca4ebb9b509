// rs0rbuf: the relation buffer (see types/rs0rbuf.h): the name tree, the LRU
// of buffered user handles, name reservations, the cardinality hand-over and
// the report.
#include "types/rs0rbuf.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0chcvt.h"
#include "types/rs0sysi.h"

// Keeps one tree entry per qualified name, for a relation, a view or a reserved name, and lends
// out the handles buffered on the entries. Lookups take a new reference for the caller and move
// the entry to the young end of the LRU list; the add functions first make room in that list, then
// store the handle. The tree owns the entries, while the list only points at those of user objects
// that hold a handle. An entry can lose its handle and stay, so its name, id and cardinality
// outlive an eviction. Releasing handles and cardinalities needs the connection context, so it
// must happen before an entry reaches the tree's delete callback.
static constexpr ss_uint4_t RBUF_UNLIMITED = 0xffffffffu;

// The unsigned cast makes a negative id compare as a very large number instead of falling below
// the system limit.
static inline bool rbuf_isuserid(long id) {
    return static_cast<ss_uint4_t>(id) > RS_RELH_MAXSYSID;
}

// Relies on the kind codes forming one unbroken range from RELATION to NAME; a new kind outside it
// would stop here.
static inline void rbuf_checkkind(const rs_rbuf_entry_t* e) {
    ss_rc_assert(e->re_kind >= RSRBUF_KIND_RELATION && e->re_kind <= RSRBUF_KIND_NAME, e->re_kind);
}

// ---- entries ----------------------------------------------------------------

static rs_rbuf_entry_t* rs_rbuf_entrycreate(int kind, int entitycode, const rs_entname_t* name, long id) {
    rs_rbuf_entry_t* e = static_cast<rs_rbuf_entry_t*>(SsMemAlloc(sizeof(rs_rbuf_entry_t)));
    e->re_kind = kind;
    rbuf_checkkind(e);
    e->re_entitycode = entitycode;
    // The entry owns its copy of the name, which is also its sort key in the tree, so it must not
    // change while the entry is in there.
    e->re_name = rs_entname_copy(name);
    e->re_id = id;
    e->re_lrunode = nullptr;
    e->re_hashandle = 0;
    e->re_card = nullptr;
    e->re_handle = nullptr;
    return e;
}

// Delete callback of the tree: the entry and its name.  Handles and
// cardinalities are released before, with the connection context.
static void rs_rbuf_entryfree(void* p) {
    rs_rbuf_entry_t* e = static_cast<rs_rbuf_entry_t*>(p);
    rbuf_checkkind(e);
    ss_assert(!e->re_hashandle && e->re_card == nullptr && e->re_lrunode == nullptr);
    rs_entname_free(e->re_name);
    SsMemFree(e);
}

// Orders two entries, as needed on insert. It must agree with rs_rbuf_entrysearchcmp, or searches
// would miss entries that are in the tree.
static int rs_rbuf_entrycmp(void* a, void* b) {
    return rs_entname_cmp(static_cast<rs_rbuf_entry_t*>(a)->re_name,
                          static_cast<rs_rbuf_entry_t*>(b)->re_name);
}

// Lets a search pass a bare name, so no dummy entry has to be built for it.
static int rs_rbuf_entrysearchcmp(void* key, void* b) {
    return rs_entname_cmp(static_cast<rs_entname_t*>(key), static_cast<rs_rbuf_entry_t*>(b)->re_name);
}

static inline rs_rbuf_entry_t* node_entry(su_rbt_node_t* n) {
    return static_cast<rs_rbuf_entry_t*>(su_rbtnode_getkey(n));
}

// The result points to the entry owned by the tree and is valid until that entry is deleted.
static rs_rbuf_entry_t* rbuf_findexact(rs_rbuf_t* rbuf, const rs_entname_t* name) {
    su_rbt_node_t* n = su_rbt_search(rbuf->rb_tree, const_cast<rs_entname_t*>(name));
    return n != nullptr ? node_entry(n) : nullptr;
}

// The entry of a name: exact with a schema; without one the first entry of
// that name, or ambiguous when the next entry has the name too.
static int rs_rbuf_find(rs_rbuf_t* rbuf, const rs_entname_t* name, rs_rbuf_entry_t** p_entry) {
    *p_entry = nullptr;
    // With a schema the full name is unique in the tree, so the result cannot be ambiguous.
    if (name->en_schema != nullptr) {
        *p_entry = rbuf_findexact(rbuf, name);
        return *p_entry != nullptr ? RSRBUF_EXISTS : RSRBUF_NOTEXIST;
    }
    rs_entname_t key;
    rs_entname_initbuf(&key, nullptr, name->en_name);
    // The search key has a null schema, so this lands on the first entry of the name. It relies on
    // rs_entname_cmp sorting by name before schema, with the null schema lowest.
    su_rbt_node_t* n = su_rbt_search_atleast(rbuf->rb_tree, &key);
    // When no entry has the name, the search stops at a later name or at the end of the tree, so
    // the name has to be compared again.
    if (n == nullptr || rs_entname_namecmp(node_entry(n)->re_name, name) != 0) {
        return RSRBUF_NOTEXIST;
    }
    // Equal names are neighbours, so one step settles it: with T in schemas A and B the successor
    // of A's T is B's T, and the result is ambiguous. The kind plays no part here, so a table and
    // a view of one name also clash.
    su_rbt_node_t* next = su_rbt_succ(rbuf->rb_tree, n);
    if (next != nullptr && rs_entname_namecmp(node_entry(next)->re_name, name) == 0) {
        return RSRBUF_AMBIGUOUS;
    }
    *p_entry = node_entry(n);
    return RSRBUF_EXISTS;
}

// Gives up only the buffer's own reference; a caller that got the handle from a lookup keeps a
// reference of its own. The entry must hold a handle and be a relation or a view, since a
// reservation stops at the assertion.
static void release_handle(rs_sysi_t* cd, rs_rbuf_entry_t* e) {
    if (e->re_kind == RSRBUF_KIND_RELATION) {
        rs_relh_done(cd, static_cast<rs_relh_t*>(e->re_handle));
    } else {
        ss_rc_assert(e->re_kind == RSRBUF_KIND_VIEW, e->re_kind);
        rs_viewh_done(cd, static_cast<rs_viewh_t*>(e->re_handle));
    }
    e->re_handle = nullptr;
    e->re_hashandle = 0;
}

// The entry loses its buffered handle (out of the LRU); the cardinality stays.
static void rs_rbuf_dropentryhandle(rs_sysi_t* cd, rs_rbuf_t* rbuf, rs_rbuf_entry_t* e) {
    // System entries hold a handle without a list node, so the node and the handle are tested
    // separately.
    if (e->re_lrunode != nullptr) {
        su_list_unlink(rbuf->rb_lru, e->re_lrunode);
        e->re_lrunode = nullptr;
    }
    if (e->re_hashandle) {
        release_handle(cd, e);
    }
}

// Called whenever an entry gets a handle: a full LRU first loses its oldest
// handle, also when the new entry is a system one that stays out of the list.
static void rs_rbuf_lruadd(rs_sysi_t* cd, rs_rbuf_t* rbuf, rs_rbuf_entry_t* e) {
    // One handle at most is dropped per call. With a limit of 3 and 3 nodes in the list, the first
    // node goes and the new one brings the length back to 3.
    if (rbuf->rb_maxbuffered != RBUF_UNLIMITED &&
        su_list_length(rbuf->rb_lru) >= static_cast<std::size_t>(rbuf->rb_maxbuffered)) {
        su_list_node_t* head = su_list_first(rbuf->rb_lru);
        if (head != nullptr) {
            // Only the handle goes; the evicted entry stays in the tree, so its name is still
            // found as existing. This also unlinks the list node, so head must not be used
            // afterwards.
            rs_rbuf_dropentryhandle(cd, rbuf, static_cast<rs_rbuf_entry_t*>(su_listnode_getdata(head)));
        }
    }
    if (rbuf_isuserid(e->re_id)) {
        e->re_lrunode = su_list_insertlast(rbuf->rb_lru, e);
    }
}

// The list runs from oldest to youngest, so moving a node to the end puts off its eviction. The
// insert gives a new node, which is why re_lrunode is stored again. Entries without a node are
// left alone.
static void rs_rbuf_lrutouch(rs_rbuf_t* rbuf, rs_rbuf_entry_t* e) {
    if (e->re_lrunode != nullptr && rbuf_isuserid(e->re_id)) {
        su_list_unlink(rbuf->rb_lru, e->re_lrunode);
        e->re_lrunode = su_list_insertlast(rbuf->rb_lru, e);
    }
}

// Releases what the entry holds, then takes it out of the tree (freed there).
static void rs_rbuf_entrydelete(rs_sysi_t* cd, rs_rbuf_t* rbuf, rs_rbuf_entry_t* e) {
    rs_rbuf_dropentryhandle(cd, rbuf, e);
    if (e->re_card != nullptr) {
        rs_card_done(cd, e->re_card);
        e->re_card = nullptr;
    }
    // The node is looked up afresh because an earlier delete may have moved this entry to another
    // node; callers therefore hold entries, not nodes.
    su_rbt_node_t* n = su_rbt_search(rbuf->rb_tree, e->re_name);
    ss_assert(n != nullptr && node_entry(n) == e);
    // This frees the entry and its name through rs_rbuf_entryfree, so neither e nor a name
    // borrowed from it may be used after this.
    su_rbt_delete(rbuf->rb_tree, n);
}

static void rs_rbuf_entryinsert(rs_rbuf_t* rbuf, rs_rbuf_entry_t* e) {
    su_rbt_node_t* n = su_rbt_insert(rbuf->rb_tree, e);
    // A null node would mean the name is already in the tree, so callers check with rbuf_findexact
    // first.
    ss_assert(n != nullptr);
}

// Removes the entry of that exact name when its kind matches and its entity
// code does (code 0 matches any).
static int rs_rbuf_removeentry(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, int kind,
                               int entitycode) {
    rs_rbuf_entry_t* e = rbuf_findexact(rbuf, name);
    if (e == nullptr || e->re_kind != kind || (entitycode != 0 && e->re_entitycode != entitycode)) {
        return 0;
    }
    rs_rbuf_entrydelete(cd, rbuf, e);
    return 1;
}

// An exact name can be held by one entry of one kind only: a reservation blocks a table or view of
// that name, and the other way round. Returns 0 and changes nothing when the name is taken.
static int rbuf_addname(rs_rbuf_t* rbuf, const rs_entname_t* name, int kind, int entitycode, long id) {
    if (rbuf_findexact(rbuf, name) != nullptr) {
        return 0;
    }
    rs_rbuf_entryinsert(rbuf, rs_rbuf_entrycreate(kind, entitycode, name, id));
    return 1;
}

// The tree is sorted by name, so finding an id means walking it from the start. The caller gets
// its own copy of the name to free; on 0 p_name is left untouched.
static int rs_rbuf_namebyid(rs_rbuf_t* rbuf, long id, int kind, int entitycode, rs_entname_t** p_name) {
    for (su_rbt_node_t* n = su_rbt_min(rbuf->rb_tree, nullptr); n != nullptr;
         n = su_rbt_succ(rbuf->rb_tree, n)) {
        rs_rbuf_entry_t* e = node_entry(n);
        if (e->re_kind == kind && e->re_entitycode == entitycode && e->re_id == id) {
            if (p_name != nullptr) {
                *p_name = rs_entname_copy(e->re_name);
            }
            return 1;
        }
    }
    return 0;
}

// ---- lifecycle --------------------------------------------------------------

rs_rbuf_t* rs_rbuf_init(rs_sysi_t*) {
    rs_rbuf_t* rbuf = static_cast<rs_rbuf_t*>(SsMemAlloc(sizeof(rs_rbuf_t)));
    rbuf->rb_tree = su_rbt_inittwocmp(rs_rbuf_entrycmp, rs_rbuf_entrysearchcmp, rs_rbuf_entryfree);
    rbuf->rb_mutexword = 0xf000f000u;
    // The tree alone frees entries; the list gets no delete function.
    rbuf->rb_lru = su_list_init(nullptr);
    rbuf->rb_maxbuffered = RBUF_UNLIMITED;
    rbuf->rb_nlookups = 0;
    rbuf->rb_nhits = 0;
    return rbuf;
}

void rs_rbuf_done(rs_sysi_t* cd, rs_rbuf_t* rbuf) {
    // Handles and cardinalities go first, while cd is at hand, because the tree's delete callback
    // has no context and asserts that they are gone. Only fields of the entries change, so the
    // walk stays valid.
    for (su_rbt_node_t* n = su_rbt_min(rbuf->rb_tree, nullptr); n != nullptr;
         n = su_rbt_succ(rbuf->rb_tree, n)) {
        rs_rbuf_entry_t* e = node_entry(n);
        rbuf_checkkind(e);
        rs_rbuf_dropentryhandle(cd, rbuf, e);
        if (e->re_card != nullptr) {
            rs_card_done(cd, e->re_card);
            e->re_card = nullptr;
        }
    }
    su_rbt_done(rbuf->rb_tree);
    su_list_done(rbuf->rb_lru);
    SsMemFree(rbuf);
}

// Only stores the limit; handles over a lowered limit stay until later adds evict them one at a
// time. A value of -1 becomes 0xffffffff in the cast, which is RBUF_UNLIMITED.
void rs_rbuf_setmaxbuffered(rs_sysi_t*, rs_rbuf_t* rbuf, long maxbuffered) {
    rbuf->rb_maxbuffered = static_cast<ss_uint4_t>(maxbuffered);
}

// ---- lookups ------------------------------------------------------------------

int rs_rbuf_lookup(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, void** p_handle,
                   long* p_id, int kind) {
    rs_rbuf_entry_t* e;
    int rc = rs_rbuf_find(rbuf, name, &e);
    if (rc != RSRBUF_EXISTS) {
        return rc;
    }
    // A name held by another kind counts as absent for this caller, though it still blocks an add
    // of the same name.
    if (e->re_kind != kind) {
        return RSRBUF_NOTEXIST;
    }
    // Counted only once the name and kind match, so unknown names do not lower the hit rate.
    rbuf->rb_nlookups++;
    if (p_id != nullptr) {
        *p_id = e->re_id;
    }
    // The id is already delivered here, so the caller can load the object by it; p_handle is not
    // written.
    if (!e->re_hashandle) {
        return RSRBUF_EXISTS;
    }
    // The extra reference keeps the handle alive for the caller even if the entry is evicted
    // later, and the caller has to release it. Without p_handle no reference is taken, but the
    // call still counts as a hit and refreshes the LRU.
    if (p_handle != nullptr) {
        if (kind == RSRBUF_KIND_RELATION) {
            rs_relh_link(cd, static_cast<rs_relh_t*>(e->re_handle));
        } else {
            rs_viewh_link(cd, static_cast<rs_viewh_t*>(e->re_handle));
        }
        *p_handle = e->re_handle;
    }
    rbuf->rb_nhits++;
    rs_rbuf_lrutouch(rbuf, e);
    return RSRBUF_BUFFERED;
}

int rs_rbuf_findrel(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, rs_relh_t** p_relh,
                    long* p_id) {
    void* h = nullptr;
    // Passing null on when the caller wants no handle avoids taking a reference that nobody would
    // release.
    int rc = rs_rbuf_lookup(cd, rbuf, name, p_relh != nullptr ? &h : nullptr, p_id, RSRBUF_KIND_RELATION);
    if (p_relh != nullptr && rc == RSRBUF_BUFFERED) {
        *p_relh = static_cast<rs_relh_t*>(h);
    }
    return rc;
}

int rs_rbuf_findview(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, rs_viewh_t** p_viewh,
                     long* p_id) {
    void* h = nullptr;
    // As in rs_rbuf_findrel, *p_viewh is written only for a buffered view, so callers must test
    // the result before using it.
    int rc = rs_rbuf_lookup(cd, rbuf, name, p_viewh != nullptr ? &h : nullptr, p_id, RSRBUF_KIND_VIEW);
    if (p_viewh != nullptr && rc == RSRBUF_BUFFERED) {
        *p_viewh = static_cast<rs_viewh_t*>(h);
    }
    return rc;
}

// ---- handles ----------------------------------------------------------------

int rs_rbuf_addrelh(rs_sysi_t* cd, rs_rbuf_t* rbuf, rs_relh_t* relh) {
    rs_entname_t* name = rs_relh_entname(cd, relh);
    rs_card_t* card = rs_relh_card(cd, relh);
    rs_rbuf_entry_t* e = rbuf_findexact(rbuf, name);
    if (e == nullptr) {
        e = rs_rbuf_entrycreate(RSRBUF_KIND_RELATION, RSRBUF_ENTITY_RELATION, name,
                                rs_relh_relid(cd, relh));
        rs_rbuf_entryinsert(rbuf, e);
        // The entry takes its own reference, so the cardinality survives when the handle is
        // evicted.
        rs_card_link(cd, card);
        e->re_card = card;
    } else {
        // A handle already buffered is not replaced; it has to be dropped first, for example with
        // rs_rbuf_droprelh.
        if (e->re_kind != RSRBUF_KIND_RELATION || e->re_hashandle) {
            return 0;
        }
        // When both are the same object, the entry already holds its reference and nothing has to
        // move.
        if (e->re_card != card) {
            if (e->re_card != nullptr) {
                // The counts of the earlier handle continue on the new one.
                rs_relh_takecard(cd, relh, e->re_card);
                rs_card_done(cd, e->re_card);
            }
            // From here the entry and the new handle share one cardinality object.
            rs_card_link(cd, card);
            e->re_card = card;
        }
    }
    // Room is made before the handle is stored. The entry has no list node yet, so it cannot be
    // chosen for eviction itself.
    rs_rbuf_lruadd(cd, rbuf, e);
    e->re_handle = relh;
    e->re_hashandle = 1;
    return 1;
}

// Follows rs_rbuf_addrelh, including the passing of the caller's reference on 1, but views carry
// no cardinality to hand over.
int rs_rbuf_addviewh(rs_sysi_t* cd, rs_rbuf_t* rbuf, rs_viewh_t* viewh) {
    rs_entname_t* name = rs_viewh_entname(cd, viewh);
    rs_rbuf_entry_t* e = rbuf_findexact(rbuf, name);
    if (e == nullptr) {
        e = rs_rbuf_entrycreate(RSRBUF_KIND_VIEW, RSRBUF_ENTITY_VIEW, name, rs_viewh_viewid(cd, viewh));
        rs_rbuf_entryinsert(rbuf, e);
    } else if (e->re_kind != RSRBUF_KIND_VIEW || e->re_hashandle) {
        return 0;
    }
    rs_rbuf_lruadd(cd, rbuf, e);
    e->re_handle = viewh;
    e->re_hashandle = 1;
    return 1;
}

int rs_rbuf_addrelname(rs_sysi_t*, rs_rbuf_t* rbuf, const rs_entname_t* name, long relid) {
    return rbuf_addname(rbuf, name, RSRBUF_KIND_RELATION, RSRBUF_ENTITY_RELATION, relid);
}

int rs_rbuf_addviewname(rs_sysi_t*, rs_rbuf_t* rbuf, const rs_entname_t* name, long viewid) {
    return rbuf_addname(rbuf, name, RSRBUF_KIND_VIEW, RSRBUF_ENTITY_VIEW, viewid);
}

// ---- reservations -------------------------------------------------------------

int rs_rbuf_reservename(rs_sysi_t*, rs_rbuf_t* rbuf, const rs_entname_t* name, int entitycode, long id) {
    return rbuf_addname(rbuf, name, RSRBUF_KIND_NAME, entitycode, id);
}

// Entity code 0 releases a reservation of any code; relations and views of that name are left
// alone, because the kind must match too.
int rs_rbuf_releasename(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, int entitycode) {
    return rs_rbuf_removeentry(cd, rbuf, name, RSRBUF_KIND_NAME, entitycode);
}

int rs_rbuf_reservednamebyid(rs_sysi_t*, rs_rbuf_t* rbuf, long id, int entitycode, rs_entname_t** p_name) {
    return rs_rbuf_namebyid(rbuf, id, RSRBUF_KIND_NAME, entitycode, p_name);
}

void rs_rbuf_releaseallnames(rs_sysi_t* cd, rs_rbuf_t* rbuf) {
    // Entries are collected first: a delete may move elements between nodes.
    std::size_t n = su_rbt_nelems(rbuf->rb_tree);
    if (n == 0) {
        return;
    }
    rs_rbuf_entry_t** names = static_cast<rs_rbuf_entry_t**>(SsMemAlloc(n * sizeof(rs_rbuf_entry_t*)));
    std::size_t count = 0;
    for (su_rbt_node_t* nd = su_rbt_min(rbuf->rb_tree, nullptr); nd != nullptr;
         nd = su_rbt_succ(rbuf->rb_tree, nd)) {
        rs_rbuf_entry_t* e = node_entry(nd);
        rbuf_checkkind(e);
        if (e->re_kind == RSRBUF_KIND_NAME) {
            // The array has room for every entry in the tree, so count cannot pass its end
            // whatever the mix of kinds.
            names[count++] = e;
        }
    }
    for (std::size_t i = 0; i < count; i++) {
        rs_rbuf_entrydelete(cd, rbuf, names[i]);
    }
    SsMemFree(names);
}

// The reservation must go first, since rs_rbuf_addrelname refuses a name that is taken. A missing
// reservation is no error; the result is 0 only when another entry, such as a view or a
// reservation with another entity code, still holds the name.
int rs_rbuf_reservedtorel(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, long relid) {
    rs_rbuf_removeentry(cd, rbuf, name, RSRBUF_KIND_NAME, RSRBUF_ENTITY_RELATION);
    return rs_rbuf_addrelname(cd, rbuf, name, relid);
}

// The view counterpart of rs_rbuf_reservedtorel: only a reservation made with the view entity code
// gives way.
int rs_rbuf_reservedtoview(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, long viewid) {
    rs_rbuf_removeentry(cd, rbuf, name, RSRBUF_KIND_NAME, RSRBUF_ENTITY_VIEW);
    return rs_rbuf_addviewname(cd, rbuf, name, viewid);
}

// ---- removal, drop and rename --------------------------------------------------

int rs_rbuf_removerel(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name) {
    return rs_rbuf_removeentry(cd, rbuf, name, RSRBUF_KIND_RELATION, RSRBUF_ENTITY_RELATION);
}

int rs_rbuf_removeview(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name) {
    return rs_rbuf_removeentry(cd, rbuf, name, RSRBUF_KIND_VIEW, RSRBUF_ENTITY_VIEW);
}

// Returns 1 for a matching entry even when it had no handle. The name, id and cardinality stay, so
// a later add continues from them.
static int rs_rbuf_drophandle(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name, int kind) {
    rs_rbuf_entry_t* e = rbuf_findexact(rbuf, name);
    if (e == nullptr || e->re_kind != kind) {
        return 0;
    }
    rs_rbuf_dropentryhandle(cd, rbuf, e);
    return 1;
}

int rs_rbuf_droprelh(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name) {
    return rs_rbuf_drophandle(cd, rbuf, name, RSRBUF_KIND_RELATION);
}

int rs_rbuf_dropviewh(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name) {
    return rs_rbuf_drophandle(cd, rbuf, name, RSRBUF_KIND_VIEW);
}

int rs_rbuf_renamerel(rs_sysi_t* cd, rs_rbuf_t* rbuf, const rs_entname_t* name,
                      const rs_entname_t* newname) {
    rs_rbuf_entry_t* e = rbuf_findexact(rbuf, name);
    if (e == nullptr || e->re_kind != RSRBUF_KIND_RELATION) {
        return 0;
    }
    // A new name taken by anything but its own table reservation would make
    // the add below fail after the old entry is gone: refuse before changing.
    rs_rbuf_entry_t* taken = rbuf_findexact(rbuf, newname);
    // Renaming to the same name also ends here, since the entry found is then the relation itself.
    if (taken != nullptr &&
        (taken->re_kind != RSRBUF_KIND_NAME || taken->re_entitycode != RSRBUF_ENTITY_RELATION)) {
        return 0;
    }
    long relid = e->re_id;
    rs_entname_t* newcopy = rs_entname_copy(newname);  // the caller's may live in the old handle
    // The reservation is cleared so that the new name is free for the add. The pointer e stays
    // valid, because deletes move entries between nodes but not in memory.
    rs_rbuf_removeentry(cd, rbuf, newcopy, RSRBUF_KIND_NAME, RSRBUF_ENTITY_RELATION);
    // The old handle and cardinality are released here; the new entry starts with only its name
    // and id.
    rs_rbuf_entrydelete(cd, rbuf, e);
    int rc = rs_rbuf_addrelname(cd, rbuf, newcopy, relid);
    rs_entname_free(newcopy);
    return rc;
}

int rs_rbuf_relnamebyid(rs_sysi_t*, rs_rbuf_t* rbuf, long relid, rs_entname_t** p_name) {
    return rs_rbuf_namebyid(rbuf, relid, RSRBUF_KIND_RELATION, RSRBUF_ENTITY_RELATION, p_name);
}

int rs_rbuf_viewnamebyid(rs_sysi_t*, rs_rbuf_t* rbuf, long viewid, rs_entname_t** p_name) {
    return rs_rbuf_namebyid(rbuf, viewid, RSRBUF_KIND_VIEW, RSRBUF_ENTITY_VIEW, p_name);
}

// ---- iteration and report -------------------------------------------------------

namespace {
// One row of the snapshot that rs_rbuf_iterbuffered takes before it calls back.
struct rbuf_iteritem_t {
    int ii_isrel;
    void* ii_handle;   // one reference, or NULL
    long ii_id;
    rs_card_t* ii_card;  // one reference, or NULL
};
}  // namespace

// Visits every relation and view in name order, including those without a buffered handle, for
// which the callback gets a null handle. Reservations are skipped.
void rs_rbuf_iterbuffered(rs_sysi_t* cd, rs_rbuf_t* rbuf, void* ctx, rs_rbuf_iterfn_t fn) {
    std::size_t n = su_rbt_nelems(rbuf->rb_tree);
    if (n == 0) {
        return;
    }
    // The snapshot holds its own references, so the callback may change the
    // buffer (drop handles, remove entries) without pulling anything away.
    rbuf_iteritem_t* items = static_cast<rbuf_iteritem_t*>(SsMemAlloc(n * sizeof(rbuf_iteritem_t)));
    std::size_t count = 0;
    for (su_rbt_node_t* nd = su_rbt_min(rbuf->rb_tree, nullptr); nd != nullptr;
         nd = su_rbt_succ(rbuf->rb_tree, nd)) {
        rs_rbuf_entry_t* e = node_entry(nd);
        rbuf_checkkind(e);
        if (e->re_kind == RSRBUF_KIND_NAME) {
            continue;
        }
        rbuf_iteritem_t* it = &items[count++];
        it->ii_isrel = e->re_kind == RSRBUF_KIND_RELATION ? 1 : 0;
        it->ii_id = e->re_id;
        it->ii_card = nullptr;
        it->ii_handle = nullptr;
        // The cardinality is passed on its own, so the callback can reach a relation's counts
        // after its handle was evicted. For views it is null.
        if (it->ii_isrel && e->re_card != nullptr) {
            rs_card_link(cd, e->re_card);
            it->ii_card = e->re_card;
        }
        if (e->re_hashandle) {
            if (it->ii_isrel) {
                rs_relh_link(cd, static_cast<rs_relh_t*>(e->re_handle));
            } else {
                rs_viewh_link(cd, static_cast<rs_viewh_t*>(e->re_handle));
            }
            it->ii_handle = e->re_handle;
        }
    }
    for (std::size_t i = 0; i < count; i++) {
        rbuf_iteritem_t* it = &items[i];
        // The references end right after the call, so a callback that wants to keep a handle or
        // cardinality must link it itself.
        fn(ctx, it->ii_isrel, it->ii_handle, it->ii_id, it->ii_card);
        if (it->ii_handle != nullptr) {
            if (it->ii_isrel) {
                rs_relh_done(cd, static_cast<rs_relh_t*>(it->ii_handle));
            } else {
                rs_viewh_done(cd, static_cast<rs_viewh_t*>(it->ii_handle));
            }
        }
        if (it->ii_card != nullptr) {
            rs_card_done(cd, it->ii_card);
        }
    }
    SsMemFree(items);
}

// Walks the whole tree, as entries are not grouped by schema. Every kind counts, so a reserved
// name alone makes its schema exist; entries without a schema are passed over.
int rs_rbuf_schemaexists(rs_sysi_t*, rs_rbuf_t* rbuf, const char* schema) {
    if (schema == nullptr) {
        return 0;
    }
    for (su_rbt_node_t* n = su_rbt_min(rbuf->rb_tree, nullptr); n != nullptr;
         n = su_rbt_succ(rbuf->rb_tree, n)) {
        const char* s = node_entry(n)->re_name->en_schema;
        if (s != nullptr && SsStricmp(s, schema) == 0) {
            return 1;
        }
    }
    return 0;
}

void rs_rbuf_printinfo(std::FILE* fp, rs_rbuf_t* rbuf) {
    long nrel = 0, nrelbuf = 0, nview = 0, nviewbuf = 0;
    for (su_rbt_node_t* n = su_rbt_min(rbuf->rb_tree, nullptr); n != nullptr;
         n = su_rbt_succ(rbuf->rb_tree, n)) {
        rs_rbuf_entry_t* e = node_entry(n);
        if (e->re_kind == RSRBUF_KIND_RELATION) {
            nrel++;
            nrelbuf += e->re_hashandle ? 1 : 0;
        } else if (e->re_kind == RSRBUF_KIND_VIEW) {
            nview++;
            nviewbuf += e->re_hashandle ? 1 : 0;
        }
    }
    // With 3 hits in 4 lookups this gives 75.0; before the first lookup it is 0.0, which avoids
    // dividing by zero.
    double hitrate = rbuf->rb_nlookups > 0
                         ? static_cast<double>(rbuf->rb_nhits) * 100.0 / static_cast<double>(rbuf->rb_nlookups)
                         : 0.0;
    SsFPrintf(fp, "  Relations : Buffered %4ld Total %4ld\n", nrelbuf, nrel);
    SsFPrintf(fp, "  Views     : Buffered %4ld Total %4ld\n", nviewbuf, nview);
    // The cast through a signed 32-bit value prints the unlimited setting as -1.
    SsFPrintf(fp, "  Hit rate %.1lf%% (%ld/%ld) MaxLRU %ld\n", hitrate, rbuf->rb_nhits, rbuf->rb_nlookups,
              static_cast<long>(static_cast<ss_int4_t>(rbuf->rb_maxbuffered)));
}
