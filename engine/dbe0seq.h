// dbe0seq: the sequence set (dbe_seqset_t), the in-memory values of every
// sequence of a database, and the value operations (current, next, set)
// the table level calls.  The set is loaded from the sequence list at open
// and saved into a new one at every checkpoint and at close (dbe8seql).
//
// Dense sequences are transactional: the value operation takes the X lock
// {1, sequence id} of the transaction, the first change of a transaction
// keeps the value from before it (the saved value), the commit logs the new
// value once and a rollback restores the saved one.  Sparse sequences
// (counters) change at once, are logged at once and are never undone.
//
// Invariant: an entry with the changed flag belongs to exactly one open
// transaction's changed-sequence tree; a checkpoint saves its saved value,
// so that a checkpoint holds only committed values.
#pragma once

#include "engine/dbe7ctr.h"
#include "engine/dbe8cach.h"
#include "engine/dbe8trxl.h"
#include "services/ssc.h"

struct dbe_freelist_t;
struct su_rbt_t;
struct su_err_t;

struct dbe_seq_t {
    ss_int4_t seq_id;
    dbe_ctr8_t seq_value;   // current value
    dbe_ctr8_t seq_saved;   // value before the changing transaction
    bool seq_changed;       // a transaction has changed it and not yet ended
    int seq_ndrop;          // uncommitted drops
};

constexpr ss_uint4_t DBE_SEQSET_CHK = 0xf000f000u;

struct dbe_seqset_t {
    ss_uint4_t ss_chk;
    su_rbt_t* ss_tree;  // dbe_seq_t by id (signed order)
};

dbe_seqset_t* dbe_seqset_init();
void dbe_seqset_done(dbe_seqset_t* ss);

// Each answers 0 or the code given, with an error object in *p_errh (when
// given): 10034 for an id present, 10035 for an id absent.
[[nodiscard]] int dbe_seqset_insert(dbe_seqset_t* ss, ss_int4_t id, su_err_t** p_errh);
[[nodiscard]] int dbe_seqset_delete(dbe_seqset_t* ss, ss_int4_t id, su_err_t** p_errh);
[[nodiscard]] int dbe_seqset_markdrop(dbe_seqset_t* ss, ss_int4_t id, su_err_t** p_errh);
[[nodiscard]] int dbe_seqset_unmarkdrop(dbe_seqset_t* ss, ss_int4_t id, su_err_t** p_errh);
// Roll-forward and replication: the value set or incremented at once.
[[nodiscard]] int dbe_seqset_setvalue(dbe_seqset_t* ss, ss_int4_t id, const dbe_ctr8_t* value,
                                      su_err_t** p_errh);
[[nodiscard]] int dbe_seqset_incvalue(dbe_seqset_t* ss, ss_int4_t id, su_err_t** p_errh);

// The entry of id, nullptr when absent.
dbe_seq_t* dbe_seqset_find(dbe_seqset_t* ss, ss_int4_t id);

// Writes every entry into a new sequence list (a changed entry with its
// saved value) and returns its first block address (-1 when empty).  A
// list-writer error is an internal error.
dbe_daddr_t dbe_seqset_save(dbe_seqset_t* ss, dbe_cache_t* cache, dbe_freelist_t* fl, ss_uint4_t cpnum);
// Inserts every entry of the list at first (current value from the list);
// a duplicate id is an internal error.  period: the checkpoint period the
// list was written in, when known (dbe_seqlist_initread).
void dbe_seqset_load(dbe_seqset_t* ss, dbe_cache_t* cache, dbe_daddr_t first,
                     ss_uint4_t period = DBE_LIST_ANYPERIOD);

// The 8-byte value of a list entry and back.
ss_int8_t dbe_seq_ctr8toint8(const dbe_ctr8_t* c);
dbe_ctr8_t dbe_seq_int8toctr8(ss_int8_t v);

// ---- value operations ------------------------------------------------------------

struct dbe_trx_t;
struct rs_atype_t;
struct rs_aval_t;

enum dbe_seqop_t {
    DBE_SEQ_CURRENT = 0,
    DBE_SEQ_NEXT = 1,
    DBE_SEQ_SET = 2
};

// One value operation on the sequence id of the set in trx: 0, 1009 (the
// dense sequence's lock is waited for: call again) or an error with an
// error object in *p_errh (10035 absent, 10036 a drop pending, 10037 a type
// that cannot hold the value, 10041 a read-only database, 10031 a refused
// lock, or the transaction's latched error).  Set takes the value from
// atype/aval (INTEGER class: high word 0, the integer's 32 bits as the low
// word); current and next give it there when atype is given (INTEGER class:
// the low 32 bits; BINARY, VARBINARY, LONG VARBINARY: the 8 bytes, most
// significant first).  rawvalue (for code 2 only, may be nullptr) gives the
// new value as 8 bytes most significant first and takes no lock.
[[nodiscard]] int dbe_seq_valueop(dbe_seqset_t* ss, dbe_trx_t* trx, int op, ss_int4_t id, bool dense,
                                  rs_atype_t* atype, rs_aval_t* aval, const ss_byte_t* rawvalue,
                                  su_err_t** p_errh);
[[nodiscard]] int dbe_seq_current(dbe_seqset_t* ss, dbe_trx_t* trx, ss_int4_t id, bool dense, rs_atype_t* atype,
                                  rs_aval_t* aval, su_err_t** p_errh);
[[nodiscard]] int dbe_seq_next(dbe_seqset_t* ss, dbe_trx_t* trx, ss_int4_t id, bool dense, rs_atype_t* atype,
                               rs_aval_t* aval, su_err_t** p_errh);
[[nodiscard]] int dbe_seq_set(dbe_seqset_t* ss, dbe_trx_t* trx, ss_int4_t id, bool dense, rs_atype_t* atype,
                              rs_aval_t* aval, su_err_t** p_errh);
[[nodiscard]] int dbe_seq_setfromdata(dbe_seqset_t* ss, dbe_trx_t* trx, ss_int4_t id, bool dense,
                                      const ss_byte_t value[8], su_err_t** p_errh);
