// dbe8cach: the block cache (see dbe8cach.h for the design and invariants).
#include "engine/dbe8cach.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/dbe8msg.h"
#include "services/sscacmem.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0error.h"

namespace {

// Internal mode of a found slot reached in mode 10: exclusive, as 2.
constexpr int MODE_CHANGE8 = 8;
constexpr int LRU_LOW = 8;     // low-priority class
constexpr int LRU_EVICT = 9;   // eviction class
constexpr unsigned WRITE_BATCH = 10;
// Known-contents entries: at least this many per slot, and at least one per
// block of the file (the table grows with the file, a power of two), so that
// addresses share an entry only past KNOWN_MAX blocks (64 MB of entries, the
// table of a 32 GB file of 8 KB blocks: its entries stay about 1/512 of the
// file's bytes, twice that just after a doubling).
constexpr unsigned KNOWN_PERSLOT = 32;
constexpr unsigned KNOWN_MAX = 1u << 22;
// The page of the kernel's file cache: a write that ends inside a page the
// kernel does not hold makes it read that page from the disk first.
constexpr std::size_t FILE_PAGE = 4096;


dbe_cache_slot_t* slot_of(dbe_cache_lrunode_t* n)
{
    return reinterpret_cast<dbe_cache_slot_t*>(n);
}

dbe_cache_lrunode_t* lru_list(dbe_cache_t* c, int cls)
{
    return &c->cache_lru.lru_lists[c->cache_lru.lru_class[cls]];
}

bool list_empty(const dbe_cache_lrunode_t* head)
{
    return head->ln_next == head;
}

void lru_unlink(dbe_cache_t* c, dbe_cache_slot_t* s)
{
    ss_dassert(s->slot_inlru);
    dbe_cache_lrunode_t* n = &s->slot_lru;
    n->ln_prev->ln_next = n->ln_next;
    n->ln_next->ln_prev = n->ln_prev;
    n->ln_next = n->ln_prev = n;
    s->slot_inlru = false;
    c->cache_lru.lru_nitems--;
}

// Links after node pos.
void link_after(dbe_cache_lrunode_t* pos, dbe_cache_lrunode_t* n)
{
    n->ln_prev = pos;
    n->ln_next = pos->ln_next;
    pos->ln_next->ln_prev = n;
    pos->ln_next = n;
}

// Ageing: class 9 goes behind the tail of class 8, then every class moves
// up by one and class 0 starts empty.
void lru_age(dbe_cache_t* c)
{
    dbe_cache_lru_t* lru = &c->cache_lru;
    dbe_cache_lrunode_t* c9 = lru_list(c, LRU_EVICT);
    dbe_cache_lrunode_t* c8 = lru_list(c, LRU_LOW);
    if (!list_empty(c9)) {
        dbe_cache_lrunode_t* first = c9->ln_next;
        dbe_cache_lrunode_t* last = c9->ln_prev;
        dbe_cache_lrunode_t* tail8 = c8->ln_prev;
        tail8->ln_next = first;
        first->ln_prev = tail8;
        last->ln_next = c8;
        c8->ln_prev = last;
        c9->ln_next = c9->ln_prev = c9;
    }
    int empty = lru->lru_class[LRU_EVICT];
    for (int k = LRU_EVICT; k > 0; k--) {
        lru->lru_class[k] = lru->lru_class[k - 1];
    }
    lru->lru_class[0] = empty;
}

// Inserts at the head of class cls (0 or 8); every 1001st insert ages.
void lru_insert(dbe_cache_t* c, dbe_cache_slot_t* s, int cls)
{
    ss_dassert(!s->slot_inlru);
    link_after(lru_list(c, cls), &s->slot_lru);
    s->slot_inlru = true;
    c->cache_lru.lru_nitems++;
    if (c->cache_lru.lru_insertcount > 999) {
        lru_age(c);
        c->cache_lru.lru_insertcount = 0;
    } else {
        c->cache_lru.lru_insertcount++;
    }
}

// Inserts after the tail of class 9: the next victim.
void lru_insertevict(dbe_cache_t* c, dbe_cache_slot_t* s)
{
    ss_dassert(!s->slot_inlru);
    dbe_cache_lrunode_t* head = lru_list(c, LRU_EVICT);
    link_after(head->ln_prev, &s->slot_lru);
    s->slot_inlru = true;
    c->cache_lru.lru_nitems++;
}

dbe_cache_slot_t* lru_victim(dbe_cache_t* c)
{
    for (int k = LRU_EVICT; k >= 0; k--) {
        dbe_cache_lrunode_t* head = lru_list(c, k);
        if (!list_empty(head)) {
            return slot_of(head->ln_prev);
        }
    }
    return nullptr;
}

// daddr % nslot without a division (every reach asks): with
// cache_bucketmul = 2^64 / nslot rounded up, the low 64 bits of
// daddr * cache_bucketmul times nslot, shifted down by 64, are the exact
// remainder for every 32-bit daddr and nslot.
unsigned bucket_of(dbe_cache_t* c, dbe_daddr_t daddr)
{
    ss_uint8_t low = c->cache_bucketmul * daddr;
    return static_cast<unsigned>((static_cast<unsigned __int128>(low) * c->cache_nslot) >> 64);
}

void hash_insert(dbe_cache_t* c, dbe_cache_slot_t* s)
{
    unsigned b = bucket_of(c, s->slot_daddr);
    s->slot_hashnext = c->cache_hash[b];
    c->cache_hash[b] = s;
}

void hash_remove(dbe_cache_t* c, dbe_cache_slot_t* s)
{
    dbe_cache_slot_t** pp = &c->cache_hash[bucket_of(c, s->slot_daddr)];
    while (*pp != s) {
        ss_assert(*pp != nullptr);
        pp = &(*pp)->slot_hashnext;
    }
    *pp = s->slot_hashnext;
    s->slot_hashnext = nullptr;
}

// Puts new_slot in old's place in its bucket chain.
void hash_replace(dbe_cache_t* c, dbe_cache_slot_t* old, dbe_cache_slot_t* new_slot)
{
    dbe_cache_slot_t** pp = &c->cache_hash[bucket_of(c, old->slot_daddr)];
    while (*pp != old) {
        ss_assert(*pp != nullptr);
        pp = &(*pp)->slot_hashnext;
    }
    new_slot->slot_hashnext = old->slot_hashnext;
    *pp = new_slot;
    old->slot_hashnext = nullptr;
}

dbe_cache_slot_t* hash_find(dbe_cache_t* c, dbe_daddr_t daddr)
{
    for (dbe_cache_slot_t* s = c->cache_hash[bucket_of(c, daddr)]; s != nullptr; s = s->slot_hashnext) {
        if (s->slot_daddr == daddr) {
            return s;
        }
    }
    return nullptr;
}

void free_object(dbe_cache_slot_t* s)
{
    if (s->slot_obj != nullptr) {
        SsMemFree(s->slot_obj);
        s->slot_obj = nullptr;
    }
}

// Makes a slot empty: no address, clean, no object.
void empty_slot(dbe_cache_slot_t* s)
{
    s->slot_daddr = DBE_DADDR_NULL;
    s->slot_dirty = false;
    s->slot_stale = false;
    s->slot_readknown = false;
    s->slot_onfile = 0;
    free_object(s);
}

// Takes slot s off its block, whose bytes are no longer wanted: out of the
// hash and clean; a slot still reached turns stale (its last release
// empties it), an idle one is emptied and becomes the next victim.
void drop_slot(dbe_cache_t* c, dbe_cache_slot_t* s)
{
    hash_remove(c, s);
    s->slot_dirty = false;
    if (s->slot_nreach > 0) {
        s->slot_stale = true;
        return;
    }
    empty_slot(s);
    if (s->slot_inlru) {
        lru_unlink(c, s);
    }
    lru_insertevict(c, s);
}

dbe_cache_known_t* known_entry(dbe_cache_t* c, dbe_daddr_t daddr)
{
    return &c->cache_known[daddr & c->cache_knownmask];
}

// The table's size for the cache's file now: a power of two of at least
// KNOWN_PERSLOT entries per slot and one per block of the file, at most
// KNOWN_MAX (or the minimum when that is larger).
unsigned known_size(const dbe_cache_t* c)
{
    unsigned long want = std::max<unsigned long>(static_cast<unsigned long>(c->cache_nslot) * KNOWN_PERSLOT,
                                                 std::min<unsigned long>(su_svf_getsize(c->cache_file), KNOWN_MAX));
    unsigned n = 1;
    while (n < want) {
        n *= 2;
    }
    return n;
}

// Grows the table to the file's size.  An entry moves to the entry of its
// address in the larger table, which no other old entry maps to (the old
// index is the new one's low bits), so every entry is kept as it was.
void known_grow(dbe_cache_t* c)
{
    unsigned n = known_size(c);
    unsigned oldn = c->cache_known != nullptr ? c->cache_knownmask + 1 : 0;
    if (n <= oldn) {
        return;
    }
    dbe_cache_known_t* t = static_cast<dbe_cache_known_t*>(SsMemAlloc(n * sizeof(dbe_cache_known_t)));
    for (unsigned i = 0; i < n; i++) {
        t[i].k_daddr = DBE_DADDR_NULL;
        t[i].k_digest = 0;
        t[i].k_len = 0;
    }
    for (unsigned i = 0; i < oldn; i++) {
        const dbe_cache_known_t& e = c->cache_known[i];
        if (e.k_daddr != DBE_DADDR_NULL) {
            t[e.k_daddr & (n - 1)] = e;
        }
    }
    SsMemFree(c->cache_known);
    c->cache_known = t;
    c->cache_knownmask = n - 1;
}

// A slot whose bytes its object's owner keeps sound: an object attached and
// no holder that may be changing them.
bool holds_sound_block(const dbe_cache_slot_t* s)
{
    return s->slot_obj != nullptr && (s->slot_nreach == 0 || s->slot_mode == DBE_CACHE_READONLY);
}

// The used bytes of a slot's block that carries an object (1 .. block size).
std::size_t used_bytes(const dbe_cache_t* c, const char* buf)
{
    if (c->cache_usedfn == nullptr) {
        return c->cache_blocksize;
    }
    return std::clamp<std::size_t>(c->cache_usedfn(buf, c->cache_blocksize), 1, c->cache_blocksize);
}

// Whether a sound block of used bytes may be written as those bytes only
// (see the header): this block's bytes are on the file behind them, and
// the page that the write would end inside is one the slot read or wrote.
bool partly_writable(const dbe_cache_t* c, const dbe_cache_slot_t* s, std::size_t used)
{
    return c->cache_partialwrite && used < c->cache_blocksize && s->slot_onfile > 0 &&
           s->slot_daddr < su_svf_getsize(c->cache_file) && used / FILE_PAGE * FILE_PAGE < s->slot_onfile;
}

void write_slot(dbe_cache_t* c, dbe_cache_slot_t* s)
{
    ss_dassert(s->slot_daddr != DBE_DADDR_NULL);
    // Until the write succeeds the file may hold either version.
    dbe_cache_forgetknown(c, s->slot_daddr);
    bool sound = holds_sound_block(s);
    std::size_t used = sound ? used_bytes(c, s->slot_buf) : c->cache_blocksize;
    std::size_t len = sound && partly_writable(c, s, used) ? used : c->cache_blocksize;
    int rc = su_svf_write(c->cache_file, s->slot_daddr, s->slot_buf, len);
    if (rc != 0) {
        dbe_db_printfileerror(SS_SRC_FILE, __LINE__, rc, nullptr);
    }
    if (len < c->cache_blocksize) {
        c->cache_npartialwrite++;
    }
    s->slot_onfile = std::max(s->slot_onfile, static_cast<ss_uint4_t>(len));
    if (sound) {
        dbe_cache_setknown(c, s->slot_daddr, dbe_cache_digest(s->slot_buf, used), used);
    }
    c->cache_nwrite++;
    s->slot_flushgen = c->cache_flushgen;
    s->slot_dirty = false;
    s->slot_stale = false;
}

// Reads len bytes of the slot's block; a short or failed read ends the
// program with the file report.
void read_bytes(dbe_cache_t* c, dbe_cache_slot_t* s, std::size_t len)
{
    std::size_t nread = 0;
    int rc = su_svf_read(c->cache_file, s->slot_daddr, s->slot_buf, len, &nread);
    if (rc == 0 && nread != len) {
        rc = SU_ERR_FILE_READ_EOF;
    }
    if (rc != 0) {
        dbe_db_printfileerror(SS_SRC_FILE, __LINE__, rc, nullptr);
    }
}

// A block the known-contents table holds with fewer used bytes than a block
// is read that far (the rest of the buffer zeroed, as its owner keeps it);
// when those bytes do not have the entry's digest, or any other block, the
// whole block is read.
void read_slot(dbe_cache_t* c, dbe_cache_slot_t* s)
{
    const dbe_cache_known_t* e = known_entry(c, s->slot_daddr);
    s->slot_readknown = false;
    c->cache_nread++;
    if (c->cache_partialread && e->k_daddr == s->slot_daddr && e->k_len < c->cache_blocksize) {
        std::size_t len = e->k_len;
        read_bytes(c, s, len);
        s->slot_onfile = static_cast<ss_uint4_t>(len);
        // The victim's buffer is zero from its zero tail on already.
        std::size_t zeroend = std::max<std::size_t>(len, s->slot_zerofrom);
        std::memset(s->slot_buf + len, 0, zeroend - len);
        if (dbe_cache_digest(s->slot_buf, len) == e->k_digest) {
            s->slot_readknown = true;
            c->cache_npartialread++;
            return;
        }
        c->cache_nreread++;
    } else {
        // The node layer looks the block's entry up next: fetched during the read.
        __builtin_prefetch(e);
    }
    read_bytes(c, s, c->cache_blocksize);
    s->slot_onfile = static_cast<ss_uint4_t>(c->cache_blocksize);
}

// Writes the dirty victim together with dirty slots found walking the LRU
// from the eviction end, in ascending address order.
void write_batch(dbe_cache_t* c, dbe_cache_slot_t* victim)
{
    dbe_cache_slot_t* batch[WRITE_BATCH];
    unsigned n = 0;
    batch[n++] = victim;
    unsigned limit = c->cache_preflushcount == 0 ? 1 : c->cache_preflushcount;
    unsigned visited = 0;
    for (int k = LRU_EVICT; k >= 0 && n < c->cache_writebatch && visited < limit; k--) {
        dbe_cache_lrunode_t* head = lru_list(c, k);
        for (dbe_cache_lrunode_t* p = head->ln_prev; p != head; p = p->ln_prev) {
            dbe_cache_slot_t* s = slot_of(p);
            if (s->slot_dirty) {
                batch[n++] = s;
            }
            visited++;
            if (n >= c->cache_writebatch || visited >= limit) {
                break;
            }
        }
    }
    // At most ten entries: an insertion sort by address.
    for (unsigned i = 1; i < n; i++) {
        dbe_cache_slot_t* s = batch[i];
        unsigned j = i;
        while (j > 0 && batch[j - 1]->slot_daddr > s->slot_daddr) {
            batch[j] = batch[j - 1];
            j--;
        }
        batch[j] = s;
    }
    for (unsigned i = 0; i < n; i++) {
        write_slot(c, batch[i]);
        c->cache_nbatchwrite++;
    }
}

// Takes a victim slot for daddr: held once, clean, not hashed yet.  The
// block is not read here.  The victim's object is freed, or with p_obj
// handed to the caller, who frees it.
dbe_cache_slot_t* take_slot(dbe_cache_t* c, void** p_obj = nullptr)
{
    dbe_cache_slot_t* s = lru_victim(c);
    if (s == nullptr) {
        dbe_cache_outofslots(c);
    }
    lru_unlink(c, s);
    if (s->slot_daddr != DBE_DADDR_NULL) {
        hash_remove(c, s);
        if (s->slot_dirty) {
            write_batch(c, s);
        }
    }
    if (p_obj != nullptr) {
        *p_obj = s->slot_obj;
        s->slot_obj = nullptr;
    } else {
        free_object(s);
    }
    s->slot_dirty = false;
    s->slot_stale = false;
    s->slot_readknown = false;
    s->slot_onfile = 0;
    s->slot_nreach = 1;
    return s;
}

// An object taken from a victim, freed at the end of the scope (also when
// a failed read unwinds it).
struct deferred_free {
    void* df_obj = nullptr;
    deferred_free() = default;
    deferred_free(const deferred_free&) = delete;
    deferred_free& operator=(const deferred_free&) = delete;
    ~deferred_free() { SsMemFree(df_obj); }
};

// Takes a slot for a block that is not cached, hashes and (unless noread)
// reads it.  The victim's object is freed only after the read: an object
// left unused since its block went down the LRU is seldom in any processor
// cache, and its free (a write into its first bytes) and the owner's next
// allocation of the same size (which gets that block back) would each wait
// on memory; fetched before the read, those bytes arrive while the read
// runs.
dbe_cache_slot_t* take_for_block(dbe_cache_t* c, dbe_daddr_t daddr, bool noread, bool prefetch)
{
    deferred_free old;
    dbe_cache_slot_t* s = take_slot(c, &old.df_obj);
    if (old.df_obj != nullptr) {
        const char* o = static_cast<const char*>(old.df_obj);
        // The allocator's header in front of the object, and the object's
        // first lines, which the owner's next object fills.
        __builtin_prefetch(o - 16, 1);
        __builtin_prefetch(o + 48, 1);
        __builtin_prefetch(o + 112, 1);
    }
    s->slot_daddr = daddr;
    if (daddr != DBE_DADDR_NULL) {
        hash_insert(c, s);
        if (!noread) {
            read_slot(c, s);
            if (prefetch) {
                c->cache_nprefetch++;
            }
        }
    }
    return s;
}

[[noreturn]] void held_in_write_mode(dbe_cache_slot_t* s, int mode)
{
    SsDbgInternalError("Assertion failure: file %s, line %d\nBlock %lu is held in reach mode %d, reach mode %d "
                       "requested\n",
                       SS_SRC_FILE, __LINE__, (unsigned long)s->slot_daddr, s->slot_mode, mode);
}

}  // namespace

dbe_cache_t* dbe_cache_init(su_svf_t* file, unsigned nslot, long maxpagesems)
{
    (void)maxpagesems;
    ss_assert(nslot >= 1);
    dbe_cache_t* c = new dbe_cache_t();
    c->cache_nslot = nslot;
    c->cache_bucketmul = ~static_cast<ss_uint8_t>(0) / nslot + 1;
    c->cache_blocksize = su_svf_getblocksize(file);
    c->cache_file = file;
    dbe_cache_lru_t* lru = &c->cache_lru;
    for (int k = 0; k < DBE_CACHE_NLRUCLASS; k++) {
        lru->lru_lists[k].ln_next = lru->lru_lists[k].ln_prev = &lru->lru_lists[k];
        lru->lru_class[k] = k;
    }
    lru->lru_insertcount = 0;
    lru->lru_nitems = 0;
    c->cache_hash = static_cast<dbe_cache_slot_t**>(SsMemCalloc(nslot, sizeof(dbe_cache_slot_t*)));
    c->cache_slots = static_cast<dbe_cache_slot_t*>(SsMemCalloc(nslot, sizeof(dbe_cache_slot_t)));
    c->cache_flushaddrs = static_cast<dbe_daddr_t*>(SsMemAlloc(nslot * sizeof(dbe_daddr_t)));
    c->cache_pool = SsCacMemInit(c->cache_blocksize, nslot);
    // One region, zero from the system and touched only as slots fill: a
    // short run does not pay for a cache it never fills.  The sanitizer
    // build keeps a block of its own per buffer, so that it sees a write
    // past one.
    c->cache_region = nullptr;
#ifndef TAV_SANITIZE
    c->cache_region = static_cast<char*>(SsCacMemRegionAlloc(static_cast<std::size_t>(nslot) * c->cache_blocksize));
#endif
    for (unsigned i = 0; i < nslot; i++) {
        dbe_cache_slot_t* s = &c->cache_slots[i];
        s->slot_lru.ln_next = s->slot_lru.ln_prev = &s->slot_lru;
        s->slot_daddr = DBE_DADDR_NULL;
        if (c->cache_region != nullptr) {
            s->slot_buf = c->cache_region + static_cast<std::size_t>(i) * c->cache_blocksize;
        } else {
            s->slot_buf = static_cast<char*>(SsCacMemAlloc(c->cache_pool));
            std::memset(s->slot_buf, 0, c->cache_blocksize);
        }
        s->slot_zerofrom = 0;
        s->slot_cache = c;
        lru_insertevict(c, s);
    }
    unsigned pf = (nslot + 19) / 20;
    c->cache_preflushcount = std::clamp(pf, 2u, 300u);
    c->cache_writebatch = WRITE_BATCH;
    c->cache_preflushsample = 10;
    c->cache_preflushdirtyperc = 50;
    c->cache_cleanpagesearchlimit = 100;
    c->cache_readonly = su_svf_readonly(file) != 0;
    c->cache_known = nullptr;
    c->cache_knownmask = 0;
    known_grow(c);
    c->cache_nknownhit = 0;
    c->cache_partialread = true;
    c->cache_npartialread = 0;
    c->cache_nreread = 0;
    c->cache_partialwrite = true;
    c->cache_npartialwrite = 0;
    return c;
}

void dbe_cache_done(dbe_cache_t* c)
{
    for (unsigned i = 0; i < c->cache_nslot; i++) {
        dbe_cache_slot_t* s = &c->cache_slots[i];
        free_object(s);
        if (c->cache_region == nullptr) {
            SsCacMemFree(c->cache_pool, s->slot_buf);
        }
    }
    SsCacMemRegionFree(c->cache_region, static_cast<std::size_t>(c->cache_nslot) * c->cache_blocksize);
    SsCacMemDone(c->cache_pool);
    SsMemFree(c->cache_known);
    SsMemFree(c->cache_flushaddrs);
    SsMemFree(c->cache_slots);
    SsMemFree(c->cache_hash);
    delete c;
}

bool dbe_cache_setpreflush(dbe_cache_t* c, long percent, long samplesize, long dirtypercent,
                           long cleanpagesearchlimit)
{
    if (percent == 0) {
        c->cache_preflushcount = 0;
    } else if (percent > 50) {
        return false;
    } else {
        unsigned long n = ((unsigned long)percent * c->cache_nslot + 99) / 100;
        c->cache_preflushcount = (unsigned)std::max(n, 2ul);
    }
    c->cache_preflushsample = samplesize;
    c->cache_preflushdirtyperc = dirtypercent;
    c->cache_cleanpagesearchlimit = cleanpagesearchlimit;
    return true;
}

dbe_cache_slot_t* dbe_cache_reach(dbe_cache_t* c, dbe_daddr_t daddr, int mode, char** p_buf, int info)
{
    (void)info;
    bool prefetch = false;
    if (mode == DBE_CACHE_WRITEONLY2) {
        mode = DBE_CACHE_WRITEONLY;
    } else if (mode == DBE_CACHE_PREFETCH) {
        mode = DBE_CACHE_READONLY;
        prefetch = true;
    }
    if (mode < 0 || mode > DBE_CACHE_CHANGEIFCACHED2 || mode == MODE_CHANGE8) {
        ss_rc_error(mode);
    }
    ss_assert(daddr != DBE_DADDR_NULL || mode == DBE_CACHE_WORKSLOT);
    *p_buf = nullptr;

    dbe_cache_slot_t* s = nullptr;
    if (daddr != DBE_DADDR_NULL) {
        c->cache_nfind++;
        s = hash_find(c, daddr);
        if (mode == DBE_CACHE_WRITEONLY) {
            // The block is being reused: whatever it held is gone.
            dbe_cache_forgetknown(c, daddr);
        }
    }
    if (s == nullptr) {
        if (mode == DBE_CACHE_PROBE || mode == DBE_CACHE_READIFCACHED || mode == DBE_CACHE_CHANGEIFCACHED ||
            mode == DBE_CACHE_CHANGEIFCACHED2) {
            return nullptr;
        }
        s = take_for_block(c, daddr, mode == DBE_CACHE_WRITEONLY || daddr == DBE_DADDR_NULL, prefetch);
    } else {
        if (mode == DBE_CACHE_READIFCACHED) {
            mode = DBE_CACHE_READONLY;
        } else if (mode == DBE_CACHE_CHANGEIFCACHED) {
            mode = DBE_CACHE_READWRITE;
        } else if (mode == DBE_CACHE_CHANGEIFCACHED2) {
            mode = MODE_CHANGE8;
        }
        if (mode == DBE_CACHE_PROBE) {
            return nullptr;
        }
        if (s->slot_nreach == 0) {
            lru_unlink(c, s);
            s->slot_nreach = 1;
            if (mode == DBE_CACHE_WRITEONLY) {
                free_object(s);
            }
        } else if (s->slot_mode != DBE_CACHE_READONLY) {
            held_in_write_mode(s, mode);
        } else if (mode == DBE_CACHE_READONLY) {
            s->slot_nreach++;
        } else {
            // A writer while readers hold the block: the writer gets a
            // private copy, the readers keep the old version.  A block the
            // running flush still needs is written first, so that neither
            // the copy nor step 7 can put other contents on the file as the
            // checkpoint's version.
            dbe_cache_slot_t* old = s;
            if (old->slot_dirty && old->slot_flushgen != c->cache_flushgen) {
                write_slot(c, old);
            }
            s = take_slot(c);
            s->slot_daddr = old->slot_daddr;
            s->slot_dirty = old->slot_dirty;
            s->slot_flushgen = old->slot_flushgen;
            s->slot_onfile = old->slot_onfile;
            if (mode != DBE_CACHE_WRITEONLY) {
                std::memcpy(s->slot_buf, old->slot_buf, c->cache_blocksize);
            }
            old->slot_stale = true;
            old->slot_dirty = false;
            hash_replace(c, old, s);
        }
    }
    if (s->slot_flushgen != c->cache_flushgen) {
        if (s->slot_dirty) {
            write_slot(c, s);
        } else {
            s->slot_flushgen = c->cache_flushgen;
        }
    }
    if (mode == DBE_CACHE_WRITEONLY) {
        // The caller writes the whole block; it never sees another block's
        // bytes, nor this block's old ones, and the file's bytes are no
        // longer this block's.
        std::memset(s->slot_buf, 0, s->slot_zerofrom);
        s->slot_onfile = 0;
    }
    // Held: its holders may change any byte until it is let go.
    s->slot_zerofrom = c->cache_blocksize;
    s->slot_mode = mode;
    s->slot_stale = false;
    *p_buf = s->slot_buf;
    return s;
}

void dbe_cache_release(dbe_cache_t* c, dbe_cache_slot_t* s, int mode, int info)
{
    (void)info;
    if (mode < 0 || mode > DBE_CACHE_FLUSHEVICT) {
        ss_rc_error(mode);
    }
    ss_assert(s->slot_nreach > 0 && !s->slot_inlru);
    s->slot_readknown = false;
    if (s->slot_daddr == DBE_DADDR_NULL) {
        s->slot_nreach--;
        empty_slot(s);
        if (s->slot_nreach == 0) {
            lru_insertevict(c, s);
        }
        return;
    }
    s->slot_nreach--;
    if (s->slot_stale) {
        if (s->slot_nreach == 0) {
            empty_slot(s);
            lru_insertevict(c, s);
        }
        return;
    }
    switch (mode) {
        case DBE_CACHE_DIRTY:
        case DBE_CACHE_DIRTYLASTUSE:
        case DBE_CACHE_FLUSH:
        case DBE_CACHE_FLUSHLASTUSE:
        case DBE_CACHE_FLUSHEVICT:
            c->cache_ndirtyrelease++;
            if (!s->slot_dirty) {
                c->cache_ncleantodirty++;
            }
            s->slot_dirty = true;
            if (mode == DBE_CACHE_FLUSH || mode == DBE_CACHE_FLUSHLASTUSE || mode == DBE_CACHE_FLUSHEVICT) {
                write_slot(c, s);
                if (mode == DBE_CACHE_FLUSHEVICT) {
                    c->cache_nbatchwrite++;
                }
            }
            break;
        case DBE_CACHE_IGNORE:
            dbe_cache_forgetknown(c, s->slot_daddr);
            drop_slot(c, s);
            return;
        default:
            break;
    }
    if (s->slot_nreach == 0) {
        // The owner of the object keeps the bytes behind the used ones zero.
        if (s->slot_obj != nullptr) {
            s->slot_zerofrom = static_cast<ss_uint4_t>(used_bytes(c, s->slot_buf));
        }
        switch (mode) {
            case DBE_CACHE_CLEAN:
            case DBE_CACHE_DIRTY:
            case DBE_CACHE_FLUSH:
                lru_insert(c, s, 0);
                break;
            case DBE_CACHE_FLUSHEVICT:
                lru_insertevict(c, s);
                break;
            default:
                lru_insert(c, s, LRU_LOW);
                break;
        }
    }
}

dbe_cache_slot_t* dbe_cache_reserveslot(dbe_cache_t* c, char** p_buf)
{
    return dbe_cache_reach(c, DBE_DADDR_NULL, DBE_CACHE_WORKSLOT, p_buf, 0);
}

void dbe_cache_freeslot(dbe_cache_t* c, dbe_cache_slot_t* s)
{
    dbe_cache_release(c, s, DBE_CACHE_IGNORE, 0);
}

dbe_cache_slot_t* dbe_cache_relocate(dbe_cache_t* c, dbe_cache_slot_t* s, dbe_daddr_t newaddr, char** p_buf)
{
    ss_assert(s->slot_nreach > 0 && newaddr != DBE_DADDR_NULL);
    if (s->slot_daddr != DBE_DADDR_NULL) {
        if (s->slot_dirty) {
            write_slot(c, s);
        }
        if (!s->slot_stale) {
            hash_remove(c, s);
        }
    }
    s->slot_dirty = true;
    s->slot_stale = false;
    s->slot_readknown = false;
    s->slot_onfile = 0;
    s->slot_daddr = newaddr;
    dbe_cache_forgetknown(c, newaddr);
    dbe_cache_slot_t* other = hash_find(c, newaddr);
    if (other != nullptr) {
        drop_slot(c, other);
    }
    hash_insert(c, s);
    *p_buf = s->slot_buf;
    return s;
}

void dbe_cache_dropaddr(dbe_cache_t* c, dbe_daddr_t daddr)
{
    dbe_cache_forgetknown(c, daddr);
    dbe_cache_slot_t* s = hash_find(c, daddr);
    if (s != nullptr) {
        drop_slot(c, s);
    }
}

namespace {

inline ss_uint8_t rotl64(ss_uint8_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

constexpr ss_uint8_t DIGEST_M1 = 0x9E3779B97F4A7C15ull;
constexpr ss_uint8_t DIGEST_M2 = 0xC2B2AE3D27D4EB4Full;
constexpr ss_uint8_t DIGEST_M3 = 0x165667B19E3779F9ull;
constexpr int DIGEST_LANES = 8;

// Two words into a lane: for a fixed lane value injective in either word
// while the other stays, for fixed words a bijection of the lane.
inline ss_uint8_t digest_round2(ss_uint8_t lane, ss_uint8_t w, ss_uint8_t v)
{
    return rotl64((lane ^ w) * DIGEST_M1 + v, 31);
}

inline ss_uint8_t load_word(const unsigned char* p)
{
    ss_uint8_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

}  // namespace

// Eight independent lanes of one multiply per two words (the multiplies of
// a stripe overlap; the lanes stay in registers), combined by steps
// injective in each lane, then mixed.
ss_uint8_t dbe_cache_digest(const void* p, std::size_t len)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    ss_uint8_t a0 = DIGEST_M3, a1 = 2 * DIGEST_M3, a2 = 3 * DIGEST_M3, a3 = 4 * DIGEST_M3;
    ss_uint8_t a4 = 5 * DIGEST_M3, a5 = 6 * DIGEST_M3, a6 = 7 * DIGEST_M3, a7 = 8 * DIGEST_M3;
    constexpr std::size_t HALF = 8 * DIGEST_LANES;
    std::size_t i = 0;
    for (; i + 2 * HALF <= len; i += 2 * HALF) {
        const unsigned char* q = b + i;
        a0 = digest_round2(a0, load_word(q), load_word(q + HALF));
        a1 = digest_round2(a1, load_word(q + 8), load_word(q + HALF + 8));
        a2 = digest_round2(a2, load_word(q + 16), load_word(q + HALF + 16));
        a3 = digest_round2(a3, load_word(q + 24), load_word(q + HALF + 24));
        a4 = digest_round2(a4, load_word(q + 32), load_word(q + HALF + 32));
        a5 = digest_round2(a5, load_word(q + 40), load_word(q + HALF + 40));
        a6 = digest_round2(a6, load_word(q + 48), load_word(q + HALF + 48));
        a7 = digest_round2(a7, load_word(q + 56), load_word(q + HALF + 56));
    }
    // The tail (less than a stripe): one word per round, the last one
    // zero-filled (the length goes into the combination).
    ss_uint8_t lane[DIGEST_LANES] = {a0, a1, a2, a3, a4, a5, a6, a7};
    for (int j = 0; i < len; i += 8, j = (j + 1) % DIGEST_LANES) {
        ss_uint8_t w = 0;
        std::memcpy(&w, b + i, std::min<std::size_t>(8, len - i));
        lane[j] = digest_round2(lane[j], w, 0);
    }
    ss_uint8_t h = static_cast<ss_uint8_t>(len) * DIGEST_M2;
    for (int k = 0; k < DIGEST_LANES; k++) {
        h = rotl64((h ^ lane[k]) * DIGEST_M2, 27);
    }
    h ^= h >> 33;
    h *= DIGEST_M1;
    h ^= h >> 29;
    h *= DIGEST_M3;
    h ^= h >> 32;
    return h;
}

bool dbe_cache_isknown(dbe_cache_t* c, dbe_daddr_t daddr, ss_uint8_t digest, std::size_t len)
{
    const dbe_cache_known_t* e = known_entry(c, daddr);
    if (daddr != DBE_DADDR_NULL && e->k_daddr == daddr && e->k_digest == digest && e->k_len == len) {
        c->cache_nknownhit++;
        return true;
    }
    return false;
}

void dbe_cache_setknown(dbe_cache_t* c, dbe_daddr_t daddr, ss_uint8_t digest, std::size_t len)
{
    if (daddr == DBE_DADDR_NULL) {
        return;
    }
    ss_assert(len >= 1 && len <= c->cache_blocksize);
    if (daddr > c->cache_knownmask && c->cache_knownmask + 1 < KNOWN_MAX) {
        known_grow(c);
    }
    dbe_cache_known_t* e = known_entry(c, daddr);
    e->k_daddr = daddr;
    e->k_digest = digest;
    e->k_len = static_cast<ss_uint4_t>(len);
}

bool dbe_cache_takereadknown(dbe_cache_t* c, dbe_cache_slot_t* s)
{
    if (!s->slot_readknown) {
        return false;
    }
    s->slot_readknown = false;
    c->cache_nknownhit++;
    return true;
}

dbe_cache_usedfn_t* dbe_cache_setusedfn(dbe_cache_t* c, dbe_cache_usedfn_t* fn)
{
    dbe_cache_usedfn_t* old = c->cache_usedfn;
    c->cache_usedfn = fn;
    return old;
}

void dbe_cache_setpartialread(dbe_cache_t* c, bool on) { c->cache_partialread = on; }
void dbe_cache_setpartialwrite(dbe_cache_t* c, bool on) { c->cache_partialwrite = on; }

void dbe_cache_forgetknown(dbe_cache_t* c, dbe_daddr_t daddr)
{
    dbe_cache_known_t* e = known_entry(c, daddr);
    if (e->k_daddr == daddr) {
        e->k_daddr = DBE_DADDR_NULL;
    }
}

bool dbe_cache_setslotobject(dbe_cache_slot_t* s, void* obj)
{
    if (s->slot_daddr != DBE_DADDR_NULL && s->slot_obj != nullptr) {
        return false;
    }
    if (s->slot_obj != nullptr && s->slot_obj != obj) {
        SsMemFree(s->slot_obj);
    }
    s->slot_obj = obj;
    return true;
}

void* dbe_cache_slotobject(dbe_cache_slot_t* s) { return s->slot_obj; }
char* dbe_cache_slotbuf(dbe_cache_slot_t* s) { return s->slot_buf; }
dbe_daddr_t dbe_cache_getslotaddr(dbe_cache_slot_t* s) { return s->slot_daddr; }

void dbe_cache_flushbegin(dbe_cache_t* c)
{
    if (c->cache_flushactive) {
        return;
    }
    c->cache_flushactive = true;
    c->cache_flushgen++;
    c->cache_nflushaddr = 0;
    c->cache_flushpos = 0;
    for (unsigned i = 0; i < c->cache_nslot; i++) {
        dbe_cache_slot_t* s = &c->cache_slots[i];
        if (s->slot_daddr == DBE_DADDR_NULL || s->slot_stale || s->slot_flushgen == c->cache_flushgen) {
            continue;
        }
        if (s->slot_dirty) {
            c->cache_flushaddrs[c->cache_nflushaddr++] = s->slot_daddr;
        } else {
            s->slot_flushgen = c->cache_flushgen;
        }
    }
    std::sort(c->cache_flushaddrs, c->cache_flushaddrs + c->cache_nflushaddr);
    if (c->cache_nflushaddr == 0) {
        c->cache_flushactive = false;
    }
}

namespace {

int flush_finish(dbe_cache_t* c)
{
    c->cache_flushactive = false;
    c->cache_nflushaddr = 0;
    c->cache_flushpos = 0;
    int rc = su_svf_flush(c->cache_file);
    if (rc != 0) {
        dbe_db_printfileerror(SS_SRC_FILE, __LINE__, rc, nullptr);
    }
    return 0;
}

}  // namespace

int dbe_cache_flushstep(dbe_cache_t* c, unsigned n)
{
    if (!c->cache_flushactive || c->cache_flushpos >= c->cache_nflushaddr) {
        return flush_finish(c);
    }
    if (n == 0) {
        return 1;
    }
    unsigned nwritten = 0;
    while (c->cache_flushpos < c->cache_nflushaddr && nwritten < n) {
        dbe_daddr_t daddr = c->cache_flushaddrs[c->cache_flushpos++];
        dbe_cache_slot_t* s = hash_find(c, daddr);
        if (s != nullptr && s->slot_flushgen != c->cache_flushgen) {
            write_slot(c, s);
            nwritten++;
        }
    }
    if (c->cache_flushpos < c->cache_nflushaddr) {
        return 1;
    }
    return flush_finish(c);
}

void dbe_cache_flushall(dbe_cache_t* c)
{
    dbe_cache_flushbegin(c);
    (void)dbe_cache_flushstep(c, c->cache_nslot);
}

std::size_t dbe_cache_getblocksize(dbe_cache_t* c) { return c->cache_blocksize; }
su_svf_t* dbe_cache_getfile(dbe_cache_t* c) { return c->cache_file; }
unsigned long dbe_cache_getfilesize(dbe_cache_t* c) { return su_svf_getsize(c->cache_file); }

void dbe_cache_getstats(dbe_cache_t* c, dbe_cache_info_t* info)
{
    *info = dbe_cache_info_t();
    int minc = INT_MAX, maxc = 0, nchain = 0, nitem = 0, ndirty = 0;
    for (unsigned b = 0; b < c->cache_nslot; b++) {
        int len = 0;
        for (dbe_cache_slot_t* s = c->cache_hash[b]; s != nullptr; s = s->slot_hashnext) {
            len++;
            if (s->slot_dirty) {
                ndirty++;
            }
        }
        if (len > 0) {
            nchain++;
            nitem += len;
            minc = std::min(minc, len);
            maxc = std::max(maxc, len);
        }
    }
    info->cachei_minchain = minc;
    info->cachei_maxchain = maxc;
    info->cachei_avgchain = nchain > 0 ? (double)nitem / nchain : 0.0;
    info->cachei_nchain = nchain;
    info->cachei_nbucket = (int)c->cache_nslot;
    info->cachei_nitem = nitem;
    info->cachei_ndirty = ndirty;
    info->cachei_nfind = c->cache_nfind;
    info->cachei_nread = c->cache_nread;
    info->cachei_nwrite = c->cache_nwrite;
    info->cachei_nprefetch = c->cache_nprefetch;
    info->cachei_nbatchwrite = c->cache_nbatchwrite;
    info->cachei_ndirtyrelease = c->cache_ndirtyrelease;
    if (c->cache_nfind > 0) {
        double finds = (double)c->cache_nfind;
        info->cachei_hitrate = (double)(c->cache_nfind - c->cache_nread) * 100.0 / finds;
        info->cachei_writeavoidrate =
            c->cache_ndirtyrelease > 0
                ? (double)(c->cache_ndirtyrelease - c->cache_nwrite) * 100.0 / (double)c->cache_ndirtyrelease
                : 100.0;
        info->cachei_writefindrate = (double)c->cache_nwrite * 100.0 / finds;
        info->cachei_writereadrate =
            c->cache_nread > 0 ? (double)c->cache_nwrite * 100.0 / (double)c->cache_nread : 0.0;
    }
}

void dbe_cache_print(std::FILE* fp, dbe_cache_t* c)
{
    dbe_cache_info_t info;
    dbe_cache_getstats(c, &info);
    SsFPrintf(fp, "    Nslot %d Blocksize %d Flush counter %d Flush flag %d\n", (int)c->cache_nslot,
              (int)c->cache_blocksize, (int)c->cache_flushgen, (int)c->cache_flushactive);
    SsFPrintf(fp, "    Hash tablesize %d nitem %d nchain %d\n", info.cachei_nbucket, info.cachei_nitem,
              info.cachei_nchain);
    SsFPrintf(fp, "         minchain %d maxchain %d avgchain %.1lf\n", info.cachei_minchain, info.cachei_maxchain,
              info.cachei_avgchain);
    SsFPrintf(fp, "    Hit rate %.1lf%% Write avoid rate %.1lf%% nfind %ld nread %ld nwrite %ld\n",
              info.cachei_hitrate, info.cachei_writeavoidrate, info.cachei_nfind, info.cachei_nread,
              info.cachei_nwrite);
    int nitem[DBE_CACHE_NLRUCLASS];
    int ndirty[DBE_CACHE_NLRUCLASS];
    int total = 0, totaldirty = 0;
    for (int k = 0; k < DBE_CACHE_NLRUCLASS; k++) {
        nitem[k] = ndirty[k] = 0;
        dbe_cache_lrunode_t* head = lru_list(c, k);
        for (dbe_cache_lrunode_t* p = head->ln_next; p != head; p = p->ln_next) {
            nitem[k]++;
            if (slot_of(p)->slot_dirty) {
                ndirty[k]++;
            }
        }
        total += nitem[k];
        totaldirty += ndirty[k];
    }
    SsFPrintf(fp, "    PLRU nitem %d ndirty %d\n", total, totaldirty);
    SsFPrintf(fp, "      Class  ");
    for (int k = 0; k < DBE_CACHE_NLRUCLASS; k++) {
        SsFPrintf(fp, "%4d ", k);
    }
    SsFPrintf(fp, "\n      Nitem  ");
    for (int k = 0; k < DBE_CACHE_NLRUCLASS; k++) {
        SsFPrintf(fp, "%4d ", nitem[k]);
    }
    SsFPrintf(fp, "\n      Ndirty ");
    for (int k = 0; k < DBE_CACHE_NLRUCLASS; k++) {
        SsFPrintf(fp, "%4d ", ndirty[k]);
    }
    SsFPrintf(fp, "\n");
}

void dbe_cache_outofslots(dbe_cache_t* c)
{
    (void)c;
    SsDbgSetOptions("/LOG");
    su_fatal_error("Out of database cache memory blocks.");
}
