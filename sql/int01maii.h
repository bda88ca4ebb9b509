// int01maii: what the files of module int01mai share and nobody else calls.
#pragma once

#include "sql/int01mai.h"

struct sql_graph_t;

sql_stmt_t* sql_stmt_create(sql_ctx_t* cd, int infolevel);
// Frees the payload the statement owns in the graph's result slot.
void sql_stmt_dropanswer(sql_ctx_t* cd, sql_graph_t* g);
// The row to insert from the VALUES list, or from the source graph's row
// (srcrow), with the given-columns mask in *mask; with neither (mask NULL)
// the check of the column list against the source columns.  NULL after an
// error.
rs_tval_t* sql_insert_buildrow(sql_ctx_t* cd, sql_stmt_t* s, rs_tval_t* srcrow, int** mask);

// The row type of the table the root JOIN of the statement's graph reads
// first (the target of INSERT, UPDATE and DELETE), NULL when there is
// none; and whether it has a pseudo column of the name.
rs_ttype_t* sql_stmt_targettype(sql_stmt_t* s);
int sql_stmt_targetpseudo(sql_ctx_t* cd, sql_stmt_t* s, const char* name);

struct sql_setitem_t;
struct sql_cond_t;
struct sql_tabname_t;
struct sql_dml_t;

// SET lists of UPDATE (int01maiu).
sql_setitem_t* sql_setlist_copy(sql_ctx_t* cd, sql_setitem_t* list);
void sql_setlist_free(sql_ctx_t* cd, sql_setitem_t* list);
// Checks the SET list against the target's row type and resolves its
// expressions and the CHECK condition there, both type-checked once for
// the whole list; markers take their column's type.  tabletype: for a
// searched UPDATE the row type of the target table, whose pseudo columns
// the target's row type leaves out (a SET of one is error 65); NULL for
// a positioned UPDATE, whose row type is the table's (ROWNUM is refused
// there).  1, or 0 with the error raised.
int sql_update_checksetlist(sql_ctx_t* cd, rs_ttype_t* rowtype, sql_tabname_t* table, sql_setitem_t* list,
                            sql_cond_t* check, rs_ttype_t* tabletype);
// The UPDATE payload for the current row, or NULL after an error.
sql_dml_t* sql_update_buildmsg(sql_ctx_t* cd, rs_ttype_t* rowtype, rs_tval_t* row, sql_setitem_t* list,
                               sql_cond_t* check, int tablerow);

// Handlers of DDL and administration (int01maid): 1, or 0 with the error
// raised.
int sql_exec_createtable(sql_ctx_t* cd, sql_stmt_t* s);
int sql_exec_createview(sql_ctx_t* cd, sql_stmt_t* s);
int sql_exec_createindex(sql_ctx_t* cd, sql_stmt_t* s);
int sql_exec_grant(sql_ctx_t* cd, sql_stmt_t* s);
int sql_exec_grantrole(sql_ctx_t* cd, sql_stmt_t* s);

struct sql_unit_t;
// The first JOIN unit down the first inputs of the cursor's graph, or NULL.
sql_unit_t* sql_stmt_joinunit(sql_stmt_t* cursor);
// Positioned UPDATE and DELETE (int01maip): execute start and step.
int sql_positioned_start(sql_ctx_t* cd, sql_stmt_t* s);
int sql_positioned_step(sql_ctx_t* cd, sql_stmt_t* s, int* done);
// The statement of the transaction with that id, or NULL; raises nothing.
sql_stmt_t* sql_cursor_findbyid_quiet(sql_sys_t* sys, tb_trans_t* trans, int id);

// ---- typing of value expressions, shared by INSERT and UPDATE

struct sql_expr_t;
// Types e against rowtypes (NULL for none): 1 with *marker NULL when e has
// a type, 1 with *marker the untyped parameter marker e is when it has
// none (the caller gives the marker its type), 0 after an error.
int sql_expr_typeormarker(sql_ctx_t* cd, sql_expr_t* e, rs_ttype_t** rowtypes, sql_expr_t** marker);
