// dbe4srch: relation searches over the index method tables and the cursor
// operations of the table level.
#include "engine/dbe4srch.h"

#include <cstring>

#include "engine/dbe0db.h"
#include "engine/dbe0tref.h"
#include "engine/dbe0trx.h"
#include "engine/dbe0user.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0error.h"
#include "services/su0list.h"
#include "services/su0prof.h"
#include "services/su0slike.h"
#include "types/rs0cons.h"
#include "types/rs0key.h"
#include "types/rs0relh.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"

namespace {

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

void newtrefsea(dbe_search_t* s) {
    if (s->sea_trefsea != nullptr) {
        dbe_trefsea_done(s->sea_trefsea);
        s->sea_trefsea = nullptr;
    }
    if (s->sea_fetch) {
        rs_key_t* ck = rs_relh_clusterkey(s->sea_cd, s->sea_relh);
        s->sea_trefsea = dbe_trefsea_init(s->sea_user, s->sea_methods, rs_key_id(s->sea_cd, ck), &s->sea_valid,
                                          nullptr);
    }
}

void setvalid(dbe_search_t* s, ss_int4_t readlevel, ss_int4_t trxid) {
    s->sea_valid = {1, readlevel, trxid, static_cast<ss_int4_t>(dbe_db_getcurtrxid(dbe_user_getdb(s->sea_user))),
                    nullptr};
}

ss_int4_t stmttrxid(dbe_search_t* s) {
    return s->sea_trx != nullptr ? dbe_trx_getstmttrxid(s->sea_trx) : 0;
}

void freetref(dbe_search_t* s) {
    if (s->sea_tref != nullptr) {
        dbe_tref_done(s->sea_tref);
        s->sea_tref = nullptr;
    }
}

// The key value rows are built from: the fetched row or the current one.
dbe_srk_t* rowsrk(dbe_search_t* s) { return s->sea_fetch ? s->sea_rowsrk : s->sea_srk; }

// The result row: a copy of the key value becomes its row buffer; every
// selected field is referenced in place.
void buildrow(dbe_search_t* s, rs_tval_t* row) {
    dbe_srk_t* srk = rowsrk(s);
    const vtpl_t* kv = dbe_srk_getkeyvtpl(srk);
    va_index_t g = vtpl_grosslen(kv);
    void* buf = SsMemAlloc(g);
    std::memcpy(buf, kv, g);
    rs_tval_setrowbuf(s->sea_cd, s->sea_ttype, row, buf, true);
    vtpl_index_t* idx = dbe_srk_getvtplindex(srk);
    bool any = false;
    for (int j = 0; s->sea_selpos != nullptr && s->sea_selpos[j] != RS_PLA_SELECT_END; j++) {
        int kpno = s->sea_selpos[j];
        if (kpno == RS_PLA_SELECT_PLACEHOLDER) {
            continue;
        }
        const va_t* f = vtpl_index_getva_of(idx, vtpl_of(buf), static_cast<ss_uint4_t>(kpno));
        (void)rs_tval_setvaref(s->sea_cd, s->sea_ttype, row, s->sea_sellist[j], const_cast<va_t*>(f));
        any = true;
    }
    if (!any) {
        rs_tval_releaserowbuf(s->sea_cd, s->sea_ttype, row);
    }
}

int lockcurrent(dbe_search_t* s) {
    dbe_tref_t* tref = dbe_search_gettref(s);
    int lrc = dbe_trx_locktuple(s->sea_trx, s->sea_relh, tref, s->sea_trxlockmode, s->sea_timeout, s->sea_testonly);
    ss_rc_assert(lrc >= 0 && lrc <= 3, lrc);
    if (lrc == 3) {
        s->sea_flags |= DBE_SEARCH_LOCKWAIT;
        s->sea_rc = DBE_RC_WAITLOCK;
        return DBE_RC_WAITLOCK;
    }
    if (lrc != 0) {
        s->sea_flags &= ~DBE_SEARCH_LOCKWAIT;
        if (s->sea_bounce) {
            s->sea_rc = DBE_ERR_LOSTUPDATE;
        } else {
            (void)dbe_trx_setdeadlock(s->sea_trx);
            s->sea_rc = DBE_ERR_DEADLOCK;
        }
        return s->sea_rc;
    }
    s->sea_flags &= ~DBE_SEARCH_LOCKWAIT;
    if (s->sea_trxlockmode == 5 && s->sea_mode == RS_RELMODE_OPTIMISTIC) {
        int rc = dbe_trx_checklostupdate(s->sea_trx, tref, rs_relh_clusterkey(s->sea_cd, s->sea_relh));
        if (rc != 0) {
            s->sea_rc = rc;
            return rc;
        }
    }
    return 0;
}

// The current row's fetch through the clustering key: 1000, 1001 (no row,
// or the row fails the row constraints) or an error.
int fetchrow(dbe_search_t* s) {
    freetref(s);
    dbe_tref_t* tref = dbe_search_gettref(s);
    dbe_srk_t* srk = nullptr;
    int rc = dbe_trefsea_find(s->sea_trefsea, dbe_tref_getkey(tref), stmttrxid(s), &srk);
    if (rc == DBE_RC_END) {
        return DBE_RC_NOTFOUND;
    }
    if (rc != DBE_RC_FOUND) {
        return rc;
    }
    dbe_tuple_checkrow(s->sea_cd, s->sea_relh, dbe_srk_getkeyvtpl(srk), dbe_srk_hasblobs(srk));
    if (!s->sea_rowcons.empty() && !dbe_btrsea_constrok(dbe_srk_getkeyvtpl(srk), &s->sea_rowcons)) {
        return DBE_RC_NOTFOUND;
    }
    if (s->sea_rowsrk == nullptr) {
        s->sea_rowsrk = dbe_srk_init(dbe_db_getbkeyinfo(dbe_user_getdb(s->sea_user)));
    }
    dbe_srk_copy(s->sea_rowsrk, srk);
    return DBE_RC_FOUND;
}

}  // namespace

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
    s->sea_mode = rs_relh_mode(cd, s->sea_relh);
    s->sea_methods = dbe_user_getindmethods(user, s->sea_mode == RS_RELMODE_MAINMEMORY ? 1 : 0);
    s->sea_trxlockmode = lockmode == 0 ? 3 : lockmode == 1 ? 5 : 6;
    s->sea_needlock = trx != nullptr &&
                      dbe_trx_needslock(trx, s->sea_relh, s->sea_trxlockmode, &s->sea_timeout, &s->sea_bounce);
    s->sea_testonly = !s->sea_needlock || (s->sea_bounce && lockmode != 1);
    if (s->sea_needlock && !s->sea_bounce) {
        s->sea_mode = 1;
        readlevel = -1;
    } else if (!s->sea_needlock && s->sea_mode == RS_RELMODE_OPTIMISTIC) {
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
    if (s->sea_mode == 1) {
        s->sea_methods->im_setlockcheck(s->sea_indsea);
    }
    s->sea_slot = dbe_user_addsearch(user, s);
    s->sea_rc = DBE_RC_END;
    s->sea_dir = 1;
    if (dbe_index_t* ind = dbe_user_getindexsys(user); ind != nullptr) {
        s->sea_seqlimit = ind->ind_seqsealimit;
    }
    s->sea_changecount = -1;
    return s;
}

void dbe_search_done(dbe_search_t* s) {
    dbe_user_removesearch(s->sea_user, s->sea_slot);
    if (s->sea_trefsea != nullptr) {
        dbe_trefsea_done(s->sea_trefsea);
    }
    freetref(s);
    if (s->sea_rowsrk != nullptr) {
        dbe_srk_done(s->sea_rowsrk);
    }
    s->sea_methods->im_searchdone(s->sea_indsea);
    rs_pla_done(s->sea_cd, s->sea_plan);
    delete s;
}

int dbe_search_step(dbe_search_t* s, int d, rs_tval_t* row) {
    if (s->sea_flags & DBE_SEARCH_ABORTED) {
        s->sea_rc = DBE_ERR_LOCKED;
        return s->sea_rc;
    }
    s->sea_active = true;
    if (s->sea_flags & DBE_SEARCH_LOCKWAIT) {
        // The row whose lock must wait is asked again.
        int rc = lockcurrent(s);
        if (rc != 0) {
            return rc;
        }
        s->sea_rc = DBE_RC_FOUND;
        if (row != nullptr) {
            buildrow(s, row);
        }
        return DBE_RC_FOUND;
    }
    ss_int4_t st = stmttrxid(s);
    dbe_indmethods_t* m = s->sea_methods;
    int rc = d == 1 ? m->im_next(s->sea_indsea, &st, nullptr, s->sea_timeout, &s->sea_srk)
                    : m->im_prev(s->sea_indsea, &st, nullptr, s->sea_timeout, &s->sea_srk);
    if (rc == DBE_RC_FOUND || rc == DBE_RC_NOTFOUND) {
        if (d == s->sea_dir) {
            if (s->sea_nsteps == s->sea_seqlimit) {
                m->im_setlongseq(s->sea_indsea);
                if (s->sea_trefsea != nullptr) {
                    dbe_trefsea_setlongseq(s->sea_trefsea);
                }
            }
            s->sea_nsteps++;
        } else {
            if (s->sea_nsteps >= s->sea_seqlimit) {
                m->im_clearlongseq(s->sea_indsea);
                if (s->sea_trefsea != nullptr) {
                    dbe_trefsea_clearlongseq(s->sea_trefsea);
                }
            }
            s->sea_dir = d;
            s->sea_nsteps = 0;
        }
        if (rc == DBE_RC_NOTFOUND) {
            s->sea_rc = rc;
            return rc;
        }
    }
    if (rc == DBE_RC_FOUND || rc == DBE_RC_LOCKTUPLE) {
        freetref(s);
        dbe_tuple_checkkeyvalue(s->sea_cd, s->sea_relh, s->sea_key, dbe_srk_getkeyvtpl(s->sea_srk),
                                dbe_srk_hasblobs(s->sea_srk));
        if (s->sea_fetch) {
            int frc = fetchrow(s);
            if (frc != DBE_RC_FOUND) {
                s->sea_rc = frc;
                return frc;
            }
        }
        if (s->sea_needlock && s->sea_trxlockmode != 0) {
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
    if (rc == DBE_ERR_DEADLOCK && s->sea_trx != nullptr) {
        (void)dbe_trx_setdeadlock(s->sea_trx);
    }
    s->sea_rc = rc;
    return rc;
}

int dbe_search_nextorprev(dbe_search_t* s, int d, rs_tval_t* row) {
    bool pess = s->sea_mode == 1;
    if (pess) {
        long cc = rs_relh_changecount(s->sea_cd, s->sea_relh);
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
    return rc;
}

dbe_tref_t* dbe_search_gettref(dbe_search_t* s) {
    ss_assert(s->sea_treflist != nullptr);
    if (s->sea_tref == nullptr) {
        s->sea_tref = dbe_tref_init();
        // The reference values straight from the current key value through
        // the plan's recipe.
        const vtpl_t* kv = dbe_srk_getkeyvtpl(s->sea_srk);
        vtpl_t* ref = nullptr;
        su_list_do(s->sea_treflist, n) {
            rs_platref_t* pt = static_cast<rs_platref_t*>(su_listnode_getdata(n));
            dynvtpl_appva(&ref, rs_pla_trefisconst(s->sea_cd, pt)
                                    ? rs_pla_trefva(s->sea_cd, pt)
                                    : vtpl_getva_at(kv, rs_pla_trefkpno(s->sea_cd, pt)));
        }
        dbe_tref_initfromkey(s->sea_cd, s->sea_tref, rs_relh_clusterkey(s->sea_cd, s->sea_relh), ref,
                             static_cast<ss_uint4_t>(dbe_srk_gettrxnum(s->sea_srk)));
        dynvtpl_free(&ref);
        dbe_tref_setreadlevel(s->sea_tref, static_cast<ss_uint4_t>(s->sea_valid.v_hi));
    }
    return s->sea_tref;
}

void dbe_search_settrx(dbe_search_t* s, dbe_trx_t* trx, ss_int4_t readlevel, ss_int4_t trxid) {
    s->sea_trx = trx;
    setvalid(s, readlevel, trxid);
    s->sea_active = false;
    s->sea_nsteps = 0;
    s->sea_flags &= ~DBE_SEARCH_LOCKWAIT;
    s->sea_methods->im_reset(s->sea_indsea, &s->sea_valid);
    newtrefsea(s);
}

void dbe_search_endtrx(dbe_search_t* s, ss_int4_t trxid) {
    if (s->sea_trx != nullptr && dbe_trx_gettrxid(s->sea_trx) == trxid) {
        s->sea_trx = nullptr;
        s->sea_active = false;
    }
}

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
    if (n >= s->sea_seqlimit) {
        s->sea_methods->im_setlongseq(s->sea_indsea);
        if (s->sea_trefsea != nullptr) {
            dbe_trefsea_setlongseq(s->sea_trefsea);
        }
    }
}

void dbe_search_printheader(std::FILE* fp) {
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

const vtpl_t* tupleifc_getclustvtpl(dbe_search_t* s, bool* p_hasblobs) {
    if (!s->sea_active || (s->sea_flags & DBE_SEARCH_ABORTED) || s->sea_rc != DBE_RC_FOUND) {
        return nullptr;
    }
    dbe_srk_t* srk = s->sea_fetch ? s->sea_rowsrk : rs_key_isclustering(s->sea_cd, s->sea_key) ? s->sea_srk : nullptr;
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
    if (dbe_trx_isfailed(trx)) {
        su_err_init(p_errh, dbe_trx_geterrcode(trx));
        return nullptr;
    }
    su_prof_t* prof = rs_sysi_prof(dbe_trx_getcd(trx));
    su_prof_start(prof, SU_PROF_DBESEARCH);
    dbe_search_t* s = dbe_search_init(dbe_trx_getuser(trx), trx, dbe_trx_getsearchreadlevel(trx),
                                      dbe_trx_gettrxid(trx), ttype, sellist, plan, lockmode);
    dbe_db_t* db = dbe_user_getdb(dbe_trx_getuser(trx));
    s->sea_methods->im_setreadaheadsize(
        s->sea_indsea, static_cast<int>(dbe_db_getcachepersearch(db) / static_cast<long>(dbe_db_getblocksize(db))));
    su_prof_stop(prof, SU_PROF_DBESEARCH);
    return s;
}

void dbe_cursor_done(dbe_search_t* s, dbe_trx_t*) { dbe_search_done(s); }

namespace {

int cursorstep(dbe_search_t* s, dbe_trx_t* trx, int d, rs_tval_t* row, su_err_t** p_errh) {
    if (dbe_trx_isfailed(trx)) {
        int rc = dbe_trx_geterrcode(trx);
        su_err_init(p_errh, rc);
        return rc;
    }
    int rc = dbe_search_nextorprev(s, d, row);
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

int dbe_cursor_delete(dbe_search_t* s, dbe_trx_t* trx, rs_relh_t* relh, void*, su_err_t** p_errh) {
    if (!dbe_db_markchanged(dbe_trx_getdb(trx), p_errh)) {
        return DBE_ERR_DBREADONLY;
    }
    int rc = s->sea_active ? 0 : DBE_ERR_NOACTSEARCH;
    if (rc == 0) {
        rc = dbe_tuple_delete(dbe_trx_getuser(trx), trx, dbe_trx_gettrxid(trx), relh, dbe_search_gettref(s), s);
    }
    if (rc != 0 && rc != DBE_RC_WAITLOCK) {
        su_err_init(p_errh, rc);
    }
    return rc;
}

dbe_tref_t* dbe_cursor_gettref(dbe_search_t* s) { return dbe_search_gettref(s); }
