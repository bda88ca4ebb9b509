// int05uni: the UNION unit.
//
// Two inputs.  It delivers every row of input 0 followed by every row of
// input 1, converted to one row type (input 0's, with a view's column
// names when the set operation belongs to a view).  It serves the set
// operation UNION ALL (a plain UNION has a DIST unit above it) and the
// halves of a condition split at an OR, which the split makes disjoint.
// Reading backwards goes from the end of input 1 into input 0; changes
// (INSERT, UPDATE, DELETE) go to the input that delivered the current row.
// It counts its rows with its inputs' help: an input that cannot count is
// read through.  OPTN asks each input for half the rows, rounded up.
//
// Estimate: lines add up and the cost per row is the weighted mean of the
// inputs'; an input that overflowed, or a sum or product beyond 32 bits,
// makes the unit's estimate the overflow mark (lines, c0 and c1 all
// 0xFFFFFFFF), so nothing wraps or divides by 0.
//
// Outer references of the inputs are passed up whole; their types
// (PARTYPE) and values (PAR) come back down through the unit to its
// inputs.
#pragma once

#include "sql/int01mai.h"
#include "sql/int03gra.h"

// The unit handler.  1, or 0 after an SQL error (38 for inputs whose row
// types differ or a value that does not convert).
[[nodiscard]] int sql_unionunit_msg(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int from,
                                    sql_msgctx_t* mctx);

// The unit's estimate from its inputs' (the overflow mark when they or
// the arithmetic overflow).
sql_est_t sql_union_estimate(const sql_est_t* in0, const sql_est_t* in1);

// Frees the unit's own state (with the unit).
void sql_union_freepart(sql_ctx_t* cd, sql_unit_t* unit);
