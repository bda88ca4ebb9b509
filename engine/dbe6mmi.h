// dbe6mmi: the main-memory index (dbe_mmi_t).  Main-memory tables keep
// their index entries here instead of in the B-trees: per key id a
// red-black tree of entries (services/su0rbtr2.h, so that a node keeps its
// identity across other deletes), each entry one key value of one row.
// Writers are isolated by row locks of the index's own lock manager, not by
// transaction marks: an inserting or deleting transaction holds X on the
// row until it ends, and searches lock the rows they return.  At every
// checkpoint the whole index is saved as one blob (the image), whose
// address goes to the database header; the open loads the committed,
// undeleted entries back.
//
// Entry: word 0 the row id (bits 0-30) and the delete flag (bit 31; the row
// is deleted by an unfinished transaction), the whole word 0 marking a dead
// entry (its transaction ended it; it waits for its last reference); a
// reference count (1 for the tree, one per change record and per search
// positioned on it); the statement transaction id that wrote or deleted it
// (0 once settled); a leaf key value without words (dbe6bkey).
//
// Image layout (little-endian):
//   i32 2                                   format word
//   per live entry, by ascending key id and key order:
//     i32 statement transaction id (0 when settled)
//     i32 row id (bits 0-30)
//     u16 record length = 12 + key value length
//     u16 delete flag (0 or 1)
//     the key value (info 0x04 plus key flags, prefix length 0, v-tuple)
//   i32 -1, i32 -1, u16 0xFFFF, u16 0xFFFF  end mark
// A loaded image is checked entry by entry; anything inconsistent answers
// 10002 DBE_ERR_FAILED.
//
// Row ids come from one 31-bit process counter (never 0) that skips the
// ids of rows alive in the index; they only name row locks and group a
// row's entries in the image.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/dbe6bkey.h"
#include "engine/dbe6bsea.h"
#include "engine/dbe6lmgr.h"
#include "engine/dbe8cach.h"
#include "services/ssc.h"

struct dbe_gobj_t;
struct rs_sysi_t;
struct dbe_mmi_t;
struct dbe_mmitrx_t;
struct dbe_mmisea_t;

// The lock relation of main-memory rows in the index's lock manager.
constexpr ss_uint4_t DBE_MMI_LOCKREL = 2;

// Insert flags (the index system's): the key value bits they set.
enum {
    DBE_MMI_INS_COMMITTED = 1,  // 0x10
    DBE_MMI_INS_BLOB = 2,       // 0x40
    DBE_MMI_INS_CLUST = 4,      // 0x20
    DBE_MMI_INS_DELETEMARK = 8  // 0x08
};

// The blob storage the image is saved in: a writer of unknown size
// without logging in the index file, a reader, and the delete.  The
// database object fills it from its blob storage; tests use a stand-in.
struct dbe_mmi_imageio_t {
    void* io_ctx;
    // A new writer, or null with the allocation error in *p_rc.
    void* (*io_writeinit)(void* ctx, int* p_rc);
    // 0 or the write error.
    int (*io_write)(void* w, const ss_byte_t* data, std::size_t n);
    // Finishes the writer (0, with the blob's first block address) and
    // frees it; on an error the writer stays, for the abort.
    int (*io_writeclose)(void* w, dbe_daddr_t* p_addr);
    // Gives every block of the writer back and frees it.
    void (*io_writeabort)(void* w);
    // A reader with read-ahead 8 of the blob at addr, or null.
    void* (*io_readinit)(void* ctx, dbe_daddr_t addr);
    // Bytes read into buf: n, or fewer at the blob's end.
    std::size_t (*io_read)(void* r, ss_byte_t* buf, std::size_t n);
    void (*io_readdone)(void* r);
    // 0 or the error.
    int (*io_delete)(void* ctx, dbe_daddr_t addr);
};

// Row-id holder: made by the tuple insert for one row and handed to the
// insert of each of its entries, so that all get the same row id.
struct dbe_mmi_rowidholder_t {
    ss_uint4_t rh_rowid;  // 0: none yet
};
dbe_mmi_rowidholder_t* dbe_mmi_rowidinit();
void dbe_mmi_rowiddone(dbe_mmi_rowidholder_t* h);

// ---- the index -------------------------------------------------------------------

// go: the database's shared block (transaction buffer, key info).
dbe_mmi_t* dbe_mmi_init(dbe_gobj_t* go);
// Frees the trees, the entries and the lock manager; no transaction or
// search may be open.
void dbe_mmi_done(dbe_mmi_t* mmi);
void dbe_mmi_setimageio(dbe_mmi_t* mmi, const dbe_mmi_imageio_t* io);
// The first block of the image blob saved or loaded last (0: none).
dbe_daddr_t dbe_mmi_getblobaddr(const dbe_mmi_t* mmi);
// Saves the image: *p_addr its address (0 and nothing written when the
// index has no row tree and no earlier image).  The earlier image is
// deleted after the new one is complete.  On an error the writer is
// aborted, the error returned and the earlier address kept.
[[nodiscard]] int dbe_mmi_save(dbe_mmi_t* mmi, dbe_gobj_t* go, dbe_daddr_t* p_addr);
// Loads the image at addr (0 and -1: none): its committed, undeleted
// entries.  0, or 10002 for an image that is short, of another format, with
// an inconsistent entry (also one longer than the database's key values)
// or a key v-tuple twice in one tree.
[[nodiscard]] int dbe_mmi_load(dbe_mmi_t* mmi, dbe_gobj_t* go, dbe_daddr_t addr);
// Number of live entries of key id keyid (tests and prints).
std::size_t dbe_mmi_nentries(dbe_mmi_t* mmi, long keyid);
// Test seam: the next row id the index's counter hands out (after it).
void dbe_mmi_setrowidcounter(dbe_mmi_t* mmi, ss_uint4_t last);

// ---- transactions ----------------------------------------------------------------

dbe_mmitrx_t* dbe_mmi_trxinit(dbe_mmi_t* mmi, rs_sysi_t* cd);
// Commit and rollback settle every change record, release the locks and
// free the information.
void dbe_mmi_trxcommit(dbe_mmitrx_t* mt);
void dbe_mmi_trxrollback(dbe_mmitrx_t* mt);
// Undoes the changes of one statement; the information stays.
void dbe_mmi_stmtrollback(dbe_mmitrx_t* mt, ss_int4_t stmttrxid);
// Frees the information without settling anything (its locks go).
void dbe_mmi_trxdone(dbe_mmitrx_t* mt);

// ---- index method slots ----------------------------------------------------------

// 0, 10005 (the key v-tuple is there), 10031 (the row lock is refused),
// 10017 (the key value is longer than the database's key values may be).
[[nodiscard]] int dbe_mmi_insert(dbe_mmi_t* mmi, long keyid, const vtpl_t* vtpl, void* unused,
                                 ss_int4_t trxid, dbe_mmitrx_t* mt, dbe_mmi_rowidholder_t* rowid,
                                 int flags);
// 0, 10001 (no live entry of the key v-tuple), 10031.
[[nodiscard]] int dbe_mmi_delete(dbe_mmi_t* mmi, long keyid, const vtpl_t* vtpl, void* unused,
                                 ss_int4_t trxid, dbe_mmitrx_t* mt);

// A search of key id keyid (-1: the begin v-tuple's first field) between
// begin and end (null: unbounded), with the column constraints cons (or
// null) and the lock mode of returned rows (LOCK_FREE: none).  The
// bounds are copied; cons must outlive the search.
dbe_mmisea_t* dbe_mmi_searchinit(rs_sysi_t* cd, dbe_mmi_t* mmi, long keyid, void* unused,
                                 const vtpl_t* begin, const vtpl_t* end,
                                 const std::vector<dbe_btrsea_cons_t>* cons, int lockmode);
void dbe_mmi_searchdone(dbe_mmisea_t* sea);
// One step: 1000 with *p_srk (the search's key holder: the found key
// value, and the writer's transaction id from the transaction buffer, 0
// when settled; valid until the next call), 1001 (skipped: call again), 1002 (end), 1015
// (waiting for a row lock: call again), 10031.  stmttrxid: the running
// statement's id (its own rows are skipped) or null; mt null: no locks.
// lockwait is the lock timeout in seconds.
[[nodiscard]] int dbe_mmi_searchnext(dbe_mmisea_t* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt,
                                     long lockwait, dbe_srk_t** p_srk);
[[nodiscard]] int dbe_mmi_searchprev(dbe_mmisea_t* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt,
                                     long lockwait, dbe_srk_t** p_srk);
// Back to the start (before the first step), the end (after the last), or
// the current key value.
void dbe_mmi_searchreset(dbe_mmisea_t* sea);

// The slots a B-tree search offers beyond these: going to the end is not
// supported (an internal error), a position cannot be set (10002), the
// search has no id (-1) and no current key value (null); the rest do
// nothing.
[[noreturn]] void dbe_mmi_notsupported(dbe_mmisea_t* sea);
[[nodiscard]] int dbe_mmi_setposition(dbe_mmisea_t* sea);
long dbe_mmi_getsearchid(dbe_mmisea_t* sea);
const dbe_bkey_t* dbe_mmi_getcurkey(dbe_mmisea_t* sea);
void dbe_mmi_setvalidation(dbe_mmisea_t* sea);
void dbe_mmi_setlockcheck(dbe_mmisea_t* sea);
void dbe_mmi_setretry(dbe_mmisea_t* sea);
void dbe_mmi_releasesearch(dbe_mmisea_t* sea);
void dbe_mmi_setlongseq(dbe_mmisea_t* sea);
void dbe_mmi_clearlongseq(dbe_mmisea_t* sea);
void dbe_mmi_noreadahead(dbe_mmisea_t* sea);
void dbe_mmi_setreadaheadsize(dbe_mmisea_t* sea);

// ---- the index method table ------------------------------------------------------
//
// Searches and tuple operations reach an index only through this table, which
// the index system (dbe5inde) and the main-memory index both fill, so that a
// relation's table mode alone decides which one serves it.  im_index is the
// index object handed as first argument to slots 1 and 2 and as second to
// slot 3; slots 4 to 19 take the search slot 3 made.  The record lives here,
// with the main-memory types its slots carry, because this level fills it too.
//
// The key id of slots 1 to 3, the main-memory arguments of slots 1, 2 and 5,
// the lock timeout of slots 5 and 6 and the lock mode of slot 3 are read only
// by the main-memory index; the commit-number word and the validation record
// only by the index system.

// Key range of a search: either v-tuple may be null (no begin, no end).
struct dbe_indrange_t {
    const vtpl_t* ir_begin;
    const vtpl_t* ir_end;
};

struct dbe_indmethods_t {
    void* im_index;
    // 1: index, key id, key v-tuple, commit-number word, statement trx id,
    // main-memory trx info, row-id holder, insert flags -> code.
    int (*im_insert)(void* index, long keyid, const vtpl_t* vtpl, ss_int4_t cnumword,
                     ss_int4_t stmttrxid, dbe_mmitrx_t* mt, dbe_mmi_rowidholder_t* rowid, int flags);
    // 2: as 1 without the row id, with the out lone-delete-mark flag.
    int (*im_delete)(void* index, long keyid, const vtpl_t* vtpl, ss_int4_t cnumword,
                     ss_int4_t stmttrxid, dbe_mmitrx_t* mt, int flags, bool* p_lonedelmark);
    // 3: cd, index, key id, validation record (copied), range (copied),
    // column constraints (outlive the search), lock mode -> search.
    void* (*im_searchinit)(rs_sysi_t* cd, void* index, long keyid, const dbe_btrsea_valid_t* valid,
                           const dbe_indrange_t* range, const std::vector<dbe_btrsea_cons_t>* cons,
                           int lockmode);
    void (*im_searchdone)(void* sea);
    // 5 and 6: search, statement trx id (or null), main-memory trx info (or
    // null), lock timeout, out key holder -> 1000, 1001, 1002, 1015, 1016 or
    // an error.
    int (*im_next)(void* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt, long lockwait,
                   dbe_srk_t** p_srk);
    int (*im_prev)(void* sea, const ss_int4_t* stmttrxid, dbe_mmitrx_t* mt, long lockwait,
                   dbe_srk_t** p_srk);
    void (*im_reset)(void* sea, const dbe_btrsea_valid_t* valid);
    void (*im_gotoend)(void* sea);
    int (*im_setposition)(void* sea, const vtpl_t* vtpl);
    void (*im_setvalidation)(void* sea, int kind, bool option);
    void (*im_setlockcheck)(void* sea);
    long (*im_getsearchid)(void* sea);
    // 13: the current key v-tuple into *p_vtpl and its statement trx id: 1,
    // or 0 when the index has no current key value.
    int (*im_getcurkey)(void* sea, dynvtpl_t* p_vtpl, ss_int4_t* p_stmttrxid);
    void (*im_setretry)(void* sea, bool on);
    void (*im_release)(void* sea);
    void (*im_setlongseq)(void* sea);
    void (*im_clearlongseq)(void* sea);
    void (*im_noreadahead)(void* sea);
    void (*im_setreadaheadsize)(void* sea, int blocks);
};

// The one filling of the 19 slots, for the index system and the
// main-memory index alike: Ops has a static member function of each slot's
// name and type (im_insert ... im_setreadaheadsize).  im_index is left to
// the caller.
template <typename Ops>
void dbe_indmethods_fill(dbe_indmethods_t* m)
{
    m->im_insert = Ops::im_insert;
    m->im_delete = Ops::im_delete;
    m->im_searchinit = Ops::im_searchinit;
    m->im_searchdone = Ops::im_searchdone;
    m->im_next = Ops::im_next;
    m->im_prev = Ops::im_prev;
    m->im_reset = Ops::im_reset;
    m->im_gotoend = Ops::im_gotoend;
    m->im_setposition = Ops::im_setposition;
    m->im_setvalidation = Ops::im_setvalidation;
    m->im_setlockcheck = Ops::im_setlockcheck;
    m->im_getsearchid = Ops::im_getsearchid;
    m->im_getcurkey = Ops::im_getcurkey;
    m->im_setretry = Ops::im_setretry;
    m->im_release = Ops::im_release;
    m->im_setlongseq = Ops::im_setlongseq;
    m->im_clearlongseq = Ops::im_clearlongseq;
    m->im_noreadahead = Ops::im_noreadahead;
    m->im_setreadaheadsize = Ops::im_setreadaheadsize;
}

// Fills the 19 slots with the main-memory index's operations; im_index is
// the caller's to set.
void dbe_mmi_initmethods(dbe_indmethods_t* m);
