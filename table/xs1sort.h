// xs1sort: the external sort object (xs_sort_t), its sort records, order
// list, direction flags and the sorter's message table (24001-24005,
// component "Sorter").
//
// A sort record is a row as one v-tuple of its columns (order columns first,
// then the others in attribute order), followed by a mirror of the v-tuple
// header so that records can be read backwards: header (1 byte 1..253, or
// 254 and a 4-byte length), data, trailer (the one byte, or the 4-byte length
// and 254).  An unordered sort writes the same framing with the fields in
// attribute order.
//
// States: 0 ordered, no row yet; 1 rows going into runs; 2 merging; 3 result
// ready; 4 failed; 5 unordered, no row yet; 6 unordered rows written.  A
// failed sort stays in state 4: puts answer 0, finish 2 with 24005, reads
// NULL, and xs_sort_failed tells a failure from the end.
#pragma once

#include <cstddef>

#include "services/su0error.h"
#include "services/su0list.h"
#include "services/su0msgs.h"
#include "table/xs1merg.h"
#include "table/xs1run.h"
#include "table/xs2mem.h"
#include "table/xs2stre.h"
#include "table/xs2tfmgr.h"
#include "types/rs0sysi.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"

struct xs_mgr_t;

struct xs_orderitem_t {
    int oi_asc;      // 1 ascending, 0 descending
    int oi_attr;     // physical attribute number
};

struct xs_sort_t {
    int           s_state;
    rs_sysi_t*    s_cd;
    rs_ttype_t*   s_ttype;
    int           s_nattrs;
    rs_tval_t*    s_tval;
    int*          s_colorder;
    xs_stream_t*  s_result;
    xs_mem_t*     s_mem;
    xs_tfmgr_t*   s_tfmgr;
    ss_uint4_t    s_npages;    // pages this sort holds, reserved or allocated
    ss_uint4_t    s_nfiles;
    su_list_t*    s_order;
    xs_strarr_t*  s_strarr;
    xs_run_t*     s_run;
    xs_merge_t*   s_merge;
    ss_int4_t*    s_flags;
    ss_uint4_t    s_maxbytes;
    ss_uint4_t    s_maxrows;
    xs_cmp_fn_t   s_cmp;
};

// ---- creation -----------------------------------------------------------------

// NULL tells the caller to sort in memory: below the threshold (exact:
// rows < SortArraySize * 9 / 10; estimated: rows < SortArraySize / 5), or
// when the pages, streams or run buffer cannot be had.
xs_sort_t* xs_sort_create(xs_mgr_t* mgr, rs_ttype_t* ttype, ss_uint4_t nrows, bool exact, int n,
                          const int* cols, const int* desc, rs_sysi_t* cd, xs_cmp_fn_t cmp);
// Through the cd's sorter manager; NULL when it has none.
xs_sort_t* xs_sort_createcd(rs_sysi_t* cd, rs_ttype_t* ttype, ss_uint4_t nrows, bool exact, int n,
                            const int* cols, const int* desc, xs_cmp_fn_t cmp);
// Host slot 95: xs_sort_createcd with xs_sort_cmpcb.
xs_sort_t* xs_sort_createsql(rs_sysi_t* cd, rs_ttype_t* ttype, ss_uint4_t nrows, bool exact, int n,
                             const int* cols, const int* desc);
void xs_sort_free(xs_sort_t* sort);

// ---- host slots 96 to 102 ---------------------------------------------------

// 1 row taken, 0 failed.
[[nodiscard]] int xs_sort_put(rs_sysi_t* cd, xs_sort_t* sort, rs_tval_t* tval, su_err_t** errh);
// xs_sort_put of the row whose attribute a has the va vas[a] (every one
// given; NULL as the empty va of one byte 0), without a row value.  For
// the engine's index build.
[[nodiscard]] int xs_sort_putvas(xs_sort_t* sort, const va_t* const* vas, su_err_t** errh);
// 0 call again, 1 sorted rows ready, 2 failed.
[[nodiscard]] int xs_sort_finish(rs_sysi_t* cd, xs_sort_t* sort, su_err_t** errh);
// The next (previous) row, or NULL at the end or after a failure (then the
// sort is failed, see xs_sort_failed); *finished is always 1.
rs_tval_t* xs_sort_next(rs_sysi_t* cd, xs_sort_t* sort, int* finished);
// xs_sort_next without the row value: the next sort record as stored (a
// v-tuple of the fields in column order, *p_len its gross length without
// the trailer), valid until the next read or the free; NULL as
// xs_sort_next.  For the engine's index build, which reads the two fields
// itself.
const ss_byte_t* xs_sort_nextrecord(xs_sort_t* sort, std::size_t* p_len);
rs_tval_t* xs_sort_prev(rs_sysi_t* cd, xs_sort_t* sort, int* finished);
// 1 always; a failure of the positioning fails the sort.
int xs_sort_gotobegin(rs_sysi_t* cd, xs_sort_t* sort);
int xs_sort_gotoend(rs_sysi_t* cd, xs_sort_t* sort);
void xs_sort_freesql(rs_sysi_t* cd, xs_sort_t* sort);
// True when the sort has failed (state 4); with errh, a 24005 error object
// is given for a failed sort.  Callers use it to tell a NULL from next or
// prev that is a failure from the end of the rows.
bool xs_sort_failed(xs_sort_t* sort, su_err_t** errh);

// The interpreter's compare: vtpl_dircompare over the order fields.
int xs_sort_cmpcb(const void* a, const void* b, void* flags);

// ---- records ------------------------------------------------------------------

// Builds the sort record of tval at buf within avail bytes: the end of the
// record, or NULL when it does not fit.
ss_byte_t* xs_row_tokey(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, const int* colorder,
                        int nattrs, ss_byte_t* buf, std::size_t avail);
// The same of a row whose attribute a has the va vas[a].
ss_byte_t* xs_row_tokeyvas(const va_t* const* vas, const int* colorder, int nattrs, ss_byte_t* buf,
                           std::size_t avail);
// Writes tval unordered (fields in attribute order) to the stream.
[[nodiscard]] int xs_row_write(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int nattrs,
                               xs_stream_t* s, su_err_t** errh);
// Rebuilds tval from a record: a private copy of the record with the
// attributes referring into it.
void xs_row_fromkey(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, const int* colorder, int nattrs,
                    const ss_byte_t* rec);

// Registers the sorter's message table (component 9) once.
void xs_registermsgs();
inline constexpr int XS_MSG_NROWS = 5;
extern const su_msg_row_t xs_msg_table[XS_MSG_NROWS];
