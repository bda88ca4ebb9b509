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

// Compare callback of a sort: (&record pointer a, &record pointer b,
// direction flags).
typedef int (*xs_cmp_fn_t)(const void* a, const void* b, void* flags);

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
