// xs1merg: the step-wise polyphase merge of a sort's runs (xs_merge_t).
//
// One run of every input is merged into the output at a time through a
// small sorted array ("heap", one entry per input); when an input ends it
// becomes the new output and the old output an input.  A step moves at most
// MaxRowsPerStep rows or MaxBytesPerStep bytes (the row reaching the limit
// included) or ends with a run merge.  A heap entry's record points into its
// input's file buffer, which stays valid because an input is read again
// only after its entry has left the heap.
#pragma once

#include <cstddef>

#include "services/su0error.h"
#include "services/su0parr.h"
#include "table/xs2stre.h"
#include "types/uti0vad.h"
#include "types/uti0vcmp.h"
#include "types/uti0vtpb.h"

// Compare callback of a sort: (&record pointer a, &record pointer b,
// direction flags).
typedef int (*xs_cmp_fn_t)(const void* a, const void* b, void* flags);

// The compare of records whose first field holds a v-tuple: those v-tuples
// by vtpl_compare, then the further order columns by va_compare, reversed
// where the direction array flags (flags[0] = number of order columns,
// flags[k + 1] = 1 for a descending column k).  The run's quicksort and the
// merge call it in line when a sort is made with it.
int xs_cmp_vtplfirst(const void* a, const void* b, void* flags);
// Its order columns after the first, for two records whose first ones are
// equal.
int xs_cmp_vtplrest(const vtpl_t* ta, const vtpl_t* tb, const va_t* fa, const va_t* fb, const void* flags);

inline int xs_cmp_vtplfirst_inl(const void* a, const void* b, void* flags)
{
    const vtpl_t* ta = vtpl_of(*static_cast<const ss_byte_t* const*>(a));
    const vtpl_t* tb = vtpl_of(*static_cast<const ss_byte_t* const*>(b));
    const va_t* fa = vtpl_firstva(ta);
    const va_t* fb = vtpl_firstva(tb);
    va_index_t la = 0;
    va_index_t lb = 0;
    int c = vtpl_compare(vtpl_of(va_getdata(fa, &la)), vtpl_of(va_getdata(fb, &lb)));
    return c != 0 ? c : xs_cmp_vtplrest(ta, tb, fa, fb, flags);
}

struct xs_mergeentry_t {
    unsigned int       e_index;
    const ss_byte_t*   e_rec;
    std::size_t        e_len;
};

struct xs_merge_t {
    su_pa_t*         mg_inputs;
    xs_stream_t*     mg_output;
    xs_cmp_fn_t      mg_cmp;
    void*            mg_flags;
    xs_mergeentry_t* mg_heap;
    unsigned int     mg_heapsize;
    unsigned int     mg_first;
    int              mg_state;  // 0 new, 1 merging, 3 input ended, 5 run merge complete, 6 done
    ss_uint4_t       mg_maxbytes;
    ss_uint4_t       mg_maxrows;
};

xs_merge_t* xs_merge_create(su_pa_t* inputs, xs_stream_t* output, xs_cmp_fn_t cmp, void* flags,
                            ss_uint4_t maxbytes, ss_uint4_t maxrows);
// 0 not done, 1 done (*result set, with a reference for the caller), 2 failed.
[[nodiscard]] int xs_merge_step(xs_merge_t* mg, xs_stream_t** result, su_err_t** errh);
void xs_merge_free(xs_merge_t* mg);
