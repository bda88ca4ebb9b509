// int05opt: the OPT unit.
//
// Two inputs compiled from the same query specification: kind
// SQL_OPT_ORS has the condition with its ORs as written in input 0 and a
// chain of UNIONs over its disjuncts in input 1; kind SQL_OPT_MERGE has a
// join that never merges in input 0 and the same join as a merge
// candidate in input 1.  Set-up messages (ORDER, COND, PROJECT, OPTN,
// RESET) go to both inputs; once both have estimated, the unit keeps the
// better input and from then on sends every request to it alone, so only
// one alternative is ever executed.  An ORDER list from the parent keeps
// input 0, and so do equal estimates.  A request that comes before any
// choice goes to input 0; ORDER, COND, OPTN and RESET make the next
// ESTREQ ask both inputs again.
//
// The unit supplies no outer references: a PARREQ from an input fails
// with error 13 (a column) or 49 (another expression).
#pragma once

#include "sql/int01mai.h"
#include "sql/int03gra.h"

// The unit handler.  1, or 0 after an SQL error.
[[nodiscard]] int sql_optunit_msg(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int from,
                                  sql_msgctx_t* mctx);

// Frees the unit's own state (with the unit).
void sql_opt_freepart(sql_ctx_t* cd, sql_unit_t* unit);
