// int03gra: unit and graph records, unit constructors, freeing, column
// references.  The compiler is in the second half of this file.
#include "sql/int03gra.h"

#include <cstring>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int02lex.h"
#include "sql/int04con.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"
#include "sql/int05gro.h"
#include "sql/int05joi.h"
#include "sql/int05ord.h"
#include "sql/int05opt.h"
#include "sql/int05pla.h"
#include "sql/int05sub.h"
#include "sql/int05uni.h"

namespace {

const char* const FNAME = "int03gra";

}  // namespace

// ------------------------------------------------------------ units

sql_unit_t* sql_unit_create(sql_ctx_t* cd, sql_graph_t* graph, int type, sql_unit_t* parent, int index,
                            int ninputs)
{
    auto* u = static_cast<sql_unit_t*>(sql_alloc(cd, sizeof(sql_unit_t)));
    std::memset(u, 0, sizeof *u);
    u->no = ++graph->nunits;
    u->type = type;
    u->index = index;
    u->parent = parent;
    u->ninputs = ninputs;
    if (ninputs > 0) {
        u->inputs = static_cast<sql_unit_t**>(sql_alloc(cd, sizeof(sql_unit_t*) * ninputs));
        for (int i = 0; i < ninputs; i++)
            u->inputs[i] = nullptr;
    }
    u->next = graph->units;
    graph->units = u;
    return u;
}

sql_unit_t* sql_unit_createjoin(sql_ctx_t* cd, sql_graph_t* graph, sql_unit_t* parent, int index, int ntables,
                                sql_cond_t* cond, sql_item_t* select)
{
    sql_unit_t* u = sql_unit_create(cd, graph, SQL_UNIT_JOIN, parent, index, ntables);
    u->u.join.ntables = ntables;
    u->u.join.cond = cond;
    u->u.join.select = select;
    u->u.join.insubq = -1;
    u->u.join.scalarsubq = -1;
    u->u.join.orderinput = -1;
    u->u.join.subq.firstinput = ntables;
    return u;
}

sql_unit_t* sql_unit_createorder(sql_ctx_t* cd, sql_graph_t* graph, sql_unit_t* parent, int index,
                                 sql_orderitem_t** order, int mode)
{
    sql_unit_t* u = sql_unit_create(cd, graph, SQL_UNIT_ORDER, parent, index, 1);
    u->u.order.order = order != nullptr ? order : sql_ptrarr_new<sql_orderitem_t>(cd);
    u->u.order.mode = mode;
    return u;
}

sql_unit_t* sql_unit_createunion(sql_ctx_t* cd, sql_graph_t* graph, sql_unit_t* parent, int index)
{
    return sql_unit_create(cd, graph, SQL_UNIT_UNION, parent, index, 2);
}

sql_unit_t* sql_unit_insertorder(sql_msgctx_t* mctx, int i, sql_orderitem_t** order, int mode)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* cur = mctx->unit;
    sql_unit_t* old = cur->inputs[i];
    sql_unit_t* o = sql_unit_createorder(cd, mctx->graph, cur, i, order, mode);
    cur->inputs[i] = o;
    o->inputs[0] = old;
    old->index = 0;
    old->parent = o;
    // Set up for the old input's rows: the same row type.  The order list
    // holds column positions of that row, so the set-up cannot fail.
    if (old->rowtype != nullptr)
        (void)sql_order_setinput(cd, o, old->rowtype);
    o->est = old->est;
    return o;
}

void sql_subqinfo_free(sql_ctx_t* cd, sql_subqinfo_t* subq)
{
    sql_free(cd, subq->states);
    sql_free(cd, subq->preds);
    sql_free(cd, subq->scalars);
    for (sql_outerref_t** o = subq->outer; o != nullptr && *o != nullptr; o++) {
        sql_expr_free(cd, (*o)->expr);
        sql_free(cd, *o);
    }
    sql_free(cd, subq->outer);
    subq->states = nullptr;
    subq->preds = nullptr;
    subq->scalars = nullptr;
    subq->outer = nullptr;
    subq->n = 0;
    subq->npred = 0;
}

void sql_unit_free(sql_ctx_t* cd, sql_unit_t* u)
{
    switch (u->type) {
    case SQL_UNIT_TABLE: {
        sql_tabpart_t* t = &u->u.tab;
        sql_tabname_free(cd, t->tabname);
        if (t->cursor != nullptr)
            sql_dmf_relcur_free(cd, t->cursor);
        if (t->relh != nullptr)
            sql_dmf_relh_free(cd, t->relh);
        sql_free(cd, t->project);
        sql_free(cd, t->projcols);
        sql_constrkeep_free(cd, t->constrs);
        sql_cond_free(cd, t->cond);
        sql_free(cd, t->cmpq);
        sql_cond_free(cd, t->check);
        sql_orderlist_free(cd, t->order);
        // The current row belongs to the cursor.
        u->currow = nullptr;
        break;
    }
    case SQL_UNIT_JOIN: {
        sql_joinpart_t* j = &u->u.join;
        sql_join_freepart(cd, u);
        sql_itemlist_free(cd, j->select);
        sql_cond_free(cd, j->cond);
        sql_ptrarr_freeall(cd, j->viewcols);
        sql_ptrarr_free(cd, j->from, sql_fromitem_free);
        sql_subqinfo_free(cd, &j->subq);
        sql_free(cd, j->rowtypes);
        sql_free(cd, j->rows);
        sql_cond_free(cd, j->on);
        break;
    }
    case SQL_UNIT_ORDER:
        sql_order_freepart(cd, u);
        sql_orderlist_free(cd, u->u.order.order);
        break;
    case SQL_UNIT_GROUP: {
        sql_grouppart_t* g = &u->u.group;
        sql_itemlist_free(cd, g->select);
        sql_ptrarr_free(cd, g->groupby, sql_colref_free);
        sql_cond_free(cd, g->having);
        sql_ptrarr_freeall(cd, g->viewcols);
        sql_free(cd, g->distorders);
        sql_free(cd, g->joins);
        sql_free(cd, g->opts);
        sql_free(cd, g->unions);
        sql_group_freepart(cd, u);
        if (g->inrowtype != nullptr)
            sql_dmf_ttype_free(cd, g->inrowtype);
        sql_subqinfo_free(cd, &g->subq);
        break;
    }
    case SQL_UNIT_UNION:
        sql_union_freepart(cd, u);
        sql_ptrarr_freeall(cd, u->u.un.viewcols);
        sql_subqinfo_free(cd, &u->u.un.subq);
        if (u->u.un.partype != nullptr)
            sql_dmf_ttype_free(cd, u->u.un.partype);
        break;
    case SQL_UNIT_OPT: sql_opt_freepart(cd, u); break;
    case SQL_UNIT_EXPLAIN:
        sql_explain_freepart(cd, u);
        for (rs_atype_t* t : u->u.explain.coltypes)
            if (t != nullptr)
                sql_dmf_atype_free(cd, t);
        sql_free(cd, u->u.explain.buffer);
        break;
    default: sql_internalerror(cd, FNAME); break;
    }
    if (u->currow != nullptr)
        sql_dmf_tval_free(cd, u->rowtype, u->currow);
    if (u->rowtype != nullptr)
        sql_dmf_ttype_free(cd, u->rowtype);
    sql_free(cd, u->inputs);
    sql_free(cd, u);
}

// ------------------------------------------------------------ graph

sql_graph_t* sql_graph_new(sql_ctx_t* cd, int stmttype)
{
    auto* g = static_cast<sql_graph_t*>(sql_alloc(cd, sizeof(sql_graph_t)));
    std::memset(g, 0, sizeof *g);
    g->stmttype = stmttype;
    g->qtail = &g->qhead;
    return g;
}

void sql_graph_free(sql_ctx_t* cd, sql_graph_t* graph)
{
    if (graph == nullptr)
        return;
    while (graph->qhead != nullptr) {
        sql_msg_t* m = graph->qhead;
        graph->qhead = m->next;
        sql_msg_free(cd, m);
    }
    graph->qtail = &graph->qhead;
    while (graph->qfree != nullptr) {
        sql_msg_t* m = graph->qfree;
        graph->qfree = m->next;
        sql_free(cd, m);
    }
    for (sql_unit_t* u = graph->units; u != nullptr;) {
        sql_unit_t* next = u->next;
        sql_unit_free(cd, u);
        u = next;
    }
    sql_free(cd, graph);
}

// ------------------------------------------------------------ column references

int sql_colref_equal(const sql_colref_t* a, const sql_colref_t* b)
{
    return sql_strcmp(a->name, b->name) == 0 && sql_tabname_equal(a->table, b->table);
}

char* sql_colref_text(sql_ctx_t* cd, const sql_colref_t* c)
{
    char* s = nullptr;
    if (c->table != nullptr) {
        s = sql_tabname_text(cd, c->table);
        sql_strappend(cd, &s, ".");
    }
    sql_strappend(cd, &s, c->name != nullptr ? c->name : "");
    return s;
}

// ------------------------------------------------------------ compiler helpers

int sql_graph_orderresolve(sql_ctx_t* cd, sql_orderitem_t** order, sql_item_t** p_select)
{
    int added = 0;
    for (sql_orderitem_t** o = order; o != nullptr && *o != nullptr; o++) {
        sql_colref_t* ref = (*o)->colref;
        if (ref == nullptr)
            continue;
        long pos = 0;
        bool found = false;
        for (sql_item_t* i = *p_select; i != nullptr && i->expr != nullptr; i = i->next, pos++) {
            bool byalias = ref->table == nullptr && i->name != nullptr &&
                           sql_strcmp(ref->name, static_cast<const char*>(i->name)) == 0;
            bool byname = i->expr->kind == SQL_EXPR_COLNAME && sql_colref_equal(i->expr->colref, ref);
            if (byalias || byname) {
                found = true;
                break;
            }
        }
        if (!found) {
            *p_select = sql_item_new(cd, sql_expr_newcolname(cd, sql_colref_copy(cd, ref)), nullptr, *p_select);
            for (sql_orderitem_t** p = order; *p != nullptr; p++)
                if ((*p)->colref == nullptr)
                    (*p)->position++;
            pos = 0;
            added++;
        }
        sql_colref_free(cd, ref);
        (*o)->colref = nullptr;
        (*o)->position = pos;
    }
    return added;
}

int sql_graph_isupdatable(const sql_queryspec_t* spec, sql_item_t* select, int nsubq, int joinisroot,
                          int forquery)
{
    if (nsubq > 0 && (forquery || !joinisroot))
        return 0;
    if (sql_ptrarr_len(spec->from) != 1)
        return 0;
    if (select != nullptr && select->expr == nullptr && select->next == nullptr)
        return 1;
    for (sql_item_t* i = select; i != nullptr; i = i->next) {
        if (i->expr == nullptr || i->expr->kind != SQL_EXPR_COLNAME)
            return 0;
        for (sql_item_t* k = select; k != i; k = k->next)
            if (sql_colref_equal(k->expr->colref, i->expr->colref))
                return 0;
    }
    return 1;
}

void sql_graph_addtable(sql_ctx_t* cd, char*** p_names, char*** p_schemas, char*** p_suffixes,
                        const sql_tabname_t* table)
{
    std::size_t n = sql_ptrarr_len(*p_names);
    for (std::size_t i = 0; i < n; i++)
        if (sql_strcmp((*p_names)[i], table->name) == 0 && sql_strcmp((*p_schemas)[i], table->schema) == 0 &&
            sql_strcmp((*p_suffixes)[i], table->suffix) == 0)
            return;
    sql_ptrarr_append(cd, p_names, sql_strdup(cd, table->name));
    // The schema and suffix arrays are as long as the name array, plus a
    // NULL word, and may hold NULL elements.
    sql_reallocp(cd, p_schemas, (n + 2) * sizeof(char*));
    sql_reallocp(cd, p_suffixes, (n + 2) * sizeof(char*));
    (*p_schemas)[n] = sql_strdup(cd, table->schema);
    (*p_suffixes)[n] = sql_strdup(cd, table->suffix);
    (*p_schemas)[n + 1] = nullptr;
    (*p_suffixes)[n + 1] = nullptr;
}

// ------------------------------------------------------------ the compiler

namespace {

// Work frames of the compile.  A QUERY frame compiles a query expression
// into its slot, a SPEC frame a specification block (with working copies
// of its condition and select list that it owns), a TABLE frame one FROM
// table into an input of its JOIN, and a FREETREE frame frees a view's
// parse tree once everything compiled from it is done (it lies below
// their frames on the stack).
enum { JOB_QUERY, JOB_SPEC, JOB_TABLE, JOB_FREETREE };

// Where a block stands among the optimizer's alternatives.
enum {
    ALT_NONE = 0,   // not inside a conversion
    ALT_FIRST = 1,  // input 0 of a conversion OPT: never converted
    ALT_CONV = 2,   // inside a conversion: may be split further
    ALT_HALF = 3,   // the first half of an OR split: not split further
};

struct job_t {
    int kind;
    sql_unit_t** slot;
    sql_unit_t* parent;
    int index;
    sql_queryexpr_t* q;         // QUERY, SPEC
    const sql_tabname_t* table; // TABLE: the JOIN's own copy
    // Context.
    const char* viewname;       // the view the node belongs to, or NULL
    const char* viewschema;
    char** viewcols;            // borrowed from the view's parse tree
    int checkoption;
    sql_orderitem_t** orderby;  // only for the statement's own query expression
    int subqkind;               // SQL_SUBQKIND_*
    int usekind;                // use kind of the table cursors
    // SPEC: owned working copies and the position among alternatives.
    sql_cond_t* cond;
    sql_item_t* select;
    int reenter;
    int alt;
    int instrategy;             // inside an OPT of kind SQL_OPT_MERGE
    int mergecand;
    sql_parsetree_t* tree;      // FREETREE
    int viewtop;                // the next unit put is a view's top unit
};

struct compile_t {
    sql_ctx_t* cd;
    sql_graph_t* g;
    int access;
    const sql_tabname_t* inserttarget;
    const sql_tabname_t* target;  // UPDATE or DELETE target, once met
    long budget;                  // OR-to-UNION conversions left
    int error;
    int updatable;
    const sql_tabname_t* candidate;
    char*** names;
    char*** schemas;
    char*** suffixes;
    sql_stack_t stack;
    job_t job;  // the stack's element buffer
};

void push(compile_t* c, const job_t& j)
{
    c->job = j;
    sql_stack_push(c->cd, &c->stack);
}

// Creates a unit at the frame's slot and makes its input 0 the slot.
sql_unit_t* put(job_t* j, sql_unit_t* u)
{
    *j->slot = u;
    u->viewtop = j->viewtop;
    j->viewtop = 0;
    j->parent = u;
    j->index = 0;
    j->slot = u->ninputs > 0 ? &u->inputs[0] : nullptr;
    return u;
}

sql_unit_t* put_new(compile_t* c, job_t* j, int type, int ninputs)
{
    return put(j, sql_unit_create(c->cd, c->g, type, j->parent, j->index, ninputs));
}

char** copy_names(sql_ctx_t* cd, char** names)
{
    return sql_ptrarr_map(cd, names, +[](sql_ctx_t* cd, char* s) { return sql_strdup(cd, s); });
}

// A frame for input i of unit u.
job_t child(const job_t& from, int kind, sql_unit_t* u, int i)
{
    job_t j = from;
    j.kind = kind;
    j.parent = u;
    j.index = i;
    j.slot = &u->inputs[i];
    j.cond = nullptr;
    j.select = nullptr;
    j.tree = nullptr;
    j.table = nullptr;
    j.viewtop = 0;
    return j;
}

// A frame for a query expression of its own: no ORDER BY list, no view
// columns, out of every alternative.
job_t child_query(const job_t& from, sql_unit_t* u, int i, sql_queryexpr_t* q)
{
    job_t j = child(from, JOB_QUERY, u, i);
    j.q = q;
    j.orderby = nullptr;
    j.viewcols = nullptr;
    j.checkoption = 0;
    j.reenter = 0;
    j.alt = ALT_NONE;
    j.instrategy = 0;
    j.mergecand = 0;
    return j;
}

job_t child_spec(const job_t& from, sql_unit_t* u, int i, sql_cond_t* cond, sql_item_t* select, int alt)
{
    job_t j = child(from, JOB_SPEC, u, i);
    j.cond = cond;
    j.select = select;
    j.reenter = 1;
    j.alt = alt;
    return j;
}

void free_job(sql_ctx_t* cd, job_t* j)
{
    sql_cond_free(cd, j->cond);
    sql_itemlist_free(cd, j->select);
    if (j->tree != nullptr)
        sql_parsetree_free(cd, j->tree);
    j->cond = nullptr;
    j->select = nullptr;
    j->tree = nullptr;
}

bool is_topinput0(const sql_unit_t* parent, int index)
{
    if (index != 0)
        return false;
    for (const sql_unit_t* u = parent; u != nullptr; u = u->parent)
        if (u->parent != nullptr && u->index != 0)
            return false;
    return true;
}

// The subqueries of a block: predicate subqueries of the condition in walk
// order, then the scalar subqueries of the condition and of the select
// list.  Collected from the parse tree (whose nodes hold the queries) and
// from the working copies (whose nodes the JOIN unit keeps) alike.
struct subqs_t {
    sql_cond_t** preds = nullptr;
    sql_expr_t** scalars = nullptr;
    long npred = 0;
    long nscalar = 0;
};

void collect_subqs(sql_ctx_t* cd, sql_cond_t* cond, sql_item_t* select, subqs_t* out)
{
    sql_subq_collect(cd, cond, select, &out->preds, &out->scalars, &out->npred, &out->nscalar);
}

void free_subqs(sql_ctx_t* cd, subqs_t* s)
{
    sql_free(cd, s->preds);
    sql_free(cd, s->scalars);
}

// The subqueries of a unit's condition and select list (its working
// copies: ownc, owns) become its inputs from first on, compiled from the
// same subqueries in the parse tree (origc, origs, walked alike); the
// unit's record is filled (sql_subq_init) and its input array grows (a
// frame's slot into it must be set again).  Returns their number.
int add_subqueries(compile_t* c, const job_t& j, sql_unit_t* u, sql_subqinfo_t* si, sql_cond_t* ownc,
                   sql_item_t* owns, sql_cond_t* origc, sql_item_t* origs, int first)
{
    sql_ctx_t* cd = c->cd;
    sql_subq_init(cd, si, ownc, owns, first);
    int n = si->n;
    u->ninputs = first + n;
    sql_reallocp(cd, &u->inputs, (u->ninputs > 0 ? u->ninputs : 1) * sizeof(sql_unit_t*));
    for (int i = first; i < u->ninputs; i++)
        u->inputs[i] = nullptr;
    subqs_t orig;
    collect_subqs(cd, origc, origs, &orig);
    // Pushed last to first: compiled in input order.
    for (int k = n - 1; k >= 0; k--) {
        bool pred = k < orig.npred;
        sql_queryexpr_t* sub = pred ? orig.preds[k]->subq : orig.scalars[k - orig.npred]->subq;
        if (sub->kind != 0)
            sql_warning(cd, 23);
        job_t sj = child_query(j, u, first + k, sub);
        sj.subqkind = pred ? 1 + static_cast<int>(orig.preds[k]->quant) : static_cast<int>(SQL_SUBQKIND_SCALAR);
        sj.usekind = 0;
        push(c, sj);
    }
    free_subqs(cd, &orig);
    return n;
}

bool has_aggregate(sql_ctx_t* cd, sql_item_t* select)
{
    for (sql_item_t* i = select; i != nullptr; i = i->next)
        if (i->expr != nullptr && sql_expr_find(cd, i->expr, 0, SQL_EXPR_AGGR))
            return true;
    return false;
}

// Whether the block numbers its rows: a UNION of its OR branches would
// number each branch's rows from 1.
bool uses_rownum(sql_ctx_t* cd, sql_cond_t* cond, sql_item_t* select)
{
    if (cond != nullptr && sql_cond_find(cd, cond, SQL_EXPR_ROWNUM))
        return true;
    for (sql_item_t* i = select; i != nullptr; i = i->next)
        if (i->expr != nullptr && sql_expr_find(cd, i->expr, 0, SQL_EXPR_ROWNUM))
            return true;
    return false;
}

// A stored CHECK text as a condition on the table's row (input 1), or NULL
// with error 20 raised.
sql_cond_t* check_condition(sql_ctx_t* cd, const char* text, const sql_tabname_t* table, rs_ttype_t* rowtype)
{
    char* where = sql_strdup(cd, "WHERE ");
    sql_strappend(cd, &where, text);
    long nparams = 0;
    sql_typedval_t* params = nullptr;
    sql_parsetree_t* tree = sql_parse(cd, where, &nparams, &params);
    sql_free(cd, where);
    sql_cond_t* cond = nullptr;
    if (tree != nullptr && tree->type == SQL_STMT_WHERE && nparams == 0)
        cond = sql_cond_copy(cd, &tree->u.where);
    if (tree != nullptr)
        sql_parsetree_free(cd, tree);
    // Parameter entries have neither type nor value after a parse.
    sql_free(cd, params);
    bool ok = cond != nullptr && !sql_cond_find(cd, cond, SQL_EXPR_SUBQUERY);
    if (ok) {
        subqs_t s;
        collect_subqs(cd, cond, nullptr, &s);
        ok = s.npred == 0;
        free_subqs(cd, &s);
    }
    if (ok) {
        // The names are the table's own: qualified by the table name, not
        // by an alias of the query.
        sql_tabname_t* own = sql_tabname_new(cd, table->name, table->schema, table->suffix);
        rs_ttype_t* rowtypes[2] = {nullptr, rowtype};
        sql_expr_t** outer = nullptr;
        ok = sql_cond_resolve(cd, cond, 1, &own, rowtypes, &outer) != 0;
        // A name the row does not have would be read from a missing outer row.
        ok = ok && outer == nullptr;
        sql_ptrarr_free(cd, outer, sql_expr_free);
        sql_tabname_free(cd, own);
    }
    if (!ok) {
        sql_cond_free(cd, cond);
        sql_error(cd, nullptr, 20);
        return nullptr;
    }
    return cond;
}

// ---- QUERY: EXPLAIN, ORDER BY, DIST, then the set operation or the block

void compile_query(compile_t* c, job_t j)
{
    sql_ctx_t* cd = c->cd;
    sql_queryexpr_t* q = j.q;
    bool isspec = q->kind == 0;
    if (isspec ? q->spec.explain : q->setop.explain)
        put_new(c, &j, SQL_UNIT_EXPLAIN, 1);
    bool optparent = j.parent != nullptr && j.parent->type == SQL_UNIT_OPT;
    sql_item_t* select = isspec ? sql_itemlist_copy(cd, q->spec.select) : nullptr;
    if (j.orderby != nullptr && *j.orderby != nullptr && !optparent) {
        sql_orderitem_t** order = sql_orderlist_copy(cd, j.orderby);
        int nhidden = 0;
        if (isspec) {
            nhidden = sql_graph_orderresolve(cd, order, &select);
            if (nhidden > 0 && q->spec.distinct) {
                // Duplicates would be removed over the hidden columns too.
                sql_orderlist_free(cd, order);
                sql_itemlist_free(cd, select);
                sql_error(cd, nullptr, 46);
                c->error = 1;
                return;
            }
        } else {
            for (sql_orderitem_t** o = order; *o != nullptr; o++)
                if ((*o)->colref != nullptr)
                    sql_warning(cd, 27);
        }
        put(&j, sql_unit_createorder(cd, c->g, j.parent, j.index, order, SQL_ORDER_SORT))->u.order.nhidden =
            nhidden;
        c->updatable = 0;
    }
    bool dist = isspec ? q->spec.distinct != 0 : q->setop.op == SQL_SETOP_UNION && q->setop.distinct;
    if (dist && !optparent) {
        put(&j, sql_unit_createorder(cd, c->g, j.parent, j.index, nullptr, SQL_ORDER_DIST));
        if (j.subqkind == SQL_SUBQKIND_TOP)
            c->updatable = 0;
    }
    if (isspec) {
        sql_cond_t* cond = sql_cond_copy(cd, q->spec.where);
        if (cond != nullptr)
            sql_cond_pushnot(cd, cond);
        job_t s = j;
        s.kind = JOB_SPEC;
        s.cond = cond;
        s.select = select;
        s.reenter = 0;
        s.alt = ALT_NONE;
        // A view read inside a strategy OPT makes no OPT of its own.
        s.instrategy = j.instrategy;
        s.mergecand = 0;
        push(c, s);
        return;
    }
    sql_unit_t* u;
    if (q->setop.op == SQL_SETOP_UNION) {
        u = put(&j, sql_unit_createunion(cd, c->g, j.parent, j.index));
        u->u.un.viewcols = copy_names(cd, j.viewcols);
    } else {
        long kind = q->setop.op == SQL_SETOP_EXCEPT ? (q->setop.distinct ? 2 : 5) : (q->setop.distinct ? 3 : 6);
        sql_item_t* star = sql_item_new(cd, nullptr, nullptr, nullptr);
        u = put(&j, sql_unit_createjoin(cd, c->g, j.parent, j.index, 2, nullptr, star));
        sql_fromitem_t* item = sql_fromitem_new(cd, sql_tabname_new(cd, "<set table>", nullptr, nullptr));
        item->right = sql_tabname_new(cd, "<set table>", nullptr, nullptr);
        item->joinkind = kind;
        item->on = sql_cond_new(cd, SQL_COND_ROWEQ, nullptr, nullptr);
        sql_joinpart_t* jp = &u->u.join;
        jp->from = sql_ptrarr_new1(cd, item);
        jp->viewcols = copy_names(cd, j.viewcols);
        jp->optn = j.subqkind == SQL_SUBQKIND_TOP || j.subqkind == SQL_SUBQKIND_EXISTS ? 1 : 0;
        jp->rowtypes = static_cast<rs_ttype_t**>(sql_alloc(cd, 3 * sizeof(rs_ttype_t*)));
        jp->rows = static_cast<rs_tval_t**>(sql_alloc(cd, 3 * sizeof(rs_tval_t*)));
        for (int i = 0; i < 3; i++) {
            jp->rowtypes[i] = nullptr;
            jp->rows[i] = nullptr;
        }
    }
    // Left operand first: the right one is pushed below it.
    push(c, child_query(j, u, 1, q->setop.right));
    push(c, child_query(j, u, 0, q->setop.left));
}

// ---- SPEC: the block's unit (JOIN, or an OPT or UNION of alternatives)

void compile_join(compile_t* c, job_t& j, int ntables);

// A grouped block: the GROUP unit at the slot, an ORDER unit below it per
// DISTINCT aggregate, and the group input list as the block's select
// list.  false after an error (the frame freed).
bool compile_group(compile_t* c, job_t& j)
{
    sql_ctx_t* cd = c->cd;
    sql_queryspec_t* s = &j.q->spec;
    sql_cond_t* having = sql_cond_copy(cd, s->having);
    char** outnames = nullptr;
    for (sql_item_t* i = j.select; i != nullptr; i = i->next)
        if (i->expr != nullptr)
            sql_ptrarr_append(cd, &outnames, i->name != nullptr ? sql_strdup(cd, static_cast<char*>(i->name))
                                                                : sql_expr_text(cd, i->expr, 0, nullptr, nullptr));
    sql_group_lists_t lists{};
    sql_item_t* inputlist = nullptr;
    int naggr = 0;
    int r = sql_group_compile(cd, j.select, having, s->groupby, s->from, &lists, &inputlist, &naggr,
                              j.subqkind != SQL_SUBQKIND_TOP);
    if (r != 1) {
        sql_cond_free(cd, having);
        sql_ptrarr_freeall(cd, outnames);
        if (r == 0)
            return true;
        free_job(cd, &j);
        c->error = 1;
        return false;
    }
    // The subqueries of the grouped select list and HAVING are inputs of
    // the GROUP unit from input 1 on.  One inside an aggregate's argument
    // would be computed below the grouping, where nothing collects it.
    bool subqinaggr = false;
    for (sql_item_t* i = inputlist; i != nullptr; i = i->next)
        subqinaggr = subqinaggr || (i->expr != nullptr && sql_expr_find(cd, i->expr, 0, SQL_EXPR_SUBQUERY));
    if (subqinaggr) {
        sql_cond_free(cd, having);
        sql_ptrarr_freeall(cd, outnames);
        sql_itemlist_free(cd, inputlist);
        sql_group_freelists(cd, &lists);
        sql_error(cd, nullptr, 77);
        free_job(cd, &j);
        c->error = 1;
        return false;
    }
    sql_unit_t* u = put_new(c, &j, SQL_UNIT_GROUP, 1);
    sql_grouppart_t* g = &u->u.group;
    (void)add_subqueries(c, j, u, &g->subq, having, j.select, s->having, s->select, 1);
    j.slot = &u->inputs[0];  // the input array has grown
    g->from = sql_ptrarr_map(cd, s->from, sql_fromitem_copy);
    g->select = j.select;
    g->groupby = sql_ptrarr_map(cd, s->groupby, +[](sql_ctx_t* cd, sql_colref_t* r) { return sql_colref_copy(cd, r); });
    g->ngroupby = static_cast<int>(sql_ptrarr_len(s->groupby));
    g->having = having;
    g->naggr = naggr;
    g->viewcols = copy_names(cd, j.viewcols);
    j.viewcols = nullptr;
    g->carried = lists.carried;
    g->coltexts = lists.coltexts;
    g->outnames = outnames;
    int ndistinct = static_cast<int>(sql_ptrarr_len(lists.distinct));
    if (ndistinct > 1 || (ndistinct > 0 && s->distinct))
        sql_warning(cd, 11);
    for (int d = 0; d < ndistinct; d++) {
        sql_orderitem_t** order = sql_ptrarr_new<sql_orderitem_t>(cd);
        for (int k = 0; k < g->ngroupby; k++)
            sql_ptrarr_append(cd, &order, sql_orderitem_new(cd, nullptr, k, 0));
        sql_ptrarr_append(cd, &order, sql_orderitem_new(cd, nullptr, *lists.distinct[d], 0));
        sql_unit_t* o = put(&j, sql_unit_createorder(cd, c->g, j.parent, j.index, order, SQL_ORDER_AGGR + g->ngroupby));
        sql_ptrarr_append(cd, &g->distorders, o);
    }
    sql_ptrarr_freeall(cd, lists.distinct);
    j.select = inputlist;
    if (j.subqkind == SQL_SUBQKIND_TOP)
        c->updatable = 0;
    return true;
}

void compile_spec(compile_t* c, job_t j)
{
    sql_ctx_t* cd = c->cd;
    sql_queryspec_t* s = &j.q->spec;
    if (!j.reenter && (s->groupby != nullptr || s->having != nullptr || has_aggregate(cd, j.select)) &&
        !compile_group(c, j))
        return;
    int ntables = static_cast<int>(sql_fromlist_tabnames(cd, s->from, nullptr));
    subqs_t sq;
    collect_subqs(cd, j.cond, j.select, &sq);
    bool hassubq = sq.npred + sq.nscalar > 0;
    free_subqs(cd, &sq);
    bool excluded = j.alt == ALT_FIRST || j.alt == ALT_HALF || hassubq || c->budget < 2 || j.checkoption ||
                    uses_rownum(cd, j.cond, j.select) || !sql_cond_splittable(cd, j.cond, c->budget);
    if (excluded) {
        if (cd->sys->optenabled && ntables > 1 && j.subqkind == SQL_SUBQKIND_TOP && !j.instrategy &&
            sql_cond_colequalities(cd, j.cond, nullptr, nullptr, 1) != nullptr) {
            sql_unit_t* u = put_new(c, &j, SQL_UNIT_OPT, 2);
            u->u.opt.kind = SQL_OPT_MERGE;
            job_t in1 = child_spec(j, u, 1, sql_cond_copy(cd, j.cond), sql_itemlist_copy(cd, j.select), j.alt);
            in1.instrategy = 1;
            in1.mergecand = 1;
            job_t in0 = child_spec(j, u, 0, j.cond, j.select, j.alt);
            in0.instrategy = 1;
            push(c, in1);
            push(c, in0);
            return;
        }
        compile_join(c, j, ntables);
        return;
    }
    if (j.alt == ALT_NONE && j.subqkind == SQL_SUBQKIND_TOP) {
        if (!cd->sys->optenabled) {
            compile_join(c, j, ntables);
            return;
        }
        sql_unit_t* u = put_new(c, &j, SQL_UNIT_OPT, 2);
        u->u.opt.kind = SQL_OPT_ORS;
        push(c, child_spec(j, u, 1, j.cond, j.select, ALT_CONV));
        push(c, child_spec(j, u, 0, sql_cond_copy(cd, j.cond), sql_itemlist_copy(cd, j.select), ALT_FIRST));
        return;
    }
    // Split off the first disjunct: a right-deep chain of UNIONs.
    sql_unit_t* u = put(&j, sql_unit_createunion(cd, c->g, j.parent, j.index));
    sql_cond_t* rest = j.cond;
    (void)sql_cond_distribute(cd, rest, c->budget);
    sql_cond_t* first = sql_cond_splitor(cd, &rest);
    c->budget--;
    push(c, child_spec(j, u, 1, rest, j.select, ALT_CONV));
    push(c, child_spec(j, u, 0, first, sql_itemlist_copy(cd, j.select), ALT_HALF));
}

void compile_join(compile_t* c, job_t& j, int ntables)
{
    sql_ctx_t* cd = c->cd;
    sql_queryspec_t* s = &j.q->spec;
    // An ON condition is tested inside the pair's own JOIN unit, which has
    // no subquery inputs.
    for (sql_fromitem_t** f = s->from; f != nullptr && *f != nullptr; f++) {
        subqs_t on;
        collect_subqs(cd, (*f)->on, nullptr, &on);
        bool has = on.npred + on.nscalar > 0;
        free_subqs(cd, &on);
        if (has) {
            sql_error(cd, nullptr, SQL_ERR_UNITNOTAVAIL);
            free_job(cd, &j);
            c->error = 1;
            return;
        }
    }
    bool isroot = j.parent == nullptr;
    // A grouped block's select list belongs to its GROUP unit: the JOIN
    // below it computes the group input list, which holds no subquery.
    bool grouped = s->groupby != nullptr || s->having != nullptr || has_aggregate(cd, s->select);
    sql_unit_t* u = put(&j, sql_unit_createjoin(cd, c->g, j.parent, j.index, ntables, j.cond, j.select));
    sql_joinpart_t* jp = &u->u.join;
    int nsubq = add_subqueries(c, j, u, &jp->subq, j.cond, j.select, s->where, grouped ? nullptr : s->select,
                               ntables);
    j.slot = &u->inputs[0];  // the input array has grown
    int ninputs = ntables + nsubq;
    jp->from = sql_ptrarr_map(cd, s->from, sql_fromitem_copy);
    jp->viewcols = copy_names(cd, j.viewcols);
    jp->checkoption = j.checkoption;
    jp->updatable = sql_graph_isupdatable(s, j.select, nsubq, isroot, c->g->stmttype == SQL_GRAPH_QUERY);
    if (!jp->updatable && j.subqkind == SQL_SUBQKIND_TOP)
        c->updatable = 0;
    jp->optn = j.subqkind == SQL_SUBQKIND_TOP || j.subqkind == SQL_SUBQKIND_EXISTS ? 1 : 0;
    jp->mergecand = j.mergecand;
    jp->rowtypes = static_cast<rs_ttype_t**>(sql_alloc(cd, (ninputs + 1) * sizeof(rs_ttype_t*)));
    jp->rows = static_cast<rs_tval_t**>(sql_alloc(cd, (ninputs + 1) * sizeof(rs_tval_t*)));
    for (int i = 0; i <= ninputs; i++) {
        jp->rowtypes[i] = nullptr;
        jp->rows[i] = nullptr;
    }
    sql_tabname_t** names = nullptr;
    (void)sql_fromlist_tabnames(cd, jp->from, &names);
    for (int i = ntables - 1; i >= 0; i--) {
        job_t tj = child(j, JOB_TABLE, u, i);
        tj.table = names[i];
        push(c, tj);
    }
    sql_free(cd, names);
}

// ---- TABLE: a view's own stack or a TABLE unit

void compile_table(compile_t* c, job_t j)
{
    sql_ctx_t* cd = c->cd;
    const sql_tabname_t* t = j.table;
    rs_viewh_t* viewh = sql_dmf_view_find(cd, t->name, t->schema, nullptr);
    if (viewh != nullptr) {
        long nparams = 0;
        sql_typedval_t* params = nullptr;
        sql_parsetree_t* tree = sql_parse(cd, sql_dmf_view_text(cd, viewh), &nparams, &params);
        sql_free(cd, params);
        sql_dmf_view_free(cd, viewh);
        if (tree == nullptr || tree->type != SQL_STMT_CREATEVIEW || nparams != 0) {
            if (tree != nullptr)
                sql_parsetree_free(cd, tree);
            sql_error(cd, nullptr, 12, t->name);
            c->error = 1;
            return;
        }
        job_t f = j;
        f.kind = JOB_FREETREE;
        f.tree = tree;
        push(c, f);
        job_t v = j;
        v.kind = JOB_QUERY;
        v.q = &tree->u.createview.query;
        v.viewname = t->name;
        v.viewschema = t->schema;
        v.viewcols = tree->u.createview.columns;
        v.checkoption = static_cast<int>(tree->u.createview.checkoption);
        v.orderby = nullptr;
        v.viewtop = 1;
        push(c, v);
        return;
    }
    // A base table.
    if (is_topinput0(j.parent, j.index) && j.subqkind == SQL_SUBQKIND_TOP)
        c->target = t;
    int stmt = c->g->stmttype;
    if (j.subqkind != SQL_SUBQKIND_TOP && (stmt == SQL_GRAPH_UPDATE || stmt == SQL_GRAPH_DELETE) &&
        sql_tabname_equal(t, c->target)) {
        sql_error(cd, nullptr, stmt == SQL_GRAPH_UPDATE ? 61 : 62);
        c->error = 1;
        return;
    }
    if (c->inserttarget != nullptr && sql_tabname_equal(t, c->inserttarget)) {
        sql_error(cd, nullptr, 60);
        c->error = 1;
        return;
    }
    su_err_t* errh = nullptr;
    int access = j.viewname != nullptr ? 2 : c->access;
    tb_relh_t* relh = sql_dmf_relh_create(cd, t->name, t->schema, t->suffix, access, j.viewname, j.viewschema, &errh);
    if (relh == nullptr) {
        char* text = sql_tabname_text(cd, t);
        sql_error(cd, errh, 2, text);
        sql_free(cd, text);
        c->error = 1;
        return;
    }
    rs_ttype_t* rowtype = sql_dmf_relh_ttype(cd, relh);
    sql_cond_t* check = nullptr;
    const char* checktext = sql_dmf_relh_checktext(cd, relh);
    if (checktext != nullptr && (check = check_condition(cd, checktext, t, rowtype)) == nullptr) {
        sql_dmf_relh_free(cd, relh);
        c->error = 1;
        return;
    }
    sql_unit_t* u = put_new(c, &j, SQL_UNIT_TABLE, 0);
    sql_tabpart_t* tp = &u->u.tab;
    tp->tabname = sql_tabname_copy(cd, t);
    tp->relh = relh;
    tp->usekind = j.usekind;
    tp->cursor = sql_dmf_relcur_create(cd, cd->trans, relh, j.usekind);
    tp->mode = sql_dmf_relh_mode(cd, relh);
    tp->check = check;
    tp->k = 1;
    tp->optn = 1;
    u->rowtype = sql_dmf_ttype_link(cd, rowtype);
    u->ncols = sql_dmf_ttype_ncols(cd, u->rowtype);
    if (j.subqkind == SQL_SUBQKIND_TOP)
        c->candidate = t;
    if (c->names != nullptr)
        sql_graph_addtable(cd, c->names, c->schemas, c->suffixes, t);
}

}  // namespace

int sql_graph_compile(sql_ctx_t* cd, sql_queryexpr_t* query, sql_graph_t* graph, int access,
                      sql_tabname_t* inserttarget, sql_tabname_t** p_updtable, char*** p_names, char*** p_schemas,
                      char*** p_suffixes)
{
    compile_t c{};
    c.cd = cd;
    c.g = graph;
    c.access = access;
    c.inserttarget = inserttarget;
    c.budget = sql_dmf_orstounionscount(cd, cd->trans);
    c.updatable = 1;
    char** names = nullptr;
    char** schemas = nullptr;
    char** suffixes = nullptr;
    if (p_names != nullptr || p_schemas != nullptr || p_suffixes != nullptr) {
        names = sql_ptrarr_new<char>(cd);
        schemas = sql_ptrarr_new<char>(cd);
        suffixes = sql_ptrarr_new<char>(cd);
        c.names = &names;
        c.schemas = &schemas;
        c.suffixes = &suffixes;
    }
    sql_stack_init(&c.stack, sizeof(job_t), &c.job);
    job_t top{};
    top.kind = JOB_QUERY;
    top.slot = &graph->root;
    top.q = query;
    top.orderby = query->orderby;
    top.subqkind = SQL_SUBQKIND_TOP;
    top.usekind = static_cast<int>(query->use);
    push(&c, top);
    while (c.stack.count > 0) {
        sql_stack_pop(cd, &c.stack);
        job_t j = c.job;
        if (c.error) {
            free_job(cd, &j);
            continue;
        }
        switch (j.kind) {
        case JOB_QUERY: compile_query(&c, j); break;
        case JOB_SPEC: compile_spec(&c, j); break;
        case JOB_TABLE: compile_table(&c, j); break;
        default: free_job(cd, &j); break;
        }
    }
    if (p_updtable != nullptr)
        *p_updtable = !c.error && c.updatable && c.candidate != nullptr ? sql_tabname_copy(cd, c.candidate) : nullptr;
    if (c.error) {
        sql_graph_freetables(cd, names, schemas, suffixes);
        names = schemas = suffixes = nullptr;
    }
    // Arrays not asked for are not kept.
    char*** outs[3] = {p_names, p_schemas, p_suffixes};
    char** arrs[3] = {names, schemas, suffixes};
    for (int i = 0; i < 3; i++) {
        if (outs[i] != nullptr) {
            *outs[i] = arrs[i];
            arrs[i] = nullptr;
        }
    }
    if (arrs[0] != nullptr || arrs[1] != nullptr || arrs[2] != nullptr) {
        std::size_t n = sql_ptrarr_len(names);
        for (int i = 0; i < 3; i++) {
            for (std::size_t k = 0; arrs[i] != nullptr && k < n; k++)
                sql_free(cd, arrs[i][k]);
            sql_free(cd, arrs[i]);
        }
    }
    return c.error ? 0 : 1;
}

void sql_graph_freetables(sql_ctx_t* cd, char** names, char** schemas, char** suffixes)
{
    std::size_t n = sql_ptrarr_len(names);
    for (std::size_t i = 0; i < n; i++) {
        sql_free(cd, names[i]);
        sql_free(cd, schemas[i]);
        sql_free(cd, suffixes[i]);
    }
    sql_free(cd, names);
    sql_free(cd, schemas);
    sql_free(cd, suffixes);
}

sql_graph_t* sql_graph_create(sql_ctx_t* cd, int stmttype, int access, sql_queryexpr_t* query,
                              sql_tabname_t* inserttarget, sql_tabname_t** p_updtable, char*** p_names,
                              char*** p_schemas, char*** p_suffixes)
{
    sql_graph_t* g = sql_graph_new(cd, stmttype);
    if (!sql_graph_compile(cd, query, g, access, inserttarget, p_updtable, p_names, p_schemas, p_suffixes)) {
        sql_graph_free(cd, g);
        return nullptr;
    }
    return g;
}
