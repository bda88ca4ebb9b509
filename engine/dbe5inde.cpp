// dbe5inde: the index system: the two trees, insert and delete of key
// values, the method table, the search registry and its block bound.
#include "engine/dbe5inde.h"

#include "engine/dbe5isea.h"
#include "engine/dbe8cach.h"
#include "engine/dbe8cfg.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/sstime.h"

namespace {

// dbe_index_init stamps this value into ind_gatechk and dbe_index_done asserts it before it closes
// the trees, then zeroes it ahead of the free. The stamp therefore marks an index object that is
// initialised and not yet closed.
constexpr ss_uint4_t GATE_CHK = 0xf000f000u;

// ---- slots over the typed operations ---------------------------------------------------

dbe_index_t* ind_of(void* p) { return static_cast<dbe_index_t*>(p); }
dbe_indsea_t* sea_of(void* p) { return static_cast<dbe_indsea_t*>(p); }

// The slots of the index method table (dbe_indmethods_fill).
struct index_ops {
    // The casts in these slots are unchecked. The index argument must be the im_index that
    // dbe_index_initmethods stored, and the sea argument of the search slots must be a handle that
    // im_searchinit of the same table returned.
    static int im_insert(void* index, long keyid, const vtpl_t* vtpl, ss_int4_t cnumword, ss_int4_t stmttrxid,
                         dbe_mmitrx_t* mt, dbe_mmi_rowidholder_t* rowid, int flags) {
        return dbe_index_insert(ind_of(index), keyid, vtpl, cnumword, stmttrxid, mt, rowid, flags);
    }
    static int im_delete(void* index, long keyid, const vtpl_t* vtpl, ss_int4_t cnumword, ss_int4_t stmttrxid,
                         dbe_mmitrx_t* mt, int flags, bool* p_lonedelmark) {
        return dbe_index_delete(ind_of(index), keyid, vtpl, cnumword, stmttrxid, mt, flags, p_lonedelmark);
    }
    static void* im_searchinit(rs_sysi_t* cd, void* index, long keyid, const dbe_btrsea_valid_t* valid,
                               const dbe_indrange_t* range, const std::vector<dbe_btrsea_cons_t>* cons, int lockmode) {
        return dbe_indsea_init(cd, ind_of(index), keyid, valid, range, cons, lockmode);
    }
    static void im_searchdone(void* sea) { dbe_indsea_done(sea_of(sea)); }
    static int im_next(void* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt, long lockwait, dbe_srk_t** p_srk) {
        return dbe_indsea_next(sea_of(sea), stmttrxid, mt, lockwait, p_srk);
    }
    static int im_prev(void* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt, long lockwait, dbe_srk_t** p_srk) {
        return dbe_indsea_prev(sea_of(sea), stmttrxid, mt, lockwait, p_srk);
    }
    static void im_reset(void* sea, const dbe_btrsea_valid_t* valid) { dbe_indsea_reset(sea_of(sea), valid); }
    static void im_gotoend(void* sea) { dbe_indsea_gotoend(sea_of(sea)); }
    static int im_setposition(void* sea, const vtpl_t* vtpl) { return dbe_indsea_setposition(sea_of(sea), vtpl); }
    static void im_setvalidation(void* sea, int kind, bool option) {
        dbe_indsea_setvalidation(sea_of(sea), kind, option);
    }
    static void im_setlockcheck(void* sea) { dbe_indsea_setlockcheck(sea_of(sea)); }
    static long im_getsearchid(void* sea) { return dbe_indsea_getsearchid(sea_of(sea)); }
    static int im_getcurkey(void* sea, dynvtpl_t* p_vtpl, ss_int4_t* p_stmttrxid) {
        return dbe_indsea_getcurkey(sea_of(sea), p_vtpl, p_stmttrxid);
    }
    static void im_setretry(void* sea, bool on) { dbe_indsea_setretry(sea_of(sea), on); }
    static void im_release(void* sea) { dbe_indsea_release(sea_of(sea)); }
    static void im_setlongseq(void* sea) { dbe_indsea_setlongseq(sea_of(sea)); }
    static void im_clearlongseq(void* sea) { dbe_indsea_clearlongseq(sea_of(sea)); }
    static void im_noreadahead(void* sea) { dbe_indsea_noreadahead(sea_of(sea)); }
    static void im_setreadaheadsize(void* sea, int blocks) { dbe_indsea_setreadaheadsize(sea_of(sea), blocks); }
};

// ---- the LRU list ------------------------------------------------------------------------

void lru_remove(dbe_index_t* ind, dbe_indsea_t* sea) {
    // Leaving early makes removal harmless for a search that is not linked, so unregistering a
    // search whose positions were released earlier, or beginning its next step, needs no test of
    // its own.
    if (!sea->is_inlru) {
        return;
    }
    if (sea->is_lruprev != nullptr) {
        sea->is_lruprev->is_lrunext = sea->is_lrunext;
    } else {
        ind->ind_lrufirst = sea->is_lrunext;
    }
    if (sea->is_lrunext != nullptr) {
        sea->is_lrunext->is_lruprev = sea->is_lruprev;
    } else {
        ind->ind_lrulast = sea->is_lruprev;
    }
    sea->is_lruprev = nullptr;
    sea->is_lrunext = nullptr;
    sea->is_inlru = false;
}

// The tail is the most recently stepped end of the list, so ind_lrufirst is the first search
// enforce_limit asks to let go. The search must be unlinked beforehand, since linking it twice
// would corrupt the neighbours' links.
void lru_append(dbe_index_t* ind, dbe_indsea_t* sea) {
    ss_dassert(!sea->is_inlru);
    sea->is_lrunext = nullptr;
    sea->is_lruprev = ind->ind_lrulast;
    if (ind->ind_lrulast != nullptr) {
        ind->ind_lrulast->is_lrunext = sea;
    } else {
        ind->ind_lrufirst = sea;
    }
    ind->ind_lrulast = sea;
    sea->is_inlru = true;
}

// While more blocks are counted than the limit allows, the least recently
// stepped searches in the LRU list let their positions go.
void enforce_limit(dbe_index_t* ind) {
    dbe_indsea_t* s = ind->ind_lrufirst;
    while (ind->ind_seabufused > ind->ind_seabuflimit && s != nullptr) {
        // The successor is read before the release, because dbe_indsea_releasepositions ends in
        // dbe_index_searchreleased, which unlinks s and sets its is_lrunext to null. Read
        // afterwards, the walk would stop after one search.
        dbe_indsea_t* next = s->is_lrunext;
        if (!s->is_released) {
            dbe_indsea_releasepositions(s);
        }
        s = next;
    }
}

dbe_bkey_t* buildkey(dbe_index_t* ind, const vtpl_t* vtpl, bool storage, ss_int4_t cnumword,
                     ss_int4_t stmttrxid, int flags) {
    // The key value is built in the index's single buffer and stays owned by the index. The result
    // is good only until the next insert or delete builds its own, so callers use it at once and
    // never free it.
    dbe_bkey_t* k = ind->ind_key;
    if (storage) {
        // A storage key value has no words, so cnumword and stmttrxid go unused on this branch;
        // the storage callers pass 0 for both.
        dbe_bkey_setnotrxleaf(k);
        dbe_bkey_setvtpl(k, vtpl);
        dbe_bkey_setcommitted(k);
    } else {
        dbe_bkey_setleaf(k, cnumword, stmttrxid, vtpl);
    }
    dbe_bkey_setinfobits(k, dbe_index_setkeyflags(flags));
    return k;
}

}  // namespace

// DBE_INDEX_STORAGE has no bit here, as it only chooses the tree. For example, flags 0x06
// (DBE_INDEX_BLOB and DBE_INDEX_CLUST) give DBE_BKEY_BLOB together with DBE_BKEY_CLUST.
ss_byte_t dbe_index_setkeyflags(int flags) {
    ss_byte_t bits = 0;
    if ((flags & DBE_INDEX_COMMITTED) != 0) {
        bits |= DBE_BKEY_COMMITTED;
    }
    if ((flags & DBE_INDEX_BLOB) != 0) {
        bits |= DBE_BKEY_BLOB;
    }
    if ((flags & DBE_INDEX_CLUST) != 0) {
        bits |= DBE_BKEY_CLUST;
    }
    if ((flags & DBE_INDEX_DELETEMARK) != 0) {
        bits |= DBE_BKEY_DELETEMARK;
    }
    return bits;
}

dbe_index_t* dbe_index_init(dbe_gobj_t* go, dbe_cfg_t* cfg, dbe_daddr_t tamselroot, dbe_daddr_t storageroot) {
    // Two null addresses are equal as well but legal: they ask for two new trees, which get roots
    // of their own.
    if (tamselroot == storageroot && tamselroot != DBE_DADDR_NULL) {
        char text[96];
        std::snprintf(text, sizeof text, "Tamsel and storage tree share the root block %ld",
                      static_cast<long>(static_cast<ss_int4_t>(tamselroot)));
        dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, text);
    }
    // The zeroed memory is the starting state of the registry: both lists empty, no search
    // counted, no blocks used, no merge active, and search ids beginning at 0.
    dbe_index_t* ind = static_cast<dbe_index_t*>(SsMemCalloc(1, sizeof(dbe_index_t)));
    ind->ind_go = go;
    ind->ind_ki = go->go_bkeyinfo;
    ind->ind_trxbuf = go->go_trxbuf;
    ind->ind_storage = dbe_btree_init(go, storageroot);
    ind->ind_tamsel = dbe_btree_init(go, tamselroot);
    ind->ind_gatechk = GATE_CHK;
    ind->ind_maxinlineattr = dbe_bkey_getmaxinlineattr();
    // This limit is derived from the longest key the key info allows. Inserts and deletes answer
    // DBE_ERR_TOOLONGKEY above it, while a search asserts that its range ends stay within it.
    ind->ind_maxvtpllen = dbe_bkey_getmaxvtpllen(dbe_bkeyinfo_getmaxkeylen(go->go_bkeyinfo));
    (void)dbe_cfg_getusebtreegate(cfg, &ind->ind_usebtreegate);
    (void)dbe_cfg_getlongseqsearchlimit(cfg, &ind->ind_seqsealimit);
    (void)dbe_cfg_getsearchbufferlimit(cfg, &ind->ind_seabuflimit);
    (void)dbe_cfg_getreadahead(cfg, &ind->ind_readahead);
    (void)dbe_cfg_gettrxearlyvalidate(cfg, &ind->ind_earlyvalidate);
    // The trees were opened before the configuration was read, so the gate setting is handed to
    // them only now.
    dbe_btree_setgate(ind->ind_storage, ind->ind_usebtreegate);
    dbe_btree_setgate(ind->ind_tamsel, ind->ind_usebtreegate);
    ind->ind_key = dbe_bkey_init(ind->ind_ki);
    return ind;
}

void dbe_index_done(dbe_index_t* ind, dbe_daddr_t* p_tamselroot, dbe_daddr_t* p_storageroot) {
    ss_assert(ind->ind_gatechk == GATE_CHK);
    // An open search keeps a pointer to this object and unregisters through it when it is closed,
    // so it would reach freed memory if the index went first.
    ss_assert(ind->ind_nsearches == 0);
    *p_tamselroot = dbe_btree_done(ind->ind_tamsel);
    *p_storageroot = dbe_btree_done(ind->ind_storage);
    dbe_bkey_done(ind->ind_key);
    ind->ind_gatechk = 0;
    SsMemFree(ind);
}

void dbe_index_getroots(dbe_index_t* ind, dbe_daddr_t* p_tamselroot, dbe_daddr_t* p_storageroot) {
    *p_tamselroot = dbe_btree_getrootaddr(ind->ind_tamsel);
    *p_storageroot = dbe_btree_getrootaddr(ind->ind_storage);
}

void dbe_index_initmethods(dbe_index_t* ind, dbe_indmethods_t* m) {
    // The table only points at the index, so ind has to outlive every use of the table.
    m->im_index = ind;
    dbe_indmethods_fill<index_ops>(m);
}

// ---- insert and delete ---------------------------------------------------------------------

int dbe_index_insert(dbe_index_t* ind, long keyid, const vtpl_t* vtpl, ss_int4_t cnumword, ss_int4_t stmttrxid,
                     dbe_mmitrx_t* mt, dbe_mmi_rowidholder_t* rowid, int flags) {
    (void)keyid;
    (void)mt;
    (void)rowid;
    // The length is tested before anything is written into the shared key buffer. A v-tuple of
    // exactly ind_maxvtpllen is still accepted.
    if (vtpl_grosslen(vtpl) > ind->ind_maxvtpllen) {
        return DBE_ERR_TOOLONGKEY;
    }
    if ((flags & DBE_INDEX_STORAGE) != 0) {
        return dbe_index_insertstorage(ind, vtpl, flags);
    }
    dbe_bkey_t* k = buildkey(ind, vtpl, false, cnumword, stmttrxid, flags);
    // What the insert sees beside k lets a unique check of its statement
    // leave the Tamsel tree out (dbe0trx).
    return dbe_btree_insertnoted(ind->ind_tamsel, k);
}

int dbe_index_delete(dbe_index_t* ind, long keyid, const vtpl_t* vtpl, ss_int4_t cnumword, ss_int4_t stmttrxid,
                     dbe_mmitrx_t* mt, int flags, bool* p_lonedelmark) {
    (void)keyid;
    (void)mt;
    // Clearing the answer first leaves it false on the paths that insert no mark: a storage
    // delete, a key that is too long, and the removal of the statement's own version.
    if (p_lonedelmark != nullptr) {
        *p_lonedelmark = false;
    }
    if ((flags & DBE_INDEX_STORAGE) != 0) {
        return dbe_index_deletestorage(ind, vtpl, flags);
    }
    if (vtpl_grosslen(vtpl) > ind->ind_maxvtpllen) {
        return DBE_ERR_TOOLONGKEY;
    }
    // A version the same statement wrote (equal v-tuple and words) is
    // removed instead of being cancelled by a mark beside it: the mark and a
    // later insert of the same v-tuple in that statement would otherwise
    // collide with it, and no reader can need it (the statement's rollback
    // drops everything the statement wrote).  A row value with blobs keeps
    // its mark: an update still copies those blobs into the new row (whose
    // value therefore differs), and the merge frees them with the pair.
    dbe_bkey_t* k = buildkey(ind, vtpl, false, cnumword, stmttrxid, flags & ~DBE_INDEX_DELETEMARK);
    // Both flags are needed to make a row value with blobs. A key value flagged DBE_INDEX_BLOB
    // without DBE_INDEX_CLUST can still be removed directly.
    bool rowblobs = (flags & DBE_INDEX_CLUST) != 0 && (flags & DBE_INDEX_BLOB) != 0;
    // The probe needs the key value without its mark, which is why DBE_INDEX_DELETEMARK was masked
    // out when k was built. With the mark set it would look for an earlier delete mark and not for
    // the version.
    if (!rowblobs && dbe_btree_exists(ind->ind_tamsel, k)) {
        return dbe_btree_delete(ind->ind_tamsel, k);
    }
    // The same buffer now becomes the mark, keeping the v-tuple and both words of the version that
    // was looked for.
    dbe_bkey_setdeletemark(k);
    bool lone = false;
    int rc = dbe_btree_insert(ind->ind_tamsel, k, &lone);
    if (p_lonedelmark != nullptr) {
        *p_lonedelmark = lone;
    }
    return rc;
}

int dbe_index_insertstorage(dbe_index_t* ind, const vtpl_t* vtpl, int flags) {
    // The check is repeated here because this function can also be called directly, without
    // passing through dbe_index_insert.
    if (vtpl_grosslen(vtpl) > ind->ind_maxvtpllen) {
        return DBE_ERR_TOOLONGKEY;
    }
    // The delete-mark flag is dropped, since the storage tree holds committed key values and the
    // merge applies marks instead of moving them.
    dbe_bkey_t* k = buildkey(ind, vtpl, true, 0, 0, flags & ~DBE_INDEX_DELETEMARK);
    return dbe_btree_insert(ind->ind_storage, k, nullptr);
}

int dbe_index_deletestorage(dbe_index_t* ind, const vtpl_t* vtpl, int flags) {
    if (vtpl_grosslen(vtpl) > ind->ind_maxvtpllen) {
        return DBE_ERR_TOOLONGKEY;
    }
    dbe_bkey_t* k = buildkey(ind, vtpl, true, 0, 0, flags & ~DBE_INDEX_DELETEMARK);
    // Unlike the removal of a statement's own version from the Tamsel tree, this delete frees the
    // blobs too, so the key value must be the last user of them.
    return dbe_btree_deletefreeblobs(ind->ind_storage, k);
}

// ---- print and check ---------------------------------------------------------------------

void dbe_index_print(std::FILE* fp, dbe_index_t* ind) {
    std::fprintf(fp, "  Mrgact Btrgate NSea SeqSeaLim Seabuf: used limit\n");
    std::fprintf(fp, "  %6d %7d %4ld %9ld         %4ld %5ld\n", ind->ind_mergeactive ? 1 : 0,
                 ind->ind_usebtreegate ? 1 : 0, ind->ind_nsearches, ind->ind_seqsealimit, ind->ind_seabufused,
                 ind->ind_seabuflimit);
    std::fprintf(fp, "  Tree height: Tamsel %d Storage %d\n", dbe_btree_getheight(ind->ind_tamsel),
                 dbe_btree_getheight(ind->ind_storage));
    std::fprintf(fp, "    TRXBUF:\n");
    dbe_trxbuf_print(fp, ind->ind_trxbuf);
    std::fprintf(fp, "    CACHE:\n");
    dbe_cache_print(fp, ind->ind_go->go_cache);
    std::fprintf(fp, "    INDEX SEARCHES:\n");
    dbe_indsea_printheader(fp);
    // This list also holds searches that released their positions, which the LRU list does not.
    // The newest search is printed first, because registering puts it at the head.
    for (dbe_indsea_t* s = ind->ind_allfirst; s != nullptr; s = s->is_allnext) {
        dbe_indsea_print(fp, s);
    }
}

int dbe_index_checktrees(dbe_index_t* ind, std::FILE* fp) {
    // Both checks run before their answers are combined, so damage in the Tamsel tree does not
    // keep the storage tree's report from being written.
    bool tamsel = dbe_btree_check(ind->ind_tamsel, true, fp);
    bool storage = dbe_btree_check(ind->ind_storage, true, fp);
    return tamsel && storage ? 1 : 0;
}

int dbe_index_printtrees(dbe_index_t* ind, std::FILE* fp) {
    SsFPrintf(fp, "--------------------\n");
    SsFPrintf(fp, "%s", SsCtime(SsTime(nullptr)));
    bool sound[2];
    dbe_btree_t* trees[2] = {ind->ind_tamsel, ind->ind_storage};
    const char* names[2] = {"Tamsel", "Storage"};
    for (int i = 0; i < 2; i++) {
        SsFPrintf(fp, "%s tree:\n", names[i]);
        bool printed = dbe_btree_print(fp, trees[i], true);
        // The check stands on the left of the && so that it runs, and reports to fp, even when
        // printing the tree has already failed.
        sound[i] = dbe_btree_check(trees[i], true, fp) && printed;
        SsFPrintf(fp, sound[i] ? "%s tree is ok.\n" : "%s tree is NOT ok!\n", names[i]);
    }
    return sound[0] && sound[1] ? 1 : 0;
}

void dbe_index_mergestart(dbe_index_t* ind) {
    // The flag serves searches opened from now on, which copy it into is_mergeaware when they are
    // set up; the loop below brings those already open into line.
    ind->ind_mergeactive = true;
    for (dbe_indsea_t* s = ind->ind_allfirst; s != nullptr; s = s->is_allnext) {
        s->is_mergeaware = true;
    }
}

void dbe_index_mergestop(dbe_index_t* ind) {
    for (dbe_indsea_t* s = ind->ind_allfirst; s != nullptr; s = s->is_allnext) {
        // Releasing changes the LRU links but not is_allnext, so this walk stays valid. A started
        // search is also told to reposition, and so finds its place in the trees again at its next
        // step.
        dbe_indsea_releasepositions(s);
        s->is_mergeaware = false;
    }
    ind->ind_mergeactive = false;
}

// A search object that is re-initialised draws a new number too, so an id names one use of the
// object and not the object itself.
long dbe_index_nextsearchid(dbe_index_t* ind) { return ind->ind_searchidctr++; }

// ---- the search registry ---------------------------------------------------------------------

void dbe_index_registersearch(dbe_index_t* ind, dbe_indsea_t* sea) {
    ss_dassert(!sea->is_registered);
    ind->ind_nsearches++;
    sea->is_allprev = nullptr;
    sea->is_allnext = ind->ind_allfirst;
    if (ind->ind_allfirst != nullptr) {
        ind->ind_allfirst->is_allprev = sea;
    }
    ind->ind_allfirst = sea;
    lru_append(ind, sea);
    // The two blocks are counted here without enforcing the limit, so opening searches can push
    // the count above it until the next step of some search brings it down.
    ind->ind_seabufused += 2;
    sea->is_registered = true;
}

void dbe_index_unregistersearch(dbe_index_t* ind, dbe_indsea_t* sea) {
    ss_dassert(sea->is_registered);
    lru_remove(ind, sea);
    // A search that released its positions has already had its two blocks subtracted by
    // dbe_index_searchreleased; subtracting them again would make the count too low and let other
    // searches hold too much.
    if (!sea->is_released) {
        ind->ind_seabufused -= 2;
    }
    if (sea->is_allprev != nullptr) {
        sea->is_allprev->is_allnext = sea->is_allnext;
    } else {
        ind->ind_allfirst = sea->is_allnext;
    }
    if (sea->is_allnext != nullptr) {
        sea->is_allnext->is_allprev = sea->is_allprev;
    }
    ind->ind_nsearches--;
    sea->is_registered = false;
}

void dbe_index_beginstep(dbe_index_t* ind, dbe_indsea_t* sea) {
    // Leaving the list first keeps enforce_limit from releasing the search that is about to step.
    // Its blocks are counted again before the limit is applied: with a limit of 4 and two other
    // searches holding 4, a released search raises the count to 6, and the least recently stepped
    // of the others gives up its 2.
    lru_remove(ind, sea);
    if (sea->is_released) {
        sea->is_released = false;
        ind->ind_seabufused += 2;
    }
    enforce_limit(ind);
}

void dbe_index_endstep(dbe_index_t* ind, dbe_indsea_t* sea) {
    if (!sea->is_inlru) {
        // Appending at the tail after the step is what keeps the list in order of last use.
        lru_append(ind, sea);
    }
}

void dbe_index_searchreleased(dbe_index_t* ind, dbe_indsea_t* sea) {
    lru_remove(ind, sea);
    // Nothing here guards against a second call, which would subtract twice.
    // dbe_indsea_releasepositions does so by returning early when is_released is set, and sets
    // that flag before it calls this.
    ind->ind_seabufused -= 2;
}
