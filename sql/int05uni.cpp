// int05uni: the UNION unit.  See int05uni.h.
#include "sql/int05uni.h"

#include <cstdint>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int04con.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"
#include "sql/int05sub.h"

namespace {

const char* const FNAME = "int05uni";

// Returns a pointer into the unit itself, so what the functions below write through it is the
// unit's own state.
sql_unionpart_t* U(sql_unit_t* u)
{
    return &u->u.un;
}

// Every column of input 1 must assign to input 0's: a NULL of input 1's
// column type is assigned to a value of input 0's.
int check_rowtypes(sql_ctx_t* cd, sql_unit_t* u)
{
    sql_unionpart_t* p = U(u);
    int n0 = sql_dmf_ttype_ncols(cd, p->intypes[0]);
    int n1 = sql_dmf_ttype_ncols(cd, p->intypes[1]);
    // Differing column counts raise the same error 38 as a column that cannot be assigned, and
    // stop the loop below from asking the shorter type for a column it lacks.
    if (n0 != n1) {
        sql_error(cd, nullptr, 38);
        return 0;
    }
    for (int c = 0; c < n0; c++) {
        rs_atype_t* t0 = sql_dmf_ttype_coltype(cd, p->intypes[0], c);
        rs_atype_t* t1 = sql_dmf_ttype_coltype(cd, p->intypes[1], c);
        rs_aval_t* v0 = sql_dmf_aval_create(cd, t0);
        rs_aval_t* v1 = sql_dmf_aval_create(cd, t1);
        // A NULL carries no value that could fail by its size or content, so the outcome of the
        // assignment depends on the two column types alone. Real values are converted row by row
        // in send_converted and can still fail there.
        sql_dmf_aval_setnull(cd, t1, v1);
        su_err_t* errh = nullptr;
        int ok = sql_dmf_aval_assign(cd, t0, v0, t1, v1, &errh);
        sql_dmf_aval_free(cd, t0, v0);
        sql_dmf_aval_free(cd, t1, v1);
        if (!ok) {
            sql_error(cd, errh, 38);
            return 0;
        }
    }
    return 1;
}

// After each description answer: outer references up once both inputs
// have answered, else the row type once both are known.
int described(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_unionpart_t* p = U(u);
    // Each input has answered with either a type or a PARREQ. If input 0 sends its type and input
    // 1 a PARREQ, 1 + 1 = 2 and the references go up. PARTYPE later sets nparreq to 0, and input
    // 1's own DESCRRES then brings typed to 2.
    int typed = (p->intypes[0] != nullptr ? 1 : 0) + (p->intypes[1] != nullptr ? 1 : 0);
    if (p->nparreq > 0) {
        if (typed + p->nparreq == 2) {
            sql_msg_sendparreq(cd, p->outer, mctx);
            sql_ptrarr_free(cd, p->outer, sql_expr_free);
            p->outer = nullptr;
        }
        return 1;
    }
    if (typed < 2)
        return 1;
    if (!check_rowtypes(cd, u))
        return 0;
    // A repeated description replaces the earlier one. The row goes before the row type it was
    // created with.
    if (u->rowtype != nullptr) {
        sql_unit_freerow(cd, u);
        sql_dmf_ttype_free(cd, u->rowtype);
    }
    // Input 0 decides the column types of the result; input 1's values are converted to them.
    u->rowtype = sql_dmf_ttype_link(cd, p->intypes[0]);
    u->ncols = sql_dmf_ttype_ncols(cd, u->rowtype);
    for (int c = 0; p->viewcols != nullptr && p->viewcols[c] != nullptr && c < u->ncols; c++)
        sql_dmf_ttype_setcolname(cd, u->rowtype, c, p->viewcols[c]);
    // Unlike a TABLE unit's current row, which belongs to the cursor, this row is the unit's own,
    // and send_converted fills it again for each row.
    u->currow = sql_dmf_tval_create(cd, u->rowtype);
    sql_msg_senddescrres(mctx, p->lists[0], p->lists[1]);
    p->current = 0;
    return 1;
}

// Input k's row converted into the unit's current row, then up.
int send_converted(sql_msgctx_t* mctx, int k, rs_tval_t* row)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    rs_ttype_t* in = U(u)->intypes[k];
    for (int c = 0; c < u->ncols; c++) {
        rs_atype_t* t = sql_dmf_ttype_coltype(cd, u->rowtype, c);
        rs_aval_t* v = sql_dmf_aval_create(cd, t);
        su_err_t* errh = nullptr;
        int ok = sql_dmf_aval_assign(cd, t, v, sql_dmf_ttype_coltype(cd, in, c), sql_dmf_tval_aval(cd, in, row, c),
                                     &errh);
        // Each value is made in a temporary and stored only when the assignment worked. On a
        // failure the columns before this one already hold the new row's values, but no row is
        // sent.
        if (ok)
            sql_dmf_tval_setaval(cd, u->rowtype, u->currow, c, v);
        sql_dmf_aval_free(cd, t, v);
        if (!ok) {
            sql_error(cd, errh, 38);
            return 0;
        }
    }
    sql_msg_sendrow(mctx);
    return 1;
}

// Input k's count is in: on to input 1, or the total up.
void counted(sql_msgctx_t* mctx, int k)
{
    sql_unionpart_t* p = U(mctx->unit);
    p->counting = 0;
    if (k == 0)
        sql_msg_toinput(mctx, 1, SQL_MSG_COUNTREQ, nullptr);
    else
        sql_msg_sendcount(mctx, p->count);
}

// Resets only the unit's own position, to before input 0's first row. The callers send the inputs
// whatever message must go with it.
void restart(sql_unit_t* u)
{
    U(u)->current = 0;
    u->posstate = SQL_POS_NONE;
    u->direction = 0;
}

int from_input(sql_ctx_t* cd, sql_unit_t* u, int type, void** payload, int k, sql_msgctx_t* mctx)
{
    sql_unionpart_t* p = U(u);
    // The same FETCHRES and EOT answers serve a fetch and a count made by reading through; the
    // last request tells which of the two is running.
    bool counting = u->lastreq == SQL_MSG_COUNTREQ;
    switch (type) {
    case SQL_MSG_DESCRRES: {
        sql_descrres_t* dr = sql_msg_descrrespayload(cd, *payload);
        if (dr == nullptr)
            return 1;
        if (p->intypes[k] != nullptr)
            sql_dmf_ttype_free(cd, p->intypes[k]);
        p->intypes[k] = sql_dmf_ttype_link(cd, dr->rowtype);
        // Only input 0's lists are kept. They are moved out of the payload and cleared there, so
        // they have one owner.
        if (k == 0) {
            sql_ptrarr_freeall(cd, p->lists[0]);
            sql_ptrarr_freeall(cd, p->lists[1]);
            p->lists[0] = dr->list1;
            p->lists[1] = dr->list2;
            dr->list1 = nullptr;
            dr->list2 = nullptr;
        }
        return described(mctx);
    }
    case SQL_MSG_PARREQ: {
        auto** exprs = static_cast<sql_expr_t**>(*payload);
        // Both inputs' references go up in one list; each input's
        // parameter k reads its entry's column of the outer row.
        int param = 0;
        // The column is the length of the joint list before the append, so this order matters. If
        // input 0 asks for two parameters and input 1 for one, input 0's parameters 0 and 1 read
        // columns 0 and 1, and input 1's parameter 0 reads column 2.
        for (sql_expr_t** e = exprs; e != nullptr && *e != nullptr; e++) {
            sql_subq_addouterref(cd, &p->subq, 0, static_cast<int>(sql_ptrarr_len(p->outer)), k, param++);
            sql_ptrarr_append(cd, &p->outer, *e);
        }
        // Only the array is freed, as its expressions now belong to the joint list.
        sql_free(cd, exprs);
        *payload = nullptr;
        // A request without expressions still counts as an answer, so an empty list stands in for
        // the missing one.
        if (p->outer == nullptr)
            p->outer = sql_ptrarr_new<sql_expr_t>(cd);
        p->nparreq++;
        return described(mctx);
    }
    case SQL_MSG_EST:
        p->ests[k] = *static_cast<sql_est_t*>(*payload);
        // The inputs are asked one after the other, so when input 1 answers, input 0's estimate is
        // already stored.
        if (k == 0) {
            sql_msg_toinput(mctx, 1, SQL_MSG_ESTREQ, nullptr);
            return 1;
        }
        u->est = sql_union_estimate(&p->ests[0], &p->ests[1]);
        u->estready = 1;
        sql_msg_sendest(mctx);
        return 1;
    case SQL_MSG_FETCHRES:
        // Rows read for a count are neither converted nor sent up; each adds one and asks the same
        // input for the next.
        if (counting) {
            p->count++;
            sql_msg_toinput(mctx, k, SQL_MSG_FETCH, nullptr);
            return 1;
        }
        return send_converted(mctx, k, static_cast<rs_tval_t*>(*payload));
    case SQL_MSG_EOT:
        if (counting) {
            counted(mctx, k);
            return 1;
        }
        // Going forward, the end of input 0 leads to the first row of input 1; going backward, the
        // end of input 1 leads to the last row of input 0. current moves along because later
        // fetches, updates and deletes go to that input.
        if (u->direction == 0) {
            if (k == 1) {
                sql_msg_sendeot(mctx);
            } else {
                p->current = 1;
                sql_msg_toinput(mctx, 1, SQL_MSG_FETCHFIRST, nullptr);
            }
        } else {
            if (k == 0) {
                sql_msg_sendeot(mctx);
            } else {
                p->current = 0;
                sql_msg_toinput(mctx, 0, SQL_MSG_FETCHLAST, nullptr);
            }
        }
        return 1;
    case SQL_MSG_COUNT:
        // Adds to what input 0 gave: a COUNT of 5 from input 0 and three rows read through from
        // input 1 make 8.
        p->count += *static_cast<int*>(*payload);
        counted(mctx, k);
        return 1;
    case SQL_MSG_NOCOUNT:
        // Counted by reading the input through.
        p->counting = 1 + k;
        sql_msg_toinput(mctx, k, SQL_MSG_FETCHFIRST, nullptr);
        return 1;
    default: return sql_unit_passup(mctx, type);
    }
}

}  // namespace

// The rows of a come first, then those of b, so b's c0 is spread over all the lines. With a at 10
// lines and c1 2, and b at 30 lines, c0 40 and c1 4, the sum is 20 + 40 + 120 = 180, and c1 is 180
// / 40 = 4, rounded down.
sql_est_t sql_union_estimate(const sql_est_t* a, const sql_est_t* b)
{
    const std::uint64_t limit = SQL_EST_OVERFLOW;
    // Every field not set below stays zero, so the result claims no order.
    sql_est_t e{};
    e.exact = a->exact != 0 && b->exact != 0 ? 1 : 0;
    bool over = a->lines == SQL_EST_OVERFLOW || b->lines == SQL_EST_OVERFLOW;
    std::uint64_t lines = std::uint64_t{a->lines} + b->lines;
    std::uint64_t c0 = 0;
    std::uint64_t c1 = 0;
    if (!over && lines >= limit)
        over = true;
    // A nonzero a->lines also keeps the divisor lines above zero.
    if (!over && a->lines != 0) {
        std::uint64_t w0 = std::uint64_t{a->lines} * a->c1;
        std::uint64_t w1 = std::uint64_t{b->lines} * b->c1;
        std::uint64_t sum = w0 + b->c0 + w1;
        over = w0 > limit || w1 > limit || sum > limit;
        c0 = a->c0;
        c1 = sum / lines;
    } else if (!over) {
        // With no lines expected from a, both c0 values fall due before the first row: 5 and 40
        // give 45.
        c0 = std::uint64_t{a->c0} + b->c0;
        c1 = b->c1;
        over = c0 > limit;
    }
    // One figure out of range marks all three as overflowed, and the estimate is then not exact
    // even if both inputs were.
    if (over) {
        e.lines = e.c0 = e.c1 = SQL_EST_OVERFLOW;
        e.exact = 0;
        return e;
    }
    e.lines = static_cast<ss_uint4_t>(lines);
    e.c0 = static_cast<ss_uint4_t>(c0);
    e.c1 = static_cast<ss_uint4_t>(c1);
    return e;
}

void sql_union_freepart(sql_ctx_t* cd, sql_unit_t* unit)
{
    sql_unionpart_t* p = U(unit);
    for (int k = 0; k < 2; k++) {
        if (p->intypes[k] != nullptr)
            sql_dmf_ttype_free(cd, p->intypes[k]);
        p->intypes[k] = nullptr;
        sql_ptrarr_freeall(cd, p->lists[k]);
        p->lists[k] = nullptr;
    }
    sql_ptrarr_free(cd, p->outer, sql_expr_free);
    p->outer = nullptr;
    sql_cond_free(cd, p->sentcond);
    p->sentcond = nullptr;
}

int sql_unionunit_msg(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int from, sql_msgctx_t* mctx)
{
    sql_unionpart_t* p = U(unit);
    // An answer from an input carries its number, 0 or 1; the switch below handles the other
    // messages.
    if (from >= 0)
        return from_input(cd, unit, type, payload, from, mctx);
    switch (type) {
    case SQL_MSG_DESCR: sql_unit_describe(mctx); return 1;
    case SQL_MSG_PARTYPE:
        if (p->partype != nullptr) {
            sql_internalerror(cd, FNAME);
            return 1;
        }
        p->partype = sql_dmf_ttype_link(cd, static_cast<rs_ttype_t*>(*payload));
        // The bound array has a single slot, the outer row's type. No row array is bound, so
        // values are passed on with sql_subq_sendparvalue, which is given the value directly.
        sql_subq_bind(&p->subq, nullptr, nullptr, &p->partype, nullptr);
        // The inputs that asked answer DESCRRES once they have their types.
        p->nparreq = 0;
        (void)sql_subq_sendpartypes(mctx, &p->subq);
        return 1;
    case SQL_MSG_PAR: {
        auto* par = static_cast<sql_par_t*>(*payload);
        // The index is a position in the joint list sent up; the entry found there names the input
        // and that input's own parameter number. A value that comes before the types is dropped.
        if (p->partype != nullptr)
            sql_subq_sendparvalue(mctx, &p->subq, 0, par->index, sql_dmf_ttype_coltype(cd, p->partype, par->index),
                                  par->value);
        return 1;
    }
    case SQL_MSG_ESTREQ: (void)sql_unit_estreq(mctx); return 1;
    case SQL_MSG_OPTN: {
        long n = *static_cast<int*>(*payload);
        unit->estready = 0;
        // Rounds up, so 5 wanted rows become 3 for each input, 1 becomes 1, and 0 stays 0.
        long half = (n + 1) / 2;
        sql_msg_sendoptn(mctx, 0, half);
        sql_msg_sendoptn(mctx, 1, half);
        return 1;
    }
    case SQL_MSG_FETCHFIRST:
        restart(unit);
        sql_msg_toinput(mctx, 0, SQL_MSG_FETCHFIRST, nullptr);
        return 1;
    case SQL_MSG_FETCH:
        unit->direction = 0;
        sql_msg_toinput(mctx, p->current, SQL_MSG_FETCH, nullptr);
        return 1;
    case SQL_MSG_REVERSE:
        unit->direction = 1;
        sql_msg_toinput(mctx, p->current, SQL_MSG_REVERSE, nullptr);
        return 1;
    case SQL_MSG_FETCHLAST:
        // Backward reading begins in input 1; when that input is empty, its EOT moves on to the
        // end of input 0.
        p->current = 1;
        unit->posstate = SQL_POS_END;
        unit->direction = 1;
        sql_msg_toinput(mctx, 1, SQL_MSG_FETCHLAST, nullptr);
        return 1;
    case SQL_MSG_COUNTREQ:
        p->count = 0;
        p->counting = 0;
        sql_msg_toinput(mctx, 0, SQL_MSG_COUNTREQ, nullptr);
        return 1;
    case SQL_MSG_COND:
        restart(unit);
        sql_msg_forwardcond(mctx, &p->sentcond, 2, *payload);
        return 1;
    case SQL_MSG_PROJECT: sql_msg_projecttwo(mctx, payload); return 1;
    case SQL_MSG_INSERT:
    case SQL_MSG_UPDATE:
        // The current row came from input current, so the change goes there, as a copy that leaves
        // the payload in place.
        sql_msg_toinput(mctx, p->current, type, sql_dml_copy(cd, static_cast<sql_dml_t*>(*payload), unit->ncols));
        return 1;
    case SQL_MSG_DELETE: sql_msg_toinput(mctx, p->current, SQL_MSG_DELETE, nullptr); return 1;
    // Nothing is passed to the inputs: the rows still come as all of input 0, then all of input 1.
    case SQL_MSG_ORDER: return 1;
    case SQL_MSG_RESET:
        restart(unit);
        unit->estready = 0;
        sql_msg_toallinputs(mctx, 2, SQL_MSG_RESET, nullptr);
        return 1;
    case SQL_MSG_EXPLPREP: sql_unit_explfanin(mctx, type); return 1;
    default: sql_internalerror(cd, FNAME); return 1;
    }
}
