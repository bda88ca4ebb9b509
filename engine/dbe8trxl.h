// dbe8trxl: writers and readers of the transaction lists saved at
// checkpoints: type 5 (DBE_BLOCK_TRXLIST), 13 (DBE_BLOCK_STMTTRXLIST) and 15
// (DBE_BLOCK_RTRXLIST), chains of list blocks (layout in dbe8flst.h) with
// entries of two 32-bit words whose meaning the transaction buffer and the
// replication table define.  The writer fills a block, writes it and links
// the next block back to it, so the chain's first block is the last one
// written; the reader walks from there and answers each block's entries from
// last to first: exactly the reverse order of writing.  The sequence list
// (dbe8seql) uses the same writer and reader with 12-byte entries.
//
// Blocks read are checked (type, count, next, chain length, checkpoint
// period); a damaged one ends the program with the file error report.
#pragma once

#include <cstddef>

#include "engine/dbe8cach.h"
#include "services/ssc.h"

struct dbe_cache_t;
struct dbe_cache_slot_t;
struct dbe_freelist_t;
struct dbe_chlist_t;

struct dbe_trxlist_t {
    int               tl_type;
    dbe_cache_t*      tl_cache;
    dbe_freelist_t*   tl_freelist;
    std::size_t       tl_blocksize;
    dbe_daddr_t         tl_addr;      // block being filled or read, or -1
    ss_uint4_t        tl_cpnum;     // writer: period written into the blocks
    ss_uint2_t        tl_count;     // entries in the block
    dbe_daddr_t         tl_next;      // writer: the newest block written; reader: next
    dbe_cache_slot_t* tl_slot;
    ss_byte_t*        tl_buf;
    unsigned          tl_left;      // reader: entries still to answer in the block
    std::size_t       tl_entsize;   // 8, or 12 for the sequence list
    unsigned          tl_cap;
    unsigned long     tl_nblocks;   // reader: blocks visited
    ss_uint4_t        tl_period;    // reader: period the first block must carry, or any
};

// A reader's period when the caller does not know the one its list was
// written in (checkpoint numbers start at 1).
constexpr ss_uint4_t DBE_LIST_ANYPERIOD = 0;

// Writer.
dbe_trxlist_t* dbe_trxlist_initwrite(dbe_cache_t* cache, dbe_freelist_t* fl, ss_uint4_t cpnum,
                                     int type);
// 0 or the allocation error.
[[nodiscard]] int dbe_trxlist_add(dbe_trxlist_t* w, ss_uint4_t a, ss_uint4_t b);
[[nodiscard]] int dbe_trxlist_add5(dbe_trxlist_t* w, ss_uint4_t a, ss_uint4_t b);
[[nodiscard]] int dbe_trxlist_add13(dbe_trxlist_t* w, ss_uint4_t a, ss_uint4_t b);
[[nodiscard]] int dbe_trxlist_add15(dbe_trxlist_t* w, ss_uint4_t a, ss_uint4_t b);
// Finishes a partly filled block; *p_first: the chain's first block (-1
// when nothing was written).  0.
[[nodiscard]] int dbe_trxlist_closewrite(dbe_trxlist_t* w, dbe_daddr_t* p_first);
void dbe_trxlist_donewrite(dbe_trxlist_t* w);

// Reader: nullptr for the addresses -1 and 0.  period: the checkpoint period
// the list was written in, when the caller knows it (the lists a header
// names were all written at one checkpoint or close): a first block of
// another period is refused as damage, as is any later block of another
// period than the first.
dbe_trxlist_t* dbe_trxlist_initread(dbe_cache_t* cache, dbe_daddr_t first, int type,
                                    ss_uint4_t period = DBE_LIST_ANYPERIOD);
// 1 with the next entry, 0 at the end (also for a nullptr reader).
int dbe_trxlist_next(dbe_trxlist_t* r, ss_uint4_t* p_a, ss_uint4_t* p_b);
int dbe_trxlist_next5(dbe_trxlist_t* r, ss_uint4_t* p_a, ss_uint4_t* p_b);
int dbe_trxlist_next13(dbe_trxlist_t* r, ss_uint4_t* p_a, ss_uint4_t* p_b);
int dbe_trxlist_next15(dbe_trxlist_t* r, ss_uint4_t* p_a, ss_uint4_t* p_b);
void dbe_trxlist_doneread(dbe_trxlist_t* r);

// Frees a stored chain (see dbe_list_freechain in dbe8flst.h).
[[nodiscard]] int dbe_trxlist_freechain(dbe_daddr_t first, dbe_cache_t* cache, dbe_freelist_t* fl,
                                        dbe_chlist_t* cl, ss_uint4_t cpnum);

// The generic writer and reader behind this module and dbe8seql: entries of
// entsize bytes, given and answered as 32-bit words.
dbe_trxlist_t* dbe_trxlist_initwritegen(dbe_cache_t* cache, dbe_freelist_t* fl, ss_uint4_t cpnum,
                                        int type, std::size_t entsize);
[[nodiscard]] int dbe_trxlist_addgen(dbe_trxlist_t* w, const ss_uint4_t* words);
dbe_trxlist_t* dbe_trxlist_initreadgen(dbe_cache_t* cache, dbe_daddr_t first, int type,
                                       std::size_t entsize, ss_uint4_t period = DBE_LIST_ANYPERIOD);
int dbe_trxlist_nextgen(dbe_trxlist_t* r, ss_uint4_t* words);
