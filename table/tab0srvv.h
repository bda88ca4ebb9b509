// tab0srvv: the value-model slots of the host-function table that every
// host forwards unchanged to the value model (column types, row types,
// values, scalar functions, aggregates and rows; slots 0 to 44 less the
// ones a host fills its own way).  The table level's table (tab0srv.cpp)
// and the interpreter's test host fill these slots from this one list, so
// the interpreter meets the same value model under both.
//
// Left to each host: slot 4 to 7, 11 and 12 (only the table level fills
// them) and aval_totext, whose text must be in the memory the host's slot
// 105 frees.
#pragma once

#include "sql/int01dmf.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/rs1avar.h"
#include "types/rs1avfun.h"
#include "types/rs1avnu.h"

namespace tb_srv_valueslots {

inline rs_atype_t* atype_create(rs_sysi_t* cd, const char* tname, const char* pars, int nullallowed,
                                su_err_t** errh) {
    return rs_atype_create(cd, tname, pars, nullallowed != 0, errh);
}
inline void atype_free(rs_sysi_t* cd, rs_atype_t* at) {
    rs_atype_free(cd, at);
}
inline rs_atype_t* atype_copy(rs_sysi_t* cd, rs_atype_t* at) {
    return rs_atype_copy(cd, at);
}
inline rs_atype_t* atype_ofliteral(rs_sysi_t* cd, const char* lit, su_err_t** errh) {
    return rs_atype_createconst(cd, lit, errh);
}
inline int atype_nullallowed(rs_sysi_t* cd, rs_atype_t* at) {
    return rs_atype_nullallowed(cd, at) ? 1 : 0;
}
inline void atype_setnullallowed(rs_sysi_t* cd, rs_atype_t* at, int flag) {
    rs_atype_setnullallowed(cd, at, flag != 0);
}
inline int atype_ispseudo(rs_sysi_t* cd, rs_atype_t* at) {
    return rs_atype_pseudo(cd, at) ? 1 : 0;
}
inline int atype_assigncompatible(rs_sysi_t* cd, rs_atype_t* a1, rs_atype_t* a2) {
    return rs_atype_assigncompatible(cd, a1, a2) ? 1 : 0;
}
inline int atype_ischar(rs_sysi_t* cd, rs_atype_t* at) {
    return rs_atype_ischar(cd, at) ? 1 : 0;
}

inline rs_ttype_t* ttype_create(rs_sysi_t* cd) {
    return rs_ttype_create(cd);
}
inline void ttype_free(rs_sysi_t* cd, rs_ttype_t* tt) {
    rs_ttype_free(cd, tt);
}
inline void ttype_setcoltype(rs_sysi_t* cd, rs_ttype_t* tt, int col, rs_atype_t* at) {
    rs_ttype_sql_setatype(cd, tt, col, at);
}
inline void ttype_setcolname(rs_sysi_t* cd, rs_ttype_t* tt, int col, const char* name) {
    rs_ttype_sql_setaname(cd, tt, col, name);
}
inline int ttype_ncols(rs_sysi_t* cd, rs_ttype_t* tt) {
    return rs_ttype_sql_nattrs(cd, tt);
}
inline rs_atype_t* ttype_coltype(rs_sysi_t* cd, rs_ttype_t* tt, int col) {
    return rs_ttype_sql_atype(cd, tt, col);
}
inline const char* ttype_colname(rs_sysi_t* cd, rs_ttype_t* tt, int col) {
    return rs_ttype_sql_aname(cd, tt, col);
}
inline int ttype_findcol(rs_sysi_t* cd, rs_ttype_t* tt, const char* name) {
    return rs_ttype_sql_anobyname(cd, tt, name);
}
inline rs_ttype_t* ttype_link(rs_sysi_t* cd, rs_ttype_t* tt) {
    return rs_ttype_copy(cd, tt);
}

inline rs_aval_t* aval_create(rs_sysi_t* cd, rs_atype_t* at) {
    return rs_aval_create(cd, at);
}
inline rs_aval_t* aval_fromtext(rs_sysi_t* cd, rs_atype_t* at, const char* lit, su_err_t** errh) {
    return rs_aval_createconst(cd, at, lit, errh);
}
inline void aval_free(rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av) {
    rs_aval_free(cd, at, av);
}
inline void aval_setnull(rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av) {
    (void)rs_aval_setnull(cd, at, av);
}
inline rs_aval_t* aval_copy(rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av) {
    return rs_aval_copy(cd, at, av);
}
inline int aval_isnull(rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av) {
    return rs_aval_isnull(cd, at, av) ? 1 : 0;
}
// A value assigned to a CHAR type loses its trailing blanks, as a stored
// CHAR value does: the sorter orders CHAR values by their bytes, so a
// blank kept here (a VARCHAR value in a CHAR column of a UNION) would sort
// apart from the values it equals.  A later cut to the column's length
// gives the same value either way.
inline int aval_assign(rs_sysi_t* cd, rs_atype_t* dt, rs_aval_t* dv, rs_atype_t* st, rs_aval_t* sv,
                       su_err_t** errh) {
    if (!rs_aval_assign(cd, dt, dv, st, sv, errh)) {
        return 0;
    }
    if (rs_atype_sqltype(cd, dt) == RSSQLDT_CHAR && rs_atype_sqltype(cd, st) != RSSQLDT_CHAR) {
        (void)rs_aval_fittotype(cd, dt, dv, false);
    }
    return 1;
}
inline int aval_arith(rs_sysi_t* cd, rs_atype_t** rt, rs_aval_t** rv, rs_atype_t* t1, rs_aval_t* v1,
                      rs_atype_t* t2, rs_aval_t* v2, int op, su_err_t** errh) {
    return rs_avnu_arith(cd, rt, rv, t1, v1, t2, v2, op, errh) ? 1 : 0;
}
inline int aval_arithinto(rs_sysi_t* cd, rs_atype_t* rt, rs_aval_t* rv, rs_atype_t* t1, rs_aval_t* v1,
                          rs_atype_t* t2, rs_aval_t* v2, int op, su_err_t** errh) {
    return rs_avnu_arithinto(cd, rt, rv, t1, v1, t2, v2, op, errh);
}
inline int aval_arithcmp(rs_sysi_t* cd, rs_atype_t* t1, rs_aval_t* v1, rs_atype_t* t2, rs_aval_t* v2, int op,
                         rs_atype_t* t3, rs_aval_t* v3) {
    return rs_avnu_arithcmp(cd, t1, v1, t2, v2, op, t3, v3);
}
inline int aval_cmp(rs_sysi_t* cd, rs_atype_t* t1, rs_aval_t* v1, rs_atype_t* t2, rs_aval_t* v2, int relop) {
    return rs_avnu_relopcmp(cd, t1, v1, t2, v2, relop) ? 1 : 0;
}
// One comparison where slot 33 would make two: a comparison that fails
// (types that do not compare) is below, as it is for every operator there.
inline int aval_cmp3(rs_sysi_t* cd, rs_atype_t* t1, rs_aval_t* v1, rs_atype_t* t2, rs_aval_t* v2) {
    bool succ = true;
    int c = rs_avnu_cmp(cd, t1, v1, t2, v2, &succ, nullptr);
    if (!succ || c < 0) {
        return -1;
    }
    return c > 0 ? 1 : 0;
}
inline int aval_like(rs_sysi_t* cd, rs_atype_t* t, rs_aval_t* v, rs_atype_t* pt, rs_aval_t* pv,
                     rs_atype_t* et, rs_aval_t* ev) {
    return rs_aval_like(cd, t, v, pt, pv, et, ev) ? 1 : 0;
}
inline int func_kind(rs_sysi_t* cd, const char* name, int* p_flag) {
    return rs_avfun_kind(cd, name, p_flag);
}
inline int func_call(rs_sysi_t* cd, const char* name, rs_atype_t** ats, rs_aval_t** avs, rs_atype_t** rt,
                     rs_aval_t** rv, su_err_t** errh) {
    return rs_avfun_call(cd, name, ats, avs, rt, rv, errh) ? 1 : 0;
}
inline int aggr_call(rs_sysi_t* cd, const char* name, int mode, rs_atype_t** ats, rs_aval_t** avs,
                     ss_int4_t* p_state, rs_atype_t** rt, rs_aval_t** rv, su_err_t** errh) {
    return rs_avnu_aggr(cd, name, mode, ats, avs, p_state, rt, rv, errh) ? 1 : 0;
}

inline rs_tval_t* tval_create(rs_sysi_t* cd, rs_ttype_t* tt) {
    return rs_tval_create(cd, tt);
}
inline void tval_free(rs_sysi_t* cd, rs_ttype_t* tt, rs_tval_t* tv) {
    rs_tval_free(cd, tt, tv);
}
inline void tval_setaval(rs_sysi_t* cd, rs_ttype_t* tt, rs_tval_t* tv, int col, rs_aval_t* av) {
    rs_tval_sql_setaval(cd, tt, tv, col, av);
}
inline rs_aval_t* tval_aval(rs_sysi_t* cd, rs_ttype_t* tt, rs_tval_t* tv, int col) {
    return rs_tval_sql_aval(cd, tt, tv, col);
}
inline rs_tval_t* tval_copy(rs_sysi_t* cd, rs_ttype_t* tt, rs_tval_t* tv) {
    return rs_tval_copy(cd, tt, tv);
}
inline void tval_copycols(rs_sysi_t* cd, rs_ttype_t* st, rs_ttype_t* dt, rs_tval_t* sv, rs_tval_t* dv, int n,
                          const int* srccols) {
    rs_tval_project(cd, st, dt, sv, dv, n, srccols);
}
inline int tval_cmp(rs_sysi_t* cd, rs_ttype_t* t1, rs_ttype_t* t2, rs_tval_t* v1, rs_tval_t* v2, int n,
                    const int* cols, const int* dirs) {
    return rs_tval_cmp(cd, t1, t2, v1, v2, n, cols, dirs);
}

}  // namespace tb_srv_valueslots

// Points the shared value-model slots of d at the forwarders above; the
// other slots are left as they are.
inline void tb_srv_setvalueslots(sql_dmf_t* d) {
    namespace v = tb_srv_valueslots;
    d->atype_create = v::atype_create;
    d->atype_free = v::atype_free;
    d->atype_copy = v::atype_copy;
    d->atype_ofliteral = v::atype_ofliteral;
    d->atype_nullallowed = v::atype_nullallowed;
    d->atype_setnullallowed = v::atype_setnullallowed;
    d->atype_ispseudo = v::atype_ispseudo;
    d->atype_assigncompatible = v::atype_assigncompatible;
    d->atype_ischar = v::atype_ischar;
    d->ttype_create = v::ttype_create;
    d->ttype_free = v::ttype_free;
    d->ttype_setcoltype = v::ttype_setcoltype;
    d->ttype_setcolname = v::ttype_setcolname;
    d->ttype_ncols = v::ttype_ncols;
    d->ttype_coltype = v::ttype_coltype;
    d->ttype_colname = v::ttype_colname;
    d->ttype_findcol = v::ttype_findcol;
    d->ttype_link = v::ttype_link;
    d->aval_create = v::aval_create;
    d->aval_fromtext = v::aval_fromtext;
    d->aval_free = v::aval_free;
    d->aval_setnull = v::aval_setnull;
    d->aval_copy = v::aval_copy;
    d->aval_isnull = v::aval_isnull;
    d->aval_assign = v::aval_assign;
    d->aval_arith = v::aval_arith;
    d->aval_cmp = v::aval_cmp;
    d->aval_cmp3 = v::aval_cmp3;
    d->aval_arithinto = v::aval_arithinto;
    d->aval_arithcmp = v::aval_arithcmp;
    d->aval_like = v::aval_like;
    d->func_kind = v::func_kind;
    d->func_call = v::func_call;
    d->aggr_call = v::aggr_call;
    d->tval_create = v::tval_create;
    d->tval_free = v::tval_free;
    d->tval_setaval = v::tval_setaval;
    d->tval_aval = v::tval_aval;
    d->tval_copy = v::tval_copy;
    d->tval_copycols = v::tval_copycols;
    d->tval_cmp = v::tval_cmp;
}
