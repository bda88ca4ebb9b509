// dbe8seql: writer and reader of the sequence list saved at checkpoints
// (type 14, DBE_BLOCK_SEQLIST): list blocks (layout in dbe8flst.h) of 12-byte
// entries {sequence id, low word, high word of the 8-byte value}.  Same
// chain order and checks as the transaction lists (dbe8trxl): the reader
// answers the entries in reverse order of writing.
#pragma once

#include "engine/dbe8trxl.h"
#include "services/ssc.h"

struct dbe_seqlist_t {
    dbe_trxlist_t* sl_list;
};

dbe_seqlist_t* dbe_seqlist_initwrite(dbe_cache_t* cache, dbe_freelist_t* fl, ss_uint4_t cpnum);
[[nodiscard]] int dbe_seqlist_add(dbe_seqlist_t* w, ss_uint4_t seqid, ss_int8_t value);
[[nodiscard]] int dbe_seqlist_closewrite(dbe_seqlist_t* w, dbe_daddr_t* p_first);
void dbe_seqlist_donewrite(dbe_seqlist_t* w);

// nullptr for the addresses -1 and 0; period as for dbe_trxlist_initread.
dbe_seqlist_t* dbe_seqlist_initread(dbe_cache_t* cache, dbe_daddr_t first,
                                    ss_uint4_t period = DBE_LIST_ANYPERIOD);
// 1 with the next entry, 0 at the end (also for a nullptr reader).
int dbe_seqlist_next(dbe_seqlist_t* r, ss_uint4_t* p_seqid, ss_int8_t* p_value);
void dbe_seqlist_doneread(dbe_seqlist_t* r);

[[nodiscard]] int dbe_seqlist_freechain(dbe_daddr_t first, dbe_cache_t* cache, dbe_freelist_t* fl,
                                        dbe_chlist_t* cl, ss_uint4_t cpnum);
