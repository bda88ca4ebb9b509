// tab0relc: the relation cursor: search, fetch, count, positioning, plan
// text and traces (see tab0relc.h).
#include "table/tab0relc.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "engine/dbe0bstr.h"
#include "engine/dbe0trx.h"
#include "engine/dbe4tupl.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0slike.h"
#include "table/est1pla.h"
#include "table/tab0relh.h"
#include "table/tab0tran.h"
#include "table/tab1priv.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/rs0key.h"
#include "types/rs0sysi.h"
#include "types/rs1avar.h"
#include "types/rs1avnu.h"
#include "types/uti0dyn.h"
#include "types/uti0vad.h"
#include "types/uti0vtpb.h"

namespace {

constexpr int RELCUR_FREED = -202;
// The pseudo columns, named exactly.
constexpr const char* ANAME_ROWID = "ROWID";
constexpr const char* ANAME_ROWVER = "ROWVER";
// Longest character constraint value; longer is 13050.
constexpr va_index_t MAXCONSTRLEN = 255;
// Longest ROWID value; longer is 13054.
constexpr va_index_t MAXROWIDLEN = 8191;
// Engine steps of one count call.
constexpr int COUNTSTEPS = 100;

enum { PSEUDO_ROWID = 0, PSEUDO_ROWVER = 1 };

void check(const tb_relcur_t* cur) { ss_assert(cur != nullptr && cur->rc_chk == TB_RELCUR_CHK); }

void trace(rs_sysi_t* cd, tb_relcur_t* cur, int level, const char* text) {
    if (cur->rc_infolevel >= level) {
        rs_sysi_printsqlinfo(cd, level, text);
    }
}

dbe_trx_t* dbetrx(rs_sysi_t* cd, tb_relcur_t* cur) { return tb_trans_dbetrx(cd, cur->rc_trans); }

// Forgets the row an update left current (the cursor moved or closed).
void dropupdated(rs_sysi_t* cd, tb_relcur_t* cur) {
    if (cur->rc_updrow != nullptr) {
        rs_tval_free(cd, cur->rc_ttype, cur->rc_updrow);
        cur->rc_updrow = nullptr;
    }
    if (cur->rc_updtref != nullptr) {
        dbe_tref_done(cur->rc_updtref);
        cur->rc_updtref = nullptr;
    }
}

void freeavals(rs_sysi_t* cd, tb_relcur_t* cur) {
    rs_aval_t* aval;
    su_pa_do_get(cur->rc_avals, i, aval) {
        rs_aval_free(cd, rs_ttype_atype(cd, cur->rc_ttype, static_cast<int>(i)), aval);
    }
    su_pa_removeall(cur->rc_avals);
    dropupdated(cd, cur);
}

void freerow(rs_sysi_t* cd, tb_relcur_t* cur) {
    dropupdated(cd, cur);
    if (cur->rc_tval != nullptr) {
        rs_tval_free(cd, cur->rc_ttype, cur->rc_tval);
        cur->rc_tval = nullptr;
    }
}

void closesearch(rs_sysi_t* cd, tb_relcur_t* cur) {
    if (cur->rc_dbcur != nullptr) {
        dbe_cursor_done(cur->rc_dbcur, dbetrx(cd, cur));
        cur->rc_dbcur = nullptr;
    }
    cur->rc_tref = nullptr;
}

void defer(tb_relcur_t* cur, int code) {
    if (cur->rc_errcode == 0) {
        cur->rc_errcode = code;
    }
}

// A renewed cursor's constraint given in the place and shape of the kept
// one there: that one, with the new value, moved over from the kept list.
bool revalue(rs_sysi_t* cd, tb_relcur_t* cur, int relop, int ano, rs_atype_t* atype, rs_aval_t* aval, int esc) {
    tb_relcur_kept_t* k = cur->rc_kept;
    if (k == nullptr || cur->rc_nrevalued != su_list_length(cur->rc_conslist) || su_list_length(k->k_conslist) == 0) {
        return false;
    }
    rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(su_list_first(k->k_conslist)));
    if (!rs_cons_revalue(cd, cons, relop, ano, atype, aval, esc, rs_ttype_atype(cd, cur->rc_ttype, ano))) {
        return false;
    }
    (void)su_list_removefirst(k->k_conslist);
    rs_cons_setsolved(cd, cons, false);
    su_list_insertlast(cur->rc_conslist, cons);
    cur->rc_nrevalued++;
    cur->rc_haslike = cur->rc_haslike || relop == RS_RELOP_LIKE;
    return true;
}

void addcons(rs_sysi_t* cd, tb_relcur_t* cur, int relop, int ano, rs_atype_t* atype, rs_aval_t* aval, int esc) {
    if (revalue(cd, cur, relop, ano, atype, aval, esc)) {
        return;
    }
    su_err_t* err = nullptr;
    rs_cons_t* cons =
        rs_cons_create(cd, relop, ano, atype, aval, esc, rs_ttype_atype(cd, cur->rc_ttype, ano), &err);
    if (err != nullptr) {
        cur->rc_consodd = true;
        if (cur->rc_errh == nullptr) {
            cur->rc_errh = err;
        } else {
            su_err_done(err);
        }
    }
    rs_cons_setsolved(cd, cons, false);
    su_list_insertlast(cur->rc_conslist, cons);
    cur->rc_haslike = cur->rc_haslike || relop == RS_RELOP_LIKE;
}

// The value of physical column ano of the current row, read from the engine
// search and kept until the next fetch.
rs_aval_t* ondemand(rs_sysi_t* cd, tb_relcur_t* cur, int ano) {
    unsigned int idx = static_cast<unsigned int>(ano);
    if (su_pa_indexinuse(cur->rc_avals, idx)) {
        return static_cast<rs_aval_t*>(su_pa_getdata(cur->rc_avals, idx));
    }
    int kpno = rs_key_searchkpno(cd, rs_relh_clusterkey(cd, cur->rc_relh), ano);
    rs_aval_t* aval = dbe_cursor_getaval(cur->rc_dbcur, rs_ttype_atype(cd, cur->rc_ttype, ano), kpno);
    su_pa_insertat(cur->rc_avals, idx, aval);
    return aval;
}

bool projected(const tb_relcur_t* cur, int ano) {
    for (const int* p = cur->rc_sellist; p != nullptr && *p != -1; p++) {
        if (*p == ano) {
            return true;
        }
    }
    return false;
}

// ---- long values ---------------------------------------------------------------------
//
// The engine keeps only the first bytes of a value stored as a blob beside
// its reference.  What the cursor hands to SQL is whole: a LIKE the engine
// let through undecided, the values of a delivered row and a value read on
// demand are all made whole here, each read once into the value the row
// (or the kept on-demand value) then holds.

// Reads the blob aval refers to into aval (nothing for a value stored
// whole): 0, or the engine's code when the stored bytes fall short of the
// reference.  The value is then NULL, or with keepref keeps its reference
// (only that short reference is kept aside, never a copy of the value).
int wholevalue(rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval, bool keepref) {
    if (!rs_aval_isblob(cd, atype, aval)) {
        return 0;
    }
    if (!keepref) {
        return dbe_bstr_readtoaval(cd, rs_sysi_db(cd), atype, aval);
    }
    dynva_t ref = dynva_init(rs_aval_va(cd, atype, aval));
    int rc = dbe_bstr_readtoaval(cd, rs_sysi_db(cd), atype, aval);
    if (rc != 0) {
        (void)rs_aval_setva(cd, atype, aval, ref);
    }
    dynva_free(&ref);
    return rc;
}

// Every value of the row stored as a blob, whole: 0, or the code of the
// first blob that cannot be read (that value is NULL, the others are still
// read).
int wholerow(rs_sysi_t* cd, tb_relcur_t* cur, rs_tval_t* row) {
    int first = 0;
    int pos = -1;
    while (rs_tval_nextblobattr(cd, cur->rc_ttype, row, &pos)) {
        int rc = wholevalue(cd, rs_ttype_atype(cd, cur->rc_ttype, pos), rs_tval_aval(cd, cur->rc_ttype, row, pos),
                            false);
        if (first == 0) {
            first = rc;
        }
    }
    return first;
}

// The LIKEs the engine let through undecided, decided on the whole values:
// DBE_RC_FOUND when every LIKE holds, DBE_RC_NOTFOUND when one fails, or
// the code of a blob that cannot be read.
int likeonblobs(rs_sysi_t* cd, tb_relcur_t* cur) {
    if (!cur->rc_haslike || !dbe_cursor_hasblobs(cur->rc_dbcur)) {
        return DBE_RC_FOUND;
    }
    su_list_do(cur->rc_conslist, n) {
        rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(n));
        if (rs_cons_relop(cd, cons) != RS_RELOP_LIKE || rs_cons_aval(cd, cons) == nullptr) {
            continue;
        }
        int ano = rs_cons_ano(cd, cons);
        rs_atype_t* atype = rs_ttype_atype(cd, cur->rc_ttype, ano);
        rs_aval_t* aval = projected(cur, ano) ? rs_tval_aval(cd, cur->rc_ttype, cur->rc_tval, ano)
                                              : ondemand(cd, cur, ano);
        if (!rs_aval_isblob(cd, atype, aval)) {
            continue;  // decided by the engine
        }
        int rc = wholevalue(cd, atype, aval, false);
        if (rc != 0) {
            return rc;
        }
        rs_atype_t* ptype = rs_cons_atype(cd, cons);
        rs_aval_t* pattern = rs_cons_aval(cd, cons);
        if (rs_aval_isnull(cd, ptype, pattern)) {
            return DBE_RC_NOTFOUND;
        }
        va_index_t tl = 0;
        va_index_t pl = 0;
        const char* td = rs_aval_chardata(cd, atype, aval, &tl);
        const char* pd = rs_aval_chardata(cd, ptype, pattern, &pl);
        int esc = rs_cons_escchar(cd, cons);
        if (!su_like_match(td, tl, pd, pl, esc < 0 ? SU_LIKE_NOESCAPE : esc)) {
            return DBE_RC_NOTFOUND;
        }
    }
    return DBE_RC_FOUND;
}

// ---- pseudo columns ------------------------------------------------------------------

void addpseudo(tb_relcur_t* cur, int kind, int resano, int srcano) {
    if (cur->rc_pseudolist == nullptr) {
        cur->rc_pseudolist = su_list_init([](void* p) { SsMemFree(p); });
    }
    tb_relcur_pseudo_t* ps = static_cast<tb_relcur_pseudo_t*>(SsMemAlloc(sizeof(tb_relcur_pseudo_t)));
    ps->ps_kind = kind;
    ps->ps_resano = resano;
    ps->ps_srcano = srcano;
    su_list_insertlast(cur->rc_pseudolist, ps);
}

// The physical column that fetches physical column ano: ROWID is not
// fetched (-2), ROWVER reads the tuple version, other pseudo and system
// columns are not fetched.
int projectcol(rs_sysi_t* cd, tb_relcur_t* cur, int ano) {
    rs_atype_t* atype = rs_ttype_atype(cd, cur->rc_ttype, ano);
    if (rs_atype_pseudo(cd, atype)) {
        const char* name = rs_ttype_aname(cd, cur->rc_ttype, ano);
        if (std::strcmp(name, ANAME_ROWID) == 0) {
            addpseudo(cur, PSEUDO_ROWID, ano, -1);
            return -2;
        }
        if (std::strcmp(name, ANAME_ROWVER) == 0) {
            int src = rs_ttype_anobyname(cd, cur->rc_ttype, RS_ANAME_TUPLE_VERSION);
            if (src >= 0) {
                addpseudo(cur, PSEUDO_ROWVER, ano, src);
                return src;
            }
        }
        return -2;
    }
    return rs_atype_isuserattr(cd, atype) ? ano : -2;
}

dbe_tref_t* ensuretref(tb_relcur_t* cur) {
    if (cur->rc_updtref != nullptr) {
        return cur->rc_updtref;
    }
    if (cur->rc_tref == nullptr) {
        cur->rc_tref = dbe_cursor_gettref(cur->rc_dbcur);
    }
    return cur->rc_tref;
}

// The ROWID of the current row into aval as dbe_tref_getrowidaval makes
// it (the whole bytes of the reference v-tuple as character data), built
// in the cursor's kept blocks and copied into the value, whose own block
// is reused while the length stays and nothing shares it: a row allocates
// nothing.  (The value owns its bytes: a borrowed one would outlive the
// cursor's block in a copy of the row.)
void setrowid(rs_sysi_t* cd, tb_relcur_t* cur, rs_atype_t* atype, rs_aval_t* aval) {
    rs_key_t* ckey = rs_relh_clusterkey(cd, cur->rc_relh);
    const vtpl_t* ref = dbe_tref_prefixvtplkept(dbe_tref_getkey(ensuretref(cur)), rs_key_nref(cd, ckey),
                                                &cur->rc_rowidref, &cur->rc_rowidrefcap);
    const va_index_t g = vtpl_grosslen(ref);
    const std::size_t need = va_grosslen_for(g + 1);
    if (need > cur->rc_rowidvacap) {
        SsMemFree(cur->rc_rowidva);
        cur->rc_rowidva = va_of(SsMemAlloc(need));
        cur->rc_rowidvacap = need;
    }
    va_setdataandnull(cur->rc_rowidva, vtpl_bytes(ref), g);
    (void)rs_aval_setva(cd, atype, aval, cur->rc_rowidva);
}

void fillpseudo(rs_sysi_t* cd, tb_relcur_t* cur) {
    if (cur->rc_pseudolist == nullptr) {
        return;
    }
    su_list_do(cur->rc_pseudolist, n) {
        tb_relcur_pseudo_t* ps = static_cast<tb_relcur_pseudo_t*>(su_listnode_getdata(n));
        rs_atype_t* atype = rs_ttype_atype(cd, cur->rc_ttype, ps->ps_resano);
        rs_aval_t* aval = rs_tval_aval(cd, cur->rc_ttype, cur->rc_tval, ps->ps_resano);
        if (ps->ps_kind == PSEUDO_ROWID) {
            setrowid(cd, cur, atype, aval);
        } else {
            va_t* src = rs_tval_va(cd, cur->rc_ttype, cur->rc_tval, ps->ps_srcano);
            if (va_isnull(src)) {
                (void)rs_aval_setchar(cd, atype, aval, "", 1);
            } else {
                va_index_t len;
                const ss_byte_t* data = va_getdata(src, &len);
                (void)rs_aval_setchar(cd, atype, aval, reinterpret_cast<const char*>(data), len);
            }
        }
    }
}

bool rowidrelopok(int relop) { return relop == RS_RELOP_EQUAL || relop == RS_RELOP_NOTEQUAL; }

// A ROWID value: a v-tuple of exactly its own length with one field per
// reference part of the clustering key.
bool rowidisrel(rs_sysi_t* cd, rs_key_t* ckey, const char* data, va_index_t len) {
    va_index_t gross = 0;
    if (len > MAXROWIDLEN || !vtpl_fits(data, len, &gross) || gross != len) {
        return false;
    }
    return vtpl_vacount(vtpl_of(data)) == rs_key_nref(cd, ckey);
}

// ROWID = / <> value: one constraint per reference column of the
// clustering key, on the field of the value that holds it.  The fields are
// the stored forms of the columns, so they are given in the column's own
// type, which compares them byte for byte.
void constr_rowid(rs_sysi_t* cd, tb_relcur_t* cur, int relop, rs_atype_t* atype, rs_aval_t* aval, int esc) {
    if (!rowidrelopok(relop)) {
        defer(cur, E_ILLPSEUDOCOLRELOP);
        return;
    }
    if (rs_atype_datatype(cd, atype) != RS_DT_CHAR) {
        defer(cur, E_ILLPSEUDOCOLDATATYPE);
        return;
    }
    rs_key_t* ckey = rs_relh_clusterkey(cd, cur->rc_relh);
    const char* data = nullptr;
    if (aval != nullptr) {
        va_index_t len = 0;
        data = rs_aval_isnull(cd, atype, aval) ? nullptr : rs_aval_chardata(cd, atype, aval, &len);
        if (data == nullptr || !rowidisrel(cd, ckey, data, len)) {
            defer(cur, E_ILLPSEUDOCOLDATA);
            return;
        }
    }
    int nref = rs_key_nref(cd, ckey);
    for (int i = 0; i < nref; i++) {
        if (rs_key_partisconst(cd, ckey, i)) {
            continue;
        }
        int ano = rs_key_partano(cd, ckey, i);
        rs_atype_t* coltype = rs_ttype_atype(cd, cur->rc_ttype, ano);
        rs_aval_t* field = nullptr;
        if (data != nullptr) {
            field = rs_aval_create(cd, coltype);
            (void)rs_aval_setva(cd, coltype, field, vtpl_getva_at(vtpl_of(data), i));
        }
        addcons(cd, cur, relop, ano, coltype, field, esc);
        if (field != nullptr) {
            rs_aval_free(cd, coltype, field);
        }
    }
}

// ROWVER: 0x00 stands for a NULL version.
void constr_rowver(rs_sysi_t* cd, tb_relcur_t* cur, int relop, rs_atype_t* atype, rs_aval_t* aval, int esc) {
    int src = rs_ttype_anobyname(cd, cur->rc_ttype, RS_ANAME_TUPLE_VERSION);
    if (src < 0) {
        defer(cur, E_ILLPSEUDOCOLRELOP);
        return;
    }
    rs_atype_t* vertype = rs_ttype_atype(cd, cur->rc_ttype, src);
    if (aval == nullptr) {
        addcons(cd, cur, relop, src, vertype, nullptr, esc);
        return;
    }
    if (rs_aval_isnull(cd, atype, aval)) {
        defer(cur, E_ILLPSEUDOCOLDATA);
        return;
    }
    va_index_t len = 0;
    const char* data = rs_aval_chardata(cd, atype, aval, &len);
    if (len == 1 && data[0] == '\0' && (relop == RS_RELOP_EQUAL || relop == RS_RELOP_NOTEQUAL)) {
        addcons(cd, cur, relop == RS_RELOP_EQUAL ? RS_RELOP_ISNULL : RS_RELOP_ISNOTNULL, src, nullptr, nullptr, esc);
        return;
    }
    // The stored version is the value's bytes as they are.
    dynva_t va = nullptr;
    dynva_setdata(&va, data, len);
    rs_aval_t* ver = rs_aval_create(cd, vertype);
    (void)rs_aval_setva(cd, vertype, ver, va);
    addcons(cd, cur, relop, src, vertype, ver, esc);
    rs_aval_free(cd, vertype, ver);
    dynva_free(&va);
}

// ROWID and ROWVER always have a value (a NULL version reads as 0x00), so
// IS NOT NULL holds for every row and IS NULL for none.  The never-true
// constraint goes on a stored column: no key holds the pseudo column, and
// a plan must place every constraint in a key or in the row.
void pseudo_isnull(rs_sysi_t* cd, tb_relcur_t* cur) {
    rs_key_t* ckey = rs_relh_clusterkey(cd, cur->rc_relh);
    int nparts = rs_key_nparts(cd, ckey);
    for (int i = 0; i < nparts; i++) {
        if (rs_key_partisconst(cd, ckey, i)) {
            continue;
        }
        int ano = rs_key_partano(cd, ckey, i);
        rs_cons_t* cons =
            rs_cons_create(cd, RS_RELOP_ISNULL, ano, nullptr, nullptr, -1, rs_ttype_atype(cd, cur->rc_ttype, ano), nullptr);
        rs_cons_setalwaysfalse(cd, cons);
        rs_cons_setsolved(cd, cons, false);
        su_list_insertlast(cur->rc_conslist, cons);
        return;
    }
    defer(cur, E_ILLPSEUDOCOLRELOP);
}

// ---- text ------------------------------------------------------------------------------

void appendf(std::string& out, int width, const char* s) {
    char buf[128];
    if (width < 0) {
        std::snprintf(buf, sizeof buf, "%s", s);
    } else {
        std::snprintf(buf, sizeof buf, "%-*s", width, s);
    }
    out += buf;
}

std::string constrtext(rs_sysi_t* cd, tb_relcur_t* cur, int width) {
    std::string out;
    su_list_do(cur->rc_conslist, n) {
        rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(n));
        int relop = rs_cons_relop(cd, cons);
        char name[81];
        std::snprintf(name, sizeof name, "%.80s", rs_ttype_aname(cd, cur->rc_ttype, rs_cons_ano(cd, cons)));
        const char* op = rs_cons_relopname(relop);
        char opbuf[41];
        std::snprintf(opbuf, sizeof opbuf, "%.40s", op != nullptr ? op : "ERROR");
        std::string value;
        if (relop != RS_RELOP_ISNULL && relop != RS_RELOP_ISNOTNULL) {
            if (rs_cons_aval(cd, cons) == nullptr) {
                value = "...";
            } else {
                char* t = rs_aval_sqltext(cd, rs_cons_atype(cd, cons), rs_cons_aval(cd, cons));
                value.assign(t, std::strlen(t) > 80 ? 80 : std::strlen(t));
                SsMemFree(t);
            }
        }
        appendf(out, width, name);
        out += ' ';
        appendf(out, width, opbuf);
        out += ' ';
        appendf(out, width, value.c_str());
        out += ' ';
        if (rs_cons_isalwaysfalse(cd, cons)) {
            appendf(out, width, "(always false) ");
        }
    }
    return out;
}

void traceopen(rs_sysi_t* cd, tb_relcur_t* cur) {
    if (cur->rc_infolevel < 6) {
        return;
    }
    std::string line = "  Table level project: ";
    if (cur->rc_sellist == nullptr || cur->rc_sellist[0] == -1) {
        line += "*";
    } else {
        for (const int* p = cur->rc_sellist; *p != -1; p++) {
            if (*p >= 0) {
                line += rs_ttype_aname(cd, cur->rc_ttype, *p);
                line += " ";
            }
        }
    }
    line += "\n";
    trace(cd, cur, 6, line.c_str());
    line = "  Table level constr: ";
    line += su_list_length(cur->rc_conslist) == 0 ? std::string(" no contraints specified") : constrtext(cd, cur, -1);
    line += "\n";
    trace(cd, cur, 6, line.c_str());
    line = "  Table level orderby: ";
    if (su_list_length(cur->rc_oblist) == 0) {
        line += "no ordering specified";
    } else {
        su_list_do(cur->rc_oblist, n) {
            rs_ob_t* ob = static_cast<rs_ob_t*>(su_listnode_getdata(n));
            line += rs_ttype_aname(cd, cur->rc_ttype, rs_ob_ano(cd, ob));
            line += rs_ob_isasc(cd, ob) ? " ASC " : " DESC ";
        }
    }
    line += "\n";
    trace(cd, cur, 6, line.c_str());
}

// ---- estimate and plan -------------------------------------------------------------------

bool alldesc(rs_sysi_t* cd, su_list_t* oblist) {
    su_list_do(oblist, n) {
        if (rs_ob_isasc(cd, static_cast<rs_ob_t*>(su_listnode_getdata(n)))) {
            return false;
        }
    }
    return true;
}

void setorder(rs_sysi_t* cd, su_list_t* oblist, bool asc) {
    su_list_do(oblist, n) {
        rs_ob_t* ob = static_cast<rs_ob_t*>(su_listnode_getdata(n));
        if (asc) {
            rs_ob_setasc(cd, ob);
        } else {
            rs_ob_setdesc(cd, ob);
        }
    }
}

ss_int4_t rowdelay(rs_sysi_t* cd, tb_relcur_t* cur, ss_int4_t* p_start) {
    ss_int4_t start;
    ss_int4_t delay;
    est_delays(cd, cur->rc_est, &start, &delay);
    if (cur->rc_backwards) {
        delay += delay / 4;
    }
    if (p_start != nullptr) {
        *p_start = start;
    }
    return delay;
}

// The replaced cursor's engine search closed, as that cursor's free would
// have closed it.
void closeold(rs_sysi_t* cd, tb_relcur_t* cur) {
    if (cur->rc_olddbcur != nullptr) {
        dbe_cursor_done(cur->rc_olddbcur, tb_trans_dbetrx(cd, cur->rc_oldtrans));
        cur->rc_olddbcur = nullptr;
    }
}

void freekept(rs_sysi_t* cd, tb_relcur_t* cur) {
    tb_relcur_kept_t* k = cur->rc_kept;
    if (k == nullptr) {
        return;
    }
    cur->rc_kept = nullptr;
    if (k->k_dbcur != nullptr) {
        dbe_cursor_done(k->k_dbcur, tb_trans_dbetrx(cd, k->k_trans));
    }
    if (k->k_plan != nullptr) {
        rs_pla_done(cd, k->k_plan);
    }
    if (k->k_est != nullptr) {
        est_free(cd, k->k_est);
    }
    while (su_list_length(k->k_conslist) > 0) {
        rs_cons_free(cd, static_cast<rs_cons_t*>(su_list_removefirst(k->k_conslist)));
    }
    while (su_list_length(k->k_oblist) > 0) {
        rs_ob_free(cd, static_cast<rs_ob_t*>(su_list_removefirst(k->k_oblist)));
    }
    SsMemFree(k->k_sellist);
    k->k_sellist = nullptr;
    if (cur->rc_keptspare == nullptr) {
        cur->rc_keptspare = k;
        return;
    }
    su_list_done(k->k_conslist);
    su_list_done(k->k_oblist);
    SsMemFree(k);
}

void freespare(tb_relcur_t* cur) {
    tb_relcur_kept_t* k = cur->rc_keptspare;
    if (k != nullptr) {
        cur->rc_keptspare = nullptr;
        su_list_done(k->k_conslist);
        su_list_done(k->k_oblist);
        SsMemFree(k);
    }
}

bool sametype(rs_sysi_t* cd, rs_atype_t* a, rs_atype_t* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return rs_atype_datatype(cd, a) == rs_atype_datatype(cd, b) && rs_atype_sqltype(cd, a) == rs_atype_sqltype(cd, b) &&
           rs_atype_length(cd, a) == rs_atype_length(cd, b);
}

// The kept estimate fits the cursor's search: the same projection, the
// same ORDER BY (turned ascending when the kept one reads backwards) and
// constraints on the same columns with the same operators, value types,
// escapes and never-true marks, in the same order.
bool keptfits(rs_sysi_t* cd, tb_relcur_t* cur) {
    tb_relcur_kept_t* k = cur->rc_kept;
    if (k->k_est == nullptr || k->k_sellist == nullptr || cur->rc_sellist == nullptr) {
        return false;
    }
    std::size_t i = 0;
    for (; k->k_sellist[i] != -1 && cur->rc_sellist[i] != -1; i++) {
        if (k->k_sellist[i] != cur->rc_sellist[i]) {
            return false;
        }
    }
    if (k->k_sellist[i] != cur->rc_sellist[i]) {
        return false;
    }
    // The leading rc_nrevalued constraints were the kept ones, each given
    // again in its shape: the rest of each list is compared.
    if (su_list_length(k->k_oblist) != su_list_length(cur->rc_oblist) ||
        cur->rc_nrevalued + su_list_length(k->k_conslist) != su_list_length(cur->rc_conslist)) {
        return false;
    }
    for (su_list_node_t *a = su_list_first(k->k_oblist), *b = su_list_first(cur->rc_oblist); a != nullptr;
         a = su_list_next(k->k_oblist, a), b = su_list_next(cur->rc_oblist, b)) {
        rs_ob_t* x = static_cast<rs_ob_t*>(su_listnode_getdata(a));
        rs_ob_t* y = static_cast<rs_ob_t*>(su_listnode_getdata(b));
        bool sameorder = k->k_backwards ? rs_ob_isasc(cd, x) && !rs_ob_isasc(cd, y)
                                        : rs_ob_isasc(cd, x) == rs_ob_isasc(cd, y);
        if (rs_ob_ano(cd, x) != rs_ob_ano(cd, y) || !sameorder) {
            return false;
        }
    }
    su_list_node_t* first = su_list_first(cur->rc_conslist);
    for (std::size_t i = 0; i < cur->rc_nrevalued; i++) {
        first = su_list_next(cur->rc_conslist, first);
    }
    for (su_list_node_t *a = su_list_first(k->k_conslist), *b = first; a != nullptr;
         a = su_list_next(k->k_conslist, a), b = su_list_next(cur->rc_conslist, b)) {
        rs_cons_t* x = static_cast<rs_cons_t*>(su_listnode_getdata(a));
        rs_cons_t* y = static_cast<rs_cons_t*>(su_listnode_getdata(b));
        if (rs_cons_ano(cd, x) != rs_cons_ano(cd, y) || rs_cons_relop(cd, x) != rs_cons_relop(cd, y) ||
            rs_cons_escchar(cd, x) != rs_cons_escchar(cd, y) ||
            rs_cons_isalwaysfalse(cd, x) != rs_cons_isalwaysfalse(cd, y) ||
            (rs_cons_aval(cd, x) == nullptr) != (rs_cons_aval(cd, y) == nullptr) ||
            !sametype(cd, rs_cons_atype(cd, x), rs_cons_atype(cd, y))) {
            return false;
        }
    }
    return true;
}

// The estimate a renewed cursor takes over, or NULL when it must make its
// own.  The kept lists go either way.
est_estimate_t* takekept(rs_sysi_t* cd, tb_relcur_t* cur) {
    if (cur->rc_kept == nullptr) {
        return nullptr;
    }
    est_estimate_t* est = nullptr;
    if (keptfits(cd, cur)) {
        tb_relcur_kept_t* k = cur->rc_kept;
        est = k->k_est;
        k->k_est = nullptr;
        cur->rc_olddbcur = k->k_dbcur;
        cur->rc_oldtrans = k->k_trans;
        cur->rc_oldplan = k->k_plan;
        k->k_dbcur = nullptr;
        k->k_plan = nullptr;
        cur->rc_backwards = k->k_backwards;
        for (su_list_node_t *a = su_list_first(k->k_oblist), *b = su_list_first(cur->rc_oblist); a != nullptr;
             a = su_list_next(k->k_oblist, a), b = su_list_next(cur->rc_oblist, b)) {
            rs_ob_t* x = static_cast<rs_ob_t*>(su_listnode_getdata(a));
            rs_ob_t* y = static_cast<rs_ob_t*>(su_listnode_getdata(b));
            if (rs_ob_isasc(cd, x)) {
                rs_ob_setasc(cd, y);
            }
            rs_ob_setsolved(cd, y, rs_ob_issolved(cd, x));
        }
    }
    freekept(cd, cur);
    return est;
}

void traceestimate(rs_sysi_t* cd, tb_relcur_t* cur);

void estimate(rs_sysi_t* cd, tb_relcur_t* cur) {
    if (cur->rc_est != nullptr) {
        return;
    }
    est_estimate_t* est = takekept(cd, cur);
    if (est == nullptr) {
        est = est_estimate(cd, cur->rc_relh, cur->rc_conslist, cur->rc_sellist, cur->rc_oblist, cur->rc_infolevel);
    }
    // An estimate taken over from a cursor that reads its key backwards
    // was already made ascending.
    if (!cur->rc_backwards && su_list_length(cur->rc_oblist) > 0 && est_getnorderby(cd, est) == 0 &&
        alldesc(cd, cur->rc_oblist)) {
        // Descending on every item: an ascending read of some key, run
        // backwards, may deliver it.
        setorder(cd, cur->rc_oblist, true);
        est_estimate_t* asc =
            est_estimate(cd, cur->rc_relh, cur->rc_conslist, cur->rc_sellist, cur->rc_oblist, cur->rc_infolevel);
        if (est_getnorderby(cd, asc) > 0) {
            est_free(cd, est);
            est = asc;
            cur->rc_backwards = true;
        } else {
            setorder(cd, cur->rc_oblist, false);
            est_free(cd, asc);
        }
    }
    cur->rc_est = est;
    traceestimate(cd, cur);
}

void traceestimate(rs_sysi_t* cd, tb_relcur_t* cur) {
    est_estimate_t* est = cur->rc_est;
    if (cur->rc_infolevel > 3) {
        char line[400];
        trace(cd, cur, 4, "  Table level estimate:\n");
        std::snprintf(line, sizeof line, "    table = %s, key = %s\n", rs_relh_name(cd, cur->rc_relh),
                      rs_key_name(cd, est_key(cd, est)));
        trace(cd, cur, 4, line);
        ss_int4_t start;
        ss_int4_t delay = rowdelay(cd, cur, &start);
        ss_int4_t nrows;
        int kind = est_rows(cd, est, &nrows);
        std::snprintf(line, sizeof line, "    delay = %ld+%ld, count = %ld (%s), norderby = %d\n",
                      static_cast<long>(start), static_cast<long>(delay), static_cast<long>(nrows),
                      kind == 0 ? "no estimate" : kind == 1 ? "approximate" : "exact", est_getnorderby(cd, est));
        trace(cd, cur, 4, line);
    }
}

// The replaced cursor's plan with the new values' range, when the
// replaced search, which hands its range to the read set first, and this
// cursor are its only holders and the planner can give it in place.
void refreshplan(rs_sysi_t* cd, tb_relcur_t* cur) {
    rs_pla_t* p = cur->rc_oldplan;
    if (p == nullptr) {
        return;
    }
    cur->rc_oldplan = nullptr;
    dbe_trx_t* trx = dbetrx(cd, cur);
    if (cur->rc_plan == nullptr && cur->rc_olddbcur != nullptr && cur->rc_oldtrans == cur->rc_trans &&
        trx != nullptr && dbe_cursor_plan(cur->rc_olddbcur) == p) {
        dbe_cursor_handover(cur->rc_olddbcur, trx);
        if (rs_pla_nlinks(cd, p) == 2 && est_plan_refresh(cd, p, est_key(cd, cur->rc_est), cur->rc_conslist)) {
            cur->rc_plan = p;
            return;
        }
    }
    rs_pla_done(cd, p);
}

void plan(rs_sysi_t* cd, tb_relcur_t* cur) {
    refreshplan(cd, cur);
    if (cur->rc_plan == nullptr) {
        cur->rc_plan = est_plan(cd, cur->rc_relh, est_key(cd, cur->rc_est), cur->rc_conslist, cur->rc_sellist);
    }
}

void droppedplan(rs_sysi_t* cd, tb_relcur_t* cur) {
    if (cur->rc_plan != nullptr) {
        rs_pla_done(cd, cur->rc_plan);
        cur->rc_plan = nullptr;
    }
    cur->rc_state = TB_RELCUR_EMPTY;
}

}  // namespace

// ---- creation and description ---------------------------------------------------------

tb_relcur_t* tb_relcur_create(rs_sysi_t* cd, tb_trans_t* trans, tb_relh_t* relh, int kind) {
    tb_relcur_t* cur = static_cast<tb_relcur_t*>(SsMemAlloc(sizeof(tb_relcur_t)));
    std::memset(cur, 0, sizeof *cur);
    cur->rc_chk = TB_RELCUR_CHK;
    cur->rc_trans = trans;
    cur->rc_tbrelh = relh;
    cur->rc_relh = tb_relh_rsrelh(cd, relh);
    cur->rc_conslist = su_list_init(nullptr);
    cur->rc_oblist = su_list_init(nullptr);
    cur->rc_state = TB_RELCUR_CREATED;
    cur->rc_ttype = rs_relh_ttype(cd, cur->rc_relh);
    cur->rc_avals = su_pa_init();
    cur->rc_optn = 1;
    cur->rc_kind = kind == TB_RELCUR_FORUPDATE || kind == TB_RELCUR_NOPRIV || kind == TB_RELCUR_FORDELETE
                       ? kind
                       : TB_RELCUR_READ;
    cur->rc_infolevel = rs_sysi_sqlinfolevel(cd, true);
    return cur;
}

namespace {

// What a cursor owns for its updates and its errors, released.
void freeupdateanderrors(rs_sysi_t* cd, tb_relcur_t* cur) {
    if (cur->rc_updtval != nullptr) {
        rs_tval_free(cd, cur->rc_ttype, cur->rc_updtval);
    }
    SsMemFree(cur->rc_updmask);
    if (cur->rc_pseudolist != nullptr) {
        su_list_done(cur->rc_pseudolist);
    }
    su_err_done(cur->rc_errh);
    su_err_done(cur->rc_refused);
}

}  // namespace

void tb_relcur_free(rs_sysi_t* cd, tb_relcur_t* cur) {
    check(cur);
    freeupdateanderrors(cd, cur);
    while (su_list_length(cur->rc_conslist) > 0) {
        rs_cons_free(cd, static_cast<rs_cons_t*>(su_list_removefirst(cur->rc_conslist)));
    }
    su_list_done(cur->rc_conslist);
    while (su_list_length(cur->rc_oblist) > 0) {
        rs_ob_free(cd, static_cast<rs_ob_t*>(su_list_removefirst(cur->rc_oblist)));
    }
    su_list_done(cur->rc_oblist);
    freerow(cd, cur);
    SsMemFree(cur->rc_sellist);
    closesearch(cd, cur);
    if (cur->rc_est != nullptr) {
        est_free(cd, cur->rc_est);
    }
    if (cur->rc_plan != nullptr) {
        rs_pla_done(cd, cur->rc_plan);
    }
    freeavals(cd, cur);
    su_pa_done(cur->rc_avals);
    SsMemFree(cur->rc_plantext);
    SsMemFree(cur->rc_rowidref);
    SsMemFree(cur->rc_rowidva);
    freekept(cd, cur);
    freespare(cur);
    closeold(cd, cur);
    if (cur->rc_oldplan != nullptr) {
        rs_pla_done(cd, cur->rc_oldplan);
    }
    cur->rc_chk = RELCUR_FREED;
    SsMemFree(cur);
}

namespace {

// What a renewed cursor takes over from old, which gives it up.
void keep(tb_relcur_t* old, tb_relcur_kept_t* k) {
    k->k_est = old->rc_est;
    k->k_backwards = old->rc_backwards;
    k->k_sellist = old->rc_sellist;
    k->k_dbcur = old->rc_dbcur;
    k->k_trans = old->rc_trans;
    k->k_plan = old->rc_plan;
    old->rc_plan = nullptr;
    old->rc_dbcur = nullptr;
    old->rc_tref = nullptr;
    old->rc_est = nullptr;
    old->rc_sellist = nullptr;
}

// old made again, in its own record, as tb_relcur_renew makes a new cursor
// in place of it: what its free would release goes (and what the renew
// takes over is kept), the lists, the value array and the ROWID buffers
// stay for reuse, and every other field is as tb_relcur_create sets it.
tb_relcur_t* renewinplace(rs_sysi_t* cd, tb_relcur_t* old, tb_trans_t* trans, tb_relh_t* relh, int kind) {
    ss_dassert(old->rc_kept == nullptr);
    tb_relcur_kept_t* k = old->rc_keptspare;
    old->rc_keptspare = nullptr;
    if (k == nullptr) {
        k = static_cast<tb_relcur_kept_t*>(SsMemAlloc(sizeof(tb_relcur_kept_t)));
        k->k_conslist = su_list_init(nullptr);
        k->k_oblist = su_list_init(nullptr);
    }
    keep(old, k);
    // The emptied lists of the spare take the places of old's.
    std::swap(k->k_conslist, old->rc_conslist);
    std::swap(k->k_oblist, old->rc_oblist);
    freeupdateanderrors(cd, old);
    freerow(cd, old);
    freeavals(cd, old);
    SsMemFree(old->rc_plantext);
    closeold(cd, old);
    if (old->rc_oldplan != nullptr) {
        rs_pla_done(cd, old->rc_oldplan);
    }
    tb_relcur_t keptfields = *old;
    tb_relcur_t* cur = old;
    std::memset(cur, 0, sizeof *cur);
    cur->rc_chk = TB_RELCUR_CHK;
    cur->rc_trans = trans;
    cur->rc_tbrelh = relh;
    cur->rc_relh = tb_relh_rsrelh(cd, relh);
    cur->rc_conslist = keptfields.rc_conslist;
    cur->rc_oblist = keptfields.rc_oblist;
    cur->rc_state = TB_RELCUR_CREATED;
    cur->rc_ttype = rs_relh_ttype(cd, cur->rc_relh);
    cur->rc_avals = keptfields.rc_avals;
    cur->rc_optn = 1;
    cur->rc_kind = kind == TB_RELCUR_FORUPDATE || kind == TB_RELCUR_NOPRIV || kind == TB_RELCUR_FORDELETE
                       ? kind
                       : TB_RELCUR_READ;
    cur->rc_infolevel = rs_sysi_sqlinfolevel(cd, true);
    cur->rc_rowidref = keptfields.rc_rowidref;
    cur->rc_rowidrefcap = keptfields.rc_rowidrefcap;
    cur->rc_rowidva = keptfields.rc_rowidva;
    cur->rc_rowidvacap = keptfields.rc_rowidvacap;
    cur->rc_kept = k;
    return cur;
}

}  // namespace

tb_relcur_t* tb_relcur_renew(rs_sysi_t* cd, tb_relcur_t* old, tb_trans_t* trans, tb_relh_t* relh, int kind) {
    if (old != nullptr) {
        check(old);
        // A cursor with an estimate over the same relation and no write in
        // progress (none waits for a lock) is made again in its record.
        if (old->rc_est != nullptr && old->rc_relh == tb_relh_rsrelh(cd, relh) && old->rc_waittrans == nullptr &&
            old->rc_state != TB_RELCUR_UPDATE && old->rc_state != TB_RELCUR_DELETE) {
            return renewinplace(cd, old, trans, relh, kind);
        }
    }
    tb_relcur_t* cur = tb_relcur_create(cd, trans, relh, kind);
    if (old == nullptr) {
        return cur;
    }
    check(old);
    if (old->rc_est != nullptr && old->rc_relh == cur->rc_relh) {
        tb_relcur_kept_t* k = static_cast<tb_relcur_kept_t*>(SsMemAlloc(sizeof(tb_relcur_kept_t)));
        k->k_conslist = old->rc_conslist;
        k->k_oblist = old->rc_oblist;
        keep(old, k);
        old->rc_conslist = su_list_init(nullptr);
        old->rc_oblist = su_list_init(nullptr);
        cur->rc_kept = k;
    }
    tb_relcur_free(cd, old);
    return cur;
}

namespace {

void freeupdate(rs_sysi_t* cd, tb_relcur_t* cur);

// A constraint value as tb_relcur_constr takes it: false for character
// data too long for a constraint; else *p_fitted is NULL or a copy fitted
// to a character column (the caller frees it).
bool constrvalue(rs_sysi_t* cd, rs_atype_t* coltype, rs_atype_t* atype, rs_aval_t* aval, rs_aval_t** p_fitted) {
    *p_fitted = nullptr;
    if (aval != nullptr && rs_atype_datatype(cd, atype) == RS_DT_CHAR && !rs_aval_isnull(cd, atype, aval)) {
        va_index_t len = 0;
        (void)rs_aval_chardata(cd, atype, aval, &len);
        if (len > MAXCONSTRLEN) {
            return false;
        }
        if (rs_atype_datatype(cd, coltype) == RS_DT_CHAR) {
            *p_fitted = rs_aval_copy(cd, atype, aval);
            (void)rs_aval_fittotype(cd, coltype, *p_fitted, false);
        }
    }
    return true;
}

}  // namespace

bool tb_relcur_renewvalues(rs_sysi_t* cd, tb_relcur_t* cur, tb_trans_t* trans, int n, rs_atype_t** atypes,
                           rs_aval_t** avals) {
    check(cur);
    if (cur->rc_est == nullptr || cur->rc_kept != nullptr || cur->rc_consodd || cur->rc_errcode != 0 ||
        cur->rc_errh != nullptr || n < 0 || static_cast<std::size_t>(n) != cur->rc_nconstr ||
        su_list_length(cur->rc_conslist) != static_cast<std::size_t>(n) || cur->rc_waittrans != nullptr ||
        cur->rc_state == TB_RELCUR_UPDATE || cur->rc_state == TB_RELCUR_DELETE || cur->rc_olddbcur != nullptr ||
        cur->rc_oldplan != nullptr) {
        return false;
    }
    ss_int4_t need = cur->rc_kind == TB_RELCUR_FORDELETE ? TB_PRIV_DELETE : TB_PRIV_SELECT;
    if (cur->rc_kind != TB_RELCUR_NOPRIV && !tb_relh_haspriv(cd, cur->rc_tbrelh, need)) {
        return false;  // the open of the plain path reports it
    }
    int i = 0;
    su_list_do(cur->rc_conslist, node) {
        rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(node));
        int ano = rs_cons_ano(cd, cons);
        rs_atype_t* coltype = rs_ttype_atype(cd, cur->rc_ttype, ano);
        if (avals[i] != nullptr && rs_atype_datatype(cd, atypes[i]) == RS_DT_CHAR &&
            !rs_aval_isnull(cd, atypes[i], avals[i])) {
            va_index_t len = 0;
            (void)rs_aval_chardata(cd, atypes[i], avals[i], &len);
            if (len > MAXCONSTRLEN) {
                return false;
            }
        }
        if (!rs_cons_canrevalue(cd, cons, rs_cons_relop(cd, cons), ano, atypes[i], avals[i],
                                rs_cons_escchar(cd, cons), coltype)) {
            return false;
        }
        i++;
    }
    // Taken: each constraint its new value, as tb_relcur_constr gives it.
    i = 0;
    su_list_do(cur->rc_conslist, node) {
        rs_cons_t* cons = static_cast<rs_cons_t*>(su_listnode_getdata(node));
        int ano = rs_cons_ano(cd, cons);
        rs_atype_t* coltype = rs_ttype_atype(cd, cur->rc_ttype, ano);
        rs_aval_t* fitted = nullptr;
        bool ok = constrvalue(cd, coltype, atypes[i], avals[i], &fitted);
        ss_assert(ok);
        ok = rs_cons_revalue(cd, cons, rs_cons_relop(cd, cons), ano, atypes[i], fitted != nullptr ? fitted : avals[i],
                             rs_cons_escchar(cd, cons), coltype);
        ss_assert(ok);
        rs_cons_setsolved(cd, cons, false);
        if (fitted != nullptr) {
            rs_aval_free(cd, atypes[i], fitted);
        }
        i++;
    }
    // The cursor as a renew and an open leave it: the estimate stays (the
    // shape is the same), the search and plan wait for the start, which
    // makes them again over the new values where it can.
    freeupdate(cd, cur);
    su_err_done(cur->rc_refused);
    cur->rc_refused = nullptr;
    // The row buffer stays for the new search's rows, of the same
    // columns: no row freed and made again per outer row of a join.
    dropupdated(cd, cur);
    freeavals(cd, cur);
    SsMemFree(cur->rc_plantext);
    cur->rc_plantext = nullptr;
    cur->rc_olddbcur = cur->rc_dbcur;
    cur->rc_oldtrans = cur->rc_trans;
    cur->rc_oldplan = cur->rc_plan;
    cur->rc_dbcur = nullptr;
    cur->rc_plan = nullptr;
    cur->rc_tref = nullptr;
    cur->rc_trans = trans;
    cur->rc_count = 0;
    cur->rc_savedstate = 0;
    cur->rc_bytref = false;
    cur->rc_infolevel = rs_sysi_sqlinfolevel(cd, true);
    cur->rc_state = TB_RELCUR_CREATED;
    traceopen(cd, cur);
    traceestimate(cd, cur);
    return true;
}

void tb_relcur_notrace(rs_sysi_t*, tb_relcur_t* cur) {
    check(cur);
    cur->rc_infolevel = 0;
}

rs_ttype_t* tb_relcur_ttype(rs_sysi_t*, tb_relcur_t* cur) {
    check(cur);
    return cur->rc_ttype;
}

void tb_relcur_project(rs_sysi_t* cd, tb_relcur_t* cur, const int* cols) {
    check(cur);
    int n = 0;
    while (cols[n] != -1) {
        n++;
    }
    SsMemFree(cur->rc_sellist);
    if (cur->rc_pseudolist != nullptr) {
        su_list_done(cur->rc_pseudolist);
        cur->rc_pseudolist = nullptr;
    }
    cur->rc_sellist = static_cast<int*>(SsMemAlloc((static_cast<std::size_t>(n) + 1) * sizeof(int)));
    cur->rc_ttype = rs_relh_ttype(cd, cur->rc_relh);
    for (int i = 0; i < n; i++) {
        int ano = rs_ttype_sqltophys(cd, cur->rc_ttype, cols[i]);
        ss_assert(ano >= 0 && ano < rs_ttype_nattrs(cd, cur->rc_ttype));
        cur->rc_sellist[i] = projectcol(cd, cur, ano);
    }
    cur->rc_sellist[n] = -1;
}

void tb_relcur_projectall(rs_sysi_t* cd, tb_relcur_t* cur) {
    check(cur);
    rs_ttype_t* tt = rs_relh_ttype(cd, cur->rc_relh);
    int n = rs_ttype_nattrs(cd, tt);
    SsMemFree(cur->rc_sellist);
    if (cur->rc_pseudolist != nullptr) {
        su_list_done(cur->rc_pseudolist);
        cur->rc_pseudolist = nullptr;
    }
    cur->rc_ttype = tt;
    cur->rc_sellist = static_cast<int*>(SsMemAlloc((static_cast<std::size_t>(n) + 1) * sizeof(int)));
    for (int i = 0; i < n; i++) {
        cur->rc_sellist[i] = projectcol(cd, cur, i);
    }
    cur->rc_sellist[n] = -1;
}

void tb_relcur_constr(rs_sysi_t* cd, tb_relcur_t* cur, int col, int relop, rs_atype_t* atype, rs_aval_t* aval,
                      rs_atype_t* esc_atype, rs_aval_t* esc_aval) {
    check(cur);
    int ano = rs_ttype_sqltophys(cd, cur->rc_ttype, col);
    ss_assert(ano >= 0 && ano < rs_ttype_nattrs(cd, cur->rc_ttype));
    rs_atype_t* coltype = rs_ttype_atype(cd, cur->rc_ttype, ano);
    // Only a constraint that becomes one constraint with its value can be
    // given a new value alone (tb_relcur_renewvalues).
    cur->rc_nconstr++;
    if (relop == RS_RELOP_ISNULL || relop == RS_RELOP_ISNOTNULL || atype == nullptr || aval == nullptr ||
        rs_atype_pseudo(cd, coltype)) {
        cur->rc_consodd = true;
    }
    if (relop == RS_RELOP_ISNULL || relop == RS_RELOP_ISNOTNULL) {
        atype = nullptr;
        aval = nullptr;
    }
    int esc = -1;
    if (relop == RS_RELOP_LIKE && esc_aval != nullptr && !rs_aval_isnull(cd, esc_atype, esc_aval)) {
        va_index_t len = 0;
        const char* t = rs_aval_chardata(cd, esc_atype, esc_aval, &len);
        if (t != nullptr && len > 0) {
            esc = static_cast<unsigned char>(t[0]);
        }
    }
    if (atype == nullptr && rs_atype_pseudo(cd, coltype)) {
        if (relop == RS_RELOP_ISNULL) {
            pseudo_isnull(cd, cur);
        } else if (relop != RS_RELOP_ISNOTNULL) {
            defer(cur, E_ILLPSEUDOCOLRELOP);
        }
        return;
    }
    if (atype != nullptr && rs_atype_pseudo(cd, coltype)) {
        // Checked before the length rule: a ROWID value is longer than any
        // ordinary constraint value may be.
        const char* name = rs_ttype_aname(cd, cur->rc_ttype, ano);
        if (std::strcmp(name, ANAME_ROWID) == 0) {
            constr_rowid(cd, cur, relop, atype, aval, esc);
        } else if (std::strcmp(name, ANAME_ROWVER) == 0) {
            constr_rowver(cd, cur, relop, atype, aval, esc);
        } else {
            defer(cur, E_ILLPSEUDOCOLRELOP);
        }
        return;
    }
    // The caller's value stays as given; a copy is fitted to a character
    // column.
    rs_aval_t* fitted = nullptr;
    if (!constrvalue(cd, coltype, atype, aval, &fitted)) {
        cur->rc_consodd = true;
        defer(cur, E_TOOLONGCONSTR_S);
        return;
    }
    if (fitted != nullptr) {
        aval = fitted;
    }
    addcons(cd, cur, relop, ano, atype, aval, esc);
    if (fitted != nullptr) {
        rs_aval_free(cd, atype, fitted);
    }
}

int tb_relcur_vectorconstr(rs_sysi_t*, tb_relcur_t* cur, int, const int*, int, rs_atype_t**, rs_aval_t**) {
    check(cur);
    return 0;
}

void tb_relcur_orderby(rs_sysi_t* cd, tb_relcur_t* cur, int col, bool ascending) {
    check(cur);
    int ano = rs_ttype_sqltophys(cd, cur->rc_ttype, col);
    ss_assert(ano >= 0);
    rs_ob_t* ob = rs_ob_create(cd, ano, ascending);
    rs_ob_setsolved(cd, ob, false);
    su_list_insertlast(cur->rc_oblist, ob);
}

void tb_relcur_setoptn(rs_sysi_t*, tb_relcur_t* cur, long rows) {
    check(cur);
    cur->rc_optn = rows;
}

int tb_relcur_open(rs_sysi_t* cd, tb_relcur_t* cur, su_err_t** p_errh) {
    check(cur);
    ss_int4_t need = cur->rc_kind == TB_RELCUR_FORDELETE ? TB_PRIV_DELETE : TB_PRIV_SELECT;
    if (cur->rc_kind != TB_RELCUR_NOPRIV && !tb_relh_haspriv(cd, cur->rc_tbrelh, need)) {
        rs_error_create(p_errh, E_NOPRIV);
        return 0;
    }
    if (cur->rc_errcode != 0) {
        rs_error_create(p_errh, cur->rc_errcode);
        return 0;
    }
    if (cur->rc_errh != nullptr) {
        if (p_errh != nullptr) {
            *p_errh = cur->rc_errh;
            cur->rc_errh = nullptr;
        }
        return 0;
    }
    if (cur->rc_sellist == nullptr) {
        tb_relcur_projectall(cd, cur);
    }
    traceopen(cd, cur);
    estimate(cd, cur);
    cur->rc_state = TB_RELCUR_CREATED;
    return 1;
}

// ---- estimate answers ---------------------------------------------------------------------

int tb_relcur_estlines(rs_sysi_t* cd, tb_relcur_t* cur, ss_int4_t* p_nrows) {
    check(cur);
    estimate(cd, cur);
    return est_rows(cd, cur->rc_est, p_nrows);
}

int tb_relcur_estcost(rs_sysi_t* cd, tb_relcur_t* cur, ss_int4_t* p_startdelay, ss_int4_t* p_rowdelay) {
    check(cur);
    estimate(cd, cur);
    *p_rowdelay = rowdelay(cd, cur, p_startdelay);
    return 1;
}

int tb_relcur_norderby(rs_sysi_t* cd, tb_relcur_t* cur, int* p_word) {
    check(cur);
    *p_word = 0;
    if (su_list_length(cur->rc_oblist) == 0) {
        return 0;
    }
    estimate(cd, cur);
    return est_getnorderby(cd, cur->rc_est);
}

// ---- search and fetch -------------------------------------------------------------------------

void tb_relcur_reset(rs_sysi_t* cd, tb_relcur_t* cur) {
    check(cur);
    freerow(cd, cur);
    closesearch(cd, cur);
    if (cur->rc_sellist == nullptr) {
        tb_relcur_projectall(cd, cur);
    }
    estimate(cd, cur);
    plan(cd, cur);
    if (!rs_pla_isnonempty(cd, cur->rc_plan)) {
        closeold(cd, cur);
        droppedplan(cd, cur);
        return;
    }
    if (cur->rc_oldtrans != cur->rc_trans || dbetrx(cd, cur) == nullptr) {
        // Not the transaction the replaced search ran in: it goes first.
        closeold(cd, cur);
    }
    // A begin the engine refuses leaves the cursor empty, and its next
    // fetch fails with the refusal: the search has no error out of its own.
    su_err_done(cur->rc_refused);
    cur->rc_refused = nullptr;
    if (tb_trans_beginifneeded(cd, cur->rc_trans, &cur->rc_refused) != TB_TRANS_REFUSED) {
        if (cur->rc_olddbcur != nullptr && dbe_cursor_restart(cur->rc_olddbcur, dbetrx(cd, cur), cur->rc_ttype,
                                                              cur->rc_sellist, cur->rc_plan, cur->rc_kind)) {
            cur->rc_dbcur = cur->rc_olddbcur;
            cur->rc_olddbcur = nullptr;
        } else {
            closeold(cd, cur);
            cur->rc_dbcur = dbe_cursor_init(dbetrx(cd, cur), cur->rc_ttype, cur->rc_sellist, cur->rc_plan,
                                            nullptr, cur->rc_kind, nullptr);
        }
    }
    closeold(cd, cur);
    if (cur->rc_dbcur == nullptr) {
        droppedplan(cd, cur);
        return;
    }
    if (cur->rc_optn != 1) {
        dbe_cursor_setlongseqhint(cur->rc_dbcur, cur->rc_optn);
    }
    if (rs_relh_isdropped(cd, cur->rc_relh) || rs_key_isdropped(cd, est_key(cd, cur->rc_est))) {
        (void)tb_trans_seterror(cd, cur->rc_trans, E_DDOP);
        cur->rc_state = TB_RELCUR_EMPTY;
        return;
    }
    cur->rc_state = TB_RELCUR_BEGIN;
}

void tb_relcur_search(rs_sysi_t* cd, tb_relcur_t* cur) {
    check(cur);
    tb_relcur_reset(cd, cur);
    if (cur->rc_infolevel > 2) {
        char line[200];
        std::snprintf(line, sizeof line, "  Table level: using key %s\n", rs_key_name(cd, est_key(cd, cur->rc_est)));
        trace(cd, cur, 3, line);
    }
    traceopen(cd, cur);
    if (cur->rc_backwards) {
        (void)tb_relcur_gotobegin(cd, cur);
    }
}

rs_tval_t* tb_relcur_fetch(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done, int direction, su_err_t** p_errh) {
    check(cur);
    if (cur->rc_backwards) {
        direction = direction == 1 ? 0 : 1;
    }
    cur->rc_tref = nullptr;
    if (cur->rc_state == TB_RELCUR_CREATED) {
        tb_relcur_reset(cd, cur);
    }
    if (cur->rc_state == TB_RELCUR_EMPTY) {
        if (cur->rc_refused != nullptr) {
            trace(cd, cur, 8, "  Table level fetch: error in cursor\n");
            if (p_errh != nullptr) {
                *p_errh = cur->rc_refused;
            } else {
                su_err_done(cur->rc_refused);
            }
            cur->rc_refused = nullptr;
            *p_done = TB_RELCUR_ERROR;
            return nullptr;
        }
        trace(cd, cur, 8, "  Table level fetch: empty cursor\n");
        *p_done = TB_RELCUR_DONE;
        return nullptr;
    }
    freeavals(cd, cur);
    if (cur->rc_tval == nullptr) {
        cur->rc_tval = rs_tval_create(cd, cur->rc_ttype);
    }
    dbe_trx_t* trx = dbetrx(cd, cur);
    int rc = direction == 1 ? dbe_cursor_next(cur->rc_dbcur, trx, cur->rc_tval, nullptr, p_errh)
                            : dbe_cursor_prev(cur->rc_dbcur, trx, cur->rc_tval, nullptr, p_errh);
    switch (rc) {
        case DBE_RC_FOUND:
            rc = likeonblobs(cd, cur);
            if (rc == DBE_RC_NOTFOUND) {
                cur->rc_state = TB_RELCUR_NOROW;
                *p_done = TB_RELCUR_AGAIN;
                return nullptr;
            }
            if (rc != DBE_RC_FOUND) {
                cur->rc_state = TB_RELCUR_EMPTY;
                rs_error_create(p_errh, rc);
                trace(cd, cur, 8, "  Table level fetch: error in cursor\n");
                *p_done = TB_RELCUR_ERROR;
                return nullptr;
            }
            cur->rc_state = TB_RELCUR_ONROW;
            fillpseudo(cd, cur);
            trace(cd, cur, 8, "  Table level fetch: found a row\n");
            *p_done = TB_RELCUR_DONE;
            return cur->rc_tval;
        case DBE_RC_NOTFOUND:
        case DBE_RC_WAITLOCK:
            cur->rc_state = TB_RELCUR_NOROW;
            *p_done = TB_RELCUR_AGAIN;
            return nullptr;
        case DBE_RC_END:
            cur->rc_state = direction == 1 ? TB_RELCUR_END : TB_RELCUR_BEGIN;
            trace(cd, cur, 8, "  Table level fetch: end of set\n");
            *p_done = TB_RELCUR_DONE;
            return nullptr;
        case DBE_RC_SUCC:
            ss_rc_error(rc);
            *p_done = TB_RELCUR_ERROR;
            return nullptr;
        default:
            cur->rc_state = TB_RELCUR_EMPTY;
            trace(cd, cur, 8, "  Table level fetch: error in cursor\n");
            *p_done = TB_RELCUR_ERROR;
            return nullptr;
    }
}

rs_tval_t* tb_relcur_next(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done, su_err_t** p_errh) {
    return tb_relcur_fetch(cd, cur, p_done, 1, p_errh);
}

rs_tval_t* tb_relcur_prev(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done, su_err_t** p_errh) {
    return tb_relcur_fetch(cd, cur, p_done, 0, p_errh);
}

rs_tval_t* tb_relcur_fetchwhole(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done, int direction, su_err_t** p_errh) {
    rs_tval_t* row = tb_relcur_fetch(cd, cur, p_done, direction, p_errh);
    if (row == nullptr) {
        return nullptr;
    }
    int rc = wholerow(cd, cur, row);
    if (rc != 0) {
        rs_error_create(p_errh, rc);
        *p_done = TB_RELCUR_ERROR;
        return nullptr;
    }
    return row;
}

rs_tval_t* tb_relcur_nextwhole(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done, su_err_t** p_errh) {
    return tb_relcur_fetchwhole(cd, cur, p_done, 1, p_errh);
}

rs_tval_t* tb_relcur_prevwhole(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done, su_err_t** p_errh) {
    return tb_relcur_fetchwhole(cd, cur, p_done, 0, p_errh);
}

namespace {

// A count step's answer rc (n rows found for DBE_RC_FOUND) taken into the
// count: true when the call ends with it, *ret being the call's value
// (the codes as in tb_relcur_count).
bool countanswer(rs_sysi_t* cd, tb_relcur_t* cur, int rc, long n, int* p_done, long* ret) {
    switch (rc) {
        case DBE_RC_FOUND:
            cur->rc_count += n;
            return false;
        case DBE_RC_NOTFOUND:
            return false;
        case DBE_RC_WAITLOCK:
            *p_done = 0;
            *ret = 0;
            return true;
        case DBE_RC_END:
            trace(cd, cur, 8, "  Table level count: end of set\n");
            *ret = cur->rc_count;
            break;
        default:
            *ret = -1;
            break;
    }
    cur->rc_count = 0;
    cur->rc_state = TB_RELCUR_END;
    *p_done = 1;
    return true;
}

// The count's engine steps when no row is built (no LIKE left to this
// level): nothing reads a value, so none is freed per row, and a step may
// count a whole storage leaf (dbe_cursor_countnext).  The codes as in
// tb_relcur_count.
long countsteps(rs_sysi_t* cd, tb_relcur_t* cur, dbe_trx_t* trx, int* p_done) {
    freeavals(cd, cur);
    for (int step = 0; step < COUNTSTEPS; step++) {
        su_err_t* err = nullptr;
        long n = 0;
        int rc = dbe_cursor_countnext(cur->rc_dbcur, trx, &n, &err);
        su_err_done(err);
        long ret = 0;
        if (countanswer(cd, cur, rc, n, p_done, &ret)) {
            return ret;
        }
    }
    *p_done = 0;
    return 0;
}

}  // namespace

long tb_relcur_count(rs_sysi_t* cd, tb_relcur_t* cur, int* p_done) {
    check(cur);
    if (cur->rc_state == TB_RELCUR_END) {
        tb_relcur_reset(cd, cur);
    }
    if (cur->rc_state == TB_RELCUR_BEGIN) {
        cur->rc_state = TB_RELCUR_COUNT;
        cur->rc_count = 0;
        trace(cd, cur, 8, "  Table level count: count rows\n");
    }
    if (cur->rc_state == TB_RELCUR_EMPTY) {
        trace(cd, cur, 8, "  Table level count: empty cursor\n");
        *p_done = 1;
        return cur->rc_refused != nullptr ? -1 : 0;
    }
    if (cur->rc_state != TB_RELCUR_COUNT) {
        *p_done = 1;
        return 0;
    }
    // Only a LIKE the engine leaves to this level reads a counted row's
    // values; any other count has the engine build no row (and check no
    // value it would not read).
    rs_tval_t* row = nullptr;
    if (cur->rc_haslike) {
        if (cur->rc_tval == nullptr) {
            cur->rc_tval = rs_tval_create(cd, cur->rc_ttype);
        }
        row = cur->rc_tval;
    }
    dbe_trx_t* trx = dbetrx(cd, cur);
    if (row == nullptr) {
        return countsteps(cd, cur, trx, p_done);
    }
    for (int step = 0; step < COUNTSTEPS; step++) {
        su_err_t* err = nullptr;
        int rc = dbe_cursor_next(cur->rc_dbcur, trx, row, nullptr, &err);
        su_err_done(err);
        if (rc == DBE_RC_FOUND) {
            freeavals(cd, cur);
            rc = likeonblobs(cd, cur);
        }
        long ret = 0;
        if (countanswer(cd, cur, rc, 1, p_done, &ret)) {
            return ret;
        }
    }
    *p_done = 0;
    return 0;
}

rs_aval_t* tb_relcur_aval(rs_sysi_t* cd, tb_relcur_t* cur, int col) {
    check(cur);
    ss_assert(cur->rc_state == TB_RELCUR_ONROW);
    int ano = rs_ttype_sqltophys(cd, cur->rc_ttype, col);
    ss_assert(ano >= 0);
    if (cur->rc_updrow != nullptr) {
        // The engine's search still stands on the version the update
        // replaced; the row the update wrote holds every column.
        return rs_tval_aval(cd, cur->rc_ttype, cur->rc_updrow, ano);
    }
    return ondemand(cd, cur, ano);
}

rs_aval_t* tb_relcur_avalwhole(rs_sysi_t* cd, tb_relcur_t* cur, int col) {
    rs_aval_t* aval = tb_relcur_aval(cd, cur, col);
    if (aval != nullptr) {
        rs_atype_t* atype = rs_ttype_atype(cd, cur->rc_ttype, rs_ttype_sqltophys(cd, cur->rc_ttype, col));
        (void)wholevalue(cd, atype, aval, true);
    }
    return aval;
}

// ---- positioning ----------------------------------------------------------------------------

int tb_relcur_gotobegin(rs_sysi_t* cd, tb_relcur_t* cur) {
    check(cur);
    if (cur->rc_backwards) {
        cur->rc_backwards = false;
        int rc = tb_relcur_gotoend(cd, cur);
        cur->rc_backwards = true;
        return rc;
    }
    trace(cd, cur, 8, "  Table level: goto begin of set\n");
    if (cur->rc_state != TB_RELCUR_BEGIN && cur->rc_state != TB_RELCUR_EMPTY) {
        tb_relcur_reset(cd, cur);
    }
    return 1;
}

int tb_relcur_gotoend(rs_sysi_t* cd, tb_relcur_t* cur) {
    check(cur);
    if (cur->rc_backwards) {
        cur->rc_backwards = false;
        int rc = tb_relcur_gotobegin(cd, cur);
        cur->rc_backwards = true;
        return rc;
    }
    trace(cd, cur, 8, "  Table level: goto end of set\n");
    if (cur->rc_state == TB_RELCUR_END || cur->rc_state == TB_RELCUR_EMPTY) {
        return 1;
    }
    tb_relcur_reset(cd, cur);
    if (cur->rc_state == TB_RELCUR_EMPTY) {
        return 1;
    }
    su_err_t* err = nullptr;
    int rc = dbe_cursor_gotoend(cur->rc_dbcur, dbetrx(cd, cur), nullptr, &err);
    su_err_done(err);
    if (rc != 0) {
        return 0;
    }
    cur->rc_state = TB_RELCUR_END;
    return 1;
}

int tb_relcur_gototref(rs_sysi_t* cd, tb_relcur_t* cur, rs_tval_t* row) {
    check(cur);
    tb_relcur_reset(cd, cur);
    if (cur->rc_state == TB_RELCUR_EMPTY) {
        return 0;
    }
    su_err_t* err = nullptr;
    int rc = dbe_cursor_gotorow(cur->rc_dbcur, dbetrx(cd, cur), row, &err);
    su_err_done(err);
    if (rc != 0) {
        return 0;
    }
    cur->rc_state = TB_RELCUR_NOROW;
    return 1;
}

// ---- the current row ---------------------------------------------------------------------------

rs_tval_t* tb_relcur_currow(rs_sysi_t*, tb_relcur_t* cur) {
    check(cur);
    return cur->rc_tval;
}

void tb_relcur_freerow(rs_sysi_t* cd, tb_relcur_t* cur) {
    check(cur);
    freerow(cd, cur);
}

tb_trans_t* tb_relcur_trans(rs_sysi_t*, tb_relcur_t* cur) {
    check(cur);
    return cur->rc_trans;
}

dbe_tref_t* tb_relcur_trefptr(rs_sysi_t*, tb_relcur_t* cur) {
    check(cur);
    ss_assert(cur->rc_dbcur != nullptr);
    return ensuretref(cur);
}

dbe_tref_t* tb_relcur_tref(rs_sysi_t* cd, tb_relcur_t* cur) { return dbe_tref_copy(tb_relcur_trefptr(cd, cur)); }

// ---- update and delete ----------------------------------------------------------------------

namespace {

// The reference of the version an update of the current row wrote (the
// old one with the new tuple version), or none when the update changed a
// column of the clustering key's reference: such a row moved, and the
// cursor is left without a current row.
dbe_tref_t* updatedtref(rs_sysi_t* cd, tb_relcur_t* cur) {
    rs_key_t* ckey = rs_relh_clusterkey(cd, cur->rc_relh);
    int nref = rs_key_nref(cd, ckey);
    for (int i = 0; i < nref; i++) {
        if (rs_key_partconstva(cd, ckey, i) != nullptr) {
            continue;
        }
        int ano = rs_key_partano(cd, ckey, i);
        if (ano >= 0 && cur->rc_updmask[ano]) {
            return nullptr;
        }
    }
    dbe_tref_t* old = ensuretref(cur);
    if (nref >= rs_key_nparts(cd, ckey) || rs_key_partkind(cd, ckey, nref) != RS_ATTRKIND_TUPLEVERSION ||
        vtpl_vacount(dbe_tref_getkey(old)) != nref + 1) {
        return nullptr;
    }
    const va_t* version = rs_tval_va(cd, cur->rc_ttype, cur->rc_updtval, rs_key_partano(cd, ckey, nref));
    return dbe_tref_copynewversion(old, version, static_cast<ss_uint4_t>(dbe_trx_gettrxid(dbetrx(cd, cur))));
}

void freeupdate(rs_sysi_t* cd, tb_relcur_t* cur) {
    if (cur->rc_updtval != nullptr) {
        rs_tval_free(cd, cur->rc_ttype, cur->rc_updtval);
        cur->rc_updtval = nullptr;
    }
    SsMemFree(cur->rc_updmask);
    cur->rc_updmask = nullptr;
}

void badstate(const char* function, int state, su_err_t** p_errh) {
    SsDbgErrorPrintf("Bad cursor state, function %s, state %d", function, state);
    rs_error_create(p_errh, DBE_ERR_FAILED);
}

// The changed-column flags by physical column, or none when a pseudo
// column is changed.
bool* updatemask(rs_sysi_t* cd, tb_relcur_t* cur, const int* setflags) {
    int nphys = rs_ttype_nattrs(cd, cur->rc_ttype);
    bool* mask = static_cast<bool*>(SsMemAlloc(static_cast<std::size_t>(nphys) * sizeof(bool)));
    std::memset(mask, 0, static_cast<std::size_t>(nphys) * sizeof(bool));
    int nsql = rs_ttype_sql_nattrs(cd, cur->rc_ttype);
    for (int i = 0; i < nsql; i++) {
        if (setflags[i] == 0) {
            continue;
        }
        if (rs_atype_pseudo(cd, rs_ttype_sql_atype(cd, cur->rc_ttype, i))) {
            SsMemFree(mask);
            return nullptr;
        }
        mask[rs_ttype_sqltophys(cd, cur->rc_ttype, i)] = true;
    }
    return mask;
}

// UPDATE on the table, or on every changed column.
bool updprivok(rs_sysi_t* cd, tb_relcur_t* cur, const int* setflags) {
    tb_priv_entry_t* entry = tb_relh_priv(cd, cur->rc_tbrelh);
    if (tb_priv_has(entry, TB_PRIV_UPDATE)) {
        return true;
    }
    if (!tb_priv_hascols(entry)) {
        return false;
    }
    int nsql = rs_ttype_sql_nattrs(cd, cur->rc_ttype);
    for (int i = 0; i < nsql; i++) {
        if (setflags[i] != 0 && !tb_priv_hascol(entry, i, TB_PRIV_UPDATE)) {
            return false;
        }
    }
    return true;
}

// The result of an engine write that did not wait.
int writeresult(int rc) { return rc == DBE_RC_SUCC ? 1 : 0; }

// A write to a relation with a dictionary operation active is refused
// before the engine makes it: refused after it, the change would stay in
// the transaction for a later commit.  DBE_ERR_FAILED when refused.
int ddoprefused(rs_sysi_t* cd, tb_relcur_t* cur, su_err_t** p_errh) {
    if (!rs_relh_isddop(cd, cur->rc_relh)) {
        return DBE_RC_SUCC;
    }
    rs_error_create(p_errh, E_DDOP);
    return DBE_ERR_FAILED;
}

// The transaction of a write by reference: the given one reads at the
// cursor's read level.
dbe_trx_t* bytreftrx(rs_sysi_t* cd, tb_relcur_t* cur, tb_trans_t* trans, bool first, su_err_t** p_errh,
                     bool* p_refused) {
    *p_refused = false;
    if (trans == nullptr || trans == cur->rc_trans) {
        return dbetrx(cd, cur);
    }
    if (tb_trans_beginifneeded(cd, trans, p_errh) == TB_TRANS_REFUSED) {
        *p_refused = true;
        return nullptr;
    }
    if (first && tb_trans_isbegun(cd, cur->rc_trans)) {
        tb_trans_usereadlevel(cd, trans, cur->rc_trans);
    }
    return tb_trans_dbetrx(cd, trans);
}

}  // namespace

int tb_relcur_updatecheck(rs_sysi_t* cd, tb_relcur_t* cur, rs_tval_t* newrow, int* setflags, int* incrflags, int n,
                          int* ccols, int* crelops, rs_atype_t** catypes, rs_aval_t** cavals, su_err_t** p_errh) {
    check(cur);
    if (setflags == nullptr) {
        rs_error_create(p_errh, E_NOUPDPSEUDOCOL);
        return 0;
    }
    rs_ttype_t* tt = cur->rc_ttype;
    rs_tval_t* copy = rs_tval_copy(cd, tt, cur->rc_updrow != nullptr ? cur->rc_updrow : cur->rc_tval);
    int nsql = rs_ttype_sql_nattrs(cd, tt);
    if (incrflags != nullptr) {
        for (int i = 0; i < nsql; i++) {
            if (incrflags[i] == 0) {
                continue;
            }
            int ano = rs_ttype_sqltophys(cd, tt, i);
            rs_atype_t* at = rs_ttype_atype(cd, tt, ano);
            rs_atype_t* restype = nullptr;
            rs_aval_t* res = nullptr;
            bool ok = rs_avnu_arith(cd, &restype, &res, at, rs_tval_aval(cd, tt, copy, ano), at,
                                    rs_tval_aval(cd, tt, newrow, ano), RS_AROP_PLUS, p_errh) != 0;
            if (ok) {
                ok = rs_aval_assign(cd, at, rs_tval_aval(cd, tt, copy, ano), restype, res, p_errh) != 0;
            }
            if (res != nullptr) {
                rs_aval_free(cd, restype, res);
            }
            if (restype != nullptr) {
                rs_atype_free(cd, restype);
            }
            if (!ok) {
                rs_tval_free(cd, tt, copy);
                return 2;
            }
        }
    }
    for (int i = 0; i < nsql; i++) {
        if (setflags[i] == 0 || (incrflags != nullptr && incrflags[i] != 0)) {
            continue;
        }
        rs_atype_t* at = rs_ttype_sql_atype(cd, tt, i);
        rs_aval_t* av = rs_tval_aval(cd, tt, newrow, rs_ttype_sqltophys(cd, tt, i));
        if (!rs_atype_nullallowed(cd, at) && rs_aval_isnull(cd, at, av)) {
            rs_error_create(p_errh, E_NULLNOTALLOWED_S, rs_ttype_sql_aname(cd, tt, i));
            rs_tval_free(cd, tt, copy);
            return 2;
        }
        rs_tval_sql_setaval(cd, tt, copy, i, av);
    }
    (void)rs_tval_trimcharattrs(cd, tt, copy, true);
    for (int j = 0; j < n; j++) {
        int ano = rs_ttype_sqltophys(cd, tt, ccols[j]);
        rs_atype_t* at = rs_ttype_atype(cd, tt, ano);
        rs_aval_t* av = rs_tval_aval(cd, tt, copy, ano);
        if (!rs_aval_isnull(cd, at, av) && !rs_avnu_relopcmp(cd, at, av, catypes[j], cavals[j], crelops[j])) {
            rs_error_create(p_errh, E_CONSTRCHECKFAIL_S, rs_ttype_sql_aname(cd, tt, ccols[j]));
            rs_tval_free(cd, tt, copy);
            return 2;
        }
    }
    bool* mask = updatemask(cd, cur, setflags);
    if (mask == nullptr) {
        rs_tval_free(cd, tt, copy);
        rs_error_create(p_errh, E_NOUPDPSEUDOCOL);
        return 0;
    }
    if (!updprivok(cd, cur, setflags)) {
        SsMemFree(mask);
        rs_tval_free(cd, tt, copy);
        rs_error_create(p_errh, E_NOPRIV);
        return 0;
    }
    freeupdate(cd, cur);  // a pending write whose cursor moved on
    cur->rc_updtval = copy;
    cur->rc_updmask = mask;
    cur->rc_bytref = false;
    cur->rc_state = TB_RELCUR_UPDATE;
    return 3;
}

int tb_relcur_updatestep(rs_sysi_t* cd, tb_relcur_t* cur, su_err_t** p_errh) {
    check(cur);
    ss_assert(cur->rc_state == TB_RELCUR_UPDATE && cur->rc_updtval != nullptr);
    int rc = ddoprefused(cd, cur, p_errh);
    if (rc == DBE_RC_SUCC) {
        // A row updated before through this cursor is reached by the
        // reference of the version that update wrote.
        rc = cur->rc_updtref != nullptr
                 ? dbe_rel_update(dbetrx(cd, cur), cur->rc_relh, cur->rc_updtref, cur->rc_updmask, cur->rc_updtval,
                                  nullptr, nullptr, p_errh)
                 : dbe_cursor_update(cur->rc_dbcur, dbetrx(cd, cur), cur->rc_relh, cur->rc_updmask,
                                     cur->rc_updtval, nullptr, nullptr, p_errh);
    }
    if (rc == DBE_RC_WAITLOCK) {
        cur->rc_waittrans = cur->rc_trans;
        return 3;
    }
    cur->rc_waittrans = nullptr;
    int result = writeresult(rc);
    dbe_tref_t* tref = result == 1 ? updatedtref(cd, cur) : nullptr;
    dropupdated(cd, cur);
    if (tref != nullptr) {
        // The cursor stays on the row it updated, which the engine filled
        // whole.
        cur->rc_updrow = cur->rc_updtval;
        cur->rc_updtval = nullptr;
        cur->rc_updtref = tref;
        cur->rc_state = TB_RELCUR_ONROW;
    } else {
        cur->rc_state = TB_RELCUR_NOROW;
    }
    freeupdate(cd, cur);
    return result;
}

int tb_relcur_update(rs_sysi_t* cd, tb_relcur_t* cur, rs_tval_t* newrow, int* setflags, int* incrflags, int n,
                     int* ccols, int* crelops, rs_atype_t** catypes, rs_aval_t** cavals, su_err_t** p_errh) {
    check(cur);
    switch (cur->rc_state) {
        case TB_RELCUR_ONROW: {
            int rc = tb_relcur_updatecheck(cd, cur, newrow, setflags, incrflags, n, ccols, crelops, catypes, cavals,
                                           p_errh);
            if (rc != 3) {
                return rc;
            }
            return tb_relcur_updatestep(cd, cur, p_errh);
        }
        case TB_RELCUR_UPDATE:
            return tb_relcur_updatestep(cd, cur, p_errh);
        case TB_RELCUR_NOROW:
        case TB_RELCUR_END:
        case TB_RELCUR_EMPTY:
            rs_error_create(p_errh, E_UPDNOCUR);
            return 0;
        default:
            badstate("tb_relcur_update", cur->rc_state, p_errh);
            return 0;
    }
}

int tb_relcur_delete(rs_sysi_t* cd, tb_relcur_t* cur, su_err_t** p_errh) {
    check(cur);
    switch (cur->rc_state) {
        case TB_RELCUR_ONROW:
            if (!tb_relh_haspriv(cd, cur->rc_tbrelh, TB_PRIV_DELETE)) {
                rs_error_create(p_errh, E_NOPRIV);
                return 0;
            }
            cur->rc_bytref = false;
            cur->rc_state = TB_RELCUR_DELETE;
            [[fallthrough]];
        case TB_RELCUR_DELETE: {
            int rc = ddoprefused(cd, cur, p_errh);
            if (rc == DBE_RC_SUCC) {
                rc = cur->rc_updtref != nullptr
                         ? dbe_rel_delete(dbetrx(cd, cur), cur->rc_relh, cur->rc_updtref, nullptr, p_errh)
                         : dbe_cursor_delete(cur->rc_dbcur, dbetrx(cd, cur), cur->rc_relh, nullptr, p_errh);
            }
            if (rc == DBE_RC_WAITLOCK) {
                cur->rc_waittrans = cur->rc_trans;
                return 3;
            }
            cur->rc_waittrans = nullptr;
            dropupdated(cd, cur);
            cur->rc_state = TB_RELCUR_NOROW;
            return writeresult(rc);
        }
        case TB_RELCUR_NOROW:
        case TB_RELCUR_END:
        case TB_RELCUR_EMPTY:
            rs_error_create(p_errh, E_DELNOCUR);
            return 0;
        default:
            badstate("tb_relcur_delete", cur->rc_state, p_errh);
            return 0;
    }
}

namespace {

// A write by tuple reference in state wstate (6 or 7): on its first call
// (on a row or after the end of the set) prepare makes the checks, false
// failing the write; then the engine write runs in the given transaction.
// The cursor's state before the write comes back once it no longer waits.
template <typename Prepare, typename Write>
int writebytref(rs_sysi_t* cd, tb_relcur_t* cur, tb_trans_t* trans, int wstate, int nocurcode, Prepare prepare,
                Write write, su_err_t** p_errh) {
    check(cur);
    const int state = cur->rc_state;
    bool first = false;
    if (state == TB_RELCUR_ONROW || state == TB_RELCUR_END) {
        if (!prepare()) {
            return 0;
        }
        cur->rc_savedstate = state;
        cur->rc_bytref = true;
        cur->rc_state = wstate;
        first = true;
    } else if (state == wstate) {
        ss_assert(cur->rc_bytref);
    } else if (state == TB_RELCUR_NOROW || state == TB_RELCUR_EMPTY) {
        rs_error_create(p_errh, nocurcode);
        return 0;
    } else {
        ss_rc_error(state);
        return 0;
    }
    bool refused;
    dbe_trx_t* trx = bytreftrx(cd, cur, trans, first, p_errh, &refused);
    int rc = refused ? DBE_ERR_FAILED : ddoprefused(cd, cur, p_errh);
    if (rc == DBE_RC_SUCC) {
        rc = write(trx);
    }
    if (rc == DBE_RC_WAITLOCK) {
        cur->rc_waittrans = trans != nullptr ? trans : cur->rc_trans;
        return 3;
    }
    cur->rc_waittrans = nullptr;
    freeupdate(cd, cur);
    cur->rc_state = cur->rc_savedstate;
    return writeresult(rc);
}

}  // namespace

int tb_relcur_updatebytref(rs_sysi_t* cd, tb_relcur_t* cur, tb_trans_t* trans, rs_tval_t* newrow, int* setflags,
                           dbe_tref_t* tref, bool truncate, su_err_t** p_errh) {
    auto prepare = [&]() {
        bool* mask = setflags != nullptr ? updatemask(cd, cur, setflags) : nullptr;
        if (mask == nullptr) {
            rs_error_create(p_errh, E_NOUPDPSEUDOCOL);
            return false;
        }
        if (!updprivok(cd, cur, setflags)) {
            SsMemFree(mask);
            rs_error_create(p_errh, E_NOPRIV);
            return false;
        }
        if (truncate) {
            (void)rs_tval_trimcharattrs(cd, cur->rc_ttype, newrow, true);
        }
        freeupdate(cd, cur);
        cur->rc_updmask = mask;
        return true;
    };
    auto write = [&](dbe_trx_t* trx) {
        return dbe_rel_update(trx, cur->rc_relh, tref, cur->rc_updmask, newrow, nullptr, nullptr, p_errh);
    };
    return writebytref(cd, cur, trans, TB_RELCUR_UPDATE, E_UPDNOCUR, prepare, write, p_errh);
}

int tb_relcur_deletebytref(rs_sysi_t* cd, tb_relcur_t* cur, tb_trans_t* trans, dbe_tref_t* tref, su_err_t** p_errh) {
    auto prepare = [&]() {
        if (!tb_relh_haspriv(cd, cur->rc_tbrelh, TB_PRIV_DELETE)) {
            rs_error_create(p_errh, E_NOPRIV);
            return false;
        }
        return true;
    };
    auto write = [&](dbe_trx_t* trx) { return dbe_rel_delete(trx, cur->rc_relh, tref, nullptr, p_errh); };
    return writebytref(cd, cur, trans, TB_RELCUR_DELETE, E_DELNOCUR, prepare, write, p_errh);
}

void tb_relcur_writeabandon(rs_sysi_t* cd, tb_relcur_t* cur) {
    check(cur);
    if (cur->rc_state != TB_RELCUR_UPDATE && cur->rc_state != TB_RELCUR_DELETE) {
        return;
    }
    // The lock manager takes the owner's next request for the retry of the
    // one it waits on: left queued, the wait would answer the next row's
    // lock, which then waits for a row it never asked for.
    if (cur->rc_waittrans != nullptr) {
        dbe_trx_t* trx = tb_trans_dbetrx(cd, cur->rc_waittrans);
        if (trx != nullptr) {
            dbe_trx_cancellockwait(trx);
        }
        cur->rc_waittrans = nullptr;
    }
    freeupdate(cd, cur);
    cur->rc_state = cur->rc_bytref ? cur->rc_savedstate : TB_RELCUR_NOROW;
}

// ---- text -----------------------------------------------------------------------------------------

const char* tb_relcur_plantext(rs_sysi_t* cd, tb_relcur_t* cur) {
    check(cur);
    if (cur->rc_est == nullptr) {
        return "";
    }
    SsMemFree(cur->rc_plantext);
    cur->rc_plantext = nullptr;
    rs_key_t* key = est_key(cd, cur->rc_est);
    char access[100];
    if (est_isscan(cd, cur->rc_est)) {
        if (rs_key_isclustering(cd, key)) {
            std::snprintf(access, sizeof access, "SCAN TABLE");
        } else {
            std::snprintf(access, sizeof access, "SCAN %.80s", rs_key_name(cd, key));
        }
    } else if (rs_key_isprimary(cd, key)) {
        std::snprintf(access, sizeof access, "PRIMARY KEY");
    } else if (est_needsdata(cd, cur->rc_est)) {
        std::snprintf(access, sizeof access, "INDEX %.80s", rs_key_name(cd, key));
    } else {
        std::snprintf(access, sizeof access, "INDEX ONLY %.80s", rs_key_name(cd, key));
    }
    std::string text;
    appendf(text, 50, access);
    text += constrtext(cd, cur, 50);
    cur->rc_plantext = static_cast<char*>(SsMemAlloc(text.size() + 1));
    std::memcpy(cur->rc_plantext, text.c_str(), text.size() + 1);
    return cur->rc_plantext;
}
