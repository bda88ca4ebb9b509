// dbe8cpls: the checkpoint list of a database file (see dbe8cpls.h).
#include "engine/dbe8cpls.h"

#include <cstring>
#include <vector>

#include "engine/dbe8cach.h"
#include "engine/dbe8clst.h"
#include "engine/dbe8flst.h"
#include "engine/dbe8msg.h"
#include "services/ssdebug.h"

// Keeps the live checkpoints of a database file in memory as a tree and on disk as a chain of
// blocks. Loading walks the chain from a given first block and fills the tree; lookups and changes
// then work on the tree alone and reach the file when dbe_cplist_save writes the tree out as a new
// chain. Blocks for the new chain come from the free list, and an old chain is given up separately
// through dbe_cplist_freechain. The file, the cache and both lists are borrowed: dbe_cplist_done
// leaves them alone.
static int cplist_cmp(void* a, void* b)
{
    ss_uint4_t x = static_cast<dbe_cplist_elem_t*>(a)->ce_cpnum;
    ss_uint4_t y = static_cast<dbe_cplist_elem_t*>(b)->ce_cpnum;
    // Comparing instead of subtracting keeps the order right over the full unsigned range: 1 minus
    // 0xffffffff would wrap to 2 and sort 1 last.
    return x < y ? -1 : (x > y ? 1 : 0);
}

static void cplist_del(void* e)
{
    delete static_cast<dbe_cplist_elem_t*>(e);
}

static dbe_cplist_elem_t* cplist_elem(su_rbt_node_t* n)
{
    return static_cast<dbe_cplist_elem_t*>(su_rbtnode_getkey(n));
}

dbe_cplist_t* dbe_cplist_load(su_svf_t* svf, dbe_cache_t* cache, dbe_freelist_t* fl,
                              dbe_chlist_t* cl, dbe_daddr_t firstaddr)
{
    dbe_cplist_t* cpl = new dbe_cplist_t;
    cpl->cpl_tree = su_rbt_init(cplist_cmp, cplist_del);
    cpl->cpl_svf = svf;
    cpl->cpl_cache = cache;
    cpl->cpl_freelist = fl;
    cpl->cpl_chlist = cl;
    cpl->cpl_blocksize = dbe_cache_getblocksize(cache);
    unsigned cap = dbe_list_capacity(cpl->cpl_blocksize, 8);
    unsigned long nblocks = su_svf_getsize(svf);
    unsigned long steps = 0;
    dbe_daddr_t addr = firstaddr;
    while (addr != DBE_DADDR_NULL) {
        if (!dbe_list_addrok(addr, nblocks)) {
            dbe_list_corrupt(SS_SRC_FILE, __LINE__, "checkpoint list", addr, "address outside the file");
        }
        // A walk of more blocks than the file has must have come back to one, such as 5, 9, 5. The
        // test of a block's own next address catches just a block that points to itself.
        if (++steps > nblocks) {
            dbe_list_corrupt(SS_SRC_FILE, __LINE__, "checkpoint list", addr, "chain longer than the file");
        }
        char* buf;
        dbe_cache_slot_t* slot = dbe_cache_reach(cache, addr, DBE_CACHE_READONLY, &buf, 0);
        const ss_byte_t* b = reinterpret_cast<const ss_byte_t*>(buf);
        dbe_listhdr_t hdr;
        dbe_listhdr_load(&hdr, b);
        const char* bad = nullptr;
        if (hdr.lh_type != DBE_BLOCK_CPLIST) {
            bad = "wrong block type";
        } else if (hdr.lh_count > cap) {
            bad = "entry count above capacity";
        } else if (!dbe_list_nextok(hdr.lh_next, nblocks) || hdr.lh_next == addr) {
            bad = "bad next address";
        }
        // The count was checked against cap before this loop, so the reads stay inside the block.
        for (unsigned i = 0; bad == nullptr && i < hdr.lh_count; i++) {
            const ss_byte_t* e = b + DBE_LIST_HDRSIZE + 8 * i;
            dbe_cplist_elem_t* el = new dbe_cplist_elem_t;
            el->ce_cpnum = ss_le_load4(e);
            el->ce_addr = static_cast<dbe_daddr_t>(ss_le_load4(e + 4));
            // A refused element is not in the tree yet, so it is deleted here.
            if (!dbe_list_addrok(el->ce_addr, nblocks)) {
                delete el;
                bad = "record address outside the file";
            } else if (su_rbt_insert(cpl->cpl_tree, el) == nullptr) {
                bad = "checkpoint number twice";
            }
        }
        // The slot is given back before a damaged block is reported; hdr is a copy, so its next
        // address stays usable.
        dbe_cache_release(cache, slot, DBE_CACHE_CLEANLASTUSE, 0);
        if (bad != nullptr) {
            dbe_list_corrupt(SS_SRC_FILE, __LINE__, "checkpoint list", addr, bad);
        }
        addr = hdr.lh_next;
    }
    return cpl;
}

// Allocates from the free list and so changes it. Blocks are filled from the smallest number up
// and each points back to the one written before: with cap 3 and numbers 1 to 7 the blocks hold
// 1-3, 4-6 and 7, and the chain starts at the block with 7.
int dbe_cplist_save(dbe_cplist_t* cpl, ss_uint4_t cpnum, dbe_daddr_t* p_first)
{
    unsigned cap = dbe_list_capacity(cpl->cpl_blocksize, 8);
    std::vector<dbe_daddr_t> taken;
    dbe_daddr_t prev = DBE_DADDR_NULL;
    su_rbt_node_t* n = su_rbt_min(cpl->cpl_tree, nullptr);
    while (n != nullptr) {
        dbe_daddr_t addr;
        int rc = dbe_freelist_alloc(cpl->cpl_freelist, &addr);
        if (rc != 0) {
            // Nothing refers to the blocks written so far.
            for (dbe_daddr_t a : taken) {
                int frc = dbe_freelist_free(cpl->cpl_freelist, a);
                ss_rc_assert(frc == 0, frc);
            }
            return rc;
        }
        taken.push_back(addr);
        char* buf;
        dbe_cache_slot_t* slot =
            dbe_cache_reach(cpl->cpl_cache, addr, DBE_CACHE_WRITEONLY, &buf, 0);
        ss_byte_t* b = reinterpret_cast<ss_byte_t*>(buf);
        std::memset(b, 0, cpl->cpl_blocksize);
        unsigned count = 0;
        // n carries on from block to block, and the outer loop ends when it runs out, so no empty
        // block is written.
        for (; n != nullptr && count < cap; n = su_rbt_succ(cpl->cpl_tree, n), count++) {
            ss_byte_t* e = b + DBE_LIST_HDRSIZE + 8 * count;
            ss_le_store4(e, cplist_elem(n)->ce_cpnum);
            ss_le_store4(e + 4, static_cast<ss_uint4_t>(cplist_elem(n)->ce_addr));
        }
        dbe_listhdr_t hdr;
        dbe_listhdr_init(&hdr, DBE_BLOCK_CPLIST, cpnum);
        hdr.lh_count = static_cast<ss_uint2_t>(count);
        hdr.lh_next = prev;
        dbe_listhdr_store(&hdr, b);
        dbe_cache_release(cpl->cpl_cache, slot, DBE_CACHE_FLUSH, 0);
        prev = addr;
    }
    // The caller learns the chain's address after the sync, so it cannot store a reference to
    // blocks that are not on disk yet.
    int rc = su_svf_flush(cpl->cpl_svf);
    if (rc != 0) {
        dbe_db_printfileerror(SS_SRC_FILE, __LINE__, rc, nullptr);
    }
    *p_first = prev;
    return 0;
}

// cpnum is the current period: blocks written in it become free at once, older ones go to the
// change list.
int dbe_cplist_freechain(dbe_cplist_t* cpl, ss_uint4_t cpnum, dbe_daddr_t first)
{
    return dbe_list_freechain(cpl->cpl_cache, cpl->cpl_freelist, cpl->cpl_chlist, cpnum, first,
                              DBE_BLOCK_CPLIST);
}

bool dbe_cplist_add(dbe_cplist_t* cpl, ss_uint4_t cpnum, dbe_daddr_t addr)
{
    dbe_cplist_elem_t* el = new dbe_cplist_elem_t{cpnum, addr};
    return su_rbt_insert(cpl->cpl_tree, el) != nullptr;
}

// An absent number is ignored. The checkpoint's record block is not freed here.
void dbe_cplist_remove(dbe_cplist_t* cpl, ss_uint4_t cpnum)
{
    // cplist_cmp looks at the number alone, so the address in a search key is a dummy.
    dbe_cplist_elem_t key{cpnum, 0};
    su_rbt_node_t* n = su_rbt_search(cpl->cpl_tree, &key);
    if (n != nullptr) {
        su_rbt_delete(cpl->cpl_tree, n);
    }
}

bool dbe_cplist_exists(dbe_cplist_t* cpl, ss_uint4_t cpnum)
{
    dbe_cplist_elem_t key{cpnum, 0};
    return su_rbt_search(cpl->cpl_tree, &key) != nullptr;
}

// The number must be present; a caller in doubt asks dbe_cplist_exists first.
dbe_daddr_t dbe_cplist_getaddr(dbe_cplist_t* cpl, ss_uint4_t cpnum)
{
    dbe_cplist_elem_t key{cpnum, 0};
    su_rbt_node_t* n = su_rbt_search(cpl->cpl_tree, &key);
    ss_assert(n != nullptr);
    return cplist_elem(n)->ce_addr;
}

// cpnum itself need not be in the list. With 3, 7 and 9 stored, 7 searches for at most 6 and gives
// 3, while 3 searches for at most 2 and gives 0.
ss_uint4_t dbe_cplist_prev(dbe_cplist_t* cpl, ss_uint4_t cpnum)
{
    // Without this test cpnum - 1 would wrap to 0xffffffff and the search would answer the largest
    // number.
    if (cpnum == 0) {
        return 0;
    }
    dbe_cplist_elem_t key{cpnum - 1, 0};
    su_rbt_node_t* n = su_rbt_search_atmost(cpl->cpl_tree, &key);
    return n == nullptr ? 0 : cplist_elem(n)->ce_cpnum;
}

ss_uint4_t dbe_cplist_next(dbe_cplist_t* cpl, ss_uint4_t cpnum)
{
    // Here cpnum + 1 would wrap to 0 and the search would answer the smallest number.
    if (cpnum == 0xffffffffu) {
        return 0;
    }
    dbe_cplist_elem_t key{cpnum + 1, 0};
    su_rbt_node_t* n = su_rbt_search_atleast(cpl->cpl_tree, &key);
    return n == nullptr ? 0 : cplist_elem(n)->ce_cpnum;
}

ss_uint4_t dbe_cplist_last(dbe_cplist_t* cpl)
{
    su_rbt_node_t* n = su_rbt_max(cpl->cpl_tree, nullptr);
    return n == nullptr ? 0 : cplist_elem(n)->ce_cpnum;
}

std::size_t dbe_cplist_count(dbe_cplist_t* cpl)
{
    return su_rbt_nelems(cpl->cpl_tree);
}

void dbe_cplist_done(dbe_cplist_t* cpl)
{
    su_rbt_done(cpl->cpl_tree);
    delete cpl;
}
