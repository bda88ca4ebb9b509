// int05sub: subquery operations over the subquery record of a unit.
#include "sql/int05sub.h"

#include <cstring>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int03gra.h"
#include "sql/int04con.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"

namespace {

const char* const FNAME = "int05sub";

// The order of the values matters: 0 to 2 are final answers, anything above ST_UNKNOWN means more
// rows or the end of the table are still awaited. ANY, ALL and EXISTS start at ST_UNDECIDED and
// end at 0 to 2, passing through ST_UNKNOWNSOFAR once a comparison gave unknown. A scalar subquery
// goes through ST_ONEROW, which lets a second row be recognised as an error.
enum {
    ST_FALSE = 0,
    ST_TRUE = 1,
    ST_UNKNOWN = 2,
    ST_UNDECIDED = 3,
    ST_ONEROW = 4,
    ST_UNKNOWNSOFAR = 6,
};

// The quantifier subquery i counts by: ALL, ANY or EXISTS; NONE for a
// scalar subquery (and a predicate compared with a single value).
long quant_of(const sql_subqinfo_t* s, int i)
{
    // Predicates are numbered before scalar subqueries, so an index of npred or more has no entry
    // in preds.
    return i < s->npred ? s->preds[i]->quant : static_cast<long>(SQL_QUANT_NONE);
}

// Turns an input number into a subquery index, or -1 when the input is not one of this record's
// subqueries. With firstinput 2 and n 3, inputs 2, 3 and 4 give 0, 1 and 2.
int index_of(const sql_subqinfo_t* s, int input)
{
    int i = input - s->firstinput;
    return i >= 0 && i < s->n ? i : -1;
}

// Calls fn on every expression of the condition's nodes (not entering
// searched CASE conditions: the expression walks do that).
template <class F>
void each_condexpr(sql_ctx_t* cd, sql_cond_t* cond, F fn)
{
    if (cond == nullptr)
        return;
    sql_conditer_t it;
    sql_stack_t stack;
    // The walk finds the next expression from the current one after fn has run, so fn must not
    // free x or take it out of its node.
    sql_cond_iterinit(cd, &it, &stack, cond);
    for (long ev = it.event; ev != -1; ev = sql_cond_iternext(cd, &it, &stack))
        if (ev == 0 && it.node != nullptr)
            for (sql_expr_t* x = sql_cond_nextexpr(it.node, nullptr); x != nullptr; x = sql_cond_nextexpr(it.node, x))
                fn(x);
}

// Appends an entry whose source is still unknown (-1). The caller then sets either an expression
// to be resolved later or a slot and column at once; a null expr marks the entry as resolved for
// the rest of the code.
sql_outerref_t* new_entry(sql_ctx_t* cd, sql_subqinfo_t* subq, int input, int param)
{
    auto* o = static_cast<sql_outerref_t*>(sql_alloc(cd, sizeof(sql_outerref_t)));
    o->input = input;
    o->param = param;
    o->srcslot = -1;
    o->srccol = -1;
    o->expr = nullptr;
    sql_ptrarr_append(cd, &subq->outer, o);
    return o;
}

}  // namespace

// ------------------------------------------------------------ collecting

void sql_subq_collect(sql_ctx_t* cd, sql_cond_t* cond, sql_item_t* select, sql_cond_t*** preds,
                      sql_expr_t*** scalars, long* npred, long* nscalar)
{
    // One counter runs through all the passes, so a subquery's number is also its offset from
    // firstinput. One EXISTS in the condition, one predicate inside a CASE and two scalars get 0,
    // 1, 2 and 3, giving npred 2 and nscalar 2.
    long counter = 0;
    if (cond != nullptr) {
        sql_conditer_t it;
        sql_stack_t stack;
        sql_cond_iterinit(cd, &it, &stack, cond);
        for (long ev = it.event; ev != -1; ev = sql_cond_iternext(cd, &it, &stack))
            if (ev == 0 && it.node != nullptr && it.node->kind == SQL_COND_SUBQ) {
                sql_ptrarr_append(cd, preds, it.node);
                it.node->subqno = counter++;
            }
    }
    // Predicates inside the WHEN conditions of searched CASE expressions.
    each_condexpr(cd, cond, [&](sql_expr_t* x) { sql_expr_numbercasepreds(cd, x, preds, &counter); });
    for (sql_item_t* i = select; i != nullptr; i = i->next)
        if (i->expr != nullptr)
            sql_expr_numbercasepreds(cd, i->expr, preds, &counter);
    *npred = counter;
    // Scalars are numbered only after all predicates, those in the select list included, because
    // quant_of and the restart tell the two kinds apart by comparing the index with npred.
    each_condexpr(cd, cond, [&](sql_expr_t* x) { sql_expr_numbersubq(cd, x, scalars, &counter); });
    sql_itemlist_numbersubq(cd, select, scalars, &counter);
    *nscalar = counter - *npred;
}

// Builds the record without its row pointers; sql_subq_bind supplies those before rows are
// evaluated. With no subqueries states stays null, which is harmless because the loops over it run
// to n.
void sql_subq_init(sql_ctx_t* cd, sql_subqinfo_t* subq, sql_cond_t* cond, sql_item_t* select, int firstinput)
{
    long npred = 0, nscalar = 0;
    subq->preds = nullptr;
    subq->scalars = nullptr;
    sql_subq_collect(cd, cond, select, &subq->preds, &subq->scalars, &npred, &nscalar);
    subq->n = static_cast<int>(npred + nscalar);
    subq->npred = static_cast<int>(npred);
    subq->firstinput = firstinput;
    subq->outer = nullptr;
    subq->states = nullptr;
    if (subq->n > 0) {
        subq->states = sql_intarr_alloc(cd, static_cast<std::size_t>(subq->n));
        for (int i = 0; i < subq->n; i++)
            subq->states[i] = ST_UNDECIDED;
    }
}

// The arrays stay the caller's and are read through these pointers on each use. typeslot and
// rowslot are indexed by subquery number, rowtypes and rows by slot, where slot 0 holds the outer
// values and input k is slot k + 1.
void sql_subq_bind(sql_subqinfo_t* subq, rs_ttype_t** typeslot, rs_tval_t** rowslot, rs_ttype_t** rowtypes,
                   rs_tval_t** rows)
{
    subq->typeslot = typeslot;
    subq->rowslot = rowslot;
    subq->rowtypes = rowtypes;
    subq->rows = rows;
}

// ------------------------------------------------------------ outer references

void sql_subq_addouterexpr(sql_ctx_t* cd, sql_subqinfo_t* subq, sql_expr_t* expr, int input, int param)
{
    // The entry gets its own copy, which stays pending until sql_subq_resolveouter turns it into a
    // slot and column or hands it to the parent.
    new_entry(cd, subq, input, param)->expr = sql_expr_copy(cd, expr);
}

void sql_subq_addouterref(sql_ctx_t* cd, sql_subqinfo_t* subq, int srcslot, int srccol, int input, int param)
{
    sql_outerref_t* o = new_entry(cd, subq, input, param);
    o->srcslot = srcslot;
    o->srccol = srccol;
}

// Settles each pending entry in one of two ways: the expression is passed up as a request to the
// parent, or it is resolved against this block's own inputs. Returns 0 at the first failure,
// leaving later entries pending.
int sql_subq_resolveouter(sql_ctx_t* cd, int ownerkind, sql_subqinfo_t* subq, int ninputs, sql_expr_t*** p_outer,
                          sql_tabname_t** tabnames, rs_ttype_t** rowtypes)
{
    for (sql_outerref_t** p = subq->outer; p != nullptr && *p != nullptr; p++) {
        sql_outerref_t* o = *p;
        if (o->expr == nullptr)
            continue;
        // A UNION passes everything up. A GROUP does so for its input 0 and a JOIN for its inputs
        // below ninputs; references from their other inputs are resolved here first.
        bool up = ownerkind == SQL_SUBQOWNER_UNION || (ownerkind == SQL_SUBQOWNER_GROUP && o->input == 0) ||
                  (ownerkind == SQL_SUBQOWNER_JOIN && o->input < ninputs);
        if (up) {
            o->srcslot = 0;
            // The length before the append is the index the expression is about to get, and that
            // is its column in slot 0. With two requests already in the list, this one becomes
            // column 2. The list takes over the expression, so the entry lets go of it.
            o->srccol = static_cast<int>(sql_ptrarr_len(*p_outer));
            sql_ptrarr_append(cd, p_outer, o->expr);
            o->expr = nullptr;
            continue;
        }
        if (!sql_expr_resolve(cd, o->expr, ninputs, tabnames, rowtypes, p_outer))
            return 0;
        if (o->expr->kind != SQL_EXPR_COLUMN) {
            // An aggregate of this block read by a subquery of its WHERE
            // or select list: nothing computes it there.
            sql_error(cd, nullptr, 77);
            return 0;
        }
        // Only the position is kept from here on, so values can later be sent without evaluating
        // an expression.
        o->srcslot = static_cast<int>(o->expr->input);
        o->srccol = static_cast<int>(o->expr->column);
        sql_expr_free(cd, o->expr);
        o->expr = nullptr;
    }
    return 1;
}

// Uses up the list: it and its expressions are freed whether or not anything was asked. Returns 1
// when a request went out, so that the caller knows an answer is due.
int sql_subq_askparent(sql_msgctx_t* mctx, sql_expr_t** outer)
{
    sql_ctx_t* cd = mctx->cd;
    int asked = outer != nullptr && outer[0] != nullptr;
    if (asked)
        sql_msg_sendparreq(cd, outer, mctx);
    sql_ptrarr_free(cd, outer, sql_expr_free);
    return asked;
}

// Sends each asking input one row type describing its parameters; a negative input means all of
// them. Entries (input 2, param 0), (3, 0), (2, 1) give input 2 a two-column type, then input 3 a
// one-column type. Returns 1 if anything was sent.
int sql_subq_sendpartypesto(sql_msgctx_t* mctx, sql_subqinfo_t* subq, int input)
{
    sql_ctx_t* cd = mctx->cd;
    int sent = 0;
    // Each asking input once, in the order of its first entry.
    for (sql_outerref_t** p = subq->outer; p != nullptr && *p != nullptr; p++) {
        int in = (*p)->input;
        if (input >= 0 && in != input)
            continue;
        bool seen = false;
        for (sql_outerref_t** q = subq->outer; !seen && q != p; q++)
            seen = (*q)->input == in;
        if (seen)
            continue;
        rs_ttype_t* tt = sql_dmf_ttype_create(cd);
        // Parameter numbers must run from 0 without gaps, since the first missing number ends the
        // type. If a number occurs twice, the first entry is used.
        for (int param = 0;; param++) {
            sql_outerref_t* e = nullptr;
            for (sql_outerref_t** q = subq->outer; e == nullptr && *q != nullptr; q++)
                if ((*q)->input == in && (*q)->param == param)
                    e = *q;
            if (e == nullptr)
                break;
            // Types can only be sent once the entry is resolved and the row type of its source
            // slot is known; calling earlier is an internal error.
            if (e->expr != nullptr || e->srcslot < 0 || subq->rowtypes == nullptr ||
                subq->rowtypes[e->srcslot] == nullptr) {
                sql_dmf_ttype_free(cd, tt);
                sql_internalerror(cd, FNAME);
                return sent;
            }
            rs_ttype_t* src = subq->rowtypes[e->srcslot];
            sql_dmf_ttype_setcoltype(cd, tt, param, sql_dmf_ttype_coltype(cd, src, e->srccol));
            sql_dmf_ttype_setcolname(cd, tt, param, sql_dmf_ttype_colname(cd, src, e->srccol));
        }
        sql_msg_toinput(mctx, in, SQL_MSG_PARTYPE, tt);
        sent = 1;
    }
    return sent;
}

int sql_subq_sendpartypes(sql_msgctx_t* mctx, sql_subqinfo_t* subq)
{
    return sql_subq_sendpartypesto(mctx, subq, -1);
}

// Passes on a single column value as soon as it is known. The search does not stop at the first
// match, because several subqueries, or several parameters of one, may read the same column. Each
// message carries its own copy, and a null value pointer is passed on as null.
void sql_subq_sendparvalue(sql_msgctx_t* mctx, sql_subqinfo_t* subq, int slot, int column, rs_atype_t* type,
                           rs_aval_t* value)
{
    sql_ctx_t* cd = mctx->cd;
    for (sql_outerref_t** p = subq->outer; p != nullptr && *p != nullptr; p++) {
        sql_outerref_t* o = *p;
        if (o->srcslot != slot || o->srccol != column || o->expr != nullptr)
            continue;
        auto* par = static_cast<sql_par_t*>(sql_alloc(cd, sizeof(sql_par_t)));
        par->index = o->param;
        par->value = value != nullptr ? sql_dmf_aval_copy(cd, type, value) : nullptr;
        sql_msg_toinput(mctx, o->input, SQL_MSG_PAR, par);
    }
}

void sql_subq_sendpars(sql_msgctx_t* mctx, sql_subqinfo_t* subq, int slot)
{
    sql_ctx_t* cd = mctx->cd;
    // Without a current row in the slot nothing is sent, and the subqueries keep whatever
    // parameters they had.
    if (subq->rows == nullptr || subq->rows[slot] == nullptr)
        return;
    rs_ttype_t* tt = subq->rowtypes[slot];
    rs_tval_t* row = subq->rows[slot];
    for (sql_outerref_t** p = subq->outer; p != nullptr && *p != nullptr; p++) {
        sql_outerref_t* o = *p;
        if (o->srcslot != slot || o->expr != nullptr)
            continue;
        rs_atype_t* t = sql_dmf_ttype_coltype(cd, tt, o->srccol);
        auto* par = static_cast<sql_par_t*>(sql_alloc(cd, sizeof(sql_par_t)));
        par->index = o->param;
        par->value = sql_dmf_aval_copy(cd, t, sql_dmf_tval_aval(cd, tt, row, o->srccol));
        sql_msg_toinput(mctx, o->input, SQL_MSG_PAR, par);
    }
}

// Flags the columns of one slot that subqueries read, so flags needs an element for each column of
// that slot. Runs after the outer references are resolved, as a pending entry has no column yet.
void sql_subq_markneeded(sql_ctx_t* cd, sql_subqinfo_t* subq, int* flags, long slot)
{
    for (sql_outerref_t** o = subq->outer; o != nullptr && *o != nullptr; o++) {
        if ((*o)->expr != nullptr)
            sql_internalerror(cd, FNAME);
        if ((*o)->srcslot == slot)
            flags[(*o)->srccol] = 1;
    }
}

int sql_subq_iscorrelated(const sql_subqinfo_t* subq, int input)
{
    for (sql_outerref_t** o = subq->outer; o != nullptr && *o != nullptr; o++)
        if ((*o)->input == input)
            return 1;
    return 0;
}

int sql_subq_isinput(const sql_subqinfo_t* subq, int input)
{
    return index_of(subq, input) >= 0 ? 1 : 0;
}

// Subqueries other than EXISTS are compared or read through column 0, so more than one column is
// error 63. EXISTS never looks at values and takes any number, and an input that is not a subquery
// passes.
int sql_subq_checkcols(sql_ctx_t* cd, sql_subqinfo_t* subq, int input, rs_ttype_t* rowtype)
{
    int i = index_of(subq, input);
    if (i < 0 || quant_of(subq, i) == SQL_QUANT_EXISTS || sql_dmf_ttype_ncols(cd, rowtype) <= 1)
        return 1;
    sql_error(cd, nullptr, 63);
    return 0;
}

// ------------------------------------------------------------ running

int sql_subq_evalpred(sql_ctx_t* cd, sql_subqinfo_t* subq, int index, long rownum)
{
    sql_cond_t* p = subq->preds[index];
    // A comparison of the left expression with column 0 of the
    // subquery's row, built on the stack: nothing is allocated per row.
    sql_expr_t col;
    std::memset(&col, 0, sizeof col);
    col.kind = SQL_EXPR_COLUMN;
    // Expression inputs are slots, one above the unit's input number, because slot 0 is for outer
    // values. With firstinput 2 and index 0 the subquery's row is read from slot 3.
    col.input = subq->firstinput + index + 1;
    col.column = 0;
    sql_item_t left{p->subqleft, nullptr, nullptr, nullptr};
    sql_item_t right{&col, nullptr, nullptr, nullptr};
    sql_cond_t cmp;
    std::memset(&cmp, 0, sizeof cmp);
    cmp.kind = static_cast<int>(p->op);
    cmp.lhs = &left;
    cmp.rhs = &right;
    return sql_cond_eval(cd, &cmp, subq->rowtypes, subq->rows, subq->states, subq->typeslot, subq->rowslot, rownum);
}

// Takes one row into the subquery's state. Returns 0 when another row is needed, 1 when the answer
// is settled and fetching can stop, and 2 after an error.
int sql_subq_onrow(sql_ctx_t* cd, sql_subqinfo_t* subq, int input, long rownum)
{
    int i = index_of(subq, input);
    if (i < 0) {
        sql_internalerror(cd, FNAME);
        return 2;
    }
    int* st = &subq->states[i];
    switch (quant_of(subq, i)) {
    case SQL_QUANT_EXISTS: *st = ST_TRUE; return 1;
    case SQL_QUANT_ALL:
    case SQL_QUANT_ANY: {
        bool all = quant_of(subq, i) == SQL_QUANT_ALL;
        int r = sql_subq_evalpred(cd, subq, i, rownum);
        if (r == 3)
            return 2;
        // A single false settles ALL and a single true settles ANY. For 5 = ANY over NULL, 5 the
        // first row gives ST_UNKNOWNSOFAR and the second still makes it true; over NULL, 7 the
        // unknown remains until the end of the table.
        if (r == (all ? 0 : 1)) {
            *st = r;
            return 1;
        }
        if (r == 2)
            *st = ST_UNKNOWNSOFAR;
        return 0;
    }
    default:
        // The first row only moves the state on and asks for another fetch, since just the end of
        // the table proves there was no second row.
        if (*st == ST_ONEROW) {
            sql_error(cd, nullptr, 48);
            return 2;
        }
        *st = ST_ONEROW;
        return 0;
    }
}

// Gives the final answer when the rows run out. With no rows ALL is true, ANY and EXISTS are false
// and a scalar is unknown. It must not follow a settled answer: an EXISTS already true would turn
// false here.
void sql_subq_oneot(sql_subqinfo_t* subq, int input)
{
    int i = index_of(subq, input);
    if (i < 0)
        return;
    int* st = &subq->states[i];
    switch (quant_of(subq, i)) {
    case SQL_QUANT_ALL: *st = *st == ST_UNKNOWNSOFAR ? ST_UNKNOWN : ST_TRUE; break;
    case SQL_QUANT_ANY:
    case SQL_QUANT_EXISTS: *st = *st == ST_UNKNOWNSOFAR ? ST_UNKNOWN : ST_FALSE; break;
    default: *st = *st == ST_ONEROW ? ST_FALSE : ST_UNKNOWN; break;
    }
}

int sql_subq_alldecided(const sql_subqinfo_t* subq)
{
    // Relies on the undecided states being numbered above ST_UNKNOWN. With no subqueries the
    // result is 1.
    for (int i = 0; i < subq->n; i++)
        if (subq->states[i] > ST_UNKNOWN)
            return 0;
    return 1;
}

// Handles one reply of a subquery input: a row, or null for the end of its table. The row must
// already stand in the bound rows, since the comparison reads it there and not from this argument.
// Returns 0 after an error, 1 to keep waiting or when nobody waits, and 2 exactly when this reply
// completed the set the caller waited for.
int sql_subq_answer(sql_msgctx_t* mctx, sql_subqinfo_t* subq, int from, const rs_tval_t* row, long rownum,
                    int* p_wait)
{
    if (row != nullptr) {
        int r = sql_subq_onrow(mctx->cd, subq, from, rownum);
        if (r == 2)
            return 0;
        if (r == 0) {
            // Only an unsettled subquery is asked for more, so no end of table arrives later to
            // overwrite a settled answer.
            sql_msg_toinput(mctx, from, SQL_MSG_FETCH, nullptr);
            return 1;
        }
    } else {
        sql_subq_oneot(subq, from);
    }
    if (!*p_wait || !sql_subq_alldecided(subq))
        return 1;
    *p_wait = 0;
    return 2;
}

namespace {

void free_row(sql_ctx_t* cd, sql_subqinfo_t* subq, int i)
{
    if (subq->rowslot != nullptr && subq->rowslot[i] != nullptr) {
        sql_dmf_tval_free(cd, subq->typeslot[i], subq->rowslot[i]);
        subq->rowslot[i] = nullptr;
    }
}

}  // namespace

// Prepares the subqueries for the next row of the block. Predicates and correlated scalars run
// again; uncorrelated scalars keep their result. Returns 0 when nothing was started, in which case
// no reply will come and the caller must not wait for one.
int sql_subq_restart(sql_msgctx_t* mctx, sql_subqinfo_t* subq)
{
    sql_ctx_t* cd = mctx->cd;
    int restarted = 0;
    for (int i = 0; i < subq->n; i++) {
        int input = subq->firstinput + i;
        if (i >= subq->npred && !sql_subq_iscorrelated(subq, input)) {
            // An uncorrelated value is read once per open.
            if (subq->rowslot[i] != nullptr) {
                subq->states[i] = ST_TRUE;
                continue;
            }
            // An uncorrelated scalar that found no row has nothing in its slot, so its unknown
            // state is what shows it has already been run.
            if (subq->states[i] == ST_UNKNOWN)
                continue;
        }
        // State and old row are cleared before the fetch goes out, so the reply starts from a
        // clean state.
        subq->states[i] = ST_UNDECIDED;
        free_row(cd, subq, i);
        sql_msg_toinput(mctx, input, SQL_MSG_FETCHFIRST, nullptr);
        restarted = 1;
    }
    return restarted;
}

// Drops the kept results of uncorrelated scalars too, so the next sql_subq_restart fetches every
// subquery again.
void sql_subq_forget(sql_ctx_t* cd, sql_subqinfo_t* subq)
{
    for (int i = 0; i < subq->n; i++) {
        subq->states[i] = ST_UNDECIDED;
        free_row(cd, subq, i);
    }
}

// ------------------------------------------------------------ the join rewrite

namespace {

// A plain column of one of the JOIN's tables.
bool table_column(const sql_item_t* side, int ntables)
{
    return side != nullptr && side->next == nullptr && side->expr != nullptr &&
           side->expr->kind == SQL_EXPR_COLUMN && side->expr->input >= 1 && side->expr->input <= ntables;
}

}  // namespace

// Tells whether the only subquery can become one more joined table. It must be uncorrelated and
// stand in an equality with a plain column of a joined table, either as = ANY, as a single-value
// comparison or as a scalar.
int sql_subq_isjoinable(sql_ctx_t* cd, sql_joinpart_t* join, sql_subqinfo_t* subq, sql_cond_t* cond)
{
    if (subq->n != 1 || subq->outer != nullptr || cond == nullptr)
        return 0;
    sql_cond_t* c;
    if (subq->npred == 1) {
        c = subq->preds[0];
        if ((c->quant != SQL_QUANT_ANY && c->quant != SQL_QUANT_NONE) || c->op != SQL_COND_EQ)
            return 0;
        sql_expr_t* l = c->subqleft;
        if (l == nullptr || l->kind != SQL_EXPR_COLUMN || l->input < 1 || l->input > join->ntables)
            return 0;
    } else {
        // The scalar must be the whole right side: a = (SELECT ...) qualifies, a = (SELECT ...) +
        // 1 does not.
        sql_expr_t* e = subq->scalars[0];
        c = sql_cond_findexpr(cd, cond, e);
        if (c == nullptr || c->kind != SQL_COND_EQ || c->rhs == nullptr || c->rhs->next != nullptr ||
            c->rhs->expr != e || !table_column(c->lhs, join->ntables))
            return 0;
    }
    if (c->negated || c->unknowntrue)
        return 0;
    // The equality must be the whole condition or one of its top-level AND terms. Under an OR a
    // row could qualify without a match, and a join would lose it.
    return c == cond || sql_cond_istopconjunct(cd, cond, c) ? 1 : 0;
}

// Makes the equality refer to column 0 of table ntables + 1, the place the subquery takes in the
// join. Call it only after sql_subq_isjoinable said yes, as the form is hardly checked again.
void sql_subq_tojoin(sql_ctx_t* cd, int ntables, sql_subqinfo_t* subq)
{
    if (subq->npred == 1) {
        sql_cond_t* c = subq->preds[0];
        sql_expr_t* left = c->subqleft;
        // The left expression moves into the new comparison; clearing the old pointer leaves it
        // with one owner.
        c->subqleft = nullptr;
        c->kind = SQL_COND_EQ;
        c->w1 = sql_item_new(cd, left, nullptr, nullptr);
        c->w2 = sql_item_new(cd, sql_expr_newcolumn(cd, ntables + 1, 0), nullptr, nullptr);
        c->w3 = nullptr;
        c->w4 = nullptr;
        sql_subqinfo_free(cd, subq);
        return;
    }
    sql_expr_t* e = subq->scalars[0];
    if (e->kind != SQL_EXPR_SUBQUERY) {
        sql_internalerror(cd, FNAME);
        return;
    }
    sql_expr_setcolumn(e, ntables + 1, 0);
}

// Renumbers the outer references after inputs of the unit were added, removed or moved. firstinput
// and the bound arrays are not changed here.
void sql_subq_shiftinputs(sql_ctx_t* cd, sql_subqinfo_t* subq, long from, long to, long delta, long coldelta)
{
    // A to not above from means no upper limit: 2 and 4 cover slots 2 and 3, while 3 and 0 cover
    // slot 3 and everything after it.
    auto inrange = [from, to](long v) { return v >= from && (to <= from || v < to); };
    for (sql_outerref_t** p = subq->outer; p != nullptr && *p != nullptr; p++) {
        sql_outerref_t* o = *p;
        // The range is in slots and o->input is an input number, hence the + 1. With from 3, to 0
        // and delta 1, input 2 is slot 3 and becomes input 3.
        if (inrange(o->input + 1))
            o->input += static_cast<int>(delta);
        if (o->expr != nullptr) {
            sql_expr_shiftinputs(cd, o->expr, from, to, delta, coldelta);
        } else if (inrange(o->srcslot)) {
            // A resolved entry moves its slot and column together; a pending one has neither, so
            // its expression was shifted instead.
            o->srcslot += static_cast<int>(delta);
            o->srccol += static_cast<int>(coldelta);
        }
    }
}
