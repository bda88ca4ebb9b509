// dbe6blob: blob storage: the block formats, the writer, the reader with
// read-ahead, delete and copy.  Layout and contract in dbe6blob.h.
//
// A writer holds at most its first list block (kept to the end so that
// close can fill in the final size), the current list block and one data
// block; without a log every block goes to disk when it is stored, with one
// the log protects it and each block's data is logged once.
#include "engine/dbe6blob.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/dbe6finf.h"
#include "engine/dbe6log.h"
#include "engine/dbe7ctr.h"
#include "engine/dbe8clst.h"
#include "engine/dbe8flst.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0svfil.h"

namespace {

constexpr dbe_daddr_t NIL = DBE_DADDR_NULL;
// Upper bound of the caller's read-ahead; it also sizes the address array on the stack of
// prefetch, so the clamp there has to stay.
constexpr unsigned MAXREADAHEAD = 64;

[[noreturn]] void blob_corrupt(int line, dbe_daddr_t addr, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Formats the problem text, cut at 160 bytes, and hands it to the list code's corruption report.
// Declared noreturn: the checks in loaddesc and reachblock go on as if the tested condition held,
// so nothing here may return to them.
void blob_corrupt(int line, dbe_daddr_t addr, const char* fmt, ...) {
    char problem[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(problem, sizeof problem, fmt, ap);
    va_end(ap);
    dbe_list_corrupt(SS_SRC_FILE, line, "blob", addr, problem);
}

std::size_t blocksize(const dbe_blob_t* b) { return b->b_finfo->fi_blocksize; }

unsigned long filesize(const dbe_finfo_t* fi) { return su_svf_getsize(fi->fi_svf); }

// Both a log and the flag are needed. The answer also picks the write mode: callers pass its
// negation to putblock as writenow, so blocks are flushed at once exactly when their data is not
// logged.
bool logging(const dbe_blob_t* b) { return b->b_log != nullptr && b->b_logflag; }

// Offset of the first data byte. In a list block the address table lies between header and inline
// data and its whole reserved length counts, used or not: with the 24-byte header dbe_blob_nslots
// reckons with, 2 slots put the data at 24 + 8 = 32. So bd_slots must be final before any data is
// stored.
std::size_t dataoff(const dbe_blobdesc_t* d) {
    return d->bd_type == DBE_BLOCK_BLOBLIST ? DBE_BLOB_LISTHDR + 4 * d->bd_slots : DBE_BLOB_DATAHDR;
}

std::size_t inlinearea(std::size_t bs, const dbe_blobdesc_t* d) {
    return bs - DBE_BLOB_LISTHDR - 4 * d->bd_slots;
}

dbe_daddr_t entry(const dbe_blobdesc_t* d, unsigned i) {
    return ss_le_load4(d->bd_buf + DBE_BLOB_LISTHDR + 4 * i);
}

void setentry(dbe_blobdesc_t* d, unsigned i, dbe_daddr_t a) {
    ss_le_store4(d->bd_buf + DBE_BLOB_LISTHDR + 4 * i, a);
}

// ---- blocks from the free list and back ----------------------------------

int alloc(dbe_finfo_t* fi, dbe_daddr_t* p_addr) {
    // fi_nblobblocks follows each successful allocation here and is taken down in givebackfree and
    // giveback; blob blocks must go through these three or the count drifts.
    int rc = dbe_freelist_alloc(fi->fi_freelist, p_addr);
    if (rc == DBE_RC_SUCC) {
        fi->fi_nblobblocks++;
    }
    return rc;
}

// A block of this period that was never made part of a stored chain.
void givebackfree(dbe_finfo_t* fi, dbe_daddr_t addr) {
    // The cached copy is dropped before the address becomes allocatable again, so that a later
    // owner of the block does not meet the old contents in the cache.
    dbe_cache_dropaddr(fi->fi_cache, addr);
    int rc = dbe_freelist_free(fi->fi_freelist, addr);
    ss_rc_assert(rc == DBE_RC_SUCC, rc);
    fi->fi_nblobblocks--;
}

// A block written in period cpnum: free when that is the current one, else
// an older checkpoint may still need it.
void giveback(dbe_finfo_t* fi, ss_uint4_t curcpnum, ss_uint4_t cpnum, dbe_daddr_t addr) {
    if (cpnum == curcpnum) {
        givebackfree(fi, addr);
        return;
    }
    dbe_cache_dropaddr(fi->fi_cache, addr);
    int rc = dbe_chlist_add(fi->fi_chlist, cpnum, addr);
    ss_rc_assert(rc == DBE_RC_SUCC, rc);
    fi->fi_nblobblocks--;
}

// ---- descriptors of blocks read from the file ------------------------------

void checkaddr(const dbe_finfo_t* fi, dbe_daddr_t addr, dbe_daddr_t from) {
    // The address is compared with the file size, so both count blocks. The report names the block
    // holding the bad reference, not the block referred to.
    if (addr < DBE_LIST_FIRSTADDR || addr >= filesize(fi)) {
        blob_corrupt(__LINE__, from, "refers to block %ld outside the file", static_cast<long>(addr));
    }
}

// Loads and checks the header of the held block d->bd_buf at d->bd_addr.
void loaddesc(const dbe_finfo_t* fi, dbe_blobdesc_t* d, int wanttype) {
    std::size_t bs = fi->fi_blocksize;
    const ss_byte_t* p = d->bd_buf;
    d->bd_type = p[0];
    // With wanttype -1 either blob type passes; any other type byte is corruption in both cases. A
    // data block reached through a table entry is asked for by type, so a list block there is
    // caught too.
    if ((wanttype >= 0 && d->bd_type != wanttype) ||
        (d->bd_type != DBE_BLOCK_BLOBLIST && d->bd_type != DBE_BLOCK_BLOBDATA)) {
        blob_corrupt(__LINE__, d->bd_addr, "block type %d in a blob chain", d->bd_type);
    }
    d->bd_cpnum = ss_le_load4(p + 1);
    d->bd_logged = false;
    if (d->bd_type == DBE_BLOCK_BLOBDATA) {
        d->bd_datalen = ss_le_load2(p + 6);
        d->bd_slots = d->bd_used = 0;
        // A data block has no next field. Setting NIL makes it the end of its chain: it is either
        // a table entry or the last block.
        d->bd_next = NIL;
        if (d->bd_datalen > bs - DBE_BLOB_DATAHDR) {
            blob_corrupt(__LINE__, d->bd_addr, "data length %u above %zu", d->bd_datalen,
                         bs - DBE_BLOB_DATAHDR);
        }
        return;
    }
    d->bd_next = ss_le_load4(p + 6);
    d->bd_slots = ss_le_load2(p + 10);
    d->bd_used = ss_le_load2(p + 12);
    d->bd_size = ss_le_load4(p + 14);
    d->bd_id = ss_le_load4(p + 18);
    d->bd_datalen = 0;
    // The order of these checks matters: the table must fit the block, then used must fit the
    // table, and only then may the loop below read entries without leaving the buffer.
    if (DBE_BLOB_LISTHDR + 4 * static_cast<std::size_t>(d->bd_slots) > bs) {
        blob_corrupt(__LINE__, d->bd_addr, "%u slots do not fit the block", d->bd_slots);
    }
    if (d->bd_used > d->bd_slots) {
        blob_corrupt(__LINE__, d->bd_addr, "%u used of %u slots", d->bd_used, d->bd_slots);
    }
    if (d->bd_next != NIL) {
        checkaddr(fi, d->bd_next, d->bd_addr);
    }
    for (unsigned i = 0; i < d->bd_used; i++) {
        checkaddr(fi, entry(d, i), d->bd_addr);
    }
}

// Reaches the chain block at addr read-only (wanttype -1: a list or a data
// block) after the chain-length check.
void reachblock(dbe_blob_t* b, dbe_blobdesc_t* d, dbe_daddr_t addr, int wanttype, int mode) {
    dbe_finfo_t* fi = b->b_finfo;
    // Counts each block reached through this object. A chain that loops back on itself would never
    // reach NIL; it ends here once more blocks were visited than the file has.
    if (++b->b_nvisited > filesize(fi)) {
        blob_corrupt(__LINE__, addr, "chain longer than the file");
    }
    char* buf;
    d->bd_addr = addr;
    d->bd_slot = dbe_iomgr_reach(b->b_iomgr, fi->fi_num, addr, mode, &buf, 0);
    d->bd_buf = reinterpret_cast<ss_byte_t*>(buf);
    loaddesc(fi, d, wanttype);
}

void releaseblock(dbe_blob_t* b, dbe_blobdesc_t* d, int mode) {
    // A null slot means the descriptor holds no block, which makes a second release harmless.
    // dbe_blob_free relies on it to release all four descriptors whatever the state, and newobj's
    // zeroed memory provides the nulls at the start.
    if (d->bd_slot != nullptr) {
        dbe_iomgr_release(b->b_iomgr, b->b_finfo->fi_num, d->bd_slot, mode, 0);
        d->bd_slot = nullptr;
    }
}

// ---- writing blocks -----------------------------------------------------------

// Stores the held block: len is the inline byte count of a list block (its
// size field when used is 0) or the data length of a data block.
void putblock(dbe_blob_t* b, dbe_blobdesc_t* d, std::size_t len, bool writenow) {
    ss_byte_t* p = d->bd_buf;
    p[0] = static_cast<ss_byte_t>(d->bd_type);
    ss_le_store4(p + 1, d->bd_cpnum);
    p[5] = 0;
    int mode;
    if (d->bd_type == DBE_BLOCK_BLOBLIST) {
        // With no entry used, the size field tells a reader how many inline bytes there are, so it
        // is overwritten with len. With entries in use the inline area is full by definition, len
        // is ignored and bd_size keeps what the caller put there.
        if (d->bd_used == 0) {
            d->bd_size = static_cast<ss_uint4_t>(len);
        }
        ss_le_store4(p + 6, d->bd_next);
        ss_le_store2(p + 10, static_cast<ss_uint2_t>(d->bd_slots));
        ss_le_store2(p + 12, static_cast<ss_uint2_t>(d->bd_used));
        ss_le_store4(p + 14, d->bd_size);
        ss_le_store4(p + 18, d->bd_id);
        p[22] = p[23] = 0;
        mode = writenow ? DBE_CACHE_FLUSH : DBE_CACHE_DIRTY;
    } else {
        d->bd_datalen = static_cast<unsigned>(len);
        ss_le_store2(p + 6, static_cast<ss_uint2_t>(len));
        mode = writenow ? DBE_CACHE_FLUSHLASTUSE : DBE_CACHE_DIRTYLASTUSE;
    }
    // The release hands the block to the cache and clears bd_slot. bd_buf must not be touched
    // afterwards; the plain fields, such as bd_next, stay readable.
    releaseblock(b, d, mode);
}

void newblock(dbe_blob_t* b, dbe_blobdesc_t* d, dbe_daddr_t addr, int type) {
    char* buf;
    d->bd_type = type;
    // The block carries the checkpoint period it was created in; giveback later compares it with
    // the current period to decide between the free list and the change list.
    d->bd_cpnum = dbe_counter_getcpnum(b->b_ctr);
    d->bd_addr = addr;
    d->bd_next = NIL;
    d->bd_slots = d->bd_used = d->bd_datalen = 0;
    d->bd_size = 0;
    d->bd_id = b->b_id;
    d->bd_logged = false;
    // Reached write-only: the old contents are not wanted, so the buffer holds nothing defined
    // until the caller fills it. That is why list block starters set each table entry to NIL
    // themselves.
    d->bd_slot = dbe_iomgr_reach(b->b_iomgr, b->b_finfo->fi_num, addr, DBE_CACHE_WRITEONLY, &buf, 0);
    d->bd_buf = reinterpret_cast<ss_byte_t*>(buf);
}

// Gives back what a list block start took: its entries from `from` on, its
// preallocated next, and the block itself.
void undolistblock(dbe_blob_t* b, dbe_blobdesc_t* d) {
    // Runs over all slots, not bd_used, which is still 0 when a start fails. The entries were set
    // to NIL before the first allocation, so exactly the blocks really taken go back.
    for (unsigned i = 0; i < d->bd_slots; i++) {
        if (entry(d, i) != NIL) {
            givebackfree(b->b_finfo, entry(d, i));
        }
    }
    if (d->bd_next != NIL) {
        givebackfree(b->b_finfo, d->bd_next);
    }
    // The slot is released unwritten before its address is given back, because givebackfree drops
    // the address from the cache.
    releaseblock(b, d, DBE_CACHE_IGNORE);
    givebackfree(b->b_finfo, d->bd_addr);
}

// Starts a list block at addr (NIL: allocated here) for r bytes still to
// come.  On failure every block taken, the block itself included, is back.
int startlistblock(dbe_blob_t* b, dbe_blobdesc_t* d, dbe_daddr_t addr, long r) {
    if (addr == NIL) {
        int rc = alloc(b->b_finfo, &addr);
        if (rc != DBE_RC_SUCC) {
            return rc;
        }
    }
    bool prenext;
    // r below 0 means the size is unknown. The table is then only reserved and its entries stay
    // NIL, to be allocated by dbe_blob_reachwrite one at a time; with a known size all of them are
    // allocated here, so a full disk shows before any data is written.
    unsigned slots = dbe_blob_nslots(blocksize(b), r, &prenext);
    newblock(b, d, addr, DBE_BLOCK_BLOBLIST);
    d->bd_slots = slots;
    d->bd_size = static_cast<ss_uint4_t>(r);
    for (unsigned i = 0; i < slots; i++) {
        setentry(d, i, NIL);
    }
    int rc = DBE_RC_SUCC;
    if (r >= 0) {
        for (unsigned i = 0; i < slots && rc == DBE_RC_SUCC; i++) {
            dbe_daddr_t a;
            rc = alloc(b->b_finfo, &a);
            if (rc == DBE_RC_SUCC) {
                setentry(d, i, a);
            }
        }
        if (rc == DBE_RC_SUCC && prenext) {
            rc = alloc(b->b_finfo, &d->bd_next);
        }
    }
    if (rc != DBE_RC_SUCC) {
        undolistblock(b, d);
    }
    return rc;
}

// Logs the data bytes from the end of header and table up to endpos. bd_logged is set before
// anything is written, so a block is offered to the log once: a list block filled and logged by
// dbe_blob_releasewrite is passed over when dbe_blob_closewrite comes to it again, even if the
// first attempt failed.
int logblock(dbe_blob_t* b, dbe_blobdesc_t* d, std::size_t endpos) {
    if (!logging(b) || d->bd_logged) {
        return DBE_RC_SUCC;
    }
    d->bd_logged = true;
    std::size_t start = dataoff(d);
    if (endpos <= start) {
        return DBE_RC_SUCC;
    }
    // The record type marks where a blob's data begins in the log: the first block opens it, and
    // every other block continues it.
    int type = d == &b->b_first ? DBE_LOGREC_BLOBDATA : DBE_LOGREC_BLOBDATA_CONT;
    return dbe_log_put(b->b_log, type, b->b_trxid, d->bd_buf + start,
                       static_cast<std::uint32_t>(endpos - start), nullptr);
}

// Keeps the first log failure only. Releasing an area returns nothing, so the error waits in
// b_logrc until the next dbe_blob_reachwrite or the end of dbe_blob_copyblocks returns it.
void latchlog(dbe_blob_t* b, int rc) {
    if (rc != DBE_RC_SUCC && b->b_logrc == DBE_RC_SUCC) {
        b->b_logrc = rc;
    }
}

dbe_blob_t* newobj(int mode, dbe_iomgr_t* iomgr, dbe_finfo_t* fi, dbe_counter_t* ctr) {
    dbe_blob_t* b = static_cast<dbe_blob_t*>(SsMemCalloc(1, sizeof(dbe_blob_t)));
    b->b_mode = mode;
    // States: 1 between calls, 0 while the caller holds an area from a reach call, 2 closed for
    // writing. The asserts on b_state enforce strict pairs of reach and release.
    b->b_state = 1;
    b->b_iomgr = iomgr;
    b->b_finfo = fi;
    b->b_ctr = ctr;
    b->b_firstaddr = NIL;
    // -1 means that no table entry is current yet; the next one is always b_entry + 1, so the walk
    // starts with entry 0.
    b->b_entry = -1;
    b->b_size = -1;
    b->b_srcfirst = NIL;
    return b;
}

// A writer alternates between two descriptors, since the new list block is started while the old
// one is still held. When the current list block is b_first, the answer is descriptor 0.
dbe_blobdesc_t* otherlistdesc(dbe_blob_t* b) {
    return b->b_list == &b->b_listdesc[0] ? &b->b_listdesc[1] : &b->b_listdesc[0];
}

// ---- reading ---------------------------------------------------------------------

// End offset of the readable bytes of a block.
std::size_t blockend(const dbe_blob_t* b, const dbe_blobdesc_t* d) {
    std::size_t bs = blocksize(b);
    if (d->bd_type == DBE_BLOCK_BLOBDATA) {
        return DBE_BLOB_DATAHDR + d->bd_datalen;
    }
    // A writer takes a data block only after the inline area is full, so one used entry means
    // inline data up to the block end.
    if (d->bd_used != 0) {
        return bs;
    }
    std::size_t area = inlinearea(bs, d);
    // The minimum is needed for the first block, whose size field is the size of the whole blob:
    // when it has no entries but a next block, that size may exceed what is stored inline.
    return dataoff(d) + std::min<std::size_t>(d->bd_size, area);
}

void prefetch(dbe_blob_t* b) {
    dbe_blobdesc_t* l = b->b_list;
    unsigned P = std::min(b->b_readahead, MAXREADAHEAD);
    if (P == 0 || l == nullptr) {
        return;
    }
    // b_ramark is the first table index not yet requested. Nothing is asked while more than half
    // the window is still ahead. With a read-ahead of 8 the first call requests entries 0 to 7;
    // the calls at entries 0 to 2 return here, and at entry 3 only 4 are left, so 8 to 11 follow.
    unsigned nextentry = static_cast<unsigned>(b->b_entry + 1);
    unsigned already = b->b_ramark > nextentry ? b->b_ramark - nextentry : 0;
    if (already > (P + 1) / 2) {
        return;
    }
    // The next block counts as one more entry after the used ones, so read-ahead reaches across
    // the end of this table. Entries behind it are unknown until that block is read, which is why
    // b_ramark restarts at 0 for each list block.
    unsigned limit = l->bd_used + (l->bd_next != NIL ? 1 : 0);
    unsigned target = std::min(nextentry + P, limit);
    dbe_daddr_t addrs[MAXREADAHEAD + 1];
    int n = 0;
    for (unsigned i = std::max(b->b_ramark, nextentry); i < target; i++) {
        addrs[n++] = i < l->bd_used ? entry(l, i) : l->bd_next;
    }
    if (n > 0) {
        dbe_iomgr_prefetch(b->b_iomgr, b->b_finfo->fi_num, addrs, n);
    }
    b->b_ramark = std::max(b->b_ramark, target);
}

// Opens the chain and leaves the first block held. Reaching it makes b_nvisited nonzero, which is
// how the other read functions know the chain is open. If the chain is a single data block its
// length is the blob size, and b_id stays 0 because such a block stores no id.
void readfirst(dbe_blob_t* b) {
    reachblock(b, &b->b_first, b->b_firstaddr, -1, DBE_CACHE_READONLY);
    b->b_cur = &b->b_first;
    b->b_pos = dataoff(&b->b_first);
    if (b->b_first.bd_type == DBE_BLOCK_BLOBLIST) {
        b->b_list = &b->b_first;
        b->b_entry = -1;
        b->b_id = b->b_first.bd_id;
        b->b_size = b->b_first.bd_size;
        b->b_ramark = 0;
        prefetch(b);
    } else {
        b->b_list = nullptr;
        b->b_size = b->b_first.bd_datalen;
    }
}

}  // namespace

long dbe_blob_getnblocksinuse(const dbe_finfo_t* fi) { return fi->fi_nblobblocks; }

// Table size for a list block with r bytes still to come. For blocks of 1024 bytes a data block
// holds D = 1016, the table at most E = 249 entries, and k entries leave 1000 - 4k bytes inline.
// 1000 bytes need no slot, 1010 need one; 3000 bytes would fill 3 data blocks, but 2 plus 992
// inline bytes hold 3024, so 2 slots do.
unsigned dbe_blob_nslots(std::size_t bs, long r, bool* p_prealloc_next) {
    *p_prealloc_next = false;
    long long B = static_cast<long long>(bs);
    if (r < 0) {
        // Unknown size: a sixty-fourth of the block, at most 16 slots. A 1024-byte block gets 999
        // / 64 = 15, a 2048-byte block 16.
        return B - 25 < 1088 ? static_cast<unsigned>((B - 25) / 64) : 16u;
    }
    long long D = B - 8;
    long long m = (r + D - 1) / D;
    // Reckoning with B - 25 instead of B - 24 leaves at least one inline byte beside a full table,
    // so a freshly started list block always has room and dbe_blob_reachwrite can return an area
    // in it.
    long long E = (B - 25) / 4;
    auto I = [B](long long k) { return B - 24 - 4 * k; };
    if (m <= 1) {
        return r <= B - 24 ? 0u : 1u;
    }
    if (E < m) {
        // More data blocks than entries: one block fewer may do if the inline bytes take the rest.
        // With 1024-byte blocks, 252988 bytes just fit 249 data blocks and 4 inline bytes; one
        // byte more needs a next block, which is then allocated ahead.
        if ((m - 1) * D + I(E) >= r) {
            m--;
        }
        *p_prealloc_next = m > E;
        return static_cast<unsigned>(E);
    }
    return static_cast<unsigned>((m - 1) * D + I(m - 1) >= r ? m - 1 : m);
}

// ---- writer ------------------------------------------------------------------

dbe_blob_t* dbe_blob_initwrite(dbe_iomgr_t* iomgr, dbe_finfo_t* finfo, dbe_counter_t* ctr,
                               long size, dbe_log_t* log, bool logflag, ss_uint4_t trxid,
                               ss_uint4_t* p_blobid) {
    // Takes a blob id but no block; the first dbe_blob_reachwrite allocates. A negative size means
    // unknown, and the real size is only settled at close.
    dbe_blob_t* b = newobj(DBE_BLOB_WRITE, iomgr, finfo, ctr);
    b->b_id = dbe_counter_newblobid(ctr);
    b->b_size = size;
    b->b_log = log;
    b->b_logflag = logflag;
    b->b_trxid = trxid;
    *p_blobid = b->b_id;
    return b;
}

// Returns the free rest of the current block, moving on when it is full: inline area first, then
// the data blocks of the table, then the next block. A 3000-byte blob in 1024-byte blocks goes out
// as 992 inline bytes and two data blocks with 1016 and 992. The caller must release the area
// before any other call.
int dbe_blob_reachwrite(dbe_blob_t* b, char** p_area, std::size_t* p_len) {
    ss_assert(b->b_mode != DBE_BLOB_READ && b->b_state == 1);
    *p_area = nullptr;
    *p_len = 0;
    // A log failure met while releasing an earlier area stops the writer here, before more blocks
    // are taken.
    if (b->b_logrc != DBE_RC_SUCC) {
        return b->b_logrc;
    }
    std::size_t bs = blocksize(b);
    if (b->b_firstaddr == NIL) {
        int rc = startlistblock(b, &b->b_first, NIL, b->b_size);
        if (rc != DBE_RC_SUCC) {
            return rc;
        }
        b->b_firstaddr = b->b_first.bd_addr;
        b->b_list = b->b_cur = &b->b_first;
        b->b_entry = -1;
        b->b_pos = dataoff(&b->b_first);
    }
    while (b->b_cur == nullptr || b->b_pos >= bs) {
        if (b->b_cur != nullptr && b->b_cur->bd_type == DBE_BLOCK_BLOBDATA) {
            putblock(b, b->b_cur, bs - DBE_BLOB_DATAHDR, !logging(b));
            b->b_cur = nullptr;
        }
        dbe_blobdesc_t* l = b->b_list;
        // The chain ended in a plain data block, which has no next field, and that block is full.
        // This is met when more bytes arrive than the declared size allowed for.
        if (l == nullptr) {
            return SU_ERR_FILE_WRITE_DISK_FULL;
        }
        if (b->b_entry + 1 < static_cast<int>(l->bd_slots)) {
            unsigned i = static_cast<unsigned>(b->b_entry + 1);
            dbe_daddr_t a = entry(l, i);
            // NIL entries belong to a blob of unknown size, whose data blocks are allocated only
            // when the data gets there.
            if (a == NIL) {
                int rc = alloc(b->b_finfo, &a);
                if (rc != DBE_RC_SUCC) {
                    return rc;
                }
                setentry(l, i, a);
            }
            newblock(b, &b->b_datadesc, a, DBE_BLOCK_BLOBDATA);
            // bd_used grows as blocks are started, so the used entries are always a gapless run
            // from 0; closing gives back what lies behind it.
            l->bd_used = i + 1;
            b->b_entry = static_cast<int>(i);
            b->b_cur = &b->b_datadesc;
            b->b_pos = DBE_BLOB_DATAHDR;
            continue;
        }
        // The table is used up: the chain goes on at the next address.
        dbe_daddr_t next = l->bd_next;
        if (next == NIL) {
            int rc = alloc(b->b_finfo, &next);
            if (rc != DBE_RC_SUCC) {
                return rc;
            }
            l->bd_next = next;
        }
        long remaining = b->b_size < 0 ? -1 : b->b_size - static_cast<long>(b->b_nbytes);
        // If the rest fits one data block, the chain ends with a bare data block in place of a
        // list block. For 253000 bytes in 1024-byte blocks the first block and its 249 data blocks
        // take 252988, and the last 12 bytes go into such a block. With unknown size a list block
        // always follows.
        if (b->b_size < 0 || remaining > static_cast<long>(bs - DBE_BLOB_DATAHDR)) {
            dbe_blobdesc_t* nd = otherlistdesc(b);
            int rc = startlistblock(b, nd, next, remaining);
            if (rc != DBE_RC_SUCC) {
                l->bd_next = NIL;  // the address went back with the failed block
                return rc;
            }
            // The old list block is stored only now, when its next address is known to stay. The
            // first one remains held, since its size field is filled in at close.
            if (l != &b->b_first) {
                putblock(b, l, inlinearea(bs, l), !logging(b));
            }
            b->b_list = b->b_cur = nd;
            b->b_entry = -1;
            b->b_pos = dataoff(nd);
        } else {
            newblock(b, &b->b_datadesc, next, DBE_BLOCK_BLOBDATA);
            if (l != &b->b_first) {
                putblock(b, l, inlinearea(bs, l), !logging(b));
            }
            b->b_list = nullptr;
            b->b_cur = &b->b_datadesc;
            b->b_pos = DBE_BLOB_DATAHDR;
        }
    }
    *p_area = reinterpret_cast<char*>(b->b_cur->bd_buf + b->b_pos);
    *p_len = bs - b->b_pos;
    b->b_state = 0;
    return DBE_RC_SUCC;
}

// n may be less than the area's length, also 0; the next reach then returns the rest of the same
// block. More than the area is an assertion.
void dbe_blob_releasewrite(dbe_blob_t* b, std::size_t n) {
    ss_assert(b->b_state == 0);
    std::size_t bs = blocksize(b);
    b->b_state = 1;
    b->b_pos += n;
    b->b_nbytes += static_cast<ss_uint4_t>(n);
    ss_assert(b->b_pos <= bs);
    if (b->b_pos == bs) {
        // Logging comes before storing, because putblock gives up the buffer. A full list block is
        // logged here but stays current and held: its table is still needed for the data blocks to
        // come.
        latchlog(b, logblock(b, b->b_cur, bs));
        if (b->b_cur->bd_type == DBE_BLOCK_BLOBDATA) {
            putblock(b, b->b_cur, bs - DBE_BLOB_DATAHDR, !logging(b));
            b->b_cur = nullptr;
        }
    }
}

int dbe_blob_write(dbe_blob_t* b, const char* buf, std::size_t n) {
    // Splits the bytes over as many areas as needed. On an error the bytes already copied stay
    // part of the blob, and it is up to the caller to close or abort. With n of 0 no block is
    // touched.
    while (n > 0) {
        char* area;
        std::size_t len;
        int rc = dbe_blob_reachwrite(b, &area, &len);
        if (rc != DBE_RC_SUCC) {
            return rc;
        }
        std::size_t k = std::min(n, len);
        std::memcpy(area, buf, k);
        dbe_blob_releasewrite(b, k);
        buf += k;
        n -= k;
    }
    return DBE_RC_SUCC;
}

void dbe_blob_closewrite(dbe_blob_t* b) {
    // A second close does nothing, so dbe_blob_donewrite and dbe_blob_abortwrite may follow an
    // explicit close.
    if (b->b_state == 2) {
        return;
    }
    ss_assert(b->b_state == 1);  // a release is missing
    std::size_t bs = blocksize(b);
    bool now = !logging(b);
    if (b->b_cur != nullptr) {
        latchlog(b, logblock(b, b->b_cur, b->b_pos));
    }
    dbe_blobdesc_t* l = b->b_list;
    if (l != nullptr) {
        // Blocks taken ahead for data that never came.  A next block is
        // never started while this list block is current, also when its
        // table is used up.
        for (unsigned i = l->bd_used; i < l->bd_slots; i++) {
            if (entry(l, i) != NIL) {
                givebackfree(b->b_finfo, entry(l, i));
                setentry(l, i, NIL);
            }
        }
        if (l->bd_next != NIL) {
            givebackfree(b->b_finfo, l->bd_next);
            l->bd_next = NIL;
        }
    }
    // A blob to which nothing was written has no block (first address -1).
    b->b_size = b->b_nbytes;
    if (b->b_firstaddr != NIL) {
        b->b_first.bd_size = b->b_nbytes;
        if (l != nullptr && l != &b->b_first) {
            // If this list block is still being filled, its data ends at b_pos; otherwise data
            // blocks followed it and its inline area is full.
            std::size_t len = b->b_cur == l ? b->b_pos - dataoff(l) : inlinearea(bs, l);
            putblock(b, l, len, now);
        }
        if (b->b_cur != nullptr && b->b_cur->bd_type == DBE_BLOCK_BLOBDATA) {
            putblock(b, b->b_cur, b->b_pos - DBE_BLOB_DATAHDR, now);
        }
        // The first block goes last, with the final byte count in its size field. putblock
        // replaces that field by len when no entry is used, so the total is passed in that case;
        // the inline length would lose the bytes of a next block.
        std::size_t len = b->b_first.bd_used == 0 ? b->b_nbytes : inlinearea(bs, &b->b_first);
        putblock(b, &b->b_first, len, now);
    }
    b->b_list = b->b_cur = nullptr;
    b->b_state = 2;
}

void dbe_blob_donewrite(dbe_blob_t* b) {
    dbe_blob_closewrite(b);
    dbe_blob_free(b);
}

void dbe_blob_abortwrite(dbe_blob_t* b) {
    // An area still out is released with 0 bytes, as closing asserts that none is. The blob is
    // then closed properly and deleted like any stored one: the delete walks the chain through the
    // cache and needs valid headers and tables.
    if (b->b_state == 0) {
        dbe_blob_releasewrite(b, 0);
    }
    dbe_blob_closewrite(b);
    if (b->b_firstaddr != NIL) {
        dbe_blob_delete(b->b_iomgr, b->b_finfo, b->b_ctr, b->b_firstaddr);
    }
    dbe_blob_free(b);
}

long dbe_blob_getsize(dbe_blob_t* b) { return b->b_size; }
dbe_daddr_t dbe_blob_getfirstaddr(dbe_blob_t* b) { return b->b_firstaddr; }
ss_uint4_t dbe_blob_getid(dbe_blob_t* b) { return b->b_id; }

void dbe_blob_free(dbe_blob_t* b) {
    releaseblock(b, &b->b_datadesc, DBE_CACHE_CLEAN);
    releaseblock(b, &b->b_listdesc[0], DBE_CACHE_CLEAN);
    releaseblock(b, &b->b_listdesc[1], DBE_CACHE_CLEAN);
    releaseblock(b, &b->b_first, DBE_CACHE_CLEAN);
    SsMemFree(b);
}

// ---- reader ------------------------------------------------------------------------

dbe_blob_t* dbe_blob_initread(dbe_iomgr_t* iomgr, dbe_finfo_t* finfo, dbe_daddr_t firstaddr,
                              unsigned readahead) {
    // No block is read yet, so a first address of NIL is accepted; it reads as an empty chain and
    // its size stays -1. There is no counter either, since reading neither creates blocks nor
    // gives them back.
    dbe_blob_t* b = newobj(DBE_BLOB_READ, iomgr, finfo, nullptr);
    b->b_firstaddr = firstaddr;
    b->b_readahead = readahead;
    return b;
}

namespace {

// The end of a chain read from its start: its blocks must have held the
// size its first block records.  A shorter (or longer) chain is a damaged
// block header (a data length, a slot count), not a failed operation.
void chainend(const dbe_blob_t* b) {
    // b_nbytes counts the bytes released by the caller, so the comparison holds only at the very
    // end of the chain, with everything before it consumed.
    if (static_cast<long>(b->b_nbytes) != b->b_size) {
        blob_corrupt(__LINE__, b->b_firstaddr, "the chain holds %lu bytes of a blob of %ld",
                     static_cast<unsigned long>(b->b_nbytes), b->b_size);
    }
}

}  // namespace

// Returns the next unread bytes inside a held block, or null at the end of the chain. The order is
// that of the writer: inline data, table entries, next block. The pointer is valid until
// dbe_blob_releaseread, which must come before the next call.
char* dbe_blob_reachread(dbe_blob_t* b, std::size_t* p_len) {
    ss_assert(b->b_mode == DBE_BLOB_READ && b->b_state == 1);
    *p_len = 0;
    if (b->b_nvisited == 0) {
        if (b->b_firstaddr == NIL) {
            return nullptr;
        }
        readfirst(b);
    }
    for (;;) {
        dbe_blobdesc_t* c = b->b_cur;
        if (c != nullptr) {
            std::size_t end = blockend(b, c);
            if (b->b_pos < end) {
                *p_len = end - b->b_pos;
                b->b_state = 0;
                return reinterpret_cast<char*>(c->bd_buf + b->b_pos);
            }
            // A list block stays held after its inline bytes are read, because the table is still
            // walked; only data blocks are released here. Blocks without any bytes are passed over
            // by the same path.
            if (c != b->b_list) {
                releaseblock(b, c, DBE_CACHE_CLEANLASTUSE);
            }
            b->b_cur = nullptr;
        }
        dbe_blobdesc_t* l = b->b_list;
        if (l == nullptr) {
            chainend(b);
            return nullptr;
        }
        if (b->b_entry + 1 < static_cast<int>(l->bd_used)) {
            // The entry is advanced before prefetch is called, so read-ahead is counted from the
            // block after the one reached below.
            b->b_entry++;
            prefetch(b);
            dbe_iomgr_prefetchwait(b->b_iomgr, b->b_finfo->fi_num);
            reachblock(b, &b->b_datadesc, entry(l, static_cast<unsigned>(b->b_entry)),
                       DBE_BLOCK_BLOBDATA, DBE_CACHE_READONLY);
            b->b_cur = &b->b_datadesc;
            b->b_pos = DBE_BLOB_DATAHDR;
            continue;
        }
        // The next address is saved first and the old list block released before descriptor 0 is
        // loaded: from the third list block on, both are the same descriptor.
        dbe_daddr_t next = l->bd_next;
        releaseblock(b, l, DBE_CACHE_CLEAN);
        b->b_list = nullptr;
        if (next == NIL) {
            chainend(b);
            return nullptr;
        }
        dbe_blobdesc_t* nd = &b->b_listdesc[0];
        reachblock(b, nd, next, -1, DBE_CACHE_READONLY);
        // A data block here is the end of the chain. b_list then stays null, so the loop ends
        // through chainend once the block is consumed.
        if (nd->bd_type == DBE_BLOCK_BLOBLIST) {
            b->b_list = nd;
            b->b_entry = -1;
            b->b_ramark = 0;
            prefetch(b);
        }
        b->b_cur = nd;
        b->b_pos = dataoff(nd);
    }
}

void dbe_blob_releaseread(dbe_blob_t* b, std::size_t n) {
    ss_assert(b->b_state == 0);
    b->b_state = 1;
    b->b_pos += n;
    b->b_nbytes += static_cast<ss_uint4_t>(n);
    dbe_blobdesc_t* c = b->b_cur;
    ss_assert(b->b_pos <= blockend(b, c));
    // A consumed data block is released at once instead of at the next reach. A list block is kept
    // for its table.
    if (c != b->b_list && b->b_pos == blockend(b, c)) {
        releaseblock(b, c, DBE_CACHE_CLEANLASTUSE);
        b->b_cur = nullptr;
    }
}

std::size_t dbe_blob_read(dbe_blob_t* b, char* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        std::size_t len;
        char* p = dbe_blob_reachread(b, &len);
        // The end of the chain gives a short count, and 0 on later calls; damage does not come
        // back as a short read but ends in blob_corrupt.
        if (p == nullptr) {
            break;
        }
        std::size_t k = std::min(n - done, len);
        std::memcpy(buf + done, p, k);
        dbe_blob_releaseread(b, k);
        done += k;
    }
    return done;
}

void dbe_blob_doneread(dbe_blob_t* b) {
    // Reading may stop anywhere: an area still out is released with 0 bytes, and the blocks still
    // held are released by dbe_blob_free. The size check of chainend does not run then.
    if (b->b_state == 0) {
        dbe_blob_releaseread(b, 0);
    }
    dbe_blob_free(b);
}

long dbe_blob_readsize(dbe_blob_t* b) {
    // Opens the chain if that has not happened yet; the first block stays held, so the following
    // dbe_blob_reachread goes on with it and does not visit it twice.
    if (b->b_nvisited == 0 && b->b_firstaddr != NIL) {
        readfirst(b);
    }
    return b->b_size;
}

ss_uint4_t dbe_blob_readid(dbe_blob_t* b) {
    (void)dbe_blob_readsize(b);
    return b->b_id;
}

// ---- delete --------------------------------------------------------------------------

void dbe_blob_delete(dbe_iomgr_t* iomgr, dbe_finfo_t* finfo, dbe_counter_t* ctr,
                     dbe_daddr_t firstaddr) {
    // This object only carries the manager, the file and the visit count for reachblock; its own
    // descriptors are never used, so plain SsMemFree is enough at the end.
    dbe_blob_t* b = newobj(DBE_BLOB_READ, iomgr, finfo, ctr);
    ss_uint4_t cur = dbe_counter_getcpnum(ctr);
    dbe_daddr_t addr = firstaddr;
    while (addr != NIL) {
        dbe_blobdesc_t d;
        reachblock(b, &d, addr, -1, DBE_CACHE_READONLY);
        if (d.bd_type == DBE_BLOCK_BLOBDATA) {
            // Released before it is given back, since giveback drops the address from the cache.
            // The period comes from the descriptor, which outlives the buffer.
            releaseblock(b, &d, DBE_CACHE_IGNORE);
            giveback(finfo, cur, d.bd_cpnum, addr);
            break;
        }
        for (unsigned i = d.bd_used; i-- > 0;) {
            // Data blocks are given back unread, under the period of the list block naming them.
            // This must happen while the list block is held, because entry reads its buffer.
            giveback(finfo, cur, d.bd_cpnum, entry(&d, i));
        }
        dbe_daddr_t next = d.bd_next;
        releaseblock(b, &d, DBE_CACHE_IGNORE);
        giveback(finfo, cur, d.bd_cpnum, addr);
        addr = next;
    }
    SsMemFree(b);
}

// ---- copy --------------------------------------------------------------------------------

dbe_blob_t* dbe_blob_initcopy(dbe_iomgr_t* iomgr, dbe_finfo_t* finfo, dbe_counter_t* ctr,
                              dbe_daddr_t srcfirst, dbe_log_t* log, bool logflag,
                              ss_uint4_t trxid, ss_uint4_t* p_newid, long* p_size,
                              unsigned readahead) {
    dbe_blob_t* b = newobj(DBE_BLOB_COPY, iomgr, finfo, ctr);
    b->b_srcfirst = srcfirst;
    b->b_log = log;
    b->b_logflag = logflag;
    b->b_trxid = trxid;
    b->b_readahead = readahead;
    dbe_blobdesc_t d;
    reachblock(b, &d, srcfirst, -1, DBE_CACHE_READONLY);
    b->b_size = d.bd_type == DBE_BLOCK_BLOBLIST ? static_cast<long>(d.bd_size) : d.bd_datalen;
    releaseblock(b, &d, DBE_CACHE_CLEAN);
    // The look at the first block was only for the size. Starting the count again lets
    // dbe_blob_copyblocks visit the whole chain under the same limit.
    b->b_nvisited = 0;
    b->b_id = dbe_counter_newblobid(ctr);
    *p_newid = b->b_id;
    *p_size = b->b_size;
    return b;
}

namespace {

// Moves the source data block's slot to dst and stores it there as a block
// of this period.
void copydatablock(dbe_blob_t* b, dbe_daddr_t src, dbe_daddr_t dst) {
    dbe_blobdesc_t d;
    reachblock(b, &d, src, DBE_BLOCK_BLOBDATA, DBE_CACHE_READWRITE);
    if (logging(b)) {
        // The data is logged from the source buffer, before the slot changes its address and the
        // block is stored.
        latchlog(b, dbe_log_put(b->b_log, DBE_LOGREC_BLOBDATA_CONT, b->b_trxid,
                                d.bd_buf + DBE_BLOB_DATAHDR, d.bd_datalen, nullptr));
    }
    char* buf;
    dbe_cache_t* cache = b->b_finfo->fi_cache;
    d.bd_slot = dbe_cache_relocate(cache, d.bd_slot, dst, &buf);
    d.bd_buf = reinterpret_cast<ss_byte_t*>(buf);
    d.bd_addr = dst;
    // The header takes the current period in place of the source's, because the copy is a new
    // block: a later delete decides by this number whether it can go straight to the free list.
    d.bd_cpnum = dbe_counter_getcpnum(b->b_ctr);
    putblock(b, &d, d.bd_datalen, !logging(b));
}

// Copies the source list block src into a new held block at dst: entries
// and a next allocated for it.  On failure everything taken for it (dst
// too) is back.
int copylistblock(dbe_blob_t* b, const dbe_blobdesc_t* src, dbe_blobdesc_t* d, dbe_daddr_t dst,
                  bool first) {
    std::size_t bs = blocksize(b);
    newblock(b, d, dst, DBE_BLOCK_BLOBLIST);
    // The same slot count gives the same data offset, so inline bytes keep their place. The id is
    // not copied: newblock has set the new blob's.
    d->bd_slots = src->bd_slots;
    d->bd_size = src->bd_size;
    for (unsigned i = 0; i < d->bd_slots; i++) {
        setentry(d, i, NIL);
    }
    int rc = DBE_RC_SUCC;
    for (unsigned i = 0; i < src->bd_used && rc == DBE_RC_SUCC; i++) {
        dbe_daddr_t a;
        rc = alloc(b->b_finfo, &a);
        if (rc == DBE_RC_SUCC) {
            setentry(d, i, a);
        }
    }
    if (rc == DBE_RC_SUCC && src->bd_next != NIL) {
        rc = alloc(b->b_finfo, &d->bd_next);
    }
    if (rc != DBE_RC_SUCC) {
        undolistblock(b, d);
        return rc;
    }
    // Set only after all allocations succeeded. Up to here nothing but the table and bd_next
    // records what was taken, which is what undolistblock goes by.
    d->bd_used = src->bd_used;
    std::size_t n = src->bd_used != 0 ? inlinearea(bs, src) : blockend(b, src) - dataoff(src);
    std::memcpy(d->bd_buf + dataoff(d), src->bd_buf + dataoff(src), n);
    if (logging(b)) {
        latchlog(b, dbe_log_put(b->b_log, first ? DBE_LOGREC_BLOBDATA : DBE_LOGREC_BLOBDATA_CONT,
                                b->b_trxid, d->bd_buf + dataoff(d),
                                static_cast<std::uint32_t>(n), nullptr));
    }
    return DBE_RC_SUCC;
}

}  // namespace

int dbe_blob_copyblocks(dbe_blob_t* b, dbe_daddr_t* p_firstaddr) {
    ss_assert(b->b_mode == DBE_BLOB_COPY);
    std::size_t bs = blocksize(b);
    dbe_daddr_t dst;
    // Each block's address is allocated before the block is copied: the first here, later ones by
    // copylistblock as table entries and next of the list block before.
    int rc = alloc(b->b_finfo, &dst);
    if (rc != DBE_RC_SUCC) {
        return rc;
    }
    dbe_daddr_t first = dst;
    dbe_daddr_t src = b->b_srcfirst;
    dbe_blobdesc_t* prev = nullptr;  // the copy's list block before, still held
    dbe_blobdesc_t descs[2];
    dbe_blobdesc_t s;
    int k = 0;
    bool isfirst = true;
    while (src != NIL) {
        reachblock(b, &s, src, -1, DBE_CACHE_READONLY);
        if (s.bd_type == DBE_BLOCK_BLOBDATA) {
            releaseblock(b, &s, DBE_CACHE_CLEAN);
            // copydatablock reaches the same block again, this time for writing, so this visit is
            // taken off the count.
            b->b_nvisited--;
            copydatablock(b, src, dst);
            break;
        }
        dbe_blobdesc_t* d = &descs[k];
        // Two descriptors take turns, so the previous list block of the copy stays held while the
        // next is built.
        k ^= 1;
        rc = copylistblock(b, &s, d, dst, isfirst);
        if (rc != DBE_RC_SUCC) {
            releaseblock(b, &s, DBE_CACHE_CLEAN);
            // copylistblock has already given back dst, so the previous block must stop naming it
            // before the delete walks the copy. Its own data blocks were copied in the round
            // before, so the cut chain is complete. Without a previous block nothing else was
            // taken.
            if (prev != nullptr) {
                // The part copied so far ends here and goes back whole.
                prev->bd_next = NIL;
                putblock(b, prev, prev->bd_used == 0 ? prev->bd_size : inlinearea(bs, prev), true);
                dbe_blob_delete(b->b_iomgr, b->b_finfo, b->b_ctr, first);
            }
            return rc;
        }
        if (prev != nullptr) {
            // Stored only once its successor stands. For a block without entries its own size is
            // passed, so that putblock leaves the field as it was copied.
            putblock(b, prev, prev->bd_used == 0 ? prev->bd_size : inlinearea(bs, prev), !logging(b));
        }
        for (unsigned i = 0; i < s.bd_used; i++) {
            copydatablock(b, entry(&s, i), entry(d, i));
        }
        src = s.bd_next;
        dst = d->bd_next;
        releaseblock(b, &s, DBE_CACHE_CLEAN);
        prev = d;
        isfirst = false;
    }
    if (prev != nullptr) {
        putblock(b, prev, prev->bd_used == 0 ? prev->bd_size : inlinearea(bs, prev), !logging(b));
    }
    b->b_firstaddr = first;
    *p_firstaddr = first;
    // Log failures do not stop the copying; they come back here, after the address was set, so the
    // caller has the new chain's address in that case too.
    return b->b_logrc;
}

void dbe_blob_donecopy(dbe_blob_t* b) { dbe_blob_free(b); }
