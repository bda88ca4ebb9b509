// sa0sing: the record interface (single-process form).  A connection is a
// connection of the table level's internal cursor interface plus a
// table-level transaction handle; a cursor is opened on one table by name,
// the program binds its variables to columns, then inserts, updates and
// deletes rows built from them, or searches and fetches rows into them.
// Every operation returns a record-interface code: SA_RC_SUCC or one of the
// codes below.
//
// With autocommit off every write is a statement of the connection
// transaction: a write that fails is rolled back alone, so a refused row
// leaves no key of it behind in the batch.
#pragma once

#include <cstddef>

struct sa_con_t;   // a connection (sa_connect to sa_disconnect)
struct rs_sysi_t;  // per-connection system context of the value layer
struct dbe_db_t;   // the engine's database object
struct rs_ttype_t; // a row type
struct tb_trans_t; // a table-level transaction handle
struct tb_tlicon_t; // a connection of the table level's internal interface
struct su_err_t;   // an error object
struct dt_date_t;  // 11-byte date value
struct dt_dfl_t;   // decimal value
struct va_t;       // stored value

// Record-interface result codes.
enum {
    SA_RC_SUCC             = 0,    // success
    SA_RC_END              = 1,    // end of the result set (fetch only)
    SA_ERR_FAILED          = 100,  // the operation failed (also unmapped engine/table errors)
    SA_ERR_CURNOTOPEN      = 101,  // the cursor is not open
    SA_ERR_CUROPEN         = 102,  // the cursor is open (binding only before the open)
    SA_ERR_NOSEARCH        = 103,  // no search is active
    SA_ERR_SEARCHACTIVE    = 104,  // a search is already active
    SA_ERR_ILLCOLNAME      = 106,  // the table has no column of that name
    SA_ERR_OPENREFUSED     = 107,  // the table-level cursor refused to open the search
    SA_ERR_INVALIDDATA     = 108,  // a value could not be converted to the column's type
    SA_ERR_UNIQUE          = 109,  // unique constraint violation
    SA_ERR_LOSTUPDATE      = 110,  // concurrency conflict
    SA_ERR_SORTFAILED      = 111,  // the local sort failed
    SA_ERR_CHSETUNSUPP     = 112,  // invalid character-set kind
    SA_ERR_NOCURROW        = 113,  // no current row
    SA_ERR_NULLNOTALLOWED  = 114,  // NULL for a column that does not allow NULL
    SA_ERR_COLNOTBOUND     = 119   // the column is not bound
};

// Connects as username/password (servername has no meaning in this
// single-process build).  Initialises the trace and system services once.
// Returns the new connection, or nullptr when the user name or the password
// is missing or empty or no connection can be made; no message is printed.
// The first connect of the process reads tavro.ini and opens the database
// (a missing one is made after the console dialogue).
sa_con_t* sa_connect(const char* servername, const char* username, const char* password);

// Frees the connection; an open connection transaction is rolled back, and
// the last connection of the process closes the database.
void sa_disconnect(sa_con_t* con);

// The connection's system context and engine database object.
void sa_con_getdbhandles(sa_con_t* con, rs_sysi_t** p_cd, dbe_db_t** p_db);

// The table level's internal-interface connection under the connection
// (owned by it).
tb_tlicon_t* sa_con_gettlicon(sa_con_t* con);

// ---------------------------------------------------------------------------
// Connection settings and transactions.

struct sa_dynva_t;  // dynamic data buffer (loader/sa0uti.h)

// Character-set kinds of sa_con_setcharset.
enum {
    SA_CHSET_DEFAULT   = 0,  // none given: translates like SA_CHSET_SCAND7BIT
    SA_CHSET_NOCONVERT = 1,
    SA_CHSET_ANSI      = 2,
    SA_CHSET_PCOEM     = 3,
    SA_CHSET_SCAND7BIT = 4
};

// Sets the client character set (kind 0 to 4) and its translation tables;
// 112 for any other kind (the old tables stay).
int sa_con_setcharset(sa_con_t* con, int kind);

// Set the DATE, TIME or TIMESTAMP format of the connection (copied; nullptr
// clears it).  Always 0.
int sa_con_setdateformat(sa_con_t* con, const char* format);
int sa_con_settimeformat(sa_con_t* con, const char* format);
int sa_con_settimestampformat(sa_con_t* con, const char* format);

// Local sort settings of the searches: 100 when below 10240 bytes or 3
// files, else stored and 0.
int sa_con_setsortbufsize(sa_con_t* con, long bytes);
int sa_con_setsortmaxfiles(sa_con_t* con, int count);

// No integrity checks: the connection transaction runs no commit-time
// checks, and neither do the autocommit transactions of later writes.
int sa_con_setnointegrity(sa_con_t* con);

// Autocommit off: writes join the connection transaction until sa_commit or
// sa_rollback, which turn autocommit on again.
int sa_con_autocommitoff(sa_con_t* con);

// End the connection transaction: SA_RC_SUCC, or 109 (unique violation),
// 110 (concurrency conflict) or 100 (any other failure).
int sa_commit(sa_con_t* con);
int sa_rollback(sa_con_t* con);

// 1 when path names a file of the connection's open database, else 0: a
// database file (compared by device and inode), or a log file of its name
// template in the log directory, existing or still to come.
int sa_con_isdbfile(sa_con_t* con, const char* path);

// 1 with the code and text of the error the last failed connection
// operation left, or 0 (both outs 0) when there is none; either out may be
// nullptr.  The text stays valid until the next connection operation.
int sa_con_errorinfo(sa_con_t* con, int* p_code, const char** p_text);

// The row type of the table (cached per connection by exact name), or
// nullptr when there is no such table.
rs_ttype_t* sa_con_ttypefind(sa_con_t* con, const char* tablename);

// Ends a table-level transaction (commit 1, rollback 0), calling the table
// level until it has finished: 0, or sa_con_maperr of the error left in
// *p_errh.
int sa_trans_endloop(rs_sysi_t* cd, tb_trans_t* trans, int commit, su_err_t** p_errh);

// The record-interface code of a table-level or engine error: 109 for a
// unique violation, 110 for a lost update, else 100.
int sa_con_maperr(rs_sysi_t* cd, su_err_t* errh);

// ---------------------------------------------------------------------------
// Cursors.

struct sa_cur_t;   // a cursor on one table (sa_cur_create to sa_cur_free)

// A cursor on the table, or nullptr when the table does not exist.
sa_cur_t* sa_cur_create(sa_con_t* con, const char* tablename);

// Frees the cursor and everything it owns.
void sa_cur_free(sa_cur_t* cur);

// 1 with the code and text of the cursor's last error, or 0.
int sa_cur_errorinfo(sa_cur_t* cur, int* p_code, const char** p_text);

// Column bindings, allowed only before sa_cur_open (102 after it; 106 when
// the table has no user column of that name).  The variables stay the
// caller's and are read at every insert and update, and written by every
// fetch.  A column bound again keeps its null indicator and format.
//   _str:     *p_str is a zero-terminated text converted by the column's
//             format; a null *p_str is NULL (bind type 5).
//   _data:    *p_data and *p_len are bytes and their length; a null *p_data
//             is NULL (bind type 7).
//   _dyndata: the bytes and length of a dynamic data buffer (bind type 10).
//   _chars:   a fixed buffer of size bytes: its bytes without trailing
//             blanks in, blank-filled on a fetch (bind type 9).
//   _dynstr:  a dynamic string (bind type 12).
int sa_cur_colbind_int(sa_cur_t* cur, const char* colname, int* p_int);
int sa_cur_colbind_long(sa_cur_t* cur, const char* colname, long* p_long);
int sa_cur_colbind_float(sa_cur_t* cur, const char* colname, float* p_float);
int sa_cur_colbind_double(sa_cur_t* cur, const char* colname, double* p_double);
int sa_cur_colbind_dfl(sa_cur_t* cur, const char* colname, dt_dfl_t* p_dfl);
int sa_cur_colbind_str(sa_cur_t* cur, const char* colname, char** p_str);
int sa_cur_colbind_date(sa_cur_t* cur, const char* colname, dt_date_t* p_date);
int sa_cur_colbind_data(sa_cur_t* cur, const char* colname, char** p_data, unsigned int* p_len);
int sa_cur_colbind_aval(sa_cur_t* cur, const char* colname, va_t** p_va);
int sa_cur_colbind_chars(sa_cur_t* cur, const char* colname, char* buf, std::size_t size);
int sa_cur_colbind_dyndata(sa_cur_t* cur, const char* colname, sa_dynva_t* dynva);
int sa_cur_colbind_dynstr(sa_cur_t* cur, const char* colname, char** p_dynstr);

// Attach a null indicator (a non-zero *p_nullflag makes the value NULL) or a
// format text (copied; nullptr clears it; 102 after the open) to a bound
// column: 106 for no such column, 119 when it is not bound.
int sa_cur_colsetnullflag(sa_cur_t* cur, const char* colname, int* p_nullflag);
int sa_cur_colsetformat(sa_cur_t* cur, const char* colname, const char* format);

// Opens the cursor (ends a search): 0.
int sa_cur_open(sa_cur_t* cur);

// Inserts a row built from the bound variables: 0, 101 (not open), 108
// (a value does not convert, or a character or binary value is longer than
// its column), 114 (NULL into NOT NULL), 109, 110 or 100.  Columns not
// bound are NULL; pseudo columns are never written.
int sa_cur_insert(sa_cur_t* cur);

// Update and delete of the current row of a search: as insert, and 103
// without a search, 113 without a current row.
int sa_cur_update(sa_cur_t* cur);
int sa_cur_delete(sa_cur_t* cur);

// ORDER BY items of the next search (0; 101 not open, 104 searching, 106
// no such column).  sa_cur_orderby adds an ascending item that may also
// mark the start of a range (sa_cur_setposition).
int sa_cur_orderby_asc(sa_cur_t* cur, const char* colname);
int sa_cur_orderby_desc(sa_cur_t* cur, const char* colname);
int sa_cur_orderby(sa_cur_t* cur, const char* colname);

// Constraints from the bound column's current value (0; 101, 104, 106 also
// for an unbound column): =, >=, <=, and a prefix of prefixlen characters
// (a LIKE pattern with the escape '#').
int sa_cur_constr_equal(sa_cur_t* cur, const char* colname);
int sa_cur_constr_ge(sa_cur_t* cur, const char* colname);
int sa_cur_constr_le(sa_cur_t* cur, const char* colname);
int sa_cur_constr_prefix(sa_cur_t* cur, const char* colname, int prefixlen);
// A range start on the column's bound value, then sa_cur_orderby on it.
int sa_cur_setposition(sa_cur_t* cur, const char* colname);

// A constraint of relation relop (0 =, 4 <=, 5 >=, 6 LIKE prefix, 105
// range start) on the column with the given bytes as a VARBINARY(254)
// value, for the next search: only while a search is active (0; 101, 103,
// 106 also for an unbound column).  A null data is NULL, which no row
// matches.
int sa_cur_constr_data(sa_cur_t* cur, const char* colname, int relop, const char* data, unsigned int len);

// Searches for update and by ROWID are not supported in this build: either
// is an internal error (the process ends with an assertion failure).
int sa_cur_searchforupdate(sa_cur_t* cur);
int sa_cur_searchbyrowid(sa_cur_t* cur, const char* rowid, unsigned int len);

// Starts a search on an open cursor (0; 1 when a local sort found no rows;
// 101, 104, 107, 111, 100) and fetches the next or previous row into the
// bound variables (0; 1 at the end of the set; 101, 103, 100).
int sa_cur_search(sa_cur_t* cur);
int sa_cur_fetchnext(sa_cur_t* cur);
int sa_cur_fetchprev(sa_cur_t* cur);

// ---------------------------------------------------------------------------
// Column iterator: a table's user columns in their SQL order.

struct sa_tupleiter_t;

// An iterator, or nullptr when the table does not exist.
sa_tupleiter_t* sa_tupleiter_create(sa_con_t* con, const char* tablename);
// 1 with the next column's name and data type class (0 CHAR, 1 INTEGER,
// 2 FLOAT, 3 DOUBLE, 4 DATE, 5 DFLOAT), or 0 at the end.
int sa_tupleiter_next(sa_tupleiter_t* iter, const char** p_name, int* p_typeclass);
void sa_tupleiter_free(sa_tupleiter_t* iter);
