// dbe7rtrx: the replication transaction table (dbe_rtrx_t): pairs of a
// remote transaction id and the local transaction that replays it, ordered
// by local id during recovery and by remote id otherwise, saved at
// checkpoints as the transaction list of type 15 ({remote, local} entries,
// layout in dbe8trxl.h).
//
// Invariants: no two entries share the key of the current order; entries
// loaded from the list have no local transaction until one is set.
#pragma once

#include <cstdio>

#include "engine/dbe7trxb.h"
#include "engine/dbe8cach.h"
#include "engine/dbe8trxl.h"
#include "services/ssc.h"

struct dbe_trx_t;
struct dbe_rtrx_t;
struct dbe_freelist_t;

enum dbe_rtrx_order_t {
    DBE_RTRX_ORDER_NONE = 0,
    DBE_RTRX_ORDER_LOCAL = 1,   // by local transaction id (recovery)
    DBE_RTRX_ORDER_REMOTE = 2   // by remote transaction id
};

dbe_rtrx_t* dbe_rtrx_init();
void dbe_rtrx_done(dbe_rtrx_t* rt);
// Orders the table by local (1) or remote (2) id, rebuilding it; any other
// kind is an internal error.
void dbe_rtrx_setorder(dbe_rtrx_t* rt, int kind);
int dbe_rtrx_getorder(const dbe_rtrx_t* rt);
// 0, or 10004 when the key of the current order is already present.  Until
// an order is set the table is kept by remote id.
[[nodiscard]] int dbe_rtrx_add(dbe_rtrx_t* rt, ss_int4_t remoteid, ss_int4_t localid, dbe_trx_t* trx);
// True with the entry's local id and transaction when remoteid is present.
bool dbe_rtrx_findbyremote(dbe_rtrx_t* rt, ss_int4_t remoteid, ss_int4_t* p_localid,
                           dbe_trx_t** p_trx);
// True with the entry's remote id when localid is present.
bool dbe_rtrx_findbylocal(dbe_rtrx_t* rt, ss_int4_t localid, ss_int4_t* p_remoteid);
// 0, or 10001 when absent.
[[nodiscard]] int dbe_rtrx_removebylocal(dbe_rtrx_t* rt, ss_int4_t localid);
[[nodiscard]] int dbe_rtrx_removebyremote(dbe_rtrx_t* rt, ss_int4_t remoteid);
// Sets the local transaction of the entry of localid: 0, or 10001.
[[nodiscard]] int dbe_rtrx_settrx(dbe_rtrx_t* rt, ss_int4_t localid, dbe_trx_t* trx);
void dbe_rtrx_removeall(dbe_rtrx_t* rt);
std::size_t dbe_rtrx_count(const dbe_rtrx_t* rt);
// Iteration in the current order: *p_pos null for the first entry; true
// with the entry, false after the last.
bool dbe_rtrx_next(dbe_rtrx_t* rt, void** p_pos, ss_int4_t* p_remoteid, ss_int4_t* p_localid,
                   dbe_trx_t** p_trx);
// Removes the entries whose local transaction has committed or aborted by
// the buffer's state.
void dbe_rtrx_purgeended(dbe_rtrx_t* rt, dbe_trxbuf_t* tb);
// Writes the list of type 15 in the current order; *p_first gets its first
// block, or -1 when the table is empty.  0 or the allocation error; after
// an error *p_first names the part of the chain already written, for the
// caller to free.
[[nodiscard]] int dbe_rtrx_save(dbe_rtrx_t* rt, dbe_cache_t* cache, dbe_freelist_t* fl,
                                ss_uint4_t cpnum, dbe_daddr_t* p_first);
// Reads the list at first into the table (nothing for -1); the entries have
// no transaction.  0, or 10004 for a pair whose key is already present.
// period: the checkpoint period the list was written in, when known
// (dbe_trxlist_initread).
[[nodiscard]] int dbe_rtrx_load(dbe_rtrx_t* rt, dbe_cache_t* cache, dbe_daddr_t first,
                                ss_uint4_t period = DBE_LIST_ANYPERIOD);
