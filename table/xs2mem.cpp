// xs2mem: the sorter's page memory counters over a page source, and the
// general in-memory sort (insertion sort and quicksort on fixed-width
// elements) that sorts the record pointers of a run.
#include "table/xs2mem.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "table/xs1merg.h"

namespace {

void mem_check(const xs_mem_t* mem)
{
    // The fence word is set at the end of xs_mem_init and cleared by xs_mem_done, so a null or
    // wrong pointer stops here before a counter is touched.
    ss_assert(mem != nullptr && mem->m_fence == SS_FENCE_WORD);
}

}  // namespace

xs_mem_t* xs_mem_init(ss_uint4_t maxpages, std::size_t pagesize, void* ctx, xs_pagealloc_fn_t alloc,
                      xs_pagefree_fn_t free, xs_pagedata_fn_t data)
{
    // The three callbacks are called later without a null test, so they must all be present from
    // the start.
    ss_assert(pagesize > 0 && alloc != nullptr && free != nullptr && data != nullptr);
    xs_mem_t* mem = static_cast<xs_mem_t*>(SsMemAlloc(sizeof(xs_mem_t)));
    mem->m_maxpages = maxpages;
    mem->m_pagesize = pagesize;
    mem->m_nalloc = 0;
    mem->m_nreserved = 0;
    mem->m_nheld = 0;
    mem->m_ctx = ctx;
    mem->m_alloc = alloc;
    mem->m_free = free;
    mem->m_data = data;
    mem->m_fence = SS_FENCE_WORD;
    return mem;
}

void xs_mem_done(xs_mem_t* mem)
{
    mem_check(mem);
    mem->m_fence = 0;
    SsMemFree(mem);
}

int xs_mem_reserve(xs_mem_t* mem, ss_uint4_t n)
{
    mem_check(mem);
    // With a maximum of 100, 20 allocated and 50 reserved, 30 pages are free: a request for 31 is
    // refused and leaves the counters as they were.
    if (xs_mem_freepages(mem) < n) {
        return 0;
    }
    mem->m_nreserved += n;
    return 1;
}

void xs_mem_unreserve(xs_mem_t* mem, ss_uint4_t n)
{
    mem_check(mem);
    ss_assert(mem->m_nreserved >= n);
    mem->m_nreserved -= n;
}

int xs_mem_hold(xs_mem_t* mem, ss_uint4_t n)
{
    mem_check(mem);
    // Only pages not yet marked can be held: with 5 allocated and 3 held, 2 more succeed and 3
    // fail. This keeps m_nheld from exceeding m_nalloc.
    if (mem->m_nalloc - mem->m_nheld < n) {
        return 0;
    }
    mem->m_nheld += n;
    return 1;
}

void* xs_mem_allocpage(xs_mem_t* mem, void** buf, bool fromreserved)
{
    mem_check(mem);
    *buf = nullptr;
    if (mem->m_nalloc >= mem->m_maxpages) {
        return nullptr;
    }
    if (fromreserved) {
        // Drawing from a reservation needs one made by xs_mem_reserve or refilled by the free of a
        // held page.
        ss_assert(mem->m_nreserved > 0);
    }
    void* page = mem->m_alloc(mem->m_ctx, buf);
    // The counters change only after the source has delivered, so a failed call leaves the
    // reservation whole and can be repeated.
    if (page == nullptr) {
        *buf = nullptr;
        return nullptr;
    }
    mem->m_nalloc++;
    // A reserved page moves from one counter to the other and leaves the free count unchanged; an
    // unreserved page lowers it by one.
    if (fromreserved) {
        mem->m_nreserved--;
    }
    return page;
}

void xs_mem_freepage(xs_mem_t* mem, void* page)
{
    mem_check(mem);
    ss_assert(page != nullptr && mem->m_nalloc > 0);
    mem->m_nalloc--;
    // Holds are a count, not marks on particular pages, so whichever page is freed next uses one
    // up. Its place moves from allocated to reserved, and other sorts see no more free pages than
    // before.
    if (mem->m_nheld > 0) {
        mem->m_nheld--;
        mem->m_nreserved++;
    }
    mem->m_free(mem->m_ctx, page);
}

void* xs_mem_pagedata(xs_mem_t* mem, void* page)
{
    mem_check(mem);
    return mem->m_data(page);
}

// ---- in-memory sort ---------------------------------------------------------

namespace {

// Largest element that is moved through a stack buffer; wider ones are moved byte by byte.
constexpr std::size_t QS_TMPMAX = 64;

inline ss_byte_t* qs_at(void* base, std::size_t k, std::size_t w)
{
    return static_cast<ss_byte_t*>(base) + k * w;
}

void qs_swap(ss_byte_t* a, ss_byte_t* b, std::size_t w)
{
    // memcpy must not be given overlapping areas, so an element is never copied onto itself.
    if (a == b) {
        return;
    }
    if (w == sizeof(void*)) {
        // The run buffer's record pointers: moved as words, not by calls.
        void* t;
        std::memcpy(&t, a, sizeof t);
        std::memcpy(a, b, sizeof t);
        std::memcpy(b, &t, sizeof t);
        return;
    }
    if (w <= QS_TMPMAX) {
        ss_byte_t t[QS_TMPMAX];
        std::memcpy(t, a, w);
        std::memcpy(a, b, w);
        std::memcpy(b, t, w);
        return;
    }
    for (std::size_t k = 0; k < w; k++) {
        ss_byte_t t = a[k];
        a[k] = b[k];
        b[k] = t;
    }
}

// Moves element from to position to (to < from), shifting the ones between
// up by one.
void qs_moveback(void* base, std::size_t from, std::size_t to, std::size_t w)
{
    if (w == sizeof(void*)) {
        void* t;
        std::memcpy(&t, qs_at(base, from, w), sizeof t);
        // Runs from the top down, so each pointer is copied up before its own slot is overwritten.
        for (std::size_t p = from; p > to; p--) {
            std::memcpy(qs_at(base, p, w), qs_at(base, p - 1, w), sizeof t);
        }
        std::memcpy(qs_at(base, to, w), &t, sizeof t);
        return;
    }
    if (w <= QS_TMPMAX) {
        ss_byte_t t[QS_TMPMAX];
        std::memcpy(t, qs_at(base, from, w), w);
        // Source and target overlap by all but one element, which memmove allows and memcpy does
        // not.
        std::memmove(qs_at(base, to + 1, w), qs_at(base, to, w), (from - to) * w);
        std::memcpy(qs_at(base, to, w), t, w);
        return;
    }
    // Rotates one byte column at a time, so an element of any width needs a single spare byte.
    for (std::size_t k = 0; k < w; k++) {
        ss_byte_t t = qs_at(base, from, w)[k];
        for (std::size_t p = from; p > to; p--) {
            qs_at(base, p, w)[k] = qs_at(base, p - 1, w)[k];
        }
        qs_at(base, to, w)[k] = t;
    }
}

template <class Cmp>
void qs_insertion(void* base, std::size_t n, std::size_t w, const Cmp& cmp);

// The rules for a part of n elements at base other than the quicksort.
template <class Cmp>
void qs_small(void* base, std::size_t n, std::size_t w, const Cmp& cmp)
{
    // Parts of 0 or 1 element match neither case and are left alone.
    if (n == 3) {
        qs_insertion(base, n, w, cmp);
    } else if (n == 2) {
        if (cmp(qs_at(base, 1, w), qs_at(base, 0, w)) < 0) {
            qs_swap(qs_at(base, 0, w), qs_at(base, 1, w), w);
        }
    }
}

template <class Cmp>
void qs_insertion(void* base, std::size_t n, std::size_t w, const Cmp& cmp)
{
    for (std::size_t k = 1; k < n; k++) {
        std::size_t pos = k;
        // Element k stays in place while its position is sought, so the compare always sees it
        // whole. The strict test stops at an equal element, which keeps equal ones in their order.
        // In 5, 7, 6 the 6 passes the 7, stops at the 5 and is moved once.
        while (pos > 0 && cmp(qs_at(base, k, w), qs_at(base, pos - 1, w)) < 0) {
            pos--;
        }
        if (pos != k) {
            qs_moveback(base, k, pos, w);
        }
    }
}

template <class Cmp>
void qs_quick(void* base, std::size_t n, std::size_t w, const Cmp& cmp)
{
    while (n >= 4) {
        std::size_t mid = n / 2;
        std::size_t last = n - 1;
        if (n > 5) {
            int c1 = cmp(qs_at(base, 0, w), qs_at(base, mid, w));
            int c2 = cmp(qs_at(base, mid, w), qs_at(base, last, w));
            std::size_t med = mid;
            // The middle is the largest of the three here, so the median is the larger of the two
            // ends: for 1, 9, 5 that is the last. The next case mirrors it for a smallest middle.
            // Any equality with the middle leaves it as pivot.
            if (c1 < 0 && c2 > 0) {
                med = cmp(qs_at(base, 0, w), qs_at(base, last, w)) < 0 ? last : 0;
            } else if (c1 > 0 && c2 < 0) {
                med = cmp(qs_at(base, 0, w), qs_at(base, last, w)) > 0 ? last : 0;
            }
            if (med != mid) {
                qs_swap(qs_at(base, med, w), qs_at(base, mid, w), w);
            }
        }
        // Elements before i are not above the pivot, those after j are not below it, and p follows
        // the pivot as exchanges move it. For 3, 1, 4, 2 the pivot is the 4: i runs up to it, the
        // 2 is exchanged with it, and p becomes 3, giving 3, 1, 2, 4.
        std::size_t i = 0;
        std::size_t p = mid;
        std::size_t j = last;
        bool exchanged = false;
        for (;;) {
            while (i < p && cmp(qs_at(base, i, w), qs_at(base, p, w)) <= 0) {
                i++;
            }
            bool again = false;
            while (j > p) {
                if (cmp(qs_at(base, p, w), qs_at(base, j, w)) <= 0) {
                    j--;
                    continue;
                }
                qs_swap(qs_at(base, i, w), qs_at(base, j, w), w);
                // With the left side used up, the exchange has moved the pivot itself to j.
                // Otherwise j now holds a larger element and is done.
                if (i == p) {
                    p = j;
                } else {
                    j--;
                }
                i++;
                exchanged = true;
                again = true;
                break;
            }
            if (again) {
                continue;
            }
            if (i == p) {
                break;
            }
            // The right side is used up but element i is above the pivot. They trade places, and
            // the elements between them become the new right side.
            qs_swap(qs_at(base, i, w), qs_at(base, p, w), w);
            p = i;
            j--;
            exchanged = true;
        }
        // No exchange means both sides were already divided, as in a range of equal elements,
        // which the insertion sort passes in n - 1 compares.
        if (!exchanged) {
            qs_insertion(base, n, w, cmp);
            return;
        }
        // The pivot is in its final place and belongs to neither part: with n = 10 and p = 3 there
        // are 3 elements left and 6 right.
        std::size_t nl = p;
        std::size_t nr = n - nl - 1;
        void* left = base;
        void* right = qs_at(base, p + 1, w);
        void* small = nl <= nr ? left : right;
        std::size_t ns = nl <= nr ? nl : nr;
        void* large = nl <= nr ? right : left;
        std::size_t ng = nl <= nr ? nr : nl;
        if (ns > 3) {
            // Only the smaller part recurses and the larger one continues in the loop, so each
            // level at least halves n and the stack depth stays logarithmic.
            qs_quick(small, ns, w, cmp);
        } else {
            qs_small(small, ns, w, cmp);
        }
        if (ng <= 3) {
            qs_small(large, ng, w, cmp);
            return;
        }
        base = large;
        n = ng;
    }
    // Reached only when the call itself came with fewer than 4 elements; the loop otherwise
    // returns from inside.
    qs_small(base, n, w, cmp);
}

template <class Cmp>
void qs_sort(void* base, std::size_t n, std::size_t w, const Cmp& cmp)
{
    if (n <= 1) {
        return;
    }
    if (n < 4) {
        qs_insertion(base, n, w, cmp);
        return;
    }
    qs_quick(base, n, w, cmp);
}

}  // namespace

void xs_qsort_insertion(void* base, std::size_t n, std::size_t w, xs_qsort_cmp_t cmp, void* ctx)
{
    qs_insertion(base, n, w, [cmp, ctx](const void* a, const void* b) { return cmp(a, b, ctx); });
}

void xs_qsort_quick(void* base, std::size_t n, std::size_t w, xs_qsort_cmp_t cmp, void* ctx)
{
    qs_quick(base, n, w, [cmp, ctx](const void* a, const void* b) { return cmp(a, b, ctx); });
}

void xs_qsort(void* base, std::size_t n, std::size_t w, xs_qsort_cmp_t cmp, void* ctx)
{
    qs_sort(base, n, w, [cmp, ctx](const void* a, const void* b) { return cmp(a, b, ctx); });
}

void xs_qsort_vtplfirst(const ss_byte_t** recs, std::size_t n, void* flags)
{
    // The elements are the pointers, so the compare gets addresses of pointers, and the width
    // selects the word-sized moves above.
    qs_sort(recs, n, sizeof(ss_byte_t*),
            [flags](const void* a, const void* b) { return xs_cmp_vtplfirst_inl(a, b, flags); });
}
