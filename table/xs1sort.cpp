// xs1sort: the external sort object: creation and its threshold, order
// list, column order and direction flags, sort records, the put and finish
// state machines, the cursor reads, free, and the message table (see
// xs1sort.h).
#include "table/xs1sort.h"

#include <cstring>

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "table/xs2cfg.h"
#include "types/uti0vcmp.h"
#include "types/uti0vtpb.h"

// XS_MSG_NROWS fixes the size of the table, so a new message needs that constant raised too. Too
// many rows do not compile, while too few would leave zeroed ones at the end.
const su_msg_row_t xs_msg_table[XS_MSG_NROWS] = {
    {24001, SU_MSG_ERROR, "XS_OUTOFCFGDISKSPACE", "Sort failed due to insufficient configured TmpDir space"},
    {24002, SU_MSG_ERROR, "XS_OUTOFPHYSDISKSPACE", "Sort failed due to insufficient physical TmpDir space"},
    {24003, SU_MSG_ERROR, "XS_OUTOFBUFFERS", "Sort failed due to insufficient sort buffer space"},
    {24004, SU_MSG_ERROR, "XS_ERR_TOOLONGROW", "Sort failed due to too long row (internal failure)"},
    {24005, SU_MSG_ERROR, "XS_ERR_SORTFAILED", "Sort failed due to I/O error"},
};

void xs_registermsgs()
{
    su_err_registertable(SU_COMP_SORTER, xs_msg_table, XS_MSG_NROWS);
}

namespace {

void order_freeitem(void* e)
{
    SsMemFree(e);
}

// The order list of n columns, NULL for n = 0.
su_list_t* order_list(int n, const int* cols, const int* desc, int nattrs)
{
    // The NULL is what later makes xs_sort_create set up an unordered sort.
    if (n <= 0) {
        return nullptr;
    }
    su_list_t* list = su_list_init(order_freeitem);
    for (int k = 0; k < n; k++) {
        // The number is used unchecked as an index into the used array of order_colorder.
        ss_assert(cols[k] >= 0 && cols[k] < nattrs);
        xs_orderitem_t* oi = static_cast<xs_orderitem_t*>(SsMemAlloc(sizeof(xs_orderitem_t)));
        oi->oi_asc = desc[k] == 0 ? 1 : 0;
        oi->oi_attr = cols[k];
        su_list_insertlast(list, oi);
    }
    return list;
}

// The column order: the order columns in list order, then every other
// attribute in ascending number.
int* order_colorder(su_list_t* list, int nattrs)
{
    // With four attributes and the order columns 2 and 0 the result is 2, 0, 1, 3. Without an
    // order list it is simply 0, 1, 2, 3.
    int* co = static_cast<int*>(SsMemAlloc((std::size_t)nattrs * sizeof(int)));
    bool* used = static_cast<bool*>(SsMemCalloc((std::size_t)nattrs, sizeof(bool)));
    int k = 0;
    if (list != nullptr) {
        su_list_do(list, node) {
            xs_orderitem_t* oi = static_cast<xs_orderitem_t*>(su_listnode_getdata(node));
            // Each attribute may be an order column once. With three attributes and the order 1, 1
            // the array would get the four entries 1, 1, 0, 2 and overrun its three places.
            ss_assert(!used[oi->oi_attr]);
            used[oi->oi_attr] = true;
            co[k++] = oi->oi_attr;
        }
    }
    for (int a = 0; a < nattrs; a++) {
        if (!used[a]) {
            co[k++] = a;
        }
    }
    SsMemFree(used);
    return co;
}

// Entry 0 holds the number of order columns and entry k + 1 belongs to the k-th of them. Sort
// records begin with the order columns in this same sequence, so an entry's place also tells its
// field.
ss_int4_t* order_descflags(su_list_t* list)
{
    int n = (int)su_list_length(list);
    ss_int4_t* f = static_cast<ss_int4_t*>(SsMemAlloc((std::size_t)(n + 1) * sizeof(ss_int4_t)));
    f[0] = n;
    int k = 1;
    su_list_do(list, node) {
        xs_orderitem_t* oi = static_cast<xs_orderitem_t*>(su_listnode_getdata(node));
        f[k++] = oi->oi_asc ? 0 : 2;
    }
    return f;
}

// Nothing here moves a sort out of state 4 again. What it holds stays allocated until
// xs_sort_free.
void sort_fail(xs_sort_t* sort)
{
    sort->s_state = 4;
}

// Lowers the reservation to keep pages and records that in s_npages, so no page is given back
// twice. With 100 pages and 8 files the merge start returns 92, sort_done 7 and xs_sort_free the
// last one.
void sort_givepages(xs_sort_t* sort, ss_uint4_t keep)
{
    if (sort->s_npages > keep) {
        xs_mem_unreserve(sort->s_mem, sort->s_npages - keep);
        sort->s_npages = keep;
    }
}

// Positions the result for whole-stream reading and makes the result row:
// 1, or 2 after a failure (24005).
int sort_ready(xs_sort_t* sort, su_err_t** errh)
{
    int st = xs_stream_rewindread(sort->s_result);
    if (st == XS_STREAM_ERROR) {
        rs_error_create(errh, XS_ERR_SORTFAILED);
        sort_fail(sort);
        return 2;
    }
    ss_rc_assert(st == XS_STREAM_RECORD || st == XS_STREAM_END, st);
    // One row value serves all reads, and sort_read refills it each time. A caller that needs a
    // row beyond the next read must copy it.
    if (sort->s_tval == nullptr) {
        sort->s_tval = rs_tval_create(sort->s_cd, sort->s_ttype);
    }
    sort->s_state = 3;
    return 1;
}

// The done step of an ordered sort: the result stream (with its own
// reference) stays, everything else of the distribution goes.
int sort_done(xs_sort_t* sort, su_err_t** errh)
{
    xs_strarr_free(sort->s_strarr);
    sort->s_strarr = nullptr;
    // The code is kept while the pages are given back, so a failed rewind shrinks the reservation
    // as well.
    int rc = sort_ready(sort, errh);
    sort_givepages(sort, 1);
    return rc;
}

}  // namespace

// A sort record starts with its v-tuple header, so the record pointer can be used as the v-tuple
// directly. The flags are the array made by order_descflags.
int xs_sort_cmpcb(const void* a, const void* b, void* flags)
{
    const vtpl_t* ta = vtpl_of(*static_cast<const ss_byte_t* const*>(a));
    const vtpl_t* tb = vtpl_of(*static_cast<const ss_byte_t* const*>(b));
    return vtpl_compare_dir(ta, tb, static_cast<const vtpl_dir_t*>(flags));
}

// ---- records ------------------------------------------------------------------

namespace {

// The sort record of a row whose attribute a has the va vaof(a).
template <class VaOf>
ss_byte_t* row_tokey(VaOf vaof, const int* colorder, int nattrs, ss_byte_t* buf, std::size_t avail)
{
    if (avail == 0) {
        return nullptr;
    }
    vtpl_t* t = vtpl_of(buf);
    vtpl_setempty(t);
    // b is the length of the v-tuple so far, header included, and h the length of its header,
    // which the trailer will repeat.
    std::size_t b = 1;
    std::size_t h = 1;
    for (int k = 0; k < nattrs; k++) {
        const va_t* va = vaof(colorder[k]);
        std::size_t c = va_grosslen(va);
        // Appending c bytes needs b + c + h with the trailer, unless the data passes 253 bytes.
        // Then the header grows from 1 to 5 bytes and the trailer takes 5, together b + c + 9.
        // With b = 200, c = 50 needs 251 bytes, but c = 60 makes 259 data bytes and needs 269.
        bool fits = avail >= b + c + 9 || (avail >= b + c + h && !(h == 1 && (b - 1) + c > 253));
        if (!fits) {
            return nullptr;
        }
        vtpl_appva(t, va);
        // Both lengths are read back from the tuple, since the append may have changed the header
        // to the long form.
        b = vtpl_grosslen(t);
        h = (std::size_t)va_lenlen(vtpl_va(t));
    }
    // The room for this was checked together with the last field, so the trailer cannot run past
    // avail.
    va_addtrailer(vtpl_va(t));
    return buf + b + h;
}

// Goes over the fields twice: the header comes first in the stream and needs their total length
// before any of them is written. A failure on the way leaves part of a record behind, for which
// sort_putrow fails the sort.
template <class VaOf>
int row_write(VaOf vaof, int nattrs, xs_stream_t* s, su_err_t** errh)
{
    va_index_t n = 0;
    for (int a = 0; a < nattrs; a++) {
        n += va_grosslen(vaof(a));
    }
    ss_byte_t hdr[VA_LENGTHMAXLEN];
    // h is the length of the header and, below, of the trailer. Fields of 3 and 5 gross bytes give
    // n = 8, a one-byte header and 10 bytes in the stream.
    int h = va_setlen(va_of(hdr), n);
    if (!xs_stream_write(s, hdr, (std::size_t)h, errh)) {
        return 0;
    }
    for (int a = 0; a < nattrs; a++) {
        const va_t* va = vaof(a);
        if (!xs_stream_write(s, va_bytes(va), va_grosslen(va), errh)) {
            return 0;
        }
    }
    ss_byte_t tail[VA_LENGTHMAXLEN];
    va_puttrailer(tail, va_of(hdr));
    return xs_stream_write(s, tail, (std::size_t)h, errh);
}

}  // namespace

ss_byte_t* xs_row_tokey(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, const int* colorder,
                        int nattrs, ss_byte_t* buf, std::size_t avail)
{
    return row_tokey([&](int a) { return rs_tval_va(cd, ttype, tval, a); }, colorder, nattrs, buf, avail);
}

ss_byte_t* xs_row_tokeyvas(const va_t* const* vas, const int* colorder, int nattrs, ss_byte_t* buf,
                           std::size_t avail)
{
    return row_tokey([&](int a) { return vas[a]; }, colorder, nattrs, buf, avail);
}

// Takes no column order, because an unordered sort's s_colorder is 0, 1, 2 and so on. That lets
// xs_row_fromkey read the records of both kinds of sort in the same way.
int xs_row_write(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, int nattrs, xs_stream_t* s,
                 su_err_t** errh)
{
    return row_write([&](int a) { return rs_tval_va(cd, ttype, tval, a); }, nattrs, s, errh);
}

void xs_row_fromkey(rs_sysi_t* cd, rs_ttype_t* ttype, rs_tval_t* tval, const int* colorder, int nattrs,
                    const ss_byte_t* rec)
{
    dynvtpl_t copy = nullptr;
    // The record belongs to the stream and is valid only until the next read, so the row must
    // refer to a copy. The copy is not freed here but handed to tval as its row buffer.
    dynvtpl_setvtpl(&copy, vtpl_of(rec));
    rs_tval_setrowbuf(cd, ttype, tval, copy, true);
    const va_t* va = vtpl_getva_at(copy, 0);
    for (int k = 0; k < nattrs; k++) {
        // Undoes the column order: with colorder 2, 0, 1 the first field of the record goes to
        // attribute 2 and the second to attribute 0.
        rs_tval_setvaref(cd, ttype, tval, colorder[k], const_cast<va_t*>(va));
        va = vtpl_nextva(copy, va);
    }
}

// ---- creation -----------------------------------------------------------------

xs_sort_t* xs_sort_create(xs_mgr_t* mgr, rs_ttype_t* ttype, ss_uint4_t nrows, bool exact, int n,
                          const int* cols, const int* desc, rs_sysi_t* cd, xs_cmp_fn_t cmp)
{
    if (mgr == nullptr) {
        return nullptr;
    }
    ss_uint4_t sas = mgr->mg_sortarraysize;
    // With a SortArraySize of 1000 an exact count sorts externally from 900 rows on, and an
    // estimate already from 200.
    if (exact ? nrows < sas * 9 / 10 : nrows < sas / 5) {
        return nullptr;
    }
    ss_uint4_t maxmem, maxfiles, maxbytes, maxrows;
    (void)xs_cfg_maxmempersort(mgr->mg_cfg, &maxmem);
    (void)xs_cfg_maxfilespersort(mgr->mg_cfg, &maxfiles);
    (void)xs_cfg_maxbytesperstep(mgr->mg_cfg, &maxbytes);
    (void)xs_cfg_maxrowsperstep(mgr->mg_cfg, &maxrows);
    ss_uint4_t ps = (ss_uint4_t)xs_mem_pagesize(mgr->mg_mem);
    int nattrs = rs_ttype_nattrs(cd, ttype);
    su_list_t* order = order_list(n, cols, desc, nattrs);
    // Three pages are the least for an ordered sort: they leave two for the run buffer and allow
    // the three files that a merge needs.
    if (maxmem < 3 * ps) {
        maxmem = 3 * ps;
    }
    ss_uint4_t pages = maxmem / ps;
    ss_uint4_t files;
    if (order == nullptr) {
        pages = 2;
        files = 1;
    } else {
        // Fewer than one output and two inputs cannot merge to one run.
        files = maxfiles < 3 ? 3 : maxfiles;
    }
    // Up to here only the order list has been allocated, so it is all there is to undo. From here
    // on the pages must be given back on failure too, which xs_sort_free does through s_npages.
    if (!xs_mem_reserve(mgr->mg_mem, pages)) {
        if (order != nullptr) {
            su_list_done(order);
        }
        return nullptr;
    }
    // The merge start cuts the reservation to one page for each file, so there may not be more
    // files than pages. Ten pages and 16 configured files give 10 files; an ordered sort has at
    // least three pages and so keeps at least three files.
    if (files > pages) {
        files = pages;
    }
    // The zeroed memory lets xs_sort_free take a half-built sort, as it tests the members for NULL
    // before releasing the objects behind them.
    xs_sort_t* sort = static_cast<xs_sort_t*>(SsMemCalloc(1, sizeof(xs_sort_t)));
    sort->s_cd = cd;
    sort->s_ttype = ttype;
    sort->s_nattrs = nattrs;
    sort->s_colorder = order_colorder(order, nattrs);
    sort->s_mem = mgr->mg_mem;
    sort->s_tfmgr = mgr->mg_tfmgr;
    sort->s_npages = pages;
    sort->s_nfiles = files;
    sort->s_order = order;
    sort->s_maxbytes = maxbytes;
    sort->s_maxrows = maxrows;
    sort->s_cmp = cmp;
    // An unordered sort needs no runs, flags or distribution. Its result stream is made by the
    // first put, so a sort without rows never creates one.
    if (order == nullptr) {
        sort->s_state = 5;
        return sort;
    }
    sort->s_state = 0;
    sort->s_flags = order_descflags(order);
    sort->s_strarr = xs_strarr_create(files, sort->s_tfmgr);
    if (sort->s_strarr != nullptr) {
        // The run buffer gets all reserved pages but one, at least two here.
        sort->s_run = xs_run_create(cd, ttype, sort->s_strarr, sort->s_colorder, nattrs, cmp, sort->s_flags,
                                    pages - 1, sort->s_mem);
    }
    if (sort->s_strarr == nullptr || sort->s_run == nullptr) {
        xs_sort_free(sort);
        return nullptr;
    }
    return sort;
}

xs_sort_t* xs_sort_createcd(rs_sysi_t* cd, rs_ttype_t* ttype, ss_uint4_t nrows, bool exact, int n,
                            const int* cols, const int* desc, xs_cmp_fn_t cmp)
{
    return xs_sort_create(rs_sysi_xsmgr(cd), ttype, nrows, exact, n, cols, desc, cd, cmp);
}

xs_sort_t* xs_sort_createsql(rs_sysi_t* cd, rs_ttype_t* ttype, ss_uint4_t nrows, bool exact, int n,
                             const int* cols, const int* desc)
{
    return xs_sort_createcd(cd, ttype, nrows, exact, n, cols, desc, xs_sort_cmpcb);
}

// Works in every state, also for a sort that xs_sort_create gives up half-way. The result has its
// own reference, so it is freed in addition to the distribution. The reservation goes last, after
// the run buffer has freed its pages.
void xs_sort_free(xs_sort_t* sort)
{
    if (sort->s_tval != nullptr) {
        rs_tval_free(sort->s_cd, sort->s_ttype, sort->s_tval);
    }
    if (sort->s_run != nullptr) {
        xs_run_free(sort->s_run);
    }
    if (sort->s_strarr != nullptr) {
        xs_strarr_free(sort->s_strarr);
    }
    if (sort->s_result != nullptr) {
        xs_stream_free(sort->s_result);
    }
    if (sort->s_merge != nullptr) {
        xs_merge_free(sort->s_merge);
    }
    SsMemFree(sort->s_colorder);
    SsMemFree(sort->s_flags);
    if (sort->s_order != nullptr) {
        su_list_done(sort->s_order);
    }
    sort_givepages(sort, 0);
    SsMemFree(sort);
}

// ---- put and finish -------------------------------------------------------------

namespace {

// The put state machine over a row given as a run add (ordered) and a
// write (unordered) of it.
template <class Add, class Write>
int sort_putrow(xs_sort_t* sort, Add add, Write write, su_err_t** errh)
{
    switch (sort->s_state) {
        case 0:
            sort->s_state = 1;
            [[fallthrough]];
        case 1:
            // The failure may concern earlier rows, as an add that finds the buffer full first
            // writes them out as a run.
            if (!add()) {
                sort_fail(sort);
                return 0;
            }
            return 1;
        // A put after a failure leaves errh alone. The put that failed has reported the error, and
        // xs_sort_failed can give a new one.
        case 4:
            return 0;
        case 5:
            sort->s_state = 6;
            sort->s_result = xs_stream_create(sort->s_tfmgr);
            if (sort->s_result == nullptr || xs_stream_rewindwrite(sort->s_result) == XS_STREAM_ERROR) {
                rs_error_create(errh, XS_OUTOFPHYSDISKSPACE);
                sort_fail(sort);
                return 0;
            }
            [[fallthrough]];
        case 6:
            if (!write()) {
                // A part of the row may be in the stream: the sort cannot go on.
                sort_fail(sort);
                return 0;
            }
            return 1;
        // States 2 and 3 end here: putting a row once finish has gone on to merging or to the
        // result is a program error.
        default:
            ss_rc_error(sort->s_state);
    }
}

}  // namespace

int xs_sort_put(rs_sysi_t*, xs_sort_t* sort, rs_tval_t* tval, su_err_t** errh)
{
    // The state decides which of the two calls runs: the run add in states 0 and 1, the stream
    // write in 5 and 6. The cd argument is ignored in favour of the one given at creation.
    return sort_putrow(
        sort, [&] { return xs_run_add(sort->s_run, tval, errh); },
        [&] { return xs_row_write(sort->s_cd, sort->s_ttype, tval, sort->s_nattrs, sort->s_result, errh); }, errh);
}

int xs_sort_putvas(xs_sort_t* sort, const va_t* const* vas, su_err_t** errh)
{
    return sort_putrow(
        sort, [&] { return xs_run_addvas(sort->s_run, vas, errh); },
        [&] { return row_write([&](int a) { return vas[a]; }, sort->s_nattrs, sort->s_result, errh); }, errh);
}

// To be called until the answer is not 0. The first call of an ordered sort with rows writes the
// last run, and later calls each do one bounded merge step, so the caller regains control in
// between.
int xs_sort_finish(rs_sysi_t*, xs_sort_t* sort, su_err_t** errh)
{
    switch (sort->s_state) {
        case 0:
        case 5:
            // No row was put, so s_result stays NULL and every read answers NULL at once.
            sort->s_state = 3;
            return 1;
        case 1: {
            // Writes the rows still in the buffer. If the last put happened to fill it exactly,
            // the buffer is already empty and no further run is made.
            int ok = xs_run_flush(sort->s_run, errh);
            // Freed before the result is looked at, as neither the merge nor the failed state uses
            // the run buffer again.
            xs_run_free(sort->s_run);
            sort->s_run = nullptr;
            if (!ok) {
                sort_fail(sort);
                return 2;
            }
            xs_stream_t* out;
            su_pa_t* inputs;
            if (xs_strarr_mergeinput(sort->s_strarr, &out, &inputs)) {
                // No merge is needed and the stream is already the result. It still belongs to the
                // distribution that sort_done frees, so the sort takes its own reference first.
                xs_stream_link(out);
                sort->s_result = out;
                return sort_done(sort, errh);
            }
            sort->s_state = 2;
            sort_givepages(sort, sort->s_nfiles);
            sort->s_merge = xs_merge_create(inputs, out, sort->s_cmp, sort->s_flags, sort->s_maxbytes,
                                            sort->s_maxrows);
            return 0;
        }
        case 2: {
            xs_stream_t* result;
            int rc = xs_merge_step(sort->s_merge, &result, errh);
            if (rc == 2) {
                sort_fail(sort);
                return 2;
            }
            if (rc == 0) {
                return 0;
            }
            // No link is needed here, unlike above, because xs_merge_step hands the stream over
            // with a reference for the caller.
            sort->s_result = result;
            return sort_done(sort, errh);
        }
        case 4:
            rs_error_create(errh, XS_ERR_SORTFAILED);
            return 2;
        // Unordered rows are already in the result stream and only need it set to its start. The
        // two reserved pages stay until xs_sort_free.
        case 6:
            return sort_ready(sort, errh);
        // A further finish after the answer 1 finds state 3 and is a program error.
        default:
            ss_rc_error(sort->s_state);
    }
}

// ---- reading ------------------------------------------------------------------

namespace {

// The next or previous record (len: with its trailer), or NULL.
const ss_byte_t* sort_readrec(xs_sort_t* sort, bool forward, std::size_t* p_len)
{
    // A NULL result is a finished sort without rows, which reads as an immediate end and not as a
    // failure.
    if (sort->s_state == 4 || sort->s_result == nullptr) {
        return nullptr;
    }
    const ss_byte_t* rec;
    int st = forward ? xs_stream_readnext(sort->s_result, &rec, p_len)
                     : xs_stream_readprev(sort->s_result, &rec, p_len);
    if (st == XS_STREAM_RECORD) {
        return rec;
    }
    // The caller gets the same NULL as at the end of the rows. The state set here is what lets
    // xs_sort_failed tell the two apart.
    if (st == XS_STREAM_ERROR) {
        sort_fail(sort);
    }
    return nullptr;
}

rs_tval_t* sort_read(xs_sort_t* sort, bool forward)
{
    std::size_t len;
    const ss_byte_t* rec = sort_readrec(sort, forward, &len);
    if (rec == nullptr) {
        return nullptr;
    }
    xs_row_fromkey(sort->s_cd, sort->s_ttype, sort->s_tval, sort->s_colorder, sort->s_nattrs, rec);
    return sort->s_tval;
}

}  // namespace

rs_tval_t* xs_sort_next(rs_sysi_t*, xs_sort_t* sort, int* finished)
{
    *finished = 1;
    return sort_read(sort, true);
}

const ss_byte_t* xs_sort_nextrecord(xs_sort_t* sort, std::size_t* p_len)
{
    std::size_t len;
    const ss_byte_t* rec = sort_readrec(sort, true, &len);
    if (rec != nullptr) {
        // The header and its mirror are equally long.
        *p_len = len - (rec[0] > 253 ? 5 : 1);
    }
    return rec;
}

rs_tval_t* xs_sort_prev(rs_sysi_t*, xs_sort_t* sort, int* finished)
{
    *finished = 1;
    return sort_read(sort, false);
}

int xs_sort_gotobegin(rs_sysi_t*, xs_sort_t* sort)
{
    // A failed or empty sort has nothing to position and is passed over. A failure here shows in
    // the following reads, which answer NULL, and in xs_sort_failed.
    if (sort->s_state != 4 && sort->s_result != nullptr &&
        xs_stream_tobegin(sort->s_result) == XS_STREAM_ERROR) {
        sort_fail(sort);
    }
    return 1;
}

int xs_sort_gotoend(rs_sysi_t*, xs_sort_t* sort)
{
    if (sort->s_state != 4 && sort->s_result != nullptr &&
        xs_stream_toend(sort->s_result) == XS_STREAM_ERROR) {
        sort_fail(sort);
    }
    return 1;
}

void xs_sort_freesql(rs_sysi_t*, xs_sort_t* sort)
{
    xs_sort_free(sort);
}

bool xs_sort_failed(xs_sort_t* sort, su_err_t** errh)
{
    if (sort->s_state != 4) {
        return false;
    }
    // The state is kept, so the question can be repeated, and each call makes a new error object.
    rs_error_create(errh, XS_ERR_SORTFAILED);
    return true;
}
