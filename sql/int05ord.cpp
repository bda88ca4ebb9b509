// int05ord: the ORDER unit.  See int05ord.h.
#include "sql/int05ord.h"

#include <cstring>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01inf.h"
#include "sql/int02lex.h"
#include "sql/int04cmp.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"

namespace {

const char* const FNAME = "int05ord";

enum { FILL_NONE = 0, FILL_FORWARD = 1, FILL_BACKWARD = 2 };

sql_orderpart_t* O(sql_unit_t* u)
{
    return &u->u.order;
}

// Order items given by the query (without the column a DIST appended).
int nitems(const sql_orderpart_t* o)
{
    return static_cast<int>(sql_ptrarr_len(o->order)) - o->appended;
}

// The NULL placement of the rows the unit compares, from the order kind.
int nullmode(const sql_unit_t* u)
{
    return u->est.orderkind <= 3 ? static_cast<int>(u->est.orderkind) : 0;
}

bool array_used(const sql_orderpart_t* o)
{
    return o->rows != nullptr;
}

void free_rows(sql_ctx_t* cd, sql_orderpart_t* o)
{
    for (int i = 0; i < o->nrows; i++)
        sql_dmf_tval_free(cd, o->intype, o->rows[i]);
    o->nrows = 0;
}

void free_bound(sql_ctx_t* cd, sql_orderpart_t* o)
{
    if (o->bound != nullptr)
        sql_dmf_tval_free(cd, o->intype, o->bound);
    o->bound = nullptr;
    if (o->pending != nullptr)
        sql_dmf_tval_free(cd, o->intype, o->pending);
    o->pending = nullptr;
}

// ---- the key stream below a DISTINCT aggregate
//
// A unit below a DISTINCT aggregate passes its input's rows up as they
// come, the aggregated column set to NULL where its
// (group, value) key was met before: the GROUP unit above takes its rows
// in any order.  The keys met are held in order, at most S of them.  The
// array's passes would each read the input again, and in a chain of such
// units (one per DISTINCT aggregate) each pass of one re-reads the whole
// chain below it, so the passes multiplied.  When a key finds no room the
// keys held freeze: rows of those keys still pass up, and the other rows go
// to the sorter, which delivers them after the stream in one read of the
// input; without a sorter they go to the array, which sorts and delivers
// them as before (rows of the frozen keys are skipped in its later
// passes).
enum {
    SQL_ORDKEYS_IDLE = 0,    // no pass yet, or a new one must start
    SQL_ORDKEYS_STREAM = 1,  // rows pass up; every key fits
    SQL_ORDKEYS_FROZEN = 2,  // first pass: new keys go to the array
    SQL_ORDKEYS_REST = 3,    // later passes: the array's own, frozen keys skipped
    SQL_ORDKEYS_DONE = 4     // the stream ended with every row passed up
};

void free_keys(sql_ctx_t* cd, sql_orderpart_t* o)
{
    if (o->keys != nullptr) {
        for (int i = 0; i < o->nkeys; i++)
            sql_dmf_tval_free(cd, o->intype, o->keys[i]);
        sql_free(cd, o->keys);
    }
    sql_free(cd, o->keyvals);
    o->keys = nullptr;
    o->keyvals = nullptr;
    o->nkeys = 0;
    o->keystate = SQL_ORDKEYS_IDLE;
    o->keywait = 0;
}

// Drops the column a DIST appended to its order list at its last choice.
void drop_appended(sql_ctx_t* cd, sql_orderpart_t* o)
{
    if (!o->appended)
        return;
    std::size_t n = sql_ptrarr_len(o->order);
    sql_orderitem_free(cd, o->order[n - 1]);
    o->order[n - 1] = nullptr;
    o->appended = 0;
}

// 32-bit cost of an estimate entry, as the choice prices it.
ss_uint4_t entry_cost(const sql_est_t* e, ss_uint4_t s)
{
    ss_uint4_t cost = e->c1 * e->lines + e->c0;
    if (e->ordered == 0 && e->lines > s)
        cost *= e->lines / s + 1;
    return cost;
}

// ---- the array

// Empties the rows held for a new pass filled in direction fill; streamed
// tells whether the rows of the pass go up as they come.
void reset_rows(sql_ctx_t* cd, sql_orderpart_t* o, int fill, int streamed)
{
    free_rows(cd, o);
    o->pos = -1;
    o->copy = 0;
    o->before = o->after = 0;
    o->filling = fill;
    o->dropped = 0;
    o->streamed = streamed;
}

// A new pass over the input: forward keeps the smallest rows after the
// bound, backward the largest before it.  A pass that continues the
// delivery takes the array's last (first) row as its bound.
void start_pass(sql_msgctx_t* mctx, int fill, bool continued)
{
    sql_ctx_t* cd = mctx->cd;
    sql_orderpart_t* o = O(mctx->unit);
    free_bound(cd, o);
    if (continued && o->nrows > 0) {
        rs_tval_t* b = fill == FILL_FORWARD ? o->rows[o->nrows - 1] : o->rows[0];
        o->bound = sql_dmf_tval_copy(cd, o->intype, b);
    }
    reset_rows(cd, o, fill, 0);
    sql_msg_toinput(mctx, 0, fill == FILL_FORWARD ? SQL_MSG_FETCHFIRST : SQL_MSG_FETCHLAST, nullptr);
}

// A forward pass over an input that delivers the first P order items in
// order: a row with a greater prefix than every row held completes them,
// so the pass pauses and the array delivers them first.  Only while the
// pass has dropped nothing (else the rows held are not all there is).
// The leading items of the unit's order list that the input delivers in
// order.  A DIST's delivered column is the item it appended; it leads the
// list only when no list was given or the given one starts with it.
int stream_prefix(const sql_orderpart_t* o)
{
    if (o->mode != SQL_ORDER_DIST)
        return o->ordered;
    if (!o->appended || o->ordered == 0)
        return 0;
    int n = nitems(o);
    const sql_orderitem_t* added = o->order[n];
    return n == 0 || (o->order[0]->position == added->position && !o->order[0]->desc) ? 1 : 0;
}

bool pause_at_group(sql_msgctx_t* mctx, rs_tval_t* r)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_orderpart_t* o = O(u);
    int prefix = stream_prefix(o);
    if (prefix == 0 || o->dropped || o->nrows == 0)
        return false;
    int at = -1;
    int c = sql_row_cmp(cd, o->order, o->intype, o->intype, r, o->rows[o->nrows - 1], 0, &at, nullmode(u));
    if (c <= 0 || at >= prefix)
        return false;
    o->pending = sql_dmf_tval_copy(cd, o->intype, r);
    o->filling = FILL_NONE;
    o->before = o->bound != nullptr || o->streamed;
    o->after = 1;
    o->streamed = 1;
    o->pos = -1;
    o->copy = 0;
    sql_order_step(mctx);
    return true;
}

// The paused pass goes on with the row that began the next group.
void resume_pass(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_orderpart_t* o = O(mctx->unit);
    free_rows(cd, o);
    o->rows[0] = o->pending;
    o->counts[0] = 1;
    o->nrows = 1;
    o->pending = nullptr;
    o->pos = -1;
    o->copy = 0;
    o->filling = FILL_FORWARD;
    sql_msg_toinput(mctx, 0, SQL_MSG_FETCH, nullptr);
}

// A row of the running pass: counted, inserted or dropped; then the next.
void pass_row(sql_msgctx_t* mctx, rs_tval_t* r)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_orderpart_t* o = O(u);
    bool forward = o->filling == FILL_FORWARD;
    int nm = nullmode(u);
    bool take = true;
    if (o->bound != nullptr) {
        int c = sql_row_cmp(cd, o->order, o->intype, o->intype, r, o->bound, o->inncols, nullptr, nm);
        take = forward ? c > 0 : c < 0;
    }
    if (take && forward && pause_at_group(mctx, r))
        return;
    if (take) {
        unsigned p = 0;
        int diff = 0;
        int found = sql_row_bsearch(cd, o->order, o->intype, r, static_cast<unsigned>(o->nrows), o->intype, o->rows,
                                    o->inncols, &p, &diff, nm);
        int n = o->nrows;
        int at = static_cast<int>(p);
        if (found) {
            o->counts[at]++;
        } else if (n < o->arraysize) {
            std::memmove(o->rows + at + 1, o->rows + at, static_cast<std::size_t>(n - at) * sizeof(rs_tval_t*));
            std::memmove(o->counts + at + 1, o->counts + at, static_cast<std::size_t>(n - at) * sizeof(int));
            o->rows[at] = sql_dmf_tval_copy(cd, o->intype, r);
            o->counts[at] = 1;
            o->nrows++;
        } else if (forward ? at == n : at == 0) {
            o->dropped = 1;
        } else if (forward) {
            // The largest row goes; the pass must come again for it.
            sql_dmf_tval_free(cd, o->intype, o->rows[n - 1]);
            std::memmove(o->rows + at + 1, o->rows + at, static_cast<std::size_t>(n - 1 - at) * sizeof(rs_tval_t*));
            std::memmove(o->counts + at + 1, o->counts + at, static_cast<std::size_t>(n - 1 - at) * sizeof(int));
            o->rows[at] = sql_dmf_tval_copy(cd, o->intype, r);
            o->counts[at] = 1;
            o->dropped = 1;
        } else {
            // Backward the smallest row goes, and r lands before p.
            sql_dmf_tval_free(cd, o->intype, o->rows[0]);
            std::memmove(o->rows, o->rows + 1, static_cast<std::size_t>(at - 1) * sizeof(rs_tval_t*));
            std::memmove(o->counts, o->counts + 1, static_cast<std::size_t>(at - 1) * sizeof(int));
            o->rows[at - 1] = sql_dmf_tval_copy(cd, o->intype, r);
            o->counts[at - 1] = 1;
            o->dropped = 1;
        }
    }
    sql_msg_toinput(mctx, 0, forward ? SQL_MSG_FETCH : SQL_MSG_REVERSE, nullptr);
}

// The end of a pass: the array's rows are complete.
void pass_end(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_orderpart_t* o = O(mctx->unit);
    bool forward = o->filling == FILL_FORWARD;
    bool bounded = o->bound != nullptr;
    o->filling = FILL_NONE;
    if (forward) {
        o->before = bounded || o->streamed;
        o->after = o->dropped;
    } else {
        o->after = bounded;
        o->before = o->dropped;
    }
    // Below a DISTINCT aggregate the bound is the row delivered last, which
    // the first row of the new array is compared with: a value whose rows
    // the array's cut split must not count again.
    if (o->mode < SQL_ORDER_AGGR)
        free_bound(cd, o);
    if (o->nrows == 0) {
        if (!bounded && !o->streamed)
            o->empty = 1;
        sql_order_sendrow(mctx, nullptr);
        return;
    }
    o->pos = forward ? -1 : o->nrows;
    o->copy = 0;
    sql_order_step(mctx);
}

// Copies of array row i the unit delivers.
int copies(const sql_orderpart_t* o, int i)
{
    return o->mode == SQL_ORDER_DIST ? 1 : o->counts[i];
}

// ---- estimate collection

void collect_answer(sql_msgctx_t* mctx, const sql_est_t* in)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_orderpart_t* o = O(u);
    int items = nitems(o);
    ss_uint4_t s = static_cast<ss_uint4_t>(o->arraysize);
    int k = o->prefix;
    bool dist = o->mode == SQL_ORDER_DIST;
    bool valid = dist || in->ordered == static_cast<ss_uint4_t>(k);
    if (valid && k < o->nests) {
        sql_est_t e = *in;
        if (dist || e.ordered < static_cast<ss_uint4_t>(items)) {
            // Sorting comes before the first row.
            e.c0 = e.c0 + e.c1 * e.lines;
            e.c1 = 0;
            if (e.lines > s) {
                ss_uint4_t passes = e.lines / s + 1;
                if (e.ordered > 0) {
                    passes /= e.ordered + 1;
                    if (passes < 1)
                        passes = 1;
                }
                e.c0 *= passes;
            }
        }
        o->ests[k] = e;
    }
    bool more = dist ? k != u->ncols : valid && k < items;
    if (more) {
        o->prefix = k + 1;
        sql_order_sendorder(mctx);
        sql_msg_toinput(mctx, 0, SQL_MSG_ESTREQ, nullptr);
        return;
    }
    // The choice: the cheapest entry, longer prefixes winning ties.
    int last = valid ? k : k - 1;
    int chosen = 0;
    ss_uint4_t best = entry_cost(&o->ests[0], s);
    for (int e = 1; e <= last; e++) {
        const sql_est_t* x = &o->ests[e];
        ss_uint4_t cost = entry_cost(x, s);
        if (x->ordered > 0 && cost <= best && (x->orderkind != 4 || x->ordered >= static_cast<ss_uint4_t>(items))) {
            chosen = e;
            best = cost;
        }
    }
    u->est = o->ests[chosen];
    u->est.ordered = 0;
    u->est.orderkind = static_cast<ss_uint4_t>(sql_dmf_estorderkind(cd, cd->trans));
    u->estready = 1;
    o->ordered = dist ? (chosen != 0 ? 1 : 0) : chosen;
    bool resend = chosen != k;
    o->prefix = chosen;
    if (dist && chosen > 0) {
        sql_ptrarr_append(cd, &o->order, sql_orderitem_new(cd, nullptr, chosen - 1, 0));
        o->appended = 1;
    }
    sql_order_setupsort(cd, u);
    if (cd->infolevel > 1) {
        sql_trace_unitprefix(cd, 1, u, "Order info: ");
        if (o->sort == nullptr && !array_used(o))
            sql_trace_text(cd, 1, "No ordering required\n");
        else if (dist && o->ordered == 1)
            sql_printf(cd, 1, "Field %d used as partial order\n", o->prefix);
        else if (dist)
            sql_trace_text(cd, 1, "No useful ordering found\n");
        else
            sql_printf(cd, 1, "Fields partially ordered = %d.\n", o->ordered);
    }
    if (resend) {
        sql_order_sendorder(mctx);
        sql_msg_toinput(mctx, 0, SQL_MSG_ESTREQ, nullptr);
        return;
    }
    if (u->lastreq == SQL_MSG_ESTREQ)
        sql_msg_sendest(mctx);
    else
        sql_msg_toself(mctx, u->lastreq, nullptr);
}

void on_est(sql_msgctx_t* mctx, const sql_est_t* in)
{
    sql_unit_t* u = mctx->unit;
    if (!u->estready) {
        collect_answer(mctx, in);
        return;
    }
    if (u->lastreq == SQL_MSG_ESTREQ)
        sql_msg_sendest(mctx);
    else
        sql_msg_toself(mctx, u->lastreq, nullptr);
}

// The external sort of the unit's rows (order items first, then the
// columns not yet taken, ascending); false when the host gives none.
bool make_sort(sql_ctx_t* cd, sql_unit_t* unit, long lines, int exact)
{
    sql_orderpart_t* o = O(unit);
    int items = nitems(o);
    int m = o->mode == SQL_ORDER_DIST ? unit->ncols : items;
    int* cols = sql_intarr_alloc(cd, static_cast<std::size_t>(m > 0 ? m : 1));
    int* desc = sql_intarr_alloc(cd, static_cast<std::size_t>(m > 0 ? m : 1));
    int* taken = sql_intarr_zalloc(cd, static_cast<std::size_t>(o->inncols > 0 ? o->inncols : 1));
    int n = 0;
    for (sql_orderitem_t** it = o->order; *it != nullptr && n < m; it++) {
        int c = static_cast<int>((*it)->position);
        if (taken[c])
            continue;
        taken[c] = 1;
        cols[n] = c;
        desc[n] = (*it)->desc ? 1 : 0;
        n++;
    }
    for (int c = 0; c < o->inncols && n < m; c++)
        if (!taken[c]) {
            taken[c] = 1;
            cols[n] = c;
            desc[n] = 0;
            n++;
        }
    o->sort = sql_dmf_sort_create(cd, o->intype, lines, exact, n, cols, desc);
    sql_free(cd, cols);
    sql_free(cd, desc);
    sql_free(cd, taken);
    o->sortdone = 0;
    return o->sort != nullptr;
}

// ---- rows from the input

// Passes r up, its aggregated column NULL when repeat.
void send_keyed(sql_msgctx_t* mctx, rs_tval_t* r, bool repeat)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_orderpart_t* o = O(u);
    if (u->currow == nullptr)
        u->currow = sql_dmf_tval_create(cd, u->rowtype);
    for (int c = 0; c < u->ncols; c++)
        sql_dmf_tval_setaval(cd, u->rowtype, u->currow, c, sql_dmf_tval_aval(cd, o->intype, r, c + o->nhidden));
    int agg = o->mode - SQL_ORDER_AGGR;
    sql_orderitem_t* item = agg < static_cast<int>(sql_ptrarr_len(o->order)) ? o->order[agg] : nullptr;
    if (repeat && item != nullptr && item->position >= o->nhidden) {
        int c = static_cast<int>(item->position) - o->nhidden;
        sql_dmf_aval_setnull(cd, sql_dmf_ttype_coltype(cd, u->rowtype, c),
                             sql_dmf_tval_aval(cd, u->rowtype, u->currow, c));
    }
    o->keywait = 1;
    sql_msg_sendrow(mctx);
}

// Where r's key is among the keys met: 1 found at *p_at, else 0 with the
// insertion point in *p_at.
int find_key(sql_msgctx_t* mctx, rs_tval_t* r, int* p_at)
{
    sql_ctx_t* cd = mctx->cd;
    sql_orderpart_t* o = O(mctx->unit);
    unsigned p = 0;
    int diff = 0;
    int found;
    // Only the order items, the group and the value, decide.
    if (o->keyvals != nullptr) {
        // Rows of one key often come together, or keys in their order: a
        // search starts where the last one ended.  After a search that the
        // hint did not answer the next ones go without it, for spells that
        // grow while it keeps missing, so that keys in no order hardly pay
        // for it.
        unsigned hint = o->keyskip > 0 ? ~0u : static_cast<unsigned>(o->keyhint);
        if (o->keyskip > 0)
            o->keyskip--;
        found = sql_rowvals_bsearch(cd, o->order, o->intype, r, static_cast<unsigned>(o->nkeys), o->intype,
                                    o->keyvals, hint, &p, &diff, nullmode(mctx->unit));
        if (hint != ~0u && o->nkeys > 0) {
            if (p == hint || p == hint + 1) {
                o->keyspell = 0;
            } else {
                o->keyspell = o->keyspell == 0 ? 1 : o->keyspell < 32 ? 2 * o->keyspell : 64;
                o->keyskip = o->keyspell;
            }
        }
        o->keyhint = static_cast<int>(p);
    } else {
        found = sql_row_bsearch(cd, o->order, o->intype, r, static_cast<unsigned>(o->nkeys), o->intype, o->keys, 0,
                                &p, &diff, nullmode(mctx->unit));
    }
    *p_at = static_cast<int>(p);
    return found;
}

// Adds a copy of r as key at (its insertion point).
void add_key(sql_ctx_t* cd, sql_orderpart_t* o, rs_tval_t* r, int at)
{
    std::size_t tail = static_cast<std::size_t>(o->nkeys - at);
    std::memmove(o->keys + at + 1, o->keys + at, tail * sizeof(rs_tval_t*));
    o->keys[at] = sql_dmf_tval_copy(cd, o->intype, r);
    if (o->keyvals != nullptr) {
        std::size_t m = static_cast<std::size_t>(nitems(o));
        rs_aval_t** v = o->keyvals + static_cast<std::size_t>(at) * m;
        std::memmove(v + m, v, tail * m * sizeof(rs_aval_t*));
        (void)sql_row_itemvals(cd, o->order, o->intype, o->keys[at], v);
    }
    o->nkeys++;
}

// A row of the key stream; false when it goes to the array instead.  A
// row of a key met before goes up with its value NULL, or, when the
// parent takes only new keys, not at all.
bool keyed_row(sql_msgctx_t* mctx, rs_tval_t* r)
{
    sql_ctx_t* cd = mctx->cd;
    sql_orderpart_t* o = O(mctx->unit);
    int at = 0;
    int found = find_key(mctx, r, &at);
    switch (o->keystate) {
    case SQL_ORDKEYS_STREAM:
        if (!found) {
            if (o->nkeys >= o->arraysize) {
                // No room: the sorter, else the array, takes the rows of
                // new keys for the rest of this pass.  The input holds
                // more rows than the array, whatever its estimate said.
                o->keystate = SQL_ORDKEYS_FROZEN;
                free_bound(cd, o);
                long lines = static_cast<long>(mctx->unit->est.lines);
                if (lines <= o->arraysize)
                    lines = static_cast<long>(o->arraysize) + 1;
                if (make_sort(cd, mctx->unit, lines, 1))
                    return false;
                reset_rows(cd, o, FILL_FORWARD, 1);
                return false;
            }
            add_key(cd, o, r, at);
        }
        break;
    case SQL_ORDKEYS_FROZEN:
        if (!found)
            return false;
        break;
    case SQL_ORDKEYS_REST:
        if (!found)
            return false;
        sql_msg_toinput(mctx, 0, SQL_MSG_FETCH, nullptr);
        return true;
    default: return false;
    }
    if (found && o->newkeysonly)
        sql_msg_toinput(mctx, 0, SQL_MSG_FETCH, nullptr);
    else
        send_keyed(mctx, r, found != 0);
    return true;
}

int on_row(sql_msgctx_t* mctx, rs_tval_t* r)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_orderpart_t* o = O(u);
    // With keys, a sort holds only the rows of keys the stream had no room
    // for.
    if (o->keys != nullptr && keyed_row(mctx, r))
        return 1;
    if (o->sort != nullptr) {
        su_err_t* errh = nullptr;
        if (!sql_dmf_sort_put(cd, o->sort, r, &errh)) {
            sql_error(cd, errh, 80);
            return 0;
        }
        sql_msg_toinput(mctx, 0, SQL_MSG_FETCH, nullptr);
        return 1;
    }
    if (array_used(o)) {
        if (o->filling == FILL_NONE) {
            sql_internalerror(cd, FNAME);
            return 1;
        }
        pass_row(mctx, r);
        return 1;
    }
    if (o->nhidden > 0) {
        sql_order_sendrow(mctx, r);
        return 1;
    }
    u->posstate = SQL_POS_ROW;
    sql_msg_toparent(mctx, SQL_MSG_FETCHRES, r);
    return 1;
}

int on_eot(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_orderpart_t* o = O(u);
    if (o->sort != nullptr) {
        o->sortdone = 1;
        su_err_t* errh = nullptr;
        switch (sql_dmf_sort_finish(cd, o->sort, &errh)) {
        case SQL_SORT_READY: sql_msg_toself(mctx, u->lastreq, nullptr); return 1;
        case SQL_SORT_FAILED: sql_error(cd, errh, 80); return 0;
        default: sql_msg_toself(mctx, SQL_MSG_EOT, nullptr); return 1;
        }
    }
    if (o->keys != nullptr && o->keystate == SQL_ORDKEYS_STREAM) {
        o->keystate = SQL_ORDKEYS_DONE;
        sql_order_sendrow(mctx, nullptr);
        return 1;
    }
    if (o->keys != nullptr && o->keystate == SQL_ORDKEYS_FROZEN)
        o->keystate = SQL_ORDKEYS_REST;
    if (array_used(o)) {
        if (o->filling == FILL_NONE) {
            sql_internalerror(cd, FNAME);
            return 1;
        }
        pass_end(mctx);
        return 1;
    }
    sql_msg_sendeot(mctx);
    return 1;
}

// ---- fetch requests from the parent

int fetch_sorted(sql_msgctx_t* mctx, int type)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_orderpart_t* o = O(u);
    if (!o->sortdone) {
        // The sort is always filled reading forward.
        sql_msg_toinput(mctx, 0, SQL_MSG_FETCHFIRST, nullptr);
        return 1;
    }
    switch (type) {
    case SQL_MSG_FETCHFIRST:
    case SQL_MSG_FETCHLAST: {
        bool first = type == SQL_MSG_FETCHFIRST;
        int ok = first ? sql_dmf_sort_begin(cd, o->sort) : sql_dmf_sort_end(cd, o->sort);
        sql_unit_freerow(cd, u);
        free_bound(cd, o);
        if (!ok)
            sql_msg_toself(mctx, type, nullptr);
        else
            sql_msg_toself(mctx, first ? SQL_MSG_FETCH : SQL_MSG_REVERSE, nullptr);
        return 1;
    }
    default: {
        int state = 1;
        rs_tval_t* row = type == SQL_MSG_FETCH ? sql_dmf_sort_next(cd, o->sort, &state)
                                               : sql_dmf_sort_prev(cd, o->sort, &state);
        if (state == 0) {
            sql_msg_toself(mctx, type, nullptr);
            return 1;
        }
        if (row == nullptr) {
            sql_order_sendrow(mctx, nullptr);
            return 1;
        }
        if (o->mode == SQL_ORDER_DIST && u->currow != nullptr && sql_row_equal(cd, u->rowtype, row, u->currow)) {
            // A duplicate of the row delivered last.
            sql_msg_toself(mctx, type, nullptr);
            return 1;
        }
        sql_order_sendrow(mctx, row);
        return 1;
    }
    }
}

int on_fetch(sql_msgctx_t* mctx, int type)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_orderpart_t* o = O(u);
    if (!u->estready) {
        sql_order_startest(mctx);
        return 1;
    }
    if (o->empty) {
        sql_msg_sendeot(mctx);
        return 1;
    }
    bool backward = type == SQL_MSG_FETCHLAST || type == SQL_MSG_REVERSE;
    if (backward && o->mode >= SQL_ORDER_AGGR) {
        sql_internalerror(cd, FNAME);
        return 1;
    }
    if (o->keys != nullptr) {
        if (o->keywait && type == SQL_MSG_FETCH) {
            o->keywait = 0;
            sql_msg_toinput(mctx, 0, SQL_MSG_FETCH, nullptr);
            return 1;
        }
        if (type == SQL_MSG_FETCHFIRST || o->keystate == SQL_ORDKEYS_IDLE) {
            // Every pass of the parent reads the input again: nothing of
            // the stream is kept.
            for (int i = 0; i < o->nkeys; i++)
                sql_dmf_tval_free(cd, o->intype, o->keys[i]);
            o->nkeys = 0;
            o->keywait = 0;
            o->keyhint = o->keyskip = o->keyspell = 0;
            if (o->sort != nullptr)
                sql_dmf_sort_free(cd, o->sort);
            o->sort = nullptr;
            o->sortdone = 0;
            free_bound(cd, o);
            free_rows(cd, o);
            o->filling = FILL_NONE;
            o->pos = -1;
            o->copy = 0;
            o->keystate = SQL_ORDKEYS_STREAM;
            u->direction = 0;
            u->posstate = SQL_POS_NONE;
            sql_unit_freerow(cd, u);
            sql_msg_toinput(mctx, 0, SQL_MSG_FETCHFIRST, nullptr);
            return 1;
        }
        if (o->keystate == SQL_ORDKEYS_DONE) {
            sql_order_sendrow(mctx, nullptr);
            return 1;
        }
    }
    if (o->sort != nullptr)
        return fetch_sorted(mctx, type);
    if (!array_used(o)) {
        sql_msg_toinput(mctx, 0, type, nullptr);
        return 1;
    }
    u->direction = backward ? 1 : 0;
    if (o->filling != FILL_NONE) {
        // A request while a pass runs (the previous one failed): read again.
        start_pass(mctx, backward ? FILL_BACKWARD : FILL_FORWARD, false);
        return 1;
    }
    if (o->nrows == 0) {
        start_pass(mctx, backward ? FILL_BACKWARD : FILL_FORWARD, false);
        return 1;
    }
    switch (type) {
    case SQL_MSG_FETCHFIRST:
        u->posstate = SQL_POS_NONE;
        if (o->before) {
            start_pass(mctx, FILL_FORWARD, false);
            return 1;
        }
        o->pos = -1;
        o->copy = 0;
        break;
    case SQL_MSG_FETCHLAST:
        u->posstate = SQL_POS_END;
        if (o->after) {
            start_pass(mctx, FILL_BACKWARD, false);
            return 1;
        }
        o->pos = o->nrows;
        o->copy = 0;
        break;
    default: break;
    }
    sql_order_step(mctx);
    return 1;
}

int* flags_for_input(sql_ctx_t* cd, sql_unit_t* u, const int* flags)
{
    sql_orderpart_t* o = O(u);
    if (flags == nullptr)
        return nullptr;
    int* in = sql_intarr_zalloc(cd, static_cast<std::size_t>(o->inncols > 0 ? o->inncols : 1));
    for (int c = 0; c < o->nhidden && c < o->inncols; c++)
        in[c] = 1;
    for (int c = 0; c < u->ncols; c++)
        in[c + o->nhidden] = flags[c];
    for (sql_orderitem_t** it = o->order; *it != nullptr; it++)
        if ((*it)->position >= 0 && (*it)->position < o->inncols)
            in[(*it)->position] = 1;
    return in;
}

void reset_state(sql_ctx_t* cd, sql_unit_t* u)
{
    sql_order_freesort(cd, u);
    drop_appended(cd, O(u));
    O(u)->empty = 0;
    u->estready = 0;
}

}  // namespace

int sql_order_setinput(sql_ctx_t* cd, sql_unit_t* unit, rs_ttype_t* intype)
{
    sql_orderpart_t* o = O(unit);
    if (o->intype != nullptr)
        sql_dmf_ttype_free(cd, o->intype);
    o->intype = sql_dmf_ttype_link(cd, intype);
    o->inncols = sql_dmf_ttype_ncols(cd, intype);
    int h = o->nhidden;
    unit->ncols = o->inncols - h;
    o->arraysize = sql_dmf_sortarraysize(cd, cd->trans, intype);
    if (unit->rowtype != nullptr)
        sql_dmf_ttype_free(cd, unit->rowtype);
    // Below a DISTINCT aggregate the aggregated column is set to NULL where
    // it repeats a value, so it must allow NULL even when its input column
    // does not (a NOT NULL key column).
    int agg = -1;
    if (o->mode >= SQL_ORDER_AGGR && o->mode - SQL_ORDER_AGGR < nitems(o))
        agg = static_cast<int>(o->order[o->mode - SQL_ORDER_AGGR]->position);
    if (h == 0 && agg < 0) {
        unit->rowtype = sql_dmf_ttype_link(cd, intype);
    } else {
        unit->rowtype = sql_dmf_ttype_create(cd);
        for (int c = 0; c < unit->ncols; c++) {
            rs_atype_t* a = sql_dmf_atype_copy(cd, sql_dmf_ttype_coltype(cd, intype, c + h));
            if (c + h == agg)
                sql_dmf_atype_setnullallowed(cd, a, 1);
            sql_dmf_ttype_setcoltype(cd, unit->rowtype, c, a);
            sql_dmf_atype_free(cd, a);
            sql_dmf_ttype_setcolname(cd, unit->rowtype, c, sql_dmf_ttype_colname(cd, intype, c + h));
        }
    }
    for (sql_orderitem_t** it = o->order; *it != nullptr; it++) {
        sql_orderitem_t* item = *it;
        if (item->colref != nullptr) {
            int c = item->colref->table != nullptr ? -1
                                                   : sql_dmf_ttype_findcol(cd, unit->rowtype, item->colref->name);
            if (c < 0) {
                sql_error(cd, nullptr, 46);
                return 0;
            }
            sql_colref_free(cd, item->colref);
            item->colref = nullptr;
            item->position = c + h;
        } else if (item->position < 0 || item->position >= o->inncols) {
            sql_error(cd, nullptr, 46);
            return 0;
        }
    }
    sql_free(cd, o->ests);
    o->nests = (o->mode == SQL_ORDER_DIST ? unit->ncols : nitems(o)) + 1;
    o->ests = static_cast<sql_est_t*>(sql_alloc(cd, static_cast<std::size_t>(o->nests) * sizeof(sql_est_t)));
    std::memset(o->ests, 0, static_cast<std::size_t>(o->nests) * sizeof(sql_est_t));
    return 1;
}

void sql_order_startest(sql_msgctx_t* mctx)
{
    drop_appended(mctx->cd, O(mctx->unit));
    O(mctx->unit)->prefix = 0;
    sql_order_sendorder(mctx);
    sql_msg_toinput(mctx, 0, SQL_MSG_ESTREQ, nullptr);
}

void sql_order_sendorder(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_orderpart_t* o = O(mctx->unit);
    int k = o->prefix;
    sql_orderitem_t** list;
    if (o->mode == SQL_ORDER_DIST) {
        list = k > 0 ? sql_ptrarr_new1(cd, sql_orderitem_new(cd, nullptr, k - 1, 0)) : nullptr;
    } else {
        list = sql_ptrarr_new<sql_orderitem_t>(cd);
        for (int i = 0; i < k && o->order[i] != nullptr; i++)
            sql_ptrarr_append(cd, &list, sql_orderitem_copy(cd, o->order[i]));
    }
    sql_msg_toinput(mctx, 0, SQL_MSG_ORDER, list);
}

void sql_order_setupsort(sql_ctx_t* cd, sql_unit_t* unit)
{
    sql_orderpart_t* o = O(unit);
    o->empty = 0;
    sql_order_freesort(cd, unit);
    int items = nitems(o);
    if (o->mode == SQL_ORDER_SORT && items > 0 && o->ordered == items)
        return;  // the input delivers the whole order
    // Below a DISTINCT aggregate the rows pass up in input order while
    // their keys fit (the key stream); the sorter takes the rows of new keys
    // only when they do not.  Else the sorter reads its input once: the
    // array's passes would each read the input again, and a chain of such
    // units (one per DISTINCT aggregate) multiplies the passes.
    bool keyed = o->mode >= SQL_ORDER_AGGR && o->ordered == 0;
    if (!keyed && make_sort(cd, unit, static_cast<long>(unit->est.lines), static_cast<int>(unit->est.exact))) {
        unit->est.orderkind = static_cast<ss_uint4_t>(sql_dmf_estorderkind(cd, cd->trans));
        return;
    }
    std::size_t s = static_cast<std::size_t>(o->arraysize);
    o->rows = static_cast<rs_tval_t**>(sql_alloc(cd, s * sizeof(rs_tval_t*)));
    o->counts = sql_intarr_alloc(cd, s);
    o->nrows = 0;
    o->pos = -1;
    o->copy = 0;
    o->before = o->after = 0;
    o->filling = FILL_NONE;
    o->dropped = 0;
    if (o->mode >= SQL_ORDER_AGGR && o->ordered == 0) {
        o->keys = static_cast<rs_tval_t**>(sql_alloc(cd, s * sizeof(rs_tval_t*)));
        // Each key's values are looked up once, when it is added, not at
        // every comparison of the searches that meet it.
        std::size_t m = static_cast<std::size_t>(nitems(o));
        bool byvals = m <= static_cast<std::size_t>(SQL_ROWVALS_MAX);
        for (sql_orderitem_t** it = o->order; byvals && *it != nullptr; it++)
            byvals = (*it)->colref == nullptr;
        if (byvals)
            o->keyvals = static_cast<rs_aval_t**>(sql_alloc(cd, (m > 0 ? m : 1) * s * sizeof(rs_aval_t*)));
        o->nkeys = 0;
        o->keystate = SQL_ORDKEYS_IDLE;
        o->keywait = 0;
    }
}

void sql_order_freesort(sql_ctx_t* cd, sql_unit_t* unit)
{
    sql_orderpart_t* o = O(unit);
    free_keys(cd, o);
    if (o->sort != nullptr)
        sql_dmf_sort_free(cd, o->sort);
    o->sort = nullptr;
    o->sortdone = 0;
    if (o->rows != nullptr) {
        free_rows(cd, o);
        sql_free(cd, o->rows);
        sql_free(cd, o->counts);
    }
    o->rows = nullptr;
    o->counts = nullptr;
    o->filling = FILL_NONE;
    free_bound(cd, o);
    sql_unit_freerow(cd, unit);
}

void sql_order_freepart(sql_ctx_t* cd, sql_unit_t* unit)
{
    sql_orderpart_t* o = O(unit);
    sql_order_freesort(cd, unit);
    sql_free(cd, o->ests);
    o->ests = nullptr;
    if (o->intype != nullptr)
        sql_dmf_ttype_free(cd, o->intype);
    o->intype = nullptr;
    sql_cond_free(cd, o->sentcond);
    o->sentcond = nullptr;
}


void sql_order_sendrow(sql_msgctx_t* mctx, rs_tval_t* row)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_orderpart_t* o = O(u);
    if (row == nullptr) {
        sql_unit_freerow(cd, u);
        sql_msg_sendeot(mctx);
        return;
    }
    if (u->currow == nullptr)
        u->currow = sql_dmf_tval_create(cd, u->rowtype);
    for (int c = 0; c < u->ncols; c++)
        sql_dmf_tval_setaval(cd, u->rowtype, u->currow, c, sql_dmf_tval_aval(cd, o->intype, row, c + o->nhidden));
    bool sorted = o->sort != nullptr;
    if (o->mode >= SQL_ORDER_AGGR && (sorted || (array_used(o) && o->pos >= 0 && o->pos < o->nrows))) {
        // The aggregated item repeats a value of its group: NULL, so the
        // aggregate above sees each value once while the group keeps its rows.
        // The sorter's rows are compared with the one delivered before,
        // kept as the bound.
        int agg = o->mode - SQL_ORDER_AGGR;
        bool repeat = !sorted && o->copy > 1;
        if (!repeat) {
            rs_tval_t* prev = sorted ? o->bound : o->pos > 0 ? o->rows[o->pos - 1] : o->bound;
            if (prev != nullptr) {
                int at = -1;
                int c = sql_row_cmp(cd, o->order, o->intype, o->intype, row, prev, 0, &at, nullmode(u));
                repeat = c == 0 || at >= agg + 1;
            }
        }
        if (sorted) {
            free_bound(cd, o);
            o->bound = sql_dmf_tval_copy(cd, o->intype, row);
        }
        sql_orderitem_t* item = agg < static_cast<int>(sql_ptrarr_len(o->order)) ? o->order[agg] : nullptr;
        if (repeat && item != nullptr && item->position >= o->nhidden) {
            int c = static_cast<int>(item->position) - o->nhidden;
            sql_dmf_aval_setnull(cd, sql_dmf_ttype_coltype(cd, u->rowtype, c),
                                 sql_dmf_tval_aval(cd, u->rowtype, u->currow, c));
        }
    }
    sql_msg_sendrow(mctx);
}

void sql_order_step(sql_msgctx_t* mctx)
{
    sql_unit_t* u = mctx->unit;
    sql_orderpart_t* o = O(u);
    int n = o->nrows;
    if (u->direction == 0) {
        if (o->pos >= 0 && o->pos < n && o->copy < copies(o, o->pos)) {
            o->copy++;
        } else if (o->pos + 1 < n) {
            o->pos++;
            o->copy = 1;
        } else {
            if (o->pending != nullptr) {
                resume_pass(mctx);
                return;
            }
            if (o->after) {
                start_pass(mctx, FILL_FORWARD, true);
                return;
            }
            o->pos = n;
            o->copy = 0;
            sql_order_sendrow(mctx, nullptr);
            return;
        }
    } else {
        if (o->pos >= 0 && o->pos < n && o->copy > 1) {
            o->copy--;
        } else if (o->pos > 0) {
            o->pos--;
            o->copy = copies(o, o->pos);
        } else {
            if (o->before) {
                start_pass(mctx, FILL_BACKWARD, true);
                return;
            }
            o->pos = -1;
            o->copy = 0;
            sql_order_sendrow(mctx, nullptr);
            return;
        }
    }
    sql_order_sendrow(mctx, o->rows[o->pos]);
}

int sql_orderunit_msg(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int from, sql_msgctx_t* mctx)
{
    sql_orderpart_t* o = O(unit);
    // Answers of the input, and EOT posted to itself while the sort finishes.
    if (from >= 0 || (from == SQL_PORT_SELF && type == SQL_MSG_EOT)) {
        switch (type) {
        case SQL_MSG_DESCRRES: {
            auto* dr = static_cast<sql_descrres_t*>(*payload);
            if (!sql_order_setinput(cd, unit, dr->rowtype))
                return 0;
            sql_msg_senddescrres(mctx, nullptr, nullptr);
            return 1;
        }
        case SQL_MSG_PARREQ: {
            auto** exprs = static_cast<sql_expr_t**>(*payload);
            if (o->mode > SQL_ORDER_SORT) {
                sql_msg_sendparreq(cd, exprs, mctx);
                return 1;
            }
            if (exprs != nullptr && exprs[0] != nullptr)
                sql_error_expr(cd, exprs[0]);
            else
                sql_error(cd, nullptr, 13);
            return 0;
        }
        case SQL_MSG_EST: on_est(mctx, static_cast<sql_est_t*>(*payload)); return 1;
        case SQL_MSG_FETCHRES: return on_row(mctx, static_cast<rs_tval_t*>(*payload));
        case SQL_MSG_EOT: return on_eot(mctx);
        case SQL_MSG_EXPLOK: sql_unit_explfanin(mctx, type); return 1;
        default: sql_internalerror(cd, FNAME); return 1;
        }
    }
    switch (type) {
    case SQL_MSG_DESCR: sql_unit_describe(mctx); return 1;
    case SQL_MSG_PARTYPE:
        sql_msg_toinput(mctx, 0, SQL_MSG_PARTYPE, *payload);
        *payload = nullptr;
        return 1;
    case SQL_MSG_PAR: {
        auto* par = static_cast<sql_par_t*>(*payload);
        if (unit->estready)
            sql_order_setupsort(cd, unit);
        rs_atype_t* t = sql_msg_paramtype(cd, unit, par);
        auto* copy = static_cast<sql_par_t*>(sql_alloc(cd, sizeof(sql_par_t)));
        copy->index = par->index;
        copy->value = t != nullptr && par->value != nullptr ? sql_dmf_aval_copy(cd, t, par->value) : nullptr;
        sql_msg_toinput(mctx, 0, SQL_MSG_PAR, copy);
        return 1;
    }
    case SQL_MSG_COND:
        if (unit->estready)
            sql_order_setupsort(cd, unit);
        sql_msg_forwardcond(mctx, &o->sentcond, 1, *payload);
        return 1;
    case SQL_MSG_PROJECT:
        if (o->mode > SQL_ORDER_SORT) {
            sql_msg_toinput(mctx, 0, SQL_MSG_PROJECT, nullptr);
        } else {
            int* in = flags_for_input(cd, unit, static_cast<int*>(*payload));
            sql_msg_toinput(mctx, 0, SQL_MSG_PROJECT, in);
        }
        return 1;
    case SQL_MSG_OPTN: {
        long n = *static_cast<int*>(*payload);
        sql_msg_sendoptn(mctx, 0, array_used(o) ? 0 : n);
        return 1;
    }
    case SQL_MSG_ESTREQ:
        if (sql_unit_estreq(mctx))
            return 1;
        sql_order_startest(mctx);
        return 1;
    case SQL_MSG_FETCHFIRST:
    case SQL_MSG_FETCH:
    case SQL_MSG_FETCHLAST:
    case SQL_MSG_REVERSE: return on_fetch(mctx, type);
    case SQL_MSG_ORDER: return 1;
    case SQL_MSG_COUNTREQ: sql_msg_toparent(mctx, SQL_MSG_NOCOUNT, nullptr); return 1;
    case SQL_MSG_RESET:
        reset_state(cd, unit);
        sql_msg_toinput(mctx, 0, SQL_MSG_RESET, nullptr);
        return 1;
    case SQL_MSG_EXPLPREP: sql_unit_explfanin(mctx, type); return 1;
    default: sql_internalerror(cd, FNAME); return 1;
    }
}
