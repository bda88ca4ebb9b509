// xs1run: the run buffer: records built in reserved pages, sorted by
// pointer and written as one run per buffer fill (see xs1run.h).
#include "table/xs1run.h"

#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "table/xs1sort.h"
#include "types/rs0sysi.h"
#include "types/uti0vad.h"

namespace {

// Makes page k the one being filled, from its first byte. The records already built in other pages
// stay where they are, because r_recs points at them until the next flush.
void run_topage(xs_run_t* run, ss_uint4_t k)
{
    run->r_cur = k;
    run->r_start = run->r_bufs[k];
    run->r_pos = run->r_start;
    run->r_end = run->r_start + run->r_pagesize;
}

// Carries the compare and its flags through the single context pointer that xs_qsort hands to
// run_qcmp.
struct run_cmpctx {
    xs_cmp_fn_t cmp;
    void*       flags;
};

// The sorted elements are record pointers, so a and b are addresses of such pointers, which is the
// form an xs_cmp_fn_t expects.
int run_qcmp(const void* a, const void* b, void* ctx)
{
    run_cmpctx* c = static_cast<run_cmpctx*>(ctx);
    return c->cmp(a, b, c->flags);
}

}  // namespace

xs_run_t* xs_run_create(rs_sysi_t* cd, rs_ttype_t* ttype, xs_strarr_t* strarr, const int* colorder,
                        int nattrs, xs_cmp_fn_t cmp, void* flags, ss_uint4_t npages, xs_mem_t* mem)
{
    if (npages == 0) {
        npages = 1;
    }
    xs_run_t* run = static_cast<xs_run_t*>(SsMemAlloc(sizeof(xs_run_t)));
    run->r_strarr = strarr;
    run->r_bufs = static_cast<ss_byte_t**>(SsMemCalloc(npages + 1, sizeof(ss_byte_t*)));
    run->r_pages = static_cast<void**>(SsMemCalloc(npages, sizeof(void*)));
    run->r_npages = 0;
    run->r_pagesize = xs_mem_pagesize(mem);
    run->r_cd = cd;
    run->r_ttype = ttype;
    run->r_colorder = colorder;
    run->r_flags = flags;
    run->r_nattrs = nattrs;
    run->r_count = 0;
    run->r_recsize = 0;
    run->r_recs = nullptr;
    run->r_mem = mem;
    run->r_cmp = cmp;
    // The fields that xs_run_free reads are set before this loop, and r_npages rises only once a
    // page is stored. If the fourth page cannot be had, the free therefore releases exactly the
    // first three.
    for (ss_uint4_t k = 0; k < npages; k++) {
        void* buf;
        void* page = xs_mem_allocreserved(mem, &buf);
        if (page == nullptr) {
            xs_run_free(run);
            return nullptr;
        }
        run->r_pages[k] = page;
        run->r_bufs[k] = static_cast<ss_byte_t*>(buf);
        run->r_npages++;
    }
    // Room for the most records the pages can hold (3 bytes each at least).
    run->r_recsize = (ss_uint4_t)(npages * (run->r_pagesize / 3 + 1));
    // For two pages of 8192 bytes this makes 2 * (2730 + 1) = 5462 pointers, so the array need not
    // grow while rows are added.
    run->r_recs = static_cast<ss_byte_t**>(SsMemAlloc(run->r_recsize * sizeof(ss_byte_t*)));
    run_topage(run, 0);
    return run;
}

void xs_run_free(xs_run_t* run)
{
    // Comes before the pages are freed. The sort goes on counting them in s_npages and gives them
    // up itself later, through sort_givepages.
    xs_mem_hold(run->r_mem, run->r_npages);
    for (ss_uint4_t k = 0; k < run->r_npages; k++) {
        xs_mem_freepage(run->r_mem, run->r_pages[k]);
    }
    SsMemFree(run->r_bufs);
    SsMemFree(run->r_pages);
    SsMemFree(run->r_recs);
    SsMemFree(run);
}

namespace {

// xs_run_add with the record built at the write position by tokey().
template <class ToKey>
int run_add(xs_run_t* run, ToKey tokey, su_err_t** errh)
{
    // A NULL means that the record does not fit in the rest of the page. r_pos has not moved, so
    // the partly built bytes are simply abandoned.
    ss_byte_t* end = tokey();
    if (end == nullptr) {
        if (run->r_cur + 1 < run->r_npages) {
            run_topage(run, run->r_cur + 1);
        } else {
            if (!xs_run_flush(run, errh)) {
                return 0;
            }
        }
        // The second try reads r_pos and r_end afresh and so builds at the start of an empty page.
        // A record that fails here is longer than a whole page and can never be stored.
        end = tokey();
        if (end == nullptr) {
            rs_error_create(errh, XS_ERR_TOOLONGROW);
            return 0;
        }
    }
    ss_assert(run->r_count < run->r_recsize);
    run->r_recs[run->r_count++] = run->r_pos;
    run->r_pos = end;
    // An exactly full page is left at once, so the next add starts with room. On the last page
    // this writes the run now, and a write failure is reported by the add that filled the page.
    if (run->r_pos == run->r_end) {
        if (run->r_cur + 1 < run->r_npages) {
            run_topage(run, run->r_cur + 1);
        } else {
            return xs_run_flush(run, errh);
        }
    }
    return 1;
}

}  // namespace

int xs_run_add(xs_run_t* run, rs_tval_t* tval, su_err_t** errh)
{
    return run_add(
        run,
        [&] {
            return xs_row_tokey(run->r_cd, run->r_ttype, tval, run->r_colorder, run->r_nattrs, run->r_pos,
                                (std::size_t)(run->r_end - run->r_pos));
        },
        errh);
}

int xs_run_addvas(xs_run_t* run, const va_t* const* vas, su_err_t** errh)
{
    return run_add(
        run,
        [&] {
            return xs_row_tokeyvas(vas, run->r_colorder, run->r_nattrs, run->r_pos,
                                   (std::size_t)(run->r_end - run->r_pos));
        },
        errh);
}

int xs_run_flush(xs_run_t* run, su_err_t** errh)
{
    if (run->r_count == 0) {
        return 1;
    }
    if (run->r_count > 1) {
        // Both branches sort the pointers and leave the records in place. This one is taken when
        // the sort was made with xs_cmp_vtplfirst, whose compare is then called in line and not
        // through run_qcmp.
        if (run->r_cmp == xs_cmp_vtplfirst) {
            xs_qsort_vtplfirst(const_cast<const ss_byte_t**>(run->r_recs), run->r_count, run->r_flags);
        } else {
            run_cmpctx c = {run->r_cmp, run->r_flags};
            xs_qsort(run->r_recs, run->r_count, sizeof(ss_byte_t*), run_qcmp, &c);
        }
    }
    int rc = 1;
    xs_stream_t* s = xs_strarr_nextstream(run->r_strarr);
    if (s == nullptr) {
        rs_error_create(errh, XS_ERR_SORTFAILED);
        rc = 0;
    } else {
        for (ss_uint4_t k = 0; k < run->r_count; k++) {
            const ss_byte_t* r = run->r_recs[k];
            // A first byte above 253 marks the 5-byte header, and the trailer is as long as the
            // header. Ten data bytes give 1 + 10 + 1 = 12 bytes to write, 300 give 5 + 300 + 5 =
            // 310.
            std::size_t h = r[0] > 253 ? 5 : 1;
            std::size_t total = va_netlen_b(r) + 2 * h;
            if (!xs_stream_write(s, r, total, errh)) {
                rc = 0;
                break;
            }
        }
        if (rc == 1 && !xs_stream_endrun(s, errh)) {
            rc = 0;
        }
    }
    // The buffer is emptied after a failed write too, so the unwritten records are lost. The
    // callers in the sort answer a 0 by failing the whole sort.
    run->r_count = 0;
    run_topage(run, 0);
    return rc;
}
