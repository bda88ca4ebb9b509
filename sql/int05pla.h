// int05pla: the EXPLAIN unit.
//
// EXPLAIN PLAN FOR a query, UPDATE, DELETE or INSERT compiles the statement
// as usual with an EXPLAIN unit at the root.  Instead of the statement's
// rows it delivers six columns (ID, UNIT_ID, PAR_ID, JOIN_PATH, UNIT_TYPE,
// INFO) describing the units below it, depth first: a TABLE unit gives a
// row with its table name and one row per 50-character piece of its
// access-plan text, a JOIN unit one row per joined table in join order
// (the join method on the first), an OPT unit nothing (only the input it
// chose is visited, and the units below report the OPT unit's parent as
// theirs), every other unit one row.  Before the first row it makes every
// unit below prepare its access plan (EXPLPREP, EXPLOK), once per RESET.
//
// INFO values are SQL literals: every text put between single quotes has
// its quotes doubled, so a table name holding an apostrophe comes back as
// its own name; the plan text is cut into its 50-character pieces before
// the doubling, so each piece fits INFO's CHAR(50).
//
// Rows are not stored: each step generates the rows again from the first
// up to the position it moves to, filling only that one.  Unit ids are
// given once, at the first fetch after DESCRRES (a map by unit number).
#pragma once

#include "sql/int01mai.h"
#include "sql/int03gra.h"

// The unit handler.  1, or 0 after an SQL error (13 or 49 for an outer
// reference nobody resolves).
[[nodiscard]] int sql_explainunit_msg(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int from,
                                      sql_msgctx_t* mctx);

// numbering 1: walks the graph below the unit once to give every visited
// unit its id.  numbering 0: moves the position one row (backward 1: one
// row back) and fills the unit's current row for the new position, or
// frees it when there is no such row.  The row type must be built.  1, or
// 0 after an SQL error (a value its column does not take, error 32).
[[nodiscard]] int sql_explain_rows(sql_ctx_t* cd, sql_unit_t* unit, int numbering, int backward);

// Frees the unit's own state (with the unit).
void sql_explain_freepart(sql_ctx_t* cd, sql_unit_t* unit);
