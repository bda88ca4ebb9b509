// dbe0trxint: what the files of dbe0trx share (the transaction, its
// commit and its plain checks in dbe0trx.cpp; the alone check, the
// shortcut of a unique value's full check, in dbe0trxa.cpp; the runs of a
// widened unique entry's checks in dbe0trxr.cpp; the walk's shortcut in
// dbe0trxs.cpp): the transaction record, the key-check entry and the plain
// checks' pieces the shortcuts use.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/dbe0db.h"
#include "engine/dbe0trx.h"
#include "engine/dbe5isea.h"
#include "engine/dbe6bkey.h"
#include "engine/dbe6bsea.h"
#include "services/su0list.h"
#include "services/su0prof.h"
#include "services/su0rbtr.h"

// One relation's row and byte deltas in a transaction; holds one reference
// to the handle.  The open statement's share is kept apart until the
// statement ends, so a statement costs no entry of its own: it is merged
// into the transaction's share or dropped.
struct delta_t {
    long d_relid;
    rs_relh_t* d_relh;
    long d_rows;
    long d_bytes;
    long d_stmtrows;
    long d_stmtbytes;
    bool d_instmt;    // on the open statement's list
    bool d_stmtonly;  // made by the open statement: nothing else counted here yet
};

// Key-check flags.
enum {
    KC_FULLCHECK = 1,  // checked in full at commit
    KC_EARLY = 2,      // early-validated or locked relation
    KC_WIDENED = 4,
    KC_MAINMEMORY = 8,
    KC_LOCKED = 16     // a pessimistic (locked) relation
};

// A key-check entry: a unique-key value of a written row.
struct kcentry_t {
    int kc_type;
    ss_int4_t kc_stmtid;
    vtpl_t* kc_value;  // the key's first last-reference-part + 1 fields (a kept block)
    int kc_flags;
    rs_sysi_t* kc_cd;
    rs_key_t* kc_key;  // one reference
    vtpl_t* kc_hi;     // kc_hibuf: the high end of a widened range, else nullptr
    std::size_t kc_valuecap;
    vtpl_t* kc_hibuf;  // a kept block of kc_hicap bytes
    std::size_t kc_hicap;
    su_list_node_t kc_node;  // its node in the key-check list
    kcentry_t* kc_nextfree;  // in the pool
    // The key-check pass (trx_chkpass) that looked at the entry's run of
    // single values before a widened entry, and whether that entry's range
    // walk checks this value (see absorbrun).
    ss_uint4_t kc_pass;
    bool kc_absorbed;
    // The number of the Tamsel tree's change that inserted the value and
    // noted its neighbours, or 0 (see dbe_trx_alonecheck).
    ss_uint8_t kc_insserial;
};

// One result of a widened entry's range walk: its answer, and for a found
// key value its v-tuple (a kept block), delete mark, statement and the walk
// cursor's move count after it.
struct walkkey_t {
    int wk_rc;
    vtpl_t* wk_key;
    std::size_t wk_cap;
    bool wk_mark;
    ss_int4_t wk_stmt;
    long wk_moves;
};


// The check window handed to index searches as their transaction window.
struct dbe_trxwin_t {
    ss_int4_t w_mincommit;  // lowest commit number that counts
    ss_int4_t w_maxcommit;  // highest commit number that counts
    ss_int4_t w_owntrxid;
    ss_int4_t w_maxstmtid;
    dbe_trxbuf_t* w_trxbuf;  // filled by the index search
};

struct dbe_trx_t {
    ss_uint4_t trx_chk;
    int trx_mode;
    int trx_commitphase;
    int trx_chosenmode;
    int trx_checkstate;
    su_list_node_t* trx_checkpos;
    dbe_trxwin_t trx_window;
    su_list_node_t* trx_keycheckpos;
    ss_int4_t trx_id;
    ss_int4_t trx_stmttrxid;
    dbe_trxinfo_t* trx_info;
    ss_int4_t trx_stmtreadlevel;
    ss_int4_t trx_borrowedreadlevel;
    bool trx_waitorder;
    dbe_db_t* trx_db;
    dbe_user_t* trx_user;
    rs_sysi_t* trx_cd;
    dbe_gtrs_t* trx_gtrs;
    dbe_counter_t* trx_ctr;
    dbe_log_t* trx_log;
    bool trx_nolog;
    su_list_t* trx_keychecks;  // entries added by the validation sets
    su_list_t* trx_readset;
    su_list_t* trx_writeset;
    dbe_trdd_t* trx_trdd;     // data-dictionary buffer, null until the first DDL operation
    int trx_ddcommitstate;    // 1 while the DD commit holds the database's DD operation count
    int trx_errcode;
    su_prof_t* trx_prof;
    long trx_nindexwrites;
    long trx_nmergewrites;
    long trx_nlogwrites;
    bool trx_failed;
    bool trx_earlyvalidate;
    dbe_trxbuf_t* trx_trxbuf;
    bool trx_writeend;
    bool trx_enterbuf;
    su_rbt_t* trx_deltas;
    // The entries the open statement counted in (their capacity is kept
    // from statement to statement).
    std::vector<delta_t*> trx_stmtdeltas;
    // The entry the last row count went to: the next row of the same
    // relation counts there without a search.  Cleared whenever the tree
    // loses entries.
    delta_t* trx_lastdelta;
    long trx_nstmts;
    bool trx_stmtreadlevelmode;
    bool trx_infoentered;
    bool trx_stmtentered;
    bool trx_ended;
    bool trx_nokeycheck;
    dbe_escalatelimits_t trx_esclimits;
    dbe_lmgr_t* trx_lmgr;
    dbe_lockowner_t* trx_lockowner;
    long trx_locktimeout;
    long trx_optlocktimeout;
    su_rbt_t* trx_seqs;  // dbe_seq_t of the set, not owned
    dbe_mmitrx_t* trx_mmitrx;
    int trx_stmterrcode;
    bool trx_errbeforestmt;   // a code was latched when the open statement began
    bool trx_norep;
    bool trx_replicated;  // the replication hook accepted a change of this transaction
    vtpl_t* trx_lastkey;  // the quick check's previous own key value (a kept block)
    std::size_t trx_lastkeycap;
    // A unique value being added, and a widened entry's single value at
    // commit, built in place.
    vtpl_t* trx_valbuf;
    std::size_t trx_valcap;
    dbe_indsea_tamsel_t* trx_valsea;  // a widened entry's search, open across steps
    std::vector<kcentry_t*> trx_widen;  // widenable unique entries of the open statement
    // The commit checks' searches, made at the first check and reused by
    // every later one (the full check's is idle between checks).
    dbe_indsea_tamsel_t* trx_chkts;
    dbe_indsea_t* trx_chksea;
    // The full check's search stays open from one single-value check of
    // the commit to the next one with the same search settings, which
    // starts again in the leaves it holds: its settings.
    bool trx_chkopen;
    rs_sysi_t* trx_chkcd;
    dbe_btrsea_valid_t trx_chkvalid;
    int trx_chktype;
    bool trx_chkearly;
    // A widened unique entry's full-check search over its whole range, open
    // while the entry's range walk goes on, with the first key value it
    // handed out beyond the last checked value (kept until the next value).
    dbe_indsea_t* trx_rngsea;
    dbe_btrsea_valid_t trx_rngvalid;
    bool trx_rngopen;
    bool trx_rngend;
    bool trx_rngpend;
    bool trx_rngfar;  // the last value was many key values ahead
    // A value of the open walk was not below the entry's low end: no later
    // one is (the walk's values ascend, and so do their leading fields).
    bool trx_rngabove;
    ss_int4_t trx_rngpendtrx;
    vtpl_t* trx_rngpendkey;
    std::size_t trx_rngpendcap;
    // Single values of a run of entries just before a widened entry of the
    // same key and statement, inside its range: that entry's range walk
    // checks them in key order among its own values (trx_absorbfor in pass
    // trx_absorbpass; the next one at trx_absorbpos), and their entries are
    // passed over.  trx_chkpass counts the key-check passes.
    std::vector<vtpl_t*> trx_absorb;
    const kcentry_t* trx_absorbfor;
    ss_uint4_t trx_absorbpass;
    std::size_t trx_absorbpos;
    ss_uint4_t trx_chkpass;
    // The range walk's value waiting (in trx_valbuf) while absorbed values
    // below it are checked; the walk at its end while absorbed values remain.
    bool trx_walkheld;
    bool trx_walkend;
    vtpl_t* trx_walkv;
    // The range walk's results as the shortcut of the next value's check
    // reads them (see shortcheck): the one before the last, the last, and
    // the one after it when the shortcut read it ahead (handed on at the
    // next step); the storage tree's probe.
    walkkey_t trx_wprev;
    walkkey_t trx_wcur;
    walkkey_t trx_wahead;
    bool trx_aheadheld;
    dbe_indsea_probe_t* trx_probe;
    // The alone check's seek buffers and what its seeks of the Tamsel and
    // the storage tree remember (see dbe_trx_alonecheck).
    dbe_bkey_t* trx_seekkeys[3];
    dbe_btrsea_seeklast_t trx_seeklast[2];
    bool trx_plainshort;  // the shortcut is off for the open walk (h_plainshort at its start)
    // The checks' single-value range end and its last field, built in place
    // (room for the longest key value of the index system and one byte).
    void* trx_endbuf;
    void* trx_endva;
    std::size_t trx_endcap;
};

// The full check of kc, a unique value of the index system, answered
// without it (true: the answer is 0) when the storage tree holds no key
// value in the value's range and the Tamsel tree nothing but the version of
// the value's own statement; false leaves the answer to the full check.
// valid and early are the full check's window and validation mode.
bool dbe_trx_alonecheck(dbe_trx_t* trx, const kcentry_t* kc, const dbe_btrsea_valid_t* valid, bool early);

// ---- the plain checks' pieces (dbe0trx.cpp) -------------------------------------

// v copied into the kept block *p of *p_cap bytes (grown when too small).
vtpl_t* dbe_trx_keepvtpl(vtpl_t** p, std::size_t* p_cap, const vtpl_t* v);
// The next answer of a method-table search other than 1001 (nothing yet).
int dbe_trx_methodnext(dbe_indmethods_t* m, void* sea, dbe_srk_t** p_srk);
// The conflict code of a unique key: the primary key's or another's.
int dbe_trx_uniqueconflict(rs_sysi_t* cd, rs_key_t* key);
// The search key id of an entry (see the definition).
long dbe_trx_searchkeyid(kcentry_t* kc);
// The full key check of one entry through the index method table, with the
// window given: 0, a conflict code, or another search answer.  keep: the
// index system's search stays open for the next check when it found no
// conflict.
int dbe_trx_keycheck(dbe_trx_t* trx, kcentry_t* kc, const dbe_trxwin_t* w, bool keep = false);
// The widened entry kc's range walk's next result into w (one step of the
// walk, its key value kept in w).
void dbe_trx_walkread(dbe_trx_t* trx, kcentry_t* kc, walkkey_t* w);

// ---- the runs (dbe0trxr.cpp) ------------------------------------------------------

// The full key check of value v of the widened unique entry kc, with the
// answer of the single-value check over [v, next of v); the values of one
// entry come in ascending order and share one search over its range.
int dbe_trx_rangevaluecheck(dbe_trx_t* trx, kcentry_t* kc, vtpl_t* v);
// Whether e gets a single-value full check of a unique value in the index
// system.
bool dbe_trx_runsingle(const kcentry_t* e);
// The run of single-value entries that begins at key-check node n, marked
// as looked at in this pass (kc_pass); the values of the run inside the
// range of a widened entry right after it, with the same settings, are left
// to that entry's range walk (kc_absorbed, trx_absorb).
void dbe_trx_absorbrun(dbe_trx_t* trx, su_list_node_t* n);

// ---- the walk's shortcut (dbe0trxs.cpp) -----------------------------------------

// The full check of v, the widened entry kc's walk's own live key value just
// read (trx_wcur), answered without it: true when its answer is 0, false
// when the check must run.
bool dbe_trx_shortcheck(dbe_trx_t* trx, kcentry_t* kc, const vtpl_t* v);
