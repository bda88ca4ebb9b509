// int01maiu: the SET lists of UPDATE: their copies, the check and
// resolution at prepare and the UPDATE payload built for a row.
#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01maii.h"
#include "sql/int02lex.h"
#include "sql/int04con.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"

// Turns the SET list of an UPDATE into an sql_dml_t, in two phases that share the list.
// sql_update_checksetlist works on types alone: it resolves names in the list's expressions and
// gives untyped markers a type, changing the expressions in place. sql_update_buildmsg then
// evaluates those expressions against one row, so it counts on the check having passed and treats
// an unknown column as an internal error. Both put the target row in slot 1 of their two-element
// arrays and leave slot 0 null, so column references resolved in the first phase find their row in
// the second.
static const char* const FNAME = "int01mai.c";

// Appends through tail, so the copy keeps the order of the list; an empty list gives NULL. A null
// expr, which stands for SET column = NULL, stays null.
sql_setitem_t* sql_setlist_copy(sql_ctx_t* cd, sql_setitem_t* list) {
    sql_setitem_t* head = nullptr;
    sql_setitem_t** tail = &head;
    for (sql_setitem_t* it = list; it != nullptr; it = it->next) {
        auto* n = static_cast<sql_setitem_t*>(sql_alloc(cd, sizeof(sql_setitem_t)));
        n->column = sql_colref_copy(cd, it->column);
        n->increment = it->increment;
        n->expr = it->expr != nullptr ? sql_expr_copy(cd, it->expr) : nullptr;
        n->next = nullptr;
        *tail = n;
        tail = &n->next;
    }
    return head;
}

void sql_setlist_free(sql_ctx_t* cd, sql_setitem_t* list) {
    while (list != nullptr) {
        // Read before the item is freed, since the link lives inside it.
        sql_setitem_t* next = list->next;
        sql_colref_free(cd, list->column);
        if (list->expr != nullptr)
            sql_expr_free(cd, list->expr);
        sql_free(cd, list);
        list = next;
    }
}

// After a resolve inside the target alone (ok its result): the outer
// list freed, its first name (one of no input) reported.  1 when the
// resolve succeeded and left no outer name, else 0.
static int settle_outer(sql_ctx_t* cd, bool ok, sql_expr_t** outer) {
    if (outer == nullptr)
        return ok ? 1 : 0;
    if (ok && outer[0] != nullptr) {
        sql_error_expr(cd, outer[0]);
        ok = false;
    }
    // Freed only after the error above, which still reads the first entry.
    sql_ptrarr_free(cd, outer, sql_expr_free);
    return ok ? 1 : 0;
}

static int same_table(const sql_tabname_t* q, const sql_tabname_t* t) {
    if (t == nullptr)
        return 0;
    // An alias hides the table's own name: with table T under alias X, the qualifier X matches and
    // T does not. A schema is compared only when the qualifier has one.
    const char* tn = t->alias != nullptr ? t->alias : t->name;
    return sql_strcmp(q->name, tn) == 0 && (q->schema == nullptr || sql_strcmp(q->schema, t->schema) == 0);
}

int sql_update_checksetlist(sql_ctx_t* cd, rs_ttype_t* rowtype, sql_tabname_t* table, sql_setitem_t* list,
                            sql_cond_t* check, rs_ttype_t* tabletype) {
    rs_ttype_t* rowtypes[2] = {nullptr, rowtype};
    sql_tabname_t* tabnames[1] = {table};
    int incr = 0;
    for (sql_setitem_t* it = list; it != nullptr; it = it->next) {
        sql_colref_t* cr = it->column;
        int c = sql_dmf_ttype_findcol(cd, rowtype, cr->name);
        if (c < 0 || (cr->table != nullptr && !same_table(cr->table, table))) {
            // The table's row type is searched only when the name is missing from rowtype; a
            // column that exists but carries the wrong qualifier keeps pc at -1 and gets error 13.
            int pc = c < 0 && tabletype != nullptr ? sql_dmf_ttype_findcol(cd, tabletype, cr->name) : -1;
            if (pc >= 0 && sql_dmf_atype_ispseudo(cd, sql_dmf_ttype_coltype(cd, tabletype, pc)))
                sql_error(cd, nullptr, 65);
            else
                sql_error_colname(cd, 13, cr);
            return 0;
        }
        rs_atype_t* ct = sql_dmf_ttype_coltype(cd, rowtype, c);
        if (sql_dmf_atype_ispseudo(cd, ct)) {
            sql_error(cd, nullptr, 65);
            return 0;
        }
        if (it->increment)
            incr = 1;
        // SET column = NULL has nothing to resolve or type; whether the column allows null is
        // tested when the payload is built.
        if (it->expr == nullptr)
            continue;
        if (sql_expr_find(cd, it->expr, 0, SQL_EXPR_AGGR)) {
            sql_error_expr(cd, it->expr);
            return 0;
        }
        if (sql_expr_find(cd, it->expr, 0, SQL_EXPR_SUBQUERY)) {
            sql_error(cd, nullptr, 88);
            return 0;
        }
        if (tabletype == nullptr && sql_expr_find(cd, it->expr, 0, SQL_EXPR_ROWNUM)) {
            // A positioned UPDATE: its row is the table's, which holds no
            // row number, and 0 would be stored silently.
            sql_error(cd, nullptr, 35);
            return 0;
        }
        sql_expr_t** outer = nullptr;
        bool ok = sql_expr_resolve(cd, it->expr, 1, tabnames, rowtypes, &outer) != 0;
        if (!settle_outer(cd, ok, outer))
            return 0;
        sql_expr_t* marker = nullptr;
        if (!sql_expr_typeormarker(cd, it->expr, rowtypes, &marker))
            return 0;
        if (marker == nullptr)
            continue;
        // The marker gets its own copy of the column's type, so that a value bound to it fits the
        // column.
        marker->tv->type = sql_dmf_atype_copy(cd, ct);
    }
    // The CHECK condition once for the whole list, whatever its first item.
    if (check != nullptr) {
        sql_expr_t** outer = nullptr;
        bool ok = sql_cond_resolve(cd, check, 1, tabnames, rowtypes, &outer) != 0;
        if (!settle_outer(cd, ok, outer))
            return 0;
        // No rows are passed, so this run only checks types; 3 is the error result.
        if (sql_cond_eval(cd, check, rowtypes, nullptr, nullptr, nullptr, nullptr, 0) == 3)
            return 0;
    }
    // Warnings come last, so a list that fails raises none, and each comes once however many items
    // increment.
    if (incr)
        sql_warning(cd, 8);
    if (check != nullptr)
        sql_warning(cd, 9);
    return 1;
}

// The caller keeps row, which is only read here. Every failure after the allocation releases the
// half-built payload through sql_dml_free.
sql_dml_t* sql_update_buildmsg(sql_ctx_t* cd, rs_ttype_t* rowtype, rs_tval_t* row, sql_setitem_t* list,
                               sql_cond_t* check, int tablerow) {
    int n = sql_dmf_ttype_ncols(cd, rowtype);
    auto* dml = static_cast<sql_dml_t*>(sql_alloc(cd, sizeof(sql_dml_t)));
    *dml = sql_dml_t{};
    dml->tablerow = tablerow;
    dml->rowtype = rowtype;
    // New values go into this copy while expressions read the untouched row, so the order of items
    // does not matter: with A=1 and B=2, SET A = B, B = A gives A=2 and B=1.
    dml->row = sql_dmf_tval_copy(cd, rowtype, row);
    dml->setflags = sql_intarr_zalloc(cd, static_cast<std::size_t>(n > 0 ? n : 1));
    dml->incrflags = sql_intarr_zalloc(cd, static_cast<std::size_t>(n > 0 ? n : 1));
    rs_ttype_t* rowtypes[2] = {nullptr, rowtype};
    rs_tval_t* rows[2] = {nullptr, row};
    int incr = 0;
    for (sql_setitem_t* it = list; it != nullptr; it = it->next) {
        int c = sql_dmf_ttype_findcol(cd, rowtype, it->column->name);
        if (c < 0) {
            sql_internalerror(cd, FNAME);
            sql_dml_free(cd, dml);
            return nullptr;
        }
        dml->setflags[c] = 1;
        rs_atype_t* ct = sql_dmf_ttype_coltype(cd, rowtype, c);
        rs_aval_t* v = sql_dmf_aval_create(cd, ct);
        if (it->expr == nullptr) {
            if (!sql_dmf_atype_nullallowed(cd, ct)) {
                sql_dmf_aval_free(cd, ct, v);
                sql_error(cd, nullptr, 6, sql_dmf_ttype_colname(cd, rowtype, c));
                sql_dml_free(cd, dml);
                return nullptr;
            }
            sql_dmf_aval_setnull(cd, ct, v);
        } else {
            rs_atype_t* et = nullptr;
            rs_aval_t* ev = nullptr;
            // The row number stands behind the row's columns.
            if (tablerow == 0)
                sql_expr_rownumtocol(cd, it->expr, 1, n - 1);
            if (!sql_expr_eval(cd, it->expr, rowtypes, rows, &et, &ev, nullptr, nullptr, nullptr, 0)) {
                sql_dmf_aval_free(cd, ct, v);
                sql_dml_free(cd, dml);
                return nullptr;
            }
            su_err_t* errh = nullptr;
            // Converts from the expression's type to the column's. The result is tested only after
            // ev and et are freed, so both outcomes release them.
            int ok = sql_dmf_aval_assign(cd, ct, v, et, ev, &errh);
            if (ev != nullptr)
                sql_dmf_aval_free(cd, et, ev);
            if (et != nullptr)
                sql_dmf_atype_free(cd, et);
            if (!ok) {
                sql_dmf_aval_free(cd, ct, v);
                sql_error(cd, errh, 34);
                sql_dml_free(cd, dml);
                return nullptr;
            }
            // For an increment the payload row holds the amount to add, not the sum.
            if (it->increment) {
                dml->incrflags[c] = 1;
                incr = 1;
            }
        }
        sql_dmf_tval_setaval(cd, rowtype, dml->row, c, v);
        sql_dmf_aval_free(cd, ct, v);
    }
    if (check == nullptr)
        return dml;
    // Evaluating here would test amounts: for A = 10 raised by 5, the payload row holds 5 and a
    // check A < 12 would pass although the sum is 15. The condition is therefore sent along as
    // columns, operators, types and values.
    if (incr) {
        // The table level adds the increments: it tests the checks.
        if (!sql_cond_tocheckvalues(cd, check, &dml->n, &dml->cols, &dml->ops, &dml->types, &dml->values)) {
            sql_dml_free(cd, dml);
            return nullptr;
        }
        return dml;
    }
    // The check sees the row as it will be after the update, including columns the list leaves
    // alone.
    rs_tval_t* newrows[2] = {nullptr, dml->row};
    int r = sql_cond_eval(cd, check, rowtypes, newrows, nullptr, nullptr, nullptr, 0);
    // Only a result of 0 raises error 19; 3 means the evaluation itself failed, and it ends the
    // build without a second error.
    if (r == 0)
        sql_error(cd, nullptr, 19);
    if (r == 0 || r == 3) {
        sql_dml_free(cd, dml);
        return nullptr;
    }
    return dml;
}
