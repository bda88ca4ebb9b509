// tab0tran: the table level's handle on one engine transaction
// (tb_trans_t).  A handle is made empty; its engine transaction is begun
// by the first operation that needs one, with the options requested
// before, and a commit or rollback ends it and leaves the handle ready for
// the next.  Commit and statement commit are step-wise: a done flag of 0
// means "call again with the same arguments".
//
// A transaction that revokes rights (tb_trans_setprivchanged) makes every
// cached privilege entry stale at once and again when it ends, committed
// or rolled back: an entry another connection built from the old rows
// while the change was uncommitted must not outlive the commit.
//
// What survives the end of an engine transaction: the read-only request
// (option 2 until option 3), the check mode, the lock timeout and the
// no-logging request.  The interpreter's read-only request and the
// no-key-check request are consumed by the begin and cleared by every
// commit and rollback.
//
// A begin can be refused by the engine (no transaction id left while
// another transaction is open, a read-only database whose id restart
// cannot run, the database's fatal error): the handle then stays idle with
// its requests and the caller fails its own operation with the error
// object it gets back.
#pragma once

#include "services/ssc.h"
#include "services/su0error.h"

struct rs_sysi_t;
struct rs_relh_t;
struct dbe_trx_t;

// Check modes (tr_checkmode), set by options 0, 1, 4 and 5.
enum {
    TB_TRANS_CHECKWRITES = 0,
    TB_TRANS_CHECKREADS = 1,
    TB_TRANS_NOCHECK = 4,
    TB_TRANS_CHECKWRITESPERSTMT = 5
};

// Options of tb_trans_setopt (the record interface and the table level).
enum {
    TB_TRANSOPT_CHECKWRITES = 0,
    TB_TRANSOPT_CHECKREADS = 1,
    TB_TRANSOPT_READONLY = 2,
    TB_TRANSOPT_READWRITE = 3,
    TB_TRANSOPT_NOCHECK = 4,
    TB_TRANSOPT_CHECKWRITESPERSTMT = 5
};

// Options of tb_trans_setoptsql (the interpreter); 0, 1, 4 and 5 are
// refused there.
enum {
    TB_TRANSOPTSQL_READONLY = 2,
    TB_TRANSOPTSQL_READWRITE = 3,
    TB_TRANSOPTSQL_NOKEYCHECK = 6
};

// Results of tb_trans_beginifneeded.
enum {
    TB_TRANS_REFUSED = -1,     // the engine refused the begin (error object given)
    TB_TRANS_WASBEGUN = 0,     // the handle had its engine transaction already
    TB_TRANS_BEGUN = 1         // begun by this call
};

struct tb_trans_t {
    ss_uint4_t tr_chk;
    dbe_trx_t* tr_trx;          // none until begun, and again after commit or rollback
    int tr_checkmode;           // TB_TRANS_CHECKWRITES and the others
    bool tr_readonly;           // option 2 until option 3, over begins
    bool tr_sqlreadonly;        // the interpreter's request for the next begin
    bool tr_nokeycheck;         // for the next begin
    bool tr_stmt;               // between a statement begin and its end
    int tr_counter;             // tb_trans_nextcounter
    bool tr_nolog;              // applied at every begin
    long tr_locktimeout;        // -1: not set
    rs_sysi_t* tr_cd;           // the cd it was made for: its engine user begins
    bool tr_privchanged;        // privilege rows changed: the end makes cached entries stale
};

// ---- creation ---------------------------------------------------------------------

// A new idle handle of cd (check writes, no requests, no lock timeout).
tb_trans_t* tb_trans_create(rs_sysi_t* cd);
// Fills a handle's record as tb_trans_create does.
void tb_trans_init(rs_sysi_t* cd, tb_trans_t* trans);
// A handle around an engine transaction begun elsewhere.
tb_trans_t* tb_trans_createwith(rs_sysi_t* cd, dbe_trx_t* trx);
// Rolls back an open engine transaction, then frees the handle.
void tb_trans_free(rs_sysi_t* cd, tb_trans_t* trans);

// ---- begin and state ---------------------------------------------------------------

// Begins the engine transaction with the requested options unless the
// handle has one: TB_TRANS_BEGUN, TB_TRANS_WASBEGUN, or TB_TRANS_REFUSED
// with the engine's error in *p_errh (nothing is begun and the requests
// stay for the next begin).
[[nodiscard]] int tb_trans_beginifneeded(rs_sysi_t* cd, tb_trans_t* trans, su_err_t** p_errh);
bool tb_trans_isbegun(rs_sysi_t* cd, tb_trans_t* trans);
// The engine transaction, or null when idle.
dbe_trx_t* tb_trans_dbetrx(rs_sysi_t* cd, tb_trans_t* trans);

// ---- commit, rollback and statements -------------------------------------------------

// Step-wise: *p_done 0 means call again; the result is 1 for success, or 0
// with the engine's error in *p_errh.

// One engine commit call; an idle handle is done at once with 1.  Unless
// it answers call-again the engine transaction is gone (committed, or
// rolled back with its error) and the handle idle.
[[nodiscard]] int tb_trans_commit(rs_sysi_t* cd, tb_trans_t* trans, int* p_done, su_err_t** p_errh);
// The same, waiting for the commit order (the interpreter's commit).
[[nodiscard]] int tb_trans_commitsql(rs_sysi_t* cd, tb_trans_t* trans, int* p_done, su_err_t** p_errh);
// Done at once.  To a savepoint: 0 with 13019 and nothing rolled back;
// otherwise the engine transaction, if any, is rolled back: 1.
[[nodiscard]] int tb_trans_rollback(rs_sysi_t* cd, tb_trans_t* trans, bool tosavepoint, int* p_done,
                                    su_err_t** p_errh);
// Savepoints are not supported: 0 with 13019.
[[nodiscard]] int tb_trans_savepoint(rs_sysi_t* cd, tb_trans_t* trans, const char* name, su_err_t** p_errh);
// Begins a statement unless one is active; the transaction must be begun.
void tb_trans_stmtbegin(rs_sysi_t* cd, tb_trans_t* trans);
// Ends the active statement; without a statement (or engine transaction)
// done at once with 1.
[[nodiscard]] int tb_trans_stmtcommit(rs_sysi_t* cd, tb_trans_t* trans, int* p_done, su_err_t** p_errh);
// p_errh is not used: a statement rollback cannot fail.
[[nodiscard]] int tb_trans_stmtrollback(rs_sysi_t* cd, tb_trans_t* trans, int* p_done, su_err_t** p_errh);

// ---- options ------------------------------------------------------------------------

// TB_TRANSOPT_*; any other value is an assertion failure.
void tb_trans_setopt(rs_sysi_t* cd, tb_trans_t* trans, int option);
// TB_TRANSOPTSQL_*: 1 done, 0 refused (also for 0, 1, 4 and 5); any other
// value is an assertion failure.
[[nodiscard]] int tb_trans_setoptsql(rs_sysi_t* cd, tb_trans_t* trans, int option);
// Kept for every begin and applied at once when begun.
void tb_trans_setlocktimeout(rs_sysi_t* cd, tb_trans_t* trans, long timeout);
void tb_trans_setnolog(rs_sysi_t* cd, tb_trans_t* trans);
// Clears the interpreter's read-only request and the no-key-check request.
void tb_trans_clearopts(tb_trans_t* trans);

// ---- error latch -----------------------------------------------------------------------

// Latches code in a begun engine transaction (the first code wins; the
// commit then fails with it): 1 when latched, else 0 (also when idle).
int tb_trans_seterror(rs_sysi_t* cd, tb_trans_t* trans, int code);
// Marks a begun engine transaction timed out.
void tb_trans_settimeout(rs_sysi_t* cd, tb_trans_t* trans);
// The engine's latch; 0 when idle.
bool tb_trans_isfailed(rs_sysi_t* cd, tb_trans_t* trans);
int tb_trans_errcode(rs_sysi_t* cd, tb_trans_t* trans);

// ---- engine pass-throughs -----------------------------------------------------------------

// A fresh read level for the next statement (when begun).
void tb_trans_refreshreadlevel(rs_sysi_t* cd, tb_trans_t* trans);
// Reads at the older of the two read levels; both must be begun.
void tb_trans_usereadlevel(rs_sysi_t* cd, tb_trans_t* trans, tb_trans_t* other);
// A changed mode or foreign keys of the relation (when begun).
void tb_trans_ddalter(rs_sysi_t* cd, tb_trans_t* trans, rs_relh_t* relh);
// The relation-id counter's log record; the transaction must be begun.
[[nodiscard]] int tb_trans_ddrecord(rs_sysi_t* cd, tb_trans_t* trans);

// ---- without callers in this program ---------------------------------------------------------

// The handle's counter, then one more.
int tb_trans_nextcounter(rs_sysi_t* cd, tb_trans_t* trans);
void tb_trans_freemem(rs_sysi_t* cd, void* block);
// Offers the SQL text to the replication hook: 1 when the hook accepts it;
// 0 when it does not, when there is no hook, or when idle.
int tb_trans_replicatesql(rs_sysi_t* cd, tb_trans_t* trans, const char* sqlstr);

// ---- privilege changes ---------------------------------------------------------------

// The transaction revokes rights, drops an object or changes roles: every
// cached privilege entry turns stale now (tb_priv_invalidate) and again
// when the transaction ends.
void tb_trans_setprivchanged(rs_sysi_t* cd, tb_trans_t* trans);
