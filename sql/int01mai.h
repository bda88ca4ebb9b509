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

