// dbe4srch: relation searches over the index method tables and the cursor
// operations of the table level.
#include "engine/dbe4srch.h"

#include <algorithm>
#include <cstring>

#include "engine/dbe0db.h"
#include "engine/dbe0tref.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe5isea.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/ssqmem.h"
#include "services/su0error.h"
#include "services/su0list.h"
#include "services/su0prof.h"
#include "services/su0slike.h"
#include "types/rs0aval.h"
#include "types/rs0avdsc.h"
#include "types/rs0cons.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"

namespace {

// Rebuilds a plan's constraint list as the vector the key checks read. The vector is emptied
// first, so a reused one keeps nothing of the previous plan, and a null list leaves it empty,
// which the callers take as no constraints. A negative escape character means the LIKE pattern has
// none and becomes SU_LIKE_NOESCAPE.
void convcons(rs_sysi_t* cd, su_list_t* list, std::vector<dbe_btrsea_cons_t>* out) {
    out->clear();
    if (list == nullptr) {
        return;
    }
    su_list_do(list, n) {
        rs_placons_t* pc = static_cast<rs_placons_t*>(su_listnode_getdata(n));
        int esc = rs_pla_consescchar(cd, pc);
        out->push_back({rs_pla_conskpno(cd, pc), rs_pla_consrelop(cd, pc), rs_pla_consva(cd, pc),
                        esc < 0 ? SU_LIKE_NOESCAPE : esc});
    }
}

// Room for n bytes in a kept buffer.
ss_byte_t* reserve(dbe_search_buf_t* b, std::size_t n) {
    if (n > b->sb_cap) {
        // The capacity doubles from 64 until n fits, so a request for 200 bytes goes 64, 128, 256
        // and a later one for 250 needs no new block.
        std::size_t cap = b->sb_cap == 0 ? 64 : b->sb_cap;
        while (cap < n) {
            cap *= 2;
        }
        // The old bytes are not carried over, and pointers into the old block end here. Callers
        // must write the whole content anew after each reserve, as buildref does.
        SsMemFree(b->sb_p);
        b->sb_p = static_cast<ss_byte_t*>(SsMemAlloc(cap));
        b->sb_cap = cap;
    }
    return b->sb_p;
}

// The reference values of a key value through a plan's recipe (each entry
// its constant or the key value's field), built in b.
const vtpl_t* buildref(rs_sysi_t* cd, su_list_t* recipe, dbe_srk_t* srk, dbe_search_buf_t* b) {
    // The field index gives direct access to the key value's parts by number, so a recipe may name
    // them in any order without walking the key value again for each.
    vtpl_index_t* idx = dbe_srk_getvtplindex(srk);
    auto field = [&](su_list_node_t* n) -> const va_t* {
        rs_platref_t* pt = static_cast<rs_platref_t*>(su_listnode_getdata(n));
        return rs_pla_trefisconst(cd, pt) ? rs_pla_trefva(cd, pt)
                                          : vtpl_index_getva(idx, static_cast<ss_uint4_t>(rs_pla_trefkpno(cd, pt)));
    };
    // The recipe is walked twice: first to add up the gross lengths, with 5 bytes on top of the
    // values, then to append them. vtpl_appva is given no buffer size, so the measuring has to
    // come first and cover the same fields.
    std::size_t n = 5;
    su_list_do(recipe, node) { n += va_grosslen(field(node)); }
    // The reference lives inside b and is overwritten by the next buildref on the same buffer.
    // lookuprow and dbe_search_gettref share sea_refbuf, so neither may count on a reference the
    // other built earlier.
    vtpl_t* t = vtpl_setempty(vtpl_of(reserve(b, n)));
    su_list_do(recipe, node) { vtpl_appva(t, field(node)); }
    return t;
}

// The running statement's id, whose rows the main-memory index hides: 0
// when no statement is open (the index system reads none of it).
ss_int4_t stmttrxid(dbe_search_t* s) {
    return s->sea_trx != nullptr && dbe_trx_isstmtactive(s->sea_trx) ? dbe_trx_getstmttrxid(s->sea_trx) : 0;
}

// The transaction's record of the main-memory index, which a main-memory
// search reads and locks rows under (nullptr for the index system).
dbe_mmitrx_t* mmitrx(dbe_search_t* s) {
    return s->sea_trx != nullptr && s->sea_mainmemory ? dbe_trx_getmmitrx(s->sea_trx) : nullptr;
}

// Replaces the row lookup through the clustering key with one for the present window and
// transaction. sea_fetch, sea_valid and sea_trx must be set before the call. When the plan does
// not fetch, the old lookup is ended and the pointer stays null, which the long-sequential code
// tests for.
void newtrefsea(dbe_search_t* s) {
    if (s->sea_trefsea != nullptr) {
        dbe_trefsea_done(s->sea_trefsea);
        s->sea_trefsea = nullptr;
    }
    if (s->sea_fetch) {
        rs_key_t* ck = rs_relh_clusterkey(s->sea_cd, s->sea_relh);
        s->sea_trefsea = dbe_trefsea_init(s->sea_user, s->sea_methods, rs_key_id(s->sea_cd, ck), &s->sea_valid,
                                          mmitrx(s));
    }
}

// Sets the window of visible rows: lower bound 1, upper bound the read level, the transaction's
// own id, and the database's transaction counter as it stands now. Because the counter is read at
// the call, two calls in one transaction can give different windows. Whoever changes the window of
// an open search must also hand it to the index search and renew the lookups, as dbe_search_settrx
// does.
void setvalid(dbe_search_t* s, ss_int4_t readlevel, ss_int4_t trxid) {
    s->sea_valid = {1, readlevel, trxid, static_cast<ss_int4_t>(dbe_db_getcurtrxid(dbe_user_getdb(s->sea_user))),
                    nullptr};
}

// The current row changed: its reference and looked-up row are stale.
void forgetrow(dbe_search_t* s) {
    s->sea_trefok = false;
    s->sea_rowlooked = false;
    s->sea_checked = false;
}

// The type check of the key value in srk.  Its walk also notes where the
// fields lie, for the row build, unless srk's field index is built already.
void checkheld(const dbe_tuple_keycheck_t* kc, rs_sysi_t* cd, dbe_srk_t* srk) {
    vtpl_index_t* idx = dbe_srk_beginvtplindex(srk, dbe_tuple_keycheck_slots(kc));
    // No index to fill means srk has one already, so the check runs alone. Otherwise the walk
    // fills the index, and dbe_srk_endvtplindex must follow before a reader asks for it.
    if (idx == nullptr) {
        dbe_tuple_keycheck_run(kc, cd, dbe_srk_getkeyvtpl(srk), dbe_srk_hasblobs(srk));
    } else {
        dbe_tuple_keycheck_runindex(kc, cd, dbe_srk_getkeyvtpl(srk), dbe_srk_hasblobs(srk), idx);
        dbe_srk_endvtplindex(srk, true);
    }
}

// The current key value's type check, once per row, before anything reads
// one of its values.
void checkcurrent(dbe_search_t* s) {
    if (!s->sea_checked) {
        checkheld(&s->sea_keycheck, s->sea_cd, s->sea_srk);
        s->sea_checked = true;
    }
}

// The key value rows are built from, and its key: the fetched row or the
// current one.
dbe_srk_t* rowsrk(dbe_search_t* s) { return s->sea_fetch ? s->sea_rowsrk : s->sea_srk; }
rs_key_t* rowkey(dbe_search_t* s) {
    return s->sea_fetch ? rs_relh_clusterkey(s->sea_cd, s->sea_relh) : s->sea_key;
}

// Drops the search's link to its row buffer.
void droprowbuf(dbe_search_t* s) {
    // The search gives up its own link and frees the memory only when that was the last one. A row
    // still linked to the buffer keeps its values, so closing a search does not pull the bytes
    // from under a row already handed out.
    if (s->sea_rowbuf != nullptr && SsQmemLinkDec(s->sea_rowbuf) == 0) {
        SsMemFree(s->sea_rowbuf);
    }
    s->sea_rowbuf = nullptr;
    s->sea_rowbufcap = 0;
}

// A row buffer of at least g bytes attached to row, with the search's own
// link: the kept one when no row but this one holds it, else a new one.
void *attachrowbuf(dbe_search_t* s, rs_tval_t* row, std::size_t g) {
    void* buf = s->sea_rowbuf;
    // The search holds one link and an attached row another. If this row is attached to the kept
    // buffer, a count of 2 means nobody else reads it; if the row is attached elsewhere, the count
    // must be 1. A higher count means another row still borrows from the bytes, and writing over
    // them would change that row's values.
    bool reuse = buf != nullptr && s->sea_rowbufcap >= g &&
                 SsQmemLinkGet(buf) == (row->tv_rowbuf == buf ? 2u : 1u);
    if (!reuse) {
        // The old capacity is read before droprowbuf sets it to 0, so a new buffer is never
        // smaller than the one it replaces. With no buffer yet and g of 300, the size goes 128,
        // 256, 512.
        std::size_t cap = std::max<std::size_t>(s->sea_rowbufcap, 128);
        while (cap < g) {
            cap *= 2;
        }
        droprowbuf(s);
        buf = SsMemAlloc(cap);
        SsQmemLinkInit(buf);
        s->sea_rowbuf = buf;
        s->sea_rowbufcap = cap;
    }
    // The row's values borrowing from its old buffer (perhaps this one) are
    // dropped before the bytes under them change.
    rs_tval_setrowbuf(s->sea_cd, s->sea_ttype, row, buf, false);
    return buf;
}

// The result row: a copy of the key value becomes its row buffer; every
// selected ascending field is referenced in place, a descending one is
// turned back into a value of its own.  A long row of which little is
// referenced is not kept alive: its values are copied out.
void buildrow(dbe_search_t* s, rs_tval_t* row) {
    rs_sysi_t* cd = s->sea_cd;
    dbe_srk_t* srk = rowsrk(s);
    rs_key_t* key = rowkey(s);
    const vtpl_t* kv = dbe_srk_getkeyvtpl(srk);
    va_index_t g = vtpl_grosslen(kv);
    // The key value is copied because the row must keep its values after the search steps on and
    // the holder takes the next key value.
    void* buf = attachrowbuf(s, row, g);
    std::memcpy(buf, kv, g);
    // The index was made over the holder's key value but is used below on the copy. That works
    // because the copy is byte for byte the same, so the noted field places hold for both.
    vtpl_index_t* idx = dbe_srk_getvtplindex(srk);
    std::size_t referenced = 0;
    bool any = false;
    for (int j = 0; s->sea_selpos != nullptr && s->sea_selpos[j] != RS_PLA_SELECT_END; j++) {
        int kpno = s->sea_selpos[j];
        // sea_selpos and sea_sellist run in parallel: entry j of the first is the key part, entry
        // j of the second the row's attribute. A placeholder entry takes up its j but sets nothing
        // in the row, so it is skipped without shifting the later pairs.
        if (kpno == RS_PLA_SELECT_PLACEHOLDER) {
            continue;
        }
        int ano = s->sea_sellist[j];
        const va_t* f = vtpl_index_getva_of(idx, vtpl_of(buf), static_cast<ss_uint4_t>(kpno));
        // Blob fields and fields of zero length are referenced in place even in a descending part;
        // the conversion below is meant for descending values with content.
        if (rs_key_partasc(cd, key, kpno) || va_isblob(f) || va_netlen(f) == 0) {
            (void)rs_tval_setvaref(cd, s->sea_ttype, row, ano, const_cast<va_t*>(f));
            referenced += va_grosslen(f) + 6;
            any = true;
        } else {
            // The value is set as the row's own first, because turning it back changes its bytes,
            // and those in the shared buffer must stay as they are.
            rs_tval_setva(cd, s->sea_ttype, row, ano, f);
            (void)rs_aval_fromdesc(cd, rs_ttype_atype(cd, s->sea_ttype, ano), rs_tval_aval(cd, s->sea_ttype, row, ano));
        }
    }
    // Nothing points into the buffer, for example when each selected part was descending, so the
    // row gives up its link and the search can reuse the buffer for the next row.
    if (!any) {
        rs_tval_releaserowbuf(cd, s->sea_ttype, row);
    } else if (g > 124 && referenced * 10 < static_cast<std::size_t>(g) * 3) {
        // The limit is three tenths of a key value longer than 124 bytes. With g of 1000, 250
        // referenced bytes give 2500 < 3000 and the values are copied out; 300 give 3000, which is
        // not less, and the buffer stays attached.
        rs_tval_detachrowbuf(cd, s->sea_ttype, row);
    }
}

// Locks the current row in the search's lock mode and turns the lock manager's answer into sea_rc
// and a return code, 0 meaning go on. sea_rc must already stand at found, lock-tuple or wait-lock,
// since dbe_search_gettref asserts it. dbe_search_step calls this for a new row and again at its
// start when the last call had to wait.
int lockcurrent(dbe_search_t* s) {
    dbe_tref_t* tref = dbe_search_gettref(s);
    int lrc = dbe_trx_locktuple(s->sea_trx, s->sea_relh, tref, s->sea_trxlockmode, s->sea_timeout, s->sea_testonly);
    ss_rc_assert(lrc >= 0 && lrc <= 3, lrc);
    // The flag makes the next step ask for the same lock again before it moves. sea_rc stays at
    // the wait code, which still lets dbe_search_gettref give the reference for that second try.
    if (lrc == 3) {
        s->sea_flags |= DBE_SEARCH_LOCKWAIT;
        s->sea_rc = DBE_RC_WAITLOCK;
        return DBE_RC_WAITLOCK;
    }
    s->sea_flags &= ~DBE_SEARCH_LOCKWAIT;
    // A refused lock ends differently by kind. In a bouncing search it is a lost update and the
    // transaction is not marked here; otherwise it is a deadlock, which is latched into the
    // transaction so that its later operations fail too.
    if (lrc != 0) {
        if (s->sea_bounce) {
            s->sea_rc = DBE_ERR_LOSTUPDATE;
        } else {
            (void)dbe_trx_setdeadlock(s->sea_trx);
            s->sea_rc = DBE_ERR_DEADLOCK;
        }
        return s->sea_rc;
    }
    // With lock mode 5 on an optimistic relation, holding the lock is not enough: the row may have
    // been changed by another transaction after this one's read level. The test comes after the
    // lock is granted, so that the row cannot be changed by others between test and use.
    if (s->sea_trxlockmode == 5 && s->sea_mode == RS_RELMODE_OPTIMISTIC) {
        int rc = dbe_trx_checklostupdate(s->sea_trx, tref, rs_relh_clusterkey(s->sea_cd, s->sea_relh));
        if (rc != 0) {
            s->sea_rc = rc;
            return rc;
        }
    }
    return 0;
}

// The stored row of the current key value through the clustering key, into
// the second holder: 1000, 1002 when there is none, or an error.
int lookuprow(dbe_search_t* s, dbe_trefsea_t* ts) {
    // The reference is built from the current index key value, not from a row, so this works for
    // an index that holds just part of the columns. An answer other than found goes back as it is,
    // with sea_rowlooked still false.
    const vtpl_t* ref = buildref(s->sea_cd, s->sea_treflist, s->sea_srk, &s->sea_refbuf);
    dbe_srk_t* srk = nullptr;
    int rc = dbe_trefsea_find(ts, ref, stmttrxid(s), &srk);
    if (rc != DBE_RC_FOUND) {
        return rc;
    }
    // The second holder is made at the first lookup and kept until dbe_search_done, so a search
    // that never looks a row up does not pay for it.
    if (s->sea_rowsrk == nullptr) {
        s->sea_rowsrk = dbe_srk_init(dbe_db_getbkeyinfo(dbe_user_getdb(s->sea_user)));
    }
    // Checked in the copy (the copy reads no value), so that the check's
    // walk indexes the fields the row build reads.
    dbe_srk_copy(s->sea_rowsrk, srk);
    checkheld(&s->sea_rowcheck, s->sea_cd, s->sea_rowsrk);
    s->sea_rowlooked = true;
    return DBE_RC_FOUND;
}

// The current row's fetch through the clustering key: 1000, 1001 (no row,
// or the row fails the row constraints) or an error.
int fetchrow(dbe_search_t* s) {
    int rc = lookuprow(s, s->sea_trefsea);
    // The lookup's end code says that this one row is not visible, not that the search is
    // finished. Passed on unchanged it would stop the cursor early, so it becomes not-found and
    // stepping goes on.
    if (rc == DBE_RC_END) {
        return DBE_RC_NOTFOUND;
    }
    if (rc != DBE_RC_FOUND) {
        return rc;
    }
    // These constraints are on the row rather than the index key value, so they can be tested only
    // after the lookup. A rejected row is marked as not looked up, so that it is not taken for the
    // current one.
    if (!s->sea_rowcons.empty() && !dbe_btrsea_constrok(dbe_srk_getkeyvtpl(s->sea_rowsrk), &s->sea_rowcons)) {
        s->sea_rowlooked = false;
        return DBE_RC_NOTFOUND;
    }
    return DBE_RC_FOUND;
}

// Long-sequential detection over a found or rejected key value.
void countstep(dbe_search_t* s, int d) {
    dbe_indmethods_t* m = s->sea_methods;
    // A run in one direction switches the hint on exactly once, when the count equals the limit.
    // With a limit of 3 the first three steps raise the count to 3, the fourth finds 3 and
    // switches it on, and the fifth finds 4 and leaves it alone.
    if (d == s->sea_dir) {
        if (s->sea_nsteps == s->sea_seqlimit) {
            m->im_setlongseq(s->sea_indsea);
            if (s->sea_trefsea != nullptr) {
                dbe_trefsea_setlongseq(s->sea_trefsea);
            }
        }
        s->sea_nsteps++;
        return;
    }
    // A turn of direction ends the run: the hint is taken back if the count had reached the limit,
    // and counting starts again at 0. The turning step itself is not counted.
    if (s->sea_nsteps >= s->sea_seqlimit) {
        m->im_clearlongseq(s->sea_indsea);
        if (s->sea_trefsea != nullptr) {
            dbe_trefsea_clearlongseq(s->sea_trefsea);
        }
    }
    s->sea_dir = d;
    s->sea_nsteps = 0;
}

}  // namespace

// Opens a search for a plan. The order matters: locks and mode are settled before the window,
// since they can change the read level, and the window, the fetch flag and the constraints are
// ready before the lookup and the index search are made from them. The search starts before its
// first row, with sea_rc at the end code, and holds a link to the plan until dbe_search_done.
dbe_search_t* dbe_search_init(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t readlevel, ss_int4_t trxid,
                              rs_ttype_t* ttype, const int* sellist, rs_pla_t* plan, int lockmode) {
    rs_sysi_t* cd = dbe_user_getcd(user);
    ss_rc_assert(lockmode >= 0 && lockmode <= 3, lockmode);
    dbe_search_t* s = new dbe_search_t{};
    s->sea_user = user;
    s->sea_cd = cd;
    s->sea_trx = trx;
    s->sea_ttype = ttype;
    s->sea_sellist = sellist;
    rs_pla_link(cd, plan);
    s->sea_plan = plan;
    s->sea_relh = rs_pla_relh(cd, plan);
    s->sea_key = rs_pla_key(cd, plan);
    // Two checks are prepared: one for key values of the search's index, one for rows fetched
    // through the clustering key. They describe different field lists and must not be exchanged.
    dbe_tuple_keycheck_init(&s->sea_keycheck, cd, s->sea_relh, s->sea_key);
    dbe_tuple_keycheck_init(&s->sea_rowcheck, cd, s->sea_relh, rs_relh_clusterkey(cd, s->sea_relh));
    s->sea_mode = rs_relh_mode(cd, s->sea_relh);
    s->sea_mainmemory = s->sea_mode == RS_RELMODE_MAINMEMORY;
    s->sea_methods = dbe_user_getindmethods(user, s->sea_mainmemory ? 1 : 0);
    s->sea_lockmode = lockmode;
    // Lock mode 0 becomes 3, 1 becomes 5, and 2 and 3 become 6. Mode 5 is the one for which
    // lockcurrent also checks for a lost update.
    s->sea_trxlockmode = lockmode == 0 ? 3 : lockmode == 1 ? 5 : 6;
    s->sea_needlock = trx != nullptr &&
                      dbe_trx_needslock(trx, s->sea_relh, s->sea_trxlockmode, &s->sea_timeout, &s->sea_bounce);
    // The lock is merely tested, not kept, when the transaction needs none, or when the search
    // bounces and was not opened with lock mode 1.
    s->sea_testonly = !s->sea_needlock || (s->sea_bounce && lockmode != 1);
    // A search that takes waiting row locks runs pessimistically: mode 1 brings in the
    // change-count handling of dbe_search_nextorprev, and the caller's read level is replaced by
    // -1. This must come before setvalid, which puts the read level into the window.
    if (s->sea_needlock && !s->sea_bounce) {
        s->sea_mode = 1;
        readlevel = -1;
    } else if (!s->sea_needlock && s->sea_mode == RS_RELMODE_OPTIMISTIC) {
        // Lock mode 0 marks a search that reads an optimistic relation without locks.
        // dbe_search_getvalidaterange gives a range only for such a search, and
        // dbe_search_canrestart accepts no other.
        s->sea_trxlockmode = 0;
    }
    setvalid(s, readlevel, trxid);
    s->sea_treflist = rs_pla_treflist(cd, plan);
    s->sea_selpos = rs_pla_select(cd, plan, &s->sea_fetch);
    convcons(cd, rs_pla_rowconslist(cd, plan), &s->sea_rowcons);
    convcons(cd, rs_pla_keyconslist(cd, plan), &s->sea_keycons);
    bool inc = false;
    dbe_indrange_t range = {rs_pla_rangebegin(cd, plan, &inc), rs_pla_rangeend(cd, plan, &inc)};
    newtrefsea(s);
    s->sea_indsea = s->sea_methods->im_searchinit(cd, s->sea_methods->im_index, rs_pla_keyid(cd, plan),
                                                  &s->sea_valid, &range, &s->sea_keycons, s->sea_trxlockmode);
    // sea_mode is tested here rather than the relation's own mode, because it may have been raised
    // to 1 above for a search with waiting locks.
    if (s->sea_mode == 1) {
        s->sea_methods->im_setlockcheck(s->sea_indsea);
    }
    s->sea_slot = dbe_user_addsearch(user, s);
    s->sea_rc = DBE_RC_END;
    s->sea_dir = 1;
    if (dbe_index_t* ind = dbe_user_getindexsys(user); ind != nullptr) {
        s->sea_seqlimit = ind->ind_seqsealimit;
    }
    // With -1 the first pessimistic step sees a change count that differs from the relation's,
    // unless that is itself -1, and so resets the index search to the current window before
    // reading.
    s->sea_changecount = -1;
    return s;
}

// Ends the search and frees what it owns. It leaves the user's list first, so that nobody reaches
// it there half taken down. The index search ends before the plan's link is dropped and before
// delete frees the constraint vectors, because it was built from the plan's range and reads the
// key constraints through a pointer.
void dbe_search_done(dbe_search_t* s) {
    dbe_user_removesearch(s->sea_user, s->sea_slot);
    for (dbe_trefsea_t* ts : {s->sea_trefsea, s->sea_avaltrefsea}) {
        if (ts != nullptr) {
            dbe_trefsea_done(ts);
        }
    }
    if (s->sea_tref != nullptr) {
        dbe_tref_done(s->sea_tref);
    }
    if (s->sea_rowsrk != nullptr) {
        dbe_srk_done(s->sea_rowsrk);
    }
    droprowbuf(s);
    SsMemFree(s->sea_refbuf.sb_p);
    s->sea_methods->im_searchdone(s->sea_indsea);
    rs_pla_done(s->sea_cd, s->sea_plan);
    delete s;
}

bool dbe_search_canrestart(dbe_search_t* s, dbe_trx_t* trx, rs_pla_t* plan, int lockmode) {
    rs_sysi_t* cd = s->sea_cd;
    bool inc = false;
    bool fetch = false;
    // A search without row locks on the index system: its window and its
    // walk are all it holds (a lock-taking or main-memory search is made
    // anew).
    if ((s->sea_flags & DBE_SEARCH_ABORTED) != 0 || s->sea_trx == nullptr || s->sea_trx != trx ||
        s->sea_mainmemory || s->sea_needlock || s->sea_trxlockmode != 0 || s->sea_mode == 1 ||
        s->sea_lockmode != lockmode || rs_pla_relh(cd, plan) != s->sea_relh ||
        rs_pla_keyid(cd, plan) != rs_pla_keyid(cd, s->sea_plan) || rs_pla_rangebegin(cd, plan, &inc) == nullptr ||
        rs_pla_rangeend(cd, plan, &inc) == nullptr) {
        return false;
    }
    (void)rs_pla_select(cd, plan, &fetch);
    // A restart within the same window keeps the row lookup as it is, so a plan that fetches
    // cannot take over a search made without one, nor the reverse.
    return fetch == s->sea_fetch;
}

// Puts an open search back to the state before its first row, for a new plan over the same
// relation and key. dbe_search_canrestart must have agreed first; the cast of the index search
// below rests on its refusal of main-memory relations. The previous range must already be in the
// read set, since the old plan and position are lost here.
void dbe_search_restart(dbe_search_t* s, ss_int4_t readlevel, ss_int4_t trxid, rs_ttype_t* ttype,
                        const int* sellist, rs_pla_t* plan) {
    rs_sysi_t* cd = s->sea_cd;
    // The new plan is linked before the old one is released, so that passing the same plan again
    // does not drop its last link in between.
    rs_pla_link(cd, plan);
    rs_pla_done(cd, s->sea_plan);
    s->sea_plan = plan;
    s->sea_ttype = ttype;
    s->sea_sellist = sellist;
    s->sea_treflist = rs_pla_treflist(cd, plan);
    s->sea_selpos = rs_pla_select(cd, plan, &s->sea_fetch);
    // In place: the index search reads the key constraints through its
    // pointer to this vector.
    convcons(cd, rs_pla_rowconslist(cd, plan), &s->sea_rowcons);
    convcons(cd, rs_pla_keyconslist(cd, plan), &s->sea_keycons);
    // The old window is copied because setvalid writes over it in place, and the comparison below
    // needs both.
    dbe_btrsea_valid_t old = s->sea_valid;
    setvalid(s, readlevel, trxid);
    bool samewindow = old.v_lo == s->sea_valid.v_lo && old.v_hi == s->sea_valid.v_hi &&
                      old.v_own == s->sea_valid.v_own && old.v_maxstmt == s->sea_valid.v_maxstmt;
    bool inc = false;
    dbe_indrange_t range = {rs_pla_rangebegin(cd, plan, &inc), rs_pla_rangeend(cd, plan, &inc)};
    dbe_indsea_t* is = static_cast<dbe_indsea_t*>(s->sea_indsea);
    // The cheap way needs the same window and an index search that still holds its position; a
    // released one has no leaves to start again in.
    if (samewindow && !is->is_released) {
        // The walk starts again in the leaves it holds where they hold the
        // new begin.
        dbe_indsea_clearlongseq(is);
        dbe_indsea_restartrange(is, range.ir_begin, range.ir_end);
        if (s->sea_trefsea != nullptr) {
            dbe_trefsea_clearlongseq(s->sea_trefsea);
        }
    } else {
        // A new window (the transaction's counter moved, so rows written
        // since become visible): the index search as slot 3 makes it.
        dbe_indsea_reinit(is, cd, is->is_index, rs_pla_keyid(cd, plan), &s->sea_valid, &range, &s->sea_keycons,
                          s->sea_trxlockmode);
        newtrefsea(s);
        // The lookup of dbe_search_getaval belongs to the old window too. It is dropped rather
        // than remade, as dbe_search_getaval makes one when it needs it.
        if (s->sea_avaltrefsea != nullptr) {
            dbe_trefsea_done(s->sea_avaltrefsea);
            s->sea_avaltrefsea = nullptr;
        }
    }
    // From here the search looks as after dbe_search_init: no pending lock, no current row and a
    // forward direction. The kept buffers and holders are left for reuse.
    s->sea_flags &= ~DBE_SEARCH_LOCKWAIT;
    s->sea_active = false;
    s->sea_rc = DBE_RC_END;
    s->sea_dir = 1;
    s->sea_nsteps = 0;
    s->sea_changecount = -1;
    s->sea_srk = nullptr;
    forgetrow(s);
    s->sea_nrestarts++;
}

// Moves one key value forwards (d is 1) or backwards (d is 0), then fetches, locks and builds the
// row as the search requires. Not-found means that this key value was passed over and the caller
// may step again; the other codes end the attempt. A null row moves the search without building a
// result.
int dbe_search_step(dbe_search_t* s, int d, rs_tval_t* row) {
    // The mark is permanent for this search, so each later step answers the same way until the
    // owner closes it.
    if (s->sea_flags & DBE_SEARCH_ABORTED) {
        s->sea_rc = DBE_ERR_LOCKED;
        return s->sea_rc;
    }
    s->sea_active = true;
    if (s->sea_flags & DBE_SEARCH_LOCKWAIT) {
        // The row whose lock had to wait is locked again; the index search
        // then reads it anew (its retry), since its holder may have changed it.
        int rc = lockcurrent(s);
        if (rc != 0) {
            return rc;
        }
    }
    ss_int4_t st = stmttrxid(s);
    const ss_int4_t* pst = st != 0 ? &st : nullptr;
    dbe_indmethods_t* m = s->sea_methods;
    dbe_mmitrx_t* mt = mmitrx(s);
    long lockwait = s->sea_trx != nullptr ? dbe_trx_getlocktimeout(s->sea_trx) : 0;
    int rc = d == 1 ? m->im_next(s->sea_indsea, pst, mt, lockwait, &s->sea_srk)
                    : m->im_prev(s->sea_indsea, pst, mt, lockwait, &s->sea_srk);
    // Rejected key values count as well, since they cost the same reading of the index. A search
    // whose constraints reject nearly everything is still a long sequential one.
    if (rc == DBE_RC_FOUND || rc == DBE_RC_NOTFOUND) {
        countstep(s, d);
        if (rc == DBE_RC_NOTFOUND) {
            s->sea_rc = rc;
            return rc;
        }
    }
    // Lock-tuple is a key value whose row has to be locked but is not a result. It goes the same
    // way as a found one up to the lock and is then turned into not-found.
    if (rc == DBE_RC_FOUND || rc == DBE_RC_LOCKTUPLE) {
        forgetrow(s);
        bool locks = s->sea_needlock && s->sea_trxlockmode != 0;
        if (row != nullptr || locks) {
            checkcurrent(s);
        }
        // Fetching comes before locking, so a row that is gone or fails its row constraints is
        // left without a lock.
        if (s->sea_fetch) {
            int frc = fetchrow(s);
            if (frc != DBE_RC_FOUND) {
                s->sea_rc = frc;
                return frc;
            }
        }
        if (locks) {
            // lockcurrent asks for the row's reference, which asserts sea_rc. Without this line it
            // would still hold the code of the previous step.
            s->sea_rc = rc;
            int lrc = lockcurrent(s);
            if (lrc != 0) {
                return lrc;
            }
        }
        if (rc == DBE_RC_LOCKTUPLE) {
            s->sea_rc = DBE_RC_NOTFOUND;
            return DBE_RC_NOTFOUND;
        }
        s->sea_rc = DBE_RC_FOUND;
        if (row != nullptr) {
            buildrow(s, row);
        }
        return DBE_RC_FOUND;
    }
    // A deadlock reported by the index search itself has not passed through lockcurrent, so it is
    // latched into the transaction here.
    if (rc == DBE_ERR_DEADLOCK && s->sea_trx != nullptr) {
        (void)dbe_trx_setdeadlock(s->sea_trx);
    }
    s->sea_rc = rc;
    return rc;
}

// Steps until there is a row or another final code, but at most five times. After five rejected
// key values it returns not-found, so that a long run of them does not keep control; the caller
// simply calls again and the search goes on from where it stands.
int dbe_search_nextorprev(dbe_search_t* s, int d, rs_tval_t* row) {
    bool pess = s->sea_mode == 1;
    if (pess) {
        long cc = rs_relh_changecount(s->sea_cd, s->sea_relh);
        // After a lock wait the index search must read the same key value again, so it is told to
        // retry. Otherwise a change count that differs from the remembered one means the relation
        // was altered since the last call, and the index search is reset before it goes on.
        if (s->sea_flags & DBE_SEARCH_LOCKWAIT) {
            s->sea_methods->im_setretry(s->sea_indsea, true);
        } else if (cc != s->sea_changecount) {
            s->sea_methods->im_reset(s->sea_indsea, &s->sea_valid);
        }
        s->sea_changecount = cc;
    }
    int rc = DBE_RC_NOTFOUND;
    for (int i = 0; i < 5 && rc == DBE_RC_NOTFOUND; i++) {
        rc = dbe_search_step(s, d, row);
    }
    // Closes what rs_relh_changecount opened above. The two calls must stay paired, so no return
    // may be added between them.
    if (pess) {
        rs_relh_changeend(s->sea_cd, s->sea_relh);
    }
    return rc;
}

int dbe_search_gotoend(dbe_search_t* s) {
    // The direction is set to forwards, so a first step back from the end counts as a turn and
    // starts the sequential count at 0.
    s->sea_dir = 1;
    s->sea_methods->im_gotoend(s->sea_indsea);
    return 0;
}

// Positions the search by a row's values: they are turned into a key value of the search's key,
// which the index search then seeks. If the key value cannot be built, the error is returned and
// the position stays. The current row is not changed here; the next step gives it.
int dbe_search_gotorow(dbe_search_t* s, rs_tval_t* row) {
    dynvtpl_t kv = nullptr;
    int rc = dbe_tuple_rowkey(dbe_db_gettuplebufs(dbe_user_getdb(s->sea_user)), s->sea_cd, s->sea_key,
                              s->sea_ttype, row, &kv);
    if (rc == 0) {
        rc = s->sea_methods->im_setposition(s->sea_indsea, kv);
    }
    // Freed on both ways out, including a failed build.
    dynvtpl_free(&kv);
    return rc;
}

// Gives one field of the current row as a newly created value, with kpindex counting the
// clustering key's parts. If that key value is not in hand, the row is looked up once and kept
// until the search moves, so asking for several fields costs one lookup.
rs_aval_t* dbe_search_getaval(dbe_search_t* s, rs_atype_t* atype, int kpindex) {
    ss_assert(s->sea_active);
    ss_assert(s->sea_rc == DBE_RC_FOUND);
    dbe_srk_t* srk;
    if (s->sea_fetch || rs_key_isclustering(s->sea_cd, s->sea_key)) {
        if (!s->sea_fetch) {
            checkcurrent(s);
        }
        srk = rowsrk(s);
    } else {
        if (!s->sea_rowlooked) {
            // This lookup is separate from sea_trefsea, which exists only when the plan fetches.
            // It is made on first need, with the search's current window.
            if (s->sea_avaltrefsea == nullptr) {
                rs_key_t* ck = rs_relh_clusterkey(s->sea_cd, s->sea_relh);
                s->sea_avaltrefsea = dbe_trefsea_init(s->sea_user, s->sea_methods, rs_key_id(s->sea_cd, ck),
                                                      &s->sea_valid, mmitrx(s));
            }
            int rc = lookuprow(s, s->sea_avaltrefsea);
            // The index key value has just been found visible in this same window, so its row has
            // to be there; any other answer is an internal error.
            ss_rc_assert(rc == DBE_RC_FOUND, rc);
        }
        srk = s->sea_rowsrk;
    }
    rs_aval_t* aval = rs_aval_create(s->sea_cd, atype);
    (void)rs_aval_setva(s->sea_cd, atype, aval, vtpl_getva_at(dbe_srk_getkeyvtpl(srk), kpindex));
    return aval;
}

// Gives the reference of the current row, built once per row and cached until forgetrow. The
// object belongs to the search and is filled anew for the next row, so callers must not free it or
// keep it across a step.
dbe_tref_t* dbe_search_gettref(dbe_search_t* s) {
    ss_assert(s->sea_treflist != nullptr);
    ss_assert(s->sea_rc == DBE_RC_FOUND || s->sea_rc == DBE_RC_LOCKTUPLE || s->sea_rc == DBE_RC_WAITLOCK);
    if (!s->sea_trefok) {
        checkcurrent(s);
        if (s->sea_tref == nullptr) {
            s->sea_tref = dbe_tref_init();
        }
        const vtpl_t* ref = buildref(s->sea_cd, s->sea_treflist, s->sea_srk, &s->sea_refbuf);
        // The transaction number comes from the index key value found by the search, and the read
        // level from its window. Together they let the change and lock code judge the row as this
        // search saw it.
        dbe_tref_initfromkey(s->sea_cd, s->sea_tref, rs_relh_clusterkey(s->sea_cd, s->sea_relh), ref,
                             static_cast<ss_uint4_t>(dbe_srk_gettrxnum(s->sea_srk)));
        dbe_tref_setreadlevel(s->sea_tref, static_cast<ss_uint4_t>(s->sea_valid.v_hi));
        s->sea_trefok = true;
    }
    return s->sea_tref;
}

// Moves an open search to another transaction. sea_trx and the window are set first, because the
// index search's reset and the new lookup both take them over. sea_active goes off, so a cursor
// change is refused until the search has made a step in the new transaction.
void dbe_search_settrx(dbe_search_t* s, dbe_trx_t* trx, ss_int4_t readlevel, ss_int4_t trxid) {
    s->sea_trx = trx;
    setvalid(s, readlevel, trxid);
    s->sea_active = false;
    s->sea_nsteps = 0;
    s->sea_flags &= ~DBE_SEARCH_LOCKWAIT;
    s->sea_methods->im_reset(s->sea_indsea, &s->sea_valid);
    newtrefsea(s);
    if (s->sea_avaltrefsea != nullptr) {
        dbe_trefsea_done(s->sea_avaltrefsea);
        s->sea_avaltrefsea = nullptr;
    }
}

// Detaches the search from a transaction that ends, if it is the search's own; the search stays
// open. The pointer must be cleared, because the helpers here test it for null before they use the
// transaction.
void dbe_search_endtrx(dbe_search_t* s, ss_int4_t trxid) {
    if (s->sea_trx != nullptr && dbe_trx_gettrxid(s->sea_trx) == trxid) {
        s->sea_trx = nullptr;
        s->sea_active = false;
    }
}

// Only flags the search, so it can be called while a cursor still holds it. The cursor learns of
// it at its next step, which fails with DBE_ERR_LOCKED, and must still close the search itself.
void dbe_search_markrelation(dbe_search_t* s, long relid) {
    if (rs_pla_relid(s->sea_cd, s->sea_plan) == relid) {
        s->sea_flags |= DBE_SEARCH_ABORTED;
    }
}

void dbe_search_markkey(dbe_search_t* s, long keyid) {
    if (rs_pla_keyid(s->sea_cd, s->sea_plan) == keyid) {
        s->sea_flags |= DBE_SEARCH_ABORTED;
    }
}

void dbe_search_setrowhint(dbe_search_t* s, long n) {
    // A caller that expects at least the limit's number of rows gets the hint at once instead of
    // after that many steps. The step count is not touched, so a turn of direction before the
    // limit is reached does not take the hint back.
    if (n >= s->sea_seqlimit) {
        s->sea_methods->im_setlongseq(s->sea_indsea);
        if (s->sea_trefsea != nullptr) {
            dbe_trefsea_setlongseq(s->sea_trefsea);
        }
    }
}

void dbe_search_setreadaheadsize(dbe_search_t* s, int blocks) { s->sea_methods->im_setreadaheadsize(s->sea_indsea, blocks); }

// Hands out the range read so far, for the read set: the plan and the key value reached. It
// answers 1 once per active stretch, since sea_active goes off. The caller then owns a link to the
// plan and the key value. A search with row locks gives nothing, its rows being guarded by the
// locks.
int dbe_search_getvalidaterange(dbe_search_t* s, rs_pla_t** p_plan, dynvtpl_t* p_vtpl, ss_int4_t* p_stmttrxid) {
    if (!s->sea_active || s->sea_trxlockmode != 0) {
        return 0;
    }
    // If the index search has no key value to give, sea_active stays on and the plan is not
    // linked, so the caller has nothing to release.
    if (s->sea_methods->im_getcurkey(s->sea_indsea, p_vtpl, p_stmttrxid) == 0) {
        return 0;
    }
    s->sea_active = false;
    rs_pla_link(s->sea_cd, s->sea_plan);
    *p_plan = s->sea_plan;
    return 1;
}

namespace {

// Where the read set would keep nothing, the search's range is only ended,
// as dbe_search_getvalidaterange ends it (the index system always has a
// key value to give), without copying the key value: true.
bool endrangeonly(dbe_search_t* s, dbe_trx_t* trx) {
    // Main-memory searches take the full way, because there a missing key value must leave the
    // search active, and only asking the index search can tell.
    if (s->sea_mainmemory || dbe_trx_keepsreadset(trx)) {
        return false;
    }
    if (s->sea_active && s->sea_trxlockmode == 0) {
        s->sea_active = false;
    }
    return true;
}

}  // namespace

void dbe_search_addreadset(dbe_search_t* s, dbe_trx_t* trx) {
    if (endrangeonly(s, trx)) {
        return;
    }
    rs_pla_t* plan = nullptr;
    dynvtpl_t reached = nullptr;
    ss_int4_t stmt = 0;
    if (dbe_search_getvalidaterange(s, &plan, &reached, &stmt)) {
        dbe_trx_addreadset(trx, plan, reached);
        rs_pla_done(s->sea_cd, plan);
    }
    // Also reached when no range was given; reached is then still null unless the index search
    // filled it.
    dynvtpl_free(&reached);
}

void dbe_search_printheader(std::FILE* fp) {
    // The column widths here and in dbe_search_print must be changed together. Readlv is the upper
    // bound of the search's window.
    std::fprintf(fp, "    %-3s %-6s %-5s %-5s %-6s %-5s %-3s %-4s %-6s %s\n", "Id", "Iseaid", "Relid", "Keyid",
                 "Readlv", "Getdt", "Act", "Abrt", "NSeqSt", "NSeqStLim");
}

void dbe_search_print(std::FILE* fp, dbe_search_t* s) {
    std::fprintf(fp, "    %-3d %-6ld %-5ld %-5ld %-6ld %-5d %-3d %-4d %-6ld %ld\n", static_cast<int>(s->sea_slot),
                 s->sea_methods->im_getsearchid(s->sea_indsea), rs_pla_relid(s->sea_cd, s->sea_plan),
                 rs_pla_keyid(s->sea_cd, s->sea_plan), static_cast<long>(s->sea_valid.v_hi),
                 static_cast<int>(s->sea_fetch), static_cast<int>(s->sea_active),
                 (s->sea_flags & DBE_SEARCH_ABORTED) ? 1 : 0, s->sea_nsteps, s->sea_seqlimit);
}

void dbe_search_ifcsearchdone(dbe_search_t* s) { dbe_search_done(s); }

namespace {

bool tupleifc_isactive(dbe_search_t* s) { return s->sea_active; }

// Gives the clustering key value of the current row if it is already in hand, as the looked-up row
// or because the search runs over the clustering key itself. Otherwise it answers nullptr without
// starting a lookup, and *p_hasblobs is left unset.
const vtpl_t* tupleifc_getclustvtpl(dbe_search_t* s, bool* p_hasblobs) {
    if (!s->sea_active || (s->sea_flags & DBE_SEARCH_ABORTED) || s->sea_rc != DBE_RC_FOUND) {
        return nullptr;
    }
    dbe_srk_t* srk = s->sea_rowlooked                                 ? s->sea_rowsrk
                     : rs_key_isclustering(s->sea_cd, s->sea_key) ? s->sea_srk
                                                                  : nullptr;
    if (srk == nullptr) {
        return nullptr;
    }
    *p_hasblobs = dbe_srk_hasblobs(srk);
    return dbe_srk_getkeyvtpl(srk);
}

}  // namespace

const dbe_tuple_searchifc_t dbe_search_tupleifc = {tupleifc_isactive, tupleifc_getclustvtpl};

// ---- cursor operations ------------------------------------------------------------------

dbe_search_t* dbe_cursor_init(dbe_trx_t* trx, rs_ttype_t* ttype, const int* sellist, rs_pla_t* plan, void*,
                              int lockmode, su_err_t** p_errh) {
    if (dbe_trx_failcode(trx, p_errh) != 0) {
        return nullptr;
    }
    su_prof_t* prof = rs_sysi_prof(dbe_trx_getcd(trx));
    su_prof_start(prof, SU_PROF_DBESEARCH);
    dbe_search_t* s = dbe_search_init(dbe_trx_getuser(trx), trx, dbe_trx_getsearchreadlevel(trx),
                                      dbe_trx_gettrxid(trx), ttype, sellist, plan, lockmode);
    dbe_db_t* db = dbe_user_getdb(dbe_trx_getuser(trx));
    // The cache share of a search in bytes is turned into whole blocks: a share of 262144 with
    // blocks of 8192 gives 32, and a share smaller than one block gives 0.
    dbe_search_setreadaheadsize(
        s, static_cast<int>(dbe_db_getcachepersearch(db) / static_cast<long>(dbe_db_getblocksize(db))));
    su_prof_stop(prof, SU_PROF_DBESEARCH);
    return s;
}

// Closes a cursor. The range goes into the read set first, as it is taken from the open search.
// With a null transaction nothing is recorded.
void dbe_cursor_done(dbe_search_t* s, dbe_trx_t* trx) {
    if (trx != nullptr) {
        su_prof_t* prof = rs_sysi_prof(dbe_trx_getcd(trx));
        su_prof_start(prof, SU_PROF_DBESEARCH);
        dbe_search_addreadset(s, trx);
        su_prof_stop(prof, SU_PROF_DBESEARCH);
    }
    dbe_search_done(s);
}

// Records what the cursor has read so far but keeps the search open. Its range is ended, so a
// later dbe_cursor_done does not enter it a second time unless the search has stepped again.
void dbe_cursor_handover(dbe_search_t* s, dbe_trx_t* trx) {
    if (endrangeonly(s, trx)) {
        return;  // too little to time
    }
    su_prof_t* prof = rs_sysi_prof(dbe_trx_getcd(trx));
    su_prof_start(prof, SU_PROF_DBESEARCH);
    dbe_search_addreadset(s, trx);
    su_prof_stop(prof, SU_PROF_DBESEARCH);
}

rs_pla_t* dbe_cursor_plan(dbe_search_t* s) { return s->sea_plan; }

bool dbe_cursor_restart(dbe_search_t* s, dbe_trx_t* trx, rs_ttype_t* ttype, const int* sellist, rs_pla_t* plan,
                        int lockmode) {
    // No error object is asked for, since false is not a failure: the search is untouched and the
    // caller can open a new one.
    if (dbe_trx_failcode(trx, nullptr) != 0 || !dbe_search_canrestart(s, trx, plan, lockmode)) {
        return false;
    }
    su_prof_t* prof = rs_sysi_prof(dbe_trx_getcd(trx));
    su_prof_start(prof, SU_PROF_DBESEARCH);
    // The old range must be recorded before the restart replaces the plan and position it is taken
    // from.
    dbe_search_addreadset(s, trx);
    dbe_search_restart(s, dbe_trx_getsearchreadlevel(trx), dbe_trx_gettrxid(trx), ttype, sellist, plan);
    dbe_db_t* db = dbe_user_getdb(dbe_trx_getuser(trx));
    dbe_search_setreadaheadsize(
        s, static_cast<int>(dbe_db_getcachepersearch(db) / static_cast<long>(dbe_db_getblocksize(db))));
    su_prof_stop(prof, SU_PROF_DBESEARCH);
    return true;
}

namespace {

int cursorstep(dbe_search_t* s, dbe_trx_t* trx, int d, rs_tval_t* row, su_err_t** p_errh) {
    int rc = dbe_trx_failcode(trx, p_errh);
    if (rc != 0) {
        return rc;
    }
    rc = dbe_search_nextorprev(s, d, row);
    // Not-found, end and wait-lock are ordinary answers that tell the caller how to go on, so they
    // come without an error object.
    if (rc != DBE_RC_FOUND && rc != DBE_RC_NOTFOUND && rc != DBE_RC_END && rc != DBE_RC_WAITLOCK) {
        su_err_init(p_errh, rc);
    }
    return rc;
}

}  // namespace

int dbe_cursor_next(dbe_search_t* s, dbe_trx_t* trx, rs_tval_t* row, void*, su_err_t** p_errh) {
    return cursorstep(s, trx, 1, row, p_errh);
}

int dbe_cursor_prev(dbe_search_t* s, dbe_trx_t* trx, rs_tval_t* row, void*, su_err_t** p_errh) {
    return cursorstep(s, trx, 0, row, p_errh);
}

namespace {

// Off: every count takes the plain steps (the tests' reference).
bool leafcount_on = true;
// One counter for the whole program, raised once per leaf counted, not per row.
long leafcount_steps = 0;

// Long-sequential detection over n key values found forwards in one step,
// as n calls of countstep would make it.
void countsteps(dbe_search_t* s, long n) {
    // The first key value goes through countstep, which deals with a turn of direction. The other
    // n - 1 are added at once, with the hint switched on if they cross the limit. With a limit of
    // 10, a count of 8 after the first and n of 5, the sum is 12 and the hint goes on; with n of 3
    // it is 10 and stays off, as single steps would have it.
    countstep(s, 1);
    if (n > 1 && s->sea_dir == 1) {
        long before = s->sea_nsteps;
        if (before <= s->sea_seqlimit && before + n - 1 > s->sea_seqlimit) {
            s->sea_methods->im_setlongseq(s->sea_indsea);
            if (s->sea_trefsea != nullptr) {
                dbe_trefsea_setlongseq(s->sea_trefsea);
            }
        }
        s->sea_nsteps = before + (n - 1);
    }
}

// A forward count step over the rest of a storage leaf: the rows counted,
// 0 when the search is not one whose rows are its index's key values
// handed out by visibility alone (fetch through the clustering key, row or
// key constraints, row locks, a pessimistic or main-memory relation), or
// the index search declines.
long countleaf(dbe_search_t* s) {
    if (!leafcount_on || (s->sea_flags & (DBE_SEARCH_ABORTED | DBE_SEARCH_LOCKWAIT)) != 0 ||
        s->sea_rc != DBE_RC_FOUND || s->sea_dir != 1 || s->sea_mainmemory || s->sea_mode == 1 || s->sea_fetch ||
        !s->sea_rowcons.empty() || !s->sea_keycons.empty() || (s->sea_needlock && s->sea_trxlockmode != 0)) {
        return 0;
    }
    dbe_srk_t* srk = nullptr;
    long n = dbe_indsea_countleaf(static_cast<dbe_indsea_t*>(s->sea_indsea), &srk);
    if (n > 0) {
        leafcount_steps++;
        s->sea_active = true;
        countsteps(s, n);
        // The current row is now the key value the index search gave back, so what was cached for
        // the earlier row must go.
        forgetrow(s);
        s->sea_srk = srk;
        s->sea_rc = DBE_RC_FOUND;
    }
    return n;
}

}  // namespace

void dbe_search_setleafcount(bool on) { leafcount_on = on; }

long dbe_search_getleafcountsteps() { return leafcount_steps; }

// Counts rows without building them, by whole leaves where it can. The first call on a fresh
// search takes a plain step, since countleaf wants a current row; if 40 more visible rows lie in
// that leaf, the next call may give 40 at once. On not-found *p_n is 0 and the caller calls again,
// as with dbe_cursor_next.
int dbe_cursor_countnext(dbe_search_t* s, dbe_trx_t* trx, long* p_n, su_err_t** p_errh) {
    *p_n = 0;
    int rc = dbe_trx_failcode(trx, p_errh);
    if (rc != 0) {
        return rc;
    }
    if (long n = countleaf(s); n > 0) {
        *p_n = n;
        return DBE_RC_FOUND;
    }
    rc = cursorstep(s, trx, 1, nullptr, p_errh);
    if (rc == DBE_RC_FOUND) {
        *p_n = 1;
    }
    return rc;
}

namespace {

// A positioning of the cursor: the failed transaction's code, or op's; a
// code is latched into the transaction and given in the error object.
template <typename F>
int cursorposition(dbe_trx_t* trx, su_err_t** p_errh, F op) {
    // In a transaction that has already failed, op is not run and the search keeps its position.
    int rc = dbe_trx_isfailed(trx) ? dbe_trx_geterrcode(trx) : op();
    if (rc != 0) {
        (void)dbe_trx_seterrcode(trx, rc);
        su_err_init(p_errh, rc);
    }
    return rc;
}

// A change of the cursor's current row: the failed transaction's code, the
// write gate, the profiling counter, then op on the row's reference (10027
// before the search's first step in the transaction); 1015 comes without
// an error object.
template <typename F>
int cursorchange(dbe_search_t* s, dbe_trx_t* trx, su_err_t** p_errh, F op) {
    int rc = dbe_trx_changebegin(trx, p_errh);
    if (rc != 0) {
        return rc;
    }
    su_prof_t* prof = rs_sysi_prof(dbe_trx_getcd(trx));
    su_prof_start(prof, SU_PROF_DBEMODIFY);
    // sea_active is tested before the reference is asked for, because dbe_search_gettref would
    // otherwise stop the program on its assertion where an error code is wanted.
    rc = s->sea_active ? op(dbe_search_gettref(s)) : DBE_ERR_NOACTSEARCH;
    su_prof_stop(prof, SU_PROF_DBEMODIFY);
    if (rc != 0 && rc != DBE_RC_WAITLOCK) {
        su_err_init(p_errh, rc);
    }
    return rc;
}

}  // namespace

int dbe_cursor_gotoend(dbe_search_t* s, dbe_trx_t* trx, void*, su_err_t** p_errh) {
    return cursorposition(trx, p_errh, [&] { return dbe_search_gotoend(s); });
}

int dbe_cursor_gotorow(dbe_search_t* s, dbe_trx_t* trx, rs_tval_t* row, su_err_t** p_errh) {
    return cursorposition(trx, p_errh, [&] { return dbe_search_gotorow(s, row); });
}

int dbe_cursor_delete(dbe_search_t* s, dbe_trx_t* trx, rs_relh_t* relh, void*, su_err_t** p_errh) {
    return cursorchange(s, trx, p_errh, [&](dbe_tref_t* tref) {
        return dbe_tuple_delete(dbe_trx_getuser(trx), trx, dbe_trx_gettrxid(trx), relh, tref, s);
    });
}

int dbe_cursor_update(dbe_search_t* s, dbe_trx_t* trx, rs_relh_t* relh, const bool* changed, rs_tval_t* newrow,
                      dbe_tref_t* newtref, void*, su_err_t** p_errh) {
    return cursorchange(s, trx, p_errh, [&](dbe_tref_t* tref) {
        return dbe_tuple_update(dbe_trx_getuser(trx), trx, dbe_trx_gettrxid(trx), relh, tref, changed, newrow,
                                newtref, s);
    });
}

rs_aval_t* dbe_cursor_getaval(dbe_search_t* s, rs_atype_t* atype, int kpindex) {
    return dbe_search_getaval(s, atype, kpindex);
}

bool dbe_cursor_hasblobs(dbe_search_t* s) {
    ss_dassert(s->sea_rc == DBE_RC_FOUND);
    // For a fetching search the answer is about the stored row, not the index key value, which may
    // lack the blob columns.
    return dbe_srk_hasblobs(rowsrk(s));
}

void dbe_cursor_setlongseqhint(dbe_search_t* s, long nrows) { dbe_search_setrowhint(s, nrows); }

dbe_tref_t* dbe_cursor_gettref(dbe_search_t* s) { return dbe_search_gettref(s); }

// ---- key-range check search ------------------------------------------------------------

struct dbe_chksea_t {
    rs_sysi_t* cs_cd;
    dbe_indsea_tamsel_t* cs_ts;
    rs_pla_t* cs_plan;                   // linked, or nullptr
    rs_relh_t* cs_relh;
    su_list_t* cs_treflist;
    // The index walk is given the address of this vector, so it must not be refilled or freed
    // before the walk has ended.
    std::vector<dbe_btrsea_cons_t> cs_keycons;
    std::vector<dbe_btrsea_cons_t> cs_rowcons;
    dbe_trefsea_t* cs_trefsea;           // the row lookup when the plan fetches
    dbe_search_buf_t cs_refbuf;
    // Taken once when the check starts; 0 when no statement is open.
    ss_int4_t cs_stmttrxid;
};

// Opens a walk over a key range that reports the transaction numbers of the key values found.
// Without a plan the range alone selects: there are no constraints and no row lookup. The
// constraints must be converted before the walk is made, as it is given their vector.
dbe_chksea_t* dbe_chksea_init(dbe_user_t* user, dbe_trx_t* trx, rs_pla_t* plan, const dbe_indrange_t* range,
                              ss_int4_t hi, ss_int4_t lo, bool option) {
    rs_sysi_t* cd = dbe_user_getcd(user);
    dbe_chksea_t* cs = new dbe_chksea_t{};
    cs->cs_cd = cd;
    cs->cs_stmttrxid = dbe_trx_isstmtactive(trx) ? dbe_trx_getstmttrxid(trx) : 0;
    ss_int4_t trxid = dbe_trx_gettrxid(trx);
    bool fetch = false;
    if (plan != nullptr) {
        rs_pla_link(cd, plan);
        cs->cs_plan = plan;
        cs->cs_relh = rs_pla_relh(cd, plan);
        cs->cs_treflist = rs_pla_treflist(cd, plan);
        (void)rs_pla_select(cd, plan, &fetch);
        convcons(cd, rs_pla_keyconslist(cd, plan), &cs->cs_keycons);
        convcons(cd, rs_pla_rowconslist(cd, plan), &cs->cs_rowcons);
    }
    cs->cs_ts = dbe_indsea_tamselinit(cd, dbe_user_getindexsys(user), trxid, hi, lo, range, &cs->cs_keycons, option);
    if (fetch) {
        // The row lookup's window runs from 1 to hi, while lo goes to the index walk alone. It
        // goes through the index system's methods, so there is no main-memory transaction record
        // to pass.
        dbe_btrsea_valid_t valid = {1, hi, trxid, DBE_TRX_MAXSTMTID, nullptr};
        rs_key_t* ck = rs_relh_clusterkey(cd, cs->cs_relh);
        cs->cs_trefsea = dbe_trefsea_init(user, dbe_user_getindmethods(user, 0), rs_key_id(cd, ck), &valid, nullptr);
    }
    return cs;
}

// Examines one key value per call. Found sets *p_trxnum; not-found means this key value does not
// count and the caller goes on with the next; other codes come from the walk or the lookup, and
// *p_trxnum is not set with them.
int dbe_chksea_next(dbe_chksea_t* cs, ss_int4_t* p_trxnum) {
    dbe_srk_t* srk = nullptr;
    int rc = dbe_indsea_tamselnext(cs->cs_ts, &srk);
    if (rc != DBE_RC_FOUND) {
        return rc;
    }
    if (cs->cs_trefsea != nullptr) {
        const vtpl_t* ref = buildref(cs->cs_cd, cs->cs_treflist, srk, &cs->cs_refbuf);
        dbe_srk_t* row = nullptr;
        int frc = dbe_trefsea_find(cs->cs_trefsea, ref, cs->cs_stmttrxid, &row);
        // As in fetchrow, a missing row must not look like the end of the walk, or the key values
        // after it would go unchecked.
        if (frc == DBE_RC_END) {
            return DBE_RC_NOTFOUND;
        }
        if (frc != DBE_RC_FOUND) {
            return frc;
        }
        // The type check runs before the constraints because they read the row's values.
        dbe_tuple_checkrow(cs->cs_cd, cs->cs_relh, dbe_srk_getkeyvtpl(row), dbe_srk_hasblobs(row));
        if (!cs->cs_rowcons.empty() && !dbe_btrsea_constrok(dbe_srk_getkeyvtpl(row), &cs->cs_rowcons)) {
            return DBE_RC_NOTFOUND;
        }
    }
    *p_trxnum = dbe_srk_gettrxnum(srk);
    return DBE_RC_FOUND;
}

// Ends the walk before the plan's link is dropped and the constraint vector is freed, since the
// walk was built from both. The lookup is null for a check without fetching.
void dbe_chksea_done(dbe_chksea_t* cs) {
    if (cs->cs_trefsea != nullptr) {
        dbe_trefsea_done(cs->cs_trefsea);
    }
    dbe_indsea_tamseldone(cs->cs_ts);
    if (cs->cs_plan != nullptr) {
        rs_pla_done(cs->cs_cd, cs->cs_plan);
    }
    SsMemFree(cs->cs_refbuf.sb_p);
    delete cs;
}
