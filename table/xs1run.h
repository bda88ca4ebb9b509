// xs1run: the run buffer of an external sort (xs_run_t).
//
// Sort records are built in place in the sort's reserved pages (records
// never span pages); when the pages are full the record pointers are sorted
// with xs_qsort and written in order as one run to the stream the polyphase
// distribution chooses.
#pragma once

#include <cstddef>

#include "services/su0error.h"
#include "services/su0parr.h"
#include "table/xs1merg.h"
#include "table/xs2mem.h"
#include "table/xs2stre.h"
#include "types/rs0tval.h"

struct xs_run_t {
    xs_strarr_t*  r_strarr;
    ss_byte_t**   r_bufs;      // npages + 1 entries, the last NULL
    void**        r_pages;
    ss_uint4_t    r_npages;
    ss_uint4_t    r_cur;
    ss_byte_t*    r_start;
    std::size_t   r_pagesize;
    ss_byte_t*    r_end;
    ss_byte_t*    r_pos;
    rs_sysi_t*    r_cd;
    rs_ttype_t*   r_ttype;
    const int*    r_colorder;
    void*         r_flags;
    int           r_nattrs;
    ss_uint4_t    r_count;
    ss_byte_t**   r_recs;      // record pointers of the current run, arrival order
    ss_uint4_t    r_recsize;
    xs_mem_t*     r_mem;
    xs_cmp_fn_t   r_cmp;
};

xs_run_t* xs_run_create(rs_sysi_t* cd, rs_ttype_t* ttype, xs_strarr_t* strarr, const int* colorder,
                        int nattrs, xs_cmp_fn_t cmp, void* flags, ss_uint4_t npages, xs_mem_t* mem);
[[nodiscard]] int xs_run_add(xs_run_t* run, rs_tval_t* tval, su_err_t** errh);
// xs_run_add of the row whose attribute a has the va vas[a].
[[nodiscard]] int xs_run_addvas(xs_run_t* run, const va_t* const* vas, su_err_t** errh);
[[nodiscard]] int xs_run_flush(xs_run_t* run, su_err_t** errh);
void xs_run_free(xs_run_t* run);
