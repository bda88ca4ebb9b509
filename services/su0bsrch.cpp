// su0bsrch: binary search with insertion place.
#include "services/su0bsrch.h"

namespace {

// Halves a sorted range, held as a start pointer and an element count, until an element matches or
// the range is empty. Both public searches share it; the context form wraps its comparison in a
// lambda. The array must be ordered consistently with cmp.
template <class Cmp>
int bsearch_impl(const void* key, const void* base, std::size_t count, std::size_t size, Cmp cmp,
                 void** p_pos) {
    const char* lo = static_cast<const char*>(base);
    while (count > 0) {
        std::size_t half = count / 2;
        const char* mid = lo + half * size;
        int c = cmp(key, mid);
        if (c == 0) {
            if (p_pos != nullptr) *p_pos = const_cast<char*>(mid);
            return 1;
        }
        if (c < 0) {
            count = half;
        } else {
            lo = mid + size;
            // Drops mid and the half before it: from 5 elements, half is 2 and 5 - 2 - 1 = 2
            // remain.
            count = count - half - 1;
        }
    }
    // Everything before lo compared below the key, so lo is the insertion place, base itself for
    // an empty array.
    if (p_pos != nullptr) *p_pos = const_cast<char*>(lo);
    return 0;
}

}  // namespace

int su_bsearch(const void* key, const void* base, std::size_t count, std::size_t size,
               su_bsearch_cmpfn_t cmp, void** p_pos) {
    return bsearch_impl(key, base, count, size, cmp, p_pos);
}

int su_bsearch_ctx(const void* key, const void* base, std::size_t count, std::size_t size,
                   su_bsearch_ctxcmpfn_t cmp, void* ctx, void** p_pos) {
    return bsearch_impl(
        key, base, count, size, [cmp, ctx](const void* k, const void* e) { return cmp(k, e, ctx); },
        p_pos);
}
