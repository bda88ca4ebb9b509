// int01inf: trace and plan text of the interpreter.
//
// The interpreter explains what it does as text written through host slot
// 113, which appends it to the connection's SQL info output.  Every
// primitive here takes the call context and a print level; the level goes
// to the host with the context's transaction (the host may ignore it: the
// callers decide by the statement's info level whether to print at all).
// The pieces of one line are separate slot 113 calls; a line ends where a
// caller writes "\n".  Printing never fails: slot 113 has no result.
//
// Numbers that the formats print with "%ld" are 32-bit words (estimates,
// counters): they are printed as signed 32-bit values, as on the 32-bit
// target, so an overflowed count 0xFFFFFFFF shows as -1.
#pragma once

#include <cstdarg>

#include "services/ssc.h"
#include "sql/int01mai.h"

struct sql_cond_t;
struct sql_expr_t;
struct sql_est_t;
struct sql_graph_t;
struct sql_item_t;
struct sql_orderitem_t;
struct sql_tabname_t;
struct sql_unit_t;

// Size of the buffer sql_printf formats into; a longer text is cut to
// SQL_PRINTF_SIZE - 1 characters.
enum { SQL_PRINTF_SIZE = 104 };

// The formatted text (printf rules), cut at 103 characters.
void sql_printf(sql_ctx_t* ctx, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void sql_vprintf(sql_ctx_t* ctx, int level, const char* fmt, std::va_list ap);

// A text as it is, uncut (condition and expression texts, names).
void sql_trace_text(sql_ctx_t* ctx, int level, const char* text);

// The unit's number as "%d.", then text.
void sql_trace_unitprefix(sql_ctx_t* ctx, int level, sql_unit_t* unit, const char* text);

// "EST(%ld,%d,%ld,%ld,%d)": lines, exact flag, c0, c1, ordered columns.
void sql_trace_est(sql_ctx_t* ctx, int level, const sql_est_t* est);

// The schema and "." when there is one, then the table name.
void sql_trace_tablename(sql_ctx_t* ctx, int level, const sql_tabname_t* tab);

// The texts of a condition, an expression and an expression list, with the
// context arguments of sql_cond_text and sql_expr_text.
void sql_trace_cond(sql_ctx_t* ctx, int level, sql_cond_t* cond, long ninputs, rs_ttype_t** rowtypes,
                    sql_tabname_t** tabnames);
void sql_trace_expr(sql_ctx_t* ctx, int level, sql_expr_t* expr, long ninputs, rs_ttype_t** rowtypes,
                    sql_tabname_t** tabnames);
void sql_trace_exprlist(sql_ctx_t* ctx, int level, sql_item_t* list, long ninputs, rs_ttype_t** rowtypes,
                        sql_tabname_t** tabnames);

// Nothing for NULL; else "(", the names separated by ",", ") = ".
void sql_trace_namelist(sql_ctx_t* ctx, int level, char** names);

// "(", each column's value as an SQL literal (host slot 26) separated by
// ", ", ")".
void sql_trace_row(sql_ctx_t* ctx, int level, rs_ttype_t* ttype, rs_tval_t* tval);

// Each item separated by ",": a column reference as table "." column (the
// column alone without a table), a position as position + 1; " DESC"
// after a descending item.  Nothing for NULL.
void sql_trace_orderlist(sql_ctx_t* ctx, int level, sql_orderitem_t** order);

// The title when given, then one line per unit, depth first from the
// root, indented by two blanks per level: "%d.UNIT = " and the unit's
// description.  The walk runs on the small stack.  A unit type outside
// the seven, or an input whose parent or index does not match, is an
// internal error.
void sql_unit_printtree(sql_ctx_t* ctx, int level, const char* title, sql_graph_t* graph);

// A 32-bit word printed through "%ld" as on the 32-bit target.
inline long sql_trace_word(ss_uint4_t w) { return static_cast<long>(static_cast<ss_int4_t>(w)); }
