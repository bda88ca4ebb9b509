// int05gro: GROUP BY compilation, the aggregate protocol and the GROUP
// unit.  See int05gro.h.
#include <cstring>

#include "services/ssltoa.h"

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int02lex.h"
#include "sql/int04con.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"
#include "sql/int05gro.h"
#include "sql/int05sub.h"

namespace {

const char* const FNAME = "int05gro";

int* new_int(sql_ctx_t* cd, int n)
{
    int* p = static_cast<int*>(sql_alloc(cd, sizeof(int)));
    *p = n;
    return p;
}

bool same_text(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::strcmp(a, b) == 0;
}

// A qualifier names the table: its name, and its schema when both give one.
bool names_table(const sql_tabname_t* q, const sql_tabname_t* t)
{
    if (q == nullptr || t == nullptr || !same_text(q->name, t->name))
        return false;
    return q->schema == nullptr || t->schema == nullptr || same_text(q->schema, t->schema);
}

// Whether a qualifier is the name under which some FROM table is seen:
// its alias, or its own name when it has none.
bool exposes(const sql_tabname_t* q, sql_tabname_t** tables)
{
    for (sql_tabname_t** t = tables; t != nullptr && *t != nullptr; t++) {
        const sql_tabname_t* tab = *t;
        if (tab->alias != nullptr ? q->schema == nullptr && same_text(q->name, tab->alias) : names_table(q, tab))
            return true;
    }
    return false;
}

bool same_qualifier(const sql_tabname_t* a, const sql_tabname_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return same_text(a->name, b->name) && same_text(a->schema, b->schema);
}

// Whether a column name's qualifier names no table of the FROM list: the
// name belongs to an enclosing query (an outer reference, resolved when
// the GROUP unit is described).
bool outer_qualifier(sql_ctx_t* cd, const sql_colref_t* c, sql_fromitem_t** fromlist)
{
    if (c->table == nullptr)
        return false;
    sql_tabname_t** tables = nullptr;
    (void)sql_fromlist_tabnames(cd, fromlist, &tables);
    bool named = false;
    for (sql_tabname_t** t = tables; !named && t != nullptr && *t != nullptr; t++)
        named = (*t)->alias != nullptr ? c->table->schema == nullptr && same_text(c->table->name, (*t)->alias)
                                       : names_table(c->table, *t);
    sql_free(cd, tables);
    return !named;
}

// The rewriting walk's state (one expression, or each expression of a
// condition).
struct bind_t {
    sql_colref_t** groupby;
    sql_fromitem_t** from;
    sql_item_t* resolved;
    int k;
    sql_group_lists_t* lists;
    long* inputpos;
    long* aggrno;
    char** firstbare;
    sql_item_t*** tail;
    int result;  // 1 when an aggregate was met
    int failed;
};

// A new group row column beyond k: its source and its name.
void add_groupcol(sql_ctx_t* cd, bind_t* b, int carriedpos, char* text)
{
    sql_ptrarr_append(cd, &b->lists->carried, new_int(cd, carriedpos));
    sql_ptrarr_append(cd, &b->lists->coltexts, text);
}

void bind_node(sql_ctx_t* cd, sql_expr_t* e, void* arg)
{
    auto* b = static_cast<bind_t*>(arg);
    if (b->failed)
        return;
    switch (e->kind) {
    case SQL_EXPR_AGGR: {
        if (e->args == nullptr && !e->star) {
            sql_error(cd, nullptr, 37);
            b->failed = 1;
            return;
        }
        for (sql_item_t* a = e->args; a != nullptr; a = a->next)
            if (a->expr != nullptr && sql_expr_find(cd, a->expr, 0, SQL_EXPR_AGGR)) {
                sql_error(cd, nullptr, 36);
                b->failed = 1;
                return;
            }
        if (e->distinct)
            sql_ptrarr_append(cd, &b->lists->distinct, new_int(cd, static_cast<int>(*b->inputpos)));
        add_groupcol(cd, b, -1, sql_expr_text(cd, e, 0, nullptr, nullptr));
        e->aggrno = (*b->aggrno)++;
        // The arguments go whole to the group input list; the walk then
        // meets only the columns put in their place.
        for (sql_item_t* a = e->args; a != nullptr; a = a->next) {
            sql_itemlist_append(cd, a->expr, nullptr, nullptr, b->tail);
            a->expr = sql_expr_newcolumn(cd, 1, (*b->inputpos)++);
        }
        b->result = 1;
        return;
    }
    case SQL_EXPR_COLUMN: {
        if (e->input == 0 || b->k == 0 || b->resolved == nullptr)
            return;
        int i = 0;
        for (sql_item_t* r = b->resolved; r != nullptr && i < b->k; r = r->next, i++)
            if (r->expr != nullptr && r->expr->kind == SQL_EXPR_COLUMN && r->expr->input == e->input &&
                r->expr->column == e->column) {
                sql_expr_setcolumn(e, 1, i);
                return;
            }
        char* text = sql_expr_text(cd, e, 0, nullptr, nullptr);
        sql_error(cd, nullptr, 58, text);
        sql_free(cd, text);
        b->failed = 1;
        return;
    }
    case SQL_EXPR_COLNAME: {
        if (outer_qualifier(cd, e->colref, b->from))
            return;
        if (b->k == 0) {
            if (b->lists->outerok)
                return;
            if (b->firstbare != nullptr && *b->firstbare == nullptr)
                *b->firstbare = sql_expr_text(cd, e, 0, nullptr, nullptr);
            return;
        }
        int found = -1;
        int carried = 0;
        sql_group_matchname(cd, e, b->groupby, b->from, &found, &carried);
        if (found < 0) {
            if (b->lists->outerok)
                return;
            sql_error_colname(cd, 58, e->colref);
            b->failed = 1;
            return;
        }
        if (!carried) {
            sql_colref_free(cd, e->colref);
            sql_expr_setcolumn(e, 1, found);
            return;
        }
        // Taken from the input row: the name goes to the group input list.
        sql_itemlist_append(cd, sql_expr_newcolname(cd, e->colref), nullptr, nullptr, b->tail);
        add_groupcol(cd, b, static_cast<int>(*b->inputpos), sql_expr_text(cd, e, 0, nullptr, nullptr));
        sql_expr_setcolumn(e, 1, *b->aggrno);
        (*b->aggrno)++;
        (*b->inputpos)++;
        return;
    }
    default: return;
    }
}

bind_t make_bind(sql_colref_t** groupby, sql_fromitem_t** fromlist, sql_item_t* resolvedlist,
                 sql_group_lists_t* lists, long* inputpos, long* aggrno, char** firstbare, sql_item_t*** tail)
{
    bind_t b{};
    b.groupby = groupby;
    b.from = fromlist;
    b.resolved = resolvedlist;
    b.k = static_cast<int>(sql_ptrarr_len(groupby));
    b.lists = lists;
    b.inputpos = inputpos;
    b.aggrno = aggrno;
    b.firstbare = firstbare;
    b.tail = tail;
    return b;
}

// The item of the select list whose alias an unqualified GROUP BY entry
// names, or NULL.
sql_item_t* alias_item(sql_item_t* select, const sql_colref_t* entry)
{
    if (entry->table != nullptr)
        return nullptr;
    for (sql_item_t* i = select; i != nullptr; i = i->next)
        if (i->expr != nullptr && i->name != nullptr && same_text(static_cast<char*>(i->name), entry->name))
            return i;
    return nullptr;
}

// The entry position of the unqualified GROUP BY entry named by the
// item's alias, or -1.
int alias_entry(sql_item_t* item, sql_colref_t** groupby)
{
    if (item->name == nullptr)
        return -1;
    for (int i = 0; groupby != nullptr && groupby[i] != nullptr; i++)
        if (groupby[i]->table == nullptr && same_text(groupby[i]->name, static_cast<char*>(item->name)))
            return i;
    return -1;
}

}  // namespace

// ------------------------------------------------------------ compilation

void sql_group_freelists(sql_ctx_t* cd, sql_group_lists_t* lists)
{
    sql_ptrarr_freeall(cd, lists->distinct);
    sql_ptrarr_freeall(cd, lists->carried);
    sql_ptrarr_freeall(cd, lists->coltexts);
    *lists = sql_group_lists_t{};
}

void sql_group_matchname(sql_ctx_t* cd, sql_expr_t* node, sql_colref_t** groupby, sql_fromitem_t** fromlist,
                         int* found, int* carried)
{
    *found = -1;
    *carried = 0;
    const sql_colref_t* c = node->colref;
    sql_tabname_t** tables = nullptr;
    (void)sql_fromlist_tabnames(cd, fromlist, &tables);
    for (int i = 0; groupby != nullptr && groupby[i] != nullptr; i++) {
        const sql_colref_t* g = groupby[i];
        if (!same_text(g->name, c->name))
            continue;
        const sql_tabname_t* eq = c->table;
        const sql_tabname_t* gq = g->table;
        if (same_qualifier(eq, gq)) {
            *found = i;
            break;
        }
        if (eq == nullptr) {
            *found = i;
            *carried = 1;
            break;
        }
        if (gq == nullptr) {
            // A qualified name against the unqualified entry: the same
            // column of the one table that has it.
            *found = i;
            break;
        }
        // A qualifier that names a FROM table of its own (FROM U, U U2:
        // U.Z against U2.Z) is that table, not another alias of its base.
        bool matched = false;
        bool loose = false;
        bool gseen = exposes(gq, tables);
        bool eseen = exposes(eq, tables);
        for (sql_tabname_t** t = tables; t != nullptr && *t != nullptr; t++) {
            const sql_tabname_t* tab = *t;
            if (tab->alias != nullptr && eq->schema == nullptr && same_text(eq->name, tab->alias) &&
                names_table(gq, tab) && !gseen)
                matched = true;
            else if (tab->alias != nullptr && gq->schema == nullptr && same_text(gq->name, tab->alias) &&
                     names_table(eq, tab) && !eseen)
                loose = true;
        }
        if (matched || loose) {
            *found = i;
            *carried = matched ? 0 : 1;
            break;
        }
    }
    sql_free(cd, tables);
}

int sql_group_bindexpr(sql_ctx_t* cd, sql_expr_t* expr, sql_colref_t** groupby, sql_fromitem_t** fromlist,
                       sql_item_t* resolvedlist, sql_group_lists_t* lists, long* inputpos, long* aggrno,
                       char** firstbare, sql_item_t*** tail)
{
    bind_t b = make_bind(groupby, fromlist, resolvedlist, lists, inputpos, aggrno, firstbare, tail);
    sql_exprrewrite_t rw{bind_node, &b, 0};
    sql_expr_rewrite(cd, expr, &rw);
    return b.failed ? 2 : b.result;
}

int sql_cond_groupbind(sql_ctx_t* cd, sql_cond_t* cond, sql_colref_t** groupby, sql_fromitem_t** fromlist,
                       sql_item_t* resolvedlist, sql_group_lists_t* lists, long* inputpos, long* aggrno,
                       char** firstbare, sql_item_t*** tail)
{
    bind_t b = make_bind(groupby, fromlist, resolvedlist, lists, inputpos, aggrno, firstbare, tail);
    sql_exprrewrite_t rw{bind_node, &b, 0};
    sql_cond_rewrite(cd, cond, &rw);
    return b.failed ? 2 : b.result;
}

int sql_group_compile(sql_ctx_t* cd, sql_item_t* selectlist, sql_cond_t* having, sql_colref_t** groupby,
                      sql_fromitem_t** fromlist, sql_group_lists_t* lists, sql_item_t** inputlist, int* naggr,
                      int insubquery)
{
    *lists = sql_group_lists_t{};
    lists->outerok = insubquery;
    *inputlist = nullptr;
    *naggr = 0;
    int grouped = groupby != nullptr ? 1 : 0;
    int k = static_cast<int>(sql_ptrarr_len(groupby));
    sql_item_t** tail = inputlist;
    for (int i = 0; i < k; i++) {
        sql_item_t* a = alias_item(selectlist, groupby[i]);
        sql_expr_t* e = a != nullptr ? sql_expr_copy(cd, a->expr)
                                     : sql_expr_newcolname(cd, sql_colref_copy(cd, groupby[i]));
        sql_itemlist_append(cd, e, nullptr, nullptr, &tail);
    }
    long inputpos = k;
    long aggrno = k;
    char* firstbare = nullptr;
    int ok = 1;
    for (sql_item_t* i = selectlist; ok && i != nullptr; i = i->next) {
        if (i->expr == nullptr)
            continue;
        int entry = alias_entry(i, groupby);
        if (entry >= 0) {
            sql_expr_free(cd, i->expr);
            i->expr = sql_expr_newcolumn(cd, 1, entry);
            continue;
        }
        int r = sql_group_bindexpr(cd, i->expr, groupby, fromlist, nullptr, lists, &inputpos, &aggrno,
                                   &firstbare, &tail);
        if (r == 2)
            ok = 0;
        else if (r == 1)
            grouped = 1;
    }
    if (ok && having != nullptr) {
        // HAVING is bound here, after the select list, so its aggregates
        // follow the select list's in the group row.
        if (sql_cond_groupbind(cd, having, groupby, fromlist, nullptr, lists, &inputpos, &aggrno, &firstbare,
                               &tail) == 2)
            ok = 0;
        grouped = 1;
    }
    if (ok && grouped) {
        for (sql_item_t* i = selectlist; i != nullptr; i = i->next)
            if (i->expr == nullptr)
                sql_itemlist_append(cd, nullptr,
                                    i->name != nullptr ? sql_tabname_copy(cd, static_cast<sql_tabname_t*>(i->name))
                                                       : nullptr,
                                    nullptr, &tail);
        if (k == 0 && firstbare != nullptr) {
            sql_error(cd, nullptr, 58, firstbare);
            ok = 0;
        }
    }
    sql_free(cd, firstbare);
    *naggr = static_cast<int>(aggrno - k);
    if (!ok || !grouped) {
        sql_itemlist_free(cd, *inputlist);
        *inputlist = nullptr;
        sql_group_freelists(cd, lists);
        return ok ? 0 : 2;
    }
    return 1;
}

// ------------------------------------------------------------ the aggregate protocol

namespace {

sql_grouppart_t* G(sql_unit_t* u)
{
    return &u->u.group;
}

int nargs_of(const sql_expr_t* e)
{
    return e->star ? 0 : static_cast<int>(sql_itemlist_len(e->args));
}

// The argument types (and values, from inrow when it is given) of the
// aggregate whose first argument is input column pos: NULL-terminated
// arrays of at most 8 arguments in the caller's buffers.
int arg_arrays(sql_ctx_t* cd, const sql_expr_t* e, int pos, rs_ttype_t* inrowtype, rs_tval_t* inrow,
               rs_atype_t** types, rs_aval_t** values)
{
    int n = nargs_of(e);
    if (n > 7)
        n = 7;
    for (int a = 0; a < n; a++) {
        types[a] = sql_dmf_ttype_coltype(cd, inrowtype, pos + a);
        values[a] = inrow != nullptr ? sql_dmf_tval_aval(cd, inrowtype, inrow, pos + a) : nullptr;
    }
    types[n] = nullptr;
    values[n] = nullptr;
    return n;
}

// The input position of each aggregate's first argument.
int first_arg(const sql_expr_t* e)
{
    return e->args != nullptr && e->args->expr != nullptr ? static_cast<int>(e->args->expr->column) : 0;
}

int aggr_failed(sql_ctx_t* cd, const sql_expr_t* e, su_err_t* errh)
{
    sql_error(cd, errh, 14, e->fname);
    return 0;
}

struct collect_t {
    sql_grouppart_t* g;
    int bad;
};

void collect_node(sql_ctx_t*, sql_expr_t* e, void* arg)
{
    auto* c = static_cast<collect_t*>(arg);
    if (e->kind != SQL_EXPR_AGGR)
        return;
    long m = e->aggrno - c->g->ngroupby;
    if (m < 0 || m >= c->g->naggr)
        c->bad = 1;
    else
        c->g->aggrs[m] = e;
}

}  // namespace

int sql_group_aggrwalk(sql_ctx_t* cd, sql_expr_t* expr, sql_grouppart_t* g)
{
    collect_t c{g, 0};
    sql_exprrewrite_t rw{collect_node, &c, 0};
    sql_expr_rewrite(cd, expr, &rw);
    return c.bad ? 0 : 1;
}

int sql_cond_aggrwalk(sql_ctx_t* cd, sql_cond_t* cond, sql_grouppart_t* g)
{
    collect_t c{g, 0};
    sql_exprrewrite_t rw{collect_node, &c, 0};
    sql_cond_rewrite(cd, cond, &rw);
    return c.bad ? 0 : 1;
}

int sql_group_project(sql_ctx_t* cd, sql_grouppart_t* g, int mode, rs_ttype_t* inrowtype, rs_tval_t* inrow,
                      rs_ttype_t** p_grouprowtype, rs_tval_t** p_grouprow, ss_int4_t* states)
{
    int k = g->ngroupby;
    rs_atype_t* types[8];
    rs_aval_t* values[8];
    if (mode == SQL_AGGR_DESCRIBE) {
        rs_ttype_t* tt = sql_dmf_ttype_create(cd);
        for (int c = 0; c < k; c++) {
            sql_dmf_ttype_setcoltype(cd, tt, c, sql_dmf_ttype_coltype(cd, inrowtype, c));
            sql_dmf_ttype_setcolname(cd, tt, c, sql_dmf_ttype_colname(cd, inrowtype, c));
        }
        for (int m = 0; m < g->naggr; m++) {
            sql_expr_t* e = g->aggrs[m];
            if (e == nullptr) {
                int pos = *g->carried[m];
                sql_dmf_ttype_setcoltype(cd, tt, k + m, sql_dmf_ttype_coltype(cd, inrowtype, pos));
            } else {
                (void)arg_arrays(cd, e, first_arg(e), inrowtype, nullptr, types, values);
                rs_atype_t* rt = nullptr;
                rs_aval_t* rv = nullptr;
                ss_int4_t state = 0;
                su_err_t* errh = nullptr;
                if (!sql_dmf_aggr_call(cd, e->fname, SQL_AGGR_DESCRIBE, e->star ? nullptr : types, nullptr,
                                       &state, &rt, &rv, &errh)) {
                    sql_dmf_ttype_free(cd, tt);
                    return aggr_failed(cd, e, errh);
                }
                sql_dmf_ttype_setcoltype(cd, tt, k + m, rt);
                sql_dmf_atype_free(cd, rt);
            }
            sql_dmf_ttype_setcolname(cd, tt, k + m, g->coltexts[m]);
        }
        *p_grouprowtype = tt;
        return 1;
    }
    rs_ttype_t* gt = *p_grouprowtype;
    if (mode == SQL_AGGR_START) {
        rs_tval_t* row = sql_dmf_tval_create(cd, gt);
        for (int c = 0; c < k && inrow != nullptr; c++)
            sql_dmf_tval_setaval(cd, gt, row, c, sql_dmf_tval_aval(cd, inrowtype, inrow, c));
        for (int m = 0; m < g->naggr; m++) {
            sql_expr_t* e = g->aggrs[m];
            if (e == nullptr) {
                if (inrow != nullptr)
                    sql_dmf_tval_setaval(cd, gt, row, k + m, sql_dmf_tval_aval(cd, inrowtype, inrow, *g->carried[m]));
                continue;
            }
            rs_atype_t* ct = sql_dmf_ttype_coltype(cd, gt, k + m);
            rs_atype_t* start[2] = {ct, nullptr};
            rs_aval_t* rv = nullptr;
            su_err_t* errh = nullptr;
            if (!sql_dmf_aggr_call(cd, e->fname, SQL_AGGR_START, e->star ? nullptr : start, nullptr, &states[m],
                                   &ct, &rv, &errh)) {
                if (rv != nullptr)
                    sql_dmf_aval_free(cd, ct, rv);
                sql_dmf_tval_free(cd, gt, row);
                return aggr_failed(cd, e, errh);
            }
            sql_dmf_tval_setaval(cd, gt, row, k + m, rv);
            sql_dmf_aval_free(cd, ct, rv);
        }
        *p_grouprow = row;
        return 1;
    }
    rs_tval_t* row = *p_grouprow;
    for (int m = 0; m < g->naggr; m++) {
        sql_expr_t* e = g->aggrs[m];
        if (e == nullptr)
            continue;
        rs_atype_t* ct = sql_dmf_ttype_coltype(cd, gt, k + m);
        rs_aval_t* cur = sql_dmf_tval_aval(cd, gt, row, k + m);
        rs_aval_t* rv = cur;
        su_err_t* errh = nullptr;
        int ok;
        if (mode == SQL_AGGR_ACCUMULATE) {
            (void)arg_arrays(cd, e, first_arg(e), inrowtype, inrow, types, values);
            ok = sql_dmf_aggr_call(cd, e->fname, mode, e->star ? nullptr : types, e->star ? nullptr : values,
                                   &states[m], &ct, &rv, &errh);
        } else {
            (void)arg_arrays(cd, e, first_arg(e), g->inrowtype, nullptr, types, values);
            ok = sql_dmf_aggr_call(cd, e->fname, mode, e->star ? nullptr : types, nullptr, &states[m], &ct, &rv,
                                   &errh);
        }
        if (!ok)
            return aggr_failed(cd, e, errh);
        if (rv != cur) {
            sql_dmf_tval_setaval(cd, gt, row, k + m, rv);
            sql_dmf_aval_free(cd, ct, rv);
        }
    }
    return 1;
}

// ------------------------------------------------------------ the GROUP unit

namespace {

// A group whose only aggregate is one DISTINCT aggregate of one argument
// gains nothing from a row whose (group, value) key came before: the unit
// below passes it up with the value NULL, which the aggregate skips.  Its
// other columns are the group's first row's (the GROUP BY columns, the
// carried ones and the rest), and a group's first row always has a new
// key.  So that unit passes only the rows of new keys: the repeated rows'
// trip up and their accumulation, once per input row, become once per
// distinct value.
void mark_newkeysonly(sql_grouppart_t* g)
{
    for (sql_unit_t** d = g->distorders; d != nullptr && *d != nullptr; d++)
        (*d)->u.order.newkeysonly = 0;
    if (g->distorders == nullptr || g->distorders[0] == nullptr || g->distorders[1] != nullptr)
        return;
    const sql_expr_t* only = nullptr;
    for (int m = 0; m < g->naggr; m++) {
        if (g->aggrs[m] == nullptr)
            continue;
        if (only != nullptr)
            return;
        only = g->aggrs[m];
    }
    if (only == nullptr || !only->distinct || nargs_of(only) != 1)
        return;
    sql_orderpart_t* o = &g->distorders[0]->u.order;
    long agg = o->mode - SQL_ORDER_AGGR;
    if (agg < 0 || agg >= static_cast<long>(sql_ptrarr_len(o->order)) || o->order[agg]->colref != nullptr ||
        static_cast<int>(o->order[agg]->position) != first_arg(only))
        return;
    o->newkeysonly = 1;
}

int ops_start(sql_ctx_t* cd, void* arg, rs_ttype_t* inrowtype, rs_tval_t* inrow, rs_ttype_t* grouprowtype,
              ss_int4_t* states, rs_tval_t** p_row)
{
    return sql_group_project(cd, static_cast<sql_grouppart_t*>(arg), SQL_AGGR_START, inrowtype, inrow,
                             &grouprowtype, p_row, states);
}

int ops_accumulate(sql_ctx_t* cd, void* arg, rs_ttype_t* inrowtype, rs_tval_t* inrow, rs_ttype_t* grouprowtype,
                   rs_tval_t* grouprow, ss_int4_t* states)
{
    return sql_group_project(cd, static_cast<sql_grouppart_t*>(arg), SQL_AGGR_ACCUMULATE, inrowtype, inrow,
                             &grouprowtype, &grouprow, states);
}

int ops_finish(sql_ctx_t* cd, void* arg, rs_ttype_t* grouprowtype, rs_tval_t* grouprow, ss_int4_t* states)
{
    auto* g = static_cast<sql_grouppart_t*>(arg);
    return sql_group_project(cd, g, SQL_AGGR_FINISH, g->inrowtype, nullptr, &grouprowtype, &grouprow, states);
}

sql_groupops_t group_ops(sql_grouppart_t* g)
{
    return sql_groupops_t{g, ops_start, ops_accumulate, ops_finish};
}

void release(sql_ctx_t* cd, sql_unit_t* u)
{
    sql_grouppart_t* g = G(u);
    if (g->tree != nullptr)
        sql_grouptree_clear(cd, g->tree, g->grouprowtype);
    if (g->evalrows != nullptr)
        g->evalrows[1] = nullptr;
    g->delivered = 0;
}

// The shortcut a query without GROUP BY and HAVING with one aggregate item
// can take.
int detect_shortcut(sql_grouppart_t* g)
{
    if (g->ngroupby != 0 || g->having != nullptr || g->select == nullptr || g->select->next != nullptr)
        return SQL_GROUPSHORT_NONE;
    sql_expr_t* e = g->select->expr;
    if (e == nullptr || e->kind != SQL_EXPR_AGGR)
        return SQL_GROUPSHORT_NONE;
    if (std::strcmp(e->fname, "COUNT") == 0 && e->star)
        return SQL_GROUPSHORT_COUNT;
    if (e->distinct || nargs_of(e) != 1)
        return SQL_GROUPSHORT_NONE;
    if (std::strcmp(e->fname, "MAX") == 0)
        return SQL_GROUPSHORT_MAX;
    if (std::strcmp(e->fname, "MIN") == 0)
        return SQL_GROUPSHORT_MIN;
    return SQL_GROUPSHORT_NONE;
}

// Expands one star item over the input columns first..end-1, each of
// which must be a GROUP BY column (else error 74); *p_last receives the
// last item put in its place.
int expand_star(sql_ctx_t* cd, sql_grouppart_t* g, sql_item_t* item, int first, int end, sql_item_t** p_last)
{
    sql_item_t* next = item->next;
    sql_item_t* at = item;
    for (int c = first; c < end; c++) {
        const char* name = sql_dmf_ttype_colname(cd, g->inrowtype, c);
        int j = -1;
        for (int e = 0; e < g->ngroupby && j < 0; e++)
            if (same_text(name, g->groupby[e]->name))
                j = e;
        if (j < 0) {
            sql_error(cd, nullptr, 74);
            return 0;
        }
        if (at == item && at->expr == nullptr) {
            sql_tabname_free(cd, static_cast<sql_tabname_t*>(at->name));
            at->name = nullptr;
            at->expr = sql_expr_newcolumn(cd, 1, j);
        } else {
            at->next = sql_item_new(cd, sql_expr_newcolumn(cd, 1, j), nullptr, next);
            at = at->next;
        }
        sql_ptrarr_append(cd, &g->outnames, sql_strdup(cd, name));
    }
    if (at->expr == nullptr) {
        sql_error(cd, nullptr, 74);
        return 0;
    }
    *p_last = at;
    return 1;
}

// Star items replaced by the GROUP BY columns they cover, and the output
// names (one per item) in the same order.
int expand_stars(sql_ctx_t* cd, sql_grouppart_t* g, int** firsts, int** ends)
{
    char** old = g->outnames;
    g->outnames = nullptr;
    int n = 0;
    int star = 0;
    int ok = 1;
    for (sql_item_t* i = g->select; ok && i != nullptr; i = i->next) {
        if (i->expr != nullptr) {
            sql_ptrarr_append(cd, &g->outnames, sql_strdup(cd, old != nullptr ? old[n++] : ""));
            continue;
        }
        if (firsts == nullptr || firsts[star] == nullptr || ends == nullptr || ends[star] == nullptr) {
            sql_internalerror(cd, FNAME);
            ok = 0;
            break;
        }
        int first = *firsts[star];
        int end = *ends[star];
        star++;
        ok = expand_star(cd, g, i, first, end, &i);
    }
    sql_ptrarr_freeall(cd, old);
    return ok;
}

// The evaluation arrays: slot 0 the outer row, 1 the group row, 2 on the
// subqueries' rows; the subquery record is bound to them.
void ensure_arrays(sql_ctx_t* cd, sql_unit_t* u)
{
    sql_grouppart_t* g = G(u);
    if (g->evaltypes == nullptr) {
        int n = u->ninputs + 1;
        g->evaltypes = static_cast<rs_ttype_t**>(sql_alloc(cd, n * sizeof(rs_ttype_t*)));
        g->evalrows = static_cast<rs_tval_t**>(sql_alloc(cd, n * sizeof(rs_tval_t*)));
        for (int i = 0; i < n; i++) {
            g->evaltypes[i] = nullptr;
            g->evalrows[i] = nullptr;
        }
    }
    sql_subq_bind(&g->subq, &g->evaltypes[2], &g->evalrows[2], g->evaltypes, g->evalrows);
}

// The group row type from input 0's description.
int setup_grouprow(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_grouppart_t* g = G(u);
    // A failed set-up is tried again by the next DESCR.
    sql_free(cd, g->aggrs);
    if (g->grouprowtype != nullptr)
        sql_dmf_ttype_free(cd, g->grouprowtype);
    g->grouprowtype = nullptr;
    g->aggrs = static_cast<sql_expr_t**>(sql_alloc(cd, (g->naggr + 1) * sizeof(sql_expr_t*)));
    for (int m = 0; m <= g->naggr; m++)
        g->aggrs[m] = nullptr;
    int ok = 1;
    for (sql_item_t* i = g->select; ok && i != nullptr; i = i->next)
        if (i->expr != nullptr)
            ok = sql_group_aggrwalk(cd, i->expr, g);
    if (ok && g->having != nullptr)
        ok = sql_cond_aggrwalk(cd, g->having, g);
    for (sql_expr_t** x = g->extras; ok && x != nullptr && *x != nullptr; x++)
        ok = sql_group_aggrwalk(cd, *x, g);
    for (int m = 0; ok && m < g->naggr; m++)
        if (g->aggrs[m] == nullptr && (g->carried[m] == nullptr || *g->carried[m] < 0))
            ok = 0;
    if (!ok) {
        sql_internalerror(cd, FNAME);
        return 0;
    }
    if (!sql_group_project(cd, g, SQL_AGGR_DESCRIBE, g->inrowtype, nullptr, &g->grouprowtype, nullptr, nullptr))
        return 0;
    ensure_arrays(cd, u);
    g->evaltypes[1] = g->grouprowtype;
    return 1;
}

// The output row type, once every input is described.
int setup(sql_msgctx_t* mctx, int** firsts, int** ends)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_grouppart_t* g = G(u);
    if (!expand_stars(cd, g, firsts, ends))
        return 0;
    sql_subqinfo_t* sq = &g->subq;
    int nitems = static_cast<int>(sql_itemlist_len(g->select));
    if (g->viewcols != nullptr && static_cast<int>(sql_ptrarr_len(g->viewcols)) != nitems) {
        sql_error(cd, nullptr, 33);
        return 0;
    }
    rs_ttype_t* out = sql_dmf_ttype_create(cd);
    int c = 0;
    for (sql_item_t* i = g->select; i != nullptr; i = i->next, c++) {
        rs_atype_t* t = nullptr;
        rs_aval_t* v = nullptr;
        // A bare marker has no neighbour to take a type from (error 54, as
        // in an ungrouped select list).
        if (sql_expr_untypedparam(i->expr) != nullptr) {
            sql_dmf_ttype_free(cd, out);
            sql_error(cd, nullptr, 54);
            return 0;
        }
        if (!sql_expr_eval(cd, i->expr, g->evaltypes, nullptr, &t, &v, nullptr, sq->typeslot, nullptr, 0)) {
            sql_dmf_ttype_free(cd, out);
            return 0;
        }
        if (t == nullptr) {
            sql_dmf_ttype_free(cd, out);
            sql_error(cd, nullptr, 54);
            return 0;
        }
        sql_dmf_ttype_setcoltype(cd, out, c, t);
        sql_dmf_atype_free(cd, t);
        const char* name = nullptr;
        char* text = nullptr;
        if (g->viewcols != nullptr)
            name = g->viewcols[c];
        else if (i->name != nullptr)
            name = static_cast<const char*>(i->name);
        else if (g->outnames != nullptr && c < static_cast<int>(sql_ptrarr_len(g->outnames)))
            name = g->outnames[c];
        else
            name = text = sql_expr_text(cd, i->expr, 2, g->evaltypes, nullptr);
        sql_dmf_ttype_setcolname(cd, out, c, name);
        sql_free(cd, text);
    }
    if (g->having != nullptr &&
        sql_cond_eval(cd, g->having, g->evaltypes, nullptr, nullptr, sq->typeslot, nullptr, 0) == 3) {
        sql_dmf_ttype_free(cd, out);
        return 0;
    }
    u->rowtype = out;
    u->ncols = c;
    u->currow = sql_dmf_tval_create(cd, out);
    int n = g->ngroupby > 0 ? sql_dmf_sortarraysize(cd, cd->trans, g->inrowtype) : 1;
    g->tree = sql_grouptree_create(cd, n, g->naggr);
    return 1;
}

// The part of the parent's condition that the input can apply (its
// conjuncts over the GROUP BY columns, which are the input's first k
// columns) goes to input 0 when it changed.  A condition with an aggregate
// anywhere is kept whole: an aggregate must never reach the input.
void pushcond(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_grouppart_t* g = G(mctx->unit);
    sql_cond_t* part = nullptr;
    if (g->ngroupby > 0 && g->pcond != nullptr && !sql_cond_find(cd, g->pcond, SQL_EXPR_AGGR)) {
        int available[1] = {1};
        part = sql_cond_forinput(cd, g->pcond, 0, available, g->evaltypes, nullptr, nullptr, g->ngroupby);
    }
    if (sql_cond_equal(cd, part, g->sentcond)) {
        sql_cond_free(cd, part);
        return;
    }
    // The message borrows the condition; the inputs keep copies.
    sql_cond_free(cd, g->sentcond);
    g->sentcond = part;
    sql_msg_toinput(mctx, 0, SQL_MSG_COND, part);
}

void estreq(sql_msgctx_t* mctx)
{
    sql_grouppart_t* g = G(mctx->unit);
    if (g->shortcut == SQL_GROUPSHORT_MIN || g->shortcut == SQL_GROUPSHORT_MAX) {
        auto** order = sql_ptrarr_new1(mctx->cd, sql_orderitem_new(mctx->cd, nullptr, 0,
                                                                    g->shortcut == SQL_GROUPSHORT_MAX ? 1 : 0));
        sql_msg_toinput(mctx, 0, SQL_MSG_ORDER, order);
    }
    sql_msg_toinput(mctx, 0, SQL_MSG_ESTREQ, nullptr);
}

void estimate(sql_msgctx_t* mctx, const sql_est_t* in)
{
    sql_unit_t* u = mctx->unit;
    sql_grouppart_t* g = G(u);
    sql_est_t e = *in;
    e.exact = 0;
    e.c0 = e.c0 + e.c1 * e.lines;
    e.c1 = 0;
    e.lines = g->ngroupby > 0 ? e.lines / 10 : 1;
    int n = g->tree != nullptr ? g->tree->capacity : 1;
    if (static_cast<ss_uint4_t>(n) < e.lines)
        e.c0 *= e.lines / static_cast<ss_uint4_t>(n) + 1;
    if ((g->shortcut == SQL_GROUPSHORT_MIN || g->shortcut == SQL_GROUPSHORT_MAX) &&
        !(in->ordered > 0 && in->orderkind != 4))
        g->shortcut = SQL_GROUPSHORT_NONE;
    e.ordered = 0;
    u->est = e;
    u->estready = 1;
    pushcond(mctx);
    if (u->lastreq == SQL_MSG_ESTREQ)
        sql_msg_sendest(mctx);
    else
        sql_msg_toself(mctx, u->lastreq, nullptr);
}

// HAVING and the parent's condition on the group row at the cursor; the
// row up, or the next group.
int emit_now(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_grouppart_t* g = G(u);
    sql_subqinfo_t* sq = &g->subq;
    int r = sql_cond_eval(cd, g->having, g->evaltypes, g->evalrows, sq->states, sq->typeslot, sq->rowslot, 0);
    if (r == 1 && g->pcond != nullptr)
        r = sql_cond_eval(cd, g->pcond, g->evaltypes, g->evalrows, sq->states, sq->typeslot, sq->rowslot, 0);
    if (r == 3)
        return 0;
    if (r != 1) {
        sql_msg_toself(mctx, u->direction ? SQL_MSG_REVERSE : SQL_MSG_FETCH, nullptr);
        return 1;
    }
    int c = 0;
    for (sql_item_t* i = g->select; i != nullptr; i = i->next, c++) {
        if (g->project != nullptr && !g->project[c])
            continue;
        rs_atype_t* t = nullptr;
        rs_aval_t* v = nullptr;
        if (!sql_expr_eval(cd, i->expr, g->evaltypes, g->evalrows, &t, &v, sq->states, sq->typeslot, sq->rowslot,
                           0))
            return 0;
        // The column was typed by the same expression: the assignment
        // cannot fail.
        rs_atype_t* ct = sql_dmf_ttype_coltype(cd, u->rowtype, c);
        rs_aval_t* dst = sql_dmf_tval_aval(cd, u->rowtype, u->currow, c);
        int ok = sql_dmf_aval_assign(cd, ct, dst, t, v, nullptr);
        sql_dmf_aval_free(cd, t, v);
        sql_dmf_atype_free(cd, t);
        if (!ok) {
            sql_internalerror(cd, FNAME);
            return 0;
        }
    }
    sql_msg_sendrow(mctx);
    return 1;
}

// The group row at the cursor goes to the subqueries first (its values
// to the correlated ones, a restart to those that cannot keep their
// result); their last answer comes back to emit_now.
int emit(sql_msgctx_t* mctx)
{
    sql_grouppart_t* g = G(mctx->unit);
    sql_subqinfo_t* sq = &g->subq;
    if (sq->n == 0)
        return emit_now(mctx);
    sql_subq_sendpars(mctx, sq, 1);
    if (sql_subq_restart(mctx, sq)) {
        g->subqwait = 1;
        return 1;
    }
    return emit_now(mctx);
}

int next(sql_msgctx_t* mctx, int direction)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_grouppart_t* g = G(u);
    int state = u->posstate;
    int r = sql_grouptree_step(cd, g->tree, g->grouprowtype, &state, direction);
    u->posstate = state;
    if (r == SQL_GROUPSTEP_NONE) {
        g->evalrows[1] = nullptr;
        sql_msg_sendeot(mctx);
        return 1;
    }
    if (r == SQL_GROUPSTEP_PASS) {
        sql_msg_toinput(mctx, 0, SQL_MSG_FETCHFIRST, nullptr);
        return 1;
    }
    if (direction == SQL_GROUPSTEP_BEGIN || direction == SQL_GROUPSTEP_END)
        return next(mctx, direction == SQL_GROUPSTEP_BEGIN ? SQL_GROUPSTEP_NEXT : SQL_GROUPSTEP_PREV);
    g->evalrows[1] = sql_grouptree_currow(g->tree);
    return emit(mctx);
}

int start_shortcut(sql_msgctx_t* mctx)
{
    sql_grouppart_t* g = G(mctx->unit);
    g->delivered = 0;
    if (g->shortcut == SQL_GROUPSHORT_COUNT)
        sql_msg_toinput(mctx, 0, SQL_MSG_COUNTREQ, nullptr);
    else
        sql_msg_toinput(mctx, 0, SQL_MSG_FETCHFIRST, nullptr);
    return 1;
}

// Column 0 of the output row from a value of type t, then up.
int shortcut_row(sql_msgctx_t* mctx, rs_atype_t* t, rs_aval_t* v)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    rs_atype_t* ct = sql_dmf_ttype_coltype(cd, u->rowtype, 0);
    rs_aval_t* cv = sql_dmf_aval_create(cd, ct);
    su_err_t* errh = nullptr;
    if (v == nullptr)
        sql_dmf_aval_setnull(cd, ct, cv);
    else if (!sql_dmf_aval_assign(cd, ct, cv, t, v, &errh))
        sql_internalerror(cd, FNAME);
    sql_dmf_tval_setaval(cd, u->rowtype, u->currow, 0, cv);
    sql_dmf_aval_free(cd, ct, cv);
    G(u)->delivered = 1;
    sql_msg_sendrow(mctx);
    return 1;
}

int fetchreq(sql_msgctx_t* mctx, int type)
{
    sql_unit_t* u = mctx->unit;
    sql_grouppart_t* g = G(u);
    if (!u->estready) {
        estreq(mctx);
        return 1;
    }
    if (g->shortcut != SQL_GROUPSHORT_NONE) {
        bool start = type == SQL_MSG_FETCHFIRST || type == SQL_MSG_FETCHLAST ||
                     (type == SQL_MSG_FETCH && u->posstate == SQL_POS_NONE) ||
                     (type == SQL_MSG_REVERSE && u->posstate == SQL_POS_END);
        if (start)
            return start_shortcut(mctx);
        sql_msg_sendeot(mctx);
        return 1;
    }
    switch (type) {
    case SQL_MSG_FETCHFIRST:
        u->direction = 0;
        u->posstate = SQL_POS_NONE;
        return next(mctx, SQL_GROUPSTEP_BEGIN);
    case SQL_MSG_FETCHLAST:
        u->direction = 1;
        u->posstate = SQL_POS_END;
        return next(mctx, SQL_GROUPSTEP_END);
    case SQL_MSG_FETCH: u->direction = 0; return next(mctx, SQL_GROUPSTEP_NEXT);
    default: u->direction = 1; return next(mctx, SQL_GROUPSTEP_PREV);
    }
}

void ensure_answered(sql_ctx_t* cd, sql_unit_t* u)
{
    sql_grouppart_t* g = G(u);
    if (g->answered == nullptr) {
        g->answered = sql_intarr_alloc(cd, static_cast<std::size_t>(u->ninputs));
        sql_intarr_zero(g->answered, static_cast<std::size_t>(u->ninputs));
    }
}

// Counts an answer to DESCR.  The subqueries are described first: what
// they ask for may widen the block's select list, so the block below
// input 0 is described once the last of them has answered.
void answered(sql_msgctx_t* mctx, int from, int how)
{
    sql_unit_t* u = mctx->unit;
    sql_grouppart_t* g = G(u);
    ensure_answered(mctx->cd, u);
    bool first = g->answered[from] == 0;
    if (first)
        g->nanswered++;
    if (how == 1 && g->answered[from] != 1)
        g->ndescr++;
    g->answered[from] = how;
    if (first && from > 0 && g->answered[0] == 0 && g->nanswered == u->ninputs - 1)
        sql_msg_toinput(mctx, 0, SQL_MSG_DESCR, nullptr);
}

// The JOIN unit of the block below input 0 (through the ORDER units of
// DISTINCT aggregates and the first alternative of an OPT or UNION).
sql_unit_t* block_join(sql_unit_t* u)
{
    sql_unit_t* in = u->ninputs > 0 ? u->inputs[0] : nullptr;
    while (in != nullptr && in->type != SQL_UNIT_JOIN && in->ninputs > 0)
        in = in->inputs[0];
    return in != nullptr && in->type == SQL_UNIT_JOIN ? in : nullptr;
}

// A name the GROUP BY binding left (in a subquery's block) must not be a
// column of the block's own tables: that is error 58.  0 then.
struct leftover_t {
    sql_unit_t* join;
    int failed;
};

void check_leftover(sql_ctx_t* cd, sql_expr_t* e, void* arg)
{
    auto* lo = static_cast<leftover_t*>(arg);
    if (lo->failed || e->kind != SQL_EXPR_COLNAME || lo->join == nullptr)
        return;
    sql_joinpart_t* jp = &lo->join->u.join;
    sql_expr_t* copy = sql_expr_copy(cd, e);
    sql_expr_t** outer = nullptr;
    int ok = sql_expr_resolve(cd, copy, jp->nscope, jp->scopenames, jp->scoperowtypes, &outer);
    bool own = ok && copy->kind == SQL_EXPR_COLUMN && copy->input >= 1;
    sql_expr_free(cd, copy);
    sql_ptrarr_free(cd, outer, sql_expr_free);
    if (!ok || own) {
        if (own)
            sql_error_colname(cd, 58, e->colref);
        lo->failed = 1;
    }
}

int check_leftovers(sql_ctx_t* cd, sql_unit_t* u)
{
    sql_grouppart_t* g = G(u);
    leftover_t lo{block_join(u), 0};
    if (lo.join == nullptr || lo.join->u.join.scopenames == nullptr)
        return 1;
    sql_exprrewrite_t rw{check_leftover, &lo, 0};
    for (sql_item_t* i = g->select; i != nullptr; i = i->next)
        if (i->expr != nullptr)
            sql_expr_rewrite(cd, i->expr, &rw);
    if (g->having != nullptr)
        sql_cond_rewrite(cd, g->having, &rw);
    for (sql_outerref_t** o = g->subq.outer; !lo.failed && o != nullptr && *o != nullptr; o++)
        if ((*o)->input > 0 && (*o)->expr != nullptr && (*o)->expr->kind == SQL_EXPR_COLNAME)
            check_leftover(cd, (*o)->expr, &lo);
    return lo.failed ? 0 : 1;
}

// After each description answer: outer references up once every input
// has answered, then the parameter types down (to input 0 from the outer
// row, to the subqueries once the group row is known), then the output
// row type once every input is described.
int describe_step(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_grouppart_t* g = G(u);
    ensure_arrays(cd, u);
    if (g->nanswered < u->ninputs)
        return 1;
    if (!g->resolved) {
        g->resolved = 1;
        sql_expr_t** outer = nullptr;
        // Names of an enclosing query left in the select list and HAVING
        // read the outer row, then the inputs' references follow.
        rs_ttype_t* none[1] = {nullptr};
        int ok = check_leftovers(cd, u) && sql_itemlist_resolve(cd, g->select, 0, nullptr, none, &outer);
        if (ok && g->having != nullptr)
            ok = sql_cond_resolve(cd, g->having, 0, nullptr, none, &outer);
        if (!ok || !sql_subq_resolveouter(cd, SQL_SUBQOWNER_GROUP, &g->subq, 0, &outer, nullptr, nullptr)) {
            sql_ptrarr_free(cd, outer, sql_expr_free);
            return 0;
        }
        if (sql_subq_askparent(mctx, outer)) {
            g->parreqsent = 1;
            return 1;
        }
    }
    if (g->parreqsent && g->evaltypes[0] == nullptr)
        return 1;
    if (!g->partypes0sent) {
        g->partypes0sent = 1;
        if (sql_subq_sendpartypesto(mctx, &g->subq, 0))
            return 1;
    }
    if (g->answered[0] != 1)
        return 1;
    if (g->grouprowtype == nullptr && !setup_grouprow(mctx))
        return 0;
    if (!g->partypessent) {
        g->partypessent = 1;
        int sent = 0;
        for (int i = 1; i < u->ninputs; i++)
            sent |= sql_subq_sendpartypesto(mctx, &g->subq, i);
        if (sent)
            return 1;
    }
    if (g->ndescr < u->ninputs)
        return 1;
    int ok = setup(mctx, g->firsts, g->ends);
    sql_ptrarr_freeall(cd, g->firsts);
    sql_ptrarr_freeall(cd, g->ends);
    g->firsts = nullptr;
    g->ends = nullptr;
    if (!ok)
        return 0;
    g->shortcut = detect_shortcut(g);
    mark_newkeysonly(g);
    sql_msg_senddescrres(mctx, nullptr, nullptr);
    return 1;
}

// The JOIN units of the block below input 0: through the ORDER units of
// DISTINCT aggregates, the alternatives of an OPT and the halves of an
// OR split, each of which computes the group input list.
void block_joins(sql_ctx_t* cd, sql_unit_t* u, sql_unit_t*** p_joins)
{
    sql_unit_t** todo = nullptr;
    if (u->ninputs > 0 && u->inputs[0] != nullptr)
        sql_ptrarr_append(cd, &todo, u->inputs[0]);
    while (todo != nullptr && todo[0] != nullptr) {
        std::size_t n = sql_ptrarr_len(todo);
        sql_unit_t* in = todo[n - 1];
        todo[n - 1] = nullptr;
        if (in->type == SQL_UNIT_JOIN) {
            sql_ptrarr_append(cd, p_joins, in);
            continue;
        }
        for (int i = in->ninputs - 1; i >= 0; i--)
            if (in->inputs[i] != nullptr)
                sql_ptrarr_append(cd, &todo, in->inputs[i]);
    }
    sql_free(cd, todo);
}

// Whether every column name of the expression is qualified by a name of
// no table of the block: an aggregate of an enclosing query then.
struct qualcheck_t {
    sql_ctx_t* cd;
    sql_fromitem_t** from;
    int names;
    int own;
};

void qualcheck_node(sql_ctx_t*, sql_expr_t* e, void* arg)
{
    auto* q = static_cast<qualcheck_t*>(arg);
    if (e->kind != SQL_EXPR_COLNAME)
        return;
    q->names++;
    if (!outer_qualifier(q->cd, e->colref, q->from))
        q->own = 1;
}

bool outer_aggregate(sql_ctx_t* cd, sql_grouppart_t* g, sql_expr_t* e)
{
    qualcheck_t q{cd, g->from, 0, 0};
    sql_exprrewrite_t rw{qualcheck_node, &q, 0};
    sql_expr_rewrite(cd, e, &rw);
    return q.names > 0 && !q.own;
}

// An aggregate a subquery asks for as a parameter becomes a column of the
// group row: its arguments join the group input list (before the star
// items, whose columns the block's description counts), the aggregate
// takes part in the protocol like the select list's, and a DISTINCT one
// gets its duplicate-removing ORDER unit below.  Called before the block
// is described.  The group row column, or -1 after an error.
int bind_extra(sql_msgctx_t* mctx, sql_expr_t* aggr)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_grouppart_t* g = G(u);
    sql_unit_t** joins = nullptr;
    block_joins(cd, u, &joins);
    if (joins == nullptr || g->answered == nullptr || g->answered[0] != 0) {
        sql_free(cd, joins);
        sql_internalerror(cd, FNAME);
        return -1;
    }
    long pos = 0;
    for (sql_item_t* i = joins[0]->u.join.select; i != nullptr && i->expr != nullptr; i = i->next)
        pos++;
    sql_expr_t* copy = sql_expr_copy(cd, aggr);
    sql_group_lists_t lists{};
    lists.carried = g->carried;
    lists.coltexts = g->coltexts;
    long k = g->ngroupby;
    long aggrno = k + g->naggr;
    sql_item_t* added = nullptr;
    sql_item_t** tail = &added;
    int r = sql_group_bindexpr(cd, copy, g->groupby, g->from, nullptr, &lists, &pos, &aggrno, nullptr, &tail);
    g->carried = lists.carried;
    g->coltexts = lists.coltexts;
    lists.carried = nullptr;
    lists.coltexts = nullptr;
    if (r == 2 || copy->kind != SQL_EXPR_AGGR) {
        if (r != 2)
            sql_internalerror(cd, FNAME);
        // The partial numbering is dropped with the unit: nothing below
        // was described.
        g->naggr = static_cast<int>(aggrno - k);
        sql_expr_free(cd, copy);
        sql_itemlist_free(cd, added);
        sql_group_freelists(cd, &lists);
        sql_free(cd, joins);
        return -1;
    }
    g->naggr = static_cast<int>(aggrno - k);
    for (sql_unit_t** j = joins; *j != nullptr; j++) {
        sql_item_t* ins = j == joins ? added : sql_itemlist_copy(cd, added);
        sql_item_t** at = &(*j)->u.join.select;
        while (*at != nullptr && (*at)->expr != nullptr)
            at = &(*at)->next;
        sql_item_t* rest = *at;
        *at = ins;
        while (*at != nullptr)
            at = &(*at)->next;
        *at = rest;
    }
    sql_free(cd, joins);
    for (int** d = lists.distinct; d != nullptr && *d != nullptr; d++) {
        sql_orderitem_t** order = sql_ptrarr_new<sql_orderitem_t>(cd);
        for (int c = 0; c < g->ngroupby; c++)
            sql_ptrarr_append(cd, &order, sql_orderitem_new(cd, nullptr, c, 0));
        sql_ptrarr_append(cd, &order, sql_orderitem_new(cd, nullptr, **d, 0));
        sql_ptrarr_append(cd, &g->distorders, sql_unit_insertorder(mctx, 0, order, SQL_ORDER_AGGR + g->ngroupby));
        if (sql_ptrarr_len(g->distorders) == 2)
            sql_warning(cd, 11);
    }
    sql_group_freelists(cd, &lists);
    int col = static_cast<int>(copy->aggrno);
    sql_ptrarr_append(cd, &g->extras, copy);
    return col;
}

// The outer references an input asks for.  A subquery's GROUP BY column
// is read from the group row, and so is an aggregate of this block (made
// a group row column); the rest goes up with input 0's, a name of the
// block's own tables making error 58 once the block is described.
int subq_parreq(sql_msgctx_t* mctx, int from, sql_expr_t** exprs)
{
    sql_ctx_t* cd = mctx->cd;
    sql_grouppart_t* g = G(mctx->unit);
    ensure_answered(cd, mctx->unit);
    if (g->answered[from] != 0)
        return 1;
    int param = 0;
    for (sql_expr_t** e = exprs; e != nullptr && *e != nullptr; e++, param++) {
        int found = -1;
        int carried = 0;
        if (from > 0 && (*e)->kind == SQL_EXPR_COLNAME)
            sql_group_matchname(cd, *e, g->groupby, g->from, &found, &carried);
        else if (from > 0 && (*e)->kind == SQL_EXPR_AGGR && !outer_aggregate(cd, g, *e) &&
                 (found = bind_extra(mctx, *e)) < 0)
            return 0;
        if (found >= 0)
            sql_subq_addouterref(cd, &g->subq, 1, found, from, param);
        else
            sql_subq_addouterexpr(cd, &g->subq, *e, from, param);
    }
    return 1;
}

// A row or the end of rows from a subquery input.
int subq_answer(sql_msgctx_t* mctx, int from, rs_tval_t* row)
{
    sql_ctx_t* cd = mctx->cd;
    sql_grouppart_t* g = G(mctx->unit);
    sql_subqinfo_t* sq = &g->subq;
    if (row != nullptr) {
        int i = from - sq->firstinput;
        if (sq->rowslot[i] != nullptr)
            sql_dmf_tval_free(cd, sq->typeslot[i], sq->rowslot[i]);
        sq->rowslot[i] = sql_dmf_tval_copy(cd, sq->typeslot[i], row);
    }
    int r = sql_subq_answer(mctx, sq, from, row, 0, &g->subqwait);
    if (r != 2)
        return r;
    return emit_now(mctx);
}

int from_input(sql_ctx_t* cd, sql_unit_t* u, int type, void** payload, int from, sql_msgctx_t* mctx)
{
    sql_grouppart_t* g = G(u);
    bool minmax = g->shortcut == SQL_GROUPSHORT_MIN || g->shortcut == SQL_GROUPSHORT_MAX;
    if (from > 0 && (type == SQL_MSG_FETCHRES || type == SQL_MSG_EOT))
        return subq_answer(mctx, from, type == SQL_MSG_FETCHRES ? static_cast<rs_tval_t*>(*payload) : nullptr);
    switch (type) {
    case SQL_MSG_DESCRRES: {
        sql_descrres_t* dr = sql_msg_descrrespayload(cd, *payload);
        if (dr == nullptr)
            return 1;
        if (u->rowtype != nullptr) {
            // Set up once per graph.
            sql_msg_senddescrres(mctx, nullptr, nullptr);
            return 1;
        }
        ensure_arrays(cd, u);
        if (from > 0) {
            if (!sql_subq_checkcols(cd, &g->subq, from, dr->rowtype))
                return 0;
            if (g->evaltypes[from + 1] != nullptr)
                sql_dmf_ttype_free(cd, g->evaltypes[from + 1]);
            g->evaltypes[from + 1] = sql_dmf_ttype_link(cd, dr->rowtype);
        } else {
            if (g->inrowtype != nullptr)
                sql_dmf_ttype_free(cd, g->inrowtype);
            g->inrowtype = sql_dmf_ttype_link(cd, dr->rowtype);
            sql_ptrarr_freeall(cd, g->firsts);
            sql_ptrarr_freeall(cd, g->ends);
            g->firsts = dr->list1;
            g->ends = dr->list2;
            dr->list1 = nullptr;
            dr->list2 = nullptr;
        }
        answered(mctx, from, 1);
        return describe_step(mctx);
    }
    case SQL_MSG_PARREQ:
        if (!subq_parreq(mctx, from, static_cast<sql_expr_t**>(*payload)))
            return 0;
        answered(mctx, from, 2);
        return describe_step(mctx);
    case SQL_MSG_EST:
        if (from == 0)
            estimate(mctx, static_cast<sql_est_t*>(*payload));
        else if (from + 1 < u->ninputs)
            sql_msg_toinput(mctx, from + 1, SQL_MSG_ESTREQ, nullptr);
        else
            estreq(mctx);
        return 1;
    case SQL_MSG_FETCHRES: {
        auto* row = static_cast<rs_tval_t*>(*payload);
        if (minmax) {
            rs_atype_t* t = sql_dmf_ttype_coltype(cd, g->inrowtype, 0);
            rs_aval_t* v = sql_dmf_tval_aval(cd, g->inrowtype, row, 0);
            if (sql_dmf_aval_isnull(cd, t, v)) {
                sql_msg_toinput(mctx, 0, SQL_MSG_FETCH, nullptr);
                return 1;
            }
            return shortcut_row(mctx, t, v);
        }
        sql_groupops_t ops = group_ops(g);
        if (!sql_grouptree_insert(cd, g->tree, g->inrowtype, g->grouprowtype, row, u->direction, g->ngroupby,
                                  &ops))
            return 0;
        sql_msg_toinput(mctx, 0, SQL_MSG_FETCH, nullptr);
        return 1;
    }
    case SQL_MSG_EOT: {
        if (minmax)
            return shortcut_row(mctx, nullptr, nullptr);
        sql_groupops_t ops = group_ops(g);
        if (!sql_grouptree_insert(cd, g->tree, g->inrowtype, g->grouprowtype, nullptr, u->direction,
                                  g->ngroupby, &ops))
            return 0;
        return next(mctx, u->direction ? SQL_GROUPSTEP_PREV : SQL_GROUPSTEP_NEXT);
    }
    case SQL_MSG_COUNT: {
        char text[24];
        SsSprintf(text, sizeof(text), "%ld", static_cast<long>(*static_cast<int*>(*payload)));
        rs_atype_t* ct = sql_dmf_ttype_coltype(cd, u->rowtype, 0);
        su_err_t* errh = nullptr;
        rs_aval_t* v = sql_dmf_aval_fromtext(cd, ct, text, &errh);
        if (v == nullptr) {
            sql_internalerror(cd, FNAME);
            return 1;
        }
        int ok = shortcut_row(mctx, ct, v);
        sql_dmf_aval_free(cd, ct, v);
        return ok;
    }
    case SQL_MSG_NOCOUNT:
        g->shortcut = SQL_GROUPSHORT_NONE;
        sql_msg_toself(mctx, u->lastreq, nullptr);
        return 1;
    case SQL_MSG_EXPLOK: sql_unit_explfanin(mctx, type); return 1;
    default: sql_internalerror(cd, FNAME); return 1;
    }
}

}  // namespace

void sql_group_freepart(sql_ctx_t* cd, sql_unit_t* unit)
{
    sql_grouppart_t* g = G(unit);
    if (g->tree != nullptr)
        sql_grouptree_free(cd, g->tree, g->grouprowtype);
    g->tree = nullptr;
    if (g->grouprowtype != nullptr)
        sql_dmf_ttype_free(cd, g->grouprowtype);
    g->grouprowtype = nullptr;
    sql_ptrarr_freeall(cd, g->carried);
    sql_ptrarr_freeall(cd, g->coltexts);
    sql_ptrarr_freeall(cd, g->outnames);
    sql_ptrarr_free(cd, g->extras, sql_expr_free);
    g->extras = nullptr;
    sql_free(cd, g->aggrs);
    sql_free(cd, g->project);
    sql_cond_free(cd, g->pcond);
    sql_cond_free(cd, g->sentcond);
    if (g->evaltypes != nullptr) {
        sql_subq_bind(&g->subq, &g->evaltypes[2], &g->evalrows[2], g->evaltypes, g->evalrows);
        sql_subq_forget(cd, &g->subq);
        if (g->evalrows[0] != nullptr)
            sql_dmf_tval_free(cd, g->evaltypes[0], g->evalrows[0]);
        for (int i = 0; i <= unit->ninputs; i++)
            if (i != 1 && g->evaltypes[i] != nullptr)
                sql_dmf_ttype_free(cd, g->evaltypes[i]);
        sql_free(cd, g->evaltypes);
        sql_free(cd, g->evalrows);
        g->evaltypes = nullptr;
        g->evalrows = nullptr;
    }
    sql_ptrarr_free(cd, g->from, sql_fromitem_free);
    sql_free(cd, g->answered);
    sql_ptrarr_freeall(cd, g->firsts);
    sql_ptrarr_freeall(cd, g->ends);
}

int sql_groupunit_msg(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int from, sql_msgctx_t* mctx)
{
    sql_grouppart_t* g = G(unit);
    if (from >= 0)
        return from_input(cd, unit, type, payload, from, mctx);
    switch (type) {
    case SQL_MSG_DESCR:
        if (unit->rowtype != nullptr)
            sql_msg_senddescrres(mctx, nullptr, nullptr);
        else if (unit->ninputs == 1)
            sql_msg_toinput(mctx, 0, SQL_MSG_DESCR, nullptr);
        else
            for (int i = 1; i < unit->ninputs; i++)
                sql_msg_toinput(mctx, i, SQL_MSG_DESCR, nullptr);
        return 1;
    case SQL_MSG_PARTYPE:
        ensure_arrays(cd, unit);
        if (g->evaltypes[0] != nullptr) {
            sql_internalerror(cd, FNAME);
            return 1;
        }
        g->evaltypes[0] = sql_dmf_ttype_link(cd, static_cast<rs_ttype_t*>(*payload));
        return describe_step(mctx);
    case SQL_MSG_PAR: {
        // A new outer row: the groups are made again from input 0.
        auto* par = static_cast<sql_par_t*>(*payload);
        ensure_arrays(cd, unit);
        rs_ttype_t* pt = g->evaltypes[0];
        if (pt != nullptr) {
            if (g->evalrows[0] == nullptr)
                g->evalrows[0] = sql_dmf_tval_create(cd, pt);
            if (par->value != nullptr)
                sql_dmf_tval_setaval(cd, pt, g->evalrows[0], par->index, par->value);
            sql_subq_sendparvalue(mctx, &g->subq, 0, par->index, sql_dmf_ttype_coltype(cd, pt, par->index),
                                  par->value);
        }
        release(cd, unit);
        return 1;
    }
    case SQL_MSG_ORDER: return 1;
    case SQL_MSG_COND: {
        release(cd, unit);
        unit->estready = 0;
        sql_cond_free(cd, g->pcond);
        g->pcond = nullptr;
        auto* cond = static_cast<sql_cond_t*>(*payload);
        if (cond != nullptr) {
            g->pcond = sql_cond_copy(cd, cond);
            sql_cond_replacepos(cd, g->pcond, g->select, 1, g->evaltypes);
        }
        pushcond(mctx);
        return 1;
    }
    case SQL_MSG_PROJECT: {
        sql_free(cd, g->project);
        g->project = static_cast<int*>(*payload);
        *payload = nullptr;
        sql_msg_sendproject(mctx, 0, 0, nullptr);
        return 1;
    }
    case SQL_MSG_OPTN:
        // The block is read whole; an EXISTS subquery needs one row.
        sql_msg_sendoptn(mctx, 0, 0);
        for (int i = 1; i < unit->ninputs; i++) {
            int s = i - 1;
            sql_msg_sendoptn(mctx, i, s < g->subq.npred && g->subq.preds[s]->quant == SQL_QUANT_EXISTS ? 1 : 0);
        }
        return 1;
    case SQL_MSG_ESTREQ:
        // The subqueries estimate first (their plans are made then).
        if (sql_unit_estreq(mctx) == 0)
            estreq(mctx);
        return 1;
    case SQL_MSG_FETCHFIRST:
    case SQL_MSG_FETCH:
    case SQL_MSG_FETCHLAST:
    case SQL_MSG_REVERSE: return fetchreq(mctx, type);
    case SQL_MSG_COUNTREQ: sql_msg_toparent(mctx, SQL_MSG_NOCOUNT, nullptr); return 1;
    case SQL_MSG_RESET:
        release(cd, unit);
        if (g->evaltypes != nullptr)
            sql_subq_forget(cd, &g->subq);
        g->subqwait = 0;
        unit->estready = 0;
        unit->posstate = SQL_POS_NONE;
        unit->direction = 0;
        sql_msg_toallinputs(mctx, unit->ninputs, SQL_MSG_RESET, nullptr);
        return 1;
    case SQL_MSG_EXPLPREP: sql_unit_explfanin(mctx, type); return 1;
    default: sql_internalerror(cd, FNAME); return 1;
    }
}
