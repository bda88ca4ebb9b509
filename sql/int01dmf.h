// int01dmf: the host-function table (sql_dmf_t) and its wrappers.
//
// The interpreter calls nothing of the rest of the system directly: values,
// types, rows, tables, cursors, views, DDL, transactions, sorting, memory,
// settings, trace output and error texts are reached through 122 function
// pointers in a fixed slot order (slots 117 to 121 only make things faster
// and may be empty).  The host fills one table, hands it to
// sql_sys_create and keeps it alive as long as the system; the table is
// read-only afterwards and may be shared by every SQL system of the process.
//
// Every slot takes the host handle (the connection context) first.  The
// interpreter calls slot k through the wrapper sql_dmf_<operation>, which
// takes the call context instead and passes its host handle on.  Four
// wrappers do more than forward (sql_dmf_aval_totext, sql_dmf_sortarraysize,
// sql_dmf_joinpathspan, sql_dmf_internalerror; see below); the memory slots
// are wrapped by sql_alloc, sql_realloc and sql_free (int01all) and the two
// error-handle slots are called only by sql_error (int01err).
//
// Unless a slot says otherwise a host function returns 1 or a pointer for
// success and 0 or NULL for failure.  An errh argument is an out-parameter
// for a host error handle; NULL asks for none.  Slots 5 to 7, 11, 12, 53 and
// 108 are never called by the interpreter and may be left empty; slot 4 may
// be empty too, and the join then takes no column for CHAR.
#pragma once

#include <cstddef>

#include "services/ssc.h"
#include "sql/int01mai.h"

// Relational operators of slots 33 and 54 (54 also takes the last three).
enum {
    SQL_RELOP_EQUAL = 0,
    SQL_RELOP_NOTEQUAL = 1,
    SQL_RELOP_LT = 2,
    SQL_RELOP_GT = 3,
    SQL_RELOP_LE = 4,
    SQL_RELOP_GE = 5,
    SQL_RELOP_LIKE = 6,
    SQL_RELOP_ISNULL = 7,
    SQL_RELOP_ISNOTNULL = 8
};

// Results of slot 35.
enum { SQL_FUNC_NONE = 0, SQL_FUNC_SCALAR = 1, SQL_FUNC_AGGREGATE = 2 };

// Modes of slot 37.
enum { SQL_AGGR_DESCRIBE = 0, SQL_AGGR_START = 1, SQL_AGGR_ACCUMULATE = 2, SQL_AGGR_FINISH = 3 };

// Results of slot 59: no estimate, an exact count; other values are an
// estimate.
enum { SQL_ESTLINES_NONE = 0, SQL_ESTLINES_EXACT = 2 };

// Out state of slots 64 and 65.
enum { SQL_FETCH_CONT = 0, SQL_FETCH_DONE = 1, SQL_FETCH_ERROR = 2 };

// Results of slots 70, 71 and 73.
enum { SQL_CHANGE_ERROR = 0, SQL_CHANGE_DONE = 1, SQL_CHANGE_CHECKFAIL = 2, SQL_CHANGE_CONT = 3 };

// Results of slot 97.
enum { SQL_SORT_CONT = 0, SQL_SORT_READY = 1, SQL_SORT_FAILED = 2 };

// Privilege flags of slot 81, the grammar's privilege bits as they are:
// ALL asks for what the grantor may grant, so the host expands it.
enum {
    SQL_PRIV_ALL = 1,
    SQL_PRIV_SELECT = 2,
    SQL_PRIV_INSERT = 4,
    SQL_PRIV_DELETE = 8,
    SQL_PRIV_UPDATE = 16,
    SQL_PRIV_REFERENCES = 32,
    SQL_PRIV_EXECUTE = 64
};

// Default flags of slot 82, one per column.
enum { SQL_DEFAULT_NONE = 0, SQL_DEFAULT_VALUE = 1, SQL_DEFAULT_USER = 2 };

// A key of CREATE TABLE (slot 82): column indexes of the new row type.
struct sql_keydef_t {
    int ncols;
    int* cols;
};

// A foreign key of CREATE TABLE (slot 82): the referencing columns, the
// referenced table and its referenced column names (ncols of them).
struct sql_forkeydef_t {
    int ncols;
    int* cols;
    char* reftable;
    char* refschema;  // NULL when not given
    char** refcols;
};

struct sql_dmf_t {
    // new type from a type name and its parameter text ("254") or NULL
    /*   0 */ rs_atype_t* (*atype_create)(rs_sysi_t* host, const char* tname, const char* pars,
                                          int nullallowed, su_err_t** errh);
    /*   1 */ void (*atype_free)(rs_sysi_t* host, rs_atype_t* atype);
    /*   2 */ rs_atype_t* (*atype_copy)(rs_sysi_t* host, rs_atype_t* atype);
    // the type of an SQL literal text
    /*   3 */ rs_atype_t* (*atype_ofliteral)(rs_sysi_t* host, const char* literal, su_err_t** errh);
    // SQL type code (the join asks which columns are CHAR; may be NULL)
    /*   4 */ int (*atype_sqltype)(rs_sysi_t* host, rs_atype_t* atype);
    // type name (not called)
    /*   5 */ const char* (*atype_name)(rs_sysi_t* host, rs_atype_t* atype);
    // length or precision (not called)
    /*   6 */ long (*atype_len)(rs_sysi_t* host, rs_atype_t* atype);
    // scale (not called)
    /*   7 */ int (*atype_scale)(rs_sysi_t* host, rs_atype_t* atype);
    // 1 when NULL is allowed
    /*   8 */ int (*atype_nullallowed)(rs_sysi_t* host, rs_atype_t* atype);
    /*   9 */ void (*atype_setnullallowed)(rs_sysi_t* host, rs_atype_t* atype, int flag);
    // 1 for a pseudo column (ROWID, ROWVER)
    /*  10 */ int (*atype_ispseudo)(rs_sysi_t* host, rs_atype_t* atype);
    // (not called)
    /*  11 */ void (*atype_setpseudo)(rs_sysi_t* host, rs_atype_t* atype, int flag);
    // parameter text (not called)
    /*  12 */ char* (*atype_paramtext)(rs_sysi_t* host, rs_atype_t* atype);
    // 1 when values of the two types can be compared or assigned
    /*  13 */ int (*atype_assigncompatible)(rs_sysi_t* host, rs_atype_t* atype1, rs_atype_t* atype2);
    // 1 for the character class
    /*  14 */ int (*atype_ischar)(rs_sysi_t* host, rs_atype_t* atype);
    // empty row type
    /*  15 */ rs_ttype_t* (*ttype_create)(rs_sysi_t* host);
    /*  16 */ void (*ttype_free)(rs_sysi_t* host, rs_ttype_t* ttype);
    // the row type keeps its own copy
    /*  17 */ void (*ttype_setcoltype)(rs_sysi_t* host, rs_ttype_t* ttype, int col, rs_atype_t* atype);
    /*  18 */ void (*ttype_setcolname)(rs_sysi_t* host, rs_ttype_t* ttype, int col, const char* name);
    /*  19 */ int (*ttype_ncols)(rs_sysi_t* host, rs_ttype_t* ttype);
    // owned by the row type
    /*  20 */ rs_atype_t* (*ttype_coltype)(rs_sysi_t* host, rs_ttype_t* ttype, int col);
    // the empty name when unnamed
    /*  21 */ const char* (*ttype_colname)(rs_sysi_t* host, rs_ttype_t* ttype, int col);
    // column index, -1 missing, -2 ambiguous
    /*  22 */ int (*ttype_findcol)(rs_sysi_t* host, rs_ttype_t* ttype, const char* name);
    // a new handle on the same row type
    /*  23 */ rs_ttype_t* (*ttype_link)(rs_sysi_t* host, rs_ttype_t* ttype);
    // new NULL value
    /*  24 */ rs_aval_t* (*aval_create)(rs_sysi_t* host, rs_atype_t* atype);
    // value of an SQL literal text
    /*  25 */ rs_aval_t* (*aval_fromtext)(rs_sysi_t* host, rs_atype_t* atype, const char* literal,
                                          su_err_t** errh);
    // SQL literal text in host memory (freed through the free slot)
    /*  26 */ char* (*aval_totext)(rs_sysi_t* host, rs_atype_t* atype, rs_aval_t* aval);
    /*  27 */ void (*aval_free)(rs_sysi_t* host, rs_atype_t* atype, rs_aval_t* aval);
    /*  28 */ void (*aval_setnull)(rs_sysi_t* host, rs_atype_t* atype, rs_aval_t* aval);
    /*  29 */ rs_aval_t* (*aval_copy)(rs_sysi_t* host, rs_atype_t* atype, rs_aval_t* aval);
    /*  30 */ int (*aval_isnull)(rs_sysi_t* host, rs_atype_t* atype, rs_aval_t* aval);
    // 1 when the source was converted and stored
    /*  31 */ int (*aval_assign)(rs_sysi_t* host, rs_atype_t* dst_atype, rs_aval_t* dst_aval,
                                 rs_atype_t* src_atype, rs_aval_t* src_aval, su_err_t** errh);
    // p_res_aval NULL: only the result type is computed
    /*  32 */ int (*aval_arith)(rs_sysi_t* host, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval,
                                rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2, rs_aval_t* aval2,
                                int op, su_err_t** errh);
    // truth of value 1 relop value 2 (SQL_RELOP_*)
    /*  33 */ int (*aval_cmp)(rs_sysi_t* host, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                              rs_aval_t* aval2, int relop);
    // 1 on a match; 0 also for operands outside the character class
    /*  34 */ int (*aval_like)(rs_sysi_t* host, rs_atype_t* atype, rs_aval_t* aval, rs_atype_t* pat_atype,
                               rs_aval_t* pat_aval, rs_atype_t* esc_atype, rs_aval_t* esc_aval);
    // SQL_FUNC_SCALAR, SQL_FUNC_AGGREGATE or SQL_FUNC_NONE
    /*  35 */ int (*func_kind)(rs_sysi_t* host, const char* name, int* p_flag);
    // NULL-ended argument arrays; avals NULL: type only
    /*  36 */ int (*func_call)(rs_sysi_t* host, const char* name, rs_atype_t** atypes, rs_aval_t** avals,
                               rs_atype_t** p_res_atype, rs_aval_t** p_res_aval, su_err_t** errh);
    // mode 0 describe, 1 start, 2 accumulate, 3 finish; p_state the aggregate's state word
    /*  37 */ int (*aggr_call)(rs_sysi_t* host, const char* name, int mode, rs_atype_t** atypes,
                               rs_aval_t** avals, ss_int4_t* p_state, rs_atype_t** p_res_atype,
                               rs_aval_t** p_res_aval, su_err_t** errh);
    // row with every column NULL
    /*  38 */ rs_tval_t* (*tval_create)(rs_sysi_t* host, rs_ttype_t* ttype);
    /*  39 */ void (*tval_free)(rs_sysi_t* host, rs_ttype_t* ttype, rs_tval_t* tval);
    // the row keeps its own copy
    /*  40 */ void (*tval_setaval)(rs_sysi_t* host, rs_ttype_t* ttype, rs_tval_t* tval, int col,
                                   rs_aval_t* aval);
    // owned by the row
    /*  41 */ rs_aval_t* (*tval_aval)(rs_sysi_t* host, rs_ttype_t* ttype, rs_tval_t* tval, int col);
    /*  42 */ rs_tval_t* (*tval_copy)(rs_sysi_t* host, rs_ttype_t* ttype, rs_tval_t* tval);
    // per destination column the source column, -1 leaves it; the value model reads dst_ttype
    /*  43 */ void (*tval_copycols)(rs_sysi_t* host, rs_ttype_t* src_ttype, rs_ttype_t* dst_ttype,
                                    rs_tval_t* src_tval, rs_tval_t* dst_tval, int ncols, const int* srccols);
    // negative, 0 or positive
    /*  44 */ int (*tval_cmp)(rs_sysi_t* host, rs_ttype_t* ttype1, rs_ttype_t* ttype2, rs_tval_t* tval1,
                              rs_tval_t* tval2, int ncols, const int* cols, const int* dirs);
    // table handle or NULL
    /*  45 */ tb_relh_t* (*relh_create)(rs_sysi_t* host, const char* name, const char* schema,
                                        const char* suffix, int kind, const char* viewname,
                                        const char* viewschema, su_err_t** errh);
    /*  46 */ void (*relh_free)(rs_sysi_t* host, tb_relh_t* relh);
    // stored join relation (this host refuses)
    /*  47 */ tb_relh_t* (*relh_createjoin)(rs_sysi_t* host, void* list1, void* list2, void* list3,
                                            tb_relh_t** relhs, int zero, su_err_t** errh);
    // owned by the handle
    /*  48 */ rs_ttype_t* (*relh_ttype)(rs_sysi_t* host, tb_relh_t* relh);
    // access mode
    /*  49 */ int (*relh_mode)(rs_sysi_t* host, tb_relh_t* relh);
    // CHECK text or NULL
    /*  50 */ const char* (*relh_checktext)(rs_sysi_t* host, tb_relh_t* relh);
    /*  51 */ tb_relcur_t* (*relcur_create)(rs_sysi_t* host, tb_trans_t* trans, tb_relh_t* relh, int kind);
    /*  52 */ void (*relcur_free)(rs_sysi_t* host, tb_relcur_t* cur);
    // (not called)
    /*  53 */ rs_ttype_t* (*relcur_ttype)(rs_sysi_t* host, tb_relcur_t* cur);
    // relop SQL_RELOP_*
    /*  54 */ void (*relcur_constr)(rs_sysi_t* host, tb_relcur_t* cur, int col, int relop, rs_atype_t* atype,
                                    rs_aval_t* aval, rs_atype_t* esc_atype, rs_aval_t* esc_aval);
    // 1 when taken
    /*  55 */ int (*relcur_vectorconstr)(rs_sysi_t* host, tb_relcur_t* cur, int ncols, const int* cols,
                                         int relop, rs_atype_t** atypes, rs_aval_t** avals);
    /*  56 */ void (*relcur_orderby)(rs_sysi_t* host, tb_relcur_t* cur, int col, int ascending);
    // column list ended by -1
    /*  57 */ void (*relcur_project)(rs_sysi_t* host, tb_relcur_t* cur, const int* cols);
    // rows wanted
    /*  58 */ void (*relcur_setoptn)(rs_sysi_t* host, tb_relcur_t* cur, long rows);
    // SQL_ESTLINES_NONE, SQL_ESTLINES_EXACT, other: an estimate
    /*  59 */ int (*relcur_estlines)(rs_sysi_t* host, tb_relcur_t* cur, ss_uint4_t* p_lines);
    // 0 when there is no estimate
    /*  60 */ int (*relcur_estcost)(rs_sysi_t* host, tb_relcur_t* cur, ss_uint4_t* p_c0, ss_uint4_t* p_c1);
    /*  61 */ int (*relcur_open)(rs_sysi_t* host, tb_relcur_t* cur, su_err_t** errh);
    // number of ORDER BY columns delivered
    /*  62 */ int (*relcur_orderbyok)(rs_sysi_t* host, tb_relcur_t* cur, int* p_orderkind);
    // starts the search
    /*  63 */ void (*relcur_search)(rs_sysi_t* host, tb_relcur_t* cur);
    // *p_state SQL_FETCH_*
    /*  64 */ rs_tval_t* (*relcur_next)(rs_sysi_t* host, tb_relcur_t* cur, int* p_state, su_err_t** errh);
    // *p_state SQL_FETCH_*
    /*  65 */ rs_tval_t* (*relcur_prev)(rs_sysi_t* host, tb_relcur_t* cur, int* p_state, su_err_t** errh);
    // valid when done
    /*  66 */ long (*relcur_count)(rs_sysi_t* host, tb_relcur_t* cur, int* p_done);
    // value of the current row's column
    /*  67 */ rs_aval_t* (*relcur_aval)(rs_sysi_t* host, tb_relcur_t* cur, int col);
    /*  68 */ int (*relcur_begin)(rs_sysi_t* host, tb_relcur_t* cur);
    /*  69 */ int (*relcur_end)(rs_sysi_t* host, tb_relcur_t* cur);
    // SQL_CHANGE_*
    /*  70 */ int (*relcur_update)(rs_sysi_t* host, tb_relcur_t* cur, rs_tval_t* newrow, int* setflags,
                                   int* incrflags, int nconstr, int* constr_cols, int* constr_relops,
                                   rs_atype_t** constr_atypes, rs_aval_t** constr_avals, su_err_t** errh);
    // SQL_CHANGE_*
    /*  71 */ int (*relcur_delete)(rs_sysi_t* host, tb_relcur_t* cur, su_err_t** errh);
    // access plan text, owned by the cursor
    /*  72 */ const char* (*relcur_plantext)(rs_sysi_t* host, tb_relcur_t* cur);
    // SQL_CHANGE_*
    /*  73 */ int (*relh_insert)(rs_sysi_t* host, tb_trans_t* trans, tb_relh_t* relh, rs_ttype_t* ttype,
                                 rs_tval_t* tval, int* givenflags, su_err_t** errh);
    /*  74 */ rs_viewh_t* (*view_find)(rs_sysi_t* host, const char* name, const char* schema,
                                       su_err_t** errh);
    /*  75 */ void (*view_free)(rs_sysi_t* host, rs_viewh_t* viewh);
    // stored CREATE VIEW text
    /*  76 */ const char* (*view_text)(rs_sysi_t* host, rs_viewh_t* viewh);
    /*  77 */ const char* (*username)(rs_sysi_t* host, tb_trans_t* trans);
    /*  78 */ int (*trans_commit)(rs_sysi_t* host, tb_trans_t* trans, int* p_done, su_err_t** errh);
    /*  79 */ int (*trans_savepoint)(rs_sysi_t* host, tb_trans_t* trans, const char* name, su_err_t** errh);
    /*  80 */ int (*trans_rollback)(rs_sysi_t* host, tb_trans_t* trans, const char* savepoint, int* p_done,
                                    su_err_t** errh);
    // grantees NULL-terminated; privs SQL_PRIV_*
    /*  81 */ int (*grant)(rs_sysi_t* host, tb_trans_t* trans, const char* name, const char* schema,
                           char** grantees, int privs, int nupdcols, char** updcols, int nrefcols,
                           char** refcols, int grantoption, int revoke, su_err_t** errh);
    // defflags SQL_DEFAULT_*
    /*  82 */ int (*table_create)(rs_sysi_t* host, tb_trans_t* trans, const char* name, const char* schema,
                                  rs_ttype_t* ttype, sql_keydef_t* primkey, int nunique, sql_keydef_t* unique,
                                  int nforkey, sql_forkeydef_t* forkeys, int* defflags, rs_tval_t* defrow,
                                  const char* checktext, su_err_t** errh);
    /*  83 */ int (*table_drop)(rs_sysi_t* host, tb_trans_t* trans, const char* name, const char* schema,
                                su_err_t** errh);
    /*  84 */ int (*index_create)(rs_sysi_t* host, tb_trans_t* trans, const char* name, const char* schema,
                                  const char* tabname, const char* tabschema, int unique, int ncols,
                                  char** cols, int* descflags, su_err_t** errh);
    /*  85 */ int (*index_drop)(rs_sysi_t* host, tb_trans_t* trans, const char* name, const char* schema,
                                su_err_t** errh);
    /*  86 */ int (*schema_create)(rs_sysi_t* host, tb_trans_t* trans, const char* name, su_err_t** errh);
    /*  87 */ int (*schema_drop)(rs_sysi_t* host, tb_trans_t* trans, const char* name, su_err_t** errh);
    // base-table lists parallel, names NULL-terminated
    /*  88 */ int (*view_create)(rs_sysi_t* host, tb_trans_t* trans, const char* name, const char* schema,
                                 const char* deftext, rs_ttype_t* ttype, char** tabnames, char** tabschemas,
                                 char** tabsuffixes, int updatable, su_err_t** errh);
    /*  89 */ int (*view_drop)(rs_sysi_t* host, tb_trans_t* trans, const char* name, const char* schema,
                               su_err_t** errh);
    /*  90 */ int (*user_create)(rs_sysi_t* host, tb_trans_t* trans, const char* name, const char* password,
                                 int alter, su_err_t** errh);
    /*  91 */ int (*user_drop)(rs_sysi_t* host, tb_trans_t* trans, const char* name, su_err_t** errh);
    /*  92 */ int (*role_create)(rs_sysi_t* host, tb_trans_t* trans, const char* name, su_err_t** errh);
    /*  93 */ int (*role_drop)(rs_sysi_t* host, tb_trans_t* trans, const char* name, su_err_t** errh);
    // NULL-terminated lists
    /*  94 */ int (*role_grant)(rs_sysi_t* host, tb_trans_t* trans, char** roles, char** users,
                                int adminoption, int revoke, su_err_t** errh);
    // NULL: no external sorter
    /*  95 */ xs_sort_t* (*sort_create)(rs_sysi_t* host, rs_ttype_t* ttype, long estrows, int exact,
                                        int ncols, const int* cols, const int* descflags);
    /*  96 */ int (*sort_put)(rs_sysi_t* host, xs_sort_t* sort, rs_tval_t* tval, su_err_t** errh);
    // SQL_SORT_*
    /*  97 */ int (*sort_finish)(rs_sysi_t* host, xs_sort_t* sort, su_err_t** errh);
    // NULL at the end
    /*  98 */ rs_tval_t* (*sort_next)(rs_sysi_t* host, xs_sort_t* sort, int* p_flag);
    // NULL at the beginning
    /*  99 */ rs_tval_t* (*sort_prev)(rs_sysi_t* host, xs_sort_t* sort, int* p_flag);
    /* 100 */ int (*sort_begin)(rs_sysi_t* host, xs_sort_t* sort);
    /* 101 */ int (*sort_end)(rs_sysi_t* host, xs_sort_t* sort);
    /* 102 */ void (*sort_free)(rs_sysi_t* host, xs_sort_t* sort);
    // wrapped by sql_alloc
    /* 103 */ void* (*mem_alloc)(rs_sysi_t* host, std::size_t size);
    // wrapped by sql_realloc
    /* 104 */ void* (*mem_realloc)(rs_sysi_t* host, void* p, std::size_t size);
    // wrapped by sql_free
    /* 105 */ void (*mem_free)(rs_sysi_t* host, void* p);
    /* 106 */ int (*sortarraysize)(rs_sysi_t* host, tb_trans_t* trans, rs_ttype_t* ttype);
    /* 107 */ int (*estorderkind)(rs_sysi_t* host, tb_trans_t* trans);
    /* 108 */ int (*joinpathspan)(rs_sysi_t* host, void* ignored, int defval);
    /* 109 */ int (*orstounionscount)(rs_sysi_t* host, tb_trans_t* trans);
    // used by sql_error; the text is host memory
    /* 110 */ void (*error_info)(rs_sysi_t* host, su_err_t* errh, int* p_code, char** p_text);
    // used by sql_error
    /* 111 */ void (*error_free)(rs_sysi_t* host, su_err_t* errh);
    // 0 to 4
    /* 112 */ int (*infolevel)(rs_sysi_t* host, tb_trans_t* trans);
    /* 113 */ void (*printline)(rs_sysi_t* host, tb_trans_t* trans, int level, const char* text);
    /* 114 */ void (*warning)(rs_sysi_t* host, tb_trans_t* trans, int code, const char* text);
    // does not return in a real host
    /* 115 */ void (*internalerror)(rs_sysi_t* host, const char* file, int line);
    // text after SET
    /* 116 */ int (*set)(rs_sysi_t* host, tb_trans_t* trans, const char* text, su_err_t** errh);
    // as slot 52 on cur then slot 51, for the same search with new
    // constraint values: the host may keep what does not depend on them;
    // NULL in a host that keeps nothing
    /* 117 */ tb_relcur_t* (*relcur_renew)(rs_sysi_t* host, tb_relcur_t* cur, tb_trans_t* trans, tb_relh_t* relh,
                                          int kind);
    // -1, 0 or 1 as value 1 is below, equal to or above value 2, as slot 33
    // with < and then <> would tell (neither may be NULL); NULL in a host
    // without it
    /* 118 */ int (*aval_cmp3)(rs_sysi_t* host, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                               rs_aval_t* aval2);
    // slot 32 into a result that slot 32 made for operands of the same
    // types (res_atype and res_aval, kept by the caller): 1, 0 with the
    // error as slot 32, or 2 when the caller is to use slot 32 instead;
    // NULL in a host without it
    /* 119 */ int (*aval_arithinto)(rs_sysi_t* host, rs_atype_t* res_atype, rs_aval_t* res_aval,
                                    rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                                    rs_aval_t* aval2, int op, su_err_t** errh);
    // cur, opened after slot 61 and not changed since, again for the same
    // search with new constraint values: value i of type i in place of
    // the one given by the i-th slot 54 call (the other settings stay):
    // 1, and the next slot 63 starts the new search; 0 when the host
    // cannot (nothing changed: the caller takes slots 117 and 54 to 61);
    // NULL in a host without it
    /* 120 */ int (*relcur_renewvalues)(rs_sysi_t* host, tb_relcur_t* cur, tb_trans_t* trans, int n,
                                        rs_atype_t** atypes, rs_aval_t** avals);
    // the sign (-1, 0, 1) of (value 1 op value 2) against value 3, as slot
    // 32 and then slot 118 would give it, without making the result; 2
    // when the caller is to take those two slots (a NULL, a class, an
    // operator or a result the host leaves to them); NULL in a host
    // without it
    /* 121 */ int (*aval_arithcmp)(rs_sysi_t* host, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                                   rs_aval_t* aval2, int op, rs_atype_t* atype3, rs_aval_t* aval3);
};

// ---------------------------------------------------------------- wrappers

// The four that do more than forward:
// A copy in interpreter memory (sql_strdup) of the host's literal text for
// the value; the host's text is freed through slot 105.
[[nodiscard]] char* sql_dmf_aval_totext(sql_ctx_t* ctx, rs_atype_t* atype, rs_aval_t* aval);
// Rows of an in-memory sort array; a result below 2 is an internal error.
[[nodiscard]] int sql_dmf_sortarraysize(sql_ctx_t* ctx, tb_trans_t* trans, rs_ttype_t* ttype);
// The join path span, or defval; a result of 0 is an internal error.
[[nodiscard]] int sql_dmf_joinpathspan(sql_ctx_t* ctx, void* ignored, int defval);
// Reports an internal error of the interpreter at file and line through
// slot 115.  A real host does not return; a host that does gets 0 back.
int sql_dmf_internalerror(sql_ctx_t* ctx, const char* file, int line);

// Reports an internal error at the calling line; fname is the calling
// module's name ("int01all.c").
#define sql_internalerror(ctx, fname) sql_dmf_internalerror((ctx), (fname), __LINE__)

// The rest forward their arguments to their slot.
[[nodiscard]] inline rs_atype_t* sql_dmf_atype_create(sql_ctx_t* ctx, const char* tname, const char* pars,
                                                      int nullallowed, su_err_t** errh) {
    return ctx->sys->dmf->atype_create(ctx->host, tname, pars, nullallowed, errh);
}
inline void sql_dmf_atype_free(sql_ctx_t* ctx, rs_atype_t* atype) {
    ctx->sys->dmf->atype_free(ctx->host, atype);
}
[[nodiscard]] inline rs_atype_t* sql_dmf_atype_copy(sql_ctx_t* ctx, rs_atype_t* atype) {
    return ctx->sys->dmf->atype_copy(ctx->host, atype);
}
[[nodiscard]] inline rs_atype_t* sql_dmf_atype_ofliteral(sql_ctx_t* ctx, const char* literal,
                                                         su_err_t** errh) {
    return ctx->sys->dmf->atype_ofliteral(ctx->host, literal, errh);
}
[[nodiscard]] inline int sql_dmf_atype_sqltype(sql_ctx_t* ctx, rs_atype_t* atype) {
    return ctx->sys->dmf->atype_sqltype(ctx->host, atype);
}
[[nodiscard]] inline const char* sql_dmf_atype_name(sql_ctx_t* ctx, rs_atype_t* atype) {
    return ctx->sys->dmf->atype_name(ctx->host, atype);
}
[[nodiscard]] inline long sql_dmf_atype_len(sql_ctx_t* ctx, rs_atype_t* atype) {
    return ctx->sys->dmf->atype_len(ctx->host, atype);
}
[[nodiscard]] inline int sql_dmf_atype_scale(sql_ctx_t* ctx, rs_atype_t* atype) {
    return ctx->sys->dmf->atype_scale(ctx->host, atype);
}
[[nodiscard]] inline int sql_dmf_atype_nullallowed(sql_ctx_t* ctx, rs_atype_t* atype) {
    return ctx->sys->dmf->atype_nullallowed(ctx->host, atype);
}
inline void sql_dmf_atype_setnullallowed(sql_ctx_t* ctx, rs_atype_t* atype, int flag) {
    ctx->sys->dmf->atype_setnullallowed(ctx->host, atype, flag);
}
[[nodiscard]] inline int sql_dmf_atype_ispseudo(sql_ctx_t* ctx, rs_atype_t* atype) {
    return ctx->sys->dmf->atype_ispseudo(ctx->host, atype);
}
inline void sql_dmf_atype_setpseudo(sql_ctx_t* ctx, rs_atype_t* atype, int flag) {
    ctx->sys->dmf->atype_setpseudo(ctx->host, atype, flag);
}
[[nodiscard]] inline char* sql_dmf_atype_paramtext(sql_ctx_t* ctx, rs_atype_t* atype) {
    return ctx->sys->dmf->atype_paramtext(ctx->host, atype);
}
[[nodiscard]] inline int sql_dmf_atype_assigncompatible(sql_ctx_t* ctx, rs_atype_t* atype1,
                                                        rs_atype_t* atype2) {
    return ctx->sys->dmf->atype_assigncompatible(ctx->host, atype1, atype2);
}
[[nodiscard]] inline int sql_dmf_atype_ischar(sql_ctx_t* ctx, rs_atype_t* atype) {
    return ctx->sys->dmf->atype_ischar(ctx->host, atype);
}
[[nodiscard]] inline rs_ttype_t* sql_dmf_ttype_create(sql_ctx_t* ctx) {
    return ctx->sys->dmf->ttype_create(ctx->host);
}
inline void sql_dmf_ttype_free(sql_ctx_t* ctx, rs_ttype_t* ttype) {
    ctx->sys->dmf->ttype_free(ctx->host, ttype);
}
inline void sql_dmf_ttype_setcoltype(sql_ctx_t* ctx, rs_ttype_t* ttype, int col, rs_atype_t* atype) {
    ctx->sys->dmf->ttype_setcoltype(ctx->host, ttype, col, atype);
}
inline void sql_dmf_ttype_setcolname(sql_ctx_t* ctx, rs_ttype_t* ttype, int col, const char* name) {
    ctx->sys->dmf->ttype_setcolname(ctx->host, ttype, col, name);
}
[[nodiscard]] inline int sql_dmf_ttype_ncols(sql_ctx_t* ctx, rs_ttype_t* ttype) {
    return ctx->sys->dmf->ttype_ncols(ctx->host, ttype);
}
[[nodiscard]] inline rs_atype_t* sql_dmf_ttype_coltype(sql_ctx_t* ctx, rs_ttype_t* ttype, int col) {
    return ctx->sys->dmf->ttype_coltype(ctx->host, ttype, col);
}
[[nodiscard]] inline const char* sql_dmf_ttype_colname(sql_ctx_t* ctx, rs_ttype_t* ttype, int col) {
    return ctx->sys->dmf->ttype_colname(ctx->host, ttype, col);
}
[[nodiscard]] inline int sql_dmf_ttype_findcol(sql_ctx_t* ctx, rs_ttype_t* ttype, const char* name) {
    return ctx->sys->dmf->ttype_findcol(ctx->host, ttype, name);
}
[[nodiscard]] inline rs_ttype_t* sql_dmf_ttype_link(sql_ctx_t* ctx, rs_ttype_t* ttype) {
    return ctx->sys->dmf->ttype_link(ctx->host, ttype);
}
[[nodiscard]] inline rs_aval_t* sql_dmf_aval_create(sql_ctx_t* ctx, rs_atype_t* atype) {
    return ctx->sys->dmf->aval_create(ctx->host, atype);
}
[[nodiscard]] inline rs_aval_t* sql_dmf_aval_fromtext(sql_ctx_t* ctx, rs_atype_t* atype, const char* literal,
                                                      su_err_t** errh) {
    return ctx->sys->dmf->aval_fromtext(ctx->host, atype, literal, errh);
}
inline void sql_dmf_aval_free(sql_ctx_t* ctx, rs_atype_t* atype, rs_aval_t* aval) {
    ctx->sys->dmf->aval_free(ctx->host, atype, aval);
}
inline void sql_dmf_aval_setnull(sql_ctx_t* ctx, rs_atype_t* atype, rs_aval_t* aval) {
    ctx->sys->dmf->aval_setnull(ctx->host, atype, aval);
}
[[nodiscard]] inline rs_aval_t* sql_dmf_aval_copy(sql_ctx_t* ctx, rs_atype_t* atype, rs_aval_t* aval) {
    return ctx->sys->dmf->aval_copy(ctx->host, atype, aval);
}
[[nodiscard]] inline int sql_dmf_aval_isnull(sql_ctx_t* ctx, rs_atype_t* atype, rs_aval_t* aval) {
    return ctx->sys->dmf->aval_isnull(ctx->host, atype, aval);
}
[[nodiscard]] inline int sql_dmf_aval_assign(sql_ctx_t* ctx, rs_atype_t* dst_atype, rs_aval_t* dst_aval,
                                             rs_atype_t* src_atype, rs_aval_t* src_aval, su_err_t** errh) {
    return ctx->sys->dmf->aval_assign(ctx->host, dst_atype, dst_aval, src_atype, src_aval, errh);
}
[[nodiscard]] inline int sql_dmf_aval_arith(sql_ctx_t* ctx, rs_atype_t** p_res_atype, rs_aval_t** p_res_aval,
                                            rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                                            rs_aval_t* aval2, int op, su_err_t** errh) {
    return ctx->sys->dmf->aval_arith(ctx->host, p_res_atype, p_res_aval, atype1, aval1, atype2, aval2, op,
                                     errh);
}
[[nodiscard]] inline int sql_dmf_aval_cmp(sql_ctx_t* ctx, rs_atype_t* atype1, rs_aval_t* aval1,
                                          rs_atype_t* atype2, rs_aval_t* aval2, int relop) {
    return ctx->sys->dmf->aval_cmp(ctx->host, atype1, aval1, atype2, aval2, relop);
}
[[nodiscard]] inline int sql_dmf_aval_arithinto(sql_ctx_t* ctx, rs_atype_t* res_atype, rs_aval_t* res_aval,
                                                rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                                                rs_aval_t* aval2, int op, su_err_t** errh) {
    if (ctx->sys->dmf->aval_arithinto == nullptr)
        return 2;
    return ctx->sys->dmf->aval_arithinto(ctx->host, res_atype, res_aval, atype1, aval1, atype2, aval2, op, errh);
}
[[nodiscard]] inline int sql_dmf_aval_arithcmp(sql_ctx_t* ctx, rs_atype_t* atype1, rs_aval_t* aval1,
                                               rs_atype_t* atype2, rs_aval_t* aval2, int op, rs_atype_t* atype3,
                                               rs_aval_t* aval3) {
    if (ctx->sys->dmf->aval_arithcmp == nullptr)
        return 2;
    return ctx->sys->dmf->aval_arithcmp(ctx->host, atype1, aval1, atype2, aval2, op, atype3, aval3);
}
[[nodiscard]] inline int sql_dmf_aval_cmp3(sql_ctx_t* ctx, rs_atype_t* atype1, rs_aval_t* aval1,
                                           rs_atype_t* atype2, rs_aval_t* aval2) {
    if (ctx->sys->dmf->aval_cmp3 != nullptr)
        return ctx->sys->dmf->aval_cmp3(ctx->host, atype1, aval1, atype2, aval2);
    if (sql_dmf_aval_cmp(ctx, atype1, aval1, atype2, aval2, SQL_RELOP_LT))
        return -1;
    return sql_dmf_aval_cmp(ctx, atype1, aval1, atype2, aval2, SQL_RELOP_NOTEQUAL) ? 1 : 0;
}
[[nodiscard]] inline int sql_dmf_aval_like(sql_ctx_t* ctx, rs_atype_t* atype, rs_aval_t* aval,
                                           rs_atype_t* pat_atype, rs_aval_t* pat_aval, rs_atype_t* esc_atype,
                                           rs_aval_t* esc_aval) {
    return ctx->sys->dmf->aval_like(ctx->host, atype, aval, pat_atype, pat_aval, esc_atype, esc_aval);
}
[[nodiscard]] inline int sql_dmf_func_kind(sql_ctx_t* ctx, const char* name, int* p_flag) {
    return ctx->sys->dmf->func_kind(ctx->host, name, p_flag);
}
[[nodiscard]] inline int sql_dmf_func_call(sql_ctx_t* ctx, const char* name, rs_atype_t** atypes,
                                           rs_aval_t** avals, rs_atype_t** p_res_atype,
                                           rs_aval_t** p_res_aval, su_err_t** errh) {
    return ctx->sys->dmf->func_call(ctx->host, name, atypes, avals, p_res_atype, p_res_aval, errh);
}
[[nodiscard]] inline int sql_dmf_aggr_call(sql_ctx_t* ctx, const char* name, int mode, rs_atype_t** atypes,
                                           rs_aval_t** avals, ss_int4_t* p_state, rs_atype_t** p_res_atype,
                                           rs_aval_t** p_res_aval, su_err_t** errh) {
    return ctx->sys->dmf->aggr_call(ctx->host, name, mode, atypes, avals, p_state, p_res_atype, p_res_aval,
                                    errh);
}
[[nodiscard]] inline rs_tval_t* sql_dmf_tval_create(sql_ctx_t* ctx, rs_ttype_t* ttype) {
    return ctx->sys->dmf->tval_create(ctx->host, ttype);
}
inline void sql_dmf_tval_free(sql_ctx_t* ctx, rs_ttype_t* ttype, rs_tval_t* tval) {
    ctx->sys->dmf->tval_free(ctx->host, ttype, tval);
}
inline void sql_dmf_tval_setaval(sql_ctx_t* ctx, rs_ttype_t* ttype, rs_tval_t* tval, int col,
                                 rs_aval_t* aval) {
    ctx->sys->dmf->tval_setaval(ctx->host, ttype, tval, col, aval);
}
[[nodiscard]] inline rs_aval_t* sql_dmf_tval_aval(sql_ctx_t* ctx, rs_ttype_t* ttype, rs_tval_t* tval,
                                                  int col) {
    return ctx->sys->dmf->tval_aval(ctx->host, ttype, tval, col);
}
[[nodiscard]] inline rs_tval_t* sql_dmf_tval_copy(sql_ctx_t* ctx, rs_ttype_t* ttype, rs_tval_t* tval) {
    return ctx->sys->dmf->tval_copy(ctx->host, ttype, tval);
}
inline void sql_dmf_tval_copycols(sql_ctx_t* ctx, rs_ttype_t* src_ttype, rs_ttype_t* dst_ttype,
                                  rs_tval_t* src_tval, rs_tval_t* dst_tval, int ncols, const int* srccols) {
    ctx->sys->dmf->tval_copycols(ctx->host, src_ttype, dst_ttype, src_tval, dst_tval, ncols, srccols);
}
[[nodiscard]] inline int sql_dmf_tval_cmp(sql_ctx_t* ctx, rs_ttype_t* ttype1, rs_ttype_t* ttype2,
                                          rs_tval_t* tval1, rs_tval_t* tval2, int ncols, const int* cols,
                                          const int* dirs) {
    return ctx->sys->dmf->tval_cmp(ctx->host, ttype1, ttype2, tval1, tval2, ncols, cols, dirs);
}
[[nodiscard]] inline tb_relh_t* sql_dmf_relh_create(sql_ctx_t* ctx, const char* name, const char* schema,
                                                    const char* suffix, int kind, const char* viewname,
                                                    const char* viewschema, su_err_t** errh) {
    return ctx->sys->dmf->relh_create(ctx->host, name, schema, suffix, kind, viewname, viewschema, errh);
}
inline void sql_dmf_relh_free(sql_ctx_t* ctx, tb_relh_t* relh) {
    ctx->sys->dmf->relh_free(ctx->host, relh);
}
[[nodiscard]] inline tb_relh_t* sql_dmf_relh_createjoin(sql_ctx_t* ctx, void* list1, void* list2, void* list3,
                                                        tb_relh_t** relhs, int zero, su_err_t** errh) {
    return ctx->sys->dmf->relh_createjoin(ctx->host, list1, list2, list3, relhs, zero, errh);
}
[[nodiscard]] inline rs_ttype_t* sql_dmf_relh_ttype(sql_ctx_t* ctx, tb_relh_t* relh) {
    return ctx->sys->dmf->relh_ttype(ctx->host, relh);
}
[[nodiscard]] inline int sql_dmf_relh_mode(sql_ctx_t* ctx, tb_relh_t* relh) {
    return ctx->sys->dmf->relh_mode(ctx->host, relh);
}
[[nodiscard]] inline const char* sql_dmf_relh_checktext(sql_ctx_t* ctx, tb_relh_t* relh) {
    return ctx->sys->dmf->relh_checktext(ctx->host, relh);
}
[[nodiscard]] inline tb_relcur_t* sql_dmf_relcur_create(sql_ctx_t* ctx, tb_trans_t* trans, tb_relh_t* relh,
                                                        int kind) {
    return ctx->sys->dmf->relcur_create(ctx->host, trans, relh, kind);
}
inline void sql_dmf_relcur_free(sql_ctx_t* ctx, tb_relcur_t* cur) {
    ctx->sys->dmf->relcur_free(ctx->host, cur);
}
[[nodiscard]] inline tb_relcur_t* sql_dmf_relcur_renew(sql_ctx_t* ctx, tb_relcur_t* cur, tb_trans_t* trans,
                                                       tb_relh_t* relh, int kind) {
    if (ctx->sys->dmf->relcur_renew != nullptr)
        return ctx->sys->dmf->relcur_renew(ctx->host, cur, trans, relh, kind);
    ctx->sys->dmf->relcur_free(ctx->host, cur);
    return ctx->sys->dmf->relcur_create(ctx->host, trans, relh, kind);
}
[[nodiscard]] inline int sql_dmf_relcur_renewvalues(sql_ctx_t* ctx, tb_relcur_t* cur, tb_trans_t* trans, int n,
                                                   rs_atype_t** atypes, rs_aval_t** avals) {
    if (ctx->sys->dmf->relcur_renewvalues == nullptr)
        return 0;
    return ctx->sys->dmf->relcur_renewvalues(ctx->host, cur, trans, n, atypes, avals);
}
[[nodiscard]] inline rs_ttype_t* sql_dmf_relcur_ttype(sql_ctx_t* ctx, tb_relcur_t* cur) {
    return ctx->sys->dmf->relcur_ttype(ctx->host, cur);
}
inline void sql_dmf_relcur_constr(sql_ctx_t* ctx, tb_relcur_t* cur, int col, int relop, rs_atype_t* atype,
                                  rs_aval_t* aval, rs_atype_t* esc_atype, rs_aval_t* esc_aval) {
    ctx->sys->dmf->relcur_constr(ctx->host, cur, col, relop, atype, aval, esc_atype, esc_aval);
}
[[nodiscard]] inline int sql_dmf_relcur_vectorconstr(sql_ctx_t* ctx, tb_relcur_t* cur, int ncols,
                                                     const int* cols, int relop, rs_atype_t** atypes,
                                                     rs_aval_t** avals) {
    return ctx->sys->dmf->relcur_vectorconstr(ctx->host, cur, ncols, cols, relop, atypes, avals);
}
inline void sql_dmf_relcur_orderby(sql_ctx_t* ctx, tb_relcur_t* cur, int col, int ascending) {
    ctx->sys->dmf->relcur_orderby(ctx->host, cur, col, ascending);
}
inline void sql_dmf_relcur_project(sql_ctx_t* ctx, tb_relcur_t* cur, const int* cols) {
    ctx->sys->dmf->relcur_project(ctx->host, cur, cols);
}
inline void sql_dmf_relcur_setoptn(sql_ctx_t* ctx, tb_relcur_t* cur, long rows) {
    ctx->sys->dmf->relcur_setoptn(ctx->host, cur, rows);
}
[[nodiscard]] inline int sql_dmf_relcur_estlines(sql_ctx_t* ctx, tb_relcur_t* cur, ss_uint4_t* p_lines) {
    return ctx->sys->dmf->relcur_estlines(ctx->host, cur, p_lines);
}
[[nodiscard]] inline int sql_dmf_relcur_estcost(sql_ctx_t* ctx, tb_relcur_t* cur, ss_uint4_t* p_c0,
                                                ss_uint4_t* p_c1) {
    return ctx->sys->dmf->relcur_estcost(ctx->host, cur, p_c0, p_c1);
}
[[nodiscard]] inline int sql_dmf_relcur_open(sql_ctx_t* ctx, tb_relcur_t* cur, su_err_t** errh) {
    return ctx->sys->dmf->relcur_open(ctx->host, cur, errh);
}
[[nodiscard]] inline int sql_dmf_relcur_orderbyok(sql_ctx_t* ctx, tb_relcur_t* cur, int* p_orderkind) {
    return ctx->sys->dmf->relcur_orderbyok(ctx->host, cur, p_orderkind);
}
inline void sql_dmf_relcur_search(sql_ctx_t* ctx, tb_relcur_t* cur) {
    ctx->sys->dmf->relcur_search(ctx->host, cur);
}
[[nodiscard]] inline rs_tval_t* sql_dmf_relcur_next(sql_ctx_t* ctx, tb_relcur_t* cur, int* p_state,
                                                    su_err_t** errh) {
    return ctx->sys->dmf->relcur_next(ctx->host, cur, p_state, errh);
}
[[nodiscard]] inline rs_tval_t* sql_dmf_relcur_prev(sql_ctx_t* ctx, tb_relcur_t* cur, int* p_state,
                                                    su_err_t** errh) {
    return ctx->sys->dmf->relcur_prev(ctx->host, cur, p_state, errh);
}
[[nodiscard]] inline long sql_dmf_relcur_count(sql_ctx_t* ctx, tb_relcur_t* cur, int* p_done) {
    return ctx->sys->dmf->relcur_count(ctx->host, cur, p_done);
}
[[nodiscard]] inline rs_aval_t* sql_dmf_relcur_aval(sql_ctx_t* ctx, tb_relcur_t* cur, int col) {
    return ctx->sys->dmf->relcur_aval(ctx->host, cur, col);
}
[[nodiscard]] inline int sql_dmf_relcur_begin(sql_ctx_t* ctx, tb_relcur_t* cur) {
    return ctx->sys->dmf->relcur_begin(ctx->host, cur);
}
[[nodiscard]] inline int sql_dmf_relcur_end(sql_ctx_t* ctx, tb_relcur_t* cur) {
    return ctx->sys->dmf->relcur_end(ctx->host, cur);
}
[[nodiscard]] inline int sql_dmf_relcur_update(sql_ctx_t* ctx, tb_relcur_t* cur, rs_tval_t* newrow,
                                               int* setflags, int* incrflags, int nconstr, int* constr_cols,
                                               int* constr_relops, rs_atype_t** constr_atypes,
                                               rs_aval_t** constr_avals, su_err_t** errh) {
    return ctx->sys->dmf->relcur_update(ctx->host, cur, newrow, setflags, incrflags, nconstr, constr_cols,
                                        constr_relops, constr_atypes, constr_avals, errh);
}
[[nodiscard]] inline int sql_dmf_relcur_delete(sql_ctx_t* ctx, tb_relcur_t* cur, su_err_t** errh) {
    return ctx->sys->dmf->relcur_delete(ctx->host, cur, errh);
}
[[nodiscard]] inline const char* sql_dmf_relcur_plantext(sql_ctx_t* ctx, tb_relcur_t* cur) {
    return ctx->sys->dmf->relcur_plantext(ctx->host, cur);
}
[[nodiscard]] inline int sql_dmf_relh_insert(sql_ctx_t* ctx, tb_trans_t* trans, tb_relh_t* relh,
                                             rs_ttype_t* ttype, rs_tval_t* tval, int* givenflags,
                                             su_err_t** errh) {
    return ctx->sys->dmf->relh_insert(ctx->host, trans, relh, ttype, tval, givenflags, errh);
}
[[nodiscard]] inline rs_viewh_t* sql_dmf_view_find(sql_ctx_t* ctx, const char* name, const char* schema,
                                                   su_err_t** errh) {
    return ctx->sys->dmf->view_find(ctx->host, name, schema, errh);
}
inline void sql_dmf_view_free(sql_ctx_t* ctx, rs_viewh_t* viewh) {
    ctx->sys->dmf->view_free(ctx->host, viewh);
}
[[nodiscard]] inline const char* sql_dmf_view_text(sql_ctx_t* ctx, rs_viewh_t* viewh) {
    return ctx->sys->dmf->view_text(ctx->host, viewh);
}
[[nodiscard]] inline const char* sql_dmf_username(sql_ctx_t* ctx, tb_trans_t* trans) {
    return ctx->sys->dmf->username(ctx->host, trans);
}
[[nodiscard]] inline int sql_dmf_trans_commit(sql_ctx_t* ctx, tb_trans_t* trans, int* p_done,
                                              su_err_t** errh) {
    return ctx->sys->dmf->trans_commit(ctx->host, trans, p_done, errh);
}
[[nodiscard]] inline int sql_dmf_trans_savepoint(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                                 su_err_t** errh) {
    return ctx->sys->dmf->trans_savepoint(ctx->host, trans, name, errh);
}
[[nodiscard]] inline int sql_dmf_trans_rollback(sql_ctx_t* ctx, tb_trans_t* trans, const char* savepoint,
                                                int* p_done, su_err_t** errh) {
    return ctx->sys->dmf->trans_rollback(ctx->host, trans, savepoint, p_done, errh);
}
[[nodiscard]] inline int sql_dmf_grant(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                       const char* schema, char** grantees, int privs, int nupdcols,
                                       char** updcols, int nrefcols, char** refcols, int grantoption,
                                       int revoke, su_err_t** errh) {
    return ctx->sys->dmf->grant(ctx->host, trans, name, schema, grantees, privs, nupdcols, updcols, nrefcols,
                                refcols, grantoption, revoke, errh);
}
[[nodiscard]] inline int sql_dmf_table_create(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                              const char* schema, rs_ttype_t* ttype, sql_keydef_t* primkey,
                                              int nunique, sql_keydef_t* unique, int nforkey,
                                              sql_forkeydef_t* forkeys, int* defflags, rs_tval_t* defrow,
                                              const char* checktext, su_err_t** errh) {
    return ctx->sys->dmf->table_create(ctx->host, trans, name, schema, ttype, primkey, nunique, unique,
                                       nforkey, forkeys, defflags, defrow, checktext, errh);
}
[[nodiscard]] inline int sql_dmf_table_drop(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                            const char* schema, su_err_t** errh) {
    return ctx->sys->dmf->table_drop(ctx->host, trans, name, schema, errh);
}
[[nodiscard]] inline int sql_dmf_index_create(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                              const char* schema, const char* tabname, const char* tabschema,
                                              int unique, int ncols, char** cols, int* descflags,
                                              su_err_t** errh) {
    return ctx->sys->dmf->index_create(ctx->host, trans, name, schema, tabname, tabschema, unique, ncols,
                                       cols, descflags, errh);
}
[[nodiscard]] inline int sql_dmf_index_drop(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                            const char* schema, su_err_t** errh) {
    return ctx->sys->dmf->index_drop(ctx->host, trans, name, schema, errh);
}
[[nodiscard]] inline int sql_dmf_schema_create(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                               su_err_t** errh) {
    return ctx->sys->dmf->schema_create(ctx->host, trans, name, errh);
}
[[nodiscard]] inline int sql_dmf_schema_drop(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                             su_err_t** errh) {
    return ctx->sys->dmf->schema_drop(ctx->host, trans, name, errh);
}
[[nodiscard]] inline int sql_dmf_view_create(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                             const char* schema, const char* deftext, rs_ttype_t* ttype,
                                             char** tabnames, char** tabschemas, char** tabsuffixes,
                                             int updatable, su_err_t** errh) {
    return ctx->sys->dmf->view_create(ctx->host, trans, name, schema, deftext, ttype, tabnames, tabschemas,
                                      tabsuffixes, updatable, errh);
}
[[nodiscard]] inline int sql_dmf_view_drop(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                           const char* schema, su_err_t** errh) {
    return ctx->sys->dmf->view_drop(ctx->host, trans, name, schema, errh);
}
[[nodiscard]] inline int sql_dmf_user_create(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                             const char* password, int alter, su_err_t** errh) {
    return ctx->sys->dmf->user_create(ctx->host, trans, name, password, alter, errh);
}
[[nodiscard]] inline int sql_dmf_user_drop(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                           su_err_t** errh) {
    return ctx->sys->dmf->user_drop(ctx->host, trans, name, errh);
}
[[nodiscard]] inline int sql_dmf_role_create(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                             su_err_t** errh) {
    return ctx->sys->dmf->role_create(ctx->host, trans, name, errh);
}
[[nodiscard]] inline int sql_dmf_role_drop(sql_ctx_t* ctx, tb_trans_t* trans, const char* name,
                                           su_err_t** errh) {
    return ctx->sys->dmf->role_drop(ctx->host, trans, name, errh);
}
[[nodiscard]] inline int sql_dmf_role_grant(sql_ctx_t* ctx, tb_trans_t* trans, char** roles, char** users,
                                            int adminoption, int revoke, su_err_t** errh) {
    return ctx->sys->dmf->role_grant(ctx->host, trans, roles, users, adminoption, revoke, errh);
}
[[nodiscard]] inline xs_sort_t* sql_dmf_sort_create(sql_ctx_t* ctx, rs_ttype_t* ttype, long estrows,
                                                    int exact, int ncols, const int* cols,
                                                    const int* descflags) {
    return ctx->sys->dmf->sort_create(ctx->host, ttype, estrows, exact, ncols, cols, descflags);
}
[[nodiscard]] inline int sql_dmf_sort_put(sql_ctx_t* ctx, xs_sort_t* sort, rs_tval_t* tval, su_err_t** errh) {
    return ctx->sys->dmf->sort_put(ctx->host, sort, tval, errh);
}
[[nodiscard]] inline int sql_dmf_sort_finish(sql_ctx_t* ctx, xs_sort_t* sort, su_err_t** errh) {
    return ctx->sys->dmf->sort_finish(ctx->host, sort, errh);
}
[[nodiscard]] inline rs_tval_t* sql_dmf_sort_next(sql_ctx_t* ctx, xs_sort_t* sort, int* p_flag) {
    return ctx->sys->dmf->sort_next(ctx->host, sort, p_flag);
}
[[nodiscard]] inline rs_tval_t* sql_dmf_sort_prev(sql_ctx_t* ctx, xs_sort_t* sort, int* p_flag) {
    return ctx->sys->dmf->sort_prev(ctx->host, sort, p_flag);
}
[[nodiscard]] inline int sql_dmf_sort_begin(sql_ctx_t* ctx, xs_sort_t* sort) {
    return ctx->sys->dmf->sort_begin(ctx->host, sort);
}
[[nodiscard]] inline int sql_dmf_sort_end(sql_ctx_t* ctx, xs_sort_t* sort) {
    return ctx->sys->dmf->sort_end(ctx->host, sort);
}
inline void sql_dmf_sort_free(sql_ctx_t* ctx, xs_sort_t* sort) {
    ctx->sys->dmf->sort_free(ctx->host, sort);
}
[[nodiscard]] inline int sql_dmf_estorderkind(sql_ctx_t* ctx, tb_trans_t* trans) {
    return ctx->sys->dmf->estorderkind(ctx->host, trans);
}
[[nodiscard]] inline int sql_dmf_orstounionscount(sql_ctx_t* ctx, tb_trans_t* trans) {
    return ctx->sys->dmf->orstounionscount(ctx->host, trans);
}
[[nodiscard]] inline int sql_dmf_infolevel(sql_ctx_t* ctx, tb_trans_t* trans) {
    return ctx->sys->dmf->infolevel(ctx->host, trans);
}
inline void sql_dmf_printline(sql_ctx_t* ctx, tb_trans_t* trans, int level, const char* text) {
    ctx->sys->dmf->printline(ctx->host, trans, level, text);
}
inline void sql_dmf_warning(sql_ctx_t* ctx, tb_trans_t* trans, int code, const char* text) {
    ctx->sys->dmf->warning(ctx->host, trans, code, text);
}
[[nodiscard]] inline int sql_dmf_set(sql_ctx_t* ctx, tb_trans_t* trans, const char* text, su_err_t** errh) {
    return ctx->sys->dmf->set(ctx->host, trans, text, errh);
}
