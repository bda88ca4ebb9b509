// int05tab: the TABLE unit, the leaf of every unit graph.
//
// It reads one base table through a table-level cursor reached by the host
// slots 51 to 73, and carries out INSERT, UPDATE and DELETE on it.  Its
// parent tells it by messages which rows it wants (COND), in which order
// (ORDER), which columns (PROJECT) and how many rows at first (OPTN); the
// unit hands that to the cursor, opens it, answers estimates from the
// host's numbers (or from defaults and the condition's selectivity divisor
// when the host has none), and delivers one row per message.  Every host
// call that answers "not finished" makes the unit post the same request to
// itself and return, so one step handles one such answer.
//
// The cursor goes fresh (0) -> prepared (1) at the first ESTREQ, fetch,
// COUNTREQ or EXPLPREP -> searched (2) at the first fetch or COUNTREQ; a
// new ORDER, COND, PROJECT, a changed OPTN and RESET replace a used cursor
// by a fresh one.  The current row is the cursor's row, not a copy.
//
// The table's CHECK condition (columns of input 1) is tested by the unit
// on every inserted row and on every updated row as it will be stored (an
// incremented column is its current value plus the increment); a row for
// which it is false is refused (errors 21 and 22), unknown passes.
#pragma once

#include "sql/int01mai.h"
#include "sql/int03gra.h"

// The unit handler (the message types a TABLE unit accepts are those of the
// executor's table; any other is an internal error).  1, or 0 after an SQL
// error.
[[nodiscard]] int sql_tabunit_msg(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int from,
                                  sql_msgctx_t* mctx);

// A fresh cursor in place of a used one (a fresh cursor is left alone):
// cursor state 0, no estimate, no position, no current row.
void sql_tabunit_reset(sql_ctx_t* cd, sql_unit_t* unit);

// Gives a fresh cursor its order, constraints, projection and rows wanted,
// opens it (error 57 on failure) and makes the estimate.  Nothing when the
// cursor is not fresh.  1, or 0 after an error.
[[nodiscard]] int sql_tabunit_prepare(sql_ctx_t* cd, sql_unit_t* unit);

// Starts the search of a prepared cursor once.
void sql_tabunit_search(sql_ctx_t* cd, sql_unit_t* unit);

// Tests a fetched row against the whole condition: 1 accepted (it becomes
// the current row), 0 rejected (false or unknown), 2 error (raised).
[[nodiscard]] int sql_tabunit_rowok(sql_msgctx_t* mctx, rs_tval_t* row);
