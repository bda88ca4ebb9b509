// dbe8trxl: transaction list writers and readers over chains of list blocks
// (chain order and checks in dbe8trxl.h).
#include "engine/dbe8trxl.h"

#include <cstring>

#include "engine/dbe8cach.h"
#include "engine/dbe8flst.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"

// Keeps lists of fixed-size entries in chains of cache blocks, with one struct for both writer and
// reader. When writing, addgen takes a block when it needs one, trxlist_finishblock links it to
// the block finished before, and closewrite hands out the newest address. When reading,
// trxlist_reachblock checks and holds one block at a time while nextgen counts tl_left down to 0.
// A non-null tl_slot means that a block is held and must be released. The typed functions fix
// 8-byte entries and forward to the generic ones.
static dbe_trxlist_t* trxlist_new(dbe_cache_t* cache, dbe_freelist_t* fl, int type,
                                  std::size_t entsize)
{
    dbe_trxlist_t* t = new dbe_trxlist_t;
    t->tl_type = type;
    t->tl_cache = cache;
    t->tl_freelist = fl;
    t->tl_blocksize = dbe_cache_getblocksize(cache);
    t->tl_addr = DBE_DADDR_NULL;
    t->tl_cpnum = 0;
    t->tl_count = 0;
    // Stays null until the writer has finished a block, so the oldest block stores null as its
    // next address and ends the chain.
    t->tl_next = DBE_DADDR_NULL;
    t->tl_slot = nullptr;
    t->tl_buf = nullptr;
    t->tl_left = 0;
    t->tl_entsize = entsize;
    t->tl_cap = dbe_list_capacity(t->tl_blocksize, entsize);
    t->tl_nblocks = 0;
    t->tl_period = DBE_LIST_ANYPERIOD;
    return t;
}

// ------------------------------------------------------------------- writer

dbe_trxlist_t* dbe_trxlist_initwritegen(dbe_cache_t* cache, dbe_freelist_t* fl, ss_uint4_t cpnum,
                                        int type, std::size_t entsize)
{
    // No block is allocated yet: a list without entries takes no space in the file.
    dbe_trxlist_t* w = trxlist_new(cache, fl, type, entsize);
    w->tl_cpnum = cpnum;
    return w;
}

dbe_trxlist_t* dbe_trxlist_initwrite(dbe_cache_t* cache, dbe_freelist_t* fl, ss_uint4_t cpnum,
                                     int type)
{
    ss_assert(type == DBE_BLOCK_TRXLIST || type == DBE_BLOCK_STMTTRXLIST ||
              type == DBE_BLOCK_RTRXLIST);
    return dbe_trxlist_initwritegen(cache, fl, cpnum, type, 8);
}

// Stores the header of the block being filled and releases it; it becomes
// the chain's newest block.
static void trxlist_finishblock(dbe_trxlist_t* w)
{
    dbe_listhdr_t hdr;
    dbe_listhdr_init(&hdr, w->tl_type, w->tl_cpnum);
    hdr.lh_count = w->tl_count;
    hdr.lh_next = w->tl_next;
    dbe_listhdr_store(&hdr, w->tl_buf);
    dbe_cache_release(w->tl_cache, w->tl_slot, DBE_CACHE_DIRTYLASTUSE, 0);
    // The header above has to take the old tl_next before this line replaces it. Blocks 20, 21 and
    // 22 filled in that order get the next addresses -1, 20 and 21, and the chain starts at 22.
    w->tl_next = w->tl_addr;
    w->tl_addr = DBE_DADDR_NULL;
    w->tl_slot = nullptr;
    w->tl_buf = nullptr;
    w->tl_count = 0;
}

int dbe_trxlist_addgen(dbe_trxlist_t* w, const ss_uint4_t* words)
{
    if (w->tl_slot == nullptr) {
        dbe_daddr_t addr;
        int rc = dbe_freelist_alloc(w->tl_freelist, &addr);
        // The writer is unchanged after a failed allocation, so the entries added before can still
        // be closed or dropped.
        if (rc != 0) {
            return rc;
        }
        char* buf;
        w->tl_slot = dbe_cache_reach(w->tl_cache, addr, DBE_CACHE_WRITEONLY, &buf, 0);
        w->tl_buf = reinterpret_cast<ss_byte_t*>(buf);
        // The block was reached for writing only, so its old contents mean nothing; zeros keep the
        // unused tail defined.
        std::memset(w->tl_buf, 0, w->tl_blocksize);
        w->tl_addr = addr;
        w->tl_count = 0;
    }
    ss_byte_t* e = w->tl_buf + DBE_LIST_HDRSIZE + w->tl_entsize * w->tl_count;
    // words must hold entsize / 4 values: 2 for 8-byte entries, 3 for the sequence list's 12.
    for (std::size_t i = 0; i < w->tl_entsize / 4; i++) {
        ss_le_store4(e + 4 * i, words[i]);
    }
    w->tl_count++;
    // A full block is finished at once, so a block that stays held has room for at least one more
    // entry.
    if (w->tl_count >= w->tl_cap) {
        trxlist_finishblock(w);
    }
    return 0;
}

int dbe_trxlist_add(dbe_trxlist_t* w, ss_uint4_t a, ss_uint4_t b)
{
    const ss_uint4_t words[2] = {a, b};
    return dbe_trxlist_addgen(w, words);
}

// The number in the name selects nothing here: the block type comes from tl_type, set when the
// writer was made.
int dbe_trxlist_add5(dbe_trxlist_t* w, ss_uint4_t a, ss_uint4_t b)
{
    return dbe_trxlist_add(w, a, b);
}

int dbe_trxlist_add13(dbe_trxlist_t* w, ss_uint4_t a, ss_uint4_t b)
{
    return dbe_trxlist_add(w, a, b);
}

int dbe_trxlist_add15(dbe_trxlist_t* w, ss_uint4_t a, ss_uint4_t b)
{
    return dbe_trxlist_add(w, a, b);
}

int dbe_trxlist_closewrite(dbe_trxlist_t* w, dbe_daddr_t* p_first)
{
    // No block is held when nothing was added or when the last entry exactly filled one.
    if (w->tl_slot != nullptr) {
        trxlist_finishblock(w);
    }
    *p_first = w->tl_next;
    return 0;
}

void dbe_trxlist_donewrite(dbe_trxlist_t* w)
{
    // True only if the list was not closed after the last add; the slot must go back to the cache
    // before the writer is deleted.
    if (w->tl_slot != nullptr) {
        dbe_cache_release(w->tl_cache, w->tl_slot, DBE_CACHE_DIRTYLASTUSE, 0);
    }
    delete w;
}

// ------------------------------------------------------------------- reader

static const char* trxlist_name(int type)
{
    return type == DBE_BLOCK_SEQLIST ? "sequence list" : "transaction list";
}

// Reaches block addr and checks it; the reader then holds it.
static void trxlist_reachblock(dbe_trxlist_t* r, dbe_daddr_t addr)
{
    unsigned long nblocks = su_svf_getsize(dbe_cache_getfile(r->tl_cache));
    if (!dbe_list_addrok(addr, nblocks)) {
        dbe_list_corrupt(SS_SRC_FILE, __LINE__, trxlist_name(r->tl_type), addr,
                         "address outside the file");
    }
    // A chain without repeats cannot visit more blocks than the file has, so a loop such as 5 to 9
    // to 5, which the self-link test below lets through, ends here.
    if (++r->tl_nblocks > nblocks) {
        dbe_list_corrupt(SS_SRC_FILE, __LINE__, trxlist_name(r->tl_type), addr,
                         "chain longer than the file");
    }
    char* buf;
    r->tl_slot = dbe_cache_reach(r->tl_cache, addr, DBE_CACHE_READONLY, &buf, 0);
    r->tl_buf = reinterpret_cast<ss_byte_t*>(buf);
    dbe_listhdr_t hdr;
    dbe_listhdr_load(&hdr, r->tl_buf);
    const char* bad = nullptr;
    if (hdr.lh_type != r->tl_type) {
        bad = "wrong block type";
    } else if (hdr.lh_count > r->tl_cap) {
        // A larger count would make nextgen read past the end of the block.
        bad = "entry count above capacity";
    } else if (!dbe_list_nextok(hdr.lh_next, nblocks) || hdr.lh_next == addr) {
        bad = "bad next address";
    } else if (r->tl_nblocks == 1 && r->tl_period != DBE_LIST_ANYPERIOD && hdr.lh_cpnum != r->tl_period) {
        // The header names lists written at one checkpoint (or close): an
        // older list block copied over the first block would hand back
        // the entries of that older time, undoing what came after.
        bad = "block of another checkpoint period than the header's lists";
    } else if (r->tl_nblocks > 1 && hdr.lh_cpnum != r->tl_cpnum) {
        // One writer writes the whole chain in one checkpoint period: a
        // block of another period is an older copy of a list block put
        // where the chain leads (its entries would replace the current
        // ones without a word).
        bad = "block of another checkpoint period than its chain";
    }
    if (bad != nullptr) {
        dbe_cache_release(r->tl_cache, r->tl_slot, DBE_CACHE_CLEANLASTUSE, 0);
        r->tl_slot = nullptr;
        dbe_list_corrupt(SS_SRC_FILE, __LINE__, trxlist_name(r->tl_type), addr, bad);
    }
    r->tl_addr = addr;
    r->tl_count = hdr.lh_count;
    r->tl_left = hdr.lh_count;
    r->tl_next = hdr.lh_next;
    r->tl_cpnum = hdr.lh_cpnum;
}

dbe_trxlist_t* dbe_trxlist_initreadgen(dbe_cache_t* cache, dbe_daddr_t first, int type,
                                       std::size_t entsize, ss_uint4_t period)
{
    if (first == DBE_DADDR_NULL || first == 0) {
        return nullptr;
    }
    dbe_trxlist_t* r = trxlist_new(cache, nullptr, type, entsize);
    // Must precede trxlist_reachblock, which compares the first block with it.
    r->tl_period = period;
    trxlist_reachblock(r, first);
    return r;
}

dbe_trxlist_t* dbe_trxlist_initread(dbe_cache_t* cache, dbe_daddr_t first, int type, ss_uint4_t period)
{
    ss_assert(type == DBE_BLOCK_TRXLIST || type == DBE_BLOCK_STMTTRXLIST ||
              type == DBE_BLOCK_RTRXLIST);
    return dbe_trxlist_initreadgen(cache, first, type, 8, period);
}

int dbe_trxlist_nextgen(dbe_trxlist_t* r, ss_uint4_t* words)
{
    if (r == nullptr) {
        return 0;
    }
    // A loop, since a block with count 0 is accepted and stepped over.
    while (r->tl_left == 0) {
        if (r->tl_slot != nullptr) {
            dbe_cache_release(r->tl_cache, r->tl_slot, DBE_CACHE_CLEANLASTUSE, 0);
            r->tl_slot = nullptr;
        }
        // With no slot, nothing left and no next block the state no longer changes, so further
        // calls answer 0 again.
        if (r->tl_next == DBE_DADDR_NULL) {
            return 0;
        }
        trxlist_reachblock(r, r->tl_next);
    }
    // Decremented first, so tl_left is the index of the entry: a count of 3 gives entries 2, 1 and
    // 0.
    r->tl_left--;
    const ss_byte_t* e = r->tl_buf + DBE_LIST_HDRSIZE + r->tl_entsize * r->tl_left;
    for (std::size_t i = 0; i < r->tl_entsize / 4; i++) {
        words[i] = ss_le_load4(e + 4 * i);
    }
    return 1;
}

int dbe_trxlist_next(dbe_trxlist_t* r, ss_uint4_t* p_a, ss_uint4_t* p_b)
{
    ss_uint4_t words[2];
    if (!dbe_trxlist_nextgen(r, words)) {
        return 0;
    }
    *p_a = words[0];
    *p_b = words[1];
    return 1;
}

int dbe_trxlist_next5(dbe_trxlist_t* r, ss_uint4_t* p_a, ss_uint4_t* p_b)
{
    return dbe_trxlist_next(r, p_a, p_b);
}

int dbe_trxlist_next13(dbe_trxlist_t* r, ss_uint4_t* p_a, ss_uint4_t* p_b)
{
    return dbe_trxlist_next(r, p_a, p_b);
}

int dbe_trxlist_next15(dbe_trxlist_t* r, ss_uint4_t* p_a, ss_uint4_t* p_b)
{
    return dbe_trxlist_next(r, p_a, p_b);
}

void dbe_trxlist_doneread(dbe_trxlist_t* r)
{
    if (r == nullptr) {
        return;
    }
    // Still held when the caller stops before the end.
    if (r->tl_slot != nullptr) {
        dbe_cache_release(r->tl_cache, r->tl_slot, DBE_CACHE_CLEANLASTUSE, 0);
    }
    delete r;
}

int dbe_trxlist_freechain(dbe_daddr_t first, dbe_cache_t* cache, dbe_freelist_t* fl,
                          dbe_chlist_t* cl, ss_uint4_t cpnum)
{
    if (first == 0 || first == DBE_DADDR_NULL) {
        return 0;
    }
    if (!dbe_list_addrok(first, su_svf_getsize(dbe_cache_getfile(cache)))) {
        dbe_list_corrupt(SS_SRC_FILE, __LINE__, "transaction list", first,
                         "address outside the file");
    }
    char* buf;
    dbe_cache_slot_t* slot = dbe_cache_reach(cache, first, DBE_CACHE_READONLY, &buf, 0);
    // The type byte is read here because the caller passes only an address; the slot is released
    // before dbe_list_freechain starts on the same block.
    int type = static_cast<ss_byte_t>(buf[0]);
    dbe_cache_release(cache, slot, DBE_CACHE_CLEANLASTUSE, 0);
    // Sequence list blocks are refused too; dbe_seqlist_freechain handles those.
    if (type != DBE_BLOCK_TRXLIST && type != DBE_BLOCK_STMTTRXLIST && type != DBE_BLOCK_RTRXLIST) {
        dbe_list_corrupt(SS_SRC_FILE, __LINE__, "transaction list", first, "wrong block type");
    }
    return dbe_list_freechain(cache, fl, cl, cpnum, first, type);
}
