// sor1merg: the record interface's local sorter: the sort object, the
// ORDER BY items and the polyphase merge of the runs.
#include "loader/sor1merg.h"

#include <cstring>

#include "loader/sor2stre.h"
#include "services/ssdebug.h"
#include "services/ssmem.h"
#include "services/su0error.h"
#include "services/su0list.h"
#include "table/xs2mem.h"
#include "types/rs0aval.h"
#include "types/rs0ttype.h"
#include "types/rs0tval.h"
#include "types/uti0vad.h"
#include "types/uti0vcmp.h"
#include "types/uti0vtpb.h"

// Internal results of the merge steps.
enum {
    RET_EOM = -1,     // end of a merge phase
    RET_EOR = -3,     // end of a run
    RET_EOS = -4,     // end of the whole merge
    RET_NOEXH = -5,   // no exhausted input
    RET_FAIL = -6     // a stream failed (its file could not be opened, read or written)
};

enum lsort_state_t {
    LS_ADDING = 0,  // rows are being added
    LS_SORTED = 1,  // sa_lsort_sort succeeded: fetches are served
    LS_FAILED = 2   // a step failed: nothing more is done
};

struct sa_lsort_t {
    rs_sysi_t*      ls_cd;
    rs_ttype_t*     ls_ttype;     // own reference
    // ORDER BY: directions for vtpl_compare_dir ([0] the count, then 0
    // ascending or 2 descending), and the range flags.
    int             ls_nord;
    vtpl_dir_t*     ls_dir;
    bool*           ls_range;
    sa_streamset_t* ls_set;       // while the runs are made and merged
    // Memory sorter.
    ss_byte_t**     ls_chunks;
    int             ls_nchunks;
    std::size_t     ls_chunksize;
    int             ls_curchunk;
    ss_byte_t*      ls_free;      // free pointer of the current chunk
    ss_byte_t*      ls_end;       // end of the current chunk
    const ss_byte_t** ls_rows;    // the rows stored so far (the pointer array)
    std::size_t     ls_nrows;
    std::size_t     ls_caprows;
    std::size_t     ls_maxrow;    // largest stored row (gross length)
    // Column order: physical indexes of the stored fields.
    int             ls_ncols;
    int*            ls_cols;
    sa_stream_t*    ls_result;
    dynvtpl_t       ls_rangevals; // nullptr: no range
    lsort_state_t   ls_state;
};

// ---- ORDER BY items ---------------------------------------------------------------

sa_ordkey_t* sa_ordkey_create(int ano, bool ascending, bool range)
{
    sa_ordkey_t* ok = static_cast<sa_ordkey_t*>(SsMemAlloc(sizeof(sa_ordkey_t)));
    ok->ok_asc = ascending ? 1 : 0;
    ok->ok_ano = ano;
    ok->ok_ano2 = ano;
    ok->ok_range = range ? 1 : 0;
    return ok;
}

void sa_ordkey_free(sa_ordkey_t* ok)
{
    SsMemFree(ok);
}

// ---- comparisons ---------------------------------------------------------------------

namespace {

// The row compare of xs_qsort: elements are row addresses.
int row_cmp(const void* a, const void* b, void* dir)
{
    const vtpl_t* ta = vtpl_of(*static_cast<const ss_byte_t* const*>(a));
    const vtpl_t* tb = vtpl_of(*static_cast<const ss_byte_t* const*>(b));
    return vtpl_compare_dir(ta, tb, static_cast<const vtpl_dir_t*>(dir));
}

inline int rec_cmp(const sa_lsort_t* sort, const vtpl_t* a, const vtpl_t* b)
{
    return vtpl_compare_dir(a, b, sort->ls_dir);
}

// True when rec orders below the range values: the fields of the items
// with the range flag compare, each with its item's direction; the others
// are passed over.
bool below_range(const sa_lsort_t* sort, const vtpl_t* rec)
{
    const vtpl_t* range = sort->ls_rangevals;
    const va_t* fr = vtpl_firstva(rec);
    const va_t* fv = vtpl_firstva(range);
    for (int i = 0; i < sort->ls_nord; i++) {
        const va_t* a = fr != nullptr ? fr : va_null;
        const va_t* b = fv != nullptr ? fv : va_null;
        if (sort->ls_range[i]) {
            int c = va_compare(a, b);
            if (c != 0) {
                return sort->ls_dir[1 + i] == 0 ? c < 0 : c > 0;
            }
        }
        if (fr != nullptr) {
            fr = vtpl_nextva(rec, fr);
        }
        if (fv != nullptr) {
            fv = vtpl_nextva(range, fv);
        }
    }
    return false;
}

// ---- the memory sorter and the runs ---------------------------------------------------

void buffer_reset(sa_lsort_t* sort)
{
    sort->ls_nrows = 0;
    sort->ls_curchunk = 0;
    sort->ls_free = sort->ls_chunks[0];
    sort->ls_end = sort->ls_free + sort->ls_chunksize;
}

bool next_chunk(sa_lsort_t* sort)
{
    if (sort->ls_curchunk + 1 >= sort->ls_nchunks) {
        return false;
    }
    sort->ls_curchunk++;
    sort->ls_free = sort->ls_chunks[sort->ls_curchunk];
    sort->ls_end = sort->ls_free + sort->ls_chunksize;
    return true;
}

// Sorts the stored rows and writes them as the next run of the
// distribution; the buffer is empty afterwards.  Nothing when no row is
// stored.
bool write_run(sa_lsort_t* sort)
{
    if (sort->ls_nrows == 0) {
        return true;
    }
    if (sort->ls_nrows > 1) {
        xs_qsort(sort->ls_rows, sort->ls_nrows, sizeof(sort->ls_rows[0]), row_cmp, sort->ls_dir);
    }
    int i = sa_streamset_nextrun(sort->ls_set);
    sa_stream_t* s = sort->ls_set->ss_streams[i];
    bool ok = sa_stream_openappend(s) != 0;
    for (std::size_t k = 0; ok && k < sort->ls_nrows; k++) {
        ok = sa_stream_write(s, vtpl_of(sort->ls_rows[k])) != 0;
    }
    ok = ok && sa_stream_endrun(s) != 0;
    // Only the stream being written keeps its file open while the runs are
    // made; the close also shows whether the buffered bytes landed.
    ok = sa_stream_close(s) != 0 && ok;
    buffer_reset(sort);
    return ok;
}

// ---- the merge ---------------------------------------------------------------------

struct merge_t {
    sa_lsort_t*   m_sort;
    int           m_nin;
    sa_stream_t** m_in;     // the inputs
    sa_stream_t*  m_out;
    sa_stream_t** m_list;   // inputs with a record, in the order of their records
    int           m_nlist;
};

// Puts s (holding a record) into the ordered list: before the first
// element that does not compare lower than its record.
void list_insert(merge_t* m, sa_stream_t* s)
{
    const vtpl_t* rec = sa_stream_rec(s);
    int k = 0;
    while (k < m->m_nlist && rec_cmp(m->m_sort, sa_stream_rec(m->m_list[k]), rec) < 0) {
        k++;
    }
    std::memmove(&m->m_list[k + 1], &m->m_list[k], static_cast<std::size_t>(m->m_nlist - k) * sizeof(sa_stream_t*));
    m->m_list[k] = s;
    m->m_nlist++;
}

// Merges one run of every input into one output run.  RET_EOR when the
// run is written and every input advanced, RET_EOM when an input then is
// at its end, RET_FAIL.
int merge_run(merge_t* m)
{
    m->m_nlist = 0;
    for (int j = 0; j < m->m_nin; j++) {
        if (m->m_in[j]->st_stat == SSTA_RUN) {
            list_insert(m, m->m_in[j]);
        }
    }
    while (m->m_nlist > 0) {
        sa_stream_t* s = m->m_list[0];
        m->m_nlist--;
        std::memmove(&m->m_list[0], &m->m_list[1], static_cast<std::size_t>(m->m_nlist) * sizeof(sa_stream_t*));
        if (!sa_stream_write(m->m_out, sa_stream_rec(s))) {
            return RET_FAIL;
        }
        sa_ssta_t st = sa_stream_read(s);
        if (st == SSTA_RUN) {
            list_insert(m, s);
        } else if (st == SSTA_FAIL) {
            return RET_FAIL;
        }
    }
    if (!sa_stream_endrun(m->m_out)) {
        return RET_FAIL;
    }
    bool exhausted = false;
    for (int j = 0; j < m->m_nin; j++) {
        sa_stream_t* s = m->m_in[j];
        sa_ssta_t stat = s->st_stat;
        ss_rc_assert(stat == SSTA_EOR || stat == SSTA_EOS || stat == SSTA_HOLD, stat);
        if (stat == SSTA_HOLD) {
            if (--s->st_ndummy == 0 && sa_stream_read(s) == SSTA_FAIL) {
                return RET_FAIL;
            }
        } else if (stat == SSTA_EOR && sa_stream_read(s) == SSTA_FAIL) {
            return RET_FAIL;
        }
        exhausted = exhausted || s->st_stat == SSTA_EOS;
    }
    return exhausted ? RET_EOM : RET_EOR;
}

// One phase: from the second on, the first exhausted input becomes the
// output (emptied) and the previous output an input in its place; then
// runs are merged until an input is exhausted.  RET_EOM, RET_EOS when every
// input is exhausted, RET_NOEXH, RET_FAIL.
int merge_phase(merge_t* m, bool first)
{
    if (!first) {
        int j = 0;
        while (j < m->m_nin && m->m_in[j]->st_stat != SSTA_EOS) {
            j++;
        }
        if (j == m->m_nin) {
            return RET_NOEXH;
        }
        sa_stream_t* out = m->m_in[j];
        sa_stream_t* in = m->m_out;
        if (!sa_stream_rewind(in) || sa_stream_read(in) == SSTA_FAIL || !sa_stream_truncate(out)) {
            return RET_FAIL;
        }
        m->m_in[j] = in;
        m->m_out = out;
    }
    int rc;
    do {
        rc = merge_run(m);
    } while (rc == RET_EOR);
    if (rc != RET_EOM) {
        return rc;
    }
    for (int j = 0; j < m->m_nin; j++) {
        if (m->m_in[j]->st_stat != SSTA_EOS) {
            return RET_EOM;
        }
    }
    return RET_EOS;
}

// The polyphase merge of every run into one: the result stream (with a
// reference of its own), or nullptr when a stream failed.
sa_stream_t* merge(sa_lsort_t* sort)
{
    sa_streamset_t* set = sort->ls_set;
    int n = set->ss_n;
    merge_t m;
    m.m_sort = sort;
    m.m_nin = n - 1;
    m.m_in = static_cast<sa_stream_t**>(SsMemAlloc(static_cast<std::size_t>(n - 1) * sizeof(sa_stream_t*)));
    m.m_list = static_cast<sa_stream_t**>(SsMemAlloc(static_cast<std::size_t>(n - 1) * sizeof(sa_stream_t*)));
    m.m_nlist = 0;
    m.m_out = set->ss_streams[1];
    bool ok = true;
    for (int i = 2; i <= n && ok; i++) {
        sa_stream_t* s = set->ss_streams[i];
        m.m_in[i - 2] = s;
        s->st_ndummy = set->ss_ideal[i] - set->ss_actual[i];
        ok = sa_stream_rewind(s) != 0;
        if (ok && s->st_ndummy > 0) {
            s->st_stat = SSTA_HOLD;
        } else if (ok) {
            ok = sa_stream_read(s) != SSTA_FAIL;
        }
    }
    ok = ok && sa_stream_truncate(m.m_out);
    int rc = ok ? RET_EOM : RET_FAIL;
    for (bool first = true; rc == RET_EOM; first = false) {
        rc = merge_phase(&m, first);
    }
    sa_stream_t* result = nullptr;
    if (rc != RET_FAIL) {
        ss_rc_assert(rc == RET_EOM || rc == RET_EOS, rc);
        if (sa_stream_rewind(m.m_out)) {
            result = m.m_out;
            sa_stream_link(result);
        }
    }
    SsMemFree(m.m_in);
    SsMemFree(m.m_list);
    return result;
}

// ---- rows out -----------------------------------------------------------------------

// The row of the record read last: a new row of the sort's type whose
// columns borrow from a copy of the record.  nullptr when the record does
// not hold one value of its column's type per stored column.
rs_tval_t* row_of_record(sa_lsort_t* sort, const vtpl_t* rec)
{
    rs_sysi_t* cd = sort->ls_cd;
    rs_ttype_t* ttype = sort->ls_ttype;
    rs_tval_t* row = rs_tval_create(cd, ttype);
    dynvtpl_t copy = nullptr;
    dynvtpl_setvtpl(&copy, rec);
    rs_tval_setrowbuf(cd, ttype, row, copy, true);
    const va_t* va = vtpl_firstva(copy);
    for (int k = 0; k < sort->ls_ncols; k++) {
        int col = sort->ls_cols[k];
        if (va == nullptr || !rs_aval_vafits(cd, rs_ttype_atype(cd, ttype, col), va) ||
            rs_tval_setvaref(cd, ttype, row, col, const_cast<va_t*>(va)) == 0) {
            rs_tval_free(cd, ttype, row);
            return nullptr;
        }
        va = vtpl_nextva(copy, va);
    }
    if (va != nullptr) {
        rs_tval_free(cd, ttype, row);
        return nullptr;
    }
    return row;
}

int fetch(sa_lsort_t* sort, rs_tval_t** p_row, bool forward)
{
    *p_row = nullptr;
    if (sort->ls_state != LS_SORTED) {
        return sort->ls_state == LS_FAILED ? -1 : 0;
    }
    if (sort->ls_result == nullptr) {
        return 0;
    }
    sa_stream_t* s = sort->ls_result;
    sa_ssta_t st = forward ? sa_stream_readnext(s) : sa_stream_readprev(s);
    if (st == SSTA_RUN) {
        *p_row = row_of_record(sort, sa_stream_rec(s));
        if (*p_row != nullptr) {
            return 1;
        }
        st = SSTA_FAIL;
    }
    if (st == SSTA_FAIL) {
        sort->ls_state = LS_FAILED;
        return -1;
    }
    return 0;
}

void lsort_fail(sa_lsort_t* sort)
{
    sort->ls_state = LS_FAILED;
}

}  // namespace

// ---- the sort object ----------------------------------------------------------------

sa_lsort_t* sa_lsort_create(rs_sysi_t* cd, rs_ttype_t* ttype, const int* projection, su_list_t* orderby,
                            long bufsize, int maxfiles, const vtpl_t* range)
{
    if (ttype == nullptr || orderby == nullptr || su_list_length(orderby) == 0 || bufsize < 1) {
        return nullptr;
    }
    int nsql = rs_ttype_sql_nattrs(cd, ttype);
    int nord = static_cast<int>(su_list_length(orderby));
    int nproj = 0;
    if (projection != nullptr) {
        while (projection[nproj] != -1) {
            if (projection[nproj] < 0 || projection[nproj] >= nsql ||
                rs_ttype_sqltophys(cd, ttype, projection[nproj]) >= rs_ttype_nattrs(cd, ttype)) {
                return nullptr;
            }
            nproj++;
        }
    }
    int nphys = rs_ttype_nattrs(cd, ttype);
    for (su_list_node_t* nd = su_list_first(orderby); nd != nullptr; nd = su_list_next(orderby, nd)) {
        const sa_ordkey_t* ok = static_cast<const sa_ordkey_t*>(nd->ln_data);
        if (ok == nullptr || ok->ok_ano < 0 || ok->ok_ano >= nsql ||
            rs_ttype_sqltophys(cd, ttype, ok->ok_ano) >= nphys) {
            return nullptr;
        }
    }
    sa_lsort_t* sort = static_cast<sa_lsort_t*>(SsMemCalloc(1, sizeof(sa_lsort_t)));
    sort->ls_cd = cd;
    sort->ls_ttype = rs_ttype_copy(cd, ttype);
    sort->ls_nord = nord;
    sort->ls_dir = static_cast<vtpl_dir_t*>(SsMemAlloc(static_cast<std::size_t>(nord + 1) * sizeof(vtpl_dir_t)));
    sort->ls_range = static_cast<bool*>(SsMemAlloc(static_cast<std::size_t>(nord) * sizeof(bool)));
    sort->ls_cols = static_cast<int*>(SsMemAlloc(static_cast<std::size_t>(nord + nproj) * sizeof(int)));
    sort->ls_dir[0] = nord;
    // Column order: one field per ORDER BY item, then the projected columns
    // not among them.
    int i = 0;
    for (su_list_node_t* nd = su_list_first(orderby); nd != nullptr; nd = su_list_next(orderby, nd), i++) {
        const sa_ordkey_t* ok = static_cast<const sa_ordkey_t*>(nd->ln_data);
        // Descending turns the whole order round: NULL (the empty field)
        // comes last.
        sort->ls_dir[1 + i] = ok->ok_asc ? 0 : 2;
        sort->ls_range[i] = ok->ok_range != 0;
        sort->ls_cols[i] = rs_ttype_sqltophys(cd, ttype, ok->ok_ano);
    }
    int ncols = nord;
    for (int k = 0; k < nproj; k++) {
        int phys = rs_ttype_sqltophys(cd, ttype, projection[k]);
        bool there = false;
        for (int j = 0; j < ncols && !there; j++) {
            there = sort->ls_cols[j] == phys;
        }
        if (!there) {
            sort->ls_cols[ncols++] = phys;
        }
    }
    sort->ls_ncols = ncols;
    sort->ls_set = sa_streamset_init(maxfiles);
    unsigned long size = static_cast<unsigned long>(bufsize);
    unsigned long nchunks = size >> 29;
    if (nchunks < 1) {
        nchunks = 1;
    }
    sort->ls_nchunks = static_cast<int>(nchunks);
    sort->ls_chunksize = size / nchunks;
    sort->ls_chunks = static_cast<ss_byte_t**>(SsMemAlloc(nchunks * sizeof(ss_byte_t*)));
    for (unsigned long k = 0; k < nchunks; k++) {
        sort->ls_chunks[k] = static_cast<ss_byte_t*>(SsMemAlloc(sort->ls_chunksize));
    }
    buffer_reset(sort);
    if (range != nullptr) {
        dynvtpl_setvtpl(&sort->ls_rangevals, range);
    }
    sort->ls_state = LS_ADDING;
    return sort;
}

int sa_lsort_add(sa_lsort_t* sort, rs_tval_t* row)
{
    if (sort->ls_state != LS_ADDING) {
        return 0;
    }
    rs_sysi_t* cd = sort->ls_cd;
    rs_ttype_t* ttype = sort->ls_ttype;
    std::size_t n = 0;
    for (int k = 0; k < sort->ls_ncols; k++) {
        n += va_grosslen(rs_tval_va(cd, ttype, row, sort->ls_cols[k]));
    }
    // The header grows from 1 to 5 bytes once the data passes 253 bytes.
    std::size_t gross = n + (n <= VA_MAXSHORTLEN ? 1 : VA_LENGTHMAXLEN);
    while (gross > static_cast<std::size_t>(sort->ls_end - sort->ls_free)) {
        if (next_chunk(sort)) {
            continue;
        }
        if (sort->ls_nrows == 0) {
            // Larger than the buffer.
            lsort_fail(sort);
            return 0;
        }
        if (!write_run(sort)) {
            lsort_fail(sort);
            return 0;
        }
    }
    ss_byte_t* p = sort->ls_free;
    ss_byte_t* q = p + va_setlen(va_of(p), static_cast<va_index_t>(n));
    for (int k = 0; k < sort->ls_ncols; k++) {
        const va_t* va = rs_tval_va(cd, ttype, row, sort->ls_cols[k]);
        std::size_t len = va_grosslen(va);
        std::memcpy(q, va_bytes(va), len);
        q += len;
    }
    if (sort->ls_nrows == sort->ls_caprows) {
        std::size_t cap = sort->ls_caprows == 0 ? 256 : sort->ls_caprows * 2;
        sort->ls_rows = static_cast<const ss_byte_t**>(SsMemRealloc(sort->ls_rows, cap * sizeof(ss_byte_t*)));
        sort->ls_caprows = cap;
    }
    sort->ls_rows[sort->ls_nrows++] = p;
    sort->ls_free = q;
    if (gross > sort->ls_maxrow) {
        sort->ls_maxrow = gross;
    }
    if (sort->ls_free == sort->ls_end && !next_chunk(sort) && !write_run(sort)) {
        lsort_fail(sort);
        return 0;
    }
    return 1;
}

int sa_lsort_sort(sa_lsort_t* sort, int* p_empty)
{
    *p_empty = 1;
    if (sort->ls_state != LS_ADDING) {
        return 0;
    }
    if (!write_run(sort)) {
        lsort_fail(sort);
        return 0;
    }
    sa_streamset_t* set = sort->ls_set;
    for (int i = 1; i <= set->ss_n; i++) {
        sa_stream_setbufsize(set->ss_streams[i], sort->ls_maxrow);
    }
    sa_stream_t* result = nullptr;
    if (set->ss_actual[0] == 1) {
        // One run: its stream is the result.
        for (int i = 2; i <= set->ss_n && result == nullptr; i++) {
            if (set->ss_actual[i] > 0) {
                result = set->ss_streams[i];
            }
        }
        sa_stream_link(result);
        if (!sa_stream_rewind(result)) {
            sa_stream_done(result);
            result = nullptr;
        }
    } else if (set->ss_actual[0] > 1) {
        result = merge(sort);
    }
    bool ok = set->ss_actual[0] == 0 || result != nullptr;
    // The other streams and their files are not needed any more.
    sa_streamset_done(set);
    sort->ls_set = nullptr;
    sort->ls_result = result;
    if (!ok) {
        lsort_fail(sort);
        return 0;
    }
    if (result != nullptr) {
        // Position at the range start: the first record that does not
        // order below the range values is the next one read.
        sa_ssta_t st;
        while ((st = sa_stream_read(result)) == SSTA_RUN && sort->ls_rangevals != nullptr &&
               below_range(sort, sa_stream_rec(result))) {
        }
        if (st == SSTA_FAIL) {
            lsort_fail(sort);
            return 0;
        }
        sa_stream_startresult(result, st == SSTA_RUN);
        *p_empty = st == SSTA_RUN ? 0 : 1;
    }
    sort->ls_state = LS_SORTED;
    return 1;
}

int sa_lsort_fetchnext(sa_lsort_t* sort, rs_tval_t** p_row)
{
    return fetch(sort, p_row, true);
}

int sa_lsort_fetchprev(sa_lsort_t* sort, rs_tval_t** p_row)
{
    return fetch(sort, p_row, false);
}

void sa_lsort_free(sa_lsort_t* sort)
{
    if (sort == nullptr) {
        return;
    }
    sa_streamset_done(sort->ls_set);
    sa_stream_done(sort->ls_result);
    for (int k = 0; k < sort->ls_nchunks; k++) {
        SsMemFree(sort->ls_chunks[k]);
    }
    SsMemFree(sort->ls_chunks);
    SsMemFree(sort->ls_rows);
    SsMemFree(sort->ls_cols);
    SsMemFree(sort->ls_dir);
    SsMemFree(sort->ls_range);
    dynvtpl_free(&sort->ls_rangevals);
    rs_ttype_free(sort->ls_cd, sort->ls_ttype);
    SsMemFree(sort);
}
