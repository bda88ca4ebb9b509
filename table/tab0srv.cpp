// tab0srv: the interpreter's host services and the host-function table.
// See tab0srv.h.
#include "table/tab0srv.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0con.h"
#include "table/tab0admi.h"
#include "table/tab0relc.h"
#include "table/tab0relh.h"
#include "table/tab0srvv.h"
#include "table/tab0tran.h"
#include "table/tab1dd.h"
#include "table/tab1priv.h"
#include "table/xs1sort.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/rs0relh.h"
#include "types/rs0sqli.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/rs1avar.h"
#include "types/rs1avfun.h"
#include "types/rs1avnu.h"

// ---- services of this module ---------------------------------------------------------

rs_viewh_t* tb_srv_viewfind(rs_sysi_t* cd, const char* name, const char* schema, su_err_t** p_errh) {
    rs_entname_t en;
    rs_entname_initbuf(&en, schema, name);
    tb_priv_entry_t* entry = nullptr;
    rs_viewh_t* viewh = tb_dd_viewbyname(cd, &en, &entry, p_errh);
    if (viewh == nullptr) {
        return nullptr;
    }
    if (!tb_priv_any(entry)) {
        rs_viewh_done(cd, viewh);
        rs_error_create(p_errh, E_VIEWNOTEXIST_S, name);
        return nullptr;
    }
    rs_sysi_addusedname(cd, name);
    return viewh;
}

void tb_srv_viewfree(rs_sysi_t* cd, rs_viewh_t* viewh) {
    rs_viewh_done(cd, viewh);
}

void* tb_srv_alloc(rs_sysi_t*, std::size_t size) {
    return SsMemAlloc(size);
}

void* tb_srv_realloc(rs_sysi_t*, void* p, std::size_t size) {
    return p == nullptr ? SsMemAlloc(size) : SsMemRealloc(p, size);
}

void tb_srv_free(rs_sysi_t*, void* p) {
    SsMemFree(p);
}

int tb_srv_sortarraysize(rs_sysi_t* cd, tb_trans_t*, rs_ttype_t*) {
    long n = rs_sysi_sortarraysize(cd);
    if (n < 100) {
        return 100;
    }
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

int tb_srv_estorderkind(rs_sysi_t*, tb_trans_t*) {
    return 0;
}

int tb_srv_joinpathspan(rs_sysi_t* cd, void*, int defval) {
    long n = rs_sysi_joinpathspan(cd);
    if (n == 0) {
        return defval;
    }
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

int tb_srv_orstounions(rs_sysi_t* cd, tb_trans_t*) {
    long n = rs_sysi_convertorstounionscount(cd);
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

int tb_srv_infolevel(rs_sysi_t* cd, tb_trans_t*) {
    static constexpr int map[10] = {0, 0, 1, 2, 3, 3, 3, 4, 4, 4};
    int level = rs_sysi_sqlinfolevel(cd, true);
    if (level < 0) {
        level = 0;
    } else if (level > 9) {
        level = 9;
    }
    return map[level];
}

void tb_srv_printline(rs_sysi_t* cd, tb_trans_t*, int level, const char* text) {
    rs_sysi_printsqlinfo(cd, level, text);
}

void tb_srv_warning(rs_sysi_t* cd, tb_trans_t*, int code, const char* text) {
    rs_sqlcfg_t* cfg = rs_sysi_sqlcfg(cd);
    if (cfg != nullptr && rs_sqlcfg_getwarning(cfg) != 0) {
        su_con_warningcode(static_cast<unsigned>(code), text);
    }
}

void tb_srv_internalerror(rs_sysi_t*, const char* file, int line) {
    SsDbgInternalError("SQL Interpreter internal error: file %s, line %d\n", file, line);
}

int tb_srv_issysname(rs_sysi_t* cd, const char* name) {
    return name != nullptr && name[0] == '$' && rs_sysi_userid(cd) != -1 ? 1 : 0;
}

// ---- adapters: value model (slots 0 to 44) -----------------------------------------
//
// The slots every host forwards unchanged come from tab0srvv.h; these are
// the table level's own.

namespace {

int atype_sqltype(rs_sysi_t* cd, rs_atype_t* at) {
    return rs_atype_sqltype(cd, at);
}
const char* atype_name(rs_sysi_t* cd, rs_atype_t* at) {
    return rs_atype_name(cd, at);
}
long atype_len(rs_sysi_t* cd, rs_atype_t* at) {
    return static_cast<long>(rs_atype_length(cd, at));
}
int atype_scale(rs_sysi_t* cd, rs_atype_t* at) {
    return rs_atype_scale(cd, at);
}
void atype_setpseudo(rs_sysi_t* cd, rs_atype_t* at, int flag) {
    rs_atype_setpseudo(cd, at, flag != 0);
}
char* atype_paramtext(rs_sysi_t* cd, rs_atype_t* at) {
    return rs_atype_paramtext(cd, at);
}
// The value model's text is SsMemAlloc memory, which is what slot 105
// frees.
char* aval_totext(rs_sysi_t* cd, rs_atype_t* at, rs_aval_t* av) {
    return rs_aval_sqltext(cd, at, av);
}

// ---- adapters: relation handles, cursors and transactions (slots 45 to 80) -------------

void relcur_orderby(rs_sysi_t* cd, tb_relcur_t* cur, int col, int ascending) {
    tb_relcur_orderby(cd, cur, col, ascending != 0);
}
// The longest value a cursor constraint takes (tab0relc's limit).
constexpr va_index_t constr_maxlen = 255;

// CHAR value v = VARCHAR(n) column: the column values equal to v are v
// followed by blanks only, and in byte order they lie between v and v
// filled with blanks to n bytes (with the values that follow the blanks
// by a byte below blank, which the residual test drops).
bool constr_charequal(rs_sysi_t* cd, tb_relcur_t* cur, int col, rs_atype_t* coltype, rs_atype_t* atype,
                      rs_aval_t* aval) {
    ss_uint4_t len = rs_atype_length(cd, coltype);
    if (rs_atype_sqltype(cd, coltype) != RSSQLDT_VARCHAR || len == 0 || len == RS_LENGTH_NULL ||
        len > constr_maxlen) {
        return false;
    }
    if (aval == nullptr) {
        // A value to come (the search is being priced): the same range.
        tb_relcur_constr(cd, cur, col, RS_RELOP_GE, coltype, nullptr, nullptr, nullptr);
        tb_relcur_constr(cd, cur, col, RS_RELOP_LE, coltype, nullptr, nullptr, nullptr);
        return true;
    }
    if (rs_aval_isnull(cd, atype, aval)) {
        return false;
    }
    va_index_t n = 0;
    const char* data = rs_aval_chardata(cd, atype, aval, &n);
    if (data == nullptr || n > len) {
        return false;
    }
    char buf[constr_maxlen];
    std::memcpy(buf, data, n);
    std::memset(buf + n, ' ', len - n);
    rs_aval_t* low = rs_aval_create(cd, coltype);
    rs_aval_t* high = rs_aval_create(cd, coltype);
    bool ok = rs_aval_setchar(cd, coltype, low, buf, n) && rs_aval_setchar(cd, coltype, high, buf, len);
    if (ok) {
        tb_relcur_constr(cd, cur, col, RS_RELOP_GE, coltype, low, nullptr, nullptr);
        tb_relcur_constr(cd, cur, col, RS_RELOP_LE, coltype, high, nullptr, nullptr);
    }
    rs_aval_free(cd, coltype, low);
    rs_aval_free(cd, coltype, high);
    return ok;
}

// A CHAR value compared with a column of another character type matches
// the column's values without their trailing blanks (rs_avnu_cmp), which
// no byte range over the stored values gives exactly.  Equality with a
// VARCHAR column searches the byte range that holds the matches; other
// comparisons are left out of the search.  The interpreter's TABLE unit
// tests its whole condition on every row, so the rows stay the same; only
// the search reads more of them.
int relcur_renewvalues(rs_sysi_t* cd, tb_relcur_t* cur, tb_trans_t* trans, int n, rs_atype_t** atypes,
                       rs_aval_t** avals) {
    return tb_relcur_renewvalues(cd, cur, trans, n, atypes, avals) ? 1 : 0;
}

void relcur_constr(rs_sysi_t* cd, tb_relcur_t* cur, int col, int relop, rs_atype_t* atype,
                   rs_aval_t* aval, rs_atype_t* esc_atype, rs_aval_t* esc_aval) {
    if (atype != nullptr && relop >= RS_RELOP_EQUAL && relop <= RS_RELOP_GE &&
        rs_atype_sqltype(cd, atype) == RSSQLDT_CHAR) {
        rs_ttype_t* tt = tb_relcur_ttype(cd, cur);
        rs_atype_t* coltype = rs_ttype_sql_atype(cd, tt, col);
        if (coltype != nullptr && rs_atype_datatype(cd, coltype) == RS_DT_CHAR &&
            rs_atype_sqltype(cd, coltype) != RSSQLDT_CHAR) {
            // This call gives the cursor other constraints than its own
            // (or none): its values cannot be renewed one by one.
            cur->rc_consodd = true;
            if (relop == RS_RELOP_EQUAL) {
                (void)constr_charequal(cd, cur, col, coltype, atype, aval);
            }
            return;
        }
    }
    tb_relcur_constr(cd, cur, col, relop, atype, aval, esc_atype, esc_aval);
}
// The cursor's kinds 0 none, 1 approximate, other exact become the
// interpreter's 0 none, 2 exact, other (here 1) an estimate.
int relcur_estlines(rs_sysi_t* cd, tb_relcur_t* cur, ss_uint4_t* p_lines) {
    ss_int4_t n = 0;
    int kind = tb_relcur_estlines(cd, cur, &n);
    *p_lines = n < 0 ? 0 : static_cast<ss_uint4_t>(n);
    if (kind == 0) {
        return SQL_ESTLINES_NONE;
    }
    return kind == 1 ? 1 : SQL_ESTLINES_EXACT;
}
int relcur_estcost(rs_sysi_t* cd, tb_relcur_t* cur, ss_uint4_t* p_c0, ss_uint4_t* p_c1) {
    ss_int4_t c0 = 0;
    ss_int4_t c1 = 0;
    int rc = tb_relcur_estcost(cd, cur, &c0, &c1);
    *p_c0 = c0 < 0 ? 0 : static_cast<ss_uint4_t>(c0);
    *p_c1 = c1 < 0 ? 0 : static_cast<ss_uint4_t>(c1);
    return rc;
}
int trans_rollback(rs_sysi_t* cd, tb_trans_t* trans, const char* savepoint, int* p_done, su_err_t** errh) {
    return tb_trans_rollback(cd, trans, savepoint != nullptr, p_done, errh);
}

// ---- adapters: the sorter (slots 95 to 102) --------------------------------------

xs_sort_t* sort_create(rs_sysi_t* cd, rs_ttype_t* tt, long estrows, int exact, int n, const int* cols,
                       const int* descflags) {
    ss_uint4_t rows = estrows < 0 ? 0 : (static_cast<unsigned long>(estrows) > 0xffffffffUL
                                             ? 0xffffffffu
                                             : static_cast<ss_uint4_t>(estrows));
    return xs_sort_createsql(cd, tt, rows, exact != 0, n, cols, descflags);
}
// The interpreter's flag: done, or an error when the NULL row is the
// sort's failure rather than its end.
rs_tval_t* sort_next(rs_sysi_t* cd, xs_sort_t* sort, int* p_flag) {
    int finished = 0;
    rs_tval_t* tv = xs_sort_next(cd, sort, &finished);
    *p_flag = tv == nullptr && xs_sort_failed(sort, nullptr) ? SQL_FETCH_ERROR : SQL_FETCH_DONE;
    return tv;
}
rs_tval_t* sort_prev(rs_sysi_t* cd, xs_sort_t* sort, int* p_flag) {
    int finished = 0;
    rs_tval_t* tv = xs_sort_prev(cd, sort, &finished);
    *p_flag = tv == nullptr && xs_sort_failed(sort, nullptr) ? SQL_FETCH_ERROR : SQL_FETCH_DONE;
    return tv;
}

// ---- adapters: errors (slots 110 and 111) -----------------------------------------

// rs_error_info's copy is SsMemAlloc memory, freed by slot 105.
void error_info(rs_sysi_t* cd, su_err_t* errh, int* p_code, char** p_text) {
    rs_error_info(cd, errh, p_code, p_text);
}
void error_free(rs_sysi_t* cd, su_err_t* errh) {
    rs_error_free(cd, errh);
}

// ---- the table --------------------------------------------------------------------

// The cursor's fetch states reach the interpreter as they are.
static_assert(+TB_RELCUR_AGAIN == +SQL_FETCH_CONT && +TB_RELCUR_DONE == +SQL_FETCH_DONE &&
              +TB_RELCUR_ERROR == +SQL_FETCH_ERROR);

sql_dmf_t make_dmf() {
    sql_dmf_t d{};
    tb_srv_setvalueslots(&d);
    d.atype_sqltype = atype_sqltype;
    d.atype_name = atype_name;
    d.atype_len = atype_len;
    d.atype_scale = atype_scale;
    d.atype_setpseudo = atype_setpseudo;
    d.atype_paramtext = atype_paramtext;
    d.aval_totext = aval_totext;
    d.relh_create = tb_relh_createforsql;
    d.relh_free = tb_relh_free;
    d.relh_createjoin = tb_relh_createjoin;
    d.relh_ttype = tb_relh_ttype;
    d.relh_mode = tb_relh_mode;
    d.relh_checktext = tb_relh_checktext;
    d.relcur_create = tb_relcur_create;
    d.relcur_free = tb_relcur_free;
    d.relcur_renew = tb_relcur_renew;
    d.relcur_renewvalues = relcur_renewvalues;
    d.relcur_ttype = tb_relcur_ttype;
    d.relcur_constr = relcur_constr;
    d.relcur_vectorconstr = tb_relcur_vectorconstr;
    d.relcur_orderby = relcur_orderby;
    d.relcur_project = tb_relcur_project;
    d.relcur_setoptn = tb_relcur_setoptn;
    d.relcur_estlines = relcur_estlines;
    d.relcur_estcost = relcur_estcost;
    d.relcur_open = tb_relcur_open;
    d.relcur_orderbyok = tb_relcur_norderby;
    d.relcur_search = tb_relcur_search;
    d.relcur_next = tb_relcur_nextwhole;
    d.relcur_prev = tb_relcur_prevwhole;
    d.relcur_count = tb_relcur_count;
    d.relcur_aval = tb_relcur_avalwhole;
    d.relcur_begin = tb_relcur_gotobegin;
    d.relcur_end = tb_relcur_gotoend;
    d.relcur_update = tb_relcur_update;
    d.relcur_delete = tb_relcur_delete;
    d.relcur_plantext = tb_relcur_plantext;
    d.relh_insert = tb_relh_insert;
    d.view_find = tb_srv_viewfind;
    d.view_free = tb_srv_viewfree;
    d.view_text = rs_viewh_deftext;
    d.username = tb_admi_username;
    d.trans_commit = tb_trans_commitsql;
    d.trans_savepoint = tb_trans_savepoint;
    d.trans_rollback = trans_rollback;
    // Slot 81 hands the parse tree's privilege flags straight on.
    static_assert(+SQL_PRIV_ALL == +TB_ADMI_PRIV_ALL && +SQL_PRIV_SELECT == +TB_ADMI_PRIV_SELECT &&
                  +SQL_PRIV_INSERT == +TB_ADMI_PRIV_INSERT && +SQL_PRIV_DELETE == +TB_ADMI_PRIV_DELETE &&
                  +SQL_PRIV_UPDATE == +TB_ADMI_PRIV_UPDATE && +SQL_PRIV_REFERENCES == +TB_ADMI_PRIV_REFERENCES &&
                  +SQL_PRIV_EXECUTE == +TB_ADMI_PRIV_EXECUTE);
    d.grant = tb_admi_grant;
    d.table_create = tb_admi_createtable;
    d.table_drop = tb_admi_droptable;
    d.index_create = tb_admi_createindex;
    d.index_drop = tb_admi_dropindex;
    d.schema_create = tb_admi_createschema;
    d.schema_drop = tb_admi_dropschema;
    d.view_create = tb_admi_createview;
    d.view_drop = tb_admi_dropview;
    d.user_create = tb_admi_createuser;
    d.user_drop = tb_admi_dropuser;
    d.role_create = tb_admi_createrole;
    d.role_drop = tb_admi_droprole;
    d.role_grant = tb_admi_grantrole;
    d.sort_create = sort_create;
    d.sort_put = xs_sort_put;
    d.sort_finish = xs_sort_finish;
    d.sort_next = sort_next;
    d.sort_prev = sort_prev;
    d.sort_begin = xs_sort_gotobegin;
    d.sort_end = xs_sort_gotoend;
    d.sort_free = xs_sort_freesql;
    d.mem_alloc = tb_srv_alloc;
    d.mem_realloc = tb_srv_realloc;
    d.mem_free = tb_srv_free;
    d.sortarraysize = tb_srv_sortarraysize;
    d.estorderkind = tb_srv_estorderkind;
    d.joinpathspan = tb_srv_joinpathspan;
    d.orstounionscount = tb_srv_orstounions;
    d.error_info = error_info;
    d.error_free = error_free;
    d.infolevel = tb_srv_infolevel;
    d.printline = tb_srv_printline;
    d.warning = tb_srv_warning;
    d.internalerror = tb_srv_internalerror;
    d.set = tb_admi_set;
    return d;
}

}  // namespace

const sql_dmf_t* tb_srv_dmf() {
    static const sql_dmf_t dmf = make_dmf();
    return &dmf;
}

sql_sys_t* tb_srv_createsql(rs_sysi_t* cd) {
    return sql_sys_create(cd, tb_srv_dmf());
}

void tb_srv_freesql(rs_sysi_t* cd, sql_sys_t* sys) {
    sql_sys_free(cd, sys);
}
