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
