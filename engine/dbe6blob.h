// dbe6blob: blob storage and blob values.  A blob is a chain of blocks of a
// database file holding one long byte string: long attribute values, the
// main-memory index image.  This module owns the block formats, the blob
// object (writer with optional logging, reader with read-ahead, delete,
// copy), the 13-byte blob reference, the blob manager of a database (which
// file a blob goes to), blob values (a va of the 255 form whose data ends
// with the reference) with their read and write streams, the deletion of a
// row's blobs, and sets of blob references.  Storage is in dbe6blob.cpp,
// references and values in dbe6blobv.cpp.
//
// Allocation list block (type 9), integers little-endian:
//   0   1  block type 9
//   1   4  checkpoint number of the period that wrote the block
//   5   1  unused (0)
//   6   4  next block of the chain (a list block, or the final data block); -1 none
//   10  2  slots: address entries in the table
//   12  2  used: entries that address data blocks of this blob
//   14  4  size: the blob's total size in its first block; the inline byte
//          count in a later block whose used is 0; else the remaining size
//          when the block was started (-1 unknown), which readers ignore
//   18  4  blob id
//   22  2  unused (0)
//   24  4 x slots  data block addresses (-1 unused)
//   24 + 4 x slots  inline data, full when used is not 0
// Data block (type 10):
//   0   1  block type 10
//   1   4  checkpoint number
//   5   1  unused (0)
//   6   2  data bytes
//   8      data
// Byte order of a blob: the first list block's inline data, its used entries'
// data blocks in table order, the next list block's inline data and blocks,
// and so on; a chain ending in a data block ends with that block's data.
//
// Blob reference, 13 bytes little-endian: id (4), size (4), file index (1:
// 0 the index file), first block address (4; -1 while unknown).  A blob
// value is a va of the 255 form whose data is an inline prefix of the value
// followed by the reference (always its last 13 data bytes).
//
// Every block of a chain is checked where it is read: its type, a data
// length above B - 8, a table (24 + 4 x slots) beyond the block, used above
// slots, addresses outside the file, a chain longer than the file.  A
// reference is checked where it is loaded from a value (13 data bytes at
// least, size at most 2147483647).  A failed check is reported as file
// corruption through dbe_db_printfileerror: nothing reads past a block.
#pragma once

#include <cstddef>

#include "engine/dbe8cach.h"
#include "services/ssc.h"
#include "services/su0bstre.h"
#include "types/uti0vtpb.h"

struct dbe_iomgr_t;
struct dbe_finfo_t;
struct dbe_file_t;
struct dbe_counter_t;
struct dbe_log_t;
struct rs_sysi_t;
struct rs_atype_t;
struct rs_aval_t;
struct su_rbt_t;

// Layout constants.
constexpr std::size_t DBE_BLOB_LISTHDR = 24;   // bytes before a list block's table
constexpr std::size_t DBE_BLOB_DATAHDR = 8;    // bytes before a data block's data
constexpr va_index_t DBE_BLOBREF_SIZE = 13;     // stored reference bytes
constexpr ss_uint4_t DBE_BLOB_MAXSIZE = 2147483647u;

// ---- blob storage ----------------------------------------------------------

// One block in use by a blob object.
struct dbe_blobdesc_t {
    int bd_type;               // 9 or 10
    ss_uint4_t bd_cpnum;
    ss_uint4_t bd_size;        // list block: the size field
    dbe_daddr_t bd_next;       // list block: next of the chain
    unsigned bd_slots;         // list block: table entries
    unsigned bd_datalen;       // data block: data bytes
    unsigned bd_used;          // list block: used entries
    ss_uint4_t bd_id;          // list block: blob id
    dbe_cache_slot_t* bd_slot; // null while the block is not held
    ss_byte_t* bd_buf;
    dbe_daddr_t bd_addr;
    bool bd_logged;            // writer: the block's data went to the log
};

enum dbe_blobmode_t { DBE_BLOB_READ = 0, DBE_BLOB_WRITE = 1, DBE_BLOB_COPY = 2 };

struct dbe_blob_t {
    int b_mode;                // dbe_blobmode_t
    int b_state;               // 1 idle, 0 an area is out, 2 closed
    ss_uint4_t b_id;
    dbe_iomgr_t* b_iomgr;
    dbe_finfo_t* b_finfo;
    dbe_counter_t* b_ctr;
    dbe_daddr_t b_firstaddr;   // -1 until allocated
    dbe_blobdesc_t b_first;
    dbe_blobdesc_t b_listdesc[2]; // current and next list block other than the first
    dbe_blobdesc_t b_datadesc;
    dbe_blobdesc_t* b_list;    // current list block, or null
    dbe_blobdesc_t* b_cur;     // current block, or null (a data block used up)
    int b_entry;               // current entry, -1 in the inline area
    std::size_t b_pos;         // byte offset in the current block
    ss_uint4_t b_nbytes;       // bytes transferred
    long b_size;               // declared or read size, -1 unknown
    dbe_log_t* b_log;
    bool b_logflag;
    ss_uint4_t b_trxid;
    unsigned b_readahead;
    unsigned b_ramark;         // entries prefetched so far in the list block
    unsigned long b_nvisited;  // reader: blocks reached (chain length check)
    dbe_daddr_t b_srcfirst;    // copier: first block of the source
    int b_logrc;               // first failed log write, 0 none
};

// Blob blocks in use in file fi since it was opened (allocations minus
// give-backs).
long dbe_blob_getnblocksinuse(const dbe_finfo_t* fi);

// Entries of a new list block for r bytes still to write (-1 unknown) at
// block size bs; *p_prealloc_next tells that the next list block is
// allocated at once.
unsigned dbe_blob_nslots(std::size_t bs, long r, bool* p_prealloc_next);

// Writer.  A new id comes from the counters; log null or logflag false
// writes every block to disk at its release, else the data is logged
// (record 7 for the first block's inline data, 8 for every other block).
dbe_blob_t* dbe_blob_initwrite(dbe_iomgr_t* iomgr, dbe_finfo_t* finfo, dbe_counter_t* ctr,
                               long size, dbe_log_t* log, bool logflag, ss_uint4_t trxid,
                               ss_uint4_t* p_blobid);
// The next writable area: 0, an allocation error, or 11002 when more was
// written than the declared size and the chain already ended.
[[nodiscard]] int dbe_blob_reachwrite(dbe_blob_t* b, char** p_area, std::size_t* p_len);
void dbe_blob_releasewrite(dbe_blob_t* b, std::size_t n);
[[nodiscard]] int dbe_blob_write(dbe_blob_t* b, const char* buf, std::size_t n);
void dbe_blob_closewrite(dbe_blob_t* b);
void dbe_blob_donewrite(dbe_blob_t* b);
void dbe_blob_abortwrite(dbe_blob_t* b);

long dbe_blob_getsize(dbe_blob_t* b);
dbe_daddr_t dbe_blob_getfirstaddr(dbe_blob_t* b);
ss_uint4_t dbe_blob_getid(dbe_blob_t* b);

// Reader over the chain at firstaddr with read-ahead of readahead blocks.
dbe_blob_t* dbe_blob_initread(dbe_iomgr_t* iomgr, dbe_finfo_t* finfo, dbe_daddr_t firstaddr,
                              unsigned readahead);
// The next readable bytes, or null (and 0) at the end.
char* dbe_blob_reachread(dbe_blob_t* b, std::size_t* p_len);
void dbe_blob_releaseread(dbe_blob_t* b, std::size_t n);
std::size_t dbe_blob_read(dbe_blob_t* b, char* buf, std::size_t n);
void dbe_blob_doneread(dbe_blob_t* b);
long dbe_blob_readsize(dbe_blob_t* b);
ss_uint4_t dbe_blob_readid(dbe_blob_t* b);

// Gives every block of the chain back: to the free list when written in the
// current period, else to the change list.
void dbe_blob_delete(dbe_iomgr_t* iomgr, dbe_finfo_t* finfo, dbe_counter_t* ctr,
                     dbe_daddr_t firstaddr);

// Copier: the source's size in *p_size and a new id in *p_newid.
dbe_blob_t* dbe_blob_initcopy(dbe_iomgr_t* iomgr, dbe_finfo_t* finfo, dbe_counter_t* ctr,
                              dbe_daddr_t srcfirst, dbe_log_t* log, bool logflag,
                              ss_uint4_t trxid, ss_uint4_t* p_newid, long* p_size,
                              unsigned readahead);
// Copies the chain: 0 with the copy's first block in *p_firstaddr, or the
// allocation error (everything of the copy given back).
[[nodiscard]] int dbe_blob_copyblocks(dbe_blob_t* b, dbe_daddr_t* p_firstaddr);
void dbe_blob_donecopy(dbe_blob_t* b);
void dbe_blob_free(dbe_blob_t* b);

// ---- references -------------------------------------------------------------

struct dbe_blobref_t {
    ss_uint4_t br_id;
    ss_uint4_t br_size;
    int br_fileindex;
    dbe_daddr_t br_firstaddr;
};

void dbe_blobref_loadbuf(dbe_blobref_t* ref, const void* buf);
void dbe_blobref_savebuf(const dbe_blobref_t* ref, void* buf);
// From the last 13 data bytes of a blob value; a value too short for a
// reference or with a size above 2147483647 is reported as file corruption.
void dbe_blobref_loadva(dbe_blobref_t* ref, const va_t* va);
void dbe_blobref_saveva(const dbe_blobref_t* ref, va_t* va);
dbe_blobref_t* dbe_blobref_dup(const dbe_blobref_t* ref);
ss_uint4_t dbe_blobref_getsizeofva(const va_t* va);

// ---- blob manager -------------------------------------------------------------

struct dbe_blobmgr_t {
    dbe_iomgr_t* bm_iomgr;
    dbe_file_t* bm_file;
    dbe_counter_t* bm_ctr;
    ss_uint4_t bm_maxsize;
};

dbe_blobmgr_t* dbe_blobmgr_init(dbe_iomgr_t* iomgr, dbe_file_t* file, dbe_counter_t* ctr,
                                ss_uint4_t maxsize);
void dbe_blobmgr_done(dbe_blobmgr_t* mgr);
dbe_finfo_t* dbe_blobmgr_choosefile(dbe_blobmgr_t* mgr, long size, int* p_fileindex);

// Fills the blob storage functions of the main-memory index image (writers
// of unknown size without a log in the index file, readers with read-ahead
// 8, delete) over the manager.
struct dbe_mmi_imageio_t;
void dbe_blobmgr_mmiimageio(dbe_blobmgr_t* mgr, dbe_mmi_imageio_t* io);

// ---- blob values -------------------------------------------------------------

// Moves the attribute value's data into a new blob; the value becomes a
// blob value with the first limit - 18 bytes inline.  0 or the write error
// (the value keeps its data, no block stays allocated).
[[nodiscard]] int dbe_blobva_writeaval(rs_sysi_t* cd, dbe_blobmgr_t* mgr, rs_atype_t* atype,
                                       rs_aval_t* aval, va_index_t limit, ss_uint4_t trxid);
// The whole value of a blob value into the attribute value: 0, or
// DBE_ERR_FAILED when the blob holds fewer bytes than its reference says
// (the attribute value is then left NULL).
[[nodiscard]] int dbe_blobva_readtoaval(rs_sysi_t* cd, dbe_blobmgr_t* mgr, const va_t* blobva,
                                        rs_atype_t* atype, rs_aval_t* aval);
[[nodiscard]] int dbe_blobva_openread(dbe_blobmgr_t* mgr, const va_t* blobva, su_bstream_t** p_bs);
[[nodiscard]] int dbe_blobref_openread(dbe_blobmgr_t* mgr, const dbe_blobref_t* ref,
                                       su_bstream_t** p_bs);
[[nodiscard]] int dbe_blobva_delete(dbe_blobmgr_t* mgr, const va_t* blobva);
// Deletes the blobs of the fields the row's blob-attribute list names (its
// last field): 0 or the first error.
[[nodiscard]] int dbe_blobva_deletetupleblobs(dbe_blobmgr_t* mgr, const vtpl_t* row);
// The value refers to a new copy of its blob: 0 or the allocation error
// (the value unchanged).
[[nodiscard]] int dbe_blobva_copy(dbe_blobmgr_t* mgr, va_t* blobva, ss_uint4_t trxid);

struct dbe_blobva_stream_t {
    dbe_blob_t* ws_blob;
    dynva_t ws_va;             // null until the first piece is released
    va_index_t ws_inlinelen;   // limit - 18
    char* ws_area;             // the last area handed out
    int ws_fileindex;
    long ws_size;              // declared
    ss_uint4_t ws_trxid;
    dbe_blobref_t ws_ref;
};

dbe_blobva_stream_t* dbe_blobva_openwrite(dbe_blobmgr_t* mgr, long size, va_index_t limit,
                                          ss_uint4_t trxid);
[[nodiscard]] int dbe_blobva_reachwrite(dbe_blobva_stream_t* ws, char** p_area, std::size_t* p_len);
void dbe_blobva_releasewrite(dbe_blobva_stream_t* ws, std::size_t n);
void dbe_blobva_closewrite(dbe_blobva_stream_t* ws);
void dbe_blobva_donewrite(dbe_blobva_stream_t* ws);
void dbe_blobva_abortwrite(dbe_blobva_stream_t* ws);
va_t* dbe_blobva_getva(dbe_blobva_stream_t* ws);

// ---- reference sets -----------------------------------------------------------

struct dbe_blobrefset_t {
    su_rbt_t* rs_tree;  // dbe_blobref_t* by blob id
};

dbe_blobrefset_t* dbe_blobrefset_init();
void dbe_blobrefset_done(dbe_blobrefset_t* set);
bool dbe_blobrefset_contains(dbe_blobrefset_t* set, rs_sysi_t* cd, rs_atype_t* atype,
                             rs_aval_t* aval);
void dbe_blobrefset_add(dbe_blobrefset_t* set, rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval);
bool dbe_blobrefset_remove(dbe_blobrefset_t* set, rs_sysi_t* cd, rs_atype_t* atype,
                           rs_aval_t* aval);
bool dbe_blobrefset_isempty(dbe_blobrefset_t* set);
