// dbe7trxb: trx info records, the transaction buffer and the global
// transaction state.  Contract in dbe7trxb.h.
#include "engine/dbe7trxb.h"

#include <cstdio>

#include "engine/dbe7ctr.h"
#include "engine/dbe8gobj.h"  // NMrgWr lives in the shared block
#include "engine/dbe8msg.h"
#include "engine/dbe8trxl.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0list.h"

namespace {

// Held in tb_chk from dbe_trxbuf_init until dbe_trxbuf_done overwrites it, so that the asserts can
// catch a pointer to something other than a live buffer.
constexpr ss_uint4_t TRXBUF_CHK = 0xf000f000u;

// Maps one id, of a transaction or of a statement, to a trx info and holds one reference to it.
// Several entries may share an info, so a state change in it is seen at once through every id of
// the transaction. Each entry is in the list of all entries and, unless te_removed is set, in the
// chain of its bucket.
struct trxbuf_entry_t {
    ss_int4_t te_id;
    dbe_trxinfo_t* te_info;
    trxbuf_entry_t* te_bucketnext;
    trxbuf_entry_t* te_listnext;
    bool te_removed;  // out of its bucket chain, still in the entry list
};

}  // namespace

// The buckets serve lookups by id and tb_list serves walks over everything. tb_count follows the
// list, so it includes entries marked removed. tb_idlimit decides what an id without an entry
// means, see dbe_trxbuf_gettrxstate.
struct dbe_trxbuf_t {
    trxbuf_entry_t** tb_buckets;
    ss_uint4_t tb_nbuckets;
    ss_int4_t tb_idlimit;
    trxbuf_entry_t* tb_list;
    ss_uint4_t tb_count;
    ss_uint4_t tb_chk;
};

namespace {

trxbuf_entry_t** bucket_of(dbe_trxbuf_t* tb, ss_int4_t id) {
    // The cast keeps the index in range for a negative id: with 10 buckets, -1 becomes 4294967295
    // and falls into bucket 5.
    return &tb->tb_buckets[static_cast<ss_uint4_t>(id) % tb->tb_nbuckets];
}

// New entries go to the head of their chain, so if an id was added twice the latest entry is
// found.
trxbuf_entry_t* find_entry(dbe_trxbuf_t* tb, ss_int4_t id) {
    for (trxbuf_entry_t* e = *bucket_of(tb, id); e != nullptr; e = e->te_bucketnext) {
        if (e->te_id == id) {
            return e;
        }
    }
    return nullptr;
}

// Walks the links rather than the entries, so the head of the chain needs no special case. An
// entry that is not in its chain is an internal error, which is why callers must not pass one with
// te_removed set.
void unlink_bucket(dbe_trxbuf_t* tb, trxbuf_entry_t* e) {
    for (trxbuf_entry_t** pp = bucket_of(tb, e->te_id); *pp != nullptr; pp = &(*pp)->te_bucketnext) {
        if (*pp == e) {
            *pp = e->te_bucketnext;
            e->te_bucketnext = nullptr;
            return;
        }
    }
    ss_error;
}

// Drops the entry's reference to its info, which may free the info. The caller must already have
// taken the entry out of the list and the bucket chain, or be discarding both.
void free_entry(dbe_trxbuf_t* tb, trxbuf_entry_t* e) {
    dbe_trxinfo_unlink(e->te_info);
    SsMemFree(e);
    tb->tb_count--;
}

// Removes every entry for which pred holds, from the lookups and the list.
template <class P>
void remove_if(dbe_trxbuf_t* tb, P pred) {
    // pp points at the link that leads to the current entry. On a removal it stays where it is,
    // since that link now leads to the next entry; otherwise it moves on. The cost is a walk of
    // the whole list, even when one entry is to go.
    for (trxbuf_entry_t** pp = &tb->tb_list; *pp != nullptr;) {
        trxbuf_entry_t* e = *pp;
        if (pred(e)) {
            *pp = e->te_listnext;
            if (!e->te_removed) {
                unlink_bucket(tb, e);
            }
            free_entry(tb, e);
        } else {
            pp = &e->te_listnext;
        }
    }
}

}  // namespace

// ---- trx info --------------------------------------------------------------------

dbe_trxinfo_t* dbe_trxinfo_init() {
    // The zeroed memory matters: ti_actlistnode must start null for dbe_gtrs_addactive, and
    // ti_committrxnum is 0 until a commit number is set. The creator owns the one reference and
    // must unlink it.
    dbe_trxinfo_t* ti = static_cast<dbe_trxinfo_t*>(SsMemCalloc(1, sizeof(dbe_trxinfo_t)));
    ti->ti_nlink = 1;
    ti->ti_state = DBE_TRXST_BEGIN;
    return ti;
}

void dbe_trxinfo_link(dbe_trxinfo_t* ti) {
    ss_dassert(ti->ti_nlink > 0);
    ti->ti_nlink++;
}

void dbe_trxinfo_unlink(dbe_trxinfo_t* ti) {
    ss_assert(ti->ti_nlink > 0);
    if (--ti->ti_nlink == 0) {
        SsMemFree(ti);
    }
}

// ---- buffer ----------------------------------------------------------------------

dbe_trxbuf_t* dbe_trxbuf_init(ss_uint4_t nbuckets, ss_int4_t idlimit) {
    ss_assert(nbuckets > 0);
    // The size is computed in 64 bits so that a large bucket count cannot wrap round and pass the
    // check. The bound is 512 MB, which is 67108864 buckets with 8-byte pointers.
    ss_uint8_t bytes = static_cast<ss_uint8_t>(nbuckets) * sizeof(trxbuf_entry_t*);
    ss_rc_assert(bytes <= 0x20000000u, nbuckets);
    dbe_trxbuf_t* tb = static_cast<dbe_trxbuf_t*>(SsMemAlloc(sizeof(dbe_trxbuf_t)));
    tb->tb_buckets = static_cast<trxbuf_entry_t**>(SsMemCalloc(nbuckets, sizeof(trxbuf_entry_t*)));
    tb->tb_nbuckets = nbuckets;
    tb->tb_idlimit = idlimit;
    tb->tb_list = nullptr;
    tb->tb_count = 0;
    tb->tb_chk = TRXBUF_CHK;
    return tb;
}

void dbe_trxbuf_done(dbe_trxbuf_t* tb) {
    ss_assert(tb->tb_chk == TRXBUF_CHK);
    // Goes by the list and not the buckets, so that entries marked removed but not yet swept are
    // freed too.
    for (trxbuf_entry_t* e = tb->tb_list; e != nullptr;) {
        trxbuf_entry_t* next = e->te_listnext;
        free_entry(tb, e);
        e = next;
    }
    SsMemFree(tb->tb_buckets);
    tb->tb_chk = SS_CHK_FREED;
    SsMemFree(tb);
}

// Takes a reference of its own, so the caller keeps the one it had. An id already present is not
// refused; the new entry hides the old one from lookups.
void dbe_trxbuf_add(dbe_trxbuf_t* tb, ss_int4_t id, dbe_trxinfo_t* ti) {
    ss_dassert(tb->tb_chk == TRXBUF_CHK);
    trxbuf_entry_t* e = static_cast<trxbuf_entry_t*>(SsMemAlloc(sizeof(trxbuf_entry_t)));
    dbe_trxinfo_link(ti);
    e->te_id = id;
    e->te_info = ti;
    e->te_removed = false;
    trxbuf_entry_t** b = bucket_of(tb, id);
    e->te_bucketnext = *b;
    *b = e;
    e->te_listnext = tb->tb_list;
    tb->tb_list = e;
    tb->tb_count++;
}

void dbe_trxbuf_addinfo(dbe_trxbuf_t* tb, dbe_trxinfo_t* ti) { dbe_trxbuf_add(tb, ti->ti_trxid, ti); }

dbe_trxinfo_t* dbe_trxbuf_find(dbe_trxbuf_t* tb, ss_int4_t id) {
    trxbuf_entry_t* e = find_entry(tb, id);
    return e != nullptr ? e->te_info : nullptr;
}

// Gives the state of an id, and in *p_trxid the transaction it belongs to, which for a statement
// id is a different number. The commit number is 0 unless the transaction has reached validation.
int dbe_trxbuf_gettrxstate(dbe_trxbuf_t* tb, ss_int4_t id, ss_int4_t* p_committrxnum,
                           ss_int4_t* p_trxid) {
    trxbuf_entry_t* e = find_entry(tb, id);
    if (e == nullptr) {
        *p_committrxnum = 0;
        // Without an entry the limit decides. With a limit of 100, id 101 is taken as still
        // running and as its own transaction, while id 100 is taken as aborted. An entry may
        // therefore be dropped only when this answer is right for its id.
        if (dbe_trxid_cmp(id, tb->tb_idlimit) > 0) {
            *p_trxid = id;
            return DBE_TRXST_BEGIN;
        }
        *p_trxid = 0;
        return DBE_TRXST_ABORT;
    }
    const dbe_trxinfo_t* ti = e->te_info;
    *p_trxid = ti->ti_trxid;
    switch (ti->ti_state) {
        case DBE_TRXST_BEGIN:
        case DBE_TRXST_TOBEABORTED:
            *p_committrxnum = 0;
            return ti->ti_state;
        case DBE_TRXST_VALIDATE:
        case DBE_TRXST_COMMIT:
        case DBE_TRXST_ABORT:
            *p_committrxnum = ti->ti_committrxnum;
            return ti->ti_state;
        // DBE_TRXST_SAVED ends up here too, so states must not be asked for while
        // dbe_trxbuf_walksave is running.
        default:
            ss_rc_error(ti->ti_state);
    }
}

// Aborts one statement without its transaction. The entry of id gets a new, aborted info of its
// own, while the other entries go on sharing the old one. If the transaction was only waiting to
// be aborted, it returns to the running state.
void dbe_trxbuf_setabortedstmt(dbe_trxbuf_t* tb, ss_int4_t id) {
    trxbuf_entry_t* e = find_entry(tb, id);
    ss_assert(e != nullptr);
    dbe_trxinfo_t* old = e->te_info;
    dbe_trxinfo_t* ti = dbe_trxinfo_init();
    ti->ti_state = DBE_TRXST_ABORT;
    ti->ti_trxid = id;
    e->te_info = ti;  // the buffer keeps the creation reference
    if (old->ti_state == DBE_TRXST_TOBEABORTED) {
        old->ti_state = DBE_TRXST_BEGIN;
    }
    // Last, because this may free old, whose state is read and changed above.
    dbe_trxinfo_unlink(old);
}

void dbe_trxbuf_unlinkid(dbe_trxbuf_t* tb, ss_int4_t id) {
    trxbuf_entry_t* target = find_entry(tb, id);
    ss_assert(target != nullptr);
    // Matches by address, so another entry with the same id is left alone.
    remove_if(tb, [target](const trxbuf_entry_t* e) { return e == target; });
}

// Committed entries are judged by commit number and aborted ones by their own id; those in other
// states stay. With bounds 20 and 50, commit number 20 goes and 21 stays, aborted id 50 goes and
// 51 stays. An aborted id at or below the id limit still reads as aborted without its entry, but a
// committed one would then read as aborted too, so commitbound must not cover commits whose state
// is still asked for.
void dbe_trxbuf_purge(dbe_trxbuf_t* tb, ss_int4_t commitbound, ss_int4_t idbound) {
    remove_if(tb, [commitbound, idbound](const trxbuf_entry_t* e) {
        const dbe_trxinfo_t* ti = e->te_info;
        if (ti->ti_state == DBE_TRXST_COMMIT) {
            return dbe_trxid_cmp(ti->ti_committrxnum, commitbound) <= 0;
        }
        if (ti->ti_state == DBE_TRXST_ABORT) {
            return dbe_trxid_cmp(e->te_id, idbound) <= 0;
        }
        return false;
    });
}

void dbe_trxbuf_keepcommitted(dbe_trxbuf_t* tb) {
    remove_if(tb, [](const trxbuf_entry_t* e) { return e->te_info->ti_state != DBE_TRXST_COMMIT; });
}

// Hides the entry from lookups at the cost of one bucket chain; the walk of the whole list is left
// to dbe_trxbuf_sweepremoved, which can free many marked entries in one pass. An unknown id is
// ignored.
void dbe_trxbuf_markremoved(dbe_trxbuf_t* tb, ss_int4_t id) {
    trxbuf_entry_t* e = find_entry(tb, id);
    if (e != nullptr) {
        unlink_bucket(tb, e);
        e->te_removed = true;
    }
}

void dbe_trxbuf_sweepremoved(dbe_trxbuf_t* tb) {
    remove_if(tb, [](const trxbuf_entry_t* e) { return e->te_removed; });
}

void dbe_trxbuf_setlimit(dbe_trxbuf_t* tb, ss_int4_t idlimit) {
    // The limit only moves forward. Lowering it would make ended ids that have no entry look as if
    // they were running.
    if (dbe_trxid_cmp(idlimit, tb->tb_idlimit) > 0) {
        tb->tb_idlimit = idlimit;
    }
}

ss_int4_t dbe_trxbuf_getlimit(const dbe_trxbuf_t* tb) { return tb->tb_idlimit; }

// The one way to take the limit back, for when ids start again from the beginning. The buffer must
// be empty, since ids of the old cycle could not be told from new ones.
void dbe_trxbuf_restartlimit(dbe_trxbuf_t* tb) {
    ss_assert(tb->tb_count == 0);
    tb->tb_idlimit = 0;
}

ss_uint4_t dbe_trxbuf_getcount(const dbe_trxbuf_t* tb) { return tb->tb_count; }

void dbe_trxbuf_print(std::FILE* fp, const dbe_trxbuf_t* tb) {
    int nused = 0;
    for (ss_uint4_t i = 0; i < tb->tb_nbuckets; i++) {
        if (tb->tb_buckets[i] != nullptr) {
            nused++;
        }
    }
    SsFPrintf(fp, "    Table size %d nused %d List length %d\n", static_cast<int>(tb->tb_nbuckets),
              nused, static_cast<int>(tb->tb_count));
}

// Calls add5 once for each committed transaction and add13 for each entry that is not aborted. If
// transaction 7 committed as number 30 and has statement 9, add5 gets {7, 30} and add13 gets {7,
// 7} and {7, 9}. Aborted ids need no record, as an absent id at or below the limit reads as
// aborted.
void dbe_trxbuf_walksave(dbe_trxbuf_t* tb, dbe_trxbuf_savefn_t* add5, dbe_trxbuf_savefn_t* add13,
                         void* ctx) {
    for (trxbuf_entry_t* e = tb->tb_list; e != nullptr; e = e->te_listnext) {
        dbe_trxinfo_t* ti = e->te_info;
        if (ti->ti_state == DBE_TRXST_COMMIT) {
            // Marked so that a transaction with several entries is written once.
            add5(ctx, ti->ti_trxid, ti->ti_committrxnum);
            ti->ti_state = DBE_TRXST_SAVED;
        }
        if (ti->ti_state != DBE_TRXST_ABORT) {
            add13(ctx, ti->ti_trxid, e->te_id);
        }
    }
    // Puts the temporary marks back to committed. It needs a pass of its own, since an info may be
    // shared by entries further on in the list.
    for (trxbuf_entry_t* e = tb->tb_list; e != nullptr; e = e->te_listnext) {
        if (e->te_info->ti_state == DBE_TRXST_SAVED) {
            e->te_info->ti_state = DBE_TRXST_COMMIT;
        }
    }
}

void dbe_trxbuf_loadcommitted(dbe_trxbuf_t* tb, ss_int4_t trxid, ss_int4_t committrxnum) {
    dbe_trxinfo_t* ti = dbe_trxinfo_init();
    ti->ti_state = DBE_TRXST_COMMIT;
    ti->ti_trxid = trxid;
    ti->ti_committrxnum = committrxnum;
    dbe_trxbuf_add(tb, trxid, ti);
    // The entry has its own reference by now, so dropping the creator's leaves the buffer as the
    // only owner.
    dbe_trxinfo_unlink(ti);
}

// Ties id to the info of trxid. If that is not in the buffer, the transaction was not in the
// committed list, and it is created in the running state. The pair {7, 7} only makes sure that 7
// exists and adds no second entry.
void dbe_trxbuf_loadid(dbe_trxbuf_t* tb, ss_int4_t trxid, ss_int4_t id) {
    dbe_trxinfo_t* ti = dbe_trxbuf_find(tb, trxid);
    if (ti == nullptr) {
        ti = dbe_trxinfo_init();
        ti->ti_trxid = trxid;
        dbe_trxbuf_add(tb, trxid, ti);
        dbe_trxinfo_unlink(ti);
    }
    if (id != trxid) {
        dbe_trxbuf_add(tb, id, ti);
    }
}

namespace {

struct savectx_t {
    dbe_trxlist_t* w5;
    dbe_trxlist_t* w13;
};

void save5(void* ctx, ss_int4_t a, ss_int4_t b) {
    int rc = dbe_trxlist_add5(static_cast<savectx_t*>(ctx)->w5, static_cast<ss_uint4_t>(a),
                              static_cast<ss_uint4_t>(b));
    // The callback has no way to return an error, so a failed write stops here as an internal
    // error, unlike in dbe_rtrx_save, which hands it to its caller.
    ss_rc_assert(rc == DBE_RC_SUCC, rc);
}

void save13(void* ctx, ss_int4_t a, ss_int4_t b) {
    int rc = dbe_trxlist_add13(static_cast<savectx_t*>(ctx)->w13, static_cast<ss_uint4_t>(a),
                               static_cast<ss_uint4_t>(b));
    ss_rc_assert(rc == DBE_RC_SUCC, rc);
}

}  // namespace

void dbe_trxbuf_save(dbe_trxbuf_t* tb, dbe_cache_t* cache, dbe_freelist_t* fl, ss_uint4_t cpnum,
                     dbe_daddr_t* p_first5, dbe_daddr_t* p_first13) {
    savectx_t c;
    // Both writers are open at once because a single walk of the buffer feeds the two lists.
    c.w5 = dbe_trxlist_initwrite(cache, fl, cpnum, DBE_BLOCK_TRXLIST);
    c.w13 = dbe_trxlist_initwrite(cache, fl, cpnum, DBE_BLOCK_STMTTRXLIST);
    dbe_trxbuf_walksave(tb, save5, save13, &c);
    int rc = dbe_trxlist_closewrite(c.w5, p_first5);
    ss_rc_assert(rc == DBE_RC_SUCC, rc);
    rc = dbe_trxlist_closewrite(c.w13, p_first13);
    ss_rc_assert(rc == DBE_RC_SUCC, rc);
    dbe_trxlist_donewrite(c.w5);
    dbe_trxlist_donewrite(c.w13);
}

namespace {

// A commit number above the counter's by the counters' own rule (a signed
// 32-bit difference, so that a wrapped counter keeps it right).
bool above(ss_uint4_t v, ss_uint4_t ctr) { return static_cast<ss_int4_t>(v - ctr) > 0; }

// A transaction or statement id the counter never handed out: the counter
// restarts only once no id of its ending cycle is left, so every id held
// lies at or below it.
bool idabove(ss_uint4_t v, ss_uint4_t ctr) { return v > ctr; }

}  // namespace

// Without lim nothing is checked and blocks of any period are accepted. On false, why holds the
// reason, and the entries read before the bad one remain in tb, so the caller must not go on using
// it as a loaded buffer.
bool dbe_trxbuf_loadwithin(dbe_trxbuf_t* tb, dbe_cache_t* cache, dbe_daddr_t first5, dbe_daddr_t first13,
                           const dbe_trxbuf_limits_t* lim, char* why, std::size_t whysize) {
    ss_uint4_t a;
    ss_uint4_t b;
    bool ok = true;
    ss_uint4_t period = lim != nullptr ? lim->tl_period : DBE_LIST_ANYPERIOD;
    // The committed list has to come first: dbe_trxbuf_loadid looks for the transaction's info,
    // and would create a running one for a committed transaction not loaded yet.
    dbe_trxlist_t* r = dbe_trxlist_initread(cache, first5, DBE_BLOCK_TRXLIST, period);
    while (ok && dbe_trxlist_next5(r, &a, &b)) {
        if (lim != nullptr && (idabove(a, lim->tl_trxid) || above(b, lim->tl_commitnum))) {
            std::snprintf(why, whysize,
                          "transaction list entry {%lu, %lu} above the counters (transaction id %lu, "
                          "commit number %lu)",
                          static_cast<unsigned long>(a), static_cast<unsigned long>(b),
                          static_cast<unsigned long>(lim->tl_trxid), static_cast<unsigned long>(lim->tl_commitnum));
            ok = false;
            break;
        }
        dbe_trxbuf_loadcommitted(tb, static_cast<ss_int4_t>(a), static_cast<ss_int4_t>(b));
    }
    if (r != nullptr) {
        dbe_trxlist_doneread(r);
    }
    r = ok ? dbe_trxlist_initread(cache, first13, DBE_BLOCK_STMTTRXLIST, period) : nullptr;
    while (ok && dbe_trxlist_next13(r, &a, &b)) {
        if (lim != nullptr && (idabove(a, lim->tl_trxid) || idabove(b, lim->tl_trxid))) {
            std::snprintf(why, whysize,
                          "transaction statement list entry {%lu, %lu} above the counters (transaction id %lu)",
                          static_cast<unsigned long>(a), static_cast<unsigned long>(b),
                          static_cast<unsigned long>(lim->tl_trxid));
            ok = false;
            break;
        }
        dbe_trxbuf_loadid(tb, static_cast<ss_int4_t>(a), static_cast<ss_int4_t>(b));
    }
    if (r != nullptr) {
        dbe_trxlist_doneread(r);
    }
    return ok;
}

void dbe_trxbuf_load(dbe_trxbuf_t* tb, dbe_cache_t* cache, dbe_daddr_t first5, dbe_daddr_t first13) {
    // Never written to, since without limits no entry can be refused; the result is always true
    // for the same reason.
    char why[8];
    (void)dbe_trxbuf_loadwithin(tb, cache, first5, first13, nullptr, why, sizeof why);
}

// ---- global transaction state ------------------------------------------------------

namespace {

constexpr ss_uint4_t GTRS_CHK = 0xf000f000u;

// ga_nmergewrites collects merge writes of later transactions that ended while this one was
// active. They are held back here until no older transaction is active.
struct gtrs_active_t {
    dbe_trxinfo_t* ga_info;  // one reference
    long ga_nmergewrites;
};

void validate_delete(void* e) { dbe_trxinfo_unlink(static_cast<dbe_trxinfo_t*>(e)); }

void active_delete(void* e) {
    gtrs_active_t* a = static_cast<gtrs_active_t*>(e);
    // Cleared before the unlink, which may free the info. The null also tells dbe_gtrs_trxend and
    // dbe_gtrs_removeactive that the transaction is no longer in the list.
    a->ga_info->ti_actlistnode = nullptr;
    dbe_trxinfo_unlink(a->ga_info);
    SsMemFree(a);
}

}  // namespace

// The buffer, the counters and gt_go are borrowed and outlive this object; only the two lists,
// with the references they hold, belong to it.
struct dbe_gtrs_t {
    dbe_trxbuf_t* gt_trxbuf;
    dbe_counter_t* gt_ctr;
    su_list_t* gt_validate;  // dbe_trxinfo_t*, commit-number order
    su_list_t* gt_active;    // gtrs_active_t*, begin order
    ss_uint4_t gt_chk;
    dbe_gobj_t* gt_go;
};

dbe_gtrs_t* dbe_gtrs_init(dbe_gobj_t* go, dbe_trxbuf_t* tb, dbe_counter_t* ctr) {
    dbe_gtrs_t* gt = static_cast<dbe_gtrs_t*>(SsMemAlloc(sizeof(dbe_gtrs_t)));
    gt->gt_trxbuf = tb;
    gt->gt_ctr = ctr;
    gt->gt_validate = su_list_init(validate_delete);
    gt->gt_active = su_list_init(active_delete);
    gt->gt_chk = GTRS_CHK;
    gt->gt_go = go;
    return gt;
}

void dbe_gtrs_done(dbe_gtrs_t* gt) {
    ss_assert(gt->gt_chk == GTRS_CHK);
    su_list_done(gt->gt_validate);
    su_list_done(gt->gt_active);
    gt->gt_chk = SS_CHK_FREED;
    SsMemFree(gt);
}

void dbe_gtrs_addactive(dbe_gtrs_t* gt, dbe_trxinfo_t* ti) {
    ss_dassert(gt->gt_chk == GTRS_CHK);
    // A transaction can be in the active list once only, as ti_actlistnode has room for one node.
    ss_assert(ti->ti_actlistnode == nullptr);
    gtrs_active_t* a = static_cast<gtrs_active_t*>(SsMemAlloc(sizeof(gtrs_active_t)));
    dbe_trxinfo_link(ti);
    a->ga_info = ti;
    a->ga_nmergewrites = 0;
    ti->ti_actlistnode = su_list_insertlast(gt->gt_active, a);
}

// Appends without sorting, so callers must add in the order of commit numbers; dbe_gtrs_trxend
// relies on it when it moves the read level.
void dbe_gtrs_addvalidate(dbe_gtrs_t* gt, dbe_trxinfo_t* ti) {
    ss_dassert(gt->gt_chk == GTRS_CHK);
    dbe_trxinfo_link(ti);
    su_list_insertlast(gt->gt_validate, ti);
}

// Ends a transaction in four steps: set its state, move the read level, hand on its merge writes,
// then move the merge level and the buffer's id limit. The state comes first because the loop
// below looks at it, and the read level comes before the merge level, which may be copied from it.
void dbe_gtrs_trxend(dbe_gtrs_t* gt, dbe_trxinfo_t* ti, bool committed, long nmergewrites) {
    ss_dassert(gt->gt_chk == GTRS_CHK);
    ti->ti_state = committed ? DBE_TRXST_COMMIT : DBE_TRXST_ABORT;

    // The read level moves past the ended front of the validate list only.
    bool removed = false;
    ss_int4_t lastcn = 0;
    // Example: 5, 6 and 7 are validating. If 6 ends first, nothing moves, as 5 is still at the
    // front. When 5 ends, both are taken off and the read level becomes 6.
    for (;;) {
        dbe_trxinfo_t* first = static_cast<dbe_trxinfo_t*>(su_list_firstdata(gt->gt_validate));
        if (first == nullptr ||
            (first->ti_state != DBE_TRXST_COMMIT && first->ti_state != DBE_TRXST_ABORT)) {
            break;
        }
        // Read before the removal, which may free the info.
        lastcn = first->ti_committrxnum;
        removed = true;
        su_list_remove(gt->gt_validate, su_list_first(gt->gt_validate));
    }
    if (removed) {
        dbe_counter_setmaxtrxnum(gt->gt_ctr, static_cast<ss_uint4_t>(lastcn));
    }

    // Merge writes are passed to the next older active transaction. If A is the oldest and B,
    // holding 2, commits with 3, A holds 5 and w is 0; when A then commits with 4, w becomes 9 and
    // goes to the global count. Had B aborted, A would get only the 2, and B's own 3 would be
    // counted at once.
    long w = nmergewrites;
    su_list_node_t* e = static_cast<su_list_node_t*>(ti->ti_actlistnode);
    if (e != nullptr) {
        gtrs_active_t* ea = static_cast<gtrs_active_t*>(su_listnode_getdata(e));
        su_list_node_t* p = su_list_prev(gt->gt_active, e);
        if (p != nullptr) {
            gtrs_active_t* pa = static_cast<gtrs_active_t*>(su_listnode_getdata(p));
            pa->ga_nmergewrites += ea->ga_nmergewrites;
            if (committed) {
                pa->ga_nmergewrites += w;
                w = 0;
            }
        } else {
            w += ea->ga_nmergewrites;
        }
        su_list_remove(gt->gt_active, e);
    }

    gtrs_active_t* f = static_cast<gtrs_active_t*>(su_list_firstdata(gt->gt_active));
    // The oldest active transaction holds both levels back: merging may not pass the level it
    // reads at, and ids from its own on are not yet taken as ended. If its id is 12, the limit
    // becomes 11.
    if (f != nullptr) {
        dbe_counter_setmergetrxnum(gt->gt_ctr, static_cast<ss_uint4_t>(f->ga_info->ti_maxtrxnum));
        dbe_trxbuf_setlimit(gt->gt_trxbuf, f->ga_info->ti_trxid - 1);
    } else {
        // With no active transaction, merging may go up to the read level set above, and every id
        // handed out so far may be taken as ended unless the buffer says otherwise.
        dbe_counter_setmergetrxnum(gt->gt_ctr, dbe_counter_getmaxtrxnum(gt->gt_ctr));
        dbe_trxbuf_setlimit(gt->gt_trxbuf, static_cast<ss_int4_t>(dbe_counter_gettrxid(gt->gt_ctr)));
    }
    if (w > 0) {
        gt->gt_go->go_nmergewrites += w;
    }
}

// Takes the transaction out of the active list without ending it: its state, the counters and the
// id limit stay as they are. Does nothing if it is not in the list.
void dbe_gtrs_removeactive(dbe_gtrs_t* gt, dbe_trxinfo_t* ti) {
    ss_dassert(gt->gt_chk == GTRS_CHK);
    su_list_node_t* e = static_cast<su_list_node_t*>(ti->ti_actlistnode);
    if (e != nullptr) {
        su_list_remove(gt->gt_active, e);
    }
}

void dbe_gtrs_getlengths(dbe_gtrs_t* gt, long* p_nactive, long* p_nvalidate) {
    *p_nactive = static_cast<long>(su_list_length(gt->gt_active));
    *p_nvalidate = static_cast<long>(su_list_length(gt->gt_validate));
}

void dbe_gtrs_print(std::FILE* fp, dbe_gtrs_t* gt) {
    SsFPrintf(fp, "  Activelist   length %d ", static_cast<int>(su_list_length(gt->gt_active)));
    if (su_list_length(gt->gt_active) > 0) {
        // The merge writes still held back by active transactions, thus not yet part of
        // go_nmergewrites.
        long sum = 0;
        su_list_do(gt->gt_active, n) {
            sum += static_cast<gtrs_active_t*>(su_listnode_getdata(n))->ga_nmergewrites;
        }
        const gtrs_active_t* first =
            static_cast<gtrs_active_t*>(su_listnode_getdata(su_list_first(gt->gt_active)));
        const gtrs_active_t* last =
            static_cast<gtrs_active_t*>(su_listnode_getdata(su_list_last(gt->gt_active)));
        SsFPrintf(fp, "Maxtn first %ld last %ld MrgWrites %ld\n",
                  static_cast<long>(first->ga_info->ti_maxtrxnum),
                  static_cast<long>(last->ga_info->ti_maxtrxnum), sum);
    } else {
        SsFPrintf(fp, "\n");
    }
    SsFPrintf(fp, "  Validatelist length %d\n", static_cast<int>(su_list_length(gt->gt_validate)));
    if (su_list_length(gt->gt_validate) > 0) {
        const dbe_trxinfo_t* first =
            static_cast<dbe_trxinfo_t*>(su_listnode_getdata(su_list_first(gt->gt_validate)));
        const dbe_trxinfo_t* last =
            static_cast<dbe_trxinfo_t*>(su_listnode_getdata(su_list_last(gt->gt_validate)));
        SsFPrintf(fp, "Committn first %ld last %ld\n", static_cast<long>(first->ti_committrxnum),
                  static_cast<long>(last->ti_committrxnum));
    } else {
        SsFPrintf(fp, "\n");
    }
}
