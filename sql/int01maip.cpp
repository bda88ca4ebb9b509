// int01maip: UPDATE and DELETE ... WHERE CURRENT OF: the cursor found by
// id, the row it stands on, the payload posted to its graph and the
// answer that ends the statement.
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

// The row the cursor stands on in its table's row type, as a new row with
// the columns its SELECT did not fetch read from the table cursor, so SET
// expressions may use any column.
static rs_tval_t* current_row(sql_ctx_t* cd, sql_stmt_t* cur, sql_unit_t* ju, rs_ttype_t* tt) {
    rs_tval_t* base = cur->currow != nullptr ? cur->currow : ju->u.join.rows[1];
    if (base == nullptr) {
        sql_internalerror(cd, FNAME);
        return nullptr;
    }
    rs_tval_t* row = sql_dmf_tval_copy(cd, tt, base);
    sql_unit_t* tu = ju->ninputs > 0 ? ju->inputs[0] : nullptr;
    if (tu != nullptr && tu->type == SQL_UNIT_TABLE && tu->u.tab.project != nullptr && tu->u.tab.cursor != nullptr) {
        int n = sql_dmf_ttype_ncols(cd, tt);
        for (int c = 0; c < n; c++)
            if (!tu->u.tab.project[c]) {
                rs_aval_t* v = sql_dmf_relcur_aval(cd, tu->u.tab.cursor, c);
                if (v != nullptr)
                    sql_dmf_tval_setaval(cd, tt, row, c, v);
            }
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
