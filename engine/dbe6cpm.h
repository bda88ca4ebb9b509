// dbe6cpm: the checkpoint manager (dbe_cpm_t) and the checkpoint record
// (dbe_cprec_t).  A checkpoint is a consistent image of the database file
// from which roll-forward restarts after a crash.  The image survives
// because no block written in an earlier checkpoint period is overwritten
// (the trees and lists copy it first and put the old version on the change
// list) and because each file keeps a checkpoint record block holding the
// 256-byte header record as it was when the checkpoint began.  A snapshot is
// a checkpoint that is never deleted automatically.
//
// Checkpoint record block (type 6 checkpoint, 7 snapshot; little-endian):
//   0 type | 1 checkpoint number (4) | 5 timestamp (4) | 9 first block of
//   the checkpoint list chain the header named when the checkpoint began,
//   -1 none (4) | 13 header record, disk form (256, dbe7hdr.h) | 269.. zero.
// Inside the record's header record: word 3 the free list saved with number
// c + 1, word 4 the change list saved with c + 1, word 5 the checkpoint list
// saved at the start of c (it holds c), words 6, 26, 27, 29 the transaction,
// statement, sequence and replication lists written in period c, words 1,
// 2, 28 the tree roots and the main-memory image.  A record stays allocated
// while its checkpoint lives: after the checkpoint's end it is on the change
// list as {c, record block} as well as in the checkpoint list.
//
// The order of a checkpoint c, driven by the database object:
//   start   dbe_cpm_newcprecords (record block, checkpoint list with c),
//           counters into the record, dbe_cpm_savecpdata (roots, lists,
//           free list and change list saved with c + 1, record written,
//           cache flush begun); the database then works in period c + 1.
//   steps   dbe_cpm_flushstep until it answers 0.
//   end     dbe_cpm_updateheaders, headers written (the file now opens at
//           c), q = dbe_cpm_getprevcheckpoint (c) deleted when not 0,
//           dbe_cpm_releasecpdata.
// A crash at any point leaves the headers naming the previous checkpoint
// or c, both intact; dbe_cpm_restorelatest, dbe_cpm_reconcilecplist, the
// deletion of the predecessor and dbe_cpm_releasecpdata then repeat what
// the interrupted end did or would have done.
//
// A failing list or block operation inside a checkpoint step (a full disk)
// ends the program through the file error report (dbe_db_printfileerror);
// the headers still name an intact checkpoint, and the log recovers from
// it.  A damaged record block is reported the same way, never trusted.
#pragma once

#include "engine/dbe6finf.h"
#include "engine/dbe7hdr.h"
#include "engine/dbe7trxb.h"
#include "services/ssc.h"

struct dbe_rtrx_t;    // replication transaction table

constexpr int DBE_CPREC_RECOFFSET = 13;  // header record inside the block
constexpr int DBE_CPREC_SIZE = DBE_CPREC_RECOFFSET + DBE_HDRREC_SIZE;

// One file's checkpoint record in memory.
struct dbe_cprec_t {
    dbe_daddr_t  cr_addr;       // record block
    int          cr_type;       // DBE_BLOCK_CPRECORD or DBE_BLOCK_SSRECORD
    ss_uint4_t   cr_cpnum;
    ss_uint4_t   cr_timestamp;
    dbe_daddr_t  cr_prevcplist; // header's checkpoint list chain at the start
    dbe_hdrrec_t cr_rec;
};

struct dbe_cpm_t {
    int         cpm_type;       // 6 or 7
    ss_uint4_t  cpm_cpnum;      // checkpoint being created, or restored
    dbe_file_t* cpm_file;
    ss_uint4_t  cpm_delcpnum;   // checkpoint being deleted
    ss_uint4_t  cpm_nextcpnum;  // its live successor
    ss_uint4_t  cpm_prevcpnum;  // its live predecessor (0 none)
    int         cpm_flushfile;  // file of the running flush steps, -1 idle
    ss_uint4_t  cpm_timestamp;
};

dbe_cpm_t* dbe_cpm_init(dbe_file_t* file);
void dbe_cpm_done(dbe_cpm_t* cpm);

// Checkpoint start, part 1: a record block and a checkpoint list holding c
// for every file; type DBE_BLOCK_CPRECORD or DBE_BLOCK_SSRECORD.
void dbe_cpm_newcprecords(dbe_cpm_t* cpm, ss_uint4_t cpnum, int type, ss_uint4_t timestamp);
// Checkpoint start, part 2: roots, image address and lists into the index
// file's record (a null replication table names no list; seqlistaddr is
// the sequence list the database object wrote in period c, -1 none), then
// every file's free list and change list saved with c + 1, its record
// written and its cache flush begun.
void dbe_cpm_savecpdata(dbe_cpm_t* cpm, dbe_trxbuf_t* trxbuf, dbe_rtrx_t* rtrx, dbe_daddr_t seqlistaddr,
                        dbe_daddr_t tamselroot, dbe_daddr_t storageroot, dbe_daddr_t mmiaddr);
// Up to 20 blocks of the running flush: 1 while blocks or files remain, 0
// when the flush is done (the manager is idle again).
int dbe_cpm_flushstep(dbe_cpm_t* cpm);
// Checkpoint end, part 1: every header takes its record's header record,
// a checkpoint list saved with c + 1 and checkpoint number c + 1.
void dbe_cpm_updateheaders(dbe_cpm_t* cpm);
// The largest live checkpoint below n when it is a checkpoint (type 6); 0
// when there is none or it is a snapshot.
ss_uint4_t dbe_cpm_getprevcheckpoint(dbe_cpm_t* cpm, ss_uint4_t n);
// Deletes checkpoint d from the lists, writes the headers and frees the
// block versions only d needed.
void dbe_cpm_deletecp(dbe_cpm_t* cpm, ss_uint4_t d);
// Checkpoint end, last part (also after a restore): the record's change
// list joins the live change list with what live checkpoints still need,
// the record's list chains are freed, the record itself goes on the change
// list.
void dbe_cpm_releasecpdata(dbe_cpm_t* cpm);
// At open after a crash: every header takes the newest checkpoint's header
// record.  0, or DBE_ERR_NOCHECKPOINT when the checkpoint list is empty.
[[nodiscard]] int dbe_cpm_restorelatest(dbe_cpm_t* cpm);
// After a restore and the lists' open: deletes again the checkpoints that
// the restored record's checkpoint list holds and the live list no longer
// does.
void dbe_cpm_reconcilecplist(dbe_cpm_t* cpm);
ss_uint4_t dbe_cpm_gettimestamp(dbe_cpm_t* cpm);
// The largest number in the index file's checkpoint list (0 when empty).
ss_uint4_t dbe_cpm_getlastcp(dbe_cpm_t* cpm);
bool dbe_cpm_cpexists(dbe_cpm_t* cpm, ss_uint4_t cpnum);

// The header record inside a record (the database object stores the
// counters there).
dbe_hdrrec_t* dbe_cpm_recordarea(dbe_cprec_t* rec);

// Writes rec (null: the file's own) into its record block (dirty in the
// cache; the checkpoint flush writes it).
void dbe_cprec_write(dbe_finfo_t* fi, dbe_cprec_t* rec);
// Reads the record block at addr into rec (null: the file's own, allocated
// when missing).  A block that is not a sound record ends the program with
// the file error report.
void dbe_cprec_read(dbe_finfo_t* fi, dbe_cprec_t* rec, dbe_daddr_t addr);
// Frees a file's record (the file info does at its end).
void dbe_cprec_done(dbe_cprec_t* rec);

// Per-file steps (index file, then every blob file).
void dbe_cpm_createrecord(dbe_cpm_t* cpm, dbe_finfo_t* fi);
void dbe_cpm_savefile(dbe_cpm_t* cpm, dbe_finfo_t* fi);
void dbe_cpm_updateheader(dbe_cpm_t* cpm, dbe_finfo_t* fi);
void dbe_cpm_removecp(dbe_cpm_t* cpm, dbe_finfo_t* fi);
void dbe_cpm_freeoldversions(dbe_cpm_t* cpm, dbe_finfo_t* fi);
void dbe_cpm_movechlist(dbe_cpm_t* cpm, dbe_finfo_t* fi);
void dbe_cpm_chlistrecord(dbe_cpm_t* cpm, dbe_finfo_t* fi);
[[nodiscard]] int dbe_cpm_restorefile(dbe_cpm_t* cpm, dbe_finfo_t* fi);
