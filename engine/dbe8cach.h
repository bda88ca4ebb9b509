// dbe8cach: the block cache of one database file (dbe_cache_t).
//
// A fixed number of slots (CacheSize / block size), each with one block
// buffer from a pool taken at init.  A caller reaches a block by address in
// a reach mode, gets the slot and its buffer, and releases it in a release
// mode that says whether it changed the block and how soon the slot may be
// evicted.  Blocks are found through an address hash of nslot buckets;
// victims come from a ten-class LRU (class 9's tail is the eviction end;
// every 1001st class insert ages the classes up by one); a dirty victim is
// written together with nearby dirty slots in ascending address order.
// Readers of a block keep their version when a writer arrives: the writer
// gets a private copy in another slot and the readers' slot goes stale.
//
// Flush generations support checkpoints: dbe_cache_flushbegin collects the
// blocks dirty at that moment; until each is written by dbe_cache_flushstep,
// any reach of it first writes it, so that the flush puts every such block
// on the file in the state it had at flush begin.
//
// Invariants: a slot is either empty (address DBE_DADDR_NULL, clean), hashed
// and unheld (in the LRU), or held (out of the LRU, reach count > 0).  A
// held slot in a non-read mode has exactly one holder.  A stale slot is held,
// not hashed, and is emptied at its last release.  Slot generations never
// exceed the cache's.  File failures (a short or failed read, a failed write
// or sync) end the program through dbe_db_printfileerror with the file code.
//
// Known contents: per block address (a direct-mapped table, one entry per
// block of the file, growing with it up to a bound, see dbe8cach.cpp)
// the 64-bit digest of the bytes last written from a slot that carried an
// attached object and was not held for change, or last read and checked by
// the object's owner (dbe_cache_setknown).  The owner of attached objects
// (the node layer) keeps such a slot's bytes a sound block whenever it is not
// held for change, so bytes read back with a known digest were sound when
// they left and need no second read check.  An entry is dropped before every
// write of its block (kept only when that write succeeds), when the block is
// freed (release mode 2, dbe_cache_dropaddr), reached for writing only or
// relocated onto; a collision or an empty entry only means a full check.
// An entry covers the block's used bytes only (for a block with an attached
// object: as many leading bytes as the owner's used-length function says,
// dbe_cache_setusedfn; the owner keeps the rest of such a block zero), and
// keeps their count beside the digest.
//
// Partial writes: a slot with an attached object that is not held for
// change writes only its used bytes when the block lies inside the file and
// the slot read it from the file or wrote it there since it took the block,
// and the file page holding the last used byte was among those bytes (so
// that the kernel never reads a page from the disk to complete the write).
// Every other block is written whole: one reached write only (a new or
// reused block, whose bytes on the file are another block's), one
// relocated onto, one at or past the file's end (the file stays a whole
// number of blocks), one without an object.  The file's bytes behind a
// node's used length are then what earlier versions left there; they are
// never read as contents (a partial read leaves them out, and a whole read
// is zeroed there by the owner).  Such a slot let go remembers where its
// zero tail begins, so that the next block read or reached for writing only
// into its buffer clears only the bytes before that point.
//
// Partial reads: a block whose address the table holds with fewer used
// bytes than a block is read only that far, and the rest of its buffer is
// zeroed.  When the digest of what was read is the entry's, the slot is
// marked as read known (dbe_cache_takereadknown); otherwise the whole block
// is read again and the owner checks it as any block never seen before.
#pragma once

#include <cstddef>
#include <cstdio>

#include "services/ssc.h"
#include "services/sscacmem.h"
#include "services/su0svfil.h"

// A block address: a 32-bit block number of the logical file.
typedef ss_uint4_t dbe_daddr_t;
constexpr dbe_daddr_t DBE_DADDR_NULL = 0xffffffffu;

// Reach modes.
enum dbe_cache_reachmode_t {
    DBE_CACHE_READONLY = 0,    // share with other readers; read when not cached
    DBE_CACHE_WRITEONLY = 1,   // exclusive; no read: the buffer is handed out zeroed
    DBE_CACHE_READWRITE = 2,   // exclusive; read when not cached
    DBE_CACHE_WORKSLOT = 3,    // DBE_DADDR_NULL: an anonymous work slot; else as 2
    DBE_CACHE_PROBE = 4,       // always NULL
    DBE_CACHE_READIFCACHED = 5,   // as 0 when cached, else NULL
    DBE_CACHE_CHANGEIFCACHED = 6, // as 2 when cached, else NULL
    DBE_CACHE_WRITEONLY2 = 7,     // as 1
    DBE_CACHE_PREFETCH = 9,       // as 0, the read counted as a prefetch read
    DBE_CACHE_CHANGEIFCACHED2 = 10  // as 6
};

// Release modes.
enum dbe_cache_releasemode_t {
    DBE_CACHE_CLEAN = 0,           // unchanged; LRU class 0
    DBE_CACHE_DIRTY = 1,           // changed; class 0
    DBE_CACHE_IGNORE = 2,          // the block was freed: forget it
    DBE_CACHE_FLUSH = 3,           // changed, write now; class 0
    DBE_CACHE_CLEANLASTUSE = 4,    // unchanged; class 8
    DBE_CACHE_DIRTYLASTUSE = 5,    // changed; class 8
    DBE_CACHE_FLUSHLASTUSE = 6,    // changed, write now; class 8
    DBE_CACHE_FLUSHEVICT = 7       // changed, write now; eviction end
};

constexpr int DBE_CACHE_NLRUCLASS = 10;

struct dbe_cache_t;

// LRU links (first member of a slot, so that a list sentinel is a node).
struct dbe_cache_lrunode_t {
    dbe_cache_lrunode_t* ln_next;  // towards the tail (older)
    dbe_cache_lrunode_t* ln_prev;  // towards the head (newer)
};

struct dbe_cache_slot_t {
    dbe_cache_lrunode_t slot_lru;   // must stay first
    dbe_daddr_t slot_daddr;         // DBE_DADDR_NULL: no block
    bool        slot_dirty;
    bool        slot_stale;
    bool        slot_inlru;
    char*       slot_buf;
    int         slot_mode;          // reach mode of the current holders
    int         slot_nreach;        // callers holding the slot
    void*       slot_obj;           // attached object (SsMemAlloc'ed plain record)
    dbe_cache_slot_t* slot_hashnext;
    ss_uint4_t  slot_flushgen;      // generation of the contents
    dbe_cache_t* slot_cache;
    int         slot_nwait;         // waiters (always 0: one thread)
    bool        slot_readknown;     // read partially and found known sound
    ss_uint4_t  slot_onfile;        // leading bytes of the block read from or written to
                                    // the file since the slot took it (0: none)
    ss_uint4_t  slot_zerofrom;      // unheld: the buffer's bytes from here to the block's
                                    // end are zero (block size: none known); held: the
                                    // block size
};

struct dbe_cache_lru_t {
    dbe_cache_lrunode_t lru_lists[DBE_CACHE_NLRUCLASS];  // sentinels
    int  lru_class[DBE_CACHE_NLRUCLASS];  // class k's list is lru_lists[lru_class[k]]
    long lru_insertcount;
    long lru_nitems;
};

struct dbe_cache_info_t {
    int    cachei_minchain;
    int    cachei_maxchain;
    double cachei_avgchain;
    int    cachei_nchain;       // non-empty buckets
    int    cachei_nbucket;
    int    cachei_nitem;        // hashed slots
    int    cachei_ndirty;       // dirty hashed slots
    long   cachei_nfind;
    long   cachei_nread;
    long   cachei_nwrite;
    long   cachei_nprefetch;
    long   cachei_nbatchwrite;
    long   cachei_ndirtyrelease;
    double cachei_writefindrate;   // writes * 100 / finds
    double cachei_writereadrate;   // writes * 100 / reads
    double cachei_writeavoidrate;
    double cachei_hitrate;
};

// One entry of the known-contents table.
struct dbe_cache_known_t {
    ss_uint8_t  k_digest;  // of the block's first k_len bytes
    dbe_daddr_t k_daddr;   // DBE_DADDR_NULL: empty
    ss_uint4_t  k_len;     // used bytes, 1 .. block size
};

// The used-length function of blocks with an attached object: how many
// leading bytes of block (of blocksize bytes) are its contents.
typedef std::size_t dbe_cache_usedfn_t(const char* block, std::size_t blocksize);

struct dbe_cache_t {
    unsigned      cache_nslot;
    ss_uint8_t    cache_bucketmul;   // for the bucket of an address (nslot buckets)
    std::size_t   cache_blocksize;
    su_svf_t*     cache_file;
    dbe_cache_lru_t cache_lru;
    dbe_cache_slot_t** cache_hash;   // nslot buckets
    dbe_cache_slot_t*  cache_slots;  // nslot slots
    long cache_nfind;
    long cache_nread;
    long cache_nwrite;
    long cache_nprefetch;
    long cache_nbatchwrite;
    long cache_ndirtyrelease;
    long cache_ncleantodirty;
    ss_uint4_t cache_flushgen;
    bool       cache_flushactive;
    dbe_daddr_t* cache_flushaddrs;   // sorted addresses to flush (room for nslot)
    unsigned     cache_nflushaddr;
    unsigned     cache_flushpos;
    SsCacMemT*   cache_pool;
    char*        cache_region;       // the buffers side by side (null: one by one from the pool)
    unsigned cache_preflushcount;
    unsigned cache_writebatch;       // 10
    long cache_preflushsample;
    long cache_preflushdirtyperc;
    long cache_cleanpagesearchlimit;
    bool cache_readonly;
    dbe_cache_known_t* cache_known;  // cache_knownmask + 1 entries, by address
    unsigned cache_knownmask;
    long cache_nknownhit;            // dbe_cache_isknown answers of true (and taken read-known marks)
    bool cache_partialread;          // partial reads of known blocks (on; off only in tests)
    long cache_npartialread;         // partial reads whose digest matched
    long cache_nreread;              // partial reads read again whole
    bool cache_partialwrite;         // partial writes of node blocks (on; off only in tests)
    long cache_npartialwrite;        // writes of a block's used bytes only
    dbe_cache_usedfn_t* cache_usedfn;  // null: whole blocks (dbe_cache_setusedfn)
};

// A cache of nslot (>= 1) slots over file; maxpagesems is accepted and
// ignored.
dbe_cache_t* dbe_cache_init(su_svf_t* file, unsigned nslot, long maxpagesems);
// Frees every slot with its object and buffer, and the cache.
void dbe_cache_done(dbe_cache_t* cache);
// Percent 0 sets the preflush count to 0; above 50 answers false and changes
// nothing; else the count becomes (percent * nslot + 99) / 100, at least 2.
[[nodiscard]] bool dbe_cache_setpreflush(dbe_cache_t* cache, long percent, long samplesize, long dirtypercent,
                           long cleanpagesearchlimit);

// Reaches block daddr in mode; *p_buf gets the buffer, or nullptr with a
// nullptr result (modes 4, 5, 6, 10 when nothing is handed out).  info is
// ignored.  Reaching a slot that the caller holds in a non-read mode is an
// assertion failure naming the address and both modes.
dbe_cache_slot_t* dbe_cache_reach(dbe_cache_t* cache, dbe_daddr_t daddr, int mode, char** p_buf, int info);
// Releases a reached slot; modes above 7 are an assertion failure.
void dbe_cache_release(dbe_cache_t* cache, dbe_cache_slot_t* slot, int mode, int info);
// An anonymous work slot (reach of DBE_DADDR_NULL in mode 3), and its return.
dbe_cache_slot_t* dbe_cache_reserveslot(dbe_cache_t* cache, char** p_buf);
void dbe_cache_freeslot(dbe_cache_t* cache, dbe_cache_slot_t* slot);
// Moves a held slot, with its data, to block newaddr (copy on write).
dbe_cache_slot_t* dbe_cache_relocate(dbe_cache_t* cache, dbe_cache_slot_t* slot, dbe_daddr_t newaddr,
                                     char** p_buf);
// Forgets a freed block so that no stale copy of it reaches the file.
void dbe_cache_dropaddr(dbe_cache_t* cache, dbe_daddr_t daddr);

// Attaches obj (a plain record from SsMemAlloc; the cache frees it with
// SsMemFree when the slot gets another block, is reached in mode 1 or is
// emptied).  Refused when the slot has an address and already has one.
[[nodiscard]] bool dbe_cache_setslotobject(dbe_cache_slot_t* slot, void* obj);
void* dbe_cache_slotobject(dbe_cache_slot_t* slot);
char* dbe_cache_slotbuf(dbe_cache_slot_t* slot);
dbe_daddr_t dbe_cache_getslotaddr(dbe_cache_slot_t* slot);

// The digest of len bytes kept in the known-contents table: any change
// confined to one aligned 8-byte word always gives another digest; other
// changes give the same one with a chance of about 2^-64.
ss_uint8_t dbe_cache_digest(const void* p, std::size_t len);
// True when the table holds daddr with this digest of len used bytes: the
// block's bytes with this digest are known sound.
[[nodiscard]] bool dbe_cache_isknown(dbe_cache_t* cache, dbe_daddr_t daddr, ss_uint8_t digest, std::size_t len);
// Enters daddr's first len bytes (1 .. block size) of this digest as known
// sound (the owner checked them), replacing what the entry held.
void dbe_cache_setknown(dbe_cache_t* cache, dbe_daddr_t daddr, ss_uint8_t digest, std::size_t len);
// True once after a partial read of the slot's block whose digest matched
// its entry (counted as a known answer); the mark goes at the next release
// and when the slot gets another block.
[[nodiscard]] bool dbe_cache_takereadknown(dbe_cache_t* cache, dbe_cache_slot_t* slot);
// Sets the cache's used-length function of blocks with an attached object
// (the owner of attached objects sets it where the cache is built; none:
// whole blocks).  Answers the function set before.
dbe_cache_usedfn_t* dbe_cache_setusedfn(dbe_cache_t* cache, dbe_cache_usedfn_t* fn);
// Test seam: partial reads on (the default) or off.
void dbe_cache_setpartialread(dbe_cache_t* cache, bool on);
// Test seam: partial writes on (the default) or off.
void dbe_cache_setpartialwrite(dbe_cache_t* cache, bool on);
// Drops what the table holds for daddr.
void dbe_cache_forgetknown(dbe_cache_t* cache, dbe_daddr_t daddr);

// Checkpoint flush: begin collects the dirty blocks; each step writes at
// most n of them in ascending address order and answers 1 while some remain,
// 0 when the flush is complete (the file is then synced once).
void dbe_cache_flushbegin(dbe_cache_t* cache);
int dbe_cache_flushstep(dbe_cache_t* cache, unsigned n);
void dbe_cache_flushall(dbe_cache_t* cache);

std::size_t dbe_cache_getblocksize(dbe_cache_t* cache);
su_svf_t* dbe_cache_getfile(dbe_cache_t* cache);
// Size of the cache's file in blocks.
unsigned long dbe_cache_getfilesize(dbe_cache_t* cache);
void dbe_cache_getstats(dbe_cache_t* cache, dbe_cache_info_t* info);
void dbe_cache_print(std::FILE* fp, dbe_cache_t* cache);
// Fatal end when every slot is held.
[[noreturn]] void dbe_cache_outofslots(dbe_cache_t* cache);
