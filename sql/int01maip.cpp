// int01maip: UPDATE and DELETE ... WHERE CURRENT OF: the cursor found by
// id, the row it stands on, the payload posted to its graph and the
// answer that ends the statement; and the same changes made through the
// cursor calls sql_cursor_updaterow and sql_cursor_deleterow.
#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01maii.h"
#include "sql/int02lex.h"
#include "sql/int03gra.h"
#include "sql/int04exe.h"

static const char* const FNAME = "int01mai.c";

sql_stmt_t* sql_cursor_findbyid_quiet(sql_sys_t* sys, tb_trans_t* trans, int id) {
    for (sql_stmt_t* s = sys->stmts; s != nullptr; s = s->next)
        if (s->id == id && s->trans == trans)
            return s;
    return nullptr;
}

sql_stmt_t* sql_cursor_findbyid(sql_ctx_t* cd, int id, int positioned) {
    sql_stmt_t* s = sql_cursor_findbyid_quiet(cd->sys, cd->trans, id);
    if (s != nullptr && s->type == SQL_STMT_SELECT &&
        (!positioned || (s->graph->qhead == nullptr &&
                         (s->graph->restype == SQL_MSG_FETCHRES || s->graph->restype == SQL_MSG_UPDATEACK))))
        return s;
    sql_error(cd, nullptr, 53);
    return nullptr;
}

// The TABLE unit the cursor's first JOIN reads its table row from, and
// the column there of the row's column *p_col: down through first
// inputs, each JOIN of a view that stays apart (one with a check option)
// mapping the column through its output source map.  NULL when the chain
// ends in another unit, or the column is computed on the way (it has no
// table column to read).
static sql_unit_t* table_below(sql_unit_t* ju, int* p_col) {
    sql_unit_t* u = ju->ninputs > 0 ? ju->inputs[0] : nullptr;
    while (u != nullptr && u->type == SQL_UNIT_JOIN) {
        const sql_joinpart_t& j = u->u.join;
        int c = *p_col;
        if (j.colinput == nullptr || c < 0 || c >= u->ncols || j.colinput[c] != 1)
            return nullptr;
        *p_col = j.colcol[c];
        u = u->ninputs > 0 ? u->inputs[0] : nullptr;
    }
    return u != nullptr && u->type == SQL_UNIT_TABLE ? u : nullptr;
}

// The row the cursor stands on in its table's row type, as a new row with
// the columns its SELECT did not fetch read from the table cursor, so SET
// expressions may use any column (sql_update_fetchsetcols).
static rs_tval_t* current_row(sql_ctx_t* cd, sql_stmt_t* cur, sql_unit_t* ju, rs_ttype_t* tt) {
    rs_tval_t* base = cur->currow != nullptr ? cur->currow : ju->u.join.rows[1];
    if (base == nullptr) {
        sql_internalerror(cd, FNAME);
        return nullptr;
    }
    rs_tval_t* row = sql_dmf_tval_copy(cd, tt, base);
    // A row left by an earlier change holds every column already, and the
    // table cursor stands on no row after a change.
    if (cur->currow != nullptr)
        return row;
    int n = sql_dmf_ttype_ncols(cd, tt);
    for (int c = 0; c < n; c++) {
        int tc = c;
        sql_unit_t* tu = table_below(ju, &tc);
        if (tu == nullptr || tu->u.tab.project == nullptr || tu->u.tab.cursor == nullptr || tu->u.tab.project[tc])
            continue;
        rs_aval_t* v = sql_dmf_relcur_aval(cd, tu->u.tab.cursor, tc);
        if (v != nullptr)
            sql_dmf_tval_setaval(cd, tt, row, c, v);
    }
    return row;
}

int sql_positioned_start(sql_ctx_t* cd, sql_stmt_t* s) {
    sql_stmt_t* cur = sql_cursor_findbyid(cd, s->cursorid, 1);
    if (cur == nullptr)
        return 0;
    if (s->type == SQL_STMT_DELETE) {
        sql_msg_toroot(cd, cur->graph, SQL_MSG_DELETE, nullptr);
        return 1;
    }
    sql_unit_t* ju = sql_stmt_joinunit(cur);
    if (ju == nullptr) {
        sql_internalerror(cd, FNAME);
        return 0;
    }
    rs_ttype_t* tt = ju->u.join.rowtypes[1];
    rs_tval_t* row = current_row(cd, cur, ju, tt);
    if (row == nullptr)
        return 0;
    sql_dml_t* dml = sql_update_buildmsg(cd, tt, row, s->setlist, s->checkcond, 1);
    if (dml == nullptr) {
        sql_dmf_tval_free(cd, tt, row);
        return 0;
    }
    // The row the cursor will stand on: the assigned values over the old
    // row; incremented columns are the table level's to compute.
    if (s->newrow != nullptr)
        sql_dmf_tval_free(cd, tt, s->newrow);
    s->newrow = row;
    int n = sql_dmf_ttype_ncols(cd, tt);
    for (int c = 0; c < n; c++)
        if (dml->setflags[c] && !dml->incrflags[c])
            sql_dmf_tval_setaval(cd, tt, row, c, sql_dmf_tval_aval(cd, tt, dml->row, c));
    sql_msg_toroot(cd, cur->graph, SQL_MSG_UPDATE, dml);
    return 1;
}

int sql_positioned_step(sql_ctx_t* cd, sql_stmt_t* s, int* done) {
    sql_stmt_t* cur = sql_cursor_findbyid(cd, s->cursorid, 0);
    if (cur == nullptr)
        return 0;
    sql_graph_t* g = cur->graph;
    if (g->qhead != nullptr)
        return sql_graph_runmsg(cd, g);
    switch (g->restype) {
    case SQL_MSG_DELETEACK: s->rowcount++; *done = 1; return 1;
    case SQL_MSG_UPDATEACK: {
        rs_ttype_t* tt = sql_stmt_joinunit(cur)->u.join.rowtypes[1];
        if (cur->currow != nullptr)
            sql_dmf_tval_free(cd, tt, cur->currow);
        cur->currow = s->newrow;
        s->newrow = nullptr;
        s->rowcount++;
        *done = 1;
        return 1;
    }
    case SQL_MSG_DELETEFAIL:
    case SQL_MSG_UPDATEFAIL: return 0;
    default: sql_internalerror(cd, FNAME); return 0;
    }
}

// The cursor stands on a row it may change; else the error is raised.
static bool on_changeable_row(sql_ctx_t* cd, sql_stmt_t* s) {
    if (s->type != SQL_STMT_SELECT || !s->updatable || sql_stmt_joinunit(s) == nullptr) {
        sql_error(cd, nullptr, 64, s->cursorname != nullptr ? s->cursorname : "");
        return false;
    }
    sql_graph_t* g = s->graph;
    if (s->failed || g->qhead != nullptr || (g->restype != SQL_MSG_FETCHRES && g->restype != SQL_MSG_UPDATEACK) ||
        s->fetched == nullptr) {
        sql_error(cd, nullptr, 53);
        return false;
    }
    return true;
}

// Posts the change to the cursor's root and runs the queue empty; the
// answer, or 0 after a failed run.
static int run_change(sql_ctx_t* cd, sql_graph_t* g, int type, sql_dml_t* dml) {
    sql_msg_toroot(cd, g, type, dml);
    while (g->qhead != nullptr)
        if (!sql_graph_runmsg(cd, g))
            return 0;
    return g->restype;
}

int sql_cursor_updaterow(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, rs_tval_t* row, const int* setmask,
                         const int* incrmask) {
    sql_ctx_t ctx;
    sql_ctx_init(&ctx, host, sys, stmt);
    sql_ctx_t* cd = &ctx;
    if (!on_changeable_row(cd, stmt))
        return 0;
    rs_ttype_t* rt = stmt->rowtype;
    int n = sql_dmf_ttype_ncols(cd, rt);
    // The JOIN maps result columns to its table's; a computed column has
    // no place to go.
    const sql_joinpart_t& jp = sql_stmt_joinunit(stmt)->u.join;
    for (int c = 0; c < n; c++)
        if ((setmask == nullptr || setmask[c]) && (jp.colinput == nullptr || jp.colinput[c] != 1)) {
            sql_error(cd, nullptr, 64, stmt->cursorname != nullptr ? stmt->cursorname : "");
            return 0;
        }
    std::size_t words = static_cast<std::size_t>(n > 0 ? n : 1);
    auto* dml = static_cast<sql_dml_t*>(sql_alloc(cd, sizeof(sql_dml_t)));
    *dml = sql_dml_t{};
    dml->rowtype = rt;
    dml->row = sql_dmf_tval_copy(cd, rt, row);
    dml->setflags = sql_intarr_zalloc(cd, words);
    dml->incrflags = sql_intarr_zalloc(cd, words);
    for (int c = 0; c < n; c++) {
        dml->setflags[c] = setmask == nullptr || setmask[c] ? 1 : 0;
        dml->incrflags[c] = dml->setflags[c] && incrmask != nullptr && incrmask[c] ? 1 : 0;
    }
    // The table row a later positioned UPDATE starts from, as for one made
    // by a statement: the cursor's table row is not read again.
    sql_unit_t* ju = sql_stmt_joinunit(stmt);
    rs_ttype_t* tt = ju->u.join.rowtypes[1];
    rs_tval_t* tabrow = current_row(cd, stmt, ju, tt);
    if (tabrow == nullptr)
        return 0;
    if (run_change(cd, stmt->graph, SQL_MSG_UPDATE, dml) != SQL_MSG_UPDATEACK) {
        sql_dmf_tval_free(cd, tt, tabrow);
        return 0;
    }
    for (int c = 0; c < n; c++)
        if ((setmask == nullptr || setmask[c]) && (incrmask == nullptr || !incrmask[c])) {
            rs_aval_t* v = sql_dmf_tval_aval(cd, rt, row, c);
            sql_dmf_tval_setaval(cd, rt, stmt->fetched, c, v);
            int tc = jp.colcol[c];
            if (!sql_dmf_aval_assign(cd, sql_dmf_ttype_coltype(cd, tt, tc), sql_dmf_tval_aval(cd, tt, tabrow, tc),
                                     sql_dmf_ttype_coltype(cd, rt, c), v, nullptr))
                sql_internalerror(cd, FNAME);
        }
    if (stmt->currow != nullptr)
        sql_dmf_tval_free(cd, tt, stmt->currow);
    stmt->currow = tabrow;
    return 1;
}

int sql_cursor_deleterow(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt) {
    sql_ctx_t ctx;
    sql_ctx_init(&ctx, host, sys, stmt);
    if (!on_changeable_row(&ctx, stmt))
        return 0;
    return run_change(&ctx, stmt->graph, SQL_MSG_DELETE, nullptr) == SQL_MSG_DELETEACK ? 1 : 0;
}
