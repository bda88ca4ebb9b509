// dbe7hdr: the database header (dbe_header_t), stored in two copies in
// blocks 0 and 1 of the database file, and its 256-byte header record
// (dbe_hdrrec_t), which the checkpoint record carries too.
//
// Header block (little-endian, unaligned):
//   0 type 8 | 1 checkpoint number (4) | 5 write counter (4) | 9 state (1:
//   closed cleanly, 2: open) | 10 block size (4) | 14 header record (256) |
//   270 database version 0x103 (2) | 272 release word (2) | 274 file format
//   0x102 (2) | 276 creation time (4) | 280 database stamp (4) | 284 reserved
//   (232, zero) | 516 .. block size - 5: 0xFF | block size - 4: write counter
//   again.
// A copy is valid when its type is 8, its block size is the file's, record
// word 0 equals the checkpoint number and the tail counter equals the one at
// offset 5 (a torn write leaves them different).
//
// Header record (64 little-endian words): 0 checkpoint number, 1 Tamsel
// root, 2 storage root, 3 free list, 4 change list, 5 checkpoint list, 6
// transaction list, 7 file size in blocks, 8 maximum transaction number, 10
// commit number, 12 merge transaction number, 14 transaction id counter (9,
// 11, 13, 15 zero), 16/17 tuple position low/high, 18 attribute id, 19 key
// id, 20 user id, 21 log file number, 22 blob id, 23 merge counter, 24/25
// tuple version low/high, 26 statement list, 27 sequence list, 28
// main-memory index image, 29 replication list, 30-63 zero.  In memory the
// two 8-byte counters are dbe_ctr8_t; every other field is a 32-bit number.
#pragma once

#include "engine/dbe7ctr.h"
#include "engine/dbe8cach.h"

constexpr int DBE_HDRREC_SIZE = 256;
constexpr int DBE_HEADER_RESERVED = 232;
constexpr int DBE_HEADER_MINSIZE = 520;  // bytes of a header block in use
constexpr ss_uint2_t DBE_DBVERSION = 0x103;
constexpr ss_uint2_t DBE_FILEFORMAT = 0x102;
enum { DBE_HEADER_STATE_CLOSED = 1, DBE_HEADER_STATE_OPEN = 2 };

// Header record, memory form.
struct dbe_hdrrec_t {
    ss_uint4_t  hr_cpnum;           // 0
    dbe_daddr_t hr_tamselroot;      // 1
    dbe_daddr_t hr_storageroot;     // 2
    dbe_daddr_t hr_freelistaddr;    // 3
    dbe_daddr_t hr_chlistaddr;      // 4
    dbe_daddr_t hr_cplistaddr;      // 5
    dbe_daddr_t hr_trxlistaddr;     // 6
    ss_uint4_t  hr_nblocks;         // 7
    ss_uint4_t  hr_maxtrxnum;       // 8
    ss_uint4_t  hr_zero9;
    ss_uint4_t  hr_committrxnum;    // 10
    ss_uint4_t  hr_zero11;
    ss_uint4_t  hr_mergetrxnum;     // 12
    ss_uint4_t  hr_zero13;
    ss_uint4_t  hr_trxid;           // 14
    ss_uint4_t  hr_zero15;
    dbe_ctr8_t  hr_tupleposition;   // 16-17
    ss_uint4_t  hr_attrid;          // 18
    ss_uint4_t  hr_keyid;           // 19
    ss_uint4_t  hr_userid;          // 20
    ss_uint4_t  hr_logfnum;         // 21
    ss_uint4_t  hr_blobid;          // 22
    ss_uint4_t  hr_mergectr;        // 23
    dbe_ctr8_t  hr_tupleversion;    // 24-25
    dbe_daddr_t hr_stmttrxlistaddr; // 26
    dbe_daddr_t hr_seqlistaddr;     // 27
    dbe_daddr_t hr_mmiaddr;         // 28
    dbe_daddr_t hr_reptrxlistaddr;  // 29
    ss_uint4_t  hr_reserved[34];    // 30-63, zero
};

struct dbe_header_t {
    ss_byte_t   hdr_blocktype;
    ss_uint4_t  hdr_cpnum;
    ss_uint4_t  hdr_writecount;
    ss_byte_t   hdr_state;
    ss_uint4_t  hdr_blocksize;
    dbe_hdrrec_t hdr_rec;
    ss_uint2_t  hdr_dbversion;
    ss_uint2_t  hdr_release;
    ss_uint2_t  hdr_fileformat;
    ss_uint4_t  hdr_creatime;
    ss_uint4_t  hdr_dbstamp;
    ss_byte_t   hdr_reserved[DBE_HEADER_RESERVED];
    ss_uint4_t  hdr_writecount2;  // the tail copy
};

// A new header: checkpoint 1, write counter 1, state 2, the record of a new
// database (lists -1, 4 blocks), versions 0x103 and 0x102, creation time now
// and a new stamp (dbe_header_newstamp).
dbe_header_t* dbe_header_init(unsigned blocksize);
// A new database stamp: one no other database shares, never 0 (a stored 0
// reads as the CRC-32 of the creation time, the stamp of older files).
ss_uint4_t dbe_header_newstamp(ss_uint4_t creatime);
dbe_header_t* dbe_header_copy(const dbe_header_t* hdr);
void dbe_header_done(dbe_header_t* hdr);

// True with the block size stored in an existing, non-empty file when it is
// 2048, 4096, 8192 or 16384.
bool dbe_header_probeblocksize(const char* filename, unsigned* blocksize);
// Reads copy n (0 or 1) into hdr through a work slot and the file's
// permanent handles; true when the copy is valid.  A failed or short read
// ends the program through the file-error report.
bool dbe_header_read(dbe_header_t* hdr, dbe_cache_t* cache, int n);
// Writes hdr as copy n through a work slot and the permanent handles, then
// syncs the file.  A failed write or sync ends the program through the
// file-error report.
int dbe_header_write(dbe_header_t* hdr, dbe_cache_t* cache, int n);
// The block image of hdr: zeroed, then the fields, the 0xFF fill and the
// tail counter.  blocksize is at least DBE_HEADER_MINSIZE.
void dbe_header_pack(const dbe_header_t* hdr, void* buf, unsigned blocksize);
// Unpacks a block image of blocksize bytes into hdr (a stamp of 0 becomes
// the CRC-32 of the creation time) and answers whether it is a valid copy
// for a file of that block size.
bool dbe_header_unpack(dbe_header_t* hdr, const void* buf, unsigned blocksize);

void dbe_hdrrec_pack(const dbe_hdrrec_t* mem, void* disk);
void dbe_hdrrec_unpack(dbe_hdrrec_t* mem, const void* disk);

ss_uint4_t dbe_header_getcpnum(dbe_header_t* hdr);
void dbe_header_setcpnum(dbe_header_t* hdr, ss_uint4_t cpnum);  // also record word 0
ss_uint4_t dbe_header_getwritecount(dbe_header_t* hdr);
void dbe_header_setwritecount(dbe_header_t* hdr, ss_uint4_t n);  // and the tail copy
void dbe_header_incwritecount(dbe_header_t* hdr);
int dbe_header_getstate(dbe_header_t* hdr);
void dbe_header_setstate(dbe_header_t* hdr, int state);
unsigned dbe_header_getblocksize(dbe_header_t* hdr);
void dbe_header_setblocksize(dbe_header_t* hdr, unsigned blocksize);
dbe_hdrrec_t* dbe_header_getrec(dbe_header_t* hdr);
void dbe_header_setrec(dbe_header_t* hdr, const dbe_hdrrec_t* rec);
dbe_daddr_t dbe_header_gettamselroot(dbe_header_t* hdr);
void dbe_header_settamselroot(dbe_header_t* hdr, dbe_daddr_t a);
dbe_daddr_t dbe_header_getstorageroot(dbe_header_t* hdr);
void dbe_header_setstorageroot(dbe_header_t* hdr, dbe_daddr_t a);
dbe_daddr_t dbe_header_getfreelistaddr(dbe_header_t* hdr);
void dbe_header_setfreelistaddr(dbe_header_t* hdr, dbe_daddr_t a);
dbe_daddr_t dbe_header_getchlistaddr(dbe_header_t* hdr);
void dbe_header_setchlistaddr(dbe_header_t* hdr, dbe_daddr_t a);
dbe_daddr_t dbe_header_getcplistaddr(dbe_header_t* hdr);
void dbe_header_setcplistaddr(dbe_header_t* hdr, dbe_daddr_t a);
dbe_daddr_t dbe_header_gettrxlistaddr(dbe_header_t* hdr);
void dbe_header_settrxlistaddr(dbe_header_t* hdr, dbe_daddr_t a);
ss_uint4_t dbe_header_getnblocks(dbe_header_t* hdr);
void dbe_header_setnblocks(dbe_header_t* hdr, ss_uint4_t n);
dbe_daddr_t dbe_header_getstmttrxlistaddr(dbe_header_t* hdr);
void dbe_header_setstmttrxlistaddr(dbe_header_t* hdr, dbe_daddr_t a);
dbe_daddr_t dbe_header_getseqlistaddr(dbe_header_t* hdr);
void dbe_header_setseqlistaddr(dbe_header_t* hdr, dbe_daddr_t a);
dbe_daddr_t dbe_header_getmmiaddr(dbe_header_t* hdr);
void dbe_header_setmmiaddr(dbe_header_t* hdr, dbe_daddr_t a);
dbe_daddr_t dbe_header_getreptrxlistaddr(dbe_header_t* hdr);
void dbe_header_setreptrxlistaddr(dbe_header_t* hdr, dbe_daddr_t a);
ss_uint2_t dbe_header_getdbversion(dbe_header_t* hdr);
void dbe_header_setdbversion(dbe_header_t* hdr, ss_uint2_t v);
ss_uint2_t dbe_header_getrelease(dbe_header_t* hdr);
ss_uint2_t dbe_header_getfileformat(dbe_header_t* hdr);
void dbe_header_setfileformat(dbe_header_t* hdr, ss_uint2_t v);
ss_uint4_t dbe_header_getcreatime(dbe_header_t* hdr);
void dbe_header_setcreatime(dbe_header_t* hdr, ss_uint4_t t);
ss_uint4_t dbe_header_getdbstamp(dbe_header_t* hdr);
void dbe_header_setdbstamp(dbe_header_t* hdr, ss_uint4_t stamp);
