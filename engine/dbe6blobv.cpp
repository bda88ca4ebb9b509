// dbe6blobv: blob references, the blob manager, blob values with their read
// and write streams, the deletion of a row's blobs and reference sets.
// Layout and contract in dbe6blob.h.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/dbe6blob.h"
#include "engine/dbe6bsea.h"
#include "engine/dbe6finf.h"
#include "engine/dbe6log.h"
#include "engine/dbe6mmi.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0rbtr.h"
#include "types/rs0aval.h"
#include "types/rs0avcv.h"
#include "types/uti0dyn.h"

namespace {

// First block address of a blob that has no blocks yet. dbe_blobva_delete tests for it before it
// touches the chain.
constexpr dbe_daddr_t NIL = DBE_DADDR_NULL;
// Blocks to prefetch when a value is read or copied; the index image reader uses its own figure.
constexpr unsigned READAHEAD = 5;
// Bytes of the limit that the blob value's header and reference take: the
// inline prefix is limit - 18 bytes.
constexpr va_index_t LIMIT_OVERHEAD = 18;

// Does not return, so callers go on as if the failed check had passed and must free what they hold
// before the call. The line is the caller's, so the report points at the check that failed.
[[noreturn]] void value_corrupt(int line, const char* problem) {
    char text[160];
    std::snprintf(text, sizeof text, "blob value: %s", problem);
    dbe_db_printfileerror(SS_SRC_FILE, line, 0, text);
}

// The file index comes from a stored byte and can name any of 256 files, so it is checked here
// before the chain is reached.
dbe_finfo_t* reffile(dbe_blobmgr_t* mgr, const dbe_blobref_t* ref) {
    dbe_finfo_t* fi = dbe_file_getfinfo(mgr->bm_file, ref->br_fileindex);
    if (fi == nullptr) {
        value_corrupt(__LINE__, "reference to a blob file that does not exist");
    }
    return fi;
}

// Called after the blob object exists, because the record needs the new blob id, and before any
// data is written, so that the start record comes ahead of the blob's data records. A database
// without a log counts as success.
int logstart(dbe_blobmgr_t* mgr, ss_uint4_t trxid, const dbe_blobref_t* ref) {
    dbe_log_t* log = mgr->bm_file->f_log;
    if (log == nullptr) {
        return DBE_RC_SUCC;
    }
    ss_byte_t buf[DBE_BLOBREF_SIZE];
    dbe_blobref_savebuf(ref, buf);
    return dbe_log_put(log, DBE_LOGREC_BLOBSTART, trxid, buf, DBE_BLOBREF_SIZE, nullptr);
}

// A blob value of n inline bytes from data (zeros where data is null) and
// the reference.
void makeblobva(dynva_t* p_va, const void* data, va_index_t n, const dbe_blobref_t* ref) {
    ss_byte_t rb[DBE_BLOBREF_SIZE];
    dbe_blobref_savebuf(ref, rb);
    dynva_setblobdata(p_va, data, n, rb, DBE_BLOBREF_SIZE);
    // With no source data the prefix has its length but no contents yet. The zeros keep undefined
    // bytes out of the value until dbe_blobva_releasewrite fills them in.
    if (data == nullptr) {
        std::memset(va_getdataptr(*p_va), 0, n);
    }
}

// Byte-stream adapters over a blob reader.
std::size_t bs_read(void* ctx, char* buf, std::size_t n) {
    return dbe_blob_read(static_cast<dbe_blob_t*>(ctx), buf, n);
}
char* bs_reach(void* ctx, std::size_t* p_len) {
    return dbe_blob_reachread(static_cast<dbe_blob_t*>(ctx), p_len);
}
void bs_release(void* ctx, std::size_t n) { dbe_blob_releaseread(static_cast<dbe_blob_t*>(ctx), n); }
// The stream owns the blob reader, and this callback is what ends it.
void bs_done(void* ctx) { dbe_blob_doneread(static_cast<dbe_blob_t*>(ctx)); }

// Orders by id alone, as the signed difference, so the order survives a wrap of the id counter:
// 4294967295 against 1 gives -2 and sorts first. The ids in one set must lie less than 2147483648
// apart for the order to be consistent.
int refcmp(void* a, void* b) {
    return static_cast<ss_int4_t>(static_cast<dbe_blobref_t*>(a)->br_id -
                                  static_cast<dbe_blobref_t*>(b)->br_id);
}
void reffree(void* e) { SsMemFree(e); }

}  // namespace

// ---- references -------------------------------------------------------------

void dbe_blobref_loadbuf(dbe_blobref_t* ref, const void* buf) {
    // Decodes without checking. The size is checked in dbe_blobref_loadva and the file index in
    // reffile.
    const ss_byte_t* p = static_cast<const ss_byte_t*>(buf);
    ref->br_id = ss_le_load4(p);
    ref->br_size = ss_le_load4(p + 4);
    ref->br_fileindex = p[8];
    ref->br_firstaddr = ss_le_load4(p + 9);
}

void dbe_blobref_savebuf(const dbe_blobref_t* ref, void* buf) {
    ss_byte_t* p = static_cast<ss_byte_t*>(buf);
    ss_le_store4(p, ref->br_id);
    ss_le_store4(p + 4, ref->br_size);
    // One byte is stored, so a file index must stay within 0 to 255.
    p[8] = static_cast<ss_byte_t>(ref->br_fileindex);
    ss_le_store4(p + 9, ref->br_firstaddr);
}

void dbe_blobref_loadva(dbe_blobref_t* ref, const va_t* va) {
    va_index_t n;
    const ss_byte_t* d = va_getdata(va, &n);
    // Must come before the subtraction below: with 12 data bytes the reference would start ahead
    // of the data.
    if (n < DBE_BLOBREF_SIZE) {
        value_corrupt(__LINE__, "fewer than 13 data bytes");
    }
    dbe_blobref_loadbuf(ref, d + n - DBE_BLOBREF_SIZE);
    // This also rejects 4294967295, the form in which an unknown size of -1 is stored, so a value
    // taken from a write stream that was never closed does not load if its size was not declared.
    if (ref->br_size > DBE_BLOB_MAXSIZE) {
        value_corrupt(__LINE__, "size above 2147483647");
    }
}

// Overwrites the last 13 data bytes in place. The value's length and inline prefix stay as they
// are, so the value must already have room for a reference.
void dbe_blobref_saveva(const dbe_blobref_t* ref, va_t* va) {
    va_index_t n;
    ss_byte_t* d = va_getdata(va, &n);
    ss_assert(n >= DBE_BLOBREF_SIZE);
    dbe_blobref_savebuf(ref, d + n - DBE_BLOBREF_SIZE);
}

// The caller owns the result and releases it with SsMemFree; in a reference set the tree does that
// through reffree.
dbe_blobref_t* dbe_blobref_dup(const dbe_blobref_t* ref) {
    dbe_blobref_t* r = static_cast<dbe_blobref_t*>(SsMemAlloc(sizeof(dbe_blobref_t)));
    *r = *ref;
    return r;
}

ss_uint4_t dbe_blobref_getsizeofva(const va_t* va) {
    dbe_blobref_t ref;
    dbe_blobref_loadva(&ref, va);
    return ref.br_size;
}

// ---- blob manager -------------------------------------------------------------

dbe_blobmgr_t* dbe_blobmgr_init(dbe_iomgr_t* iomgr, dbe_file_t* file, dbe_counter_t* ctr,
                                ss_uint4_t maxsize) {
    // The manager only borrows the three pointers; dbe_blobmgr_done frees the structure alone, so
    // they must outlive it.
    dbe_blobmgr_t* mgr = static_cast<dbe_blobmgr_t*>(SsMemAlloc(sizeof(dbe_blobmgr_t)));
    mgr->bm_iomgr = iomgr;
    mgr->bm_file = file;
    mgr->bm_ctr = ctr;
    mgr->bm_maxsize = maxsize;
    return mgr;
}

void dbe_blobmgr_done(dbe_blobmgr_t* mgr) { SsMemFree(mgr); }

dbe_finfo_t* dbe_blobmgr_choosefile(dbe_blobmgr_t* mgr, long size, int* p_fileindex) {
    su_pa_t* files = mgr->bm_file->f_blobfiles;
    if (files == nullptr) {
        *p_fileindex = 0;
        return mgr->bm_file->f_indexfile;
    }
    // Files 1 to n - 1 follow the index file 0: the first file k in which
    // the blob takes ten blocks or more decides (file k - 1, file 1 for k 1).
    int n = static_cast<int>(su_pa_size(files));
    // Stands when the blob takes ten whole blocks or more in every file that was looked at; with
    // no file besides the index file it is 0.
    int choice = n - 1;
    for (int k = 1; k < n; k++) {
        dbe_finfo_t* fi = dbe_file_getfinfo(mgr->bm_file, k);
        // The first file with a quotient of 9 or less ends the search, and the file before it is
        // taken. With blocks of 8192 and 65536 bytes in files 1 and 2, 100000 bytes give 12 and 1,
        // so k is 2 and file 1 is chosen; 1000000 bytes give 122 and 15, so the last file is. An
        // unknown size of -1 divides to 0 and goes to the first file present.
        if (fi != nullptr && size / static_cast<long>(fi->fi_blocksize) <= 9) {
            choice = k == 1 ? 1 : k - 1;
            break;
        }
    }
    *p_fileindex = choice;
    return dbe_file_getfinfo(mgr->bm_file, choice);
}

// ---- the main-memory index image ------------------------------------------------

namespace {

void* image_writeinit(void* ctx, int* p_rc) {
    dbe_blobmgr_t* mgr = static_cast<dbe_blobmgr_t*>(ctx);
    ss_uint4_t id;
    *p_rc = DBE_RC_SUCC;
    // The length of the image is not known in advance, hence -1. The id is dropped because the
    // image is found again by the address that image_writeclose returns.
    return dbe_blob_initwrite(mgr->bm_iomgr, mgr->bm_file->f_indexfile, mgr->bm_ctr, -1, nullptr, false,
                              0, &id);
}
int image_write(void* w, const ss_byte_t* data, std::size_t n) {
    return dbe_blob_write(static_cast<dbe_blob_t*>(w), reinterpret_cast<const char*>(data), n);
}
int image_writeclose(void* w, dbe_daddr_t* p_addr) {
    dbe_blob_t* b = static_cast<dbe_blob_t*>(w);
    // The address is read after the close and before the free, which ends the handle; the caller
    // must not use it again, nor abort it.
    dbe_blob_closewrite(b);
    *p_addr = dbe_blob_getfirstaddr(b);
    dbe_blob_free(b);
    return DBE_RC_SUCC;
}
void image_writeabort(void* w) { dbe_blob_abortwrite(static_cast<dbe_blob_t*>(w)); }
void* image_readinit(void* ctx, dbe_daddr_t addr) {
    dbe_blobmgr_t* mgr = static_cast<dbe_blobmgr_t*>(ctx);
    return dbe_blob_initread(mgr->bm_iomgr, mgr->bm_file->f_indexfile, addr, 8);
}
std::size_t image_read(void* r, ss_byte_t* buf, std::size_t n) {
    return dbe_blob_read(static_cast<dbe_blob_t*>(r), reinterpret_cast<char*>(buf), n);
}
void image_readdone(void* r) { dbe_blob_doneread(static_cast<dbe_blob_t*>(r)); }
int image_delete(void* ctx, dbe_daddr_t addr) {
    dbe_blobmgr_t* mgr = static_cast<dbe_blobmgr_t*>(ctx);
    dbe_blob_delete(mgr->bm_iomgr, mgr->bm_file->f_indexfile, mgr->bm_ctr, addr);
    return DBE_RC_SUCC;
}

}  // namespace

// The manager itself becomes the context of the callbacks, so it must live as long as the table is
// in use.
void dbe_blobmgr_mmiimageio(dbe_blobmgr_t* mgr, dbe_mmi_imageio_t* io) {
    io->io_ctx = mgr;
    io->io_writeinit = image_writeinit;
    io->io_write = image_write;
    io->io_writeclose = image_writeclose;
    io->io_writeabort = image_writeabort;
    io->io_readinit = image_readinit;
    io->io_read = image_read;
    io->io_readdone = image_readdone;
    io->io_delete = image_delete;
}

// ---- blob values -------------------------------------------------------------

int dbe_blobva_writeaval(rs_sysi_t* cd, dbe_blobmgr_t* mgr, rs_atype_t* atype, rs_aval_t* aval,
                         va_index_t limit, ss_uint4_t trxid) {
    // Keeps the subtraction below from going to zero or under it, so there is room for at least
    // one inline byte.
    ss_assert(limit > LIMIT_OVERHEAD);
    va_index_t size;
    const char* data = rs_aval_chardata(cd, atype, aval, &size);
    // The prefix is a copy for quick access; the blob still receives the whole value. With a limit
    // of 100, a value of 30 bytes is inline in full and one of 5000 bytes has its first 82 there.
    va_index_t ninline = std::min(size, limit - LIMIT_OVERHEAD);
    dbe_blobref_t ref;
    ref.br_size = size;
    ref.br_firstaddr = NIL;
    dbe_finfo_t* fi = dbe_blobmgr_choosefile(mgr, static_cast<long>(size), &ref.br_fileindex);
    // Comes before the start record because it supplies the blob id that the record carries.
    dbe_blob_t* b = dbe_blob_initwrite(mgr->bm_iomgr, fi, mgr->bm_ctr, static_cast<long>(size),
                                       mgr->bm_file->f_log, true, trxid, &ref.br_id);
    int rc = logstart(mgr, trxid, &ref);
    if (rc == DBE_RC_SUCC) {
        rc = dbe_blob_write(b, data, size);
    }
    // The attribute value has not been touched up to here, so giving the blob back is all the
    // undoing needed.
    if (rc != DBE_RC_SUCC) {
        dbe_blob_abortwrite(b);
        return rc;
    }
    dbe_blob_closewrite(b);
    // Size and first address are taken from the closed blob, and before it is freed; only now is
    // the reference complete.
    ref.br_size = static_cast<ss_uint4_t>(dbe_blob_getsize(b));
    ref.br_firstaddr = dbe_blob_getfirstaddr(b);
    dbe_blob_free(b);
    dynva_t va = nullptr;
    // The prefix is copied out while data still points into the attribute value, which the next
    // call replaces.
    makeblobva(&va, data, ninline, &ref);
    rs_aval_setva(cd, atype, aval, va);
    dynva_free(&va);
    return DBE_RC_SUCC;
}

int dbe_blobva_readtoaval(rs_sysi_t* cd, dbe_blobmgr_t* mgr, const va_t* blobva, rs_atype_t* atype,
                          rs_aval_t* aval) {
    dbe_blobref_t ref;
    dbe_blobref_loadva(&ref, blobva);
    dbe_finfo_t* fi = reffile(mgr, &ref);
    // Gives the attribute value a buffer of the full size, and the blob is then read straight into
    // it. The inline prefix is not used, since the chain holds those bytes too.
    rs_aval_setchar(cd, atype, aval, nullptr, ref.br_size);
    char* data = rs_aval_chardata(cd, atype, aval, nullptr);
    dbe_blob_t* b = dbe_blob_initread(mgr->bm_iomgr, fi, ref.br_firstaddr, READAHEAD);
    std::size_t n = dbe_blob_read(b, data, ref.br_size);
    dbe_blob_doneread(b);
    if (n < ref.br_size) {
        // The chain holds less than the reference promises: never hand out
        // bytes that were not read.
        rs_aval_freebuf(cd, atype, aval);
        return DBE_ERR_FAILED;
    }
    return DBE_RC_SUCC;
}

int dbe_blobref_openread(dbe_blobmgr_t* mgr, const dbe_blobref_t* ref, su_bstream_t** p_bs) {
    dbe_finfo_t* fi = reffile(mgr, ref);
    // The reader takes the address by value, so neither the reference nor the blob value it came
    // from is needed once the stream is open.
    dbe_blob_t* b = dbe_blob_initread(mgr->bm_iomgr, fi, ref->br_firstaddr, READAHEAD);
    *p_bs = su_bstream_initread(bs_read, bs_reach, bs_release, bs_done, nullptr, b);
    return DBE_RC_SUCC;
}

int dbe_blobva_openread(dbe_blobmgr_t* mgr, const va_t* blobva, su_bstream_t** p_bs) {
    dbe_blobref_t ref;
    dbe_blobref_loadva(&ref, blobva);
    return dbe_blobref_openread(mgr, &ref, p_bs);
}

int dbe_blobva_delete(dbe_blobmgr_t* mgr, const va_t* blobva) {
    dbe_blobref_t ref;
    dbe_blobref_loadva(&ref, blobva);
    dbe_finfo_t* fi = reffile(mgr, &ref);
    // An address of -1 means that no chain was recorded, so there is nothing to give back.
    if (ref.br_firstaddr != NIL) {
        dbe_blob_delete(mgr->bm_iomgr, fi, mgr->bm_ctr, ref.br_firstaddr);
    }
    return DBE_RC_SUCC;
}

int dbe_blobva_deletetupleblobs(dbe_blobmgr_t* mgr, const vtpl_t* row) {
    // The blob-attribute list (the row's last field) marks the fields that
    // hold blob values.
    ss_uint4_t nflags = 0;
    // One flag per field, counted from the first. The array is ours to free, also ahead of
    // value_corrupt, which does not come back.
    int* flags = dbe_srk_getblobflags(row, 0, &nflags);
    int firstrc = DBE_RC_SUCC;
    ss_uint4_t i = 0;
    const va_t* va = vtpl_firstva(row);
    for (; va != nullptr && i < nflags; va = vtpl_nextva(row, va), i++) {
        if (flags[i] == 0) {
            continue;
        }
        // The last field is the list itself and cannot be a blob value, so a flag on it is as
        // wrong as one on a plain field.
        if (!va_isblob(va) || vtpl_nextva(row, va) == nullptr) {
            SsMemFree(flags);
            value_corrupt(__LINE__, "blob-attribute list names a field without a blob value");
        }
        int rc = dbe_blobva_delete(mgr, va);
        // An error does not stop the loop: the remaining blobs are still deleted, and the first
        // error is the one returned.
        if (firstrc == DBE_RC_SUCC) {
            firstrc = rc;
        }
    }
    // The list may be longer than the row as long as the extra flags are 0. In a row of four
    // fields, flags 0 to 2 may be set; flag 3 fails in the loop above and flag 4 here.
    for (; i < nflags; i++) {
        if (flags[i] != 0) {
            SsMemFree(flags);
            value_corrupt(__LINE__, "blob-attribute list names a field the row does not have");
        }
    }
    SsMemFree(flags);
    return firstrc;
}

int dbe_blobva_copy(dbe_blobmgr_t* mgr, va_t* blobva, ss_uint4_t trxid) {
    dbe_blobref_t ref;
    dbe_blobref_loadva(&ref, blobva);
    dbe_finfo_t* fi = reffile(mgr, &ref);
    // The copy stays in the source's file, so the file index carries over; id, size and first
    // address are replaced below.
    dbe_blobref_t copy = ref;
    long size;
    dbe_blob_t* b = dbe_blob_initcopy(mgr->bm_iomgr, fi, mgr->bm_ctr, ref.br_firstaddr,
                                      mgr->bm_file->f_log, true, trxid, &copy.br_id, &size,
                                      READAHEAD);
    // The size comes from the source chain and is set before the start record, which includes it.
    copy.br_size = static_cast<ss_uint4_t>(size);
    int rc = logstart(mgr, trxid, &copy);
    if (rc == DBE_RC_SUCC) {
        rc = dbe_blob_copyblocks(b, &copy.br_firstaddr);
    }
    // Needed after success and failure alike, since the copier object exists in both cases.
    dbe_blob_donecopy(b);
    if (rc != DBE_RC_SUCC) {
        return rc;
    }
    // The value changes only once the copy is complete, so a failure leaves it referring to the
    // old blob.
    dbe_blobref_saveva(&copy, blobva);
    return DBE_RC_SUCC;
}

// ---- write streams --------------------------------------------------------------

dbe_blobva_stream_t* dbe_blobva_openwrite(dbe_blobmgr_t* mgr, long size, va_index_t limit,
                                          ss_uint4_t trxid) {
    ss_assert(limit > LIMIT_OVERHEAD);
    // Zeroed memory matters: a null ws_va marks that no piece has been released yet.
    dbe_blobva_stream_t* ws =
        static_cast<dbe_blobva_stream_t*>(SsMemCalloc(1, sizeof(dbe_blobva_stream_t)));
    dbe_finfo_t* fi = dbe_blobmgr_choosefile(mgr, size, &ws->ws_fileindex);
    ws->ws_inlinelen = limit - LIMIT_OVERHEAD;
    ws->ws_size = size;
    ws->ws_trxid = trxid;
    ws->ws_blob = dbe_blob_initwrite(mgr->bm_iomgr, fi, mgr->bm_ctr, size, mgr->bm_file->f_log,
                                     true, trxid, &ws->ws_ref.br_id);
    ws->ws_ref.br_size = static_cast<ss_uint4_t>(size);
    ws->ws_ref.br_fileindex = ws->ws_fileindex;
    ws->ws_ref.br_firstaddr = NIL;
    // A failed start record fails the first reach.
    ws->ws_blob->b_logrc = logstart(mgr, trxid, &ws->ws_ref);
    return ws;
}

int dbe_blobva_reachwrite(dbe_blobva_stream_t* ws, char** p_area, std::size_t* p_len) {
    int rc = dbe_blob_reachwrite(ws->ws_blob, p_area, p_len);
    // Remembered because the release gets only a byte count and has to copy the prefix from this
    // area. Each reach must therefore be followed by its own release before the next.
    ws->ws_area = *p_area;
    return rc;
}

void dbe_blobva_releasewrite(dbe_blobva_stream_t* ws, std::size_t n) {
    // The value is built at the first release, so a stream that released nothing has no value even
    // after it is closed.
    if (ws->ws_va == nullptr) {
        makeblobva(&ws->ws_va, nullptr, ws->ws_inlinelen, &ws->ws_ref);
    }
    // The inline prefix is the value's first bytes, however the writer's
    // areas cut them.
    ss_uint4_t done = ws->ws_blob->b_nbytes;
    // The count is read before the release below advances it and gives the area up. With 82 inline
    // bytes and areas of 50 and 200, the first release copies 50 bytes to offset 0, the second 32
    // bytes to offset 50, and later ones copy nothing.
    if (done < ws->ws_inlinelen) {
        std::size_t k = std::min<std::size_t>(n, ws->ws_inlinelen - done);
        std::memcpy(va_getdataptr(ws->ws_va) + done, ws->ws_area, k);
    }
    dbe_blob_releasewrite(ws->ws_blob, n);
}

// Puts the real size and first address into the value, which until now carried the declared size
// and -1. The value is to be fetched after this call and before dbe_blobva_donewrite, which frees
// it.
void dbe_blobva_closewrite(dbe_blobva_stream_t* ws) {
    dbe_blob_closewrite(ws->ws_blob);
    if (ws->ws_va != nullptr) {
        ws->ws_ref.br_size = static_cast<ss_uint4_t>(dbe_blob_getsize(ws->ws_blob));
        ws->ws_ref.br_firstaddr = dbe_blob_getfirstaddr(ws->ws_blob);
        dbe_blobref_saveva(&ws->ws_ref, ws->ws_va);
    }
}

void dbe_blobva_donewrite(dbe_blobva_stream_t* ws) {
    dbe_blobva_closewrite(ws);
    dbe_blob_free(ws->ws_blob);
    dynva_free(&ws->ws_va);
    SsMemFree(ws);
}

// Takes the place of dbe_blobva_donewrite when the write is given up; the value and the stream are
// gone afterwards.
void dbe_blobva_abortwrite(dbe_blobva_stream_t* ws) {
    dbe_blob_abortwrite(ws->ws_blob);
    dynva_free(&ws->ws_va);
    SsMemFree(ws);
}

// The stream keeps ownership, so a caller that needs the value beyond the stream must copy it.
va_t* dbe_blobva_getva(dbe_blobva_stream_t* ws) { return ws->ws_va; }

// ---- reference sets -----------------------------------------------------------

dbe_blobrefset_t* dbe_blobrefset_init() {
    dbe_blobrefset_t* set = static_cast<dbe_blobrefset_t*>(SsMemAlloc(sizeof(dbe_blobrefset_t)));
    // The tree owns its references: reffree releases them when they are deleted or the tree is
    // done.
    set->rs_tree = su_rbt_init(refcmp, reffree);
    return set;
}

void dbe_blobrefset_done(dbe_blobrefset_t* set) {
    su_rbt_done(set->rs_tree);
    SsMemFree(set);
}

namespace {

// The caller's ref serves as the search key and is filled from the value. Only its id is compared,
// so a match may differ in size or address.
su_rbt_node_t* refset_find(dbe_blobrefset_t* set, rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval,
                           dbe_blobref_t* ref) {
    dbe_blobref_loadva(ref, rs_aval_va(cd, atype, aval));
    return su_rbt_search(set->rs_tree, ref);
}

}  // namespace

bool dbe_blobrefset_contains(dbe_blobrefset_t* set, rs_sysi_t* cd, rs_atype_t* atype,
                             rs_aval_t* aval) {
    dbe_blobref_t ref;
    return refset_find(set, cd, atype, aval, &ref) != nullptr;
}

void dbe_blobrefset_add(dbe_blobrefset_t* set, rs_sysi_t* cd, rs_atype_t* atype, rs_aval_t* aval) {
    // Only a decoding buffer; the tree gets a heap duplicate, because this one ends with the call.
    dbe_blobref_t ref;
    dbe_blobref_loadva(&ref, rs_aval_va(cd, atype, aval));
    (void)su_rbt_insert(set->rs_tree, dbe_blobref_dup(&ref));
}

bool dbe_blobrefset_remove(dbe_blobrefset_t* set, rs_sysi_t* cd, rs_atype_t* atype,
                           rs_aval_t* aval) {
    dbe_blobref_t ref;
    su_rbt_node_t* node = refset_find(set, cd, atype, aval, &ref);
    // An absent reference is an ordinary outcome, and the result tells the caller whether the set
    // held it.
    if (node == nullptr) {
        return false;
    }
    (void)su_rbt_delete(set->rs_tree, node);
    return true;
}

bool dbe_blobrefset_isempty(dbe_blobrefset_t* set) { return su_rbt_nelems(set->rs_tree) == 0; }
