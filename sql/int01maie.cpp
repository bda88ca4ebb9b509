// int01maie: statement execution: the dispatch of DDL and administration
// to host calls, INSERT rows and the message loops of INSERT and DELETE,
// COMMIT and ROLLBACK in steps.
#include "sql/int01mai.h"

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01maii.h"
#include "sql/int02lex.h"
#include "sql/int03gra.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"

// Execution has two parts: a start that finishes DDL at once or posts the first message, and steps
// that run one queued message or turn a finished answer into the next request. UPDATE and DELETE
// fetch from and change through a single graph. INSERT from a query moves between two, where the
// source gives a row and the target acknowledges it before the next is fetched. COMMIT and
// ROLLBACK do their work in the steps, as the host may need several calls. Rows are counted when
// their acknowledgement arrives.
static const char* const FNAME = "int01mai.c";

using sql_namefn_t = int (*)(sql_ctx_t*, tb_trans_t*, const char*, su_err_t**);

// Describes a statement that needs nothing but one name: the host function, the statement type
// that selects it and the error number for a refusal.
struct sql_dispatch_row_t {
    sql_namefn_t fn;
    int type;
    int errcode;
};

// Searched by type when a statement starts; CREATE SCHEMA, for instance, finds
// sql_dmf_schema_create and error 44. The row with a nullptr function ends the search, so new rows
// go before it.
static const sql_dispatch_row_t dispatch[] = {
    {sql_dmf_trans_savepoint, SQL_STMT_SAVEPOINT, 41}, {sql_dmf_schema_create, SQL_STMT_CREATESCHEMA, 44},
    {sql_dmf_schema_drop, SQL_STMT_DROPSCHEMA, 45},    {sql_dmf_user_drop, SQL_STMT_DROPUSER, 68},
    {sql_dmf_role_create, SQL_STMT_CREATEROLE, 69},    {sql_dmf_role_drop, SQL_STMT_DROPROLE, 70},
    {nullptr, 0, 0},
};

// ------------------------------------------------------------ INSERT rows

static int pseudo(sql_ctx_t* cd, rs_ttype_t* tt, int c) {
    return sql_dmf_atype_ispseudo(cd, sql_dmf_ttype_coltype(cd, tt, c));
}

// The row is checked against the statement's row type; it is built in wt,
// column c of the row type at wt's column colof[c] (NULL: the row type
// itself, column c).
static rs_tval_t* buildrow(sql_ctx_t* cd, sql_stmt_t* s, rs_tval_t* srcrow, int** mask, rs_ttype_t* wt,
                           const int* colof) {
    // Pairs source values with target columns one by one. j counts targets, c is the column in the
    // statement's row type and wc the column in the row being built. The caller owns the row
    // returned; nullptr means that an error has been raised and the row freed.
    rs_ttype_t* tt = s->rowtype;
    int ncols = sql_dmf_ttype_ncols(cd, tt);
    int fromquery = s->srcgraph != nullptr;
    int nsrc = fromquery ? sql_dmf_ttype_ncols(cd, s->srcrowtype) : 0;
    long ntarget = s->inscols != nullptr ? static_cast<long>(sql_ptrarr_len(s->inscols)) : ncols;
    if (colof == nullptr)
        wt = tt;
    rs_tval_t* row = sql_dmf_tval_create(cd, wt);
    int* given = sql_intarr_zalloc(cd, static_cast<std::size_t>(ncols));
    sql_item_t* item = s->insvalues;
    int si = 0;
    long j = 0;
    int ok = 1;
    rs_ttype_t* notypes[1] = {nullptr};
    rs_tval_t* norows[1] = {nullptr};
    for (;;) {
        // Without a column list pseudo columns are passed over: if column 0 of three is one, two
        // values go to columns 1 and 2. This comes before the end test, so pseudo columns at the
        // end do not count as targets lacking a value.
        if (s->inscols == nullptr)
            while (j < ntarget && pseudo(cd, tt, static_cast<int>(j)))
                j++;
        bool srcleft = fromquery ? si < nsrc : item != nullptr;
        // Stops as soon as either side runs out. Whether both ended together is tested after the
        // loop.
        if (!srcleft || j >= ntarget)
            break;
        int c = static_cast<int>(j);
        if (s->inscols != nullptr) {
            sql_colref_t* cr = s->inscols[j];
            c = cr->table != nullptr ? -1 : sql_dmf_ttype_findcol(cd, tt, cr->name);
            if (c < 0) {
                // The target's row type leaves pseudo columns out: one
                // named here is one of the table's own.
                if (cr->table == nullptr && sql_stmt_targetpseudo(cd, s, cr->name))
                    sql_error(cd, nullptr, 65);
                else
                    sql_error_colname(cd, 13, cr);
                ok = 0;
                break;
            }
            // The column was already named earlier in the list.
            if (given[c]) {
                sql_error(cd, nullptr, 25);
                ok = 0;
                break;
            }
            if (pseudo(cd, tt, c)) {
                sql_error(cd, nullptr, 65);
                ok = 0;
                break;
            }
        }
        rs_atype_t* ct = sql_dmf_ttype_coltype(cd, tt, c);
        // With a query as source and no source row, just the columns and their number are checked,
        // and no value is assigned.
        if (fromquery ? srcrow != nullptr : true) {
            // Values are assigned into the row's own column: a prepared
            // INSERT run many times copies each value once.
            int wc = colof != nullptr ? colof[c] : c;
            rs_atype_t* wct = sql_dmf_ttype_coltype(cd, wt, wc);
            rs_aval_t* v = sql_dmf_tval_aval(cd, wt, row, wc);
            int vok = 1;
            su_err_t* errh = nullptr;
            sql_expr_t* e = fromquery ? nullptr : item->expr;
            if (fromquery) {
                rs_atype_t* st = sql_dmf_ttype_coltype(cd, s->srcrowtype, si);
                vok = sql_dmf_aval_assign(cd, wct, v, st, sql_dmf_tval_aval(cd, s->srcrowtype, srcrow, si), &errh);
            } else if (e == nullptr) {
                // An item without an expression is a NULL. Whether it is allowed is asked of the
                // statement's row type, even if the row is built in another layout.
                vok = sql_dmf_atype_nullallowed(cd, ct);
                if (vok)
                    sql_dmf_aval_setnull(cd, wct, v);
            } else if ((e->kind == SQL_EXPR_CONST || e->kind == SQL_EXPR_PARAM) && e->tv != nullptr &&
                       e->tv->type != nullptr && e->tv->value != nullptr) {
                // A constant or a set marker is assigned from where it is.
                vok = sql_dmf_aval_assign(cd, wct, v, e->tv->type, e->tv->value, &errh);
            } else {
                rs_atype_t* et = nullptr;
                rs_aval_t* ev = nullptr;
                // The type and row arrays hold only nullptr, as a value in VALUES has no table to
                // read from. The value is first computed on its own, then converted to the
                // column's type.
                vok = sql_expr_eval(cd, e, notypes, norows, &et, &ev, nullptr, nullptr, nullptr, 0);
                if (vok)
                    vok = sql_dmf_aval_assign(cd, wct, v, et, ev, &errh);
                // Freed after a failure as well, since the evaluation may have set one of the two
                // before it failed.
                if (ev != nullptr)
                    sql_dmf_aval_free(cd, et, ev);
                if (et != nullptr)
                    sql_dmf_atype_free(cd, et);
            }
            if (!vok) {
                sql_error(cd, errh, 6, sql_dmf_ttype_colname(cd, tt, c));
                ok = 0;
                break;
            }
        }
        given[c] = 1;
        j++;
        if (fromquery)
            si++;
        else
            item = item->next;
    }
    if (ok) {
        // Both sides must end together. (A, B) with one value leaves j at 1 of 2, and with three
        // values an item is left over; both are error 24, or 85 when a query is the source.
        bool srcleft = fromquery ? si < nsrc : item != nullptr;
        if (srcleft || j < ntarget) {
            sql_error(cd, nullptr, fromquery ? 85 : 24);
            ok = 0;
        }
    }
    // Without a mask pointer the caller wants the row alone, so the flags are freed here.
    if (!ok || mask == nullptr) {
        sql_free(cd, given);
        if (!ok) {
            sql_dmf_tval_free(cd, wt, row);
            return nullptr;
        }
        return row;
    }
    // The flags must be numbered like the row. With colof {2, 0} and a value for column 0 only,
    // flags[2] is set and the others stay 0.
    if (colof != nullptr) {
        int nw = sql_dmf_ttype_ncols(cd, wt);
        int* flags = sql_intarr_zalloc(cd, static_cast<std::size_t>(nw > 0 ? nw : 1));
        for (int c = 0; c < ncols; c++)
            if (given[c])
                flags[colof[c]] = 1;
        sql_free(cd, given);
        given = flags;
    }
    *mask = given;
    return row;
}

rs_tval_t* sql_insert_buildrow(sql_ctx_t* cd, sql_stmt_t* s, rs_tval_t* srcrow, int** mask) {
    return buildrow(cd, s, srcrow, mask, nullptr, nullptr);
}

// When the root is a JOIN whose every column copies a column of its one
// input, the input's row type and the column each copies: the row is then
// built there, and the JOIN hands it on without building it again.
static bool totable(sql_ctx_t* cd, sql_stmt_t* s, rs_ttype_t** p_tt, const int** p_colof) {
    // The two results are written on success only, so after false the caller's pointers are still
    // nullptr and the row is built in the statement's own layout.
    sql_unit_t* u = s->graph->root;
    if (u == nullptr || u->type != SQL_UNIT_JOIN || u->ninputs != 1 ||
        u->ncols != sql_dmf_ttype_ncols(cd, s->rowtype))
        return false;
    const sql_joinpart_t& j = u->u.join;
    // Inputs count from 1, so rowtypes[1] describes the one input.
    if (!j.updatable || j.colinput == nullptr || j.colcol == nullptr || j.rowtypes == nullptr ||
        j.rowtypes[1] == nullptr)
        return false;
    // Any other number, such as that of a computed column, has no place in the input's row, so the
    // whole shortcut is given up.
    for (int c = 0; c < u->ncols; c++)
        if (j.colinput[c] != 1)
            return false;
    *p_tt = j.rowtypes[1];
    *p_colof = j.colcol;
    return true;
}

static int insert_sendrow(sql_ctx_t* cd, sql_stmt_t* s) {
    // The source row is borrowed from the source graph's last answer, so it must be used before
    // the next FETCH is sent there.
    rs_tval_t* src = s->srcgraph != nullptr ? static_cast<rs_tval_t*>(s->srcgraph->respayload) : nullptr;
    int* mask = nullptr;
    rs_ttype_t* wt = nullptr;
    const int* colof = nullptr;
    bool table = totable(cd, s, &wt, &colof);
    rs_tval_t* row = buildrow(cd, s, src, &mask, wt, table ? colof : nullptr);
    if (row == nullptr)
        return 0;
    auto* dml = static_cast<sql_dml_t*>(sql_alloc(cd, sizeof(sql_dml_t)));
    *dml = sql_dml_t{};
    // tablerow, rowtype and the numbering of setflags have to agree: all three follow either the
    // input's layout or the statement's.
    dml->tablerow = table ? 1 : 0;
    dml->rowtype = table ? wt : s->rowtype;
    dml->row = row;
    dml->setflags = mask;
    // The row and its flags travel with the message and are not freed here.
    sql_msg_toroot(cd, s->graph, SQL_MSG_INSERT, dml);
    return 1;
}

// ------------------------------------------------------------ the handlers of DDL and administration

static int exec_ddl(sql_ctx_t* cd, sql_stmt_t* s) {
    sql_parsetree_t* t = s->parsetree;
    su_err_t* errh = nullptr;
    switch (s->type) {
    case SQL_STMT_DROPTABLE:
    case SQL_STMT_DROPVIEW: {
        sql_tabname_t* n = t->u.drop.name;
        int drop = s->type == SQL_STMT_DROPTABLE;
        int ok = drop ? sql_dmf_table_drop(cd, cd->trans, n->name, n->schema, &errh)
                      : sql_dmf_view_drop(cd, cd->trans, n->name, n->schema, &errh);
        if (!ok)
            sql_error_name(cd, errh, drop ? 5 : 11, n->name, n->schema, n->suffix);
        return ok;
    }
    case SQL_STMT_CREATEUSER:
    case SQL_STMT_ALTERUSER: {
        // ALTER USER goes through the same host call as CREATE USER; the flag and the error number
        // tell them apart.
        int alter = s->type == SQL_STMT_ALTERUSER;
        if (!sql_dmf_user_create(cd, cd->trans, t->u.user.name, t->u.user.password, alter, &errh)) {
            sql_error(cd, errh, alter ? 67 : 66, t->u.user.name);
            return 0;
        }
        return 1;
    }
    case SQL_STMT_SET:
        if (!sql_dmf_set(cd, cd->trans, t->u.set.text, &errh)) {
            sql_error(cd, errh, 81);
            return 0;
        }
        return 1;
    case SQL_STMT_CREATETABLE: return sql_exec_createtable(cd, s);
    case SQL_STMT_CREATEVIEW: return sql_exec_createview(cd, s);
    case SQL_STMT_CREATEINDEX: return sql_exec_createindex(cd, s);
    case SQL_STMT_GRANT: return sql_exec_grant(cd, s);
    // GRANTROLE and REVOKEROLE are what is left of the types that sql_stmt_executestart sends
    // here. A new type needs a case above as well as a place in that list, or it would be run as a
    // role grant.
    default: return sql_exec_grantrole(cd, s);
    }
}

// ------------------------------------------------------------ execute

int sql_stmt_execute(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt) {
    if (!sql_stmt_executestart(host, sys, stmt))
        return 0;
    int done = 0;
    // At least one step follows even when the start has done all the work. For a statement without
    // a graph, other than COMMIT and ROLLBACK, that step merely reports the end.
    while (!done)
        if (!sql_stmt_executestep(host, sys, stmt, &done))
            return 0;
    return 1;
}

// FETCHFIRST once the estimate is known, else ESTREQ, to the graph's root.
static void send_first(sql_ctx_t* cd, sql_stmt_t* s, sql_graph_t* g) {
    // Options first, since a restart in there clears the estimate and so decides which message
    // follows. A repeated run that still has its estimate goes straight to FETCHFIRST.
    sql_cursor_sendoptn(cd, s, g);
    sql_msg_toroot(cd, g, s->estimate != nullptr ? SQL_MSG_FETCHFIRST : SQL_MSG_ESTREQ, nullptr);
}

int sql_stmt_executestart(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt) {
    sql_ctx_t ctx;
    sql_ctx_init(&ctx, host, sys, stmt);
    sql_ctx_t* cd = &ctx;
    stmt->rowcount = 0;
    int t = stmt->type;
    switch (t) {
    case SQL_STMT_CREATETABLE:
    case SQL_STMT_DROPTABLE:
    case SQL_STMT_CREATEVIEW:
    case SQL_STMT_DROPVIEW:
    case SQL_STMT_CREATEINDEX:
    case SQL_STMT_GRANT:
    case SQL_STMT_CREATEUSER:
    case SQL_STMT_ALTERUSER:
    case SQL_STMT_GRANTROLE:
    case SQL_STMT_REVOKEROLE:
    case SQL_STMT_SET: return exec_ddl(cd, stmt);
    default: break;
    }
    for (const sql_dispatch_row_t* r = dispatch; r->fn != nullptr; r++)
        if (r->type == t) {
            su_err_t* errh = nullptr;
            const char* name = stmt->parsetree->u.named.name;
            if (!r->fn(cd, cd->trans, name, &errh)) {
                sql_error(cd, errh, r->errcode, name);
                return 0;
            }
            return 1;
        }
    // A nonzero cursorid means a change at a cursor's position, which has its own start and step.
    // It is tested first, so such a statement does not begin a search.
    if (stmt->cursorid != 0)
        return sql_positioned_start(cd, stmt);
    switch (t) {
    // A SELECT is run by fetching from its cursor, not by executing it.
    case SQL_STMT_SELECT: sql_error(cd, nullptr, 53); return 0;
    case SQL_STMT_INSERT:
        if (!sql_stmt_checkparams(cd, stmt))
            return 0;
        if (stmt->srcgraph != nullptr) {
            // DESCRRES on the target stands for "no insert under way", so the first step looks at
            // the source's answer.
            stmt->graph->restype = SQL_MSG_DESCRRES;
            send_first(cd, stmt, stmt->srcgraph);
            return 1;
        }
        // One row means one message: the steps then wait for its acknowledgement.
        return insert_sendrow(cd, stmt);
    case SQL_STMT_UPDATE:
    case SQL_STMT_DELETE:
        if (!sql_stmt_checkparams(cd, stmt))
            return 0;
        send_first(cd, stmt, stmt->graph);
        return 1;
    case SQL_STMT_DROPINDEX: {
        su_err_t* errh = nullptr;
        sql_tabname_t* n = stmt->parsetree->u.drop.name;
        if (!sql_dmf_index_drop(cd, cd->trans, n->name, n->schema, &errh)) {
            sql_error_name(cd, errh, 43, n->name, n->schema, nullptr);
            return 0;
        }
        return 1;
    }
    // COMMIT and ROLLBACK come through here with nothing done yet.
    default: return 1;
    }
}

static int take_estimate(sql_ctx_t* cd, sql_stmt_t* s, sql_graph_t* g) {
    // ESTREQ is sent only when no estimate is held, so a second one is an internal error.
    if (s->estimate != nullptr) {
        sql_internalerror(cd, FNAME);
        return 0;
    }
    s->estimate = static_cast<sql_est_t*>(g->respayload);
    // The statement has taken the estimate over, and the graph must not drop it with its answer.
    g->respayload = nullptr;
    sql_msg_toroot(cd, g, SQL_MSG_FETCHFIRST, nullptr);
    return 1;
}

static int insert_query_step(sql_ctx_t* cd, sql_stmt_t* s, int* done) {
    // Reached with both queues empty. For one row the answers come as EST, FETCHRES, INSERTACK and
    // EOT, and the messages sent in reply are FETCHFIRST, INSERT and FETCH. The target is looked
    // at first, because an acknowledgement there has to be dealt with before the source's older
    // answer is read again.
    sql_graph_t* g = s->graph;
    sql_graph_t* src = s->srcgraph;
    switch (g->restype) {
    case SQL_MSG_INSERTACK:
        s->rowcount++;
        // Back to the idle mark, so that the acknowledgement is counted once and the next look
        // goes to the source.
        g->restype = SQL_MSG_DESCRRES;
        sql_msg_toroot(cd, src, SQL_MSG_FETCH, nullptr);
        return 1;
    case SQL_MSG_INSERTFAIL: return 0;
    case SQL_MSG_DESCRRES: break;
    default: sql_internalerror(cd, FNAME); return 0;
    }
    switch (src->restype) {
    case SQL_MSG_EST: return take_estimate(cd, s, src);
    case SQL_MSG_FETCHRES: return insert_sendrow(cd, s);
    case SQL_MSG_EOT: *done = 1; return 1;
    default: sql_internalerror(cd, FNAME); return 0;
    }
}

// Searched UPDATE and DELETE: each row fetched is changed, then the next.
static int change_step(sql_ctx_t* cd, sql_stmt_t* s, int* done) {
    // Two rows in an UPDATE give EST, FETCHRES, UPDATEACK, FETCHRES, UPDATEACK, EOT and a rowcount
    // of 2. The next FETCH waits for the acknowledgement, so a row is changed before the position
    // moves on.
    sql_graph_t* g = s->graph;
    switch (g->restype) {
    case SQL_MSG_EST: return take_estimate(cd, s, g);
    case SQL_MSG_FETCHRES:
        if (s->type == SQL_STMT_UPDATE) {
            // Builds the new values from the row just fetched; nullptr ends the statement as a
            // failure.
            sql_dml_t* dml = sql_update_buildmsg(cd, s->rowtype, static_cast<rs_tval_t*>(g->respayload),
                                                 s->setlist, s->checkcond, 0);
            if (dml == nullptr)
                return 0;
            sql_msg_toroot(cd, g, SQL_MSG_UPDATE, dml);
        } else {
            // Carries no row: the one meant is the one the graph has just fetched.
            sql_msg_toroot(cd, g, SQL_MSG_DELETE, nullptr);
        }
        return 1;
    case SQL_MSG_EOT: *done = 1; return 1;
    case SQL_MSG_UPDATEACK:
    case SQL_MSG_DELETEACK:
        s->rowcount++;
        sql_msg_toroot(cd, g, SQL_MSG_FETCH, nullptr);
        return 1;
    case SQL_MSG_UPDATEFAIL:
    case SQL_MSG_DELETEFAIL: return 0;
    default: sql_internalerror(cd, FNAME); return 0;
    }
}

int sql_stmt_executestep(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int* done) {
    sql_ctx_t ctx;
    sql_ctx_init(&ctx, host, sys, stmt);
    sql_ctx_t* cd = &ctx;
    *done = 0;
    if (stmt->cursorid != 0)
        return sql_positioned_step(cd, stmt, done);
    if (stmt->graph != nullptr) {
        // One message a call, the source's ahead of the target's. The code below runs only when
        // both queues are empty, so the restype it reads belongs to a finished request.
        if (stmt->srcgraph != nullptr && stmt->srcgraph->qhead != nullptr)
            return sql_graph_runmsg(cd, stmt->srcgraph);
        if (stmt->graph->qhead != nullptr)
            return sql_graph_runmsg(cd, stmt->graph);
        switch (stmt->type) {
        case SQL_STMT_INSERT:
            if (stmt->srcgraph != nullptr)
                return insert_query_step(cd, stmt, done);
            if (stmt->graph->restype == SQL_MSG_INSERTACK) {
                stmt->rowcount++;
                *done = 1;
                return 1;
            }
            if (stmt->graph->restype == SQL_MSG_INSERTFAIL)
                return 0;
            sql_internalerror(cd, FNAME);
            return 0;
        case SQL_STMT_UPDATE:
        case SQL_STMT_DELETE: return change_step(cd, stmt, done);
        default: sql_error(cd, nullptr, 53); return 0;
        }
    }
    su_err_t* errh = nullptr;
    // The host sets this to 0 when it needs another call. The step then returns 1 with *done still
    // 0, and ok is not looked at until the host has finished.
    int hostdone = 1;
    if (stmt->type == SQL_STMT_COMMIT) {
        int ok = sql_dmf_trans_commit(cd, cd->trans, &hostdone, &errh);
        if (!hostdone)
            return 1;
        if (!ok) {
            sql_error(cd, errh, 39);
            return 0;
        }
    } else if (stmt->type == SQL_STMT_ROLLBACK) {
        int ok = sql_dmf_trans_rollback(cd, cd->trans, stmt->parsetree->u.named.name, &hostdone, &errh);
        if (!hostdone)
            return 1;
        if (!ok) {
            sql_error(cd, errh, 40);
            return 0;
        }
    }
    *done = 1;
    return 1;
}
