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
// stored rows (dbe_tuple_checkkeyvalue).
#pragma once

#include <cstdio>
#include <vector>

#include "engine/dbe4tupl.h"
#include "engine/dbe6bsea.h"

struct rs_pla_t;
struct su_list_t;
struct rs_ttype_t;
struct rs_tval_t;

enum {
    DBE_SEARCH_ABORTED = 0x01,    // its relation or key was dropped
    DBE_SEARCH_LOCKWAIT = 0x02    // the last row's lock answered "wait"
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
    int sea_rc;                     // last result
    int sea_dir;
    long sea_nsteps;
    long sea_seqlimit;
    dbe_srk_t* sea_srk;             // the current key value (the index's holder)
    dbe_srk_t* sea_rowsrk;          // the row fetched through the clustering key
    dbe_tref_t* sea_tref;           // of the current row, built on demand
    rs_key_t* sea_key;
    rs_relh_t* sea_relh;
    bool sea_needlock;
    int sea_trxlockmode;
    long sea_timeout;
    bool sea_bounce;
    bool sea_testonly;
    long sea_changecount;
    dbe_trx_t* sea_trx;
};

// lockmode 0 S, 1 U, 2 and 3 X.
dbe_search_t* dbe_search_init(dbe_user_t* user, dbe_trx_t* trx, ss_int4_t readlevel, ss_int4_t trxid,
                              rs_ttype_t* ttype, const int* sellist, rs_pla_t* plan, int lockmode);
void dbe_search_done(dbe_search_t* search);
// d 1 forward, 0 backward: 1000 with the row (when one is given), 1001 call
// again, 1002 the end, 1015 wait, or an error.
[[nodiscard]] int dbe_search_step(dbe_search_t* search, int d, rs_tval_t* row);
[[nodiscard]] int dbe_search_nextorprev(dbe_search_t* search, int d, rs_tval_t* row);
dbe_tref_t* dbe_search_gettref(dbe_search_t* search);
void dbe_search_settrx(dbe_search_t* search, dbe_trx_t* trx, ss_int4_t readlevel, ss_int4_t trxid);
void dbe_search_endtrx(dbe_search_t* search, ss_int4_t trxid);
void dbe_search_markrelation(dbe_search_t* search, long relid);
void dbe_search_markkey(dbe_search_t* search, long keyid);
void dbe_search_setrowhint(dbe_search_t* search, long n);
void dbe_search_printheader(std::FILE* fp);
void dbe_search_print(std::FILE* fp, dbe_search_t* search);

// ---- cursor operations of the table level ---------------------------------------

dbe_search_t* dbe_cursor_init(dbe_trx_t* trx, rs_ttype_t* ttype, const int* sellist, rs_pla_t* plan, void* unused,
                              int lockmode, su_err_t** p_errh);
void dbe_cursor_done(dbe_search_t* search, dbe_trx_t* trx);
// 1000, 1001, 1002, 1015 without error object; another code with it.
[[nodiscard]] int dbe_cursor_next(dbe_search_t* search, dbe_trx_t* trx, rs_tval_t* row, void* unused,
                                  su_err_t** p_errh);
[[nodiscard]] int dbe_cursor_prev(dbe_search_t* search, dbe_trx_t* trx, rs_tval_t* row, void* unused,
                                  su_err_t** p_errh);
[[nodiscard]] int dbe_cursor_delete(dbe_search_t* search, dbe_trx_t* trx, rs_relh_t* relh, void* unused,
                                    su_err_t** p_errh);
dbe_tref_t* dbe_cursor_gettref(dbe_search_t* search);

// The search operations the engine user calls (dbe_user_ifc_t) and those the
// tuple operations call (dbe_tuple_searchifc_t).
void dbe_search_ifcsearchdone(dbe_search_t* search);
extern const dbe_tuple_searchifc_t dbe_search_tupleifc;
