// int05tab: the TABLE unit.  See int05tab.h.
#include "sql/int05tab.h"

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int02lex.h"
#include "sql/int04con.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"

namespace {

const char* const FNAME = "int05tab";

// Host defaults when the cursor has no cost estimate, and the line count
// divided by the selectivity divisor when it has no line estimate.
const ss_uint4_t DEFAULT_C0 = 500;
const ss_uint4_t DEFAULT_C1 = 100;
const ss_uint4_t DEFAULT_LINES = 100;

// The addition operator of host slot 32.
const int ARITH_ADD = 0;

// The CHECK condition on a row in the unit's row type: its columns name
// input 1.  0 false, 1 true, 2 unknown, 3 error.
int eval_check(sql_ctx_t* cd, sql_unit_t* u, rs_tval_t* row)
{
    rs_ttype_t* rowtypes[2] = {nullptr, u->rowtype};
    rs_tval_t* rows[2] = {nullptr, row};
    return sql_cond_eval(cd, u->u.tab.check, rowtypes, rows, nullptr, nullptr, nullptr, 0);
}

bool has_increments(const sql_dml_t* dml, int ncols)
{
    for (int i = 0; dml->incrflags != nullptr && i < ncols; i++)
        if (dml->incrflags[i] != 0)
            return true;
    return false;
}

// The CHECK condition on the row an UPDATE with increments will store: the
// payload's row with every incremented column set to the current row's
// value plus the increment.  As eval_check, or -1 after error 16 (the sum
// could not be made: no current row, a failed addition or assignment).
int eval_check_incremented(sql_ctx_t* cd, sql_unit_t* u, const sql_dml_t* dml)
{
    if (u->currow == nullptr) {
        sql_error(cd, nullptr, 16);
        return -1;
    }
    rs_tval_t* row = sql_dmf_tval_copy(cd, u->rowtype, dml->row);
    int result = -1;
    int i = 0;
    for (; i < u->ncols; i++) {
        if (dml->incrflags[i] == 0)
            continue;
        rs_atype_t* t = sql_dmf_ttype_coltype(cd, u->rowtype, i);
        rs_atype_t* sumtype = nullptr;
        rs_aval_t* sum = nullptr;
        su_err_t* errh = nullptr;
        int ok = sql_dmf_aval_arith(cd, &sumtype, &sum, t, sql_dmf_tval_aval(cd, u->rowtype, u->currow, i), t,
                                    sql_dmf_tval_aval(cd, u->rowtype, dml->row, i), ARITH_ADD, &errh);
        if (ok)
            ok = sql_dmf_aval_assign(cd, t, sql_dmf_tval_aval(cd, u->rowtype, row, i), sumtype, sum, &errh);
        if (sum != nullptr)
            sql_dmf_aval_free(cd, sumtype, sum);
        if (sumtype != nullptr)
            sql_dmf_atype_free(cd, sumtype);
        if (!ok) {
            sql_error(cd, errh, 16);
            break;
        }
    }
    if (i == u->ncols)
        result = eval_check(cd, u, row);
    sql_dmf_tval_free(cd, u->rowtype, row);
    return result;
}

int on_fetch(sql_ctx_t* cd, sql_unit_t* u, int type, sql_msgctx_t* mctx)
{
    sql_tabpart_t* t = &u->u.tab;
    bool backward = type == SQL_MSG_REVERSE;
    u->direction = backward ? 1 : 0;
    if (!sql_tabunit_prepare(cd, u))
        return 0;
    sql_tabunit_search(cd, u);
    int state = SQL_FETCH_ERROR;
    su_err_t* errh = nullptr;
    rs_tval_t* row = backward ? sql_dmf_relcur_prev(cd, t->cursor, &state, &errh)
                              : sql_dmf_relcur_next(cd, t->cursor, &state, &errh);
    if (state == SQL_FETCH_ERROR) {
        sql_error(cd, errh, 9);
        return 0;
    }
    u->posstate = SQL_POS_ROW;
    // A FETCHFIRST that goes on does so as FETCH: the cursor already stands
    // at the beginning.
    int again = type == SQL_MSG_FETCHFIRST ? SQL_MSG_FETCH : type;
    if (state == SQL_FETCH_CONT) {
        sql_msg_toself(mctx, again, nullptr);
        return 1;
    }
    if (row == nullptr) {
        sql_msg_sendeot(mctx);
        return 1;
    }
    switch (sql_tabunit_rowok(mctx, row)) {
    case 2: return 0;
    case 0: sql_msg_toself(mctx, again, nullptr); return 1;
    default: sql_msg_sendrow(mctx); return 1;
    }
}

int on_insert(sql_ctx_t* cd, sql_unit_t* u, sql_dml_t* dml, sql_msgctx_t* mctx)
{
    if (dml->tablerow != 0) {
        sql_internalerror(cd, FNAME);
        return 1;
    }
    bool ok = true;
    if (u->u.tab.check != nullptr) {
        int v = eval_check(cd, u, dml->row);
        if (v == 3)
            return 0;
        if (v == 0) {
            sql_error(cd, nullptr, 21);
            ok = false;
        }
    }
    if (ok) {
        su_err_t* errh = nullptr;
        int rc = sql_dmf_relh_insert(cd, cd->trans, u->u.tab.relh, u->rowtype, dml->row, dml->setflags, &errh);
        if (rc == SQL_CHANGE_CONT) {
            sql_msg_toself(mctx, SQL_MSG_INSERT, sql_dml_copy(cd, dml, u->ncols));
            return 1;
        }
        if (rc != SQL_CHANGE_DONE) {
            sql_error(cd, errh, 7);
            ok = false;
        }
    }
    sql_msg_toparent(mctx, ok ? SQL_MSG_INSERTACK : SQL_MSG_INSERTFAIL, nullptr);
    return 1;
}

int on_update(sql_ctx_t* cd, sql_unit_t* u, sql_dml_t* dml, sql_msgctx_t* mctx)
{
    bool ok = true;
    if (u->u.tab.check != nullptr) {
        int v = has_increments(dml, u->ncols) ? eval_check_incremented(cd, u, dml) : eval_check(cd, u, dml->row);
        if (v == 3)
            return 0;
        if (v == 0)
            sql_error(cd, nullptr, 22);
        ok = v != 0 && v != -1;
    }
    if (ok) {
        su_err_t* errh = nullptr;
        int rc = sql_dmf_relcur_update(cd, u->u.tab.cursor, dml->row, dml->setflags, dml->incrflags, dml->n,
                                       dml->cols, dml->ops, dml->types, dml->values, &errh);
        if (rc == SQL_CHANGE_CONT) {
            sql_msg_toself(mctx, SQL_MSG_UPDATE, sql_dml_copy(cd, dml, u->ncols));
            return 1;
        }
        if (rc == SQL_CHANGE_CHECKFAIL) {
            sql_error(cd, errh, 22);
            ok = false;
        } else if (rc != SQL_CHANGE_DONE) {
            sql_error(cd, errh, 16);
            ok = false;
        }
    }
    sql_msg_toparent(mctx, ok ? SQL_MSG_UPDATEACK : SQL_MSG_UPDATEFAIL, nullptr);
    return 1;
}

int on_delete(sql_ctx_t* cd, sql_unit_t* u, sql_msgctx_t* mctx)
{
    su_err_t* errh = nullptr;
    int rc = sql_dmf_relcur_delete(cd, u->u.tab.cursor, &errh);
    if (rc == SQL_CHANGE_CONT) {
        sql_msg_toself(mctx, SQL_MSG_DELETE, nullptr);
        return 1;
    }
    bool ok = rc == SQL_CHANGE_DONE;
    if (!ok)
        sql_error(cd, errh, 8);
    sql_msg_toparent(mctx, ok ? SQL_MSG_DELETEACK : SQL_MSG_DELETEFAIL, nullptr);
    return 1;
}

}  // namespace

namespace {

// A new cursor in place of a used one.  renew: only the condition's values
// changed, so the host may keep the old cursor's estimate.
void newcursor(sql_ctx_t* cd, sql_unit_t* unit, bool renew)
{
    sql_tabpart_t* t = &unit->u.tab;
    if (t->curstate == 0 && t->revalue == 0)
        return;
    t->revalue = 0;
    if (renew) {
        t->cursor = sql_dmf_relcur_renew(cd, t->cursor, cd->trans, t->relh, t->usekind);
    } else {
        sql_dmf_relcur_free(cd, t->cursor);
        t->cursor = sql_dmf_relcur_create(cd, cd->trans, t->relh, t->usekind);
    }
    t->curstate = 0;
    unit->currow = nullptr;  // it was the old cursor's
    unit->estready = 0;
    unit->posstate = SQL_POS_NONE;
}

}  // namespace

void sql_tabunit_reset(sql_ctx_t* cd, sql_unit_t* unit) { newcursor(cd, unit, false); }

int sql_tabunit_prepare(sql_ctx_t* cd, sql_unit_t* unit)
{
    sql_tabpart_t* t = &unit->u.tab;
    if (t->curstate != 0)
        return 1;
    if (t->revalue != 0) {
        // The cursor keeps its settings and estimate and takes the new
        // values alone; where the host cannot, it is renewed the plain way.
        if (sql_constrkeep_renew(cd, t->constrs, t->cursor)) {
            t->revalue = 0;
            unit->estready = 1;
            t->curstate = 1;
            return 1;
        }
        newcursor(cd, unit, true);
    }
    for (std::size_t i = 0; t->order != nullptr && t->order[i] != nullptr; i++)
        sql_dmf_relcur_orderby(cd, t->cursor, static_cast<int>(t->order[i]->position), t->order[i]->desc ? 0 : 1);
    if (t->cond != nullptr) {
        // A join gives its inner table a condition of the same shape for
        // every outer row: its constraints are found once.
        int k = !cd->sys->keepconds   ? sql_cond_toconstr(cd, t->cond, t->cursor)
                : t->constrs != nullptr ? sql_constrkeep_apply(cd, t->constrs, t->cursor)
                                        : sql_cond_toconstrkeep(cd, t->cond, t->cursor, &t->constrs);
        if (k == 0)
            return 0;
        t->k = static_cast<ss_uint4_t>(k);
    } else {
        t->k = 1;
    }
    if (t->project != nullptr) {
        if (t->projcols == nullptr) {
            t->projcols = sql_intarr_alloc(cd, static_cast<std::size_t>(unit->ncols) + 1);
            int n = 0;
            for (int i = 0; i < unit->ncols; i++)
                if (t->project[i] != 0)
                    t->projcols[n++] = i;
            t->projcols[n] = -1;
        }
        sql_dmf_relcur_project(cd, t->cursor, t->projcols);
    }
    if (t->optn != 1)
        sql_dmf_relcur_setoptn(cd, t->cursor, t->optn);
    su_err_t* errh = nullptr;
    if (!sql_dmf_relcur_open(cd, t->cursor, &errh)) {
        sql_error(cd, errh, 57);
        return 0;
    }
    sql_est_t* est = &unit->est;
    if (sql_dmf_relcur_estcost(cd, t->cursor, &est->c0, &est->c1) == 0) {
        est->c0 = DEFAULT_C0;
        est->c1 = DEFAULT_C1;
    }
    int kind = sql_dmf_relcur_estlines(cd, t->cursor, &est->lines);
    if (kind == SQL_ESTLINES_NONE) {
        est->lines = DEFAULT_LINES / t->k;
        est->c1 = est->c1 * t->k;
    }
    est->exact = kind == SQL_ESTLINES_EXACT ? 1 : 0;
    int orderkind = 0;
    est->ordered = static_cast<ss_uint4_t>(sql_dmf_relcur_orderbyok(cd, t->cursor, &orderkind));
    est->orderkind = static_cast<ss_uint4_t>(orderkind);
    unit->estready = 1;
    t->curstate = 1;
    return 1;
}

void sql_tabunit_search(sql_ctx_t* cd, sql_unit_t* unit)
{
    if (unit->u.tab.curstate == 1) {
        sql_dmf_relcur_search(cd, unit->u.tab.cursor);
        unit->u.tab.curstate = 2;
    }
}

int sql_tabunit_rowok(sql_msgctx_t* mctx, rs_tval_t* row)
{
    sql_unit_t* u = mctx->unit;
    sql_tabpart_t* t = &u->u.tab;
    int v = 1;
    if (t->cond != nullptr && t->quick == 0) {
        // Once per condition: a column plus a constant against a constant
        // and the like needs neither the walk nor a type lookup per row.
        if (t->cmpq == nullptr)
            t->cmpq = static_cast<sql_cmpquick_t*>(sql_alloc(mctx->cd, sizeof(sql_cmpquick_t)));
        t->quick = sql_cond_quickprep(mctx->cd, t->cond, u->rowtype, t->cmpq) ? 1 : -1;
    }
    if (t->quick == 1 && (v = sql_cond_quickeval(mctx->cd, t->cond, t->cmpq, u->rowtype, row)) >= 0) {
        // decided in one host call
    } else if (t->cond != nullptr) {
        rs_ttype_t* rowtypes[1] = {u->rowtype};
        rs_tval_t* rows[1] = {row};
        v = sql_cond_eval(mctx->cd, u->u.tab.cond, rowtypes, rows, nullptr, nullptr, nullptr, 0);
    }
    if (v == 1) {
        u->currow = row;
        return 1;
    }
    return v == 3 ? 2 : 0;
}

int sql_tabunit_msg(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int /*from*/, sql_msgctx_t* mctx)
{
    sql_tabpart_t* t = &unit->u.tab;
    switch (type) {
    case SQL_MSG_DESCR: sql_unit_describe(mctx); return 1;
    case SQL_MSG_ORDER:
        sql_orderlist_free(cd, t->order);
        t->order = sql_orderlist_copy(cd, static_cast<sql_orderitem_t**>(*payload));
        sql_tabunit_reset(cd, unit);
        return 1;
    case SQL_MSG_COND: {
        auto* c = static_cast<sql_cond_t*>(*payload);
        // The kept copy takes the new values when nothing else changed.
        if (t->cond == nullptr || c == nullptr || !sql_cond_takevalueskept(cd, t->cond, c, &t->takenid)) {
            t->takenid = 0;  // the copy is checked again at its first take
            sql_constrkeep_free(cd, t->constrs);
            t->constrs = nullptr;
            sql_cond_free(cd, t->cond);
            t->cond = sql_cond_copy(cd, c);
        }
        t->quick = 0;  // its shape is looked at again at the next row
        // A join restarts its inner tables with new values this way, once
        // per outer row.
        if (t->constrs != nullptr && cd->sys->keepconds && (t->curstate != 0 || t->revalue != 0)) {
            t->revalue = 1;
            t->curstate = 0;
            unit->currow = nullptr;
            unit->estready = 0;
            unit->posstate = SQL_POS_NONE;
        } else {
            newcursor(cd, unit, true);
        }
        return 1;
    }
    case SQL_MSG_PROJECT:
        sql_free(cd, t->project);
        sql_free(cd, t->projcols);
        t->projcols = nullptr;
        t->project = static_cast<int*>(*payload);
        *payload = nullptr;
        sql_tabunit_reset(cd, unit);
        return 1;
    case SQL_MSG_OPTN: {
        long n = *static_cast<int*>(*payload);
        if (n != t->optn) {
            t->optn = n;
            sql_tabunit_reset(cd, unit);
        }
        return 1;
    }
    case SQL_MSG_RESET: sql_tabunit_reset(cd, unit); return 1;
    case SQL_MSG_ESTREQ:
        if (!sql_tabunit_prepare(cd, unit))
            return 0;
        sql_msg_sendest(mctx);
        return 1;
    case SQL_MSG_FETCHFIRST:
        unit->direction = 0;
        if (t->curstate != 0) {
            sql_tabunit_search(cd, unit);
            // The host's 0 is a failure, not a request to call again.
            if (!sql_dmf_relcur_begin(cd, t->cursor)) {
                sql_error(cd, nullptr, 9);
                return 0;
            }
        }
        return on_fetch(cd, unit, type, mctx);
    case SQL_MSG_FETCH:
    case SQL_MSG_REVERSE: return on_fetch(cd, unit, type, mctx);
    case SQL_MSG_FETCHLAST:
        unit->direction = 1;
        if (!sql_tabunit_prepare(cd, unit))
            return 0;
        sql_tabunit_search(cd, unit);
        if (unit->posstate != SQL_POS_END) {
            // A failed move has no answer to give: the step fails.
            if (!sql_dmf_relcur_end(cd, t->cursor)) {
                sql_error(cd, nullptr, 9);
                return 0;
            }
            unit->posstate = SQL_POS_END;
        }
        sql_msg_toself(mctx, SQL_MSG_REVERSE, nullptr);
        return 1;
    case SQL_MSG_COUNTREQ: {
        if (!sql_tabunit_prepare(cd, unit))
            return 0;
        sql_tabunit_search(cd, unit);
        int done = 0;
        long n = sql_dmf_relcur_count(cd, t->cursor, &done);
        if (done)
            sql_msg_sendcount(mctx, n);
        else
            sql_msg_toself(mctx, SQL_MSG_COUNTREQ, nullptr);
        return 1;
    }
    case SQL_MSG_INSERT: return on_insert(cd, unit, static_cast<sql_dml_t*>(*payload), mctx);
    case SQL_MSG_UPDATE: return on_update(cd, unit, static_cast<sql_dml_t*>(*payload), mctx);
    case SQL_MSG_DELETE: return on_delete(cd, unit, mctx);
    case SQL_MSG_EXPLPREP:
        if (!sql_tabunit_prepare(cd, unit)) {
            // Only the plan is asked for; the error stays recorded.
        }
        sql_msg_toparent(mctx, SQL_MSG_EXPLOK, nullptr);
        return 1;
    default: sql_internalerror(cd, FNAME); return 1;
    }
}
