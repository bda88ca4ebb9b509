// int05joi: the JOIN unit, the unit of every query specification with a
// FROM list.
//
// A JOIN unit joins its first ntables inputs (TABLE units or the units of
// views and joined pairs) by nested loops in a join order, filters the
// combinations with its condition and the parent's parameter condition,
// and computes its select list.  Inputs from ntables on are subquery
// inputs: their rows are copies, they are restarted for each row
// combination that needs them, and their answers decide the subquery
// predicates and values (int05sub) before the row is built and checked.
//
// Describing (DESCR) resolves the names against the inputs, builds the
// output row type (stars without pseudo columns), then reshapes the graph:
// each LEFT JOIN pair becomes a JOIN unit of its own (joinkind 1, with the
// ON condition and input 1's columns NULL-allowed, delivering every column
// of both inputs, pseudo columns too), plain nested JOIN
// inputs (views) are merged into the unit, and the needed columns are
// announced to the tables.  The set-operation kinds (EXCEPT, INTERSECT)
// need ORDER units below them and fail with error 35 until those exist.
//
// Execution: the inner tables get the part of the condition that the rows
// of the tables before them make testable (COND) and are read from their
// first row for every row of the table before; EOT of an inner table
// backtracks.  A LEFT JOIN unit delivers the all-NULL partner only for a
// row of input 0 that found no partner.  ROWNUM < c stops the rows; a
// condition that can never hold answers EOT without reading.
//
// The join-order search (sql_join_search and its estimate cache) lives in
// the second half of int05joi.cpp.
//
// Ownership: the unit owns its part (int03gra frees the common fields and
// calls sql_join_freepart for the rest); input rows of a unit with a join
// kind are copies, other input rows belong to the inputs.
#pragma once

#include "sql/int01mai.h"
#include "sql/int03gra.h"
#include "sql/int04exe.h"

// One cached estimate of one input (kept in the input's slot list, in
// creation order).
struct sql_join_slot_t {
    int filled;                    // 0 until the EST answer came
    sql_est_t est;
    sql_cond_t* cond;              // the condition pushed for it (owned copy)
    long optn;                     // OPTN value sent with it
    sql_orderitem_t** order;       // the ORDER pushed with it (owned copy), or NULL
    int nranges;
    unsigned (*ranges)[2];         // {low mask, high mask}: low <= M <= high
    sql_cond_t* parcond;           // the parent's parameter condition then (owned copy)
    unsigned long pargen;          // the unit's pargen then
};

// The unit handler.  1, or 0 after an SQL error.
[[nodiscard]] int sql_joinunit_msg(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int from,
                                   sql_msgctx_t* mctx);

// Frees what int05joi added to the JOIN part (called by sql_unit_free).
void sql_join_freepart(sql_ctx_t* cd, sql_unit_t* unit);

// ---- description and rewrites (1, or 0 after an SQL error)

// Resolves the names of the conditions and the select list against the
// inputs; names of no input are collected into *p_outer.  Error 77 for an
// aggregate in the condition.
[[nodiscard]] int sql_join_resolve(sql_msgctx_t* mctx, sql_expr_t*** p_outer);
// Builds the output row type and the DESCRRES record (in the part), then
// rewrites the graph.
[[nodiscard]] int sql_join_describe(sql_msgctx_t* mctx);
// Every LEFT JOIN pair of the FROM list becomes a JOIN unit of its own.
[[nodiscard]] int sql_join_expandjoined(sql_msgctx_t* mctx);
// The output-column source map (colinput, colcol, colitem), from the same
// star walk as the description; made before the pairs are cut out, then
// carried along by the rewrites.  A parent's condition is mapped through
// it (COND).
void sql_join_colmap(sql_msgctx_t* mctx);
// Merges plain nested JOIN inputs into the unit.
void sql_join_flatten(sql_msgctx_t* mctx);
// The unit's single uncorrelated IN or scalar subquery becomes one more
// table (sql_subq_isjoinable, sql_subq_tojoin): the IN-subquery input
// (made duplicate-free after the join-order search) or the
// scalar-subquery input (at most one row, read first).  Otherwise every
// uncorrelated ALL or ANY subquery input gets an ORDER unit above it that
// keeps its rows for the restarts.
void sql_join_addsubqueries(sql_msgctx_t* mctx);
// PROJECT to every table with the columns the unit needs of it.
void sql_join_sendproject(sql_msgctx_t* mctx);
// The join condition ANDed with the parameter condition (a new tree, NULL
// when neither exists).
sql_cond_t* sql_join_fullcond(sql_ctx_t* cd, sql_unit_t* unit);
// Recomputes the equality classes of the full condition.
void sql_join_analyzecond(sql_msgctx_t* mctx);

// ---- join-order search and path costs
//
// Up to 12 tables the order is searched over every subset; above, it is
// built greedily, each step appending the table whose path after the
// chosen prefix is best.  Masks have one bit per table below 32; a table
// numbered 32 or more is never counted as bound.  Estimates are unsigned
// 32-bit; a step whose cost or line count leaves 32 bits, or whose line
// count is 0, makes the path overflow (lines, c0 and c1 0xFFFFFFFF).

// Runs or resumes the search (the request that caused it is in the part's
// searchreq): it returns while estimates are outstanding, posts CONTINUE
// to the unit after steplimit subset steps (99 when 0), and when the order
// is known sets the unit's estimate and continues that request.
void sql_join_search(sql_msgctx_t* mctx);
// Forgets the search (the order, the subset arrays, the estimate) and
// clears the tables' rows; nothing once a merge join is set up.
void sql_join_resetsearch(sql_msgctx_t* mctx);
// Forgets every input's cached estimates.
void sql_join_freeslots(sql_msgctx_t* mctx);
// Makes current an estimate of the table for the bound mask and OPTN
// value: 1 when one is cached (by mask range or by the pushed condition),
// 0 when OPTN, COND and ESTREQ went to the table for a new slot.
int sql_join_tableest(sql_msgctx_t* mctx, int table, unsigned mask, long optn);
// A path estimate: table appended to the prefix estimate (none: the table
// alone) after the tables of the current subset or greedy prefix, or with
// wholeorder the whole order (table and prefix unused).
void sql_join_pathcost(sql_msgctx_t* mctx, sql_est_t* out, int table, const sql_est_t* prefix, int wholeorder);
// After the search of a merge alternative: a merge of the first two
// tables of the order when the condition equates their columns (ORDER
// units on the pair columns put above both).  A third table joined on the
// same columns of the first is merged too when that prices cheaper than a
// loop over it (decided once the two-table merge's estimates are known).
void sql_join_trymerge(sql_msgctx_t* mctx);
// An EST answer from a table: fills its first unfilled slot, then resumes
// the search.
void sql_join_estanswer(sql_msgctx_t* mctx, int table, const sql_est_t* est);
// The position of the table in the order (an absent table is an internal
// error).
int sql_join_position(sql_msgctx_t* mctx, int table);
// The part of the join and parameter conditions (the ON condition for
// input 1 of a join kind) that the table can test with the tables of the
// bound mask positioned: their current rows become the values when they
// all stand on one, else the values stay unset.  A new condition or NULL.
sql_cond_t* sql_join_tablecond(sql_msgctx_t* mctx, int table, unsigned boundmask);
// The bound mask of the table at position pos of the order: the tables
// before it, none for the IN-subquery input and for the second table of a
// set operation.
unsigned sql_join_boundmask(sql_msgctx_t* mctx, int pos);

// ---- execution

// FETCHFIRST (first) or FETCH to the table at the position (the backward
// forms while the unit reads backwards).
void sql_join_fetchinput(sql_msgctx_t* mctx, int pos, int first);
// Stores (row not NULL) or clears an input's current row.
void sql_join_setrow(sql_ctx_t* cd, sql_unit_t* unit, rs_tval_t* row, int input);
// COND (when changed) and OPTN to the table at the position.
void sql_join_sendcond(sql_msgctx_t* mctx, int pos);
[[nodiscard]] int sql_join_buildrow(sql_msgctx_t* mctx);
[[nodiscard]] int sql_join_checkrow(sql_msgctx_t* mctx, sql_unit_t* unit);
void sql_join_nullrow(sql_msgctx_t* mctx);
// INSERT and UPDATE through an updatable join over one table.
[[nodiscard]] int sql_join_dml(sql_msgctx_t* mctx, int type, void** payload);

// ---- the parent's ORDER (order)

// Pushes the leading items of the parent's ORDER list that are plain
// columns of one input to that input (ORDER there), after withdrawing a
// list pushed earlier (ORDER without a list); NULL only withdraws.  Under
// a merge join only the unit's ordered columns are cleared.
void sql_join_pushorder(sql_msgctx_t* mctx, sql_orderitem_t** order);
