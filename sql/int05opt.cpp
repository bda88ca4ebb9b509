// int05opt: the OPT unit.  See int05opt.h.
#include "sql/int05opt.h"

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int04con.h"
#include "sql/int01inf.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"

namespace {

// Lets two alternative plans for one query compete and runs the one with the better estimate.
// Answers from the inputs come in through from_input: row descriptions are held back until both
// are known, and input 1's estimate leads to choose, which records the winner in chosen. Fetches,
// counts and row changes from the parent are then routed by chosen, and the rows pass up
// unchanged. Because unchoose sets chosen back to 0, the routing always has a valid input, even
// before an estimate was asked for.
const char* const FNAME = "int05opt";

sql_optpart_t* O(sql_unit_t* u)
{
    return &u->u.opt;
}

// The choice holds until the set-up changes; until the next one requests
// go to input 0.
void unchoose(sql_unit_t* u)
{
    u->estready = 0;
    O(u)->chosen = 0;
}

// Both estimates are in: keep the better input and tell the parent.
void choose(sql_ctx_t* cd, sql_msgctx_t* mctx)
{
    sql_unit_t* u = mctx->unit;
    sql_optpart_t* p = O(u);
    // A negative comparison selects input 1; zero or more keeps input 0. With ordermark set the
    // estimates are not compared at all, though input 0's still becomes the unit's own.
    if (p->ordermark)
        p->chosen = 0;  // the order was pushed with the plain plan in mind
    else
        p->chosen = sql_est_cmp(&p->ests[0], &p->ests[1]) < 0 ? 1 : 0;
    u->est = p->ests[p->chosen];
    u->estready = 1;
    if (cd->infolevel > 0) {
        const char* text;
        if (p->kind == SQL_OPT_MERGE)
            text = p->chosen == 1 ? "Selecting merge join\n" : "Selecting not to merge join\n";
        else
            text = p->chosen == 1 ? "Selecting UNIONs instead of ORs\n" : "Selecting ORs instead of UNIONs\n";
        sql_trace_unitprefix(cd, 1, u, text);
    }
    sql_msg_sendest(mctx);
}

// The first description is only stored. The one that completes the pair supplies the unit's row
// type and the two lists sent to the parent, so the parent gets no answer from a single input.
int described(sql_ctx_t* cd, sql_unit_t* u, sql_descrres_t* dr, int k, sql_msgctx_t* mctx)
{
    sql_optpart_t* p = O(u);
    if (p->intypes[k] != nullptr)
        sql_dmf_ttype_free(cd, p->intypes[k]);
    p->intypes[k] = sql_dmf_ttype_link(cd, dr->rowtype);
    if (p->intypes[1 - k] == nullptr)
        return 1;
    if (u->rowtype != nullptr) {
        // The row must go while its type is still linked.
        sql_unit_freerow(cd, u);
        sql_dmf_ttype_free(cd, u->rowtype);
    }
    u->rowtype = sql_dmf_ttype_link(cd, p->intypes[k]);
    u->ncols = sql_dmf_ttype_ncols(cd, u->rowtype);
    u->currow = sql_dmf_tval_create(cd, u->rowtype);
    sql_msg_senddescrres(mctx, dr->list1, dr->list2);
    return 1;
}

int from_input(sql_ctx_t* cd, sql_unit_t* u, int type, void** payload, int k, sql_msgctx_t* mctx)
{
    sql_optpart_t* p = O(u);
    switch (type) {
    case SQL_MSG_DESCRRES: {
        sql_descrres_t* dr = sql_msg_descrrespayload(cd, *payload);
        if (dr == nullptr)
            return 1;
        return described(cd, u, dr, k, mctx);
    }
    case SQL_MSG_PARREQ:
        // Nothing above an OPT unit answers outer references.
        return sql_unit_noouter(cd, *payload);
    case SQL_MSG_EST:
        p->ests[k] = *static_cast<sql_est_t*>(*payload);
        // The inputs are asked in turn, so ests[0] is already filled when input 1's answer reaches
        // choose.
        if (k == 0)
            sql_msg_toinput(mctx, 1, SQL_MSG_ESTREQ, nullptr);
        else
            choose(cd, mctx);
        return 1;
    case SQL_MSG_FETCHRES:
        u->posstate = SQL_POS_ROW;
        sql_msg_toparent(mctx, SQL_MSG_FETCHRES, *payload);
        return 1;
    case SQL_MSG_EOT: sql_msg_sendeot(mctx); return 1;
    case SQL_MSG_COUNT: sql_msg_sendcount(mctx, *static_cast<int*>(*payload)); return 1;
    case SQL_MSG_NOCOUNT: sql_msg_toparent(mctx, type, nullptr); return 1;
    default: return sql_unit_passup(mctx, type);
    }
}

}  // namespace

// Releases the two linked input types and the kept condition, and clears the pointers so none is
// left dangling.
void sql_opt_freepart(sql_ctx_t* cd, sql_unit_t* unit)
{
    sql_optpart_t* p = O(unit);
    for (rs_ttype_t*& t : p->intypes) {
        if (t != nullptr)
            sql_dmf_ttype_free(cd, t);
        t = nullptr;
    }
    sql_cond_free(cd, p->sentcond);
    p->sentcond = nullptr;
}

int sql_optunit_msg(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int from, sql_msgctx_t* mctx)
{
    sql_optpart_t* p = O(unit);
    // A from of 0 or 1 is the input's number and becomes the index k into intypes and ests;
    // requests from above carry a negative value.
    if (from >= 0)
        return from_input(cd, unit, type, payload, from, mctx);
    switch (type) {
    case SQL_MSG_DESCR: sql_unit_describe(mctx); return 1;
    case SQL_MSG_ORDER: {
        auto* list = static_cast<sql_orderitem_t**>(*payload);
        unchoose(unit);
        p->ordermark = list != nullptr ? 1 : 0;
        // Input 0 gets a copy because the list itself is handed over to input 1; the copy has to
        // be made first.
        sql_msg_toinput(mctx, 0, SQL_MSG_ORDER, sql_orderlist_copy(cd, list));
        sql_msg_toinput(mctx, 1, SQL_MSG_ORDER, list);
        *payload = nullptr;
        return 1;
    }
    case SQL_MSG_COND:
        unchoose(unit);
        unit->posstate = SQL_POS_NONE;
        unit->direction = 0;
        sql_msg_forwardcond(mctx, &p->sentcond, 2, *payload);
        return 1;
    case SQL_MSG_PROJECT: sql_msg_projecttwo(mctx, payload); return 1;
    case SQL_MSG_OPTN: {
        long n = *static_cast<int*>(*payload);
        unchoose(unit);
        sql_msg_sendoptn(mctx, 0, n);
        sql_msg_sendoptn(mctx, 1, n);
        return 1;
    }
    case SQL_MSG_ESTREQ: (void)sql_unit_estreq(mctx); return 1;
    case SQL_MSG_FETCHFIRST:
    case SQL_MSG_FETCH:
    case SQL_MSG_FETCHLAST:
    case SQL_MSG_REVERSE:
        unit->direction = type == SQL_MSG_FETCHLAST || type == SQL_MSG_REVERSE ? 1 : 0;
        sql_msg_toinput(mctx, p->chosen, type, nullptr);
        return 1;
    case SQL_MSG_COUNTREQ:
        sql_msg_toinput(mctx, p->chosen, type, nullptr);
        return 1;
    case SQL_MSG_INSERT:
    case SQL_MSG_UPDATE:
        // The input gets its own copy and the payload stays in place, unlike DELETE below, which
        // hands its payload over and clears it.
        sql_msg_toinput(mctx, p->chosen, type, sql_dml_copy(cd, static_cast<sql_dml_t*>(*payload), unit->ncols));
        return 1;
    case SQL_MSG_DELETE:
        sql_msg_toinput(mctx, p->chosen, SQL_MSG_DELETE, *payload);
        *payload = nullptr;
        return 1;
    case SQL_MSG_RESET:
        // The mark of a pushed ORDER list survives this, so such a list keeps deciding for input 0
        // until another ORDER arrives.
        unchoose(unit);
        unit->posstate = SQL_POS_NONE;
        unit->direction = 0;
        sql_msg_toallinputs(mctx, unit->ninputs, SQL_MSG_RESET, nullptr);
        return 1;
    case SQL_MSG_EXPLPREP: sql_unit_explfanin(mctx, type); return 1;
    default: sql_internalerror(cd, FNAME); return 1;
    }
}
