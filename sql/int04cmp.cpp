// int04cmp: row comparison with the four NULL placements and the binary
// search over a sorted row array.  See int04cmp.h.
#include "sql/int04cmp.h"

#include "sql/int01dmf.h"
#include "sql/int02lex.h"

namespace {

const char* const FNAME = "int04cmp.c";

}  // namespace

int sql_aval_cmpnulls(sql_ctx_t* cd, rs_atype_t* atype1, rs_aval_t* aval1, rs_atype_t* atype2,
                      rs_aval_t* aval2, int nullhigh)
{
    bool null1 = sql_dmf_aval_isnull(cd, atype1, aval1) != 0;
    bool null2 = sql_dmf_aval_isnull(cd, atype2, aval2) != 0;
    if (null1 || null2) {
        if (null1 && null2)
            return 0;
        int r = null1 ? 1 : -1;  // the NULL side is the greater one
        return nullhigh ? r : -r;
    }
    return sql_dmf_aval_cmp3(cd, atype1, aval1, atype2, aval2);
}

int sql_row_cmpcol(sql_ctx_t* cd, rs_ttype_t* ttype1, rs_ttype_t* ttype2, rs_tval_t* tval1,
                   rs_tval_t* tval2, int col, int nullhigh)
{
    return sql_aval_cmpnulls(cd, sql_dmf_ttype_coltype(cd, ttype1, col), sql_dmf_tval_aval(cd, ttype1, tval1, col),
                             sql_dmf_ttype_coltype(cd, ttype2, col), sql_dmf_tval_aval(cd, ttype2, tval2, col),
                             nullhigh);
}

// Whether NULL sorts high for an order item under the compare's NULL mode:
// 1 always, 2 in descending items, 3 in ascending ones, else never.
static int item_nullhigh(int nullmode, bool desc)
{
    switch (nullmode) {
    case 1: return 1;
    case 2: return desc;
    case 3: return !desc;
    default: return 0;
    }
}

int sql_row_cmp(sql_ctx_t* cd, sql_orderitem_t** order, rs_ttype_t* ttype1, rs_ttype_t* ttype2,
                rs_tval_t* tval1, rs_tval_t* tval2, int ncols, int* p_pos, int nullmode)
{
    int nitems = 0;
    for (; order != nullptr && order[nitems] != nullptr; nitems++) {
        sql_orderitem_t* item = order[nitems];
        if (item->colref != nullptr) {
            sql_internalerror(cd, FNAME);
            return 0;
        }
        int nullhigh = item_nullhigh(nullmode, item->desc != 0);
        int r = sql_row_cmpcol(cd, ttype1, ttype2, tval1, tval2, static_cast<int>(item->position), nullhigh);
        if (r != 0) {
            if (p_pos != nullptr)
                *p_pos = nitems;
            return item->desc ? -r : r;
        }
    }
    int nullhigh = nullmode == 1 || nullmode == 3;
    for (int col = 0; col < ncols; col++) {
        int r = sql_row_cmpcol(cd, ttype1, ttype2, tval1, tval2, col, nullhigh);
        if (r != 0) {
            if (p_pos != nullptr)
                *p_pos = nitems + col;
            return r;
        }
    }
    return 0;
}

int sql_row_equal(sql_ctx_t* cd, rs_ttype_t* ttype, rs_tval_t* tval1, rs_tval_t* tval2)
{
    if (tval1 == nullptr || tval2 == nullptr)
        return tval1 == tval2;
    int ncols = sql_dmf_ttype_ncols(cd, ttype);
    return sql_row_cmp(cd, nullptr, ttype, ttype, tval1, tval2, ncols, nullptr, 0) == 0;
}

namespace {

// One column of a search's compare, resolved once for the whole search:
// the key's side never changes, and every array row has the same type.
struct bsearch_col_t {
    int col;
    int desc;
    int nullhigh;
    int pos;              // the deciding position it reports
    rs_atype_t* keytype;
    rs_aval_t* keyval;
    bool keynull;
    rs_atype_t* rowtype;
};

// Enough for the keys searched in practice; a longer list searches with
// the row compare.
constexpr int BSEARCH_MAXCOLS = 16;
static_assert(SQL_ROWVALS_MAX <= BSEARCH_MAXCOLS);

// sql_row_cmp of the key with an array row over the resolved columns;
// value(i) gives the row's value of column i, NULL for an SQL NULL.
template <class Value>
int bsearch_cmp(sql_ctx_t* cd, const bsearch_col_t* cols, int ncols, Value value, int* p_pos)
{
    for (int i = 0; i < ncols; i++) {
        const bsearch_col_t& c = cols[i];
        rs_aval_t* av = value(i);
        int v;
        if (c.keynull || av == nullptr) {
            if (c.keynull && av == nullptr)
                continue;
            v = c.keynull ? 1 : -1;
            if (!c.nullhigh)
                v = -v;
        } else {
            v = sql_dmf_aval_cmp3(cd, c.keytype, c.keyval, c.rowtype, av);
        }
        if (v != 0) {
            *p_pos = c.pos;
            return c.desc ? -v : v;
        }
    }
    return 0;
}

// The search itself: cmp(mid, &diffpos) compares the key with row mid.
// With a hint below n, rows hint and hint + 1 are compared first and the
// search goes on between the bounds they give.  The answer is the plain
// search's: the rows are sorted, so any order of comparisons finds the
// same equal row (keys equal to one row only, sql_row_cmp having no ties
// between distinct rows) or insertion point; and an insertion point of 0
// or n always comes last from a comparison with row 0 or row n - 1, which
// gives the deciding position.
template <class Cmp>
int bsearch_rows(unsigned n, Cmp cmp, unsigned* p_pos, int* p_diffpos, unsigned hint = ~0u)
{
    unsigned lo = 0;
    unsigned hi = n;
    int diffpos = 0;
    for (int k = 0; k < 2 && hint < hi && hint >= lo; k++, hint++) {
        int r = cmp(hint, &diffpos);
        if (r == 0) {
            *p_pos = hint;
            return 1;
        }
        if (r < 0) {
            hi = hint;
            break;
        }
        lo = hint + 1;
    }
    while (lo < hi) {
        // lo + (hi - lo) / 2 is (lo + hi) / 2 without the overflow
        unsigned mid = lo + (hi - lo) / 2;
        int r = cmp(mid, &diffpos);
        if (r == 0) {
            *p_pos = mid;
            return 1;
        }
        if (r > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    *p_pos = lo;
    if (lo == 0 || lo == n)
        *p_diffpos = diffpos;
    return 0;
}

// The columns of sql_row_cmp in its order, or -1 when they do not fit or
// an item still names its column (the row compare reports that).
int bsearch_resolve(sql_ctx_t* cd, sql_orderitem_t** order, rs_ttype_t* keyttype, rs_tval_t* key,
                    rs_ttype_t* ttype, int ncols, int nullmode, bsearch_col_t* cols)
{
    int n = 0;
    int nitems = 0;
    for (; order != nullptr && order[nitems] != nullptr; nitems++) {
        sql_orderitem_t* item = order[nitems];
        if (item->colref != nullptr || n == BSEARCH_MAXCOLS)
            return -1;
        int nullhigh = item_nullhigh(nullmode, item->desc != 0);
        cols[n++] = {static_cast<int>(item->position), item->desc != 0, nullhigh, nitems, nullptr, nullptr,
                     false, nullptr};
    }
    int nullhigh = nullmode == 1 || nullmode == 3;
    for (int col = 0; col < ncols; col++) {
        if (n == BSEARCH_MAXCOLS)
            return -1;
        cols[n++] = {col, 0, nullhigh, nitems + col, nullptr, nullptr, false, nullptr};
    }
    for (int i = 0; i < n; i++) {
        bsearch_col_t& c = cols[i];
        c.keytype = sql_dmf_ttype_coltype(cd, keyttype, c.col);
        c.keyval = sql_dmf_tval_aval(cd, keyttype, key, c.col);
        c.keynull = sql_dmf_aval_isnull(cd, c.keytype, c.keyval) != 0;
        c.rowtype = ttype == keyttype ? c.keytype : sql_dmf_ttype_coltype(cd, ttype, c.col);
    }
    return n;
}

}  // namespace

int sql_row_bsearch(sql_ctx_t* cd, sql_orderitem_t** order, rs_ttype_t* keyttype, rs_tval_t* key,
                    unsigned n, rs_ttype_t* ttype, rs_tval_t** rows, int ncols, unsigned* p_pos,
                    int* p_diffpos, int nullmode)
{
    // The compares of one search differ only in the array's row: the key's
    // values and both types are looked up once, not at every compare.
    bsearch_col_t cols[BSEARCH_MAXCOLS];
    int nresolved = n > 0 ? bsearch_resolve(cd, order, keyttype, key, ttype, ncols, nullmode, cols) : -1;
    if (nresolved < 0) {
        return bsearch_rows(
            n,
            [&](unsigned mid, int* p_diff) {
                return sql_row_cmp(cd, order, keyttype, ttype, key, rows[mid], ncols, p_diff, nullmode);
            },
            p_pos, p_diffpos);
    }
    return bsearch_rows(
        n,
        [&](unsigned mid, int* p_diff) {
            rs_tval_t* r = rows[mid];
            return bsearch_cmp(
                cd, cols, nresolved,
                [&](int i) {
                    rs_aval_t* av = sql_dmf_tval_aval(cd, ttype, r, cols[i].col);
                    return sql_dmf_aval_isnull(cd, cols[i].rowtype, av) != 0 ? nullptr : av;
                },
                p_diff);
        },
        p_pos, p_diffpos);
}

int sql_row_itemvals(sql_ctx_t* cd, sql_orderitem_t** order, rs_ttype_t* ttype, rs_tval_t* row,
                     rs_aval_t** vals)
{
    int n = 0;
    for (; order != nullptr && order[n] != nullptr; n++)
        if (order[n]->colref != nullptr || n == SQL_ROWVALS_MAX)
            return -1;
    for (int i = 0; i < n; i++) {
        int col = static_cast<int>(order[i]->position);
        rs_aval_t* av = sql_dmf_tval_aval(cd, ttype, row, col);
        vals[i] = sql_dmf_aval_isnull(cd, sql_dmf_ttype_coltype(cd, ttype, col), av) != 0 ? nullptr : av;
    }
    return n;
}

int sql_rowvals_bsearch(sql_ctx_t* cd, sql_orderitem_t** order, rs_ttype_t* keyttype, rs_tval_t* key,
                        unsigned n, rs_ttype_t* ttype, rs_aval_t* const* vals, unsigned hint,
                        unsigned* p_pos, int* p_diffpos, int nullmode)
{
    bsearch_col_t cols[BSEARCH_MAXCOLS];
    int m = n > 0 ? bsearch_resolve(cd, order, keyttype, key, ttype, 0, nullmode, cols) : 0;
    if (m < 0) {
        // Not a list sql_row_itemvals takes.
        sql_internalerror(cd, FNAME);
        return 0;
    }
    std::size_t stride = static_cast<std::size_t>(m);
    return bsearch_rows(
        n,
        [&](unsigned mid, int* p_diff) {
            rs_aval_t* const* row = vals + mid * stride;
            return bsearch_cmp(cd, cols, m, [&](int i) { return row[i]; }, p_diff);
        },
        p_pos, p_diffpos, hint);
}
