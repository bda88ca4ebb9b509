// int05sub: the subquery operations of JOIN, GROUP and UNION units over
// their subquery record (sql_subqinfo_t, int03gra).
//
// A subquery is an extra input of the unit that evaluates the expression
// holding it: subquery i is input firstinput + i and uses slot
// firstinput + i + 1 of the owner's row-type and row arrays (slot 0 is the
// owner's outer row, slot k + 1 input k).  Predicate subqueries (IN, ANY,
// SOME, ALL, EXISTS) come first, then scalar ones.
//
// States, one per subquery: 3 not decided; predicates 0 false, 1 true,
// 2 unknown, 6 unknown so far; scalar subqueries 4 one row so far, then
// 0 (the row is the value) or 2 (no row: NULL), and 1 when a restart finds
// an uncorrelated value still in place.  A state of 2 or less is final.
//
// Outer references: an entry per parameter an input asks for (PARREQ),
// saying which slot and column of the owner supply it.  Entries an owner
// cannot resolve go on the owner's own outer list and read the owner's
// outer row (slot 0) at their position there.
//
// Running: before the owner evaluates a new row combination it restarts
// the subqueries whose result cannot be reused (sql_subq_restart), feeds
// each delivered row and end of rows to sql_subq_onrow and sql_subq_oneot,
// and evaluates once sql_subq_alldecided holds.  Fetching stops as soon as
// a predicate is decided.
#pragma once

#include "sql/int01mai.h"

struct sql_cond_t;
struct sql_expr_t;
struct sql_item_t;
struct sql_joinpart_t;
struct sql_msgctx_t;
struct sql_subqinfo_t;
struct sql_tabname_t;

// Owner kinds of sql_subq_resolveouter.
enum { SQL_SUBQOWNER_JOIN = 0, SQL_SUBQOWNER_GROUP = 1, SQL_SUBQOWNER_UNION = 2 };

// The collection of sql_subq_init into *preds and *scalars (appended;
// *npred and *nscalar set), numbering the nodes from 0.
void sql_subq_collect(sql_ctx_t* cd, sql_cond_t* cond, sql_item_t* select, sql_cond_t*** preds,
                      sql_expr_t*** scalars, long* npred, long* nscalar);
// Collects the predicate subqueries of the condition (also those inside
// the WHEN conditions of searched CASE expressions, of the condition and
// of the select list), then the scalar subqueries of the condition and of
// the select list, numbering their nodes; every state 3, no outer
// references.  The record must be empty.
void sql_subq_init(sql_ctx_t* cd, sql_subqinfo_t* subq, sql_cond_t* cond, sql_item_t* select, int firstinput);

// Attaches the owner's arrays: the slots of subquery 0 and the arrays.
void sql_subq_bind(sql_subqinfo_t* subq, rs_ttype_t** typeslot, rs_tval_t** rowslot, rs_ttype_t** rowtypes,
                   rs_tval_t** rows);

// Appends an unresolved entry holding a copy of the expression.
void sql_subq_addouterexpr(sql_ctx_t* cd, sql_subqinfo_t* subq, sql_expr_t* expr, int input, int param);
// Appends a resolved entry.
void sql_subq_addouterref(sql_ctx_t* cd, sql_subqinfo_t* subq, int srcslot, int srccol, int input, int param);

// Resolves the unresolved entries.  Requests the owner cannot resolve by
// construction (a JOIN's table inputs below ninputs, a GROUP's input 0,
// both inputs of a UNION) and names no input of the owner has go on
// *p_outer and read slot 0; the others are resolved against the owner's
// inputs 1..ninputs (tabnames and rowtypes as sql_expr_resolve takes
// them).  1, or 0 after an error (raised).
[[nodiscard]] int sql_subq_resolveouter(sql_ctx_t* cd, int ownerkind, sql_subqinfo_t* subq, int ninputs,
                                        sql_expr_t*** p_outer, sql_tabname_t** tabnames, rs_ttype_t** rowtypes);

// The outer references a unit could not resolve go up as one PARREQ to
// its parent.  Frees outer in every case; 1 when a request was sent (the
// unit waits for its PARTYPE), 0 when there was nothing to ask for.
int sql_subq_askparent(sql_msgctx_t* mctx, sql_expr_t** outer);

// PARTYPE to every input that asked for parameters (input -1) or to the
// one input: a new row type of the entries' source columns in parameter
// order (types from the bound row-type array).  1 when something was
// sent (DESCRRES answers will come), 0 otherwise.
int sql_subq_sendpartypes(sql_msgctx_t* mctx, sql_subqinfo_t* subq);
int sql_subq_sendpartypesto(sql_msgctx_t* mctx, sql_subqinfo_t* subq, int input);
// PAR to the asking input of every entry whose source is the slot, with a
// copy of the source column's value in the bound row array.
void sql_subq_sendpars(sql_msgctx_t* mctx, sql_subqinfo_t* subq, int slot);
// PAR to the asking input of every entry whose source is (slot, column),
// with a copy of the value of the given type.
void sql_subq_sendparvalue(sql_msgctx_t* mctx, sql_subqinfo_t* subq, int slot, int column, rs_atype_t* type,
                           rs_aval_t* value);

// flags[column] := 1 for the source column of every outer reference whose
// source is the given slot of the owner's row arrays (slot k + 1 is input
// k, so the slot is the input number of an expression column). Every entry
// must be resolved; an unresolved one is an internal error.
void sql_subq_markneeded(sql_ctx_t* cd, sql_subqinfo_t* subq, int* flags, long slot);

// Whether an entry was asked by the input.
int sql_subq_iscorrelated(const sql_subqinfo_t* subq, int input);
// Whether the input is one of the record's subqueries.
int sql_subq_isinput(const sql_subqinfo_t* subq, int input);

// On a subquery's description: 1 when its row type has at most one column
// or it is an EXISTS subquery, else error 63 and 0.
[[nodiscard]] int sql_subq_checkcols(sql_ctx_t* cd, sql_subqinfo_t* subq, int input, rs_ttype_t* rowtype);

// One delivered row of the subquery input, already stored in its row
// slot: 1 decided (stop fetching), 0 fetch on, 2 error (raised).
int sql_subq_onrow(sql_ctx_t* cd, sql_subqinfo_t* subq, int input, long rownum);
// The final state at the end of the subquery input's rows.
void sql_subq_oneot(sql_subqinfo_t* subq, int input);
// 1 when there are no subqueries or every state is final.
int sql_subq_alldecided(const sql_subqinfo_t* subq);
// A unit's handling of an answer from its subquery input `from`: a row
// (already stored in its row slot by the unit) or, with row NULL, the end
// of rows.  The row goes to sql_subq_onrow with rownum; an undecided
// subquery is asked for its next row.  Result 0 error (raised); 1 nothing
// more to do now; 2 the unit was waiting (*p_wait set) and every
// subquery is now decided: *p_wait is cleared and the unit goes on with
// its row.
[[nodiscard]] int sql_subq_answer(sql_msgctx_t* mctx, sql_subqinfo_t* subq, int from, const rs_tval_t* row,
                                  long rownum, int* p_wait);
// Restarts every subquery whose result cannot be reused (FETCHFIRST, its
// row freed, state 3); 1 when one was restarted.
int sql_subq_restart(sql_msgctx_t* mctx, sql_subqinfo_t* subq);
// Forgets every result (rows freed, states 3): the owner was reset.
void sql_subq_forget(sql_ctx_t* cd, sql_subqinfo_t* subq);
// The comparison of predicate subquery index against its current row:
// 0 false, 1 true, 2 unknown, 3 error (raised).
int sql_subq_evalpred(sql_ctx_t* cd, sql_subqinfo_t* subq, int index, long rownum);

// Whether the JOIN's single uncorrelated subquery can become a table: an
// IN (= ANY) predicate, or a scalar subquery forming the whole right-hand
// side of an "=", either one a plain conjunct of the JOIN's condition
// with a column of a table on the other side.
int sql_subq_isjoinable(sql_ctx_t* cd, sql_joinpart_t* join, sql_subqinfo_t* subq, sql_cond_t* cond);
// The rewrite for a JOIN of ntables tables: the predicate becomes
// "left = column 0 of input ntables" and the record is emptied; a scalar
// subquery node becomes that column and the record stays.
void sql_subq_tojoin(sql_ctx_t* cd, int ntables, sql_subqinfo_t* subq);

// Renumbers the entries after the owner's inputs moved: entries whose
// asking input + 1 lies in [from, to) (from upward when to <= from) move
// by delta; unresolved expressions are shifted as sql_expr_shiftinputs
// shifts; a resolved source slot in the range moves by delta and its
// column by coldelta.  The first subquery input is the caller's.
void sql_subq_shiftinputs(sql_ctx_t* cd, sql_subqinfo_t* subq, long from, long to, long delta, long coldelta);
