// su0parr: pointer arrays with stable indexes, reuse of freed slots and the
// optional delayed recycling of freed indexes.
//
// The visible slot count grows by one slot at a time as callers expect; the
// allocation behind it doubles so that a run of inserts stays linear.
#include "services/su0parr.h"

#include <cstdint>
#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"

namespace {

// Stores pointers under indexes that stay fixed until removal, and fills freed slots again.
// Without recycling, an insert scans upward from pa_firstfree; with it, a removed index waits in a
// ring, moves to a tree when its entry is overwritten, and is handed out from there, lowest first.
// Growth, insertion and removal must keep the element count, the visible size and these free-slot
// records in step. The check value is tested on entry by the functions that work on an array, and
// cleared when it is freed.
inline void check_pa(const su_pa_t* pa) { ss_assert(pa != nullptr && pa->pa_check == SU_PA_CHK); }

inline void* index_key(unsigned int i) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(i)); }
inline unsigned int key_index(void* k) {
    return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(k));
}

// Makes the visible slot count newsize (new slots empty).
void grow_to(su_pa_t* pa, unsigned int newsize) {
    ss_assert(newsize > pa->pa_size);
    if (newsize > pa->pa_capacity) {
        // Doubling in 64 bits cannot wrap before the limit test. From capacity 4, a newsize of 5
        // gives 8; beyond the 32-bit range the exact newsize is used instead.
        unsigned long long cap = pa->pa_capacity ? pa->pa_capacity : 4;
        while (cap < newsize) cap *= 2;
        if (cap > 0xffffffffull) cap = newsize;
        pa->pa_elems = static_cast<void**>(SsMemRealloc(pa->pa_elems, cap * sizeof(void*)));
        pa->pa_capacity = static_cast<unsigned int>(cap);
    }
    // Clearing is needed even without a reallocation, since su_pa_removeall sets the size to 0 but
    // leaves old pointers in the kept block.
    for (unsigned int i = pa->pa_size; i < newsize; i++) pa->pa_elems[i] = nullptr;
    pa->pa_size = newsize;
}

void recycle_start(su_pa_t* pa) {
    pa->pa_recycletree = su_rbt_init(su_pa_cmpindex, nullptr);
    pa->pa_recyclering = static_cast<long*>(SsMemAlloc(pa->pa_ringsize * sizeof(long)));
    // Index 0 is valid, so -1 marks an unused ring entry.
    for (unsigned int i = 0; i < pa->pa_ringsize; i++) pa->pa_recyclering[i] = -1;
    pa->pa_ringpos = 0;
}

void recycle_stop(su_pa_t* pa) {
    if (pa->pa_recycletree != nullptr) su_rbt_done(pa->pa_recycletree);
    if (pa->pa_recyclering != nullptr) SsMemFree(pa->pa_recyclering);
    pa->pa_recycletree = nullptr;
    pa->pa_recyclering = nullptr;
}

}  // namespace

int su_pa_cmpindex(void* a, void* b) {
    unsigned int ia = key_index(a);
    unsigned int ib = key_index(b);
    return ia < ib ? -1 : (ia > ib ? 1 : 0);
}

su_pa_t* su_pa_init() {
    su_pa_t* pa = static_cast<su_pa_t*>(SsMemAlloc(sizeof(su_pa_t)));
    pa->pa_nelems = 0;
    pa->pa_size = 0;
    pa->pa_elems = nullptr;
    pa->pa_check = SU_PA_CHK;
    pa->pa_recycletree = nullptr;
    pa->pa_recyclering = nullptr;
    pa->pa_ringsize = 0;
    pa->pa_ringpos = 0;
    pa->pa_capacity = 0;
    pa->pa_firstfree = 0;
    return pa;
}

void su_pa_done(su_pa_t* pa) {
    check_pa(pa);
    recycle_stop(pa);
    if (pa->pa_elems != nullptr) SsMemFree(pa->pa_elems);
    // Clearing the mark before the free lets a later check_pa catch a stale pointer as long as the
    // memory is not reused.
    pa->pa_check = 0;
    SsMemFree(pa);
}

unsigned int su_pa_insert(su_pa_t* pa, void* e) {
    check_pa(pa);
    ss_assert(e != nullptr);
    unsigned int index;
    bool placed = false;
    // Fewer elements than slots means at least one hole, so the scan below must end on an empty
    // slot.
    if (pa->pa_nelems < pa->pa_size) {
        if (pa->pa_ringsize == 0) {
            index = pa->pa_firstfree;
            while (index < pa->pa_size && pa->pa_elems[index] != nullptr) index++;
            ss_assert(index < pa->pa_size);
            // Everything below the slot just filled is now in use, which keeps the pa_firstfree
            // rule and saves rescanning.
            pa->pa_firstfree = index + 1;
            placed = true;
        } else {
            // The tree can be empty although holes exist, because recently freed indexes are still
            // in the ring. The array then grows instead of reusing one early.
            su_rbt_node_t* n = su_rbt_min(pa->pa_recycletree, nullptr);
            if (n != nullptr) {
                index = key_index(su_rbtnode_getkey(n));
                su_rbt_delete(pa->pa_recycletree, n);
                ss_assert(index < pa->pa_size && pa->pa_elems[index] == nullptr);
                placed = true;
            }
        }
    }
    if (!placed) {
        // Full (or nothing reusable yet): one more slot at the end.
        ss_assert(pa->pa_size < 0xffffffffu);
        index = pa->pa_size;
        grow_to(pa, pa->pa_size + 1);
    }
    pa->pa_elems[index] = e;
    pa->pa_nelems++;
    return index;
}

void su_pa_insertat(su_pa_t* pa, unsigned int index, void* e) {
    check_pa(pa);
    ss_assert(e != nullptr);
    if (index >= pa->pa_size) {
        ss_assert(index < 0xffffffffu);
        unsigned int oldsize = pa->pa_size;
        grow_to(pa, index + 1);
        if (pa->pa_ringsize != 0) {
            // The slots skipped by the jump are free at once and were never removed, so they go
            // straight to the tree. Inserting at 7 into 4 slots adds 4, 5 and 6.
            for (unsigned int i = oldsize; i < index; i++) su_rbt_insert(pa->pa_recycletree, index_key(i));
        }
    } else {
        ss_assert(pa->pa_elems[index] == nullptr);
        if (pa->pa_ringsize != 0) {
            su_rbt_node_t* n = su_rbt_search(pa->pa_recycletree, index_key(index));
            if (n != nullptr) {
                su_rbt_delete(pa->pa_recycletree, n);
            } else {
                // A freed index not yet in the tree may still be waiting in the ring. Its entry
                // must be cleared, or it would later enter the tree while the slot is in use and
                // trip the assertion in su_pa_insert.
                for (unsigned int i = 0; i < pa->pa_ringsize; i++) {
                    if (pa->pa_recyclering[i] == static_cast<long>(index)) pa->pa_recyclering[i] = -1;
                }
            }
        }
    }
    pa->pa_elems[index] = e;
    pa->pa_nelems++;
}

void* su_pa_remove(su_pa_t* pa, unsigned int index) {
    check_pa(pa);
    ss_assert(index < pa->pa_size && pa->pa_elems[index] != nullptr);
    void* e = pa->pa_elems[index];
    pa->pa_elems[index] = nullptr;
    pa->pa_nelems--;
    if (index < pa->pa_firstfree) pa->pa_firstfree = index;
    if (pa->pa_ringsize != 0) {
        // pa_ringpos is the oldest entry, which the new index replaces. With a ring of 2, removing
        // 5, 7 and 9 releases 5 to the tree on the third removal.
        long old = pa->pa_recyclering[pa->pa_ringpos];
        if (old != -1) su_rbt_insert(pa->pa_recycletree, index_key(static_cast<unsigned int>(old)));
        pa->pa_recyclering[pa->pa_ringpos] = static_cast<long>(index);
        pa->pa_ringpos = (pa->pa_ringpos + 1) % pa->pa_ringsize;
    }
    return e;
}

void su_pa_removeall(su_pa_t* pa) {
    check_pa(pa);
    pa->pa_size = 0;
    pa->pa_nelems = 0;
    pa->pa_firstfree = 0;
    if (pa->pa_ringsize != 0) {
        // Old ring and tree entries name slots that no longer exist, so both are rebuilt empty.
        recycle_stop(pa);
        recycle_start(pa);
    }
}

void* su_pa_next(su_pa_t* pa, unsigned int* p_pos) {
    check_pa(pa);
    ss_assert(p_pos != nullptr);
    if (pa->pa_nelems == 0) return nullptr;
    // pa_size is at least 1 here, so the subtraction cannot wrap. With slots 1 and 3 used out of
    // 4, position 1 leads to 3, and position 3 wraps to 0 and stops at 1.
    unsigned int i = (*p_pos >= pa->pa_size - 1) ? 0 : *p_pos + 1;
    // Ends because at least one slot is used; a sole element is returned again on each call.
    while (pa->pa_elems[i] == nullptr) {
        i = (i + 1 == pa->pa_size) ? 0 : i + 1;
    }
    *p_pos = i;
    return pa->pa_elems[i];
}

unsigned int su_pa_nelems(su_pa_t* pa) {
    check_pa(pa);
    return pa->pa_nelems;
}

void su_pa_setrecycle(su_pa_t* pa, unsigned int n) {
    check_pa(pa);
    ss_assert(n > 0 && pa->pa_ringsize == 0);
    pa->pa_ringsize = n;
    recycle_start(pa);
}
