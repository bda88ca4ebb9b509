// dbe6mmi: the main-memory index.  Contract and image layout in dbe6mmi.h.
//
// References: an entry is freed when its last reference goes; the dropper
// then takes it out of its row tree when it is still there.  Every entry
// remembers its tree and node (nodes keep their identity across other
// deletes), so a dead entry can be taken out early by an insert of the same
// key v-tuple while searches and change records still hold it.
#include "engine/dbe6mmi.h"

#include <cstring>
#include <unordered_map>

#include "engine/dbe6bnod.h"
#include "engine/dbe7trxb.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0rbtr.h"
#include "services/su0rbtr2.h"
#include "types/uti0dyn.h"
#include "types/uti0vcmp.h"

namespace {

// Stamped into the index and its row trees while they are alive. The teardown code overwrites it
// with SS_CHK_FREED, so the asserts on it catch use of a freed structure.
constexpr ss_uint4_t MMI_CHK = 0xf000f000u;
// The top bit of e_word0 is the delete flag and the low 31 bits are the row id: row 5 with a
// pending delete reads 0x80000005. Row ids therefore have to stay within ROWIDMASK.
constexpr ss_uint4_t DELFLAG = 0x80000000u;
constexpr ss_uint4_t ROWIDMASK = 0x7fffffffu;
constexpr ss_int4_t IMAGE_FORMAT = 2;
// Bytes ahead of the key value in a stored entry: transaction id 4, row id 4, record length 2,
// delete flag 2. The save, the load and the end marker all depend on this layout.
constexpr std::size_t IMAGE_ENTRYHDR = 12;
constexpr long MMI_LOCKBUCKETS = 1000;
constexpr long MMI_ESCALATELIMIT = 2147483647L;

struct mmi_rowtree_t;

// One key value in one row tree, allocated as a single block with the key bytes directly behind
// the struct. References come from the tree, from change records and from a search's current
// position.
struct mmi_entry_t {
    // Zero can stand for dead because new_rowid skips 0. Once this is 0 the tree's reference has
    // been given up, although the node may stay in the tree until the last holder lets go.
    ss_uint4_t e_word0;      // row id and delete flag; 0 when dead
    ss_uint4_t e_nref;
    // A delete overwrites the inserting statement's id with its own. Commit and rollback set it to
    // 0.
    ss_int4_t e_trxid;       // writer's statement transaction id, 0 when settled
    mmi_rowtree_t* e_tree;
    su_rbt2_node_t* e_node;  // null once out of the tree
    ss_uint4_t e_rowid;      // kept after death, for the live-id count
    // the key value follows
};

dbe_bkey_t* entry_key(mmi_entry_t* e) { return dbe_bkey_of(e + 1); }
const dbe_bkey_t* entry_key(const mmi_entry_t* e) { return dbe_bkey_of(e + 1); }
const vtpl_t* entry_vtpl(const mmi_entry_t* e) { return dbe_bkey_getvtpl(entry_key(e)); }
bool entry_dead(const mmi_entry_t* e) { return e->e_word0 == 0; }
bool entry_deleted(const mmi_entry_t* e) { return (e->e_word0 & DELFLAG) != 0; }

struct mmi_rowtree_t {
    su_rbt2_t* rt_tree;
    ss_uint4_t rt_chk;
    long rt_keyid;
    dbe_mmi_t* rt_mmi;
};

// One undo and commit record. Its reference keeps the entry's memory valid even after the entry is
// killed, so the settling code may still write to it.
struct mmi_change_t {
    mmi_change_t* c_next;     // newest first
    mmi_entry_t* c_entry;     // referenced
    // Matched against the statement id in a statement rollback. Zero makes later commit and
    // rollback passes skip the record, so no change is settled twice.
    ss_int4_t c_trxid;        // 0 once settled
    int c_kind;               // 0 insert, 1 delete
};

enum { CHANGE_INSERT = 0, CHANGE_DELETE = 1 };

}  // namespace

struct dbe_mmi_t {
    su_rbt_t* m_trees;  // row trees by key id
    ss_uint4_t m_chk;
    dbe_lmgr_t* m_lmgr;
    dbe_daddr_t m_blobaddr;  // 0: none
    dbe_gobj_t* m_go;
    dbe_mmi_imageio_t m_io;
    bool m_hasio;
    // Counts allocated entries, dead ones still held included, since the count drops when memory
    // is freed and not at death. A row with entries under three keys counts 3, and its id is not
    // handed out again until that reaches 0.
    std::unordered_map<ss_uint4_t, ss_uint4_t> m_liveids;  // row id -> entries
    ss_uint4_t m_rowidcounter;  // the last row id handed out
};

struct dbe_mmitrx_t {
    dbe_mmi_t* mt_mmi;
    mmi_change_t* mt_changes;
    dbe_lockowner_t* mt_owner;
};

// A cursor over one row tree. Between steps it rests on s_cur, whose reference lets the step go on
// even if the entry dies or leaves the tree meanwhile.
struct dbe_mmisea_t {
    dbe_mmi_t* s_mmi;
    mmi_rowtree_t* s_tree;
    mmi_entry_t* s_cur;  // referenced, or null
    dynvtpl_t s_begin;   // null: unbounded
    dynvtpl_t s_end;
    // Consumed by the next step that starts from it: that step searches from this key inclusively
    // and then frees it.
    dynvtpl_t s_pos;     // set by reset
    // Kept as the caller's pointer, not copied, so the vector has to outlive the search.
    const std::vector<dbe_btrsea_cons_t>* s_cons;
    bool s_beforefirst;
    bool s_afterlast;
    dbe_srk_t* s_srk;
    // Set when a step ended waiting for a row lock. The next step must then retry the lock on
    // s_waitrowid before it moves.
    bool s_waitlock;
    ss_uint4_t s_waitrowid;
    int s_lockmode;
    rs_sysi_t* s_cd;
    long s_keyid;
};

namespace {

// ---- entries -----------------------------------------------------------------------

int entry_insertcmp(void* a, void* b) {
    return vtpl_compare(entry_vtpl(static_cast<mmi_entry_t*>(a)), entry_vtpl(static_cast<mmi_entry_t*>(b)));
}

// Lets the tree be searched with a bare v-tuple. It has to order exactly as entry_insertcmp does,
// or searches would miss entries that were inserted.
int entry_searchcmp(void* key, void* e) {
    return vtpl_compare(static_cast<const vtpl_t*>(key), entry_vtpl(static_cast<mmi_entry_t*>(e)));
}

mmi_entry_t* node_entry(su_rbt2_node_t* n) {
    return n != nullptr ? static_cast<mmi_entry_t*>(su_rbt2node_getkey(n)) : nullptr;
}

// The leaf bit is always set and no word bits are, which is what image_entryok demands when the
// entry is read back from an image.
ss_byte_t keyinfo_of(int flags) {
    ss_byte_t info = DBE_BKEY_LEAF;
    if (flags & DBE_MMI_INS_COMMITTED) info |= DBE_BKEY_COMMITTED;
    if (flags & DBE_MMI_INS_BLOB) info |= DBE_BKEY_BLOB;
    if (flags & DBE_MMI_INS_CLUST) info |= DBE_BKEY_CLUST;
    if (flags & DBE_MMI_INS_DELETEMARK) info |= DBE_BKEY_DELETEMARK;
    return info;
}

// A new entry (one reference) with room for a key value of keylen bytes,
// which the caller fills.
mmi_entry_t* entry_alloc(dbe_mmi_t* mmi, std::size_t keylen, ss_uint4_t rowid, ss_int4_t trxid) {
    // The single reference given here is the one that later belongs to the tree. A caller whose
    // insert fails must free the entry itself.
    mmi_entry_t* e = static_cast<mmi_entry_t*>(SsMemAlloc(sizeof(mmi_entry_t) + keylen));
    e->e_word0 = rowid;
    e->e_nref = 1;
    e->e_trxid = trxid;
    e->e_tree = nullptr;
    e->e_node = nullptr;
    e->e_rowid = rowid;
    mmi->m_liveids[rowid]++;
    return e;
}

// Releases the row id count and the memory without touching any tree, so the entry must already be
// out of its tree or never have been in one.
void entry_free(dbe_mmi_t* mmi, mmi_entry_t* e) {
    auto it = mmi->m_liveids.find(e->e_rowid);
    ss_assert(it != mmi->m_liveids.end());
    if (--it->second == 0) {
        mmi->m_liveids.erase(it);
    }
    SsMemFree(e);
}

void entry_link(mmi_entry_t* e) { e->e_nref++; }

// Drops one reference; the last one takes the entry out of its tree.
void entry_unlink(dbe_mmi_t* mmi, mmi_entry_t* e) {
    ss_dassert(e->e_nref > 0);
    if (--e->e_nref > 0) {
        return;
    }
    // A live entry cannot get here through a search or change record, because the tree's own
    // reference holds it. The node is still set for a dead entry that no insert of the same key
    // has replaced.
    if (e->e_node != nullptr) {
        su_rbt2_delete(e->e_tree->rt_tree, e->e_node);
        e->e_node = nullptr;
    }
    entry_free(mmi, e);
}

// Marks e dead and drops the tree's reference.
void entry_kill(dbe_mmi_t* mmi, mmi_entry_t* e) {
    ss_dassert(!entry_dead(e));
    // The entry must be marked before the unlink, which may free it. If others hold it, it stays
    // in the tree as a dead node that searches step over and the next insert of that key removes.
    e->e_word0 = 0;
    entry_unlink(mmi, e);
}

ss_uint4_t new_rowid(dbe_mmi_t* mmi) {
    ss_uint4_t id = mmi->m_rowidcounter;
    do {
        // Wraps within 31 bits and passes over 0: after 0x7fffffff the sum masks to 0 and becomes
        // 1. Ids still counted in m_liveids are skipped, so after a wrap a new row cannot share a
        // lock or identity with an old one.
        id = (id + 1) & ROWIDMASK;
        if (id == 0) {
            id = 1;
        }
    } while (mmi->m_liveids.count(id) != 0);
    mmi->m_rowidcounter = id;
    return id;
}

// ---- row trees ---------------------------------------------------------------------

int rowtree_cmp(void* a, void* b) {
    // Compared instead of subtracted, since the difference of two longs may not fit the int
    // result.
    long ka = static_cast<mmi_rowtree_t*>(a)->rt_keyid;
    long kb = static_cast<mmi_rowtree_t*>(b)->rt_keyid;
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

void rowtree_free(void* p) {
    mmi_rowtree_t* rt = static_cast<mmi_rowtree_t*>(p);
    ss_assert(rt->rt_chk == MMI_CHK);
    // Each entry loses the tree's reference; no other may remain.
    while (su_rbt2_node_t* n = su_rbt2_min(rt->rt_tree, nullptr)) {
        mmi_entry_t* e = node_entry(n);
        su_rbt2_delete(rt->rt_tree, n);
        // entry_free is called directly here. Going through entry_unlink with the node still set
        // would delete the same node a second time.
        e->e_node = nullptr;
        ss_rc_assert(e->e_nref == 1, static_cast<int>(e->e_nref));
        entry_free(rt->rt_mmi, e);
    }
    su_rbt2_done(rt->rt_tree);
    rt->rt_chk = SS_CHK_FREED;
    SsMemFree(rt);
}

mmi_rowtree_t* rowtree_find(dbe_mmi_t* mmi, long keyid, bool create) {
    mmi_rowtree_t key;
    // A stack key with just the key id filled in is enough, because rowtree_cmp reads nothing
    // else.
    key.rt_keyid = keyid;
    su_rbt_node_t* n = su_rbt_search(mmi->m_trees, &key);
    if (n != nullptr) {
        return static_cast<mmi_rowtree_t*>(su_rbtnode_getkey(n));
    }
    if (!create) {
        return nullptr;
    }
    mmi_rowtree_t* rt = static_cast<mmi_rowtree_t*>(SsMemAlloc(sizeof(mmi_rowtree_t)));
    // Entries are compared with entries on insert and v-tuples with entries on search, hence the
    // two comparators. No free function is given: entries are released by reference count.
    rt->rt_tree = su_rbt2_inittwocmp(entry_insertcmp, entry_searchcmp, nullptr);
    rt->rt_chk = MMI_CHK;
    rt->rt_keyid = keyid;
    rt->rt_mmi = mmi;
    su_rbt_insert(mmi->m_trees, rt);
    return rt;
}

// Puts e into rt.  An equal dead entry is taken out first (its holders
// keep it); 10005 when an equal live entry is there.
int rowtree_insert(mmi_rowtree_t* rt, mmi_entry_t* e) {
    su_rbt2_node_t* old = su_rbt2_search(rt->rt_tree, const_cast<vtpl_t*>(entry_vtpl(e)));
    if (old != nullptr) {
        mmi_entry_t* oe = node_entry(old);
        // An entry with just the delete flag set still counts as live, because a rollback may
        // bring it back. Until that delete commits, inserting the same v-tuple gives
        // DBE_ERR_UNIQUE, even within the deleting transaction.
        if (!entry_dead(oe)) {
            return DBE_ERR_UNIQUE;
        }
        su_rbt2_delete(rt->rt_tree, old);
        // Tells the remaining holders that the entry has left the tree: entry_unlink then skips
        // the tree delete, and a search resting on it continues by key instead of by node.
        oe->e_node = nullptr;
    }
    e->e_tree = rt;
    e->e_node = su_rbt2_insert(rt->rt_tree, e);
    ss_assert(e->e_node != nullptr);
    return DBE_RC_SUCC;
}

// Takes e, which has only the tree's reference, out again and frees it.
void rowtree_undoinsert(dbe_mmi_t* mmi, mmi_entry_t* e) {
    // Valid only before add_change has taken its reference; with a second reference the unlink
    // would leave a live entry in the tree.
    ss_dassert(e->e_nref == 1);
    entry_unlink(mmi, e);
}

void add_change(dbe_mmitrx_t* mt, mmi_entry_t* e, ss_int4_t trxid, int kind) {
    mmi_change_t* c = static_cast<mmi_change_t*>(SsMemAlloc(sizeof(mmi_change_t)));
    entry_link(e);
    c->c_entry = e;
    c->c_trxid = trxid;
    c->c_kind = kind;
    // Pushing at the head gives the newest-first order that rollback_changes depends on.
    c->c_next = mt->mt_changes;
    mt->mt_changes = c;
}

// Dropping a record's reference can be what finally removes a dead entry from its tree, so
// transactions have to end before the index is torn down.
void free_changes(dbe_mmitrx_t* mt) {
    for (mmi_change_t* c = mt->mt_changes; c != nullptr;) {
        mmi_change_t* next = c->c_next;
        entry_unlink(mt->mt_mmi, c->c_entry);
        SsMemFree(c);
        c = next;
    }
    mt->mt_changes = nullptr;
}

// Undoes the records selected (all, or those of one statement), newest
// first, so that a row inserted and then deleted by the same transaction
// ends dead.
void rollback_changes(dbe_mmitrx_t* mt, bool all, ss_int4_t stmttrxid) {
    for (mmi_change_t* c = mt->mt_changes; c != nullptr; c = c->c_next) {
        if (c->c_trxid == 0 || (!all && c->c_trxid != stmttrxid)) {
            continue;
        }
        mmi_entry_t* e = c->c_entry;
        if (c->c_kind == CHANGE_DELETE) {
            // Harmless on a dead entry: its word is 0 and stays 0.
            e->e_word0 &= ~DELFLAG;
        } else if (!entry_deleted(e) && !entry_dead(e)) {
            entry_kill(mt->mt_mmi, e);
        }
        // Settles the record, so a commit after a statement rollback passes over it. Writing to e
        // after entry_kill is fine because the record still holds its reference.
        c->c_trxid = 0;
        e->e_trxid = 0;
    }
}

// Shared end of commit, rollback and done. Row locks are released after the changes have been
// settled and their references dropped, so the next lock holder sees the final state.
void free_trx(dbe_mmitrx_t* mt) {
    free_changes(mt);
    dbe_lmgr_unlockall(mt->mt_mmi->m_lmgr, mt->mt_owner);
    dbe_lmgr_doneowner(mt->mt_owner);
    SsMemFree(mt);
}

}  // namespace

// ---- the index ---------------------------------------------------------------------

dbe_mmi_rowidholder_t* dbe_mmi_rowidinit() {
    // One holder stands for one row. Passing the same holder to the inserts under each of the
    // row's keys gives those entries a common id; 0 asks the first insert to pick one.
    dbe_mmi_rowidholder_t* h = static_cast<dbe_mmi_rowidholder_t*>(SsMemAlloc(sizeof(dbe_mmi_rowidholder_t)));
    h->rh_rowid = 0;
    return h;
}

void dbe_mmi_rowiddone(dbe_mmi_rowidholder_t* h) { SsMemFree(h); }

dbe_mmi_t* dbe_mmi_init(dbe_gobj_t* go) {
    // Made with new, unlike the other structures here, because m_liveids needs its constructor to
    // run; dbe_mmi_done uses delete to match.
    dbe_mmi_t* mmi = new dbe_mmi_t;
    mmi->m_trees = su_rbt_init(rowtree_cmp, rowtree_free);
    mmi->m_chk = MMI_CHK;
    mmi->m_lmgr = dbe_lmgr_init(MMI_LOCKBUCKETS, MMI_ESCALATELIMIT);
    mmi->m_blobaddr = 0;
    mmi->m_go = go;
    std::memset(&mmi->m_io, 0, sizeof mmi->m_io);
    mmi->m_hasio = false;
    mmi->m_rowidcounter = 0;
    return mmi;
}

void dbe_mmi_done(dbe_mmi_t* mmi) {
    ss_assert(mmi->m_chk == MMI_CHK);
    // The trees go first, since freeing their entries counts m_liveids down. Searches and
    // transactions must be finished by now: rowtree_free asserts on extra references, and the
    // check below catches entries held outside a tree.
    su_rbt_done(mmi->m_trees);
    dbe_lmgr_done(mmi->m_lmgr);
    ss_assert(mmi->m_liveids.empty());
    mmi->m_chk = SS_CHK_FREED;
    delete mmi;
}

void dbe_mmi_setimageio(dbe_mmi_t* mmi, const dbe_mmi_imageio_t* io) {
    // The callbacks are copied, but io_ctx inside them is still the caller's and is used at later
    // saves and loads. Set this before the first load or save that touches an image.
    mmi->m_io = *io;
    mmi->m_hasio = true;
}

dbe_daddr_t dbe_mmi_getblobaddr(const dbe_mmi_t* mmi) { return mmi->m_blobaddr; }

std::size_t dbe_mmi_nentries(dbe_mmi_t* mmi, long keyid) {
    mmi_rowtree_t* rt = rowtree_find(mmi, keyid, false);
    if (rt == nullptr) {
        return 0;
    }
    std::size_t n = 0;
    for (su_rbt2_node_t* x = su_rbt2_min(rt->rt_tree, nullptr); x != nullptr; x = su_rbt2_succ(rt->rt_tree, x)) {
        // Walks the whole tree, so the cost grows with its size. Entries with a pending delete are
        // counted; dead ones are not.
        n += entry_dead(node_entry(x)) ? 0 : 1;
    }
    return n;
}

// The next id is the one after this unless it is in use: with last at 41, the next insert of a new
// row gets 42.
void dbe_mmi_setrowidcounter(dbe_mmi_t* mmi, ss_uint4_t last) { mmi->m_rowidcounter = last & ROWIDMASK; }

// ---- image -------------------------------------------------------------------------

namespace {

// Buffered writes into the image blob.
struct image_writer {
    const dbe_mmi_imageio_t* io;
    void* w;
    std::vector<ss_byte_t> buf;
    // The first write error sticks here. Later flushes drop their data without calling io_write,
    // so callers may go on putting and check rc at the end.
    int rc = DBE_RC_SUCC;

    void put(const ss_byte_t* p, std::size_t n) {
        buf.insert(buf.end(), p, p + n);
        // Flushes after the append, so a block handed to io_write can be larger than 32768 bytes
        // by part of one entry.
        if (buf.size() >= 32768) {
            flush();
        }
    }
    void put4(ss_uint4_t v) {
        ss_byte_t b[4];
        ss_le_store4(b, v);
        put(b, 4);
    }
    void put2(ss_uint2_t v) {
        ss_byte_t b[2];
        ss_le_store2(b, v);
        put(b, 2);
    }
    void flush() {
        if (rc == DBE_RC_SUCC && !buf.empty()) {
            rc = io->io_write(w, buf.data(), buf.size());
        }
        buf.clear();
    }
};

// The checks of one stored entry: the record length holds a key value, the
// key value is a leaf without words, whole (prefix length 0), with only
// known info bits, whose v-tuple fills it exactly and has a key id; the
// delete flag is 0 or 1 and the row id a nonzero 31-bit number.
bool image_entryok(ss_uint4_t rowid, ss_uint2_t delflag, const ss_byte_t* key, std::size_t keylen) {
    // The length test comes first because the reads of the info byte and the prefix length below
    // rely on those bytes being there.
    if (keylen < static_cast<std::size_t>(DBE_BKEY_HEADERLEN) + 1 || delflag > 1 || rowid == 0 ||
        (rowid & DELFLAG) != 0) {
        return false;
    }
    ss_byte_t info = key[0];
    if ((info & DBE_BKEY_WORDMASK) != 0 || (info & DBE_BKEY_LEAF) == 0 || (info & 0x80) != 0 ||
        ss_le_load2(key + 1) != 0) {
        return false;
    }
    va_index_t gross = 0;
    // Fitting is not enough: gross must equal the remaining length, so that no stray bytes follow
    // the v-tuple inside the record.
    if (!vtpl_fits(key + DBE_BKEY_HEADERLEN, keylen - DBE_BKEY_HEADERLEN, &gross) ||
        gross != keylen - DBE_BKEY_HEADERLEN) {
        return false;
    }
    return dbe_bkey_getkeyid(dbe_bkey_of(key)) >= 0;
}

}  // namespace

// Writes a complete new image and then switches to it. The old image is deleted last, so a failure
// while writing leaves m_blobaddr and the old image as they were.
int dbe_mmi_save(dbe_mmi_t* mmi, dbe_gobj_t* go, dbe_daddr_t* p_addr) {
    (void)go;
    ss_assert(mmi->m_chk == MMI_CHK);
    // Without trees and without an earlier image there is nothing to store. If an earlier image
    // exists, a new one is written even for an empty index, so that it replaces the old contents.
    if (su_rbt_nelems(mmi->m_trees) == 0 && mmi->m_blobaddr == 0) {
        *p_addr = 0;
        return DBE_RC_SUCC;
    }
    ss_assert(mmi->m_hasio);
    const dbe_mmi_imageio_t* io = &mmi->m_io;
    int rc = DBE_RC_SUCC;
    image_writer iw{io, io->io_writeinit(io->io_ctx, &rc), {}};
    if (iw.w == nullptr) {
        return rc != DBE_RC_SUCC ? rc : DBE_ERR_FAILED;
    }
    iw.put4(static_cast<ss_uint4_t>(IMAGE_FORMAT));
    for (su_rbt_node_t* t = su_rbt_min(mmi->m_trees, nullptr); t != nullptr && iw.rc == DBE_RC_SUCC;
         t = su_rbt_succ(mmi->m_trees, t)) {
        mmi_rowtree_t* rt = static_cast<mmi_rowtree_t*>(su_rbtnode_getkey(t));
        for (su_rbt2_node_t* x = su_rbt2_min(rt->rt_tree, nullptr); x != nullptr && iw.rc == DBE_RC_SUCC;
             x = su_rbt2_succ(rt->rt_tree, x)) {
            const mmi_entry_t* e = node_entry(x);
            // Dead nodes stay in the tree merely for their holders and mean nothing after a
            // restart.
            if (entry_dead(e)) {
                continue;
            }
            ss_uint4_t keylen = dbe_bkey_getlength(entry_key(e));
            iw.put4(static_cast<ss_uint4_t>(e->e_trxid));
            iw.put4(e->e_word0 & ROWIDMASK);
            // The record length includes the header: a 20-byte key value is stored as 32. The
            // loader subtracts the header again.
            iw.put2(static_cast<ss_uint2_t>(IMAGE_ENTRYHDR + keylen));
            iw.put2(entry_deleted(e) ? 1 : 0);
            iw.put(dbe_bkey_bytes(entry_key(e)), keylen);
        }
    }
    // The end marker has the size and layout of an entry header with all bits set. The loader
    // recognises it by transaction id -1, so it can read every header the same way.
    iw.put4(0xffffffffu);
    iw.put4(0xffffffffu);
    iw.put2(0xffff);
    iw.put2(0xffff);
    iw.flush();
    dbe_daddr_t addr = DBE_DADDR_NULL;
    rc = iw.rc;
    if (rc == DBE_RC_SUCC) {
        rc = io->io_writeclose(iw.w, &addr);
    }
    if (rc != DBE_RC_SUCC) {
        io->io_writeabort(iw.w);
        return rc;
    }
    *p_addr = addr;
    dbe_daddr_t old = mmi->m_blobaddr;
    mmi->m_blobaddr = addr;
    // The new image is already in force here, so an error from this delete is returned even though
    // *p_addr and m_blobaddr hold the new address.
    if (old != 0) {
        rc = io->io_delete(io->io_ctx, old);
    }
    return rc;
}

// Rebuilds the row trees from an image. Entries put in before a failure stay in the index, so a
// caller that gets an error should not treat it as empty.
int dbe_mmi_load(dbe_mmi_t* mmi, dbe_gobj_t* go, dbe_daddr_t addr) {
    ss_assert(mmi->m_chk == MMI_CHK);
    if (addr == 0 || addr == DBE_DADDR_NULL) {
        return DBE_RC_SUCC;
    }
    ss_assert(mmi->m_hasio);
    const dbe_mmi_imageio_t* io = &mmi->m_io;
    void* r = io->io_readinit(io->io_ctx, addr);
    if (r == nullptr) {
        return DBE_ERR_FAILED;
    }
    // From here on the image is the index's: the next save deletes it.
    mmi->m_blobaddr = addr;
    std::unordered_map<ss_uint4_t, ss_uint4_t> newids;  // stored row id -> new
    std::vector<ss_byte_t> key;
    ss_byte_t hdr[IMAGE_ENTRYHDR];
    // Failure is the default, so each early break below reports it. Success is set in one place,
    // when the complete end marker has been read; a truncated image therefore fails.
    int rc = DBE_ERR_FAILED;
    if (io->io_read(r, hdr, 4) == 4 && static_cast<ss_int4_t>(ss_le_load4(hdr)) == IMAGE_FORMAT) {
        for (;;) {
            if (io->io_read(r, hdr, IMAGE_ENTRYHDR) != IMAGE_ENTRYHDR) {
                break;
            }
            ss_int4_t trxid = static_cast<ss_int4_t>(ss_le_load4(hdr));
            ss_uint4_t rowid = ss_le_load4(hdr + 4);
            ss_uint2_t reclen = ss_le_load2(hdr + 8);
            ss_uint2_t delflag = ss_le_load2(hdr + 10);
            if (trxid == -1) {
                if (rowid == 0xffffffffu && reclen == 0xffff && delflag == 0xffff) {
                    rc = DBE_RC_SUCC;
                }
                break;
            }
            // Checked before the subtraction below, which would wrap to a huge size for a length
            // under 12.
            if (reclen < IMAGE_ENTRYHDR + DBE_BKEY_HEADERLEN + 1) {
                break;  // no room for a key value
            }
            key.resize(reclen - IMAGE_ENTRYHDR);
            // The order matters: the size limit is tested before reading, and the bytes are
            // examined only after a full read.
            if (key.size() > dbe_bkeyinfo_getmaxkeylen(mmi->m_go->go_bkeyinfo) ||
                io->io_read(r, key.data(), key.size()) != key.size() ||
                !image_entryok(rowid, delflag, key.data(), key.size())) {
                break;
            }
            ss_int4_t cn;
            ss_int4_t writer;
            // Id 0 means the writer was settled before the save, so no lookup is needed. Other ids
            // are looked up in the transaction buffer, which must already know the outcomes when
            // the load runs.
            bool committed = trxid == 0 ||
                             dbe_trxbuf_gettrxstate(go->go_trxbuf, trxid, &cn, &writer) == DBE_TRXST_COMMIT;
            if (!committed || delflag != 0) {
                continue;
            }
            // A row has entries in several trees under one stored id. The map gives them one new
            // id again: if stored id 7 first becomes 41, later entries with 7 also get 41. Fresh
            // ids avoid clashes with rows already in the index.
            auto it = newids.find(rowid);
            ss_uint4_t newid;
            if (it != newids.end()) {
                newid = it->second;
            } else {
                newid = new_rowid(mmi);
                newids.emplace(rowid, newid);
            }
            mmi_entry_t* e = entry_alloc(mmi, key.size(), newid, trxid);
            std::memcpy(dbe_bkey_bytes(entry_key(e)), key.data(), key.size());
            mmi_rowtree_t* rt = rowtree_find(mmi, dbe_bkey_getkeyid(entry_key(e)), true);
            if (rowtree_insert(rt, e) != DBE_RC_SUCC) {
                // The entry never reached the tree, so it is freed directly. An equal key in the
                // image is treated as a damaged image and ends the load.
                entry_free(mmi, e);
                break;
            }
        }
    }
    io->io_readdone(r);
    return rc;
}

// ---- transactions ------------------------------------------------------------------

dbe_mmitrx_t* dbe_mmi_trxinit(dbe_mmi_t* mmi, rs_sysi_t* cd) {
    dbe_mmitrx_t* mt = static_cast<dbe_mmitrx_t*>(SsMemAlloc(sizeof(dbe_mmitrx_t)));
    mt->mt_mmi = mmi;
    mt->mt_changes = nullptr;
    mt->mt_owner = dbe_lmgr_initowner(cd);
    return mt;
}

void dbe_mmi_trxcommit(dbe_mmitrx_t* mt) {
    for (mmi_change_t* c = mt->mt_changes; c != nullptr; c = c->c_next) {
        // A record zeroed by a statement rollback must be skipped: killing the entry for an undone
        // delete would lose the row.
        if (c->c_trxid == 0) {
            continue;
        }
        mmi_entry_t* e = c->c_entry;
        // Here a delete becomes final: the flagged entry dies and the tree's reference goes. The
        // change record's own reference keeps it allocated until free_trx.
        if (c->c_kind == CHANGE_DELETE && !entry_dead(e)) {
            entry_kill(mt->mt_mmi, e);
        }
        e->e_trxid = 0;
        c->c_trxid = 0;
    }
    free_trx(mt);
}

void dbe_mmi_trxrollback(dbe_mmitrx_t* mt) {
    rollback_changes(mt, true, 0);
    free_trx(mt);
}

// The records stay in the list, marked as settled, and the transaction keeps its locks and goes
// on.
void dbe_mmi_stmtrollback(dbe_mmitrx_t* mt, ss_int4_t stmttrxid) { rollback_changes(mt, false, stmttrxid); }

// Ends the transaction without settling anything: unsettled changes leave their entries exactly as
// they stand.
void dbe_mmi_trxdone(dbe_mmitrx_t* mt) { free_trx(mt); }

// ---- insert and delete -------------------------------------------------------------

int dbe_mmi_insert(dbe_mmi_t* mmi, long keyid, const vtpl_t* vtpl, void* unused, ss_int4_t trxid,
                   dbe_mmitrx_t* mt, dbe_mmi_rowidholder_t* rowid, int flags) {
    (void)unused;
    ss_dassert(mmi->m_chk == MMI_CHK);
    // Chosen before the length check, so the holder keeps its id even when the insert fails, and a
    // retry uses the same one.
    if (rowid->rh_rowid == 0) {
        rowid->rh_rowid = new_rowid(mmi);
    }
    std::size_t gross = vtpl_grosslen(vtpl);
    if (DBE_BKEY_HEADERLEN + gross > dbe_bkeyinfo_getmaxkeylen(mmi->m_go->go_bkeyinfo)) {
        return DBE_ERR_TOOLONGKEY;
    }
    mmi_entry_t* e = entry_alloc(mmi, DBE_BKEY_HEADERLEN + gross, rowid->rh_rowid, trxid);
    ss_byte_t* k = dbe_bkey_bytes(entry_key(e));
    k[0] = keyinfo_of(flags);
    // Prefix length 0: the key value is stored whole, not shortened against a neighbour.
    ss_le_store2(k + 1, 0);
    std::memcpy(k + DBE_BKEY_HEADERLEN, vtpl_bytes(vtpl), gross);

    mmi_rowtree_t* rt = rowtree_find(mmi, keyid, true);
    int rc = rowtree_insert(rt, e);
    if (rc != DBE_RC_SUCC) {
        entry_free(mmi, e);
        return rc;
    }
    // Without a transaction the insert is final at once, with no lock and no undo record. The
    // entry still carries the trxid passed in, which searches look up.
    if (mt == nullptr) {
        return DBE_RC_SUCC;
    }
    // The lock is on the row id, not the key, so the entries of one row share it. The entry is
    // already in the tree, hence the undo on failure; no change record exists yet, so it has one
    // reference.
    int lrc = dbe_lmgr_lock(mmi->m_lmgr, mt->mt_owner, DBE_MMI_LOCKREL, e->e_rowid, LOCK_X, 0, false);
    if (lrc == LOCK_TIMEOUT || lrc == LOCK_DEADLOCK) {
        rowtree_undoinsert(mmi, e);
        return DBE_ERR_DEADLOCK;
    }
    ss_rc_assert(lrc == LOCK_OK, lrc);
    add_change(mt, e, trxid, CHANGE_INSERT);
    return DBE_RC_SUCC;
}

int dbe_mmi_delete(dbe_mmi_t* mmi, long keyid, const vtpl_t* vtpl, void* unused, ss_int4_t trxid,
                   dbe_mmitrx_t* mt) {
    (void)unused;
    ss_dassert(mmi->m_chk == MMI_CHK);
    mmi_rowtree_t* rt = rowtree_find(mmi, keyid, false);
    su_rbt2_node_t* n = rt != nullptr ? su_rbt2_search(rt->rt_tree, const_cast<vtpl_t*>(vtpl)) : nullptr;
    mmi_entry_t* e = node_entry(n);
    if (e == nullptr || entry_dead(e)) {
        return DBE_ERR_NOTFOUND;
    }
    if (mt == nullptr) {
        if (entry_deleted(e)) {
            return DBE_ERR_NOTFOUND;
        }
        entry_kill(mmi, e);
        return DBE_RC_SUCC;
    }
    int lrc = dbe_lmgr_lock(mmi->m_lmgr, mt->mt_owner, DBE_MMI_LOCKREL, e->e_rowid, LOCK_X, 0, false);
    // A range test over the lock codes that includes LOCK_WAIT. The lock is asked for with wait
    // time 0, and a conflict comes back as DBE_ERR_DEADLOCK.
    if (lrc >= LOCK_TIMEOUT && lrc <= LOCK_WAIT) {
        return DBE_ERR_DEADLOCK;
    }
    ss_rc_assert(lrc == LOCK_OK, lrc);
    // Holding X, a delete flag is this transaction's own: a second delete
    // of the row would settle it twice.
    if (entry_deleted(e)) {
        return DBE_ERR_NOTFOUND;
    }
    // The entry stays in the tree with its flag set, so the key remains taken and a rollback
    // merely has to clear the bit. Commit turns the flag into a kill.
    e->e_word0 |= DELFLAG;
    e->e_trxid = trxid;
    add_change(mt, e, trxid, CHANGE_DELETE);
    return DBE_RC_SUCC;
}

// ---- searches ----------------------------------------------------------------------

namespace {

void sea_dropcur(dbe_mmisea_t* sea) {
    if (sea->s_cur != nullptr) {
        entry_unlink(sea->s_mmi, sea->s_cur);
        sea->s_cur = nullptr;
    }
}

// The node after (forward) or before the current entry; without one, the
// first entry not below the begin (forward) or the last not above the end.
su_rbt2_node_t* sea_neighbour(dbe_mmisea_t* sea, bool forward) {
    su_rbt2_t* t = sea->s_tree->rt_tree;
    mmi_entry_t* cur = sea->s_cur;
    if (cur != nullptr && cur->e_node != nullptr) {
        return forward ? su_rbt2_succ(t, cur->e_node) : su_rbt2_pred(t, cur->e_node);
    }
    if (cur != nullptr) {
        // Taken out of the tree while held: continue from its key v-tuple.
        void* k = const_cast<vtpl_t*>(entry_vtpl(cur));
        // The search is inclusive, and an equal key found here is a newer entry that replaced the
        // one held. It has not been returned yet, so it is the right next stop in both directions.
        return forward ? su_rbt2_search_atleast(t, k) : su_rbt2_search_atmost(t, k);
    }
    if (forward) {
        return sea->s_begin != nullptr ? su_rbt2_search_atleast(t, sea->s_begin) : su_rbt2_min(t, nullptr);
    }
    return sea->s_end != nullptr ? su_rbt2_search_atmost(t, sea->s_end) : su_rbt2_max(t, nullptr);
}

int sea_lockrow(dbe_mmisea_t* sea, dbe_mmitrx_t* mt, ss_uint4_t rowid, long lockwait) {
    return dbe_lmgr_lock(sea->s_mmi->m_lmgr, mt->mt_owner, DBE_MMI_LOCKREL, rowid, sea->s_lockmode, lockwait,
                         false);
}

// One step in either direction. DBE_RC_NOTFOUND means the cursor moved onto an entry that is not
// to be returned, and the caller should step again; DBE_RC_END means the range is exhausted;
// DBE_RC_WAITLOCK means the same call should be repeated.
int sea_step(dbe_mmisea_t* sea, bool forward, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt, long lockwait,
             dbe_srk_t** p_srk) {
    int rc = DBE_RC_FOUND;
    su_rbt2_node_t* node = nullptr;
    *p_srk = nullptr;
    if (sea->s_waitlock) {
        ss_assert(mt != nullptr);
        int lrc = sea_lockrow(sea, mt, sea->s_waitrowid, lockwait);
        if (lrc == LOCK_WAIT) {
            return DBE_RC_WAITLOCK;
        }
        if (lrc == LOCK_TIMEOUT || lrc == LOCK_DEADLOCK) {
            sea_dropcur(sea);
            sea->s_waitlock = false;
            return DBE_ERR_DEADLOCK;
        }
        ss_rc_assert(lrc == LOCK_OK, lrc);
        sea->s_waitlock = false;
        // The row was deleted while this search waited for its lock. The lock just granted has no
        // use, so it is given back and the step moves on to the neighbour.
        if (sea->s_cur != nullptr && entry_dead(sea->s_cur)) {
            dbe_lmgr_unlockforce(sea->s_mmi->m_lmgr, mt->mt_owner, DBE_MMI_LOCKREL, sea->s_waitrowid);
            node = sea_neighbour(sea, forward);
        } else if (sea->s_cur != nullptr) {
            // Still alive: stay on the same entry and let the code below run its checks again,
            // since its flag or writer may have changed during the wait.
            node = sea->s_cur->e_node;
        }
    } else if (forward ? sea->s_afterlast : sea->s_beforefirst) {
        rc = DBE_RC_END;
    } else if (sea->s_pos != nullptr) {
        su_rbt2_t* t = sea->s_tree->rt_tree;
        node = forward ? su_rbt2_search_atleast(t, sea->s_pos) : su_rbt2_search_atmost(t, sea->s_pos);
        dynvtpl_free(&sea->s_pos);
    } else {
        node = sea_neighbour(sea, forward);
    }
    mmi_entry_t* e = node_entry(node);
    // Dropped only after the neighbour has been found, since dropping may free the entry and its
    // node. If the step stayed on the same entry, its reference is kept.
    if (sea->s_cur != e) {
        sea_dropcur(sea);
    }
    if (rc != DBE_RC_FOUND) {
        return rc;
    }
    if (e == nullptr) {
        (forward ? sea->s_afterlast : sea->s_beforefirst) = true;
        return DBE_RC_END;
    }
    const vtpl_t* v = entry_vtpl(e);
    // Both bounds are inclusive: a key equal to the end compares 0 and is still returned.
    bool past = forward ? (sea->s_end != nullptr && vtpl_compare(sea->s_end, v) < 0)
                        : (sea->s_begin != nullptr && vtpl_compare(sea->s_begin, v) > 0);
    if (past) {
        sea_dropcur(sea);
        (forward ? sea->s_afterlast : sea->s_beforefirst) = true;
        return DBE_RC_END;
    }
    if (sea->s_cur != e) {
        entry_link(e);
        sea->s_cur = e;
    }
    (forward ? sea->s_beforefirst : sea->s_afterlast) = false;
    // Dead nodes can be met because other holders keep them in the tree. The cursor still rests on
    // them, so the next step goes on from here.
    if (entry_dead(e)) {
        return DBE_RC_NOTFOUND;
    }
    dbe_srk_setkey(sea->s_srk, entry_key(e));
    // The constraints are tested before the lock is asked for, so rows they reject are not locked.
    if (sea->s_cons != nullptr && !dbe_btrsea_constrok(v, sea->s_cons)) {
        return DBE_RC_NOTFOUND;
    }
    if (mt != nullptr && sea->s_lockmode != LOCK_FREE) {
        // Uses e_rowid, since e_word0 may carry the delete flag.
        int lrc = sea_lockrow(sea, mt, e->e_rowid, lockwait);
        if (lrc == LOCK_WAIT) {
            sea->s_waitlock = true;
            sea->s_waitrowid = e->e_rowid;
            return DBE_RC_WAITLOCK;
        }
        if (lrc == LOCK_TIMEOUT || lrc == LOCK_DEADLOCK) {
            return DBE_ERR_DEADLOCK;
        }
        ss_rc_assert(lrc == LOCK_OK, lrc);
    }
    // Tested after the lock, when another transaction's pending delete can have been settled.
    // Entries written by the running statement itself are hidden, so that a statement does not
    // meet the rows it is inserting.
    if (entry_deleted(e) || (stmttrxid != nullptr && e->e_trxid != 0 && e->e_trxid == *stmttrxid)) {
        return DBE_RC_NOTFOUND;
    }
    // An unsettled id belongs to a statement; the transaction buffer supplies the writer number
    // that the caller sees in the key. The result object is owned by the search and refilled by
    // later steps.
    if (e->e_trxid != 0) {
        ss_int4_t cn;
        ss_int4_t writer;
        (void)dbe_trxbuf_gettrxstate(sea->s_mmi->m_go->go_trxbuf, e->e_trxid, &cn, &writer);
        dbe_srk_settrxnum(sea->s_srk, writer);
    }
    *p_srk = sea->s_srk;
    return DBE_RC_FOUND;
}

dynvtpl_t copy_vtpl(const vtpl_t* v) {
    dynvtpl_t d = nullptr;
    if (v != nullptr) {
        dynvtpl_setvtpl(&d, v);
    }
    return d;
}

}  // namespace

dbe_mmisea_t* dbe_mmi_searchinit(rs_sysi_t* cd, dbe_mmi_t* mmi, long keyid, void* unused, const vtpl_t* begin,
                                 const vtpl_t* end, const std::vector<dbe_btrsea_cons_t>* cons, int lockmode) {
    (void)unused;
    ss_dassert(mmi->m_chk == MMI_CHK);
    // Key id -1 means the caller wants it taken from the begin v-tuple. A temporary key value is
    // built just to read the id out, so begin is required in this case.
    if (keyid == -1) {
        ss_assert(begin != nullptr);
        dbe_bkey_t* k = dbe_bkey_initnotrxleaf(mmi->m_go->go_bkeyinfo, begin);
        keyid = dbe_bkey_getkeyid(k);
        dbe_bkey_done(k);
    }
    dbe_mmisea_t* sea = static_cast<dbe_mmisea_t*>(SsMemAlloc(sizeof(dbe_mmisea_t)));
    sea->s_mmi = mmi;
    // Creates the tree when the key id is new, so s_tree is not null and rows inserted later are
    // found. Row trees live until the index is done, which keeps the pointer valid.
    sea->s_tree = rowtree_find(mmi, keyid, true);
    sea->s_cur = nullptr;
    sea->s_begin = copy_vtpl(begin);
    sea->s_end = copy_vtpl(end);
    sea->s_pos = nullptr;
    sea->s_cons = cons;
    sea->s_beforefirst = true;
    sea->s_afterlast = false;
    sea->s_srk = dbe_srk_init(mmi->m_go->go_bkeyinfo);
    sea->s_waitlock = false;
    sea->s_waitrowid = 0;
    sea->s_lockmode = lockmode;
    sea->s_cd = cd;
    sea->s_keyid = keyid;
    return sea;
}

void dbe_mmi_searchdone(dbe_mmisea_t* sea) {
    sea_dropcur(sea);
    dynvtpl_free(&sea->s_begin);
    dynvtpl_free(&sea->s_end);
    dynvtpl_free(&sea->s_pos);
    dbe_srk_done(sea->s_srk);
    SsMemFree(sea);
}

int dbe_mmi_searchnext(dbe_mmisea_t* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt, long lockwait,
                       dbe_srk_t** p_srk) {
    return sea_step(sea, true, stmttrxid, mt, lockwait, p_srk);
}

int dbe_mmi_searchprev(dbe_mmisea_t* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt, long lockwait,
                       dbe_srk_t** p_srk) {
    return sea_step(sea, false, stmttrxid, mt, lockwait, p_srk);
}

// Prepares the search to restart from where it stands. From the middle, the next step in either
// direction returns the current row again, because s_pos is searched inclusively.
void dbe_mmi_searchreset(dbe_mmisea_t* sea) {
    const vtpl_t* pos;
    if (sea->s_beforefirst) {
        pos = sea->s_begin;
        sea->s_afterlast = false;
    } else if (sea->s_afterlast) {
        // s_afterlast stays set: a forward step still gives DBE_RC_END, while a backward step
        // starts from the end bound.
        pos = sea->s_end;
    } else {
        pos = sea->s_cur != nullptr ? entry_vtpl(sea->s_cur) : sea->s_begin;
    }
    dynvtpl_free(&sea->s_pos);
    // The copy must be made before sea_dropcur, because pos may point into the current entry,
    // which the drop can free.
    sea->s_pos = copy_vtpl(pos);
    sea->s_waitlock = false;
    sea_dropcur(sea);
}

void dbe_mmi_notsupported(dbe_mmisea_t* sea) {
    (void)sea;
    ss_error;
}

int dbe_mmi_setposition(dbe_mmisea_t* sea) {
    (void)sea;
    return DBE_ERR_FAILED;
}

long dbe_mmi_getsearchid(dbe_mmisea_t* sea) {
    (void)sea;
    return -1;
}

// No current key is offered through this call; im_getcurkey turns the null into 0 and leaves its
// output arguments untouched.
const dbe_bkey_t* dbe_mmi_getcurkey(dbe_mmisea_t* sea) {
    (void)sea;
    return nullptr;
}

// These calls are accepted and ignored, so code that drives the index through the method table
// need not know which kind it has.
void dbe_mmi_setvalidation(dbe_mmisea_t*) {}
void dbe_mmi_setlockcheck(dbe_mmisea_t*) {}
void dbe_mmi_setretry(dbe_mmisea_t*) {}
void dbe_mmi_releasesearch(dbe_mmisea_t*) {}
void dbe_mmi_setlongseq(dbe_mmisea_t*) {}
void dbe_mmi_clearlongseq(dbe_mmisea_t*) {}
void dbe_mmi_noreadahead(dbe_mmisea_t*) {}
void dbe_mmi_setreadaheadsize(dbe_mmisea_t*) {}

// ---- the method table: the slots over the typed operations ----------------------------

namespace {

dbe_mmi_t* mmi_of(void* p) { return static_cast<dbe_mmi_t*>(p); }
dbe_mmisea_t* sea_of(void* p) { return static_cast<dbe_mmisea_t*>(p); }

// The slots of the main-memory index's method table (dbe_indmethods_fill).
struct mmi_ops {
    // The first transaction id is dropped: entries record the statement's id, which statement
    // rollback and the search visibility test compare against.
    static int im_insert(void* index, long keyid, const vtpl_t* vtpl, ss_int4_t, ss_int4_t stmttrxid,
                         dbe_mmitrx_t* mt, dbe_mmi_rowidholder_t* rowid, int flags) {
        return dbe_mmi_insert(mmi_of(index), keyid, vtpl, nullptr, stmttrxid, mt, rowid, flags);
    }
    static int im_delete(void* index, long keyid, const vtpl_t* vtpl, ss_int4_t, ss_int4_t stmttrxid,
                         dbe_mmitrx_t* mt, int, bool* p_lonedelmark) {
        // This index has no lone delete marks to report, so the answer is always false; the
        // pointer may be null.
        if (p_lonedelmark != nullptr) {
            *p_lonedelmark = false;
        }
        return dbe_mmi_delete(mmi_of(index), keyid, vtpl, nullptr, stmttrxid, mt);
    }
    static void* im_searchinit(rs_sysi_t* cd, void* index, long keyid, const dbe_btrsea_valid_t*,
                               const dbe_indrange_t* range, const std::vector<dbe_btrsea_cons_t>* cons,
                               int lockmode) {
        return dbe_mmi_searchinit(cd, mmi_of(index), keyid, nullptr, range->ir_begin, range->ir_end, cons, lockmode);
    }
    static void im_searchdone(void* sea) { dbe_mmi_searchdone(sea_of(sea)); }
    static int im_next(void* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt, long lockwait, dbe_srk_t** p_srk) {
        return dbe_mmi_searchnext(sea_of(sea), stmttrxid, mt, lockwait, p_srk);
    }
    static int im_prev(void* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt, long lockwait, dbe_srk_t** p_srk) {
        return dbe_mmi_searchprev(sea_of(sea), stmttrxid, mt, lockwait, p_srk);
    }
    static void im_reset(void* sea, const dbe_btrsea_valid_t*) { dbe_mmi_searchreset(sea_of(sea)); }
    static void im_gotoend(void* sea) { dbe_mmi_notsupported(sea_of(sea)); }
    static int im_setposition(void* sea, const vtpl_t*) { return dbe_mmi_setposition(sea_of(sea)); }
    static void im_setvalidation(void* sea, int, bool) { dbe_mmi_setvalidation(sea_of(sea)); }
    static void im_setlockcheck(void* sea) { dbe_mmi_setlockcheck(sea_of(sea)); }
    static long im_getsearchid(void* sea) { return dbe_mmi_getsearchid(sea_of(sea)); }
    static int im_getcurkey(void* sea, dynvtpl_t*, ss_int4_t*) {
        return dbe_mmi_getcurkey(sea_of(sea)) != nullptr ? 1 : 0;
    }
    static void im_setretry(void* sea, bool) { dbe_mmi_setretry(sea_of(sea)); }
    static void im_release(void* sea) { dbe_mmi_releasesearch(sea_of(sea)); }
    static void im_setlongseq(void* sea) { dbe_mmi_setlongseq(sea_of(sea)); }
    static void im_clearlongseq(void* sea) { dbe_mmi_clearlongseq(sea_of(sea)); }
    static void im_noreadahead(void* sea) { dbe_mmi_noreadahead(sea_of(sea)); }
    static void im_setreadaheadsize(void* sea, int) { dbe_mmi_setreadaheadsize(sea_of(sea)); }
};

}  // namespace

void dbe_mmi_initmethods(dbe_indmethods_t* m) { dbe_indmethods_fill<mmi_ops>(m); }
