// int04cmp: row comparison and binary search over sorted rows.
//
// Rows are compared column by column through the host's value comparison
// (slots 30 and 33).  A NULL mode (0 to 3) says where NULL sorts:
//
//   mode | order item, ascending | order item, descending | other columns
//   0    | first                 | last                   | first
//   1    | last                  | first                  | last
//   2    | first                 | first                  | first
//   3    | last                  | last                   | last
//
// An order list is a NULL-terminated array of order items whose column
// reference has already been turned into a column index (position); an item
// that still names a column is an internal error.
#pragma once

#include "sql/int01mai.h"

struct sql_orderitem_t;

// -1, 0 or 1: two NULLs are equal; a single NULL is greater than any value
// when nullhigh is set, smaller otherwise.
int sql_aval_cmpnulls(sql_ctx_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                      rs_aval_t* aval2, int nullhigh);

// sql_aval_cmpnulls of column col of both rows.
int sql_row_cmpcol(sql_ctx_t* cd, rs_ttype_t* ttype1, rs_ttype_t* ttype2, rs_tval_t* tval1,
                   rs_tval_t* tval2, int col, int nullhigh);

// Compares two rows: first by the order items (order may be NULL), then
// ascending by columns 0 .. ncols - 1.  -1, 0 or 1.  When the rows differ
// and p_pos is given it receives the deciding position: the item index, or
// the number of items plus the column index; equal rows leave it as is.
int sql_row_cmp(sql_ctx_t* cd, sql_orderitem_t** order, rs_ttype_t* ttype1, rs_ttype_t* ttype2,
                rs_tval_t* tval1, rs_tval_t* tval2, int ncols, int* p_pos, int nullmode);

// 1 when both rows are NULL or both are equal on every column (mode 0),
// 0 otherwise.
int sql_row_equal(sql_ctx_t* cd, rs_ttype_t* ttype, rs_tval_t* tval1, rs_tval_t* tval2);

// Binary search of key in rows[0 .. n - 1], sorted by sql_row_cmp with the
// same order list, column count and NULL mode.  1 when a row equal to the
// key was found (its index in *p_pos); 0 otherwise, with the insertion point
// in *p_pos.  When the insertion point is 0 or n, *p_diffpos receives the
// deciding position of the last comparison (0 when there was none).
int sql_row_bsearch(sql_ctx_t* cd, sql_orderitem_t** order, rs_ttype_t* keyttype, rs_tval_t* key,
                    unsigned n, rs_ttype_t* ttype, rs_tval_t** rows, int ncols, unsigned* p_pos,
                    int* p_diffpos, int nullmode);

// The most order items sql_row_itemvals takes.
constexpr int SQL_ROWVALS_MAX = 16;

// The values of the order items' columns of row, in item order, into
// vals[0 .. number of items - 1], NULL standing for an SQL NULL: a row as
// sql_rowvals_bsearch takes it.  The number of items, or -1 (vals
// untouched) when there are more than SQL_ROWVALS_MAX or an item still
// names its column.  The values are the row's own: they live while it does.
int sql_row_itemvals(sql_ctx_t* cd, sql_orderitem_t** order, rs_ttype_t* ttype, rs_tval_t* row,
                     rs_aval_t** vals);

// sql_row_bsearch with the column count 0 over rows given by their order
// items' values (sql_row_itemvals): row i is vals[i * m .. i * m + m - 1]
// for the m items, its types those of ttype.  Same answers, without
// looking the array's values up at every comparison.  The list must be one
// sql_row_itemvals takes, and no two rows equal.  hint (n or more for
// none) is where the search looks first, with the row after it: the
// position the caller's last search gave, for keys that come in runs or in
// order.  The search goes on in the part of the array those comparisons
// leave, so a wrong hint costs little.
int sql_rowvals_bsearch(sql_ctx_t* cd, sql_orderitem_t** order, rs_ttype_t* keyttype, rs_tval_t* key,
                        unsigned n, rs_ttype_t* ttype, rs_aval_t* const* vals, unsigned hint,
                        unsigned* p_pos, int* p_diffpos, int nullmode);
