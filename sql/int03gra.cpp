// int03gra: unit and graph records, unit constructors, freeing, column
// references.  The compiler is in the second half of this file.
#include "sql/int03gra.h"

#include <cstring>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int02lex.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"

// The executor frees a queued message with its payload.  Until the
// executor is linked in, no message can have been posted.
void sql_msg_free(sql_ctx_t* cd, sql_msg_t* msg) __attribute__((weak));

int sql_graph_optenabled = 0;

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
    // Set up for the old input's rows: the same row type.
    if (old->rowtype != nullptr) {
        o->rowtype = sql_dmf_ttype_link(cd, old->rowtype);
        o->ncols = old->ncols;
    }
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
        sql_cond_free(cd, t->cond);
        sql_cond_free(cd, t->check);
        sql_orderlist_free(cd, t->order);
        // The current row belongs to the cursor.
        u->currow = nullptr;
        break;
    }
    case SQL_UNIT_JOIN: {
        sql_joinpart_t* j = &u->u.join;
        sql_itemlist_free(cd, j->select);
        sql_cond_free(cd, j->cond);
        sql_ptrarr_freeall(cd, j->viewcols);
        sql_ptrarr_free(cd, j->from, sql_fromitem_free);
        sql_subqinfo_free(cd, &j->subq);
        sql_free(cd, j->rowtypes);
        sql_free(cd, j->rows);
        break;
    }
    case SQL_UNIT_ORDER: sql_orderlist_free(cd, u->u.order.order); break;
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
        if (g->inrowtype != nullptr)
            sql_dmf_ttype_free(cd, g->inrowtype);
        sql_subqinfo_free(cd, &g->subq);
        break;
    }
    case SQL_UNIT_UNION:
        sql_ptrarr_freeall(cd, u->u.un.viewcols);
        sql_subqinfo_free(cd, &u->u.un.subq);
        if (u->u.un.partype != nullptr)
            sql_dmf_ttype_free(cd, u->u.un.partype);
        break;
    case SQL_UNIT_OPT: break;
    case SQL_UNIT_EXPLAIN:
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
        if (sql_msg_free != nullptr)
            sql_msg_free(cd, m);
        else
            sql_free(cd, m);
    }
    graph->qtail = &graph->qhead;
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
