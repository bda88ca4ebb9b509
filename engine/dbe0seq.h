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
// a duplicate id is an internal error.
void dbe_seqset_load(dbe_seqset_t* ss, dbe_cache_t* cache, dbe_daddr_t first);

// The 8-byte value of a list entry and back.
ss_int8_t dbe_seq_ctr8toint8(const dbe_ctr8_t* c);
dbe_ctr8_t dbe_seq_int8toctr8(ss_int8_t v);
