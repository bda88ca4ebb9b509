// int01inf: trace and plan text.  See int01inf.h.
#include "sql/int01inf.h"

#include <cstdio>
#include <cstring>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int02lex.h"
#include "sql/int03gra.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"

namespace {

// Turns units, rows, conditions and lists into text for the host, one small piece per call. The
// pieces all leave through sql_trace_text, which adds the context's transaction. Short formatted
// pieces pass through the fixed buffer of sql_vprintf, while built expression texts pass through
// put_owned, which frees them. sql_unit_printtree walks the unit graph with an explicit stack and
// has print_unitline write each unit it enters, choosing the printer by the unit's type.
const char* const FNAME = "int01inf.c";

// Writes an interpreter text and frees it.
void put_owned(sql_ctx_t* ctx, int level, char* text)
{
    sql_trace_text(ctx, level, text);
    sql_free(ctx, text);
}

const char* join_word(long kind)
{
    // A kind that is not listed, such as 1 or 4, prints as a left outer join.
    switch (kind) {
    case 0: return ",";
    case 2: return " EXCEPT ";
    case 5: return " EXCEPT ALL ";
    case 3: return " INTERSECT ";
    case 6: return " INTERSECT ALL ";
    default: return " LEFT OUTER JOIN ";
    }
}

const char* item_join_word(long kind)
{
    // Kind 0 reads JOIN here but a comma in join_word, because this word stands between the two
    // tables of one FROM item.
    switch (kind) {
    case 0: return " JOIN ";
    case 2: return " EXCEPT ";
    case 3: return " INTERSECT ";
    default: return " LEFT OUTER JOIN ";
    }
}

// The table names of a JOIN's FROM items in input order (both names of a
// joined item), as the text functions want them; the caller frees the
// array.
sql_tabname_t** join_tabnames(sql_ctx_t* ctx, sql_fromitem_t** from)
{
    sql_tabname_t** names = nullptr;
    // The FROM items A and B JOIN C give the array A, B, C. The entries are borrowed from the
    // items, so only the array is freed; with no items the result stays NULL.
    for (std::size_t i = 0; from != nullptr && from[i] != nullptr; i++) {
        sql_ptrarr_append(ctx, &names, from[i]->table);
        if (from[i]->right != nullptr)
            sql_ptrarr_append(ctx, &names, from[i]->right);
    }
    return names;
}

void print_join(sql_ctx_t* ctx, int level, sql_unit_t* unit)
{
    sql_joinpart_t* j = &unit->u.join;
    sql_tabname_t** tabnames = join_tabnames(ctx, j->from);
    // The row types are counted with a leading entry before the inputs, the layout print_group
    // also builds, so a join of 2 inputs passes 3. Without row types the count is 0, so it never
    // promises entries that are not there.
    long ninputs = j->rowtypes != nullptr ? unit->ninputs + 1 : 0;
    sql_trace_text(ctx, level, "JOIN ");
    sql_trace_namelist(ctx, level, j->viewcols);
    sql_trace_exprlist(ctx, level, j->select, ninputs, j->rowtypes, tabnames);
    sql_trace_text(ctx, level, " FROM ");
    for (std::size_t p = 0; j->from != nullptr && j->from[p] != nullptr; p++) {
        sql_fromitem_t* f = j->from[p];
        // The join kind stands between the first two items only. Three items with kind 3 print as
        // A INTERSECT B,C.
        if (p == 1)
            sql_trace_text(ctx, level, join_word(j->joinkind));
        else if (p > 1)
            sql_trace_text(ctx, level, ",");
        // distpos counts from 1, so 0 marks no item. With distpos 2 and kind 2 the line reads A
        // EXCEPT DIST(B). The flag is kept because the closing bracket comes after a joined right
        // table and its ON.
        bool dist = j->distpos == static_cast<int>(p) + 1 && j->joinkind != 5 && j->joinkind != 6;
        if (dist)
            sql_trace_text(ctx, level, "DIST(");
        sql_trace_tablename(ctx, level, f->table);
        if (f->right != nullptr) {
            sql_trace_text(ctx, level, item_join_word(f->joinkind));
            sql_trace_tablename(ctx, level, f->right);
            if (f->on != nullptr) {
                sql_trace_text(ctx, level, " ON ");
                sql_trace_cond(ctx, level, f->on, ninputs, j->rowtypes, tabnames);
            }
        }
        if (dist)
            sql_trace_text(ctx, level, ")");
    }
    if (j->on != nullptr) {
        sql_trace_text(ctx, level, " ON ");
        sql_trace_cond(ctx, level, j->on, ninputs, j->rowtypes, tabnames);
    }
    if (j->cond != nullptr) {
        sql_trace_text(ctx, level, " WHERE ");
        sql_trace_cond(ctx, level, j->cond, ninputs, j->rowtypes, tabnames);
    }
    sql_free(ctx, tabnames);
}

void print_order(sql_ctx_t* ctx, int level, sql_unit_t* unit)
{
    sql_orderpart_t* o = &unit->u.order;
    if (o->mode >= SQL_ORDER_DIST) {
        sql_trace_text(ctx, level, "DIST");
        // d numbers an order item from 1. Mode 3 gives d = 2 and prints the second item's position
        // plus 1, so a stored 4 reads DIST 5. With d = 1 the word stands alone, and the length
        // test keeps order[d - 1] inside the list.
        long d = o->mode - 1;
        if (d > 1 && static_cast<long>(sql_ptrarr_len(o->order)) >= d)
            sql_printf(ctx, level, " %d", static_cast<int>(o->order[d - 1]->position) + 1);
        return;
    }
    sql_trace_text(ctx, level, sql_ptrarr_len(o->order) > 0 ? "ORDER " : "MATERIALIZE ");
    sql_trace_orderlist(ctx, level, o->order);
}

void print_group(sql_ctx_t* ctx, int level, sql_unit_t* unit)
{
    sql_grouppart_t* g = &unit->u.group;
    // The input's row type sits at index 1 and index 0 stays empty, so ninputs is 2 for a single
    // input.
    rs_ttype_t* rowtypes[2] = {nullptr, g->inrowtype};
    long ninputs = g->inrowtype != nullptr ? 2 : 0;
    sql_trace_text(ctx, level, "GROUP ");
    sql_trace_namelist(ctx, level, g->viewcols);
    sql_trace_exprlist(ctx, level, g->select, ninputs, rowtypes, nullptr);
    if (g->having != nullptr) {
        sql_trace_text(ctx, level, " HAVING ");
        sql_trace_cond(ctx, level, g->having, ninputs, rowtypes, nullptr);
    }
}

// One line of the unit tree after the indent; 0 for an unknown type.
int print_unitline(sql_ctx_t* ctx, int level, sql_unit_t* unit)
{
    sql_printf(ctx, level, "%d.UNIT = ", unit->no);
    switch (unit->type) {
    case SQL_UNIT_TABLE: {
        sql_trace_text(ctx, level, "TABLE(");
        sql_trace_tablename(ctx, level, unit->u.tab.tabname);
        sql_trace_text(ctx, level, ")");
        if (unit->u.tab.cond != nullptr) {
            // Here the table's own row type is entry 0, unlike in the join and group layouts.
            rs_ttype_t* rowtypes[1] = {unit->rowtype};
            sql_trace_text(ctx, level, " WHERE ");
            sql_trace_cond(ctx, level, unit->u.tab.cond, unit->rowtype != nullptr ? 1 : 0, rowtypes, nullptr);
        }
        break;
    }
    case SQL_UNIT_JOIN: print_join(ctx, level, unit); break;
    case SQL_UNIT_ORDER: print_order(ctx, level, unit); break;
    case SQL_UNIT_GROUP: print_group(ctx, level, unit); break;
    case SQL_UNIT_UNION: sql_trace_text(ctx, level, "UNION"); break;
    case SQL_UNIT_OPT: sql_trace_text(ctx, level, "OPT"); break;
    case SQL_UNIT_EXPLAIN: sql_trace_text(ctx, level, "EXPLAIN"); break;
    // The unit number is already printed at this point but the line end is not; sql_unit_printtree
    // writes it after reporting the error.
    default: return 0;
    }
    sql_trace_text(ctx, level, "\n");
    return 1;
}

// An entry of the tree walk.
struct tree_entry {
    sql_unit_t* unit;
    int next;  // next input to visit; -1 marks the sentinel
    int indent;
};

}  // namespace

void sql_vprintf(sql_ctx_t* ctx, int level, const char* fmt, std::va_list ap)
{
    char buf[SQL_PRINTF_SIZE];
    // The result is ignored, so a cut goes unnoticed: of 150 characters the first 103 are printed.
    // Texts that may be longer must go to sql_trace_text directly.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    sql_trace_text(ctx, level, buf);
}

void sql_printf(sql_ctx_t* ctx, int level, const char* fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    sql_vprintf(ctx, level, fmt, ap);
    va_end(ap);
}

void sql_trace_text(sql_ctx_t* ctx, int level, const char* text)
{
    sql_dmf_printline(ctx, ctx->trans, level, text);
}

void sql_trace_unitprefix(sql_ctx_t* ctx, int level, sql_unit_t* unit, const char* text)
{
    sql_printf(ctx, level, "%d.", unit->no);
    sql_trace_text(ctx, level, text);
}

void sql_trace_est(sql_ctx_t* ctx, int level, const sql_est_t* est)
{
    sql_printf(ctx, level, "EST(%ld,%d,%ld,%ld,%d)", sql_trace_word(est->lines), static_cast<int>(est->exact),
               sql_trace_word(est->c0), sql_trace_word(est->c1), static_cast<int>(est->ordered));
}

void sql_trace_tablename(sql_ctx_t* ctx, int level, const sql_tabname_t* tab)
{
    if (tab == nullptr)
        return;
    // Schema S and name T give S.T. The suffix that sql_error_colname prints in brackets is left
    // out here.
    if (tab->schema != nullptr) {
        sql_trace_text(ctx, level, tab->schema);
        sql_trace_text(ctx, level, ".");
    }
    if (tab->name != nullptr)
        sql_trace_text(ctx, level, tab->name);
}

void sql_trace_cond(sql_ctx_t* ctx, int level, sql_cond_t* cond, long ninputs, rs_ttype_t** rowtypes,
                    sql_tabname_t** tabnames)
{
    put_owned(ctx, level, sql_cond_text(ctx, cond, ninputs, rowtypes, tabnames));
}

void sql_trace_expr(sql_ctx_t* ctx, int level, sql_expr_t* expr, long ninputs, rs_ttype_t** rowtypes,
                    sql_tabname_t** tabnames)
{
    put_owned(ctx, level, sql_expr_text(ctx, expr, ninputs, rowtypes, tabnames));
}

void sql_trace_exprlist(sql_ctx_t* ctx, int level, sql_item_t* list, long ninputs, rs_ttype_t** rowtypes,
                        sql_tabname_t** tabnames)
{
    put_owned(ctx, level, sql_itemlist_text(ctx, list, ninputs, rowtypes, tabnames));
}

void sql_trace_namelist(sql_ctx_t* ctx, int level, char** names)
{
    if (names == nullptr)
        return;
    sql_trace_text(ctx, level, "(");
    for (std::size_t i = 0; names[i] != nullptr; i++) {
        if (i > 0)
            sql_trace_text(ctx, level, ",");
        sql_trace_text(ctx, level, names[i]);
    }
    sql_trace_text(ctx, level, ") = ");
}

void sql_trace_row(sql_ctx_t* ctx, int level, rs_ttype_t* ttype, rs_tval_t* tval)
{
    sql_trace_text(ctx, level, "(");
    // A row type without columns prints as (). Each value becomes a new string that put_owned
    // frees before the next column.
    int n = sql_dmf_ttype_ncols(ctx, ttype);
    for (int i = 0; i < n; i++) {
        if (i > 0)
            sql_trace_text(ctx, level, ", ");
        rs_atype_t* atype = sql_dmf_ttype_coltype(ctx, ttype, i);
        put_owned(ctx, level, sql_dmf_aval_totext(ctx, atype, sql_dmf_tval_aval(ctx, ttype, tval, i)));
    }
    sql_trace_text(ctx, level, ")");
}

void sql_trace_orderlist(sql_ctx_t* ctx, int level, sql_orderitem_t** order)
{
    for (std::size_t i = 0; order != nullptr && order[i] != nullptr; i++) {
        sql_orderitem_t* item = order[i];
        if (i > 0)
            sql_trace_text(ctx, level, ",");
        // A column reference wins over the position. Positions are stored from 0 and shown from 1:
        // position 0 descending, then position 2, print as 1 DESC,3.
        if (item->colref != nullptr)
            put_owned(ctx, level, sql_colref_text(ctx, item->colref));
        else
            sql_printf(ctx, level, "%d", static_cast<int>(item->position) + 1);
        if (item->desc)
            sql_trace_text(ctx, level, " DESC");
    }
}

void sql_unit_printtree(sql_ctx_t* ctx, int level, const char* title, sql_graph_t* graph)
{
    if (title != nullptr)
        sql_trace_text(ctx, level, title);
    if (graph->root == nullptr)
        return;
    // The sentinel goes onto the stack before the root. The stack is bound to e, so a push saves e
    // and a pop loads it back; getting -1 back means the root is finished.
    tree_entry e{nullptr, -1, 0};
    sql_stack_t stack;
    sql_stack_init(&stack, sizeof e, &e);
    sql_stack_push(ctx, &stack);
    e = {graph->root, 0, 0};
    bool first = true;
    for (;;) {
        // Set only when a unit is entered. It is still false after a pop, so a parent is not
        // printed again between its inputs.
        if (first) {
            char blanks[64];
            int n = e.indent;
            while (n > 0) {
                // Blanks go out in pieces of at most 63, as the last byte holds the terminator: an
                // indent of 100 is written as 63 and 37.
                int k = n < static_cast<int>(sizeof blanks) - 1 ? n : static_cast<int>(sizeof blanks) - 1;
                std::memset(blanks, ' ', static_cast<std::size_t>(k));
                blanks[k] = '\0';
                sql_trace_text(ctx, level, blanks);
                n -= k;
            }
            if (!print_unitline(ctx, level, e.unit)) {
                sql_internalerror(ctx, FNAME);
                sql_trace_text(ctx, level, "\n");
            }
            first = false;
        }
        if (e.next < e.unit->ninputs) {
            sql_unit_t* in = e.unit->inputs != nullptr ? e.unit->inputs[e.next] : nullptr;
            // The links must agree both ways, or the input is reported and not entered. next still
            // has to advance, since otherwise the same input would be tested forever.
            if (in == nullptr || in->parent != e.unit || in->index != e.next) {
                sql_internalerror(ctx, FNAME);
                e.next++;
                continue;
            }
            e.next++;
            sql_stack_push(ctx, &stack);
            e = {in, 0, e.indent + 2};
            first = true;
            continue;
        }
        sql_stack_pop(ctx, &stack);
        // This test must come before the next turn of the loop, which reads e.unit, as the
        // sentinel's unit is NULL.
        if (e.next == -1)
            break;
    }
}
