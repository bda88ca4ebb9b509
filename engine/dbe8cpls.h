// dbe8cpls: the checkpoint list (dbe_cplist_t): the live checkpoints of a
// database file, each with the address of its checkpoint record block, kept
// in memory in a red-black tree ordered by checkpoint number.  It is stored
// as a chain of type-4 list blocks (layout in dbe8flst.h) with 8-byte entries
// {checkpoint number, record address}; every save writes a complete new
// chain (ascending numbers, so the chain's first block holds the highest),
// writes each block at once and syncs the file.  Freeing an old chain is the
// caller's business.  A damaged stored block ends the program with the file
// error report.
#pragma once

#include <cstddef>

#include "engine/dbe8cach.h"
#include "services/ssc.h"
#include "services/su0rbtr.h"
#include "services/su0svfil.h"

struct dbe_cache_t;
struct dbe_freelist_t;
struct dbe_chlist_t;

struct dbe_cplist_t {
    su_rbt_t*       cpl_tree;      // dbe_cplist_elem_t*, by checkpoint number
    su_svf_t*       cpl_svf;
    dbe_cache_t*    cpl_cache;
    dbe_freelist_t* cpl_freelist;
    dbe_chlist_t*   cpl_chlist;
    std::size_t     cpl_blocksize;
};

struct dbe_cplist_elem_t {
    ss_uint4_t ce_cpnum;
    dbe_daddr_t  ce_addr;
};

dbe_cplist_t* dbe_cplist_load(su_svf_t* svf, dbe_cache_t* cache, dbe_freelist_t* fl,
                              dbe_chlist_t* cl, dbe_daddr_t firstaddr);
// Writes the list as a new chain whose blocks carry cpnum.  *p_first: the
// chain's first block (-1 for an empty list).  0, or an allocation error
// (the blocks taken so far are given back).  A failed sync ends the program
// with the file error report.
[[nodiscard]] int dbe_cplist_save(dbe_cplist_t* cpl, ss_uint4_t cpnum, dbe_daddr_t* p_first);
[[nodiscard]] int dbe_cplist_freechain(dbe_cplist_t* cpl, ss_uint4_t cpnum, dbe_daddr_t first);
// Adds {cpnum, addr}; an equal number already present refuses it (false).
bool dbe_cplist_add(dbe_cplist_t* cpl, ss_uint4_t cpnum, dbe_daddr_t addr);
void dbe_cplist_remove(dbe_cplist_t* cpl, ss_uint4_t cpnum);
bool dbe_cplist_exists(dbe_cplist_t* cpl, ss_uint4_t cpnum);
// The record address of a present number.
dbe_daddr_t dbe_cplist_getaddr(dbe_cplist_t* cpl, ss_uint4_t cpnum);
// Largest number below / smallest above cpnum, 0 when none; the largest, 0
// when empty.
ss_uint4_t dbe_cplist_prev(dbe_cplist_t* cpl, ss_uint4_t cpnum);
ss_uint4_t dbe_cplist_next(dbe_cplist_t* cpl, ss_uint4_t cpnum);
ss_uint4_t dbe_cplist_last(dbe_cplist_t* cpl);
std::size_t dbe_cplist_count(dbe_cplist_t* cpl);
void dbe_cplist_done(dbe_cplist_t* cpl);
