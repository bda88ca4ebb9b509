// dbe7rtrx: the replication transaction table.  Contract in dbe7rtrx.h.
#include "engine/dbe7rtrx.h"

#include <vector>

#include "engine/dbe8msg.h"
#include "engine/dbe8trxl.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0rbtr.h"

namespace {

// One pair of the table. The tree owns the entry itself, but re_trx is only a borrowed pointer: no
// code here frees it, and it is null for entries that came from dbe_rtrx_load until
// dbe_rtrx_settrx fills it in.
struct rtrx_entry_t {
    ss_int4_t re_remoteid;
    ss_int4_t re_localid;
    dbe_trx_t* re_trx;
};

// Compares instead of subtracting, since a difference of two ids can overflow a signed 32-bit
// value and turn the order round.
int cmp_id(ss_int4_t a, ss_int4_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int cmp_local(void* a, void* b) {
    return cmp_id(static_cast<rtrx_entry_t*>(a)->re_localid, static_cast<rtrx_entry_t*>(b)->re_localid);
}

int cmp_remote(void* a, void* b) {
    return cmp_id(static_cast<rtrx_entry_t*>(a)->re_remoteid,
                  static_cast<rtrx_entry_t*>(b)->re_remoteid);
}

void entry_delete(void* e) { SsMemFree(e); }

// Any kind but DBE_RTRX_ORDER_LOCAL gives a tree by remote id. Both trees free their entries
// through entry_delete.
su_rbt_t* newtree(int kind) {
    return su_rbt_init(kind == DBE_RTRX_ORDER_LOCAL ? cmp_local : cmp_remote, entry_delete);
}

}  // namespace

// rt_order must always tell the comparison rt_tree was built with, because find picks its search
// method by it. DBE_RTRX_ORDER_NONE stands for a tree by remote id as well.
struct dbe_rtrx_t {
    int rt_order;
    su_rbt_t* rt_tree;
};

namespace {

// The node of the entry whose local (bylocal) or remote id is id: a tree
// search in the matching order, else a walk.
su_rbt_node_t* find(dbe_rtrx_t* rt, bool bylocal, ss_int4_t id) {
    // Both ids are set to the one looked for, so the same key serves cmp_local and cmp_remote.
    rtrx_entry_t key{id, id, nullptr};
    // With DBE_RTRX_ORDER_NONE and a remote id both sides are false, so the tree is searched; with
    // a local id they differ and the walk below runs.
    if ((rt->rt_order == DBE_RTRX_ORDER_LOCAL) == bylocal) {
        return su_rbt_search(rt->rt_tree, &key);
    }
    // Linear in the number of entries. The id that is not the key may occur more than once; the
    // first match in tree order is the one returned.
    for (su_rbt_node_t* n = su_rbt_min(rt->rt_tree, nullptr); n != nullptr; n = su_rbt_succ(rt->rt_tree, n)) {
        const rtrx_entry_t* e = static_cast<rtrx_entry_t*>(su_rbtnode_getkey(n));
        if ((bylocal ? e->re_localid : e->re_remoteid) == id) {
            return n;
        }
    }
    return nullptr;
}

int remove_node(dbe_rtrx_t* rt, su_rbt_node_t* n) {
    if (n == nullptr) {
        return DBE_ERR_NOTFOUND;
    }
    su_rbt_delete(rt->rt_tree, n);
    return DBE_RC_SUCC;
}

}  // namespace

dbe_rtrx_t* dbe_rtrx_init() {
    dbe_rtrx_t* rt = static_cast<dbe_rtrx_t*>(SsMemAlloc(sizeof(dbe_rtrx_t)));
    rt->rt_order = DBE_RTRX_ORDER_NONE;
    rt->rt_tree = newtree(DBE_RTRX_ORDER_REMOTE);
    return rt;
}

void dbe_rtrx_done(dbe_rtrx_t* rt) {
    su_rbt_done(rt->rt_tree);
    SsMemFree(rt);
}

// Rebuilds the tree even if kind is already the current order. Nodes of the old tree are gone
// afterwards, so a position held for dbe_rtrx_next must not be used across this call.
void dbe_rtrx_setorder(dbe_rtrx_t* rt, int kind) {
    ss_rc_assert(kind == DBE_RTRX_ORDER_LOCAL || kind == DBE_RTRX_ORDER_REMOTE, kind);
    su_rbt_t* t = newtree(kind);
    rt->rt_tree->rbt_deletefn = nullptr;  // the entries move, they are not freed
    for (su_rbt_node_t* n = su_rbt_min(rt->rt_tree, nullptr); n != nullptr;
         n = su_rbt_min(rt->rt_tree, nullptr)) {
        // Keys of the old order were unique; should two entries share the
        // key of the new order, the second is dropped by the insert.
        su_rbt_insert(t, su_rbt_delete(rt->rt_tree, n));
    }
    su_rbt_done(rt->rt_tree);
    rt->rt_tree = t;
    rt->rt_order = kind;
}

int dbe_rtrx_getorder(const dbe_rtrx_t* rt) { return rt->rt_order; }

// Only the key of the current order is checked for duplicates. By remote id, {5, 8} is refused
// after {5, 7}, while {6, 7} is accepted although local id 7 is then present twice.
int dbe_rtrx_add(dbe_rtrx_t* rt, ss_int4_t remoteid, ss_int4_t localid, dbe_trx_t* trx) {
    rtrx_entry_t* e = static_cast<rtrx_entry_t*>(SsMemAlloc(sizeof(rtrx_entry_t)));
    e->re_remoteid = remoteid;
    e->re_localid = localid;
    e->re_trx = trx;
    // A refused duplicate goes to the delete callback.
    if (su_rbt_insert(rt->rt_tree, e) == nullptr) {
        return DBE_ERR_REDEFINITION;
    }
    return DBE_RC_SUCC;
}

// The outputs are written only on a hit. A hit may still give a null transaction, for an entry
// loaded from the list.
bool dbe_rtrx_findbyremote(dbe_rtrx_t* rt, ss_int4_t remoteid, ss_int4_t* p_localid,
                           dbe_trx_t** p_trx) {
    su_rbt_node_t* n = find(rt, false, remoteid);
    if (n == nullptr) {
        return false;
    }
    const rtrx_entry_t* e = static_cast<rtrx_entry_t*>(su_rbtnode_getkey(n));
    *p_localid = e->re_localid;
    *p_trx = e->re_trx;
    return true;
}

bool dbe_rtrx_findbylocal(dbe_rtrx_t* rt, ss_int4_t localid, ss_int4_t* p_remoteid) {
    su_rbt_node_t* n = find(rt, true, localid);
    if (n == nullptr) {
        return false;
    }
    *p_remoteid = static_cast<rtrx_entry_t*>(su_rbtnode_getkey(n))->re_remoteid;
    return true;
}

int dbe_rtrx_removebylocal(dbe_rtrx_t* rt, ss_int4_t localid) {
    return remove_node(rt, find(rt, true, localid));
}

int dbe_rtrx_removebyremote(dbe_rtrx_t* rt, ss_int4_t remoteid) {
    return remove_node(rt, find(rt, false, remoteid));
}

int dbe_rtrx_settrx(dbe_rtrx_t* rt, ss_int4_t localid, dbe_trx_t* trx) {
    su_rbt_node_t* n = find(rt, true, localid);
    if (n == nullptr) {
        return DBE_ERR_NOTFOUND;
    }
    static_cast<rtrx_entry_t*>(su_rbtnode_getkey(n))->re_trx = trx;
    return DBE_RC_SUCC;
}

void dbe_rtrx_removeall(dbe_rtrx_t* rt) {
    // Starts again from the minimum each time, since the node after a deleted one cannot be relied
    // on.
    for (su_rbt_node_t* n = su_rbt_min(rt->rt_tree, nullptr); n != nullptr;
         n = su_rbt_min(rt->rt_tree, nullptr)) {
        su_rbt_delete(rt->rt_tree, n);
    }
}

std::size_t dbe_rtrx_count(const dbe_rtrx_t* rt) { return rt->rt_tree->rbt_nelems; }

// The position is the tree node itself, so entries must not be removed between calls. After the
// last entry *p_pos is null again, and one more call would start from the beginning.
bool dbe_rtrx_next(dbe_rtrx_t* rt, void** p_pos, ss_int4_t* p_remoteid, ss_int4_t* p_localid,
                   dbe_trx_t** p_trx) {
    su_rbt_node_t* n = *p_pos == nullptr ? su_rbt_min(rt->rt_tree, nullptr)
                                         : su_rbt_succ(rt->rt_tree, static_cast<su_rbt_node_t*>(*p_pos));
    *p_pos = n;
    if (n == nullptr) {
        return false;
    }
    const rtrx_entry_t* e = static_cast<rtrx_entry_t*>(su_rbtnode_getkey(n));
    *p_remoteid = e->re_remoteid;
    *p_localid = e->re_localid;
    *p_trx = e->re_trx;
    return true;
}

void dbe_rtrx_purgeended(dbe_rtrx_t* rt, dbe_trxbuf_t* tb) {
    // Deletes move elements between nodes, so the ended entries are
    // gathered first and then found again one by one.
    std::vector<rtrx_entry_t> ended;
    for (su_rbt_node_t* n = su_rbt_min(rt->rt_tree, nullptr); n != nullptr; n = su_rbt_succ(rt->rt_tree, n)) {
        const rtrx_entry_t* e = static_cast<rtrx_entry_t*>(su_rbtnode_getkey(n));
        ss_int4_t cn;
        ss_int4_t trxid;
        // An id the buffer does not hold is reported as aborted when it is at or below the
        // buffer's id limit, so such an entry is purged too; above the limit it counts as running
        // and stays.
        int st = dbe_trxbuf_gettrxstate(tb, e->re_localid, &cn, &trxid);
        if (st == DBE_TRXST_COMMIT || st == DBE_TRXST_ABORT) {
            ended.push_back(*e);
        }
    }
    for (rtrx_entry_t& key : ended) {
        // The copy carries both ids and therefore works as a key in either order. Keys are unique,
        // so the search finds the very entry that was copied.
        su_rbt_delete(rt->rt_tree, su_rbt_search(rt->rt_tree, &key));
    }
}

int dbe_rtrx_save(dbe_rtrx_t* rt, dbe_cache_t* cache, dbe_freelist_t* fl, ss_uint4_t cpnum,
                  dbe_daddr_t* p_first) {
    *p_first = DBE_DADDR_NULL;
    if (rt->rt_tree->rbt_nelems == 0) {
        return DBE_RC_SUCC;
    }
    // Created only after the empty check, so an empty table needs no writer and leaves *p_first
    // null.
    dbe_trxlist_t* w = dbe_trxlist_initwrite(cache, fl, cpnum, DBE_BLOCK_RTRXLIST);
    int rc = DBE_RC_SUCC;
    for (su_rbt_node_t* n = su_rbt_min(rt->rt_tree, nullptr); n != nullptr && rc == DBE_RC_SUCC;
         n = su_rbt_succ(rt->rt_tree, n)) {
        const rtrx_entry_t* e = static_cast<rtrx_entry_t*>(su_rbtnode_getkey(n));
        // Only the two ids are written; the transaction pointer has no meaning after a restart.
        rc = dbe_trxlist_add15(w, static_cast<ss_uint4_t>(e->re_remoteid),
                               static_cast<ss_uint4_t>(e->re_localid));
    }
    // Closed even after a failed add, since this is what gives the caller the start of the chain
    // to free. The add's error takes precedence over the one from closing.
    int crc = dbe_trxlist_closewrite(w, p_first);
    dbe_trxlist_donewrite(w);
    return rc != DBE_RC_SUCC ? rc : crc;
}

int dbe_rtrx_load(dbe_rtrx_t* rt, dbe_cache_t* cache, dbe_daddr_t first, ss_uint4_t period) {
    dbe_trxlist_t* r = dbe_trxlist_initread(cache, first, DBE_BLOCK_RTRXLIST, period);
    if (r == nullptr) {
        return DBE_RC_SUCC;
    }
    int rc = DBE_RC_SUCC;
    ss_uint4_t remote;
    ss_uint4_t local;
    while (dbe_trxlist_next15(r, &remote, &local)) {
        // A duplicate does not end the reading: the later pairs are still added, and the error is
        // returned once the list is read through.
        if (dbe_rtrx_add(rt, static_cast<ss_int4_t>(remote), static_cast<ss_int4_t>(local), nullptr) !=
            DBE_RC_SUCC) {
            rc = DBE_ERR_REDEFINITION;
        }
    }
    dbe_trxlist_doneread(r);
    return rc;
}
