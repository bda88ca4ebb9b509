// dbe7trxb: the trx info record (dbe_trxinfo_t), one per transaction and
// shared by reference count, the transaction buffer (dbe_trxbuf_t), the
// hash table that turns the transaction and statement ids stored in key
// values into the writer's outcome, and the global transaction state
// (dbe_gtrs_t) whose active and validate lists advance the read level of
// new transactions, the merge level and the buffer's id limit.  Every index
// search asks the buffer for the state of each key value it meets;
// checkpoints save it as the transaction lists of types 5 and 13 and the
// open loads it back.
//
// Invariants: every buffer entry holds one reference to its info; several
// ids (a transaction and its statements) may map to one info; an id not
// held is active when above the id limit and aborted at or below it (a
// transaction lost in a crash counts as aborted).
#pragma once

#include <cstdio>

#include "engine/dbe8cach.h"
#include "services/ssc.h"

// Transaction ids, statement transaction ids, commit numbers and read
// levels are signed 32-bit numbers from one counter sequence.  Every
// comparison of two of them goes through this helper (negative, 0 or
// positive for a below, equal to or above b), so that the order rule lives
// in one place: it is plain signed order today, and a restart of the id
// counter has to keep it valid here.
inline int dbe_trxid_cmp(ss_int4_t a, ss_int4_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

enum dbe_trxstate_t {
    DBE_TRXST_BEGIN = 0,
    DBE_TRXST_VALIDATE = 1,
    DBE_TRXST_COMMIT = 2,
    DBE_TRXST_ABORT = 3,
    DBE_TRXST_SAVED = 4,        // only while the buffer is being saved
    DBE_TRXST_TOBEABORTED = 5   // replayed but not redone; read as active
};

struct dbe_trxinfo_t {
    int ti_nlink;
    int ti_state;
    ss_int4_t ti_trxid;
    ss_int4_t ti_maxtrxnum;      // read level: maximum transaction number at begin
    ss_int4_t ti_committrxnum;   // set when validation starts; 0 before
    void* ti_rfwdlink;           // pending roll-forward work, or null
    void* ti_actlistnode;        // node in the active list, or null
};

dbe_trxinfo_t* dbe_trxinfo_init();
void dbe_trxinfo_link(dbe_trxinfo_t* ti);
// Drops one reference; the record is freed at 0.
void dbe_trxinfo_unlink(dbe_trxinfo_t* ti);

struct dbe_trxbuf_t;

// bucket count (TransactionHashSize), id limit.
dbe_trxbuf_t* dbe_trxbuf_init(ss_uint4_t nbuckets, ss_int4_t idlimit);
void dbe_trxbuf_done(dbe_trxbuf_t* tb);
// A new entry id -> ti; ti gains a reference.
void dbe_trxbuf_add(dbe_trxbuf_t* tb, ss_int4_t id, dbe_trxinfo_t* ti);
void dbe_trxbuf_addinfo(dbe_trxbuf_t* tb, dbe_trxinfo_t* ti);
dbe_trxinfo_t* dbe_trxbuf_find(dbe_trxbuf_t* tb, ss_int4_t id);
// State, commit number and owning transaction id of the writer of id.
int dbe_trxbuf_gettrxstate(dbe_trxbuf_t* tb, ss_int4_t id, ss_int4_t* p_committrxnum,
                           ss_int4_t* p_trxid);
// The statement id (present) gets an info of its own in state aborted.
void dbe_trxbuf_setabortedstmt(dbe_trxbuf_t* tb, ss_int4_t id);
// Removes the entry of id (present) and releases its reference.
void dbe_trxbuf_unlinkid(dbe_trxbuf_t* tb, ss_int4_t id);
// Removes the entries of transactions committed at or below the commit
// bound, and those of aborted ones whose entry id is at or below the id bound.
void dbe_trxbuf_purge(dbe_trxbuf_t* tb, ss_int4_t commitbound, ss_int4_t idbound);
void dbe_trxbuf_keepcommitted(dbe_trxbuf_t* tb);
// Takes the entry of id (when present) out of the lookups; it is freed by
// dbe_trxbuf_sweepremoved.
void dbe_trxbuf_markremoved(dbe_trxbuf_t* tb, ss_int4_t id);
void dbe_trxbuf_sweepremoved(dbe_trxbuf_t* tb);
// Raises the id limit (never lowers it).
void dbe_trxbuf_setlimit(dbe_trxbuf_t* tb, ss_int4_t idlimit);
ss_int4_t dbe_trxbuf_getlimit(const dbe_trxbuf_t* tb);
// The transaction-id counter restarted: the id limit goes back to 0, so
// that the ids of the new cycle read as active until they end.  The buffer
// must be empty (no entry may carry an id of the old cycle).
void dbe_trxbuf_restartlimit(dbe_trxbuf_t* tb);
ss_uint4_t dbe_trxbuf_getcount(const dbe_trxbuf_t* tb);
void dbe_trxbuf_print(std::FILE* fp, const dbe_trxbuf_t* tb);

// Walk of the entries as they are saved: for each committed transaction
// once, add5(trx id, commit number); for every entry of a transaction that
// is not aborted, add13(trx id, entry id).  The save of the checkpoint
// writes these into the transaction lists.
typedef void dbe_trxbuf_savefn_t(void* ctx, ss_int4_t a, ss_int4_t b);
void dbe_trxbuf_walksave(dbe_trxbuf_t* tb, dbe_trxbuf_savefn_t* add5, dbe_trxbuf_savefn_t* add13,
                         void* ctx);
struct dbe_freelist_t;

// Writes the lists of types 5 and 13 (blocks from the free list, written in
// checkpoint period cpnum); their first block addresses (-1 when empty) go
// to *p_first5 and *p_first13 for the header record.  A list-writer error is
// an internal error.
void dbe_trxbuf_save(dbe_trxbuf_t* tb, dbe_cache_t* cache, dbe_freelist_t* fl, ss_uint4_t cpnum,
                     dbe_daddr_t* p_first5, dbe_daddr_t* p_first13);
// Reads the lists saved at first5 and first13 back into the buffer.
void dbe_trxbuf_load(dbe_trxbuf_t* tb, dbe_cache_t* cache, dbe_daddr_t first5, dbe_daddr_t first13);

// The counters that handed out every id and commit number the lists hold,
// and the checkpoint period the lists were written in (a block of another
// period is refused as damage, dbe_trxlist_initread).
struct dbe_trxbuf_limits_t {
    ss_uint4_t tl_trxid;      // transaction id counter (statement ids too)
    ss_uint4_t tl_commitnum;  // commit transaction number
    ss_uint4_t tl_period;     // checkpoint period the lists were written in
};
// As dbe_trxbuf_load, with every entry checked against lim (null: none):
// an id or commit number above its counter was never handed out, and the
// entry is damage of the file.  The reading stops at the first one and the
// answer is false with the entry described in why.
bool dbe_trxbuf_loadwithin(dbe_trxbuf_t* tb, dbe_cache_t* cache, dbe_daddr_t first5, dbe_daddr_t first13,
                           const dbe_trxbuf_limits_t* lim, char* why, std::size_t whysize);

// Entries read back from those lists at open.
void dbe_trxbuf_loadcommitted(dbe_trxbuf_t* tb, ss_int4_t trxid, ss_int4_t committrxnum);
void dbe_trxbuf_loadid(dbe_trxbuf_t* tb, ss_int4_t trxid, ss_int4_t id);

// ---- global transaction state -------------------------------------------------------
//
// The validate list holds the infos of validating and ended transactions in
// commit-number order; the maximum transaction number (the read level of new
// transactions) moves only past its ended front, so it never passes a
// transaction that is still validating.  The active list holds the
// transactions that have not ended, in begin order, each with the count of
// key values it wrote that wait for the merge; a committed transaction's
// count is handed to the next older active one, and reaches the database's
// NMrgWr (through the shared block) only when no older transaction is
// active, since only then may those key values move to the storage tree.

struct dbe_gtrs_t;
struct dbe_counter_t;
struct dbe_gobj_t;

// go: the database's shared block (its NMrgWr receives the merge writes).
dbe_gtrs_t* dbe_gtrs_init(dbe_gobj_t* go, dbe_trxbuf_t* tb, dbe_counter_t* ctr);
void dbe_gtrs_done(dbe_gtrs_t* gt);
// At transaction begin: appends {ti, 0} to the active list.
void dbe_gtrs_addactive(dbe_gtrs_t* gt, dbe_trxinfo_t* ti);
// When validation starts: appends ti to the validate list.
void dbe_gtrs_addvalidate(dbe_gtrs_t* gt, dbe_trxinfo_t* ti);
// Ends the transaction of ti (committed or aborted) that wrote nmergewrites
// key values for the merge: advances the read level, the merge level and
// the id limit and hands the merge writes on.
void dbe_gtrs_trxend(dbe_gtrs_t* gt, dbe_trxinfo_t* ti, bool committed, long nmergewrites);
// Takes ti out of the active list without ending it (nothing when absent).
void dbe_gtrs_removeactive(dbe_gtrs_t* gt, dbe_trxinfo_t* ti);
void dbe_gtrs_getlengths(dbe_gtrs_t* gt, long* p_nactive, long* p_nvalidate);
void dbe_gtrs_print(std::FILE* fp, dbe_gtrs_t* gt);
