// int05pla: the EXPLAIN unit.  See int05pla.h.
//
// One walk serves both the numbering and the rows: depth first on the small
// stack from the unit's input 0, a JOIN's tables in its join order before
// its other inputs, an OPT unit passed through to the input it chose.
#include "sql/int05pla.h"

#include <cstdio>
#include <cstring>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int04exe.h"
#include "sql/int04exp.h"

namespace {

const char* const FNAME = "int05pla";

const int NCOLS = 6;
const char* const COLNAMES[NCOLS] = {"ID", "UNIT_ID", "PAR_ID", "JOIN_PATH", "UNIT_TYPE", "INFO"};
const int PIECE = 50;  // characters of plan text per row, INFO's length

// The fixed estimate of the result set.
const ss_uint4_t EST_LINES = 20;

sql_explainpart_t* X(sql_unit_t* u)
{
    return &u->u.explain;
}

// The input an OPT unit chose (input 0 until it chooses): the one visited.
int opt_chosen(const sql_unit_t* u)
{
    return u->u.opt.chosen;
}

// The children of a unit in the walk's order.
int nchildren(const sql_unit_t* u)
{
    if (u->type == SQL_UNIT_OPT)
        return u->ninputs > 0 ? 1 : 0;
    return u->ninputs;
}

sql_unit_t* child(const sql_unit_t* u, int i)
{
    if (u->inputs == nullptr)
        return nullptr;
    if (u->type == SQL_UNIT_OPT)
        return u->inputs[opt_chosen(u)];
    if (u->type == SQL_UNIT_JOIN && u->u.join.order != nullptr && i < u->u.join.ntables)
        return u->inputs[u->u.join.order[i]];
    return u->inputs[i];
}

// The id of a unit number: an unnumbered unit inside the map 0, a number
// beyond the map the number itself.
long id_of(const sql_explainpart_t* x, int no)
{
    if (no >= 0 && no < x->nids)
        return x->ids[no];
    return no;
}

void give_id(sql_ctx_t* cd, sql_explainpart_t* x, int no)
{
    if (no < 0)
        return;
    if (no >= x->nids) {
        std::size_t n = static_cast<std::size_t>(no) + 1;
        sql_intarr_resize(cd, &x->ids, n);
        for (std::size_t i = static_cast<std::size_t>(x->nids); i < n; i++)
            x->ids[i] = 0;
        x->nids = no + 1;
    }
    if (x->ids[no] == 0)
        x->ids[no] = x->nextid++;
}

const char* plantext(sql_ctx_t* cd, sql_unit_t* u)
{
    if (u->u.tab.cursor == nullptr)
        return "";
    const char* t = sql_dmf_relcur_plantext(cd, u->u.tab.cursor);
    return t != nullptr ? t : "";
}

// Rows the unit gives.
long nrows(sql_ctx_t* cd, sql_unit_t* u)
{
    switch (u->type) {
    case SQL_UNIT_TABLE: {
        long len = static_cast<long>(std::strlen(plantext(cd, u)));
        return 1 + (len + PIECE - 1) / PIECE;
    }
    case SQL_UNIT_JOIN: return u->u.join.ntables;
    case SQL_UNIT_OPT: return 0;
    default: return 1;
    }
}

// text[0 .. len) between single quotes with its quotes doubled, a new
// string.
char* literal(sql_ctx_t* cd, const char* text, std::size_t len)
{
    std::size_t n = 2;
    for (std::size_t i = 0; i < len; i++)
        n += text[i] == '\'' ? 2 : 1;
    char* s = static_cast<char*>(sql_alloc(cd, n + 1));
    std::size_t j = 0;
    s[j++] = '\'';
    for (std::size_t i = 0; i < len; i++) {
        s[j++] = text[i];
        if (text[i] == '\'')
            s[j++] = '\'';
    }
    s[j++] = '\'';
    s[j] = '\0';
    return s;
}

char* literal(sql_ctx_t* cd, const char* text)
{
    return literal(cd, text, std::strlen(text));
}

const char* unittype_text(int type)
{
    switch (type) {
    case SQL_UNIT_TABLE: return "TABLE UNIT";
    case SQL_UNIT_JOIN: return "JOIN UNIT";
    case SQL_UNIT_ORDER: return "ORDER UNIT";
    case SQL_UNIT_GROUP: return "GROUP UNIT";
    case SQL_UNIT_UNION: return "UNION UNIT";
    case SQL_UNIT_OPT: return "OPT UNIT";
    default: return "EXPLAIN UNIT";
    }
}

// The INFO text of row k of the unit (a new string).
char* info_text(sql_ctx_t* cd, sql_unit_t* u, long k)
{
    char buf[64];
    switch (u->type) {
    case SQL_UNIT_TABLE: {
        if (k == 0) {
            char* name = sql_tabname_text(cd, u->u.tab.tabname);
            char* s = literal(cd, name);
            sql_free(cd, name);
            return s;
        }
        const char* plan = plantext(cd, u);
        std::size_t len = std::strlen(plan);
        std::size_t at = static_cast<std::size_t>(k - 1) * PIECE;
        std::size_t n = at < len ? len - at : 0;
        return literal(cd, plan + (at < len ? at : len), n < PIECE ? n : PIECE);
    }
    case SQL_UNIT_JOIN: {
        const sql_joinpart_t* j = &u->u.join;
        if (k > 0 || j->ntables <= 1)
            return literal(cd, "");
        return literal(cd, j->merge3 != nullptr ? "3-MERGE JOIN" : j->merge2 != nullptr ? "MERGE JOIN" : "LOOP JOIN");
    }
    case SQL_UNIT_ORDER: {
        const sql_orderpart_t* o = &u->u.order;
        if (o->sort != nullptr)
            return literal(cd, "EXTERNAL SORT");
        if (o->rows == nullptr)
            return literal(cd, "NO ORDERING REQUIRED");
        if (o->ordered == 0)
            return literal(cd, "NO PARTIAL SORT");
        if (o->mode > SQL_ORDER_SORT)
            std::snprintf(buf, sizeof buf, "FIELD %d USED AS PARTIAL ORDER", o->prefix);
        else
            std::snprintf(buf, sizeof buf, "%d FIELDS USED AS PARTIAL ORDER", o->ordered);
        return literal(cd, buf);
    }
    default: return literal(cd, "");
    }
}

// Column c of the current row from its literal text; 0 after an SQL error.
int setcol(sql_ctx_t* cd, sql_unit_t* e, int c, const char* text)
{
    rs_atype_t* t = sql_dmf_ttype_coltype(cd, e->rowtype, c);
    su_err_t* errh = nullptr;
    rs_aval_t* v = sql_dmf_aval_fromtext(cd, t, text, &errh);
    if (v == nullptr) {
        sql_error(cd, errh, 32, text);
        return 0;
    }
    sql_dmf_tval_setaval(cd, e->rowtype, e->currow, c, v);
    sql_dmf_aval_free(cd, t, v);
    return 1;
}

int setint(sql_ctx_t* cd, sql_unit_t* e, int c, long n)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%ld", n);
    return setcol(cd, e, c, buf);
}

// The nearest ancestor that is not an OPT unit.
sql_unit_t* visible_parent(sql_unit_t* u)
{
    sql_unit_t* p = u->parent;
    while (p != nullptr && p->type == SQL_UNIT_OPT)
        p = p->parent;
    return p;
}

// Fills the current row of the explain unit e with row k of unit u, whose
// first row has number id.  0 after an SQL error.
int fill(sql_ctx_t* cd, sql_unit_t* e, sql_unit_t* u, long k, long id)
{
    sql_explainpart_t* x = X(e);
    sql_unit_t* par = visible_parent(u);
    long path = id_of(x, 0);
    if (u->type == SQL_UNIT_JOIN && u->u.join.order != nullptr && k < u->u.join.ntables) {
        sql_unit_t* t = child(u, static_cast<int>(k));
        if (t != nullptr)
            path = id_of(x, t->no);
    }
    if (!setint(cd, e, 0, id) || !setint(cd, e, 1, id_of(x, u->no)) ||
        !setint(cd, e, 2, id_of(x, par != nullptr ? par->no : 0)) || !setint(cd, e, 3, path))
        return 0;
    char* type = k == 0 ? literal(cd, unittype_text(u->type)) : literal(cd, "");
    int ok = setcol(cd, e, 4, type);
    sql_free(cd, type);
    if (!ok)
        return 0;
    char* info = info_text(cd, u, k);
    ok = setcol(cd, e, 5, info);
    sql_free(cd, info);
    return ok;
}

struct walk_entry {
    sql_unit_t* unit;
    int next;  // -1 marks the sentinel
};

// The walk.  numbering: ids to every visited unit.  Otherwise the row
// whose number is target is filled; *p_found tells whether it exists.
int walk(sql_ctx_t* cd, sql_unit_t* e, int numbering, long target, int* p_found)
{
    sql_explainpart_t* x = X(e);
    *p_found = 0;
    if (e->ninputs < 1 || e->inputs == nullptr || e->inputs[0] == nullptr)
        return 1;
    walk_entry w{nullptr, -1};
    sql_stack_t stack;
    sql_stack_init(&stack, sizeof w, &w);
    sql_stack_push(cd, &stack);
    w = {e->inputs[0], 0};
    long rowno = 0;
    int ok = 1;
    bool first = true;
    for (;;) {
        if (first) {
            first = false;
            if (numbering) {
                if (w.unit->type != SQL_UNIT_OPT)
                    give_id(cd, x, w.unit->no);
            } else {
                long n = nrows(cd, w.unit);
                if (target > rowno && target <= rowno + n) {
                    ok = fill(cd, e, w.unit, target - rowno - 1, target);
                    *p_found = ok;
                    break;
                }
                rowno += n;
            }
        }
        if (w.next < nchildren(w.unit)) {
            sql_unit_t* in = child(w.unit, w.next);
            w.next++;
            if (in == nullptr)
                continue;
            sql_stack_push(cd, &stack);
            w = {in, 0};
            first = true;
            continue;
        }
        sql_stack_pop(cd, &stack);
        if (w.next == -1)
            break;
    }
    // Pop back to the sentinel, which gives back any overflow block.
    while (w.next != -1)
        sql_stack_pop(cd, &stack);
    return ok;
}

int build_rowtype(sql_ctx_t* cd, sql_unit_t* u)
{
    sql_explainpart_t* x = X(u);
    sql_unit_freerow(cd, u);
    if (u->rowtype != nullptr)
        sql_dmf_ttype_free(cd, u->rowtype);
    u->rowtype = nullptr;
    for (rs_atype_t*& t : x->coltypes) {
        if (t != nullptr)
            sql_dmf_atype_free(cd, t);
        t = nullptr;
    }
    const char* names[3] = {"INTEGER", "CHAR", "CHAR"};
    const char* pars[3] = {nullptr, "15", "50"};
    for (int i = 0; i < 3; i++) {
        su_err_t* errh = nullptr;
        x->coltypes[i] = sql_dmf_atype_create(cd, names[i], pars[i], 1, &errh);
        if (x->coltypes[i] == nullptr) {
            sql_error(cd, errh, 87);
            return 0;
        }
    }
    u->rowtype = sql_dmf_ttype_create(cd);
    for (int c = 0; c < NCOLS; c++) {
        sql_dmf_ttype_setcoltype(cd, u->rowtype, c, x->coltypes[c < 4 ? 0 : c - 3]);
        sql_dmf_ttype_setcolname(cd, u->rowtype, c, COLNAMES[c]);
    }
    u->ncols = NCOLS;
    sql_free(cd, x->ids);
    x->ids = nullptr;
    x->nids = 0;
    x->nextid = 1;
    x->pos = 0;
    return 1;
}

// The request is held until the plan is prepared: 1 when it may go on.
bool plan_ready(sql_msgctx_t* mctx)
{
    sql_unit_t* u = mctx->unit;
    if (u->explok > 0)
        return true;
    sql_unit_explfanin(mctx, SQL_MSG_EXPLPREP);
    return false;
}

// One row forward (or back) and the answer up.
int step(sql_msgctx_t* mctx, int backward)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    if (X(u)->ids == nullptr && !sql_explain_rows(cd, u, 1, 0))
        return 0;
    if (!sql_explain_rows(cd, u, 0, backward))
        return 0;
    if (u->currow != nullptr)
        sql_msg_sendrow(mctx);
    else
        sql_msg_sendeot(mctx);
    return 1;
}

}  // namespace

int sql_explain_rows(sql_ctx_t* cd, sql_unit_t* unit, int numbering, int backward)
{
    sql_explainpart_t* x = X(unit);
    int found = 0;
    if (numbering) {
        if (x->nextid < 1)
            x->nextid = 1;
        return walk(cd, unit, 1, 0, &found);
    }
    if (!backward) {
        // Past the last row (a position without a row) the position stays.
        if (!(x->pos > 0 && unit->currow == nullptr))
            x->pos++;
    } else {
        if (x->pos == 0)
            return 1;
        x->pos--;
        if (x->pos == 0) {
            sql_unit_freerow(cd, unit);
            return 1;
        }
    }
    if (unit->currow == nullptr)
        unit->currow = sql_dmf_tval_create(cd, unit->rowtype);
    int ok = walk(cd, unit, 0, x->pos, &found);
    if (!ok || !found)
        sql_unit_freerow(cd, unit);
    return ok;
}

void sql_explain_freepart(sql_ctx_t* cd, sql_unit_t* unit)
{
    sql_explainpart_t* x = X(unit);
    sql_free(cd, x->ids);
    x->ids = nullptr;
    x->nids = 0;
}

int sql_explainunit_msg(sql_ctx_t* cd, sql_unit_t* unit, int type, void** payload, int from, sql_msgctx_t* mctx)
{
    sql_explainpart_t* x = X(unit);
    switch (type) {
    case SQL_MSG_DESCR: sql_unit_describe(mctx); return 1;
    case SQL_MSG_DESCRRES: {
        if (from < 0) {
            sql_internalerror(cd, FNAME);
            return 1;
        }
        if (!build_rowtype(cd, unit))
            return 0;
        int* none[1] = {nullptr};
        sql_msg_senddescrres(mctx, none, none);
        return 1;
    }
    case SQL_MSG_PARREQ: return sql_unit_noouter(cd, *payload);
    case SQL_MSG_ORDER:
    case SQL_MSG_COND:
    case SQL_MSG_PROJECT: return 1;
    case SQL_MSG_OPTN:
        unit->estready = 0;
        sql_msg_toinput(mctx, 0, SQL_MSG_OPTN, *payload);
        *payload = nullptr;
        return 1;
    case SQL_MSG_ESTREQ: (void)sql_unit_estreq(mctx); return 1;
    case SQL_MSG_EST:
        unit->est = sql_est_t{};
        unit->est.lines = EST_LINES;
        unit->estready = 1;
        x->pos = 0;
        sql_msg_sendest(mctx);
        return 1;
    case SQL_MSG_FETCHFIRST:
        if (!plan_ready(mctx))
            return 1;
        x->pos = 0;
        sql_unit_freerow(cd, unit);
        return step(mctx, 0);
    case SQL_MSG_FETCH:
        if (!plan_ready(mctx))
            return 1;
        return step(mctx, 0);
    case SQL_MSG_FETCHLAST:
        if (!plan_ready(mctx))
            return 1;
        if (x->ids == nullptr && !sql_explain_rows(cd, unit, 1, 0))
            return 0;
        do
            if (!sql_explain_rows(cd, unit, 0, 0))
                return 0;
        while (unit->currow != nullptr);
        return step(mctx, 1);
    case SQL_MSG_REVERSE:
        if (!plan_ready(mctx))
            return 1;
        return step(mctx, 1);
    case SQL_MSG_COUNTREQ: sql_msg_toparent(mctx, SQL_MSG_NOCOUNT, nullptr); return 1;
    case SQL_MSG_RESET:
        unit->estready = 0;
        sql_msg_toallinputs(mctx, unit->ninputs, SQL_MSG_RESET, nullptr);
        return 1;
    case SQL_MSG_EXPLPREP:
    case SQL_MSG_EXPLOK: sql_unit_explfanin(mctx, type); return 1;
    default: sql_internalerror(cd, FNAME); return 1;
    }
}
