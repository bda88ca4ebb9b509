// dbe5isea: the index search over the Tamsel and storage trees, and the
// Tamsel-only search of the transaction checks.
//
// Positions.  The full key order is: v-tuple, then delete marks before
// versions, then the statement transaction id (0 for the wordless key
// values of the storage tree; ids are 1 to 0x7ffffffd).  So for a v-tuple V
// the key value {V, delete mark, 0} lies before every version of V and
// {V, 0x7ffffffe} after all of them, and a key value k is followed by
// {k's v-tuple, k's mark, id + 1} and preceded by {..., id - 1}.  A reset
// B-tree cursor steps forwards to key values not below its position and
// backwards to key values not above it.
#include "engine/dbe5isea.h"

#include <algorithm>
#include <cstdio>

#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"

namespace {

constexpr ss_int4_t MAXTRX = 0x7ffffffe;
constexpr ss_uint4_t GATE_CHK = 0xf000f000u;

// dest := the leaf key value {vtpl, words 0 and trx}, delete-marked when
// delmark (dest must not hold vtpl).
void setkey(dbe_bkey_t* dest, const vtpl_t* vtpl, bool delmark, ss_int4_t trx) {
    dbe_bkey_setleaf(dest, 0, trx, vtpl);
    if (delmark) {
        dbe_bkey_setdeletemark(dest);
    }
}

dbe_bkey_t* curkey(dbe_indsea_cur_t* c) { return dbe_srk_getkey(c->c_srk); }

void cur_start(dbe_indsea_t* sea, dbe_indsea_cur_t* c, dbe_btree_t* tree, bool storage) {
    // A cursor kept from an earlier search is re-initialised in place, its
    // buffers kept.
    if (sea->is_curinit) {
        dbe_btrsea_reinit(&c->c_sea, tree, &sea->is_kc, &sea->is_valid, false, sea->is_V, sea->is_K, sea->is_O);
    } else {
        dbe_btrsea_init(&c->c_sea, tree, &sea->is_kc, &sea->is_valid, false, sea->is_V, sea->is_K, sea->is_O);
    }
    if (sea->is_lockcheck && !storage) {
        dbe_btrsea_setlockcheck(&c->c_sea);
    }
    if (!sea->is_noreadahead) {
        long r = std::min(dbe_index_getreadahead(sea->is_index), static_cast<long>(sea->is_readaheadsize / 2));
        dbe_btrsea_setreadahead(&c->c_sea, static_cast<int>(r));
    }
    if (storage && sea->is_longseq) {
        dbe_btrsea_setlongseq(&c->c_sea);
    }
    c->c_srk = nullptr;
    c->c_rc = DBE_RC_NOTFOUND;
    c->c_valid = false;
}

bool started(const dbe_indsea_t* sea) { return (sea->is_flags & DBE_INDSEA_NOTSTARTED) == 0; }

// The last key value consumed in the walking direction.
const dbe_bkey_t* poskey(const dbe_indsea_t* sea) { return sea->is_posislast ? sea->is_lastkey : sea->is_poskey; }

// Both cursors at k: the next forward step gives key values from k on, the
// next backward one key values up to k.
void reposition_at(dbe_indsea_t* sea, const dbe_bkey_t* k) {
    dbe_btrsea_reset(&sea->is_tamsel.c_sea, k);
    sea->is_tamsel.c_valid = false;
    dbe_btrsea_reset(&sea->is_storage.c_sea, k);
    sea->is_storage.c_valid = false;
    sea->is_atend = 0;
    sea->is_flags &= ~DBE_INDSEA_REPOSITION;
}

// Both cursors at the range's begin (forward) or end.
void reposition_edge(dbe_indsea_t* sea, bool fwd) {
    for (dbe_indsea_cur_t* c : {&sea->is_tamsel, &sea->is_storage}) {
        dbe_bkrs_t* r = c->c_sea.bs_range;
        dbe_btrsea_reset(&c->c_sea, fwd ? r->kr_begin : r->kr_end);
        c->c_valid = false;
    }
    sea->is_atend = 0;
    sea->is_flags &= ~DBE_INDSEA_REPOSITION;
}

// Just after (forward) or before the last key value consumed, or at the
// edge when none was.  True when a row being counted is read again from its
// start.
bool reposition_frompos(dbe_indsea_t* sea, bool fwd) {
    // A row whose marks and versions are still being counted is read again
    // from its first key value in the walking direction, its count started
    // afresh: nothing of it was handed out yet, and a merge may have moved
    // or removed some of its key values meanwhile.
    if (fwd && sea->is_ndelmark > 0) {
        setkey(sea->is_tmpkey, dbe_bkey_getvtpl(sea->is_delmarkkey), true, 0);
        sea->is_ndelmark = 0;
        reposition_at(sea, sea->is_tmpkey);
        return true;
    }
    if (!fwd && sea->is_held) {
        setkey(sea->is_tmpkey, dbe_bkey_getvtpl(dbe_srk_getkey(sea->is_heldsrk)), false, MAXTRX);
        sea->is_held = false;
        reposition_at(sea, sea->is_tmpkey);
        return true;
    }
    if (!sea->is_haspos) {
        reposition_edge(sea, fwd);
        return false;
    }
    const dbe_bkey_t* p = poskey(sea);
    if (!fwd && sea->is_haslast && dbe_bkey_equalvtpl(p, sea->is_lastkey)) {
        // Backwards, the row of the last key value consumed was handed out
        // whole: the walk goes on below all of its key values.  A merge may
        // have moved its versions into the storage tree with lower
        // transaction numbers, below the place just before the one consumed.
        setkey(sea->is_tmpkey, dbe_bkey_getvtpl(p), true, 0);
        reposition_at(sea, sea->is_tmpkey);
        return false;
    }
    ss_int4_t trx = dbe_bkey_gettrxnum(p);
    setkey(sea->is_tmpkey, dbe_bkey_getvtpl(p), dbe_bkey_isdeletemark(p), fwd ? trx + 1 : trx - 1);
    reposition_at(sea, sea->is_tmpkey);
    return false;
}

void start(dbe_indsea_t* sea, bool fwd) {
    sea->is_flags &= ~DBE_INDSEA_NOTSTARTED;
    dbe_index_t* ind = sea->is_index;
    cur_start(sea, &sea->is_tamsel, dbe_index_gettamsel(ind), false);
    cur_start(sea, &sea->is_storage, dbe_index_getstorage(ind), true);
    sea->is_curinit = true;
    if (!fwd) {
        reposition_edge(sea, false);
    }
    sea->is_dir = fwd ? 1 : 0;
}

void cur_fill(dbe_indsea_cur_t* c, bool fwd) {
    if (!c->c_valid) {
        c->c_rc = fwd ? dbe_btrsea_next(&c->c_sea, &c->c_srk) : dbe_btrsea_prev(&c->c_sea, &c->c_srk);
        c->c_valid = true;
    }
}

// The report of a key value found in both trees, naming both leaves.
[[noreturn]] void both_trees(const dbe_indsea_cur_t* t, const dbe_indsea_cur_t* s) {
    auto addr = [](const dbe_indsea_cur_t* c) {
        const dbe_bnode_t* n = c->c_sea.bs_leaf;
        return n != nullptr ? static_cast<long>(n->n_addr) : -1L;
    };
    char text[160];
    std::snprintf(text, sizeof text,
                  "illegal index block contents (key value in both trees), addr %ld, other tree's addr %ld",
                  addr(s), addr(t));
    dbe_db_printfileerror(SS_SRC_FILE, __LINE__, 0, text);
}

bool haskey(int rc) { return rc == DBE_RC_FOUND || rc == DBE_RC_LOCKTUPLE; }

// A cursor's pending result carries a key value: a visible one, or one it
// skipped (1001 with the skipped key value in its holder).
bool hasposition(const dbe_indsea_cur_t* c) {
    return haskey(c->c_rc) || (c->c_rc == DBE_RC_NOTFOUND && c->c_srk != nullptr);
}

// The next result of the merged stream: each cursor's look-ahead brought up
// to date, then the one whose key value comes first in the walking
// direction, a skipped one (1001) included: using up a skipped key value
// moves the stream's position to it, so every key value of the other tree
// before it must have been handed out first.  A cursor that failed, or
// skipped without a key value, goes first.
int peek(dbe_indsea_t* sea, bool fwd, dbe_indsea_cur_t** p_c) {
    dbe_indsea_cur_t* t = &sea->is_tamsel;
    dbe_indsea_cur_t* s = &sea->is_storage;
    cur_fill(t, fwd);
    cur_fill(s, fwd);
    for (dbe_indsea_cur_t* c : {t, s}) {
        if (!hasposition(c) && c->c_rc != DBE_RC_END) {
            *p_c = c;
            return c->c_rc;
        }
    }
    if (t->c_rc == DBE_RC_END && s->c_rc == DBE_RC_END) {
        *p_c = nullptr;
        return DBE_RC_END;
    }
    if (t->c_rc == DBE_RC_END || s->c_rc == DBE_RC_END) {
        *p_c = t->c_rc == DBE_RC_END ? s : t;
        return (*p_c)->c_rc;
    }
    int cmp = dbe_bkey_compare(curkey(t), curkey(s));
    if (cmp == 0) {
        // A key value is in one tree only: the merge moves it.  Found in
        // both, the file is damaged (a leaf written over by a leaf of the
        // other tree, or a node copied into it).
        both_trees(t, s);
    }
    *p_c = (fwd ? cmp < 0 : cmp > 0) ? t : s;
    return (*p_c)->c_rc;
}

// The cursor's pending key value is used up: the stream's position moves
// past it.  During an index merge a key value at its leaf's edge makes the
// next step find its place again, since the merge may move key values
// between the trees there.
// handedout: the key value is the one just handed out, in is_lastkey.
void consume(dbe_indsea_t* sea, dbe_indsea_cur_t* c, bool fwd, bool handedout = false) {
    c->c_valid = false;
    if (c->c_srk == nullptr) {
        return;
    }
    if (handedout) {
        sea->is_posislast = true;
    } else {
        dbe_bkey_copy(sea->is_poskey, curkey(c));
        sea->is_posislast = false;
    }
    sea->is_haspos = true;
    if (sea->is_mergeaware && (dbe_srk_getposflags(c->c_srk) & (fwd ? 2 : 1)) != 0) {
        sea->is_flags |= DBE_INDSEA_REPOSITION;
    }
}

void sethandedout(dbe_indsea_t* sea, const dbe_bkey_t* k) {
    if (sea->is_posislast) {
        // The position stays where it is: the two buffers change places
        // (both are built for the index's longest key value) instead of a
        // copy, and k never lives in either.
        std::swap(sea->is_poskey, sea->is_lastkey);
        sea->is_posislast = false;
    }
    dbe_bkey_copy(sea->is_lastkey, k);
    sea->is_haslast = true;
}

// The step stops on c's key value: it is the last one handed out and the
// current one, and it is used up in the walking direction.
int handout(dbe_indsea_t* sea, dbe_indsea_cur_t* c, bool fwd, int rc, dbe_srk_t** p_srk) {
    sea->is_posislast = false;  // the position moves to the key value at once
    sethandedout(sea, curkey(c));
    sea->is_cur = c;
    consume(sea, c, fwd, true);
    *p_srk = c->c_srk;
    return rc;
}

int unexpected(int rc) {
    if (rc != DBE_ERR_ASSERT) {
        ss_rc_error(rc);
    }
    return rc;
}

// A change of walking direction: the walk resumes beside the last key value
// handed out, on the side it now goes to, so that the row before (or after)
// the current one comes next.
void change_direction(dbe_indsea_t* sea, bool fwd) {
    sea->is_ndelmark = 0;
    sea->is_held = false;
    sea->is_flags &= ~(DBE_INDSEA_RETRY | DBE_INDSEA_REPOSITION);
    int oldedge = fwd ? -1 : 1;
    if (sea->is_atend == oldedge) {
        reposition_edge(sea, fwd);
    } else if (sea->is_haslast) {
        const dbe_bkey_t* k = sea->is_lastkey;
        if (fwd) {
            setkey(sea->is_tmpkey, dbe_bkey_getvtpl(k), false, MAXTRX);
        } else {
            setkey(sea->is_tmpkey, dbe_bkey_getvtpl(k), true, 0);
        }
        reposition_at(sea, sea->is_tmpkey);
    } else {
        (void)reposition_frompos(sea, fwd);
    }
    sea->is_dir = fwd ? 1 : 0;
}

// What the next step starts from: the first step, a change of direction, a
// retry of the row refused last (all its versions read again), or the place
// after released positions.  True when the row being counted is read again
// from its start: that step counts it to its end without answering 1001 on
// the way, since a step that stopped inside the row again would read it
// again from its start on the next call, and, while the merge stands still
// between the calls, find the same leaf edge and stop at the same place for
// ever.
bool prepare(dbe_indsea_t* sea, bool fwd) {
    if (!started(sea)) {
        start(sea, fwd);
    } else if ((sea->is_dir == 1) != fwd) {
        change_direction(sea, fwd);
    } else if ((sea->is_flags & DBE_INDSEA_RETRY) != 0) {
        sea->is_flags &= ~DBE_INDSEA_RETRY;
        const vtpl_t* v = dbe_bkey_getvtpl(sea->is_lastkey);
        if (fwd) {
            setkey(sea->is_tmpkey, v, true, 0);
            sea->is_ndelmark = 0;
        } else {
            setkey(sea->is_tmpkey, v, false, MAXTRX);
            sea->is_held = false;
        }
        reposition_at(sea, sea->is_tmpkey);
    } else if ((sea->is_flags & DBE_INDSEA_REPOSITION) != 0) {
        return reposition_frompos(sea, fwd);
    }
    return false;
}

int do_next(dbe_indsea_t* sea, dbe_srk_t** p_srk) {
    bool reread = prepare(sea, true);
    *p_srk = nullptr;
    if (sea->is_atend == 1) {
        return DBE_RC_END;
    }
    for (;;) {
        dbe_indsea_cur_t* c;
        int rc = peek(sea, true, &c);
        switch (rc) {
            case DBE_RC_END:
                sea->is_atend = 1;
                sea->is_ndelmark = 0;
                return DBE_RC_END;
            case DBE_RC_NOTFOUND:
                consume(sea, c, true);
                if (reread && sea->is_ndelmark > 0) {
                    continue;
                }
                return DBE_RC_NOTFOUND;
            case DBE_RC_LOCKTUPLE:
                sea->is_flags |= DBE_INDSEA_RETRY;
                return handout(sea, c, true, rc, p_srk);
            case DBE_RC_FOUND:
                break;
            default:
                return unexpected(rc);
        }
        dbe_bkey_t* k = curkey(c);
        if (sea->is_ndelmark > 0 && !dbe_bkey_equalvtpl(k, sea->is_delmarkkey)) {
            // The marks' versions are not visible here.
            sea->is_ndelmark = 0;
        }
        if (dbe_bkey_isdeletemark(k)) {
            if (sea->is_ndelmark++ == 0) {
                dbe_bkey_copy(sea->is_delmarkkey, k);
            }
            consume(sea, c, true);
            continue;
        }
        if (sea->is_ndelmark > 0) {
            // A version a pending delete mark cancels.
            sea->is_ndelmark--;
            consume(sea, c, true);
            if (reread && sea->is_ndelmark > 0) {
                continue;
            }
            return DBE_RC_NOTFOUND;
        }
        return handout(sea, c, true, DBE_RC_FOUND, p_srk);
    }
}

int handout_held(dbe_indsea_t* sea, dbe_srk_t** p_srk) {
    sea->is_held = false;
    sethandedout(sea, dbe_srk_getkey(sea->is_heldsrk));
    *p_srk = sea->is_heldsrk;
    return DBE_RC_FOUND;
}

int do_prev(dbe_indsea_t* sea, dbe_srk_t** p_srk) {
    bool reread = prepare(sea, false);
    *p_srk = nullptr;
    if (sea->is_atend == -1) {
        return DBE_RC_END;
    }
    for (;;) {
        dbe_indsea_cur_t* c;
        int rc = peek(sea, false, &c);
        switch (rc) {
            case DBE_RC_END:
                sea->is_atend = -1;
                if (sea->is_held) {
                    return handout_held(sea, p_srk);
                }
                return DBE_RC_END;
            case DBE_RC_NOTFOUND:
                consume(sea, c, false);
                if (reread && sea->is_held) {
                    continue;
                }
                return DBE_RC_NOTFOUND;
            case DBE_RC_LOCKTUPLE:
                if (sea->is_held) {
                    return handout_held(sea, p_srk);
                }
                sea->is_flags |= DBE_INDSEA_RETRY;
                return handout(sea, c, false, rc, p_srk);
            case DBE_RC_FOUND:
                break;
            default:
                return unexpected(rc);
        }
        dbe_bkey_t* k = curkey(c);
        if (sea->is_held && !dbe_bkey_equalvtpl(k, dbe_srk_getkey(sea->is_heldsrk))) {
            // All of the held row's versions and marks are counted: it has
            // more versions than marks (else it was dropped). k stays
            // pending for the next call.
            return handout_held(sea, p_srk);
        }
        if (dbe_bkey_isdeletemark(k)) {
            consume(sea, c, false);
            if (sea->is_held && ++sea->is_nheldmark >= sea->is_nheldver) {
                // As many marks as versions: the row is deleted; its
                // remaining marks are skipped.
                sea->is_held = false;
                return DBE_RC_NOTFOUND;
            }
            continue;
        }
        if (sea->is_held) {
            sea->is_nheldver++;
        } else {
            // The newest version of its row (versions come backwards in
            // descending order, before the row's marks).
            dbe_srk_copy(sea->is_heldsrk, c->c_srk);
            sea->is_held = true;
            sea->is_nheldver = 1;
            sea->is_nheldmark = 0;
            sea->is_cur = c;
        }
        consume(sea, c, false);
    }
}

}  // namespace

namespace {

// dest := the range end key (allocated on first use, then reused), or null.
void setrangekey(dbe_bkey_t** dest, dbe_index_t* ind, const vtpl_t* vtpl, bool begin) {
    if (vtpl == nullptr) {
        return;
    }
    ss_assert(vtpl_grosslen(vtpl) <= dbe_index_getmaxvtpllen(ind));
    if (*dest == nullptr) {
        *dest = dbe_bkey_init(dbe_index_getbkeyinfo(ind));
    }
    setkey(*dest, vtpl, begin, begin ? 0 : MAXTRX);
}

// The state of a new search over sea's buffers (the key buffers of the
// record are kept, all else starts afresh), registered with the index.
void setup(dbe_indsea_t* sea, rs_sysi_t* cd, dbe_index_t* ind, const dbe_btrsea_valid_t* valid,
           const dbe_indrange_t* range, const std::vector<dbe_btrsea_cons_t>* cons) {
    dbe_indsea_t keep = *sea;
    *sea = dbe_indsea_t{};
    sea->is_beginkey = keep.is_beginkey;
    sea->is_endkey = keep.is_endkey;
    sea->is_delmarkkey = keep.is_delmarkkey;
    sea->is_lastkey = keep.is_lastkey;
    sea->is_poskey = keep.is_poskey;
    sea->is_tmpkey = keep.is_tmpkey;
    sea->is_heldsrk = keep.is_heldsrk;
    sea->is_curinit = keep.is_curinit;
    sea->is_tamsel.c_sea = keep.is_tamsel.c_sea;
    sea->is_storage.c_sea = keep.is_storage.c_sea;
    dbe_bkeyinfo_t* ki = dbe_index_getbkeyinfo(ind);
    for (dbe_bkey_t** k : {&sea->is_delmarkkey, &sea->is_lastkey, &sea->is_poskey, &sea->is_tmpkey}) {
        if (*k == nullptr) {
            *k = dbe_bkey_init(ki);
        }
    }
    if (sea->is_heldsrk == nullptr) {
        sea->is_heldsrk = dbe_srk_init(ki);
    }
    sea->is_flags = DBE_INDSEA_NOTSTARTED;
    sea->is_index = ind;
    setrangekey(&sea->is_beginkey, ind, range->ir_begin, true);
    setrangekey(&sea->is_endkey, ind, range->ir_end, false);
    sea->is_kc.kc_beginkey = range->ir_begin != nullptr ? sea->is_beginkey : nullptr;
    sea->is_kc.kc_endkey = range->ir_end != nullptr ? sea->is_endkey : nullptr;
    sea->is_kc.kc_conslist = cons;
    sea->is_kc.kc_cd = cd;
    sea->is_valid = *valid;
    sea->is_valid.v_trxbuf = dbe_index_gettrxbuf(ind);
    sea->is_cd = cd;
    sea->is_dir = 1;
    sea->is_O = ind->ind_earlyvalidate;
    sea->is_id = dbe_index_nextsearchid(ind);
    sea->is_mergeaware = dbe_index_ismergeactive(ind);
    sea->is_gate = GATE_CHK;
    sea->is_readaheadsize = 8;
    dbe_index_registersearch(ind, sea);
}

// The range keys as the key-range check reads them: a missing end of the
// range has no key even when sea keeps a buffer for one.
const dbe_bkey_t* beginkey(const dbe_indsea_t* sea) { return sea->is_kc.kc_beginkey; }
const dbe_bkey_t* endkey(const dbe_indsea_t* sea) { return sea->is_kc.kc_endkey; }

}  // namespace

dbe_indsea_t* dbe_indsea_init(rs_sysi_t* cd, dbe_index_t* ind, long keyid, const dbe_btrsea_valid_t* valid,
                              const dbe_indrange_t* range, const std::vector<dbe_btrsea_cons_t>* cons,
                              int lockmode) {
    (void)keyid;
    (void)lockmode;
    dbe_indsea_t* sea = static_cast<dbe_indsea_t*>(SsMemCalloc(1, sizeof(dbe_indsea_t)));
    setup(sea, cd, ind, valid, range, cons);
    return sea;
}

void dbe_indsea_idle(dbe_indsea_t* sea) {
    ss_assert(sea->is_gate == GATE_CHK);
    if (sea->is_registered) {
        dbe_index_unregistersearch(sea->is_index, sea);
    }
    // The cursors let go of their leaves and stay initialised: the next
    // start re-initialises them in place.
    if (started(sea)) {
        dbe_btrsea_releasenode(&sea->is_tamsel.c_sea);
        dbe_btrsea_releasenode(&sea->is_storage.c_sea);
        sea->is_flags |= DBE_INDSEA_NOTSTARTED;
    }
}

void dbe_indsea_reinit(dbe_indsea_t* sea, rs_sysi_t* cd, dbe_index_t* ind, long keyid,
                       const dbe_btrsea_valid_t* valid, const dbe_indrange_t* range,
                       const std::vector<dbe_btrsea_cons_t>* cons, int lockmode) {
    (void)keyid;
    (void)lockmode;
    dbe_indsea_idle(sea);
    setup(sea, cd, ind, valid, range, cons);
}

void dbe_indsea_done(dbe_indsea_t* sea) {
    dbe_indsea_idle(sea);
    if (sea->is_curinit) {
        dbe_btrsea_done(&sea->is_tamsel.c_sea);
        dbe_btrsea_done(&sea->is_storage.c_sea);
    }
    for (dbe_bkey_t* k : {sea->is_beginkey, sea->is_endkey, sea->is_delmarkkey, sea->is_lastkey, sea->is_poskey,
                          sea->is_tmpkey}) {
        if (k != nullptr) {
            dbe_bkey_done(k);
        }
    }
    dbe_srk_done(sea->is_heldsrk);
    sea->is_gate = 0;
    SsMemFree(sea);
}

int dbe_indsea_next(dbe_indsea_t* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt, long lockwait,
                    dbe_srk_t** p_srk) {
    (void)stmttrxid;
    (void)mt;
    (void)lockwait;
    dbe_index_beginstep(sea->is_index, sea);
    int rc = do_next(sea, p_srk);
    dbe_index_endstep(sea->is_index, sea);
    return rc;
}

int dbe_indsea_prev(dbe_indsea_t* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt, long lockwait,
                    dbe_srk_t** p_srk) {
    (void)stmttrxid;
    (void)mt;
    (void)lockwait;
    dbe_index_beginstep(sea->is_index, sea);
    int rc = do_prev(sea, p_srk);
    dbe_index_endstep(sea->is_index, sea);
    return rc;
}

namespace {

// The leaf count of dbe_indsea_countleaf, inside the index step.
long countleaf(dbe_indsea_t* sea, dbe_srk_t** p_srk) {
    dbe_indsea_cur_t* s = &sea->is_storage;
    dbe_indsea_cur_t* t = &sea->is_tamsel;
    // Right after a key value of the storage tree was handed out forwards,
    // with nothing pending: no row's marks being counted, no retry, no
    // reposition.
    if (!started(sea) || sea->is_dir != 1 || (sea->is_flags & (DBE_INDSEA_RETRY | DBE_INDSEA_REPOSITION)) != 0 ||
        sea->is_atend != 0 || sea->is_ndelmark != 0 || sea->is_held || !sea->is_haslast || sea->is_cur != s ||
        s->c_valid || s->c_rc != DBE_RC_FOUND || s->c_srk == nullptr) {
        return 0;
    }
    const dbe_bkrs_t* r = s->c_sea.bs_range;
    if ((r->kr_flags & DBE_BKRS_NEXTVALID) == 0) {
        return 0;
    }
    // The Tamsel tree holds nothing (no version, no delete mark) below the
    // storage leaf's upper bound that is not handed out yet.
    cur_fill(t, true);
    if (t->c_rc != DBE_RC_END && (!hasposition(t) || dbe_bkey_compare(curkey(t), r->kr_next) < 0)) {
        return 0;
    }
    long n = dbe_btrsea_countleaf(&s->c_sea);
    if (n == 0) {
        return 0;
    }
    // The last key value counted is handed out as a plain step would.
    s->c_srk = s->c_sea.bs_srk;
    (void)handout(sea, s, true, DBE_RC_FOUND, p_srk);
    return n;
}

}  // namespace

long dbe_indsea_countleaf(dbe_indsea_t* sea, dbe_srk_t** p_srk) {
    dbe_index_beginstep(sea->is_index, sea);
    long n = countleaf(sea, p_srk);
    dbe_index_endstep(sea->is_index, sea);
    return n;
}

void dbe_indsea_reset(dbe_indsea_t* sea, const dbe_btrsea_valid_t* valid) {
    sea->is_valid = *valid;
    sea->is_valid.v_trxbuf = dbe_index_gettrxbuf(sea->is_index);
    if (!started(sea)) {
        return;
    }
    dbe_indsea_clearlongseq(sea);
    sea->is_ndelmark = 0;
    sea->is_held = false;
    sea->is_flags &= ~DBE_INDSEA_RETRY;
    // The walk resumes after the last key value handed out: what was
    // skipped after it may be visible under the new record.
    sea->is_haspos = sea->is_haslast;
    sea->is_posislast = sea->is_haslast;
    dbe_indsea_releasepositions(sea);
    sea->is_flags |= DBE_INDSEA_REPOSITION;
}

void dbe_indsea_gotoend(dbe_indsea_t* sea) {
    if (!started(sea)) {
        start(sea, true);
    }
    sea->is_dir = 1;
    sea->is_atend = 1;
    sea->is_longseq = false;
    sea->is_ndelmark = 0;
    sea->is_held = false;
    sea->is_flags &= ~(DBE_INDSEA_RETRY | DBE_INDSEA_REPOSITION);
}

int dbe_indsea_setposition(dbe_indsea_t* sea, const vtpl_t* vtpl) {
    if (!started(sea)) {
        start(sea, true);
    }
    dbe_bkey_t* k = sea->is_tmpkey;
    setkey(k, vtpl, true, 0);
    if (beginkey(sea) != nullptr && dbe_bkey_compare(k, beginkey(sea)) < 0) {
        dbe_bkey_copy(k, beginkey(sea));
    }
    if (endkey(sea) != nullptr && dbe_bkey_compare(k, endkey(sea)) > 0) {
        dbe_bkey_copy(k, endkey(sea));
    }
    sea->is_ndelmark = 0;
    sea->is_held = false;
    sea->is_haslast = false;
    sea->is_haspos = false;
    sea->is_flags &= ~(DBE_INDSEA_RETRY | DBE_INDSEA_REPOSITION);
    sea->is_dir = 1;
    reposition_at(sea, k);
    return DBE_RC_SUCC;
}

namespace {

// dbe_indsea_restartat (newend false: the end kept) and
// dbe_indsea_restartrange, once the range keys hold the new begin (and end).
void restart(dbe_indsea_t* sea, bool newend) {
    if (!started(sea)) {
        return;  // the first step starts both cursors over the new range
    }
    sea->is_flags &= ~(DBE_INDSEA_RETRY | DBE_INDSEA_REPOSITION);
    sea->is_ndelmark = 0;
    sea->is_held = false;
    sea->is_haslast = false;
    sea->is_haspos = false;
    sea->is_atend = 0;
    sea->is_cur = nullptr;
    sea->is_dir = 1;
    dbe_index_t* ind = sea->is_index;
    for (dbe_indsea_cur_t* c : {&sea->is_tamsel, &sea->is_storage}) {
        bool storage = c == &sea->is_storage;
        bool inleaf = newend ? dbe_btrsea_restartrange(&c->c_sea, sea->is_beginkey, sea->is_endkey)
                             : dbe_btrsea_restartinleaf(&c->c_sea, sea->is_beginkey);
        if (inleaf || dbe_btrsea_restartfromparent(&c->c_sea, sea->is_beginkey, newend ? sea->is_endkey : nullptr)) {
            // The settings a start gives the cursor.
            dbe_btrsea_clearlongseq(&c->c_sea);
            if (storage && sea->is_longseq) {
                dbe_btrsea_setlongseq(&c->c_sea);
            }
            c->c_srk = nullptr;
            c->c_rc = DBE_RC_NOTFOUND;
            c->c_valid = false;
        } else {
            cur_start(sea, c, storage ? dbe_index_getstorage(ind) : dbe_index_gettamsel(ind), storage);
        }
    }
}

}  // namespace

void dbe_indsea_restartat(dbe_indsea_t* sea, const vtpl_t* vtpl) {
    ss_assert(sea->is_gate == GATE_CHK && vtpl != nullptr);
    setrangekey(&sea->is_beginkey, sea->is_index, vtpl, true);
    sea->is_kc.kc_beginkey = sea->is_beginkey;
    restart(sea, false);
}

void dbe_indsea_restartrange(dbe_indsea_t* sea, const vtpl_t* begin, const vtpl_t* end) {
    ss_assert(sea->is_gate == GATE_CHK && begin != nullptr && end != nullptr);
    setrangekey(&sea->is_beginkey, sea->is_index, begin, true);
    setrangekey(&sea->is_endkey, sea->is_index, end, false);
    sea->is_kc.kc_beginkey = sea->is_beginkey;
    sea->is_kc.kc_endkey = sea->is_endkey;
    restart(sea, true);
}

void dbe_indsea_setvalidation(dbe_indsea_t* sea, int kind, bool option) {
    sea->is_V = true;
    sea->is_K = kind;
    sea->is_O = option;
}

void dbe_indsea_setlockcheck(dbe_indsea_t* sea) { sea->is_lockcheck = true; }

long dbe_indsea_getsearchid(dbe_indsea_t* sea) { return sea->is_id; }

int dbe_indsea_getcurkey(dbe_indsea_t* sea, dynvtpl_t* p_vtpl, ss_int4_t* p_stmttrxid) {
    const dbe_bkey_t* k;
    if (sea->is_haslast && !sea->is_held && sea->is_atend == 0) {
        k = sea->is_lastkey;
    } else if (endkey(sea) != nullptr) {
        k = endkey(sea);
    } else {
        dbe_bkey_setleaf(sea->is_tmpkey, 0, MAXTRX, dbe_bkey_getvtpl(sea->is_lastkey));
        dbe_bkey_setrangeend(sea->is_tmpkey);
        k = sea->is_tmpkey;
    }
    dynvtpl_setvtpl(p_vtpl, dbe_bkey_getvtpl(k));
    *p_stmttrxid = dbe_bkey_hasword2(k) ? dbe_bkey_getword2(k) : 0;
    return 1;
}

void dbe_indsea_setretry(dbe_indsea_t* sea, bool on) {
    if (!started(sea)) {
        return;
    }
    if (on && sea->is_haslast) {
        sea->is_flags |= DBE_INDSEA_RETRY;
    } else {
        sea->is_flags &= ~DBE_INDSEA_RETRY;
    }
}

void dbe_indsea_releasepositions(dbe_indsea_t* sea) {
    if (sea->is_released || !sea->is_registered) {
        return;
    }
    if (started(sea)) {
        dbe_btrsea_releasenode(&sea->is_tamsel.c_sea);
        dbe_btrsea_releasenode(&sea->is_storage.c_sea);
        sea->is_flags |= DBE_INDSEA_REPOSITION;
    }
    sea->is_released = true;
    dbe_index_searchreleased(sea->is_index, sea);
}

void dbe_indsea_release(dbe_indsea_t* sea) { dbe_indsea_releasepositions(sea); }

void dbe_indsea_setlongseq(dbe_indsea_t* sea) {
    sea->is_longseq = true;
    if (started(sea)) {
        dbe_btrsea_setlongseq(&sea->is_storage.c_sea);
    }
}

void dbe_indsea_clearlongseq(dbe_indsea_t* sea) {
    sea->is_longseq = false;
    if (started(sea)) {
        dbe_btrsea_clearlongseq(&sea->is_storage.c_sea);
    }
}

void dbe_indsea_noreadahead(dbe_indsea_t* sea) {
    sea->is_noreadahead = true;
    if (started(sea)) {
        dbe_btrsea_setreadahead(&sea->is_storage.c_sea, 0);
    }
}

void dbe_indsea_setreadaheadsize(dbe_indsea_t* sea, int blocks) { sea->is_readaheadsize = blocks; }

void dbe_indsea_printheader(std::FILE* fp) {
    std::fprintf(fp, "      %-6s %-4s %-4s %-4s %-3s %-3s %-3s %-3s %-3s %-3s %-3s %s\n", "Id", "Dlnx", "Chdl", "Ispk",
                 "Rst", "Mrg", "Ini", "Fwd", "Vld", "Evl", "Lss", "MPBl");
}

void dbe_indsea_print(std::FILE* fp, dbe_indsea_t* sea) {
    std::fprintf(fp, "      %-6ld %-4d %-4d %-4d %-3d %-3d %-3d %-3d %-3d %-3d %-3d %ld\n", sea->is_id,
                 sea->is_ndelmark > 0 ? 1 : 0, sea->is_held ? 1 : 0, 0, (sea->is_flags & DBE_INDSEA_REPOSITION) != 0 ? 1 : 0,
                 sea->is_mergeaware ? 1 : 0, started(sea) ? 0 : 1, sea->is_dir, sea->is_V ? 1 : 0, sea->is_O ? 1 : 0,
                 sea->is_longseq ? 1 : 0, static_cast<long>(sea->is_readaheadsize));
}

// ---- Tamsel-only search --------------------------------------------------------------

namespace {

void tamselsetup(dbe_indsea_tamsel_t* ts, rs_sysi_t* cd, dbe_index_t* ind, ss_int4_t owntrxid, ss_int4_t hi,
                 ss_int4_t lo, const dbe_indrange_t* range, const std::vector<dbe_btrsea_cons_t>* cons) {
    setrangekey(&ts->ts_beginkey, ind, range->ir_begin, true);
    setrangekey(&ts->ts_endkey, ind, range->ir_end, false);
    ts->ts_kc.kc_beginkey = range->ir_begin != nullptr ? ts->ts_beginkey : nullptr;
    ts->ts_kc.kc_endkey = range->ir_end != nullptr ? ts->ts_endkey : nullptr;
    ts->ts_kc.kc_conslist = cons;
    ts->ts_kc.kc_cd = cd;
    ts->ts_valid.v_lo = lo;
    ts->ts_valid.v_hi = hi;
    ts->ts_valid.v_own = owntrxid;
    ts->ts_valid.v_maxstmt = MAXTRX;
    ts->ts_valid.v_trxbuf = dbe_index_gettrxbuf(ind);
}

}  // namespace

dbe_indsea_tamsel_t* dbe_indsea_tamselinit(rs_sysi_t* cd, dbe_index_t* ind, ss_int4_t owntrxid, ss_int4_t hi,
                                           ss_int4_t lo, const dbe_indrange_t* range,
                                           const std::vector<dbe_btrsea_cons_t>* cons, bool option) {
    dbe_indsea_tamsel_t* ts = static_cast<dbe_indsea_tamsel_t*>(SsMemCalloc(1, sizeof(dbe_indsea_tamsel_t)));
    tamselsetup(ts, cd, ind, owntrxid, hi, lo, range, cons);
    dbe_btrsea_init(&ts->ts_sea, dbe_index_gettamsel(ind), &ts->ts_kc, &ts->ts_valid, false, true, 0, option);
    return ts;
}

void dbe_indsea_tamselreinit(dbe_indsea_tamsel_t* ts, rs_sysi_t* cd, dbe_index_t* ind, ss_int4_t owntrxid,
                             ss_int4_t hi, ss_int4_t lo, const dbe_indrange_t* range,
                             const std::vector<dbe_btrsea_cons_t>* cons, bool option) {
    tamselsetup(ts, cd, ind, owntrxid, hi, lo, range, cons);
    dbe_btrsea_reinit(&ts->ts_sea, dbe_index_gettamsel(ind), &ts->ts_kc, &ts->ts_valid, false, true, 0, option);
}

int dbe_indsea_tamselnext(dbe_indsea_tamsel_t* ts, dbe_srk_t** p_srk) { return dbe_btrsea_next(&ts->ts_sea, p_srk); }

void dbe_indsea_tamseldone(dbe_indsea_tamsel_t* ts) {
    dbe_btrsea_done(&ts->ts_sea);
    if (ts->ts_beginkey != nullptr) {
        dbe_bkey_done(ts->ts_beginkey);
    }
    if (ts->ts_endkey != nullptr) {
        dbe_bkey_done(ts->ts_endkey);
    }
    SsMemFree(ts);
}

// ---- storage probe -------------------------------------------------------------------

namespace {

// Adds the probe's answers from a gap to its index's hooks record.
void probecount(dbe_indsea_probe_t* p) {
    if (p->p_ngap != 0) {
        dbe_index_getgobj(p->p_index)->go_hooks.h_nprobegap += p->p_ngap;
        p->p_ngap = 0;
    }
}

}  // namespace

dbe_indsea_probe_t* dbe_indsea_probeinit() {
    return static_cast<dbe_indsea_probe_t*>(SsMemCalloc(1, sizeof(dbe_indsea_probe_t)));
}

int dbe_indsea_probefirst(dbe_indsea_probe_t* p, rs_sysi_t* cd, dbe_index_t* ind, const vtpl_t* vtpl,
                          const vtpl_t** p_first) {
    ss_assert(vtpl != nullptr);
    dbe_btrsea_t* sea = &p->p_sea;
    if (p->p_gap && p->p_open && p->p_index == ind && p->p_kc.kc_cd == cd && dbe_btrsea_iscurrent(sea) &&
        (p->p_gaprc == DBE_RC_END || vtpl_compare(vtpl, dbe_srk_getkeyvtpl(p->p_srk)) <= 0)) {
        // {vtpl, mark, 0} lies in the gap, and the answer after it is the
        // same (a v-tuple not above the answer's v-tuple puts the begin
        // not above the answer).
        p->p_ngap++;
        *p_first = p->p_gaprc == DBE_RC_FOUND ? dbe_srk_getkeyvtpl(p->p_srk) : nullptr;
        return p->p_gaprc;
    }
    p->p_gap = false;
    setrangekey(&p->p_beginkey, ind, vtpl, true);
    if (!p->p_open || p->p_index != ind || p->p_kc.kc_cd != cd) {
        p->p_kc = dbe_btrsea_keycons_t{p->p_beginkey, nullptr, nullptr, cd};
        probecount(p);
        p->p_index = ind;
        if (p->p_curinit) {
            dbe_btrsea_reinit(sea, dbe_index_getstorage(ind), &p->p_kc, nullptr, false, false, 0, false);
        } else {
            dbe_btrsea_init(sea, dbe_index_getstorage(ind), &p->p_kc, nullptr, false, false, 0, false);
            p->p_curinit = true;
        }
        p->p_open = true;
    } else if (!dbe_btrsea_restartinleaf(sea, p->p_beginkey) &&
               !dbe_btrsea_restartfromparent(sea, p->p_beginkey, nullptr)) {
        dbe_btrsea_reinit(sea, dbe_index_getstorage(ind), &p->p_kc, nullptr, false, false, 0, false);
    }
    // Every start takes a position (one move), and the first key value it
    // reads is one more; a leaf left behind is more.
    long moves = dbe_btrsea_getnmoves(sea);
    dbe_srk_t* srk = nullptr;
    int rc;
    do {
        rc = dbe_btrsea_next(sea, &srk);
    } while (rc == DBE_RC_NOTFOUND);
    *p_first = rc == DBE_RC_FOUND ? dbe_srk_getkeyvtpl(srk) : nullptr;
    p->p_gap = (rc == DBE_RC_FOUND || rc == DBE_RC_END) && dbe_btrsea_getnmoves(sea) - moves <= 1 &&
               !dbe_index_getgobj(ind)->go_hooks.h_plaingap;
    p->p_gaprc = rc;
    p->p_srk = srk;
    return rc;
}

void dbe_indsea_probeidle(dbe_indsea_probe_t* p) {
    probecount(p);
    p->p_gap = false;
    if (p->p_open) {
        dbe_btrsea_releasenode(&p->p_sea);
        p->p_open = false;
    }
}

void dbe_indsea_probedone(dbe_indsea_probe_t* p) {
    probecount(p);
    if (p->p_curinit) {
        dbe_btrsea_done(&p->p_sea);
    }
    if (p->p_beginkey != nullptr) {
        dbe_bkey_done(p->p_beginkey);
    }
    SsMemFree(p);
}
