// dbe8flst: list-block headers and the free list of a database file.  The
// layout and the invariants are described in dbe8flst.h.
#include "engine/dbe8flst.h"

#include <cstdio>
#include <cstring>

#include "engine/dbe8cach.h"
#include "engine/dbe8clst.h"
#include "services/ssdebug.h"

// Hands out and takes back the blocks of a database file. Free addresses sit in a descending array
// in memory, backed by a chain of list blocks. Allocation takes the array's lowest address, loads
// the next chain block when the array is empty and extends the file when the chain has ended;
// freeing inserts an address and spills the highest ones to a new chain block when the array is
// full. Used-up list blocks of an earlier period are queued and reach the change list once the
// public call has finished its own work. The header and chain helpers also serve the other block
// lists.
void dbe_freelist_setcheckmode(dbe_freelist_t* fl, bool on)
{
    fl->fl_checkmode = on;
}

// ---------------------------------------------------------------- list headers

void dbe_listhdr_init(dbe_listhdr_t* hdr, int type, ss_uint4_t cpnum)
{
    hdr->lh_type = static_cast<ss_uint1_t>(type);
    hdr->lh_cpnum = cpnum;
    hdr->lh_count = 0;
    hdr->lh_next = DBE_DADDR_NULL;
}

// Fields are read one by one at offsets 0, 1, 6 and 8, because the stored header is packed: the
// checkpoint number starts at an odd offset, so the struct cannot be copied over it.
void dbe_listhdr_load(dbe_listhdr_t* hdr, const void* buf)
{
    const ss_byte_t* b = static_cast<const ss_byte_t*>(buf);
    hdr->lh_type = b[0];
    hdr->lh_cpnum = ss_le_load4(b + 1);
    hdr->lh_count = ss_le_load2(b + 6);
    hdr->lh_next = static_cast<dbe_daddr_t>(ss_le_load4(b + 8));
}

void dbe_listhdr_store(const dbe_listhdr_t* hdr, void* buf)
{
    ss_byte_t* b = static_cast<ss_byte_t*>(buf);
    b[0] = hdr->lh_type;
    ss_le_store4(b + 1, hdr->lh_cpnum);
    // Byte 5 lies between the number and the count and belongs to no field.
    b[5] = 0;
    ss_le_store2(b + 6, hdr->lh_count);
    ss_le_store4(b + 8, static_cast<ss_uint4_t>(hdr->lh_next));
}

// ------------------------------------------------------------------ free list

static void freelist_queue(dbe_freelist_t* fl, ss_uint4_t cpnum, dbe_daddr_t addr)
{
    // The pair is queued rather than added at once because the change list may itself allocate
    // from this free list, which is in the middle of a change here.
    dbe_chlist_pair_t* p = new dbe_chlist_pair_t{cpnum, addr};
    su_list_insertlast(fl->fl_pending, p);
}

// Called as the last step of the public operations, when the array and header are consistent
// again. Before dbe_freelist_setchlist there is no receiver and the pairs wait.
static void freelist_handpending(dbe_freelist_t* fl)
{
    if (fl->fl_chlist != nullptr && su_list_length(fl->fl_pending) > 0) {
        dbe_chlist_addlist(fl->fl_chlist, fl->fl_pending);
    }
}

// The loaded block leaves the array's description the first time the array
// changes: an older period's block then belongs to the change list.
static void freelist_queueloaded(dbe_freelist_t* fl)
{
    // fl_modified makes this happen once per loaded block. A block of the current period is left
    // out, since freelist_loadblock has already put its address into the array.
    if (!fl->fl_modified && fl->fl_loadedaddr != DBE_DADDR_NULL &&
        fl->fl_hdr.lh_cpnum != fl->fl_cpnum) {
        freelist_queue(fl, fl->fl_hdr.lh_cpnum, fl->fl_loadedaddr);
    }
}

// Inserts addr into the descending array.  false for a duplicate.
static bool freelist_arrinsert(dbe_freelist_t* fl, dbe_daddr_t addr)
{
    unsigned n = fl->fl_hdr.lh_count;
    dbe_daddr_t* a = fl->fl_arr;
    ss_assert(n < fl->fl_maxarr);
    // Addresses that arrive in falling order, as from freelist_grow, are appended here without a
    // search or a move.
    if (n == 0 || a[n - 1] > addr) {
        a[n] = addr;
    } else if (a[n - 1] == addr) {
        return false;
    } else {
        // First position whose element is below addr.
        unsigned lo = 0, hi = n;
        // Inserting 60 into 90, 70, 50, 30: mid 2 holds 50, so hi becomes 2; mid 1 holds 70, so lo
        // becomes 2. 50 and 30 move up and 60 takes index 2.
        while (lo < hi) {
            unsigned mid = lo + (hi - lo) / 2;
            if (a[mid] > addr) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (lo < n && a[lo] == addr) {
            return false;
        }
        std::memmove(a + lo + 1, a + lo, (n - lo) * sizeof(dbe_daddr_t));
        a[lo] = addr;
    }
    fl->fl_hdr.lh_count = static_cast<ss_uint2_t>(n + 1);
    return true;
}

static void freelist_insert(dbe_freelist_t* fl, dbe_daddr_t addr)
{
    // With an empty array there is nothing left to queue: either a pop has done it, or
    // freelist_loadblock queued a block that was stored empty. Queueing again would hand the same
    // address over twice.
    if (fl->fl_hdr.lh_count > 0) {
        freelist_queueloaded(fl);
    }
    if (!freelist_arrinsert(fl, addr)) {
        if (fl->fl_checkmode) {
            SsLogPrintf("Free list insert failed, address %ld already in free list\n",
                        static_cast<long>(addr));
            return;
        }
        dbe_db_printfileerror(SS_SRC_FILE, __LINE__, DBE_ERR_FREELISTDUPLICATE, nullptr);
    }
    fl->fl_modified = true;
}

// Takes the last element, which is the lowest address in the array. The loaded block is queued
// first, while fl_modified still tells that the array is unchanged.
static dbe_daddr_t freelist_pop(dbe_freelist_t* fl)
{
    ss_assert(fl->fl_hdr.lh_count > 0);
    freelist_queueloaded(fl);
    fl->fl_hdr.lh_count--;
    fl->fl_modified = true;
    return fl->fl_arr[fl->fl_hdr.lh_count];
}

// Reads list block addr into the (empty) array after checking it.  0, or
// 11009 when the block is damaged (nothing is changed then).
static int freelist_loadblock(dbe_freelist_t* fl, dbe_daddr_t addr)
{
    ss_assert(fl->fl_hdr.lh_count == 0);
    unsigned long nblocks = static_cast<unsigned long>(fl->fl_filesize);
    if (!dbe_list_addrok(addr, nblocks)) {
        return SU_ERR_FILE_FREELIST_CORRUPT;
    }
    char* buf;
    dbe_cache_slot_t* slot = dbe_cache_reach(fl->fl_cache, addr, DBE_CACHE_READONLY, &buf, 0);
    const ss_byte_t* b = reinterpret_cast<const ss_byte_t*>(buf);
    dbe_listhdr_t hdr;
    dbe_listhdr_load(&hdr, b);
    // The count must be checked before the entries are read, both for the block's size and for the
    // room in fl_arr. A block numbered later than the current period cannot belong to this list.
    bool ok = hdr.lh_type == DBE_BLOCK_FREELIST && hdr.lh_count <= fl->fl_cap &&
              dbe_list_nextok(hdr.lh_next, nblocks) && hdr.lh_next != addr &&
              dbe_cpnum_cmp(hdr.lh_cpnum, fl->fl_cpnum) <= 0;
    dbe_daddr_t prev = 0;
    for (unsigned i = 0; ok && i < hdr.lh_count; i++) {
        dbe_daddr_t e = static_cast<dbe_daddr_t>(ss_le_load4(b + DBE_LIST_HDRSIZE + 4 * i));
        // Entries are stored descending, so no address can come twice.
        if (!dbe_list_addrok(e, nblocks) || e == addr || (i > 0 && e >= prev)) {
            ok = false;
            break;
        }
        // lh_count stays 0 until the whole block has passed, so entries copied from a block that
        // is then refused do not count.
        fl->fl_arr[i] = e;
        prev = e;
    }
    dbe_cache_release(fl->fl_cache, slot, DBE_CACHE_CLEAN, 0);
    if (!ok) {
        return SU_ERR_FILE_FREELIST_CORRUPT;
    }
    fl->fl_hdr = hdr;
    fl->fl_modified = false;
    fl->fl_loadedaddr = addr;
    if (hdr.lh_cpnum == fl->fl_cpnum) {
        // Written in this period: the block itself is free again.
        bool fresh = freelist_arrinsert(fl, addr);
        // The loop above refused a block that lists its own address, so the insert cannot meet a
        // duplicate.
        ss_assert(fresh);
    } else if (hdr.lh_count == 0) {
        // A block without entries gives no later pop to queue it, so it is queued right away.
        freelist_queue(fl, hdr.lh_cpnum, addr);
    }
    return 0;
}

// Writes the highest addresses of the array into block addr as the chain's
// new first block.
static void freelist_writeblock(dbe_freelist_t* fl, dbe_daddr_t addr)
{
    unsigned count = fl->fl_hdr.lh_count;
    // The caller has popped addr already, so the block does not list itself. At most fl_cap
    // addresses fit; the rest stay in the array.
    unsigned n = count < fl->fl_cap ? count : fl->fl_cap;
    char* buf;
    dbe_cache_slot_t* slot = dbe_cache_reach(fl->fl_cache, addr, DBE_CACHE_WRITEONLY, &buf, 0);
    ss_byte_t* b = reinterpret_cast<ss_byte_t*>(buf);
    std::memset(b, 0, fl->fl_blocksize);
    dbe_listhdr_t hdr;
    dbe_listhdr_init(&hdr, DBE_BLOCK_FREELIST, fl->fl_cpnum);
    hdr.lh_count = static_cast<ss_uint2_t>(n);
    hdr.lh_next = fl->fl_hdr.lh_next;
    dbe_listhdr_store(&hdr, b);
    for (unsigned i = 0; i < n; i++) {
        ss_le_store4(b + DBE_LIST_HDRSIZE + 4 * i, static_cast<ss_uint4_t>(fl->fl_arr[i]));
    }
    dbe_cache_release(fl->fl_cache, slot, DBE_CACHE_DIRTY, 0);
    std::memmove(fl->fl_arr, fl->fl_arr + n, (count - n) * sizeof(dbe_daddr_t));
    fl->fl_hdr.lh_count = static_cast<ss_uint2_t>(count - n);
    // The new block becomes the head of the stored chain, and the array now describes no stored
    // block, so there is no loaded address to queue later.
    fl->fl_hdr.lh_next = addr;
    fl->fl_hdr.lh_cpnum = fl->fl_cpnum;
    fl->fl_loadedaddr = DBE_DADDR_NULL;
}

dbe_freelist_t* dbe_freelist_init(su_svf_t* svf, dbe_cache_t* cache, dbe_daddr_t firstaddr,
                                  dbe_daddr_t nblocks, long extendincr, long maxseqalloc,
                                  ss_uint4_t cpnum)
{
    dbe_freelist_t* fl = new dbe_freelist_t;
    fl->fl_svf = svf;
    fl->fl_cache = cache;
    fl->fl_blocksize = dbe_cache_getblocksize(cache);
    fl->fl_cap = dbe_list_capacity(fl->fl_blocksize, 4);
    // Room for two full blocks and two more. With fl_cap 10 the array holds 22: the insert that
    // fills it makes freelist_freeaddr pop one address and write ten, leaving eleven.
    fl->fl_maxarr = 2 * fl->fl_cap + 2;
    // Growth starts at fl_filesize, so the lower limit keeps the blocks before DBE_LIST_FIRSTADDR
    // from being handed out.
    fl->fl_filesize = nblocks < DBE_LIST_FIRSTADDR ? DBE_LIST_FIRSTADDR : nblocks;
    fl->fl_extendincr = extendincr < 1 ? 1 : extendincr;
    fl->fl_maxseqalloc = maxseqalloc;
    fl->fl_cpnum = cpnum;
    fl->fl_modified = false;
    fl->fl_loadedaddr = DBE_DADDR_NULL;
    fl->fl_pending = su_list_init(nullptr);
    fl->fl_chlist = nullptr;
    fl->fl_nfree = 0;
    fl->fl_nfreeknown = false;
    fl->fl_checkmode = false;
    dbe_listhdr_init(&fl->fl_hdr, DBE_BLOCK_FREELIST, cpnum);
    fl->fl_arr = new dbe_daddr_t[fl->fl_maxarr];
    if (firstaddr != DBE_DADDR_NULL) {
        // Loading relies on the capacity, file size, period and pending queue set above. It may
        // queue a pair, which waits until the change list is attached.
        int rc = freelist_loadblock(fl, firstaddr);
        if (rc != 0) {
            char text[128];
            std::snprintf(text, sizeof text, "free list block %ld is damaged, code %d (SU_ERR_FILE_FREELIST_CORRUPT)",
                          static_cast<long>(firstaddr), rc);
            dbe_db_printfileerror(SS_SRC_FILE, __LINE__, rc, text);
        }
    }
    return fl;
}

void dbe_freelist_setchlist(dbe_freelist_t* fl, dbe_chlist_t* chlist)
{
    fl->fl_chlist = chlist;
    freelist_handpending(fl);
}

static void freelist_freeaddr(dbe_freelist_t* fl, dbe_daddr_t addr)
{
    // The drop has to come first: the spill below can pop this very address and write a list block
    // to it through the cache.
    dbe_cache_dropaddr(fl->fl_cache, addr);
    freelist_insert(fl, addr);
    // Spilling as soon as the array is full keeps a free place for the next insert, which
    // freelist_arrinsert asserts.
    if (fl->fl_hdr.lh_count >= fl->fl_maxarr) {
        dbe_daddr_t wa = freelist_pop(fl);
        freelist_writeblock(fl, wa);
    }
    // One more, even after a spill: the block that the spill used has the current number and still
    // counts as free.
    if (fl->fl_nfreeknown) {
        fl->fl_nfree++;
    }
}

static int freelist_grow(dbe_freelist_t* fl)
{
    long newsize = static_cast<long>(fl->fl_filesize) + fl->fl_extendincr;
    if (newsize > 0x7fffffffL) {
        newsize = 0x7fffffffL;
    }
    if (newsize <= fl->fl_filesize) {
        return SU_ERR_FILE_WRITE_CFG_EXCEEDED;
    }
    // The file may already be longer than the size the free list works with; then it is not
    // extended.
    if (su_svf_getsize(fl->fl_svf) < static_cast<unsigned long>(newsize)) {
        int rc = su_svf_extendsize(fl->fl_svf, static_cast<unsigned long>(newsize));
        if (rc != 0) {
            return rc;
        }
    }
    // The new blocks land at the low end of the array, freed as any block.
    for (long a = newsize - 1; a >= fl->fl_filesize; a--) {
        freelist_freeaddr(fl, static_cast<dbe_daddr_t>(a));
    }
    fl->fl_filesize = static_cast<dbe_daddr_t>(newsize);
    return 0;
}

// Loops until the array has an address: a load may bring in an empty older block, and then the
// next one is tried. On an error *p_addr is not set.
int dbe_freelist_alloc(dbe_freelist_t* fl, dbe_daddr_t* p_addr)
{
    int rc = 0;
    unsigned long loads = 0;
    for (;;) {
        if (fl->fl_hdr.lh_count > 0) {
            *p_addr = freelist_pop(fl);
            break;
        }
        if (fl->fl_hdr.lh_next != DBE_DADDR_NULL) {
            // A chain that loops would load forever: no chain is longer than
            // the file.
            if (++loads > static_cast<unsigned long>(fl->fl_filesize)) {
                rc = SU_ERR_FILE_FREELIST_CORRUPT;
                break;
            }
            rc = freelist_loadblock(fl, fl->fl_hdr.lh_next);
            if (rc != 0) {
                break;
            }
            continue;
        }
        rc = freelist_grow(fl);
        if (rc != 0) {
            break;
        }
    }
    if (rc == 0) {
        ss_assert(*p_addr >= DBE_LIST_FIRSTADDR && *p_addr < fl->fl_filesize);
        if (fl->fl_nfreeknown) {
            fl->fl_nfree--;
        }
    }
    // Done on failure too, since a load may have queued a block before a later step failed.
    freelist_handpending(fl);
    return rc;
}

// The address must lie inside the file and must not be free already.
int dbe_freelist_free(dbe_freelist_t* fl, dbe_daddr_t addr)
{
    ss_assert(addr >= DBE_LIST_FIRSTADDR && addr < fl->fl_filesize);
    freelist_freeaddr(fl, addr);
    freelist_handpending(fl);
    return 0;
}

// Writes the array out using free blocks themselves as list blocks, so the save needs no
// allocation. An unchanged array with entries is still what its stored block says, and that block
// is reused as the head.
int dbe_freelist_save(dbe_freelist_t* fl, ss_uint4_t newcpnum, dbe_daddr_t* p_first,
                      dbe_daddr_t* p_nblocks)
{
    if (fl->fl_modified || fl->fl_hdr.lh_count == 0) {
        // Each round uses one address for the block and stores up to fl_cap others. With fl_cap 10
        // and 12 addresses, the first block takes ten, and the last address becomes an empty block
        // at the head of the chain.
        while (fl->fl_hdr.lh_count > 0) {
            dbe_daddr_t wa = freelist_pop(fl);
            freelist_writeblock(fl, wa);
        }
        *p_first = fl->fl_hdr.lh_next;
        // The array is now empty and describes no block.
        fl->fl_modified = false;
        fl->fl_loadedaddr = DBE_DADDR_NULL;
        fl->fl_hdr.lh_cpnum = fl->fl_cpnum;
    } else {
        *p_first = fl->fl_loadedaddr;
    }
    *p_nblocks = fl->fl_filesize;
    // A list block with the old number that is loaded after this goes to the change list and not
    // back into the array.
    fl->fl_cpnum = newcpnum;
    // The count includes list blocks of the current period, and the period has just changed, so it
    // must be taken anew.
    fl->fl_nfreeknown = false;
    freelist_handpending(fl);
    return 0;
}

// Free blocks: the array, the entries of the stored chain, and the chain's
// blocks written in the current period (they are free themselves).
static ss_uint4_t freelist_countchain(dbe_freelist_t* fl)
{
    ss_uint4_t n = fl->fl_hdr.lh_count;
    dbe_daddr_t next = fl->fl_hdr.lh_next;
    unsigned long nblocks = static_cast<unsigned long>(fl->fl_filesize);
    unsigned long steps = 0;
    while (next != DBE_DADDR_NULL) {
        if (!dbe_list_addrok(next, nblocks) || ++steps > nblocks) {
            dbe_db_printfileerror(SS_SRC_FILE, __LINE__, SU_ERR_FILE_FREELIST_CORRUPT, nullptr);
        }
        char* buf;
        dbe_cache_slot_t* slot =
            dbe_cache_reach(fl->fl_cache, next, DBE_CACHE_READONLY, &buf, 0);
        dbe_listhdr_t hdr;
        dbe_listhdr_load(&hdr, buf);
        // Just the header copy is needed, so the slot is released before the checks.
        dbe_cache_release(fl->fl_cache, slot, DBE_CACHE_CLEANLASTUSE, 0);
        if (hdr.lh_type != DBE_BLOCK_FREELIST || hdr.lh_count > fl->fl_cap ||
            !dbe_list_nextok(hdr.lh_next, nblocks)) {
            dbe_db_printfileerror(SS_SRC_FILE, __LINE__, SU_ERR_FILE_FREELIST_CORRUPT, nullptr);
        }
        n += hdr.lh_count;
        if (hdr.lh_cpnum == fl->fl_cpnum) {
            n++;
        }
        next = hdr.lh_next;
    }
    return n;
}

// The first call walks the chain; later ones use the number that allocating and freeing keep up to
// date, until the next save drops it.
ss_uint4_t dbe_freelist_count(dbe_freelist_t* fl)
{
    if (!fl->fl_nfreeknown) {
        fl->fl_nfree = freelist_countchain(fl);
        fl->fl_nfreeknown = true;
    }
    return fl->fl_nfree;
}

dbe_daddr_t dbe_freelist_getfilesize(dbe_freelist_t* fl)
{
    return fl->fl_filesize;
}

// Writes nothing: changes since the last save are lost, and pairs still waiting for a change list
// are deleted here.
void dbe_freelist_done(dbe_freelist_t* fl)
{
    while (su_list_length(fl->fl_pending) > 0) {
        delete static_cast<dbe_chlist_pair_t*>(su_list_removefirst(fl->fl_pending));
    }
    su_list_done(fl->fl_pending);
    delete[] fl->fl_arr;
    delete fl;
}

int dbe_freelist_allocnear(dbe_freelist_t*, dbe_daddr_t, dbe_daddr_t*)
{
    return DBE_RC_NOTFOUND;
}

int dbe_freelist_allocseq(dbe_freelist_t*, dbe_daddr_t, dbe_daddr_t*)
{
    return DBE_RC_NOTFOUND;
}

void dbe_freelist_beginseq(dbe_freelist_t*) {}

void dbe_freelist_endseq(dbe_freelist_t*) {}

// ------------------------------------------------------------ chain freeing

void dbe_list_corrupt(const char* file, int line, const char* what, dbe_daddr_t addr,
                      const char* problem)
{
    // Gives texts such as "checkpoint list block 17: wrong block type"; a longer one is cut to fit
    // the buffer.
    char text[200];
    std::snprintf(text, sizeof text, "%s block %ld: %s", what, static_cast<long>(addr), problem);
    dbe_db_printfileerror(file, line, 0, text);
}

// Gives up a whole chain block by block. After an error the blocks before the failing one are
// already given away, so the call must not be repeated from the same first block.
int dbe_list_freechain(dbe_cache_t* cache, dbe_freelist_t* fl, dbe_chlist_t* cl, ss_uint4_t cpnum,
                       dbe_daddr_t first, int type)
{
    // Both 0 and -1 stand for an empty chain.
    if (first == 0 || first == DBE_DADDR_NULL) {
        return 0;
    }
    unsigned long nblocks = su_svf_getsize(dbe_cache_getfile(cache));
    unsigned long steps = 0;
    dbe_daddr_t addr = first;
    while (addr != DBE_DADDR_NULL) {
        if (!dbe_list_addrok(addr, nblocks)) {
            dbe_list_corrupt(SS_SRC_FILE, __LINE__, "list", addr, "address outside the file");
        }
        if (++steps > nblocks) {
            dbe_list_corrupt(SS_SRC_FILE, __LINE__, "list", addr, "chain longer than the file");
        }
        char* buf;
        dbe_cache_slot_t* slot = dbe_cache_reach(cache, addr, DBE_CACHE_READONLY, &buf, 0);
        dbe_listhdr_t hdr;
        dbe_listhdr_load(&hdr, buf);
        // The slot is released before the block is freed, because freeing drops the address from
        // the cache. The walk goes on from the copied header.
        dbe_cache_release(cache, slot, DBE_CACHE_CLEANLASTUSE, 0);
        if (hdr.lh_type != type) {
            dbe_list_corrupt(SS_SRC_FILE, __LINE__, "list", addr, "wrong block type");
        }
        if (!dbe_list_nextok(hdr.lh_next, nblocks) || hdr.lh_next == addr) {
            dbe_list_corrupt(SS_SRC_FILE, __LINE__, "list", addr, "bad next address");
        }
        int rc;
        // A block of period cpnum can be reused at once. An older one may still be needed by an
        // earlier checkpoint and goes to the change list under its own number: with cpnum 8, a
        // block numbered 8 is freed and one numbered 6 is kept as {6, addr}.
        ss_int4_t d = dbe_cpnum_cmp(hdr.lh_cpnum, cpnum);
        if (d == 0) {
            rc = dbe_freelist_free(fl, addr);
        } else if (d < 0) {
            rc = dbe_chlist_add(cl, hdr.lh_cpnum, addr);
        } else {
            dbe_list_corrupt(SS_SRC_FILE, __LINE__, "list", addr,
                             "written in a later checkpoint period");
        }
        if (rc != 0) {
            return rc;
        }
        addr = hdr.lh_next;
    }
    return 0;
}
