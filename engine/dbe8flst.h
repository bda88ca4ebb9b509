// dbe8flst: the list-block format shared by every persistent block list of
// a database file (free list, change list, checkpoint list, transaction and
// sequence lists), the engine's block type numbers, and the free list
// (dbe_freelist_t), through which every block of the file is allocated and
// given back.
//
// List block layout (integers little-endian):
//   0  u8   block type (DBE_BLOCK_*)
//   1  u32  checkpoint number of the period in which the block was written
//   5  u8   unused, written as zero
//   6  u16  number of entries
//   8  i32  next block of the chain, -1 at the end
//   12      entries: 4 bytes (free list), 8 bytes (change, checkpoint and
//           transaction lists), 12 bytes (sequence list)
// A chain is written newest block first: its recorded first block is the one
// written last.
//
// The free list keeps up to 2 * cap + 2 free addresses in memory in
// descending order (the lowest last) and the rest in a stored chain of type-1
// blocks.  A chain block written in the current checkpoint period is itself
// free; one written in an earlier period belongs to an older checkpoint's
// image and goes to the change list when the list is changed.  Blocks 0 to 3
// are never handed out.  Every stored block is checked when it is loaded:
// type, count, next address and each entry against [4, file size); a bad
// block answers SU_ERR_FILE_FREELIST_CORRUPT (11009).
#pragma once

#include <cstddef>

#include "engine/dbe8cach.h"
#include "engine/dbe8msg.h"
#include "services/ssc.h"
#include "services/su0list.h"
#include "services/su0svfil.h"

struct dbe_chlist_t;

// First block address that lists may hand out or refer to (0 to 3 are the
// header copies and reserved blocks).
constexpr dbe_daddr_t DBE_LIST_FIRSTADDR = 4;
// Bytes before the entries of a list block.
constexpr std::size_t DBE_LIST_HDRSIZE = 12;

// In-memory form of a list block's header.
struct dbe_listhdr_t {
    ss_uint1_t lh_type;
    ss_uint4_t lh_cpnum;
    ss_uint2_t lh_count;
    dbe_daddr_t  lh_next;
};

void dbe_listhdr_init(dbe_listhdr_t* hdr, int type, ss_uint4_t cpnum);
void dbe_listhdr_load(dbe_listhdr_t* hdr, const void* buf);
// Stores the header into bytes 0 to 11 (byte 5 zero).
void dbe_listhdr_store(const dbe_listhdr_t* hdr, void* buf);

// Entries of entsize bytes that a list block of blocksize bytes holds.
inline unsigned dbe_list_capacity(std::size_t blocksize, std::size_t entsize) {
    return static_cast<unsigned>((blocksize - DBE_LIST_HDRSIZE) / entsize);
}
// True when a stored next address is -1 or a block in [4, nblocks).
inline bool dbe_list_nextok(dbe_daddr_t next, unsigned long nblocks) {
    return next == DBE_DADDR_NULL ||
           (next >= DBE_LIST_FIRSTADDR && static_cast<unsigned long>(next) < nblocks);
}
// True when addr is a block in [4, nblocks).
inline bool dbe_list_addrok(dbe_daddr_t addr, unsigned long nblocks) {
    return addr >= DBE_LIST_FIRSTADDR && static_cast<unsigned long>(addr) < nblocks;
}
// Signed difference of two checkpoint numbers (wrap-safe ordering).
inline ss_int4_t dbe_cpnum_cmp(ss_uint4_t a, ss_uint4_t b) {
    return static_cast<ss_int4_t>(a - b);
}

struct dbe_freelist_t {
    su_svf_t*     fl_svf;
    dbe_cache_t*  fl_cache;
    std::size_t   fl_blocksize;
    unsigned      fl_cap;          // addresses per list block
    unsigned      fl_maxarr;       // 2 * cap + 2
    dbe_daddr_t     fl_filesize;     // first address never handed out yet
    long          fl_extendincr;   // blocks added per growth
    long          fl_maxseqalloc;  // kept; no behaviour
    ss_uint4_t    fl_cpnum;        // current checkpoint number
    bool          fl_modified;     // array differs from the loaded block
    dbe_daddr_t     fl_loadedaddr;   // block last loaded into the array, or -1
    su_list_t*    fl_pending;      // dbe_chlist_pair_t* waiting for the change list
    dbe_chlist_t* fl_chlist;       // attached change list, or nullptr
    ss_uint4_t    fl_nfree;
    bool          fl_nfreeknown;
    dbe_listhdr_t fl_hdr;          // count = array count, next = stored chain
    dbe_daddr_t*    fl_arr;          // fl_maxarr addresses, descending
    bool          fl_checkmode;    // dbe_freelist_setcheckmode
};

// Opens the free list.  firstaddr -1 gives an empty list; otherwise the first
// block is loaded, and a damaged block ends the program through the file
// error report (11009).  nblocks is the file size in blocks; ExtendIncrement
// values below 1 are taken as 1 (the configuration reader gives its default).
dbe_freelist_t* dbe_freelist_init(su_svf_t* svf, dbe_cache_t* cache, dbe_daddr_t firstaddr,
                                  dbe_daddr_t nblocks, long extendincr, long maxseqalloc,
                                  ss_uint4_t cpnum);
// Attaches the change list and hands it the entries queued so far.
void dbe_freelist_setchlist(dbe_freelist_t* fl, dbe_chlist_t* chlist);
// The lowest free address.  0; 11009 on a damaged stored block; the split
// file's error when the file cannot grow (nothing is lost then).
[[nodiscard]] int dbe_freelist_alloc(dbe_freelist_t* fl, dbe_daddr_t* p_addr);
// Gives a block back.  0.  A block already free ends the program with the
// file error report (10044), or in check mode is printed and ignored.
[[nodiscard]] int dbe_freelist_free(dbe_freelist_t* fl, dbe_daddr_t addr);
// Writes the in-memory part as list blocks (when changed) and starts the
// period newcpnum.  *p_first: the chain's first block (-1 when empty);
// *p_nblocks: the file size.  0 or an allocation error.
[[nodiscard]] int dbe_freelist_save(dbe_freelist_t* fl, ss_uint4_t newcpnum, dbe_daddr_t* p_first,
                                    dbe_daddr_t* p_nblocks);
// Number of free blocks (walks the stored chain when not known).
ss_uint4_t dbe_freelist_count(dbe_freelist_t* fl);
// The file size the list hands out blocks below.
dbe_daddr_t dbe_freelist_getfilesize(dbe_freelist_t* fl);
void dbe_freelist_done(dbe_freelist_t* fl);

// Near-address allocation: never finds anything here (DBE_RC_NOTFOUND); the
// callers then use dbe_freelist_alloc.
[[nodiscard]] int dbe_freelist_allocnear(dbe_freelist_t* fl, dbe_daddr_t nearaddr, dbe_daddr_t* p_addr);
[[nodiscard]] int dbe_freelist_allocseq(dbe_freelist_t* fl, dbe_daddr_t prevaddr, dbe_daddr_t* p_addr);
void dbe_freelist_beginseq(dbe_freelist_t* fl);
void dbe_freelist_endseq(dbe_freelist_t* fl);

// Check mode of the database checkers: a duplicate free into fl is then
// only printed ("Free list insert failed, address %ld already in free
// list\n").  Off when the list is opened.
void dbe_freelist_setcheckmode(dbe_freelist_t* fl, bool on);

// Frees a stored list chain of the given type from first on: blocks written
// in period cpnum go back to the free list, older ones to the change list
// (an older checkpoint may still need them).  first -1 or 0 does nothing.
// 0 or the first error.  A damaged chain (another type, a later period, a
// bad next address, a chain longer than the file) ends the program with the
// file error report.
[[nodiscard]] int dbe_list_freechain(dbe_cache_t* cache, dbe_freelist_t* fl, dbe_chlist_t* cl,
                                     ss_uint4_t cpnum, dbe_daddr_t first, int type);
// Reports a damaged list block through the file error report: "<what> block
// <addr>: <problem>".
[[noreturn]] void dbe_list_corrupt(const char* file, int line, const char* what, dbe_daddr_t addr,
                                   const char* problem);
