// sa0sing: the record interface's connections (single-process form): a
// connection of the table level's internal cursor interface plus a
// table-level transaction handle.  Every operation returns a record-
// interface code: SA_RC_SUCC or one of the codes below.
//
// Until the table level exists this build has no database to reach, so
// sa_connect answers no connection.
#pragma once

struct sa_con_t;   // a connection (sa_connect to sa_disconnect)
struct rs_sysi_t;  // per-connection system context of the value layer
struct dbe_db_t;   // the engine's database object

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
// is missing or no connection can be made; no message is printed.
sa_con_t* sa_connect(const char* servername, const char* username, const char* password);

// Frees the connection; an open connection transaction is rolled back, and
// the last connection of the process closes the database.
void sa_disconnect(sa_con_t* con);

// The connection's system context and engine database object.
void sa_con_getdbhandles(sa_con_t* con, rs_sysi_t** p_cd, dbe_db_t** p_db);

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

// 1 when path names a file of the connection's open database (a database
// file or one of its log files; compared by device and inode), else 0.
int sa_con_isdbfile(sa_con_t* con, const char* path);

// ---------------------------------------------------------------------------
// Cursors.

struct sa_cur_t;   // a cursor on one table (sa_cur_create to sa_cur_free)

// A cursor on the table, or nullptr when the table does not exist.
sa_cur_t* sa_cur_create(sa_con_t* con, const char* tablename);

// Frees the cursor and everything it owns.
void sa_cur_free(sa_cur_t* cur);

// Column bindings, allowed only before sa_cur_open (102 after it; 106 when
// the table has no user column of that name).  The variables stay the
// caller's and are read at every insert.
//   _str:     *p_str is a zero-terminated text converted by the column's
//             format; a null *p_str is NULL (bind type 5).
//   _data:    *p_data and *p_len are bytes and their length; a null *p_data
//             is NULL (bind type 7).
//   _dyndata: the bytes and length of a dynamic data buffer (bind type 10).
int sa_cur_colbind_str(sa_cur_t* cur, const char* colname, char** p_str);
int sa_cur_colbind_data(sa_cur_t* cur, const char* colname, char** p_data, unsigned int* p_len);
int sa_cur_colbind_dyndata(sa_cur_t* cur, const char* colname, sa_dynva_t* dynva);

// Attach a null indicator (a non-zero *p_nullflag makes the value NULL) or a
// format text (copied; nullptr clears it; 102 after the open) to a bound
// column: 106 for no such column, 119 when it is not bound.
int sa_cur_colsetnullflag(sa_cur_t* cur, const char* colname, int* p_nullflag);
int sa_cur_colsetformat(sa_cur_t* cur, const char* colname, const char* format);

// Opens the cursor (ends a search): 0.
int sa_cur_open(sa_cur_t* cur);

// Inserts a row built from the bound variables: 0, 101 (not open), 108
// (a value does not convert), 114 (NULL into NOT NULL), 109, 110 or 100.
int sa_cur_insert(sa_cur_t* cur);

// Starts a search on an open cursor (0; 1 when a local sort found no rows;
// 101, 104, 107, 111, 100) and fetches the next row into the bound
// variables (0; 1 at the end of the set; 101, 103, 100).
int sa_cur_search(sa_cur_t* cur);
int sa_cur_fetchnext(sa_cur_t* cur);
