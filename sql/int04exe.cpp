// int04exe: the executor.  See int04exe.h.
//
// The queue is a singly linked list with the tail held as the address of
// the last message's next field (the head field when the queue is empty),
// so posting is one store.  One call of sql_graph_runmsg takes exactly one
// message off the head.
#include "sql/int04exe.h"

#include <cstring>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01inf.h"
#include "sql/int02lex.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"
#include "sql/int05gro.h"
#include "sql/int05joi.h"
#include "sql/int05opt.h"
#include "sql/int05ord.h"
#include "sql/int05pla.h"
#include "sql/int05tab.h"
#include "sql/int05uni.h"

namespace {

const char* const FNAME = "int04exe";

// sql_msg_name indexes this table with the message type itself, so a name's position must equal
// the value of its SQL_MSG_ constant. Entry 0 is the answer for a type outside DESCR to EXPLOK.
const char* const msg_names[] = {
    "unknown",    "DESCR",      "DESCRRES",   "PARREQ",    "PARTYPE",    "PAR",        "ORDER",
    "COND",       "PROJECT",    "OPTN",       "ESTREQ",    "EST",        "FETCHFIRST", "FETCH",
    "FETCHLAST",  "REVERSE",    "FETCHRES",   "EOT",       "COUNTREQ",   "COUNT",      "NOCOUNT",
    "INSERT",     "INSERTACK",  "INSERTFAIL", "DELETE",    "DELETEACK",  "DELETEFAIL", "UPDATE",
    "UPDATEACK",  "UPDATEFAIL", "RESET",      "CONTINUE",  "EXPLPREP",   "EXPLOK",
};

// The handlers by unit type.  A type whose unit is not built in yet has
// none: a message to it fails the step with an SQL error.
const sql_unithandler_t unit_handlers[] = {
    sql_tabunit_msg,   // TABLE
    sql_joinunit_msg,  // JOIN
    sql_orderunit_msg, // ORDER
    sql_groupunit_msg, // GROUP
    sql_unionunit_msg, // UNION
    sql_optunit_msg,   // OPT
    sql_explainunit_msg, // EXPLAIN
};

int* new_int(sql_ctx_t* cd, long n)
{
    int* p = static_cast<int*>(sql_alloc(cd, sizeof(int)));
    *p = static_cast<int>(n);
    return p;
}

// Copies a NULL-terminated list deeply, one new int per entry, because sql_descrres_free later
// frees the entries along with the array. A list of two entries needs three pointers, the third
// for the terminator. NULL stays NULL.
int** copy_intlist(sql_ctx_t* cd, int** list)
{
    if (list == nullptr)
        return nullptr;
    std::size_t n = sql_ptrarr_len(list);
    int** res = static_cast<int**>(sql_alloc(cd, (n + 1) * sizeof(int*)));
    for (std::size_t i = 0; i < n; i++)
        res[i] = new_int(cd, *list[i]);
    res[n] = nullptr;
    return res;
}

int* copy_ints(sql_ctx_t* cd, const int* a, std::size_t n)
{
    if (a == nullptr)
        return nullptr;
    // A count of 0 still allocates one int, so the result is not NULL. For PROJECT flags the two
    // differ: NULL stands for every column.
    int* res = sql_intarr_alloc(cd, n > 0 ? n : 1);
    if (n > 0)
        std::memcpy(res, a, n * sizeof(int));
    return res;
}

// ---- trace

const int L1 = 1;  // unit header, port text and EST
const int L2 = 2;  // the other message texts

// Writes the header of a trace line. A NULL unit is the destination of the graph's final answer,
// not an error.
void trace_unit(sql_ctx_t* cd, sql_graph_t* graph, sql_unit_t* u)
{
    if (u == nullptr) {
        sql_trace_text(cd, L1, "Result message:");
        return;
    }
    sql_trace_unitprefix(cd, L1, u, "UNIT = ");
    switch (u->type) {
    case SQL_UNIT_TABLE:
        sql_trace_text(cd, L1, "TABLE(");
        sql_trace_tablename(cd, L1, u->u.tab.tabname);
        sql_trace_text(cd, L1, ")");
        break;
    case SQL_UNIT_JOIN: sql_trace_text(cd, L1, "JOIN"); break;
    // The modes from SQL_ORDER_DIST upwards share the ORDER unit type but are shown under their
    // own name.
    case SQL_UNIT_ORDER: sql_trace_text(cd, L1, u->u.order.mode >= SQL_ORDER_DIST ? "DIST" : "ORDER"); break;
    case SQL_UNIT_GROUP: sql_trace_text(cd, L1, "GROUP"); break;
    case SQL_UNIT_UNION: sql_trace_text(cd, L1, "UNION"); break;
    case SQL_UNIT_OPT: sql_trace_text(cd, L1, "OPT"); break;
    case SQL_UNIT_EXPLAIN: sql_trace_text(cd, L1, "EXPLAIN"); break;
    default: break;
    }
    if (u == graph->root)
        sql_trace_text(cd, L1, " (root)");
}

// The row type of the unit that sent a FETCHRES.
rs_ttype_t* sender_rowtype(sql_graph_t* graph, sql_msg_t* m)
{
    // A row without a destination unit is the graph's result, so the root sent it.
    if (m->dest == nullptr)
        return graph->root != nullptr ? graph->root->rowtype : nullptr;
    // An answer from below carries the sender's index among the destination's inputs
    // (sql_msg_toparent). The port values for self and parent are no such index and fall through
    // to the destination's own row type.
    if (m->from >= 0 && m->from < m->dest->ninputs && m->dest->inputs[m->from] != nullptr)
        return m->dest->inputs[m->from]->rowtype;
    return m->dest->rowtype;
}

void trace_payload(sql_ctx_t* cd, sql_graph_t* graph, sql_msg_t* m)
{
    switch (m->type) {
    case SQL_MSG_DESCRRES: {
        auto* dr = static_cast<sql_descrres_t*>(m->payload);
        sql_trace_text(cd, L2, "DESCRRES(");
        if (dr != nullptr && dr->rowtype != nullptr) {
            int n = sql_dmf_ttype_ncols(cd, dr->rowtype);
            for (int i = 0; i < n; i++)
                sql_printf(cd, L2, "%s%s", sql_dmf_ttype_colname(cd, dr->rowtype, i), i + 1 < n ? "," : "");
        }
        sql_trace_text(cd, L2, ") ");
        break;
    }
    case SQL_MSG_PARREQ: {
        auto** exprs = static_cast<sql_expr_t**>(m->payload);
        sql_trace_text(cd, L2, "PARREQ(");
        for (std::size_t i = 0; exprs != nullptr && exprs[i] != nullptr; i++) {
            if (i > 0)
                sql_trace_text(cd, L2, ",");
            sql_trace_expr(cd, L2, exprs[i], 0, nullptr, nullptr);
        }
        sql_trace_text(cd, L2, ") ");
        break;
    }
    case SQL_MSG_PAR: {
        auto* par = static_cast<sql_par_t*>(m->payload);
        // A PAR payload holds only a column index and a value, so the type needed to print it is
        // looked up through the destination unit. The "?" is a heap copy so that both outcomes can
        // be freed the same way below.
        rs_atype_t* t = sql_msg_paramtype(cd, m->dest, par);
        char* text = t != nullptr ? sql_dmf_aval_totext(cd, t, par->value) : sql_strdup(cd, "?");
        sql_printf(cd, L2, "PAR(%s) ", text);
        sql_free(cd, text);
        break;
    }
    case SQL_MSG_ORDER:
        sql_trace_text(cd, L2, "ORDER(");
        sql_trace_orderlist(cd, L2, static_cast<sql_orderitem_t**>(m->payload));
        sql_trace_text(cd, L2, ") ");
        break;
    case SQL_MSG_COND: {
        // Without a row type the input count passed on is 0, so the single NULL entry is not taken
        // for a usable type.
        rs_ttype_t* rowtypes[1] = {m->dest != nullptr ? m->dest->rowtype : nullptr};
        sql_trace_text(cd, L2, "COND(");
        sql_trace_cond(cd, L2, static_cast<sql_cond_t*>(m->payload), rowtypes[0] != nullptr ? 1 : 0, rowtypes,
                       nullptr);
        sql_trace_text(cd, L2, ")");
        break;
    }
    case SQL_MSG_PROJECT: {
        auto* flags = static_cast<int*>(m->payload);
        if (flags == nullptr) {
            sql_trace_text(cd, L2, "PROJECT(all) ");
            break;
        }
        sql_trace_text(cd, L2, "PROJECT(");
        // The flag array carries no length of its own; it has one int per column of the
        // destination unit.
        int n = m->dest != nullptr ? m->dest->ncols : 0;
        for (int i = 0; i < n; i++)
            sql_printf(cd, L2, i + 1 < n ? "%d," : "%d", flags[i]);
        sql_trace_text(cd, L2, ") ");
        break;
    }
    case SQL_MSG_OPTN: {
        int n = *static_cast<int*>(m->payload);
        // A count of 0 does not mean "no rows": it asks to optimize for the whole result.
        if (n == 0)
            sql_trace_text(cd, L2, "OPTN(all) ");
        else
            sql_printf(cd, L2, "OPTN(%d) ", n);
        break;
    }
    case SQL_MSG_EST: sql_trace_est(cd, L1, static_cast<sql_est_t*>(m->payload)); break;
    case SQL_MSG_FETCHRES: {
        sql_trace_text(cd, L2, "FETCHRES");
        rs_ttype_t* tt = sender_rowtype(graph, m);
        if (tt != nullptr && m->payload != nullptr)
            sql_trace_row(cd, L2, tt, static_cast<rs_tval_t*>(m->payload));
        break;
    }
    case SQL_MSG_COUNT:
        sql_printf(cd, L2, "COUNT(%ld) ", static_cast<long>(*static_cast<ss_int4_t*>(m->payload)));
        break;
    default: sql_trace_text(cd, L2, sql_msg_name(m->type)); break;
    }
}

// Must run before the handler, which may take over or change the payload that is printed here.
void trace_msg(sql_ctx_t* cd, sql_graph_t* graph, sql_msg_t* m, bool more)
{
    trace_unit(cd, graph, m->dest);
    sql_trace_text(cd, L1, " MESSAGE = ");
    trace_payload(cd, graph, m);
    sql_trace_text(cd, L1, " (");
    if (m->from == SQL_PORT_SELF)
        sql_trace_text(cd, L1, "self)");
    else if (m->from == SQL_PORT_PARENT)
        sql_trace_text(cd, L1, "parent)");
    else
        sql_printf(cd, L1, "%d)", m->from);
    if (more)
        sql_trace_text(cd, L1, " (more messages to same node)");
    sql_trace_text(cd, L1, "\n");
}

}  // namespace

const char* sql_msg_name(int type)
{
    return type >= SQL_MSG_DESCR && type <= SQL_MSG_EXPLOK ? msg_names[type] : msg_names[0];
}

// ------------------------------------------------------------ posting

void sql_msg_post(sql_ctx_t* cd, sql_graph_t* graph, int from, sql_unit_t* dest, int type, void* payload)
{
    // A join posts several messages per row: the records of messages run
    // are used again.
    sql_msg_t* m = graph->qfree;
    // A record taken from the free list still has its old contents, including a next pointer into
    // that list, so each field is set again below.
    if (m != nullptr)
        graph->qfree = m->next;
    else
        m = static_cast<sql_msg_t*>(sql_alloc(cd, sizeof(sql_msg_t)));
    m->from = from;
    m->dest = dest;
    m->type = type;
    m->payload = payload;
    m->next = nullptr;
    *graph->qtail = m;
    graph->qtail = &m->next;
}

// The unit's own index goes along as the port, which tells the parent which input answered. For a
// unit without a parent the destination is NULL, and sql_graph_runmsg turns such a message into
// the graph's result.
void sql_msg_toparent(sql_msgctx_t* mctx, int type, void* payload)
{
    sql_unit_t* u = mctx->unit;
    sql_msg_post(mctx->cd, mctx->graph, u->index, u->parent, type, payload);
}

void sql_msg_toinput(sql_msgctx_t* mctx, int i, int type, void* payload)
{
    sql_unit_t* u = mctx->unit;
    // No unit means that the request comes from outside the graph (sql_msg_toroot). It goes to the
    // root as if from a parent, and i is ignored.
    if (u == nullptr) {
        sql_msg_post(mctx->cd, mctx->graph, SQL_PORT_PARENT, mctx->graph->root, type, payload);
        return;
    }
    if (i < 0 || i >= u->ninputs || u->inputs[i] == nullptr) {
        sql_internalerror(mctx->cd, FNAME);
        return;
    }
    sql_msg_post(mctx->cd, mctx->graph, SQL_PORT_PARENT, u->inputs[i], type, payload);
}

// The port SQL_PORT_SELF keeps sql_graph_runmsg from recording this message as the unit's last
// request, so a unit can post work to itself without losing what its parent asked for.
void sql_msg_toself(sql_msgctx_t* mctx, int type, void* payload)
{
    sql_msg_post(mctx->cd, mctx->graph, SQL_PORT_SELF, mctx->unit, type, payload);
}

// Each input gets the same payload pointer. It therefore suits NULL or a payload that
// msg_freepayload leaves alone; one that it frees, such as PROJECT flags, would be freed once per
// input.
void sql_msg_toallinputs(sql_msgctx_t* mctx, int count, int type, void* payload)
{
    for (int i = 0; i < count; i++)
        sql_msg_toinput(mctx, i, type, payload);
}

void sql_msg_toroot(sql_ctx_t* cd, sql_graph_t* graph, int type, void* payload)
{
    sql_msgctx_t mctx{cd, graph, nullptr};
    sql_msg_toinput(&mctx, 0, type, payload);
}

// ------------------------------------------------------------ running

namespace {
// Frees the payload as the message table says, not the record.
void msg_freepayload(sql_ctx_t* cd, sql_msg_t* msg);
}  // namespace

// Runs one message and returns 0 when its handler failed, with the queue then emptied. What the
// handler posts goes to the tail and waits for later calls, so units never call each other
// directly through messages.
int sql_graph_runmsg(sql_ctx_t* cd, sql_graph_t* graph)
{
    sql_msg_t* m = graph->qhead;
    if (m == nullptr)
        return sql_internalerror(cd, FNAME);
    graph->qhead = m->next;
    graph->nmsgs++;
    // Taking off the last message leaves the tail pointing into its record, which is about to be
    // reused. It has to go back to the head field, or the next post would be lost.
    if (graph->qhead == nullptr)
        graph->qtail = &graph->qhead;
    if (cd->infolevel > 3) {
        bool more = false;
        for (sql_msg_t* q = graph->qhead; q != nullptr && !more; q = q->next)
            more = q->dest == m->dest;
        trace_msg(cd, graph, m, more);
    }
    sql_unit_t* u = m->dest;
    // A message to no unit ends the step: its type and payload go to the graph, and the payload is
    // not freed here. Only the record goes back to the free list.
    if (u == nullptr) {
        graph->restype = m->type;
        graph->respayload = m->payload;
        m->next = graph->qfree;
        graph->qfree = m;
        return 1;
    }
    // Set before the handler runs, because sql_msg_sendeot and sql_unit_explfanin read it. Answers
    // from inputs and messages to itself leave it unchanged.
    if (m->from == SQL_PORT_PARENT)
        u->lastreq = m->type;
    // sql_unit_explfanin counts the inputs' EXPLOK answers from zero, so the count must not carry
    // over from an earlier run.
    if (m->type == SQL_MSG_RESET)
        u->explok = 0;
    // New parameters, a new order or condition, or a reset can change which rows the unit gives,
    // so its old position no longer means anything.
    if (m->type == SQL_MSG_PAR || m->type == SQL_MSG_ORDER || m->type == SQL_MSG_COND || m->type == SQL_MSG_RESET)
        u->posstate = SQL_POS_NONE;
    int ok;
    if (u->type < SQL_UNIT_TABLE || u->type > SQL_UNIT_EXPLAIN) {
        sql_internalerror(cd, FNAME);
        ok = 1;
    } else if (unit_handlers[u->type] == nullptr) {
        sql_error(cd, nullptr, SQL_ERR_UNITNOTAVAIL);
        ok = 0;
    } else {
        sql_msgctx_t mctx{cd, graph, u};
        // The handler gets the address of the payload. To keep the payload or hand it on, it must
        // set it to NULL, as sql_msg_projecttwo does; what is left is freed just below.
        ok = unit_handlers[u->type](cd, u, m->type, &m->payload, m->from, &mctx);
    }
    msg_freepayload(cd, m);
    // The record joins the free list only now, after the handler, so that the handler's own posts
    // cannot overwrite the message it is still working on.
    m->next = graph->qfree;
    graph->qfree = m;
    // After a failure the waiting messages belong to an abandoned step. Dropping them keeps the
    // next step from starting with stale work.
    if (!ok)
        sql_graph_clearqueue(cd, graph);
    return ok;
}

void sql_graph_clearqueue(sql_ctx_t* cd, sql_graph_t* graph)
{
    while (graph->qhead != nullptr) {
        sql_msg_t* m = graph->qhead;
        // The head moves on before the record is freed, since its next field cannot be read
        // afterwards.
        graph->qhead = m->next;
        sql_msg_free(cd, m);
    }
    graph->qtail = &graph->qhead;
}

// The message must already be off the queue, as no link to it is mended here. The record goes back
// to the allocator, not to the graph's free list.
void sql_msg_free(sql_ctx_t* cd, sql_msg_t* msg)
{
    msg_freepayload(cd, msg);
    sql_free(cd, msg);
}

namespace {

// Frees only payloads that the message owns. COND, EST and FETCHRES reach the default case because
// they point at data a unit keeps: its condition copy, its estimate, its current row. A new
// message type with an allocated payload needs a case here.
void msg_freepayload(sql_ctx_t* cd, sql_msg_t* msg)
{
    void* p = msg->payload;
    if (p != nullptr) {
        switch (msg->type) {
        case SQL_MSG_DESCRRES: sql_descrres_free(cd, static_cast<sql_descrres_t*>(p)); break;
        case SQL_MSG_PARREQ: sql_ptrarr_free(cd, static_cast<sql_expr_t**>(p), sql_expr_free); break;
        case SQL_MSG_PAR: {
            auto* par = static_cast<sql_par_t*>(p);
            if (par->value != nullptr) {
                // The value can be freed only with its type, which is found through the
                // destination unit. The unit and its parameter row type must therefore still exist
                // when a waiting PAR message is dropped.
                rs_atype_t* t = sql_msg_paramtype(cd, msg->dest, par);
                if (t != nullptr)
                    sql_dmf_aval_free(cd, t, par->value);
            }
            sql_free(cd, par);
            break;
        }
        case SQL_MSG_PARTYPE: sql_dmf_ttype_free(cd, static_cast<rs_ttype_t*>(p)); break;
        case SQL_MSG_ORDER: sql_orderlist_free(cd, static_cast<sql_orderitem_t**>(p)); break;
        case SQL_MSG_PROJECT:
        case SQL_MSG_OPTN:
        case SQL_MSG_COUNT: sql_free(cd, p); break;
        case SQL_MSG_INSERT:
        case SQL_MSG_UPDATE: sql_dml_free(cd, static_cast<sql_dml_t*>(p)); break;
        default: break;
        }
    }
}

}  // namespace

// ------------------------------------------------------------ answers

void sql_msg_senddescrres(sql_msgctx_t* mctx, int** list1, int** list2)
{
    auto* dr = static_cast<sql_descrres_t*>(sql_alloc(mctx->cd, sizeof(sql_descrres_t)));
    // The row type stays the unit's and is only lent to the message, while the two lists are
    // copies that the message owns.
    dr->rowtype = mctx->unit->rowtype;
    dr->list1 = copy_intlist(mctx->cd, list1);
    dr->list2 = copy_intlist(mctx->cd, list2);
    sql_msg_toparent(mctx, SQL_MSG_DESCRRES, dr);
}

// The payload is the address of the unit's own estimate, not a copy, so a change made before the
// parent handles the message is what the parent sees.
void sql_msg_sendest(sql_msgctx_t* mctx)
{
    sql_msg_toparent(mctx, SQL_MSG_EST, &mctx->unit->est);
}

// The parent gets a pointer to the unit's current row. The unit must not free or replace that row
// while the message is waiting or the parent still reads it.
void sql_msg_sendrow(sql_msgctx_t* mctx)
{
    mctx->unit->posstate = SQL_POS_ROW;
    sql_msg_toparent(mctx, SQL_MSG_FETCHRES, mctx->unit->currow);
}

void sql_msg_sendeot(sql_msgctx_t* mctx)
{
    sql_unit_t* u = mctx->unit;
    // Running out of rows on FETCHFIRST or FETCH leaves the unit after its last row. After another
    // request, such as FETCHLAST, no position is kept.
    u->posstate = u->lastreq == SQL_MSG_FETCHFIRST || u->lastreq == SQL_MSG_FETCH ? SQL_POS_END : SQL_POS_NONE;
    sql_msg_toparent(mctx, SQL_MSG_EOT, nullptr);
}

void sql_msg_sendoptn(sql_msgctx_t* mctx, int i, long n)
{
    sql_msg_toinput(mctx, i, SQL_MSG_OPTN, new_int(mctx->cd, n));
}

void sql_msg_sendcount(sql_msgctx_t* mctx, long n)
{
    sql_msg_toparent(mctx, SQL_MSG_COUNT, new_int(mctx->cd, n));
}

// Each input gets its own copy of the flags, since each PROJECT message frees its payload. NULL
// flags stay NULL, and a negative ncols counts as 0.
void sql_msg_sendproject(sql_msgctx_t* mctx, int i, int ncols, const int* flags)
{
    sql_msg_toinput(mctx, i, SQL_MSG_PROJECT,
                    copy_ints(mctx->cd, flags, static_cast<std::size_t>(ncols > 0 ? ncols : 0)));
}

// The message owns copies of the expressions, so the caller keeps its own. When the map gives
// NULL, a new array takes its place, so that the receiver still gets an array.
void sql_msg_sendparreq(sql_ctx_t* cd, sql_expr_t** exprs, sql_msgctx_t* mctx)
{
    sql_expr_t** copies = sql_ptrarr_map(cd, exprs, sql_expr_copy);
    if (copies == nullptr)
        copies = sql_ptrarr_new<sql_expr_t>(cd);
    sql_msg_toparent(mctx, SQL_MSG_PARREQ, copies);
}

// A known row type is answered at once, without lists. Otherwise DESCR goes down to the inputs,
// and the unit can answer only after they have.
void sql_unit_describe(sql_msgctx_t* mctx)
{
    sql_unit_t* u = mctx->unit;
    if (u->rowtype != nullptr)
        sql_msg_senddescrres(mctx, nullptr, nullptr);
    else
        sql_msg_toallinputs(mctx, u->ninputs, SQL_MSG_DESCR, nullptr);
}

// Returns 1 when a message was posted, either the finished estimate or a request to one input, and
// 0 when no input has to be asked and the caller must go on itself.
int sql_unit_estreq(sql_msgctx_t* mctx)
{
    sql_unit_t* u = mctx->unit;
    if (u->estready) {
        sql_msg_sendest(mctx);
        return 1;
    }
    int remaining;
    switch (u->type) {
    case SQL_UNIT_ORDER: return 0;
    case SQL_UNIT_GROUP: remaining = u->ninputs - 1; break;
    // Only the inputs after the join's tables are asked, starting with the first of them. With 5
    // inputs and 3 tables, remaining is 2 and the request goes to input 5 - 2 = 3. A GROUP in the
    // same way skips input 0 and starts at input 1.
    case SQL_UNIT_JOIN: remaining = u->ninputs - u->u.join.ntables; break;
    default: sql_msg_toinput(mctx, 0, SQL_MSG_ESTREQ, nullptr); return 1;
    }
    if (remaining <= 0)
        return 0;
    sql_msg_toinput(mctx, u->ninputs - remaining, SQL_MSG_ESTREQ, nullptr);
    return 1;
}

void sql_unit_explfanin(sql_msgctx_t* mctx, int type)
{
    sql_unit_t* u = mctx->unit;
    if (type == SQL_MSG_EXPLPREP) {
        sql_msg_toallinputs(mctx, u->ninputs, SQL_MSG_EXPLPREP, nullptr);
        return;
    }
    // Only the answer that completes the count goes further: with 3 inputs the first two EXPLOK
    // stop here and the third moves on.
    u->explok++;
    if (u->explok != u->ninputs)
        return;
    // A unit without a parent has nobody to report to. It posts its last request to itself again,
    // so the request that was held up by the preparation now runs.
    if (u->parent != nullptr)
        sql_msg_toparent(mctx, SQL_MSG_EXPLOK, nullptr);
    else
        sql_msg_toself(mctx, u->lastreq, nullptr);
}

// The row is freed by means of the unit's row type, so this has to come before the row type is
// freed or replaced. Clearing the pointer makes a second call harmless.
void sql_unit_freerow(sql_ctx_t* cd, sql_unit_t* unit)
{
    if (unit->currow != nullptr) {
        sql_dmf_tval_free(cd, unit->rowtype, unit->currow);
        unit->currow = nullptr;
    }
}

// Finds the type of a parameter value from the unit the PAR message is addressed to. JOIN and
// GROUP units keep the parameters' row type as entry 0 of their row types, a UNION unit in
// partype; par->index is the column within it. For another unit type, or when the row type is not
// set, an internal error is raised and NULL returned.
rs_atype_t* sql_msg_paramtype(sql_ctx_t* cd, sql_unit_t* unit, sql_par_t* par)
{
    // Every ORDER unit passes PAR on: a sorting one too, as over each input
    // of a correlated EXCEPT ALL or INTERSECT ALL.
    while (unit != nullptr && unit->type == SQL_UNIT_ORDER && unit->ninputs > 0)
        unit = unit->inputs[0];
    rs_ttype_t* tt = nullptr;
    if (unit != nullptr) {
        switch (unit->type) {
        case SQL_UNIT_JOIN: tt = unit->u.join.rowtypes != nullptr ? unit->u.join.rowtypes[0] : nullptr; break;
        case SQL_UNIT_GROUP:
            tt = unit->u.group.subq.rowtypes != nullptr ? unit->u.group.subq.rowtypes[0] : nullptr;
            break;
        case SQL_UNIT_UNION: tt = unit->u.un.partype; break;
        default: break;
        }
    }
    if (tt == nullptr) {
        sql_internalerror(cd, FNAME);
        return nullptr;
    }
    return sql_dmf_ttype_coltype(cd, tt, par->index);
}

// ------------------------------------------------------------ payloads

sql_dml_t* sql_dml_copy(sql_ctx_t* cd, const sql_dml_t* dml, int ncols)
{
    auto* c = static_cast<sql_dml_t*>(sql_alloc(cd, sizeof(sql_dml_t)));
    // The flag arrays have a word per column of the payload's row type,
    // which for a row in the table's row type (a positioned UPDATE passing
    // an OPT or UNION unit) is not the unit's column count.
    if (dml->rowtype != nullptr)
        ncols = sql_dmf_ttype_ncols(cd, dml->rowtype);
    std::size_t nc = static_cast<std::size_t>(ncols > 0 ? ncols : 0);
    c->tablerow = dml->tablerow;
    // The row type is shared with the source, and sql_dml_free does not free it. It must outlive
    // the copy, whose row is freed with it.
    c->rowtype = dml->rowtype;
    c->row = dml->row != nullptr ? sql_dmf_tval_copy(cd, dml->rowtype, dml->row) : nullptr;
    c->setflags = copy_ints(cd, dml->setflags, nc);
    c->incrflags = copy_ints(cd, dml->incrflags, nc);
    c->n = dml->n;
    // With no checks the four arrays stay NULL, and sql_dml_free looks at them only when n is
    // above 0.
    c->cols = nullptr;
    c->ops = nullptr;
    c->types = nullptr;
    c->values = nullptr;
    if (dml->n > 0) {
        std::size_t n = static_cast<std::size_t>(dml->n);
        c->cols = copy_ints(cd, dml->cols, n);
        c->ops = copy_ints(cd, dml->ops, n);
        c->types = static_cast<rs_atype_t**>(sql_alloc(cd, n * sizeof(rs_atype_t*)));
        c->values = static_cast<rs_aval_t**>(sql_alloc(cd, n * sizeof(rs_aval_t*)));
        for (std::size_t i = 0; i < n; i++) {
            c->types[i] = sql_dmf_atype_copy(cd, dml->types[i]);
            c->values[i] = sql_dmf_aval_copy(cd, dml->types[i], dml->values[i]);
        }
    }
    return c;
}

// Releases what sql_dml_copy allocates; the row type is left to its owner. NULL is accepted.
void sql_dml_free(sql_ctx_t* cd, sql_dml_t* dml)
{
    if (dml == nullptr)
        return;
    if (dml->row != nullptr)
        sql_dmf_tval_free(cd, dml->rowtype, dml->row);
    sql_free(cd, dml->setflags);
    sql_free(cd, dml->incrflags);
    if (dml->n > 0) {
        sql_free(cd, dml->cols);
        sql_free(cd, dml->ops);
        for (int i = 0; i < dml->n; i++) {
            // The value goes before its type, because freeing the value needs the type.
            sql_dmf_aval_free(cd, dml->types[i], dml->values[i]);
            sql_dmf_atype_free(cd, dml->types[i]);
        }
        sql_free(cd, dml->types);
        sql_free(cd, dml->values);
    }
    sql_free(cd, dml);
}

// Leaves the row type alone, as it belongs to the unit that described itself.
void sql_descrres_free(sql_ctx_t* cd, sql_descrres_t* dr)
{
    if (dr == nullptr)
        return;
    sql_ptrarr_freeall(cd, dr->list1);
    sql_ptrarr_freeall(cd, dr->list2);
    sql_free(cd, dr);
}

// Returns 1 when a is the better estimate, -1 when b is, and 0 for a tie. The higher ordered value
// wins whatever the cost; after that the lower c1 * lines + c0 wins. For example, with equal
// ordered, 2 * 100 + 5 = 205 against 1 * 300 + 0 = 300 gives 1.
int sql_est_cmp(const sql_est_t* a, const sql_est_t* b)
{
    if (a->ordered != b->ordered)
        return a->ordered > b->ordered ? 1 : -1;
    // SQL_EST_OVERFLOW is a marker, not a line count, so it is dealt with before the
    // multiplication: an overflowed estimate loses to one that is not, and two of them tie.
    if (a->lines == SQL_EST_OVERFLOW)
        return b->lines == SQL_EST_OVERFLOW ? 0 : -1;
    if (b->lines == SQL_EST_OVERFLOW)
        return 1;
    ss_uint4_t ca = a->c1 * a->lines + a->c0;
    ss_uint4_t cb = b->c1 * b->lines + b->c0;
    if (ca == cb)
        return 0;
    return ca < cb ? 1 : -1;
}

// A missing payload raises an internal error, yet NULL is still returned, so the caller has to
// test the result.
sql_descrres_t* sql_msg_descrrespayload(sql_ctx_t* cd, void* payload)
{
    auto* dr = static_cast<sql_descrres_t*>(payload);
    if (dr == nullptr)
        sql_internalerror(cd, FNAME);
    return dr;
}

// Answers a PARREQ that cannot be met by raising an error on its first expression. The 0 is meant
// as the handler's result, which makes sql_graph_runmsg drop the waiting messages. An empty list
// is an internal error, as there is no expression to report.
int sql_unit_noouter(sql_ctx_t* cd, void* payload)
{
    auto** exprs = static_cast<sql_expr_t**>(payload);
    if (exprs == nullptr || exprs[0] == nullptr) {
        sql_internalerror(cd, FNAME);
        return 1;
    }
    sql_error_expr(cd, exprs[0]);
    return 0;
}

int sql_unit_passup(sql_msgctx_t* mctx, int type)
{
    switch (type) {
    case SQL_MSG_INSERTACK:
    case SQL_MSG_INSERTFAIL:
    case SQL_MSG_DELETEACK:
    case SQL_MSG_DELETEFAIL:
    case SQL_MSG_UPDATEACK:
    case SQL_MSG_UPDATEFAIL: sql_msg_toparent(mctx, type, nullptr); return 1;
    // Unlike the acknowledgements, which go up one for one, EXPLOK is counted, and the parent
    // hears of it once, when every input has answered.
    case SQL_MSG_EXPLOK: sql_unit_explfanin(mctx, type); return 1;
    default: sql_internalerror(mctx->cd, FNAME); return 1;
    }
}

void sql_msg_forwardcond(sql_msgctx_t* mctx, sql_cond_t** kept, int ninputs, void* cond)
{
    sql_ctx_t* cd = mctx->cd;
    // One copy serves all the inputs, because COND messages do not free their payload; the unit
    // owns it through *kept.
    sql_cond_t* copy = sql_cond_copy(cd, static_cast<sql_cond_t*>(cond));
    for (int i = 0; i < ninputs; i++)
        sql_msg_toinput(mctx, i, SQL_MSG_COND, copy);
    // The old copy is freed only after the new one is made, so cond may be *kept itself. COND
    // messages that carry the old copy must have been run by now, as they hold a bare pointer to
    // it.
    sql_cond_free(cd, *kept);
    *kept = copy;
}

void sql_msg_projecttwo(sql_msgctx_t* mctx, void** payload)
{
    auto* flags = static_cast<int*>(*payload);
    sql_msg_sendproject(mctx, 0, mctx->unit->ncols, flags);
    // The second input gets the original array and its message will free it. The caller's payload
    // pointer is then cleared, or sql_graph_runmsg would free the same array again.
    sql_msg_toinput(mctx, 1, SQL_MSG_PROJECT, flags);
    *payload = nullptr;
}
