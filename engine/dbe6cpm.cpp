// dbe6cpm: the checkpoint manager and the checkpoint record (format, order
// and invariants in dbe6cpm.h).
#include "engine/dbe6cpm.h"

#include <cstdio>
#include <cstring>

#include "engine/dbe7rtrx.h"
#include "engine/dbe8cach.h"
#include "engine/dbe8clst.h"
#include "engine/dbe8cpls.h"
#include "engine/dbe8flst.h"
#include "engine/dbe8msg.h"
#include "engine/dbe8trxl.h"
#include "services/ssdebug.h"

namespace {

// Passed to the cache on each flush step, so one call of dbe_cpm_flushstep asks one file for a
// limited amount of work and the caller can do other things between calls.
constexpr unsigned FLUSHSTEP_BLOCKS = 20;

// A failed list or block operation of a checkpoint step: the headers still
// name an intact checkpoint, so the program ends with the file error report
// and the next open recovers from there.
[[noreturn]] void cpm_fail(int line, int rc, const char* what)
{
    char text[160];
    std::snprintf(text, sizeof text, "checkpoint: %s failed, code %d", what, rc);
    // Codes 11000 through 11011 are reported without the step text, other codes with it: 11005
    // passes nullptr, 11012 passes the text.
    dbe_db_printfileerror(SS_SRC_FILE, line, rc, rc >= 11000 && rc <= 11011 ? nullptr : text);
}

inline void cpm_check(int line, int rc, const char* what)
{
    if (rc != 0) {
        cpm_fail(line, rc, what);
    }
}

// Reports a record that cannot be used. There is no return code to carry, so 0 is passed and the
// text names the block and the finding.
[[noreturn]] void cprec_corrupt(int line, dbe_daddr_t addr, const char* what)
{
    char text[160];
    std::snprintf(text, sizeof text, "checkpoint record block %ld: %s", static_cast<long>(addr), what);
    dbe_db_printfileerror(SS_SRC_FILE, line, 0, text);
}

// Every file of the set: the index file, then the blob files.
template <typename F>
void for_each_file(dbe_cpm_t* cpm, F f)
{
    // The walk ends at the first number without a file, so file numbers must run from 0 without
    // gaps; a file behind a gap would be skipped by every step of a checkpoint.
    for (int i = 0;; i++) {
        dbe_finfo_t* fi = dbe_file_getfinfo(cpm->cpm_file, i);
        if (fi == nullptr) {
            break;
        }
        f(fi);
    }
}

dbe_finfo_t* index_file(dbe_cpm_t* cpm)
{
    return dbe_file_getfinfo(cpm->cpm_file, 0);
}

dbe_cprec_t* cprec_new()
{
    return new dbe_cprec_t{};
}

// List writers of the transaction buffer save: a failure is kept and
// reported after the walk.
struct trxsave_t {
    dbe_trxlist_t* w5;
    dbe_trxlist_t* w13;
    // First failure of either list. Once it is set both callbacks ignore further entries, so a
    // later success cannot hide it.
    int rc;
};

void trxsave_add5(void* ctx, ss_int4_t a, ss_int4_t b)
{
    trxsave_t* s = static_cast<trxsave_t*>(ctx);
    if (s->rc == 0) {
        s->rc = dbe_trxlist_add5(s->w5, static_cast<ss_uint4_t>(a), static_cast<ss_uint4_t>(b));
    }
}

void trxsave_add13(void* ctx, ss_int4_t a, ss_int4_t b)
{
    trxsave_t* s = static_cast<trxsave_t*>(ctx);
    if (s->rc == 0) {
        s->rc = dbe_trxlist_add13(s->w13, static_cast<ss_uint4_t>(a), static_cast<ss_uint4_t>(b));
    }
}

// Frees a stored list chain written in an earlier or the current period
// (cpnum: the current one).
void free_chain(dbe_finfo_t* fi, int line, ss_uint4_t cpnum, dbe_daddr_t first, int type)
{
    cpm_check(line, dbe_list_freechain(fi->fi_cache, fi->fi_freelist, fi->fi_chlist, cpnum, first, type),
              "freeing a list chain");
}

// Walks the change list stored from first block by block, from its first:
// f (block period, block address, iterator at the block) answers false to
// stop.
template <typename F>
void walk_stored_chlist(dbe_finfo_t* fi, ss_uint4_t cpnum, dbe_daddr_t first, F f)
{
    dbe_chlist_t* cl = dbe_chlist_init(fi->fi_svf, fi->fi_cache, fi->fi_freelist, cpnum, first);
    dbe_chlist_iter_t* it = dbe_chlist_iterinit(cl);
    // The body runs before the first advance, so f is called at least once, even when the list has
    // no stored block. The block address can then be DBE_DADDR_NULL, which callers that use it
    // must test for.
    do {
        ss_uint4_t b;
        dbe_daddr_t baddr;
        unsigned count;
        dbe_chlist_iterblockinfo(it, &b, &baddr, &count);
        if (!f(b, baddr, it)) {
            break;
        }
    } while (dbe_chlist_iternextblock(it));
    dbe_chlist_iterdone(it);
    dbe_chlist_done(cl);
}

}  // namespace

// ------------------------------------------------------------------ records

dbe_hdrrec_t* dbe_cpm_recordarea(dbe_cprec_t* rec)
{
    return &rec->cr_rec;
}

void dbe_cprec_done(dbe_cprec_t* rec)
{
    delete rec;
}

// Packs the record into its block; a null rec means the file's current record. Layout: type in
// byte 0, checkpoint number in bytes 1-4, timestamp in 5-8, previous list address in 9-12, header
// record from DBE_CPREC_RECOFFSET. dbe_cprec_read uses the same offsets, so both must change
// together.
void dbe_cprec_write(dbe_finfo_t* fi, dbe_cprec_t* rec)
{
    if (rec == nullptr) {
        rec = fi->fi_cprec;
    }
    ss_assert(rec != nullptr && rec->cr_addr != DBE_DADDR_NULL);
    char* buf;
    // The block is reached for writing only, so its old contents must not be relied on; the memset
    // below gives every byte outside the packed fields a defined value of zero.
    dbe_cache_slot_t* slot = dbe_cache_reach(fi->fi_cache, rec->cr_addr, DBE_CACHE_WRITEONLY, &buf, 0);
    ss_byte_t* b = reinterpret_cast<ss_byte_t*>(buf);
    std::memset(b, 0, fi->fi_blocksize);
    b[0] = static_cast<ss_byte_t>(rec->cr_type);
    ss_le_store4(b + 1, rec->cr_cpnum);
    ss_le_store4(b + 5, rec->cr_timestamp);
    ss_le_store4(b + 9, static_cast<ss_uint4_t>(rec->cr_prevcplist));
    dbe_hdrrec_pack(&rec->cr_rec, b + DBE_CPREC_RECOFFSET);
    dbe_cache_release(fi->fi_cache, slot, DBE_CACHE_DIRTY, 0);
}

// Reads the record at addr into rec, or into the file's current record, created on demand, when
// rec is null. Fields are first taken into locals, and rec is changed only after all checks have
// passed.
void dbe_cprec_read(dbe_finfo_t* fi, dbe_cprec_t* rec, dbe_daddr_t addr)
{
    if (rec == nullptr) {
        if (fi->fi_cprec == nullptr) {
            fi->fi_cprec = cprec_new();
        }
        rec = fi->fi_cprec;
    }
    // The address comes from disk, so it is checked against the file size before the cache is
    // asked for the block.
    if (!dbe_list_addrok(addr, su_svf_getsize(fi->fi_svf))) {
        cprec_corrupt(__LINE__, addr, "address outside the file");
    }
    char* buf;
    dbe_cache_slot_t* slot = dbe_cache_reach(fi->fi_cache, addr, DBE_CACHE_READONLY, &buf, 0);
    const ss_byte_t* b = reinterpret_cast<const ss_byte_t*>(buf);
    int type = b[0];
    ss_uint4_t cpnum = ss_le_load4(b + 1);
    ss_uint4_t ts = ss_le_load4(b + 5);
    dbe_daddr_t prev = static_cast<dbe_daddr_t>(ss_le_load4(b + 9));
    dbe_hdrrec_t hr;
    dbe_hdrrec_unpack(&hr, b + DBE_CPREC_RECOFFSET);
    // Everything needed has been copied out of the buffer by now; b and buf must not be used after
    // the release.
    dbe_cache_release(fi->fi_cache, slot, DBE_CACHE_CLEAN, 0);
    if (type != DBE_BLOCK_CPRECORD && type != DBE_BLOCK_SSRECORD) {
        char what[64];
        std::snprintf(what, sizeof what, "block type %d (%s)", type, dbe_blocktype_name(type));
        cprec_corrupt(__LINE__, addr, what);
    }
    // The checkpoint number is stored twice, in the block's own head and in the packed header
    // record. A mismatch means the two parts do not belong together.
    if (hr.hr_cpnum != cpnum) {
        cprec_corrupt(__LINE__, addr, "header record of another checkpoint");
    }
    rec->cr_addr = addr;
    rec->cr_type = type;
    rec->cr_cpnum = cpnum;
    rec->cr_timestamp = ts;
    rec->cr_prevcplist = prev;
    rec->cr_rec = hr;
}

// Reads the record of live checkpoint n of the file into rec, checking that
// it is n's.
static void cprec_readlive(dbe_finfo_t* fi, dbe_cprec_t* rec, ss_uint4_t n)
{
    dbe_daddr_t addr = dbe_cplist_getaddr(fi->fi_cplist, n);
    dbe_cprec_read(fi, rec, addr);
    if (rec->cr_cpnum != n) {
        cprec_corrupt(__LINE__, addr, "record of another checkpoint than the list says");
    }
}

// ------------------------------------------------------------------ manager

dbe_cpm_t* dbe_cpm_init(dbe_file_t* file)
{
    // The manager borrows the file set: dbe_cpm_done deletes the manager alone, and the file must
    // outlive it.
    dbe_cpm_t* cpm = new dbe_cpm_t;
    cpm->cpm_type = DBE_BLOCK_CPRECORD;
    cpm->cpm_cpnum = 0;
    cpm->cpm_file = file;
    cpm->cpm_delcpnum = 0;
    cpm->cpm_nextcpnum = 0;
    cpm->cpm_prevcpnum = 0;
    // Minus one means no flush is under way; zero or more is the number of the file whose cache is
    // being flushed.
    cpm->cpm_flushfile = -1;
    cpm->cpm_timestamp = 0;
    return cpm;
}

void dbe_cpm_done(dbe_cpm_t* cpm)
{
    delete cpm;
}

// Starts the record of checkpoint cpm_cpnum in one file, in memory only. The block itself is
// written by dbe_cpm_savefile, once the addresses of the saved lists are known.
void dbe_cpm_createrecord(dbe_cpm_t* cpm, dbe_finfo_t* fi)
{
    ss_uint4_t c = cpm->cpm_cpnum;
    if (fi->fi_cprec == nullptr) {
        fi->fi_cprec = cprec_new();
    }
    dbe_cprec_t* rec = fi->fi_cprec;
    dbe_daddr_t addr;
    cpm_check(__LINE__, dbe_freelist_alloc(fi->fi_freelist, &addr), "allocating the record block");
    // The add is refused when the number is already in the list, so a checkpoint number must not
    // be reused while its checkpoint is alive.
    if (!dbe_cplist_add(fi->fi_cplist, c, addr)) {
        cpm_fail(__LINE__, DBE_ERR_REDEFINITION, "adding the checkpoint to the checkpoint list");
    }
    rec->cr_addr = addr;
    rec->cr_type = cpm->cpm_type;
    rec->cr_cpnum = c;
    rec->cr_timestamp = cpm->cpm_timestamp;
    // Words 8-27 and 29 keep what an earlier checkpoint of this run left.
    dbe_hdrrec_t* hr = &rec->cr_rec;
    hr->hr_cpnum = c;
    hr->hr_tamselroot = DBE_DADDR_NULL;
    hr->hr_storageroot = DBE_DADDR_NULL;
    hr->hr_freelistaddr = DBE_DADDR_NULL;
    hr->hr_chlistaddr = DBE_DADDR_NULL;
    hr->hr_cplistaddr = DBE_DADDR_NULL;
    hr->hr_trxlistaddr = DBE_DADDR_NULL;
    hr->hr_mmiaddr = 0;
    hr->hr_nblocks = 0;
    dbe_daddr_t first;
    // Saved after the add, so the chain named by the record already contains this checkpoint.
    // dbe_cpm_reconcilecplist depends on that when it compares the lists.
    cpm_check(__LINE__, dbe_cplist_save(fi->fi_cplist, c, &first), "saving the checkpoint list");
    hr->hr_cplistaddr = first;
    // Remembers the chain the header names now. The header will move on to a new chain, and
    // dbe_cpm_movechlist needs this address to free the old one.
    rec->cr_prevcplist = dbe_header_getcplistaddr(fi->fi_header);
}

void dbe_cpm_newcprecords(dbe_cpm_t* cpm, ss_uint4_t cpnum, int type, ss_uint4_t timestamp)
{
    ss_assert(type == DBE_BLOCK_CPRECORD || type == DBE_BLOCK_SSRECORD);
    // The previous checkpoint's flush must have run to its end, as the records about to be
    // refilled are shared by all checkpoints of the run.
    ss_assert(cpm->cpm_flushfile == -1);
    cpm->cpm_cpnum = cpnum;
    cpm->cpm_type = type;
    cpm->cpm_timestamp = timestamp;
    for_each_file(cpm, [cpm](dbe_finfo_t* fi) { dbe_cpm_createrecord(cpm, fi); });
}

// Saves one file's free list and change list, then its record. Both lists are saved under the next
// period: for checkpoint 7 they are stored with number 8. The record goes last because it must
// carry the addresses the two saves return.
void dbe_cpm_savefile(dbe_cpm_t* cpm, dbe_finfo_t* fi)
{
    ss_uint4_t next = cpm->cpm_cpnum + 1;
    dbe_hdrrec_t* hr = &fi->fi_cprec->cr_rec;
    // The change list's save must allocate nothing after the free list is
    // saved: its block is reserved first.
    cpm_check(__LINE__, dbe_chlist_flush(fi->fi_chlist), "preparing the change list save");
    dbe_daddr_t first, nblocks;
    cpm_check(__LINE__, dbe_freelist_save(fi->fi_freelist, next, &first, &nblocks), "saving the free list");
    hr->hr_freelistaddr = first;
    hr->hr_nblocks = nblocks;
    cpm_check(__LINE__, dbe_chlist_save(fi->fi_chlist, next, &first), "saving the change list");
    hr->hr_chlistaddr = first;
    dbe_cprec_write(fi, nullptr);
    dbe_cache_flushbegin(fi->fi_cache);
}

// Fills the index file's record and then saves every file. The transaction lists take their blocks
// from the free list, so they must be complete before dbe_cpm_savefile stores it; otherwise the
// saved free list would still offer blocks that are in use.
void dbe_cpm_savecpdata(dbe_cpm_t* cpm, dbe_trxbuf_t* trxbuf, dbe_rtrx_t* rtrx, dbe_daddr_t seqlistaddr,
                        dbe_daddr_t tamselroot, dbe_daddr_t storageroot, dbe_daddr_t mmiaddr)
{
    ss_uint4_t c = cpm->cpm_cpnum;
    dbe_finfo_t* fi = index_file(cpm);
    dbe_hdrrec_t* hr = &fi->fi_cprec->cr_rec;
    hr->hr_tamselroot = tamselroot;
    hr->hr_storageroot = storageroot;
    hr->hr_mmiaddr = mmiaddr;

    ss_assert(trxbuf != nullptr);
    trxsave_t s;
    s.w5 = dbe_trxlist_initwrite(fi->fi_cache, fi->fi_freelist, c, DBE_BLOCK_TRXLIST);
    s.w13 = dbe_trxlist_initwrite(fi->fi_cache, fi->fi_freelist, c, DBE_BLOCK_STMTTRXLIST);
    s.rc = 0;
    // One walk feeds both writers through the callbacks. The walk itself returns nothing, so
    // failures are looked up in s.rc afterwards.
    dbe_trxbuf_walksave(trxbuf, trxsave_add5, trxsave_add13, &s);
    cpm_check(__LINE__, s.rc, "saving the transaction buffer");
    cpm_check(__LINE__, dbe_trxlist_closewrite(s.w5, &hr->hr_trxlistaddr), "saving the transaction list");
    cpm_check(__LINE__, dbe_trxlist_closewrite(s.w13, &hr->hr_stmttrxlistaddr),
              "saving the statement list");
    dbe_trxlist_donewrite(s.w5);
    dbe_trxlist_donewrite(s.w13);
    hr->hr_reptrxlistaddr = 0;  // saved only when there is a table
    if (rtrx != nullptr) {
        cpm_check(__LINE__, dbe_rtrx_save(rtrx, fi->fi_cache, fi->fi_freelist, c, &hr->hr_reptrxlistaddr),
                  "saving the replication transaction list");
    }
    hr->hr_seqlistaddr = seqlistaddr;

    for_each_file(cpm, [cpm](dbe_finfo_t* f) { dbe_cpm_savefile(cpm, f); });
    // Arms dbe_cpm_flushstep, which must now be called until it returns 0 before the headers can
    // be updated.
    cpm->cpm_flushfile = 0;
}

// Does one portion of the flush, one file at a time. Returns 1 while the caller must call again
// and 0 when the flush is finished or none is under way. With two files cpm_flushfile goes 0, 1,
// then -1.
int dbe_cpm_flushstep(dbe_cpm_t* cpm)
{
    if (cpm->cpm_flushfile < 0) {
        return 0;
    }
    dbe_finfo_t* fi = dbe_file_getfinfo(cpm->cpm_file, cpm->cpm_flushfile);
    if (fi != nullptr && dbe_cache_flushstep(fi->fi_cache, FLUSHSTEP_BLOCKS) != 0) {
        return 1;
    }
    cpm->cpm_flushfile++;
    if (dbe_file_getfinfo(cpm->cpm_file, cpm->cpm_flushfile) != nullptr) {
        return 1;
    }
    cpm->cpm_flushfile = -1;
    return 0;
}

// Clearing the pointer makes a repeated call harmless, so both users can call it without knowing
// whether a copy exists.
static void drop_savedheader(dbe_finfo_t* fi)
{
    if (fi->fi_savedheader != nullptr) {
        dbe_header_done(fi->fi_savedheader);
        fi->fi_savedheader = nullptr;
    }
}

// Points the in-memory header at the finished checkpoint and opens the next period: after
// checkpoint 7 the header carries number 8. It does not write the header to disk.
void dbe_cpm_updateheader(dbe_cpm_t* cpm, dbe_finfo_t* fi)
{
    ss_uint4_t next = cpm->cpm_cpnum + 1;
    drop_savedheader(fi);
    // The record brings its own list address and checkpoint number, so it must be set first and
    // the header's own values after it.
    dbe_header_setrec(fi->fi_header, &fi->fi_cprec->cr_rec);
    dbe_daddr_t first;
    cpm_check(__LINE__, dbe_cplist_save(fi->fi_cplist, next, &first), "saving the checkpoint list");
    dbe_header_setcplistaddr(fi->fi_header, first);
    dbe_header_setcpnum(fi->fi_header, next);
}

void dbe_cpm_updateheaders(dbe_cpm_t* cpm)
{
    // Headers may name the new checkpoint only when its blocks have been flushed; before that, a
    // header could lead to blocks that are not on disk.
    ss_assert(cpm->cpm_flushfile == -1);
    for_each_file(cpm, [cpm](dbe_finfo_t* fi) { dbe_cpm_updateheader(cpm, fi); });
}

// Looks only at the direct predecessor of n and returns 0 when there is none or when it is not a
// DBE_BLOCK_CPRECORD. It does not search further back: with 3 a CPRECORD and 5 an SSRECORD, the
// answer for 7 is 0.
ss_uint4_t dbe_cpm_getprevcheckpoint(dbe_cpm_t* cpm, ss_uint4_t n)
{
    dbe_finfo_t* fi = index_file(cpm);
    ss_uint4_t p = dbe_cplist_prev(fi->fi_cplist, n);
    if (p == 0) {
        return 0;
    }
    // A local record is used so that the file's current record, which later steps still need, is
    // not overwritten.
    dbe_cprec_t rec;
    cprec_readlive(fi, &rec, p);
    return rec.cr_type == DBE_BLOCK_CPRECORD ? p : 0;
}

void dbe_cpm_removecp(dbe_cpm_t* cpm, dbe_finfo_t* fi)
{
    ss_uint4_t d = cpm->cpm_delcpnum;
    drop_savedheader(fi);
    // A file that does not know the checkpoint keeps its list. fi_savedheader stays null here,
    // which tells dbe_cpm_freeoldversions that there is no old chain to free.
    if (!dbe_cplist_exists(fi->fi_cplist, d)) {
        return;
    }
    // The copy keeps the old checkpoint list chain until the headers that no
    // longer name it are written.
    fi->fi_savedheader = dbe_header_copy(fi->fi_header);
    dbe_cplist_remove(fi->fi_cplist, d);
    dbe_daddr_t first;
    cpm_check(__LINE__, dbe_cplist_save(fi->fi_cplist, cpm->cpm_cpnum + 1, &first),
              "saving the checkpoint list");
    dbe_header_setcplistaddr(fi->fi_header, first);
}

// Frees what only the deleted checkpoint d could still see. Example with live checkpoints 3, 5 and
// 8, deleting 5: in 8's change list, blocks of periods above 5 are searched and entries written in
// periods 4 and 5 are freed. An entry of period 3 stays, since checkpoint 3 uses it, and one of
// period 6 was never part of 5.
void dbe_cpm_freeoldversions(dbe_cpm_t* cpm, dbe_finfo_t* fi)
{
    ss_uint4_t cur = cpm->cpm_cpnum + 1;
    ss_uint4_t d = cpm->cpm_delcpnum;
    ss_uint4_t p = cpm->cpm_prevcpnum;
    ss_uint4_t n = cpm->cpm_nextcpnum;
    if (fi->fi_savedheader != nullptr) {
        free_chain(fi, __LINE__, cur, dbe_header_getcplistaddr(fi->fi_savedheader), DBE_BLOCK_CPLIST);
        drop_savedheader(fi);
    }
    // Without a later checkpoint in this file there is no stored change list to search.
    if (n == 0 || !dbe_cplist_exists(fi->fi_cplist, n)) {
        return;
    }
    // The versions written after p and replaced before n: n's change list
    // holds them in its blocks of periods after d.
    dbe_cprec_t rec;
    cprec_readlive(fi, &rec, n);
    if (rec.cr_rec.hr_chlistaddr == DBE_DADDR_NULL) {
        return;
    }
    auto freeolder = [&](ss_uint4_t b, dbe_daddr_t, dbe_chlist_iter_t* it) {
        // Ends the walk at the first block of period d or earlier, which relies on the chain
        // running from newer to older periods.
        if (dbe_cpnum_cmp(b, d) <= 0) {
            return false;
        }
        ss_uint4_t e;
        dbe_daddr_t a;
        while (dbe_chlist_iternext(it, &e, &a)) {
            if ((p == 0 || dbe_cpnum_cmp(e, p) > 0) && dbe_cpnum_cmp(e, d) <= 0) {
                cpm_check(__LINE__, dbe_freelist_free(fi->fi_freelist, a), "freeing an old version");
            }
        }
        return true;
    };
    walk_stored_chlist(fi, cur, rec.cr_rec.hr_chlistaddr, freeolder);
}

// Deletes checkpoint d in three passes over all files: take it out of the lists, write the
// headers, then free blocks. It can also be called for a d already gone from a list; the freeing
// pass still runs, as dbe_cpm_reconcilecplist needs.
void dbe_cpm_deletecp(dbe_cpm_t* cpm, ss_uint4_t d)
{
    dbe_cplist_t* cpl = index_file(cpm)->fi_cplist;
    cpm->cpm_delcpnum = d;
    // Both neighbours are looked up in the index file before d is removed and then serve for all
    // files.
    cpm->cpm_nextcpnum = dbe_cplist_next(cpl, d);
    cpm->cpm_prevcpnum = dbe_cplist_prev(cpl, d);
    for_each_file(cpm, [cpm](dbe_finfo_t* fi) { dbe_cpm_removecp(cpm, fi); });
    // This must stay between the two passes. If blocks were freed first, they could be reused
    // while the headers on disk still lead to them, and a crash then would leave a damaged
    // checkpoint list.
    dbe_file_writeheaders(cpm->cpm_file);
    for_each_file(cpm, [cpm](dbe_finfo_t* fi) { dbe_cpm_freeoldversions(cpm, fi); });
}

// Takes the change list stored with checkpoint c back into the live one, keeping only entries an
// earlier live checkpoint needs, then frees the checkpoint list chains that are no longer named by
// the header.
void dbe_cpm_movechlist(dbe_cpm_t* cpm, dbe_finfo_t* fi)
{
    ss_uint4_t c = cpm->cpm_cpnum;
    ss_uint4_t cur = c + 1;
    dbe_cprec_t* rec = fi->fi_cprec;
    ss_uint4_t p = dbe_cplist_prev(fi->fi_cplist, c);
    if (rec->cr_rec.hr_chlistaddr != DBE_DADDR_NULL) {
        dbe_chlist_t* work = nullptr;
        unsigned long nwork = 0;
        // The working list joins the live one when it holds entries.
        auto flushwork = [&]() {
            if (work != nullptr) {
                if (nwork > 0) {
                    cpm_check(__LINE__, dbe_chlist_merge(fi->fi_chlist, work), "merging change lists");
                }
                dbe_chlist_done(work);
                work = nullptr;
            }
        };
        ss_uint4_t prevb = 0;
        walk_stored_chlist(fi, cur, rec->cr_rec.hr_chlistaddr,
                           [&](ss_uint4_t b, dbe_daddr_t baddr, dbe_chlist_iter_t* it) {
            // A list without stored blocks still gives one call; there is nothing to take over
            // from it.
            if (baddr == DBE_DADDR_NULL) {
                return true;
            }
            // The stored block itself is now an old version.
            cpm_check(__LINE__, dbe_chlist_add(fi->fi_chlist, b, baddr), "adding to the change list");
            if (work == nullptr || b != prevb) {
                flushwork();
                // Finds the newest live checkpoint older than period b. With 3 and 5 alive before
                // c = 8, a block of period 7 gets p = 5 and keeps entries up to 5; a block of
                // period 5 gets p = 3 and keeps entries up to 3. p only moves back, so the blocks
                // must come in falling order of period.
                while (p != 0 && dbe_cpnum_cmp(p, b) >= 0) {
                    p = dbe_cplist_prev(fi->fi_cplist, p);
                }
                // The working list carries period b, not the current one, so the entries keep the
                // period in which their blocks were replaced.
                work = dbe_chlist_init(fi->fi_svf, fi->fi_cache, fi->fi_freelist, b, DBE_DADDR_NULL);
                nwork = 0;
                prevb = b;
            }
            // Entries above p belonged only to deleted checkpoints, whose
            // deletion freed them.
            ss_uint4_t e;
            dbe_daddr_t a;
            while (dbe_chlist_iternext(it, &e, &a)) {
                if (p != 0 && dbe_cpnum_cmp(e, p) <= 0) {
                    cpm_check(__LINE__, dbe_chlist_add(work, e, a), "adding to a change list");
                    nwork++;
                }
            }
            return true;
        });
        flushwork();
    }
    free_chain(fi, __LINE__, cur, rec->cr_rec.hr_cplistaddr, DBE_BLOCK_CPLIST);
    if (rec->cr_prevcplist != DBE_DADDR_NULL) {
        free_chain(fi, __LINE__, cur, rec->cr_prevcplist, DBE_BLOCK_CPLIST);
    }
}

// Enters the record's own block as written in period cpm_cpnum. When that checkpoint is deleted,
// its number lies above p and not above d, so dbe_cpm_freeoldversions frees the record through a
// later checkpoint's change list.
void dbe_cpm_chlistrecord(dbe_cpm_t* cpm, dbe_finfo_t* fi)
{
    cpm_check(__LINE__, dbe_chlist_add(fi->fi_chlist, cpm->cpm_cpnum, fi->fi_cprec->cr_addr),
              "adding the record to the change list");
}

// Hands the finished checkpoint's saved data over to the new period. It works from fi_cprec, so
// that must still hold the checkpoint's record, from dbe_cpm_createrecord or dbe_cpm_restorefile.
// The transaction and sequence lists exist in the index file alone.
void dbe_cpm_releasecpdata(dbe_cpm_t* cpm)
{
    ss_uint4_t cur = cpm->cpm_cpnum + 1;
    for_each_file(cpm, [cpm](dbe_finfo_t* fi) { dbe_cpm_movechlist(cpm, fi); });
    dbe_finfo_t* fi = index_file(cpm);
    const dbe_hdrrec_t* hr = &fi->fi_cprec->cr_rec;
    free_chain(fi, __LINE__, cur, hr->hr_trxlistaddr, DBE_BLOCK_TRXLIST);
    free_chain(fi, __LINE__, cur, hr->hr_stmttrxlistaddr, DBE_BLOCK_STMTTRXLIST);
    free_chain(fi, __LINE__, cur, hr->hr_reptrxlistaddr, DBE_BLOCK_RTRXLIST);
    free_chain(fi, __LINE__, cur, hr->hr_seqlistaddr, DBE_BLOCK_SEQLIST);
    for_each_file(cpm, [cpm](dbe_finfo_t* f) { dbe_cpm_chlistrecord(cpm, f); });
}

// Sets one file back to its newest live checkpoint q, making q + 1 the current period. Returns
// DBE_ERR_NOCHECKPOINT when the list is empty, before the header is touched.
int dbe_cpm_restorefile(dbe_cpm_t* cpm, dbe_finfo_t* fi)
{
    if (fi->fi_cplist == nullptr) {
        fi->fi_cplist = dbe_cplist_load(fi->fi_svf, fi->fi_cache, fi->fi_freelist, fi->fi_chlist,
                                        dbe_header_getcplistaddr(fi->fi_header));
    }
    ss_uint4_t q = dbe_cplist_last(fi->fi_cplist);
    if (q == 0) {
        return DBE_ERR_NOCHECKPOINT;
    }
    cpm->cpm_cpnum = q;
    if (fi->fi_cprec == nullptr) {
        fi->fi_cprec = cprec_new();
    }
    cprec_readlive(fi, fi->fi_cprec, q);
    // Setting the record replaces the header's list address with the one from the checkpoint's
    // start. The copy preserves the current address, whose list also reflects later deletions.
    dbe_header_t* copy = dbe_header_copy(fi->fi_header);
    dbe_header_setrec(fi->fi_header, &fi->fi_cprec->cr_rec);
    // The header starts without a change list of its own; the stored one stays reachable through
    // fi_cprec, where dbe_cpm_movechlist picks it up.
    dbe_header_setchlistaddr(fi->fi_header, DBE_DADDR_NULL);
    dbe_header_setcplistaddr(fi->fi_header, dbe_header_getcplistaddr(copy));
    dbe_header_setcpnum(fi->fi_header, q + 1);
    dbe_header_done(copy);
    return 0;
}

int dbe_cpm_restorelatest(dbe_cpm_t* cpm)
{
    int rc = 0;
    // The loop cannot be left early, so after a failure the remaining files are passed over. Files
    // restored before it stay restored.
    for_each_file(cpm, [cpm, &rc](dbe_finfo_t* fi) {
        if (rc == 0) {
            rc = dbe_cpm_restorefile(cpm, fi);
        }
    });
    if (rc != 0) {
        return rc;
    }
    dbe_cprec_t* rec = index_file(cpm)->fi_cprec;
    cpm->cpm_timestamp = rec->cr_timestamp;
    cpm->cpm_type = rec->cr_type;
    return 0;
}

// Brings the restored state in line with deletions made after the checkpoint began, by walking two
// lists from newest to oldest. Example: the record's list holds 3, 5, 7 and the live one 3, 7. The
// 7s match, 5 is missing from the live list and is deleted again, then the 3s match.
void dbe_cpm_reconcilecplist(dbe_cpm_t* cpm)
{
    dbe_finfo_t* fi = index_file(cpm);
    dbe_cplist_t* live = fi->fi_cplist;
    dbe_cplist_t* stored = dbe_cplist_load(fi->fi_svf, fi->fi_cache, fi->fi_freelist, fi->fi_chlist,
                                           fi->fi_cprec->cr_rec.hr_cplistaddr);
    ss_uint4_t r = dbe_cplist_last(stored);
    // Live entries newer than the record's last one have no counterpart there and would end in the
    // corruption branch below, so they go first.
    for (ss_uint4_t s = dbe_cplist_last(live); s != 0 && dbe_cpnum_cmp(s, r) > 0;
         s = dbe_cplist_last(live)) {
        dbe_cplist_remove(live, s);
    }
    ss_uint4_t s = dbe_cplist_last(live);
    while (r != 0) {
        // r and s are checkpoint numbers, not positions in a list, so they remain usable after
        // dbe_cpm_deletecp has changed the live list.
        if (s == r) {
            r = dbe_cplist_prev(stored, r);
            s = dbe_cplist_prev(live, s);
        } else if (s == 0 || dbe_cpnum_cmp(s, r) < 0) {
            // r was alive when the restored checkpoint began and has been
            // deleted since: delete it again in the restored state.
            dbe_cpm_deletecp(cpm, r);
            r = dbe_cplist_prev(stored, r);
        } else {
            // A live checkpoint that the restored record's list never had.
            dbe_cplist_done(stored);
            cprec_corrupt(__LINE__, fi->fi_cprec->cr_addr,
                          "the live checkpoint list holds a checkpoint its list does not");
        }
    }
    dbe_cplist_done(stored);
}

ss_uint4_t dbe_cpm_gettimestamp(dbe_cpm_t* cpm)
{
    return cpm->cpm_timestamp;
}

// The index file's list answers for the whole set; the result is 0 when no checkpoint is alive.
ss_uint4_t dbe_cpm_getlastcp(dbe_cpm_t* cpm)
{
    return dbe_cplist_last(index_file(cpm)->fi_cplist);
}

bool dbe_cpm_cpexists(dbe_cpm_t* cpm, ss_uint4_t cpnum)
{
    return dbe_cplist_exists(index_file(cpm)->fi_cplist, cpnum);
}
