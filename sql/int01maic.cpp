// int01maic: cursors: fetch in four directions by messages to the graph of
// a prepared SELECT, close, names, rows per fetch and the result type.
#include "sql/int01mai.h"

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01inf.h"
#include "sql/int01maii.h"
#include "sql/int02lex.h"
#include "sql/int03gra.h"
#include "sql/int04exe.h"

// Drives a SELECT's graph by messages: a request is posted at the root, the queue is run one
// message per step, and the answer is read from the graph once the queue is empty. A fresh cursor
// first sends its options and asks for an estimate, and the direction's own message goes out after
// that estimate has arrived. The statement's cursorstate, optnsent and estimate record how far
// this has come, so whatever sends the cursor back must clear the right ones. The rest keeps
// cursor names apart within a transaction and traces result columns to base tables.
static const char* const FNAME = "int01mai.c";

// Posts a request to the graph's root and runs the queue empty; 1, or 0
// after a failed run.
static int run_request(sql_ctx_t* cd, sql_graph_t* g, int type) {
    sql_msg_toroot(cd, g, type, nullptr);
    while (g->qhead != nullptr)
        if (!sql_graph_runmsg(cd, g))
            return 0;
    return 1;
}

// A graph made to start over: the old answer goes, so a result left from
// before the RESET is never read as the answer to the next request.
static void reset_graph(sql_ctx_t* cd, sql_graph_t* g) {
    sql_stmt_dropanswer(cd, g);
    // Saved after the drop and put back below, so callers do not see whatever answer type the
    // RESET run leaves behind.
    int restype = g->restype;
    if (!run_request(cd, g, SQL_MSG_RESET))
        sql_internalerror(cd, FNAME);
    g->restype = restype;
}

// Called before a request is posted, so that OPTN stands ahead of it in the queue. The graph
// argument receives OPTN and may be the source graph of an INSERT, while a restart goes to the
// statement's own graphs.
void sql_cursor_sendoptn(sql_ctx_t* cd, sql_stmt_t* stmt, sql_graph_t* graph) {
    if (stmt->cursorstate == 2) {
        // New parameter values: the source of an INSERT ... query is reset
        // with the target, so its search sees the values too.
        reset_graph(cd, stmt->graph);
        if (stmt->srcgraph != nullptr)
            reset_graph(cd, stmt->srcgraph);
        // The estimate was made for the old values; without it the caller posts ESTREQ before it
        // fetches again.
        stmt->estimate = nullptr;
        stmt->cursorstate = 0;
    }
    if (!stmt->optnsent) {
        // The message carries its own copy of the count, so a later sql_cursor_setfetchrows does
        // not change a message already queued.
        auto* n = static_cast<int*>(sql_alloc(cd, sizeof(int)));
        *n = stmt->fetchrows;
        sql_msg_toroot(cd, graph, SQL_MSG_OPTN, n);
        stmt->optnsent = 1;
    }
}

static const char* fetch_name(int msgtype) {
    switch (msgtype) {
    case SQL_MSG_FETCH: return "Fetch";
    case SQL_MSG_REVERSE: return "Reverse";
    case SQL_MSG_FETCHFIRST: return "Fetch first";
    default: return "Fetch last";
    }
}

// The step of every direction, with the direction's message.
static rs_tval_t* sql_cursor_fetchstep(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int* done, int msgtype) {
    // A call either runs one queued message or posts the next request. On a fresh cursor the first
    // call posts OPTN and ESTREQ, later calls run them, the call that sees EST posts the
    // direction's message, and the call that sees FETCHRES returns the row. *done is 0 while more
    // calls are needed and 1 for a row, the end or a failure.
    sql_ctx_t ctx;
    sql_ctx_init(&ctx, host, sys, stmt);
    sql_ctx_t* cd = &ctx;
    *done = 1;
    // REVERSE needs a cursor that has already been sent a fetch. Without one the answer is "no
    // row", and failed is left as it was.
    if (stmt->failed || stmt->type != SQL_STMT_SELECT ||
        (msgtype == SQL_MSG_REVERSE && stmt->cursorstate != 1))
        return nullptr;
    sql_graph_t* g = stmt->graph;
    // A request is under way. The direction is read again after EST, so a caller stays with the
    // same step function until *done is 1.
    if (g->qhead != nullptr) {
        if (!sql_graph_runmsg(cd, g)) {
            stmt->failed = 1;
            return nullptr;
        }
        if (g->qhead != nullptr) {
            *done = 0;
            return nullptr;
        }
        switch (g->restype) {
        case SQL_MSG_FETCHRES:
        case SQL_MSG_EOT:
            if (cd->infolevel > 1) {
                sql_printf(cd, 2, "%s required %ld node messages\n", fetch_name(msgtype), g->nmsgs);
                g->nmsgs = 0;
            }
            // The row stays in the graph's respayload: the caller borrows it and must not free it.
            stmt->fetched = g->restype == SQL_MSG_FETCHRES ? static_cast<rs_tval_t*>(g->respayload) : nullptr;
            return stmt->fetched;
        case SQL_MSG_EST:
            // ESTREQ goes out only while no estimate is held, so a second one means the messages
            // are out of step.
            if (stmt->estimate != nullptr) {
                sql_internalerror(cd, FNAME);
                stmt->failed = 1;
                return nullptr;
            }
            stmt->estimate = static_cast<sql_est_t*>(g->respayload);
            // The estimate now belongs to the statement, and dropping the graph's answer must not
            // reach it.
            g->respayload = nullptr;
            break;
        default:
            sql_internalerror(cd, FNAME);
            stmt->failed = 1;
            return nullptr;
        }
    } else if (!sql_stmt_checkparams(cd, stmt)) {
        // A marker without a value would be read as a null pointer.
        stmt->failed = 1;
        return nullptr;
    }
    if (stmt->currow != nullptr) {
        // The row a positioned UPDATE left goes with the position.
        sql_unit_t* ju = sql_stmt_joinunit(stmt);
        // The row has the layout of the join's first input, not of the result, so it is freed with
        // that type.
        sql_dmf_tval_free(cd, ju->u.join.rowtypes[1], stmt->currow);
        stmt->currow = nullptr;
    }
    // Must come before the test of estimate: a restart in here clears it, and ESTREQ has to be
    // sent instead of the direction.
    sql_cursor_sendoptn(cd, stmt, g);
    if (stmt->estimate != nullptr) {
        sql_msg_toroot(cd, g, msgtype, nullptr);
        stmt->cursorstate = 1;
    } else {
        sql_msg_toroot(cd, g, SQL_MSG_ESTREQ, nullptr);
    }
    *done = 0;
    return nullptr;
}

rs_tval_t* sql_cursor_fetchnextstep(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int* done) {
    return sql_cursor_fetchstep(host, sys, stmt, done, SQL_MSG_FETCH);
}
rs_tval_t* sql_cursor_fetchprevstep(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int* done) {
    return sql_cursor_fetchstep(host, sys, stmt, done, SQL_MSG_REVERSE);
}
rs_tval_t* sql_cursor_fetchfirststep(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int* done) {
    return sql_cursor_fetchstep(host, sys, stmt, done, SQL_MSG_FETCHFIRST);
}
rs_tval_t* sql_cursor_fetchlaststep(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int* done) {
    return sql_cursor_fetchstep(host, sys, stmt, done, SQL_MSG_FETCHLAST);
}

using fetchstep_fn = rs_tval_t* (*)(rs_sysi_t*, sql_sys_t*, sql_stmt_t*, int*);

// nullptr stands for the end of the rows, a refused call and a failure alike; stmt->failed tells
// the last one apart.
static rs_tval_t* fetch_loop(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, fetchstep_fn step) {
    int done = 0;
    rs_tval_t* row = nullptr;
    while (!done)
        row = step(host, sys, stmt, &done);
    return row;
}

rs_tval_t* sql_cursor_fetchnext(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt) {
    return fetch_loop(host, sys, stmt, sql_cursor_fetchnextstep);
}
rs_tval_t* sql_cursor_fetchprev(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt) {
    return fetch_loop(host, sys, stmt, sql_cursor_fetchprevstep);
}
rs_tval_t* sql_cursor_fetchfirst(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt) {
    return fetch_loop(host, sys, stmt, sql_cursor_fetchfirststep);
}
rs_tval_t* sql_cursor_fetchlast(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt) {
    return fetch_loop(host, sys, stmt, sql_cursor_fetchlaststep);
}

void sql_cursor_close(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt) {
    if (stmt->graph == nullptr)
        return;
    sql_ctx_t ctx;
    sql_ctx_init(&ctx, host, sys, stmt);
    // The RESET run empties the queue, so messages of a half-finished fetch have to go first or
    // they would be run too.
    sql_graph_clearqueue(&ctx, stmt->graph);
    reset_graph(&ctx, stmt->graph);
    stmt->graph->restype = 0;
    stmt->cursorstate = 0;
    stmt->estimate = nullptr;
    // With optnsent, estimate and cursorstate cleared, the next fetch begins like the first one,
    // even after a failure.
    stmt->optnsent = 0;
    stmt->failed = 0;
}

sql_stmt_t* sql_cursor_findbyname(sql_sys_t* sys, tb_trans_t* trans, const char* name) {
    for (sql_stmt_t* s = sys->stmts; s != nullptr; s = s->next) {
        if (s->trans != trans)
            continue;
        // A nullptr name matches the transaction's first statement, named or not.
        if (name == nullptr || (s->cursorname != nullptr && sql_strcmp(s->cursorname, name) == 0))
            return s;
    }
    return nullptr;
}

int sql_cursor_setname(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, const char* name) {
    sql_ctx_t ctx;
    sql_ctx_init(&ctx, host, sys, stmt);
    // Names are unique within a transaction only. A listed statement that already bears the name
    // counts as well, so setting the same name twice returns 0.
    if (name != nullptr && sql_cursor_findbyname(sys, stmt->trans, name) != nullptr)
        return 0;
    sql_free(&ctx, stmt->cursorname);
    stmt->cursorname = name != nullptr ? sql_strdup(&ctx, name) : nullptr;
    return 1;
}

void sql_cursor_setfetchrows(rs_sysi_t*, sql_sys_t*, sql_stmt_t* stmt, int n) {
    if (n == stmt->fetchrows)
        return;
    stmt->fetchrows = n;
    // The position is kept, as cursorstate is not touched; the next step sends OPTN and asks for a
    // new estimate.
    stmt->optnsent = 0;
    stmt->estimate = nullptr;
}

rs_ttype_t* sql_stmt_resulttype(rs_sysi_t*, sql_sys_t*, sql_stmt_t* stmt) {
    return stmt->type == SQL_STMT_SELECT ? stmt->rowtype : nullptr;
}

// The base table result column j of the graph comes from, "" when the
// column is computed.
static char* coltable(sql_ctx_t* cd, sql_graph_t* g, int j) {
    // Follows column j down from the root. A JOIN renumbers it: with colinput[2] = 1 and colcol[2]
    // = 4, column 2 becomes column 4 of inputs[0]. Each return hands out a string of its own, ""
    // included.
    sql_unit_t* u = g->root;
    while (u != nullptr) {
        switch (u->type) {
        case SQL_UNIT_TABLE: {
            char buf[SQL_ERRTEXT_SIZE];
            sql_tabname_t* t = u->u.tab.tabname;
            return sql_strdup(cd, sql_qualname_print(buf, sizeof buf, t->name, t->schema, t->suffix));
        }
        case SQL_UNIT_JOIN: {
            const sql_joinpart_t& jp = u->u.join;
            // Inputs are numbered from 1 in colinput, so 0 or less means that no input column is
            // copied.
            if (jp.colinput == nullptr || j < 0 || j >= u->ncols || jp.colinput[j] <= 0 ||
                jp.colinput[j] > u->ninputs)
                return sql_strdup(cd, "");
            int in = jp.colinput[j];
            j = jp.colcol[j];
            u = u->inputs[in - 1];
            break;
        }
        case SQL_UNIT_ORDER:
        case SQL_UNIT_UNION:
        // These pass j on unchanged; for a UNION the first input alone gives the name.
        case SQL_UNIT_OPT: u = u->inputs[0]; break;
        case SQL_UNIT_GROUP:
        case SQL_UNIT_EXPLAIN: return sql_strdup(cd, "");
        default: sql_internalerror(cd, FNAME); return sql_strdup(cd, "");
        }
    }
    return sql_strdup(cd, "");
}

const char* sql_stmt_coltablename(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int i) {
    if (stmt->type != SQL_STMT_SELECT || stmt->rowtype == nullptr)
        return "";
    sql_ctx_t ctx;
    sql_ctx_init(&ctx, host, sys, stmt);
    int n = sql_dmf_ttype_ncols(&ctx, stmt->rowtype);
    if (i < 0 || i >= n)
        return "";
    // The names of all columns are worked out at the first call and kept in the statement, so the
    // returned string is not the caller's to free.
    if (stmt->tablenames == nullptr) {
        stmt->tablenames = static_cast<char**>(sql_alloc(&ctx, sizeof(char*) * (n + 1)));
        for (int j = 0; j < n; j++)
            stmt->tablenames[j] = coltable(&ctx, stmt->graph, j);
        stmt->tablenames[n] = nullptr;
    }
    return stmt->tablenames[i];
}
