// dbe8clst: the change list of a database file (layout and chain order in
// dbe8clst.h).
#include "engine/dbe8clst.h"

#include <cstdio>
#include <cstring>

#include "engine/dbe8cach.h"
#include "engine/dbe8flst.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"

namespace {

// An entry is a 4-byte cpnum followed by a 4-byte block address, both little-endian. Entry 3
// therefore starts 24 bytes after the block header, and its address 28 bytes after it.
constexpr std::size_t ENTSIZE = 8;

}  // namespace

// The block image lives in a reserved cache slot that the descriptor holds until desc_done gives
// it back. cl_cache, cl_blocksize and cl_cpnum must be set before this is called.
static dbe_chlist_desc_t* desc_init(dbe_chlist_t* cl)
{
    dbe_chlist_desc_t* d = new dbe_chlist_desc_t;
    char* buf;
    d->cd_slot = dbe_cache_reserveslot(cl->cl_cache, &buf);
    d->cd_buf = reinterpret_cast<ss_byte_t*>(buf);
    std::memset(d->cd_buf, 0, cl->cl_blocksize);
    d->cd_addr = DBE_DADDR_NULL;
    d->cd_type = DBE_BLOCK_CHANGELIST;
    d->cd_cpnum = cl->cl_cpnum;
    d->cd_count = 0;
    d->cd_next = DBE_DADDR_NULL;
    d->cd_stored = false;
    return d;
}

static void desc_done(dbe_chlist_t* cl, dbe_chlist_desc_t* d)
{
    dbe_cache_freeslot(cl->cl_cache, d->cd_slot);
    delete d;
}

[[noreturn]] static void chlist_corrupt(int line, dbe_daddr_t addr, const char* what)
{
    char text[160];
    std::snprintf(text, sizeof text, "change list block %ld: %s", static_cast<long>(addr), what);
    dbe_db_printfileerror(SS_SRC_FILE, line, 0, text);
}

// Reads stored block addr into d after checking it.
static void chlist_readblock(dbe_chlist_t* cl, dbe_daddr_t addr, dbe_chlist_desc_t* d)
{
    unsigned long nblocks = su_svf_getsize(cl->cl_svf);
    // The address may come from a link on disk, so it is checked before the cache is asked for the
    // block.
    if (!dbe_list_addrok(addr, nblocks)) {
        chlist_corrupt(__LINE__, addr, "address outside the file");
    }
    char* buf;
    dbe_cache_slot_t* slot = dbe_cache_reach(cl->cl_cache, addr, DBE_CACHE_READONLY, &buf, 0);
    const ss_byte_t* b = reinterpret_cast<const ss_byte_t*>(buf);
    dbe_listhdr_t hdr;
    dbe_listhdr_load(&hdr, b);
    const char* bad = nullptr;
    if (hdr.lh_type != DBE_BLOCK_CHANGELIST) {
        // The order of the tests matters: the count must be known to fit the block before the loop
        // below uses it to step through the entries.
        bad = "wrong block type";
    } else if (hdr.lh_count > cl->cl_cap) {
        // A block that links to itself is caught here. Longer cycles are caught by the step
        // counters in chlist_findtail and dbe_chlist_iternextblock.
        bad = "entry count above capacity";
    } else if (!dbe_list_nextok(hdr.lh_next, nblocks) || hdr.lh_next == addr) {
        bad = "bad next address";
    } else if (dbe_cpnum_cmp(hdr.lh_cpnum, cl->cl_cpnum) > 0) {
        bad = "written in a later checkpoint period";
    }
    for (unsigned i = 0; bad == nullptr && i < hdr.lh_count; i++) {
        const ss_byte_t* e = b + DBE_LIST_HDRSIZE + ENTSIZE * i;
        dbe_daddr_t a = static_cast<dbe_daddr_t>(ss_le_load4(e + 4));
        if (!dbe_list_addrok(a, nblocks)) {
            bad = "entry address outside the file";
        }
    }
    if (bad == nullptr) {
        // The header bytes are not copied. Their values go into the descriptor fields, and
        // dbe_listhdr_store rebuilds the header when the image is written.
        std::memcpy(d->cd_buf + DBE_LIST_HDRSIZE, b + DBE_LIST_HDRSIZE, ENTSIZE * hdr.lh_count);
    }
    // The slot is released before the error report, because chlist_corrupt does not return.
    dbe_cache_release(cl->cl_cache, slot, DBE_CACHE_CLEANLASTUSE, 0);
    if (bad != nullptr) {
        chlist_corrupt(__LINE__, addr, bad);
    }
    d->cd_addr = addr;
    d->cd_type = hdr.lh_type;
    d->cd_cpnum = hdr.lh_cpnum;
    d->cd_count = hdr.lh_count;
    d->cd_next = hdr.lh_next;
}

// Opens an empty list when firstaddr is DBE_DADDR_NULL, else continues the stored chain that
// starts there. The file, cache and free list are borrowed: dbe_chlist_done leaves them alone.
dbe_chlist_t* dbe_chlist_init(su_svf_t* svf, dbe_cache_t* cache, dbe_freelist_t* fl,
                              ss_uint4_t cpnum, dbe_daddr_t firstaddr)
{
    dbe_chlist_t* cl = new dbe_chlist_t;
    cl->cl_svf = svf;
    cl->cl_cache = cache;
    cl->cl_freelist = fl;
    cl->cl_blocksize = dbe_cache_getblocksize(cache);
    cl->cl_reserved = DBE_DADDR_NULL;
    cl->cl_cpnum = cpnum;
    cl->cl_cap = dbe_list_capacity(cl->cl_blocksize, ENTSIZE);
    cl->cl_deferred = su_list_init(nullptr);
    cl->cl_writing = false;
    // desc_init reads the cache, block size and cpnum from cl, so those fields are filled in
    // first.
    cl->cl_cur = desc_init(cl);
    cl->cl_tail = nullptr;
    if (firstaddr != DBE_DADDR_NULL) {
        chlist_readblock(cl, firstaddr, cl->cl_cur);
        cl->cl_cur->cd_stored = true;
    }
    // The tail is the block with no next. When the block just read has a next, cl_tail stays null,
    // meaning "not known yet", until an iteration reaches the end.
    if (cl->cl_cur->cd_next == DBE_DADDR_NULL) {
        cl->cl_tail = cl->cl_cur;
    }
    return cl;
}

// Declared early because the calls form a circle: writing a block adds the deferred pairs, adding
// a pair may fill a block, and a full block is written.
static void chlist_adddeferred(dbe_chlist_t* cl);

// Writes the current block (to target when given) and starts a new, empty
// current block linked to it.
static int chlist_writeblock(dbe_chlist_t* cl, dbe_daddr_t target)
{
    dbe_chlist_desc_t* cur = cl->cl_cur;
    dbe_daddr_t addr;
    // A block already stored in this checkpoint period is rewritten in place; one from an earlier
    // period goes to a new address. With cl_cpnum 8, a block read with cpnum 7 is written
    // elsewhere and its old copy stays untouched.
    if (cur->cd_addr != DBE_DADDR_NULL && cur->cd_cpnum == cl->cl_cpnum) {
        addr = cur->cd_addr;
    } else if (target == DBE_DADDR_NULL) {
        // While the flag is set, pairs that reach dbe_chlist_addlist are queued and not added, so
        // the block being written does not change during the allocation.
        cl->cl_writing = true;
        int rc = dbe_freelist_alloc(cl->cl_freelist, &addr);
        cl->cl_writing = false;
        if (rc != 0) {
            chlist_adddeferred(cl);
            return rc;
        }
    } else {
        addr = target;
    }
    cur->cd_cpnum = cl->cl_cpnum;
    dbe_listhdr_t hdr;
    dbe_listhdr_init(&hdr, DBE_BLOCK_CHANGELIST, cl->cl_cpnum);
    hdr.lh_count = cur->cd_count;
    hdr.lh_next = cur->cd_next;
    dbe_listhdr_store(&hdr, cur->cd_buf);
    std::size_t used = DBE_LIST_HDRSIZE + ENTSIZE * cur->cd_count;
    // A reused descriptor still has entries of its previous block in the buffer; clearing the rest
    // keeps them out of the stored block.
    std::memset(cur->cd_buf + used, 0, cl->cl_blocksize - used);
    char* buf;
    dbe_cache_slot_t* slot = dbe_cache_reach(cl->cl_cache, addr, DBE_CACHE_WRITEONLY, &buf, 0);
    std::memcpy(buf, cur->cd_buf, cl->cl_blocksize);
    dbe_cache_release(cl->cl_cache, slot, DBE_CACHE_DIRTY, 0);
    cur->cd_addr = addr;
    cur->cd_stored = true;

    dbe_chlist_desc_t* next;
    if (cl->cl_tail == cur || (cl->cl_tail == nullptr && cur->cd_next == DBE_DADDR_NULL)) {
        // The last block of the chain keeps its descriptor in memory, so dbe_chlist_merge can
        // relink it and an iteration can visit it without reading it back. Any other block gives
        // up its descriptor to the new current block.
        cl->cl_tail = cur;
        next = desc_init(cl);
    } else {
        next = cur;
    }
    next->cd_addr = DBE_DADDR_NULL;
    next->cd_type = DBE_BLOCK_CHANGELIST;
    next->cd_cpnum = cl->cl_cpnum;
    next->cd_count = 0;
    // The chain runs from newest to oldest. After writes to blocks 40 and then 57, the current
    // block points to 57, 57 to 40, and 40 to nothing.
    next->cd_next = addr;
    next->cd_stored = false;
    cl->cl_cur = next;
    chlist_adddeferred(cl);
    return 0;
}

static int chlist_addentry(dbe_chlist_t* cl, ss_uint4_t cpnum, dbe_daddr_t addr)
{
    // A full block stays in memory until the next entry needs room, so a count equal to cl_cap is
    // a normal state.
    if (cl->cl_cur->cd_count >= cl->cl_cap) {
        int rc = chlist_writeblock(cl, DBE_DADDR_NULL);
        if (rc != 0) {
            return rc;
        }
    }
    // The current descriptor is fetched after the write, since chlist_writeblock may have replaced
    // it and already put deferred pairs into it.
    dbe_chlist_desc_t* cur = cl->cl_cur;
    ss_byte_t* e = cur->cd_buf + DBE_LIST_HDRSIZE + ENTSIZE * cur->cd_count;
    ss_le_store4(e, cpnum);
    ss_le_store4(e + 4, static_cast<ss_uint4_t>(addr));
    cur->cd_count++;
    cur->cd_stored = false;
    return 0;
}

// Each pair leaves the queue before it is added, because the add may write a block and call this
// function again, which then goes on with the remaining pairs. A failure here stops on the
// assertion, as the pair is already deleted.
static void chlist_adddeferred(dbe_chlist_t* cl)
{
    while (!cl->cl_writing && su_list_length(cl->cl_deferred) > 0) {
        dbe_chlist_pair_t* p = static_cast<dbe_chlist_pair_t*>(su_list_removefirst(cl->cl_deferred));
        int rc = chlist_addentry(cl, p->cp_cpnum, p->cp_addr);
        delete p;
        ss_rc_assert(rc == 0, rc);
    }
}

// Must not be called while the list is allocating a block for itself; dbe_chlist_addlist is the
// entry that accepts pairs at that moment.
int dbe_chlist_add(dbe_chlist_t* cl, ss_uint4_t cpnum, dbe_daddr_t addr)
{
    ss_assert(!cl->cl_writing);
    return chlist_addentry(cl, cpnum, addr);
}

// Takes over the pair records, which are deleted once added, and leaves pairs empty; the list
// object itself stays the caller's.
void dbe_chlist_addlist(dbe_chlist_t* cl, su_list_t* pairs)
{
    while (su_list_length(pairs) > 0) {
        void* p = su_list_removefirst(pairs);
        su_list_insertlast(cl->cl_deferred, p);
    }
    chlist_adddeferred(cl);
}

// Prepares dbe_chlist_save by making sure cl_reserved holds an address for the current block. What
// can fail for lack of space happens here, before the final write.
int dbe_chlist_flush(dbe_chlist_t* cl)
{
    dbe_chlist_desc_t* cur = cl->cl_cur;
    if (cur->cd_count >= cl->cl_cap) {
        int rc = chlist_writeblock(cl, DBE_DADDR_NULL);
        if (rc != 0) {
            return rc;
        }
        cur = cl->cl_cur;
    }
    // The current block has an address from this period only if it was read from the chain.
    // chlist_writeblock would prefer that address to the reserved one, so it either becomes the
    // reserved address or is freed.
    if (cur->cd_addr != DBE_DADDR_NULL && cur->cd_cpnum == cl->cl_cpnum) {
        if (cl->cl_reserved == DBE_DADDR_NULL) {
            cl->cl_reserved = cur->cd_addr;
        } else {
            // The block is replaced by the reserved one: it is free again.
            int rc = dbe_freelist_free(cl->cl_freelist, cur->cd_addr);
            ss_rc_assert(rc == 0, rc);
        }
        cur->cd_addr = DBE_DADDR_NULL;
    }
    if (cl->cl_reserved == DBE_DADDR_NULL) {
        dbe_daddr_t addr;
        cl->cl_writing = true;
        int rc = dbe_freelist_alloc(cl->cl_freelist, &addr);
        cl->cl_writing = false;
        if (rc == 0) {
            cl->cl_reserved = addr;
        }
        // Pairs queued during the allocation go in now, since dbe_chlist_save requires an empty
        // queue. This may fill and write further blocks, but the reserved address is kept for the
        // last one.
        chlist_adddeferred(cl);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

// Writes the current block, even an empty one, as the first of the chain and returns its address.
// The block carries the old cpnum; newcpnum takes effect after the write.
int dbe_chlist_save(dbe_chlist_t* cl, ss_uint4_t newcpnum, dbe_daddr_t* p_first)
{
    ss_assert(su_list_length(cl->cl_deferred) == 0);
    // The flush also runs when the current block still has its own address from this period.
    // Otherwise the block would go there while *p_first named the reserved address.
    if (cl->cl_reserved == DBE_DADDR_NULL ||
        (cl->cl_cur->cd_addr != DBE_DADDR_NULL && cl->cl_cur->cd_cpnum == cl->cl_cpnum)) {
        int rc = dbe_chlist_flush(cl);
        if (rc != 0) {
            return rc;
        }
    }
    dbe_daddr_t target = cl->cl_reserved;
    int rc = chlist_writeblock(cl, target);
    // With a target given, chlist_writeblock allocates nothing and so has no error to return.
    ss_rc_assert(rc == 0, rc);
    ss_assert(su_list_length(cl->cl_deferred) == 0);
    *p_first = target;
    // The saved chain now belongs to whoever stored *p_first; the list
    // starts the new period empty.
    dbe_chlist_desc_t* cur = cl->cl_cur;
    if (cl->cl_tail != nullptr && cl->cl_tail != cur) {
        desc_done(cl, cl->cl_tail);
    }
    cl->cl_cpnum = newcpnum;
    cur->cd_cpnum = newcpnum;
    // chlist_writeblock linked the new current block to the chain just saved; the link is cut so
    // that the new period does not include it.
    cur->cd_next = DBE_DADDR_NULL;
    cur->cd_count = 0;
    cur->cd_addr = DBE_DADDR_NULL;
    cl->cl_reserved = DBE_DADDR_NULL;
    cl->cl_tail = cur;
    return 0;
}

// Finds the stored block whose next is -1, starting from addr.
static dbe_daddr_t chlist_findtail(dbe_chlist_t* cl, dbe_daddr_t addr, dbe_chlist_desc_t* d)
{
    unsigned long nblocks = su_svf_getsize(cl->cl_svf);
    unsigned long steps = 0;
    for (;;) {
        // A chain without a cycle cannot have more blocks than the file, so passing that number
        // proves a loop.
        if (++steps > nblocks) {
            chlist_corrupt(__LINE__, addr, "chain longer than the file");
        }
        chlist_readblock(cl, addr, d);
        if (d->cd_next == DBE_DADDR_NULL) {
            return addr;
        }
        addr = d->cd_next;
    }
}

// Moves the whole chain of other behind this list and leaves other empty but usable. An error can
// come only from storing other, before this list is touched.
int dbe_chlist_merge(dbe_chlist_t* cl, dbe_chlist_t* other)
{
    ss_assert(cl != other);
    dbe_daddr_t first;
    dbe_chlist_desc_t* ocur = other->cl_cur;
    if (ocur->cd_addr != DBE_DADDR_NULL && ocur->cd_stored && other->cl_reserved == DBE_DADDR_NULL) {
        // The current block is stored as it is: it is the chain's first.
        first = ocur->cd_addr;
        if (other->cl_tail != nullptr && other->cl_tail != ocur) {
            desc_done(other, other->cl_tail);
        }
        ocur->cd_addr = DBE_DADDR_NULL;
        ocur->cd_count = 0;
        ocur->cd_next = DBE_DADDR_NULL;
        ocur->cd_stored = false;
        other->cl_tail = ocur;
    } else {
        int rc = dbe_chlist_flush(other);
        if (rc != 0) {
            return rc;
        }
        rc = dbe_chlist_save(other, other->cl_cpnum, &first);
        if (rc != 0) {
            return rc;
        }
    }
    // Link first behind this list's tail.
    dbe_chlist_desc_t* cur = cl->cl_cur;
    // The current block is itself the end of the chain, so the link is set in memory and reaches
    // the file when the block is written.
    if (cl->cl_tail == cur || (cl->cl_tail == nullptr && cur->cd_next == DBE_DADDR_NULL)) {
        cur->cd_next = first;
        cur->cd_stored = false;
    } else {
        dbe_chlist_desc_t* tail = cl->cl_tail;
        bool own = false;
        if (tail == nullptr) {
            tail = desc_init(cl);
            own = true;
            // The walk leaves the last block's entries and header fields in tail, which the
            // rewrite below needs because it replaces the whole block.
            chlist_findtail(cl, cur->cd_next, tail);
        }
        ss_assert(tail->cd_addr != DBE_DADDR_NULL);
        tail->cd_next = first;
        dbe_listhdr_t hdr;
        // The tail keeps its own cpnum and address; the link is the one header value that changes.
        dbe_listhdr_init(&hdr, DBE_BLOCK_CHANGELIST, tail->cd_cpnum);
        hdr.lh_count = tail->cd_count;
        hdr.lh_next = first;
        dbe_listhdr_store(&hdr, tail->cd_buf);
        std::size_t used = DBE_LIST_HDRSIZE + ENTSIZE * tail->cd_count;
        std::memset(tail->cd_buf + used, 0, cl->cl_blocksize - used);
        char* buf;
        dbe_cache_slot_t* slot =
            dbe_cache_reach(cl->cl_cache, tail->cd_addr, DBE_CACHE_WRITEONLY, &buf, 0);
        std::memcpy(buf, tail->cd_buf, cl->cl_blocksize);
        dbe_cache_release(cl->cl_cache, slot, DBE_CACHE_DIRTYLASTUSE, 0);
        if (!own) {
            ss_assert(tail == cl->cl_tail);
        }
        desc_done(cl, tail);
    }
    // The end of the chain is now a block of other that has no descriptor here. Clearing the
    // pointer also drops the descriptor freed above.
    cl->cl_tail = nullptr;
    return 0;
}

// Entries not yet written by dbe_chlist_save are dropped. The tail and the current block may share
// one descriptor, which must be freed once.
void dbe_chlist_done(dbe_chlist_t* cl)
{
    ss_assert(su_list_length(cl->cl_deferred) == 0);
    su_list_done(cl->cl_deferred);
    if (cl->cl_tail != nullptr && cl->cl_tail != cl->cl_cur) {
        desc_done(cl, cl->cl_tail);
    }
    desc_done(cl, cl->cl_cur);
    delete cl;
}

// Counts the entries of the block in memory, not those of the whole chain.
unsigned dbe_chlist_curcount(dbe_chlist_t* cl)
{
    return cl->cl_cur->cd_count;
}

// ------------------------------------------------------------------ iteration

dbe_chlist_iter_t* dbe_chlist_iterinit(dbe_chlist_t* cl)
{
    dbe_chlist_iter_t* it = new dbe_chlist_iter_t;
    it->ci_list = cl;
    // Iteration starts at the current block in memory, written or not. The iterator keeps plain
    // pointers to the list's descriptors, so the list must not be changed until it is done.
    it->ci_desc = cl->cl_cur;
    it->ci_own = nullptr;
    it->ci_pos = 0;
    it->ci_nblocks = 0;
    return it;
}

// The address is DBE_DADDR_NULL for a current block that has not been stored.
void dbe_chlist_iterblockinfo(dbe_chlist_iter_t* it, ss_uint4_t* p_cpnum, dbe_daddr_t* p_addr,
                              unsigned* p_count)
{
    *p_cpnum = it->ci_desc->cd_cpnum;
    *p_addr = it->ci_desc->cd_addr;
    *p_count = it->ci_desc->cd_count;
}

// Returns 0 at the end of the block, not of the list; the caller then moves on with
// dbe_chlist_iternextblock until that returns 0 too.
int dbe_chlist_iternext(dbe_chlist_iter_t* it, ss_uint4_t* p_cpnum, dbe_daddr_t* p_addr)
{
    dbe_chlist_desc_t* d = it->ci_desc;
    if (it->ci_pos >= d->cd_count) {
        return 0;
    }
    const ss_byte_t* e = d->cd_buf + DBE_LIST_HDRSIZE + ENTSIZE * it->ci_pos;
    *p_cpnum = ss_le_load4(e);
    *p_addr = static_cast<dbe_daddr_t>(ss_le_load4(e + 4));
    it->ci_pos++;
    return 1;
}

int dbe_chlist_iternextblock(dbe_chlist_iter_t* it)
{
    dbe_chlist_t* cl = it->ci_list;
    dbe_daddr_t next = it->ci_desc->cd_next;
    if (next == DBE_DADDR_NULL) {
        return 0;
    }
    if (++it->ci_nblocks > su_svf_getsize(cl->cl_svf)) {
        chlist_corrupt(__LINE__, next, "chain longer than the file");
    }
    it->ci_pos = 0;
    // The tail's descriptor already holds the block, so it is used directly and stays owned by the
    // list.
    if (cl->cl_tail != nullptr && cl->cl_tail != cl->cl_cur && cl->cl_tail->cd_addr == next) {
        it->ci_desc = cl->cl_tail;
        return 1;
    }
    // One descriptor serves all blocks the iterator reads, so each read overwrites the block
    // before it.
    if (it->ci_own == nullptr) {
        it->ci_own = desc_init(cl);
    }
    chlist_readblock(cl, next, it->ci_own);
    it->ci_desc = it->ci_own;
    if (it->ci_own->cd_next == DBE_DADDR_NULL && cl->cl_tail == nullptr) {
        // The chain's end is now known: the descriptor becomes the tail.
        cl->cl_tail = it->ci_own;
        // Ownership passes to the list. Without this, dbe_chlist_iterdone would free the
        // descriptor that cl_tail points to.
        it->ci_own = nullptr;
    }
    return 1;
}

void dbe_chlist_iterdone(dbe_chlist_iter_t* it)
{
    if (it->ci_own != nullptr) {
        desc_done(it->ci_list, it->ci_own);
    }
    delete it;
}
