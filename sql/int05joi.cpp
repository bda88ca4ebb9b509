// int05joi: the JOIN unit.  See int05joi.h.
//
// Input numbers: inputs are 0-based in the unit record (inputs[i]); the
// expressions and the row-type and row arrays count them from 1 (slot 0 is
// the parameter row), so input i is rowtypes[i + 1] and rows[i + 1].
#include "sql/int05joi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "sql/int01all.h"
#include "sql/int01dmf.h"
#include "sql/int01err.h"
#include "sql/int01inf.h"
#include "sql/int02lex.h"
#include "sql/int04cmp.h"
#include "sql/int04con.h"
#include "sql/int04exp.h"
#include "sql/int05sub.h"

namespace {

const char* const FNAME = "int05joi";

// SQL errors of this unit.
enum {
    ERR_NOTMEETINSERT = 18,
    ERR_NOTMEETUPDATE = 19,
    ERR_VIEWCOLS = 33,
    ERR_PARAM = 54,
    ERR_BADTABLE = 75,
    ERR_AMBIGUOUSTABLE = 76,
    ERR_AGGR = 77,
};

// SQL type codes of the host's character types (host slot 4).
constexpr int sqltype_longvarchar = -1;
constexpr int sqltype_char = 1;
constexpr int sqltype_varchar = 12;

// A CHAR column against a VARCHAR or LONG VARCHAR one: the CHAR value
// equals every value that differs from it in trailing blanks only, which
// in the other column's byte order need not lie side by side ('a',
// 'a<tab>', 'a '), so no sort of that column brings the matches together.
bool mixed_char(sql_ctx_t* cd, rs_ttype_t* ta, long ca, rs_ttype_t* tb, long cb)
{
    if (ta == nullptr || tb == nullptr || cd->sys->dmf->atype_sqltype == nullptr)
        return false;
    int sa = sql_dmf_atype_sqltype(cd, sql_dmf_ttype_coltype(cd, ta, static_cast<int>(ca)));
    int sb = sql_dmf_atype_sqltype(cd, sql_dmf_ttype_coltype(cd, tb, static_cast<int>(cb)));
    auto other = [](int t) { return t == sqltype_varchar || t == sqltype_longvarchar; };
    return (sa == sqltype_char && other(sb)) || (sb == sqltype_char && other(sa));
}

sql_joinpart_t* J(sql_unit_t* u)
{
    return &u->u.join;
}

}  // namespace

// A table's kept bound condition (send_kept).
struct sql_joinkeep_t {
    sql_condkeep_t* keep;  // NULL: none (made says whether one was tried)
    int made;              // tried for mask and gen
    unsigned mask;         // the bound mask it was made for
    unsigned long gen;     // the unit's keepgen then
    int sent;              // sentcond of the table is keep's condition
    int dup;               // its values make two conjuncts equal
};

namespace {

// Forgets the condition last sent to table t (freed unless it is the
// table's kept condition).
void forget_sent(sql_ctx_t* cd, sql_joinpart_t* j, int t)
{
    if (j->keeps != nullptr && t < j->nkeeps && j->keeps[t].sent)
        j->keeps[t].sent = 0;
    else
        sql_cond_free(cd, j->sentcond[t]);
    j->sentcond[t] = nullptr;
}

// Drops table t's kept condition; one that was sent last stays as the
// condition sent (sentcond owns it then).
void drop_keep(sql_ctx_t* cd, sql_joinpart_t* j, int t)
{
    sql_joinkeep_t* k = &j->keeps[t];
    sql_condkeep_free(cd, k->keep, k->sent ? 0 : 1);
    *k = sql_joinkeep_t{};
}

void drop_keeps(sql_ctx_t* cd, sql_joinpart_t* j)
{
    for (int t = 0; j->keeps != nullptr && t < j->nkeeps; t++)
        drop_keep(cd, j, t);
}

// The condition a table's pushed condition comes from: the join condition
// ANDed with the parameter condition (as *both, a node over the two that
// nothing keeps: the analysis only reads it), the ON condition for input 1
// of a join kind, none for the second input of a set operation (it
// compares the rows of its sorted inputs itself).
sql_cond_t* table_source(sql_joinpart_t* j, int table, sql_cond_t* both)
{
    if (j->joinkind > 1 && table == 1)
        return nullptr;
    if (j->joinkind != 0 && table == 1)
        return j->on;
    if (j->cond != nullptr && j->parcond != nullptr) {
        both->kind = SQL_COND_AND;
        both->left = j->cond;
        both->right = j->parcond;
        return both;
    }
    return j->cond != nullptr ? j->cond : j->parcond;
}

bool mask_has(unsigned mask, int t) { return t >= 0 && t < 32 && (mask & (1u << t)) != 0; }

bool is_star(const sql_item_t* it)
{
    return it->expr == nullptr;
}

// Frees the input row copies a unit with a join kind keeps.
bool copies_rows(const sql_unit_t* u)
{
    return u->u.join.joinkind > 0;
}

// Whether the unit keeps a copy of input i's row: every input of a unit
// with a join kind, and the subquery inputs (their rows outlive the
// subquery's next row).
bool copies_input(const sql_unit_t* u, int i)
{
    return copies_rows(u) || i >= u->u.join.ntables;
}

// The subquery record, bound to the unit's arrays (which the rewrites may
// move).
sql_subqinfo_t* SQ(sql_joinpart_t* j)
{
    sql_subqinfo_t* s = &j->subq;
    int f = s->firstinput + 1;
    sql_subq_bind(s, &j->rowtypes[f], &j->rows[f], j->rowtypes, j->rows);
    return s;
}

int* new_int(sql_ctx_t* cd, int v)
{
    int* p = static_cast<int*>(sql_alloc(cd, sizeof(int)));
    *p = v;
    return p;
}

// The name records of the FROM list, one per input (both names of a
// joined pair), borrowed; a new array of ntables entries.
sql_tabname_t** input_names(sql_ctx_t* cd, sql_unit_t* u)
{
    sql_joinpart_t* j = J(u);
    auto** names = static_cast<sql_tabname_t**>(sql_alloc(cd, (j->ntables + 1) * sizeof(sql_tabname_t*)));
    int k = 0;
    for (sql_fromitem_t** f = j->from; f != nullptr && *f != nullptr && k < j->ntables; f++) {
        names[k++] = (*f)->table;
        if ((*f)->joinkind > 0 && k < j->ntables)
            names[k++] = (*f)->right;
    }
    while (k <= j->ntables)
        names[k++] = nullptr;
    return names;
}

// 1 when the star qualifier q names the table t: the same name record, or
// the same name without schema when q has none; an alias hides the name.
bool qualifier_matches(const sql_tabname_t* q, const sql_tabname_t* t)
{
    if (t == nullptr)
        return false;
    if (t->alias != nullptr)
        return q->schema == nullptr && std::strcmp(q->name, t->alias) == 0;
    if (sql_tabname_equal(q, t))
        return true;
    return q->schema == nullptr && std::strcmp(q->name, t->name) == 0;
}

// The non-pseudo columns of a row type.
int user_cols(sql_ctx_t* cd, rs_ttype_t* t)
{
    int n = sql_dmf_ttype_ncols(cd, t);
    int m = 0;
    for (int c = 0; c < n; c++)
        if (!sql_dmf_atype_ispseudo(cd, sql_dmf_ttype_coltype(cd, t, c)))
            m++;
    return m;
}

// A copy of the row type whose columns all allow NULL.
rs_ttype_t* nullable_copy(sql_ctx_t* cd, rs_ttype_t* t)
{
    rs_ttype_t* r = sql_dmf_ttype_create(cd);
    int n = sql_dmf_ttype_ncols(cd, t);
    for (int c = 0; c < n; c++) {
        rs_atype_t* a = sql_dmf_atype_copy(cd, sql_dmf_ttype_coltype(cd, t, c));
        sql_dmf_atype_setnullallowed(cd, a, 1);
        sql_dmf_ttype_setcoltype(cd, r, c, a);
        sql_dmf_atype_free(cd, a);
        sql_dmf_ttype_setcolname(cd, r, c, sql_dmf_ttype_colname(cd, t, c));
    }
    return r;
}

// cond AND other, either alone when the other is absent (copies).
sql_cond_t* and_copies(sql_ctx_t* cd, sql_cond_t* a, sql_cond_t* b)
{
    if (a == nullptr)
        return sql_cond_copy(cd, b);
    if (b == nullptr)
        return sql_cond_copy(cd, a);
    return sql_cond_new(cd, SQL_COND_AND, sql_cond_copy(cd, a), sql_cond_copy(cd, b));
}

bool is_conj_and(const sql_cond_t* c)
{
    return c != nullptr && c->kind == SQL_COND_AND && !c->negated && !c->unknowntrue;
}

// Takes node (a conjunct) out of the top-level AND tree of *p_cond and
// frees it.  The AND tree is walked on the small stack.
void remove_conjunct(sql_ctx_t* cd, sql_cond_t** p_cond, sql_cond_t* node)
{
    if (*p_cond == node) {
        *p_cond = nullptr;
        sql_cond_free(cd, node);
        return;
    }
    sql_cond_t** link = nullptr;
    sql_stack_t st;
    sql_stack_init(&st, sizeof link, &link);
    sql_stack_push(cd, &st);  // the sentinel NULL
    link = p_cond;
    sql_stack_push(cd, &st);
    for (;;) {
        sql_stack_pop(cd, &st);
        if (link == nullptr)
            break;
        sql_cond_t* c = *link;
        if (!is_conj_and(c))
            continue;
        if (c->left == node || c->right == node) {
            sql_cond_t* keep = c->left == node ? c->right : c->left;
            // The AND node alone: a condition walk (sql_cond_free) would
            // enter its children.
            sql_free(cd, c);
            *link = keep;
            sql_cond_free(cd, node);
            while (link != nullptr)
                sql_stack_pop(cd, &st);
            return;
        }
        sql_cond_t** l = &c->left;
        link = &c->right;
        sql_stack_push(cd, &st);
        link = l;
        sql_stack_push(cd, &st);
    }
}

}  // namespace

// ============================================================ freeing

void sql_join_freepart(sql_ctx_t* cd, sql_unit_t* u)
{
    sql_joinpart_t* j = J(u);
    for (sql_mergestep_t& m : j->mergestep) {
        if (m.prev != nullptr)
            sql_dmf_tval_free(cd, j->mergeprevtype, m.prev);
        m.prev = nullptr;
    }
    int nslots = u->ninputs + 1;
    if (j->rows != nullptr && j->linked) {
        if (j->rows[0] != nullptr && j->rowtypes[0] != nullptr)
            sql_dmf_tval_free(cd, j->rowtypes[0], j->rows[0]);
        j->rows[0] = nullptr;
        for (int i = 1; i < nslots; i++) {
            if (j->rows[i] != nullptr && copies_input(u, i - 1) && j->rowtypes[i] != nullptr)
                sql_dmf_tval_free(cd, j->rowtypes[i], j->rows[i]);
            j->rows[i] = nullptr;
        }
    }
    if (j->rowtypes != nullptr && j->linked)
        for (int i = 0; i < nslots; i++) {
            if (j->rowtypes[i] != nullptr)
                sql_dmf_ttype_free(cd, j->rowtypes[i]);
            j->rowtypes[i] = nullptr;
        }
    if (j->secondtype != nullptr)
        sql_dmf_ttype_free(cd, j->secondtype);
    if (j->descrres != nullptr)
        sql_descrres_free(cd, j->descrres);
    for (int i = 0; i < j->nscope; i++) {
        sql_tabname_free(cd, j->scopenames[i]);
        if (j->scoperowtypes[i + 1] != nullptr)
            sql_dmf_ttype_free(cd, j->scoperowtypes[i + 1]);
    }
    sql_free(cd, j->scopenames);
    sql_free(cd, j->scoperowtypes);
    sql_free(cd, j->answered);
    sql_free(cd, j->colinput);
    sql_free(cd, j->colcol);
    sql_free(cd, j->colitem);
    sql_cond_free(cd, j->parcond);
    sql_ptrarr_freeall2(cd, j->classes);
    sql_cond_free(cd, j->rownumcond);
    sql_free(cd, j->project);
    sql_free(cd, j->copymap);
    drop_keeps(cd, j);
    sql_free(cd, j->keeps);
    if (j->sentcond != nullptr) {
        for (int i = 0; i < j->ntables; i++)
            sql_cond_free(cd, j->sentcond[i]);
        sql_free(cd, j->sentcond);
    }
    sql_msgctx_t mctx{cd, nullptr, u};
    sql_join_resetsearch(&mctx);
    sql_join_freeslots(&mctx);
    sql_free(cd, j->slots);
    sql_free(cd, j->curslot);
    sql_orderlist_free(cd, j->pushedorder);
    sql_ptrarr_freeall(cd, j->merge2);
    sql_ptrarr_freeall(cd, j->merge3);
}

// ============================================================ description

int sql_join_resolve(sql_msgctx_t* mctx, sql_expr_t*** p_outer)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    sql_tabname_t** names = input_names(cd, u);
    int ok = sql_cond_resolve(cd, j->cond, j->ntables, names, j->rowtypes, p_outer);
    if (ok && j->on != nullptr)
        ok = sql_cond_resolve(cd, j->on, j->ntables, names, j->rowtypes, p_outer);
    for (sql_fromitem_t** f = j->from; ok && f != nullptr && *f != nullptr; f++)
        if ((*f)->joinkind == 1 && (*f)->on != nullptr)
            ok = sql_cond_resolve(cd, (*f)->on, j->ntables, names, j->rowtypes, p_outer);
    if (ok)
        ok = sql_itemlist_resolve(cd, j->select, j->ntables, names, j->rowtypes, p_outer);
    if (ok && j->scopenames == nullptr && j->ntables > 0) {
        // Flattening replaces views by their tables: the names as the
        // query wrote them are kept for the checks of a GROUP unit above.
        j->nscope = j->ntables;
        j->scopenames = static_cast<sql_tabname_t**>(sql_alloc(cd, (j->ntables + 1) * sizeof(sql_tabname_t*)));
        j->scoperowtypes = static_cast<rs_ttype_t**>(sql_alloc(cd, (j->ntables + 1) * sizeof(rs_ttype_t*)));
        j->scoperowtypes[0] = nullptr;
        for (int i = 0; i < j->ntables; i++) {
            j->scopenames[i] = names[i] != nullptr ? sql_tabname_copy(cd, names[i]) : nullptr;
            j->scoperowtypes[i + 1] = j->rowtypes[i + 1] != nullptr ? sql_dmf_ttype_link(cd, j->rowtypes[i + 1]) : nullptr;
        }
        j->scopenames[j->ntables] = nullptr;
    }
    sql_free(cd, names);
    if (ok && j->cond != nullptr && sql_cond_find(cd, j->cond, SQL_EXPR_AGGR)) {
        sql_error(cd, nullptr, ERR_AGGR);
        ok = 0;
    }
    if (!ok) {
        sql_ptrarr_free(cd, *p_outer, sql_expr_free);
        *p_outer = nullptr;
    }
    return ok;
}

namespace {

// The DESCRRES lists start empty arrays.
void descr_addstar(sql_ctx_t* cd, sql_descrres_t* dr, int first, int end)
{
    sql_ptrarr_append(cd, &dr->list1, new_int(cd, first));
    sql_ptrarr_append(cd, &dr->list2, new_int(cd, end));
}

// Appends column c of row type t as output column *p_ncols.
void add_column(sql_ctx_t* cd, rs_ttype_t* out, int* p_ncols, rs_ttype_t* t, int c)
{
    sql_dmf_ttype_setcoltype(cd, out, *p_ncols, sql_dmf_ttype_coltype(cd, t, c));
    sql_dmf_ttype_setcolname(cd, out, *p_ncols, sql_dmf_ttype_colname(cd, t, c));
    (*p_ncols)++;
}

// Walks the columns a star item stands for, as the FROM list names the
// inputs (both names of a LEFT JOIN pair, the left one alone for a set
// operation): fn(input number, column) for each column of every input
// the qualifier q names (every input without one), leaving out pseudo
// columns unless the unit's stars deliver them.  0, or the SQL error the
// qualifier meets: 75 when it names no input, 76 when it names two (fn
// has then been called for the first).
template <typename Fn>
int star_columns(sql_ctx_t* cd, sql_joinpart_t* j, const sql_tabname_t* q, Fn fn)
{
    bool matched = false;
    int input = 0;
    for (sql_fromitem_t** f = j->from; f != nullptr && *f != nullptr; f++) {
        int nnames = (*f)->joinkind == 1 ? 2 : 1;
        // The compiler's set-operation entry stands for input 0 only.
        int width = (*f)->joinkind == 1 ? 2 : 1;
        for (int k = 0; k < nnames; k++) {
            sql_tabname_t* t = k == 0 ? (*f)->table : (*f)->right;
            if (q != nullptr && !qualifier_matches(q, t))
                continue;
            if (q != nullptr && matched)
                return ERR_AMBIGUOUSTABLE;
            matched = true;
            rs_ttype_t* t_in = j->rowtypes[input + k + 1];
            int n = sql_dmf_ttype_ncols(cd, t_in);
            for (int c = 0; c < n; c++)
                if (j->pseudostar || !sql_dmf_atype_ispseudo(cd, sql_dmf_ttype_coltype(cd, t_in, c)))
                    fn(input + k + 1, c);
        }
        input += width;
    }
    return q != nullptr && !matched ? ERR_BADTABLE : 0;
}

// Builds the row type and the DESCRRES record from the select list.
int describe_items(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    rs_ttype_t* out = sql_dmf_ttype_create(cd);
    auto* dr = static_cast<sql_descrres_t*>(sql_alloc(cd, sizeof(sql_descrres_t)));
    dr->rowtype = nullptr;
    dr->list1 = sql_ptrarr_new<int>(cd);
    dr->list2 = sql_ptrarr_new<int>(cd);
    int ncols = 0;
    int ok = 1;
    for (sql_item_t* it = j->select; ok && it != nullptr; it = it->next) {
        if (!is_star(it)) {
            rs_atype_t* type = nullptr;
            if (sql_expr_untypedparam(it->expr) != nullptr) {
                sql_error(cd, nullptr, ERR_PARAM);
                ok = 0;
                break;
            }
            sql_subqinfo_t* sq = SQ(j);
            if (!sql_expr_eval(cd, it->expr, j->rowtypes, nullptr, &type, nullptr, nullptr, sq->typeslot, nullptr,
                               0)) {
                ok = 0;
                break;
            }
            if (type == nullptr) {
                sql_error(cd, nullptr, ERR_PARAM);
                ok = 0;
                break;
            }
            sql_dmf_ttype_setcoltype(cd, out, ncols, type);
            sql_dmf_atype_free(cd, type);
            if (it->name != nullptr) {
                sql_dmf_ttype_setcolname(cd, out, ncols, static_cast<const char*>(it->name));
            } else {
                char* text = sql_expr_text(cd, it->expr, j->ntables + 1, j->rowtypes, nullptr);
                sql_dmf_ttype_setcolname(cd, out, ncols, text);
                sql_free(cd, text);
            }
            ncols++;
            continue;
        }
        auto* q = static_cast<sql_tabname_t*>(it->name);
        int first = ncols;
        int err = star_columns(cd, j, q, [&](int in, int c) { add_column(cd, out, &ncols, j->rowtypes[in], c); });
        if (err != 0) {
            char* text = sql_tabname_text(cd, q);
            sql_error(cd, nullptr, err, text);
            sql_free(cd, text);
            ok = 0;
        }
        if (ok)
            descr_addstar(cd, dr, first, ncols);
    }
    if (ok && j->viewcols != nullptr) {
        if (static_cast<int>(sql_ptrarr_len(j->viewcols)) != ncols) {
            sql_error(cd, nullptr, ERR_VIEWCOLS);
            ok = 0;
        } else {
            for (int c = 0; c < ncols; c++)
                sql_dmf_ttype_setcolname(cd, out, c, j->viewcols[c]);
        }
    }
    if (!ok) {
        sql_dmf_ttype_free(cd, out);
        sql_descrres_free(cd, dr);
        return 0;
    }
    if (u->rowtype != nullptr)
        sql_dmf_ttype_free(cd, u->rowtype);
    u->rowtype = out;
    u->ncols = ncols;
    dr->rowtype = out;
    if (j->descrres != nullptr)
        sql_descrres_free(cd, j->descrres);
    j->descrres = dr;
    return 1;
}

// Moves input k of u (and its row-type link) to slot i of unit dst.
void move_input(sql_unit_t* u, int k, sql_unit_t* dst, int i)
{
    sql_unit_t* in = u->inputs[k];
    dst->inputs[i] = in;
    in->parent = dst;
    in->index = i;
}

// Removes input slot k of u, moving the later inputs (and their row types
// and rows) down by one.
void drop_input_slot(sql_unit_t* u, int k)
{
    sql_joinpart_t* j = J(u);
    for (int i = k; i + 1 < u->ninputs; i++) {
        u->inputs[i] = u->inputs[i + 1];
        u->inputs[i]->index = i;
        j->rowtypes[i + 1] = j->rowtypes[i + 2];
        j->rows[i + 1] = j->rows[i + 2];
    }
    j->rowtypes[u->ninputs] = nullptr;
    j->rows[u->ninputs] = nullptr;
    u->ninputs--;
}

// Makes room for m - 1 more inputs after slot k (m >= 1).
void widen_input_slot(sql_ctx_t* cd, sql_unit_t* u, int k, int m)
{
    sql_joinpart_t* j = J(u);
    int grow = m - 1;
    if (grow <= 0)
        return;
    int n = u->ninputs + grow;
    sql_reallocp(cd, &u->inputs, n * sizeof(sql_unit_t*));
    sql_reallocp(cd, &j->rowtypes, (n + 1) * sizeof(rs_ttype_t*));
    sql_reallocp(cd, &j->rows, (n + 1) * sizeof(rs_tval_t*));
    for (int i = u->ninputs - 1; i > k; i--) {
        u->inputs[i + grow] = u->inputs[i];
        u->inputs[i + grow]->index = i + grow;
        j->rowtypes[i + 1 + grow] = j->rowtypes[i + 1];
        j->rows[i + 1 + grow] = j->rows[i + 1];
    }
    for (int i = k + 1; i <= k + grow; i++) {
        u->inputs[i] = nullptr;
        j->rowtypes[i + 1] = nullptr;
        j->rows[i + 1] = nullptr;
    }
    u->ninputs = n;
}

// The select list's expressions (star items have none).
void items_shift(sql_ctx_t* cd, sql_item_t* list, long from, long limit, long dinput, long dcolumn)
{
    for (sql_item_t* it = list; it != nullptr; it = it->next)
        if (!is_star(it))
            sql_expr_shiftinputs(cd, it->expr, from, limit, dinput, dcolumn);
}

void items_subst(sql_ctx_t* cd, sql_item_t* list, long input, sql_item_t* defs)
{
    for (sql_item_t* it = list; it != nullptr; it = it->next)
        if (!is_star(it))
            sql_expr_substinput(cd, it->expr, input, defs);
}

// The source-map entry of output column c from its (non-star) item: a
// plain column of an input, or computed (input 0).
void colmap_fromitem(sql_joinpart_t* j, int c)
{
    const sql_expr_t* e = j->colitem[c]->expr;
    bool plain = e->kind == SQL_EXPR_COLUMN && e->input > 0;
    j->colinput[c] = plain ? static_cast<int>(e->input) : 0;
    j->colcol[c] = plain ? static_cast<int>(e->column) : 0;
}

// The source map follows the references (sql_expr_shiftinputs' rule).
void shift_colmap(sql_unit_t* u, long from, long limit, long dinput, long dcolumn)
{
    sql_joinpart_t* j = J(u);
    if (j->colinput == nullptr)
        return;
    for (int c = 0; c < u->ncols; c++) {
        long i = j->colinput[c];
        if (i > 0 && i >= from && (from >= limit || i < limit)) {
            j->colinput[c] = static_cast<int>(i + dinput);
            j->colcol[c] += static_cast<int>(dcolumn);
        }
    }
}

void shift_refs(sql_ctx_t* cd, sql_unit_t* u, long from, long limit, long dinput, long dcolumn)
{
    sql_joinpart_t* j = J(u);
    items_shift(cd, j->select, from, limit, dinput, dcolumn);
    if (j->cond != nullptr)
        sql_cond_shiftinputs(cd, j->cond, from, limit, dinput, dcolumn);
    for (sql_fromitem_t** f = j->from; f != nullptr && *f != nullptr; f++)
        if ((*f)->on != nullptr)
            sql_cond_shiftinputs(cd, (*f)->on, from, limit, dinput, dcolumn);
    sql_subq_shiftinputs(cd, &j->subq, from, limit, dinput, dcolumn);
    shift_colmap(u, from, limit, dinput, dcolumn);
}

}  // namespace

namespace {

// The second input of every LEFT JOIN pair is seen through a copy of its
// row type whose columns all allow NULL, so that the description (and the
// expression types) show them as NULL-allowed.
void nullable_pairs(sql_ctx_t* cd, sql_unit_t* u)
{
    sql_joinpart_t* j = J(u);
    int k = 0;
    for (sql_fromitem_t** f = j->from; f != nullptr && *f != nullptr; f++) {
        if ((*f)->joinkind == 1 && k + 1 < j->ntables) {
            rs_ttype_t* t = nullable_copy(cd, j->rowtypes[k + 2]);
            sql_dmf_ttype_free(cd, j->rowtypes[k + 2]);
            j->rowtypes[k + 2] = t;
        }
        k += (*f)->joinkind == 1 ? 2 : 1;
    }
}

}  // namespace

namespace {

// The columns of a set operation's inputs must pair up for assignment.
int setop_compatible(sql_ctx_t* cd, rs_ttype_t* t0, rs_ttype_t* t1)
{
    int n = sql_dmf_ttype_ncols(cd, t0);
    bool ok = n == sql_dmf_ttype_ncols(cd, t1);
    for (int c = 0; ok && c < n; c++)
        ok = sql_dmf_atype_assigncompatible(cd, sql_dmf_ttype_coltype(cd, t0, c),
                                            sql_dmf_ttype_coltype(cd, t1, c)) != 0;
    if (!ok)
        sql_error(cd, nullptr, 38);
    return ok ? 1 : 0;
}

// Select items for every column of input 0 (input number 1), in order.
sql_item_t* first_columns(sql_ctx_t* cd, rs_ttype_t* t)
{
    sql_item_t* list = nullptr;
    sql_item_t** tail = &list;
    int n = sql_dmf_ttype_ncols(cd, t);
    for (int c = 0; c < n; c++)
        if (!sql_dmf_atype_ispseudo(cd, sql_dmf_ttype_coltype(cd, t, c)))
            sql_itemlist_append(cd, sql_expr_newcolumn(cd, 1, c), nullptr, nullptr, &tail);
    return list;
}

// An order list of every column of the row type, ascending.
sql_orderitem_t** all_columns(sql_ctx_t* cd, rs_ttype_t* t)
{
    sql_orderitem_t** list = sql_ptrarr_new<sql_orderitem_t>(cd);
    int n = sql_dmf_ttype_ncols(cd, t);
    for (int c = 0; c < n; c++)
        sql_ptrarr_append(cd, &list, sql_orderitem_new(cd, nullptr, c, 0));
    return list;
}

}  // namespace

int sql_join_expandjoined(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    int k = 0;  // input position of the entry
    for (sql_fromitem_t** f = j->from; f != nullptr && *f != nullptr; f++, k++) {
        if ((*f)->joinkind == 0)
            continue;
        int kind = static_cast<int>((*f)->joinkind);
        bool setop = kind > 1;
        if (setop && !setop_compatible(cd, j->rowtypes[k + 1], j->rowtypes[k + 2]))
            return 0;
        sql_item_t* star = sql_item_new(cd, nullptr, nullptr, nullptr);
        sql_unit_t* p = sql_unit_createjoin(cd, mctx->graph, u, k, 2, nullptr, star);
        sql_joinpart_t* pj = J(p);
        pj->rowtypes = static_cast<rs_ttype_t**>(sql_alloc(cd, 3 * sizeof(rs_ttype_t*)));
        pj->rows = static_cast<rs_tval_t**>(sql_alloc(cd, 3 * sizeof(rs_tval_t*)));
        for (int i = 0; i < 3; i++) {
            pj->rowtypes[i] = nullptr;
            pj->rows[i] = nullptr;
        }
        move_input(u, k, p, 0);
        move_input(u, k + 1, p, 1);
        // Outer references the pair's inputs asked for (a set operation
        // inside a subquery) now reach them through the new unit: it reads
        // this unit's outer row, and this unit sends it the row's values.
        for (sql_outerref_t** o = j->subq.outer; o != nullptr && *o != nullptr; o++) {
            if ((*o)->input != k && (*o)->input != k + 1)
                continue;
            sql_subq_addouterref(cd, &pj->subq, 0, (*o)->srccol, (*o)->input - k, (*o)->param);
            (*o)->input = k;
            (*o)->param = (*o)->srccol;
        }
        if (pj->subq.outer != nullptr && j->rowtypes[0] != nullptr)
            pj->rowtypes[0] = sql_dmf_ttype_link(cd, j->rowtypes[0]);
        // The unit's row type of the second input is already the
        // NULL-allowed copy for a LEFT JOIN (nullable_pairs); a set
        // operation makes it here.
        pj->rowtypes[1] = j->rowtypes[k + 1];
        pj->secondtype = sql_dmf_ttype_link(cd, p->inputs[1]->rowtype);
        if (setop) {
            pj->rowtypes[2] = nullable_copy(cd, j->rowtypes[k + 2]);
            sql_dmf_ttype_free(cd, j->rowtypes[k + 2]);
        } else {
            pj->rowtypes[2] = j->rowtypes[k + 2];
        }
        j->rowtypes[k + 1] = nullptr;
        j->rowtypes[k + 2] = nullptr;
        pj->joinkind = kind;
        pj->linked = 1;
        pj->on = (*f)->on;
        (*f)->on = nullptr;
        if (pj->on != nullptr && k > 0)
            sql_cond_shiftinputs(cd, pj->on, k + 1, k + 1, -k, 0);
        if (setop) {
            // Both inputs sorted on all their columns (duplicates removed
            // without ALL); the unit delivers the first input's columns.
            sql_itemlist_free(cd, pj->select);
            pj->select = first_columns(cd, pj->rowtypes[1]);
            sql_msgctx_t octx{cd, mctx->graph, p};
            int mode = kind == 2 || kind == 3 ? SQL_ORDER_DIST : SQL_ORDER_SORT;
            for (int i = 0; i < 2; i++)
                (void)sql_unit_insertorder(&octx, i, all_columns(cd, p->inputs[i]->rowtype), mode);
        }
        pj->from = sql_ptrarr_new1(cd, sql_fromitem_new(cd, sql_tabname_copy(cd, (*f)->table)));
        sql_ptrarr_append(cd, &pj->from, sql_fromitem_new(cd, sql_tabname_copy(cd, (*f)->right)));
        pj->checkoption = j->checkoption;
        // This unit may name the pair's pseudo columns (T.ROWID): the pair
        // delivers every column of both inputs, in order.
        pj->pseudostar = kind == 1;
        pj->answered = sql_intarr_alloc(cd, 2);
        pj->answered[0] = pj->answered[1] = 1;
        pj->ndescr = pj->nanswered = 2;
        pj->resolved = 1;
        sql_msgctx_t pctx{cd, mctx->graph, p};
        if (!sql_join_describe(&pctx))
            return 0;
        sql_descrres_free(cd, pj->descrres);
        pj->descrres = nullptr;
        // The entry becomes one name; the inputs after the pair move down.
        int nleft = pj->pseudostar ? sql_dmf_ttype_ncols(cd, pj->rowtypes[1]) : user_cols(cd, pj->rowtypes[1]);
        sql_fromitem_free(cd, *f);
        *f = sql_fromitem_new(cd, sql_tabname_new(cd, "joined table", nullptr, nullptr));
        u->inputs[k] = p;
        u->inputs[k + 1] = p;  // dropped next
        drop_input_slot(u, k + 1);
        u->inputs[k] = p;
        p->index = k;
        j->rowtypes[k + 1] = sql_dmf_ttype_link(cd, p->rowtype);
        j->ntables--;
        j->subq.firstinput = j->ntables;
        // Columns of the old input k + 1 (number k + 2) follow those of
        // input k; later inputs move down by one.
        shift_refs(cd, u, k + 2, k + 3, -1, nleft);
        shift_refs(cd, u, k + 3, k + 3, -1, 0);
    }
    return 1;
}

void sql_join_colmap(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    sql_free(cd, j->colinput);
    sql_free(cd, j->colcol);
    sql_free(cd, j->colitem);
    int n = u->ncols > 0 ? u->ncols : 1;
    j->colinput = sql_intarr_alloc(cd, n);
    j->colcol = sql_intarr_alloc(cd, n);
    j->colitem = static_cast<sql_item_t**>(sql_alloc(cd, n * sizeof(sql_item_t*)));
    int c = 0;
    for (sql_item_t* it = j->select; it != nullptr && c < u->ncols; it = it->next) {
        if (!is_star(it)) {
            j->colitem[c] = it;
            colmap_fromitem(j, c);
            c++;
            continue;
        }
        // The columns the description gave the star, from the same walk.
        (void)star_columns(cd, j, static_cast<sql_tabname_t*>(it->name), [&](int in, int col) {
            if (c >= u->ncols)
                return;
            j->colinput[c] = in;
            j->colcol[c] = col;
            j->colitem[c] = it;
            c++;
        });
    }
    for (; c < u->ncols; c++) {
        j->colinput[c] = j->colcol[c] = 0;
        j->colitem[c] = nullptr;
    }
}

namespace {

// The select list of a described JOIN as one expression per output
// column, inputs shifted by shift (new items).
sql_item_t* expanded_items(sql_ctx_t* cd, sql_unit_t* in, long shift)
{
    sql_joinpart_t* ij = J(in);
    sql_item_t* list = nullptr;
    sql_item_t** tail = &list;
    int c = 0;
    int star = 0;
    for (sql_item_t* it = ij->select; it != nullptr; it = it->next) {
        if (!is_star(it)) {
            sql_expr_t* e = sql_expr_copy(cd, it->expr);
            sql_expr_shiftinputs(cd, e, 1, 1, shift, 0);
            sql_itemlist_append(cd, e, nullptr, nullptr, &tail);
            c++;
            continue;
        }
        // The star's columns, as the source map gives them.
        int end = *ij->descrres->list2[star++];
        for (; c < end; c++)
            sql_itemlist_append(cd, sql_expr_newcolumn(cd, ij->colinput[c] + shift, ij->colcol[c]), nullptr,
                                nullptr, &tail);
    }
    return list;
}

// Replaces every star item of the select list by one item per column it
// gives, from the source map (whose entries then name the new items).
void expand_stars(sql_ctx_t* cd, sql_unit_t* u)
{
    sql_joinpart_t* j = J(u);
    sql_item_t** link = &j->select;
    int c = 0;
    while (*link != nullptr) {
        sql_item_t* it = *link;
        if (!is_star(it)) {
            while (c < u->ncols && j->colitem[c] == it)
                c++;
            link = &it->next;
            continue;
        }
        sql_item_t* next = it->next;
        for (; c < u->ncols && j->colitem[c] == it; c++) {
            sql_item_t* col = sql_item_new(cd, sql_expr_newcolumn(cd, j->colinput[c], j->colcol[c]), nullptr, nullptr);
            j->colitem[c] = col;
            *link = col;
            link = &col->next;
        }
        *link = next;
        it->next = nullptr;
        sql_itemlist_free(cd, it);
    }
}

bool can_flatten(sql_unit_t* u, sql_unit_t* in)
{
    sql_joinpart_t* j = J(u);
    if (in->type != SQL_UNIT_JOIN)
        return false;
    sql_joinpart_t* ij = J(in);
    if (ij->checkoption != j->checkoption || ij->subq.n > 0)
        return false;
    if (j->joinkind != 0 || j->on != nullptr || ij->joinkind != 0 || ij->on != nullptr)
        return false;
    if (j->insubq >= 0 || ij->insubq >= 0)
        return false;
    if (ij->rownumcond != nullptr || ij->rownumitem)
        return false;
    for (sql_fromitem_t** f = ij->from; f != nullptr && *f != nullptr; f++)
        if ((*f)->joinkind != 0)
            return false;
    return !j->updatable || ij->viewcols != nullptr || j->staronly;
}

// Unlinks a unit from its graph's list and frees it (its inputs were
// taken over).
void free_merged(sql_ctx_t* cd, sql_graph_t* g, sql_unit_t* in)
{
    for (sql_unit_t** p = &g->units; *p != nullptr; p = &(*p)->next)
        if (*p == in) {
            *p = in->next;
            break;
        }
    sql_unit_free(cd, in);
}

}  // namespace

void sql_join_flatten(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (j->subq.n > 0)
        return;
    for (int i = 0; i < j->ntables;) {
        sql_unit_t* in = u->inputs[i];
        if (!can_flatten(u, in)) {
            i++;
            continue;
        }
        sql_joinpart_t* ij = J(in);
        int m = ij->ntables;
        // A star gives way to its columns, so that the input's computed
        // columns can take their places like any other reference's.
        expand_stars(cd, u);
        // Later inputs and their references move up by m - 1.
        shift_refs(cd, u, i + 2, i + 2, m - 1, 0);
        sql_item_t* defs = expanded_items(cd, in, i);
        items_subst(cd, j->select, i + 1, defs);
        if (j->cond != nullptr)
            sql_cond_substinput(cd, j->cond, i + 1, defs);
        sql_itemlist_free(cd, defs);
        if (ij->cond != nullptr) {
            sql_cond_t* c = ij->cond;
            ij->cond = nullptr;
            sql_cond_shiftinputs(cd, c, 1, 1, i, 0);
            j->cond = j->cond == nullptr ? c : sql_cond_new(cd, SQL_COND_AND, j->cond, c);
        }
        // Every output column has its item now: the input's own map came
        // with its items.
        for (int c = 0; c < u->ncols; c++)
            colmap_fromitem(j, c);
        // Inputs, row types and names.
        if (j->rowtypes[i + 1] != nullptr)
            sql_dmf_ttype_free(cd, j->rowtypes[i + 1]);
        j->rowtypes[i + 1] = nullptr;
        widen_input_slot(cd, u, i, m);
        for (int t = 0; t < m; t++) {
            move_input(in, t, u, i + t);
            j->rowtypes[i + t + 1] = ij->rowtypes[t + 1];
            ij->rowtypes[t + 1] = nullptr;
        }
        sql_fromitem_t** nf = nullptr;
        int e = 0;
        for (sql_fromitem_t** f = j->from; f != nullptr && *f != nullptr; f++, e++) {
            if (e == i) {
                for (sql_fromitem_t** g = ij->from; g != nullptr && *g != nullptr; g++)
                    sql_ptrarr_append(cd, &nf, *g);
                sql_fromitem_free(cd, *f);
            } else {
                sql_ptrarr_append(cd, &nf, *f);
            }
        }
        sql_free(cd, j->from);
        sql_free(cd, ij->from);
        ij->from = nullptr;
        j->from = nf;
        j->ntables += m - 1;
        j->subq.firstinput = j->ntables;
        if (!ij->updatable)
            j->updatable = 0;
        free_merged(cd, mctx->graph, in);
    }
}

void sql_join_addsubqueries(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    sql_subqinfo_t* sq = SQ(j);
    if (j->joinkind != 0 || !sql_subq_isjoinable(cd, j, sq, j->cond)) {
        // An uncorrelated ALL or ANY subquery is read again for every row
        // combination: an ORDER unit above it keeps its rows.
        for (int i = 0; i < sq->npred; i++) {
            int in = sq->firstinput + i;
            long quant = sq->preds[i]->quant;
            if ((quant == SQL_QUANT_ALL || quant == SQL_QUANT_ANY) && !sql_subq_iscorrelated(sq, in))
                (void)sql_unit_insertorder(mctx, in, nullptr, SQL_ORDER_SORT);
        }
        return;
    }
    if (sq->npred == 1) {
        // The DIST above a joined IN subquery removes duplicates in the
        // subquery column's type: against a CHAR column, VARCHAR values
        // that differ in trailing blanks only would each match the same
        // row.  Such a subquery stays a subquery, which tests each row once.
        const sql_expr_t* l = sq->preds[0]->subqleft;
        if (mixed_char(cd, j->rowtypes[l->input], l->column, j->rowtypes[sq->firstinput + 1], 0)) {
            if (!sql_subq_iscorrelated(sq, sq->firstinput))
                (void)sql_unit_insertorder(mctx, sq->firstinput, nullptr, SQL_ORDER_SORT);
            return;
        }
    }
    int t = j->ntables;
    bool scalar = sq->npred == 0;
    bool in = !scalar && sq->preds[0]->quant == SQL_QUANT_ANY;
    sql_subq_tojoin(cd, t, sq);
    j->ntables++;
    if (scalar)
        j->scalarsubq = t;
    else if (in)
        j->insubq = t;
    sql_ptrarr_append(cd, &j->from, sql_fromitem_new(cd, sql_tabname_new(cd, "<subquery>", nullptr, nullptr)));
    // Two tables can merge; while OPT alternatives are off (the plain plan
    // of the tests) the unit stays a nested loop.
    if (j->ntables == 2 && !j->updatable && j->scalarsubq < 0 && cd->sys->optenabled)
        j->mergecand = 1;
    if (cd->infolevel > 1)
        sql_unit_printtree(cd, 1, "Subquery joined, new graph:\n", mctx->graph);
}

sql_cond_t* sql_join_fullcond(sql_ctx_t* cd, sql_unit_t* u)
{
    return and_copies(cd, J(u)->cond, J(u)->parcond);
}

void sql_join_analyzecond(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_joinpart_t* j = J(mctx->unit);
    j->keepgen++;
    sql_ptrarr_freeall2(cd, j->classes);
    j->classes = nullptr;
    sql_cond_t* full = sql_join_fullcond(cd, mctx->unit);
    if (full == nullptr)
        return;
    auto** eq = static_cast<sql_colequal_t**>(sql_cond_colequalities(cd, full, nullptr, nullptr, 0));
    if (eq != nullptr) {
        j->classes = sql_cond_eqclasses(cd, eq);
        sql_ptrarr_freeall(cd, eq);
    }
    sql_cond_free(cd, full);
}

void sql_join_sendproject(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    for (int i = 0; i < j->ntables; i++) {
        rs_ttype_t* t = j->rowtypes[i + 1];
        int n = sql_dmf_ttype_ncols(cd, t);
        int* flags = sql_intarr_alloc(cd, n > 0 ? n : 1);
        for (int c = 0; c < n; c++)
            flags[c] = 0;
        for (int c = 0; c < u->ncols; c++) {
            if (j->project != nullptr && !j->project[c])
                continue;
            sql_item_t* it = j->colitem[c];
            if (it == nullptr || is_star(it)) {
                if (j->colinput[c] == i + 1)
                    flags[j->colcol[c]] = 1;
            } else {
                sql_expr_markcols(cd, it->expr, flags, i + 1);
            }
        }
        if (j->cond != nullptr)
            sql_cond_markcols(cd, j->cond, flags, i + 1);
        if (j->on != nullptr)
            sql_cond_markcols(cd, j->on, flags, i + 1);
        if (j->parcond != nullptr)
            sql_cond_markcols(cd, j->parcond, flags, i + 1);
        if (j->rownumcond != nullptr)
            sql_cond_markcols(cd, j->rownumcond, flags, i + 1);
        sql_subq_markneeded(cd, &j->subq, flags, i + 1);
        sql_msg_sendproject(mctx, i, n, flags);
        sql_free(cd, flags);
    }
}

int sql_join_describe(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    // The graph of INSERT ... VALUES has no select list: every column.  A
    // grouped block whose group input list is empty (COUNT(*) alone) has
    // none either: its GROUP unit reads no column of these rows, so under
    // a condition the tables read only what the condition and the
    // subqueries need.  (Without one the table counts its rows in the
    // storage tree as before: a narrower projection could send the count
    // to a secondary index and past a damaged block of the rows.)
    bool noneneeded = false;
    if (j->select == nullptr) {
        j->select = sql_item_new(cd, nullptr, nullptr, nullptr);
        noneneeded = cd->sys->projectnone && j->cond != nullptr && u->parent != nullptr &&
                     u->parent->type == SQL_UNIT_GROUP && u->index == 0 && j->project == nullptr;
    }
    j->staronly = j->select != nullptr && j->select->next == nullptr && is_star(j->select) &&
                  j->select->name == nullptr;
    if (j->cond != nullptr &&
        sql_cond_eval(cd, j->cond, j->rowtypes, nullptr, nullptr, SQ(j)->typeslot, nullptr, 0) == 3)
        return 0;
    if (j->joinkind == 0)
        nullable_pairs(cd, u);
    if (!describe_items(mctx))
        return 0;
    if (noneneeded) {
        j->project = sql_intarr_alloc(cd, u->ncols > 0 ? static_cast<std::size_t>(u->ncols) : 1);
        for (int c = 0; c < u->ncols; c++)
            j->project[c] = 0;
    }
    // The map is made while the FROM names still match the stars'
    // qualifiers; the rewrites carry it along with the references.
    sql_join_colmap(mctx);
    int ok = sql_join_expandjoined(mctx);
    if (ok) {
        sql_join_flatten(mctx);
        sql_join_addsubqueries(mctx);
        sql_join_sendproject(mctx);
        // ROWNUM < c comes out of the condition; another use is error 86.
        sql_cond_t* node = nullptr;
        if (j->cond != nullptr && sql_cond_find(cd, j->cond, SQL_EXPR_ROWNUM)) {
            ok = sql_cond_findrownum(cd, j->cond, &node);
            if (ok && node != nullptr) {
                j->rownumcond = sql_cond_copy(cd, node);
                remove_conjunct(cd, &j->cond, node);
            }
        }
        sql_join_analyzecond(mctx);
    }
    if (ok) {
        j->rownumitem = 0;
        for (sql_item_t* it = j->select; it != nullptr; it = it->next)
            if (!is_star(it) && sql_expr_find(cd, it->expr, 0, SQL_EXPR_ROWNUM))
                j->rownumitem = 1;
        j->nevertrue = j->cond != nullptr && sql_cond_hasfalseconst(cd, j->cond);
    }
    if (!ok) {
        sql_descrres_free(cd, j->descrres);
        j->descrres = nullptr;
    }
    return ok;
}

// ============================================================ execution

void sql_join_setrow(sql_ctx_t* cd, sql_unit_t* u, rs_tval_t* row, int input)
{
    sql_joinpart_t* j = J(u);
    rs_tval_t** slot = &j->rows[input + 1];
    if (!copies_input(u, input)) {
        *slot = row;
        return;
    }
    rs_ttype_t* t = j->rowtypes[input + 1];
    if (*slot != nullptr)
        sql_dmf_tval_free(cd, t, *slot);
    *slot = nullptr;
    if (row == nullptr)
        return;
    if (input == 1 && j->joinkind > 0 && j->secondtype != nullptr) {
        // Into the NULL-allowed copy of the second input's row type.
        rs_tval_t* r = sql_dmf_tval_create(cd, t);
        int n = sql_dmf_ttype_ncols(cd, t);
        for (int c = 0; c < n; c++) {
            rs_aval_t* v = sql_dmf_tval_aval(cd, j->secondtype, row, c);
            if (!sql_dmf_aval_assign(cd, sql_dmf_ttype_coltype(cd, t, c), sql_dmf_tval_aval(cd, t, r, c),
                                     sql_dmf_ttype_coltype(cd, j->secondtype, c), v, nullptr))
                sql_internalerror(cd, FNAME);
        }
        *slot = r;
        return;
    }
    *slot = sql_dmf_tval_copy(cd, t, row);
}

namespace {

void clear_rows(sql_ctx_t* cd, sql_unit_t* u)
{
    for (int i = 0; i < J(u)->ntables; i++)
        sql_join_setrow(cd, u, nullptr, i);
}

bool search_done(sql_unit_t* u)
{
    return J(u)->order != nullptr && u->estready;
}

// The search continues req once the order is known.
void run_search(sql_msgctx_t* mctx, int req)
{
    J(mctx->unit)->searchreq = req;
    sql_join_search(mctx);
}

}  // namespace

namespace {

// The condition an inner table gets from the rows before it keeps its
// shape from one outer row to the next; only the bound values change.  So
// it is built once (sql_cond_forinputkeep) and then takes each outer row's
// values in place, instead of being bound, compared and freed again per
// row.  Where the values would change the shape the plain path decides.
bool send_kept(sql_msgctx_t* mctx, int t, unsigned mask)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    // Only in the loop itself, with every bound row present (the values of
    // sql_join_tablecond), and not for the second input of a set
    // operation, which gets none.
    if (!cd->sys->keepconds || j->rows == nullptr || (j->rowtypes[0] != nullptr && j->rows[0] == nullptr) ||
        (j->joinkind > 1 && t == 1) || t >= 32)
        return false;
    for (int i = 0; i < j->ntables; i++)
        if (mask_has(mask, i) && j->rows[i + 1] == nullptr)
            return false;
    if (j->keeps == nullptr) {
        j->nkeeps = j->ntables;
        j->keeps = static_cast<sql_joinkeep_t*>(sql_alloc(cd, j->nkeeps * sizeof(sql_joinkeep_t)));
        for (int i = 0; i < j->nkeeps; i++)
            j->keeps[i] = sql_joinkeep_t{};
    }
    if (t >= j->nkeeps)
        return false;
    sql_joinkeep_t* k = &j->keeps[t];
    bool same = k->made && k->mask == mask && k->gen == j->keepgen;
    if (k->keep != nullptr && (!same || !sql_condkeep_fits(k->keep, j->rowtypes))) {
        drop_keep(cd, j, t);
        same = false;
    }
    if (k->keep == nullptr && same)
        return false;  // no kept form for this mask: the plain path
    int changed;
    if (k->keep == nullptr) {
        sql_cond_t both{};
        sql_cond_t* cond = table_source(j, t, &both);
        int* avail = sql_intarr_alloc(cd, u->ninputs);
        for (int i = 0; i < u->ninputs; i++)
            avail[i] = i < j->ntables && mask_has(mask, i);
        sql_colpair_t*** classes = cond == j->on ? nullptr : j->classes;
        k->made = 1;
        k->mask = mask;
        k->gen = j->keepgen;
        k->keep = cond == nullptr ? nullptr
                                  : sql_cond_forinputkeep(cd, cond, t, avail, j->rowtypes, j->rows, classes, -1);
        sql_free(cd, avail);
        if (k->keep == nullptr)
            return false;
        changed = 1;
        k->dup = sql_condkeep_assign(cd, k->keep, j->rowtypes, j->rows) == -1 ? 1 : 0;
        for (int a = 1; a < k->keep->nconj && !k->dup; a++)
            for (int b = 0; b < a && !k->dup; b++)
                k->dup = sql_cond_equal(cd, k->keep->conj[b], k->keep->conj[a]);
    } else {
        int r = sql_condkeep_assign(cd, k->keep, j->rowtypes, j->rows);
        changed = r != 0;
        if (r != 0)
            k->dup = r == -1 ? 1 : 0;
    }
    if (k->dup) {
        // The plain answer drops a conjunct the kept tree holds.
        if (k->sent) {
            k->sent = 0;
            j->sentcond[t] = nullptr;  // it no longer says what was sent
        }
        return false;
    }
    if (!k->sent)
        changed = !sql_cond_equal(cd, k->keep->cond, j->sentcond[t]);
    if (changed) {
        if (!k->sent)
            sql_cond_free(cd, j->sentcond[t]);
        j->sentcond[t] = k->keep->cond;
        k->sent = 1;
        sql_msg_toinput(mctx, t, SQL_MSG_COND, k->keep->cond);
    }
    return true;
}

}  // namespace

void sql_join_sendcond(sql_msgctx_t* mctx, int pos)
{
    sql_ctx_t* cd = mctx->cd;
    sql_joinpart_t* j = J(mctx->unit);
    int t = j->order[pos];
    unsigned mask = sql_join_boundmask(mctx, pos);
    if (j->sentcond == nullptr) {
        j->sentcond = static_cast<sql_cond_t**>(sql_alloc(cd, (j->ntables + 1) * sizeof(sql_cond_t*)));
        for (int i = 0; i <= j->ntables; i++)
            j->sentcond[i] = nullptr;
    }
    if (send_kept(mctx, t, mask)) {
        sql_msg_sendoptn(mctx, t, pos == 0 ? j->optn : 0);
        return;
    }
    sql_cond_t* c = sql_join_tablecond(mctx, t, mask);
    if (!(c == nullptr && j->sentcond[t] == nullptr) && !sql_cond_equal(cd, c, j->sentcond[t])) {
        // A COND payload stays the sender's: the kept copy travels.
        forget_sent(cd, j, t);
        j->sentcond[t] = c;
        sql_msg_toinput(mctx, t, SQL_MSG_COND, c);
    } else {
        sql_cond_free(cd, c);
    }
    sql_msg_sendoptn(mctx, t, pos == 0 ? j->optn : 0);
}

void sql_join_fetchinput(sql_msgctx_t* mctx, int pos, int first)
{
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    int t = pos < j->ntables ? j->order[pos] : pos;
    bool back = u->direction == 1;
    // A merge input reading its group of equal keys again reads backwards.
    if ((pos == 1 || pos == 2) && j->mergestep[pos - 1].state > 0)
        back = !back;
    int type = first ? (back ? SQL_MSG_FETCHLAST : SQL_MSG_FETCHFIRST) : (back ? SQL_MSG_REVERSE : SQL_MSG_FETCH);
    sql_msg_toinput(mctx, t, type, nullptr);
}

int sql_join_buildrow(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (u->rowtype == nullptr) {
        sql_internalerror(cd, FNAME);
        return 0;
    }
    if (u->currow == nullptr) {
        u->currow = sql_dmf_tval_create(cd, u->rowtype);
        j->copymap = sql_intarr_alloc(cd, u->ncols > 0 ? u->ncols : 1);
        j->ncopy = 0;
        for (int c = 0; c < u->ncols; c++) {
            j->copymap[c] = j->colinput[c] == 1 && !copies_rows(u) ? j->colcol[c] : -1;
            if (j->copymap[c] >= 0)
                j->ncopy++;
        }
    }
    j->rowcount += u->direction == 1 ? -1 : 1;
    if (j->ncopy > 0)
        sql_dmf_tval_copycols(cd, j->rowtypes[1], u->rowtype, j->rows[1], u->currow, u->ncols, j->copymap);
    for (int c = 0; c < u->ncols; c++) {
        if (j->copymap[c] >= 0 || (j->project != nullptr && !j->project[c]))
            continue;
        sql_item_t* it = j->colitem[c];
        if (j->colinput[c] > 0) {
            int in = j->colinput[c];
            rs_tval_t* r = j->rows[in];
            if (r != nullptr)
                sql_dmf_tval_setaval(cd, u->rowtype, u->currow, c,
                                     sql_dmf_tval_aval(cd, j->rowtypes[in], r, j->colcol[c]));
            continue;
        }
        if (it == nullptr || is_star(it)) {
            sql_internalerror(cd, FNAME);
            return 0;
        }
        rs_atype_t* type = nullptr;
        rs_aval_t* value = nullptr;
        sql_subqinfo_t* sq = SQ(j);
        if (!sql_expr_eval(cd, it->expr, j->rowtypes, j->rows, &type, &value, sq->states, sq->typeslot,
                           sq->rowslot, j->rowcount))
            return 0;
        rs_atype_t* ct = sql_dmf_ttype_coltype(cd, u->rowtype, c);
        rs_aval_t* dst = sql_dmf_tval_aval(cd, u->rowtype, u->currow, c);
        int ok = sql_dmf_aval_assign(cd, ct, dst, type, value, nullptr);
        sql_dmf_aval_free(cd, type, value);
        sql_dmf_atype_free(cd, type);
        if (!ok) {
            sql_internalerror(cd, FNAME);
            return 0;
        }
    }
    return 1;
}

namespace {

// The join condition AND the parameter condition: 0 false, 1 true, 2
// unknown, 3 error.
int eval_full(sql_ctx_t* cd, sql_joinpart_t* j)
{
    sql_subqinfo_t* sq = SQ(j);
    int r = sql_cond_eval(cd, j->cond, j->rowtypes, j->rows, sq->states, sq->typeslot, sq->rowslot, j->rowcount);
    if (r != 1)
        return r;
    return sql_cond_eval(cd, j->parcond, j->rowtypes, j->rows, sq->states, sq->typeslot, sq->rowslot,
                         j->rowcount);
}

bool has_rownum(sql_joinpart_t* j)
{
    return j->rownumcond != nullptr || j->rownumitem;
}

// Whether the ROWNUM condition lets the next row through: 1 yes, 0 no,
// 3 error (raised).
int rownum_admits_next(sql_ctx_t* cd, sql_joinpart_t* j)
{
    if (j->rownumcond == nullptr)
        return 1;
    int r = sql_cond_eval(cd, j->rownumcond, j->rowtypes, j->rows, nullptr, nullptr, nullptr, j->rowcount + 1);
    return r == 3 ? 3 : r == 1 ? 1 : 0;
}

}  // namespace

int sql_join_checkrow(sql_msgctx_t* mctx, sql_unit_t* u)
{
    sql_ctx_t* cd = mctx->cd;
    sql_joinpart_t* j = J(u);
    int r = eval_full(cd, j);
    if (r == 3)
        return 0;
    if (r == 1) {
        if (has_rownum(j) && u->direction == 0 && u->lastreq == SQL_MSG_FETCHLAST)
            sql_msg_toself(mctx, SQL_MSG_FETCH, nullptr);
        else
            sql_msg_sendrow(mctx);
        return 1;
    }
    j->rowcount += u->direction == 1 ? 1 : -1;
    if (u->direction == 0 && has_rownum(j) && j->rowcount < 0)
        sql_internalerror(cd, FNAME);
    sql_msg_toself(mctx, u->direction == 1 ? SQL_MSG_REVERSE : SQL_MSG_FETCH, nullptr);
    return 1;
}

void sql_join_nullrow(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    rs_ttype_t* t = j->rowtypes[2];
    sql_join_setrow(cd, u, nullptr, 1);
    rs_tval_t* r = sql_dmf_tval_create(cd, t);
    int n = sql_dmf_ttype_ncols(cd, t);
    for (int c = 0; c < n; c++)
        sql_dmf_aval_setnull(cd, sql_dmf_ttype_coltype(cd, t, c), sql_dmf_tval_aval(cd, t, r, c));
    j->rows[2] = r;
}

int sql_join_dml(sql_msgctx_t* mctx, int type, void** payload)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    auto* dml = static_cast<sql_dml_t*>(*payload);
    rs_ttype_t* t = j->rowtypes[1];
    int n = sql_dmf_ttype_ncols(cd, t);
    sql_dml_t* nd = nullptr;
    if (dml->tablerow) {
        // Already in the table's row type.
        nd = dml;
        nd->tablerow = 0;
        *payload = nullptr;
    } else {
        nd = static_cast<sql_dml_t*>(sql_alloc(cd, sizeof(sql_dml_t)));
        std::memset(nd, 0, sizeof *nd);
        // In input 0's row type: a JOIN below (a view of a view) maps it
        // again, a TABLE takes it as its row.
        nd->tablerow = 0;
        nd->rowtype = t;
        nd->row = sql_dmf_tval_create(cd, t);
        nd->setflags = sql_intarr_alloc(cd, n > 0 ? n : 1);
        sql_intarr_zero(nd->setflags, n > 0 ? n : 1);
        if (dml->incrflags != nullptr) {
            nd->incrflags = sql_intarr_alloc(cd, n > 0 ? n : 1);
            sql_intarr_zero(nd->incrflags, n > 0 ? n : 1);
        }
        // A computed column (the row number a searched UPDATE reads) is
        // never set; any other column copies one of the table.
        int* colof = sql_intarr_alloc(cd, u->ncols > 0 ? u->ncols : 1);
        for (int c = 0; c < u->ncols; c++) {
            if (j->colinput[c] != 1 && (j->colinput[c] != 0 || dml->setflags[c])) {
                sql_free(cd, colof);
                sql_dml_free(cd, nd);
                sql_internalerror(cd, FNAME);
                return 0;
            }
            colof[c] = j->colinput[c] == 1 ? j->colcol[c] : -1;
        }
        for (int c = 0; c < u->ncols; c++) {
            if (!dml->setflags[c])
                continue;
            int tc = colof[c];
            rs_aval_t* v = sql_dmf_tval_aval(cd, dml->rowtype, dml->row, c);
            if (!sql_dmf_aval_assign(cd, sql_dmf_ttype_coltype(cd, t, tc), sql_dmf_tval_aval(cd, t, nd->row, tc),
                                     sql_dmf_ttype_coltype(cd, dml->rowtype, c), v, nullptr))
                sql_internalerror(cd, FNAME);
            nd->setflags[tc] = 1;
            if (dml->incrflags != nullptr)
                nd->incrflags[tc] = dml->incrflags[c];
        }
        if (dml->n > 0) {
            nd->n = dml->n;
            nd->cols = sql_intarr_alloc(cd, dml->n);
            nd->ops = sql_intarr_alloc(cd, dml->n);
            nd->types = static_cast<rs_atype_t**>(sql_alloc(cd, dml->n * sizeof(rs_atype_t*)));
            nd->values = static_cast<rs_aval_t**>(sql_alloc(cd, dml->n * sizeof(rs_aval_t*)));
            for (int i = 0; i < dml->n; i++) {
                nd->cols[i] = colof[dml->cols[i]];
                nd->ops[i] = dml->ops[i];
                nd->types[i] = sql_dmf_atype_copy(cd, dml->types[i]);
                nd->values[i] = sql_dmf_aval_copy(cd, dml->types[i], dml->values[i]);
            }
        }
        sql_free(cd, colof);
    }
    if (j->checkoption && j->cond != nullptr) {
        // The row as it will be: the new values over the current row.
        rs_tval_t* saved = j->rows[1];
        rs_tval_t* probe = nd->row;
        rs_tval_t* merged = nullptr;
        if (type == SQL_MSG_UPDATE && saved != nullptr) {
            merged = sql_dmf_tval_copy(cd, t, saved);
            for (int c = 0; c < n; c++)
                if (nd->setflags[c])
                    sql_dmf_tval_setaval(cd, t, merged, c, sql_dmf_tval_aval(cd, t, nd->row, c));
            probe = merged;
        }
        j->rows[1] = probe;
        int r = sql_cond_eval(cd, j->cond, j->rowtypes, j->rows, nullptr, nullptr, nullptr, j->rowcount);
        j->rows[1] = saved;
        if (merged != nullptr)
            sql_dmf_tval_free(cd, t, merged);
        if (r == 3) {
            sql_dml_free(cd, nd);
            return 0;
        }
        if (r == 0) {
            sql_dml_free(cd, nd);
            sql_error(cd, nullptr, type == SQL_MSG_INSERT ? ERR_NOTMEETINSERT : ERR_NOTMEETUPDATE);
            sql_msg_toparent(mctx, type == SQL_MSG_INSERT ? SQL_MSG_INSERTFAIL : SQL_MSG_UPDATEFAIL, nullptr);
            return 1;
        }
    }
    sql_msg_toinput(mctx, 0, type, nd);
    return 1;
}

// ============================================================ the handler

namespace {

void reset_position(sql_joinpart_t* j)
{
    j->rowcount = 0;
    j->rownumstop = 0;
}

// DESCRRES, PARREQ answered: resolve once everything is in, then describe.
int common_step(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (j->nanswered < u->ninputs)
        return 1;
    if (!j->resolved) {
        sql_expr_t** outer = nullptr;
        if (!sql_join_resolve(mctx, &outer))
            return 0;
        // The inputs' own outer references, then what the unit cannot give
        // them goes up with the unit's own.
        sql_tabname_t** names = input_names(cd, u);
        int ok = sql_subq_resolveouter(cd, SQL_SUBQOWNER_JOIN, SQ(j), j->ntables, &outer, names, j->rowtypes);
        sql_free(cd, names);
        if (!ok) {
            sql_ptrarr_free(cd, outer, sql_expr_free);
            return 0;
        }
        j->resolved = 1;
        if (sql_subq_askparent(mctx, outer)) {
            j->parreqsent = 1;
            return 1;
        }
    }
    if (j->parreqsent && j->rowtypes[0] == nullptr)
        return 1;
    if (!j->partypessent) {
        j->partypessent = 1;
        if (sql_subq_sendpartypes(mctx, SQ(j)))
            return 1;
    }
    if (j->ndescr < u->ninputs)
        return 1;
    if (!sql_join_describe(mctx))
        return 0;
    sql_msg_senddescrres(mctx, j->descrres->list1, j->descrres->list2);
    return 1;
}

void answered(sql_ctx_t* cd, sql_unit_t* u, int from, int how)
{
    sql_joinpart_t* j = J(u);
    if (j->answered == nullptr) {
        j->answered = sql_intarr_alloc(cd, u->ninputs > 0 ? u->ninputs : 1);
        sql_intarr_zero(j->answered, u->ninputs > 0 ? u->ninputs : 1);
    }
    if (from < 0 || from >= u->ninputs)
        return;
    if (j->answered[from] == 0)
        j->nanswered++;
    if (how == 1 && j->answered[from] != 1)
        j->ndescr++;
    j->answered[from] = how;
}

// A column of the output (input 0 of a parent's condition) becomes what
// gives it: the input column the source map names, or a copy of its
// item's expression.
struct outcol_arg {
    sql_unit_t* unit;
};

void outcol_node(sql_ctx_t* cd, sql_expr_t* e, void* arg)
{
    sql_unit_t* u = static_cast<outcol_arg*>(arg)->unit;
    sql_joinpart_t* j = J(u);
    if (e->kind == SQL_EXPR_COLNAME || e->kind == SQL_EXPR_ROWNUM || (e->kind == SQL_EXPR_COLUMN && e->input != 0)) {
        sql_internalerror(cd, FNAME);
        return;
    }
    if (e->kind != SQL_EXPR_COLUMN)
        return;
    long c = e->column;
    if (j->colinput == nullptr || c < 0 || c >= u->ncols) {
        sql_internalerror(cd, FNAME);
        return;
    }
    if (j->colinput[c] > 0) {
        sql_expr_setcolumn(e, j->colinput[c], j->colcol[c]);
        return;
    }
    sql_item_t* it = j->colitem[c];
    if (it == nullptr || is_star(it)) {
        sql_internalerror(cd, FNAME);
        return;
    }
    sql_expr_t* copy = sql_expr_copy(cd, it->expr);
    *e = *copy;
    sql_free(cd, copy);
}

// The parent's condition, in the output columns, as a condition on the
// inputs.  It is mapped through the source map, which numbers the
// columns as the description gave them: a star's columns without pseudo
// columns, of the inputs its qualifier names.
void take_parcond(sql_msgctx_t* mctx, sql_cond_t* c)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    sql_cond_free(cd, j->parcond);
    j->parcond = nullptr;
    j->pargen++;
    j->keepgen++;
    if (c != nullptr && !sql_cond_find(cd, c, SQL_EXPR_ROWNUM)) {
        j->parcond = sql_cond_copy(cd, c);
        outcol_arg a{u};
        sql_exprrewrite_t rw{outcol_node, &a, SQL_REWRITE_NOREPLACEPOS};
        sql_cond_rewrite(cd, j->parcond, &rw);
    }
    sql_join_analyzecond(mctx);
    if (cd->infolevel > 1) {
        char* text = j->parcond != nullptr ? sql_cond_text(cd, j->parcond, j->ntables + 1, j->rowtypes, nullptr)
                                           : nullptr;
        std::string line = text != nullptr ? std::string("Parameter condition: ") + text + "\n" : "-\n";
        sql_free(cd, text);
        sql_dmf_printline(cd, cd->trans, 1, line.c_str());
    }
    j->searchstale = 1;
    reset_position(j);
}

// The answers every fetch request gets before the inputs are read: none
// when the condition is never true, the row kept back by a row-number stop
// (where the request can take it), or the search run first. True when the
// request has been answered.
bool answered_before_fetch(sql_msgctx_t* mctx, int type, bool takes_stopped_row)
{
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (j->nevertrue) {
        sql_msg_sendeot(mctx);
        return true;
    }
    if (takes_stopped_row && j->rownumstop) {
        j->rownumstop = 0;
        sql_msg_sendrow(mctx);
        return true;
    }
    if (!search_done(u)) {
        run_search(mctx, type);
        return true;
    }
    return false;
}

// A merge join starts over.
void merge_restart(sql_ctx_t* cd, sql_joinpart_t* j)
{
    int kind = sql_dmf_estorderkind(cd, cd->trans);
    j->mergenullhigh = kind == 1 || kind == 3 ? 1 : 0;
    for (sql_mergestep_t& m : j->mergestep) {
        m.state = 0;
        m.matched = 0;
        m.bend = 0;
        if (m.prev != nullptr)
            sql_dmf_tval_free(cd, j->mergeprevtype, m.prev);
        m.prev = nullptr;
    }
}

// Starts the nested loop from the first table of the order, reading
// forward (direction 0) or backwards (1).
void start_loop(sql_msgctx_t* mctx, int direction)
{
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    u->direction = direction;
    clear_rows(mctx->cd, u);
    j->nullpartner = 0;
    j->partnerfound = 0;
    j->setend = 0;
    if (j->merge2 != nullptr)
        merge_restart(mctx->cd, j);
    sql_join_sendcond(mctx, 0);
    sql_join_fetchinput(mctx, 0, 1);
}

// A fetch request from the parent (or from the unit itself).
int do_fetch(sql_msgctx_t* mctx, int type)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    int last = j->ntables - 1;
    bool tofirst = j->joinkind > 1 || j->nullpartner;
    switch (type) {
    case SQL_MSG_FETCHFIRST: {
        reset_position(j);
        if (answered_before_fetch(mctx, type, false))
            return 1;
        // ROWNUM < 1 (or below) admits not even the first row.
        int admits = rownum_admits_next(cd, j);
        if (admits == 3)
            return 0;
        if (admits == 0) {
            sql_msg_sendeot(mctx);
            return 1;
        }
        start_loop(mctx, 0);
        return 1;
    }
    case SQL_MSG_FETCH:
        u->direction = 0;
        if (answered_before_fetch(mctx, type, false))
            return 1;
        if (u->posstate == SQL_POS_ROW) {
            int admits = rownum_admits_next(cd, j);
            if (admits == 3)
                return 0;
            if (admits == 0) {
                j->rownumstop = 1;
                if (u->lastreq == SQL_MSG_FETCHLAST)
                    sql_msg_toself(mctx, SQL_MSG_REVERSE, nullptr);
                else
                    sql_msg_sendeot(mctx);
                return 1;
            }
            sql_join_fetchinput(mctx, tofirst ? 0 : last, 0);
            return 1;
        }
        if (u->posstate == SQL_POS_END) {
            sql_msg_sendeot(mctx);
            return 1;
        }
        return do_fetch(mctx, SQL_MSG_FETCHFIRST);
    case SQL_MSG_FETCHLAST:
        if (answered_before_fetch(mctx, type, true))
            return 1;
        if (has_rownum(j) && u->posstate != SQL_POS_END) {
            sql_msg_toself(mctx, u->posstate == SQL_POS_ROW ? SQL_MSG_FETCH : SQL_MSG_FETCHFIRST, nullptr);
            return 1;
        }
        if (!has_rownum(j))
            j->rowcount = 0;
        else
            j->rowcount++;
        start_loop(mctx, 1);
        return 1;
    case SQL_MSG_REVERSE:
        u->direction = 1;
        if (answered_before_fetch(mctx, type, true))
            return 1;
        if (u->posstate == SQL_POS_ROW) {
            sql_join_fetchinput(mctx, tofirst ? 0 : last, 0);
            return 1;
        }
        if (u->posstate == SQL_POS_END)
            return do_fetch(mctx, SQL_MSG_FETCHLAST);
        sql_msg_sendeot(mctx);
        return 1;
    default: break;
    }
    return 1;
}

// ---- set operations: a merge of the two inputs, each sorted on all its
// columns (duplicates removed for EXCEPT and INTERSECT, kept for the ALL
// forms); the unit delivers first-input rows.

bool setop_except(const sql_joinpart_t* j)
{
    return j->joinkind == 2 || j->joinkind == 5;
}

// The combination the inputs stand on becomes the current row, built and
// checked against the join condition.
int offer_row(sql_msgctx_t* mctx)
{
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    u->posstate = SQL_POS_ROW;
    if (j->subq.n > 0 && sql_subq_restart(mctx, SQ(j))) {
        // The subqueries answer first; their last answer comes back here.
        j->subqwait = 1;
        return 1;
    }
    if (!sql_join_buildrow(mctx))
        return 0;
    return sql_join_checkrow(mctx, u);
}

// The table at position next of the order starts reading for the
// combination the earlier positions stand on; past the last position the
// combination is offered.
int next_or_offer(sql_msgctx_t* mctx, int next)
{
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (next < j->ntables) {
        sql_join_setrow(mctx->cd, u, nullptr, j->order[next]);
        sql_join_sendcond(mctx, next);
        sql_join_fetchinput(mctx, next, 1);
        return 1;
    }
    return offer_row(mctx);
}

// A row or the end of rows from a subquery input.
int subq_answer(sql_msgctx_t* mctx, int from, rs_tval_t* row)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    sql_subqinfo_t* sq = SQ(j);
    if (row != nullptr)
        sql_join_setrow(cd, u, row, from);
    int r = sql_subq_answer(mctx, sq, from, row, j->rowcount, &j->subqwait);
    if (r != 2)
        return r;
    if (!sql_join_buildrow(mctx))
        return 0;
    return sql_join_checkrow(mctx, u);
}

// The first input's current row delivered (with the NULL row as partner
// once the second input has ended).
int setop_deliver(sql_msgctx_t* mctx)
{
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (j->setend && j->rows[2] == nullptr) {
        sql_join_nullrow(mctx);
        j->nullpartner = 1;
    }
    return offer_row(mctx);
}

// Whether a column pair of the two inputs is a CHAR column against a
// VARCHAR one: the second input's sort then need not bring together the
// rows that one first-input row equals (a CHAR 'a' equals VARCHAR 'a' and
// 'a ', between which 'a<tab>' sorts), nor does the first input's sort
// follow the compare the other way round.
bool setop_mixed(sql_ctx_t* cd, sql_joinpart_t* j)
{
    if (j->setscan == 0) {
        j->setscan = 2;
        int n = sql_dmf_ttype_ncols(cd, j->rowtypes[1]);
        for (int c = 0; c < n && j->setscan == 2; c++)
            if (mixed_char(cd, j->rowtypes[1], c, j->secondtype, c))
                j->setscan = 1;
    }
    return j->setscan == 1;
}

// The set operation over a CHAR column against a VARCHAR one: each row of
// the first input reads the whole second input again and counts the rows
// equal to it.  The i-th copy of a first-input value (the first input's
// sort brings copies together) stays in INTERSECT [ALL] when at least i
// rows are equal to it, in EXCEPT [ALL] when fewer are; without ALL the
// first input holds one copy of each value.
int setop_scanrow(sql_msgctx_t* mctx, int k, rs_tval_t* row, bool dup)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    bool except = setop_except(j);
    if (k == 0) {
        j->setcopy = dup ? j->setcopy + 1 : 1;
        j->setmatches = 0;
        sql_join_setrow(cd, u, row, 0);
        sql_join_setrow(cd, u, nullptr, 1);
        j->nullpartner = 0;
        j->setend = 0;
        sql_join_fetchinput(mctx, 1, 1);
        return 1;
    }
    sql_join_setrow(cd, u, row, 1);
    int n = sql_dmf_ttype_ncols(cd, j->rowtypes[1]);
    if (sql_row_cmp(cd, nullptr, j->rowtypes[1], j->rowtypes[2], j->rows[1], j->rows[2], n, nullptr, 0) != 0 ||
        ++j->setmatches < j->setcopy) {
        sql_join_fetchinput(mctx, 1, 0);
        return 1;
    }
    if (except) {
        sql_join_fetchinput(mctx, 0, 0);
        return 1;
    }
    return setop_deliver(mctx);
}

int setop_row(sql_msgctx_t* mctx, int k, rs_tval_t* row)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    rs_ttype_t* intype = k == 1 ? j->secondtype : j->rowtypes[1];
    rs_tval_t* prev = j->nullpartner && k == 1 ? nullptr : j->rows[k + 1];
    int n = sql_dmf_ttype_ncols(cd, intype);
    bool dup = prev != nullptr && sql_row_cmp(cd, nullptr, intype, j->rowtypes[k + 1], row, prev, n, nullptr, 0) == 0;
    if (setop_mixed(cd, j))
        return setop_scanrow(mctx, k, row, dup);
    if (k == 1) {
        sql_join_setrow(cd, u, nullptr, 1);
        j->nullpartner = 0;
    }
    sql_join_setrow(cd, u, row, k);
    if (k == 1)
        j->setend = 0;
    int c = 1;  // the second input without a row counts as smaller
    if (j->rows[2] != nullptr && !j->setend) {
        // NULL placed as the ORDER units below placed it.
        int kind = sql_dmf_estorderkind(cd, cd->trans);
        int nm = kind >= 0 && kind <= 3 ? kind : 0;
        c = sql_row_cmp(cd, nullptr, j->rowtypes[1], j->rowtypes[2], j->rows[1], j->rows[2], n, nullptr, nm);
        if (u->direction == 1)
            c = -c;
    }
    bool except = setop_except(j);
    if (c < 0) {
        if (except)
            return setop_deliver(mctx);
        sql_join_fetchinput(mctx, 0, 0);
        return 1;
    }
    if (c > 0) {
        if (j->setend) {
            // EXCEPT past the second input's end: every row goes.
            return setop_deliver(mctx);
        }
        sql_join_fetchinput(mctx, 1, j->rows[2] == nullptr ? 1 : 0);
        return 1;
    }
    if (except) {
        // Equal: a first-input row is removed; a duplicate of the second
        // input (ALL) removes the next copy of the first.
        if (k == 0 && dup)
            sql_join_fetchinput(mctx, 1, 0);
        else
            sql_join_fetchinput(mctx, 0, 0);
        return 1;
    }
    if (k == 0 && dup) {
        // INTERSECT ALL: the next copy of the first input pairs with the
        // next copy of the second.
        sql_join_fetchinput(mctx, 1, 0);
        return 1;
    }
    // Equal and not yet paired: the second input's row is the first of
    // its equal rows (it was reached from a smaller first-input row), so
    // the pair is delivered without reading the second input again.
    return setop_deliver(mctx);
}

// The join has no more rows in this direction.
int join_exhausted(sql_msgctx_t* mctx)
{
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (u->direction == 0) {
        u->posstate = SQL_POS_END;
        j->rowcount++;
    } else {
        u->posstate = SQL_POS_NONE;
        j->rowcount--;
    }
    if (u->lastreq == SQL_MSG_FETCHLAST && u->direction == 0) {
        sql_msg_toself(mctx, SQL_MSG_REVERSE, nullptr);
        return 1;
    }
    int keep = u->posstate;
    sql_msg_sendeot(mctx);
    u->posstate = keep;
    return 1;
}

int setop_eot(sql_msgctx_t* mctx, int k)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (k == 1 && j->setscan == 1 && !setop_except(j)) {
        // INTERSECT [ALL] by scans: the first input's row found too few.
        sql_join_setrow(cd, u, nullptr, 1);
        sql_join_fetchinput(mctx, 0, 0);
        return 1;
    }
    if (k == 1 && setop_except(j)) {
        j->setend = 1;
        sql_join_setrow(cd, u, nullptr, 1);
        j->nullpartner = 0;
        return setop_deliver(mctx);
    }
    // The first input's end, or the second's for INTERSECT: no more rows.
    sql_join_setrow(cd, u, nullptr, k);
    return join_exhausted(mctx);
}

// ---- two-table merge join: the first two tables of the order are read
// on their own, each through an ORDER unit on its merge columns, and
// stepped against each other.  For every row of the first input the rows
// of the second with the same key are the partners; when the next row of
// the first input has the same key again, the second input reads its
// group back (mergestep[0].state 1, the other direction) and then
// forward again.
// Backwards everything runs mirrored, so the combinations come in exactly
// the reverse order.  NULL keys compare as the sorts place them; the join
// condition, checked on every combination, rejects them.


// The merge keys of a row of the first input (ta, ra) against a row of
// the input the pairs join it to (tb, rb; with bothfirst another row of
// the first input): -1, 0 or 1, inverted while reading backwards.
int merge_keycmp(sql_ctx_t* cd, sql_unit_t* u, sql_colequal_t** pairs, rs_ttype_t* ta, rs_tval_t* ra,
                 rs_ttype_t* tb, rs_tval_t* rb, bool bothfirst)
{
    sql_joinpart_t* j = J(u);
    int nullhigh = j->mergenullhigh;
    int c = 0;
    for (sql_colequal_t** e = pairs; c == 0 && *e != nullptr; e++) {
        int cb = static_cast<int>(bothfirst ? (*e)->lcolumn : (*e)->rcolumn);
        c = sql_aval_cmpnulls(cd, sql_dmf_ttype_coltype(cd, ta, static_cast<int>((*e)->lcolumn)),
                              sql_dmf_tval_aval(cd, ta, ra, static_cast<int>((*e)->lcolumn)),
                              sql_dmf_ttype_coltype(cd, tb, cb), sql_dmf_tval_aval(cd, tb, rb, cb), nullhigh);
    }
    return u->direction == 1 ? -c : c;
}

// The merge pairs of step 0 (the first two inputs) or 1 (the first and
// the third).
sql_colequal_t** merge_pairsof(sql_joinpart_t* j, int step)
{
    return step == 0 ? j->merge2 : j->merge3;
}

// The key of the first input's row against the row of the input that
// step merges.
int merge_cmp(sql_ctx_t* cd, sql_unit_t* u, int step)
{
    sql_joinpart_t* j = J(u);
    int a = j->order[0];
    int b = j->order[step + 1];
    return merge_keycmp(cd, u, merge_pairsof(j, step), j->rowtypes[a + 1], j->rows[a + 1], j->rowtypes[b + 1],
                        j->rows[b + 1], false);
}

// ---- three-table merge join: the matching pairs of the first two
// inputs come in key order, and the third input is merged against that
// stream as the second is merged against the first (step 1 beside step
// 0): for a pair whose key the pair before it had too, the third input
// reads its group back and then forward again.  Every triple of rows with
// equal keys thus comes once, and backwards mirrored.  Step s stands on
// the rows of position s (the first input, or the second for the next
// pair) and merges the input at position s + 1.

int merge_newkey(sql_msgctx_t* mctx, int step);

// Both sides of a step stand on rows (or its input after its end): step
// the one behind, or go on with the match.
int merge_compare(sql_msgctx_t* mctx, int step)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    sql_mergestep_t* m = &j->mergestep[step];
    if (m->bend) {
        // Every row of the step's input is behind the first input's key.
        return join_exhausted(mctx);
    }
    int c = merge_cmp(cd, u, step);
    if (c < 0) {
        // The first input's next row, or the next pair.
        sql_join_fetchinput(mctx, step, 0);
        return 1;
    }
    if (c > 0) {
        sql_join_fetchinput(mctx, step + 1, 0);
        return 1;
    }
    m->matched = 1;
    if (step == 0 && j->merge3 != nullptr)
        return merge_newkey(mctx, 1);
    return next_or_offer(mctx, step + 2);
}

// The first input stands on a new row (step 0) or the first two on a new
// pair with equal keys (step 1).
int merge_newkey(sql_msgctx_t* mctx, int step)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    sql_mergestep_t* m = &j->mergestep[step];
    int a = j->order[0];
    rs_ttype_t* ta = j->rowtypes[a + 1];
    rs_tval_t* ra = j->rows[a + 1];
    bool dup = m->prev != nullptr && merge_keycmp(cd, u, merge_pairsof(j, step), ta, ra, ta, m->prev, true) == 0;
    if (!dup) {
        // Only the key is compared: a copy per key, not per row.
        if (m->prev != nullptr)
            sql_dmf_tval_free(cd, j->mergeprevtype, m->prev);
        m->prev = sql_dmf_tval_copy(cd, ta, ra);
        j->mergeprevtype = ta;
    }
    int in = step + 1;
    if (j->rows[j->order[in] + 1] == nullptr && !m->bend) {
        // The first row or pair: the step's input starts.
        sql_join_sendcond(mctx, in);
        sql_join_fetchinput(mctx, in, 1);
        return 1;
    }
    if (dup && m->matched) {
        // The same key again: the step's input reads its group back
        // (from its last row when it stands after its end).
        m->state = 1;
        bool fromend = m->bend != 0;
        m->bend = 0;
        sql_join_fetchinput(mctx, in, fromend ? 1 : 0);
        return 1;
    }
    m->matched = 0;
    return merge_compare(mctx, step);
}

// The merge step of an input at position 1 or 2 (that is merged), or -1
// for the first input.
int merge_stepof(sql_joinpart_t* j, int from)
{
    return from == j->order[0] ? -1 : from == j->order[1] ? 0 : 1;
}

int merge_row(sql_msgctx_t* mctx, int from, rs_tval_t* row)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    sql_join_setrow(cd, u, row, from);
    int step = merge_stepof(j, from);
    if (step < 0)
        return merge_newkey(mctx, 0);
    sql_mergestep_t* m = &j->mergestep[step];
    if (m->state > 0) {
        // Back through the group; at the first row before it, forward
        // into it again.
        if (merge_cmp(cd, u, step) != 0)
            m->state = 0;
        sql_join_fetchinput(mctx, step + 1, 0);
        return 1;
    }
    return merge_compare(mctx, step);
}

int merge_eot(sql_msgctx_t* mctx, int from)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    sql_join_setrow(cd, u, nullptr, from);
    int step = merge_stepof(j, from);
    if (step < 0)
        return join_exhausted(mctx);
    sql_mergestep_t* m = &j->mergestep[step];
    if (m->state > 0) {
        // The group begins the input: start it again.
        m->state = 0;
        sql_join_fetchinput(mctx, step + 1, 1);
        return 1;
    }
    m->bend = 1;
    if (!m->matched)
        return join_exhausted(mctx);
    // The group ran to the end: the next row of the first input (or the
    // next pair) may have its key again.
    sql_join_fetchinput(mctx, step, 0);
    return 1;
}

// The input at from is read by the merge.
bool merge_reads(sql_joinpart_t* j, int from)
{
    return (j->merge2 != nullptr && (from == j->order[0] || from == j->order[1])) ||
           (j->merge3 != nullptr && from == j->order[2]);
}

int on_row(sql_msgctx_t* mctx, int from, rs_tval_t* row)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (j->joinkind > 1 && from < 2)
        return setop_row(mctx, from, row);
    if (merge_reads(j, from))
        return merge_row(mctx, from, row);
    if (from >= j->ntables)
        return subq_answer(mctx, from, row);
    if (from == j->scalarsubq && j->rows[from + 1] != nullptr) {
        sql_error(cd, nullptr, 48);
        return 0;
    }
    int p = sql_join_position(mctx, from);
    if (j->joinkind == 1 && from == 1) {
        sql_join_setrow(cd, u, row, 1);
        int r = sql_cond_eval(cd, j->on, j->rowtypes, j->rows, nullptr, nullptr, nullptr, j->rowcount);
        if (r == 3)
            return 0;
        if (r != 1) {
            sql_join_setrow(cd, u, nullptr, 1);
            sql_join_fetchinput(mctx, p, 0);
            return 1;
        }
        j->partnerfound = 1;
    } else {
        sql_join_setrow(cd, u, row, from);
        if (j->joinkind == 1 && from == 0)
            j->partnerfound = 0;
    }
    if (j->joinkind > 0)
        j->nullpartner = 0;
    if (j->subq.outer != nullptr)
        sql_subq_sendpars(mctx, SQ(j), from + 1);
    return next_or_offer(mctx, p + 1);
}

int on_eot(sql_msgctx_t* mctx, int from)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (j->joinkind > 1 && from < 2)
        return setop_eot(mctx, from);
    if (merge_reads(j, from))
        return merge_eot(mctx, from);
    if (from >= j->ntables)
        return subq_answer(mctx, from, nullptr);
    int p = sql_join_position(mctx, from);
    if (j->joinkind == 1 && from == 1 && !j->partnerfound && j->rows[1] != nullptr) {
        // The first input's row found no partner: once with the NULL row.
        sql_join_nullrow(mctx);
        j->nullpartner = 1;
        j->partnerfound = 1;
        u->posstate = SQL_POS_ROW;
        if (!sql_join_buildrow(mctx))
            return 0;
        sql_msg_sendrow(mctx);
        sql_join_setrow(cd, u, nullptr, 1);
        return 1;
    }
    sql_join_setrow(cd, u, nullptr, from);
    if (p > 0) {
        sql_join_fetchinput(mctx, p - 1, 0);
        return 1;
    }
    return join_exhausted(mctx);
}

}  // namespace

int sql_joinunit_msg(sql_ctx_t* cd, sql_unit_t* u, int type, void** payload, int from, sql_msgctx_t* mctx)
{
    sql_joinpart_t* j = J(u);
    if (from >= 0) {
        // Answers from the inputs.
        switch (type) {
        case SQL_MSG_DESCRRES: {
            auto* dr = static_cast<sql_descrres_t*>(*payload);
            if (j->rowtypes[from + 1] != nullptr)
                sql_dmf_ttype_free(cd, j->rowtypes[from + 1]);
            j->rowtypes[from + 1] = sql_dmf_ttype_link(cd, dr->rowtype);
            j->linked = 1;
            if (from >= j->ntables && !sql_subq_checkcols(cd, &j->subq, from, dr->rowtype))
                return 0;
            answered(cd, u, from, 1);
            return common_step(mctx);
        }
        case SQL_MSG_PARREQ: {
            auto** exprs = static_cast<sql_expr_t**>(*payload);
            // A view's text is a query of its own: a name none of its
            // tables has (one dropped and made again without it) is an
            // error there, never a column of this block.
            if (u->inputs[from] != nullptr && u->inputs[from]->viewtop && exprs != nullptr && exprs[0] != nullptr) {
                sql_error_expr(cd, exprs[0]);
                return 0;
            }
            int param = 0;
            for (sql_expr_t** e = exprs; e != nullptr && *e != nullptr; e++)
                sql_subq_addouterexpr(cd, &j->subq, *e, from, param++);
            answered(cd, u, from, 2);
            return common_step(mctx);
        }
        case SQL_MSG_EST: sql_join_estanswer(mctx, from, static_cast<sql_est_t*>(*payload)); return 1;
        case SQL_MSG_FETCHRES: return on_row(mctx, from, static_cast<rs_tval_t*>(*payload));
        case SQL_MSG_EOT: return on_eot(mctx, from);
        case SQL_MSG_COUNT: sql_msg_sendcount(mctx, *static_cast<int*>(*payload)); return 1;
        case SQL_MSG_NOCOUNT:
        case SQL_MSG_INSERTACK:
        case SQL_MSG_INSERTFAIL:
        case SQL_MSG_DELETEACK:
        case SQL_MSG_DELETEFAIL:
        case SQL_MSG_UPDATEACK:
        case SQL_MSG_UPDATEFAIL:
        case SQL_MSG_EXPLOK:
            if (type == SQL_MSG_EXPLOK) {
                sql_unit_explfanin(mctx, type);
                return 1;
            }
            sql_msg_toparent(mctx, type, *payload);
            *payload = nullptr;
            return 1;
        default: sql_internalerror(cd, FNAME); return 1;
        }
    }
    switch (type) {
    case SQL_MSG_DESCR: sql_unit_describe(mctx); return 1;
    case SQL_MSG_PARTYPE:
        if (j->rowtypes[0] != nullptr) {
            sql_internalerror(cd, FNAME);
            return 1;
        }
        j->rowtypes[0] = sql_dmf_ttype_link(cd, static_cast<rs_ttype_t*>(*payload));
        j->linked = 1;
        return common_step(mctx);
    case SQL_MSG_ORDER:
        sql_join_resetsearch(mctx);
        reset_position(j);
        sql_join_pushorder(mctx, static_cast<sql_orderitem_t**>(*payload));
        return 1;
    case SQL_MSG_COND: take_parcond(mctx, static_cast<sql_cond_t*>(*payload)); return 1;
    case SQL_MSG_PROJECT:
        sql_free(cd, j->project);
        j->project = static_cast<int*>(*payload);
        *payload = nullptr;
        sql_join_sendproject(mctx);
        return 1;
    case SQL_MSG_OPTN: {
        long v = *static_cast<int*>(*payload);
        if (v != j->optn) {
            sql_join_resetsearch(mctx);
            j->optn = v;
        }
        return 1;
    }
    case SQL_MSG_PAR: {
        auto* par = static_cast<sql_par_t*>(*payload);
        if (j->rowtypes[0] != nullptr) {
            if (j->rows[0] == nullptr)
                j->rows[0] = sql_dmf_tval_create(cd, j->rowtypes[0]);
            if (par->value != nullptr)
                sql_dmf_tval_setaval(cd, j->rowtypes[0], j->rows[0], par->index, par->value);
            sql_subq_sendparvalue(mctx, SQ(j), 0, par->index, sql_dmf_ttype_coltype(cd, j->rowtypes[0], par->index),
                                  par->value);
        }
        sql_join_freeslots(mctx);
        sql_join_resetsearch(mctx);
        reset_position(j);
        return 1;
    }
    case SQL_MSG_ESTREQ:
        if (j->searchstale) {
            j->searchstale = 0;
            sql_join_resetsearch(mctx);
        }
        if (sql_unit_estreq(mctx) == 0)
            run_search(mctx, type);
        return 1;
    case SQL_MSG_FETCHFIRST:
    case SQL_MSG_FETCH:
    case SQL_MSG_FETCHLAST:
    case SQL_MSG_REVERSE:
        if (u->rowtype == nullptr) {
            sql_internalerror(cd, FNAME);
            return 1;
        }
        return do_fetch(mctx, type);
    case SQL_MSG_COUNTREQ:
        if (u->ninputs > 1 || j->cond != nullptr || j->parcond != nullptr || j->rownumcond != nullptr)
            sql_msg_toparent(mctx, SQL_MSG_NOCOUNT, nullptr);
        else
            sql_msg_toinput(mctx, 0, SQL_MSG_COUNTREQ, nullptr);
        return 1;
    case SQL_MSG_INSERT:
    case SQL_MSG_UPDATE:
        if (!j->updatable) {
            sql_internalerror(cd, FNAME);
            return 1;
        }
        return sql_join_dml(mctx, type, payload);
    case SQL_MSG_DELETE:
        sql_msg_toinput(mctx, 0, SQL_MSG_DELETE, *payload);
        *payload = nullptr;
        return 1;
    case SQL_MSG_RESET:
        sql_join_freeslots(mctx);
        sql_join_resetsearch(mctx);
        sql_join_pushorder(mctx, nullptr);
        reset_position(j);
        clear_rows(cd, u);
        if (j->subq.firstinput >= j->ntables)
            sql_subq_forget(cd, SQ(j));
        j->subqwait = 0;
        j->nullpartner = 0;
        j->partnerfound = 0;
        sql_msg_toallinputs(mctx, u->ninputs, SQL_MSG_RESET, nullptr);
        return 1;
    case SQL_MSG_EXPLPREP:
    case SQL_MSG_EXPLOK:
        if (!search_done(u)) {
            run_search(mctx, type);
            return 1;
        }
        if (type == SQL_MSG_EXPLPREP)
            for (int p = 0; p < j->ntables; p++)
                sql_join_sendcond(mctx, p);
        sql_unit_explfanin(mctx, type);
        return 1;
    case SQL_MSG_CONTINUE: sql_join_search(mctx); return 1;
    default: sql_internalerror(cd, FNAME); return 1;
    }
}

// ============================================================ join-order search
//
// The search prices paths of tables by nested loops: a table read after a
// set of bound tables gets the part of the condition those tables make
// testable, and its estimate (asked of the input once per distinct pushed
// condition, cached in its slots) times the lines of the prefix gives the
// cost.  Up to SEARCH_EXHAUSTIVE tables the search goes over every subset
// by dynamic programming (best-last and subset-estimate arrays indexed by
// mask); above, the order is built greedily, each step appending the table
// whose path after the chosen prefix is best, so no array grows with 2^n.
// In the greedy mode the mask is the chosen prefix, k - 1 its length, and
// subsetest[p] the estimate of the prefix of p + 1 tables.
//
// Masks are 32-bit words; a table numbered 32 or more has no bit
// (mask_bit gives 0): it is never counted as bound, so no condition over
// it is pushed to another table, and the unit's own check tests it on the
// whole row.  Every step waits while estimates are outstanding (the EST
// answers resume it) and yields with CONTINUE after steplimit subset steps.

namespace {

const int SEARCH_EXHAUSTIVE = 12;
const int SEARCH_STEPLIMIT = 99;
const int MASK_BITS = 32;
const std::uint64_t WORD_MAX = 0xFFFFFFFFu;

unsigned mask_bit(int t) { return t >= 0 && t < MASK_BITS ? 1u << t : 0u; }

bool in_mask(unsigned mask, int t) { return (mask & mask_bit(t)) != 0; }

bool search_greedy(const sql_joinpart_t* j) { return j->ntables > SEARCH_EXHAUSTIVE; }

// The table that may not end a path of more than one table (it is then
// always first), -1 none: the left side of a join kind, else the input the
// parent's ORDER went to, else the scalar-subquery input.
int search_firsttable(const sql_joinpart_t* j)
{
    if (j->joinkind != 0)
        return 0;
    if (j->orderinput >= 0)
        return j->orderinput;
    return j->scalarsubq >= 0 && j->scalarsubq < j->ntables ? j->scalarsubq : -1;
}

// The bound mask of table t read at position pos after the tables of
// before: none for the IN-subquery input; the second table of a set
// operation or a merge join, and the third of a three-table merge, are read
// on their own.
unsigned search_bound(const sql_joinpart_t* j, int t, int pos, unsigned before)
{
    if (t == j->insubq)
        return 0;
    if (pos == 1 && (j->joinkind > 1 || j->merge2 != nullptr))
        return 0;
    if (pos == 2 && j->merge3 != nullptr)
        return 0;
    return before & ~mask_bit(t);
}

// The OPTN value for the table at position pos of the whole order: the
// parent's for the table read first and for the tables a merge reads on
// their own, else 0.
long whole_optn(const sql_joinpart_t* j, int pos)
{
    if (pos == 0 || (pos == 1 && j->merge2 != nullptr) || (pos == 2 && j->merge3 != nullptr))
        return j->optn;
    return 0;
}

// Estimates a step needs before it can be priced.
int step_need(const sql_joinpart_t* j)
{
    if (!search_greedy(j))
        return j->k;
    if (j->k == 1 && search_firsttable(j) >= 0)
        return 1;
    return j->ntables - (j->k - 1);
}

bool orderlist_equal(sql_orderitem_t** a, sql_orderitem_t** b)
{
    std::size_t n = sql_ptrarr_len(a);
    if (n != sql_ptrarr_len(b))
        return false;
    for (std::size_t i = 0; i < n; i++) {
        if (a[i]->position != b[i]->position || a[i]->desc != b[i]->desc)
            return false;
        if ((a[i]->colref == nullptr) != (b[i]->colref == nullptr))
            return false;
        if (a[i]->colref != nullptr && !sql_colref_equal(a[i]->colref, b[i]->colref))
            return false;
    }
    return true;
}

sql_join_slot_t** slots_of(sql_joinpart_t* j, int t) { return j->slots == nullptr ? nullptr : j->slots[t]; }

// The slot serves the same OPTN value, parameter condition and pushed
// ORDER.
bool slot_match(sql_ctx_t* cd, sql_joinpart_t* j, const sql_join_slot_t* s, int t, long optn)
{
    if (s->optn != optn)
        return false;
    sql_orderitem_t** order = t == j->orderinput ? j->pushedorder : nullptr;
    // A slot made under the parameter condition in force matches it even
    // when the condition does not equal its own copy (a subquery in it).
    bool samepar = s->pargen == j->pargen || sql_cond_equal(cd, s->parcond, j->parcond);
    return samepar && orderlist_equal(s->order, order);
}

bool slot_covers(const sql_join_slot_t* s, unsigned m, int except = -1)
{
    for (int r = 0; r < s->nranges; r++)
        if (r != except && (s->ranges[r][0] & ~m) == 0 && (m & ~s->ranges[r][1]) == 0)
            return true;
    return false;
}

void slot_addrange(sql_ctx_t* cd, sql_join_slot_t* s, unsigned low, unsigned high)
{
    sql_reallocp(cd, &s->ranges, (s->nranges + 1) * sizeof(s->ranges[0]));
    s->ranges[s->nranges][0] = low;
    s->ranges[s->nranges][1] = high;
    s->nranges++;
}

void slot_free(sql_ctx_t* cd, sql_join_slot_t* s)
{
    sql_cond_free(cd, s->cond);
    sql_orderlist_free(cd, s->order);
    sql_free(cd, s->ranges);
    sql_cond_free(cd, s->parcond);
    sql_free(cd, s);
}

// Condition equality of the slot's pushed condition and the one pushed for
// mask (the candidate is freed).
bool cond_for_mask_equal(sql_msgctx_t* mctx, const sql_join_slot_t* s, int t, unsigned mask)
{
    sql_cond_t* c = sql_join_tablecond(mctx, t, mask);
    bool eq = sql_cond_equal(mctx->cd, c, s->cond) != 0;
    sql_cond_free(mctx->cd, c);
    return eq;
}

// The widening rule: the range around m over which the slot's condition
// stays the same, grown upwards one table at a time, then downwards.
void slot_widen(sql_msgctx_t* mctx, sql_join_slot_t* s, int t, unsigned m)
{
    const sql_joinpart_t* j = J(mctx->unit);
    unsigned high = m;
    for (int o = 0; o < j->ntables; o++) {
        unsigned b = mask_bit(o);
        if (o == t || b == 0 || (high & b) != 0)
            continue;
        if (!slot_covers(s, high | b) && cond_for_mask_equal(mctx, s, t, high | b))
            high |= b;
    }
    unsigned low = m;
    for (int o = 0; o < j->ntables; o++) {
        unsigned b = mask_bit(o);
        if ((low & b) == 0)
            continue;
        if (!slot_covers(s, low & ~b) && cond_for_mask_equal(mctx, s, t, low & ~b))
            low &= ~b;
    }
    slot_addrange(mctx->cd, s, low, high);
}

bool proper_subset(unsigned a, unsigned b) { return a != b && (a & ~b) == 0; }

// Adds m to the slot found by its condition: the first range that m
// stretches downwards or upwards takes it, and ranges then inside it go;
// else a new range by the widening rule.
void slot_addmask(sql_msgctx_t* mctx, sql_join_slot_t* s, int t, unsigned m)
{
    int r = 0;
    for (; r < s->nranges; r++) {
        if (proper_subset(m, s->ranges[r][0])) {
            s->ranges[r][0] = m;
            break;
        }
        if (proper_subset(s->ranges[r][1], m)) {
            s->ranges[r][1] = m;
            break;
        }
    }
    if (r == s->nranges) {
        slot_widen(mctx, s, t, m);
        return;
    }
    unsigned low = s->ranges[r][0], high = s->ranges[r][1];
    int out = 0;
    for (int i = 0; i < s->nranges; i++) {
        bool inside = i != r && (low & ~s->ranges[i][0]) == 0 && (s->ranges[i][1] & ~high) == 0;
        if (inside)
            continue;
        s->ranges[out][0] = s->ranges[i][0];
        s->ranges[out][1] = s->ranges[i][1];
        out++;
    }
    s->nranges = out;
}

void select_slot(sql_joinpart_t* j, int t, sql_join_slot_t* s)
{
    j->curslot[t] = s;
    j->navail++;
}

void ensure_tablearrays(sql_ctx_t* cd, sql_joinpart_t* j)
{
    int n = j->ntables;
    if (j->slots == nullptr) {
        j->slots = static_cast<sql_join_slot_t***>(sql_alloc(cd, n * sizeof(sql_join_slot_t**)));
        for (int t = 0; t < n; t++)
            j->slots[t] = nullptr;
    }
    if (j->curslot == nullptr) {
        j->curslot = static_cast<sql_join_slot_t**>(sql_alloc(cd, n * sizeof(sql_join_slot_t*)));
        for (int t = 0; t < n; t++)
            j->curslot[t] = nullptr;
    }
    if (j->sentcond == nullptr) {
        j->sentcond = static_cast<sql_cond_t**>(sql_alloc(cd, (n + 1) * sizeof(sql_cond_t*)));
        for (int t = 0; t <= n; t++)
            j->sentcond[t] = nullptr;
    }
}

// The mask of the members of the order array before position p.
unsigned prefix_mask(const sql_joinpart_t* j, int p)
{
    unsigned m = 0;
    for (int i = 0; i < p; i++)
        m |= mask_bit(j->order[i]);
    return m;
}

// The position of t among the members of mask, ascending.
int member_pos(unsigned mask, int t) { return __builtin_popcount(mask & (mask_bit(t) - 1)); }

// The order array for the current DP subset: members ascending, then the
// other tables.
void order_for_subset(sql_joinpart_t* j)
{
    int p = 0;
    for (int t = 0; t < j->ntables; t++)
        if (in_mask(j->mask, t))
            j->order[p++] = t;
    for (int t = 0; t < j->ntables; t++)
        if (!in_mask(j->mask, t))
            j->order[p++] = t;
}

// Makes current the estimates the step (or, with whole, the whole order)
// needs; 1 when all of them are available now.
int request_ests(sql_msgctx_t* mctx, int whole)
{
    sql_joinpart_t* j = J(mctx->unit);
    j->navail = 0;
    int all = 1;
    if (whole) {
        for (int p = 0; p < j->ntables; p++)
            all &= sql_join_tableest(mctx, j->order[p], sql_join_boundmask(mctx, p), whole_optn(j, p));
        return all;
    }
    long optn = j->k == 1 ? j->optn : 0;
    if (!search_greedy(j)) {
        for (int i = 0; i < j->k; i++) {
            int t = j->order[i];
            all &= sql_join_tableest(mctx, t, search_bound(j, t, i, j->mask), optn);
        }
        return all;
    }
    int p = j->k - 1;
    int first = search_firsttable(j);
    for (int i = p; i < j->ntables; i++) {
        int t = j->order[i];
        if (p == 0 && first >= 0 && t != first)
            continue;
        all &= sql_join_tableest(mctx, t, search_bound(j, t, p, j->mask), optn);
    }
    return all;
}

// Keeps the candidate when it is the first or not worse than the best:
// on equal estimates the later candidate wins.
void keep_best(sql_est_t* best, int* bestt, const sql_est_t* cand, int t)
{
    if (*bestt < 0 || sql_est_cmp(best, cand) <= 0) {
        *best = *cand;
        *bestt = t;
    }
}

// One subset of the exhaustive search: the best table to end its path,
// then the next subset.  1 when the order is complete.
bool dp_step(sql_msgctx_t* mctx)
{
    sql_joinpart_t* j = J(mctx->unit);
    unsigned S = j->mask;
    int excl = j->k == 1 ? -1 : search_firsttable(j);
    sql_est_t best{};
    int bestt = -1;
    for (int t = 0; t < j->ntables; t++) {
        if (!in_mask(S, t) || t == excl)
            continue;
        unsigned rest = S & ~mask_bit(t);
        sql_est_t cand;
        sql_join_pathcost(mctx, &cand, t, rest != 0 ? &j->subsetest[rest] : nullptr, 0);
        keep_best(&best, &bestt, &cand, t);
    }
    j->bestlast[S] = bestt;
    j->subsetest[S] = best;
    unsigned full = (1u << j->ntables) - 1;
    // The next larger mask with as many bits.
    unsigned low = S & (~S + 1);
    unsigned r = S + low;
    unsigned next = (((r ^ S) >> 2) / low) | r;
    if (next > full) {
        if (j->k == j->ntables) {
            unsigned m = full;
            for (int p = j->ntables - 1; p >= 0; p--) {
                int t = j->bestlast[m];
                j->order[p] = t;
                m &= ~mask_bit(t);
            }
            return true;
        }
        j->k++;
        next = (1u << j->k) - 1;
    }
    j->mask = next;
    order_for_subset(j);
    request_ests(mctx, 0);
    return false;
}

// One step of the greedy order: the best table after the chosen prefix.
// 1 when the order is complete.
bool greedy_step(sql_msgctx_t* mctx)
{
    sql_joinpart_t* j = J(mctx->unit);
    int p = j->k - 1;
    int first = search_firsttable(j);
    sql_est_t best{};
    int bestt = -1, bestpos = -1;
    for (int i = p; i < j->ntables; i++) {
        int t = j->order[i];
        if (p == 0 && first >= 0 && t != first)
            continue;
        sql_est_t cand;
        sql_join_pathcost(mctx, &cand, t, p > 0 ? &j->subsetest[p - 1] : nullptr, 0);
        int before = bestt;
        keep_best(&best, &bestt, &cand, t);
        if (bestt != before)
            bestpos = i;
    }
    // The chosen table moves to position p; the others stay ascending.
    for (int i = bestpos; i > p; i--)
        j->order[i] = j->order[i - 1];
    j->order[p] = bestt;
    j->subsetest[p] = best;
    j->mask |= mask_bit(bestt);
    if (p + 1 == j->ntables)
        return true;
    j->k++;
    request_ests(mctx, 0);
    return false;
}

void search_start(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_joinpart_t* j = J(mctx->unit);
    int n = j->ntables;
    ensure_tablearrays(cd, j);
    j->order = sql_intarr_alloc(cd, n);
    for (int t = 0; t < n; t++)
        j->order[t] = t;
    j->k = 1;
    if (search_greedy(j)) {
        j->bestlast = nullptr;
        j->subsetest = static_cast<sql_est_t*>(sql_alloc(cd, n * sizeof(sql_est_t)));
        j->mask = 0;
    } else {
        std::size_t size = std::size_t{1} << n;
        j->bestlast = sql_intarr_alloc(cd, static_cast<int>(size));
        j->subsetest = static_cast<sql_est_t*>(sql_alloc(cd, size * sizeof(sql_est_t)));
        j->mask = 1;
    }
    request_ests(mctx, 0);
}

void trace_search(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (cd->infolevel <= 1)
        return;
    sql_trace_unitprefix(cd, 1, u, "Join path: ");
    for (int p = 0; p < j->ntables; p++)
        sql_printf(cd, 1, p == 0 ? "%d" : ",%d", j->order[p]);
    sql_trace_text(cd, 1, j->merge3 != nullptr   ? " (using merge join with three tables)\n"
                          : j->merge2 != nullptr ? " (using merge join)\n"
                                                 : "\n");
    sql_trace_unitprefix(cd, 1, u, "Estimate: ");
    if (u->est.lines == SQL_EST_OVERFLOW)
        sql_trace_text(cd, 1, "OVERFLOW\n");
    else
        sql_printf(cd, 1, "lines = %u c0 = %u c1 = %u order = %d\n", u->est.lines, u->est.c0, u->est.c1,
                   static_cast<int>(u->est.ordered));
}

// A DIST (ORDER for the ALL forms) above the IN-subquery input, unless it
// is merged.
void search_adddist(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_joinpart_t* j = J(mctx->unit);
    int in = j->insubq;
    if (in < 0 || in >= j->ntables)
        return;
    if (j->merge2 != nullptr && (j->order[0] == in || j->order[1] == in))
        return;
    bool all = j->joinkind == 5 || j->joinkind == 6;
    sql_unit_insertorder(mctx, in, nullptr, all ? SQL_ORDER_SORT : SQL_ORDER_DIST);
    if (cd->infolevel != 0) {
        sql_printf(cd, 1, "Adding %s ", all ? "ORDER" : "DIST");
        sql_unit_printtree(cd, 1, "unit results in new graph:\n", mctx->graph);
    }
    j->insubq = -1;
}

}  // namespace

unsigned sql_join_boundmask(sql_msgctx_t* mctx, int pos)
{
    const sql_joinpart_t* j = J(mctx->unit);
    return search_bound(j, j->order[pos], pos, prefix_mask(j, pos));
}

int sql_join_position(sql_msgctx_t* mctx, int table)
{
    const sql_joinpart_t* j = J(mctx->unit);
    for (int p = 0; j->order != nullptr && p < j->ntables; p++)
        if (j->order[p] == table)
            return p;
    sql_internalerror(mctx->cd, FNAME);
    return 0;
}

sql_cond_t* sql_join_tablecond(sql_msgctx_t* mctx, int table, unsigned boundmask)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    sql_cond_t both{};
    sql_cond_t* cond = table_source(j, table, &both);
    if (cond == nullptr)
        return nullptr;
    int* avail = sql_intarr_alloc(cd, u->ninputs);
    // The bound tables' rows (and the parameter row) are the values when
    // they all stand on one (execution); while planning they are unset.
    bool rows = j->rows != nullptr && (j->rowtypes[0] == nullptr || j->rows[0] != nullptr);
    for (int i = 0; i < u->ninputs; i++) {
        avail[i] = i < j->ntables && in_mask(boundmask, i);
        if (avail[i] && j->rows != nullptr && j->rows[i + 1] == nullptr)
            rows = false;
    }
    // The equality classes come from the join and parameter conditions,
    // which do not hold for the partner of an outer join.
    sql_colpair_t*** classes = cond == j->on ? nullptr : j->classes;
    sql_cond_t* res = sql_cond_forinput(cd, cond, table, avail, j->rowtypes, rows ? j->rows : nullptr, classes, -1);
    sql_free(cd, avail);
    return res;
}

int sql_join_tableest(sql_msgctx_t* mctx, int table, unsigned mask, long optn)
{
    sql_ctx_t* cd = mctx->cd;
    sql_joinpart_t* j = J(mctx->unit);
    ensure_tablearrays(cd, j);
    // Mask ranges serve the exhaustive search; greedy orders find their
    // slots by the pushed condition alone.
    bool ranges = !search_greedy(j);
    sql_join_slot_t** list = slots_of(j, table);
    for (std::size_t i = 0; ranges && i < sql_ptrarr_len(list); i++) {
        sql_join_slot_t* s = list[i];
        if (slot_match(cd, j, s, table, optn) && slot_covers(s, mask)) {
            if (!s->filled)
                sql_internalerror(cd, FNAME);
            select_slot(j, table, s);
            return 1;
        }
    }
    sql_cond_t* cond = sql_join_tablecond(mctx, table, mask);
    for (std::size_t i = 0; i < sql_ptrarr_len(list); i++) {
        sql_join_slot_t* s = list[i];
        if (slot_match(cd, j, s, table, optn) && sql_cond_equal(cd, s->cond, cond)) {
            if (!s->filled)
                sql_internalerror(cd, FNAME);
            sql_cond_free(cd, cond);
            if (ranges)
                slot_addmask(mctx, s, table, mask);
            select_slot(j, table, s);
            return 1;
        }
    }
    auto* s = static_cast<sql_join_slot_t*>(sql_alloc(cd, sizeof(sql_join_slot_t)));
    *s = sql_join_slot_t{};
    s->cond = cond;
    s->optn = optn;
    s->order = table == j->orderinput ? sql_orderlist_copy(cd, j->pushedorder) : nullptr;
    s->parcond = sql_cond_copy(cd, j->parcond);
    s->pargen = j->pargen;
    if (ranges)
        slot_widen(mctx, s, table, mask);
    sql_ptrarr_append(cd, &j->slots[table], s);
    sql_msg_sendoptn(mctx, table, optn);
    forget_sent(cd, j, table);
    j->sentcond[table] = sql_cond_copy(cd, cond);
    sql_msg_toinput(mctx, table, SQL_MSG_COND, j->sentcond[table]);
    sql_msg_toinput(mctx, table, SQL_MSG_ESTREQ, nullptr);
    return 0;
}

void sql_join_pathcost(sql_msgctx_t* mctx, sql_est_t* out, int table, const sql_est_t* prefix, int wholeorder)
{
    sql_ctx_t* cd = mctx->cd;
    sql_joinpart_t* j = J(mctx->unit);
    ss_uint4_t lines = 1;
    ss_uint4_t total = 0;
    bool overflow = false;
    if (!wholeorder && prefix != nullptr) {
        *out = *prefix;
        lines = prefix->lines;
        std::uint64_t t = prefix->c0 + std::uint64_t{prefix->lines} * prefix->c1;
        overflow = prefix->lines == SQL_EST_OVERFLOW || t > WORD_MAX;
        total = static_cast<ss_uint4_t>(t);
    } else {
        *out = sql_est_t{};
    }
    int npath = wholeorder ? j->ntables : 1;
    ss_uint4_t firstlines = 0, secondlines = 0;
    for (int p = 0; p < npath; p++) {
        int t;
        int avail;
        if (wholeorder) {
            t = j->order[p];
            avail = sql_join_tableest(mctx, t, sql_join_boundmask(mctx, p), whole_optn(j, p));
        } else {
            t = table;
            int pos = search_greedy(j) ? j->k - 1 : member_pos(j->mask, t);
            avail = sql_join_tableest(mctx, t, search_bound(j, t, pos, j->mask), j->k == 1 ? j->optn : 0);
        }
        if (!avail)
            sql_internalerror(cd, FNAME);
        const sql_est_t* e = &j->curslot[t]->est;
        if (p == 0) {
            firstlines = e->lines;
            if (wholeorder || prefix == nullptr) {
                out->ordered = e->ordered;
                out->orderkind = e->orderkind;
            }
        } else if (p == 1) {
            secondlines = e->lines;
        }
        bool merged = wholeorder && ((p == 1 && j->merge2 != nullptr) || (p == 2 && j->merge3 != nullptr));
        if (merged) {
            // Read on its own once: its estimate without bound tables.
            sql_join_slot_t* cur = j->curslot[t];
            if (!sql_join_tableest(mctx, t, 0, whole_optn(j, p)))
                sql_internalerror(cd, FNAME);
            const sql_est_t* alone = &j->curslot[t]->est;
            std::uint64_t next = total + (std::uint64_t{alone->lines} * alone->c1 + alone->c0);
            if (alone->lines == SQL_EST_OVERFLOW || next > WORD_MAX)
                overflow = true;
            else
                total = static_cast<ss_uint4_t>(next);
            j->curslot[t] = cur;
            // No merge line count (a table estimated at no rows, or a
            // product beyond 32 bits) prices the path as an overflow.
            if (j->mergelines == 0)
                overflow = true;
            else
                lines = j->mergelines;
            continue;
        }
        if (e->lines == SQL_EST_OVERFLOW) {
            overflow = true;
            continue;
        }
        // A step whose cost or line product leaves 32 bits, or whose line
        // count is 0, overflows: a wrapped product would pass for a cheap
        // path.
        std::uint64_t step = std::uint64_t{lines} * (std::uint64_t{e->lines} * e->c1 + e->c0);
        std::uint64_t nexttotal = total + step;
        std::uint64_t nextlines = std::uint64_t{lines} * e->lines;
        if (nexttotal > WORD_MAX || nextlines >= WORD_MAX || nextlines == 0) {
            overflow = true;
            continue;
        }
        total = static_cast<ss_uint4_t>(nexttotal);
        lines = static_cast<ss_uint4_t>(nextlines);
    }
    if (wholeorder && j->merge2 == nullptr && j->ntables > 1) {
        // Kept also when this path overflows: a merge priced later must
        // not divide by a line count of another order or by 0.
        std::uint64_t m = std::uint64_t{firstlines} * secondlines;
        bool none = firstlines == SQL_EST_OVERFLOW || secondlines == SQL_EST_OVERFLOW || m >= WORD_MAX;
        j->mergelines = none ? 0 : static_cast<ss_uint4_t>(m);
    }
    if (overflow) {
        out->lines = out->c0 = out->c1 = SQL_EST_OVERFLOW;
        return;
    }
    out->lines = lines;
    out->c1 = total / lines;
    out->c0 = total % lines;
    if (wholeorder && j->merge2 != nullptr) {
        out->c0 >>= 1;
        out->c1 >>= 1;
    }
}

namespace {

// The pairs of eqs that join input a's columns to input b's, oriented
// from a to b, each once, sorted by (a's column, b's column); NULL when
// none.  A CHAR column against a VARCHAR one gives no merge pair: the
// join condition still tests it on every pair of rows.  eqs is freed.
sql_colequal_t** merge_pairs(sql_ctx_t* cd, sql_joinpart_t* j, sql_colequal_t** eqs, int a, int b)
{
    sql_colequal_t** pairs = nullptr;
    for (sql_colequal_t** e = eqs; e != nullptr && *e != nullptr; e++) {
        sql_colequal_t p = **e;
        if (p.linput == b && p.rinput == a) {
            p.linput = a;
            p.rinput = b;
            std::swap(p.lcolumn, p.rcolumn);
        }
        if (p.linput != a || p.rinput != b)
            continue;
        if (mixed_char(cd, j->rowtypes[a + 1], p.lcolumn, j->rowtypes[b + 1], p.rcolumn))
            continue;
        bool seen = false;
        for (sql_colequal_t** q = pairs; !seen && q != nullptr && *q != nullptr; q++)
            seen = (*q)->lcolumn == p.lcolumn && (*q)->rcolumn == p.rcolumn;
        if (seen)
            continue;
        auto* np = static_cast<sql_colequal_t*>(sql_alloc(cd, sizeof(sql_colequal_t)));
        *np = p;
        // Kept sorted by (first column, second column).
        sql_ptrarr_append(cd, &pairs, np);
        for (std::size_t i = sql_ptrarr_len(pairs) - 1; i > 0; i--) {
            sql_colequal_t* x = pairs[i - 1];
            sql_colequal_t* y = pairs[i];
            if (x->lcolumn < y->lcolumn || (x->lcolumn == y->lcolumn && x->rcolumn <= y->rcolumn))
                break;
            pairs[i - 1] = y;
            pairs[i] = x;
        }
    }
    sql_ptrarr_freeall(cd, eqs);
    return pairs;
}

}  // namespace

void sql_join_trymerge(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    // Only the plain join of a merge alternative; a third table is priced
    // once the two-table merge's estimates are known (merge_settle).
    if (!j->mergecand || j->merge2 != nullptr || j->ntables < 2 || j->joinkind != 0 || j->subq.n > 0 ||
        j->scalarsubq >= 0 || j->cond == nullptr)
        return;
    int a = j->order[0];
    int b = j->order[1];
    auto** eqs = static_cast<sql_colequal_t**>(sql_cond_colequalities(cd, j->cond, nullptr, nullptr, 0));
    sql_colequal_t** pairs = merge_pairs(cd, j, eqs, a, b);
    if (pairs == nullptr)
        return;
    if (j->orderinput >= 0) {
        // The merge reads its tables in key order: a pushed ORDER goes.
        sql_msg_toinput(mctx, j->orderinput, SQL_MSG_ORDER, nullptr);
        sql_orderlist_free(cd, j->pushedorder);
        j->pushedorder = nullptr;
        j->orderinput = -1;
    }
    j->merge2 = pairs;
    j->mergedir = -1;
    sql_orderitem_t** oa = nullptr;
    sql_orderitem_t** ob = nullptr;
    for (sql_colequal_t** e = pairs; *e != nullptr; e++) {
        sql_ptrarr_append(cd, &oa, sql_orderitem_new(cd, nullptr, (*e)->lcolumn, 0));
        sql_ptrarr_append(cd, &ob, sql_orderitem_new(cd, nullptr, (*e)->rcolumn, 0));
    }
    // The sort above an IN-subquery input removes its duplicates, so each
    // row of the other input comes out once, as under the nested loop.
    (void)sql_unit_insertorder(mctx, a, oa, a == j->insubq ? SQL_ORDER_DIST : SQL_ORDER_SORT);
    (void)sql_unit_insertorder(mctx, b, ob, b == j->insubq ? SQL_ORDER_DIST : SQL_ORDER_SORT);
}

namespace {

// lines * c1 + c0 of an estimate, in 64 bits (an overflow mark is dear).
std::uint64_t est_cost(const sql_est_t* e)
{
    if (e->lines == SQL_EST_OVERFLOW)
        return UINT64_MAX / 4;
    return std::uint64_t{e->lines} * e->c1 + e->c0;
}

// The equality pairs between the first and the third table of the order,
// through the equality classes, oriented and sorted as the first merge's;
// NULL unless they join the first merge's columns of the first table one
// for one.
sql_colequal_t** merge3_candidates(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (j->ntables < 3 || j->merge2 == nullptr || j->order == nullptr)
        return nullptr;
    int a = j->order[0];
    int c = j->order[2];
    int* avail = sql_intarr_alloc(cd, u->ninputs);
    for (int i = 0; i < u->ninputs; i++)
        avail[i] = i == a || i == c;
    auto** eqs = static_cast<sql_colequal_t**>(sql_cond_colequalities(cd, j->cond, avail, j->classes, 0));
    sql_free(cd, avail);
    sql_colequal_t** pairs = merge_pairs(cd, j, eqs, a, c);
    bool same = sql_ptrarr_len(pairs) == sql_ptrarr_len(j->merge2);
    for (std::size_t i = 0; same && i < sql_ptrarr_len(pairs); i++)
        same = pairs[i]->lcolumn == j->merge2[i]->lcolumn;
    if (!same) {
        sql_ptrarr_freeall(cd, pairs);
        return nullptr;
    }
    return pairs;
}

// After a merge decision the estimates of the whole order are asked again
// (mergepending 1).  With a third table that the first one's merge
// columns join, a three-table merge is priced against the two-table merge
// with a loop over the third (2: the third table's estimate read on its
// own is asked), taken when cheaper, and the estimates are asked once
// more (3).  1 when settled, 0 while estimates are outstanding.
int merge_settle(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    for (;;) {
        if (j->mergepending == 1) {
            sql_colequal_t** pairs = merge3_candidates(mctx);
            if (pairs == nullptr) {
                j->mergepending = 3;
                if (cd->infolevel != 0)
                    sql_unit_printtree(cd, 1, "Merge join results in a new graph:\n", mctx->graph);
                continue;
            }
            const sql_est_t* e1 = &j->curslot[j->order[0]]->est;
            const sql_est_t* e2 = &j->curslot[j->order[1]]->est;
            const sql_est_t* e3 = &j->curslot[j->order[2]]->est;
            std::uint64_t m = std::min(e1->lines, e2->lines);
            std::uint64_t c3 = est_cost(e3);
            std::uint64_t loop = c3 != 0 && m > UINT64_MAX / 4 / c3 ? UINT64_MAX / 4 : m * c3;
            j->mergecost2 = est_cost(e1) + est_cost(e2) + loop;
            j->merge3 = pairs;
            j->mergepending = 2;
            if (!request_ests(mctx, 1))
                return 0;
            continue;
        }
        if (j->mergepending == 2) {
            std::uint64_t cost3 = 0;
            for (int p = 0; p < 3; p++)
                cost3 += est_cost(&j->curslot[j->order[p]]->est);
            if (cost3 < j->mergecost2) {
                sql_orderitem_t** oc = nullptr;
                for (sql_colequal_t** e = j->merge3; *e != nullptr; e++)
                    sql_ptrarr_append(cd, &oc, sql_orderitem_new(cd, nullptr, (*e)->rcolumn, 0));
                (void)sql_unit_insertorder(mctx, j->order[2], oc, j->order[2] == j->insubq ? SQL_ORDER_DIST : SQL_ORDER_SORT);
                // The third table is read through its new ORDER unit.
                sql_join_freeslots(mctx);
                if (cd->infolevel != 0)
                    sql_unit_printtree(cd, 1, "Merge join of three tables results in a new graph:\n", mctx->graph);
            } else {
                sql_ptrarr_freeall(cd, j->merge3);
                j->merge3 = nullptr;
                if (cd->infolevel != 0)
                    sql_unit_printtree(cd, 1, "Merge join results in a new graph:\n", mctx->graph);
            }
            j->mergepending = 3;
            if (!request_ests(mctx, 1))
                return 0;
            continue;
        }
        j->mergepending = 0;
        return 1;
    }
}

}  // namespace

void sql_join_search(sql_msgctx_t* mctx)
{
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (u->estready)
        return;
    if (j->order == nullptr)
        search_start(mctx);
    int limit = j->steplimit > 0 ? j->steplimit : SEARCH_STEPLIMIT;
    j->nsteps = 0;
    bool done = false;
    bool settling = j->mergepending != 0;
    if (settling) {
        if (j->navail < j->ntables)
            return;
        done = true;
    }
    while (!done && j->navail == step_need(j)) {
        if (++j->nsteps > limit) {
            sql_msg_toself(mctx, SQL_MSG_CONTINUE, nullptr);
            return;
        }
        done = search_greedy(j) ? greedy_step(mctx) : dp_step(mctx);
    }
    if (!done)
        return;
    if (!settling) {
        sql_join_pathcost(mctx, &u->est, -1, nullptr, 1);
        u->estready = 1;
        if (j->merge2 == nullptr) {
            sql_join_trymerge(mctx);
            search_adddist(mctx);
            if (j->merge2 != nullptr) {
                // The merged tables are read through new ORDER units: their
                // estimates are asked again.
                u->estready = 0;
                sql_join_freeslots(mctx);
                j->mergepending = 1;
                if (!request_ests(mctx, 1))
                    return;
                settling = true;
            }
        }
    }
    if (settling) {
        if (!merge_settle(mctx))
            return;
        sql_join_pathcost(mctx, &u->est, -1, nullptr, 1);
        u->estready = 1;
    }
    trace_search(mctx);
    int req = j->searchreq != 0 ? j->searchreq : u->lastreq;
    j->searchreq = 0;
    if (req == SQL_MSG_ESTREQ)
        sql_msg_sendest(mctx);
    else
        sql_msg_toself(mctx, req, nullptr);
}

void sql_join_estanswer(sql_msgctx_t* mctx, int table, const sql_est_t* est)
{
    sql_ctx_t* cd = mctx->cd;
    sql_joinpart_t* j = J(mctx->unit);
    if (table >= j->ntables) {
        // The subquery inputs estimate in turn before the search (their
        // searches are made then); their costs do not enter the paths.
        if (table + 1 < mctx->unit->ninputs)
            sql_msg_toinput(mctx, table + 1, SQL_MSG_ESTREQ, nullptr);
        else
            sql_join_search(mctx);
        return;
    }
    sql_join_slot_t* s = nullptr;
    sql_join_slot_t** list = slots_of(j, table);
    for (std::size_t i = 0; s == nullptr && i < sql_ptrarr_len(list); i++)
        if (!list[i]->filled)
            s = list[i];
    if (s == nullptr) {
        sql_internalerror(cd, FNAME);
        return;
    }
    s->est = *est;
    s->filled = 1;
    select_slot(j, table, s);
    if (table == j->orderinput && j->pushedorder != nullptr && j->k == 1 && j->order != nullptr && j->order[0] == table && est->ordered == 0) {
        // The input cannot deliver the parent's order as the first table:
        // the parent sorts, and the search starts again without it.
        sql_msg_toinput(mctx, table, SQL_MSG_ORDER, nullptr);
        sql_orderlist_free(cd, j->pushedorder);
        j->pushedorder = nullptr;
        j->orderinput = -1;
        sql_join_resetsearch(mctx);
    }
    sql_join_search(mctx);
}

void sql_join_resetsearch(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    j->keepgen++;
    // A merge join keeps its order (the graph has changed for it), except
    // when the unit is freed (no graph).
    if (j->merge2 != nullptr && mctx->graph != nullptr)
        return;
    sql_free(cd, j->order);
    sql_free(cd, j->bestlast);
    sql_free(cd, j->subsetest);
    j->order = nullptr;
    j->bestlast = nullptr;
    j->subsetest = nullptr;
    j->k = 0;
    j->mask = 0;
    j->navail = 0;
    j->searchstale = 0;
    // While the unit is being freed (no graph) its rows are gone already.
    if (mctx->graph != nullptr && j->rows != nullptr)
        for (int i = 0; i < j->ntables; i++)
            sql_join_setrow(cd, u, nullptr, i);
    u->estready = 0;
}

void sql_join_freeslots(sql_msgctx_t* mctx)
{
    sql_ctx_t* cd = mctx->cd;
    sql_joinpart_t* j = J(mctx->unit);
    j->keepgen++;
    if (j->slots == nullptr)
        return;
    for (int t = 0; t < j->ntables; t++) {
        sql_join_slot_t** list = j->slots[t];
        for (std::size_t i = 0; i < sql_ptrarr_len(list); i++)
            slot_free(cd, list[i]);
        sql_free(cd, list);
        j->slots[t] = nullptr;
        if (j->curslot != nullptr)
            j->curslot[t] = nullptr;
    }
}

void sql_join_pushorder(sql_msgctx_t* mctx, sql_orderitem_t** order)
{
    sql_ctx_t* cd = mctx->cd;
    sql_unit_t* u = mctx->unit;
    sql_joinpart_t* j = J(u);
    if (j->merge2 != nullptr) {
        u->est.ordered = 0;
        return;
    }
    if (j->orderinput >= 0) {
        sql_msg_toinput(mctx, j->orderinput, SQL_MSG_ORDER, nullptr);
        sql_orderlist_free(cd, j->pushedorder);
        j->pushedorder = nullptr;
        j->orderinput = -1;
    }
    if (j->colinput == nullptr)
        return;
    // The leading items that are plain columns of one and the same input.
    int input = -1;
    sql_orderitem_t** list = nullptr;
    for (sql_orderitem_t** it = order; it != nullptr && *it != nullptr; it++) {
        long c = (*it)->position;
        if ((*it)->colref != nullptr || c < 0 || c >= u->ncols || j->colinput[c] <= 0 ||
            j->colinput[c] > j->ntables || (input >= 0 && j->colinput[c] - 1 != input))
            break;
        input = j->colinput[c] - 1;
        if (list == nullptr)
            list = sql_ptrarr_new<sql_orderitem_t>(cd);
        sql_ptrarr_append(cd, &list, sql_orderitem_new(cd, nullptr, j->colcol[c], (*it)->desc));
    }
    if (list == nullptr)
        return;
    j->pushedorder = list;
    j->orderinput = input;
    sql_msg_toinput(mctx, input, SQL_MSG_ORDER, sql_orderlist_copy(cd, list));
}
