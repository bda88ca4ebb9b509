// dbe4srch: the relation search (dbe_search_t): one search plan run inside
// one transaction.  It opens an index search on the plan's key through the
// index method table of the relation's kind, fetches the whole row through
// the clustering key when the plan's key does not carry every column asked
// for, takes row locks in pessimistic relations, switches to long-sequential
// mode after a long walk in one direction, and builds the result row, whose
// values reference the stored key value.  The cursor operations add the
// failed-transaction test, error objects and the profiling counter.
//
// Every key value it hands to a value reader has passed the type check of
// stored rows (dbe_tuple_checkkeyvalue): a step that builds a row or locks
// one checks it, a step without a row (a count) leaves the check to the
// first value asked of it (dbe_search_getaval), so a count reads no value
// and checks none.  Whatever damage could change which rows a count finds
// is the node check's, made once per block read.
//
// Speed: a step allocates nothing of its own.  The result row borrows from
// a row buffer the search keeps and refills while no other row holds it,
// the reference values of a fetch are built in a kept buffer, and the row
// lookup re-initialises its index search in place.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include "engine/dbe4tupl.h"
#include "engine/dbe6bsea.h"

struct rs_pla_t;
struct su_list_t;
struct rs_ttype_t;
struct rs_tval_t;
struct rs_atype_t;
struct rs_aval_t;

enum {
    DBE_SEARCH_ABORTED = 0x01,    // its relation or key was dropped
    DBE_SEARCH_LOCKWAIT = 0x02    // the last row's lock answered "wait"
};

// A buffer kept across rows: it grows, it is never shrunk.
struct dbe_search_buf_t {
    ss_byte_t* sb_p;
    std::size_t sb_cap;
};

struct dbe_search_t {
    int sea_flags;
    dbe_user_t* sea_user;
    dbe_indmethods_t* sea_methods;
    rs_sysi_t* sea_cd;
    unsigned int sea_slot;
    rs_ttype_t* sea_ttype;          // result row type
    const int* sea_sellist;         // attribute numbers of the result row, -1 ended
    rs_pla_t* sea_plan;
    dbe_btrsea_valid_t sea_valid;
    su_list_t* sea_treflist;
    bool sea_fetch;
    std::vector<dbe_btrsea_cons_t> sea_keycons;
    std::vector<dbe_btrsea_cons_t> sea_rowcons;
    int* sea_selpos;
    void* sea_indsea;
    dbe_trefsea_t* sea_trefsea;
    bool sea_active;
    int sea_mode;                   // table mode, 1 when a pessimistic row lock is taken
    bool sea_mainmemory;            // a main-memory relation
    int sea_rc;                     // last result
    int sea_dir;
    long sea_nsteps;
    long sea_seqlimit;
    dbe_srk_t* sea_srk;             // the current key value (the index's holder)
    dbe_srk_t* sea_rowsrk;          // the row fetched through the clustering key
    bool sea_rowlooked;             // sea_rowsrk holds the current row (fetch or lookup)
    dbe_tref_t* sea_tref;           // of the current row, built on demand (record kept)
    bool sea_trefok;                // sea_tref names the current row
    bool sea_checked;               // the current key value passed the type check
    rs_key_t* sea_key;
    dbe_tuple_keycheck_t sea_keycheck;  // the type check of sea_key's values
    dbe_tuple_keycheck_t sea_rowcheck;  // and of the clustering key's (rows looked up)
    rs_relh_t* sea_relh;
    bool sea_needlock;
    int sea_lockmode;               // as asked: 0 S, 1 U, 2 and 3 X
    int sea_trxlockmode;
    long sea_timeout;
    bool sea_bounce;
    bool sea_testonly;
    long sea_changecount;
    dbe_trx_t* sea_trx;
    // Result rows borrow their values from this buffer (one link held by
    // the search); it is reused while no row but the one being rebuilt
    // holds it.
    void* sea_rowbuf;
    std::size_t sea_rowbufcap;
    dbe_search_buf_t sea_refbuf;    // reference values of the current row
    dbe_trefsea_t* sea_avaltrefsea; // row lookups of dbe_search_getaval
    long sea_nrestarts;             // dbe_search_restart calls (tests read it)
};

// lockmode 0 S, 1 U, 2 and 3 X.
dbe_search_t* dbe_search_init(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t readlevel, ss_int4_t trxid,
                              rs_ttype_t* ttype, const int* sellist, rs_pla_t* plan, int lockmode);
void dbe_search_done(dbe_search_t* search);
// The search again, over plan, in place of a new one: what dbe_search_done
// then dbe_search_init(its user, trx, readlevel, trxid, ttype, sellist,
// plan, lockmode) would give, with its registration, index search, row
// lookup and buffers kept.  Only for a search in trx on the index system
// that takes no row locks, with a plan on the same key whose range has a
// begin and an end and that fetches rows as the old one did; otherwise
// false and nothing changed.  The caller hands the old range to the read
// set first (dbe_search_addreadset).
[[nodiscard]] bool dbe_search_canrestart(dbe_search_t* search, dbe_trx_t* trx, rs_pla_t* plan, int lockmode);
void dbe_search_restart(dbe_search_t* search, ss_int4_t readlevel, ss_int4_t trxid, rs_ttype_t* ttype,
                        const int* sellist, rs_pla_t* plan);
// d 1 forward, 0 backward: 1000 with the row (when one is given), 1001 call
// again, 1002 the end, 1015 wait, or an error.  Without a row (null) the
// step builds nothing and, unless it locks the row, checks no value.
[[nodiscard]] int dbe_search_step(dbe_search_t* search, int d, rs_tval_t* row);
[[nodiscard]] int dbe_search_nextorprev(dbe_search_t* search, int d, rs_tval_t* row);
// Positions past the end: the next backward step gives the last row.  0.
int dbe_search_gotoend(dbe_search_t* search);
// The next forward step starts at the plan key's value built from row
// (constant parts and the row's values): 0, or 10038 for a value without
// a descending form.
[[nodiscard]] int dbe_search_gotorow(dbe_search_t* search, rs_tval_t* row);
// A new value holding field kpindex of the current row's clustering key
// value; the search has stepped and found a row (assertions).
rs_aval_t* dbe_search_getaval(dbe_search_t* search, rs_atype_t* atype, int kpindex);
// The current row's reference (last result 1000, 1015 or 1016), valid
// until the next step.
dbe_tref_t* dbe_search_gettref(dbe_search_t* search);
void dbe_search_settrx(dbe_search_t* search, dbe_trx_t* trx, ss_int4_t readlevel, ss_int4_t trxid);
void dbe_search_endtrx(dbe_search_t* search, ss_int4_t trxid);
void dbe_search_markrelation(dbe_search_t* search, long relid);
void dbe_search_markkey(dbe_search_t* search, long keyid);
void dbe_search_setrowhint(dbe_search_t* search, long n);
void dbe_search_setreadaheadsize(dbe_search_t* search, int blocks);
// The range an active search without row locks has covered: its plan
// (one more reference, the caller's), the key value it reached and that
// value's statement trx id; the search becomes inactive.  1, or 0 when
// there is none.
int dbe_search_getvalidaterange(dbe_search_t* search, rs_pla_t** p_plan, dynvtpl_t* p_vtpl,
                                ss_int4_t* p_stmttrxid);
// Hands the covered range to the transaction's read set (when the search
// gives one).
void dbe_search_addreadset(dbe_search_t* search, dbe_trx_t* trx);
void dbe_search_printheader(std::FILE* fp);
void dbe_search_print(std::FILE* fp, dbe_search_t* search);

// ---- key-range check search ---------------------------------------------------------
//
// The read-set check: key values of the Tamsel tree in a plan's range whose
// writers committed inside [lo, hi] (and the own transaction's), passing the
// plan's key constraints and, when the plan fetches, whose row passes its row
// constraints.

struct dbe_chksea_t;
// plan may be nullptr (no constraints, no fetch); range is copied.
dbe_chksea_t* dbe_chksea_init(dbe_user_t* user, dbe_trx_t* trx, rs_pla_t* plan, const dbe_indrange_t* range,
                              ss_int4_t hi, ss_int4_t lo, bool option);
// 1000 with the key value's writer in *p_trxnum, 1001 (nothing now: call
// again), 1002 at the end, or an error.
[[nodiscard]] int dbe_chksea_next(dbe_chksea_t* cs, ss_int4_t* p_trxnum);
void dbe_chksea_done(dbe_chksea_t* cs);

// ---- cursor operations of the table level ---------------------------------------

dbe_search_t* dbe_cursor_init(dbe_trx_t* trx, rs_ttype_t* ttype, const int* sellist, rs_pla_t* plan, void* unused,
                              int lockmode, su_err_t** p_errh);
// With a transaction, the covered range goes to its read set first.
void dbe_cursor_done(dbe_search_t* search, dbe_trx_t* trx);
// search (made by dbe_cursor_init in trx) made again over plan, as
// dbe_cursor_done then dbe_cursor_init with these arguments would make it,
// when dbe_search_canrestart allows: true.  false (nothing changed, no
// error object) when it does not or trx has failed: the caller then closes
// the search and makes a new one.
// The range the search has covered handed to trx's read set now, as the
// search's close or restart would hand it; the search is inactive after.
void dbe_cursor_handover(dbe_search_t* search, dbe_trx_t* trx);
// The plan the search runs.
rs_pla_t* dbe_cursor_plan(dbe_search_t* search);
[[nodiscard]] bool dbe_cursor_restart(dbe_search_t* search, dbe_trx_t* trx, rs_ttype_t* ttype, const int* sellist,
                                      rs_pla_t* plan, int lockmode);
// 1000, 1001, 1002, 1015 without error object; another code with it.
[[nodiscard]] int dbe_cursor_next(dbe_search_t* search, dbe_trx_t* trx, rs_tval_t* row, void* unused,
                                  su_err_t** p_errh);
[[nodiscard]] int dbe_cursor_prev(dbe_search_t* search, dbe_trx_t* trx, rs_tval_t* row, void* unused,
                                  su_err_t** p_errh);
// A forward step of a count (no row built): the codes of dbe_cursor_next,
// with the number of rows found in *p_n.  Where the search stands on a key
// value of a storage-tree leaf whose remaining key values a row-by-row walk
// would each hand out (see dbe_indsea_countleaf), one step counts them all;
// otherwise it is a plain step (*p_n 1 on 1000).
[[nodiscard]] int dbe_cursor_countnext(dbe_search_t* search, dbe_trx_t* trx, long* p_n, su_err_t** p_errh);
// Off: dbe_cursor_countnext takes plain steps only (process-wide; on by
// default).
void dbe_search_setleafcount(bool on);
// The count steps that counted over a leaf since the process started.
long dbe_search_getleafcountsteps();
// 0, or the code latched into the transaction with the error object.
[[nodiscard]] int dbe_cursor_gotoend(dbe_search_t* search, dbe_trx_t* trx, void* unused, su_err_t** p_errh);
[[nodiscard]] int dbe_cursor_gotorow(dbe_search_t* search, dbe_trx_t* trx, rs_tval_t* row, su_err_t** p_errh);
// The current row deleted or updated: 10041 for a read-only database,
// 10027 before the search's first step in the transaction, 1015 (without
// error object) for a lock wait, or the tuple operation's code.
[[nodiscard]] int dbe_cursor_delete(dbe_search_t* search, dbe_trx_t* trx, rs_relh_t* relh, void* unused,
                                    su_err_t** p_errh);
[[nodiscard]] int dbe_cursor_update(dbe_search_t* search, dbe_trx_t* trx, rs_relh_t* relh, const bool* changed,
                                    rs_tval_t* newrow, dbe_tref_t* newtref, void* unused, su_err_t** p_errh);
rs_aval_t* dbe_cursor_getaval(dbe_search_t* search, rs_atype_t* atype, int kpindex);
// True when the current row's key value (the one the search's constraints
// were tested on) holds values stored as blobs: a LIKE on such a value is
// let through undecided (the key value keeps only its first bytes).
bool dbe_cursor_hasblobs(dbe_search_t* search);
dbe_tref_t* dbe_cursor_gettref(dbe_search_t* search);
void dbe_cursor_setlongseqhint(dbe_search_t* search, long nrows);

// The search operations the engine user calls (dbe_user_ifc_t) and those the
// tuple operations call (dbe_tuple_searchifc_t).
void dbe_search_ifcsearchdone(dbe_search_t* search);
extern const dbe_tuple_searchifc_t dbe_search_tupleifc;
