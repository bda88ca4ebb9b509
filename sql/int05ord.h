// int05ord: the ORDER unit (DIST when it removes duplicates).
//
// One input.  It puts the input's rows into its order (mode 0, an order
// list of input columns), removes duplicate rows (mode 1), or sorts below
// a DISTINCT aggregate (mode 2 + the number of GROUP BY columns, where a
// value repeated within its group is delivered as NULL).
//
// Before it sorts anything it asks its input how well it can deliver the
// order itself, with longer and longer prefixes of the order list (ORDER
// then ESTREQ per prefix), and takes the cheapest way: the whole order from
// the input (rows pass through), a partial order, or none.  Then it sorts
// through the host's external sorter (slots 95 to 102) or, when the host
// has none (slot 95 answers NULL) or the mode is above 1, in an array of
// at most S distinct rows (slot 106) with a count per row.  When the input
// holds more distinct rows the array is filled again in further passes
// over the input: a forward pass keeps the S smallest rows after the last
// one delivered, a backward pass the S largest before the first one held,
// so every row is delivered once per direction and no temporary file is
// used.  The array delivers its rows when they are complete: at the end of
// a pass, or, over an input that delivers a leading part of the order,
// when a forward pass meets the first row of the next group (the pass
// then waits for the array to be read and goes on with that row).
//
// Ownership: the unit owns its input row type reference, the estimate
// table, the external sort, the array's row copies and its current row
// (the output row, rebuilt per delivered row).  Rows passed through
// unchanged are the input's.
#pragma once

#include "sql/int01mai.h"
#include "sql/int03gra.h"

// The unit handler.  1, or 0 after an SQL error (46 at set-up, 80 when the
// host's sort fails, a name error of an outer reference in mode 0).
[[nodiscard]] int sql_orderunit_msg(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int from,
                                    sql_msgctx_t* mctx);

// Sets the unit up for its input's row type: output row type (the input's
// without the hidden leading columns), array size, order list names turned
// into columns, estimate table.  1, or 0 with error 46 for an ORDER BY
// name that is qualified or not in the output, or a position beyond the
// input's columns.
[[nodiscard]] int sql_order_setinput(sql_ctx_t* cd, sql_unit_t* unit, rs_ttype_t* intype);

// Starts the estimate collection: prefix 0 to the input, then ESTREQ.
void sql_order_startest(sql_msgctx_t* mctx);

// ORDER to the input for the current prefix.
void sql_order_sendorder(sql_msgctx_t* mctx);

// Sets the sort state up after the choice (external sort, array, or none
// when the input delivers the whole order).
void sql_order_setupsort(sql_ctx_t* cd, sql_unit_t* unit);

// Frees the external sort, the array and the current row.
void sql_order_freesort(sql_ctx_t* cd, sql_unit_t* unit);

// One row up in the output row type (FETCHRES), or EOT for NULL.
void sql_order_sendrow(sql_msgctx_t* mctx, rs_tval_t* row);

// Moves the array's cursor one row in the unit's direction and delivers
// it, or starts the next pass over the input, or answers EOT.
void sql_order_step(sql_msgctx_t* mctx);

// Frees the unit's own state (with the unit).
void sql_order_freepart(sql_ctx_t* cd, sql_unit_t* unit);
