// int01mai: the interpreter's front door: the SQL system of one connection
// (sql_sys_t), the call context every interpreter function takes first
// (sql_ctx_t), and the three entry points the table level calls: create an
// SQL system, free it, run one SQL text.
//
// The interpreter reaches the rest of the system only through the
// host-function table (sql_dmf_t, int01dmf.h).  Connection contexts, types,
// values, rows, table handles, cursors, transactions, views and sorts are
// opaque names here: the interpreter never looks inside them.
#pragma once

#include "services/su0error.h"

// Host objects, opaque to the interpreter.
struct rs_sysi_t;   // connection context ("host handle")
struct rs_atype_t;  // column type
struct rs_aval_t;   // column value (always passed with its type)
struct rs_ttype_t;  // row type
struct rs_tval_t;   // row (always passed with its row type)
struct rs_viewh_t;  // view handle
struct tb_relh_t;   // table handle
struct tb_relcur_t; // table cursor
struct tb_trans_t;  // transaction handle
struct xs_sort_t;   // external sort

struct sql_dmf_t;
struct sql_stmt_t;

// The SQL system of one connection.  Only the last error is kept: errcode
// and errtext are the interpreter's own error, rserrcode and rserrtext the
// host error that came with it (0 and NULL when none).
struct sql_sys_t {
    const sql_dmf_t* dmf;  // host-function table given at creation
    sql_stmt_t* stmts;     // statements, newest first
    int errcode;
    int rserrcode;
    char* errtext;         // interpreter memory, NULL until the first error
    char* rserrtext;       // interpreter memory, NULL when none
    int lastid;            // last statement id given out; -1 at creation
    long lastkeepid;       // last sql_cond_t keepid given out; 0 at creation
    int optenabled;        // 1 (the default): the graph compiler makes OPT
                           // alternatives; tests set 0 to compile the plain
                           // plan alone
    int keepconds;         // 1 (the default): a join's inner tables keep
                           // their bound condition and its constraints
                           // from one outer row to the next, taking only
                           // the new values; tests set 0 for the plain
                           // path (built, sent and turned into
                           // constraints anew for each row)
    int projectnone;       // 1 (the default): the tables under COUNT(*)
                           // alone read only the columns their condition
                           // and subqueries need; tests set 0 for the
                           // plain path (every column read)
};

// The call context: on the caller's stack, handed to every interpreter
// function first.  host goes as the first argument of every host call.
struct sql_ctx_t {
    rs_sysi_t* host;
    sql_sys_t* sys;
    tb_trans_t* trans;  // owner transaction of the statement at hand, or NULL
    int infolevel;      // info level of the statement at hand, 0 when none
};

// A new SQL system for a connection, allocated through the table's
// allocation slot.  The table must outlive the system.
[[nodiscard]] sql_sys_t* sql_sys_create(rs_sysi_t* host, const sql_dmf_t* dmf);

// Frees the system with its statements and its error texts.
void sql_sys_free(rs_sysi_t* host, sql_sys_t* sys);

// Prepares, executes and frees one SQL text inside the caller's
// transaction; commits nothing.  1 on success, 0 with the error kept in
// the system.  Built together with statements and the parser.
[[nodiscard]] int sql_sys_execdirect(rs_sysi_t* host, sql_sys_t* sys, tb_trans_t* trans,
                                     const char* sqlstr);


// ------------------------------------------------------------ statements and cursors
//
// A statement is prepared (parse, checks, graph, description), executed
// (host calls for DDL and administration, messages to its graph for
// INSERT, UPDATE and DELETE, to its cursor's graph for WHERE CURRENT OF)
// or, for a SELECT, fetched from as a cursor, and freed.  Every operation is a start and a step half; the plain call
// loops the step.  The statement owns its text, parse tree, graphs and
// parameter entries.

struct sql_graph_t;
struct sql_typedval_t;
struct sql_parsetree_t;
struct sql_item_t;
struct sql_colref_t;
struct sql_est_t;
struct sql_queryexpr_t;
struct sql_setitem_t;
struct sql_cond_t;

struct sql_stmt_t {
    int type;               // SQL_STMT_* of the parse tree
    int cursorstate;        // 0 idle, 1 fetched since the open, 2 parameters changed
    char* sqltext;
    sql_parsetree_t* parsetree;
    sql_graph_t* graph;     // NULL for statements without a graph
    tb_trans_t* trans;
    char* cursorname;
    int id;                 // unique in the system, never 0
    sql_stmt_t* next;
    sql_stmt_t* prev;
    int updatable;          // a SELECT over one changeable table
    rs_ttype_t* rowtype;    // from DESCRRES (linked)
    char** tablenames;      // per result column, built on demand
    sql_colref_t** inscols; // INSERT column list (copy) or NULL
    sql_item_t* insvalues;  // INSERT VALUES list (copy) or NULL
    sql_graph_t* srcgraph;  // INSERT ... query: the source
    rs_ttype_t* srcrowtype;
    long rowcount;
    long nparams;
    sql_typedval_t* params; // the parse tree's markers point here
    int optnsent;
    int fetchrows;          // 1 at creation
    sql_est_t* estimate;    // EST payload (the sender's), NULL until received
    int infolevel;
    int failed;             // a fetch step failed
    sql_queryexpr_t* query;        // the query the graph was compiled from
    sql_queryexpr_t* srcquery;
    sql_setitem_t* setlist; // UPDATE: copy of the SET list, resolved at prepare
    sql_cond_t* checkcond;  // UPDATE: copy of the CHECK condition
    int cursorid;           // WHERE CURRENT OF: the id of the cursor statement
    rs_tval_t* currow;      // cursor: its row after a positioned UPDATE
    rs_tval_t* newrow;      // positioned UPDATE: the row handed to the cursor on UPDATEACK
    rs_tval_t* fetched;     // cursor: the row its last fetch answered (the graph's)
};

// Fills a context from the host, the system and the statement (its
// transaction and info level; NULL and 0 without one).
void sql_ctx_init(sql_ctx_t* ctx, rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt);

[[nodiscard]] sql_stmt_t* sql_stmt_prepare(rs_sysi_t* host, sql_sys_t* sys, tb_trans_t* trans, const char* text);
[[nodiscard]] sql_stmt_t* sql_stmt_preparestart(rs_sysi_t* host, sql_sys_t* sys, tb_trans_t* trans,
                                                const char* text);
// 1 with *done set or clear; 0 after a failure, the statement freed.
[[nodiscard]] int sql_stmt_preparestep(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int* done);
[[nodiscard]] int sql_stmt_execute(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt);
[[nodiscard]] int sql_stmt_executestart(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt);
[[nodiscard]] int sql_stmt_executestep(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int* done);
void sql_stmt_free(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt);

long sql_stmt_paramcount(sql_stmt_t* stmt);
rs_atype_t* sql_stmt_paramtype(sql_stmt_t* stmt, long i);
// Parameter i takes the value converted to its column type; error 55 for
// an index out of range or a refused conversion.  Either way the next
// fetch or execute starts the statement over.
[[nodiscard]] int sql_stmt_setparam(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, long i,
                                    rs_atype_t* type, rs_aval_t* value);
long sql_stmt_rowcount(sql_stmt_t* stmt);
int sql_stmt_failed(sql_stmt_t* stmt);
int sql_stmt_isddl(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt);
const char* sql_version();

// Cursors (int01maic).  A row is the graph's, valid until the next call.
[[nodiscard]] rs_tval_t* sql_cursor_fetchnext(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt);
[[nodiscard]] rs_tval_t* sql_cursor_fetchprev(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt);
[[nodiscard]] rs_tval_t* sql_cursor_fetchfirst(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt);
[[nodiscard]] rs_tval_t* sql_cursor_fetchlast(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt);
// One executor message of the fetch each names: the row or NULL, *done 0
// while the fetch goes on; the functions above call them until done.
[[nodiscard]] rs_tval_t* sql_cursor_fetchnextstep(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int* done);
[[nodiscard]] rs_tval_t* sql_cursor_fetchprevstep(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int* done);
[[nodiscard]] rs_tval_t* sql_cursor_fetchfirststep(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int* done);
[[nodiscard]] rs_tval_t* sql_cursor_fetchlaststep(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int* done);
void sql_cursor_close(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt);
// 0 when a statement of the same transaction has the name already.
[[nodiscard]] int sql_cursor_setname(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, const char* name);
sql_stmt_t* sql_cursor_findbyname(sql_sys_t* sys, tb_trans_t* trans, const char* name);
void sql_cursor_setfetchrows(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int n);
rs_ttype_t* sql_stmt_resulttype(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt);
// The base table result column i comes from (schema, a point, the name and
// a bracket text in brackets); "" for a computed column, an index out of
// range or a statement that is not a SELECT.  Valid while the statement is.
const char* sql_stmt_coltablename(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, int i);

// Changes or deletes the row the cursor stands on (an updatable SELECT
// whose last answer was a row or an update): row is in the result row
// type, setmask marks the columns to change (NULL: all), incrmask those
// whose value is added to the stored one (NULL: none).  The changed,
// not incremented columns are copied into the cursor's row.  1, or 0 with
// the error raised (53 not on a row, 64 not updatable).
[[nodiscard]] int sql_cursor_updaterow(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt, rs_tval_t* row,
                                       const int* setmask, const int* incrmask);
[[nodiscard]] int sql_cursor_deleterow(rs_sysi_t* host, sql_sys_t* sys, sql_stmt_t* stmt);

// Internal: RESET and OPTN as due before a fetch message to graph.
void sql_cursor_sendoptn(sql_ctx_t* ctx, sql_stmt_t* stmt, sql_graph_t* graph);
// Error 55 unless every parameter has a value.
[[nodiscard]] int sql_stmt_checkparams(sql_ctx_t* ctx, sql_stmt_t* stmt);

// The cursor statement of the context's transaction with that id; with
// positioned 1 it must stand on a row.  Else error 53 and NULL.
sql_stmt_t* sql_cursor_findbyid(sql_ctx_t* ctx, int id, int positioned);
