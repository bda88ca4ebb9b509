// int01err: the interpreter's own errors and warnings.
//
// Errors have codes 0 to 89 and warnings 0 to 27, each with a fixed format
// text whose placeholders are filled from the raising call's arguments.  An
// error is recorded in the SQL system (the last one only) with the host
// error that caused it, and read back with sql_sys_geterror; a warning is
// not recorded but handed at once to the host through slot 114.  Texts are
// formatted bounded: at most 199 characters, a longer text is cut.
// Errors and warnings are raised only through this module.
#pragma once

#include "services/ssdebug.h"
#include "sql/int01mai.h"

// Size of the buffer a text is formatted into, terminator included.
enum { SQL_ERRTEXT_SIZE = 200 };

// Raises SQL error code: replaces the last error of the system.  errh is a
// host error handle or NULL; its code and text are kept beside the SQL
// error and the handle is freed.  The further arguments fill the
// placeholders of the code's text.  A code without a text is an internal
// error.
void sql_error(sql_ctx_t* ctx, su_err_t* errh, int code, ...);

// Raises SQL warning code with the arguments of its text: the host gets the
// code and the text through slot 114.  The last error is not touched.
void sql_warning(sql_ctx_t* ctx, int code, ...);

// Raises code with errh and a qualified object name as its one argument,
// printed as sql_qualname_print does.
void sql_error_name(sql_ctx_t* ctx, su_err_t* errh, int code, const char* name, const char* schema,
                    const char* text);

// Raises code with a column reference as its one argument: the qualifier
// printed as a qualified name, a point and the column name; the bare column
// name when there is no qualifier.
void sql_error_colname(sql_ctx_t* ctx, int code, const struct sql_colref_t* col);

// The error for an expression not allowed where it stands: a bare column
// reference is error 13 through sql_error_colname, any other expression
// error 49 with the expression's text.
void sql_error_expr(sql_ctx_t* ctx, struct sql_expr_t* expr);

// A qualified name {name, schema or NULL, bracket text or NULL} printed into
// buf of size bytes (cut, always terminated): the schema and a point when
// there is a schema, the name, then "[", the text and "]" when there is a
// text.  Returns buf.
char* sql_qualname_print(char* buf, std::size_t size, const char* name, const char* schema,
                         const char* text);

// The last error: its code and host code, and when the text pointers are
// given its text and the host's text (an empty text for a missing one).
// The texts stay owned by the system and are valid until the next error.
// Right after sql_sys_create: 0, "", 0, "".
void sql_sys_geterror(rs_sysi_t* host, sql_sys_t* sys, int* p_errcode, const char** p_errtext,
                      int* p_rserrcode, const char** p_rserrtext);
