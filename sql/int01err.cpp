// int01err: the error and warning tables, the raisers and the reading of
// the last error.  See int01err.h.
#include "sql/int01err.h"

#include <cstdarg>
#include <cstring>

#include "services/ssltoa.h"
#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int02lex.h"
#include "sql/int04exp.h"

namespace {

// Turns a code and printf-style arguments into a message text. An error goes through sql_error to
// sql_verror, which replaces the four last-error fields of the SQL system, and sql_sys_geterror
// gives those fields out later. A warning is formatted the same way but goes straight to the host
// and leaves the fields alone. The raisers for names, columns and expressions build one string and
// then call sql_error, so recording happens in one place. The arguments must fit the placeholders
// of the code's table row.
const char* const FNAME = "int01err.c";

struct sql_errtext_t {
    int code;
    // The end is told by the text and not by the code, since code 0 is also the first real row.
    const char* text;  // NULL ends the table
};

// The texts are user-visible and kept verbatim.
constexpr sql_errtext_t sql_errors[] = {
    {0, "no error"},
    {1, "syntax error (line %d near '%s')"},
    {2, "table '%s' can not be opened"},
    {3, "table '%s' can not be created"},
    {4, "illegal field definition '%s'"},
    {5, "table '%s' can not be dropped"},
    {6, "illegal value specified for column '%s'"},
    {7, "insert failed"},
    {8, "delete failed"},
    {9, "row fetch failed"},
    {10, "view '%s' can not be created"},
    {11, "view '%s' can not be dropped"},
    {12, "illegal view definition '%s'"},
    {13, "illegal column name '%s'"},
    {14, "call to function %s failed"},
    {15, "arithmetics error"},
    {16, "update failed"},
    {17, "view is not updatable"},
    {18, "inserted row does not meet check option condition"},
    {19, "updated row does not meet check option condition"},
    {20, "illegal CHECK constraint"},
    {21, "insert failed because of CHECK constraint"},
    {22, "update failed because of CHECK constraint"},
    {23, "illegal DEFAULT value"},
    {24, "incorrect number of items in VALUES list"},
    {25, "duplicate columns in INSERT column list"},
    {26, "at least one column definition required in CREATE TABLE"},
    {27, "illegal REFERENCES column list"},
    {28, "only one PRIMARY KEY allowed in CREATE TABLE"},
    {29, "GRANT failed"},
    {30, "REVOKE failed"},
    {31, "multiple instances of a privilege type"},
    {32, "illegal constant '%s'"},
    {33, "column name list of illegal length"},
    {34, "UPDATE expression of illegal type"},
    {35, "not in use anymore"},
    {36, "nested aggregate functions"},
    {37, "aggregate function with no arguments"},
    {38, "set operation between different row types"},
    {39, "COMMIT WORK failed"},
    {40, "ROLLBACK WORK failed"},
    {41, "savepoint could not be created"},
    {42, "could not create index '%s'"},
    {43, "could not drop index '%s'"},
    {44, "could not create schema '%s'"},
    {45, "could not drop schema '%s'"},
    {46, "illegal ORDER BY specification"},
    {47, "not in use anymore"},
    {48, "subquery returns more than one row"},
    {49, "illegal expression '%s'"},
    {50, "ambiguous column name '%s'"},
    {51, "non-existent function '%s'"},
    {52, "non-existent cursor '%s'"},
    {53, "function call sequence error"},
    {54, "illegal use of a parameter"},
    {55, "illegal parameter value"},
    {56, "only ANDs and simple conditions allowed in UPDATE CHECK"},
    {57, "opening the cursor did not succeed"},
    {58, "column '%s' is not a GROUP BY item"},
    {59, "comparison between incompatible types"},
    {60, "reference to the INSERT table not allowed in the source query"},
    {61, "reference to the UPDATE table not allowed in subquery"},
    {62, "reference to the DELETE table not allowed in subquery"},
    {63, "subquery returns more than one column"},
    {64, "cursor '%s' not updatable"},
    {65, "insert or update tried on pseudo column"},
    {66, "could not create user '%s'"},
    {67, "could not alter user '%s'"},
    {68, "could not drop user '%s'"},
    {69, "could not create role '%s'"},
    {70, "could not drop role '%s'"},
    {71, "GRANT <role> failed"},
    {72, "REVOKE <role> failed"},
    {73, "comparison of vectors of different length"},
    {74, "expression '*' not compatible with aggregate expression"},
    {75, "illegal reference to table '%s'"},
    {76, "ambiguous table name '%s'"},
    {77, "illegal use of aggregate expression"},
    {78, "row fetch failed"},
    {79, "subqueries not allowed in CHECK constraints"},
    {80, "sorting failed"},
    {81, "SET syntax results in error"},
    {82, "improper type used with LIKE"},
    {83, "syntax error"},
    {84, "parser error '%s'"},
    {85, "incorrect number of columns in subquery for INSERT"},
    {86, "illegal ROWNUM constraint (only ROWNUM < n allowed)"},
    {87, "incompatible types"},
    {88, "subquery not allowed in UPDATE expression"},
    {89, "illegal use of NULL"},
    {0, nullptr},
};

// Warnings have their own numbering, so code 1 here is unrelated to error 1. Only codes 2, 3, 4
// and 19 hold a placeholder; when one changes, the raising calls must change with it.
constexpr sql_errtext_t sql_warnings[] = {
    {0, "no warning"},
    {1, "ANSI X3.135-1989 compatibility: DEFAULT should be before constraints"},
    {2, "ANSI X3.135-1989 compatibility: illegal identifier '%s'"},
    {3, "Rdb compatibility: illegal identifier '%s'"},
    {4, "ANSI X3.135-1989 compatibility: illegal literal '%s'"},
    {5, "Oracle compatibility: use ANY instead of SOME"},
    {6, "ANSI X3.135-1989 compatibility: token '!=' illegal, use '<>'"},
    {7, "ANSI X3.135-1989 compatibility: use DISTINCT instead of UNIQUE"},
    {8, "ANSI X3.135-1989 compatibility: syntax '+=' not allowed"},
    {9, "ANSI X3.135-1989 compatibility: CHECK in UPDATE not allowed"},
    {10, "ANSI X3.135-1989 compatibility: \"identifier\" syntax not allowed"},
    {11, "ANSI X3.135-1989 compatibility: multiple DISTINCTs not allowed"},
    {12, "ANSI X3.135-1989 compatibility: vector predicates not allowed"},
    {13, "ANSI X3.135-1989 compatibility: LEFT OUTER JOIN not allowed"},
    {14, "ANSI X3.135-1989 compatibility: AS <column/table id> not allowed"},
    {15, "ANSI X3.135-1989 compatibility: FOR READ ONLY/UPDATE not allowed"},
    {16, "ANSI X3.135-1989 compatibility: identifiers beginning with \"_\" not allowed"},
    {17, "ANSI X3.135-1989 compatibility: syntax <table>.* not allowed"},
    {18, "ANSI X3.135-1989 compatibility: syntax DATE '...' not allowed"},
    {19, "reserved word '%s'"},
    {20, "ANSI X3.135-1989 compatibility: NULL not allowed in SELECT list"},
    {21, "Use '+' instead of '||'"},
    {22, "ANSI X3.135-1989 compatibility: set operations in VIEWs not allowed"},
    {23, "ANSI X3.135-1989 compatibility: UNIONs in subqueries not allowed"},
    {24, "ANSI X3.135-1989 compatibility: empty IN lists not allowed"},
    {25, "ANSI X3.135-1989 compatibility: INTO required after INSERT"},
    {26, "ANSI X3.135-1989 compatibility: redundant NULL column constraint"},
    {27, "ANSI X3.135-1989 compatibility: column names not allowed in ORDER BY for UNION"},
    {0, nullptr},
};

// The format text of a code, walking the table from its first row; NULL
// when the code has none.
const char* sql_errtext_find(const sql_errtext_t* table, int code) {
    // A code without a row, such as 90 or -1 for the errors, runs on to the closing row and yields
    // NULL, which both raisers treat as an internal error.
    for (const sql_errtext_t* row = table; row->text != nullptr; row++) {
        if (row->code == code) {
            return row->text;
        }
    }
    return nullptr;
}

// Takes ownership of errh: both ways out free the handle when there is one, so the caller must not
// use it afterwards.
void sql_verror(sql_ctx_t* ctx, su_err_t* errh, int code, va_list args) {
    sql_sys_t* sys = ctx->sys;
    char* buf = static_cast<char*>(sql_alloc(ctx, SQL_ERRTEXT_SIZE));
    // Both old texts are freed before the new one is formatted, so an argument must not point into
    // them. Clearing all four fields also keeps an earlier host error from standing beside the new
    // SQL error.
    sql_free(ctx, sys->errtext);
    sql_free(ctx, sys->rserrtext);
    sys->errtext = nullptr;
    sys->rserrtext = nullptr;
    sys->errcode = 0;
    sys->rserrcode = 0;
    const char* fmt = sql_errtext_find(sql_errors, code);
    if (fmt == nullptr) {
        // The buffer and the handle are released before sql_internalerror, so neither stays held
        // whether or not that call returns. The unknown code itself is not recorded.
        sql_free(ctx, buf);
        if (errh != nullptr) {
            sys->dmf->error_free(ctx->host, errh);
        }
        sql_internalerror(ctx, FNAME);
        return;
    }
    // The table text is the format and the caller's strings are only arguments, so a '%' inside a
    // name is printed as it stands. Code 2 with the argument T gives "table 'T' can not be
    // opened".
    SsVsprintf(buf, SQL_ERRTEXT_SIZE, fmt, args);
    sys->errcode = code;
    sys->errtext = sql_strdup(ctx, buf);
    sql_free(ctx, buf);
    if (errh != nullptr) {
        int rscode = 0;
        char* rstext = nullptr;
        // Code and text must be read before error_free ends the handle. This function has to free
        // rstext, so the system stores a copy of it.
        sys->dmf->error_info(ctx->host, errh, &rscode, &rstext);
        sys->rserrcode = rscode;
        sys->rserrtext = sql_strdup(ctx, rstext);
        sql_free(ctx, rstext);
        sys->dmf->error_free(ctx->host, errh);
    }
}

}  // namespace

void sql_error(sql_ctx_t* ctx, su_err_t* errh, int code, ...) {
    va_list args;
    va_start(args, code);
    sql_verror(ctx, errh, code, args);
    va_end(args);
}

void sql_warning(sql_ctx_t* ctx, int code, ...) {
    const char* fmt = sql_errtext_find(sql_warnings, code);
    if (fmt == nullptr) {
        sql_internalerror(ctx, FNAME);
        return;
    }
    char* buf = static_cast<char*>(sql_alloc(ctx, SQL_ERRTEXT_SIZE));
    va_list args;
    va_start(args, code);
    SsVsprintf(buf, SQL_ERRTEXT_SIZE, fmt, args);
    va_end(args);
    sql_dmf_warning(ctx, ctx->trans, code, buf);
    sql_free(ctx, buf);
}

// Builds the name in two steps, the second appending to the first. Schema S, name T and text X
// give S.T[X]; with neither schema nor text the result is T.
char* sql_qualname_print(char* buf, std::size_t size, const char* name, const char* schema,
                         const char* text) {
    if (schema != nullptr) {
        SsSprintf(buf, size, "%s.%s", schema, name);
    } else {
        SsSprintf(buf, size, "%s", name);
    }
    if (text != nullptr) {
        // The length is measured because the first print may have been cut. With size 200 a full
        // buffer has n = 199, which leaves 1 byte for the terminator. The subtraction needs a size
        // of at least 1.
        std::size_t n = std::strlen(buf);
        SsSprintf(buf + n, size - n, "[%s]", text);
    }
    return buf;
}

void sql_error_name(sql_ctx_t* ctx, su_err_t* errh, int code, const char* name, const char* schema,
                    const char* text) {
    char buf[SQL_ERRTEXT_SIZE];
    sql_qualname_print(buf, sizeof(buf), name, schema, text);
    sql_error(ctx, errh, code, buf);
}

void sql_error_colname(sql_ctx_t* ctx, int code, const sql_colref_t* col) {
    char buf[SQL_ERRTEXT_SIZE];
    const char* name = col->name != nullptr ? col->name : "";
    const sql_tabname_t* q = col->table;
    // A qualifier counts only when it has a table name. Schema S, table T and column C give S.T.C,
    // which error 13 shows as "illegal column name 'S.T.C'".
    if (q != nullptr && q->name != nullptr) {
        char qual[SQL_ERRTEXT_SIZE];
        sql_qualname_print(qual, sizeof(qual), q->name, q->schema, q->suffix);
        SsSprintf(buf, sizeof(buf), "%s.%s", qual, name);
    } else {
        SsSprintf(buf, sizeof(buf), "%s", name);
    }
    sql_error(ctx, nullptr, code, buf);
}

void sql_error_expr(sql_ctx_t* ctx, sql_expr_t* expr) {
    if (expr->kind == SQL_EXPR_COLNAME) {
        sql_error_colname(ctx, 13, expr->colref);
        return;
    }
    // No inputs or row types are passed, so the text comes from the expression alone. It can be
    // freed once sql_error returns, since the recorded text is a copy.
    char* text = sql_expr_text(ctx, expr, 0, nullptr, nullptr);
    sql_error(ctx, nullptr, 49, text);
    sql_free(ctx, text);
}

void sql_sys_geterror(rs_sysi_t* host, sql_sys_t* sys, int* p_errcode, const char** p_errtext,
                      int* p_rserrcode, const char** p_rserrtext) {
    (void)host;
    // Each output is optional on its own, and reading clears nothing, so a second call gives the
    // same error.
    if (p_errcode != nullptr) {
        *p_errcode = sys->errcode;
    }
    if (p_rserrcode != nullptr) {
        *p_rserrcode = sys->rserrcode;
    }
    // The pointer goes out without a copy: the caller must not free it, and the next raised error
    // ends its life.
    if (p_errtext != nullptr) {
        *p_errtext = sys->errtext != nullptr ? sys->errtext : "";
    }
    if (p_rserrtext != nullptr) {
        *p_rserrtext = sys->rserrtext != nullptr ? sys->rserrtext : "";
    }
}
