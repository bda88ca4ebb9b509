// dbe0trx: the engine transaction (dbe_trx_t): identity (transaction id,
// statement transaction id, commit number through the trx info), the read
// level that decides which committed key values it sees, its mode and check
// mode, the sets commit validation walks, the latched first error, row and
// named locks, the sequences it changed, per-relation cardinality deltas,
// and the step-wise commit, statement commit and rollback with the log
// records of its end.
//
// Modes: 0 undecided (becomes the chosen mode, 2 or 3, at the first
// change), 1 read-only, 2 check writes, 3 check reads, 4 no check.
//
// Error latch: the first error wins; later ones are ignored.  10045 and
// 10047, and timeouts and deadlocks (10026, 10031), abort the transaction at
// once and set the failed flag, after which commit only rolls back.  A
// fatal code after a latched error neither replaces it nor aborts.
//
// Step-wise work: dbe_trx_commit answers DBE_RC_CONT (1009) after 50 steps
// and is called again until it answers something else.
#pragma once

#include <cstddef>

#include "services/ssc.h"
#include "types/uti0vtpb.h"

struct dbe_db_t;
struct dbe_user_t;
struct dbe_trxinfo_t;
struct dbe_tref_t;
struct dbe_seq_t;
struct rs_sysi_t;
struct rs_relh_t;
struct rs_key_t;
struct su_err_t;

struct dbe_trx_t;

// The marker of work outside any transaction.
inline dbe_trx_t* dbe_trx_notrx() { return reinterpret_cast<dbe_trx_t*>(1); }

enum dbe_trxmode_t {
    DBE_TRX_UNDECIDED = 0,
    DBE_TRX_READONLY = 1,
    DBE_TRX_CHECKWRITES = 2,
    DBE_TRX_CHECKREADS = 3,
    DBE_TRX_NOCHECK = 4
};

// The read set is looked at for escalation whenever its length is a
// multiple of this.
constexpr std::size_t DBE_TRX_READSETCHUNK = 500;
// Steps of one commit call.
constexpr int DBE_TRX_MAXSTEPS = 50;
// Ids the counter keeps in hand before its restart (see dbe_trx_begin).
constexpr ss_uint4_t DBE_TRX_IDRESERVE = 0x01000000;
// Highest statement id a check window counts.
constexpr ss_int4_t DBE_TRX_MAXSTMTID = 0x7ffffffe;

// ---- creation ----------------------------------------------------------------------

// A new transaction of the user, which becomes the user's current one; or
// null when no transaction id can be handed out (error object in *p_errh
// when given).
//
// Transaction ids and statement ids come from one counter that restarts at
// 1 before 0x7ffffffe.  Ids of two cycles must never meet, so the restart
// waits for a begin with no other transaction open: that begin runs a full
// merge to its end (the Tamsel tree, the transaction buffer and its id
// limit then hold no id of the old cycle), restarts the counter and takes
// a checkpoint, so that the files hold no old-cycle id either.  It does so
// as soon as fewer than DBE_TRX_IDRESERVE ids are left, which keeps ids in
// hand for the statements of open transactions.  When the last id is gone
// and another transaction is open, the begin is refused with 10014
// (DBE_ERR_LOCKED); when the merge cannot run, with its code (10041 for a
// read-only database, or the database's fatal error).
[[nodiscard]] dbe_trx_t* dbe_trx_begin(dbe_user_t* user, su_err_t** p_errh = nullptr);
// A transaction on an existing trx info (already in the transaction buffer);
// it keeps the info's id and is never refused.
dbe_trx_t* dbe_trx_beginwithinfo(dbe_user_t* user, dbe_trxinfo_t* info);
// dbe_trx_begin (info null) or dbe_trx_beginwithinfo.
[[nodiscard]] dbe_trx_t* dbe_trx_init(dbe_user_t* user, dbe_trxinfo_t* info, su_err_t** p_errh = nullptr);
// Frees an ended transaction (commit and rollback call it).
void dbe_trx_done(dbe_trx_t* trx);
// The database's pool of key-check and write-set entries (dbe_db_t
// db_trxpool, made at the first entry): the entries of ended statements and
// transactions with their value blocks wait there for later rows, so that a
// warm insert allocates none.  Freed with the database.
struct dbe_trxpool_t;
void dbe_trxpool_done(dbe_trxpool_t* pool);

// ---- modes and options: 1 accepted, 0 refused -----------------------------------------

int dbe_trx_setcheckwrites(dbe_trx_t* trx);
int dbe_trx_setcheckreads(dbe_trx_t* trx);
int dbe_trx_setcheckwritesperstmt(dbe_trx_t* trx);
int dbe_trx_setreadonly(dbe_trx_t* trx);
int dbe_trx_setnocheck(dbe_trx_t* trx);
int dbe_trx_setnokeycheck(dbe_trx_t* trx);
int dbe_trx_setnolog(dbe_trx_t* trx);
// t = -1 restores the database's LockWaitTimeOut.
int dbe_trx_setlocktimeout(dbe_trx_t* trx, long t);
int dbe_trx_setnorep(dbe_trx_t* trx);

// ---- errors ---------------------------------------------------------------------------

int dbe_trx_geterrcode(dbe_trx_t* trx);
bool dbe_trx_isfailed(dbe_trx_t* trx);
// The latched code of a failed transaction, also given to *p_errh; 0 when
// the transaction has not failed.
[[nodiscard]] int dbe_trx_failcode(dbe_trx_t* trx, su_err_t** p_errh);
// What every change of the table level checks first: the failed
// transaction's code, then the write gate (10041 for a read-only
// database); 0 when the change may go on.
[[nodiscard]] int dbe_trx_changebegin(dbe_trx_t* trx, su_err_t** p_errh);
// 1 when the code was latched, 0 when one already was (nothing changes).
int dbe_trx_seterrcode(dbe_trx_t* trx, int code);
// Latches the code and aborts at once (failed flag), unless an error is
// already latched; returns the code either way.
int dbe_trx_setfatalerror(dbe_trx_t* trx, int code);
int dbe_trx_settimeout(dbe_trx_t* trx);
int dbe_trx_setdeadlock(dbe_trx_t* trx);
int dbe_trx_getstmterrcode(dbe_trx_t* trx);
void dbe_trx_setstmterrcode(dbe_trx_t* trx, int code);

// The first-change mark before every row, sequence or data-dictionary
// change: 0, or 10041 (read-only database) or 10013 (read-only transaction).
[[nodiscard]] int dbe_trx_markwrite(dbe_trx_t* trx);

// ---- statements and read levels ----------------------------------------------------------

void dbe_trx_stmtbegin(dbe_trx_t* trx);
void dbe_trx_stmtbeginmapped(dbe_trx_t* trx);
// Nothing after a fatal abort or while a statement is open.  map: the
// statement id enters the transaction buffer at once.  When the id counter
// has no id left before its restart (which cannot happen while this
// transaction is open) the transaction is aborted with 10014.
void dbe_trx_stmtbeginext(dbe_trx_t* trx, bool map);
void dbe_trx_setstmttrxid(dbe_trx_t* trx, ss_int4_t id);
bool dbe_trx_isstmtactive(dbe_trx_t* trx);
ss_int4_t dbe_trx_getreadlevel(dbe_trx_t* trx);
ss_int4_t dbe_trx_getsearchreadlevel(dbe_trx_t* trx);
void dbe_trx_newstmtreadlevel(dbe_trx_t* trx);
// Reads at the level of other as well (the lower of the two).
void dbe_trx_usereadlevel(dbe_trx_t* trx, dbe_trx_t* other);

// ---- cardinality deltas --------------------------------------------------------------------

void dbe_trx_insrowcard(dbe_trx_t* trx, rs_relh_t* relh, long bytes);
void dbe_trx_delrowcard(dbe_trx_t* trx, rs_relh_t* relh, long bytes);
// The relation's counts plus the transaction's (not the open statement's)
// deltas.
void dbe_trx_getrelcardinal(dbe_trx_t* trx, rs_relh_t* relh, long* p_rows, long* p_bytes);

// ---- accessors -----------------------------------------------------------------------------

ss_int4_t dbe_trx_gettrxid(dbe_trx_t* trx);
ss_int4_t dbe_trx_getstmttrxid(dbe_trx_t* trx);
ss_int4_t dbe_trx_getcommitnum(dbe_trx_t* trx);
dbe_trxinfo_t* dbe_trx_getinfo(dbe_trx_t* trx);
dbe_user_t* dbe_trx_getuser(dbe_trx_t* trx);
dbe_db_t* dbe_trx_getdb(dbe_trx_t* trx);
rs_sysi_t* dbe_trx_getcd(dbe_trx_t* trx);
long dbe_trx_getlocktimeout(dbe_trx_t* trx);
bool dbe_trx_isreadonly(dbe_trx_t* trx);
bool dbe_trx_isstmtreadlevel(dbe_trx_t* trx);
int dbe_trx_getmode(dbe_trx_t* trx);
// The main-memory index's record of the transaction, made on first use.
struct dbe_mmitrx_t;
dbe_mmitrx_t* dbe_trx_getmmitrx(dbe_trx_t* trx);

// ---- locks ---------------------------------------------------------------------------------

// 1 when an access in lock mode (3 S, 5 U, 6 X) must lock the row, with the
// timeout and the bounce flag (1: test only, under AllowLockBounce).
int dbe_trx_needslock(dbe_trx_t* trx, rs_relh_t* relh, int mode, long* p_timeout, bool* p_bounce);
// The lock manager's answer (0, 1 refused, 3 wait) for the row lock
// {relation id, lock name}; 0 in a read-only transaction.
int dbe_trx_locktuple(dbe_trx_t* trx, rs_relh_t* relh, dbe_tref_t* tref, int mode, long timeout,
                      bool bounce);
// A named lock (sequences): 0 in a read-only transaction.
int dbe_trx_lock(dbe_trx_t* trx, ss_uint4_t relid, ss_uint4_t name, int mode, long timeout);

// ---- sequences -----------------------------------------------------------------------------

// The first-change mark; the sequence joins the changed-sequence tree.
[[nodiscard]] int dbe_trx_addseq(dbe_trx_t* trx, dbe_seq_t* seq);
// INCCTR {id} at once (sparse sequences).
[[nodiscard]] int dbe_trx_logseqinc(dbe_trx_t* trx, ss_int4_t seqid);
// SETSEQ under the transaction id (dense) or SETCTR (sparse) with the value.
[[nodiscard]] int dbe_trx_logseqvalue(dbe_trx_t* trx, ss_int4_t seqid, bool dense, ss_uint8_t value);

// ---- data dictionary ---------------------------------------------------------------------

// The operations themselves are in engine/dbe1trdd.h.
struct dbe_log_t;
struct dbe_trdd_t;
// The log writer (nullptr before the first change and without a log).
dbe_log_t* dbe_trx_getlog(dbe_trx_t* trx);
// The data-dictionary buffer (nullptr until the first DDL operation), set
// once; the transaction applies or undoes and frees it when it is freed.
dbe_trdd_t* dbe_trx_gettrdd(dbe_trx_t* trx);
void dbe_trx_settrdd(dbe_trx_t* trx, dbe_trdd_t* trdd);
// One more log record written by the transaction.
void dbe_trx_addlogwrite(dbe_trx_t* trx);

// ---- validation sets ---------------------------------------------------------------------

// Check types of the key-check list.
enum {
    DBE_CHK_UNIQUE = 1,      // the key value must exist once
    DBE_CHK_NOCHILD = 2,     // no referencing row may exist
    DBE_CHK_PARENT = 3       // the referenced row must exist
};

// Commit numbers above every other: the "any commit number" of a window
// (the tree compares them as signed numbers).
constexpr ss_int4_t DBE_TRX_ANYCOMMIT = 0x7fffffff;

// Every key value a tuple insert or delete writes: index and merge write
// counts, the latched error or the first-change mark's, and in an
// optimistic relation in check-writes mode a write-set entry for the
// clustering key of a delete (unless early validation is on and the delete
// mark was alone in its leaf: lonedelmark).  0 or an error.
[[nodiscard]] int dbe_trx_addwrite(dbe_trx_t* trx, bool insert, rs_key_t* key, dbe_tref_t* tref, long mergeunits,
                                   bool lonedelmark, int tablemode);
// A unique key of an inserted (changed = nullptr) or updated row; changed:
// one flag per physical attribute.  keyvtpl is the key value.  insserial:
// the number of the Tamsel tree's change that just inserted keyvtpl and
// noted its neighbours (dbe_btree_notedshares), or 0.  0.
int dbe_trx_adduniquecheck(rs_sysi_t* cd, dbe_trx_t* trx, rs_key_t* key, const vtpl_t* keyvtpl,
                           const bool* changed, int tablemode, ss_uint8_t insserial = 0);
// Every foreign key touching a written row (reference type 1: the row's
// values must have a parent, checked for an insert or update; 2: no row may
// reference the values it removes).  row: the field index of the stored row;
// the key value is the foreign key's constants and the row's columns.  A
// referencing value with a NULL column needs no parent.  0.
int dbe_trx_addrefcheck(rs_sysi_t* cd, dbe_trx_t* trx, rs_key_t* clustkey, rs_key_t* refkey, const vtpl_index_t* row,
                        const bool* changed, int tablemode);
// In check-reads mode: the range a search covered, from its plan's range
// begin up to the key value it reached (copied); the plan gains a
// reference.  Nothing otherwise.
struct rs_pla_t;
void dbe_trx_addreadset(dbe_trx_t* trx, rs_pla_t* plan, const vtpl_t* reached);
// dbe_trx_addreadset would keep a range now: the transaction checks its
// reads and has no error.
bool dbe_trx_keepsreadset(const dbe_trx_t* trx);
long dbe_trx_nreadset(dbe_trx_t* trx);
// The lost-update check of one row at once: 0 or 10006.
[[nodiscard]] int dbe_trx_checklostupdate(dbe_trx_t* trx, dbe_tref_t* tref, rs_key_t* clustkey);
// Entries in the sets (tests and prints).
long dbe_trx_nwriteset(dbe_trx_t* trx);
long dbe_trx_nkeychecks(dbe_trx_t* trx);
// Where key value k lies against the key values that begin with v's fields
// (the range from v up to its next bound, v's last field with one 0x00
// byte appended): -1 below them, 0 one of them, 1 above them.  v has at
// least one field.  The widened unique check places its keys with it.
int dbe_trx_placeofkey(const vtpl_t* k, const vtpl_t* v);
// The commit's key-check shortcuts have their switches and counters in
// the database's hooks record (dbe_hooks_t, db_go.go_hooks).

// ---- commit and rollback -------------------------------------------------------------------

// 0 committed (freed); 1009 call again; an error (rolled back, freed, error
// object in *p_errh).
[[nodiscard]] int dbe_trx_commit(dbe_trx_t* trx, bool waitorder, su_err_t** p_errh);
// Aborts (unless already aborted) and frees; 0.
int dbe_trx_rollback(dbe_trx_t* trx, su_err_t** p_errh);
// Rolls back an open statement and ends the transaction as aborted; 0.
int dbe_trx_abort(dbe_trx_t* trx);
// 0 or an error; the statement is closed either way.
[[nodiscard]] int dbe_trx_stmtcommit(dbe_trx_t* trx, su_err_t** p_errh);
int dbe_trx_stmtrollback(dbe_trx_t* trx);
// Frees a replicated transaction at close without ending it: out of the
// active list, its trx info into the transaction buffer, its locks
// released, its deltas discarded.
void dbe_trx_freenoend(dbe_trx_t* trx);
// The log record of a row whose key values were inserted (insert) or
// deleted: 0 or an error.
[[nodiscard]] int dbe_trx_logtuple(dbe_trx_t* trx, bool insert, rs_key_t* clustkey, dbe_tref_t* tref,
                                   const void* rowvtpl, rs_relh_t* relh, bool hasblobs);

// ---- giving up a lock wait -----------------------------------------------------------------

// The transaction gives up the row lock it waits on (a write or search
// that answered 1015 and is not called again): dbe_lmgr_cancelwait.
void dbe_trx_cancellockwait(dbe_trx_t* trx);

