// xs2mem: the external sorter's page memory (xs_mem_t) and its general
// in-memory sort (xs_qsort).
//
// The sorter keeps no memory of its own: its pages come from a page source
// (the database's block cache, or plain memory where no cache exists) and
// are only counted here.  A sort reserves pages at creation and takes them
// out of its reservation as it needs them; "held" pages return to the
// reservation instead of to the free share when they are freed, which lets
// a sort give pages back to itself.  Counters are unsigned page counts;
// free pages = maximum - allocated - reserved.
#pragma once

#include <cstddef>

#include "services/ssc.h"

// The source of sorter pages: allocate one (its buffer address to *buf),
// free one, the buffer of one.  The database object fills it from its block
// cache; a page is an anonymous work buffer that is never written to the
// database file.
typedef void* (*xs_pagealloc_fn_t)(void* ctx, void** buf);
typedef void (*xs_pagefree_fn_t)(void* ctx, void* page);
typedef void* (*xs_pagedata_fn_t)(void* page);

struct xs_mem_t {
    ss_uint4_t        m_maxpages;
    std::size_t       m_pagesize;
    ss_uint4_t        m_nalloc;
    ss_uint4_t        m_nreserved;  // reserved and not allocated
    ss_uint4_t        m_nheld;      // allocated pages whose next frees refill the reservation
    void*             m_ctx;
    xs_pagealloc_fn_t m_alloc;
    xs_pagefree_fn_t  m_free;
    xs_pagedata_fn_t  m_data;
    ss_uint4_t        m_fence;      // 0xf000f000
};

xs_mem_t* xs_mem_init(ss_uint4_t maxpages, std::size_t pagesize, void* ctx, xs_pagealloc_fn_t alloc,
                      xs_pagefree_fn_t free, xs_pagedata_fn_t data);
void xs_mem_done(xs_mem_t* mem);

// 1 and reserved += n when n pages are free, else 0.
[[nodiscard]] int xs_mem_reserve(xs_mem_t* mem, ss_uint4_t n);
void xs_mem_unreserve(xs_mem_t* mem, ss_uint4_t n);
// 1 and held += n when at least n allocated pages are not held, else 0.
int xs_mem_hold(xs_mem_t* mem, ss_uint4_t n);
// A page (its buffer to *buf), taken out of the reservation when
// fromreserved; NULL (and *buf NULL) at the maximum or when the source has
// none.
void* xs_mem_allocpage(xs_mem_t* mem, void** buf, bool fromreserved);
inline void* xs_mem_allocreserved(xs_mem_t* mem, void** buf) { return xs_mem_allocpage(mem, buf, true); }
inline void* xs_mem_alloc(xs_mem_t* mem, void** buf) { return xs_mem_allocpage(mem, buf, false); }
// Frees a page; a held page refills the reservation.
void xs_mem_freepage(xs_mem_t* mem, void* page);

inline std::size_t xs_mem_pagesize(const xs_mem_t* mem) { return mem->m_pagesize; }
inline ss_uint4_t xs_mem_maxpages(const xs_mem_t* mem) { return mem->m_maxpages; }
inline ss_uint4_t xs_mem_freepages(const xs_mem_t* mem) {
    return mem->m_maxpages - mem->m_nalloc - mem->m_nreserved;
}
inline ss_uint4_t xs_mem_allocated(const xs_mem_t* mem) { return mem->m_nalloc; }
inline ss_uint4_t xs_mem_reserved(const xs_mem_t* mem) { return mem->m_nreserved; }
void* xs_mem_pagedata(xs_mem_t* mem, void* page);

// ---- in-memory sort ---------------------------------------------------------
// compare(a, b, ctx) on element addresses: negative, 0 or positive.

typedef int (*xs_qsort_cmp_t)(const void* a, const void* b, void* ctx);

// Nothing for 0 or 1 element, the insertion sort below 4, the quicksort
// otherwise.  Not stable.
void xs_qsort(void* base, std::size_t n, std::size_t width, xs_qsort_cmp_t cmp, void* ctx);
// Stable insertion sort.
void xs_qsort_insertion(void* base, std::size_t n, std::size_t width, xs_qsort_cmp_t cmp, void* ctx);
// Quicksort of n >= 4 elements: median of three above 5 elements; a
// partition without any exchange finishes the range by insertion sort.
void xs_qsort_quick(void* base, std::size_t n, std::size_t width, xs_qsort_cmp_t cmp, void* ctx);
// xs_qsort of n record pointers in the order of xs_cmp_vtplfirst (the same
// steps, with the compare in line).
void xs_qsort_vtplfirst(const ss_byte_t** recs, std::size_t n, void* flags);
