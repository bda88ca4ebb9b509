// xs1dbe: the sorter's entry points for the engine's index build (see
// xs1dbe.h).
#include "table/xs1dbe.h"

#include "engine/dbe4tupl.h"
#include "table/xs1merg.h"
#include "table/xs1sort.h"
#include "types/uti0vcmp.h"
#include "types/uti0vtpb.h"

namespace {

// The engine's compare of the sort being made.  One thread runs the
// process, and the engine hands the same function to every sort.
dbe_tuple_sortcmp_t* g_cmp = nullptr;

// The sorter's compare over two records: the engine's callback on the first
// order column, then the further order columns (flags: the direction array).
int dbe_cmpcb(const void* a, const void* b, void* flags)
{
    const vtpl_t* ta = vtpl_of(*static_cast<const ss_byte_t* const*>(a));
    const vtpl_t* tb = vtpl_of(*static_cast<const ss_byte_t* const*>(b));
    const va_t* fa = vtpl_firstva(ta);
    const va_t* fb = vtpl_firstva(tb);
    int c = g_cmp(fa, fb);
    return c != 0 ? c : xs_cmp_vtplrest(ta, tb, fa, fb, flags);
}

void* sf_create(rs_sysi_t* cd, rs_ttype_t* ttype, ss_uint4_t nrows, bool exact, int n, const int* cols,
                const int* desc, dbe_tuple_sortcmp_t* cmp)
{
    g_cmp = cmp;
    // The engine's own key compare is the sorter's v-tuple record order:
    // the sorter then compares the stored records itself, in line.
    xs_cmp_fn_t rec = cmp == dbe_tuple_sortkeycmp ? xs_cmp_vtplfirst : dbe_cmpcb;
    return xs_sort_createcd(cd, ttype, nrows, exact, n, cols, desc, rec);
}

int sf_put(rs_sysi_t* cd, void* sort, rs_tval_t* row, su_err_t** p_errh)
{
    return xs_sort_put(cd, static_cast<xs_sort_t*>(sort), row, p_errh);
}

int sf_finish(rs_sysi_t* cd, void* sort, su_err_t** p_errh)
{
    return xs_sort_finish(cd, static_cast<xs_sort_t*>(sort), p_errh);
}

rs_tval_t* sf_next(rs_sysi_t* cd, void* sort, int* p_ready)
{
    return xs_sort_next(cd, static_cast<xs_sort_t*>(sort), p_ready);
}

const ss_byte_t* sf_nextrec(rs_sysi_t*, void* sort, std::size_t* p_len)
{
    return xs_sort_nextrecord(static_cast<xs_sort_t*>(sort), p_len);
}

int sf_putvas(rs_sysi_t*, void* sort, const va_t* const* vas, su_err_t** p_errh)
{
    return xs_sort_putvas(static_cast<xs_sort_t*>(sort), vas, p_errh);
}

bool sf_failed(void* sort) { return xs_sort_failed(static_cast<xs_sort_t*>(sort), nullptr); }

void sf_free(rs_sysi_t* cd, void* sort) { xs_sort_freesql(cd, static_cast<xs_sort_t*>(sort)); }

constexpr dbe_tuple_sortifc_t ifc = {sf_create, sf_put, sf_finish, sf_next, sf_failed, sf_free, sf_nextrec,
                                       sf_putvas};

}  // namespace

void xs_sort_registerdbe() { dbe_tuple_setsortifc(&ifc); }
