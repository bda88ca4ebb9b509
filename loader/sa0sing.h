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
