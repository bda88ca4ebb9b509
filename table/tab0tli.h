// tab0tli: the internal cursor interface, a small record-level interface
// over relation handles and relation cursors.  A connection (tb_tlicon_t)
// holds a transaction and the last error; a cursor (tb_tlicur_t) reads and
// writes one table through variables the caller binds by column name.
//
// Internal connections are made on an existing cd and run on the
// database's system connection (every cd's table connection), so their
// cursors see and change the system tables with the _SYSTEM authorization.
// createsys gives the connection a transaction of its own (rolled back
// when the connection is freed without commit; every write runs in a
// statement of it), createtrans works inside the caller's.
//
// On an internal connection a failed write is never a result: the write
// answers 0 and the failure is latched into the transaction, whose commit
// then fails with it, so dictionary work cannot commit part of a change.
// A connection whose internal flag is 0 gets 100 from the write.
#pragma once

#include "services/ssc.h"
#include "services/su0error.h"
#include "services/su0parr.h"
#include "types/dt0date.h"
#include "types/dt1dfl.h"
#include "types/rs0atype.h"
#include "types/rs0aval.h"
#include "types/rs0relh.h"
#include "types/rs0ttype.h"
#include "types/uti0vad.h"

struct rs_sysi_t;
struct tb_trans_t;
struct tb_connect_t;
struct tb_relh_t;
struct tb_relcur_t;
struct dbe_db_t;

constexpr int TB_TLICON_CHK = 205;
constexpr int TB_TLICUR_CHK = 206;
constexpr int TB_TLI_FREED = -2;

// Return codes; operations give TLI_RC_SUCC unless said otherwise.
enum {
    TLI_RC_SUCC = 0,
    TLI_RC_END = 1,              // fetch: no more rows
    TLI_ERR_FAILED = 100,        // the error object tells why
    TLI_ERR_CURNOTOPEN = 101,
    TLI_ERR_CUROPEN = 102,
    TLI_ERR_ORDERBY = 103,       // the search does not deliver the order asked for
    TLI_ERR_COLNAME = 104,       // no such column, or not bound
    TLI_ERR_OPEN = 105,          // the open failed, or a constraint value does not convert
    TLI_ERR_VALUE = 106          // a bound value does not convert to its column
};

// Bind types and their variables.
enum {
    TLI_TYPE_INT = 0,      // ss_int4_t
    TLI_TYPE_LONG = 1,     // ss_int4_t
    TLI_TYPE_FLOAT = 2,    // float
    TLI_TYPE_DOUBLE = 3,   // double
    TLI_TYPE_DFL = 4,      // dt_dfl_t, unchanged by a NULL fetch
    TLI_TYPE_STR = 5,      // char*: the fetched text (valid until the next fetch) or null for NULL
    TLI_TYPE_DATE = 6,     // dt_date_t, unchanged by a NULL fetch
    TLI_TYPE_DATA = 7,     // char* and an ss_int4_t length
    TLI_TYPE_AVAL = 8,     // va_t*
    TLI_TYPE_MAX = 8
};

// Modes of tb_tlicur_nullflag.
enum { TLI_NULL_GET = 0, TLI_NULL_SET = 1, TLI_NULL_CLEAR = 2 };

struct tb_tlicon_t {
    int tc_chk;                 // TB_TLICON_CHK, TB_TLI_FREED after free
    tb_connect_t* tc_tbcon;     // the table connection it runs on
    rs_sysi_t* tc_cd;           // that connection's cd
    tb_trans_t* tc_trans;
    int tc_internal;            // 1 internal, 0 user connection
    int tc_owntrans;            // 1: freed with the connection, writes run in statements
    su_err_t* tc_errh;
    char* tc_errstr;            // copy of the error's text, none until asked for
    int tc_errcode;
};

// One bound variable.
struct tb_tlibind_t {
    int tb_col;                 // SQL column
    int tb_type;                // TLI_TYPE_*
    bool tb_isnull;
    void* tb_var;
    ss_int4_t* tb_lenvar;       // TLI_TYPE_DATA only
};

struct tb_tlicur_t {
    int tc_chk;                 // TB_TLICUR_CHK, TB_TLI_FREED after free
    tb_tlicon_t* tc_con;
    rs_sysi_t* tc_cd;
    su_pa_t* tc_binds;          // tb_tlibind_t
    tb_trans_t* tc_trans;       // the connection's at creation
    tb_relh_t* tc_tbrelh;
    rs_relh_t* tc_relh;
    rs_ttype_t* tc_ttype;       // the table's row type
    rs_atype_t* tc_escatype;    // VARCHAR
    rs_aval_t* tc_escaval;      // one backslash, the LIKE escape of every constraint
    tb_relcur_t* tc_relcur;
    rs_ttype_t* tc_curttype;    // the relation cursor's, set at open
    su_err_t* tc_errh;
    bool tc_isopen;
    int tc_norderby;            // ORDER BY columns asked for
    int tc_internal;            // the connection's at creation
    char* tc_errstr;
    int tc_errcode;
};

// ---- connections ----------------------------------------------------------------------

// An internal connection on cd's table connection with a transaction of
// its own, made for cd (its engine user begins it); no-logging when the
// table connection asks for it.
tb_tlicon_t* tb_tlicon_createsys(rs_sysi_t* cd);
// An internal connection working in the caller's transaction.
tb_tlicon_t* tb_tlicon_createtrans(rs_sysi_t* cd, tb_trans_t* trans);
// Fills a connection and clears its error fields.
void tb_tlicon_init(tb_tlicon_t* tcon, tb_connect_t* tbcon, int internal, tb_trans_t* trans, int owntrans);
// An owned transaction is freed (an open one rolled back) with it.
void tb_tlicon_free(tb_tlicon_t* tcon);

// tb_trans_beginifneeded; a refusal is kept as the connection's error.
int tb_tlicon_begin(tb_tlicon_t* tcon);
// Run to the end: 0, or TLI_ERR_FAILED with the error in the connection.
int tb_tlicon_commit(tb_tlicon_t* tcon);
int tb_tlicon_rollback(tb_tlicon_t* tcon);
int tb_tlicon_stmtcommit(tb_tlicon_t* tcon);
// Keeps a pending error.
int tb_tlicon_stmtrollback(tb_tlicon_t* tcon);

// 1 with the code and the connection's copy of the text, or 0 with 0 and
// none when there is no error.
int tb_tlicon_geterror(tb_tlicon_t* tcon, const char** p_text, int* p_code);
int tb_tlicon_errcode(tb_tlicon_t* tcon);
void tb_tlicon_clearerror(tb_tlicon_t* tcon);

rs_sysi_t* tb_tlicon_cd(tb_tlicon_t* tcon);
tb_trans_t* tb_tlicon_trans(tb_tlicon_t* tcon);
dbe_db_t* tb_tlicon_db(tb_tlicon_t* tcon);
ss_int4_t tb_tlicon_collation(tb_tlicon_t* tcon);
void tb_tlicon_setinternal(tb_tlicon_t* tcon, int internal);

// ---- cursors ------------------------------------------------------------------------------

// A cursor on the table (schema may be null), or none with the error in
// the connection (a table that is missing or not accessible).
tb_tlicur_t* tb_tlicur_create(tb_tlicon_t* tcon, const char* schema, const char* name);
void tb_tlicur_free(tb_tlicur_t* tcur);

// Binds a variable of type (TLI_TYPE_*; above TLI_TYPE_MAX is an
// assertion failure) to the column: 0, 102 when open, 104 for an unknown
// column.  lenvar is for TLI_TYPE_DATA.
int tb_tlicur_bind(tb_tlicur_t* tcur, const char* colname, int type, void* var, ss_int4_t* lenvar);
int tb_tlicur_bindint(tb_tlicur_t* tcur, const char* colname, ss_int4_t* var);
int tb_tlicur_bindlong(tb_tlicur_t* tcur, const char* colname, ss_int4_t* var);
int tb_tlicur_bindfloat(tb_tlicur_t* tcur, const char* colname, float* var);
int tb_tlicur_binddouble(tb_tlicur_t* tcur, const char* colname, double* var);
int tb_tlicur_binddfl(tb_tlicur_t* tcur, const char* colname, dt_dfl_t* var);
int tb_tlicur_bindstr(tb_tlicur_t* tcur, const char* colname, char** var);
int tb_tlicur_binddate(tb_tlicur_t* tcur, const char* colname, dt_date_t* var);
int tb_tlicur_binddata(tb_tlicur_t* tcur, const char* colname, char** var, ss_int4_t* lenvar);
int tb_tlicur_bindaval(tb_tlicur_t* tcur, const char* colname, va_t** var);

// The NULL flag of a bound column: mode 0 gives it (0 also for an unknown
// or unbound column), 1 sets and 2 clears it (0, or 104).
int tb_tlicur_nullflag(tb_tlicur_t* tcur, const char* colname, int mode);
int tb_tlicur_isnull(tb_tlicur_t* tcur, const char* colname);
int tb_tlicur_setnull(tb_tlicur_t* tcur, const char* colname);
int tb_tlicur_clearnull(tb_tlicur_t* tcur, const char* colname);

// Ascending only: 0, 102, 104.
int tb_tlicur_orderby(tb_tlicur_t* tcur, const char* colname);

// A constraint (operator RS_RELOP_* 0 to 8) with the backslash as LIKE
// escape: 0, 102, 104; the typed forms give 105 for a value their
// temporary type refuses.
int tb_tlicur_constr(tb_tlicur_t* tcur, const char* colname, int relop, rs_atype_t* atype, rs_aval_t* aval);
int tb_tlicur_constrint4(tb_tlicur_t* tcur, const char* colname, int relop, ss_int4_t value);
int tb_tlicur_constrlong(tb_tlicur_t* tcur, const char* colname, int relop, long value);
int tb_tlicur_constrstr(tb_tlicur_t* tcur, const char* colname, int relop, const char* value);
int tb_tlicur_constrdate(tb_tlicur_t* tcur, const char* colname, int relop, const dt_date_t* value);
int tb_tlicur_constrdata(tb_tlicur_t* tcur, const char* colname, int relop, const char* data, ss_int4_t len);
int tb_tlicur_constraval(tb_tlicur_t* tcur, const char* colname, int relop, const va_t* va);

// 0; 102 when open; 105 when the relation cursor refuses the open; 103
// when the search does not deliver the ORDER BY asked for (the interface
// never sorts).
int tb_tlicur_open(tb_tlicur_t* tcur);
// 0 with the row in the bound variables, 1 at the end, 100, 101.
int tb_tlicur_fetch(tb_tlicur_t* tcur, bool forward);
int tb_tlicur_next(tb_tlicur_t* tcur);
int tb_tlicur_prev(tb_tlicur_t* tcur);

// A row from the bound variables (unbound columns NULL); insert needs no
// open cursor, update and delete work on the current row.  0; 106 for a
// value that does not convert; 101 for a delete without open; a failure
// below gives 100 on a user connection and 0 (latched) on an internal one.
int tb_tlicur_write(tb_tlicur_t* tcur, bool insert);
int tb_tlicur_insert(tb_tlicur_t* tcur);
int tb_tlicur_update(tb_tlicur_t* tcur);
int tb_tlicur_delete(tb_tlicur_t* tcur);

// Hands the cursor's error code (10000 to 10051, else 10002) to the
// transaction, whose commit then fails with the first such code.
void tb_tlicur_latcherror(tb_tlicur_t* tcur);

int tb_tlicur_geterror(tb_tlicur_t* tcur, const char** p_text, int* p_code);
void tb_tlicur_clearerror(tb_tlicur_t* tcur);

// ---- user connections (the database's first open and last close) -------------------------

// A user's connection by name and password: the first of the process
// reads tavro.ini and opens the database (tb_db_open).  None for a missing
// name or password, a failed open (no configuration object is kept) or a
// refused login (the database opened for it is closed again).
tb_tlicon_t* tb_tlicon_connect(const char* server, const char* username, const char* password);
// Frees the user's connection; the last one closes the database and the
// configuration.
void tb_tlicon_disconnect(tb_tlicon_t* tcon);
