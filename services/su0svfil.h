// su0svfil: split virtual files (su_svf_t): one file of fixed-size blocks
// spread over an ordered list of physical files ("parts"), each with a
// maximum size and a device number.  The database file set and the log files
// are split files.  The module owns the block address map over the parts:
// reads and writes that cross parts, growth of the parts in order, the cut of
// a part whose disk filled up (the block addresses behind it move down),
// record locks over part ranges, and the copy set-up used by online backup.
// Each part reaches its file through a virtual file handle (su0vfil), so the
// parts share the process's descriptor budget; a handle manager must exist
// (su_vfh_globalinit) while split files are used.  It also names the utility
// message codes 11000-11011 (their rows live in su0msgs).
//
// Address map (kept by every operation):
//   first block of part i = first block of part i-1 + capacity of part i-1;
//   file size in blocks   = first block of the last part in use
//                           + (its size in bytes / block size).
// A part's capacity starts as maximum / block size and only ever shrinks,
// when its disk proves full; the bytes of a maximum beyond its last whole
// block are never used.  Files are never shortened.
#pragma once

#include <cstddef>

#include "services/su0vfil.h"

// Utility message codes (class 2 error or 3 fatal; texts in su0msgs).
enum {
    SU_ERR_FILE_OPEN_FAILURE       = 11000,
    SU_ERR_FILE_WRITE_FAILURE      = 11001,
    SU_ERR_FILE_WRITE_DISK_FULL    = 11002,
    SU_ERR_FILE_WRITE_CFG_EXCEEDED = 11003,
    SU_ERR_FILE_READ_FAILURE       = 11004,
    SU_ERR_FILE_READ_EOF           = 11005,
    SU_ERR_FILE_READ_ILLEGAL_ADDR  = 11006,
    SU_ERR_FILE_LOCK_FAILURE       = 11007,
    SU_ERR_FILE_UNLOCK_FAILURE     = 11008,
    SU_ERR_FILE_FREELIST_CORRUPT   = 11009,  // raised by the engine's free list
    SU_ERR_TOO_LONG_FILENAME       = 11010,
    SU_ERR_DUPLICATE_FILENAME      = 11011
};

// Open flags of a split file, passed to every part's file.
enum {
    SU_SVF_LOCK     = 0x01,  // lock each part's file when its permanent descriptor opens
    SU_SVF_READONLY = 0x10   // open read-only
};

// Longest directory and base name of a copy's part, and of their join.
enum {
    SU_SVF_MAXDIRLEN  = 127,
    SU_SVF_MAXBASELEN = 127,
    SU_SVF_MAXPATHLEN = 254
};

// One physical file of a split file.
struct su_svf_part_t {
    su_vfh_t*     sp_vfh;       // its virtual file
    unsigned long sp_capacity;  // blocks it may hold
    unsigned long sp_first;     // address of its first block
    unsigned long sp_size;      // current size in bytes
    unsigned long sp_maxsize;   // configured maximum in bytes
    long          sp_device;    // device number
    bool          sp_unsynced;  // written or extended since its last sync
};

struct su_svf_undo_t;  // the bytes writes replaced, while an undo record is kept

struct su_svf_t {
    su_svf_part_t** svf_parts;    // part array
    int             svf_room;     // slots in the array (16 at first, doubled)
    int             svf_nparts;
    int             svf_nused;    // parts up to and including the last that holds data
    unsigned        svf_chk;      // 0xf000f000 while alive
    std::size_t     svf_blocksize;
    unsigned long   svf_size;     // size in blocks
    int             svf_flags;    // SU_SVF_*
    su_svf_undo_t*  svf_undo;     // the undo record, or nullptr
};

// An empty file (no parts, size 0).  blocksize must be positive.
su_svf_t* su_svf_init(std::size_t blocksize, int flags);
// Closes and frees every part and the file.
void su_svf_done(su_svf_t* svf);

// Adds a part at the end: su_svf_addfile2 with device 0.
[[nodiscard]] int su_svf_addfile(su_svf_t* svf, const char* name, long maxbytes, bool keepopen);
// Adds a part at the end.  keepopen gives the part a permanent descriptor
// (the one that holds its locks).  0; 11011 when a part of exactly that name
// exists; 11000 when its file cannot be opened; 11003 when maxbytes is not
// at least one block (a configured size too small to hold anything).  A
// part that already holds data becomes the last part in use: the part
// before it is closed at the whole blocks it holds.
[[nodiscard]] int su_svf_addfile2(su_svf_t* svf, const char* name, long maxbytes, bool keepopen, long device);

// Reads nbytes from block on, crossing parts.  0; 11006 when block is at or
// beyond the file's size; 11005 when the end of the file comes first; 11004
// on a read error; 11000 when no descriptor can be had.  *nread counts the
// bytes read, also on failure.
[[nodiscard]] int su_svf_read(su_svf_t* svf, unsigned long block, void* buf, std::size_t nbytes, std::size_t* nread);
// Writes nbytes from block on, first extending the file to cover every
// block written.  0; 11001 on a write error; or an extension error.
[[nodiscard]] int su_svf_write(su_svf_t* svf, unsigned long block, const void* buf, std::size_t nbytes);
// The same through each part's permanent descriptor (11000 for a part that
// has none).
[[nodiscard]] int su_svf_readlocked(su_svf_t* svf, unsigned long block, void* buf, std::size_t nbytes, std::size_t* nread);
[[nodiscard]] int su_svf_writelocked(su_svf_t* svf, unsigned long block, const void* buf, std::size_t nbytes);

// Writes nbytes at the end of the file: fills the last part in use up to its
// capacity and goes on in the next part.  0 or an error (11002 when a disk
// filled up inside a block, 11003 past every part).
[[nodiscard]] int su_svf_append(su_svf_t* svf, const void* buf, std::size_t nbytes);
// Grows the file to at least nblocks blocks.  0 or an error: 11002 when a
// disk filled up and no later part can take the rest, 11003 when the parts'
// maximums are used up, 11000 without a descriptor.
[[nodiscard]] int su_svf_extendsize(su_svf_t* svf, unsigned long nblocks);

// Advisory write lock / unlock of the bytes of [block, block + nblocks) in
// every part the range touches, through the parts' permanent descriptors.
// 0; 11007 (unlock: 11008) when a part has no permanent descriptor or the
// lock is refused; 11002 / 11003 for a range beyond every part's capacity.
[[nodiscard]] int su_svf_lock(su_svf_t* svf, unsigned long block, unsigned long nblocks);
[[nodiscard]] int su_svf_unlock(su_svf_t* svf, unsigned long block, unsigned long nblocks);

// Syncs every part written or extended since its last sync, through a
// descriptor borrowed for it (the budget may have closed the ones that
// wrote).  0; 11001 when a sync failed, 11000 when a part could not get a
// descriptor.  A part whose sync failed stays unsynced, so the next flush
// tries it again.
[[nodiscard]] int su_svf_flush(su_svf_t* svf);

// The undo record: while it is kept, every write first keeps the bytes it
// replaces, so that su_svf_undo can put the file back as it was when the
// record began.  A record that would keep more than maxbytes gives up
// (su_svf_undo then refuses).  Begin over a kept record restarts it.
void su_svf_undobegin(su_svf_t* svf, std::size_t maxbytes);
// Ends the record and keeps the writes.
void su_svf_undoend(su_svf_t* svf);
// Puts the bytes the writes replaced back and ends the record: newest
// first, each synced before the next, so that a crash on the way leaves a
// state the writes themselves passed through.  A file that grew keeps its
// new blocks (files are never shortened).  0; 11001 when a write or sync
// failed or the record had given up (the file is then left as the writes
// made it, or part way back).
[[nodiscard]] int su_svf_undo(su_svf_t* svf);

unsigned long su_svf_getsize(su_svf_t* svf);
std::size_t su_svf_getblocksize(su_svf_t* svf);
// Nonzero when the file was opened read-only.
int su_svf_readonly(su_svf_t* svf);

// Part queries by block address (inside a part's capacity, used or not).
su_svf_part_t* su_svf_blockpart(su_svf_t* svf, unsigned long block);
// The part's file name, or nullptr.
const char* su_svf_partname(su_svf_t* svf, unsigned long block);
// The part's device number, or -1.
long su_svf_partdevice(su_svf_t* svf, unsigned long block);
// The part's number counted from 1, or -1.
int su_svf_partindex(su_svf_t* svf, unsigned long block);

// A new split file (same block size, the given flags) over copies of svf's
// parts that hold data, each named dir + "/" + its base name.  Every part
// but the last gets the source part's current size as its maximum, the last
// 2147483647.  *size receives svf's size in blocks.  On failure the result
// is nullptr and *rc is 11010 (a directory or base name over 127 characters,
// or a joined name over 254) or the error of adding a part; otherwise *rc is
// 0.  A part that holds no block but is followed by parts in use (cut to
// nothing when its disk was full) is left out: it adds no address.
[[nodiscard]] su_svf_t* su_svf_initcopy(const char* dir, su_svf_t* svf, unsigned long* size, int flags, int* rc);
