// su0bsrch: binary search over arrays of fixed-size elements, giving either
// the equal element or the place where the key would be inserted.
#pragma once

#include <cstddef>

// compare(key, element): negative, 0 or positive.
typedef int (*su_bsearch_cmpfn_t)(const void* key, const void* elem);
typedef int (*su_bsearch_ctxcmpfn_t)(const void* key, const void* elem, void* ctx);

// Search count elements of size bytes from base for key.  Returns 1 with
// *p_pos = an equal element (with several equal ones, whichever the halving
// meets first), or 0 with *p_pos = the first element greater than the key
// (base + count * size when there is none).  p_pos may be null.
int su_bsearch(const void* key, const void* base, std::size_t count, std::size_t size,
               su_bsearch_cmpfn_t cmp, void** p_pos);
// As su_bsearch with compare(key, element, ctx).
int su_bsearch_ctx(const void* key, const void* base, std::size_t count, std::size_t size,
                   su_bsearch_ctxcmpfn_t cmp, void* ctx, void** p_pos);
