// dbe5imrg: the index merge cursor; see dbe5imrg.h.
#include "engine/dbe5imrg.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssthread.h"
#include "services/su0msgs.h"

namespace {

// Key values of one merge are committed at or below this number (the
// highest transaction number there is).
constexpr ss_int4_t MERGE_MAXTRXNUM = 0x7ffffffe;
// A full step asks the cursor at most this often before it returns.
constexpr int MERGE_MAXNOTFOUND = 10;
// Key values moved in one run at most (dbe_indmerge_t's im_run), and the
// least room for their copies.
constexpr int MERGE_MAXRUN = DBE_INDMERGE_MAXRUN;
constexpr ss_uint4_t MERGE_RUNROOM = 16384;

void errorprint(dbe_indmerge_t* m, const char* file, int line, int rc, const dbe_bkey_t* k) {
    char opts[80];
    std::snprintf(opts, sizeof opts, "/LOG:merge.dbg/UNL/TID:%u/NOD/FLU/NOD",
                  static_cast<unsigned>(SsThrGetId()));
    (void)SsDbgSetOptions(opts);
    SsDbgPrintf("indmerge_errorprint:\n");
    const char* name = su_err_codename(rc);
    SsDbgPrintf("File %s, line %d, rc = %s (%d)\n", file, line, name != nullptr ? name : "", rc);
    SsDbgPrintf("Current merge key:\n");
    if (k != nullptr) {
        dbe_bkey_dprintmasked(0, k);
    }
    dbe_btrsea_errorprintnohdr(&m->im_sea);
    (void)SsDbgSetOptions("/NOL");
}

void fail(dbe_indmerge_t* m, int rc) {
    m->im_failcode = rc;
    m->im_ended = true;
}

// A failing tree operation: the database is inconsistent, which ends the
// program.  While the index checker runs the failure is only printed, and
// the merge ends as failed (its code latched by the database): it moves
// nothing more over a tree the checker is about to report.  0.
int tree_failed(dbe_indmerge_t* m, int line, int rc, const dbe_bkey_t* k) {
    errorprint(m, "dbe5imrg.c", line, rc, k);
    if (!m->im_go->go_checkerrunning) {
        dbe_db_printfileerror("dbe5imrg.c", line, rc, nullptr);
    }
    fail(m, rc);
    return 0;
}

int quick_step(dbe_indmerge_t* m) {
    int rc = dbe_btrsea_nextnode(&m->im_sea);
    switch (rc) {
        case DBE_RC_FOUND:
        case DBE_RC_NOTFOUND:
            return 1;
        case DBE_RC_END:
            m->im_ended = true;
            return 0;
        default:
            fail(m, rc);
            return 0;
    }
}

void add_moved(dbe_indmerge_t* m, long nkeys, const dbe_bkey_t* k) {
    m->im_nmovedkeys += nkeys;
    m->im_nmovedwrites += static_cast<long>(dbe_bkey_getnwrites(k));
    m->im_changed = true;
}

// The version p, already gone from the Tamsel tree, goes into the storage
// tree without its words.  1, or 0 when the insert failed under the
// checker.
int store_version(dbe_indmerge_t* m, const dbe_bkey_t* p) {
    dbe_bkey_copyleaf(m->im_workkey, p);
    dbe_bkey_cleardeletemark(m->im_workkey);
    bool lone = false;
    int rc = dbe_btree_insert(m->im_storage, m->im_workkey, &lone);
    if (rc != 0) {
        return tree_failed(m, __LINE__, rc, m->im_workkey);
    }
    add_moved(m, 1, p);
    return 1;
}

// The version p leaves the Tamsel tree for the storage tree, without its
// words.  1, or 0 when a tree operation failed under the checker.
int move_version(dbe_indmerge_t* m, const dbe_bkey_t* p) {
    int rc = dbe_btree_delete(m->im_tamsel, p);
    if (rc != 0) {
        return tree_failed(m, __LINE__, rc, p);
    }
    return store_version(m, p);
}

// Copies k into the run (false: no room left).
bool run_take(dbe_indmerge_t* m, int n, ss_uint4_t* p_used, const dbe_bkey_t* k) {
    ss_uint4_t len = dbe_bkey_getlength(k);
    if (*p_used + len > m->im_runroom) {
        return false;
    }
    ss_byte_t* at = m->im_runbuf + *p_used;
    std::memcpy(at, k, len);
    m->im_run[n] = dbe_bkey_of(at);
    *p_used += (len + 7u) & ~7u;
    return true;
}

// The cursor's next answer: the one a run looked at last and left, when
// there is one.
int cursor_next(dbe_indmerge_t* m, dbe_srk_t** p_srk) {
    if (m->im_stashed) {
        m->im_stashed = false;
        *p_srk = m->im_stashsrk;
        return m->im_stashrc;
    }
    return dbe_btrsea_next(&m->im_sea, p_srk);
}

// The version in srk, not the last key value of its leaf, begins a run:
// the versions the cursor hands out after it in the same leaf (none a
// delete mark, none of the same row) are taken from the cursor at once,
// leave the Tamsel tree in one pass (dbe_btree_deletefrontrun: those
// stored one after the other at the leaf's front; the others one by one)
// and go into the storage tree one by one.  Every key value of the run
// still counts as a step of its own: the steps after this one only count
// them off, so a merge takes as many steps as before, and between steps
// every key value is in one tree.  The answer that ends the run is left
// for the next step, which takes it as its first one.  1, or 0 when a
// tree operation failed under the checker.
int move_run(dbe_indmerge_t* m, dbe_srk_t* srk) {
    ss_uint4_t used = 0;
    int n = 0;
    bool taken = run_take(m, n, &used, dbe_srk_getkey(srk));
    ss_assert(taken);
    n++;
    while (n < MERGE_MAXRUN && (dbe_srk_getposflags(srk) & 2) == 0) {
        dbe_srk_t* qsrk = nullptr;
        int qrc = dbe_btrsea_next(&m->im_sea, &qsrk);
        const dbe_bkey_t* q = qrc == DBE_RC_FOUND ? dbe_srk_getkey(qsrk) : nullptr;
        if (q == nullptr || dbe_bkey_isdeletemark(q) || (dbe_srk_getposflags(qsrk) & 1) != 0 ||
            dbe_bkey_equalvtpl(q, m->im_run[n - 1]) || !run_take(m, n, &used, q)) {
            m->im_stashed = true;
            m->im_stashrc = qrc;
            m->im_stashsrk = qsrk;
            break;
        }
        n++;
        srk = qsrk;
    }
    if (n == 1) {
        return move_version(m, m->im_run[0]);
    }
    int done = 0;
    int rc = dbe_btree_deletefrontrun(m->im_tamsel, m->im_run, n, &done);
    if (rc != 0) {
        return tree_failed(m, __LINE__, rc, m->im_run[0]);
    }
    m->im_go->go_hooks.h_nmergerunkeys += done;
    for (int j = 0; j < n; j++) {
        if ((j < done ? store_version(m, m->im_run[j]) : move_version(m, m->im_run[j])) == 0) {
            return 0;
        }
    }
    m->im_owed = n - 1;
    return 1;
}

// A delete mark begins its row's key values within the merge level: the
// row's marks come first in key order, then its versions, and each mark
// cancels one version, the oldest first (a row inserted and deleted again
// and again before a merge alternates them in time).  The whole row is
// merged in this one step, so that a merge stopped between steps never
// leaves a mark applied without the version it cancels: the marks leave
// the Tamsel tree, each cancelled version leaves it with its blobs, a
// version left over moves to the storage tree, and a mark left over takes
// the row's stored version (merged earlier) out of the storage tree with
// its blobs.  Key values of the row above the merge level stay where they
// are (the cursor does not return them).
int merge_row(dbe_indmerge_t* m, dbe_srk_t* srk) {
    dbe_bkey_copyleaf(m->im_workkey, dbe_srk_getkey(srk));
    dbe_bkey_cleardeletemark(m->im_workkey);
    long nmarks = 0;
    for (;;) {
        dbe_bkey_t* k = dbe_srk_getkey(srk);
        if (dbe_bkey_isdeletemark(k)) {
            int rc = dbe_btree_delete(m->im_tamsel, k);
            if (rc != 0) {
                return tree_failed(m, __LINE__, rc, k);
            }
            add_moved(m, 1, k);
            nmarks++;
        } else if (nmarks > 0) {
            int rc = dbe_btree_deletefreeblobs(m->im_tamsel, k);
            if (rc != 0) {
                return tree_failed(m, __LINE__, rc, k);
            }
            add_moved(m, 1, k);
            nmarks--;
        } else if (move_version(m, k) == 0) {
            return 0;
        }
        // The next key value of the cursor (the peek keeps k's holder).
        dbe_srk_t* qsrk = nullptr;
        int prc = dbe_btrsea_peeknext(&m->im_sea, &qsrk);
        if (prc != DBE_RC_FOUND && prc != DBE_RC_NOTFOUND && prc != DBE_RC_END) {
            fail(m, prc);
            return 0;
        }
        if (prc != DBE_RC_FOUND || !dbe_bkey_equalvtpl(dbe_srk_getkey(qsrk), m->im_workkey)) {
            break;
        }
        int rc = dbe_btrsea_next(&m->im_sea, &srk);
        ss_rc_assert(rc == DBE_RC_FOUND, rc);
    }
    if (nmarks > 0) {
        int rc = dbe_btree_deletevalue(m->im_storage, m->im_workkey);
        if (rc != 0) {
            return tree_failed(m, __LINE__, rc, m->im_workkey);
        }
    }
    return 1;
}

int full_step(dbe_indmerge_t* m) {
    if (m->im_owed > 0) {
        // A step of the run moved before.
        m->im_owed--;
        return 1;
    }
    dbe_srk_t* srk = nullptr;
    int rc = DBE_RC_NOTFOUND;
    for (int i = 0; i < MERGE_MAXNOTFOUND && rc == DBE_RC_NOTFOUND; i++) {
        rc = cursor_next(m, &srk);
    }
    if (rc == DBE_RC_NOTFOUND) {
        return 1;
    }
    if (rc == DBE_RC_END) {
        m->im_ended = true;
        return 0;
    }
    if (rc != DBE_RC_FOUND) {
        fail(m, rc);
        return 0;
    }
    dbe_bkey_t* p = dbe_srk_getkey(srk);
    if (!dbe_bkey_isdeletemark(p)) {
        if (!m->im_go->go_hooks.h_plainmergerun && (dbe_srk_getposflags(srk) & 2) == 0) {
            return move_run(m, srk);
        }
        return move_version(m, p);
    }
    return merge_row(m, srk);
}

}  // namespace

dbe_indmerge_t* dbe_indmerge_init(void* cd, dbe_index_t* ind, ss_int4_t mergelevel, ss_int4_t commitbound,
                                  long readahead) {
    dbe_indmerge_t* m = new dbe_indmerge_t{};
    m->im_index = ind;
    m->im_go = dbe_index_getgobj(ind);
    m->im_tamsel = dbe_index_gettamsel(ind);
    m->im_storage = dbe_index_getstorage(ind);
    m->im_quick = mergelevel == 0;
    m->im_kc = dbe_btrsea_keycons_t{nullptr, nullptr, nullptr, cd};
    dbe_trxbuf_t* tb = dbe_index_gettrxbuf(ind);
    m->im_valid = dbe_btrsea_valid_t{1, mergelevel, 0, MERGE_MAXTRXNUM, tb};
    m->im_commitbound = commitbound;
    m->im_idbound = dbe_trxbuf_getlimit(tb);
    m->im_workkey = dbe_bkey_init(dbe_index_getbkeyinfo(ind));
    dbe_bkey_setnotrxleaf(m->im_workkey);
    dbe_bkey_setcommitted(m->im_workkey);
    ss_uint4_t maxkey = dbe_bkeyinfo_getmaxkeylen(dbe_index_getbkeyinfo(ind));
    m->im_runroom = std::max(MERGE_RUNROOM, 2 * maxkey);
    m->im_runbuf = static_cast<ss_byte_t*>(SsMemAlloc(m->im_runroom));
    m->im_owed = 0;
    m->im_stashed = false;
    dbe_btrsea_initformerge(&m->im_sea, m->im_tamsel, &m->im_kc, &m->im_valid, true);
    dbe_btrsea_setlongseq(&m->im_sea);
    dbe_btrsea_setreadahead(&m->im_sea, static_cast<int>(std::min(readahead, dbe_index_getreadahead(ind))));
    dbe_index_mergestart(ind);
    return m;
}

int dbe_indmerge_advance(dbe_indmerge_t* m, unsigned int n) {
    if (m->im_ended) {
        return 0;
    }
    m->im_changed = false;
    int rc = 1;
    for (unsigned int i = 0; i < n && rc != 0; i++) {
        rc = m->im_quick ? quick_step(m) : full_step(m);
    }
    return rc;
}

void dbe_indmerge_getprogress(dbe_indmerge_t* m, long* p_nkeys, long* p_nwrites) {
    if (dbe_btree_getheight(m->im_tamsel) == 1) {
        *p_nkeys = INT_MAX;
        *p_nwrites = INT_MAX;
        return;
    }
    *p_nkeys = dbe_btrsea_getnpurgedkeys(&m->im_sea) + m->im_nmovedkeys;
    *p_nwrites = dbe_btrsea_getnpurgedbytes(&m->im_sea) + m->im_nmovedwrites;
}

void dbe_indmerge_done(dbe_indmerge_t* m) {
    dbe_btrsea_done(&m->im_sea);
    dbe_index_mergestop(m->im_index);
    if (m->im_ended && m->im_failcode == 0) {
        dbe_trxbuf_purge(dbe_index_gettrxbuf(m->im_index), m->im_commitbound, m->im_idbound);
    }
    dbe_bkey_done(m->im_workkey);
    SsMemFree(m->im_runbuf);
    delete m;
}
