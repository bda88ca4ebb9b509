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
