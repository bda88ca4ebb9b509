// su0parr: pointer arrays with stable indexes.
//
// An element keeps the index it was given for life; freed indexes are
// reused by later inserts.  An empty slot holds null, so elements must not
// be null.  The number of slots grows by exactly one for an insert into a
// full array (or to index + 1 for su_pa_insertat); callers loop over the
// indexes below su_pa_size and read slots directly (null when empty).
//
// Recycling (su_pa_setrecycle) delays the reuse of a freed index until n
// further removals, through a ring of recently freed indexes and a tree of
// reusable ones.  The elements are the caller's: nothing here frees them.
#pragma once

#include <cstddef>

#include "services/su0rbtr.h"

enum { SU_PA_CHK = 202 };

struct su_pa_t {
    unsigned int  pa_nelems;      // used slots
    unsigned int  pa_size;        // slots callers see
    void**        pa_elems;       // slot array (room for pa_capacity slots)
    int           pa_check;       // SU_PA_CHK while alive
    su_rbt_t*     pa_recycletree; // reusable indexes, or null
    long*         pa_recyclering; // recently freed indexes, -1 = empty entry
    unsigned int  pa_ringsize;    // 0 = recycling off
    unsigned int  pa_ringpos;
    unsigned int  pa_capacity;    // allocated slots (>= pa_size)
    unsigned int  pa_firstfree;   // no empty slot below this index
};

su_pa_t* su_pa_init();
// Free the array and its recycle structures, never the elements.
void su_pa_done(su_pa_t* pa);

// Store e (not null) and return its index.
unsigned int su_pa_insert(su_pa_t* pa, void* e);
// Store e (not null) in the given slot, which must be empty; the array grows
// to index + 1 slots when needed.
void su_pa_insertat(su_pa_t* pa, unsigned int index, void* e);
// Take the element out of a used slot; the slot becomes empty.
void* su_pa_remove(su_pa_t* pa, unsigned int index);
// Drop every slot (elements are not freed).
void su_pa_removeall(su_pa_t* pa);
// The next element after *p_pos in round-robin order (wrapping to index 0),
// or null when the array holds nothing; *p_pos becomes its index.  A
// position at or past the last slot (for example UINT_MAX) starts at 0.
void* su_pa_next(su_pa_t* pa, unsigned int* p_pos);
unsigned int su_pa_nelems(su_pa_t* pa);
// Turn recycling on (once) with a ring of n entries.
void su_pa_setrecycle(su_pa_t* pa, unsigned int n);
// Comparison of the recycle tree: indexes stored as pointer-sized integers.
int su_pa_cmpindex(void* a, void* b);

// Number of slots; indexes run from 0 to su_pa_size - 1.
inline unsigned int su_pa_size(const su_pa_t* pa) { return pa->pa_size; }
// Element in a slot, null when the slot is empty.
inline void* su_pa_getdata(const su_pa_t* pa, unsigned int index) {
    return index < pa->pa_size ? pa->pa_elems[index] : nullptr;
}
inline bool su_pa_indexinuse(const su_pa_t* pa, unsigned int index) {
    return su_pa_getdata(pa, index) != nullptr;
}

// Loop over the used slots: su_pa_do_get(pa, i, e) { ... }, e typed by the caller.
#define su_pa_do_get(pa, i, e)                                     \
    for (unsigned int i = 0; i < su_pa_size(pa); i++)              \
        if ((e = static_cast<decltype(e)>(su_pa_getdata(pa, i))) != nullptr)
