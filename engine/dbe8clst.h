// dbe8clst: the change list (dbe_chlist_t) of a database file: the block
// versions {checkpoint number, address} that were written in an earlier
// checkpoint period and have since been replaced or freed.  An older
// checkpoint may still need them; when it is deleted they go back to the
// free list.
//
// The list is a chain of type-2 list blocks (layout in dbe8flst.h) with
// 8-byte entries {i32 checkpoint number, i32 address}.  Its newest block,
// the current block, lives in memory in a reserved cache work slot until it
// fills up or the list is saved; its next is the block written before it, and
// so on to the tail, the oldest block, whose next is -1.  Another chain is
// appended behind the tail (merge).  Blocks read from the file are checked
// (type, count, next, chain length) and a damaged one ends the program with
// the file error report.
#pragma once

#include <cstddef>

#include "engine/dbe8cach.h"
#include "services/ssc.h"
#include "services/su0list.h"
#include "services/su0svfil.h"

struct dbe_cache_t;
struct dbe_cache_slot_t;
struct dbe_freelist_t;

// One change-list entry in transit (the free list queues them on the heap).
struct dbe_chlist_pair_t {
    ss_uint4_t cp_cpnum;
    dbe_daddr_t  cp_addr;
};

// One list block in memory.
struct dbe_chlist_desc_t {
    dbe_daddr_t          cd_addr;    // -1 while it has none
    ss_uint1_t         cd_type;
    ss_uint4_t         cd_cpnum;
    ss_uint2_t         cd_count;
    dbe_daddr_t          cd_next;
    ss_byte_t*         cd_buf;     // the work slot's buffer: entries at offset 12
    dbe_cache_slot_t*  cd_slot;
    bool               cd_stored;  // the buffer equals the stored block at cd_addr
};

struct dbe_chlist_t {
    su_svf_t*          cl_svf;
    dbe_cache_t*       cl_cache;
    dbe_freelist_t*    cl_freelist;
    std::size_t        cl_blocksize;
    dbe_daddr_t          cl_reserved;  // block reserved for the save, or -1
    ss_uint4_t         cl_cpnum;     // current period
    dbe_chlist_desc_t* cl_cur;
    dbe_chlist_desc_t* cl_tail;      // oldest block when known, or nullptr
    unsigned           cl_cap;       // entries per block
    su_list_t*         cl_deferred;  // entries handed over while a block was written
    bool               cl_writing;   // a block write is allocating its address
};

struct dbe_chlist_iter_t {
    dbe_chlist_t*      ci_list;
    dbe_chlist_desc_t* ci_desc;      // block being read
    dbe_chlist_desc_t* ci_own;       // the iterator's own descriptor
    unsigned           ci_pos;       // next entry to answer
    unsigned long      ci_nblocks;   // blocks visited (chain length check)
};

dbe_chlist_t* dbe_chlist_init(su_svf_t* svf, dbe_cache_t* cache, dbe_freelist_t* fl,
                              ss_uint4_t cpnum, dbe_daddr_t firstaddr);
[[nodiscard]] int dbe_chlist_add(dbe_chlist_t* cl, ss_uint4_t cpnum, dbe_daddr_t addr);
// Prepares a save: reserves the block the save writes, so that the save
// allocates nothing after the free list was saved.
[[nodiscard]] int dbe_chlist_flush(dbe_chlist_t* cl);
[[nodiscard]] int dbe_chlist_save(dbe_chlist_t* cl, ss_uint4_t newcpnum, dbe_daddr_t* p_first);
// Appends other's whole chain behind this list's chain; other is left empty.
[[nodiscard]] int dbe_chlist_merge(dbe_chlist_t* cl, dbe_chlist_t* other);
// Adds every dbe_chlist_pair_t* of pairs and frees them (the list is left
// empty).  A failure is an internal error.
void dbe_chlist_addlist(dbe_chlist_t* cl, su_list_t* pairs);
void dbe_chlist_done(dbe_chlist_t* cl);

// Number of entries in the in-memory current block.
unsigned dbe_chlist_curcount(dbe_chlist_t* cl);

dbe_chlist_iter_t* dbe_chlist_iterinit(dbe_chlist_t* cl);
void dbe_chlist_iterblockinfo(dbe_chlist_iter_t* it, ss_uint4_t* p_cpnum, dbe_daddr_t* p_addr,
                              unsigned* p_count);
// The next entry of the current block in stored order: 1, or 0 after its last.
int dbe_chlist_iternext(dbe_chlist_iter_t* it, ss_uint4_t* p_cpnum, dbe_daddr_t* p_addr);
// Moves to the next block of the chain: 1, or 0 at its end.
int dbe_chlist_iternextblock(dbe_chlist_iter_t* it);
void dbe_chlist_iterdone(dbe_chlist_iter_t* it);
