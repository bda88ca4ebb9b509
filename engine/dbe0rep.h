// dbe0rep: the engine's side of replication between a hot-standby pair:
// the role switches, which write SWITCHTOMASTER (36) or SWITCHTOSLAVE (37)
// into the log under a transaction's id.  The offers of a transaction's
// changes to the database's replication hook are made by the transaction
// (dbe0trx) through dbe_db_callrephook; no hook is installed in this
// program.
//
// The replica side, which would apply a peer's transactions under local
// ids, is not built: nothing in this program would drive it, and applying
// rows from a peer without an authenticated sender and without the checks
// of a local transaction is not a safe form to keep ready.
#pragma once

#include "services/su0error.h"

struct dbe_db_t;
struct dbe_trx_t;
struct dbe_index_t;
struct dbe_rtrx_t;

// The replication object of a database.
struct dbe_rep_t {
    dbe_db_t* rep_db;
    dbe_index_t* rep_index;
    dbe_rtrx_t* rep_rtrx;  // the replication transaction table, or null
};

dbe_rep_t* dbe_rep_create(dbe_db_t* db);
void dbe_rep_free(dbe_rep_t* rep);

// Role switches (the table level's hot-standby mode setting; nothing calls
// it in this program).  The write gate is obeyed: 10041 (with p_errh) on a
// read-only database and nothing written.  Otherwise, when the database has
// a log writer, the switch record under trx's id; 0 or the log's error.
[[nodiscard]] int dbe_rep_setmaster(dbe_rep_t* rep, dbe_trx_t* trx, su_err_t** p_errh);
[[nodiscard]] int dbe_rep_setslave(dbe_rep_t* rep, dbe_trx_t* trx, su_err_t** p_errh);
